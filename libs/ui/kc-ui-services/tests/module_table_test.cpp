/*
 * Builds optimization rows and whole tables as element trees and checks their order, texts,
 * switches, direction and laid-out widths. A test describes the connection's state in a view of
 * its own, while a click travels through the view's run function to the real connection entity
 * and, once settled, to the scripted agent as a recorded request. What a row shows and what the
 * entity is doing can therefore differ, and one test depends on that. The layout test goes a step
 * further and measures the tree at fixed page widths.
 */
#include "kc/ui-services/module_table.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui-services/testing/agent_fakes.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui/layout.hpp"
#include "kc/ui/testing/fixed_advance_measurer.hpp"
#include "kc/ui/testing/tree.hpp"

namespace kc::ui_services {
namespace {

using module_api::Category;
using module_api::Descriptor;
using module_api::Effect;
using module_api::Evidence;
using module_api::ModuleState;
using module_api::Scope;
using module_api::Tier;
using ui::testing::find_id;
using ui::testing::texts;

// The default descriptor is the plainest one, recommended and effective at once, so tests that are
// not about descriptors can leave it out. The title and description keys derive from the id:
// "game-mode" gives "modules.game-mode.title".
ipc::ModuleInfo module(std::string id, ModuleState state,
                       Descriptor d = {Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate,
                                       Category::System}) {
  const std::string key = "modules." + id;
  return {id, key + ".title", key + ".description", d, state};
}

// Views over a connection the test sets field by field; `run` reaches a real
// connection entity, whose scripted agent records what a click sent.
class ModuleTableTest : public testing::ConnectionFixture {
protected:
  void SetUp() override {
    make();
    settle();
    // Requests sent while the connection started are dropped here, so that front() in a test is
    // the first request its own click caused.
    agent->take_requests();
  }
  ConnectionView view(ConnectionState state = ConnectionState::Connected,
                      std::optional<PendingOperation> pending = std::nullopt) {
    // The state and pending operation given here affect the row's look alone; the entity keeps its
    // own. The lambda holds this, so a view, or an element built from it, must not be clicked
    // after the fixture is gone.
    return {.state = state, .pending = std::move(pending), .run = [this](const ConnectionView::Operation& operation) {
              connection->update(h.app, operation);
            }};
  }
  // The locale and its font are set together, and both stay in the app for the rest of the test:
  // there is no way back to left to right.
  void arabic() {
    h.app.set_global(i18n::Locale::Ar);
    ui_theme::AppThemeContext theme(h.app);
    ui_theme::apply_locale_font(i18n::Locale::Ar, theme);
  }
  // The header and module rows, inside the table's horizontal viewport.
  static const ui::Element& rows(const ui::Element& table) { return table.children.at(0); }
  // The switch ids of the table's rows, in their order.
  static std::vector<std::string> switch_order(const ui::Element& table) {
    std::vector<std::string> out;
    for (const ui::Element& row : rows(table).children) {
      // The header has four cells too, but its last one is empty, so it adds no id to the list.
      if (row.children.size() == 4 && !row.children[3].children.empty()) out.push_back(row.children[3].children[0].id);
    }
    return out;
  }
};

TEST_F(ModuleTableTest, SortsStablyByTierUnderTheHeader) {
  const std::vector<ipc::ModuleInfo> modules = {
      module("expert", ModuleState::Inactive,
             {Scope::User, Tier::Expert, Evidence::C, Effect::Immediate, Category::System}),
      module("first", ModuleState::Inactive),
      module("advanced", ModuleState::Inactive,
             {Scope::User, Tier::Advanced, Evidence::B, Effect::Immediate, Category::System}),
      module("second", ModuleState::Inactive),
  };
  // The input tiers run expert, recommended, advanced, recommended. Sorting gives indices 1, 3, 2,
  // 0: the two recommended modules keep their given order, then come advanced and expert. The
  // result points into the input vector, which must outlive it and not be resized meanwhile.
  const std::vector<const ipc::ModuleInfo*> sorted = sorted_by_tier(modules);
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0], &modules[1]);  // references to the caller's records, never copies
  EXPECT_EQ(sorted[1], &modules[3]);
  EXPECT_EQ(sorted[2], &modules[2]);
  EXPECT_EQ(sorted[3], &modules[0]);

  const ui::Element table = module_table(modules, view(), h.app);
  EXPECT_EQ(table.id, "module-table");
  EXPECT_EQ(table.style.overflow, ui::Overflow::ScrollX);
  // One header and four module rows; with no modules, the header alone remains.
  ASSERT_EQ(rows(table).children.size(), 5u);
  EXPECT_EQ(switch_order(table),
            (std::vector<std::string>{"module-first", "module-second", "module-advanced", "module-expert"}));
  EXPECT_EQ(texts(rows(table).children[0]), (std::vector<std::string>{"Optimization", "Details", "Status"}));

