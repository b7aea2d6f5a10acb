#include "wavdevice/standindevices.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "framework/lebytes.h"
#include "framework/singleinterface.h"
#include "framework/wlock.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/avdevicecommon.h"
#include "mediacommon/videodevice.h"
#include "wavdevice/avdevmanager.h"
#include "wavdevice/caudiodevice.h"
#include "wavdevice/videorendermanager.h"

namespace {

// Answered only by the stand-ins, so that StandinFramesReceived can tell
// them from any other object.
struct IStandinFrameCounter : public IUnknown {
  virtual uint64_t FramesReceived(uint32_t id) = 0;
};
inline constexpr GUID IID_IStandinFrameCounter = {
    0x5e1d7a20, 0x9c4b, 0x4f3e, {0x8a, 0x61, 0x2d, 0x94, 0x0b, 0x7c, 0x13, 0xe8}};

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);

// The device manager of the media environment, which numbers the streams of
// the whole process; null without a factory or an environment.
IAVDevManager* TakeDeviceManager(IComponentFactory* factory) {
  if (!factory) return nullptr;
  void* env = nullptr;
  if (FAILED(factory->CreateComponent(CLSID_AVEnv, IID_IAVEnv, nullptr, &env)) || !env) return nullptr;
  void* manager = nullptr;
  if (FAILED(static_cast<IUnknown*>(env)->QueryInterface(IID_IAVDevManager, &manager))) manager = nullptr;
  static_cast<IUnknown*>(env)->Release();
  return static_cast<IAVDevManager*>(manager);
}

uint32_t NextStreamId(IAVDevManager* manager) { return manager ? manager->GetNextLocalStmID() : 0; }

// Frames counted per render or source id in a fixed table: a frame never
// allocates, and an id beyond the table's room is not counted.
class FrameCounts {
 public:
  static constexpr size_t kSlots = 64;
  void Count(uint32_t id) {
    if (id == 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    Slot* free = nullptr;
    for (auto& s : slots_) {
      if (s.id == id) {
        ++s.frames;
        return;
      }
      if (s.id == 0 && !free) free = &s;
    }
    if (free) {
      free->id = id;
      free->frames = 1;
    }
  }
  uint64_t Get(uint32_t id) {
    if (id == 0) return 0;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& s : slots_)
      if (s.id == id) return s.frames;
    return 0;
  }

 private:
  struct Slot {
    uint32_t id = 0;
    uint64_t frames = 0;
  };
  std::mutex mutex_;
  Slot slots_[kSlots];
};

// Wall-clock milliseconds modulo 2^27: media time stamps are compared with
// the peer's clock, so they stay on the wall clock.
uint32_t MediaTimestampMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms & 0x7FFFFFFu);
}

using WBASELIB::PutLe16;
using WBASELIB::PutLe32;

// A thread that calls one function per frame period, paced on the monotonic
// clock from its start; Stop wakes it at once and joins it.
class FramePump {
 public:
  using Tick = void (*)(void* ctx, uint32_t frameIndex);
  ~FramePump() { Stop(); }
  bool Running() const { return thread_.joinable(); }
  void Start(std::chrono::microseconds period, Tick tick, void* ctx) {
    Stop();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = false;
    }
    thread_ = std::thread([this, period, tick, ctx] {
      auto next = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> lock(mutex_);
      for (uint32_t n = 0; !stop_; ++n) {
        lock.unlock();
        tick(ctx, n);
        lock.lock();
        next += period;
        // After a long stall the pump does not burst to catch up.
        const auto now = std::chrono::steady_clock::now();
        if (next < now - period) next = now;
        cv_.wait_until(lock, next, [this] { return stop_; });
      }
    });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    // A frame call on the pump thread that releases the device would join itself.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// Registered data sinks in a fixed list; called under the list's lock so that
// once RemoveDataSink returns the sink is never called again.
template <typename Sink>
class SinkList {
 public:
  static constexpr size_t kMax = 8;
  HRESULT Add(Sink* sink, void* user) {
    if (!sink) return E_POINTER;
    WBASELIB::WAutoLock guard(&lock_);
    for (size_t i = 0; i < count_; ++i)
      if (items_[i].sink == sink) {
        items_[i].user = user;
        return S_OK;
      }
    if (count_ == kMax) return kFail;
    items_[count_++] = {sink, user};
    return S_OK;
  }
  HRESULT Remove(Sink* sink) {
    WBASELIB::WAutoLock guard(&lock_);
    for (size_t i = 0; i < count_; ++i)
      if (items_[i].sink == sink) {
        items_[i] = items_[--count_];
        return S_OK;
      }
    return S_OK;
  }
  template <typename F>
  void ForEach(F&& f) {
    WBASELIB::WAutoLock guard(&lock_);
    for (size_t i = 0; i < count_; ++i) f(items_[i].sink, items_[i].user);
  }

