// The figures of the Overview's load tiles, formatted in one place: fixed
// notation with "." as the decimal point, no digit grouping, rounded to the
// nearest value at the given places by fmt, so that every system prints the
// same text. Byte counts are shown in powers of two (GB = 2^30 bytes, MB =
// 2^20 bytes); the units themselves belong to the catalogue texts. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kc::performance {

// `text` with every "{name}" replaced by `value`, left to right, without
// overlaps; a text without the placeholder comes back unchanged.
[[nodiscard]] std::string fill_placeholder(std::string_view text, std::string_view name, std::string_view value);

// The processor load with no decimal places and "%": 12.4 reads "12%",
// 99.6 "100%", 103 "103%".
[[nodiscard]] std::string format_cpu_percent(float cpu_percent);
// The processor bar: the load clamped to 0..100 (a reading that is not a
// number draws the bare track).
[[nodiscard]] float cpu_bar(float cpu_percent);

// Bytes in gibibytes and mebibytes with one decimal place: "8.0", "50.1".
[[nodiscard]] std::string format_gibibytes(std::uint64_t bytes);
[[nodiscard]] std::string format_mebibytes(std::uint64_t bytes);

// The memory bar: used ÷ total × 100 in double precision, narrowed to single
// precision and capped at 100; 0 for a total of 0.
[[nodiscard]] float memory_bar(std::uint64_t used, std::uint64_t total);

}  // namespace kc::performance
