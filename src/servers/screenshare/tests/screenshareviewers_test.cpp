// Several viewers watch one share at once, each a process of its own (the
// viewer probe): every change of the shared desktop reaches every viewer,
// and each draws it pixel for pixel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/pixelhash.h"
#include "servers/screenshare/screenshareserver.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

extern char** environ;

namespace {

using servers::screenshare::ScreenShareServer;
using testing_support::PixelHash;
using testing_support::WaitUntil;

constexpr uint16_t kWatchAppId = 49;
constexpr auto kWatchBound = std::chrono::seconds(30);

// One viewer probe: started with the server's address, it reports a line
// for every update it drew; closing its input ends it.
class ProbeProcess {
 public:
  ProbeProcess(const std::string& link, uint16_t appId, uint32_t localUser, uint32_t remoteUser) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string app = std::to_string(appId);
    const std::string local = std::to_string(localUser);
    const std::string remote = std::to_string(remoteUser);
    const char* argv[] = {KORVANA_SHAREVIEWER_PROBE, link.c_str(), app.c_str(), local.c_str(), remote.c_str(),
                          nullptr};
    started_ = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    if (!started_) {
      close(out[0]);
      return;
    }
    reader_ = std::thread([this, fd = out[0]] { Read(fd); });
  }
  ~ProbeProcess() {
    if (Running()) kill(pid_, SIGKILL);
    Wait();
  }
  ProbeProcess(const ProbeProcess&) = delete;
  ProbeProcess& operator=(const ProbeProcess&) = delete;

  bool started() const { return started_; }
  // The last line reported ("" before any).
  std::string Last() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_;
  }
  int Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // Closes the probe's input and answers its exit status (-1 when it did
  // not exit normally).
  int Wait() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ > 0) {
      int st = 0;
      if (waitpid(pid_, &st, 0) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    return status_;
  }

 private:
  bool Running() const { return pid_ > 0; }
  void Read(int fd) {
    std::string pending;
    char buffer[512];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        std::lock_guard<std::mutex> lock(mu_);
        last_ = pending.substr(0, nl);
        ++lines_;
        pending.erase(0, nl + 1);
      }
    }
    close(fd);
  }

  pid_t pid_ = -1;
  bool started_ = false;
  int input_ = -1;
  int status_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string last_;
  int lines_ = 0;
};

// The line a probe writes once its view shows the server's desktop.
std::string ShowsLine(const ScreenShareServer& server) {
  const servers::screenshare::Desktop desk = server.CurrentDesktop();
  char hash[17];
  std::snprintf(hash, sizeof(hash), "%016" PRIx64, PixelHash(server.ExpectedPixels()));
  return std::to_string(desk.Width()) + "x" + std::to_string(desk.Height()) + " " + hash;
}

// Whether every probe's last line ends with what it should show.
bool AllShow(std::vector<std::unique_ptr<ProbeProcess>>& probes, const std::string& want) {
  for (auto& p : probes) {
    const std::string last = p->Last();
    if (last.size() < want.size() || last.compare(last.size() - want.size(), want.size(), want) != 0) return false;
  }
  return true;
}

TEST(ScreenShareViewers, ThreeViewerProcessesEachDrawEveryChange) {
  testing_support::TempHome home;
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  ScreenShareServer server(&factory);
  ScreenShareServer::Script script;
  script.width = 240;
  script.height = 160;
  script.bandHeight = 48;
  script.encodings = {5, 2, 0};
  server.SetScript(script);
  ASSERT_TRUE(server.Start(kWatchAppId));

  std::vector<std::unique_ptr<ProbeProcess>> probes;
  for (uint32_t user = 1; user <= 3; ++user) {
    probes.push_back(std::make_unique<ProbeProcess>(server.TcpLink(), kWatchAppId, 100 + user, 7));
    ASSERT_TRUE(probes.back()->started());
  }
  ASSERT_TRUE(server.WaitForLogins(3, 30000));
  // Each asks for the whole desktop and then waits for changes.
  ASSERT_TRUE(server.WaitForUpdateRequests(6, 30000));
  std::string want = ShowsLine(server);
  ASSERT_TRUE(WaitUntil([&] { return AllShow(probes, want); }, kWatchBound))
      << want << " | " << probes[0]->Last() << " | " << probes[1]->Last() << " | " << probes[2]->Last();

  // Changes, one after the other; after each every view shows the desktop.
  struct Step {
    const char* what;
    int kind;  // 0 change, 1 copy, 2 new size
    int x, y, w, h;
    uint32_t seed;
  };
  const Step steps[] = {
      {"a change at the top left", 0, 0, 0, 60, 40, 11},
      {"a change across two bands", 0, 100, 30, 120, 70, 12},
      {"a copy", 1, 0, 0, 50, 30, 13},
      {"a change at the bottom right corner", 0, 200, 130, 40, 30, 14},
      {"a new desktop size", 2, 0, 0, 200, 120, 0},
      {"a change after the new size", 0, 20, 20, 100, 80, 15},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.kind == 0) {
      ASSERT_TRUE(server.Change(s.x, s.y, s.w, s.h, s.seed));
    } else if (s.kind == 1) {
      ASSERT_TRUE(server.SendCopyRect(s.x, s.y, s.w, s.h, 150, 100));
    } else {
      ASSERT_TRUE(server.SendDesktopSize(static_cast<uint16_t>(s.w), static_cast<uint16_t>(s.h)));
    }
    const std::string before = want;
    want = ShowsLine(server);
    ASSERT_NE(before, want);
    ASSERT_TRUE(WaitUntil([&] { return AllShow(probes, want); }, kWatchBound))
        << want << " | " << probes[0]->Last() << " | " << probes[1]->Last() << " | " << probes[2]->Last();
  }
  for (auto& p : probes) EXPECT_EQ(0, p->Wait());
  EXPECT_TRUE(server.WaitForOpenSessions(0, 30000));
}

}  // namespace
