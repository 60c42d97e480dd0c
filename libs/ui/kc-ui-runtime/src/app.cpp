/*
 * Keeps the UI state consistent by gathering changes during an update and announcing them once the
 * outermost update ends. Entities, globals and windows are known by topic numbers: a render
 * records the topics it reads, and a flush marks dirty the windows that read a changed topic, then
 * runs observers and event handlers. Posted jobs, due timers, window building and rendering all go
 * through update(), so they share this path. Subscriptions and tasks hold a flag that is checked
 * just before a callback runs, and dead entries are removed lazily.
 */
#include "kc/ui-runtime/app.hpp"

#include <algorithm>

#include "kc/logging/log.hpp"

namespace kc::ui_runtime {

namespace detail {

// Queues the job even when there is no waker or the wake fails; it then stays until the next
// take().
void UiQueue::post(std::function<void(App&)> job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // One wake per batch: the UI thread takes everything queued when it drains.
    wake = !wake_in_flight_ && waker_;
    if (wake) wake_in_flight_ = true;
  }
  // The waker runs after the lock is released, so a drain that starts at once can enter take()
  // without waiting on this call.
  if (!wake || waker_()) return;
  // Not delivered (a full message queue, say): no drain is coming for what is
  // queued, so the next post must wake again rather than count on this one.
  std::lock_guard lock(mutex_);
  wake_in_flight_ = false;
}

// Clears the wake flag under the same lock that empties the queue, so a job posted after this
// batch asks for its own wake.
std::vector<std::function<void(App&)>> UiQueue::take() {
  std::lock_guard lock(mutex_);
  wake_in_flight_ = false;
  return std::exchange(jobs_, {});
}

void nested_update_fault() { logging::panic("an entity was updated while its own update was running"); }

}  // namespace detail

App::App(Platform& platform, BackgroundExecutor& background, const Clock& clock)
    : platform_(platform),
      background_(background),
      clock_(clock),
      queue_(std::make_shared<detail::UiQueue>(platform.waker())),
      window_closed_topic_(new_topic()) {}

App::~App() {
  // Windows first: their views hold entities whose tasks point back here.
  windows_.clear();
  // Windows closed since the last drain are parked here, and their views hold entities too.
  closed_.clear();
}

// Only the outermost update flushes: with depth 2 an inner end leaves 1 and does nothing. During a
// flush the running loop picks up new work instead.
void App::end_update() {
  if (--depth_ == 0 && !flushing_) flush();
}

void App::flush() {
  flushing_ = true;
  // Callbacks may queue more topics or events, so passes repeat until both lists are empty. If an
  // observer of topic 1 notifies topic 2, topic 2 is handled in the next pass. Callbacks that keep
  // notifying each other would never let this end.
  while (!pending_.empty() || !pending_events_.empty()) {
    const std::vector<std::uint64_t> topics = std::exchange(pending_, {});
    for (const std::uint64_t topic : topics) {
      for (const auto& window : windows_) {
        if (window->reads_.contains(topic)) window->mark_dirty();
      }
      const auto it = observers_.find(topic);
      if (it == observers_.end()) continue;
      std::erase_if(it->second, [](const Observer& o) { return !o.flag->live; });
      // A copy: observers may subscribe or unsubscribe while they run.
      const std::vector<Observer> observers = it->second;
      for (const Observer& observer : observers) {
        if (!observer.flag->live) continue;
        // The raised depth keeps updates made by the observer nested, so none of them counts as
        // outermost.
        ++depth_;
        observer.fn(*this);
        --depth_;
      }
    }
    deliver_events();
  }
  flushing_ = false;
}

void App::deliver_events() {
  const std::vector<PendingEvent> events = std::exchange(pending_events_, {});
  for (const PendingEvent& event : events) {
    const auto it = event_handlers_.find(event.emitter);
    if (it == event_handlers_.end()) continue;
    std::erase_if(it->second, [](const EventHandler& h) { return !h.flag->live; });
    // A copy: handlers may subscribe, unsubscribe or drop the emitter while they run.
    const std::vector<EventHandler> handlers = it->second;
    // Must come after the copy and before the handlers run, since they may change the map and
    // invalidate the iterator.
    if (handlers.empty()) event_handlers_.erase(it);
    for (const EventHandler& handler : handlers) {
      if (handler.type != event.type || !handler.flag->live) continue;
      ++depth_;
      handler.fn(*this, event.event.get());
      --depth_;
    }
  }
}

// The shared pointer keeps the event alive until delivery, which may come well after the emitting
// call returns.
void App::emit_erased(std::uint64_t emitter, std::type_index type, std::shared_ptr<const void> event) {
  pending_events_.push_back(PendingEvent{emitter, type, std::move(event)});
  if (depth_ == 0 && !flushing_) flush();
}

