#include "kc/auth/sign_in.hpp"

#include "kc/sys/socket.hpp"
// The socket headers come before windows.h.
#include <windows.h>

#include <algorithm>
#include <thread>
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

milliseconds until(Clock::time_point when) {
  return std::max(milliseconds{0}, std::chrono::duration_cast<milliseconds>(when - Clock::now()));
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

// What the wait does after one connection.
struct NextConnection {};
using Handled = std::variant<NextConnection, std::string /* the code */, AuthError>;

struct Wait {
  const std::atomic<bool>& cancel;
  Clock::time_point deadline;
  const SignInSettings& settings;
  std::string_view state;

  // Cancel and the deadline end the whole wait, also in the middle of a connection.
  [[nodiscard]] std::optional<AuthError> interrupted() const {
    if (cancel.load()) return AuthError::cancelled();
    if (Clock::now() >= deadline) return AuthError::timed_out();
    return std::nullopt;
  }
};

// The request line, up to and including its line feed or the end of the
// stream; nothing when the connection is to be closed without a reply.
std::variant<std::optional<std::string>, AuthError> read_request_line(SOCKET socket, const Wait& wait,
                                                                      Clock::time_point budget_end) {
  std::string line;
  char buffer[kMaxRequestLine];
  for (;;) {
    if (auto stop = wait.interrupted()) return *stop;
    // A peer that trickles bytes gets the budget of one connection, no more.
    if (Clock::now() >= budget_end) return std::nullopt;
    const milliseconds slice = std::min({wait.settings.poll, until(budget_end), until(wait.deadline)});
    if (!wait_for(socket, slice, false)) continue;
    const int room = static_cast<int>(kMaxRequestLine - line.size());
    const int got = ::recv(socket, buffer, room, 0);
    if (got == 0) return line;
    if (got < 0) {
      const int error = ::WSAGetLastError();
      if (error == WSAEWOULDBLOCK || error == WSAEINTR) continue;
      return std::nullopt;
    }
    const std::string_view received(buffer, static_cast<std::size_t>(got));
    if (const std::size_t feed = received.find('\n'); feed != std::string_view::npos) {
      line.append(received.substr(0, feed + 1));
      return line;
    }
    line.append(received);
    if (line.size() >= kMaxRequestLine) return std::nullopt;
  }
}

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

Handled handle_connection(Socket connection, const Wait& wait) {
  const Clock::time_point budget_end = Clock::now() + wait.settings.connection_budget;
  // The listener's non-blocking mode is inherited; the waits above rely on it.
  u_long non_blocking = 1;
  ::ioctlsocket(connection.get(), FIONBIO, &non_blocking);
  auto read = read_request_line(connection.get(), wait, budget_end);
  if (auto* stop = std::get_if<AuthError>(&read)) return std::move(*stop);
  const auto& line = std::get<std::optional<std::string>>(read);
  if (!line) return NextConnection{};
  const auto target = request_target(*line);
  if (!target) return NextConnection{};

  Callback callback = read_callback(*target, wait.state);
  if (callback.kind == Callback::Kind::NotFound) {
    send_whole(connection.get(), not_found_reply(), budget_end);
    close_after_reply(connection.get());
    return NextConnection{};
  }
  send_whole(connection.get(), page_reply(callback.kind == Callback::Kind::Code), budget_end);
  close_after_reply(connection.get());
  switch (callback.kind) {
    case Callback::Kind::Code: return std::move(callback.code);
    case Callback::Kind::Denied: return AuthError::access_denied();
    case Callback::Kind::Failed: return AuthError::discord(std::move(callback.error));
    case Callback::Kind::Forged:
    case Callback::Kind::NotFound: break;
  }
  return NextConnection{};
}

std::expected<std::string, AuthError> await_redirect(SOCKET listener, const Wait& wait) {
  for (;;) {
    if (auto stop = wait.interrupted()) return std::unexpected(std::move(*stop));
    Socket connection(::accept(listener, nullptr, nullptr));
    if (!connection) {
      const int error = ::WSAGetLastError();
      if (!no_connection_yet(error)) {
        return std::unexpected(
            AuthError::listen(sys::SysError::from_win32("accept", static_cast<std::uint32_t>(error))));
      }
      std::this_thread::sleep_for(std::min(wait.settings.poll, until(wait.deadline)));
      continue;
    }
    Handled handled = handle_connection(std::move(connection), wait);
    if (auto* code = std::get_if<std::string>(&handled)) return std::move(*code);
    if (auto* error = std::get_if<AuthError>(&handled)) return std::unexpected(std::move(*error));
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

  auto signed_in = exchange_code(client, std::move(*code), std::move(*verifier), redirect);
  if (!signed_in) return std::unexpected(std::move(signed_in.error()));
  auto stored = store_session(store, signed_in->session_token);
  ::SecureZeroMemory(signed_in->session_token.data(), signed_in->session_token.size());
  if (!stored) return std::unexpected(std::move(stored.error()));
  return SignedInUser{std::move(signed_in->user), signed_in->admin};
}

}  // namespace kc::auth
