// What the end-to-end tests of the built program share: a child process
// with its own environment, a desktop of a private X server with a fresh
// home, the user who clicks and types on it through xdotool, and readings
// of screenshots and of the window's lines.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analytics/deviceinfo.h"
#include "servers/collector/collector.h"
#include "conference/confdatacontainer.h"
#include "servers/conference/confserver.h"
#include "demo/democollector.h"
#include "framework/logwriters.h"
#include "screens/room/toolbarmodel.h"
#include "servers/media/mediabot.h"
#include "testing/meetingservers.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "servers/videopattern/videopattern.h"
#include "testing/xvfbserver.h"

#ifndef KORVANA_SCREENS_DIR
#define KORVANA_SCREENS_DIR "screens"
#endif

namespace {


using Env = std::map<std::string, std::string>;

// ThreadSanitizer slows the program and its software-rendered video several
// times over; its waits grow by this factor.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 3;
#else
constexpr int kSlowdown = 1;
#endif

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
  int Wait(std::chrono::milliseconds bound = std::chrono::seconds(120 * kSlowdown)) {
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
  pid_t pid() const { return pid_; }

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
    SeenThisVersionsGuide();
    return true;
  }
  // The documents folder's settings say this version's new-version guide
  // was shown and the agreement accepted, as after an earlier run: the demo
  // signs in at once and nothing lies over its screens.
  void SeenThisVersionsGuide() {
    const std::string documents = env["KORVANA_HOME"];
    mkdir(documents.c_str(), 0700);
    std::ofstream(documents + "/userdefaults.json")
        << "{\"CFBundleVersion\":\"" KORVANA_VERSION_TEXT "\",\"kPrivacyStatement\":true}";
  }
  // A documents folder as after installing: nothing seen yet.
  void FreshDocuments() { unlink((env["KORVANA_HOME"] + "/userdefaults.json").c_str()); }
  std::string error() const { return xvfb_.error(); }
  void Launch(const std::vector<std::string>& args) {
    window_ = std::make_unique<WindowE2eChild>(args, env, h + "window.out", h + "window.err");
  }
  std::string Err() const { return testing_support::ReadFile(h + "window.err"); }
  // Whether the window wrote the text within the bound.
  bool Says(const std::string& text) {
    return testing_support::WaitUntil([&] { return Err().find(text) != std::string::npos; },
                                      std::chrono::seconds(120 * kSlowdown));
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
    EXPECT_EQ(
        Run({"/usr/bin/import", "-display", xvfb_.display(), "-window", "root", shots + "/" + name + ".png"}, "import"),
        0)
        << testing_support::ReadFile(h + "import.err");
  }
  std::string display() const { return xvfb_.display(); }
  // The names of the window program's threads (the kernel's, at most 15 bytes).
  std::multiset<std::string> Threads() const {
    std::multiset<std::string> names;
    const std::string tasks = "/proc/" + std::to_string(window_->pid()) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string name = testing_support::ReadFile(tasks + "/" + entry->d_name + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.insert(name);
      }
      closedir(dir);
    }
    return names;
  }
  void Signal(int sig) { window_->Signal(sig); }
  // The window ends with exit code 0 and no sanitizer report.
  void ExpectCleanEnd() {
    EXPECT_EQ(window_->Wait(), 0) << Err();
    EXPECT_EQ(Err().find("Sanitizer"), std::string::npos) << Err();
  }
  // SIGTERM ends the window with exit code 0 and no sanitizer report.
  void StopCleanly() {
    Signal(SIGTERM);
    ExpectCleanEnd();
  }

  std::string h;
  Env env;

 private:
  testing_support::XvfbServer xvfb_;
  testing_support::TempHome home_;
  std::unique_ptr<WindowE2eChild> window_;
};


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

