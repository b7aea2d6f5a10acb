// The test-pattern camera: draws the seeded pattern at the session's size on
// its own thread, at its frame rate, the bar moving one step a frame.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "camerainput.h"

namespace platform::camera {

namespace {

// The sink given to Start is called on the loop thread, so it must outlive the matching Stop and
// must not call Stop from inside that call, which joins this thread. While the thread runs, only
// the loop touches picture_ and the frame counter; mu_ guards just stop_. Stop keeps the size, so
// Start can follow again and the bar moves on from where it was.
class PatternInput final : public CameraInput {
 public:
  // A rate outside 1..240 becomes 30, which also keeps the division in Loop away from zero.
  PatternInput(uint32_t seed, int fps) : seed_(seed), fps_(fps > 0 && fps <= 240 ? fps : 30) {}
  ~PatternInput() override { Stop(); }

  bool Configure(int width, int height) override {
    // Refusing a running thread keeps picture_ from being reallocated under the loop. Below 16
    // pixels a side Render draws nothing.
    if (thread_.joinable() || width < 16 || height < 16) return false;
    width_ = width;
    height_ = height;
    picture_.assign(static_cast<size_t>(width) * height * 4, 0);
    return true;
  }

  bool Start(CameraFrameSink* sink) override {
    if (thread_.joinable() || picture_.empty()) return false;
    stop_ = false;
    thread_ = std::thread([this, sink] { Loop(sink); });
    return true;
  }

  void Stop() override {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void Loop(CameraFrameSink* sink) {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps_));
    auto next = Clock::now();
    for (;;) {
      renderer_.Render(seed_, frameIndex_++, 0, 0, 1, 1, picture_.data(), width_, height_, width_ * 4);
      CameraFrame frame;
      frame.fourcc = kFourCcBgra;
      frame.data = picture_.data();
      frame.bytes = picture_.size();
      frame.width = width_;
      frame.height = height_;
      frame.bytesPerRow = width_ * 4;
      sink->OnCameraFrame(frame);
      next += period;
      const auto now = Clock::now();
      // At 30 frames a second a frame that took 50 ms was due again at 33 ms; the next starts at
      // once and later ones count from there.
      if (next < now) next = now;  // late: no burst to catch up
      std::unique_lock<std::mutex> lock(mu_);
      // True only once stop_ is set; reaching the deadline gives false and draws the next frame.
      if (cv_.wait_until(lock, next, [&] { return stop_; })) return;
    }
  }

  const uint32_t seed_;
  const int fps_;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> picture_;
  TestPatternRenderer renderer_;
  uint64_t frameIndex_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<CameraInput> OpenPatternInput(uint32_t seed, int fps) {
  return std::make_unique<PatternInput>(seed, fps);
}

std::unique_ptr<CameraInput> OpenCameraInput(const CameraDevice& device, const CameraConfig& config) {
  if (device.kind == CameraDevice::Kind::kPattern) return OpenPatternInput(device.seed, config.patternFps);
  return OpenV4l2Input(config.io, device);
}

}  // namespace platform::camera
