// Log centre: "LogConfig.xml" levels, registration helpers, reload and file watching.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "framework/filemonitor.h"
#include "framework/logcenter.h"
#include "framework/logmgr.h"
#include "framework/modulelog.h"
#include "testing/temphome.h"

namespace {

// Write can be called from a thread other than the test's, so lines_ is touched under m_ both
// there and in CountEnding.
class CaptureWriter : public Korvana::ILogWriter {
 public:
  uint32_t Write(const char* text, uint32_t length, int32_t level) override {
    std::lock_guard<std::mutex> g(m_);
    lines_.emplace_back(text, length);
    // Reports the whole text as taken.
    return length;
  }
  // Lines ending with the given text.
  int CountEnding(const std::string& tail) {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    // The size test comes first because l.size() - tail.size() is unsigned and would wrap for a
    // line shorter than the tail.
    for (const auto& l : lines_)
      if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) ++n;
    return n;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// Stands in for the framework object: it aggregates the log centre and
// answers ILogCenter for it.
class FakeFramework : public IComponentFactory {
 public:
  // The log centre is built with this object as its outer one, and an aggregated object's ordinary
  // QueryInterface goes back to the outer object. Asking the non-delegating version ends that
  // circle. A refused request also clears *out, so the caller is not left with an old pointer.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (answerLogCenter && iid == IID_ILogCenter) return center.NonDelegatingQueryInterface(iid, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is kept for the tests to read. Reaching zero deletes nothing, because the object is
  // a member of the fixture.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void**) override { return E_FAIL; }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return E_FAIL; }

  std::atomic<int> refs{0};
  // Set to false, this makes the framework refuse ILogCenter, which drives the helpers into their
  // first failure path.
  bool answerLogCenter = true;
  // Declared last, so refs and answerLogCenter are already initialised when the constructor
  // receives pointers to this object.
  LogCenter center{this, this};
};

// Returns void because ASSERT macros need that. A failed assertion leaves this helper, not the
// test that called it.
void WriteText(const std::string& path, const std::string& text) {
  // Written aside and renamed, as editors do, so a watcher never reads half a file.
  const std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fputs(text.c_str(), f);
  fclose(f);
  // The temporary file sits in the same folder as the target, so the rename stays within one file
  // system and replaces the old file in a single step.
  ASSERT_EQ(0, rename(tmp.c_str(), path.c_str()));
}

// The level callback is a plain function with no context argument, so what it records has to live
// at namespace scope. That makes it shared by the tests, and SetUp empties it.
struct CallbackLog {
  std::mutex m;
  std::vector<std::pair<uint64_t, int32_t>> calls;
};
CallbackLog g_callbacks;
void OnLevel(uint64_t id, int32_t level) {
  std::lock_guard<std::mutex> g(g_callbacks.m);
  g_callbacks.calls.emplace_back(id, level);
}
size_t CallbackCount() {
  std::lock_guard<std::mutex> g(g_callbacks.m);
  return g_callbacks.calls.size();
}

class LogCenterTest : public ::testing::Test {
 protected:
  // The configuration file is not created here. A test that wants one writes it, and its absence
  // is a case of its own.
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(g_callbacks.m);
      g_callbacks.calls.clear();
    }
    configPath_ = home_.path() + "LogConfig.xml";
  }
  // The framework logger goes first, while the manager its handle points to still exists; after
  // Uninit the centre has no manager. Both calls also run after tests that registered nothing or
  // have already called Uninit.
  void TearDown() override {
    UnregisterFrameworkLogger();
    fw_.center.Uninit();
  }

  // Framework logger "Varnolt" (in memory only) with a capturing writer.
  void StartFrameworkLogger() {
    // The writer is attached by name before the logger exists, so it is there for the logger's
    // first record. Init must have run, since AddLogWriter answers E_FAIL without a manager.
    ASSERT_EQ(S_OK, fw_.center.AddLogWriter("Varnolt", &fwLines_));
    ASSERT_EQ(S_OK, RegisterFrameworkLogger(&fw_, "Varnolt", 0));
  }
  // Valid between Init and Uninit, as GetLogMgr returns null outside that span. An id that is not
  // registered reads 5.
  int32_t Level(uint64_t id) { return fw_.center.GetLogMgr()->GetLogLevel(id); }

  // Members are destroyed in reverse order, so the log centre goes first and the temporary folder
  // last.
  testing_support::TempHome home_;
  std::string configPath_;
  CaptureWriter fwLines_;  // outlives the log manager's loggers
  FakeFramework fw_;
};

