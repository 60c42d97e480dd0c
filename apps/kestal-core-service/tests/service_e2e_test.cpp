// The installed service end to end, in the test prefix's own service manager:
// set-up as the interface runs it, the service started on demand and reached
// on its pipe, stop, re-installs over a running service, and removal. One
// test, under a mutex, since the service name and folders are the machine's.
#include <windows.h>

#include <shellapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kc/hooks/hooks.hpp"
#include "kc/ipc/client.hpp"
#include "kc/ipc/server.hpp"
#include "kc/service/folder_security.hpp"
#include "kc/service/folders.hpp"
#include "kc/service/setup.hpp"
#include "kc/sys/file.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/process.hpp"
#include "kc/sys/testing/child_process.hpp"
#include "kc/sys/testing/eventually.hpp"
#include "kc/sys/testing/installed_service.hpp"
#include "kc/sys/testing/planted_library.hpp"
#include "kc/sys/testing/process_end.hpp"
#include "kc/sys/testing/restart_operations.hpp"
#include "kc/sys/testing/version_info.hpp"
#include "kc/sys/text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using kc::ipc::Request;
using kc::ipc::Response;
using kc::sys::Handle;
using kc::sys::ServiceHandle;
using kc::sys::testing::eventually;
using kc::sys::testing::kPatience;
using kc::sys::testing::MachineWide;

constexpr const wchar_t* kServiceName = L"KESTALCoreService";

fs::path own_folder() {
  std::wstring path(MAX_PATH * 4, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path).parent_path();
}

// As the interface runs it: elevated ("runas"), hidden, waited for; the exit code.
DWORD run_elevated(const std::wstring& arguments) {
  return kc::sys::testing::run_elevated(own_folder() / L"kestal-core-service.exe", arguments);
}

// Whatever a test's assertions stop, the prefix is left without the service,
// so no later test finds a registration it did not make.
struct RemovedAtEnd {
  ~RemovedAtEnd() { run_elevated(L"--uninstall"); }
};

// Wine: right after the set-up process ends, its registration is once in a
// while not yet visible to another process (seen on a fresh prefix); give it
// time before calling it missing.
ServiceHandle open_service(DWORD access) {
  ServiceHandle service;
  eventually([&] {
    ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return true;
    service.reset(::OpenServiceW(manager.get(), kServiceName, access));
    return service || ::GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
  });
  return service;
}

SERVICE_STATUS_PROCESS status_of(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
  return status;
}

bool wait_for_state(SC_HANDLE service, DWORD state, std::chrono::milliseconds budget = kPatience) {
  return eventually([&] { return status_of(service).dwCurrentState == state; }, budget);
}

// As the agent does: start, wait for running, then open the pipe with retries.
std::optional<kc::ipc::IpcClient> start_and_connect() {
  ServiceHandle service = open_service(SERVICE_START | SERVICE_QUERY_STATUS);
  if (!service) {
    ADD_FAILURE() << "open service: " << ::GetLastError();
    return std::nullopt;
  }
  if (status_of(service.get()).dwCurrentState != SERVICE_RUNNING) {
    if (!::StartServiceW(service.get(), 0, nullptr) && ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
      const DWORD error = ::GetLastError();
      const auto status = status_of(service.get());
      ADD_FAILURE() << "start: " << error << " state " << status.dwCurrentState << " exit " << status.dwWin32ExitCode
                    << " specific " << status.dwServiceSpecificExitCode;
      return std::nullopt;
    }
    // Wine: the first start in a fresh prefix, on a loaded machine, takes far
    // longer than the agent's 5 s; this checks the service, not Wine's speed.
    if (!wait_for_state(service.get(), SERVICE_RUNNING)) {
      const auto status = status_of(service.get());
      ADD_FAILURE() << "state " << status.dwCurrentState << " exit " << status.dwWin32ExitCode << " specific "
                    << status.dwServiceSpecificExitCode;
      return std::nullopt;
    }
  }
  std::optional<kc::ipc::IpcClient> client;
  if (!eventually([&] {
        auto opened = kc::ipc::open_client(kc::ipc::SERVICE_PIPE_NAME);
        if (opened) client.emplace(std::move(*opened));
        return client.has_value();
      })) {
    ADD_FAILURE() << "pipe never opened; state " << status_of(service.get()).dwCurrentState;
  }
  return client;
}

// The service manager knows no service of the name, at once: the removal
// that deleted it has ended.
void expect_no_service() {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ServiceHandle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_QUERY_STATUS));
  EXPECT_FALSE(service);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// The copy the set-up installs and registers.
fs::path installed_program() { return kc::service::install_dir() / L"kestal-core-service.exe"; }

std::optional<DWORD> machine_dword(const wchar_t* key, const wchar_t* value) {
  DWORD data = 0;
  DWORD size = sizeof data;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return data;
}

