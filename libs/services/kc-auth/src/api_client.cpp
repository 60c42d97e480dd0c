/*
 * Runs each service call as one blocking HTTP exchange with a single deadline, fixed when the call
 * starts. The three public calls share one routine, which opens a session, connection and request
 * of its own, sends, reads the status and then, where wanted, the body. Before sending, before
 * waiting for the reply and before each body read, the time left is measured again and set on the
 * request. A status outside 200-299 becomes a Rejected error; every other failure, an undecodable
 * reply included, becomes a Network error. The end of the file builds the client from the build's
 * address and the process's environment.
 */
#include "kc/auth/api_client.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kc/auth/settings.hpp"
#include "kc/logging/log.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"

namespace kc::auth {
namespace {

using Clock = std::chrono::steady_clock;

// Drops the BOOL result, since nothing can be done about a failed close; the handle type below
// takes this function as its closer.
void close_internet(HINTERNET handle) noexcept { ::WinHttpCloseHandle(handle); }
using Internet = sys::UniqueHandle<sys::NullableTraits<HINTERNET, &close_internet>>;

constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::size_t kReadChunk = 64 * 1024;

// A Network error and not the TimedOut kind: that one belongs to the sign-in's own wait for the
// browser.
AuthError timed_out_call() { return AuthError::network("the request timed out"); }

// What a failed WinHTTP call means for the caller; a time-out reads as one,
// whichever phase ran out of time, and also when the socket reports its own
// (a read that ran out of its time a moment before the deadline).
AuthError failed_call(const char* operation, DWORD code, Clock::time_point deadline) {
  if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || Clock::now() >= deadline) return timed_out_call();
  return AuthError::network(sys::format_sys_error(sys::SysError::from_win32(operation, code)));
}

bool set_dword_option(HINTERNET handle, DWORD option, DWORD value) {
  return ::WinHttpSetOption(handle, option, &value, sizeof(value)) != FALSE;
}

// The phase about to start may take only what is left of the call's limit;
// session-wide time-outs would give every phase the whole limit again.
bool limit_phase(HINTERNET request, Clock::time_point deadline) {
  // The cast truncates, so a remainder under one millisecond counts as 0. With a limit of 20000 ms
  // and 12500 ms gone, the phase gets 7500.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Zero must not reach WinHttpSetTimeouts, which takes it as no time-out at all.
  if (left <= 0) return false;
  // The time-outs are ints: a very long limit is capped at the largest one and cannot wrap to a
  // negative value.
  const int ms = static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
  // The wait for the reply's headers has a limit of its own besides the four.
  return ::WinHttpSetTimeouts(request, /* resolve */ ms, /* connect */ ms, /* send */ ms, /* receive */ ms) &&
         set_dword_option(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(ms));
}

bool success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

// Nothing when the header is absent, does not fit the buffer or is not all digits. It serves only
// for an early refusal, so callers must still count the bytes they read.
std::optional<std::uint64_t> content_length(HINTERNET request) {
  std::array<wchar_t, 32> text{};
  DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const wchar_t* c = text.data(); *c != L'\0'; ++c) {
    // The size test comes before the multiplication, so the value stays far below overflow however
    // many digits arrive. For "200000000" it stands at 20000000 after eight digits, over the cap,
    // and the ninth digit gives nothing.
    if (*c < L'0' || *c > L'9' || value > kMaxReplyBytes) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*c - L'0');
  }
  return value;
}

AuthError reply_too_long() {
  return AuthError::network(fmt::format("the reply is longer than {} bytes", kMaxReplyBytes));
}

