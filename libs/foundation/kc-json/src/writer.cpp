/*
 * Turns a Value tree into JSON text, either compact or indented by two spaces per level. The entry
 * points that return a string create it and hand it to recursive forms that append, so a parent
 * and its children share one buffer. Names and string values go through write_string, which
 * replaces bad UTF-8 before escaping what is left. The pretty form lays out lists and objects
 * itself and leaves scalars to the compact form.
 */
#include "kc/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "text.hpp"

namespace kc::json {

namespace {

void write_escaped_run(std::string& out, const char* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  // `run` marks the start of the bytes not yet copied; they are flushed when an escape is due and
  // once more after the loop. For a"b the output is a, then \", then b.
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(p + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(p + run, n - run);
}

// Length of the maximal prefix of a bad sequence at the start of `s`: a
// start byte with the continuation bytes that could still have completed it.
std::size_t bad_sequence_length(std::string_view s) {
  // `s` must not be empty, as its first byte is read at once.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = p[0];
  std::size_t len;
  // These bounds apply to the second byte alone. Narrowing them shuts out overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4). ED A0 80 stops at A0 and returns 1, so its
  // three bytes are replaced one by one.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k < len && k < s.size(); ++k) {
    const unsigned char b = p[k];
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
  }
  // E2 82 followed by a quote returns 2: one replacement for the pair, and the quote is kept.
  return k;
}

void write_pretty(std::string& out, const Value& value, std::size_t indent) {
  switch (value.kind()) {
    case Value::Kind::Array: {
      const auto& items = value.as_array();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t k = 0; k < items.size(); ++k) {
        if (k != 0) out += ",\n";
        out.append(indent + 2, ' ');
        write_pretty(out, items[k], indent + 2);
      }
      out.push_back('\n');
      out.append(indent, ' ');
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      const auto& members = value.as_object();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t k = 0; k < members.size(); ++k) {
        if (k != 0) out += ",\n";
        out.append(indent + 2, ' ');
        write_string(out, members[k].first);
        out += ": ";
        write_pretty(out, members[k].second, indent + 2);
      }
      out.push_back('\n');
      out.append(indent, ' ');
      out.push_back('}');
      return;
    }
    default: write(out, value);
  }
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  // `good` may be zero, but bad_sequence_length returns at least 1, so every pass shortens `s` and
  // the loop ends.
  while (!s.empty()) {
    const std::size_t good = detail::valid_utf8_prefix(s);
    write_escaped_run(out, s.data(), good);
    s.remove_prefix(good);
    if (s.empty()) break;
    out += "\xEF\xBF\xBD";
    s.remove_prefix(bad_sequence_length(s));
  }
  out.push_back('"');
}

void write_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The float overload matters: widened to double first, 0.1f would print as 0.10000000149011612
  // instead of 0.1.
  detail::append_shortest(out, v);
}

void write_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  detail::append_shortest(out, v);
}

void write_unsigned(std::string& out, std::uint64_t v) {
  // The longest values, 18446744073709551615 here and the lowest int64 with its sign in
  // write_signed, take 20 characters, so to_chars has room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_signed(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case Value::Kind::Signed: write_signed(out, value.as_signed()); return;
    case Value::Kind::Unsigned: write_unsigned(out, value.as_unsigned()); return;
    case Value::Kind::Float: write_f64(out, value.as_float()); return;
    case Value::Kind::String: write_string(out, value.as_string()); return;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write(out, item);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [name, item] : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, name);
        out.push_back(':');
        write(out, item);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string write(const Value& value) {
  std::string out;
  out.reserve(128);
  write(out, value);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

}  // namespace kc::json
