// The built program run as a child process against a loopback conference
// server started here: what a user sees on its output, what the server sees
// of it, and how it ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/deviceinfo.h"
#include "childclient.h"
#include "servers/collector/collector.h"
#include "demo/demoscript.h"
#include "servers/conference/confserver.h"
#include "demo/democollector.h"
#include "demo/demoweb.h"
#include "host/clientrunner.h"
#include "host/consoleinput.h"
#include "platform/video/viewdump.h"
#include "tcprelay.h"
#include "servers/sessionhost/netlayer.h"
#include "pureftpd/pureftpd.h"
#include "services/features.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "servers/videopattern/videopattern.h"
#include "viewdumps.h"
#include "servers/webapi/webapiserver.h"


namespace {

using hosttest::Client;
using hosttest::kBound;

constexpr uint32_t kRoom = 800;
constexpr uint32_t kBotId = 4242;

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The master side of a pseudo-terminal whose slave a client takes as its
// terminal; what the client writes to the terminal is collected.
class Terminal {
 public:
  Terminal() {
    char name[128] = {};
    // The test keeps the slave open as well, so that the master never reads
    // as hung up while no client holds the terminal.
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    name_ = name;
    reader_ = std::thread([this] {
      char buf[256];
      for (;;) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 200) < 0 || stop_) break;
        if (p.revents == 0) continue;
        const ssize_t n = read(master_, buf, sizeof(buf));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mu_);
        shown_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~Terminal() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  const std::string& name() const { return name_; }
  void Type(const std::string& text) { ASSERT_EQ(static_cast<ssize_t>(text.size()), write(master_, text.data(), text.size())); }
  std::string Shown() {
    std::lock_guard<std::mutex> lock(mu_);
    return shown_;
  }
  bool Shows(const std::string& text) {
    return testing_support::WaitUntil([&] { return Shown().find(text) != std::string::npos; }, kBound);
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string shown_;
  std::thread reader_;
};

// Every file and folder under root, with its mode bits.
std::vector<std::pair<std::string, mode_t>> Modes(const std::string& root) {
  std::vector<std::pair<std::string, mode_t>> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) == 0) out.emplace_back(it->path().string(), st.st_mode);
  }
  return out;
}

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
                                const std::string& link = "", const std::vector<std::string>& more = {}) {
    std::vector<std::string> a{"--server", link.empty() ? server_.AddrLink() : link, "--user", user,
                               "--room", std::to_string(room)};
    a.insert(a.end(), more.begin(), more.end());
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
  servers::conference::ConfServer server_{&factory_};
  uint32_t anaId_ = 0;
};

TEST_F(ClientProgramTest, JoinsSeesTheRoomChatsAndLeavesAtEndOfInput) {
  ASSERT_TRUE(server_.EnterScripted(kRoom, {kBotId, "bot", "Bot", 2, true, 1, {0}, 1}));
  Client ana(Args("ana", "pw-a", kRoom), Home("ana"));
  ASSERT_TRUE(ana.started());
  ASSERT_TRUE(ana.OutHas("joined room 800 \"Daily\" as Ana\n")) << ana.Out() << ana.Err();
  EXPECT_TRUE(ana.SeesAlreadyThere("Bot")) << ana.Out();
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
  EXPECT_TRUE(obs.SeesAlreadyThere("Ana")) << obs.Out();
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
  const uint16_t closed = servers::sessionhost::FreePort(SOCK_STREAM);
  const std::vector<Case> cases = {
      {"wrong password", Args("ana", "nope", kRoom),
       "sign-in: account failed: 669 The user name or the password is wrong."},
      {"unknown room", Args("ana", "pw-a", 999), "room 999 not found on the server"},
      {"unreachable server", Args("ana", "pw-a", kRoom, "TCP:127.0.0.1:" + std::to_string(closed) + ";"),
       "sign-in: entrance configuration failed: 666 The server 127.0.0.1:" + std::to_string(closed) +
           " refused the connection or cannot be reached."},
      {"room password missing", Args("ana", "pw-a", 801),
       "cannot enter room 801: room wants a password (give it with --room-password-file FILE or "
       "KORVANA_ROOM_PASSWORD) (code 8457)"},
      {"room password wrong", WithRoomPassword(Args("ana", "pw-a", 801), "window"),
       "cannot enter room 801: room password refused (give the right one with --room-password-file FILE or "
       "KORVANA_ROOM_PASSWORD) (code 8457)"},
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

// A login server that refuses the connection or never answers ends the way
// in at its first step, the entrance configuration, with code 1 and the
// reason, while the input is still open; no step before says "ok". The
// silent server's wait is shortened through the user default.
TEST_F(ClientProgramTest, AClosedOrSilentServerEndsTheWayInAtOnceSayingWhy) {
  const uint16_t closed = servers::sessionhost::FreePort(SOCK_STREAM);
  // Listens, so connections are made, but never reads nor answers.
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(silent, 16));
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len));
  const std::string closedLink = "TCP:127.0.0.1:" + std::to_string(closed) + ";";
  const std::string silentLink = "TCP:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + ";";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error;  // the line's start
    std::string key;    // its text's key, or words of the text
    std::string words;
  };
  const std::vector<Case> cases = {
      {"closed port, account", Args("ana", "pw-a", kRoom, closedLink), "sign-in: entrance configuration failed: 666 ",
       "ServerRefusedMsg", "refused"},
      {"closed port, by number", Args("Obs", "", kRoom, closedLink), "join: entrance configuration failed: 666 ",
       "ServerRefusedMsg", "refused"},
      {"silent server, account", Args("ana", "pw-a", kRoom, silentLink), "sign-in: entrance configuration failed: 666 ",
       "ServerNoAnswerMsg", "did not answer within 2 s"},
      {"silent server, by number", Args("Obs", "", kRoom, silentLink), "join: entrance configuration failed: 666 ",
       "ServerNoAnswerMsg", "did not answer within 2 s"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string home = Home("unreachable" + std::to_string(n++));
    {
      std::ofstream defaults(home + "userdefaults.json");
      defaults << "{\"entranceConfigTimeOutMs\": 1500}";
    }
    Client client(c.args, home);
    EXPECT_EQ(1, client.Wait());
    const std::string err = client.Err();
    EXPECT_EQ(0u, err.find("korvana: " + c.error)) << err;
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_TRUE(err.find(c.key) != std::string::npos || err.find(c.words) != std::string::npos) << err;
    EXPECT_EQ(std::string::npos, client.Out().find(": ok")) << client.Out();
  }
  close(silent);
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

// What a command prints to its standard output (the test's own tools).
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// The text after prefix up to the end of its line, or "".
std::string LineAfter(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return "";
  const size_t start = at + prefix.size();
  return text.substr(start, text.find('\n', start) - start);
}

// Every file under root holding text.
std::vector<std::string> FilesHolding(const std::string& root, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& [path, mode] : Modes(root)) {
    if (S_ISREG(mode) && testing_support::ReadFile(path).find(text) != std::string::npos) found.push_back(path);
  }
  return found;
}

// "/report TEXT" packs a report of the text with the recent logs: kept in
// the documents folder without a report server, sent by FTP into the
// report server's dated folder with one (and then removed here).
TEST_F(ClientProgramTest, ReportsAreKeptWithoutAServerAndSentToTheReportServer) {
  {
    const std::string home = Home("report-kept");
    Client ana(Args("ana", "pw-a", kRoom), home);
    ASSERT_TRUE(ana.OutHas("joined room 800"));
    ana.Write("/report\n/report the sound broke up\n");
    ASSERT_TRUE(ana.OutHas("report: no report server (--report-server); the package lies in ")) << ana.Err();
    ASSERT_TRUE(ana.ErrHas("report: \"/report TEXT\" needs a few words on what went wrong\n"));
    const std::string zip = LineAfter(ana.Out(), "the package lies in ");
    ana.CloseInput();
    EXPECT_EQ(0, ana.Wait()) << ana.Err();
    EXPECT_EQ(1u, Lines(ana.Err())) << ana.Err();
    ASSERT_EQ(0u, zip.rfind(home, 0)) << zip;
    EXPECT_EQ(std::string::npos, zip.find('/', home.size())) << zip;
    // Named by the moment and eight random digits.
    EXPECT_TRUE(std::regex_match(zip.substr(home.size()),
                                 std::regex(R"([0-9]{4}(-[0-9]{2}){5}-\{[0-9]{8}\}\.zip)"))) << zip;
    // The zip holds the report and the logs; the package folder is gone.
    const std::string list = CommandOutput("unzip -Z1 '" + zip + "'");
    EXPECT_NE(std::string::npos, list.find("Report.xml\n")) << list;
    EXPECT_NE(std::string::npos, list.find("log/app/")) << list;
    const std::string report = CommandOutput("unzip -p '" + zip + "' Report.xml");
    EXPECT_NE(std::string::npos, report.find("<desc>the sound broke up</desc>")) << report;
    EXPECT_NE(std::string::npos, report.find("<code></code>")) << report;
    EXPECT_FALSE(std::filesystem::exists(home + "logDoc"));
    EXPECT_EQ(std::string::npos, CommandOutput("unzip -p '" + zip + "'").find("pw-a"));
    // The app's own log: the lines of the run, the last one written just
    // before the end.
    const std::vector<std::string> appLog = FilesHolding(home + "log/app/", "korvana ended with exit code 0");
    ASSERT_EQ(1u, appLog.size());
    EXPECT_NE(std::string::npos, testing_support::ReadFile(appLog[0]).find("[INFO]  > [")) << appLog[0];
  }
  testing_support::PureFtpd ftp;
  ASSERT_TRUE(ftp.StartAndGreet());
  const std::string home = Home("report-sent");
  ASSERT_TRUE(testing_support::WriteFile(home + "report-pw", ftp.options().password + "\n"));
  Client ana(Args("ana", "pw-a", kRoom, "",
                  {"--report-server", ftp.HostPort(), "--report-password-file", home + "report-pw"}),
             home);
  ASSERT_TRUE(ana.OutHas("joined room 800"));
  ana.Write("/report the picture froze\n");
  const std::string prefix = "report: sent to ftp://" + ftp.HostPort() + "/ios/manual/";
  ASSERT_TRUE(ana.OutHas(prefix)) << ana.Out() << ana.Err();
  EXPECT_TRUE(ana.OutHas("report: 100% sent\n"));
  EXPECT_LT(ana.Out().find("report: sending "), ana.Out().find("report: 100% sent\n"));
  const std::string remote = LineAfter(ana.Out(), prefix);
  ana.CloseInput();
  EXPECT_EQ(0, ana.Wait()) << ana.Err();
  EXPECT_TRUE(ana.Err().empty()) << ana.Err();
  // Today's folder holds the zip; the copy here and the package are gone.
  const std::string date = remote.substr(0, remote.find('/'));
  const std::string name = remote.substr(remote.find('/') + 1);
  ASSERT_EQ(10u, date.size()) << remote;
  const std::string landed = ftp.root() + "/ios/manual/" + date + "/" + name;
  ASSERT_TRUE(std::filesystem::exists(landed)) << landed;
  EXPECT_NE(std::string::npos,
            CommandOutput("unzip -p '" + landed + "' Report.xml").find("<desc>the picture froze</desc>"));
  EXPECT_FALSE(std::filesystem::exists(home + name));
  EXPECT_FALSE(std::filesystem::exists(home + "logDoc"));
  // The report account's password is shown and logged nowhere.
  EXPECT_EQ(std::string::npos, ana.Out().find(ftp.options().password));
  EXPECT_EQ((std::vector<std::string>{home + "report-pw"}), FilesHolding(home, ftp.options().password));
}