// A rectangle of the window (which sits at the screen's top left).
struct WindowE2eRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where the window says a camera's picture lies: the line "camera shows:
// user U, camera C in WxH at X,Y".
bool WindowE2eShownAt(const std::string& err, const std::string& who, WindowE2eRect* rect) {
  const std::string head = "korvana: camera shows: " + who + " in ";
  const size_t at = err.find(head);
  if (at == std::string::npos) return false;
  return std::sscanf(err.c_str() + at + head.size(), "%dx%d at %d,%d", &rect->width, &rect->height, &rect->x,
                     &rect->y) == 4;
}

bool WindowE2eNear(const uint8_t* bgra, uint32_t rgb, int tolerance = 12) {
  const int want[3] = {static_cast<int>(rgb & 0xff), static_cast<int>((rgb >> 8) & 0xff),
                       static_cast<int>((rgb >> 16) & 0xff)};
  for (int i = 0; i < 3; ++i)
    if (std::abs(bgra[i] - want[i]) > tolerance) return false;
  return true;
}

// The demo participant sends pictures of the media bots' default size.
constexpr int kWindowE2eParticipantWidth = 352;
constexpr int kWindowE2eParticipantHeight = 288;

// The part of the participant's picture a tile of that size shows: the
// picture fills the tile, its overflow cut evenly on both sides.
servers::videopattern::PatternWindow WindowE2eFilled(int width, int height) {
  const double scale = std::max(static_cast<double>(width) / kWindowE2eParticipantWidth,
                                static_cast<double>(height) / kWindowE2eParticipantHeight);
  return servers::videopattern::CentreCropWindow(kWindowE2eParticipantWidth, kWindowE2eParticipantHeight,
                                           static_cast<int>(std::lround(width / scale)),
                                           static_cast<int>(std::lround(height / scale)));
}

// Rows [from, to) of a tile whose picture fills it, from column fromX on:
// the parts below (or beside) the name bar and clear of the picture's cut
// edges.
servers::videopattern::PatternCheckResult WindowE2eTileRows(uint32_t seed, const WindowE2eShot& root,
                                                      const WindowE2eRect& tile, int from, int to, int fromX = 0) {
  servers::videopattern::PatternWindow window = WindowE2eFilled(tile.width, tile.height);
  const double span = window.bottom - window.top;
  window.bottom = window.top + span * to / tile.height;
  window.top += span * from / tile.height;
  window.left += (window.right - window.left) * fromX / tile.width;
  return servers::videopattern::CheckTestPattern(seed, root.At(tile.x + fromX, tile.y + from), tile.width - fromX, to - from,
                                           root.width * 4, 20.0, window);
}

