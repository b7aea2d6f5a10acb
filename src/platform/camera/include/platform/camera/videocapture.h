#pragma once
// The camera source of the room screen. `VideoCapture` opens the front or
// back camera, limits the delivered frames to the rate the room asked for,
// crops them to the asked size around their centre and hands each one, as a
// B,G,R,A picture, to its delegate on its own frame queue. Pictures are
// landscape, as the cameras of this platform give them.
//
// Cameras are V4L2 capture devices (YUYV or MJPEG, converted with libyuv) or,
// when none is found or the environment asks for it, the test-pattern camera
// (platform/camera/testpattern.h). The environment (read when a capture object
// is made):
//
//   KORVANA_CAMERA        "pattern" or "pattern:SEED" uses the pattern camera
//                         (front camera SEED, default 1; back camera SEED+1);
//                         unset, empty or "auto": V4L2 when a camera is
//                         found, else the pattern camera
//   KORVANA_CAMERA_FRONT  device node of the front camera (default: the first
//                         /dev/video* node that captures video)
//   KORVANA_CAMERA_BACK   device node of the back camera (default: the second
//                         such node; without one the front camera serves)
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/camera/serialqueue.h"
#include "platform/camera/testpattern.h"
#include "platform/camera/v4l2io.h"

namespace platform::camera {

// Where the camera classes write their log lines (one line each, no
// newline). The default writes to standard error; null restores it.
using CameraLogFunction = void (*)(const char* line);
void SetCameraLogFunction(CameraLogFunction fn);
void CameraLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A B,G,R,A picture, rows top-down; valid for the duration of the call that
// hands it over.
struct PixelBuffer {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;
};

// One picture as a camera gives it: YUYV, MJPEG or B,G,R,A.
struct CameraFrame {
  uint32_t fourcc = 0;
  const uint8_t* data = nullptr;
  size_t bytes = 0;
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;
};

class VideoCapture;

class VideoCaptureDelegate {
 public:
  virtual ~VideoCaptureDelegate() = default;
  // On the capture object's frame queue.
  virtual void captureOutput(VideoCapture* sender, const PixelBuffer& pixelBuffer) = 0;
};

// Video orientations.
constexpr int64_t kOrientationPortrait = 1;
constexpr int64_t kOrientationPortraitUpsideDown = 2;
constexpr int64_t kOrientationLandscapeRight = 3;
constexpr int64_t kOrientationLandscapeLeft = 4;

// How the preview shows the camera inside its view.
struct PreviewLayer {
  bool resizeAspectFill = false;
  int64_t orientation = kOrientationPortrait;
  int width = 0;   // the view's size when the layer was sized
  int height = 0;
};

// A view that shows the camera live.
class CameraPreview {
 public:
  virtual ~CameraPreview() = default;
  virtual void bounds(int* width, int* height) const = 0;
  // Every camera picture while the layer is in this view (before the rate
  // limit and the crop), on the capture object's frame queue.
  virtual void showCameraFrame(const PixelBuffer& picture, const PreviewLayer& layer) = 0;
};

// The sizes a session asks of its camera.
struct CapturePreset {
  int width = 0;
  int height = 0;
  const char* name = "";
};
constexpr CapturePreset kPreset1280x720{1280, 720, "1280x720"};
constexpr CapturePreset kPreset640x480{640, 480, "640x480"};
constexpr CapturePreset kPreset352x288{352, 288, "352x288"};

// A size and format a V4L2 camera offers natively, with its best frame rate
// (0 when the device does not say).
struct CameraMode {
  uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
  int maxFps = 0;
};
// The format to ask for at width x height: the one that reaches 30 frames a
// second (else the faster), YUYV before MJPEG when both do; 0 when neither
// format offers that size.
uint32_t ChooseCameraFormat(const std::vector<CameraMode>& offered, int width, int height);

// A camera found by VideoCamera.
struct CameraDevice {
  enum class Kind { kV4l2, kPattern };
  Kind kind = Kind::kPattern;
  std::string node;  // V4L2 device node
  std::string name;
  int64_t position = 0;  // 1 back, 2 front
  uint32_t seed = 0;     // pattern camera
  std::vector<CameraMode> modes;  // V4L2: what the device offers
  bool supports(const CapturePreset& preset) const;
};

struct CameraConfig {
  // kOff: the user keeps the camera closed; no camera is offered.
  enum class Mode { kAuto, kPattern, kOff };
  Mode mode = Mode::kAuto;
  uint32_t patternSeed = 1;
  int patternFps = 30;
  std::string frontNode;
  std::string backNode;
  V4l2Io io = SystemV4l2Io();
  // Milliseconds of a monotonic clock for the rate limit; empty: the
  // steady clock.
  std::function<double()> clockMs;
};
// Changes config only when the whole text is valid; false with a reason.
bool ParseCameraSetting(std::string_view text, CameraConfig* config, std::string* error);
// KORVANA_CAMERA, KORVANA_CAMERA_FRONT and KORVANA_CAMERA_BACK; a bad value is
// logged and the default kept.
CameraConfig CameraConfigFromEnvironment();

class VideoCamera {
 public:
  static constexpr int64_t kPositionBack = 1;
  static constexpr int64_t kPositionFront = 2;
  // The first camera at that position, else the default camera (the front
  // one), else the pattern camera when no camera exists.
  static std::shared_ptr<CameraDevice> cameraAtPosition(int64_t position, const CameraConfig& config);
  static std::shared_ptr<CameraDevice> frontFacingCamera(const CameraConfig& config) {
    return cameraAtPosition(kPositionFront, config);
  }
  static std::shared_ptr<CameraDevice> backCamera(const CameraConfig& config) {
    return cameraAtPosition(kPositionBack, config);
  }
};

// The frame-rate limit of the delivery.
class FrameRateLimiter {
 public:
  // Whether a frame at nowMs is delivered under a limit of fps.
  bool admit(double nowMs, int fps);
  void reset() {
    m_dwLastTime = 0;
    m_unFrameCount = 0;
  }

