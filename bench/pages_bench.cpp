// One page of the interface in a window of the interface's own host, fed by
// the real agent connection (one refresh a second), for a given time:
//
//   kc-bench-pages <overview|network|network-connected> <seconds> <result file>
//
// network-connected: the Network page as a connected machine shows it. The
// benchmarks' network namespace has only loopback, so the real agent's
// samples say "no connection" and a new one changes nothing on screen; here
// every request still goes to the real agent, and its network sample is
// replaced by one of an Ethernet connection whose round trips, statistics,
// histories and throughput change every second.
//
// Each frame's cost on the UI thread is timed: the tree built and laid out
// (the window's render message) and then painted (WM_PAINT). The page's first
// full frame is the first one drawn with the agent's data; a refresh frame is
// one drawn after a refresh that changed what the page shows (the snapshot's
// numbers on the Overview, the network sample on the Network page). Over the
// given seconds, after ten seconds to settle, it counts the messages the UI thread's loop
// dispatched, what the host's two windows handled by message number, and the refreshes stored, and at the end it reads
// its own processor time and working set, and every exchange with the agent, with those that failed (no reply,
// or an error). The figures go to the result file as "name value" lines for kc-bench-ui.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <expected>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common.hpp"
#include "kc/ipc/net_sample.hpp"
#include "kc/network/network_page.hpp"
#include "kc/performance/overview_page.hpp"
#include "kc/ui-host/dpi.hpp"
#include "kc/ui-host/host.hpp"
#include "kc/ui-runtime/thread_pool.hpp"
#include "kc/ui-services/agent_client.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-services/preferences.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui/element.hpp"

namespace {

using kc::bench::now_us;
using namespace std::chrono_literals;

// The host's own message for a posted render (its window procedure's).
constexpr UINT kRenderMessage = WM_APP + 1;
// Start-up and the first refreshes, before the idle figures are counted.
constexpr auto kSettle = 10s;

struct Frame {
  double render_us = 0;
  double paint_us = 0;
  bool with_data = false;     // the page showed the agent's data
  bool after_change = false;  // a refresh changed what it shows since the last frame
};

struct Watch {
  WNDPROC host_proc = nullptr;
  Frame pending;
  std::vector<Frame> frames;
  bool with_data = false;
  bool changed = false;
  unsigned renders = 0;
  unsigned paints = 0;
};
Watch watch;

// Every message the host's two windows handle while counting, by number.
std::map<UINT, unsigned> taken;
bool counting = false;
WNDPROC messages_proc = nullptr;

LRESULT CALLBACK counting_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (counting) ++taken[message];
  return ::CallWindowProcW(messages_proc, hwnd, message, wparam, lparam);
}

LRESULT CALLBACK timing_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (counting) ++taken[message];
  const double start = now_us();
  const LRESULT result = ::CallWindowProcW(watch.host_proc, hwnd, message, wparam, lparam);
  const double took = now_us() - start;
  if (message == kRenderMessage) {
    ++watch.renders;
    watch.pending.render_us += took;
    watch.pending.with_data = watch.with_data;
    watch.pending.after_change = watch.pending.after_change || watch.changed;
    watch.changed = false;
  } else if (message == WM_PAINT) {
    ++watch.paints;
    watch.pending.paint_us = took;
    watch.frames.push_back(watch.pending);
    watch.pending = {};
  }
  return result;
}

// The connection's exchanges with the agent, counted as they come back.
class CountedCalls final : public kc::ui_services::AgentCaller {
public:
  explicit CountedCalls(std::shared_ptr<kc::ui_services::AgentCaller> agent) : agent_(std::move(agent)) {}

  std::expected<kc::ipc::Response, kc::ipc::IpcError> call(const kc::ipc::Request& request) override {
    auto reply = agent_->call(request);
    ++calls;
    if (!reply || std::holds_alternative<kc::ipc::Response::Error>(*reply)) ++failed;
    return reply;
  }

  std::atomic<unsigned> calls{0};
  std::atomic<unsigned> failed{0};

private:
  std::shared_ptr<kc::ui_services::AgentCaller> agent_;
};

// The real agent, with its network samples replaced by a connected machine's.
class ConnectedSamples final : public kc::ui_services::AgentCaller {
public:
  explicit ConnectedSamples(std::shared_ptr<kc::ui_services::AgentCaller> agent) : agent_(std::move(agent)) {}

