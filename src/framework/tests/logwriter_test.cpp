// Log writers: dated files, rotation by day and size, scrambling, console colours.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>

#include "framework/logwriters.h"
#include "testing/temphome.h"
#include "testing/timeutil.h"

using namespace Korvana;

namespace {

// FakeNow takes no arguments, so the time it answers lives at namespace scope and not in the
// fixture. It counts seconds, with the fraction after the point.
std::atomic<double> g_fakeNow{0};
double FakeNow() { return g_fakeNow.load(); }

// The buffer starts as zeroes and its last byte is held back from gethostname, so the name stays
// terminated even when it is cut to fit.
std::string Host() {
  char host[256] = {0};
  gethostname(host, sizeof(host) - 1);
  return host;
}

// Callers pass dir with its final slash. Clearing the whole struct first leaves each field not set
// here at zero, so a test only names what it needs. Scrambling is off unless asked for, which lets
// most tests compare file contents as plain text.
LoggerConfig MakeConfig(const std::string& dir, const char* name, int scramble = 0) {
  LoggerConfig c;
  memset(&c, 0, sizeof(c));
  snprintf(c.logDirectory, sizeof(c.logDirectory), "%s", dir.c_str());
  snprintf(c.name, sizeof(c.name), "%s", name);
  c.writerTypes = LOG_WRITER_FILE;
  c.scramble = scramble;
  return c;
}

// Drives the writers' clock by hand.
class LogWriterTest : public ::testing::Test {
 protected:
  // Only the clock is replaced; the other hooks keep their default behaviour. The installed
  // pointer refers to the fixture's own hooks_, so the fixture has to outlive the installation.
  void SetUp() override {
    hooks_ = *DefaultLogPlatformHooks();
    hooks_.CurrentTime = FakeNow;
    previous_ = InstallLogPlatformHooks(&hooks_);
  }
  // Runs before the fixture's members are destroyed, so the installed table is never one that has
  // already gone.
  void TearDown() override { InstallLogPlatformHooks(previous_); }

  // File names show whole seconds only, so the default quarter second does not appear in an
  // expected path. It keeps the clock off an exact second, as a real one would be.
  void SetNow(time_t t, double fraction = 0.25) { g_fakeNow = static_cast<double>(t) + fraction; }

  // Gives the path a writer is expected to choose, for example
  // log/2026-03-07/Network-<host>-05-04-24.log under the test's home. The home path already ends
  // in a slash.
  std::string FilePath(const char* name, const char* date, const char* time) {
    return home_.path() + "log/" + date + "/" + name + "-" + Host() + "-" + time + ".log";
  }

