/*
 * Chooses a camera, runs it at a preset size and hands BGRA frames to a preview and, limited in
 * rate and cropped, to a delegate. Session work runs in order on videoCaptureQueue_ under
 * sessionMu_. Frames arrive on the camera's thread and pass one at a time through queue_, which
 * also guards the requested size and the rate limiter. start has to come before prepareWithWidth,
 * since starting without a session does nothing. stopVideoCapture clears queueOpen_, after which
 * arriving frames are dropped.
 */
#include "platform/camera/videocapture.h"

#include <libyuv.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camerainput.h"
#include "platform/linelog.h"

namespace platform::camera {

namespace {

platform::LineLog g_log;

}  // namespace

void SetCameraLogFunction(CameraLogFunction fn) { g_log.Set(fn); }

void CameraLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_log.Write(format, args);
  va_end(args);
}

// ---- settings -------------------------------------------------------------

bool ParseCameraSetting(std::string_view text, CameraConfig* config, std::string* error) {
  if (text.empty() || text == "auto") {
    config->mode = CameraConfig::Mode::kAuto;
    return true;
  }
  // Without a seed the one already in config stays.
  if (text == "pattern") {
    config->mode = CameraConfig::Mode::kPattern;
    return true;
  }
  if (text == "off") {
    config->mode = CameraConfig::Mode::kOff;
    return true;
  }
  if (text.substr(0, 8) == "pattern:") {
    // The copy gives strtoull the terminating zero that a string_view does not promise. Nothing is
    // stored before the checks pass, so a bad value leaves config as it was.
    const std::string digits(text.substr(8));
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    const unsigned long long seed = std::strtoull(digits.c_str(), &end, 10);
    // The minus sign is tested separately because strtoull accepts it and negates the number
    // without an error. Text such as 7x leaves end on the x and is refused.
    if (digits.empty() || digits[0] == '-' || *end != '\0' || errno != 0 || seed > 0xFFFFFFFFull) {
      *error = "the pattern seed must be a number from 0 to 4294967295";
      return false;
    }
    config->mode = CameraConfig::Mode::kPattern;
    config->patternSeed = static_cast<uint32_t>(seed);
    return true;
  }
  *error = "expected auto, off, pattern or pattern:SEED";
  return false;
}

CameraConfig CameraConfigFromEnvironment() {
  CameraConfig config;
  if (const char* mode = std::getenv("KORVANA_CAMERA")) {
    std::string error;
    // A bad setting costs a warning, not the camera: the configuration goes on with its defaults.
    if (!ParseCameraSetting(mode, &config, &error)) {
      CameraLog("WAR:KORVANA_CAMERA=%s ignored: %s", mode, error.c_str());
    }
  }
  if (const char* front = std::getenv("KORVANA_CAMERA_FRONT")) config.frontNode = front;
  if (const char* back = std::getenv("KORVANA_CAMERA_BACK")) config.backNode = back;
  return config;
}

// ---- cameras ----------------------------------------------------------------

bool CameraDevice::supports(const CapturePreset& preset) const {
  // Pattern devices are made without a mode list, so the search below would find nothing for them.
  if (kind == Kind::kPattern) return true;
  for (const CameraMode& m : modes) {
    if (m.width == preset.width && m.height == preset.height) return true;
  }
  return false;
}

