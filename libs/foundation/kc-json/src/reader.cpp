/*
 * Turns JSON text into values in one forward pass over data_, with index_ as the shared cursor,
 * and returns failures as an Error holding a line and column. read_value looks at the next byte
 * and hands over to the string, number, array or object routine, and the last two call it again
 * for nested values. Containers are walked in a fixed order: enter(), then next_element() or
 * next_member() before each item, then the closing call and leave(). The skip routines move the
 * cursor over a value without building it. parse() wraps this up for a whole text.
 */
#include "kc/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "text.hpp"

namespace kc::json {

namespace {

constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// Gives -1 for anything but a hex digit, so the result must be tested before it is shifted into a
// number.
int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kTrailingComma = "trailing comma";

}  // namespace

std::string Error::text() const {
  if (!has_position()) return description;
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error Reader::error_at(std::size_t index, std::string description) const {
  const auto* begin = data_;
  const auto* end = data_ + index;
  const auto* line_start = begin;
  std::size_t line = 1;
  for (const auto* p = begin; p < end; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  return Error{std::move(description), line, static_cast<std::size_t>(end - line_start)};
}

Error Reader::error(std::string description) const { return error_at(index_, std::move(description)); }

// Points at the byte that was peeked but not consumed, hence one further than error(). At the end
// of the text there is no such byte, and the clamp to size_ keeps error_at inside the buffer.
Error Reader::peek_error(std::string description) const {
  return error_at(std::min(size_, index_ + 1), std::move(description));
}

// A position set deeper down is more exact and is kept; only an error without one gets the current
// place.
Error Reader::positioned(Error e) const {
  if (e.has_position()) return e;
  return error(std::move(e.description));
}

// The caller has seen the first letter at index_, so that byte is passed over untested. Bytes
// after the word are left alone: "nullx" succeeds here, and in parse() the x then fails in
// finish().
std::expected<void, Error> Reader::read_ident(std::string_view word) {
  ++index_;  // the first letter, already seen
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (index_ >= size_) return std::unexpected(error(std::string(kEofValue)));
    // The differing byte is consumed before the error is made, so the column points at it: 4 for
    // "nulx".
    if (data_[index_++] != static_cast<unsigned char>(word[k])) return std::unexpected(error("expected ident"));
  }
  return {};
}

// Checks the number grammar from index_ and stops at the first byte that no longer fits, leaving
// it to the caller. Only digits before the point enter the significand, so it is the number's
// magnitude just when integral is true and overflow is false.
std::expected<Reader::NumberScan, Error> Reader::scan_number() {
  NumberScan scan;
  scan.negative = data_[index_] == '-';
  if (scan.negative) ++index_;
  if (index_ >= size_) return std::unexpected(error(std::string(kEofValue)));
  const unsigned char first = data_[index_++];
  if (first == '0') {
    // Only one leading zero.
    if (index_ < size_ && is_digit(data_[index_])) return std::unexpected(peek_error(std::string(kInvalidNumber)));
  } else if (first >= '1' && first <= '9') {
    scan.significand = first - '0';
    while (index_ < size_ && is_digit(data_[index_])) {
      const unsigned digit = data_[index_] - '0';
      if (!scan.overflow) {
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 so far, a 5 gives that same number as the bound and is taken,
        // reaching the 64-bit maximum; a 6 lowers the bound to 1844674407370955160 and sets
        // overflow.
        if (scan.significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          scan.overflow = true;
        } else {
          scan.significand = scan.significand * 10 + digit;
        }
      }
      // Digits go on being consumed after an overflow, because read_number then converts the whole
      // text range instead.
      ++index_;
    }
  } else {
    return std::unexpected(error(std::string(kInvalidNumber)));
  }
  if (index_ < size_ && data_[index_] == '.') {
    scan.integral = false;
    ++index_;
    // At least one digit must follow the point, so "1." and "1.e5" are both refused.
    if (index_ >= size_) return std::unexpected(peek_error(std::string(kEofValue)));
    if (!is_digit(data_[index_])) return std::unexpected(peek_error(std::string(kInvalidNumber)));
    while (index_ < size_ && is_digit(data_[index_])) ++index_;
  }
  if (index_ < size_ && (data_[index_] == 'e' || data_[index_] == 'E')) {
    scan.integral = false;
    ++index_;
    if (index_ < size_ && (data_[index_] == '+' || data_[index_] == '-')) ++index_;
    if (index_ >= size_) return std::unexpected(error(std::string(kEofValue)));
    // The byte is consumed before it is judged, so error() rather than peek_error() gives its
    // column.
    if (!is_digit(data_[index_++])) return std::unexpected(error(std::string(kInvalidNumber)));
    while (index_ < size_ && is_digit(data_[index_])) ++index_;
  }
  return scan;
}

// Chooses the kind from the way the number is written: 5 is Unsigned, -5 is Signed, and 5.0 or 5e0
// is Float because a point or exponent clears integral. Integers too large for their 64-bit kind
// also become Float, rounded to the nearest double.
std::expected<Number, Error> Reader::read_number() {
  const std::size_t begin = index_;
  auto scanned = scan_number();
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  const NumberScan& scan = *scanned;
  const bool negative = scan.negative;

  Number n;
  if (scan.integral && !scan.overflow) {
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (!negative) {
      n.kind = Number::Kind::Unsigned;
      n.u = scan.significand;
      return n;
    }
    // Zero is left out so that "-0" keeps its sign as a double.
    if (scan.significand != 0 && scan.significand <= kMinMagnitude) {
      n.kind = Number::Kind::Signed;
      // The magnitude 2^63 has no positive signed counterpart to negate, so it is mapped to the
      // minimum directly.
      n.i = scan.significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(scan.significand);
      return n;
    }
    // "-0" and negative numbers beyond 64 bits are floating point.
  }

  n.kind = Number::Kind::Float;
  const char* text = reinterpret_cast<const char*>(data_ + begin);
  const char* end = reinterpret_cast<const char*>(data_ + index_);
  // The scan has already fixed the range to one well-formed number, so only the range error needs
  // handling. from_chars ignores the locale, and it reports overflow and underflow with the same
  // code.
  const auto r = std::from_chars(text, end, n.f);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: find the decimal magnitude of the
    // leading significant digit to tell which.
    const char* p = text + (negative ? 1 : 0);
    // The power of ten of the first non-zero digit. In "123e400" the 2 and 3 raise it to 2 and the
    // exponent makes it 402, too large. In "0.001e-400" the two zeros after the point and the 1
    // lower it to -3, and the exponent makes it -403, too small.
    long magnitude = 0;
    bool seen_point = false, seen_digit = false;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        seen_point = true;
      } else if (!seen_digit) {
        if (*p != '0') {
          seen_digit = true;
          if (seen_point) --magnitude;
        } else if (seen_point) {
          --magnitude;
        }
      } else if (!seen_point) {
        ++magnitude;
      }
    }
    if (p < end) {
      ++p;
      const bool exp_negative = *p == '-';
      if (*p == '-' || *p == '+') ++p;
      long exp = 0;
      // The cap keeps a long run of exponent digits from overflowing even a 32-bit long: the
      // largest intermediate result is 1000000009.
      for (; p < end; ++p) exp = std::min<long>(exp * 10 + (*p - '0'), 100000000);
      magnitude += exp_negative ? -exp : exp;
    }
    // Range errors arise only far from 1, so the sign of the magnitude is enough to tell the two
    // apart. A number that is too small becomes a zero of its own sign instead of an error.
    if (seen_digit && magnitude > 0) return std::unexpected(error("number out of range"));
    n.f = negative ? -0.0 : 0.0;
  }
  return n;
}

