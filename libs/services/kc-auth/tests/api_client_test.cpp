#include "kc/auth/api_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "kc/auth/testing/fake_http_server.hpp"

namespace {

using kc::auth::ApiClient;
using kc::auth::AuthError;
using kc::auth::Origin;
using kc::auth::ProxyChoice;
using kc::auth::testing::FakeHttpServer;
using kc::auth::testing::HttpRequest;
using kc::auth::testing::HttpResponse;

// The admin flag is false here and true in kSignedIn, so a test that uses both replies can tell
// which one was decoded.
constexpr const char* kMe = R"({"user":{"id":"7","username":"nour","display_name":"Nour"},"admin":false})";
constexpr const char* kSignedIn =
    R"({"session_token":"tok.en-1","user":{"id":"7","username":"nour","display_name":"Nour"},"admin":true})";

// Reads the port at the moment of the call, so the server must already be constructed. The shorter
// limits passed by the time-out tests keep those tests quick.
ApiClient client_of(const FakeHttpServer& server, ProxyChoice proxy = {},
                    std::chrono::milliseconds limit = kc::auth::kCallLimit) {
  return ApiClient(Origin::loopback_http(server.port()), std::move(proxy), limit);
}

// The handler captures the response by value because it outlives this function's parameter; a
// reference would dangle once the server is returned.
FakeHttpServer replying(HttpResponse response) {
  return FakeHttpServer([response](const HttpRequest&) { return response; });
}

TEST(ApiClientTest, EachCallSendsItsMethodPathHeadersAndBody) {
  FakeHttpServer server([](const HttpRequest& request) {
    if (request.target == "/v1/auth/discord") return HttpResponse::json(200, kSignedIn);
    if (request.target == "/v1/me") return HttpResponse::json(200, kMe);
    // Reached by DELETE /v1/session: an empty 204 must count as success for delete_session, with
    // no body to decode.
    return HttpResponse{204, ""};
  });
  ASSERT_TRUE(server.running());
  const ApiClient client = client_of(server);
  EXPECT_EQ(client.base_url(), fmt::format("http://127.0.0.1:{}", server.port()));

  const auto signed_in = client.post_discord_code({"the-code", "the-verifier", "http://127.0.0.1:53134/callback"});
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error().text();
  EXPECT_EQ(signed_in->session_token, "tok.en-1");
  EXPECT_TRUE(signed_in->admin);
  const auto me = client.get_me("tok.en-1");
  ASSERT_TRUE(me.has_value()) << me.error().text();
  EXPECT_EQ(me->user.display_name, "Nour");
  EXPECT_FALSE(me->admin);
  ASSERT_TRUE(client.delete_session("tok.en-1").has_value());

  // Requests are recorded in the order of the calls above, so index 0 is the sign-in, 1 is get_me
  // and 2 is delete_session. The size is asserted first because the indexing below depends on it.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/auth/discord");
  EXPECT_EQ(requests[0].body,
            R"({"code":"the-code","code_verifier":"the-verifier","redirect_uri":"http://127.0.0.1:53134/callback"})");
  // header() returns a pointer that is null for an absent header, so presence is asserted before
  // the value is read through it.
  ASSERT_NE(requests[0].header("Content-Type"), nullptr);
  EXPECT_EQ(*requests[0].header("Content-Type"), "application/json; charset=utf-8");
  // Signing in is what yields the session token, so this request has no bearer token to carry.
  EXPECT_EQ(requests[0].header("Authorization"), nullptr);

  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/v1/me");
  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[2].target, "/v1/session");
  // Both calls carry the token and no body, hence an Authorization header but no Content-Type. No
  // Cookie may appear either: the bearer token is the only credential sent.
  for (const auto* request : {&requests[1], &requests[2]}) {
    SCOPED_TRACE(request->method);
    ASSERT_NE(request->header("Authorization"), nullptr);
    EXPECT_EQ(*request->header("Authorization"), "Bearer tok.en-1");
    EXPECT_EQ(request->header("Content-Type"), nullptr);
    EXPECT_EQ(request->header("Cookie"), nullptr);
    EXPECT_TRUE(request->body.empty());
  }
}

// The detail is taken from the "error" member of a JSON body, and other members such as "code" are
// ignored. An HTML page, an empty body or a record without "error" leaves the detail empty, but
// the status is still reported.
TEST(ApiClientTest, StatusesOutside2xxAreRejections) {
  const struct {
    const char* name;
    HttpResponse response;
    std::uint16_t status;
    const char* text;
  } cases[] = {
      {"401 with an error body", HttpResponse::json(401, R"({"error":"session expired"})"), 401, "session expired"},
      {"403 with an error body", HttpResponse::json(403, R"({"error":"forbidden","code":9})"), 403, "forbidden"},
      {"502 with a page", {502, "<html><body>Bad Gateway</body></html>", {{"Content-Type", "text/html"}}}, 502, ""},
      {"500 without a body", {500, ""}, 500, ""},
      {"404 with another record", HttpResponse::json(404, R"({"message":"no"})"), 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server = replying(c.response);
    const ApiClient client = client_of(server);
    // Runs the three calls in turn against the same reply, since an error status must be read the
    // same way whether or not the call expects a body on success.
    for (int call = 0; call < 3; ++call) {
      const auto error = call == 0   ? client.get_me("t").error()
                         : call == 1 ? client.post_discord_code({"c", "v", "r"}).error()
                                     : client.delete_session("t").error();
      EXPECT_EQ(error.kind(), AuthError::Kind::Rejected);
      EXPECT_EQ(error.status(), c.status);
      EXPECT_EQ(error.detail(), c.text);
    }
  }
}

TEST(ApiClientTest, RedirectsAreNotFollowed) {
  FakeHttpServer elsewhere = replying(HttpResponse::json(200, kMe));
  // The other server would answer with a valid kMe, so a client that followed the redirect would
  // return a value and fail the first assertion. Instead the 3xx status itself comes back as a
  // rejection.
  for (const std::uint16_t status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    FakeHttpServer server =
        replying({status, "", {{"Location", fmt::format("http://127.0.0.1:{}/v1/me", elsewhere.port())}}});
    const auto me = client_of(server).get_me("secret-token");
    ASSERT_FALSE(me.has_value());
    EXPECT_EQ(me.error().kind(), AuthError::Kind::Rejected);
    EXPECT_EQ(me.error().status(), status);
  }
  // The bearer token never reached the other origin.
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A 200 is not enough for success: the body must also decode, with its required members present.
// The kind is Network and not Rejected, because the service did not answer with an error status.
TEST(ApiClientTest, UndecodableSuccessIsANetworkError) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"missing admin", R"({"user":{"id":"7","username":"nour","display_name":"Nour"}})"},
      {"html", "<html></html>"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server = replying(HttpResponse::json(200, c.body));
    const auto me = client_of(server).get_me("t");
    ASSERT_FALSE(me.has_value());
    EXPECT_EQ(me.error().kind(), AuthError::Kind::Network);
  }
  // A session token that could not be stored, or would change a header later.
  FakeHttpServer server = replying(HttpResponse::json(
      200, R"({"session_token":"a\r\nX-Evil: 1","user":{"id":"7","username":"n","display_name":"N"},"admin":false})"));
  // In the raw string above, \r\n is still JSON escape text. Decoding turns it into a real CR and
  // LF, so the token has to be checked after decoding, not in the raw body.
  const auto signed_in = client_of(server).post_discord_code({"c", "v", "r"});
  ASSERT_FALSE(signed_in.has_value());
  EXPECT_EQ(signed_in.error().kind(), AuthError::Kind::Network);
}

TEST(ApiClientTest, RepliesOverTenMebibytesAreRefused) {
  // The name alone is 11 * 1024 * 1024 = 11534336 bytes, over the limit of 10485760. The JSON
  // around it is valid, so only the size can cause the refusal.
  const std::string big = std::string(R"({"user":{"id":"7","username":"n","display_name":")") +
                          std::string(11 * 1024 * 1024, 'x') + R"("},"admin":false})";
  // With an announced length the size is known before the body is read. Without one it shows only
  // while reading, so the limit must hold there too.
  for (const bool no_length : {false, true}) {
    SCOPED_TRACE(no_length ? "read to the end" : "announced length");
    HttpResponse response = HttpResponse::json(200, big);
    response.no_length = no_length;
    FakeHttpServer server = replying(response);
    const auto me = client_of(server).get_me("t");
    ASSERT_FALSE(me.has_value());
    EXPECT_EQ(me.error().kind(), AuthError::Kind::Network);
    EXPECT_EQ(me.error().detail(), "the reply is longer than 10485760 bytes");
  }
}

