// The Settings page's element tree, built from plain values: what the page
// shows and the handlers its controls call. The page entity
// (settings_page.hpp) fills these from the connection, the account and the
// application's globals at every render; tests and goldens fill them directly.
//
// Builders only read what they are given and the theme context; they call
// no handler while they build. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kc/i18n/locale.hpp"
#include "kc/ipc/records.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-theme/palette.hpp"
#include "kc/ui-theme/theme_context.hpp"
#include "kc/ui-widgets/control.hpp"
#include "kc/ui/element.hpp"

namespace kc::settings {

// The interface's own version, shown in the about list and compared with the service's.
inline constexpr std::string_view kVersion = "0.2.0";

// What the builders read besides their values.
struct ViewContext {
  const ui_theme::ThemeContext& theme;
  std::optional<i18n::Locale> locale{};                 // absent counts as English
  const ui_widgets::PointerTargets* pointer = nullptr;  // hover and press; none: nothing under the pointer

  [[nodiscard]] ui::ElementText text(std::string_view key) const;
  [[nodiscard]] ui_theme::Palette palette() const { return ui_theme::palette_for(theme); }
  [[nodiscard]] bool right_to_left() const { return ui_theme::right_to_left(theme); }
  // Left, or right under right-to-left.
  [[nodiscard]] ui::TextAlign reading_start() const;
  [[nodiscard]] ui_widgets::PointerState pointer_on(std::string_view id) const;
};

// The account as the section shows it.
struct AccountView {
  enum class Kind : std::uint8_t { Restoring, SignedOut, SigningIn, SignedIn };
  Kind kind = Kind::Restoring;
  std::string display_name{};  // SignedIn: as the account service sent it
  std::string username{};      // SignedIn
  // SignedOut: the catalogue key of the last failed sign-in's notice; empty: none.
  std::string_view notice_key{};
};
struct AccountActions {
  std::function<void()> sign_in{};
  std::function<void()> cancel_sign_in{};
  std::function<void()> sign_out{};
};
[[nodiscard]] ui::Element account_section(const AccountView& account, AccountActions actions,
                                          const ViewContext& context);

// What the system service looks like from here.
enum class ServiceDisplayState : std::uint8_t { Unknown, Missing, Outdated, Ready };
// Unknown before the first status; Missing when not installed; Ready when it
// reported no version or exactly this interface's; Outdated otherwise.
[[nodiscard]] ServiceDisplayState service_display_state(const std::optional<ipc::ServiceStatus>& status);

struct ServiceView {
  std::optional<ipc::ServiceStatus> status{};
  std::optional<ui_services::PendingOperation> pending{};
  ui_services::OperationOutcome outcome = ui_services::OperationOutcome::Succeeded;
  ui_services::FailedAction failed_action = ui_services::FailedAction::Change;
};
struct ServiceActions {
  std::function<void()> install{};  // install and update
  std::function<void()> remove{};
};
// The card, and under it the failure notice when the last operation failed.
[[nodiscard]] ui::Element service_section(const ServiceView& service, ServiceActions actions,
                                          const ViewContext& context);

struct SettingsPageView {
  AccountView account{};
  AccountActions account_actions{};
  ServiceView service{};
  ServiceActions service_actions{};
  bool start_with_windows = false;
  bool startup_failed = false;
  std::function<void(bool)> on_start_with_windows{};  // the state the switch asks for
  i18n::Locale locale = i18n::Locale::En;
  i18n::Appearance appearance = i18n::Appearance::System;
  std::function<void(std::size_t)> on_language{};    // the chosen option's index
  std::function<void(std::size_t)> on_appearance{};  // likewise
};
// Header, account, startup, system service, language, appearance, about.
[[nodiscard]] ui::Element settings_page_view(SettingsPageView page, const ViewContext& context);

}  // namespace kc::settings
