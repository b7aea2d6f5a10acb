// Log manager, loggers and records: line layout, levels, queues, writers, clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/logmgr.h"
#include "framework/logwriters.h"
#include "framework/modulelog.h"
#include "framework/wlock.h"
#include "framework/wtime.h"
#include "testing/temphome.h"
#include "testing/timeutil.h"

using namespace Korvana;

namespace {

// Collects what a logger hands it; can be held shut to simulate a stuck disk.
class CaptureWriter : public ILogWriter {
 public:
  // The call is counted on entry, before the delay and the gate, so a test can tell that a
  // logger's thread is inside the writer while the record is not stored yet. Count rises only once
  // the record has been kept.
  uint32_t Write(const char* text, uint32_t length, int32_t level) override {
    ++entered;
    if (delayMs > 0) WBASELIB::SleepMs(delayMs);
    if (gated_) gate_.Wait(0xFFFFFFFF);
    std::lock_guard<std::mutex> g(m_);
    records_.emplace_back(text, length);
    levels_.push_back(level);
    return length;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(m_);
    return records_.size();
  }
  std::string At(size_t i) {
    std::lock_guard<std::mutex> g(m_);
    // An index past the end gives an empty string, so a missing record shows up as a failed
    // comparison and not as a crash.
    return i < records_.size() ? records_[i] : std::string();
  }
  void Hold() { gated_ = true; }
  // The flag is cleared first so that later calls pass straight through. The single post then
  // frees the one call that may be waiting, and it is not lost if that call has seen the flag but
  // not reached the gate yet.
  void Open() {
    gated_ = false;
    gate_.Post(1);
  }
  std::atomic<uint32_t> delayMs{0};
  std::atomic<int> entered{0};

 private:
  std::mutex m_;
  std::vector<std::string> records_;
  std::vector<int32_t> levels_;
  std::atomic<bool> gated_{false};
  WBASELIB::WSemaphore gate_{0, 1};
};

// Starts from zeroed memory, so fields not named here are 0. With the default writerTypes of 0 the
// logger gets no built-in writer and nothing goes to disk or console.
LoggerConfig Config(const char* name, int32_t writerTypes = 0, const std::string& dir = "") {
  LoggerConfig c;
  memset(&c, 0, sizeof(c));
  snprintf(c.logDirectory, sizeof(c.logDirectory), "%s", dir.c_str());
  snprintf(c.name, sizeof(c.name), "%s", name);
  c.writerTypes = writerTypes;
  c.scramble = 0;
  return c;
}

// Builds a record by hand, without the level test that KV_MODULE_LOG makes first. Deleting the
// message is what completes the record and passes it on to the logger.
void Emit(ILogMgr* mgr, uint64_t id, int32_t level, const char* format, ...) {
  ILogMessage* m = mgr->NewMessage(id, level, "/src/deep/dir/emitter.cpp", 77);
  va_list args;
  va_start(args, format);
  m->Printf(format, args);
  va_end(args);
  delete m;
}

// The clock hook is a plain function without a context argument, so the time it reports is kept
// here.
std::atomic<double> g_fakeNow{0};
double FakeNow() { return g_fakeNow.load(); }

// The fixture's members are built before SetUp and destroyed after TearDown, so the manager exists
// before the log platform is brought up and still exists when it is taken down.
class LogMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { InitLogPlatform(); }
  void TearDown() override { UninitLogPlatform(); }

  // Uses EXPECT and not ASSERT because a function that returns a value cannot contain ASSERT
  // macros.
  uint64_t RegisterCaptured(const char* name, CaptureWriter* w, int32_t level = 2) {
    uint64_t id = mgr_.RegisterLogger(Config(name), level);
    EXPECT_NE(0u, id);
    EXPECT_EQ(1, mgr_.AddWriter(id, w));
    return id;
  }

  // Declared before the manager so that it outlives the loggers writing to it.
  CaptureWriter w_;
  LogMgr mgr_;
};

