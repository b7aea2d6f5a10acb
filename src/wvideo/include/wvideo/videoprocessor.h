#pragma once
// Turns captured pictures of any supported format into I420 pictures of the
// size, rate and bit rate the encoder should produce and feeds them to the
// stream's encoder thread. Pictures arrive on the caller's thread, which
// only copies them into a pool; the processor thread converts colour and
// orientation, rotates, offers each picture to a tap, scales it and paces
// it. The text overlay keeps its entries but draws nothing on this
// platform (no text renderer).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "framework/wlock.h"
#include "framework/wthread.h"
#include "mediacommon/bufferpool.h"
#include "mediacommon/mediaformats.h"
#include "wvideo/imageconverter.h"
#include "wvideo/videoclock.h"
#include "wvideo/videoencoderthread.h"

namespace WVideo {

// The processed-frame tap: each picture after conversion and rotation,
// before scaling, in the encode-input format. Runs on the processor thread.
using WVideoProcessedFrameCallback = void (*)(void* user, const BITMAPINFOHEADER* format, const uint8_t* picture,
                                              uint32_t length);

// A platform object that draws text into pictures.
class IVideoTextRenderer {
 public:
  virtual ~IVideoTextRenderer() = default;
  virtual void DrawScaled(uint8_t* picture, int stride, int originX, int originY, int fontSize,
                          float fontSizeF) = 0;
  virtual void Draw(uint8_t* picture, int width) = 0;
  virtual void SetText(const char* text, uint32_t colour, int x, int y) = 0;
  virtual void SetFormat(const BITMAPINFOHEADER* format) = 0;
};

// The platform's text-renderer factory; on this platform it gives none.
IVideoTextRenderer* CreateVideoTextRenderer();

// The text overlay shared by the processor and the render proxies: slots of
// text with their colour, position and size ratio.
class CVideoTextWriter {
 public:
  struct Entry {
    IVideoTextRenderer* renderer = nullptr;
    float ratio = 0;
    // What the renderer was given, kept also when there is none.
    std::string text;
    uint32_t colour = 0;
    int x = 0;
    int y = 0;
  };

  CVideoTextWriter() = default;
  virtual ~CVideoTextWriter();
  CVideoTextWriter(const CVideoTextWriter&) = delete;
  CVideoTextWriter& operator=(const CVideoTextWriter&) = delete;

  // A text sets or adds the slot; a null text removes it.
  void SetTextAt(int slot, const char* text, uint32_t colour, int x, int y, float ratio);
  void SetTextEx(const char* text, uint32_t colour, int x, int y, float ratio);
  void SetText(const char* text);
  void Clear();
  void SetFormat(const BITMAPINFOHEADER* format);
  void Draw(uint8_t* picture, int width);
  int GetCount();
  void DrawScaled(uint8_t* picture, int stride, int originX, int originY, int size);
  // The entry of a slot (false when none).
  bool GetEntry(int slot, Entry* out);

 private:
  WBASELIB::WLock lock_;
  std::map<int32_t, Entry> entries_;
  BITMAPINFOHEADER format_{};
};

class CVideoProcessor : public WBASELIB::WThread {
 public:
  static constexpr uint32_t kPoolBuffers = 3;
  static constexpr uint32_t kPoolBufferSize = 786432;  // 768 KiB
  // The wait for a picture has no end: Stop raises the pool's stop flag,
  // which ends it at once, so an idle stream costs no wake-ups.
  static constexpr uint32_t kWaitMs = 0xFFFFFFFFu;

  CVideoProcessor(int32_t streamId, void* user, WVideoEncodedDataCallback callback);
  ~CVideoProcessor() override;

