// The "Live quality" section of the Network page: a table with one row per
// measured path segment (latest, typical and worst latency, jitter, loss) and
// a chart of its last minute of latency.
//
// The figures come unchanged from the sample's targets; the table only
// formats and draws them. Rebuilt at every render; each chart owns its copy of
// the history until it has painted. UI thread only.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kc/ipc/net_sample.hpp"
#include "kc/network/view_context.hpp"
#include "kc/ui/element.hpp"

namespace kc::network {

// The table's columns, in order. Path and the five figures have widths of
// their own, which they give way from in a narrow page; the history takes the
// rest, at least kHistoryMinWidthPx.
enum class QualityColumn : std::uint8_t { Path, Now, Typical, Worst, Jitter, Loss, History };
inline constexpr float kHistoryMinWidthPx = 96;
inline constexpr float kChartHeightPx = 28;

// The least width a quality row needs for every column to show whole, in
// logical pixels, with the path and figure columns at their least: the header
// and the rows are laid out no narrower, so a page narrower still scrolls
// sideways instead of cutting columns off.
[[nodiscard]] float quality_table_min_width();

// A cell of the column: its width rules and text alignment, empty.
[[nodiscard]] ui::Element quality_cell(QualityColumn column, const ViewContext& context);

// The chart of one target's latency history: 28 px high, the cell's width.
[[nodiscard]] ui::Element latency_history_chart(std::vector<std::optional<float>> history, const ViewContext& context);

[[nodiscard]] ui::Element quality_row(const ipc::TargetStats& target, const ViewContext& context);

// The rows sit in the horizontal viewport kQualityTableId, which scrolls
// them sideways in a page narrower than quality_table_min_width.
inline constexpr std::string_view kQualityTableId = "network-quality-table";

// The titled section: header row, one row per target in the sample's order, the note.
[[nodiscard]] ui::Element quality_section(std::span<const ipc::TargetStats> targets, const ViewContext& context);

}  // namespace kc::network
