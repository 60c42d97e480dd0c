/*
 * Builds sidebars, title bars and scroll views as element trees and checks them through layout,
 * click dispatch and a recording canvas, so no real window is needed. A test makes a Context for
 * theme colours and reading direction, passes it to a builder, and hands the tree to Laid, which
 * gives boxes by id, centres to click on and paint calls to inspect. Handlers write into vectors
 * and counters that the test owns, so these must live as long as the laid tree. The expected
 * positions rest on an 800 by 600 viewport and 16 pixels to the rem.
 */
#include "kc/ui-widgets/chrome.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui-icons/icon_set.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui-widgets/controls.hpp"
#include "widget_fixture.hpp"

namespace kc::ui_widgets {
namespace {

using testing::Context;
using testing::Laid;
using Op = ui::testing::RecordingCanvas::Op;

// --- Sidebar ---------------------------------------------------------------

ui::Element nav(const Context& context, int selected, std::vector<int>* clicked,
                const PointerTargets* pointer = nullptr) {
  std::vector<SidebarItem> items;
  const char* names[] = {"nav-overview", "nav-optimizations", "nav-network", "nav-settings"};
  const std::string_view icons[] = {ui_icons::kLayoutDashboardIcon, ui_icons::kSettings2Icon, ui_icons::kNetworkIcon,
                                    ui_icons::kSettingsIcon};
  for (int i = 0; i < 4; ++i) {
    // The label is the id without its first four characters, so "nav-network" shows "network". The
    // handler keeps the clicked pointer, so the caller's vector must outlive the tree; it records
    // the index, which lets a test tell the items apart.
    items.push_back({.id = names[i],
                     .label = names[i] + 4,
                     .icon = std::string(icons[i]),
                     .selected = i == selected,
                     .on_click = [clicked, i] { clicked->push_back(i); }});
  }
  ui::Element bar =
      sidebar(context,
              {.id = "navigation", .items = std::move(items), .footer = ui::text("Version 0.2.0"), .pointer = pointer});
  // 16 rem are 256 pixels, the width from which the right-to-left position is worked out below.
  bar.style.width = ui::rem(16);
  // The reversed row puts the bar, its first child, against the right edge under right-to-left.
  ui::Element root = ui::box(
      {.direction = context.direction ? ui::Direction::RowReverse : ui::Direction::Row, .height = ui::percent(100)});
  root.child(std::move(bar));
  return root;
}

TEST(Sidebar, ItemsShowIconAndLabelAndReportTheirClick) {
  Context context;
  std::vector<int> clicked;
  Laid laid(nav(context, 0, &clicked));
  // Clicked out of order, so the expected {2, 0} shows that an item reports its own index and not
  // a running count.
  EXPECT_TRUE(testing::click(laid.layout, laid.centre("nav-network")));
  EXPECT_TRUE(testing::click(laid.layout, laid.centre("nav-overview")));
  EXPECT_EQ(clicked, (std::vector<int>{2, 0}));
  // Down from the root: the sidebar, then the box that holds the items, then the third item,
  // nav-network.
  const ui::Element& item = laid.tree.children[0].children[0].children[2];
  ASSERT_EQ(item.children.size(), 2u);
  EXPECT_EQ(item.children[0].kind, ui::ElementKind::Widget);
  EXPECT_EQ(item.children[0].text, ui_icons::kNetworkIcon);
  EXPECT_EQ(item.children[1].text, "network");
}

TEST(Sidebar, SelectedAndHoveredItemsTakeTheirRoles) {
  Context context;
  std::vector<int> clicked;
  // The hovered item is not the selected one, so the two colours can be told apart in one layout.
  const PointerTargets pointer{.hovered = "nav-settings"};
  Laid laid(nav(context, 1, &clicked, &pointer));
  const auto& c = context.colors();
  const auto style_of = [&](std::string_view id) { return laid.box(id).element->style; };
  EXPECT_EQ(style_of("nav-optimizations").background, c.sidebar_selected_background);
  EXPECT_EQ(style_of("nav-optimizations").text.color, c.sidebar_selected_text);
  EXPECT_EQ(style_of("nav-settings").background, c.accent_background);
  // An item neither selected nor hovered has no fill of its own, which leaves the sidebar's
  // background visible.
  EXPECT_EQ(style_of("nav-overview").background, std::nullopt);
  EXPECT_EQ(laid.box("navigation").element->style.background, c.sidebar_background);
}

TEST(Sidebar, BorderOnTheInnerEdgeAndFooterAtTheBottom) {
  for (const bool rtl : {false, true}) {
    Context context(false, rtl);
    std::vector<int> clicked;
    Laid laid(nav(context, 0, &clicked));
    const ui::Style& s = laid.box("navigation").element->style;
    EXPECT_EQ(s.border_color, context.colors().sidebar_border);
    // The line belongs between bar and page: on the right while the bar stands left, on the left
    // when it is mirrored. The opposite side must stay at zero width.
    EXPECT_EQ(s.border.right, rtl ? ui::Length{} : ui::px(1)) << rtl;
    EXPECT_EQ(s.border.left, rtl ? ui::px(1) : ui::Length{}) << rtl;
    const ui::Rect bar = laid.box("navigation").bounds;
    // Mirrored, the bar starts at 800 - 256 = 544 and so ends at the right edge.
    EXPECT_EQ(bar.x, rtl ? 800 - 256 : 0);
    // The footer is the sidebar's last child and ends at its bottom.
    const ui::Element& footer = laid.tree.children[0].children.back();
    // The footer was given no id, so its box is found by the address of its element in laid.tree.
    for (const ui::LayoutBox& b : laid.layout.boxes()) {
      if (b.element == &footer) {
        EXPECT_FLOAT_EQ(b.bounds.bottom(), bar.bottom());
      }
    }
  }
}

// --- Title bar -------------------------------------------------------------

struct TitleBarFixture {
  // Builds the tree while the fixture itself is still being constructed, so build() may use only
  // members declared before laid. The handlers capture this, so a fixture has to stay where it was
  // made and not be copied or moved.
  explicit TitleBarFixture(bool rtl = false) : context(false, rtl), laid(build()) {}

