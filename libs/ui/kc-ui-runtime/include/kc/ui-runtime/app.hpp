// The application context: globals, entities, tasks, timers and windows.
//
// Everything here belongs to the UI thread. State lives in entities (values
// owned by the application, reached through strong or weak handles) and in
// globals (at most one value per type). Changes take effect at once, but the
// observers of a change run when the current update ends: every handler the
// runtime calls (input, task results, timers, posted work) runs inside an
// update, and App::update opens one explicitly. Windows rebuild their tree
// when an entity or global that their last build read has notified.
//
// Entities also talk in typed events: Context<T>::emit queues a value, and
// every live subscription to that entity for that type receives it when the
// update ends, after the observers of that update's notifications. A
// subscription that is dropped before then receives nothing more.
//
// Background work goes to the BackgroundExecutor; its result comes back
// through a queue that the UI thread drains after the platform's waker fired
// (run_posted). Timers run on the injected clock: the platform is told the
// earliest due time and calls run_due_timers then.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kc/ui-runtime/platform.hpp"
#include "kc/ui-runtime/subscription.hpp"
#include "kc/ui-runtime/window.hpp"

namespace kc::ui_runtime {

class App;
template <typename T>
class Entity;
template <typename T>
class WeakEntity;
template <typename T>
class Context;

namespace detail {

struct EntityCore {
  std::uint64_t id = 0;
  bool leased = false;                      // inside an update: a nested update of the same entity is a fault
  std::vector<Subscription> subscriptions;  // observers this entity registered, dropped with it
  virtual ~EntityCore() = default;
};

template <typename T>
struct EntitySlot final : EntityCore {
  std::optional<T> value;
};

// Work posted to the UI thread from anywhere. One wake-up is in flight at a
// time: posts after it ride along until the UI thread takes the batch, and a
// wake-up that failed leaves the next post to try again.
class UiQueue {
public:
  explicit UiQueue(std::function<bool()> waker) : waker_(std::move(waker)) {}
  void post(std::function<void(App&)> job);
  std::vector<std::function<void(App&)>> take();

private:
  std::mutex mutex_;
  std::vector<std::function<void(App&)>> jobs_;
  bool wake_in_flight_ = false;
  std::function<bool()> waker_;
};

[[noreturn]] void nested_update_fault();

}  // namespace detail

class App {
public:
  App(Platform& platform, BackgroundExecutor& background, const Clock& clock);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  [[nodiscard]] Platform& platform() const { return platform_; }
  [[nodiscard]] const Clock& clock() const { return clock_; }

  // Runs f(App&) as one update: observers of what it changed run when the
  // outermost update ends.
  template <typename F>
  decltype(auto) update(F&& f) {
    begin_update();
    struct End {
      App& app;
      ~End() { app.end_update(); }
    } end{*this};
    return std::forward<F>(f)(*this);
  }

  // Globals. A pointer from try_global stays valid until that global is set again.
  template <typename T>
  void set_global(T value) {
    update([&](App&) {
      globals_[typeid(T)] = std::make_shared<T>(std::move(value));
      notify_topic(global_topic(typeid(T)));
    });
  }
  template <typename T>
  [[nodiscard]] const T* try_global() {
    track_read(global_topic(typeid(T)));
    const auto it = globals_.find(typeid(T));
    return it == globals_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }
  template <typename T>
  [[nodiscard]] bool has_global() const {
    return globals_.contains(typeid(T));
  }
  // Changes the global in place, default-constructing it first when absent.
  template <typename T, typename F>
  void update_global(F&& f) {
    update([&](App&) {
      auto& slot = globals_[typeid(T)];
      if (!slot) slot = std::make_shared<T>();
      std::forward<F>(f)(*static_cast<T*>(slot.get()));
      notify_topic(global_topic(typeid(T)));
    });
  }
  template <typename T>
  Subscription observe_global(std::function<void(App&)> observer) {
    return observe_topic(global_topic(typeid(T)), std::move(observer));
  }

