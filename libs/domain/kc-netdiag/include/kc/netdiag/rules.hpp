// The small pure rules of the diagnostics: adapter kind and VPN, throughput
// arithmetic, the route check, driver facts, Wi-Fi channel, band and
// generation, ICMP statuses, text checks.
//
// Pure functions, callable from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kc/ipc/net_sample.hpp"
#include "kc/netdiag/net_diag.hpp"
#include "kc/netdiag/net_system.hpp"

namespace kc::netdiag {

// Kind and VPN flag from the interface type and the description.
std::pair<ipc::ConnectionKind, bool> connection_kind(std::uint32_t if_type, std::string_view description);

// A double converted to u64: negative or NaN gives 0, beyond the range the largest value.
std::uint64_t saturate_u64(double value) noexcept;
// The rates between two counter readings of one interface; dt at least 1 ms.
ipc::Throughput throughput_between(const CounterSample& previous, NetSystem::MonoTime now,
                                   const InterfaceCounters& current);

// The route check: when the route adapter or its first IPv4 gateway changed,
// records the new route and forgets everything measured on the old one.
// True when it did.
bool check_route(NetData& data, std::uint32_t if_index, std::optional<Ipv4> gateway);

// The adapter's first IPv4 gateway; IPv6 gateways are passed over.
std::optional<Ipv4> first_ipv4_gateway(const AdapterFacts& adapter);
// The connection record of an adapter with its Wi-Fi and driver facts; the
// description and the driver provider on one line, each at most 512 bytes
// (cut with an ellipsis).
ipc::Connection make_connection(const AdapterFacts& adapter, std::optional<ipc::WifiInfo> wifi,
                                const std::optional<DriverInfo>& driver);

// "DriverDate" as month-day-year; nothing unless a date from 1990 on.
std::optional<DriverDate> parse_driver_date(std::string_view text);
// YYYY-MM-DD.
std::string format_driver_date(const DriverDate& date);
// "MatchingDeviceId" of a USB device.
bool is_usb_device_id(std::string_view matching_device_id);

std::optional<ipc::Band> band_from_frequency(std::uint32_t mhz) noexcept;
std::optional<std::uint32_t> channel_from_frequency(std::uint32_t mhz) noexcept;
std::optional<std::uint8_t> generation_from_phy(std::uint32_t phy_type) noexcept;
// 802.11a or 802.11ac among the supported PHY types.
bool supports_5ghz(std::span<const std::uint32_t> phy_types) noexcept;
// The centre frequency in MHz of the first BSS with that BSSID.
std::optional<std::uint32_t> bss_frequency_mhz(const std::array<std::uint8_t, 6>& bssid,
                                               std::span<const BssEntry> entries) noexcept;
// The WLAN interface GUID as 8-4-4-4-12 lower-case hexadecimal digits.
std::string guid_text(const Guid& guid);
// Adapter names carry braces around the GUID; the WLAN service does not.
bool adapter_name_matches(std::string_view adapter_name, const Guid& guid);

// IP_SUCCESS and IP_TTL_EXPIRED_TRANSIT; any other status is Lost.
EchoKind echo_kind(std::uint32_t status) noexcept;

// Strict UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;
// ASCII-case-insensitive equality.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// The civil UTC year and month of a UNIX time.
std::pair<std::int64_t, std::int64_t> utc_year_month(std::int64_t unix_seconds) noexcept;

}  // namespace kc::netdiag
