// The client program shows a participant's shared screen: the loopback
// conference server names a screen-share server run here as the room's
// "VNCServer", a scripted participant says it shares, and the program (a
// child process) views the share off screen. What it drew is read back from
// its view dumps and compared with the server's desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "childclient.h"
#include "servers/conference/confserver.h"
#include "host/remotescreen.h"
#include "platform/video/viewdump.h"
#include "servers/screenshare/screenshareserver.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "viewdumps.h"

namespace {

using hosttest::Client;
using hosttest::kBound;
using servers::screenshare::ScreenShareServer;
using testing_support::WaitUntil;
namespace screenshare = servers::screenshare;

constexpr uint32_t kRoom = 900;
constexpr uint16_t kShareAppId = 61;
constexpr uint32_t kShareValue = 0x3130;
constexpr uint32_t kSam = 7001;
constexpr uint32_t kTom = 7002;
constexpr int kViewW = host::RemoteScreen::kViewWidth;
constexpr int kViewH = host::RemoteScreen::kViewHeight;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A picture the client dumped (B, G, R, A, top row first).
struct Picture {
  std::vector<uint8_t> bgra;
  int width = 0;
  int height = 0;
};

bool ReadShareDump(const std::string& views, Picture* p) {
  const std::string file = hosttest::DumpFile(views, kViewW, kViewH);
  return !file.empty() && platform::video::ReadViewDump(file, &p->bgra, &p->width, &p->height);
}

// How closely a region of the desktop matches the picture that shows the
// whole desktop fitted into the view, its aspect kept and centred: the
// peak signal-to-noise ratio (dB) of the desktop's pixels against the view's
// pixels at the same places.
double RegionPsnr(const Picture& p, const screenshare::Desktop& d, int rx, int ry, int rw, int rh) {
  const double aspect = static_cast<double>(d.Width()) / d.Height();
  double x = 0, y = 0, w = p.width, h = p.height;
  if (w / h > aspect) {
    w = h * aspect;
    x = (p.width - w) / 2;
  } else {
    h = w / aspect;
    y = (p.height - h) / 2;
  }
  double sum = 0;
  size_t n = 0;
  for (int dy = ry; dy < ry + rh; ++dy) {
    for (int dx = rx; dx < rx + rw; ++dx) {
      const int px = static_cast<int>(x + (dx + 0.5) * w / d.Width());
      const int py = static_cast<int>(y + (dy + 0.5) * h / d.Height());
      if (px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
      const uint8_t* v = &p.bgra[(static_cast<size_t>(py) * p.width + px) * 4];
      const uint8_t* s = d.At(dx, dy);
      for (int c = 0; c < 3; ++c) {
        const double e = static_cast<double>(v[2 - c]) - s[c];
        sum += e * e;
        ++n;
      }
    }
  }
  if (n == 0) return 0;
  const double mse = sum / static_cast<double>(n);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Decoded pixels through RGB 5-6-5 and scaling stay well above this; another
// desktop stays well below.
constexpr double kSamePsnr = 22.0;
constexpr double kOtherPsnr = 16.0;

// The end report's line for a shared screen: "screen share: NAME: U updates
// drawn, WxH".
bool FindShareReport(const std::string& out, const std::string& name, unsigned long long* drawn, int* w, int* h) {
  const std::string head = "screen share: " + name + ": ";
  const size_t at = out.find(head);
  if (at == std::string::npos) return false;
  return std::sscanf(out.c_str() + at + head.size(), "%llu updates drawn, %dx%d", drawn, w, h) == 3;
}

class ScreenShareProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(share_.Start(kShareAppId));
    servers::conference::ConfServer::Options options;
    // No media server: the room's media is not what is looked at here.
    options.noAVServer = true;
    options.vncServer = {share_.TcpLink(), kShareAppId, kShareValue, ""};
    ASSERT_TRUE(server_.Start(options));
    ana_ = server_.AddAccount({"ana", "pw-a", 0, "Ana", 2});
    ben_ = server_.AddAccount({"ben", "pw-b", 0, "Ben", 2});
    server_.AddRoom({kRoom, "Studio", 16, false, ""});
  }
  void TearDown() override {
    server_.Stop();
    share_.Stop();
  }

  void EnterSharer(uint32_t id, const std::string& name) {
    ASSERT_TRUE(server_.EnterScripted(kRoom, {id, name, name == "sam" ? "Sam" : "Tom", 2, false, 0, {}, 0}));
  }
  std::string Folder(const std::string& name) {
    const std::string dir = home_.path() + name + "/";
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::vector<std::string> Args(const std::string& user, const std::string& password) {
    return {"--server", server_.AddrLink(), "--user", user, "--password", password, "--room", std::to_string(kRoom)};
  }
  static std::vector<std::string> Env(const std::string& views) {
    return {"KORVANA_VIEW=headless", "KORVANA_VIEW_DUMP=" + views, "KORVANA_AUDIO=virtual", "KORVANA_CAMERA=off"};
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  servers::screenshare::ScreenShareServer share_{&factory_};
  servers::conference::ConfServer server_{&factory_};
  uint32_t ana_ = 0;
  uint32_t ben_ = 0;
};

// A participant starts sharing: the client views the share (logging in to
// the screen-share server for that participant), says so, draws the desktop
// and a change of it; the participant's stop ends the viewer; the leave
// reports what was drawn.
TEST_F(ScreenShareProgramTest, SharedScreenIsShownFollowedAndEndedWithTheShare) {
  const std::string home = Folder("ana");
  const std::string views = home + "views";
  Client a(Args("ana", "pw-a"), home, Env(views));
  ASSERT_TRUE(a.OutHas("joined room 900 \"Studio\" as Ana\n")) << a.Out() << a.Err();
  ASSERT_NO_FATAL_FAILURE(EnterSharer(kSam, "sam"));
  ASSERT_TRUE(a.OutHas("enter: Sam\n")) << a.Out() << a.Err();
  EXPECT_EQ(0u, share_.Logins().size());  // nobody shares yet

  ASSERT_TRUE(server_.ScriptedVNCState(kRoom, kSam, 2));
  ASSERT_TRUE(a.OutHas("screen share: Sam is sharing\n")) << a.Out() << a.Err();
  ASSERT_TRUE(a.OutHas("screen share: Sam's screen 320x240\n")) << a.Out() << a.Err();
  ASSERT_EQ(1u, share_.Logins().size());
  const servers::screenshare::ScreenShareServer::Login login = share_.Logins()[0];
  EXPECT_EQ(kSam, login.remoteUserId);
  EXPECT_EQ(ana_, login.localUserId);
  EXPECT_EQ(kShareValue, login.shareValue);
  const screenshare::Desktop before = share_.CurrentDesktop();

  // A part of the desktop changes; the viewer asks for more once it has it
  // (its first request was for the whole desktop, its second waits for a
  // change).
  ASSERT_TRUE(share_.WaitForUpdateRequests(2, kBound.count()));
  // The view dumped its first picture; its last one is dumped anew.
  hosttest::DumpWatch dumps(views, kViewW, kViewH);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const bool there = !hosttest::DumpFile(views, kViewW, kViewH).empty();
        dumps.Rewritten();  // notes the first dump
        return there;
      },
      kBound));
  ASSERT_TRUE(share_.Change(0, 0, 160, 120, 99));
  ASSERT_TRUE(share_.WaitForUpdateRequests(3, kBound.count()));
  const screenshare::Desktop after = share_.CurrentDesktop();

