#include "mediacommon/mediaformats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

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
  bad[1].width = 32768;  // 4096 blocks of 8 do not fit 12 bits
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
  AudioFrameHeader bad[3];
  bad[0].level = 128;
  bad[1].codec = 16;
  bad[2].extBytes = 8;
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

TEST(FrameHeaderTest, SizesNotAMultipleOf8AreWrittenRoundedDown) {
  VideoFrameHeader h;
  h.width = 1285;
  h.height = 727;
  uint8_t buf[8];
  ASSERT_EQ(8u, WriteVideoFrameHeader(h, buf, sizeof buf));
  VideoFrameHeader r;
  ASSERT_TRUE(ReadVideoFrameHeader(buf, sizeof buf, &r));
  EXPECT_EQ(1280, r.width);
  EXPECT_EQ(720, r.height);
}

TEST(FrameHeaderTest, H264KeyFrameOf1280x720) {
  VideoFrameHeader h;
  h.codec = kVideoCodecH264;
  h.keyFrame = true;
  h.width = 1280;
  h.height = 720;
  uint8_t buf[8];
  ASSERT_EQ(8u, WriteVideoFrameHeader(h, buf, sizeof buf));
  const uint64_t w = buf[0] | uint64_t{buf[1]} << 8 | uint64_t{buf[2]} << 16 | uint64_t{buf[3]} << 24;
  EXPECT_EQ(3u, w & 15);
  EXPECT_EQ(1u, (w >> 4) & 1);
  EXPECT_EQ(1u, (w >> 5) & 1);  // marker
  EXPECT_EQ(160u, (w >> 8) & 4095);
  EXPECT_EQ(90u, (w >> 20) & 4095);
}

// A rate or duration the header has no code for is written with the code
// the receivers fall back on: 16 kHz and 40 ms.
TEST(FrameHeaderTest, AudioRateAndDurationWithoutACode) {
  struct Case {
    uint32_t rate, duration, readRate, readDuration;
  } cases[] = {{22050, 20, 16000, 20}, {16000, 30, 16000, 40}, {11025, 80, 16000, 40}};
  for (const auto& c : cases) {
    AudioFrameHeader h;
    h.sampleRate = c.rate;
    h.durationMs = c.duration;
    uint8_t buf[6];
    ASSERT_EQ(6u, WriteAudioFrameHeader(h, buf, sizeof buf));
    AudioFrameHeader r;
    ASSERT_TRUE(ReadAudioFrameHeader(buf, sizeof buf, &r));
    EXPECT_EQ(c.readRate, r.sampleRate) << c.rate;
    EXPECT_EQ(c.readDuration, r.durationMs) << c.duration;
  }
}

// Two 20 ms Opus frames, mono 16 kHz, level 5.
TEST(FrameHeaderTest, OpusPacketOfTwoFrames) {
  AudioFrameHeader h;
  h.codec = kAudioCodecOpus;
  h.sampleRate = 16000;
  h.level = 5;
  h.durationMs = 40;
  uint8_t buf[6];
  ASSERT_EQ(6u, WriteAudioFrameHeader(h, buf, sizeof buf));
  const uint64_t w = buf[0] | uint64_t{buf[1]} << 8 | uint64_t{buf[2]} << 16 | uint64_t{buf[3]} << 24 |
                     uint64_t{buf[4]} << 32 | uint64_t{buf[5]} << 40;
  EXPECT_EQ(1u, w & 15);
  EXPECT_EQ(1u, (w >> 4) & 3);
  EXPECT_EQ(1u, (w >> 6) & 3);
  EXPECT_EQ(0u, (w >> 8) & 1);
  EXPECT_EQ(5u, (w >> 9) & 127);
  EXPECT_EQ(2u, (w >> 43) & 3);
}

TEST(MediaFormatTest, BitmapFormatOfEachColourSpace) {
  struct Case {
    uint32_t csp;
    uint32_t compression;
    uint16_t bits, planes;
  } cases[] = {{1, 0x30323449, 12, 3}, {2, MakeFourCC('Y', 'V', '1', '2'), 12, 3},
               {3, MakeFourCC('Y', 'U', 'Y', 'V'), 16, 1}, {4, MakeFourCC('U', 'Y', 'V', 'Y'), 16, 1},
               {5, MakeFourCC('R', 'G', 'B', '5'), 16, 1}, {6, MakeFourCC('R', 'G', 'B', '6'), 16, 1},
               {7, 0, 24, 1}, {8, 0, 32, 1}, {9, MakeFourCC('N', 'V', '2', '1'), 12, 2},
               {10, MakeFourCC('N', 'V', '1', '2'), 12, 2}, {11, MakeFourCC('R', 'G', 'B', 'A'), 32, 1},
               {12, MakeFourCC('B', 'G', 'R', 'A'), 32, 1}};
  for (const auto& c : cases) {
    BITMAPINFOHEADER b;
    ASSERT_TRUE(CspToBitmapInfo(c.csp, 640, 480, &b)) << c.csp;
    EXPECT_EQ(40u, b.biSize);
    EXPECT_EQ(c.compression, b.biCompression) << c.csp;
    EXPECT_EQ(c.bits, b.biBitCount) << c.csp;
    EXPECT_EQ(c.planes, b.biPlanes) << c.csp;
    EXPECT_EQ(640u * 480u * c.bits / 8, b.biSizeImage) << c.csp;
  }
  BITMAPINFOHEADER b;
  EXPECT_FALSE(CspToBitmapInfo(0, 640, 480, &b));
  EXPECT_FALSE(CspToBitmapInfo(13, 640, 480, &b));
  EXPECT_FALSE(CspToBitmapInfo(1, -2, 480, &b));
  EXPECT_FALSE(CspToBitmapInfo(8, 65536, 65536, &b));  // more bytes than 32 bits hold
}

// The header examples as bytes written by hand from the bit layouts.
TEST(FrameHeaderTest, HeaderExamplesAsBytes) {
  struct VideoExample {
    const char* what;
    VideoFrameHeader h;
    std::array<uint8_t, 8> bytes;
  } video[] = {
      {"1280x720 H.264 key frame", {3, true, 1280, 720, 0, 0, 0}, {0x33, 0xA0, 0xA0, 0x05, 0, 0, 0, 0}},
      {"1285x727 rounds down to 160 x 90 blocks", {3, false, 1285, 727, 0, 0, 0}, {0x23, 0xA0, 0xA0, 0x05, 0, 0, 0, 0}},
  };
  for (const auto& c : video) {
    std::array<uint8_t, 8> buf{};
    ASSERT_EQ(8u, WriteVideoFrameHeader(c.h, buf.data(), buf.size())) << c.what;
    EXPECT_EQ(c.bytes, buf) << c.what;
  }
  struct AudioExample {
    const char* what;
    AudioFrameHeader h;
    std::array<uint8_t, 6> bytes;
  } audio[] = {
      {"two 20 ms Opus frames, mono 16 kHz, level 5", {kAudioCodecOpus, 16000, false, 5, 0, 40, 0},
       {0x51, 0x0A, 0, 0, 0, 0x10}},
  };
  for (const auto& c : audio) {
    std::array<uint8_t, 6> buf{};
    ASSERT_EQ(6u, WriteAudioFrameHeader(c.h, buf.data(), buf.size())) << c.what;
    EXPECT_EQ(c.bytes, buf) << c.what;
  }
}

}  // namespace
