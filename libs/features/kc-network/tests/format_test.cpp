/*
 * Pins the exact texts of the formatting functions, the band labels and the signal ratings. Most
 * tests walk a table of inputs chosen at the boundaries, where the unit, the rounding or the
 * number of decimals changes, and print the input of a failing row. The tests share no state.
 */
#include "kc/network/format.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace kc::network {
namespace {

// The unit follows from the raw number, and only then is it rounded: 999'999 is below a million,
// so it stays in kbps and reads "1000 kbps", not "1.0 Mbps".
TEST(FormatBitRate, ChoosesTheUnitBeforeRounding) {
  const struct {
    std::uint64_t bps;
    std::string_view text;
  } cases[] = {
      {0, "0 bps"},
      {999, "999 bps"},
      {1'000, "1 kbps"},
      {999'999, "1000 kbps"},
      {1'000'000, "1.0 Mbps"},
      {12'345'678, "12.3 Mbps"},
      {999'999'999, "1000.0 Mbps"},
      {1'000'000'000, "1.00 Gbps"},
      {1'500'000'000, "1.50 Gbps"},
      {UINT64_MAX, "18446744073.71 Gbps"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bit_rate(c.bps), c.text) << c.bps;
}

TEST(FormatLatency, OneDecimalBelowTenMilliseconds) {
  const struct {
    std::optional<float> ms;
    std::string_view text;
  } cases[] = {
      {std::nullopt, "—"}, {0.0f, "0.0 ms"}, {0.44f, "0.4 ms"}, {9.5f, "9.5 ms"},     {9.96f, "10.0 ms"},
      {9.99f, "10.0 ms"},  {10.0f, "10 ms"}, {10.4f, "10 ms"},  {123.456f, "123 ms"}, {1999.6f, "2000 ms"},
  };
  // The -1 only marks a missing value in the failure message.
  for (const auto& c : cases) EXPECT_EQ(format_latency(c.ms), c.text) << (c.ms ? *c.ms : -1);
}

// With no samples the text is a dash whatever the loss says, so "0%" appears only for a measured
// target. 0.95f gives "0.9%" because the nearest float lies just under 0.95.
TEST(FormatLoss, OneDecimalOnlyBetweenZeroAndOne) {
  const struct {
    float loss;
    std::uint32_t samples;
    std::string_view text;
  } cases[] = {
      {0.0f, 60, "0%"},     {0.4f, 60, "0.4%"}, {0.95f, 60, "0.9%"}, {1.0f, 60, "1%"}, {2.6f, 60, "3%"},
      {100.0f, 60, "100%"}, {0.0f, 0, "—"},     {0.5f, 0, "—"},      {100.0f, 0, "—"}, {33.3f, 1, "33%"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_loss(c.loss, c.samples), c.text) << c.loss << " " << c.samples;
}

// Only whole multiples of 1000 change to Gbps: 1500 stays "1500 Mbps" rather than lose its half.
// Zero keeps Mbps.
TEST(FormatLinkRate, WholeGigabitsOnly) {
  const struct {
    std::uint64_t mbps;
    std::string_view text;
  } cases[] = {
      {0, "0 Mbps"},       {100, "100 Mbps"},   {999, "999 Mbps"},  {1000, "1 Gbps"},
      {1500, "1500 Mbps"}, {2500, "2500 Mbps"}, {10000, "10 Gbps"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_link_rate(c.mbps), c.text) << c.mbps;
}

ipc::WifiInfo wifi(std::uint8_t percent, std::optional<std::int32_t> rssi) {
  ipc::WifiInfo w;
  w.signal_percent = percent;
  w.rssi_dbm = rssi;
  return w;
}

TEST(FormatSignal, RssiWhenKnownElseTheReportedQuality) {
  EXPECT_EQ(format_signal(wifi(80, -52)), "-52 dBm");
  EXPECT_EQ(format_signal(wifi(72, std::nullopt)), "72%");
  // Windows may report more than 100; the text shows what was reported.
  EXPECT_EQ(format_signal(wifi(120, std::nullopt)), "120%");
}

// Each limit belongs to the better rating: -60 is still good and -61 fair, -67 still fair and -68
// weak. A missing RSSI has a rating of its own, in the neutral tone.
TEST(SignalStatus, BoundariesOfTheRssiTable) {
  using ui_theme::Tone;
  const struct {
    std::optional<std::int32_t> rssi;
    SignalStatus status;
  } cases[] = {
      {-30, {"network.signal_good", Tone::Positive}},
      {-60, {"network.signal_good", Tone::Positive}},
      {-61, {"network.signal_fair", Tone::Neutral}},
      {-67, {"network.signal_fair", Tone::Neutral}},
      {-68, {"network.signal_weak", Tone::Caution}},
      {-95, {"network.signal_weak", Tone::Caution}},
      {std::nullopt, {"network.signal_unknown", Tone::Neutral}},
  };
  for (const auto& c : cases) EXPECT_EQ(signal_status(c.rssi), c.status) << (c.rssi ? *c.rssi : 0);
}

TEST(BandLabel, FixedTexts) {
  EXPECT_EQ(band_label(ipc::Band::Ghz2_4), "2.4 GHz");
  EXPECT_EQ(band_label(ipc::Band::Ghz5), "5 GHz");
  EXPECT_EQ(band_label(ipc::Band::Ghz6), "6 GHz");
}

}  // namespace
}  // namespace kc::network
