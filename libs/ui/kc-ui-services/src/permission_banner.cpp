/*
 * Decides whether the user must be asked to install or update the service, and builds the banner
 * that asks. The kind comes from the last known service status and the module list; it selects the
 * text keys, and no kind means no element. The overload taking the agent entity first turns it
 * into a ConnectionView, then hands over to the one that builds the element. A click travels back
 * through the view's run callback to the agent, which starts the service set-up.
 */
#include "kc/ui-services/permission_banner.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "kc/ipc/protocol.hpp"
#include "kc/ui-services/page_parts.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/components.hpp"

namespace kc::ui_services {
namespace {

using ui::Element;
using ui::rem;

struct BannerKeys {
  std::string_view title;
  std::string_view body;
  std::string_view button;
};

BannerKeys keys_of(PermissionBannerKind kind) {
  if (kind == PermissionBannerKind::Outdated) {
    return {"permission.title_outdated", "permission.body_outdated", "permission.update"};
  }
  return {"permission.title_missing", "permission.body_missing", "permission.grant"};
}

}  // namespace

// An installed service is judged by its version alone, and the modules count only when it is not
// installed. With an AGENT_VERSION of 0.2.0, an installed 0.1.0 gives Outdated even for an empty
// module list.
std::optional<PermissionBannerKind> permission_banner_kind(const std::optional<ipc::ServiceStatus>& service,
                                                           std::span<const ipc::ModuleInfo> modules) {
  // No status is not the same as not installed: without one, nothing is claimed and no banner
  // appears.
  if (!service) return std::nullopt;
  if (service->installed) {
    // An installed service that reports no version is left alone. The test is for equality, not
    // order, so a newer version also counts as Outdated.
    if (!service->version || *service->version == ipc::AGENT_VERSION) return std::nullopt;
    return PermissionBannerKind::Outdated;
  }
  const bool needed = std::ranges::any_of(
      modules, [](const ipc::ModuleInfo& m) { return m.state == module_api::ModuleState::NeedsPermission; });
  if (!needed) return std::nullopt;
  return PermissionBannerKind::Missing;
}

std::optional<Element> permission_banner(std::span<const ipc::ModuleInfo> modules, const ConnectionView& connection,
                                         ui_runtime::App& app) {
  const std::optional<PermissionBannerKind> kind = permission_banner_kind(connection.service, modules);
  if (!kind) return std::nullopt;
  const BannerKeys keys = keys_of(*kind);
  const ui_theme::AppThemeContext theme(app);
  const ui_theme::Palette palette = ui_theme::palette_for(theme);
  const bool rtl = ui_theme::right_to_left(theme);

  std::string body = view_text(app, keys.body);
  // The note follows either body, and shows only while a banner is still due.
  if (connection.outcome == OperationOutcome::Declined) body += " " + view_text(app, "permission.declined");

  Element text = text_stack(theme, translate(app, keys.title), std::move(body));

  std::function<void()> on_click;
  if (connection.run) {
    // The callback is copied into the closure because the click comes after this call, when the
    // view behind the reference may be gone.
    on_click = [run = connection.run] {
      run([](AgentConnection& agent, AgentConnection::Context& cx) { grant_permission_clicked(agent, cx); });
    };
  }
  // Another pending operation also disables the button, but only the service install shows it as
  // loading. The pointer state is looked up by the same text as the id, so change both together.
  Element button = action_button(theme, {.id = "grant-permission",
                                         .label = translate(app, keys.button),
                                         .variant = ui_widgets::ButtonVariant::Outline,
                                         .disabled = connection.pending.has_value(),
                                         .loading = connection.pending_is(PendingOperation::Kind::InstallService),
                                         .pointer = connection.pointer.of("grant-permission"),
                                         .on_click = std::move(on_click),
                                         .clock = connection.clock,
                                         // The banner goes with it once the set-up is done.
                                         .focus_moves_on = true});

  // The accent runs down the reading start.
  ui::Edges accent;
  (rtl ? accent.right : accent.left) = ui::px(3);
  Element banner = ui::box({.direction = ui_theme::row_direction(theme),
                            .align_items = ui::Align::Center,
                            .width = ui::percent(100),
                            .padding = ui::Edges::symmetric(rem(0.75f), rem(1)),
                            .border = accent,
                            .row_gap = rem(1.5f),
                            .column_gap = rem(1.5f),
                            .background = palette.layer,
                            .border_color = palette.warning});
  banner.id = "permission-banner";
  banner.child(std::move(text));
  banner.child(std::move(button));
  return banner;
}

std::optional<Element> permission_banner(const ui_runtime::Entity<AgentConnection>& agent,
                                         std::span<const ipc::ModuleInfo> modules, ui_runtime::Window& window,
                                         ui_runtime::App& app) {
  return permission_banner(modules, connection_view(agent, window, app), app);
}

// Both kinds end here: granting and updating run the same install set-up.
void grant_permission_clicked(AgentConnection& agent, AgentConnection::Context& cx) {
  agent.run_service_setup(kInstallServiceArgument, PendingOperation::install_service(), cx);
}

}  // namespace kc::ui_services