TEST(ClientProgramArgs, HelpAndBadArguments) {
  testing_support::TempHome home;
  {
    Client help({"--help"}, home.path());
    EXPECT_EQ(0, help.Wait());
    const std::string out = help.Out();
    for (const char* option : {"--server", "--user", "--password", "--room", "--room-password", "--password-file",
                               "--room-password-file", "KORVANA_PASSWORD", "KORVANA_ROOM_PASSWORD", " log ",
                               "--web-config", "--web-ca", "joined the meeting's group", "left the meeting's group",
                               "is online (in a meeting)", "/files", "/get N", "/put PATH", "/help", "/quit",
                               "SHA-256", "host:port"})
      EXPECT_NE(std::string::npos, out.find(option)) << option;
    // Named as the program, not by the path it was started from; the
    // synopsis (up to the example) names every option.
    EXPECT_EQ(0u, out.find("korvana ")) << out;
    EXPECT_EQ(std::string::npos, out.find(KORVANA_EXE)) << out;
    const std::string synopsis = out.substr(0, out.find("\nExample: korvana --server "));
    ASSERT_NE(out.size(), synopsis.size()) << out;
    for (const char* option : {"--server", "--user", "--room", "--password", "--password-file", "--room-password",
                               "--room-password-file", "--microphone", "--speaker", "--features", "--web-config",
                               "--web-ca", "--help", "korvana log"})
      EXPECT_NE(std::string::npos, synopsis.find(option)) << option;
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
  const size_t report = out.find("media: Bob (id 9001): audio ");
  ASSERT_NE(std::string::npos, report) << out;
  EXPECT_LT(report, out.find("left room 1000\n"));
  unsigned long long audio = 0, video = 0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + report, "media: Bob (id 9001): audio %llu frames, video %llu frames", &audio,
                           &video))
      << out;
  EXPECT_GT(audio, 0u);
  EXPECT_GT(video, 0u);
  EXPECT_TRUE(client.Err().empty()) << client.Err();
  // The demo's analytics service heard of the launch and the room's time.
  EXPECT_NE(std::string::npos,
            out.find("usage reports: the demo's analytics service received 1 event (launch) and 1 page time\n"))
      << out;
  // The engine's own console output went to the log folder, not to ours:
  // its room-template mark ("111" or "222", written without a line end)
  // would start one of our lines. Numbers inside our lines (whiteboard and
  // object ids, counts) may hold the same digits.
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(0u, line.rfind("222", 0)) << line;
    EXPECT_NE(0u, line.rfind("111", 0)) << line;
  }
}

// Bob's greeting carries an emoticon code; what is said to him alone he
// answers alone; once he shares his desktop he asks a vote of two questions
// and presents; an answer that reaches him brings back the results with the
// ticks counted. Answers the program cannot send are refused, saying why.
TEST(ClientProgramDemo, BobGreetsWithAnEmoticonAnswersPrivatelyAndCountsTheVote) {
  testing_support::TempHome home;
  Client client({"--user", "Ann"}, home.path());
  ASSERT_TRUE(client.OutHas("joined room 1000 \"Demo room\" as Ann\n")) << client.Err();
  ASSERT_TRUE(client.OutHas(std::string(" ") + demo::DemoScript::kGreetingEmoticon + "\n")) << client.Out();
  EXPECT_TRUE(client.OutHas("chat Bob: Hello Ann")) << client.Out();
  client.Write("/to Bob just between us\n");
  ASSERT_TRUE(client.OutHas("chat Bob (to you): You said to me: just between us\n")) << client.Out() << client.Err();
  client.Write("/to Nobody hello\n");
  EXPECT_TRUE(client.ErrHas("chat: nobody named \"Nobody\" is in the room")) << client.Err();
  // Before any vote.
  client.Write("/vote 1=A\n");
  EXPECT_TRUE(client.ErrHas("vote: no vote was asked in this room")) << client.Err();
  ASSERT_TRUE(client.OutHas("vote: Bob asks \"Team lunch\" (2 questions, 10 minutes to answer with \"/vote 1=A ...\")\n"))
      << client.Out() << client.Err();
  EXPECT_TRUE(client.OutHas("vote 1: Where shall we eat?: A. Pizza, B. Sushi, C. Salad\n")) << client.Out();
  EXPECT_TRUE(client.OutHas("vote 2: What would you like to drink?(multiple choice): A. Water, B. Juice, C. Coffee, D. Tea\n"))
      << client.Out();
  EXPECT_TRUE(client.OutHas("presenter: Bob\n")) << client.Out();
  struct Refused {
    const char* line;
    const char* error;
  } refused[] = {
      {"/vote 3=A", "vote: there is no question 3 (the vote has 2)"},
      {"/vote 1=AB", "vote: question 1 takes one option"},
      {"/vote 2=E", "vote: question 2 has no option E"},
      {"/vote 1A", "vote: \"1A\" is no answer"},
      {"/vote 0=A", "vote: \"0=A\" is no answer"},
      {"/vote", "vote: tick at least one option"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.line);
    client.Write(std::string(r.line) + "\n");
    EXPECT_TRUE(client.ErrHas(r.error)) << client.Err();
  }
  EXPECT_EQ(std::string::npos, client.Out().find("vote: answer sent")) << client.Out();
  client.Write("/vote 1=b 2=AD\n");
  ASSERT_TRUE(client.OutHas("vote: answer sent to Bob\n")) << client.Out() << client.Err();
  ASSERT_TRUE(client.OutHas("vote results: \"Team lunch\": 1 of 1 answered, 0 abstained\n")) << client.Out();
  EXPECT_TRUE(client.OutHas("vote 1: A 0, B 1, C 0\n")) << client.Out();
  EXPECT_TRUE(client.OutHas("vote 2: A 1, B 0, C 0, D 1\n")) << client.Out();
  // A second answer replaces the first in his count.
  client.Write("/vote 1=C\n");
  ASSERT_TRUE(client.OutHas("vote 1: A 0, B 0, C 1\n")) << client.Out();
  EXPECT_TRUE(client.OutHas("vote 2: A 0, B 0, C 0, D 0\n")) << client.Out();
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  const std::string out = client.Out();
  // The vote comes after his desktop is shared, the private answer was no
  // public line.
  EXPECT_LT(out.find("screen share: Bob is sharing\n"), out.find("vote: Bob asks")) << out;
  EXPECT_EQ(std::string::npos, out.find("chat Bob: You said to me:")) << out;
}

// The platform login follows the meeting: the participant joins the
// meeting's group once, after the login and its entry into the room, named
// as in the room; its platform status shows, and changes when it says it is
// in a meeting.
TEST(ClientProgramDemo, PlatformShowsTheParticipantJoiningTheGroupAndItsStatus) {
  testing_support::TempHome home;
  Client client({"--user", "Ann"}, home.path());
  const std::string joined = "platform: user 9001 (Bob) joined the meeting's group\n";
  const std::string inMeeting = "platform: Bob is online (in a meeting)\n";
  ASSERT_TRUE(client.OutHas(joined)) << client.Out() << client.Err();
  ASSERT_TRUE(client.OutHas(inMeeting)) << client.Out() << client.Err();
  client.CloseInput();
  ASSERT_EQ(0, client.Wait()) << client.Err();
  const std::string out = client.Out();
  EXPECT_EQ(1u, Count(out, joined)) << out;
  EXPECT_EQ(1u, Count(out, inMeeting)) << out;
  EXPECT_EQ(1u, Count(out, "platform: Bob is online\n")) << out;
  // Bob was logged in to the platform before the client saw him.
  EXPECT_EQ(0u, Count(out, "platform: Bob is offline")) << out;
  EXPECT_EQ(0u, Count(out, "left the meeting's group")) << out;
  const size_t login = out.find("platform: logged in\n");
  ASSERT_NE(std::string::npos, login) << out;
  EXPECT_LT(login, out.find("enter: Bob\n")) << out;
  EXPECT_LT(out.find("enter: Bob\n"), out.find("platform: Bob is online\n")) << out;
  EXPECT_LT(out.find("enter: Bob\n"), out.find(joined)) << out;
  // The status changes when Bob, in the group, says he is in a meeting.
  EXPECT_LT(out.find(joined), out.find(inMeeting)) << out;
  EXPECT_LT(out.find(inMeeting), out.find("left room 1000\n")) << out;
  EXPECT_TRUE(client.Err().empty()) << client.Err();
}