std::string read_text(const fs::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (file && ::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  return text;
}

constexpr const wchar_t* kThrottlingKey = LR"(SYSTEM\CurrentControlSet\Control\Power\PowerThrottling)";
constexpr const wchar_t* kDeliveryKey = LR"(SOFTWARE\Policies\Microsoft\Windows\DeliveryOptimization)";

std::string module_state(kc::ipc::IpcClient& client, std::string_view id) {
  auto reply = kc::ipc::send_request(client, Request::ListModules{});
  if (!reply || !std::holds_alternative<Response::Modules>(*reply)) return "no reply";
  for (const auto& row : std::get<Response::Modules>(*reply).modules) {
    if (row.id == id) return std::string(kc::module_api::wire_word(row.state));
  }
  return "missing";
}

TEST(InstalledService, InstallsRunsOnDemandStopsReinstallsAndIsRemoved) {
  const MachineWide exclusive;
  const RemovedAtEnd cleanup;

  const fs::path data = kc::service::machine_data_dir().data_dir;
  const fs::path install = kc::service::install_dir();
  ASSERT_EQ(run_elevated(L"--uninstall"), 0u) << "uninstall with nothing installed";
  const auto delivery_before = machine_dword(kDeliveryKey, L"DODownloadMode");
  const auto throttling_before = machine_dword(kThrottlingKey, L"PowerThrottlingOff");

  // Set-up and the registration it leaves.
  ASSERT_EQ(run_elevated(L"--install"), 0u);
  EXPECT_TRUE(fs::exists(install / L"kestal-core-service.exe"));
  {
    ServiceHandle service = open_service(SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    DWORD needed = 0;
    ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<std::byte> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(::QueryServiceConfigW(service.get(), config, needed, &needed));
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + (install / L"kestal-core-service.exe").wstring() + L"\"");
    EXPECT_EQ(std::wstring(config->lpDisplayName), L"KESTAL Core System Service");
    const std::wstring account = config->lpServiceStartName ? config->lpServiceStartName : L"";
    EXPECT_TRUE(account.empty() || account == L"LocalSystem") << kc::sys::to_utf8(account);
    ::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
    std::vector<std::byte> described(needed);
    ASSERT_TRUE(::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION,
                                       reinterpret_cast<BYTE*>(described.data()), needed, &needed));
    EXPECT_THAT(kc::sys::to_utf8(reinterpret_cast<SERVICE_DESCRIPTIONW*>(described.data())->lpDescription),
                ::testing::StartsWith("Applies and restores the KESTAL Core optimizations"));
    EXPECT_EQ(status_of(service.get()).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  }

  // Started on demand, answered on its pipe; a machine-wide change is recorded.
  {
    auto client = start_and_connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->agent_version(), "0.2.0");
    EXPECT_EQ(module_state(*client, "delivery-optimization"), "inactive");
    auto applied = kc::ipc::send_request(*client, Request::Apply{"delivery-optimization"});
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, Response(Response::Done{}));
    EXPECT_EQ(machine_dword(kDeliveryKey, L"DODownloadMode"), std::optional<DWORD>(0));
    EXPECT_EQ(module_state(*client, "delivery-optimization"), "active");
    // Power throttling needs a power-throttling capable system; where it has one, it changes HKLM too.
    if (module_state(*client, "power-throttling") != "unsupported") {
      auto throttling = kc::ipc::send_request(*client, Request::Apply{"power-throttling"});
      ASSERT_TRUE(throttling);
      EXPECT_EQ(*throttling, Response(Response::Done{}));
      EXPECT_EQ(machine_dword(kThrottlingKey, L"PowerThrottlingOff"), std::optional<DWORD>(1));
    }
    auto refused = kc::ipc::send_request(*client, Request::Snapshot{});
    ASSERT_TRUE(refused);
    EXPECT_TRUE(std::holds_alternative<Response::Error>(*refused));
  }

  // A stop: stop pending with its hint, then stopped, and the process ends with 0.
  {
    ServiceHandle service = open_service(SERVICE_STOP | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    const DWORD process_id = status_of(service.get()).dwProcessId;
    Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    ASSERT_TRUE(process);
    SERVICE_STATUS status{};
    ASSERT_TRUE(::ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    if (status.dwCurrentState == SERVICE_STOP_PENDING) {
      EXPECT_EQ(status.dwWaitHint, 5000u);
    }
    EXPECT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED));
    ASSERT_EQ(::WaitForSingleObject(process.get(), static_cast<DWORD>(kPatience.count())), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);
  }

  // Re-installing over a running service, again and again.
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(start_and_connect()) << "round " << round;
    ASSERT_EQ(run_elevated(L"--install"), 0u) << "round " << round;
  }
  {
    ServiceHandle service = open_service(SERVICE_QUERY_STATUS);
    EXPECT_EQ(status_of(service.get()).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    auto client = start_and_connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(module_state(*client, "delivery-optimization"), "active") << "the store survives re-installs";
  }

  // Removal restores, deletes and cleans up; a second removal finds nothing.
  ASSERT_EQ(run_elevated(L"--uninstall"), 0u);
  EXPECT_EQ(machine_dword(kDeliveryKey, L"DODownloadMode"), delivery_before);
  EXPECT_EQ(machine_dword(kThrottlingKey, L"PowerThrottlingOff"), throttling_before);
  expect_no_service();
  EXPECT_FALSE(fs::exists(install));
  EXPECT_FALSE(fs::exists(data)) << "nothing left, not even the set-up's log";
  EXPECT_EQ(run_elevated(L"--uninstall"), 0u);
}