TEST_F(LogMgrTest, LineLayoutFromPrefixToCrLf) {
  // A copy of the default hooks in which the clock alone is replaced.
  LogPlatformHooks hooks = *DefaultLogPlatformHooks();
  hooks.CurrentTime = FakeNow;
  // 0.125 has an exact binary form, so the printed microseconds are 125000 with no rounding.
  g_fakeNow = static_cast<double>(testing_support::LocalTime(2026, 3, 7, 5, 4, 9)) + 0.125;
  const LogPlatformHooks* previous = InstallLogPlatformHooks(&hooks);

  CaptureWriter& w = w_;
  ModuleLogHandle h{&mgr_, RegisterCaptured("Layout", &w)};
  // Holds the line number of the first statement below, and the second one is expected two lines
  // further on. Adding or removing a line between here and that second statement breaks the
  // expected text.
  const int line = __LINE__ + 1;
  KV_MODULE_LOG(h, 3, "value %d of %s", 42, "x");
  mgr_.SetPrefix("[room 7]");
  KV_MODULE_LOG(h, 5, "fatal");
  // hooks is a local variable, so the previous ones go back in before an assertion can end the
  // test early.
  InstallLogPlatformHooks(previous);

  ASSERT_TRUE(testing_support::WaitUntil([&] { return w.Count() == 2; }));
  char tid[32];
  // The id in the line is that of the thread that made the statement, not of the one that writes
  // it out.
  snprintf(tid, sizeof(tid), "0x%lx", static_cast<unsigned long>(pthread_self()));
  // Without a prefix the line begins with the space that would follow it. Level 3 prints as W and
  // level 5 as F.
  EXPECT_EQ(std::string(" 2026-03-07 05:04:09.125000 W ") + tid + " logmgr_test.cpp " + std::to_string(line) +
                "] value 42 of x\r\n",
            w.At(0));
  EXPECT_EQ(std::string("[room 7] 2026-03-07 05:04:09.125000 F ") + tid + " logmgr_test.cpp " +
                std::to_string(line + 2) + "] fatal\r\n",
            w.At(1));
}

TEST_F(LogMgrTest, TextEndingsAndTheRecordCap) {
  CaptureWriter& w = w_;
  const uint64_t id = RegisterCaptured("Endings", &w);
  // Longer than a record may be, so the end of the text has to be cut off.
  const std::string longText(5000, 'z');
  struct Case {
    std::string text;
    // One newline at the end of the text is absorbed into the closing CR LF. With two, the first
    // one stays in the record.
    std::string tail;
  } cases[] = {
      {"", "] \r\n"},
      {"abc", "] abc\r\n"},
      {"abc\n", "] abc\r\n"},
      {"two\n\n", "] two\n\r\n"},
  };
  // The text goes in as an argument, so it is not read as a format.
  for (const Case& c : cases) Emit(&mgr_, id, 2, "%s", c.text.c_str());
  Emit(&mgr_, id, 2, "%s", longText.c_str());
  ASSERT_TRUE(testing_support::WaitUntil([&] { return w.Count() == 5; }));
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string r = w.At(i);
    ASSERT_GE(r.size(), cases[i].tail.size());
    EXPECT_EQ(cases[i].tail, r.substr(r.size() - cases[i].tail.size()));
    EXPECT_NE(std::string::npos, r.find(" emitter.cpp 77] "));
  }
  const std::string capped = w.At(4);
  // The cap covers everything up to the end of the text, and the closing CR LF comes on top of it.
  // A capped record therefore still ends its line.
  EXPECT_EQ(kLogRecordMaxChars + 2, capped.size());
  EXPECT_EQ("zz\r\n", capped.substr(capped.size() - 4));
}

TEST_F(LogMgrTest, WideObjectAndStreamAppend) {
  // All four ways of adding text, printf style, wide printf, printable object and stream, are used
  // on one message and must join in call order.
  struct Obj : IPrintableObject {
    const char* ToString() override { return "{obj}"; }
  } obj;
  CaptureWriter& w = w_;
  const uint64_t id = RegisterCaptured("Append", &w);
  ILogMessage* m = mgr_.NewMessage(id, 2, "f.cpp", 1);
  FormatLogMessage(&m, "n=%d ", 1);
  // PrintfW takes a va_list, which a variadic function can supply.
  auto wide = [](ILogMessage* msg, const wchar_t* f, ...) {
    va_list a;
    va_start(a, f);
    msg->PrintfW(f, a);
    va_end(a);
  };
  // Each accented letter takes two bytes in UTF-8, which is how the wide text must arrive in the
  // record.
  wide(m, L"w=%ls ", L"\u00e9t\u00e9");
  m->PrintObject(&obj);
  m->GetStream() << " s=" << 3.5;
  // Text can be added up to this point; the delete ends the line and hands over the record.
  delete m;
  ASSERT_TRUE(testing_support::WaitUntil([&] { return w.Count() == 1; }));
  EXPECT_NE(std::string::npos, w.At(0).find("f.cpp 1] n=1 w=\xc3\xa9t\xc3\xa9 {obj} s=3.5\r\n"));
}

