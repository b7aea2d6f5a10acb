#include <cstring>
#include <cwchar>
#include <string>

#include "platform/audio/audiodevicefactory.h"
#include "waudio/audiomanager.h"
#include "waudio/waudiolog.h"
#include "waudiofilter/audioformat.h"

namespace waudio {

namespace {

constexpr int kKeepDevice = -2;

// UTF-8 to 32-bit characters; bad sequences become U+FFFD. Answers the
// length written (without the terminator), at most size - 1.
int Utf8ToWide(const std::string& in, wchar_t* out, int size) {
  int n = 0;
  size_t i = 0;
  while (i < in.size() && n < size - 1) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      if (i + len > in.size()) {
        len = 1;
      } else {
        uint32_t v = c & (0x7F >> len);
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
          const unsigned char cc = static_cast<unsigned char>(in[i + k]);
          if ((cc & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          v = (v << 6) | (cc & 0x3F);
        }
        if (ok) {
          cp = v;
        } else {
          len = 1;
        }
      }
    }
    out[n++] = static_cast<wchar_t>(cp);
    i += len;
  }
  out[n] = L'\0';
  return n;
}

int CopyName(const std::vector<platform::audio::AudioDeviceInfo>& list, int index, wchar_t* name, int size) {
  if (name == nullptr || size < 32 || index < 0 || static_cast<size_t>(index) >= list.size()) return -1;
  const auto& d = list[static_cast<size_t>(index)];
  return Utf8ToWide(d.description.empty() ? d.name : d.description, name, size);
}

}  // namespace

// Volumes of the device's chosen source and sink.
class CLinuxAudioManager::DeviceVolumeControl : public IVolumeControl {
 public:
  explicit DeviceVolumeControl(CLinuxAudioManager* owner) : owner_(owner) {}
  bool OpenMicrophone(int /*deviceId*/) override { return owner_->Device() != nullptr; }
  bool GetMicrophoneVolume(uint32_t* raw) override { return Read(true, raw); }
  bool GetSpeakerVolume(uint32_t* raw) override { return Read(false, raw); }

 private:
  bool Read(bool input, uint32_t* raw) {
    platform::audio::AudioCoreDevice* d = owner_->Device();
    if (d == nullptr || raw == nullptr) return false;
    const float v = input ? d->getInputVolume() : d->getOutputVolume();
    if (!(v >= 0)) return false;
    const float c = v > 1.0f ? 1.0f : v;
    *raw = static_cast<uint32_t>(c * 65535.0f + 0.5f);
    return true;
  }
  CLinuxAudioManager* owner_;
};

CLinuxAudioManager::CLinuxAudioManager(DeviceMaker maker)
    : maker_(std::move(maker)), volume_(std::make_unique<DeviceVolumeControl>(this)) {}

CLinuxAudioManager::~CLinuxAudioManager() {
  micOpen_ = false;
  speakerOpen_ = false;
  StopDevice();
  WBASELIB::WAutoLock l(&deviceLock_);
  devicePtr_ = nullptr;
  device_.reset();
}

platform::audio::AudioCoreDevice* CLinuxAudioManager::Device() {
  // Made once and kept until destruction: readers need no lock, so a volume
  // read under the manager lock never waits behind a device being stopped.
  if (platform::audio::AudioCoreDevice* d = devicePtr_.load()) return d;
  WBASELIB::WAutoLock l(&deviceLock_);
  if (!device_) {
    device_ = maker_ ? maker_(this) : platform::audio::CreateAudioCoreDevice(this);
    if (device_) device_->setDelegate(this);
    devicePtr_ = device_.get();
  }
  return device_.get();
}

int CLinuxAudioManager::GetCapDeviceCount() {
  platform::audio::AudioCoreDevice* d = Device();
  return d != nullptr ? static_cast<int>(d->captureDevices().size()) : 0;
}

int CLinuxAudioManager::GetPlayDeviceCount() {
  platform::audio::AudioCoreDevice* d = Device();
  return d != nullptr ? static_cast<int>(d->playDevices().size()) : 0;
}

int CLinuxAudioManager::GetCapDeviceName(int index, wchar_t* name, int size) {
  platform::audio::AudioCoreDevice* d = Device();
  return d != nullptr ? CopyName(d->captureDevices(), index, name, size) : -1;
}

int CLinuxAudioManager::GetPlayDeviceName(int index, wchar_t* name, int size) {
  platform::audio::AudioCoreDevice* d = Device();
  return d != nullptr ? CopyName(d->playDevices(), index, name, size) : -1;
}

int CLinuxAudioManager::GetCapDefaultDevice() {
  platform::audio::AudioCoreDevice* d = Device();
  return d != nullptr ? d->defaultCaptureDevice() : -1;
}

int CLinuxAudioManager::GetPlayDefaultDevice() {
  platform::audio::AudioCoreDevice* d = Device();
  return d != nullptr ? d->defaultPlayDevice() : -1;
}

bool CLinuxAudioManager::NotifyAudioDeviceChange() {
  platform::audio::AudioCoreDevice* d = Device();
  return d != nullptr && d->NotifyAudioDeviceChange();
}

IVolumeControl* CLinuxAudioManager::GetVolumeControl() { return volume_.get(); }

