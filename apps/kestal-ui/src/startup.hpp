// The interface's start-up before the UI framework runs: the single-instance
// test, bringing a running window forward, the preferences with the
// onboarding decision, the command line, and the report of a start-up
// failure on standard error.
//
// Everything here runs on the main thread, in ui_main's order; nothing keeps
// state between calls.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kc/i18n/locale.hpp"
#include "kc/i18n/preferences.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::ui_app {

inline constexpr std::string_view kTarget = "kestal_ui";
inline constexpr std::string_view kUiMutexName = R"(Local\KESTAL-Core-UI)";
inline constexpr std::string_view kVersion = "0.2.0";

// What the start-up hands to the launch step, once.
struct LaunchArgs {
  std::optional<std::string> page;  // the argument after "--page", verbatim
  i18n::Locale locale = i18n::Locale::En;
  bool show_onboarding = true;  // no usable preferences were found
  i18n::Appearance appearance = i18n::Appearance::System;
};

// A start-up failure as standard error shows it: the error's text, then its
// chain of causes.
struct StartupError {
  std::string text;
  std::vector<std::string> causes;

  // "{operation} failed: {source}", caused by the source.
  [[nodiscard]] static StartupError of(const sys::SysError& error);
  // "{context}: {cause}", caused by the cause.
  [[nodiscard]] static StartupError with_context(std::string_view context, std::string cause);
};

// "Error: {text}\n", then "\nCaused by:\n" and each cause indented by four
// spaces on a line of its own.
[[nodiscard]] std::string error_report(const StartupError& error);

// The argument after the first argument that is exactly "--page"; `args`
// holds the program's own path first, which is never an option.
[[nodiscard]] std::optional<std::string> page_argument(std::span<const std::string> args);

// The process's arguments as GetCommandLineW splits them by the Windows rules,
// the program's path first.
[[nodiscard]] std::vector<std::string> command_line_arguments();

// The language, appearance and onboarding decision from what loading the
// preferences gave; an unreadable file is logged and counts as none.
[[nodiscard]] LaunchArgs launch_args(const std::expected<std::optional<i18n::Preferences>, i18n::SettingsError>& loaded,
                                     std::optional<std::string> page);

// Restores (when minimised) and focuses the first visible, unowned top-level
// window of another process running this very program; true when one was found.
bool bring_running_window_forward();

}  // namespace kc::ui_app