int g_formatted = 0;
// Counts how often the arguments of a log statement are evaluated. A filtered statement must leave
// the count alone.
int Touch() { return ++g_formatted; }

TEST_F(LogMgrTest, LevelsFilterBeforeFormattingAndUnknownIdsReadFive) {
  CaptureWriter& w = w_;
  ModuleLogHandle h{&mgr_, RegisterCaptured("Levels", &w)};
  EXPECT_EQ(2, mgr_.GetLogLevel(h.id));
  EXPECT_EQ(5, mgr_.GetLogLevel(0));
  EXPECT_EQ(5, mgr_.GetLogLevel(h.id + 1));
  g_formatted = 0;
  KV_MODULE_LOG(h, 1, "%d", Touch());
  EXPECT_EQ(0, g_formatted);
  KV_MODULE_LOG(h, 2, "%d", Touch());
  EXPECT_EQ(1, g_formatted);
  // The level goes from 2 to 4, so the level 3 statement below is now filtered.
  mgr_.SetLogLevel(h.id, 4);
  KV_MODULE_LOG(h, 3, "%d", Touch());
  EXPECT_EQ(1, g_formatted);
  mgr_.SetAllLevels(1);
  EXPECT_EQ(1, mgr_.GetLogLevel(h.id));
  mgr_.SetLogLevel(12345, 1);  // unknown: ignored
  EXPECT_EQ(5, mgr_.GetLogLevel(12345));
  ModuleLogHandle none{&mgr_, 0};
  // Level 5 is not below the 5 that an unknown id reads, so the level test alone would let this
  // through. The macro has to refuse id 0 by itself.
  KV_MODULE_LOG(none, 5, "%d", Touch());
  EXPECT_EQ(1, g_formatted);
}

// Registrations of one name are not counted. The second returns the existing id and leaves the
// logger as it is, so a single unregistration ends logging for both holders.
TEST_F(LogMgrTest, SameNameSharesIdAndFirstUnregisterSilencesBoth) {
  CaptureWriter& w = w_;
  const uint64_t a = RegisterCaptured("QvNet", &w);
  EXPECT_EQ(a, mgr_.RegisterLogger(Config("QvNet"), 4));
  EXPECT_EQ(2, mgr_.GetLogLevel(a));  // the second level is ignored
  EXPECT_NE(a, mgr_.RegisterLogger(Config("qvnet"), 2));  // exact names
  mgr_.UnregisterLogger(a);
  EXPECT_EQ(5, mgr_.GetLogLevel(a));
  // For a live logger a level 4 record keeps its caller until it is written, so this also shows
  // that a dead id does not block.
  mgr_.WriteRecord(a, "late\r\n", 6, 4);  // ignored, and does not wait
  EXPECT_EQ(0u, w.Count());
}

TEST_F(LogMgrTest, UnregisterWritesEverythingQueued) {
  CaptureWriter& w = w_;
  const uint64_t id = RegisterCaptured("Drain", &w);
  // Shut before the first record, so the records pile up in the queue. They are at level 2, which
  // does not make Emit wait.
  w.Hold();
  for (int i = 0; i < 200; ++i) Emit(&mgr_, id, 2, "r%d", i);
  // UnregisterLogger below blocks until the queue is drained, so the gate has to be opened from
  // another thread. FindLogger returning null tells that thread that the id has been withdrawn.
  std::thread opener([&] {
    // Open only once the unregistration is under way, with records queued.
    testing_support::WaitUntil([&] { return mgr_.FindLogger(id) == nullptr; });
    w.Open();
  });
  mgr_.UnregisterLogger(id);
  opener.join();
  // No wait is needed here, as unregistering returns after the last record is written.
  EXPECT_EQ(200u, w.Count());
  EXPECT_NE(std::string::npos, w.At(199).find("] r199\r\n"));
}

