// The account end to end: the session check, the Discord sign-in and the
// sign-out against a fake account service and a fake browser on 127.0.0.1,
// with the prefix's real Credential Manager (each test under targets of its
// own), with every background job on a thread of its own.
#include "kc/ui-services/account.hpp"

#include <gtest/gtest.h>

#include <wincred.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "kc/auth/crypto.hpp"
#include "kc/auth/encoding.hpp"
#include "kc/auth/testing/fake_browser.hpp"
#include "kc/auth/testing/fake_http_server.hpp"
#include "kc/logging/init.hpp"
#include "kc/sys/text.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-services/credentials.hpp"
#include "kc/ui-services/testing/account_fakes.hpp"

namespace kc::ui_services {
namespace {

using namespace std::chrono_literals;
using auth::testing::AuthorizationSeen;
using auth::testing::browser_request;
using auth::testing::FakeBrowser;
using auth::testing::FakeHttpServer;
using auth::testing::HttpRequest;
using auth::testing::HttpResponse;
using Kind = AccountState::Kind;

constexpr const char* kUserJson = R"({"id":"7","username":"nour","display_name":"Nour"})";
const auth::User kUser{"7", "nour", "Nour"};

// The real credential store, every target under a prefix of this test's own,
// with the targets asked for in order.
class PrefixedStore final : public auth::CredentialStore {
public:
  PrefixedStore() {
    static std::atomic<unsigned> counter{0};
    prefix_ = fmt::format("kc-test/{}-{}-{}/", ::GetCurrentProcessId(), ::GetTickCount64(), counter++);
  }
  ~PrefixedStore() override {
    for (const char* target : {"KESTAL Core/session", "KESTAL Core/discord"}) {
      ::CredDeleteW(sys::to_wide(prefix_ + target).c_str(), CRED_TYPE_GENERIC, 0);
    }
  }
  std::expected<std::optional<std::string>, sys::SysError> read(std::string_view target) const override {
    record(target);
    if (fails(failing_read_, target)) return std::unexpected(sys::SysError("CredReadW", ERROR_NO_SUCH_LOGON_SESSION));
    return real_->read(prefix_ + std::string(target));
  }
  std::expected<void, sys::SysError> write(std::string_view target, std::string_view secret) const override {
    record(target);
    return real_->write(prefix_ + std::string(target), secret);
  }
  std::expected<void, sys::SysError> remove(std::string_view target) const override {
    record(target);
    if (fails(failing_remove_, target)) return std::unexpected(sys::SysError("CredDeleteW", ERROR_ACCESS_DENIED));
    return real_->remove(prefix_ + std::string(target));
  }

  // From now on every read, or every delete, of this target fails.
  void fail_read_of(std::string target) {
    std::lock_guard lock(mutex_);
    failing_read_ = std::move(target);
  }
  void fail_remove_of(std::string target) {
    std::lock_guard lock(mutex_);
    failing_remove_ = std::move(target);
  }

  // Straight to the Credential Manager, past the code under test.
  [[nodiscard]] std::optional<std::string> stored(std::string_view target) const {
    return real_->read(prefix_ + std::string(target)).value_or(std::nullopt);
  }
  void put(std::string_view target, std::string_view secret) const {
    ASSERT_TRUE(real_->write(prefix_ + std::string(target), secret).has_value());
  }
  [[nodiscard]] std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

private:
  void record(std::string_view target) const {
    std::lock_guard lock(mutex_);
    targets_.emplace_back(target);
  }
  bool fails(const std::string& failing, std::string_view target) const {
    std::lock_guard lock(mutex_);
    return failing == target;
  }

  std::shared_ptr<const auth::CredentialStore> real_ = windows_credential_store();
  std::string prefix_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> targets_;
  std::string failing_read_, failing_remove_;  // under mutex_
};

// The account service: the code exchange, the session check and the end of
// the session, each answered as the test sets it.
struct Service {
  std::mutex mutex;
  HttpResponse exchange =
      HttpResponse::json(200, fmt::format(R"({{"session_token":"issued-token","user":{},"admin":true}})", kUserJson));
  HttpResponse me = HttpResponse::json(200, fmt::format(R"({{"user":{},"admin":false}})", kUserJson));
  HttpResponse end{204, ""};
  std::function<void(const HttpRequest&)> on_request;

