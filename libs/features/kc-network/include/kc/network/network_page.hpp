// The Network page: status and findings, the connection's facts, live
// quality per path with its last minute, traffic and the network
// optimizations.
//
// The shell creates one page entity for the window's life; it also switches
// the connection's network sampling on while this page is the current one and
// off otherwise, so the page itself never asks for samples. UI thread only.
#pragma once

#include <span>
#include <vector>

#include "kc/ipc/records.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-services/connection_view.hpp"
#include "kc/ui/element.hpp"

namespace kc::network {

struct NetworkPage {
  ui_runtime::Entity<ui_services::AgentConnection> agent;
};

[[nodiscard]] ui_runtime::Entity<NetworkPage> new_network_page(ui_runtime::App& app,
                                                               ui_runtime::Entity<ui_services::AgentConnection> agent);

// The network optimizations section's content: the permission banner over
// `modules` when it applies, then their module table.
[[nodiscard]] std::vector<ui::Element> network_optimizations(std::span<const ipc::ModuleInfo> modules,
                                                             const ui_services::ConnectionView& connection,
                                                             ui_runtime::App& app);

[[nodiscard]] ui::Element render_network_page(const ui_runtime::Entity<NetworkPage>& page, ui_runtime::Window& window,
                                              ui_runtime::App& app);

}  // namespace kc::network
