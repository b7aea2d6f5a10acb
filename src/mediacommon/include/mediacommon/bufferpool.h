#pragma once
// Fixed pools of preallocated buffers that media threads hand to one another:
// a producer takes a free buffer, fills it and queues it as data; a consumer
// takes the oldest data buffer, uses it and gives it back as free. Both sides
// wait on counting semaphores, each wait in one piece: raising the owner's
// stop flag wakes every waiter, so an idle pool costs no wake-ups.
#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/wlock.h"
#include "framework/wtime.h"

namespace WBASELIB {

// A growable byte buffer; the media buffer classes derive from it.
class WFlexBuffer {
 public:
  explicit WFlexBuffer(uint32_t size = 0);
  virtual ~WFlexBuffer();
  WFlexBuffer(const WFlexBuffer&) = delete;
  WFlexBuffer& operator=(const WFlexBuffer&) = delete;

  virtual uint8_t* GetData() { return data_.get(); }
  // Makes room for size bytes (contents are lost when it grows) and answers the storage.
  virtual uint8_t* GetBuffer(uint32_t size);
  // Copies len bytes in, growing the storage first when needed. 1 on success, 0 when it could not grow.
  virtual int SetData(const void* src, uint32_t len);
  virtual void SetDataLen(uint32_t len) { dataLen_ = len; }
  virtual uint32_t GetDataLen() const { return dataLen_; }
  virtual uint32_t GetBufferSize() const { return bufferSize_; }
  // Grows the storage to at least size bytes; never shrinks it. 1 on success, 0 when out of memory.
  virtual int AllocBuffer(uint32_t size);

 private:
  uint32_t bufferSize_ = 0;
  uint32_t dataLen_ = 0;
  std::unique_ptr<uint8_t[]> data_;
};

// A double-ended queue of buffer pointers over storage fixed at construction,
// so that queueing never allocates.
template <class T>
class WPoolRing {
 public:
  explicit WPoolRing(uint32_t capacity) : slots_(new T*[capacity ? capacity : 1]), cap_(capacity ? capacity : 1) {}
  bool Empty() const { return count_ == 0; }
  // False when full: a buffer the pool never made, or one put twice.
  bool PushBack(T* p) {
    if (count_ == cap_) return false;
    slots_[(head_ + count_) % cap_] = p;
    ++count_;
    return true;
  }
  T* Front() const { return count_ ? slots_[head_] : nullptr; }
  T* PopFront() {
    if (count_ == 0) return nullptr;
    T* p = slots_[head_];
    head_ = (head_ + 1) % cap_;
    --count_;
    return p;
  }
  T* PopBack() {
    if (count_ == 0) return nullptr;
    --count_;
    return slots_[(head_ + count_) % cap_];
  }
  void Clear() { head_ = count_ = 0; }

 private:
  std::unique_ptr<T*[]> slots_;
  uint32_t cap_;
  uint32_t head_ = 0;
  uint32_t count_ = 0;
};

// T is WFlexBuffer or a class derived from it, constructible from a size.
template <class T>
class WPoolTemplate {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  WPoolTemplate(uint32_t count, uint32_t size)
      : bufferCount_(count),
        bufferSize_(size),
        all_(new std::unique_ptr<T>[count ? count : 1]),
        data_(count),
        free_(count),
        dataSem_(0, static_cast<int32_t>(count)),
        freeSem_(static_cast<int32_t>(count), static_cast<int32_t>(count)) {
    for (uint32_t i = 0; i < count; ++i) {
      all_[i] = std::make_unique<T>(size);
      free_.PushBack(all_[i].get());
    }
  }
  virtual ~WPoolTemplate() {
    m_bStop = true;
    {
      WAutoLock l(&dataLock_);
      data_.Clear();
    }
    WAutoLock l(&freeLock_);
    free_.Clear();
  }
  WPoolTemplate(const WPoolTemplate&) = delete;
  WPoolTemplate& operator=(const WPoolTemplate&) = delete;

