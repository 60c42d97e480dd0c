/*
 * Prepares what the launch step needs and reports what went wrong before it: error values become
 * printable text, and the command line and loaded preferences become a LaunchArgs. page_argument
 * relies on the layout that command_line_arguments yields, with the program's path at index 0.
 * bring_running_window_forward stands apart and touches only another process's window.
 */
#include "startup.hpp"

#include <windows.h>
// (after windows.h, which it needs)
#include <shellapi.h>

#include <utility>

#include "kc/logging/log.hpp"
#include "kc/sys/process.hpp"
#include "kc/sys/text.hpp"
#include "kc/ui-services/window_search.hpp"

namespace kc::ui_app {

StartupError StartupError::of(const sys::SysError& error) {
  return {sys::format_sys_error(error), {sys::format_os_error(error.code(), error.error_info())}};
}

StartupError StartupError::with_context(std::string_view context, std::string cause) {
  // The text copies the cause before the return statement moves it into the list; the other way
  // round the text would lose it.
  std::string text = std::string(context) + ": " + cause;
  return {std::move(text), {std::move(cause)}};
}

std::string error_report(const StartupError& error) {
  std::string report = "Error: " + error.text + "\n";
  if (!error.causes.empty()) {
    report += "\nCaused by:\n";
    for (const std::string& cause : error.causes) report += "    " + cause + "\n";
  }
  return report;
}

std::optional<std::string> page_argument(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--page") continue;
    // The first "--page" decides: with nothing after it the result is empty, and in "--page --page
    // x" the page is "--page".
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> command_line_arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(sys::to_utf8(argv[i]));
  ::LocalFree(argv);
  return args;
}

LaunchArgs launch_args(const std::expected<std::optional<i18n::Preferences>, i18n::SettingsError>& loaded,
                       std::optional<std::string> page) {
  LaunchArgs args{.page = std::move(page)};
  if (!loaded) {
    logging::error(kTarget, "settings unreadable; using defaults",
                   {logging::display("error", loaded.error().message())});
    return args;
  }
  // A successful load without preferences keeps the defaults, onboarding included; only stored
  // preferences turn onboarding off.
  if (*loaded) {
    args.locale = (*loaded)->locale;
    args.appearance = (*loaded)->appearance;
    args.show_onboarding = false;
  }
  return args;
}

bool bring_running_window_forward() {
  const auto own_path = sys::process_image_path(::GetCurrentProcess());
  if (!own_path) return false;
  ui_services::WindowSearch search{.image_path = *own_path, .process_id = ::GetCurrentProcessId()};
  ::EnumWindows(&ui_services::find_process_window, reinterpret_cast<LPARAM>(&search));
  // The answer is read from the search, since EnumWindows also returns FALSE when its callback
  // ends the enumeration early.
  if (!search.found) return false;
  if (::IsIconic(search.window)) ::ShowWindow(search.window, SW_RESTORE);
  ::SetForegroundWindow(search.window);
  return true;
}

}  // namespace kc::ui_app
