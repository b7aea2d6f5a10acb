// Schedulers: the background pool stays within its thread limit, queues the
// rest, lets idle threads end and waits for running work at its end; a
// serial worker runs its work in order on one named thread.
#include "platform/reactive/scheduler.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainloop.h"

namespace {

using platform::reactive::Scheduler;
using platform::reactive::WorkerPool;

// Pieces of work that wait at a gate; counts how many run at once.
struct SchedulerGate {
  // Guards the flag and the counters below. Pieces change them on pool threads while the test
  // thread reads them, so both sides take this lock.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  // High-water mark of running. It never drops when pieces finish, so it can be checked after the
  // work is over.
  int most = 0;
  int finished = 0;

  // The closure keeps a pointer to this gate, so the gate must outlive every piece made from it.
  // Waiting releases mu, which lets further pieces enter and be counted: three pieces held on
  // three threads give running 3 and most 3.
  std::function<void()> Piece() {
    return [this] {
      std::unique_lock<std::mutex> lk(mu);
      ++running;
      most = std::max(most, running);
      cv.notify_all();
      // The result is ignored, so a piece ends after 30 seconds even if the gate stays shut. That
      // is longer than the 20 seconds in WaitFor, so a waiting test gives up while its pieces are
      // still held.
      cv.wait_for(lk, std::chrono::seconds(30), [this] { return open; });
      --running;
      ++finished;
      cv.notify_all();
    };
  }
  // The predicate runs with mu held, so it may read the counters directly but must not lock mu
  // itself. Returns false if it still does not hold after 20 seconds.
  bool WaitFor(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), pred);
  }
  void Open() {
    std::lock_guard<std::mutex> g(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(SchedulerPool, RunsAtMostItsLimitAtOnceAndQueuesTheRest) {
  struct Case {
    const char* what;
    std::shared_ptr<Scheduler> scheduler;
    int limit;
  } cases[] = {
      {"a pool of 3", std::make_shared<WorkerPool>(3, std::chrono::seconds(5)), 3},
      {"the background scheduler", platform::reactive::BackgroundScheduler(), 8},
  };
  for (const auto& c : cases) {
    SchedulerGate gate;
    // More than either limit, so work has to queue: with the gate shut, 11 pieces wait behind a
    // limit of 3 and 6 behind a limit of 8.
    constexpr int kPieces = 14;
    for (int i = 0; i < kPieces; ++i) c.scheduler->Schedule(gate.Piece());
    ASSERT_TRUE(gate.WaitFor([&] { return gate.running == c.limit; })) << c.what;
    gate.Open();
    ASSERT_TRUE(gate.WaitFor([&] { return gate.finished == kPieces; })) << c.what;
    // Checked once all 14 have finished, so it also covers the queued pieces that started after
    // the gate opened. Running has already reached the limit, so a mismatch here means it was
    // exceeded.
    EXPECT_EQ(gate.most, c.limit) << c.what;
  }
}

TEST(SchedulerPool, IdleThreadsEndAndNewWorkMakesThemAgain) {
  WorkerPool pool(4, std::chrono::milliseconds(50));
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) pool.Schedule([&ran] { ++ran; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Both conditions are needed, because the fourth piece counts itself before its thread has gone
  // idle and ended. The deadline turns a hang into a failed check below.
  while ((ran < 4 || pool.Threads() != 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(ran.load(), 4);
  EXPECT_EQ(pool.Threads(), 0u);
  pool.Schedule([&ran] { ++ran; });
  while (ran < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(ran.load(), 5);
}

TEST(SchedulerPool, ItsEndWaitsForTheRunningPiece) {
  // Declared before the pool so that it is destroyed after it, since the piece uses its lock and
  // counters until it ends.
  SchedulerGate gate;
  auto pool = std::make_unique<WorkerPool>(1, std::chrono::seconds(5));
  pool->Schedule(gate.Piece());
  ASSERT_TRUE(gate.WaitFor([&] { return gate.running == 1; }));
  // Starts at -1 so that a value never stored differs from a pool that ended with 0 pieces
  // finished.
  std::atomic<int> finishedAtEnd{-1};
  std::thread ender([&] {
    pool.reset();
    // finished turns 1 only after the gate opens, so a reset that returned without waiting could
    // read 0 here.
    std::lock_guard<std::mutex> g(gate.mu);
    finishedAtEnd = gate.finished;
  });
  gate.Open();
  ender.join();
  EXPECT_EQ(finishedAtEnd.load(), 1) << "the running piece ended before the pool";
}

TEST(SchedulerPool, ItsEndDropsTheWorkNotStarted) {
  // The pool's one thread ends the pool while another piece waits: that
  // piece never runs and what it holds is released.
  auto pool = std::make_unique<WorkerPool>(1, std::chrono::seconds(5));
  std::atomic<bool> queuedRan{false};
  std::atomic<bool> ended{false};
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  std::mutex mu;
  std::condition_variable cv;
  bool queued = false;
  // Holds the pool's only thread until the second piece is in the queue; otherwise the pool could
  // end before there was anything to drop.
  pool->Schedule([&] {
    {
      std::unique_lock<std::mutex> lk(mu);
      cv.wait_for(lk, std::chrono::seconds(30), [&] { return queued; });
    }
    pool.reset();
    ended = true;
  });
  pool->Schedule([&queuedRan, alive] { queuedRan = true; });
  // From here the queued closure owns the only reference, so watch expires exactly when that
  // closure is destroyed.
  alive.reset();
  {
    // Set after the test's last use of pool, so the worker's reset cannot overlap with the
    // Schedule call above.
    std::lock_guard<std::mutex> g(mu);
    queued = true;
    cv.notify_all();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(ended.load());
  EXPECT_FALSE(queuedRan.load());
  EXPECT_TRUE(watch.expired()) << "the dropped piece is released";
}

TEST(SchedulerPool, ThePoolMayBeReleasedByItsOwnWork) {
  auto pool = std::make_shared<WorkerPool>(2, std::chrono::seconds(5));
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::weak_ptr<WorkerPool> watch = pool;
  // The captured copy keeps the pool alive after the test lets go of its own; mutable allows the
  // piece to reset that copy.
  pool->Schedule([&, pool]() mutable {
    pool.reset();  // the last reference: the pool ends on its own worker
    std::lock_guard<std::mutex> g(mu);
    done = true;
    cv.notify_all();
  });
  pool.reset();
  std::unique_lock<std::mutex> lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return done; }));
  // Both references are gone once done has been seen, so nothing may still keep the pool alive.
  EXPECT_TRUE(watch.expired());
}

TEST(SchedulerSerial, RunsItsWorkInOrderOnOneNamedThread) {
  auto serial = platform::reactive::SerialScheduler("com.timerQueue");
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::string name;
  std::condition_variable cv;
  constexpr int kPieces = 200;
  for (int i = 0; i < kPieces; ++i) {
    serial->Schedule([&, i] {
      // Linux limits a thread name to 16 bytes with its terminator; "com.timerQueue" takes 15.
      char buf[16] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      std::lock_guard<std::mutex> g(mu);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      name = buf;
      cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> lk(mu);
  // The lock is held again after the wait, so the checks below read the vectors and the name under
  // mu.
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return order.size() == kPieces; }));
  for (int i = 0; i < kPieces; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), kPieces);
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_EQ(name, "com.timerQueue");
}

// Unlike the pool, which drops queued pieces at its end, a serial worker runs them: all 50 must
// have counted when reset returns.
TEST(SchedulerSerial, ReleasingItRunsTheWorkAlreadyScheduledFirst) {
  auto serial = platform::reactive::SerialScheduler("KorvanaDbQueue");
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) serial->Schedule([&ran] { ++ran; });
  serial.reset();  // waits for the thread
  EXPECT_EQ(ran.load(), 50);

  // Released by its own work: the thread finishes on its own.
  auto own = platform::reactive::SerialScheduler("selfRelease");
  std::atomic<bool> done{false};
  own->Schedule([&done, own]() mutable {
    own.reset();
    done = true;
  });
  own.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(done.load());
}

// At file scope because std::atexit takes a plain function, so its lambda cannot capture a local
// flag.
std::atomic<bool> g_schedulerExitBegun{false};

TEST(SchedulerPoolDeathTest, ExitWaitsForTheRunningPieceWhichStillFindsTheMainLoop) {
  // A piece still running when the program exits ends before the pool and
  // the main loop go: it may post its result, and no thread outlives them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> started{false};
        platform::reactive::BackgroundScheduler()->Schedule([&started] {
          // The exit starts only after this is seen, so the piece is surely running by then. The
          // captured local stays valid because std::exit does not unwind the stack.
          started = true;
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (!g_schedulerExitBegun && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
          platform::MainLoop::Main().Post([] {});
          // The death test looks for this text in the child's stderr, so an exit that did not wait
          // for the piece would fail the match.
          std::fprintf(stderr, "piece done\n");
        });
        while (!started) std::this_thread::yield();
        // Runs at exit before the pool (made earlier) is destroyed.
        std::atexit([] { g_schedulerExitBegun = true; });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "piece done");
}

}  // namespace
