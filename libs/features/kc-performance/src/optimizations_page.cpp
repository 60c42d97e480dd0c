/*
 * Draws the page from a connection view and a module list, and sends the restore request when its
 * button is clicked. `render_optimizations_page` gathers the live values at each render and passes
 * them to `optimizations_view`, which builds the elements from its arguments. A click travels back
 * through the connection's `run` to `restore_all_clicked`. Changes of the agent connection reach
 * the page through the observer set up at its creation.
 */
#include "kc/performance/optimizations_page.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "kc/performance/banners.hpp"
#include "kc/ui-services/module_table.hpp"
#include "kc/ui-services/page_parts.hpp"
#include "kc/ui-services/permission_banner.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/components.hpp"
#include "page_text.hpp"

namespace kc::performance {
namespace {

using ui::Element;
using ui::rem;
using ui_services::ConnectionState;
using ui_services::ConnectionView;

}  // namespace

ui_runtime::Entity<OptimizationsPage> new_optimizations_page(ui_runtime::App& app,
                                                             ui_runtime::Entity<ui_services::AgentConnection> agent) {
  return app.new_entity<OptimizationsPage>([&](ui_runtime::Context<OptimizationsPage>& cx) {
    // Every change of the connection only marks the page for drawing again.
    cx.observe(agent, [](OptimizationsPage&, ui_runtime::Context<OptimizationsPage>& page) { page.notify(); });
    // The handle is moved only now, after the observer above has used it.
    return OptimizationsPage{std::move(agent)};
  });
}

// An empty list counts as nothing active, so the button is then disabled.
bool restore_enabled(const ConnectionView& connection, std::span<const ipc::ModuleInfo> modules) {
  return connection.idle() && std::ranges::any_of(modules, [](const ipc::ModuleInfo& m) {
           return m.state == module_api::ModuleState::Active;
         });
}

Element optimizations_view(const ConnectionView& connection, std::span<const ipc::ModuleInfo> modules,
                           MemoryIntegrity integrity, std::function<void(GuidanceLink)> open_link,
                           ui_runtime::App& app) {
  const ui_theme::AppThemeContext theme(app);
  // The table and the permission banner get this filtered copy, while the restore button looks at
  // the full `modules`. With only a network module active, the table shows no active module and
  // the button still takes clicks, because its request reverts that one too.
  std::vector<ipc::ModuleInfo> page_modules;
  std::ranges::copy_if(modules, std::back_inserter(page_modules), [](const ipc::ModuleInfo& m) {
    return m.descriptor.category != module_api::Category::Network;
  });

  Element root = ui::box({.row_gap = rem(2), .column_gap = rem(2)});
  root.child(ui_theme::PageHeader{page_text(app, "optimizations.eyebrow"), page_text(app, "optimizations.title"),
                                  page_text(app, "optimizations.subtitle")}
                 .render(theme));
  if (connection.outcome == ui_services::OperationOutcome::Failed) {
    root.child(action_failed_banner(theme, page_text(app, connection.failure_key())));
  }
  // The banner is optional; without one, the table follows directly.
  if (std::optional<Element> banner = ui_services::permission_banner(page_modules, connection, app)) {
    root.child(std::move(*banner));
  }
  root.child(ui_services::module_table(page_modules, connection, app));

  std::function<void()> on_click;
  // A view without `run` gives a button without a handler, not one that calls an empty function.
  if (connection.run) {
    // `run` is copied because `connection` is only borrowed for this render and the click comes
    // later. The agent and its context are passed in at the click, so none are held in between.
    on_click = [run = connection.run] {
      run([](ui_services::AgentConnection& agent, ui_services::AgentConnection::Context& cx) {
        restore_all_clicked(agent, cx);
      });
    };
  }
  // The row follows the layout direction, so its end is the right edge in left-to-right languages
  // and the left edge in right-to-left ones.
  Element restore = ui::box({.direction = ui_theme::row_direction(theme), .justify = ui::Justify::End});
  restore.child(
      ui_services::action_button(theme, {.id = "restore-all",
                                         .label = page_text(app, "optimizations.restore_all"),
                                         .variant = ui_widgets::ButtonVariant::Outline,
                                         .disabled = !restore_enabled(connection, modules),
                                         // Its own batch runs under this marker: it keeps the focus.
                                         .busy = connection.pending_is(ui_services::PendingOperation::Kind::AllModules),
                                         .pointer = connection.pointer.of("restore-all"),
                                         .on_click = std::move(on_click)}));
  root.child(std::move(restore));
  root.child(guidance_panel(integrity, std::move(open_link), app));
  return root;
}

// The registry is probed on each render, so this runs as often as the page is drawn. The callback
// is spelled out as a lambda because the function's default arguments do not carry over to a
// std::function.
ui::Element render_optimizations_page(const ui_runtime::Entity<OptimizationsPage>& page, ui_runtime::Window& window,
                                      ui_runtime::App& app) {
  const ui_runtime::Entity<ui_services::AgentConnection>& agent = page.read(app).agent;
  return optimizations_view(ui_services::connection_view(agent, window, app), agent.read(app).modules(),
                            probe_memory_integrity(), [](GuidanceLink link) { open_windows_settings_link(link); },
                            app);
}

// One request for everything, not one per active module, so the batch does not depend on the list
// shown at the click. The all-modules marker is the one the button's `busy` flag checks; changing
// it here alone would break that link.
void restore_all_clicked(ui_services::AgentConnection& agent, ui_services::AgentConnection::Context& cx) {
  std::vector<ipc::Request> batch;
  batch.emplace_back(ipc::Request::RevertAll{});
  agent.spawn_actions(ui_services::PendingOperation::all_modules(), std::move(batch), cx);
}

}  // namespace kc::performance
