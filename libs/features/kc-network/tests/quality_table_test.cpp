#include "kc/network/quality_table.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui/layout.hpp"
#include "kc/ui/testing/fixed_advance_measurer.hpp"
#include "kc/ui/testing/recording_canvas.hpp"
#include "samples.hpp"
#include "view_fixture.hpp"

namespace kc::network {
namespace {

using testing::texts;
using testing::ViewFixture;
using ui::testing::RecordingCanvas;

TEST(QualityRow, FormatsEveryFigureOfTheTarget) {
  const ViewFixture fixture;
  ipc::TargetStats t = testing::target(ipc::TargetRole::Isp, "198.51.100.1", 9.96f);
  t.loss_percent = 0.4f;
  EXPECT_EQ(texts(quality_row(t, fixture.context())),
            (std::vector<std::string>{"Provider", "198.51.100.1", "11 ms", "10.0 ms", "18 ms", "2.0 ms", "0.4%"}));

  ipc::TargetStats empty;
  empty.role = ipc::TargetRole::Router;
  empty.address = "192.168.1.1";
  empty.loss_percent = 0.5f;
  EXPECT_EQ(texts(quality_row(empty, fixture.context())),
            (std::vector<std::string>{"Home router", "192.168.1.1", "—", "—", "—", "—", "—"}));
}

TEST(QualityRow, ColumnsKeepTheirWidthsAndMirrorUnderRightToLeft) {
  for (const bool arabic : {false, true}) {
    const ViewFixture fixture({.arabic = arabic});
    const ui::Element row =
        quality_row(testing::target(ipc::TargetRole::Internet, "203.0.113.10", 12), fixture.context());
    EXPECT_EQ(row.style.direction, arabic ? ui::Direction::RowReverse : ui::Direction::Row);
    ASSERT_EQ(row.children.size(), 7u);
    const ui::TextAlign start = arabic ? ui::TextAlign::Right : ui::TextAlign::Left;
    const ui::TextAlign end = arabic ? ui::TextAlign::Left : ui::TextAlign::Right;
    EXPECT_EQ(row.children[0].style.width, ui::rem(10));
    EXPECT_EQ(row.children[0].style.text.align, start);
    for (std::size_t i = 1; i <= 5; ++i) {
      EXPECT_EQ(row.children[i].style.width, ui::rem(4)) << i;
      EXPECT_EQ(row.children[i].style.shrink, 0) << i;
      EXPECT_EQ(row.children[i].style.text.align, end) << i;
    }
    const ui::Style& history = row.children[6].style;
    EXPECT_EQ(history.grow, 1);
    EXPECT_EQ(history.basis, ui::px(0));
    EXPECT_EQ(history.min_width, ui::px(96));
    EXPECT_EQ(history.text.align, start);
  }
}

TEST(QualitySection, HeaderAndNoteWithoutTargets) {
  const ViewFixture fixture;
  EXPECT_EQ(texts(quality_section({}, fixture.context())),
            (std::vector<std::string>{"Live quality", "Path", "Now", "Typical", "Worst", "Jitter", "Loss",
                                      "Last 60 seconds", fixture.context().text("network.quality_note").str()}));
}

// The calls of a chart painted into 200 × 28 px at (10, 5).
RecordingCanvas paint_chart(const ViewFixture& fixture, std::vector<std::optional<float>> history) {
  const ui::Element chart = latency_history_chart(std::move(history), fixture.context());
  EXPECT_EQ(chart.style.height, ui::px(28));
  RecordingCanvas canvas;
  chart.paint(canvas, {10, 5, 200, 28}, 1);
  return canvas;
}

TEST(LatencyHistoryChart, FewerThanTwoEntriesDrawOnlyTheBaseline) {
  const ViewFixture fixture;
  for (const std::vector<std::optional<float>>& history :
       {std::vector<std::optional<float>>{}, {12.0f}, {std::nullopt}}) {
    const RecordingCanvas canvas = paint_chart(fixture, history);
    ASSERT_EQ(canvas.calls.size(), 1u);
    EXPECT_EQ(canvas.calls[0].op, RecordingCanvas::Op::FillRect);
    EXPECT_EQ(canvas.calls[0].rect, (ui::Rect{10, 32, 200, 1}));
    EXPECT_EQ(canvas.calls[0].color, ui::to_color(fixture.palette().border));
  }
}

TEST(LatencyHistoryChart, SixtyLostProbesGiveSixtyMarksOverTheWidth) {
  for (const bool arabic : {false, true}) {
    const ViewFixture fixture({.arabic = arabic});
    const RecordingCanvas canvas = paint_chart(fixture, std::vector<std::optional<float>>(60));
    EXPECT_TRUE(canvas.of(RecordingCanvas::Op::StrokePath).empty());
    const std::vector<RecordingCanvas::Call> rects = canvas.of(RecordingCanvas::Op::FillRect);
    ASSERT_EQ(rects.size(), 61u);  // the baseline, then one mark per lost probe
    for (std::size_t i = 1; i < rects.size(); ++i) {
      EXPECT_EQ(rects[i].color, ui::to_color(fixture.palette().danger));
      EXPECT_EQ(rects[i].rect.height, 6);
      EXPECT_EQ(rects[i].rect.bottom(), 33);
    }
    // The first entry at the reading start, the last at the other end.
    EXPECT_FLOAT_EQ(rects[1].rect.x, arabic ? 209 : 9);
    EXPECT_FLOAT_EQ(rects[60].rect.x, arabic ? 9 : 209);
  }
}

TEST(LatencyHistoryChart, TenMillisecondsIsHalfTheUsableHeight) {
  const ViewFixture fixture;
  const RecordingCanvas canvas = paint_chart(fixture, {10.0f, 10.0f});
  const std::vector<RecordingCanvas::Call> strokes = canvas.of(RecordingCanvas::Op::StrokePath);
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].color, ui::to_color(fixture.palette().accent));
  EXPECT_FLOAT_EQ(strokes[0].path.segments()[0].to.y, 33 - 0.5f * 26);
}

