// The real NetSystem: IP Helper, ICMP, the WLAN service (resolved at run time,
// as it is missing from some systems) and the registry's network class key.
//
// make_windows_net_system() is what the agent wires in. The pieces below it
// are exposed so that tests can run them on hand-built input or on a registry
// key of their own. All are callable from any thread.
#pragma once

// Winsock's headers first: iphlpapi.h needs their types.
#include <winsock2.h>
#include <ws2tcpip.h>
// (kept apart so that include sorting leaves the order alone)
#include <iphlpapi.h>

#include <wlanapi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kc/netdiag/net_system.hpp"
#include "kc/sys/registry.hpp"

namespace kc::netdiag {

inline constexpr std::string_view kNetworkClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";

std::shared_ptr<NetSystem> make_windows_net_system();

// One GetAdaptersAddresses call into the given buffer and size.
using AdapterQuery = std::function<ULONG(IP_ADAPTER_ADDRESSES* buffer, ULONG* size)>;
// The adapter table in 8-byte aligned storage (16384 bytes first, then as much
// as the system asks for); empty when the query fails.
std::vector<std::uint64_t> read_adapter_table(const AdapterQuery& query);
std::vector<AdapterFacts> parse_adapters(const IP_ADAPTER_ADDRESSES* first);

// The driver keys below a class key of the given hive (kNetworkClassKey in
// HKEY_LOCAL_MACHINE in production).
std::unique_ptr<DriverRegistry> make_registry_driver_view(sys::Hive hive, std::string class_key);

// Nothing when no ICMP handle can be opened.
std::unique_ptr<IcmpChannel> open_windows_icmp();
// Nothing when the WLAN service or its functions are not there.
std::unique_ptr<WlanSession> open_windows_wlan();

// What the WLAN session reads from the service's records.
std::vector<WlanInterface> interfaces_from(const WLAN_INTERFACE_INFO_LIST& list);
WlanAssociation association_from(const WLAN_CONNECTION_ATTRIBUTES& attributes);
std::vector<BssEntry> bss_entries_from(const WLAN_BSS_LIST& list);
// The first supported PHY types, at most the 64 that the record can hold.
std::vector<std::uint32_t> phy_types_from(const WLAN_INTERFACE_CAPABILITY& capability);

}  // namespace kc::netdiag