  // Entities. build(Context<T>&) makes the value; the context already has
  // the entity's weak handle, so the value can start tasks that hold it.
  template <typename T, typename Build>
  requires std::is_invocable_r_v < T, Build&, Context<T>
  & > Entity<T> new_entity(Build&& build);
  template <typename T>
  Entity<T> new_entity(T value) {
    return new_entity<T>([&](Context<T>&) { return std::move(value); });
  }
  // observer(App&) after each update in which the entity notified.
  template <typename T>
  Subscription observe(const Entity<T>& entity, std::function<void(App&)> observer) {
    return observe_topic(entity.id(), std::move(observer));
  }
  // handler(App&, const E&) for every E that `emitter` emits from now on.
  template <typename E, typename T>
  Subscription subscribe(const Entity<T>& emitter, std::function<void(App&, const E&)> handler) {
    return subscribe_erased(emitter.id(), typeid(E), [handler = std::move(handler)](App& app, const void* event) {
      handler(app, *static_cast<const E*>(event));
    });
  }

  // Runs work() on the background executor and done(App&, result) back on
  // the UI thread, unless the task was dropped in between.
  template <typename Work, typename Done>
  Task spawn(Work work, Done done) {
    return spawn_on(background_, std::move(work), std::move(done));
  }
  // The same on an executor of the caller's: a job that may wait without end
  // gets a thread of its own there, so that it never holds a shared worker.
  template <typename Work, typename Done>
  Task spawn_on(BackgroundExecutor& executor, Work work, Done done);
  // fn(App&) once the clock has moved `delay` on, unless the task was dropped.
  Task after(Clock::duration delay, std::function<void(App&)> fn);
  // For the platform: the timers that are due, and what the background posted.
  void run_due_timers();
  [[nodiscard]] std::optional<Clock::time_point> next_timer_due();
  void run_posted();

  // Windows. build makes the root view's render function once, inside an
  // update; the window renders it whenever something it read changed.
  std::expected<Window*, std::string> open_window(const WindowOptions& options,
                                                  std::function<Window::RenderFn(App&, Window&)> build);
  [[nodiscard]] std::vector<Window*> windows() const;
  // observer(App&) after a window has closed (it is no longer in windows()).
  Subscription on_window_closed(std::function<void(App&)> observer);
  // For the host: the native window is gone.
  void window_closed(Window& window);
  // Every window builds its tree again (a new language, a new theme).
  void refresh_windows();
  void quit() { platform_.quit(); }

  // The plumbing of handles, contexts and windows: a topic is anything that
  // notifies (an entity, a global type, a window's appearance).
  [[nodiscard]] std::uint64_t new_topic() { return next_topic_++; }
  void notify_topic(std::uint64_t topic);
  Subscription observe_topic(std::uint64_t topic, std::function<void(App&)> observer);
  void track_read(std::uint64_t topic);
  void render_window(Window& window);

private:
  template <typename T>
  friend class Context;
  struct Observer {
    std::shared_ptr<LiveFlag> flag;
    std::function<void(App&)> fn;
  };
  struct Timer {
    std::shared_ptr<LiveFlag> flag;
    std::function<void(App&)> fn;
  };
  struct EventHandler {
    std::shared_ptr<LiveFlag> flag;
    std::type_index type;
    std::function<void(App&, const void*)> fn;
  };
  struct PendingEvent {
    std::uint64_t emitter;
    std::type_index type;
    std::shared_ptr<const void> event;
  };

  void begin_update() { ++depth_; }
  void end_update();
  void flush();
  void emit_erased(std::uint64_t emitter, std::type_index type, std::shared_ptr<const void> event);
  Subscription subscribe_erased(std::uint64_t emitter, std::type_index type,
                                std::function<void(App&, const void*)> handler);
  void deliver_events();
  std::uint64_t global_topic(std::type_index type);
  void reschedule_timer();

