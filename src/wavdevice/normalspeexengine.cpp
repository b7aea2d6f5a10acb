#include "wavdevice/normalspeexengine.h"

#include <cstring>
#include <cwchar>

#include "framework/textutil.h"
#include "framework/wtime.h"
#include "mediacommon/devlog.h"

namespace av_device {

namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80004001);
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);

// The parameters SetParam carries, and IsParamSupported answers, in the
// order of the stored slots.
constexpr uint32_t kCarriedParams[] = {AUDIO_PARAM_AEC,        AUDIO_PARAM_NS,           AUDIO_PARAM_VAD,
                                       AUDIO_PARAM_AGC,        AUDIO_PARAM_AEC_STATUS,   AUDIO_PARAM_LOOPBACK_REF,
                                       AUDIO_PARAM_PREPROCESS};

bool IsCarried(uint32_t id) {
  for (uint32_t p : kCarriedParams)
    if (p == id) return true;
  return false;
}

// A parameter value given with its size: 1, 2 or 4 bytes (more are read as
// 4). Callers hand small flags as one byte; reading four bytes there would
// take three bytes that are not the caller's.
bool ReadSizedValue(const void* value, uint32_t size, uint32_t* out) {
  const auto* b = static_cast<const uint8_t*>(value);
  if (size == 0) return false;
  if (size == 1) {
    *out = b[0];
  } else if (size < 4) {
    uint16_t v;
    std::memcpy(&v, b, sizeof v);
    *out = v;
  } else {
    std::memcpy(out, b, sizeof *out);
  }
  return true;
}

// Device names for the log lines.
struct NameText {
  explicit NameText(const wchar_t* wide) {
    if (WBASELIB::WideToUtf8(wide, text, sizeof text) <= 0) text[0] = '\0';
    text[sizeof text - 1] = '\0';
  }
  char text[1024] = {};
};

void CopyName(wchar_t* dest, size_t destChars, const wchar_t* src) {
  size_t n = 0;
  for (; n + 1 < destChars && src[n] != L'\0'; ++n) dest[n] = src[n];
  dest[n] = L'\0';
}

}  // namespace

CNormalSpeexEngine::CNormalSpeexEngine(IUnknown* outer, IComponentFactory* factory, const AudioManagerApi* api)
    : CFrameUnknown("NormalSpeexEngine", outer, factory), api_(api) {
  ResetStoredParams();
  DEV_LOG(2, "INF:Construction CNormalSpeexEngine Component.pUnkOuter %p, this %p, this2 %p, time %u\n",
          static_cast<void*>(outer), static_cast<void*>(static_cast<IAudioEngine*>(this)),
          static_cast<void*>(static_cast<CFrameUnknown*>(this)), WBASELIB::GetTickMs());
  if (!EnsureManager()) DEV_LOG(2, "NormalSpeexEngine: Construction WAudio_Create Failed.\n");
  DEV_LOG(2, "NormalSpeexEngine::Construction NormalSpeexEngine.\n");
}

CNormalSpeexEngine::~CNormalSpeexEngine() {
  DEV_LOG(2, "NormalSpeexEngine::Destruction NormalSpeexEngine.\n");
  // A plugin still delivering, or a manager still calling, must not reach a
  // freed engine.
  StopCapture();
  StopPlay();
  DestroyManager();
}

