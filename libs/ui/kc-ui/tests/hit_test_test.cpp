#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "kc/ui/layout.hpp"
#include "kc/ui/testing/fixed_advance_measurer.hpp"

namespace kc::ui {
namespace {

Style fixed_box(float width, float height, Overflow overflow = Overflow::Visible) {
  Style s;
  s.width = px(width);
  s.height = px(height);
  s.shrink = 0;
  s.overflow = overflow;
  return s;
}

class HitTest : public ::testing::Test {
protected:
  // root 400 x 300: a column 300 wide of
  //   clipped     200 x 100, clips "wide" (300 x 50) at its right edge
  //   spilling    200 x 100, lets "tall" (200 x 200) run over "next"
  //   next        200 x 100, painted after "tall", holding a box without id
  // and a scroll viewport "list" (100 x 100, five items 40 high) beside it.
  HitTest() {
    Style row;
    row.direction = Direction::Row;
    row.width = px(400);
    row.height = px(300);
    Element list = box(fixed_box(100, 100, Overflow::ScrollY)).with_id("list");
    for (int i = 0; i < 5; ++i) list.child(box(fixed_box(100, 40)).with_id("item-" + std::to_string(i)));
    root =
        box(row)
            .with_id("root")
            .child(
                box(Style{.width = px(300)})
                    .child(box(fixed_box(200, 100, Overflow::Clip))
                               .with_id("clipped")
                               .child(box(fixed_box(300, 50)).with_id("wide")))
                    .child(box(fixed_box(200, 100)).with_id("spilling").child(box(fixed_box(200, 200)).with_id("tall")))
                    .child(box(fixed_box(200, 100))
                               .with_id("next")
                               .child(box(fixed_box(200, 50)).child(text("anonymous")))))
            .child(std::move(list));
    scroll.set("list", 30);
    layout = compute_layout(root, LayoutInput{.viewport = {400, 300}}, measurer, scroll);
  }

  testing::FixedAdvanceMeasurer measurer;
  ScrollOffsets scroll;
  Element root;
  Layout layout;
};

TEST_F(HitTest, FindsTheTopmostElementInsideItsClips) {
  struct Probe {
    Point at;
    const char* id;
  };
  const Probe probes[] = {
      {{50, 20}, "wide"},                          // inside the clip
      {{250, 20}, "root"},                         // the part of "wide" cut off by the clip is not there
      {{50, 80}, "clipped"},                       // below "wide", inside its parent
      {{50, 150}, "tall"},   {{50, 250}, "next"},  // "next" paints over the overflow of "tall"
      {{50, 210}, "next"},                         // an element without an id gives its nearest ancestor's
      {{199.5f, 0}, "wide"},  // edges are half-open: the right and bottom edges belong to the neighbour
      {{200, 0}, "root"},    {{350, 5}, "item-0"},   // scrolled by 30: item-0 spans -30..10
      {{350, 20}, "item-1"}, {{350, 99}, "item-3"},  // item-3 spans 90..130 and is cut at 100
      {{350, 100}, "root"},                          // below the viewport the scrolled-out items are not hit
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::string(p.id) + " at " + std::to_string(p.at.x) + "," + std::to_string(p.at.y));
    const auto hit = layout.hit_test(p.at);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(*hit, p.id);
  }
  EXPECT_FALSE(layout.hit_test({450, 10}).has_value());
  EXPECT_FALSE(layout.hit_test({-1, 10}).has_value());
}

TEST_F(HitTest, WheelTargetIsTheViewportUnderThePoint) {
  EXPECT_EQ(layout.scroll_viewport_at({350, 50}), "list");
  EXPECT_FALSE(layout.scroll_viewport_at({350, 150}).has_value());
  EXPECT_FALSE(layout.scroll_viewport_at({50, 50}).has_value());
}

}  // namespace
}  // namespace kc::ui
