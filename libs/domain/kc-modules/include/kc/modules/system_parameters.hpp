// SystemParametersInfoW behind a seam, so that a failing call (which Windows
// and Wine never produce for the mouse parameters) can be shown to name the
// right action. The system instance calls the real function. Stateless; any
// thread. A fake reports failure by returning FALSE after SetLastError.
#pragma once

#include <windows.h>

namespace kc::modules {

class SystemParameters {
public:
  virtual ~SystemParameters() = default;
  virtual BOOL system_parameters_info(UINT action, UINT param, void* data, UINT flags) const = 0;
};

const SystemParameters& system_parameters();

}  // namespace kc::modules
