/*
 * Answers the questions of NetSystem and DriverRegistry with Windows calls: the route to an
 * address, the adapters, traffic counters, driver entries in the registry and the clocks. Adapter
 * data passes from read_adapter_table to parse_adapters, while wireless sessions and echo channels
 * are opened by their own functions and handed on. A failed query gives an empty optional or list.
 * The system object owns its registry view, so the reference from driver_registry must not outlive
 * it.
 */
#include "kc/netdiag/windows_net_system.hpp"

#include <netioapi.h>

#include <cstring>
#include <thread>

#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"

namespace kc::netdiag {
namespace {

// Without the gateway flag the gateway lists stay empty, and make_connection would find no
// gateway.
constexpr ULONG kAdapterFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_INCLUDE_GATEWAYS;
// A registry key name has at most 255 characters; one more unit holds the terminating zero.
constexpr DWORD kSubkeyNameUnits = 256;

class RegistryDriverView final : public DriverRegistry {
public:
  RegistryDriverView(sys::Hive hive, std::string class_key) : hive_(hive), class_key_(std::move(class_key)) {}

  std::vector<std::string> subkeys() override {
    sys::RegKey key;
    const std::wstring path = sys::to_wide(class_key_);
    const HKEY root = hive_ == sys::Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    // Asks for the 64-bit view, so a 32-bit process is not redirected to another branch.
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) {
      return {};
    }
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
      wchar_t name[kSubkeyNameUnits];
      // The call overwrites this with the length of the name, so it must be set back to the full
      // size each round.
      DWORD length = kSubkeyNameUnits;
      // The end of the list and an error both stop here, and the names read so far are returned.
      if (::RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.push_back(sys::to_utf8(std::wstring_view(name, length)));
    }
    return names;
  }

  std::optional<std::string> read_string(std::string_view subkey, std::string_view value) override {
    auto text = sys::read_registry_string(hive_, class_key_ + "\\" + std::string(subkey), value);
    if (!text) return std::nullopt;
    return std::move(*text);
  }

private:
  sys::Hive hive_;
  std::string class_key_;
};

class WindowsNetSystem final : public NetSystem {
public:
  std::optional<std::uint32_t> best_interface(Ipv4 destination) override {
    IPAddr address = 0;
    std::memcpy(&address, destination.octets.data(), 4);
    DWORD index = 0;
    if (::GetBestInterface(address, &index) != NO_ERROR) return std::nullopt;
    return index;
  }

  std::vector<AdapterFacts> adapters() override {
    const std::vector<std::uint64_t> table = read_adapter_table([](IP_ADAPTER_ADDRESSES* buffer, ULONG* size) {
      return ::GetAdaptersAddresses(AF_UNSPEC, kAdapterFlags, nullptr, buffer, size);
    });
    if (table.empty()) return {};
    // The facts hold copies, so the table may be freed on return.
    return parse_adapters(reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(table.data()));
  }

  std::optional<InterfaceCounters> interface_counters(std::uint32_t if_index) override {
    // GetIfEntry2 looks at the interface LUID first; zeroing the row leaves the index to decide.
    MIB_IF_ROW2 row{};
    row.InterfaceIndex = if_index;
    if (::GetIfEntry2(&row) != NO_ERROR) return std::nullopt;
    return InterfaceCounters{row.InOctets, row.OutOctets};
  }

  std::unique_ptr<WlanSession> open_wlan() override { return open_windows_wlan(); }
  DriverRegistry& driver_registry() override { return registry_; }
  std::unique_ptr<IcmpChannel> open_icmp() override { return open_windows_icmp(); }

  MonoTime monotonic_now() override { return std::chrono::steady_clock::now(); }
  void sleep_until(MonoTime when) override { std::this_thread::sleep_until(when); }
  std::int64_t unix_seconds() override {
    // Rounds down, so a time before 1970 also falls into the second that contains it.
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

private:
  RegistryDriverView registry_{sys::Hive::LocalMachine, std::string(kNetworkClassKey)};
};

}  // namespace

std::shared_ptr<NetSystem> make_windows_net_system() { return std::make_shared<WindowsNetSystem>(); }

std::unique_ptr<DriverRegistry> make_registry_driver_view(sys::Hive hive, std::string class_key) {
  return std::make_unique<RegistryDriverView>(hive, std::move(class_key));
}

}  // namespace kc::netdiag