TEST_F(LogMgrTest, ErrorStatementReturnsOnlyAfterItsRecordWasWritten) {
  CaptureWriter& w = w_;
  // Slow enough that a caller which did not wait would find the count unchanged.
  w.delayMs = 30;
  ModuleLogHandle h{&mgr_, RegisterCaptured("Sync", &w)};
  for (int level : {4, 5}) {
    const size_t before = w.Count();
    KV_MODULE_LOG(h, level, "level %d", level);
    EXPECT_EQ(before + 1, w.Count());
  }
}

TEST_F(LogMgrTest, StuckWriterReleasesErrorCallerAfterBoundedWait) {
  CaptureWriter& w = w_;
  ModuleLogHandle h{&mgr_, RegisterCaptured("Stuck", &w)};
  Logger* lg = mgr_.FindLogger(h.id);
  ASSERT_NE(nullptr, lg);
  // Shortens the time an error caller waits for its record, so the test does not sit through the
  // full wait.
  lg->SetSyncWaitMs(100);
  w.Hold();
  KV_MODULE_LOG(h, 4, "first");  // returns although the writer never finishes
  EXPECT_EQ(0u, w.Count());
  w.Open();
  // Giving up the wait does not cancel the record; it is written once the writer is free.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return w.Count() == 1; }));
}

TEST_F(LogMgrTest, FullQueueDropsRecordsAndErrorCallerReturnsAtOnce) {
  CaptureWriter& w = w_;
  ModuleLogHandle h{&mgr_, RegisterCaptured("Full", &w)};
  w.Hold();
  Emit(&mgr_, h.id, 2, "blocker");
  // Only when the thread has taken this record out is the queue empty, with its whole capacity
  // left for the loop below.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return w.entered == 1; }));
  Logger* lg = mgr_.FindLogger(h.id);
  ASSERT_NE(nullptr, lg);
  // The thread holds the first record in the stuck writer; fill the queue behind it.
  for (uint32_t i = 0; i < kLoggerQueueCapacity; ++i) mgr_.WriteRecord(h.id, "q\r\n", 3, 2);
  // The queue is full at this point, so this record is lost without any error to the caller.
  mgr_.WriteRecord(h.id, "dropped\r\n", 9, 2);
  // A dropped record releases its caller without the bounded wait, made
  // longer here than the test waits for the caller.
  lg->SetSyncWaitMs(120000);
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    KV_MODULE_LOG(h, 4, "dropped error");
    returned = true;
  });
  // 20 seconds is far below the 120 second wait set above, so returning in this time means that
  // the caller did not wait.
  const bool atOnce = testing_support::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(20));
  // Opened before the join, so the caller can finish even if it did wait for its record.
  w.Open();
  caller.join();
  EXPECT_TRUE(atOnce) << "the caller of a dropped error record waited for it";
  // The expected number is the blocker plus a full queue.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return w.Count() == kLoggerQueueCapacity + 1; }));
  mgr_.UnregisterLogger(h.id);
  EXPECT_EQ(kLoggerQueueCapacity + 1, w.Count());
  // The last record kept is one of the fillers, so neither dropped record got in behind them.
  EXPECT_EQ("q\r\n", w.At(kLoggerQueueCapacity));
}

TEST_F(LogMgrTest, WriterAddedByNameBeforeRegistrationGetsFirstRecord) {
  CaptureWriter& w = w_;
  EXPECT_EQ(0, mgr_.AddWriterByName(nullptr, &w));
  EXPECT_EQ(0, mgr_.AddWriterByName("Later", nullptr));
  // No logger of this name exists yet. The manager remembers the pair and attaches the writer at
  // registration.
  EXPECT_EQ(1, mgr_.AddWriterByName("Later", &w));
  const uint64_t id = mgr_.RegisterLogger(Config("Later"), 2);
  Emit(&mgr_, id, 2, "first");
  ASSERT_TRUE(testing_support::WaitUntil([&] { return w.Count() == 1; }));
  EXPECT_NE(std::string::npos, w.At(0).find("] first\r\n"));
  // Removed by name: later records no longer reach it, also after re-registering.
  EXPECT_EQ(1, mgr_.RemoveWriterByName("Later", &w));
  mgr_.UnregisterLogger(id);
  const uint64_t again = mgr_.RegisterLogger(Config("Later"), 2);
  // Level 4 returns after the record has been handled, so the count can be checked at once; a
  // writer still attached would have received it.
  mgr_.WriteRecord(again, "x\r\n", 3, 4);
  EXPECT_EQ(1u, w.Count());
  EXPECT_EQ(0, mgr_.AddWriter(again + 1, &w));
  EXPECT_EQ(0, mgr_.RemoveWriter(again + 1, &w));
}