  std::expected<kc::ipc::Response, kc::ipc::IpcError> call(const kc::ipc::Request& request) override {
    auto reply = agent_->call(request);
    if (!reply || !std::holds_alternative<kc::ipc::Request::NetSample>(request)) return reply;
    return kc::ipc::Response::Net{next_sample()};
  }

private:
  kc::ipc::NetSample next_sample() {
    ++second_;
    kc::ipc::NetSample s;
    kc::ipc::Connection c;
    c.kind = kc::ipc::ConnectionKind::Ethernet;
    c.adapter = "Ethernet adapter";
    c.link_mbps = 1000;
    c.ipv4 = "10.0.0.5";
    c.gateway = "10.0.0.1";
    s.connection = std::move(c);
    const struct {
      kc::ipc::TargetRole role;
      const char* address;
      float base;
    } targets[] = {{kc::ipc::TargetRole::Router, "10.0.0.1", 0.8f},
                   {kc::ipc::TargetRole::Isp, "198.51.100.1", 7.0f},
                   {kc::ipc::TargetRole::Internet, "203.0.113.10", 14.0f}};
    for (const auto& t : targets) {
      kc::ipc::TargetStats stats;
      stats.role = t.role;
      stats.address = t.address;
      // A minute of round trips that moves on by one probe a second.
      for (int i = 0; i < 60; ++i) {
        const int at = second_ + i;
        stats.history.push_back(t.base * (1.0f + 0.4f * static_cast<float>((at * 7) % 11) / 11.0f));
      }
      stats.last_ms = stats.history.back();
      stats.p50_ms = t.base * (1.1f + 0.01f * static_cast<float>(second_ % 5));
      stats.p95_ms = t.base * (1.3f + 0.01f * static_cast<float>(second_ % 7));
      stats.jitter_ms = t.base * (0.1f + 0.01f * static_cast<float>(second_ % 3));
      stats.samples = 60;
      s.targets.push_back(std::move(stats));
    }
    s.throughput = kc::ipc::Throughput{.down_bps = 1'000'000ull * static_cast<std::uint64_t>(20 + second_ % 13),
                                       .up_bps = 100'000ull * static_cast<std::uint64_t>(5 + second_ % 7)};
    return s;
  }

  std::shared_ptr<kc::ui_services::AgentCaller> agent_;
  int second_ = 0;
};

double median_of(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kc-bench-pages <overview|network> <seconds> <result file>\n");
    return 2;
  }
  const bool connected = std::string_view(argv[1]) == "network-connected";
  const bool network = connected || std::string_view(argv[1]) == "network";
  const auto run_for = std::chrono::seconds(std::max(10, std::atoi(argv[2])));
  const std::string result_file = argv[3];

  (void)kc::ui_host::enable_dpi_awareness();
  auto host = kc::ui_host::Host::create();
  if (!host) return 1;
  kc::ui_runtime::ThreadPool background(2, "ui-background");
  kc::ui_runtime::App app(**host, background, (*host)->clock());

  std::optional<kc::ui_runtime::Entity<kc::ui_services::AgentConnection>> agent;
  std::vector<kc::ui_runtime::Subscription> subscriptions;
  std::vector<kc::ui_runtime::Task> tasks;
  std::optional<kc::ipc::SystemSnapshot> last_snapshot;
  std::optional<kc::ipc::NetSample> last_sample;
  // The counts when the measured time starts.
  unsigned long long dispatched_from = 0;
  unsigned refreshes = 0, refreshes_from = 0, renders_from = 0, paints_from = 0;
  double measured_from_us = 0, cpu_from = 0;
  const HANDLE self = ::GetCurrentProcess();
  std::shared_ptr<CountedCalls> counted;

