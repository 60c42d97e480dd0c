#include "toml_text.hpp"

#include <algorithm>
#include <array>

namespace kc::i18n::detail {
namespace {

// Bytes beyond ASCII too: a reader that takes the newer Unicode bare keys
// must not see a key this walk passed over.
bool is_bare_key_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

void skip_blanks(std::string_view text, std::size_t& at) noexcept {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// From the opening quote at `at` to just past the closing one, as the reader
// lexes them: basic strings know escapes, literal ones do not, and a tripled
// quote opens a string that may span lines.
void skip_string(std::string_view text, std::size_t& at) noexcept {
  const char quote = text[at];
  const bool escapes = quote == '"';
  const std::string_view triple = quote == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
  if (text.substr(at, 3) == triple) {
    at += 3;
    while (at < text.size()) {
      if (escapes && text[at] == '\\') {
        at = std::min(at + 2, text.size());
      } else if (text.substr(at, 3) == triple) {
        at += 3;
        // Up to two more quotes still belong to the text.
        for (int extra = 0; extra < 2 && at < text.size() && text[at] == quote; ++extra) ++at;
        return;
      } else {
        ++at;
      }
    }
    return;
  }
  ++at;
  while (at < text.size() && text[at] != '\n') {
    if (escapes && text[at] == '\\') {
      at = std::min(at + 2, text.size());
    } else if (text[at++] == quote) {
      return;
    }
  }
}

// The dotted parts of the key starting at `at` (none when no key starts there).
std::size_t key_parts(std::string_view text, std::size_t& at) noexcept {
  std::size_t parts = 0;
  for (;;) {
    skip_blanks(text, at);
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
      skip_string(text, at);
    } else if (at < text.size() && is_bare_key_char(text[at])) {
      while (at < text.size() && is_bare_key_char(text[at])) ++at;
    } else {
      return parts;
    }
    ++parts;
    skip_blanks(text, at);
    if (at >= text.size() || text[at] != '.') return parts;
    ++at;
  }
}

}  // namespace

std::optional<std::size_t> toml_too_deep_at(std::string_view text) noexcept {
  struct Level {
    bool inline_table;  // else an array
    std::size_t depth;
  };
  std::array<Level, kMaxTomlDepth> levels{};
  std::size_t open = 0;
  std::size_t table_depth = 0;  // of the last table header
  std::size_t value_depth = 0;  // of the next value
  bool expect_key = true;
  const auto line_of = [text](std::size_t at) -> std::size_t {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  };

  // The reader passes over a byte order mark, and so does this walk.
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\n') {
      ++at;
      if (open == 0) expect_key = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++at;
      continue;
    }
    if (c == '#') {
      while (at < text.size() && text[at] != '\n') ++at;
      continue;
    }
    if (expect_key) {
      expect_key = false;
      const std::size_t start = at;
      if (open == 0 && c == '[') {
        at += text.substr(at, 2) == "[[" ? 2 : 1;
        table_depth = 2 * key_parts(text, at);
        if (table_depth > kMaxTomlDepth) return line_of(start);
        continue;
      }
      if (const std::size_t parts = key_parts(text, at); parts > 0) {
        value_depth = (open == 0 ? table_depth : levels[open - 1].depth) + parts;
        if (value_depth > kMaxTomlDepth) return line_of(start);
      }
      // What is not a key is looked at again below.
      continue;
    }
    switch (c) {
      case '[':
      case '{':
        if (open == levels.size()) return line_of(at);
        levels[open++] = Level{.inline_table = c == '{', .depth = value_depth};
        if (c == '{') {
          expect_key = true;
        } else if (++value_depth > kMaxTomlDepth) {
          return line_of(at);
        }
        ++at;
        break;
      case ']':
      case '}':
        if (open > 0 && levels[open - 1].inline_table == (c == '}')) --open;
        ++at;
        break;
      case ',':
        if (open > 0) {
          if (levels[open - 1].inline_table) {
            expect_key = true;
          } else {
            value_depth = levels[open - 1].depth + 1;
          }
        }
        ++at;
        break;
      case '"':
      case '\'': skip_string(text, at); break;
      default: ++at; break;
    }
  }
  return std::nullopt;
}

}  // namespace kc::i18n::detail
