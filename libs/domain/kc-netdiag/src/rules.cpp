/*
 * Turns raw readings from the system, such as adapter facts, octet counters, registry texts, radio
 * numbers and echo status codes, into the values the diagnosis stores and shows. The functions
 * keep no state between calls; check_route alone changes data it is handed, dropping what was
 * measured over the old route. make_connection draws several of the others together: it classifies
 * the adapter, bounds its texts and formats the addresses and the driver date. A reading that does
 * not parse or lies outside the known ranges gives an empty optional or a neutral value, not an
 * error.
 */
#include "kc/netdiag/rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kc/text/bidi.hpp"
#include "kc/text/utf8.hpp"

namespace kc::netdiag {
namespace {

// The words are searched for in a lowercased description, so an entry with a capital letter would
// never match.
constexpr std::array<std::string_view, 9> kVpnWords = {"vpn",       "wireguard", "wintun",   "tap-windows", "openvpn",
                                                       "tailscale", "zerotier",  "nordlynx", "proton"};

constexpr std::uint32_t kPhyOfdm = 4;  // 802.11a
constexpr std::uint32_t kPhyHt = 7;
// Missing from MinGW's windot11.h.
constexpr std::uint32_t kPhyVht = 8;
constexpr std::uint32_t kPhyHe = 10;
constexpr std::uint32_t kPhyEht = 11;

constexpr std::uint32_t kIpSuccess = 0;
constexpr std::uint32_t kIpTtlExpiredTransit = 11013;

// Independent of the locale, and bytes above 127 pass unchanged, so UTF-8 text survives.
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// An unsigned 32-bit decimal field with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is:
    // 4294967295 passes, 4294967296 does not.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The adapter and driver texts come from the system without a bound; the
// window shows them on one line. 512 bytes hold the 128 characters of the
// older adapter interface's description three times over in UTF-8: no real
// adapter comes near.
constexpr std::size_t kMaxSystemTextBytes = 512;

std::string system_text(std::string_view text) {
  return text::on_one_line(text::cut_with_ellipsis(text, kMaxSystemTextBytes));
}

}  // namespace

// The interface type decides before the description does. A Wi-Fi adapter keeps its kind even when
// a VPN word matches, while an Ethernet type with such a word becomes Other, as virtual adapters
// often present themselves as Ethernet.
std::pair<ipc::ConnectionKind, bool> connection_kind(std::uint32_t if_type, std::string_view description) {
  if (if_type == kIfTypePpp || if_type == kIfTypePropVirtual || if_type == kIfTypeTunnel) {
    return {ipc::ConnectionKind::Other, true};
  }
  const std::string lower = ascii_lowercase(description);
  const bool vpn =
      std::any_of(kVpnWords.begin(), kVpnWords.end(), [&](std::string_view w) { return lower.find(w) != lower.npos; });
  if (if_type == kIfTypeWifi) return {ipc::ConnectionKind::WiFi, vpn};
  if (if_type == kIfTypeEthernet && !vpn) return {ipc::ConnectionKind::Ethernet, vpn};
  return {ipc::ConnectionKind::Other, vpn};
}

std::uint64_t saturate_u64(double value) noexcept {
  // Casting a double outside the integer's range is undefined, so NaN, negative and too large
  // values are settled before the cast.
  if (std::isnan(value) || value <= 0.0) return 0;
  // 2^64 is the first double beyond the range.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

ipc::Throughput throughput_between(const CounterSample& previous, NetSystem::MonoTime now,
                                   const InterfaceCounters& current) {
  // At least one millisecond, so two samples with the same time do not divide by zero.
  const double dt = std::max(std::chrono::duration<double>(now - previous.taken_at).count(), 0.001);
  const auto rate = [dt](std::uint64_t before, std::uint64_t after) {
    // A counter that went backwards, as after a reset, counts as no traffic instead of wrapping to
    // a huge difference. A growth of 1,250,000 octets in one second gives 10,000,000 bits per
    // second.
    const std::uint64_t delta = after > before ? after - before : 0;
    return saturate_u64(static_cast<double>(delta) * 8.0 / dt);
  };
  return {rate(previous.in_octets, current.in_octets), rate(previous.out_octets, current.out_octets)};
}

// Returns true when the interface or the gateway changed. Everything tied to the old route goes at
// once, so old and new measurements never mix in one history, and clearing trace_done makes the
// next isp cycle trace again.
bool check_route(NetData& data, std::uint32_t if_index, std::optional<Ipv4> gateway) {
  if (data.route_interface == if_index && data.route_gateway == gateway) return false;
  data.route_interface = if_index;
  data.route_gateway = gateway;
  data.isp_hop.reset();
  data.trace_done = false;
  for (auto& h : data.histories) h.clear();
  data.rssi_window.clear();
  data.signal_window.clear();
  return true;
}

std::optional<Ipv4> first_ipv4_gateway(const AdapterFacts& adapter) {
  for (const auto& g : adapter.gateways) {
    if (const auto* v4 = std::get_if<Ipv4>(&g)) return *v4;
  }
  return std::nullopt;
}

ipc::Connection make_connection(const AdapterFacts& adapter, std::optional<ipc::WifiInfo> wifi,
                                const std::optional<DriverInfo>& driver) {
  ipc::Connection c;
  std::tie(c.kind, c.vpn) = connection_kind(adapter.if_type, adapter.description);
  c.adapter = system_text(adapter.description);
  // A speed of zero leaves the field unset. The division drops fractions: 866,700,000 bits per
  // second show as 866.
  if (adapter.receive_link_speed != 0) c.link_mbps = adapter.receive_link_speed / 1'000'000;
  c.wifi = std::move(wifi);
  if (!adapter.ipv4.empty()) c.ipv4 = to_text(adapter.ipv4.front());
  c.has_ipv6 = adapter.has_global_ipv6;
  if (const auto g = first_ipv4_gateway(adapter)) c.gateway = to_text(*g);
  for (std::size_t i = 0; i < adapter.dns.size() && i < 3; ++i) c.dns.push_back(to_text(adapter.dns[i]));
  if (driver) {
    if (driver->date) c.driver_date = format_driver_date(*driver->date);
    if (driver->provider) c.driver_provider = system_text(*driver->provider);
    c.usb = driver->usb;
  }
  return c;
}

// Expects month-day-year: "6-21-2006" gives year 2006, month 6, day 21. Text after a third dash is
// ignored, and the day is held to 1 to 31 whatever the month.
std::optional<DriverDate> parse_driver_date(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::array<std::string_view, 3> fields;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      const auto dash = text.find('-');
      if (dash == text.npos) return std::nullopt;
      // Drops the text through the next dash, so each field starts right behind the dash that
      // ended the one before.
      text.remove_prefix(dash + 1);
    }
    fields[i] = text.substr(0, text.find('-'));
  }
  const auto month = parse_u32(fields[0]), day = parse_u32(fields[1]), year = parse_u32(fields[2]);
  if (!month || !day || !year) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *year < 1990) return std::nullopt;
  return DriverDate{*year, *month, *day};
}

