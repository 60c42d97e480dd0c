// Clients that hold a server's pipe open and send nothing, or only part of a
// frame, as a hostile user of the PC may, and the threads they cost this
// process. Used by the tests of the pipe server and of the system service.
#pragma once

#include <windows.h>

#include <tlhelp32.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kc/ipc/client.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"

namespace kc::ipc::testing {

// The threads this process runs now; 0 when they cannot be counted.
inline std::size_t own_thread_count() {
  const sys::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  std::size_t count = 0;
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  return count;
}

// Opens the pipe `count` times as a client would and keeps every end that
// opened, waiting out the moments in which the server has no instance free.
// With `first_bytes`, each writes them at once and then nothing more.
inline std::vector<sys::Handle> open_idle_clients(const std::string& pipe, std::size_t count,
                                                  const std::string& first_bytes = {}) {
  const std::wstring name = sys::to_wide(pipe);
  std::vector<sys::Handle> held;
  held.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      sys::Handle end(::CreateFileW(name.c_str(), PIPE_CLIENT_ACCESS, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      if (end) {
        DWORD written = 0;
        if (!first_bytes.empty()) {
          (void)::WriteFile(end.get(), first_bytes.data(), static_cast<DWORD>(first_bytes.size()), &written, nullptr);
        }
        held.push_back(std::move(end));
        break;
      }
      if (::GetLastError() != ERROR_PIPE_BUSY) break;
      ::WaitNamedPipeW(name.c_str(), 100);
    }
  }
  return held;
}

// The four length bytes of a frame of `body_bytes`, without the body.
inline std::string length_only(std::uint32_t body_bytes) {
  return {static_cast<char>(body_bytes & 0xFF), static_cast<char>((body_bytes >> 8) & 0xFF),
          static_cast<char>((body_bytes >> 16) & 0xFF), static_cast<char>(body_bytes >> 24)};
}

}  // namespace kc::ipc::testing
