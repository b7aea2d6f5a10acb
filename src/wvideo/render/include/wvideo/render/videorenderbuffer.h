#pragma once
// The render buffer of a received video stream: queues encoded frames and
// releases each at its play time. The play clock is the stream's sync clock
// shared with audio while that is fresh, else a local clock that the jitter
// buffer moves back when frames start arriving later. A long queue plays
// faster; late playback and stalls are written as statistics records.
#include <cstdint>
#include <vector>

#include "framework/wlock.h"
#include "mediacommon/bufferpool.h"
#include "wvideo/render/renderproxy.h"

class IPlaySyncTime;
namespace monitor {
struct IMonitor;
}

namespace wvideo {

class JitterBufferUpdataCallBack {
 public:
  virtual void OnJitterUpdate(int32_t delayMs) = 0;

 protected:
  ~JitterBufferUpdataCallBack() = default;
};

// Tracks the arrival delay of frames: follows a later arrival at once and
// comes down only after 51 earlier arrivals in a row, by a third of the
// distance to the latest of them.
class JitterBuffer {
 public:
  explicit JitterBuffer(JitterBufferUpdataCallBack* callback) : m_callback(callback) {}
  virtual ~JitterBuffer() = default;
  void Reset();
  // A frame with time stamp ts arrived at now.
  void Update(uint32_t ts, uint32_t now);
  int32_t BaseDelay() const { return m_base; }
  int32_t CurrentDelay() const { return m_current; }

 private:
  static constexpr int32_t kNoMax = -2147483647;
  int32_t m_base = 0;
  int32_t m_current = 0;
  int32_t m_max = kNoMax;
  int32_t m_run = 0;
  bool m_first = true;
  JitterBufferUpdataCallBack* m_callback;
};

class CVideoRenderBuffer : public JitterBufferUpdataCallBack {
 public:
  // A queued frame and its time stamp on the buffer's unwrapped time line.
  struct Frame {
    WBASELIB::WFlexBuffer* buffer = nullptr;
    uint32_t ts = 0;
  };

  CVideoRenderBuffer(RenderFrameAllocator* allocator, uint32_t streamId, const RenderTickSource& tick,
                     monitor::IMonitor* monitor);
  virtual ~CVideoRenderBuffer();
  CVideoRenderBuffer(const CVideoRenderBuffer&) = delete;
  CVideoRenderBuffer& operator=(const CVideoRenderBuffer&) = delete;

  // Copies one frame (its sender time stamp, 27 bits) into a pooled buffer
  // and queues it; false when it was dropped.
  bool Push(const uint8_t* frame, uint32_t length, uint32_t timestamp27, bool keyFrame);
  // The oldest frame when it is due (give its buffer back with Free), else
  // an empty frame; *waitMs becomes the time to sleep before asking again.
  Frame Pop(uint32_t* waitMs);
  void Free(WBASELIB::WFlexBuffer* buffer);
  // Drops every queued frame.
  void Clear();
  void SetSyncTime(IPlaySyncTime* clock);
  uint32_t QueuedFrames();

  void OnJitterUpdate(int32_t delayMs) override;

  // Observers for tests.
  double Rate();
  uint32_t LocalPlayTime();
  int32_t JitterOffset();
  int32_t JitterCurrent();

 private:
  struct LocalClock {
    bool running = false;
    uint32_t baseTime = 0;
    uint32_t baseTick = 0;
    double rate = 1.0;
    uint32_t Play(uint32_t now) const {
      if (!running) return 0;
      return baseTime + static_cast<uint32_t>(static_cast<int64_t>(rate * static_cast<double>(now - baseTick)));
    }
    void Reset() {
      running = false;
      baseTime = baseTick = 0;
      rate = 1.0;
    }
  };

  uint32_t Unwrap(uint32_t ts27);
  bool ExternalFresh(uint32_t now, uint32_t* play);
  bool SyncLocked(uint32_t now);
  void ClearLocked();
  void TrackLate(uint32_t now, uint32_t p, uint32_t ts);
  void TrackStall(uint32_t now);
  bool PushBack(const Frame& f);
  Frame PopFront();

  WBASELIB::WLock m_lock;
  RenderFrameAllocator* m_allocator;
  const uint32_t m_streamId;
  RenderTickSource m_tick;
  monitor::IMonitor* m_monitor;
  // Ring of queued frames, oldest first; grows only when full.
  std::vector<Frame> m_ring;
  size_t m_head = 0;
  size_t m_count = 0;
  uint32_t m_headTime = 0;
  uint32_t m_tailTime = 0;
  bool m_haveStamp = false;
  uint32_t m_lastStamp = 0;
  IPlaySyncTime* m_external = nullptr;
  LocalClock m_local;
  uint32_t m_lastSync = 0;
  bool m_synced = false;
  JitterBuffer m_jitter{this};
  int32_t m_jitterOffset = 0;
  // Late playback.
  bool m_lateWindowStarted = false;
  uint32_t m_lateWindowStart = 0;
  bool m_lateOpen = false;
  uint32_t m_lateStart = 0;
  uint32_t m_lateCount = 0;
  uint32_t m_lateTotal = 0;
  // Stalls.
  bool m_released = false;
  uint32_t m_lastRelease = 0;
  uint32_t m_lastStallReport = 0;
  bool m_stallOpen = false;
  uint32_t m_stallStart = 0;
  uint32_t m_stallCount = 0;
  uint32_t m_stallTotal = 0;
};

}  // namespace wvideo
