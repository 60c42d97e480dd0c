// How the TOML reader's findings are put into words, shared by the catalogue
// build and the preferences reader. Include only with TOML_EXCEPTIONS=0.
#pragma once

#include <string>
#include <string_view>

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

inline std::string toml_error_text(const toml::parse_error& error) {
  const auto& begin = error.source().begin;
  return fmt::format("{} at line {}, column {}", error.description(), begin.line, begin.column);
}

}  // namespace kc::i18n::detail
