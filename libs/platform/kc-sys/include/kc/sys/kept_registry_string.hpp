// One REG_SZ value, read as `read_registry_string` reads it, kept between
// changes: the answer is kept until a value of its key is set or deleted (a
// registry notification on an event, checked with one wait that does not
// block), then the value is read again. The watch is renewed before that read,
// so a change during it is not missed. A failed read is never kept: the next
// question reads again. Where the key cannot be watched (it did not exist at
// construction, or the system refuses the watch), every question reads.
//
// For a value that is asked for far more often than it changes, such as the
// Windows build number. The watch is on the key: a key deleted and made again
// is not seen. One object serves every thread; its lock is held for the read.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "kc/sys/registry.hpp"
#include "kc/sys/registry_watch.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::sys {

class KeptRegistryString {
public:
  KeptRegistryString(Hive hive, std::string key, std::string name);
  KeptRegistryString(const KeptRegistryString&) = delete;
  KeptRegistryString& operator=(const KeptRegistryString&) = delete;

  [[nodiscard]] std::expected<std::optional<std::string>, SysError> read();

private:
  Hive hive_;
  std::string key_;
  std::string name_;
  RegistryWatch watch_;
  std::mutex mutex_;
  std::optional<std::optional<std::string>> known_;  // kept only while the watch is armed
};

}  // namespace kc::sys