// The participant's camera shows off screen: its view draws the bot's
// pattern, and the leave reports what the client received, decoded and drew
// of it.
TEST(ClientProgramDemo, ShowsTheParticipantsCameraAndReportsItsFrames) {
  constexpr uint32_t kBobSeed = host::ClientRunner::kDemoPeerPatternSeed;
  testing_support::TempHome home;
  const std::string views = home.path() + "views";
  Client client({"--user", "Ann"}, home.path(), {"KORVANA_VIEW=headless", "KORVANA_VIEW_DUMP=" + views});
  ASSERT_TRUE(client.OutHas("video: Bob on (camera 0)\n")) << client.Out() << client.Err();
  // Until the view has drawn 30 pictures more than its first (the camera's
  // view, not the view of the desktop Bob shares later).
  constexpr int kW = host::RemoteVideo::kViewWidth, kH = host::RemoteVideo::kViewHeight;
  hosttest::DumpWatch watch(views, kW, kH);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return watch.Rewritten(); }, kBound))
      << "views: " << hosttest::DumpFile(views, kW, kH) << "\n"
      << client.Out() << client.Err();
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_TRUE(client.Err().empty()) << client.Err();
  const std::string out = client.Out();
  hosttest::ReportedVideo video;
  ASSERT_TRUE(hosttest::FindVideoReport(out, "Bob", &video)) << out;
  EXPECT_GE(video.drawn, 30u) << out;
  EXPECT_GE(video.decoded, video.drawn) << out;
  EXPECT_GE(video.received, video.decoded) << out;
  EXPECT_LT(out.find("video: Bob (camera 0): received "), out.find("left room 1000\n"));
  // The view wrote its last picture as it went: the participant's pattern.
  const std::string file = hosttest::DumpFile(views, kW, kH);
  ASSERT_FALSE(file.empty()) << "no single view dump in " << views;
  std::vector<uint8_t> bgra;
  int width = 0, height = 0;
  ASSERT_TRUE(platform::video::ReadViewDump(file, &bgra, &width, &height)) << file;
  const servers::videopattern::PatternCheckResult r =
      servers::videopattern::CheckTestPattern(kBobSeed, bgra.data(), width, height, width * 4, 30.0);
  EXPECT_TRUE(r.pass) << r.reason << " (" << width << "x" << height << ", PSNR " << r.psnr << " dB)";
}

// Once its media lines are out, the participant shares its desktop: the
// client shows it in a view of its own and reports it after the media lines.
TEST(ClientProgramDemo, ParticipantSharesItsDesktopAfterItsMedia) {
  testing_support::TempHome home;
  const std::string views = home.path() + "views";
  Client client({"--user", "Ann"}, home.path(), {"KORVANA_VIEW=headless", "KORVANA_VIEW_DUMP=" + views});
  ASSERT_TRUE(client.OutHas("screen share: Bob's screen 800x600\n")) << client.Out() << client.Err();
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_TRUE(client.Err().empty()) << client.Err();
  const std::string out = client.Out();
  const size_t sharing = out.find("screen share: Bob is sharing\n");
  ASSERT_NE(std::string::npos, sharing) << out;
  for (const char* media : {"media: receiving audio and video from Bob\n", "media: Bob is receiving your audio\n",
                            "media: Bob is receiving your video\n"})
    EXPECT_LT(out.find(media), sharing) << media << " in\n" << out;
  EXPECT_LT(sharing, out.find("screen share: Bob's screen 800x600\n"));
  EXPECT_EQ(1u, Count(out, "screen share: Bob is sharing\n")) << out;
  // The leave's report: the share's line comes last, before the leave line.
  const size_t report = out.find("screen share: Bob: ");
  ASSERT_NE(std::string::npos, report) << out;
  EXPECT_LT(out.find("video: Bob (camera 0): received "), report);
  EXPECT_LT(report, out.find("left room 1000\n"));
  unsigned long long drawn = 0;
  ASSERT_EQ(1, std::sscanf(out.c_str() + report, "screen share: Bob: %llu updates drawn, 800x600\n", &drawn)) << out;
  EXPECT_GE(drawn, 1u);
  // The share's own view dumped what it drew.
  EXPECT_FALSE(hosttest::DumpFile(views, host::RemoteScreen::kViewWidth, host::RemoteScreen::kViewHeight).empty());
}

// ---- room modules

TEST_F(ClientProgramTest, RoomWithoutMediaServerIsEnteredAndNamesWhatIsUnavailable) {
  servers::conference::ConfServer bare(&factory_);
  servers::conference::ConfServer::Options options;
  options.noAVServer = true;
  ASSERT_TRUE(bare.Start(options));
  bare.AddAccount({"ana", "pw-a", 0, "Ana", 2});
  bare.AddRoom({kRoom, "Daily", 16, false, ""});
  Client obs(Args("Obs", "", kRoom, bare.AddrLink()), Home("obs"));
  ASSERT_TRUE(obs.OutHas("joined room 800 \"Daily\" as Obs\n")) << obs.Out() << obs.Err();
  Client ana(Args("ana", "pw-a", kRoom, bare.AddrLink()), Home("ana"));
  ASSERT_TRUE(ana.OutHas("joined room 800 \"Daily\" as Ana\n")) << ana.Out() << ana.Err();
  ASSERT_TRUE(ana.OutHas("media unavailable: meeting join failed (code -1); chat still works\n")) << ana.Out();
  // The module's result came as it happened, during the way in, once.
  const std::string out = ana.Out();
  EXPECT_EQ(1u, Count(out, "start-up: meeting join failed (code -1)\n")) << out;
  EXPECT_LT(out.find("start-up: meeting join failed"), out.find("joined room 800"));
  // Chat still works.
  ana.Write("no media, still here\n");
  EXPECT_TRUE(obs.OutHas("chat Ana: no media, still here\n")) << obs.Out();
  ana.CloseInput();
  EXPECT_EQ(0, ana.Wait()) << ana.Err();
  EXPECT_TRUE(ana.Err().empty()) << ana.Err();
  obs.CloseInput();
  EXPECT_EQ(0, obs.Wait());
  bare.Stop();
}

TEST_F(ClientProgramTest, DevicesAskedForByAMissingNameAreNamedWithTheOneUsed) {
  Client ana(Args("ana", "pw-a", kRoom, "", {"--microphone", "Nope", "--speaker", "Virtual speaker"}), Home("ana"),
             {"KORVANA_AUDIO=virtual"});
  ASSERT_TRUE(ana.OutHas("joined room 800 \"Daily\" as Ana\n")) << ana.Out() << ana.Err();
  EXPECT_TRUE(ana.ErrHas("korvana: no microphone \"Nope\"; using \"Virtual microphone\"\n")) << ana.Err();
  ana.CloseInput();
  EXPECT_EQ(0, ana.Wait());
  // The speaker that is there is used without a word.
  EXPECT_EQ(1u, Lines(ana.Err())) << ana.Err();
}

TEST(ClientProgramJoin, EndOfInputDuringTheJoinLeavesAtOnce) {
  // A server that takes the connection and never answers: the join cannot
  // end by itself for a long time.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = servers::sessionhost::LoopbackAddress(0);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  ASSERT_EQ(0, listen(listener, 4));
  socklen_t len = sizeof(a);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string link = "TCP:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + ";";
  testing_support::TempHome home;
  Client client({"--server", link, "--user", "ana", "--room", "5"}, home.path());
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, static_cast<int>(kBound.count())));
  const int taken = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(taken, 0);
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_EQ("end of input: not entering room 5\n", client.Out());
  EXPECT_TRUE(client.Err().empty()) << client.Err();
  close(taken);
  close(listener);
}

// ---- reconnection

TEST_F(ClientProgramTest, LostRoomConnectionIsAnnouncedTypedLinesAreRefusedAndItsReturnIsShown) {
  // The room sessions run through a relay that can be cut: the server
  // vanishes for the clients and comes back on the same port, still holding
  // their sessions.
  hosttest::TcpRelay relay;
  ASSERT_TRUE(relay.Start());
  servers::conference::ConfServer server(&factory_);
  servers::conference::ConfServer::Options options;
  options.roomServerLink = "TCP:127.0.0.1:" + std::to_string(relay.Port()) + ";";
  ASSERT_TRUE(server.Start(options));
  relay.SetTarget(server.Port());
  server.AddAccount({"ana", "pw-a", 0, "Ana", 2});
  server.AddRoom({kRoom, "Daily", 16, false, ""});
  Client obs(Args("Obs", "", kRoom, server.AddrLink()), Home("obs"));
  ASSERT_TRUE(obs.OutHas("joined room 800 \"Daily\" as Obs\n")) << obs.Out() << obs.Err();
  Client ana(Args("ana", "pw-a", kRoom, server.AddrLink()), Home("ana"));
  ASSERT_TRUE(ana.OutHas("joined room 800 \"Daily\" as Ana\n")) << ana.Out() << ana.Err();
  ASSERT_TRUE(obs.OutHas("enter: Ana\n"));
  ASSERT_GE(relay.Accepted(), 2);  // both room sessions run through the relay

  relay.Cut();
  ASSERT_TRUE(ana.OutHas("connection to the room lost, reconnecting\n")) << ana.Out() << ana.Err();
  ana.Write("while away\n");
  ASSERT_TRUE(ana.ErrHas("korvana: not sent (reconnecting): while away\n")) << ana.Err();

  ASSERT_TRUE(relay.Resume());
  ASSERT_TRUE(ana.OutHas("connection to the room is back\n")) << ana.Out() << ana.Err();
  ASSERT_TRUE(obs.OutHas("connection to the room is back\n")) << obs.Out() << obs.Err();
  ana.Write("back again\n");
  ASSERT_TRUE(obs.OutHas("chat Ana: back again\n")) << obs.Out();
  EXPECT_EQ(std::string::npos, obs.Out().find("while away"));
  EXPECT_EQ(1u, Count(ana.Out(), "connection to the room lost, reconnecting\n"));
  EXPECT_EQ(1u, Count(ana.Out(), "connection to the room is back\n"));

  ana.CloseInput();
  EXPECT_EQ(0, ana.Wait()) << ana.Err();
  EXPECT_EQ("korvana: not sent (reconnecting): while away\n", ana.Err());
  obs.CloseInput();
  EXPECT_EQ(0, obs.Wait());
  server.Stop();
}

