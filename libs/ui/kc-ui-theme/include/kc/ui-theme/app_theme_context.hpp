// The theme context over the application runtime: the theme and the layout
// direction are the application's globals of their types, so a window whose
// build read them rebuilds when they are set, and their observers run when
// the update that set them ends.
//
// Borrows the App, which must outlive it. UI thread only.
#pragma once

#include <optional>

#include "kc/ui-runtime/app.hpp"
#include "kc/ui-theme/theme_context.hpp"

namespace kc::ui_theme {

class AppThemeContext final : public ThemeContext {
public:
  explicit AppThemeContext(ui_runtime::App& app) : app_(app) {}

  [[nodiscard]] const Theme* theme() const override;
  void set_theme(Theme theme) override;
  void theme_changed() override;
  [[nodiscard]] std::optional<LayoutDirection> layout_direction() const override;
  void set_layout_direction(LayoutDirection direction) override;
  void refresh_windows() override;

private:
  ui_runtime::App& app_;
};

// A window's style from the globals: the layout direction and, once a theme
// exists, its text font family and text colour at the root. Read at every
// build, so a change of language or theme rebuilds every window.
[[nodiscard]] ui_runtime::WindowStyle window_style(ui_runtime::App& app);

// Makes window_style the style of every window of the application.
void style_windows_from_theme(ui_runtime::App& app);

}  // namespace kc::ui_theme
