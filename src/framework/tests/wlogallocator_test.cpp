/*
 * Checks the log allocator and the logs it creates by comparing the exact bytes they leave on disk
 * or on stderr. The fixture gives each test a temporary home and an allocator whose clock is
 * FakeClock, so moving g_now decides stamp lines, dated folders and file names. Logs come from
 * CreateLog, stay owned by the allocator and are used without being released in most tests. The
 * later tests cover removal of old dated folders, first by direct calls and then on the
 * allocator's own thread, and the helpers that keep one module-wide log pointer.
 */
#include "framework/wlogallocator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "framework/logfs.h"
#include "testing/temphome.h"
#include "testing/timeutil.h"

namespace {

// The clock hook is a plain function pointer and can carry no state, so the time sits in a global.
// It is atomic because the concurrency test reads it from several threads.
std::atomic<time_t> g_now{0};
time_t FakeClock() { return g_now.load(); }

// ctime_r writes 24 characters such as "Mon Jun 15 12:00:00 2026" and then a line feed. Keeping
// the 24 and adding CR LF gives a stamp line of 26 bytes.
std::string StampLine(time_t t) {
  char buf[64] = {};
  ctime_r(&t, buf);
  return std::string(buf, 24) + "\r\n";
}

// Lists a folder through the shell, so the path must hold no single quote. A missing folder gives
// an empty list because the error text is discarded.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (FILE* p = popen(("ls -1 '" + dir + "' 2>/dev/null").c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof(line), p)) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      names.push_back(s);
    }
    pclose(p);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An allocator held by one reference, as the framework object holds it.
class Allocator {
 public:
  Allocator() {
    auto* a = new WLogAllocator(nullptr, nullptr);
    // The query supplies the one counted reference. It is kept as iface_ for the destructor to
    // release, while impl_ is an uncounted pointer to the same object for calls on the class
    // itself.
    EXPECT_EQ(a->NonDelegatingQueryInterface(IID_IWLogAllocator, reinterpret_cast<void**>(&iface_)), S_OK);
    impl_ = a;
  }
  ~Allocator() { iface_->Release(); }
  WLogAllocator* operator->() { return impl_; }
  WLogAllocator* get() { return impl_; }

 private:
  WLogAllocator* impl_ = nullptr;
  IWLogAllocator* iface_ = nullptr;
};

class WLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Local time, because the expected folder and file names are written as local dates and hours.
    noon_ = testing_support::LocalTime(2026, 6, 15, 12, 0, 0);
    g_now = noon_;
    alloc_->SetClock(&FakeClock);
  }
  IWLog* Create(const wchar_t* name, int32_t level, int32_t flags) {
    IWLog* log = nullptr;
    EXPECT_EQ(alloc_->CreateLog(name, level, flags, &log), S_OK);
    return log;
  }
  std::string DayDir(const char* date) { return home_.path() + "log/" + date + "/"; }

  // Members are destroyed in reverse order, so the allocator and its logs go before the temporary
  // home they write into.
  testing_support::TempHome home_;
  Allocator alloc_;
  time_t noon_ = 0;
};

TEST_F(WLogTest, SameSecondSharesOneStampAndLinesEndWithCrLf) {
  IWLog* log = Create(L"FileMP", 3, 2);
  EXPECT_EQ(log->Print("a %d\n", 1), S_OK);
  EXPECT_EQ(log->Print("b\n"), S_OK);
  // One second later is enough for a new stamp line, though the file stays the same.
  g_now = noon_ + 1;
  EXPECT_EQ(log->Print("c\n"), S_OK);
  const std::string file = DayDir("2026-06-15") + "FileMP-12-00-00.log";
  EXPECT_EQ(testing_support::ReadFile(file), StampLine(noon_) + "FileMP  :  a 1\r\nFileMP  :  b\r\n" +
                                                 StampLine(noon_ + 1) + "FileMP  :  c\r\n");
}

// The prefix is written for each call, not for each line, so a text without a line feed is
// followed directly by the prefix of the next call.
TEST_F(WLogTest, TextWithoutLineFeedContinuesOnSameLine) {
  IWLog* log = Create(L"QvWB", 3, 3);
  log->Print("x=%s", "1");
  log->Print("y\n");
  EXPECT_EQ(testing_support::ReadFile(DayDir("2026-06-15") + "QvWB-12-00-00.log"),
            StampLine(noon_) + "QvWB  :  x=1QvWB  :  y\r\n");
}