// Returns null only when the camera is switched off. In auto mode the answer is the camera at the
// position, else the other one, else the pattern camera.
std::shared_ptr<CameraDevice> VideoCamera::cameraAtPosition(int64_t position, const CameraConfig& config) {
  const auto pattern = [&] {
    auto device = std::make_shared<CameraDevice>();
    device->kind = CameraDevice::Kind::kPattern;
    device->position = position;
    // The back camera draws the next seed, so with seed 7 front shows 7 and back shows 8, and the
    // two can be told apart.
    device->seed = config.patternSeed + (position == kPositionBack ? 1 : 0);
    device->name = "pattern camera " + std::to_string(device->seed);
    return device;
  };
  if (config.mode == CameraConfig::Mode::kOff) return nullptr;
  if (config.mode == CameraConfig::Mode::kPattern) return pattern();

  auto probe = [&](const std::string& node, int64_t at) -> std::shared_ptr<CameraDevice> {
    CameraDevice found;
    if (node.empty() || !ProbeV4l2Camera(config.io, node, &found)) return nullptr;
    found.position = at;
    return std::make_shared<CameraDevice>(std::move(found));
  };
  // Configured nodes first; the others come from the list of nodes, the
  // first capture device being the front camera and the second the back one.
  std::shared_ptr<CameraDevice> front = probe(config.frontNode, kPositionFront);
  std::shared_ptr<CameraDevice> back = probe(config.backNode, kPositionBack);
  // Returning here saves opening the listed nodes one after another.
  if (front != nullptr && position == kPositionFront) return front;
  if (back != nullptr && position == kPositionBack) return back;
  // A configured node that fails is not replaced from the list; only positions without a
  // configured node are filled. If the front node is set but broken, the first listed camera
  // becomes the back one, and a request for the front camera ends at it as the default.
  if ((front == nullptr && config.frontNode.empty()) || (back == nullptr && config.backNode.empty())) {
    std::vector<std::shared_ptr<CameraDevice>> listed;
    if (config.io.listNodes) {
      for (const std::string& node : config.io.listNodes()) {
        // Configured nodes are passed over, so one device cannot take both positions and a failed
        // one is not probed twice.
        if (node == config.frontNode || node == config.backNode) continue;
        // Position 0 is provisional; the real one is set when the camera is assigned below.
        if (auto d = probe(node, 0)) listed.push_back(std::move(d));
        if (listed.size() == 2) break;
      }
    }
    size_t next = 0;
    if (front == nullptr && config.frontNode.empty() && next < listed.size()) {
      front = listed[next++];
      front->position = kPositionFront;
    }
    if (back == nullptr && config.backNode.empty() && next < listed.size()) {
      back = listed[next++];
      back->position = kPositionBack;
    }
  }
  if (position == kPositionFront && front != nullptr) return front;
  // With a single unconfigured webcam, which became the front camera, a request for the back one
  // falls through to it and its position still says front.
  if (position == kPositionBack && back != nullptr) return back;
  // The default camera.
  if (front != nullptr) return front;
  if (back != nullptr) return back;
  CameraLog("INF:VideoCamera no camera found; the pattern camera serves");
  return pattern();
}

// Picks the preset for a requested size. 320x240 gives 352x288 even if the camera can do more.
// 352x288 is returned without asking the camera, whose Configure then accepts or refuses it.
CapturePreset matchPreset(int width, int height, const CameraDevice* camera) {
  if (width >= 1280 && height >= 720 && camera != nullptr && camera->supports(kPreset1280x720)) {
    return kPreset1280x720;
  }
  if (width < 640 || height < 480) return kPreset352x288;
  if (camera != nullptr && camera->supports(kPreset640x480)) return kPreset640x480;
  return kPreset352x288;
}

// ---- rate limit -------------------------------------------------------------

bool FrameRateLimiter::admit(double nowMs, int fps) {
  // Zero stands for no window yet: the first frame only starts the clock and is not let through.
  if (m_dwLastTime == 0) {
    m_dwLastTime = nowMs;
    return false;
  }
  const double elapsed = nowMs - m_dwLastTime;
  // Two frames at the same instant would divide by zero in the next step.
  if (static_cast<float>(elapsed) == 0.0f) return false;
  // The rate the window would have with this frame included. At 15 fps and a frame each 40 ms: 40
  // ms gives 25, refused; 80 ms gives 12.5, admitted; 120 ms gives 16.7, refused; 160 ms gives
  // 12.5, admitted.
  const float rate = static_cast<float>((m_unFrameCount + 1) * 1000.0 / elapsed);
  if (rate > static_cast<float>(fps)) return false;
  ++m_unFrameCount;
  // The window restarts with the first admitted frame after a second. Without that, a long pause
  // would pull the average down and let a burst through afterwards.
  if (elapsed >= 1000) {
    m_unFrameCount = 0;
    m_dwLastTime = nowMs;
  }
  return true;
}

