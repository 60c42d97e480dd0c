#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_agent.hpp"
#include "kc/logging/init.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/testing/test_key.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-services/preferences.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "launch.hpp"
#include "shell.hpp"
#include "tree.hpp"

namespace kc::ui_app {
namespace {

using testing::find_id;
using ui_runtime::App;
using ui_runtime::Context;
using ui_runtime::Entity;
using ui_runtime::Window;

TEST(PageNamed, OnlyTheExactNames) {
  EXPECT_EQ(page_named("overview"), Page::Overview);
  EXPECT_EQ(page_named("optimizations"), Page::Optimizations);
  EXPECT_EQ(page_named("network"), Page::Network);
  EXPECT_EQ(page_named("settings"), Page::Settings);
  for (const char* other : {"Network", "net", "", "network ", " settings", "--page", "NETWORK"}) {
    EXPECT_EQ(page_named(other), std::nullopt) << other;
  }
}

TEST(StartWithWindows, OnExactlyWhenTheRunValueIsText) {
  sys::testing::TestKey key;
  EXPECT_FALSE(read_start_with_windows(key.path()));
  ASSERT_TRUE(
      sys::set_registry_value(sys::Hive::CurrentUser, key.path(), "KESTAL Core", REG_SZ, sys::utf16le_bytes_nul("")));
  EXPECT_TRUE(read_start_with_windows(key.path()));
  // Not a text: the read fails, which counts as off.
  ASSERT_TRUE(
      sys::set_registry_value(sys::Hive::CurrentUser, key.path(), "KESTAL Core", REG_DWORD, sys::dword_bytes(1)));
  EXPECT_FALSE(read_start_with_windows(key.path()));
}

struct ShellOptions {
  std::optional<std::string> initial_page;
  bool show_onboarding = false;
};

class ShellTest : public ::testing::Test {
protected:
  // A window whose root view is a shell made with these arguments.
  Entity<Shell> make_shell(ShellOptions options = {}) {
    auto opened = h_.app.open_window({}, [](App&, Window&) { return Window::RenderFn{}; });
    window_ = *opened;
    ShellArgs args{agent_, std::move(options.initial_page), options.show_onboarding};
    return h_.app.new_entity<Shell>([&](Context<Shell>& cx) { return new_shell(std::move(args), *window_, cx); });
  }
  const ui_services::AgentConnection& connection() { return agent_.read(h_.app); }
  ui::Element render(const Entity<Shell>& shell) { return render_shell(shell, *window_, h_.app); }
  void navigate(const Entity<Shell>& shell, Page page) {
    shell.update(h_.app, [&](Shell& s, Context<Shell>& cx) { shell_navigate(s, page, cx); });
  }

  ui_runtime::testing::Harness h_;
  std::shared_ptr<testing::StandInAgent> stand_in_ = std::make_shared<testing::StandInAgent>();
  Entity<ui_services::AgentConnection> agent_ = testing::connection_over(h_.app, stand_in_);
  Window* window_ = nullptr;
};

TEST_F(ShellTest, ExactlyTheCurrentPagesItemIsSelectedAndNavigatingToItChangesNothing) {
  auto shell = make_shell();
  int notified = 0;
  auto counting = h_.app.observe(shell, [&](App&) { ++notified; });
  EXPECT_EQ(shell.read(h_.app).current_page, Page::Overview);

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
  EXPECT_EQ(make_shell({.initial_page = "network"}).read(h_.app).current_page, Page::Network);
  EXPECT_EQ(make_shell({.initial_page = "settings"}).read(h_.app).current_page, Page::Settings);
  EXPECT_EQ(make_shell({.initial_page = "Network"}).read(h_.app).current_page, Page::Overview);
  EXPECT_EQ(make_shell({.initial_page = "net"}).read(h_.app).current_page, Page::Overview);
  EXPECT_EQ(make_shell({.initial_page = ""}).read(h_.app).current_page, Page::Overview);
}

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
  ui_services::set_locale_global(h_.app, i18n::Locale::Ar);
  auto shell = make_shell({.initial_page = std::nullopt, .show_onboarding = true});
  EXPECT_EQ(shell.read(h_.app).onboarding->read(h_.app).locale, i18n::Locale::Ar);
}

TEST_F(ShellTest, TheStatusFollowsTheConnection) {
  auto shell = make_shell();
  const auto status = [&] {
    const ui::Element tree = render(shell);
    const ui::Element* indicator = find_id(tree, "agent-status");
    EXPECT_NE(indicator, nullptr);
    // The dot, then the label.
    return std::pair(indicator->children.at(1).text, indicator->children.at(0).style.background);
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

  navigate(shell, Page::Overview);
  EXPECT_FALSE(connection().network_page_visible());
  EXPECT_FALSE(connection().net_sample().has_value());
}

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

TEST(MainWindow, MinOfTheDisplayAndTheSizeCentredOnThePrimaryDisplay) {
  struct Case {
    std::optional<ui::Rect> display;
    ui::Rect bounds;
  };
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
  bool dark() {
    const ui_theme::AppThemeContext context(h_.app);
    return context.theme() && context.theme()->dark();
  }

  ui_runtime::testing::Harness h_;
};

TEST_F(LaunchTest, AWindowThatCannotOpenIsLoggedReportedAndQuits) {
  logging::CapturedEvents events;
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
    EXPECT_EQ(context.theme()->dark(), c.preference == i18n::Appearance::Dark);
  }
}

}  // namespace
}  // namespace kc::ui_app
