// The page's builders over the real theme context of a test application, and
// helpers that read their trees.
#pragma once

#include "kc/network/view_context.hpp"
#include "kc/ui-services/testing/themed_app.hpp"
#include "kc/ui/element.hpp"
#include "kc/ui/testing/tree.hpp"

namespace kc::network::testing {

using ui_services::testing::Language;

class ViewFixture : public ui_services::testing::ThemedApp {
public:
  // The language is also the application's, for the builders that read it there.
  explicit ViewFixture(Language language = {}) : ThemedApp(language) { harness_.app.set_global(locale_); }
  [[nodiscard]] ViewContext context() const { return {theme_, locale_}; }
  [[nodiscard]] ui_runtime::App& app() { return harness_.app; }
};

using ui::testing::has_text;
using ui::testing::texts;
using ui::testing::without_isolates;

}  // namespace kc::network::testing
