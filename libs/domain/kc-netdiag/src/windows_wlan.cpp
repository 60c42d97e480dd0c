// The WLAN service, reached through functions resolved once at run time.
#include <algorithm>
#include <cstring>

#include "kc/netdiag/windows_net_system.hpp"

namespace kc::netdiag {
namespace {

// The size of WLAN_CONNECTION_ATTRIBUTES; a shorter answer is not used.
constexpr DWORD kConnectionAttributesBytes = 604;
// The build stops if the SDK's structure has another size, so an answer that passes the check in
// query() holds every field that association_from() reads.
static_assert(sizeof(WLAN_CONNECTION_ATTRIBUTES) == kConnectionAttributesBytes);
constexpr DWORD kClientVersion = 2;

// The pointer types come from the SDK's declarations through decltype, which is never evaluated,
// so the signatures match the headers without linking against the library.
struct WlanApi {
  decltype(&::WlanOpenHandle) open = nullptr;
  decltype(&::WlanCloseHandle) close = nullptr;
  decltype(&::WlanEnumInterfaces) enum_interfaces = nullptr;
  decltype(&::WlanQueryInterface) query = nullptr;
  decltype(&::WlanGetNetworkBssList) bss_list = nullptr;
  decltype(&::WlanGetInterfaceCapability) capability = nullptr;
  decltype(&::WlanFreeMemory) free = nullptr;

