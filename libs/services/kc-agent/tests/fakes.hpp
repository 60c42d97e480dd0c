// Fakes at the agent's seams: modules with an in-memory setting, the system
// load counters, a virtual clock, the service manager and the service's pipe.
// Each is safe to use from several threads, as the handler calls them.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kc/agent/clock.hpp"
#include "kc/agent/service_control.hpp"
#include "kc/agent/service_link.hpp"
#include "kc/agent/system_load.hpp"
#include "kc/ipc/pipe_stream.hpp"
#include "kc/json/value.hpp"
#include "kc/module-api/module.hpp"

namespace kc::agent::testing {

// The setting one fake module changes.
struct FakeSetting {
  // Held by FakeModule around its access to the flags below. The tests write the flags directly,
  // which is sound only while no request is using the module.
  std::mutex mutex;
  bool optimal = false;
  bool supported = true;
  bool probe_fails = false;
  bool apply_fails = false;
  bool revert_fails = false;
};

// Its whole effect is on the shared FakeSetting: apply sets `optimal` and revert puts the captured
// value back. Because the setting is shared, a test can still steer and inspect a module that has
// been moved into the engine.
class FakeModule final : public module_api::Module {
public:
  FakeModule(std::string id, module_api::Scope scope, std::shared_ptr<FakeSetting> setting)
      : id_(std::move(id)), key_(module_api::module_key(id_)), scope_(scope), setting_(std::move(setting)) {}

  [[nodiscard]] module_api::ModuleId id() const override { return id_; }
  [[nodiscard]] std::string_view key() const override { return key_; }
  [[nodiscard]] module_api::Descriptor descriptor() const override {
    return {scope_, module_api::Tier::Recommended, module_api::Evidence::A, module_api::Effect::Immediate,
            module_api::Category::System};
  }
  [[nodiscard]] bool supported() const override {
    const std::lock_guard lock(setting_->mutex);
    return setting_->supported;
  }
  [[nodiscard]] std::expected<bool, module_api::ModuleError> is_optimal() const override {
    const std::lock_guard lock(setting_->mutex);
    // A failed probe is an error, not the answer false; the handler tests expect such a module to
    // be listed as unsupported.
    if (setting_->probe_fails) return std::unexpected(failure("RegGetValueW"));
    return setting_->optimal;
  }
  // Before an apply this gives, for example, {"optimal": false}. The engine hands such a record
  // back to revert, which reads the same key, so both must change together.
  [[nodiscard]] std::expected<json::Value, module_api::ModuleError> capture() const override {
    const std::lock_guard lock(setting_->mutex);
    return json::Value(json::Object{{"optimal", json::Value(setting_->optimal)}});
  }
  [[nodiscard]] std::expected<void, module_api::ModuleError> apply() const override {
    const std::lock_guard lock(setting_->mutex);
    // Checked before the write, so a failed apply leaves the setting as it was.
    if (setting_->apply_fails) return std::unexpected(failure("RegSetKeyValueW"));
    setting_->optimal = true;
    return {};
  }
  [[nodiscard]] std::expected<void, module_api::ModuleError> revert(const json::Value& record) const override {
    const std::lock_guard lock(setting_->mutex);
    if (setting_->revert_fails) return std::unexpected(failure("RegSetKeyValueW"));
    const json::Value* optimal = record.find("optimal");
    // A record without a boolean under the key is refused, and the setting is not touched.
    if (optimal == nullptr || !optimal->is_bool())
      return std::unexpected(module_api::ModuleError::snapshot("bad record"));
    setting_->optimal = optimal->as_bool();
    return {};
  }

private:
  // The Windows code is the same for every failure; only the operation differs, and the tests look
  // for its name in the error detail.
  static module_api::ModuleError failure(const char* operation) {
    return module_api::ModuleError(sys::SysError::from_win32(operation, ERROR_ACCESS_DENIED));
  }
  std::string id_;
  std::string key_;
  module_api::Scope scope_;
  std::shared_ptr<FakeSetting> setting_;
};

// Virtual time: sleep_for returns at once after moving `now_` forward, so the deadline in
// ServiceLink::start_service and the pauses in ServiceLink::connect run out without real waiting.
class FakeClock final : public Clock {
public:
  time_point now() override {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    const std::lock_guard lock(mutex_);
    now_ += duration;
    sleeps_.push_back(duration);
  }
  // Moves the time without recording a sleep, so sleeps() lists only the pauses asked for through
  // sleep_for.
  void advance(std::chrono::milliseconds duration) {
    const std::lock_guard lock(mutex_);
    now_ += duration;
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    const std::lock_guard lock(mutex_);
    return sleeps_;
  }

private:
  std::mutex mutex_;
  time_point now_{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> sleeps_;
};

// A reading fails for as long as its optional error is set and otherwise returns the stored value,
// so a test must reset the error to get readings again.
class FakeSystemLoad final : public SystemLoad {
public:
  std::mutex mutex;
  MemoryStatus memory{8000, 3000};
  // Idle, kernel and user ticks, in that order. As with GetSystemTimes, kernel time includes idle
  // time, so {1000, 1500, 500} stands for a total of 2000 and not 3000.
  SystemTimes times{0, 0, 0};
  std::uint64_t working_set_bytes = 1234;
  std::optional<sys::SysError> memory_error, times_error, working_set_error;

