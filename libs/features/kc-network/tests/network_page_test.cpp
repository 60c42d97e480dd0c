/*
 * Runs the page against a real AgentConnection whose agent is scripted, to check when samples are
 * requested, that notifications reach the page, and which modules it lists. Control goes through
 * three helpers: show_page tells the connection whether the page is visible, next_refresh lets it
 * query the agent and settle, and render builds the page from what has arrived. A change to the
 * agent's answers shows only after a refresh, while leaving the page takes effect at once.
 */
#include "kc/network/network_page.hpp"

#include <chrono>
#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-services/module_table.hpp"
#include "kc/ui/testing/tree.hpp"
#include "samples.hpp"
#include "view_fixture.hpp"

namespace kc::network {
namespace {

using namespace std::chrono_literals;
using ipc::Request;
using ipc::Response;

// Only the id, category and state matter to these tests; the rest of the descriptor is the same
// for every module. The text keys are derived from the id.
ipc::ModuleInfo module(const char* id, module_api::Category category, module_api::ModuleState state) {
  ipc::ModuleInfo m;
  m.id = id;
  m.title_key = std::string("modules.") + id + ".title";
  m.description_key = std::string("modules.") + id + ".description";
  m.descriptor = {.scope = module_api::Scope::System,
                  .tier = module_api::Tier::Recommended,
                  .evidence = module_api::Evidence::A,
                  .effect = module_api::Effect::Immediate,
                  .category = category};
  m.state = state;
  return m;
}

// An agent that answers every refresh and counts the network samples it gave.
class SampleAgent final : public ui_services::AgentCaller {
public:
  // Every request succeeds, and kinds not listed get a plain Done, so no test here meets a failing
  // agent. Only sample requests are counted, as they are the ones that depend on the page being
  // visible.
  std::expected<Response, ipc::IpcError> call(const Request& request) override {
    if (std::holds_alternative<Request::NetSample>(request)) {
      ++net_requests;
      return Response::Net{testing::wifi_sample()};
    }
    if (std::holds_alternative<Request::Snapshot>(request)) return Response::Snapshot{ipc::SystemSnapshot{}};
    // The list is read at each call, so a test can replace it between two refreshes.
    if (std::holds_alternative<Request::ListModules>(request)) return Response::Modules{modules};
    if (std::holds_alternative<Request::ServiceStatus>(request)) return Response::Service{ipc::ServiceStatus{}};
    return Response::Done{};
  }
  int net_requests = 0;
  std::vector<ipc::ModuleInfo> modules;
};

class NetworkPageTest : public ::testing::Test {
protected:
  // The order matters: the page is created from the agent, and the window's callback and the
  // observer both need the page. Notifications sent before the observer is added are not counted.
  NetworkPageTest() {
    ui_services::AgentConnection::Edges edges;
    edges.client = caller;
    agent.emplace(ui_services::new_agent_connection(h.app, std::move(edges)));
    page.emplace(new_network_page(h.app, *agent));
    auto opened = h.app.open_window({}, [this](ui_runtime::App&, ui_runtime::Window&) {
      return [this](ui_runtime::App& app, ui_runtime::Window& w) { return render_network_page(*page, w, app); };
    });
    window = *opened;
    subscription = h.app.observe(*page, [this](ui_runtime::App&) { ++page_notifications; });
  }

  // The shell's part: the network page shown or left.
  void show_page(bool shown) {
    agent->update(h.app, [&](ui_services::AgentConnection& c, ui_services::AgentConnection::Context& cx) {
      c.set_network_page_visible(shown, cx);
    });
  }
  // One refresh cycle of the connection, run to its end.
  void next_refresh() {
    // One second is enough for the connection to start its next refresh; settling then runs the
    // work that follows from it.
    h.advance(1s);
    h.settle();
  }
  [[nodiscard]] ui::Element render() { return render_network_page(*page, *window, h.app); }

