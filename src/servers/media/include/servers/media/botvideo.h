#pragma once
// The video side of the media bot (servers/media/mediabot.h): its camera, which
// publishes through a video device of the engine's own, and its measure of
// the video it sees. Header-only like the bot: the main program's demo uses
// them as well as tests.
#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/componentids.h"
#include "framework/componentmodule.h"
#include "mediacommon/mediaformats.h"
#include "mediacommon/videodevice.h"
#include "platform/camera/testpattern.h"
#include "platform/camera/videocapture.h"
#include "servers/videopattern/videopattern.h"

namespace servers::media {

// One camera of the bot, made the way the product makes one: a video device
// component created through the component factory, fed with the pattern
// camera's B,G,R,A pictures as the room screen feeds it the camera's. The
// device's channel encodes them (H.264) and hands each frame to its data
// sinks; the bot's media sender attaches through this object, which passes
// every call on to the device and counts the frames it hands over.
class BotCamera final : public ::platform::camera::VideoCaptureDelegate,
                        public IVideoEncSource,
                        public IVideoDataSink {
 public:
  struct Settings {
    uint32_t patternSeed = 1;
    uint32_t width = 352;
    uint32_t height = 288;
    uint32_t frameRate = 15;
    uint32_t bitRate = 300000;
  };

  BotCamera() = default;
  ~BotCamera() override { Stop(); }
  BotCamera(const BotCamera&) = delete;
  BotCamera& operator=(const BotCamera&) = delete;

  // Makes the device, starts its capture and the pattern camera. False
  // (nothing left running) when the factory cannot make a device or the
  // device cannot start.
  bool Start(IComponentFactory* factory, const Settings& settings) {
    Stop();
    if (factory == nullptr || settings.width == 0 || settings.height == 0 || settings.frameRate == 0) return false;
    void* out = nullptr;
    if (FAILED(factory->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &out)) || out == nullptr) {
      return false;
    }
    device_ = static_cast<IVideoDevice*>(out);
    out = nullptr;
    if (FAILED(device_->QueryInterface(IID_IVideoEncSource, &out)) || out == nullptr) {
      Stop();
      return false;
    }
    source_ = static_cast<IVideoEncSource*>(out);
    Video_CapEnc_Param param;
    param.CapParam.nWidth = settings.width;
    param.CapParam.nHeight = settings.height;
    param.CapParam.nFrameRate = settings.frameRate;
    param.CapParam.nVideoCsp = kCspBGRA;
    param.EncParam.nEncoderID = kVideoCodecH264;
    param.EncParam.nEncoderMode = 1;
    param.EncParam.nFrameRate = settings.frameRate;
    param.EncParam.nVBRQuality = 80;
    param.EncParam.nQuality = 100;
    param.EncParam.nBitRate = settings.bitRate;
    // A key frame every second: a viewer that comes late waits at most that.
    param.EncParam.nKeyFrameInterval = settings.frameRate;
    if (FAILED(device_->StartCapture(&param))) {
      Stop();
      return false;
    }
    picture_.assign(static_cast<size_t>(settings.width) * settings.height * 4, 0);
    ::platform::camera::CameraConfig config;
    config.mode = ::platform::camera::CameraConfig::Mode::kPattern;
    config.patternSeed = settings.patternSeed;
    camera_ = std::make_unique<::platform::camera::VideoCapture>(config);
    camera_->setDelegate(this);
    camera_->start(true);
    camera_->prepareWithWidth(static_cast<int>(settings.width), static_cast<int>(settings.height),
                              static_cast<int>(settings.frameRate));
    return true;
  }

  // Stops the camera, then the device. The sender must have let go of this
  // object (its StopSend) before.
  void Stop() {
    if (camera_) {
      camera_->setDelegate(nullptr);
      camera_.reset();
    }
    if (source_ != nullptr) {
      source_->Release();
      source_ = nullptr;
    }
    if (device_ != nullptr) {
      device_->StopCapture();
      device_->Release();
      device_ = nullptr;
    }
  }

  // Frames handed to the attached sink, and camera pictures written into
  // the device.
  uint64_t FramesHandedOver() const { return handedOver_.load(); }
  uint64_t PicturesWritten() const { return written_.load(); }
  IVideoDevice* Device() const { return device_; }

  // -- the camera's pictures, on its frame queue
  void captureOutput(::platform::camera::VideoCapture*, const ::platform::camera::PixelBuffer& p) override {
    const size_t rowBytes = static_cast<size_t>(p.width) * 4;
    if (p.data == nullptr || p.width <= 0 || p.height <= 0 || rowBytes * static_cast<size_t>(p.height) != picture_.size())
      return;
    for (int y = 0; y < p.height; ++y) {
      std::memcpy(picture_.data() + rowBytes * static_cast<size_t>(y),
                  p.data + static_cast<size_t>(y) * static_cast<size_t>(p.bytesPerRow), rowBytes);
    }
    if (device_ != nullptr &&
        SUCCEEDED(device_->WriteVideoSample(picture_.data(), static_cast<uint32_t>(picture_.size()), 0.0)))
      written_.fetch_add(1);
  }