// So 1e999 passes here, while read_number refuses it as out of range.
std::expected<void, Error> Reader::skip_number() {
  // Same grammar, no conversion: a skipped number may have any magnitude.
  if (auto scan = scan_number(); !scan) return std::unexpected(std::move(scan.error()));
  return {};
}

std::expected<std::uint32_t, Error> Reader::read_hex4() {
  std::uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    if (index_ >= size_) return std::unexpected(error(std::string(kEofString)));
    const int h = hex_value(data_[index_++]);
    if (h < 0) return std::unexpected(error("unexpected end of hex escape"));
    n = (n << 4) | static_cast<std::uint32_t>(h);
  }
  return n;
}

// Starts just after the backslash and appends the decoded character to `out` as UTF-8.
std::expected<void, Error> Reader::read_escape(std::string& out) {
  if (index_ >= size_) return std::unexpected(error(std::string(kEofString)));
  switch (data_[index_++]) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error("invalid escape"));
  }
  auto first = read_hex4();
  if (!first) return std::unexpected(std::move(first.error()));
  std::uint32_t cp = *first;
  // A low surrogate can only be the second half of a pair, so it may not come first.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("invalid unicode code point"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    constexpr std::string_view kLone = "lone leading surrogate in hex escape";
    for (const unsigned char expected : {'\\', 'u'}) {
      if (index_ >= size_) return std::unexpected(error(std::string(kEofString)));
      if (data_[index_++] != expected) return std::unexpected(error(std::string(kLone)));
    }
    auto second = read_hex4();
    if (!second) return std::unexpected(std::move(second.error()));
    if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(error(std::string(kLone)));
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
  }
  detail::append_code_point(out, cp);
  return {};
}

