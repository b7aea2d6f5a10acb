// The built program run as a child process against a loopback conference
// server started here: what a user sees on its output, what the server sees
// of it, and how it ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "confserver/confserver.h"
#include "testing/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

extern char** environ;

namespace {

constexpr auto kBound = std::chrono::milliseconds(60000);
constexpr uint32_t kRoom = 800;
constexpr uint32_t kBotId = 4242;

// One run of the program with its three standard streams on pipes.
class Client {
 public:
  Client(const std::vector<std::string>& args, const std::string& home) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "KORVANA_HOME=", 13) != 0) env.emplace_back(*e);
    env.push_back("KORVANA_HOME=" + home);
    std::vector<std::string> argv{KORVANA_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execve(cargv[0], cargv.data(), cenv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    outReader_ = std::thread([this, fd = out[0]] { Drain(fd, &out_); });
    errReader_ = std::thread([this, fd = err[0]] { Drain(fd, &err_); });
  }
  ~Client() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    CloseInput();
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
  }

  bool started() const { return pid_ > 0; }
  void Write(const std::string& text) { ASSERT_EQ(static_cast<ssize_t>(text.size()), write(in_, text.data(), text.size())); }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  void Signal(int signo) { kill(pid_, signo); }
  std::string Out() {
    std::lock_guard<std::mutex> lock(mu_);
    return out_;
  }
  std::string Err() {
    std::lock_guard<std::mutex> lock(mu_);
    return err_;
  }
  bool OutHas(const std::string& text) {
    return testing_support::WaitUntil([&] { return Out().find(text) != std::string::npos; }, kBound);
  }
  bool ErrHas(const std::string& text) {
    return testing_support::WaitUntil([&] { return Err().find(text) != std::string::npos; }, kBound);
  }
  // The exit code, or -1 when it did not end in time (or ended by a signal).
  int Wait() {
    int status = 0;
    testing_support::WaitUntil(
        [&] {
          if (exited_) return true;
          if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          }
          return exited_;
        },
        kBound);
    if (!exited_) return -1;
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    return code_;
  }

 private:
  void Drain(int fd, std::string* into) {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mu_);
      into->append(buf, static_cast<size_t>(n));
    }
    close(fd);
  }

  pid_t pid_ = -1;
  int in_ = -1;
  bool exited_ = false;
  int code_ = -1;
  std::mutex mu_;
  std::string out_, err_;
  std::thread outReader_, errReader_;
};

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class ClientProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(server_.Start());
    anaId_ = server_.AddAccount({"ana", "pw-a", 0, "Ana", 2});
    server_.AddRoom({kRoom, "Daily", 16, false, ""});
    server_.AddRoom({801, "Secret", 16, false, "door"});
  }
  void TearDown() override { server_.Stop(); }

  // Each run gets a documents folder of its own.
  std::string Home(const std::string& name) {
    const std::string dir = home_.path() + name + "/";
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::vector<std::string> Args(const std::string& user, const std::string& password, uint32_t room,
                                const std::string& link = "") {
    std::vector<std::string> a{"--server", link.empty() ? server_.AddrLink() : link, "--user", user,
                               "--room", std::to_string(room)};
    if (!password.empty()) {
      a.push_back("--password");
      a.push_back(password);
    }
    return a;
  }
  static std::vector<std::string> WithRoomPassword(std::vector<std::string> args, const std::string& password) {
    args.insert(args.end(), {"--room-password", password});
    return args;
  }
  bool InRoom(uint32_t userId) {
    const std::vector<uint32_t> users = server_.RoomUsers(kRoom);
    return std::find(users.begin(), users.end(), userId) != users.end();
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  confserver::ConfServer server_{&factory_};
  uint32_t anaId_ = 0;
};

TEST_F(ClientProgramTest, JoinsSeesTheRoomChatsAndLeavesAtEndOfInput) {
  ASSERT_TRUE(server_.EnterScripted(kRoom, {kBotId, "bot", "Bot", 2, true, 1, {0}, 1}));
  Client ana(Args("ana", "pw-a", kRoom), Home("ana"));
  ASSERT_TRUE(ana.started());
  ASSERT_TRUE(ana.OutHas("joined room 800 \"Daily\" as Ana\n")) << ana.Out() << ana.Err();
  EXPECT_TRUE(ana.OutHas("present: Bot\n"));
  EXPECT_TRUE(InRoom(anaId_));

  // Room events arrive one line each, in order.
  ASSERT_TRUE(server_.ScriptedAudioState(kRoom, kBotId, 0, 2));
  ASSERT_TRUE(server_.ScriptedVideoState(kRoom, kBotId, 0, 2));
  ASSERT_TRUE(server_.ScriptedChat(kRoom, kBotId, "hello\nAna"));
  ASSERT_TRUE(ana.OutHas("chat Bot: hello Ana\n")) << ana.Out();
  const std::string seen = ana.Out();
  const size_t audio = seen.find("audio: Bot on\n");
  const size_t video = seen.find("video: Bot on (camera 0)\n");
  ASSERT_NE(std::string::npos, audio);
  ASSERT_NE(std::string::npos, video);
  EXPECT_LT(audio, video);

  // A guest joins: both see each other; a typed line reaches the guest
  // through the server.
  Client obs(Args("Obs", "", kRoom), Home("obs"));
  ASSERT_TRUE(obs.OutHas("joined room 800 \"Daily\" as Obs\n")) << obs.Out() << obs.Err();
  EXPECT_TRUE(obs.OutHas("present: Ana\n"));
  ASSERT_TRUE(ana.OutHas("enter: Obs\n"));
  ana.Write("hi from ana\n");
  ASSERT_TRUE(obs.OutHas("chat Ana: hi from ana\n")) << obs.Out();

  // End of input: the server sees Ana leave, the guest hears of it.
  ana.CloseInput();
  EXPECT_EQ(0, ana.Wait()) << ana.Err();
  EXPECT_NE(std::string::npos, ana.Out().find("left room 800\n"));
  EXPECT_TRUE(ana.Err().empty()) << ana.Err();
  EXPECT_FALSE(InRoom(anaId_));
  EXPECT_TRUE(obs.OutHas("leave: Ana\n"));

  // Ctrl-C leaves as cleanly.
  obs.Signal(SIGINT);
  EXPECT_EQ(0, obs.Wait()) << obs.Err();
  EXPECT_NE(std::string::npos, obs.Out().find("left room 800\n"));
  EXPECT_EQ(std::vector<uint32_t>{kBotId}, server_.RoomUsers(kRoom));
}

TEST_F(ClientProgramTest, FailuresGiveOneErrorLineAndExitCodeOne) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error;
  };
  const uint16_t closed = testing_support::FreePort(SOCK_STREAM);
  const std::vector<Case> cases = {
      {"wrong password", Args("ana", "nope", kRoom), "login refused by the server (code 6145)"},
      {"unknown room", Args("ana", "pw-a", 999), "room 999 not found on the server"},
      {"unreachable server", Args("ana", "pw-a", kRoom, "TCP:127.0.0.1:" + std::to_string(closed) + ";"),
       "cannot reach the server at TCP:127.0.0.1:" + std::to_string(closed) + ";"},
      {"room password missing", Args("ana", "pw-a", 801), "cannot enter room 801: room wants a password (code 8457)"},
      {"room password wrong", WithRoomPassword(Args("ana", "pw-a", 801), "window"),
       "cannot enter room 801: room password refused (code 8457)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Input stays open: the failure alone ends the program.
    Client client(c.args, Home("fail" + std::to_string(n++)));
    EXPECT_EQ(1, client.Wait());
    EXPECT_EQ("korvana: " + c.error + "\n", client.Err());
    EXPECT_EQ(std::string::npos, client.Out().find("joined"));
  }
  EXPECT_FALSE(InRoom(anaId_));
}

