#include "wavdevice/caudiodevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/logjson.h"
#include "framework/textutil.h"
#include "framework/wnotify.h"
#include "framework/wtime.h"
#include "mediacommon/devlog.h"
#include "mediacommon/mediamonitor.h"
#include "waudiofilter/audiomixgroup.h"
#include "waudiofilter/audioprocessor.h"

namespace av_device {

namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);

// Byte counters and duration report counts shared by every device of the
// process; unlocked on purpose (a lost update only blurs one statistic).
std::atomic<uint32_t> g_rawCapBytes{0};
std::atomic<uint32_t> g_procCapBytes{0};
std::atomic<uint32_t> g_playBytes{0};
std::atomic<uint32_t> g_capReportCount{0};
std::atomic<uint32_t> g_playReportCount{0};

uint32_t Tick() { return WBASELIB::GetTickMs(); }


bool LocalTrue(IConfigCenter* config, const char* key) {
  bool value = false;
  return config != nullptr && config->LocalGetBool(key, &value) != 0 && value;
}

// A parameter value of size bytes (1 to 4 read; a longer one is read as its
// first 4), as the little unsigned number it is.
uint32_t ReadValue(const void* value, uint32_t size) {
  uint32_t v = 0;
  std::memcpy(&v, value, std::min<uint32_t>(size, 4));
  return v;
}

void WriteEnergyOut(int32_t level, int32_t* energy, int32_t* max, int32_t* min) {
  if (energy) *energy = level;
  if (max) *max = 100;
  if (min) *min = 0;
}

}  // namespace

// ---- sink lists ----

HRESULT CAudioDevice::SinkList::Add(IAudioDataSink* sink, void* user) {
  WBASELIB::WAutoLock l(&lock);
  for (const SinkEntry& e : entries_)
    if (e.sink == sink) return S_OK;
  entries_.push_back({sink, user});
  count_.store(static_cast<uint32_t>(entries_.size()));
  return S_OK;
}

HRESULT CAudioDevice::SinkList::Remove(IAudioDataSink* sink) {
  WBASELIB::WAutoLock l(&lock);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->sink == sink) {
      entries_.erase(it);
      break;
    }
  }
  count_.store(static_cast<uint32_t>(entries_.size()));
  return S_OK;
}

bool CAudioDevice::SinkList::Empty() {
  WBASELIB::WAutoLock l(&lock);
  return entries_.empty();
}

void CAudioDevice::SinkList::Deliver(const uint8_t* data, uint32_t length) {
  WBASELIB::WAutoLock l(&lock);
  for (const SinkEntry& e : entries_) e.sink->OnAudioData(data, length, e.user);
}

void CAudioDevice::SinkList::Clear() {
  WBASELIB::WAutoLock l(&lock);
  entries_.clear();
  count_.store(0);
}

// ---- construction ----

FRAMEWORKSDK::INonDelegatingUnknown* CAudioDevice::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                                  HRESULT* result) {
  DEV_LOG(2, "Call Interface CAudioDevice::CreateInstance\n");
  if (result == nullptr) return nullptr;
  AudioDeviceServices services;
  IUnknown* env = nullptr;
  bool servicesOk = true;
  if (factory != nullptr) {
    void* config = nullptr;
    if (FAILED(factory->QueryInterface(IID_IConfigCenter, &config)) || config == nullptr) {
      DEV_LOG(2, "ERR:CAudioDevice QueryInterface IConfigCenter Component failed.\n");
      config = nullptr;
    }
    services.config = static_cast<IConfigCenter*>(config);
    void* envOut = nullptr;
    if (FAILED(factory->CreateComponent(CLSID_AVEnv, IID_IAVEnv, nullptr, &envOut)) || envOut == nullptr) {
      DEV_LOG(2, "ERR:CAudioDevice CreateComponent IAVEnv failed.\n");
    } else {
      env = static_cast<IUnknown*>(envOut);
      void* p = nullptr;
      if (FAILED(env->QueryInterface(monitor::IID_IMonitor, &p)) || p == nullptr) {
        DEV_LOG(2, "QueryInterface IID_IMonitor Component failed.\n");
      } else {
        services.monitor = static_cast<monitor::IMonitor*>(p);
      }
      p = nullptr;
      if (FAILED(env->QueryInterface(IID_IAVDevManager, &p)) || p == nullptr) {
        DEV_LOG(2, "QueryInterface IID_IAVDevManager Component failed.\n");
        servicesOk = false;
      } else {
        services.devManager = static_cast<IAVDevManager*>(p);
      }
      p = nullptr;
      if (servicesOk && (FAILED(env->QueryInterface(IID_IAudioEngine, &p)) || p == nullptr)) {
        DEV_LOG(2, "QueryInterface IID_IAudioEngine Component failed.\n");
        servicesOk = false;
      } else if (servicesOk) {
        services.engine = static_cast<IAudioEngine*>(p);
        services.engine->UpdateAudioDevice();
      }
    }
  }
  CAudioDevice* device = nullptr;
  if (servicesOk) device = new (std::nothrow) CAudioDevice(outer, factory, services, result);
  else *result = kFail;
  // The device holds its own references.
  if (services.config) services.config->Release();
  if (services.monitor) services.monitor->Release();
  if (services.devManager) services.devManager->Release();
  if (services.engine) services.engine->Release();
  if (env) env->Release();
  if (device == nullptr) {
    if (servicesOk) *result = static_cast<HRESULT>(0x8007000E);
    return nullptr;
  }
  if (FAILED(*result)) {
    delete device;
    return nullptr;
  }
  return static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(device);
}

CAudioDevice::CAudioDevice(IUnknown* outer, IComponentFactory* factory, const AudioDeviceServices& services,
                           HRESULT* result)
    : CFrameUnknown("AudioDevice", outer, factory) {
  *result = kFail;
  config_ = services.config;
  monitor_ = services.monitor;
  devManager_ = services.devManager;
  engine_ = services.engine;
  if (config_) config_->AddRef();
  if (monitor_) monitor_->AddRef();
  if (devManager_) devManager_->AddRef();
  if (engine_) engine_->AddRef();

  if (devManager_) {
    localStmId_ = devManager_->GetNextLocalStmID();
    playStmId_ = devManager_->GetNextLocalStmID();
  }
  DEV_LOG(2, "INF:CAudioDevice local stmid[%d].\n", localStmId_);

  playerGroup_ = std::make_unique<audio_filter::CAudioGroup>(false, monitor_);
  {
    WBASELIB::WAutoLock l(&encodeLock_);
    if (!BuildFormat(WantedFormat())) return;
    if (!playerGroup_->Create(format_)) {
      DEV_LOG(2, "ERR:m_pPlayerMixGroup start stmid[%d].\n", localStmId_);
      return;
    }
    playerGroupOk_ = true;
    if (!CreateProcessor()) return;
  }
  threadStarted_ = StartThread();
  if (!threadStarted_) return;
  *result = S_OK;
}