  // -- IVideoEncSource, as the media sender uses it
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IVideoEncSource) {
      *out = static_cast<IVideoEncSource*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // The bot owns this object; references only keep count.
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return refs_ > 0 ? --refs_ : 0; }

  HRESULT AddDataSink(IVideoDataSink* sink, void* context) override {
    if (sink == nullptr) return E_POINTER;
    if (source_ == nullptr) return E_FAIL;
    {
      std::lock_guard<std::mutex> g(sinkMu_);
      sink_ = sink;
      context_ = context;
    }
    return source_->AddDataSink(this, context);
  }
  HRESULT RemoveDataSink(IVideoDataSink* sink) override {
    {
      std::lock_guard<std::mutex> g(sinkMu_);
      if (sink != sink_) return S_OK;
    }
    // Once the device let go, no frame of it is on its way to the sink.
    if (source_ != nullptr) source_->RemoveDataSink(this);
    std::lock_guard<std::mutex> g(sinkMu_);
    sink_ = nullptr;
    context_ = nullptr;
    return S_OK;
  }
  HRESULT GetParam(Video_CapEnc_Param* param) override { return source_ ? source_->GetParam(param) : E_FAIL; }
  HRESULT AdjustVideoParamByWndSize(uint32_t width, uint32_t height) override {
    return source_ ? source_->AdjustVideoParamByWndSize(width, height) : E_FAIL;
  }
  HRESULT SetEncodeBitrate(uint32_t bitsPerSecond) override {
    return source_ ? source_->SetEncodeBitrate(bitsPerSecond) : E_FAIL;
  }
  HRESULT SetRangeChangeCallback(IBandwidthAdaptationRangeChange* callback) override {
    return source_ ? source_->SetRangeChangeCallback(callback) : E_FAIL;
  }
  HRESULT OnSessionEvent(const uint8_t* data, uint32_t length, uint32_t event) override {
    return source_ ? source_->OnSessionEvent(data, length, event) : E_FAIL;
  }

  // -- IVideoDataSink: the device's encoded frames, on its encoder thread
  void OnVideoData(void*, const uint8_t* frame, uint32_t length, bool keyFrame) override {
    std::lock_guard<std::mutex> g(sinkMu_);
    if (sink_ == nullptr) return;
    sink_->OnVideoData(context_, frame, length, keyFrame);
    handedOver_.fetch_add(1);
  }

 private:
  IVideoDevice* device_ = nullptr;
  IVideoEncSource* source_ = nullptr;
  std::unique_ptr<::platform::camera::VideoCapture> camera_;
  std::vector<uint8_t> picture_;  // one camera picture, kept between pictures
  std::mutex sinkMu_;
  IVideoDataSink* sink_ = nullptr;
  void* context_ = nullptr;
  std::atomic<uint32_t> refs_{1};
  std::atomic<uint64_t> handedOver_{0};
  std::atomic<uint64_t> written_{0};
};

// What a viewer saw of one video stream: the frames that came, the pictures
// decoded from them, and the last picture, kept as the decoder gave it (I420
// or YV12) in a buffer reused from picture to picture. Pictures may come on
// one thread while another asks.
class SeenVideo {
 public:
  void OnFrame() { frames_.fetch_add(1); }

  void OnPicture(const BITMAPINFOHEADER* format, const uint8_t* picture, uint32_t length) {
    if (format == nullptr || picture == nullptr) return;
    const int w = format->biWidth;
    const int h = format->biHeight < 0 ? -format->biHeight : format->biHeight;
    const bool planar = format->biCompression == kFourCCI420 || format->biCompression == kFourCCIYUV ||
                        format->biCompression == kFourCCYV12;
    if (!planar || w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0 || w > 8192 || h > 8192) return;
    const size_t need = static_cast<size_t>(w) * h * 3 / 2;
    if (length < need) return;
    std::lock_guard<std::mutex> g(mu_);
    if (last_.size() < need) last_.resize(need);
    std::memcpy(last_.data(), picture, need);
    width_ = w;
    height_ = h;
    yv12_ = format->biCompression == kFourCCYV12;
    pictures_.fetch_add(1);
  }

  // Encoded frames received, and pictures decoded from them.
  uint64_t Frames() const { return frames_.load(); }
  uint64_t Pictures() const { return pictures_.load(); }

