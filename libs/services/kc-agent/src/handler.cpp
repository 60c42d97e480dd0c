/*
 * Routes each request by its type to the local engine, the system service or the network
 * diagnostics, and turns reported failures into error replies. Work on the local engine runs under
 * the local lock. Changes to machine-wide modules go through the link, and each forwarded one
 * empties the cache, so the next module list asks the service again. That list merges two sources:
 * the engine for the per-user modules, and the service's active set, backed by a probe made here,
 * for the others.
 */
#include "kc/agent/handler.hpp"

#include <fmt/format.h>

#include "kc/logging/log.hpp"

namespace kc::agent {
namespace {

using ipc::ProtocolError;
using ipc::Request;
using ipc::Response;
using module_api::ModuleState;

constexpr std::string_view kTarget = "kestal_core::handler";

Response error_response(ProtocolError error) { return Response::Error{std::move(error)}; }

ipc::ModuleInfo row(const module_api::Module& module, ModuleState state) {
  return ipc::ModuleInfo{module.id(), module_api::title_key(module), module_api::description_key(module),
                         module.descriptor(), state};
}

}  // namespace

Response error_reply(const engine::EngineError& error) {
  const std::string text = engine::format_engine_error(error);
  kc::logging::error(kTarget, "request failed", {kc::logging::display("error", text)});
  // Tested before the kind, so the marker reaches the caller whichever kind of error carries it;
  // this reply names no module.
  if (error.original_in_copy()) {
    return error_response(ProtocolError::Failed{std::nullopt, std::string(ipc::ORIGINAL_IN_COPY) + text});
  }
  switch (error.kind()) {
    case engine::EngineError::Kind::UnknownModule:
      return error_response(ProtocolError::UnknownModule{std::string(error.module_id())});
    case engine::EngineError::Kind::Module:
      return error_response(ProtocolError::Failed{std::string(error.module_id()), text});
    case engine::EngineError::Kind::Persist:
    case engine::EngineError::Kind::Sys: break;
  }
  return error_response(ProtocolError::Failed{std::nullopt, text});
}

// The load and clock pointers are dereferenced here, so both must be set.
AgentHandler::AgentHandler(AgentParts parts)
    : system_modules_(std::move(parts.system_modules)),
      diagnostics_(std::move(parts.diagnostics)),
      link_(std::move(parts.link)),
      load_(*parts.load),
      clock_(*parts.clock),
      local_{std::nullopt, std::move(parts.engine)} {}

bool AgentHandler::is_system_module(std::string_view id) const {
  for (const auto& module : system_modules_) {
    if (module->id() == id) return true;
  }
  return false;
}

Response AgentHandler::handle_request(Request request) const {
  return std::visit(
      [&](const auto& r) -> Response {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Request::Hello>) {
          // The server answers hello itself; one that gets here anyway is harmless.
          return Response::Done{};
        } else if constexpr (std::is_same_v<T, Request::Snapshot>) {
          return snapshot();
        } else if constexpr (std::is_same_v<T, Request::ListModules>) {
          return list_modules();
        } else if constexpr (std::is_same_v<T, Request::Apply>) {
          // The whole request goes along with the id, because one for a machine-wide module is
          // forwarded unchanged.
          return apply_or_revert(request, r.module, true);
        } else if constexpr (std::is_same_v<T, Request::Revert>) {
          return apply_or_revert(request, r.module, false);
        } else if constexpr (std::is_same_v<T, Request::RevertAll>) {
          return revert_all();
        } else if constexpr (std::is_same_v<T, Request::ServiceStatus>) {
          return service_status();
        } else {
          // A request type added without its own branch stops the build here instead of being
          // answered with a network sample.
          static_assert(std::is_same_v<T, Request::NetSample>);
          return net_sample();
        }
      },
      static_cast<const Request::variant&>(request));
}

Response AgentHandler::snapshot() const {
  // Held from reading the counters to storing the sample, so concurrent snapshots measure
  // successive intervals and never compare against a sample newer than their own.
  const std::lock_guard lock(local_mutex_);
  const auto memory = load_.memory_status();
  if (!memory) return error_reply(engine::EngineError::sys(memory.error()));
  const auto times = load_.system_times();
  if (!times) return error_reply(engine::EngineError::sys(times.error()));
  // For example, after an earlier idle 100 and total 400, counters of idle 150, kernel 500 and
  // user 100 give a total of 600: 200 units passed, 50 of them idle, so the processor was 75
  // percent busy.
  const CpuSample sample{times->idle, times->kernel + times->user};
  const float cpu = cpu_percent(local_.previous, sample);
  // The sample advances even when the working-set query below fails.
  local_.previous = sample;
  const auto working_set = load_.working_set();
  if (!working_set) return error_reply(engine::EngineError::sys(working_set.error()));
  // The subtraction is unsigned and would wrap to a huge value if more were available than the
  // total; that case reports 0.
  const std::uint64_t used = memory->total > memory->available ? memory->total - memory->available : 0;
  return Response::Snapshot{ipc::SystemSnapshot{cpu, used, memory->total, *working_set}};
}

