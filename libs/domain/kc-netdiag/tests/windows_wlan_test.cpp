// The WLAN service's records on hand-built input: Wine's service reports no
// interface, so these are the only way to see them read.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "kc/netdiag/rules.hpp"
#include "kc/netdiag/windows_net_system.hpp"

namespace kc::netdiag {
namespace {

// A record that ends in a variable-length array, with room for n entries.
template <typename Record, typename Entry>
class Variable {
public:
  // The byte count is rounded up to whole 8-byte words: 41 bytes become (41 + 7) / 8 = 6 words, or
  // 48 bytes. The Windows lists already declare one entry inside the record, so adding n more
  // leaves room to spare. Everything starts at zero, so a field a test does not set reads as 0.
  explicit Variable(std::size_t n) : storage_((sizeof(Record) + n * sizeof(Entry) + 7) / 8, 0) {}
  Record& operator*() { return *reinterpret_cast<Record*>(storage_.data()); }
  Record* operator->() { return reinterpret_cast<Record*>(storage_.data()); }

private:
  // Words rather than bytes, so that the record laid over them starts at an address aligned for
  // its 8-byte fields.
  std::vector<std::uint64_t> storage_;
};

// The two GUIDs pin both readings: the first is matched against an upper-case name in braces, the
// second is written out in lower case without them. The digits differ from place to place, so a
// swapped byte order would show: 9, 10 and 11 to 16 must come out as 090a-0b0c0d0e0f10.
TEST(WlanRecordsTest, InterfacesWithGuidAndConnectedState) {
  Variable<WLAN_INTERFACE_INFO_LIST, WLAN_INTERFACE_INFO> list(2);
  list->dwNumberOfItems = 2;
  list->InterfaceInfo[0].InterfaceGuid = {0x1A2B3C4D, 0x5E6F, 0x7081, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09}};
  list->InterfaceInfo[0].isState = wlan_interface_state_disconnected;
  list->InterfaceInfo[1].InterfaceGuid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  list->InterfaceInfo[1].isState = wlan_interface_state_connected;
  const auto interfaces = interfaces_from(*list);
  ASSERT_EQ(interfaces.size(), 2u);
  EXPECT_FALSE(interfaces[0].connected);
  EXPECT_TRUE(adapter_name_matches("{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}", interfaces[0].guid));
  EXPECT_TRUE(interfaces[1].connected);
  EXPECT_EQ(guid_text(interfaces[1].guid), "01020304-0506-0708-090a-0b0c0d0e0f10");
}

// Receive and transmit rates differ, so mixing them up fails; both pass through unchanged in
// kbit/s, 866700 being 866.7 Mbit/s.
TEST(WlanRecordsTest, AssociationOfTheCurrentConnection) {
  WLAN_CONNECTION_ATTRIBUTES attributes{};
  WLAN_ASSOCIATION_ATTRIBUTES& a = attributes.wlanAssociationAttributes;
  // The SSID is counted, not terminated, so this length alone decides that four bytes are read.
  a.dot11Ssid.uSSIDLength = 4;
  std::memcpy(a.dot11Ssid.ucSSID, "home", 4);
  a.dot11BssType = dot11_BSS_type_infrastructure;
  const std::uint8_t bssid[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(a.dot11Bssid, bssid, 6);
  a.dot11PhyType = static_cast<DOT11_PHY_TYPE>(10);
  a.wlanSignalQuality = 87;
  a.ulRxRate = 866700;
  a.ulTxRate = 433300;
  attributes.wlanSecurityAttributes.bSecurityEnabled = TRUE;

  const WlanAssociation out = association_from(attributes);
  EXPECT_EQ(out.ssid, (std::vector<std::uint8_t>{'h', 'o', 'm', 'e'}));
  EXPECT_EQ(out.bss_type, static_cast<std::uint32_t>(dot11_BSS_type_infrastructure));
  EXPECT_EQ(out.bssid, (std::array<std::uint8_t, 6>{0, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(out.phy_type, 10u);
  EXPECT_EQ(out.signal_quality, 87u);
  EXPECT_EQ(out.rx_rate_kbps, 866700u);
  EXPECT_EQ(out.tx_rate_kbps, 433300u);
  EXPECT_TRUE(out.security_enabled);

  // A length beyond the SSID's 32 bytes is not trusted.
  a.dot11Ssid.uSSIDLength = 200;
  // `a` refers into `attributes`, so this second call sees the new length. A length of 200 is cut
  // to the 32 bytes the array holds; the SSID is not dropped.
  EXPECT_EQ(association_from(attributes).ssid.size(), 32u);
}

TEST(WlanRecordsTest, BssEntriesAndFrequency) {
  Variable<WLAN_BSS_LIST, WLAN_BSS_ENTRY> list(3);
  list->dwNumberOfItems = 3;
  const std::uint8_t ours[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55}, other[6] = {9, 9, 9, 9, 9, 9};
  std::memcpy(list->wlanBssEntries[0].dot11Bssid, other, 6);
  list->wlanBssEntries[0].ulChCenterFrequency = 2412000;
  std::memcpy(list->wlanBssEntries[1].dot11Bssid, ours, 6);
  list->wlanBssEntries[1].ulChCenterFrequency = 5180000;
  std::memcpy(list->wlanBssEntries[2].dot11Bssid, ours, 6);
  list->wlanBssEntries[2].ulChCenterFrequency = 2437000;
  const auto entries = bss_entries_from(*list);
  ASSERT_EQ(entries.size(), 3u);
  // Two entries carry this address. The earlier one gives 5180000 kHz, which is 5180 MHz; neither
  // the foreign entry before it nor the repeated address after it may change the answer.
  EXPECT_EQ(bss_frequency_mhz({0, 0x11, 0x22, 0x33, 0x44, 0x55}, entries), 5180u);
}

TEST(WlanRecordsTest, PhyTypesUpToTheRecordsCapacity) {
  WLAN_INTERFACE_CAPABILITY capability{};
  capability.dwNumberOfSupportedPhys = 2;
  capability.dot11PhyTypes[0] = dot11_phy_type_ht;
  capability.dot11PhyTypes[1] = static_cast<DOT11_PHY_TYPE>(10);
  capability.dot11PhyTypes[2] = dot11_phy_type_ofdm;  // beyond the count
  EXPECT_EQ(phy_types_from(capability), (std::vector<std::uint32_t>{7, 10}));
  // Neither 7 nor 10 settles the band by itself, so the answer stays false.
  EXPECT_FALSE(supports_5ghz(phy_types_from(capability)));

  capability.dwNumberOfSupportedPhys = 1000;
  // Index 63 is the last slot of the array, so this entry is read only if the cut-off keeps all
  // 64.
  capability.dot11PhyTypes[63] = static_cast<DOT11_PHY_TYPE>(8);
  const auto all = phy_types_from(capability);
  EXPECT_EQ(all.size(), 64u);
  // The count of 1000 is cut to 64, which now takes in the ofdm entry at index 2 as well as the 8
  // in the last slot, and the answer turns true.
  EXPECT_TRUE(supports_5ghz(all));
}

}  // namespace
}  // namespace kc::netdiag