 private:
  struct Item {
    Sink* sink;
    void* user;
  };
  WBASELIB::WLock lock_;
  Item items_[kMax] = {};
  size_t count_ = 0;
};

// ---- audio ----

class StandinAudioDevice : public IAudioDevice,
                           public IAudioEncSource,
                           public IStandinFrameCounter,
                           public FRAMEWORKSDK::CFrameUnknown {
 public:
  static constexpr uint32_t kPayloadBytes = 40;  // a 16 kbit/s frame
  static constexpr uint32_t kMaxSources = 64;

  StandinAudioDevice(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("StandinAudioDevice", outer, factory), devManager_(TakeDeviceManager(factory)) {
    // The capture stream first, then the play stream.
    streamId_ = NextStreamId(devManager_);
    playStreamId_ = NextStreamId(devManager_);
  }
  ~StandinAudioDevice() override {
    pump_.Stop();
    if (devManager_) devManager_->Release();
  }
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IAudioDevice) return GetInterface(static_cast<IAudioDevice*>(this), out);
    if (iid == IID_IAudioEncSource) return GetInterface(static_cast<IAudioEncSource*>(this), out);
    if (iid == IID_IStandinFrameCounter) return GetInterface(static_cast<IStandinFrameCounter*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }

  // IAudioDevice
  uint32_t GetStreamID() override { return streamId_; }
  uint32_t GetSourceStreamID(uint32_t sourceId) override {
    std::lock_guard<std::mutex> guard(sourceMutex_);
    if (sourceId == 0 || sourceId > kMaxSources || !sourceUsed_[sourceId - 1]) return 0;
    return sourceStreams_[sourceId - 1];
  }
  uint32_t GetCapDevicesCount() override { return 0; }
  HRESULT GetCapDeviceInfo(uint32_t, wchar_t*, uint32_t) override { return E_INVALIDARG; }
  uint32_t GetPlayDevicesCount() override { return 0; }
  HRESULT GetPlayDeviceInfo(uint32_t, wchar_t*, uint32_t) override { return E_INVALIDARG; }
  // No capture device is listed, so no index names one; the default device
  // (a negative index) is the synthetic one.
  HRESULT StartCapture(int32_t devIndex) override {
    if (devIndex >= 0) return E_NOTIMPL;
    std::lock_guard<std::mutex> guard(controlMutex_);
    if (!pump_.Running())
      pump_.Start(std::chrono::milliseconds(kStandinAudioFrameMs), &StandinAudioDevice::PumpTick, this);
    return S_OK;
  }
  HRESULT StopCapture() override {
    std::lock_guard<std::mutex> guard(controlMutex_);
    pump_.Stop();
    return S_OK;
  }
  HRESULT StartPlay(int32_t) override { return S_OK; }
  HRESULT StopPlay() override { return S_OK; }
  HRESULT StopAudioDevice() override { return StopCapture(); }
  HRESULT SetParam(uint32_t, const void*, uint32_t) override { return E_NOTIMPL; }
  HRESULT GetParam(uint32_t, void*, uint32_t) override { return E_NOTIMPL; }
  uint32_t AddSource(uint32_t, const void*) override {
    std::lock_guard<std::mutex> guard(sourceMutex_);
    for (uint32_t i = 0; i < kMaxSources; ++i) {
      if (!sourceUsed_[i]) {
        sourceUsed_[i] = true;
        sourceStreams_[i] = NextStreamId(devManager_);
        return i + 1;
      }
    }
    return 0;
  }
  HRESULT RemoveSource(uint32_t sourceId) override {
    std::lock_guard<std::mutex> guard(sourceMutex_);
    if (sourceId == 0 || sourceId > kMaxSources) return E_INVALIDARG;
    sourceUsed_[sourceId - 1] = false;
    return S_OK;
  }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return S_OK; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return S_OK; }
  // No sound card: a frame for a source that exists is taken and counted.
  HRESULT WriteSourceData(uint32_t sourceId, const uint8_t* data, uint32_t length) override {
    if (!data || length == 0 || !SourceExists(sourceId)) return kFail;
    counts_.Count(sourceId);
    return S_OK;
  }
  HRESULT GetSourceEnergy(uint32_t, int32_t* energy, int32_t* max, int32_t* min) override {
    return Zero(energy, max, min);
  }
  HRESULT GetCapEnergy(int32_t* energy, int32_t* max, int32_t* min) override { return Zero(energy, max, min); }
  uint32_t GetPlayStreamID() override { return playStreamId_; }
  HRESULT SetCapVolume(int32_t) override { return E_NOTIMPL; }
  HRESULT SetPlayVolume(int32_t) override { return E_NOTIMPL; }
  HRESULT SetCapMute(bool) override { return E_NOTIMPL; }
  HRESULT SetPlayMute(bool) override { return E_NOTIMPL; }
  HRESULT SetCapInputType(uint32_t) override { return E_NOTIMPL; }
  HRESULT SetPlaySoftMute(bool) override { return E_NOTIMPL; }
  HRESULT SetAudioEngine(int32_t) override { return E_NOTIMPL; }