bool CLinuxAudioManager::ModeFormat(int mode, uint32_t* rate, uint16_t* channels) const {
  switch (mode) {
    case 0:
    case 161: *rate = 16000; *channels = 1; return true;
    case 162: *rate = 16000; *channels = 2; return true;
    case 441: *rate = 44100; *channels = 1; return true;
    case 442: *rate = 44100; *channels = 2; return true;
    case 481: *rate = 48000; *channels = 1; return true;
    case 482: *rate = 48000; *channels = 2; return true;
    default: return false;
  }
}

bool CLinuxAudioManager::StartDevice(int captureId, int playId, uint32_t rate, uint16_t channels) {
  platform::audio::AudioCoreDevice* d = Device();
  WBASELIB::WAutoLock l(&deviceLock_);
  if (d == nullptr) {
    WAUDIO_LOG("ERR:CLinuxAudioManager no audio device.");
    return false;
  }
  // -1 asks for the back end's default; kKeepDevice leaves that side's choice.
  if (captureId >= -1) {
    d->setCaptureDevice(captureId);
    captureChoice_ = captureId;
  }
  if (playId >= -1) {
    d->setPlayDevice(playId);
    playChoice_ = playId;
  }
  d->setSampleRate(rate);
  d->setChannels(channels);
  d->setFrameInterval(10);
  d->setBitsPerSample(16);
  if (!d->open()) {
    WAUDIO_LOG("ERR:CLinuxAudioManager open audio device failed (%s).", d->backend());
    d->close();
    return false;
  }
  if (!d->start()) {
    WAUDIO_LOG("ERR:CLinuxAudioManager start audio device failed (%s).", d->backend());
    d->close();
    return false;
  }
  deviceRunning_ = true;
  deviceFailed_ = false;
  runningRate_ = rate;
  runningChannels_ = channels;
  return true;
}

void CLinuxAudioManager::StopDevice() {
  WBASELIB::WAutoLock l(&deviceLock_);
  if (!deviceRunning_ || !device_) return;
  device_->stop();
  device_->close();
  deviceRunning_ = false;
}

bool CLinuxAudioManager::OpenSide(bool capture, int deviceId, WAVEFORMATEX* format) {
  uint32_t rate = 0;
  uint16_t channels = 0;
  if (format == nullptr || !ModeFormat(capture ? captureMode_ : playMode_, &rate, &channels)) {
    if (capture)
      WAUDIO_LOG("CIOSAudioManager Capture Mode Unsupported!!\n");
    else
      WAUDIO_LOG("CIOSAudioManager Play Mode Unsupported!!\n");
    return false;
  }
  WBASELIB::WAutoLock l(&deviceLock_);
  const bool otherOpen = capture ? speakerOpen_ : micOpen_;
  if (!otherOpen || !deviceRunning_ || deviceFailed_) {
    // A device that failed is closed and opened again, for both sides.
    StopDevice();
    if (!StartDevice(capture ? deviceId : kKeepDevice, capture ? kKeepDevice : deviceId, rate, channels)) return false;
  } else {
    // The one device already runs for the other side: units are cut in its format.
    rate = runningRate_;
    channels = runningChannels_;
  }
  format->nSamplesPerSec = rate;
  format->nChannels = channels;
  audio_filter::UpdateWaveFormat(format);
  (capture ? micOpen_ : speakerOpen_) = true;
  return true;
}

bool CLinuxAudioManager::OpenMicrophone(int deviceId, WAVEFORMATEX* format) {
  CloseMicrophone();
  FollowDeviceChoice(true, deviceId);
  return OpenSide(true, deviceId, format);
}

bool CLinuxAudioManager::OpenSpeaker(int deviceId, WAVEFORMATEX* format) {
  CloseSpeaker();
  FollowDeviceChoice(false, deviceId);
  return OpenSide(false, deviceId, format);
}

void CLinuxAudioManager::FollowDeviceChoice(bool capture, int deviceId) {
  // The one device already runs for the other side, started with another
  // choice for this one: it starts again with both choices, or this side
  // would record from (or play to) the device of the last start.
  WBASELIB::WAutoLock l(&deviceLock_);
  if (!deviceRunning_ || deviceId < -1 || (capture ? captureChoice_ : playChoice_) == deviceId) return;
  const uint32_t rate = runningRate_;
  const uint16_t channels = runningChannels_;
  StopDevice();
  StartDevice(capture ? deviceId : kKeepDevice, capture ? kKeepDevice : deviceId, rate, channels);
}

void CLinuxAudioManager::CloseMicrophone() {
  WBASELIB::WAutoLock l(&deviceLock_);
  micOpen_ = false;
  if (!speakerOpen_) StopDevice();
}

void CLinuxAudioManager::CloseSpeaker() {
  WBASELIB::WAutoLock l(&deviceLock_);
  speakerOpen_ = false;
  if (!micOpen_) StopDevice();
}

void CLinuxAudioManager::OnCaptureData(const void* data, uint32_t bytes) {
  if (!micOpen_) return;
  HandleCaptureData(data, bytes);
}

void CLinuxAudioManager::OnPlayData(void* buffer, uint32_t bytes) {
  if (buffer == nullptr) return;
  if (!speakerOpen_) {
    std::memset(buffer, 0, bytes);
    return;
  }
  HandlePlayData(buffer, bytes);
}

void CLinuxAudioManager::OnDeviceError(const char* reason) {
  WAUDIO_LOG("ERR:CLinuxAudioManager audio device stopped: %s.", reason != nullptr ? reason : "");
  // Only marked here: this is the device's own thread, which stopping the
  // device waits for. The owner stops and restarts from a thread of its own.
  deviceFailed_ = true;
  ReportDeviceError(reason);
}

}  // namespace waudio