  // A free buffer, or null when the pool is stopped or the time-out passes.
  T* GetFreeBuffer(uint32_t timeoutMs) {
    if (!WaitFor(freeSem_, timeoutMs)) return nullptr;
    WAutoLock l(&freeLock_);
    return free_.PopFront();
  }
  void PutDataBuffer(T* buf) {
    if (buf == nullptr) return;
    {
      WAutoLock l(&dataLock_);
      if (!data_.PushBack(buf)) return;
    }
    dataSem_.Post(1);
  }
  // The oldest queued buffer, or null when the pool is stopped or the time-out passes.
  T* GetDataBuffer(uint32_t timeoutMs) { return GetDataBuffer(timeoutMs, nullptr); }
  // The same, also ending (null) once *wake is true: a consumer that has
  // other work besides the buffers (messages) sets its flag and calls
  // WakeDataWaiters, and its one wait covers both.
  T* GetDataBuffer(uint32_t timeoutMs, const std::atomic<bool>* wake) {
    if (!WaitFor(dataSem_, timeoutMs, wake)) return nullptr;
    WAutoLock l(&dataLock_);
    return data_.PopFront();
  }
  void WakeDataWaiters() { dataSem_.WakeAll(); }
  void PutFreeBuffer(T* buf) {
    if (buf == nullptr) return;
    {
      WAutoLock l(&freeLock_);
      if (!free_.PushBack(buf)) return;
    }
    freeSem_.Post(1);
  }
  // Moves up to count queued buffers (0: all) back to the free list, oldest
  // first or newest first.
  void DiscardDataBuffers(uint32_t count, bool fromNewest) {
    WAutoLock dl(&dataLock_);
    WAutoLock fl(&freeLock_);
    uint32_t moved = 0;
    while ((count == 0 || moved < count) && !m_bStop) {
      if (dataSem_.Wait(0) != 0) break;
      T* b = fromNewest ? data_.PopBack() : data_.PopFront();
      if (b == nullptr) break;
      free_.PushBack(b);
      freeSem_.Post(1);
      ++moved;
    }
  }
  // The oldest queued buffer without taking it; a non-zero time-out first
  // waits for one to be queued.
  T* PeekDataBuffer(uint32_t timeoutMs) {
    if (timeoutMs != 0) {
      if (!WaitFor(dataSem_, timeoutMs)) return nullptr;
      dataSem_.Post(1);
    }
    WAutoLock l(&dataLock_);
    return data_.Front();
  }

  uint32_t GetBufferCount() const { return bufferCount_; }
  uint32_t GetBufferSize() const { return bufferSize_; }

  // The owner's stop flag: raising it makes every wait on the pool give up
  // at once (the waiters are woken), and no new wait starts until it is
  // lowered again.
  class StopFlag {
   public:
    explicit StopFlag(WPoolTemplate* pool) : pool_(pool) {}
    StopFlag& operator=(bool stop) {
      value_.store(stop);
      if (stop) {
        pool_->dataSem_.WakeAll();
        pool_->freeSem_.WakeAll();
      }
      return *this;
    }
    bool load(std::memory_order order = std::memory_order_seq_cst) const { return value_.load(order); }
    operator bool() const { return value_.load(); }
    const std::atomic<bool>* Flag() const { return &value_; }

   private:
    WPoolTemplate* pool_;
    std::atomic<bool> value_{false};
  };
  StopFlag m_bStop{this};

 private:
  // One wait for the whole time-out, ended early only by a buffer or the
  // stop flag (no slices: a 15 ms wait is one wake-up, not several).
  bool WaitFor(WSemaphore& sem, uint32_t timeoutMs, const std::atomic<bool>* wake = nullptr) {
    if (m_bStop.load(std::memory_order_relaxed)) return false;
    return sem.Wait(timeoutMs, m_bStop.Flag(), wake) != WAIT_TIMEOUT;
  }

  const uint32_t bufferCount_;
  const uint32_t bufferSize_;
  WLock freeLock_;
  WLock dataLock_;
  std::unique_ptr<std::unique_ptr<T>[]> all_;
  WPoolRing<T> data_;
  WPoolRing<T> free_;
  WSemaphore dataSem_;
  WSemaphore freeSem_;
};

}  // namespace WBASELIB