  Platform& platform_;
  BackgroundExecutor& background_;
  const Clock& clock_;
  std::shared_ptr<detail::UiQueue> queue_;

  int depth_ = 0;
  bool flushing_ = false;
  std::uint64_t next_topic_ = 1;
  std::vector<std::uint64_t> pending_;
  std::unordered_map<std::uint64_t, std::vector<Observer>> observers_;
  std::vector<PendingEvent> pending_events_;
  std::unordered_map<std::uint64_t, std::vector<EventHandler>> event_handlers_;  // by emitter
  std::unordered_map<std::type_index, std::shared_ptr<void>> globals_;
  std::unordered_map<std::type_index, std::uint64_t> global_topics_;

  std::multimap<Clock::time_point, Timer> timers_;
  std::optional<Clock::time_point> scheduled_;

  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<Window>> closed_;  // kept until the host has left the closing window's code
  std::uint64_t window_closed_topic_;
  Window* rendering_ = nullptr;
};

// A strong handle: the entity lives while any strong handle does.
template <typename T>
class Entity {
public:
  [[nodiscard]] std::uint64_t id() const { return slot_->id; }
  // The value, for a view: the window rendering it rebuilds when it notifies.
  [[nodiscard]] const T& read(App& app) const {
    app.track_read(slot_->id);
    return *slot_->value;
  }
  // f(T&, Context<T>&) inside an update.
  template <typename F>
  decltype(auto) update(App& app, F&& f) const;
  [[nodiscard]] WeakEntity<T> downgrade() const { return WeakEntity<T>(slot_); }

  friend bool operator==(const Entity& a, const Entity& b) { return a.slot_ == b.slot_; }

private:
  friend class App;
  friend class WeakEntity<T>;
  explicit Entity(std::shared_ptr<detail::EntitySlot<T>> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::EntitySlot<T>> slot_;
};

template <typename T>
class WeakEntity {
public:
  WeakEntity() = default;
  [[nodiscard]] std::optional<Entity<T>> upgrade() const {
    auto slot = slot_.lock();
    if (!slot || !slot->value) return std::nullopt;
    return Entity<T>(std::move(slot));
  }
  // f(T&, Context<T>&) when the entity still exists; false when it is gone.
  template <typename F>
  bool update(App& app, F&& f) const {
    auto entity = upgrade();
    if (!entity) return false;
    entity->update(app, std::forward<F>(f));
    return true;
  }

private:
  friend class Entity<T>;
  friend class Context<T>;
  explicit WeakEntity(std::weak_ptr<detail::EntitySlot<T>> slot) : slot_(std::move(slot)) {}
  std::weak_ptr<detail::EntitySlot<T>> slot_;
};

// What an entity's own code gets while it is created or updated.
template <typename T>
class Context {
public:
  [[nodiscard]] App& app() const { return app_; }
  [[nodiscard]] std::uint64_t entity_id() const { return slot_->id; }
  [[nodiscard]] WeakEntity<T> weak() const { return WeakEntity<T>(slot_); }
  // The observers of this entity run, and the windows that read it rebuild,
  // when the current update ends.
  void notify() { app_.notify_topic(slot_->id); }