  // Starts the encoder thread and the processor thread; 0 on failure.
  int Start();
  // Stops and joins both threads and releases the converter, work buffers
  // and text entries. Safe to call more than once.
  void Stop();
  // Copies one picture into the pool (no lock; never waits).
  void WriteVideoSample(const uint8_t* data, uint32_t length);
  // 1 on success; 0 for a zero size or a frame rate below 1.
  int SetParam(uint32_t profile, const BITMAPINFOHEADER* input, int frameRate, int denoise, int deinterlace,
               int vflip, const EncParam* param);
  int SetEncoderParam(const BITMAPINFOHEADER* encoderFormat, const EncParam* param);
  int SetVideoBitRate(uint32_t bps);
  int AdjustVideoParamByWndSize(uint32_t width, uint32_t height);
  int SetVideoMinBitrate(uint32_t bps);
  int SetScaleParam(IVideoBitRateListener* listener);
  int GetParam(EncParam* out);
  void SetOption(void* user, WVideoProcessedFrameCallback callback);
  void SetEncodeFlag(int flag);
  void SetText(const char* text);
  void SetTextEx(const char* text, uint32_t colour, int numerator, int denominator, int x, int y);
  void SetTextAt(int slot, const char* text, uint32_t colour, int numerator, int denominator, int x, int y);
  void OnEncoderIDChange(uint32_t codecId);

  // Pacing and statistics clock for the processor, its frame-rate control
  // and its encoder thread; the wall clock of the frame headers. Set before
  // Start.
  void SetClock(const VideoClock& clock);
  void SetWallClock(const VideoWallClock& clock);

  // The formats in use (copies, under the lock).
  BITMAPINFOHEADER InputFormat();
  BITMAPINFOHEADER ConvertedFormat();
  BITMAPINFOHEADER EncodeInputFormat();
  BITMAPINFOHEADER EncoderFormat();
  bool NeedsConversion();
  bool HasConverter();
  CVideoTextWriter& TextWriter() { return textWriter_; }
  CFrameRateControl& FrameRateControl() { return frameRate_; }
  CVideoEncoderThread& EncoderThread() { return encoderThread_; }
  // Pictures the processor dropped after taking them from the pool
  // (failed conversion, wrong size, no work buffer).
  uint32_t DroppedPictures() const { return dropped_.load(); }

  uint32_t ThreadProcEx() override;
  // The processor thread's work on one picture of the input format (under
  // the processor lock); benchmarks call it directly.
  void ProcessData(uint8_t* data, uint32_t length);

 private:
  void ReleaseResources();
  void LowRateCheck(uint32_t actual, uint32_t now);

  WBASELIB::WLock lock_;
  std::atomic<bool> stop_{false};
  CVideoEncoderThread encoderThread_;
  WBASELIB::WPoolTemplate<WBASELIB::WFlexBuffer> pool_;
  CVideoTextWriter textWriter_;
  CFrameRateControl frameRate_;
  VideoParamScale scaler_;
  int32_t streamId_;
  BITMAPINFOHEADER inputFormat_{};
  // The input image size, read without the lock by WriteVideoSample.
  std::atomic<uint32_t> inputSize_{0};
  BITMAPINFOHEADER convertedFormat_{};
  BITMAPINFOHEADER encodeInputFormat_{};
  BITMAPINFOHEADER encoderFormat_{};
  bool needConvert_ = false;
  bool deinterlace_ = false;
  bool denoise_ = false;
  WImageFilter::CImgConverterBase* converter_ = nullptr;
  uint8_t* workA_ = nullptr;
  uint8_t* workB_ = nullptr;
  uint32_t workCapacity_ = 0;
  EncParam encParam_{};
  void* tapUser_ = nullptr;
  WVideoProcessedFrameCallback tap_ = nullptr;
  uint32_t statCount_ = 0;
  uint32_t statStart_ = 0;
  bool statStarted_ = false;
  uint32_t lowStart_ = 0;
  bool lowOpen_ = false;
  uint32_t lowWindows_ = 0;
  double lowSum_ = 0;
  VideoClock clock_{};
  std::atomic<uint32_t> dropped_{0};
};

}  // namespace WVideo
