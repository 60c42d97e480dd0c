// The value texts of the Network page: rates, latencies, loss, link rates and
// the Wi-Fi signal, each formatted in one place.
//
// Every function is pure and gives plain text with its unit; the views put
// these texts into elements as isolated left-to-right runs so that they read
// as written inside Arabic text. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kc/ipc/net_sample.hpp"
#include "kc/ui-theme/components.hpp"

namespace kc::network {

// The stand-in for a value that was not reported.
inline constexpr std::string_view kMissingValue = "—";
// Joins the parts of a caption.
inline constexpr std::string_view kSeparator = " · ";

// Bits per second in the largest unit that keeps the value at 1 or more:
// "1.50 Gbps", "12.3 Mbps", "1000 kbps", "0 bps". The unit is chosen before
// rounding, so 999,999 bit/s reads "1000 kbps".
[[nodiscard]] std::string format_bit_rate(std::uint64_t bits_per_second);

// A round trip in milliseconds: one decimal under 10 ms ("9.5 ms", and 9.96
// reads "10.0 ms"), whole milliseconds from 10 on ("10 ms"); absent: "—".
[[nodiscard]] std::string format_latency(std::optional<float> ms);

// Packet loss in percent: one decimal between 0 and 1 ("0.4%"), whole percent
// otherwise ("0%", "3%"); "—" while no probe has been counted, whatever the
// percentage says.
[[nodiscard]] std::string format_loss(float loss_percent, std::uint32_t samples);

// A wired link speed: whole gigabits when it is a multiple of 1000 Mbit/s
// ("1 Gbps"), megabits otherwise ("2500 Mbps").
[[nodiscard]] std::string format_link_rate(std::uint64_t link_mbps);

// The Wi-Fi signal's value: the RSSI when known ("-52 dBm"), else the
// quality Windows reports ("72%").
[[nodiscard]] std::string format_signal(const ipc::WifiInfo& wifi);

// "2.4 GHz", "5 GHz", "6 GHz".
[[nodiscard]] std::string_view band_label(ipc::Band band);

// How the signal strength reads: good from -60 dBm, fair from -67 dBm, weak
// below; unknown without an RSSI.
struct SignalStatus {
  std::string_view key;  // catalogue key of the status text
  ui_theme::Tone tone = ui_theme::Tone::Neutral;
  friend bool operator==(const SignalStatus&, const SignalStatus&) = default;
};
[[nodiscard]] SignalStatus signal_status(std::optional<std::int32_t> rssi_dbm);

}  // namespace kc::network
