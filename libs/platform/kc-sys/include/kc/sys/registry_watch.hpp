// A change watch on one registry key, for an answer kept between changes
// (ServicePresence, KeptRegistryString): a registry notification on an event,
// looked at with one wait that does not block. The owner asks `unchanged`
// before it uses its kept answer, and `arm` before it asks afresh, so a change
// during that question is not missed.
//
// Not thread-safe: the owner's lock guards it. A key that cannot be opened
// (it does not exist) or watched leaves the watch unarmed: nothing is kept.
#pragma once

#include <windows.h>

#include <string>

#include "kc/sys/handle.hpp"

namespace kc::sys {

class RegistryWatch {
public:
  // `filter` takes REG_NOTIFY_CHANGE_* flags; the key is opened in the 64-bit view.
  RegistryWatch(HKEY root, const std::wstring& key, DWORD filter);

  // False when the watch is not armed or has fired since it was armed; a fired
  // watch is spent, and the next `arm` renews it.
  [[nodiscard]] bool unchanged();
  // Arms the watch unless it is armed; whether it is.
  bool arm();

private:
  DWORD filter_;
  RegKey watched_;
  Handle changed_;  // auto-reset; set by the registry when the key changes
  bool armed_ = false;
};

}  // namespace kc::sys
