#include "kc/auth/sign_in.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "kc/auth/crypto.hpp"
#include "kc/auth/encoding.hpp"
#include "kc/auth/testing/fake_browser.hpp"
#include "kc/auth/testing/fake_http_server.hpp"
#include "kc/logging/init.hpp"

namespace {

using namespace std::chrono_literals;
using kc::auth::AuthError;
using kc::auth::testing::AuthorizationSeen;
using kc::auth::testing::browser_request;
using kc::auth::testing::FakeBrowser;
using kc::auth::testing::FakeHttpServer;
using kc::auth::testing::HttpRequest;
using kc::auth::testing::HttpResponse;
using Clock = std::chrono::steady_clock;

constexpr const char* kSignInReply =
    R"({"session_token":"session-token-1","user":{"id":"7","username":"nour","display_name":"Nour"},"admin":true})";

// The credential store in memory, with every operation in order.
class MemoryStore final : public kc::auth::CredentialStore {
public:
  std::expected<std::optional<std::string>, kc::sys::SysError> read(std::string_view target) const override {
    std::lock_guard lock(mutex_);
    log.push_back(fmt::format("read {}", target));
    const auto it = entries.find(std::string(target));
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, kc::sys::SysError> write(std::string_view target, std::string_view secret) const override {
    std::lock_guard lock(mutex_);
    log.push_back(fmt::format("write {}", target));
    if (refuse_writes) return std::unexpected(kc::sys::SysError::from_win32("CredWriteW", ERROR_NO_SUCH_LOGON_SESSION));
    entries[std::string(target)] = std::string(secret);
    return {};
  }
  std::expected<void, kc::sys::SysError> remove(std::string_view target) const override {
    std::lock_guard lock(mutex_);
    log.push_back(fmt::format("delete {}", target));
    entries.erase(std::string(target));
    return {};
  }

  bool refuse_writes = false;
  mutable std::map<std::string, std::string> entries;
  mutable std::vector<std::string> log;

private:
  mutable std::mutex mutex_;
};

// A callback as the browser sends it after the user's choice.
FakeBrowser::Script send(std::vector<std::string> queries) {
  return [queries](const AuthorizationSeen& seen) {
    std::vector<std::string> requests;
    for (std::string query : queries) {
      for (std::size_t at; (at = query.find("{state}")) != std::string::npos;)
        query.replace(at, 7, seen.value("state"));
      requests.push_back(query.starts_with("RAW ") ? query.substr(4) : browser_request(query, seen.port));
    }
    return requests;
  };
}

class SignInTest : public ::testing::Test {
protected:
  SignInTest()
      : service_([this](const HttpRequest& request) {
          if (on_request_) on_request_(request);
          if (request.method == "POST" && request.target == "/v1/auth/discord") return exchange_reply_;
          if (request.method == "DELETE" && request.target == "/v1/session") return end_reply_;
          return HttpResponse{404, ""};
        }) {
    settings_.authorize_endpoint = "https://discord.test/oauth2/authorize";
    settings_.client_id = "123456";
    settings_.port = 0;
  }

  std::expected<kc::auth::SignedInUser, AuthError> sign_in(const FakeBrowser& browser) {
    const kc::auth::ApiClient client(kc::auth::Origin::loopback_http(service_.port()), {});
    return kc::auth::sign_in_with_discord(cancel_, client, store_, browser, settings_);
  }

