// Test stand-in, copied under the names of the shipped programs. Roles, by the
// first argument:
//   wait                     an agent or interface that runs until it is ended
//   parent                   starts its own copy with "stop", waits, exits 100 + its code
//   stop                     stop_running_copies in its own folder; the exit code is the count
//   after-install KEY DATA   the after-install hook over the Run key KEY
//   --uninstall              a service program whose removal exits with code 3
//   --kc-before-uninstall    an agent whose before-uninstall keeps originals in a file (5) and says nothing
#include <windows.h>

#include <filesystem>
#include <string>

#include "kc/hooks/hooks.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"

namespace {

int run_copy_of_self(const std::wstring& argument) {
  wchar_t self[MAX_PATH] = {};
  if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 90;
  std::wstring command = L"\"" + std::wstring(self) + L"\" " + argument;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return 91;
  kc::sys::Handle process(info.hProcess);
  kc::sys::Handle thread(info.hThread);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  return 100 + static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring role = argc > 1 ? argv[1] : L"";
  if (role == L"wait") {
    for (;;) ::Sleep(INFINITE);
  }
  if (role == L"parent") return run_copy_of_self(L"stop");
  if (role == L"stop") {
    wchar_t self[MAX_PATH] = {};
    if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 90;
    const auto stopped =
        kc::hooks::stop_running_copies(kc::hooks::windows_process_table(), std::filesystem::path(self).parent_path());
    return stopped ? static_cast<int>(*stopped) : 92;
  }
  if (role == L"after-install" && argc > 3) {
    kc::hooks::HookEnvironment env = kc::hooks::windows_hook_environment();
    env.run_key = kc::sys::to_utf8(argv[2]);
    env.data_dir = argv[3];
    return kc::hooks::after_install(env) ? 0 : kc::hooks::kNotRegisteredExitCode;
  }
  if (role == L"--uninstall") return 3;
  if (role == L"--kc-before-uninstall") return kc::hooks::kKeptInFileExitCode;
  return 2;
}