HRESULT CNormalSpeexEngine::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return kPointer;
  if (iid == IID_IAudioEngine) return GetInterface(static_cast<IAudioEngine*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CNormalSpeexEngine::EnsureManager() {
  if (!manager_ && api_ && api_->Create) {
    manager_ = api_->Create();
    if (manager_ && api_->SetDeviceErrorCallback)
      api_->SetDeviceErrorCallback(manager_, this, &CNormalSpeexEngine::OnManagerDeviceError);
  }
  return manager_ != nullptr;
}

void CNormalSpeexEngine::DestroyManager() {
  if (manager_ && api_) api_->Destroy(manager_);
  manager_ = nullptr;
  // A failure of the device that went with it needs no update.
  deviceFailed_ = false;
}

void CNormalSpeexEngine::ResetStoredParams() {
  for (int i = kAec; i <= kLoopback; ++i) stored_[i] = 0;
  stored_[kPreprocess] = 1;
}

int CNormalSpeexEngine::StoredSlot(uint32_t id) {
  switch (id) {
    case AUDIO_PARAM_AEC: return kAec;
    case AUDIO_PARAM_NS: return kNs;
    case AUDIO_PARAM_VAD: return kVad;
    case AUDIO_PARAM_AGC: return kAgc;
    case AUDIO_PARAM_AEC_STATUS: return kAecStatus;
    case AUDIO_PARAM_LOOPBACK_REF: return kLoopback;
    case AUDIO_PARAM_PREPROCESS: return kPreprocess;
    case AUDIO_PARAM_MIC_MUTE: return kCapMute;
    case AUDIO_PARAM_SPEAKER_MUTE: return kPlayMute;
    default: return -1;
  }
}

HRESULT CNormalSpeexEngine::Initialize(IAudioEngineCallback* callback, const WAVEFORMATEX* format) {
  DEV_LOG(2, "NormalSpeexEngine::use normal audio module.\n");
  WBASELIB::WAutoLock guard(&lock_);
  if (initialized_) UnInitialize();
  callback_.store(callback);
  format_ = format ? *format : WAVEFORMATEX{};
  if (!EnsureManager()) DEV_LOG(2, "NormalSpeexEngine: WAudio_Create Failed.\n");
  if (manager_) api_->InitBeforeRun(manager_, &format_);
  initialized_ = true;
  return S_OK;
}

HRESULT CNormalSpeexEngine::StartCapture(int32_t devIndex) {
  DEV_LOG(2, "NormalSpeexEngine::Start Audio Capture Device %d.\n", devIndex);
  WBASELIB::WAutoLock guard(&lock_);
  int32_t index = devIndex;
  if (index == kAudioDefaultDevice) index = EnsureManager() ? api_->GetCapDefaultDevice(manager_) : -1;
  if (!enumerated_ || capList_.empty() || playList_.empty()) UpdateAudioDevice();
  if (index < 0 || static_cast<size_t>(index) >= capList_.size()) return kFail;
  if (capturing_) {
    if (index == capIndex_) return S_OK;
    StopCapture();
  }
  const uint32_t kind = capList_[index].kind;
  IAudioPlugin* plugin = capList_[index].plugin;
  if (kind != sourceKind_) {
    sourceKind_ = kind;
    if (kind == 1) {
      WBASELIB::WAutoLock formatGuard(&pluginFormatLock_);
      pluginFormat_ = AudioPluginFormat{};
    }
  }
  HRESULT result = S_OK;
  if (kind == 1) {
    if (!plugin) return kNoInterface;
    plugin_ = plugin;
    AudioPluginFormat descriptor;
    descriptor.formatTag = format_.wFormatTag;
    descriptor.sampleRate = format_.nSamplesPerSec;
    descriptor.channels = format_.nChannels;
    descriptor.bitsPerSample = format_.wBitsPerSample;
    {
      WBASELIB::WAutoLock formatGuard(&pluginFormatLock_);
      pluginFormat_ = descriptor;
    }
    result = plugin->SetParam(1, &descriptor, sizeof descriptor);
    if (result < 0) {
      DEV_LOG(2, "PluginAudioEngine::Start Audio Capture Device %d Failed,hr = 0x%08x.\n", index,
              static_cast<unsigned>(result));
      return result;
    }
    plugin->SetDataCallback(1, &CNormalSpeexEngine::OnPluginData, this);
    result = plugin->StartStop(1, true);
  } else if (!manager_ || !api_->StartCapture(manager_, index, this, &CNormalSpeexEngine::OnManagerCapture)) {
    DEV_LOG(2, "NormalSpeexEngine::Start Audio Capture Device %d Failed.\n", index);
    return kFail;
  }
  capIndex_ = index;
  capturing_ = true;
  DEV_LOG(2, "NormalSpeexEngine::Start Audio Capture Device %d OK.\n", index);
  return result;
}

HRESULT CNormalSpeexEngine::StopCapture() {
  DEV_LOG(2, "NormalSpeexEngine::Stop Capture.\n");
  WBASELIB::WAutoLock guard(&lock_);
  if (capturing_) {
    capturing_ = false;
    if (sourceKind_ == 1) {
      if (plugin_) {
        plugin_->StartStop(1, false);
        plugin_->SetDataCallback(1, nullptr, nullptr);
      }
    } else if (manager_) {
      api_->StopCapture(manager_);
    }
    capIndex_ = -1;
  }
  return S_OK;
}

HRESULT CNormalSpeexEngine::StartPlay(int32_t devIndex) {
  DEV_LOG(2, "NormalSpeexEngine::Start Audio Play Device %d.\n", devIndex);
  WBASELIB::WAutoLock guard(&lock_);
  int32_t index = devIndex;
  if (index == kAudioDefaultDevice) index = EnsureManager() ? api_->GetPlayDefaultDevice(manager_) : -1;
  if (!enumerated_ || capList_.empty() || playList_.empty()) UpdateAudioDevice();
  if (index < 0 || static_cast<size_t>(index) >= playList_.size()) return kFail;
  if (playing_ && index == playIndex_) return S_OK;
  // Playing on another device: the manager closes and reopens.
  if (!manager_ || !api_->StartPlay(manager_, index, this, &CNormalSpeexEngine::OnManagerPlay)) {
    DEV_LOG(2, "NormalSpeexEngine::Start Audio Play Device %d Failed.\n", index);
    return kFail;
  }
  playIndex_ = index;
  playing_ = true;
  DEV_LOG(2, "NormalSpeexEngine::Start Audio Play Device %d OK.\n", index);
  return S_OK;
}

HRESULT CNormalSpeexEngine::StopPlay() {
  DEV_LOG(2, "NormalSpeexEngine::Stop Play.\n");
  WBASELIB::WAutoLock guard(&lock_);
  if (playing_) {
    playing_ = false;
    if (manager_) api_->StopPlay(manager_);
    playIndex_ = -1;
  }
  return S_OK;
}

HRESULT CNormalSpeexEngine::SetParam(uint32_t id, const void* value, uint32_t size) {
  if (!value) return kPointer;
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) return S_OK;
  if (!IsCarried(id) || !manager_) return kFail;
  uint32_t v = 0;
  if (!ReadSizedValue(value, size, &v)) return kFail;
  const bool taken = api_->SetParam(manager_, id, value, size);
  // Kept also when the manager refuses it: it is applied again when the
  // devices change.
  stored_[StoredSlot(id)] = v;
  return taken ? S_OK : kFail;
}

