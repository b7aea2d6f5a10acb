#pragma once
// What a sending stream actually encodes: the parameter scaler maps the
// wanted size, rate and bit rate, the remote window and the bit rate
// congestion control allows onto fixed ladders; the frame-rate control lets
// pictures through at no more than a target rate; the encoder thread takes
// processed pictures from its pool, encodes them through an encode
// processor and hands each encoded frame to the stream's callback.
#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/wlock.h"
#include "framework/wthread.h"
#include "mediacommon/bufferpool.h"
#include "mediacommon/mediaformats.h"
#include "wvideo/videoclock.h"

namespace WVideo {

class CVideoEncProcessor;

// Encoded frames leave through this: data (header first) points into the
// encoder thread's output buffer and is valid only during the call;
// keyFrame is 1 for a key frame, else 0. Runs on the encoder thread.
using WVideoEncodedDataCallback = void (*)(void* user, const uint8_t* data, uint32_t length, int keyFrame);

// Lets pictures through at no more than a target rate (1..30 per second).
class CFrameRateControl {
 public:
  CFrameRateControl() = default;
  virtual ~CFrameRateControl() = default;

  // 1 to let the picture through, 0 to drop it.
  int AllowFrame();
  // Values of 0 or below are ignored; above 30 the target becomes 30.
  void SetFrameRate(int fps);
  int GetFrameRate() const { return target_.load(std::memory_order_relaxed); }

  void SetClock(const VideoClock& clock) { clock_ = clock; }

 private:
  std::atomic<int32_t> target_{15};
  bool windowOpen_ = false;
  uint32_t windowStart_ = 0;
  uint32_t passed_ = 0;
  VideoClock clock_{};
};

// Told of the scaler's bit-rate range; the media sender implements it.
class IVideoBitRateListener {
 public:
  // Called at once on registration and whenever the minimum, maximum or
  // current bit rate changes, on the thread that changed it.
  virtual void OnBitRateRange(uint32_t minBps, uint32_t maxBps, uint32_t curBps) = 0;

 protected:
  ~IVideoBitRateListener() = default;
};

struct VideoScaleParam {
  uint16_t nWidth = 0;
  uint16_t nHeight = 0;
  uint16_t nFrameRate = 0;
  uint32_t nBitRate = 0;  // bit/s
};

// Maps wanted size, rate and bit rate onto the size, rate and bit rate to
// encode. Profile 0 follows the user's values (limited by the remote
// window), with a bandwidth target below the user's bit rate as its bit
// rate; profiles 1 to 3 follow the bit rate, capping the frame rate at 30,
// 20 and 15 per second. Used only under its owner's lock.
class VideoParamScale {
 public:
  static constexpr int kResolutionClasses = 7;
  static constexpr int kFrameRateClasses = 7;
  static constexpr int kMaxDimension = 2040;

  explicit VideoParamScale(uint32_t streamId = 0xFFFFFFFFu);
  virtual ~VideoParamScale() = default;

  void SetStreamID(uint32_t streamId) { streamId_ = streamId; }
  void SetProfile(uint32_t profile);
  void SetUserEncParam(const VideoScaleParam& user, int32_t codecId);
  void SetWndSize(uint16_t width, uint16_t height);
  void SetBitRate(uint32_t bps);
  void SetVideoMinBitRate(uint32_t bps);
  void SetListener(IVideoBitRateListener* listener);
  void SetCodecID(int32_t codecId);
  void GetParam(VideoScaleParam* out) const;

  uint32_t Profile() const { return profile_; }
  uint32_t MaxBitRate() const { return maxBitRate_; }
  uint32_t MinBitRate() const { return minBitRate_; }
  int32_t ResolutionClass() const { return curResClass_; }
  int32_t TopFrameRateClass() const { return topFpsClass_; }
  int32_t BottomFrameRateClass() const { return bottomFpsClass_; }
  int32_t TopResolutionClass() const { return topResClass_; }

  // The ladders' classes (frame rates above 30 count as class 6; the
  // scaler logs them as unsupported).
  static int ResolutionClassOf(uint64_t pixels);
  static int FrameRateClassOf(uint32_t fps);
  // Keeps the source's aspect ratio at the target's area, in steps of an
  // eighth of the source, multiples of 8, at most 2040 each.
  static void FitSize(uint32_t targetW, uint32_t targetH, uint32_t srcW, uint32_t srcH, uint16_t* outW,
                      uint16_t* outH);
  // Table entry in kbps for a codec (codec 9 has its own table).
  static uint32_t TableKbps(int32_t codecId, int resClass, int fpsClass);

 private:
  int FrameRateClassLogged(uint32_t fps) const;
  void UpdateCaps();
  uint32_t BitRateForSize() const;
  // Profile 0: the bit rate for the size, held to the last bandwidth target.
  uint32_t ProfileZeroBitRate() const;
  void ChooseSize();
  void ChooseFrameRate();
  void Notify();
  uint32_t T(int resClass, int fpsClass) const { return TableKbps(codecId_, resClass, fpsClass) * 1000u; }

