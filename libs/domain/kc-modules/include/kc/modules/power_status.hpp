// The battery flag of the system power status, behind a seam so that both the
// battery and the mains-only answers can be exercised.
//
// Stateless; any thread. The system instance lives for the whole process.
#pragma once

#include <cstdint>
#include <optional>

namespace kc::modules {

class PowerStatus {
public:
  virtual ~PowerStatus() = default;
  // The BatteryFlag of GetSystemPowerStatus, or nothing when the call fails.
  [[nodiscard]] virtual std::optional<std::uint8_t> battery_flag() const = 0;
};

const PowerStatus& system_power_status();

}  // namespace kc::modules