// The names Windows is to delete at its next start (each source of a pending
// rename whose target is empty), as NT paths.
constexpr const wchar_t* kSessionManager = LR"(SYSTEM\CurrentControlSet\Control\Session Manager)";
constexpr const wchar_t* kPendingRenames = L"PendingFileRenameOperations";

std::vector<std::wstring> pending_renames() {
  DWORD size = 0;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames, RRF_RT_REG_MULTI_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
    return {};
  }
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPendingRenames, RRF_RT_REG_MULTI_SZ, nullptr, data.data(),
                     &size) != ERROR_SUCCESS) {
    return {};
  }
  data.resize(size / sizeof(wchar_t));
  // Pairs of source and target; an empty string is a name in its own right here.
  std::vector<std::wstring> names;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t nul = data.find(L'\0', at);
    names.emplace_back(data, at, nul == std::wstring::npos ? std::wstring::npos : nul - at);
    if (nul == std::wstring::npos) break;
    at = nul + 1;
  }
  // The list ends in two NULs: the last "name" is no entry.
  while (!names.empty() && names.size() % 2 != 0 && names.back().empty()) names.pop_back();
  return names;
}

// Without the mark of recent Windows ("*1") and the NT prefix.
std::wstring_view bare_path(std::wstring_view nt_path) {
  if (nt_path.starts_with(L'*'))
    nt_path.remove_prefix(std::min(nt_path.find_first_not_of(L"0123456789", 1), nt_path.size()));
  if (nt_path.starts_with(L"\\??\\")) nt_path.remove_prefix(4);
  return nt_path;
}

