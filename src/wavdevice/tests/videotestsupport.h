#pragma once
// Shared by the video capture and video device tests: the pattern camera
// feeding a writer as the room screen does, libavcodec's H.264 decoder with a
// B,G,R,A read-out of the last picture, and a collector of encoded frames.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mediacommon/mediaformats.h"
#include "mediacommon/videodevice.h"
#include "platform/camera/videocapture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace video_test {

// The pattern camera at 352x288, each picture handed to `write` (contiguous
// B,G,R,A rows) on the camera's frame queue.
class PatternCameraFeed : public platform::camera::VideoCaptureDelegate {
 public:
  using Writer = std::function<void(const uint8_t* data, uint32_t size)>;
  static constexpr int kWidth = 352;
  static constexpr int kHeight = 288;

  PatternCameraFeed(uint32_t seed, Writer write) : write_(std::move(write)) {
    platform::camera::CameraConfig config;
    config.mode = platform::camera::CameraConfig::Mode::kPattern;
    config.patternSeed = seed;
    config.patternFps = 30;
    camera_ = std::make_unique<platform::camera::VideoCapture>(config);
    picture_.resize(static_cast<size_t>(kWidth) * kHeight * 4);
  }
  ~PatternCameraFeed() override { Stop(); }
  void Start() {
    camera_->setDelegate(this);
    camera_->start(true);
    camera_->prepareWithWidth(kWidth, kHeight, 30);
  }
  // After this returns no picture is being written.
  void Stop() {
    if (!camera_) return;
    camera_->setDelegate(nullptr);
    camera_.reset();
  }
  void captureOutput(platform::camera::VideoCapture*, const platform::camera::PixelBuffer& p) override {
    if (p.width != kWidth || p.height != kHeight) return;
    for (int y = 0; y < p.height; ++y)
      std::memcpy(&picture_[static_cast<size_t>(y) * kWidth * 4], p.data + static_cast<size_t>(y) * p.bytesPerRow,
                  kWidth * 4);
    write_(picture_.data(), static_cast<uint32_t>(picture_.size()));
  }

 private:
  Writer write_;
  std::unique_ptr<platform::camera::VideoCapture> camera_;
  std::vector<uint8_t> picture_;
};

// Encoded frames as a sink received them, each whole (frame header first).
class FrameCollector : public IVideoDataSink {
 public:
  void OnVideoData(void* context, const uint8_t* frame, uint32_t length, bool keyFrame) override {
    std::lock_guard<std::mutex> lock(mu_);
    frames_.emplace_back(frame, frame + length);
    keys_.push_back(keyFrame);
    lastContext_ = context;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_.size();
  }
  size_t KeyCount() {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (bool k : keys_) n += k ? 1 : 0;
    return n;
  }
  std::vector<std::vector<uint8_t>> Frames() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
  }
  void* LastContext() {
    std::lock_guard<std::mutex> lock(mu_);
    return lastContext_;
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> frames_;
  std::vector<bool> keys_;
  void* lastContext_ = nullptr;
};

// The H.264 payload of a frame as the channel hands it out (after its
// header and extension bytes); empty when the header does not parse.
inline std::vector<uint8_t> Bitstream(const std::vector<uint8_t>& frame) {
  VideoFrameHeader h;
  if (!ReadVideoFrameHeader(frame.data(), frame.size(), &h)) return {};
  const size_t skip = kVideoFrameHeaderSize + h.extBytes;
  return std::vector<uint8_t>(frame.begin() + static_cast<long>(skip), frame.end());
}

// libavcodec's H.264 decoder; keeps the last picture as B,G,R,A.
class H264Decoder {
 public:
  H264Decoder() {
    av_log_set_level(AV_LOG_FATAL);  // pictures before the first key frame are expected to fail
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(c);
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx_->thread_count = 1;
    EXPECT_EQ(0, avcodec_open2(ctx_, c, nullptr));
    parser_ = av_parser_init(AV_CODEC_ID_H264);
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~H264Decoder() {
    av_parser_close(parser_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  // One access unit; answers the pictures it gave.
  int Decode(const std::vector<uint8_t>& unit) {
    std::vector<uint8_t> padded(unit);
    padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt_->data = padded.data();
    pkt_->size = static_cast<int>(unit.size());
    if (avcodec_send_packet(ctx_, pkt_) != 0) ++errors;
    return Drain();
  }
  // A raw byte stream (a .264 file): cut into units by the H.264 parser.
  int DecodeStream(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> padded(bytes);
    padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* p = padded.data();
    int left = static_cast<int>(bytes.size());
    int n = 0;
    // The last call, with no bytes, hands out the unit the parser still holds.
    for (bool last = false; !last;) {
      last = left == 0;
      uint8_t* out = nullptr;
      int outSize = 0;
      const int used =
          av_parser_parse2(parser_, ctx_, &out, &outSize, last ? nullptr : p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (used < 0) break;
      p += used;
      left -= used;
      if (outSize > 0) {
        pkt_->data = out;
        pkt_->size = outSize;
        if (avcodec_send_packet(ctx_, pkt_) != 0) ++errors;
        n += Drain();
      }
    }
    avcodec_send_packet(ctx_, nullptr);
    n += Drain();
    return n;
  }
  int width = 0, height = 0, pictures = 0, errors = 0;
  std::vector<uint8_t> lastBgra;

 private:
  int Drain() {
    int n = 0;
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      width = frame_->width;
      height = frame_->height;
      lastBgra.resize(static_cast<size_t>(width) * height * 4);
      libyuv::I420ToARGB(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1], frame_->data[2],
                         frame_->linesize[2], lastBgra.data(), width * 4, width, height);
      ++n;
      ++pictures;
      av_frame_unref(frame_);
    }
    return n;
  }
  AVCodecContext* ctx_ = nullptr;
  AVCodecParserContext* parser_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// The capture parameters of the pattern camera's pictures.
inline Video_CapEnc_Param PatternParam() {
  Video_CapEnc_Param p;
  p.CapParam.nWidth = PatternCameraFeed::kWidth;
  p.CapParam.nHeight = PatternCameraFeed::kHeight;
  p.CapParam.nFrameRate = 15;
  p.CapParam.nVideoStandand = 1;
  p.CapParam.nVideoCsp = kCspBGRA;
  p.EncParam.nEncoderID = kVideoCodecH264;
  p.EncParam.nEncoderMode = 1;
  p.EncParam.nFrameRate = 15;
  p.EncParam.nVBRQuality = 80;
  p.EncParam.nQuality = 100;
  p.EncParam.nBitRate = 600000;
  p.EncParam.nKeyFrameInterval = 15;
  return p;
}

}  // namespace video_test
