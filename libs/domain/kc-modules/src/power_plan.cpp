/*
 * Runs the machine on a power plan of its own, made from the High performance plan. capture notes
 * the active plan, apply creates, adjusts and activates the own one, and revert goes back to the
 * noted plan and deletes the own one. capture has to come before apply, since its record is the
 * only trace of the earlier plan. All access to Windows goes through schemes_.
 */
#include "kc/modules/power_plan.hpp"

#include <string>

#include "catalogue.hpp"
#include "decoding.hpp"

namespace kc::modules {
namespace {

using kc::json::Value;
using kc::module_api::ModuleError;
using kc::sys::SchemeGuid;

// apply sets each of these pairs to index 0 in the own plan. Only the values for mains power are
// written; those for battery stay as they were copied.
constexpr struct {
  SchemeGuid subgroup, setting;
} kAcSettings[] = {
    {kPciExpressSubgroup, kLinkStatePowerManagement},
    {kUsbSubgroup, kUsbSelectiveSuspend},
    {kWirelessAdapterSubgroup, kWirelessPowerSavingMode},
};

// The "scheme" text of a record, by the rules every one-member record follows.
std::expected<std::string, ModuleError> decode_record(const Value& record) {
  // A record without "scheme" is an error here, as there is no sensible "nothing was set" for the
  // active plan.
  const auto decode_scheme = [](const Value* scheme) -> std::expected<std::string, json::Error> {
    if (scheme == nullptr) return std::unexpected(detail::missing_field("scheme"));
    return detail::decode_string(*scheme);
  };
  auto text = detail::decode_single_member(record, "Original", "scheme", decode_scheme);
  if (!text) return std::unexpected(ModuleError::snapshot(std::move(text.error())));
  return std::move(*text);
}

}  // namespace

kc::module_api::ModuleId PowerPlanModule::id() const {
  return kc::module_api::ModuleId(detail::catalogue::kPowerPlan.id);
}

std::string_view PowerPlanModule::key() const { return detail::catalogue::kPowerPlan.key; }

kc::module_api::Descriptor PowerPlanModule::descriptor() const { return detail::catalogue::kPowerPlan.descriptor; }

// apply copies the High performance plan, so without it there may be nothing to start from.
bool PowerPlanModule::supported() const { return schemes_.scheme_exists(kc::sys::kHighPerformanceScheme); }

std::expected<bool, ModuleError> PowerPlanModule::is_optimal() const {
  auto active = schemes_.active_scheme();
  if (!active) return std::unexpected(std::move(active.error()));
  // Looks only at which plan is active; settings changed inside the own plan go unnoticed.
  return *active == kOwnPowerPlan;
}

std::expected<Value, ModuleError> PowerPlanModule::capture() const {
  auto active = schemes_.active_scheme();
  if (!active) return std::unexpected(std::move(active.error()));
  // If the own plan is already active, its own GUID is recorded; revert allows for that.
  return Value(kc::json::Object{{"scheme", Value(kc::sys::scheme_text(*active))}});
}

std::expected<void, ModuleError> PowerPlanModule::apply() const {
  // Nothing is undone on a failure: the record captured before this call lets
  // revert clean up, and the next apply starts from the plan left here.
  if (!schemes_.scheme_exists(kOwnPowerPlan)) {
    // Copies only when the own plan is absent, so a second apply reuses the existing one.
    if (auto copied = schemes_.duplicate_scheme(kc::sys::kHighPerformanceScheme, kOwnPowerPlan); !copied) {
      return std::unexpected(std::move(copied.error()));
    }
  }
  // Name and settings are written on every apply, also to an existing plan, which brings back
  // values changed since.
  if (auto named = schemes_.write_friendly_name(kOwnPowerPlan, kOwnPowerPlanName); !named) {
    return std::unexpected(std::move(named.error()));
  }
  for (const auto& s : kAcSettings) {
    if (auto written = schemes_.write_ac_value_index(kOwnPowerPlan, s.subgroup, s.setting, 0); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  // Activation comes last, so a failure in the steps above leaves the choice of active plan as it
  // was.
  if (auto activated = schemes_.set_active_scheme(kOwnPowerPlan); !activated) {
    return std::unexpected(std::move(activated.error()));
  }
  return {};
}

std::expected<void, ModuleError> PowerPlanModule::revert(const Value& record) const {
  auto text = decode_record(record);
  if (!text) return std::unexpected(std::move(text.error()));
  // The record is fully checked before the first change, so a malformed one alters nothing.
  const auto recorded = kc::sys::parse_scheme_text(*text);
  if (!recorded) return std::unexpected(ModuleError::snapshot("invalid scheme GUID"));

  // The own plan is about to go, and a plan the user deleted cannot come back.
  SchemeGuid target = kc::sys::kBalancedScheme;
  // The recorded plan is used only if it still exists and is not the own one. A record naming the
  // own plan, or one deleted since, ends in Balanced.
  if (*recorded != kOwnPowerPlan && schemes_.scheme_exists(*recorded)) target = *recorded;
  // Switching comes before deleting, so the own plan is no longer in use when it goes; if
  // switching fails, it stays in place.
  if (auto activated = schemes_.set_active_scheme(target); !activated) {
    return std::unexpected(std::move(activated.error()));
  }
  // An own plan that is already gone is no error, so revert can be repeated or follow an apply
  // that failed before copying.
  if (schemes_.scheme_exists(kOwnPowerPlan)) {
    if (auto deleted = schemes_.delete_scheme(kOwnPowerPlan); !deleted) {
      return std::unexpected(std::move(deleted.error()));
    }
  }
  return {};
}

std::unique_ptr<kc::module_api::Module> make_power_plan_module() {
  return std::make_unique<PowerPlanModule>(kc::sys::windows_power_schemes());
}

}  // namespace kc::modules
