#include "wavdevice/screencapservice.h"

#include <algorithm>

#include "framework/wtime.h"
#include "mediacommon/devlog.h"

namespace screen_capture_lib {

namespace {
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);
constexpr uint32_t kMaxFrameRate = 30;
}  // namespace

bool ScreenFrameGate::AllowFrame() {
  const uint32_t now = clock_();
  if (!windowOpen_) {
    // The first picture only opens the window.
    windowOpen_ = true;
    windowStart_ = now;
    passed_ = 0;
    return false;
  }
  const uint32_t elapsed = now - windowStart_;
  if (elapsed == 0) return false;
  if (static_cast<uint64_t>(passed_ + 1) * 1000u / elapsed > target_) return false;
  ++passed_;
  if (elapsed >= 1000) {
    windowStart_ = now;
    passed_ = 0;
  }
  return true;
}

void ScreenFrameGate::SetFrameRate(uint32_t fps) {
  if (fps == 0) return;
  target_ = std::min(fps, kMaxFrameRate);
}

ScreenCapServiceImpl::ScreenCapServiceImpl(ScreenFrameGate::Clock clock)
    : CFrameUnknown("ScreenCapService", nullptr, nullptr), clock_(clock ? clock : &WBASELIB::GetTickMs) {
  // A handful of sinks at most: the list never grows while frames flow.
  sinks_.reserve(4);
}

ScreenCapServiceImpl::~ScreenCapServiceImpl() {
  WBASELIB::WAutoLock guard(&listLock_);
  if (source_) source_->SetDataSink(nullptr);
  source_ = nullptr;
  sinks_.clear();
}

HRESULT ScreenCapServiceImpl::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return kPointer;
  if (iid == IID_IScreenCapService) return GetInterface(static_cast<IScreenCapService*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT ScreenCapServiceImpl::AddScreenDataSink(IScreenDataSink* sink) {
  DEV_LOG(2, "INF:ScreenCapService::AddScreenDataSink pSink[%p] .\n", static_cast<void*>(sink));
  if (!sink) return kPointer;
  WBASELIB::WAutoLock guard(&listLock_);
  for (const Entry& e : sinks_)
    if (e.sink == sink) return S_OK;
  sinks_.push_back(Entry{sink, kDefaultFrameRate, ScreenFrameGate(clock_)});
  sourceRate_ = std::max(sourceRate_, kDefaultFrameRate);
  if (sinks_.size() == 1 && source_) {
    source_->SetDataSink(this);
    source_->SetFrameRate(this, sourceRate_);
  }
  return S_OK;
}

HRESULT ScreenCapServiceImpl::AddScreenDataSink(IScreenDataSink* sink, uint32_t frameRate) {
  DEV_LOG(2, "INF:ScreenCapService::AddScreenDataSink pSink[%p] nframerate[%d] .\n", static_cast<void*>(sink),
          static_cast<int>(frameRate));
  if (!sink) return kPointer;
  WBASELIB::WAutoLock guard(&listLock_);
  if (sinks_.empty()) return S_OK;
  uint32_t highest = sourceRate_;
  for (Entry& e : sinks_) {
    if (e.sink == sink) {
      e.frameRate = frameRate;
      e.gate.SetFrameRate(frameRate);
    }
    highest = std::max(highest, e.frameRate);
  }
  if (highest != sourceRate_) {
    sourceRate_ = highest;
    if (source_) source_->SetFrameRate(this, sourceRate_);
  }
  return S_OK;
}

HRESULT ScreenCapServiceImpl::RemoveScreenDataSink(IScreenDataSink* sink) {
  DEV_LOG(2, "INF:ScreenCapService::RemoveScreenDataSink pSink[%p] .\n", static_cast<void*>(sink));
  if (!sink) return kPointer;
  WBASELIB::WAutoLock guard(&listLock_);
  sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(), [sink](const Entry& e) { return e.sink == sink; }),
               sinks_.end());
  uint32_t highest = 0;
  for (const Entry& e : sinks_) highest = std::max(highest, e.frameRate);
  if (sinks_.empty()) {
    if (source_) {
      source_->SetDataSink(nullptr);
      sourceRate_ = kDefaultFrameRate;
    }
  } else if (highest != sourceRate_) {
    sourceRate_ = highest;
    if (source_) source_->SetFrameRate(this, sourceRate_);
  }
  return S_OK;
}

HRESULT ScreenCapServiceImpl::SetScreenCaptureSrc(IScreenCaptureSrc* source) {
  DEV_LOG(2, "INF:ScreenCapService::SetScreenCaptureSrc m_pScreenCapSrc[%p] pSrc[%p] .\n",
          static_cast<void*>(source_), static_cast<void*>(source));
  WBASELIB::WAutoLock guard(&listLock_);
  if (source == source_) return S_OK;
  if (!source) {
    source_ = nullptr;
    return S_OK;
  }
  if (source_) source_->SetDataSink(nullptr);
  source_ = source;
  if (!sinks_.empty()) {
    source_->SetDataSink(this);
    source_->SetFrameRate(this, sourceRate_);
  }
  return S_OK;
}

void ScreenCapServiceImpl::OnScreenData(const uint8_t* data, uint32_t length, uint32_t width, uint32_t height,
                                        uint32_t timestamp) {
  WBASELIB::WAutoLock guard(&listLock_);
  for (Entry& e : sinks_)
    if (e.gate.AllowFrame()) e.sink->OnScreenData(data, length, width, height, timestamp);
}

uint32_t ScreenCapServiceImpl::SourceFrameRate() {
  WBASELIB::WAutoLock guard(&listLock_);
  return sourceRate_;
}

}  // namespace screen_capture_lib