CAudioDevice::~CAudioDevice() {
  DEV_LOG(2, "INF:Destruction AudioDevice Component stmid[%d].\n", localStmId_);
  pool_.m_bStop = true;
  if (threadStarted_) StopThread();
  // The timers post to the thread that is gone: they go before anything else.
  FreeTimer(capTimer_);
  FreeTimer(playTimer_);
  capOn_ = false;
  playOn_ = false;
  TearDownMedia();
  // The engine no longer calls back: a gathered part-frame goes back unread.
  if (pendingProc_ != nullptr) {
    pool_.PutFreeBuffer(pendingProc_);
    pendingProc_ = nullptr;
  }
  playerGroup_.reset();
  {
    WBASELIB::WAutoLock l(&inOutLock_);
    inOutGroup_.reset();
  }
  capSinks_.Clear();
  capRawSinks_.Clear();
  capProcSinks_.Clear();
  playSinks_.Clear();
  mixSinks_.Clear();
  if (config_) config_->Release();
  if (monitor_) monitor_->Release();
  if (devManager_) devManager_->Release();
  if (engine_) engine_->Release();
}

HRESULT CAudioDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return kPointer;
  if (iid == IID_IAudioDevice) return GetInterface(static_cast<IAudioDevice*>(this), out);
  if (iid == IID_IAudioEncSource) return GetInterface(static_cast<IAudioEncSource*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

WAVEFORMATEX CAudioDevice::WantedFormat() {
  bool stereo = false;
  bool rate48k = false;
  if (LocalTrue(config_, "nerova.trans.audioheader.v1")) {
    stereo = LocalTrue(config_, "nerova.audio.channel.stereo");
    rate48k = LocalTrue(config_, "nerova.audio.sample.48k");
  }
  return PcmWaveFormat(rate48k ? 48000 : 16000, stereo ? 2 : 1);
}

// Under the encode lock.
bool CAudioDevice::BuildFormat(const WAVEFORMATEX& format) {
  format_ = format;
  frameBytes_ = format.nAvgBytesPerSec * kFrameMs / 1000;
  procBatchBytes_ = frameBytes_;
  accumulatorBytes_ = format.nAvgBytesPerSec;
  accumulator_.reset(new (std::nothrow) uint8_t[accumulatorBytes_]);
  fill_ = 0;
  if (!accumulator_) accumulatorBytes_ = 0;
  return accumulator_ != nullptr;
}

// Under the encode lock.
bool CAudioDevice::CreateProcessor() {
  AudioEncParam param;
  param.nCodecType = 0;
  param.wfInput = format_;
  param.wfEncode = WAVEFORMATEX{};
  param.wfEncode.wFormatTag = 0;
  processor_ = AudioProcesser_Create(true, &param, config_, localStmId_, reinterpret_cast<IUnknown*>(monitor_));
  if (processor_ == nullptr) {
    DEV_LOG(2, "WAudio_Processer_Create Failed stmid[%d].\n", localStmId_);
    return false;
  }
  return true;
}

// Undoes what was built for the device format: this device's use of the
// engine, the audio processor and the player mix group's sources. The group
// object stays, for a format rebuild to create it again.
void CAudioDevice::TearDownMedia() {
  {
    WBASELIB::WAutoLock l(&mainLock_);
    // Only this device's own initialisation is undone: the engine is the
    // process's, and another device may be the one using it.
    if (engine_ && engineInit_) {
      engineInit_ = false;
      engine_->UnInitialize();
    }
  }
  WBASELIB::WAutoLock l(&encodeLock_);
  AudioProcesser_Destroy(processor_);
  processor_ = nullptr;
  playerGroupOk_ = false;
  if (playerGroup_) playerGroup_->Destroy();
  {
    WBASELIB::WAutoLock s(&sourceLock_);
    sources_.clear();  // the group's sources went with it
  }
  loopbackSrc_ = 0;
}

WAVEFORMATEX CAudioDevice::Format() const {
  WBASELIB::WAutoLock l(&encodeLock_);
  return format_;
}

// ---- device lists ----

uint32_t CAudioDevice::GetCapDevicesCount() {
  DEV_LOG(2, "Call Interface CAudioDevice::GetCapDevicesCount stmid[%d]\n", localStmId_);
  CheckAvconfigParmChanges();
  return devManager_ ? devManager_->GetAudioCapDevCount() : 0;
}

HRESULT CAudioDevice::GetCapDeviceInfo(uint32_t index, wchar_t* name, uint32_t size) {
  DEV_LOG(2, "Call Interface CAudioDevice::GetCapDeviceInfo stmid[%d] nDevIndex[%d]\n", localStmId_, index);
  if (!devManager_) return kNoInterface;
  return devManager_->GetAudioCapDevInfo(static_cast<int32_t>(index), name, size);
}

uint32_t CAudioDevice::GetPlayDevicesCount() {
  DEV_LOG(2, "Call Interface CAudioDevice::GetPlayDevicesCount stmid[%d]\n", localStmId_);
  CheckAvconfigParmChanges();
  if (!engine_) return 0;
  WBASELIB::WAutoLock l(&mainLock_);
  return engine_->GetPlayDevCount();
}

HRESULT CAudioDevice::GetPlayDeviceInfo(uint32_t index, wchar_t* name, uint32_t size) {
  DEV_LOG(2, "Call Interface CAudioDevice::GetPlayDeviceInfo stmid[%d] nDevIndex[%d]\n", localStmId_, index);
  if (name == nullptr || size == 0) return kPointer;
  if (!engine_) return S_OK;
  // The engine writes a whole name buffer; a smaller caller buffer gets a cut copy.
  wchar_t full[kAudioDeviceNameChars] = {};
  HRESULT r;
  {
    WBASELIB::WAutoLock l(&mainLock_);
    r = engine_->GetPlayDevInfo(static_cast<int32_t>(index), full);
  }
  if (SUCCEEDED(r)) {
    full[kAudioDeviceNameChars - 1] = 0;
    uint32_t n = 0;
    while (n + 1 < size && full[n] != 0) {
      name[n] = full[n];
      ++n;
    }
    name[n] = 0;
  }
  return r;
}

uint32_t CAudioDevice::GetEncoderCount() {
  DEV_LOG(2, "Call Interface CAudioDevice::GetEncoderCount stmid[%d]\n", localStmId_);
  return AudioProcesser_GetEncoderCount();
}

// The device format follows the configuration. A change rebuilds the format,
// the mix group and the processor; what was on is started again on the same
// devices, so that a caller reading the device lists does not silence a call.
void CAudioDevice::CheckAvconfigParmChanges() {
  const WAVEFORMATEX wanted = WantedFormat();
  const WAVEFORMATEX cur = Format();
  if (wanted.nSamplesPerSec == cur.nSamplesPerSec && wanted.nChannels == cur.nChannels) return;
  DEV_LOG(2, "CAudioDevice::CheckAvconfigParmChanges audio avconfig changed! per[%d*%d] cur[%d*%d].\n",
          cur.nSamplesPerSec, cur.nChannels, wanted.nSamplesPerSec, wanted.nChannels);
  WBASELIB::WAutoLock main(&mainLock_);
  const bool wasCapturing = capOn_.load();
  const bool wasPlaying = playOn_.load();
  const int32_t capIndex = capIndex_;
  const int32_t playIndex = playIndex_;
  if (wasCapturing) StopCapture();
  if (wasPlaying) StopPlay();
  TearDownMedia();
  {
    WBASELIB::WAutoLock l(&encodeLock_);
    if (!BuildFormat(wanted)) return;
    if (playerGroup_->Create(format_)) {
      playerGroupOk_ = true;
      CreateProcessor();
      if (playLocal_) loopbackSrc_ = playerGroup_->AddSource(audio_filter::CAudioGroup::kSourceEncoded, nullptr, 0);
    } else {
      DEV_LOG(2, "ERR:m_pPlayerMixGroup start stmid[%d].\n", localStmId_);
    }
  }
  if (wasCapturing) StartCapture(capIndex);
  if (wasPlaying) StartPlay(playIndex);
}

// ---- start and stop ----

HRESULT CAudioDevice::InitAudioEngine() {
  WBASELIB::WAutoLock l(&mainLock_);
  DEV_LOG(2, "Call Interface CAudioDevice::InitAudioEngine stmid[%d]\n", localStmId_);
  if (engineInit_) return S_OK;
  if (!engine_) {
    DEV_LOG(2, "ERR:CAudioDevice::InitAudioEngine stmid[%d] fail[0x%x]!\n", localStmId_, kNoInterface);
    return S_OK;
  }
  const WAVEFORMATEX format = Format();
  HRESULT r = engine_->Initialize(static_cast<IAudioEngineCallback*>(this), &format);
  if (r != S_OK) {
    DEV_LOG(2, "ERR:CAudioDevice::InitAudioEngine stmid[%d] Init Fail[0x%x]!\n", localStmId_, r);
    engine_->UnInitialize();
    return r;
  }
  if (capOn_) r = engine_->StartCapture(capIndex_);
  if (playOn_) r = engine_->StartPlay(playIndex_);
  const uint32_t aec = paramAec_, ns = paramNs_, agc = paramAgc_, capAuto = paramCapVolAuto_;
  SetParam(4097, &aec, 4);
  SetParam(4098, &ns, 4);
  SetParam(4100, &agc, 4);
  SetParam(4103, &capAuto, 4);
  engine_->SetCapMute(capMute_ != 0);
  engine_->SetPlayMute(playMute_ != 0);
  engineInit_ = true;
  return r;
}

HRESULT CAudioDevice::StartCapture(int32_t devIndex) {
  DEV_LOG(2, "Call Interface CAudioDevice::StartCapture stmid[%d] nDevIndex[%d]\n", localStmId_, devIndex);
  return StartDirection(true, devIndex);
}

HRESULT CAudioDevice::StartPlay(int32_t devIndex) {
  DEV_LOG(2, "Call Interface CAudioDevice::StartPlay stmid[%d] nDevIndex[%d]\n", localStmId_, devIndex);
  return StartDirection(false, devIndex);
}

HRESULT CAudioDevice::StartDirection(bool capture, int32_t index) {
  // Callers of the shared device interface name the default device with a
  // negative index; the engine knows it by its own number.
  if (index < 0) index = kAudioDefaultDevice;
  WBASELIB::WAutoLock l(&mainLock_);
  if (capture) {
    capIndex_ = index;
    capOn_ = true;
  } else {
    playIndex_ = index;
    playOn_ = true;
  }
  // The device's name, for the statistics records.
  wchar_t wide[kAudioDeviceNameChars] = {};
  HRESULT nameResult = capture ? GetCapDeviceInfo(static_cast<uint32_t>(index), wide, kAudioDeviceNameChars)
                               : GetPlayDeviceInfo(static_cast<uint32_t>(index), wide, kAudioDeviceNameChars);
  if (SUCCEEDED(nameResult) && (devManager_ || engine_)) {
    char utf8[kNameBytes] = {};
    const int len = WBASELIB::WideToUtf8(wide, utf8, sizeof utf8);
    char* dest = capture ? capName_ : playName_;
    if (len >= 0 && static_cast<uint32_t>(len) + 1 <= kNameBytes) {
      WBASELIB::WAutoLock names(&nameLock_);
      std::memcpy(dest, utf8, static_cast<size_t>(len));
      dest[len] = 0;
    } else {
      DEV_LOG(2,
              capture ? "ERR:CAudioDevice::GetCurCapDevName stmid[%d] capture device name is too long [%d > %d]!\n"
                      : "ERR:CAudioDevice::GetCurPlayDevName stmid[%d] play device name is too long [%d > %d]!\n",
              localStmId_, len, kNameBytes);
    }
  }
  if (capture) {
    capStart_ = Tick();
    rateWindowStart_ = 0;
    rateWindowBytes_ = 0;
  } else {
    playStart_ = Tick();
  }
  if (engineInit_) {
    if (capture) engine_->StartCapture(index);
    else engine_->StartPlay(index);
  } else {
    InitAudioEngine();
  }
  if (capture && engine_) {
    WAVEFORMATEX raw{};
    if (engine_->GetAudioFormat(&raw) == S_OK) {
      rawRate_ = raw.nSamplesPerSec;
      rawChannels_ = raw.nChannels;
    }
  }
  IComponentFactory* factory = GetContext();
  void* tm = nullptr;
  HRESULT q = factory ? factory->QueryInterface(IID_IKvTimerManager, &tm) : kNoInterface;
  if (FAILED(q) || tm == nullptr) {
    DEV_LOG(2, "QueryInterface ITimerManager Component failed.\n");
    return FAILED(q) ? q : kNoInterface;
  }
  auto* manager = static_cast<IKvTimerManager*>(tm);
  std::shared_ptr<IKvTimer>& timer = capture ? capTimer_ : playTimer_;
  if (timer) {
    timer->KillTimer();
    manager->ReleaseTimer(timer);
  }
  timer = manager->CreateTimer();
  manager->Release();
  if (!timer) {
    DEV_LOG(2, "MallocTimer failed.\n");
    return kFail;
  }
  KvTimerNotify notify{};
  notify.nNotifyMode = WBASE_NOTIFY_FUNCTION;
  notify.target = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&CAudioDevice::PostTimerMsg));
  notify.msgId = capture ? kMsgCapTimer : kMsgPlayTimer;
  notify.user = this;
  timer->SetTimer(KV_TIMER_PERIODIC, kDurationReportMs, notify);
  return S_OK;
}

