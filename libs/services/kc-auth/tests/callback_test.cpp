/*
 * Follows the sign-in redirect from start to finish: the address the browser is sent to, the
 * target read from the request it brings back, the verdict on that target, and the reply it is
 * shown. The functions work on plain strings, so no socket is needed. A target is judged by its
 * path first, then by its state, and only then by its error or code.
 */
#include "kc/auth/callback.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kc::auth::Callback;
using kc::auth::read_callback;
using kc::auth::request_target;

TEST(CallbackTest, RedirectAddressAndAuthorizationUrl) {
  EXPECT_EQ(kc::auth::redirect_uri(kc::auth::kListenerPort), "http://127.0.0.1:53134/callback");
  // The parameters are form-encoded: the space between the two scopes becomes +, and ~ becomes
  // %7E, so "st~ate" is sent as "st%7Eate". The order of the parameters is fixed by this
  // comparison.
  EXPECT_EQ(kc::auth::authorization_url("https://discord.test/oauth2/authorize",
                                        {"123", "http://127.0.0.1:53134/callback", "st~ate", "chal-lenge_"}),
            "https://discord.test/oauth2/authorize?client_id=123&response_type=code"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53134%2Fcallback&scope=identify+guilds.members.read"
            "&state=st%7Eate&code_challenge=chal-lenge_&code_challenge_method=S256&prompt=none");
}

// Words are separated by runs of white space, including Unicode spaces such as U+00A0 and U+3000,
// and leading space is skipped. The HTTP version may be missing, but a line with fewer than two
// words or with invalid UTF-8 has no target.
TEST(CallbackTest, RequestTargetIsTheSecondWord) {
  const struct {
    std::string line;
    const char* target;  // null: none
  } cases[] = {
      {"GET /callback?code=1 HTTP/1.1\r\n", "/callback?code=1"},
      {"GET /callback", "/callback"},
      {"  POST\t\t/x   HTTP/1.0\n", "/x"},
      {"GET\xC2\xA0/nbsp HTTP/1.1\r\n", "/nbsp"},
      {"GET\xE3\x80\x80/ideographic HTTP/1.1", "/ideographic"},
      {"GET\r\n", nullptr},
      {"", nullptr},
      {"   \r\n", nullptr},
      {"GET /\xFF HTTP/1.1\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto target = request_target(c.line);
    // A null target needs its own branch, because a std::string cannot be built from a null
    // pointer.
    if (c.target == nullptr) {
      EXPECT_EQ(target, std::nullopt);
    } else {
      EXPECT_EQ(target, std::optional<std::string>(c.target));
    }
  }
}

// The path is compared as received, so a different case, a trailing slash or %63 for c gives
// NotFound. Query values are decoded first, so access%5Fdenied still means Denied. When a name is
// repeated the last one counts: state=S&state=T is Forged. An error wins over a code in the same
// query, and a right state with neither gives Failed with "missing code".
TEST(CallbackTest, OnlyTheRightStateEndsTheWait) {
  using Kind = Callback::Kind;
  const struct {
    const char* target;
    Kind kind;
    const char* code;
    const char* error;
  } cases[] = {
      {"/callback?code=abc&state=S", Kind::Code, "abc", ""},
      {"/callback?state=S&code=a+b%2Fc", Kind::Code, "a b/c", ""},
      {"/callback?code=first&code=second&state=S", Kind::Code, "second", ""},
      {"/callback?code=abc&state=S&extra=1&&", Kind::Code, "abc", ""},
      {"/callback?error=access_denied&error_description=The+user+denied&state=S", Kind::Denied, "", ""},
      {"/callback?code=abc&state=S&error=server_error", Kind::Failed, "", "server_error"},
      {"/callback?state=S", Kind::Failed, "", "missing code"},
      {"/callback?state=S&error=access%5Fdenied", Kind::Denied, "", ""},
      // Without this attempt's state, nothing the request says counts.
      {"/callback?code=abc", Kind::Forged, "", ""},
      {"/callback?code=abc&state=s", Kind::Forged, "", ""},
      {"/callback?code=abc&state=S2", Kind::Forged, "", ""},
      {"/callback?code=abc&state=", Kind::Forged, "", ""},
      {"/callback?error=access_denied", Kind::Forged, "", ""},
      {"/callback", Kind::Forged, "", ""},
      {"/callback?state=S&state=T&code=1", Kind::Forged, "", ""},
      // Another path.
      {"/favicon.ico", Kind::NotFound, "", ""},
      {"/Callback?code=abc&state=S", Kind::NotFound, "", ""},
      {"/callback/?code=abc&state=S", Kind::NotFound, "", ""},
      {"/%63allback?code=abc&state=S", Kind::NotFound, "", ""},
      {"http://127.0.0.1:53134/callback?code=abc&state=S", Kind::NotFound, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Callback callback = read_callback(c.target, "S");
    EXPECT_EQ(callback.kind, c.kind);
    // The code is filled in only for Kind::Code and the error only for Kind::Failed; for a forged
    // request both stay empty, even if it carried a code.
    EXPECT_EQ(callback.code, c.code);
    EXPECT_EQ(callback.error, c.error);
  }
}

TEST(CallbackTest, RepliesByteForByte) {
  EXPECT_EQ(kc::auth::not_found_reply(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(kc::auth::not_found_reply().size(), 64u);

  const std::string start =
      R"(<!doctype html><html><head><meta charset="utf-8"><title>KESTAL Core</title></head>)"
      R"(<body style="margin:0;background:#161616;color:#f4f4f4;font-family:'IBM Plex Sans','Segoe UI',sans-serif">)"
      R"(<div style="max-width:560px;margin:15vh auto;padding:32px;background:#262626">)"
      R"(<div style="font-size:12px;color:#c6c6c6">KESTAL&trade; Core</div><p style="font-size:20px;margin:16px 0 8px">)";
  const std::string middle = R"(</p><p dir="rtl" style="font-size:20px;margin:0">)";
  const std::string end = "</p></div></body></html>";
  // A u8 literal is made of char8_t in C++20 and does not convert to std::string, so its bytes are
  // reinterpreted as char.
  const auto text = [](const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); };
  const std::string success = start + "You're signed in. You can close this tab and return to KESTAL Core." + middle +
                              text(u8"تم تسجيل الدخول. يمكنك إغلاق هذه الصفحة والعودة إلى KESTAL Core.") + end;
  const std::string failure = start + "Sign-in didn't complete. Return to KESTAL Core and try again." + middle +
                              text(u8"لم يكتمل تسجيل الدخول. عد إلى KESTAL Core وحاول مرة أخرى.") + end;
  // These are byte counts, not characters: each Arabic letter takes two bytes in UTF-8.
  // Content-Length must be the byte count, or the browser would cut the page short or wait for
  // more.
  ASSERT_EQ(success.size(), 622u);
  ASSERT_EQ(failure.size(), 602u);
  const auto head = [](std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(length) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  };
  EXPECT_EQ(kc::auth::page_reply(true), head(622) + success);
  EXPECT_EQ(kc::auth::page_reply(false), head(602) + failure);
  // The head takes 746 - 622 = 124 bytes. It is just as long for the other page, 726 - 602,
  // because both lengths have three digits.
  EXPECT_EQ(kc::auth::page_reply(true).size(), 746u);
  EXPECT_EQ(kc::auth::page_reply(false).size(), 726u);
}

}  // namespace
