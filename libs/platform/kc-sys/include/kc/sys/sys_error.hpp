// The error of a failed Windows call.
//
// A SysError names the failed function or step ("RegGetValueW", "wait for
// service state") and holds the system's error as an HRESULT, plus, for the
// calls that may set one, the COM error-information object the call left on
// its thread. Make it right after the failing call: read the last error before
// any other call can overwrite it. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <oaidl.h>
#include <windows.h>

namespace kc::sys {

// The HRESULT form of a Win32 error code; zero and values that already are
// HRESULTs (negative) pass unchanged.
constexpr std::int32_t hresult_from_win32(std::uint32_t code) noexcept {
  const auto as_signed = static_cast<std::int32_t>(code);
  if (as_signed <= 0) return as_signed;
  return static_cast<std::int32_t>(0x80070000u | (code & 0xFFFFu));
}

class SysError {
public:
  SysError(std::string operation, std::int32_t code) noexcept;
  SysError(std::string operation, std::int32_t code, IErrorInfo* info) noexcept;  // takes the reference
  SysError(const SysError& other) noexcept;
  SysError& operator=(const SysError& other) noexcept;
  SysError(SysError&& other) noexcept;
  SysError& operator=(SysError&& other) noexcept;
  ~SysError();

  // A Win32 error code as returned by the call or by GetLastError.
  static SysError from_win32(std::string operation, std::uint32_t code) noexcept;
  // GetLastError() of the calling thread, read at once.
  static SysError last(std::string operation) noexcept;
  // A Win32 code plus the thread's pending COM error object (registry and power calls).
  static SysError with_error_info(std::string operation, std::uint32_t code) noexcept;

  [[nodiscard]] const std::string& operation() const noexcept { return operation_; }
  [[nodiscard]] std::int32_t code() const noexcept { return code_; }
  [[nodiscard]] IErrorInfo* error_info() const noexcept { return info_; }

private:
  std::string operation_;
  std::int32_t code_ = 0;
  IErrorInfo* info_ = nullptr;
};

// Where the message for a code comes from; the real one asks FormatMessageW.
// A seam because message texts differ between systems and languages.
class MessageTable {
public:
  virtual ~MessageTable() = default;
  // The system table's message for an HRESULT; empty when it has none.
  [[nodiscard]] virtual std::wstring system_message(std::uint32_t code) const = 0;
  // ntdll's message for an NT status; empty when it has none.
  [[nodiscard]] virtual std::wstring ntstatus_message(std::uint32_t status) const = 0;
};

const MessageTable& system_message_table();

// "0x80070005".
std::string format_hresult(std::int32_t code);
// "{operation} failed: {message} (0x........)", or the code alone without a message.
std::string format_sys_error(const SysError& error, const MessageTable& table = system_message_table());
// The source part alone: "{message} (0x........)" or the code.
std::string format_os_error(std::int32_t code, IErrorInfo* info = nullptr,
                            const MessageTable& table = system_message_table());

}  // namespace kc::sys

template <>
struct fmt::formatter<kc::sys::SysError> : fmt::formatter<std::string_view> {
  auto format(const kc::sys::SysError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kc::sys::format_sys_error(e), ctx);
  }
};
