// What every instance of a server's pipe must carry: the owner, the access
// list and, where the server's descriptor names one, the mandatory label of
// that descriptor. A new instance of a name someone else already serves takes
// that pipe's descriptor, not the one it was made with. Any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kc/sys/sys_error.hpp"

namespace kc::ipc::detail {

class InstanceSecurity {
public:
  // From the server's descriptor; where it names no owner, the owner the
  // system gives this process's new objects (the token's default owner).
  // The SysError of the step that failed when that cannot be read.
  static std::expected<InstanceSecurity, sys::SysError> of_descriptor(PSECURITY_DESCRIPTOR descriptor);

  // Nothing when the instance carries it; otherwise what the instance does
  // carry: its owner and its access list, as SDDL.
  struct Found {
    std::string owner;
    std::string access;
  };
  [[nodiscard]] std::optional<Found> differs(HANDLE instance) const;

  // An access or label entry as it grants: generic rights mapped as for a file.
  struct Entry {
    BYTE type = 0;
    BYTE flags = 0;
    ACCESS_MASK mask = 0;
    std::vector<std::uint8_t> sid;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

private:
  std::vector<std::uint8_t> owner_;
  std::vector<Entry> access_;
  std::optional<std::vector<Entry>> label_;
};

}  // namespace kc::ipc::detail
