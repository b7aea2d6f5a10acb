#pragma once
// The desktop's microphone and camera permission check behind
// MeetingHardwareManager. A Linux desktop asks no per-application question:
// the microphone counts as refused when the sound server refuses a capture
// stream for lack of access, the camera when its device node is there but
// may not be opened. Without a sound server, a microphone or a camera
// nothing was asked, which counts as access (as a question not yet answered
// does).
//
// The start-of-meeting check runs on the manager's own worker thread, so the
// two flags change off the main thread; observers that touch widgets move
// to the main thread themselves.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/hardwaremanager.h"

namespace platform {
class UserDefaults;
}

namespace services {

enum class DeviceAccess {
  kGranted,
  kRefused,
  // Nothing to ask: no server, no device, or no answer in time.
  kNotAsked,
};

// What a sound server's error code (libpulse's, 0 for a stream that became
// ready) means for the microphone: only an access refusal refuses it.
DeviceAccess MicrophoneAccessForPulseError(int paError);
// What the opening of each camera node gave (0 opened, else its errno):
// no node asks nothing; refused when every node refused access (EACCES,
// EPERM); any other failure is no answer about access.
DeviceAccess CameraAccessForOpenErrors(const std::vector<int>& openErrors);

// Opens a capture stream on the server's default source and closes it
// again, waiting at most timeoutMs. server: a libpulse server string; empty
// for libpulse's default (PULSE_SERVER, then the user's server). Blocking:
// never on the main thread.
DeviceAccess ProbeMicrophoneAccess(const std::string& server, int timeoutMs);
// Opens each camera node ("video" followed by digits) of the folder and
// closes it again.
DeviceAccess ProbeCameraAccess(const std::string& deviceFolder = "/dev");

// Whether the start-of-meeting check runs: not when the version for which
// the user dismissed an access warning is this one.
bool StartOfMeetingCheckRuns(const std::optional<std::string>& dismissedVersion, const std::string& appVersion);

class SystemHardwareManager : public MeetingHardwareManager {
 public:
  // The user-default key of the version whose warning was dismissed.
  static constexpr const char* kDismissedVersionKey = "shouldTipAccessInMainframe";

  struct Options {
    // Blocking probes, each called on the worker (the microphone) or the
    // caller's thread (the camera).
    std::function<DeviceAccess()> microphone;
    std::function<DeviceAccess()> camera;
    // The version stored when the user dismissed a warning, and the app's.
    std::function<std::optional<std::string>()> dismissedVersion;
    std::function<std::string()> appVersion;
  };
  // The real probes over the default sound server and /dev, the dismissed
  // version from the defaults (which outlive the manager).
  static Options SystemOptions(platform::UserDefaults& defaults, std::function<std::string()> appVersion);

  explicit SystemHardwareManager(Options options);
  // Waits for a probe in progress (each is bounded) and ends the worker.
  ~SystemHardwareManager() override;

  // Unless a warning was dismissed in this version: the camera flag from
  // checkCamera, then the microphone's probe, which lowers its flag when the
  // sound server refuses. Returns at once; runs on the worker.
  void checkMicphoneAndCamera() override;
  // False only when the camera nodes refuse access.
  bool checkCamera() override;
  // The answer already known: false only when the last microphone probe
  // was refused; true before any probe has answered. Starts a new probe on
  // the worker, whose answer the next call gives.
  bool checkMicphone() override;

  // Waits (bounded) until the worker has run everything given to it so far.
  bool waitIdle(int timeoutMs);

 private:
  void post(std::function<void()> job);
  void run();
  void probeMicrophone(bool lowerFlag);

  Options options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::optional<DeviceAccess> lastMicrophone_;
  std::thread worker_;
};

}  // namespace services
