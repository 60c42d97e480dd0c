/*
 * Turns a language's built-in TOML text into a flat map from dotted key to text, and answers
 * lookups in it. A text is parsed, its tables are flattened depth first, and a fault found on the
 * way ends in a panic, since build_catalog has no error to return. Each language is built at its
 * first use and then shared by every caller without change. A lookup tries the asked language,
 * then English, then gives back the key itself.
 */
#include "kc/i18n/catalog.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kc/logging/log.hpp"
#include "toml_text.hpp"

namespace kc::i18n {
namespace {

// Depth first; each table's entries in ascending byte order of their keys, so
// the outcome of two entries that flatten to one key does not depend on the
// reader's own ordering.
std::optional<CatalogError> flatten(const toml::table& table, const std::string& prefix, CatalogEntries& out) {
  std::vector<std::pair<std::string_view, const toml::node*>> items;
  items.reserve(table.size());
  for (const auto& [key, node] : table) items.emplace_back(key.str(), &node);
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  for (const auto& [key, node] : items) {
    // At the top the prefix is empty and the key stands alone; below it, `title` inside `[nav]`
    // becomes `nav.title`.
    std::string full = prefix.empty() ? std::string(key) : fmt::format("{}.{}", prefix, key);
    if (const auto* text = node->as_string()) {
      // The later entry wins. A table `a` holding `b` and a quoted key `"a.b"` both flatten to
      // `a.b`; `a` sorts first, so the quoted key's text stays.
      out.insert_or_assign(std::move(full), text->get());
    } else if (const auto* inner = node->as_table()) {
      // The first fault stops the walk and leaves `out` half filled; read_catalog then drops it.
      if (auto error = flatten(*inner, full, out)) return error;
    } else {
      return CatalogError{
          fmt::format("locale key `{}` must be a string, found {}", full, detail::toml_kind_name(node->type()))};
    }
  }
  return std::nullopt;
}

}  // namespace

std::variant<Catalog, CatalogError> read_catalog(Locale locale, std::string_view text) {
  const auto parsed = detail::parse_toml(text);
  if (!parsed)
    return CatalogError{fmt::format("locale `{}` is not valid TOML: {}", locale_word(locale), parsed.error())};
  Catalog catalog{.entries = {}, .locale = locale};
  if (auto error = flatten(*parsed, std::string(), catalog.entries)) return std::move(*error);
  return catalog;
}

Catalog build_catalog(Locale locale, std::string_view text) {
  auto result = read_catalog(locale, text);
  if (auto* error = std::get_if<CatalogError>(&result)) kc::logging::panic(error->message);
  return std::move(std::get<Catalog>(result));
}

const Catalog& english_catalog() {
  // A function-local static: the first caller builds, concurrent first callers wait.
  static const Catalog catalog = build_catalog(Locale::En, english_catalog_text());
  return catalog;
}

const Catalog& arabic_catalog() {
  static const Catalog catalog = build_catalog(Locale::Ar, arabic_catalog_text());
  return catalog;
}

// Any number other than Ar gets English.
const Catalog& catalog_for(Locale locale) { return locale == Locale::Ar ? arabic_catalog() : english_catalog(); }

std::string_view catalog_text(const Catalog& catalog, std::string_view key) {
  if (auto found = catalog.entries.find(key); found != catalog.entries.end()) return found->second;
  if (catalog.locale != Locale::En) {
    const auto& english = english_catalog().entries;
    if (auto found = english.find(key); found != english.end()) return found->second;
  }
  return key;
}

SharedText SharedText::borrowed(std::string_view text) noexcept {
  SharedText shared;
  shared.view_ = text;
  return shared;
}

SharedText SharedText::copy_of(std::string_view text) {
  SharedText shared;
  shared.owned_ = std::make_shared<const std::string>(text);
  // The view must point into the owned string, not at `text`, or it would dangle once the caller's
  // buffer is gone.
  shared.view_ = *shared.owned_;
  return shared;
}

SharedText translate(std::optional<Locale> locale, std::string_view key) {
  // No locale reads as English.
  const std::string_view text = catalog_text(catalog_for(locale.value_or(Locale::En)), key);
  // The key fallback hands back the caller's own text, which may not outlive the result.
  if (text.data() == key.data()) return SharedText::copy_of(key);
  return SharedText::borrowed(text);
}

}  // namespace kc::i18n