void CAudioDevice::FreeTimer(std::shared_ptr<IKvTimer>& timer) {
  if (!timer) return;
  timer->KillTimer();
  IComponentFactory* factory = GetContext();
  void* tm = nullptr;
  if (factory && SUCCEEDED(factory->QueryInterface(IID_IKvTimerManager, &tm)) && tm) {
    static_cast<IKvTimerManager*>(tm)->ReleaseTimer(timer);
    static_cast<IKvTimerManager*>(tm)->Release();
  }
  timer.reset();
}

HRESULT CAudioDevice::StopCapture() {
  DEV_LOG(2, "Call Interface CAudioDevice::StopCapture stmid[%d]\n", localStmId_);
  return StopDirection(true);
}

HRESULT CAudioDevice::StopPlay() {
  DEV_LOG(2, "Call Interface CAudioDevice::StopPlay stmid[%d]\n", localStmId_);
  return StopDirection(false);
}

HRESULT CAudioDevice::StopDirection(bool capture) {
  const uint32_t now = Tick();
  if (capture) {
    if (monitor_ && capOn_)
      monitor_->ReportAudioSendDuration(localStmId_, static_cast<int32_t>(now - capStart_ - kDurationReportMs *
                                                                                                g_capReportCount));
    g_capReportCount = 0;
    capOn_ = false;
    FreeTimer(capTimer_);
  } else {
    if (monitor_ && playOn_)
      monitor_->ReportAudioPlayDuration(playStmId_, static_cast<int32_t>(now - playStart_ - kDurationReportMs *
                                                                                                g_playReportCount));
    g_playReportCount = 0;
    playOn_ = false;
    FreeTimer(playTimer_);
  }
  WBASELIB::WAutoLock l(&mainLock_);
  if (!engine_) return kNoInterface;
  if (capture) {
    engine_->StopCapture();
    // The engine's capture thread has stopped: a gathered part-frame is
    // delivered like every block queued before the stop.
    QueuePendingProcessed();
  } else {
    engine_->StopPlay();
  }
  if (!(capture ? playOn_.load() : capOn_.load())) {
    if (!engineInit_) return S_OK;
    engineInit_ = false;
    return engine_->UnInitialize();
  }
  return S_OK;
}

