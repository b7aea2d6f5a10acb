/*
 * Makes predictable video input for the render tests and collects what the video module logs. A
 * picture is fixed by seed, size and index; EncodePattern runs such pictures through the encoder
 * and CodedFrame puts the header in front of each result. CheckI420 tests a picture against the
 * pattern of the same seed, and FrameStamp reads the time stamp back out of a header. The log
 * callback has no context argument, so the capture is found through one static pointer and only
 * one can be in use at a time.
 */
#pragma once
// Shared by the render tests: a hand-moved clock, encoded frames with the
// 8-byte video header written bit by bit, and a capture of the video
// module's log.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "wvideo/render/renderproxy.h"
#include "wvideo/videolog.h"

namespace rendertest {

// Moved by the test while render threads read it.
struct FakeClock {
  std::atomic<uint32_t> now{100000};
  wvideo::RenderTickSource Source() {
    // The source carries a raw pointer to this clock, so the clock must outlive whatever reads
    // ticks through it.
    return wvideo::RenderTickSource{[](void* c) { return static_cast<FakeClock*>(c)->now.load(); }, this};
  }
};

// codec bits 0-3, key bit 4, marker bit 5, width / 8 bits 8-19, height / 8
// bits 20-31, time stamp bits 32-58, then the payload.
inline std::vector<uint8_t> CodedFrame(uint32_t codec, bool key, uint32_t width, uint32_t height, uint32_t ts,
                                       const uint8_t* payload, size_t payloadLen) {
  // For codec 3, a key frame and 640x360, the low half is 0x33 | 80 << 8 | 45 << 20 = 0x02D05033.
  // Sizes are rounded down to a multiple of 8, so a width of 100 is stored as 12 and reads as 96.
  // The masks keep a large value out of the neighbouring fields.
  const uint64_t word = (codec & 0xFu) | (key ? 0x10u : 0u) | 0x20u | (static_cast<uint64_t>((width / 8) & 0xFFFu) << 8) |
                        (static_cast<uint64_t>((height / 8) & 0xFFFu) << 20) |
                        (static_cast<uint64_t>(ts & 0x7FFFFFFu) << 32);
  std::vector<uint8_t> f(8 + payloadLen);
  // Low byte first whatever the host's byte order; the example above starts 33 50 D0 02.
  for (int i = 0; i < 8; ++i) f[i] = static_cast<uint8_t>(word >> (8 * i));
  for (size_t i = 0; i < payloadLen; ++i) f[8 + i] = payload[i];
  return f;
}

inline std::vector<uint8_t> CodedFrame(uint32_t codec, bool key, uint32_t width, uint32_t height, uint32_t ts,
                                       size_t payloadLen = 16) {
  std::vector<uint8_t> payload(payloadLen, 0x5A);
  return CodedFrame(codec, key, width, height, ts, payload.data(), payload.size());
}

inline uint32_t FrameStamp(const uint8_t* f) {
  // Needs at least 8 readable bytes. Stamps come back modulo 2^27, as CodedFrame stored them.
  uint32_t high = static_cast<uint32_t>(f[4]) | (static_cast<uint32_t>(f[5]) << 8) |
                  (static_cast<uint32_t>(f[6]) << 16) | (static_cast<uint32_t>(f[7]) << 24);
  return high & 0x7FFFFFFu;
}

class VideoLogCapture {
 public:
  VideoLogCapture() {
    // Set before the callback is installed, since Log drops lines while the pointer is null.
    Self() = this;
    WVideo_SetLogCallback(&VideoLogCapture::Log);
  }
  ~VideoLogCapture() {
    WVideo_SetLogCallback(nullptr);
    Self() = nullptr;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    // Adds one per matching line, however often the text occurs in it.
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> Matching(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  static VideoLogCapture*& Self() {
    static VideoLogCapture* self = nullptr;
    return self;
  }
  static void Log(const char*, int, const char* format, ...) {
    char line[2048];
    va_list ap;
    va_start(ap, format);
    // Longer messages are cut to 2047 characters.
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (VideoLogCapture* s = Self()) {
      std::lock_guard<std::mutex> g(s->mu_);
      s->lines_.emplace_back(line);
    }
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace rendertest

#include <libyuv.h>

#include "mediacommon/mediaformats.h"
#include "platform/camera/testpattern.h"
#include "servers/videopattern/videopattern.h"
#include "wvideo/videocodec.h"

namespace rendertest {

inline constexpr uint32_t kPatternSeed = 11;

inline std::vector<uint8_t> PatternI420(int w, int h, uint64_t index, uint32_t seed = kPatternSeed) {
  return servers::videopattern::PatternI420(seed, w, h, index);
}

inline servers::videopattern::PatternCheckResult CheckI420(const uint8_t* pic, int w, int h,
                                                     uint32_t seed = kPatternSeed) {
  return servers::videopattern::CheckI420Pattern(seed, pic, w, h);
}

// count frames of the pattern encoded by x264 through the codec layer, each
// with its video header; time stamps from ts0, step ms apart. The first
// frame is a key frame, then one every keyInterval frames.
inline std::vector<std::vector<uint8_t>> EncodePattern(int w, int h, int count, uint32_t ts0, uint32_t step,
                                                       uint32_t keyInterval = 30) {
  WVideo::VideoCodecLoader().Load(nullptr);
  EncParam p{};
  p.nEncoderID = 3;
  p.nEncoderMode = 1;
  p.nFrameRate = 30;
  p.nVBRQuality = 80;
  p.nQuality = 100;
  p.nBitRate = 1500000;
  p.nKeyFrameInterval = keyInterval;
  BITMAPINFOHEADER f = Yuv420Format(w, h);
  VideoEncoderHandle enc = VIDEO_Encode_StartCompress(&p, &f, true);
  std::vector<std::vector<uint8_t>> out;
  if (!VIDEO_IsCodecOpen(enc)) return out;
  std::vector<uint8_t> bits(static_cast<size_t>(w) * h * 2);
  for (int i = 0; i < count; ++i) {
    auto pic = PatternI420(w, h, static_cast<uint64_t>(i));
    VideoCodecFrame fr{};
    fr.pIn = pic.data();
    fr.nInLen = static_cast<uint32_t>(pic.size());
    fr.pOut = bits.data();
    // Capacity going in, encoded size coming out, so it is set again for each frame.
    fr.nOutLen = static_cast<uint32_t>(bits.size());
    // keyInterval must not be 0; with 30, frames 0, 30 and 60 are requested as key frames.
    fr.bKeyFrame = i % keyInterval == 0 ? 1 : 0;
    // A skipped frame leaves a gap, because stamps follow i: with ts0 1000, step 33 and frame 1
    // skipped, the stamps run 1000, 1066. The result may thus hold fewer than count frames.
    if (!VIDEO_Encode_Compress(enc, &fr) || fr.nOutLen == 0) continue;
    out.push_back(CodedFrame(3, fr.bKeyFrame != 0, w, h, ts0 + step * static_cast<uint32_t>(i), bits.data(), fr.nOutLen));
  }
  VIDEO_Encode_StopCompress(enc);
  return out;
}

}  // namespace rendertest
