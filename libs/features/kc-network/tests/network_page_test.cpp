#include "kc/network/network_page.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "kc/ui-services/agent_connection.hpp"
#include "samples.hpp"
#include "view_fixture.hpp"

namespace kc::network {
namespace {

using namespace std::chrono_literals;
using ipc::Request;
using ipc::Response;

// An agent that answers every refresh and counts the network samples it gave.
class SampleAgent final : public ui_services::AgentCaller {
public:
  std::expected<Response, ipc::IpcError> call(const Request& request) override {
    if (std::holds_alternative<Request::NetSample>(request)) {
      ++net_requests;
      return Response::Net{testing::wifi_sample()};
    }
    if (std::holds_alternative<Request::Snapshot>(request)) return Response::Snapshot{ipc::SystemSnapshot{}};
    if (std::holds_alternative<Request::ListModules>(request)) return Response::Modules{};
    if (std::holds_alternative<Request::ServiceStatus>(request)) return Response::Service{ipc::ServiceStatus{}};
    return Response::Done{};
  }
  int net_requests = 0;
};

class NetworkPageTest : public ::testing::Test {
protected:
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
    h.advance(1s);
    h.settle();
  }
  [[nodiscard]] ui::Element render() { return render_network_page(*page, *window, h.app); }

  ui_runtime::testing::Harness h;
  std::shared_ptr<SampleAgent> caller = std::make_shared<SampleAgent>();
  std::optional<ui_runtime::Entity<ui_services::AgentConnection>> agent;
  std::optional<ui_runtime::Entity<NetworkPage>> page;
  ui_runtime::Window* window = nullptr;
  ui_runtime::Subscription subscription;
  int page_notifications = 0;
};

TEST_F(NetworkPageTest, ShowsTheSamplesOnlyWhileTheShellHasThePageShown) {
  h.settle();
  EXPECT_EQ(caller->net_requests, 0);
  EXPECT_TRUE(testing::contains_text(render(), "Starting measurements…"));

  show_page(true);
  next_refresh();
  EXPECT_EQ(caller->net_requests, 1);
  const ui::Element measured = render();
  EXPECT_TRUE(testing::contains_text(measured, "Live quality"));
  EXPECT_TRUE(testing::contains_text(measured, "-52 dBm"));

  // Leaving drops the sample at once and asks for no more.
  show_page(false);
  EXPECT_TRUE(testing::contains_text(render(), "Starting measurements…"));
  next_refresh();
  next_refresh();
  EXPECT_EQ(caller->net_requests, 1);
}

TEST_F(NetworkPageTest, EveryNotificationOfTheConnectionMarksThePage) {
  h.settle();
  const int before = page_notifications;
  show_page(true);
  EXPECT_EQ(page_notifications, before + 1);
  next_refresh();
  EXPECT_GT(page_notifications, before + 1);
}

}  // namespace
}  // namespace kc::network
