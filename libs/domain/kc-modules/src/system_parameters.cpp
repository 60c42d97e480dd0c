/*
 * Forwards system-parameter calls unchanged to the Windows API through a single constant object,
 * built on the first request and handed out by reference.
 */
#include "kc/modules/system_parameters.hpp"

namespace kc::modules {
namespace {

class SystemParametersInfo final : public SystemParameters {
public:
  BOOL system_parameters_info(UINT action, UINT param, void* data, UINT flags) const override {
    return ::SystemParametersInfoW(action, param, data, flags);
  }
};

}  // namespace

const SystemParameters& system_parameters() {
  static const SystemParametersInfo instance;
  return instance;
}

}  // namespace kc::modules
