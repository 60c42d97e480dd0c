/*
 * Answers requests against one shared engine. A request first stamps the time of last activity, is
 * then sorted by its type through std::visit, and runs any engine call under the engine's mutex.
 * Engine failures from apply and revert go through one path that logs the full text and turns the
 * error into the form sent to the client. That path runs after the mutex is released, so other
 * requests wait only for the engine work, while a listing builds its rows entirely under the lock.
 */
#include "kc/service/handler.hpp"

#include <chrono>
#include <type_traits>

#include "kc/logging/log.hpp"
#include "kc/module-api/module.hpp"

namespace kc::service {
namespace {

using kc::engine::EngineError;
using kc::ipc::ProtocolError;
using kc::ipc::Response;
using kc::module_api::ModuleState;

constexpr std::string_view kHandlerTarget = "kestal_core_service::handler";

class SystemClock final : public Clock {
public:
  std::uint64_t unix_seconds() const override {
    const auto since =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A system time before 1970 gives a negative count, and the cast would wrap it: -5 would
    // become 18446744073709551611. Such times read as 0 instead.
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
  }
};

// Walks the engine's own module list, so the caller must hold the engine's mutex until this
// returns. Rows keep the engine's order.
std::vector<kc::ipc::ModuleInfo> module_rows(const kc::engine::Engine& engine) {
  std::vector<kc::ipc::ModuleInfo> rows;
  rows.reserve(engine.modules().size());
  for (const auto& module : engine.modules()) {
    // A recorded module that no longer works here reads unsupported.
    const ModuleState state = kc::engine::module_state(engine, *module);
    rows.push_back(kc::ipc::ModuleInfo{.id = module->id(),
                                       .title_key = kc::module_api::title_key(*module),
                                       .description_key = kc::module_api::description_key(*module),
                                       .descriptor = module->descriptor(),
                                       .state = state});
  }
  return rows;
}

Response reply_of(const std::expected<void, EngineError>& outcome) {
  if (outcome) return Response::Done{};
  // An UnknownModule reply carries just the id, so the log is where the full error text is kept in
  // that case.
  kc::logging::error(kHandlerTarget, "request failed",
                     {kc::logging::display("error", kc::engine::format_engine_error(outcome.error()))});
  return Response::Error{protocol_error_of(outcome.error())};
}

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

ProtocolError protocol_error_of(const EngineError& error) {
  // Tested before the kind and therefore overrides it: even a Module error is then sent without
  // its module id, with ORIGINAL_IN_COPY in front of the text.
  if (error.original_in_copy()) {
    return ProtocolError::Failed{std::nullopt,
                                 std::string(kc::ipc::ORIGINAL_IN_COPY) + kc::engine::format_engine_error(error)};
  }
  // Persist and Sys leave the switch for the last return, which has text but no module id.
  switch (error.kind()) {
    case EngineError::Kind::UnknownModule: return ProtocolError::UnknownModule{std::string(error.module_id())};
    case EngineError::Kind::Module:
      return ProtocolError::Failed{std::string(error.module_id()), kc::engine::format_engine_error(error)};
    case EngineError::Kind::Persist:
    case EngineError::Kind::Sys: break;
  }
  return ProtocolError::Failed{std::nullopt, kc::engine::format_engine_error(error)};
}

ServiceHandler::ServiceHandler(std::shared_ptr<SharedEngine> engine, std::shared_ptr<LastRequest> last_request,
                               const Clock& clock)
    : engine_(std::move(engine)), last_request_(std::move(last_request)), clock_(clock) {}

Response ServiceHandler::handle_request(kc::ipc::Request request) const {
  // First, whatever the request: a client waiting for the lock is not idle.
  last_request_->store(clock_.unix_seconds(), std::memory_order_relaxed);

  return std::visit(
      [this](auto& req) -> Response {
        using R = std::decay_t<decltype(req)>;
        if constexpr (std::is_same_v<R, kc::ipc::Request::ListModules>) {
          std::lock_guard lock(engine_->mutex);
          return Response::Modules{module_rows(engine_->engine)};
        } else if constexpr (std::is_same_v<R, kc::ipc::Request::Apply>) {
          // Declared outside the block so that the result outlives the lock and reply_of can
          // format and log with the mutex free. Both revert branches do the same.
          std::expected<void, EngineError> outcome;
          {
            std::lock_guard lock(engine_->mutex);
            outcome = kc::engine::apply_module(engine_->engine, req.module);
          }
          return reply_of(outcome);
        } else if constexpr (std::is_same_v<R, kc::ipc::Request::Revert>) {
          std::expected<void, EngineError> outcome;
          {
            std::lock_guard lock(engine_->mutex);
            outcome = kc::engine::revert_module(engine_->engine, req.module);
          }
          return reply_of(outcome);
        } else if constexpr (std::is_same_v<R, kc::ipc::Request::RevertAll>) {
          std::expected<void, EngineError> outcome;
          {
            std::lock_guard lock(engine_->mutex);
            outcome = kc::engine::revert_all_modules(engine_->engine);
          }
          return reply_of(outcome);
        } else {
          // Only the agent answers these.
          return Response::Error{ProtocolError::Failed{std::nullopt, std::string(NOT_SUPPORTED_BY_SERVICE)}};
        }
      },
      static_cast<kc::ipc::Request::variant&>(request));
}

}  // namespace kc::service
