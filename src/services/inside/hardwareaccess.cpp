/*
 * Finds out whether the microphone and camera may be used by trying to open them, with the answers
 * granted, refused or not asked. Free functions do the probing and translate error codes, while
 * SystemHardwareManager runs queued checks one after another on its own thread. The queue, the
 * stop flag and the last microphone answer share one mutex, which is released while a job runs.
 * Only a clear refusal counts as no access; an undecided probe counts as access.
 */
#include "services/hardwareaccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/userdefaults.h"

namespace services {

namespace {

// One probe's libpulse state, driven by its own main loop on the calling
// thread until the stream is ready, something failed, or the deadline.
struct MicrophoneProbeRun {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool done = false;
  // Stays in force until Finish() stores the real outcome.
  int error = PA_ERR_TIMEOUT;

  // The first outcome wins, so a deadline or a closing stream that comes later cannot change it.
  void Finish(int code) {
    if (done) return;
    done = true;
    error = code;
  }

  static void OnStream(pa_stream* s, void* self) {
    auto* run = static_cast<MicrophoneProbeRun*>(self);
    switch (pa_stream_get_state(s)) {
      case PA_STREAM_READY:
        run->Finish(PA_OK);
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        // libpulse keeps the error code on the context, not on the stream.
        run->Finish(pa_context_errno(run->context));
        break;
      default:
        break;
    }
  }

  static void OnContext(pa_context* c, void* self) {
    auto* run = static_cast<MicrophoneProbeRun*>(self);
    switch (pa_context_get_state(c)) {
      // A ready context only means that the server accepted the client. Access to the source is
      // settled by the stream, so the run is not finished here.
      case PA_CONTEXT_READY: {
        // A small mono stream on the default source, started corked so that
        // the server sends nothing: only its creation is the question.
        pa_sample_spec spec;
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = 16000;
        spec.channels = 1;
        run->stream = pa_stream_new(c, "korvana microphone access", &spec, nullptr);
        if (!run->stream) {
          run->Finish(pa_context_errno(c));
          return;
        }
        pa_stream_set_state_callback(run->stream, &MicrophoneProbeRun::OnStream, run);
        if (pa_stream_connect_record(run->stream, nullptr, nullptr, PA_STREAM_START_CORKED) < 0)
          run->Finish(pa_context_errno(c));
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        run->Finish(pa_context_errno(c));
        break;
      default:
        break;
    }
  }

  static void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<MicrophoneProbeRun*>(self)->Finish(PA_ERR_TIMEOUT);
  }
};

// Accepts "video0" and "video12" but not "video" or "video1a". The cast is needed because
// isdigit() is undefined for negative char values.
bool IsVideoNodeName(const char* name) {
  if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') return false;
  for (const char* p = name + 5; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

}  // namespace

// Only an access error is a refusal. A timeout or an absent server says nothing about permission
// and stays undecided.
DeviceAccess MicrophoneAccessForPulseError(int paError) {
  if (paError == PA_OK) return DeviceAccess::kGranted;
  if (paError == PA_ERR_ACCESS) return DeviceAccess::kRefused;
  return DeviceAccess::kNotAsked;
}

// Each number is the errno of one camera node, with 0 for a successful open. {EACCES, 0} is
// granted, {EACCES, EACCES} is refused, and {EACCES, EBUSY} is undecided because a busy device is
// no answer about permission.
DeviceAccess CameraAccessForOpenErrors(const std::vector<int>& openErrors) {
  if (openErrors.empty()) return DeviceAccess::kNotAsked;
  bool answered = false;
  for (int e : openErrors) {
    if (e == 0) return DeviceAccess::kGranted;
    if (e == EACCES || e == EPERM) answered = true;
    else return DeviceAccess::kNotAsked;
  }
  return answered ? DeviceAccess::kRefused : DeviceAccess::kNotAsked;
}

DeviceAccess ProbeMicrophoneAccess(const std::string& server, int timeoutMs) {
  MicrophoneProbeRun run;
  run.loop = pa_mainloop_new();
  if (!run.loop) return DeviceAccess::kNotAsked;
  pa_mainloop_api* api = pa_mainloop_get_api(run.loop);
  run.context = pa_context_new(api, "korvana");
  if (!run.context) {
    pa_mainloop_free(run.loop);
    return DeviceAccess::kNotAsked;
  }
  pa_context_set_state_callback(run.context, &MicrophoneProbeRun::OnContext, &run);
  // An empty server name selects the default one. Autospawn is off so that asking does not start a
  // sound server.
  if (pa_context_connect(run.context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    run.Finish(pa_context_errno(run.context));
  pa_time_event* deadline = nullptr;
  if (!run.done) {
    // Milliseconds become microseconds, 5000 giving 5000000; a negative timeout counts as 0.
    const pa_usec_t bound = static_cast<pa_usec_t>(timeoutMs < 0 ? 0 : timeoutMs) * 1000;
    deadline = pa_context_rttime_new(run.context, pa_rtclock_now() + bound, &MicrophoneProbeRun::OnDeadline, &run);
    if (!deadline) run.Finish(PA_ERR_UNKNOWN);
  }
  while (!run.done) {
    // Blocks until something happens. The deadline is an event of the same loop, so a silent
    // server cannot hold this forever.
    if (pa_mainloop_iterate(run.loop, 1, nullptr) < 0) run.Finish(PA_ERR_UNKNOWN);
  }
  if (deadline) api->time_free(deadline);
  if (run.stream) {
    // Callbacks are taken off before disconnecting, which changes the state and would call them
    // again. The release then goes from stream to context to loop, each before the one it depends
    // on.
    pa_stream_set_state_callback(run.stream, nullptr, nullptr);
    if (pa_stream_get_state(run.stream) == PA_STREAM_READY) pa_stream_disconnect(run.stream);
    pa_stream_unref(run.stream);
  }
  pa_context_set_state_callback(run.context, nullptr, nullptr);
  pa_context_disconnect(run.context);
  pa_context_unref(run.context);
  pa_mainloop_free(run.loop);
  return MicrophoneAccessForPulseError(run.error);
}

DeviceAccess ProbeCameraAccess(const std::string& deviceFolder) {
  std::vector<int> errors;
  DIR* dir = opendir(deviceFolder.c_str());
  if (!dir) return DeviceAccess::kNotAsked;
  while (dirent* entry = readdir(dir)) {
    if (!IsVideoNodeName(entry->d_name)) continue;
    const std::string path = deviceFolder + "/" + entry->d_name;
    struct stat st;
    // Only the nodes themselves: a link or a plain file is no camera.
    if (lstat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    // Opening is the whole test, and the device is closed at once. O_NONBLOCK keeps the open from
    // waiting on the driver.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      close(fd);
      errors.push_back(0);
    } else {
      errors.push_back(errno);
    }
  }
  closedir(dir);
  return CameraAccessForOpenErrors(errors);
}

// A dismissal holds for one version only: dismissed in "1.2", the check is skipped in "1.2" and
// runs again in "1.3".
bool StartOfMeetingCheckRuns(const std::optional<std::string>& dismissedVersion, const std::string& appVersion) {
  return !(dismissedVersion && *dismissedVersion == appVersion);
}

// ---- SystemHardwareManager

SystemHardwareManager::Options SystemHardwareManager::SystemOptions(platform::UserDefaults& defaults,
                                                                     std::function<std::string()> appVersion) {
  Options o;
  // A sound server that answers nothing within this bound asked nothing.
  constexpr int kMicrophoneProbeMs = 5000;
  o.microphone = [] { return ProbeMicrophoneAccess({}, kMicrophoneProbeMs); };
  o.camera = [] { return ProbeCameraAccess("/dev"); };
  // Holds a reference, so the defaults must outlive every manager using these options.
  o.dismissedVersion = [&defaults] { return defaults.GetString(kDismissedVersionKey); };
  o.appVersion = std::move(appVersion);
  return o;
}

SystemHardwareManager::SystemHardwareManager(Options options) : options_(std::move(options)) {
  // Started in the body, when all members are constructed, because run() uses the mutex, queue and
  // condition at once.
  worker_ = std::thread([this] { run(); });
}

SystemHardwareManager::~SystemHardwareManager() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Waits for a job in progress, which can take as long as its probe.
  if (worker_.joinable()) worker_.join();
}

void SystemHardwareManager::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  // The worker and the callers of waitIdle() sleep on the same condition, so waking just one might
  // miss the worker.
  cv_.notify_all();
}

void SystemHardwareManager::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    // Jobs still waiting at the end are dropped: nobody is left to see them.
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Set under the same lock as the removal, so waitIdle() cannot see an empty queue and take a
    // job just begun for finished.
    busy_ = true;
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

// Returns false if work remains when the time is up.
bool SystemHardwareManager::waitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return jobs_.empty() && !busy_; });
}