// ---- session ----------------------------------------------------------------

std::string CaptureSession::failure() const {
  // The camera's thread writes this text in OnCameraFailed, so it is copied out under the lock.
  std::lock_guard<std::mutex> lock(mu_);
  return failure_;
}

CapturePreset CaptureSession::preset() const {
  std::lock_guard<std::mutex> lock(mu_);
  return preset_;
}

std::string CaptureSession::cameraName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cameraName_;
}

// Passes the camera's callbacks on to the capture object, which owns this sink and stops the
// camera before the sink goes.
class CaptureFrameSink final : public CameraFrameSink {
 public:
  explicit CaptureFrameSink(VideoCapture* owner) : owner_(owner) {}
  void OnCameraFrame(const CameraFrame& frame) override { owner_->OnCameraFrame(frame); }
  void OnCameraFailed(const std::string& why) override { owner_->OnCameraFailed(why); }

 private:
  VideoCapture* owner_;
};

// ---- capture object -----------------------------------------------------------

VideoCapture::VideoCapture(CameraConfig config)
    : config_(std::move(config)),
      queue_(std::make_unique<SerialQueue>("com.videoToolBox.videocapture")),
      videoCaptureQueue_(std::make_unique<SerialQueue>("com.korvana.videocaptureios")),
      sink_(std::make_unique<CaptureFrameSink>(this)) {
  // The desktop's screen is landscape.
  orientationChange();
}

// The order matters: Stop joins the camera's thread, which may be waiting inside queue_ with a
// frame, so queue_ has to exist until the session is gone.
VideoCapture::~VideoCapture() {
  // Session work still queued runs first; then the camera stops.
  videoCaptureQueue_->sync([this] {
    std::lock_guard<std::mutex> lock(sessionMu_);
    if (session_ != nullptr && session_->input_ != nullptr) session_->input_->Stop();
    sessionPtr_ = nullptr;
    session_.reset();
  });
  videoCaptureQueue_.reset();
  queueOpen_ = false;
  queue_.reset();
}

double VideoCapture::NowMs() const {
  if (config_.clockMs) return config_.clockMs();
  // The steady clock does not jump when the system time is set, which would upset the rate
  // limiter.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void VideoCapture::setDelegate(VideoCaptureDelegate* delegate) {
  // The pointer is changed before the wait: a frame that runs later already loads the new one, and
  // waiting first would let one more through to the old.
  delegate_.store(delegate);
  // A frame on its way to the old delegate finishes before this returns.
  if (queueOpen_) queue_->sync([] {});
}

void VideoCapture::orientationChange() {
  // The desktop has no status bar that turns; its screen is landscape
  // (landscape right).
  mOrientation = kOrientationLandscapeRight;
}

void VideoCapture::start(bool front) {
  mUseFrontCamera = front;
  orientationChange();
  {
    std::lock_guard<std::mutex> lock(sessionMu_);
    // A second start keeps the running session. The camera itself is not opened here but in
    // SessionStart.
    if (session_ == nullptr) {
      session_ = std::make_unique<CaptureSession>();
      sessionPtr_ = session_.get();
    }
  }
  std::lock_guard<std::mutex> lock(previewMu_);
  if (!hasPreviewLayer_) {
    hasPreviewLayer_ = true;
    previewLayer_ = PreviewLayer{};
  }
  if (mPreview != nullptr) mPreview->bounds(&previewLayer_.width, &previewLayer_.height);
}

// The pointer is borrowed and dangles once stopVideoCapture's job or the destructor has dropped
// the session.
CaptureSession* VideoCapture::mCaptureSession() { return sessionPtr_.load(); }

void VideoCapture::prepareWithWidth(int width, int height, int fps) {
  videoCaptureQueue_->async([this, width, height, fps] {
    if (queueOpen_) {
      // DidOutputFrame reads these three without a lock, so they are written on its queue. This
      // job is queued ahead of SessionStart, which therefore sees the new size.
      queue_->sync([&] {
        mWidth = width;
        mHeight = height;
        mFps = fps;
      });
    }
  });
  startVideoCapture();
}

