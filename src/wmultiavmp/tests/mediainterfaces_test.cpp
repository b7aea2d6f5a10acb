#include "wmultiavmp/mediainterfaces.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "testing/fakemedia.h"

using namespace wmultiavmp;

namespace {

struct VideoCase {
  VideoFrameHeader h;
  std::array<uint8_t, 8> bytes;
};

TEST(FrameHeaderTest, VideoHeaderBytes) {
  const VideoCase cases[] = {
      // codec 2, not key, 640x480, ts 0: version bits 0x20.
      {{2, false, 640, 480, 0, 0, 0}, {0x22, 0x50, 0xC0, 0x03, 0, 0, 0, 0}},
      // key frame, 8x8, ts max, reserved 3, 7 extension bytes.
      {{15, true, 8, 8, (1u << 27) - 1, 3, 7}, {0x3F, 0x01, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
      // largest picture.
      {{0, false, 32760, 32760, 0x12345, 0, 1}, {0x20, 0xFF, 0xFF, 0xFF, 0x45, 0x23, 0x01, 0x20}},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 16> buf{};
    ASSERT_EQ(kVideoFrameHeaderSize, WriteVideoFrameHeader(c.h, buf.data(), buf.size()));
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), buf.begin())) << int(c.h.codec);
    VideoFrameHeader r;
    ASSERT_TRUE(ReadVideoFrameHeader(buf.data(), kVideoFrameHeaderSize + c.h.extBytes, &r));
    EXPECT_EQ(c.h.codec, r.codec);
    EXPECT_EQ(c.h.keyFrame, r.keyFrame);
    EXPECT_EQ(c.h.width, r.width);
    EXPECT_EQ(c.h.height, r.height);
    EXPECT_EQ(c.h.timestampMs, r.timestampMs);
    EXPECT_EQ(c.h.reserved, r.reserved);
    EXPECT_EQ(c.h.extBytes, r.extBytes);
  }
}

TEST(FrameHeaderTest, VideoTimestampWrapsAt27Bits) {
  VideoFrameHeader h;
  h.timestampMs = (1u << 27) + 5;
  uint8_t buf[8];
  ASSERT_EQ(8u, WriteVideoFrameHeader(h, buf, sizeof buf));
  VideoFrameHeader r;
  ASSERT_TRUE(ReadVideoFrameHeader(buf, sizeof buf, &r));
  EXPECT_EQ(5u, r.timestampMs);
}

TEST(FrameHeaderTest, VideoRefusesWhatItCannotCarryOrShortFrames) {
  uint8_t buf[8];
  VideoFrameHeader bad[4];
  bad[0].codec = 16;
  bad[1].width = 12;  // not a multiple of 8
  bad[2].height = 32768;
  bad[3].extBytes = 8;
  for (const auto& h : bad) EXPECT_EQ(0u, WriteVideoFrameHeader(h, buf, sizeof buf));
  EXPECT_EQ(0u, WriteVideoFrameHeader(VideoFrameHeader{}, buf, 7));

  VideoFrameHeader h;
  h.extBytes = 3;
  ASSERT_EQ(8u, WriteVideoFrameHeader(h, buf, sizeof buf));
  VideoFrameHeader r;
  EXPECT_FALSE(ReadVideoFrameHeader(buf, 8, &r));  // extension bytes missing
  EXPECT_FALSE(ReadVideoFrameHeader(buf, 7, &r));
  EXPECT_FALSE(ReadVideoFrameHeader(nullptr, 8, &r));
  const uint8_t version0[8] = {0x02, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(ReadVideoFrameHeader(version0, 8, &r));
}

struct AudioCase {
  AudioFrameHeader h;
  std::array<uint8_t, 6> bytes;
};

TEST(FrameHeaderTest, AudioHeaderBytes) {
  const AudioCase cases[] = {
      {{1, 8000, false, 0, 0, 10, 0}, {0x11, 0x00, 0, 0, 0, 0x00}},
      {{3, 16000, true, 127, 1000, 20, 0}, {0x53, 0xFF, 0xE8, 0x03, 0x00, 0x08}},
      {{0, 44100, false, 1, (1u << 27) - 1, 40, 7}, {0x90, 0x02, 0xFF, 0xFF, 0xFF, 0xF7}},
      {{15, 48000, false, 0, 0, 60, 2}, {0xDF, 0x00, 0, 0, 0, 0x58}},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 16> buf{};
    ASSERT_EQ(kAudioFrameHeaderSize, WriteAudioFrameHeader(c.h, buf.data(), buf.size()));
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), buf.begin())) << c.h.sampleRate;
    EXPECT_TRUE(IsAudioFrameHeader(buf.data(), buf.size()));
    AudioFrameHeader r;
    ASSERT_TRUE(ReadAudioFrameHeader(buf.data(), kAudioFrameHeaderSize + c.h.extBytes, &r));
    EXPECT_EQ(c.h.codec, r.codec);
    EXPECT_EQ(c.h.sampleRate, r.sampleRate);
    EXPECT_EQ(c.h.stereo, r.stereo);
    EXPECT_EQ(c.h.level, r.level);
    EXPECT_EQ(c.h.timestampMs, r.timestampMs);
    EXPECT_EQ(c.h.durationMs, r.durationMs);
    EXPECT_EQ(c.h.extBytes, r.extBytes);
  }
}

