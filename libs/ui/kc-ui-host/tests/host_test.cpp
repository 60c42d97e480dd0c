// The window host under a real message loop: the window opens at its bounds,
// answers the frame's hit tests from its tree, shows what the offscreen
// renderer draws, moves when its caption is dragged, turns posted mouse messages
// into a click on the element at the layout's rectangle, hands real keys to
// the view and the system keys to the system, idles without timers and ends
// the loop with 0 when its last window closes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kc/text/bidi.hpp"
#include "kc/ui-host/dpi.hpp"
#include "kc/ui-host/host.hpp"
#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-runtime/thread_pool.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui-theme/palette.hpp"
#include "kc/ui-widgets/chrome.hpp"
#include "kc/ui-widgets/controls.hpp"
#include "kc/ui/scroll.hpp"

namespace kc::ui_host {
namespace {

using namespace std::chrono_literals;
using ui_runtime::App;
using ui_runtime::Task;
using ui_runtime::Window;

// A title bar of the widgets' own with the window's buttons, and a button
// that closes the window.
ui::Element title_bar(App& app, Window& w, ui::Element content = ui::box({.grow = 1})) {
  const ui_theme::AppThemeContext context(app);
  ui::Element bar = ui_widgets::title_bar(context, {.content = std::move(content),
                                                    .maximized = w.maximized(),
                                                    .on_minimize = [&w] { w.minimize(); },
                                                    .on_maximize = [&w] { w.toggle_maximize(); },
                                                    .on_close = [&w] { w.close(); }});
  bar.style.height = ui::rem(3);
  // White, apart from the caption buttons' greys of hover and press.
  bar.style.background = ui::Hsla{0, 0, 1, 1};
  return bar;
}

ui::Element test_view(App& app, Window& w, bool& clicked) {
  ui::Style button;
  button.width = ui::px(120);
  button.height = ui::px(40);
  button.margin = ui::Edges::all(ui::px(40));
  button.background = ui::Hsla{0.6f, 0.5f, 0.5f, 1};
  ui::Style root;
  root.width = ui::percent(100);
  root.height = ui::percent(100);
  root.background = ui::Hsla{0, 0, 1, 1};
  return ui::box(root)
      .child(title_bar(app, w))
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

// The client area as the screen shows it. Wine: a window's own DC reads black
// under a Direct2D target, the screen's holds what is shown.
ui_render::Image capture_client(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  ui_render::Image image{static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom), {}};
  image.bgra.resize(std::size_t{image.width} * image.height * 4);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = client.right;
  info.bmiHeader.biHeight = -client.bottom;  // top down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, client.right, client.bottom, screen, origin.x, origin.y, SRCCOPY);
  GdiFlush();
  std::memcpy(image.bgra.data(), bits, image.bgra.size());
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return image;
}

// The share of pixels from row `from` down whose colour differs by more than a little in a channel.
double mismatch(const ui_render::Image& a, const ui_render::Image& b, std::uint32_t from) {
  if (a.width != b.width || a.height != b.height || a.height <= from) return 1;
  std::size_t differing = 0;
  for (std::size_t i = std::size_t{from} * a.width * 4; i < a.bgra.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(int{a.bgra[i + c]} - int{b.bgra[i + c]}) > 24) {
        ++differing;
        break;
      }
    }
  }
  return static_cast<double>(differing) / (std::size_t{a.height - from} * a.width);
}

