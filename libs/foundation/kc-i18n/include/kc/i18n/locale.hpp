// The interface language and the appearance preference.
//
// Both are one-byte enumerations whose numbers are the values the interface
// keeps in its application-wide settings, and whose words are the exact,
// lower-case names used in settings.toml. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kc::i18n {

enum class Locale : std::uint8_t { En = 0, Ar = 1 };

// "system" follows the operating system's light or dark setting.
enum class Appearance : std::uint8_t { System = 0, Light = 1, Dark = 2 };

// The file word of a value ("en", "dark"); empty for a number outside the enumeration.
std::string_view locale_word(Locale locale) noexcept;
std::string_view appearance_word(Appearance appearance) noexcept;

// The value whose word is exactly `word` (case-sensitive, no blanks allowed).
std::optional<Locale> locale_from_word(std::string_view word) noexcept;
std::optional<Appearance> appearance_from_word(std::string_view word) noexcept;

}  // namespace kc::i18n