HRESULT CNormalSpeexEngine::GetParam(uint32_t id, void* value, uint32_t size) {
  if (!value) return kPointer;
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) return S_OK;
  if (!IsCarried(id) && id != AUDIO_PARAM_AEC_STATISTIC) return kFail;
  if (!manager_) return kFail;
  return api_->GetParam(manager_, id, value, size) ? S_OK : kFail;
}

HRESULT CNormalSpeexEngine::ReadVolume(uint32_t id, int32_t* volume, int32_t* max, int32_t* min) {
  uint32_t v = 0;
  if (manager_ && !api_->GetParam(manager_, id, &v, sizeof v)) return kFail;
  if (volume) *volume = static_cast<int32_t>(v);
  if (max) *max = 100;
  if (min) *min = 0;
  return S_OK;
}

HRESULT CNormalSpeexEngine::ReadBool(uint32_t id, bool* value) {
  uint32_t v = 0;
  if (!manager_ || !api_->GetParam(manager_, id, &v, sizeof v)) return kFail;
  *value = v != 0;
  return S_OK;
}

HRESULT CNormalSpeexEngine::SetCapVolume(int32_t volume) {
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) return kNotImpl;
  const uint32_t v = static_cast<uint32_t>(volume);
  return manager_ && api_->SetParam(manager_, AUDIO_PARAM_MIC_VOLUME, &v, sizeof v) ? S_OK : kFail;
}

