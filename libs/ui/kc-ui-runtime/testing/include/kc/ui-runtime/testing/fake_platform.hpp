// A platform that tests drive by hand: a clock they move, a background
// executor they run, windows that record what the runtime asked of them.
// Everything runs on the test's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kc/ui-runtime/app.hpp"
#include "kc/ui/testing/fixed_advance_measurer.hpp"

namespace kc::ui_runtime::testing {

// A box of a fixed size that does not shrink.
inline ui::Style fixed_size(float width, float height) {
  ui::Style s;
  s.width = ui::px(width);
  s.height = ui::px(height);
  s.shrink = 0;
  return s;
}

class FakeClock final : public Clock {
public:
  [[nodiscard]] time_point now() const override { return now_; }
  void advance(duration by) { now_ += by; }

private:
  time_point now_{};
};

class ManualExecutor final : public BackgroundExecutor {
public:
  void spawn(std::function<void()> job) override { jobs.push_back(std::move(job)); }
  // Runs every queued job, also those spawned meanwhile; returns how many ran.
  std::size_t run_all() {
    std::size_t ran = 0;
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.pop_front();
      job();
      ++ran;
    }
    return ran;
  }
  std::deque<std::function<void()>> jobs;
};

struct FakeWindowLog {
  int render_requests = 0;
  int frame_requests = 0;
  int repaint_requests = 0;
  std::vector<ui::Rect> repainted_areas;
  int minimized = 0;
  int maximize_toggles = 0;
  bool closed = false;
  ui::Cursor cursor = ui::Cursor::Arrow;
};

class FakePlatformWindow final : public PlatformWindow {
public:
  FakePlatformWindow(App& app, Window& window, std::shared_ptr<FakeWindowLog> log)
      : app_(app), window_(window), log_(std::move(log)) {}
  void request_render() override { ++log_->render_requests; }
  void request_frame() override { ++log_->frame_requests; }
  void request_repaint() override { ++log_->repaint_requests; }
  void request_repaint(const ui::Rect& area) override { log_->repainted_areas.push_back(area); }
  void set_cursor(ui::Cursor cursor) override { log_->cursor = cursor; }
  void minimize() override { ++log_->minimized; }
  void toggle_maximize() override {
    ++log_->maximize_toggles;
    maximized_ = !maximized_;
  }
  [[nodiscard]] bool maximized() const override { return maximized_; }
  void close() override {
    log_->closed = true;
    app_.window_closed(window_);
  }
  ui::TextMeasurer& measurer() override { return measurer_; }

private:
  App& app_;
  Window& window_;
  std::shared_ptr<FakeWindowLog> log_;
  bool maximized_ = false;
  ui::testing::FixedAdvanceMeasurer measurer_;
};

class FakePlatform final : public Platform {
public:
  // Counts the wake-ups; the next failing_wakes of them fail.
  std::function<bool()> waker() override {
    return [wakes = wakes_, failing = failing_wakes_] {
      if (failing->load() > 0) {
        --*failing;
        return false;
      }
      ++*wakes;
      return true;
    };
  }
  void schedule_timer(std::optional<Clock::time_point> due) override { timer = due; }
  std::expected<std::unique_ptr<PlatformWindow>, std::string> open_window(const WindowOptions& options,
                                                                          Window& window) override {
    if (fail_open) return std::unexpected(std::string("no window today"));
    opened.push_back(options);
    logs.push_back(std::make_shared<FakeWindowLog>());
    return std::make_unique<FakePlatformWindow>(*app, window, logs.back());
  }
  [[nodiscard]] std::optional<ui::Rect> primary_display() const override { return display; }
  [[nodiscard]] Appearance system_appearance() const override { return appearance; }
  [[nodiscard]] Clock::duration double_click_time() const override { return double_click; }
  void quit() override { ++quits; }

  [[nodiscard]] int wakes() const { return wakes_->load(); }
  void fail_next_wakes(int count) { *failing_wakes_ = count; }

  App* app = nullptr;  // set by Harness
  std::optional<Clock::time_point> timer;
  std::optional<ui::Rect> display;
  Appearance appearance = Appearance::Light;
  Clock::duration double_click = std::chrono::milliseconds(500);
  bool fail_open = false;
  int quits = 0;
  std::vector<WindowOptions> opened;
  std::vector<std::shared_ptr<FakeWindowLog>> logs;

private:
  std::shared_ptr<std::atomic<int>> wakes_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> failing_wakes_ = std::make_shared<std::atomic<int>>(0);
};

// The three fakes and an application over them.
struct Harness {
  Harness() { platform.app = &app; }
  // Background jobs, then their results on the "UI thread", until nothing is left.
  void settle() {
    while (executor.run_all() > 0 || platform.wakes() != drained_wakes_) {
      drained_wakes_ = platform.wakes();
      app.run_posted();
    }
  }
  // Moves the clock and fires what is due.
  void advance(Clock::duration by) {
    clock.advance(by);
    app.run_due_timers();
  }

  FakeClock clock;
  ManualExecutor executor;
  FakePlatform platform;
  App app{platform, executor, clock};

private:
  int drained_wakes_ = 0;
};

}  // namespace kc::ui_runtime::testing