// The probe runs without the mutex, since it may take seconds. With lowerFlag a refusal clears the
// microphone flag; no answer raises it here.
void SystemHardwareManager::probeMicrophone(bool lowerFlag) {
  const DeviceAccess access = options_.microphone ? options_.microphone() : DeviceAccess::kNotAsked;
  {
    std::lock_guard<std::mutex> g(mu_);
    lastMicrophone_ = access;
  }
  if (lowerFlag && access == DeviceAccess::kRefused) setAccessToMicrophone(false);
}

void SystemHardwareManager::checkMicphoneAndCamera() {
  post([this] {
    const auto dismissed = options_.dismissedVersion ? options_.dismissedVersion() : std::nullopt;
    const std::string version = options_.appVersion ? options_.appVersion() : std::string();
    if (!StartOfMeetingCheckRuns(dismissed, version)) return;
    // The audio session's category, speaker route and activation have no
    // counterpart on a desktop sound server. The microphone's answer comes
    // after the camera's flag, as a permission answer arrives later.
    setAccessToCamera(checkCamera());
    probeMicrophone(true);
  });
}

// Probes on the calling thread; only a refusal gives false, so a machine without a camera gives
// true.
bool SystemHardwareManager::checkCamera() {
  const DeviceAccess access = options_.camera ? options_.camera() : DeviceAccess::kNotAsked;
  return access != DeviceAccess::kRefused;
}

// Answers from the last finished probe, or true if there was none, and queues a new one for later
// calls. After access is refused, one call may still return true and the next false.
bool SystemHardwareManager::checkMicphone() {
  bool known = true;
  {
    std::lock_guard<std::mutex> g(mu_);
    known = !(lastMicrophone_ && *lastMicrophone_ == DeviceAccess::kRefused);
  }
  post([this] { probeMicrophone(false); });
  return known;
}

}  // namespace services
