#include "kc/sys/kept_registry_string.hpp"

#include <utility>

#include "kc/sys/text.hpp"
#include "registry_root.hpp"

namespace kc::sys {
namespace {

// Thread agnostic: a watch renewed on a pipe client's thread outlives that
// thread (Windows 8 and later).
constexpr DWORD kWatchFilter = REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_THREAD_AGNOSTIC;

using detail::registry_root;

}  // namespace

KeptRegistryString::KeptRegistryString(Hive hive, std::string key, std::string name)
    : hive_(hive),
      key_(std::move(key)),
      name_(std::move(name)),
      watch_(registry_root(hive_), to_wide(key_), kWatchFilter) {}

std::expected<std::optional<std::string>, SysError> KeptRegistryString::read() {
  const std::lock_guard lock(mutex_);
  if (!watch_.unchanged()) known_.reset();
  if (known_) return *known_;
  const bool armed = watch_.arm();
  auto value = read_registry_string(hive_, key_, name_);
  if (value && armed) known_ = *value;
  return value;
}

}  // namespace kc::sys
