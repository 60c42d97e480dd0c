// The window host under a real message loop: the window opens at its bounds,
// answers the frame's hit tests from its tree, turns posted mouse messages
// into a click on the element at the layout's rectangle, idles without timers
// and ends the loop with 0 when its last window closes.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "kc/ui-host/dpi.hpp"
#include "kc/ui-host/host.hpp"
#include "kc/ui-runtime/thread_pool.hpp"

namespace kc::ui_host {
namespace {

using namespace std::chrono_literals;
using ui_runtime::App;
using ui_runtime::Task;
using ui_runtime::Window;

ui::Style bar_style() {
  ui::Style s;
  s.direction = ui::Direction::Row;
  s.height = ui::rem(3);
  s.shrink = 0;
  s.background = ui::Hsla{0, 0, 0.95f, 1};
  return s;
}

ui::Element test_view(Window& w, bool& clicked) {
  ui::Style grow;
  grow.grow = 1;
  ui::Style button;
  button.width = ui::px(120);
  button.height = ui::px(40);
  button.margin = ui::Edges::all(ui::px(40));
  button.background = ui::Hsla{0.6f, 0.5f, 0.5f, 1};
  ui::Style root;
  root.width = ui::percent(100);
  root.height = ui::percent(100);
  return ui::box(root)
      .child(ui::box(bar_style())
                 .with_id("title-bar")
                 .with_interaction({.window_area = ui::WindowArea::Caption})
                 .child(ui::box(grow))
                 .child(ui_runtime::caption_buttons(w, {})))
      .child(ui::box().child(ui::box(button).with_id("target").with_interaction({.on_click = [&clicked, &w] {
        clicked = true;
        w.close();
      }})));
}

POINT centre_on_screen(HWND hwnd, const ui::Rect& r) {
  POINT p{static_cast<LONG>(r.x + r.width / 2), static_cast<LONG>(r.y + r.height / 2)};
  ClientToScreen(hwnd, &p);
  return p;
}

LRESULT hit_test(HWND hwnd, POINT screen) {
  return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(static_cast<short>(screen.x), static_cast<short>(screen.y)));
}

TEST(HostTest, OpensClicksThroughTheLayoutAndEndsWhenTheLastWindowCloses) {
  // Wine: refuses the per-monitor v2 context; a fallback must take over.
  ASSERT_TRUE(enable_dpi_awareness().has_value());
  auto host = Host::create();
  ASSERT_TRUE(host.has_value()) << sys::format_sys_error(host.error());
  ui_runtime::ThreadPool pool(1, "ui-background");
  App app(**host, pool, (*host)->clock());

  bool clicked = false;
  Window* window = nullptr;
  ui_runtime::Subscription quit_rule;
  Task poll, idle, watchdog;
  std::function<void(App&)> wait_for_layout;
  std::optional<ui::Rect> expected_bounds;
  RECT actual{};
  MINMAXINFO limits{};
  LRESULT caption = 0, target = 0, close_button = 0, top_edge = 0;
  unsigned long long idle_messages = 0;

  const int code = (*host)->run(app, [&](App& a) {
    quit_rule = a.on_window_closed([](App& a2) {
      if (a2.windows().empty()) a2.quit();
    });
    expected_bounds = ui_runtime::centred_bounds(a.platform().primary_display(), {1040, 700});
    auto opened = a.open_window({.bounds = *expected_bounds},
                                [&](App&, Window&) { return [&](App&, Window& w) { return test_view(w, clicked); }; });
    ASSERT_TRUE(opened.has_value()) << opened.error();
    window = *opened;
    watchdog = a.after(30s, [](App& a2) {
      ADD_FAILURE() << "the window never closed";
      a2.quit();
    });
    wait_for_layout = [&](App& a2) {
      const ui::LayoutBox* box = window->layout().find("target");
      if (!box) {
        poll = a2.after(50ms, wait_for_layout);
        return;
      }
      const HWND hwnd = native_handle(*window);
      GetWindowRect(hwnd, &actual);
      SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
      caption = hit_test(hwnd, centre_on_screen(hwnd, {200, 0, 10, 48}));
      target = hit_test(hwnd, centre_on_screen(hwnd, box->bounds));
      close_button = hit_test(hwnd, centre_on_screen(hwnd, window->layout().find("window-close")->bounds));
      top_edge = hit_test(hwnd, centre_on_screen(hwnd, {300, 0, 1, 1}));
      // Idle: nothing animates, nothing notifies; only this timer wakes the thread.
      const unsigned long long before = (*host)->dispatched();
      idle = a2.after(1s, [&, hwnd, before, box_bounds = box->bounds](App&) {
        idle_messages = (*host)->dispatched() - before;
        const auto x = static_cast<short>(box_bounds.x + box_bounds.width / 2);
        const auto y = static_cast<short>(box_bounds.y + box_bounds.height / 2);
        PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
      });
    };
    poll = a.after(50ms, wait_for_layout);
  });

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(app.windows().empty());

  const float scale = static_cast<float>(primary_display_dpi()) / USER_DEFAULT_SCREEN_DPI;
  ASSERT_TRUE(expected_bounds.has_value());
  EXPECT_EQ(actual.left, std::lround(expected_bounds->x * scale));
  EXPECT_EQ(actual.top, std::lround(expected_bounds->y * scale));
  EXPECT_EQ(actual.right - actual.left, std::lround(expected_bounds->width * scale));
  EXPECT_EQ(actual.bottom - actual.top, std::lround(expected_bounds->height * scale));
  EXPECT_EQ(limits.ptMinTrackSize.x, std::lround(860 * scale));
  EXPECT_EQ(limits.ptMinTrackSize.y, std::lround(600 * scale));

  EXPECT_EQ(caption, HTCAPTION);
  EXPECT_EQ(target, HTCLIENT);
  EXPECT_EQ(close_button, HTCLIENT);
  EXPECT_EQ(top_edge, HTTOP);
  std::printf("messages dispatched in one idle second: %llu\n", idle_messages);
}

TEST(HostTest, PlainValuesOfTheSystem) {
  const auto display = (*Host::create())->primary_display();
  ASSERT_TRUE(display.has_value());
  EXPECT_GT(display->width, 0);
  EXPECT_GT(display->height, 0);
}

}  // namespace
}  // namespace kc::ui_host