  // IAudioEncSource
  HRESULT AddDataSink(IAudioDataSink* sink, void* userData) override { return sinks_.Add(sink, userData); }
  HRESULT RemoveDataSink(IAudioDataSink* sink) override { return sinks_.Remove(sink); }
  HRESULT EnableDataSink(bool enable) override {
    sinksEnabled_.store(enable);
    return S_OK;
  }

  uint64_t FramesReceived(uint32_t id) override { return counts_.Get(id); }

 private:
  static HRESULT Zero(int32_t* energy, int32_t* max, int32_t* min) {
    if (energy) *energy = 0;
    if (max) *max = 0;
    if (min) *min = 0;
    return S_OK;
  }
  bool SourceExists(uint32_t id) {
    std::lock_guard<std::mutex> guard(sourceMutex_);
    return id != 0 && id <= kMaxSources && sourceUsed_[id - 1];
  }
  static void PumpTick(void* ctx, uint32_t n) { static_cast<StandinAudioDevice*>(ctx)->DeliverFrame(n); }
  // One 20 ms frame: the 6-byte version-1 header (codec 0, encoder bit,
  // 16000 Hz, mono, a fixed level, time stamp, 20 ms), then the payload.
  void DeliverFrame(uint32_t n) {
    if (!sinksEnabled_.load()) return;
    const uint32_t ts = MediaTimestampMs();
    const uint32_t low = 0x10u | (1u << 6) | (40u << 9) | ((ts & 0xFFFFu) << 16);
    const uint32_t high = (ts >> 16) | (1u << 11);  // bits 32.. : time stamp 16-26, duration code 1 at 43-44
    PutLe32(frame_, low);
    PutLe16(frame_ + 4, high);
    for (uint32_t i = 0; i < kPayloadBytes; ++i) frame_[6 + i] = static_cast<uint8_t>(n * 31u + i);
    sinks_.ForEach([this](IAudioDataSink* sink, void* user) { sink->OnAudioData(frame_, sizeof frame_, user); });
  }

