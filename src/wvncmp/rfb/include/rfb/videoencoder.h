#pragma once
// The sending side of codec video (encoding 8): each rectangle (rounded down
// to even sizes) is converted to I420 and encoded as one frame of the codec
// "codecID".
#include <cstdint>

#include "rfb/encoder.h"
#include "rfb/pixelformat.h"

namespace WImageFilter {
class CImgConverterBase;
}
struct VideoCodecHandle;

namespace rfb {

class BoolParameter;
class IntParameter;

// Process-wide settings of the encoder.
extern IntParameter videoCodecId;       // "codecID", 3
extern IntParameter videoQualityLevel;  // "qualityLevel", 35
extern IntParameter videoFrameRate;     // "frameRate", 16
extern BoolParameter videoEnableSvc;    // "enableSVC", true

class VideoEncoder : public Encoder {
 public:
  explicit VideoEncoder(SMsgWriter* writer);
  ~VideoEncoder() override;
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // False, writing nothing, for formats other than true colour at 16 or
  // 32 bits and on any codec or conversion failure. actual receives the
  // rectangle sent: r rounded down to even sizes.
  bool encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) override;

  // Makes the next frame a key frame (this encoder only).
  void forceKeyFrame() { forceKeyFrame_ = true; }
  // Vertical flip on the way to I420 (see VideoViewSettings); takes effect
  // when the codec is next opened.
  void setNetImageUpright(bool upright) { upright_ = upright; }

  // The bit rate (bit/s) asked of the codec for a picture size, quality and
  // frame rate.
  static uint32_t bitRateFor(int width, int height, int quality, int frameRate);

 private:
  void close();
  bool open(int width, int height, int codec, int quality, const PixelFormat& pf);

  SMsgWriter* writer_;
  VideoCodecHandle* codec_;
  int codecId_ = 0;
  int width_ = 0;
  int height_ = 0;
  int quality_ = 0;
  PixelFormat pf_;
  bool upright_ = false;
  bool forceKeyFrame_ = false;
  WImageFilter::CImgConverterBase* converter_ = nullptr;
  uint8_t* i420_ = nullptr;
  uint8_t* out_ = nullptr;
  uint32_t lastKeyMs_;
};

}  // namespace rfb
