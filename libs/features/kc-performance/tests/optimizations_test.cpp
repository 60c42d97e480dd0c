/*
 * Tests the optimizations page at three levels: the rule that enables the restore button, the
 * element tree built from a hand-made connection view, and the whole page against a fake agent.
 * The tree tests set the connection's state directly and look elements up by id or text. The page
 * tests go through PageFixture, where a click starts an operation, settle lets it finish, and the
 * agent's recorded requests are checked afterwards. The last test also redirects the machine's
 * registry hive for the process, so that the page reads values written by the test.
 */
#include "kc/performance/optimizations_page.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "kc/sys/registry.hpp"
#include "kc/sys/testing/test_key.hpp"
#include "kc/sys/text.hpp"

#include "page_fixture.hpp"

namespace kc::performance {
namespace {

using namespace testing;
using ui_services::ConnectionState;
using ui_services::ConnectionView;
using ui_services::FailedAction;
using ui_services::OperationOutcome;
using ui_services::PendingOperation;

// The page does not list network modules, yet restoring covers them, so an active one has to
// enable the button although no row shows it.
const ipc::ModuleInfo kActiveNetwork =
    module("delivery-optimization", ModuleState::Active, Tier::Recommended, Effect::Immediate, Category::Network);

// Of the module states only Active leaves something to restore; AlreadyOptimal, Unsupported and
// NeedsPermission do not. Any pending operation disables the button, whatever its kind.
TEST(RestoreAll, EnabledOnlyWhileConnectedIdleAndSomethingIsActive) {
  const std::vector<ipc::ModuleInfo> none_active = {
      module("a", ModuleState::Inactive), module("b", ModuleState::AlreadyOptimal),
      module("c", ModuleState::Unsupported), module("d", ModuleState::NeedsPermission)};
  const std::vector<ipc::ModuleInfo> one_active = {module("a", ModuleState::Active)};
  const std::vector<ipc::ModuleInfo> network_active = {module("a", ModuleState::Inactive), kActiveNetwork};
  const struct {
    const char* name;
    ConnectionState state;
    std::optional<PendingOperation> pending;
    // Null stands for a list that has not arrived and becomes an empty span in the loop. The
    // vectors above have to outlive this table, which only points at them.
    const std::vector<ipc::ModuleInfo>* modules;
    bool enabled;
  } cases[] = {
      {"one active", ConnectionState::Connected, std::nullopt, &one_active, true},
      {"only a network module active", ConnectionState::Connected, std::nullopt, &network_active, true},
      {"nothing active", ConnectionState::Connected, std::nullopt, &none_active, false},
      {"no list yet", ConnectionState::Connecting, std::nullopt, nullptr, false},
      {"disconnected", ConnectionState::Disconnected, std::nullopt, &one_active, false},
      {"a switch pending", ConnectionState::Connected, PendingOperation::single_module("a"), &one_active, false},
      {"a batch pending", ConnectionState::Connected, PendingOperation::all_modules(), &one_active, false},
      {"the set-up pending", ConnectionState::Connected, PendingOperation::install_service(), &one_active, false},
  };
  for (const auto& c : cases) {
    const ConnectionView view{.state = c.state, .pending = c.pending};
    const std::span<const ipc::ModuleInfo> modules = c.modules ? *c.modules : std::span<const ipc::ModuleInfo>{};
    EXPECT_EQ(restore_enabled(view, modules), c.enabled) << c.name;
  }
}

class OptimizationsView : public ::testing::Test {
protected:
  ui::Element view(ConnectionView connection, const std::vector<ipc::ModuleInfo>& modules) {
    // An operation that does nothing: the buttons have something to call, but a click in these
    // tests reaches no agent.
    connection.run = [](const ConnectionView::Operation&) {};
    return optimizations_view(connection, modules, MemoryIntegrity::NotReported, {}, h.app);
  }
  ui_runtime::testing::Harness h;
};

// The network module is active here and still gets no row, while the restore button is clickable.
TEST_F(OptimizationsView, ListsTheNonNetworkModulesWithTheFailureBannerOnlyAfterAFailure) {
  const std::vector<ipc::ModuleInfo> modules = {module("power-plan", ModuleState::Inactive), kActiveNetwork,
                                                module("game-mode", ModuleState::Active)};
  const ui::Element tree = view({.state = ConnectionState::Connected}, modules);
  EXPECT_NE(find_id(tree, "module-power-plan"), nullptr);
  EXPECT_NE(find_id(tree, "module-game-mode"), nullptr);
  EXPECT_EQ(find_id(tree, "module-delivery-optimization"), nullptr);
  EXPECT_EQ(find_id(tree, "action-failed"), nullptr);
  EXPECT_TRUE(ui::testing::clickable(*find_id(tree, "restore-all")));

  // A declined request is the user's own choice and brings no banner. A failure shows in both
  // connection states, unlike on the overview page, where a disconnect takes its place.
  for (const auto outcome : {OperationOutcome::Failed, OperationOutcome::Declined}) {
    for (const auto state : {ConnectionState::Connected, ConnectionState::Disconnected}) {
      const ui::Element t = view({.state = state, .outcome = outcome}, modules);
      EXPECT_EQ(find_id(t, "action-failed") != nullptr, outcome == OperationOutcome::Failed);
      EXPECT_EQ(find_id(t, "engine-unreachable"), nullptr);  // the shell's indicator tells
    }
  }
  // The whole sentence is compared, so a change to the English catalogue text has to be made here
  // as well.
  const struct {
    FailedAction action;
    const char* sentence;
  } failures[] = {
      {FailedAction::Change, "Couldn’t change this setting. Your original settings are unchanged."},
      {FailedAction::Restore,
       "Couldn’t finish restoring your original settings. Some may be back already; the rest are still recorded, so "
       "you can try again."},
      {FailedAction::OriginalInCopy,
       "Some of your original settings may be only in a copy of damaged or set-aside records, so KESTAL Core can’t "
       "finish this: a snapshots.corrupt….json file in %LOCALAPPDATA%\\KESTAL Core, or a KESTAL Core.untrusted-… "
       "folder in C:\\ProgramData. Open the copy in a text editor to see the values to put back and set them in "
       "Windows if you want them, then move the copy out of that folder and try again."},
  };
  for (const auto& f : failures) {
    const ui::Element t = view(
        {.state = ConnectionState::Connected, .outcome = OperationOutcome::Failed, .failed_action = f.action}, modules);
    // Asserted apart from the text, so that a missing banner is not mistaken for a wrong sentence.
    ASSERT_NE(find_id(t, "action-failed"), nullptr);
    EXPECT_TRUE(has_text(t, f.sentence)) << f.sentence;
  }
}

TEST_F(OptimizationsView, ThePermissionBannerComesBeforeTheTableAndTheGuidanceLast) {
  const std::vector<ipc::ModuleInfo> modules = {module("power-throttling", ModuleState::NeedsPermission)};
  const ui::Element tree =
      view({.state = ConnectionState::Connected, .service = ipc::ServiceStatus{false, std::nullopt}}, modules);
  const std::vector<std::string> all = ui::testing::texts(tree);
  // Gives a text's position in tree order. An absent text gives the size of the list, which is
  // past every real position, so it fails as the left side of a comparison.
  const auto at = [&](std::string_view text) { return std::ranges::find(all, text) - all.begin(); };
  EXPECT_LT(at("System permission needed"), at("Optimization"));
  EXPECT_LT(at("Optimization"), at("Restore original settings"));
  EXPECT_LT(at("Restore original settings"), at("Windows settings to review"));
  // This is the label of a guidance button, which shows that nothing with text follows the panel.
  EXPECT_EQ(all.back(), "Open in Windows");
}

// Disabled while its own batch runs, the restore button keeps the focus;
// disabled for anything else, it hands it on (busy tells the keyboard which).
TEST_F(OptimizationsView, TheRestoreButtonIsBusyOnlyWhileARestoreRuns) {
  const std::vector<ipc::ModuleInfo> modules = {module("game-mode", ModuleState::Active)};
  const struct {
    std::optional<PendingOperation> pending;
    bool busy;
  } cases[] = {
      {std::nullopt, false},
      {PendingOperation::all_modules(), true},
      {PendingOperation::single_module("game-mode"), false},
      {PendingOperation::install_service(), false},
  };
  for (const auto& c : cases) {
    const ui::Element tree = view({.state = ConnectionState::Connected, .pending = c.pending}, modules);
    EXPECT_EQ(find_id(tree, "restore-all")->interaction->busy, c.busy) << c.busy;
  }
  // With no modules the button is disabled because nothing is active, not because of running work,
  // so it must not report itself busy.
  const ui::Element nothing_left = view({.state = ConnectionState::Connected}, {});
  EXPECT_FALSE(ui::testing::clickable(*find_id(nothing_left, "restore-all")));
  EXPECT_FALSE(find_id(nothing_left, "restore-all")->interaction->busy);
}

TEST_F(OptimizationsView, UnderRightToLeftTheRestoreButtonSitsAtTheLeft) {
  // The locale and its font have to be in place before the tree is built, since the row's
  // direction is fixed at that point.
  h.app.set_global(i18n::Locale::Ar);
  ui_theme::AppThemeContext theme(h.app);
  ui_theme::apply_locale_font(i18n::Locale::Ar, theme);
  const ui::Element tree = view({.state = ConnectionState::Connected}, {});
  // Finds the row by its shape: a direct child of the root that holds the restore button and
  // nothing else. A sibling or a wrapper around the button would need another search.
  const auto row = std::ranges::find_if(tree.children, [](const ui::Element& child) {
    return child.children.size() == 1 && child.children[0].id == "restore-all";
  });
  ASSERT_NE(row, tree.children.end());
  EXPECT_EQ(row->style.direction, ui::Direction::RowReverse);
  EXPECT_EQ(row->style.justify, ui::Justify::End);  // the main end of row-reverse: the left edge
}

// Runs the page in a window against the fixture's fake agent, with one ordinary and one network
// module active so that there is something to restore.
class OptimizationsPageTest : public PageFixture {
protected:
  void SetUp() override {
    // The order counts: the agent gets its modules before the connection is made, the page entity
    // needs that connection, and the render callback given to open dereferences page.
    agent->modules = {module("power-plan", ModuleState::Active), kActiveNetwork};
    make();
    page.emplace(new_optimizations_page(h.app, *connection));
    open([this](ui_runtime::Window& w, ui_runtime::App& app) { return render_optimizations_page(*page, w, app); });
  }
  // Optional because the entity needs the app and the connection, which are ready only once SetUp
  // runs.
  std::optional<ui_runtime::Entity<OptimizationsPage>> page;
};

TEST_F(OptimizationsPageTest, RestoreSendsOneRevertAllUnderTheAllModulesOperation) {
  ASSERT_TRUE(click(render(), "restore-all"));
  // The operation is pending as soon as the click returns. The busy tree has to be drawn here,
  // before settle lets the exchange finish and the buttons come back.
  EXPECT_EQ(conn().pending(), PendingOperation::all_modules());
  const ui::Element busy = render();
  EXPECT_FALSE(ui::testing::clickable(*find_id(busy, "restore-all")));
  // The batch blocks the single switches too, so no module can be changed in the middle of it.
  EXPECT_FALSE(ui::testing::clickable(*find_id(busy, "module-power-plan")));
  settle();
  const std::vector<std::string> sent = agent->take_requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "RevertAll");
  // Other requests may follow the first one, so the count is what rules out a second RevertAll.
  EXPECT_EQ(std::ranges::count(sent, "RevertAll"), 1);
}

TEST_F(OptimizationsPageTest, AFailureStartedElsewhereShowsHereToo) {
  // Only RevertAll is refused and all other requests succeed, so the banner can come from nothing
  // but the restore.
  agent->answer = [](const ipc::Request& r) -> ui_services::testing::Reply {
    if (std::holds_alternative<ipc::Request::RevertAll>(r))
      return ipc::Response::Error{ipc::ProtocolError::PermissionDeclined{}};
    return ipc::Response::Done{};
  };
  // Starts the restore on the connection itself, as another page would, without touching this
  // page's button. The banner shows here because the outcome belongs to the shared connection.
  update([](ui_services::AgentConnection& self, ui_services::AgentConnection::Context& cx) {
    self.set_performance_mode(false, cx);
  });
  settle();
  EXPECT_NE(find_id(render(), "action-failed"), nullptr);
}

// For this process only, the machine's hive is a key of the test's own: what
// the page reads of it is what the test put there, and the machine stays as it was.
class MachineHiveStandIn {
public:
  MachineHiveStandIn() {
    HKEY key = nullptr;
    const std::wstring path = sys::to_wide(key_.path());
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      // overridden_ stays false, and the test asserts overridden() before it writes, so a failed
      // set-up cannot end in writes to the real machine hive.
      return;
    }
    // The system keeps a copy of the handle.
    overridden_ = ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, key) == ERROR_SUCCESS;
    ::RegCloseKey(key);
  }
  // A copy would lift the redirection when destroyed, while the original still counts on it.
  MachineHiveStandIn(const MachineHiveStandIn&) = delete;
  MachineHiveStandIn& operator=(const MachineHiveStandIn&) = delete;
  // A null key gives the predefined hive back to the process. The body runs before the members are
  // destroyed, so the redirection ends while the test's key still exists.
  ~MachineHiveStandIn() {
    if (overridden_) ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  }
  [[nodiscard]] bool overridden() const { return overridden_; }