void VideoCapture::startVideoCapture() {
  // Access to the camera is the device node's permission: a camera that
  // cannot be opened is reported when the session starts.
  videoCaptureQueue_->async([this] { SessionStart(); });
  startPreview();
}

void VideoCapture::startPreview() {
  // Called both when capture starts and when a view is set, so the two may come in either order;
  // whichever comes first finds something absent and returns.
  if (sessionPtr_.load() == nullptr) return;
  std::lock_guard<std::mutex> lock(previewMu_);
  if (mPreview == nullptr || !hasPreviewLayer_) return;
  previewLayer_.resizeAspectFill = true;
  previewLayer_.orientation = mOrientation;
  // The layer moves into this view (out of any other).
  previewShown_ = mPreview;
}

void VideoCapture::setPreview(CameraPreview* view) {
  {
    std::lock_guard<std::mutex> lock(previewMu_);
    mPreview = view;
    if (view == nullptr) previewShown_ = nullptr;
  }
  // A view being dropped no longer gets frames once this returns.
  if (view == nullptr) {
    // previewMu_ is released before this wait. The frame in progress may need it, and waiting with
    // it held would block both sides.
    if (queueOpen_) queue_->sync([] {});
    return;
  }
  startPreview();
}

void VideoCapture::toggleCamera(bool front) {
  videoCaptureQueue_->async([this, front] { SwitchCamera(front); });
}

void VideoCapture::getRoomMaxVideoWidth(int* width, int* height) {
  std::shared_ptr<CameraDevice> camera;
  {
    std::lock_guard<std::mutex> lock(deviceMu_);
    camera = mCaptureDevice;
  }
  // The largest preset the chosen camera supports; with no camera chosen yet it stays at 352x288.
  CapturePreset p = kPreset352x288;
  if (camera != nullptr && camera->supports(kPreset1280x720)) {
    p = kPreset1280x720;
  } else if (camera != nullptr && camera->supports(kPreset640x480)) {
    p = kPreset640x480;
  }
  const int64_t o = mOrientation;
  const bool portrait = o == kOrientationPortrait || o == kOrientationPortraitUpsideDown;
  if (width != nullptr) *width = portrait ? p.height : p.width;
  if (height != nullptr) *height = portrait ? p.width : p.height;
}

std::string VideoCapture::getVideoCaptureSupportsSize() {
  int w = 0, h = 0;
  getRoomMaxVideoWidth(&w, &h);
  // The longer side identifies the preset in either orientation: 1280x720 and 720x1280 both give
  // 1280.
  const int longSide = std::max(w, h);
  if (longSide == 1280) return kPreset1280x720.name;
  if (longSide == 640) return kPreset640x480.name;
  return kPreset352x288.name;
}

void VideoCapture::stop() { stopVideoCapture(); }

// Works in two halves: the camera is stopped and the session dropped by a queued job, while frame
// delivery is cut off on the calling thread without waiting for that job's turn.
void VideoCapture::stopVideoCapture() {
  videoCaptureQueue_->async([this] {
    std::lock_guard<std::mutex> lock(sessionMu_);
    // A session whose camera failed is dropped too, so that its device
    // closes now rather than with the object.
    if (session_ != nullptr) {
      // The camera's thread is joined before sessionPtr_ is cleared and the session freed, because
      // OnCameraFailed reaches the session through that pointer without sessionMu_.
      if (session_->input_ != nullptr) session_->input_->Stop();
      session_->running_ = false;
      sessionPtr_ = nullptr;
      session_.reset();
    }
  });
  // At once: the frame queue goes, and with it every delivery.
  queueOpen_ = false;
  queue_->close();
  std::lock_guard<std::mutex> lock(sessionMu_);
  // The queued job may already have dropped the session. If not, clearing output_ makes a
  // startSessionRunning job still ahead of it leave the camera off, since CommitLocked needs an
  // output.
  if (session_ != nullptr) {
    std::lock_guard<std::mutex> sl(session_->mu_);
    session_->output_ = false;
    session_->outputDelegate_ = false;
  }
}

