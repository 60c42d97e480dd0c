// The "net-info" thread's cycle: the route adapter, its facts and throughput,
// and the route check. Everything that asks the system runs outside the data
// lock, except the driver lookup.
#include <algorithm>

#include "kc/netdiag/net_diag.hpp"
#include "kc/netdiag/rules.hpp"

namespace kc::netdiag {
namespace {

constexpr std::string_view kDriverValueInstance = "NetCfgInstanceId";

}  // namespace

// Finds the adapter that carries the route to the internet target, gathers its facts and counters
// into locals, and publishes them together in the last locked block. `counters` carries the
// previous reading from cycle to cycle, so a rate needs two successful readings in a row of the
// same interface.
void info_cycle(NetDiag& diag, std::optional<CounterSample>& counters) {
  NetSystem& system = diag.system();
  const std::optional<std::uint32_t> route = system.best_interface(diag.internet_target());
  const std::vector<AdapterFacts> adapters = system.adapters();

  const auto adapter = route ? std::find_if(adapters.begin(), adapters.end(),
                                            [&](const AdapterFacts& a) { return a.if_index == *route; })
                             : adapters.end();
  // No route, or a route index missing from the table: what describes the adapter is cleared, and
  // the old counter reading is dropped so that no rate spans the gap. The histories stay.
  if (adapter == adapters.end()) {
    {
      const DataLock data = diag.lock_data();
      data->connection.reset();
      data->throughput.reset();
      data->route_gateway.reset();
    }
    counters.reset();
    return;
  }
  const AdapterFacts& a = *adapter;

  std::optional<ipc::WifiInfo> wifi;
  if (a.if_type == kIfTypeWifi) wifi = wifi_facts(system, a.name);

  std::optional<DriverInfo> driver;
  {
    // The lock covers the lookup because driver_facts reads and fills the shared cache; the inner
    // scope releases it before the counters are read.
    const DataLock data = diag.lock_data();
    driver = driver_facts(*data, system.driver_registry(), a.name);
  }

  ipc::Connection connection = make_connection(a, wifi, driver);

  std::optional<ipc::Throughput> throughput;
  const std::optional<InterfaceCounters> reading = system.interface_counters(a.if_index);
  if (!reading) {
    counters.reset();
  } else {
    const auto now = system.monotonic_now();
    // Counters of another interface have no common base, so after an adapter change the first
    // reading gives no rate.
    if (counters && counters->if_index == a.if_index) throughput = throughput_between(*counters, now, *reading);
    counters = CounterSample{now, a.if_index, reading->in_octets, reading->out_octets};
  }

  const DataLock data = diag.lock_data();
  // Comes before the new values are stored, as a changed route clears the measurements of the old
  // one.
  check_route(*data, a.if_index, first_ipv4_gateway(a));
  if (wifi) {
    if (wifi->rssi_dbm) push_window(data->rssi_window, static_cast<float>(*wifi->rssi_dbm));
    push_window(data->signal_window, static_cast<float>(wifi->signal_percent));
  }
  data->connection = std::move(connection);
  // A cycle without a rate leaves the stored one untouched here.
  if (throughput) data->throughput = throughput;
}

std::optional<ipc::WifiInfo> wifi_facts(NetSystem& system, std::string_view adapter_name) {
  const std::unique_ptr<WlanSession> session = system.open_wlan();
  if (!session) return std::nullopt;
  const auto interfaces = session->interfaces();
  if (!interfaces) return std::nullopt;
  const auto match = std::find_if(interfaces->begin(), interfaces->end(), [&](const WlanInterface& i) {
    // bss_list may only be asked for a connected interface, so this filter guards the calls below.
    return i.connected && adapter_name_matches(adapter_name, i.guid);
  });
  if (match == interfaces->end()) return std::nullopt;
  const Guid& guid = match->guid;

  const auto association = session->current_connection(guid);
  if (!association) return std::nullopt;

  ipc::WifiInfo info;
  // Values outside -120 to -1 dBm are taken as no reading, so 0 leaves the field empty.
  if (const auto rssi = session->rssi(guid); rssi && *rssi >= -120 && *rssi <= -1) info.rssi_dbm = *rssi;
  if (const auto channel = session->channel(guid); channel && *channel != 0) info.channel = *channel;
  info.generation = generation_from_phy(association->phy_type);

  std::optional<std::uint32_t> frequency;
  if (const auto bss = session->bss_list(guid, *association)) frequency = bss_frequency_mhz(association->bssid, *bss);
  if (const auto phys = session->phy_types(guid)) info.supports_5ghz = supports_5ghz(*phys);

  // Clamped before narrowing: 300 would otherwise wrap to 44 in eight bits.
  info.signal_percent = static_cast<std::uint8_t>(std::min<std::uint32_t>(association->signal_quality, 100));
  info.rx_mbps = association->rx_rate_kbps / 1000;
  info.tx_mbps = association->tx_rate_kbps / 1000;
  if (frequency) {
    info.band = band_from_frequency(*frequency);
    // The channel reported by the service wins; the frequency only fills the gap.
    if (!info.channel) info.channel = channel_from_frequency(*frequency);
  }
  return info;
}

std::optional<DriverInfo> driver_facts(NetData& data, DriverRegistry& registry, const std::string& adapter_name) {
  // A cached miss also counts as a hit, so an adapter without a driver key does not cause a new
  // registry walk in every cycle.
  if (const auto cached = data.driver_cache.find(adapter_name); cached != data.driver_cache.end()) {
    return cached->second;
  }
  std::optional<DriverInfo> found;
  for (const std::string& subkey : registry.subkeys()) {
    const auto instance = registry.read_string(subkey, kDriverValueInstance);
    if (!instance || !equals_ignoring_ascii_case(*instance, adapter_name)) continue;
    DriverInfo info;
    if (const auto date = registry.read_string(subkey, "DriverDate")) info.date = parse_driver_date(*date);
    info.provider = registry.read_string(subkey, "ProviderName");
    if (const auto id = registry.read_string(subkey, "MatchingDeviceId")) info.usb = is_usb_device_id(*id);
    found = std::move(info);
    break;
  }
  data.driver_cache.emplace(adapter_name, found);
  return found;
}

}  // namespace kc::netdiag
