/*
 * Turns raw pictures into H.264 Annex B frames, and compressed packets back into raw pictures. For
 * encoding, compressWithInBuffer copies one picture into a pixel buffer, the inner encoder reports
 * finished frames to onFrame, and encoderOutput queues them for the caller to collect. For
 * decoding, decodeBuffer feeds libavcodec, converts each picture with libswscale and hands it to
 * the delegate. WMV9 packets first lose a small header that may carry private data, and that codec
 * opens only once such data arrives. One mutex guards the frame queue, another the whole decoder.
 */
#include "platform/codec/videocodecs.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/codec/codeclog.h"
#include "platform/codec/nalunit.h"

namespace platform::codec {

namespace {

const uint8_t kStart4[] = {0, 0, 0, 1};
const uint8_t kStart3[] = {0, 0, 1};

void Append(std::vector<uint8_t>& v, const uint8_t* p, size_t n) { v.insert(v.end(), p, p + n); }

}  // namespace

// ---------------------------------------------------------------------------
// MyH264VideoEncoder

MyH264VideoEncoder::~MyH264VideoEncoder() { stopEncoder(); }

void MyH264VideoEncoder::startEncoder() {
  if (_encoder != nullptr) return;
  // The height goes in before the width. All the settings are handed over here, so callers must
  // fill in the fields before starting.
  _encoder = AVEncoder::encoderForHeight(inPicHeight, inPicWidth, frameRate, keyFrameInterval, bitRate, encoderSettings);
  if (_encoder == nullptr) {
    CodecLog("MyH264VideoEncoder: cannot make the encoder");
    return;
  }
  // Both callbacks hold a bare this, so the encoder has to be shut down before this object goes
  // away; the destructor sees to it through stopEncoder.
  _encoder->encodeWithBlock([this](const EncodedFrame& f, bool key) { onFrame(f, key); },
                            [this](const std::vector<uint8_t>& avcC) {
                              // Runs before any frame is read back.
                              _configData = avcC;
                              avcCHeader h;
                              _haveParams = h.Parse(avcC.data(), avcC.size());
                              if (_haveParams) {
                                _sps = h.sps();
                                _pps = h.pps();
                              }
                            });
}

// Joins the units of one frame into _annexB, each behind a start code. A key frame also carries
// SPS and PPS in front, so decoding can begin there: with a 10-byte SPS, a 4-byte PPS and one
// 100-byte unit it comes to 4+10+4+4+3+100 = 125 bytes. Frames are dropped until the parameter
// sets have been parsed. The buffer is reused for the next frame, so the delegate must copy what
// it keeps.
void MyH264VideoEncoder::onFrame(const EncodedFrame& frame, bool isKeyFrame) {
  if (delegate == nullptr || !_haveParams) return;
  _annexB.clear();
  if (isKeyFrame) {
    Append(_annexB, kStart4, 4);
    Append(_annexB, _sps.data(), _sps.size());
    Append(_annexB, kStart4, 4);
    Append(_annexB, _pps.data(), _pps.size());
  }
  for (size_t i = 0; i < frame.unitCount(); ++i) {
    if (isKeyFrame) {
      Append(_annexB, kStart3, 3);
    } else {
      Append(_annexB, kStart4, 4);
    }
    Append(_annexB, frame.unit(i), frame.unitSize(i));
  }
  delegate->encoderOutput(this, _annexB.data(), _annexB.size(), isKeyFrame);
}

void MyH264VideoEncoder::stopEncoder() {
  if (_encoder != nullptr) {
    _encoder->shutdown();
    _encoder.reset();
  }
  // Forgetting the parameter sets keeps a later start from sending frames with the SPS and PPS of
  // the previous run.
  _configData.clear();
  _sps.clear();
  _pps.clear();
  _haveParams = false;
}

void MyH264VideoEncoder::encodePixelBuffer(const PixelBuffer& buffer) {
  if (_encoder != nullptr) _encoder->encodePixerBufferFrame(buffer);
}

// ---------------------------------------------------------------------------
// H264EncoderIOSHD

H264EncoderIOSHD::~H264EncoderIOSHD() { stopEncoder(); }

bool H264EncoderIOSHD::startEncoderWithWidth(int width, int height, int format, int frameRate, int bitrate,
                                             int keyFrameInterval) {
  if (_encoder != nullptr) return false;
  // 4:2:0 chroma planes have half the width and height, so odd sizes would not divide evenly.
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1)) return false;
  auto encoder = VideoCodecFactory::CreateVideoEncoder();
  encoder->delegate = this;
  encoder->inPicWidth = width;
  encoder->inPicHeight = height;
  encoder->keyFrameInterval = keyFrameInterval;
  encoder->bitRate = bitrate;
  encoder->frameRate = frameRate;
  encoder->profileLevel = 3;
  // An unlisted number means I420 here, while OutputPixelFormat on the decoding side falls back to
  // RGB565; the two numberings are not interchangeable.
  switch (format) {
    case 0: _type = PixelBuffer::Format::kBGRA; break;
    case 1: _type = PixelBuffer::Format::kRGB24; break;
    case 2: _type = PixelBuffer::Format::kRGB565BE; break;
    default: _type = PixelBuffer::Format::kI420; break;
  }
  encoder->inPixelBufferFormat = _type;
  encoder->encoderSettings = encoderSettings;
  encoder->startEncoder();
  _encoder = std::move(encoder);
  {
    std::lock_guard<std::mutex> l(_queueLock);
    _queue.clear();
    _spare.clear();
    // Reserves room for the pointers only; the frames themselves are made on demand in
    // encoderOutput.
    _spare.reserve(20);
  }
  _width = width;
  _height = height;
  _buffer = std::make_unique<PixelBuffer>(_type, width, height);
  return true;
}

