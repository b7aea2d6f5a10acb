#pragma once
// Turns raw pictures of one fixed format into encoded frames ready for the
// network: opens an encoder through the codec selection, writes the 8-byte
// video frame header in front of every encoded frame and, when a hardware
// encoder keeps failing, marks its codec's hardware encoder unsupported and
// falls back to another encoder without the caller noticing. One thread at
// a time uses it (the encoder thread); it has no lock of its own.
//
// The plain WVideo_EncProcessor_* functions of the module wrap this class.
#include <cstdint>

#include "mediacommon/mediaformats.h"
#include "wvideo/videoclock.h"
#include "wvideo/videocodec.h"

namespace WVideo {

class CVideoEncProcessor {
 public:
  // Consecutive failures of a hardware encoder tolerated before the sixth
  // gives it up.
  static constexpr uint32_t kMaxHWFailures = 5;

  CVideoEncProcessor() = default;
  // Does not close: callers close first (a still open encoder is closed all
  // the same, so that nothing leaks).
  ~CVideoEncProcessor();
  CVideoEncProcessor(const CVideoEncProcessor&) = delete;
  CVideoEncProcessor& operator=(const CVideoEncProcessor&) = delete;

  // 1: nothing to prepare.
  int Init();
  // Closes any open encoder and opens one for the format and parameters
  // (hardware allowed); writes the codec actually opened to *codecId (may
  // be null). False when no encoder opens. A new bit rate alone, for the
  // same format, goes to the open encoder instead (its re-configure), so
  // that its stream goes on without a new key frame.
  bool Open(const BITMAPINFOHEADER* format, const EncParam* param, uint32_t* codecId);
  // Encodes frame->pIn (nInLen must be the format's image size) into
  // frame->pOut (nOutLen its whole capacity, at least the 8-byte header):
  // header then encoded bytes; nOutLen becomes their total and bKeyFrame
  // tells whether a key frame came out (in: a key-frame request). False on
  // any failure; the output then holds nothing to send.
  bool Process(VideoCodecFrame* frame);
  // Frame interval = 1000 / fps for 1..60, else 66 ms. Answers 1.
  int SetFrameRate(int fps);
  void Close();

  // Clock of the header's time field (default: the wall clock).
  void SetClock(const VideoWallClock& clock) { clock_ = clock; }

  bool IsOpen() const { return VIDEO_IsCodecOpen(encoder_); }
  bool IsHWAccel() const { return hwAccel_ != 0; }
  uint8_t CodecID() const { return codecId_; }
  uint32_t FrameIntervalMs() const { return frameIntervalMs_; }
  uint32_t FailureCount() const { return failures_; }
  const EncParam& Param() const { return param_; }

 private:
  void WriteHeader(uint8_t* out) const;
  bool Compress(VideoCodecFrame* frame, uint8_t* out, uint32_t capacity);

  VideoEncoderHandle encoder_{};
  uint8_t hwAccel_ = 0;
  BITMAPINFOHEADER format_{};
  EncParam param_{};
  // The codec the open encoder was asked for (param_ names the one that
  // actually opened; otherwise param_ is what was asked).
  uint32_t requestedCodec_ = 0;
  uint8_t codecId_ = 0;
  uint16_t width8_ = 0;
  uint16_t height8_ = 0;
  uint32_t frameIntervalMs_ = 0;
  uint32_t failures_ = 0;
  VideoWallClock clock_{};
};

}  // namespace WVideo
