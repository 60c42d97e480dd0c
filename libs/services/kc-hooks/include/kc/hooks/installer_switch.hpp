// The installer framework's command line: four switches, each followed by the
// package version. The framework owns the process only when there are at least
// two arguments and the first is one of its switches; the agent's own flags are
// looked at otherwise.
//
// Pure functions over the arguments without the program path; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kc::hooks {

enum class InstallerSwitch : std::uint8_t { AfterInstall, AfterUpdate, BeforeUpdate, BeforeUninstall };

// Compared without regard to ASCII letter case.
inline constexpr std::string_view kAfterInstallSwitch = "--kc-after-install";
inline constexpr std::string_view kAfterUpdateSwitch = "--kc-after-update";
inline constexpr std::string_view kBeforeUpdateSwitch = "--kc-before-update";
inline constexpr std::string_view kBeforeUninstallSwitch = "--kc-before-uninstall";

struct InstallerCall {
  InstallerSwitch which;
  std::string version;  // the second argument as given; it may not parse

  friend bool operator==(const InstallerCall&, const InstallerCall&) = default;
};

std::optional<InstallerSwitch> installer_switch(std::string_view argument);
std::optional<InstallerCall> installer_call(std::span<const std::string> args);

// MAJOR.MINOR.PATCH, an optional "-" and dot-separated pre-release identifiers,
// an optional "+" and dot-separated build identifiers; numbers without leading
// zeros, identifiers of ASCII letters, digits and "-", none empty.
bool is_semantic_version(std::string_view text);

}  // namespace kc::hooks
