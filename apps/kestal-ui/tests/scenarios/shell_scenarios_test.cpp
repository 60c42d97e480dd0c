// The shell as a user drives it: the first run's language choice, the window
// at its minimum size, the sidebar, and a second start of the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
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

class TitleBarRealInput : public Scenario, public ::testing::WithParamInterface<const char*> {};

// The window draws its own title bar, up to its top edge, and the screen shows
// all of it: each caption button, in the box the layout record gives it, is the
// bar's colour from its first row to its last with its glyph in the middle,
// and it takes a click in its top rows.
TEST_P(TitleBarRealInput, TheCaptionButtonsAreOnTheScreenWhereTheLayoutPutsThem) {
  write_settings(std::string("appearance = \"light\"\n") + GetParam());
  // Away from the window: no button shows its hover.
  run_unix(L"/usr/bin/xdotool mousemove 0 0");
  auto ui = start();
  const Frame frame =
      settled_when([](const Frame& f) { return f.has("navigation") && f.has("caption-close"); }, "title-bar");
  ASSERT_GT(frame.client.x, 0.f);
  ASSERT_GT(frame.client.y, 0.f);
  // The screen behind the window, at its top left corner.
  const ui_render::Image behind = capture({0, 0, 1, 1});
  const auto pixel = [](const ui_render::Image& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t(y) * image.width + x) * 4;
    return std::array<int, 3>{image.bgra[at], image.bgra[at + 1], image.bgra[at + 2]};
  };
  const std::array<int, 3> background = pixel(behind, 0, 0);

  for (const char* id : {"caption-minimize", "caption-maximize", "caption-close"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(frame.inside_client(id));
    // Whole pixels inside the box, on the screen.
    const Rect& r = frame.elements.at(id);
    const Rect box{std::ceil(frame.client.x + r.x), std::ceil(frame.client.y + r.y), std::floor(r.width),
                   std::floor(r.height)};
    const ui_render::Image shot = capture(box);
    save_png(shot, output() / (std::string(id) + ".png"));
    const std::array<int, 3> bar = pixel(shot, 1, 1);
    EXPECT_NE(bar, background) << "the top of the button is not on the screen";
    float left = static_cast<float>(shot.width), top = static_cast<float>(shot.height), right = -1, bottom = -1;
    for (std::uint32_t y = 0; y < shot.height; ++y) {
      int behind_row = 0;
      for (std::uint32_t x = 0; x < shot.width; ++x) {
        const std::array<int, 3> p = pixel(shot, x, y);
        if (p == background) ++behind_row;
        if (std::abs(p[0] - bar[0]) + std::abs(p[1] - bar[1]) + std::abs(p[2] - bar[2]) < 60) continue;
        left = std::min(left, static_cast<float>(x));
        right = std::max(right, static_cast<float>(x + 1));
        top = std::min(top, static_cast<float>(y));
        bottom = std::max(bottom, static_cast<float>(y + 1));
      }
      EXPECT_LT(behind_row, static_cast<int>(shot.width)) << "row " << y << " shows the screen behind the window";
    }
    // The glyph, 10 px at this scale, in the middle of the box.
    ASSERT_GE(right, 0.f) << "no glyph";
    EXPECT_LE(right - left, 14.f);
    EXPECT_LE(bottom - top, 14.f);
    EXPECT_NEAR((left + right) / 2, shot.width / 2.f, 2.f);
    EXPECT_NEAR((top + bottom) / 2, shot.height / 2.f, 2.f);
  }

  // A click in the top rows of the maximise button, just below the resize
  // border along the window's top edge, reaches it.
  const HWND hwnd = window();
  ASSERT_NE(hwnd, nullptr);
  const Rect& maximize = frame.elements.at("caption-maximize");
  click_at({frame.centre("caption-maximize").x, static_cast<LONG>(frame.client.y + maximize.y + 12)});
  EXPECT_TRUE(eventually([&] { return ::IsZoomed(hwnd) != FALSE; }));
}

INSTANTIATE_TEST_SUITE_P(Directions, TitleBarRealInput, ::testing::Values("", "locale = \"ar\"\n"),
                         [](const auto& info) { return info.index == 0 ? "LeftToRight" : "RightToLeft"; });

}  // namespace
}  // namespace kc::ui_app::e2e