  testing_support::TempHome home_;
  LogPlatformHooks hooks_;
  const LogPlatformHooks* previous_ = nullptr;
};

// Both writers open their file in the same second, so only the logger name keeps the two apart.
// The record of level 4 joins the one of level 2 in the same file: the level does not choose the
// file.
TEST_F(LogWriterTest, FirstWriteOpensDatedFileNamedAfterLoggerHostAndTime) {
  SetNow(testing_support::LocalTime(2026, 3, 7, 5, 4, 24));
  LinuxFileLogWriter a(MakeConfig(home_.path(), "Network"));
  LinuxFileLogWriter b(MakeConfig(home_.path(), "QvNet"));
  EXPECT_EQ(5u, a.Write("one\r\n", 5, 2));
  EXPECT_EQ(5u, b.Write("two\r\n", 5, 2));
  EXPECT_EQ(5u, a.Write("three", 5, 4));
  EXPECT_EQ("one\r\nthree", testing_support::ReadFile(FilePath("Network", "2026-03-07", "05-04-24")));
  EXPECT_EQ("two\r\n", testing_support::ReadFile(FilePath("QvNet", "2026-03-07", "05-04-24")));
  EXPECT_EQ(FilePath("Network", "2026-03-07", "05-04-24"), a.CurrentPath());
}

// One second passes between 23:59:59 and 00:00:00, and it is the change of date, not the time gone
// by, that must open the second file.
TEST_F(LogWriterTest, NewDayOpensNewDatedFolderOnlyOnce) {
  SetNow(testing_support::LocalTime(2026, 1, 15, 23, 59, 59));
  LinuxFileLogWriter w(MakeConfig(home_.path(), "Varnolt"));
  w.Write("old\r\n", 5, 2);
  SetNow(testing_support::LocalTime(2026, 1, 16, 0, 0, 0), 0.1);
  w.Write("new1\r\n", 6, 2);
  // Still the same midnight second, now at .9 instead of .1. Were the file opened afresh here, it
  // would get the same name, and new1 could be lost or the text split.
  SetNow(testing_support::LocalTime(2026, 1, 16, 0, 0, 0), 0.9);
  w.Write("new2\r\n", 6, 2);
  // A later second of the same day keeps the file.
  SetNow(testing_support::LocalTime(2026, 1, 16, 0, 0, 5));
  w.Write("new3\r\n", 6, 2);
  EXPECT_EQ("old\r\n", testing_support::ReadFile(FilePath("Varnolt", "2026-01-15", "23-59-59")));
  EXPECT_EQ("new1\r\nnew2\r\nnew3\r\n", testing_support::ReadFile(FilePath("Varnolt", "2026-01-16", "00-00-00")));
}

TEST_F(LogWriterTest, ReopensAfterTenMebibytesUnderTheTimeOfReopening) {
  SetNow(testing_support::LocalTime(2026, 6, 1, 10, 0, 0));
  LinuxFileLogWriter w(MakeConfig(home_.path(), "QvAVNet"));
  std::string chunk(4000, 'x');
  chunk += "\r\n";
  const std::string first = FilePath("QvAVNet", "2026-06-01", "10-00-00");
  uint64_t total = 0;
  // Runs until the total first passes the limit. With a limit of 10485760 bytes that takes 2621
  // chunks of 4002 bytes, 10489242 in all, since 2620 chunks make only 10485240.
  while (total <= static_cast<uint64_t>(kLogFileMaxBytes)) {
    ASSERT_EQ(chunk.size(), w.Write(chunk.data(), chunk.size(), 2));
    total += chunk.size();
  }
  // The write that crosses the limit still belongs to the first file; the change comes with the
  // next record. A file can therefore end up longer than the limit by part of a record.
  ASSERT_EQ(first, w.CurrentPath());
  // The clock has to move before the next write, because the name is built from the time of
  // opening and the same second would give the same path again.
  SetNow(testing_support::LocalTime(2026, 6, 1, 10, 0, 7));
  w.Write("after\r\n", 7, 2);
  EXPECT_EQ("after\r\n", testing_support::ReadFile(FilePath("QvAVNet", "2026-06-01", "10-00-07")));
  struct stat st;
  ASSERT_EQ(0, stat(first.c_str(), &st));
  // The full total in the first file shows that no chunk was dropped or split at the limit and
  // that the last record did not land there too.
  EXPECT_EQ(total, static_cast<uint64_t>(st.st_size));
}

// Scrambling is an exclusive-or of each byte with a one-byte key. It keeps the length, and
// applying the same key again restores the text.
TEST_F(LogWriterTest, ScrambledFileDecodesWithTheSameKey) {
  // The key belongs to the process and not to a writer, so it is kept here and put back at the end
  // for the tests that follow.
  const uint8_t before = GetLogScrambleKey();
  EXPECT_NE(0, before);  // the built-in default scrambles
  for (uint8_t key : {before, static_cast<uint8_t>(0x3C)}) {
    SCOPED_TRACE(static_cast<int>(key));
    SetLogScrambleKey(key);
    testing_support::TempHome home;
    SetNow(testing_support::LocalTime(2026, 2, 2, 8, 0, key));
    LinuxFileLogWriter w(MakeConfig(home.path(), "vncmp", 1));
    const std::string line = " 2026-02-02 08:00:00.000001 T 0x1 a.cpp 1] secret-free text\r\n";
    EXPECT_EQ(line.size(), w.Write(line.data(), line.size(), 2));
    // The path is asked of the writer, since the seconds in this file's name come from the key and
    // are not spelled out here.
    std::string bytes = testing_support::ReadFile(w.CurrentPath());
    ASSERT_EQ(line.size(), bytes.size());
    EXPECT_NE(line, bytes);
    for (char& c : bytes) c = static_cast<char>(static_cast<uint8_t>(c) ^ key);
    EXPECT_EQ(line, bytes);
  }
  SetLogScrambleKey(before);
}

// The configured directory does not exist yet. The writer creates log/ and the dated folder below
// it but not the directory itself, so the first open fails.
TEST_F(LogWriterTest, FailedOpenWritesNothingAndRetriesOnNextRecord) {
  SetNow(testing_support::LocalTime(2026, 4, 4, 4, 4, 4));
  const std::string dir = home_.path() + "later/";
  LinuxFileLogWriter w(MakeConfig(dir, "QvAVDev"));
  EXPECT_EQ(0u, w.Write("lost\r\n", 6, 2));
  EXPECT_FALSE(w.IsOpen());
  ASSERT_EQ(0, mkdir(dir.c_str(), 0777));
  // The same writer tries the open again by itself once the directory is there. The record refused
  // earlier is not stored for later: only the second one is in the file.
  EXPECT_EQ(6u, w.Write("kept\r\n", 6, 2));
  EXPECT_EQ("kept\r\n", testing_support::ReadFile(dir + "log/2026-04-04/QvAVDev-" + Host() + "-04-04-04.log"));
}

bool ColourTerminal() { return true; }
bool NoTerminal() { return false; }

// Installs a hook table whose terminal answer is given, for one scope.
class TerminalHooks {
 public:
  // Starts from the default table, so the clock and the other hooks stay real and only the
  // terminal question gets a fixed answer.
  explicit TerminalHooks(bool (*isColourTerminal)()) {
    hooks_ = *DefaultLogPlatformHooks();
    hooks_.IsColourTerminal = isColourTerminal;
    previous_ = InstallLogPlatformHooks(&hooks_);
  }
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
  ~TerminalHooks() { InstallLogPlatformHooks(previous_); }

