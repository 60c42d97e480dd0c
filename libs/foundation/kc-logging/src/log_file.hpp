// The log file: created or truncated at open, shared for reading, writing and
// deletion so other processes (a second run, a viewer) can open it too, and
// written without buffering. Not synchronised: the subscriber holds the lock.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "kc/logging/init.hpp"

namespace kc::logging {

class LogFile final : public LogSink {
public:
  static std::unique_ptr<LogFile> open(const std::filesystem::path& path);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() override;

  void write(std::string_view bytes) override;

private:
  explicit LogFile(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace kc::logging
