// The Overview and Optimizations pages as a user drives them against the fake
// agent: performance mode on and off, one module's switch, restoring the
// original settings, and the permission banner's set-up.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kc/sys/registry.hpp"
#include "kc/sys/text.hpp"
#include "scenario.hpp"

namespace kc::ui_app::e2e {
namespace {

using namespace std::chrono_literals;
using module_api::Category;
using module_api::Effect;
using module_api::Evidence;
using module_api::ModuleState;
using module_api::Scope;
using module_api::Tier;

constexpr module_api::Descriptor kRecommendedNow{Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate,
                                                 Category::System};
constexpr module_api::Descriptor kRecommendedAtRestart{Scope::User, Tier::Recommended, Evidence::A, Effect::RestartGame,
                                                       Category::Graphics};
constexpr module_api::Descriptor kAdvancedSystem{Scope::System, Tier::Advanced, Evidence::B, Effect::RestartWindows,
                                                 Category::Power};

// Four rows as the agent lists them: three that performance mode switches on
// in this order, and one it leaves alone.
AgentState four_modules() {
  AgentState state;
  state.modules = {module_row("game-mode", kRecommendedNow), module_row("windowed-games", kRecommendedAtRestart),
                   module_row("pointer-precision", kRecommendedNow), module_row("power-throttling", kAdvancedSystem)};
  return state;
}

ModuleState state_of(const FakeAgent& agent, const std::string& module) {
  for (const ipc::ModuleInfo& row : agent.state().modules) {
    if (row.id == module) return row.state;
  }
  return ModuleState::Unsupported;
}

bool any_active(const FakeAgent& agent) {
  const auto modules = agent.state().modules;
  return std::ranges::any_of(modules, [](const ipc::ModuleInfo& m) { return m.state == ModuleState::Active; });
}

std::string applied(const std::string& module) { return "Apply { module: \"" + module + "\" }"; }

class PerformanceRealInput : public Scenario {};

TEST_F(PerformanceRealInput, ModeOnStopsAtTheFirstErrorWithTheBannerOnBothPagesAndModeOffRevertsAll) {
  AgentState state = four_modules();
  state.failing = {"windowed-games"};
  agent.emplace(std::move(state));
  write_settings("");
  auto ui = start();
  settled_when([](const Frame& f) { return f.enabled("performance-mode"); }, "overview-mode-off");

  click("performance-mode");
  settled_when([](const Frame& f) { return f.has("action-failed") && f.enabled("performance-mode"); },
               "overview-failed");
  // In list order up to the error, and nothing after it.
  const std::vector<std::string> log = agent->log();
  const auto first = std::ranges::find(log, applied("game-mode"));
  ASSERT_NE(first, log.end()) << agent->log_text();
  ASSERT_NE(first + 1, log.end()) << agent->log_text();
  EXPECT_EQ(*(first + 1), applied("windowed-games")) << agent->log_text();
  EXPECT_EQ(agent->count("Apply"), 2u) << agent->log_text();
  EXPECT_EQ(state_of(*agent, "game-mode"), ModuleState::Active);

  click("navigation-optimizations");
  settled_when([](const Frame& f) { return f.has("page-scroll-optimizations") && f.has("module-game-mode"); },
               "optimizations-failed");
  EXPECT_TRUE(last_.has("action-failed"));

  // One module is on, so the mode reads on; turning it off reverts everything at once.
  click("navigation-overview");
  settled_when([](const Frame& f) { return f.has("page-scroll-overview") && f.enabled("performance-mode"); },
               "overview-mode-on");
  click("performance-mode");
  settled_when([](const Frame& f) { return !f.has("action-failed") && f.enabled("performance-mode"); },
               "overview-mode-off-again");
  EXPECT_EQ(agent->count("RevertAll"), 1u) << agent->log_text();
  EXPECT_FALSE(any_active(*agent));
  click("navigation-optimizations");
  settled_when([](const Frame& f) { return f.has("page-scroll-optimizations") && f.has("module-game-mode"); },
               "optimizations-no-banner");
  EXPECT_FALSE(last_.has("action-failed"));
}

TEST_F(PerformanceRealInput, AModuleSwitchMakesOnlyItsRowBusyAndRestoreAllBringsBackTheOriginals) {
  AgentState state = four_modules();
  state.held = {"game-mode"};
  agent.emplace(std::move(state));
  write_settings("");
  auto ui = start(L"--page optimizations");
  settled_when([](const Frame& f) { return f.enabled("module-game-mode") && f.has("restore-all"); }, "switches");
  EXPECT_TRUE(last_.disabled.contains("restore-all")) << "nothing to restore yet";

  click("module-game-mode");
  // While the agent holds the reply, the row shows a spinner in place of its switch.
  const Frame busy = seen_when([](const Frame& f) { return !f.has("module-game-mode"); }, "game-mode-busy");
  for (const char* other : {"module-windowed-games", "module-pointer-precision", "module-power-throttling"}) {
    EXPECT_TRUE(busy.has(other)) << other;
    EXPECT_TRUE(busy.disabled.contains(other)) << other;
  }
  EXPECT_TRUE(busy.disabled.contains("restore-all"));
  click("navigation-overview");
  const Frame overview = seen_when([](const Frame& f) { return f.has("performance-mode"); }, "overview-while-busy");
  EXPECT_TRUE(overview.disabled.contains("performance-mode"));
  agent->change([](AgentState& s) { s.held.clear(); });

  settled_when([](const Frame& f) { return f.enabled("performance-mode"); }, "overview-after-switch");
  EXPECT_EQ(agent->count("Apply"), 1u) << agent->log_text();
  EXPECT_EQ(state_of(*agent, "game-mode"), ModuleState::Active);
  click("navigation-optimizations");
  settled_when([](const Frame& f) { return f.enabled("module-game-mode") && f.enabled("restore-all"); },
               "restore-enabled");
  EXPECT_TRUE(last_.enabled("module-windowed-games"));

  click("restore-all");
  settled_when(
      [&](const Frame& f) {
        return agent->count("RevertAll") == 1 && f.has("restore-all") && f.disabled.contains("restore-all");
      },
      "restored");
  EXPECT_EQ(agent->count("RevertAll"), 1u) << agent->log_text();
  EXPECT_FALSE(any_active(*agent));
  EXPECT_TRUE(last_.enabled("module-game-mode"));
}

class SwitchFocusRealInput : public Scenario, public ::testing::WithParamInterface<const char*> {};

// With the keyboard alone, in either direction: Tab to a switch and Space.
// While the agent holds the reply the switch stands aside for the spinner and
// every other control waits; the focus stays with the switch all along, so
// that once the change is done Tab reaches the next enabled control after it,
// the next row's switch, and Shift+Tab comes back to it. The same once more
// to turn it off.
TEST_P(SwitchFocusRealInput, TheSwitchKeepsTheFocusThroughItsChangeAndTabGoesOnFromIt) {
  const std::string pressed = "module-windowed-games";
  const std::string next = "module-pointer-precision";
  agent.emplace(four_modules());
  write_settings(GetParam());
  auto ui = start(L"--page optimizations");
  settled_when([&](const Frame& f) { return f.enabled(pressed) && f.enabled(next); }, "switches");
  ASSERT_TRUE(tab_to(pressed)) << "the focus stopped at \"" << latest().focus << "\"";

  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    const std::string step = on ? "on" : "off";
    // Space goes to whatever has the focus: never to another control.
    ASSERT_EQ(latest().focus, pressed);
    agent->change([](AgentState& s) { s.held = {"windowed-games"}; });
    press_keys("space");
    const Frame busy = seen_when([&](const Frame& f) { return !f.has(pressed); }, "busy-" + step);
    EXPECT_EQ(busy.focus, pressed);
    EXPECT_TRUE(busy.disabled.contains(next));
    const std::size_t lists = agent->count("ListModules");
    agent->change([](AgentState& s) { s.held.clear(); });
    // Done: the agent changed it, and a later list of the modules is shown.
    const Frame done = settled_when(
        [&](const Frame& f) {
          return f.enabled(pressed) && f.enabled(next) && agent->count("ListModules") > lists + 1;
        },
        "switched-" + step);
    EXPECT_EQ(state_of(*agent, "windowed-games"), on ? ModuleState::Active : ModuleState::Inactive);
    EXPECT_EQ(done.focus, pressed);
    EXPECT_EQ(focus_after("Tab"), next);
    EXPECT_EQ(focus_after("shift+Tab"), pressed);
  }
  EXPECT_EQ(agent->count("Apply"), 1u) << agent->log_text();
  EXPECT_EQ(agent->count("Revert {"), 1u) << agent->log_text();
  settled("focus-back");
}

INSTANTIATE_TEST_SUITE_P(Directions, SwitchFocusRealInput, ::testing::Values("", "locale = \"ar\"\n"),
                         [](const auto& info) { return info.index == 0 ? "LeftToRight" : "RightToLeft"; });

class RestoreFocusRealInput : public Scenario, public ::testing::WithParamInterface<const char*> {};

// "Restore original settings" from the keyboard, in either direction: once
// the restore is done nothing is left to restore and the button stays
// disabled, so the focus goes on to the next control in reading order, the
// guidance panel's first button, and Shift+Tab goes back past the button to
// the last switch of the table.
TEST_P(RestoreFocusRealInput, TheRestoreButtonHandsTheFocusOnOnceNothingIsLeftToRestore) {
  AgentState state = four_modules();
  state.modules.front().state = ModuleState::Active;
  agent.emplace(std::move(state));
  write_settings(GetParam());
  auto ui = start(L"--page optimizations");
  settled_when([](const Frame& f) { return f.enabled("restore-all") && f.has("guidance-integrity"); }, "to-restore");
  ASSERT_TRUE(tab_to("restore-all")) << "the focus stopped at \"" << latest().focus << "\"";

  press_keys("space");
  const Frame done = settled_when(
      [&](const Frame& f) { return agent->count("RevertAll") == 1 && f.disabled.contains("restore-all"); }, "restored");
  EXPECT_FALSE(any_active(*agent));
  EXPECT_EQ(done.focus, "guidance-integrity");
  EXPECT_TRUE(done.enabled(done.focus));
  EXPECT_EQ(focus_after("shift+Tab"), "module-power-throttling");
  EXPECT_EQ(agent->count("RevertAll"), 1u) << agent->log_text();
}

INSTANTIATE_TEST_SUITE_P(Directions, RestoreFocusRealInput, ::testing::Values("", "locale = \"ar\"\n"),
                         [](const auto& info) { return info.index == 0 ? "LeftToRight" : "RightToLeft"; });

// Notifications settings by the Windows build the prefix reports.
std::string notifications_link() {
  const auto build = sys::read_registry_string(sys::Hive::LocalMachine,
                                               R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)", "CurrentBuildNumber");
  const bool recent = build && *build && std::stoul(**build) >= 22000;
  return recent ? "ms-settings:notifications" : "ms-settings:quiethours";
}

// Grant pressed from the keyboard: once the service is installed its banner
// goes with the button, and the focus goes on to the first switch of the table.
TEST_F(PerformanceRealInput, GrantRunsTheServiceSetUpAndTheGuidanceButtonsOpenWindowsSettings) {
  AgentState state = four_modules();
  state.modules.back().state = ModuleState::NeedsPermission;
  state.service = ipc::ServiceStatus{false, std::nullopt};
  agent.emplace(std::move(state));
  place_program(KC_STAND_IN_EXE, L"kestal-core-service.exe");
  // The links that Windows settings are opened with.
  const RecordedLinks links(program_folder().parent_path() / "link handler", KC_LINK_HANDLER_EXE,
                            {"ms-settings", "windowsdefender"});
  ASSERT_TRUE(links.resolved()) << "the stand-in link handler is not the one the shell finds";
  write_settings("");
  auto ui = start(L"--page optimizations");
  settled_when([](const Frame& f) { return f.enabled("grant-permission"); }, "permission-missing");
  EXPECT_TRUE(last_.has("permission-banner"));
  EXPECT_TRUE(last_.disabled.contains("module-power-throttling"));

  ASSERT_TRUE(tab_to("grant-permission")) << "the focus stopped at \"" << latest().focus << "\"";
  press_keys("space");
  // The set-up program from the interface's folder, with the install argument.
  const std::filesystem::path ran = program_folder() / "started.txt";
  ASSERT_TRUE(eventually([&] { return file_text(ran).find("kestal-core-service.exe") != std::string::npos; }));
  EXPECT_NE(file_text(ran).find("--install"), std::string::npos) << file_text(ran);
  agent->change([](AgentState& s) {
    s.service = ipc::ServiceStatus{true, std::string(ipc::AGENT_VERSION)};
    s.modules.back().state = ModuleState::Inactive;
  });
  settled_when([](const Frame& f) { return !f.has("permission-banner") && f.enabled("module-power-throttling"); },
               "permission-granted");
  EXPECT_FALSE(last_.has("action-failed"));
  EXPECT_EQ(last_.focus, "module-game-mode");
  EXPECT_EQ(focus_after("shift+Tab"), "navigation-settings");

  click("guidance-notifications");
  EXPECT_TRUE(eventually([&] { return !links.last().empty(); })) << "no link opened";
  EXPECT_NE(links.last().find("\"" + notifications_link() + "\""), std::string::npos) << links.last();
  links.forget();
  settled("after-notifications-link");
  click("guidance-integrity");
  EXPECT_TRUE(eventually([&] { return !links.last().empty(); })) << "no link opened";
  EXPECT_NE(links.last().find("\"windowsdefender://coreisolation/\""), std::string::npos) << links.last();
}

}  // namespace
}  // namespace kc::ui_app::e2e