TEST_F(WLogTest, FirstStatementAfterMidnightOpensNewDatedFile) {
  const time_t late = testing_support::LocalTime(2026, 6, 15, 23, 59, 59);
  g_now = late;
  IWLog* log = Create(L"OnlineManager", 3, 3);
  log->Print("before\n");
  const time_t early = testing_support::LocalTime(2026, 6, 16, 0, 0, 1);
  g_now = early;
  log->Print("after\n");
  EXPECT_EQ(testing_support::ReadFile(DayDir("2026-06-15") + "OnlineManager-23-59-59.log"),
            StampLine(late) + "OnlineManager  :  before\r\n");
  EXPECT_EQ(testing_support::ReadFile(DayDir("2026-06-16") + "OnlineManager-00-00-01.log"),
            StampLine(early) + "OnlineManager  :  after\r\n");
}

TEST_F(WLogTest, SameDayOfMonthALaterMonthStillOpensNewFile) {
  IWLog* log = Create(L"filemanager", 3, 2);
  log->Print("june\n");
  // Both dates are the 15th at noon, so a test of the day of the month alone would keep writing to
  // the June file.
  g_now = testing_support::LocalTime(2026, 7, 15, 12, 0, 0);
  log->Print("july\n");
  EXPECT_EQ(FilesIn(DayDir("2026-07-15")), std::vector<std::string>{"filemanager-12-00-00.log"});
}

TEST_F(WLogTest, LevelTestAndNullFormats) {
  IWLog* log = Create(L"QvDeskTop", 3, 2);
  // A statement passes when its level is not above the log's: with level 3, a 4 is refused and a 3
  // or 1 is written. After SetLevel(1) below, a 3 is refused too.
  EXPECT_EQ(log->LevelPrint(4, "hidden\n"), E_FAIL);
  EXPECT_EQ(log->LevelPrintW(4, L"hidden\n"), E_FAIL);
  EXPECT_EQ(log->LevelPrint(3, "shown %d\n", 3), S_OK);
  EXPECT_EQ(log->LevelPrintW(1, L"wide %ls %d\n", L"text", 7), S_OK);
  EXPECT_EQ(log->PrintW(L"plain\n"), S_OK);
  log->SetLevel(1);
  EXPECT_EQ(log->GetLevel(), 1);
  EXPECT_EQ(log->LevelPrint(3, "hidden\n"), E_FAIL);
  EXPECT_EQ(log->Print("no level test\n"), S_OK);  // Print ignores the level

  const char* nullFormat = nullptr;
  const wchar_t* nullWide = nullptr;
  // A null format is answered with E_POINTER and leaves no trace: the content compared at the end
  // holds just the four accepted lines.
  EXPECT_EQ(log->VPrint(nullFormat, nullptr), E_POINTER);
  EXPECT_EQ(log->VPrintW(nullWide, nullptr), E_POINTER);
  EXPECT_EQ(log->PrintW(nullWide), E_POINTER);
  EXPECT_EQ(log->LevelPrintW(1, nullWide), E_POINTER);

  const std::string content = testing_support::ReadFile(DayDir("2026-06-15") + "QvDeskTop-12-00-00.log");
  EXPECT_EQ(content, StampLine(noon_) +
                         "QvDeskTop  :  shown 3\r\n"
                         "QvDeskTop  :  wide text 7\r\n"
                         "QvDeskTop  :  plain\r\n"
                         "QvDeskTop  :  no level test\r\n");
}

TEST_F(WLogTest, LongAndNonAsciiTextIsCut) {
  IWLog* log = Create(L"WebRequest", 3, 2);
  const std::string longText(5000, 'x');
  log->Print("%s\n", longText.c_str());
  log->Print("|");
  log->PrintW(L"ab\u00e9cd\n");
  log->Print("|\n");
  const std::string content = testing_support::ReadFile(DayDir("2026-06-15") + "WebRequest-12-00-00.log");
  const std::string p = "WebRequest  :  ";
  // The 5000 characters are cut to 4093, not counting the prefix, and the line feed is lost with
  // the rest, so the next statement continues on the same line. The wide text stops before its
  // first non-ASCII character, which leaves "ab" and again no line end.
  EXPECT_EQ(content, StampLine(noon_) + p + std::string(4093, 'x') + p + "|" + p + "ab" + p + "|\r\n");
}