  std::mutex controlMutex_;
  FramePump pump_;
  SinkList<IAudioDataSink> sinks_;
  std::atomic<bool> sinksEnabled_{true};
  uint8_t frame_[6 + kPayloadBytes] = {};
  IAVDevManager* devManager_;
  uint32_t streamId_ = 0;
  uint32_t playStreamId_ = 0;
  std::mutex sourceMutex_;
  bool sourceUsed_[kMaxSources] = {};
  uint32_t sourceStreams_[kMaxSources] = {};
  FrameCounts counts_;
};

// ---- video ----

class StandinVideoDevice : public IVideoDevice,
                           public IVideoEncSource,
                           public IVideoRenderManager,
                           public IStandinFrameCounter,
                           public FRAMEWORKSDK::CFrameUnknown {
 public:
  static constexpr uint32_t kMaxFrameBytes = 64 * 1024;
  static constexpr uint32_t kDefaultWidth = 640;
  static constexpr uint32_t kDefaultHeight = 360;
  static constexpr uint32_t kDefaultBitrate = 256000;

  StandinVideoDevice(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("StandinVideoDevice", outer, factory) {
    IAVDevManager* manager = TakeDeviceManager(factory);
    streamId_ = NextStreamId(manager);
    if (manager) manager->Release();
  }
  ~StandinVideoDevice() override { pump_.Stop(); }
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IVideoDevice) return GetInterface(static_cast<IVideoDevice*>(this), out);
    if (iid == IID_IVideoEncSource) return GetInterface(static_cast<IVideoEncSource*>(this), out);
    if (iid == IID_IVideoRenderManager) return GetInterface(static_cast<IVideoRenderManager*>(this), out);
    if (iid == IID_IStandinFrameCounter) return GetInterface(static_cast<IStandinFrameCounter*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }

  // IVideoDevice
  uint32_t GetStmID() override { return streamId_; }
  uint32_t GetCapDevicesCount() override { return 0; }
  HRESULT GetCapDeviceInfo(uint32_t, wchar_t*, uint32_t) override { return E_INVALIDARG; }
  int32_t GetCapDeviceInfo(VideoCapDeviceDesc*, int32_t) override { return 0; }
  HRESULT NotifyCapDeviceChange() override { return S_OK; }
  HRESULT StartCapture(const Video_CapEnc_Param* param) override {
    std::lock_guard<std::mutex> guard(controlMutex_);
    if (param) StoreParam(*param);
    if (!pump_.Running()) {
      frame_.resize(kMaxFrameBytes);  // once per capture, never per frame
      pump_.Start(std::chrono::microseconds(1000000 / kStandinVideoFrameRate), &StandinVideoDevice::PumpTick,
                  this);
    }
    return S_OK;
  }
  HRESULT StopCapture() override {
    std::lock_guard<std::mutex> guard(controlMutex_);
    pump_.Stop();
    return S_OK;
  }
  HRESULT SetParam(const Video_CapEnc_Param* param) override {
    if (!param) return E_POINTER;
    StoreParam(*param);
    return S_OK;
  }
  HRESULT GetParam(Video_CapEnc_Param* param) override {
    if (!param) return E_POINTER;
    std::lock_guard<std::mutex> guard(paramMutex_);
    *param = param_;
    return S_OK;
  }
  uint32_t GetVideoInputCount() override { return 0; }
  HRESULT GetVideoInputInfo(uint32_t, wchar_t*, uint32_t, uint32_t*) override { return E_INVALIDARG; }
  HRESULT Enable(bool enable) override {
    enabled_.store(enable);
    return S_OK;
  }

  // IVideoEncSource
  HRESULT AddDataSink(IVideoDataSink* sink, void* context) override { return sinks_.Add(sink, context); }
  HRESULT RemoveDataSink(IVideoDataSink* sink) override { return sinks_.Remove(sink); }
  HRESULT AdjustVideoParamByWndSize(uint32_t, uint32_t) override { return S_OK; }
  HRESULT SetEncodeBitrate(uint32_t bitsPerSecond) override {
    std::lock_guard<std::mutex> guard(paramMutex_);
    param_.EncParam.nBitRate = bitsPerSecond;
    return S_OK;
  }
  HRESULT SetRangeChangeCallback(IBandwidthAdaptationRangeChange*) override { return S_OK; }
  HRESULT OnSessionEvent(const uint8_t*, uint32_t, uint32_t) override { return S_OK; }

  // IVideoRenderManager (the local preview and any render written to)
  uint32_t GetRenderStreamID(uint32_t) override { return 0; }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return S_OK; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return S_OK; }
  HRESULT WriteRenderSample(uint32_t renderId, const uint8_t* frame, uint32_t length, uint32_t) override {
    if (renderId == 0 || !frame || length == 0) return kFail;
    counts_.Count(renderId);
    return S_OK;
  }
  HRESULT GetRenderWinPos(uint32_t, RenderRect*) override { return kFail; }

  uint64_t FramesReceived(uint32_t id) override { return counts_.Get(id); }

 private:
  void StoreParam(const Video_CapEnc_Param& p) {
    std::lock_guard<std::mutex> guard(paramMutex_);
    param_ = p;
  }
  static void PumpTick(void* ctx, uint32_t n) { static_cast<StandinVideoDevice*>(ctx)->DeliverFrame(n); }
  // One encoded frame: the 8-byte version-1 header (codec, key frame every
  // key interval, width / 8, height / 8, time stamp), then a payload sized
  // for the target bit rate.
  void DeliverFrame(uint32_t n) {
    if (!enabled_.load()) return;
    uint32_t width, height, bitrate, keyInterval, codec;
    {
      std::lock_guard<std::mutex> guard(paramMutex_);
      width = param_.CapParam.nWidth ? param_.CapParam.nWidth : kDefaultWidth;
      height = param_.CapParam.nHeight ? param_.CapParam.nHeight : kDefaultHeight;
      bitrate = param_.EncParam.nBitRate ? param_.EncParam.nBitRate : kDefaultBitrate;
      keyInterval = param_.EncParam.nKeyFrameInterval ? param_.EncParam.nKeyFrameInterval : kStandinVideoFrameRate;
      codec = param_.EncParam.nEncoderID & 0xFu;
    }
    const bool key = n % keyInterval == 0;
    const uint32_t ts = MediaTimestampMs();
    const uint32_t low = codec | (key ? 0x10u : 0u) | (1u << 5) | (((width / 8) & 0xFFFu) << 8) |
                         (((height / 8) & 0xFFFu) << 20);
    const uint32_t high = ts & 0x7FFFFFFu;  // bits 32-58; no extension bytes
    uint8_t* f = frame_.data();
    PutLe32(f, low);
    PutLe32(f + 4, high);
    uint32_t payload = bitrate / 8 / kStandinVideoFrameRate;
    if (key) payload *= 2;
    if (payload < 16) payload = 16;
    if (payload > kMaxFrameBytes - 8) payload = kMaxFrameBytes - 8;
    for (uint32_t i = 0; i < payload; ++i) f[8 + i] = static_cast<uint8_t>(n * 131u + i);
    const uint32_t length = 8 + payload;
    sinks_.ForEach([&](IVideoDataSink* sink, void* context) { sink->OnVideoData(context, f, length, key); });
  }

  std::mutex controlMutex_;
  FramePump pump_;
  SinkList<IVideoDataSink> sinks_;
  std::atomic<bool> enabled_{true};
  std::mutex paramMutex_;
  Video_CapEnc_Param param_;
  std::vector<uint8_t> frame_;
  FrameCounts counts_;
  uint32_t streamId_ = 0;
};

