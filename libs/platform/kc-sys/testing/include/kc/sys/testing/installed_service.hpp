// For the end-to-end tests that install the system service in the prefix's
// own service manager: the set-up program run as the interface runs it, and a
// mutex that lets one such test at a time have the machine's service, folders
// and machine-wide values. Header only; any thread.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <string>

#include "kc/sys/handle.hpp"
#include "kc/sys/testing/eventually.hpp"

namespace kc::sys::testing {

// Elevated ("runas"), hidden, waited for: the exit code; 0xFFFFFFFF when it
// could not be started.
inline DWORD run_elevated(const std::filesystem::path& program, const std::wstring& arguments) {
  const std::wstring file = program.wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = arguments.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info) || info.hProcess == nullptr) return 0xFFFF'FFFF;
  Handle process(info.hProcess);
  ::WaitForSingleObject(process.get(), static_cast<DWORD>(kPatience.count()));
  DWORD code = 0xFFFF'FFFE;
  ::GetExitCodeProcess(process.get(), &code);
  return code;
}

// Held for the object's life; an owner that ended without letting go still
// hands it on.
class MachineWide {
public:
  MachineWide() : mutex_(::CreateMutexW(nullptr, FALSE, L"Local\\kc-test-installed-service")) {
    const DWORD waited = ::WaitForSingleObject(mutex_.get(), 240'000);
    owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  ~MachineWide() {
    if (owned_) ::ReleaseMutex(mutex_.get());
  }
  MachineWide(const MachineWide&) = delete;
  MachineWide& operator=(const MachineWide&) = delete;

private:
  Handle mutex_;
  bool owned_ = false;
};

}  // namespace kc::sys::testing
