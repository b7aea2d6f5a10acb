// The media bot's video: what it measures of decoded pictures, and a bot's
// pattern camera seen by another bot through the test media server, encoded
// and decoded by the engine's own video device and render manager.
#include "servers/media/mediabot.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/frameworkobject.h"
#include "platform/camera/testpattern.h"
#include "servers/media/mediaserver.h"
#include "testing/temphome.h"
#include "servers/videopattern/videopattern.h"

namespace {

using servers::media::MediaBot;
using servers::media::SeenVideo;
using servers::media::MediaServer;
using testing_support::WaitUntil;

// Upper limit for one polled condition; when it runs out, the surrounding ASSERT_TRUE ends the
// test.
constexpr auto kBound = std::chrono::seconds(60);

// Frame `frame` of a seed's pattern as the decoder hands a picture over:
// I420 (or YV12, its chroma planes swapped) with its format.
struct Picture {
  BITMAPINFOHEADER format;
  std::vector<uint8_t> bytes;
};

// Renders frame 3 of the seed's pattern as BGRA and converts it to planar 4:2:0. Width and height
// must be even, since the chroma planes are sized by halving them. The helper returns a value, so
// it checks with EXPECT: gtest's ASSERT macros need a void function.
Picture PatternPicture(uint32_t seed, int width, int height, bool yv12 = false, bool flipped = false) {
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  EXPECT_TRUE(platform::camera::RenderTestPattern(seed, 3, bgra.data(), width, height, width * 4));
  Picture p;
  p.bytes.resize(static_cast<size_t>(width) * height * 3 / 2);
  uint8_t* y = p.bytes.data();
  // For 352 x 288 the luma takes 101376 bytes and a chroma plane 25344, so the second plane starts
  // at 101376 and the third at 126720.
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
  // Swapping the pointers is enough: libyuv then writes V into the second plane and U into the
  // third.
  if (yv12) std::swap(u, v);
  // A negative height turns the picture upside down.
  EXPECT_EQ(0, libyuv::ARGBToI420(bgra.data(), width * 4, y, width, u, width / 2, v, width / 2, width,
                                  flipped ? -height : height));
  p.format.biWidth = width;
  // The height stays positive for a flipped picture too, so the header gives no hint that the rows
  // are upside down.
  p.format.biHeight = height;
  p.format.biPlanes = 3;
  // 12 bits a pixel is the 3/2 bytes used for the buffer: 352 x 288 x 12 / 8 = 152064.
  p.format.biBitCount = 12;
  p.format.biCompression = yv12 ? kFourCCYV12 : kFourCCI420;
  p.format.biSizeImage = static_cast<uint32_t>(p.bytes.size());
  return p;
}

// Passes the true length of the bytes; a test that needs a wrong length or a null pointer calls
// OnPicture itself.
void Show(servers::media::SeenVideo* seen, const Picture& p) {
  seen->OnPicture(&p.format, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
}

// ---- the measure

TEST(SeenVideo, NamesThePatternSeedOfTheLastPicture) {
  struct Case {
    uint32_t seed;
    int width, height;
    bool yv12;
    uint32_t named;  // seeds 720 apart draw the same pattern
  };
  // The names are the seeds modulo 720: 719 stays itself, 725 gives 5 and 4294967295 gives 255.
  // Seed 0 is a valid name, so a found pattern is told by LastPattern's return value, not by a
  // nonzero seed.
  const Case cases[] = {
      {7, 352, 288, false, 7},   {0, 640, 480, false, 0},    {719, 320, 240, true, 719},
      {725, 352, 288, false, 5}, {4294967295u, 176, 144, false, 4294967295u % 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << " " << c.width << "x" << c.height);
    servers::media::SeenVideo seen;
    Show(&seen, PatternPicture(c.seed, c.width, c.height, c.yv12));
    EXPECT_EQ(1u, seen.Pictures());
    // A value no seed modulo 720 can have, so a call that returned true without writing the seed
    // would fail the comparison below.
    uint32_t named = 12345;
    ASSERT_TRUE(seen.LastPattern(&named));
    EXPECT_EQ(c.named, named);
    std::vector<uint8_t> bgra;
    int w = 0, h = 0;
    ASSERT_TRUE(seen.LastPicture(&bgra, &w, &h));
    EXPECT_EQ(c.width, w);
    EXPECT_EQ(c.height, h);
    // Checked against the original seed, not the reduced one: 725 has to pass as well because it
    // draws the same picture as 5.
    EXPECT_TRUE(servers::videopattern::CheckTestPattern(c.seed, bgra.data(), w, h, w * 4).pass);
  }
}

TEST(SeenVideo, OnlyTheLastPictureCountsAndDamagedOnesAreNoPattern) {
  servers::media::SeenVideo seen;
  uint32_t named = 0;
  EXPECT_FALSE(seen.LastPattern(&named));  // nothing seen yet
  Show(&seen, PatternPicture(11, 352, 288));
  ASSERT_TRUE(seen.LastPattern(&named));
  EXPECT_EQ(11u, named);

  // A flipped picture, a YV12 picture taken for I420 (red and blue swapped)
  // and a grey one: no pattern, whatever came before.
  Show(&seen, PatternPicture(11, 352, 288, false, true));
  EXPECT_FALSE(seen.LastPattern(&named));
  Picture swapped = PatternPicture(11, 352, 288, true);
  swapped.format.biCompression = kFourCCI420;
  Show(&seen, swapped);
  EXPECT_FALSE(seen.LastPattern(&named));
  Picture grey = PatternPicture(11, 352, 288);
  // 128 in the chroma planes means no colour, and in the luma plane a uniform mid grey.
  std::fill(grey.bytes.begin(), grey.bytes.end(), 128);
  Show(&seen, grey);
  EXPECT_FALSE(seen.LastPattern(&named));
  // One good picture and three damaged ones: a readable picture counts even when it shows no
  // pattern.
  EXPECT_EQ(4u, seen.Pictures());

  // Another seed's pattern after them is named.
  Show(&seen, PatternPicture(12, 352, 288));
  ASSERT_TRUE(seen.LastPattern(&named));
  EXPECT_EQ(12u, named);
}

TEST(SeenVideo, PicturesItCannotReadAreIgnored) {
  servers::media::SeenVideo seen;
  // The valid base of the cases below. They change the format, the dimensions, the length or a
  // pointer, so a rejection comes from that change.
  const Picture good = PatternPicture(3, 64, 48);
  Picture rgb = good;
  rgb.format.biCompression = kBiRGB;
  Picture odd = PatternPicture(3, 64, 48);
  // 63 x 48 needs 4536 bytes and the buffer holds 4608, so the picture is not short of data; its
  // odd width is what differs.
  odd.format.biWidth = 63;
  Picture huge = good;
  // 2^20 x 2^20 pixels overflow 32 bits: a 32-bit product would wrap to 0 and seem to fit the
  // small buffer.
  huge.format.biWidth = 1 << 20;
  huge.format.biHeight = 1 << 20;
  // Bytes fewer than the size says.
  seen.OnPicture(&good.format, good.bytes.data(), static_cast<uint32_t>(good.bytes.size() - 1));
  seen.OnPicture(&rgb.format, rgb.bytes.data(), static_cast<uint32_t>(rgb.bytes.size()));
  seen.OnPicture(&odd.format, odd.bytes.data(), static_cast<uint32_t>(odd.bytes.size()));
  seen.OnPicture(&huge.format, huge.bytes.data(), static_cast<uint32_t>(huge.bytes.size()));
  seen.OnPicture(nullptr, good.bytes.data(), static_cast<uint32_t>(good.bytes.size()));
  seen.OnPicture(&good.format, nullptr, static_cast<uint32_t>(good.bytes.size()));
  EXPECT_EQ(0u, seen.Pictures());
  std::vector<uint8_t> bgra;
  int w = 0, h = 0;
  EXPECT_FALSE(seen.LastPicture(&bgra, &w, &h));
  // The unchanged base is accepted by the same object, which shows that the rejected pictures left
  // it usable.
  Show(&seen, good);
  EXPECT_EQ(1u, seen.Pictures());
  EXPECT_TRUE(seen.LastPicture(&bgra, &w, &h));
}

// ---- over the network, through the engine's video road

class MediaBotVideoTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kAppId = 43;
  // The framework comes first because it supplies the factory that the server and the bots are
  // built on; hence the server is a pointer created here and not a plain member.
  void SetUp() override {
    const std::string home = home_.path();
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, std::wstring(home.begin(), home.end()).c_str(), &factory_));
    server_ = std::make_unique<MediaServer>(factory_);
    MediaServer::Options o;
    o.appId = kAppId;
    ASSERT_TRUE(server_->Start(o));
  }
  // Bots stop before the server they are connected to, and both are destroyed before the framework
  // behind their factory is released. gtest also runs this after a fatal failure in SetUp, so the
  // server and the factory may still be null.
  void TearDown() override {
    for (auto& b : bots_) b->Stop();
    bots_.clear();
    if (server_) server_->Stop();
    server_.reset();
    if (factory_) {
      EXPECT_EQ(S_OK, ReleaseFrameWork());
    }
  }
  // Takes the options by value and overwrites the link, application id and audio setting, whatever
  // the caller chose. The fixture owns the bot, and the returned pointer is good until TearDown. A
  // bot that fails to start stays in the list and is stopped there too.
  servers::media::MediaBot* Bot(servers::media::MediaBot::Options o) {
    o.addrLink = server_->AddrLink();
    o.appId = kAppId;
    o.audio = false;
    bots_.push_back(std::make_unique<servers::media::MediaBot>(factory_));
    if (!bots_.back()->Start(o)) return nullptr;
    return bots_.back().get();
  }
  // A viewer of one user's video that publishes nothing itself.
  servers::media::MediaBot* Viewer(const std::string& user, const std::string& sees) {
    servers::media::MediaBot::Options o;
    o.userId = user;
    o.videoMediaIds = {};
    o.seeUserId = sees;
    return Bot(o);
  }
  // Leaves the video media ids at their defaults, unlike Viewer, which empties them so that it
  // publishes nothing.
  servers::media::MediaBot* Camera(const std::string& user, servers::media::MediaBot::Options::VideoSource source, uint32_t seed) {
    servers::media::MediaBot::Options o;
    o.userId = user;
    o.videoSource = source;
    o.videoPatternSeed = seed;
    return Bot(o);
  }
  // The server looks streams up by text, here the channel number in decimal.
  static std::string Key(const std::string& user) { return std::to_string(servers::media::MediaBot::ChannelOf(user, 2, "0")); }

  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  std::unique_ptr<MediaServer> server_;
  std::vector<std::unique_ptr<servers::media::MediaBot>> bots_;
};

