#include "kc/sys/kept_registry_string.hpp"

#include <utility>

#include "kc/sys/text.hpp"

namespace kc::sys {
namespace {

// Thread agnostic: a watch renewed on a pipe client's thread outlives that
// thread (Windows 8 and later).
constexpr DWORD kWatchFilter = REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_THREAD_AGNOSTIC;

}  // namespace

KeptRegistryString::KeptRegistryString(Hive hive, std::string key, std::string name)
    : hive_(hive), key_(std::move(key)), name_(std::move(name)) {
  const std::wstring wkey = to_wide(key_);
  const HKEY root = hive_ == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  // KEY_NOTIFY only, in the view that read_registry_string reads.
  if (::RegOpenKeyExW(root, wkey.c_str(), /* options */ 0, KEY_NOTIFY | KEY_WOW64_64KEY, watched_.put()) !=
      ERROR_SUCCESS) {
    watched_.reset();
    return;
  }
  changed_.reset(::CreateEventW(/* security */ nullptr, /* manual reset */ FALSE, /* signalled */ FALSE,
                                /* name */ nullptr));
}

std::expected<std::optional<std::string>, SysError> KeptRegistryString::read() {
  const std::lock_guard lock(mutex_);
  // A fired notification is spent: the next read renews it.
  if (armed_ && ::WaitForSingleObject(changed_.get(), 0) != WAIT_TIMEOUT) {
    armed_ = false;
    known_.reset();
  }
  if (known_) return *known_;
  if (!armed_ && watched_ && changed_) {
    armed_ = ::RegNotifyChangeKeyValue(watched_.get(), /* subtree */ FALSE, kWatchFilter, changed_.get(),
                                       /* asynchronous */ TRUE) == ERROR_SUCCESS;
  }
  auto value = read_registry_string(hive_, key_, name_);
  if (value && armed_) known_ = *value;
  return value;
}

}  // namespace kc::sys
