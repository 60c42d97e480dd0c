// The Win32 platform of the application runtime.
//
// One Host per process, made and run on the UI thread. It owns a hidden
// message window (wake-ups from background threads and the runtime's one
// timer arrive there, so they also get through while a window is being moved
// or resized), the Direct2D factory and the DirectWrite text system. Its
// windows draw their own title bar: the client area covers the whole frame,
// WM_NCHITTEST answers from the element tree, and a render happens only when
// the runtime asks for one. While nothing animates and nothing notifies, the
// thread waits in GetMessage with no timer of its own.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <d2d1.h>
#include <windows.h>

#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"
#include "kc/ui-render/text_system.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-runtime/platform.hpp"
#include "kc/ui/canvas.hpp"

namespace kc::ui_host {

struct HostOptions {
  // The colour a frame is cleared to before the tree paints.
  ui::Color clear{1, 1, 1, 1};
};

class Host final : public ui_runtime::Platform {
public:
  [[nodiscard]] static std::expected<std::unique_ptr<Host>, sys::SysError> create(HostOptions options = {});
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  [[nodiscard]] const ui_runtime::Clock& clock() const { return clock_; }
  [[nodiscard]] ui_render::TextSystem& text() { return *text_; }

  // Runs launch(app) inside an update, then the message loop until quit;
  // returns the exit code (0 after quit).
  int run(ui_runtime::App& app, const std::function<void(ui_runtime::App&)>& launch);
  // Messages the loop has dispatched so far (for idle measurements).
  [[nodiscard]] unsigned long long dispatched() const { return dispatched_; }

  // Platform
  std::function<bool()> waker() override;
  void schedule_timer(std::optional<ui_runtime::Clock::time_point> due) override;
  std::expected<std::unique_ptr<ui_runtime::PlatformWindow>, std::string> open_window(
      const ui_runtime::WindowOptions& options, ui_runtime::Window& window) override;
  [[nodiscard]] std::optional<ui::Rect> primary_display() const override;
  [[nodiscard]] ui_runtime::Appearance system_appearance() const override;
  [[nodiscard]] ui_runtime::Clock::duration hover_time() const override;
  [[nodiscard]] ui_runtime::Clock::duration double_click_time() const override;
  void quit() override;

  // For the host's windows.
  [[nodiscard]] ui_runtime::App* app() const { return app_; }
  [[nodiscard]] ID2D1Factory& direct2d() const { return *factory_.get(); }
  [[nodiscard]] const HostOptions& options() const { return options_; }

private:
  Host(HostOptions options, sys::ComPtr<ID2D1Factory> factory, std::unique_ptr<ui_render::TextSystem> text);
  static LRESULT CALLBACK message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HostOptions options_;
  ui_runtime::SteadyClock clock_;
  sys::ComPtr<ID2D1Factory> factory_;
  std::unique_ptr<ui_render::TextSystem> text_;
  HWND messages_ = nullptr;
  ui_runtime::App* app_ = nullptr;
  unsigned long long dispatched_ = 0;
};

// The system's app theme: dark when AppsUseLightTheme is 0, light otherwise
// (also when the value is absent).
[[nodiscard]] ui_runtime::Appearance read_system_appearance();

// The native window behind a window of the runtime opened by a Host.
[[nodiscard]] HWND native_handle(const ui_runtime::Window& window);

}  // namespace kc::ui_host
