/*
 * Builds the status card and the tiles of the connection card from plain values. A connection
 * passes through one helper per tile, which picks its texts and falls back when a fact is absent;
 * `connection_tiles` fixes their order and `connection_card` renders them into a themed card. Text
 * reaches the tiles through the view context, which translates labels and keeps values and outside
 * names readable in right-to-left text. Nothing is kept between calls.
 */
#include "kc/network/network_cards.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "kc/network/format.hpp"
#include "page_parts.hpp"

namespace kc::network {

namespace {

using ipc::Connection;
using ipc::ConnectionKind;
using ui::Element;
using ui::Style;
using ui_theme::MetricTile;

// The separator depends on the text so far, not on the position, so empty parts at the front leave
// no stray separator.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += kSeparator;
    out += part;
  }
  return out;
}

MetricTile connection_tile(const Connection& c, const ViewContext& context) {
  // The kind and the Wi-Fi facts are separate fields, so a Wi-Fi connection may come without
  // facts; the pointer is then null and is tested before each use.
  const ipc::WifiInfo* wifi = c.wifi ? &*c.wifi : nullptr;
  ui::ElementText value;
  switch (c.kind) {
    case ConnectionKind::Ethernet: value = context.text("network.kind_ethernet"); break;
    case ConnectionKind::Other: value = context.text("network.kind_other"); break;
    case ConnectionKind::WiFi:
      // With a known generation the value is built in code, such as "Wi-Fi 6"; otherwise the
      // translated plain name stands in.
      value = wifi && wifi->generation ? context.value(fmt::format("Wi-Fi {}", *wifi->generation))
                                       : context.text("network.kind_wifi");
      break;
  }
  std::vector<std::string> caption;
  if (c.kind == ConnectionKind::WiFi && wifi && wifi->band) caption.push_back(context.value(band_label(*wifi->band)));
  caption.push_back(context.outside(c.adapter));
  return {.label = context.text("network.connection"),
          .value = std::move(value),
          .caption = join(caption),
          .compact = true};
}

MetricTile signal_tile(const ipc::WifiInfo& wifi, const ViewContext& context) {
  const SignalStatus status = signal_status(wifi.rssi_dbm);
  // The bar follows the percentage, capped at 100, while the value and status prefer or need the
  // RSSI. Without an RSSI the tile still shows a bar and a percentage, with the status unknown.
  MetricTile tile{
      .progress = static_cast<float>(std::min<std::uint8_t>(wifi.signal_percent, 100)),
      .status = ui_theme::StatusIndicator{context.text(status.key), status.tone},
      .label = context.text("network.signal"),
      .value = context.value(format_signal(wifi)),
      .compact = true,
  };
  if (wifi.channel) tile.caption = fmt::format("{} {}", context.text("network.channel").view(), *wifi.channel);
  return tile;
}

MetricTile link_rate_tile(const Connection& c, const ViewContext& context) {
  MetricTile tile{.label = context.text("network.link_rate"), .value = {}, .caption = std::string(), .compact = true};
  // Wi-Fi facts win over the wired speed. The value is the faster direction and the caption gives
  // both: 866 received and 433 sent show "866 Mbps" over the two figures.
  if (c.wifi) {
    tile.value = context.value(fmt::format("{} Mbps", std::max(c.wifi->rx_mbps, c.wifi->tx_mbps)));
    // The texts behind `view()` are temporaries that last until this statement ends; `format` has
    // copied them into its own string by then.
    tile.caption = fmt::format("{} {}{}{} {}", context.text("network.receive").view(), c.wifi->rx_mbps, kSeparator,
                               context.text("network.send").view(), c.wifi->tx_mbps);
  } else if (c.link_mbps) {
    tile.value = context.value(format_link_rate(*c.link_mbps));
  } else {
    tile.value = std::string(kMissingValue);
  }
  return tile;
}

MetricTile address_tile(const Connection& c, const ViewContext& context) {
  std::vector<std::string> caption;
  // The gateway part is present even without an address, so the caption is never empty.
  caption.push_back(fmt::format("{} {}", context.text("network.gateway").view(),
                                c.gateway ? context.value(*c.gateway) : std::string(kMissingValue)));
  // The date decides whether the driver part appears: a provider or the USB mark without a date is
  // not shown.
  if (c.driver_date) {
    // Without a provider the label and the date stay two spaces apart.
    caption.push_back(fmt::format("{} {} {}{}", context.text("network.driver").view(),
                                  c.driver_provider ? context.outside(*c.driver_provider) : std::string(),
                                  context.value(*c.driver_date), c.usb ? " · USB" : ""));
  }
  return {.label = context.text("network.address"),
          .value = c.ipv4 ? context.value(*c.ipv4) : std::string(kMissingValue),
          .caption = join(caption),
          .compact = true};
}

}  // namespace

Element network_status_card(const ViewContext& context, ui_theme::Tone tone, ui::ElementText title,
                            ui::ElementText body) {
  const ui_theme::Palette palette = context.palette();
  Style row;
  row.direction = ui_theme::row_direction(context.theme);
  row.align_items = ui::Align::Center;
  set_gap(row, ui::rem(1.5f));
  row.padding = ui::Edges::symmetric(ui::rem(0.75f), ui::rem(1));
  row.background = palette.layer;
  (context.right_to_left() ? row.border.right : row.border.left) = ui::px(3);
  row.border_color = ui_theme::tone_color(tone, palette);

  Style column;
  column.grow = 1;
  column.shrink = 1;
  column.basis = ui::px(0);
  // With a zero minimum the column can become narrower than its longest line, so the texts fit the
  // row instead of widening it.
  column.min_width = ui::px(0);
  set_gap(column, ui::rem(0.25f));

  const ui::TextAlign start = context.reading_start();
  return ui::box(std::move(row))
      .child(ui::box(std::move(column))
                 .child(ui::text(std::move(title), text_block(0.875f, 1.125f, 600, palette.text_primary, start)))
                 .child(ui::text(std::move(body), text_block(0.875f, 1.25f, 400, palette.text_secondary, start))));
}

std::vector<MetricTile> connection_tiles(const Connection& connection, const ViewContext& context) {
  std::vector<MetricTile> tiles;
  tiles.push_back(connection_tile(connection, context));
  // Follows the Wi-Fi facts, not the kind, so the card has three or four tiles.
  if (connection.wifi) tiles.push_back(signal_tile(*connection.wifi, context));
  tiles.push_back(link_rate_tile(connection, context));
  tiles.push_back(address_tile(connection, context));
  return tiles;
}

Element connection_card(const Connection& connection, const ViewContext& context) {
  Element card = ui_theme::card(context.theme);
  for (const MetricTile& tile : connection_tiles(connection, context)) card.child(tile.render(context.theme));
  return card;
}

}  // namespace kc::network