TEST_F(ClientProgramTest, ServerBackOnItsPortWithoutTheSessionEndsTheRunWithAnError) {
  // The room server vanishes and a fresh one (which never heard of the
  // client's session) answers on the same port: the reconnection is refused
  // and the client gives up at once.
  hosttest::TcpRelay relay;
  ASSERT_TRUE(relay.Start());
  servers::conference::ConfServer server(&factory_);
  servers::conference::ConfServer::Options options;
  options.roomServerLink = "TCP:127.0.0.1:" + std::to_string(relay.Port()) + ";";
  ASSERT_TRUE(server.Start(options));
  relay.SetTarget(server.Port());
  server.AddAccount({"ana", "pw-a", 0, "Ana", 2});
  server.AddRoom({kRoom, "Daily", 16, false, ""});
  Client ana(Args("ana", "pw-a", kRoom, server.AddrLink()), Home("ana"));
  ASSERT_TRUE(ana.OutHas("joined room 800 \"Daily\" as Ana\n")) << ana.Out() << ana.Err();
  relay.Cut();
  ASSERT_TRUE(ana.OutHas("connection to the room lost, reconnecting\n")) << ana.Out() << ana.Err();
  ana.Write("anyone?\n");
  ASSERT_TRUE(ana.ErrHas("korvana: not sent (reconnecting): anyone?\n")) << ana.Err();
  servers::conference::ConfServer fresh(&factory_);
  ASSERT_TRUE(fresh.Start());
  relay.SetTarget(fresh.Port());
  ASSERT_TRUE(relay.Resume());
  EXPECT_EQ(1, ana.Wait());
  EXPECT_EQ("korvana: not sent (reconnecting): anyone?\nkorvana: connection to the room was lost\n", ana.Err());
  EXPECT_EQ(std::string::npos, ana.Out().find("connection to the room is back"));
  fresh.Stop();
  server.Stop();
}

// ---- passwords

TEST_F(ClientProgramTest, PasswordsComeFromFilesAndTheEnvironment) {
  const std::string dir = Home("secrets");
  ASSERT_TRUE(testing_support::WriteFile(dir + "pw", "pw-a\nignored second line\n"));
  ASSERT_TRUE(testing_support::WriteFile(dir + "room", "door\r\n"));
  const std::vector<std::string> bare{"--server", server_.AddrLink(), "--user", "ana", "--room"};
  auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string joined;
  };
  const std::vector<Case> cases = {
      {"environment", with(bare, {"800"}), {"KORVANA_PASSWORD=pw-a"}, "joined room 800 \"Daily\" as Ana\n"},
      {"file", with(bare, {"800", "--password-file", dir + "pw"}), {}, "joined room 800 \"Daily\" as Ana\n"},
      {"value beats environment", Args("ana", "pw-a", kRoom), {"KORVANA_PASSWORD=wrong"},
       "joined room 800 \"Daily\" as Ana\n"},
      {"room environment", Args("ana", "pw-a", 801), {"KORVANA_ROOM_PASSWORD=door"},
       "joined room 801 \"Secret\" as Ana\n"},
      {"room file", with(Args("ana", "pw-a", 801), {"--room-password-file", dir + "room"}), {},
       "joined room 801 \"Secret\" as Ana\n"},
      {"empty variable is unset", with(bare, {"800"}), {"KORVANA_PASSWORD="}, "joined room 800 \"Daily\" as ana\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(c.args, Home("pw" + std::to_string(n++)), c.env);
    ASSERT_TRUE(client.OutHas(c.joined)) << client.Out() << client.Err();
    client.CloseInput();
    EXPECT_EQ(0, client.Wait());
    EXPECT_TRUE(client.Err().empty()) << client.Err();
  }
}

TEST_F(ClientProgramTest, RoomAsksForItsPasswordOnTheTerminalWithoutEcho) {
  Terminal terminal;
  ASSERT_FALSE(terminal.name().empty());
  Client client(Args("ana", "pw-a", 801), Home("tty"), {}, terminal.name());
  ASSERT_TRUE(terminal.Shows("Room 801 password: ")) << terminal.Shown() << client.Out() << client.Err();
  terminal.Type("door\n");
  ASSERT_TRUE(client.OutHas("joined room 801 \"Secret\" as Ana\n")) << client.Out() << client.Err();
  EXPECT_EQ(std::string::npos, terminal.Shown().find("door")) << terminal.Shown();
  client.CloseInput();
  EXPECT_EQ(0, client.Wait());
  EXPECT_TRUE(client.Err().empty()) << client.Err();
}

TEST(ClientProgramArgs, FeatureFilesThatCannotBeUsedAreClearErrors) {
  testing_support::TempHome home;
  const std::string bad = home.path() + "bad.json";
  ASSERT_TRUE(testing_support::WriteFile(bad, "{\"nerova.trans.audioheader.v1\": [true]}"));
  for (const std::string& file : {home.path() + "none.json", bad}) {
    SCOPED_TRACE(file);
    Client client({"--server", "TCP:127.0.0.1:5;", "--user", "a", "--room", "1", "--features", file}, home.path());
    EXPECT_EQ(2, client.Wait());
    EXPECT_EQ(1u, Lines(client.Err())) << client.Err();
    EXPECT_EQ(0u, client.Err().rfind("korvana: features: ", 0)) << client.Err();
    EXPECT_NE(std::string::npos, client.Err().find(file)) << client.Err();
    EXPECT_TRUE(client.Out().empty());
  }
  // A file that is not there says so, as the system does.
  Client missing({"--server", "TCP:127.0.0.1:5;", "--user", "a", "--room", "1", "--features", home.path() + "none.json"},
                 home.path());
  EXPECT_EQ(2, missing.Wait());
  EXPECT_EQ("korvana: features: cannot read " + home.path() + "none.json: No such file or directory\n", missing.Err());
}

// The demo's configuration centre hands out network features, which
// replace every service value: the command line's switches go in again on
// top. With bandwidth adaptation and estimation switched on, the camera's
// sender follows the congestion controller's target, which its log tells.
TEST(ClientProgramDemo, FeatureSwitchesOutlastTheCentresNetworkFeatures) {
  testing_support::TempHome home;
  const std::string file = home.path() + "features.json";
  ASSERT_TRUE(testing_support::WriteFile(file, "{\"nerova.trans.qos.bwadp\": true, \"nerova.trans.qos.bwest\": true}"));
  Client client({"--user", "Ann", "--features", file}, home.path());
  ASSERT_TRUE(client.OutHas("join: network features: ok\n")) << client.Out() << client.Err();
  ASSERT_TRUE(client.OutHas("video: Ann on (camera 0)\n")) << client.Out() << client.Err();
  bool told = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !told && std::chrono::steady_clock::now() < end;) {
    Client log({"log", home.path() + "log/"}, home.path());
    ASSERT_EQ(0, log.Wait()) << log.Err();
    told = log.Out().find("bitrate_bps:") != std::string::npos;
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(told);
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_TRUE(client.Err().empty()) << client.Err();
}

TEST(ClientProgramArgs, PasswordsThatCannotBeReadAreClearErrors) {
  testing_support::TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  } cases[] = {
      // Without a terminal the prompt says so at once instead of waiting.
      {{"--server", "TCP:127.0.0.1:5;", "--user", "a", "--room", "1", "--password"}, {"no terminal", "--password-file"}},
      {{"--server", "TCP:127.0.0.1:5;", "--user", "a", "--room", "1", "--password-file", home.path() + "none"},
       {home.path() + "none"}},
      {{"--server", "TCP:127.0.0.1:5;", "--user", "a", "--room", "1", "--room-password-file", home.path() + "none"},
       {"room password file", home.path() + "none"}},
      // An empty password file is a mistake, not an empty password.
      {{"--server", "TCP:127.0.0.1:5;", "--user", "a", "--room", "1", "--password-file", home.path() + "empty"},
       {home.path() + "empty", "holds no password"}},
      {{"--server", "TCP:127.0.0.1:5;", "--user", "a", "--room", "1", "--room-password-file", home.path() + "empty"},
       {"room password file", home.path() + "empty", "holds no password"}},
  };
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "empty", ""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Client client(c.args, home.path());
    EXPECT_EQ(2, client.Wait());
    EXPECT_EQ(1u, Lines(client.Err())) << client.Err();
    for (const std::string& m : c.mentions) EXPECT_NE(std::string::npos, client.Err().find(m)) << client.Err();
    EXPECT_TRUE(client.Out().empty());
  }
}