  const ui::Element empty = module_table({}, view(), h.app);
  ASSERT_EQ(rows(empty).children.size(), 1u);
  EXPECT_EQ(texts(empty), (std::vector<std::string>{"Optimization", "Details", "Status"}));
}

TEST_F(ModuleTableTest, BadgesInTheirOrderWithTheirTexts) {
  // Badges come in the order tier, scope, evidence, effect. The recommended tier and the immediate
  // effect are the ordinary case and add no badge, so the first descriptor yields two badges and
  // the second, with an advanced tier and a restart, all four. The category never shows in these
  // rows.
  const struct {
    Descriptor descriptor;
    std::vector<std::string> badges;
  } cases[] = {
      {{Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::System},
       {"Current user", "Evidence A"}},
      {{Scope::System, Tier::Advanced, Evidence::B, Effect::RestartWindows, Category::Power},
       {"Advanced", "System-wide", "Evidence B", "Restart Windows"}},
      {{Scope::User, Tier::Expert, Evidence::C, Effect::RestartGame, Category::Graphics},
       {"Expert", "Current user", "Evidence C", "Restart the game"}},
      {{Scope::System, Tier::Recommended, Evidence::A, Effect::ReconnectNetwork, Category::Network},
       {"System-wide", "Evidence A", "Reconnect the network"}},
  };
  for (const auto& c : cases) {
    const ui::Element row = module_row(module("power-plan", ModuleState::Inactive, c.descriptor), view(), h.app);
    ASSERT_EQ(row.children.size(), 4u);
    EXPECT_EQ(texts(row.children[1]), c.badges);
  }
}

