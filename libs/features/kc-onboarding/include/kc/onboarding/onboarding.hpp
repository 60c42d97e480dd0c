// The first-run view: the choice of the interface language.
//
// The shell creates one Onboarding entity when the start-up found no usable
// preferences, shows it in place of the sidebar and the pages, and drops it
// when the view reports OnboardingFinished; it is never created again in the
// same run. The chosen language lives in the view (and in the application's
// globals, for the preview) until Continue saves it: closing the window before
// that leaves the preferences file as it was. UI thread only.
#pragma once

#include <cstddef>

#include "kc/i18n/locale.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui/element.hpp"

namespace kc::onboarding {

struct Onboarding {
  i18n::Locale locale = i18n::Locale::En;  // the option selected in the view
};

// Emitted by Continue, after the language has been saved and applied.
struct OnboardingFinished {
  i18n::Locale locale = i18n::Locale::En;
};

[[nodiscard]] ui_runtime::Entity<Onboarding> new_onboarding(ui_runtime::App& app, i18n::Locale locale);

[[nodiscard]] ui::Element render_onboarding(const ui_runtime::Entity<Onboarding>& view, ui_runtime::Window& window,
                                            ui_runtime::App& app);

// The "language" radio group: option 0 English, 1 Arabic, shown at once in
// every window (texts, font, direction) without saving anything. Another
// index changes nothing.
void preview_onboarding_language(Onboarding& view, std::size_t index, ui_runtime::Context<Onboarding>& cx);
// Continue: applies and saves the chosen language into settings.toml of the
// user's configuration folder (a failed save is logged, and the language stays
// for the run), then emits OnboardingFinished with it, also after a failed save.
void finish_onboarding(Onboarding& view, ui_runtime::Context<Onboarding>& cx);

}  // namespace kc::onboarding