class StandinVideoRenderManager : public IVideoRenderManager,
                                  public IStandinFrameCounter,
                                  public FRAMEWORKSDK::CFrameUnknown {
 public:
  // The remote video render manager numbers its renders' streams.
  StandinVideoRenderManager(IUnknown* outer, IComponentFactory* factory)
      : StandinVideoRenderManager("StandinVideoRenderManager", outer, factory) {
    devManager_ = TakeDeviceManager(factory);
  }
  StandinVideoRenderManager(const char* name, IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown(name, outer, factory) {}
  ~StandinVideoRenderManager() override {
    if (devManager_) devManager_->Release();
  }
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IVideoRenderManager) return GetInterface(static_cast<IVideoRenderManager*>(this), out);
    if (iid == IID_IStandinFrameCounter) return GetInterface(static_cast<IStandinFrameCounter*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
  // There is no AddRender here: a render gets its stream id when it is
  // first asked for (as the receiver does when it starts), and keeps it.
  uint32_t GetRenderStreamID(uint32_t renderId) override {
    if (renderId == 0 || !devManager_) return 0;
    std::lock_guard<std::mutex> guard(streamMutex_);
    RenderStream* free = nullptr;
    for (auto& r : streams_) {
      if (r.renderId == renderId) return r.streamId;
      if (r.renderId == 0 && !free) free = &r;
    }
    if (!free) return 0;
    free->renderId = renderId;
    free->streamId = devManager_->GetNextLocalStmID();
    return free->streamId;
  }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return S_OK; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return S_OK; }
  HRESULT WriteRenderSample(uint32_t renderId, const uint8_t* frame, uint32_t length, uint32_t) override {
    if (renderId == 0 || !frame || length == 0) return kFail;
    counts_.Count(renderId);
    return S_OK;
  }
  HRESULT GetRenderWinPos(uint32_t, RenderRect*) override { return kFail; }
  uint64_t FramesReceived(uint32_t id) override { return counts_.Get(id); }

 private:
  struct RenderStream {
    uint32_t renderId = 0;
    uint32_t streamId = 0;
  };
  FrameCounts counts_;
  IAVDevManager* devManager_ = nullptr;
  std::mutex streamMutex_;
  RenderStream streams_[FrameCounts::kSlots];
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinAudioDevice(IUnknown* outer, IComponentFactory* factory,
                                                              HRESULT* result) {
  return CreateComponentInstance<StandinAudioDevice>(outer, factory, result);
}
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinVideoDevice(IUnknown* outer, IComponentFactory* factory,
                                                              HRESULT* result) {
  return CreateComponentInstance<StandinVideoDevice>(outer, factory, result);
}
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinVideoRenderManager(IUnknown* outer, IComponentFactory* factory,
                                                                     HRESULT* result) {
  return CreateComponentInstance<StandinVideoRenderManager>(outer, factory, result);
}
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinRenderManager(const char* name, IUnknown* outer,
                                                                IComponentFactory* factory, HRESULT* result) {
  auto* obj = new (std::nothrow) StandinVideoRenderManager(name, outer, factory);
  if (result) *result = obj ? S_OK : E_OUTOFMEMORY;
  return obj ? static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(obj) : nullptr;
}

uint64_t StandinFramesReceived(IUnknown* device, uint32_t id) {
  if (!device) return 0;
  void* p = nullptr;
  if (device->QueryInterface(IID_IAudioDevice, &p) == S_OK && p) {
    // The real audio device counts the frames written into its sources too.
    auto* audio = static_cast<IAudioDevice*>(p);
    auto* real = dynamic_cast<av_device::CAudioDevice*>(audio);
    const uint64_t frames = real ? real->FramesReceived(id) : 0;
    audio->Release();
    if (real) return frames;
  }
  p = nullptr;
  if (device->QueryInterface(IID_IVideoRenderManager, &p) == S_OK && p) {
    // So does the real render manager for the frames written into its renders.
    auto* renders = static_cast<IVideoRenderManager*>(p);
    auto* real = dynamic_cast<av_device::CVideoRenderManager*>(renders);
    const uint64_t frames = real ? real->FramesReceived(id) : 0;
    renders->Release();
    if (real) return frames;
  }
  p = nullptr;
  if (device->QueryInterface(IID_IStandinFrameCounter, &p) != S_OK || !p) return 0;
  auto* counter = static_cast<IStandinFrameCounter*>(p);
  const uint64_t frames = counter->FramesReceived(id);
  counter->Release();
  return frames;
}