// ---- logs

TEST_F(ClientProgramTest, LogsAreTheOwnersOnlyAndReadBackAsPlainText) {
  const std::string home = Home("logs");
  {
    Client ana(Args("ana", "pw-a", kRoom), home);
    ASSERT_TRUE(ana.OutHas("joined room 800"));
    ana.CloseInput();
    ASSERT_EQ(0, ana.Wait());
  }
  const std::string logs = home + "log/";
  size_t files = 0;
  std::string engineLog;
  for (const auto& [path, mode] : Modes(logs)) {
    SCOPED_TRACE(path);
    if (S_ISDIR(mode)) {
      EXPECT_EQ(0700u, mode & 07777);
    } else {
      EXPECT_EQ(0600u, mode & 07777);
      ++files;
      if (path.find("/Varnolt-") != std::string::npos) engineLog = path;
    }
  }
  EXPECT_GE(files, 2u);
  ASSERT_FALSE(engineLog.empty());
  // The engine's file is scrambled; its plain text is not in it.
  const std::string marker = "InitFrameWork::Finish load components.";
  EXPECT_EQ(std::string::npos, testing_support::ReadFile(engineLog).find(marker));

  // The console log holds plain lines.
  const std::string console = testing_support::ReadFile(logs + "console.log");
  EXPECT_EQ(std::string::npos, console.find('\33'));
  EXPECT_EQ(std::string::npos, console.find('\r'));

  // The reader: the whole folder, newest file first, and one file.
  Client all({"log"}, home);
  EXPECT_EQ(0, all.Wait()) << all.Err();
  const std::string text = all.Out();
  EXPECT_NE(std::string::npos, text.find("==> " + engineLog + " <==\n")) << text.substr(0, 2000);
  EXPECT_NE(std::string::npos, text.find(marker)) << text.substr(0, 2000);
  EXPECT_EQ(std::string::npos, text.find('\r'));
  EXPECT_TRUE(all.Err().empty()) << all.Err();
  Client one({"log", engineLog}, home);
  EXPECT_EQ(0, one.Wait()) << one.Err();
  EXPECT_NE(std::string::npos, one.Out().find(marker));
  EXPECT_EQ(std::string::npos, one.Out().find("==> "));
  Client none({"log", home + "nothing"}, home);
  EXPECT_EQ(1, none.Wait());
  EXPECT_EQ(1u, Lines(none.Err())) << none.Err();
}

TEST_F(ClientProgramTest, UnusableDocumentsFolderGivesOneWarning) {
  // Tests run as root, whom mode bits do not stop: a folder under a regular
  // file cannot be made by anyone.
  const std::string file = Home("docs") + "plain-file";
  ASSERT_TRUE(testing_support::WriteFile(file, "x"));
  Client ana(Args("ana", "pw-a", kRoom), file + "/korvana/");
  ASSERT_TRUE(ana.ErrHas("korvana: warning: the documents folder " + file + "/korvana/ cannot be used")) << ana.Err();
  // The meeting itself goes on without logs.
  ASSERT_TRUE(ana.OutHas("joined room 800 \"Daily\" as Ana\n")) << ana.Out() << ana.Err();
  ana.CloseInput();
  EXPECT_EQ(0, ana.Wait());
  EXPECT_EQ(1u, Lines(ana.Err())) << ana.Err();
  EXPECT_EQ(0u, ana.Err().rfind("korvana: warning: ", 0)) << ana.Err();
}

// ---- the demo meeting

TEST(ClientProgramDemo, ParticipantAnnouncesEachStreamOnceAndInOrder) {
  // Run several times: the order must never vary.
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    testing_support::TempHome home;
    Client client({}, home.path());
    ASSERT_TRUE(client.OutHas("media: receiving audio and video from Bob\n")) << client.Out() << client.Err();
    client.CloseInput();
    ASSERT_EQ(0, client.Wait()) << client.Err();
    const std::string out = client.Out();
    // Whole lines: "presenter: Bob" ends in the same text.
    EXPECT_EQ(1u, Count(out, "\nenter: Bob\n")) << out;
    EXPECT_EQ(1u, Count(out, "audio: Bob on\n")) << out;
    EXPECT_EQ(1u, Count(out, "video: Bob on (camera 0)\n")) << out;
    EXPECT_EQ(0u, Count(out, "audio: Bob off\n")) << out;
    EXPECT_EQ(0u, Count(out, "video: Bob off")) << out;
    EXPECT_LT(out.find("\nenter: Bob\n"), out.find("audio: Bob on\n"));
    EXPECT_LT(out.find("audio: Bob on\n"), out.find("video: Bob on (camera 0)\n"));
    EXPECT_NE(std::string::npos, out.find("media: Bob (id 9001): audio ")) << out;
  }
}

TEST(ClientProgramDemo, ParticipantHearsTheClientsMicrophone) {
  // The virtual microphone's sound goes through the client's capture road
  // and the media server to the participant, who decodes and measures it.
  struct Case {
    const char* mic;
    unsigned tone;  // 0: silence
  };
  for (const Case& c : {Case{"tone:1000", 1000}, Case{"tone:1500,-12", 1500}, Case{"silence", 0}}) {
    SCOPED_TRACE(c.mic);
    testing_support::TempHome home;
    Client client({"--user", "Ann"}, home.path(), {"KORVANA_AUDIO=virtual", std::string("KORVANA_AUDIO_MIC=") + c.mic});
    ASSERT_TRUE(client.OutHas("media: Bob is receiving your audio\n")) << client.Out() << client.Err();
    client.CloseInput();
    ASSERT_EQ(0, client.Wait()) << client.Err();
    const std::string out = client.Out();
    EXPECT_EQ(1u, Count(out, "media: Bob is receiving your audio\n")) << out;
    const size_t report = out.find("media: Bob heard ");
    ASSERT_NE(std::string::npos, report) << out;
    EXPECT_LT(out.find("media: Bob (id 9001): audio "), report);
    EXPECT_LT(report, out.find("left room 1000\n"));
    unsigned long long packets = 0;
    int level = -1;
    ASSERT_EQ(2, std::sscanf(out.c_str() + report, "media: Bob heard %llu packets (level %d, ", &packets, &level))
        << out;
    // At least the second of audio announced, in packets of 40 ms.
    EXPECT_GE(packets, 25u) << out;
    const std::string line = out.substr(report, out.find('\n', report) - report);
    if (c.tone != 0) {
      EXPECT_GT(level, 30) << line;
      unsigned hz = 0;
      ASSERT_EQ(1, std::sscanf(line.c_str() + line.find(", tone "), ", tone %u Hz)", &hz)) << line;
      EXPECT_NEAR(static_cast<double>(c.tone), static_cast<double>(hz), 5.0) << line;
    } else {
      EXPECT_EQ("media: Bob heard " + std::to_string(packets) + " packets (level 0, no tone)", line);
    }
    EXPECT_TRUE(client.Err().empty()) << client.Err();
  }
}

TEST(ClientProgramDemo, ParticipantSeesTheClientsCamera) {
  // The client's pattern camera goes through the client's video road and
  // the media server to the participant, who decodes it and names the
  // pattern its last picture shows: the seed the client's camera was given.
  // A camera turned by 90 degrees still decodes, but is no upright pattern.
  struct Case {
    const char* name;
    unsigned seed;
    const char* rotation;
    bool pattern;
  };
  for (const Case& c : {Case{"seed 7", 7, "0", true}, Case{"seed 300", 300, "0", true},
                        Case{"seed 7 turned", 7, "90", false}}) {
    SCOPED_TRACE(c.name);
    testing_support::TempHome home;
    Client client({"--user", "Ann"}, home.path(),
                  {"KORVANA_AUDIO=virtual", "KORVANA_VIEW=headless", "KORVANA_CAMERA=pattern:" + std::to_string(c.seed),
                   std::string("KORVANA_CAMERA_ROTATION=") + c.rotation});
    ASSERT_TRUE(client.OutHas("media: Bob is receiving your video\n")) << client.Out() << client.Err();
    client.CloseInput();
    ASSERT_EQ(0, client.Wait()) << client.Err();
    const std::string out = client.Out();
    EXPECT_EQ(1u, Count(out, "media: Bob is receiving your video\n")) << out;
    const size_t report = out.find("media: Bob saw ");
    ASSERT_NE(std::string::npos, report) << out;
    EXPECT_LT(out.find("media: Bob heard "), report);
    EXPECT_LT(report, out.find("left room 1000\n"));
    const std::string line = out.substr(report, out.find('\n', report) - report);
    unsigned long long frames = 0, decoded = 0;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "media: Bob saw %llu video frames (decoded %llu, ", &frames, &decoded))
        << line;
    EXPECT_GE(decoded, 30u) << line;
    EXPECT_GE(frames, decoded) << line;
    const std::string seen = c.pattern ? "pattern " + std::to_string(c.seed) : std::string("no pattern");
    EXPECT_EQ("media: Bob saw " + std::to_string(frames) + " video frames (decoded " + std::to_string(decoded) +
                  ", " + seen + ")",
              line);
    EXPECT_TRUE(client.Err().empty()) << client.Err();
  }
}

// ---- typed lines: commands and chat text

