// Running a program elevated and waiting for it: the removal of the system
// service before an uninstall. The real runner asks Windows through the "runas"
// verb, which may show the elevation prompt; tests give a runner of their own.
// Blocks until the program ends; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kc/sys/sys_error.hpp"

namespace kc::hooks {

class UninstallerOutcome {
public:
  enum class Kind : std::uint8_t { Declined, Exited };

  static UninstallerOutcome declined() noexcept { return UninstallerOutcome(Kind::Declined, 0); }
  static UninstallerOutcome exited(std::uint32_t code) noexcept { return UninstallerOutcome(Kind::Exited, code); }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::uint32_t exit_code() const noexcept { return code_; }
  friend bool operator==(const UninstallerOutcome&, const UninstallerOutcome&) = default;

private:
  UninstallerOutcome(Kind kind, std::uint32_t code) noexcept : kind_(kind), code_(code) {}
  Kind kind_;
  std::uint32_t code_;
};

// "Declined", or "Exited(1)".
std::string debug_text(const UninstallerOutcome& outcome);

class ElevatedRunner {
public:
  virtual ~ElevatedRunner() = default;
  // Declined when the user refuses the prompt; otherwise the program's exit
  // code (1 when it cannot be read). A program that cannot be started is the
  // SysError of "ShellExecuteExW".
  virtual std::expected<UninstallerOutcome, kc::sys::SysError> run(const std::filesystem::path& program,
                                                                   std::wstring_view parameters) = 0;
};

ElevatedRunner& windows_elevated_runner();

}  // namespace kc::hooks
