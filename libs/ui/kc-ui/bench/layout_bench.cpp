// Lays out a page-sized tree (about 500 elements: header, tiles, a module
// table with badges, a scroll viewport) over and over and prints the time per
// layout, tree building excluded and included.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kc/ui/layout.hpp"
#include "kc/ui/testing/fixed_advance_measurer.hpp"

namespace {

using namespace kc::ui;

// Direction and alignment are overwritten whatever the caller passed in, so a row that needs
// another alignment must set it afterwards, as page() does with Stretch.
Style row(Style s = {}) {
  s.direction = Direction::Row;
  s.align_items = Align::Center;
  return s;
}

// With a zero basis the free space is split evenly whatever the content measures, and the zero
// minimum width lets a long text wrap instead of pushing its siblings out.
Style fill(Style s = {}) {
  s.grow = 1;
  s.shrink = 1;
  s.basis = px(0);
  s.min_width = px(0);
  return s;
}

// page() passes 0 to 8, so the percentage texts run from "0%" to "136%"; they are only text to
// measure, and the bar stays at 40% of its track.
Element tile(int i) {
  Style s = fill();
  s.padding = Edges::all(rem(1));
  s.row_gap = rem(0.5f);
  Style track;
  track.direction = Direction::Row;
  track.width = percent(100);
  track.height = rem(0.25f);
  Style bar;
  bar.width = percent(40);
  bar.height = percent(100);
  return box(s)
      .child(text("Processor"))
      .child(text(std::to_string(i * 17) + "%"))
      .child(text("8 cores at 3.2 GHz"))
      .child(box(track).child(box(bar)));
}

// One row makes 19 elements: itself, 3 for the name, 9 for the badges, 4 for the status and 2 for
// the action. The 24 rows of page() therefore account for 456 of its 538 elements.
Element module_row(int i) {
  Style s = row(fill());
  s.min_height = rem(3);
  s.padding = Edges::symmetric(rem(0.75f), rem(1));
  s.column_gap = rem(1);
  s.border = Edges{.bottom = px(1)};
  Style details = row();
  details.width = rem(12);
  // The side columns keep their widths, so the name column alone absorbs what is left and the
  // columns line up from row to row.
  details.shrink = 0;
  details.wrap = true;
  details.row_gap = rem(0.25f);
  details.column_gap = rem(0.25f);
  Element badges = box(details);
  for (const char* key : {"registry", "restart", "admin", "network"}) {
    Style b;
    b.padding = Edges::symmetric(rem(0.125f), rem(0.5f));
    badges.child(box(b).child(text(key)));
  }
  Style fixed = row();
  fixed.width = rem(10);
  fixed.shrink = 0;
  Style action = row();
  action.width = rem(4);
  action.shrink = 0;
  action.justify = Justify::End;
  Style name = fill();
  name.row_gap = rem(0.25f);
  return box(s)
      .child(box(name)
                 .child(text("Module " + std::to_string(i)))
                 .child(text("A longer description of what this optimization changes and why it helps games")))
      .child(std::move(badges))
      .child(box(fixed).child(
          box(row()).child(box(Style{.width = rem(0.5f), .height = rem(0.5f)})).child(text("Applied"))))
      .child(box(action).child(
          box(Style{.width = rem(2.5f), .height = rem(1.5f)}).with_id("module-" + std::to_string(i))));
}

Element page() {
  Style root;
  root.width = percent(100);
  root.height = percent(100);
  root.text.size = rem(0.875f);
  root.text.line_height = rem(1.25f);
  // The viewport scrolls only if it stays smaller than its content, hence the zero minimum heights
  // here and on main.
  Style area = fill();
  area.min_height = px(0);
  area.overflow = Overflow::ScrollY;
  area.align_items = Align::Center;
  Style column;
  column.width = percent(100);
  column.max_width = rem(64);
  column.padding = Edges::all(rem(2));
  column.row_gap = rem(1.5f);
  Element content = box(column);
  content.child(box().child(text("SYSTEM")).child(text("Overview")).child(text("What the engine sees right now")));
  Style card = row();
  card.align_items = Align::Stretch;
  card.column_gap = px(1);
  for (int c = 0; c < 3; ++c) {
    Element cards = box(card);
    // Three rows of three give the indices 0 to 8: the second tile of the last row is 2 * 3 + 1 =
    // 7.
    for (int i = 0; i < 3; ++i) cards.child(tile(c * 3 + i));
    content.child(std::move(cards));
  }
  for (int i = 0; i < 24; ++i) content.child(module_row(i));
  Style main = row(fill());
  main.align_items = Align::Stretch;
  main.min_height = px(0);
  Style sidebar;
  sidebar.width = rem(16);
  sidebar.shrink = 0;
  Element nav = box(sidebar);
  for (const char* item : {"Overview", "Optimizations", "Network", "Settings"}) {
    nav.child(box(row()).with_id(item).child(icon("icon")).child(text(item)));
  }
  // The empty filling box in the header takes the spare width and pushes the last text to the far
  // end.
  return box(root)
      .child(box(row(Style{.height = rem(3)})).child(text("KESTAL")).child(box(fill())).child(text("Engine running")))
      .child(box(main).child(std::move(nav)).child(box(area).with_id("page").child(std::move(content))));
}

// Counts the element itself plus its whole subtree, so a leaf gives 1.
std::size_t count(const Element& e) {
  std::size_t n = 1;
  for (const Element& c : e.children) n += count(c);
  return n;
}

// Per-call time of f over batches: the fastest batch and the median one, since
// a shared machine's noise only ever adds time.
template <typename F>
std::pair<double, double> time_per_call(F&& f) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBatches = 31;
  // The clock is read only twice per 100 calls, which keeps its own cost and resolution out of the
  // result.
  constexpr int kCalls = 100;
  std::vector<double> batches;
  for (int b = 0; b < kBatches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) f();
    batches.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCalls);
  }
  std::sort(batches.begin(), batches.end());
  // After sorting, the middle of 31 batches is index 15, with 15 on either side.
  return {batches.front(), batches[kBatches / 2]};
}

}  // namespace

int main() {
  kc::ui::testing::FixedAdvanceMeasurer measurer;
  ScrollOffsets scroll;
  const LayoutInput input{.viewport = {1040, 700}};
  const Element tree = page();
  std::size_t sink = compute_layout(tree, input, measurer, scroll).boxes().size();  // warm-up

  // Drops the warm-up's measurements from the count.
  measurer.calls = 0;
  // Adding the low bit of each box count keeps the result in use, so the layout can't be optimized
  // away.
  const auto [layout_min, layout_median] =
      time_per_call([&] { sink += compute_layout(tree, input, measurer, scroll).boxes().size() & 1; });
  // The divisor must match kBatches * kCalls in time_per_call, and the counter must be read before
  // the second timing adds to it.
  const int calls = measurer.calls / (31 * 100);
  const auto [render_min, render_median] = time_per_call([&] {
    // The tree must outlive the layout that points into it, so it gets a name here; its
    // destruction is timed too.
    const Element rebuilt = page();
    sink += compute_layout(rebuilt, input, measurer, scroll).boxes().size() & 1;
  });

  std::printf("elements: %zu\n", count(tree));
  std::printf("layout: %.1f us per layout (fastest batch), %.1f us (median); %d text measurements\n", layout_min,
              layout_median, calls);
  std::printf("build + layout: %.1f us per render (fastest batch), %.1f us (median)\n", render_min, render_median);
  // The warm-up's box count is the starting value, so the exit code is 1 only if no layout
  // produced a box.
  return sink == 0 ? 1 : 0;
}
