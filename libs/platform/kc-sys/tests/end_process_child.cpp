// Test stand-in for the end of a process: registers an exit handler that
// leaves a marker file and starts a thread that is still at work, then ends
// through end_process ("end MARKER") or by returning from main ("return MARKER").
// Exit code 7 either way.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "kc/sys/process.hpp"

namespace {

std::wstring g_marker;

void leave_marker() {
  HANDLE file = ::CreateFileW(g_marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  g_marker = argv[2];
  std::atexit(leave_marker);
  std::thread([] {
    for (;;) ::Sleep(10);
  }).detach();
  if (std::wstring(argv[1]) == L"end") kc::sys::end_process(7);
  return 7;
}