 private:
  double m_dwLastTime = 0;
  int64_t m_unFrameCount = 0;
};

// The preset a session asks for, from the requested size (landscape: width
// the long side).
CapturePreset matchPreset(int width, int height, const CameraDevice* camera);

class CameraInput;

// The running connection between a camera and the capture object.
class CaptureSession {
 public:
  bool isRunning() const { return running_.load(); }
  // The camera stopped by itself (unplugged, failed); why.
  std::string failure() const;
  CapturePreset preset() const;
  std::string cameraName() const;

 private:
  friend class VideoCapture;
  mutable std::mutex mu_;
  std::atomic<bool> running_{false};
  std::string failure_;
  CapturePreset preset_ = kPreset352x288;
  std::string cameraName_;
  std::unique_ptr<CameraInput> input_;  // videoInput
  std::atomic<bool> output_{false};     // a frame output is in the session
  std::atomic<bool> outputDelegate_{false};  // the output hands frames to this object
  bool inputConfigured_ = false;
  CapturePreset configured_ = kPreset352x288;
};

class VideoCapture {
 public:
  // init: the initial values; makes the two serial queues.
  explicit VideoCapture(CameraConfig config = CameraConfigFromEnvironment());
  // Stops the camera and joins every thread of the object. Not from inside
  // the delegate's call.
  virtual ~VideoCapture();
  VideoCapture(const VideoCapture&) = delete;
  VideoCapture& operator=(const VideoCapture&) = delete;

  // After this returns, a frame call to the previous delegate has finished.
  virtual void setDelegate(VideoCaptureDelegate* delegate);
  void start(bool front);
  void prepareWithWidth(int width, int height, int fps);
  void setPreview(CameraPreview* view);
  void toggleCamera(bool front);
  void getRoomMaxVideoWidth(int* width, int* height);
  std::string getVideoCaptureSupportsSize();
  void stop();
  SerialQueue* videoCaptureQueue() { return videoCaptureQueue_.get(); }
  // The session (null before start: and after stop); valid until stop or
  // destruction. Never waits.
  CaptureSession* mCaptureSession();

  void startVideoCapture();
  void startPreview();
  void orientationChange();
  void stopVideoCapture();
  void startSessionRunning();
  void stopSessionRunning();
  void updateVideoPreviewLayer(CameraPreview*) {}

  // Frames handed to the delegate so far (for tests and statistics).
  uint64_t deliveredFrames() const { return delivered_.load(); }

 private:
  friend class CaptureFrameSink;
  void SessionStart();
  void SwitchCamera(bool front);
  void SetCaptureDevice(std::shared_ptr<CameraDevice> camera);
  bool MakeInput(CaptureSession* session);
  void MakeOutput(CaptureSession* session);
  void CommitLocked(CaptureSession* session);
  void ResetLimiter();
  void OnCameraFrame(const CameraFrame& frame);
  void OnCameraFailed(const std::string& why);
  void DidOutputFrame(const CameraFrame& frame);
  bool ToBgra(const CameraFrame& frame, PixelBuffer* out);
  double NowMs() const;

  const CameraConfig config_;
  // mWidth, mHeight, mFps: changed and read on `queue` only.
  int mWidth = 352;
  int mHeight = 288;
  int mFps = 15;
  std::mutex previewMu_;
  PreviewLayer previewLayer_;
  bool hasPreviewLayer_ = false;
  CameraPreview* mPreview = nullptr;
  CameraPreview* previewShown_ = nullptr;  // the view the layer is in
  std::mutex deviceMu_;
  std::shared_ptr<CameraDevice> mCaptureDevice;
  std::atomic<bool> mUseFrontCamera{true};
  int32_t mRotation = 0;
  std::atomic<int64_t> mOrientation{kOrientationPortrait};
  std::unique_ptr<SerialQueue> queue_;
  std::atomic<bool> queueOpen_{true};
  FrameRateLimiter limiter_;  // on `queue`
  int32_t roomMaxWidth = 0;
  int32_t roomMaxHeight = 0;
  std::atomic<VideoCaptureDelegate*> delegate_{nullptr};
  std::unique_ptr<SerialQueue> videoCaptureQueue_;
  std::mutex sessionMu_;  // the session and its changes
  std::unique_ptr<CaptureSession> session_;
  std::atomic<CaptureSession*> sessionPtr_{nullptr};
  std::unique_ptr<class CaptureFrameSink> sink_;
  // Working pictures of the frame queue, kept between frames.
  std::vector<uint8_t> converted_;
  std::vector<uint8_t> cropped_;
  std::vector<uint8_t> planes_;  // a decoded JPEG's Y, U and V
  uint64_t conversionFailures_ = 0;
  std::atomic<uint64_t> delivered_{0};
};

// The capture object the room screen makes; the same as VideoCapture.
class VideoCaptureEx : public VideoCapture {
 public:
  using VideoCapture::VideoCapture;
  void setDelegate(VideoCaptureDelegate* delegate) override { VideoCapture::setDelegate(delegate); }
};

}  // namespace platform::camera
