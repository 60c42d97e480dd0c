// The agent's request handler: answers every request of the interface (and the
// tray's restore) with exactly one reply, never failing: every failure becomes
// an error reply.
//
// Made once at start-up and shared, by counted references, by the pipe server's
// client threads and the main thread; all of its methods may run on several
// threads at once. Locks: the local state (engine and previous processor
// sample), the service cache, and the link's own two. The only nesting is
// cache, then the link; the local state is always released before the service
// is asked, so a slow or starting service never delays `snapshot` or the
// per-user modules. Events go to "kestal_core::handler".
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kc/agent/clock.hpp"
#include "kc/agent/service_cache.hpp"
#include "kc/agent/service_link.hpp"
#include "kc/agent/system_load.hpp"
#include "kc/engine/engine.hpp"
#include "kc/ipc/protocol.hpp"
#include "kc/ipc/server.hpp"
#include "kc/module-api/module.hpp"
#include "kc/netdiag/net_diag.hpp"

namespace kc::agent {

using ModuleList = std::vector<std::unique_ptr<module_api::Module>>;

struct AgentParts {
  engine::Engine engine;      // the per-user modules over the agent's snapshot store
  ModuleList system_modules;  // the machine-wide modules, probed here and applied by the service
  std::shared_ptr<netdiag::NetDiag> diagnostics;
  std::unique_ptr<ServiceLink> link;
  SystemLoad* load = nullptr;  // must outlive the handler
  Clock* clock = nullptr;      // must outlive the handler
};

class AgentHandler final : public ipc::RequestHandler {
public:
  explicit AgentHandler(AgentParts parts);

  [[nodiscard]] ipc::Response handle_request(ipc::Request request) const override;

  // True when the id is that of one of the machine-wide modules, byte for byte.
  [[nodiscard]] bool is_system_module(std::string_view id) const;

private:
  struct LocalState {
    std::optional<CpuSample> previous;
    engine::Engine engine;
  };

  ipc::Response snapshot() const;
  ipc::Response list_modules() const;
  ipc::Response apply_or_revert(const ipc::Request& request, std::string_view id, bool apply) const;
  ipc::Response revert_all() const;
  ipc::Response service_status() const;
  ipc::Response net_sample() const;
  ipc::Response forward_to_service(const ipc::Request& request) const;
  // The service's active set, refreshed when the cache rules say so.
  std::optional<std::set<std::string, std::less<>>> active_system_modules() const;

  ModuleList system_modules_;
  std::shared_ptr<netdiag::NetDiag> diagnostics_;
  std::unique_ptr<ServiceLink> link_;
  SystemLoad& load_;
  Clock& clock_;
  mutable std::mutex local_mutex_;
  mutable LocalState local_;
  mutable std::mutex cache_mutex_;
  mutable std::optional<ServiceCache> cache_;
};

// Logs "request failed" and maps the engine error to its protocol error; one
// that says an original may be only in a copy of the store is a Failed whose
// detail begins with ORIGINAL_IN_COPY.
ipc::Response error_reply(const engine::EngineError& error);

}  // namespace kc::agent
