// The Network and Settings pages as a user drives them: network sampling
// while the page is shown, the module tables of both pages at the window's
// minimum size, starting with Windows turned on from the keyboard and off
// with the pointer, and from the keyboard alone the sign-in (pressed twice,
// and cancelled with Escape from another page) and the service's Install
// pressed twice; the sign-in pressed again just after a held press, by key
// and with the pointer; and the language chosen with an arrow, kept in view.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kc/sys/registry.hpp"
#include "kc/sys/text.hpp"
#include "scenario.hpp"

namespace kc::ui_app::e2e {
namespace {

using namespace std::chrono_literals;

// A wired connection whose round trips have a minute of samples each.
ipc::NetSample wired_sample() {
  ipc::NetSample sample;
  ipc::Connection wired;
  wired.kind = ipc::ConnectionKind::Ethernet;
  wired.adapter = "Loopback Ethernet";
  wired.link_mbps = 1000;
  wired.ipv4 = "127.0.0.2";
  wired.gateway = "127.0.0.1";
  sample.connection = std::move(wired);
  const ipc::TargetRole roles[] = {ipc::TargetRole::Router, ipc::TargetRole::Isp, ipc::TargetRole::Internet};
  for (int i = 0; i < 3; ++i) {
    ipc::TargetStats target;
    target.role = roles[i];
    target.address = "127.0.0." + std::to_string(i + 1);
    const float base = 1.0f + 5.0f * static_cast<float>(i);
    target.last_ms = target.p50_ms = base;
    target.p95_ms = base * 1.5f;
    target.jitter_ms = base * 0.1f;
    target.samples = 60;
    target.history.assign(60, base);
    sample.targets.push_back(std::move(target));
  }
  sample.throughput = ipc::Throughput{.down_bps = 2'000'000, .up_bps = 500'000};
  return sample;
}

class NetworkRealInput : public Scenario {};

TEST_F(NetworkRealInput, ThePageAsksForSamplesOnlyWhileItIsShown) {
  AgentState state;
  state.net_sample = wired_sample();
  agent.emplace(std::move(state));
  write_settings("");
  auto ui = start();
  settled_when([](const Frame& f) { return f.has("navigation-network") && f.enabled("performance-mode"); }, "overview");
  EXPECT_EQ(agent->count("NetSample"), 0u) << agent->log_text();

  click("navigation-network");
  settled_when([&](const Frame& f) { return f.has("network-quality") && agent->count("NetSample") >= 2; },
               "network-sampling");
  EXPECT_TRUE(last_.has("network-findings"));

  click("navigation-overview");
  settled_when([](const Frame& f) { return f.has("page-scroll-overview"); }, "overview-again");
  // A cycle under way when the page was left may still carry a sample; after
  // two more cycles, none does.
  const std::size_t snapshots = agent->count("Snapshot");
  ASSERT_TRUE(eventually([&] { return agent->count("Snapshot") >= snapshots + 2; })) << agent->log_text();
  const std::size_t samples = agent->count("NetSample");
  ASSERT_TRUE(eventually([&] { return agent->count("Snapshot") >= snapshots + 5; })) << agent->log_text();
  EXPECT_EQ(agent->count("NetSample"), samples) << agent->log_text();
}

// The eight modules as the agent lists them, seven on the Optimizations page
// and one on the Network page, in a mix of states.
std::vector<ipc::ModuleInfo> eight_modules() {
  using namespace module_api;
  const auto user = [](Evidence evidence, Effect effect, Category category) {
    return Descriptor{Scope::User, Tier::Recommended, evidence, effect, category};
  };
  const auto system = [](Tier tier, Effect effect, Category category) {
    return Descriptor{Scope::System, tier, Evidence::B, effect, category};
  };
  return {
      module_row("power-plan", user(Evidence::A, Effect::Immediate, Category::Power), ModuleState::Active),
      module_row("game-mode", user(Evidence::A, Effect::Immediate, Category::System), ModuleState::AlreadyOptimal),
      module_row("background-recording", user(Evidence::A, Effect::RestartGame, Category::Graphics)),
      module_row("windowed-games", user(Evidence::A, Effect::RestartGame, Category::Graphics)),
      module_row("pointer-precision", user(Evidence::A, Effect::Immediate, Category::Input)),
      module_row("gpu-scheduling", system(Tier::Recommended, Effect::RestartWindows, Category::Graphics),
                 ModuleState::NeedsPermission),
      module_row("power-throttling", system(Tier::Advanced, Effect::RestartWindows, Category::Power),
                 ModuleState::Unsupported),
      module_row("delivery-optimization", system(Tier::Recommended, Effect::Immediate, Category::Network)),
  };
}

class ModuleTablesRealInput : public Scenario, public ::testing::WithParamInterface<const char*> {};

// At the window's minimum size, in either direction, each page's module table
// shows every column: the switch of every row lies inside the table's visible
// box, with nothing to scroll sideways for, and on the screen, inside the
// page's visible box and the window, on the Optimizations page and on the
// Network page of a connected machine.
TEST_P(ModuleTablesRealInput, EverySwitchLiesInsideItsTableAtTheMinimumSize) {
  AgentState state;
  state.modules = eight_modules();
  state.net_sample = wired_sample();
  agent.emplace(std::move(state));
  write_settings(GetParam());
  auto ui = start(L"--page optimizations");
  settled_when([](const Frame& f) { return f.enabled("module-power-plan"); }, "preferred-size");
  const RECT bounds = shrink_to_minimum();
  ASSERT_EQ(bounds.right - bounds.left, 860);
  ASSERT_EQ(bounds.bottom - bounds.top, 600);

  std::vector<std::string> optimizations, network;
  for (const ipc::ModuleInfo& m : eight_modules()) {
    (m.descriptor.category == module_api::Category::Network ? network : optimizations).push_back("module-" + m.id);
  }
  struct TablePage {
    const char* name;
    const char* shown;  // what the page shows once it holds the agent's answers
    std::vector<std::string> switches;
  };
  for (const TablePage& p :
       {TablePage{"optimizations", "module-table", optimizations}, TablePage{"network", "network-quality", network}}) {
    const std::string page = p.name;
    const std::vector<std::string>& switches = p.switches;
    SCOPED_TRACE(page);
    click("navigation-" + page);
    settled_when(
        [&](const Frame& f) {
          return f.client.width < 1000 && f.has("page-scroll-" + page) && f.has(p.shown) && f.has("module-table") &&
                 std::ranges::all_of(switches, [&](const std::string& id) { return f.has(id); });
        },
        "minimum-" + page);
    // The table, every column of it, across the page's visible box.
    EXPECT_TRUE(last_.inside("module-table", "page-scroll-" + page, /* across */ true)) << "frame " << last_.number;
    // Each switch inside its table, and on the screen: inside the page's
    // visible box once the page is turned down to it, and inside the window.
    for (const std::string& id : switches) {
      scroll_into_view(id);
      for (const std::string& box : {std::string("module-table"), "page-scroll-" + page}) {
        EXPECT_TRUE(last_.inside(id, box)) << id << " outside " << box << " in frame " << last_.number;
      }
      EXPECT_TRUE(last_.inside_client(id)) << id << " outside the window in frame " << last_.number;
    }
    settled("minimum-" + page + "-table");
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, ModuleTablesRealInput, ::testing::Values("", "locale = \"ar\"\n"),
                         [](const auto& info) { return info.index == 0 ? "LeftToRight" : "RightToLeft"; });

constexpr std::string_view kRunKey = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
constexpr std::string_view kRunValue = "KESTAL Core";

std::optional<std::string> run_entry() {
  const auto value = sys::read_registry_string(sys::Hive::CurrentUser, kRunKey, kRunValue);
  return value ? *value : std::nullopt;
}

// A text value of the current user's registry, set for the test (or, with
// nothing, taken away) and put back as it was after it.
class UserTextKept {
public:
  UserTextKept(std::string_view key, std::string_view name, const std::optional<std::string>& value)
      : key_(key), name_(name) {
    const auto read = sys::read_registry_string(sys::Hive::CurrentUser, key_, name_);
    if (read) before_ = *read;
    if (value) {
      EXPECT_TRUE(sys::set_registry_value(sys::Hive::CurrentUser, key_, name_, REG_SZ, sys::utf16le_bytes_nul(*value)));
    } else {
      (void)sys::delete_registry_value(sys::Hive::CurrentUser, key_, name_);
    }
  }
  ~UserTextKept() {
    if (before_) {
      (void)sys::set_registry_value(sys::Hive::CurrentUser, key_, name_, REG_SZ, sys::utf16le_bytes_nul(*before_));
    } else {
      (void)sys::delete_registry_value(sys::Hive::CurrentUser, key_, name_);
    }
  }
  UserTextKept(const UserTextKept&) = delete;
  UserTextKept& operator=(const UserTextKept&) = delete;

private:
  std::string key_, name_;
  std::optional<std::string> before_;
};

class SettingsRealInput : public Scenario {};

TEST_F(SettingsRealInput, TabReachesStartWithWindowsSpaceTurnsItOnAndAClickTurnsItOff) {
  agent.emplace();
  // The entry names the agent beside the interface, which must be there.
  place_program(KC_STAND_IN_EXE, L"kestal-core.exe");
  // The Run entry of the prefix's user: none at the start.
  const UserTextKept kept(kRunKey, kRunValue, std::nullopt);
  write_settings("");
  auto ui = start(L"--page settings");
  settled_when([](const Frame& f) { return f.enabled("start-with-windows"); }, "settings");

  // Keyboard only: Tab through the stops in reading order up to the switch.
  ASSERT_TRUE(tab_to("start-with-windows")) << "the focus stopped at \"" << latest().focus << "\"";
  settled_when([](const Frame& f) { return f.focus == "start-with-windows"; }, "switch-focused");
  press_keys("space");
  const std::string expected =
      "\"" + sys::to_utf8((program_folder() / "kestal-core.exe").wstring()) + "\" --background";
  EXPECT_TRUE(eventually([&] { return run_entry() == expected; })) << run_entry().value_or("(none)");
  settled("switch-on");
  EXPECT_FALSE(last_.has("startup-failed"));

  click("start-with-windows");
  EXPECT_TRUE(eventually([&] { return !run_entry(); })) << run_entry().value_or("(none)");
  settled("switch-off");
  EXPECT_FALSE(last_.has("startup-failed"));
}

// The language choice from the keyboard, at the window's first size and at
// its minimum, from either language: Tab to the chosen language, then the
// arrow to the other one. The choice lays the page out again in the other
// language, where the option stands elsewhere (English texts take more lines
// above it than Arabic ones); the page scrolls so that the option with the
// focus, its ring included, lies wholly inside the page's box.
struct LanguageStep {
  const char* name;
  bool minimum;  // the window at its minimum size
  const char* settings;
  const char* from;  // the option chosen at the start
  const char* key;
  const char* to;
  const char* direction;  // of the window once the choice is made
};

class LanguageChoiceRealInput : public Scenario, public ::testing::WithParamInterface<LanguageStep> {};

TEST_P(LanguageChoiceRealInput, TheOptionAnArrowChoseStaysWhollyInView) {
  const LanguageStep& step = GetParam();
  agent.emplace();
  write_settings(step.settings);
  auto ui = start(L"--page settings");
  const Frame first = settled_when([](const Frame& f) { return f.has("language-0"); }, "settings");
  if (step.minimum) {
    shrink_to_minimum();
    settled_when([&](const Frame& f) { return f.client.width < first.client.width && f.has("language-0"); }, "minimum");
  }
  ASSERT_TRUE(tab_to(step.from)) << "the focus stopped at \"" << latest().focus << "\"";

  press_keys(step.key);
  const Frame chosen =
      settled_when([&](const Frame& f) { return f.direction == step.direction && f.focus == step.to; }, "chosen");
  ASSERT_TRUE(chosen.has("page") && chosen.has(step.to)) << "frame " << chosen.number;
  const Rect page = chosen.elements.at("page");
  const Rect option = chosen.elements.at(step.to);
  const float ring = 3;  // its gap and its line
  EXPECT_GE(option.y - ring, page.y) << "frame " << chosen.number;
  EXPECT_LE(option.y + option.height + ring, page.y + page.height) << "frame " << chosen.number;
  EXPECT_TRUE(chosen.inside(step.to, "page", /* across */ true)) << "frame " << chosen.number;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LanguageChoiceRealInput,
    ::testing::Values(
        LanguageStep{"ArabicToEnglish", false, "locale = \"ar\"\n", "language-1", "Up", "language-0", "ltr"},
        LanguageStep{"EnglishToArabic", false, "", "language-0", "Down", "language-1", "rtl"},
        LanguageStep{"ArabicToEnglishAtTheMinimum", true, "locale = \"ar\"\n", "language-1", "Up", "language-0", "ltr"},
        LanguageStep{"EnglishToArabicAtTheMinimum", true, "", "language-0", "Down", "language-1", "rtl"}),
    [](const auto& info) { return std::string(info.param.name); });

bool logged(const std::filesystem::path& log, std::string_view text) {
  return file_text(log).find(text) != std::string::npos;
}

// xdotool's delay between keys: two presses 150 ms apart.
void press_twice(const std::string& key) {
  run_unix(L"/usr/bin/xdotool key --delay 150 " + sys::to_wide(key + " " + key));
}

// Scenarios that sign in, against the fake agent. The browser that a sign-in
// opens is a stand-in that records the address it was given, in place before
// the interface starts: a real browser must never be handed the address.
class SignInScenario : public Scenario {
protected:
  void SetUp() override {
    Scenario::SetUp();
    if (HasFatalFailure()) return;
    agent.emplace();
    browser.emplace(program_folder().parent_path() / "browser", KC_LINK_HANDLER_EXE,
                    std::vector<std::string>{"https", "http"});
    ASSERT_TRUE(browser->resolved()) << "the stand-in browser is not the one the shell finds";
    write_settings("");
  }
  [[nodiscard]] bool browser_opened() const {
    return eventually([&] { return browser->last().find("https://") != std::string::npos; });
  }
  // The sign-in waits for the browser's return, with Cancel focused in the
  // place of Sign in.
  void expect_waiting() {
    const Frame waiting = settled_when(
        [&](const Frame& f) {
          return f.has("cancel-sign-in") || logged(logs_dir() / "ui.log", "sign-in did not complete");
        },
        "waiting");
    EXPECT_EQ(waiting.focus, "cancel-sign-in");
    EXPECT_FALSE(waiting.has("sign-in"));
    EXPECT_TRUE(browser_opened()) << "no browser";
    EXPECT_FALSE(logged(logs_dir() / "ui.log", "sign-in did not complete")) << file_text(logs_dir() / "ui.log");
  }
  // Cancelled: Sign in is back with the focus.
  void expect_cancelled() {
    const Frame cancelled = settled_when([](const Frame& f) { return f.enabled("sign-in"); }, "cancelled");
    EXPECT_EQ(cancelled.focus, "sign-in");
    EXPECT_TRUE(eventually([&] { return logged(logs_dir() / "ui.log", "sign-in was cancelled"); }))
        << file_text(logs_dir() / "ui.log");
  }

  std::optional<RecordedLinks> browser;
};

class SignInRealInput : public SignInScenario, public ::testing::WithParamInterface<const char*> {};

// Keyboard only: Tab to "Sign in with Discord" and press it twice 150 ms
// apart. The first press starts the sign-in and Cancel comes in its place
// with the focus; the second, the same key again at once, was meant for Sign
// in and does nothing: the sign-in still waits for the browser's return with
// Cancel focused. A later press of the key cancels it.
TEST_P(SignInRealInput, PressedTwiceByKeyTheSignInStillWaitsWithCancelFocused) {
  auto ui = start(L"--page settings");
  settled_when([](const Frame& f) { return f.enabled("sign-in"); }, "signed-out");
  ASSERT_TRUE(tab_to("sign-in")) << "the focus stopped at \"" << latest().focus << "\"";

  press_twice(GetParam());
  expect_waiting();

  // Once the window has held still for a second: a deliberate press.
  press_keys(GetParam());
  expect_cancelled();
}

INSTANTIATE_TEST_SUITE_P(Keys, SignInRealInput, ::testing::Values("space", "Return"),
                         [](const auto& info) { return info.index == 0 ? "Space" : "Enter"; });

// How a press is held and then made again, as xdotool's commands.
struct HeldPress {
  const char* name;
  const char* held_then_again;
  const char* again;
};

class HeldPressSignInRealInput : public SignInScenario, public ::testing::WithParamInterface<HeldPress> {};

// "Sign in with Discord" pressed and held for longer than the double-click
// time (made 1.5 s), from the keyboard or with the pointer, and pressed again
// 150 ms after it came up. The press acts when it comes up, so the second
// follows the first at once, though long after it went down: it was meant for
// Sign in and does nothing, and so does one more 400 ms later. The sign-in
// still waits, with Cancel focused in its place. A press after the
// double-click time, a deliberate one, cancels it.
TEST_P(HeldPressSignInRealInput, ASecondPressJustAfterAHeldOneLeavesTheSignInWaiting) {
  constexpr auto kDoubleClick = 1500ms;
  const UserTextKept slow(R"(Control Panel\Mouse)", "DoubleClickSpeed", std::to_string(kDoubleClick.count()));
  auto ui = start(L"--page settings");
  settled_when([](const Frame& f) { return f.enabled("sign-in"); }, "signed-out");
  ASSERT_TRUE(tab_to("sign-in")) << "the focus stopped at \"" << latest().focus << "\"";
  move_to(latest().centre("sign-in"));

  // Wine: the wait for a Linux program may end before the program does; the
  // presses take 2.55 s from here.
  const auto sent = std::chrono::steady_clock::now();
  run_unix(L"/usr/bin/xdotool " + sys::to_wide(GetParam().held_then_again));
  const auto last_press = sent + 2550ms;
  std::this_thread::sleep_until(last_press);
  expect_waiting();

  std::this_thread::sleep_until(last_press + kDoubleClick);
  run_unix(L"/usr/bin/xdotool " + sys::to_wide(GetParam().again));
  expect_cancelled();
}

INSTANTIATE_TEST_SUITE_P(
    Presses, HeldPressSignInRealInput,
    ::testing::Values(
        HeldPress{"Space", "keydown space sleep 2 keyup space sleep 0.15 key space sleep 0.4 key space", "key space"},
        HeldPress{"Pointer", "mousedown 1 sleep 2 mouseup 1 sleep 0.15 click 1 sleep 0.4 click 1", "click 1"}),
    [](const auto& info) { return std::string(info.param.name); });

class TitleBarSignInRealInput : public SignInScenario {};

// The title bar's Sign in, from the keyboard on the Network page: its button
// goes while the sign-in waits, so the focus goes on to the sidebar, where its
// ring shows; the second of two quick presses opens no page. Escape there
// cancels the sign-in, though the page has no Cancel of its own.
TEST_F(TitleBarSignInRealInput, EscapeOnAnotherPageCancelsTheSignIn) {
  auto ui = start(L"--page network");
  settled_when([](const Frame& f) { return f.has("header-sign-in") && f.has("page-scroll-network"); }, "network");
  ASSERT_TRUE(tab_to("header-sign-in")) << "the focus stopped at \"" << latest().focus << "\"";

  press_twice("space");
  const Frame waiting = settled_when([](const Frame& f) { return !f.has("header-sign-in"); }, "waiting");
  EXPECT_EQ(waiting.focus, "navigation-overview");
  EXPECT_TRUE(waiting.has("page-scroll-network")) << "the second press opened another page";
  EXPECT_TRUE(browser_opened()) << "no browser";

  press_keys("Escape");
  const Frame cancelled = settled_when([](const Frame& f) { return f.has("header-sign-in"); }, "cancelled");
  EXPECT_TRUE(cancelled.has("page-scroll-network"));
  EXPECT_TRUE(eventually([&] { return logged(logs_dir() / "ui.log", "sign-in was cancelled"); }))
      << file_text(logs_dir() / "ui.log");
  EXPECT_EQ(focus_after("Tab"), "navigation-optimizations");
}

class ServiceRealInput : public Scenario {};

// Install pressed twice from the keyboard, the second press a second after
// the first, once Remove has come in its place. Windows' double-click time is
// made 5 s, so that the set-up (a stand-in that only records its arguments)
// ends well within it, and the second press is within it though later than
// the default time. It starts no removal and Remove keeps the focus; a
// deliberate press, after Tab and Shift+Tab, removes the service.
TEST_F(ServiceRealInput, InstallPressedTwiceStartsNoRemoval) {
  constexpr auto kDoubleClick = std::chrono::milliseconds(5000);
  const UserTextKept slow(R"(Control Panel\Mouse)", "DoubleClickSpeed", std::to_string(kDoubleClick.count()));
  AgentState state;
  state.service = ipc::ServiceStatus{false, std::nullopt};
  agent.emplace(std::move(state));
  place_program(KC_STAND_IN_EXE, L"kestal-core-service.exe");
  write_settings("");
  auto ui = start(L"--page settings");
  settled_when([](const Frame& f) { return f.enabled("service-install"); }, "not-installed");
  ASSERT_TRUE(tab_to("service-install")) << "the focus stopped at \"" << latest().focus << "\"";

  const auto first = std::chrono::steady_clock::now();
  press_keys("space");
  const std::filesystem::path ran = program_folder() / "started.txt";
  ASSERT_TRUE(eventually([&] { return file_text(ran).find("--install") != std::string::npos; })) << file_text(ran);
  std::filesystem::remove(ran);
  agent->change([](AgentState& s) { s.service = ipc::ServiceStatus{true, std::string(ipc::AGENT_VERSION)}; });
  seen_when([](const Frame& f) { return f.enabled("service-remove") && f.focus == "service-remove"; }, "remove");
  // Later than Windows' own 500 ms, well within the time set here.
  std::this_thread::sleep_until(first + std::chrono::seconds(1));
  ASSERT_LT(std::chrono::steady_clock::now() - first, kDoubleClick - std::chrono::seconds(1))
      << "the set-up took longer than the double-click time: the second press would not repeat the first";
  press_keys("space");
  // Wine: the release of a key that xdotool sent was seen to reach the window
  // after the press of the next key sent at once (the press then clicks
  // nothing): the next key waits until the window has held still. A removal
  // this press started would have the button busy, or would have run by then.
  const Frame after = settled("second-press");
  EXPECT_TRUE(after.enabled("service-remove")) << "a removal runs";
  EXPECT_EQ(after.focus, "service-remove");
  EXPECT_FALSE(std::filesystem::exists(ran)) << file_text(ran);

  EXPECT_NE(focus_after("Tab"), "service-remove");
  EXPECT_EQ(focus_after("shift+Tab"), "service-remove");
  press_keys("space");
  EXPECT_TRUE(eventually([&] { return file_text(ran).find("--uninstall") != std::string::npos; })) << file_text(ran);
  settled("removed");
}

}  // namespace
}  // namespace kc::ui_app::e2e
