#include "kc/ui-services/preferences.hpp"

#include <expected>
#include <string_view>

#include "kc/i18n/app_dirs.hpp"
#include "kc/i18n/preferences.hpp"
#include "kc/logging/log.hpp"
#include "kc/sys/text.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"

namespace kc::ui_services {
namespace {

constexpr std::string_view kAppearanceTarget = "kc_ui_services::appearance";
constexpr std::string_view kLocalizationTarget = "kc_ui_services::localization";

// Reads the file and saves the record `change` makes of it (the defaults when
// there is no file). A file whose content can never be read would otherwise
// refuse every choice for good (and bring the onboarding back at each start):
// it is moved aside as settings.corrupt.toml, keeping the user's bytes, and a
// fresh file is written. A file that could not be opened stops before any
// write, so nothing is lost while it is locked or out of reach.
template <typename Change>
std::expected<void, i18n::SettingsError> save_changed(const std::filesystem::path& config_dir,
                                                      std::string_view target, Change change) {
  auto stored = i18n::load_preferences(config_dir);
  if (!stored) {
    if (!stored.error().unreadable_content()) return std::unexpected(std::move(stored.error()));
    if (auto moved = i18n::set_aside_preferences(config_dir); !moved) return std::unexpected(std::move(moved.error()));
    logging::warn(target, "unreadable settings file moved aside",
                  {logging::display("error", stored.error().message()),
                   logging::display("path", sys::to_utf8((config_dir / i18n::kCorruptSettingsFileName).wstring()))});
    stored = std::optional<i18n::Preferences>();
  }
  i18n::Preferences preferences = stored->value_or(i18n::Preferences{});
  change(preferences);
  return i18n::save_preferences(config_dir, preferences);
}

}  // namespace

void set_appearance_global(ui_runtime::App& app, i18n::Appearance appearance) { app.set_global(appearance); }

void set_locale_global(ui_runtime::App& app, i18n::Locale locale) { app.set_global(locale); }

void set_appearance(i18n::Appearance appearance, ui_runtime::App& app) {
  set_appearance(appearance, app, i18n::data_dirs().config_dir);
}

void set_appearance(i18n::Appearance appearance, ui_runtime::App& app, const std::filesystem::path& config_dir) {
  set_appearance_global(app, appearance);
  bool dark = appearance == i18n::Appearance::Dark;
  if (appearance == i18n::Appearance::System) {
    dark = app.platform().system_appearance() == ui_runtime::Appearance::Dark;
  }
  ui_theme::AppThemeContext context(app);
  ui_theme::apply_theme(dark, context);

  const auto saved = save_changed(config_dir, kAppearanceTarget, [&](i18n::Preferences& p) { p.appearance = appearance; });
  if (!saved) {
    logging::error(kAppearanceTarget, "could not save appearance",
                   {logging::display("error", saved.error().message())});
  }
}

void set_language(i18n::Locale locale, ui_runtime::App& app) {
  set_language(locale, app, i18n::data_dirs().config_dir);
}

void set_language(i18n::Locale locale, ui_runtime::App& app, const std::filesystem::path& config_dir) {
  set_locale_global(app, locale);
  ui_theme::AppThemeContext context(app);
  ui_theme::apply_locale_font(locale, context);
  app.refresh_windows();

  const auto saved = save_changed(config_dir, kLocalizationTarget, [&](i18n::Preferences& p) { p.locale = locale; });
  if (!saved) {
    logging::error(kLocalizationTarget, "could not save language",
                   {logging::display("error", saved.error().message())});
  }
}

}  // namespace kc::ui_services
