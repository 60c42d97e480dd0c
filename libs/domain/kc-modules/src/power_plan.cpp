// Stand-in for the performance power plan module until its power-scheme
// support lands: listed with its catalogue facts, never offered.
#include "catalogue.hpp"
#include "kc/modules/modules.hpp"

namespace kc::modules {
namespace {

using module_api::ModuleError;

ModuleError not_available() { return sys::SysError::from_win32("PowerGetActiveScheme", ERROR_CALL_NOT_IMPLEMENTED); }

class PowerPlan final : public detail::CatalogueModule {
public:
  PowerPlan() : CatalogueModule(detail::catalogue::kPowerPlan) {}

  bool supported() const override { return false; }
  std::expected<bool, ModuleError> is_optimal() const override { return false; }
  std::expected<json::Value, ModuleError> capture() const override { return std::unexpected(not_available()); }
  std::expected<void, ModuleError> apply() const override { return std::unexpected(not_available()); }
  std::expected<void, ModuleError> revert(const json::Value&) const override {
    return std::unexpected(not_available());
  }
};

}  // namespace

std::unique_ptr<module_api::Module> make_power_plan_module() { return std::make_unique<PowerPlan>(); }

}  // namespace kc::modules