  // The share stops: the viewer goes, its session with it.
  ASSERT_TRUE(server_.ScriptedVNCState(kRoom, kSam, 0));
  ASSERT_TRUE(a.OutHas("screen share: Sam stopped sharing\n")) << a.Out() << a.Err();
  EXPECT_TRUE(share_.WaitForOpenSessions(0, kBound.count()));

  // The view wrote its last picture as it went: the changed desktop.
  ASSERT_TRUE(WaitUntil([&] { return dumps.Rewritten(); }, kBound)) << "no new share view dump in " << views;
  Picture p;
  ASSERT_TRUE(ReadShareDump(views, &p));
  const screenshare::Desktop other(320, 240, 2);
  const double whole = RegionPsnr(p, after, 0, 0, 320, 240);
  const double changed = RegionPsnr(p, after, 0, 0, 160, 120);
  const double old = RegionPsnr(p, before, 0, 0, 160, 120);
  const double unrelated = RegionPsnr(p, other, 0, 0, 320, 240);
  EXPECT_GE(whole, kSamePsnr);
  EXPECT_GE(changed, kSamePsnr);
  EXPECT_LE(old, kOtherPsnr) << "the change was not drawn";
  EXPECT_LE(unrelated, kOtherPsnr);

  a.CloseInput();
  EXPECT_EQ(0, a.Wait()) << a.Err();
  const std::string out = a.Out();
  unsigned long long drawn = 0;
  int w = 0, h = 0;
  ASSERT_TRUE(FindShareReport(out, "Sam", &drawn, &w, &h)) << out;
  EXPECT_GE(drawn, 2u) << out;  // the desktop and its change
  EXPECT_EQ(320, w);
  EXPECT_EQ(240, h);
  EXPECT_LT(out.find("screen share: Sam stopped sharing\n"), out.find("screen share: Sam: "));
  EXPECT_LT(out.find("screen share: Sam: "), out.find("left room 900\n"));
  EXPECT_EQ(1u, Count(out, "screen share: Sam is sharing\n")) << out;
  EXPECT_EQ(1u, share_.Logins().size());
  EXPECT_EQ(std::string::npos, a.Err().find("screen share")) << a.Err();
}

