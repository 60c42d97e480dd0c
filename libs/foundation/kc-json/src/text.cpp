#include "text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace kc::json::detail {

namespace {

// The shortest round-trip digits of a finite, non-zero magnitude and the
// decimal exponent of the first digit. Dragonbox picks, among the shortest
// digit strings that read back to the value, the one nearest to it (ties to
// even), as std::to_chars does, at about twice its speed on our replies.
struct Digits {
  char buf[24];
  int count = 0;
  int exponent = 0;  // value = d1.d2d3... * 10^exponent
  bool negative = false;
};

template <typename F>
Digits shortest_digits(F v) {
  Digits d;
  d.negative = std::signbit(v);
  const auto decimal = fmt::detail::dragonbox::to_decimal(std::fabs(v));
  d.count = static_cast<int>(std::to_chars(d.buf, d.buf + sizeof d.buf, decimal.significand).ptr - d.buf);
  d.exponent = decimal.exponent + d.count - 1;
  return d;
}

template <typename F>
void append_shortest_impl(std::string& out, F v, int max_plain) {
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  const Digits d = shortest_digits(v);
  if (d.negative) out.push_back('-');
  const int n = d.count;
  const int kk = d.exponent + 1;  // digits before the decimal point
  if (kk >= n && kk <= max_plain) {
    out.append(d.buf, n);
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_plain) {
    out.append(d.buf, kk);
    out.push_back('.');
    out.append(d.buf + kk, n - kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(d.buf, n);
  } else {
    out.push_back(d.buf[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(d.buf + 1, n - 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

}  // namespace

void append_shortest(std::string& out, double v) { append_shortest_impl(out, v, 16); }
void append_shortest(std::string& out, float v) { append_shortest_impl(out, v, 13); }

std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  const Digits d = shortest_digits(v);
  std::string out;
  if (d.negative) out.push_back('-');
  const int n = d.count;
  const int kk = d.exponent + 1;
  if (kk >= n) {
    out.append(d.buf, n);
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (kk > 0) {
    out.append(d.buf, kk);
    out.push_back('.');
    out.append(d.buf + kk, n - kk);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(d.buf, n);
  }
  return out;
}

}  // namespace kc::json::detail
