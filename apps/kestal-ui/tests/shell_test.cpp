#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "kc/logging/init.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/testing/test_key.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-runtime/tooltip.hpp"
#include "kc/ui-services/preferences.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "launch.hpp"
#include "shell.hpp"
#include "tree.hpp"

namespace kc::ui_app {
namespace {

namespace fs = std::filesystem;
using testing::find_id;
using ui_runtime::App;
using ui_runtime::Context;
using ui_runtime::Entity;
using ui_runtime::Window;

// The match is exact: "Network" differs in case alone, "net" is a mere prefix, and "network " and
// " settings" each carry one blank too many. All of them, like the empty name, give nullopt and no
// default page; what a shell shows for such a name is checked further down.
TEST(PageNamed, OnlyTheExactNames) {
  EXPECT_EQ(page_named("overview"), Page::Overview);
  EXPECT_EQ(page_named("optimizations"), Page::Optimizations);
  EXPECT_EQ(page_named("network"), Page::Network);
  EXPECT_EQ(page_named("settings"), Page::Settings);
  for (const char* other : {"Network", "net", "", "network ", " settings", "--page", "NETWORK"}) {
    EXPECT_EQ(page_named(other), std::nullopt) << other;
  }
}

// The part of ShellArgs that tests vary; make_shell fills in the agent, the account and the
// startup key from the fixture. By default no page is named and the onboarding is closed.
struct ShellOptions {
  std::optional<std::string> initial_page;
  bool show_onboarding = false;
};

// The user's configuration folder in a temporary folder of the test's own,
// for what Continue saves.
class OwnConfigFolder {
public:
  OwnConfigFolder() {
    static std::atomic<unsigned> counter{0};
    // The process id keeps test processes running side by side apart, and the counter keeps two
    // folders apart that one process makes within the same tick.
    root_ = fs::temp_directory_path() / (L"kc-shell-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                         std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++));
    fs::create_directories(root_);
    // Copied into a string at once, because the pointer _wgetenv returns may no longer be valid
    // after the _wputenv_s below. A null pointer means the variable was not set, and previous_
    // then stays empty.
    if (const wchar_t* previous = _wgetenv(L"APPDATA")) previous_ = previous;
    _wputenv_s(L"APPDATA", root_.c_str());
  }
  // The variable is put back before the folder goes, so that APPDATA does not name a folder
  // already removed. The removal takes an error_code because an exception leaving a destructor
  // would end the whole test program.
  ~OwnConfigFolder() {
    _wputenv_s(L"APPDATA", previous_ ? previous_->c_str() : L"");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  [[nodiscard]] fs::path settings_file() const { return root_ / L"KESTAL Core" / L"settings.toml"; }

private:
  fs::path root_;
  std::optional<std::wstring> previous_;
};

class ShellTest : public ::testing::Test {
protected:
  // A window whose root view is a shell made with these arguments.
  Entity<Shell> make_shell(ShellOptions options = {}) {
    // The window's own render function is empty, since tests get the tree from render(). Each call
    // opens another window and window_ moves to it, so a shell made earlier is from then on
    // rendered against the newer window.
    auto opened = h_.app.open_window({}, [](App&, Window&) { return Window::RenderFn{}; });
    window_ = *opened;
    // The startup key lies under the test's own registry key, so the user's real list of programs
    // started with Windows plays no part in what the Settings page shows.
    ShellArgs args{.agent = agent_,
                   .account = account(),
                   .initial_page = std::move(options.initial_page),
                   .show_onboarding = options.show_onboarding,
                   .startup = {run_key_.sub("Run"), std::nullopt}};
    return h_.app.new_entity<Shell>([&](Context<Shell>& cx) { return new_shell(std::move(args), *window_, cx); });
  }
  // Made on first use, so that a test can keep a session before.
  const Entity<ui_services::Account>& account() {
    // An account already in account_ is left alone. A test with fakes of its own therefore assigns
    // account_ before it calls make_shell, and resets it afterwards.
    if (!account_) account_ = ui_services::new_account(h_.app, account_fakes_.edges());
    return *account_;
  }
  [[nodiscard]] ui_services::AccountState::Kind account_state() { return account().read(h_.app).state().kind; }
  const ui_services::AgentConnection& connection() { return agent_.read(h_.app); }
  ui::Element render(const Entity<Shell>& shell) { return render_shell(shell, *window_, h_.app); }
  // Goes through the shell's own navigation instead of setting current_page, because entering or
  // leaving the Network page must also switch the connection's sampling.
  void navigate(const Entity<Shell>& shell, Page page) {
    shell.update(h_.app, [&](Shell& s, Context<Shell>& cx) { shell_navigate(s, page, cx); });
  }
  // Renders afresh for each press, so the control and its handler belong to the shell's present
  // state. The ASSERT leaves this helper only: after a missing control the calling test runs on,
  // with the failure recorded.
  void press(const Entity<Shell>& shell, std::string_view id) {
    const ui::Element tree = render(shell);
    const ui::Element* control = find_id(tree, id);
    ASSERT_NE(control, nullptr) << id;
    EXPECT_TRUE(testing::click(*control)) << id;
  }

  sys::testing::TestKey run_key_;
  // The order of these members matters. agent_ is built from h_.app and stand_in_, so both must be
  // declared above it, and since members are destroyed in reverse, the entities go before the app
  // they were made in.
  ui_runtime::testing::Harness h_;
  std::shared_ptr<testing::StandInAgent> stand_in_ = std::make_shared<testing::StandInAgent>();
  Entity<ui_services::AgentConnection> agent_ = testing::connection_over(h_.app, stand_in_);
  ui_services::testing::AccountFakes account_fakes_;
  std::optional<Entity<ui_services::Account>> account_;
  // Set by make_shell, so render and press need a shell to have been made first.
  Window* window_ = nullptr;
};

TEST_F(ShellTest, ExactlyTheCurrentPagesItemIsSelectedAndNavigatingToItChangesNothing) {
  auto shell = make_shell();
  int notified = 0;
  auto counting = h_.app.observe(shell, [&](App&) { ++notified; });
  EXPECT_EQ(shell.read(h_.app).current_page, Page::Overview);

  // A notification means a redraw, so going to the page already shown must not send one. Overview
  // is current at the start and leaves the count at 0, Settings makes it 1, Settings again leaves
  // it at 1, and the click on Optimizations makes it 2.
  navigate(shell, Page::Overview);
  EXPECT_EQ(notified, 0);
  navigate(shell, Page::Settings);
  EXPECT_EQ(notified, 1);
  navigate(shell, Page::Settings);
  EXPECT_EQ(notified, 1);

  // A click on an item navigates there.
  ASSERT_TRUE(testing::click(*find_id(render(shell), "navigation-optimizations")));
  EXPECT_EQ(shell.read(h_.app).current_page, Page::Optimizations);
  EXPECT_EQ(notified, 2);

  for (const NavItem& current : kNavItems) {
    navigate(shell, current.page);
    const ui::Element tree = render(shell);
    // Each item is checked against each current page. Comparing the two booleans catches both
    // failures, a current item without the weight 600 and another item that has it.
    for (const NavItem& item : kNavItems) {
      const ui::Element* element = find_id(tree, item.id);
      ASSERT_NE(element, nullptr) << item.id;
      // The selected item is drawn in the sidebar's selected weight.
      EXPECT_EQ(element->style.text.weight == std::optional<std::uint16_t>(600), item.page == current.page)
          << item.id << " with " << current.id;
    }
  }
}

TEST_F(ShellTest, TheInitialPageComesFromTheExactPageNameOnly) {
  // A name that is not exactly a page's own still gives a working shell, on the Overview:
  // "Network", "net" and the empty name all end there.
  EXPECT_EQ(make_shell({.initial_page = "network"}).read(h_.app).current_page, Page::Network);
  EXPECT_EQ(make_shell({.initial_page = "settings"}).read(h_.app).current_page, Page::Settings);
  EXPECT_EQ(make_shell({.initial_page = "Network"}).read(h_.app).current_page, Page::Overview);
  EXPECT_EQ(make_shell({.initial_page = "net"}).read(h_.app).current_page, Page::Overview);
  EXPECT_EQ(make_shell({.initial_page = ""}).read(h_.app).current_page, Page::Overview);
}

// The page asked for is kept from the start and not applied at the end: current_page is already
// Settings while neither the sidebar nor a page is in the tree, and closing the onboarding merely
// brings it into view. The version is written out here, so this text has to change along with the
// version shown.
TEST_F(ShellTest, OnboardingHidesTheSidebarAndTheVersionLineUntilItCloses) {
  auto shell = make_shell({.initial_page = "settings", .show_onboarding = true});
  ASSERT_TRUE(shell.read(h_.app).onboarding.has_value());
  EXPECT_EQ(shell.read(h_.app).current_page, Page::Settings);
  {
    const ui::Element tree = render(shell);
    EXPECT_NE(find_id(tree, "title-bar"), nullptr);
    EXPECT_EQ(find_id(tree, "navigation"), nullptr);
    EXPECT_EQ(find_id(tree, "page"), nullptr);
    EXPECT_FALSE(testing::has_text(tree, "Version 0.2.0"));
  }
  shell.update(h_.app, [](Shell& s, Context<Shell>& cx) { close_onboarding(s, cx); });
  EXPECT_FALSE(shell.read(h_.app).onboarding.has_value());
  const ui::Element tree = render(shell);
  EXPECT_NE(find_id(tree, "navigation"), nullptr);
  EXPECT_NE(find_id(tree, "page-scroll-settings"), nullptr);
  EXPECT_TRUE(testing::has_text(tree, "Version 0.2.0"));
}

TEST_F(ShellTest, TheOnboardingViewStartsInTheCurrentLanguage) {
  // The language is set before the shell is made, because what counts here is the value the
  // onboarding view begins with.
  ui_services::set_locale_global(h_.app, i18n::Locale::Ar);
  auto shell = make_shell({.initial_page = std::nullopt, .show_onboarding = true});
  EXPECT_EQ(shell.read(h_.app).onboarding->read(h_.app).locale, i18n::Locale::Ar);
}

TEST_F(ShellTest, TheStatusFollowsTheConnection) {
  auto shell = make_shell();
  // Renders on every call, so each reading shows the connection as it is at that moment. The pair
  // holds copies, since the tree ends with the call.
  const auto status = [&] {
    const ui::Element tree = render(shell);
    const ui::Element* indicator = find_id(tree, "agent-status");
    EXPECT_NE(indicator, nullptr);
    // The dot, then the label.
    return std::pair(indicator->children.at(1).text.str(), indicator->children.at(0).style.background);
  };
  const ui_theme::AppThemeContext context(h_.app);
  const ui_theme::Palette palette = ui_theme::palette_for(context);
  EXPECT_EQ(status(), std::pair(std::string("Connecting to engine…"), std::optional(palette.text_tertiary)));
  h_.settle();
  EXPECT_EQ(status(), std::pair(std::string("Engine running"), std::optional(palette.success)));
  stand_in_->running = false;
  h_.advance(std::chrono::seconds(1));
  h_.settle();
  EXPECT_EQ(status(), std::pair(std::string("Engine not running"), std::optional(palette.warning)));
}

TEST_F(ShellTest, TheNetworkIsSampledWhileItsPageIsShownAndItsSampleDroppedWhenLeft) {
  auto shell = make_shell();
  int connection_notified = 0;
  auto counting = h_.app.observe(agent_, [&](App&) { ++connection_notified; });

  // Moving between two pages that are not Network must leave the connection alone, or its
  // observers would be notified for nothing. The count stays 0 through both moves and becomes 1 on
  // entering Network.
  navigate(shell, Page::Optimizations);
  navigate(shell, Page::Settings);
  EXPECT_EQ(connection_notified, 0);
  EXPECT_FALSE(connection().network_page_visible());

  navigate(shell, Page::Network);
  EXPECT_TRUE(connection().network_page_visible());
  EXPECT_EQ(connection_notified, 1);
  // The cycle under way when the page opened asked for none; the next one does.
  h_.settle();
  h_.advance(std::chrono::seconds(1));
  h_.settle();
  EXPECT_TRUE(connection().net_sample().has_value());

  // There is no settle before these checks: the flag and the sample must both be gone when the
  // navigation returns, so that an old measurement does not wait for the next visit.
  navigate(shell, Page::Overview);
  EXPECT_FALSE(connection().network_page_visible());
  EXPECT_FALSE(connection().net_sample().has_value());
}

// Sampling follows the current page, not what is drawn. The flag is on while the onboarding still
// covers the page and the connection is still Connecting, so the measurements need not wait for
// Continue.
TEST_F(ShellTest, PageNetworkSamplesFromTheFirstRefreshAlsoBehindTheOnboarding) {
  auto shell = make_shell({.initial_page = "network", .show_onboarding = true});
  EXPECT_TRUE(shell.read(h_.app).onboarding.has_value());
  // On before the first refresh has brought anything.
  EXPECT_TRUE(connection().network_page_visible());
  EXPECT_EQ(connection().state(), ui_services::ConnectionState::Connecting);
  h_.settle();
  h_.advance(std::chrono::seconds(1));
  h_.settle();
  EXPECT_TRUE(stand_in_->was_asked("NetSample")) << ::testing::PrintToString(stand_in_->asked);
  EXPECT_TRUE(connection().net_sample().has_value());
}

TEST_F(ShellTest, TheSettingsPageStartsWithTheRunValueReadOnce) {
  struct Case {
    const char* name;
    // The registry type and the raw bytes, so that a case can store a value of another type than
    // text; nullopt leaves the value missing. What decides is that a REG_SZ value exists: empty
    // text counts as on, while a REG_DWORD of 1 counts as off.
    std::optional<std::pair<DWORD, std::vector<std::uint8_t>>> value;
    bool on;
  };
  const Case cases[] = {
      {"missing", std::nullopt, false},
      // Its text is not looked at.
      {"empty text", std::pair(REG_SZ, sys::utf16le_bytes_nul("")), true},
      {"another program", std::pair(REG_SZ, sys::utf16le_bytes_nul(R"("C:\elsewhere\x.exe")")), true},
      {"not text", std::pair(REG_DWORD, sys::dword_bytes(1)), false},
  };
  // The value is deleted first so that no case inherits the one before it; the result is ignored
  // because there may be nothing to delete. The new value has to be written before make_shell,
  // since start_with_windows is read right after it with no settle between.
  for (const Case& c : cases) {
    (void)sys::delete_registry_value(sys::Hive::CurrentUser, run_key_.sub("Run"), "KESTAL Core");
    if (c.value) {
      ASSERT_TRUE(sys::set_registry_value(sys::Hive::CurrentUser, run_key_.sub("Run"), "KESTAL Core", c.value->first,
                                          c.value->second));
    }
    auto shell = make_shell({.initial_page = "settings"});
    EXPECT_EQ(shell.read(h_.app).settings_page.read(h_.app).start_with_windows, c.on) << c.name;
  }
}

TEST_F(ShellTest, TheAccountButtonFollowsTheAccount) {
  // Which button the title bar holds, and its label.
  const auto seen = [&](const Entity<Shell>& shell) -> std::string {
    const ui::Element tree = render(shell);
    const ui::Element* title = find_id(tree, "title-bar");
    EXPECT_NE(title, nullptr);
    for (const char* id : {"header-sign-in", "header-account"}) {
      if (const ui::Element* button = find_id(*title, id)) {
        // One takes the other's place: the keyboard focus goes along.
        EXPECT_EQ(button->interaction->focus_slot, "header-account") << id;
        return std::string(id) + ": " + testing::texts(*button).at(0);
      }
    }
    return "none";
  };

  auto shell = make_shell();
  // The kept session is being checked.
  ASSERT_EQ(account_state(), ui_services::AccountState::Kind::Restoring);
  EXPECT_EQ(seen(shell), "none");
  h_.settle();
  ASSERT_EQ(account_state(), ui_services::AccountState::Kind::SignedOut);
  EXPECT_EQ(seen(shell), "header-sign-in: Sign in");
  press(shell, "header-sign-in");
  ASSERT_EQ(account_state(), ui_services::AccountState::Kind::SigningIn);
  EXPECT_EQ(seen(shell), "none");

  // Signed in, under the name the service gave, even an empty one.
  for (const char* name : {"Nour", ""}) {
    ui_services::testing::AccountFakes fakes;
    fakes.keep_session_of({"7", "nour", name});
    account_ = ui_services::new_account(h_.app, fakes.edges());
    auto other = make_shell();
    h_.settle();
    ASSERT_EQ(account_state(), ui_services::AccountState::Kind::SignedIn) << name;
    EXPECT_EQ(seen(other), "header-account: " + std::string(name));
    // The fixture lets go of the account while the fakes it was built over still exist; they end
    // with this turn of the loop.
    account_.reset();
  }
}

TEST_F(ShellTest, TheHeaderSignInStartsTheSignInAsTheSettingsPageDoes) {
  enum class From { Header, Settings };
  for (const From from : {From::Header, From::Settings}) {
    SCOPED_TRACE(from == From::Header ? "header" : "settings");
    ui_services::testing::AccountFakes fakes;
    account_ = ui_services::new_account(h_.app, fakes.edges());
    auto shell =
        make_shell({.initial_page = from == From::Settings ? std::optional<std::string>("settings") : std::nullopt});
    h_.settle();
    ASSERT_EQ(account_state(), ui_services::AccountState::Kind::SignedOut);

    // Counted per update: one click, one notification of the account.
    // Counted per update: one click, one notification of the account, and
    // one of the shell, which shows it.
    std::vector<std::pair<int, int>> per_update;
    // The first number counts the account's notifications, the second the shell's. Both are set
    // back to zero right before each step, so what came earlier is left out: the click must give
    // {1, 1} and the second start {0, 0}.
    std::pair<int, int> in_update;
    auto counting_account = h_.app.observe(account(), [&](App&) { ++in_update.first; });
    auto counting_shell = h_.app.observe(shell, [&](App&) { ++in_update.second; });
    in_update = {};
    press(shell, from == From::Header ? "header-sign-in" : "sign-in");
    per_update.push_back(in_update);
    EXPECT_EQ(account_state(), ui_services::AccountState::Kind::SigningIn);
    EXPECT_EQ(account().read(h_.app).notice(), std::nullopt);
    // A second start while one runs is ignored by the account.
    in_update = {};
    // Calls the start directly because there is no button left to press: the title bar shows none
    // while a sign-in waits.
    shell.update(h_.app, [&](Shell& s, Context<Shell>&) { start_sign_in_from_header(s, h_.app); });
    per_update.push_back(in_update);
    EXPECT_EQ(per_update, (std::vector<std::pair<int, int>>{{1, 1}, {0, 0}}));
    // The click changes the state at once but does not open the browser itself; that is left to
    // the work settle runs. After it the count is 1 and not 2, which shows that the second start
    // added nothing.
    EXPECT_EQ(fakes.browser->opened(), 0);

    // The sign-in runs once, and (its deadline long gone) ends at once.
    h_.settle();
    EXPECT_EQ(fakes.browser->opened(), 1);
    EXPECT_EQ(account_state(), ui_services::AccountState::Kind::SignedOut);
    EXPECT_EQ(account().read(h_.app).notice(), ui_services::SignInNotice::TimedOut);
    account_.reset();
  }
}

TEST_F(ShellTest, TheHeaderAccountButtonOpensSettingsAndStopsSampling) {
  account_fakes_.keep_session_of({"7", "nour", "Nour"});
  auto shell = make_shell({.initial_page = "network"});
  h_.settle();
  // The first settle finishes the session check, without which there is no account button, and the
  // later refresh brings a sample. Both are needed, or the dropping of the sample could not be
  // seen.
  h_.advance(std::chrono::seconds(1));
  h_.settle();
  ASSERT_TRUE(connection().network_page_visible());
  ASSERT_TRUE(connection().net_sample().has_value());

  // Per click: whether the shell and the connection notified in its update.
  // The shell may notify twice in one (its page, then the connection's
  // change it observes): one re-render either way.
  bool shell_notified = false;
  bool connection_notified = false;
  auto watching_shell = h_.app.observe(shell, [&](App&) { shell_notified = true; });
  auto watching_connection = h_.app.observe(agent_, [&](App&) { connection_notified = true; });
  press(shell, "header-account");
  EXPECT_EQ(shell.read(h_.app).current_page, Page::Settings);
  EXPECT_FALSE(connection().network_page_visible());
  EXPECT_FALSE(connection().net_sample().has_value());
  EXPECT_TRUE(shell_notified);
  EXPECT_TRUE(connection_notified);
  EXPECT_NE(find_id(render(shell), "page-scroll-settings"), nullptr);

  // Already there: nothing at all.
  shell_notified = connection_notified = false;
  press(shell, "header-account");
  EXPECT_FALSE(shell_notified);
  EXPECT_FALSE(connection_notified);
  EXPECT_EQ(shell.read(h_.app).current_page, Page::Settings);
}

TEST_F(ShellTest, ContinueClosesTheOnboardingOnThePageOfTheCommandLine) {
  // Must stand before Continue is pressed: it sends the settings file into a temporary folder
  // instead of the user's own.
  OwnConfigFolder config;
  auto shell = make_shell({.initial_page = "network", .show_onboarding = true});
  h_.settle();
  press(shell, "language-1");
  // Counting begins after the language was chosen, so the one notification expected belongs to
  // Continue alone.
  int notified = 0;
  auto counting = h_.app.observe(shell, [&](App&) { ++notified; });
  press(shell, "continue");
  EXPECT_FALSE(shell.read(h_.app).onboarding.has_value());
  EXPECT_EQ(notified, 1);
  const ui::Element tree = render(shell);
  EXPECT_NE(find_id(tree, "navigation"), nullptr);
  EXPECT_NE(find_id(tree, "page-scroll-network"), nullptr);
  EXPECT_EQ(find_id(tree, "continue"), nullptr);
  EXPECT_EQ(*h_.app.try_global<i18n::Locale>(), i18n::Locale::Ar);
  // Opened in binary so that line ends are compared as they were written; in text mode a carriage
  // return before the line feed would go unseen.
  std::ifstream saved(config.settings_file(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "locale = \"ar\"\nappearance = \"system\"\n");
  // Sampling stayed on through it.
  EXPECT_TRUE(connection().network_page_visible());
}

TEST(MainWindow, MinOfTheDisplayAndTheSizeCentredOnThePrimaryDisplay) {
  struct Case {
    std::optional<ui::Rect> display;
    ui::Rect bounds;
  };
  // Each side is the smaller of the display's and the preferred 1040 × 700, and what is left over
  // is halved. On 1280 × 720 that gives x = (1280 - 1040) / 2 = 120 and y = (720 - 700) / 2 = 10.
  // A display of 1024 × 600 is filled whole, one that starts at x = 1920 shifts the result to
  // 2040, and with no display known the window lies at the origin in its full size.
  const Case cases[] = {
      {ui::Rect{0, 0, 1280, 720}, {120, 10, 1040, 700}},
      {ui::Rect{0, 0, 1024, 600}, {0, 0, 1024, 600}},
      {ui::Rect{1920, 0, 1280, 720}, {2040, 10, 1040, 700}},
      {std::nullopt, {0, 0, 1040, 700}},
  };
  for (const Case& c : cases) {
    const ui_runtime::WindowOptions options = main_window_options(c.display);
    EXPECT_EQ(options.bounds, c.bounds);
    EXPECT_EQ(options.min_size, (ui::Size{860, 600}));
  }
}

class LaunchTest : public ::testing::Test {
protected:
  LaunchOutcome launch(LaunchArgs args) {
    LaunchOutcome outcome;
    h_.app.update([&](App& app) { launch_ui(app, std::move(args), outcome, testing::stand_in_services()); });
    return outcome;
  }
  // Also false while no theme is set.
  bool dark() {
    const ui_theme::AppThemeContext context(h_.app);
    return context.theme() && context.theme()->dark();
  }

  ui_runtime::testing::Harness h_;
};

TEST_F(LaunchTest, AWindowThatCannotOpenIsLoggedReportedAndQuits) {
  logging::CapturedEvents events;
  // With no window there is none whose closing could end the program, so the launch itself has to
  // ask for the quit. The platform's own error text must arrive unchanged in both the outcome and
  // the log entry.
  h_.platform.fail_open = true;
  const LaunchOutcome outcome = launch({});
  EXPECT_EQ(outcome.window_error, "no window today");
  EXPECT_EQ(h_.platform.quits, 1);
  const auto logged = events.with_message("failed to open the window");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, logging::Level::Error);
  EXPECT_EQ(*logged[0].field("error"), "no window today");
}

TEST_F(LaunchTest, LanguageAndAppearanceApplyBeforeTheWindowAndClosingItQuits) {
  // Windows is dark and the preference is Light, so a light theme shows that the preference won.
  // The small display likewise proves that the platform was asked for the fitted bounds, 1024 ×
  // 600, and not for the preferred size.
  h_.platform.appearance = ui_runtime::Appearance::Dark;
  h_.platform.display = ui::Rect{0, 0, 1024, 600};
  const LaunchOutcome outcome =
      launch({.page = std::nullopt, .locale = i18n::Locale::Ar, .appearance = i18n::Appearance::Light});
  ASSERT_NE(outcome.window, nullptr);
  EXPECT_FALSE(dark());
  const ui_theme::AppThemeContext context(h_.app);
  EXPECT_EQ(context.layout_direction(), ui_theme::LayoutDirection::RightToLeft);
  EXPECT_EQ(*h_.app.try_global<i18n::Locale>(), i18n::Locale::Ar);
  ASSERT_EQ(h_.platform.opened.size(), 1u);
  EXPECT_EQ(h_.platform.opened[0].bounds, (ui::Rect{0, 0, 1024, 600}));

  EXPECT_EQ(h_.platform.quits, 0);
  outcome.window->close();
  EXPECT_EQ(h_.platform.quits, 1);
}

TEST_F(LaunchTest, ALongNameIsCutAtTheButtonsBoundAndTheButtonNeverDragsTheWindow) {
  auto fakes = std::make_shared<ui_services::testing::AccountFakes>();
  // A line break and an override of its own cannot push or turn the chrome.
  const std::string name = "Nour\nAl-Huda \u202Eof the Very Long Discord Display Name That Goes On";
  fakes->keep_session_of({"7", "nour", name});
  LaunchOutcome outcome;
  h_.app.update([&](App& app) {
    launch_ui(app, {.page = std::nullopt}, outcome,
              testing::stand_in_services(std::make_shared<testing::StandInAgent>(), fakes));
  });
  ASSERT_NE(outcome.window, nullptr);
  h_.settle();
  for (const float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    // The viewport and the layout's boxes are in physical pixels, so each length is multiplied by
    // the scale. At 1.5 the viewport is 1560 × 1050 and the button may be 12 × 16 × 1.5 = 288
    // wide, at 1 it may be 192; the half pixel allows for rounding.
    outcome.window->set_viewport({1040 * scale, 700 * scale}, scale);
    outcome.window->render();
    const ui::LayoutBox* button = nullptr;
    const ui::LayoutBox* label = nullptr;
    // Finds the button, then the first text box directly under it. This counts on a parent coming
    // before its children in the list; the test of parent keeps a box without one from being used
    // as an index.
    for (const ui::LayoutBox& box : outcome.window->layout().boxes()) {
      if (box.element->id == "header-account") button = &box;
      if (button && !label && box.element->kind == ui::ElementKind::Text && box.parent >= 0 &&
          outcome.window->layout().boxes()[box.parent].element == button->element) {
        label = &box;
      }
    }
    ASSERT_NE(button, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_LE(button->bounds.width, 12 * 16 * scale + 0.5f);
    EXPECT_TRUE(label->truncated());
    // The line break has become a blank and the override U+202E is gone. The two marks around the
    // name, U+2068 and U+2069, isolate its direction, so a name written right to left cannot
    // reorder the text beside it.
    EXPECT_EQ(label->element->text, "\u2068Nour Al-Huda of the Very Long Discord Display Name That Goes On\u2069");
    const ui::Point centre{button->bounds.x + button->bounds.width / 2, button->bounds.y + button->bounds.height / 2};
    // The button lies in the title bar, where a hit on the frame would start a drag. Its centre
    // has to count as client area for a click to reach it.
    EXPECT_EQ(outcome.window->frame_hit(centre, 4 * scale), ui_runtime::FrameHit::Client);
    // The whole name in the tooltip, on the label and on the button's padding beside it.
    for (const ui::Point at : {centre, ui::Point{button->bounds.x + 2 * scale, centre.y}}) {
      const auto tooltip = ui_runtime::tooltip_at(outcome.window->layout(), at);
      ASSERT_TRUE(tooltip.has_value());
      EXPECT_EQ(tooltip->text, label->element->text);
    }
  }
}

// A key pressed and let go, and the window drawn again; whether the window
// handled the press.
bool press(Window& window, ui_runtime::Key key, ui_runtime::KeyModifiers modifiers = {}) {
  const bool handled = window.key_down(key, modifiers, false);
  window.key_up(key);
  // Without this the layout that a test reads next would still be the one from before the key.
  window.render();
  return handled;
}

// Tab until `id` has the focus, in more stops than any page has; whether it got there.
bool tab_to(Window& window, std::string_view id) {
  // The focus is looked at before each Tab, so an element that already has it costs no key. The
  // limit ends the loop for an element that never takes the focus, and the last line then gives
  // false.
  for (int stop = 0; stop < 60 && window.keyboard().focused() != id; ++stop) press(window, ui_runtime::Key::Tab);
  return window.keyboard().focused() == id;
}

// Sign in from the title bar on the Network page, with the keyboard alone:
// the button goes while the sign-in waits, so the focus goes on to the
// sidebar, where its ring shows and Tab goes on; a second Space at once does
// not open the Overview; and Escape cancels the wait although this page has
// no Cancel.
TEST_F(LaunchTest, ASignInFromTheTitleBarLeavesTheFocusInSightAndEscapeCancelsItOnAnyPage) {
  for (const i18n::Locale locale : {i18n::Locale::En, i18n::Locale::Ar}) {
    SCOPED_TRACE(locale == i18n::Locale::Ar ? "right to left" : "left to right");
    logging::CapturedEvents events;
    ui_runtime::testing::Harness h;
    auto fakes = std::make_shared<ui_services::testing::AccountFakes>();
    LaunchOutcome outcome;
    h.app.update([&](App& app) {
      launch_ui(app, {.page = "network", .locale = locale, .show_onboarding = false}, outcome,
                testing::stand_in_services(std::make_shared<testing::StandInAgent>(), fakes));
    });
    ASSERT_NE(outcome.window, nullptr);
    Window& window = *outcome.window;
    // The session check has to finish before the frame is drawn, since the title bar offers Sign
    // in only once the account is known to be signed out.
    h.settle();
    window.set_viewport({1040, 700}, 1);
    window.render();
    const auto shows = [&](std::string_view id) { return window.layout().find(id) != nullptr; };
    ASSERT_TRUE(shows("header-sign-in"));
    tab_to(window, "header-sign-in");
    ASSERT_EQ(window.keyboard().focused(), "header-sign-in");

    press(window, ui_runtime::Key::Space);
    EXPECT_FALSE(shows("header-sign-in"));  // the sign-in waits
    EXPECT_EQ(window.keyboard().focused(), "navigation-overview");
    EXPECT_EQ(window.keyboard().ring(), "navigation-overview");
    // The second Space comes 150 ms after the first, as from a hurried double press. By then the
    // Overview's item has the focus, and the press must still not open it.
    h.advance(std::chrono::milliseconds(150));
    press(window, ui_runtime::Key::Space);
    EXPECT_TRUE(shows("page-scroll-network")) << "the second press opened another page";

    // The press alone must count as handled, since it cancels the wait. The sign-in then ends in
    // settle, and the render after it brings the button back. The focus does not return to that
    // button: it stays on the Overview's item, from where the next Tab reaches Optimizations.
    EXPECT_TRUE(press(window, ui_runtime::Key::Escape));
    h.settle();
    window.render();
    EXPECT_TRUE(shows("header-sign-in"));
    const auto ended = events.with_message("sign-in did not complete");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(*ended[0].field("error"), "sign-in was cancelled");
    EXPECT_EQ(window.keyboard().focused(), "navigation-overview");
    press(window, ui_runtime::Key::Tab);
    EXPECT_EQ(window.keyboard().focused(), "navigation-optimizations");
    window.close();
  }
}

// The permission banner's button from the keyboard, on both pages that show
// it and in both directions: while the set-up runs the button keeps the
// focus; once the service is installed the banner goes with it, and the focus
// goes on to the next control, the first switch of the page's table, where
// its ring shows and Shift+Tab goes back to the sidebar.
TEST_F(LaunchTest, ThePermissionBannersButtonHandsTheFocusOnOnceTheServiceIsInstalled) {
  using module_api::Category;
  using module_api::ModuleState;
  // Only the id, the category and the state differ between rows. The category decides which page
  // lists a row: the Network ones belong to the Network page and the others to Optimizations.
  const auto row = [](std::string id, Category category, ModuleState state) {
    return ipc::ModuleInfo{id,
                           "modules." + id + ".title",
                           "modules." + id + ".description",
                           {module_api::Scope::System, module_api::Tier::Recommended, module_api::Evidence::A,
                            module_api::Effect::Immediate, category},
                           state};
  };
  // next is the first switch in the page's table. Of the four modules below, game-mode is the
  // first outside the Network category and nagle the first within it.
  const struct {
    const char* page;
    std::string_view next;
  } pages[] = {{"optimizations", "module-game-mode"}, {"network", "module-nagle"}};
  for (const auto& page : pages) {
    for (const i18n::Locale locale : {i18n::Locale::En, i18n::Locale::Ar}) {
      SCOPED_TRACE(std::string(page.page) + (locale == i18n::Locale::Ar ? ", right to left" : ", left to right"));
      ui_runtime::testing::Harness h;
      auto agent = std::make_shared<testing::StandInAgent>();
      // The service is not installed, and each page has one module that needs permission, so the
      // banner shows on both.
      agent->service = {false, std::nullopt};
      agent->modules = {row("game-mode", Category::System, ModuleState::Inactive),
                        row("power-throttling", Category::System, ModuleState::NeedsPermission),
                        row("nagle", Category::Network, ModuleState::Inactive),
                        row("network-throttling", Category::Network, ModuleState::NeedsPermission)};
      LaunchOutcome outcome;
      h.app.update([&](App& app) {
        launch_ui(app, {.page = page.page, .locale = locale, .show_onboarding = false}, outcome,
                  testing::stand_in_services(agent));
      });
      ASSERT_NE(outcome.window, nullptr);
      Window& window = *outcome.window;
      h.settle();
      window.set_viewport({1040, 700}, 1);
      window.render();
      tab_to(window, "grant-permission");
      ASSERT_EQ(window.keyboard().focused(), "grant-permission");

      press(window, ui_runtime::Key::Space);
      ASSERT_EQ(agent->setup_thread->jobs.size(), 1u) << "the set-up did not start";
      EXPECT_EQ(window.keyboard().focused(), "grant-permission");  // disabled while it runs
      EXPECT_EQ(window.keyboard().ring(), "grant-permission");

      // The set-up ends well: the service is there, and nothing needs it any more.
      agent->service = {true, "0.2.0"};
      for (ipc::ModuleInfo& m : agent->modules) m.state = ModuleState::Inactive;
      agent->setup_thread->run_all();
      h.settle();
      window.render();
      EXPECT_EQ(window.layout().find("permission-banner"), nullptr);
      EXPECT_EQ(window.keyboard().focused(), page.next);
      EXPECT_EQ(window.keyboard().ring(), page.next);
      press(window, ui_runtime::Key::Tab, {.shift = true});
      EXPECT_EQ(window.keyboard().focused(), "navigation-settings");
      window.close();
    }
  }
}

// Continue from the keyboard, in both languages: the onboarding view goes
// with it and the shell comes, so the focus goes on to the sidebar's first
// page, where its ring shows and Tab goes on; also while a sign-in started
// from the title bar waits, when nothing that stood around Continue is left.
TEST_F(LaunchTest, ContinueFromTheKeyboardLeavesTheFocusOnTheSidebar) {
  const struct {
    const char* name;
    bool arabic;
    bool signing_in;
  } cases[] = {{"English", false, false}, {"Arabic", true, false}, {"a sign-in waits", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnConfigFolder config;
    ui_runtime::testing::Harness h;
    LaunchOutcome outcome;
    h.app.update([&](App& app) {
      // No language is passed, so the view starts in English; the Arabic case switches it by key.
      launch_ui(app, {.page = "network", .show_onboarding = true}, outcome, testing::stand_in_services());
    });
    ASSERT_NE(outcome.window, nullptr);
    Window& window = *outcome.window;
    h.settle();
    window.set_viewport({1040, 700}, 1);
    window.render();
    // The title bar, with its Sign in, is there during the onboarding too. Pressing it takes the
    // button away, so one of Continue's neighbours in the Tab order is already gone before
    // Continue goes as well.
    if (c.signing_in) {
      ASSERT_TRUE(tab_to(window, "header-sign-in"));
      press(window, ui_runtime::Key::Space);
      ASSERT_EQ(window.layout().find("header-sign-in"), nullptr);
    }
    if (c.arabic) {
      // The focus starts on the first language, and Down alone both moves to the second and
      // chooses it; no Space or Enter follows before Continue.
      ASSERT_TRUE(tab_to(window, "language-0"));
      press(window, ui_runtime::Key::Down);
    }
    ASSERT_TRUE(tab_to(window, "continue"));
    press(window, ui_runtime::Key::Enter);
    ASSERT_NE(window.layout().find("page-scroll-network"), nullptr);
    EXPECT_EQ(*h.app.try_global<i18n::Locale>(), c.arabic ? i18n::Locale::Ar : i18n::Locale::En);
    // The focus goes to the sidebar's first item, not to that of the page shown: Network is open,
    // yet the Overview's item has the focus.
    EXPECT_EQ(window.keyboard().focused(), "navigation-overview");
    EXPECT_EQ(window.keyboard().ring(), "navigation-overview");
    press(window, ui_runtime::Key::Tab);
    EXPECT_EQ(window.keyboard().focused(), "navigation-optimizations");
    window.close();
  }
}

TEST_F(LaunchTest, SystemAppearanceFollowsTheWindowWhileLightAndDarkIgnoreIt) {
  struct Case {
    i18n::Appearance preference;
    bool dark_at_start;  // Windows is light at start
    bool dark_after;     // after Windows turned dark
  };
  const Case cases[] = {
      {i18n::Appearance::System, false, true},
      {i18n::Appearance::Light, false, false},
      {i18n::Appearance::Dark, true, true},
  };
  for (const Case& c : cases) {
    // Each case has its own harness, because the theme is held by the app and would otherwise
    // carry over from the case before.
    ui_runtime::testing::Harness h;
    LaunchOutcome outcome;
    h.app.update([&](App& app) {
      launch_ui(app, {.page = std::nullopt, .appearance = c.preference}, outcome, testing::stand_in_services());
    });
    ASSERT_NE(outcome.window, nullptr);
    const ui_theme::AppThemeContext context(h.app);
    EXPECT_EQ(context.theme()->dark(), c.dark_at_start);
    outcome.window->set_appearance(ui_runtime::Appearance::Dark);
    EXPECT_EQ(context.theme()->dark(), c.dark_after);
    outcome.window->set_appearance(ui_runtime::Appearance::Light);
    // Back to light, the third state in a row: System has to follow this way as well, so only the
    // Dark preference is still dark here.
    EXPECT_EQ(context.theme()->dark(), c.preference == i18n::Appearance::Dark);
  }
}

}  // namespace
}  // namespace kc::ui_app
