// Typed records over JSON: each record and each word set is described once,
// and that one description drives reading (from text or from a held value)
// and writing.
//
// Describing a record:
//
//   struct Finding { FindingKind kind; Severity severity; };
//   template <> struct kc::json::Record<Finding> {
//     static constexpr std::string_view name = "Finding";
//     static constexpr auto fields = std::tuple{kc::json::field("kind", &Finding::kind),
//                                               kc::json::field("severity", &Finding::severity)};
//   };
//   template <> struct kc::json::Words<Severity> {
//     static constexpr std::array<std::string_view, 3> words{"info", "warning", "problem"};
//   };
//
// Fields are listed in declaration order, which is the order of writing, of
// the positional form and of the missing-field check. A field is optional
// exactly when its type is std::optional. A word set's enumerators are its
// positions 0, 1, 2, ...
//
// Field types: std::string, bool, the fixed-width integers, float, double,
// std::optional<T>, std::vector<T>, described words, described records,
// Value (any JSON value, kept as read, repeated names included) and Object
// (a map: the later of repeated names wins).
//
// Reading (object form in any member order with unknown members skipped, or
// the positional array form) refuses the whole value at the first fault; the
// output is only assigned on success. Reading from text gives errors with a
// position; reading from a held Value gives errors without one, which the
// caller positions where its own reading stopped (Reader::positioned). The
// two paths differ as the protocol's held payloads require: a word's
// one-member form also takes an empty object, other word shapes are refused
// as "string or map" / "map with a single key", and an array with too many
// elements is an invalid length rather than trailing characters.
//
// Everything here is stateless and may run on any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kc/json/error.hpp"
#include "kc/json/reader.hpp"
#include "kc/json/value.hpp"
#include "kc/json/writer.hpp"

namespace kc::json {

// Specialised by each record and each word set (see above).
template <typename T>
struct Record;
template <typename E>
struct Words;

template <typename T, typename M>
struct Field {
  std::string_view name;
  M T::*member;
};

template <typename T, typename M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member};
}

// ---- Texts of refusals -----------------------------------------------------

// The found value as refusals name it: "null", "boolean `true`",
// "integer `5`", "floating point `2.0`", `string "x"`, "sequence", "map".
[[nodiscard]] std::string describe(const Value& value);
[[nodiscard]] std::string describe(const Number& number);
// "string " and the text in quotation marks.
[[nodiscard]] std::string describe_string(std::string_view s);

[[nodiscard]] Error invalid_type(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] Error missing_field(std::string_view name);
[[nodiscard]] Error duplicate_field(std::string_view name);
[[nodiscard]] Error unknown_variant(std::string_view word, std::span<const std::string_view> words);
// "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string expected_words(std::span<const std::string_view> words);
// "1 element in sequence", "N elements in sequence".
[[nodiscard]] std::string elements_in_sequence(std::size_t count);
// "struct Name" and "struct Name with N elements".
[[nodiscard]] std::string struct_expectation(std::string_view name);
[[nodiscard]] std::string struct_expectation(std::string_view name, std::size_t fields);

// Refuses the value at the reader as not being `expected`: a scalar is read
// to be named in the text, a bracket is named without being entered. A byte
// that starts no value gives "expected value", the end of the text "EOF while
// parsing a value".
[[nodiscard]] Error refuse_here(Reader& reader, std::string_view expected);

// ---- Codecs ------------------------------------------------------------------

template <typename T>
struct Codec;

template <typename T>
concept Described = requires {
  Record<T>::fields;
};
template <typename E>
concept WordSet = std::is_enum_v<E> && requires {
  Words<E>::words;
};

template <typename T>
[[nodiscard]] std::expected<void, Error> decode(Reader& reader, T& out) {
  return Codec<T>::read(reader, out);
}
template <typename T>
[[nodiscard]] std::expected<void, Error> decode(const Value& held, T& out) {
  return Codec<T>::read(held, out);
}
// One whole text holding exactly one T.
template <typename T>
[[nodiscard]] std::expected<T, Error> decode(std::string_view text) {
  Reader reader(text);
  T out{};
  if (auto r = Codec<T>::read(reader, out); !r) return std::unexpected(std::move(r.error()));
  if (auto r = reader.finish(); !r) return std::unexpected(std::move(r.error()));
  return out;
}
template <typename T>
void encode(std::string& out, const T& value) {
  Codec<T>::write(out, value);
}
template <typename T>
[[nodiscard]] std::string encode(const T& value) {
  std::string out;
  out.reserve(128);
  Codec<T>::write(out, value);
  return out;
}