HRESULT CAudioDevice::StartAudioDevice(int32_t capIndex, int32_t playIndex) {
  DEV_LOG(2, "Call Interface CAudioDevice::StartAudioDevice stmid[%d] nCapIndex[%d] nPlayIndex[%d]\n", localStmId_,
          capIndex, playIndex);
  HRESULT r = StartCapture(capIndex);
  if (r != S_OK) return r;
  r = StartPlay(playIndex);
  if (r != S_OK) StopCapture();
  return r;
}

HRESULT CAudioDevice::StopAudioDevice() {
  DEV_LOG(2, "Call Interface CAudioDevice::StopAudioDevice stmid[%d]\n", localStmId_);
  StopCapture();
  StopPlay();
  return S_OK;
}

// ---- parameters ----

HRESULT CAudioDevice::SetParam(uint32_t id, const void* value, uint32_t size) {
  if (value == nullptr) return kPointer;
  if (size == 4) DEV_LOG(2, "ParamType = %d,Value = %d.", id, *static_cast<const uint32_t*>(value));
  // The value is read as the size given says: a one-byte flag is one byte.
  const uint32_t v = ReadValue(value, size);
  auto toEngine = [&](uint32_t param, const void* p, uint32_t n) {
    WBASELIB::WAutoLock l(&mainLock_);
    if (!engine_ || !engine_->IsParamSupported(param)) return false;
    engine_->SetParam(param, p, n);
    return true;
  };
  auto toProcessor = [&](uint32_t param) {
    WBASELIB::WAutoLock l(&encodeLock_);
    return AudioProcesser_SetParam(processor_, param, &v, 4);
  };
  switch (id) {
    case 4097:
      paramAec_ = v;
      return toEngine(id, &v, 4) ? S_OK : kFail;
    case 4098:
    case 4099:
    case 4100: {
      (id == 4098 ? paramNs_ : id == 4099 ? paramVad_ : paramAgc_) = v;
      if (toEngine(id, &v, 4)) return S_OK;
      return toProcessor(id) ? S_OK : kFail;
    }
    case 4103:
      paramCapVolAuto_ = v;
      return toEngine(id, &v, 4) ? S_OK : kFail;
    case 4105:
    case 4117:
      return toProcessor(id) ? S_OK : kFail;
    case 4121:
      mixMode_ = v != 0;
      return kFail;
    case 4120:
    case 4129:
      return toEngine(id, &v, 4) ? S_OK : kFail;
    default:
      if (toEngine(id, value, size)) return S_OK;
      return kFail;
  }
}

HRESULT CAudioDevice::GetParam(uint32_t id, void* value, uint32_t size) {
  if (value == nullptr) return kPointer;
  auto put = [&](uint32_t v) {
    std::memcpy(value, &v, std::min<uint32_t>(size, 4));
    return S_OK;
  };
  switch (id) {
    case 4097: return put(paramAec_);
    case 4098: return put(paramNs_);
    case 4099: return put(paramVad_);
    case 4100: return put(paramAgc_);
    case 4103: return put(paramCapVolAuto_);
    case 4121: return put(mixMode_ ? 1 : 0);
    case 4102: {
      WBASELIB::WAutoLock l(&encodeLock_);
      return put(processor_ ? processor_->CodecType() : 0);
    }
    case 4115:
    case 4117: {
      uint32_t v = 0;
      WBASELIB::WAutoLock l(&encodeLock_);
      if (!AudioProcesser_GetParam(processor_, id, &v, 4)) return kFail;
      return put(v);
    }
    case 4128: {
      WBASELIB::WAutoLock l(&mainLock_);
      if (!engine_) return kFail;
      return engine_->GetParam(id, value, size) == S_OK ? S_OK : kFail;
    }
    default:
      return kFail;
  }
}

HRESULT CAudioDevice::EnableDataSink(bool enable) {
  sendEnable_ = enable;
  return S_OK;
}

// ---- sinks ----

HRESULT CAudioDevice::AddPlayDataSink(IAudioDataSink* sink, void* user) {
  DEV_LOG(2, "Call Interface CAudioDevice::AddPlayDataSink stmid[%d] pSink[%p]\n", localStmId_, sink);
  if (sink == nullptr) return kPointer;
  return playSinks_.Add(sink, user);
}
HRESULT CAudioDevice::RemovePlayDataSink(IAudioDataSink* sink) {
  DEV_LOG(2, "Call Interface CAudioDevice::RemovePlayDataSink stmid[%d] pSink[%p]\n", localStmId_, sink);
  return playSinks_.Remove(sink);
}
HRESULT CAudioDevice::AddCapDataSink(IAudioDataSink* sink, void* user) {
  DEV_LOG(2, "Call Interface CAudioDevice::AddCapDataSink stmid[%d] pSink[%p]\n", localStmId_, sink);
  if (sink == nullptr) return kPointer;
  return capSinks_.Add(sink, user);
}
HRESULT CAudioDevice::RemoveCapDataSink(IAudioDataSink* sink) {
  DEV_LOG(2, "Call Interface CAudioDevice::RemoveCapDataSink stmid[%d] pSink[%p]\n", localStmId_, sink);
  return capSinks_.Remove(sink);
}
HRESULT CAudioDevice::AddCapRawDataSink(IAudioDataSink* sink, void* user) {
  if (sink == nullptr) return kPointer;
  return capRawSinks_.Add(sink, user);
}
HRESULT CAudioDevice::RemoveCapRawDataSink(IAudioDataSink* sink) { return capRawSinks_.Remove(sink); }
HRESULT CAudioDevice::AddCapProcDataSink(IAudioDataSink* sink, void* user) {
  if (sink == nullptr) return kPointer;
  return capProcSinks_.Add(sink, user);
}
HRESULT CAudioDevice::RemoveCapProcDataSink(IAudioDataSink* sink) { return capProcSinks_.Remove(sink); }

HRESULT CAudioDevice::AddMixDataSink(IAudioDataSink* sink, void* user) {
  DEV_LOG(2, "Call Interface CAudioDevice::AddMixDataSink stmid[%d] pSink[%p]\n", localStmId_, sink);
  if (sink == nullptr) return kPointer;
  WBASELIB::WAutoLock l(&inOutLock_);
  if (!inOutGroup_) {
    const WAVEFORMATEX format = Format();
    auto group = std::make_unique<audio_filter::CAudioGroup>(false, monitor_);
    if (!group->Create(format)) {
      DEV_LOG(2, "ERR:m_pInOutMixGroup start stmid[%d].\n", localStmId_);
      return 1;
    }
    mixBufferBytes_ = format.nAvgBytesPerSec / 100;
    mixBuffer_.reset(new uint8_t[mixBufferBytes_]);
    playSrcId_ = group->AddSource(audio_filter::CAudioGroup::kSourceRaw, &format, 0);
    mixCapProcSrcId_ = group->AddSource(audio_filter::CAudioGroup::kSourceRaw, &format, 0);
    mixClock_ = Tick();
    inOutGroup_ = std::move(group);
    // The thread may be waiting without a mix step due: it has one now.
    WakeThread();
    DEV_LOG(2, "m_pInOutMixGroup[%p] PlaySrcID[%d] MixCapProcSrcID[%d] .\n", inOutGroup_.get(), playSrcId_,
            mixCapProcSrcId_);
  }
  return mixSinks_.Add(sink, user);
}

