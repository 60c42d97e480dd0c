// The one error of the account code: a case and what it carries.
//
// The sign-in's own cases (Cancelled, TimedOut, AccessDenied, StateMismatch,
// Discord, Listen), the service calls' (Rejected: a reply outside 200-299
// with its status and the error text of its body, or empty; Network: the
// call could not be made or its reply not read), System (a Windows call:
// the credential store, the shell) and Random (the secure random generator).
// The texts are for the log only; views choose catalogue texts by case.
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kc/logging/log.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::auth {

class AuthError {
public:
  enum class Kind : std::uint8_t {
    Cancelled,
    TimedOut,
    AccessDenied,
    StateMismatch,
    Discord,
    Listen,
    Rejected,
    Network,
    System,
    Random,
  };

  static AuthError cancelled() { return AuthError(Kind::Cancelled); }
  static AuthError timed_out() { return AuthError(Kind::TimedOut); }
  static AuthError access_denied() { return AuthError(Kind::AccessDenied); }
  static AuthError state_mismatch() { return AuthError(Kind::StateMismatch); }
  // Discord's error value from the redirect.
  static AuthError discord(std::string error);
  static AuthError listen(sys::SysError error);
  static AuthError rejected(std::uint16_t status, std::string text);
  // The HTTP client's description of what went wrong.
  static AuthError network(std::string description);
  static AuthError system(sys::SysError error);
  static AuthError random(std::string text);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // Rejected: the reply's status; 0 otherwise.
  [[nodiscard]] std::uint16_t status() const noexcept { return status_; }
  // Discord, Rejected, Network, Random: the carried text.
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  // Listen, System: the Windows error.
  [[nodiscard]] const sys::SysError* sys_error() const noexcept { return sys_ ? &*sys_ : nullptr; }

  // "sign-in was cancelled", "the KESTAL service rejected the request (403 forbidden)", ...
  [[nodiscard]] std::string text() const;

private:
  explicit AuthError(Kind kind) : kind_(kind) {}
  static AuthError with_detail(Kind kind, std::string detail);
  static AuthError with_sys_error(Kind kind, sys::SysError error);

  Kind kind_;
  std::uint16_t status_ = 0;
  std::string detail_;
  std::optional<sys::SysError> sys_;
};

// The field "error" of a log event: the text, with what came from outside
// made safe for the log (see log_text.hpp).
[[nodiscard]] logging::Field error_field(const AuthError& error);

}  // namespace kc::auth
