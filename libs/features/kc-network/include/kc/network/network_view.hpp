// The Network page's element tree from what the agent connection holds: the
// latest network sample (if any) and the optimizations section's content.
//
// The page keeps nothing between renders: what it shows follows the sample.
// No sample: the starting card; a sample without a connection: the offline
// card; otherwise the findings, the connection, the live quality and, when
// the sample carries it, the traffic. The network optimizations come last in
// every state. Pure functions; UI thread only for the element builders.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kc/ipc/net_sample.hpp"
#include "kc/ipc/records.hpp"
#include "kc/network/view_context.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui/element.hpp"

namespace kc::network {

enum class NetworkState : std::uint8_t { Starting, Offline, Connected };

[[nodiscard]] NetworkState network_state(const std::optional<ipc::NetSample>& sample);

// A sample's figures are settled once one of its targets has counted this many probes.
inline constexpr std::uint32_t kMeasuredSamples = 30;
[[nodiscard]] bool is_measured(const ipc::NetSample& sample);

// The name under which the catalogue keeps a finding's texts
// ("network.findings.{name}.title"); band24 is kept as band_24.
[[nodiscard]] std::string_view finding_name(ipc::FindingKind kind);
[[nodiscard]] ui_theme::Tone severity_tone(ipc::Severity severity);

// One status card: its tone and the catalogue keys of its texts.
struct StatusMessage {
  ui_theme::Tone tone = ui_theme::Tone::Neutral;
  std::string title_key;
  std::string body_key;
  friend bool operator==(const StatusMessage&, const StatusMessage&) = default;
};

// What the findings section shows of a connected sample: one card per
// finding in the sample's order, else one healthy or measuring card; and the
// measuring note under finding cards while the sample is not yet measured.
struct FindingsContent {
  std::vector<StatusMessage> cards;
  bool measuring_note = false;
  friend bool operator==(const FindingsContent&, const FindingsContent&) = default;
};
[[nodiscard]] FindingsContent findings_content(const ipc::NetSample& sample);

// The card that stands for the whole sample while there is nothing to measure.
[[nodiscard]] StatusMessage starting_message();
[[nodiscard]] StatusMessage offline_message();

// The modules of the network category, in the list's order.
[[nodiscard]] std::vector<ipc::ModuleInfo> network_modules(std::span<const ipc::ModuleInfo> modules);

// The page: a column of its sections 2 rem apart. The block that tells the
// state carries the id "network-starting", "network-offline" or
// "network-findings"; the live quality section "network-quality". `optimizations` are the
// children of the network optimizations section (the permission banner when
// there is one, then the module table), placed 1 rem apart.
[[nodiscard]] ui::Element network_page_view(const std::optional<ipc::NetSample>& sample,
                                            std::vector<ui::Element> optimizations, const ViewContext& context);

}  // namespace kc::network