TEST_F(MediaBotVideoTest, PatternCameraGoesThroughTheServerAndDecodesToThePattern) {
  constexpr uint32_t kSeed = 7;
  servers::media::MediaBot* eye = Viewer("81", "71");
  ASSERT_NE(nullptr, eye);
  // The viewer is in place before the camera starts: first the server must count it as a
  // subscriber, then the viewer itself must report that it is seeing.
  ASSERT_TRUE(server_->WaitForSubscribers(Key("71"), 1, 20000));
  ASSERT_TRUE(WaitUntil([&] { return eye->Seeing(); }, kBound));
  servers::media::MediaBot* camera = Camera("71", servers::media::MediaBot::Options::VideoSource::kPatternCamera, kSeed);
  ASSERT_NE(nullptr, camera);
  ASSERT_TRUE(camera->WaitPublishing());
  // Thirty pictures decoded: the last is the pattern of the camera's seed.
  ASSERT_TRUE(WaitUntil([&] { return eye->PicturesSeen() >= 30; }, kBound))
      << "sent " << camera->FramesSent(2) << ", received " << eye->FramesSeen() << ", decoded "
      << eye->PicturesSeen();
  std::vector<uint8_t> bgra;
  int w = 0, h = 0;
  ASSERT_TRUE(eye->LastPictureSeen(&bgra, &w, &h));
  EXPECT_EQ(352, w);
  EXPECT_EQ(288, h);
  const servers::videopattern::PatternCheckResult check = servers::videopattern::CheckTestPattern(kSeed, bgra.data(), w, h, w * 4);
  EXPECT_TRUE(check.pass) << check.reason;
  // Encoding loses detail, so the picture is held to a minimum likeness and not to equal bytes.
  EXPECT_GE(check.psnr, 30.0);
  uint32_t seed = 0;
  ASSERT_TRUE(eye->PatternSeen(&seed));
  EXPECT_EQ(kSeed, seed);
  // Inequalities, because frames may still be under way or not yet decoded while the camera runs.
  EXPECT_GE(eye->FramesSeen(), eye->PicturesSeen());
  EXPECT_GE(camera->FramesSent(2), eye->FramesSeen());

  // Stopped, the viewer keeps what it saw and leaves the stream.
  const uint64_t pictures = eye->PicturesSeen();
  eye->Stop();
  // The server learns of the departure over the network, so this is waited for, while Seeing must
  // be false as soon as Stop has returned.
  EXPECT_TRUE(server_->WaitForSubscribers(Key("71"), 0, 20000));
  EXPECT_FALSE(eye->Seeing());
  EXPECT_GE(eye->PicturesSeen(), pictures);
  EXPECT_TRUE(eye->PatternSeen(&seed));
}

