/*
 * Sets up theme, language and appearance before any window exists, then opens the main window with
 * the shell as its content. launch_ui stores the preference as a global, and the appearance
 * observer registered while the window is built reads that same global to decide whether a change
 * of the system's mode counts. Both services are made before the window because its builder hands
 * them to the shell. A failed open leaves its text in the outcome and quits the application;
 * otherwise the outcome carries the window.
 */
#include "launch.hpp"

#include <utility>

#include "kc/logging/log.hpp"
#include "kc/ui-services/preferences.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "shell.hpp"

namespace kc::ui_app {

ui_runtime::WindowOptions main_window_options(std::optional<ui::Rect> display) {
  return {.bounds = ui_runtime::centred_bounds(display, kPreferredWindowSize),
          .min_size = kMinimumWindowSize,
          .title = std::string(kWindowTitle)};
}

// System leaves the switch and takes the system's reading: (System, Dark) gives true, (Light,
// Dark) gives false.
bool dark_for(i18n::Appearance preference, ui_runtime::Appearance system) {
  switch (preference) {
    case i18n::Appearance::Light: return false;
    case i18n::Appearance::Dark: return true;
    case i18n::Appearance::System: break;
  }
  return system == ui_runtime::Appearance::Dark;
}

void on_system_appearance_changed(ui_runtime::Window& window, ui_runtime::App& app) {
  const auto* preference = app.try_global<i18n::Appearance>();
  // A preference that was never set counts as System and follows the window.
  if (preference && *preference != i18n::Appearance::System) return;
  ui_theme::AppThemeContext context(app);
  ui_theme::apply_theme(window.appearance() == ui_runtime::Appearance::Dark, context);
}

void launch_ui(ui_runtime::App& app, LaunchArgs args, LaunchOutcome& outcome, const LaunchServices& services) {
  ui_theme::AppThemeContext context(app);
  // Every window then opens in the language's direction and font, in the theme's text colour.
  ui_theme::style_windows_from_theme(app);
  // The bundled faces were registered when the host made its text system.
  const ui_runtime::Appearance system = app.platform().system_appearance();
  ui_theme::apply_theme(system == ui_runtime::Appearance::Dark, context);

  ui_services::set_locale_global(app, args.locale);
  ui_theme::apply_locale_font(args.locale, context);
  ui_services::set_appearance_global(app, args.appearance);
  // The preference has the last word: with Light on a dark system, the first pass applied dark and
  // this one applies light.
  ui_theme::apply_theme(dark_for(args.appearance, system), context);

  app.on_window_closed([](ui_runtime::App& a) {
       if (a.windows().empty()) a.quit();
     })
      .detach();

  // Its refresh loop starts at once.
  ui_runtime::Entity<ui_services::AgentConnection> agent = services.agent(app);
  // Restoring until the kept session has been checked in the background.
  ui_runtime::Entity<ui_services::Account> account = services.account(app);

  // The locale and appearance are read above because args moves into the builder here. The builder
  // in turn moves the page and the startup entry out, so it is good for a single run.
  auto opened = app.open_window(main_window_options(app.platform().primary_display()),
                                [args = std::move(args), agent, account, startup = services.startup()](
                                    ui_runtime::App& a, ui_runtime::Window& window) mutable {
                                  window
                                      .observe_appearance([](ui_runtime::App& app, ui_runtime::Window& w) {
                                        on_system_appearance_changed(w, app);
                                      })
                                      .detach();
                                  ShellArgs shell_args{.agent = agent,
                                                       .account = account,
                                                       .initial_page = std::move(args.page),
                                                       .show_onboarding = args.show_onboarding,
                                                       .startup = std::move(startup)};
                                  return shell_root(a, window, std::move(shell_args));
                                });
  if (!opened) {
    // Logged first, since the next line moves the text away.
    logging::error(kTarget, "failed to open the window", {logging::display("error", opened.error())});
    outcome.window_error = std::move(opened.error());
    app.quit();
    return;
  }
  outcome.window = *opened;
}

}  // namespace kc::ui_app
