// The application's translate: which language it reads, that the read
// rebuilds exactly the windows that showed a translated text, and that a
// found text reaches the element borrowed from the catalogue.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kc/i18n/catalog.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-services/page_parts.hpp"
#include "kc/ui-services/preferences.hpp"

namespace kc::ui_services {
namespace {

using i18n::Locale;
using ui_runtime::App;
using ui_runtime::Window;

// Each row runs in a fresh harness, so a row without a language really has no Locale global and
// must fall back to English.
TEST(Translate, FindsTheTextOfTheLanguageGlobalBorrowedAndCopiesOnlyAMissingKey) {
  struct Case {
    const char* name;
    std::optional<Locale> global;
    std::string_view key;
    std::string_view shown;
    // False only for the missing key, where the text shown is the key itself and no catalogue
    // holds characters to point at.
    bool borrowed;
  };
  const Case cases[] = {
      {"no language yet: English", std::nullopt, "nav.network", "Network", true},
      {"English", Locale::En, "nav.network", "Network", true},
      {"Arabic", Locale::Ar, "nav.network", "الشبكة", true},
      {"a key no catalogue has shows as itself, copied", Locale::Ar, "nav.no-such-page", "nav.no-such-page", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_runtime::testing::Harness h;
    if (c.global) set_locale_global(h.app, *c.global);
    const ui::ElementText text = translate(h.app, c.key);
    EXPECT_EQ(text, c.shown);
    EXPECT_EQ(text.borrowed(), c.borrowed);
    // Borrowed: the catalogue's own characters, the same at every build.
    if (c.borrowed) {
      const i18n::Catalog& catalog = i18n::catalog_for(c.global.value_or(Locale::En));
      // Compares addresses, not characters: an equal text in a buffer of its own would fail here.
      EXPECT_EQ(text.view().data(), i18n::catalog_text(catalog, c.key).data());
      EXPECT_EQ(translate(h.app, c.key).view().data(), text.view().data());
    }
    // The overload that takes the language directly must agree with the one that reads the global,
    // including the fallback for an empty optional.
    EXPECT_EQ(ui_services::translate(c.global, c.key), c.shown);
  }
}

TEST(Translate, ALanguageChangeRebuildsExactlyTheWindowsThatShowedTranslatedText) {
  ui_runtime::testing::Harness h;
  struct Opened {
    const char* name;
    bool translates;
    Window* window = nullptr;
    int builds = 0;
  };
  // Both entries exist before any window opens, because the build callbacks keep references to
  // them; adding one later could reallocate the vector and leave those references dangling.
  std::vector<Opened> windows{{"shows a translated text", true}, {"shows only its own text", false}};
  for (Opened& w : windows) {
    auto opened = h.app.open_window({}, [&w](App&, Window&) {
      return [&w](App& app, Window&) {
        ++w.builds;
        return ui::text(w.translates ? translate(app, "nav.settings") : ui::ElementText("KESTAL Core"))
            .with_id("label");
      };
    });
    ASSERT_TRUE(opened.has_value());
    w.window = *opened;
    w.window->set_viewport({400, 300}, 1);
    // The first render brings each count to 1 and lets the first window's build read the language.
    w.window->render();
  }
  set_locale_global(h.app, Locale::Ar);
  for (Opened& w : windows) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(w.window->needs_render(), w.translates);
    // Rendering a window that needs nothing must not build it again, so the counts end at 2 and 1.
    w.window->render();
    EXPECT_EQ(w.builds, w.translates ? 2 : 1);
  }
  // The count alone would not show that the rebuild used the new language, so the laid-out label
  // is read as well.
  EXPECT_EQ(windows[0].window->layout().find("label")->element->text, "الإعدادات");
}

}  // namespace
}  // namespace kc::ui_services
