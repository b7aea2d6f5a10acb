#pragma once
// The software H.264 encoder for non-layered video, on x264, with the
// program's own quality controller for the adaptive mode.
#include <cstdint>
#include <memory>

#include "mediacommon/mediaformats.h"
#include "vcodecwrapper/vcodec.h"

struct x264_t;
struct x264_param_t;

// Follows the bit rate actually produced in the adaptive mode (2): one-second
// windows of pictures are compared with the target; pictures are dropped while
// a window runs above twice the target, and the quality falls after repeated
// over-target windows and rises after ten under-target ones.
class CX264QualityController {
 public:
  CX264QualityController(int width, int height, uint32_t bitRate, uint32_t frameRate);

  // Quality (0..100) of a bit rate normalised to 320 x 240 at 15 frames/s.
  static uint32_t QualityForRate(int64_t normalisedRate);

  uint32_t Quality() const { return quality_; }
  int64_t NormalisedRate() const { return normalised_; }
  uint32_t TargetBitRate() const { return target_; }
  uint32_t FrameRate() const { return frameRate_; }
  // Whether the next picture is dropped (the window already ran over twice the target).
  bool DropNext() const { return over2_; }
  // One picture of the given byte count (0 for a dropped one). True when the
  // quality changed; Quality() gives the new one.
  bool Feed(uint32_t bytes);

 private:
  uint32_t target_;
  uint32_t frameRate_;
  int64_t normalised_;
  uint32_t quality_;
  uint32_t windowFrames_ = 0;
  uint64_t windowBytes_ = 0;
  bool over15_ = false;
  bool over2_ = false;
  uint32_t overPictures_ = 0;
  uint32_t overWindows_ = 0;
  uint32_t underWindows_ = 0;
  double underLargestBits_ = 0;
};

class CVideoEncoderX264 {
 public:
  CVideoEncoderX264();
  virtual ~CVideoEncoderX264();
  CVideoEncoderX264(const CVideoEncoderX264&) = delete;
  CVideoEncoderX264& operator=(const CVideoEncoderX264&) = delete;

  // New parameters from the caller: x264 is opened again with them. In the
  // adaptive mode a new bit rate, frame rate or mode re-targets the controller.
  virtual bool Reconfigure(const EncParam& param);
  // Encodes one picture. False when the picture is malformed or its output
  // does not fit the capacity given in nOutLen (nOutLen is then 0).
  virtual bool Compress(VideoCodecFrame* frame);
  virtual void Close();
  virtual bool Open(const BITMAPINFOHEADER& format, const EncParam& param);

  const EncParam& Params() const { return param_; }
  const CX264QualityController* Controller() const { return controller_.get(); }
  int Threads() const { return threads_; }

  // x264 threads for a picture width: 1 up to 320, else the processor count
  // capped at 4 (0, x264's own choice, when the count is unknown).
  static int ThreadsForWidth(int width, long cpuCount);

 private:
  bool OpenX264();
  void CloseX264();

  BITMAPINFOHEADER format_{};
  EncParam param_{};
  x264_t* x264_ = nullptr;
  int csp_ = 0;
  int threads_ = 0;
  int64_t pts_ = 0;
  bool forceIdr_ = false;
  std::unique_ptr<CX264QualityController> controller_;
};

// The codec-library row of this encoder.
VCodecEntry X264CodecEntry();
