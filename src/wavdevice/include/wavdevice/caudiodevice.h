#pragma once
// The audio device component ("AudioDevice"): the one object through which
// the rest of the system captures, encodes, mixes and plays audio.
//
// The process-wide audio engine calls back with captured and wanted PCM on
// the platform's audio threads. Those callbacks only copy into a pool of 32
// buffers (the play callback also reads the player mix group); the device's
// own thread hands the blocks on to the sinks, cuts 20 ms frames from a
// one-second accumulator, encodes them through the capture processor and
// gives each packet, header first, to the encoded data sinks (the media
// senders). Received packets go into the player mix group, whose mix the
// engine plays.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "framework/componentmodule.h"
#include "framework/frameunknown.h"
#include "framework/timermanager.h"
#include "framework/wlock.h"
#include "framework/wthread.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/bufferpool.h"
#include "mediacommon/mediaformats.h"
#include "wavdevice/audioengine.h"
#include "wavdevice/avdevmanager.h"

struct IConfigCenter;
namespace monitor {
struct IMonitor;
}
namespace audio_filter {
class CAudioGroup;
class CAudioProcesser;
}  // namespace audio_filter

namespace av_device {

// One pooled block on its way from an engine callback to the device thread.
class CAudioBuffer : public WBASELIB::WFlexBuffer {
 public:
  static constexpr uint32_t kRawCapture = 1;
  static constexpr uint32_t kProcessedCapture = 2;
  static constexpr uint32_t kPlay = 3;
  explicit CAudioBuffer(uint32_t size = 0) : WFlexBuffer(size) {}
  uint32_t kind = 0;
};

// Receives the echo delay detection results: state 1 delay found (ms), 0
// failed (delay 0) or not started (-1), 2 the test file ended.
class IAudioDelayDetectCallback {
 public:
  virtual void OnDelayDetect(int32_t state, int32_t delayMs) = 0;

 protected:
  ~IAudioDelayDetectCallback() = default;
};

// The services a device works with; each may be null. The device takes its
// own reference on each.
struct AudioDeviceServices {
  IConfigCenter* config = nullptr;
  monitor::IMonitor* monitor = nullptr;
  IAVDevManager* devManager = nullptr;
  IAudioEngine* engine = nullptr;
};

class CAudioDevice final : public IAudioDevice,
                           public IAudioEncSource,
                           public IAudioEngineCallback,
                           public FRAMEWORKSDK::CFrameUnknown,
                           private WBASELIB::WThread {
 public:
  static constexpr uint32_t kPoolBuffers = 32;
  static constexpr uint32_t kMixStepMs = 10;
  static constexpr uint32_t kFrameMs = 20;
  static constexpr uint32_t kEncodeOutBytes = 512;
  static constexpr uint32_t kDurationReportMs = 60000;
  static constexpr uint32_t kRecordIntervalMs = 15000;
  static constexpr uint32_t kNameBytes = 512;
  // Thread messages.
  static constexpr uint32_t kMsgCapReset = 201;
  static constexpr uint32_t kMsgPlayTimer = 202;
  static constexpr uint32_t kMsgCapTimer = 203;
  // The engine's platform device failed: update the devices off the audio thread.
  static constexpr uint32_t kMsgDeviceFailed = 204;

  // Class-table create function: services from the media environment.
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);
  // The same with services given by the caller (factory only for timers).
  CAudioDevice(IUnknown* outer, IComponentFactory* factory, const AudioDeviceServices& services, HRESULT* result);
  ~CAudioDevice() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IAudioDevice
  uint32_t GetStreamID() override { return localStmId_; }
  uint32_t GetSourceStreamID(uint32_t sourceId) override;
  uint32_t GetCapDevicesCount() override;
  HRESULT GetCapDeviceInfo(uint32_t index, wchar_t* name, uint32_t size) override;
  uint32_t GetPlayDevicesCount() override;
  HRESULT GetPlayDeviceInfo(uint32_t index, wchar_t* name, uint32_t size) override;
  HRESULT StartCapture(int32_t devIndex) override;
  HRESULT StopCapture() override;
  HRESULT StartPlay(int32_t devIndex) override;
  HRESULT StopPlay() override;
  HRESULT StopAudioDevice() override;
  HRESULT SetParam(uint32_t id, const void* value, uint32_t size) override;
  HRESULT GetParam(uint32_t id, void* value, uint32_t size) override;
  uint32_t AddSource(uint32_t kind, const void* format) override;
  HRESULT RemoveSource(uint32_t sourceId) override;
  HRESULT SetSyncTime(uint32_t sourceId, IPlaySyncTime* clock) override;
  HRESULT SetReversedDataCallback(uint32_t sourceId, IReversedDataCb* callback) override;
  HRESULT WriteSourceData(uint32_t sourceId, const uint8_t* data, uint32_t length) override;
  HRESULT GetSourceEnergy(uint32_t sourceId, int32_t* energy, int32_t* max, int32_t* min) override;
  HRESULT GetCapEnergy(int32_t* energy, int32_t* max, int32_t* min) override;
  uint32_t GetPlayStreamID() override { return playStmId_; }
  HRESULT SetCapVolume(int32_t volume) override;
  HRESULT SetPlayVolume(int32_t volume) override;
  HRESULT SetCapMute(bool mute) override;
  HRESULT SetPlayMute(bool mute) override;
  HRESULT SetCapInputType(uint32_t inputType) override;
  HRESULT SetPlaySoftMute(bool mute) override;
  HRESULT SetAudioEngine(int32_t engineIndex) override;