// The longest run of pixels that are not black along a line from (x, y) in
// steps of (dx, dy), within `limit` pixels: where a letterboxed picture lies.
std::pair<int, int> WindowE2eLongestLit(const WindowE2eShot& shot, int x, int y, int dx, int dy, int limit) {
  int best = 0, bestStart = 0, start = -1;
  for (int i = 0; i <= limit; ++i) {
    const uint8_t* p = i < limit ? shot.At(x + dx * i, y + dy * i) : nullptr;
    const bool in = p && (p[0] > 30 || p[1] > 30 || p[2] > 30);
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

// A user at the desk's screen: what the window shows, taken from outside
// again until a look is satisfied (pictures keep coming; a shot may catch a
// widget before its first paint), and clicks and keys through xdotool.
class WindowE2eUser {
 public:
  WindowE2eUser(WindowE2eDesk& desk, int width, int height) : desk_(desk), width_(width), height_(height) {}
  void Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    EXPECT_EQ(desk_.Run(args, "xdotool"), 0) << testing_support::ReadFile(desk_.h + "xdotool.err");
  }
  void Click(int x, int y, int times = 1) {
    Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", std::to_string(times), "--delay",
             "80", "1"});
  }
  bool LookUntil(const std::function<bool(const WindowE2eShot&)>& look,
                 std::chrono::milliseconds bound = std::chrono::seconds(60 * kSlowdown)) {
    return testing_support::WaitUntil(
        [&] {
          if (desk_.Run({"/usr/bin/import", "-display", desk_.display(), "-window", "root", "-depth", "8",
                         desk_.h + "root.ppm"},
                        "import") != 0)
            return false;
          const WindowE2eShot root = WindowE2eReadPpm(desk_.h + "root.ppm");
          return root.width >= width_ && root.height >= height_ && look(root);
        },
        bound);
  }
  // The bottom bar's colour at the window's left edge, just above its end.
  bool BarShown(const WindowE2eShot& root) const { return WindowE2eNear(root.At(2, height_ - 3), Bar()); }
  // The bar's top row.
  int BarTop(const WindowE2eShot& root) const {
    int top = height_ - 3;
    while (top > 0 && WindowE2eNear(root.At(2, top - 1), Bar())) --top;
    return top;
  }
  // Clicks at (x, y) until the bars show, then looks until `look` holds
  // (false when the bars never showed or the look never held). A click
  // shows the bars once the double-click interval has passed; a second
  // click before they show would hide them again.
  bool WithBars(int x, int y, const std::function<bool(const WindowE2eShot&)>& look) {
    int looksSinceClick = 1000;
    return LookUntil([&](const WindowE2eShot& root) {
      if (!BarShown(root)) {
        if (++looksSinceClick >= 6) {
          Click(x, y);
          looksSinceClick = 0;
        }
        return false;
      }
      return look(root);
    });
  }
  // The bars take clicks while they show. They hide by themselves a few
  // seconds after they showed, unless a button of theirs was used since: a
  // click at (x, y) outside them hides them then.
  bool UntilBarsHide(int x, int y) {
    int looks = 0;
    return LookUntil([&](const WindowE2eShot& root) {
      if (!BarShown(root)) return true;
      if (++looks % 8 == 0) Click(x, y);
      return false;
    });
  }
  // The tool bar's button `index` of `count` equal ones across the window.
  void ClickToolButton(int index, int count, int barTop) {
    Click(width_ * (2 * index + 1) / (2 * count), (barTop + height_) / 2);
  }
  // Opens the room's screen behind tool button `index` of six (the bars
  // shown first by a click at the window's middle) until `shows` holds.
  bool OpenRoomScreen(int index, const std::function<bool(const WindowE2eShot&)>& shows) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      // A click that lands as the bars hide by themselves is lost.
      EXPECT_TRUE(WithBars(width_ / 2, 200, [&](const WindowE2eShot& root) {
        ClickToolButton(index, 6, BarTop(root));
        return true;
      }));
      if (LookUntil(shows, std::chrono::seconds(10 * kSlowdown))) return true;
    }
    return false;
  }

 private:
  static uint32_t Bar() { return static_cast<uint32_t>(std::stoul(room::kBottomColour, nullptr, 16)); }
  WindowE2eDesk& desk_;
  int width_;
  int height_;
};

// The program's own lines (not the libraries' logs) that say a failure.
size_t WindowE2eOwnFailures(const std::string& err) {
  size_t failures = 0;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("korvana: ", 0) == 0 && line.find("failed") != std::string::npos) ++failures;
  return failures;
}

// The rows of the home screen's room list in view: white runs at least
// 50 high down the window's left edge, each with the list's grey background
// above it, between the search bar and the tab bar.
int WindowE2eListRows(const WindowE2eShot& root, int windowHeight) {
  constexpr uint32_t kListBackground = 0xF0F2F6;
  constexpr int kTabBar = 50;
  int rows = 0, run = 0;
  bool greyAbove = false;
  for (int y = 44; y < windowHeight - kTabBar; ++y) {
    const uint8_t* p = root.At(4, y);
    if (p[0] > 250 && p[1] > 250 && p[2] > 250) {
      ++run;
      continue;
    }
    if (run >= 50 && greyAbove) ++rows;
    run = 0;
    greyAbove = WindowE2eNear(p, kListBackground, 3);
  }
  return rows;
}

