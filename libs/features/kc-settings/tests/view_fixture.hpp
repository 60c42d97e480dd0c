// The page's builders over the real theme context of a test application, and
// helpers that look into the trees they build.
#pragma once

#include "kc/settings/settings_view.hpp"
#include "kc/ui-services/testing/themed_app.hpp"
#include "kc/ui/element.hpp"
#include "kc/ui/testing/tree.hpp"

namespace kc::settings::testing {

using ui_services::testing::Language;

class ViewFixture : public ui_services::testing::ThemedApp {
public:
  using ThemedApp::ThemedApp;
  [[nodiscard]] ViewContext context() const { return {theme_, locale_}; }
};

using ui::testing::click;
using ui::testing::find_id;
using ui::testing::find_text;
using ui::testing::has_text;
using ui::testing::texts;
using ui::testing::without_isolates;

}  // namespace kc::settings::testing
