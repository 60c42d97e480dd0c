#include "kc/sys/registry_watch.hpp"

namespace kc::sys {

RegistryWatch::RegistryWatch(HKEY root, const std::wstring& key, DWORD filter) : filter_(filter) {
  // KEY_NOTIFY only: an ordinary user may watch keys it may not change.
  if (::RegOpenKeyExW(root, key.c_str(), /* options */ 0, KEY_NOTIFY | KEY_WOW64_64KEY, watched_.put()) !=
      ERROR_SUCCESS) {
    watched_.reset();
    return;
  }
  changed_.reset(::CreateEventW(/* security */ nullptr, /* manual reset */ FALSE, /* signalled */ FALSE,
                                /* name */ nullptr));
}

bool RegistryWatch::unchanged() {
  if (armed_ && ::WaitForSingleObject(changed_.get(), 0) != WAIT_TIMEOUT) armed_ = false;
  return armed_;
}

bool RegistryWatch::arm() {
  if (!armed_ && watched_ && changed_) {
    armed_ = ::RegNotifyChangeKeyValue(watched_.get(), /* subtree */ FALSE, filter_, changed_.get(),
                                       /* asynchronous */ TRUE) == ERROR_SUCCESS;
  }
  return armed_;
}

}  // namespace kc::sys
