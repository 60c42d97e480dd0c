#include "kc/auth/records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using kc::auth::decode_error_text;
using kc::auth::decode_me;
using kc::auth::decode_signed_in;
using kc::auth::is_session_token;

constexpr const char* kUser = R"({"id":"42","username":"nour","display_name":"Nour"})";

TEST(RecordsTest, MeInAnyOrderWithUnknownMembers) {
  const auto me = decode_me(
      R"({"extra":[1,{"x":null}],"admin":true,"user":{"display_name":"Nour","username":"nour","id":"42","avatar":"a"}})");
  ASSERT_TRUE(me.has_value()) << me.error();
  EXPECT_EQ(me->user, (kc::auth::User{"42", "nour", "Nour"}));
  EXPECT_TRUE(me->admin);
}

TEST(RecordsTest, RefusesRepliesThatAreNotTheRecord) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"missing admin", fmt::format(R"({{"user":{}}})", kUser)},
      {"missing user member", R"({"user":{"id":"1","username":"u"},"admin":false})"},
      {"duplicate admin", fmt::format(R"({{"user":{},"admin":false,"admin":true}})", kUser)},
      {"duplicate user member", R"({"user":{"id":"1","id":"2","username":"u","display_name":"d"},"admin":false})"},
      {"admin as text", fmt::format(R"({{"user":{},"admin":"true"}})", kUser)},
      {"admin as number", fmt::format(R"({{"user":{},"admin":1}})", kUser)},
      {"id as number", R"({"user":{"id":42,"username":"u","display_name":"d"},"admin":false})"},
      {"user as null", R"({"user":null,"admin":false})"},
      {"user as array", R"({"user":["1","u","d"],"admin":false})"},
      {"array instead of object", fmt::format(R"([{},false])", kUser)},
      {"trailing bytes", fmt::format(R"({{"user":{},"admin":false}} x)", kUser)},
      {"not JSON", "<html>502 Bad Gateway</html>"},
      {"empty", ""},
      {"not UTF-8", "{\"user\":{\"id\":\"\xFF\",\"username\":\"u\",\"display_name\":\"d\"},\"admin\":false}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_me(c.body).has_value());
  }
}

TEST(RecordsTest, SignedInCarriesOnlyABearerToken) {
  const auto body = [](std::string_view token) {
    return fmt::format(R"({{"session_token":"{}","user":{},"admin":false}})", token, kUser);
  };
  const std::string longest(2560, 'a');
  const struct {
    std::string token;
    bool ok;
  } cases[] = {
      {"abcDEF012-._~+/", true}, {"tok==", true},      {longest, true},
      {longest + "a", false},    {"", false},          {"=abc", false},
      {"ab=c", false},           {"a b", false},       {"abc\\r\\nX-Injected: 1", false},
      {"abc\\u0000", false},     {"t\xC3\xA9", false}, {"a,b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.substr(0, 40));
    const auto signed_in = decode_signed_in(body(c.token));
    ASSERT_EQ(signed_in.has_value(), c.ok) << (signed_in ? "" : signed_in.error());
  }
  EXPECT_TRUE(is_session_token("abc"));
  EXPECT_FALSE(is_session_token("abc\r\nX: y"));
}

// Names are shown in the title bar and on the Settings card; the service
// issues Discord's, so a longer one is cut rather than laid out whole.
TEST(RecordsTest, NamesPastTheBoundAreCutWithAnEllipsis) {
  const std::string longest(256, 'n');
  const std::string arabic_long = [] {
    std::string text;
    for (int i = 0; i < 35'000; ++i) text += "\u0646";  // 70,000 bytes
    return text;
  }();
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"nour", "nour"},
      {longest, longest},
      {longest + "n", std::string(253, 'n') + "\u2026"},
      {std::string(70'000, 'x'), std::string(253, 'x') + "\u2026"},
      {arabic_long, arabic_long.substr(0, 252) + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    const auto user = fmt::format(R"({{"id":"42","username":"{0}","display_name":"{0}"}})", c.name);
    const auto me = decode_me(fmt::format(R"({{"user":{},"admin":false}})", user));
    ASSERT_TRUE(me.has_value()) << me.error();
    EXPECT_EQ(me->user.username, c.expected);
    EXPECT_EQ(me->user.display_name, c.expected);
    const auto signed_in = decode_signed_in(fmt::format(R"({{"session_token":"t","user":{},"admin":true}})", user));
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    EXPECT_EQ(signed_in->user, me->user);
    EXPECT_EQ(signed_in->session_token, "t");
  }
}

TEST(RecordsTest, ErrorBodyText) {
  EXPECT_EQ(decode_error_text(R"({"error":"forbidden","detail":1})"), std::optional<std::string>("forbidden"));
  EXPECT_EQ(decode_error_text(R"({"message":"forbidden"})"), std::nullopt);
  EXPECT_EQ(decode_error_text(R"({"error":7})"), std::nullopt);
  EXPECT_EQ(decode_error_text("<html><body>Bad Gateway</body></html>"), std::nullopt);
  EXPECT_EQ(decode_error_text(""), std::nullopt);
}

TEST(RecordsTest, CodeExchangeBodyIsCompactInItsOrder) {
  EXPECT_EQ(kc::auth::encode(kc::auth::CodeExchange{"c\"1", "v", "http://127.0.0.1:53134/callback"}),
            R"({"code":"c\"1","code_verifier":"v","redirect_uri":"http://127.0.0.1:53134/callback"})");
}

}  // namespace
