#include "kc/sys/single_instance.hpp"

#include "kc/sys/text.hpp"

namespace kc::sys {

std::expected<std::optional<Handle>, SysError> claim_single_instance(std::string_view name) {
  const std::wstring wide = to_wide(name);
  Handle mutex(::CreateMutexW(/* security */ nullptr, /* initially owned */ FALSE, wide.c_str()));
  // Read before anything else can overwrite it: it tells a new mutex from an existing one.
  const DWORD code = ::GetLastError();
  if (!mutex) return std::unexpected(SysError::from_win32("CreateMutexW", code));
  if (code == ERROR_ALREADY_EXISTS) return std::nullopt;
  return std::optional<Handle>(std::move(mutex));
}

}  // namespace kc::sys