void VideoCapture::startSessionRunning() {
  videoCaptureQueue_->async([this] {
    std::lock_guard<std::mutex> lock(sessionMu_);
    if (session_ != nullptr && !session_->isRunning()) CommitLocked(session_.get());
  });
}

// Keeps the session and its open camera, unlike stopVideoCapture, so startSessionRunning can go on
// without opening the device again.
void VideoCapture::stopSessionRunning() {
  videoCaptureQueue_->async([this] {
    std::lock_guard<std::mutex> lock(sessionMu_);
    if (session_ != nullptr && session_->isRunning()) {
      if (session_->input_ != nullptr) session_->input_->Stop();
      session_->running_ = false;
    }
  });
}

void VideoCapture::ResetLimiter() {
  if (queueOpen_) {
    // The limiter has no lock of its own; admit runs on this queue, so the reset does too.
    queue_->sync([this] { limiter_.reset(); });
  }
}

void VideoCapture::SetCaptureDevice(std::shared_ptr<CameraDevice> camera) {
  std::lock_guard<std::mutex> lock(deviceMu_);
  mCaptureDevice = std::move(camera);
}

bool VideoCapture::MakeInput(CaptureSession* session) {
  std::shared_ptr<CameraDevice> camera;
  {
    std::lock_guard<std::mutex> lock(deviceMu_);
    camera = mCaptureDevice;
  }
  if (camera == nullptr) return false;
  // Opened before the session is touched: on failure the session keeps its state and the caller
  // decides. Both callers come here with no input in the session.
  std::unique_ptr<CameraInput> input = OpenCameraInput(*camera, config_);
  if (input == nullptr) return false;
  std::lock_guard<std::mutex> lock(session->mu_);
  session->input_ = std::move(input);
  // A new camera has no format yet, so the next CommitLocked must configure it even if the preset
  // did not change.
  session->inputConfigured_ = false;
  session->cameraName_ = camera->name;
  session->failure_.clear();
  return true;
}

void VideoCapture::MakeOutput(CaptureSession* session) {
  std::lock_guard<std::mutex> lock(session->mu_);
  session->output_ = true;
  session->outputDelegate_ = queueOpen_.load();
}

// Applies the session's preset to its camera and runs it. Runs on
// videoCaptureQueue with sessionMu_ held.
void VideoCapture::CommitLocked(CaptureSession* session) {
  CameraInput* input = session->input_.get();
  if (input == nullptr || !session->output_) return;
  const CapturePreset preset = session->preset();
  // A camera that already has the right size is restarted as it is, or left running.
  const bool reconfigure = !session->inputConfigured_ || session->configured_.width != preset.width ||
                           session->configured_.height != preset.height;
  if (session->isRunning() && !reconfigure) return;
  if (session->isRunning()) {
    // Configure refuses while the camera's thread exists. Stop joins that thread, which may be in
    // OnCameraFailed and need the session's mu_, so mu_ must not be held here.
    input->Stop();
    session->running_ = false;
  }
  if (reconfigure) {
    if (!input->Configure(preset.width, preset.height)) {
      std::lock_guard<std::mutex> lock(session->mu_);
      session->failure_ = std::string("camera refused ") + preset.name;
      // Left unset so that the next commit tries to configure again.
      session->inputConfigured_ = false;
      return;
    }
    session->inputConfigured_ = true;
    session->configured_ = preset;
  }
  // The camera's own flip is turned off for the front camera at each start; the back camera keeps
  // its setting.
  if (mUseFrontCamera) input->DisableMirroring();
  session->running_ = input->Start(sink_.get());
}

void VideoCapture::SessionStart() {
  std::lock_guard<std::mutex> lock(sessionMu_);
  CaptureSession* session = session_.get();
  if (session == nullptr) return;  // start: was not called, or the object stopped
  auto camera = mUseFrontCamera ? VideoCamera::frontFacingCamera(config_) : VideoCamera::backCamera(config_);
  if (camera == nullptr) return;
  SetCaptureDevice(camera);
  int w = 0, h = 0;
  // The requested size lives on the frame queue.
  if (queueOpen_) queue_->sync([&] { w = mWidth, h = mHeight; });
  {
    std::lock_guard<std::mutex> sl(session->mu_);
    // Chosen anew on each start, so a changed request reaches CommitLocked as a different preset.
    session->preset_ = matchPreset(w, h, camera.get());
  }
  // An input that is already there is reused: another prepareWithWidth changes the size without
  // reopening the device.
  if (session->input_ == nullptr && !session->output_) {
    if (!MakeInput(session)) return;
  }
  if (!session->output_) MakeOutput(session);
  // Time and frame count of an earlier run must not weigh on the new one.
  ResetLimiter();
  CommitLocked(session);
}