bool same_path(std::wstring_view nt_path, const fs::path& path) {
  const std::wstring_view text = bare_path(nt_path);
  const std::wstring wanted = path.wstring();
  return ::CompareStringOrdinal(text.data(), static_cast<int>(text.size()), wanted.data(),
                                static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
}

bool deleted_at_restart(const fs::path& path) {
  const auto names = pending_renames();
  for (std::size_t i = 0; i + 1 < names.size(); i += 2) {
    if (same_path(names[i], path) && names[i + 1].empty()) return true;
  }
  return false;
}

// Leaves the prefix's next start with nothing of this test to delete.
void forget_deletions_below(const fs::path& folder) {
  const auto names = pending_renames();
  std::wstring kept;
  for (std::size_t i = 0; i + 1 < names.size(); i += 2) {
    const std::wstring_view source = bare_path(names[i]);
    const std::wstring root = folder.wstring();
    if (source.size() >= root.size() && same_path(source.substr(0, root.size()), folder)) continue;
    kept += names[i] + L'\0' + names[i + 1] + L'\0';
  }
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return;
  }
  if (kept.empty()) {
    ::RegDeleteValueW(key, kPendingRenames);
  } else {
    kept += L'\0';
    ::RegSetValueExW(key, kPendingRenames, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                     static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
  }
  ::RegCloseKey(key);
}

// A file of this test's own that the next restart is to delete, as another
// program's would be: the set-up must leave it there. Taken out again at the end.
class ScheduledElsewhere {
public:
  ScheduledElsewhere() {
    folder_ = fs::temp_directory_path() / (L"kc-e2e-scheduled-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                           std::to_wstring(::GetTickCount64()));
    fs::create_directories(folder_);
    const fs::path path = file();
    Handle made(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    EXPECT_TRUE(made);
    made.reset();
    EXPECT_TRUE(::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) << ::GetLastError();
  }
  ~ScheduledElsewhere() {
    forget_deletions_below(folder_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  ScheduledElsewhere(const ScheduledElsewhere&) = delete;
  ScheduledElsewhere& operator=(const ScheduledElsewhere&) = delete;
  [[nodiscard]] fs::path file() const { return folder_ / L"theirs.tmp"; }

private:
  fs::path folder_;
};

// Someone else's handle on the installed program, as a virus scanner or a
// preview holds a new file (read sharing only; the install folder lets Users
// read), while the service runs it: removal waits for the service's own
// process, deletes the service and leaves the file to the next restart.
TEST(InstalledService, RemovalWhileAReaderHoldsTheProgramDeletesTheServiceAndLeavesTheFileForTheRestart) {
  const MachineWide exclusive;
  const RemovedAtEnd cleanup;
  const kc::sys::testing::SavedRestartOperations saved;
  const fs::path program = installed_program();
  const fs::path install = program.parent_path();
  ASSERT_EQ(run_elevated(L"--install"), 0u);
  ASSERT_TRUE(start_and_connect());
  DWORD service_process = 0;
  {
    ServiceHandle service = open_service(SERVICE_QUERY_STATUS);
    service_process = status_of(service.get()).dwProcessId;
  }
  Handle running(::OpenProcess(SYNCHRONIZE, FALSE, service_process));
  ASSERT_TRUE(running);
  {
    Handle reader(::CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader) << ::GetLastError();
    EXPECT_EQ(run_elevated(L"--uninstall"), 0u);
    EXPECT_EQ(::WaitForSingleObject(running.get(), 0), WAIT_OBJECT_0) << "the service's process ended first";
    expect_no_service();
    EXPECT_TRUE(fs::exists(program));
    EXPECT_TRUE(deleted_at_restart(program));
    EXPECT_TRUE(deleted_at_restart(install));
  }
  // Once the reader has let go, a reinstall takes its program and its folder
  // out of what the restart deletes, and nothing else; the agent reaches the
  // reinstalled service. Recent Windows writes every source with a mark
  // ("*1\\??\\C:\\..."), and may use the second value: the operations are
  // rewritten so, beside another program's deletion and rename and what it
  // put after the end of the list.
  const ScheduledElsewhere theirs;
  ASSERT_TRUE(deleted_at_restart(theirs.file()));
  const auto pending = pending_renames();
  std::wstring first;
  std::wstring second;
  for (std::size_t i = 0; i + 1 < pending.size(); i += 2) {
    const std::wstring operation = L"*1" + pending[i] + L'\0' + pending[i + 1] + L'\0';
    (same_path(pending[i], install) ? second : first) += operation;
  }
  const std::wstring their_rename = L"*2\\??\\" + theirs.file().wstring() + L'\0' + L"!*2\\??\\" +
                                    (theirs.file().parent_path() / L"theirs.new").wstring() + L'\0';
  const std::wstring after_the_end = L"written after the end"s + L'\0' + L'\0';
  first += their_rename + L'\0' + after_the_end;
  second += L'\0';
  ASSERT_NE(first.find(L"*1\\??\\" + program.wstring() + L'\0' + L'\0'), std::wstring::npos);
  ASSERT_NE(second.find(L"*1\\??\\" + install.wstring() + L'\0' + L'\0'), std::wstring::npos);
  ASSERT_TRUE(kc::sys::testing::write_restart_operations(kc::sys::testing::kRestartOperations, first));
  ASSERT_TRUE(kc::sys::testing::write_restart_operations(kc::sys::testing::kRestartOperations2, second));

  ASSERT_EQ(run_elevated(L"--install"), 0u);
  std::wstring expected = first;
  const std::wstring ours = L"*1\\??\\" + program.wstring() + L'\0' + L'\0';
  expected.erase(expected.find(ours), ours.size());
  EXPECT_EQ(kc::sys::testing::restart_operations_in(kc::sys::testing::kRestartOperations), expected);
  EXPECT_EQ(kc::sys::testing::restart_operations_in(kc::sys::testing::kRestartOperations2), std::nullopt);
  EXPECT_FALSE(deleted_at_restart(program));
  EXPECT_FALSE(deleted_at_restart(install));
  EXPECT_TRUE(deleted_at_restart(theirs.file()));
  // What this test made up goes before the removal below writes its own.
  ASSERT_TRUE(kc::sys::testing::write_restart_operations(kc::sys::testing::kRestartOperations, std::nullopt));
  {
    auto client = start_and_connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->agent_version(), "0.2.0");
    EXPECT_NE(module_state(*client, "delivery-optimization"), "no reply");
  }
  // A later removal, with nobody holding the program, takes all of it.
  EXPECT_EQ(run_elevated(L"--uninstall"), 0u);
  EXPECT_FALSE(fs::exists(install));
  EXPECT_FALSE(deleted_at_restart(program));
  forget_deletions_below(install);
}

// Anyone may start the installed program (its folder lets Users read and run
// it); such a process, suspended and so never ending, is not the service: the
// removal waits for the service's own process only, deletes the service and
// leaves the file that process runs to the restart.
TEST(InstalledService, RemovalWhileAUserRunsTheInstalledProgramDeletesTheService) {
  const MachineWide exclusive;
  const RemovedAtEnd cleanup;
  ASSERT_EQ(run_elevated(L"--install"), 0u);
  const fs::path program = installed_program();
  kc::sys::testing::SuspendedProcess user(program);
  ASSERT_TRUE(user.running());
  EXPECT_EQ(run_elevated(L"--uninstall"), 0u);
  expect_no_service();
  EXPECT_TRUE(!fs::exists(program) || deleted_at_restart(program));
  user.kill();
  // What the restart was to delete goes now.
  EXPECT_EQ(run_elevated(L"--uninstall"), 0u);
  EXPECT_FALSE(fs::exists(program.parent_path()));
  forget_deletions_below(program.parent_path());
}

// A removal that cannot put a machine-wide setting back (another program
// holds the store) keeps the service, its program and its store, and says so
// with exit code 3, which the agent's before-uninstall hook takes for "keep
// the product"; the next removal restores and removes.
static_assert(kc::service::EXIT_NOT_RESTORED == static_cast<int>(kc::hooks::kServiceNotRestoredExitCode),
              "the hook reads the removal's exit code");

TEST(InstalledService, ARemovalThatCannotRestoreExitsWithThreeAndKeepsTheService) {
  const MachineWide exclusive;
  const RemovedAtEnd cleanup;
  const auto delivery_before = machine_dword(kDeliveryKey, L"DODownloadMode");
  ASSERT_EQ(run_elevated(L"--install"), 0u);
  {
    auto client = start_and_connect();
    ASSERT_TRUE(client);
    auto applied = kc::ipc::send_request(*client, Request::Apply{"delivery-optimization"});
    ASSERT_TRUE(applied);
    ASSERT_EQ(*applied, Response(Response::Done{}));
  }
  {
    Handle lock(::CreateFileW((kc::service::machine_data_dir().data_dir / L"snapshots.lock").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(lock);
    OVERLAPPED at{};
    ASSERT_TRUE(::LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
    EXPECT_EQ(run_elevated(L"--uninstall"), static_cast<DWORD>(kc::hooks::kServiceNotRestoredExitCode));
  }
  EXPECT_TRUE(open_service(SERVICE_QUERY_STATUS));
  EXPECT_TRUE(fs::exists(installed_program()));
  EXPECT_EQ(machine_dword(kDeliveryKey, L"DODownloadMode"), std::optional<DWORD>(0));
  EXPECT_EQ(run_elevated(L"--uninstall"), 0u);
  expect_no_service();
  EXPECT_EQ(machine_dword(kDeliveryKey, L"DODownloadMode"), delivery_before);
}

// A user's process that runs the installed program keeps its file from being
// replaced, not from being renamed: an update moves it aside for the restart
// to delete, puts the new program in its place and succeeds; the deletion of
// the copy, in whichever form Windows wrote it, stays through later set-ups,
// which never take the new program for it.
TEST(InstalledService, AnUpdateWhileAUserRunsTheInstalledProgramMovesItAsideForTheRestart) {
  const MachineWide exclusive;
  const RemovedAtEnd cleanup;
  const kc::sys::testing::SavedRestartOperations saved;
  ASSERT_EQ(run_elevated(L"--install"), 0u);
  const fs::path program = installed_program();
  const fs::path install = program.parent_path();
  const fs::path aside = install / L"kestal-core-service.exe.1.old";
  kc::sys::testing::SuspendedProcess user(program);
  ASSERT_TRUE(user.running());
  ASSERT_TRUE(start_and_connect());

  EXPECT_EQ(run_elevated(L"--install"), 0u);
  EXPECT_TRUE(user.running());
  EXPECT_TRUE(fs::exists(aside));
  EXPECT_TRUE(read_text(program) == read_text(own_folder() / L"kestal-core-service.exe")) << "the new program";
  EXPECT_TRUE(deleted_at_restart(aside));
  EXPECT_FALSE(deleted_at_restart(program));
  EXPECT_FALSE(deleted_at_restart(install));
  EXPECT_THAT(read_text(kc::service::machine_data_dir().data_dir / L"logs" / L"service-setup.log"),
              ::testing::HasSubstr("the old program still in use is moved aside and deleted at the next restart"));
  {
    auto client = start_and_connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->agent_version(), "0.2.0");
  }

  // As recent Windows writes it, the copy's deletion stays through another update.
  const auto first = kc::sys::testing::restart_operations_in(kc::sys::testing::kRestartOperations);
  ASSERT_TRUE(first);
  std::wstring marked;
  for (std::size_t at = 0; at < first->size();) {
    const std::size_t end = first->find(L'\0', at);
    const std::wstring_view name(first->data() + at, (end == std::wstring::npos ? first->size() : end) - at);
    marked += (name.starts_with(L"\\??\\") ? L"*1" : L"") + std::wstring(name) + L'\0';
    at = end == std::wstring::npos ? first->size() : end + 1;
  }
  const std::wstring copy = L"*1\\??\\" + aside.wstring() + L'\0' + L'\0';
  ASSERT_NE(marked.find(copy), std::wstring::npos);
  ASSERT_TRUE(kc::sys::testing::write_restart_operations(kc::sys::testing::kRestartOperations, marked));
  EXPECT_EQ(run_elevated(L"--install"), 0u);
  const auto after = kc::sys::testing::restart_operations_in(kc::sys::testing::kRestartOperations);
  ASSERT_TRUE(after);
  EXPECT_NE(after->find(copy), std::wstring::npos);

  // Removal while the user's process still runs: the service goes, the copy
  // that still runs is left for the restart.
  EXPECT_EQ(run_elevated(L"--uninstall"), 0u);
  expect_no_service();
  EXPECT_TRUE(!fs::exists(aside) || deleted_at_restart(aside));
  user.kill();
  EXPECT_EQ(run_elevated(L"--uninstall"), 0u);
  EXPECT_FALSE(fs::exists(install));
}

TEST(InstalledService, StopsAboutAMinuteAfterItsLastRequestAndTheNextRequestStartsItAgain) {
  const MachineWide exclusive;
  const RemovedAtEnd cleanup;
  ASSERT_EQ(run_elevated(L"--install"), 0u);
  {
    auto client = start_and_connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(kc::ipc::send_request(*client, Request::ListModules{}));
  }
  const auto last_request = std::chrono::steady_clock::now();
  ServiceHandle service = open_service(SERVICE_QUERY_STATUS);
  ASSERT_TRUE(service);
  ASSERT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED, 60s + kPatience));
  // Never before the minute. How long after it the stop is seen here depends on
  // how busy the machine is; the service's own reckoning, in its log, is that
  // it stopped at its first check past the minute (checks are 5 s apart, and
  // one may wake late).
  EXPECT_GE(std::chrono::steady_clock::now() - last_request, 58s);
  const auto log = read_text(kc::service::machine_data_dir().data_dir / L"logs" / L"service.log");
  std::smatch stopped;
  ASSERT_TRUE(std::regex_search(log, stopped, std::regex("idle, stopping idle_secs=([0-9]+)"))) << log;
  EXPECT_GE(std::stoi(stopped[1]), 60);
  EXPECT_LE(std::stoi(stopped[1]), 70);

  // As the agent's link does after its kept connection failed: start again, ask again.
  auto again = start_and_connect();
  ASSERT_TRUE(again);
  auto reply = kc::ipc::send_request(*again, Request::ListModules{});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(std::holds_alternative<Response::Modules>(*reply));
  EXPECT_EQ(run_elevated(L"--uninstall"), 0u);
}

// What stands beside the machine data folder under a name the set-up and the
// service set a folder aside with, and is not in `known` (left by an earlier
// test that stopped short).
std::vector<fs::path> set_aside_beside(const fs::path& data, const std::vector<fs::path>& known = {}) {
  std::vector<fs::path> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(data.parent_path(), ignored)) {
    if (entry.path().filename().wstring().starts_with(data.filename().wstring() + L".untrusted-") &&
        std::find(known.begin(), known.end(), entry.path()) == known.end()) {
      found.push_back(entry.path());
    }
  }
  return found;
}

void write_text(const fs::path& path, std::string_view text) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  ASSERT_TRUE(file && ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
}

// Installed, and then its machine data folder deleted, as a cleaning tool
// may while the service stays registered.
void install_and_lose_the_data_folder() {
  ASSERT_EQ(run_elevated(L"--install"), 0u);
  ASSERT_TRUE(kc::service::remove_tree(kc::service::machine_data_dir().data_dir));
}

// Gone while the service stayed registered (a cleaning tool), the machine
// data folder is made again by a user, with the list its parent hands down
// and links inside to files of theirs; then the service is started, as any
// interactive user may. It sets that folder aside and writes nothing through
// it: its log and its store are its own, in a folder made anew. What the user
// made there, a link named as the store among it, holds nobody's originals:
// the removal keeps what was set aside, as it was, and finishes.
TEST(InstalledService, ADataFolderAUserMadeInTheMeantimeIsSetAsideAndNothingIsWrittenThroughIt) {
  const MachineWide exclusive;
  const RemovedAtEnd cleanup;
  const fs::path data = kc::service::machine_data_dir().data_dir;
  ASSERT_NO_FATAL_FAILURE(install_and_lose_the_data_folder());

  const fs::path theirs = fs::temp_directory_path() / (L"kc-e2e-theirs-" + std::to_wstring(::GetCurrentProcessId()));
  fs::create_directories(theirs);
  write_text(theirs / L"notes.txt", "theirs");
  write_text(theirs / L"store.json", R"({"delivery-optimization":{"planted":1}})");
  fs::create_directories(data / L"logs");
  ASSERT_TRUE(::CreateHardLinkW((data / L"logs" / L"service.log").c_str(), (theirs / L"notes.txt").c_str(), nullptr));
  ASSERT_TRUE(::CreateHardLinkW((data / L"snapshots.json").c_str(), (theirs / L"store.json").c_str(), nullptr));
  const auto earlier = set_aside_beside(data);

  {
    auto client = start_and_connect();
    ASSERT_TRUE(client);
    // The planted record is not the service's: nothing reads as applied.
    EXPECT_EQ(module_state(*client, "delivery-optimization"), "inactive");
  }
  EXPECT_EQ(read_text(theirs / L"notes.txt"), "theirs");
  EXPECT_EQ(read_text(theirs / L"store.json"), R"({"delivery-optimization":{"planted":1}})");
  const auto aside = set_aside_beside(data, earlier);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0] / L"snapshots.json"), R"({"delivery-optimization":{"planted":1}})");
  const std::string log = read_text(data / L"logs" / L"service.log");
  EXPECT_THAT(log, ::testing::HasSubstr("service starting version=0.2.0"));
  EXPECT_THAT(log, ::testing::HasSubstr("machine data folder set aside aside=" + kc::sys::to_utf8(aside[0].wstring()) +
                                        " store=false"));

  // Nor does a folder that a user makes under a set-aside name, which no run
  // set aside.
  fs::path planted = data;
  planted += L".untrusted-planted";
  fs::create_directories(planted);
  write_text(planted / L"snapshots.json", R"({"delivery-optimization":{"planted":1}})");
  EXPECT_EQ(run_elevated(L"--uninstall"), 0u);
  EXPECT_EQ(read_text(aside[0] / L"snapshots.json"), R"({"delivery-optimization":{"planted":1}})");
  EXPECT_TRUE(kc::service::remove_tree(aside[0]));
  EXPECT_TRUE(kc::service::remove_tree(planted));
  EXPECT_TRUE(kc::service::remove_tree(theirs));
}