private:
  sys::testing::TestKey key_;
  bool overridden_ = false;
};

// Where Windows keeps the state of Memory Integrity.
constexpr std::string_view kIntegrityKey =
    R"(SYSTEM\CurrentControlSet\Control\DeviceGuard\Scenarios\HypervisorEnforcedCodeIntegrity)";

TEST_F(OptimizationsPageTest, TheIntegrityCardShowsTheStateWindowsKeeps) {
  // Has to live through the whole test, since both the writes below and the page's reads go
  // through the redirected hive.
  const MachineHiveStandIn machine;
  ASSERT_TRUE(machine.overridden());
  // The case without a value comes first because the cases share one key and a value once written
  // stays there for the next.
  const struct {
    const char* name;
    std::optional<DWORD> enabled;
    const char* shown;
  } cases[] = {
      {"no value", std::nullopt, "Not reported"},
      {"on", 1, "On"},
      {"off", 0, "Off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.enabled) {
      ASSERT_TRUE(sys::set_registry_value(sys::Hive::LocalMachine, kIntegrityKey, "Enabled", REG_DWORD,
                                          sys::dword_bytes(*c.enabled)));
    }
    // The page was opened in SetUp, before any of these values existed, so the new state shows
    // only if it is read again for the drawing.
    const ui::Element tree = render();
    // Looks for all three labels, so a card that showed a second state beside the right one would
    // fail as well.
    for (const char* label : {"Not reported", "On", "Off"}) {
      EXPECT_EQ(has_text(tree, label), std::string_view(label) == c.shown) << label;
    }
  }
  // Another value of the key says nothing of it.
  ASSERT_TRUE(sys::delete_registry_value(sys::Hive::LocalMachine, kIntegrityKey, "Enabled"));
  // The data is 1, which under the name Enabled would read as on, so this shows that the name of
  // the value decides and not the mere presence of a 1 in the key.
  ASSERT_TRUE(
      sys::set_registry_value(sys::Hive::LocalMachine, kIntegrityKey, "WasEnabledBy", REG_DWORD, sys::dword_bytes(1)));
  EXPECT_TRUE(has_text(render(), "Not reported"));
}

}  // namespace
}  // namespace kc::performance
