// The predefined key of a hive, for the registry calls of this library.
#pragma once

#include <windows.h>

#include "kc/sys/registry.hpp"

namespace kc::sys::detail {

inline HKEY registry_root(Hive hive) { return hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

}  // namespace kc::sys::detail
