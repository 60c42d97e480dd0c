// kestal-ui: the interface. Start-up in a fixed order (folders, the
// single-instance test, the log, preferences, the command line), then the UI
// framework's run with the launch step. Exit code 0 for a normal end and for a
// second start; 1 with "Error: ..." and its causes on standard error when the
// start-up fails, the window cannot be opened included.
#include <windows.h>

#include <expected>
#include <memory>
#include <string>

#include "kc/i18n/app_dirs.hpp"
#include "kc/i18n/preferences.hpp"
#include "kc/logging/init.hpp"
#include "kc/logging/log.hpp"
#include "kc/sys/single_instance.hpp"
#include "kc/ui-host/dpi.hpp"
#include "kc/ui-host/host.hpp"
#include "kc/ui-runtime/thread_pool.hpp"
#include "launch.hpp"
#include "layout_dump.hpp"
#include "startup.hpp"

namespace {

using kc::ui_app::StartupError;

// The product icon on the window's title, taskbar button and Alt+Tab entry.
void show_program_icon(HWND hwnd) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const struct {
    WPARAM which;
    int metric;
  } sizes[] = {{ICON_BIG, SM_CXICON}, {ICON_SMALL, SM_CXSMICON}};
  for (const auto& size : sizes) {
    const int side = ::GetSystemMetrics(size.metric);
    // Shared icons belong to the system's cache: never destroyed here.
    const auto icon =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, LR_SHARED));
    if (icon) ::SendMessageW(hwnd, WM_SETICON, size.which, reinterpret_cast<LPARAM>(icon));
  }
}

std::expected<void, StartupError> ui_main() {
  const kc::i18n::AppDirs dirs = kc::i18n::data_dirs();

  // Before the log: setting it up empties ui.log, which a running interface
  // is still writing.
  auto claimed = kc::sys::claim_single_instance(kc::ui_app::kUiMutexName);
  if (!claimed) return std::unexpected(StartupError::of(claimed.error()));
  if (!claimed->has_value()) {
    // No log of its own either: this process's run leaves the running one's file alone.
    const bool focused = kc::ui_app::bring_running_window_forward();
    kc::logging::info(kc::ui_app::kTarget, "interface already open", {kc::logging::display("focused", focused)});
    return {};
  }
  kc::sys::Handle instance = std::move(**claimed);

  kc::logging::init_logging("ui", dirs.data_dir);
  kc::logging::info(kc::ui_app::kTarget, "interface starting", {kc::logging::quoted("version", kc::ui_app::kVersion)});

  kc::ui_app::LaunchArgs args = kc::ui_app::launch_args(
      kc::i18n::load_preferences(dirs.config_dir), kc::ui_app::page_argument(kc::ui_app::command_line_arguments()));

  // Wine: refuses the per-monitor v2 context; a fallback takes over.
  (void)kc::ui_host::enable_dpi_awareness();
  auto host = kc::ui_host::Host::create();
  if (!host) {
    kc::logging::error(kc::ui_app::kTarget, "could not start the window host",
                       {kc::logging::display("error", kc::sys::format_sys_error(host.error()))});
    return std::unexpected(StartupError::of(host.error()));
  }
  kc::ui_runtime::ThreadPool background(2, "ui-background");
  kc::ui_runtime::App app(**host, background, (*host)->clock());

  kc::ui_app::LaunchOutcome outcome;
  (*host)->run(app, [&](kc::ui_runtime::App& a) {
    kc::ui_app::launch_ui(a, std::move(args), outcome);
    if (!outcome.window) return;
    show_program_icon(kc::ui_host::native_handle(*outcome.window));
    kc::ui_app::watch_layout_for_tests(*outcome.window);
  });
  if (outcome.window_error) {
    instance.reset();
    return std::unexpected(StartupError::with_context("failed to open the window", std::move(*outcome.window_error)));
  }
  kc::logging::info(kc::ui_app::kTarget, "interface exiting");
  instance.reset();
  return {};
}

void write_error(const std::string& text) {
  // No console: the text is seen only when standard error is redirected.
  const HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const auto result = ui_main();
  if (result) return 0;
  write_error(kc::ui_app::error_report(result.error()));
  return 1;
}