// Encodes one picture and returns at most one queued frame, the oldest, which need not belong to
// this picture. On entry *outputLen holds the capacity of out; on return it holds the frame's
// size, or 0 if nothing was delivered.
bool H264EncoderIOSHD::compressWithInBuffer(const uint8_t* in, size_t inputLen, uint8_t* out, size_t* outputLen,
                                            bool* isKeyFrame) {
  if (_encoder == nullptr || _buffer == nullptr || outputLen == nullptr) return false;
  const size_t capacity = *outputLen;
  *outputLen = 0;
  if (in == nullptr) return false;
  PixelBuffer& b = *_buffer;
  if (b.planar()) {
    // The input holds Y, then the two chroma planes, without row padding. For 4x2, y is 8 and c is
    // 2, so the chroma planes start at offsets 8 and 10 and 12 bytes are needed. Rows are copied
    // singly because the buffer's stride may exceed the width.
    const size_t y = static_cast<size_t>(_width) * _height;
    const size_t c = static_cast<size_t>(_width / 2) * (_height / 2);
    if (inputLen < y + 2 * c) return false;
    for (int r = 0; r < _height; ++r) std::memcpy(b.plane(0) + r * b.stride(0), in + r * _width, _width);
    for (int p = 1; p < 3; ++p) {
      const uint8_t* src = in + y + (p - 1) * c;
      for (int r = 0; r < _height / 2; ++r) std::memcpy(b.plane(p) + r * b.stride(p), src + r * (_width / 2), _width / 2);
    }
  } else {
    if (inputLen > b.packedSize()) return false;
    std::memcpy(b.plane(0), in, inputLen);
  }
  // Called without _queueLock, because encoderOutput takes that lock itself and a callback on this
  // thread would otherwise deadlock.
  _encoder->encodePixelBuffer(b);

  std::unique_ptr<EncodeOutFrame> frame;
  {
    std::lock_guard<std::mutex> l(_queueLock);
    if (_queue.empty()) return false;
    frame = std::move(_queue.front());
    _queue.pop_front();
  }
  bool ok = false;
  if (out != nullptr && frame->data.size() <= capacity) {
    std::memcpy(out, frame->data.data(), frame->data.size());
    *outputLen = frame->data.size();
    if (isKeyFrame != nullptr) *isKeyFrame = frame->bKeyFrame;
    ok = true;
  } else {
    // The frame has already left the queue, so a caller with too small a buffer cannot fetch it
    // again.
    CodecLog("H264EncoderIOSHD: frame of %zu bytes exceeds capacity %zu, dropped", frame->data.size(), capacity);
  }
  std::lock_guard<std::mutex> l(_queueLock);
  // Delivered and dropped frames both go back to the spare list, where encoderOutput reuses their
  // storage.
  _spare.push_back(std::move(frame));
  return ok;
}

void H264EncoderIOSHD::encoderOutput(MyH264VideoEncoder*, const uint8_t* data, size_t length, bool isKeyFrame) {
  std::lock_guard<std::mutex> l(_queueLock);
  std::unique_ptr<EncodeOutFrame> f;
  if (!_spare.empty()) {
    f = std::move(_spare.back());
    _spare.pop_back();
  } else {
    f = std::make_unique<EncodeOutFrame>();
  }
  // The bytes are copied because data points into a buffer that the next frame overwrites.
  f->data.assign(data, data + length);
  f->bKeyFrame = isKeyFrame;
  _queue.push_back(std::move(f));
}

