// The agent's command line: the installer framework's switches, recognised
// first, and the two flags of a normal start.
//
// Pure functions over the arguments without the program path; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kc::agent {

struct Flags {
  bool background = false;  // some argument is exactly "--background"
  bool headless = false;    // some argument is exactly "--headless"

  friend bool operator==(const Flags&, const Flags&) = default;
};

// Letter case counts; every other argument is ignored.
Flags parse_flags(std::span<const std::string> args);
// "Flags { background: true, headless: false }", for the start-up event.
std::string debug_text(const Flags& flags);

// The moments the installer and updater framework runs the agent for.
enum class InstallerSwitch : std::uint8_t { AfterInstall, AfterUpdate, BeforeUpdate, BeforeUninstall };

// The framework's switch words, compared without regard to ASCII letter case.
inline constexpr std::string_view kAfterInstallSwitch = "--installer-after-install";
inline constexpr std::string_view kAfterUpdateSwitch = "--installer-after-update";
inline constexpr std::string_view kBeforeUpdateSwitch = "--installer-before-update";
inline constexpr std::string_view kBeforeUninstallSwitch = "--installer-before-uninstall";

// A framework call: its switch and the package version text that follows it.
struct InstallerCall {
  InstallerSwitch which;
  std::string version;
};

// Only when there are at least two arguments and the first is a switch; the
// process then belongs to the framework and ends after the hook.
std::optional<InstallerCall> installer_call(std::span<const std::string> args);

// MAJOR.MINOR.PATCH with an optional "-pre.release" and "+build", numbers
// without leading zeros.
bool is_semantic_version(std::string_view text);

}  // namespace kc::agent
