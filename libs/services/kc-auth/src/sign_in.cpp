#include "kc/auth/sign_in.hpp"

#include "kc/sys/socket.hpp"
// The socket headers come before windows.h.
#include <windows.h>

#include <algorithm>
#include <deque>
#include <variant>

#include "kc/auth/crypto.hpp"
#include "kc/auth/settings.hpp"

namespace kc::auth {
namespace {

using sys::Socket;
using sys::Winsock;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kBacklog = 128;
constexpr std::size_t kVerifierBytes = 32;
constexpr std::size_t kStateBytes = 16;
// How long a closing connection may still deliver what the browser sent
// after its request line, so that the reply is not cut off by a reset.
constexpr milliseconds kDrainLimit{500};

AuthError listen_error(const char* operation) {
  return AuthError::listen(sys::SysError::from_win32(operation, static_cast<std::uint32_t>(::WSAGetLastError())));
}

// Rounded up, so that a wait for a moment still to come never returns before it.
milliseconds until(Clock::time_point when) {
  return std::max(milliseconds{0}, std::chrono::ceil<milliseconds>(when - Clock::now()));
}

// Waits up to `wait` for the socket to become readable (or writable).
bool wait_for(SOCKET socket, milliseconds wait, bool write) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval timeout{static_cast<long>(wait.count() / 1000), static_cast<long>(wait.count() % 1000 * 1000)};
  const int ready = ::select(/* ignored */ 0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &timeout);
  return ready > 0;
}

struct Listener {
  Socket socket;
  std::uint16_t port = 0;
};

std::expected<Listener, AuthError> open_listener(std::uint16_t port) {
  Listener listener;
  listener.socket.reset(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!listener.socket) return std::unexpected(listen_error("WSASocketW"));
  // No other program may bind the port beside us and read the redirect.
  const BOOL exclusive = TRUE;
  if (::setsockopt(listener.socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof(exclusive)) != 0) {
    return std::unexpected(listen_error("setsockopt"));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  address.sin_port = ::htons(port);
  if (::bind(listener.socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return std::unexpected(listen_error("bind"));
  }
  if (::listen(listener.socket.get(), kBacklog) != 0) return std::unexpected(listen_error("listen"));
  u_long non_blocking = 1;
  if (::ioctlsocket(listener.socket.get(), FIONBIO, &non_blocking) != 0) {
    return std::unexpected(listen_error("ioctlsocket"));
  }
  sockaddr_in bound{};
  int length = sizeof(bound);
  if (::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return std::unexpected(listen_error("getsockname"));
  }
  listener.port = ::ntohs(bound.sin_port);
  return listener;
}

struct Wait {
  const std::atomic<bool>& cancel;
  Clock::time_point deadline;
  const SignInSettings& settings;
  std::string_view state;

  [[nodiscard]] std::optional<AuthError> interrupted() const {
    if (cancel.load()) return AuthError::cancelled();
    if (Clock::now() >= deadline) return AuthError::timed_out();
    return std::nullopt;
  }
};

// Writes as much of the reply as the connection takes before `budget_end`;
// with a budget already spent, only what it takes at once.
void send_whole(SOCKET socket, std::string_view reply, Clock::time_point budget_end) {
  while (!reply.empty()) {
    const int sent = ::send(socket, reply.data(), static_cast<int>(reply.size()), 0);
    if (sent > 0) {
      reply.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    const int error = ::WSAGetLastError();
    if (error != WSAEWOULDBLOCK && error != WSAEINTR) return;
    if (Clock::now() >= budget_end || (error == WSAEWOULDBLOCK && !wait_for(socket, until(budget_end), true))) return;
  }
}

// Ends the reply, then lets the rest of the browser's request arrive (and be
// dropped) for a moment: closing with unread input would reset the
// connection and could lose the page.
void close_after_reply(SOCKET socket) {
  ::shutdown(socket, SD_SEND);
  const Clock::time_point until_time = Clock::now() + kDrainLimit;
  char sink[1024];
  while (Clock::now() < until_time && wait_for(socket, until(until_time), false)) {
    if (::recv(socket, sink, sizeof(sink), 0) <= 0) return;
  }
}

// One accepted connection while the wait holds it.
struct Held {
  Socket socket;
  // Reading: the end of the connection's budget. Answered: the end of the
  // moment its peer has to send the rest of its request and close.
  Clock::time_point until;
  Clock::time_point heard;  // when it was accepted, or when its latest bytes came
  std::string line;         // the request line so far
  bool answered = false;    // the reply is out; what still comes is dropped
};

// What one readable connection comes to.
struct Keep {};   // more to come
struct Close {};  // done with, answered or not
using Step = std::variant<Keep, Close, std::string /* the code */, AuthError>;

// What a whole request line means: a reply that ends the wait, or one that
// lets it go on while the connection closes (in the wait, side by side).
Step answer(Held& held, const Wait& wait) {
  const auto target = request_target(held.line);
  if (!target) return Close{};
  Callback callback = read_callback(*target, wait.state);
  if (callback.kind == Callback::Kind::NotFound || callback.kind == Callback::Kind::Forged) {
    // Never waits: a peer that does not take a reply this small is no browser.
    send_whole(held.socket.get(),
               callback.kind == Callback::Kind::NotFound ? std::string(not_found_reply()) : page_reply(false),
               Clock::now());
    ::shutdown(held.socket.get(), SD_SEND);
    held.answered = true;
    held.until = Clock::now() + kDrainLimit;
    held.line.clear();
    return Keep{};
  }
  // This attempt's own redirect: the wait ends with it, so its page may take
  // the rest of the connection's budget.
  send_whole(held.socket.get(), page_reply(callback.kind == Callback::Kind::Code), held.until);
  close_after_reply(held.socket.get());
  switch (callback.kind) {
    case Callback::Kind::Code: return std::move(callback.code);
    case Callback::Kind::Denied: return AuthError::access_denied();
    case Callback::Kind::Failed: return AuthError::discord(std::move(callback.error));
    case Callback::Kind::Forged:
    case Callback::Kind::NotFound: break;
  }
  return Close{};
}

// Takes what the connection has to give, without waiting.
Step serve(Held& held, const Wait& wait) {
  char buffer[kMaxRequestLine];
  if (held.answered) {
    const int got = ::recv(held.socket.get(), buffer, sizeof(buffer), 0);
    const int error = got < 0 ? ::WSAGetLastError() : 0;
    return got > 0 || error == WSAEWOULDBLOCK || error == WSAEINTR ? Step{Keep{}} : Step{Close{}};
  }
  const int room = static_cast<int>(kMaxRequestLine - held.line.size());
  const int got = ::recv(held.socket.get(), buffer, room, 0);
  if (got == 0) return answer(held, wait);  // the end of the stream ends the line
  if (got < 0) {
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR ? Step{Keep{}} : Step{Close{}};
  }
  held.heard = Clock::now();
  const std::string_view received(buffer, static_cast<std::size_t>(got));
  if (const std::size_t feed = received.find('\n'); feed != std::string_view::npos) {
    held.line.append(received.substr(0, feed + 1));
    return answer(held, wait);
  }
  held.line.append(received);
  return held.line.size() >= kMaxRequestLine ? Step{Close{}} : Step{Keep{}};
}

// The wait serves every connection side by side: each one gets its own
// budget, and none waits for another, so connections that send nothing (or
// trickle, or never close) cannot hold back the redirect. Oldest first.
//
// With every place held, a newcomer takes the place of one that has had its
// answer, or else of the one that has sent nothing for longest, once that is
// `silence` or more; until then newcomers wait in the listen queue. So idle
// connections ahead of the redirect make way for it, and a flood that comes
// after it cannot push it out while its request is on its way.
class HeldConnections {
public:
  explicit HeldConnections(Clock::duration silence) : silence_(silence) {}

  // Whether a newcomer can have a place now.
  [[nodiscard]] bool has_room(Clock::time_point now) const {
    return held_.size() < kHeldConnections || replaceable(now) != held_.end();
  }

  // Takes a new connection, in the place of the one that gives it up when
  // all are held (has_room).
  void take(Socket socket, Clock::duration budget) {
    const Clock::time_point now = Clock::now();
    if (held_.size() >= kHeldConnections) {
      const auto gone = replaceable(now);
      if (gone == held_.end()) return;
      held_.erase(gone);
    }
    // The listener's non-blocking mode is inherited; everything here relies on it.
    u_long non_blocking = 1;
    ::ioctlsocket(socket.get(), FIONBIO, &non_blocking);
    held_.push_back(Held{std::move(socket), now + budget, now, {}, false});
  }

  // Closes, unanswered, whatever has had its time.
  void expire() {
    const Clock::time_point now = Clock::now();
    std::erase_if(held_, [now](const Held& held) { return now >= held.until; });
  }

  // The next moment a connection leaves or, while newcomers wait for a
  // place, one may give its place up; `later` when that is later still.
  [[nodiscard]] Clock::time_point next_expiry(Clock::time_point later, Clock::time_point now) const {
    const bool waiting = !has_room(now);
    for (const Held& held : held_) {
      later = std::min(later, held.until);
      if (waiting) later = std::min(later, held.heard + silence_);
    }
    return later;
  }

  void add_to(fd_set& set) const {
    for (const Held& held : held_) FD_SET(held.socket.get(), &set);
  }

  // Serves each connection that is ready, oldest first, until one ends the wait.
  std::optional<std::expected<std::string, AuthError>> serve_ready(fd_set& ready, const Wait& wait) {
    for (auto it = held_.begin(); it != held_.end();) {
      if (!FD_ISSET(it->socket.get(), &ready)) {
        ++it;
        continue;
      }
      Step step = serve(*it, wait);
      if (std::holds_alternative<Keep>(step)) {
        ++it;
        continue;
      }
      it = held_.erase(it);
      if (auto* code = std::get_if<std::string>(&step)) return std::move(*code);
      if (auto* error = std::get_if<AuthError>(&step)) return std::unexpected(std::move(*error));
    }
    return std::nullopt;
  }

private:
  // The connection that gives its place to a newcomer: an answered one, else
  // the one silent for longest if that is long enough; none otherwise.
  [[nodiscard]] std::deque<Held>::const_iterator replaceable(Clock::time_point now) const {
    const auto answered = std::find_if(held_.begin(), held_.end(), [](const Held& held) { return held.answered; });
    if (answered != held_.end()) return answered;
    const auto quiet =
        std::min_element(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return a.heard < b.heard; });
    return quiet != held_.end() && now - quiet->heard >= silence_ ? quiet : held_.end();
  }

  Clock::duration silence_;
  std::deque<Held> held_;
};
static_assert(kHeldConnections + 1 <= FD_SETSIZE, "every held connection and the listener in one select");

// At most this many accepts before the held connections are served again, so
// that a stream of new ones cannot keep those held waiting for their turn.
constexpr std::size_t kAcceptsPerPass = 8;
static_assert(kAcceptsPerPass < kHeldConnections);

std::expected<std::string, AuthError> await_redirect(SOCKET listener, const Wait& wait) {
  HeldConnections held(wait.settings.silence_before_replaced);
  for (;;) {
    if (auto stop = wait.interrupted()) return std::unexpected(std::move(*stop));
    held.expire();
    fd_set ready;
    FD_ZERO(&ready);
    // Without a place to give, what connects meanwhile waits in the listen queue.
    const Clock::time_point now = Clock::now();
    if (held.has_room(now)) FD_SET(listener, &ready);
    held.add_to(ready);
    const milliseconds slice = std::min(wait.settings.poll, until(held.next_expiry(wait.deadline, now)));
    timeval timeout{static_cast<long>(slice.count() / 1000), static_cast<long>(slice.count() % 1000 * 1000)};
    if (::select(/* ignored */ 0, &ready, nullptr, nullptr, &timeout) == SOCKET_ERROR) {
      return std::unexpected(listen_error("select"));
    }
    if (auto result = held.serve_ready(ready, wait)) return std::move(*result);
    if (!FD_ISSET(listener, &ready)) continue;
    for (std::size_t taken = 0; taken < kAcceptsPerPass && held.has_room(Clock::now()); ++taken) {
      Socket connection(::accept(listener, nullptr, nullptr));
      if (!connection) {
        const int error = ::WSAGetLastError();
        if (no_connection_yet(error)) break;
        return std::unexpected(
            AuthError::listen(sys::SysError::from_win32("accept", static_cast<std::uint32_t>(error))));
      }
      held.take(std::move(connection), wait.settings.connection_budget);
    }
  }
}

}  // namespace

bool no_connection_yet(int accept_error) {
  // A browser may open a connection ahead of need and drop it again: a reset
  // before the accept is no connection at all.
  return accept_error == WSAEWOULDBLOCK || accept_error == WSAECONNRESET || accept_error == WSAEINTR;
}

SignInSettings SignInSettings::of_build() {
  SignInSettings settings;
  settings.authorize_endpoint = std::string(discord_authorize_url());
  settings.client_id = std::string(discord_client_id());
  return settings;
}

std::expected<SignedIn, AuthError> exchange_code(const ApiClient& client, std::string code, std::string verifier,
                                                 std::string redirect) {
  return client.post_discord_code(CodeExchange{std::move(code), std::move(verifier), std::move(redirect)});
}

std::expected<SignedInUser, AuthError> sign_in_with_discord(const std::atomic<bool>& cancel, const ApiClient& client,
                                                            const CredentialStore& store, const Browser& browser,
                                                            const SignInSettings& settings) {
  const Winsock winsock;
  if (winsock.code() != 0) {
    return std::unexpected(
        AuthError::listen(sys::SysError::from_win32("WSAStartup", static_cast<std::uint32_t>(winsock.code()))));
  }
  auto listener = open_listener(settings.port);
  if (!listener) return std::unexpected(std::move(listener.error()));
  const std::string redirect = redirect_uri(listener->port);

  auto verifier = random_bytes(kVerifierBytes);
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  auto challenge = pkce_challenge(*verifier);
  if (!challenge) return std::unexpected(std::move(challenge.error()));
  auto state = random_bytes(kStateBytes);
  if (!state) return std::unexpected(std::move(state.error()));

  const std::string url =
      authorization_url(settings.authorize_endpoint, {settings.client_id, redirect, *state, *challenge});
  if (auto opened = browser.open(url); !opened) return std::unexpected(AuthError::system(std::move(opened.error())));

  const Wait wait{cancel, Clock::now() + settings.deadline, settings, *state};
  auto code = await_redirect(listener->socket.get(), wait);
  if (!code) return std::unexpected(std::move(code.error()));
  // A cancel wins until the sign-in has finished, the redirect notwithstanding.
  if (cancel.load()) return std::unexpected(AuthError::cancelled());

  auto signed_in = exchange_code(client, std::move(*code), std::move(*verifier), redirect);
  if (!signed_in) return std::unexpected(std::move(signed_in.error()));
  const auto forget_token = [&] {
    ::SecureZeroMemory(signed_in->session_token.data(), signed_in->session_token.size());
  };
  if (cancel.load()) {
    // Cancelled while the service was issuing the session: nobody will hold
    // it, so it ends there as a sign-out would end it, and is never stored.
    end_remote_session(client, signed_in->session_token);
    forget_token();
    return std::unexpected(AuthError::cancelled());
  }
  auto stored = store_session(store, signed_in->session_token);
  forget_token();
  if (!stored) return std::unexpected(std::move(stored.error()));
  return SignedInUser{std::move(signed_in->user), signed_in->admin};
}

}  // namespace kc::auth