TEST_F(WLogTest, FlagsChooseFileOrConsole) {
  ::testing::internal::CaptureStderr();
  // Flag 2 selects the file and flag 4 selects stderr. The console log prints a stamp line
  // although the other log has already stamped this second, so each log remembers its own last
  // stamp.
  IWLog* fileOnly = Create(L"FileOnly", 3, 2);
  fileOnly->Print("to file\n");
  IWLog* consoleOnly = Create(L"ConsoleOnly", 3, 4);
  consoleOnly->Print("to console\n");
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, StampLine(noon_) + "ConsoleOnly  :  to console\r\n");
  EXPECT_EQ(FilesIn(DayDir("2026-06-15")), std::vector<std::string>{"FileOnly-12-00-00.log"});
  EXPECT_EQ(consoleOnly->GetFlags(), 4);
}

TEST_F(WLogTest, SetFlagsClosesAndReopensFile) {
  IWLog* log = Create(L"Toggle", 3, 2);
  log->Print("one\n");
  // Flags 0 leave no output, so "lost" appears nowhere. SetFlags(2) then opens a second file named
  // after the current time, 12-00-05, and the first one is not continued.
  EXPECT_EQ(log->SetFlags(0), S_OK);
  log->Print("lost\n");
  g_now = noon_ + 5;
  EXPECT_EQ(log->SetFlags(2), S_OK);
  log->Print("two\n");
  EXPECT_EQ(log->GetFlags(), 2);  // the creation flags stay
  EXPECT_EQ(testing_support::ReadFile(DayDir("2026-06-15") + "Toggle-12-00-00.log"),
            StampLine(noon_) + "Toggle  :  one\r\n");
  EXPECT_EQ(testing_support::ReadFile(DayDir("2026-06-15") + "Toggle-12-00-05.log"),
            StampLine(noon_ + 5) + "Toggle  :  two\r\n");
}

TEST_F(WLogTest, OpenFailureTurnsFileOffAndSetFlagsRetries) {
  const std::string root = home_.path() + "root";
  // Logs go to a "log" folder below this root. The root itself is not created for the caller, so
  // the file cannot open while it is missing.
  alloc_->SetLogRoot(std::wstring(root.begin(), root.end()).c_str());
  ::testing::internal::CaptureStderr();
  // Flags 6 are 2 and 4 together: the file part fails, yet the console part has to go on working.
  IWLog* log = Create(L"Retry", 3, 6);  // root missing: no folder, no file
  log->Print("console still works\n");
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Retry  :  console still works\r\n"), std::string::npos);
  EXPECT_FALSE(testing_support::PathExists(root));

  ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
  // Setting the flag again retries the open, now that the root exists. The stamp for this second
  // has already gone to the console, so the file starts without one.
  log->SetFlags(2);
  log->Print("now in file\n");
  EXPECT_EQ(testing_support::ReadFile(root + "/log/2026-06-15/Retry-12-00-00.log"),
            "Retry  :  now in file\r\n");  // same second: no new stamp line
}

TEST_F(WLogTest, FullFileRollsOverToANewOne) {
  IWLog* log = Create(L"Big", 3, 2);
  const std::string chunk(4000, 'z');
  // Stamp line, then lines of prefix (8) + chunk + CR LF, until the limit is
  // passed by the text of the last line.
  long long written = 26;
  // Each round adds 4010 bytes. The loop ends with the first line that reaches the limit, and the
  // clock stands still meanwhile, so all of it belongs to one file.
  while (written < WLogger::kFileSizeLimit) {
    log->Print("%s\n", chunk.c_str());
    written += 8 + 4000 + 2;
  }
  // File names carry the time only to the second, so the clock has to move for the next file to
  // get a name of its own.
  g_now = noon_ + 1;
  log->Print("next\n");
  const std::string dir = DayDir("2026-06-15");
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"Big-12-00-00.log", "Big-12-00-01.log"}));
  EXPECT_EQ(testing_support::ReadFile(dir + "Big-12-00-01.log"), StampLine(noon_ + 1) + "Big  :  next\r\n");
}

TEST_F(WLogTest, ConcurrentStatementsNeverInterleave) {
  IWLog* log = Create(L"Threads", 3, 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([log, t] {
      for (int i = 0; i < 200; ++i) log->Print("thread %d line %03d ..........\n", t, i);
    });
  }
  for (auto& th : threads) th.join();
  const std::string content = testing_support::ReadFile(DayDir("2026-06-15") + "Threads-12-00-00.log");
  size_t pos = 0;
  int lines = 0;
  const std::string stamp = StampLine(noon_);
  // All threads write within the same fake second, so a single stamp line is expected, at the top.
  ASSERT_EQ(content.compare(0, stamp.size(), stamp), 0);
  pos = stamp.size();
  while (pos < content.size()) {
    const size_t end = content.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = content.substr(pos, end - pos);
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(line.c_str(), "Threads  :  thread %d line %d ..........", &t, &i), 2) << line;
    // sscanf reports its two numbers even when the text after them differs. The fixed length, kept
    // by %03d and one-digit thread numbers, catches extra or missing characters.
    ASSERT_EQ(line.size(), std::string("Threads  :  thread 0 line 000 ..........").size()) << line;
    ++lines;
    pos = end + 2;
  }
  // Four threads with 200 statements each.
  EXPECT_EQ(lines, 800);
}