HRESULT CNormalSpeexEngine::GetCapVolume(int32_t* volume, int32_t* max, int32_t* min) {
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) {
    if (volume) *volume = 0;
    if (max) *max = 100;
    if (min) *min = 0;
    return kNotImpl;
  }
  return ReadVolume(AUDIO_PARAM_MIC_VOLUME, volume, max, min);
}

HRESULT CNormalSpeexEngine::GetSysCapVolume(int32_t* volume, int32_t* max, int32_t* min) {
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) return GetCapVolume(volume, max, min);
  return ReadVolume(AUDIO_PARAM_SYS_MIC_VOLUME, volume, max, min);
}

HRESULT CNormalSpeexEngine::SetPlayVolume(int32_t volume) {
  WBASELIB::WAutoLock guard(&lock_);
  if (!manager_) return S_OK;
  const uint32_t v = static_cast<uint32_t>(volume);
  return api_->SetParam(manager_, AUDIO_PARAM_SPEAKER_VOLUME, &v, sizeof v) ? S_OK : kFail;
}

HRESULT CNormalSpeexEngine::GetPlayVolume(int32_t* volume, int32_t* max, int32_t* min) {
  WBASELIB::WAutoLock guard(&lock_);
  return ReadVolume(AUDIO_PARAM_SPEAKER_VOLUME, volume, max, min);
}

HRESULT CNormalSpeexEngine::GetSysPlayVolume(int32_t* volume, int32_t* max, int32_t* min) {
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) return GetPlayVolume(volume, max, min);
  return ReadVolume(AUDIO_PARAM_SYS_SPEAKER_VOLUME, volume, max, min);
}

HRESULT CNormalSpeexEngine::SetCapMute(bool mute) {
  DEV_LOG(2, "NormalSpeexEngine::SetCapMute %d.\n", mute ? 1 : 0);
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) return kNotImpl;
  stored_[kCapMute] = mute ? 1 : 0;
  if (!manager_) return kFail;
  return api_->SetParam(manager_, AUDIO_PARAM_MIC_MUTE, &stored_[kCapMute], sizeof(uint32_t)) ? S_OK : kFail;
}

HRESULT CNormalSpeexEngine::GetCapMute(bool* mute) {
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) return kNotImpl;
  if (!mute) return kPointer;
  return ReadBool(AUDIO_PARAM_MIC_MUTE, mute);
}

HRESULT CNormalSpeexEngine::GetSysCapMute(bool* mute) {
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) return kNotImpl;
  if (!mute) return kPointer;
  return ReadBool(AUDIO_PARAM_SYS_MIC_MUTE, mute);
}

HRESULT CNormalSpeexEngine::SetPlayMute(bool mute) {
  DEV_LOG(2, "NormalSpeexEngine::SetPlayMute %d.\n", mute ? 1 : 0);
  WBASELIB::WAutoLock guard(&lock_);
  stored_[kPlayMute] = mute ? 1 : 0;
  if (!manager_) return kFail;
  return api_->SetParam(manager_, AUDIO_PARAM_SPEAKER_MUTE, &stored_[kPlayMute], sizeof(uint32_t)) ? S_OK : kFail;
}

HRESULT CNormalSpeexEngine::GetPlayMute(bool* mute) {
  if (!mute) return kPointer;
  WBASELIB::WAutoLock guard(&lock_);
  return ReadBool(AUDIO_PARAM_SPEAKER_MUTE, mute);
}

HRESULT CNormalSpeexEngine::GetSysPlayMute(bool* mute) {
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) return GetPlayMute(mute);
  if (!mute) return kPointer;
  return ReadBool(AUDIO_PARAM_SYS_SPEAKER_MUTE, mute);
}

