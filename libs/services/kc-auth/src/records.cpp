/*
 * Turns JSON replies of the account service into records and encodes the body of the code
 * exchange. Each reply passes through read_object, which checks its shape, and json::decode, which
 * fills the record. The sign-in reply must then carry a well-formed session token, and user names
 * are cut to length. Failures come back as text, except that an unreadable error body gives no
 * value.
 */
#include "kc/auth/records.hpp"

#include "kc/text/utf8.hpp"

namespace kc::auth {
namespace {

bool is_token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '+' || c == '/';
}

// The record reader also takes a record's positional array form, which the
// protocol uses; a reply of the service is an object, all the way down.
std::expected<json::Value, std::string> read_object(std::string_view body) {
  json::Reader reader(body);
  auto value = reader.read_value(json::Repeats::Keep);
  if (!value) return std::unexpected(value.error().text());
  if (auto end = reader.finish(); !end) return std::unexpected(end.error().text());
  if (!value->is_object()) return std::unexpected(std::string("the reply is not a JSON object"));
  // Goes through the members instead of looking one up, so a repeated user is checked each time it
  // occurs.
  for (const auto& [name, member] : value->as_object()) {
    if (name == "user" && !member.is_object()) return std::unexpected(std::string("user: not a JSON object"));
  }
  return std::move(*value);
}

template <typename T>
std::expected<T, std::string> decode_record(std::string_view body) {
  auto value = read_object(body);
  if (!value) return std::unexpected(std::move(value.error()));
  T record{};
  if (auto decoded = json::decode(*value, record); !decoded) return std::unexpected(decoded.error().text());
  return record;
}

// The limit counts bytes, not characters; a name of exactly kMaxNameBytes stays as it is.
void bound_names(User& user) {
  if (user.username.size() > kMaxNameBytes) user.username = text::cut_with_ellipsis(user.username, kMaxNameBytes);
  if (user.display_name.size() > kMaxNameBytes) {
    user.display_name = text::cut_with_ellipsis(user.display_name, kMaxNameBytes);
  }
}

}  // namespace

// Wants at least one token character, then nothing but padding up to the end. For "ab==" k stops
// at 2, then at 4, the size, and it passes; "ab=c" stops at 3 of 4 and fails, as does "==", where
// k stays 0.
bool is_session_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxSessionTokenBytes) return false;
  std::size_t k = 0;
  while (k < token.size() && is_token_character(token[k])) ++k;
  if (k == 0) return false;
  while (k < token.size() && token[k] == '=') ++k;
  return k == token.size();
}

std::expected<Me, std::string> decode_me(std::string_view body) {
  auto reply = decode_record<Me>(body);
  if (reply) bound_names(reply->user);
  return reply;
}

std::expected<SignedIn, std::string> decode_signed_in(std::string_view body) {
  auto reply = decode_record<SignedIn>(body);
  // A malformed token fails the whole reply, while an overlong name is merely shortened.
  if (reply && !is_session_token(reply->session_token)) {
    return std::unexpected(std::string("session_token: not a bearer token of at most 2560 bytes"));
  }
  if (reply) bound_names(reply->user);
  return reply;
}

std::optional<std::string> decode_error_text(std::string_view body) {
  auto reply = decode_record<ErrorBody>(body);
  if (!reply) return std::nullopt;
  return std::move(reply->error);
}

std::string encode(const CodeExchange& body) { return json::encode(body); }

}  // namespace kc::auth
