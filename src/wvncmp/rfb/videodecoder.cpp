/*
 * Turns a coded video rectangle into pixels: a 32-bit length, a byte with codec id and key flag,
 * then the coded bytes, which become I420 and then the connection's RGB layout for putImage.
 * decodeRect drives this and keeps codec, converter and RGB buffer open between rectangles, since
 * later frames build on earlier ones. The three are opened together at a key frame and closed
 * together when codec, size, pixel format or orientation changes.
 */
#include "rfb/videodecoder.h"

#include <cstring>
#include <new>

#include "framework/wtime.h"
#include "rdr/instream.h"
#include "rfb/cmsghandler.h"
#include "rfb/cmsgreader.h"
#include "rfb/encodings.h"
#include "rfb/logchannel.h"
#include "videoformat.h"
#include "vncview/cvncclientmsgreader.h"
#include "wvideo/imageconverter.h"
#include "wvideo/videocodec.h"

namespace rfb {

namespace {

LogChannel vlog("VideoDecoder");

constexpr uint32_t kRateReportMs = 15000;

}  // namespace

VideoDecoder::VideoDecoder(CMsgReader* reader)
    : reader_(reader), codec_(new VideoCodecHandle()), lastReportMs_(WBASELIB::GetTickMs()) {}

VideoDecoder::~VideoDecoder() {
  close();
  delete codec_;
  delete[] copy_;
}

bool VideoDecoder::isOpen() const { return VIDEO_IsCodecOpen(*codec_); }

// Doubles as the cleanup of an open() that failed halfway, so it also runs when some parts were
// not created. A code_ of -1 equals no four-bit codec id.
void VideoDecoder::close() {
  if (VIDEO_IsCodecOpen(*codec_)) VIDEO_Decode_StopDecompress(*codec_);
  *codec_ = VideoCodecHandle{};
  TImage_Convert_Destroy(&converter_);
  delete[] rgb_;
  rgb_ = nullptr;
  code_ = -1;
}

bool VideoDecoder::open(int code, int width, int height, const PixelFormat& pf, bool upright) {
  const BITMAPINFOHEADER in = videoformat::i420(width, height);
  const BITMAPINFOHEADER out = videoformat::rgb(pf, width, height);
  converter_ = TImage_Convert_Create();
  if (!converter_ || !TImage_Convert_SetFormat(converter_, &in, &out, videoformat::flipFor(out, upright))) {
    vlog.error("TImage_Convert_SetFormat failed");
    close();
    return false;
  }
  // The nothrow form returns null on failure, so the converter made above is released by close().
  rgb_ = new (std::nothrow) uint8_t[out.biSizeImage];
  if (!rgb_) {
    close();
    return false;
  }
  *codec_ = VIDEO_Decode_StartDecompress(code, &in);
  if (!VIDEO_IsCodecOpen(*codec_)) {
    vlog.error("VIDEO_Decode_StartDecompress failed");
    close();
    return false;
  }
  // Recorded after the last step that can fail; decodeRect compares these with the next rectangle.
  code_ = code;
  width_ = width;
  height_ = height;
  pf_ = pf;
  upright_ = upright;
  vlog.info("VIDEO_Decode_StartDecompress success,code = %d,width = %d,height = %d,bpp = %d", code, width, height,
            pf.bitsPerPixel);
  return true;
}

void VideoDecoder::decodeRect(const Rect& r, CMsgHandler* handler) {
  const PixelFormat& pf = handler->cp.pf();
  if (pf.bitsPerPixel != 32 && pf.bitsPerPixel != 16) return;
  rdr::InStream* is = reader_->getInStream();

  // The client reader knows the rectangle's payload length: L must fit in
  // it behind its own four bytes, or the codec would be handed the bytes of
  // the messages that follow.
  size_t room = SIZE_MAX;
  if (auto* client = dynamic_cast<vncview::CVNCClientMsgReader*>(reader_)) {
    const uint32_t payload = client->currentRectLength();
    if (payload < 4) return;
    room = payload - 4;
  }
  const uint32_t length = is->readU32();
  if (length < 2) return;
  if (length > room) {
    vlog.error("codec frame of %u bytes exceeds its rectangle's %zu", length, room);
    return;
  }
  // The high four bits are the codec id and the low four the key flag: 0x31 means codec 3, key
  // frame.
  const int codeByte = is->readU8();
  const int code = codeByte >> 4;
  const bool key = (codeByte & 0x0f) != 0;
  // The length on the wire also counts the codec byte just read.
  const size_t codedLength = length - 1;
  const int w = r.width();
  const int h = r.height();
  const auto* settings = dynamic_cast<const VideoViewSettings*>(handler);
  const bool upright = settings ? settings->netImageUpright() : false;

  // A mismatch drops the decoder's history, so decoding resumes with a key frame of the new kind.
  if (isOpen() && (code != code_ || w != width_ || h != height_ || pf != pf_ || upright != upright_)) close();
  if (!isOpen()) {
    // Until a key frame comes every frame is dropped.
    if (!key || !open(code, w, h, pf, upright)) {
      // The coded bytes must still be consumed, or the next message would be read from the middle
      // of this frame.
      is->skip(codedLength);
      return;
    }
  }

  uint8_t* picture = reader_->getImageBuf(w * h);
  if (!picture) {
    vlog.error("getImageBuf failed.");
    return;
  }
  // The coded bytes are decoded where they lie when the stream holds them in
  // one piece.
  const uint8_t* coded = is->getptr();
  if (static_cast<size_t>(is->getend() - is->getptr()) < codedLength) {
    if (copySize_ < codedLength) {
      delete[] copy_;
      // Cleared before the new allocation: if that throws, the destructor must not delete the old
      // buffer again.
      copy_ = nullptr;
      copySize_ = 0;
      copy_ = new uint8_t[codedLength];
      copySize_ = codedLength;
    }
    is->readBytes(copy_, codedLength);
    coded = copy_;
  } else {
    // The pointer taken above stays usable because nothing reads from the stream until the codec
    // has finished with it.
    is->skip(codedLength);
  }

  VideoCodecFrame frame;
  frame.pIn = const_cast<uint8_t*>(coded);
  frame.nInLen = static_cast<uint32_t>(codedLength);
  frame.pOut = picture;
  // I420 takes 12 bits a pixel: 320 x 240 gives 115200 bytes.
  frame.nOutLen = static_cast<uint32_t>(static_cast<size_t>(w) * h * 12 / 8);
  frame.bKeyFrame = key ? 1 : 0;
  if (!VIDEO_Decode_Decompress(*codec_, &frame)) {
    vlog.error("VIDEO_Decode_Decompress failed");
    return;
  }

  frames_++;
  const uint32_t now = WBASELIB::GetTickMs();
  // Unsigned subtraction gives the right interval even when the tick counter wraps.
  const uint32_t elapsed = now - lastReportMs_;
  if (elapsed >= kRateReportMs) {
    // 240 frames in 15000 ms print 16; the product is 64-bit so it cannot overflow.
    vlog.info("dec framerate[%d]", static_cast<int>(static_cast<uint64_t>(frames_) * 1000 / elapsed));
    frames_ = 0;
    lastReportMs_ = now;
  }

  const int rowBytes = w * pf.bitsPerPixel / 8;
  if (TImage_Convert_Convert(converter_, picture, static_cast<uint32_t>(static_cast<size_t>(w) * h * 12 / 8), w, rgb_,
                             rowBytes) != 0) {
    vlog.error("I420 conversion of a %dx%d frame failed", w, h);
    return;
  }
  RectDataInfo info;
  info.encoding = encodingVideo;
  info.bytes = length;
  handler->putImage(r, rgb_, info);
}

}  // namespace rfb