// Registration fails with id 0 at the cap, and unregistering one logger makes room for one more. A
// logger's queue exists from Init to Uninit, so an unused logger object does not carry that
// storage.
TEST_F(LogMgrTest, LoggerCapAndQueueStorageOnlyWhileRegistered) {
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < kMaxLoggers; ++i) {
    const uint64_t id = mgr_.RegisterLogger(Config(("L" + std::to_string(i)).c_str()), 2);
    ASSERT_NE(0u, id) << i;
    ids.push_back(id);
  }
  EXPECT_EQ(0u, mgr_.RegisterLogger(Config("one too many"), 2));
  mgr_.UnregisterLogger(ids[0]);
  EXPECT_NE(0u, mgr_.RegisterLogger(Config("one too many"), 2));

  Logger idle;
  EXPECT_FALSE(idle.HasQueue());
  idle.Init(&mgr_, 99, Config("idle"));
  EXPECT_TRUE(idle.HasQueue());
  idle.Uninit();
  EXPECT_FALSE(idle.HasQueue());
}

// Slot 0 is the file writer and slot 1 the console writer, and each is filled when its bit is set
// in writerTypes.
TEST_F(LogMgrTest, BuiltInFileWriterFollowsWriterTypeBits) {
  testing_support::TempHome home;
  const uint64_t id = mgr_.RegisterLogger(Config("Network", LOG_WRITER_FILE, home.path()), 2);
  Logger* lg = mgr_.FindLogger(id);
  ASSERT_NE(nullptr, lg);
  EXPECT_NE(nullptr, lg->BuiltInWriter(0));
  EXPECT_EQ(nullptr, lg->BuiltInWriter(1));
  // A level 4 record is written before the statement returns, so the file can be read straight
  // away.
  KV_MODULE_LOG((ModuleLogHandle{&mgr_, id}), 4, "to disk");
  auto* file = dynamic_cast<LinuxFileLogWriter*>(lg->BuiltInWriter(0));
  ASSERT_NE(nullptr, file);
  // A result of 0 from rfind with start position 0 means that the path begins with the log folder.
  EXPECT_EQ(0u, file->CurrentPath().rfind(home.path() + "log/", 0));
  EXPECT_NE(std::string::npos, testing_support::ReadFile(file->CurrentPath()).find("] to disk\r\n"));
  // A new configuration exchanges the writers of a running logger: the file writer goes and the
  // console writer comes.
  lg->SetConfig(Config("Network", LOG_WRITER_CONSOLE, home.path()));
  EXPECT_EQ(nullptr, lg->BuiltInWriter(0));
  EXPECT_NE(nullptr, lg->BuiltInWriter(1));
}

// A writer factory whose file writer takes as long as the test says, as a
// registration stuck on its disk would: the registration holds the
// manager's lock meanwhile.
class GatedFactory : public LogWriterFactory {
 public:
  ILogWriter* CreateFileWriter(const LoggerConfig&) override {
    // Set before the wait, so the test knows that the registration has reached the factory. The
    // wait has a limit, so a failing test does not hang for good.
    entered = true;
    gate_.Wait(60000);
    return nullptr;
  }
  void Open() { gate_.Post(1); }
  std::atomic<bool> entered{false};

 private:
  WBASELIB::WSemaphore gate_{0, 1};
};