void VideoCapture::SwitchCamera(bool front) {
  mUseFrontCamera = front;
  std::lock_guard<std::mutex> lock(sessionMu_);
  CaptureSession* session = session_.get();
  if (session == nullptr) return;
  auto camera = front ? VideoCamera::frontFacingCamera(config_) : VideoCamera::backCamera(config_);
  if (camera == nullptr) return;
  SetCaptureDevice(camera);
  int w = 0, h = 0;
  if (queueOpen_) queue_->sync([&] { w = mWidth, h = mHeight; });
  {
    std::lock_guard<std::mutex> sl(session->mu_);
    session->preset_ = matchPreset(w, h, camera.get());
  }
  // A failed session counts as running, so switching away from a camera that vanished starts the
  // new one.
  const bool wasRunning = session->isRunning() || !session->failure().empty();
  if (session->input_ != nullptr) session->input_->Stop();
  session->running_ = false;
  {
    std::lock_guard<std::mutex> sl(session->mu_);
    // The old device is closed before the new one opens. Both positions can lead to the same node,
    // whose buffers would otherwise still be in use.
    session->input_.reset();
    session->inputConfigured_ = false;
  }
  if (!MakeInput(session)) {
    // The session is left without a camera.
    SetCaptureDevice(nullptr);
    return;
  }
  MakeOutput(session);
  ResetLimiter();
  // A session that was stopped stays stopped: the new camera is in place and waits for
  // startSessionRunning.
  if (wasRunning) CommitLocked(session);
}

// ---- frames -------------------------------------------------------------------

void VideoCapture::OnCameraFrame(const CameraFrame& frame) {
  // On the camera's thread: the frame goes through the frame queue, the
  // camera's buffer staying valid until the call returns.
  if (!queueOpen_) return;
  // Waiting here holds back the camera's thread, so a slow delegate costs frames at the camera
  // instead of building up a backlog.
  queue_->sync([&] { DidOutputFrame(frame); });
}

void VideoCapture::OnCameraFailed(const std::string& why) {
  // The session cannot go away here: it is dropped only after its camera
  // thread, the caller, was joined.
  CaptureSession* session = sessionPtr_.load();
  if (session == nullptr) return;
  std::lock_guard<std::mutex> lock(session->mu_);
  // Only notes the failure. A thread cannot join itself, so closing the camera is left to a later
  // stop or switch.
  session->failure_ = why;
  session->running_ = false;
}

