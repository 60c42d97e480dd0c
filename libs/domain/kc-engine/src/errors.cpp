/*
 * Turns the engine's failures into text and tells callers what they can do about them. An IoError
 * carries either a Windows error code, looked up in the system's message table, or a fixed text.
 * format_engine_error wraps that text, or a module's own, with the module's name or the failed
 * step.
 */
#include <fmt/format.h>
#include <windows.h>

#include "kc/engine/engine.hpp"
#include "kc/sys/text.hpp"

namespace kc::engine {

// Call it straight after the failing Win32 call: another call in between may overwrite the
// thread's last error.
IoError IoError::last() noexcept { return os(::GetLastError()); }

std::string format_io_error(const IoError& error, const kc::sys::MessageTable& table) {
  const auto code = error.os_code();
  if (!code) return error.fixed_text();
  std::wstring message = table.system_message(static_cast<std::uint32_t>(kc::sys::hresult_from_win32(*code)));
  // System messages usually end in a line break: "Access is denied.\r\n" with code 5 becomes
  // "Access is denied. (os error 5)".
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' || message.back() == L'\t')) {
    message.pop_back();
  }
  if (message.empty()) return fmt::format("os error {}", *code);
  return fmt::format("{} (os error {})", kc::sys::to_utf8(message), *code);
}

std::string_view EngineError::module_id() const noexcept {
  if (const auto* unknown = std::get_if<Unknown>(&data_)) return unknown->id;
  if (const auto* failed = std::get_if<Failed>(&data_)) return failed->id;
  return {};
}

// revert_all_modules tells failures that answer true before the others.
bool EngineError::retry_may_mend() const noexcept {
  switch (kind()) {
    case Kind::UnknownModule: return false;
    case Kind::Module: return module_error().kind() != ModuleError::Kind::Snapshot;
    case Kind::Persist: return !original_in_copy();
    case Kind::Sys: return true;
  }
  return true;
}

std::string format_engine_error(const EngineError& error) {
  switch (error.kind()) {
    case EngineError::Kind::UnknownModule: return fmt::format("unknown module `{}`", error.module_id());
    case EngineError::Kind::Module:
      return fmt::format("module `{}` failed: {}", error.module_id(), format_module_error(error.module_error()));
    case EngineError::Kind::Persist:
      return fmt::format("could not persist snapshots: {}", format_io_error(error.io_error()));
    case EngineError::Kind::Sys: return kc::sys::format_sys_error(error.sys_error());
  }
  return {};
}

}  // namespace kc::engine
