// The built program korvana end to end: without a display it runs the text
// client; under a private X server it opens its window, links opened by the
// desktop (gio open with korvana.desktop installed in private XDG folders)
// reach that window through a second korvana, an account given on the
// command line signs in and enters its room, and SIGTERM ends it with 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "confserver/confserver.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "testing/videopattern.h"
#include "testing/xvfbserver.h"

#ifndef KORVANA_SCREENS_DIR
#define KORVANA_SCREENS_DIR "screens"
#endif

namespace {

using Env = std::map<std::string, std::string>;

// A child process with the given environment (and nothing else of ours),
// its standard output and error into files.
class WindowE2eChild {
 public:
  WindowE2eChild(const std::vector<std::string>& argv, const Env& env, const std::string& outPath,
                 const std::string& errPath) {
    pid_ = fork();
    if (pid_ == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      clearenv();
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~WindowE2eChild() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits (bounded) for the exit; its code, -1 when it did not end (or by a signal).
  int Wait(std::chrono::milliseconds bound = std::chrono::seconds(120)) {
    bool ended = testing_support::WaitUntil(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          status_ = status;
          done_ = true;
          return true;
        },
        bound);
    if (!ended) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  void Signal(int sig) { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = 0;
};

Env WindowE2eBaseEnv(const std::string& home) {
  Env env;
  env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  env["HOME"] = home;
  env["KORVANA_HOME"] = home + "korvana";
  env["KORVANA_TEST"] = "1";
  env["LANG"] = "C.UTF-8";
  env["ASAN_OPTIONS"] = "handle_sigill=1";
  // The sanitizers' settings of the run (a ThreadSanitizer run's
  // suppressions among them) reach the program too.
  for (const char* name : {"LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env[name] = value;
  env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  return env;
}

// One desktop for a run of the window program: a private X server, a fresh
// home with its runtime folder, the program's environment, and the window
// whose standard error holds its lines.
class WindowE2eDesk {
 public:
  // Starts the X server; false (with the reason in error()) when it did not.
  bool Start() {
    if (!xvfb_.Start("1280x800x24", 96)) return false;
    h = home_.path();
    env = WindowE2eBaseEnv(h);
    env["DISPLAY"] = xvfb_.display();
    env["XDG_RUNTIME_DIR"] = h + "run";
    mkdir((h + "run").c_str(), 0700);
    return true;
  }
  std::string error() const { return xvfb_.error(); }
  void Launch(const std::vector<std::string>& args) {
    window_ = std::make_unique<WindowE2eChild>(args, env, h + "window.out", h + "window.err");
  }
  std::string Err() const { return testing_support::ReadFile(h + "window.err"); }
  // Whether the window wrote the text within the bound.
  bool Says(const std::string& text) {
    return testing_support::WaitUntil([&] { return Err().find(text) != std::string::npos; },
                                      std::chrono::seconds(120));
  }
  // Runs a helper program with the desk's environment; its exit code.
  int Run(const std::vector<std::string>& args, const std::string& name) {
    WindowE2eChild child(args, env, h + name + ".out", h + name + ".err");
    return child.Wait();
  }
  // The whole screen as a user sees it, from outside, into the screens folder.
  void Shot(const std::string& name) {
    const std::string shots = KORVANA_SCREENS_DIR;
    mkdir(shots.c_str(), 0755);
    EXPECT_EQ(Run({"/usr/bin/import", "-display", xvfb_.display(), "-window", "root", shots + "/" + name + ".png"},
                  "import"),
              0)
        << testing_support::ReadFile(h + "import.err");
  }
  std::string display() const { return xvfb_.display(); }
  // SIGTERM ends the window with exit code 0 and no sanitizer report.
  void StopCleanly() {
    window_->Signal(SIGTERM);
    EXPECT_EQ(window_->Wait(), 0) << Err();
    EXPECT_EQ(Err().find("Sanitizer"), std::string::npos) << Err();
  }

  std::string h;
  Env env;

 private:
  testing_support::XvfbServer xvfb_;
  testing_support::TempHome home_;
  std::unique_ptr<WindowE2eChild> window_;
};

TEST(WindowE2eTest, WithoutADisplayTheTextClientRuns) {
  testing_support::TempHome home;
  const std::vector<std::pair<std::string, std::string>> displays = {
      {"", "DISPLAY is not set"},
      {":4242", "cannot connect to the X display :4242"},
  };
  for (const auto& [display, why] : displays) {
    Env env = WindowE2eBaseEnv(home.path());
    if (!display.empty()) env["DISPLAY"] = display;
    // The window's own option is dropped; the text client refuses the link,
    // which shows that it is the one running.
    WindowE2eChild child({KORVANA_WINDOW_EXE, "--window", "500x600", "korvana://roomID(1)"}, env,
                         home.path() + "out", home.path() + "err");
    EXPECT_EQ(child.Wait(), 2);
    std::string err = testing_support::ReadFile(home.path() + "err");
    std::string first = err.substr(0, err.find('\n'));
    EXPECT_EQ(first, "korvana: no display (" + why + "); running the text client") << err;
    EXPECT_NE(err.find("\nkorvana: unknown argument: korvana://roomID(1) (see --help)\n"), std::string::npos)
        << "the text client's own complaint: " << err;
    EXPECT_EQ(err.find("qt."), std::string::npos) << err;
    EXPECT_EQ(err.find("Aborted"), std::string::npos) << err;
  }
}

TEST(WindowE2eTest, LinksTheDesktopOpensReachTheRunningWindow) {
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  const std::string& h = desk.h;
  desk.env["XDG_DATA_HOME"] = h + "data";
  desk.env["XDG_DATA_DIRS"] = h + "data";
  desk.env["XDG_CONFIG_HOME"] = h + "config";
  desk.env["XDG_CONFIG_DIRS"] = h + "config";

  // The desktop learns of korvana as scripts/install-desktop tells it.
  {
    ASSERT_EQ(desk.Run({"/bin/bash", KORVANA_SOURCE_DIR "/scripts/install-desktop", "--exe", KORVANA_WINDOW_EXE},
                       "install"),
              0)
        << testing_support::ReadFile(h + "install.err");
    std::string entry = testing_support::ReadFile(h + "data/applications/korvana.desktop");
    EXPECT_NE(entry.find(std::string("Exec=\"") + KORVANA_WINDOW_EXE + "\" %u"), std::string::npos) << entry;
    std::string mime = testing_support::ReadFile(h + "config/mimeapps.list");
    EXPECT_NE(mime.find("x-scheme-handler/korvana=korvana.desktop"), std::string::npos) << mime;
    EXPECT_NE(mime.find("x-scheme-handler/launcher.tovex=korvana.desktop"), std::string::npos) << mime;
  }

  desk.Launch({KORVANA_WINDOW_EXE, "korvana://svrAddress(127.0.0.1)roomID(12)nickName(Ann)"});
  ASSERT_TRUE(desk.Says("korvana: window open")) << desk.Err();
  ASSERT_TRUE(desk.Says("korvana: link korvana://nickName(Ann)roomID(12)svrAddress(127.0.0.1)"));
  struct stat st;
  ASSERT_EQ(stat((h + "run/korvana.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A clicked link: the desktop starts a second korvana, which hands the
  // link over and ends; its password never shows.
  EXPECT_EQ(desk.Run({"/usr/bin/gio", "open", "korvana://roomID(4321)nickName(Zed%20Z)userPwd(s3cret)"}, "gio"), 0)
      << testing_support::ReadFile(h + "gio.err");
  EXPECT_TRUE(desk.Says("korvana: link korvana://nickName(Zed Z)roomID(4321)userPwd(***)")) << desk.Err();
  EXPECT_EQ(desk.Run({"/usr/bin/gio", "open", "launcher.tovex://userName(u1)userPwd(p1)"}, "gio"), 0)
      << testing_support::ReadFile(h + "gio.err");
  EXPECT_TRUE(desk.Says("korvana: link launcher.tovex://userName(u1)userPwd(***)"));
  // A later korvana with options hands over the URL they make.
  EXPECT_EQ(desk.Run({KORVANA_WINDOW_EXE, "--server", "127.0.0.1:9", "--user", "Bob", "--room", "77"}, "later"), 0);
  EXPECT_NE(testing_support::ReadFile(h + "later.err").find("handed to the running window"), std::string::npos);
  EXPECT_TRUE(desk.Says("svrAddress(127.0.0.1)svrPort(9)userType(2)"));
  EXPECT_EQ(desk.Err().find("s3cret"), std::string::npos);

  desk.Shot("window_e2e_links");
  desk.StopCleanly();
  EXPECT_NE(access((h + "run/korvana.sock").c_str(), F_OK), 0) << "the socket goes with the window";
}

TEST(WindowE2eTest, WithoutArgumentsTheWindowJoinsTheDemoMeeting) {
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  // The way in, link by link, then the room with the demo's participant.
  ASSERT_TRUE(desk.Says("korvana: demo meeting at 127.0.0.1:")) << desk.Err();
  EXPECT_TRUE(desk.Says("nickName(Guest)roomID(1000)svrAddress(127.0.0.1)"));
  for (const char* link : {"entrance configuration", "server addresses", "room information", "local features",
                           "network features", "verification", "platform authorisation", "platform login"})
    EXPECT_TRUE(desk.Says(std::string("korvana: join: ") + link + ": ok")) << link;
  ASSERT_TRUE(desk.Says("korvana: participants: Guest (you), Bob")) << desk.Err();
  EXPECT_TRUE(desk.Says("korvana: chat: Bob: Hello Guest, welcome to the demo room!"));
  // The participant's camera gets a video widget of its own, receiving.
  EXPECT_TRUE(desk.Says("korvana: camera on: user 9001, camera 0"));
  desk.Shot("window_e2e_demo_room");
  desk.StopCleanly();
}

// A link arriving while in the demo room: the room is left, the window goes
// back to the sign-in root, whose automatic sign-in takes the new link.
TEST(WindowE2eTest, ALinkInTheRoomLeavesItForTheSignInRoot) {
  WindowE2eDesk desk;
  ASSERT_TRUE(desk.Start()) << desk.error();
  desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667"});
  ASSERT_TRUE(desk.Says("korvana: participants: Guest (you), Bob")) << desk.Err();
  EXPECT_EQ(desk.Run({KORVANA_WINDOW_EXE, "korvana://roomID(55)nickName(Ann)"}, "later"), 0)
      << testing_support::ReadFile(desk.h + "later.err");
  EXPECT_TRUE(desk.Says("korvana: link korvana://nickName(Ann)roomID(55)"));
  EXPECT_TRUE(desk.Says("korvana: left the room")) << desk.Err();
  // Only the sign-in root on top runs the automatic sign-in.
  EXPECT_TRUE(desk.Says("korvana: sign-in: korvana://nickName(Ann)roomID(55)")) << desk.Err();
  desk.Shot("window_e2e_link_left_room");
  desk.StopCleanly();
}

// A screenshot as ImageMagick writes it in binary PPM (P6): B, G, R, A rows
// top-down as the pattern check takes them; empty when unreadable.
struct WindowE2eShot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
  const uint8_t* At(int x, int y) const { return bgra.data() + (static_cast<size_t>(y) * width + x) * 4; }
  bool White(int x, int y) const {
    const uint8_t* p = At(x, y);
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
  }
};

WindowE2eShot WindowE2eReadPpm(const std::string& path) {
  WindowE2eShot shot;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  int values[3] = {0, 0, 0};
  for (int& v : values) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    in >> v;
  }
  in.get();
  if (magic != "P6" || values[0] <= 0 || values[1] <= 0 || values[2] != 255) return shot;
  std::vector<char> rgb(static_cast<size_t>(values[0]) * values[1] * 3);
  if (!in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()))) return shot;
  shot.width = values[0];
  shot.height = values[1];
  shot.bgra.resize(static_cast<size_t>(shot.width) * shot.height * 4);
  for (size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
    shot.bgra[j] = static_cast<uint8_t>(rgb[i + 2]);
    shot.bgra[j + 1] = static_cast<uint8_t>(rgb[i + 1]);
    shot.bgra[j + 2] = static_cast<uint8_t>(rgb[i]);
    shot.bgra[j + 3] = 255;
  }
  return shot;
}

// The longest run of pixels that are not the window's white along a line
// from (x, y) in steps of (dx, dy), within the first `limit` pixels: where
// the video widget lies (texts and borders make only short runs).
std::pair<int, int> WindowE2eLongestRun(const WindowE2eShot& shot, int x, int y, int dx, int dy, int limit) {
  int best = 0, bestStart = 0, start = -1;
  for (int i = 0; i <= limit; ++i) {
    const bool in = i < limit && !shot.White(x + dx * i, y + dy * i);
    if (in && start < 0) start = i;
    if (!in && start >= 0) {
      if (i - start > best) {
        best = i - start;
        bestStart = start;
      }
      start = -1;
    }
  }
  return {bestStart, best};
}

// The demo participant's pattern camera, sent by the demo's media peer,
// reaches its video widget in the window: the widget shows the pattern of
// the participant's seed (not black, not another seed, not mirrored), while
// the window's own pattern camera publishes to the room.
TEST(WindowE2eTest, TheDemoParticipantsCameraShowsInItsVideoWidget) {
  // The demo participant's pattern seed (the window's meeting gives it).
  constexpr uint32_t kParticipantSeed = 5;
  // Upright and on its side.
  const std::vector<std::pair<int, int>> sizes = {{375, 667}, {667, 375}};
  for (const auto& [windowWidth, windowHeight] : sizes) {
    SCOPED_TRACE(std::to_string(windowWidth) + "x" + std::to_string(windowHeight));
    const std::string size = std::to_string(windowWidth) + "x" + std::to_string(windowHeight);
    WindowE2eDesk desk;
    ASSERT_TRUE(desk.Start()) << desk.error();
    const std::string& h = desk.h;
    desk.env["KORVANA_CAMERA"] = "pattern:3";
    desk.Launch({KORVANA_WINDOW_EXE, "--window", size});
    ASSERT_TRUE(desk.Says("korvana: camera on: user 9001, camera 0")) << desk.Err();
    ASSERT_TRUE(desk.Says("korvana: camera shows: user 9001, camera 0")) << desk.Err();

    // The root window as a user sees it; the window sits at the top left.
    // Pictures keep coming, so a shot is taken again until one shows the
    // pattern (the first may catch the widget before its first paint).
    testing_support::PatternCheckResult check;
    std::string where;
    const bool shown = testing_support::WaitUntil(
        [&] {
          if (desk.Run({"/usr/bin/import", "-display", desk.display(), "-window", "root", "-depth", "8", h + "root.ppm"},
                       "import") != 0)
            return false;
          const WindowE2eShot root = WindowE2eReadPpm(h + "root.ppm");
          if (root.width < windowWidth || root.height < windowHeight) return false;
          // The widget: the longest non-white run down the window's middle,
          // then across the middle of that run.
          const auto [top, tall] = WindowE2eLongestRun(root, windowWidth / 2, 0, 0, 1, windowHeight);
          const int midY = top + tall / 2;
          const auto [left, wide] = WindowE2eLongestRun(root, 0, midY, 1, 0, windowWidth);
          where = std::to_string(wide) + "x" + std::to_string(tall) + " at " + std::to_string(left) + "," +
                  std::to_string(top);
          if (tall < 90 || wide < 120) return false;
          // Not black: the middle of the widget has colour.
          const uint8_t* mid = root.At(left + wide / 2, midY);
          if (mid[0] < 40 && mid[1] < 40 && mid[2] < 40) return false;
          check =
              testing_support::CheckTestPattern(kParticipantSeed, root.At(left, top), wide, tall, root.width * 4, 20.0);
          return check.pass;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(shown) << "widget " << where << ": " << check.reason << " (psnr " << check.psnr << ")";
    desk.Shot("window_e2e_demo_camera_" + size);
    // The window's own camera (pattern 3) reaches the participant, who knows
    // its pattern.
    EXPECT_TRUE(desk.Says("korvana: join: media: Bob is receiving your video")) << desk.Err();
    desk.StopCleanly();
    EXPECT_EQ(desk.Err().find("the camera did not start"), std::string::npos) << desk.Err();
  }
}


// The program's own lines (not the libraries' logs) that say a failure.
size_t WindowE2eOwnFailures(const std::string& err) {
  size_t failures = 0;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("korvana: ", 0) == 0 && line.find("failed") != std::string::npos) ++failures;
  return failures;
}

// An account's sign-in from the window: "--password" makes the link carry
// userName and userPwd, and the window runs the account chain against the
// conference server, link by link, then starts the room from the account's
// room list. A wrong password ends in one line and the sign-in root.
TEST(WindowE2eTest, AnAccountSignsInFromTheWindowAndEntersTheRoom) {
  constexpr uint32_t kRoom = 800;
  constexpr uint32_t kBot = 9100;
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  confserver::ConfServer server(&factory);
  ASSERT_TRUE(server.Start());
  server.AddAccount({"ana", "pw-a", 0, "Ana", 2});
  server.AddRoom({kRoom, "Daily", 16, false, ""});
  ASSERT_TRUE(server.EnterScripted(kRoom, {kBot, "bot", "Bot", 2, true, 1, {0}, 1}));
  // "TCP:host:port;" as host:port.
  std::string link = server.AddrLink();
  link = link.substr(link.find(':') + 1);
  link = link.substr(0, link.find(';'));
  {
    SCOPED_TRACE("the right password");
    WindowE2eDesk desk;
    ASSERT_TRUE(desk.Start()) << desk.error();
    desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667", "--server", link, "--user", "ana", "--password", "pw-a",
                 "--room", std::to_string(kRoom)});
    ASSERT_TRUE(desk.Says("korvana: window open")) << desk.Err();
    ASSERT_TRUE(desk.Says("korvana: participants: ")) << desk.Err();
    EXPECT_TRUE(desk.Says("korvana: participants: Ana (you), Bot")) << desk.Err();
    const std::string err = desk.Err();
    // Every link in the chain's order, then the room.
    size_t at = 0;
    for (const char* line : {"sign-in: entrance configuration: ok\n", "sign-in: server addresses: ok\n",
                             "sign-in: account: ok (ana)\n", "sign-in: local features: ok\n",
                             "sign-in: network features: ok\n", "sign-in: update: ", "sign-in: room list: ok (",
                             "sign-in: in the room\n"}) {
      const size_t found = err.find(std::string("korvana: ") + line, at);
      EXPECT_NE(found, std::string::npos) << line << " in order in\n" << err;
      if (found != std::string::npos) at = found;
    }
    // The platform's links, as the server offers it or not.
    EXPECT_TRUE(err.find("korvana: sign-in: platform login: ok\n") != std::string::npos ||
                err.find("korvana: sign-in: platform login: not offered\n") != std::string::npos)
        << err;
    EXPECT_EQ(err.find("korvana: join: "), std::string::npos) << err;
    EXPECT_EQ(WindowE2eOwnFailures(err), 0u) << err;
    EXPECT_EQ(err.find("pw-a"), std::string::npos) << "the password never shows: " << err;
    // The room's screen has slid in once the window's left edge is the
    // room's white margin all the way down (the sign-in root's list no
    // longer shows there).
    const bool settled = testing_support::WaitUntil(
        [&] {
          if (desk.Run({"/usr/bin/import", "-display", desk.display(), "-window", "root", "-depth", "8",
                        desk.h + "room.ppm"},
                       "import") != 0)
            return false;
          const WindowE2eShot root = WindowE2eReadPpm(desk.h + "room.ppm");
          if (root.width < 375 || root.height < 667) return false;
          for (int y = 60; y < 640; ++y)
            for (int x = 0; x < 12; ++x)
              if (!root.White(x, y)) return false;
          return true;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(settled) << "the room's screen fills the window";
    desk.Shot("window_e2e_account_room");
    desk.StopCleanly();
  }
  {
    SCOPED_TRACE("a wrong password");
    WindowE2eDesk desk;
    ASSERT_TRUE(desk.Start()) << desk.error();
    desk.Launch({KORVANA_WINDOW_EXE, "--window", "375x667", "--server", link, "--user", "ana", "--password",
                 "not-pw-a", "--room", std::to_string(kRoom)});
    ASSERT_TRUE(desk.Says("korvana: sign-in: account failed: ")) << desk.Err();
    EXPECT_TRUE(desk.Says("korvana: sign-in: server addresses: ok\n"));
    const std::string err = desk.Err();
    EXPECT_EQ(WindowE2eOwnFailures(err), 1u) << "one line says what failed: " << err;
    EXPECT_EQ(err.find("korvana: sign-in: account: ok"), std::string::npos) << err;
    EXPECT_EQ(err.find("in the room"), std::string::npos) << err;
    EXPECT_EQ(err.find("participants: "), std::string::npos) << err;
    EXPECT_EQ(err.find("not-pw-a"), std::string::npos) << "the password never shows: " << err;
    desk.Shot("window_e2e_account_refused");
    desk.StopCleanly();
  }
  server.Stop();
}

}  // namespace