TEST_F(LogMgrTest, StatementsGoThroughWhileTheManagersLockIsHeld) {
  CaptureWriter& w = w_;
  ModuleLogHandle h{&mgr_, RegisterCaptured("Busy", &w)};
  // Put the gated factory in place of the platform's for this test.
  LogWriterFactory::ClearInstance();
  // Constructing the factory is what makes it the current instance, as the next line checks.
  GatedFactory gated;
  ASSERT_EQ(&gated, LogWriterFactory::Instance());
  // This thread stays inside RegisterLogger until the gate is opened.
  std::thread registrar([&] { mgr_.RegisterLogger(Config("Slow", LOG_WRITER_FILE), 2); });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return gated.entered.load(); }));

  g_formatted = 0;
  std::atomic<bool> done{false};
  std::atomic<int32_t> level{0};
  // Tries the level lookup, a filtered statement, a queued one and one that waits for its record.
  // None of them may need the lock held by the registration.
  std::thread caller([&] {
    level = mgr_.GetLogLevel(h.id);
    KV_MODULE_LOG(h, 1, "%d", Touch());  // filtered
    KV_MODULE_LOG(h, 2, "passes");
    KV_MODULE_LOG(h, 4, "waits for its record");
    done = true;
  });
  const bool wentThrough = testing_support::WaitUntil([&] { return done.load(); });
  // The result was taken first. Opening before the joins lets both threads finish even when the
  // statements were blocked.
  gated.Open();
  caller.join();
  registrar.join();
  EXPECT_TRUE(wentThrough) << "statements waited for a registration on another logger";
  EXPECT_EQ(2, level.load());
  EXPECT_EQ(0, g_formatted);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return w.Count() == 2; }));
  EXPECT_NE(std::string::npos, w.At(0).find("] passes\r\n"));
  EXPECT_NE(std::string::npos, w.At(1).find("] waits for its record\r\n"));
}

TEST_F(LogMgrTest, LevelChangesReachAnotherThreadsNextStatement) {
  CaptureWriter& w = w_;
  ModuleLogHandle h{&mgr_, RegisterCaptured("Live", &w)};
  // The logging thread writes one level-2 statement per step; the main
  // thread changes the level between steps.
  WBASELIB::WSemaphore step{0, 1};
  WBASELIB::WSemaphore stepDone{0, 1};
  std::atomic<int> n{0};
  std::thread caller([&] {
    for (int i = 0; i < 5; ++i) {
      // The limited wait lets this thread end if the main one stops posting.
      if (step.Wait(10000) != 0) return;
      KV_MODULE_LOG(h, 2, "step %d", n.load());
      stepDone.Post(1);
    }
  });
  struct Case {
    const char* how;
    int32_t level;
    bool written;
  } cases[] = {{"one", 3, false}, {"one", 2, true}, {"all", 5, false}, {"all", 1, true}, {"one", 2, true}};
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n.load());
    if (std::string(c.how) == "one") {
      mgr_.SetLogLevel(h.id, c.level);
    } else {
      mgr_.SetAllLevels(c.level);
    }
    step.Post(1);
    ASSERT_EQ(0u, stepDone.Wait(10000));
    if (c.written) ++expected;
    // Level 2 records are queued; wait for those that passed, then make sure
    // no other one arrives behind them.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return w.Count() == expected; }));
    // Level 5 passes at each of the levels used here and returns once written. A wrongly accepted
    // statement queued ahead of it would be written by then and show in the count.
    KV_MODULE_LOG(h, 5, "fence");
    ++expected;
    EXPECT_EQ(expected, w.Count());
    n++;
  }
  caller.join();
}

TEST_F(LogMgrTest, StaleIdStaysSilentWhenItsSlotIsReused) {
  CaptureWriter& w = w_;
  // Destroyed at the end of this test, before the fixture's manager, so the logger that writes to
  // it is unregistered on the last line.
  CaptureWriter other;
  const uint64_t old = RegisterCaptured("Gone", &w);
  mgr_.UnregisterLogger(old);
  // The next registration takes the place the old logger left.
  const uint64_t fresh = mgr_.RegisterLogger(Config("New"), 1);
  ASSERT_NE(0u, fresh);
  ASSERT_NE(old, fresh);
  ASSERT_EQ(1, mgr_.AddWriter(fresh, &other));
  EXPECT_EQ(5, mgr_.GetLogLevel(old));
  EXPECT_EQ(1, mgr_.GetLogLevel(fresh));
  mgr_.SetLogLevel(old, 4);  // ignored
  EXPECT_EQ(1, mgr_.GetLogLevel(fresh));
  mgr_.WriteRecord(old, "stale\r\n", 7, 4);
  // Waits for its record because of its level, so the counts below are final. Had the stale record
  // reached the new logger, it would stand ahead of this one.
  Emit(&mgr_, fresh, 5, "fresh");
  EXPECT_EQ(1u, other.Count());
  EXPECT_NE(std::string::npos, other.At(0).find("] fresh\r\n"));
  EXPECT_EQ(0u, w.Count());
  mgr_.UnregisterLogger(fresh);
}

