/*
 * Converts bytes to unpadded base64url and translates key-value pairs to and from the form
 * encoding used in URL queries. Encoding works byte by byte, so UTF-8 text needs no special
 * handling. Decoding splits the query first, then unescapes each part, and finally repairs
 * malformed UTF-8.
 */
#include "kc/auth/encoding.hpp"

#include "kc/text/utf8.hpp"

namespace kc::auth {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// The tilde is not in this set, so it is written as %7E, as the form encoding demands.
bool form_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

void append_form_encoded(std::string& out, std::string_view text) {
  for (const char ch : text) {
    // A char may be signed; without the cast, a byte above 0x7F could give a negative index into
    // kHexDigits. The byte 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (form_unreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHexDigits[c >> 4]);
      out.push_back(kHexDigits[c & 0x0F]);
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Valid text is copied unchanged. Otherwise the text is rebuilt from the code points next_utf8
// reports, advancing by the length of each step.
std::string with_replacement(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const text::Utf8Step step = text::next_utf8(bytes, i);
    text::append_utf8(out, step.code_point);
    i += step.length;
  }
  return out;
}

// A percent sign without two hex digits after it is kept literally, so "100%" stays "100%" and
// decoding cannot fail.
std::string form_decode_one(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // For "%41" this computes 4 << 4 | 1, which is 0x41, the letter A.
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Done after all bytes are known, because one character may be spread over several escapes.
  return with_replacement(bytes);
}

}  // namespace

std::string base64url(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to the exact length: 1, 2 and 3 bytes need 2, 3 and 4 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // Adding to i, rather than subtracting from the size, avoids an unsigned wrap for inputs under
  // three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out.push_back(kAlphabet[group >> 18 & 0x3F]);
    out.push_back(kAlphabet[group >> 12 & 0x3F]);
    out.push_back(kAlphabet[group >> 6 & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  // The leftover bits are filled up with zeros and no "=" is appended: the single byte 0xFF
  // becomes "_w".
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[group >> 18 & 0x3F]);
    out.push_back(kAlphabet[group >> 12 & 0x3F]);
  } else if (rest == 2) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[group >> 18 & 0x3F]);
    out.push_back(kAlphabet[group >> 12 & 0x3F]);
    out.push_back(kAlphabet[group >> 6 & 0x3F]);
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  return base64url(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string form_encode(std::span<const FormPair> pairs) {
  std::string out;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (k != 0) out.push_back('&');
    append_form_encoded(out, pairs[k].first);
    out.push_back('=');
    append_form_encoded(out, pairs[k].second);
  }
  return out;
}

// Splitting before unescaping keeps a "%26" or "%3D" inside its value. Pairs keep their order and
// duplicates; "a=b=c" gives the value "b=c", and a piece without "=" gets an empty value.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(form_decode_one(key), form_decode_one(value));
  }
  return pairs;
}

}  // namespace kc::auth
