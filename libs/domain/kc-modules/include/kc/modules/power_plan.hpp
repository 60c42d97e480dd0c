// The `power-plan` module: switches Windows to a plan of its own, a copy of
// High performance named "KESTAL Performance" that also keeps PCI Express
// links, USB devices and the Wi-Fi adapter out of power saving on AC power.
// The user's own plans are never modified; revert activates the plan that was
// active before (Balanced when that is gone or was the own plan) and deletes
// the own plan.
//
// Record: {"scheme": "<32 lower-case hex digits>"}, the plan active at capture.
//
// The module holds only the power-scheme calls it was given, which must
// outlive it; like every module it is stateless otherwise. Threads as for any
// module (kc/module-api/module.hpp).
#pragma once

#include <memory>
#include <string_view>

#include "kc/module-api/module.hpp"
#include "kc/sys/power_scheme.hpp"

namespace kc::modules {

inline constexpr kc::sys::SchemeGuid kOwnPowerPlan = kc::sys::scheme_guid("7b1c52a0-3f6e-4d8b-9c21-4b455354414c");
inline constexpr std::string_view kOwnPowerPlanName = "KESTAL Performance";

// The AC settings the own plan changes, each to value index 0.
inline constexpr kc::sys::SchemeGuid kPciExpressSubgroup = kc::sys::scheme_guid("501a4d13-42af-4429-9fd1-a8218c268e20");
inline constexpr kc::sys::SchemeGuid kLinkStatePowerManagement =
    kc::sys::scheme_guid("ee12f906-d277-404b-b6da-e5fa1a576df5");
inline constexpr kc::sys::SchemeGuid kUsbSubgroup = kc::sys::scheme_guid("2a737441-1930-4402-8d77-b2bebba308a3");
inline constexpr kc::sys::SchemeGuid kUsbSelectiveSuspend =
    kc::sys::scheme_guid("48e6b7a6-50f5-4782-a5d4-53bb8f07e226");
inline constexpr kc::sys::SchemeGuid kWirelessAdapterSubgroup =
    kc::sys::scheme_guid("19cbb8fa-5279-450e-9fac-8a3d5fedd0c1");
inline constexpr kc::sys::SchemeGuid kWirelessPowerSavingMode =
    kc::sys::scheme_guid("12bbebe6-58d6-4636-95bb-3217ef867c1a");

class PowerPlanModule final : public kc::module_api::Module {
public:
  explicit PowerPlanModule(kc::sys::PowerSchemes& schemes) noexcept : schemes_(schemes) {}

  [[nodiscard]] kc::module_api::ModuleId id() const override;
  [[nodiscard]] std::string_view key() const override;
  [[nodiscard]] kc::module_api::Descriptor descriptor() const override;
  [[nodiscard]] bool supported() const override;
  [[nodiscard]] std::expected<bool, kc::module_api::ModuleError> is_optimal() const override;
  [[nodiscard]] std::expected<kc::json::Value, kc::module_api::ModuleError> capture() const override;
  [[nodiscard]] std::expected<void, kc::module_api::ModuleError> apply() const override;
  [[nodiscard]] std::expected<void, kc::module_api::ModuleError> revert(const kc::json::Value& record) const override;

private:
  kc::sys::PowerSchemes& schemes_;
};

// The module over the system's own power schemes.
std::unique_ptr<kc::module_api::Module> make_power_plan_module();

}  // namespace kc::modules
