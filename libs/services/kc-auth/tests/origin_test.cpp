/*
 * Checks which service addresses are accepted as an origin, how an origin is written back as a
 * base URL, and that the settings compiled into the build have a usable form.
 */
#include "kc/auth/origin.hpp"

#include <gtest/gtest.h>

#include "kc/auth/settings.hpp"

namespace {

using kc::auth::Origin;

TEST(OriginTest, AcceptsOnlyAnHttpsOrigin) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"https://account.example.com", true, "account.example.com", 443},
      {"https://example.com:8443", true, "example.com", 8443},
      {"https://10.1.2.3", true, "10.1.2.3", 443},
      {"https://a-b.example", true, "a-b.example", 443},
      {"https://example.com/", false, "", 0},
      {"https://example.com/v1", false, "", 0},
      {"http://example.com", false, "", 0},
      {"HTTPS://example.com", false, "", 0},
      {"https://", false, "", 0},
      {"https://example.com:", false, "", 0},
      {"https://example.com:0", false, "", 0},
      {"https://example.com:65536", false, "", 0},
      {"https://user@example.com", false, "", 0},
      {"https://-bad.example", false, "", 0},
      {"https://bad..example", false, "", 0},
      {"https://exa mple.com", false, "", 0},
      {"https://example.com?x", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto origin = Origin::parse_https(c.text);
    ASSERT_EQ(origin.has_value(), c.ok);
    // A refused address has no origin to look into, so the checks below would read an empty
    // result.
    if (!c.ok) continue;
    EXPECT_TRUE(origin->secure);
    EXPECT_EQ(origin->host, c.host);
    EXPECT_EQ(origin->port, c.port);
    // The text must survive the round trip: port 443 is left out again when it was not written,
    // while 8443 is kept.
    EXPECT_EQ(origin->base_url(), c.text);
  }
}

TEST(OriginTest, PlainHttpOnlyForLoopback) {
  const Origin origin = Origin::loopback_http(8080);
  EXPECT_FALSE(origin.secure);
  EXPECT_EQ(origin.base_url(), "http://127.0.0.1:8080");
}

TEST(OriginTest, TheBuildsSettingsHaveTheirForm) {
  EXPECT_TRUE(Origin::parse_https(kc::auth::account_service_url()).has_value());
  EXPECT_TRUE(kc::auth::discord_authorize_url().starts_with("https://"));
  EXPECT_FALSE(kc::auth::discord_client_id().empty());
  // The client id must consist of decimal digits only; the check for emptiness is separate because
  // an empty string would pass this one.
  EXPECT_EQ(kc::auth::discord_client_id().find_first_not_of("0123456789"), std::string_view::npos);
}

}  // namespace
