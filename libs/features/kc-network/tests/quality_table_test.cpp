/*
 * Checks the live quality table at three depths: the texts and styles of a single row, the drawing
 * calls of the latency chart, and the geometry of the whole section after layout. Row tests read
 * the element tree directly. Chart tests call the element's paint function with a fixed rectangle
 * and inspect what the recording canvas kept, so expected coordinates follow from that rectangle.
 * The last test runs the real layout with a scroll offset and looks up the resulting boxes.
 * Several tests run once per reading direction, because order, alignment and margins have to
 * mirror.
 */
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
  // The maker derives the figures from 9.96: now is 10.956 and reads 11 ms, worst is 17.928 and
  // reads 18 ms, jitter is 1.992 and reads 2.0 ms. The typical 9.96 reads 10.0 ms, not 10 ms: the
  // decimal is settled by the value before rounding.
  ipc::TargetStats t = testing::target(ipc::TargetRole::Isp, "198.51.100.1", 9.96f);
  t.loss_percent = 0.4f;
  EXPECT_EQ(texts(quality_row(t, fixture.context())),
            (std::vector<std::string>{"Provider", "198.51.100.1", "11 ms", "10.0 ms", "18 ms", "2.0 ms", "0.4%"}));

  // Only the role, the address and a loss are set. The loss still reads as a dash, so a percentage
  // alone is not enough for a figure to show.
  ipc::TargetStats empty;
  empty.role = ipc::TargetRole::Router;
  empty.address = "192.168.1.1";
  empty.loss_percent = 0.5f;
  EXPECT_EQ(texts(quality_row(empty, fixture.context())),
            (std::vector<std::string>{"Home router", "192.168.1.1", "—", "—", "—", "—", "—"}));
}

TEST(QualityRow, ColumnsHaveTheirWidthsAndMirrorUnderRightToLeft) {
  for (const bool arabic : {false, true}) {
    const ViewFixture fixture({.arabic = arabic});
    const ui::Element row =
        quality_row(testing::target(ipc::TargetRole::Internet, "203.0.113.10", 12), fixture.context());
    // The children keep their order in both languages; the reversed direction is what puts the
    // first column on the right in Arabic, so the indexes below hold for both.
    EXPECT_EQ(row.style.direction, arabic ? ui::Direction::RowReverse : ui::Direction::Row);
    ASSERT_EQ(row.children.size(), 7u);
    const ui::TextAlign start = arabic ? ui::TextAlign::Right : ui::TextAlign::Left;
    const ui::TextAlign end = arabic ? ui::TextAlign::Left : ui::TextAlign::Right;
    EXPECT_EQ(row.children[0].style.width, ui::rem(10));
    EXPECT_EQ(row.children[0].style.min_width, ui::rem(5.25f));
    EXPECT_EQ(row.style.column_gap, ui::rem(0));  // folded into the cells
    EXPECT_EQ(row.children[0].style.text.align, start);
    for (std::size_t i = 1; i <= 5; ++i) {
      // 4 rem and the gap before it, on the side away from the figure.
      EXPECT_EQ(row.children[i].style.width, ui::rem(5)) << i;
      EXPECT_EQ(row.children[i].style.min_width, ui::rem(3.25f)) << i;
      EXPECT_EQ(row.children[i].style.grow, 0) << i;
      EXPECT_EQ(row.children[i].style.text.align, end) << i;
    }
    const ui::Style& history = row.children[6].style;
    // The history cell starts from a zero basis and is the one column tested here to grow, so it
    // takes the width that the fixed columns leave, down to its minimum.
    EXPECT_EQ(history.grow, 1);
    EXPECT_EQ(history.basis, ui::px(0));
    EXPECT_EQ(history.min_width, ui::px(96));
    EXPECT_EQ(arabic ? history.margin.right : history.margin.left, ui::rem(1));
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
  // The first history spells out its type because the braced list takes its element type from it.
  // The last one shows that a single lost probe gets no mark either.
  for (const std::vector<std::optional<float>>& history :
       {std::vector<std::optional<float>>{}, {12.0f}, {std::nullopt}}) {
    const RecordingCanvas canvas = paint_chart(fixture, history);
    ASSERT_EQ(canvas.calls.size(), 1u);
    EXPECT_EQ(canvas.calls[0].op, RecordingCanvas::Op::FillRect);
    // The baseline is the lowest pixel row of the rectangle: 5 + 28 - 1 = 32.
    EXPECT_EQ(canvas.calls[0].rect, (ui::Rect{10, 32, 200, 1}));
    EXPECT_EQ(canvas.calls[0].color, ui::to_color(fixture.palette().border));
  }
}

TEST(LatencyHistoryChart, SixtyLostProbesGiveSixtyMarksOverTheWidth) {
  for (const bool arabic : {false, true}) {
    const ViewFixture fixture({.arabic = arabic});
    // A vector of 60 default optionals is 60 lost probes. With no measured value there is nothing
    // to join, hence no stroke.
    const RecordingCanvas canvas = paint_chart(fixture, std::vector<std::optional<float>>(60));
    EXPECT_TRUE(canvas.of(RecordingCanvas::Op::StrokePath).empty());
    const std::vector<RecordingCanvas::Call> rects = canvas.of(RecordingCanvas::Op::FillRect);
    ASSERT_EQ(rects.size(), 61u);  // the baseline, then one mark per lost probe
    for (std::size_t i = 1; i < rects.size(); ++i) {
      EXPECT_EQ(rects[i].color, ui::to_color(fixture.palette().danger));
      EXPECT_EQ(rects[i].rect.height, 6);
      // The marks stand on the bottom edge, 5 + 28 = 33, and so cover 27 to 33.
      EXPECT_EQ(rects[i].rect.bottom(), 33);
    }
    // The first entry at the reading start, the last at the other end.
    EXPECT_FLOAT_EQ(rects[1].rect.x, arabic ? 209 : 9);
    // Each end mark begins 1 px left of its point: the points at 10 and 210 give 9 and 209,
    // swapped in Arabic.
    EXPECT_FLOAT_EQ(rects[60].rect.x, arabic ? 9 : 209);
  }
}

TEST(LatencyHistoryChart, TenMillisecondsIsHalfTheUsableHeight) {
  const ViewFixture fixture;
  const RecordingCanvas canvas = paint_chart(fixture, {10.0f, 10.0f});
  const std::vector<RecordingCanvas::Call> strokes = canvas.of(RecordingCanvas::Op::StrokePath);
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].color, ui::to_color(fixture.palette().accent));
  // Of the 28 px, 26 are usable for the curve, so half of them up from the bottom edge 33 is y =
  // 20.
  EXPECT_FLOAT_EQ(strokes[0].path.segments()[0].to.y, 33 - 0.5f * 26);
}