void H264EncoderIOSHD::stopEncoder() {
  if (_encoder != nullptr) {
    // Stop the encoder before taking the lock: a frame delivered during shutdown can still be
    // queued, and is then cleared below.
    _encoder->stopEncoder();
    _encoder.reset();
  }
  std::lock_guard<std::mutex> l(_queueLock);
  _queue.clear();
  _spare.clear();
  _buffer.reset();
}

// ---------------------------------------------------------------------------
// VideoDecoderEx

namespace {

void RegisterDecodersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    avcodec_find_decoder(AV_CODEC_ID_H264);
    avcodec_find_decoder(AV_CODEC_ID_WMV3);
    avcodec_find_decoder(AV_CODEC_ID_VP8);
  });
}

AVPixelFormat OutputPixelFormat(int f) {
  switch (f) {
    case 0: return AV_PIX_FMT_BGRA;
    case 1: return AV_PIX_FMT_RGB24;
    case 3: return AV_PIX_FMT_YUV420P;
    default: return AV_PIX_FMT_RGB565LE;
  }
}

}  // namespace

VideoDecoderEx::VideoDecoderEx() { RegisterDecodersOnce(); }

VideoDecoderEx::VideoDecoderEx(VideoDecoderDelegate* d) : delegate(d) { RegisterDecodersOnce(); }

VideoDecoderEx::~VideoDecoderEx() { stopDecoder(); }

// Opens _ctx with _codec. For WMV9 the private data becomes extradata, which must come from
// av_malloc with zeroed padding because libavcodec reads past the end and frees it with the
// context.
bool VideoDecoderEx::openCodec() {
  if (_privateLen > 0 && _codecType == 2) {
    _ctx->extradata = static_cast<uint8_t*>(av_mallocz(_privateLen + AV_INPUT_BUFFER_PADDING_SIZE));
    if (_ctx->extradata == nullptr) return false;
    std::memcpy(_ctx->extradata, _privateData, _privateLen);
    _ctx->extradata_size = static_cast<int>(_privateLen);
  }
  _opened = avcodec_open2(_ctx, _codec, nullptr) >= 0;
  return _opened;
}

// Prepares the context, frames, output buffer and scaler for one picture size. It reports nothing:
// after an unknown codec number, a bad size or a failure, _ctx stays null and decodeBuffer ignores
// its input. A decoder already started is left as it is.
void VideoDecoderEx::startDecoder(int codecId) {
  std::lock_guard<std::mutex> l(_lock);
  if (_ctx != nullptr) return;
  AVCodecID id;
  switch (codecId) {
    case 2: id = AV_CODEC_ID_WMV3; break;
    case 3: id = AV_CODEC_ID_H264; break;
    case 6: id = AV_CODEC_ID_VP8; break;
    default: return;
  }
  // The upper limit keeps the buffer size well inside an int: 8192 x 8192 at 4 bytes a pixel is
  // 268435456.
  if (inPicWidth <= 0 || inPicHeight <= 0 || inPicWidth > 8192 || inPicHeight > 8192) return;
  _codec = avcodec_find_decoder(id);
  if (_codec == nullptr) return;
  _codecType = codecId;
  _ctx = avcodec_alloc_context3(_codec);
  _srcFrame = av_frame_alloc();
  _dstFrame = av_frame_alloc();
  _packet = av_packet_alloc();
  auto fail = [this] {
    avcodec_free_context(&_ctx);
    av_frame_free(&_srcFrame);
    av_frame_free(&_dstFrame);
    av_packet_free(&_packet);
    _opened = false;
  };
  if (_ctx == nullptr || _srcFrame == nullptr || _dstFrame == nullptr || _packet == nullptr) return fail();
  _ctx->width = inPicWidth;
  _ctx->height = inPicHeight;
  _ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  _ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  _ctx->thread_count = 1;
  // WMV9 cannot open yet, since its private data comes with the stream;
  // preHandleWMV9FrameWithBuffer opens it later.
  if (codecId != 2 && !openCodec()) {
    CodecLog("avcodec_open2 failed,type = %d", codecId);
    return fail();
  }
  const AVPixelFormat out = OutputPixelFormat(outputFormat);
  const int size = av_image_get_buffer_size(out, inPicWidth, inPicHeight, 1);
  if (size <= 0) return fail();
  _out.assign(static_cast<size_t>(size), 0);
  // _dstFrame only points into _out, which must not be resized while the frame is in use.
  // Alignment 1 means no row padding, so a 4x2 BGRA picture takes exactly 32 bytes.
  av_image_fill_arrays(_dstFrame->data, _dstFrame->linesize, _out.data(), out, inPicWidth, inPicHeight, 1);
  _sws = sws_getContext(inPicWidth, inPicHeight, AV_PIX_FMT_YUV420P, inPicWidth, inPicHeight, out, SWS_BILINEAR,
                        nullptr, nullptr, nullptr);
  if (_sws == nullptr) return fail();
  _frameReady = false;
}

