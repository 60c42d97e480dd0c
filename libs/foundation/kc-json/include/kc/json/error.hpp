// The error of every JSON read and write: a description and, when the fault
// has a place in the text, its line and column.
//
// The display text is "{description}" or "{description} at line L column C";
// L counts from 1, C counts bytes of that line from 1 (0 for an empty text).
// A plain value type.
#pragma once

#include <cstddef>
#include <string>

namespace kc::json {

struct Error {
  std::string description;
  // 0 when the fault has no position (a value read from an already parsed
  // document, a writer failure).
  std::size_t line = 0;
  std::size_t column = 0;

  [[nodiscard]] bool has_position() const noexcept { return line != 0; }
  [[nodiscard]] std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace kc::json