  ui::Element build() {
    // The one rem of side padding starts the brand text at x = 16, so the point {20, 24} used by
    // the tests falls on it.
    ui::Element row = ui::box({.direction = ui_theme::row_direction(context),
                               .align_items = ui::Align::Center,
                               .grow = 1,
                               .padding = ui::Edges::symmetric(ui::rem(0), ui::rem(1))});
    row.child(ui::text("KESTAL"));
    // Takes the free width, which pushes the sign-in button to the far end and leaves an empty
    // stretch to drag by.
    row.child(ui::box({.grow = 1}));
    row.child(button(context, {.id = "header-sign-in",
                               .label = "Sign in",
                               .variant = ButtonVariant::Ghost,
                               .size = ButtonSize::Small,
                               .on_click = [this] { ++sign_ins; }}));
    ui::Element bar = title_bar(context, {.content = std::move(row),
                                          .on_minimize = [this] { calls.push_back("minimize"); },
                                          .on_maximize = [this] { calls.push_back("maximize"); },
                                          .on_close = [this] { calls.push_back("close"); }});
    bar.style.height = ui::rem(3);
    ui::Element root = ui::box({.height = ui::percent(100)});
    root.child(std::move(bar));
    root.child(ui::box({.grow = 1}).with_id("page"));
    return root;
  }