HRESULT CNormalSpeexEngine::SetCapInputType(uint32_t type) {
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) return kNotImpl;
  return manager_ && api_->SetParam(manager_, AUDIO_PARAM_CAP_INPUT_TYPE, &type, sizeof type) ? S_OK : kFail;
}

HRESULT CNormalSpeexEngine::GetCapInputType(uint32_t* type) {
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) return kNotImpl;
  if (!type) return kPointer;
  return manager_ && api_->GetParam(manager_, AUDIO_PARAM_CAP_INPUT_TYPE, type, sizeof *type) ? S_OK : kFail;
}

bool CNormalSpeexEngine::IsParamSupported(uint32_t id) {
  WBASELIB::WAutoLock guard(&lock_);
  if (sourceKind_ == 1) return false;
  return IsCarried(id);
}

HRESULT CNormalSpeexEngine::StartDelayDetect(const char* testFile, uint32_t length) {
  DEV_LOG(2, "NormalSpeexEngine::StartDelayDetect.\n");
  if (!testFile) return kPointer;
  WBASELIB::WAutoLock guard(&lock_);
  if (!manager_) return kFail;
  api_->StartDelayDetect(manager_, testFile, length, this, &CNormalSpeexEngine::OnManagerDelay);
  return S_OK;
}

HRESULT CNormalSpeexEngine::StopDelayDetect() {
  DEV_LOG(2, "NormalSpeexEngine::StopDelayDetect.\n");
  WBASELIB::WAutoLock guard(&lock_);
  if (!manager_) return kFail;
  api_->StopDelayDetect(manager_);
  return S_OK;
}

HRESULT CNormalSpeexEngine::SetEchoDelayTime(int32_t delayMs) {
  DEV_LOG(2, "NormalSpeexEngine::SetEchoDelayTime.\n");
  WBASELIB::WAutoLock guard(&lock_);
  if (!manager_) return kFail;
  api_->SetEchoDelayTime(manager_, delayMs);
  return S_OK;
}

HRESULT CNormalSpeexEngine::GetAudioFormat(WAVEFORMATEX* format) {
  if (!format) return kPointer;
  WBASELIB::WAutoLock guard(&lock_);
  return manager_ && api_->GetAudioFormat(manager_, format) ? S_OK : kFail;
}

HRESULT CNormalSpeexEngine::UnInitialize() {
  WBASELIB::WAutoLock guard(&lock_);
  if (!initialized_) return S_OK;
  if (capturing_) StopCapture();
  if (playing_) StopPlay();
  if (sourceKind_ == 1) {
    plugin_ = nullptr;
    sourceKind_ = 0;
  }
  // Destroying the manager stops its audio threads, so no callback of the
  // old user runs after this.
  DestroyManager();
  callback_.store(nullptr);
  ResetStoredParams();
  format_ = WAVEFORMATEX{};
  initialized_ = false;
  // The next question reads the devices again. Registered plugins stay: a
  // user going away does not unregister them.
  enumerated_ = false;
  std::vector<DeviceEntry> plugins;
  for (const DeviceEntry& e : capList_)
    if (e.kind == 1 && e.plugin) plugins.push_back(e);
  capList_.swap(plugins);
  playList_.clear();
  DEV_LOG(2, "%s \n", "UnInitialize");
  return S_OK;
}

uint32_t CNormalSpeexEngine::GetCapDevCount() {
  DEV_LOG(2, "Call Interface CNormalSpeexEngine::GetCapDevCount.\n");
  WBASELIB::WAutoLock guard(&lock_);
  if (!enumerated_ || capList_.empty()) UpdateAudioDevice();
  return static_cast<uint32_t>(capList_.size());
}

