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
struct Other {
  int value = 0;
};
struct Theme {
  bool dark = false;
};

// A window whose view reads the Status entity and the Theme global and shows
// a button; the spinner animates while `spinning` is set.
class WindowTest : public ::testing::Test {
protected:
  WindowTest() {
    auto opened = app.open_window(WindowOptions{}, [this](App&, Window&) {
      return [this](App& a, Window& w) {
        ++builds;
        const Status& s = status.read(a);
        const Theme* theme = a.try_global<Theme>();
        if (spinning) w.request_animation_frame();
        ui::Style list = fixed_size(200, 100);
        list.overflow = ui::Overflow::ScrollY;
        ui::Element items = ui::box(list).with_id("list");
        for (int i = 0; i < 5; ++i) items.child(ui::box(fixed_size(200, 40)));
        return ui::box(fixed_size(400, 300))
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
  Entity<Other> other = app.new_entity(Other{});
  Window* window = nullptr;
  testing::FakeWindowLog* log = nullptr;
  int builds = 0;
  int clicks = 0;
  bool spinning = false;
};

TEST_F(WindowTest, RebuildsOnlyWhenSomethingItReadNotifies) {
  window->render();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(status_text(), "connecting");

  other.update(app, [](Other&, Context<Other>& cx) { cx.notify(); });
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

TEST_F(WindowTest, AnimationFramesAreAskedForOnlyWhileTheViewAnimates) {
  window->render();
  EXPECT_EQ(log->frame_requests, 0);
  spinning = true;
  app.refresh_windows();
  window->render();
  EXPECT_EQ(log->frame_requests, 1);
  window->frame();
  EXPECT_EQ(log->frame_requests, 2);
  spinning = false;
  window->frame();
  EXPECT_EQ(log->frame_requests, 2);
}

TEST_F(WindowTest, AppearanceObserversRunOnAChange) {
  std::vector<Appearance> seen;
  Subscription sub = window->observe_appearance([&](App&, Window& w) { seen.push_back(w.appearance()); });
  window->set_appearance(Appearance::Dark);
  window->set_appearance(Appearance::Dark);  // no change
  window->set_appearance(Appearance::Light);
  window->set_appearance(Appearance::Light, true);  // announced: heard although unchanged
  EXPECT_EQ(seen, (std::vector<Appearance>{Appearance::Dark, Appearance::Light, Appearance::Light}));
}

TEST_F(WindowTest, CaptionButtonsDriveTheWindow) {
  auto opened = app.open_window(WindowOptions{}, [](App&, Window&) {
    return [](App&, Window& w) {
      ui::Style bar = fixed_size(400, 32);
      bar.direction = ui::Direction::Row;
      bar.justify = ui::Justify::End;
      return ui::box(bar).child(caption_buttons(w, CaptionButtonStyle{}));
    };
  });
  Window& w = **opened;
  testing::FakeWindowLog& wlog = *h.platform.logs.at(1);
  w.set_viewport({400, 32}, 1);
  w.render();
  const auto click = [&](const char* id) {
    const ui::Rect r = w.layout().find(id)->bounds;
    const ui::Point centre{r.x + r.width / 2, r.y + r.height / 2};
    EXPECT_EQ(w.frame_hit(centre, 4), FrameHit::Client);
    w.pointer_press(centre);
    w.pointer_release(centre);
  };
  EXPECT_EQ(w.layout().find("window-close")->bounds.right(), 400);
  click("window-minimize");
  click("window-maximize");
  EXPECT_EQ(wlog.minimized, 1);
  EXPECT_EQ(wlog.maximize_toggles, 1);
  click("window-close");
  EXPECT_TRUE(wlog.closed);
  EXPECT_EQ(app.windows().size(), 1u);
  h.settle();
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
