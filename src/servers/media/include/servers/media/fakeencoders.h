#pragma once
// The encoded side of a fake camera and a fake microphone: the media senders
// attach to them as data sinks, the test (or a frame thread) hands them
// frames, and every call a sender makes on its encoder is recorded.
// Header-only and free of any test library: the main program's demo
// publisher uses them as well as the tests.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/frameunknown.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"

namespace servers::media {

// Reference counting shared by the fakes. Objects are owned by their user
// (a test, a factory, the media bot) and never delete themselves, so the
// count can be read after the code using them let go.
class FakeRefCount {
 public:
  uint32_t AddRefImpl() { return ++refs_; }
  uint32_t ReleaseImpl() { return refs_ > 0 ? --refs_ : 0; }
  uint32_t Refs() const { return refs_; }

 private:
  std::atomic<uint32_t> refs_{1};
};

// Calls are recorded up to this many per kind, so an encoder feeding a
// long-running demo meeting does not grow without bound.
inline constexpr size_t kFakeEncoderMaxRecords = 1024;

template <typename T>
void FakeEncoderRecord(std::vector<T>& records, const T& value) {
  if (records.size() < kFakeEncoderMaxRecords) records.push_back(value);
}

// Attached data sinks of one encoder, in attach order. Frames go to the most
// recently attached sink. Delivery holds the lock, so a sink is never called
// after its RemoveDataSink returned (the sender may be destroyed right
// after); the lock is recursive so a sink may detach from inside a frame.
template <typename Sink>
class FakeSinkList {
 public:
  void Add(Sink* sink, void* context) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    sinks_.emplace_back(sink, context);
  }
  void Remove(Sink* sink) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    std::erase_if(sinks_, [sink](const std::pair<Sink*, void*>& s) { return s.first == sink; });
  }
  size_t Count() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return sinks_.size();
  }
  // The first sink attached, or null.
  Sink* First() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return sinks_.empty() ? nullptr : sinks_.front().first;
  }
  // Calls fn(sink, context) for the latest sink; false when none is attached.
  template <typename Fn>
  bool CallLatest(Fn&& fn) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (sinks_.empty()) return false;
    const std::pair<Sink*, void*> s = sinks_.back();
    fn(s.first, s.second);
    return true;
  }

 private:
  std::recursive_mutex mu_;
  std::vector<std::pair<Sink*, void*>> sinks_;
};

