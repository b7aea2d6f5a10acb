#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/desktopring.h"
#include "platform/resources.h"
#include "testing/pulseserver.h"

namespace {

using testing_support::PulseServer;

bool RingWaitUntil(const std::function<bool()>& pred, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class RingPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed (Debian package pulseaudio)";
    ASSERT_TRUE(server_.Start()) << server_.error();
    server_.ExportServer();
  }
  PulseServer server_;
  const std::string ring_ = platform::ResourcesFolder() + "ring.mp3";
};

TEST_F(RingPlayerTest, TheBundledRingIsHeardOnceAndEnds) {
  ASSERT_TRUE(server_.StartSpeakerRecording());
  auto player = platform::MakeDesktopRingPlayer();
  ASSERT_TRUE(player->Play(ring_));
  EXPECT_TRUE(player->Play(ring_)) << "a second start while it plays is ignored";
  std::vector<int16_t> heard;
  ASSERT_TRUE(RingWaitUntil([&] {
    auto more = server_.TakeSpeakerSamples();
    heard.insert(heard.end(), more.begin(), more.end());
    size_t loud = 0;
    for (int16_t s : heard) loud += std::abs(s) > 3000 ? 1 : 0;
    return loud >= 4000;
  })) << server_.Log();
  // The ring plays once: the player ends by itself.
  ASSERT_TRUE(RingWaitUntil([&] { return !player->playing(); }));
}

TEST_F(RingPlayerTest, StopEndsTheSoundAtOnce) {
  auto player = platform::MakeDesktopRingPlayer();
  ASSERT_TRUE(player->Play(ring_));
  player->Stop();
  EXPECT_FALSE(player->playing());
  player->Stop();  // nothing plays: nothing happens
  ASSERT_TRUE(player->Play(ring_)) << "a stopped player plays again";
  player->Stop();
}

TEST_F(RingPlayerTest, AFileThatIsNoSoundIsRefused) {
  const std::string bad = server_.folder() + "/ring.mp3";
  std::ofstream(bad) << "not a sound";
  auto player = platform::MakeDesktopRingPlayer();
  EXPECT_FALSE(player->Play(bad));
  EXPECT_FALSE(player->Play(server_.folder() + "/missing.mp3"));
  EXPECT_FALSE(player->playing());
}

TEST(RingPlayerNoServer, WithoutASoundServerThePlayerSaysSo) {
  const char* old = std::getenv("PULSE_SERVER");
  const std::string keep = old ? old : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/korvana-ring-test", 1);
  auto player = platform::MakeDesktopRingPlayer();
  EXPECT_FALSE(player->Play(platform::ResourcesFolder() + "ring.mp3"));
  if (old)
    setenv("PULSE_SERVER", keep.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

}  // namespace
