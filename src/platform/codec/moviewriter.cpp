/*
 * Turns pictures into an H.264 stream inside an MP4 file that can be read while it grows. A writer
 * opens an encoder, VAAPI first and libx264 otherwise, then the muxer and the file, and writes the
 * header before any picture arrives. Each picture is copied or converted into one reusable frame,
 * stamped with a rising time, sent to the encoder, and the resulting packets are pushed to disk at
 * once. Finishing flushes the encoder, writes the index and releases everything, after which no
 * more pictures are accepted. Whether hwFrames_ is set decides which of the two encoding paths is
 * in use.
 */
#include "platform/codec/moviewriter.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/codec/codeclog.h"
#include "platform/drmnode.h"

namespace platform::codec {

PixelBuffer::PixelBuffer(Format format, int width, int height) : format_(format), width_(width), height_(height) {
  // A size that is not positive gives an empty buffer: 0 by 0, null planes and no storage.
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
    // The three planes share one block, Y then U then V. For 4 by 2 pixels the strides are 4, 2
    // and 2, U starts at byte 8 and V at byte 10, and packedSize gives 12.
    case Format::kI420:
      strides_[0] = width;
      strides_[1] = strides_[2] = width / 2;
      planes_[1] = p + static_cast<size_t>(width) * height;
      planes_[2] = planes_[1] + static_cast<size_t>(width / 2) * (height / 2);
      break;
  }
  planes_[0] = p;
}

// The view copies only the pointers and strides, so the caller's memory must outlive it. Three
// entries are read from both arrays whatever the format.
PixelBuffer::PixelBuffer(Format format, int width, int height, uint8_t* const planes[3], const int strides[3])
    : format_(format), width_(width), height_(height) {
  for (int i = 0; i < 3; ++i) {
    planes_[i] = planes[i];
    strides_[i] = strides[i];
  }
}

size_t PixelBuffer::packedSize() const {
  // The product is taken in size_t so that a large picture does not overflow int.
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

// The steady clock is used because a change of the wall clock must not disturb the presentation
// times.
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
  // On failure the destructor frees whatever Open had set up so far, so Open can return at any
  // step without cleaning up.
  if (!w->Open(height, width, frameRate, keyFrameInterval, bitRate)) return nullptr;
  return w;
}

VideoEncoder::~VideoEncoder() { Free(); }

bool VideoEncoder::Open(int height, int width, int frameRate, int keyFrameInterval, int bitRate) {
  // Both sides must be even because 4:2:0 chroma has half the width and half the height.
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || width > 8192 || height > 8192) return false;
  width_ = width;
  height_ = height;
  if (avformat_alloc_output_context2(&fmt_, nullptr, "mp4", _path.c_str()) < 0 || fmt_ == nullptr) return false;
  // The hardware encoder when a VAAPI device takes it, else x264.
  if (!OpenVaapi(frameRate, keyFrameInterval, bitRate) && !OpenX264(frameRate, keyFrameInterval, bitRate)) return false;
  // The stream is made after the encoder has opened, since only then does the context hold the
  // parameter sets that are copied into the stream's parameters.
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
  // The header goes to disk now, so a reader finds the start of the file before the first packet.
  avio_flush(fmt_->pb);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (frame_ == nullptr || packet_ == nullptr) return false;
  // The VAAPI surfaces are declared with NV12 as their software format, so the frame uploaded into
  // them uses it too; libx264 is given planar 4:2:0.
  frame_->format = hwFrames_ != nullptr ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  frame_->width = width;
  frame_->height = height;
  if (av_frame_get_buffer(frame_, 0) < 0) return false;
  if (hwFrames_ != nullptr && (hwFrame_ = av_frame_alloc()) == nullptr) return false;
  return true;
}

