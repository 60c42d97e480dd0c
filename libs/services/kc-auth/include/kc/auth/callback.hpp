// What the sign-in's loopback listener says and understands, apart from its
// sockets: the redirect address, the authorization URL, the request line,
// the meaning of a callback and the listener's replies. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kc::auth {

inline constexpr std::uint16_t kListenerPort = 53134;
inline constexpr std::string_view kRedirectPath = "/callback";
inline constexpr std::string_view kScope = "identify guilds.members.read";
// The longest request line the listener reads, line feed included.
inline constexpr std::size_t kMaxRequestLine = 8192;

// "http://127.0.0.1:{port}/callback".
[[nodiscard]] std::string redirect_uri(std::uint16_t port);

struct AuthorizationRequest {
  std::string_view client_id;
  std::string_view redirect_uri;
  std::string_view state;
  std::string_view code_challenge;
};

// The endpoint, "?" and the query client_id, response_type=code,
// redirect_uri, scope, state, code_challenge, code_challenge_method=S256,
// prompt=none, in this order, form-encoded.
[[nodiscard]] std::string authorization_url(std::string_view endpoint, const AuthorizationRequest& request);

// The request target of a request line: its second word, the line split at
// runs of Unicode white space. Nothing for a line that is not UTF-8 or has no
// second word.
[[nodiscard]] std::optional<std::string> request_target(std::string_view line);

// What one request to the listener means.
struct Callback {
  enum class Kind : std::uint8_t {
    NotFound,  // another path: the 404 reply, the wait goes on
    Forged,    // the redirect path without the state that was sent: the failure page, the wait goes on
    Code,      // a code and the state, no error: the success page, then the exchange
    Denied,    // the state and the error "access_denied": the failure page, the sign-in ends
    Failed,    // the state and another error, or no code: the failure page, the sign-in ends
  };
  Kind kind = Kind::NotFound;
  std::string code;   // Code
  std::string error;  // Failed: Discord's error value, or "missing code"
};

// The path must be exactly "/callback" (case-sensitive, not decoded). Of the
// query's keys only "code", "state" and "error" count; a later pair replaces
// an earlier one with the same key. The state is compared whole, byte for byte.
[[nodiscard]] Callback read_callback(std::string_view target, std::string_view expected_state);

// The listener's whole replies: the 64-byte 404, and the 200 with the page
// that tells the user whether the sign-in went through (English and Arabic).
[[nodiscard]] std::string_view not_found_reply();
[[nodiscard]] std::string page_reply(bool signed_in);

}  // namespace kc::auth