  // The last picture as B,G,R,A rows top-down; false before the first.
  bool LastPicture(std::vector<uint8_t>* bgra, int* width, int* height) const {
    if (bgra == nullptr || width == nullptr || height == nullptr) return false;
    std::lock_guard<std::mutex> g(mu_);
    if (width_ == 0 || height_ == 0) return false;
    const int w = width_, h = height_;
    const uint8_t* y = last_.data();
    const uint8_t* u = y + static_cast<size_t>(w) * h;
    const uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    if (yv12_) std::swap(u, v);
    bgra->resize(static_cast<size_t>(w) * h * 4);
    // libyuv's ARGB is B,G,R,A in memory.
    if (libyuv::I420ToARGB(y, w, u, w / 2, v, w / 2, bgra->data(), w * 4, w, h) != 0) return false;
    *width = w;
    *height = h;
    return true;
  }

  // Whether the last picture is the pattern camera's test pattern, and of
  // which seed (the smallest that draws it: seeds 720 apart draw the same
  // pattern). Its parts' colours name the seed; the whole picture must then
  // pass the pattern check (PSNR at least 30 dB).
  bool LastPattern(uint32_t* seed) const {
    std::vector<uint8_t> bgra;
    int w = 0, h = 0;
    if (seed == nullptr || !LastPicture(&bgra, &w, &h)) return false;
    uint32_t found = 0;
    if (!NamePattern(bgra.data(), w, h, &found)) return false;
    if (!servers::videopattern::CheckTestPattern(found, bgra.data(), w, h, w * 4).pass) return false;
    *seed = found;
    return true;
  }

  // The seed whose pattern colours the parts of a B,G,R,A picture show, by a
  // look at the middle of each part; false when no seed's colours match.
  static bool NamePattern(const uint8_t* bgra, int width, int height, uint32_t* seed) {
    if (bgra == nullptr || seed == nullptr || width < 48 || height < 36) return false;
    // Where each part is sure to be, in fractions of the picture: the top
    // border, the four quadrants, the marker.
    static constexpr double kAt[6][2] = {{0.5, 0.02}, {0.33, 0.3}, {0.75, 0.25}, {0.25, 0.61}, {0.75, 0.61},
                                         {0.13, 0.15}};
    ::platform::camera::PatternColour seen[6];
    for (int i = 0; i < 6; ++i) seen[i] = MeanAround(bgra, width, height, kAt[i][0], kAt[i][1]);
    for (uint32_t s = 0; s < 720; ++s) {
      const ::platform::camera::TestPatternColours c = ::platform::camera::TestPatternColoursForSeed(s);
      const ::platform::camera::PatternColour want[6] = {c.border, c.quadrant[0], c.quadrant[1], c.quadrant[2],
                                                      c.quadrant[3], c.marker};
      bool all = true;
      for (int i = 0; i < 6 && all; ++i) all = Near(seen[i], want[i]);
      if (all) {
        *seed = s;
        return true;
      }
    }
    return false;
  }

  void Reset() {
    std::lock_guard<std::mutex> g(mu_);
    frames_ = 0;
    pictures_ = 0;
    width_ = height_ = 0;
  }

 private:
  // The mean colour of a small box (1/50 of the picture each way, at least
  // one pixel) around (x, y).
  static ::platform::camera::PatternColour MeanAround(const uint8_t* bgra, int width, int height, double x, double y) {
    const int cx = static_cast<int>(x * width), cy = static_cast<int>(y * height);
    const int rx = std::max(0, width / 100), ry = std::max(0, height / 100);
    uint64_t sum[3] = {};
    uint64_t n = 0;
    for (int py = std::max(0, cy - ry); py <= std::min(height - 1, cy + ry); ++py) {
      for (int px = std::max(0, cx - rx); px <= std::min(width - 1, cx + rx); ++px) {
        const uint8_t* p = bgra + (static_cast<size_t>(py) * width + px) * 4;
        sum[0] += p[2];
        sum[1] += p[1];
        sum[2] += p[0];
        ++n;
      }
    }
    ::platform::camera::PatternColour c;
    if (n == 0) return c;
    c.r = static_cast<uint8_t>(sum[0] / n);
    c.g = static_cast<uint8_t>(sum[1] / n);
    c.b = static_cast<uint8_t>(sum[2] / n);
    return c;
  }
  // Within the pattern check's tolerance of 40 per channel; the pattern's
  // colours are at least 80 apart, so no colour is near two of them.
  static bool Near(::platform::camera::PatternColour a, ::platform::camera::PatternColour b) {
    return std::abs(a.r - b.r) <= 40 && std::abs(a.g - b.g) <= 40 && std::abs(a.b - b.b) <= 40;
  }

  mutable std::mutex mu_;
  std::vector<uint8_t> last_;
  int width_ = 0;
  int height_ = 0;
  bool yv12_ = false;
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> pictures_{0};
};

}  // namespace servers::media