// Year first and padded with zeros; driver_is_old splits this form at its dashes.
std::string format_driver_date(const DriverDate& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

bool is_usb_device_id(std::string_view matching_device_id) {
  return matching_device_id.size() >= 4 && equals_ignoring_ascii_case(matching_device_id.substr(0, 4), "usb\\");
}

// The 5 and 6 GHz ranges meet without overlapping: 5924 is still 5 GHz, 5925 is 6 GHz.
std::optional<ipc::Band> band_from_frequency(std::uint32_t mhz) noexcept {
  if (mhz >= 2400 && mhz <= 2499) return ipc::Band::Ghz2_4;
  if (mhz >= 5150 && mhz <= 5924) return ipc::Band::Ghz5;
  if (mhz >= 5925 && mhz <= 7125) return ipc::Band::Ghz6;
  return std::nullopt;
}

std::optional<std::uint32_t> channel_from_frequency(std::uint32_t mhz) noexcept {
  // Channel 14 lies off the 5 MHz grid; the formula below would make it (2484 - 2407) / 5 = 15.
  if (mhz == 2484) return 14;
  // Each band counts from its own base: 2437 gives 30 / 5 = 6, 5180 gives 180 / 5 = 36 and 5955
  // gives 5 / 5 = 1.
  if (mhz >= 2412 && mhz <= 2472) return (mhz - 2407) / 5;
  if (mhz >= 5150 && mhz <= 5924) return (mhz - 5000) / 5;
  if (mhz >= 5955 && mhz <= 7115) return (mhz - 5950) / 5;
  return std::nullopt;
}

std::optional<std::uint8_t> generation_from_phy(std::uint32_t phy_type) noexcept {
  switch (phy_type) {
    case kPhyHt: return 4;
    case kPhyVht: return 5;
    case kPhyHe: return 6;
    case kPhyEht: return 7;
    default: return std::nullopt;
  }
}

bool supports_5ghz(std::span<const std::uint32_t> phy_types) noexcept {
  // HT, HE and EHT do not count, as they also run at 2.4 GHz and so prove nothing about 5 GHz.
  return std::any_of(phy_types.begin(), phy_types.end(), [](std::uint32_t t) { return t == kPhyOfdm || t == kPhyVht; });
}

std::optional<std::uint32_t> bss_frequency_mhz(const std::array<std::uint8_t, 6>& bssid,
                                               std::span<const BssEntry> entries) noexcept {
  for (const auto& e : entries) {
    if (e.bssid == bssid) return e.center_frequency_khz / 1000;
  }
  return std::nullopt;
}

std::string guid_text(const Guid& g) {
  return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", g.data1, g.data2,
                     g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                     g.data4[7]);
}

