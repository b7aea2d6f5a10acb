/*
 * Hands components to a PointerReleaseUtil and checks who releases them, on which thread and in
 * what order. A request answered with 1 was accepted, one answered with 0 was refused and stays
 * with the caller. Accepted components go through a queue to a worker thread, unless the queue is
 * full, when the calling thread releases them itself. Since the worker runs beside the test, the
 * tests poll atomics or captured log text, or stop the util, before they look at results.
 */
#include "conference/deferredrelease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/conflogcapture.h"
#include "testing/temphome.h"

namespace {

// A component that notes on which thread and in which order it was released.
class FakeComponent : public IUnknown {
 public:
  explicit FakeComponent(int n = 0) : number(n) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override {
    // The thread id is a plain field, so it must be written before the atomic count drops. A test
    // that has seen refs reach 0 can then read releaseThread without a race.
    releaseThread = std::this_thread::get_id();
    return static_cast<uint32_t>(--refs);
  }
  int number;
  // Starts at 1 and AddRef leaves it alone, so it counts releases: 1 means untouched, 0 released
  // once, and -1 would mean released twice.
  std::atomic<int> refs{1};
  std::thread::id releaseThread;
};

class DeferredReleaseTest : public ::testing::Test {
 protected:
  testing_support::ConfLogCapture log;
};

// EnsureStarted is left out on purpose, so the request is refused and logged.
TEST_F(DeferredReleaseTest, RefusesWhileTheWorkerIsNotRunning) {
  PointerReleaseUtil util;
  FakeComponent c;
  EXPECT_EQ(util.ReleaseComoponentPointerLater(&c, nullptr), 0);
  EXPECT_EQ(log.Count("PointerReleaseUtil::ReleaseComoponentPointerLater thread did not start."), 1);
  EXPECT_EQ(c.refs.load(), 1);  // still the caller's
}

TEST_F(DeferredReleaseTest, RefusesANullComponentAndQueuesNothing) {
  PointerReleaseUtil util;
  ASSERT_TRUE(util.EnsureStarted());
  // The function fails the test if it is ever run, so a refusal that still called it would show.
  EXPECT_EQ(util.ReleaseComoponentPointerLater(nullptr, [](IUnknown*) { FAIL(); }), 0);
  EXPECT_EQ(log.Count("PointerReleaseUtil::ReleaseComoponentPointerLater instance invalid."), 1);
  EXPECT_EQ(util.PendingRequests(), 0u);
}

TEST_F(DeferredReleaseTest, StartingTwiceIsHarmless) {
  PointerReleaseUtil util;
  EXPECT_TRUE(util.EnsureStarted());
  EXPECT_TRUE(util.EnsureStarted());
  EXPECT_TRUE(util.IsRunning());
}

TEST_F(DeferredReleaseTest, WithoutFunctionTheComponentsOwnReleaseRunsOnTheWorker) {
  PointerReleaseUtil util;
  ASSERT_TRUE(util.EnsureStarted());
  FakeComponent c;
  EXPECT_EQ(util.ReleaseComoponentPointerLater(&c, nullptr), 1);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return c.refs.load() == 0; }));
  EXPECT_NE(c.releaseThread, std::this_thread::get_id());
  // The worker's log line is waited for separately, because seeing the count at 0 does not prove
  // that the line has been written yet.
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return log.Count("PointerReleaseUtil::OnReleaseInstance Com Pointer(0x") == 1; }));
  EXPECT_EQ(log.Count("use func(0)"), 1);
}

TEST_F(DeferredReleaseTest, ReleaseFunctionIsUsedInsteadOfRelease) {
  PointerReleaseUtil util;
  ASSERT_TRUE(util.EnsureStarted());
  FakeComponent c;
  std::atomic<IUnknown*> got{nullptr};
  std::atomic<bool> onWorker{false};
  const auto caller = std::this_thread::get_id();
  EXPECT_EQ(util.ReleaseComoponentPointerLater(&c,
                                               [&](IUnknown* p) {
                                                 onWorker = std::this_thread::get_id() != caller;
                                                 // Set after onWorker, because the test waits on this
                                                 // pointer and then reads onWorker.
                                                 got = p;
                                               }),
            1);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return got.load() != nullptr; }));
  EXPECT_EQ(got.load(), &c);
  EXPECT_TRUE(onWorker.load());
  EXPECT_EQ(c.refs.load(), 1);  // Release not called as well
}