// "QvNet" reads 4, so of two entries that differ in case the first one counts. Levels 0 and 6 are
// out of range and fall back to the 2 given at registration. "QvAVNet" also gets 2, because its
// entry is not a "Log" element.
TEST_F(LogCenterTest, ConfigLevelsByCaseInsensitiveNameWithDefaults) {
  WriteText(configPath_,
            "<?xml version=\"1.0\"?>\n<LogList>\n"
            "  <Log Name=\"network\" Level=\"1\"/>\n"
            "  <Log Name=\"QVNET\" Level=\"4\"/>\n"
            "  <Log Name=\"qvnet\" Level=\"3\"/>\n"
            "  <Log Name=\"vncmp\" Level=\"0\"/>\n"
            "  <Log Name=\"QvAVDev\" Level=\"6\"/>\n"
            "  <Other Name=\"QvAVNet\" Level=\"5\"/>\n"
            "</LogList>\n");
  fw_.center.Init(configPath_.c_str(), home_.path().c_str(), 0);
  struct Case {
    const char* name;
    int32_t level;
  } cases[] = {{"Network", 1}, {"QvNet", 4}, {"vncmp", 2}, {"QvAVDev", 2}, {"QvAVNet", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t id = fw_.center.RegisterLogger(c.name, 0, 2, nullptr);
    ASSERT_NE(0u, id);
    EXPECT_EQ(c.level, Level(id));
    // Registering the same name again hands back the same id and no second logger.
    EXPECT_EQ(id, fw_.center.RegisterLogger(c.name, 0, 2, nullptr));
  }
  // The bad levels are reported once each, naming the logger, when the file is read.
  StartFrameworkLogger();
  // Init read the file before the framework logger existed, so the complaints could not reach
  // fwLines_ then. Reading it again produces them. The counts are checked without waiting, so the
  // test relies on the records being written by the time Reload returns.
  fw_.center.Reload();
  EXPECT_EQ(1, fwLines_.CountEnding("] Invalid logger level :0 for logger :vncmp use default level.\r\n"));
  EXPECT_EQ(1, fwLines_.CountEnding("] Invalid logger level :6 for logger :QvAVDev use default level.\r\n"));
}

TEST_F(LogCenterTest, AbsentConfigKeepsLevelTwoAndReportsFailure) {
  fw_.center.Init(configPath_.c_str(), home_.path().c_str(), 0);
  const uint64_t id = fw_.center.RegisterLogger("Network", 1, 2, nullptr);
  EXPECT_EQ(2, Level(id));
  StartFrameworkLogger();
  // LoadConfig answers 0 for a file it cannot load, and the framework logger gets one line naming
  // the path.
  EXPECT_EQ(0, fw_.center.LoadConfig());
  EXPECT_EQ(1, fwLines_.CountEnding("] Load log config file " + configPath_ + " failed.\r\n"));
}

TEST_F(LogCenterTest, ReloadAppliesChangedLevelOnceWithCallbackAndLog) {
  fw_.center.Init(configPath_.c_str(), home_.path().c_str(), 0);
  StartFrameworkLogger();
  const uint64_t id = fw_.center.RegisterLogger("Network", 0, 2, OnLevel);
  WriteText(configPath_, "<LogList><Log Name=\"network\" Level=\"1\"/></LogList>");
  fw_.center.Reload();
  // The second reload finds the level already at 1. The callback follows a change of level, not a
  // reading of the file, so the count stays at 1 even if the watcher reloads the file as well.
  fw_.center.Reload();
  EXPECT_EQ(1, Level(id));
  ASSERT_EQ(1u, CallbackCount());
  EXPECT_EQ(id, g_callbacks.calls[0].first);
  EXPECT_EQ(1, g_callbacks.calls[0].second);
  // This record may still be queued when Reload returns, hence the wait. It carries the name as
  // the file spells it, "network", not as it was registered.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return fwLines_.CountEnding("] LogLevel changed 2 to 1 for network\r\n") == 1; }));
}

// Entries are taken in file order. "a" is stored, the entry without a name ends the reading with a
// failure, and "b" behind it is not reached.
TEST_F(LogCenterTest, MalformedConfigKeepsWhatWasRead) {
  fw_.center.Init(configPath_.c_str(), home_.path().c_str(), 1);
  WriteText(configPath_, "<LogList><Log Name=\"a\" Level=\"3\"/><Log Level=\"1\"/><Log Name=\"b\" Level=\"4\"/></LogList>");
  EXPECT_EQ(0, fw_.center.LoadConfig());
  int32_t level = 0;
  EXPECT_TRUE(fw_.center.HasConfigLevel("a", &level));
  EXPECT_EQ(3, level);
  EXPECT_FALSE(fw_.center.HasConfigLevel("b", nullptr));
  // Broken XML leaves the table as it was.
  WriteText(configPath_, "<LogList><Log Name=\"a\" Level=");
  EXPECT_EQ(0, fw_.center.LoadConfig());
  EXPECT_TRUE(fw_.center.HasConfigLevel("a", &level));
  // No "LogList": an empty table.
  WriteText(configPath_, "<Other/>");
  EXPECT_EQ(0, fw_.center.LoadConfig());
  EXPECT_FALSE(fw_.center.HasConfigLevel("a", nullptr));
}

// Init and Uninit are run twice on one log centre, so this also shows that it can be started again
// after being stopped. Mode 1 keeps 30 days and mode 0 keeps 7.
TEST_F(LogCenterTest, RunModeSetsKeepDaysAndDirectoryGetsSlash) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    std::string dir = home_.path();
    // The path loses its final slash here, and LogDirectory must have it back.
    dir.pop_back();
    fw_.center.Init(configPath_.c_str(), dir.c_str(), mode);
    EXPECT_EQ(home_.path(), fw_.center.LogDirectory());
    EXPECT_EQ(mode == 1 ? 30 : 7, static_cast<Korvana::LogMgr*>(fw_.center.GetLogMgr())->GetKeepDays());
    fw_.center.Uninit();
    EXPECT_EQ(nullptr, fw_.center.GetLogMgr());
  }
}

