/*
 * Checks that each AuthError factory sets its kind and message, and that error_field turns an
 * error into a log field that stays short and on one line. Errors built from a SysError end in
 * text supplied by the system, so those are compared by prefix.
 */
#include "kc/auth/auth_error.hpp"

#include <gtest/gtest.h>

namespace {

using kc::auth::AuthError;

TEST(AuthErrorTest, EveryCaseHasItsText) {
  // The text column is a prefix of the full message. An empty detail keeps the space after the
  // status, hence "(502 )".
  const struct {
    AuthError error;
    AuthError::Kind kind;
    const char* text;
  } cases[] = {
      {AuthError::cancelled(), AuthError::Kind::Cancelled, "sign-in was cancelled"},
      {AuthError::timed_out(), AuthError::Kind::TimedOut, "sign-in timed out"},
      {AuthError::access_denied(), AuthError::Kind::AccessDenied, "access was denied in Discord"},
      {AuthError::state_mismatch(), AuthError::Kind::StateMismatch, "the sign-in response did not match the request"},
      {AuthError::discord("invalid_scope"), AuthError::Kind::Discord, "Discord returned an error: invalid_scope"},
      {AuthError::listen(kc::sys::SysError::from_win32("bind", WSAEADDRINUSE)), AuthError::Kind::Listen,
       "could not listen for the sign-in redirect: bind failed: "},
      {AuthError::rejected(403, "forbidden"), AuthError::Kind::Rejected,
       "the KESTAL service rejected the request (403 forbidden)"},
      {AuthError::rejected(502, ""), AuthError::Kind::Rejected, "the KESTAL service rejected the request (502 )"},
      {AuthError::network("the request timed out"), AuthError::Kind::Network,
       "network request failed: the request timed out"},
      {AuthError::system(kc::sys::SysError::from_win32("CredReadW", ERROR_ACCESS_DENIED)), AuthError::Kind::System,
       "CredReadW failed: "},
      {AuthError::random("unexpected situation"), AuthError::Kind::Random,
       "secure random generator failed: unexpected situation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    // The system's own message differs between systems: only what precedes it is fixed.
    EXPECT_TRUE(c.error.text().starts_with(c.text)) << c.error.text();
  }
  const std::string listen = AuthError::listen(kc::sys::SysError::from_win32("bind", WSAEADDRINUSE)).text();
  // WSAEADDRINUSE is 10048, or 0x2740. As an HRESULT for a Win32 error it becomes 0x80070000 +
  // 0x2740 = 0x80072740, which stays the same whatever language the system's message is in.
  EXPECT_NE(listen.find("0x80072740"), std::string::npos) << listen;
  EXPECT_EQ(AuthError::rejected(401, "x").status(), 401);
}

TEST(AuthErrorTest, LoggedTextIsMadeSafe) {
  const auto field = kc::auth::error_field(AuthError::rejected(400, "bad\r\nforged line"));
  EXPECT_EQ(field.name, "error");
  // The real CR and LF come out as the visible characters \r\n, so a detail sent by the service
  // cannot begin a new log line.
  EXPECT_EQ(field.value, "the KESTAL service rejected the request (400 bad\\r\\nforged line)");
  // The bound is 512 bytes of text plus 3 for the UTF-8 ellipsis that marks a cut.
  EXPECT_LE(kc::auth::error_field(AuthError::discord(std::string(100000, 'x'))).value.size(), 515u);
}

}  // namespace
