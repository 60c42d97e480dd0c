// Opening a web page in the user's default browser.
//
// `open_url` accepts only addresses that begin with "https://" (lower case,
// byte for byte); anything else is refused before the shell is asked, so no
// file, program or other protocol handler can be started through it. The shell
// call itself goes through `Shell`, so that callers can be given a stand-in;
// `windows_shell()` is the real one. Stateless; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kc/sys/sys_error.hpp"

namespace kc::ui_services {

class Shell {
public:
  struct Outcome {
    std::intptr_t result = 0;      // ShellExecuteW's return value as an integer; 32 or less is failure
    std::uint32_t last_error = 0;  // the thread's last Win32 error, read right after the call
  };

  virtual ~Shell() = default;
  // ShellExecuteW with no owner, the verb "open", `url`, no parameters, no
  // directory and SW_SHOWNORMAL. Returns once the shell has accepted the request.
  virtual Outcome open(const std::wstring& url) const = 0;
};

const Shell& windows_shell();

// Errors: "open_url" with E_INVALIDARG for a refused address (the shell is not
// called); "ShellExecuteW" with the last Win32 error when the shell fails.
std::expected<void, sys::SysError> open_url(std::string_view url, const Shell& shell);

// The shell's open of a target the program chose itself (a settings page of
// Windows), with no check of its own; errors as for open_url.
std::expected<void, sys::SysError> shell_open(const std::wstring& target, const Shell& shell);

}  // namespace kc::ui_services
