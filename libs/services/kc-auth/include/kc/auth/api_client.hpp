// The client of the online account service: its three calls over WinHTTP.
//
// A client is made for one account operation on the thread that runs it and
// dropped at its end; nothing (connection, cookie, credential) is shared
// between calls. Each call opens its own WinHTTP session, goes to the proxy
// chosen from the environment when the client was made (never to the
// system's default proxy), follows no redirect (a 3xx is a rejection: the
// token must never travel to another origin), keeps no cookies and answers
// no authentication challenge. A call ends within its limit (20 s) as a
// whole: every phase gets only what is left of it. Reply bodies are read up
// to 10 MiB. TLS and its root store are the system's. Calls block; they log
// nothing (callers log the AuthError under their own words).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kc/auth/auth_error.hpp"
#include "kc/auth/origin.hpp"
#include "kc/auth/proxy.hpp"
#include "kc/auth/records.hpp"

namespace kc::auth {

inline constexpr std::chrono::milliseconds kCallLimit{20000};
inline constexpr std::size_t kMaxReplyBytes = 10485760;

class ApiClient {
public:
  // `origin` is an HTTPS origin; plain HTTP is refused for every host but 127.0.0.1.
  ApiClient(Origin origin, ProxyChoice proxy, std::chrono::milliseconds limit = kCallLimit);

  [[nodiscard]] const Origin& origin() const noexcept { return origin_; }
  [[nodiscard]] std::string base_url() const { return origin_.base_url(); }
  // The proxy the calls go through; nothing: directly.
  [[nodiscard]] std::optional<std::string> proxy() const { return proxy_.proxy_for(origin_.host); }

  // POST /v1/auth/discord with the JSON body, no token.
  [[nodiscard]] std::expected<SignedIn, AuthError> post_discord_code(const CodeExchange& body) const;
  // GET /v1/me with the session token.
  [[nodiscard]] std::expected<Me, AuthError> get_me(std::string_view session_token) const;
  // DELETE /v1/session with the session token; the reply's body is not read.
  [[nodiscard]] std::expected<void, AuthError> delete_session(std::string_view session_token) const;

private:
  struct Reply {
    std::uint16_t status = 0;
    std::string body;
  };
  [[nodiscard]] std::expected<Reply, AuthError> call(std::wstring_view method, std::string_view path,
                                                     std::optional<std::string_view> token,
                                                     std::optional<std::string> body, bool read_reply) const;

  Origin origin_;
  ProxyChoice proxy_;
  std::chrono::milliseconds limit_;
};

// The process's environment variables.
[[nodiscard]] EnvironmentLookup process_environment();

// The client of the build's service, with the proxy of the process's environment.
[[nodiscard]] ApiClient api_client();

}  // namespace kc::auth