// A folder that cannot be made the service's own (here a user's that they
// hold open, so that it cannot be set aside): the service writes nothing
// there, serves nothing, and stops at once with the service-specific exit
// code 10, which the service manager shows; an install meanwhile writes
// nothing there either and exits 10.
TEST(InstalledService, ADataFolderThatCannotBeMadeItsOwnStopsTheServiceAndFailsAnInstallWithExitCodeTen) {
  const MachineWide exclusive;
  const RemovedAtEnd cleanup;
  const fs::path data = kc::service::machine_data_dir().data_dir;
  ASSERT_NO_FATAL_FAILURE(install_and_lose_the_data_folder());
  fs::create_directories(data);
  const auto earlier = set_aside_beside(data);
  {
    Handle held(::CreateFileW(data.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(held);
    ServiceHandle service = open_service(SERVICE_START | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    ASSERT_TRUE(::StartServiceW(service.get(), 0, nullptr)) << ::GetLastError();
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED));
    const auto status = status_of(service.get());
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(status.dwServiceSpecificExitCode, 10u);
    EXPECT_FALSE(kc::ipc::open_client(kc::ipc::SERVICE_PIPE_NAME));
    EXPECT_TRUE(fs::is_empty(data));
    EXPECT_TRUE(set_aside_beside(data, earlier).empty());

    EXPECT_EQ(run_elevated(L"--install"), 10u);
    EXPECT_TRUE(fs::is_empty(data));
    EXPECT_TRUE(set_aside_beside(data, earlier).empty());
  }
  // Let go, the folder is set aside at the next start, and the service runs.
  {
    auto client = start_and_connect();
    ASSERT_TRUE(client);
  }
  EXPECT_EQ(run_elevated(L"--uninstall"), 0u);
  for (const auto& aside : set_aside_beside(data, earlier)) EXPECT_TRUE(kc::service::remove_tree(aside));
}

// The set-up's log as the next run leaves it, read through a handle opened
// now: a removal that succeeds deletes it with its folder.
class SetupLog {
public:
  SetupLog()
      : file_(::CreateFileW((kc::service::machine_data_dir().data_dir / L"logs" / L"service-setup.log").c_str(),
                            GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr)) {}
  [[nodiscard]] std::string text() const {
    auto bytes = kc::sys::read_whole_file(file_.get());
    return bytes ? *bytes : "unread: " + kc::sys::format_sys_error(bytes.error());
  }

private:
  Handle file_;
};

// Any user may open a handle to the service. DeleteService then only marks
// it: the removal says so and removes all the rest; the service stays
// registered until the handle is closed. An install meanwhile waits for it
// within its budget, then fails with 1 and says why; once the handle is
// closed while it waits, it installs anew.
TEST(InstalledService, AServiceHeldOpenIsMarkedForDeletionAndAnInstallWaitsForIt) {
  const MachineWide exclusive;
  const RemovedAtEnd cleanup;
  ASSERT_EQ(run_elevated(L"--install"), 0u);
  ServiceHandle held = open_service(SERVICE_QUERY_STATUS);
  ASSERT_TRUE(held);
  {
    const SetupLog log;
    EXPECT_EQ(run_elevated(L"--uninstall"), 0u);
    EXPECT_THAT(log.text(), ::testing::HasSubstr("the service is marked for deletion and goes when the last handle to "
                                                 "it is closed"));
    EXPECT_THAT(log.text(), ::testing::HasSubstr("system service removed ok=true service=marked for deletion"));
  }
  EXPECT_TRUE(open_service(SERVICE_QUERY_STATUS)) << "marked, and still registered";
  EXPECT_FALSE(fs::exists(kc::service::install_dir()));

  EXPECT_EQ(run_elevated(L"--install"), 1u);
  EXPECT_THAT(
      SetupLog().text(),
      ::testing::HasSubstr("installing the system service failed error=KESTALCoreService is marked for deletion "
                           "and another program still holds it open: it goes when the last handle to it is "
                           "closed"));

  std::thread let_go([&] {
    std::this_thread::sleep_for(2s);
    held.reset();
  });
  EXPECT_EQ(run_elevated(L"--install"), 0u);
  let_go.join();
  auto client = start_and_connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->agent_version(), "0.2.0");
}

