/*
 * Checks which activity an event leads to, in what order observers hear it, and what removal
 * promises while a post is still running. The tests share AppState::Default(), so they take their
 * own observers off and leave the state active for whichever test runs next. The last test uses
 * two extra threads, one stuck inside an observer and one trying to remove it.
 */
#include "platform/video/appstate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using platform::video::AppActivity;
using platform::video::AppEvent;
using platform::video::AppState;

struct ActiveAgain {
  // Declared first in a test, so it runs after the other locals are gone; an observer still
  // registered then would be called with dangling references.
  ~ActiveAgain() { AppState::Default().Post(AppEvent::kDidBecomeActive); }
};

TEST(AppState, EventsSetTheStateAndReachObserversInOrder) {
  ActiveAgain restore;
  auto& app = AppState::Default();
  std::vector<std::pair<int, AppEvent>> seen;
  uint64_t a = app.AddObserver([&](AppEvent e) { seen.push_back({1, e}); });
  uint64_t b = app.AddObserver([&](AppEvent e) { seen.push_back({2, e}); });
  const struct {
    AppEvent event;
    AppActivity state;
  } table[] = {
      {AppEvent::kWillResignActive, AppActivity::kInactive},   {AppEvent::kDidEnterBackground, AppActivity::kBackground},
      {AppEvent::kWillEnterForeground, AppActivity::kInactive}, {AppEvent::kDidBecomeActive, AppActivity::kActive},
      {AppEvent::kWillTerminate, AppActivity::kBackground},
  };
  for (const auto& row : table) {
    seen.clear();
    app.Post(row.event);
    EXPECT_EQ(app.activity(), row.state);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(1, row.event));
    EXPECT_EQ(seen[1], std::make_pair(2, row.event));
  }
  app.RemoveObserver(a);
  seen.clear();
  app.Post(AppEvent::kDidBecomeActive);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 2);
  app.RemoveObserver(b);
}

TEST(AppState, AnObserverRemovedDuringAPostIsNotCalledAgain) {
  ActiveAgain restore;
  auto& app = AppState::Default();
  int secondCalls = 0;
  uint64_t second = 0;
  // The id is still 0 here. Captured by reference, it holds the real value by the first post, when
  // this observer runs ahead of the other one and removes it.
  uint64_t first = app.AddObserver([&](AppEvent) { app.RemoveObserver(second); });
  second = app.AddObserver([&](AppEvent) { ++secondCalls; });
  app.Post(AppEvent::kWillResignActive);
  app.Post(AppEvent::kDidBecomeActive);
  EXPECT_EQ(secondCalls, 0);
  app.RemoveObserver(first);
}

TEST(AppState, RemovalWaitsForAnObserverRunningOnAnotherThread) {
  ActiveAgain restore;
  auto& app = AppState::Default();
  // The first promise tells the test that the observer is running, the second holds it there.
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  std::atomic<bool> running{false};
  uint64_t id = app.AddObserver([&](AppEvent) {
    running = true;
    entered.set_value();
    releaseFuture.wait();
    running = false;
  });
  std::thread poster([&] { app.Post(AppEvent::kWillResignActive); });
  entered.get_future().wait();
  auto removed = std::async(std::launch::async, [&] {
    app.RemoveObserver(id);
    // Sampled as soon as removal returns; true would mean the observer could still touch what its
    // owner is about to free.
    return running.load();
  });
  // Let the observer go only once removal has had its chance to return
  // early (it must not: it answers whether the observer still ran).
  std::this_thread::yield();
  release.set_value();
  ASSERT_EQ(removed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(removed.get()) << "the observer was still running when removal returned";
  poster.join();
}

}  // namespace
