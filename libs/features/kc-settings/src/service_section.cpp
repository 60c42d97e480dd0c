/*
 * Builds the card for the system service from the status, pending operation and last outcome it is
 * given. The status is reduced to a display state, which picks both the end of the title and the
 * button offered. The outcome then adds a sentence to the hint or a notice under the row. Nothing
 * is kept between calls: the caller passes the current view each time, and the actions are moved
 * into the button.
 */
#include <utility>

#include "blocks.hpp"
#include "kc/settings/settings_view.hpp"

namespace kc::settings {
namespace {

using detail::ButtonKind;
using ui_services::OperationOutcome;
using ui_services::PendingOperation;

// Install, update and remove take each other's place as the set-up ends.
constexpr const char* kServiceSlot = "service-setup";

// Unknown leaves the switch for the last return, so a value outside the enum gets that key too.
std::string_view state_key(ServiceDisplayState state) {
  switch (state) {
    case ServiceDisplayState::Unknown: break;
    case ServiceDisplayState::Missing: return "service.state_missing";
    case ServiceDisplayState::Outdated: return "service.state_outdated";
    case ServiceDisplayState::Ready: return "service.state_ready";
  }
  return "service.state_unknown";
}

}  // namespace

// The order matters: `installed` is tested before the version, so {false, "0.2.0"} is Missing.
// Versions are compared for equality, not by age: against "0.2.0", both "0.2.1" and "0.2" give
// Outdated.
ServiceDisplayState service_display_state(const std::optional<ipc::ServiceStatus>& status) {
  if (!status) return ServiceDisplayState::Unknown;
  if (!status->installed) return ServiceDisplayState::Missing;
  // A service that has not told its version yet counts as current.
  if (!status->version || *status->version == kVersion) return ServiceDisplayState::Ready;
  return ServiceDisplayState::Outdated;
}

ui::Element service_section(const ServiceView& service, ServiceActions actions, const ViewContext& context) {
  const ServiceDisplayState state = service_display_state(service.status);
  ui::ElementText hint = context.text("service.hint");
  // Added whatever the state is, so a declined prompt is still explained while the status is
  // Unknown.
  if (service.outcome == OperationOutcome::Declined) hint = hint.str() + " " + context.text("permission.declined").str();

  ui::Element row = detail::card_row(context);
  row.child(detail::setting_text(
      context.text("service.title").str() + " \u00b7 " + context.text(state_key(state)).str(), std::move(hint), context));
  if (state != ServiceDisplayState::Unknown) {
    // Busy only for the set-up itself, whichever page started it; any pending
    // operation keeps a second one from starting.
    const bool setup_running = service.pending && (service.pending->kind() == PendingOperation::Kind::InstallService ||
                                                   service.pending->kind() == PendingOperation::Kind::RemoveService);
    // With all_modules() pending this gives disabled and not loading; with install_service()
    // pending it gives both.
    const detail::ButtonState button_state{.disabled = service.pending.has_value(), .loading = setup_running};
    switch (state) {
      case ServiceDisplayState::Missing:
        row.child(detail::settings_button("service-install", context.text("service.install"), ButtonKind::Primary,
                                          std::move(actions.install), context, button_state, kServiceSlot));
        break;
      // An update runs the same action as a first install; only the id and the label differ.
      case ServiceDisplayState::Outdated:
        row.child(detail::settings_button("service-update", context.text("permission.update"), ButtonKind::Primary,
                                          std::move(actions.install), context, button_state, kServiceSlot));
        break;
      case ServiceDisplayState::Ready:
        row.child(detail::settings_button("service-remove", context.text("service.remove"), ButtonKind::Outline,
                                          std::move(actions.remove), context, button_state, kServiceSlot));
        break;
      case ServiceDisplayState::Unknown: break;
    }
  }
  // The row is moved into the card here, so the button has to be in it by now.
  ui::Element card = detail::settings_card(std::move(row), context);
  // The set-up was started here: a failure must show where the user clicked.
  if (service.outcome == OperationOutcome::Failed) {
    // The text follows the action that failed, so a failed restore gets wording of its own.
    ui::Element notice = detail::styled_text(context.text(ui_services::failure_text_key(service.failed_action)),
                                             detail::TextKind::Notice, context);
    notice.id = "service-failed";
    card.child(std::move(notice));
  }
  return card;
}

}  // namespace kc::settings