TEST_F(WLogTest, AllocatorHandsOutOneLogPerNameAndKeepsIt) {
  IWLog* first = Create(L"FileMP", 3, 3);
  // The name decides alone: the second request gets the existing log, and its level 5 and flags 0
  // are ignored.
  IWLog* second = Create(L"FileMP", 5, 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->GetLevel(), 3);
  EXPECT_EQ(second->GetFlags(), 3);
  EXPECT_NE(Create(L"filemp", 3, 0), first);  // names match exactly
  EXPECT_STREQ(first->GetName(), L"FileMP");

  IWLog* log = nullptr;
  EXPECT_EQ(alloc_->CreateLogEx(nullptr, 3, 3, 1, &log), E_POINTER);
  EXPECT_EQ(alloc_->CreateLogEx(L"x", 3, 3, 1, nullptr), E_POINTER);

  // The two requests for this name took one reference each, so the count goes from 2 to 1 to 0.
  // Zero does not destroy the log, because the allocator owns it.
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(second->Release(), 0u);
  // Still owned by the allocator and usable.
  EXPECT_EQ(first->Print("after release\n"), S_OK);
  IWLog* again = Create(L"FileMP", 3, 3);
  EXPECT_EQ(again, first);

  IUnknown* unk = nullptr;
  EXPECT_EQ(first->QueryInterface(IID_IWLog, reinterpret_cast<void**>(&unk)), S_OK);
  EXPECT_EQ(unk, static_cast<IUnknown*>(first));
}

TEST_F(WLogTest, SaveDaysAcceptOnlyOneToNinety) {
  struct Case {
    int32_t days;
    int32_t expected;
  } cases[] = {{0, 30}, {91, 30}, {-1, 30}, {90, 90}, {1, 1}, {7, 7}};
  for (const Case& c : cases) {
    // Starting from 30 each time makes a refused value visible: the setting stays 30, although the
    // call still answers S_OK.
    alloc_->SetLogSaveDays(30);
    EXPECT_EQ(alloc_->SetLogSaveDays(c.days), S_OK);
    EXPECT_EQ(alloc_->GetLogSaveDays(), c.expected) << c.days;
  }
}

