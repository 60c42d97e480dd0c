// The page entity over the real connection and account with stand-ins at
// their edges, the Run value in a registry key of the test's own and the
// preferences in a folder of its own.
#include "kc/settings/settings_page.hpp"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/i18n/catalog.hpp"
#include "kc/logging/init.hpp"
#include "kc/settings/startup.hpp"
#include "kc/sys/text.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-services/account.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-services/testing/account_fakes.hpp"
#include "view_fixture.hpp"

namespace kc::settings {
namespace {

namespace fs = std::filesystem;
using testing::click;
using testing::find_id;
using testing::has_text;
using ui_services::AccountState;
using ui_services::AgentConnection;
using ui_services::OperationOutcome;
using ui_services::PendingOperation;

// Answers every request at once and without error: the three queries get typed replies and
// anything else gets Done. The fixture shares this object with the connection, so a test can
// change what later status requests are told by assigning `service`.
class HealthyAgent final : public ui_services::AgentCaller {
public:
  std::expected<ipc::Response, ipc::IpcError> call(const ipc::Request& request) override {
    if (std::holds_alternative<ipc::Request::Snapshot>(request)) return ipc::Response::Snapshot{ipc::SystemSnapshot{}};
    if (std::holds_alternative<ipc::Request::ListModules>(request)) return ipc::Response::Modules{};
    if (std::holds_alternative<ipc::Request::ServiceStatus>(request)) return ipc::Response::Service{service};
    return ipc::Response::Done{};
  }
  // Starts as present, which makes the page offer "service-remove". Tests assign {false,
  // std::nullopt} to make it offer "service-install" instead.
  ipc::ServiceStatus service{true, "0.2.0"};
};

// Reports a successful start without starting a process, so no test can launch a real agent.
class NoLauncher final : public ui_services::ProcessLauncher {
public:
  std::expected<void, sys::SysError> start(const fs::path&, std::wstring_view) override { return {}; }
};

// Stands in for the permission prompt. It notes each run as file name, space and parameters,
// leaving out the folder, so expectations such as "kestal-core-service.exe --install" hold
// whatever temporary folder the test got.
class RecordingElevated final : public sys::ElevatedRunner {
public:
  std::expected<sys::ElevatedOutcome, sys::SysError> run(const fs::path& program,
                                                         std::wstring_view parameters) override {
    runs.push_back(program.filename().wstring() + L" " + std::wstring(parameters));
    return outcome;
  }
  // Read when a run executes, not when the button is clicked. Set it before the settle() that lets
  // the queued set-up run.
  std::expected<sys::ElevatedOutcome, sys::SysError> outcome = sys::ElevatedOutcome::exited(0);
  std::vector<std::wstring> runs;
};

// The process id keeps test programs running side by side apart, the tick count covers a process
// id that is used again, and the counter separates calls within one tick. "settings" could become
// "settings-4120-98765-1".
std::wstring unique_name(std::wstring_view stem) {
  static std::atomic<unsigned> counter{0};
  return std::wstring(stem) + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++);
}

// The bytes and type of a value as the registry holds them; none when absent.
std::optional<std::pair<DWORD, std::vector<std::uint8_t>>> stored_value(const std::string& key) {
  HKEY opened = nullptr;
  // Asks for the 64-bit registry view whatever the test is built as. A key that cannot be opened
  // counts as an absent value, which is what the tests expect after a removal or a failed change.
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, sys::to_wide(key).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD size = 0;
  const std::wstring name = sys::to_wide(kRunValueName);
  std::optional<std::pair<DWORD, std::vector<std::uint8_t>>> out;
  // The first query passes no buffer and only learns type and size; the second fetches the bytes.
  // If either fails, the result stays empty.
  if (::RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<std::uint8_t> data(size);
    if (::RegQueryValueExW(opened, name.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
      // The second query writes the real byte count back into `size`, so the buffer is cut to what
      // was actually read. The terminator stays in, because the bytes are compared raw.
      data.resize(size);
      out.emplace(type, std::move(data));
    }
  }
  ::RegCloseKey(opened);
  return out;
}

// Gives each test its own folder, registry key and APPDATA. The constructor only prepares these; a
// test places its agent file if it needs one, calls make(), then drives the page through press()
// and settle().
class SettingsPageTest : public ::testing::Test {
protected:
  SettingsPageTest() {
    root_ = fs::temp_directory_path() / unique_name(L"kc-settings");
    program_folder_ = root_ / L"Program Files" / L"KESTAL Core";
    appdata_ = root_ / L"AppData";
    fs::create_directories(program_folder_);
    fs::create_directories(appdata_);
    // The unique part sits one level above "Run", so the destructor can cut the path at its last
    // backslash and delete the test's whole subtree without touching other tests' keys.
    run_key_ = "Software\\kc-test\\" + sys::to_utf8(unique_name(L"settings")) + "\\Run";
    // The radio groups save into the user's configuration folder.
    const wchar_t* previous = _wgetenv(L"APPDATA");
    // Copied into a string of its own, because the pointer from _wgetenv may no longer be valid
    // once _wputenv_s changes the environment.
    if (previous) previous_appdata_ = previous;
    // The variable belongs to the whole process, so it has to be in place before a choice is saved
    // and must be put back afterwards.
    _wputenv_s(L"APPDATA", appdata_.c_str());
  }
  ~SettingsPageTest() override {
    page_.reset();
    // An empty value removes the variable, which restores the case where APPDATA was not set at
    // all.
    _wputenv_s(L"APPDATA", previous_appdata_ ? previous_appdata_->c_str() : L"");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, sys::to_wide(run_key_.substr(0, run_key_.rfind('\\'))).c_str());
    // The overload with an error code keeps a file that is still in use from throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Builds in order of dependence: the page takes the connection and the account, and the window's
  // builder draws the page. The builder dereferences page_, so the window must not be drawn again
  // after page_ is reset. The function has to return void because ASSERT_TRUE leaves it with a
  // plain return.
  void make(bool start_with_windows = false) {
    connection_.emplace(ui_services::new_agent_connection(
        h.app, {agent_, program_folder_, std::make_shared<NoLauncher>(), elevated_, setup_thread_}));
    account_.emplace(ui_services::new_account(h.app, account_fakes_.edges()));
    page_.emplace(
        new_settings_page(h.app, *connection_, *account_, start_with_windows, StartupEntry{run_key_, program_folder_}));
    auto opened = h.app.open_window({}, [this](ui_runtime::App&, ui_runtime::Window&) {
      return [this](ui_runtime::App& app, ui_runtime::Window& w) { return render_settings_page(*page_, w, app); };
    });
    ASSERT_TRUE(opened.has_value());
    window_ = *opened;
    // Observing starts after the page is built, so the count covers later notifications only.
    // Tests compare it with an earlier reading, not with a fixed number.
    notifications_ = h.app.observe(*page_, [this](ui_runtime::App&) { ++page_notifications_; });
  }
  // Alternates between the application's work and the queued set-up jobs, since each can give rise
  // to the other. With one job waiting, run_all returns 1, the application settles again, run_all
  // returns 0 and the loop ends. Tests call h.settle() alone when a set-up must stay pending.
  void settle() {
    do {
      h.settle();
    } while (setup_thread_->run_all() > 0);
    h.settle();
  }
  // Builds a new tree from the page's present state. Trees taken earlier do not change, so render
  // again after each action.
  [[nodiscard]] ui::Element render() { return render_settings_page(*page_, *window_, h.app); }
  [[nodiscard]] const SettingsPage& page() { return page_->read(h.app); }
  // Clicks a control as the user would, on a freshly built tree. The tree is held in a local
  // because `control` points into it. It does not settle, so a test can look at the state right
  // after the click.
  void press(std::string_view id) {
    const ui::Element tree = render();
    const ui::Element* control = find_id(tree, id);
    ASSERT_NE(control, nullptr) << id;
    EXPECT_TRUE(click(*control)) << id;
  }
  // Turning startup on needs a regular file of this name; the contents do not matter because
  // nothing here runs it.
  void put_agent_file() { std::ofstream(program_folder_ / L"kestal-core.exe", std::ios::binary) << "MZ"; }
  // Reads in binary so that line endings are compared as stored. A missing file gives an empty
  // string.
  [[nodiscard]] std::string settings_file() const {
    std::ifstream in(appdata_ / L"KESTAL Core" / L"settings.toml", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Must stay the first member: members are destroyed in reverse order, so the entities and the
  // subscription go before the application they belong to.
  ui_runtime::testing::Harness h;
  std::shared_ptr<HealthyAgent> agent_ = std::make_shared<HealthyAgent>();
  std::shared_ptr<RecordingElevated> elevated_ = std::make_shared<RecordingElevated>();
  // Holds set-up jobs until settle() runs them, which lets a test look at the page while one is
  // pending.
  std::shared_ptr<ui_runtime::testing::ManualExecutor> setup_thread_ =
      std::make_shared<ui_runtime::testing::ManualExecutor>();
  ui_services::testing::AccountFakes account_fakes_;
  fs::path root_;
  fs::path program_folder_;
  fs::path appdata_;
  std::optional<std::wstring> previous_appdata_;
  std::string run_key_;
  std::optional<ui_runtime::Entity<AgentConnection>> connection_;
  std::optional<ui_runtime::Entity<ui_services::Account>> account_;
  std::optional<ui_runtime::Entity<SettingsPage>> page_;
  ui_runtime::Window* window_ = nullptr;
  ui_runtime::Subscription notifications_;
  int page_notifications_ = 0;
};

TEST_F(SettingsPageTest, TheSwitchWritesTheRunValueByteForByteAndDeletesIt) {
  put_agent_file();
  make();
  kc::logging::CapturedEvents events;
  press("start-with-windows");
  EXPECT_TRUE(page().start_with_windows);
  EXPECT_FALSE(page().startup_failed);

  const auto stored = stored_value(run_key_);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->first, static_cast<DWORD>(REG_SZ));
  // The path is quoted because the test folder contains spaces; without quotes Windows could end
  // the program name at "Program".
  const std::wstring expected = L"\"" + (program_folder_ / L"kestal-core.exe").wstring() + L"\" --background";
  std::vector<std::uint8_t> bytes;
  for (const wchar_t unit : expected) {
    // The registry holds UTF-16 with the low byte first, so 'k' (0x006B) is stored as 6B 00.
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  // The terminating null character is part of the stored value and takes two bytes.
  bytes.push_back(0);
  bytes.push_back(0);
  EXPECT_EQ(stored->second, bytes);

  // Written again on every change asked for, whatever the page believes.
  ASSERT_EQ(::RegDeleteKeyValueW(HKEY_CURRENT_USER, sys::to_wide(run_key_).c_str(), L"KESTAL Core"), ERROR_SUCCESS);
  page_->update(h.app,
                [](SettingsPage& p, ui_runtime::Context<SettingsPage>& cx) { set_start_with_windows(p, true, cx); });
  EXPECT_TRUE(stored_value(run_key_).has_value());

  press("start-with-windows");
  EXPECT_FALSE(page().start_with_windows);
  EXPECT_FALSE(stored_value(run_key_).has_value());
  // Off with no value at all is no failure.
  page_->update(h.app,
                [](SettingsPage& p, ui_runtime::Context<SettingsPage>& cx) { set_start_with_windows(p, false, cx); });
  EXPECT_FALSE(page().startup_failed);
  EXPECT_TRUE(events.with_message("could not change startup entry").empty());
}

TEST_F(SettingsPageTest, AMissingAgentShowsTheNoticeUntilALaterChangeSucceeds) {
  // A folder of the agent's name is not the agent.
  fs::create_directories(program_folder_ / L"kestal-core.exe");
  make();
  kc::logging::CapturedEvents events;
  const int before = page_notifications_;
  press("start-with-windows");
  h.settle();
  EXPECT_GT(page_notifications_, before);
  // The switch follows the result, not the wish: a failed change leaves it off.
  EXPECT_FALSE(page().start_with_windows);
  EXPECT_TRUE(page().startup_failed);
  EXPECT_FALSE(stored_value(run_key_).has_value());
  const auto logged = events.with_message("could not change startup entry");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, kc::logging::Level::Error);
  EXPECT_EQ(logged[0].target, "kc_settings");
  ASSERT_NE(logged[0].field("error"), nullptr);
  EXPECT_EQ(*logged[0].field("error"), "kestal-core.exe not found next to the interface");

  const ui::Element failed = render();
  const ui::Element* notice = find_id(failed, "startup-failed");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text, "Couldn’t change the startup setting.");
  // The page lives as long as the window: later renders, after other
  // notifications, still show it.
  agent_->service = {false, std::nullopt};
  // Moving the clock on one second lets the connection pick up the changed service status, which
  // gives the page other reasons to redraw.
  h.advance(std::chrono::seconds(1));
  settle();
  EXPECT_NE(find_id(render(), "startup-failed"), nullptr);

  // Turning off succeeds without the agent and clears the notice.
  page_->update(h.app,
                [](SettingsPage& p, ui_runtime::Context<SettingsPage>& cx) { set_start_with_windows(p, false, cx); });
  EXPECT_FALSE(page().startup_failed);
  EXPECT_EQ(find_id(render(), "startup-failed"), nullptr);
}

TEST_F(SettingsPageTest, WithoutItsOwnFolderTheInterfaceCannotTurnStartupOn) {
  make();
  page_->update(h.app, [](SettingsPage& p, ui_runtime::Context<SettingsPage>& cx) {
    // An unset folder must count as a failed change, reported like a missing agent, with nothing
    // written.
    p.startup.program_folder.reset();
    set_start_with_windows(p, true, cx);
  });
  EXPECT_TRUE(page().startup_failed);
  EXPECT_FALSE(stored_value(run_key_).has_value());
}

TEST_F(SettingsPageTest, TheRadioGroupsMapTheirIndexAndIgnoreTheRest) {
  make();
  const fs::path settings = appdata_ / L"KESTAL Core" / L"settings.toml";
  // 3 and 2 are the first indices past the last choice of each group. They must neither set a
  // global nor create the file.
  choose_appearance(3, h.app);
  choose_language(2, h.app);
  EXPECT_EQ(h.app.try_global<i18n::Appearance>(), nullptr);
  EXPECT_EQ(h.app.try_global<i18n::Locale>(), nullptr);
  EXPECT_FALSE(fs::exists(settings));

  press("appearance-2");
  ASSERT_NE(h.app.try_global<i18n::Appearance>(), nullptr);
  EXPECT_EQ(*h.app.try_global<i18n::Appearance>(), i18n::Appearance::Dark);
  // Both settings are written together, so choosing only an appearance also stores the language in
  // effect, here the English default.
  EXPECT_EQ(settings_file(), "locale = \"en\"\nappearance = \"dark\"\n");
  press("language-1");
  ASSERT_NE(h.app.try_global<i18n::Locale>(), nullptr);
  EXPECT_EQ(*h.app.try_global<i18n::Locale>(), i18n::Locale::Ar);
  // Changing the language keeps the appearance chosen before it.
  EXPECT_EQ(settings_file(), "locale = \"ar\"\nappearance = \"dark\"\n");
  EXPECT_TRUE(has_text(render(), "الإعدادات"));
  choose_appearance(1, h.app);
  choose_language(0, h.app);
  EXPECT_EQ(settings_file(), "locale = \"en\"\nappearance = \"light\"\n");
}

TEST_F(SettingsPageTest, TheServiceButtonsRunTheSetUpOnceAtATime) {
  make();
  settle();
  ASSERT_NE(find_id(render(), "service-remove"), nullptr);
  // An install started elsewhere (the permission banner) is still running.
  connection_->update(h.app, [](AgentConnection& c, AgentConnection::Context& cx) {
    c.run_service_setup(ui_services::kInstallServiceArgument, PendingOperation::install_service(), cx);
  });
  // Deliberately not settle(), which would also run the queued install and end the pending state.
  h.settle();
  const ui::Element pending = render();
  EXPECT_FALSE(click(*find_id(pending, "service-remove")));
  // Even a click that gets through changes nothing while it runs.
  page_->update(h.app, [&](SettingsPage& p, ui_runtime::Context<SettingsPage>&) { remove_service_clicked(p, h.app); });
  EXPECT_EQ(connection_->read(h.app).pending(), PendingOperation::install_service());
  settle();
  // Exactly one run shows that the removal clicked in the meantime was dropped, not queued for
  // later.
  EXPECT_EQ(elevated_->runs, std::vector<std::wstring>{L"kestal-core-service.exe --install"});

  // A removal that fails is told under the card.
  elevated_->outcome = sys::ElevatedOutcome::exited(1);
  press("service-remove");
  settle();
  EXPECT_EQ(elevated_->runs.back(), L"kestal-core-service.exe --uninstall");
  EXPECT_EQ(connection_->read(h.app).outcome(), OperationOutcome::Failed);
  const ui::Element failed = render();
  ASSERT_NE(find_id(failed, "service-failed"), nullptr);
  EXPECT_TRUE(has_text(failed, "Couldn’t change this setting. Your original settings are unchanged."));

  // The next start clears it.
  agent_->service = {false, std::nullopt};
  h.advance(std::chrono::seconds(1));
  settle();
  elevated_->outcome = sys::ElevatedOutcome::declined();
  press("service-install");
  // The new set-up has started but not run, so the old failure notice must go at the start and not
  // at the result.
  h.settle();
  EXPECT_EQ(find_id(render(), "service-failed"), nullptr);
  settle();
  // A refused permission is no failure: it is told as an added sentence in the description instead
  // of in the failure notice.
  EXPECT_TRUE(
      has_text(render(),
               "Applies the optimizations that change machine-wide Windows settings. It starts only when needed "
               "and stops on its own. Removing it first restores every machine-wide setting it changed. "
               "Permission was not granted, so machine-wide optimizations stay unavailable. Everything else "
               "works."));
}

TEST_F(SettingsPageTest, TheAccountSectionFollowsTheAccount) {
  make();
  // Checked before anything settles, while the account has not yet found out whether there is a
  // session.
  EXPECT_TRUE(has_text(render(), "Checking your session…"));
  const int before = page_notifications_;
  settle();
  EXPECT_GT(page_notifications_, before);
  ASSERT_EQ(account_->read(h.app).state().kind, AccountState::Kind::SignedOut);
  press("sign-in");
  EXPECT_EQ(account_->read(h.app).state().kind, AccountState::Kind::SigningIn);
  EXPECT_TRUE(has_text(render(), "Finish signing in in your browser…"));
  // The waiting sign-in sees the flag and ends without a notice.
  press("cancel-sign-in");
  settle();
  EXPECT_EQ(account_->read(h.app).state().kind, AccountState::Kind::SignedOut);
  EXPECT_EQ(account_->read(h.app).notice(), std::nullopt);
  const ui::Element signed_out = render();
  EXPECT_NE(find_id(signed_out, "sign-in"), nullptr);
  // No notice in the page's language, read from the catalogue itself.
  for (const char* key :
       {"account.error_failed", "account.error_denied", "account.error_timed_out", "account.error_session_kept"}) {
    // No language has been chosen in this test, so the page shows English, and an unset locale
    // makes translate look up the same texts.
    EXPECT_FALSE(has_text(signed_out, i18n::translate(std::nullopt, key).view())) << key;
  }
}

TEST_F(SettingsPageTest, AClickAfterThePageIsGoneDoesNothing) {
  put_agent_file();
  make();
  // Taken while the page exists, because render() dereferences page_. The tree keeps its click
  // handlers after the page is gone.
  const ui::Element tree = render();
  page_.reset();
  // The click is still accepted, but its handler finds no page. The agent file is in place, so a
  // live page would have written the value.
  EXPECT_TRUE(click(*find_id(tree, "start-with-windows")));
  EXPECT_FALSE(stored_value(run_key_).has_value());
}

}  // namespace
}  // namespace kc::settings