// The name may carry braces and capitals, while guid_text has neither, so the braces are stripped
// and case is ignored.
bool adapter_name_matches(std::string_view name, const Guid& guid) {
  const auto brace = [](char c) { return c == '{' || c == '}'; };
  while (!name.empty() && brace(name.front())) name.remove_prefix(1);
  while (!name.empty() && brace(name.back())) name.remove_suffix(1);
  return equals_ignoring_ascii_case(name, guid_text(guid));
}

// Timeouts, unreachable destinations and other errors all become Lost, on which trace_isp_hop goes
// on to the next ttl.
EchoKind echo_kind(std::uint32_t status) noexcept {
  if (status == kIpSuccess) return EchoKind::Reply;
  if (status == kIpTtlExpiredTransit) return EchoKind::TtlExpired;
  return EchoKind::Lost;
}

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // Tests the bound before reading, so a sequence cut off at the end of the text is refused rather
  // than read past.
  const auto continuation = [&](std::size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
  while (i < text.size()) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (!continuation(i + 1)) return false;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (!continuation(i + 1) || !continuation(i + 2)) return false;
      const unsigned char b1 = byte(i + 1);
      if (b == 0xE0 && b1 < 0xA0) return false;  // overlong
      if (b == 0xED && b1 > 0x9F) return false;  // surrogate
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return false;
      const unsigned char b1 = byte(i + 1);
      if (b == 0xF0 && b1 < 0x90) return false;  // overlong
      if (b == 0xF4 && b1 > 0x8F) return false;  // beyond U+10FFFF
      i += 4;
    } else {
      // Reached by a stray continuation byte and by the lead bytes C0, C1 and F5 to FF, which no
      // valid sequence starts with.
      return false;
    }
  }
  return true;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::pair<std::int64_t, std::int64_t> utc_year_month(std::int64_t unix_seconds) noexcept {
  // Days to civil date in the proleptic Gregorian calendar (H. Hinnant's method).
  std::int64_t z = unix_seconds / 86400;
  // Division truncates toward zero, so second -1 would land on day 0; the step back puts it on the
  // last day of 1969.
  if (unix_seconds % 86400 < 0) --z;
  // Moves day zero from 1970-01-01 to 0000-03-01. Years then start in March, and the leap day
  // comes last, where it shifts no other month.
  z += 719468;
  // An era is 400 years, or 146097 days. For second 0, z is 719468, so era is 4, doe 135080, yoe
  // 369 and doy 306.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  // Months count from March, so 10 and 11 are January and February and belong to the next civil
  // year. Second 0 gives mp 10, month 1 and year 369 + 1600 + 1 = 1970.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month};
}

}  // namespace kc::netdiag
