/*
 * Words the errors for typed reading and supplies the shared readers for booleans, numbers and
 * fixed word lists. Input comes either from a Reader or from a Value already in memory. Type and
 * word errors are first built without a position; on the Reader paths positioned() adds one, while
 * on the Value paths they stay without. Reader paths hand a value of the wrong type to
 * refuse_here, which works out what was found.
 */
#include "kc/json/record.hpp"

#include <cmath>

#include "kc/logging/log.hpp"

#include "text.hpp"

namespace kc::json {

namespace {

// Line and column 0 mark an error without a position, which Reader::positioned() can fill in
// later.
Error fault(std::string description) { return Error{std::move(description), 0, 0}; }

std::string ticked(std::string_view s) { return "`" + std::string(s) + "`"; }

}  // namespace

std::string describe_string(std::string_view s) { return "string " + logging::quote(s); }

// The kind decides the wording, so a whole number held as Float is still called floating point,
// not integer.
std::string describe(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(number.u) + "`";
    case Number::Kind::Signed: return "integer `" + std::to_string(number.i) + "`";
    case Number::Kind::Float: break;
  }
  return "floating point `" + detail::plain_decimal(number.f) + "`";
}

// Scalars are shown with their value, containers only by type, which keeps messages short whatever
// an array or object holds.
std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Signed:
    case Value::Kind::Unsigned:
    // number_of gives a number for exactly these three kinds, so the result can be dereferenced
    // without a test.
    case Value::Kind::Float: return describe(*detail::number_of(value));
    case Value::Kind::String: return describe_string(value.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "map";
}

Error invalid_type(std::string_view found, std::string_view expected) {
  return fault("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return fault("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return fault("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) { return fault("missing field " + ticked(name)); }

Error duplicate_field(std::string_view name) { return fault("duplicate field " + ticked(name)); }

// The wording follows the count: "`a`", "`a` or `b`", "one of `a`, `b`, `c`". An empty list gets
// its own phrase, as there is nothing to name.
std::string expected_words(std::span<const std::string_view> words) {
  if (words.empty()) return "there are no variants";
  if (words.size() == 1) return ticked(words[0]);
  if (words.size() == 2) return ticked(words[0]) + " or " + ticked(words[1]);
  std::string out = "one of ";
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k != 0) out += ", ";
    out += ticked(words[k]);
  }
  return out;
}

Error unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  return fault("unknown variant " + ticked(word) + ", expected " + expected_words(words));
}

std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

std::string struct_expectation(std::string_view name) { return "struct " + std::string(name); }

// For a structure read from a sequence of known length, e.g. "struct Point with 2 elements".
std::string struct_expectation(std::string_view name, std::size_t fields) {
  return "struct " + std::string(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

// Builds the error for a value of the wrong type at the cursor. Scalars are read to the end so
// that the message can show them, which puts the position after them: "5" gives "invalid type:
// integer `5`, expected a boolean" at column 1. Containers are only peeked at, so their position
// is just before the bracket. If the value is itself malformed, its syntax error is returned
// instead. The cursor may have moved, so reading should not resume from here.
Error refuse_here(Reader& reader, std::string_view expected) {
  std::string found;
  switch (reader.peek()) {
    case -1: return reader.peek_error("EOF while parsing a value");
    case 'n':
      if (auto r = reader.read_ident("null"); !r) return std::move(r.error());
      found = "null";
      break;
    case 't':
      if (auto r = reader.read_ident("true"); !r) return std::move(r.error());
      found = "boolean `true`";
      break;
    case 'f':
      if (auto r = reader.read_ident("false"); !r) return std::move(r.error());
      found = "boolean `false`";
      break;
    case '"': {
      reader.eat();
      std::string s;
      if (auto r = reader.read_string(s); !r) return std::move(r.error());
      found = describe_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      // Anything that cannot begin a value is a syntax error rather than a type error, so
      // `expected` is not mentioned.
      if (!detail::starts_number(reader.peek())) return reader.peek_error("expected value");
      auto n = reader.read_number();
      if (!n) return std::move(n.error());
      found = describe(*n);
    }
  }
  return reader.positioned(invalid_type(found, expected));
}

// Accepts just the two words; numbers and strings are not converted. `out` is written only on
// success.
std::expected<void, Error> Codec<bool>::read(Reader& r, bool& out) {
  const int c = r.peek();
  if (c == 't' || c == 'f') {
    if (auto e = r.read_ident(c == 't' ? "true" : "false"); !e) return e;
    out = c == 't';
    return {};
  }
  return std::unexpected(refuse_here(r, "a boolean"));
}

std::expected<void, Error> Codec<bool>::read(const Value& v, bool& out) {
  if (!v.is_bool()) return std::unexpected(invalid_type(describe(v), "a boolean"));
  out = v.as_bool();
  return {};
}

namespace detail {

// Keeps the kind as stored, so 64-bit integers reach the caller exactly; empty for values that are
// not numbers.
std::optional<Number> number_of(const Value& v) {
  Number n;
  switch (v.kind()) {
    case Value::Kind::Unsigned:
      n.kind = Number::Kind::Unsigned;
      n.u = v.as_unsigned();
      return n;
    case Value::Kind::Signed:
      n.kind = Number::Kind::Signed;
      n.i = v.as_signed();
      return n;
    case Value::Kind::Float:
      n.kind = Number::Kind::Float;
      n.f = v.as_float();
      return n;
    default: return std::nullopt;
  }
}

// Rounds to the nearest float. Integers of 64 bits lie well inside its range and lose only
// precision: 16777217 becomes 16777216.
float to_f32(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return static_cast<float>(n.u);
    case Number::Kind::Signed: return static_cast<float>(n.i);
    case Number::Kind::Float: break;
  }
  // Beyond the largest float (by at least half a unit in its last place) the
  // nearest float is an infinity; a plain conversion would be undefined there.
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;
  // The bound is the largest float plus 2^103, half the gap to 2^128, and a tie there rounds away
  // from the largest float. Infinities also end here with their sign; NaN fails both comparisons
  // and goes through the plain conversion.
  if (std::fabs(n.f) >= kRoundsToInfinity) return std::copysign(std::numeric_limits<float>::infinity(), n.f);
  // This narrow band rounds down to the largest float. It matters for 3.4028235e38, the short
  // decimal form of that float, which as a double is slightly above it.
  if (std::fabs(n.f) > std::numeric_limits<float>::max()) return std::copysign(std::numeric_limits<float>::max(), n.f);
  return static_cast<float>(n.f);
}

// Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double to_f64(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return static_cast<double>(n.u);
    case Number::Kind::Signed: return static_cast<double>(n.i);
    case Number::Kind::Float: break;
  }
  return n.f;
}

}  // namespace detail

