// The wire form of the network sample's records and words, described once for
// reading (from the reply text or from a held payload) and writing.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "kc/ipc/net_sample.hpp"
#include "kc/json/record.hpp"

namespace kc::json {

namespace detail {

// A word set's words in member order, from the records' own word functions.
template <typename E, std::size_t N>
constexpr std::array<std::string_view, N> words_of(std::string_view (*word)(E) noexcept) {
  std::array<std::string_view, N> out{};
  // The index itself is cast to the enumerator, so the enumeration must run from 0 without gaps
  // and N must equal its number of members. For Band, k = 1 gives Ghz5 and so "5". Too small an N
  // leaves the last members without a word; too large a one adds the word function's fallback as
  // an extra entry.
  for (std::size_t k = 0; k < N; ++k) out[k] = word(static_cast<E>(k));
  return out;
}

}  // namespace detail

// The fallback of connection_kind_word is "other", a real word here, so a count of 4 would list it
// twice instead of showing up as an empty entry.
template <>
struct Words<ipc::ConnectionKind> {
  static constexpr auto words = detail::words_of<ipc::ConnectionKind, 3>(ipc::connection_kind_word);
};
// The bands are text on the wire, "2.4", "5" and "6", not numbers.
template <>
struct Words<ipc::Band> {
  static constexpr auto words = detail::words_of<ipc::Band, 3>(ipc::band_word);
};
template <>
struct Words<ipc::TargetRole> {
  static constexpr auto words = detail::words_of<ipc::TargetRole, 3>(ipc::target_role_word);
};
template <>
struct Words<ipc::Severity> {
  static constexpr auto words = detail::words_of<ipc::Severity, 3>(ipc::severity_word);
};
// The values run from 0 to 8, hence 9. A new finding kind needs its word in finding_kind_word and
// a higher count here.
template <>
struct Words<ipc::FindingKind> {
  static constexpr auto words = detail::words_of<ipc::FindingKind, 9>(ipc::finding_kind_word);
};

// Each entry ties a wire key to the member that holds its value. A member added to the struct but
// not listed here is not carried, and since the struct's equality compares all members, a decoded
// copy could then differ from what was sent.
template <>
struct Record<ipc::WifiInfo> {
  using T = ipc::WifiInfo;
  static constexpr std::string_view name = "WifiInfo";
  static constexpr auto fields = std::tuple{field("signal_percent", &T::signal_percent),
                                            field("rssi_dbm", &T::rssi_dbm),
                                            field("generation", &T::generation),
                                            field("band", &T::band),
                                            field("channel", &T::channel),
                                            field("rx_mbps", &T::rx_mbps),
                                            field("tx_mbps", &T::tx_mbps),
                                            field("supports_5ghz", &T::supports_5ghz)};
};

// Two entries rest on specializations above: kind goes through the connection words and wifi is a
// nested WifiInfo record, or null when there is none.
template <>
struct Record<ipc::Connection> {
  using T = ipc::Connection;
  static constexpr std::string_view name = "Connection";
  static constexpr auto fields = std::tuple{field("kind", &T::kind),
                                            field("adapter", &T::adapter),
                                            field("link_mbps", &T::link_mbps),
                                            field("wifi", &T::wifi),
                                            field("ipv4", &T::ipv4),
                                            field("has_ipv6", &T::has_ipv6),
                                            field("gateway", &T::gateway),
                                            field("dns", &T::dns),
                                            field("driver_date", &T::driver_date),
                                            field("driver_provider", &T::driver_provider),
                                            field("usb", &T::usb),
                                            field("vpn", &T::vpn)};
};

// The elements of history are optional themselves, so a null entry keeps its position in the list.
// A float that is not finite is written as null, so such a sample does not come back equal to the
// one sent.
template <>
struct Record<ipc::TargetStats> {
  using T = ipc::TargetStats;
  static constexpr std::string_view name = "TargetStats";
  static constexpr auto fields = std::tuple{field("role", &T::role),
                                            field("address", &T::address),
                                            field("last_ms", &T::last_ms),
                                            field("p50_ms", &T::p50_ms),
                                            field("p95_ms", &T::p95_ms),
                                            field("jitter_ms", &T::jitter_ms),
                                            field("loss_percent", &T::loss_percent),
                                            field("samples", &T::samples),
                                            field("history", &T::history)};
};

// Both members are enumerations and travel as words: a default Finding is
// {"kind":"weak_signal","severity":"info"}.
template <>
struct Record<ipc::Finding> {
  using T = ipc::Finding;
  static constexpr std::string_view name = "Finding";
  static constexpr auto fields = std::tuple{field("kind", &T::kind), field("severity", &T::severity)};
};

// Neither rate can be absent by itself; a missing measurement is a null throughput in the
// enclosing NetSample, which keeps it apart from a measured 0.
template <>
struct Record<ipc::Throughput> {
  using T = ipc::Throughput;
  static constexpr std::string_view name = "Throughput";
  static constexpr auto fields = std::tuple{field("down_bps", &T::down_bps), field("up_bps", &T::up_bps)};
};

// The root of the sample, placed after the records it contains so that their specializations are
// declared before it needs them. An empty sample still has all four keys: connection and
// throughput are null, targets and findings are empty lists.
template <>
struct Record<ipc::NetSample> {
  using T = ipc::NetSample;
  static constexpr std::string_view name = "NetSample";
  static constexpr auto fields = std::tuple{field("connection", &T::connection), field("targets", &T::targets),
                                            field("throughput", &T::throughput), field("findings", &T::findings)};
};

}  // namespace kc::json
