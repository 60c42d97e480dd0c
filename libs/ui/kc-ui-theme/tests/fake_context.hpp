// An application stand-in that keeps the globals in members and counts the
// notifications, so tests can see which ones an operation sends.
#pragma once

#include <optional>
#include <utility>

#include "kc/ui-theme/theme_context.hpp"

namespace kc::ui_theme::testing {

class FakeContext final : public ThemeContext {
public:
  [[nodiscard]] const Theme* theme() const override { return stored_theme ? &*stored_theme : nullptr; }
  void set_theme(Theme value) override { stored_theme = std::move(value); }
  void theme_changed() override { ++theme_notifications; }
  [[nodiscard]] std::optional<LayoutDirection> layout_direction() const override { return direction; }
  void set_layout_direction(LayoutDirection value) override {
    direction = value;
    ++direction_notifications;
  }
  void refresh_windows() override { ++redraws; }

  std::optional<Theme> stored_theme;
  std::optional<LayoutDirection> direction;
  int theme_notifications = 0;
  int direction_notifications = 0;
  int redraws = 0;
};

}  // namespace kc::ui_theme::testing
