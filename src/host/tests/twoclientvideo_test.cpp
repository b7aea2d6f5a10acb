// Two client programs in one room over the loopback conference and media
// servers see each other: each has a pattern camera of its own seed, each
// draws the other's camera off screen, and the last picture each drew is the
// other's pattern, whether the camera's pictures went in announced as
// uncompressed 32-bit RGB (colour space 8, the room's default) or as "BGRA"
// (12), and when the sender's encoder turns them by 90 degrees.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "childclient.h"
#include "platform/video/viewdump.h"
#include "testing/temphome.h"
#include "servers/videopattern/videopattern.h"
#include "twoclientroom.h"
#include "viewdumps.h"

namespace {

using hosttest::Client;
using hosttest::DumpFile;
using hosttest::DumpWatch;
using hosttest::kBound;

struct VideoCase {
  const char* name;
  const char* colourSpace;  // KORVANA_CAMERA_CSP
  int rotation;             // KORVANA_CAMERA_ROTATION, degrees clockwise
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

struct Party {
  std::string name;
  uint32_t seed = 0;
  std::string home;   // documents folder, ends with '/'
  std::string views;  // view dump folder
};

// B,G,R,A picture turned by 90 degrees counter-clockwise: undoes a turn by 90
// degrees clockwise.
std::vector<uint8_t> TurnBack(const std::vector<uint8_t>& bgra, int width, int height) {
  std::vector<uint8_t> out(bgra.size());
  // out is height wide and width high: out(x, y) = in(width - 1 - y, x).
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < height; ++x) {
      const uint8_t* s = &bgra[(static_cast<size_t>(x) * width + (width - 1 - y)) * 4];
      uint8_t* d = &out[(static_cast<size_t>(y) * height + x) * 4];
      for (int c = 0; c < 4; ++c) d[c] = s[c];
    }
  }
  return out;
}

class TwoClientVideoTest : public ::testing::TestWithParam<VideoCase> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(room_.Start()); }
  void TearDown() override { room_.Stop(); }

  Party MakeParty(const std::string& name, uint32_t seed) {
    Party p{name, seed, room_.Folder(name), ""};
    p.views = p.home + "views";
    return p;
  }
  std::vector<std::string> Env(const Party& p, const VideoCase& c) {
    return {"KORVANA_CAMERA=pattern:" + std::to_string(p.seed),
            "KORVANA_CAMERA_CSP=" + std::string(c.colourSpace),
            "KORVANA_CAMERA_ROTATION=" + std::to_string(c.rotation),
            "KORVANA_VIEW=headless",
            "KORVANA_VIEW_DUMP=" + p.views,
            "KORVANA_AUDIO=virtual"};
  }

  // What the viewer drew last is the talker's pattern: with the talker's
  // pictures turned by the encoder, the drawn picture is the pattern turned
  // as much, stretched over the view; turned back it is the pattern.
  static void ExpectDrewPattern(const Party& viewer, const Party& talker, const VideoCase& c) {
    SCOPED_TRACE(viewer.name + " draws " + talker.name);
    const std::string file = DumpFile(viewer.views);
    ASSERT_FALSE(file.empty()) << "no single view dump in " << viewer.views;
    std::vector<uint8_t> bgra;
    int width = 0, height = 0;
    ASSERT_TRUE(platform::video::ReadViewDump(file, &bgra, &width, &height)) << file;
    if (c.rotation == 90) {
      bgra = TurnBack(bgra, width, height);
      std::swap(width, height);
    }
    const servers::videopattern::PatternCheckResult r =
        servers::videopattern::CheckTestPattern(talker.seed, bgra.data(), width, height, width * 4, 30.0);
    EXPECT_TRUE(r.pass) << r.reason << " (" << width << "x" << height << ", PSNR " << r.psnr << " dB)";
    // Not the viewer's own camera.
    EXPECT_FALSE(servers::videopattern::CheckTestPattern(viewer.seed, bgra.data(), width, height, width * 4, 30.0).pass);
  }

  hosttest::TwoClientRoom room_;
};

TEST_P(TwoClientVideoTest, EachDrawsTheOthersCamera) {
  const VideoCase& c = GetParam();
  // Seeds that differ modulo 720 give different patterns.
  const Party ana = MakeParty("Ana", 11);
  const Party ben = MakeParty("Ben", 23);
  Client a(room_.Args("ana", "pw-a"), ana.home, Env(ana, c));
  Client b(room_.Args("ben", "pw-b"), ben.home, Env(ben, c));
  ASSERT_TRUE(a.OutHas("joined room 900 \"Studio\" as Ana\n")) << a.Out() << a.Err();
  ASSERT_TRUE(b.OutHas("joined room 900 \"Studio\" as Ben\n")) << b.Out() << b.Err();
  // Each opens its camera in the room (the server announces it); the other
  // views it.
  ASSERT_TRUE(a.OutHas("video: Ana on (camera 0)\n")) << a.Out() << a.Err();
  ASSERT_TRUE(b.OutHas("video: Ben on (camera 0)\n")) << b.Out() << b.Err();
  // Until each view has drawn 30 pictures more than its first.
  DumpWatch anaViews(ana.views), benViews(ben.views);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return anaViews.Rewritten() && benViews.Rewritten(); }, kBound))
      << "Ana's views: " << DumpFile(ana.views) << ", Ben's views: " << DumpFile(ben.views) << "\n"
      << a.Out() << a.Err() << b.Out() << b.Err();
  // Ana goes first: Ben reports her stream as it ends, and his own leave
  // reports nothing of it again.
  a.CloseInput();
  ASSERT_TRUE(b.OutHas("leave: Ana\n")) << b.Out() << b.Err();
  b.CloseInput();
  EXPECT_EQ(0, a.Wait()) << a.Err();
  EXPECT_EQ(0, b.Wait()) << b.Err();
  EXPECT_TRUE(a.Err().empty()) << a.Err();
  EXPECT_TRUE(b.Err().empty()) << b.Err();
  // The leave reports each shown stream, and the view wrote its last
  // picture as it went.
  for (const auto& [viewer, talker, out] : {std::tuple{ana, ben, a.Out()}, std::tuple{ben, ana, b.Out()}}) {
    hosttest::ReportedVideo video;
    EXPECT_TRUE(hosttest::FindVideoReport(out, talker.name, &video)) << out;
    EXPECT_GE(video.drawn, 30u) << out;
    EXPECT_GE(video.decoded, video.drawn) << out;
    EXPECT_GE(video.received, video.decoded) << out;
    ExpectDrewPattern(viewer, talker, c);
  }
  const std::string benOut = b.Out();
  const size_t report = benOut.find("video: Ana (camera 0): received ");
  EXPECT_LT(report, benOut.find("leave: Ana\n")) << benOut;
  EXPECT_EQ(std::string::npos, benOut.find("video: Ana (camera 0): received ", report + 1)) << benOut;
}

INSTANTIATE_TEST_SUITE_P(Pictures, TwoClientVideoTest,
                         ::testing::Values(VideoCase{"Rgb32", "8", 0}, VideoCase{"Bgra", "12", 0},
                                           VideoCase{"Rgb32Turned90", "8", 90}),
                         [](const ::testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });

}  // namespace