  HttpResponse exchange_reply_ = HttpResponse::json(200, kSignInReply);
  HttpResponse end_reply_{204, ""};
  // Runs on the service's thread as each request arrives, before its reply.
  std::function<void(const HttpRequest&)> on_request_;
  FakeHttpServer service_;
  MemoryStore store_;
  kc::auth::SignInSettings settings_;
  std::atomic<bool> cancel_{false};
};

TEST_F(SignInTest, GrantedAccessSignsInAndStoresTheSession) {
  store_.entries["KESTAL Core/discord"] = "old";
  FakeBrowser browser(send({"/favicon.ico", "/callback?code=the-code&state={state}"}));
  const auto user = sign_in(browser);
  ASSERT_TRUE(user.has_value()) << user.error().text();
  EXPECT_EQ(*user, (kc::auth::SignedInUser{{"7", "nour", "Nour"}, true}));
  browser.join();

  // The authorization address, its parameters in order.
  ASSERT_EQ(browser.seen().size(), 1u);
  const AuthorizationSeen seen = browser.seen()[0];
  const std::string redirect = fmt::format("http://127.0.0.1:{}/callback", seen.port);
  const std::string state = seen.value("state");
  const std::string challenge = seen.value("code_challenge");
  EXPECT_EQ(state.size(), 22u);
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(browser.urls()[0],
            fmt::format("https://discord.test/oauth2/authorize?client_id=123456&response_type=code"
                        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A{}%2Fcallback&scope=identify+guilds.members.read"
                        "&state={}&code_challenge={}&code_challenge_method=S256&prompt=none",
                        seen.port, state, challenge));

  // The listener's replies, whole.
  const auto replies = browser.replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], kc::auth::not_found_reply());
  EXPECT_EQ(replies[1], kc::auth::page_reply(true));

  // The exchange proves the verifier behind the challenge.
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = kc::json::parse(requests[0].body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->find("code")->as_string(), "the-code");
  EXPECT_EQ(body->find("redirect_uri")->as_string(), redirect);
  const std::string verifier = body->find("code_verifier")->as_string();
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(kc::auth::base64url(kc::auth::sha256(verifier).value()), challenge);

  EXPECT_EQ(store_.log, (std::vector<std::string>{"delete KESTAL Core/discord", "write KESTAL Core/session"}));
  EXPECT_EQ(store_.entries, (std::map<std::string, std::string>{{"KESTAL Core/session", "session-token-1"}}));
}

