// The launch step: theme, language and appearance, the quit rule, and the
// main window with the shell as its content; and the observer that keeps the
// theme in step with Windows while the appearance preference is "system".
//
// The UI framework runs launch_ui once, on the UI thread, inside an update;
// everything here stays on that thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kc/settings/startup.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-runtime/platform.hpp"
#include "kc/ui-services/account.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "startup.hpp"

namespace kc::ui_app {

inline constexpr ui::Size kPreferredWindowSize{1040, 700};
inline constexpr ui::Size kMinimumWindowSize{860, 600};
inline constexpr std::string_view kWindowTitle = "KESTAL Core";

// The main window's options for the primary display (none: the origin):
// min(display, 1040 × 700) centred on it, at least 860 × 600.
[[nodiscard]] ui_runtime::WindowOptions main_window_options(std::optional<ui::Rect> display);

// Whether the theme is dark for a preference, given the system's reading.
[[nodiscard]] bool dark_for(i18n::Appearance preference, ui_runtime::Appearance system);

// What the launch step reports back to the start-up.
struct LaunchOutcome {
  std::optional<std::string> window_error;  // the main window could not be opened; the application quits
  ui_runtime::Window* window = nullptr;
};

// The long-lived service entities the launch step makes; the defaults are the real ones.
struct LaunchServices {
  std::function<ui_runtime::Entity<ui_services::AgentConnection>(ui_runtime::App&)> agent = [](ui_runtime::App& app) {
    return ui_services::new_agent_connection(app);
  };
  // Made with its session check started.
  std::function<ui_runtime::Entity<ui_services::Account>(ui_runtime::App&)> account = [](ui_runtime::App& app) {
    return ui_services::new_account(app);
  };
  // Where the Settings page finds the start-with-Windows value.
  std::function<settings::StartupEntry()> startup = [] { return settings::StartupEntry::windows(); };
};

void launch_ui(ui_runtime::App& app, LaunchArgs args, LaunchOutcome& outcome, const LaunchServices& services = {});

// Re-applies the theme from the window's new reading unless the preference is
// light or dark.
void on_system_appearance_changed(ui_runtime::Window& window, ui_runtime::App& app);

}  // namespace kc::ui_app
