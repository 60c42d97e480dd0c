// Windows Update without peer sharing: the delivery policy's download mode 0
// (HTTP only, no peer-to-peer).
#include "declared_value_module.hpp"
#include "kc/modules/modules.hpp"

namespace kc::modules {
namespace {

constexpr DeclaredValue kDownloadMode{
    sys::Hive::LocalMachine, "SOFTWARE\\Policies\\Microsoft\\Windows\\DeliveryOptimization", "DODownloadMode", 0};

class DeliveryOptimization final : public detail::DeclaredValueModule {
public:
  DeliveryOptimization() : DeclaredValueModule(detail::catalogue::kDeliveryOptimization, kDownloadMode) {}

  bool supported() const override { return module_api::always_supported(); }
  // Without the policy Windows may share with peers.
  std::expected<bool, module_api::ModuleError> is_optimal() const override {
    const auto value = read();
    if (!value) return std::unexpected(value.error());
    return *value == optimal();
  }
};

}  // namespace

std::unique_ptr<module_api::Module> make_delivery_optimization_module() {
  return std::make_unique<DeliveryOptimization>();
}

}  // namespace kc::modules
