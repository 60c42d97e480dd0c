/*
 * Turns raw figures into short texts with their units, and an RSSI into a catalogue key with a
 * tone. Units, decimals and grades are chosen by comparing the unrounded input with fixed limits,
 * so a text may round up to the next limit without changing its form. The functions share no
 * state.
 */
#include "kc/network/format.hpp"

#include <fmt/format.h>

namespace kc::network {

std::string format_bit_rate(std::uint64_t bits_per_second) {
  const auto r = static_cast<double>(bits_per_second);
  if (bits_per_second >= 1'000'000'000) return fmt::format("{:.2f} Gbps", r / 1e9);
  if (bits_per_second >= 1'000'000) return fmt::format("{:.1f} Mbps", r / 1e6);
  if (bits_per_second >= 1'000) return fmt::format("{:.0f} kbps", r / 1e3);
  return fmt::format("{} bps", bits_per_second);
}

std::string format_latency(std::optional<float> ms) {
  if (!ms) return std::string(kMissingValue);
  const double x = *ms;
  return x < 10 ? fmt::format("{:.1f} ms", x) : fmt::format("{:.0f} ms", x);
}

std::string format_loss(float loss_percent, std::uint32_t samples) {
  if (samples == 0) return std::string(kMissingValue);
  const double x = loss_percent;
  // Exactly 0 takes the whole-number form and reads "0%", while 0.97 keeps its decimal and reads
  // "1.0%".
  return x > 0 && x < 1 ? fmt::format("{:.1f}%", x) : fmt::format("{:.0f}%", x);
}

std::string format_link_rate(std::uint64_t link_mbps) {
  // The lower bound is needed because 0 is also a multiple of 1000 and would otherwise read "0
  // Gbps".
  if (link_mbps >= 1000 && link_mbps % 1000 == 0) return fmt::format("{} Gbps", link_mbps / 1000);
  return fmt::format("{} Mbps", link_mbps);
}

std::string format_signal(const ipc::WifiInfo& wifi) {
  if (wifi.rssi_dbm) return fmt::format("{} dBm", *wifi.rssi_dbm);
  return fmt::format("{}%", wifi.signal_percent);
}

std::string_view band_label(ipc::Band band) {
  switch (band) {
    case ipc::Band::Ghz2_4: return "2.4 GHz";
    case ipc::Band::Ghz5: return "5 GHz";
    case ipc::Band::Ghz6: return "6 GHz";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

SignalStatus signal_status(std::optional<std::int32_t> rssi_dbm) {
  using ui_theme::Tone;
  if (!rssi_dbm) return {"network.signal_unknown", Tone::Neutral};
  // The limits belong to the better grade and are tested from the top down: -60 is good, -61 and
  // -67 are fair, -68 is weak.
  if (*rssi_dbm >= -60) return {"network.signal_good", Tone::Positive};
  if (*rssi_dbm >= -67) return {"network.signal_fair", Tone::Neutral};
  return {"network.signal_weak", Tone::Caution};
}

}  // namespace kc::network
