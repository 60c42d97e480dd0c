// kestal-core-service.exe: installs, removes or is the system service,
// depending on its first argument; see kc/service/program.hpp.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "kc/service/program.hpp"
#include "kc/sys/process.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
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
