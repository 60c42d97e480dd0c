// Power throttling off, offered only where there is no battery to save.
#include "declared_value_module.hpp"
#include "kc/modules/modules.hpp"

namespace kc::modules {
namespace {

constexpr DeclaredValue kThrottlingOff{
    sys::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Power\\PowerThrottling", "PowerThrottlingOff", 1};

// BATTERY_FLAG_NO_BATTERY; the "unknown status" flag 255 carries it as well.
constexpr std::uint8_t kNoSystemBattery = 0x80;

class PowerThrottling final : public detail::DeclaredValueModule {
public:
  explicit PowerThrottling(const PowerStatus& power)
      : DeclaredValueModule(detail::catalogue::kPowerThrottling, kThrottlingOff), power_(power) {}

  // A power status that cannot be read is taken for a desktop machine.
  bool supported() const override {
    const auto flag = power_.battery_flag();
    return !flag || (*flag & kNoSystemBattery) != 0;
  }
  std::expected<bool, module_api::ModuleError> is_optimal() const override {
    const auto value = read();
    if (!value) return std::unexpected(value.error());
    return *value == optimal();
  }

private:
  const PowerStatus& power_;
};

}  // namespace

std::unique_ptr<module_api::Module> make_power_throttling_module(const PowerStatus& power) {
  return std::make_unique<PowerThrottling>(power);
}

}  // namespace kc::modules