  // Declared first and so destroyed last: the subscription, page and agent are released while the
  // app they belong to still exists.
  ui_runtime::testing::Harness h;
  std::shared_ptr<SampleAgent> caller = std::make_shared<SampleAgent>();
  std::optional<ui_runtime::Entity<ui_services::AgentConnection>> agent;
  std::optional<ui_runtime::Entity<NetworkPage>> page;
  ui_runtime::Window* window = nullptr;
  ui_runtime::Subscription subscription;
  int page_notifications = 0;
};

// Follows the request count through a visit: 0 before the page is shown, 1 after one refresh, and
// still 1 after leaving and two more refresh cycles.
TEST_F(NetworkPageTest, ShowsTheSamplesOnlyWhileTheShellHasThePageShown) {
  h.settle();
  EXPECT_EQ(caller->net_requests, 0);
  EXPECT_TRUE(testing::has_text(render(), "Starting measurements…"));

  show_page(true);
  next_refresh();
  EXPECT_EQ(caller->net_requests, 1);
  const ui::Element measured = render();
  EXPECT_TRUE(testing::has_text(measured, "Live quality"));
  EXPECT_TRUE(testing::has_text(measured, "-52 dBm"));

  // Leaving drops the sample at once and asks for no more.
  show_page(false);
  EXPECT_TRUE(testing::has_text(render(), "Starting measurements…"));
  next_refresh();
  next_refresh();
  EXPECT_EQ(caller->net_requests, 1);
}

TEST_F(NetworkPageTest, EveryNotificationOfTheConnectionMarksThePage) {
  h.settle();
  // Taken after settling, so that notifications from the start-up work do not count. Showing the
  // page adds exactly one before time moves; a refresh may add several, so only growth is required
  // there.
  const int before = page_notifications;
  show_page(true);
  EXPECT_EQ(page_notifications, before + 1);
  next_refresh();
  EXPECT_GT(page_notifications, before + 1);
}

// The page lists only the network category's modules, with the permission
// banner when one of those needs the system service, in every state.
TEST_F(NetworkPageTest, OptimizationsShowTheNetworkModulesAndTheirPermissionBanner) {
  using module_api::Category;
  using module_api::ModuleState;
  // Each row gives the agent's modules, the switches expected on the page and whether the banner
  // appears. The second row has a module waiting for the service in another category, which must
  // not bring up the banner.
  const struct {
    const char* name;
    std::vector<ipc::ModuleInfo> modules;
    std::vector<std::string> switches;
    bool banner;
  } cases[] = {
      {"a network module waits for the service",
       {module("power-plan", Category::Power, ModuleState::Inactive),
        module("network-throttling", Category::Network, ModuleState::NeedsPermission),
        module("nagle", Category::Network, ModuleState::Active)},
       {"module-network-throttling", "module-nagle"},
       true},
      {"only another category's module waits for it",
       {module("power-plan", Category::Power, ModuleState::NeedsPermission),
        module("nagle", Category::Network, ModuleState::Inactive)},
       {"module-nagle"},
       false},
      {"no module of the network category", {module("power-plan", Category::Power, ModuleState::Inactive)}, {}, false},
  };
  show_page(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    caller->modules = c.modules;
    next_refresh();
    const ui::Element page = render();
    // The optimizations are the page's last section. Searching only there keeps a match elsewhere
    // on the page from counting.
    const ui::Element& section = page.children.back();
    ASSERT_TRUE(testing::has_text(section, "Network optimizations"));
    EXPECT_EQ(ui::testing::find_id(section, "permission-banner") != nullptr, c.banner);
    // Goes over all the agent's modules, not just the expected switches, so a module of another
    // category is checked to be absent.
    for (const ipc::ModuleInfo& m : c.modules) {
      const std::string id = ui_services::module_switch_id(m.id);
      const bool listed = std::ranges::find(c.switches, id) != c.switches.end();
      EXPECT_EQ(ui::testing::find_id(section, id) != nullptr, listed) << id;
    }
  }
  // Leaving the page drops the sample, not the modules: the starting card
  // comes back above the same table.
  caller->modules = cases[1].modules;
  next_refresh();
  show_page(false);
  const ui::Element page = render();
  EXPECT_TRUE(testing::has_text(page, "Starting measurements…"));
  // No refresh has run since the page was left, so this module comes from what the connection
  // already held.
  EXPECT_NE(ui::testing::find_id(page.children.back(), "module-nagle"), nullptr);
}

}  // namespace
}  // namespace kc::network
