// The permission banner: asks for the one-time elevated set-up of the system
// service, or for its update, above a page's module table.
//
// Shown when the installed service reports a version other than this
// program's ("0.2.0", byte for byte; a service that has reported none yet
// counts as current), or when the service is not installed while one of the
// page's modules needs it. Nothing before the first service status has
// arrived. Its button "grant-permission" runs the service set-up with
// "--install" (the same action as the Settings page's install button); it
// works without the agent, so only a pending operation disables it. It keeps
// the focus while the set-up runs; when the banner goes with it, the focus
// goes on to the next control. After a refused elevation prompt the body ends
// with the declined sentence until the next operation starts. Rebuilt at
// every render; UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kc/ipc/records.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-services/connection_view.hpp"
#include "kc/ui/element.hpp"

namespace kc::ui_services {

enum class PermissionBannerKind : std::uint8_t { Missing, Outdated };

// Which banner the service status and the page's modules call for, if any.
[[nodiscard]] std::optional<PermissionBannerKind> permission_banner_kind(
    const std::optional<ipc::ServiceStatus>& service, std::span<const ipc::ModuleInfo> modules);

[[nodiscard]] std::optional<ui::Element> permission_banner(std::span<const ipc::ModuleInfo> modules,
                                                           const ConnectionView& connection, ui_runtime::App& app);
// The same over the connection entity as it is now.
[[nodiscard]] std::optional<ui::Element> permission_banner(const ui_runtime::Entity<AgentConnection>& agent,
                                                           std::span<const ipc::ModuleInfo> modules,
                                                           ui_runtime::Window& window, ui_runtime::App& app);

// The button's action: the elevated set-up with "--install" under the
// pending operation of the service install; nothing while another is pending.
void grant_permission_clicked(AgentConnection& agent, AgentConnection::Context& cx);

}  // namespace kc::ui_services
