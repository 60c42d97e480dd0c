// The shell as a user drives it: the first run's language choice, the window
// at its minimum size, the sidebar, and a second start of the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace kc::ui_app::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::array kPages{"overview", "optimizations", "network", "settings"};

// Every element with an id within the window: the chrome wholly, the page's
// elements across (the page column scrolls down, so height is no limit).
void expect_reachable(const Frame& frame) {
  const Rect& page = frame.elements.at("page");
  for (const auto& [id, r] : frame.elements) {
    if (id.starts_with("caption-") || id.starts_with("navigation") || id.starts_with("header-") || id == "title-bar" ||
        id == "page") {
      EXPECT_TRUE(frame.inside_client(id)) << id << " in frame " << frame.number;
    } else if (r.y >= page.y) {
      EXPECT_GE(r.x, page.x - 0.5f) << id << " in frame " << frame.number;
      EXPECT_LE(r.x + r.width, page.x + page.width + 0.5f) << id << " in frame " << frame.number;
    }
  }
}

class OnboardingRealInput : public Scenario {};

TEST_F(OnboardingRealInput, ArabicChosenOnTheFirstRunMirrorsTheShellAfterContinueAndIsSaved) {
  auto ui = start();
  settled_when([](const Frame& f) { return f.has("continue") && f.has("language-1"); }, "onboarding-english");
  EXPECT_EQ(last_.direction, "ltr");
  EXPECT_FALSE(last_.has("navigation"));

  click("language-1");
  settled_when([](const Frame& f) { return f.direction == "rtl" && f.has("continue"); }, "onboarding-arabic");
  EXPECT_FALSE(std::filesystem::exists(settings_file())) << "saved before Continue";
  click("continue");
  const Frame shell = settled_when([](const Frame& f) { return f.has("navigation") && f.has("page"); }, "shell-arabic");
  EXPECT_EQ(shell.direction, "rtl");
  EXPECT_FALSE(shell.has("continue"));
  EXPECT_TRUE(shell.has("page-scroll-overview"));
  EXPECT_GT(shell.elements.at("navigation").x, shell.elements.at("page").x) << "the sidebar on the right";
  EXPECT_LT(shell.elements.at("caption-close").x, shell.elements.at("caption-minimize").x);
  EXPECT_EQ(file_text(settings_file()), "locale = \"ar\"\nappearance = \"system\"\n");
}

class MinimumSizeRealInput : public Scenario, public ::testing::WithParamInterface<const char*> {};

TEST_P(MinimumSizeRealInput, EveryPageAndControlIsReachable) {
  write_settings(GetParam());
  auto ui = start();
  settled_when([](const Frame& f) { return f.has("navigation"); }, "preferred-size");
  // Asked for less than the minimum, the window stops at 860 × 600.
  const RECT bounds = shrink_to_minimum();
  EXPECT_EQ(bounds.right - bounds.left, 860);
  EXPECT_EQ(bounds.bottom - bounds.top, 600);

  for (const std::string page : kPages) {
    click("navigation-" + page);
    const Frame frame = settled_when(
        [&](const Frame& f) { return f.has("page-scroll-" + page) && f.client.width < 1000; }, "minimum-" + page);
    for (const char* other : kPages) EXPECT_TRUE(frame.has(std::string("navigation-") + other));
    expect_reachable(frame);
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, MinimumSizeRealInput, ::testing::Values("", "locale = \"ar\"\n"),
                         [](const auto& info) { return info.index == 0 ? "LeftToRight" : "RightToLeft"; });

class SecondStartRealInput : public Scenario {};

TEST_F(SecondStartRealInput, BringsTheFirstWindowForwardOnThePageItShowed) {
  write_settings("");
  auto first = start();
  settled_when([](const Frame& f) { return f.has("navigation-settings"); }, "first-window");
  click("navigation-settings");
  settled_when([](const Frame& f) { return f.has("page-scroll-settings"); }, "first-on-settings");
  click("caption-minimize");
  const HWND hwnd = window();
  ASSERT_TRUE(eventually([&] { return ::IsIconic(hwnd); }));

  auto second = start(L"--page network");
  EXPECT_EQ(second->wait_exit(120s), 0u);
  EXPECT_TRUE(eventually([&] { return !::IsIconic(hwnd); }));
  EXPECT_EQ(::GetForegroundWindow(), hwnd);
  // The same window, not a new one, still on its page.
  const Frame frame = settled("brought-forward");
  EXPECT_TRUE(frame.has("page-scroll-settings"));
  EXPECT_EQ(::FindWindowW(L"kc-ui-host-window", L"KESTAL Core"), hwnd);
  EXPECT_FALSE(first->wait_exit(0ms).has_value());
}

struct PageArgument {
  const wchar_t* arguments;
  const char* shown;
};

class StartArgumentsRealInput : public Scenario, public ::testing::WithParamInterface<PageArgument> {};

// The command line as Windows hands it over, through to the page shown first:
// only the exact word opens a page.
TEST_P(StartArgumentsRealInput, OpenTheWindowOnTheNamedPage) {
  write_settings("");
  auto ui = start(GetParam().arguments);
  const std::string shown = std::string("page-scroll-") + GetParam().shown;
  const Frame frame = settled_when([&](const Frame& f) { return f.has("navigation") && f.has(shown); }, "first-page");
  EXPECT_EQ(frame.ids_starting("page-scroll-"), std::vector<std::string>{shown});
}

INSTANTIATE_TEST_SUITE_P(Pages, StartArgumentsRealInput,
                         ::testing::Values(PageArgument{L"--page settings", "settings"},
                                           PageArgument{L"--page \"network\"", "network"},
                                           PageArgument{L"--page Network", "overview"}),
                         [](const auto& info) { return std::to_string(info.index) + "_" + info.param.shown; });

}  // namespace
}  // namespace kc::ui_app::e2e