// The running service, with a library planted beside its installed program:
// a library asked for by its name alone once the service has started comes
// from the system folder only. Wine: every library the service asks for by
// name after its start is one of Wine's own, which Wine loads whatever file of
// the name lies beside the program; so the test has the service ask, from a
// thread of its own there.
TEST(InstalledService, ALibraryAskedForByNameAfterTheStartIsNeverTheOneBesideTheProgram) {
  const MachineWide exclusive;
  const RemovedAtEnd cleanup;
  ASSERT_EQ(run_elevated(L"--install"), 0u);
  const fs::path program = kc::service::install_dir() / L"kestal-core-service.exe";
  const kc::sys::testing::PlantedLibrary planted(program.parent_path(), L"kc-planted.dll");
  ASSERT_TRUE(planted.planted());
  const auto client = start_and_connect();
  ASSERT_TRUE(client);

  ServiceHandle service = open_service(SERVICE_QUERY_STATUS);
  ASSERT_TRUE(service);
  const DWORD id = status_of(service.get()).dwProcessId;
  Handle process(::OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                   PROCESS_VM_READ | PROCESS_VM_WRITE | SYNCHRONIZE,
                               FALSE, id));
  ASSERT_TRUE(process) << ::GetLastError();
  // The process the id named when it was opened: the installed program, still the service.
  const std::wstring image = kc::sys::to_wide(kc::sys::process_image_path(process.get()).value_or(""));
  EXPECT_EQ(::CompareStringOrdinal(image.c_str(), -1, program.c_str(), -1, /* ignore case */ TRUE), CSTR_EQUAL)
      << kc::sys::to_utf8(image);
  ASSERT_EQ(status_of(service.get()).dwProcessId, id);

  ASSERT_TRUE(kc::sys::testing::load_by_name_in(process.get(), L"kc-planted.dll"));
  EXPECT_FALSE(planted.loaded());
}