  // f(T&, Context<T>&) after each update in which `other` notified, for as
  // long as this entity lives.
  template <typename U, typename F>
  void observe(const Entity<U>& other, F f) {
    slot_->subscriptions.push_back(app_.observe(other, for_this(std::move(f))));
  }
  // The same for a global.
  template <typename G, typename F>
  void observe_global(F f) {
    slot_->subscriptions.push_back(app_.observe_global<G>(for_this(std::move(f))));
  }
  // Hands `event` to the subscribers of this entity's events of type E when
  // the current update ends.
  template <typename E>
  void emit(E event) {
    app_.emit_erased(slot_->id, typeid(E), std::make_shared<const E>(std::move(event)));
  }
  // f(T&, Context<T>&, const E&) for every E that `emitter` emits, for as
  // long as this entity lives.
  template <typename E, typename U, typename F>
  void subscribe(const Entity<U>& emitter, F f) {
    slot_->subscriptions.push_back(app_.subscribe<E>(
        emitter,
        std::function<void(App&, const E&)>([weak = weak(), f = std::move(f)](App& app, const E& event) mutable {
          weak.update(app, [&](T& value, Context<T>& cx) { f(value, cx, event); });
        })));
  }
  // work() in the background, then done(T&, Context<T>&, result) if the
  // entity and the task both still exist.
  template <typename Work, typename Done>
  Task spawn(Work work, Done done) {
    return spawn_on(app_.background_, std::move(work), std::move(done));
  }
  // The same on an executor of the caller's (see App::spawn_on).
  template <typename Work, typename Done>
  Task spawn_on(BackgroundExecutor& executor, Work work, Done done) {
    using R = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<R>) {
      return app_.spawn_on(executor, std::move(work), [weak = weak(), done = std::move(done)](App& app) mutable {
        weak.update(app, [&](T& value, Context<T>& cx) { done(value, cx); });
      });
    } else {
      return app_.spawn_on(executor, std::move(work),
                           [weak = weak(), done = std::move(done)](App& app, R result) mutable {
                             weak.update(app, [&](T& value, Context<T>& cx) { done(value, cx, std::move(result)); });
                           });
    }
  }
  // f(T&, Context<T>&) after `delay`, if the entity and the task both still exist.
  template <typename F>
  Task after(Clock::duration delay, F f) {
    return app_.after(delay, for_this(std::move(f)));
  }

private:
  // f(T&, Context<T>&) as a callback of the application, run only while this entity exists.
  template <typename F>
  std::function<void(App&)> for_this(F f) const {
    return [weak = weak(), f = std::move(f)](App& app) mutable {
      weak.update(app, [&](T& value, Context<T>& cx) { f(value, cx); });
    };
  }

  friend class App;
  friend class Entity<T>;
  Context(App& app, std::shared_ptr<detail::EntitySlot<T>> slot) : app_(app), slot_(std::move(slot)) {}
  App& app_;
  std::shared_ptr<detail::EntitySlot<T>> slot_;
};

template <typename T, typename Build>
requires std::is_invocable_r_v < T, Build&, Context<T>
& > Entity<T> App::new_entity(Build&& build) {
  auto slot = std::make_shared<detail::EntitySlot<T>>();
  slot->id = new_topic();
  update([&](App&) {
    Context<T> cx(*this, slot);
    slot->value.emplace(build(cx));
  });
  return Entity<T>(std::move(slot));
}

template <typename T>
template <typename F>
decltype(auto) Entity<T>::update(App& app, F&& f) const {
  return app.update([&](App&) -> decltype(auto) {
    if (slot_->leased) detail::nested_update_fault();
    slot_->leased = true;
    struct Unlease {
      detail::EntityCore& core;
      ~Unlease() { core.leased = false; }
    } unlease{*slot_};
    Context<T> cx(app, slot_);
    return std::forward<F>(f)(*slot_->value, cx);
  });
}

template <typename Work, typename Done>
Task App::spawn_on(BackgroundExecutor& executor, Work work, Done done) {
  using R = std::invoke_result_t<Work&>;
  auto flag = std::make_shared<LiveFlag>();
  auto job = std::make_shared<std::pair<Work, Done>>(std::move(work), std::move(done));
  executor.spawn([flag, job, queue = queue_]() {
    if (!flag->live) return;
    if constexpr (std::is_void_v<R>) {
      job->first();
      queue->post([flag, job](App& app) {
        if (flag->live) job->second(app);
      });
    } else {
      auto result = std::make_shared<R>(job->first());
      queue->post([flag, job, result](App& app) {
        if (flag->live) job->second(app, std::move(*result));
      });
    }
  });
  return Task(std::move(flag));
}

}  // namespace kc::ui_runtime