  std::expected<MemoryStatus, sys::SysError> memory_status() override {
    const std::lock_guard lock(mutex);
    if (memory_error) return std::unexpected(*memory_error);
    return memory;
  }
  std::expected<SystemTimes, sys::SysError> system_times() override {
    const std::lock_guard lock(mutex);
    if (times_error) return std::unexpected(*times_error);
    return times;
  }
  std::expected<std::uint64_t, sys::SysError> working_set() override {
    const std::lock_guard lock(mutex);
    if (working_set_error) return std::unexpected(*working_set_error);
    return working_set_bytes;
  }
};

// The service's registration: its state, how a start goes and which process runs it.
class FakeServiceControl final : public ServiceControl {
public:
  std::mutex mutex;
  bool installed = true;
  // The raw SERVICE_ value: query_state folds it, while current_state of a Startable returns it as
  // it is.
  std::uint32_t state = SERVICE_RUNNING;
  std::optional<std::uint32_t> query_error;  // QueryServiceStatus of query_state fails with it
  std::uint32_t start_error = 0;             // StartServiceW fails with it
  int polls_until_running = 0;               // after a start; -1: never
  std::uint32_t pid = 4242;
  // Given out, one per query, before `pid` while the service runs (a process
  // that was replaced between two queries).
  std::deque<std::uint32_t> earlier_pids;
  // `polls` is not set back by a new start, so polls_until_running counts over the life of the
  // fake.
  int state_queries = 0, starts = 0, polls = 0, pid_queries = 0;

  std::expected<std::optional<sys::ServiceState>, sys::SysError> query_state() override {
    const std::lock_guard lock(mutex);
    ++state_queries;
    if (query_error) return std::unexpected(sys::SysError::from_win32("QueryServiceStatus", *query_error));
    if (!installed) return std::nullopt;
    return sys::fold_service_state(state);
  }

  std::expected<std::optional<std::unique_ptr<StartableService>>, sys::SysError> open_for_start() override {
    const std::lock_guard lock(mutex);
    if (!installed) return std::nullopt;
    return std::optional<std::unique_ptr<StartableService>>(std::make_unique<Startable>(*this));
  }

  std::expected<std::optional<std::uint32_t>, sys::SysError> process_id() override {
    const std::lock_guard lock(mutex);
    ++pid_queries;
    if (!installed) return std::nullopt;
    // A service that is installed but not running has process id 0. ServiceLink does not take a
    // refusal for that id as final and tries again.
    if (state != SERVICE_RUNNING) return std::optional<std::uint32_t>(0);
    // With one earlier id of 1000 and `pid` 4242, ServiceLink connects expecting 1000 and is
    // refused, asks again, gets 4242 and so knows that the process was replaced; the next attempt
    // goes through.
    if (!earlier_pids.empty()) {
      const std::uint32_t earlier = earlier_pids.front();
      earlier_pids.pop_front();
      return std::optional<std::uint32_t>(earlier);
    }
    return std::optional<std::uint32_t>(pid);
  }

private:
  class Startable final : public StartableService {
  public:
    explicit Startable(FakeServiceControl& control) : control_(control) {}
    // A successful start leaves `state` alone; current_state changes it later. With
    // ERROR_SERVICE_ALREADY_RUNNING as the start error, ServiceLink goes on to polling as if the
    // start had worked.
    std::expected<void, sys::SysError> start() override {
      const std::lock_guard lock(control_.mutex);
      ++control_.starts;
      if (control_.start_error != 0)
        return std::unexpected(sys::SysError::from_win32("StartServiceW", control_.start_error));
      return {};
    }
    std::expected<std::uint32_t, sys::SysError> current_state() override {
      const std::lock_guard lock(control_.mutex);
      ++control_.polls;
      // With polls_until_running at 2, the first two polls return the old state and the third
      // finds the service running; at 0 the first poll already does.
      if (control_.polls_until_running >= 0 && control_.polls > control_.polls_until_running) {
        control_.state = SERVICE_RUNNING;
      }
      return control_.state;
    }