// Someone already sharing when the client enters is shown at once; a second
// sharer takes the one view; when that share ends the first one is shown
// again, and the first sharer's leave ends it for good.
TEST_F(ScreenShareProgramTest, ShareOnEntrySecondSharerAndSharerLeaving) {
  ASSERT_NO_FATAL_FAILURE(EnterSharer(kSam, "sam"));
  ASSERT_TRUE(server_.ScriptedVNCState(kRoom, kSam, 2));
  const std::string home = Folder("ana");
  Client a(Args("ana", "pw-a"), home, Env(home + "views"));
  ASSERT_TRUE(a.SeesAlreadyThere("Sam")) << a.Out() << a.Err();
  ASSERT_TRUE(a.OutHas("screen share: Sam's screen 320x240\n")) << a.Out() << a.Err();
  ASSERT_TRUE(share_.WaitForLogins(1, kBound.count()));
  EXPECT_EQ(kSam, share_.Logins()[0].remoteUserId);

  ASSERT_NO_FATAL_FAILURE(EnterSharer(kTom, "tom"));
  ASSERT_TRUE(a.OutHas("enter: Tom\n")) << a.Out() << a.Err();
  ASSERT_TRUE(server_.ScriptedVNCState(kRoom, kTom, 2));
  ASSERT_TRUE(a.OutHas("screen share: Tom's screen 320x240\n")) << a.Out() << a.Err();
  ASSERT_EQ(2u, share_.Logins().size());
  EXPECT_EQ(kTom, share_.Logins()[1].remoteUserId);
  // One viewer at a time: Sam's went.
  EXPECT_TRUE(share_.WaitForOpenSessions(1, kBound.count())) << share_.OpenSessions();

  ASSERT_TRUE(server_.ScriptedVNCState(kRoom, kTom, 0));
  ASSERT_TRUE(a.OutHas("screen share: Tom stopped sharing\n")) << a.Out() << a.Err();
  ASSERT_TRUE(WaitUntil([&] { return Count(a.Out(), "screen share: Sam's screen 320x240\n") == 2; }, kBound))
      << a.Out() << a.Err();
  ASSERT_EQ(3u, share_.Logins().size());
  EXPECT_EQ(kSam, share_.Logins()[2].remoteUserId);

  ASSERT_TRUE(server_.LeaveScripted(kRoom, kSam));
  ASSERT_TRUE(a.OutHas("leave: Sam\n")) << a.Out() << a.Err();
  EXPECT_TRUE(share_.WaitForOpenSessions(0, kBound.count())) << share_.OpenSessions();
  a.CloseInput();
  EXPECT_EQ(0, a.Wait()) << a.Err();

  const std::string out = a.Out();
  const std::string lines[] = {
      "screen share: Sam is sharing\n",   "screen share: Sam's screen 320x240\n",
      "screen share: Tom is sharing\n",   "screen share: Tom's screen 320x240\n",
      "screen share: Tom stopped sharing\n", "screen share: Sam stopped sharing\n",
      "leave: Sam\n",                     "screen share: Sam: ",
      "screen share: Tom: ",              "left room 900\n",
  };
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t next = out.find(line, at);
    ASSERT_NE(std::string::npos, next) << "\"" << line << "\" in order in\n" << out;
    at = next;
  }
  EXPECT_EQ(1u, Count(out, "screen share: Sam is sharing\n")) << out;
  unsigned long long drawn = 0;
  int w = 0, h = 0;
  ASSERT_TRUE(FindShareReport(out, "Sam", &drawn, &w, &h)) << out;
  EXPECT_GE(drawn, 2u) << out;  // shown twice
  ASSERT_TRUE(FindShareReport(out, "Tom", &drawn, &w, &h)) << out;
  EXPECT_GE(drawn, 1u) << out;
  EXPECT_EQ(std::string::npos, a.Err().find("screen share")) << a.Err();
}

