/*
 * Builds the network page as an element tree from an optional sample. The page builder sorts the
 * sample into one of three states, draws a single status card for starting or offline, and the
 * findings, connection, quality and traffic sections for a connected sample; the optimizations
 * section ends the page in all three. Choosing what to say is kept apart from drawing it: plain
 * functions return tones and text keys, and the helpers in the unnamed namespace turn those into
 * elements through the ViewContext. No state is kept between calls.
 */
#include "kc/network/network_view.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "kc/network/format.hpp"
#include "kc/network/network_cards.hpp"
#include "kc/network/quality_table.hpp"
#include "page_parts.hpp"

namespace kc::network {

namespace {

using ui::Element;
using ui_theme::Tone;

Element status_card(const StatusMessage& message, const ViewContext& context) {
  return network_status_card(context, message.tone, context.text(message.title_key), context.text(message.body_key));
}

// Draws what findings_content chose, in its order. The measuring note goes below the cards, in
// smaller and fainter text, and shares its key with the body of the measuring card.
Element findings_section(const ipc::NetSample& sample, const ViewContext& context) {
  const FindingsContent content = findings_content(sample);
  Element cards = column(0.5f);
  for (const StatusMessage& message : content.cards) cards.child(status_card(message, context));
  if (content.measuring_note) {
    cards.child(ui::text(context.text("network.measuring_body"),
                         text_block(0.75f, 1, 400, context.palette().text_tertiary, context.reading_start())));
  }
  return section(context, "network.findings_heading", std::move(cards));
}

Element traffic_section(const ipc::Throughput& throughput, const ViewContext& context) {
  Element card = ui_theme::card(context.theme);
  card.child(ui_theme::MetricTile{.label = context.text("network.download"),
                                  .value = context.value(format_bit_rate(throughput.down_bps))}
                 .render(context.theme));
  card.child(ui_theme::MetricTile{.label = context.text("network.upload"),
                                  .value = context.value(format_bit_rate(throughput.up_bps))}
                 .render(context.theme));
  return section(context, "network.activity_heading", std::move(card));
}

}  // namespace

// Two kinds of absence are told apart: no sample at all is Starting, a sample without a connection
// is Offline. Connected therefore means that both optionals hold a value, and network_page_view
// relies on this when it dereferences them.
NetworkState network_state(const std::optional<ipc::NetSample>& sample) {
  if (!sample) return NetworkState::Starting;
  return sample->connection ? NetworkState::Connected : NetworkState::Offline;
}

// One target with kMeasuredSamples samples is enough, even if the others have fewer. An empty
// target list gives false and so counts as still measuring.
bool is_measured(const ipc::NetSample& sample) {
  return std::ranges::any_of(sample.targets, [](const ipc::TargetStats& t) { return t.samples >= kMeasuredSamples; });
}

// The name becomes the middle of two text keys: LossIsp gives "network.findings.loss_isp.title"
// and the same with ".body". Changing a name here means changing the translation keys with it.
std::string_view finding_name(ipc::FindingKind kind) {
  switch (kind) {
    case ipc::FindingKind::WeakSignal: return "weak_signal";
    case ipc::FindingKind::Band24: return "band_24";
    case ipc::FindingKind::HomeLinkUnstable: return "home_link_unstable";
    case ipc::FindingKind::LossHome: return "loss_home";
    case ipc::FindingKind::LossIsp: return "loss_isp";
    case ipc::FindingKind::LossInternet: return "loss_internet";
    case ipc::FindingKind::VpnActive: return "vpn_active";
    case ipc::FindingKind::UsbAdapter: return "usb_adapter";
    case ipc::FindingKind::OldDriver: return "old_driver";
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new kind has no case.
  return "weak_signal";
}

Tone severity_tone(ipc::Severity severity) {
  switch (severity) {
    case ipc::Severity::Info: return Tone::Neutral;
    case ipc::Severity::Warning: return Tone::Caution;
    case ipc::Severity::Problem: return Tone::Critical;
  }
  return Tone::Neutral;
}

// The result has at least one card. Findings get a card each, in the sample's order, even before
// enough is measured. With no findings, a measured sample gives the positive healthy card and an
// unmeasured one the neutral measuring card.
FindingsContent findings_content(const ipc::NetSample& sample) {
  const bool measured = is_measured(sample);
  FindingsContent content;
  for (const ipc::Finding& finding : sample.findings) {
    const std::string prefix = std::string("network.findings.") + std::string(finding_name(finding.kind));
    content.cards.push_back({severity_tone(finding.severity), prefix + ".title", prefix + ".body"});
  }
  if (!content.cards.empty()) {
    content.measuring_note = !measured;
  } else if (measured) {
    content.cards.push_back({Tone::Positive, "network.healthy_title", "network.healthy_body"});
  } else {
    content.cards.push_back({Tone::Neutral, "network.measuring_title", "network.measuring_body"});
  }
  return content;
}

StatusMessage starting_message() { return {Tone::Neutral, "network.starting_title", "network.starting_body"}; }

StatusMessage offline_message() { return {Tone::Critical, "network.offline_title", "network.offline_body"}; }

std::vector<ipc::ModuleInfo> network_modules(std::span<const ipc::ModuleInfo> modules) {
  std::vector<ipc::ModuleInfo> out;
  for (const ipc::ModuleInfo& m : modules) {
    if (m.descriptor.category == module_api::Category::Network) out.push_back(m);
  }
  return out;
}

Element network_page_view(const std::optional<ipc::NetSample>& sample, std::vector<Element> optimizations,
                          const ViewContext& context) {
  Element page = column(2);
  page.child(ui_theme::PageHeader{context.text("network.eyebrow"), context.text("network.title"),
                                  context.text("network.subtitle")}
                 .render(context.theme));

  switch (network_state(sample)) {
    case NetworkState::Starting:
      page.child(status_card(starting_message(), context).with_id("network-starting"));
      break;
    case NetworkState::Offline: page.child(status_card(offline_message(), context).with_id("network-offline")); break;
    // network_state has established that the sample and its connection are present, so both are
    // dereferenced here without a check.
    case NetworkState::Connected:
      page.child(findings_section(*sample, context).with_id("network-findings"));
      page.child(section(context, "network.connection_heading", connection_card(*sample->connection, context)));
      page.child(quality_section(sample->targets, context).with_id("network-quality"));
      // Throughput is optional on its own: a connected sample without it leaves the whole section
      // out.
      if (sample->throughput) page.child(traffic_section(*sample->throughput, context));
      break;
  }

  // Added in every state, also with no optimizations, and kept last: the page tests find this
  // section as the page's last child.
  Element modules = column(1);
  modules.children = std::move(optimizations);
  page.child(section(context, "network.optimizations_heading", std::move(modules)));
  return page;
}

}  // namespace kc::network