void VideoEncoder::SetTiming(int frameRate, int keyFrameInterval, int bitRate) {
  enc_->width = width_;
  enc_->height = height_;
  // One tick is a microsecond, the unit in which encodePixerBufferFrame computes its times. The
  // frame rate below is only a nominal figure; pictures may come at uneven intervals.
  enc_->time_base = AVRational{1, 1000000};
  enc_->framerate = AVRational{frameRate > 0 ? frameRate : 15, 1};
  enc_->gop_size = keyFrameInterval > 0 ? keyFrameInterval : 30;
  enc_->max_b_frames = 0;  // no frame reordering
  enc_->bit_rate = bitRate > 0 ? bitRate : 0;
  // The sample description carries the parameter sets; the samples do not.
  enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

bool VideoEncoder::OpenVaapi(int frameRate, int keyFrameInterval, int bitRate) {
  const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
  // Only a DRM render node is tried: libva is not asked to guess a device.
  const std::string node = codec != nullptr ? platform::FindDrmRenderNode() : std::string();
  if (node.empty()) return false;
  // Undoes every step taken so far. enc_ must be null again for OpenX264 to start afresh, and
  // hwFrames_ must be null because Open and encoderName read it as the sign that VAAPI is in use.
  const auto fail = [this](const char* what) {
    CodecLog("writer: %s; libx264 encodes", what);
    if (enc_ != nullptr) avcodec_free_context(&enc_);
    av_buffer_unref(&hwFrames_);
    av_buffer_unref(&hwDevice_);
    return false;
  };
  if (av_hwdevice_ctx_create(&hwDevice_, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) < 0)
    return fail("no VAAPI device");
  if ((hwFrames_ = av_hwframe_ctx_alloc(hwDevice_)) == nullptr) return fail("no VAAPI surfaces");
  auto* surfaces = reinterpret_cast<AVHWFramesContext*>(hwFrames_->data);
  surfaces->format = AV_PIX_FMT_VAAPI;
  surfaces->sw_format = AV_PIX_FMT_NV12;
  surfaces->width = width_;
  surfaces->height = height_;
  surfaces->initial_pool_size = 8;
  if (av_hwframe_ctx_init(hwFrames_) < 0) return fail("no VAAPI surfaces");
  if ((enc_ = avcodec_alloc_context3(codec)) == nullptr) return fail("no VAAPI encoder");
  SetTiming(frameRate, keyFrameInterval, bitRate);
  enc_->pix_fmt = AV_PIX_FMT_VAAPI;
  enc_->profile = FF_PROFILE_H264_HIGH;
  // The encoder gets its own reference to the surface pool, and it must be set before
  // avcodec_open2. hwFrames_ stays with the writer for uploading pictures.
  if ((enc_->hw_frames_ctx = av_buffer_ref(hwFrames_)) == nullptr) return fail("no VAAPI surfaces");
  if (avcodec_open2(enc_, codec, nullptr) < 0) return fail("the VAAPI encoder does not open");
  return true;
}

bool VideoEncoder::OpenX264(int frameRate, int keyFrameInterval, int bitRate) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    CodecLog("writer error: no H.264 encoder");
    return false;
  }
  enc_ = avcodec_alloc_context3(codec);
  if (enc_ == nullptr) return false;
  SetTiming(frameRate, keyFrameInterval, bitRate);
  enc_->pix_fmt = AV_PIX_FMT_YUV420P;
  av_opt_set(enc_->priv_data, "profile", "high", 0);
  av_opt_set(enc_->priv_data, "preset", "veryfast", 0);
  // This tuning turns off lookahead and frame delay, so a picture's packet can be written in the
  // same call that sent the picture.
  av_opt_set(enc_->priv_data, "tune", "zerolatency", 0);
  if (avcodec_open2(enc_, codec, nullptr) < 0) {
    CodecLog("writer error: cannot open the H.264 encoder");
    return false;
  }
  return true;
}

const char* VideoEncoder::encoderName() const {
  return enc_ == nullptr ? "" : hwFrames_ != nullptr ? "h264_vaapi" : "libx264";
}