  // The rest of the device's operations (not on the shared interface).
  HRESULT StartAudioDevice(int32_t capIndex, int32_t playIndex);
  uint32_t GetEncoderCount();
  HRESULT AddPlayDataSink(IAudioDataSink* sink, void* user);
  HRESULT RemovePlayDataSink(IAudioDataSink* sink);
  HRESULT AddCapDataSink(IAudioDataSink* sink, void* user);
  HRESULT RemoveCapDataSink(IAudioDataSink* sink);
  HRESULT AddCapRawDataSink(IAudioDataSink* sink, void* user);
  HRESULT RemoveCapRawDataSink(IAudioDataSink* sink);
  HRESULT AddCapProcDataSink(IAudioDataSink* sink, void* user);
  HRESULT RemoveCapProcDataSink(IAudioDataSink* sink);
  HRESULT AddMixDataSink(IAudioDataSink* sink, void* user);
  HRESULT RemoveMixDataSink(IAudioDataSink* sink);
  HRESULT GetPlayDataFormat(WAVEFORMATEX* format);
  HRESULT GetCapRawDataFormat(WAVEFORMATEX* format);
  HRESULT GetCapProcDataFormat(WAVEFORMATEX* format);
  HRESULT GetMixDataFormat(WAVEFORMATEX* format);
  bool SourceIsExist(uint32_t sourceId);
  HRESULT SetSourceVolume(uint32_t sourceId, int32_t volume);
  HRESULT GetSourceVolume(uint32_t sourceId, int32_t* volume, int32_t* max, int32_t* min);
  HRESULT SelectSource(uint32_t sourceId, bool exclusive);
  HRESULT GetPlayEnergy(int32_t* energy, int32_t* max, int32_t* min);
  HRESULT GetCapVolume(int32_t* volume, int32_t* max, int32_t* min);
  HRESULT GetPlayVolume(int32_t* volume, int32_t* max, int32_t* min);
  HRESULT GetCapMute(bool* mute);
  HRESULT GetPlayMute(bool* mute);
  HRESULT GetCapInputType(uint32_t* type);
  HRESULT SetPlayLocal(bool play);
  HRESULT GetPlayLocal(bool* play);
  HRESULT GetPlaySoftMute(bool* mute);
  HRESULT StartDelayDetect(const char* path, uint32_t length, IAudioDelayDetectCallback* callback);
  HRESULT StopDelayDetect();
  HRESULT SetEchoDelayTime(int32_t delayMs);
  HRESULT NotifyAudioDeviceChange();
  HRESULT SetSourceOption(uint32_t sourceId, uint32_t* rate, uint32_t* channels);

  // IAudioEncSource
  HRESULT AddDataSink(IAudioDataSink* sink, void* user) override { return AddCapDataSink(sink, user); }
  HRESULT RemoveDataSink(IAudioDataSink* sink) override { return RemoveCapDataSink(sink); }
  HRESULT EnableDataSink(bool enable) override;