Subscription App::subscribe_erased(std::uint64_t emitter, std::type_index type,
                                   std::function<void(App&, const void*)> handler) {
  auto flag = std::make_shared<LiveFlag>();
  auto& handlers = event_handlers_[emitter];
  std::erase_if(handlers, [](const EventHandler& h) { return !h.flag->live; });
  handlers.push_back(EventHandler{flag, type, std::move(handler)});
  return Subscription(std::move(flag));
}

void App::notify_topic(std::uint64_t topic) {
  // A topic notified twice before a flush runs its observers once. One already taken by the
  // current pass is queued again.
  if (std::find(pending_.begin(), pending_.end(), topic) == pending_.end()) pending_.push_back(topic);
  if (depth_ == 0 && !flushing_) flush();
}

Subscription App::observe_topic(std::uint64_t topic, std::function<void(App&)> observer) {
  auto flag = std::make_shared<LiveFlag>();
  observers_[topic].push_back(Observer{flag, std::move(observer)});
  return Subscription(std::move(flag));
}

void App::track_read(std::uint64_t topic) {
  if (rendering_) rendering_->reads_.insert(topic);
}

std::uint64_t App::global_topic(std::type_index type) {
  const auto it = global_topics_.find(type);
  if (it != global_topics_.end()) return it->second;
  const std::uint64_t topic = new_topic();
  global_topics_.emplace(type, topic);
  return topic;
}

Task App::after(Clock::duration delay, std::function<void(App&)> fn) {
  auto flag = std::make_shared<LiveFlag>();
  timers_.emplace(clock_.now() + delay, Timer{flag, std::move(fn)});
  reschedule_timer();
  return Task(std::move(flag));
}

// Due timers are moved out before any runs, so a zero-delay timer set by a callback waits for the
// next firing. With now at 100 and timers at 90, 100 and 120, the first two run and 120 is
// scheduled.
void App::run_due_timers() {
  const Clock::time_point now = clock_.now();
  std::vector<Timer> due;
  while (!timers_.empty() && timers_.begin()->first <= now) {
    due.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
  for (Timer& timer : due) {
    // Checked at its turn, because an earlier callback in this batch may have dropped the task.
    if (timer.flag->live) update([&](App&) { timer.fn(*this); });
  }
  // The platform's timer has fired: whatever comes next is asked for anew.
  scheduled_ = next_timer_due();
  platform_.schedule_timer(scheduled_);
}

// Removes cancelled timers only from the front; later ones stay until they get there.
std::optional<Clock::time_point> App::next_timer_due() {
  while (!timers_.empty() && !timers_.begin()->second.flag->live) timers_.erase(timers_.begin());
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first;
}

// Calls the platform only when the earliest due time changed; an empty value means no timer is
// pending.
void App::reschedule_timer() {
  const auto due = next_timer_due();
  if (due == scheduled_) return;
  scheduled_ = due;
  platform_.schedule_timer(due);
}

void App::run_posted() {
  for (auto& job : queue_->take()) update([&](App&) { job(*this); });
  // Timers whose task was dropped by that work need no wake-up.
  reschedule_timer();
}

std::expected<Window*, std::string> App::open_window(const WindowOptions& options,
                                                     std::function<Window::RenderFn(App&, Window&)> build) {
  // Held by pointer so the address given to the platform stays valid when ownership moves into the
  // list.
  auto window = std::make_unique<Window>(*this, new_topic(), new_topic());
  auto native = platform_.open_window(options, *window);
  if (!native) return std::unexpected(std::move(native.error()));
  window->platform_ = std::move(*native);
  Window* const opened = window.get();
  // Listed before build runs, so build already finds the window in windows(). The caller's pointer
  // does not own it.
  windows_.push_back(std::move(window));
  update([&](App&) { opened->render_fn_ = build(*this, *opened); });
  opened->mark_dirty();
  return opened;
}

std::vector<Window*> App::windows() const {
  std::vector<Window*> open;
  for (const auto& window : windows_) open.push_back(window.get());
  return open;
}

Subscription App::on_window_closed(std::function<void(App&)> observer) {
  return observe_topic(window_closed_topic_, std::move(observer));
}

void App::window_closed(Window& window) {
  const auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == &window; });
  // A repeated close finds nothing in the list and is ignored.
  if (it == windows_.end()) return;
  closed_.push_back(std::move(*it));
  windows_.erase(it);
  // The host is still inside the closing window's code: free it from the loop.
  queue_->post([](App& app) { app.closed_.clear(); });
  update([&](App&) { notify_topic(window_closed_topic_); });
}

void App::refresh_windows() {
  for (const auto& window : windows_) window->mark_dirty();
}

void App::render_window(Window& window) {
  if (!window.render_fn_) return;
  // The outer window is put back afterwards, so a nested render does not divert the reads of the
  // one around it.
  Window* const outer = std::exchange(rendering_, &window);
  // Reads are collected afresh: a topic read last time but not now no longer makes this window
  // dirty.
  window.reads_.clear();
  update([&](App&) { window.tree_ = window.render_fn_(*this, window); });
  rendering_ = outer;
}

}  // namespace kc::ui_runtime