TEST(FrameHeaderTest, AudioRefusesBadFieldsAndVideoHeaders) {
  uint8_t buf[8];
  AudioFrameHeader bad[4];
  bad[0].sampleRate = 22050;
  bad[1].durationMs = 30;
  bad[2].level = 128;
  bad[3].codec = 16;
  for (const auto& h : bad) EXPECT_EQ(0u, WriteAudioFrameHeader(h, buf, sizeof buf));

  AudioFrameHeader h;
  h.extBytes = 1;
  ASSERT_EQ(6u, WriteAudioFrameHeader(h, buf, sizeof buf));
  AudioFrameHeader r;
  EXPECT_FALSE(ReadAudioFrameHeader(buf, 6, &r));
  EXPECT_TRUE(ReadAudioFrameHeader(buf, 7, &r));

  VideoFrameHeader v;
  ASSERT_EQ(8u, WriteVideoFrameHeader(v, buf, sizeof buf));
  EXPECT_FALSE(IsAudioFrameHeader(buf, sizeof buf));
  EXPECT_FALSE(ReadAudioFrameHeader(buf, sizeof buf, &r));
}

// An object that answers a fixed set of interface ids with itself.
class FakeService : public IComponentFactory {
 public:
  explicit FakeService(std::vector<GUID> ids) : ids_(std::move(ids)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    for (const auto& id : ids_)
      if (id == iid) {
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
      }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void**) override { return E_NOTIMPL; }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return E_NOTIMPL; }
  std::atomic<int> refs{1};

 private:
  std::vector<GUID> ids_;
};

TEST(GlobalInterfaceTest, InitializesWithoutDevicesAndReleasesEverything) {
  FakeService factory({IID_ITimerAllocator, IID_IConfigCenter});
  FakeService sessions({IID_ISessionManager2});
  CGlobalInterface g;
  ASSERT_EQ(0, g.Initialize(&factory, nullptr, nullptr, nullptr, &sessions));
  EXPECT_NE(nullptr, g.m_pSessionManager);
  EXPECT_NE(nullptr, g.m_pTimerAllocator);
  EXPECT_NE(nullptr, g.m_pConfigCenter);
  EXPECT_EQ(nullptr, g.m_pAudioDevice);
  EXPECT_EQ(3, factory.refs.load());
  EXPECT_EQ(2, sessions.refs.load());
  g.Release();
  EXPECT_EQ(1, factory.refs.load());
  EXPECT_EQ(1, sessions.refs.load());
  EXPECT_EQ(nullptr, g.m_pConfigCenter);
}

TEST(GlobalInterfaceTest, StopsAtTheFirstMissingServiceKeepingWhatItTook) {
  FakeService factory({IID_ITimerAllocator});  // no configuration centre
  FakeService sessions({IID_ISessionManager2});
  FakeService notADevice({});
  {
    CGlobalInterface g;
    EXPECT_EQ(1, g.Initialize(&factory, &notADevice, nullptr, nullptr, &sessions));
    EXPECT_EQ(nullptr, g.m_pSessionManager);
  }
  {
    CGlobalInterface g;
    EXPECT_EQ(1, g.Initialize(&factory, nullptr, nullptr, nullptr, &sessions));
    EXPECT_NE(nullptr, g.m_pTimerAllocator);
    EXPECT_EQ(2, factory.refs.load());
  }  // destruction releases what was taken
  EXPECT_EQ(1, factory.refs.load());
  EXPECT_EQ(1, sessions.refs.load());
}

TEST(GlobalInterfaceTest, OneClockPerGroupUntilRelease) {
  CGlobalInterface g;
  CAVPlaySyncTime* a = g.GetPlaySyncTime("user1");
  EXPECT_EQ(a, g.GetPlaySyncTime("user1"));
  EXPECT_NE(a, g.GetPlaySyncTime("user2"));
  EXPECT_EQ(2u, g.PlayClockCount());
  g.Release();
  EXPECT_EQ(0u, g.PlayClockCount());
}

// The frame fakes must tell an intact frame from a damaged one, or the
// session tests built on them prove nothing.
TEST(FakeMediaTest, SinkSeesOrderKeyFramesAndDamage) {
  auto video = testing_support::FakeMediaFrameSource::Video(320, 240, 40, 3, 50);
  video.SetStartTime(1000);
  video.SetExtBytes(2);
  testing_support::FakeMediaFrameSink sink(false, 50);
  for (int i = 0; i < 4; ++i) {
    const auto& f = video.Next();
    sink.OnFrame(f.data(), f.size());
  }
  auto damaged = video.Next();
  damaged[30] ^= 1;
  sink.OnFrame(damaged.data(), damaged.size());
  const auto& last = video.Next();
  sink.OnFrame(last.data(), last.size() - 1);
  auto got = sink.Frames();
  ASSERT_EQ(6u, got.size());
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(got[i].intact) << i;
    EXPECT_EQ(i, got[i].seq);
    EXPECT_EQ(1000 + 40 * i, got[i].timestampMs);
    EXPECT_EQ(i % 3 == 0, got[i].keyFrame) << i;
  }
  EXPECT_FALSE(got[4].intact);
  EXPECT_FALSE(got[5].intact);

  auto audio = testing_support::FakeMediaFrameSource::Audio(48000, 20, 30);
  testing_support::FakeMediaFrameSink audioSink(true, 30);
  for (int i = 0; i < 3; ++i) {
    const auto& f = audio.Next();
    audioSink.OnFrame(f.data(), f.size());
  }
  got = audioSink.Frames();
  ASSERT_EQ(3u, got.size());
  EXPECT_TRUE(got[2].intact);
  EXPECT_EQ(2u, got[2].seq);
  EXPECT_EQ(40u, got[2].timestampMs);
}

}  // namespace