template <>
struct Codec<std::string> {
  static std::expected<void, Error> read(Reader& r, std::string& out) {
    if (r.peek() != '"') return std::unexpected(refuse_here(r, "a string"));
    r.eat();
    return r.read_string(out);
  }
  static std::expected<void, Error> read(const Value& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(invalid_type(describe(v), "a string"));
    out = v.as_string();
    return {};
  }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
};

template <>
struct Codec<bool> {
  static std::expected<void, Error> read(Reader& r, bool& out);
  static std::expected<void, Error> read(const Value& v, bool& out);
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <>
struct Codec<Value> {
  // Held values keep repeated names, so that records read from them can refuse them.
  static std::expected<void, Error> read(Reader& r, Value& out) {
    auto v = r.read_value(Repeats::Keep);
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  }
  static std::expected<void, Error> read(const Value& v, Value& out) {
    out = v;
    return {};
  }
  static void write(std::string& out, const Value& v) { json::write(out, v); }
};

// A map of names to any values, such as a store file: in a repeated name the
// later value wins, in the place of the first.
template <>
struct Codec<Object> {
  static std::expected<void, Error> read(Reader& r, Object& out) {
    if (r.peek() != '{') return std::unexpected(refuse_here(r, "a map"));
    auto v = r.read_value(Repeats::LaterWins);
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(v->as_object());
    return {};
  }
  static std::expected<void, Error> read(const Value& v, Object& out) {
    if (!v.is_object()) return std::unexpected(invalid_type(describe(v), "a map"));
    out = v.as_object();
    return {};
  }
  static void write(std::string& out, const Object& v) { json::write(out, Value(v)); }
};

namespace detail {

template <typename I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    if constexpr (sizeof(I) == 2) return "i16";
    if constexpr (sizeof(I) == 4) return "i32";
    if constexpr (sizeof(I) == 8) return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    if constexpr (sizeof(I) == 2) return "u16";
    if constexpr (sizeof(I) == 4) return "u32";
    if constexpr (sizeof(I) == 8) return "u64";
  }
}

[[nodiscard]] std::optional<Number> number_of(const Value& v);
[[nodiscard]] float to_f32(const Number& n);
[[nodiscard]] double to_f64(const Number& n);

template <typename I>
std::expected<I, Error> integer_from(const Number& n) {
  constexpr std::string_view name = integer_name<I>();
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (std::in_range<I>(n.u)) return static_cast<I>(n.u);
      return std::unexpected(invalid_value(describe(n), name));
    case Number::Kind::Signed:
      if (std::in_range<I>(n.i)) return static_cast<I>(n.i);
      return std::unexpected(invalid_value(describe(n), name));
    case Number::Kind::Float: break;
  }
  return std::unexpected(invalid_type(describe(n), name));
}

inline bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace detail

template <typename I>
requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>) struct Codec<I> {
  static constexpr std::string_view kName = detail::integer_name<I>();
  static std::expected<void, Error> read(Reader& r, I& out) {
    if (!detail::starts_number(r.peek())) return std::unexpected(refuse_here(r, kName));
    auto n = r.read_number();
    if (!n) return std::unexpected(std::move(n.error()));
    auto v = detail::integer_from<I>(*n);
    if (!v) return std::unexpected(r.positioned(std::move(v.error())));
    out = *v;
    return {};
  }
  static std::expected<void, Error> read(const Value& v, I& out) {
    const auto n = detail::number_of(v);
    if (!n) return std::unexpected(invalid_type(describe(v), kName));
    auto i = detail::integer_from<I>(*n);
    if (!i) return std::unexpected(std::move(i.error()));
    out = *i;
    return {};
  }
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>) {
      write_signed(out, v);
    } else {
      write_unsigned(out, v);
    }
  }
};

template <std::floating_point F>
struct Codec<F> {
  static constexpr std::string_view kName = sizeof(F) == 4 ? "f32" : "f64";
  static F convert(const Number& n) {
    if constexpr (sizeof(F) == 4) {
      return detail::to_f32(n);
    } else {
      return detail::to_f64(n);
    }
  }
  static std::expected<void, Error> read(Reader& r, F& out) {
    if (!detail::starts_number(r.peek())) return std::unexpected(refuse_here(r, kName));
    auto n = r.read_number();
    if (!n) return std::unexpected(std::move(n.error()));
    out = convert(*n);
    return {};
  }
  static std::expected<void, Error> read(const Value& v, F& out) {
    const auto n = detail::number_of(v);
    if (!n) return std::unexpected(invalid_type(describe(v), kName));
    out = convert(*n);
    return {};
  }
  static void write(std::string& out, F v) {
    if constexpr (sizeof(F) == 4) {
      write_f32(out, v);
    } else {
      write_f64(out, v);
    }
  }
};

