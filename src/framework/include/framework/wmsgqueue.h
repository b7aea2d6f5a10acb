#pragma once
// Bounded blocking ring of element pointers. Any thread may post; a reader
// blocks only on the semaphore that counts queued elements.
#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/welementallocator.h"
#include "framework/wlock.h"

namespace WBASELIB {

template <typename T>
class WMsgQueue {
 public:
  explicit WMsgQueue(uint32_t capacity)
      : capacity_(capacity),
        sem_(0, static_cast<int32_t>(capacity)),
        ring_(static_cast<size_t>(capacity) + 1, nullptr) {}
  virtual ~WMsgQueue() {
    // Elements still queued belong to their allocator, which frees them.
    stopping_ = true;
    WAutoLock guard(&lock_);
    ring_.clear();
  }
  WMsgQueue(const WMsgQueue&) = delete;
  WMsgQueue& operator=(const WMsgQueue&) = delete;

  // False when stopping or full; the caller keeps the element then.
  bool PostMsg(T* element, uint32_t* count = nullptr) {
    if (stopping_) return false;
    lock_.Lock();
    if (stopping_ || count_ >= capacity_) {
      lock_.Unlock();
      return false;
    }
    ring_[write_] = element;
    write_ = write_ == capacity_ ? 0 : write_ + 1;
    ++count_;
    if (count != nullptr) *count = count_;
    lock_.Unlock();
    sem_.Post(1);
    return true;
  }

  // The next element, or null when stopping, on time-out or on a failed wait.
  // 0xFFFFFFFF waits without end; 0 looks once.
  T* GetMsg(uint32_t timeoutMs, uint32_t* count = nullptr) {
    if (stopping_) return nullptr;
    if (sem_.Wait(timeoutMs) != 0) return nullptr;
    if (stopping_) return nullptr;
    WAutoLock guard(&lock_);
    if (count_ == 0) return nullptr;
    T* element = ring_[read_];
    ring_[read_] = nullptr;
    read_ = read_ == capacity_ ? 0 : read_ + 1;
    --count_;
    if (count != nullptr) *count = count_;
    return element;
  }

  uint32_t Count() {
    WAutoLock guard(&lock_);
    return count_;
  }
  uint32_t Capacity() const { return capacity_; }

  void SetAllocator(WElementAllocator<T>* allocator) { allocator_ = allocator; }
  WElementAllocator<T>* GetAllocator() const { return allocator_; }

 private:
  std::atomic<bool> stopping_{false};
  uint32_t capacity_;
  uint32_t write_ = 0;
  uint32_t count_ = 0;
  uint32_t read_ = 0;
  WSemaphore sem_;
  WLock lock_;
  std::vector<T*> ring_;
  WElementAllocator<T>* allocator_ = nullptr;
};

}  // namespace WBASELIB