// At the window's minimum size (860 × 600 with the resize frame, a client
// area about 844 px wide on Windows) the page column is 514 px wide, narrower
// than the columns' own widths: the path and figure columns give way,
// so that every column and the whole chart show with no sideways scrolling,
// in line in every row. Only a page narrower than the columns at their least
// scrolls the rows sideways, from the reading start to the far column.
TEST(QualitySection, EveryColumnShowsAtTheMinimumWidthAndOnlyANarrowerPageScrollsSideways) {
  // With 16 px to the rem the cells need at least 84 + 5 × 52 + 16 + 96 = 456 px; the other 32 px
  // of the 488 lie outside them.
  EXPECT_FLOAT_EQ(quality_table_min_width(), 488);
  for (const bool arabic : {false, true}) {
    SCOPED_TRACE(arabic ? "right to left" : "left to right");
    const ViewFixture fixture({.arabic = arabic});
    const ipc::NetSample sample = testing::wifi_sample();
    ui::testing::FixedAdvanceMeasurer measurer;
    ui::ScrollOffsets scroll;
    struct Page {
      float width;
      bool at_end;
      float scroll_max;
    };
    for (const Page page : {Page{514, false, 0}, Page{400, false, 488 - 400}, Page{400, true, 488 - 400}}) {
      SCOPED_TRACE(::testing::Message() << page.width << " px" << (page.at_end ? ", scrolled to the end" : ""));
      ui::Element column = ui::box(ui::Style{.width = ui::px(page.width)});
      column.child(quality_section(sample.targets, fixture.context()));
      // The offset has to be set before each layout, since the pages share it. 1e6 is far past the
      // 88 px that a 400 px page can scroll, so the layout has to limit it to the end.
      scroll.set(kQualityTableId, page.at_end ? 1e6f : 0);
      const ui::Layout layout = ui::compute_layout(column, {.viewport = {page.width, 800}}, measurer, scroll);
      const ui::LayoutBox* viewport = layout.find(kQualityTableId);
      ASSERT_NE(viewport, nullptr);
      EXPECT_FLOAT_EQ(viewport->scroll_max, page.scroll_max);
      // A column counts as shown only when it lies wholly between the viewport's side edges; one
      // that is partly cut off does not.
      const auto shown = [&](const ui::LayoutBox& box) {
        return box.bounds.x >= viewport->bounds.x && box.bounds.right() <= viewport->bounds.right();
      };
      const std::span<const ui::LayoutBox> boxes = layout.boxes();
      std::vector<std::vector<const ui::LayoutBox*>> rows;
      for (std::size_t r = 0; r < boxes.size(); ++r) {
        // Rows are recognised by their seven children alone, so a change in the number of columns
        // must be made here too.
        if (boxes[r].element->children.size() != 7) continue;  // the header and the target rows
        EXPECT_GE(boxes[r].bounds.width, quality_table_min_width());
        std::vector<const ui::LayoutBox*>& cells = rows.emplace_back();
        // The boxes are a flat list in which a row's descendants follow it up to its end index.
        // The parent check keeps the cells and leaves out what is nested inside them.
        for (std::size_t c = r + 1; c < boxes[r].end; ++c) {
          if (boxes[c].parent == static_cast<std::int32_t>(r)) cells.push_back(&boxes[c]);
        }
        ASSERT_EQ(cells.size(), 7u);
        EXPECT_GE(cells[6]->bounds.width, kHistoryMinWidthPx);
        const bool whole = page.scroll_max == 0;
        // When the page is too narrow, exactly one end is visible: the segment column before
        // scrolling, the history column after it. This holds in Arabic too, as the offset counts
        // from the reading start.
        EXPECT_EQ(shown(*cells[0]), whole || !page.at_end) << "the segment column";
        EXPECT_EQ(shown(*cells[6]), whole || page.at_end) << "the history column";
        for (const ui::LayoutBox* cell : cells) EXPECT_TRUE(!whole || shown(*cell));
      }
      // The header and the three targets of the sample.
      ASSERT_EQ(rows.size(), 4u);
      for (const auto& cells : rows) {
        for (std::size_t c = 0; c < 7; ++c) {
          // Comparing with the header's cells shows that rows with different texts still shrink
          // their columns alike.
          EXPECT_FLOAT_EQ(cells[c]->bounds.x, rows[0][c]->bounds.x) << c;
          EXPECT_FLOAT_EQ(cells[c]->bounds.width, rows[0][c]->bounds.width) << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kc::network