template <typename T>
struct Codec<std::optional<T>> {
  static std::expected<void, Error> read(Reader& r, std::optional<T>& out) {
    if (r.peek() == 'n') {
      if (auto n = r.read_ident("null"); !n) return n;
      out.reset();
      return {};
    }
    T value{};
    if (auto res = Codec<T>::read(r, value); !res) return res;
    out = std::move(value);
    return {};
  }
  static std::expected<void, Error> read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T value{};
    if (auto res = Codec<T>::read(v, value); !res) return res;
    out = std::move(value);
    return {};
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(out, *v);
    } else {
      out += "null";
    }
  }
};

template <typename T>
struct Codec<std::vector<T>> {
  static std::expected<void, Error> read(Reader& r, std::vector<T>& out) {
    if (r.peek() != '[') return std::unexpected(refuse_here(r, "a sequence"));
    if (auto e = r.enter(); !e) return e;
    std::vector<T> items;
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      T item{};
      if (auto res = Codec<T>::read(r, item); !res) return res;
      items.push_back(std::move(item));
    }
    if (auto e = r.end_array(); !e) return e;
    r.leave();
    out = std::move(items);
    return {};
  }
  static std::expected<void, Error> read(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return std::unexpected(invalid_type(describe(v), "a sequence"));
    std::vector<T> items;
    items.reserve(v.as_array().size());
    for (const auto& element : v.as_array()) {
      T item{};
      if (auto res = Codec<T>::read(element, item); !res) return res;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (k != 0) out.push_back(',');
      Codec<T>::write(out, v[k]);
    }
    out.push_back(']');
  }
};

// Words without an enumeration behind them (the envelope's tags): the index
// of the word read, or the refusal. `find_word` only looks a text up.
[[nodiscard]] std::expected<std::size_t, Error> find_word(std::string_view word,
                                                          std::span<const std::string_view> words);
[[nodiscard]] std::expected<std::size_t, Error> read_word(Reader& r, std::span<const std::string_view> words);
[[nodiscard]] std::expected<std::size_t, Error> read_word(const Value& v, std::span<const std::string_view> words);

template <WordSet E>
struct Codec<E> {
  static constexpr auto& kWords = Words<E>::words;
  static std::expected<void, Error> read(Reader& r, E& out) {
    auto index = read_word(r, kWords);
    if (!index) return std::unexpected(std::move(index.error()));
    out = static_cast<E>(*index);
    return {};
  }
  static std::expected<void, Error> read(const Value& v, E& out) {
    auto index = read_word(v, kWords);
    if (!index) return std::unexpected(std::move(index.error()));
    out = static_cast<E>(*index);
    return {};
  }
  static void write(std::string& out, E v) {
    const auto index = static_cast<std::size_t>(v);
    write_string(out, index < kWords.size() ? kWords[index] : std::string_view{});
  }
};

namespace detail {

template <typename M>
struct IsOptional : std::false_type {};
template <typename M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <typename F>
struct FieldMember;
template <typename T, typename M>
struct FieldMember<Field<T, M>> {
  using type = M;
};

}  // namespace detail

template <Described T>
struct Codec<T> {
  using Fields = std::remove_cvref_t<decltype(Record<T>::fields)>;
  static constexpr std::size_t kCount = std::tuple_size_v<Fields>;
  static_assert(kCount > 0 && kCount <= 64);
  using Indices = std::make_index_sequence<kCount>;

  template <std::size_t I>
  using MemberType = typename detail::FieldMember<std::tuple_element_t<I, Fields>>::type;

  template <std::size_t... I>
  static constexpr std::array<std::string_view, kCount> names_of(std::index_sequence<I...>) {
    return {std::get<I>(Record<T>::fields).name...};
  }
  template <std::size_t... I>
  static constexpr std::array<bool, kCount> required_of(std::index_sequence<I...>) {
    return {!detail::IsOptional<MemberType<I>>::value...};
  }
  static constexpr std::array<std::string_view, kCount> kNames = names_of(Indices{});
  static constexpr std::array<bool, kCount> kRequired = required_of(Indices{});