HRESULT CNormalSpeexEngine::GetCapDevInfo(int32_t index, wchar_t* name, uint32_t size) {
  WBASELIB::WAutoLock guard(&lock_);
  if (index == kAudioDefaultDevice) index = manager_ ? api_->GetCapDefaultDevice(manager_) : -1;
  if (index < 0 || static_cast<size_t>(index) >= capList_.size() || !name || size == 0) return kInvalidArg;
  const wchar_t* src = capList_[index].name;
  const size_t length = std::wcslen(src);
  if (length >= size) return kOutOfMemory;
  std::wmemcpy(name, src, length + 1);
  return S_OK;
}

uint32_t CNormalSpeexEngine::GetPlayDevCount() {
  WBASELIB::WAutoLock guard(&lock_);
  if (!enumerated_ || playList_.empty()) UpdateAudioDevice();
  return static_cast<uint32_t>(playList_.size());
}

HRESULT CNormalSpeexEngine::GetPlayDevInfo(int32_t index, wchar_t* name) {
  DEV_LOG(2, "Call Interface CNormalSpeexEngine::GetPlayDevInfo nDevIndex[%d]\n", index);
  if (!name) return kPointer;
  WBASELIB::WAutoLock guard(&lock_);
  if (index == kAudioDefaultDevice) index = manager_ ? api_->GetPlayDefaultDevice(manager_) : -1;
  if (index < 0 || static_cast<size_t>(index) >= playList_.size()) {
    DEV_LOG(2, "Invalid audio play device index = %d.\n", index);
    return kFail;
  }
  // The caller's buffer holds kAudioDeviceNameChars characters.
  CopyName(name, kAudioDeviceNameChars, playList_[index].name);
  return S_OK;
}

HRESULT CNormalSpeexEngine::AddAudioPlugin(IAudioPlugin* plugin, const wchar_t* name) {
  if (!plugin || !name) return kPointer;
  WBASELIB::WAutoLock guard(&lock_);
  for (const DeviceEntry& e : capList_)
    if (e.kind == 1 && e.plugin == plugin) return S_OK;
  DeviceEntry entry;
  entry.kind = 1;
  entry.plugin = plugin;
  CopyName(entry.name, kNameChars, name);
  capList_.push_back(entry);
  return S_OK;
}

HRESULT CNormalSpeexEngine::RemoveAudioPlugin(IAudioPlugin* plugin) {
  WBASELIB::WAutoLock guard(&lock_);
  for (size_t i = 0; i < capList_.size(); ++i) {
    if (capList_[i].plugin != plugin || !plugin) continue;
    if (plugin == plugin_) {
      // Only a capture that runs on this plugin is stopped.
      if (sourceKind_ == 1) StopCapture();
      plugin_ = nullptr;
      sourceKind_ = 0;
    }
    capList_.erase(capList_.begin() + static_cast<std::ptrdiff_t>(i));
    // A capture on a later entry keeps its device.
    if (capturing_ && capIndex_ > static_cast<int32_t>(i)) --capIndex_;
    break;
  }
  return S_OK;
}