TEST_F(ClientProgramTest, RoomPasswordFromTheCommandLineOpensTheRoom) {
  Client client(WithRoomPassword(Args("ana", "pw-a", 801), "door"), Home("pw"));
  ASSERT_TRUE(client.OutHas("joined room 801 \"Secret\" as Ana\n")) << client.Err();
  client.CloseInput();
  EXPECT_EQ(0, client.Wait());
}

TEST_F(ClientProgramTest, LostConnectionAndKickEndWithAnError) {
  struct Case {
    const char* what;
    bool kick;
    std::string error;
  } cases[] = {
      {"dropped", false, "korvana: connection to the room was lost\n"},
      {"kicked", true, "korvana: removed from room 800 by the server\n"},
  };
  ASSERT_TRUE(server_.EnterScripted(kRoom, {kBotId, "bot", "Bot", 2, true, 1, {0}, 1}));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(Args("ana", "pw-a", kRoom), Home("lost" + std::to_string(n++)));
    ASSERT_TRUE(client.OutHas("joined room 800"));
    if (c.kick) {
      ASSERT_TRUE(server_.KickUser(kRoom, anaId_, kBotId));
    } else {
      ASSERT_TRUE(server_.DropClient(kRoom, anaId_));
    }
    EXPECT_EQ(1, client.Wait());
    EXPECT_EQ(c.error, client.Err());
    EXPECT_FALSE(InRoom(anaId_));
  }
}