TEST_F(SignInTest, WhatTheRedirectSaysDecides) {
  const struct {
    const char* name;
    std::vector<std::string> queries;
    std::optional<AuthError::Kind> error;  // none: signed in
    std::string detail;
    std::vector<bool> success_pages;  // per reply after the 404s: success or failure page
  } cases[] = {
      {"denied",
       {"/callback?error=access_denied&error_description=The+user+denied&state={state}"},
       AuthError::Kind::AccessDenied,
       "",
       {false}},
      {"another error beside a code",
       {"/callback?code=c&state={state}&error=server_error"},
       AuthError::Kind::Discord,
       "server_error",
       {false}},
      {"no code", {"/callback?state={state}"}, AuthError::Kind::Discord, "missing code", {false}},
      {"the later code counts", {"/callback?code=first&code=the-code&state={state}"}, std::nullopt, "", {true}},
      // Another page can send the browser here: without the state the wait goes on.
      {"forged, then real",
       {"/callback?code=forged&state=wrong", "/callback?code=forged", "/callback?error=access_denied",
        "/callback?code=the-code&state={state}"},
       std::nullopt,
       "",
       {false, false, false, true}},
      {"other capitals and a trailing slash",
       {"/Callback?code=x&state={state}", "/callback/?code=x&state={state}", "/callback?code=the-code&state={state}"},
       std::nullopt,
       "",
       {true}},
      {"a request line ended by the end of the stream",
       {"RAW GET /callback?code=the-code&state={state}"},
       std::nullopt,
       "",
       {true}},
      {"words split at other white space",
       {"RAW GET\t/callback?code=the-code&state={state}\xC2\xA0HTTP/1.1\r\n\r\n"},
       std::nullopt,
       "",
       {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    FakeBrowser browser(send(c.queries));
    const kc::auth::ApiClient client(kc::auth::Origin::loopback_http(service_.port()), {});
    const std::size_t exchanges_before = service_.requests().size();
    const auto user = kc::auth::sign_in_with_discord(cancel_, client, store, browser, settings_);
    browser.join();
    if (c.error) {
      ASSERT_FALSE(user.has_value());
      EXPECT_EQ(user.error().kind(), *c.error);
      EXPECT_EQ(user.error().detail(), c.detail);
      EXPECT_EQ(service_.requests().size(), exchanges_before);
      EXPECT_TRUE(store.log.empty());
    } else {
      ASSERT_TRUE(user.has_value()) << user.error().text();
      const auto last = service_.requests().back();
      EXPECT_EQ(kc::json::parse(last.body)->find("code")->as_string(), "the-code");
    }
    std::vector<bool> pages;
    for (const auto& reply : browser.replies()) {
      if (reply == kc::auth::not_found_reply()) continue;
      EXPECT_TRUE(reply == kc::auth::page_reply(true) || reply == kc::auth::page_reply(false));
      pages.push_back(reply == kc::auth::page_reply(true));
    }
    EXPECT_EQ(pages, c.success_pages);
  }
}

TEST(AcceptTest, OnlyAnEmptyQueueOrADroppedConnectionLetsTheWaitGoOn) {
  for (const int error : {WSAEWOULDBLOCK, WSAECONNRESET, WSAEINTR}) {
    EXPECT_TRUE(kc::auth::no_connection_yet(error)) << error;
  }
  for (const int error : {WSAENOTSOCK, WSAEINVAL, WSAEMFILE, WSAENOBUFS, WSAENETDOWN}) {
    EXPECT_FALSE(kc::auth::no_connection_yet(error)) << error;
  }
}

TEST_F(SignInTest, ATakenPortFailsBeforeTheBrowserOpens) {
  kc::sys::Winsock winsock;
  const auto taken = kc::auth::testing::take_port();
  ASSERT_NE(taken.port, 0);
  settings_.port = taken.port;

  FakeBrowser browser;
  const auto user = sign_in(browser);
  ASSERT_FALSE(user.has_value());
  EXPECT_EQ(user.error().kind(), AuthError::Kind::Listen);
  EXPECT_TRUE(browser.urls().empty());
}

TEST_F(SignInTest, FailuresAfterTheRedirect) {
  {
    SCOPED_TRACE("the browser cannot be opened");
    FakeBrowser browser;
    browser.refuse = true;
    const auto user = sign_in(browser);
    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(user.error().kind(), AuthError::Kind::System);
  }
  {
    SCOPED_TRACE("the service refuses the code");
    exchange_reply_ = HttpResponse::json(403, R"({"error":"not a member"})");
    FakeBrowser browser;
    const auto user = sign_in(browser);
    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(user.error().kind(), AuthError::Kind::Rejected);
    EXPECT_EQ(user.error().detail(), "not a member");
    EXPECT_TRUE(store_.log.empty());
  }
  {
    SCOPED_TRACE("the session cannot be written");
    exchange_reply_ = HttpResponse::json(200, kSignInReply);
    store_.refuse_writes = true;
    FakeBrowser browser;
    const auto user = sign_in(browser);
    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(user.error().kind(), AuthError::Kind::System);
    EXPECT_EQ(store_.log, (std::vector<std::string>{"delete KESTAL Core/discord", "write KESTAL Core/session"}));
  }
}

// The listener's port, once the browser was asked to open its address.
std::uint16_t opened_port(const FakeBrowser& browser) {
  for (const auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    if (!browser.seen().empty()) return browser.seen()[0].port;
  }
  return 0;
}

// A cancel that comes once the redirect is in still ends the sign-in, and
// nothing is stored: before the code is exchanged it saves the exchange; while
// the service works on the code, the session the service then issues is ended
// there again, as a sign-out ends one.
TEST_F(SignInTest, ACancelAfterTheRedirectStoresNothing) {
  const struct {
    const char* name;
    bool as_the_page_arrives;  // else: as the service receives the code
    HttpResponse end;
    std::vector<std::string> asked;  // of the service, in order
    bool warned;
  } cases[] = {
      {"as the page arrives", true, {204, ""}, {}, false},
      {"while the service exchanges the code",
       false,
       {204, ""},
       {"POST /v1/auth/discord", "DELETE /v1/session"},
       false},
      {"while the service exchanges the code, and it cannot end the session",
       false,
       HttpResponse::json(500, R"({"error":"down"})"),
       {"POST /v1/auth/discord", "DELETE /v1/session"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cancel_ = false;
    end_reply_ = c.end;
    on_request_ = [&](const HttpRequest& request) {
      if (!c.as_the_page_arrives && request.target == "/v1/auth/discord") cancel_ = true;
    };
    const std::size_t asked_before = service_.requests().size();
    MemoryStore store;
    FakeBrowser browser(send({}));
    std::string page;
    std::thread redirect([&] {
      const std::uint16_t port = opened_port(browser);
      kc::sys::Winsock winsock;
      const kc::sys::Socket socket = kc::auth::testing::connect_loopback(port);
      kc::auth::testing::send_all(
          socket.get(), browser_request("/callback?code=the-code&state=" + browser.seen()[0].value("state"), port));
      page = kc::auth::testing::read_to_end(socket.get());
      // Before the connection closes: the listener is still with it.
      if (c.as_the_page_arrives) cancel_ = true;
    });
    kc::logging::CapturedEvents events;
    const kc::auth::ApiClient client(kc::auth::Origin::loopback_http(service_.port()), {});
    const auto user = kc::auth::sign_in_with_discord(cancel_, client, store, browser, settings_);
    redirect.join();
    on_request_ = nullptr;

    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(user.error().kind(), AuthError::Kind::Cancelled);
    EXPECT_EQ(page, kc::auth::page_reply(true));
    const auto requests = service_.requests();
    std::vector<std::string> asked;
    for (std::size_t i = asked_before; i < requests.size(); ++i) {
      asked.push_back(requests[i].method + " " + requests[i].target);
      if (requests[i].method == "DELETE") {
        ASSERT_NE(requests[i].header("Authorization"), nullptr);
        EXPECT_EQ(*requests[i].header("Authorization"), "Bearer session-token-1");
      }
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(store.log.empty());
    EXPECT_EQ(events.with_message("could not end the session on the service").size(), c.warned ? 1u : 0u);
  }
}

// Whether the port is free again: the listener is closed when the call returns.
bool port_free(std::uint16_t port) {
  kc::sys::Winsock winsock;
  kc::sys::Socket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const sockaddr_in address = kc::auth::testing::loopback_address(port);
  return ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// The browser opens, and nothing comes back.
class WaitTest : public SignInTest {
protected:
  FakeBrowser browser_{send({})};

  std::uint16_t listener_port() { return opened_port(browser_); }
};

TEST_F(WaitTest, CancelEndsTheWait) {
  std::thread canceller([this] {
    if (listener_port() != 0) cancel_ = true;
  });
  const auto user = sign_in(browser_);
  canceller.join();
  ASSERT_FALSE(user.has_value());
  EXPECT_EQ(user.error().kind(), AuthError::Kind::Cancelled);
  EXPECT_TRUE(port_free(browser_.seen()[0].port));
}

TEST_F(WaitTest, TheDeadlineEndsTheWait) {
  settings_.deadline = 300ms;
  const auto started = Clock::now();
  const auto user = sign_in(browser_);
  ASSERT_FALSE(user.has_value());
  EXPECT_EQ(user.error().kind(), AuthError::Kind::TimedOut);
  EXPECT_GE(Clock::now() - started, 300ms);
  EXPECT_TRUE(port_free(browser_.seen()[0].port));
}

// Sends a byte at a time for as long as the connection takes them.
void trickle(std::uint16_t port, std::atomic<bool>& closed, std::atomic<int>* sent = nullptr) {
  kc::sys::Winsock winsock;
  kc::sys::Socket socket = kc::auth::testing::connect_loopback(port);
  const std::string line = "GET /callback?code=slow";
  for (std::size_t k = 0; socket; k = (k + 1) % line.size()) {
    if (::send(socket.get(), &line[k], 1, 0) != 1) break;
    if (sent != nullptr) ++*sent;
    std::this_thread::sleep_for(20ms);
  }
  closed = true;
}

TEST_F(WaitTest, ATricklingPeerGetsOneConnectionsBudget) {
  settings_.connection_budget = 1s;
  std::atomic<bool> closed{false};
  std::thread peer([&] {
    const std::uint16_t port = listener_port();
    trickle(port, closed);
    // Then the real redirect, which the wait is still there for.
    const std::string state = browser_.seen()[0].value("state");
    kc::sys::Winsock winsock;
    EXPECT_EQ(kc::auth::testing::exchange(port, browser_request("/callback?code=the-code&state=" + state, port)),
              std::optional<std::string>(kc::auth::page_reply(true)));
  });
  const auto user = sign_in(browser_);
  peer.join();
  EXPECT_TRUE(closed);
  ASSERT_TRUE(user.has_value()) << user.error().text();
}

TEST_F(WaitTest, CancelIsSeenWhileAPeerTrickles) {
  std::atomic<bool> closed{false};
  std::atomic<int> sent{0};
  std::thread peer([&] { trickle(listener_port(), closed, &sent); });
  std::thread canceller([&] {
    // Once the peer has trickled for a while, the listener is reading it.
    for (const auto until = Clock::now() + 30s; sent < 15 && Clock::now() < until;) std::this_thread::sleep_for(5ms);
    cancel_ = true;
  });
  const auto started = Clock::now();
  const auto user = sign_in(browser_);
  canceller.join();
  peer.join();
  ASSERT_FALSE(user.has_value());
  EXPECT_EQ(user.error().kind(), AuthError::Kind::Cancelled);
  // Well before the 5 s that the connection would otherwise be given.
  EXPECT_LT(Clock::now() - started, 4s);
}

TEST_F(WaitTest, OverlongOrBrokenRequestsAreDroppedAndTheWaitGoesOn) {
  std::thread peer([&] {
    const std::uint16_t port = listener_port();
    const std::string state = browser_.seen()[0].value("state");
    kc::sys::Winsock winsock;
    // A request line longer than 8192 bytes, a line that is not UTF-8, and a
    // connection reset at once: each closed without a reply.
    EXPECT_EQ(kc::auth::testing::exchange(port, "GET /callback?code=" + std::string(9000, 'x')), "");
    EXPECT_EQ(kc::auth::testing::exchange(port, "GET /callback?code=\xFF&state=" + state + " HTTP/1.1\r\n\r\n"), "");
    {
      kc::sys::Socket reset = kc::auth::testing::connect_loopback(port);
      const linger abort{1, 0};
      ::setsockopt(reset.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof(abort));
    }
    EXPECT_EQ(kc::auth::testing::exchange(port, browser_request("/callback?code=the-code&state=" + state, port)),
              std::optional<std::string>(kc::auth::page_reply(true)));
  });
  const auto user = sign_in(browser_);
  peer.join();
  ASSERT_TRUE(user.has_value()) << user.error().text();
}

// What each connection shows at one moment: "open" (nothing to read),
// "closed" (the end of its stream, or a reset) or "data".
std::vector<std::string> peer_states(const std::vector<kc::sys::Socket>& sockets) {
  fd_set readable;
  FD_ZERO(&readable);
  for (const auto& socket : sockets) FD_SET(socket.get(), &readable);
  timeval now{0, 0};
  ::select(/* ignored */ 0, &readable, nullptr, nullptr, &now);
  std::vector<std::string> states;
  for (const auto& socket : sockets) {
    char byte = 0;
    if (!FD_ISSET(socket.get(), &readable)) {
      states.emplace_back("open");
    } else {
      states.emplace_back(::recv(socket.get(), &byte, 1, MSG_PEEK) > 0 ? "data" : "closed");
    }
  }
  return states;
}

// More peers ahead of the redirect than the listener holds at once, each one
// allowed far longer than the whole wait: the listener serves them side by
// side, so the redirect is answered and ends the wait all the same. Idle
// peers get nothing, and those let go to make room are the oldest; peers
// that keep their connection after their answer hold back no one.
TEST_F(SignInTest, PeersAheadOfTheRedirectDoNotHoldItBack) {
  settings_.connection_budget = 60s;
  settings_.deadline = 10s;
  constexpr std::size_t kFlood = kc::auth::kHeldConnections + 4;
  const struct {
    const char* name;
    bool ask;  // each asks for another path once the one before it has its answer
  } cases[] = {
      {"idle connections", false},
      {"answered peers that keep their connection", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowser browser(send({}));
    std::vector<kc::sys::Socket> peers;
    std::vector<std::string> answers, at_the_page;
    std::string page;
    std::thread flood([&] {
      const std::uint16_t port = opened_port(browser);
      kc::sys::Winsock winsock;
      for (std::size_t i = 0; i < kFlood; ++i) {
        peers.push_back(kc::auth::testing::connect_loopback(port));
        if (!c.ask) continue;
        kc::auth::testing::send_all(peers.back().get(), browser_request("/favicon.ico", port));
        answers.push_back(kc::auth::testing::read_to_end(peers.back().get()));
      }
      const kc::sys::Socket redirect = kc::auth::testing::connect_loopback(port);
      kc::auth::testing::send_all(
          redirect.get(), browser_request("/callback?code=the-code&state=" + browser.seen()[0].value("state"), port));
      page = kc::auth::testing::read_to_end(redirect.get());
      at_the_page = peer_states(peers);
    });
    const auto user = sign_in(browser);
    flood.join();

    ASSERT_TRUE(user.has_value()) << user.error().text();
    EXPECT_EQ(kc::json::parse(service_.requests().back().body)->find("code")->as_string(), "the-code");
    EXPECT_EQ(page, kc::auth::page_reply(true));
    if (c.ask) {
      EXPECT_EQ(answers, std::vector<std::string>(kFlood, std::string(kc::auth::not_found_reply())));
    } else {
      // The redirect took the place of the oldest peer still held.
      std::vector<std::string> expected(kFlood, "open");
      std::fill_n(expected.begin(), kFlood + 1 - kc::auth::kHeldConnections, "closed");
      EXPECT_EQ(at_the_page, expected);
    }
  }
}

// A flood that comes once the redirect has connected, while its request is
// still on its way: the redirect keeps its place (the flood waits for one),
// so its request is answered and ends the wait.
TEST_F(SignInTest, AFloodAfterTheRedirectConnectedCannotPushItOut) {
  settings_.connection_budget = 60s;
  settings_.silence_before_replaced = 60s;
  settings_.deadline = 10s;
  constexpr std::size_t kFlood = 3 * kc::auth::kHeldConnections;
  FakeBrowser browser(send({}));
  std::string page, redirect_state;
  std::thread peers([&] {
    const std::uint16_t port = opened_port(browser);
    kc::sys::Winsock winsock;
    std::vector<kc::sys::Socket> redirect;
    redirect.push_back(kc::auth::testing::connect_loopback(port));
    std::vector<kc::sys::Socket> flood;
    for (std::size_t i = 0; i < kFlood; ++i) flood.push_back(kc::auth::testing::connect_loopback(port));
    // A listener that lets the redirect go for the flood does so as it takes
    // the flood, at once: a second is plenty to see it.
    for (const auto until = Clock::now() + 1s; Clock::now() < until && peer_states(redirect)[0] == "open";) {
      std::this_thread::sleep_for(10ms);
    }
    redirect_state = peer_states(redirect)[0];
    kc::auth::testing::send_all(
        redirect[0].get(), browser_request("/callback?code=the-code&state=" + browser.seen()[0].value("state"), port));
    page = kc::auth::testing::read_to_end(redirect[0].get());
  });
  const auto user = sign_in(browser);
  peers.join();
  EXPECT_EQ(redirect_state, "open");
  ASSERT_TRUE(user.has_value()) << user.error().text();
  EXPECT_EQ(page, kc::auth::page_reply(true));
}

}  // namespace