  static std::size_t index_of(std::string_view name) {
    for (std::size_t k = 0; k < kCount; ++k) {
      if (kNames[k] == name) return k;
    }
    return kCount;
  }

  template <std::size_t I, typename Source>
  static std::expected<void, Error> read_one(Source& source, T& value) {
    return Codec<MemberType<I>>::read(source, value.*(std::get<I>(Record<T>::fields).member));
  }
  template <typename Source, std::size_t... I>
  static std::expected<void, Error> read_field(std::size_t index, Source& source, T& value, std::index_sequence<I...>) {
    std::expected<void, Error> result;
    (void)((index == I ? (result = read_one<I>(source, value), true) : false) || ...);
    return result;
  }

  static std::expected<void, Error> first_missing(std::uint64_t seen) {
    for (std::size_t k = 0; k < kCount; ++k) {
      if (kRequired[k] && (seen & (std::uint64_t{1} << k)) == 0) return std::unexpected(missing_field(kNames[k]));
    }
    return {};
  }

  static std::expected<void, Error> read(Reader& r, T& out) {
    const int c = r.peek();
    if (c != '{' && c != '[') return std::unexpected(refuse_here(r, struct_expectation(Record<T>::name)));
    if (auto e = r.enter(); !e) return e;
    T value{};
    if (c == '{') {
      std::uint64_t seen = 0;
      bool first = true;
      std::string name;
      for (;;) {
        auto more = r.next_member(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto s = r.read_string(name); !s) return s;
        const std::size_t index = index_of(name);
        if (index < kCount) {
          const std::uint64_t bit = std::uint64_t{1} << index;
          if ((seen & bit) != 0) return std::unexpected(r.positioned(duplicate_field(kNames[index])));
          seen |= bit;
        }
        if (auto e = r.colon(); !e) return e;
        auto res = index < kCount ? read_field(index, r, value, Indices{}) : r.skip_value();
        if (!res) return res;
      }
      // The brace is taken first, so that a missing field is reported at it.
      if (auto e = r.end_object(); !e) return e;
      if (auto m = first_missing(seen); !m) return std::unexpected(r.positioned(std::move(m.error())));
    } else {
      bool first = true;
      for (std::size_t index = 0; index < kCount; ++index) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
          if (auto e = r.end_array(); !e) return e;
          return std::unexpected(r.positioned(invalid_length(index, struct_expectation(Record<T>::name, kCount))));
        }
        if (auto res = read_field(index, r, value, Indices{}); !res) return res;
      }
      if (auto e = r.end_array(); !e) return e;
    }
    r.leave();
    out = std::move(value);
    return {};
  }

  static std::expected<void, Error> read(const Value& v, T& out) {
    T value{};
    if (v.is_object()) {
      std::uint64_t seen = 0;
      for (const auto& [name, member] : v.as_object()) {
        const std::size_t index = index_of(name);
        if (index == kCount) continue;
        const std::uint64_t bit = std::uint64_t{1} << index;
        if ((seen & bit) != 0) return std::unexpected(duplicate_field(kNames[index]));
        seen |= bit;
        if (auto res = read_field(index, member, value, Indices{}); !res) return res;
      }
      if (auto m = first_missing(seen); !m) return m;
    } else if (v.is_array()) {
      const auto& items = v.as_array();
      for (std::size_t index = 0; index < kCount; ++index) {
        if (index >= items.size()) {
          return std::unexpected(invalid_length(index, struct_expectation(Record<T>::name, kCount)));
        }
        if (auto res = read_field(index, items[index], value, Indices{}); !res) return res;
      }
      if (items.size() > kCount) return std::unexpected(invalid_length(items.size(), elements_in_sequence(kCount)));
    } else {
      return std::unexpected(invalid_type(describe(v), struct_expectation(Record<T>::name)));
    }
    out = std::move(value);
    return {};
  }

  template <std::size_t... I>
  static void write_fields(std::string& out, const T& value, std::index_sequence<I...>) {
    ((out += (I == 0 ? "" : ","), write_string(out, kNames[I]), out.push_back(':'),
      Codec<MemberType<I>>::write(out, value.*(std::get<I>(Record<T>::fields).member))),
     ...);
  }
  static void write(std::string& out, const T& value) {
    out.push_back('{');
    write_fields(out, value, Indices{});
    out.push_back('}');
  }
};

}  // namespace kc::json