  const int code = (*host)->run(app, [&](kc::ui_runtime::App& a) {
    kc::ui_theme::AppThemeContext context(a);
    kc::ui_theme::apply_theme(false, context);
    kc::ui_services::set_locale_global(a, kc::i18n::Locale::En);
    kc::ui_theme::apply_locale_font(kc::i18n::Locale::En, context);

    auto edges = kc::ui_services::AgentConnection::windows_edges();
    counted = std::make_shared<CountedCalls>(edges.client);
    edges.client = counted;
    if (connected) edges.client = std::make_shared<ConnectedSamples>(edges.client);
    agent = kc::ui_services::new_agent_connection(a, std::move(edges));
    if (network) {
      agent->update(a, [](kc::ui_services::AgentConnection& c, auto& cx) { c.set_network_page_visible(true, cx); });
    }
    subscriptions.push_back(a.observe(*agent, [&](kc::ui_runtime::App& b) {
      const auto& connection = agent->read(b);
      ++refreshes;
      if (network) {
        if (connection.net_sample()) watch.with_data = true;
        if (connection.net_sample() != last_sample) watch.changed = last_sample.has_value();
        last_sample = connection.net_sample();
      } else {
        if (connection.snapshot()) watch.with_data = true;
        if (connection.snapshot() != last_snapshot) watch.changed = last_snapshot.has_value();
        last_snapshot = connection.snapshot();
      }
    }));

    auto opened = a.open_window(
        {.bounds = kc::ui::Rect{80, 80, 1040, 700}, .min_size = kc::ui::Size{860, 600}, .title = "kc-bench-pages"},
        [&](kc::ui_runtime::App& b, kc::ui_runtime::Window&) -> kc::ui_runtime::Window::RenderFn {
          if (network) {
            auto page = kc::network::new_network_page(b, *agent);
            return [page](kc::ui_runtime::App& c, kc::ui_runtime::Window& w) {
              kc::ui::Element area =
                  kc::ui::box({.width = kc::ui::percent(100), .padding = kc::ui::Edges::all(kc::ui::rem(2))});
              area.child(kc::network::render_network_page(page, w, c));
              return area;
            };
          }
          auto page = kc::performance::new_overview_page(b, *agent);
          return [page](kc::ui_runtime::App& c, kc::ui_runtime::Window& w) {
            kc::ui::Element area =
                kc::ui::box({.width = kc::ui::percent(100), .padding = kc::ui::Edges::all(kc::ui::rem(2))});
            area.child(kc::performance::render_overview_page(page, w, c));
            return area;
          };
        });
    if (!opened) {
      a.quit();
      return;
    }
    // The host's message window: wake-ups from the background and the runtime's timer.
    if (HWND messages = ::FindWindowExW(HWND_MESSAGE, nullptr, L"kc-ui-host-messages", nullptr)) {
      messages_proc = reinterpret_cast<WNDPROC>(
          ::SetWindowLongPtrW(messages, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&counting_proc)));
    }
    HWND hwnd = kc::ui_host::native_handle(**opened);
    watch.host_proc =
        reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&timing_proc)));

    tasks.push_back(a.after(kSettle, [&](kc::ui_runtime::App&) {
      dispatched_from = (*host)->dispatched();
      refreshes_from = refreshes;
      renders_from = watch.renders;
      paints_from = watch.paints;
      measured_from_us = now_us();
      cpu_from = kc::bench::cpu_seconds(self);
      counting = true;
    }));
    tasks.push_back(a.after(kSettle + run_for, [](kc::ui_runtime::App& b) { b.quit(); }));
  });

  const double seconds = (now_us() - measured_from_us) / 1e6;
  const double cpu = kc::bench::cpu_seconds(self) - cpu_from;
  std::vector<double> refresh_frames;
  double first_full = -1, first_render = -1, first_paint = -1;
  for (const Frame& frame : watch.frames) {
    if (!frame.with_data) continue;
    if (first_full < 0) {
      first_full = frame.render_us + frame.paint_us;
      first_render = frame.render_us;
      first_paint = frame.paint_us;
    } else if (frame.after_change) {
      refresh_frames.push_back(frame.render_us + frame.paint_us);
    }
  }
  std::vector<double> renders, paints;
  for (const Frame& frame : watch.frames) {
    if (!frame.with_data || !frame.after_change) continue;
    renders.push_back(frame.render_us);
    paints.push_back(frame.paint_us);
  }
  std::ofstream out(result_file, std::ios::binary | std::ios::trunc);
  const auto with_data =
      std::count_if(watch.frames.begin(), watch.frames.end(), [](const Frame& f) { return f.with_data; });
  out << "exit " << code << '\n'
      << "frames " << watch.frames.size() << '\n'
      << "frames_with_data " << with_data << '\n'
      << "first_full_us " << first_full << '\n'
      << "first_render_us " << first_render << '\n'
      << "first_paint_us " << first_paint << '\n'
      << "refresh_frames " << refresh_frames.size() << '\n'
      << "refresh_median_us " << median_of(refresh_frames) << '\n'
      << "refresh_render_median_us " << median_of(renders) << '\n'
      << "refresh_paint_median_us " << median_of(paints) << '\n'
      << "measured_seconds " << seconds << '\n'
      << "messages " << ((*host)->dispatched() - dispatched_from) << '\n'
      << "refreshes " << (refreshes - refreshes_from) << '\n'
      << "renders " << (watch.renders - renders_from) << '\n'
      << "paints " << (watch.paints - paints_from) << '\n'
      << "cpu_ms " << cpu * 1000.0 << '\n'
      << "working_set_mb " << kc::bench::working_set_mb(self) << '\n'
      << "exchanges " << (counted ? counted->calls.load() : 0) << '\n'
      << "failed_exchanges " << (counted ? counted->failed.load() : 0) << '\n';
  for (const auto& [number, count] : taken) out << "message_" << number << ' ' << count << '\n';
  out.close();
  agent.reset();
  std::fflush(stdout);
  std::_Exit(code);  // the connection's pool may still hold an exchange
}
