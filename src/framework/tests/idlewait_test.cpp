// Idle engine threads sleep until there is work, and the work still reaches
// them at once after a long quiet spell.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "framework/filemonitor.h"
#include "framework/logmgr.h"
#include "framework/logwriters.h"
#include "framework/wthread.h"
#include "testing/temphome.h"
#include "testing/wakeups.h"

namespace {

using namespace Korvana;
using testing_support::WaitUntil;
using testing_support::WakeupCounter;

// Over this quiet pause sleeping threads wake a few times at most (start-up
// work that spills into it on a loaded machine included); a thread
// that waits in slices of 10 to 100 ms wakes 10 to 100 times.
constexpr int kPauseMs = 1000;
constexpr uint64_t kFewWakeups = 8;

// Calls fn on another thread and answers whether it returned within the bound.
bool ReturnsWithin(const std::function<void()>& fn, std::chrono::seconds bound = std::chrono::seconds(10)) {
  // launch::async forces a thread of its own. A deferred call would not start during wait_for and
  // could never be reported as ready.
  auto done = std::async(std::launch::async, fn);
  return done.wait_for(bound) == std::future_status::ready;
}

// The loop takes messages with an endless wait and ends when GetMsg answers anything but OK, which
// is how StopThread gets the thread to return.
class Receiver : public WBASELIB::WThread {
 public:
  uint32_t ThreadProcEx() override {
    WBASE_MSG m{};
    while (GetMsg(WBASELIB::WTHREAD_INFINITE, &m) == WBASELIB::WTHREAD_GETMSG_OK) taken = m.id;
    return 0;
  }
  std::atomic<uint32_t> taken{0};
};

class Sleeper : public WBASELIB::WThread {
 public:
  explicit Sleeper(uint32_t ms) : ms_(ms) {}
  uint32_t ThreadProcEx() override {
    asleep = true;
    answer = Sleep(ms_);
    return 0;
  }
  // Set just before the call to Sleep, so a test can wait for the thread to arrive there. The 99
  // in answer is replaced only once Sleep has returned.
  std::atomic<bool> asleep{false};
  std::atomic<uint32_t> answer{99};

 private:
  uint32_t ms_;
};

TEST(IdleThreadTest, MessageWaitSleepsAndTakesAMessageAtOnceAfterwards) {
  WakeupCounter wakeups;
  Receiver t;
  ASSERT_TRUE(t.StartThread());
  EXPECT_LE(wakeups.OverPause(kPauseMs), kFewWakeups) << "the message wait wakes while the queue is empty";
  ASSERT_TRUE(t.PostMsg(7, 0, 0));
  EXPECT_TRUE(WaitUntil([&] { return t.taken.load() == 7; }));
  EXPECT_TRUE(ReturnsWithin([&] { t.StopThread(); }));
}

TEST(IdleThreadTest, SleepWakesOnlyForTheStop) {
  // 600000 ms is ten minutes, far beyond the 10 second bound, so a finite sleep that ends in time
  // was ended by the stop. Sleep then answers 0.
  for (const uint32_t ms : {WBASELIB::WTHREAD_INFINITE, 600000u}) {
    SCOPED_TRACE(ms);
    WakeupCounter wakeups;
    Sleeper t(ms);
    ASSERT_TRUE(t.StartThread());
    ASSERT_TRUE(WaitUntil([&] { return t.asleep.load(); }));
    EXPECT_LE(wakeups.OverPause(kPauseMs), kFewWakeups) << "the sleep wakes before its time";
    EXPECT_TRUE(ReturnsWithin([&] { t.StopThread(); })) << "the stop does not end the sleep";
    EXPECT_EQ(0u, t.answer.load());
  }
}

void Emit(ILogMgr* mgr, uint64_t id, const char* format, ...) {
  ILogMessage* m = mgr->NewMessage(id, 3, "idle.cpp", 1);
  va_list args;
  va_start(args, format);
  m->Printf(format, args);
  va_end(args);
  // The caller owns the message from NewMessage and deletes it after Printf.
  delete m;
}

class CaptureWriter : public ILogWriter {
 public:
  uint32_t Write(const char* text, uint32_t length, int32_t /*level*/) override {
    // Records are added while the test thread polls Count, so both methods take the lock.
    std::lock_guard<std::mutex> g(m_);
    records_.emplace_back(text, length);
    return length;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(m_);
    return records_.size();
  }

 private:
  std::mutex m_;
  std::vector<std::string> records_;
};

TEST(IdleThreadTest, LoggersSleepAndWriteARecordAtOnceAfterwards) {
  InitLogPlatform();
  {
    // Declared before the manager, so it is destroyed after it and the manager never holds a dead
    // writer. The inner block also ends the manager before UninitLogPlatform runs.
    CaptureWriter writer;
    WakeupCounter wakeups;  // the manager's thread and the logger's
    LogMgr mgr;
    LoggerConfig c;
    std::memset(&c, 0, sizeof(c));
    std::snprintf(c.name, sizeof(c.name), "%s", "Idle");
    const uint64_t id = mgr.RegisterLogger(c, 2);
    ASSERT_NE(0u, id);
    ASSERT_EQ(1, mgr.AddWriter(id, &writer));
    Emit(&mgr, id, "%s", "before");
    // Waiting for the first record shows that the logger is up and has finished its work before
    // the quiet pause is measured.
    ASSERT_TRUE(WaitUntil([&] { return writer.Count() == 1; }));
    EXPECT_LE(wakeups.OverPause(kPauseMs), kFewWakeups) << "an idle logger or the log manager wakes";
    Emit(&mgr, id, "%s", "after");
    EXPECT_TRUE(WaitUntil([&] { return writer.Count() == 2; }));
  }
  UninitLogPlatform();
}

TEST(IdleThreadTest, FileMonitorSleepsAndSeesAChangeAtOnceAfterwards) {
  testing_support::TempHome home;
  struct Counter : IFileUpdateNotify {
    std::atomic<int> n{0};
    void OnFileUpdate() override { ++n; }
  } counter;
  WakeupCounter wakeups;
  CFileUpdateMonitor monitor;
  std::string dir = home.path();
  // path() ends with a separator, as the file name is appended to it directly below; the directory
  // is passed without it.
  dir.pop_back();
  monitor.SetDirectory(dir.c_str());
  monitor.AddFile((home.path() + "LogConfig.xml").c_str(), &counter);
  // The file must not be written before the watch is in place, or the change could be missed.
  ASSERT_TRUE(WaitUntil([&] { return monitor.IsWatching(); }));
  EXPECT_LE(wakeups.OverPause(kPauseMs), kFewWakeups) << "the monitor wakes without a change";
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "LogConfig.xml", "<LogList/>"));
  // At least one, not exactly one, because a single write can raise several file events.
  EXPECT_TRUE(WaitUntil([&] { return counter.n.load() >= 1; }));
  EXPECT_TRUE(ReturnsWithin([&] { monitor.Stop(); }));
  EXPECT_FALSE(monitor.IsWatching());
}

}  // namespace
