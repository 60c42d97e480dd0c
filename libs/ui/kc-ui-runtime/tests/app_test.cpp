/*
 * Checks the application's rules for globals, entities, events, tasks, timers and windows, and the
 * thread pool that runs its background jobs. Most tests use Harness, whose clock and executor move
 * only when told, so each stage can be checked on its own. The recurring rule is that changes made
 * in an update are seen by observers when the outermost update ends, and that background results
 * wait for run_posted. The pool tests use real threads and poll with a time limit instead.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui-runtime/app.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-runtime/thread_pool.hpp"

namespace kc::ui_runtime {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

struct Locale {
  int value = 0;
};

struct Counter {
  int count = 0;
  // Held by the entity itself, so that dropping the entity drops its pending work.
  Task task;
};

class AppTest : public ::testing::Test {
protected:
  Harness h;
  // Refers into h, which must therefore be declared before it.
  App& app = h.app;
};

TEST_F(AppTest, GlobalObserversRunWhenTheOutermostUpdateEnds) {
  std::vector<std::string> log;
  Subscription sub = app.observe_global<Locale>(
      [&](App& a) { log.push_back("seen " + std::to_string(a.try_global<Locale>()->value)); });
  // A global that was not set yet reads as null.
  EXPECT_EQ(app.try_global<Locale>(), nullptr);
  app.update([&](App& a) {
    a.set_global(Locale{1});
    a.set_global(Locale{2});
    // Set at once, observed later, once for both changes.
    log.push_back("inside " + std::to_string(a.try_global<Locale>()->value));
  });
  EXPECT_EQ(log, (std::vector<std::string>{"inside 2", "seen 2"}));

  // Outside an update the change is its own update.
  app.update_global<Locale>([](Locale& l) { l.value = 7; });
  EXPECT_EQ(log.back(), "seen 7");

  sub.cancel();
  app.set_global(Locale{9});
  // The three entries are "inside 2", "seen 2" and "seen 7"; the change after the cancel adds
  // none.
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(AppTest, EntityObserversSeeNotificationsOfTheirEntityOnly) {
  Entity<Counter> a = app.new_entity(Counter{});
  Entity<Counter> b = app.new_entity(Counter{});
  int seen_a = 0;
  Subscription sub = app.observe(a, [&](App&) { ++seen_a; });
  // Two notifications in one update must reach the observer as one call.
  a.update(app, [](Counter& c, Context<Counter>& cx) {
    ++c.count;
    cx.notify();
    cx.notify();
  });
  b.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
  a.update(app, [](Counter& c, Context<Counter>&) { ++c.count; });  // changed without notify: not observed
  // One call in all: the two notifications merged, b's went elsewhere, and the silent change was
  // not announced. The count of 2 shows that the silent change was still made.
  EXPECT_EQ(seen_a, 1);
  EXPECT_EQ(a.read(app).count, 2);
}

TEST_F(AppTest, ObserverChainsRunInTheSameFlushAndNeverRecurseIntoTheirOwnUpdate) {
  Entity<Counter> source = app.new_entity(Counter{});
  // The observation is made while the entity is being built, before its Counter exists; the
  // handler gets the finished Counter as self.
  Entity<Counter> mirror = app.new_entity<Counter>([&](Context<Counter>& cx) {
    cx.observe(source, [&](Counter& self, Context<Counter>& cx2) {
      // Reads the source from within the flush, which works because the source's own update is
      // over by then.
      self.count = source.read(cx2.app()).count;
      cx2.notify();
    });
    return Counter{};
  });
  int mirrored = 0;
  Subscription sub = app.observe(mirror, [&](App&) { ++mirrored; });
  source.update(app, [](Counter& c, Context<Counter>& cx) {
    c.count = 5;
    cx.notify();
  });
  EXPECT_EQ(mirror.read(app).count, 5);
  // The mirror's own notification was raised during the flush and is delivered before
  // source.update returns.
  EXPECT_EQ(mirrored, 1);
}

TEST_F(AppTest, AnEntitysObservationsEndWithIt) {
  Entity<Counter> source = app.new_entity(Counter{});
  int calls = 0;
  {
    // The observation belongs to the watcher, so no Subscription is kept here; the end of the
    // block must end it.
    Entity<Counter> watcher = app.new_entity<Counter>([&](Context<Counter>& cx) {
      cx.observe(source, [&](Counter&, Context<Counter>&) { ++calls; });
      return Counter{};
    });
    source.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
  }
  source.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
  // Only the notification sent while the watcher lived is counted.
  EXPECT_EQ(calls, 1);
}

struct Finished {
  int value = 0;
};
struct Other {
  int value = 0;
};

struct Emitter {
  int unused = 0;
};

// Covers three things at once: events are filtered by emitter and by type, they wait for the end
// of the update, and they keep their order across types.
TEST_F(AppTest, EventsReachTheSubscribersOfTheirEmitterAndTypeWhenTheUpdateEnds) {
  Entity<Emitter> emitter = app.new_entity(Emitter{});
  Entity<Emitter> elsewhere = app.new_entity(Emitter{});
  std::vector<std::string> log;
  Subscription finished = app.subscribe<Finished>(
      emitter, [&](App&, const Finished& e) { log.push_back("finished " + std::to_string(e.value)); });
  Subscription other =
      app.subscribe<Other>(emitter, [&](App&, const Other& e) { log.push_back("other " + std::to_string(e.value)); });
  Subscription notified = app.observe(emitter, [&](App&) { log.push_back("notified"); });
  emitter.update(app, [&](Emitter&, Context<Emitter>& cx) {
    cx.emit(Finished{1});
    cx.emit(Other{2});
    cx.emit(Finished{3});
    cx.notify();
    log.push_back("emitted");
  });
  // Nothing that the other entity emits, of either type, reaches them.
  elsewhere.update(app, [](Emitter&, Context<Emitter>& cx) {
    cx.emit(Finished{9});
    cx.emit(Other{9});
  });
  // "notified" comes before the events although notify was called after the emits; the events
  // themselves follow in the order they were emitted.
  EXPECT_EQ(log, (std::vector<std::string>{"emitted", "notified", "finished 1", "other 2", "finished 3"}));
}

TEST_F(AppTest, ADroppedSubscriptionReceivesNoEventNotEvenOneAlreadyEmitted) {
  struct Case {
    const char* name;
    bool drop_before_emit;
  };
  // The first case has no subscriber at the emit; in the second the event is already queued when
  // the subscription goes.
  for (const Case c : {Case{"dropped before the emit", true}, Case{"dropped in the emitting update", false}}) {
    SCOPED_TRACE(c.name);
    Entity<Emitter> emitter = app.new_entity(Emitter{});
    int received = 0;
    Subscription sub = app.subscribe<Finished>(emitter, [&](App&, const Finished&) { ++received; });
    if (c.drop_before_emit) sub.cancel();
    emitter.update(app, [&](Emitter&, Context<Emitter>& cx) {
      cx.emit(Finished{});
      // In the first case this cancels a second time, which must do no harm.
      sub.cancel();
    });
    EXPECT_EQ(received, 0);
  }
}

// The shape of the first-run view in the shell: the holder subscribes to the
// view's event and drops the view in its handler; the subscription ends with the holder.
TEST_F(AppTest, AnEntitysSubscriptionEndsWithItAndItsHandlerMayDropTheEmitter) {
  struct Holder {
    std::optional<Entity<Emitter>> view;
    std::vector<int> finished;
  };
  int holder_notified = 0;
  // Optional, so that the test can drop the holder before the end of its scope.
  std::optional<Entity<Holder>> holder = app.new_entity<Holder>([&](Context<Holder>& cx) {
    Entity<Emitter> view = app.new_entity(Emitter{});
    // The handler drops the view that emitted the event, so delivery must not depend on the
    // emitter still being alive.
    cx.subscribe<Finished>(view, [](Holder& self, Context<Holder>& hcx, const Finished& e) {
      self.finished.push_back(e.value);
      self.view.reset();
      hcx.notify();
    });
    // Once the builder returns, the holder's field is the one strong handle to the view.
    return Holder{view, {}};
  });
  Subscription sub = app.observe(*holder, [&](App&) { ++holder_notified; });
  // A weak handle, so that the test itself does not keep the view alive.
  WeakEntity<Emitter> weak_view = holder->read(app).view->downgrade();

  weak_view.update(app, [](Emitter&, Context<Emitter>& cx) {
    cx.emit(Finished{4});
    cx.emit(Finished{5});  // still delivered: it was emitted while the view lived
  });
  EXPECT_EQ(holder->read(app).finished, (std::vector<int>{4, 5}));
  EXPECT_FALSE(weak_view.upgrade().has_value());
  // The handler ran twice and notified twice, yet both fall into one flush and make one call.
  EXPECT_EQ(holder_notified, 1);

  Entity<Emitter> second = app.new_entity(Emitter{});
  int seen_after_drop = 0;
  // Subscribes to a second emitter that outlives the holder, so a handler left behind would be
  // noticed.
  holder->update(app, [&](Holder&, Context<Holder>& cx) {
    cx.subscribe<Finished>(second, [&](Holder&, Context<Holder>&, const Finished&) { ++seen_after_drop; });
  });
  holder.reset();
  second.update(app, [](Emitter&, Context<Emitter>& cx) { cx.emit(Finished{}); });
  EXPECT_EQ(seen_after_drop, 0);
}

TEST_F(AppTest, AnEventEmittedByAHandlerIsDeliveredInTheSameFlush) {
  Entity<Emitter> first = app.new_entity(Emitter{});
  Entity<Emitter> second = app.new_entity(Emitter{});
  std::vector<int> log;
  Subscription relay = app.subscribe<Finished>(first, [&](App& a, const Finished& e) {
    log.push_back(e.value);
    // This update is started from a handler, during the flush; its event has to be delivered
    // before the outer first.update returns.
    second.update(a, [&](Emitter&, Context<Emitter>& cx) { cx.emit(Finished{e.value + 1}); });
  });
  Subscription end = app.subscribe<Finished>(second, [&](App&, const Finished& e) { log.push_back(e.value); });
  first.update(app, [](Emitter&, Context<Emitter>& cx) { cx.emit(Finished{10}); });
  EXPECT_EQ(log, (std::vector<int>{10, 11}));
}

TEST_F(AppTest, WeakHandlesDoNothingOnceTheEntityIsGone) {
  WeakEntity<Counter> weak;
  {
    Entity<Counter> strong = app.new_entity(Counter{});
    weak = strong.downgrade();
    // The result of update says whether the function ran: true here, false below once the strong
    // handle is gone.
    EXPECT_TRUE(weak.update(app, [](Counter& c, Context<Counter>&) { ++c.count; }));
    EXPECT_EQ(weak.upgrade()->read(app).count, 1);
  }
  EXPECT_FALSE(weak.upgrade().has_value());
  EXPECT_FALSE(weak.update(app, [](Counter&, Context<Counter>&) { ADD_FAILURE() << "ran on a dropped entity"; }));
}

// Follows a result through its stages: the job is queued, the executor runs it and wakes the
// platform, and run_posted applies the result and notifies.
TEST_F(AppTest, BackgroundResultsComeBackOnTheUiQueue) {
  Entity<Counter> e = app.new_entity(Counter{});
  int notified = 0;
  Subscription sub = app.observe(e, [&](App&) { ++notified; });
  e.update(app, [](Counter& c, Context<Counter>& cx) {
    c.task = cx.spawn([] { return 41; },
                      [](Counter& self, Context<Counter>& cx2, int result) {
                        self.count = result + 1;
                        cx2.notify();
                      });
  });
  EXPECT_EQ(h.executor.jobs.size(), 1u);
  h.executor.run_all();
  // Done in the background, but not applied before the UI thread drains its queue.
  EXPECT_EQ(e.read(app).count, 0);
  EXPECT_EQ(h.platform.wakes(), 1);
  app.run_posted();
  EXPECT_EQ(e.read(app).count, 42);
  EXPECT_EQ(notified, 1);
}

// The UI thread drains the queue only when it was woken: a wake-up that did not
// arrive must not leave every later result waiting for a drain that never comes.
TEST_F(AppTest, AFailedWakeUpLeavesTheNextResultToWakeAgain) {
  struct Case {
    const char* name;
    int failing;        // wake-ups that fail first
    const char* steps;  // r: a background result is posted; d: the UI thread drains
    const char* wakes;  // delivered wake-ups after each step
  };
  // In the second row the first wake-up fails, so the count stays 0; the second result wakes again
  // and makes it 1, and the drain leaves it there. In the third row three results fail to wake,
  // the fourth succeeds, and the result after the drain makes it 2.
  const Case cases[] = {
      {"one wake-up per batch", 0, "rrrdr", "11112"},
      {"a failed wake-up, then the next result wakes", 1, "rrd", "011"},
      {"failures in a row", 3, "rrrrdr", "000112"},
      {"a drain after a failed wake-up", 1, "rdr", "001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each row, as delivered wake-ups are counted from its start.
    Harness harness;
    harness.platform.fail_next_wakes(c.failing);
    Entity<Counter> e = harness.app.new_entity(Counter{});
    // Keeps the tasks alive, since a dropped task would drop its result.
    std::vector<Task> tasks;
    int posted = 0;
    for (std::size_t i = 0; c.steps[i] != 0; ++i) {
      if (c.steps[i] == 'r') {
        e.update(harness.app, [&](Counter&, Context<Counter>& cx) {
          tasks.push_back(cx.spawn([] { return 1; }, [](Counter& self, Context<Counter>&, int n) { self.count += n; }));
        });
        harness.executor.run_all();
        ++posted;
      } else {
        harness.app.run_posted();
        // A drain applies all results posted so far, including those whose own wake-up failed.
        EXPECT_EQ(e.read(harness.app).count, posted);
      }
      // Turns the digit of this step into a number, so wakes needs one digit per step and counts
      // stay below 10.
      EXPECT_EQ(harness.platform.wakes(), c.wakes[i] - '0') << "after step " << i;
    }
  }
}

TEST_F(AppTest, AJobOnAnExecutorOfItsOwnLeavesTheSharedOneFree) {
  testing::ManualExecutor own;
  Entity<Counter> e = app.new_entity(Counter{});
  e.update(app, [&](Counter& c, Context<Counter>& cx) {
    c.task = cx.spawn_on(
        own, [] { return 7; }, [](Counter& self, Context<Counter>&, int result) { self.count = result; });
  });
  // The shared queue stays empty, while the result still comes back through the same run_posted.
  EXPECT_TRUE(h.executor.jobs.empty());
  ASSERT_EQ(own.run_all(), 1u);
  app.run_posted();
  EXPECT_EQ(e.read(app).count, 7);
}

// Dropping the task and dropping the entity that holds it must both keep the result from being
// applied.
TEST_F(AppTest, ADroppedTaskOrEntityDropsTheResult) {
  struct Case {
    const char* name;
    bool drop_entity;
  };
  for (const Case c : {Case{"task dropped", false}, Case{"entity dropped", true}}) {
    SCOPED_TRACE(c.name);
    int applied = 0;
    std::optional<Entity<Counter>> e = app.new_entity(Counter{});
    e->update(app, [&](Counter& counter, Context<Counter>& cx) {
      counter.task = cx.spawn([] { return 1; }, [&](Counter&, Context<Counter>&, int) { ++applied; });
    });
    if (c.drop_entity) {
      e.reset();  // its task goes with it
    } else {
      e->update(app, [](Counter& counter, Context<Counter>&) { counter.task.cancel(); });
    }
    // Runs whatever is queued and drains the results, so a result that was not dropped would show
    // up in applied.
    h.settle();
    EXPECT_EQ(applied, 0);
  }
}

TEST_F(AppTest, TimersFireOnTheInjectedClockInDueOrder) {
  std::vector<int> fired;
  // Registered before the earlier one, so that the firing order has to come from the due times.
  Task late = app.after(2s, [&](App&) { fired.push_back(2); });
  Task early = app.after(1s, [&](App&) { fired.push_back(1); });
  Task cancelled = app.after(1500ms, [&](App&) { fired.push_back(15); });
  ASSERT_TRUE(h.platform.timer.has_value());
  // The platform is asked for the earliest due time alone.
  EXPECT_EQ(*h.platform.timer, h.clock.now() + 1s);
  cancelled.cancel();

  h.advance(999ms);
  EXPECT_TRUE(fired.empty());
  // A timer is due at exactly its time, not just after it. The platform must then be asked for the
  // late timer at 2 s, one second from now, and not for the cancelled one at 1.5 s.
  h.advance(1ms);
  EXPECT_EQ(fired, (std::vector<int>{1}));
  // The cancelled timer asks for no wake-up of its own.
  EXPECT_EQ(*h.platform.timer, h.clock.now() + 1s);
  h.advance(5s);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  // With no timer left, the platform's own timer is taken back.
  EXPECT_FALSE(h.platform.timer.has_value());
}

TEST_F(AppTest, APollLoopOfTaskAndTimerEndsWithItsEntity) {
  // The shape of a once-a-second refresh: background fetch, store, wait, again.
  struct Poller {
    int cycles = 0;
    // Holds the fetch and the wait in turn, so that dropping the poller stops whichever is
    // pending.
    Task task;
    static void cycle(Poller& p, Context<Poller>& cx) {
      p.task = cx.spawn([] { return 1; },
                        [](Poller& self, Context<Poller>& cx2, int n) {
                          self.cycles += n;
                          // Replaces the finished fetch with the wait, whose handler starts the
                          // next cycle.
                          self.task = cx2.after(1s, [](Poller& again, Context<Poller>& cx3) { cycle(again, cx3); });
                        });
    }
  };
  std::optional<Entity<Poller>> poller = app.new_entity<Poller>([](Context<Poller>& cx) {
    Poller p;
    // Starts on a local Poller; its task moves into the entity with the return, and later handlers
    // get the entity's own Poller.
    Poller::cycle(p, cx);
    return p;
  });
  h.settle();
  for (int i = 0; i < 3; ++i) {
    h.advance(1s);
    h.settle();
  }
  // One cycle from the first settle and one from each of the three seconds.
  EXPECT_EQ(poller->read(app).cycles, 4);
  poller.reset();
  h.advance(1s);
  h.settle();
  // After the drop the loop leaves neither a queued job nor a timer.
  EXPECT_TRUE(h.executor.jobs.empty());
  EXPECT_FALSE(h.platform.timer.has_value());
}

TEST(ThreadPoolTest, RunsJobsOffTheCallingThreadAndPostsResultsBack) {
  testing::FakeClock clock;
  testing::FakePlatform platform;
  // Declared before the application, so that the pool outlives it.
  ThreadPool pool(2, "ui-background");
  App app(platform, pool, clock);
  platform.app = &app;
  const auto ui_thread = std::this_thread::get_id();
  std::thread::id worker;
  int result = 0;
  Task task = app.spawn(
      [&] {
        // Written on the worker and read here once the wake-up was seen, which is counted after
        // the job has run.
        worker = std::this_thread::get_id();
        return 7;
      },
      [&](App&, int value) { result = value; });
  // Waits up to 5 seconds for the wake-up, so a lost one fails the test instead of hanging it.
  for (int i = 0; i < 500 && platform.wakes() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(platform.wakes(), 1);
  app.run_posted();
  EXPECT_EQ(result, 7);
  EXPECT_NE(worker, ui_thread);
}

// Every start waits until its workers are up: a wake-up lost there hung the
// interface at start-up now and then, so start (and end) many pools in a row.
TEST(ThreadPoolTest, ManyStartsInARowAllComeUp) {
  for (int i = 0; i < 50; ++i) {
    ThreadPool pool(2, "ui-background");
  }
}

// A pool that goes while a job runs does not wait for it, drops what has not
// started, and the running job still finishes.
TEST(ThreadPoolTest, GoingWhileAJobRunsLeavesItToFinishAndDropsTheRest) {
  // Keeps the job blocked until the test lets it go, so that the pool is certain to end while the
  // job runs.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<bool> finished{false};
  std::atomic<int> later_ran{0};
  {
    ThreadPool pool(1, "ui-background");
    pool.spawn([&, released] {
      started.set_value();
      released.wait();
      finished = true;
    });
    pool.spawn([&] { ++later_ran; });
    // Without this wait the pool could go before the worker took the job, which would then be
    // dropped and not left running.
    started.get_future().wait();
  }
  // Reaching this line proves that the destructor did not wait, as the job is still blocked.
  EXPECT_FALSE(finished);
  release.set_value();
  for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished);
  // Gives the worker time to take the second job, had it not been dropped.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(later_ran, 0);
}

TEST_F(AppTest, WindowsOpenWithTheBuilderAndReportClosing) {
  int closed_seen = 0;
  Subscription sub = app.on_window_closed([&](App& a) {
    ++closed_seen;
    // Requires that the closed window has already left the list when the observer runs.
    if (a.windows().empty()) a.quit();
  });
  auto window = app.open_window(WindowOptions{}, [](App&, Window&) { return [](App&, Window&) { return ui::box(); }; });
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(app.windows().size(), 1u);
  // Opening a window asks for its first render once.
  EXPECT_EQ(h.platform.logs[0]->render_requests, 1);
  (*window)->close();
  EXPECT_TRUE(app.windows().empty());
  EXPECT_EQ(closed_seen, 1);
  EXPECT_EQ(h.platform.quits, 1);
  h.settle();  // frees the closed window

  // When the platform refuses the window, the builder must not run, the error must come through
  // unchanged and no window may stay listed.
  h.platform.fail_open = true;
  auto failed = app.open_window(WindowOptions{}, [](App&, Window&) -> Window::RenderFn {
    ADD_FAILURE() << "built content for a window that did not open";
    return {};
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no window today");
  EXPECT_TRUE(app.windows().empty());
}

}  // namespace
}  // namespace kc::ui_runtime
