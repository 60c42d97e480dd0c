// A scripted HTTP/1.1 server on 127.0.0.1 (any free port) for tests: the
// account service, or an HTTP proxy stub. Each connection carries one
// request, handled on a thread of its own; the handler's reply is sent and
// the connection closed. Every request is recorded as it arrived. A reply
// marked `silent` is never sent: the connection stays open until the server
// is destroyed, like a service that hangs.
#pragma once

#include "kc/auth/testing/loopback.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kc::auth::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of this name (any letter case).
  [[nodiscard]] const std::string* header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return &value;
      }
    }
    return nullptr;
  }
};

struct HttpResponse {
  std::uint16_t status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  bool silent = false;                 // never answered: the connection is held until the server goes
  bool no_length = false;              // no Content-Length: the body ends when the connection closes
  bool hold_body = false;              // the headers and half the body, then held like `silent`
  std::chrono::milliseconds delay{0};  // before anything is sent

  static HttpResponse json(std::uint16_t status, std::string body) {
    return {status, std::move(body), {{"Content-Type", "application/json"}}};
  }
};

class FakeHttpServer {
public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = loopback_address(0);
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_.get(), 16) != 0) {
      listener_.reset();
      return;
    }
    sockaddr_in bound{};
    int length = sizeof(bound);
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ::ntohs(bound.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;
  ~FakeHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    if (accept_thread_.joinable()) accept_thread_.join();
    // A client that stopped reading leaves a send blocked: end every connection.
    for (const auto& socket : sockets_) ::shutdown(socket->get(), SD_BOTH);
    for (auto& t : connections_) t.join();
  }

  [[nodiscard]] bool running() const { return accept_thread_.joinable(); }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  void accept_loop() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      fd_set set;
      FD_ZERO(&set);
      FD_SET(listener_.get(), &set);
      timeval wait{0, 20000};
      if (::select(0, &set, nullptr, nullptr, &wait) <= 0) continue;
      auto connection = std::make_shared<sys::Socket>(::accept(listener_.get(), nullptr, nullptr));
      if (!*connection) continue;
      sockets_.push_back(connection);
      connections_.emplace_back([this, socket = connection->get()] { serve(socket); });
    }
  }

  static std::optional<HttpRequest> read_request(SOCKET socket) {
    const DWORD timeout = 10000;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    std::string data;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const int got = ::recv(socket, buffer, sizeof(buffer), 0);
      if (got <= 0) return std::nullopt;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    HttpRequest request;
    std::string_view head(data.data(), head_end);
    const std::size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const std::size_t space = line.find(' ');
    request.method = std::string(line.substr(0, space));
    request.target = std::string(line.substr(space + 1, line.rfind(' ') - space - 1));
    head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!head.empty()) {
      const std::size_t end = head.find("\r\n");
      const std::string_view header = head.substr(0, end);
      const std::size_t colon = header.find(':');
      std::string_view value = header.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
      head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 2);
    }
    request.body = data.substr(head_end + 4);
    const std::string* length = request.header("Content-Length");
    const std::size_t wanted = length ? std::stoul(*length) : 0;
    while (request.body.size() < wanted) {
      const int got = ::recv(socket, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
  }

  void serve(SOCKET socket) {
    auto request = read_request(socket);
    if (!request) return;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    const HttpResponse response = handler_(*request);
    if (response.silent) return hold();
    if (response.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      if (released_.wait_for(lock, response.delay, [this] { return stopping_; })) return;
    }
    std::string reply = fmt::format("HTTP/1.1 {} Status\r\nConnection: close\r\n", response.status);
    if (!response.no_length) reply += fmt::format("Content-Length: {}\r\n", response.body.size());
    for (const auto& [name, value] : response.headers) reply += fmt::format("{}: {}\r\n", name, value);
    reply += "\r\n";
    if (response.hold_body) {
      reply += response.body.substr(0, response.body.size() / 2);
      send_while_running(socket, reply);
      return hold();
    }
    reply += response.body;
    send_while_running(socket, reply);
    ::shutdown(socket, SD_SEND);
    drain_while_running(socket);
  }

  // Waits for the client to close, while the server runs.
  void drain_while_running(SOCKET socket) {
    char sink[4096];
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      fd_set set;
      FD_ZERO(&set);
      FD_SET(socket, &set);
      timeval wait{0, 20000};
      const int ready = ::select(0, &set, nullptr, nullptr, &wait);
      if (ready < 0) return;
      if (ready > 0 && ::recv(socket, sink, sizeof(sink), 0) <= 0) return;
    }
  }

  // Sends in pieces while the server runs: a client that stopped reading
  // must not keep the server from going.
  void send_while_running(SOCKET socket, std::string_view bytes) {
    while (!bytes.empty()) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      fd_set set;
      FD_ZERO(&set);
      FD_SET(socket, &set);
      timeval wait{0, 20000};
      const int ready = ::select(0, nullptr, &set, nullptr, &wait);
      if (ready < 0) return;
      if (ready == 0) continue;
      const int sent = ::send(socket, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 65536)), 0);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // Keeps the connection as it is until the server goes.
  void hold() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return stopping_; });
  }

  Handler handler_;
  sys::Winsock winsock_;
  sys::Socket listener_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::vector<HttpRequest> requests_;
  std::thread accept_thread_;
  // Touched by the accept thread, then by the destructor after it ended.
  std::vector<std::shared_ptr<sys::Socket>> sockets_;
  std::vector<std::thread> connections_;
};

}  // namespace kc::auth::testing