TEST_F(ClientProgramTest, ChatIsWholeUtf8AndUnknownCommandsAreRefused) {
  // The server reads each chat command off the wire: what it got is what
  // went out.
  Client ana(Args("ana", "pw-a", kRoom, "127.0.0.1:" + std::to_string(server_.Port())), Home("ana"));
  ASSERT_TRUE(ana.OutHas("joined room 800 \"Daily\" as Ana\n")) << ana.Out() << ana.Err();
  const std::string euro = "\xE2\x82\xAC";
  std::string longLine = "x";  // the cut falls inside a character
  while (longLine.size() < host::ConsoleInput::kMaxLineBytes + 100) longLine += euro;
  const size_t whole = 1 + (host::ConsoleInput::kMaxLineBytes - 1) / 3 * 3;
  ana.Write("caf\xE9\n/nope x\n/help\n" + longLine + "\nok \xC3\xBC\n");
  ASSERT_TRUE(ana.ErrHas("korvana: not sent: the line is not UTF-8 text (byte 4 of 4)\n")) << ana.Err();
  ASSERT_TRUE(ana.ErrHas("korvana: unknown command \"/nope\", not sent (commands: /files, /get N, /put PATH, /report TEXT, /to NAME TEXT, "
                         "/vote 1=A 2=BD, /users, /present, /draw X,Y X,Y ..., /erase ID, /help, /quit)\n"))
      << ana.Err();
  ASSERT_TRUE(ana.OutHas("commands:\n  /files ")) << ana.Out();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return server_.ChatTexts(kRoom).size() == 2; }, kBound));
  const std::vector<std::string> sent = server_.ChatTexts(kRoom);
  EXPECT_EQ(longLine.substr(0, whole), sent[0]);
  EXPECT_EQ("ok \xC3\xBC", sent[1]);
  // "/quit" leaves as end of input does; nothing typed after it goes out.
  ana.Write("/quit\nafter quit\n");
  EXPECT_EQ(0, ana.Wait()) << ana.Err();
  EXPECT_NE(std::string::npos, ana.Out().find("left room 800\n"));
  EXPECT_EQ(2u, server_.ChatTexts(kRoom).size());
  EXPECT_EQ(2u, Lines(ana.Err())) << ana.Err();
}

TEST_F(ClientProgramTest, MediaAlreadyOnIsAnnouncedLikeMediaTurnedOnLater) {
  // Bot is in the room with audio and camera on before Ana comes; Cam comes
  // in with them on; Dee comes in with them off and turns audio on later.
  ASSERT_TRUE(server_.EnterScripted(kRoom, {kBotId, "bot", "Bot", 2, true, 2, {0}, 2}));
  Client ana(Args("ana", "pw-a", kRoom), Home("ana"));
  ASSERT_TRUE(ana.OutHas("joined room 800 \"Daily\" as Ana\n")) << ana.Out() << ana.Err();
  ASSERT_TRUE(ana.OutHas("video: Bot on (camera 0)\n")) << ana.Out();
  ASSERT_TRUE(server_.EnterScripted(kRoom, {kBotId + 1, "cam", "Cam", 2, true, 2, {0}, 2}));
  ASSERT_TRUE(ana.OutHas("video: Cam on (camera 0)\n")) << ana.Out();
  ASSERT_TRUE(server_.EnterScripted(kRoom, {kBotId + 2, "dee", "Dee", 2, true, 1, {0}, 1}));
  ASSERT_TRUE(ana.OutHas("enter: Dee\n")) << ana.Out();
  ASSERT_TRUE(server_.ScriptedAudioState(kRoom, kBotId + 2, 0, 2));
  ASSERT_TRUE(ana.OutHas("audio: Dee on\n")) << ana.Out();
  ana.CloseInput();
  EXPECT_EQ(0, ana.Wait()) << ana.Err();
  const std::string out = ana.Out();
  for (const char* name : {"Bot", "Cam"}) {
    SCOPED_TRACE(name);
    const std::string n = name;
    EXPECT_EQ(1u, Count(out, "audio: " + n + " on\n")) << out;
    EXPECT_EQ(1u, Count(out, "video: " + n + " on (camera 0)\n")) << out;
    // Each after the line that names the participant first.
    const size_t named = std::min(out.find("present: " + n + "\n"), out.find("enter: " + n + "\n"));
    ASSERT_NE(std::string::npos, named) << out;
    EXPECT_LT(named, out.find("audio: " + n + " on\n"));
    EXPECT_LT(out.find("audio: " + n + " on\n"), out.find("video: " + n + " on (camera 0)\n"));
  }
  EXPECT_EQ(1u, Count(out, "audio: Dee on\n")) << out;
  EXPECT_EQ(0u, Count(out, "video: Dee")) << out;
  EXPECT_EQ(0u, Count(out, " off\n")) << out;
}

// ---- stand-in devices and the files written for the user

TEST(ClientProgramDevices, StandInDevicesAreNamedWhereTheRoomIsRead) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string audioLine;  // empty: none
    bool noCamera;
    std::string microphone;  // as the leave summary names it
  };
  const std::vector<Case> cases = {
      {"no sound server, no camera",
       {"KORVANA_AUDIO=auto", "PULSE_SERVER=unix:/nonexistent/korvana-pulse", "KORVANA_CAMERA=auto",
        "KORVANA_CAMERA_FRONT=/nonexistent/video0", "KORVANA_CAMERA_BACK=/nonexistent/video1"},
       "audio: no sound server; a silent virtual microphone and no speaker are used\n", true,
       ", from a silent virtual microphone)"},
      {"virtual audio and the pattern camera asked for",
       {"KORVANA_AUDIO=virtual", "KORVANA_AUDIO_MIC=tone:1000", "KORVANA_AUDIO_SPEAKER=memory",
        "KORVANA_CAMERA=pattern:3"},
       "audio: virtual audio (KORVANA_AUDIO=virtual); a virtual microphone playing a 1000 Hz tone and a virtual "
       "speaker kept in memory are used\n",
       false, ", from a virtual microphone playing a 1000 Hz tone)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempHome home;
    std::vector<std::string> env = c.env;
    env.push_back("KORVANA_VIEW=headless");
    Client client({"--user", "Ann"}, home.path(), env);
    ASSERT_TRUE(client.OutHas("media: Bob is receiving your audio\n")) << client.Out() << client.Err();
    // The room's file: downloaded for the user, who alone may read it.
    ASSERT_TRUE(client.OutHas("file added: welcome.txt")) << client.Out();
    client.Write("/get 1\n");
    ASSERT_TRUE(client.OutHas("file: downloaded welcome.txt to ")) << client.Out() << client.Err();
    client.CloseInput();
    ASSERT_EQ(0, client.Wait()) << client.Err();
    const std::string out = client.Out();
    EXPECT_EQ(1u, Count(out, c.audioLine)) << out;
    // The room's one command adaptor hears the file list once.
    EXPECT_EQ(1u, Count(out, "file added: welcome.txt")) << out;
    EXPECT_LT(out.find("joined room 1000"), out.find(c.audioLine)) << out;
    EXPECT_EQ(c.noCamera ? 1u : 0u, Count(out, "video: no camera found; sending a test pattern\n")) << out;
    // The leave summary says the microphone was a stand-in.
    const size_t sent = out.find("audio: sent ");
    ASSERT_NE(std::string::npos, sent) << out;
    const std::string line = out.substr(sent, out.find('\n', sent) - sent);
    EXPECT_NE(std::string::npos, line.find(c.microphone + ", received ")) << line;
    EXPECT_TRUE(client.Err().empty()) << client.Err();
    size_t files = 0;
    for (const auto& [path, mode] : Modes(home.path())) {
      SCOPED_TRACE(path);
      EXPECT_EQ(S_ISDIR(mode) ? 0700u : 0600u, mode & 07777);
      files += S_ISDIR(mode) ? 0 : 1;
    }
    EXPECT_TRUE(std::filesystem::exists(home.path() + "downloads/welcome.txt"));
    EXPECT_GE(files, 3u);
  }
}

}  // namespace

// ---- the way in through the front service

