/*
 * Reads a comma-separated text of directives into a list of target prefixes, each with the highest
 * level it lets through, and then answers whether an event passes. A piece may be a bare level, a
 * target=level pair or a bare target, and one piece that is none of these rejects the whole text.
 * The finished list is ordered once, so that a lookup can stop at its first matching prefix. When
 * the text comes from the environment, a missing or rejected one gives the info filter instead.
 */
#include "kc/logging/filter.hpp"

#include <algorithm>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kc::logging {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Folds upper case in a only, so b must already be lower case, as the entries of kNames are.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y;
         });
}

// 0 is "off"; 1..5 are error..trace.
std::optional<int> parse_level(std::string_view s) {
  static constexpr std::string_view kNames[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (int i = 0; i < 6; ++i) {
    if (iequals(s, kNames[i])) return i;
  }
  // A digit names the level by its index: "3" gives '3' - '0' = 3, the same as "info".
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return s[0] - '0';
  return std::nullopt;
}

bool valid_target(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-';
  });
}

std::optional<std::string> environment_text(const char* name) {
#ifdef _WIN32
  // Read as UTF-16: the narrow environment is in the ANSI code page.
  std::wstring wname(name, name + std::char_traits<char>::length(name));
  DWORD size = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  size = ::GetEnvironmentVariableW(wname.c_str(), value.data(), size);
  // The first call's size counted the terminating null; the second returns the length without it,
  // so this drops the terminator from the value.
  value.resize(size);
  std::string out;
  for (wchar_t c : value) {
    // Directives are ASCII; anything else cannot parse, which leads to "info" as well.
    if (c > 0x7F) return std::string("\x01");
    out.push_back(static_cast<char>(c));
  }
  return out;
#else
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      Directive d;
      // Levels are tried before targets, so "info" alone is a level and cannot name a target.
      if (auto level = parse_level(piece)) {
        // The empty target is a prefix of every target, which makes a bare level the default for
        // whatever no longer directive covers.
        d = {"", *level};
      } else if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
        const std::string_view target = piece.substr(0, eq);
        const auto level = parse_level(piece.substr(eq + 1));
        // The split is at the first '=', so "info=debug=" leaves "debug=" as the level and is
        // rejected here.
        if (!valid_target(target) || !level) return std::nullopt;
        d = {std::string(target), *level};
      } else if (valid_target(piece)) {
        d = {std::string(piece), static_cast<int>(Level::Trace)};
      } else {
        return std::nullopt;
      }
      filter.directives_.push_back(std::move(d));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Without any directive only errors pass.
  if (filter.directives_.empty()) filter.directives_.push_back({"", static_cast<int>(Level::Error)});
  // Longest target first, so the most specific directive decides; a later
  // directive for the same target wins over an earlier one.
  std::reverse(filter.directives_.begin(), filter.directives_.end());
  // The sort must be stable: for "a=info,a=debug" the reversal puts debug first, and equal lengths
  // have to keep that order.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

Filter Filter::info() { return *parse("info"); }

Filter Filter::from_environment() {
  const auto text = environment_text("KESTAL_LOG");
  if (!text) return info();
  return parse(*text).value_or(info());
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const Directive& d : directives_) {
    // Level 0 lets nothing through, since even an error counts as 1.
    if (target.starts_with(d.target)) return static_cast<int>(level) <= d.max_level;
  }
  // Reached when there is no default: "kc_ipc=debug" alone drops even the errors of other targets.
  return false;
}

}  // namespace kc::logging