// Two client programs watch the same share at once: each logs in to the
// screen-share server for the sharer, under its own user id, and each draws
// the desktop.
TEST_F(ScreenShareProgramTest, TwoClientsWatchTheSameShare) {
  const std::string anaHome = Folder("ana");
  const std::string benHome = Folder("ben");
  Client a(Args("ana", "pw-a"), anaHome, Env(anaHome + "views"));
  Client b(Args("ben", "pw-b"), benHome, Env(benHome + "views"));
  ASSERT_TRUE(a.OutHas("joined room 900 \"Studio\" as Ana\n")) << a.Out() << a.Err();
  ASSERT_TRUE(b.OutHas("joined room 900 \"Studio\" as Ben\n")) << b.Out() << b.Err();
  ASSERT_NO_FATAL_FAILURE(EnterSharer(kSam, "sam"));
  ASSERT_TRUE(server_.ScriptedVNCState(kRoom, kSam, 2));
  for (Client* c : {&a, &b}) {
    ASSERT_TRUE(c->OutHas("screen share: Sam is sharing\n")) << c->Out() << c->Err();
    ASSERT_TRUE(c->OutHas("screen share: Sam's screen 320x240\n")) << c->Out() << c->Err();
  }
  ASSERT_TRUE(share_.WaitForLogins(2, kBound.count()));
  EXPECT_EQ(2u, share_.OpenSessions());
  std::vector<uint32_t> watchers;
  for (const servers::screenshare::ScreenShareServer::Login& l : share_.Logins()) {
    EXPECT_EQ(kSam, l.remoteUserId);
    EXPECT_EQ(kShareValue, l.shareValue);
    watchers.push_back(l.localUserId);
  }
  std::sort(watchers.begin(), watchers.end());
  EXPECT_EQ((std::vector<uint32_t>{ana_, ben_}), watchers);

  const screenshare::Desktop desktop = share_.CurrentDesktop();
  a.CloseInput();
  b.CloseInput();
  EXPECT_EQ(0, a.Wait()) << a.Err();
  EXPECT_EQ(0, b.Wait()) << b.Err();
  EXPECT_TRUE(share_.WaitForOpenSessions(0, kBound.count())) << share_.OpenSessions();
  for (const std::string& views : {anaHome + "views", benHome + "views"}) {
    SCOPED_TRACE(views);
    Picture p;
    ASSERT_TRUE(ReadShareDump(views, &p)) << "no share view dump";
    EXPECT_GE(RegionPsnr(p, desktop, 0, 0, desktop.Width(), desktop.Height()), kSamePsnr);
  }
  for (Client* c : {&a, &b}) {
    unsigned long long drawn = 0;
    int w = 0, h = 0;
    EXPECT_TRUE(FindShareReport(c->Out(), "Sam", &drawn, &w, &h)) << c->Out();
    EXPECT_GE(drawn, 1u);
  }
}

