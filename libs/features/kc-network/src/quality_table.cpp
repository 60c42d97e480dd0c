#include "kc/network/quality_table.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "kc/network/format.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui-theme/sparkline.hpp"
#include "kc/ui-widgets/chrome.hpp"
#include "page_parts.hpp"

namespace kc::network {

namespace {

using ui::Element;
using ui::Style;

constexpr float kPathWidthRem = 10;
constexpr float kFigureWidthRem = 4;
constexpr std::size_t kColumns = 7;
// list_row and row_container: 1 rem of padding at each side and between cells.
constexpr float kRowPaddingRem = 1;
constexpr float kCellGapRem = 1;
// The rows' own gap is folded into the cells, so that it can give way with
// them: a figure is aligned to the reading end of its cell, so the gap before
// it is the start of a cell 1 rem wider, and the history cell keeps it as a
// margin at its reading start. The same places as with the gap, at full width.
constexpr float kFigureCellWidthRem = kFigureWidthRem + kCellGapRem;
// In a row narrower than the columns' widths, the path and figure columns
// give way down to these (the segment's name may wrap) before the table
// scrolls: the same widths in every row, whatever its texts, so the columns
// stay in line.
constexpr float kPathMinWidthRem = 5.25f;
constexpr float kFigureCellMinWidthRem = 3.25f;

constexpr std::array<std::string_view, kColumns> kHeaderKeys = {
    "network.column_segment", "network.column_now",  "network.column_typical", "network.column_worst",
    "network.column_jitter",  "network.column_loss", "network.column_history",
};

std::string_view segment_key(ipc::TargetRole role) {
  switch (role) {
    case ipc::TargetRole::Router: return "network.segment_router";
    case ipc::TargetRole::Isp: return "network.segment_isp";
    case ipc::TargetRole::Internet: return "network.segment_internet";
  }
  return "network.segment_internet";
}

// A table row (header or body) that never gets narrower than its columns.
Element table_row(Element row) {
  row.style.min_width = ui::px(quality_table_min_width());
  row.style.column_gap = ui::rem(0);
  return row;
}

Element figure_cell(QualityColumn column, std::string formatted, const ViewContext& context) {
  Element cell = quality_cell(column, context);
  // A dash is no value: it needs no isolation.
  cell.child(ui::text(formatted == kMissingValue ? std::move(formatted) : context.value(formatted)));
  return cell;
}

}  // namespace

float quality_table_min_width() {
  const float fixed_rem = kPathMinWidthRem + 5 * kFigureCellMinWidthRem + kCellGapRem + 2 * kRowPaddingRem;
  return fixed_rem * ui::kRemPx + kHistoryMinWidthPx;
}

Element quality_cell(QualityColumn column, const ViewContext& context) {
  Style style;
  switch (column) {
    case QualityColumn::Path:
    case QualityColumn::History: style.text.align = context.reading_start(); break;
    default: style.text.align = context.reading_end(); break;
  }
  if (column == QualityColumn::History) {
    style.grow = 1;
    style.shrink = 1;
    style.basis = ui::px(0);
    style.min_width = ui::px(kHistoryMinWidthPx);
    (context.right_to_left() ? style.margin.right : style.margin.left) = ui::rem(kCellGapRem);
  } else {
    const bool path = column == QualityColumn::Path;
    style.width = ui::rem(path ? kPathWidthRem : kFigureCellWidthRem);
    style.min_width = ui::rem(path ? kPathMinWidthRem : kFigureCellMinWidthRem);
    style.grow = 0;
    style.shrink = 1;
  }
  return ui::box(std::move(style));
}

Element latency_history_chart(std::vector<std::optional<float>> history, const ViewContext& context) {
  Style style;
  style.height = ui::px(kChartHeightPx);
  return ui_theme::sparkline(ui_theme::latency_sparkline(std::move(history), context.theme), std::move(style));
}

Element quality_row(const ipc::TargetStats& target, const ViewContext& context) {
  const ui_theme::Palette palette = context.palette();
  const ui::TextAlign start = context.reading_start();

  Element path = quality_cell(QualityColumn::Path, context);
  set_gap(path.style, ui::rem(0.25f));
  path.child(
      ui::text(context.text(segment_key(target.role)), text_block(0.875f, 1.125f, 600, palette.text_primary, start)));
  path.child(ui::text(context.value(target.address), text_block(0.75f, 1, 400, palette.text_tertiary, start)));

  Element history = quality_cell(QualityColumn::History, context);
  history.child(latency_history_chart(target.history, context));

  return table_row(ui_theme::list_row(context.theme))
      .child(std::move(path))
      .child(figure_cell(QualityColumn::Now, format_latency(target.last_ms), context))
      .child(figure_cell(QualityColumn::Typical, format_latency(target.p50_ms), context))
      .child(figure_cell(QualityColumn::Worst, format_latency(target.p95_ms), context))
      .child(figure_cell(QualityColumn::Jitter, format_latency(target.jitter_ms), context))
      .child(figure_cell(QualityColumn::Loss, format_loss(target.loss_percent, target.samples), context))
      .child(std::move(history));
}

Element quality_section(std::span<const ipc::TargetStats> targets, const ViewContext& context) {
  Element header = table_row(ui_theme::row_container(context.theme));
  for (std::size_t i = 0; i < kColumns; ++i) {
    header.child(quality_cell(static_cast<QualityColumn>(i), context).child(ui::text(context.text(kHeaderKeys[i]))));
  }

  Element rows = ui::box();
  rows.child(std::move(header));
  for (const ipc::TargetStats& target : targets) rows.child(quality_row(target, context));

  Element table = ui::box();
  // Wider than a narrow page: the rows scroll sideways, the note below wraps.
  table.child(ui_widgets::scroll_view(context.theme, std::string(kQualityTableId), std::move(rows),
                                      ui::ScrollAxis::Horizontal));
  const ui_theme::Palette palette = context.palette();
  Style note;
  note.padding.top = ui::rem(0.5f);
  table.child(ui::box(std::move(note))
                  .child(ui::text(context.text("network.quality_note"),
                                  text_block(0.75f, 1, 400, palette.text_tertiary, context.reading_start()))));

  return section(context, "network.quality_heading", std::move(table));
}

}  // namespace kc::network