TEST(ApiClientTest, ASilentServiceEndsAtTheLimit) {
  FakeHttpServer server = replying({.silent = true});
  const auto started = std::chrono::steady_clock::now();
  const auto me = client_of(server, {}, std::chrono::milliseconds(1500)).get_me("t");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(me.error().kind(), AuthError::Kind::Network);
  EXPECT_EQ(me.error().detail(), "the request timed out");
  // The lower bound shows that the client really waited instead of failing at once; it sits 100 ms
  // under the limit to allow for timer inaccuracy.
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  // Well under the 20 s a session-wide time-out per phase would allow.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(ApiClientTest, TheLimitHoldsForTheWholeCall) {
  // Headers late, then a body that stops halfway: the read may only take
  // what the wait for the headers left of the limit.
  HttpResponse response = HttpResponse::json(200, kMe);
  response.delay = std::chrono::milliseconds(2000);
  response.hold_body = true;
  FakeHttpServer server = replying(response);
  const auto started = std::chrono::steady_clock::now();
  // The headers arrive after about 2000 ms, which leaves about 1000 ms of the 3000 for the body.
  // The call should therefore end near 3000 ms, inside the window of 2500 to 4500 checked below.
  const auto me = client_of(server, {}, std::chrono::milliseconds(3000)).get_me("t");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(me.error().detail(), "the request timed out");
  EXPECT_GE(took, std::chrono::milliseconds(2500)) << std::chrono::duration_cast<std::chrono::milliseconds>(took);
  // A fresh limit for the read would end it after 5 s.
  EXPECT_LT(took, std::chrono::milliseconds(4500)) << std::chrono::duration_cast<std::chrono::milliseconds>(took);
}