  private:
    // Must outlive the Startable, which locks its mutex and changes its counters.
    FakeServiceControl& control_;
  };
};

// The service behind its pipe: answers every request with `respond`; a
// "restart" breaks every connection made before it.
class FakeServicePipe final : public ServicePipe {
public:
  // Owned jointly by the test, the pipe and its connections: the test can change the service after
  // the pipe has moved into a ServiceLink, and a connection does not depend on the pipe object.
  struct Shared {
    std::mutex mutex;
    std::string version = "0.2.0";
    std::uint32_t protocol = 2;
    std::uint32_t server_pid = 4242;
    int failing_connects = 0;   // attempts answered "not running" first (-1: all)
    bool refuses_open = false;  // its access list keeps the agent out
    int connects = 0, sends = 0;
    // A test raises this to act out a restart. A connection made at generation 0 fails its sends
    // once this is 1, while a new connection takes the 1 with it.
    int generation = 0;
    bool fail_first_send = false;  // the first request on a new connection breaks
    std::vector<ipc::Request> requests;
    std::function<ipc::Response(const ipc::Request&)> respond = [](const ipc::Request&) {
      return ipc::Response{ipc::Response::Done{}};
    };
    // Called, without the lock, before every reply (to hold a request up).
    std::function<void()> before_reply;
  };

  explicit FakeServicePipe(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  Connected connect(std::uint32_t server_process) override {
    const std::lock_guard lock(shared_->mutex);
    // Counted before any refusal, so failed attempts are included.
    ++shared_->connects;
    if (shared_->failing_connects != 0) {
      // A count of 2 refuses two attempts and lets the third go on; -1 is not counted down and so
      // refuses them all.
      if (shared_->failing_connects > 0) --shared_->failing_connects;
      return Connected(std::unexpect, ipc::IpcError::not_running(), false);
    }
    // The error has the form that is_access_denied in ServiceLink looks for. Only the `opened`
    // value tells a user kept out by the access list (false) from a server that is the wrong
    // process (true).
    const auto denied = [] { return ipc::IpcError::wire(ipc::WireError::io(ipc::os_error(ERROR_ACCESS_DENIED))); };
    if (shared_->refuses_open) return Connected(std::unexpect, denied(), false);
    if (server_process != shared_->server_pid) return Connected(std::unexpect, denied(), /* opened */ true);
    if (shared_->protocol != 2) {
      return Connected(std::unexpect, ipc::IpcError::version_mismatch(shared_->protocol, 2), true);
    }
    return std::make_unique<Connection>(shared_, shared_->generation);
  }

private:
  class Connection final : public ServiceConnection {
  public:
    Connection(std::shared_ptr<Shared> shared, int generation) : shared_(std::move(shared)), generation_(generation) {}
    [[nodiscard]] std::string version() const override {
      const std::lock_guard lock(shared_->mutex);
      return shared_->version;
    }
    using Sent = std::expected<ipc::Response, ipc::IpcError>;
    Sent send(const ipc::Request& request) override {
      std::function<void()> hold;
      {
        const std::lock_guard lock(shared_->mutex);
        ++shared_->sends;
        // The generation is tested first, so a stale connection does not use up fail_first_send.
        // The exchange clears the flag, which limits it to one broken request.
        if (generation_ != shared_->generation || std::exchange(shared_->fail_first_send, false)) {
          return Sent(std::unexpect, ipc::IpcError::wire(ipc::WireError::io(ipc::IoError::end_of_stream())));
        }
        // Reached only by requests that did not break, so `requests` can be shorter than `sends`
        // says.
        shared_->requests.push_back(request);
        // Copied under the lock but called without it: while the hook blocks, the test and other
        // connections can still use the shared state.
        hold = shared_->before_reply;
      }
      if (hold) hold();
      const std::lock_guard lock(shared_->mutex);
      // Runs with the lock held, so `respond` must not lock this mutex itself.
      return shared_->respond(request);
    }

  private:
    std::shared_ptr<Shared> shared_;
    int generation_;
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace kc::agent::testing