// Bytes that fit no message make the viewer give up; the room restarts it
// for the same sharer, and it draws into the same view again: no new share
// is announced, and the report counts the pictures of both.
TEST_F(ScreenShareProgramTest, BrokenStreamIsShownAgainInTheSameView) {
  ASSERT_NO_FATAL_FAILURE(EnterSharer(kSam, "sam"));
  ASSERT_TRUE(server_.ScriptedVNCState(kRoom, kSam, 2));
  const std::string home = Folder("ana");
  const std::string views = home + "views";
  Client a(Args("ana", "pw-a"), home, Env(views));
  ASSERT_TRUE(a.OutHas("screen share: Sam's screen 320x240\n")) << a.Out() << a.Err();
  ASSERT_TRUE(share_.WaitForUpdateRequests(2, kBound.count()));
  ASSERT_TRUE(share_.SendFrame({200, 1, 2, 3}));
  ASSERT_TRUE(share_.WaitForLogins(2, kBound.count()));
  EXPECT_EQ(kSam, share_.Logins()[1].remoteUserId);
  // The restarted viewer draws the desktop: a second drawing view of the
  // share's size dumps its picture.
  auto shareDumps = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(views, ec)) {
      int w = 0, h = 0;
      if (e.path().extension() == ".ppm" && hosttest::DumpSize(e.path().string(), &w, &h) && w == kViewW &&
          h == kViewH)
        ++n;
    }
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return shareDumps() == 2; }, kBound)) << shareDumps();
  a.CloseInput();
  EXPECT_EQ(0, a.Wait()) << a.Err();
  const std::string out = a.Out();
  EXPECT_EQ(1u, Count(out, "screen share: Sam is sharing\n")) << out;
  EXPECT_EQ(0u, Count(out, "stopped sharing")) << out;
  unsigned long long drawn = 0;
  int w = 0, h = 0;
  ASSERT_TRUE(FindShareReport(out, "Sam", &drawn, &w, &h)) << out;
  EXPECT_GE(drawn, 2u) << out;
  EXPECT_TRUE(share_.WaitForOpenSessions(0, kBound.count())) << share_.OpenSessions();
}

// A share in encodings the viewer does not read (Zlib, CoRRE) can never be
// shown: the user is told so once, and the room keeps trying, after waits
// that grow (set small here), not as fast as the server answers.
TEST_F(ScreenShareProgramTest, AShareInAnUnreadableEncodingIsToldOnceAndRetriedSlowly) {
  servers::screenshare::ScreenShareServer::Script script;
  script.encodings = {6, 4};
  share_.SetScript(script);
  ASSERT_NO_FATAL_FAILURE(EnterSharer(kSam, "sam"));
  ASSERT_TRUE(server_.ScriptedVNCState(kRoom, kSam, 2));
  const std::string home = Folder("ana");
  const std::string features = home + "features.json";
  ASSERT_TRUE(testing_support::WriteFile(
      features, "{\"nerova.vnc.restart.firstms\": 200, \"nerova.vnc.restart.maxms\": 400}"));
  std::vector<std::string> args = Args("ana", "pw-a");
  args.push_back("--features");
  args.push_back(features);
  Client a(args, home, Env(home + "views"));
  ASSERT_TRUE(a.OutHas("screen share: Sam is sharing\n")) << a.Out() << a.Err();
  const std::string told = "cannot show the screen share of Sam: its stream cannot be read";
  ASSERT_TRUE(a.ErrHas(told)) << a.Out() << a.Err();
  // Logins 2 to 6: at once, then after 200, 400, 400 and 400 ms at least.
  ASSERT_TRUE(share_.WaitForLogins(6, kBound.count())) << share_.Logins().size();
  const std::vector<servers::screenshare::ScreenShareServer::Login> logins = share_.Logins();
  const long long least[] = {0, 0, 200, 400, 400, 400};
  for (size_t i = 2; i < 6; ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(logins[i].at - logins[i - 1].at);
    EXPECT_GE(gap.count(), least[i]) << "login " << i + 1;
  }
  a.CloseInput();
  EXPECT_EQ(0, a.Wait()) << a.Err();
  EXPECT_EQ(1u, Count(a.Err(), told)) << a.Err();
  EXPECT_EQ(std::string::npos, a.Out().find("screen share: Sam's screen")) << a.Out();
}

}  // namespace
