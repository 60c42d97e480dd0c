/*
 * Reads the battery flag from Windows afresh on each call, through one shared stateless object,
 * and gives an empty optional when the system call fails.
 */
#include "kc/modules/power_status.hpp"

#include <windows.h>

namespace kc::modules {
namespace {

class SystemPowerStatus final : public PowerStatus {
public:
  std::optional<std::uint8_t> battery_flag() const override {
    SYSTEM_POWER_STATUS status{};
    if (!::GetSystemPowerStatus(&status)) return std::nullopt;
    return status.BatteryFlag;
  }
};

}  // namespace

const PowerStatus& system_power_status() {
  static const SystemPowerStatus instance;
  return instance;
}

}  // namespace kc::modules