HRESULT CAudioDevice::RemoveMixDataSink(IAudioDataSink* sink) {
  DEV_LOG(2, "Call Interface CAudioDevice::RemoveMixDataSink stmid[%d] pSink[%p]\n", localStmId_, sink);
  WBASELIB::WAutoLock l(&inOutLock_);
  mixSinks_.Remove(sink);
  if (mixSinks_.Empty() && inOutGroup_) {
    DEV_LOG(2, "delete m_pInOutMixGroup[%p] stmid[%d].\n", inOutGroup_.get(), localStmId_);
    inOutGroup_.reset();
  }
  return S_OK;
}

HRESULT CAudioDevice::GetPlayDataFormat(WAVEFORMATEX* format) {
  if (format == nullptr) return kPointer;
  *format = Format();
  return S_OK;
}
HRESULT CAudioDevice::GetCapProcDataFormat(WAVEFORMATEX* format) { return GetPlayDataFormat(format); }
HRESULT CAudioDevice::GetMixDataFormat(WAVEFORMATEX* format) { return GetPlayDataFormat(format); }
HRESULT CAudioDevice::GetCapRawDataFormat(WAVEFORMATEX* format) {
  if (format == nullptr) return kPointer;
  if (!engine_) return kFail;
  engine_->GetAudioFormat(format);
  return S_OK;
}

// ---- sources ----

uint32_t CAudioDevice::AddSource(uint32_t kind, const void* format) {
  const uint32_t remote = devManager_ ? devManager_->GetNextLocalStmID() : 0;
  uint32_t id = 0;
  if (playerGroupOk_ && (kind == 1 || (kind == 2 && format != nullptr)))
    id = playerGroup_->AddSource(kind, static_cast<const WAVEFORMATEX*>(format), static_cast<int32_t>(remote));
  if (id != 0) {
    WBASELIB::WAutoLock l(&sourceLock_);
    sources_.emplace(id, SourceEntry{remote, 0});
  }
  DEV_LOG(2, "Call Interface CAudioDevice::AddSource stmid[%d] SourceID[%d] remotestmid[%d]\n", localStmId_, id,
          remote);
  return id;
}

HRESULT CAudioDevice::RemoveSource(uint32_t sourceId) {
  DEV_LOG(2, "Call Interface CAudioDevice::RemoveSource stmid[%d] SourceID[%d]\n", localStmId_, sourceId);
  const bool ok = playerGroupOk_ && playerGroup_->RemoveSource(sourceId);
  WBASELIB::WAutoLock l(&sourceLock_);
  sources_.erase(sourceId);
  return ok ? S_OK : kFail;
}

uint32_t CAudioDevice::GetSourceStreamID(uint32_t sourceId) {
  WBASELIB::WAutoLock l(&sourceLock_);
  auto it = sources_.find(sourceId);
  return it == sources_.end() ? 0 : it->second.remoteStmId;
}

uint64_t CAudioDevice::FramesReceived(uint32_t sourceId) {
  WBASELIB::WAutoLock l(&sourceLock_);
  auto it = sources_.find(sourceId);
  return it == sources_.end() ? 0 : it->second.frames;
}

HRESULT CAudioDevice::SetSyncTime(uint32_t sourceId, IPlaySyncTime* clock) {
  DEV_LOG(2, "Call Interface CAudioDevice::SetSyncTime stmid[%d] SourceID[%d]\n", localStmId_, sourceId);
  return playerGroupOk_ && playerGroup_->SetSyncTime(sourceId, clock) ? S_OK : kFail;
}

HRESULT CAudioDevice::SetReversedDataCallback(uint32_t sourceId, IReversedDataCb* callback) {
  DEV_LOG(2, "Call Interface CAudioDevice::SetReversedDataCallback stmid[%d] SourceID[%d]\n", localStmId_, sourceId);
  return playerGroupOk_ && playerGroup_->SetReversedDataCallback(sourceId, callback) ? S_OK : kFail;
}

bool CAudioDevice::SourceIsExist(uint32_t sourceId) {
  DEV_LOG(2, "Call Interface CAudioDevice::SourceIsExist stmid[%d] SourceID[%d]\n", localStmId_, sourceId);
  return playerGroupOk_ && playerGroup_->SourceIsExist(sourceId);
}

HRESULT CAudioDevice::WriteSourceData(uint32_t sourceId, const uint8_t* data, uint32_t length) {
  if (!playOn_ || !playerGroupOk_ || data == nullptr) return kFail;
  if (!playerGroup_->WriteSourceData(sourceId, data, length)) return kFail;
  WBASELIB::WAutoLock l(&sourceLock_);
  auto it = sources_.find(sourceId);
  if (it != sources_.end()) ++it->second.frames;
  return S_OK;
}

HRESULT CAudioDevice::SetSourceVolume(uint32_t sourceId, int32_t volume) {
  DEV_LOG(2, "Call Interface CAudioDevice::SetSourceVolume stmid[%d] SourceID[%d] nVolume[%d]\n", localStmId_,
          sourceId, volume);
  if (playerGroupOk_) playerGroup_->SetSourceVolume(sourceId, volume);
  return S_OK;
}

HRESULT CAudioDevice::GetSourceVolume(uint32_t sourceId, int32_t* volume, int32_t* max, int32_t* min) {
  const int32_t v = playerGroupOk_ ? playerGroup_->GetSourceVolume(sourceId) : 0;
  if (volume) *volume = v;
  if (max) {
    *max = 100;
    if (min) *min = 0;
  }
  return S_OK;
}

HRESULT CAudioDevice::GetSourceEnergy(uint32_t sourceId, int32_t* energy, int32_t* max, int32_t* min) {
  WriteEnergyOut(playerGroupOk_ ? playerGroup_->GetSourceEnergy(sourceId) : 0, energy, max, min);
  return S_OK;
}

HRESULT CAudioDevice::SelectSource(uint32_t sourceId, bool exclusive) {
  if (playerGroupOk_) playerGroup_->SelectSource(sourceId, exclusive);
  return S_OK;
}

HRESULT CAudioDevice::SetSourceOption(uint32_t sourceId, uint32_t* rate, uint32_t* channels) {
  return playerGroupOk_ && playerGroup_->SetSourceOption(sourceId, rate, channels) ? S_OK : kFail;
}

// ---- volumes, mutes, energies ----

HRESULT CAudioDevice::GetPlayEnergy(int32_t* energy, int32_t* max, int32_t* min) {
  int32_t level = 0;
  if (engine_) {
    WBASELIB::WAutoLock l(&mainLock_);
    level = engine_->GetPlayEnergy();
  }
  WriteEnergyOut(level, energy, max, min);
  return S_OK;
}

HRESULT CAudioDevice::GetCapEnergy(int32_t* energy, int32_t* max, int32_t* min) {
  int32_t level = 0;
  if (engine_) {
    WBASELIB::WAutoLock l(&mainLock_);
    level = engine_->GetCapEnergy();
  }
  WriteEnergyOut(level, energy, max, min);
  return S_OK;
}