// The encoded-video side of a camera. GetParam answers the current encode
// bit rate (the last one the sender set) and frame rate.
class FakeVideoEncSource : public IVideoEncSource, public FakeRefCount {
 public:
  explicit FakeVideoEncSource(uint32_t bitRate = 512000, uint32_t frames = 25)
      : encodeBitrate(bitRate), frameRate(frames) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IVideoEncSource) {
      *out = static_cast<IVideoEncSource*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT AddDataSink(IVideoDataSink* sink, void* context) override {
    sinks_.Add(sink, context);
    return S_OK;
  }
  HRESULT RemoveDataSink(IVideoDataSink* sink) override {
    sinks_.Remove(sink);
    return S_OK;
  }
  HRESULT GetParam(Video_CapEnc_Param* param) override {
    if (param == nullptr) return E_POINTER;
    *param = Video_CapEnc_Param();
    param->EncParam.nBitRate = encodeBitrate.load();
    param->EncParam.nFrameRate = frameRate.load();
    return S_OK;
  }
  HRESULT AdjustVideoParamByWndSize(uint32_t width, uint32_t height) override {
    std::lock_guard<std::mutex> g(recordMu_);
    FakeEncoderRecord(wndSizes_, std::make_pair(width, height));
    return S_OK;
  }
  HRESULT SetEncodeBitrate(uint32_t bitsPerSecond) override {
    {
      std::lock_guard<std::mutex> g(recordMu_);
      FakeEncoderRecord(bitrates_, bitsPerSecond);
    }
    encodeBitrate.store(bitsPerSecond);
    bitrateCalls.fetch_add(1);
    uint32_t low = lowestBitrate.load();
    while (bitsPerSecond < low && !lowestBitrate.compare_exchange_weak(low, bitsPerSecond)) {
    }
    return S_OK;
  }
  HRESULT SetRangeChangeCallback(IBandwidthAdaptationRangeChange* callback) override {
    rangeCallback.store(callback);
    return S_OK;
  }
  HRESULT OnSessionEvent(const uint8_t*, uint32_t, uint32_t event) override {
    std::lock_guard<std::mutex> g(recordMu_);
    FakeEncoderRecord(events_, event);
    return S_OK;
  }

  // Hands one encoded frame to the attached sink; false when none is.
  bool Deliver(const uint8_t* frame, uint32_t length, bool keyFrame) {
    return sinks_.CallLatest(
        [&](IVideoDataSink* sink, void* context) { sink->OnVideoData(context, frame, length, keyFrame); });
  }
  bool Deliver(const std::vector<uint8_t>& frame, bool keyFrame) {
    return Deliver(frame.data(), static_cast<uint32_t>(frame.size()), keyFrame);
  }

  bool Attached() { return sinks_.Count() != 0; }
  size_t SinkCount() { return sinks_.Count(); }
  IVideoDataSink* Sink() { return sinks_.First(); }

  // What the sender asked of the encoder, in call order (the first
  // kFakeEncoderMaxRecords calls).
  std::vector<uint32_t> Bitrates() {
    std::lock_guard<std::mutex> g(recordMu_);
    return bitrates_;
  }
  std::vector<uint32_t> Events() {
    std::lock_guard<std::mutex> g(recordMu_);
    return events_;
  }
  std::vector<std::pair<uint32_t, uint32_t>> WndSizes() {
    std::lock_guard<std::mutex> g(recordMu_);
    return wndSizes_;
  }

  // The encode parameters GetParam answers (bit/s, frames per second).
  std::atomic<uint32_t> encodeBitrate;
  std::atomic<uint32_t> frameRate;
  std::atomic<uint32_t> bitrateCalls{0};
  std::atomic<uint32_t> lowestBitrate{0xFFFFFFFFu};
  std::atomic<IBandwidthAdaptationRangeChange*> rangeCallback{nullptr};

 private:
  FakeSinkList<IVideoDataSink> sinks_;
  std::mutex recordMu_;
  std::vector<uint32_t> bitrates_;
  std::vector<uint32_t> events_;
  std::vector<std::pair<uint32_t, uint32_t>> wndSizes_;
};

// The encoded-audio side of a microphone.
class FakeAudioEncSource : public IAudioEncSource, public FakeRefCount {
 public:
  static constexpr uint32_t kBitrateParam = 4117;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IAudioEncSource) {
      *out = static_cast<IAudioEncSource*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT AddDataSink(IAudioDataSink* sink, void* userData) override {
    sinks_.Add(sink, userData);
    return S_OK;
  }
  HRESULT RemoveDataSink(IAudioDataSink* sink) override {
    sinks_.Remove(sink);
    return S_OK;
  }
  // Every call is recorded as (id, value); the value is read only when it
  // is four bytes, else 0.
  HRESULT SetParam(uint32_t id, const void* value, uint32_t size) override {
    uint32_t v = 0;
    if (value != nullptr && size == 4) std::memcpy(&v, value, 4);
    {
      std::lock_guard<std::mutex> g(recordMu_);
      FakeEncoderRecord(params_, std::make_pair(id, v));
    }
    if (id == kBitrateParam && value != nullptr && size == 4) bitrate.store(v);
    return S_OK;
  }
  HRESULT GetParam(uint32_t, void*, uint32_t) override { return E_FAIL; }
  HRESULT EnableDataSink(bool) override { return S_OK; }

  bool Deliver(const uint8_t* frame, uint32_t length) {
    return sinks_.CallLatest([&](IAudioDataSink* sink, void* user) { sink->OnAudioData(frame, length, user); });
  }

  bool Attached() { return sinks_.Count() != 0; }
  size_t SinkCount() { return sinks_.Count(); }
  IAudioDataSink* Sink() { return sinks_.First(); }

  std::vector<std::pair<uint32_t, uint32_t>> Params() {
    std::lock_guard<std::mutex> g(recordMu_);
    return params_;
  }

  // The last encode bit rate set (bit/s), 0 before any.
  std::atomic<uint32_t> bitrate{0};

 private:
  FakeSinkList<IAudioDataSink> sinks_;
  std::mutex recordMu_;
  std::vector<std::pair<uint32_t, uint32_t>> params_;
};

}  // namespace servers::media
