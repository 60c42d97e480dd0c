/*
 * Maps the two enumerations to their settings words and back by position in two constant tables,
 * so both directions share one list.
 */
#include "kc/i18n/locale.hpp"

#include <array>
#include <cstddef>

namespace kc::i18n {
namespace {

// Indexed by the enumeration's number.
constexpr std::array<std::string_view, 2> kLocaleWords = {"en", "ar"};
// The order is that of the Appearance numbers: a new value needs its word at the same index.
constexpr std::array<std::string_view, 3> kAppearanceWords = {"system", "light", "dark"};

// Scans the table for an exact match, so "EN" finds nothing while "ar" at index 1 gives
// Locale::Ar.
template <typename Enum, std::size_t N>
std::optional<Enum> from_word(const std::array<std::string_view, N>& words, std::string_view word) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == word) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// The bound check keeps a cast number from reading past the table: locale 2 fails 2 < 2 and gives
// an empty word.
template <std::size_t N>
std::string_view word_of(const std::array<std::string_view, N>& words, std::uint8_t number) noexcept {
  return number < N ? words[number] : std::string_view();
}

}  // namespace

std::string_view locale_word(Locale locale) noexcept {
  return word_of(kLocaleWords, static_cast<std::uint8_t>(locale));
}

std::string_view appearance_word(Appearance appearance) noexcept {
  return word_of(kAppearanceWords, static_cast<std::uint8_t>(appearance));
}

std::optional<Locale> locale_from_word(std::string_view word) noexcept { return from_word<Locale>(kLocaleWords, word); }

std::optional<Appearance> appearance_from_word(std::string_view word) noexcept {
  return from_word<Appearance>(kAppearanceWords, word);
}

}  // namespace kc::i18n