TEST(ApiClientTest, GoesThroughTheProxyUnlessTheHostIsExempt) {
  // Both servers give the same reply, so the result cannot show which way a request went; the
  // recorded requests do.
  FakeHttpServer service = replying(HttpResponse::json(200, kMe));
  FakeHttpServer proxy = replying(HttpResponse::json(200, kMe));
  const std::string proxy_address = fmt::format("http://127.0.0.1:{}", proxy.port());

  // The lambda takes the place of the process environment, so the machine's own proxy variables do
  // not affect the test. HTTPS_PROXY applies here although the service's origin is plain HTTP.
  const auto via = kc::auth::proxy_from_environment([&](std::string_view name) -> std::optional<std::string> {
    if (name == "HTTPS_PROXY") return proxy_address;
    return std::nullopt;
  });
  ASSERT_TRUE(client_of(service, via).get_me("tok").has_value());
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(service.requests().empty());
  // Wine: the request to the proxy names only the path; Windows writes the absolute address.
  const auto& target = proxy.requests()[0].target;
  EXPECT_TRUE(target == "/v1/me" || target == fmt::format("http://127.0.0.1:{}/v1/me", service.port())) << target;
  ASSERT_NE(proxy.requests()[0].header("Host"), nullptr);
  // Host names the service's port, not the proxy's: it tells the proxy where the request is bound.
  EXPECT_EQ(*proxy.requests()[0].header("Host"), fmt::format("127.0.0.1:{}", service.port()));
  ASSERT_NE(proxy.requests()[0].header("Authorization"), nullptr);

  const auto exempt = kc::auth::proxy_from_environment([&](std::string_view name) -> std::optional<std::string> {
    if (name == "ALL_PROXY") return proxy_address;
    if (name == "no_proxy") return std::string("localhost, 127.0.0.1");
    return std::nullopt;
  });
  ASSERT_TRUE(client_of(service, exempt).get_me("tok").has_value());
  // Still the one request from the first call; the second went straight to the service, whose
  // count rises from 0 to 1.
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST(ApiClientTest, RefusesWhatShouldNeverBeSent) {
  FakeHttpServer server = replying(HttpResponse::json(200, kMe));
  // A line break would start a header of its own, an empty token identifies nobody, and a space
  // would split the credential. Each must fail before anything goes out, which the empty request
  // list at the end confirms.
  for (const char* token : {"a\r\nX-Injected: 1", "", "two words"}) {
    SCOPED_TRACE(token);
    const auto me = client_of(server).get_me(token);
    ASSERT_FALSE(me.has_value());
    EXPECT_EQ(me.error().kind(), AuthError::Kind::Network);
  }
  // Plain HTTP to anything but 127.0.0.1.
  const ApiClient plain(Origin{false, "localhost", server.port()}, {});
  // The port belongs to the running server, so the refusal is due to the host name with plain HTTP
  // and not to a port nobody listens on.
  EXPECT_EQ(plain.get_me("t").error().kind(), AuthError::Kind::Network);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
