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
  using ThemedApp::ThemedApp;
  [[nodiscard]] ViewContext context() const { return {theme_, locale_}; }
};

using ui::testing::has_text;
using ui::testing::texts;
using ui::testing::without_isolates;

}  // namespace kc::network::testing
