// What the application runtime needs from the system it runs on.
//
// The runtime itself is portable: the window host implements these interfaces
// with Win32, tests with fakes they drive by hand. The Platform and the
// PlatformWindows it opens are used from the UI thread only, except the
// waker, which any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kc/ui/geometry.hpp"
#include "kc/ui/interaction.hpp"
#include "kc/ui/text_measurer.hpp"

namespace kc::ui_runtime {

class Clock {
public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  [[nodiscard]] virtual time_point now() const = 0;
};

class SteadyClock final : public Clock {
public:
  [[nodiscard]] time_point now() const override { return std::chrono::steady_clock::now(); }
};

// Runs jobs away from the UI thread. Any thread may spawn.
class BackgroundExecutor {
public:
  virtual ~BackgroundExecutor() = default;
  virtual void spawn(std::function<void()> job) = 0;
};

// The system's light or dark setting for applications.
enum class Appearance : std::uint8_t { Light, Dark };

struct WindowOptions {
  ui::Rect bounds{0, 0, 1040, 700};  // logical pixels, outer frame
  ui::Size min_size{860, 600};       // logical pixels
  std::string title{};               // for the taskbar; the client draws its own title bar
};

// The native side of one window.
class PlatformWindow {
public:
  virtual ~PlatformWindow() = default;
  // Render soon, once: the host posts one render however often it is asked
  // before that render runs.
  virtual void request_render() = 0;
  // Call Window::frame at the next display frame (an animation is running).
  virtual void request_frame() = 0;
  // Paint the current layout again; the tree and its layout stay (hover, press).
  virtual void request_repaint() = 0;
  // The same for one area of the window (device pixels) and what reaches into it.
  virtual void request_repaint(const ui::Rect& area) = 0;
  virtual void set_cursor(ui::Cursor cursor) = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  [[nodiscard]] virtual bool maximized() const = 0;
  // Closes the window; the host reports it with App::window_closed.
  virtual void close() = 0;
  // The text system that lays out this window's text.
  [[nodiscard]] virtual ui::TextMeasurer& measurer() = 0;
};

class Window;

class Platform {
public:
  virtual ~Platform() = default;
  // Wakes the UI thread to run what background threads posted; callable from
  // any thread, also after the platform is gone (then it does nothing). It
  // returns whether the wake-up was delivered: after a failed one the next
  // post tries again.
  [[nodiscard]] virtual std::function<bool()> waker() = 0;
  // The earliest timer changed: wake the UI thread then (none: no timer at all).
  virtual void schedule_timer(std::optional<Clock::time_point> due) = 0;
  virtual std::expected<std::unique_ptr<PlatformWindow>, std::string> open_window(const WindowOptions& options,
                                                                                  Window& window) = 0;
  // The primary display's bounds in logical pixels, when there is one.
  [[nodiscard]] virtual std::optional<ui::Rect> primary_display() const = 0;
  [[nodiscard]] virtual Appearance system_appearance() const = 0;
  // How long the pointer rests on an element before its tooltip shows.
  [[nodiscard]] virtual Clock::duration hover_time() const { return std::chrono::milliseconds(400); }
  // How close two presses come to make one repeated gesture, of whichever
  // kind (the system's double-click time).
  [[nodiscard]] virtual Clock::duration double_click_time() const { return std::chrono::milliseconds(500); }
  // Ends the event loop once the current message is handled.
  virtual void quit() = 0;
};

// Window bounds for a display: min(display, preferred) centred on the
// display; without a display the preferred size at the origin.
[[nodiscard]] ui::Rect centred_bounds(std::optional<ui::Rect> display, ui::Size preferred);

}  // namespace kc::ui_runtime
