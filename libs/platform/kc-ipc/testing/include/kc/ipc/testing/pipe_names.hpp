// Pipe names of a test's own: unique within the machine for the life of the
// test process, so that tests running side by side never meet.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>

namespace kc::ipc::testing {

inline std::string unique_pipe_name(std::string_view tag) {
  static std::atomic<int> counter{0};
  return "\\\\.\\pipe\\kc-" + std::string(tag) + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(counter++);
}

}  // namespace kc::ipc::testing
