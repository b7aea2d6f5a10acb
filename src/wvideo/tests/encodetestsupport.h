/*
 * Replaces the surroundings of the video encoder for its tests and keeps what passes through them.
 * CodecEnvironment::SetUp resets the g_fake values and loads the codec library, on request with
 * FakeGetInfo as its lookup; from there FakeOpen, FakeCompress and FakeClose are reached by
 * function pointer. A test steers the fake through g_fakeMode and reads its call counters. The log
 * and the fake's state are process-wide, so what one test leaves is seen by the next until
 * ClearLog or SetUp runs. H264Decoder stands apart and turns real encoder output back into pixels.
 */
#pragma once
// Shared by the sending-side video tests: the module log captured, a clock
// the test moves by hand, a monitor that keeps the video reports, a fake
// hardware encoder row added to the built-in codec library, and an H.264
// decoder on libavcodec that turns encoded frames back into B,G,R,A
// pictures for the pattern check.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libyuv/convert_argb.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "framework/configcenter.h"
#include "mediacommon/mediamonitor.h"
#include "testing/nullmonitor.h"
#include "wvideo/videoclock.h"
#include "wvideo/videocodec.h"
#include "wvideo/videolog.h"

namespace enc_testing {

// ---------------------------------------------------------------------------
// Log

inline std::mutex g_logLock;
inline std::vector<std::string> g_log;

inline void CaptureLog(const char*, int, const char* format, ...) {
  // Lines longer than 2047 characters are cut. The text is formatted before the lock is taken, so
  // the lock covers only the append.
  char text[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(g_logLock);
  g_log.emplace_back(text);
}

inline void ClearLog() {
  std::lock_guard<std::mutex> g(g_logLock);
  g_log.clear();
}

inline int LogCount(const std::string& needle) {
  std::lock_guard<std::mutex> g(g_logLock);
  int n = 0;
  for (const auto& l : g_log)
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

inline std::vector<std::string> LogLines(const std::string& needle) {
  std::lock_guard<std::mutex> g(g_logLock);
  std::vector<std::string> out;
  for (const auto& l : g_log)
    if (l.find(needle) != std::string::npos) out.push_back(l);
  return out;
}

// ---------------------------------------------------------------------------
// Clock

struct FakeClock {
  std::atomic<uint32_t> now{1000};
  static uint32_t Read(void* ctx) { return static_cast<FakeClock*>(ctx)->now.load(); }
  // Both clocks hold a raw pointer to this object and read the same now, so it must outlive them.
  WVideo::VideoClock Clock() { return {&FakeClock::Read, this}; }
  WVideo::VideoWallClock WallClock() { return {&FakeClock::Read, this}; }
  // Wraps as uint32_t does: from 4294967290, ten more milliseconds give 4.
  void Advance(uint32_t ms) { now.fetch_add(ms); }
};

// ---------------------------------------------------------------------------
// Monitor

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class FakeMonitor : public testing_support::NullMonitor {
 public:
  struct EncInfo {
    uint32_t id;
    int32_t fps, bps, w, h;
  };
  struct EncDev {
    uint32_t id;
    int32_t dur;
    double fpsDev, brDev;
  };
  struct ProcDev {
    uint32_t id;
    int32_t dur;
    double dev;
  };
  HRESULT ReportVideoEncInfo(uint32_t id, int32_t frmr, int32_t br, int32_t vw, int32_t vh) override {
    std::lock_guard<std::mutex> g(mu);
    encInfo.push_back({id, frmr, br, vw, vh});
    return 0;
  }
  HRESULT ReportVideoEncDev(uint32_t id, int32_t dur, double f, double b) override {
    std::lock_guard<std::mutex> g(mu);
    encDev.push_back({id, dur, f, b});
    return 0;
  }
  HRESULT ReportVideoProcFrameRateDeviation(uint32_t id, int32_t dur, double d) override {
    std::lock_guard<std::mutex> g(mu);
    procDev.push_back({id, dur, d});
    return 0;
  }

  // The vectors are public, so a test that reads them while reports may still arrive must hold mu.
  std::mutex mu;
  std::vector<EncInfo> encInfo;
  std::vector<EncDev> encDev;
  std::vector<ProcDev> procDev;
};
#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------
// Fake hardware encoder row

enum class FakeMode { kOk, kFail, kEmpty, kOversize };

inline std::atomic<uint32_t> g_fakeCodec{kVideoCodecH264};
inline std::atomic<FakeMode> g_fakeMode{FakeMode::kOk};
inline std::atomic<int> g_fakeCompressCalls{0};
inline std::atomic<int> g_fakeOpens{0};

inline void FakeInfo(VCodecInfo* out) {
  *out = VCodecInfo{};
  out->nVersion = 2;
  out->nCodecID = g_fakeCodec.load();
  out->nImplType = kVCodecImplFFmpegVaapi;
  out->bHWAccel = 1;
  out->bEncoder = 1;
  std::snprintf(out->szName, sizeof out->szName, "Fake HW Encoder");
}
inline VCodecHandle FakeOpen(const EncParam*, const BITMAPINFOHEADER*) {
  ++g_fakeOpens;
  // FakeCompress ignores the handle and FakeClose deletes it as an int, so all that matters is a
  // non-null pointer from new int.
  return new int(7);
}
// nOutLen goes in as the room in pOut and comes back as the bytes produced.
inline bool FakeCompress(VCodecHandle, VideoCodecFrame* f) {
  ++g_fakeCompressCalls;
  switch (g_fakeMode.load()) {
    case FakeMode::kFail:
      return false;
    case FakeMode::kEmpty:
      f->nOutLen = 0;
      f->bKeyFrame = 0;
      return true;
    case FakeMode::kOversize:
      // Claims one byte more than it was given (and writes nothing).
      f->nOutLen = f->nOutLen + 1;
      return true;
    case FakeMode::kOk:
    default:
      // kOk writes only the H.264 start code 00 00 00 01, which needs four bytes of room, and
      // marks each result as a key frame.
      if (f->nOutLen < 4) return false;
      f->pOut[0] = 0;
      f->pOut[1] = 0;
      f->pOut[2] = 0;
      f->pOut[3] = 1;
      f->nOutLen = 4;
      f->bKeyFrame = 1;
      return true;
  }
}
inline void FakeClose(VCodecHandle h) { delete static_cast<int*>(h); }

inline int FakeCount(int* count) {
  VCodec_GetCodecCount(count);
  *count += 1;
  return 0;
}
inline int FakeGetInfo(int index, VCodecEntry* out) {
  int builtIn = 0;
  VCodec_GetCodecCount(&builtIn);
  // With 5 built-in codecs, indexes 0 to 4 go to the real lookup, 5 is the fake row and 6 is
  // refused. FakeCount must report the matching total of 6.
  if (index < builtIn) return VCodec_GetCodecInfo(index, out);
  if (index > builtIn || out == nullptr) return static_cast<int>(0x80070057u);
  *out = VCodecEntry{};
  out->GetInfo = FakeInfo;
  out->EncOpen = FakeOpen;
  out->EncCompress = FakeCompress;
  out->EncClose = FakeClose;
  return 0;
}

// The codec loader and selection set up as on a machine without a GPU, with
// hardware slots and (optionally) the fake hardware row.
class CodecEnvironment {
 public:
  void SetUp(bool fakeHardware, uint32_t fakeCodec = kVideoCodecH264) {
    // The process id keeps test programs running side by side from sharing, and deleting, one
    // directory.
    dri_ = std::filesystem::temp_directory_path() / ("korvana-enc-nodri-" + std::to_string(getpid()));
    std::filesystem::create_directories(dri_);
    setenv("KORVANA_DRI_DIR", dri_.c_str(), 1);
    config_ = new CConfigCenter(nullptr, nullptr);
    config_->AddRef();
    config_->Set("nerova.video.gpu.enc.num", "4");
    config_->LocalSet("nerova.codec.video.h265", nullptr, 0, "TRUE");
    WVideo::CHWAccController::Instance().SetConfigCenter(config_);
    WVideo::CHWAccController::Instance().ResetForTesting();
    g_fakeCodec = fakeCodec;
    g_fakeMode = FakeMode::kOk;
    g_fakeCompressCalls = 0;
    g_fakeOpens = 0;
    // A local copy, so the overrides leave the built-in table alone. Count and lookup are replaced
    // together, as the extra row exists only if both agree.
    WVideo::VCodecLibrary lib = WVideo::BuiltInCodecLibrary();
    if (fakeHardware) {
      lib.GetCodecCount = FakeCount;
      lib.GetCodecInfo = FakeGetInfo;
    }
    // Loaded last, so that a lookup made during loading already sees the g_fake values set above.
    WVideo::VideoCodecLoader().LoadFrom(nullptr, lib);
  }
  // Safe to call again (and without SetUp).
  void TearDown() {
    if (config_ == nullptr) return;
    WVideo::VideoCodecLoader().LoadFrom(nullptr, WVideo::BuiltInCodecLibrary());
    WVideo::CHWAccController::Instance().ResetForTesting();
    WVideo::CHWAccController::Instance().SetConfigCenter(nullptr);
    config_->Release();
    config_ = nullptr;
    unsetenv("KORVANA_DRI_DIR");
    std::filesystem::remove_all(dri_);
  }
  CConfigCenter* Config() { return config_; }

 private:
  std::filesystem::path dri_;
  CConfigCenter* config_ = nullptr;
};

// ---------------------------------------------------------------------------
// H.264 decoder

class H264Decoder {
 public:
  H264Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(codec);
    avcodec_open2(ctx_, codec, nullptr);
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~H264Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Decodes one encoded unit (without the frame header); answers the
  // pictures that came out. The last one is kept as B,G,R,A.
  int Decode(const uint8_t* data, size_t len) {
    // libavcodec may read past the end of its input and asks for zeroed padding there; pkt_->size
    // still counts only the real bytes.
    std::vector<uint8_t> padded(data, data + len);
    padded.resize(len + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt_->data = padded.data();
    pkt_->size = static_cast<int>(len);
    // -1 means the decoder refused the data. 0 pictures is no failure, since a frame may come out
    // on a later call or on Flush.
    if (avcodec_send_packet(ctx_, pkt_) != 0) return -1;
    return Drain();
  }
  int Flush() {
    // A null packet starts draining, after which the decoder takes no further input, so Flush
    // belongs at the end.
    avcodec_send_packet(ctx_, nullptr);
    return Drain();
  }
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;

 private:
  int Drain() {
    int n = 0;
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      width = frame_->width;
      height = frame_->height;
      bgra.assign(static_cast<size_t>(width) * height * 4, 0);
      libyuv::I420ToARGB(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1],
                         frame_->data[2], frame_->linesize[2], bgra.data(), width * 4, width, height);
      ++n;
      av_frame_unref(frame_);
    }
    return n;
  }
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// The fields of a frame header word.
struct HeaderWord {
  uint32_t codec, key, version, width, height, time, reserved, ext;
};
inline HeaderWord ParseHeader(const uint8_t* p) {
  uint64_t w = 0;
  // The lowest byte of the word comes first in memory, so p needs 8 readable bytes and the host's
  // byte order plays no part.
  for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
  // From bit 0 up: 4 bits codec, 1 key, 3 version, 12 width, 12 height, 27 time, 2 reserved and 3
  // ext. Sizes are stored in units of 8, so 160 reads as 1280 and the largest is 32760.
  return {static_cast<uint32_t>(w & 15),          static_cast<uint32_t>((w >> 4) & 1),
          static_cast<uint32_t>((w >> 5) & 7),    static_cast<uint32_t>(((w >> 8) & 4095) * 8),
          static_cast<uint32_t>(((w >> 20) & 4095) * 8), static_cast<uint32_t>((w >> 32) & ((1u << 27) - 1)),
          static_cast<uint32_t>((w >> 59) & 3),   static_cast<uint32_t>(w >> 61)};
}

}  // namespace enc_testing