// For BGRA input, out points into the camera's own buffer; otherwise it points into converted_,
// which the next conversion overwrites. Neither may be kept beyond the current frame.
bool VideoCapture::ToBgra(const CameraFrame& frame, PixelBuffer* out) {
  const int w = frame.width, h = frame.height;
  if (w <= 0 || h <= 0 || frame.data == nullptr) return false;
  if (frame.fourcc == kFourCcBgra) {
    if (frame.bytesPerRow < w * 4 || frame.bytes < static_cast<size_t>(frame.bytesPerRow) * h) return false;
    *out = PixelBuffer{frame.data, w, h, frame.bytesPerRow};
    return true;
  }
  const size_t need = static_cast<size_t>(w) * h * 4;
  if (converted_.size() != need) converted_.resize(need);
  if (frame.fourcc == kFourCcYuyv) {
    // A frame cut short is refused before libyuv reads it: 640x480 at 1280 bytes a row needs
    // 614400 bytes.
    if (frame.bytesPerRow < w * 2 || frame.bytes < static_cast<size_t>(frame.bytesPerRow) * h) return false;
    // libyuv names ARGB by the 32-bit word; in little-endian memory the bytes are B, G, R, A, as
    // wanted here.
    if (libyuv::YUY2ToARGB(frame.data, frame.bytesPerRow, converted_.data(), w * 4, w, h) != 0) return false;
  } else if (frame.fourcc == kFourCcMjpeg) {
    int jw = 0, jh = 0;
    // The planes and the output are sized from the frame's w and h, so a JPEG whose header gives
    // another size is refused.
    if (libyuv::MJPGSize(frame.data, frame.bytes, &jw, &jh) != 0 || jw != w || jh != h) return false;
    // Camera JPEGs are full-range (JFIF) YCbCr: decoded to planes first and
    // converted with the full-range matrix, else the colours come out with
    // too much contrast.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // One full plane and two quarter planes: 640x480 takes 307200 + 2 * 76800 = 460800 bytes.
    const size_t planes = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
    if (planes_.size() != planes) planes_.resize(planes);
    uint8_t* y = planes_.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    if (libyuv::MJPGToI420(frame.data, frame.bytes, y, w, u, cw, v, cw, w, h, w, h) != 0) return false;
    if (libyuv::J420ToARGB(y, w, u, cw, v, cw, converted_.data(), w * 4, w, h) != 0) return false;
  } else {
    return false;
  }
  *out = PixelBuffer{converted_.data(), w, h, w * 4};
  return true;
}

void VideoCapture::DidOutputFrame(const CameraFrame& frame) {
  bool converted = false;
  PixelBuffer full;
  {
    // Held while the view draws, so setPreview cannot swap the view in the middle of a frame.
    std::lock_guard<std::mutex> lock(previewMu_);
    if (previewShown_ != nullptr) {
      // The preview comes before the rate limit and the crop, so it shows the whole picture at the
      // camera's pace. The result is reused below instead of converting twice.
      converted = ToBgra(frame, &full);
      if (converted) previewShown_->showCameraFrame(full, previewLayer_);
    }
  }
  // Asked before the checks below, so a frame dropped by them still counts towards the rate.
  if (!limiter_.admit(NowMs(), mFps)) return;
  if (mWidth <= 0 || mHeight <= 0) return;
  // Pictures are cropped, never enlarged, so a frame smaller than the request in either direction
  // is dropped.
  if (frame.width < mWidth || frame.height < mHeight) return;
  VideoCaptureDelegate* delegate = delegate_.load();
  if (delegate == nullptr) return;
  if (!converted && !ToBgra(frame, &full)) {
    // A picture that cannot be converted is dropped, never replaced by an
    // older one.
    if (conversionFailures_++ % 100 == 0) {
      CameraLog("WAR:VideoCapture dropped a %dx%d frame that could not be converted (%llu so far)", frame.width,
                frame.height, static_cast<unsigned long long>(conversionFailures_));
    }
    return;
  }
  if (full.width == mWidth && full.height == mHeight) {
    // Passed on without a copy; the memory is reused or returned to the camera afterwards, so the
    // delegate has to take what it needs during the call.
    delegate->captureOutput(this, full);
    ++delivered_;
    return;
  }
  // The centre of the picture, one row copy per output row.
  const size_t rowBytes = static_cast<size_t>(mWidth) * 4;
  const size_t need = rowBytes * mHeight;
  if (cropped_.size() != need) cropped_.resize(need);
  // From 352x288 to 320x240 the top is 24 and the left 16, or 64 bytes into the row. An odd
  // remainder rounds towards the top left.
  const int top = (full.height - mHeight) / 2;
  const int left = (full.width - mWidth) / 2;
  for (int y = 0; y < mHeight; ++y) {
    // Source rows advance by bytesPerRow, which may include padding, while target rows are packed.
    std::memcpy(&cropped_[rowBytes * y], full.data + static_cast<size_t>(top + y) * full.bytesPerRow + left * 4,
                rowBytes);
  }
  delegate->captureOutput(this, PixelBuffer{cropped_.data(), mWidth, mHeight, static_cast<int>(rowBytes)});
  ++delivered_;
}

}  // namespace platform::camera
