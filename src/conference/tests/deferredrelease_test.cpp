/*
 * Checks how PointerReleaseUtil hands components to a worker thread for release, and what it does
 * when it is not started, stopped, given null or full. LineLog takes the place of the log manager
 * and collects text that the tests count; FakeComponent records its own release. Since the worker
 * acts on its own schedule, tests poll with WaitUntil before they read its results, and whatever
 * the worker touches must outlive its use there.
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

#include "conference/conflog.h"
#include "testing/temphome.h"

namespace {

// Keeps every conference log line so tests can see what was reported.
class LineLog : public Korvana::ILogMgr {
 public:
  class Msg : public Korvana::ILogMessage {
   public:
    explicit Msg(LineLog* owner) : owner_(owner) {}
    ~Msg() override {
      // The line is stored when the message is destroyed, so a message that is never deleted is
      // never counted. The lock is needed because the worker logs too.
      std::lock_guard<std::mutex> g(owner_->mu_);
      owner_->lines_.push_back(text_);
    }
    void Printf(const char* format, va_list args) override {
      // Text beyond 1023 characters of one Printf call is cut.
      char buf[1024];
      vsnprintf(buf, sizeof(buf), format, args);
      text_ += buf;
    }
    void PrintfW(const wchar_t*, va_list) override {}
    void PrintObject(Korvana::IPrintableObject*) override {}
    // Text written to this stream is thrown away; only Printf text reaches lines_.
    std::ostream& GetStream() override { return stream_; }

   private:
    LineLog* owner_;
    std::string text_;
    std::ostringstream stream_;
  };
  uint64_t RegisterLogger(const LoggerConfig&, int32_t) override { return 1; }
  void UnregisterLogger(uint64_t) override {}
  int AddWriter(uint64_t, Korvana::ILogWriter*) override { return 0; }
  int RemoveWriter(uint64_t, Korvana::ILogWriter*) override { return 0; }
  int AddWriterByName(const char*, Korvana::ILogWriter*) override { return 0; }
  int RemoveWriterByName(const char*, Korvana::ILogWriter*) override { return 0; }
  void WriteRecord(uint64_t, const char*, uint32_t, int32_t) override {}
  void SetLogLevel(uint64_t, int32_t) override {}
  int32_t GetLogLevel(uint64_t) override { return 1; }
  void SetKeepDays(int32_t) override {}
  // The receiver owns the message and must delete it; that deletion is what records the line.
  Korvana::ILogMessage* NewMessage(uint64_t, int32_t, const char*, int32_t) override { return new Msg(this); }
  void SetPrefix(const char*) override {}
  void SetAllLevels(int32_t) override {}
  Korvana::ILogger* AllocLogger(const LoggerConfig&) override { return nullptr; }
  void FreeLogger(Korvana::ILogger*) override {}

  // Counts lines that contain the text, not occurrences within a line.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (auto& l : lines_)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A component that notes on which thread and in which order it was released.
class FakeComponent : public IUnknown {
 public:
  explicit FakeComponent(int n = 0) : number(n) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // A fixed answer that leaves refs alone; the count starts at 1, so a single Release brings it to
  // 0.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override {
    // Must be stored before refs drops: tests wait for refs to reach 0 and then read
    // releaseThread, which the atomic decrement makes visible to them.
    releaseThread = std::this_thread::get_id();
    return static_cast<uint32_t>(--refs);
  }
  int number;
  std::atomic<int> refs{1};
  std::thread::id releaseThread;
};

class DeferredReleaseTest : public ::testing::Test {
 protected:
  // Each test's util is a local of its body, so it is destroyed before TearDown takes the log
  // away.
  void SetUp() override { conflog::g_confLog = ModuleLogHandle{&log, 1}; }
  void TearDown() override { conflog::g_confLog = ModuleLogHandle{}; }
  LineLog log;
};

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
  // The release function fails the test if it is ever called.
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
  // refs reaching 0 does not mean that the worker has already logged, so the line gets its own
  // wait.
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
                                                 // Set last, because the test waits on got and reads
                                                 // onWorker right after.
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
  // FakeComponent holds an atomic and cannot be moved; a deque grows at its end without moving its
  // elements.
  std::deque<FakeComponent> comps;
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
    // order is read below without the lock, which relies on the worker having finished by the end
    // of this block.
    util.OnDestroy();
    EXPECT_FALSE(util.IsRunning());
    // After the stop requests are refused again.
    FakeComponent late;
    EXPECT_EQ(util.ReleaseComoponentPointerLater(&late, nullptr), 0);
  }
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
                                                 // The time limit keeps a failed test from blocking
                                                 // the worker for good.
                                                 cv.wait_for(l, std::chrono::seconds(30), [&] { return open; });
                                               }),
            1);
  // From here the blocker is out of the queue, so all kQueueCapacity slots are free.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return workerBusy.load(); }));

  constexpr int kExtra = 25;
  // 25 more than fit: while the worker is held nothing drains, so exactly kExtra calls must
  // release on this thread.
  const int total = int(PointerReleaseUtil::kQueueCapacity) + kExtra;
  std::deque<FakeComponent> comps(total);
  const auto caller = std::this_thread::get_id();
  for (auto& c : comps) ASSERT_EQ(util.ReleaseComoponentPointerLater(&c, nullptr), 1);
  // Those that found the queue full were released at once, here.
  int releasedHere = 0;
  // refs is tested first so that releaseThread is read only for components already released.
  for (auto& c : comps)
    if (c.refs.load() == 0 && c.releaseThread == caller) ++releasedHere;
  EXPECT_EQ(releasedHere, kExtra);
  {
    // Changed under the lock so that the worker cannot miss the wake-up between its check and its
    // wait.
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
  // Stops the worker while mu, cv and the components still exist; they are declared after util and
  // so destroyed before it.
  util.OnDestroy();
}

TEST(DeferredReleaseInstance, OneProcessWideInstance) {
  EXPECT_EQ(PointerReleaseUtil::GetInstance(), PointerReleaseUtil::GetInstance());
  EXPECT_NE(PointerReleaseUtil::GetInstance(), nullptr);
}

}  // namespace