// Starts after the opening quote and consumes the closing one. `out` is cleared first, so a caller
// can reuse one buffer; on failure it holds whatever was decoded by then.
std::expected<void, Error> Reader::read_string(std::string& out) {
  out.clear();
  for (;;) {
    const std::size_t run = index_;
    while (index_ < size_) {
      const unsigned char c = data_[index_];
      // The byte is unsigned, so values from 0x80 up pass this test and are left to the UTF-8
      // check at the closing quote.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    // Copies the plain stretch in one go; between two adjacent escapes it is empty.
    out.append(reinterpret_cast<const char*>(data_ + run), index_ - run);
    if (index_ >= size_) return std::unexpected(error(std::string(kEofString)));
    const unsigned char c = data_[index_++];
    if (c == '"') {
      // Escapes only ever add well-formed sequences, so checking the result
      // checks the raw bytes.
      if (!detail::is_valid_utf8(out)) return std::unexpected(error("invalid unicode code point"));
      return {};
    }
    if (c != '\\') return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (auto r = read_escape(out); !r) return r;
  }
}

std::expected<void, Error> Reader::skip_string() {
  // Content that is thrown away is checked for syntax only.
  for (;;) {
    while (index_ < size_) {
      const unsigned char c = data_[index_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ >= size_) return std::unexpected(error(std::string(kEofString)));
    const unsigned char c = data_[index_++];
    if (c == '"') return {};
    if (c != '\\') return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (index_ >= size_) return std::unexpected(error(std::string(kEofString)));
    switch (data_[index_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u':
        if (auto h = read_hex4(); !h) return std::unexpected(std::move(h.error()));
        break;
      default: return std::unexpected(error("invalid escape"));
    }
  }
}

// Takes one level from the depth budget and then consumes the bracket the caller has peeked. The
// level that would bring the budget to 0 is refused and given back, so a budget of 2 allows one
// open container. This bounds the recursion of read_value; leave() must follow once the container
// is closed.
std::expected<void, Error> Reader::enter() {
  if (--depth_left_ == 0) {
    ++depth_left_;
    return std::unexpected(peek_error("recursion limit exceeded"));
  }
  ++index_;
  return {};
}

// Moves to the start of the next item, or returns `close` without consuming it. `first` must be
// true before the first item; it is cleared here and decides whether a comma is required. In
// "[1,2]" the first call returns '1', the second passes the comma and returns '2', the third
// returns ']'. A comma before the first item is returned as if it began an item, and the caller
// refuses it.
std::expected<int, Error> Reader::next_item(bool& first, char close) {
  const bool list = close == ']';
  int c = peek();
  if (c == close) return c;
  if (c == ',' && !first) {
    ++index_;
    c = peek();
  } else if (c == -1) {
    return std::unexpected(peek_error(std::string(list ? kEofList : kEofObject)));
  } else if (!first) {
    return std::unexpected(peek_error(list ? "expected `,` or `]`" : "expected `,` or `}`"));
  }
  first = false;
  // An immediate close was returned above, so a close seen here must follow a comma.
  if (c == close) return std::unexpected(peek_error(std::string(kTrailingComma)));
  if (c == -1) return std::unexpected(peek_error(std::string(kEofValue)));
  return c;
}

// False means the bracket has been reached but not consumed, so end_array() still has to follow.
std::expected<bool, Error> Reader::next_element(bool& first) {
  auto c = next_item(first, ']');
  if (!c) return std::unexpected(std::move(c.error()));
  return *c != ']';
}

// True leaves the cursor just after the opening quote of the name, where read_string and
// skip_string start, so one of them must come next.
std::expected<bool, Error> Reader::next_member(bool& first) {
  auto c = next_item(first, '}');
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c == '}') return false;
  if (*c != '"') return std::unexpected(peek_error("key must be a string"));
  ++index_;
  return true;
}

std::expected<void, Error> Reader::colon() {
  const int c = peek();
  if (c == ':') {
    ++index_;
    return {};
  }
  if (c == -1) return std::unexpected(peek_error(std::string(kEofObject)));
  return std::unexpected(peek_error("expected `:`"));
}

// Consumes the closing bracket, and is also an error check for callers that stop before the
// container does: anything else found here means surplus content.
std::expected<void, Error> Reader::end(char close) {
  const int c = peek();
  if (c == close) {
    ++index_;
    return {};
  }
  if (c == -1) return std::unexpected(peek_error(std::string(close == ']' ? kEofList : kEofObject)));
  // The comma is looked past only to pick the better message; both outcomes fail.
  if (c == ',') {
    ++index_;
    if (peek() == close) return std::unexpected(peek_error(std::string(kTrailingComma)));
  }
  return std::unexpected(peek_error("trailing characters"));
}

std::expected<void, Error> Reader::finish() {
  if (peek() != -1) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// The first byte alone decides the type. Depth is charged in read_array and read_object through
// enter(), so scalars cost none.
std::expected<Value, Error> Reader::read_value() {
  switch (peek()) {
    case -1: return std::unexpected(peek_error(std::string(kEofValue)));
    case 'n':
      if (auto r = read_ident("null"); !r) return std::unexpected(std::move(r.error()));
      return Value();
    case 't':
      if (auto r = read_ident("true"); !r) return std::unexpected(std::move(r.error()));
      return Value(true);
    case 'f':
      if (auto r = read_ident("false"); !r) return std::unexpected(std::move(r.error()));
      return Value(false);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto n = read_number();
      if (!n) return std::unexpected(std::move(n.error()));
      switch (n->kind) {
        case Number::Kind::Unsigned: return Value(n->u);
        case Number::Kind::Signed: return Value(n->i);
        case Number::Kind::Float: return Value(n->f);
      }
      return Value();
    }
    case '"': {
      ++index_;
      std::string s;
      if (auto r = read_string(s); !r) return std::unexpected(std::move(r.error()));
      return Value(std::move(s));
    }
    case '[': return read_array();
    case '{': return read_object();
    default: return std::unexpected(peek_error("expected value"));
  }
}

// The nested read_value leaves the cursor just after the item, which is where next_element expects
// a comma or the bracket.
std::expected<Value, Error> Reader::read_array() {
  if (auto r = enter(); !r) return std::unexpected(std::move(r.error()));
  Array items;
  bool first = true;
  for (;;) {
    auto more = next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto item = read_value();
    if (!item) return item;
    items.push_back(std::move(*item));
  }
  if (auto r = end_array(); !r) return std::unexpected(std::move(r.error()));
  leave();
  return Value(std::move(items));
}

// A repeated name keeps its first position but takes the last value: {"a":1,"b":2,"a":3} gives a =
// 3, then b = 2. Names in the result are therefore unique.
std::expected<Value, Error> Reader::read_object() {
  if (auto r = enter(); !r) return std::unexpected(std::move(r.error()));
  Object members;
  // Larger objects look names up through an index so that a text full of
  // members does not cost quadratic time.
  constexpr std::size_t kIndexFrom = 16;
  // Holds positions rather than pointers, because growing `members` moves its elements.
  std::unordered_map<std::string, std::size_t> index;
  bool first = true;
  std::string name;
  for (;;) {
    auto more = next_member(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto r = read_string(name); !r) return std::unexpected(std::move(r.error()));
    if (auto r = colon(); !r) return std::unexpected(std::move(r.error()));
    auto value = read_value();
    if (!value) return value;
    Value* existing = nullptr;
    if (members.size() < kIndexFrom) {
      for (auto& [key, v] : members) {
        if (key == name) {
          existing = &v;
          break;
        }
      }
    } else {
      // Filled once, when the seventeenth member arrives, and kept up to date from then on;
      // smaller objects never build it.
      if (index.empty()) {
        for (std::size_t k = 0; k < members.size(); ++k) index.emplace(members[k].first, k);
      }
      if (auto it = index.find(name); it != index.end()) existing = &members[it->second].second;
    }
    if (existing != nullptr) {
      *existing = std::move(*value);
    } else {
      // Must come before the next line, which moves `name` away; members.size() is still the
      // position the new member will get.
      if (!index.empty()) index.emplace(name, members.size());
      members.emplace_back(std::move(name), std::move(*value));
    }
  }
  if (auto r = end_object(); !r) return std::unexpected(std::move(r.error()));
  leave();
  return Value(std::move(members));
}

// Alternates between two states: the outer loop expects a value, the inner one a comma or a
// closing bracket. In the switch, `break` means a value is complete and `continue` means a
// container was opened and its first value is next. Nothing is recursive, so enter() and its limit
// play no part.
std::expected<void, Error> Reader::skip_value() {
  // An explicit stack of open brackets: depth is bounded by the text alone.
  std::string open;
  for (;;) {
    // A value starts here.
    switch (peek()) {
      case -1: return std::unexpected(peek_error(std::string(kEofValue)));
      case 'n':
        if (auto r = read_ident("null"); !r) return r;
        break;
      case 't':
        if (auto r = read_ident("true"); !r) return r;
        break;
      case 'f':
        if (auto r = read_ident("false"); !r) return r;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (auto r = skip_number(); !r) return r;
        break;
      case '"':
        ++index_;
        if (auto r = skip_string(); !r) return r;
        break;
      case '[': {
        ++index_;
        const int c = peek();
        if (c == ']') {
          ++index_;
          break;
        }
        if (c == -1) return std::unexpected(peek_error(std::string(kEofList)));
        // Only non-empty containers are pushed; an empty one was consumed whole above and counts
        // as a finished value.
        open.push_back('[');
        continue;
      }
      case '{': {
        ++index_;
        const int c = peek();
        if (c == '}') {
          ++index_;
          break;
        }
        if (c == -1) return std::unexpected(peek_error(std::string(kEofObject)));
        if (c != '"') return std::unexpected(peek_error("key must be a string"));
        ++index_;
        if (auto r = skip_string(); !r) return r;
        if (auto r = colon(); !r) return r;
        // The first name and its colon are already consumed, so the outer loop starts directly on
        // the member's value.
        open.push_back('{');
        continue;
      }
      default: return std::unexpected(peek_error("expected value"));
    }
    // A value has ended: close brackets until another value must start.
    for (;;) {
      // With no bracket open, the value that just ended is the one the caller asked to skip.
      if (open.empty()) return {};
      const int c = peek();
      if (open.back() == '[') {
        if (c == ']') {
          ++index_;
          open.pop_back();
          continue;
        }
        if (c == -1) return std::unexpected(peek_error(std::string(kEofList)));
        if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
        ++index_;
        // The end of the text is not tested here, since the outer loop reports it with the message
        // for a missing value.
        const int next = peek();
        if (next == ']') return std::unexpected(peek_error(std::string(kTrailingComma)));
        break;
      }
      if (c == '}') {
        ++index_;
        open.pop_back();
        continue;
      }
      if (c == -1) return std::unexpected(peek_error(std::string(kEofObject)));
      if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
      ++index_;
      const int next = peek();
      if (next == '}') return std::unexpected(peek_error(std::string(kTrailingComma)));
      // Unlike in a list, a name must come before the next value, so the end of the text has to be
      // told apart here from a wrong key.
      if (next == -1) return std::unexpected(peek_error(std::string(kEofValue)));
      if (next != '"') return std::unexpected(peek_error("key must be a string"));
      ++index_;
      if (auto r = skip_string(); !r) return r;
      if (auto r = colon(); !r) return r;
      break;
    }
  }
}

// The text must hold exactly one value: finish() refuses "1 2" although its first value reads
// well.
std::expected<Value, Error> parse(std::string_view text) {
  Reader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  if (auto r = reader.finish(); !r) return std::unexpected(std::move(r.error()));
  return value;
}

}  // namespace kc::json