bool CNormalSpeexEngine::EnumAudioDevices(int32_t* newCapture, int32_t* newPlay) {
  WBASELIB::WAutoLock guard(&lock_);
  wchar_t capName[kNameChars] = {};
  wchar_t playName[kNameChars] = {};
  const bool haveCap = capturing_ && capIndex_ >= 0 && static_cast<size_t>(capIndex_) < capList_.size();
  const bool havePlay = playing_ && playIndex_ >= 0 && static_cast<size_t>(playIndex_) < playList_.size();
  if (haveCap) CopyName(capName, kNameChars, capList_[capIndex_].name);
  if (havePlay) CopyName(playName, kNameChars, playList_[playIndex_].name);
  EnsureManager();
  // Lists read before may be stale: the manager reads them again.
  if (enumerated_ && manager_ && api_->NotifyDeviceChange) api_->NotifyDeviceChange(manager_);

  auto build = [this](bool capture, std::vector<DeviceEntry>* out) {
    const int32_t count = manager_ ? (capture ? api_->GetCapDeviceCount(manager_) : api_->GetPlayDeviceCount(manager_))
                                   : 0;
    for (int32_t id = 0; id < count; ++id) {
      DeviceEntry e;
      wchar_t buf[kAudioDeviceNameChars] = {};
      const int32_t n = capture ? api_->GetCapDeviceName(manager_, id, buf, kAudioDeviceNameChars)
                                : api_->GetPlayDeviceName(manager_, id, buf, kAudioDeviceNameChars);
      if (n < 0) buf[0] = L'\0';
      buf[kAudioDeviceNameChars - 1] = L'\0';
      CopyName(e.name, kNameChars, buf);
      const NameText text(e.name);
      if (capture)
        DEV_LOG(2, "Get CapDev id[%d] name[%s] \n", id, text.text);
      else
        DEV_LOG(2, "Get PlayDev id[%d] name[%s] \n", id, text.text);
      out->push_back(e);
    }
  };
  auto same = [](const std::vector<DeviceEntry>& a, const std::vector<DeviceEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].kind != b[i].kind || a[i].plugin != b[i].plugin || std::wcscmp(a[i].name, b[i].name) != 0)
        return false;
    return true;
  };
  auto find = [](const std::vector<DeviceEntry>& list, bool have, const wchar_t* name) {
    if (!have) return -1;
    for (size_t i = 0; i < list.size(); ++i)
      if (std::wcscmp(list[i].name, name) == 0) return static_cast<int32_t>(i);
    return -1;
  };

  std::vector<DeviceEntry> caps;
  build(true, &caps);
  // Registered plugins keep their places after the platform devices.
  for (const DeviceEntry& e : capList_)
    if (e.kind == 1 && e.plugin) caps.push_back(e);
  std::vector<DeviceEntry> plays;
  build(false, &plays);

  *newCapture = find(caps, haveCap, capName);
  *newPlay = find(plays, havePlay, playName);
  const bool changed = !same(caps, capList_) || !same(plays, playList_);
  capList_.swap(caps);
  playList_.swap(plays);
  enumerated_ = true;
  return changed;
}

HRESULT CNormalSpeexEngine::UpdateAudioDevice() {
  WBASELIB::WAutoLock guard(&lock_);
  const bool wasCapturing = capturing_;
  const bool wasPlaying = playing_;
  const int32_t oldCapture = capIndex_;
  const int32_t oldPlay = playIndex_;
  const uint32_t start = WBASELIB::GetTickMs();
  int32_t newCapture = -1;
  int32_t newPlay = -1;
  // A device that stopped on its own is restarted like a changed one, even
  // when the lists read the same (its server may be back already).
  const bool failed = deviceFailed_.exchange(false);
  if (!EnumAudioDevices(&newCapture, &newPlay) && !(failed && (wasCapturing || wasPlaying))) {
    DEV_LOG(2, " %s none device change !.\n", "UpdateAudioDevice");
    return kFail;
  }
  if (wasPlaying) StopPlay();
  IAudioEngineCallback* callback = callback_.load();
  if (wasCapturing) {
    StopCapture();
    if (callback) {
      if (newCapture == -1) {
        callback->HandleDeviceChangeCallback(kCaptureDeviceLost, -1);
      } else {
        if (manager_) {
          static constexpr uint32_t kReapplied[] = {AUDIO_PARAM_AEC,        AUDIO_PARAM_NS,
                                                     AUDIO_PARAM_VAD,        AUDIO_PARAM_AGC,
                                                     AUDIO_PARAM_PREPROCESS, AUDIO_PARAM_AEC_STATUS,
                                                     AUDIO_PARAM_LOOPBACK_REF, AUDIO_PARAM_MIC_MUTE,
                                                     AUDIO_PARAM_SPEAKER_MUTE};
          for (uint32_t id : kReapplied) api_->SetParam(manager_, id, &stored_[StoredSlot(id)], sizeof(uint32_t));
        }
        if (newCapture != oldCapture) callback->HandleDeviceChangeCallback(kCaptureDeviceMoved, newCapture);
        // A direction that does not come back is lost to its user, who
        // would otherwise take it for running.
        if (FAILED(StartCapture(newCapture))) callback->HandleDeviceChangeCallback(kCaptureDeviceLost, -1);
      }
    }
  }
  if (wasPlaying && callback) {
    if (newPlay == -1) {
      callback->HandleDeviceChangeCallback(kPlayDeviceLost, -1);
    } else {
      if (newPlay != oldPlay) callback->HandleDeviceChangeCallback(kPlayDeviceMoved, newPlay);
      if (FAILED(StartPlay(newPlay))) callback->HandleDeviceChangeCallback(kPlayDeviceLost, -1);
    }
  }
  DEV_LOG(2, "INF: UpdateAudioDevice audio device successful timeuse[%d]!.\n", static_cast<int>(WBASELIB::GetTickMs() - start));
  return S_OK;
}

