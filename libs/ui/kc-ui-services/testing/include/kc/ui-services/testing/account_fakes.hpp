// Stand-ins for the account's edges, for the tests of the views that read
// the account: credentials in memory, a browser that opens nothing, and,
// when a test wants a signed-in user, the account service on 127.0.0.1.
//
// A sign-in started over these edges never waits: its browser opens nothing
// and its deadline has already passed, so its job, when the test runs it,
// ends at once (cancelled when the test cancelled it first, else timed out).
// A test that settles while signing in cannot hang on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kc/auth/records.hpp"
#include "kc/auth/session.hpp"
#include "kc/auth/sign_in.hpp"
#include "kc/auth/testing/fake_http_server.hpp"
#include "kc/json/record.hpp"
#include "kc/ui-services/account.hpp"

namespace kc::ui_services::testing {

class MemoryCredentials final : public auth::CredentialStore {
public:
  std::expected<std::optional<std::string>, sys::SysError> read(std::string_view target) const override {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(std::string(target));
    return it == entries_.end() ? std::nullopt : std::optional(it->second);
  }
  std::expected<void, sys::SysError> write(std::string_view target, std::string_view secret) const override {
    std::lock_guard lock(mutex_);
    entries_[std::string(target)] = std::string(secret);
    return {};
  }
  std::expected<void, sys::SysError> remove(std::string_view target) const override {
    std::lock_guard lock(mutex_);
    entries_.erase(std::string(target));
    return {};
  }

private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> entries_;
};

// Counts the addresses it was asked to open, and opens none.
class NoBrowser final : public auth::Browser {
public:
  std::expected<void, sys::SysError> open(std::string_view) const override {
    opened_.fetch_add(1);
    return {};
  }
  [[nodiscard]] int opened() const { return opened_.load(); }

private:
  mutable std::atomic<int> opened_{0};
};

// The account service as far as the session check goes: every GET /v1/me
// is answered with this user.
class SessionService {
public:
  explicit SessionService(auth::User user)
      : me_(json::encode(auth::Me{std::move(user), false})), server_([this](const auth::testing::HttpRequest& request) {
          if (request.target == "/v1/me") return auth::testing::HttpResponse::json(200, me_);
          return auth::testing::HttpResponse{204, ""};
        }) {}
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }

private:
  std::string me_;
  auth::testing::FakeHttpServer server_;
};

// Edges over the account service at 127.0.0.1:port, a sign-in on any free
// port that names a test endpoint, and the sign-in's deadline.
inline Account::Edges loopback_edges(std::uint16_t port, std::shared_ptr<const auth::CredentialStore> credentials,
                                     std::shared_ptr<const auth::Browser> browser, std::chrono::milliseconds deadline) {
  Account::Edges edges;
  edges.client = [port] { return auth::ApiClient(auth::Origin::loopback_http(port), {}); };
  edges.credentials = std::move(credentials);
  edges.browser = std::move(browser);
  edges.sign_in.authorize_endpoint = "https://discord.test/oauth2/authorize";
  edges.sign_in.client_id = "123";
  edges.sign_in.port = 0;
  edges.sign_in.deadline = deadline;
  return edges;
}

struct AccountFakes {
  std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
  std::shared_ptr<NoBrowser> browser = std::make_shared<NoBrowser>();
  // Present: a session is kept, and the service answers for this user.
  std::unique_ptr<SessionService> service;

  // The account will find this user signed in once its session check has run.
  void keep_session_of(auth::User user) {
    service = std::make_unique<SessionService>(std::move(user));
    (void)credentials->write(auth::kSessionTarget, "kept-session-token");
  }

  [[nodiscard]] Account::Edges edges() const {
    // Nothing listens on port 1 of 127.0.0.1: without a service every call fails at once.
    return loopback_edges(service ? service->port() : 1, credentials, browser, std::chrono::milliseconds(0));
  }
};

}  // namespace kc::ui_services::testing
