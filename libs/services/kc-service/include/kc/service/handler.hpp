// The system service's request handler: the module list, apply, revert and
// restore-all for the machine-wide modules, on the service's own engine over
// the machine snapshot store.
//
// One handler serves every client thread of the service pipe, several at
// once. Every request first renews the last-request time that drives the idle
// stop; engine work then runs under the engine's one mutex, so requests from
// several connections are carried out one after the other, each whole.
// Failures become error replies (target "kestal_core_service::handler").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kc/engine/engine.hpp"
#include "kc/ipc/protocol.hpp"
#include "kc/ipc/server.hpp"

namespace kc::service {

// Whole seconds since 1970-01-01 00:00 UTC; 0 for a time before that.
class Clock {
public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual std::uint64_t unix_seconds() const = 0;
};

const Clock& system_clock();

// The engine and the lock that every use of it holds.
struct SharedEngine {
  explicit SharedEngine(kc::engine::Engine opened) : engine(std::move(opened)) {}
  std::mutex mutex;
  kc::engine::Engine engine;
};

using LastRequest = std::atomic<std::uint64_t>;

inline constexpr std::string_view NOT_SUPPORTED_BY_SERVICE = "not supported by the system service";

class ServiceHandler final : public kc::ipc::RequestHandler {
public:
  // The clock must outlive the handler.
  ServiceHandler(std::shared_ptr<SharedEngine> engine, std::shared_ptr<LastRequest> last_request, const Clock& clock);

  [[nodiscard]] kc::ipc::Response handle_request(kc::ipc::Request request) const override;

private:
  std::shared_ptr<SharedEngine> engine_;
  std::shared_ptr<LastRequest> last_request_;
  const Clock& clock_;
};

// The reply of an engine failure; one that says an original may be only in a
// copy of the store is a Failed whose detail begins with ORIGINAL_IN_COPY.
kc::ipc::ProtocolError protocol_error_of(const kc::engine::EngineError& error);

}  // namespace kc::service