TEST_F(LogCenterTest, RegistrationArgumentsAndWriters) {
  EXPECT_EQ(E_FAIL, fw_.center.AddLogWriter("x", &fwLines_));  // no manager yet
  fw_.center.Init(configPath_.c_str(), home_.path().c_str(), 0);
  EXPECT_EQ(0u, fw_.center.RegisterLogger(nullptr, 1, 2, nullptr));
  EXPECT_EQ(0, fw_.center.UnregisterLogger(0));
  EXPECT_EQ(E_FAIL, fw_.center.AddLogWriter(nullptr, &fwLines_));
  EXPECT_EQ(E_FAIL, fw_.center.RemoveLogWriter("x", nullptr));
  // Removing a writer that was never added still counts as success; a null writer does not.
  EXPECT_EQ(S_OK, fw_.center.RemoveLogWriter("x", &fwLines_));
  const uint64_t id = fw_.center.RegisterLogger("Gone", 0, 2, nullptr);
  EXPECT_EQ(0, fw_.center.UnregisterLogger(id));
  // 5 is the level read for an unknown id, so the logger is really gone.
  EXPECT_EQ(5, Level(id));
}

// The helpers hold one reference for all modules together. The first registration takes it, the
// second adds none, and the last unregistration gives it back, so refs goes 0, 1, 1, 1, 0.
TEST_F(LogCenterTest, ModuleHelpersShareOneLogCentreReference) {
  fw_.center.Init(configPath_.c_str(), home_.path().c_str(), 0);
  Korvana::ILogMgr* mgr = nullptr;
  uint64_t id = 0;
  EXPECT_EQ(E_FAIL, RegisterModuleLogger(nullptr, "QvNet", 1, &mgr, &id));
  EXPECT_EQ(E_FAIL, RegisterModuleLogger(&fw_, nullptr, 1, &mgr, &id));
  EXPECT_EQ(E_FAIL, RegisterModuleLogger(&fw_, "QvNet", 1, nullptr, &id));

  Korvana::ILogMgr* mgr2 = nullptr;
  uint64_t id2 = 0;
  ASSERT_EQ(S_OK, RegisterModuleLogger(&fw_, "QvNet", 0, &mgr, &id));
  ASSERT_EQ(S_OK, RegisterModuleLogger(&fw_, "vncmp", 0, &mgr2, &id2));
  EXPECT_EQ(fw_.center.GetLogMgr(), mgr);
  EXPECT_NE(0u, id);
  EXPECT_EQ(1, fw_.refs.load());  // taken once, by the first registration
  EXPECT_EQ(S_OK, UnregisterModuleLogger(id));
  EXPECT_EQ(1, fw_.refs.load());
  EXPECT_EQ(5, mgr->GetLogLevel(id));
  EXPECT_EQ(S_OK, UnregisterModuleLogger(id2));
  EXPECT_EQ(0, fw_.refs.load());
  EXPECT_EQ(S_OK, UnregisterModuleLogger(id2));  // nothing held: no-op

  // Framework handle: set once, cleared by its unregistration.
  ASSERT_EQ(S_OK, RegisterFrameworkLogger(&fw_, "Varnolt", 0));
  EXPECT_NE(0u, g_frameworkLog.id);
  // A second registration is refused while the handle is set, even with the same name.
  EXPECT_EQ(E_FAIL, RegisterFrameworkLogger(&fw_, "Varnolt", 0));
  EXPECT_EQ(S_OK, UnregisterFrameworkLogger());
  EXPECT_EQ(0u, g_frameworkLog.id);
  EXPECT_EQ(nullptr, g_frameworkLog.mgr);
  EXPECT_EQ(0, fw_.refs.load());
}

