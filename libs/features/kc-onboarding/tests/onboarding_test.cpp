// The onboarding view in a test application: its tree, the preview that
// saves nothing and Continue, with the user's configuration folder in a
// temporary folder of the test's own.
#include "kc/onboarding/onboarding.hpp"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/i18n/preferences.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-theme/theme_context.hpp"

namespace kc::onboarding {
namespace {

namespace fs = std::filesystem;

// Depth-first search that tests an element before its children, so the first match in tree order
// wins. The result points into `root`, so the tree must outlive it.
const ui::Element* find_id(const ui::Element& root, std::string_view id) {
  if (root.id == id) return &root;
  for (const ui::Element& child : root.children) {
    if (const ui::Element* found = find_id(child, id)) return found;
  }
  return nullptr;
}
// Matches the whole string of a text element, not a part of it: "Continue" is not found inside a
// longer sentence.
bool has_text(const ui::Element& root, std::string_view text) {
  if (root.kind == ui::ElementKind::Text && root.text == text) return true;
  for (const ui::Element& child : root.children) {
    if (has_text(child, text)) return true;
  }
  return false;
}

// Gives each test its own folder and points APPDATA at it, so that saving and loading never touch
// the real user's settings. A test may first put files under `config_`, then calls make(), and
// only after that render() or press().
class OnboardingTest : public ::testing::Test {
protected:
  OnboardingTest() {
    // Process id and tick count can repeat for two fixtures built within one tick; the counter
    // still tells them apart, as in "-0" and "-1".
    static std::atomic<unsigned> counter{0};
    root_ = fs::temp_directory_path() / (L"kc-onboarding-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                         std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++));
    // Only the path is formed here. The folder is left uncreated because tests check that
    // previewing a language does not bring it into being.
    config_ = root_ / L"KESTAL Core";
    fs::create_directories(root_);
    // The value is copied into a string of its own before the variable changes, since the pointer
    // from _wgetenv need not survive that.
    if (const wchar_t* previous = _wgetenv(L"APPDATA")) previous_appdata_ = previous;
    _wputenv_s(L"APPDATA", root_.c_str());
  }
  ~OnboardingTest() override {
    // The view goes first, while the harness, the environment variable and the folder it was used
    // with are all still there.
    view_.reset();
    _wputenv_s(L"APPDATA", previous_appdata_ ? previous_appdata_->c_str() : L"");
    // The overload with an error code keeps a folder that cannot be removed from throwing out of
    // the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Kept out of the constructor so that a test can prepare the configuration folder before the
  // view exists. `view_` is filled before the window opens because the window's render callback
  // dereferences it.
  void make(i18n::Locale locale = i18n::Locale::En) {
    view_.emplace(new_onboarding(h.app, locale));
    auto opened = h.app.open_window({}, [this](ui_runtime::App&, ui_runtime::Window&) {
      return [this](ui_runtime::App& app, ui_runtime::Window& w) { return render_onboarding(*view_, w, app); };
    });
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_TRUE(opened.has_value());
    window_ = *opened;
  }
  // Builds a new tree from the view's present state; a tree obtained earlier does not follow later
  // changes.
  [[nodiscard]] ui::Element render() { return render_onboarding(*view_, *window_, h.app); }
  // Clicks a control as the user would see it now: the tree is rendered afresh, so the handler
  // belongs to the current state. `tree` stays in a local because `control` points into it while
  // the handler runs.
  void press(std::string_view id) {
    const ui::Element tree = render();
    const ui::Element* control = find_id(tree, id);
    ASSERT_NE(control, nullptr) << id;
    ASSERT_TRUE(control->interaction && control->interaction->clickable()) << id;
    control->interaction->on_click();
  }
  // Nothing means the file is missing, which differs from an empty file. Binary mode leaves line
  // endings as they are, so tests compare exact bytes.
  [[nodiscard]] std::optional<std::string> file(const wchar_t* name) const {
    if (!fs::exists(config_ / name)) return std::nullopt;
    std::ifstream in(config_ / name, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  ui_runtime::testing::Harness h;
  fs::path root_;
  fs::path config_;
  // Empty when APPDATA was not set before the test.
  std::optional<std::wstring> previous_appdata_;
  std::optional<ui_runtime::Entity<Onboarding>> view_;
  // Not owned, and null until make() has opened the window.
  ui_runtime::Window* window_ = nullptr;
};

TEST_F(OnboardingTest, ThePreviewShowsTheLanguageAtOnceAndSavesNothing) {
  make();
  const ui::Element english = render();
  EXPECT_TRUE(has_text(english, "Welcome to KESTAL™ Core"));
  EXPECT_TRUE(has_text(english, "Continue"));
  // The first child of the root holds the content, and its last child is the row with the button.
  // A change to that nesting must be followed here and in the Arabic check below.
  const ui::Element& actions = english.children[0].children.back();
  EXPECT_EQ(actions.style.direction, ui::Direction::Row);
  EXPECT_EQ(actions.style.justify, ui::Justify::End);

  int notifications = 0;
  const auto observed = h.app.observe(*view_, [&](ui_runtime::App&) { ++notifications; });
  press("language-1");
  EXPECT_EQ(view_->read(h.app).locale, i18n::Locale::Ar);
  ASSERT_NE(h.app.try_global<i18n::Locale>(), nullptr);
  EXPECT_EQ(*h.app.try_global<i18n::Locale>(), i18n::Locale::Ar);
  ASSERT_NE(h.app.try_global<ui_theme::LayoutDirection>(), nullptr);
  EXPECT_EQ(*h.app.try_global<ui_theme::LayoutDirection>(), ui_theme::LayoutDirection::RightToLeft);
  // One click sets both the language and the layout direction, yet observers hear of it once.
  EXPECT_EQ(notifications, 1);
  const ui::Element arabic = render();
  EXPECT_FALSE(has_text(arabic, "Continue"));
  // The names stay as they are; the button moves to the left edge.
  EXPECT_TRUE(has_text(arabic, "English"));
  EXPECT_TRUE(has_text(arabic, "العربية"));
  EXPECT_EQ(arabic.children[0].children.back().style.direction, ui::Direction::RowReverse);
  // Stronger than looking for the settings file: not even its folder may appear.
  EXPECT_FALSE(fs::exists(config_));

  // No third option.
  view_->update(h.app,
                [](Onboarding& v, ui_runtime::Context<Onboarding>& cx) { preview_onboarding_language(v, 2, cx); });
  // The options are 0 for English and 1 for Arabic, so index 2 changes nothing and the
  // notification count stays at 1.
  EXPECT_EQ(view_->read(h.app).locale, i18n::Locale::Ar);
  EXPECT_EQ(notifications, 1);
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(OnboardingTest, ContinueSavesTheChosenLanguageAndThenSaysSo) {
  make();
  std::vector<std::pair<i18n::Locale, std::optional<std::string>>> finished;
  const auto subscribed =
      h.app.subscribe<OnboardingFinished>(*view_, std::function<void(ui_runtime::App&, const OnboardingFinished&)>(
                                                      [&](ui_runtime::App&, const OnboardingFinished& event) {
                                                        // The file is read while the event is being
                                                        // delivered, so the recorded pair shows whether the
                                                        // save came before the event.
                                                        finished.emplace_back(event.locale, file(L"settings.toml"));
                                                      }));
  // Arabic, English, Arabic: the last choice counts, and none of the previews may finish the
  // onboarding.
  press("language-1");
  press("language-0");
  press("language-1");
  EXPECT_TRUE(finished.empty());
  press("continue");
  EXPECT_EQ(file(L"settings.toml"), "locale = \"ar\"\nappearance = \"system\"\n");
  EXPECT_EQ(file(L"settings.corrupt.toml"), std::nullopt);
  // Once, with the language, the file already written.
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].first, i18n::Locale::Ar);
  EXPECT_EQ(finished[0].second, file(L"settings.toml"));
}

TEST_F(OnboardingTest, ContinueOverAFileThatCannotBeReadKeepsItAsideAndEndsTheOnboardingForGood) {
  fs::create_directories(config_);
  // The quote opened before ar is never closed, so this is not valid TOML.
  const std::string broken = "locale = \"ar\nappearance = dark\n";
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // loaded.
  std::ofstream(config_ / L"settings.toml", std::ios::binary) << broken;
  // What the start-up reads, and why it shows the onboarding.
  ASSERT_FALSE(i18n::load_preferences(config_).has_value());

  make();
  press("continue");
  // English comes from make()'s default; the "ar" in the broken file is not carried over.
  EXPECT_EQ(file(L"settings.toml"), "locale = \"en\"\nappearance = \"system\"\n");
  EXPECT_EQ(file(L"settings.corrupt.toml"), broken);
  // The next start reads preferences, so it shows no onboarding.
  const auto next_start = i18n::load_preferences(config_);
  ASSERT_TRUE(next_start.has_value());
  EXPECT_EQ(*next_start, i18n::Preferences{});
}

TEST_F(OnboardingTest, ASaveThatFailsStillFinishesTheOnboardingInTheChosenLanguage) {
  // The configuration folder cannot be made: a file holds its name.
  std::ofstream(config_, std::ios::binary) << "not a folder";
  make();
  int finished = 0;
  const auto subscribed = h.app.subscribe<OnboardingFinished>(
      *view_, std::function<void(ui_runtime::App&, const OnboardingFinished&)>(
                  [&](ui_runtime::App&, const OnboardingFinished&) { ++finished; }));
  press("language-1");
  press("continue");
  EXPECT_EQ(finished, 1);
  // The language stays in force for the running application even though nothing was saved.
  ASSERT_NE(h.app.try_global<i18n::Locale>(), nullptr);
  EXPECT_EQ(*h.app.try_global<i18n::Locale>(), i18n::Locale::Ar);
  // The failed save has neither removed nor replaced the file in its way.
  EXPECT_TRUE(fs::is_regular_file(config_));
}

}  // namespace
}  // namespace kc::onboarding