TEST_F(ClientProgramTest, LinesTypedBeforeTheJoinAreSentOnceInside) {
  Client obs(Args("Obs", "", kRoom), Home("obs"));
  ASSERT_TRUE(obs.OutHas("joined room 800"));
  // All input at once, ended at once: the program still joins, sends and
  // then leaves.
  Client ana(Args("ana", "pw-a", kRoom), Home("ana"));
  ana.Write("early bird\n\nlast line without end");
  ana.CloseInput();
  EXPECT_EQ(0, ana.Wait()) << ana.Err();
  EXPECT_TRUE(obs.OutHas("chat Ana: early bird\n"));
  EXPECT_TRUE(obs.OutHas("chat Ana: last line without end\n"));
  EXPECT_TRUE(obs.OutHas("leave: Ana\n"));
}

TEST(ClientProgramArgs, HelpAndBadArguments) {
  testing_support::TempHome home;
  {
    Client help({"--help"}, home.path());
    EXPECT_EQ(0, help.Wait());
    for (const char* option : {"--server", "--user", "--password", "--room", "--room-password"})
      EXPECT_NE(std::string::npos, help.Out().find(option)) << option;
    EXPECT_TRUE(help.Err().empty());
  }
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--room", "x"},
      {"--room", "0"},
      {"--room"},
      {"--server", "nonsense", "--user", "a", "--room", "1"},
      {"--server", "TCP:127.0.0.1:99999;", "--user", "a", "--room", "1"},
      {"--server", "TCP:127.0.0.1:5;", "--room", "1"},
      {"--server", "TCP:127.0.0.1:5;", "--user", "a"},
      {"--user", ""},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    Client client(args, home.path());
    EXPECT_EQ(2, client.Wait());
    EXPECT_EQ(1u, Lines(client.Err())) << client.Err();
    EXPECT_EQ(0u, client.Err().rfind("korvana: ", 0));
    EXPECT_TRUE(client.Out().empty());
  }
}

TEST(ClientProgramDemo, DemoMeetingGreetsAnswersAndLeavesAtEndOfInput) {
  testing_support::TempHome home;
  Client client({"--user", "Ann"}, home.path());
  ASSERT_TRUE(client.OutHas("joined room 1000 \"Demo room\" as Ann\n")) << client.Err();
  ASSERT_TRUE(client.OutHas("enter: Bob\n"));
  EXPECT_TRUE(client.OutHas("audio: Bob on\n"));
  EXPECT_TRUE(client.OutHas("video: Bob on (camera 0)\n"));
  EXPECT_TRUE(client.OutHas("chat Bob: Hello Ann"));
  client.Write("ping\n");
  ASSERT_TRUE(client.OutHas("chat Bob: You said: ping\n"));
  // Bob's audio and video travel through the in-process media server.
  ASSERT_TRUE(client.OutHas("media: receiving audio and video from Bob\n")) << client.Out() << client.Err();
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_NE(std::string::npos, client.Out().find("left room 1000\n"));
  // The leave reports the frames played per stream, before the leave line.
  const std::string out = client.Out();
  const size_t report = out.find("media: user 9001 audio ");
  ASSERT_NE(std::string::npos, report) << out;
  EXPECT_LT(report, out.find("left room 1000\n"));
  unsigned long long audio = 0, video = 0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + report, "media: user 9001 audio %llu frames, video %llu frames", &audio,
                           &video))
      << out;
  EXPECT_GT(audio, 0u);
  EXPECT_GT(video, 0u);
  EXPECT_TRUE(client.Err().empty()) << client.Err();
  // The engine's own console output went to the log folder, not to ours.
  EXPECT_EQ(std::string::npos, client.Out().find("222"));
}

}  // namespace