// Moves every packet the encoder has ready into the file. Running out of packets is the normal
// end: EAGAIN means it wants another picture, EOF that a flush is complete.
bool VideoEncoder::Drain(bool flushing) {
  for (;;) {
    const int r = avcodec_receive_packet(enc_, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    // The muxer may replace the stream's time base when the header is written, so times are
    // converted from the encoder's units here.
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
  // A picture of the wrong size is refused without marking the writer as failed, so the next
  // fitting one is still encoded.
  if (b.width() != width_ || b.height() != height_) return false;
  // The encoder may still hold a reference to the previous picture's data; this gives the frame a
  // fresh buffer in that case instead of overwriting it.
  if (av_frame_make_writable(frame_) < 0) return false;
  const AVPixelFormat src = ToAv(b.format());
  const AVPixelFormat dst = static_cast<AVPixelFormat>(frame_->format);
  if (src == AV_PIX_FMT_YUV420P && dst == AV_PIX_FMT_YUV420P) {
    // Rows are copied one by one because the strides of source and frame can differ from the width
    // and from each other.
    for (int y = 0; y < height_; ++y) std::memcpy(frame_->data[0] + y * frame_->linesize[0], b.plane(0) + y * b.stride(0), width_);
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < height_ / 2; ++y)
        std::memcpy(frame_->data[p] + y * frame_->linesize[p], b.plane(p) + y * b.stride(p), width_ / 2);
  } else {
    // The scaler is kept between calls and rebuilt only when the source format changes, as the
    // sizes are fixed.
    sws_ = sws_getCachedContext(sws_, width_, height_, src, width_, height_, dst, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
    if (sws_ == nullptr) return false;
    const uint8_t* planes[4] = {b.plane(0), b.plane(1), b.plane(2), nullptr};
    const int strides[4] = {b.stride(0), b.stride(1), b.stride(2), 0};
    sws_scale(sws_, planes, strides, 0, height_, frame_->data, frame_->linesize);
  }
  // Presentation time: microseconds since the first picture, always rising.
  const int64_t now = NowUs();
  if (firstUs_ < 0) firstUs_ = now;
  int64_t pts = now - firstUs_;
  // Two pictures within one microsecond would get equal times. Pictures taken at 1000, 1500 and
  // 1500 get 0, 500 and 501.
  if (pts <= lastPts_) pts = lastPts_ + 1;
  lastPts_ = pts;
  frame_->pts = pts;
  started_ = true;
  AVFrame* send = frame_;
  if (hwFrame_ != nullptr) {
    // The picture goes up into a surface of the device's pool.
    av_frame_unref(hwFrame_);
    if (av_hwframe_get_buffer(hwFrames_, hwFrame_, 0) < 0 || av_hwframe_transfer_data(hwFrame_, frame_, 0) < 0) {
      CodecLog("writer error: cannot upload a picture for %s", _path.c_str());
      return false;
    }
    hwFrame_->pts = pts;
    send = hwFrame_;
  }
  const bool sent = avcodec_send_frame(enc_, send) >= 0;
  // The encoder holds its own reference to the surface, so this one can be dropped straight after
  // sending.
  if (hwFrame_ != nullptr) av_frame_unref(hwFrame_);
  if (!sent || !Drain(false)) {
    // The failure is permanent: later pictures are refused, and finishing skips the flush and the
    // index.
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
    // A null picture starts the flush. The remaining packets must be in the file before the
    // trailer, which writes the index over all samples.
    avcodec_send_frame(enc_, nullptr);
    Drain(true);
    av_write_trailer(fmt_);
  }
  // The file is closed before done runs, so the callback can open the movie. After an encoding
  // failure done is still called, though the file has no index.
  Free();
  if (done) done();
}

// Pointers are reset as they are freed, so the destructor can run this again after finishing.
// Without a finish the file is closed with no index.
void VideoEncoder::Free() {
  if (fmt_ != nullptr) {
    if (fmt_->pb != nullptr) avio_closep(&fmt_->pb);
    avformat_free_context(fmt_);
    fmt_ = nullptr;
  }
  if (enc_ != nullptr) avcodec_free_context(&enc_);
  if (frame_ != nullptr) av_frame_free(&frame_);
  if (hwFrame_ != nullptr) av_frame_free(&hwFrame_);
  av_buffer_unref(&hwFrames_);
  av_buffer_unref(&hwDevice_);
  if (packet_ != nullptr) av_packet_free(&packet_);
  if (sws_ != nullptr) {
    sws_freeContext(sws_);
    sws_ = nullptr;
  }
  stream_ = nullptr;
}

}  // namespace platform::codec