TEST_F(WLogTest, CheckRemovesOnlyDatedFoldersOldEnough) {
  const std::string log = home_.path() + "log/";
  const std::string outside = home_.path() + "outside";
  ASSERT_EQ(mkdir(log.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
  // With 7 days to keep and 15 June as today, 06-08 is 7 days old and goes, while 06-09 is 6 days
  // old and stays.
  for (const char* name : {"2026-06-08", "2026-06-09", "2026-06-15", "2026-06-20", "misc"}) {
    ASSERT_EQ(mkdir((log + name).c_str(), 0777), 0);
    ASSERT_TRUE(testing_support::WriteFile(log + name + "/a.log", ""));
  }
  ASSERT_TRUE(testing_support::WriteFile(log + "2020-01-01", ""));  // a file, not a folder
  // A link with an old date as its name must be left alone and not followed, or the folder it
  // points to would be emptied.
  ASSERT_EQ(symlink(outside.c_str(), (log + "2020-01-02").c_str()), 0);

  alloc_->SetLogSaveDays(7);
  alloc_->CheckLogSaveDays(noon_);
  EXPECT_FALSE(testing_support::PathExists(log + "2026-06-08"));  // exactly 7 days old
  EXPECT_TRUE(testing_support::PathExists(log + "2026-06-09/a.log"));
  EXPECT_TRUE(testing_support::PathExists(log + "2026-06-15/a.log"));
  EXPECT_TRUE(testing_support::PathExists(log + "2026-06-20/a.log"));  // in the future
  EXPECT_TRUE(testing_support::PathExists(log + "misc/a.log"));
  EXPECT_TRUE(testing_support::PathExists(log + "2020-01-01"));
  EXPECT_TRUE(testing_support::PathExists(log + "2020-01-02"));
  EXPECT_TRUE(testing_support::PathExists(outside));

  // One day later 06-09 reaches the age of 7 days and is removed as well.
  alloc_->CheckLogSaveDays(noon_ + 86400);
  EXPECT_FALSE(testing_support::PathExists(log + "2026-06-09"));
}

TEST(WLogAllocatorThreadTest, CleanupRunsAtStartAndWhenRootIsSet) {
  testing_support::TempHome home;
  const std::string docsLog = home.path() + "log/";
  const std::string root = home.path() + "root";
  ASSERT_EQ(mkdir(docsLog.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((docsLog + "2000-01-01").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((root + "/log").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((root + "/log/2000-01-02").c_str(), 0777), 0);
  {
    Allocator alloc;
    // Starts the cleaning thread. No fake clock is set here, and the folders dated 2000 are old
    // enough on the real one. Init(0) sets 7 days to keep, Init(1) below sets 30.
    alloc->Init(0);
    EXPECT_EQ(alloc->GetLogSaveDays(), 7);
    // The removal happens on another thread, so the test polls for it instead of checking once.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !testing_support::PathExists(docsLog + "2000-01-01"); }));
    // Setting a root has to make the thread clean there promptly, not at its next hourly turn, or
    // this wait would run out.
    alloc->SetLogRoot(std::wstring(root.begin(), root.end()).c_str());
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !testing_support::PathExists(root + "/log/2000-01-02"); }));
    // Leaving the scope stops the thread while it waits for its next hour.
  }
  Allocator server;
  server->Init(1);
  EXPECT_EQ(server->GetLogSaveDays(), 30);
}

// A factory that answers the allocator's interface the way the framework object does.
class FakeFactory : public IComponentFactory {
 public:
  explicit FakeFactory(IWLogAllocator* allocator) : allocator_(allocator) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IWLogAllocator && allocator_ != nullptr) {
      // The caller receives a counted reference and has to release it, which the last check of the
      // test below depends on.
      allocator_->AddRef();
      *out = allocator_;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory lives on the test's stack, so the counts are constants and releasing it destroys
  // nothing.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void**) override { return E_FAIL; }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return E_FAIL; }

 private:
  IWLogAllocator* allocator_;
};

TEST(WLogModuleTest, ModuleHelpersCreateAndReleaseTheGlobalLog) {
  testing_support::TempHome home;
  auto* impl = new WLogAllocator(nullptr, nullptr);
  IWLogAllocator* allocator = nullptr;
  ASSERT_EQ(impl->NonDelegatingQueryInterface(IID_IWLogAllocator, reinterpret_cast<void**>(&allocator)), S_OK);
  FakeFactory factory(allocator);
  FakeFactory empty(nullptr);

  IWLog* out = nullptr;
  // A null factory or name gives E_FAIL, while a factory without an allocator has its own
  // E_NOINTERFACE passed on. In none of these cases is out set.
  EXPECT_EQ(CreateModuleLog(nullptr, L"QvWB", 3, 3, &out), E_FAIL);
  EXPECT_EQ(CreateModuleLog(&factory, nullptr, 3, 3, &out), E_FAIL);
  EXPECT_EQ(CreateModuleLog(&empty, L"QvWB", 3, 3, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  IWLog* moduleLog = nullptr;
  EXPECT_EQ(InitModuleLog(&moduleLog, &factory, L"QvWB", 3, 0), S_OK);
  ASSERT_NE(moduleLog, nullptr);
  IWLog* kept = moduleLog;
  // A pointer that is already set is kept: the call succeeds, but the name "Other" is ignored.
  EXPECT_EQ(InitModuleLog(&moduleLog, &factory, L"Other", 3, 0), S_OK);
  EXPECT_EQ(moduleLog, kept);
  EXPECT_STREQ(moduleLog->GetName(), L"QvWB");
  EXPECT_EQ(moduleLog->Print("hello\n"), S_OK);
  EXPECT_EQ(UninitModuleLog(&moduleLog), S_OK);
  EXPECT_EQ(moduleLog, nullptr);
  // The pointer is null by now, and a repeated call still succeeds.
  EXPECT_EQ(UninitModuleLog(&moduleLog), S_OK);

  EXPECT_EQ(CreateModuleLog(&factory, L"WebRequest", 3, 0, &out), S_OK);
  EXPECT_EQ(ReleaseModuleLog(out), S_OK);
  EXPECT_EQ(ReleaseModuleLog(nullptr), S_OK);

  // Reaching zero also proves that the helpers gave back the allocator references they obtained
  // through the factory.
  EXPECT_EQ(allocator->Release(), 0u);  // destroys the allocator and its logs
}

}  // namespace
