// kestal-core-service.exe: installs, removes or is the system service,
// depending on its first argument; see kc/service/program.hpp.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "kc/service/program.hpp"
#include "kc/service/setup.hpp"
#include "kc/sys/library.hpp"
#include "kc/sys/process.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // First, in every role: the set-up roles run elevated from a folder whose
  // user can write beside the program, and a library that any later call
  // loads by its name alone must come from the system folder only. Without
  // that restriction the program does not run (Windows 10 and 11 always
  // grant it).
  if (!kc::sys::restrict_dll_search()) kc::sys::end_process(static_cast<unsigned>(kc::service::EXIT_FAILED));
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::wstring> arguments;
  if (split != nullptr) {
    arguments.assign(split, split + count);
    ::LocalFree(split);
  }
  // Not back into the C runtime: its exit handlers and static destructors
  // would run beside "ipc-client" threads that may still be serving.
  kc::sys::end_process(static_cast<unsigned>(kc::service::service_program_main(arguments)));
}