  uint32_t streamId_;
  uint32_t profile_ = 1;
  uint16_t userWidth_ = 1920;
  uint16_t userHeight_ = 1080;
  uint16_t userFps_ = 30;
  uint32_t userBitRate_ = 3000000;
  uint16_t outWidth_ = 1920;
  uint16_t outHeight_ = 1080;
  uint16_t outFps_ = 30;
  uint32_t outBitRate_ = 3000000;
  uint16_t wndWidth_ = 1920;
  uint16_t wndHeight_ = 1080;
  int32_t codecId_ = -1;
  int32_t topFpsClass_ = 6;
  int32_t bottomFpsClass_ = 1;
  int32_t topResClass_ = 6;
  uint32_t maxBitRate_ = 0;
  uint32_t minBitRate_ = 60000;
  // The last bit rate SetBitRate gave in profile 0; 0 until one is given.
  uint32_t targetBitRate_ = 0;
  int32_t curResClass_ = 6;
  IVideoBitRateListener* listener_ = nullptr;
};

// The stream's encoder thread: a pool of 4 pictures, one encode processor,
// one fixed 1 MiB output buffer reused for every frame.
class CVideoEncoderThread : public WBASELIB::WThread {
 public:
  static constexpr uint32_t kPoolBuffers = 4;
  static constexpr uint32_t kPoolBufferSize = 3110400;  // 1920 x 1080 I420
  static constexpr uint32_t kOutputBufferSize = 1048576;
  // The wait for a picture has no end: Stop raises the pool's stop flag,
  // which ends it at once, so an idle stream costs no wake-ups.
  static constexpr uint32_t kWaitMs = 0xFFFFFFFFu;

  CVideoEncoderThread(int32_t streamId, void* user, WVideoEncodedDataCallback callback);
  ~CVideoEncoderThread() override;

  // Makes the output buffer and the encode processor and starts the thread;
  // 0 on failure.
  int Start();
  // Stops and joins the thread, then drops the encode processor and the
  // output buffer. Safe to call more than once.
  void Stop();
  // Opens the encoder for the format and parameters; *codecId (in/out) is
  // the codec actually opened. 0 without an encode processor or when no
  // encoder opens.
  int SetParam(const BITMAPINFOHEADER* format, const EncParam* param, uint32_t* codecId);
  void SetEncodeFlag(int flag) { encodeFlag_.store(flag != 0); }
  bool EncodeFlag() const { return encodeFlag_.load(); }
  // Queues one picture for encoding (dropped when not encoding, above the
  // frame rate, or when no buffer is free). Never waits.
  void WriteFrame(const uint8_t* picture, uint32_t length);

  // Pacing and statistics clock (also the frame-rate control's); the wall
  // clock of the frame headers. Set before Start.
  void SetClock(const VideoClock& clock);
  void SetWallClock(const VideoWallClock& clock);
  CFrameRateControl& FrameRateControl() { return frameRate_; }
  // Frames handed to the callback so far.
  uint32_t EncodedFrames() const { return encodedFrames_.load(); }

  uint32_t ThreadProcEx() override;

 private:
  void EncodeOne(WBASELIB::WFlexBuffer* buf);
  void OneSecondReport(uint32_t bytes, uint32_t now, uint32_t width, uint32_t height);
  void FiveSecondStats(uint32_t bytes, uint32_t now, uint32_t width, uint32_t height);
  void DeviationCheck(const EncParam& param, uint32_t actualFps, uint32_t actualKbps, uint32_t now);

 public:
  // (target - actual) / target; 0 for a target of 0.
  static double Deviation(uint32_t target, uint32_t actual);

 private:

  WBASELIB::WLock lock_;
  CFrameRateControl frameRate_;
  WBASELIB::WPoolTemplate<WBASELIB::WFlexBuffer> pool_;
  int32_t streamId_;
  std::atomic<bool> stop_{false};
  void* user_;
  WVideoEncodedDataCallback callback_;
  std::atomic<bool> encodeFlag_{false};
  std::unique_ptr<CVideoEncProcessor> encProcessor_;
  std::atomic<bool> hasProcessor_{false};
  std::unique_ptr<uint8_t[]> outBuffer_;
  uint32_t outBufferSize_ = 0;
  uint32_t expectedInSize_ = 0;
  uint32_t encWidth_ = 0;
  uint32_t encHeight_ = 0;
  EncParam encParam_{};
  bool running_ = false;
  VideoClock clock_{};
  VideoWallClock wallClock_{};
  // Five-second statistics.
  uint32_t statFrames_ = 0;
  uint64_t statBytes_ = 0;
  uint32_t statStart_ = 0;
  bool statStarted_ = false;
  // One-second report.
  uint32_t repFrames_ = 0;
  uint64_t repBytes_ = 0;
  uint32_t repStart_ = 0;
  bool repStarted_ = false;
  // Deviation episode.
  uint32_t devStart_ = 0;
  bool devOpen_ = false;
  uint32_t devWindows_ = 0;
  double devFpsSum_ = 0;
  double devBrSum_ = 0;
  std::atomic<uint32_t> encodedFrames_{0};
};

}  // namespace WVideo
