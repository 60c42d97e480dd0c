/*
 * Checks the connection tiles, the card that holds them and the status card, without drawing
 * pixels. Most tests take a sample connection, change or remove a few facts, and compare the
 * tiles' texts with the bidi isolates stripped; the Arabic test compares the raw strings, isolates
 * included. One test lays the card out to check that long names stay inside it, and the last reads
 * the status card's style directly.
 */
#include "kc/network/network_cards.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui/layout.hpp"
#include "kc/ui/testing/fixed_advance_measurer.hpp"
#include "samples.hpp"
#include "view_fixture.hpp"

namespace kc::network {
namespace {

using testing::texts;
using testing::ViewFixture;
using testing::without_isolates;
using ui_theme::MetricTile;
using ui_theme::Tone;

// The part of a tile that is text. The caption stays optional because the tests tell an empty
// caption, as on the wired link rate tile, from none at all, as on the signal tile without a
// channel.
struct TileText {
  std::string label;
  std::string value;
  std::optional<std::string> caption;
  friend bool operator==(const TileText&, const TileText&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison of tile lists prints
// readable texts instead of bytes.
void PrintTo(const TileText& t, std::ostream* os) {
  *os << "{" << t.label << " | " << t.value << " | " << (t.caption ? *t.caption : "<none>") << "}";
}

// Removes the isolates so that the expected texts can be written plainly. Status, progress and the
// compact flag are not carried over; tests that care about them read the tiles themselves.
std::vector<TileText> tile_texts(const std::vector<MetricTile>& tiles) {
  std::vector<TileText> out;
  for (const MetricTile& t : tiles) {
    out.push_back({without_isolates(t.label), without_isolates(t.value),
                   t.caption ? std::optional(without_isolates(*t.caption)) : std::nullopt});
  }
  return out;
}

// Returns a copy, made before the temporary sample is destroyed, so each test can change its
// connection freely.
ipc::Connection wifi_connection() { return *testing::wifi_sample().connection; }
ipc::Connection ethernet_connection() { return *testing::ethernet_sample().connection; }

TEST(ConnectionTiles, WifiShowsFourTilesWithBandSignalRatesAndDriver) {
  const ViewFixture fixture;
  const std::vector<MetricTile> tiles = connection_tiles(wifi_connection(), fixture.context());
  EXPECT_EQ(tile_texts(tiles), (std::vector<TileText>{
                                   {"Connection", "Wi-Fi 6", "5 GHz · Intel(R) Wi-Fi 6 AX201 160MHz"},
                                   {"Wi-Fi signal", "-52 dBm", "Channel 36"},
                                   {"Link rate", "1201 Mbps", "Receive 1201 · Send 866"},
                                   {"Address", "192.168.1.23", "Gateway 192.168.1.1 · Driver Intel 2023-05-10"},
                               }));
  for (const MetricTile& t : tiles) EXPECT_TRUE(t.compact) << t.label;
  // The signal's rating and bar are not part of TileText, so they are checked apart from the
  // texts. The text is the RSSI while the bar is a percentage.
  ASSERT_TRUE(tiles[1].status.has_value());
  EXPECT_EQ(tiles[1].status->label, "Good");
  EXPECT_EQ(tiles[1].status->tone, Tone::Positive);
  EXPECT_EQ(tiles[1].progress, 78.0f);
  EXPECT_FALSE(tiles[0].progress.has_value());
}

// With no Wi-Fi facts the signal tile is gone, not empty, so three tiles remain and the link rate
// moves to index 1, where the loop below reads it.
TEST(ConnectionTiles, EthernetHasNoSignalTileAndShowsTheWiredLinkRate) {
  const ViewFixture fixture;
  ipc::Connection c = ethernet_connection();
  c.usb = true;
  EXPECT_EQ(tile_texts(connection_tiles(c, fixture.context())),
            (std::vector<TileText>{
                {"Connection", "Ethernet", "Realtek PCIe 2.5GbE Family Controller"},
                {"Link rate", "1 Gbps", ""},
                // No provider: the label and the date stay two spaces apart.
                {"Address", "10.0.0.5", "Gateway 10.0.0.1 · Driver  2019-01-20 · USB"},
            }));

  const struct {
    std::optional<std::uint64_t> link;
    std::string value;
  } rates[] = {{1000, "1 Gbps"}, {2500, "2500 Mbps"}, {999, "999 Mbps"}, {std::nullopt, "—"}};
  for (const auto& r : rates) {
    c.link_mbps = r.link;
    EXPECT_EQ(without_isolates(connection_tiles(c, fixture.context())[1].value), r.value);
  }
}

// A missing fact takes its separator with it: without a band the first caption is the adapter's
// name alone. A missing address or gateway leaves a dash instead, and a missing driver date
// removes the whole driver part, USB mark included.
TEST(ConnectionTiles, MissingFactsFallBackToTheirPlainForms) {
  const ViewFixture fixture;
  ipc::Connection c = wifi_connection();
  c.wifi->generation.reset();
  c.wifi->band.reset();
  c.wifi->channel.reset();
  c.wifi->rssi_dbm.reset();
  c.wifi->signal_percent = 72;
  c.ipv4.reset();
  c.gateway.reset();
  c.driver_date.reset();
  c.usb = true;  // shown only with the driver's date
  const std::vector<MetricTile> tiles = connection_tiles(c, fixture.context());
  EXPECT_EQ(tile_texts(tiles), (std::vector<TileText>{
                                   {"Connection", "Wi-Fi", "Intel(R) Wi-Fi 6 AX201 160MHz"},
                                   {"Wi-Fi signal", "72%", std::nullopt},
                                   {"Link rate", "1201 Mbps", "Receive 1201 · Send 866"},
                                   {"Address", "—", "Gateway —"},
                               }));
  EXPECT_EQ(tiles[1].status->label, "Not reported");
  EXPECT_EQ(tiles[1].status->tone, Tone::Neutral);

  // A full bar for a reported quality over 100; the text keeps the number.
  c.wifi->signal_percent = 130;
  // The RSSI is still unset from above, so the text comes from the percentage. Only the bar is
  // limited to 100.
  const std::vector<MetricTile> over = connection_tiles(c, fixture.context());
  EXPECT_EQ(over[1].progress, 100.0f);
  EXPECT_EQ(without_isolates(over[1].value), "130%");
}

// The name and band in the first tile follow the connection's kind, but the signal tile depends on
// the Wi-Fi facts being there, so a mismatched pair still gives four tiles.
TEST(ConnectionTiles, KindOtherWithWifiFactsShowsTheSignalButNoBand) {
  const ViewFixture fixture;
  ipc::Connection c = wifi_connection();
  c.kind = ipc::ConnectionKind::Other;
  const std::vector<TileText> tiles = tile_texts(connection_tiles(c, fixture.context()));
  ASSERT_EQ(tiles.size(), 4u);
  EXPECT_EQ(tiles[0], (TileText{"Connection", "Other", "Intel(R) Wi-Fi 6 AX201 160MHz"}));
  EXPECT_EQ(tiles[1].label, "Wi-Fi signal");
}

// The raw strings show which isolate is used: U+2066 opens a left-to-right run, U+2068 one that
// takes its direction from its first strong character, and U+2069 closes either. The dot between
// the two runs stays outside both.
TEST(ConnectionTiles, ValuesAreIsolatedRunsInArabicAndTheAdapterNameCannotReorderThem) {
  const ViewFixture fixture({.arabic = true});
  ipc::Connection c = wifi_connection();
  // A name from the driver, with a right-to-left override of its own.
  c.adapter = "Intel(R) \u202EWi-Fi 6";
  const std::vector<MetricTile> tiles = connection_tiles(c, fixture.context());
  EXPECT_EQ(tiles[1].value, "\u2066-52 dBm\u2069");
  EXPECT_EQ(tiles[3].value, "\u2066192.168.1.23\u2069");
  // Formatted values left to right; the name in a first-strong run, its override dropped.
  EXPECT_EQ(tiles[0].caption, "\u20665 GHz\u2069 · \u2068Intel(R) Wi-Fi 6\u2069");
  EXPECT_EQ(without_isolates(tiles[1].label), "إشارة Wi-Fi");
}

// Names from the system with nowhere to break stay inside their tiles, and
// the tiles inside the card, in both directions: each caption is cut with
// "…" on its line.
TEST(ConnectionCard, LongAdapterAndDriverNamesStayInsideTheirTiles) {
  for (const bool arabic : {false, true}) {
    SCOPED_TRACE(arabic ? "Arabic" : "English");
    const ViewFixture fixture({.arabic = arabic});
    ipc::Connection c = wifi_connection();
    c.adapter = std::string(120, 'W');
    c.driver_provider = std::string(120, 'P');
    const ui::Element card = ui::box(ui::Style{.width = ui::px(560)}).child(connection_card(c, fixture.context()));
    ui::testing::FixedAdvanceMeasurer measurer;
    ui::ScrollOffsets scroll;
    const ui::Layout layout = ui::compute_layout(card, {.viewport = {560, 800}}, measurer, scroll);
    int cut = 0;
    for (const ui::LayoutBox& box : layout.boxes()) {
      // The card spans 0 to 560, with half a pixel of slack at each edge. These bounds hold for
      // every box, the line checks below only for text.
      EXPECT_GE(box.bounds.x, -0.5f) << box.element->text;
      EXPECT_LE(box.bounds.right(), 560.5f) << box.element->text;
      if (box.element->kind != ui::ElementKind::Text) continue;
      EXPECT_EQ(box.lines, 1) << box.element->text;
      if (box.truncated()) ++cut;
    }
    // Guards the checks above, which would also pass if the long names were not shown at all.
    EXPECT_GE(cut, 2);  // the adapter's caption and the driver's
  }
}

// The accent is a border on one edge only: comparing the whole Edges value also proves that the
// opposite edge has none. Arabic moves it to the right and reverses the row.
TEST(NetworkStatusCard, AccentOnTheReadingStartEdgeInTheToneColour) {
  for (const bool arabic : {false, true}) {
    const ViewFixture fixture({.arabic = arabic});
    const ui_theme::Palette palette = fixture.palette();
    const struct {
      Tone tone;
      ui::Hsla color;
    } tones[] = {{Tone::Positive, palette.success},
                 {Tone::Caution, palette.warning},
                 {Tone::Critical, palette.danger},
                 {Tone::Neutral, palette.text_tertiary}};
    for (const auto& t : tones) {
      const ui::Element card = network_status_card(fixture.context(), t.tone, "Title", "Body");
      EXPECT_EQ(card.style.border_color, t.color);
      EXPECT_EQ(card.style.direction, arabic ? ui::Direction::RowReverse : ui::Direction::Row);
      const ui::Edges expected = arabic ? ui::Edges{.right = ui::px(3)} : ui::Edges{.left = ui::px(3)};
      EXPECT_EQ(card.style.border, expected);
      EXPECT_EQ(card.style.background, palette.layer);
      EXPECT_EQ(texts(card), (std::vector<std::string>{"Title", "Body"}));
      // The title is the first child of the card's first child, so a change in the card's nesting
      // has to be followed here.
      const ui::Element& title = card.children.at(0).children.at(0);
      EXPECT_EQ(title.style.text.align, arabic ? ui::TextAlign::Right : ui::TextAlign::Left);
      EXPECT_EQ(title.style.text.weight, 600);
    }
  }
}

}  // namespace
}  // namespace kc::network