// Returns the position in `words`, so the order of that list is part of the contract with the
// caller. Matching is exact, including case, and the first match wins.
std::expected<std::size_t, Error> find_word(std::string_view word, std::span<const std::string_view> words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (words[k] == word) return k;
  }
  return std::unexpected(unknown_variant(word, words));
}

// Reads a word either as a plain string or as an object with one member whose value is null, so
// "a" and {"a":null} give the same index.
std::expected<std::size_t, Error> read_word(Reader& r, std::span<const std::string_view> words) {
  const int c = r.peek();
  std::string word;
  if (c == '"') {
    r.eat();
    if (auto s = r.read_string(word); !s) return std::unexpected(std::move(s.error()));
    auto index = find_word(word, words);
    // The string is consumed by now, so the position added is that of its closing quote.
    if (!index) return std::unexpected(r.positioned(std::move(index.error())));
    return index;
  }
  if (c == -1) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (c != '{') return std::unexpected(r.peek_error("expected value"));

  // The one-member form: {"word":null}.
  if (auto e = r.enter(); !e) return std::unexpected(std::move(e.error()));
  if (r.peek() != '"') return std::unexpected(refuse_here(r, "variant identifier"));
  r.eat();
  if (auto s = r.read_string(word); !s) return std::unexpected(std::move(s.error()));
  auto index = find_word(word, words);
  if (!index) return std::unexpected(r.positioned(std::move(index.error())));
  if (auto e = r.colon(); !e) return std::unexpected(std::move(e.error()));
  if (r.peek() != 'n') return std::unexpected(refuse_here(r, "unit"));
  if (auto e = r.read_ident("null"); !e) return std::unexpected(std::move(e.error()));
  // Only the closing bracket may follow; a comma is refused too, which holds the object to one
  // member.
  const int close = r.peek();
  if (close == -1) return std::unexpected(r.error("EOF while parsing an object"));
  if (close != '}') return std::unexpected(r.error("expected value"));
  r.eat();
  // Gives back the level taken by enter(), which is needed for the depth count of whatever is read
  // next.
  r.leave();
  return index;
}

// The same two forms for a value in memory, with errors left without a position.
std::expected<std::size_t, Error> read_word(const Value& v, std::span<const std::string_view> words) {
  if (v.is_string()) return find_word(v.as_string(), words);
  if (!v.is_object()) return std::unexpected(invalid_type(describe(v), "string or map"));
  const auto& members = v.as_object();
  // Both an empty object and one with several members are refused, since neither names a single
  // word.
  if (members.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
  auto index = find_word(members[0].first, words);
  if (!index) return index;
  const Value& unit = members[0].second;
  // Null or an empty object counts as carrying no content; any other value under the word is
  // refused.
  if (!unit.is_null() && !(unit.is_object() && unit.as_object().empty())) {
    return std::unexpected(invalid_type(describe(unit), "unit"));
  }
  return index;
}

}  // namespace kc::json