TEST(QualitySection, NoColumnIsCutOffInANarrowPageColumn) {
  const ViewFixture fixture;
  const ipc::NetSample sample = testing::wifi_sample();
  ui::Element section = quality_section(sample.targets, fixture.context());
  ui::Element column = ui::box(ui::Style{.width = ui::px(540)});
  column.child(std::move(section));
  ui::testing::FixedAdvanceMeasurer measurer;
  ui::ScrollOffsets scroll;
  const ui::Layout layout = ui::compute_layout(column, {.viewport = {540, 800}}, measurer, scroll);

  const std::span<const ui::LayoutBox> boxes = layout.boxes();
  int rows = 0;
  for (std::size_t r = 0; r < boxes.size(); ++r) {
    if (boxes[r].element->children.size() != 7) continue;  // the header and the target rows
    ++rows;
    const ui::Rect row = boxes[r].bounds;
    EXPECT_GE(row.width, quality_table_min_width());
    std::vector<ui::Rect> cells;
    for (std::size_t c = r + 1; c < boxes[r].end; ++c) {
      if (boxes[c].parent == static_cast<std::int32_t>(r)) cells.push_back(boxes[c].bounds);
    }
    ASSERT_EQ(cells.size(), 7u);
    for (const ui::Rect& cell : cells) {
      EXPECT_GE(cell.x, row.x);
      EXPECT_LE(cell.right(), row.right());
    }
    EXPECT_GE(cells[6].width, kHistoryMinWidthPx);
  }
  EXPECT_EQ(rows, 4);
  EXPECT_FLOAT_EQ(quality_table_min_width(), 704);
}

// At the window's minimum width the page column is about 540 px: the rows
// scroll sideways, starting at the reading start, and the far column comes
// into view at the other end of the range.
TEST(QualitySection, TheFarColumnIsReachedByScrollingSidewaysInEitherDirection) {
  for (const bool arabic : {false, true}) {
    SCOPED_TRACE(arabic ? "right to left" : "left to right");
    const ViewFixture fixture({.arabic = arabic});
    const ipc::NetSample sample = testing::wifi_sample();
    ui::testing::FixedAdvanceMeasurer measurer;
    ui::ScrollOffsets scroll;
    for (const bool at_end : {false, true}) {
      ui::Element column = ui::box(ui::Style{.width = ui::px(540)});
      column.child(quality_section(sample.targets, fixture.context()));
      scroll.set(kQualityTableId, at_end ? 1e6f : 0);
      const ui::Layout layout = ui::compute_layout(column, {.viewport = {540, 800}}, measurer, scroll);
      const ui::LayoutBox* viewport = layout.find(kQualityTableId);
      ASSERT_NE(viewport, nullptr);
      EXPECT_FLOAT_EQ(viewport->scroll_max, quality_table_min_width() - 540);
      const auto shown = [&](const ui::LayoutBox& box) {
        return box.bounds.x >= viewport->bounds.x && box.bounds.right() <= viewport->bounds.right();
      };
      const std::span<const ui::LayoutBox> boxes = layout.boxes();
      int rows = 0;
      for (std::size_t r = 0; r < boxes.size(); ++r) {
        if (boxes[r].element->children.size() != 7) continue;
        ++rows;
        std::vector<const ui::LayoutBox*> cells;
        for (std::size_t c = r + 1; c < boxes[r].end; ++c) {
          if (boxes[c].parent == static_cast<std::int32_t>(r)) cells.push_back(&boxes[c]);
        }
        ASSERT_EQ(cells.size(), 7u);
        EXPECT_EQ(shown(*cells[0]), !at_end) << "the segment column";
        EXPECT_EQ(shown(*cells[6]), at_end) << "the history column";
      }
      EXPECT_EQ(rows, 4);
    }
  }
}

}  // namespace
}  // namespace kc::network
