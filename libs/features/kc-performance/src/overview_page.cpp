/*
 * Builds the performance overview as a tree of UI elements: a banner when something is wrong, a
 * card that switches the mode, and three load tiles. render_overview_page reads the agent
 * connection that the page entity holds and passes its view, module list and snapshot on to
 * overview_view, which works from its arguments and the app. The page keeps no state besides that
 * agent handle, so a change reaches the screen through the observer that asks for a redraw. A
 * click travels the other way: the button's handler goes through the connection's run function to
 * toggle_performance_mode, which tells the agent.
 */
#include "kc/performance/overview_page.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "kc/performance/banners.hpp"
#include "kc/performance/load_format.hpp"
#include "kc/ui-services/page_parts.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "page_text.hpp"

namespace kc::performance {
namespace {

using ui::Element;
using ui::rem;
using ui_services::ConnectionState;
using ui_services::ConnectionView;
using ui_services::OperationOutcome;

// Takes the place of a tile's value while there is no snapshot, so that missing data does not read
// as a load of zero.
constexpr std::string_view kMissing = "—";

// Expects a connection for which shows_banner is true: whatever is not Disconnected falls through
// to the failed-action text. The disconnect is tested first, so a failed operation on a lost
// connection shows the disconnect alone.
Element banner(const ConnectionView& connection, const ui_theme::ThemeContext& theme, ui_runtime::App& app) {
  if (connection.state == ConnectionState::Disconnected) {
    // A refused pipe is not an engine that will answer again by itself: the
    // name stays taken for as long as its holder runs.
    return alert_banner(
        theme, "engine-unreachable",
        page_text(app, connection.pipe_refused ? "errors.engine_pipe_taken" : "errors.engine_unreachable"));
  }
  return action_failed_banner(theme, page_text(app, connection.failure_key()));
}

bool shows_banner(const ConnectionView& connection) {
  return connection.state == ConnectionState::Disconnected || connection.outcome == OperationOutcome::Failed;
}

// mode_on picks the status text, its tone, the hint and the button's label together, and the click
// handler keeps it too. The click therefore reverses the state the user saw when the card was
// drawn.
Element mode_card(const ConnectionView& connection, bool mode_on, const ui_theme::ThemeContext& theme,
                  ui_runtime::App& app) {
  const ui_theme::Palette palette = ui_theme::palette_for(theme);
  const ui::TextAlign start = ui_theme::start_alignment(theme);

  // The zero basis with grow gives this column the width the button leaves over, and the zero
  // minimum width lets long texts wrap instead of pushing the button out of the row.
  Element texts = ui::box({.grow = 1,
                           .shrink = 1,
                           .basis = rem(0),
                           .min_width = rem(0),
                           .row_gap = rem(0.5f),
                           .column_gap = rem(0.5f)});
  texts.child(ui::text(page_text(app, "overview.mode_heading"), {.text = {.size = rem(1.25f),
                                                                          .line_height = rem(1.75f),
                                                                          .weight = 400,
                                                                          .color = palette.text_primary,
                                                                          .align = start}}));
  texts.child(ui_theme::StatusIndicator{page_text(app, mode_on ? "overview.mode_on" : "overview.mode_off"),
                                        mode_on ? ui_theme::Tone::Positive : ui_theme::Tone::Neutral}
                  .render(theme));
  texts.child(ui_services::body_text(theme, page_text(app, mode_on ? "overview.mode_on_hint" : "overview.mode_off_hint")));

  // Stays empty when the connection has no run function, as for a view built by hand from a few
  // fields.
  std::function<void()> on_click;
  if (connection.run) {
    // run is copied, since the handler is called after this function has returned and its
    // connection reference may be gone by then.
    on_click = [run = connection.run, mode_on] {
      run([mode_on](ui_services::AgentConnection& agent, ui_services::AgentConnection::Context& cx) {
        toggle_performance_mode(mode_on, agent, cx);
      });
    };
  }
  // Any pending operation disables the button, but only an AllModules one makes it show as
  // loading: a single module's switch blocks it without making it look at work. The pointer state
  // is looked up by the same string as the id, so the two change together.
  Element button = ui_services::action_button(
      theme, {.id = "performance-mode",
              .label = page_text(app, mode_on ? "overview.deactivate" : "overview.activate"),
              .variant = ui_widgets::ButtonVariant::Primary,
              .disabled = connection.state != ConnectionState::Connected || connection.pending.has_value(),
              .loading = connection.pending_is(ui_services::PendingOperation::Kind::AllModules),
              .pointer = connection.pointer.of("performance-mode"),
              .on_click = std::move(on_click),
              .clock = connection.clock});

  Element row = ui::box({.direction = ui_theme::row_direction(theme),
                         .align_items = ui::Align::Center,
                         .row_gap = rem(1.5f),
                         .column_gap = rem(1.5f)});
  row.child(std::move(texts));
  row.child(std::move(button));

  Element card = ui_theme::surface(theme);
  card.style.padding = ui::Edges::all(rem(1.5f));
  card.child(std::move(row));
  return card;
}

}  // namespace

ui_runtime::Entity<OverviewPage> new_overview_page(ui_runtime::App& app,
                                                   ui_runtime::Entity<ui_services::AgentConnection> agent) {
  // The connection is observed before its handle is moved into the page; in the other order
  // observe would get a moved-from handle.
  return app.new_entity<OverviewPage>([&](ui_runtime::Context<OverviewPage>& cx) {
    // Every change of the connection only marks the page for drawing again.
    cx.observe(agent, [](OverviewPage&, ui_runtime::Context<OverviewPage>& page) { page.notify(); });
    return OverviewPage{std::move(agent)};
  });
}

// Only Active counts. A list with one Inactive and one AlreadyOptimal module is off, and so is an
// empty list, as there is before the agent has sent one.
bool performance_mode_on(std::span<const ipc::ModuleInfo> modules) {
  return std::ranges::any_of(modules,
                             [](const ipc::ModuleInfo& m) { return m.state == module_api::ModuleState::Active; });
}

std::array<ui_theme::MetricTile, 3> load_tiles(const std::optional<ipc::SystemSnapshot>& snapshot,
                                               ui_runtime::App& app) {
  std::array<ui_theme::MetricTile, 3> tiles{
      ui_theme::MetricTile{.progress = 0.0f, .label = page_text(app, "overview.cpu"), .value = std::string(kMissing)},
      ui_theme::MetricTile{
          .progress = 0.0f, .label = page_text(app, "overview.memory"), .value = std::string(kMissing)},
      ui_theme::MetricTile{.label = page_text(app, "overview.footprint"), .value = std::string(kMissing)},
  };
  if (!snapshot) return tiles;
  // The names bind by position to the initializer above, so a tile moved there must move here too,
  // or values land under the wrong labels.
  auto& [processor, memory, footprint] = tiles;
  // The processor text carries its unit; the memory texts take theirs, and
  // the run that keeps number and unit together, from the catalogue.
  processor.value = isolated_value(format_cpu_percent(snapshot->cpu_percent));
  // The bar takes the raw reading, not the rounded text: 99.6 reads as 100% while its bar stays at
  // 99.6, and 103 reads as 103% while its bar stops at 100.
  processor.progress = cpu_bar(snapshot->cpu_percent);
  // The name passed here has to match the one in braces in the catalogue text; a placeholder with
  // another name is left standing in the tile.
  memory.value = fill_placeholder(page_text(app, "overview.memory_value"), "used",
                                  format_gibibytes(snapshot->memory_used));
  memory.caption = fill_placeholder(page_text(app, "overview.memory_total"), "total",
                                    format_gibibytes(snapshot->memory_total));
  // A total of zero gives an empty bar, and use above the total gives a full one.
  memory.progress = memory_bar(snapshot->memory_used, snapshot->memory_total);
  footprint.value = fill_placeholder(page_text(app, "overview.footprint_value"), "value",
                                     format_mebibytes(snapshot->agent_memory));
  footprint.caption = page_text(app, "overview.footprint_caption");
  return tiles;
}

// The mode is worked out from the modules on each call, so the card cannot disagree with the list
// it was given. Without modules and snapshot the page is still complete: mode off and a dash in
// each tile.
Element overview_view(const ConnectionView& connection, std::span<const ipc::ModuleInfo> modules,
                      const std::optional<ipc::SystemSnapshot>& snapshot, ui_runtime::App& app) {
  const ui_theme::AppThemeContext theme(app);
  Element root = ui::box({.row_gap = rem(2), .column_gap = rem(2)});
  root.child(ui_theme::PageHeader{page_text(app, "overview.eyebrow"), page_text(app, "overview.title"),
                                  page_text(app, "overview.subtitle")}
                 .render(theme));
  if (shows_banner(connection)) root.child(banner(connection, theme, app));
  root.child(mode_card(connection, performance_mode_on(modules), theme, app));

  Element tiles = ui_theme::card(theme);
  for (const ui_theme::MetricTile& tile : load_tiles(snapshot, app)) tiles.child(tile.render(theme));
  ui_theme::Section load{.children = {}, .title = page_text(app, "overview.load_heading")};
  load.children.push_back(std::move(tiles));
  root.child(std::move(load).render(theme));
  return root;
}

ui::Element render_overview_page(const ui_runtime::Entity<OverviewPage>& page, ui_runtime::Window& window,
                                 ui_runtime::App& app) {
  const ui_runtime::Entity<ui_services::AgentConnection>& agent = page.read(app).agent;
  const ui_services::AgentConnection& connection = agent.read(app);
  return overview_view(ui_services::connection_view(agent, window, app), connection.modules(), connection.snapshot(),
                       app);
}

void toggle_performance_mode(bool mode_on, ui_services::AgentConnection& agent,
                             ui_services::AgentConnection::Context& cx) {
  // The wanted state comes from what was drawn, not from the agent's present state, so two clicks
  // on the same drawing ask for the same thing twice instead of cancelling each other.
  agent.set_performance_mode(!mode_on, cx);
}

}  // namespace kc::performance
