// A program that an end-to-end test starts and that ends with the test: it is
// terminated (exit code 9) when dropped while it still runs, also when a test
// stops half-way, since a process left behind keeps the test's output open. A
// program that cannot be started fails the test where it was made.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "kc/sys/handle.hpp"

namespace kc::sys::testing {

class ChildProcess {
public:
  // The command line is the quoted program path, a space and `arguments`.
  // With `error_file`, the program's standard error goes there.
  ChildProcess(const std::filesystem::path& program, const std::wstring& arguments,
               const std::filesystem::path& error_file = {}, DWORD creation_flags = 0) {
    std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    Handle error_stream;
    if (!error_file.empty()) {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      error_stream.reset(::CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdError = error_stream.get();
    }
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, /* inherit */ error_stream.valid(),
                          creation_flags, nullptr, nullptr, &startup, &info)) {
      ADD_FAILURE() << "CreateProcessW " << program.string() << ": " << ::GetLastError();
      return;
    }
    Handle thread(info.hThread);
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { kill(); }

  [[nodiscard]] DWORD id() const noexcept { return id_; }
  [[nodiscard]] HANDLE handle() const noexcept { return process_.get(); }
  [[nodiscard]] bool running() const { return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

  // The exit code, or nothing while it still runs after the wait.
  std::optional<DWORD> wait_exit(std::chrono::milliseconds wait) {
    if (!process_ || ::WaitForSingleObject(process_.get(), static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  void kill() {
    if (running()) {
      ::TerminateProcess(process_.get(), 9);
      ::WaitForSingleObject(process_.get(), 10000);
    }
    process_.reset();
  }

private:
  Handle process_;
  DWORD id_ = 0;
};

// A program started but held before it runs, as any user may start one and
// keep it so: it never ends by itself.
class SuspendedProcess : public ChildProcess {
public:
  explicit SuspendedProcess(const std::filesystem::path& program)
      : ChildProcess(program, L"", /* error file */ {}, CREATE_SUSPENDED) {}
};

}  // namespace kc::sys::testing
