/*
 * Turns raw load readings into the text and bar lengths of the tiles, with no state between calls.
 */
#include "kc/performance/load_format.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kc::performance {
namespace {

// A power of two, so each multiplication is exact; only the conversion of counts above 2^53 to
// double can round. 8589934592 bytes in three steps give 8.0.
constexpr double kKibi = 1.0 / 1024;

// Multiplied step by step, as the byte counts are converted everywhere.
double scaled(std::uint64_t bytes, int steps) {
  auto value = static_cast<double>(bytes);
  for (int i = 0; i < steps; ++i) value *= kKibi;
  return value;
}

}  // namespace

std::string fill_placeholder(std::string_view text, std::string_view name, std::string_view value) {
  const std::string placeholder = "{" + std::string(name) + "}";
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  // The search goes on behind the replaced placeholder in the source text, so a value that itself
  // contains "{name}" is not expanded again.
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + placeholder.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string format_cpu_percent(float cpu_percent) {
  return fmt::format("{:.0f}%", static_cast<double>(cpu_percent));
}

float cpu_bar(float cpu_percent) {
  // Written as a negation so that NaN, which fails every comparison, returns 0 along with negative
  // loads.
  if (!(cpu_percent > 0)) return 0;
  return std::min(cpu_percent, 100.0f);
}

std::string format_gibibytes(std::uint64_t bytes) { return fmt::format("{:.1f}", scaled(bytes, 3)); }

std::string format_mebibytes(std::uint64_t bytes) { return fmt::format("{:.1f}", scaled(bytes, 2)); }

float memory_bar(std::uint64_t used, std::uint64_t total) {
  if (total == 0) return 0;
  const auto share = static_cast<float>(static_cast<double>(used) / static_cast<double>(total) * 100.0);
  return std::min(share, 100.0f);
}

}  // namespace kc::performance
