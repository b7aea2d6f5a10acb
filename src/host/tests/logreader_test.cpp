// `korvana log`: the reader gives a scrambled engine file's text back and a
// plain file as it is, with LF line ends; a folder's log files newest first,
// each under its own header, without following links or going deeper than
// the logs' layout; a path that cannot be read is one error line.
#include "host/logreader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "framework/logwriters.h"
#include "testing/temphome.h"

namespace {

using testing_support::TempHome;

// What a FILE* received, read back once the reader is done.
class LogReaderCapture {
 public:
  LogReaderCapture() : file_(std::tmpfile()) {}
  ~LogReaderCapture() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FILE* get() const { return file_; }
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  FILE* file_;
};

std::string LogReaderScrambled(const std::string& text) {
  std::string out(text.size(), '\0');
  Korvana::ScrambleLogBytes(text.data(), out.data(), text.size());
  return out;
}

// Sets a file's modification time to t seconds since 1970.
void LogReaderTouch(const std::string& path, time_t t) {
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

TEST(LogReader, AScrambledEngineFileReadsAsPlainTextWithLfEnds) {
  TempHome home;
  const std::string path = home.path() + "engine.log";
  ASSERT_TRUE(testing_support::WriteFile(path, LogReaderScrambled("first line\r\nsecond 100% line\r\n")));
  ASSERT_EQ(std::string::npos, testing_support::ReadFile(path).find("first line"));
  LogReaderCapture out, err;
  EXPECT_EQ(0, host::RunLogReader(path, out.get(), err.get()));
  EXPECT_EQ("first line\nsecond 100% line\n", out.Text());
  EXPECT_EQ("", err.Text());
}

TEST(LogReader, AFolderIsReadNewestFirstWithoutLinksOrDeeperTrees) {
  TempHome home;
  const std::string logs = home.path() + "log/";
  for (const char* folder : {"log", "log/2026-12-16", "log/app", "log/a", "log/a/b", "log/a/b/c", "log/a/b/c/d"}) {
    ASSERT_EQ(0, mkdir((home.path() + folder).c_str(), 0700)) << folder;
  }
  const struct {
    const char* path;
    std::string bytes;
    time_t mtime;
  } files[] = {
      {"2026-12-16/engine.log", LogReaderScrambled("engine text\r\n"), 1000},
      {"app/app.log", "app line without an end", 3000},
      {"console.log", "console line\n", 2000},
      {"notes.txt", "not a log\n", 4000},
      {"a/b/c/three.log", "three deep\n", 500},
      {"a/b/c/d/four.log", "too deep\n", 5000},
  };
  for (const auto& f : files) {
    ASSERT_TRUE(testing_support::WriteFile(logs + f.path, f.bytes));
    LogReaderTouch(logs + f.path, f.mtime);
  }
  ASSERT_EQ(0, symlink((logs + "console.log").c_str(), (logs + "link.log").c_str()));
  LogReaderTouch(logs + "link.log", 6000);

  EXPECT_EQ((std::vector<std::string>{logs + "app/app.log", logs + "console.log", logs + "2026-12-16/engine.log",
                                      logs + "a/b/c/three.log"}),
            host::ListLogFiles(logs));
  LogReaderCapture out, err;
  // The documents folder's "log" folder when no path is given.
  EXPECT_EQ(0, host::RunLogReader("", out.get(), err.get()));
  EXPECT_EQ("==> " + logs + "app/app.log <==\napp line without an end\n"
            "\n==> " + logs + "console.log <==\nconsole line\n"
            "\n==> " + logs + "2026-12-16/engine.log <==\nengine text\n"
            "\n==> " + logs + "a/b/c/three.log <==\nthree deep\n",
            out.Text());
  EXPECT_EQ("", err.Text());
}

TEST(LogReader, WhatCannotBeReadIsOneErrorLine) {
  TempHome home;
  ASSERT_EQ(0, mkdir((home.path() + "empty").c_str(), 0700));
  for (const std::string& path : {home.path() + "missing.log", home.path() + "empty"}) {
    SCOPED_TRACE(path);
    LogReaderCapture out, err;
    EXPECT_EQ(1, host::RunLogReader(path, out.get(), err.get()));
    const std::string error = err.Text();
    EXPECT_EQ(0u, error.rfind("korvana: ", 0)) << error;
    EXPECT_EQ(error.size() - 1, error.find('\n')) << error;
    EXPECT_EQ("", out.Text());
  }
}

}  // namespace
