// Test helpers: a temporary folder, scripted modules and an in-memory service
// manager for the states and refusals a test system does not produce.
#pragma once

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kc/json/value.hpp"
#include "kc/module-api/module.hpp"
#include "kc/modules/modules.hpp"
#include "kc/service/event_log.hpp"
#include "kc/service/folder_security.hpp"
#include "kc/service/handler.hpp"
#include "kc/service/service_control.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/testing/child_process.hpp"

namespace kc::service::testing {

namespace fs = std::filesystem;

class TempFolder {
public:
  TempFolder() {
    static std::atomic<unsigned> counter{0};
    path_ = fs::temp_directory_path() / ("kc-service-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                         std::to_string(::GetTickCount64()) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Not std::filesystem::remove_all: it does not return while a file inside
  // is held open, as the log of a set-up run in the test is.
  ~TempFolder() { (void)remove_tree(path_); }
  [[nodiscard]] const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A standard user of the PC, as the owner of what they made.
inline constexpr std::string_view kUserSid = "S-1-5-21-1-2-3-1001";

// Owners, as SDDL, that a test gives a folder set aside (any
// `<name>.untrusted-<...>`) and what stands in it by name, where Wine gives
// every file the process's user: judged as the real judgement judges a
// descriptor that names them.
struct AsideOwners {
  std::optional<std::string> folder;
  std::map<fs::path, std::string> names;

  static bool is_set_aside(const fs::path& path) {
    return path.filename().wstring().find(L".untrusted-") != std::wstring::npos;
  }
  // Nothing for a path that the test gave no owner.
  [[nodiscard]] std::optional<std::expected<bool, sys::SysError>> judge(const fs::path& path) const {
    const std::string* owner = nullptr;
    if (is_set_aside(path) && folder) owner = &*folder;
    if (const auto found = names.find(path.filename()); is_set_aside(path.parent_path()) && found != names.end()) {
      owner = &found->second;
    }
    if (owner == nullptr) return std::nullopt;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring sddl = L"O:" + std::wstring(owner->begin(), owner->end());
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      return std::unexpected(sys::SysError::last("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
    }
    const sys::LocalMemory owned(descriptor);
    return is_trusted_maker(descriptor, {});
  }
};

// A copy of this test program at `image`, started but held before it runs
// (copies of this program run beside it), as any user may start the installed
// program; terminated when dropped.
class SuspendedCopy : public sys::testing::SuspendedProcess {
public:
  explicit SuspendedCopy(const fs::path& image) : SuspendedProcess(copied(image)) {}

private:
  static const fs::path& copied(const fs::path& image) {
    wchar_t own[MAX_PATH * 4] = {};
    if (::GetModuleFileNameW(nullptr, own, static_cast<DWORD>(std::size(own))) == 0 ||
        !::CopyFileW(own, image.c_str(), /* fail if it exists */ FALSE)) {
      ADD_FAILURE() << "copy to " << image.string() << ": " << ::GetLastError();
    }
    return image;
  }
};

// The texts of the events reported, in order.
class RecordedEventLog final : public EventLog {
public:
  std::vector<std::string> texts;
  void report_error(std::string_view text) override { texts.emplace_back(text); }
};

// Whether a file below `folder` is open with access to its data, which keeps
// NTFS from renaming the folder. Wine: the folder is renamed all the same.
inline bool holds_an_open_file(const fs::path& folder) {
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
    if (!entry.is_regular_file(ignored)) continue;
    sys::Handle alone(
        ::CreateFileW(entry.path().c_str(), GENERIC_READ, /* share */ 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!alone && ::GetLastError() == ERROR_SHARING_VIOLATION) return true;
  }
  return false;
}

// What a scripted module does; shared with the test, since the engine owns the module.
struct Script {
  std::string id;
  bool supported = true;
  std::expected<bool, module_api::ModuleError> optimal = false;
  std::optional<module_api::ModuleError> apply_error, revert_error;
  int applies = 0, reverts = 0;
  // Held inside apply until released, to show requests one at a time.
  std::atomic<bool>* hold_apply = nullptr;
  std::atomic<int>* inside = nullptr;
  std::atomic<int>* most_inside = nullptr;
};

class ScriptedModule final : public module_api::Module {
public:
  explicit ScriptedModule(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  module_api::ModuleId id() const override { return script_->id; }
  std::string_view key() const override { return "modules.scripted"; }
  module_api::Descriptor descriptor() const override {
    return {module_api::Scope::System, module_api::Tier::Recommended, module_api::Evidence::A,
            module_api::Effect::Immediate, module_api::Category::System};
  }
  bool supported() const override { return script_->supported; }
  std::expected<bool, module_api::ModuleError> is_optimal() const override { return script_->optimal; }
  std::expected<json::Value, module_api::ModuleError> capture() const override {
    return json::Value(json::Object{{"value", 1}});
  }
  std::expected<void, module_api::ModuleError> apply() const override {
    if (script_->inside) {
      const int now = ++*script_->inside;
      int most = script_->most_inside->load();
      while (now > most && !script_->most_inside->compare_exchange_weak(most, now)) {
      }
    }
    while (script_->hold_apply && script_->hold_apply->load()) ::Sleep(5);
    if (script_->inside) --*script_->inside;
    ++script_->applies;
    if (script_->apply_error) return std::unexpected(*script_->apply_error);
    return {};
  }
  std::expected<void, module_api::ModuleError> revert(const json::Value&) const override {
    ++script_->reverts;
    if (script_->revert_error) return std::unexpected(*script_->revert_error);
    return {};
  }

private:
  std::shared_ptr<Script> script_;
};

inline modules::ModuleList scripted_modules(const std::vector<std::shared_ptr<Script>>& scripts) {
  modules::ModuleList list;
  for (const auto& s : scripts) list.push_back(std::make_unique<ScriptedModule>(s));
  return list;
}

inline module_api::ModuleError sys_failure(const char* operation, DWORD code) {
  return module_api::ModuleError(sys::SysError::from_win32(operation, code));
}

class FakeClock final : public Clock {
public:
  explicit FakeClock(std::uint64_t start) : now_(start) {}
  std::uint64_t unix_seconds() const override { return now_.load(); }
  void set(std::uint64_t seconds) { now_ = seconds; }

private:
  std::atomic<std::uint64_t> now_;
};

// One registration and its process, with a time that moves only when the code
// under test sleeps or waits. Failures set the thread's last error as the
// Win32 calls do. Single thread.
class FakeServiceControl final : public ServiceControl {
public:
  struct Registration {
    std::uint32_t state = SERVICE_STOPPED;
    std::uint32_t start_type = SERVICE_DEMAND_START;
    std::wstring command_line, display_name, description;
    bool secured = false;
    std::uint32_t process_id = 0;
    bool marked = false;  // for deletion, while someone else still holds it
  };
  std::optional<Registration> service;
  // Until when someone else holds a handle to the service, on the fake's
  // time: a deletion meanwhile only marks it, and it goes at that time.
  std::chrono::milliseconds held_elsewhere_until{0};
  std::wstring name = L"KESTALCoreService";

  // Polls in stop pending before the service reports stopped; negative: never.
  int stop_polls = 2;
  // How long the process lives on after it reported stopped.
  std::chrono::milliseconds process_lingers{0};
  // Set: the call fails with this code (the control only `control_failures` times).
  int control_failures = 1000;
  std::uint32_t manager_error = 0, open_error = 0, control_error = 0, create_error = 0, change_error = 0,
                description_error = 0, security_error = 0, delete_error = 0, query_error = 0;
  // Set: giving back a start type (any change of it but to disabled) fails with this code.
  std::uint32_t start_back_error = 0;
  // Set: disabling the start fails with this code.
  std::uint32_t disable_error = 0;
  std::vector<std::string> journal;  // "stop", "disable", "start type 3", "create", "change", "delete", ...

  [[nodiscard]] int open_handles() const { return open_; }
  [[nodiscard]] std::chrono::milliseconds elapsed() const { return elapsed_; }

  SC_HANDLE open_manager(std::uint32_t) override {
    if (manager_error) return fail<SC_HANDLE>(manager_error, nullptr);
    ++open_;
    return manager_handle();
  }
  SC_HANDLE open_service(SC_HANDLE, const wchar_t* wanted, std::uint32_t) override {
    if (open_error) return fail<SC_HANDLE>(open_error, nullptr);
    let_marked_go();
    if (!service || wanted != name) return fail<SC_HANDLE>(ERROR_SERVICE_DOES_NOT_EXIST, nullptr);
    ++open_;
    return service_handle();
  }
  bool query_status(SC_HANDLE, SERVICE_STATUS& status) override {
    SERVICE_STATUS_PROCESS full{};
    if (!query_process(nullptr, full)) return false;
    status = SERVICE_STATUS{};
    status.dwCurrentState = full.dwCurrentState;
    return true;
  }
  void close(SC_HANDLE) override {
    --open_;
    ::SetLastError(ERROR_INVALID_HANDLE);
  }
  SC_HANDLE create_service(SC_HANDLE, const wchar_t*, const wchar_t* display_name,
                           const wchar_t* command_line) override {
    if (create_error) return fail<SC_HANDLE>(create_error, nullptr);
    let_marked_go();
    if (service && service->marked) return fail<SC_HANDLE>(ERROR_SERVICE_MARKED_FOR_DELETE, nullptr);
    journal.push_back("create");
    service.emplace();
    service->command_line = command_line;
    service->display_name = display_name;
    ++open_;
    return service_handle();
  }
  bool change_config(SC_HANDLE, std::uint32_t start_type, const wchar_t* command_line,
                     const wchar_t* display_name) override {
    if (change_error) return fail(change_error, false);
    if (service->marked) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, false);
    if (disable_error && start_type == SERVICE_DISABLED) return fail(disable_error, false);
    if (start_back_error && start_type != SERVICE_NO_CHANGE && start_type != SERVICE_DISABLED) {
      return fail(start_back_error, false);
    }
    if (start_type != SERVICE_NO_CHANGE) {
      journal.push_back(start_type == SERVICE_DISABLED ? "disable" : "start type " + std::to_string(start_type));
      service->start_type = start_type;
    }
    if (command_line) {
      journal.push_back("change");
      service->command_line = command_line;
    }
    if (display_name) service->display_name = display_name;
    return true;
  }
  bool query_start_type(SC_HANDLE, std::uint32_t& start_type) override {
    start_type = service->start_type;
    return true;
  }
  bool set_description(SC_HANDLE, const wchar_t* description) override {
    if (description_error) return fail(description_error, false);
    service->description = description;
    return true;
  }
  bool set_security(SC_HANDLE, PSECURITY_DESCRIPTOR) override {
    if (security_error) return fail(security_error, false);
    service->secured = true;
    return true;
  }
  bool control(SC_HANDLE, std::uint32_t code, SERVICE_STATUS&) override {
    if (control_error && control_failures-- > 0) return fail(control_error, false);
    if (code != SERVICE_CONTROL_STOP) return fail(ERROR_INVALID_PARAMETER, false);
    if (service->state == SERVICE_STOPPED) return fail(ERROR_SERVICE_NOT_ACTIVE, false);
    if (service->state != SERVICE_RUNNING) return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, false);
    journal.push_back("stop");
    service->state = SERVICE_STOP_PENDING;
    polls_left_ = stop_polls;
    return true;
  }
  bool query_process(SC_HANDLE, SERVICE_STATUS_PROCESS& status) override {
    if (query_error) return fail(query_error, false);
    if (service->state == SERVICE_STOP_PENDING && polls_left_ >= 0 && polls_left_-- == 0) {
      service->state = SERVICE_STOPPED;
      ended_at_ = elapsed_ + process_lingers;
    } else if (service->state == SERVICE_START_PENDING && start_polls_left_-- == 0) {
      service->state = SERVICE_RUNNING;
    }
    status = SERVICE_STATUS_PROCESS{};
    status.dwCurrentState = service->state;
    status.dwProcessId = service->state == SERVICE_STOPPED ? 0 : service->process_id;
    return true;
  }
  bool delete_service(SC_HANDLE) override {
    if (delete_error) return fail(delete_error, false);
    if (service->marked) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, false);
    if (elapsed_ < held_elsewhere_until) {
      journal.push_back("mark for deletion");
      service->marked = true;
      return true;
    }
    journal.push_back("delete");
    service.reset();
    return true;
  }

  // Ends at `*ended_at`, and then says `ended` in the journal.
  class Watch final : public ProcessWatch {
  public:
    Watch(FakeServiceControl& owner, const std::chrono::milliseconds* ended_at, const char* ended)
        : owner_(owner), ended_at_(ended_at), ended_(ended) {}
    bool wait_ended(std::chrono::milliseconds timeout) override {
      const auto left = *ended_at_ - owner_.elapsed_;
      if (left <= timeout) {
        owner_.elapsed_ += left > std::chrono::milliseconds::zero() ? left : std::chrono::milliseconds::zero();
        owner_.journal.push_back(ended_);
        return true;
      }
      owner_.elapsed_ += timeout;
      return false;
    }

  private:
    FakeServiceControl& owner_;
    const std::chrono::milliseconds* ended_at_;
    const char* ended_;
  };
  std::unique_ptr<ProcessWatch> watch_process(std::uint32_t) override {
    journal.push_back("watch process");
    return std::make_unique<Watch>(*this, &ended_at_, "process ended");
  }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::time_point{} + elapsed_; }
  void sleep(std::chrono::milliseconds duration) override { elapsed_ += duration; }

  // A registered service that runs in process 4242.
  void run_service() {
    if (!service) {
      service.emplace();
      service->command_line = L"\"C:\\old\\kestal-core-service.exe\"";
    }
    service->state = SERVICE_RUNNING;
    service->process_id = 4242;
    ended_at_ = std::chrono::hours(1000);  // until it stops
  }
  void start_pending(int polls) {
    run_service();
    service->state = SERVICE_START_PENDING;
    start_polls_left_ = polls;
  }

private:
  // The last handle that kept a marked service is closed by now.
  void let_marked_go() {
    if (service && service->marked && elapsed_ >= held_elsewhere_until) service.reset();
  }
  template <typename T>
  static T fail(std::uint32_t code, T result) {
    ::SetLastError(code);
    return result;
  }
  static SC_HANDLE manager_handle() { return reinterpret_cast<SC_HANDLE>(std::uintptr_t{0x1000}); }
  static SC_HANDLE service_handle() { return reinterpret_cast<SC_HANDLE>(std::uintptr_t{0x2000}); }

  int open_ = 0;
  int polls_left_ = 0;
  int start_polls_left_ = 0;
  std::chrono::milliseconds elapsed_{0};
  std::chrono::milliseconds ended_at_{0};
};

}  // namespace kc::service::testing