TEST_F(MediaBotVideoTest, SyntheticFramesAndSilentCamerasShowNoPicture) {
  // Synthetic frames arrive but do not decode; a user who publishes nothing
  // sends nothing.
  servers::media::MediaBot* seesSynthetic = Viewer("82", "72");
  servers::media::MediaBot* seesNobody = Viewer("83", "73");
  ASSERT_TRUE(seesSynthetic && seesNobody);
  servers::media::MediaBot* synthetic = Camera("72", servers::media::MediaBot::Options::VideoSource::kSynthetic, 0);
  ASSERT_NE(nullptr, synthetic);
  ASSERT_TRUE(synthetic->WaitPublishing());
  // Thirty frames must arrive first; otherwise zero pictures could just mean that nothing had come
  // yet.
  ASSERT_TRUE(WaitUntil([&] { return seesSynthetic->FramesSeen() >= 30; }, kBound)) << seesSynthetic->FramesSeen();
  // Likewise, the zero counts below say something only once this viewer is ready to receive.
  ASSERT_TRUE(WaitUntil([&] { return seesNobody->Seeing(); }, kBound));
  uint32_t seed = 0;
  EXPECT_EQ(0u, seesSynthetic->PicturesSeen());
  EXPECT_FALSE(seesSynthetic->PatternSeen(&seed));
  EXPECT_EQ(0u, seesNobody->FramesSeen());
  EXPECT_EQ(0u, seesNobody->PicturesSeen());
  EXPECT_FALSE(seesNobody->PatternSeen(&seed));
}

}  // namespace
