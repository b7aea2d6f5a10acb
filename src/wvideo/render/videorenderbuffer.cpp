/*
 * Queues frames by sender time stamp and hands them out when a play clock reaches them. Push
 * unwraps the stamp, puts the data into an allocator buffer and feeds the arrival delay to the
 * jitter estimate; Pop releases at most one frame and tells the caller how long to wait. The play
 * clock runs locally and is set again about every two seconds, from the external clock while that
 * is fresh. Queue, clocks and counters are shared under m_lock, and a popped buffer goes back
 * through Free.
 */
#include "wvideo/render/videorenderbuffer.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>

#include "mediacommon/mediamonitor.h"
#include "mediacommon/playsync.h"
#include "wvideo/videolog.h"

namespace wvideo {

namespace {

// The signed distance a - b on the 32-bit millisecond time line.
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// Sign-extends a 27-bit difference.
int32_t Diff27(uint32_t a, uint32_t b) {
  // The difference is taken modulo 2^27 and bit 26 is its sign: 0x10 - 0x20 gives 0x7FFFFF0, which
  // extends to -16.
  uint32_t d = (a - b) & 0x7FFFFFFu;
  return (d & 0x4000000u) ? static_cast<int32_t>(d | 0xF8000000u) : static_cast<int32_t>(d);
}

// The external clock counts fresh this long after its last set.
constexpr uint32_t kExternalFreshMs = 3999;

}  // namespace

// ---- jitter buffer ----

void JitterBuffer::Reset() {
  m_base = 0;
  m_current = 0;
  m_max = kNoMax;
  m_run = 0;
  m_first = true;
}

// Follows rises at once and falls slowly. A delay above m_current lifts it to m_max; 50 lower
// delays in a row are only counted, and the next one takes off a third of the gap to m_max, at
// least 1 ms. With m_current 99 and m_max 69 it drops by 10 to 89.
void JitterBuffer::Update(uint32_t ts, uint32_t now) {
  const int32_t delay = Diff(now, ts);
  if (m_first) {
    m_base = m_current = delay;
    m_first = false;
    return;
  }
  const int32_t before = m_current;
  if (delay > m_max) m_max = delay;
  if (delay < m_current) {
    if (m_run < 50) {
      ++m_run;
    } else {
      int32_t third = (m_current - m_max) / 3;
      if (third < 2) third = 1;
      m_current -= third;
      m_max = kNoMax;
      m_run = 0;
    }
  } else if (delay > m_current) {
    m_current = m_max;
    m_run = 0;
  } else {
    m_run = 0;
  }
  if (m_current != before && m_callback) m_callback->OnJitterUpdate(m_current - m_base);
}

// ---- render buffer ----

CVideoRenderBuffer::CVideoRenderBuffer(RenderFrameAllocator* allocator, uint32_t streamId,
                                       const RenderTickSource& tick, monitor::IMonitor* monitor)
    : m_allocator(allocator), m_streamId(streamId), m_tick(tick), m_monitor(monitor) {
  // Room for a few seconds of frames; grows only when a longer queue comes.
  m_ring.resize(256);
  m_lastStallReport = m_tick.Now();
}

CVideoRenderBuffer::~CVideoRenderBuffer() { Clear(); }

// A full ring is doubled and unrolled so the oldest frame lands at index 0: with 256 slots and
// m_head 200, slots 200 to 255 move to 0 to 55 and the rest follow. On false the caller still owns
// the buffer.
bool CVideoRenderBuffer::PushBack(const Frame& f) {
  if (m_count == m_ring.size()) {
    std::vector<Frame> bigger;
    try {
      bigger.resize(m_ring.size() * 2);
    } catch (...) {
      return false;
    }
    for (size_t i = 0; i < m_count; ++i) bigger[i] = m_ring[(m_head + i) % m_ring.size()];
    m_ring.swap(bigger);
    m_head = 0;
  }
  m_ring[(m_head + m_count) % m_ring.size()] = f;
  ++m_count;
  return true;
}

// Needs m_count above zero. The slot is blanked so the ring keeps no pointer to a buffer the
// caller now owns.
CVideoRenderBuffer::Frame CVideoRenderBuffer::PopFront() {
  Frame f = m_ring[m_head];
  m_ring[m_head] = Frame{};
  m_head = (m_head + 1) % m_ring.size();
  --m_count;
  return f;
}

uint32_t CVideoRenderBuffer::Unwrap(uint32_t ts27) {
  // Sender stamps wrap at 2^27 ms; the queue keeps them on one growing line.
  ts27 &= 0x7FFFFFFu;
  if (!m_haveStamp) {
    m_haveStamp = true;
    m_lastStamp = ts27;
    return ts27;
  }
  // A stamp may step either way by less than 2^26 ms: after 0x7FFFFF0 the stamp 0x10 adds 0x20 and
  // gives 0x8000010.
  m_lastStamp += static_cast<uint32_t>(Diff27(ts27, m_lastStamp));
  return m_lastStamp;
}

void CVideoRenderBuffer::ClearLocked() {
  while (m_count > 0) m_allocator->Free(PopFront().buffer);
  m_head = 0;
  m_headTime = m_tailTime = 0;
}

void CVideoRenderBuffer::Clear() {
  WBASELIB::WAutoLock guard(&m_lock);
  ClearLocked();
}

void CVideoRenderBuffer::Free(WBASELIB::WFlexBuffer* buffer) { m_allocator->Free(buffer); }

uint32_t CVideoRenderBuffer::QueuedFrames() {
  WBASELIB::WAutoLock guard(&m_lock);
  return static_cast<uint32_t>(m_count);
}

void CVideoRenderBuffer::SetSyncTime(IPlaySyncTime* clock) {
  WBASELIB::WAutoLock guard(&m_lock);
  m_external = clock;
}

bool CVideoRenderBuffer::Push(const uint8_t* frame, uint32_t length, uint32_t timestamp27, bool keyFrame) {
  const uint32_t now = m_tick.Now();
  WBASELIB::WAutoLock guard(&m_lock);
  const uint32_t ts = Unwrap(timestamp27);
  // Only a key frame empties an overlong queue: a head of 1000 and a tail of 5000 span 4000 ms, so
  // the old frames go and the clock and jitter start over before this one is queued.
  if (keyFrame && m_count > 0 && m_tailTime - m_headTime > 3999) {
    WVIDEO_LOG("ERR:Render buffer overflow, smtID:%d.\n", static_cast<int>(m_streamId));
    m_local.Reset();
    ClearLocked();
    m_jitter.Reset();
  }
  WBASELIB::WFlexBuffer* buffer = m_allocator->Alloc();
  if (!buffer) {
    WVIDEO_LOG("ERR:Render buffer alloc fail, smtID:%d.\n", static_cast<int>(m_streamId));
    return false;
  }
  if (buffer->SetData(frame, length) == 0 || buffer->GetDataLen() != length) {
    m_allocator->Free(buffer);
    WVIDEO_LOG("ERR:Render buffer alloc fail, smtID:%d.\n", static_cast<int>(m_streamId));
    return false;
  }
  const bool wasEmpty = m_count == 0;
  if (!PushBack(Frame{buffer, ts})) {
    m_allocator->Free(buffer);
    WVIDEO_LOG("ERR:Render buffer alloc fail, smtID:%d.\n", static_cast<int>(m_streamId));
    return false;
  }
  m_tailTime = ts;
  if (wasEmpty) m_headTime = ts;
  // Comes last because a changed delay can lead to OnJitterUpdate, which may start the local clock
  // from m_headTime.
  m_jitter.Update(ts, now);
  return true;
}

// Puts the external clock's time on the queue's unwrapped line, next to the head or, with an empty
// queue, the last stamp. A play time of 0 counts as not set.
bool CVideoRenderBuffer::ExternalFresh(uint32_t now, uint32_t* play) {
  if (!m_external) return false;
  if (now - m_external->GetStartTime() > kExternalFreshMs) return false;
  const uint32_t p = m_external->GetPlayTime();
  if (p == 0) return false;
  // The shared clock runs on the senders' 27-bit time line.
  const uint32_t ref = m_count > 0 ? m_headTime : m_lastStamp;
  *play = ref + static_cast<uint32_t>(Diff27(p, ref));
  return true;
}

void CVideoRenderBuffer::OnJitterUpdate(int32_t delayMs) {
  WBASELIB::WAutoLock guard(&m_lock);
  const uint32_t now = m_tick.Now();
  uint32_t ext = 0;
  if (ExternalFresh(now, &ext)) {
    m_jitterOffset = delayMs;
    return;
  }
  const uint32_t p = m_local.running ? m_local.Play(now) : m_headTime;
  // Moves play time back by the growth in delay: at 10000, going from offset 0 to 40 restarts the
  // clock at 9960.
  m_local.baseTime = p + static_cast<uint32_t>(m_jitterOffset) - static_cast<uint32_t>(delayMs);
  m_local.baseTick = now;
  m_local.running = true;
  m_jitterOffset = delayMs;
}

bool CVideoRenderBuffer::SyncLocked(uint32_t now) {
  uint32_t p = 0;
  if (!ExternalFresh(now, &p)) p = m_local.running ? m_local.Play(now) : (m_count > 0 ? m_headTime : 0);
  if (p == 0) return false;
  m_local.baseTime = p;
  m_local.baseTick = now;
  m_local.running = true;
  const uint32_t span = m_count > 0 ? m_tailTime - m_headTime : 0;
  // A long queue plays faster: 3000 ms queued gives rate 1.5, and 2000 ms gives 1.0, so the rate
  // has no step there.
  const double rate = span < 2000 ? 1.0 : static_cast<double>(span) * 2 / 4000;
  m_local.rate = rate;  // rebased just above, so the play time does not jump
  m_lastSync = now;
  m_synced = true;
  return true;
}

// waitMs is read as well as written: once synced, an empty queue keeps the caller's value, held to
// 10..2000, so it must be set beforehand. The returned frame is empty when nothing is due.
CVideoRenderBuffer::Frame CVideoRenderBuffer::Pop(uint32_t* waitMs) {
  const uint32_t now = m_tick.Now();
  Frame out;
  WBASELIB::WAutoLock guard(&m_lock);
  auto finish = [&]() {
    if (*waitMs < 10) *waitMs = 10;
    if (*waitMs > 2000) *waitMs = 2000;
    return out;
  };
  if ((!m_synced || now - m_lastSync >= 2001) && !SyncLocked(now)) {
    *waitMs = 10;
    return finish();
  }
  uint32_t p = m_local.Play(now);
  if (m_count == 0) return finish();
  uint32_t ts = m_ring[m_head].ts;
  if (std::abs(static_cast<int64_t>(Diff(p, ts))) >= 5000) {
    m_local.Reset();
    WVIDEO_LOG("reset time");
    if (!SyncLocked(now)) {
      *waitMs = 10;
      return finish();
    }
    p = m_local.Play(now);
  }
  // Stamp distance is turned into real time by the rate: 90 ms ahead at rate 1.5 means waiting 60.
  if (Diff(ts, p) > 0) {
    *waitMs = static_cast<uint32_t>(Diff(ts, p) / m_local.rate);
    return finish();
  }
  TrackLate(now, p, ts);
  TrackStall(now);
  out = PopFront();
  if (m_count == 0) {
    m_head = 0;
    m_headTime = m_tailTime = 0;
    *waitMs = 10;
  } else {
    m_headTime = m_ring[m_head].ts;
    const int32_t ahead = Diff(m_headTime, p);
    *waitMs = ahead > 0 ? static_cast<uint32_t>(ahead / m_local.rate) : 0;
  }
  return finish();
}

// A late spell opens at 300 ms behind and is counted when a later release is less late: opened at
// tick 1000 and closed at 1800, it adds 800. Sums are logged only at such a close, once the window
// is 5000 ms old.
void CVideoRenderBuffer::TrackLate(uint32_t now, uint32_t p, uint32_t ts) {
  if (!m_lateWindowStarted) {
    m_lateWindowStarted = true;
    m_lateWindowStart = now;
  }
  const int32_t late = Diff(p, ts);
  if (late < 300 && m_lateOpen) {
    m_lateOpen = false;
    ++m_lateCount;
    m_lateTotal += now - m_lateStart;
    if (now - m_lateWindowStart > 4999) {
      rapidjson::StringBuffer text;
      rapidjson::Writer<rapidjson::StringBuffer> w(text);
      w.StartObject();
      w.Key("stmid");
      w.Uint(m_streamId);
      w.Key("usyccount");
      w.Uint(m_lateCount);
      w.Key("usyctime");
      w.Uint(m_lateTotal);
      w.EndObject();
      WVIDEO_LOG("%s", text.GetString());
      m_lateWindowStart = now;
      m_lateCount = 0;
      m_lateTotal = 0;
    }
  } else if (late >= 300 && !m_lateOpen) {
    m_lateOpen = true;
    m_lateStart = now;
  }
}

// The stall is dated from the release before the gap: releases at 1000, 1400 and 1440 open it at
// 1400 with start 1000 and close it at 1440, adding 440.
void CVideoRenderBuffer::TrackStall(uint32_t now) {
  if (!m_released) {
    // The first release has no gap before it.
    m_released = true;
    m_lastRelease = now;
    return;
  }
  if (now - m_lastRelease < 300 && m_stallOpen) {
    m_stallOpen = false;
    ++m_stallCount;
    m_stallTotal += now - m_stallStart;
    const uint32_t since = now - m_lastStallReport;
    if (since >= 5000) {
      rapidjson::StringBuffer text;
      rapidjson::Writer<rapidjson::StringBuffer> w(text);
      w.StartObject();
      w.Key("title");
      w.String("videostuck");
      w.Key("stmid");
      w.Uint(m_streamId);
      w.Key("stuckcount");
      w.Uint(m_stallCount);
      w.Key("stucktime");
      w.Uint(m_stallTotal);
      w.Key("duration");
      w.Uint(since);
      w.EndObject();
      WVIDEO_LOG("%s", text.GetString());
      if (m_monitor)
        m_monitor->ReportVideoStuck(m_streamId, static_cast<int32_t>(m_stallCount),
                                    static_cast<int32_t>(m_stallTotal), static_cast<int32_t>(since));
      m_lastStallReport = now;
      m_stallCount = 0;
      m_stallTotal = 0;
    }
  } else if (now - m_lastRelease >= 300 && !m_stallOpen) {
    m_stallOpen = true;
    m_stallStart = m_lastRelease;
  }
  m_lastRelease = now;
}

double CVideoRenderBuffer::Rate() {
  WBASELIB::WAutoLock guard(&m_lock);
  return m_local.rate;
}
uint32_t CVideoRenderBuffer::LocalPlayTime() {
  WBASELIB::WAutoLock guard(&m_lock);
  return m_local.Play(m_tick.Now());
}
int32_t CVideoRenderBuffer::JitterOffset() {
  WBASELIB::WAutoLock guard(&m_lock);
  return m_jitterOffset;
}
int32_t CVideoRenderBuffer::JitterCurrent() {
  WBASELIB::WAutoLock guard(&m_lock);
  return m_jitter.CurrentDelay();
}

}  // namespace wvideo
