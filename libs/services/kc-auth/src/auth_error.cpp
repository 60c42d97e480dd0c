/*
 * Builds the error values of the sign-in code and turns them into readable sentences. The named
 * factories go through with_detail or with_sys_error, so the kind decides whether detail_ or sys_
 * is filled, and text() reads back the member that belongs to that kind. error_field hands the
 * same sentence to the logger.
 */
#include "kc/auth/auth_error.hpp"

#include <fmt/format.h>

#include "kc/auth/log_text.hpp"

namespace kc::auth {

AuthError AuthError::with_detail(Kind kind, std::string detail) {
  AuthError e(kind);
  e.detail_ = std::move(detail);
  return e;
}

AuthError AuthError::discord(std::string error) { return with_detail(Kind::Discord, std::move(error)); }

AuthError AuthError::with_sys_error(Kind kind, sys::SysError error) {
  AuthError e(kind);
  e.sys_ = std::move(error);
  return e;
}

AuthError AuthError::listen(sys::SysError error) { return with_sys_error(Kind::Listen, std::move(error)); }

// Rejected is the one kind that also carries a status: 403 with the text "Forbidden" ends in
// "({403 Forbidden})" without the braces.
AuthError AuthError::rejected(std::uint16_t status, std::string text) {
  AuthError e = with_detail(Kind::Rejected, std::move(text));
  e.status_ = status;
  return e;
}

AuthError AuthError::network(std::string description) { return with_detail(Kind::Network, std::move(description)); }

AuthError AuthError::system(sys::SysError error) { return with_sys_error(Kind::System, std::move(error)); }

AuthError AuthError::random(std::string text) { return with_detail(Kind::Random, std::move(text)); }

std::string AuthError::text() const {
  switch (kind_) {
    case Kind::Cancelled: return "sign-in was cancelled";
    case Kind::TimedOut: return "sign-in timed out";
    case Kind::AccessDenied: return "access was denied in Discord";
    case Kind::StateMismatch: return "the sign-in response did not match the request";
    case Kind::Discord: return fmt::format("Discord returned an error: {}", detail_);
    // Dereferences sys_, so a Listen or System error must come from with_sys_error, which fills
    // it.
    case Kind::Listen: return fmt::format("could not listen for the sign-in redirect: {}", *sys_);
    case Kind::Rejected: return fmt::format("the KESTAL service rejected the request ({} {})", status_, detail_);
    case Kind::Network: return fmt::format("network request failed: {}", detail_);
    case Kind::System: return fmt::format("{}", *sys_);
    case Kind::Random: return fmt::format("secure random generator failed: {}", detail_);
  }
  return {};
}

// The detail can hold text received from elsewhere, so loggable escapes its control characters
// before it reaches a log line.
logging::Field error_field(const AuthError& error) { return logging::display("error", loggable(error.text())); }

}  // namespace kc::auth
