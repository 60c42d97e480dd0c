#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui-runtime/app.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"

namespace kc::ui_runtime {
namespace {

using testing::fixed_size;
using testing::Harness;

struct Status {
  std::string text = "connecting";
};
struct OtherEntity {
  int value = 0;
};
struct Theme {
  bool dark = false;
};

// Changes with time alone, as the spinner does.
class Turning final : public ui::Widget {
public:
  [[nodiscard]] ui::Size content_size(ui::TextMeasurer&, float) const override { return {16, 16}; }
  [[nodiscard]] bool needs_animation_frames() const override { return true; }
};

// A window whose view reads the Status entity and the Theme global and shows
// a button and a list; a turning widget shows while `spinning` is set, and
// one at the foot of the list while `spinning_in_list` is.
class WindowTest : public ::testing::Test {
protected:
  WindowTest() {
    auto opened = app.open_window(WindowOptions{}, [this](App&, Window&) {
      return [this](App& a, Window&) {
        ++builds;
        const Status& s = status.read(a);
        const Theme* theme = a.try_global<Theme>();
        ui::Style list = fixed_size(200, 100);
        list.overflow = ui::Overflow::ScrollY;
        ui::Element items = ui::box(list).with_id("list");
        for (int i = 0; i < 5; ++i) items.child(ui::box(fixed_size(200, 40)));
        if (spinning_in_list) items.child(ui::widget(std::make_shared<Turning>()));
        ui::Element root = ui::box(fixed_size(400, 300));
        if (spinning) root.child(ui::widget(std::make_shared<Turning>()).with_id("spinner"));
        return std::move(root)
            .child(ui::text(s.text + (theme && theme->dark ? " dark" : "")).with_id("status"))
            .child(ui::box(fixed_size(100, 40)).with_id("button").with_interaction({.on_click = [this] { ++clicks; }}))
            .child(std::move(items));
      };
    });
    window = *opened;
    window->set_viewport({400, 300}, 1);
    log = h.platform.logs.at(0).get();
  }

  [[nodiscard]] std::string status_text() const { return window->layout().find("status")->element->text.str(); }