HRESULT CAudioDevice::SetCapVolume(int32_t volume) {
  DEV_LOG(2, "Call Interface CAudioDevice::SetCapVolume stmid[%d] nVolume[%d]\n", localStmId_, volume);
  return EngineOp([&](IAudioEngine* e) { return e->SetCapVolume(volume); });
}
HRESULT CAudioDevice::SetPlayVolume(int32_t volume) {
  DEV_LOG(2, "Call Interface CAudioDevice::SetPlayVolume stmid[%d] nVolume[%d]\n", localStmId_, volume);
  return EngineOp([&](IAudioEngine* e) { return e->SetPlayVolume(volume); });
}
HRESULT CAudioDevice::GetCapVolume(int32_t* volume, int32_t* max, int32_t* min) {
  return EngineOp([&](IAudioEngine* e) { return e->GetCapVolume(volume, max, min); });
}
HRESULT CAudioDevice::GetPlayVolume(int32_t* volume, int32_t* max, int32_t* min) {
  return EngineOp([&](IAudioEngine* e) { return e->GetPlayVolume(volume, max, min); });
}
HRESULT CAudioDevice::SetCapMute(bool mute) {
  DEV_LOG(2, "Call Interface CAudioDevice::SetCapMute stmid[%d] bMute[%d]\n", localStmId_, mute ? 1 : 0);
  capMute_ = mute ? 1 : 0;
  return EngineOp([&](IAudioEngine* e) { return e->SetCapMute(mute); });
}
HRESULT CAudioDevice::GetCapMute(bool* mute) {
  if (mute == nullptr) return kPointer;
  return EngineOp([&](IAudioEngine* e) { return e->GetCapMute(mute); });
}
HRESULT CAudioDevice::SetPlayMute(bool mute) {
  DEV_LOG(2, "Call Interface CAudioDevice::SetPlayMute stmid[%d] bMute[%d]\n", localStmId_, mute ? 1 : 0);
  playMute_ = mute ? 1 : 0;
  return EngineOp([&](IAudioEngine* e) { return e->SetPlayMute(mute); });
}
HRESULT CAudioDevice::GetPlayMute(bool* mute) {
  if (mute == nullptr) return kPointer;
  return EngineOp([&](IAudioEngine* e) { return e->GetPlayMute(mute); });
}
HRESULT CAudioDevice::SetCapInputType(uint32_t inputType) {
  DEV_LOG(2, "Call Interface CAudioDevice::SetCapInputType stmid[%d] dwInputType[%d]\n", localStmId_, inputType);
  return EngineOp([&](IAudioEngine* e) { return e->SetCapInputType(inputType); });
}
HRESULT CAudioDevice::GetCapInputType(uint32_t* type) {
  if (type == nullptr) return kPointer;
  return EngineOp([&](IAudioEngine* e) { return e->GetCapInputType(type); });
}
HRESULT CAudioDevice::SetPlaySoftMute(bool mute) {
  DEV_LOG(2, "Call Interface CAudioDevice::SetPlaySoftMute stmid[%d] bMute[%d]\n", localStmId_, mute ? 1 : 0);
  playSoftMute_ = mute;
  return S_OK;
}
HRESULT CAudioDevice::GetPlaySoftMute(bool* mute) {
  if (mute == nullptr) return kPointer;
  *mute = playSoftMute_;
  return S_OK;
}
HRESULT CAudioDevice::SetAudioEngine(int32_t engineIndex) {
  DEV_LOG(2, "Call Interface CAudioDevice::SetAudioEngine stmid[%d] nEngineIndex[%d]\n", localStmId_, engineIndex);
  engineIndex_ = engineIndex;
  return S_OK;
}

HRESULT CAudioDevice::SetPlayLocal(bool play) {
  DEV_LOG(2, "Call Interface CAudioDevice::SetPlayLocal stmid[%d] bPlay[%d]\n", localStmId_, play ? 1 : 0);
  WBASELIB::WAutoLock l(&encodeLock_);
  playLocal_ = play;
  if (!playerGroupOk_) return S_OK;
  if (play) {
    loopbackSrc_ = playerGroup_->AddSource(audio_filter::CAudioGroup::kSourceEncoded, nullptr, 0);
  } else {
    playerGroup_->RemoveSource(loopbackSrc_);
    loopbackSrc_ = 0;
  }
  return S_OK;
}

HRESULT CAudioDevice::GetPlayLocal(bool* play) {
  if (play == nullptr) return kPointer;
  *play = playLocal_;
  return S_OK;
}

HRESULT CAudioDevice::StartDelayDetect(const char* path, uint32_t length, IAudioDelayDetectCallback* callback) {
  DEV_LOG(2, "CAudioDevice::StartDelayDetect pfilename:%s, nSize:%d\n", path ? path : "", length);
  WBASELIB::WAutoLock l(&mainLock_);
  delayCallback_ = callback;
  if (capOn_ && playOn_ && engine_) return engine_->StartDelayDetect(path, length);
  DEV_LOG(2, "CAudioDevice::StartDelayDetect failed,audio device not opened.\n");
  return kFail;
}

HRESULT CAudioDevice::StopDelayDetect() {
  DEV_LOG(2, "CAudioDevice::StopDelayDetect\n");
  WBASELIB::WAutoLock l(&mainLock_);
  if (capOn_ && playOn_ && engine_) return engine_->StopDelayDetect();
  DEV_LOG(2, "CAudioDevice::StopDelayDetect failed,audio device not opened.\n");
  return kFail;
}

HRESULT CAudioDevice::SetEchoDelayTime(int32_t delayMs) {
  DEV_LOG(2, "CAudioDevice::SetEchoDelayTime delay:%d\n", delayMs);
  WBASELIB::WAutoLock l(&mainLock_);
  if (!engine_) return S_FALSE;
  return engine_->SetEchoDelayTime(delayMs);
}

HRESULT CAudioDevice::NotifyAudioDeviceChange() {
  DEV_LOG(2, "Call Interface CAudioDevice::NotifyAudioDeviceChange stmid[%d]\n", localStmId_);
  if (!engine_) return S_OK;
  return engine_->UpdateAudioDevice() == S_OK ? S_OK : kFail;
}

// ---- engine callbacks (platform audio threads) ----

void CAudioDevice::WriteRecord(const char* title, int32_t devIndex, const char* devName, uint32_t bytes,
                               uint32_t elapsed) {
  Korvana::LogJson json;
  json.Writer().StartObject();
  json.AddString("title", title);
  json.Writer().Key("stmid");
  json.Writer().Uint(localStmId_);
  json.Writer().Key("devid");
  json.Writer().Int(devIndex);
  // The audio threads never wait: a name being changed this moment is
  // left out of this record.
  char name[kNameBytes] = {};
  if (nameLock_.TryLock()) {
    std::memcpy(name, devName, sizeof name);
    nameLock_.Unlock();
  }
  name[kNameBytes - 1] = 0;
  json.AddString("devname", name);
  json.Writer().Key("samrt");
  json.Writer().Uint(elapsed == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(bytes) * 500 / elapsed));
  json.Writer().EndObject();
  DEV_LOG(2, "%s", json.ToString());
}

int32_t CAudioDevice::HandleCaptureCallback(const uint8_t* data, uint32_t length) {
  const uint32_t bytes = g_rawCapBytes += length;
  const uint32_t now = Tick();
  if (now - lastCapRecord_ > kRecordIntervalMs - 1) {
    WriteRecord("audiocap", capIndex_, capName_, bytes, now - lastCapRecord_);
    lastCapRecord_ = now;
    g_rawCapBytes = 0;
  }
  CheckCapSampleRate(now, length);
  if (capMute_ != 0) return 0;
  if (capRawSinks_.Empty()) return 0;
  CAudioBuffer* buf = pool_.GetFreeBuffer(0);
  if (buf != nullptr) {
    if (buf->SetData(data, length)) {
      buf->kind = CAudioBuffer::kRawCapture;
      pool_.PutDataBuffer(buf);
    } else {
      pool_.PutFreeBuffer(buf);
    }
  }
  return static_cast<int32_t>(length);
}