  FakeHttpServer server{[this](const HttpRequest& request) {
    if (on_request) on_request(request);
    std::lock_guard lock(mutex);
    if (request.target == "/v1/auth/discord") return exchange;
    if (request.target == "/v1/me") return me;
    if (request.target == "/v1/session") return end;
    return HttpResponse{404, ""};
  }};

  std::vector<HttpRequest> requests(std::string_view target) const {
    std::vector<HttpRequest> out;
    for (auto& r : server.requests()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }
};

// Holds each request for `target` at the service until released, as a slow
// service would; released at the latest when this goes, so that a failing
// test leaves no call hanging.
class HoldAtService {
public:
  HoldAtService(Service& service, std::string target) {
    service.on_request = [released = released_, target = std::move(target)](const HttpRequest& request) {
      while (request.target == target && !*released) std::this_thread::sleep_for(5ms);
    };
  }
  HoldAtService(const HoldAtService&) = delete;
  HoldAtService& operator=(const HoldAtService&) = delete;
  ~HoldAtService() { release(); }
  void release() { *released_ = true; }

private:
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

// A port on which nothing listens.
std::uint16_t closed_port() {
  sys::Winsock winsock;
  return auth::testing::take_port().port;
}

// Runs each job on a thread of its own at once, as a pool with free workers
// would; `join` waits for every job spawned so far.
class ThreadPerJob final : public ui_runtime::BackgroundExecutor {
public:
  ~ThreadPerJob() override {
    release();
    join();
  }
  void spawn(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    if (holding_) {
      held_.push_back(std::move(job));
      return;
    }
    start(std::move(job));
  }
  // Jobs spawned from now on wait, as those of a pool whose window has just
  // closed would never start, until `release` starts them.
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    for (auto& job : held_) start(std::move(job));
    held_.clear();
  }
  // The jobs that have returned (and posted what they bring back).
  [[nodiscard]] int finished() const { return finished_.load(); }
  void join() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

private:
  void start(std::function<void()> job) {
    threads_.emplace_back([this, job = std::move(job)] {
      job();
      finished_.fetch_add(1);
    });
  }

  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::function<void()>> held_;
  bool holding_ = false;
  std::atomic<int> finished_{0};
};

class AccountTest : public ::testing::Test {
protected:
  AccountTest() { platform_.app = &app_; }

  Account::Edges edges(std::uint16_t service_port = 0) {
    const std::uint16_t port = service_port != 0 ? service_port : service_.server.port();
    return testing::loopback_edges(port, store_, browser_, deadline_);
  }

  ui_runtime::Entity<Account>& make(std::uint16_t service_port = 0) {
    account_ = new_account(app_, edges(service_port));
    return *account_;
  }

  const Account& account() { return account_->read(app_); }

  template <typename F>
  void with(F f) {
    account_->update(app_, [&](Account& a, Account::Context& cx) { f(a, cx); });
  }

