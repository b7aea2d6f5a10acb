#pragma once
// Layered (scalable) H.264 on OpenH264: the encoder used when scalable video
// is asked for, and the OpenH264 decoder the codec library offers beside it.
// The encoder lays the layers of each picture out in spatial-layer order, the
// base layer first.
#include <cstdint>
#include <vector>

#include <wels/codec_api.h>

#include "mediacommon/mediaformats.h"
#include "vcodecwrapper/vcodec.h"

class CVideoEncoderOpenH264 {
 public:
  CVideoEncoderOpenH264();
  virtual ~CVideoEncoderOpenH264();
  CVideoEncoderOpenH264(const CVideoEncoderOpenH264&) = delete;
  CVideoEncoderOpenH264& operator=(const CVideoEncoderOpenH264&) = delete;

  // Closes and opens again with the kept format and the new parameters.
  virtual bool Reconfigure(const EncParam* param);
  // Encodes one I420 picture and writes every layer, base first, to pOut.
  // False on an encoder error, a skipped picture, a picture shorter than the
  // format, or output that does not fit (a layer's buffer or the capacity
  // given in nOutLen); nOutLen is 0 then.
  virtual bool Compress(VideoCodecFrame* frame);
  virtual int Close();
  virtual bool Open(const BITMAPINFOHEADER& format, const EncParam& param);

  // The OpenH264 parameters for a picture size and EncParam; false when the
  // layer count cannot be set up (more than four spatial layers).
  static bool BuildParams(int width, int height, const EncParam& param, SEncParamExt* out);
  const SEncParamExt& Params() const { return params_; }

 private:
  BITMAPINFOHEADER format_{};
  EncParam param_{};
  ISVCEncoder* encoder_ = nullptr;
  SEncParamExt params_{};
  int layers_ = 0;
  std::vector<uint8_t> layerBuf_[MAX_SPATIAL_LAYER_NUM];
  size_t layerLen_[MAX_SPATIAL_LAYER_NUM] = {};
};

class CVideoDecoderOpenH264 {
 public:
  CVideoDecoderOpenH264();
  ~CVideoDecoderOpenH264();
  CVideoDecoderOpenH264(const CVideoDecoderOpenH264&) = delete;
  CVideoDecoderOpenH264& operator=(const CVideoDecoderOpenH264&) = delete;

  // Output "I420" or "YV12".
  bool Open(const BITMAPINFOHEADER& format);
  // Decodes one access unit; the picture's planes are written tightly to
  // pOut. False (nOutLen 0) on a decoder error, no finished picture, or a
  // picture larger than the capacity given in nOutLen.
  bool Decompress(VideoCodecFrame* frame);
  void Close();
  uint32_t FrameCount() const { return frames_; }

 private:
  BITMAPINFOHEADER format_{};
  ISVCDecoder* decoder_ = nullptr;
  uint32_t frames_ = 0;
};

// The codec-library row of OpenH264 (encoder and decoder).
VCodecEntry OpenH264CodecEntry();