void CAudioDevice::CheckCapSampleRate(uint32_t now, uint32_t length) {
  // The capture format as read when capture started: asking the engine here
  // would take its lock on its own capture thread, which its stop holds
  // while it waits for that thread.
  const uint32_t channels = rawChannels_.load();
  const uint32_t expected = rawRate_.load();
  if (rateWindowStart_ == 0) rateWindowStart_ = now;
  rateWindowBytes_ += length;
  if (now - rateWindowStart_ < 1000 || channels == 0) return;
  const uint32_t measured = rateWindowBytes_ * 500 / ((now - rateWindowStart_) * channels);
  if (monitor_) monitor_->ReportAudioCapInfo(localStmId_, static_cast<int32_t>(expected), static_cast<int32_t>(measured));
  const double deviation =
      expected == 0 ? 0.0 : std::fabs(static_cast<double>(measured) - static_cast<double>(expected)) / expected;
  if (deviation >= 0.05) {
    if (deviationStart_ == 0) deviationStart_ = now;
    ++deviationCount_;
    deviationSum_ += deviation;
    if (deviationCount_ >= 3 && deviationSum_ / deviationCount_ >= 0.5) {
      if (monitor_)
        monitor_->ReportAudioSampleRateDeviation(localStmId_, static_cast<int32_t>(now - deviationStart_),
                                                 deviationSum_ / deviationCount_);
    } else {
      resetCount_ = 0;
    }
  } else {
    if (deviationStart_ != 0 && monitor_)
      monitor_->ReportAudioSampleRateDeviation(localStmId_, static_cast<int32_t>(now - deviationStart_),
                                               deviationSum_ / deviationCount_);
    deviationStart_ = 0;
    deviationCount_ = 0;
    deviationSum_ = 0;
    resetCount_ = 0;
  }
  rateWindowStart_ = now;
  rateWindowBytes_ = 0;
}

int32_t CAudioDevice::HandleCaptureProcessedCallback(const uint8_t* data, uint32_t length) {
  const uint32_t bytes = g_procCapBytes += length;
  const uint32_t now = Tick();
  if (now - lastBitrateLine_ > kRecordIntervalMs - 1) {
    const uint32_t elapsed = now - lastBitrateLine_;
    DEV_LOG(2, "INF:CAudioDevice::HandleCaptureProcessedCallback stmid[%d] br[%d kbps].\n", localStmId_,
            elapsed == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(bytes) * 8 / elapsed));
    lastBitrateLine_ = now;
    g_procCapBytes = 0;
  }
  if (capMute_ != 0) return 0;
  // With no consumer at all the block is not queued; the device thread,
  // which alone touches the accumulator, empties it on its next block.
  if (capSinks_.EmptyUnlocked() && mixSinks_.EmptyUnlocked() && capProcSinks_.EmptyUnlocked() && !playLocal_)
    return 0;
  // Gathered into whole encoder frames while the encoder is the only taker;
  // the processed sinks and the in-out mix get the blocks as they come.
  const uint32_t batch = procBatchBytes_.load();
  const bool gather = batch > 0 && capProcSinks_.EmptyUnlocked() && mixSinks_.EmptyUnlocked();
  if (pendingProc_ != nullptr) {
    const uint32_t have = pendingProc_->GetDataLen();
    if (gather && have + length <= pendingProc_->GetBufferSize()) {
      std::memcpy(pendingProc_->GetData() + have, data, length);
      pendingProc_->SetDataLen(have + length);
      if (have + length >= batch) QueuePendingProcessed();
      return static_cast<int32_t>(length);
    }
    QueuePendingProcessed();
  }
  CAudioBuffer* buf = pool_.GetFreeBuffer(0);
  if (buf != nullptr) {
    // Room for two frames: blocks that do not divide a frame (15 ms) still
    // go on as soon as a frame is complete.
    if (gather && length < batch && buf->AllocBuffer(2 * batch)) {
      std::memcpy(buf->GetData(), data, length);
      buf->SetDataLen(length);
      buf->kind = CAudioBuffer::kProcessedCapture;
      pendingProc_ = buf;
    } else if (buf->SetData(data, length)) {
      buf->kind = CAudioBuffer::kProcessedCapture;
      pool_.PutDataBuffer(buf);
    } else {
      pool_.PutFreeBuffer(buf);
    }
  }
  return static_cast<int32_t>(length);
}

void CAudioDevice::QueuePendingProcessed() {
  CAudioBuffer* buf = pendingProc_;
  pendingProc_ = nullptr;
  if (buf != nullptr) pool_.PutDataBuffer(buf);
}

int32_t CAudioDevice::HandlePlayCallback(int16_t* buffer, uint32_t length) {
  const uint32_t bytes = g_playBytes += length;
  const uint32_t now = Tick();
  if (now - lastPlayRecord_ > kRecordIntervalMs - 1) {
    WriteRecord("audioplay", playIndex_, playName_, bytes, now - lastPlayRecord_);
    lastPlayRecord_ = now;
    g_playBytes = 0;
  }
  if (!playerGroupOk_ || buffer == nullptr) return 0;
  const int32_t n = static_cast<int32_t>(
      playerGroup_->ReadMixData(mixMode_ ? 1 : 0, reinterpret_cast<uint8_t*>(buffer), length));
  if (n <= 0) return n;
  if (playSoftMute_) std::memset(buffer, 0, static_cast<size_t>(n));
  // A copy that neither a play data sink nor the in-out mix would take is
  // not queued: in a room nobody plays into, the device thread then wakes
  // for capture alone. (The in-out mix group lives exactly while it has mix
  // sinks; the counts are read without their locks, as the processed
  // capture's check reads them.)
  if (playSinks_.EmptyUnlocked() && mixSinks_.EmptyUnlocked()) return n;
  CAudioBuffer* buf = pool_.GetFreeBuffer(0);
  if (buf != nullptr) {
    if (buf->SetData(buffer, static_cast<uint32_t>(n))) {
      buf->kind = CAudioBuffer::kPlay;
      pool_.PutDataBuffer(buf);
    } else {
      pool_.PutFreeBuffer(buf);
    }
  }
  return n;
}

int32_t CAudioDevice::HandleDelayDetectCallback(int32_t state, int32_t delayMs) {
  DEV_LOG(2, "CAudioDevice::HandleDelayDetectCallback state:%d,nDelay:%d \n", state, delayMs);
  IAudioDelayDetectCallback* cb = delayCallback_;
  if (cb) cb->OnDelayDetect(state, delayMs);
  return 0;
}

