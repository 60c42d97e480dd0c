/*
 * Opens, writes and closes the log file through a Win32 handle on Windows and through a C stream
 * elsewhere, both kept behind the same untyped pointer.
 */
#include "log_file.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

namespace kc::logging {

#ifdef _WIN32

std::unique_ptr<LogFile> LogFile::open(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /* security */ nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, /* template */ nullptr);
  // Null tells init_logging_to to install nothing.
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<LogFile>(new LogFile(file));
}

LogFile::~LogFile() { ::CloseHandle(static_cast<HANDLE>(handle_)); }

void LogFile::write(std::string_view bytes) {
  // A log write that fails has nowhere to report to.
  DWORD written = 0;
  ::WriteFile(static_cast<HANDLE>(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

#else

std::unique_ptr<LogFile> LogFile::open(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return nullptr;
  // Without a buffer a panic line is already handed over when std::_Exit ends the process, which
  // need not flush streams.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return std::unique_ptr<LogFile>(new LogFile(file));
}

LogFile::~LogFile() { std::fclose(static_cast<std::FILE*>(handle_)); }

void LogFile::write(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), static_cast<std::FILE*>(handle_)); }

#endif

}  // namespace kc::logging
