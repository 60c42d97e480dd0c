#include "kc/sys/elevated_run.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include "kc/sys/handle.hpp"
#include "kc/sys/library.hpp"

namespace kc::sys {
namespace {

class WindowsElevatedRunner final : public ElevatedRunner {
public:
  std::expected<ElevatedOutcome, SysError> run(const std::filesystem::path& program,
                                               std::wstring_view parameters) override {
    // The shell may hand the start to COM on this thread. COM is loaded when
    // a start needs it, not imported: the agent, which starts elevated only
    // in its uninstall hook, would load it at every start.
    static const auto initialize = system_function<decltype(&::CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
    static const auto uninitialize = system_function<decltype(&::CoUninitialize)>(L"ole32.dll", "CoUninitialize");
    const HRESULT com = initialize != nullptr && uninitialize != nullptr
                            ? initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)
                            : E_NOTIMPL;
    const std::wstring file = program.wstring();
    const std::wstring arguments(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // Without NO_UI a missing program raises a modal error box, which nobody
    // may see (a silent uninstall, a hidden set-up) and which holds the caller
    // until it is dismissed.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = arguments.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    const BOOL started = ::ShellExecuteExW(&info);
    const DWORD code = started ? ERROR_SUCCESS : ::GetLastError();
    if (SUCCEEDED(com)) uninitialize();
    if (!started) {
      if (code == ERROR_CANCELLED) return ElevatedOutcome::declined();
      return std::unexpected(SysError::from_win32("ShellExecuteExW", code));
    }
    Handle process(info.hProcess);
    if (!process) return ElevatedOutcome::exited(1);
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(process.get(), &exit_code)) exit_code = 1;
    return ElevatedOutcome::exited(exit_code);
  }
};

}  // namespace

std::string debug_text(const ElevatedOutcome& outcome) {
  if (outcome.kind() == ElevatedOutcome::Kind::Declined) return "Declined";
  return "Exited(" + std::to_string(outcome.exit_code()) + ")";
}

ElevatedRunner& windows_elevated_runner() {
  static WindowsElevatedRunner runner;
  return runner;
}

}  // namespace kc::sys
