/*
 * Builds the table of modules: a header and a row for each module, ordered by tier, in a view that
 * scrolls sideways. A row takes its label, tone and switch position from the module's state, and
 * its badges from the descriptor. Header and rows size their cells with the same helpers, which
 * keeps the columns in line. A flipped switch goes through the view's run callback to
 * toggle_module, which hands one request to the connection. Nothing here changes a module's state,
 * so a row follows what the agent last reported.
 */
#include "kc/ui-services/module_table.hpp"

#include <algorithm>
#include <utility>

#include "kc/ui-services/page_parts.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-widgets/chrome.hpp"
#include "kc/ui-widgets/controls.hpp"

namespace kc::ui_services {
namespace {

using module_api::ModuleState;
using ui::Element;
using ui::rem;
using ui_theme::Tone;

constexpr float kDetailsWidthRem = 12;
constexpr float kStatusWidthRem = 10;
constexpr float kActionWidthRem = 4;
// In a row narrower than the columns' widths, the details and the status
// columns give way down to these (the badges stack, the status text wraps)
// while the name column keeps its own minimum; the switch's column never
// does. The same widths in every row, whatever its content, so the columns
// stay in line.
constexpr float kDetailsMinWidthRem = 6.5f;
// With these minimums the table's least width is 2 + 3 + 6.5 + 5.5 + 4 = 21 rem plus the name
// column's minimum.
constexpr float kStatusMinWidthRem = 5.5f;
// A row's padding (1 rem each side) and its three gaps of 1 rem, around the
// columns at their least: only a table narrower than this scrolls sideways.
constexpr float kTableMinWidthRem =
    2 + 3 + kModuleNameMinWidthRem + kDetailsMinWidthRem + kStatusMinWidthRem + kActionWidthRem;

// A column cell of a fixed width, or one that gives way down to a minimum,
// whose content runs in the reading direction.
Element column_cell(const ui_theme::ThemeContext& theme, float width_rem, float min_width_rem) {
  // Shrinking is allowed only where the minimum is below the width: the details cell (6.5 under
  // 12) gives way, while the action cell passes 4 for both and gets a shrink of 0.
  return ui::box({.direction = ui_theme::row_direction(theme),
                  .grow = 0,
                  .shrink = min_width_rem < width_rem ? 1.0f : 0.0f,
                  .width = rem(width_rem),
                  .min_width = rem(min_width_rem)});
}

Element details_cell(const ui_theme::ThemeContext& theme) {
  Element cell = column_cell(theme, kDetailsWidthRem, kDetailsMinWidthRem);
  // Badges that do not fit beside each other move to a further line, with the same gap between
  // lines as between badges.
  cell.style.wrap = true;
  cell.style.align_items = ui::Align::Start;
  cell.style.row_gap = rem(0.25f);
  cell.style.column_gap = rem(0.25f);
  return cell;
}

Element status_cell(const ui_theme::ThemeContext& theme) {
  return column_cell(theme, kStatusWidthRem, kStatusMinWidthRem);
}

Element action_cell(const ui_theme::ThemeContext& theme) {
  Element cell = column_cell(theme, kActionWidthRem, kActionWidthRem);
  cell.style.justify = ui::Justify::End;
  cell.style.align_items = ui::Align::Center;
  return cell;
}

// A badge wider than a narrow details column wraps its text, from the reading start.
Element badge(ui::ElementText text, const ui_theme::ThemeContext& theme) {
  const ui_theme::Palette palette = ui_theme::palette_for(theme);
  return ui::box({.padding = ui::Edges::symmetric(rem(0.125f), rem(0.5f)), .background = palette.layer_raised})
      .child(ui::text(std::move(text), {.text = {.size = rem(0.75f),
                                                 .line_height = rem(1),
                                                 .weight = 400,
                                                 .color = palette.text_secondary,
                                                 .align = ui_theme::start_alignment(theme)}}));
}

Element action(const ipc::ModuleInfo& module, const ModuleStateLook& look, const ConnectionView& connection,
               const ui_theme::ThemeContext& theme) {
  // Only the row whose own action is pending shows a spinner. An operation on all modules has
  // another kind, so every row keeps its switch then.
  const bool busy =
      connection.pending_is(PendingOperation::Kind::SingleModule) && connection.pending->module() == module.id;
  if (busy) return ui_widgets::spinner({.size = rem(1), .clock = connection.clock});
  // The same id names the switch and looks up its hovered and pressed state, so the two must not
  // differ.
  const std::string id = module_switch_id(module.id);
  std::function<void(bool)> on_change;
  if (connection.run) {
    // The id and the callback are copied into the closure: a refresh can replace the module list,
    // and with it this module, before the switch is flipped.
    on_change = [run = connection.run, module = module.id](bool on) {
      run([module, on](AgentConnection& agent, AgentConnection::Context& cx) { toggle_module(agent, module, on, cx); });
    };
  }
  // The switch needs both a state that permits a change and an idle connection, because
  // spawn_actions drops a request made while another operation is pending.
  return ui_widgets::switch_control(theme, {.id = id,
                                            .on = look.switch_on,
                                            .disabled = !(look.may_enable && connection.idle()),
                                            .on_color = ui_theme::palette_for(theme).success,
                                            .pointer = connection.pointer.of(id),
                                            .on_change = std::move(on_change)});
}

}  // namespace

// The last two values are the switch's position and whether it may be flipped. They are
// independent: an already optimal module shows as on but stays locked, while an inactive one shows
// as off and can be turned on.
ModuleStateLook module_state_look(ModuleState state) {
  switch (state) {
    case ModuleState::Active: return {"optimizations.state_active", Tone::Positive, true, true};
    case ModuleState::Inactive: return {"optimizations.state_inactive", Tone::Neutral, false, true};
    case ModuleState::AlreadyOptimal: return {"optimizations.state_already_optimal", Tone::Positive, true, false};
    case ModuleState::Unsupported: return {"optimizations.state_unsupported", Tone::Neutral, false, false};
    case ModuleState::NeedsPermission: return {"optimizations.state_needs_permission", Tone::Caution, false, false};
  }
  // Reached only by a value that is none of the named states. The switch has no default label, so
  // a compiler can warn when a new state is not handled above.
  return {"optimizations.state_unsupported", Tone::Neutral, false, false};
}

// The order of the pushes is the order of the badges: tier, scope, evidence, effect. Recommended
// and Immediate add none, so a recommended, immediate module of system scope with evidence A gets
// just scope_system and evidence_a. The views point at literals and do not depend on the
// descriptor.
std::vector<std::string_view> badge_keys(const module_api::Descriptor& d) {
  using namespace module_api;
  std::vector<std::string_view> keys;
  if (d.tier == Tier::Advanced) keys.push_back("optimizations.tier_advanced");
  if (d.tier == Tier::Expert) keys.push_back("optimizations.tier_expert");
  keys.push_back(d.scope == Scope::System ? "optimizations.scope_system" : "optimizations.scope_user");
  switch (d.evidence) {
    case Evidence::A: keys.push_back("optimizations.evidence_a"); break;
    case Evidence::B: keys.push_back("optimizations.evidence_b"); break;
    case Evidence::C: keys.push_back("optimizations.evidence_c"); break;
  }
  switch (d.effect) {
    case Effect::Immediate: break;
    case Effect::RestartGame: keys.push_back("optimizations.effect_restart_game"); break;
    case Effect::RestartWindows: keys.push_back("optimizations.effect_restart_windows"); break;
    case Effect::ReconnectNetwork: keys.push_back("optimizations.effect_reconnect"); break;
  }
  return keys;
}

// The result points into the caller's modules, so it is valid only while that storage stays in
// place and unchanged.
std::vector<const ipc::ModuleInfo*> sorted_by_tier(std::span<const ipc::ModuleInfo> modules) {
  std::vector<const ipc::ModuleInfo*> sorted;
  sorted.reserve(modules.size());
  for (const ipc::ModuleInfo& m : modules) sorted.push_back(&m);
  // Follows the numeric order of the Tier values. Being stable, it keeps the incoming order within
  // a tier: x, z, y with z in a lower tier becomes z, x, y.
  std::ranges::stable_sort(sorted, [](const ipc::ModuleInfo* a, const ipc::ModuleInfo* b) {
    return a->descriptor.tier < b->descriptor.tier;
  });
  return sorted;
}

// Has to be unique among the window's elements, since pointer state is matched by id; "abc" gives
// "module-abc".
std::string module_switch_id(std::string_view module) { return "module-" + std::string(module); }

Element module_row(const ipc::ModuleInfo& module, const ConnectionView& connection, ui_runtime::App& app) {
  const ui_theme::AppThemeContext theme(app);
  const ModuleStateLook look = module_state_look(module.state);

  Element name = text_stack(theme, translate(app, module.title_key), translate(app, module.description_key),
                            kModuleNameMinWidthRem);

  Element details = details_cell(theme);
  for (const std::string_view key : badge_keys(module.descriptor)) details.child(badge(translate(app, key), theme));

  Element status = status_cell(theme);
  status.child(ui_theme::StatusIndicator{translate(app, look.label_key), look.tone}.render(theme));

  Element switch_cell = action_cell(theme);
  switch_cell.child(action(module, look, connection, theme));

  // The cells must be added in the header's order (name, details, status, switch), as only their
  // position ties them to a column.
  Element row = ui_theme::list_row(theme);
  row.child(std::move(name));
  row.child(std::move(details));
  row.child(std::move(status));
  row.child(std::move(switch_cell));
  return row;
}

Element module_table(std::span<const ipc::ModuleInfo> modules, const ConnectionView& connection, ui_runtime::App& app) {
  const ui_theme::AppThemeContext theme(app);

  Element header = ui_theme::row_container(theme);
  // Repeats the grow, shrink, zero basis and minimum width of text_stack, which fills this column
  // in the rows; a change to one needs the same change in the other.
  header.child(
      ui::text(translate(app, "optimizations.column_name"), {.grow = 1,
                                                             .shrink = 1,
                                                             .basis = rem(0),
                                                             .min_width = rem(kModuleNameMinWidthRem),
                                                             .text = {.align = ui_theme::start_alignment(theme)}}));
  header.child(details_cell(theme).child(ui::text(translate(app, "optimizations.column_details"))));
  header.child(status_cell(theme).child(ui::text(translate(app, "optimizations.column_status"))));
  // Left empty, but it must be there: without it the name column would take its space and the
  // headings would shift against the rows.
  header.child(action_cell(theme));

  // The minimum stops the columns from being squeezed further; a narrower window scrolls instead.
  Element table = ui::box({.min_width = rem(kTableMinWidthRem)});
  table.child(std::move(header));
  for (const ipc::ModuleInfo* module : sorted_by_tier(modules)) table.child(module_row(*module, connection, app));
  return ui_widgets::scroll_view(theme, std::string(kModuleTableId), std::move(table), ui::ScrollAxis::Horizontal);
}

// Reads the connection once, so every row is drawn from the same view of it.
Element module_table(const ui_runtime::Entity<AgentConnection>& agent, std::span<const ipc::ModuleInfo> modules,
                     ui_runtime::Window& window, ui_runtime::App& app) {
  return module_table(modules, connection_view(agent, window, app), app);
}

// While another operation is pending, spawn_actions returns without sending anything, so the flip
// is lost and not queued.
void toggle_module(AgentConnection& agent, const ipc::ModuleId& module, bool on, AgentConnection::Context& cx) {
  std::vector<ipc::Request> requests;
  if (on) {
    requests.emplace_back(ipc::Request::Apply{module});
  } else {
    requests.emplace_back(ipc::Request::Revert{module});
  }
  agent.spawn_actions(PendingOperation::single_module(module), std::move(requests), cx);
}

}  // namespace kc::ui_services
