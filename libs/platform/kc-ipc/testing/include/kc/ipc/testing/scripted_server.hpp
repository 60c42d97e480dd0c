// A pipe server inside the test process, for the tests of clients: it serves
// one client at a time on its own thread, always keeping the next instance
// listening, and answers each request as its script says. A script may leave a
// request unanswered; the connection then stays open and silent until the
// client hangs up. Dropping (or stopping) the server ends its thread and
// closes every instance, so that the name is gone once it returns. Its pipe
// carries the agent's own descriptor for this user (agent_pipe_sddl) unless
// it is given another, as a stranger's pipe of that name would.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kc/ipc/frame.hpp"
#include "kc/ipc/pipe_stream.hpp"
#include "kc/ipc/protocol.hpp"
#include "kc/ipc/server.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"

namespace kc::ipc::testing {

class ScriptedServer {
public:
  // The reply to a request, or nothing for no reply at all.
  using Script = std::function<std::optional<Response>(const Request&)>;

  // The hello reply of a server of this build.
  static Response hello() { return Response::Hello{PROTOCOL_VERSION, std::string(AGENT_VERSION)}; }

  // `sddl`: the pipe's descriptor; nothing, the agent's for this user.
  ScriptedServer(std::string pipe_name, Script script, std::optional<std::string> sddl = std::nullopt)
      : name_(sys::to_wide(pipe_name)),
        script_(std::move(script)),
        security_(security_of(sddl)),
        stop_(::CreateEventW(nullptr, /* manual reset */ TRUE, FALSE, nullptr)),
        listening_(create_instance()) {
    // The first instance exists before the constructor returns: a client may connect at once.
    thread_ = std::thread([this] { run(); });
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    ::SetEvent(stop_.get());
    thread_.join();
  }
  [[nodiscard]] int connections() const { return connections_.load(); }
  // Every request received so far, hellos included, in order.
  [[nodiscard]] std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  // Overlapped transfers that give up when the server stops.
  class Stream final : public ByteStream {
  public:
    Stream(HANDLE pipe, HANDLE stop)
        : pipe_(pipe), stop_(stop), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
      return transfer([&](OVERLAPPED& o) {
        return ::ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &o);
      });
    }
    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
      return transfer([&](OVERLAPPED& o) {
        return ::WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &o);
      });
    }

  private:
    template <typename Start>
    std::expected<std::size_t, IoError> transfer(Start start) {
      OVERLAPPED o{};
      o.hEvent = event_.get();
      if (!start(o) && ::GetLastError() != ERROR_IO_PENDING) return std::unexpected(os_error(::GetLastError()));
      if (!wait_or_stop(pipe_, o, stop_)) return std::unexpected(os_error(ERROR_OPERATION_ABORTED));
      DWORD moved = 0;
      if (!::GetOverlappedResult(pipe_, &o, &moved, FALSE)) return std::unexpected(os_error(::GetLastError()));
      return moved;
    }
    HANDLE pipe_;
    HANDLE stop_;
    sys::Handle event_;
  };

  // Waits for the transfer; false, with the transfer cancelled and ended, when the server stops first.
  static bool wait_or_stop(HANDLE pipe, OVERLAPPED& o, HANDLE stop) {
    const HANDLE both[2] = {o.hEvent, stop};
    if (::WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
    ::CancelIoEx(pipe, &o);
    DWORD ignored = 0;
    ::GetOverlappedResult(pipe, &o, &ignored, TRUE);
    return false;
  }

  static std::optional<PipeSecurity> security_of(const std::optional<std::string>& sddl) {
    auto text = sddl ? std::expected<std::string, IpcError>(*sddl) : own_agent_pipe_sddl();
    if (!text) return std::nullopt;
    auto security = PipeSecurity::from_sddl(*text);
    if (!security) return std::nullopt;
    return std::move(*security);
  }

  // No instance at all when the descriptor could not be made.
  sys::Handle create_instance() const {
    if (!security_) return {};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security_->descriptor(), /* inherit */ FALSE};
    return sys::Handle(::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                          4096, 4096, 0, &attributes));
  }

  bool connect(HANDLE instance) {
    sys::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED o{};
    o.hEvent = event.get();
    if (::ConnectNamedPipe(instance, &o)) return true;
    const DWORD code = ::GetLastError();
    if (code == ERROR_PIPE_CONNECTED) return true;
    if (code != ERROR_IO_PENDING) return false;
    if (!wait_or_stop(instance, o, stop_.get())) return false;
    DWORD ignored = 0;
    return ::GetOverlappedResult(instance, &o, &ignored, FALSE) != FALSE;
  }

  void serve(HANDLE pipe) {
    Stream stream(pipe, stop_.get());
    for (;;) {
      auto body = read_frame(stream);
      if (!body) return;
      auto request = decode_request(*body);
      if (!request) return;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
      }
      const std::optional<Response> reply = script_(*request);
      if (reply && !write_frame(stream, encode_response(*reply))) return;
    }
  }

  void run() {
    while (listening_) {
      if (!connect(listening_.get())) break;
      sys::Handle client = std::move(listening_);
      listening_ = create_instance();
      ++connections_;
      serve(client.get());
      ::DisconnectNamedPipe(client.get());
    }
    listening_.reset();
  }

  std::wstring name_;
  Script script_;
  std::optional<PipeSecurity> security_;
  sys::Handle stop_;
  sys::Handle listening_;
  std::thread thread_;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace kc::ipc::testing