int32_t CNormalSpeexEngine::GetCapEnergy() {
  WBASELIB::WAutoLock guard(&lock_);
  return manager_ ? api_->GetCapEnergy(manager_) : 0;
}

int32_t CNormalSpeexEngine::GetPlayEnergy() {
  WBASELIB::WAutoLock guard(&lock_);
  return manager_ ? api_->GetPlayEnergy(manager_) : 0;
}

void CNormalSpeexEngine::OnManagerCapture(void* user, int kind, const void* data, uint32_t bytes) {
  IAudioEngineCallback* callback = static_cast<CNormalSpeexEngine*>(user)->callback_.load();
  if (!callback) return;
  if (kind != 0)
    callback->HandleCaptureCallback(static_cast<const uint8_t*>(data), bytes);
  else
    callback->HandleCaptureProcessedCallback(static_cast<const uint8_t*>(data), bytes);
}

void CNormalSpeexEngine::OnManagerPlay(void* user, void*, void* buffer, uint32_t bytes) {
  // The manager fills what the user left unwritten itself.
  IAudioEngineCallback* callback = static_cast<CNormalSpeexEngine*>(user)->callback_.load();
  if (callback) callback->HandlePlayCallback(static_cast<int16_t*>(buffer), bytes);
}

int CNormalSpeexEngine::OnManagerDelay(void* user, int state, int delay) {
  DEV_LOG(2, "CNormalSpeexEngine::HandleDelayDetectCallback nDelay:%d\n", delay);
  IAudioEngineCallback* callback = static_cast<CNormalSpeexEngine*>(user)->callback_.load();
  if (callback) callback->HandleDelayDetectCallback(state, delay);
  return 0;
}

void CNormalSpeexEngine::OnManagerDeviceError(void* user, const char* reason) {
  DEV_LOG(2, "ERR:NormalSpeexEngine audio device failed: %s.\n", reason ? reason : "");
  auto* engine = static_cast<CNormalSpeexEngine*>(user);
  engine->deviceFailed_ = true;
  // The user calls UpdateAudioDevice from its own thread: this one is the
  // device's, which stopping waits for.
  IAudioEngineCallback* callback = engine->callback_.load();
  if (callback) callback->HandleDeviceChangeCallback(kAudioDeviceFailed, -1);
}

void CNormalSpeexEngine::OnPluginData(const AudioPluginData* record, void* context) {
  if (!record || !context) return;
  auto* engine = static_cast<CNormalSpeexEngine*>(context);
  if (record->format) {
    if (record->formatLength != sizeof(AudioPluginFormat)) return;
    WBASELIB::WAutoLock guard(&engine->pluginFormatLock_);
    if (std::memcmp(record->format, &engine->pluginFormat_, sizeof(AudioPluginFormat)) != 0) return;
  }
  // Plugin audio is never raw.
  IAudioEngineCallback* callback = engine->callback_.load();
  if (callback) callback->HandleCaptureProcessedCallback(record->data, record->length);
}

}  // namespace av_device