// Three threads log without pause while the main thread removes and recreates the logger 50 times
// under the same name. A statement may meet a live id, a dead one or one that is dying at that
// moment.
TEST_F(LogMgrTest, UnregisteringWhileOtherThreadsLogIsSafe) {
  CaptureWriter& w = w_;
  ModuleLogHandle h{&mgr_, RegisterCaptured("Churn", &w)};
  std::atomic<bool> stop{false};
  std::atomic<int> statements{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        // Mostly queued records, now and then one that waits for its record.
        KV_MODULE_LOG(h, (i % 16 == 0) ? 4 : 2, "thread %d statement %d", t, i);
        ++statements;
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    const int before = statements.load();
    // Lets more than 20 further statements go by, so each round removes a logger that is in use.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return statements.load() > before + 20; }));
    const uint64_t id = h.id;
    mgr_.UnregisterLogger(id);
    EXPECT_EQ(5, mgr_.GetLogLevel(id));
    const uint64_t again = mgr_.RegisterLogger(Config("Churn"), 2);
    ASSERT_NE(0u, again);
    // The writer belongs to the logger and not to its name here, so a new registration needs it
    // attached again.
    mgr_.AddWriter(again, &w);
    h.id = again;
  }
  stop = true;
  for (std::thread& t : callers) t.join();
  const uint64_t last = h.id;
  mgr_.UnregisterLogger(last);
  // Unregistering has drained the queue, so from here on the count must not move.
  const size_t written = w.Count();
  EXPECT_GT(written, 0u);
  // Nothing arrives for a logger that is gone.
  KV_MODULE_LOG(h, 5, "after");
  mgr_.WriteRecord(last, "after\r\n", 7, 2);
  EXPECT_EQ(written, w.Count());
}

// Goes back by steps of 86400 seconds; a negative daysAgo gives a date in the future.
std::string DatedName(time_t now, int daysAgo) {
  time_t t = now - static_cast<time_t>(daysAgo) * 86400;
  struct tm lt;
  localtime_r(&t, &lt);
  char buf[32];
  snprintf(buf, sizeof(buf), "%04d-%02d-%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
  return buf;
}

// With 7 days to keep, a folder 7 days old goes and one 6 days old stays. Future dates stay too,
// as do names that do not start with a date.
TEST_F(LogMgrTest, CleanUpRemovesDatedFoldersAtLeastKeepDaysOld) {
  testing_support::TempHome home;
  const std::string log = home.path() + "log/";
  mkdir(log.c_str(), 0777);
  const time_t now = time(nullptr);
  struct Case {
    std::string name;
    bool kept;
  } cases[] = {
      {DatedName(now, 10), false}, {DatedName(now, 7), false}, {DatedName(now, 6), true},
      {DatedName(now, 0), true},   {DatedName(now, -3), true}, {"2001-1-5", false},
      {"2001-01-05-extra", false}, {"notadate", true},         {"20x1-01-05", true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, mkdir((log + c.name).c_str(), 0777)) << c.name;
    // The file inside makes the folder non-empty, so the clean-up has to delete its content as
    // well.
    ASSERT_TRUE(testing_support::WriteFile(log + c.name + "/x.log", "")) << c.name;
  }
  mgr_.SetKeepDays(7);
  // Gets the same "now" the names were made from, so midnight passing during the test cannot
  // change the ages.
  mgr_.CleanOldLogFolders(log, now);
  for (const Case& c : cases) {
    EXPECT_EQ(c.kept, testing_support::PathExists(log + c.name)) << c.name;
  }
}

// Does without the fixture because the manager is to start the log platform by itself, and an
// earlier InitLogPlatform would hide a failure to do so.
TEST(LogManagerSingleton, GetAndReleaseBringPlatformUpAndDown) {
  ILogMgr* a = GetLogManager();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, GetLogManager());
  EXPECT_NE(nullptr, LogWriterFactory::Instance());
  // One release ends the manager although it was fetched twice, so the calls to GetLogManager are
  // not counted.
  ReleaseLogManager();
  EXPECT_EQ(nullptr, LogWriterFactory::Instance());
  ILogMgr* b = GetLogManager();
  ASSERT_NE(nullptr, b);
  // A newly created manager keeps 30 days until told otherwise.
  EXPECT_EQ(30, static_cast<LogMgr*>(b)->GetKeepDays());
  ReleaseLogManager();
}

}  // namespace