TEST_F(ModuleTableTest, EachStateReadsWithItsLabelToneAndSwitch) {
  using ui_theme::Tone;
  // Already optimal looks like applied, with the same tone and a switch that is on, but takes no
  // click. The other two states that refuse clicks show the switch off, and only a missing
  // permission has the caution tone.
  const struct {
    ModuleState state;
    ModuleStateLook look;
    const char* label;
  } cases[] = {
      {ModuleState::Active, {"optimizations.state_active", Tone::Positive, true, true}, "Applied"},
      {ModuleState::Inactive, {"optimizations.state_inactive", Tone::Neutral, false, true}, "Not applied"},
      {ModuleState::AlreadyOptimal,
       {"optimizations.state_already_optimal", Tone::Positive, true, false},
       "Already optimal"},
      {ModuleState::Unsupported, {"optimizations.state_unsupported", Tone::Neutral, false, false}, "Not supported"},
      {ModuleState::NeedsPermission,
       {"optimizations.state_needs_permission", Tone::Caution, false, false},
       "Needs permission"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(module_state_look(c.state), c.look) << c.label;
    const ui::Element row = module_row(module("game-mode", c.state), view(), h.app);
    EXPECT_EQ(texts(row.children[2]), std::vector<std::string>{c.label});
    // The view is connected and idle, so the click result below depends on the module's state
    // alone. A locked switch is still present in the row; it is disabled, not left out.
    const ui::Element* toggle = find_id(row, "module-game-mode");
    ASSERT_NE(toggle, nullptr) << c.label;
    EXPECT_EQ(ui::testing::clickable(*toggle), c.look.may_enable) << c.label;
  }
}

TEST_F(ModuleTableTest, SwitchesTakeClicksOnlyWhileConnectedAndIdleAndOnlyTheOwnOperationSpins) {
  // The module is inactive in each case, a state that permits a click, so what blocks the switch
  // here is the connection or the pending operation. The id game-mode-2 begins with game-mode: a
  // match by prefix instead of the whole id would make the wrong row spin.
  const struct {
    const char* name;
    ConnectionState state;
    std::optional<PendingOperation> pending;
    bool clickable;
    bool spinning;
  } cases[] = {
      {"idle", ConnectionState::Connected, std::nullopt, true, false},
      {"connecting", ConnectionState::Connecting, std::nullopt, false, false},
      {"disconnected", ConnectionState::Disconnected, std::nullopt, false, false},
      {"its own switch", ConnectionState::Connected, PendingOperation::single_module("game-mode"), false, true},
      {"another module's switch", ConnectionState::Connected, PendingOperation::single_module("game-mode-2"), false,
       false},
      {"a batch", ConnectionState::Connected, PendingOperation::all_modules(), false, false},
      {"the service set-up", ConnectionState::Connected, PendingOperation::install_service(), false, false},
      {"the service removal", ConnectionState::Connected, PendingOperation::remove_service(), false, false},
  };
  for (const auto& c : cases) {
    const ui::Element row = module_row(module("game-mode", ModuleState::Inactive), view(c.state, c.pending), h.app);
    const ui::Element& action = row.children[3];
    const ui::Element* toggle = find_id(row, "module-game-mode");
    // The spinner takes the switch's place, so exactly one of the two is in the cell. With the
    // module's own operation pending there is no switch left to click, and the clickable check is
    // skipped.
    EXPECT_EQ(toggle == nullptr, c.spinning) << c.name;
    EXPECT_EQ(ui::testing::holds_spinner(action), c.spinning) << c.name;
    if (toggle) {
      EXPECT_EQ(ui::testing::clickable(*toggle), c.clickable) << c.name;
    }
  }
}

TEST_F(ModuleTableTest, ASwitchAppliesOrRevertsItsModuleAloneUnderItsOwnOperation) {
  const ui::Element off = module_row(module("game-mode", ModuleState::Inactive), view(), h.app);
  ASSERT_TRUE(ui::testing::click(*find_id(off, "module-game-mode")));
  // The operation is pending as soon as the click returns, before anything is sent; the request
  // reaches the agent while settling. Without this early mark a second click could slip in
  // between.
  EXPECT_EQ(conn().pending(), PendingOperation::single_module("game-mode"));
  settle();
  EXPECT_EQ(agent->take_requests().front(), R"(Apply { module: "game-mode" })");

  // The direction comes from the state in the row's record: an inactive module sends Apply, an
  // active one Revert. The record need not match what the entity has stored.
  const ui::Element on = module_row(module("power-plan", ModuleState::Active), view(), h.app);
  ASSERT_TRUE(ui::testing::click(*find_id(on, "module-power-plan")));
  settle();
  EXPECT_EQ(agent->take_requests().front(), R"(Revert { module: "power-plan" })");

  // A click that arrives while another operation is pending sends nothing.
  update([](AgentConnection& self, AgentConnection::Context& cx) {
    self.spawn_actions(PendingOperation::all_modules(), {ipc::Request::RevertAll{}}, cx);
  });
  // This row was built while the view was idle, so its switch still takes the click and click()
  // returns true. The refusal has to come from the entity, which is already busy with the batch;
  // disabling switches when a row is drawn would not cover a click on an outdated row.
  ASSERT_TRUE(ui::testing::click(*find_id(off, "module-game-mode")));
  settle();
  const std::vector<std::string> sent = agent->take_requests();
  EXPECT_EQ(sent.front(), "RevertAll");
  // The whole list is searched, since the module's request must not be queued behind the batch
  // either.
  for (const std::string& request : sent) EXPECT_EQ(request.find("game-mode"), std::string::npos) << request;
}

TEST_F(ModuleTableTest, RightToLeftRunsEveryRowAndCellFromTheRight) {
  arabic();
  const ui::Element table = module_table(
      std::vector{module("game-mode", ModuleState::Inactive,
                         {Scope::System, Tier::Advanced, Evidence::B, Effect::RestartWindows, Category::Power})},
      view(), h.app);
  // The view starts at the reading start, the right end of a wide table.
  EXPECT_TRUE(table.style.mirrored_scroll);
  const ui::Element& header = rows(table).children[0];
  const ui::Element& row = rows(table).children[1];
  for (const ui::Element* r : {&header, &row}) {
    EXPECT_EQ(r->style.direction, ui::Direction::RowReverse);
    // Starts at 1 because cell 0 is the name column, whose direction shows in its text alignment,
    // checked further down.
    for (std::size_t cell = 1; cell < 4; ++cell)
      EXPECT_EQ(r->children[cell].style.direction, ui::Direction::RowReverse);
    // The switch sits at the reading end of its cell, the table's left edge.
    EXPECT_EQ(r->children[3].style.justify, ui::Justify::End);
  }
  EXPECT_EQ(header.children[0].style.text.align, ui::TextAlign::Right);
  for (const ui::Element& text : row.children[0].children) EXPECT_EQ(text.style.text.align, ui::TextAlign::Right);
  // The badges stay in their left-to-right order in the tree. The reversed row direction is what
  // puts the first one at the right, so reversing the list as well would undo the effect.
  EXPECT_EQ(texts(row.children[1]).front(), "متقدّم");  // the first badge, at the right
  // A badge that wraps in a narrow column runs from the right too.
  for (const ui::Element& badge : row.children[1].children) {
    EXPECT_EQ(badge.children.at(0).style.text.align, ui::TextAlign::Right);
  }
}

// At the window's minimum size (860 × 600 with the resize frame, a client
// area about 844 px wide on Windows) the page column is 514 px wide, narrower
// than the columns' own widths: the details and status columns give
// way, so that the name column keeps its 10 rem and every switch shows with
// no sideways scrolling, the columns in line in every row whatever its
// badges. Only a page narrower than the columns at their least (31 rem)
// scrolls the table sideways, from the reading start.
TEST_F(ModuleTableTest, EveryColumnShowsAtTheMinimumWidthAndOnlyANarrowerPageScrollsSideways) {
  // Left to right has to go first, because arabic() changes the app for good.
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    if (rtl) arabic();
    // The rows carry two and four badges, so columns sized by their content would not line up
    // between them.
    const std::vector<ipc::ModuleInfo> modules = {
        module("game-mode", ModuleState::Inactive),
        module("power-throttling", ModuleState::NeedsPermission,
               {Scope::System, Tier::Advanced, Evidence::B, Effect::RestartWindows, Category::Power})};
    ui::testing::FixedAdvanceMeasurer measurer;
    ui::ScrollOffsets scroll;
    struct Page {
      float width;
      bool at_end;
      float scroll_max;
    };
    // The columns need at least 31 rem, which is 496 px at 16 px per rem. A 514 px page has 18 px
    // to spare and does not scroll; a 400 px page lacks 96 px, which is its scroll range. The
    // narrow page is laid out at both ends of that range.
    for (const Page page : {Page{514, false, 0}, Page{400, false, 496 - 400}, Page{400, true, 496 - 400}}) {
      SCOPED_TRACE(::testing::Message() << page.width << " px" << (page.at_end ? ", scrolled to the end" : ""));
      ui::Element column = ui::box(ui::Style{.width = ui::px(page.width)});
      column.child(module_table(modules, view(), h.app));
      const ui::Element& table = rows(column.children[0]);
      // The offset must be set before the layout is computed. The value far exceeds the range of
      // 96 px and so stands for the end. It is reset to 0 for the other pages because the offsets
      // are shared by the loop.
      scroll.set(kModuleTableId, page.at_end ? 1e6f : 0);
      const ui::Layout layout = ui::compute_layout(column, {.viewport = {page.width, 800}}, measurer, scroll);
      const ui::LayoutBox* viewport = layout.find(kModuleTableId);
      ASSERT_NE(viewport, nullptr);
      EXPECT_FLOAT_EQ(viewport->scroll_max, page.scroll_max);
      // Boxes are matched by the element's address, so the tree must not be copied or changed
      // after the layout. A missing box is reported with ADD_FAILURE, since ASSERT macros cannot
      // be used in a lambda that returns a value.
      const auto box_of = [&](const ui::Element& e) -> const ui::LayoutBox& {
        for (const ui::LayoutBox& box : layout.boxes()) {
          if (box.element == &e) return box;
        }
        ADD_FAILURE() << "not laid out";
        return layout.boxes().front();
      };
      // A box counts as shown only if its full width lies within the viewport; one that is partly
      // cut off does not.
      const auto shown = [&](const ui::LayoutBox& box) {
        return box.bounds.x >= viewport->bounds.x && box.bounds.right() <= viewport->bounds.right();
      };
      const ui::Element& header = table.children.at(0);
      for (const ui::Element& row : table.children) {
        ASSERT_EQ(row.children.size(), 4u);
        for (std::size_t cell = 0; cell < 4; ++cell) {
          EXPECT_FLOAT_EQ(box_of(row.children[cell]).bounds.x, box_of(header.children[cell]).bounds.x) << cell;
          EXPECT_FLOAT_EQ(box_of(row.children[cell]).bounds.width, box_of(header.children[cell]).bounds.width) << cell;
        }
        EXPECT_GE(box_of(row.children[0]).bounds.width, kModuleNameMinWidthRem * ui::kRemPx);
        // On the narrow page the name column and the switches lie at opposite ends: scrolling by
        // 96 px brings the switches in and pushes the name column's outer edge out. On the wide
        // page both show at once.
        EXPECT_EQ(shown(box_of(row.children[0])), page.scroll_max == 0 || !page.at_end) << "the name column";
      }
      for (const char* id : {"module-game-mode", "module-power-throttling"}) {
        EXPECT_EQ(shown(*layout.find(id)), page.scroll_max == 0 || page.at_end) << id;
      }
    }
  }
}

}  // namespace
}  // namespace kc::ui_services
