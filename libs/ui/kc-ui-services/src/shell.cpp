#include "kc/ui-services/shell.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include "kc/sys/text.hpp"

namespace kc::ui_services {
namespace {

constexpr std::string_view kSecureWebPrefix = "https://";
constexpr std::intptr_t kHighestFailure = 32;

class WindowsShell final : public Shell {
public:
  Outcome open(const std::wstring& url) const override {
    // Some protocol handlers are reached through COM; the shell wants an
    // apartment on the calling thread. A thread that already has one keeps it.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // A failure that leaves the last error untouched must not report an older one.
    ::SetLastError(ERROR_SUCCESS);
    const HINSTANCE instance = ::ShellExecuteW(/* owner */ nullptr, L"open", url.c_str(), /* parameters */ nullptr,
                                               /* directory */ nullptr, SW_SHOWNORMAL);
    const Outcome outcome{reinterpret_cast<std::intptr_t>(instance), ::GetLastError()};
    if (SUCCEEDED(com)) ::CoUninitialize();
    return outcome;
  }
};

}  // namespace

const Shell& windows_shell() {
  static const WindowsShell shell;
  return shell;
}

std::expected<void, sys::SysError> open_url(std::string_view url, const Shell& shell) {
  if (!url.starts_with(kSecureWebPrefix)) return std::unexpected(sys::SysError("open_url", E_INVALIDARG));
  return shell_open(sys::to_wide(url), shell);
}

std::expected<void, sys::SysError> shell_open(const std::wstring& target, const Shell& shell) {
  const Shell::Outcome outcome = shell.open(target);
  if (outcome.result <= kHighestFailure) {
    // The shell reports some failures only in its result; the error must still read as one.
    if (outcome.last_error == ERROR_SUCCESS) return std::unexpected(sys::SysError("ShellExecuteW", E_FAIL));
    return std::unexpected(sys::SysError::from_win32("ShellExecuteW", outcome.last_error));
  }
  return {};
}

}  // namespace kc::ui_services
