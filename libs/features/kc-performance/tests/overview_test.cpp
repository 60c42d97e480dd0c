/*
 * Checks the performance overview at three levels: the rule that derives the mode from the module
 * list, the elements and tiles built from plain values, and the page entity over a connection with
 * a scripted agent. The view tests set connection state, outcome and readings directly, so they
 * need no agent. The page tests follow a click from a drawn button through the connection to the
 * requests the agent recorded. A page test that changes the script calls tick() before it renders,
 * and empties the request log before the click it wants to measure.
 */
#include "kc/performance/overview_page.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_units.hpp"
#include "page_fixture.hpp"

namespace kc::performance {
namespace {

using namespace testing;
using ui_services::ConnectionState;
using ui_services::ConnectionView;
using ui_services::FailedAction;
using ui_services::OperationOutcome;
using ui_services::PendingOperation;

// The mode depends on module states alone: one Active row is enough, whatever its tier, effect,
// category or scope. AlreadyOptimal does not count, so a PC that needed no change still reads as
// off. The expert network row would be missed by a rule that looked at recommended modules only.
TEST(PerformanceMode, OnlyAnActiveRowOfAnyKindTurnsItOn) {
  const struct {
    const char* name;
    std::vector<ipc::ModuleInfo> modules;
    bool on;
  } cases[] = {
      {"empty", {}, false},
      {"none active",
       {module("a", ModuleState::AlreadyOptimal), module("b", ModuleState::Inactive),
        module("c", ModuleState::Unsupported), module("d", ModuleState::NeedsPermission)},
       false},
      {"one active among inactive",
       {module("a", ModuleState::Inactive), module("b", ModuleState::Active), module("c", ModuleState::Inactive)},
       true},
      {"an active expert network module",
       {module("a", ModuleState::Active, Tier::Expert, Effect::ReconnectNetwork, Category::Network, Scope::System)},
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(performance_mode_on(c.modules), c.on) << c.name;
}

// Builds the view without a page entity or an agent. The harness supplies the application the
// builders read, and since GoogleTest makes a new fixture for each test, a locale set in one test
// does not reach the next.
class OverviewView : public ::testing::Test {
protected:
  ui::Element view(ConnectionView connection, const std::vector<ipc::ModuleInfo>& modules = {},
                   const std::optional<ipc::SystemSnapshot>& snapshot = std::nullopt) {
    // A case that leaves the handler out gets one that does nothing, so the view is built with
    // something callable. The connection is taken by value, so the caller's own stays as it was.
    if (!connection.run) connection.run = [](const ConnectionView::Operation&) {};
    return overview_view(connection, modules, snapshot, h.app);
  }
  ui_runtime::testing::Harness h;
};

// Clicks and the spinner follow different rules. A click needs Connected and no pending operation;
// the spinner needs only a pending batch. So a single module's switch blocks the button without a
// spinner, and a batch keeps its spinner even after the connection is lost.
TEST_F(OverviewView, TheButtonTakesClicksOnlyWhileConnectedAndIdleAndLoadsForTheBatch) {
  const struct {
    const char* name;
    ConnectionState state;
    std::optional<PendingOperation> pending;
    bool clickable;
    bool loading;
  } cases[] = {
      {"connected, idle", ConnectionState::Connected, std::nullopt, true, false},
      {"connecting", ConnectionState::Connecting, std::nullopt, false, false},
      {"disconnected", ConnectionState::Disconnected, std::nullopt, false, false},
      {"a module's switch", ConnectionState::Connected, PendingOperation::single_module("game-mode"), false, false},
      {"the service set-up", ConnectionState::Connected, PendingOperation::install_service(), false, false},
      {"the service removal", ConnectionState::Connected, PendingOperation::remove_service(), false, false},
      {"a batch", ConnectionState::Connected, PendingOperation::all_modules(), false, true},
      {"a batch while disconnected", ConnectionState::Disconnected, PendingOperation::all_modules(), false, true},
  };
  for (const auto& c : cases) {
    const ui::Element tree = view({.state = c.state, .pending = c.pending});
    const ui::Element* button = find_id(tree, "performance-mode");
    // Must be an ASSERT, because the next two checks dereference the pointer. It ends the whole
    // test, so the rows after a missing button are not tried.
    ASSERT_NE(button, nullptr) << c.name;
    EXPECT_EQ(ui::testing::clickable(*button), c.clickable) << c.name;
    EXPECT_EQ(ui::testing::holds_spinner(*button), c.loading) << c.name;
  }
}

// Disconnected decides first: it shows the unreachable banner for each outcome and hides a failure
// that would otherwise show. The failure banner therefore needs Failed in another state, and
// Connecting is enough for that. Declined adds no banner, since the user turned the operation
// down.
TEST_F(OverviewView, AtMostOneBannerAndTheUnreachableOneComesFirst) {
  const struct {
    ConnectionState state;
    OperationOutcome outcome;
    bool unreachable;
    bool failed;
  } cases[] = {
      {ConnectionState::Connected, OperationOutcome::Succeeded, false, false},
      {ConnectionState::Connected, OperationOutcome::Failed, false, true},
      {ConnectionState::Connecting, OperationOutcome::Failed, false, true},
      {ConnectionState::Disconnected, OperationOutcome::Failed, true, false},
      {ConnectionState::Disconnected, OperationOutcome::Succeeded, true, false},
      {ConnectionState::Connected, OperationOutcome::Declined, false, false},
      {ConnectionState::Disconnected, OperationOutcome::Declined, true, false},
  };
  for (const auto& c : cases) {
    const ui::Element tree = view({.state = c.state, .outcome = c.outcome});
    // The enums are cast because a scoped enum does not convert to a number by itself. A failing
    // row prints its two values, state first, then outcome.
    const auto where = ::testing::Message() << static_cast<int>(c.state) << "/" << static_cast<int>(c.outcome);
    EXPECT_EQ(find_id(tree, "engine-unreachable") != nullptr, c.unreachable) << where;
    EXPECT_EQ(find_id(tree, "action-failed") != nullptr, c.failed) << where;
  }
  const ui::Element failed = view({.state = ConnectionState::Connected, .outcome = OperationOutcome::Failed});
  EXPECT_TRUE(has_text(failed, "Couldn’t change this setting. Your original settings are unchanged."));
  // A failed restore may have put settings back: it must not say they are unchanged.
  const ui::Element restore_failed = view({.state = ConnectionState::Connected,
                                           .outcome = OperationOutcome::Failed,
                                           .failed_action = FailedAction::Restore});
  EXPECT_TRUE(has_text(restore_failed,
                       "Couldn’t finish restoring your original settings. Some may be back already; "
                       "the rest are still recorded, so you can try again."));
  EXPECT_FALSE(has_text(restore_failed, "Couldn’t change this setting. Your original settings are unchanged."));
  const ui::Element unreachable = view({.state = ConnectionState::Disconnected});
  EXPECT_TRUE(has_text(unreachable, "The background engine is not responding. It will reconnect automatically."));
  // A pipe that was refused is not going to answer by itself: no promise of that.
  const ui::Element refused = view({.state = ConnectionState::Disconnected, .pipe_refused = true});
  // A refused pipe keeps the same banner id and changes only the wording, so the id alone cannot
  // tell the two cases apart.
  ASSERT_NE(find_id(refused, "engine-unreachable"), nullptr);
  EXPECT_FALSE(has_text(refused, "The background engine is not responding. It will reconnect automatically."));
  EXPECT_TRUE(has_text(refused,
                       "Another program has taken the background engine’s connection, so KESTAL Core isn’t talking to "
                       "it. It connects once your own background engine holds the connection again. If this message "
                       "stays, restart your PC."));
}

TEST_F(OverviewView, TheCardFollowsTheMode) {
  const ui::Element on =
      view({.state = ConnectionState::Connected},
           {module("a", ModuleState::Inactive), module("b", ModuleState::Active), module("c", ModuleState::Inactive)});
  EXPECT_TRUE(has_text(on, "On"));
  EXPECT_TRUE(
      has_text(on, "The recommended optimizations are applied. Turn it off to restore your original settings."));
  EXPECT_TRUE(has_text(on, "Turn off"));

  // AlreadyOptimal alone leaves the mode off. The last check rules out a card that shows both
  // button labels.
  const ui::Element off = view({.state = ConnectionState::Connected}, {module("a", ModuleState::AlreadyOptimal)});
  EXPECT_TRUE(has_text(off, "Off"));
  EXPECT_TRUE(has_text(off, "Turn on"));
  EXPECT_FALSE(has_text(off, "Turn off"));
}

// The text is rounded but the bar is not: 99.6 reads "100%" over a bar of 99.6. Only the bar is
// capped, so 103 reads "103%" over a full bar of 100. Memory fills 8 / 16 = 50, and a total of
// zero must give an empty bar, not a division by zero. For the footprint, 52 * 1024 bytes is about
// 0.051 MiB, so 50.051 rounds up to "50.1 MB".
TEST_F(OverviewView, TilesFromTheSnapshotAndDashesWithoutOne) {
  const struct {
    const char* name;
    ipc::SystemSnapshot snapshot;
    const char* cpu;
    float cpu_bar;
    const char* memory;
    const char* total;
    float memory_bar;
    const char* footprint;
  } cases[] = {
      {"typical",
       {12.4f, 8 * kGiB, 16 * kGiB, 50 * kMiB},
       "12%",
       12.4f,
       "8.0 GB",
       "of 16.0 GB installed",
       50.0f,
       "50.0 MB"},
      {"rounding",
       {99.6f, 8 * kGiB, 16 * kGiB, 50 * kMiB + 52 * 1024},
       "100%",
       99.6f,
       "8.0 GB",
       "of 16.0 GB installed",
       50.0f,
       "50.1 MB"},
      {"over the top", {103.0f, 0, 0, 0}, "103%", 100.0f, "0.0 GB", "of 0.0 GB installed", 0.0f, "0.0 MB"},
  };
  for (const auto& c : cases) {
    const auto [cpu, memory, footprint] = load_tiles(c.snapshot, h.app);
    EXPECT_EQ(cpu.label, "Processor");
    // Compared without the direction isolates so the table can hold plain text; the Arabic test
    // checks the isolates themselves.
    EXPECT_EQ(ui::testing::without_isolates(cpu.value), c.cpu) << c.name;
    EXPECT_EQ(cpu.progress, c.cpu_bar) << c.name;
    EXPECT_FALSE(cpu.caption) << c.name;
    EXPECT_EQ(ui::testing::without_isolates(memory.value), c.memory) << c.name;
    EXPECT_EQ(ui::testing::without_isolates(memory.caption.value_or("")), c.total) << c.name;
    EXPECT_EQ(memory.progress, c.memory_bar) << c.name;
    EXPECT_EQ(ui::testing::without_isolates(footprint.value), c.footprint) << c.name;
    EXPECT_EQ(footprint.caption, "Memory used by the background engine") << c.name;
    EXPECT_FALSE(footprint.progress) << c.name;
  }

  // A dash marks a missing reading, which must look different from a real zero such as "0.0 GB" in
  // the table above.
  const auto [cpu, memory, footprint] = load_tiles(std::nullopt, h.app);
  for (const ui_theme::MetricTile* tile : {&cpu, &memory, &footprint}) {
    EXPECT_EQ(tile->value, "—");
    EXPECT_FALSE(tile->caption);
    EXPECT_FALSE(tile->status);
  }
  // The processor and memory tiles keep a bar at zero without a snapshot, while the footprint tile
  // has no bar in either case.
  EXPECT_EQ(cpu.progress, 0.0f);
  EXPECT_EQ(memory.progress, 0.0f);
  EXPECT_FALSE(footprint.progress);
}

TEST_F(OverviewView, ArabicKeepsEachNumberWithItsUnitInOneLeftToRightRun) {
  h.app.set_global(i18n::Locale::Ar);
  const auto [cpu, memory, footprint] = load_tiles(ipc::SystemSnapshot{12.4f, 8 * kGiB, 16 * kGiB, 50 * kMiB}, h.app);
  EXPECT_EQ(cpu.value, "\u206612%\u2069");
  EXPECT_EQ(memory.value, "\u20668.0 GB\u2069");
  EXPECT_EQ(footprint.value, "\u206650.0 MB\u2069");
  // Only the isolated total is searched for, so the test does not depend on the Arabic wording
  // around it.
  EXPECT_NE(memory.caption.value_or("").view().find("\u206616.0 GB\u2069"), std::string::npos);
}

// Over the connection entity and a scripted agent.
class OverviewPageTest : public PageFixture {
protected:
  // The order matters: the modules are scripted before the connection is made, and the page exists
  // before open() is given a callback that dereferences it. Of the five rows only power-plan and
  // game-mode are eligible; the others fail on a Windows restart, on the Advanced tier, and on
  // being optimal already.
  void SetUp() override {
    agent->modules = {module("power-plan", ModuleState::Inactive),
                      module("game-mode", ModuleState::Inactive, Tier::Recommended, Effect::RestartGame),
                      module("gpu-scheduling", ModuleState::Inactive, Tier::Recommended, Effect::RestartWindows),
                      module("pointer-precision", ModuleState::Inactive, Tier::Advanced),
                      module("windowed-games", ModuleState::AlreadyOptimal)};
    make();
    page.emplace(new_overview_page(h.app, *connection));
    open([this](ui_runtime::Window& w, ui_runtime::App& app) { return render_overview_page(*page, w, app); });
  }
  // Changes the script only; the page shows it after the next tick(). An id that no row has
  // changes nothing.
  void set_state(std::string_view id, ModuleState state) {
    for (ipc::ModuleInfo& m : agent->modules) {
      if (m.id == id) m.state = state;
    }
  }

  // Optional because the entity can be made only in SetUp, once the connection it refers to
  // exists.
  std::optional<ui_runtime::Entity<OverviewPage>> page;
};

TEST_F(OverviewPageTest, TurningOnAppliesTheEligibleRecommendedModulesInListOrder) {
  const ui::Element tree = render();
  EXPECT_TRUE(has_text(tree, "Off"));
  ASSERT_TRUE(click(tree, "performance-mode"));
  // Rendered before settle(), while the batch is still pending; afterwards the spinner would be
  // gone.
  EXPECT_TRUE(ui::testing::holds_spinner(*find_id(render(), "performance-mode")));
  settle();
  const std::vector<std::string> sent = agent->take_requests();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"(Apply { module: "power-plan" })");
  EXPECT_EQ(sent[1], R"(Apply { module: "game-mode" })");
  EXPECT_EQ(sent[2], "Snapshot");  // the batch's own refresh follows
}

// The action is fixed when the button is drawn, not looked up at the click. The old tree is kept
// and clicked after the page has moved on, and it must still send what its label promised.
TEST_F(OverviewPageTest, AClickSendsWhatTheRenderThatDrewTheButtonOffered) {
  set_state("power-plan", ModuleState::Active);
  tick();
  const ui::Element drawn_on = render();
  EXPECT_TRUE(has_text(drawn_on, "Turn off"));

  // The agent's next list says off, but the button the user saw said "Turn off".
  set_state("power-plan", ModuleState::Inactive);
  tick();
  // Drops the requests of the two ticks, so that front() below is the first one the click caused.
  agent->take_requests();
  EXPECT_TRUE(has_text(render(), "Turn on"));
  ASSERT_TRUE(click(drawn_on, "performance-mode"));
  settle();
  EXPECT_EQ(agent->take_requests().front(), "RevertAll");
}

TEST_F(OverviewPageTest, NothingEligibleStillStartsTheBatchWhichSendsNothing) {
  agent->modules = {module("windowed-games", ModuleState::AlreadyOptimal),
                    module("pointer-precision", ModuleState::Inactive, Tier::Advanced)};
  tick();
  agent->take_requests();
  ASSERT_TRUE(click(render(), "performance-mode"));
  // Checked before settle(), which lets the batch finish and clears the pending operation.
  EXPECT_EQ(conn().pending(), PendingOperation::all_modules());
  EXPECT_TRUE(ui::testing::holds_spinner(*find_id(render(), "performance-mode")));
  settle();
  // rfind with position 0 can match only at the start, so npos means the request does not begin
  // with "Apply". Other requests, such as a refresh, are allowed.
  for (const std::string& sent : agent->take_requests()) EXPECT_EQ(sent.rfind("Apply", 0), std::string::npos) << sent;
  EXPECT_FALSE(conn().pending());
  EXPECT_TRUE(has_text(render(), "Off"));
}

TEST_F(OverviewPageTest, EveryNotificationOfTheConnectionMarksThePage) {
  int marked = 0;
  // Observes the page, not the connection, so the count rises only if the page passes the
  // connection's notification on.
  const ui_runtime::Subscription watch = h.app.observe(*page, [&](ui_runtime::App&) { ++marked; });
  tick();
  EXPECT_GE(marked, 1);
}

}  // namespace
}  // namespace kc::performance
