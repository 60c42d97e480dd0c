#include "kc/modules/power_plan.hpp"

#include <string>

#include <fmt/format.h>

namespace kc::modules {
namespace {

using kc::json::Value;
using kc::module_api::ModuleError;
using kc::sys::SchemeGuid;

constexpr struct {
  SchemeGuid subgroup, setting;
} kAcSettings[] = {
    {kPciExpressSubgroup, kLinkStatePowerManagement},
    {kUsbSubgroup, kUsbSelectiveSuspend},
    {kWirelessAdapterSubgroup, kWirelessPowerSavingMode},
};

const char* kind_name(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "boolean";
    case Value::Kind::Signed:
    case Value::Kind::Unsigned: return "integer";
    case Value::Kind::Float: return "floating point";
    case Value::Kind::String: return "string";
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

// The "scheme" text of a record: the object form, or the positional form of
// one element; other members are ignored.
std::expected<std::string, ModuleError> decode_record(const Value& record) {
  const Value* scheme = nullptr;
  if (record.is_object()) {
    for (const auto& [name, value] : record.as_object()) {
      if (name != "scheme") continue;
      if (scheme != nullptr) return std::unexpected(ModuleError::snapshot("duplicate field `scheme`"));
      scheme = &value;
    }
    if (scheme == nullptr) return std::unexpected(ModuleError::snapshot("missing field `scheme`"));
  } else if (record.is_array()) {
    if (record.as_array().size() != 1) {
      return std::unexpected(ModuleError::snapshot(
          fmt::format("invalid length {}, expected struct Original with 1 element", record.as_array().size())));
    }
    scheme = &record.as_array().front();
  } else {
    return std::unexpected(
        ModuleError::snapshot(fmt::format("invalid type: {}, expected struct Original", kind_name(record))));
  }
  if (!scheme->is_string()) {
    return std::unexpected(
        ModuleError::snapshot(fmt::format("invalid type: {}, expected a string", kind_name(*scheme))));
  }
  return scheme->as_string();
}

}  // namespace

kc::module_api::ModuleId PowerPlanModule::id() const { return "power-plan"; }

std::string_view PowerPlanModule::key() const { return "modules.power_plan"; }

kc::module_api::Descriptor PowerPlanModule::descriptor() const {
  using namespace kc::module_api;
  return {Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::Power};
}

bool PowerPlanModule::supported() const { return schemes_.scheme_exists(kc::sys::kHighPerformanceScheme); }

std::expected<bool, ModuleError> PowerPlanModule::is_optimal() const {
  auto active = schemes_.active_scheme();
  if (!active) return std::unexpected(std::move(active.error()));
  return *active == kOwnPowerPlan;
}

std::expected<Value, ModuleError> PowerPlanModule::capture() const {
  auto active = schemes_.active_scheme();
  if (!active) return std::unexpected(std::move(active.error()));
  return Value(kc::json::Object{{"scheme", Value(kc::sys::scheme_text(*active))}});
}

std::expected<void, ModuleError> PowerPlanModule::apply() const {
  // Nothing is undone on a failure: the record captured before this call lets
  // revert clean up, and the next apply starts from the plan left here.
  if (!schemes_.scheme_exists(kOwnPowerPlan)) {
    if (auto copied = schemes_.duplicate_scheme(kc::sys::kHighPerformanceScheme, kOwnPowerPlan); !copied) {
      return std::unexpected(std::move(copied.error()));
    }
  }
  if (auto named = schemes_.write_friendly_name(kOwnPowerPlan, kOwnPowerPlanName); !named) {
    return std::unexpected(std::move(named.error()));
  }
  for (const auto& s : kAcSettings) {
    if (auto written = schemes_.write_ac_value_index(kOwnPowerPlan, s.subgroup, s.setting, 0); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  if (auto activated = schemes_.set_active_scheme(kOwnPowerPlan); !activated) {
    return std::unexpected(std::move(activated.error()));
  }
  return {};
}

std::expected<void, ModuleError> PowerPlanModule::revert(const Value& record) const {
  auto text = decode_record(record);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto recorded = kc::sys::parse_scheme_text(*text);
  if (!recorded) return std::unexpected(ModuleError::snapshot("invalid scheme GUID"));

  // The own plan is about to go, and a plan the user deleted cannot come back.
  SchemeGuid target = kc::sys::kBalancedScheme;
  if (*recorded != kOwnPowerPlan && schemes_.scheme_exists(*recorded)) target = *recorded;
  if (auto activated = schemes_.set_active_scheme(target); !activated) {
    return std::unexpected(std::move(activated.error()));
  }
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