TEST(ServiceProgram, CarriesItsVersionAndTheApplicationIcon) {
  const fs::path program = own_folder() / L"kestal-core-service.exe";
  using kc::sys::testing::version_text;
  EXPECT_EQ(version_text(program, L"FileVersion"), std::optional<std::wstring>(L"0.2.0"));
  EXPECT_EQ(version_text(program, L"ProductVersion"), std::optional<std::wstring>(L"0.2.0"));
  EXPECT_EQ(version_text(program, L"FileDescription"), std::optional<std::wstring>(L"KESTAL Core System Service"));
  EXPECT_EQ(version_text(program, L"OriginalFilename"), std::optional<std::wstring>(L"kestal-core-service.exe"));

  kc::sys::Library image(
      ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(image);
  EXPECT_NE(::FindResourceW(image.get(), MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
}

// The program itself ends its process at once: a return from its main into
// the C runtime would run static destructors beside "ipc-client" threads that
// may still be serving. Started outside the service manager, it ends with 2.
TEST(ServiceProgram, EndsItsProcessWithoutTheCRuntimesExit) {
  const auto end = kc::sys::testing::run_watching_the_end(own_folder() / L"kestal-core-service.exe", L"");
  EXPECT_EQ(end.problem, "");
  EXPECT_FALSE(end.through_exit_process);
  EXPECT_EQ(end.exit_code, std::optional<DWORD>(2));
}

TEST(ServiceProgram, StartedOutsideTheServiceManagerExitsWithTwoAndLogsNothing) {
  const MachineWide exclusive;
  const fs::path log = kc::service::machine_data_dir().data_dir / L"logs" / L"service.log";
  std::error_code ignored;
  fs::remove(log, ignored);

  for (const wchar_t* arguments : {L"", L"--INSTALL", L"-x --install"}) {
    std::wstring command = L"\"" + (own_folder() / L"kestal-core-service.exe").wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(
        ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    ASSERT_EQ(::WaitForSingleObject(process.get(), static_cast<DWORD>(kPatience.count())), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 2u) << kc::sys::to_utf8(arguments);
  }
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
