// The two building blocks of the Network page: the status card (a toned
// message for the starting, offline, measuring and healthy states and for each
// finding) and the connection card (a row of compact tiles with the facts of
// the active connection).
//
// Pure functions of their inputs, the palette and the layout direction in
// effect; rebuilt at every render. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "kc/ipc/net_sample.hpp"
#include "kc/network/view_context.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui/element.hpp"

namespace kc::network {

// A full-width row with a 3 px accent in the tone's colour on the reading-start
// edge, holding the title over the body. Both texts are already translated.
[[nodiscard]] ui::Element network_status_card(const ViewContext& context, ui_theme::Tone tone, ui::ElementText title,
                                              ui::ElementText body);

// The tiles of the connection card, in order: connection, Wi-Fi signal (only
// with Wi-Fi facts), link rate, address. All compact.
[[nodiscard]] std::vector<ui_theme::MetricTile> connection_tiles(const ipc::Connection& connection,
                                                                 const ViewContext& context);

// The tiles in a card.
[[nodiscard]] ui::Element connection_card(const ipc::Connection& connection, const ViewContext& context);

}  // namespace kc::network