  // One missing export makes the whole table unusable, so code that holds a WlanApi from
  // wlan_api() calls its members without testing them for null.
  [[nodiscard]] bool complete() const {
    return open && close && enum_interfaces && query && bss_list && capability && free;
  }
};

template <typename F>
F resolve(HMODULE module, const char* name) {
  // A missing export gives null, which passes through both casts and is noticed by complete(). The
  // step through void* keeps compilers from warning about a cast between unlike function types.
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Loaded once and kept for the life of the process.
const WlanApi* wlan_api() {
  // The initialiser runs once, even when several threads arrive together. Failure is remembered as
  // well: after a null result later calls return null without another attempt.
  static const WlanApi* api = []() -> const WlanApi* {
    // The flag limits the search to the system directory, so a library of the same name beside the
    // program or on the path is not picked up.
    const HMODULE module = ::LoadLibraryExW(L"wlanapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    // Static, because its address is returned and has to stay valid after the lambda ends.
    static WlanApi resolved;
    resolved.open = resolve<decltype(resolved.open)>(module, "WlanOpenHandle");
    resolved.close = resolve<decltype(resolved.close)>(module, "WlanCloseHandle");
    resolved.enum_interfaces = resolve<decltype(resolved.enum_interfaces)>(module, "WlanEnumInterfaces");
    resolved.query = resolve<decltype(resolved.query)>(module, "WlanQueryInterface");
    resolved.bss_list = resolve<decltype(resolved.bss_list)>(module, "WlanGetNetworkBssList");
    resolved.capability = resolve<decltype(resolved.capability)>(module, "WlanGetInterfaceCapability");
    resolved.free = resolve<decltype(resolved.free)>(module, "WlanFreeMemory");
    return resolved.complete() ? &resolved : nullptr;
  }();
  return api;
}

// Memory that the WLAN service handed out.
template <typename T>
class WlanMemory {
public:
  explicit WlanMemory(const WlanApi& api) : api_(api) {}
  // A copy would free the same pointer a second time.
  WlanMemory(const WlanMemory&) = delete;
  WlanMemory& operator=(const WlanMemory&) = delete;
  // The pointer is still null when the call failed or gave nothing; otherwise it goes back through
  // the WLAN service's own release function.
  ~WlanMemory() {
    if (p_ != nullptr) api_.free(p_);
  }
  // Pass this to one call per object: a second call would overwrite the first pointer, and only
  // the last one is freed.
  T** put() { return &p_; }
  void** put_void() { return reinterpret_cast<void**>(&p_); }
  T* get() const { return p_; }

private:
  const WlanApi& api_;
  T* p_ = nullptr;
};

GUID to_guid(const Guid& g) {
  GUID out;
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  std::memcpy(out.Data4, g.data4.data(), 8);
  return out;
}

Guid from_guid(const GUID& g) {
  Guid out{g.Data1, g.Data2, g.Data3, {}};
  std::memcpy(out.data4.data(), g.Data4, 8);
  return out;
}

// Owns the client handle from construction to destruction. Its methods share one pattern: ask the
// service, hold the answer in a WlanMemory, and copy it into plain values before that buffer is
// freed on return. A failed call or a null answer becomes nullopt.
class WindowsWlanSession final : public WlanSession {
public:
  WindowsWlanSession(const WlanApi& api, HANDLE handle) : api_(api), handle_(handle) {}
  ~WindowsWlanSession() override { api_.close(handle_, nullptr); }

  std::optional<std::vector<WlanInterface>> interfaces() override {
    WlanMemory<WLAN_INTERFACE_INFO_LIST> list(api_);
    if (api_.enum_interfaces(handle_, nullptr, list.put()) != ERROR_SUCCESS || list.get() == nullptr) {
      return std::nullopt;
    }
    // The result is built before the list's destructor runs, so nothing returned points into the
    // service's memory.
    return interfaces_from(*list.get());
  }

  std::optional<WlanAssociation> current_connection(const Guid& iface) override {
    WlanMemory<WLAN_CONNECTION_ATTRIBUTES> data(api_);
    if (!query(iface, wlan_intf_opcode_current_connection, data.put_void(), kConnectionAttributesBytes)) {
      return std::nullopt;
    }
    return association_from(*data.get());
  }

  std::optional<std::int32_t> rssi(const Guid& iface) override {
    WlanMemory<LONG> data(api_);
    // The minimum is the size of the type read below, so the dereference stays inside the buffer.
    // The value is signed, as signal strength in dBm is negative.
    if (!query(iface, wlan_intf_opcode_rssi, data.put_void(), sizeof(LONG))) return std::nullopt;
    return *data.get();
  }

  std::optional<std::uint32_t> channel(const Guid& iface) override {
    WlanMemory<ULONG> data(api_);
    if (!query(iface, wlan_intf_opcode_channel_number, data.put_void(), sizeof(ULONG))) return std::nullopt;
    return *data.get();
  }

  std::optional<std::vector<BssEntry>> bss_list(const Guid& iface, const WlanAssociation& association) override {
    const GUID guid = to_guid(iface);
    DOT11_SSID ssid{};
    // The length is cut to the fixed array in DOT11_SSID: a name of 40 bytes would be passed as
    // its first 32. SSIDs are bytes with a length, not text ending in zero.
    ssid.uSSIDLength = static_cast<ULONG>(std::min<std::size_t>(association.ssid.size(), DOT11_SSID_MAX_LENGTH));
    std::memcpy(ssid.ucSSID, association.ssid.data(), ssid.uSSIDLength);
    WlanMemory<WLAN_BSS_LIST> list(api_);
    // Name, network type and security flag come from the association, so the service is asked
    // about the connected network and not about everything in range.
    if (api_.bss_list(handle_, &guid, &ssid, static_cast<DOT11_BSS_TYPE>(association.bss_type),
                      association.security_enabled ? TRUE : FALSE, nullptr, list.put()) != ERROR_SUCCESS ||
        list.get() == nullptr) {
      return std::nullopt;
    }
    return bss_entries_from(*list.get());
  }

  std::optional<std::vector<std::uint32_t>> phy_types(const Guid& iface) override {
    const GUID guid = to_guid(iface);
    WlanMemory<WLAN_INTERFACE_CAPABILITY> capability(api_);
    if (api_.capability(handle_, &guid, nullptr, capability.put()) != ERROR_SUCCESS || capability.get() == nullptr) {
      return std::nullopt;
    }
    return phy_types_from(*capability.get());
  }

private:
  // One query that must succeed and return at least `minimum` bytes.
  bool query(const Guid& iface, WLAN_INTF_OPCODE opcode, void** data, DWORD minimum) {
    const GUID guid = to_guid(iface);
    // Filled in by the service with the number of bytes returned.
    DWORD size = 0;
    const DWORD status = api_.query(handle_, &guid, opcode, nullptr, &size, data, /* value type */ nullptr);
    // The size is tested because callers read the buffer as a structure or integer of at least
    // that many bytes. On failure the pointer stays with the caller's WlanMemory, which frees
    // whatever was set.
    return status == ERROR_SUCCESS && *data != nullptr && size >= minimum;
  }

  const WlanApi& api_;
  // Closed once, by the destructor.
  HANDLE handle_;
};

}  // namespace

// The array is declared with one element but continues for dwNumberOfItems, so the list has to be
// a complete one. States other than connected, such as associating, all become false.
std::vector<WlanInterface> interfaces_from(const WLAN_INTERFACE_INFO_LIST& list) {
  std::vector<WlanInterface> out;
  for (DWORD i = 0; i < list.dwNumberOfItems; ++i) {
    const WLAN_INTERFACE_INFO& info = list.InterfaceInfo[i];
    out.push_back({from_guid(info.InterfaceGuid), info.isState == wlan_interface_state_connected});
  }
  return out;
}

WlanAssociation association_from(const WLAN_CONNECTION_ATTRIBUTES& attributes) {
  const WLAN_ASSOCIATION_ATTRIBUTES& a = attributes.wlanAssociationAttributes;
  WlanAssociation out;
  // The reported length is limited to the array's size before it is used as an end pointer.
  const ULONG ssid_length = std::min<ULONG>(a.dot11Ssid.uSSIDLength, DOT11_SSID_MAX_LENGTH);
  out.ssid.assign(a.dot11Ssid.ucSSID, a.dot11Ssid.ucSSID + ssid_length);
  out.bss_type = static_cast<std::uint32_t>(a.dot11BssType);
  std::memcpy(out.bssid.data(), a.dot11Bssid, 6);
  out.phy_type = static_cast<std::uint32_t>(a.dot11PhyType);
  out.signal_quality = a.wlanSignalQuality;
  out.rx_rate_kbps = a.ulRxRate;
  out.tx_rate_kbps = a.ulTxRate;
  // BOOL is an integer, so it is compared with FALSE; any nonzero value counts as secured.
  out.security_enabled = attributes.wlanSecurityAttributes.bSecurityEnabled != FALSE;
  return out;
}

std::vector<BssEntry> bss_entries_from(const WLAN_BSS_LIST& list) {
  std::vector<BssEntry> out;
  for (DWORD i = 0; i < list.dwNumberOfItems; ++i) {
    const WLAN_BSS_ENTRY& e = list.wlanBssEntries[i];
    BssEntry entry;
    std::memcpy(entry.bssid.data(), e.dot11Bssid, 6);
    // The frequency stays in kHz: a 5180 MHz channel is 5180000.
    entry.center_frequency_khz = e.ulChCenterFrequency;
    out.push_back(entry);
  }
  return out;
}

std::vector<std::uint32_t> phy_types_from(const WLAN_INTERFACE_CAPABILITY& capability) {
  // The service may support more types than the fixed array can hold, so the count is capped at
  // the array's size.
  const DWORD count = std::min<DWORD>(capability.dwNumberOfSupportedPhys, WLAN_MAX_PHY_INDEX);
  std::vector<std::uint32_t> out;
  for (DWORD i = 0; i < count; ++i) out.push_back(static_cast<std::uint32_t>(capability.dot11PhyTypes[i]));
  return out;
}

// Returns null both when the library or an export is missing and when the service refuses a
// handle; callers see one "no WLAN" result. On success the session takes over the handle.
std::unique_ptr<WlanSession> open_windows_wlan() {
  const WlanApi* api = wlan_api();
  if (api == nullptr) return nullptr;
  DWORD negotiated = 0;
  HANDLE handle = nullptr;
  if (api->open(kClientVersion, nullptr, &negotiated, &handle) != ERROR_SUCCESS) return nullptr;
  return std::make_unique<WindowsWlanSession>(*api, handle);
}

}  // namespace kc::netdiag