  // IAudioEngineCallback
  int32_t HandlePlayCallback(int16_t* buffer, uint32_t length) override;
  int32_t HandleCaptureCallback(const uint8_t* data, uint32_t length) override;
  int32_t HandleCaptureProcessedCallback(const uint8_t* data, uint32_t length) override;
  int32_t HandleDelayDetectCallback(int32_t state, int32_t delayMs) override;
  int32_t HandleDeviceChangeCallback(int32_t type, int32_t index) override;

  // State a caller (and a test) can look at.
  WAVEFORMATEX Format() const;
  uint32_t FrameBytes() const { return frameBytes_; }
  bool CaptureOn() const { return capOn_.load(); }
  bool PlayOn() const { return playOn_.load(); }
  bool EngineInitialised() const { return engineInit_; }
  // Frames written into a source since it was added (0 for an unknown one).
  uint64_t FramesReceived(uint32_t sourceId);
  // Encoded packets handed to the encoded data sinks so far.
  uint64_t PacketsSent() const { return packetsSent_.load(); }
  // Posts a capture reset to the device thread (as a capture watchdog would).
  void PostCapReset() { PostToThread(kMsgCapReset); }
  // Wake-ups of the device thread so far (each return from its wait; for
  // tests of the idle thread).
  uint64_t ThreadWakeups() const { return threadWakeups_.load(); }

 private:
  struct SinkEntry {
    IAudioDataSink* sink;
    void* user;
  };
  // A list of sinks under its own lock; a sink is listed at most once.
  class SinkList {
   public:
    SinkList() { entries_.reserve(8); }
    HRESULT Add(IAudioDataSink* sink, void* user);
    HRESULT Remove(IAudioDataSink* sink);
    bool Empty();
    bool EmptyUnlocked() const { return count_.load() == 0; }
    void Deliver(const uint8_t* data, uint32_t length);
    void Clear();
    WBASELIB::WLock lock;
    std::vector<SinkEntry> entries_;

   private:
    std::atomic<uint32_t> count_{0};
  };
  struct SourceEntry {
    uint32_t remoteStmId;
    uint64_t frames;
  };

  uint32_t ThreadProcEx() override;
  void HandleProcessedBlock(const uint8_t* data, uint32_t length);
  void EncodeFrame(const uint8_t* frame);
  void ProcessCapReset();
  void CheckCapSampleRate(uint32_t now, uint32_t length);
  void WriteRecord(const char* title, int32_t devIndex, const char* devName, uint32_t bytes, uint32_t elapsed);
  void CheckAvconfigParmChanges();
  WAVEFORMATEX WantedFormat();
  bool BuildFormat(const WAVEFORMATEX& format);
  bool CreateProcessor();
  void TearDownMedia();
  HRESULT InitAudioEngine();
  HRESULT StartDirection(bool capture, int32_t index);
  HRESULT StopDirection(bool capture);
  void FreeTimer(std::shared_ptr<IKvTimer>& timer);
  template <class F>
  HRESULT EngineOp(F op) {
    WBASELIB::WAutoLock l(&mainLock_);
    if (!engine_) return static_cast<HRESULT>(0x80004002);
    return op(engine_);
  }

  IConfigCenter* config_ = nullptr;
  monitor::IMonitor* monitor_ = nullptr;
  IAVDevManager* devManager_ = nullptr;
  IAudioEngine* engine_ = nullptr;

  uint32_t localStmId_ = 0;
  uint32_t playStmId_ = 0;

  WBASELIB::WLock mainLock_;
  WBASELIB::WLock nameLock_;  // the two device names, read by the statistics records
  std::atomic<bool> capOn_{false};
  std::atomic<int32_t> capIndex_{-1};
  char capName_[kNameBytes] = {};
  std::atomic<bool> playOn_{false};
  std::atomic<int32_t> playIndex_{-1};
  char playName_[kNameBytes] = {};
  bool engineInit_ = false;
  int32_t engineIndex_ = -1;

  uint32_t paramAec_ = 0;
  uint32_t paramNs_ = 0;
  uint32_t paramVad_ = 0;
  uint32_t paramAgc_ = 0;
  uint32_t paramCapVolAuto_ = 0;
  std::atomic<uint32_t> capMute_{0};
  uint32_t playMute_ = 0;
  std::atomic<bool> playSoftMute_{false};
  std::atomic<bool> mixMode_{false};

