#include "kc/auth/callback.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "kc/auth/encoding.hpp"
#include "kc/text/utf8.hpp"

namespace kc::auth {
namespace {

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Pins the exact byte count, so an accidental edit of the header text stops the build.
static_assert(kNotFound.size() == 64);

constexpr std::string_view kPageStart =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>KESTAL Core</title></head>"
    "<body style=\"margin:0;background:#161616;color:#f4f4f4;font-family:'IBM Plex Sans','Segoe UI',sans-serif\">"
    "<div style=\"max-width:560px;margin:15vh auto;padding:32px;background:#262626\">"
    "<div style=\"font-size:12px;color:#c6c6c6\">KESTAL&trade; Core</div>"
    "<p style=\"font-size:20px;margin:16px 0 8px\">";
constexpr std::string_view kPageMiddle = "</p><p dir=\"rtl\" style=\"font-size:20px;margin:0\">";
constexpr std::string_view kPageEnd = "</p></div></body></html>";

constexpr std::string_view kSignedInEnglish = "You're signed in. You can close this tab and return to KESTAL Core.";
// UTF-8 bytes written as hex escapes. An escape swallows every hex digit that follows it, so a
// plain letter from A to F must not stand directly after one.
constexpr std::string_view kSignedInArabic =
    "\xD8\xAA\xD9\x85 \xD8\xAA\xD8\xB3\xD8\xAC\xD9\x8A\xD9\x84 \xD8\xA7\xD9\x84\xD8\xAF\xD8\xAE\xD9\x88\xD9\x84. "
    "\xD9\x8A\xD9\x85\xD9\x83\xD9\x86\xD9\x83 \xD8\xA5\xD8\xBA\xD9\x84\xD8\xA7\xD9\x82 \xD9\x87\xD8\xB0\xD9\x87 "
    "\xD8\xA7\xD9\x84\xD8\xB5\xD9\x81\xD8\xAD\xD8\xA9 \xD9\x88\xD8\xA7\xD9\x84\xD8\xB9\xD9\x88\xD8\xAF\xD8\xA9 "
    "\xD8\xA5\xD9\x84\xD9\x89 KESTAL Core.";
constexpr std::string_view kFailedEnglish = "Sign-in didn't complete. Return to KESTAL Core and try again.";
constexpr std::string_view kFailedArabic =
    "\xD9\x84\xD9\x85 \xD9\x8A\xD9\x83\xD8\xAA\xD9\x85\xD9\x84 \xD8\xAA\xD8\xB3\xD8\xAC\xD9\x8A\xD9\x84 "
    "\xD8\xA7\xD9\x84\xD8\xAF\xD8\xAE\xD9\x88\xD9\x84. \xD8\xB9\xD8\xAF \xD8\xA5\xD9\x84\xD9\x89 KESTAL Core "
    "\xD9\x88\xD8\xAD\xD8\xA7\xD9\x88\xD9\x84 \xD9\x85\xD8\xB1\xD8\xA9 \xD8\xA3\xD8\xAE\xD8\xB1\xD9\x89.";

// Covers the code points with Unicode's White_Space property; the zero width space U+200B is
// therefore part of a word.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string redirect_uri(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}{}", port, kRedirectPath); }

std::string authorization_url(std::string_view endpoint, const AuthorizationRequest& request) {
  const std::array<FormPair, 8> query{{
      {"client_id", request.client_id},
      {"response_type", "code"},
      {"redirect_uri", request.redirect_uri},
      {"scope", kScope},
      {"state", request.state},
      {"code_challenge", request.code_challenge},
      {"code_challenge_method", "S256"},
      {"prompt", "none"},
  }};
  // The question mark is added unconditionally, so endpoint must not bring a query of its own.
  return fmt::format("{}?{}", endpoint, form_encode(query));
}

// Returns the second whitespace-separated word: "GET /x?a=1 HTTP/1.1" gives "/x?a=1". Leading and
// repeated spaces are skipped, and a third word is not required.
std::optional<std::string> request_target(std::string_view line) {
  if (!text::is_valid_utf8(line)) return std::nullopt;
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  // Runs one step past the last byte. That step poses as a space of length 1, which closes a word
  // ending at the end of the line: in "GET /" the target is stored when i is 5.
  for (std::size_t i = 0; i <= line.size() && words.size() < 2;) {
    const bool at_end = i == line.size();
    const text::Utf8Step step = at_end ? text::Utf8Step{0x20, 1, true} : text::next_utf8(line, i);
    if (is_unicode_space(step.code_point)) {
      if (start != std::string_view::npos) words.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += step.length;
  }
  if (words.size() < 2) return std::nullopt;
  // Copied, because the words are views into the caller's line.
  return std::string(words[1]);
}

Callback read_callback(std::string_view target, std::string_view expected_state) {
  const std::size_t question = target.find('?');
  // Without a question mark, substr(0, npos) is the whole target. The path must match exactly; any
  // other gives a default Callback.
  if (target.substr(0, question) != kRedirectPath) return {};
  const std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  std::optional<std::string> code, state, error;
  // A repeated parameter overwrites the earlier one, so the last value counts, also for state.
  for (auto& [key, value] : form_decode(query)) {
    if (key == "code") {
      code = std::move(value);
    } else if (key == "state") {
      state = std::move(value);
    } else if (key == "error") {
      error = std::move(value);
    }
  }
  // Any page the user opens can send the browser here: only the state proves
  // that the redirect answers this attempt's own request.
  if (!state || *state != expected_state) return {Callback::Kind::Forged, {}, {}};
  // Tested before the code, so a redirect carrying both is treated as an error. A refusal by the
  // user gets its own kind; other errors keep their text for the message.
  if (error) {
    if (*error == "access_denied") return {Callback::Kind::Denied, {}, {}};
    return {Callback::Kind::Failed, {}, std::move(*error)};
  }
  if (!code) return {Callback::Kind::Failed, {}, "missing code"};
  return {Callback::Kind::Code, std::move(*code), {}};
}

std::string_view not_found_reply() { return kNotFound; }

std::string page_reply(bool signed_in) {
  // The page shows both languages and is built from constants alone, so nothing from the request
  // gets into the HTML.
  const std::string body = fmt::format("{}{}{}{}{}", kPageStart, signed_in ? kSignedInEnglish : kFailedEnglish,
                                       kPageMiddle, signed_in ? kSignedInArabic : kFailedArabic, kPageEnd);
  // The status is 200 for a failed sign-in too. Content-Length must count bytes, which body.size()
  // does, although an Arabic letter takes two.
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
}

}  // namespace kc::auth
