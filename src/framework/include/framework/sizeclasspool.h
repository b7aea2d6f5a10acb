#pragma once
// The size-class pool behind both buffer allocators: power-of-two multiples of
// a granule, each class with an intrusive free list refilled in batches. A
// batch is one array of buffers over one data block, and nothing goes back to
// the heap before Clear, so buffers stay valid however often they cycle.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "framework/wlock.h"

namespace WBASELIB {

struct SizeClassLayout {
  uint32_t granule;  // largest power of two not above the alignment
  uint32_t shift;    // log2 of the granule
  uint32_t count;    // number of classes; the last is at least the largest size
};
SizeClassLayout ComputeSizeClasses(uint32_t alignment, uint32_t maxSize);

// Buffer must be default-constructible and grant this pool access to its
// `link_` member (the free-list chain).
template <class Buffer>
class SizeClassPool {
 public:
  SizeClassPool() = default;
  ~SizeClassPool() { Reset(); }
  SizeClassPool(const SizeClassPool&) = delete;
  SizeClassPool& operator=(const SizeClassPool&) = delete;

  // Lays out fresh, empty classes; callers Clear first.
  void Build(uint32_t alignment, uint32_t maxSize) {
    const SizeClassLayout layout = ComputeSizeClasses(alignment, maxSize);
    granule_ = layout.granule;
    shift_ = layout.shift;
    classes_.reset(new SizeClass[layout.count]);
    classCount_ = layout.count;
  }

  uint32_t Granule() const { return granule_; }
  uint32_t Shift() const { return shift_; }
  uint32_t ClassCount() const { return classCount_; }
  uint32_t ClassSize(uint32_t index) const { return granule_ << index; }

  // The first class holding size bytes, or -1 when none does.
  int ClassIndex(uint32_t size) const {
    for (uint32_t i = 0; i < classCount_; ++i) {
      if (static_cast<uint64_t>(granule_) << i >= size) return static_cast<int>(i);
    }
    return -1;
  }

  // Pops a buffer of class index, first refilling count of them when the class
  // is empty; attach(buffer, data, classSize) runs once on each new buffer.
  // Null when memory runs out.
  template <class Attach>
  Buffer* Take(uint32_t index, uint32_t count, Attach&& attach) {
    SizeClass& c = classes_[index];
    WAutoLock guard(&c.lock);
    if (c.head == nullptr && !Refill(c, index, count, attach)) return nullptr;
    Buffer* b = c.head;
    c.head = b->link_;
    b->link_ = nullptr;
    return b;
  }

  // Puts a buffer back on the free list of the class of its capacity.
  void Put(Buffer* buffer, uint32_t capacity) {
    const int index = ClassIndex(capacity);
    if (index < 0) return;
    SizeClass& c = classes_[index];
    WAutoLock guard(&c.lock);
    buffer->link_ = c.head;
    c.head = buffer;
  }

  // Destroys every buffer and frees every data block, leaving the classes empty
  // but in place; all buffers must be back.
  void Clear() {
    WAutoLock guard(&recordsLock_);
    FreeBatches();
    for (uint32_t i = 0; i < classCount_; ++i) classes_[i].head = nullptr;
  }

  // As Clear, and drops the classes too.
  void Reset() {
    {
      WAutoLock guard(&recordsLock_);
      FreeBatches();
    }
    classes_.reset();
    classCount_ = 0;
  }

 private:
  struct SizeClass {
    WLock lock;
    Buffer* head = nullptr;
  };
  struct Batch {
    Buffer* buffers;
    uint8_t* block;
  };

  template <class Attach>
  bool Refill(SizeClass& c, uint32_t index, uint32_t count, Attach& attach) {
    const uint64_t classSize = static_cast<uint64_t>(granule_) << index;
    uint8_t* block = new (std::nothrow) uint8_t[classSize * count];
    if (block == nullptr) return false;
    Buffer* buffers = new (std::nothrow) Buffer[count];
    if (buffers == nullptr) {
      delete[] block;
      return false;
    }
    {
      WAutoLock guard(&recordsLock_);
      try {
        batches_.push_back({buffers, block});
      } catch (...) {
        delete[] buffers;
        delete[] block;
        return false;
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      Buffer& b = buffers[i];
      attach(b, block + i * classSize, classSize);
      b.link_ = c.head;
      c.head = &b;
    }
    return true;
  }

  // Caller holds recordsLock_.
  void FreeBatches() {
    for (Batch& b : batches_) {
      delete[] b.buffers;
      delete[] b.block;
    }
    batches_.clear();
  }

  uint32_t granule_ = 1;
  uint32_t shift_ = 0;
  std::unique_ptr<SizeClass[]> classes_;
  uint32_t classCount_ = 0;
  WLock recordsLock_;
  std::vector<Batch> batches_;
};

}  // namespace WBASELIB