// The vertical middles of the room list's rows in view, top to bottom (as
// WindowE2eListRows finds them).
std::vector<int> WindowE2eListRowMiddles(const WindowE2eShot& root, int windowHeight) {
  constexpr uint32_t kListBackground = 0xF0F2F6;
  constexpr int kTabBar = 50;
  std::vector<int> middles;
  int run = 0;
  bool greyAbove = false;
  for (int y = 44; y < windowHeight - kTabBar; ++y) {
    const uint8_t* p = root.At(4, y);
    if (p[0] > 250 && p[1] > 250 && p[2] > 250) {
      ++run;
      continue;
    }
    if (run >= 50 && greyAbove) middles.push_back(y - run / 2);
    run = 0;
    greyAbove = WindowE2eNear(p, kListBackground, 3);
  }
  return middles;
}

// How often the text occurs in the window's lines.
size_t WindowE2eCount(const std::string& err, const std::string& text) {
  size_t count = 0;
  for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++count;
  return count;
}

// Every password a line of the window names is masked.
bool WindowE2ePasswordsMasked(const std::string& err) {
  for (size_t at = err.find("userPwd("); at != std::string::npos; at = err.find("userPwd(", at + 1))
    if (err.compare(at, 12, "userPwd(***)") != 0) return false;
  return true;
}

// The host:port of a conference server's address link ("TCP:host:port;"),
// as --server takes it.
std::string WindowE2eServerHostPort(const std::string& addrLink) {
  std::string link = addrLink.substr(addrLink.find(':') + 1);
  return link.substr(0, link.find(';'));
}


// Whether the window's title comes to name the screen the user sees
// ("Korvana - TITLE") within the bound.
bool WindowE2eTitled(WindowE2eDesk& desk, const std::string& title,
                     std::chrono::milliseconds bound = std::chrono::seconds(30 * kSlowdown)) {
  return testing_support::WaitUntil(
      [&] { return desk.Run({"/usr/bin/xdotool", "search", "--name", "^Korvana - " + title + "$"}, "search") == 0; },
      bound);
}

// The bottom row of the white box of the alert that shows, along column x,
// found from the window's bottom up through the dimmed screen (-1: none).
int WindowE2eAlertBottom(const WindowE2eShot& root, int x, int windowHeight) {
  for (int y = windowHeight - 60; y > 60; --y) {
    // The box is pure white; the dimmed screen around it is not.
    const uint8_t* p = root.At(x, y);
    if (p[0] > 250 && p[1] > 250 && p[2] > 250) return y;
  }
  return -1;
}

// The top row of that box along column x, found from the top down (-1:
// none).
int WindowE2eAlertTop(const WindowE2eShot& root, int x, int windowHeight) {
  for (int y = 60; y < windowHeight - 60; ++y) {
    const uint8_t* p = root.At(x, y);
    if (p[0] > 250 && p[1] > 250 && p[2] > 250) return y;
  }
  return -1;
}

// Waits for an alert at rest (it comes in moving; at rest its box stands
// still in the middle of the window) and clicks its button at dx from the
// window's middle (alerts of two buttons: -60 the left, +60 the right), 20
// above the box's bottom; false when no alert came to rest.
bool WindowE2eClickAlertButton(WindowE2eUser& user, int windowWidth, int windowHeight, int dx) {
  int bottom = -1, last = -2;
  const bool still = user.LookUntil([&](const WindowE2eShot& root) {
    const int x = windowWidth / 2 + dx;
    const int seen = WindowE2eAlertBottom(root, x, windowHeight), top = WindowE2eAlertTop(root, x, windowHeight);
    const bool centred = top > 0 && seen > top && std::abs(top + seen - windowHeight) <= 6;
    const bool same = centred && seen == last;
    last = seen;
    bottom = seen;
    return same;
  });
  if (!still) return false;
  user.Click(windowWidth / 2 + dx, bottom - 20);
  return true;
}

}  // namespace
