#include "kc/agent/single_instance.hpp"

#include "kc/sys/text.hpp"

namespace kc::agent {

std::expected<std::optional<kc::sys::Handle>, kc::sys::SysError> claim_single_instance(std::string_view name) {
  const std::wstring wide = kc::sys::to_wide(name);
  kc::sys::Handle mutex(::CreateMutexW(/* security */ nullptr, /* initially owned */ FALSE, wide.c_str()));
  // Read before anything else can overwrite it: it tells a new mutex from an existing one.
  const DWORD code = ::GetLastError();
  if (!mutex) return std::unexpected(kc::sys::SysError::from_win32("CreateMutexW", code));
  if (code == ERROR_ALREADY_EXISTS) return std::nullopt;
  return std::optional<kc::sys::Handle>(std::move(mutex));
}

}  // namespace kc::agent
