// How a program's process ends, watched from outside as its debugger: at
// once (TerminateProcess), or through ExitProcess, the end of the C runtime's
// exit after a return from main, which first runs the exit handlers, static
// destructors and DLL detach beside whatever threads are still at work.
//
// ExitProcess ends in ntdll's RtlExitUserProcess on Windows and under Wine; a
// process ending itself with TerminateProcess never passes there. The watch is
// a breakpoint on its first instruction, set in the child at the address it
// has here: system libraries sit at the same address in every process of a
// session, which the watch checks before it relies on it. Header only; the
// thread that runs it receives the debug events, so it must not be shared.
#pragma once

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kc/sys/handle.hpp"
#include "kc/sys/testing/eventually.hpp"

namespace kc::sys::testing {

struct ProcessEnd {
  // Nothing when it was stopped: it entered ExitProcess, or did not end in time.
  std::optional<DWORD> exit_code;
  bool through_exit_process = false;
  // Set when the watch could not be kept; nothing else is then known.
  std::string problem;
};

// Starts `program` with the quoted program path, a space and `arguments` as its
// command line, and follows it to its end, for at most `limit`. A process that
// enters ExitProcess is ended there (the C runtime has run its exit handlers
// by then, but no DLL has been told of the end).
inline ProcessEnd run_watching_the_end(const std::filesystem::path& program, const std::wstring& arguments,
                                       std::chrono::milliseconds limit = kPatience) {
  ProcessEnd end;
  std::vector<unsigned char*> entries;
  for (const auto& [library, function] :
       {std::pair{L"ntdll.dll", "RtlExitUserProcess"}, std::pair{L"kernel32.dll", "ExitProcess"}}) {
    auto* entry = reinterpret_cast<unsigned char*>(::GetProcAddress(::GetModuleHandleW(library), function));
    if (entry != nullptr && std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
  }
  if (entries.empty()) {
    end.problem = "no ExitProcess here";
    return end;
  }

  std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                        nullptr, &startup, &started)) {
    end.problem = "CreateProcessW failed: " + std::to_string(::GetLastError());
    return end;
  }
  Handle process(started.hProcess);
  Handle thread(started.hThread);

  // Armed once every entry holds in the child what it holds here; the child's
  // libraries may not all be mapped at its first events.
  bool armed = false;
  const auto arm = [&] {
    if (armed) return;
    for (unsigned char* entry : entries) {
      std::array<unsigned char, 16> there{};
      SIZE_T read = 0;
      if (!::ReadProcessMemory(process.get(), entry, there.data(), there.size(), &read) || read != there.size() ||
          std::memcmp(there.data(), entry, there.size()) != 0) {
        return;
      }
    }
    for (unsigned char* entry : entries) {
      const unsigned char breakpoint = 0xCC;
      SIZE_T written = 0;
      if (!::WriteProcessMemory(process.get(), entry, &breakpoint, 1, &written) || written != 1) {
        end.problem = "WriteProcessMemory failed: " + std::to_string(::GetLastError());
        return;
      }
    }
    ::FlushInstructionCache(process.get(), nullptr, 0);
    armed = true;
  };
  const auto is_entry = [&](const void* address) {
    for (unsigned char* entry : entries) {
      // Reported at the breakpoint, or just past it.
      if (address == entry || address == entry + 1) return true;
    }
    return false;
  };

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool stopped = false;
  for (;;) {
    DEBUG_EVENT event{};
    if (!::WaitForDebugEvent(&event, 100)) {
      if (!stopped && std::chrono::steady_clock::now() >= deadline) {
        ::TerminateProcess(process.get(), 9);
        stopped = true;
        end.problem = "it did not end in time";
      }
      // A process that cannot even be ended leaves nothing to wait for.
      if (std::chrono::steady_clock::now() >= deadline + kPatience) return end;
      continue;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        close_handle(event.u.CreateProcessInfo.hFile);
        arm();
        break;
      case LOAD_DLL_DEBUG_EVENT:
        close_handle(event.u.LoadDll.hFile);
        arm();
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;  // the program's own to handle
        } else if (armed && is_entry(record.ExceptionAddress)) {
          end.through_exit_process = true;
          ::TerminateProcess(process.get(), 9);
          stopped = true;
        } else {
          arm();  // the loader's first breakpoint: everything is mapped by now
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        if (!stopped) end.exit_code = event.u.ExitProcess.dwExitCode;
        if (!armed && end.problem.empty()) end.problem = "the breakpoint was never set";
        ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        return end;
      default: break;
    }
    ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
}

}  // namespace kc::sys::testing