void VideoDecoderEx::stopDecoder() {
  std::lock_guard<std::mutex> l(_lock);
  avcodec_free_context(&_ctx);
  av_frame_free(&_srcFrame);
  av_frame_free(&_dstFrame);
  av_packet_free(&_packet);
  if (_sws != nullptr) sws_freeContext(_sws);
  _sws = nullptr;
  _opened = false;
  // With the length at zero, the same private data counts as changed after a restart and opens the
  // codec again.
  _privateLen = 0;
  std::vector<uint8_t>().swap(_out);
}

// Strips the WMV9 header and moves *data and *size to the frame itself; on failure both stay
// untouched. A packet starting with 'I' has a 4-byte little-endian length and that many private
// bytes: with length 4 the frame starts at offset 9. Other packets lose just their first byte. The
// caller must hold _lock.
bool VideoDecoderEx::preHandleWMV9FrameWithBuffer(const uint8_t** data, size_t* size) {
  const uint8_t* p = *data;
  size_t n = *size;
  if (n < 1) return false;
  bool hasPrivate = false;
  bool changed = false;
  if (p[0] == 'I') {
    if (n < 5) return false;
    const uint32_t len = p[1] | p[2] << 8 | p[3] << 16 | static_cast<uint32_t>(p[4]) << 24;
    // n is at least 5 here, so n - 5 cannot wrap, and a length beyond the array or the packet is
    // refused before any copy.
    if (len > sizeof _privateData || n - 5 < len) return false;
    hasPrivate = true;
    if (len != _privateLen || std::memcmp(p + 5, _privateData, len) != 0) {
      std::memcpy(_privateData, p + 5, len);
      _privateLen = len;
      changed = true;
    }
    p += 5 + len;
    n -= 5 + len;
  } else {
    p += 1;
    n -= 1;
  }
  // Without private data the codec cannot be opened, so frames are refused until an 'I' packet has
  // come.
  if (!hasPrivate && !_opened) return false;
  if (changed) {
    if (_opened) {
      CodecLog("wmv9 codec private data changed.");
      // An open context cannot take new extradata, so a fresh one replaces it and gets the picture
      // size again.
      avcodec_free_context(&_ctx);
      _opened = false;
      _ctx = avcodec_alloc_context3(_codec);
      if (_ctx == nullptr) return false;
      _ctx->width = inPicWidth;
      _ctx->height = inPicHeight;
      _ctx->pix_fmt = AV_PIX_FMT_YUV420P;
      _ctx->thread_count = 1;
    }
    if (!openCodec()) {
      CodecLog("Failed to open wmv9 codec.");
      avcodec_free_context(&_ctx);
      return false;
    }
  }
  *data = p;
  *size = n;
  return _opened;
}

void VideoDecoderEx::decodeBuffer(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> l(_lock);
  // The packet size is an int in libavcodec, hence the upper limit on length.
  if (_ctx == nullptr || data == nullptr || length > INT32_MAX) return;
  if (_codecType == 2 && !preHandleWMV9FrameWithBuffer(&data, &length)) return;
  if (!_opened) return;
  // libavcodec may read beyond the end of a packet, so the data is copied and followed by zeroed
  // padding.
  _input.resize(length + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(_input.data(), data, length);
  std::memset(_input.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  _packet->data = _input.data();
  _packet->size = static_cast<int>(length);
  const int sent = avcodec_send_packet(_ctx, _packet);
  _packet->data = nullptr;
  _packet->size = 0;
  if (sent < 0) return;
  // One packet can yield no picture or several, so the decoder is drained until it has no more to
  // give.
  while (avcodec_receive_frame(_ctx, _srcFrame) == 0) {
    _frameReady = true;
    // The scaler was made for the size the decoder was started with; a
    // picture of another size or layout is not handed on.
    if (_srcFrame->width != inPicWidth || _srcFrame->height != inPicHeight ||
        (_srcFrame->format != AV_PIX_FMT_YUV420P && _srcFrame->format != AV_PIX_FMT_YUVJ420P)) {
      CodecLog("VideoDecoderEx: picture %dx%d does not match %dx%d", _srcFrame->width, _srcFrame->height, inPicWidth,
               inPicHeight);
      continue;
    }
    sws_scale(_sws, _srcFrame->data, _srcFrame->linesize, 0, inPicHeight, _dstFrame->data, _dstFrame->linesize);
    // Runs with _lock held, so the delegate must not call back into startDecoder, stopDecoder or
    // decodeBuffer. The next picture overwrites _out.
    if (delegate != nullptr) delegate->decoderOutput(this, _out.data(), _out.size());
  }
}

}  // namespace platform::codec
