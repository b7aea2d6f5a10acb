/*
 * Compresses a screen rectangle into one coded video frame and writes it as a rectangle.
 * encodeRect reads the pixels, converts them to I420, has the codec compress them and puts a byte
 * with codec id and key flag in front. Codec, converter and I420 buffer live across calls and are
 * rebuilt by close() and open() when size, codec, quality or pixel format changes. The rectangle
 * header is written after compression has succeeded, so a failed call leaves no partial rectangle
 * in the writer.
 */
#include "rfb/videoencoder.h"

#include <cmath>
#include <cstring>
#include <new>

#include "framework/wtime.h"
#include "rdr/outstream.h"
#include "rfb/configuration.h"
#include "rfb/connparams.h"
#include "rfb/encodings.h"
#include "rfb/logchannel.h"
#include "rfb/pixelbuffer.h"
#include "rfb/smsgwriter.h"
#include "videoformat.h"
#include "wvideo/imageconverter.h"
#include "wvideo/videocodec.h"

namespace rfb {

IntParameter videoCodecId("codecID", "Codec id of the codec-video encoder", 3);
IntParameter videoQualityLevel("qualityLevel", "VBR quality of the codec-video encoder", 35);
IntParameter videoFrameRate("frameRate", "Frames per second of the codec-video encoder", 16);
BoolParameter videoEnableSvc("enableSVC", "Temporal layers in the codec-video encoder", true);

namespace {

LogChannel vlog("VideoEncoder");

constexpr uint32_t kKeyFrameEveryMs = 15000;
constexpr size_t kOutputSize = 4194304;
constexpr size_t kHugeFrame = 1048575;

}  // namespace

uint32_t VideoEncoder::bitRateFor(int width, int height, int quality, int frameRate) {
  // 20 kbit per frame at 320 x 240 and quality 50, growing with the area
  // as area ^ (1 / log2(3)) and by 2.8 % per quality step.
  const double x = std::pow(2.0, std::log10(static_cast<double>(width) * height / 76800.0) / std::log10(3.0));
  const double b = x * 20000.0 * (1.0 + (quality - 50) * 1.4 / 50.0) * frameRate;
  // The quality factor turns negative below about 14.3, and converting a negative double to
  // unsigned is undefined, hence the clamp to 0.
  return b <= 0 ? 0u : static_cast<uint32_t>(b);
}

VideoEncoder::VideoEncoder(SMsgWriter* writer)
    : writer_(writer), codec_(new VideoCodecHandle()), lastKeyMs_(WBASELIB::GetTickMs()) {}

VideoEncoder::~VideoEncoder() {
  close();
  delete codec_;
  delete[] out_;
}

// Also undoes a partly finished open(). The output buffer out_ stays, as its size does not depend
// on the picture.
void VideoEncoder::close() {
  if (VIDEO_IsCodecOpen(*codec_)) VIDEO_Encode_StopCompress(*codec_);
  *codec_ = VideoCodecHandle{};
  TImage_Convert_Destroy(&converter_);
  delete[] i420_;
  i420_ = nullptr;
}

bool VideoEncoder::open(int width, int height, int codec, int quality, const PixelFormat& pf) {
  const BITMAPINFOHEADER in = videoformat::rgb(pf, width, height);
  const BITMAPINFOHEADER out = videoformat::i420(width, height);
  converter_ = TImage_Convert_Create();
  // The flip is chosen from the RGB side, which is the input here and the output in the decoder.
  if (!converter_ || !TImage_Convert_SetFormat(converter_, &in, &out, videoformat::flipFor(in, upright_))) {
    vlog.error("TImage_Convert_SetFormat failed.\n");
    close();
    return false;
  }
  i420_ = new (std::nothrow) uint8_t[out.biSizeImage];
  if (!i420_) {
    close();
    return false;
  }
  // Frame rate and the layer switch are read here and not compared in encodeRect, so a change
  // waits until something else reopens the codec.
  const int f = videoFrameRate.getValue();
  EncParam param;
  param.nEncoderID = static_cast<uint32_t>(codec);
  param.nEncoderMode = 0;
  param.nFrameRate = static_cast<uint32_t>(f);
  param.nVBRQuality = static_cast<uint32_t>(quality);
  param.nQuality = static_cast<uint32_t>(quality);
  // Counted in frames: 16 a second give 240, the same 15 seconds as kKeyFrameEveryMs.
  param.nKeyFrameInterval = static_cast<uint32_t>(15 * f);
  param.nBitRate = bitRateFor(width, height, quality, f);
  if (videoEnableSvc.getValue()) {
    param.cSvc = 1;
    param.cTemporalLayerNum = 4;
    param.cSpatialLayerNum = 1;
    param.cQualityLayerNum = 1;
    vlog.info("enable SVC encoding");
  }
  vlog.info("param.nFrameRate %d, param.nVBRQuality %d, param.nBitRate %d", static_cast<int>(param.nFrameRate),
            static_cast<int>(param.nVBRQuality), static_cast<int>(param.nBitRate));
  *codec_ = VIDEO_Encode_StartCompress(&param, &out, true);
  if (!VIDEO_IsCodecOpen(*codec_)) {
    vlog.error("failed to create video encoder,width = %d,height = %d,bitcount = %d,codec = %d,quality = %d.\n", width,
               height, pf.bitsPerPixel, codec, quality);
    close();
    return false;
  }
  width_ = width;
  height_ = height;
  codecId_ = codec;
  quality_ = quality;
  pf_ = pf;
  vlog.info("create video encoder,width = %d,height = %d,bitcount = %d,codec = %d,quality = %d.\n", width, height,
            pf.bitsPerPixel, codec, quality);
  return true;
}

bool VideoEncoder::encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) {
  *actual = r;
  const PixelFormat& pf = writer_->getConnParams()->pf();
  if (!pf.trueColour || (pf.bitsPerPixel != 32 && pf.bitsPerPixel != 16)) return false;
  // I420 halves the colour planes in both directions, so odd sizes are rounded down: 321 x 241 is
  // sent as 320 x 240, and a one-pixel strip is refused.
  const int w = r.width() & ~1;
  const int h = r.height() & ~1;
  if (w <= 0 || h <= 0) return false;
  const int codec = videoCodecId.getValue();
  const int quality = videoQualityLevel.getValue();
  if (VIDEO_IsCodecOpen(*codec_) &&
      (w != width_ || h != height_ || quality != quality_ || codec != codecId_ || pf != pf_))
    close();
  if (!VIDEO_IsCodecOpen(*codec_) && !open(w, h, codec, quality, pf)) return false;

  const Rect sent(r.tl.x, r.tl.y, r.tl.x + w, r.tl.y + h);
  *actual = sent;
  int nPixels = 0;
  uint8_t* buf = writer_->getImageBuf(w * h, w * h, &nPixels);
  if (!buf || nPixels < w * h) {
    vlog.error("failed to getImageBuf.\n");
    return false;
  }
  ig->readImage(buf, sent);
  const int rowBytes = w * pf.bitsPerPixel / 8;
  if (TImage_Convert_Convert(converter_, buf, static_cast<uint32_t>(static_cast<size_t>(rowBytes) * h), rowBytes, i420_,
                             w) != 0) {
    vlog.error("RGB conversion of a %dx%d picture failed.\n", w, h);
    return false;
  }

  // One tick value serves both the key frame test and the restart of its clock, and the unsigned
  // difference survives a wrap.
  const uint32_t now = WBASELIB::GetTickMs();
  const bool key = now - lastKeyMs_ >= kKeyFrameEveryMs || forceKeyFrame_;
  forceKeyFrame_ = false;
  if (!out_) out_ = new uint8_t[kOutputSize];
  VideoCodecFrame frame;
  frame.pIn = i420_;
  frame.nInLen = static_cast<uint32_t>(static_cast<size_t>(w) * h * 12 / 8);
  // Byte 0 is kept free for the codec byte, so header and frame go out in one write without a
  // copy.
  frame.pOut = out_ + 1;
  frame.nOutLen = static_cast<uint32_t>(kOutputSize - 1);
  frame.bKeyFrame = key ? 1 : 0;
  // nOutLen goes in as the room available and is read afterwards as the length of the coded frame.
  if (!VIDEO_Encode_Compress(*codec_, &frame)) {
    vlog.error("failed to compress video.\n");
    return false;
  }
  if (frame.nOutLen > kHugeFrame) vlog.debug("VIDEO_Encode_Compress,huge frame,frame len = %d.\n", static_cast<int>(frame.nOutLen));
  if (frame.bKeyFrame) lastKeyMs_ = now;
  // The codec that actually encoded the frame (the selection may have fallen
  // back to another), so the receiver opens the right decoder.
  const uint32_t used = VIDEO_Encode_GetCodecID(*codec_);
  // The id has four bits on the wire; a larger one would lose its top bits in the shift, so the
  // configured id is used instead.
  const int code = used < 16 ? static_cast<int>(used) : codecId_;
  // Codec 3 with a key frame gives 0x31.
  out_[0] = static_cast<uint8_t>((code << 4) | (frame.bKeyFrame ? 1 : 0));

  writer_->startRect(sent, encodingVideo);
  rdr::OutStream* os = writer_->getOutStream();
  // The count includes the codec byte, which decodeRect subtracts again.
  os->writeU32(frame.nOutLen + 1);
  os->writeBytes(out_, frame.nOutLen + 1);
  writer_->endRect();
  return true;
}

}  // namespace rfb