TEST_F(LogCenterTest, ModuleHelperFailuresReleaseTheReference) {
  // Deliberately not null, and the id not 0, so the checks below prove that a failed registration
  // resets both. The pointer is not dereferenced.
  Korvana::ILogMgr* mgr = reinterpret_cast<Korvana::ILogMgr*>(0x1);
  uint64_t id = 7;
  fw_.answerLogCenter = false;
  EXPECT_EQ(E_NOINTERFACE, RegisterModuleLogger(&fw_, "QvNet", 1, &mgr, &id));
  fw_.answerLogCenter = true;
  // Not started: the log centre has no manager, so registration fails.
  EXPECT_EQ(E_INVALIDARG, RegisterModuleLogger(&fw_, "QvNet", 1, &mgr, &id));
  EXPECT_EQ(nullptr, mgr);
  EXPECT_EQ(0u, id);
  // The second attempt did obtain the log centre before failing, so its reference must have been
  // released again.
  EXPECT_EQ(0, fw_.refs.load());
  // A module whose registration failed writes nothing.
  ModuleLogHandle h{mgr, id};
  // With a null manager the macro has to test the handle before calling anything on it, or this
  // statement would crash.
  KV_MODULE_LOG(h, 5, "never");
}

TEST_F(LogCenterTest, EditedConfigIsReloadedByTheWatcher) {
  WriteText(configPath_, "<LogList><Log Name=\"Network\" Level=\"2\"/></LogList>");
  fw_.center.Init(configPath_.c_str(), home_.path().c_str(), 0);
  const uint64_t id = fw_.center.RegisterLogger("Network", 0, 2, OnLevel);
  // An edit made before the watch is in place could go unnoticed, so the test waits for it before
  // writing.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return fw_.center.IsMonitoring(); }));
  WriteText(configPath_, "<LogList><Log Name=\"NETWORK\" Level=\"3\"/></LogList>");
  ASSERT_TRUE(testing_support::WaitUntil([&] { return Level(id) == 3; }));
  // The file first gives level 2, the same as the registration, so the move from 2 to 3 is the one
  // change reported.
  EXPECT_EQ(1u, CallbackCount());
}

TEST(FileUpdateMonitorTest, NotifiesOnlyForWatchedFileAndNotAfterStop) {
  testing_support::TempHome home;
  struct Counter : IFileUpdateNotify {
    // Atomic because the monitor may notify from its own thread while the test polls.
    std::atomic<int> n{0};
    void OnFileUpdate() override { ++n; }
  } counter;
  // Declared after the counter and so destroyed before it, which keeps the notified object alive
  // as long as the monitor.
  CFileUpdateMonitor monitor;
  std::string dir = home.path();
  dir.pop_back();
  monitor.SetDirectory(dir.c_str());
  monitor.AddFile((home.path() + "LogConfig.xml").c_str(), &counter);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return monitor.IsWatching(); }));
  // Written before the watched file, so a notification for it would push the count past 1 in the
  // final check.
  WriteText(home.path() + "other.xml", "<x/>");
  WriteText(home.path() + "LogConfig.xml", "<LogList/>");
  ASSERT_TRUE(testing_support::WaitUntil([&] { return counter.n >= 1; }));
  monitor.Stop();
  EXPECT_FALSE(monitor.IsWatching());
  const int seen = counter.n;
  WriteText(home.path() + "LogConfig.xml", "<LogList/>");
  EXPECT_EQ(seen, counter.n.load());
  // One notification in all: neither other.xml nor the temporary names used by WriteText counted.
  EXPECT_EQ(1, seen);
}

}  // namespace
