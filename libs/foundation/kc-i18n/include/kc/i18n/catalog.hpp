// The English and Arabic catalogues and the text lookup.
//
// A catalogue is one language's flat table from dotted key ("tray.open") to the
// text shown. The two built-in catalogues are TOML texts compiled into the
// program; each is built the first time it is used and then lives, unchanged,
// until the program ends, so lookups hand out borrowed views and never copy.
// Built catalogues are immutable and may be read from any thread without locks;
// the first use is safe when several threads arrive together.
//
// English is the reference: a lookup falls back from the catalogue's language
// to English and from English to the key itself, so it never fails and a
// missing text shows as its key.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "kc/i18n/locale.hpp"

namespace kc::i18n {

// Lets the table be probed with a std::string_view without building a key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

using CatalogEntries = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

struct Catalog {
  CatalogEntries entries;  // full dotted key -> text
  Locale locale = Locale::En;
};

// Why a catalogue text cannot be built: the message build_catalog stops with.
struct CatalogError {
  std::string message;
};

// The catalogue of a TOML text, or what is wrong with the text. Every value must
// be a string or a table; the key of a string is its table path and its own key
// joined with ".". Tables are walked in ascending byte order of their keys, and
// of two entries that flatten to the same key the later one wins.
std::variant<Catalog, CatalogError> read_catalog(Locale locale, std::string_view text);

// As read_catalog, but a broken text ends the program (a panic with the error's
// message): the texts given here are compiled in, so a correct build never stops.
Catalog build_catalog(Locale locale, std::string_view text);

// The compiled-in TOML texts.
std::string_view english_catalog_text() noexcept;
std::string_view arabic_catalog_text() noexcept;

// The process-wide catalogues, built from the compiled-in texts on first use.
const Catalog& english_catalog();
const Catalog& arabic_catalog();
const Catalog& catalog_for(Locale locale);

// The text to show for `key`: the catalogue's own text, else the English text,
// else `key` itself (which the caller owns). Exact, case-sensitive keys; a
// present key costs one hash probe and no allocation.
std::string_view catalog_text(const Catalog& catalog, std::string_view key);

// A text that is cheap to copy and share: either a view of text that lives as
// long as the program (a catalogue text) or a shared copy of its own.
class SharedText {
public:
  SharedText() noexcept = default;
  // `text` must outlive every copy of the result.
  static SharedText borrowed(std::string_view text) noexcept;
  static SharedText copy_of(std::string_view text);

  [[nodiscard]] std::string_view view() const noexcept { return view_; }
  [[nodiscard]] bool owns_copy() const noexcept { return owned_ != nullptr; }
  operator std::string_view() const noexcept { return view_; }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view_ == b; }

private:
  std::string_view view_;
  std::shared_ptr<const std::string> owned_;
};

// The interface's lookup: the catalogue of `locale` (an unset language counts
// as English) with the fallbacks of catalog_text. A found text is borrowed from
// the catalogue; only the fallback to the key copies it.
SharedText translate(std::optional<Locale> locale, std::string_view key);

}  // namespace kc::i18n
