// The JSON records that cross the wire to the account service.
//
// Replies are read strictly: the body is exactly one JSON object of the
// record (and each nested record an object too), members may come in any
// order, unrecognised members are ignored, and a missing member, a repeated
// member or a value of the wrong JSON type refuses the whole reply. A session
// token is accepted only when it is a bearer token as RFC 6750 writes it (the
// characters A-Z a-z 0-9 - . _ ~ + / followed by any number of "=") of at most
// 2560 bytes, the most the Windows credential store keeps: anything else could
// not be stored, or would change the header it is later sent in. A user's
// username and display name are Discord's, at most 32 characters: one longer
// than kMaxNameBytes is cut to that with an ellipsis, so that no reply can make
// the window lay out more, while the session it came with stays good. Plain
// values and pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kc/json/record.hpp"

namespace kc::auth {

// The signed-in Discord account as the service knows it.
struct User {
  std::string id;
  std::string username;
  std::string display_name;
  friend bool operator==(const User&, const User&) = default;
};

// The reply of GET /v1/me.
struct Me {
  User user;
  bool admin = false;
  friend bool operator==(const Me&, const Me&) = default;
};

// The reply of POST /v1/auth/discord.
struct SignedIn {
  std::string session_token;
  User user;
  bool admin = false;
  friend bool operator==(const SignedIn&, const SignedIn&) = default;
};

// The body of a reply with a status outside 200-299.
struct ErrorBody {
  std::string error;
};

// The body of POST /v1/auth/discord.
struct CodeExchange {
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;
};

inline constexpr std::size_t kMaxSessionTokenBytes = 2560;
// 32 characters of up to 8 bytes each (a letter with its marks, most emoji).
inline constexpr std::size_t kMaxNameBytes = 256;

[[nodiscard]] bool is_session_token(std::string_view token);

// The reply records; the error is the reason, for the log.
[[nodiscard]] std::expected<Me, std::string> decode_me(std::string_view body);
[[nodiscard]] std::expected<SignedIn, std::string> decode_signed_in(std::string_view body);
// The error member of an ErrorBody; nothing when the body is not one.
[[nodiscard]] std::optional<std::string> decode_error_text(std::string_view body);

// The request body: compact JSON, members in the order above.
[[nodiscard]] std::string encode(const CodeExchange& body);

}  // namespace kc::auth

template <>
struct kc::json::Record<kc::auth::User> {
  static constexpr std::string_view name = "User";
  static constexpr auto fields =
      std::tuple{field("id", &kc::auth::User::id), field("username", &kc::auth::User::username),
                 field("display_name", &kc::auth::User::display_name)};
};

template <>
struct kc::json::Record<kc::auth::Me> {
  static constexpr std::string_view name = "Me";
  static constexpr auto fields = std::tuple{field("user", &kc::auth::Me::user), field("admin", &kc::auth::Me::admin)};
};

template <>
struct kc::json::Record<kc::auth::SignedIn> {
  static constexpr std::string_view name = "SignedIn";
  static constexpr auto fields =
      std::tuple{field("session_token", &kc::auth::SignedIn::session_token), field("user", &kc::auth::SignedIn::user),
                 field("admin", &kc::auth::SignedIn::admin)};
};

template <>
struct kc::json::Record<kc::auth::ErrorBody> {
  static constexpr std::string_view name = "ErrorBody";
  static constexpr auto fields = std::tuple{field("error", &kc::auth::ErrorBody::error)};
};

template <>
struct kc::json::Record<kc::auth::CodeExchange> {
  static constexpr std::string_view name = "CodeExchange";
  static constexpr auto fields = std::tuple{field("code", &kc::auth::CodeExchange::code),
                                            field("code_verifier", &kc::auth::CodeExchange::code_verifier),
                                            field("redirect_uri", &kc::auth::CodeExchange::redirect_uri)};
};
