#pragma once
// Socket event records, the bounded per-socket event queue and the
// announcement of events to a socket's owner.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/wlock.h"
#include "framework/wmemoryallocator.h"
#include "framework/wnotify.h"

namespace WNET_NETWORK {

// Event types.
enum : uint32_t {
  WNET_EVENT_TCP_CONNECTED = 0x1000,        // 4096
  WNET_EVENT_TCP_CONNECT_FAILED = 0x1001,   // 4097
  WNET_EVENT_TCP_SEND_COMPLETE = 0x1002,    // 4098
  WNET_EVENT_TCP_RECV_DATA = 0x1003,        // 4099
  WNET_EVENT_TCP_CLOSED = 0x1005,           // 4101
  WNET_EVENT_TCP_ACCEPTED = 0x1006,         // 4102
  WNET_EVENT_TCP_LISTEN_ERROR = 0x1007,     // 4103
  WNET_EVENT_UDP_CLOSED = 0x1100,           // 4352
  WNET_EVENT_UDP_RECV_DATA = 0x1101,        // 4353
  WNET_EVENT_PING_RESULT = 0x1200,          // 4608
};

// The record an owner pops and gives back.
struct WNET_EVENT {
  uint32_t eventId;
  uint32_t sockId;
  uint8_t* data;        // received bytes (receive events only)
  uint32_t dataLen;     // number of received bytes
  uint32_t remoteIp;    // network order
  uint32_t localIp;     // network order
  uint16_t remotePort;  // host order
  uint16_t localPort;   // host order
  uint64_t userData;    // the socket's owner value, stamped at pop time
  // TCP: the event's number on its connection (from 1), stamped at pop
  // time, so that a reader that takes a socket over can restore the order of
  // events popped by two threads around the hand-over. Otherwise 0.
  uint64_t userData2;
  WBASELIB::WBuffer* buffer;  // holds the bytes; released with the event
};

// Element type of the layer's record pool (the pool adds its own link).
struct WNET_EVENT2 : public WNET_EVENT {};

// Takes a record from the layer's pool (buffer cleared, other fields as
// last left); null when the layer has no pool or memory runs out.
WNET_EVENT* WNET_AllocEvent();
// Releases the record's buffer (when set) and gives the record back.
void WNET_ReleaseEvent(WNET_EVENT* event);

// Tells the owner that an event of eventType waits on sockId. 1 when told.
int WNET_Notify(uint32_t sockId, uint32_t eventType, const WBASE_NOTIFY* notify);

}  // namespace WNET_NETWORK

namespace WBASELIB {

// Bounded FIFO of record pointers with its own lock and a closed mark.
// The ring is made once (Init); pushing and popping never allocate.
template <typename T>
class SimpleMsgQueue {
 public:
  SimpleMsgQueue() = default;
  explicit SimpleMsgQueue(uint32_t capacity) { Init(capacity); }
  SimpleMsgQueue(const SimpleMsgQueue&) = delete;
  SimpleMsgQueue& operator=(const SimpleMsgQueue&) = delete;

  // (Re)builds an empty, open queue of the capacity. False when out of memory.
  bool Init(uint32_t capacity) {
    WAutoLock guard(&lock_);
    try {
      ring_.assign(static_cast<size_t>(capacity) + 1, nullptr);
    } catch (...) {
      ring_.clear();
      capacity_ = 0;
      return false;
    }
    capacity_ = capacity;
    read_ = write_ = 0;
    count_ = 0;
    closed_ = false;
    return true;
  }

  // False when closed or full; count receives the new count.
  bool PushMsg(T* item, uint32_t* count = nullptr) {
    WAutoLock guard(&lock_);
    if (closed_ || count_ >= capacity_) return false;
    ring_[write_] = item;
    write_ = write_ == capacity_ ? 0 : write_ + 1;
    const uint32_t now = count_.load(std::memory_order_relaxed) + 1;
    count_.store(now, std::memory_order_release);
    if (count != nullptr) *count = now;
    return true;
  }

  // The head record, or null when closed or empty; remaining receives the
  // count left.
  T* PopMsg(uint32_t* remaining = nullptr) {
    // An owner polling an empty queue does not contend with the producer.
    if (count_.load(std::memory_order_acquire) == 0) {
      if (remaining != nullptr) *remaining = 0;
      return nullptr;
    }
    WAutoLock guard(&lock_);
    if (closed_ || count_ == 0) return nullptr;
    return TakeHead(remaining);
  }

  // Copies the head record without removing it; false when closed or empty.
  bool PeekMsg(T* out) {
    WAutoLock guard(&lock_);
    if (closed_ || count_ == 0 || out == nullptr) return false;
    std::memcpy(static_cast<void*>(out), static_cast<const void*>(ring_[read_]), sizeof(T));
    return true;
  }

  // Removes and answers the head record even when closed (for the owner of
  // the queue emptying it on close); null when empty.
  T* TakeAny() {
    WAutoLock guard(&lock_);
    if (count_ == 0) return nullptr;
    return TakeHead(nullptr);
  }

  void Close() {
    WAutoLock guard(&lock_);
    closed_ = true;
  }
  void Open() {
    WAutoLock guard(&lock_);
    closed_ = false;
  }
  bool IsClosed() {
    WAutoLock guard(&lock_);
    return closed_;
  }
  // Changed only under the lock; read without it.
  uint32_t Count() const { return count_.load(std::memory_order_acquire); }
  bool IsEmpty() { return Count() == 0; }
  uint32_t Capacity() const { return capacity_; }
  WLock* GetLock() { return &lock_; }

 private:
  T* TakeHead(uint32_t* remaining) {
    T* item = ring_[read_];
    ring_[read_] = nullptr;
    read_ = read_ == capacity_ ? 0 : read_ + 1;
    const uint32_t now = count_.load(std::memory_order_relaxed) - 1;
    count_.store(now, std::memory_order_release);
    if (remaining != nullptr) *remaining = now;
    return item;
  }

  WLock lock_;
  std::vector<T*> ring_;
  uint32_t capacity_ = 0;
  uint32_t write_ = 0;
  uint32_t read_ = 0;
  std::atomic<uint32_t> count_{0};
  bool closed_ = false;
};

}  // namespace WBASELIB