 private:
  LogPlatformHooks hooks_;
  const LogPlatformHooks* previous_;
};

// Level 3 is shown in yellow and levels 4 and 5 in red, with the reset sequence after the line
// end. A level outside the known range, such as 9, is written plain. On a terminal the carriage
// return stays.
TEST(LogConsoleWriter, ColoursWarningsAndErrorsOnly) {
  // Capturing sends standard error to a file, which would switch colours off; the fixed answer is
  // what lets them appear in the captured text.
  TerminalHooks terminal(ColourTerminal);
  struct Case {
    int32_t level;
    std::string expected;
  } cases[] = {
      {1, "line\r\n"},
      {2, "line\r\n"},
      {3, "\33[0;33mline\r\n\33[m"},
      {4, "\33[0;31mline\r\n\33[m"},
      {5, "\33[0;31mline\r\n\33[m"},
      {9, "line\r\n"},
  };
  LinuxConsoleLogWriter w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ::testing::internal::CaptureStderr();
    w.Write("line\r\n", 6, c.level);
    EXPECT_EQ(c.expected, ::testing::internal::GetCapturedStderr());
  }
}

TEST(LogConsoleWriter, OffATerminalLinesArePlainWithoutColoursOrCarriageReturns) {
  TerminalHooks terminal(NoTerminal);
  LinuxConsoleLogWriter w;
  for (int32_t level : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(level);
    ::testing::internal::CaptureStderr();
    // The answer counts the bytes that went out, not those passed in: 10 bytes less two carriage
    // returns make 8.
    EXPECT_EQ(8u, w.Write("one\r\ntwo\r\n", 10, level));
    EXPECT_EQ("one\ntwo\n", ::testing::internal::GetCapturedStderr());
  }
}

