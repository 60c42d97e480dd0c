// The user's appearance and language: the two application globals that hold
// them, and the operations that carry out a choice made in the interface.
//
// A choice is applied to the running interface first and saved afterwards, so
// a save that fails (logged, never reported) leaves the choice in force for
// the rest of the run. The saved record takes its other field from the file
// as it is on disk, never from the running interface. A file whose content is
// not preferences (not TOML, an unknown value, not UTF-8) is moved aside as
// settings.corrupt.toml and a fresh one written (warn "unreadable settings
// file moved aside" {error, path}); a file that cannot be opened is left
// exactly as it was. UI thread only.
#pragma once

#include <filesystem>

#include "kc/i18n/locale.hpp"
#include "kc/ui-runtime/app.hpp"

namespace kc::ui_services {

// The globals are the preferences' own enumerations: unset until the start-up
// sets them; readers of Locale take English while it is unset.
void set_appearance_global(ui_runtime::App& app, i18n::Appearance appearance);
void set_locale_global(ui_runtime::App& app, i18n::Locale locale);

// Sets the global, applies the theme (for system, the mode the operating
// system's windows use now) and saves into settings.toml of the user's
// configuration folder; the overload names that folder.
void set_appearance(i18n::Appearance appearance, ui_runtime::App& app);
void set_appearance(i18n::Appearance appearance, ui_runtime::App& app, const std::filesystem::path& config_dir);

// Sets the global, applies the language's direction and font, redraws every
// window in it and saves, like set_appearance.
void set_language(i18n::Locale locale, ui_runtime::App& app);
void set_language(i18n::Locale locale, ui_runtime::App& app, const std::filesystem::path& config_dir);

}  // namespace kc::ui_services
