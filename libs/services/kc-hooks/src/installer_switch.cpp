/*
 * Turns an installer's command-line words into InstallerSwitch values and, separately, tells
 * whether a text is a semantic version. The value that follows a switch is handed on as it came,
 * so a caller that needs a version there must ask for that check itself.
 */
#include "kc/hooks/installer_switch.hpp"

#include <array>
#include <utility>

namespace kc::hooks {
namespace {

constexpr std::array<std::pair<std::string_view, InstallerSwitch>, 4> kSwitches{{
    {kAfterInstallSwitch, InstallerSwitch::AfterInstall},
    {kAfterUpdateSwitch, InstallerSwitch::AfterUpdate},
    {kBeforeUpdateSwitch, InstallerSwitch::BeforeUpdate},
    {kBeforeUninstallSwitch, InstallerSwitch::BeforeUninstall},
}};

// Touches A to Z only, so matching does not vary with the locale.
constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_identifier_char(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" passes and "01" does not. Nothing is converted, so a number of any length cannot overflow.
bool is_number(std::string_view text) noexcept {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Dot-separated, non-empty identifiers; in a pre-release an all-digit one is a
// number and may not have leading zeros.
bool are_identifiers(std::string_view text, bool numbers_strict) noexcept {
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // Also catches a trailing dot: "a." leaves an empty text for the second round.
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
      all_digits = all_digits && is_digit(c);
    }
    if (numbers_strict && all_digits && !is_number(part)) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<InstallerSwitch> installer_switch(std::string_view argument) {
  for (const auto& [word, which] : kSwitches) {
    if (equal_ascii_case(argument, word)) return which;
  }
  return std::nullopt;
}

std::optional<InstallerCall> installer_call(std::span<const std::string> args) {
  // Arguments after the second are ignored.
  if (args.size() < 2) return std::nullopt;
  const auto which = installer_switch(args[0]);
  if (!which) return std::nullopt;
  return InstallerCall{*which, args[1]};
}

bool is_semantic_version(std::string_view text) {
  std::string_view build;
  // Build data is cut off first because it may contain dashes: in "1.0.0+a-b" the dash must not
  // start a pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (!are_identifiers(build, false)) return false;
  }
  // Only the first dash separates; in "1.0.0-a-b" the identifier is "a-b".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    if (!are_identifiers(text.substr(dash + 1), true)) return false;
    text = text.substr(0, dash);
  }
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return false;
    if (!is_number(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return true;
}

}  // namespace kc::hooks