  // Runs what the background posted until `done` holds (30 s at the most).
  template <typename Done>
  bool until(Done done) {
    for (const auto give_up = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < give_up;) {
      app_.run_posted();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool until_state(Kind kind) {
    return until([&] { return account().state().kind == kind; });
  }
  // Waits for work in the background that reports nothing back.
  void drain() { executor_.join(); }

  // A new account over an empty store, signed out with nothing left running;
  // the count of jobs finished by then.
  int fresh_signed_out_account() {
    store_ = std::make_shared<PrefixedStore>();
    browser_ = std::make_shared<FakeBrowser>();
    make();
    EXPECT_TRUE(until_state(Kind::SignedOut));
    drain();
    return executor_.finished();
  }
  // Until the job that was running once `finished_before` jobs had finished
  // has returned, its result still waiting for the UI thread.
  void wait_for_the_job(int finished_before) {
    for (const auto give_up = std::chrono::steady_clock::now() + 30s;
         executor_.finished() == finished_before && std::chrono::steady_clock::now() < give_up;) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(executor_.finished(), finished_before + 1);
  }

  std::vector<logging::CapturedEvents::Captured> warnings() const { return events_.events(); }

  // Destroyed after the service, whose end releases a call held open.
  ThreadPerJob executor_;
  ui_runtime::testing::FakePlatform platform_;
  ui_runtime::SteadyClock clock_;
  ui_runtime::App app_{platform_, executor_, clock_};
  logging::CapturedEvents events_;
  std::chrono::milliseconds deadline_{30000};
  Service service_;
  std::shared_ptr<PrefixedStore> store_ = std::make_shared<PrefixedStore>();
  std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>();
  std::optional<ui_runtime::Entity<Account>> account_;
};

TEST_F(AccountTest, SignsInEndToEndAndTheNextRunRestoresTheSession) {
  store_->put("KESTAL Core/discord", "left over");
  make();
  ASSERT_TRUE(until_state(Kind::SignedOut));  // nothing kept: no request at all
  EXPECT_TRUE(service_.server.requests().empty());

  int notified = 0;
  ui_runtime::Subscription watch = app_.observe(*account_, [&](ui_runtime::App&) { ++notified; });
  with([](Account& a, Account::Context& cx) { a.start_sign_in(cx); });
  EXPECT_EQ(account().state().kind, Kind::SigningIn);
  EXPECT_EQ(notified, 1);
  ASSERT_TRUE(until_state(Kind::SignedIn));
  EXPECT_EQ(account().state(), AccountState::signed_in(kUser, true));
  EXPECT_EQ(account().notice(), std::nullopt);
  EXPECT_EQ(notified, 2);

  browser_->join();
  ASSERT_EQ(browser_->replies().size(), 1u);
  EXPECT_EQ(browser_->replies()[0], auth::page_reply(true));
  EXPECT_EQ(store_->stored("KESTAL Core/session"), std::optional<std::string>("issued-token"));
  EXPECT_EQ(store_->stored("KESTAL Core/discord"), std::nullopt);
  // The service saw the verifier behind the challenge the browser carried.
  const auto exchange = service_.requests("/v1/auth/discord");
  ASSERT_EQ(exchange.size(), 1u);
  const std::string verifier = json::parse(exchange[0].body)->find("code_verifier")->as_string();
  EXPECT_EQ(auth::base64url(auth::sha256(verifier).value()), browser_->seen()[0].value("code_challenge"));
  EXPECT_TRUE(warnings().empty());

  // The next run: the kept session, no browser.
  make();
  EXPECT_EQ(account().state().kind, Kind::Restoring);
  ASSERT_TRUE(until_state(Kind::SignedIn));
  EXPECT_EQ(account().state(), AccountState::signed_in(kUser, false));
  const auto checks = service_.requests("/v1/me");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(*checks[0].header("Authorization"), "Bearer issued-token");
  EXPECT_EQ(browser_->urls().size(), 1u);
}

TEST_F(AccountTest, TheSessionCheck) {
  const struct {
    const char* name;
    HttpResponse reply;
    bool reachable;
    bool entries_kept;
    bool warned;
  } cases[] = {
      {"401 deletes both entries", HttpResponse::json(401, R"({"error":"expired"})"), true, false, false},
      {"500 keeps them", HttpResponse::json(500, R"({"error":"down"})"), true, true, true},
      {"an undecodable reply keeps them", HttpResponse::json(200, "{}"), true, true, true},
      {"an unreachable service keeps them", {}, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<PrefixedStore>();
    store_->put("KESTAL Core/session", "kept-token");
    store_->put("KESTAL Core/discord", "x");
    service_.me = c.reply;
    logging::CapturedEvents events;
    make(c.reachable ? 0 : closed_port());
    ASSERT_TRUE(until_state(Kind::SignedOut));
    EXPECT_EQ(account().notice(), std::nullopt);
    EXPECT_EQ(store_->stored("KESTAL Core/session").has_value(), c.entries_kept);
    EXPECT_EQ(store_->stored("KESTAL Core/discord").has_value(), c.entries_kept);
    const auto logged = events.with_message("could not reach the service");
    ASSERT_EQ(logged.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(logged[0].level, logging::Level::Warn);
      EXPECT_EQ(logged[0].target, "kc_ui_services::account");
      EXPECT_NE(logged[0].field("error"), nullptr);
    }
    EXPECT_EQ(events.events().size(), logged.size());
  }
}

TEST_F(AccountTest, AMalformedKeptTokenIsNeverSent) {
  store_->put("KESTAL Core/session", "token\r\nX-Injected: 1");
  make();
  ASSERT_TRUE(until_state(Kind::SignedOut));
  EXPECT_TRUE(service_.server.requests().empty());
  EXPECT_EQ(store_->stored("KESTAL Core/session"), std::nullopt);
}

TEST_F(AccountTest, ASignInStartedWhileRestoringWinsOverTheCheck) {
  store_->put("KESTAL Core/session", "kept-token");
  service_.me.silent = true;  // the check hangs until the service goes
  make();
  with([](Account& a, Account::Context& cx) {
    a.start_sign_in(cx);
    a.start_sign_in(cx);  // a second press does nothing
  });
  ASSERT_TRUE(until_state(Kind::SignedIn));
  EXPECT_EQ(browser_->urls().size(), 1u);
  EXPECT_EQ(account().state(), AccountState::signed_in(kUser, true));
  with([](Account& a, Account::Context& cx) { a.start_sign_in(cx); });  // nor does one while signed in
  EXPECT_EQ(account().state().kind, Kind::SignedIn);
}

// A sign-in that began while the check was on its way owns the state: the
// check's result, whatever it is, is dropped when it arrives.
TEST_F(AccountTest, ACheckThatEndsAfterASignInBeganChangesNothing) {
  const struct {
    const char* name;
    HttpResponse me;
  } cases[] = {
      {"a user", service_.me},
      {"no session", HttpResponse::json(401, R"({"error":"expired"})")},
      {"a failure", HttpResponse::json(500, R"({"error":"down"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<PrefixedStore>();
    store_->put("KESTAL Core/session", "kept-token");
    service_.me = c.me;
    // The check waits at the service until the sign-in has begun.
    HoldAtService check(service_, "/v1/me");
    browser_ = std::make_shared<FakeBrowser>([](const AuthorizationSeen&) { return std::vector<std::string>{}; });
    logging::CapturedEvents events;
    const int finished_before = executor_.finished();
    const std::size_t checks_before = service_.requests("/v1/me").size();
    make();
    with([](Account& a, Account::Context& cx) { a.start_sign_in(cx); });
    ASSERT_TRUE(
        until([&] { return service_.requests("/v1/me").size() == checks_before + 1 && !browser_->urls().empty(); }));

    int notified = 0;
    ui_runtime::Subscription watch = app_.observe(*account_, [&](ui_runtime::App&) { ++notified; });
    check.release();
    // The check's job is the first to return; then what it posted runs.
    ASSERT_TRUE(until([&] { return executor_.finished() == finished_before + 1; }));
    app_.run_posted();
    EXPECT_EQ(account().state().kind, Kind::SigningIn);
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(events.events().empty());

    with([](Account& a, Account::Context& cx) { a.cancel_sign_in(cx); });
    ASSERT_TRUE(until_state(Kind::SignedOut));
    drain();
    service_.on_request = nullptr;
  }
}

TEST_F(AccountTest, FailedSignInsLeaveTheirNotice) {
  const struct {
    const char* name;
    std::function<std::vector<std::string>(const AuthorizationSeen&)> script;
    std::chrono::milliseconds deadline;
    std::optional<SignInNotice> notice;
    const char* error;
  } cases[] = {
      {"denied",
       [](const AuthorizationSeen& seen) {
         return std::vector<std::string>{browser_request(
             "/callback?error=access_denied&error_description=no&state=" + seen.value("state"), seen.port)};
       },
       30s, SignInNotice::Denied, "access was denied in Discord"},
      {"no redirect in time", [](const AuthorizationSeen&) { return std::vector<std::string>{}; }, 300ms,
       SignInNotice::TimedOut, "sign-in timed out"},
      {"a forged redirect, then none",
       [](const AuthorizationSeen& seen) {
         return std::vector<std::string>{browser_request("/callback?code=forged&state=not-it", seen.port)};
       },
       500ms, SignInNotice::TimedOut, "sign-in timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    browser_ = std::make_shared<FakeBrowser>(c.script);
    deadline_ = c.deadline;
    logging::CapturedEvents events;
    make();
    ASSERT_TRUE(until_state(Kind::SignedOut));
    with([](Account& a, Account::Context& cx) { a.start_sign_in(cx); });
    ASSERT_TRUE(until_state(Kind::SignedOut));
    EXPECT_EQ(account().notice(), c.notice);
    const auto logged = events.with_message("sign-in did not complete");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(*logged[0].field("error"), c.error);
    EXPECT_EQ(store_->stored("KESTAL Core/session"), std::nullopt);
  }
}

TEST_F(AccountTest, ATakenPortOrARefusedCodeIsAFailure) {
  sys::Winsock winsock;
  const auto taken = auth::testing::take_port();
  ASSERT_NE(taken.port, 0);

  Account::Edges e = edges();
  e.sign_in.port = taken.port;
  account_ = new_account(app_, e);
  ASSERT_TRUE(until_state(Kind::SignedOut));
  with([](Account& a, Account::Context& cx) { a.start_sign_in(cx); });
  ASSERT_TRUE(until_state(Kind::SignedOut));
  EXPECT_EQ(account().notice(), SignInNotice::Failed);
  EXPECT_TRUE(browser_->urls().empty());

  service_.exchange = HttpResponse::json(403, R"({"error":"not a member"})");
  make();
  ASSERT_TRUE(until_state(Kind::SignedOut));
  with([](Account& a, Account::Context& cx) { a.start_sign_in(cx); });
  ASSERT_TRUE(until([&] { return account().notice().has_value(); }));
  EXPECT_EQ(account().notice(), SignInNotice::Failed);
  EXPECT_EQ(store_->stored("KESTAL Core/session"), std::nullopt);
}

TEST_F(AccountTest, CancelEndsTheSignInWithoutANotice) {
  browser_ = std::make_shared<FakeBrowser>([](const AuthorizationSeen&) { return std::vector<std::string>{}; });
  make();
  ASSERT_TRUE(until_state(Kind::SignedOut));
  with([](Account& a, Account::Context& cx) { a.start_sign_in(cx); });
  const auto first_flag = account().cancel_flag();
  ASSERT_TRUE(until([&] { return !browser_->urls().empty(); }));
  with([](Account& a, Account::Context& cx) { a.cancel_sign_in(cx); });
  EXPECT_TRUE(first_flag->load());
  EXPECT_EQ(account().state().kind, Kind::SigningIn);  // until the attempt has stopped
  ASSERT_TRUE(until_state(Kind::SignedOut));
  EXPECT_EQ(account().notice(), std::nullopt);
  const auto logged = events_.with_message("sign-in did not complete");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(*logged[0].field("error"), "sign-in was cancelled");

  // The next attempt has a fresh flag.
  with([](Account& a, Account::Context& cx) { a.start_sign_in(cx); });
  EXPECT_NE(account().cancel_flag(), first_flag);
  EXPECT_FALSE(account().cancel_flag()->load());
  with([](Account& a, Account::Context& cx) { a.cancel_sign_in(cx); });
  ASSERT_TRUE(until_state(Kind::SignedOut));
}

// Cancel wins until the window shows the user signed in: pressed while the
// service still works on the code, or once the session is stored but before
// the result is back on the UI thread. Either way the user stays signed out
// without a notice, nothing stays stored, and the session that the service
// issued is ended there.
TEST_F(AccountTest, ACancelAfterTheRedirectLeavesNoSession) {
  const struct {
    const char* name;
    bool during_the_exchange;  // else: between the stored session and the result
  } cases[] = {
      {"while the service works on the code", true},
      {"once the session is stored, before the result is back", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The exchange waits at the service until the cancel is in.
    std::optional<HoldAtService> exchange;
    if (c.during_the_exchange) exchange.emplace(service_, "/v1/auth/discord");
    logging::CapturedEvents events;
    const std::size_t exchanges_before = service_.requests("/v1/auth/discord").size();
    const std::size_t ended_before = service_.requests("/v1/session").size();
    const int finished_before = fresh_signed_out_account();

    with([](Account& a, Account::Context& cx) { a.start_sign_in(cx); });
    if (c.during_the_exchange) {
      ASSERT_TRUE(until([&] { return service_.requests("/v1/auth/discord").size() == exchanges_before + 1; }));
      with([](Account& a, Account::Context& cx) { a.cancel_sign_in(cx); });
      exchange->release();
    } else {
      // The sign-in's job returns; what it brings back waits for the UI thread.
      wait_for_the_job(finished_before);
      EXPECT_EQ(store_->stored("KESTAL Core/session"), std::optional<std::string>("issued-token"));
      EXPECT_EQ(account().state().kind, Kind::SigningIn);
      with([](Account& a, Account::Context& cx) { a.cancel_sign_in(cx); });
    }
    ASSERT_TRUE(until_state(Kind::SignedOut));
    ASSERT_TRUE(until([&] { return service_.requests("/v1/session").size() == ended_before + 1; }));
    drain();
    service_.on_request = nullptr;

    EXPECT_EQ(account().state().kind, Kind::SignedOut);
    EXPECT_EQ(account().notice(), std::nullopt);
    EXPECT_EQ(store_->stored("KESTAL Core/session"), std::nullopt);
    const auto ended = service_.requests("/v1/session").back();
    EXPECT_EQ(ended.method, "DELETE");
    EXPECT_EQ(*ended.header("Authorization"), "Bearer issued-token");
    const auto logged = events.with_message("sign-in did not complete");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(*logged[0].field("error"), "sign-in was cancelled");
    EXPECT_EQ(events.events().size(), 1u);
  }
}

// A cancel that meets a stored session deletes it before the window shows
// the user signed out, with no job in between: the window may close at once,
// and a job it leaves unstarted would let the next start sign the user in.
// When Windows will not delete it, the notice says so; either way the session
// is ended at the service, which makes what stays behind useless.
TEST_F(AccountTest, ACancelAfterTheStoreDeletesTheSessionBeforeShowingSignedOut) {
  const struct {
    const char* name;
    const char* failing_remove;  // or null
    bool session_kept;
  } cases[] = {{"deleted", nullptr, false},
               {"Windows keeps it", "KESTAL Core/session", true},
               {"only the other entry stays, which signs nobody in", "KESTAL Core/discord", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::CapturedEvents events;
    const std::size_t ended_before = service_.requests("/v1/session").size();
    const int finished_before = fresh_signed_out_account();
    with([](Account& a, Account::Context& cx) { a.start_sign_in(cx); });
    wait_for_the_job(finished_before);
    ASSERT_EQ(store_->stored("KESTAL Core/session"), std::optional<std::string>("issued-token"));
    if (c.failing_remove != nullptr) store_->fail_remove_of(c.failing_remove);

    executor_.hold();
    with([](Account& a, Account::Context& cx) { a.cancel_sign_in(cx); });
    ASSERT_TRUE(until_state(Kind::SignedOut));
    EXPECT_EQ(store_->stored("KESTAL Core/session").has_value(), c.session_kept);
    EXPECT_EQ(account().notice(), c.session_kept ? std::optional(SignInNotice::SessionKept) : std::nullopt);
    EXPECT_EQ(events.with_message("sign-out cleanup failed").size(), c.failing_remove != nullptr ? 1u : 0u);
    EXPECT_EQ(*events.with_message("sign-in did not complete").at(0).field("error"), "sign-in was cancelled");

    executor_.release();
    ASSERT_TRUE(until([&] { return service_.requests("/v1/session").size() == ended_before + 1; }));
    drain();
    EXPECT_EQ(*service_.requests("/v1/session").back().header("Authorization"), "Bearer issued-token");
  }
}

TEST_F(AccountTest, SignOutDeletesTheEntriesBeforeTheServiceIsAsked) {
  store_->put("KESTAL Core/session", "kept-token");
  store_->put("KESTAL Core/discord", "x");
  std::optional<bool> kept_when_asked;
  service_.on_request = [&](const HttpRequest& request) {
    if (request.method == "DELETE") kept_when_asked = store_->stored("KESTAL Core/session").has_value();
  };
  make();
  ASSERT_TRUE(until_state(Kind::SignedIn));
  with([](Account& a, Account::Context& cx) { a.sign_out(cx); });
  EXPECT_EQ(account().state().kind, Kind::SignedOut);
  ASSERT_TRUE(until([&] { return service_.requests("/v1/session").size() == 1; }));
  drain();
  EXPECT_EQ(kept_when_asked, std::optional<bool>(false));
  EXPECT_EQ(*service_.requests("/v1/session")[0].header("Authorization"), "Bearer kept-token");
  EXPECT_EQ(store_->stored("KESTAL Core/session"), std::nullopt);
  EXPECT_EQ(store_->stored("KESTAL Core/discord"), std::nullopt);
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(AccountTest, SignOutWithTheServiceDownIsImmediateAndLeavesNoCredential) {
  store_->put("KESTAL Core/session", "kept-token");
  store_->put("KESTAL Core/discord", "x");
  make(closed_port());
  ASSERT_TRUE(until_state(Kind::SignedOut));  // the check could not reach it either
  with([](Account& a, Account::Context& cx) { a.sign_out(cx); });
  EXPECT_EQ(account().state().kind, Kind::SignedOut);
  ASSERT_TRUE(until([&] { return !events_.with_message("could not end the session on the service").empty(); }));
  const auto logged = events_.with_message("could not end the session on the service");
  EXPECT_EQ(logged[0].target, "kc_auth");
  EXPECT_EQ(logged[0].level, logging::Level::Warn);
  EXPECT_EQ(store_->stored("KESTAL Core/session"), std::nullopt);
  EXPECT_EQ(store_->stored("KESTAL Core/discord"), std::nullopt);

  // Without a kept session nothing is sent, and the deletes still run.
  const auto before = store_->targets().size();
  with([](Account& a, Account::Context& cx) { a.sign_out(cx); });
  ASSERT_TRUE(until([&] { return store_->targets().size() == before + 3; }));
  const auto targets = store_->targets();
  EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<std::ptrdiff_t>(before), targets.end()),
            (std::vector<std::string>{"KESTAL Core/session", "KESTAL Core/session", "KESTAL Core/discord"}));
}

// Sign-out's clean-up: a session that cannot be read leaves both entries and
// sends nothing; the first delete that fails ends the deletes. Either way one
// warning, and the user is signed out already.
TEST_F(AccountTest, SignOutCleanUpFailuresAreLoggedAndStopWhatFollows) {
  const std::string session = "KESTAL Core/session", discord = "KESTAL Core/discord";
  const struct {
    const char* name;
    std::string failing_read, failing_remove;
    std::vector<std::string> asked;
    bool session_left, discord_left, ended_at_service;
    const char* operation;
  } cases[] = {
      {"the session cannot be read", session, "", {session}, true, true, false, "CredReadW"},
      {"the session cannot be deleted", "", session, {session, session}, true, true, true, "CredDeleteW"},
      {"the other entry cannot be deleted", "", discord, {session, session, discord}, false, true, true, "CredDeleteW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<PrefixedStore>();
    store_->put(session, "kept-token");
    store_->put(discord, "x");
    make();
    ASSERT_TRUE(until_state(Kind::SignedIn));
    const std::size_t before = store_->targets().size();
    const std::size_t ended_before = service_.requests("/v1/session").size();
    if (!c.failing_read.empty()) store_->fail_read_of(c.failing_read);
    if (!c.failing_remove.empty()) store_->fail_remove_of(c.failing_remove);
    logging::CapturedEvents events;

    with([](Account& a, Account::Context& cx) { a.sign_out(cx); });
    EXPECT_EQ(account().state().kind, Kind::SignedOut);
    drain();
    const auto targets = store_->targets();
    EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<std::ptrdiff_t>(before), targets.end()), c.asked);
    EXPECT_EQ(store_->stored(session).has_value(), c.session_left);
    EXPECT_EQ(store_->stored(discord).has_value(), c.discord_left);
    EXPECT_EQ(service_.requests("/v1/session").size() - ended_before, c.ended_at_service ? 1u : 0u);
    const auto logged = events.with_message("sign-out cleanup failed");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, logging::Level::Warn);
    EXPECT_EQ(logged[0].target, "kc_ui_services::account");
    ASSERT_NE(logged[0].field("error"), nullptr);
    EXPECT_TRUE(logged[0].field("error")->starts_with(std::string(c.operation) + " failed: "))
        << *logged[0].field("error");
    EXPECT_EQ(events.events().size(), 1u);
  }
}

TEST(SignInNoticeTest, FollowsTheErrorCase) {
  using auth::AuthError;
  EXPECT_EQ(notice_for(AuthError::cancelled()), std::nullopt);
  EXPECT_EQ(notice_for(AuthError::timed_out()), SignInNotice::TimedOut);
  EXPECT_EQ(notice_for(AuthError::access_denied()), SignInNotice::Denied);
  for (const AuthError& other :
       {AuthError::state_mismatch(), AuthError::discord("x"), AuthError::rejected(403, ""), AuthError::network("x"),
        AuthError::random("x"), AuthError::system(sys::SysError("CredWriteW", 5))}) {
    EXPECT_EQ(notice_for(other), SignInNotice::Failed) << other.text();
  }
}

}  // namespace
}  // namespace kc::ui_services
