// The TOML reader behind its depth bound, with its findings put into words;
// shared by the catalogue build and the preferences reader. Include only with
// TOML_EXCEPTIONS=0.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace kc::i18n::detail {

// The names this system gives to the kinds of TOML value.
inline std::string_view toml_kind_name(toml::node_type type) noexcept {
  switch (type) {
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    case toml::node_type::string: return "string";
    case toml::node_type::none: break;
  }
  return "unknown";
}

// The reader builds a tree and walks it recursively, and a dotted key is one
// level per part: a few kilobytes of `a.a.a = 1` would exhaust the stack. No
// text this system reads nests a tenth as deep.
inline constexpr std::size_t kMaxTomlDepth = 32;

// The line where `text` first places a value deeper than kMaxTomlDepth, or
// nothing. Each part of a key, array and inline table is a level, each part of
// a table header two (any of them may be an array of tables). A lexical walk
// that knows strings, comments, brackets and keys: on a text that is not TOML
// it still counts at least as deep as the reader could get before refusing it.
std::optional<std::size_t> toml_too_deep_at(std::string_view text) noexcept;

// The reader's tree of `text`, or its finding in words; a text nested past
// kMaxTomlDepth never reaches the reader.
inline std::expected<toml::table, std::string> parse_toml(std::string_view text) {
  if (const auto line = toml_too_deep_at(text)) {
    return std::unexpected(fmt::format("nested deeper than {} levels at line {}", kMaxTomlDepth, *line));
  }
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const auto& begin = parsed.error().source().begin;
    return std::unexpected(
        fmt::format("{} at line {}, column {}", parsed.error().description(), begin.line, begin.column));
  }
  return std::move(parsed).table();
}

}  // namespace kc::i18n::detail