TEST(LogConsoleWriter, StandardErrorOnAFileIsNoColourTerminal) {
  // Whatever TERM says: here standard error is captured into a file.
  const char* old = getenv("TERM");
  // Copied before setenv, which may change or free the text that getenv pointed to.
  const std::string saved = old != nullptr ? old : "";
  // With TERM naming a colour terminal, only the check of standard error itself can give the
  // answer false.
  setenv("TERM", "xterm", 1);
  ::testing::internal::CaptureStderr();
  const bool colour = DefaultLogPlatformHooks()->IsColourTerminal();
  ::testing::internal::GetCapturedStderr();
  // An unset variable and an empty one are different states, so each is restored in its own way.
  if (old != nullptr) {
    setenv("TERM", saved.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
  EXPECT_FALSE(colour);
}

TEST_F(LogWriterTest, FilesAndFoldersAreTheOwnersOnlyWhateverTheUmask) {
  // With no umask the modes on disk are exactly those the writer asks for; a usual mask such as
  // 022 would hide group or other write bits that were too wide.
  const mode_t before = umask(0);
  SetNow(testing_support::LocalTime(2026, 8, 9, 10, 11, 12));
  LinuxFileLogWriter w(MakeConfig(home_.path(), "QvNet", 1));
  const uint32_t written = w.Write("line\r\n", 6, 2);
  // Put back before the first ASSERT, which could otherwise leave the test with the process still
  // unmasked.
  umask(before);
  ASSERT_EQ(6u, written);
  struct Case {
    std::string path;
    mode_t mode;
  } cases[] = {
      {home_.path() + "log", 0700},
      {home_.path() + "log/2026-08-09", 0700},
      {FilePath("QvNet", "2026-08-09", "10-11-12"), 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat st;
    ASSERT_EQ(0, stat(c.path.c_str(), &st));
    // The mask drops the file type from st_mode and keeps the permission bits, with the set-id and
    // sticky bits among them.
    EXPECT_EQ(c.mode, st.st_mode & 07777);
  }
}

// The reader is not told which kind of file it gets. The text mixes capitals, digits and bytes
// above 0x7f, so that none of these make plain text pass for scrambled.
TEST_F(LogWriterTest, ReaderGivesBackThePlainTextOfScrambledAndPlainFiles) {
  SetNow(testing_support::LocalTime(2026, 9, 1, 7, 0, 0));
  const std::string text =
      " 2026-09-01 07:00:00.000001 T 0x7f01 wsession.cpp 88] Session Disconnect,so reconnect session,sessionid = 3.\r\n"
      " 2026-09-01 07:00:00.000002 E 0x7f01 confmainaction.cpp 12] UPPER 123 \xc3\xa9t\xc3\xa9\r\n";
  for (int scramble : {1, 0}) {
    SCOPED_TRACE(scramble);
    testing_support::TempHome home;
    LinuxFileLogWriter w(MakeConfig(home.path(), "QvNet", scramble));
    ASSERT_EQ(text.size(), w.Write(text.data(), static_cast<uint32_t>(text.size()), 2));
    const std::string bytes = testing_support::ReadFile(w.CurrentPath());
    EXPECT_EQ(scramble == 1, bytes != text);
    EXPECT_EQ(scramble == 1, LooksScrambled(bytes));
    std::string read;
    std::string error;
    ASSERT_TRUE(ReadLogFileText(w.CurrentPath(), &read, &error)) << error;
    EXPECT_EQ(text, read);
  }
  std::string error;
  EXPECT_FALSE(ReadLogFileText(home_.path() + "missing.log", nullptr, &error));
  EXPECT_NE(std::string::npos, error.find("missing.log"));
  // A device or a pipe in a log file's place is refused at once: reading
  // /dev/zero would never end, and opening a pipe nobody writes would block.
  const std::string fifo = home_.path() + "pipe.log";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (const std::string& path : {std::string("/dev/zero"), fifo}) {
    // Cleared so that a message left from the path before cannot satisfy the check below.
    error.clear();
    EXPECT_FALSE(ReadLogFileText(path, nullptr, &error)) << path;
    EXPECT_NE(std::string::npos, error.find("not a regular file")) << error;
  }
}

TEST(LogScramble, TextIsToldFromScrambledTextByTheBytesItReadsAs) {
  const std::string lines[] = {
      "",
      " 2026-01-01 00:00:00.000000 T 0x1 a.cpp 1] x\r\n",
      "plain console line without carriage return\n",
      "222",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // Sized beforehand, because scrambling writes straight into the string's storage and does not
    // grow it.
    std::string scrambled(line.size(), '\0');
    ScrambleLogBytes(line.data(), scrambled.data(), line.size());
    EXPECT_FALSE(LooksScrambled(line));
    std::string decoded = scrambled;
    DecodeLogBytes(&decoded);
    // Text without letters reads the same either way and is left alone.
    if (line.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) continue;
    EXPECT_TRUE(LooksScrambled(scrambled));
    EXPECT_EQ(line, decoded);
  }
}

TEST(LogWriterFactoryTest, PlatformFactoryMakesWritersByTypeBit) {
  InitLogPlatform();
  // The platform's factory registers itself during InitLogPlatform, so this order matters: a
  // factory made before it could hold the place.
  ASSERT_NE(nullptr, LogWriterFactory::Instance());
  // A later factory does not replace the platform one.
  LogWriterFactory other;
  EXPECT_NE(&other, LogWriterFactory::Instance());
  LoggerConfig c = MakeConfig("/tmp/", "x");
  ILogWriter* file = LogWriterFactory::CreateWriter(LOG_WRITER_FILE, c);
  ILogWriter* console = LogWriterFactory::CreateWriter(LOG_WRITER_CONSOLE, c);
  ILogWriter* debug = LogWriterFactory::CreateWriter(LOG_WRITER_DEBUG, c);
  EXPECT_NE(nullptr, dynamic_cast<LinuxFileLogWriter*>(file));
  EXPECT_NE(nullptr, dynamic_cast<LinuxConsoleLogWriter*>(console));
  EXPECT_NE(nullptr, dynamic_cast<LinuxDebugLogWriter*>(debug));
  // The debug writer discards the record and answers 0, even at level 5.
  EXPECT_EQ(0u, debug->Write("x", 1, 5));
  // The type has to name exactly one writer. Values such as 3 or 8 give null instead of a nearest
  // match.
  EXPECT_EQ(nullptr, LogWriterFactory::CreateWriter(3, c));
  EXPECT_EQ(nullptr, LogWriterFactory::CreateWriter(8, c));
  // The caller owns what the factory returns and deletes it through the interface.
  delete file;
  delete console;
  delete debug;
  UninitLogPlatform();
  // Once the platform is shut down, asking for a writer gives null, even for a type that worked
  // before.
  EXPECT_EQ(nullptr, LogWriterFactory::CreateWriter(LOG_WRITER_FILE, c));
}

// The base name is whatever follows the last slash, so a path without one comes back whole and
// "/x/" gives an empty name. The module directory keeps its final slash, which lets a file name be
// appended directly.
TEST(LogPlatformHooksTest, BaseNameAndModuleDirectory) {
  const LogPlatformHooks* h = DefaultLogPlatformHooks();
  EXPECT_STREQ("a.cpp", h->BaseName("/x/y/a.cpp"));
  EXPECT_STREQ("a.cpp", h->BaseName("a.cpp"));
  EXPECT_STREQ("", h->BaseName("/x/"));
  std::string dir = h->GetModuleDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ('/', dir.back());
  EXPECT_TRUE(testing_support::PathExists(dir));
}

}  // namespace