namespace {

// Where each line starts in text (npos when missing), in the order given;
// true when all are there in that order.
::testing::AssertionResult ClientLinesInOrder(const std::string& text, const std::vector<std::string>& lines) {
  size_t from = 0;
  for (const std::string& line : lines) {
    const size_t at = text.find(line, from);
    if (at == std::string::npos)
      return ::testing::AssertionFailure() << "\"" << line << "\" missing after offset " << from << " in\n" << text;
    from = at + line.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

// With a password the demo runs the public account chain on its in-process
// peers: each link's line as it ends, the update's result, then the room
// from the account's room list.
TEST(ClientProgramChains, DemoWithAPasswordRunsTheAccountChainThenEntersTheRoom) {
  testing_support::TempHome home;
  Client client({"--user", "Ann", "--password", "pw-ann"}, home.path());
  ASSERT_TRUE(client.OutHas("joined room 1000 \"Demo room\" as Ann\n")) << client.Out() << client.Err();
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_TRUE(ClientLinesInOrder(client.Out(), {"sign-in: entrance configuration: ok\n",
                                                "sign-in: server addresses: ok\n", "sign-in: account: ok (Ann)\n",
                                                "sign-in: local features: ok\n", "sign-in: network features: ok\n",
                                                "sign-in: platform authorisation: ok\n",
                                                "sign-in: platform login: ok\n", "update: none\n",
                                                "sign-in: room list: ok (1 room)\n",
                                                "sign-in: join's network features: ok\n", "joined room 1000"}));
  EXPECT_EQ(std::string::npos, client.Out().find("join: ")) << client.Out();
  // The platform login is the service's: the program sees it come online.
  EXPECT_TRUE(ClientLinesInOrder(client.Out(), {"platform: logged in\n", "joined room 1000"}));
  EXPECT_TRUE(client.Err().empty()) << client.Err();
}

// Without one it joins by number in the join screen's order: the features,
// then (the demo's centre switches the service platform's login on) the
// room's short information, the user's verification and the anonymous
// platform authorisation and login, all before the room; the update check
// once the room let the user in, the room entered only after it, and only
// then the participant comes. With the login switched off the four are
// left out.
TEST(ClientProgramChains, DemoWithoutAPasswordJoinsByNumber) {
  struct Case {
    const char* centre;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {nullptr,
       {"join: entrance configuration: ok\n", "join: server addresses: ok\n", "join: local features: ok\n",
        "join: network features: ok\n", "join: room information: ok\n", "join: verification: ok\n",
        "join: platform authorisation: ok\n", "join: platform login: ok\n", "update: none\n",
        "joined room 1000 \"Demo room\" as Ann\n", "enter: Bob\n"},
       {"platform login: not offered"}},
      {"no-platform",
       {"join: entrance configuration: ok\n", "join: server addresses: ok\n", "join: local features: ok\n",
        "join: network features: ok\n", "join: platform login: not offered\n", "update: none\n",
        "joined room 1000 \"Demo room\" as Ann\n"},
       {"join: room information", "join: verification", "join: platform authorisation", "join: platform login: ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.centre ? c.centre : "the demo's centre");
    testing_support::TempHome home;
    std::vector<std::string> env;
    if (c.centre) env.push_back(std::string("KORVANA_DEMO_CENTRE=") + c.centre);
    Client client({"--user", "Ann"}, home.path(), env);
    ASSERT_TRUE(client.OutHas(c.lines.back())) << client.Out() << client.Err();
    client.CloseInput();
    EXPECT_EQ(0, client.Wait()) << client.Err();
    EXPECT_TRUE(ClientLinesInOrder(client.Out(), c.lines));
    for (const std::string& line : c.absent) EXPECT_EQ(std::string::npos, client.Out().find(line)) << client.Out();
    EXPECT_EQ(std::string::npos, client.Out().find("sign-in: ")) << client.Out();
    EXPECT_TRUE(client.Err().empty()) << client.Err();
  }
}

// What the demo's configuration centre answers decides the link's error or
// the update line.
TEST(ClientProgramChains, TheCentresAnswersGiveTheLinksErrorOrTheUpdateLine) {
  struct Case {
    const char* centre;
    std::vector<std::string> more;
    int code;
    std::string out;  // a line of the output
    std::string err;  // the whole error output
  };
  const std::vector<Case> cases = {
      {"no-addresses", {"--password", "pw"}, 1, "sign-in: entrance configuration: ok\n",
       "korvana: sign-in: server addresses failed: 667 Could not fetch the server addresses.\n"},
      {"no-addresses", {}, 1, "join: entrance configuration: ok\n",
       "korvana: join: server addresses failed: 667 Could not fetch the server addresses.\n"},
      {"offer-update", {"--password", "pw"}, 0,
       "update: version 9.0 available (optional) at https://updates.invalid/korvana-9.0\n", ""},
      {"require-update", {}, 0, "update: version 9.0 available (required) at https://updates.invalid/korvana-9.0\n",
       ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.centre) + (c.more.empty() ? "" : " with a password"));
    testing_support::TempHome home;
    std::vector<std::string> args{"--user", "Ann"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    Client client(args, home.path(), {std::string("KORVANA_DEMO_CENTRE=") + c.centre});
    if (c.code == 0) {
      ASSERT_TRUE(client.OutHas(c.out)) << client.Out() << client.Err();
      ASSERT_TRUE(client.OutHas("joined room 1000")) << client.Out() << client.Err();
      client.CloseInput();
    }
    EXPECT_EQ(c.code, client.Wait()) << client.Err();
    EXPECT_NE(std::string::npos, client.Out().find(c.out)) << client.Out();
    if (c.code != 0) {
      EXPECT_EQ(c.err, client.Err());
      EXPECT_EQ(std::string::npos, client.Out().find("joined")) << client.Out();
    }
    ++n;
  }
}

// "--server" makes that server the front service's current record, a
// private one: the settings file says so after the run, for the account
// chain and the join by number alike.
TEST_F(ClientProgramTest, TheServerGivenIsTheCurrentPrivateRecordInTheSettings) {
  const std::string port = server_.AddrLink().substr(server_.AddrLink().rfind(':') + 1,
                                                     server_.AddrLink().size() - server_.AddrLink().rfind(':') - 2);
  int n = 0;
  for (const std::string password : {"pw-a", ""}) {
    SCOPED_TRACE(password.empty() ? "join by number" : "account");
    const std::string home = Home("records" + std::to_string(n++));
    Client client(Args(password.empty() ? "Obs" : "ana", password, kRoom), home);
    // The update check is the chain's last link before the room.
    ASSERT_TRUE(client.OutHas("update: ")) << client.Out() << client.Err();
    ASSERT_TRUE(client.OutHas("joined room 800 \"Daily\"")) << client.Out() << client.Err();
    client.CloseInput();
    ASSERT_EQ(0, client.Wait()) << client.Err();
    const std::string settings = testing_support::ReadFile(home + "userdefaults.json");
    EXPECT_NE(std::string::npos, settings.find("\"configLastloginSrvAddr\":\"127.0.0.1\"")) << settings;
    EXPECT_NE(std::string::npos, settings.find("\"configLastloginSrvType\":2")) << settings;
    // The records: the public default first, the server given last
    // (current) as a private one on its port.
    const std::string record = "{\\\"address\\\":\\\"127.0.0.1\\\",\\\"port\\\":\\\"" + port +
                               "\\\",\\\"serverType\\\":2,";
    const size_t at = settings.find(record);
    EXPECT_NE(std::string::npos, at) << settings;
    EXPECT_EQ(std::string::npos, settings.find("\\\"address\\\":", at + record.size())) << settings;
    // No password is kept in the settings.
    EXPECT_EQ(std::string::npos, settings.find("pw-a")) << settings;
  }
}

// The entrance request (command 1000) names the client's terminal type,
// its version and the device by the id of its usage reports, for the
// account chain and the join by number alike; without the service
// platform's login on, the join by number asks the front server no
// verification of its own before the room.
TEST_F(ClientProgramTest, TheEntranceRequestNamesTheDeviceByItsUsageReportsId) {
  // A private server whose entrance takes the client's own entrance
  // application and names a configuration centre that answers.
  servers::collector::Collector centre;
  std::string error;
  ASSERT_TRUE(centre.Start(&error)) << error;
  centre.Script("/qvapi/servers/addresses",
                servers::collector::JsonReply(R"({"result":[{"type":"ANALYSIS_HOMEPAGE","addresses":[{"url":"https://home.invalid"}]}]})"));
  servers::conference::ConfServer server(&factory_);
  servers::conference::ConfServer::Options options;
  options.entranceAppId = 0;
  options.configCenterAddr = centre.BaseUrl();
  ASSERT_TRUE(server.Start(options));
  server.AddAccount({"ana", "pw-a", 0, "Ana", 2});
  server.AddRoom({kRoom, "Daily", 16, false, ""});
  int n = 0;
  for (const std::string password : {"pw-a", ""}) {
    SCOPED_TRACE(password.empty() ? "join by number" : "account");
    const std::string home = Home("entrance" + std::to_string(n++));
    const size_t before = server.Received().size();
    Client client(Args(password.empty() ? "Obs" : "ana", password, kRoom, server.AddrLink(), {"--web-ca", centre.CaFile()}),
                  home);
    ASSERT_TRUE(client.OutHas("joined room 800 \"Daily\"")) << client.Out() << client.Err();
    client.CloseInput();
    ASSERT_EQ(0, client.Wait()) << client.Err();
    if (password.empty()) EXPECT_EQ(std::string::npos, client.Out().find("join: verification")) << client.Out();
    analytics::PlatformSecretItems secrets(home);
    const std::string deviceId = analytics::DeviceIdentity(secrets).GetZulqUDID();
    ASSERT_FALSE(deviceId.empty());
    const std::vector<servers::conference::ConfServer::ReceivedCommand> received = server.Received();
    size_t entrances = 0;
    for (size_t i = before; i < received.size(); ++i) {
      const servers::conference::ConfServer::ReceivedCommand& c = received[i];
      if (c.server != "entrance") continue;
      ++entrances;
      EXPECT_EQ(c.id, 1000u);
      EXPECT_NE(std::string::npos, c.xml.find("<DeviceID val=\"" + deviceId + "\" />")) << c.xml;
      EXPECT_NE(std::string::npos, c.xml.find("<TerminalType val=\"")) << c.xml;
      EXPECT_NE(std::string::npos, c.xml.find("<ClientVersion val=\"")) << c.xml;
    }
    EXPECT_EQ(entrances, 1u) << client.Out();
  }
  server.Stop();
  centre.Stop();
}

// A join by number on a private server whose entrance names a
// configuration centre runs the join screen's steps in their order, each
// started once the one before it ended, as the servers receive them: the
// entrance, the server addresses, the local and the network features (the
// service platform's login off), the front server and the room server
// (the join), then the update check, and the room is entered (command 6517,
// the room's initialisation done) only once the check has answered. The
// centre holds its update answer for two seconds, so a client that entered
// without waiting would show it.
TEST_F(ClientProgramTest, AJoinByNumberEntersTheRoomOnlyAfterTheUpdateCheckAnswered) {
  constexpr uint32_t kUpdateDelayMs = 2000;
  servers::collector::Collector centre;
  std::string error;
  ASSERT_TRUE(centre.Start(&error)) << error;
  const std::string base = centre.BaseUrl();
  // A private server's centre names its services by paths of its own.
  centre.Script("/qvapi/servers/addresses",
                servers::collector::JsonReply(R"({"result":[)"
                                     R"({"type":"PRIVATE_CONFIG_LOCALFEATURES","addresses":[{"url":"/features/local"}]},)"
                                     R"({"type":"PRIVATE_CONFIG_NETFEATURES","addresses":[{"url":"/features/net"}]},)"
                                     R"({"type":"PRIVATE_CONFIG_CHECKUPDATE","addresses":[{"url":"/update"}]}]})"));
  centre.Script("/features/local",
                servers::collector::JsonReply(R"({"result":{"isLatest":false,"featureVersion":1,"features":{}}})"));
  centre.Script("/features/net", servers::collector::JsonReply(R"({"result":[{"code":"kvp.login.enable","value":"0"}]})"));
  centre.Script("/update", servers::collector::SlowReply(R"({"newVersion":"","desc":"","flag":0,"optionalUpdate":false,)"
                                                R"("hasNewVersion":false,"updateUrl":""})",
                                                kUpdateDelayMs));
  servers::conference::ConfServer server(&factory_);
  servers::conference::ConfServer::Options options;
  options.entranceAppId = 0;
  options.configCenterAddr = base;
  ASSERT_TRUE(server.Start(options));
  server.AddRoom({kRoom, "Daily", 16, false, ""});

  Client client(Args("Obs", "", kRoom, server.AddrLink(), {"--web-ca", centre.CaFile()}), Home("update-first"));
  ASSERT_TRUE(client.OutHas("joined room 800 \"Daily\"")) << client.Out() << client.Err();
  client.CloseInput();
  ASSERT_EQ(0, client.Wait()) << client.Err();
  EXPECT_TRUE(ClientLinesInOrder(client.Out(), {"join: network features: ok\n", "join: platform login: not offered\n",
                                                "update: none\n", "joined room 800"}));

  // The first request of each step, in order of arrival.
  std::map<std::string, int64_t> first;
  auto seen = [&first](const std::string& step, int64_t ns) {
    auto it = first.find(step);
    if (it == first.end() || ns < it->second) first[step] = ns;
  };
  for (const servers::conference::ConfServer::ReceivedCommand& c : server.Received()) {
    if (c.server == "entrance" && c.id == 1000) seen("entrance configuration", c.receivedNs);
    if (c.server == "front") seen("front server", c.receivedNs);
    if (c.server == "room") seen("room server", c.receivedNs);
    if (c.server == "room" && c.id == 6517) seen("room entered", c.receivedNs);
  }
  const std::map<std::string, std::string> paths = {{"/qvapi/servers/addresses", "server addresses"},
                                                    {"/features/local", "local features"},
                                                    {"/features/net", "network features"},
                                                    {"/update", "update check"}};
  for (const servers::collector::Post& p : centre.Posts())
    if (auto it = paths.find(p.path); it != paths.end()) seen(it->second, p.receivedNs);
  std::vector<std::pair<int64_t, std::string>> order;
  for (const auto& [step, ns] : first) order.emplace_back(ns, step);
  std::sort(order.begin(), order.end());
  std::vector<std::string> steps;
  for (const auto& [ns, step] : order) steps.push_back(step);
  EXPECT_EQ(steps, (std::vector<std::string>{"entrance configuration", "server addresses", "local features",
                                             "network features", "front server", "room server", "update check",
                                             "room entered"}))
      << client.Out();
  // Entered after the answer, which left the centre no sooner than the
  // delay after the request came.
  ASSERT_TRUE(first.count("update check") && first.count("room entered"));
  EXPECT_GE(first["room entered"] - first["update check"], int64_t{kUpdateDelayMs} * 1000000)
      << "the room was entered before the update check answered";
  server.Stop();
  centre.Stop();
}

// An account signed in at a public service lists its rooms through the
// meeting-management web service: the first load asks for 30 rooms (the 15
// the list holds at first and a page of 15 more), as the web service
// receives it, before the program enters the room from the list; the
// configuration centre's queries carry the public application key.
TEST_F(ClientProgramTest, TheRoomListsFirstLoadAsksTheWebServiceForThirtyRooms) {
  const std::string home = Home("room-list");
  // The public service: a web service that knows the account and its room,
  // a configuration centre that hands out its addresses (no service-platform
  // login), and a login server whose entrance names that centre.
  demo::DemoWebService web;
  demo::DemoWebService::Account account;
  account.user = "ana";
  account.password = "pw-a";
  account.roomId = kRoom;
  account.roomName = "Daily";
  const services::FrontKeySettings keys;
  account.oauthKey = keys.publicOauthKey;
  account.oauthSecret = keys.publicOauthSecret;
  std::string error;
  ASSERT_TRUE(web.Start(home_.path() + "web/", account, &error)) << error;
  demo::DemoCollector centre;
  ASSERT_TRUE(centre.Start(&error)) << error;
  demo::DemoCollector::FrontAnswers answers;
  answers.webBase = web.BaseUrl();
  answers.platformLogin = false;
  centre.ServeFront(answers);
  const std::string cas = home_.path() + "cas.pem";
  ASSERT_TRUE(testing_support::WriteFile(
      cas, testing_support::ReadFile(web.CaFile()) + testing_support::ReadFile(centre.CaFile())));
  servers::conference::ConfServer server(&factory_);
  servers::conference::ConfServer::Options options;
  options.entranceAppId = 0;
  options.platformType = "public";
  options.configCenterAddr = centre.CenterUrl();
  ASSERT_TRUE(server.Start(options));
  server.AddAccount({"ana", "pw-a", 0, "Ana", 2});
  server.AddRoom({kRoom, "Daily", 16, false, ""});

  Client client(Args("ana", "pw-a", kRoom, server.AddrLink(), {"--web-ca", cas}), home);
  ASSERT_TRUE(client.OutHas("joined room 800 \"Daily\"")) << client.Out() << client.Err();
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_NE(std::string::npos, client.Out().find("sign-in: room list: ok (1 room)\n")) << client.Out();
  std::vector<std::string> pageSizes;
  for (const servers::webapi::Request& r : web.Received())
    if (r.method == "POST" && r.path == "/api/rooms") pageSizes.push_back(r.Param("pageSize").value_or("none"));
  EXPECT_EQ(pageSizes, std::vector<std::string>{"30"});
  // The configuration centre knows the program by the public service's one
  // application key, 32 lower-case hexadecimal digits, in every query, the
  // key the web client's configuration holds.
  const std::string config = testing_support::ReadFile(home + "meetingMgrCfg.xml");
  const size_t keyAt = config.find("<AppKey>");
  ASSERT_NE(keyAt, std::string::npos) << config;
  const std::string appKey = config.substr(keyAt + 8, config.find("</AppKey>", keyAt) - keyAt - 8);
  EXPECT_TRUE(std::regex_match(appKey, std::regex("[0-9a-f]{32}"))) << appKey;
  size_t queries = 0;
  for (const servers::collector::Post& p : centre.Posts()) {
    if (p.path.rfind("/conf/", 0) != 0) continue;
    ++queries;
    EXPECT_EQ(p.Member("appkey").value_or("<none>"), appKey) << p.path << ": " << p.body;
  }
  EXPECT_GE(queries, 3u) << "the addresses and the local and network features were asked";
  server.Stop();
  centre.Stop();
  web.Stop();
}

// A room that wants its password asks for it through the join by number
// too (-1, then -2 for a wrong one), on the terminal.
TEST_F(ClientProgramTest, JoinByNumberAsksForTheRoomPasswordAgainWhenItIsWrong) {
  Terminal terminal;
  ASSERT_FALSE(terminal.name().empty());
  Client client(Args("Obs", "", 801), Home("tty-number"), {}, terminal.name());
  ASSERT_TRUE(terminal.Shows("Room 801 password: ")) << terminal.Shown() << client.Out() << client.Err();
  terminal.Type("window\n");
  ASSERT_TRUE(terminal.Shows("Password refused; room 801 password: ")) << terminal.Shown() << client.Out();
  terminal.Type("door\n");
  ASSERT_TRUE(client.OutHas("joined room 801 \"Secret\" as Obs\n")) << client.Out() << client.Err();
  client.CloseInput();
  EXPECT_EQ(0, client.Wait());
  EXPECT_TRUE(client.Err().empty()) << client.Err();
}

// The text client's demo web makes instant meetings too: scripted to call,
// the participant sees the account at the platform, creates one there (a new room of the demo's server) and
// invites the user into it. A script that is no JSON is one error line,
// and he does nothing of it.
TEST(ClientProgramDemo, TheScriptedParticipantCallsIntoAnInstantMeetingOfTheDemoWeb) {
  const std::string called = "demo participant: calls the user into room " +
                             std::to_string(demo::DemoWebService::kFirstInstantRoom) + "\n";
  {
    testing_support::TempHome home;
    Client client({"--user", "Ann", "--password", "pw-ann"}, home.path(),
                  {R"(KORVANA_DEMO_SCRIPT={"call":{"afterMs":0}})"});
    ASSERT_TRUE(client.OutHas(called)) << client.Out() << client.Err();
    client.CloseInput();
    ASSERT_EQ(0, client.Wait()) << client.Err();
    EXPECT_EQ(std::string::npos, client.Out().find("could not")) << client.Out();
  }
  {
    testing_support::TempHome home;
    Client client({"--user", "Ann"}, home.path(), {R"(KORVANA_DEMO_SCRIPT={"call":)"});
    ASSERT_TRUE(client.ErrHas("KORVANA_DEMO_SCRIPT ignored: not JSON")) << client.Err();
    ASSERT_TRUE(client.OutHas("platform: Bob is online (in a meeting)\n")) << client.Out() << client.Err();
    client.CloseInput();
    ASSERT_EQ(0, client.Wait()) << client.Err();
    EXPECT_EQ(std::string::npos, client.Out().find("demo participant:")) << client.Out();
    EXPECT_EQ(1u, Count(client.Err(), "KORVANA_DEMO_SCRIPT")) << client.Err();
  }
}
