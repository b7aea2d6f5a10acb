#pragma once
// The event record a session queues for its owner, the event codes, and the
// bounded per-session queue those records wait in until the owner pulls them.
#include <atomic>
#include <cstdint>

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
class CSessionEventQueue : public WBASELIB::SimpleMsgQueue<SESSION_EVENT2> {
 public:
  CSessionEventQueue() : WBASELIB::SimpleMsgQueue<SESSION_EVENT2>(SESSION_EVENT_QUEUE_CAPACITY) {}

  std::atomic<bool> pauseRead{false};
  uint32_t pauseSock = 0;
  // The session the queue belongs to (null once the session let go of it).
  CWSession* session = nullptr;
};