int32_t CAudioDevice::HandleDeviceChangeCallback(int32_t type, int32_t index) {
  DEV_LOG(2, "CAudioDevice::HandleDeviceChangeCallback Change Type[%d],DevID[%d] \n", type, index);
  switch (type) {
    case kCaptureDeviceLost:
      capIndex_ = -1;
      capOn_ = false;
      {
        WBASELIB::WAutoLock names(&nameLock_);
        std::memset(capName_, 0, sizeof capName_);
      }
      break;
    case kCaptureDeviceMoved:
      capIndex_ = index;
      break;
    case kPlayDeviceLost:
      playIndex_ = -1;
      playOn_ = false;
      {
        WBASELIB::WAutoLock names(&nameLock_);
        std::memset(playName_, 0, sizeof playName_);
      }
      break;
    case kPlayDeviceMoved:
      playIndex_ = index;
      break;
    case kAudioDeviceFailed:
      // The engine's audio thread is calling and must not wait: the device
      // thread asks the engine to stop and restart (or report lost) what ran.
      if (!PostToThread(kMsgDeviceFailed))
        DEV_LOG(2, "ERR:CAudioDevice::HandleDeviceChangeCallback stmid[%d] cannot queue the device update.\n",
                localStmId_);
      break;
    default:
      break;
  }
  return 0;
}

// ---- device thread ----

bool CAudioDevice::PostToThread(uint32_t id) {
  const bool posted = PostMsg(id, 0, 0);
  if (posted) WakeThread();
  return posted;
}

bool CAudioDevice::PostTimerMsg(uint32_t msgId, uint32_t /*timerId*/, uint64_t /*param*/, uint64_t /*reserved*/,
                                void* user) {
  return user != nullptr && static_cast<CAudioDevice*>(user)->PostToThread(msgId);
}

void CAudioDevice::WakeThread() {
  msgPending_.store(true);
  pool_.WakeDataWaiters();
}

void CAudioDevice::SignalStop() {
  WThread::SignalStop();
  WakeThread();
}

uint32_t CAudioDevice::DataWaitMs() {
  WBASELIB::WAutoLock l(&inOutLock_);
  if (!inOutGroup_) return WBASELIB::WPoolTemplate<CAudioBuffer>::kInfinite;
  const uint32_t since = Tick() - mixClock_;
  return since >= kMixStepMs ? 0 : kMixStepMs - since;
}

uint32_t CAudioDevice::ThreadProcEx() {
  if (IsStopping()) return 0;
  for (;;) {
    // Waits for a buffer only until the next mix step is due, or a message
    // comes: a thread that wakes every few milliseconds to look costs an
    // idle client a share of a core.
    CAudioBuffer* buf = pool_.GetDataBuffer(DataWaitMs(), &msgPending_);
    threadWakeups_.fetch_add(1, std::memory_order_relaxed);
    if (buf != nullptr) {
      const uint8_t* data = buf->GetData();
      const uint32_t len = buf->GetDataLen();
      switch (buf->kind) {
        case CAudioBuffer::kRawCapture:
          capRawSinks_.Deliver(data, len);
          break;
        case CAudioBuffer::kProcessedCapture: {
          {
            WBASELIB::WAutoLock l(&inOutLock_);
            if (inOutGroup_) inOutGroup_->WriteSourceData(mixCapProcSrcId_, data, len);
          }
          HandleProcessedBlock(data, len);
          break;
        }
        case CAudioBuffer::kPlay: {
          {
            WBASELIB::WAutoLock l(&inOutLock_);
            if (inOutGroup_) inOutGroup_->WriteSourceData(playSrcId_, data, len);
          }
          playSinks_.Deliver(data, len);
          break;
        }
        default:
          break;
      }
      pool_.PutFreeBuffer(buf);
    }
    const uint32_t now = Tick();
    {
      WBASELIB::WAutoLock l(&inOutLock_);
      if (inOutGroup_ && now - mixClock_ > kMixStepMs - 1) {
        mixClock_ += kMixStepMs;
        const uint32_t n = inOutGroup_->ReadMixData(0, mixBuffer_.get(), mixBufferBytes_);
        if (n > 0) mixSinks_.Deliver(mixBuffer_.get(), n);
      }
    }
    // Lowered before the messages are looked at: one posted from here on
    // raises it again and ends the next wait.
    msgPending_.store(false);
    WBASE_MSG msg{};
    const uint32_t got = GetMsg(0, &msg);
    if (got == WBASELIB::WTHREAD_GETMSG_STOP) break;
    if (got == WBASELIB::WTHREAD_GETMSG_OK) {
      do {
        switch (msg.id) {
          case kMsgCapTimer:
            ++g_capReportCount;
            if (monitor_) monitor_->ReportAudioSendDuration(localStmId_, kDurationReportMs);
            break;
          case kMsgPlayTimer:
            ++g_playReportCount;
            if (monitor_) monitor_->ReportAudioPlayDuration(playStmId_, kDurationReportMs);
            break;
          case kMsgCapReset:
            ProcessCapReset();
            break;
          case kMsgDeviceFailed: {
            // Only while this device uses the engine: after its last stop
            // there is nothing to restart, and an update would only make
            // the engine a new manager.
            WBASELIB::WAutoLock main(&mainLock_);
            if (engine_ && engineInit_) {
              DEV_LOG(2, "CAudioDevice stmid[%d] audio device failed, updating the devices.\n", localStmId_);
              engine_->UpdateAudioDevice();
            }
            break;
          }
          default:
            break;
        }
      } while (PeekMsg(&msg));
    }
    if (IsStopping()) break;
  }
  return 0;
}

// Device thread only: the accumulator is this thread's.
void CAudioDevice::HandleProcessedBlock(const uint8_t* data, uint32_t length) {
  if (!capProcSinks_.EmptyUnlocked()) capProcSinks_.Deliver(data, length);
  WBASELIB::WAutoLock l(&encodeLock_);
  if (capSinks_.EmptyUnlocked() && !playLocal_) {
    fill_ = 0;
    return;
  }
  if (!accumulator_ || frameBytes_ == 0) return;
  // A block of any length is taken in pieces that fit what is left of the
  // accumulator, cutting whole frames as they complete.
  while (length > 0) {
    const uint32_t room = accumulatorBytes_ - fill_;
    const uint32_t take = std::min(room, length);
    std::memcpy(accumulator_.get() + fill_, data, take);
    fill_ += take;
    data += take;
    length -= take;
    uint32_t offset = 0;
    while (fill_ - offset >= frameBytes_) {
      EncodeFrame(accumulator_.get() + offset);
      offset += frameBytes_;
    }
    if (offset > 0) {
      fill_ -= offset;
      if (fill_ > 0) std::memmove(accumulator_.get(), accumulator_.get() + offset, fill_);
    }
  }
}

// Under the encode lock.
void CAudioDevice::EncodeFrame(const uint8_t* frame) {
  AudioCodecFrame f;
  f.pIn = const_cast<uint8_t*>(frame);
  f.nInLen = frameBytes_;
  f.pOut = encodeOut_;
  f.nOutSize = kEncodeOutBytes;
  f.nOutLen = 0;
  if (!AudioProcesser_Encode(processor_, &f) || f.nOutLen == 0 || f.nOutLen > kEncodeOutBytes) return;
  if (playLocal_ && playerGroupOk_ && loopbackSrc_ != 0)
    playerGroup_->WriteSourceData(loopbackSrc_, encodeOut_, f.nOutLen);
  if (sendEnable_) {
    capSinks_.Deliver(encodeOut_, f.nOutLen);
    ++packetsSent_;
  }
}

void CAudioDevice::ProcessCapReset() {
  DEV_LOG(2, "CAudioDevice::ProcessCapReset, ReportTimes %u", resetReportCount_);
  if (resetReportCount_ > 2) return;
  if (resetCount_ < 3) {
    StopCapture();
    StartCapture(capIndex_);
    ++resetCount_;
  } else {
    if (monitor_) monitor_->ReportAudioCapRestart(localStmId_);
    resetCount_ = 0;
    ++resetReportCount_;
  }
}

}  // namespace av_device