std::expected<std::string, AuthError> read_body(HINTERNET request, Clock::time_point deadline) {
  // A declared length over the cap is refused before a byte of the body is read; without a usable
  // length the loop below enforces the cap.
  if (const auto length = content_length(request); length && *length > kMaxReplyBytes) {
    return std::unexpected(reply_too_long());
  }
  std::string body;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    // Renewed for each chunk: otherwise a service that trickles its reply would get the full
    // time-out again with every read.
    if (!limit_phase(request, deadline)) return std::unexpected(timed_out_call());
    DWORD read = 0;
    if (!::WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
      return std::unexpected(failed_call("WinHttpReadData", ::GetLastError(), deadline));
    }
    // A successful read of 0 bytes is WinHTTP's mark for the end of the body.
    if (read == 0) return body;
    // Checked before appending, so the body never grows past the cap; one of exactly 10485760
    // bytes is still accepted.
    if (body.size() + read > kMaxReplyBytes) return std::unexpected(reply_too_long());
    body.append(chunk.data(), read);
  }
}

}  // namespace

ApiClient::ApiClient(Origin origin, ProxyChoice proxy, std::chrono::milliseconds limit)
    : origin_(std::move(origin)), proxy_(std::move(proxy)), limit_(limit) {}

std::expected<ApiClient::Reply, AuthError> ApiClient::call(std::wstring_view method, std::string_view path,
                                                           std::optional<std::string_view> token,
                                                           std::optional<std::string> body, bool read_reply) const {
  // Taken before anything else, so that opening the handles counts against the limit too.
  const Clock::time_point deadline = Clock::now() + limit_;
  // An exact text comparison: "localhost" is refused as well.
  if (!origin_.secure && origin_.host != kLoopback) {
    return std::unexpected(AuthError::network("plain HTTP is refused for any host but 127.0.0.1"));
  }
  // The token goes into a header: a stored value that is not a bearer token
  // could add a header or a line of its own.
  if (token && !is_session_token(*token)) return std::unexpected(AuthError::network("the session token is malformed"));

  const std::optional<std::string> proxy = proxy_.proxy_for(origin_.host);
  const std::wstring proxy_name = proxy ? sys::to_wide(*proxy) : std::wstring();
  // The session, connection and request are declared in this order so that they close in reverse,
  // each child before its parent.
  Internet session(::WinHttpOpen(L"KESTAL Core", proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 proxy ? proxy_name.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                 /* flags */ 0));
  if (!session) return std::unexpected(failed_call("WinHttpOpen", ::GetLastError(), deadline));
  if (!set_dword_option(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER)) {
    return std::unexpected(failed_call("WinHttpSetOption", ::GetLastError(), deadline));
  }
  Internet connection(::WinHttpConnect(session.get(), sys::to_wide(origin_.host).c_str(), origin_.port, 0));
  if (!connection) return std::unexpected(failed_call("WinHttpConnect", ::GetLastError(), deadline));
  // WinHTTP wants a terminated string, which a view does not promise.
  const std::wstring method_name(method);
  Internet request(::WinHttpOpenRequest(connection.get(), method_name.c_str(), sys::to_wide(path).c_str(),
                                        /* version */ nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        origin_.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return std::unexpected(failed_call("WinHttpOpenRequest", ::GetLastError(), deadline));
  // Redirects would carry the bearer token to whatever origin they name;
  // cookies and automatic sign-on have no place in a token-based API.
  if (!set_dword_option(request.get(), WINHTTP_OPTION_DISABLE_FEATURE,
                        WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION) ||
      !set_dword_option(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) {
    return std::unexpected(failed_call("WinHttpSetOption", ::GetLastError(), deadline));
  }

  std::string headers;
  if (token) headers += fmt::format("Authorization: Bearer {}\r\n", *token);
  if (body) headers += "Content-Type: application/json; charset=utf-8\r\n";
  std::wstring wide_headers = sys::to_wide(headers);
  const DWORD body_size = body ? static_cast<DWORD>(body->size()) : 0;

  if (!limit_phase(request.get(), deadline)) return std::unexpected(timed_out_call());
  // The body's size is given twice, as the part sent now and as the total, because the whole body
  // goes out with this call and no write follows.
  const BOOL sent = ::WinHttpSendRequest(
      request.get(), wide_headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wide_headers.c_str(),
      static_cast<DWORD>(wide_headers.size()), body ? body->data() : WINHTTP_NO_REQUEST_DATA, body_size, body_size,
      /* context */ 0);
  ::SecureZeroMemory(wide_headers.data(), wide_headers.size() * sizeof(wchar_t));
  // Tested only after the header copy is wiped, so the token is cleared from it on failure too;
  // the wipe leaves the last error as the send set it.
  if (!sent) return std::unexpected(failed_call("WinHttpSendRequest", ::GetLastError(), deadline));
  if (!limit_phase(request.get(), deadline)) return std::unexpected(timed_out_call());
  if (!::WinHttpReceiveResponse(request.get(), /* reserved */ nullptr)) {
    return std::unexpected(failed_call("WinHttpReceiveResponse", ::GetLastError(), deadline));
  }

  DWORD status = 0;
  DWORD size = sizeof(status);
  // The number flag makes WinHTTP write a DWORD instead of text, so the buffer must be exactly
  // that size.
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::unexpected(failed_call("WinHttpQueryHeaders", ::GetLastError(), deadline));
  }
  Reply reply{static_cast<std::uint16_t>(status), {}};
  // With redirects switched off, a 302 arrives here as an ordinary status and ends as Rejected
  // with 302.
  if (!success_status(reply.status)) {
    // The status decides; a body that cannot be read only loses its text.
    auto text = read_body(request.get(), deadline);
    // The text is empty when the body could not be read or holds no error member; the caller still
    // gets the status.
    return std::unexpected(AuthError::rejected(reply.status, text ? decode_error_text(*text).value_or("") : ""));
  }
  // Without this the reply's body stays empty and unread, and closing the request discards it.
  if (read_reply) {
    auto text = read_body(request.get(), deadline);
    if (!text) return std::unexpected(std::move(text.error()));
    reply.body = std::move(*text);
  }
  return reply;
}

std::expected<SignedIn, AuthError> ApiClient::post_discord_code(const CodeExchange& body) const {
  auto reply = call(L"POST", "/v1/auth/discord", std::nullopt, encode(body), true);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Decoding comes before the wipe, which clears the raw reply with the session token in it
  // whether or not decoding succeeded.
  auto signed_in = decode_signed_in(reply->body);
  ::SecureZeroMemory(reply->body.data(), reply->body.size());
  if (!signed_in) return std::unexpected(AuthError::network(fmt::format("undecodable reply: {}", signed_in.error())));
  return std::move(*signed_in);
}

std::expected<Me, AuthError> ApiClient::get_me(std::string_view session_token) const {
  // A malformed token fails inside the call before any handle is opened, so nothing is sent.
  auto reply = call(L"GET", "/v1/me", session_token, std::nullopt, true);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto me = decode_me(reply->body);
  if (!me) return std::unexpected(AuthError::network(fmt::format("undecodable reply: {}", me.error())));
  return std::move(*me);
}

std::expected<void, AuthError> ApiClient::delete_session(std::string_view session_token) const {
  // Success rests on the status alone: any from 200 to 299 counts, whatever the body holds.
  auto reply = call(L"DELETE", "/v1/session", session_token, std::nullopt, false);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return {};
}

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::wstring wide = sys::to_wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
      // Zero means either an unset variable or an empty value, and only the last error tells them
      // apart. It is cleared before the call so that an older "not found" cannot make an empty
      // variable look unset.
      if (length == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      // On success the length excludes the terminator and is below the buffer's size; otherwise it
      // is the size needed, terminator included.
      if (length < value.size()) {
        value.resize(length);
        return sys::to_utf8(value);
      }
      // A value of 300 characters returns 301 at first; the second pass, with 301 places, returns
      // 300 and ends the loop. It is a loop because the variable may grow between two passes.
      value.resize(length);
    }
  };
}

ApiClient api_client() {
  const auto origin = Origin::parse_https(account_service_url());
  // The build refuses a setting of another form, so this cannot happen.
  if (!origin) logging::panic("the account service address of this build is not an https origin");
  // The environment is read here, once: later changes to the proxy variables reach only clients
  // made afterwards.
  return ApiClient(*origin, proxy_from_environment(process_environment()));
}

}  // namespace kc::auth
