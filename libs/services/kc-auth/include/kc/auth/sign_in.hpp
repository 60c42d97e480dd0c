// Signing in with Discord: OAuth 2 authorization code with PKCE (S256),
// redirected to a one-shot listener on 127.0.0.1.
//
// `sign_in_with_discord` is one blocking call on a background thread: it
// binds the listener (exclusively, before anything else happens, so a taken
// port fails at once), asks the browser to open Discord's authorization
// page, waits for the redirect, answers the browser, hands the code to the
// account service and stores the session token it gets back. The wait serves
// every connection side by side, each within its own budget and none waiting
// for another, holding at most `kHeldConnections` at once; it looks at the
// cancel flag and the deadline every 100 ms. Only a redirect carrying this
// attempt's state can end the wait; any other request to the listener is
// answered and the wait goes on. A cancel seen before the token is stored
// ends the call with Cancelled and nothing stored, also after the redirect;
// a session the service issued meanwhile is ended there again. A cancel that
// comes after the store is the caller's to undo. The token is not kept in
// memory. Nothing is logged here (but a failed end of a cancelled session,
// as `end_remote_session` logs it): the caller logs the outcome. The
// listener closes when the call returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kc/auth/api_client.hpp"
#include "kc/auth/auth_error.hpp"
#include "kc/auth/callback.hpp"
#include "kc/auth/records.hpp"
#include "kc/auth/session.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::auth {

// Opens an address in the user's browser; the interface's shell helper in
// the product, a stand-in in tests (no test may open a real address).
class Browser {
public:
  virtual ~Browser() = default;
  [[nodiscard]] virtual std::expected<void, sys::SysError> open(std::string_view url) const = 0;
};

// The most connections the listener holds at once, so that a flood cannot
// use up the process's handles. With all of them held, a newcomer takes the
// place of one that has had its answer, or else of the one that has sent
// nothing for longest once that is `silence_before_replaced` or more, which
// goes unanswered; until then newcomers wait in the listen queue. A
// connection that sends its request within that time after it was taken,
// or after its latest bytes, is never the one let go for a newcomer.
inline constexpr std::size_t kHeldConnections = 32;

struct SignInSettings {
  std::string authorize_endpoint;                     // Discord's authorization endpoint
  std::string client_id;                              // the Discord application's client identifier
  std::uint16_t port = kListenerPort;                 // 0: any free port, named in the redirect address
  std::chrono::milliseconds deadline{180000};         // from the moment the browser was asked to open
  std::chrono::milliseconds poll{100};                // between accept attempts
  std::chrono::milliseconds connection_budget{5000};  // the most one connection may take, all receives together
  // How long a held connection may send nothing before a newcomer may take its place (kHeldConnections).
  std::chrono::milliseconds silence_before_replaced{1000};

  // The build's endpoint and client identifier with the fixed values above.
  [[nodiscard]] static SignInSettings of_build();
};

struct SignedInUser {
  User user;
  bool admin = false;
  friend bool operator==(const SignedInUser&, const SignedInUser&) = default;
};

[[nodiscard]] std::expected<SignedInUser, AuthError> sign_in_with_discord(const std::atomic<bool>& cancel,
                                                                          const ApiClient& client,
                                                                          const CredentialStore& store,
                                                                          const Browser& browser,
                                                                          const SignInSettings& settings);

// Whether an accept that failed with this Windows Sockets error only found no
// connection to take: none waiting, an interrupted call, or one that its peer
// reset before it was taken (a browser dropping a connection it opened ahead
// of need). Any other error ends the sign-in as a listen failure.
[[nodiscard]] bool no_connection_yet(int accept_error);

// POST /v1/auth/discord with the code, the verifier and the redirect address.
[[nodiscard]] std::expected<SignedIn, AuthError> exchange_code(const ApiClient& client, std::string code,
                                                               std::string verifier, std::string redirect);

}  // namespace kc::auth
