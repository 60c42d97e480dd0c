#include "kc/agent/flags.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kc::agent {
namespace {

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A number without leading zeros.
bool is_numeric_identifier(std::string_view part) noexcept {
  if (part.empty() || !std::ranges::all_of(part, is_digit)) return false;
  return part.size() == 1 || part.front() != '0';
}

bool is_identifier_char(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers; numeric ones (when `numeric_rule`) without leading zeros.
bool is_identifier_list(std::string_view text, bool numeric_rule) noexcept {
  if (text.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return false;
    if (numeric_rule && std::ranges::all_of(part, is_digit) && !is_numeric_identifier(part)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Flags parse_flags(std::span<const std::string> args) {
  Flags flags;
  for (const std::string& arg : args) {
    if (arg == "--background") flags.background = true;
    if (arg == "--headless") flags.headless = true;
  }
  return flags;
}

std::string debug_text(const Flags& flags) {
  std::string text = "Flags { background: ";
  text += flags.background ? "true" : "false";
  text += ", headless: ";
  text += flags.headless ? "true" : "false";
  text += " }";
  return text;
}

std::optional<InstallerCall> installer_call(std::span<const std::string> args) {
  static constexpr std::array<std::pair<std::string_view, InstallerSwitch>, 4> kSwitches{{
      {kAfterInstallSwitch, InstallerSwitch::AfterInstall},
      {kAfterUpdateSwitch, InstallerSwitch::AfterUpdate},
      {kBeforeUpdateSwitch, InstallerSwitch::BeforeUpdate},
      {kBeforeUninstallSwitch, InstallerSwitch::BeforeUninstall},
  }};
  if (args.size() < 2) return std::nullopt;
  for (const auto& [word, which] : kSwitches) {
    if (equals_ignoring_ascii_case(args[0], word)) return InstallerCall{which, args[1]};
  }
  return std::nullopt;
}

bool is_semantic_version(std::string_view text) {
  std::string_view build;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    if (!is_identifier_list(build, false)) return false;
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    if (!is_identifier_list(text.substr(dash + 1), true)) return false;
    text = text.substr(0, dash);
  }
  int parts = 0;
  for (std::size_t start = 0;; ++parts) {
    const std::size_t dot = text.find('.', start);
    if (!is_numeric_identifier(
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
      return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 2;
}

}  // namespace kc::agent
