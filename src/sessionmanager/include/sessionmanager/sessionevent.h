#pragma once
// The event record a session queues for its owner, the event codes, and the
// bounded per-session queue those records wait in until the owner pulls them.
#include <atomic>
#include <cstdint>
#include <deque>

#include "framework/wlock.h"
#include "wnetwork/netevent.h"

struct IWBuffer;
class CWSession;

// Session event codes.
inline constexpr uint32_t SESSION_EVENT_ACCEPTED = 4096;
inline constexpr uint32_t SESSION_EVENT_CREATED = 4097;
inline constexpr uint32_t SESSION_EVENT_CREATE_FAILED = 4098;
inline constexpr uint32_t SESSION_EVENT_CLOSED = 4099;
inline constexpr uint32_t SESSION_EVENT_DATA = 4100;
inline constexpr uint32_t SESSION_EVENT_RECONNECTING = 4101;
inline constexpr uint32_t SESSION_EVENT_RECONNECTED = 4102;
inline constexpr uint32_t SESSION_EVENT_SEND_READY = 4103;
// Not queued: a KCP session asks the flush thread for an update now.
inline constexpr uint32_t SESSION_EVENT_KCP_FLUSH = 4104;
// Not queued: told to network-type listeners, the type in the id position.
inline constexpr uint32_t SESSION_EVENT_NET_TYPE = 4105;

// One event of a session. Data events set data, length, sock, tcp and
// exactly one of netEvent (payload still in the socket layer's record) or
// buffer (payload copied); every other field of other events is zero.
struct SESSION_EVENT2 {
  uint32_t event;
  uint16_t sessionId;
  uint8_t* data;
  uint32_t length;
  uint64_t param1;
  uint64_t param2;
  uint32_t sock;
  uint8_t tcp;
  WNET_NETWORK::WNET_EVENT* netEvent;
  IWBuffer* buffer;
};

// Capacity of a session's event queue.
inline constexpr uint32_t SESSION_EVENT_QUEUE_CAPACITY = 1000;

// A session's event queue. The open/closed mark is the queue's own; the
// pause mark says the session stopped reading pauseSock because the queue
// was full. pauseRead/pauseSock are written under GetLock(); pauseRead is
// also read without it, to pass an empty queue by.
//
// Records the session cut from TCP reads must never be dropped: their
// packets were counted as received and acknowledged, so the peer has let go
// of them. Reading pauses at 6/10 of the ring, but the reads taken before
// the pause still yield records (one 8 KiB read of small packets alone holds
// more than the whole ring). Such a record that finds the ring full waits
// behind it, in order, and moves into the ring as the owner takes records;
// the pause keeps this to what had been read when it took effect. While
// records wait there, every later record that is kept waits behind them, so
// the owner sees the events in order. Records that may be lost (data of a
// datagram) are refused while the ring is full.
class CSessionEventQueue : public WBASELIB::SimpleMsgQueue<SESSION_EVENT2> {
 public:
  CSessionEventQueue() : WBASELIB::SimpleMsgQueue<SESSION_EVENT2>(SESSION_EVENT_QUEUE_CAPACITY) {}

  // Queues the record. With the ring full it waits behind the ring when
  // `keep` is set, and is refused otherwise. False when closed or refused;
  // backlog receives the number of records now waiting.
  bool PushEvent(SESSION_EVENT2* event, bool keep, uint32_t* backlog = nullptr) {
    WBASELIB::WAutoLock guard(GetLock());
    if (overflow_.empty() && PushMsg(event)) {
      if (backlog != nullptr) *backlog = Count();
      return true;
    }
    if (!keep || IsClosed()) return false;
    try {
      overflow_.push_back(event);
    } catch (...) {
      return false;
    }
    if (backlog != nullptr) *backlog = BacklogLocked();
    return true;
  }

  // The oldest record, or null when closed or empty; backlog receives the
  // number of records still waiting.
  SESSION_EVENT2* PopEvent(uint32_t* backlog = nullptr) {
    WBASELIB::WAutoLock guard(GetLock());
    SESSION_EVENT2* event = PopMsg();
    if (event != nullptr && !overflow_.empty() && PushMsg(overflow_.front())) overflow_.pop_front();
    if (backlog != nullptr) *backlog = BacklogLocked();
    return event;
  }

  // Any waiting record, also when closed (for emptying the queue); null when none.
  SESSION_EVENT2* TakeAnyEvent() {
    WBASELIB::WAutoLock guard(GetLock());
    if (SESSION_EVENT2* event = TakeAny()) return event;
    if (overflow_.empty()) return nullptr;
    SESSION_EVENT2* event = overflow_.front();
    overflow_.pop_front();
    return event;
  }

  // Records waiting, in the ring and behind it.
  uint32_t Backlog() {
    WBASELIB::WAutoLock guard(GetLock());
    return BacklogLocked();
  }

  std::atomic<bool> pauseRead{false};
  uint32_t pauseSock = 0;
  // The session the queue belongs to (null once the session let go of it).
  CWSession* session = nullptr;

 private:
  uint32_t BacklogLocked() const { return Count() + static_cast<uint32_t>(overflow_.size()); }

  // Records behind the full ring, oldest first; empty whenever the ring has room.
  std::deque<SESSION_EVENT2*> overflow_;
};