// The messages the UI thread takes from its queue while the idle measurement runs.
std::vector<UINT> g_idle_messages;
LRESULT CALLBACK record_message(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && wparam == PM_REMOVE)
    g_idle_messages.push_back(reinterpret_cast<const MSG*>(lparam)->message);
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void send_mouse(DWORD flags, POINT at) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  input.mi.dx = MulDiv(at.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
  input.mi.dy = MulDiv(at.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
  SendInput(1, &input, sizeof(INPUT));
}

// The key messages the UI thread takes from its queue: message and virtual key or character.
std::vector<std::pair<UINT, WPARAM>> g_key_messages;
LRESULT CALLBACK record_key_message(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && wparam == PM_REMOVE) {
    const MSG& msg = *reinterpret_cast<const MSG*>(lparam);
    if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) g_key_messages.emplace_back(msg.message, msg.wParam);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void send_keys(std::initializer_list<std::pair<WORD, bool>> keys) {
  std::vector<INPUT> inputs;
  for (const auto& [key, down] : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The loop ends when the last window closes; a window still open after the limit fails the test and ends it too.
void end_with_the_last_window(App& app, ui_runtime::Subscription& quit_rule, Task& watchdog,
                              ui_runtime::Clock::duration limit = 30s) {
  quit_rule = app.on_window_closed([](App& a) {
    if (a.windows().empty()) a.quit();
  });
  watchdog = app.after(limit, [](App& a) {
    ADD_FAILURE() << "the window never closed";
    a.quit();
  });
}

// Steps for the UI thread, one after another: each waits, asked every 50 ms,
// until its condition holds, then acts. Set up inside the launch step.
class Script {
public:
  Script& step(
      std::string name, std::function<bool()> ready, std::function<void()> act = [] {}) {
    steps_.push_back({std::move(name), std::move(ready), std::move(act)});
    return *this;
  }
  void start(App& app) {
    poll_ = app.after(50ms, [this](App& a) { next(a); });
  }
  // The step it waits at; empty when every step ran.
  [[nodiscard]] std::string waiting_at() const { return done_ < steps_.size() ? steps_[done_].name : ""; }

private:
  struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  void next(App& app) {
    while (done_ < steps_.size() && steps_[done_].ready()) steps_[done_++].act();
    if (done_ < steps_.size()) poll_ = app.after(50ms, [this](App& a) { next(a); });
  }
  std::vector<Step> steps_;
  std::size_t done_ = 0;
  Task poll_;
};

// A host and its application, for the tests that open one window and wait
// for it, step by step, to show what they look for; the loop ends with that
// window, or after 90 s as a failure (Wine shows a first frame late on a busy machine).
class ScriptedHost : public ::testing::Test {
protected:
  void SetUp() override {
    auto created = Host::create();
    ASSERT_TRUE(created.has_value()) << sys::format_sys_error(created.error());
    host = std::move(*created);
    app.emplace(*host, pool, host->clock());
  }
  // Opens the window, lets `steps` add to the script, runs it; the loop's exit code.
  int run(const ui_runtime::WindowOptions& options, std::function<ui::Element(App&, Window&)> view,
          const std::function<void(App&)>& steps) {
    return host->run(*app, [&](App& a) {
      end_with_the_last_window(a, quit_rule, watchdog, 90s);
      auto opened = a.open_window(options, [view](App&, Window&) { return view; });
      ASSERT_TRUE(opened.has_value()) << opened.error();
      window = *opened;
      hwnd = native_handle(*window);
      steps(a);
      script.start(a);
    });
  }

  std::unique_ptr<Host> host;
  ui_runtime::ThreadPool pool{1, "ui-background"};
  std::optional<App> app;
  Window* window = nullptr;
  HWND hwnd = nullptr;
  Script script;
  ui_runtime::Subscription quit_rule;
  Task watchdog;
};
class ScriptedHostRealInput : public ScriptedHost {};

LRESULT hit_test(HWND hwnd, POINT screen) {
  return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(static_cast<short>(screen.x), static_cast<short>(screen.y)));
}

TEST(HostRealInput, OpensClicksThroughTheLayoutAndEndsWhenTheLastWindowCloses) {
  // Wine: refuses the per-monitor v2 context; a fallback must take over.
  const auto awareness = enable_dpi_awareness();
  ASSERT_TRUE(awareness.has_value());
  std::printf("DPI awareness: %s\n", *awareness == DpiAwareness::PerMonitorV2 ? "per-monitor v2"
                                     : *awareness == DpiAwareness::PerMonitor ? "per-monitor"
                                                                              : "system");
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
  double best_mismatch = 1;
  int captures = 0;
  std::function<void(App&)> compare_capture;
  std::function<void(App&)> idle_then_click;
  std::function<void(App&)> drag;
  RECT dragged{};

  const int code = (*host)->run(app, [&](App& a) {
    end_with_the_last_window(a, quit_rule, watchdog);
    expected_bounds = ui_runtime::centred_bounds(a.platform().primary_display(), {1040, 700});
    auto opened = a.open_window({.bounds = *expected_bounds}, [&](App&, Window&) {
      return [&](App& a2, Window& w) { return test_view(a2, w, clicked); };
    });
    ASSERT_TRUE(opened.has_value()) << opened.error();
    window = *opened;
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
      close_button = hit_test(hwnd, centre_on_screen(hwnd, window->layout().find(ui_widgets::kCloseId)->bounds));
      top_edge = hit_test(hwnd, centre_on_screen(hwnd, {300, 0, 1, 1}));
      // The window's pixels against the offscreen render of the same tree;
      // Wine shows the first frames a few seconds late, so look again until they match.
      compare_capture = [&, hwnd](App& a3) {
        ++captures;
        const ui_render::Image shown = capture_client(hwnd);
        auto offscreen = ui_render::OffscreenRenderer::create((*host)->text());
        const ui::Size size = window->viewport();
        const float scale = window->scale();
        auto frame =
            offscreen->render([&](const ui_render::OffscreenOptions&) { return test_view(app, *window, clicked); },
                              {.size = {size.width / scale, size.height / scale}, .scale = scale});
        // Wine: leaves the height of a system caption at the top of a captioned
        // window to the (absent) window manager, so it shows nothing there.
        const auto from = static_cast<std::uint32_t>(std::lround(GetSystemMetrics(SM_CYCAPTION) * 1.5));
        if (frame) best_mismatch = std::min(best_mismatch, mismatch(shown, frame->image, from));
        if (best_mismatch > 0.01 && captures < 40) {
          poll = a3.after(250ms, compare_capture);
        } else {
          drag(a3);
        }
      };
      // The system moves the window while the caption is dragged (real input, through the frame's hit test).
      drag = [&, hwnd](App& a3) {
        const POINT grab = centre_on_screen(hwnd, {300, 0, 10, 48});
        send_mouse(0, grab);
        send_mouse(MOUSEEVENTF_LEFTDOWN, grab);
        poll = a3.after(200ms, [&, hwnd, grab](App& a4) {
          send_mouse(0, {grab.x - 30, grab.y + 20});
          send_mouse(0, {grab.x - 60, grab.y + 40});
          poll = a4.after(200ms, [&, hwnd, grab](App& a5) {
            send_mouse(MOUSEEVENTF_LEFTUP, {grab.x - 60, grab.y + 40});
            poll = a5.after(300ms, [&, hwnd](App& a6) {
              GetWindowRect(hwnd, &dragged);
              idle_then_click(a6);
            });
          });
        });
      };
      idle_then_click = [&, hwnd](App& a3) {
        const ui::Rect box_bounds = window->layout().find("target")->bounds;
        // Idle: nothing animates, nothing notifies; only this timer wakes the thread.
        const unsigned long long before = (*host)->dispatched();
        HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, &record_message, nullptr, GetCurrentThreadId());
        idle = a3.after(1s, [&, hwnd, hook, before, box_bounds](App&) {
          idle_messages = (*host)->dispatched() - before;
          if (hook) UnhookWindowsHookEx(hook);
          const auto x = static_cast<short>(box_bounds.x + box_bounds.width / 2);
          const auto y = static_cast<short>(box_bounds.y + box_bounds.height / 2);
          PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
          PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
          PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        });
      };
      compare_capture(a2);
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

  EXPECT_EQ(dragged.left - actual.left, -60);
  EXPECT_EQ(dragged.top - actual.top, 40);
  EXPECT_EQ(dragged.right - dragged.left, actual.right - actual.left);
  EXPECT_EQ(caption, HTCAPTION);
  EXPECT_EQ(target, HTCLIENT);
  EXPECT_EQ(close_button, HTCLIENT);
  EXPECT_EQ(top_edge, HTTOP);
  EXPECT_LE(best_mismatch, 0.01) << "after " << captures << " captures";
  std::printf("window capture vs offscreen: %.4f of pixels differ (capture %d)\n", best_mismatch, captures);
  std::printf("messages dispatched in one idle second: %llu:", idle_messages);
  for (const UINT m : g_idle_messages) std::printf(" 0x%04x", m);
  std::printf("\n");
}

TEST(HostRealInput, RealKeysReachTheViewAndTheSystemKeepsAltF4) {
  auto host = Host::create();
  ASSERT_TRUE(host.has_value()) << sys::format_sys_error(host.error());
  ui_runtime::ThreadPool pool(1, "ui-background");
  App app(**host, pool, (*host)->clock());
  bool on = false;
  int toggles = 0;
  std::string focused, ring;
  bool foreground = false;
  Window* window = nullptr;
  HHOOK hook = nullptr;
  ui_runtime::Subscription quit_rule;
  Task poll, watchdog;
  std::function<void(App&)> wait_for_layout, wait_for_toggle;
  g_key_messages.clear();

  const int code = (*host)->run(app, [&](App& a) {
    end_with_the_last_window(a, quit_rule, watchdog);
    auto opened = a.open_window({}, [&](App&, Window&) {
      return [&](App& a2, Window&) {
        const ui_theme::AppThemeContext context(a2);
        ui::Style root;
        root.direction = ui::Direction::Row;
        root.align_items = ui::Align::Start;
        root.column_gap = ui::rem(1);
        root.padding = ui::Edges::all(ui::rem(4));
        root.background = ui::Hsla{0, 0, 1, 1};
        return ui::box(root)
            .child(ui_widgets::button(context, {.id = "first", .label = "First", .on_click = [] {}}))
            .child(ui_widgets::switch_control(context, {.id = "toggle", .on = on, .on_change = [&](bool value) {
                                                          on = value;
                                                          ++toggles;
                                                          app.refresh_windows();
                                                        }}));
      };
    });
    ASSERT_TRUE(opened.has_value()) << opened.error();
    window = *opened;
    // Keys go to the foreground window: wait until it is this one.
    wait_for_layout = [&](App& a2) {
      const HWND hwnd = native_handle(*window);
      SetForegroundWindow(hwnd);
      if (!window->layout().find("toggle") || GetForegroundWindow() != hwnd || GetFocus() != hwnd) {
        poll = a2.after(50ms, wait_for_layout);
        return;
      }
      foreground = true;
      hook = SetWindowsHookExW(WH_GETMESSAGE, &record_key_message, nullptr, GetCurrentThreadId());
      send_keys(
          {{VK_TAB, true}, {VK_TAB, false}, {VK_TAB, true}, {VK_TAB, false}, {VK_SPACE, true}, {VK_SPACE, false}});
      poll = a2.after(50ms, wait_for_toggle);
    };
    wait_for_toggle = [&](App& a2) {
      if (toggles == 0) {
        poll = a2.after(50ms, wait_for_toggle);
        return;
      }
      focused = window->keyboard().focused();
      ring = window->keyboard().ring();
      // The system's own: DefWindowProc turns it into SC_CLOSE, and the window closes.
      send_keys({{VK_MENU, true}, {VK_F4, true}, {VK_F4, false}, {VK_MENU, false}});
    };
    poll = a.after(50ms, wait_for_layout);
  });
  if (hook) UnhookWindowsHookEx(hook);

  EXPECT_EQ(code, 0);
  ASSERT_TRUE(foreground) << "the window never came to the foreground";
  EXPECT_EQ(toggles, 1);  // Space once, although WM_CHAR came with it too
  EXPECT_TRUE(on);
  EXPECT_EQ(focused, "toggle");
  EXPECT_EQ(ring, "toggle");
  EXPECT_TRUE(app.windows().empty()) << "Alt+F4 did not close the window";
  const auto seen = [](UINT message, WPARAM key) {
    return std::find(g_key_messages.begin(), g_key_messages.end(), std::pair{message, key}) != g_key_messages.end();
  };
  EXPECT_TRUE(seen(WM_KEYDOWN, VK_TAB));
  EXPECT_TRUE(seen(WM_KEYDOWN, VK_SPACE));
  EXPECT_TRUE(seen(WM_CHAR, L' '));
  EXPECT_TRUE(seen(WM_KEYUP, VK_SPACE));
  EXPECT_TRUE(seen(WM_SYSKEYDOWN, VK_F4));
}

// Arabic text that names no font, colour or direction of its own: a sentence
// whose full stop ends it on the left, a value isolated in it, and a line cut
// with "…", which goes on the reading end too.
ui::Element arabic_view(App& app) {
  const ui_theme::AppThemeContext context(app);
  const ui_theme::Palette palette = ui_theme::palette_for(context);
  ui::Style root;
  root.width = ui::percent(100);
  root.height = ui::percent(100);
  root.padding = ui::Edges::all(ui::rem(3));
  root.row_gap = ui::rem(1);
  root.align_items = ui::Align::End;
  root.background = palette.background;
  ui::Style line;
  line.text.align = ui::TextAlign::Right;
  line.text.size = ui::rem(1.5f);
  line.text.line_height = ui::rem(2.25f);
  ui::Style cut = line;
  cut.width = ui::rem(14);
  cut.text.wrap = ui::TextWrap::Ellipsis;
  return ui::box(root)
      .child(ui::text("جودة اتصالك لحظة بلحظة.", line))                        // "Your connection, moment by moment."
      .child(ui::text("الإشارة " + text::isolate_ltr("-52 dBm") + ".", line))  // "The signal -52 dBm."
      .child(
          ui::text("حزم مفقودة بعد مزوّد الخدمة وخارج سيطرتك", cut).with_id("cut"));  // "Packets lost past the provider"
}

TEST(HostRealInput, ARightToLeftWindowShowsInTheLanguagesFontAndTheThemesTextColourFromItsFirstFrame) {
  auto host = Host::create();
  ASSERT_TRUE(host.has_value()) << sys::format_sys_error(host.error());
  ASSERT_TRUE((*host)->text().has_bundled_fonts());
  ui_runtime::ThreadPool pool(1, "ui-background");
  App app(**host, pool, (*host)->clock());
  Window* window = nullptr;
  ui_runtime::Subscription quit_rule;
  Task poll, watchdog;
  std::function<void(App&)> wait_for_layout, compare_capture;
  double best = 1, ink = 0, left_to_right = 0, default_text = 0;
  bool cut = false;
  int captures = 0;
  ui_render::Image shown;

  const int code = (*host)->run(app, [&](App& a) {
    end_with_the_last_window(a, quit_rule, watchdog);
    ui_theme::style_windows_from_theme(a);
    ui_theme::AppThemeContext context(a);
    ui_theme::apply_locale_font(i18n::Locale::Ar, context);
    ui_theme::apply_theme(true, context);
    auto opened = a.open_window({}, [](App&, Window&) { return [](App& a2, Window&) { return arabic_view(a2); }; });
    ASSERT_TRUE(opened.has_value()) << opened.error();
    window = *opened;
    const auto offscreen = [&](ui::ReadingDirection direction, ui::TextStyle text) {
      auto renderer = ui_render::OffscreenRenderer::create((*host)->text());
      const ui::Size size = window->viewport();
      const float scale = window->scale();
      auto frame = renderer->render([&](const ui_render::OffscreenOptions&) { return arabic_view(app); },
                                    {.size = {size.width / scale, size.height / scale},
                                     .scale = scale,
                                     .direction = direction,
                                     .text = std::move(text)});
      return frame ? frame->image : ui_render::Image{};
    };
    // See the first test: Wine leaves the top of the window to the window manager.
    const auto from = static_cast<std::uint32_t>(std::lround(GetSystemMetrics(SM_CYCAPTION) * 1.5));
    compare_capture = [&, offscreen, from](App& a2) {
      ++captures;
      shown = capture_client(native_handle(*window));
      const ui_render::Image expected = offscreen(window->style().direction, window->style().text);
      // The share of the window that the text inks: a capture of the bare background differs by that much.
      ui_render::Image bare = expected;
      for (std::size_t i = 0; i < bare.bgra.size(); i += 4) {
        std::copy_n(expected.bgra.end() - 4, 4, bare.bgra.begin() + static_cast<std::ptrdiff_t>(i));
      }
      ink = mismatch(expected, bare, from);
      best = std::min(best, mismatch(shown, expected, from));
      if (best > ink / 4 && captures < 40) {
        poll = a2.after(250ms, compare_capture);
        return;
      }
      // The window is nearer to that than to the same tree laid out left to right, or without the root text.
      left_to_right = mismatch(shown, offscreen(ui::ReadingDirection::LeftToRight, window->style().text), from);
      default_text = mismatch(shown, offscreen(window->style().direction, {}), from);
      window->close();
    };
    wait_for_layout = [&](App& a2) {
      const ui::LayoutBox* box = window->layout().find("cut");
      if (!box) {
        poll = a2.after(50ms, wait_for_layout);
        return;
      }
      cut = box->truncated();
      compare_capture(a2);
    };
    poll = a.after(50ms, wait_for_layout);
  });

  EXPECT_EQ(code, 0);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(cut) << "the last line must be cut with an ellipsis";
  EXPECT_GT(ink, 0.001);
  EXPECT_LE(best, ink / 4) << "after " << captures << " captures";
  EXPECT_LT(best, left_to_right);
  EXPECT_LT(best, default_text);
  std::printf(
      "right-to-left capture vs offscreen: %.4f of pixels differ (capture %d, text inks %.4f); left to right "
      "%.4f, default text %.4f\n",
      best, captures, ink, left_to_right, default_text);
  // Kept for a look: the full stop, the sign of -52 dBm and the "…" at the left end.
  for (std::size_t i = 3; i < shown.bgra.size(); i += 4) shown.bgra[i] = 255;  // the screen's copy has no alpha
  if (auto renderer = ui_render::OffscreenRenderer::create((*host)->text())) {
    if (auto png = renderer->encode_png(shown)) {
      if (std::FILE* f = std::fopen("host-rtl-capture.png", "wb")) {
        std::fwrite(png->data(), 1, png->size(), f);
        std::fclose(f);
      }
    }
  }
}

// The page scrolls vertically round a table wider than the window: the wheel
// over the table goes on to the page (the table has nothing to show that way),
// the tilt wheel and Shift with the wheel move the table sideways, and the
// page's thumb follows a real drag.
TEST(HostRealInput, TheWheelChainsOutwardsAndTheThumbDrags) {
  auto host = Host::create();
  ASSERT_TRUE(host.has_value()) << sys::format_sys_error(host.error());
  ui_runtime::ThreadPool pool(1, "ui-background");
  App app(**host, pool, (*host)->clock());
  Window* window = nullptr;
  ui_runtime::Subscription quit_rule;
  Task poll, watchdog;
  std::function<void(App&)> wait_for_layout;
  std::function<void(App&, std::function<bool()>, std::function<void(App&)>)> when;
  bool foreground = false;
  float page_after_wheel = -1, table_after_wheel = -1, table_after_tilt = -1, table_after_shift = -1;
  float page_before_drag = -1, page_after_drag = -1;
  const auto offset = [&](std::string_view id) { return window->layout().find(id)->scroll_offset; };

  const int code = (*host)->run(app, [&](App& a) {
    end_with_the_last_window(a, quit_rule, watchdog);
    auto opened = a.open_window({.bounds = {0, 0, 900, 600}}, [&](App&, Window&) {
      return [&](App& a2, Window&) {
        const ui_theme::AppThemeContext context(a2);
        ui::Style wide;
        wide.width = ui::px(3000);
        wide.height = ui::px(120);
        wide.background = ui::Hsla{0.6f, 0.5f, 0.5f, 1};
        ui::Style tall;
        tall.height = ui::px(3000);
        ui::Element content = ui::box();
        content.child(ui_widgets::scroll_view(context, "table", ui::box(wide), ui::ScrollAxis::Horizontal));
        content.child(ui::box(tall));
        ui::Style root;
        root.width = ui::percent(100);
        root.height = ui::percent(100);
        root.background = ui::Hsla{0, 0, 1, 1};
        return ui::box(root).child(ui_widgets::scroll_view(context, "page", std::move(content)));
      };
    });
    ASSERT_TRUE(opened.has_value()) << opened.error();
    window = *opened;
    // Polls until the condition holds (the watchdog ends a test that waits for ever).
    when = [&](App& a2, std::function<bool()> ready, std::function<void(App&)> then) {
      if (!ready()) {
        poll = a2.after(50ms, [&, ready, then](App& a3) { when(a3, ready, then); });
        return;
      }
      then(a2);
    };
    wait_for_layout = [&](App& a2) {
      const HWND hwnd = native_handle(*window);
      SetForegroundWindow(hwnd);
      when(
          a2, [&, hwnd] { return window->layout().find("table") && GetForegroundWindow() == hwnd; },
          [&, hwnd](App& a3) {
            foreground = true;
            const POINT over_table = centre_on_screen(hwnd, window->layout().find("table")->bounds);
            send_mouse(0, over_table);
            INPUT wheel{};
            wheel.type = INPUT_MOUSE;
            wheel.mi.dwFlags = MOUSEEVENTF_WHEEL;
            wheel.mi.mouseData = static_cast<DWORD>(-WHEEL_DELTA);  // towards the user: further down
            SendInput(1, &wheel, sizeof(INPUT));
            when(
                a3, [&] { return offset("page") > 0; },
                [&, hwnd](App& a4) {
                  page_after_wheel = offset("page");
                  table_after_wheel = offset("table");
                  // Back to the top, so the table is under the pointer again.
                  send_mouse(0, centre_on_screen(hwnd, {10, 10, 1, 1}));
                  SendMessageW(hwnd, WM_KEYDOWN, VK_HOME, 0);
                  when(
                      a4, [&] { return offset("page") == 0; },
                      [&, hwnd](App& a5) {
                        send_mouse(0, centre_on_screen(hwnd, window->layout().find("table")->bounds));
                        INPUT tilt{};
                        tilt.type = INPUT_MOUSE;
                        tilt.mi.dwFlags = MOUSEEVENTF_HWHEEL;
                        tilt.mi.mouseData = WHEEL_DELTA;  // to the right
                        SendInput(1, &tilt, sizeof(INPUT));
                        when(
                            a5, [&] { return offset("table") > 0; },
                            [&, hwnd](App& a6) {
                              table_after_tilt = offset("table");
                              INPUT shifted[3]{};
                              shifted[0].type = INPUT_KEYBOARD;
                              shifted[0].ki.wVk = VK_SHIFT;
                              shifted[1].type = INPUT_MOUSE;
                              shifted[1].mi.dwFlags = MOUSEEVENTF_WHEEL;
                              shifted[1].mi.mouseData = static_cast<DWORD>(-WHEEL_DELTA);
                              shifted[2].type = INPUT_KEYBOARD;
                              shifted[2].ki.wVk = VK_SHIFT;
                              shifted[2].ki.dwFlags = KEYEVENTF_KEYUP;
                              SendInput(3, shifted, sizeof(INPUT));
                              when(
                                  a6, [&] { return offset("table") > table_after_tilt; },
                                  [&, hwnd](App& a7) {
                                    table_after_shift = offset("table");
                                    page_before_drag = offset("page");
                                    const ui::LayoutBox& page = *window->layout().find("page");
                                    const auto thumb = ui::scroll_thumb(page, window->scale(), {});
                                    ASSERT_TRUE(thumb.has_value());
                                    const POINT grab = centre_on_screen(hwnd, thumb->thumb);
                                    send_mouse(0, grab);
                                    send_mouse(MOUSEEVENTF_LEFTDOWN, grab);
                                    send_mouse(0, {grab.x, grab.y + 40});
                                    send_mouse(0, {grab.x, grab.y + 80});
                                    send_mouse(MOUSEEVENTF_LEFTUP, {grab.x, grab.y + 80});
                                    when(
                                        a7, [&] { return offset("page") > 0 && window->pointer().dragging().empty(); },
                                        [&](App&) {
                                          page_after_drag = offset("page");
                                          window->close();
                                        });
                                  });
                            });
                      });
                });
          });
    };
    poll = a.after(50ms, wait_for_layout);
  });

  EXPECT_EQ(code, 0);
  ASSERT_TRUE(foreground) << "the window never came to the foreground";
  EXPECT_GT(page_after_wheel, 0);
  EXPECT_EQ(table_after_wheel, 0);
  EXPECT_GT(table_after_tilt, 0);
  EXPECT_GT(table_after_shift, table_after_tilt);
  EXPECT_EQ(page_before_drag, 0);
  EXPECT_GT(page_after_drag, 0);
}

// How far apart two colours are, in the largest channel difference (0-255).
int colour_distance(const ui_render::Image& image, POINT client, ui::Color colour) {
  const std::size_t i = (std::size_t{static_cast<std::uint32_t>(client.y)} * image.width + client.x) * 4;
  if (i + 3 >= image.bgra.size()) return 255;
  const int want[3] = {static_cast<int>(std::lround(colour.b * 255)), static_cast<int>(std::lround(colour.g * 255)),
                       static_cast<int>(std::lround(colour.r * 255))};
  int distance = 0;
  for (int c = 0; c < 3; ++c) distance = std::max(distance, std::abs(int{image.bgra[i + c]} - want[c]));
  return distance;
}

TEST_F(ScriptedHostRealInput, TheMaximiseButtonIsTheSystemsForSnapLayoutsAndOursToDrawAndClick) {
  bool built_maximized = false;
  LRESULT minimize = 0, maximize = 0, close = 0, caption = 0;
  const auto button = [&] { return window->layout().find(ui_widgets::kMaximizeId); };
  const auto centre = [&] { return centre_on_screen(hwnd, button()->bounds); };
  // A point of the button's background, away from its glyph and below the
  // top rows, which Wine leaves to the (absent) window manager's caption.
  const auto corner = [&] {
    const ui::Rect b = button()->bounds;
    return POINT{static_cast<LONG>(b.x + 4), static_cast<LONG>(b.bottom() - 4)};
  };
  const auto shows = [&](const std::optional<ui::Hsla>& colour) {
    return colour && colour_distance(capture_client(hwnd), corner(), ui::to_color(*colour)) <= 4;
  };
  const auto view = [&](App& a, Window& w) {
    built_maximized = w.maximized();
    return ui::box({.height = ui::percent(100), .background = ui::Hsla{0, 0, 1, 1}}).child(title_bar(a, w));
  };
  const int code = run({.bounds = ui_runtime::centred_bounds(host->primary_display(), {900, 620})}, view, [&](App&) {
    script
        .step(
            "the first layout", [&] { return button() != nullptr; },
            [&] {
              const auto at = [&](std::string_view id) {
                return hit_test(hwnd, centre_on_screen(hwnd, window->layout().find(id)->bounds));
              };
              minimize = at(ui_widgets::kMinimizeId);
              maximize = at(ui_widgets::kMaximizeId);
              close = at(ui_widgets::kCloseId);
              caption = hit_test(hwnd, centre_on_screen(hwnd, {200, 0, 10, 48}));
              send_mouse(0, centre());
            })
        // Over HTMAXBUTTON the pointer comes as WM_NCMOUSEMOVE: the widget's hover.
        .step("the hover", [&] { return window->pointer().hovered() == ui_widgets::kMaximizeId; })
        .step(
            "the hover drawn", [&] { return shows(button()->element->interaction->hover_background); },
            [&] { send_mouse(MOUSEEVENTF_LEFTDOWN, centre()); })
        .step("the press", [&] { return window->pointer().pressed() == ui_widgets::kMaximizeId; })
        .step(
            "the press drawn", [&] { return shows(button()->element->interaction->pressed_background); },
            [&] { send_mouse(MOUSEEVENTF_LEFTUP, centre()); })
        .step(
            "maximised, and built so", [&] { return IsZoomed(hwnd) && built_maximized && !window->needs_render(); },
            [&] {
              // The button moved with the frame.
              send_mouse(0, centre());
              send_mouse(MOUSEEVENTF_LEFTDOWN, centre());
              send_mouse(MOUSEEVENTF_LEFTUP, centre());
            })
        .step(
            "restored, and built so", [&] { return !IsZoomed(hwnd) && !built_maximized; },
            [&] { PostMessageW(hwnd, WM_CLOSE, 0, 0); });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(script.waiting_at(), "");
  EXPECT_EQ(maximize, HTMAXBUTTON);
  EXPECT_EQ(minimize, HTCLIENT);
  EXPECT_EQ(close, HTCLIENT);
  EXPECT_EQ(caption, HTCAPTION);
}

TEST_F(ScriptedHostRealInput, ACutTextShowsItsWholeTextInATooltipAfterTheHoverTime) {
  const ui_runtime::TooltipLook look{
      .background = {0.62f, 0.8f, 0.3f, 1}, .border = {0, 0, 0, 1}, .text = {0, 0, 1, 1}};
  std::chrono::steady_clock::time_point moved, shown;
  std::optional<ui::Rect> bounds;
  ui::Rect client{};
  const auto name = [&] { return window->layout().find("name"); };
  // A point inside the tooltip, on its background.
  const auto inside = [&] { return POINT{static_cast<LONG>(bounds->x + 3), static_cast<LONG>(bounds->y + 3)}; };
  const auto drawn = [&] {
    return colour_distance(capture_client(hwnd), inside(), ui::to_color(look.background)) <= 8;
  };
  const auto view = [](App&, Window&) {
    ui::Style root;
    root.height = ui::percent(100);
    root.padding = ui::Edges::all(ui::rem(4));
    root.background = ui::Hsla{0, 0, 1, 1};
    ui::Style cut;
    cut.min_width = ui::px(0);
    cut.text.wrap = ui::TextWrap::Ellipsis;
    ui::Style holder;
    holder.width = ui::px(120);
    return ui::box(root).child(
        ui::box(holder).child(ui::text("Nour Al-Huda of the very long display name", cut).with_id("name")));
  };
  const int code = run({}, view, [&](App& a) {
    a.set_global(look);
    script
        // Away first: the pointer may have been over the text since the window opened.
        .step(
            "the first layout", [&] { return name() != nullptr && name()->truncated(); },
            [&] {
              send_mouse(0, centre_on_screen(hwnd, {300, 300, 10, 10}));
            })
        .step(
            "the pointer away", [] { return true; },
            [&] {
              moved = std::chrono::steady_clock::now();
              send_mouse(0, centre_on_screen(hwnd, name()->bounds));
            })
        .step(
            "the tooltip", [&] { return window->tooltip() != nullptr; },
            [&] {
              shown = std::chrono::steady_clock::now();
              bounds = window->tooltip()->bounds;
              client = {0, 0, window->viewport().width, window->viewport().height};
            })
        .step("the tooltip drawn", drawn,
              [&] {
                send_mouse(0, centre_on_screen(hwnd, {300, 300, 10, 10}));
              })  // where no tooltip comes from
        .step(
            "the tooltip gone", [&] { return window->tooltip() == nullptr && !drawn(); },
            [&] { PostMessageW(hwnd, WM_CLOSE, 0, 0); });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(script.waiting_at(), "");
  ASSERT_TRUE(bounds.has_value());
  EXPECT_GE(shown - moved, host->hover_time());
  EXPECT_EQ(intersect(*bounds, client), *bounds) << "the tooltip is not inside the window";
}

// The UI messages taken from the queue that end a press: Space's release and the button's.
int g_releases = 0;
LRESULT CALLBACK count_releases(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && wparam == PM_REMOVE) {
    const MSG& msg = *reinterpret_cast<const MSG*>(lparam);
    if ((msg.message == WM_KEYUP && msg.wParam == VK_SPACE) || msg.message == WM_LBUTTONUP) ++g_releases;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// A press that comes again 150 ms after the first, on the button that came in
// its place, while the frame that brings that button takes a second to build:
// the UI thread takes the second press from its queue long after the
// double-click time, though it was made well within it. It acts on nothing.
class BusyQueueHostRealInput : public ScriptedHost, public ::testing::WithParamInterface<bool> {};

TEST_P(BusyQueueHostRealInput, APressMadeAgainAtOnceIsHeldBackHoweverLateTheThreadTakesIt) {
  const bool by_key = GetParam();
  std::string form = "sign-in";
  std::vector<std::string> clicks;
  bool slowed = false;
  std::thread presses;
  HHOOK hook = nullptr;
  g_releases = 0;
  const auto view = [&](App& a, Window&) {
    if (form == "cancel-sign-in" && !slowed) {
      slowed = true;
      Sleep(1000);  // a frame on a loaded machine
    }
    const ui_theme::AppThemeContext context(a);
    ui::Element button = ui_widgets::button(context, {.id = form,
                                                      .label = form,
                                                      .on_click =
                                                          [&, was = form] {
                                                            clicks.push_back(was);
                                                            form = was == "sign-in" ? "cancel-sign-in" : "sign-in";
                                                            a.refresh_windows();
                                                          },
                                                      .focus_slot = "account"});
    button.style.width = ui::px(160);
    return ui::box({.align_items = ui::Align::Start,
                    .height = ui::percent(100),
                    .padding = ui::Edges::all(ui::rem(4)),
                    .background = ui::Hsla{0, 0, 1, 1}})
        .child(std::move(button));
  };
  const auto target = [&] { return window->layout().find(form); };
  const int code = run({}, view, [&](App&) {
    script
        .step(
            "in the foreground",
            [&] {
              SetForegroundWindow(hwnd);
              return target() != nullptr && GetForegroundWindow() == hwnd && GetFocus() == hwnd;
            },
            [&] {
              hook = SetWindowsHookExW(WH_GETMESSAGE, &count_releases, nullptr, GetCurrentThreadId());
              if (by_key) send_keys({{VK_TAB, true}, {VK_TAB, false}});
            })
        .step(
            "Sign in ready", [&] { return !by_key || window->keyboard().focused() == "sign-in"; },
            [&] {
              const POINT at = centre_on_screen(hwnd, target()->bounds);
              presses = std::thread([by_key, at] {
                for (const LONG shift : {0, 12}) {  // apart, so the system makes no double click of them
                  const POINT there{at.x + shift, at.y};
                  if (by_key) {
                    send_keys({{VK_SPACE, true}, {VK_SPACE, false}});
                  } else {
                    send_mouse(0, there);
                    send_mouse(MOUSEEVENTF_LEFTDOWN, there);
                    send_mouse(MOUSEEVENTF_LEFTUP, there);
                  }
                  Sleep(150);
                }
              });
            })
        .step("the second press taken", [&] { return g_releases >= 2; })
        .step(
            "handled", [] { return true; }, [&] { PostMessageW(hwnd, WM_CLOSE, 0, 0); });
  });
  if (presses.joinable()) presses.join();
  if (hook) UnhookWindowsHookEx(hook);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(script.waiting_at(), "");
  EXPECT_TRUE(slowed);
  EXPECT_EQ(clicks, std::vector<std::string>{"sign-in"});
  EXPECT_EQ(form, "cancel-sign-in");
}

INSTANTIATE_TEST_SUITE_P(Presses, BusyQueueHostRealInput, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Space" : "Click"; });

TEST(HostTest, PlainValuesOfTheSystem) {
  const auto display = (*Host::create())->primary_display();
  ASSERT_TRUE(display.has_value());
  EXPECT_GT(display->width, 0);
  EXPECT_GT(display->height, 0);
}

// The frame timer's messages to the window under test (the runtime's own timers go to the message window).
HWND g_timed_window = nullptr;
int g_frame_timers = 0;
LRESULT CALLBACK count_frame_timers(int code, WPARAM wparam, LPARAM lparam) {
  const MSG& msg = *reinterpret_cast<const MSG*>(lparam);
  if (code == HC_ACTION && wparam == PM_REMOVE && msg.message == WM_TIMER && msg.hwnd == g_timed_window) {
    ++g_frame_timers;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST_F(ScriptedHost, RendersOncePerBatchOfNotificationsAndAnimatesBySpinnerAreaAlone) {
  struct Counter {
    int value = 0;
  };
  auto counter = app->new_entity(Counter{});
  int builds = 0, spinner_paints = 0;
  bool spinning = true;
  Task quiet;
  int builds_while_spinning = 0, builds_after_notifies = 0, builds_later = 0, timers_while_still = -1;
  double shown_mismatch = 1;
  const auto view = [&](App& a) {
    ui::Style root;
    root.height = ui::percent(100);
    root.padding = ui::Edges::all(ui::rem(2));
    root.row_gap = ui::rem(1);
    root.background = ui::Hsla{0, 0, 1, 1};
    ui::Element e = ui::box(root);
    if (spinning) {
      e.child(ui_widgets::spinner({.size = ui::rem(2), .clock = [&] {
                                     ++spinner_paints;
                                     return std::chrono::steady_clock::now().time_since_epoch();
                                   }}));
    }
    for (int i = 0; i < 8; ++i) {
      ui::Style row;
      row.height = ui::rem(2);
      row.background = ui::Hsla{0.1f * static_cast<float>(i), 0.6f, 0.5f, 1};
      e.child(
          ui::box(row).child(ui::text("Row " + std::to_string(i) + " of " + std::to_string(counter.read(a).value))));
    }
    return e;
  };
  // The window's pixels against an offscreen render of the same tree, but for the spinner's area.
  std::optional<ui_render::OffscreenRenderer> offscreen;
  auto compared = std::chrono::steady_clock::now();
  const auto shown_as_rendered = [&] {
    const ui::Rect area = window->animated_areas().at(0);
    ui_render::Image shown = capture_client(hwnd);
    if (!offscreen) {
      auto made = ui_render::OffscreenRenderer::create(host->text());
      if (!made) return 1.0;
      offscreen.emplace(std::move(*made));
    }
    const ui::Size size = window->viewport();
    auto frame = offscreen->render(
        [&](const ui_render::OffscreenOptions&) { return view(*app); },
        {.size = {size.width / window->scale(), size.height / window->scale()}, .scale = window->scale()});
    if (!frame || frame->image.bgra.size() != shown.bgra.size()) return 1.0;
    for (auto y = static_cast<std::uint32_t>(area.y); y < std::min<float>(shown.height, area.bottom()); ++y) {
      for (auto x = static_cast<std::uint32_t>(area.x); x < std::min<float>(shown.width, area.right()); ++x) {
        const std::size_t i = (std::size_t{y} * shown.width + x) * 4;
        std::memcpy(&shown.bgra[i], &frame->image.bgra[i], 4);
      }
    }
    const auto from = static_cast<std::uint32_t>(std::lround(GetSystemMetrics(SM_CYCAPTION) * 1.5));
    return mismatch(shown, frame->image, from);
  };
  HHOOK hook = nullptr;
  const auto built = [&](App& a, Window&) {
    ++builds;
    return view(a);
  };
  const int code = run({}, built, [&](App& a) {
    script
        // The spinner turns: frame after frame paints it, and the rest of the window stays as drawn.
        .step("frames of the spinner", [&] { return spinner_paints >= 20; })
        .step(
            "the window shown as rendered",
            [&] {
              // Not at every poll: the comparison costs the UI thread a frame or more.
              if (std::chrono::steady_clock::now() - compared < 250ms) return false;
              shown_mismatch = std::min(shown_mismatch, shown_as_rendered());
              compared = std::chrono::steady_clock::now();
              return shown_mismatch <= 0.01 && spinner_paints >= 40;
            },
            [&] {
              builds_while_spinning = builds;
              for (int i = 0; i < 3; ++i) {
                counter.update(a, [](Counter& c, ui_runtime::Context<Counter>& cx) {
                  ++c.value;
                  cx.notify();
                });
              }
            })
        .step(
            "one build for the three notifications", [&] { return builds > builds_while_spinning; },
            [&] {
              builds_after_notifies = builds;
              spinning = false;
              a.refresh_windows();
            })
        .step(
            "built without the spinner", [&] { return !window->needs_render() && window->animated_areas().empty(); },
            [&] {
              // Still: no frame timer, and nothing built, for half a second.
              g_timed_window = hwnd;
              g_frame_timers = 0;
              hook = SetWindowsHookExW(WH_GETMESSAGE, &count_frame_timers, nullptr, GetCurrentThreadId());
              const int before = builds;
              quiet = a.after(500ms, [&, before](App&) {
                timers_while_still = g_frame_timers;
                builds_later = builds - before;
                PostMessageW(hwnd, WM_CLOSE, 0, 0);
              });
            });
  });
  if (hook) UnhookWindowsHookEx(hook);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(script.waiting_at(), "");
  EXPECT_LE(shown_mismatch, 0.01) << "of the pixels differ outside the spinner";
  EXPECT_EQ(builds_while_spinning, 1) << "animation frames rebuilt the tree";
  EXPECT_EQ(builds_after_notifies, 2);
  EXPECT_LE(timers_while_still, 1) << "the frame timer went on without a spinner";  // one may be on its way
  EXPECT_EQ(builds_later, 0);
}

// Twelve boxes in a row of colours; the one at `changed` in black.
ui::Element boxes_view(int changed) {
  ui::Style root;
  root.width = ui::percent(100);
  root.height = ui::percent(100);
  root.direction = ui::Direction::Row;
  root.wrap = true;
  root.padding = ui::Edges::all(ui::px(60));
  root.background = ui::Hsla{0, 0, 1, 1};
  ui::Element view = ui::box(root);
  for (int i = 0; i < 12; ++i) {
    ui::Style box;
    box.width = ui::px(60);
    box.height = ui::px(60);
    box.margin = ui::Edges::all(ui::px(10));
    box.corner_radius = ui::px(6);
    box.background = i == changed ? ui::Hsla{0, 0, 0, 1} : ui::Hsla{i / 12.0f, 0.7f, 0.5f, 1};
    view.child(ui::box(box).child(ui::text(i == changed ? "now" : std::to_string(i))));
  }
  return view;
}

TEST(HostTest, AFrameDrawnAgainOnlyWhereItChangedShowsAsTheWholeFrame) {
  auto host = Host::create();
  ASSERT_TRUE(host.has_value());
  ui_runtime::ThreadPool pool(1, "ui-background");
  App app(**host, pool, (*host)->clock());
  struct Choice {
    int box = -1;
  };
  auto choice = app.new_entity(Choice{});
  Window* window = nullptr;
  Task poll, watchdog;
  std::function<void(App&)> compare;
  double mismatch_before = 1, mismatch_after = 1;
  int captures = 0;
  std::optional<ui_render::OffscreenRenderer> offscreen;
  const int code = (*host)->run(app, [&](App& a) {
    auto opened = a.open_window({.bounds = ui::Rect{100, 100, 900, 640}}, [&](App&, Window&) {
      return [&](App& a2, Window&) { return boxes_view(choice.read(a2).box); };
    });
    ASSERT_TRUE(opened.has_value());
    window = *opened;
    watchdog = a.after(60s, [](App& a2) { a2.quit(); });
    // Wine shows the first frames a few seconds late: look again until the
    // window shows the offscreen render of the same tree.
    compare = [&](App& a2) {
      ++captures;
      const HWND hwnd = native_handle(*window);
      const ui_render::Image shown = capture_client(hwnd);
      if (!offscreen) offscreen.emplace(*ui_render::OffscreenRenderer::create((*host)->text()));
      const ui::Size size = window->viewport();
      const float scale = window->scale();
      const int box = choice.read(a2).box;
      auto frame = offscreen->render([&](const ui_render::OffscreenOptions&) { return boxes_view(box); },
                                     {.size = {size.width / scale, size.height / scale}, .scale = scale});
      const auto from = static_cast<std::uint32_t>(std::lround(GetSystemMetrics(SM_CYCAPTION) * 1.5));
      double& best = box < 0 ? mismatch_before : mismatch_after;
      if (frame) best = std::min(best, mismatch(shown, frame->image, from));
      if (best > 0.01 && captures < 80) {
        poll = a2.after(250ms, compare);
      } else if (box < 0) {
        // One box changes: the next frame draws only its area again.
        choice.update(a2, [](Choice& c, ui_runtime::Context<Choice>& cx) {
          c.box = 5;
          cx.notify();
        });
        poll = a2.after(250ms, compare);
      } else {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
      }
    };
    poll = a.after(250ms, compare);
    a.on_window_closed([](App& a2) { a2.quit(); }).detach();
  });
  EXPECT_EQ(code, 0);
  EXPECT_LE(mismatch_before, 0.01);
  EXPECT_LE(mismatch_after, 0.01) << "after " << captures << " captures";
}

}  // namespace
}  // namespace kc::ui_host