  // Format, accumulator and processor: the format rebuild swaps them while
  // the device thread may be encoding, so both take the encode lock.
  mutable WBASELIB::WLock encodeLock_;
  WAVEFORMATEX format_{};
  uint32_t frameBytes_ = 0;
  std::unique_ptr<uint8_t[]> accumulator_;
  uint32_t accumulatorBytes_ = 0;
  uint32_t fill_ = 0;  // touched only by the device thread (and the rebuild under the encode lock)
  uint8_t encodeOut_[kEncodeOutBytes] = {};
  audio_filter::CAudioProcesser* processor_ = nullptr;

  std::unique_ptr<audio_filter::CAudioGroup> playerGroup_;
  std::atomic<bool> playerGroupOk_{false};
  std::atomic<uint32_t> loopbackSrc_{0};
  std::atomic<bool> playLocal_{false};

  WBASELIB::WLock inOutLock_;
  std::unique_ptr<audio_filter::CAudioGroup> inOutGroup_;
  uint32_t playSrcId_ = 0;
  uint32_t mixCapProcSrcId_ = 0;
  std::unique_ptr<uint8_t[]> mixBuffer_;
  uint32_t mixBufferBytes_ = 0;
  uint32_t mixClock_ = 0;

  // The device thread waits on the pool alone: between buffers it sleeps
  // until the next 10 ms mix step is due (without a mix group, until a
  // buffer or a message comes). A message sets this flag and wakes the wait.
  std::atomic<bool> msgPending_{false};
  std::atomic<uint64_t> threadWakeups_{0};

  // Processed capture that only the encoder takes is handed to the device
  // thread a whole encoder frame at a time: the engine's 10 ms blocks are
  // gathered here, on the engine's capture thread, so the thread wakes once
  // per frame rather than once per block (the encoder could not start a
  // frame earlier anyway). Touched by the capture callback, and by the
  // capture stop and the destructor once the engine's capture has stopped.
  CAudioBuffer* pendingProc_ = nullptr;
  // One encoder frame (20 ms) of the device format; set with the format.
  std::atomic<uint32_t> procBatchBytes_{0};
  void QueuePendingProcessed();
  bool PostToThread(uint32_t id);
  // The thread's wait for the next buffer, in ms (kInfinite: none due).
  uint32_t DataWaitMs();
  void WakeThread();
  void SignalStop() override;
  // Timer records post their message through this (as PostThreadMsgCallback
  // does) and wake the thread.
  static bool PostTimerMsg(uint32_t msgId, uint32_t timerId, uint64_t param, uint64_t reserved, void* user);

  std::atomic<bool> sendEnable_{true};
  std::atomic<uint64_t> packetsSent_{0};

  WBASELIB::WLock sourceLock_;
  std::map<uint32_t, SourceEntry> sources_;

  SinkList capSinks_;      // encoded
  SinkList capRawSinks_;   // raw capture PCM
  SinkList capProcSinks_;  // processed capture PCM
  SinkList playSinks_;     // play PCM
  SinkList mixSinks_;      // in-out mix (under inOutLock_ as well)

  std::shared_ptr<IKvTimer> capTimer_;
  std::shared_ptr<IKvTimer> playTimer_;
  uint32_t capStart_ = 0;
  uint32_t playStart_ = 0;

  // Statistics.
  uint32_t lastCapRecord_ = 0;
  uint32_t lastPlayRecord_ = 0;
  uint32_t lastBitrateLine_ = 0;
  std::atomic<uint32_t> rawRate_{0};
  std::atomic<uint32_t> rawChannels_{0};
  uint32_t rateWindowStart_ = 0;
  uint32_t rateWindowBytes_ = 0;
  uint32_t deviationStart_ = 0;
  uint32_t deviationCount_ = 0;
  double deviationSum_ = 0;
  uint32_t resetCount_ = 0;
  uint32_t resetReportCount_ = 0;

  IAudioDelayDetectCallback* delayCallback_ = nullptr;

  WBASELIB::WPoolTemplate<CAudioBuffer> pool_{kPoolBuffers, 0};
  bool threadStarted_ = false;
};

}  // namespace av_device
