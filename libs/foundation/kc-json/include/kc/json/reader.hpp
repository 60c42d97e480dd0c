// Strict JSON reading.
//
// `parse` reads one whole text (a frame body, a store file) into a `Value`.
// `Reader` is the pull reader underneath it, over a byte span that the caller
// keeps alive; the record reader drives it token by token. Neither throws,
// neither recurses without bound; a Reader belongs to one thread at a time.
//
// The rules, shared by every message and every store file:
// - only space, tab, line feed and carriage return count as whitespace (a
//   byte-order mark is a fault), and nothing but whitespace may follow the value;
// - containers that are read spend one unit of a budget of 128, so 127 levels
//   are read and the 128th is refused; skipped values keep their own bracket
//   stack and spend nothing;
// - strings that are read must be UTF-8; \u escapes combine surrogate pairs;
// - numbers written without fraction or exponent stay integers while they fit
//   in 64 bits; "-0" is floating point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kc/json/error.hpp"
#include "kc/json/value.hpp"

namespace kc::json {

// Reads `text` as exactly one JSON value. In an object whose member name
// repeats, the later value wins and keeps the place of the first.
[[nodiscard]] std::expected<Value, Error> parse(std::string_view text);

// A number as read: what it is written as decides its kind.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;  // Kind::Unsigned
  std::int64_t i = 0;   // Kind::Signed (always negative)
  double f = 0;         // Kind::Float
};

class Reader {
public:
  static constexpr int kDepthBudget = 128;

  explicit Reader(std::string_view text) noexcept
      : data_(reinterpret_cast<const unsigned char*>(text.data())), size_(text.size()) {}

  // Skips whitespace and returns the next byte without taking it; -1 at the end.
  [[nodiscard]] int peek() noexcept {
    while (index_ < size_) {
      const unsigned char c = data_[index_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
      ++index_;
    }
    return -1;
  }
  void eat() noexcept { ++index_; }
  [[nodiscard]] std::size_t offset() const noexcept { return index_; }
  [[nodiscard]] std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

  // A fault at the last byte taken, or at the next byte (the last byte when
  // the text has ended).
  [[nodiscard]] Error error(std::string description) const;
  [[nodiscard]] Error peek_error(std::string description) const;
  // Adds the position of the last byte taken to an error that has none.
  [[nodiscard]] Error positioned(Error e) const;

  // Value readers start at the value's first byte (whitespace skipped).
  // `read_string` and `skip_string` start after the opening quotation mark.
  [[nodiscard]] std::expected<Value, Error> read_value();
  [[nodiscard]] std::expected<void, Error> skip_value();
  [[nodiscard]] std::expected<void, Error> read_string(std::string& out);
  [[nodiscard]] std::expected<void, Error> skip_string();
  // Starts at '-' or a digit.
  [[nodiscard]] std::expected<Number, Error> read_number();
  // Starts at the first letter of null, true or false; `word` is the whole word.
  [[nodiscard]] std::expected<void, Error> read_ident(std::string_view word);

  // Containers. `enter` spends a unit of the budget and takes the bracket;
  // `leave` returns it.
  [[nodiscard]] std::expected<void, Error> enter();
  void leave() noexcept { ++depth_left_; }
  // Inside an array: true when an element follows (positioned at it), false at
  // the closing bracket (not taken). `first` tracks the first element.
  [[nodiscard]] std::expected<bool, Error> next_element(bool& first);
  // Inside an object: true when a member follows (its name's opening quotation
  // mark taken), false at the closing brace (not taken).
  [[nodiscard]] std::expected<bool, Error> next_member(bool& first);
  [[nodiscard]] std::expected<void, Error> colon();
  // Takes the closing bracket; anything else in its place is a fault.
  [[nodiscard]] std::expected<void, Error> end_array() { return end(']'); }
  [[nodiscard]] std::expected<void, Error> end_object() { return end('}'); }
  // Nothing but whitespace may remain.
  [[nodiscard]] std::expected<void, Error> finish();

private:
  [[nodiscard]] Error error_at(std::size_t index, std::string description) const;
  struct NumberScan {
    bool negative = false;
    bool integral = true;
    bool overflow = false;  // more than 64 bits of digits
    std::uint64_t significand = 0;
  };
  [[nodiscard]] std::expected<NumberScan, Error> scan_number();
  [[nodiscard]] std::expected<void, Error> skip_number();
  // The next element or member start, or `close`.
  [[nodiscard]] std::expected<int, Error> next_item(bool& first, char close);
  [[nodiscard]] std::expected<void, Error> end(char close);
  [[nodiscard]] std::expected<void, Error> read_escape(std::string& out);
  [[nodiscard]] std::expected<std::uint32_t, Error> read_hex4();
  [[nodiscard]] std::expected<Value, Error> read_array();
  [[nodiscard]] std::expected<Value, Error> read_object();

  const unsigned char* data_;
  std::size_t size_;
  std::size_t index_ = 0;
  int depth_left_ = kDepthBudget;
};

}  // namespace kc::json
