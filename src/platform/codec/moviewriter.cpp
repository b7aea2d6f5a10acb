#include "platform/codec/moviewriter.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/codec/codeclog.h"

namespace platform::codec {

PixelBuffer::PixelBuffer(Format format, int width, int height) : format_(format), width_(width), height_(height) {
  if (width <= 0 || height <= 0) {
    width_ = height_ = 0;
    return;
  }
  storage_.assign(packedSize(), 0);
  uint8_t* p = storage_.data();
  switch (format) {
    case Format::kBGRA: strides_[0] = width * 4; break;
    case Format::kRGB24: strides_[0] = width * 3; break;
    case Format::kRGB565BE: strides_[0] = width * 2; break;
    case Format::kI420:
      strides_[0] = width;
      strides_[1] = strides_[2] = width / 2;
      planes_[1] = p + static_cast<size_t>(width) * height;
      planes_[2] = planes_[1] + static_cast<size_t>(width / 2) * (height / 2);
      break;
  }
  planes_[0] = p;
}

PixelBuffer::PixelBuffer(Format format, int width, int height, uint8_t* const planes[3], const int strides[3])
    : format_(format), width_(width), height_(height) {
  for (int i = 0; i < 3; ++i) {
    planes_[i] = planes[i];
    strides_[i] = strides[i];
  }
}

size_t PixelBuffer::packedSize() const {
  const size_t px = static_cast<size_t>(width_) * height_;
  switch (format_) {
    case Format::kBGRA: return px * 4;
    case Format::kRGB24: return px * 3;
    case Format::kRGB565BE: return px * 2;
    case Format::kI420: return px + 2 * static_cast<size_t>(width_ / 2) * (height_ / 2);
  }
  return 0;
}

namespace {

AVPixelFormat ToAv(PixelBuffer::Format f) {
  switch (f) {
    case PixelBuffer::Format::kBGRA: return AV_PIX_FMT_BGRA;
    case PixelBuffer::Format::kRGB24: return AV_PIX_FMT_RGB24;
    case PixelBuffer::Format::kRGB565BE: return AV_PIX_FMT_RGB565BE;
    case PixelBuffer::Format::kI420: return AV_PIX_FMT_YUV420P;
  }
  return AV_PIX_FMT_NONE;
}

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<VideoEncoder> VideoEncoder::encoderForPath(const std::string& path, int height, int width,
                                                           int frameRate, int keyFrameInterval, int bitRate) {
  std::unique_ptr<VideoEncoder> w(new VideoEncoder());
  w->_path = path;
  unlink(path.c_str());
  if (!w->Open(height, width, frameRate, keyFrameInterval, bitRate)) return nullptr;
  return w;
}

VideoEncoder::~VideoEncoder() { Free(); }

bool VideoEncoder::Open(int height, int width, int frameRate, int keyFrameInterval, int bitRate) {
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || width > 8192 || height > 8192) return false;
  width_ = width;
  height_ = height;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    CodecLog("writer error: no H.264 encoder");
    return false;
  }
  if (avformat_alloc_output_context2(&fmt_, nullptr, "mp4", _path.c_str()) < 0 || fmt_ == nullptr) return false;
  enc_ = avcodec_alloc_context3(codec);
  if (enc_ == nullptr) return false;
  enc_->width = width;
  enc_->height = height;
  enc_->pix_fmt = AV_PIX_FMT_YUV420P;
  enc_->time_base = AVRational{1, 1000000};
  enc_->framerate = AVRational{frameRate > 0 ? frameRate : 15, 1};
  enc_->gop_size = keyFrameInterval > 0 ? keyFrameInterval : 30;
  enc_->max_b_frames = 0;  // no frame reordering
  enc_->bit_rate = bitRate > 0 ? bitRate : 0;
  // The sample description carries the parameter sets; the samples do not.
  enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(enc_->priv_data, "profile", "high", 0);
  av_opt_set(enc_->priv_data, "preset", "veryfast", 0);
  av_opt_set(enc_->priv_data, "tune", "zerolatency", 0);
  if (avcodec_open2(enc_, codec, nullptr) < 0) {
    CodecLog("writer error: cannot open the H.264 encoder");
    return false;
  }
  stream_ = avformat_new_stream(fmt_, nullptr);
  if (stream_ == nullptr || avcodec_parameters_from_context(stream_->codecpar, enc_) < 0) return false;
  stream_->time_base = enc_->time_base;
  if (avio_open(&fmt_->pb, _path.c_str(), AVIO_FLAG_WRITE) < 0) {
    CodecLog("writer error: cannot create %s", _path.c_str());
    return false;
  }
  fmt_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  if (avformat_write_header(fmt_, nullptr) < 0) {
    CodecLog("writer error: cannot write the header of %s", _path.c_str());
    return false;
  }
  avio_flush(fmt_->pb);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (frame_ == nullptr || packet_ == nullptr) return false;
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = width;
  frame_->height = height;
  if (av_frame_get_buffer(frame_, 0) < 0) return false;
  return true;
}

