// The pages over a real agent connection whose agent is a script, in an
// application on the runtime's fakes, with one window open on the page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kc/ui-services/testing/agent_fakes.hpp"
#include "kc/i18n/locale.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui/element.hpp"
#include "kc/ui/testing/tree.hpp"

namespace kc::performance::testing {

using module_api::Category;
using module_api::Effect;
using module_api::Evidence;
using module_api::ModuleState;
using module_api::Scope;
using module_api::Tier;
using ui::testing::find_id;
using ui::testing::has_text;

inline ipc::ModuleInfo module(std::string id, ModuleState state, Tier tier = Tier::Recommended,
                              Effect effect = Effect::Immediate, Category category = Category::System,
                              Scope scope = Scope::User, Evidence evidence = Evidence::A) {
  const std::string key = "modules." + id;
  return {id, key + ".title", key + ".description", {scope, tier, evidence, effect, category}, state};
}

class PageFixture : public ui_services::testing::ConnectionFixture {
protected:
  using Render = std::function<ui::Element(ui_runtime::Window&, ui_runtime::App&)>;

  // The connection (made here unless it was), its first refresh stored, and a
  // window that draws `render`.
  void open(Render render) {
    if (!connection) make();
    settle();
    agent->take_requests();
    render_ = std::move(render);
    auto opened = h.app.open_window({}, [this](ui_runtime::App&, ui_runtime::Window&) {
      return [this](ui_runtime::App& app, ui_runtime::Window& w) { return render_(w, app); };
    });
    window_ = *opened;
  }
  [[nodiscard]] ui::Element render() { return render_(*window_, h.app); }

  // The language (and with it the direction) of the next renders.
  void use_locale(i18n::Locale locale) {
    h.app.set_global(locale);
    ui_theme::AppThemeContext theme(h.app);
    ui_theme::apply_locale_font(locale, theme);
  }

  // Runs a click of the control with that id in `tree`; false when it takes none.
  static bool click(const ui::Element& tree, std::string_view id) {
    const ui::Element* element = find_id(tree, id);
    return element && ui::testing::click(*element);
  }

private:
  Render render_;
  ui_runtime::Window* window_ = nullptr;
};

}  // namespace kc::performance::testing
