// The shell's view: title bar, then the onboarding view or the sidebar beside
// the page area.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kc/i18n/catalog.hpp"
#include "kc/network/network_page.hpp"
#include "kc/onboarding/onboarding.hpp"
#include "kc/performance/optimizations_page.hpp"
#include "kc/performance/overview_page.hpp"
#include "kc/settings/settings_page.hpp"
#include "kc/text/bidi.hpp"
#include "kc/ui-services/account.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-services/page_parts.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui-theme/palette.hpp"
#include "kc/ui-widgets/chrome.hpp"
#include "kc/ui-widgets/control.hpp"
#include "kc/ui-widgets/controls.hpp"
#include "shell.hpp"
#include "startup.hpp"

namespace kc::ui_app {
namespace {

using ui::Element;
using ui::rem;

// What one draw needs, filled by render_shell and passed down by reference. The context and
// palette are locals of render_shell, so a View is good only until the draw returns: a click
// handler must capture the app or window it needs, never the View.
struct View {
  ui_runtime::App& app;
  ui_runtime::Window& window;
  const ui_theme::AppThemeContext& context;
  const ui_theme::Palette& palette;
  std::optional<i18n::Locale> locale;

  [[nodiscard]] ui::ElementText t(std::string_view key) const { return ui_services::translate(locale, key); }
  // Copies both ids into strings, so the result does not lean on the window's own storage.
  [[nodiscard]] ui_widgets::PointerTargets pointer() const {
    return {std::string(window.pointer().hovered()), std::string(window.pointer().pressed())};
  }
};

// Sizes are in rem: with a rem of 16 pixels, 0.875 and 1.25 make 14-pixel text on a 20-pixel line.
ui::TextStyle text_style(float size, float line_height, std::uint16_t weight, ui::Hsla color) {
  return {.size = rem(size), .line_height = rem(line_height), .weight = weight, .color = color};
}

Element brand(const View& v) {
  Element group = ui::box({.direction = ui::Direction::Row, .align_items = ui::Align::Center, .column_gap = rem(0.5f)});
  // The name reads left to right in both languages: as an isolated run, the
  // trademark sign stays after it under right-to-left.
  group.child(ui::text(text::isolate_ltr(v.t("app.brand")),
                       {.text = text_style(0.875f, 1.125f, 600, v.palette.text_primary)}));
  group.child(ui::text(v.t("app.product"), {.text = text_style(0.875f, 1.25f, 400, v.palette.text_secondary)}));
  return group;
}

// Connecting leaves the switch for the neutral answer at the end, which would also serve a value
// outside the enumeration.
ui_theme::StatusIndicator agent_status(const View& v, ui_services::ConnectionState state) {
  switch (state) {
    case ui_services::ConnectionState::Connected: return {v.t("status.connected"), ui_theme::Tone::Positive};
    case ui_services::ConnectionState::Disconnected: return {v.t("status.disconnected"), ui_theme::Tone::Caution};
    case ui_services::ConnectionState::Connecting: break;
  }
  return {v.t("status.connecting"), ui_theme::Tone::Neutral};
}

// The longest the account button may grow; a longer name ends in "…".
constexpr float kAccountButtonMaxRem = 12;

// None while the kept session is being checked or a sign-in runs.
std::optional<Element> account_button(const View& v, const Shell& state, const ui_runtime::Entity<Shell>& shell) {
  using Kind = ui_services::AccountState::Kind;
  const ui_services::AccountState& account = state.account.read(v.app).state();
  ui_widgets::ButtonProps props{
      .id = {}, .label = {}, .variant = ui_widgets::ButtonVariant::Ghost, .size = ui_widgets::ButtonSize::Small};
  ui_runtime::App& app = v.app;
  switch (account.kind) {
    // None, rather than an empty element, lets title_bar add no child at all, so no margin or gap
    // is left behind.
    case Kind::Restoring:
    case Kind::SigningIn: return std::nullopt;
    case Kind::SignedOut:
      props.id = "header-sign-in";
      props.label = v.t("account.header_sign_in");
      // The click comes after this draw, so the shell is held weakly and looked up then; if it has
      // gone, nothing happens. The sign-in only reads the shell, hence read and not update.
      props.on_click = [weak = shell.downgrade(), &app] {
        if (const auto s = weak.upgrade()) start_sign_in_from_header(s->read(app), app);
      };
      break;
    case Kind::SignedIn:
      props.id = "header-account";
      // The service's text: isolated, on one line, so it cannot turn or push the chrome.
      props.label = text::isolate_external(account.user.display_name);
      // Navigation changes the shell and notifies, so this goes through update, unlike the sign-in
      // above.
      props.on_click = [weak = shell.downgrade(), &app] {
        weak.update(app, [](Shell& s, ui_runtime::Context<Shell>& cx) { open_account_settings(s, cx); });
      };
      break;
  }
  // Has to follow the switch: the pointer state is matched against the id chosen there.
  props.pointer = v.pointer().of(props.id);
  // Signing in puts the account's button where the sign-in button was.
  props.focus_slot = "header-account";
  // Nothing stands in the button's place while a sign-in waits: the focus goes
  // on to the sidebar rather than wait unseen for it to come back.
  props.focus_moves_on = true;
  const bool signed_in = account.kind == Kind::SignedIn;
  // Taken before props is moved into the button. It stays empty when signed out, where no tooltip
  // is added.
  std::string name = signed_in ? props.label.str() : std::string();
  Element button = ui_widgets::button(v.context, std::move(props));
  if (signed_in) {
    // The whole name, also over the button's padding, where the cut label is not.
    ui::Interaction with_name = *button.interaction;
    with_name.tooltip = std::move(name);
    // Interactions are shared as const, so the tooltip goes into a copy that replaces the button's
    // own; the copy carries the click handler along.
    button.interaction = std::make_shared<const ui::Interaction>(std::move(with_name));
  }
  button.style.max_width = rem(kAccountButtonMaxRem);
  // Zero minimums on the button, its label and the wrapper let a long name give way in a narrow
  // header instead of holding its full width.
  button.style.min_width = rem(0);
  for (Element& label : button.children) {
    if (label.kind == ui::ElementKind::Text) label.style.min_width = rem(0);
  }
  // The wrapper claims the pointer over the button, so the title bar beneath
  // never takes a press there for a drag of the window.
  Element wrapper = ui::box({.direction = ui::Direction::Row, .align_items = ui::Align::Center, .min_width = rem(0)});
  // The margin goes on the side that faces the status. The header's row runs the other way under
  // right-to-left, so that side is then the right one.
  if (ui_theme::right_to_left(v.context)) {
    wrapper.style.margin.right = rem(1);
  } else {
    wrapper.style.margin.left = rem(1);
  }
  wrapper.interaction = std::make_shared<const ui::Interaction>(ui::Interaction{.blocks_pointer = true});
  wrapper.child(std::move(button));
  return wrapper;
}

Element title_bar(const View& v, const Shell& state, const ui_runtime::Entity<Shell>& shell) {
  Element header = ui::box({.direction = ui_theme::row_direction(v.context),
                            .align_items = ui::Align::Center,
                            .grow = 1,
                            .shrink = 1,
                            .basis = rem(0),
                            .min_width = rem(0),
                            .padding = ui::Edges::symmetric(rem(0), rem(1)),
                            .column_gap = rem(0.5f)});
  header.child(brand(v));
  // An empty box that takes all the spare width and so pushes the status and the account button to
  // the far end.
  header.child(ui::box({.grow = 1, .shrink = 1, .basis = rem(0)}));
  Element status = agent_status(v, state.agent.read(v.app).state()).render(v.context);
  // The id also puts the status into the layout record, which lists only elements that have one.
  status.id = "agent-status";
  header.child(std::move(status));
  if (std::optional<Element> account = account_button(v, state, shell)) header.child(std::move(*account));

  // Given a name because the bar takes its address; it must last through the call below. The
  // sidebar does the same.
  const ui_widgets::PointerTargets pointer = v.pointer();
  ui_runtime::Window& window = v.window;
  Element bar = ui_widgets::title_bar(v.context, {.content = std::move(header),
                                                  .maximized = window.maximized(),
                                                  .pointer = &pointer,
                                                  .on_minimize = [&window] { window.minimize(); },
                                                  .on_maximize = [&window] { window.toggle_maximize(); },
                                                  .on_close = [&window] { window.close(); }});
  // Set on the finished element, so these values replace whatever height and background the widget
  // chose.
  bar.style.height = rem(3);
  bar.style.background = v.palette.title_bar;
  return bar;
}

Element version_line(const View& v) {
  ui::TextStyle style = text_style(0.75f, 1, 400, v.palette.text_tertiary);
  style.align = ui_theme::start_alignment(v.context);
  // The number is isolated so that its parts keep their order beside a right-to-left word; the
  // space stays outside the isolated run.
  return ui::text(v.t("settings.version").str() + " " + text::isolate_ltr(kVersion),
                  {.padding = ui::Edges::symmetric(rem(0), rem(0.5f)), .text = std::move(style)});
}

Element sidebar(const View& v, const Shell& state, const ui_runtime::Entity<Shell>& shell) {
  ui_widgets::SidebarProps props{.id = "navigation", .items = {}};
  // The order on screen is the order of kNavItems, the table that page_named searches too. A new
  // page needs its row there and a case in both page_scroll_id and page_view.
  for (const NavItem& item : kNavItems) {
    props.items.push_back({.id = std::string(item.id),
                           .label = v.t(item.label_key),
                           .icon = std::string(item.icon),
                           .selected = item.page == state.current_page,
                           .on_click = [weak = shell.downgrade(), page = item.page, &app = v.app] {
                             weak.update(
                                 app, [&](Shell& s, ui_runtime::Context<Shell>& cx) { shell_navigate(s, page, cx); });
                           }});
  }
  // Built before props is moved into the widget, as is the pointer below.
  props.footer = version_line(v);
  const ui_widgets::PointerTargets pointer = v.pointer();
  props.pointer = &pointer;
  Element bar = ui_widgets::sidebar(v.context, std::move(props));
  bar.style.width = rem(16);
  return bar;
}

// The ids must differ from page to page, or two pages would share one scroll offset. The last
// return is reached only by a value outside the enumeration.
std::string_view page_scroll_id(Page page) {
  switch (page) {
    case Page::Overview: return "page-scroll-overview";
    case Page::Optimizations: return "page-scroll-optimizations";
    case Page::Network: return "page-scroll-network";
    case Page::Settings: return "page-scroll-settings";
  }
  return "page-scroll";
}

// Only the current page is drawn, but the shell holds all four entities, so a page left and opened
// again is the same entity with its state.
Element page_view(const View& v, const Shell& state) {
  switch (state.current_page) {
    case Page::Overview: return performance::render_overview_page(state.overview_page, v.window, v.app);
    case Page::Optimizations: return performance::render_optimizations_page(state.optimizations_page, v.window, v.app);
    case Page::Network: return network::render_network_page(state.network_page, v.window, v.app);
    case Page::Settings: return settings::render_settings_page(state.settings_page, v.window, v.app);
  }
  return ui::box();
}

Element page_area(const View& v, const Shell& state) {
  // Each page scrolls on its own: its viewport's offset is kept under its own id.
  Element column = ui::box({.width = ui::percent(100), .max_width = rem(64), .padding = ui::Edges::all(rem(2))});
  column.child(page_view(v, state));
  const bool rtl = ui_theme::right_to_left(v.context);
  // The column stops at 64 rem, and in a wider area it stays at the edge where the language
  // starts. With a rem of 16, a 1040-wide window less the 256 of the sidebar leaves 784, still
  // under the limit of 1024.
  Element content = ui::box({.align_items = rtl ? ui::Align::End : ui::Align::Start});
  content.child(std::move(column));
  // Grows from a basis of zero into what the sidebar leaves. The zero minimums keep tall or wide
  // content from stretching the area, so that it scrolls inside instead.
  Element area = ui::box({.grow = 1, .shrink = 1, .basis = rem(0), .min_width = rem(0), .min_height = rem(0)});
  area.id = "page";
  area.child(ui_widgets::scroll_view(v.context, std::string(page_scroll_id(state.current_page)), std::move(content)));
  return area;
}

}  // namespace

// Builds the whole tree anew from the current state, theme and locale, so a change to any of them
// shows at the next draw without patching old elements.
ui::Element render_shell(const ui_runtime::Entity<Shell>& shell, ui_runtime::Window& window, ui_runtime::App& app) {
  const Shell& state = shell.read(app);
  const ui_theme::AppThemeContext context(app);
  const ui_theme::Palette palette = ui_theme::palette_for(context);
  const i18n::Locale* locale = app.try_global<i18n::Locale>();
  // The locale is copied into the View; with no locale set it is none, and translate is handed
  // that.
  const View v{app, window, context, palette, locale ? std::optional(*locale) : std::nullopt};

  Element root = ui::box({.width = ui::percent(100),
                          .height = ui::percent(100),
                          .background = palette.background,
                          .text = text_style(0.875f, 1.25f, 400, palette.text_primary)});
  // The language's family, so every text of the window is set in it.
  if (const ui_theme::Theme* theme = context.theme()) root.style.text.family = theme->font_family;
  // Escape ends a waiting sign-in on every page, wherever the focus is.
  if (state.account.read(app).state().kind == ui_services::AccountState::Kind::SigningIn) {
    // The handler exists only in trees drawn during a sign-in. The shell is notified when the
    // account changes, so the next draw adds or drops it.
    root.with_interaction({.on_cancel = [weak = shell.downgrade(), &app] {
      if (const auto s = weak.upgrade()) cancel_sign_in_from_window(s->read(app), app);
    }});
  }
  root.child(title_bar(v, state, shell));
  // The title bar is already in place, so the window can be moved and closed during the first run.
  // Returning here leaves out the sidebar and the pages until close_onboarding empties the
  // optional.
  if (state.onboarding) {
    Element content = ui::box({.grow = 1, .shrink = 1, .basis = rem(0), .min_height = rem(0)});
    content.child(onboarding::render_onboarding(*state.onboarding, window, app));
    root.child(std::move(content));
    return root;
  }
  // The row follows the language, which puts the sidebar on the right under right-to-left; Stretch
  // gives both parts the full height below the title bar.
  Element main = ui::box({.direction = ui_theme::row_direction(context),
                          .align_items = ui::Align::Stretch,
                          .grow = 1,
                          .shrink = 1,
                          .basis = rem(0),
                          .min_height = rem(0)});
  main.child(sidebar(v, state, shell));
  main.child(page_area(v, state));
  root.child(std::move(main));
  return root;
}

}  // namespace kc::ui_app