  Harness h;
  App& app = h.app;
  Entity<Status> status = app.new_entity(Status{});
  Entity<OtherEntity> other = app.new_entity(OtherEntity{});
  Window* window = nullptr;
  testing::FakeWindowLog* log = nullptr;
  int builds = 0;
  int clicks = 0;
  bool spinning = false;
  bool spinning_in_list = false;
};

TEST_F(WindowTest, RebuildsOnlyWhenSomethingItReadNotifies) {
  window->render();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(status_text(), "connecting");

  other.update(app, [](OtherEntity&, Context<OtherEntity>& cx) { cx.notify(); });
  EXPECT_FALSE(window->needs_render());

  const int requests = log->render_requests;
  status.update(app, [](Status& s, Context<Status>& cx) {
    s.text = "running";
    cx.notify();
  });
  EXPECT_TRUE(window->needs_render());
  EXPECT_GT(log->render_requests, requests);
  window->render();
  EXPECT_EQ(status_text(), "running");

  app.set_global(Theme{true});  // a global the view read
  window->render();
  EXPECT_EQ(status_text(), "running dark");

  app.refresh_windows();
  window->render();
  EXPECT_EQ(builds, 4);
  window->render();  // nothing changed: lays out again at most, no build
  EXPECT_EQ(builds, 4);
}

struct Font {
  std::string family;
};

TEST_F(WindowTest, TheStyleIsReadAtEveryBuildAndWhatItReadRebuildsTheWindow) {
  const auto root_family = [&] { return std::string(window->layout().boxes()[0].text.family); };
  window->render();
  EXPECT_EQ(window->style(), WindowStyle{});
  EXPECT_EQ(root_family(), "IBM Plex Sans");

  // Without a style of the application's: the direction global, read and tracked.
  app.set_global(ui::ReadingDirection::RightToLeft);
  ASSERT_TRUE(window->needs_render());
  window->render();
  EXPECT_EQ(window->style().direction, ui::ReadingDirection::RightToLeft);

  app.set_window_style([](App& a) {
    const Font* font = a.try_global<Font>();
    return WindowStyle{.text = {.family = font ? font->family : "Fallback", .color = ui::Hsla{0, 0, 0.9f, 1}}};
  });
  window->render();
  EXPECT_EQ(window->style().direction, ui::ReadingDirection::LeftToRight);
  EXPECT_EQ(root_family(), "Fallback");
  EXPECT_EQ(window->layout().find("status")->text.color, (ui::Hsla{0, 0, 0.9f, 1}));

  // The view reads no Font: only the style's read rebuilds the window.
  const int before = builds;
  app.set_global(Font{"IBM Plex Sans Arabic"});
  ASSERT_TRUE(window->needs_render());
  window->render();
  EXPECT_EQ(builds, before + 1);
  EXPECT_EQ(root_family(), "IBM Plex Sans Arabic");
  EXPECT_EQ(window->layout().find("status")->text.family, "IBM Plex Sans Arabic");

  // The direction global is the default style's: no longer read, it no longer rebuilds.
  app.set_global(ui::ReadingDirection::LeftToRight);
  EXPECT_FALSE(window->needs_render());
}

TEST_F(WindowTest, HoverRepaintsWithoutRebuilding) {
  window->render();
  const int repaints = log->repaint_requests;
  window->pointer_move({50, 30});
  EXPECT_EQ(window->pointer().hovered(), "button");
  EXPECT_EQ(log->cursor, ui::Cursor::Hand);
  EXPECT_GT(log->repaint_requests, repaints);
  EXPECT_FALSE(window->needs_render());
  EXPECT_EQ(builds, 1);
}

TEST_F(WindowTest, ClicksAndScrollOffsetsSurviveTheRefreshRebuild) {
  window->render();
  window->wheel({50, 150}, 60);
  EXPECT_EQ(window->layout().find("list")->scroll_offset, 60);
  window->pointer_press({50, 30});
  // The agent refresh lands between press and release.
  status.update(app, [](Status&, Context<Status>& cx) { cx.notify(); });
  window->render();
  window->pointer_release({50, 30});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(window->layout().find("list")->scroll_offset, 60);
}

TEST_F(WindowTest, AnimationFramesRepaintTheSpinnerAloneAndStopWithIt) {
  const auto& measurer = dynamic_cast<ui::testing::FixedAdvanceMeasurer&>(window->platform_window()->measurer());
  window->render();
  EXPECT_EQ(log->frame_requests, 0);  // nothing animates: no frame timer
  spinning = true;
  app.refresh_windows();
  window->render();
  ASSERT_EQ(log->frame_requests, 1);
  const int measured = measurer.calls;
  const ui::Rect spinner = window->layout().find("spinner")->bounds;
  for (int i = 0; i < 5; ++i) window->frame();
  // Every frame paints the spinner's area again, and nothing is built or laid out.
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(measurer.calls, measured);
  EXPECT_FALSE(window->needs_render());
  EXPECT_EQ(log->frame_requests, 6);
  EXPECT_EQ(log->repaint_requests, 0);
  ASSERT_EQ(log->repainted_areas.size(), 5u);
  for (const ui::Rect& area : log->repainted_areas) {
    EXPECT_EQ(area, (ui::Rect{spinner.x - 1, spinner.y - 1, spinner.width + 2, spinner.height + 2}));
  }
  spinning = false;
  app.refresh_windows();
  window->render();
  window->frame();  // the frame asked for before the spinner went
  EXPECT_EQ(log->frame_requests, 6);
  EXPECT_EQ(log->repainted_areas.size(), 5u);

  // One scrolled out of its viewport asks for no frame, until it is scrolled into view.
  spinning_in_list = true;
  app.refresh_windows();
  window->render();
  EXPECT_EQ(log->frame_requests, 6);
  window->wheel({50, 150}, 200);
  EXPECT_EQ(log->frame_requests, 7);
  EXPECT_EQ(window->animated_areas().size(), 1u);
}

TEST(CentredBoundsTest, FitsAndCentresOnThePrimaryDisplay) {
  struct Case {
    std::optional<ui::Rect> display;
    ui::Rect expected;
  };
  const Case cases[] = {
      {ui::Rect{0, 0, 1280, 720}, {120, 10, 1040, 700}},
      {ui::Rect{0, 0, 1024, 600}, {0, 0, 1024, 600}},
      {ui::Rect{0, 0, 1920, 1080}, {440, 190, 1040, 700}},
      {ui::Rect{1920, -200, 1280, 1024}, {2040, -38, 1040, 700}},
      {std::nullopt, {0, 0, 1040, 700}},
  };
  for (const Case& c : cases) EXPECT_EQ(centred_bounds(c.display, {1040, 700}), c.expected);
}

}  // namespace
}  // namespace kc::ui_runtime
