// A browser stand-in for the sign-in: it records the address it was asked
// to open and, like a browser after the user granted access, sends requests
// to the loopback listener named in the address's redirect_uri, each on a
// connection of its own and from a thread of its own, reading every reply
// whole. What it sends is scripted from the authorization request; by
// default one callback with a code and the request's own state.
#pragma once

#include "kc/auth/testing/loopback.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kc/auth/encoding.hpp"
#include "kc/auth/sign_in.hpp"

namespace kc::auth::testing {

// The query of the authorization address, decoded.
struct AuthorizationSeen {
  std::string endpoint;
  std::map<std::string, std::string> query;
  std::uint16_t port = 0;  // of the redirect address

  [[nodiscard]] std::string value(const std::string& key) const {
    const auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  }
};

// A request line and headers as a browser sends them.
inline std::string browser_request(std::string_view target, std::uint16_t port) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUser-Agent: kc-test\r\nAccept: text/html\r\n\r\n",
                     target, port);
}

class FakeBrowser final : public Browser {
public:
  // The raw requests to send, in order, for an authorization request. A
  // request without a line feed is followed by the end of the stream.
  using Script = std::function<std::vector<std::string>(const AuthorizationSeen&)>;

  static Script grant(std::string code) {
    return [code](const AuthorizationSeen& seen) {
      return std::vector<std::string>{
          browser_request(fmt::format("/callback?code={}&state={}", code, seen.value("state")), seen.port)};
    };
  }

  explicit FakeBrowser(Script script = grant("test-code")) : script_(std::move(script)) {}
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;
  ~FakeBrowser() override { join(); }

  std::expected<void, sys::SysError> open(std::string_view url) const override {
    std::lock_guard lock(mutex_);
    urls_.emplace_back(url);
    if (refuse) return std::unexpected(sys::SysError::from_win32("ShellExecuteW", ERROR_NO_ASSOCIATION));
    AuthorizationSeen seen = parse(url);
    seen_.push_back(seen);
    threads_.emplace_back([this, seen, requests = script_(seen)] {
      for (const std::string& request : requests) {
        auto reply = exchange(seen.port, request, request.find('\n') == std::string::npos);
        std::lock_guard lock(mutex_);
        replies_.push_back(reply.value_or(""));
      }
    });
    return {};
  }

  // Waits until every request sent so far has its reply.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  [[nodiscard]] std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  [[nodiscard]] std::vector<AuthorizationSeen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  [[nodiscard]] std::vector<std::string> replies() const {
    std::lock_guard lock(mutex_);
    return replies_;
  }

  bool refuse = false;  // open fails as a shell without a browser would

private:
  static AuthorizationSeen parse(std::string_view url) {
    AuthorizationSeen seen;
    const std::size_t question = url.find('?');
    seen.endpoint = std::string(url.substr(0, question));
    if (question != std::string_view::npos) {
      for (auto& [key, value] : form_decode(url.substr(question + 1))) seen.query[key] = value;
    }
    const std::string redirect = seen.value("redirect_uri");
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (redirect.starts_with(prefix)) {
      seen.port = static_cast<std::uint16_t>(std::stoul(redirect.substr(prefix.size())));
    }
    return seen;
  }

  Script script_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> urls_;
  mutable std::vector<AuthorizationSeen> seen_;
  mutable std::vector<std::string> replies_;
  mutable std::vector<std::thread> threads_;
};

}  // namespace kc::auth::testing
