// The bare baseline of the pipe benchmarks: messages of the same byte sizes
// over a named pipe, each behind a 4-byte little-endian length, with plain
// ReadFile/WriteFile and no protocol code. The first four body bytes of a
// request give the body size of its reply.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>

namespace kc::bench {

inline bool read_all(HANDLE pipe, void* data, DWORD size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    DWORD got = 0;
    if (!::ReadFile(pipe, at, size, &got, nullptr) || got == 0) return false;
    at += got;
    size -= got;
  }
  return true;
}

inline bool write_all(HANDLE pipe, const std::string& bytes) {
  DWORD written = 0;
  return ::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// A message of `size` body bytes asking for a reply of `reply_size` body bytes.
inline std::string framed(std::size_t size, std::uint32_t reply_size = 0) {
  std::string out(4 + size, 'x');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>((size >> (8 * k)) & 0xFF);
  for (int k = 0; k < 4 && 4 + k < static_cast<int>(out.size()); ++k)
    out[4 + k] = static_cast<char>((reply_size >> (8 * k)) & 0xFF);
  return out;
}

// A whole message's body; empty when the pipe broke.
inline std::string read_body(HANDLE pipe) {
  std::uint32_t size = 0;
  if (!read_all(pipe, &size, 4)) return {};
  std::string body(size, '\0');
  if (!read_all(pipe, body.data(), size)) return {};
  return body;
}

// Serves the pipe for ever, one thread a client.
inline void serve_bare(std::wstring name) {
  for (;;) {
    HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                     PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
      ::CloseHandle(pipe);
      continue;
    }
    std::thread([pipe] {
      for (;;) {
        const std::string body = read_body(pipe);
        if (body.size() < 4) break;
        std::uint32_t reply = 0;
        for (int k = 0; k < 4; ++k) reply |= static_cast<std::uint32_t>(static_cast<unsigned char>(body[k])) << (8 * k);
        if (!write_all(pipe, framed(reply))) break;
      }
      ::CloseHandle(pipe);
    }).detach();
  }
}

// Opens the pipe, waiting for a free instance for up to 10 s.
inline HANDLE open_bare(const std::wstring& name) {
  for (int k = 0; k < 200; ++k) {
    HANDLE pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    ::WaitNamedPipeW(name.c_str(), 50);
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace kc::bench