bool VideoEncoder::Drain(bool flushing) {
  for (;;) {
    const int r = avcodec_receive_packet(enc_, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    av_packet_rescale_ts(packet_, enc_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    const int w = av_write_frame(fmt_, packet_);
    av_packet_unref(packet_);
    if (w < 0) return false;
    avio_flush(fmt_->pb);
    (void)flushing;
  }
}

bool VideoEncoder::encodePixerBufferFrame(const PixelBuffer& b) {
  if (failed_ || finished_ || enc_ == nullptr) {
    if (failed_) CodecLog("writer error: %s", _path.c_str());
    return false;
  }
  if (b.width() != width_ || b.height() != height_) return false;
  if (av_frame_make_writable(frame_) < 0) return false;
  const AVPixelFormat src = ToAv(b.format());
  if (src == AV_PIX_FMT_YUV420P) {
    for (int y = 0; y < height_; ++y) std::memcpy(frame_->data[0] + y * frame_->linesize[0], b.plane(0) + y * b.stride(0), width_);
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < height_ / 2; ++y)
        std::memcpy(frame_->data[p] + y * frame_->linesize[p], b.plane(p) + y * b.stride(p), width_ / 2);
  } else {
    sws_ = sws_getCachedContext(sws_, width_, height_, src, width_, height_, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                nullptr, nullptr);
    if (sws_ == nullptr) return false;
    const uint8_t* planes[4] = {b.plane(0), nullptr, nullptr, nullptr};
    const int strides[4] = {b.stride(0), 0, 0, 0};
    sws_scale(sws_, planes, strides, 0, height_, frame_->data, frame_->linesize);
  }
  // Presentation time: microseconds since the first picture, always rising.
  const int64_t now = NowUs();
  if (firstUs_ < 0) firstUs_ = now;
  int64_t pts = now - firstUs_;
  if (pts <= lastPts_) pts = lastPts_ + 1;
  lastPts_ = pts;
  frame_->pts = pts;
  started_ = true;
  if (avcodec_send_frame(enc_, frame_) < 0 || !Drain(false)) {
    failed_ = true;
    CodecLog("writer error: encoding into %s failed", _path.c_str());
    return false;
  }
  return true;
}

void VideoEncoder::finishWithCompletionHandler(const std::function<void()>& done) {
  if (!started_ || finished_) return;
  finished_ = true;
  if (!failed_) {
    avcodec_send_frame(enc_, nullptr);
    Drain(true);
    av_write_trailer(fmt_);
  }
  Free();
  if (done) done();
}

void VideoEncoder::Free() {
  if (fmt_ != nullptr) {
    if (fmt_->pb != nullptr) avio_closep(&fmt_->pb);
    avformat_free_context(fmt_);
    fmt_ = nullptr;
  }
  if (enc_ != nullptr) avcodec_free_context(&enc_);
  if (frame_ != nullptr) av_frame_free(&frame_);
  if (packet_ != nullptr) av_packet_free(&packet_);
  if (sws_ != nullptr) {
    sws_freeContext(sws_);
    sws_ = nullptr;
  }
  stream_ = nullptr;
}

}  // namespace platform::codec
