// "Enhance pointer precision" off: the mouse acceleration parameters all 0.
#include <array>

#include <windows.h>

#include "catalogue.hpp"
#include "kc/modules/modules.hpp"
#include "kc/modules/records.hpp"

namespace kc::modules {
namespace {

using module_api::ModuleError;
using MouseParams = std::array<std::int32_t, 3>;  // first threshold, second threshold, acceleration

// Windows fills exactly three integers here, in the order given at MouseParams, so the array must
// not be shorter.
std::expected<MouseParams, ModuleError> get_mouse(const SystemParameters& system) {
  MouseParams params{};
  if (!system.system_parameters_info(SPI_GETMOUSE, 0, params.data(), 0)) {
    return std::unexpected(ModuleError(sys::SysError::last("SystemParametersInfoW(SPI_GETMOUSE)")));
  }
  return params;
}

// Stored in the user profile and announced to running programs.
std::expected<void, ModuleError> set_mouse(const SystemParameters& system, MouseParams params) {
  // The array is taken by value because the call wants a writable pointer. Without
  // SPIF_UPDATEINIFILE the change would be lost at the next sign-in.
  if (!system.system_parameters_info(SPI_SETMOUSE, 0, params.data(), SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) {
    return std::unexpected(ModuleError(sys::SysError::last("SystemParametersInfoW(SPI_SETMOUSE)")));
  }
  return {};
}

// Keeps a reference to the SystemParameters it is given, which therefore must outlive the module.
// The record from capture is the only copy of the user's earlier parameters.
class PointerPrecision final : public detail::CatalogueModule {
public:
  explicit PointerPrecision(const SystemParameters& system)
      : CatalogueModule(detail::catalogue::kPointerPrecision), system_(system) {}

  bool supported() const override { return module_api::always_supported(); }
  // The thresholds only matter while acceleration is on.
  std::expected<bool, ModuleError> is_optimal() const override {
    const auto params = get_mouse(system_);
    if (!params) return std::unexpected(params.error());
    // Index 2 is the acceleration: {6, 10, 0} is optimal, {6, 10, 1} is not.
    return (*params)[2] == 0;
  }
  std::expected<json::Value, ModuleError> capture() const override {
    const auto params = get_mouse(system_);
    if (!params) return std::unexpected(params.error());
    // The thresholds are recorded as well, although is_optimal ignores them, because apply
    // overwrites all three numbers.
    const auto& [first, second, acceleration] = *params;
    return json::Value(json::Object{{"params", json::Array{first, second, acceleration}}});
  }
  std::expected<void, ModuleError> apply() const override { return set_mouse(system_, {0, 0, 0}); }
  std::expected<void, ModuleError> revert(const json::Value& record) const override {
    // Decoding demands exactly three 32-bit integers and finishes before anything is set, so a bad
    // record leaves the mouse as it is.
    auto params = decode_pointer_record(record);
    if (!params) return std::unexpected(ModuleError::snapshot(std::move(params.error())));
    return set_mouse(system_, *params);
  }

private:
  const SystemParameters& system_;
};

}  // namespace

std::unique_ptr<module_api::Module> make_pointer_precision_module(const SystemParameters& system) {
  return std::make_unique<PointerPrecision>(system);
}

}  // namespace kc::modules
