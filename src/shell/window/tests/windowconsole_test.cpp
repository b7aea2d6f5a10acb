// The window program's console split, in a child process whose standard
// output and error are files: the program's own lines stay there, whole
// and in order, every other line (partial ones and the engine's blank-line
// debug blocks included) goes to the log; what is written after the stop
// goes straight to the streams; a child that keeps a stream open does not
// hold the stop up.
#include "shell/window/windowconsole.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "testing/temphome.h"

namespace {

struct ConsoleSplitRun {
  std::string out;
  std::string err;
  std::string log;
  int status = -1;
};

// Runs body in a child whose streams and log are files of home, then after
// once the split stopped; what the files hold after the child ended.
template <typename Body, typename After>
ConsoleSplitRun ConsoleSplitInChild(const std::string& home, Body body, After after) {
  const std::string outPath = home + "out", errPath = home + "err", logPath = home + "log";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    shell::window::ConsoleSplit split;
    std::string error;
    if (!split.Start(open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), &error)) _exit(3);
    body();
    split.Stop();
    after();
    std::fprintf(stderr, "after the stop\n");
    std::fflush(stderr);
    _exit(0);
  }
  ConsoleSplitRun run;
  waitpid(pid, &run.status, 0);
  run.out = testing_support::ReadFile(outPath);
  run.err = testing_support::ReadFile(errPath);
  run.log = testing_support::ReadFile(logPath);
  return run;
}

TEST(WindowConsoleSplit, TheProgramsLinesStayAndTheRestGoesToTheLog) {
  testing_support::TempHome home;
  const ConsoleSplitRun run = ConsoleSplitInChild(home.path(), [] {
    std::fprintf(stderr, "korvana: one\n");
    std::fprintf(stderr, "taskID == 2,\xe4\xbb\xbb\xe5\x8a\xa1\xe5\xae\x8c\xe6\x88\x90\n");
    std::fprintf(stderr, "\n\n\n<singlevideoview.cpp | line:126 | method:x> Print: dealloc\n\n\n");
    std::printf("korvana: on the output\n");
    std::printf("Creat meetingMgrCfg.xml Success\n");
    std::fflush(stdout);
    // Another thread's lines, and a line written in pieces.
    std::thread([] {
      for (int i = 0; i < 100; ++i) std::fprintf(stderr, "korvana: line %d\n", i);
    }).join();
    std::fprintf(stderr, "korvana: in ");
    std::fprintf(stderr, "pieces\n");
    std::fprintf(stderr, "111");  // no line end, as the engine's mark
    std::fprintf(stderr, "\nkorvana: last, without its end");
  }, [] {});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "korvana: line " + std::to_string(i) + "\n";
  EXPECT_EQ(run.err, "korvana: one\n" + lines + "korvana: in pieces\nkorvana: last, without its endafter the stop\n");
  EXPECT_EQ(run.out, "korvana: on the output\n");
  // The two streams' other lines meet in the log, each stream's in order.
  std::string log = run.log;
  const std::string output = "Creat meetingMgrCfg.xml Success\n";
  const size_t at = log.find(output);
  ASSERT_NE(at, std::string::npos) << log;
  log.erase(at, output.size());
  EXPECT_EQ(log,
            "taskID == 2,\xe4\xbb\xbb\xe5\x8a\xa1\xe5\xae\x8c\xe6\x88\x90\n"
            "\n\n\n<singlevideoview.cpp | line:126 | method:x> Print: dealloc\n\n\n"
            "111\n");
}

TEST(WindowConsoleSplit, AChildHoldingAStreamDoesNotHoldTheStopUp) {
  testing_support::TempHome home;
  const auto start = std::chrono::steady_clock::now();
  pid_t holder = -1;
  const ConsoleSplitRun run = ConsoleSplitInChild(home.path(), [&holder] {
    std::fprintf(stderr, "korvana: before\n");
    holder = fork();
    if (holder == 0) {
      // Keeps the split's end of standard error open for a long while.
      sleep(60);
      _exit(0);
    }
  }, [&holder] {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  });
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.err, "korvana: before\nafter the stop\n");
  // Far below the holder's minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(45));
}

}  // namespace