  Context context;
  int sign_ins = 0;
  std::vector<std::string> calls;
  // Has to stay the last member: its initializer calls build(), which reads context, and members
  // are initialized in the order of their declaration.
  Laid laid;
};

TEST(TitleBar, DragsWhereNoControlSitsEvenADisabledOne) {
  TitleBarFixture f;
  const ui::Rect bar = f.laid.box("title-bar").bounds;
  EXPECT_EQ(bar.height, 48);
  // Fixes everything but the point, so the checks below differ only in where they hit the 800 by
  // 600 window.
  const auto frame = [&](ui::Point p) { return ui_runtime::frame_hit_test(f.laid.layout, p, {800, 600}, 0, false); };
  using ui_runtime::FrameHit;
  EXPECT_EQ(frame({20, 24}), FrameHit::Caption);   // on the brand text
  EXPECT_EQ(frame({300, 10}), FrameHit::Caption);  // on the spacer
  EXPECT_EQ(frame(f.laid.centre("header-sign-in")), FrameHit::Client);
  EXPECT_EQ(frame({400, 300}), FrameHit::Client);  // the page below
  // The system is told of the maximise button only: it shows its snap layouts there.
  EXPECT_EQ(frame(f.laid.centre(kMinimizeId)), FrameHit::Client);
  EXPECT_EQ(frame(f.laid.centre(kMaximizeId)), FrameHit::MaximizeButton);
  EXPECT_EQ(frame(f.laid.centre(kCloseId)), FrameHit::Client);
  // The hit test answers Client for both minimise and close; this lookup tells them apart, and
  // gives nothing on the brand text.
  EXPECT_EQ(caption_button_at(f.laid.layout, f.laid.centre(kMinimizeId)), CaptionButton::Minimize);
  EXPECT_EQ(caption_button_at(f.laid.layout, f.laid.centre(kMaximizeId)), CaptionButton::Maximize);
  EXPECT_EQ(caption_button_at(f.laid.layout, f.laid.centre(kCloseId)), CaptionButton::Close);
  EXPECT_EQ(caption_button_at(f.laid.layout, {20, 24}), std::nullopt);
}

TEST(TitleBar, CaptionButtonsAndContentControlsRunTheirHandlers) {
  TitleBarFixture f;
  for (const auto id : {kMinimizeId, kMaximizeId, kCloseId})
    EXPECT_TRUE(testing::click(f.laid.layout, f.laid.centre(id)));
  EXPECT_TRUE(testing::click(f.laid.layout, f.laid.centre("header-sign-in")));
  // The brand text has no handler, so the click is reported as not taken and adds nothing to the
  // counts below.
  EXPECT_FALSE(testing::click(f.laid.layout, {20, 24}));
  EXPECT_EQ(f.calls, (std::vector<std::string>{"minimize", "maximize", "close"}));
  EXPECT_EQ(f.sign_ins, 1);
}

TEST(TitleBar, CaptionButtonsSitAtTheEndCloseLast) {
  for (const bool rtl : {false, true}) {
    TitleBarFixture f(rtl);
    // Comparing the two centres gives the order of the buttons; the edge checks then show that
    // close touches the window's border with no gap, at 800 or, mirrored, at 0.
    const float close = f.laid.centre(kCloseId).x, minimize = f.laid.centre(kMinimizeId).x;
    if (rtl) {
      EXPECT_LT(close, minimize);
      EXPECT_EQ(f.laid.box(kCloseId).bounds.x, 0);
    } else {
      EXPECT_GT(close, minimize);
      EXPECT_EQ(f.laid.box(kCloseId).bounds.right(), 800);
    }
    EXPECT_EQ(f.laid.box("title-bar").element->style.background, f.context.colors().title_bar_background);
  }
}

TEST(TitleBar, CloseTurnsRedWithALightGlyphWhenTheWindowPaintsItsHover) {
  TitleBarFixture f;
  ui_runtime::PointerDispatcher pointer;
  // The tree was built without pointer targets, so the hover exists only in this dispatcher. It
  // must move before painting, as the background callback reads its state for each box.
  pointer.move(f.laid.layout, f.laid.centre(kCloseId));
  ui::testing::RecordingCanvas canvas;
  ui::paint_layout(f.laid.layout, canvas, {.background = [&](const ui::LayoutBox& b) {
                     return ui_runtime::interactive_background(b, pointer);
                   }});
  const auto& c = f.context.colors();
  const ui::Rect close = f.laid.box(kCloseId).bounds;
  bool red = false;
  // Rectangle and colour have to match in the same fill, so red painted elsewhere would not pass.
  for (const auto& fill : canvas.of(Op::FillRect))
    red = red || (fill.rect == close && fill.color == ui::to_color(c.danger_background));
  EXPECT_TRUE(red);
  const auto strokes = canvas.of(Op::StrokePath);
  ASSERT_FALSE(strokes.empty());
  // Close is the last caption button, so its glyph is the last path stroked.
  EXPECT_EQ(strokes.back().color, ui::to_color(c.danger_text));  // the cross
}

// --- Scroll view -----------------------------------------------------------

ui::Element scrolling_page(const Context& context, float content_height) {
  // The root's fixed height bounds the scroll view, while the content keeps the height it is given
  // and can exceed it.
  ui::Element root = ui::box({.height = ui::percent(100)});
  ui::Element content = ui::box({.height = ui::px(content_height)});
  root.child(scroll_view(context, "page", std::move(content)));
  return root;
}

TEST(ScrollView, WheelScrollsWithinTheContentAndTheThumbFollows) {
  Context context;
  Laid laid(scrolling_page(context, 1800), {800, 600});
  EXPECT_EQ(laid.box("page").element->style.overflow, ui::Overflow::ScrollY);
  // The page paints no other rounded rectangle, so the fills of this kind are the thumbs.
  auto thumbs = laid.paint().of(Op::FillRoundedRect);
  ASSERT_EQ(thumbs.size(), 1u);
  EXPECT_FLOAT_EQ(thumbs[0].rect.y, 0);
  EXPECT_FLOAT_EQ(thumbs[0].rect.height, 200);  // a third of the viewport for three viewports of content
  EXPECT_GT(thumbs[0].rect.x, 790);

  ui_runtime::PointerDispatcher pointer;
  // 5000 is far more than the 1800 - 600 = 1200 pixels there are to scroll, so the offset has to
  // be clamped. The wheel changes laid.scroll and asks for a relayout; the box shows the new
  // offset only after that.
  EXPECT_TRUE(pointer.wheel(laid.layout, {400, 300}, 5000, laid.scroll).relayout);
  laid.relayout({800, 600});
  EXPECT_FLOAT_EQ(laid.box("page").scroll_offset, 1200);
  thumbs = laid.paint().of(Op::FillRoundedRect);
  ASSERT_EQ(thumbs.size(), 1u);
  // At the end the thumb starts at 1200 / 1800 of 600, which is 400, and with its height of 200 it
  // ends exactly at the bottom.
  EXPECT_FLOAT_EQ(thumbs[0].rect.y + thumbs[0].rect.height, 600);
}

TEST(ScrollView, ShortContentHasNoThumbAndRightToLeftPutsTheGutterLeft) {
  Context context;
  Laid laid(scrolling_page(context, 100), {800, 600});
  // 100 pixels of content fit into 600, so there is nothing to scroll and no thumb is painted.
  EXPECT_TRUE(laid.paint().of(Op::FillRoundedRect).empty());
  Context rtl(false, true);
  Laid mirrored(scrolling_page(rtl, 1800), {800, 600});
  // Painting takes the direction as its own argument, apart from the one the tree was built with,
  // so both must say right-to-left.
  const auto thumbs = mirrored.paint(true).of(Op::FillRoundedRect);
  ASSERT_EQ(thumbs.size(), 1u);
  EXPECT_LT(thumbs[0].rect.x, 10);
  // The 10 pixels of padding keep the content clear of the thumb, which lies within the same 10
  // pixels.
  EXPECT_EQ(mirrored.box("page").element->style.padding.left, ui::px(10));
}

}  // namespace
}  // namespace kc::ui_widgets
