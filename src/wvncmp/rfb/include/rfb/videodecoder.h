#pragma once
// Codec video (encoding 8): each rectangle carries one frame of a video
// codec, U32 length L, then a codec byte (codec id in the high nibble,
// key-frame flag in the low) and L - 1 bytes of coded frame. The frame is
// decoded to I420 and converted to the connection's 16- or 32-bit format.
#include <cstddef>
#include <cstdint>

#include "rfb/decoder.h"
#include "rfb/pixelformat.h"

namespace WImageFilter {
class CImgConverterBase;
}
struct VideoCodecHandle;

namespace rfb {

// Per-connection settings of the codec-video decoder, implemented by the
// handler that owns the connection (a handler without them gets the
// defaults).
class VideoViewSettings {
 public:
  virtual ~VideoViewSettings() = default;
  // Whether pictures travel upright: false (the default) flips them
  // vertically on the way from I420 to RGB, as the sender flips them on
  // the way in.
  virtual bool netImageUpright() const = 0;
};

class VideoDecoder : public Decoder {
 public:
  explicit VideoDecoder(CMsgReader* reader);
  ~VideoDecoder() override;
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Formats other than 16 and 32 bits, short payloads, a length beyond the
  // rectangle's payload and frames before the first key frame draw nothing
  // and raise nothing.
  void decodeRect(const Rect& r, CMsgHandler* handler) override;

  bool isOpen() const;

 private:
  void close();
  bool open(int code, int width, int height, const PixelFormat& pf, bool upright);

  CMsgReader* reader_;
  VideoCodecHandle* codec_;
  int code_ = -1;
  int width_ = 0;
  int height_ = 0;
  PixelFormat pf_;
  bool upright_ = false;
  WImageFilter::CImgConverterBase* converter_ = nullptr;
  uint8_t* rgb_ = nullptr;
  // Codec bytes that did not lie in one piece in the input stream.
  uint8_t* copy_ = nullptr;
  size_t copySize_ = 0;
  uint32_t frames_ = 0;
  uint32_t lastReportMs_;
};

}  // namespace rfb
