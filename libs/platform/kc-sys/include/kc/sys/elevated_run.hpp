// Running a program elevated and waiting for it: the system service's set-up
// and removal. The real runner asks Windows through the "runas" verb, which may
// show the elevation prompt; callers take an ElevatedRunner so that tests can
// give one of their own. Blocks until the program ends, without a time limit;
// any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kc/sys/sys_error.hpp"

namespace kc::sys {

class ElevatedOutcome {
public:
  enum class Kind : std::uint8_t { Declined, Exited };

  static ElevatedOutcome declined() noexcept { return ElevatedOutcome(Kind::Declined, 0); }
  static ElevatedOutcome exited(std::uint32_t code) noexcept { return ElevatedOutcome(Kind::Exited, code); }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::uint32_t exit_code() const noexcept { return code_; }
  friend bool operator==(const ElevatedOutcome&, const ElevatedOutcome&) = default;

private:
  ElevatedOutcome(Kind kind, std::uint32_t code) noexcept : kind_(kind), code_(code) {}
  Kind kind_;
  std::uint32_t code_;
};

// "Declined", or "Exited(1)".
std::string debug_text(const ElevatedOutcome& outcome);

class ElevatedRunner {
public:
  virtual ~ElevatedRunner() = default;
  // Declined when the user refuses the prompt; otherwise the program's exit
  // code (1 when it cannot be read). A program that cannot be started is the
  // SysError of "ShellExecuteExW", never a dialog.
  virtual std::expected<ElevatedOutcome, SysError> run(const std::filesystem::path& program,
                                                       std::wstring_view parameters) = 0;
};

// ShellExecuteExW with "runas", a hidden window and no owner.
ElevatedRunner& windows_elevated_runner();

}  // namespace kc::sys