TEST_F(DeferredReleaseTest, StopHandlesEveryRequestQueuedBeforeItInOrder) {
  std::vector<int> order;
  std::mutex mu;
  // A deque builds its elements in place and does not move them on emplace_back. FakeComponent
  // holds an atomic and cannot be moved, and the queued pointers must stay valid.
  std::deque<FakeComponent> comps;
  // The 300 requests must fit in the queue: one that found it full would run on the calling thread
  // and could overtake those still waiting.
  for (int i = 0; i < 300; ++i) comps.emplace_back(i);
  {
    PointerReleaseUtil util;
    ASSERT_TRUE(util.EnsureStarted());
    for (auto& c : comps)
      ASSERT_EQ(util.ReleaseComoponentPointerLater(&c,
                                                   [&](IUnknown* p) {
                                                     std::lock_guard<std::mutex> g(mu);
                                                     order.push_back(static_cast<FakeComponent*>(p)->number);
                                                   }),
                1);
    util.OnDestroy();
    EXPECT_FALSE(util.IsRunning());
    // After the stop requests are refused again.
    FakeComponent late;
    EXPECT_EQ(util.ReleaseComoponentPointerLater(&late, nullptr), 0);
  }
  // The util was destroyed at the end of the block, so order can be read here without the mutex.
  ASSERT_EQ(order.size(), comps.size());
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], int(i));
  EXPECT_EQ(log.Count("PointerReleaseUtil::OnDestroy Ready stop thread ."), 1);
  EXPECT_EQ(log.Count("PointerReleaseUtil::ThreadProcEx thread("), 2);  // started and exited
}

TEST_F(DeferredReleaseTest, FullQueueReleasesAtOnceInsteadOfLosingTheComponent) {
  PointerReleaseUtil util;
  ASSERT_TRUE(util.EnsureStarted());
  // The first request holds the worker until the queue has been filled.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<bool> workerBusy{false};
  FakeComponent blocker(-1);
  ASSERT_EQ(util.ReleaseComoponentPointerLater(&blocker,
                                               [&](IUnknown*) {
                                                 workerBusy = true;
                                                 std::unique_lock<std::mutex> l(mu);
                                                 // The 30-second limit frees the worker even if the
                                                 // test never sets open.
                                                 cv.wait_for(l, std::chrono::seconds(30), [&] { return open; });
                                               }),
            1);
  // The blocker must have left the queue before it is filled. If it still held a slot, one more
  // component would be released here and the count would be 26 instead of 25.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return workerBusy.load(); }));

  constexpr int kExtra = 25;
  const int total = int(PointerReleaseUtil::kQueueCapacity) + kExtra;
  std::deque<FakeComponent> comps(total);
  const auto caller = std::this_thread::get_id();
  // The answer is 1 for the last 25 as well, although they are released inside the call: accepted
  // means taken care of, not queued.
  for (auto& c : comps) ASSERT_EQ(util.ReleaseComoponentPointerLater(&c, nullptr), 1);
  // Those that found the queue full were released at once, here.
  int releasedHere = 0;
  // The count is tested first, so releaseThread is not read for a component the worker has yet to
  // release.
  for (auto& c : comps)
    if (c.refs.load() == 0 && c.releaseThread == caller) ++releasedHere;
  EXPECT_EQ(releasedHere, kExtra);
  {
    std::lock_guard<std::mutex> g(mu);
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    for (auto& c : comps)
      if (c.refs.load() != 0) return false;
    return true;
  }));
  for (auto& c : comps) EXPECT_EQ(c.refs.load(), 0);  // each exactly once
  // Stops the worker while mu, cv and the components still exist. They are declared after util and
  // so are destroyed before it.
  util.OnDestroy();
}

TEST(DeferredReleaseInstance, OneProcessWideInstance) {
  EXPECT_EQ(PointerReleaseUtil::GetInstance(), PointerReleaseUtil::GetInstance());
  EXPECT_NE(PointerReleaseUtil::GetInstance(), nullptr);
}

}  // namespace
