// Two client programs in a room whose media server vanishes for a while: each
// says at once that its media connection is lost and being retried, and
// when it is back; the cameras show again after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "childclient.h"
#include "tcprelay.h"
#include "twoclientroom.h"
#include "servers/media/mediaserver.h"
#include "viewdumps.h"

namespace {

using hosttest::Client;
using hosttest::DumpWatch;

// The loss is told as soon as the sessions see it, not after the media
// session's own time-outs (tens of seconds).
constexpr auto kLinkToldBound = std::chrono::milliseconds(10000);

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// How the media server goes away and comes back: the way to it breaks while
// it keeps its sessions (they reconnect), or the server itself stops and a
// fresh one starts on the same port (the streams log in anew).
enum class MediaOutage { kPathCut, kServerRestart };

void PrintTo(MediaOutage o, std::ostream* os) { *os << (o == MediaOutage::kPathCut ? "PathCut" : "ServerRestart"); }

// The room's meeting (room 900 "Studio", accounts "ana" and "ben") is at a
// platform gateway that grants the streams at the media server through a
// relay, which can make the media server vanish for the clients and bring
// it back on the same port (TCP only).
class MediaLinkProgramTest : public ::testing::TestWithParam<MediaOutage> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay_.Start());
    ASSERT_NO_FATAL_FAILURE(room_.Start("TCP:127.0.0.1:" + std::to_string(relay_.Port()) + ";"));
    relay_.SetTarget(room_.Media().TcpPort());
  }
  void TearDown() override { room_.Stop(); }

  static std::vector<std::string> Env(uint32_t seed, const std::string& views) {
    return {"KORVANA_CAMERA=pattern:" + std::to_string(seed), "KORVANA_VIEW=headless",
            "KORVANA_VIEW_DUMP=" + views, "KORVANA_AUDIO=virtual"};
  }

  hosttest::TcpRelay relay_;
  hosttest::TwoClientRoom room_;
};

TEST_P(MediaLinkProgramTest, LostMediaConnectionIsToldAtOnceAndItsReturnIsShown) {
  const std::string anaHome = room_.Folder("ana");
  const std::string benHome = room_.Folder("ben");
  Client a(room_.Args("ana", "pw-a"), anaHome, Env(11, anaHome + "views"));
  Client b(room_.Args("ben", "pw-b"), benHome, Env(23, benHome + "views"));
  ASSERT_TRUE(a.OutHas("video: Ana on (camera 0)\n")) << a.Out() << a.Err();
  ASSERT_TRUE(b.OutHas("video: Ben on (camera 0)\n")) << b.Out() << b.Err();
  // Media flows both ways before the server goes.
  DumpWatch anaSees(anaHome + "views"), benSees(benHome + "views");
  ASSERT_TRUE(testing_support::WaitUntil([&] { return anaSees.Rewritten() && benSees.Rewritten(); },
                                         hosttest::kBound))
      << a.Out() << a.Err() << b.Out() << b.Err();
  EXPECT_EQ(std::string::npos, a.Out().find("media connection"));

  const uint16_t mediaPort = room_.Media().TcpPort();
  if (GetParam() == MediaOutage::kPathCut) {
    relay_.Cut();
  } else {
    room_.Media().Stop();
  }
  for (Client* c : {&a, &b}) {
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return c->Out().find("media connection lost, reconnecting\n") != std::string::npos; },
        kLinkToldBound))
        << c->Out() << c->Err();
  }
  if (GetParam() == MediaOutage::kPathCut) {
    ASSERT_TRUE(relay_.Resume());
  } else {
    servers::media::MediaServer::Options media;
    media.appId = hosttest::TwoClientRoom::kMediaAppId;
    media.udp = false;
    media.tcpPort = mediaPort;
    ASSERT_TRUE(room_.Media().Start(media));
  }
  ASSERT_TRUE(a.OutHas("media connection is back\n")) << a.Out() << a.Err();
  ASSERT_TRUE(b.OutHas("media connection is back\n")) << b.Out() << b.Err();
  // The lost line came before the back line, once each, and the pictures
  // flow again after it.
  for (Client* c : {&a, &b}) {
    const std::string out = c->Out();
    EXPECT_LT(out.find("media connection lost, reconnecting\n"), out.find("media connection is back\n")) << out;
    EXPECT_EQ(1u, Occurrences(out, "media connection lost, reconnecting\n")) << out;
    EXPECT_EQ(1u, Occurrences(out, "media connection is back\n")) << out;
  }
  DumpWatch anaAgain(anaHome + "views"), benAgain(benHome + "views");
  EXPECT_TRUE(testing_support::WaitUntil([&] { return anaAgain.Rewritten() && benAgain.Rewritten(); },
                                         hosttest::kBound))
      << a.Out() << a.Err() << b.Out() << b.Err();
  a.CloseInput();
  b.CloseInput();
  EXPECT_EQ(0, a.Wait()) << a.Err();
  EXPECT_EQ(0, b.Wait()) << b.Err();
}

INSTANTIATE_TEST_SUITE_P(Outages, MediaLinkProgramTest,
                         ::testing::Values(MediaOutage::kPathCut, MediaOutage::kServerRestart),
                         [](const ::testing::TestParamInfo<MediaOutage>& info) {
                           return std::string(info.param == MediaOutage::kPathCut ? "PathCut" : "ServerRestart");
                         });

}  // namespace
