/*
 * Turns the Memory Integrity state into two cards and a button click into an opened settings page.
 * The caller probes the state and passes it to `guidance_panel`, whose buttons only report a link
 * through the given callback. `open_windows_settings_link` then resolves that link to an address
 * and hands it to the shell. Registry locations and the shell come in as parameters, so each step
 * can run against other ones.
 */
#include "kc/performance/guidance.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include "kc/logging/log.hpp"
#include "kc/sys/text.hpp"
#include "kc/ui-services/page_parts.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/components.hpp"
#include "page_text.hpp"

namespace kc::performance {
namespace {

using ui::Element;
using ui::rem;

constexpr std::string_view kTarget = "kc_performance::guidance";
constexpr std::uint32_t kFirstNotificationsBuild = 22000;

// The Unicode white space characters, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
    "\u3000"};

// Repeats until a whole pass cuts nothing, because one pass goes through the table in a fixed
// order. For " \n\t5" the first pass removes the space, the second the line feed, the third the
// tab, and the fourth finds nothing. Entries are compared as whole UTF-8 sequences, since some are
// several bytes long.
std::string_view trim_white_space(std::string_view text) {
  for (bool cut = true; cut && !text.empty();) {
    cut = false;
    for (const std::string_view space : kWhiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        cut = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        cut = true;
      }
    }
  }
  return text;
}

// The views refer to string literals, so a card may be copied freely. `state` is empty for a card
// that has no state to show.
struct Card {
  std::string_view id;
  std::string_view title_key;
  std::string_view body_key;
  std::optional<ui_theme::StatusIndicator> state;
  GuidanceLink link;
};

Element guidance_card(const Card& card, const std::function<void(GuidanceLink)>& open,
                      const ui_theme::ThemeContext& theme, ui_runtime::App& app) {
  Element row = ui_theme::list_row(theme);
  row.child(ui_services::text_stack(theme, page_text(app, card.title_key), page_text(app, card.body_key)));
  // A fixed width that neither grows nor shrinks keeps the state column the same size whatever the
  // length of its text.
  if (card.state) {
    row.child(ui::box({.grow = 0, .shrink = 0, .width = rem(10)}).child(card.state->render(theme)));
  }
  // Without a callback the handler stays empty; wrapping an empty `open` would throw
  // std::bad_function_call on the click.
  std::function<void()> on_click;
  // Both are captured by value because the card and the callback passed in are gone by the time of
  // a click.
  if (open) on_click = [open, link = card.link] { open(link); };
  row.child(ui_services::action_button(theme, {.id = std::string(card.id),
                                               .label = page_text(app, "guidance.open"),
                                               .variant = ui_widgets::ButtonVariant::Outline,
                                               .on_click = std::move(on_click)}));
  return row;
}

}  // namespace

MemoryIntegrity probe_memory_integrity(const RegistryValue& value) {
  const auto read = sys::read_registry_dword(value.hive, value.key, value.name);
  // The outer check is a failed read, the inner one a value that does not exist.
  if (!read || !*read) return MemoryIntegrity::NotReported;
  return **read == 1 ? MemoryIntegrity::On : MemoryIntegrity::Off;
}

// "+22631" gives 22631; "", "+", "++1" and "22631.1" give nothing.
std::optional<std::uint32_t> parse_build_number(std::string_view text) {
  text = trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Tested before multiplying, so the number cannot wrap. From 429496729 a digit 5 still fits
    // and gives 4294967295, the largest value, while a digit 6 is refused.
    if (number > (std::numeric_limits<std::uint32_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

// Build "21999" gives the quiet hours page, "22000" the notifications page. The returned views
// refer to literals and stay valid.
std::string_view notifications_target(const std::expected<std::optional<std::string>, sys::SysError>& build) {
  if (!build || !*build) return "ms-settings:quiethours";
  const std::optional<std::uint32_t> number = parse_build_number(**build);
  if (!number || *number < kFirstNotificationsBuild) return "ms-settings:quiethours";
  return "ms-settings:notifications";
}

std::string link_target(GuidanceLink link, const RegistryValue& build) {
  // Answered before the registry is touched, as this address does not depend on the build.
  if (link == GuidanceLink::CoreIsolation) return "windowsdefender://coreisolation/";
  return std::string(notifications_target(sys::read_registry_string(build.hive, build.key, build.name)));
}

void open_windows_settings_link(GuidanceLink link, const ui_services::Shell& shell, const RegistryValue& build) {
  const auto opened = ui_services::shell_open(sys::to_wide(link_target(link, build)), shell);
  if (!opened) {
    logging::error(kTarget, "could not open Windows settings",
                   {logging::display("error", sys::format_sys_error(opened.error()))});
  }
}

Element guidance_panel(MemoryIntegrity integrity, std::function<void(GuidanceLink)> open, ui_runtime::App& app) {
  const ui_theme::AppThemeContext theme(app);
  // The starting value stands for NotReported; the two tests below replace it. Off shares its
  // neutral tone, so only the text tells the two apart.
  ui_theme::StatusIndicator state{page_text(app, "guidance.state_unknown"), ui_theme::Tone::Neutral};
  if (integrity == MemoryIntegrity::On) state = {page_text(app, "guidance.state_on"), ui_theme::Tone::Positive};
  if (integrity == MemoryIntegrity::Off) state = {page_text(app, "guidance.state_off"), ui_theme::Tone::Neutral};

  // The order here is the order on the screen.
  const Card cards[] = {
      {"guidance-integrity", "guidance.integrity_title", "guidance.integrity_body", state,
       GuidanceLink::CoreIsolation},
      {"guidance-notifications", "guidance.notifications_title", "guidance.notifications_body", std::nullopt,
       GuidanceLink::Notifications},
  };
  Element column = ui::box({});
  for (const Card& card : cards) column.child(guidance_card(card, open, theme, app));
  ui_theme::Section section{.children = {}, .title = page_text(app, "guidance.heading")};
  section.children.push_back(std::move(column));
  return std::move(section).render(theme);
}

}  // namespace kc::performance
