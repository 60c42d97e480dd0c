// Hardware-accelerated GPU scheduling, offered when a display adapter can do it.
#include "declared_value_module.hpp"
#include "kc/modules/modules.hpp"

namespace kc::modules {
namespace {

constexpr DeclaredValue kHwSchMode{sys::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers",
                                   "HwSchMode", 2};

class GpuScheduling final : public detail::DeclaredValueModule {
public:
  explicit GpuScheduling(const DisplayKernel& kernel)
      : DeclaredValueModule(detail::catalogue::kGpuScheduling, kHwSchMode), kernel_(kernel) {}

  bool supported() const override { return gpu_scheduling_caps(kernel_).supported; }
  // Some drivers switch scheduling on by default, without the value.
  std::expected<bool, module_api::ModuleError> is_optimal() const override {
    const auto value = read();
    if (!value) return std::unexpected(value.error());
    return *value == optimal() || gpu_scheduling_caps(kernel_).enabled;
  }

private:
  const DisplayKernel& kernel_;
};

}  // namespace

std::unique_ptr<module_api::Module> make_gpu_scheduling_module(const DisplayKernel& kernel) {
  return std::make_unique<GpuScheduling>(kernel);
}

}  // namespace kc::modules