// Nothing means that the service's view is unknown, while an empty set means that it answered and
// reported no module active. The module list treats the two differently.
std::optional<std::set<std::string, std::less<>>> AgentHandler::active_system_modules() const {
  const bool installed = link_->service_installed();
  const std::lock_guard lock(cache_mutex_);
  if (!installed) {
    // Forgets what a removed service said, so that one installed later is asked afresh.
    cache_.reset();
    return std::nullopt;
  }
  switch (choose(cache_, clock_.now())) {
    case CacheChoice::UseSet: return cache_->active;
    case CacheChoice::NoSet: return std::nullopt;
    case CacheChoice::Refresh: break;
  }
  // Held through the exchange: concurrent lists wait for this refresh and use its outcome.
  std::optional<std::set<std::string, std::less<>>> active;
  auto reply = link_->send_to_service(Request::ListModules{});
  if (!reply) {
    kc::logging::warn(kTarget, "system service unavailable", {kc::logging::display("error", reply.error().text())});
  } else if (const auto* modules = std::get_if<Response::Modules>(&*reply)) {
    active.emplace();
    for (const ipc::ModuleInfo& info : modules->modules) {
      if (info.state == ModuleState::Active) active->insert(info.id);
    }
  } else {
    kc::logging::warn(kTarget, "unexpected service reply", {kc::logging::debug_form("other", ipc::debug_text(*reply))});
  }
  // Read again after the exchange, which may have waited for the service to start, so the retry
  // period counts from its end.
  const Clock::time_point now = clock_.now();
  const auto version = link_->version();
  // A failed refresh is stored too, without a set, so that lists in the next 15 seconds do not
  // repeat the attempt. An unknown version compares unequal and counts as a mismatch.
  cache_ = ServiceCache{now, active, version == ipc::AGENT_VERSION};
  return active;
}

Response AgentHandler::list_modules() const {
  std::vector<ipc::ModuleInfo> rows;
  {
    const std::lock_guard lock(local_mutex_);
    rows.reserve(local_.engine.modules().size() + system_modules_.size());
    for (const auto& module : local_.engine.modules()) {
      rows.push_back(row(*module, engine::module_state(local_.engine, *module)));
    }
  }
  const auto active = active_system_modules();
  for (const auto& module : system_modules_) {
    ModuleState state;
    if (active && active->contains(module->id())) {
      state = ModuleState::Active;
    } else {
      // A module that the service does not report active is probed here, so its other states still
      // show.
      state = engine::probe_state(*module);
      // Without the service's set, Inactive becomes NeedsPermission; with a set that lacks the id,
      // Inactive stands.
      if (!active && state == ModuleState::Inactive) state = ModuleState::NeedsPermission;
    }
    rows.push_back(row(*module, state));
  }
  return Response::Modules{std::move(rows)};
}

Response AgentHandler::forward_to_service(const Request& request) const {
  auto reply = link_->send_to_service(request);
  {
    // Emptied whatever the outcome, since a failed exchange may still have changed something in
    // the service. The lock is taken only after the exchange, so module lists that can use the
    // cache are not held up by it.
    const std::lock_guard lock(cache_mutex_);
    cache_.reset();
  }
  // An error reply from the service passes through as it came; only a failed exchange is
  // translated below.
  if (reply) return std::move(*reply);
  if (reply.error().kind() == ServiceLinkError::Kind::NotInstalled)
    return error_response(ProtocolError::ServiceRequired{});
  return error_response(ProtocolError::Failed{std::nullopt, reply.error().text()});
}

Response AgentHandler::apply_or_revert(const Request& request, std::string_view id, bool apply) const {
  if (is_system_module(id)) return forward_to_service(request);
  // Held for the whole change, so local changes run one at a time and no list sees the engine in
  // the middle of one.
  const std::lock_guard lock(local_mutex_);
  auto done = apply ? engine::apply_module(local_.engine, id) : engine::revert_module(local_.engine, id);
  if (!done) return error_reply(done.error());
  return Response::Done{};
}

// Restores the per-user modules first and keeps their result, so a failure there does not stop the
// service from restoring its own. If both fail, the caller gets the service's error; the local one
// is returned only when the service succeeded or is not installed.
Response AgentHandler::revert_all() const {
  std::expected<void, engine::EngineError> local;
  {
    const std::lock_guard lock(local_mutex_);
    local = engine::revert_all_modules(local_.engine);
  }
  if (link_->service_installed()) {
    Response reply = forward_to_service(Request::RevertAll{});
    if (const auto* error = std::get_if<Response::Error>(&reply)) {
      // Each failed user module has been logged by the engine already.
      kc::logging::error(kTarget, "system service could not restore everything",
                         {kc::logging::debug_form("e", ipc::debug_text(error->error))});
      return reply;
    }
  }
  if (!local) return error_reply(local.error());
  return Response::Done{};
}

Response AgentHandler::service_status() const {
  ipc::ServiceStatus status;
  status.installed = link_->service_installed();
  // No request is sent from here, so an installed service shows no version until another request
  // has connected to it.
  if (status.installed) status.version = link_->version();
  return Response::Service{std::move(status)};
}

Response AgentHandler::net_sample() const {
  // Requested with each sample and not at construction, so the handler starts no diagnostics
  // before someone asks for a sample.
  netdiag::start_diagnostics(diagnostics_);
  return Response::Net{netdiag::build_sample(*diagnostics_)};
}

}  // namespace kc::agent
