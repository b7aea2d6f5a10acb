#pragma once
// Plain pooled buffer allocator of the socket layer and the media quality
// manager, with the same size-class design as the framework's allocator.
#include <cstdint>

#include "framework/sizeclasspool.h"
#include "framework/wlock.h"

namespace WBASELIB {

// Reference-counted base object; the last Release destroys it.
class WBaseObject {
 public:
  WBaseObject() = default;
  virtual ~WBaseObject() = default;
  WBaseObject(const WBaseObject&) = delete;
  WBaseObject& operator=(const WBaseObject&) = delete;

  virtual int32_t Release();
  virtual int32_t AddRef();

  int32_t RefCount();

 protected:
  int32_t refCount_ = 1;
  WLock refLock_;
};

class WMemoryAllocator;

class WBuffer : public WBaseObject {
 public:
  // Going from 1 to 0 puts the buffer back on its class's free list, where it
  // waits with count 1.
  int32_t Release() override;

  uint8_t* GetBuffer() const { return data_; }
  uint32_t GetCapacity() const { return capacity_; }
  uint32_t GetDataLen() const { return dataLen_; }
  void SetDataLen(uint32_t len) { dataLen_ = len; }
  uint32_t GetExtraLen() const { return extraLen_; }
  void SetExtraLen(uint32_t len) { extraLen_ = len; }

 private:
  friend class WMemoryAllocator;
  friend class SizeClassPool<WBuffer>;
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t dataLen_ = 0;
  uint32_t extraLen_ = 0;
  WBuffer* link_ = nullptr;
  WMemoryAllocator* owner_ = nullptr;
};

class WMemoryAllocator {
 public:
  WMemoryAllocator();
  virtual ~WMemoryAllocator();
  WMemoryAllocator(const WMemoryAllocator&) = delete;
  WMemoryAllocator& operator=(const WMemoryAllocator&) = delete;

  // Clears, then builds the size classes. Always true.
  bool Init(uint32_t alignment, uint32_t maxSize, uint32_t perRefill);
  // A buffer with count 1 (data not cleared), or null above the largest size
  // or when memory runs out.
  WBuffer* Alloc(uint32_t size);
  // Destroys every buffer and frees every data block; all buffers must be back.
  void Clear();

  uint32_t ClassCount() const { return pool_.ClassCount(); }
  uint32_t ClassSize(uint32_t index) const { return pool_.ClassSize(index); }

 private:
  friend class WBuffer;

  void Build(uint32_t alignment, uint32_t maxSize, uint32_t perRefill);
  void GiveBack(WBuffer* buffer);

  uint32_t alignment_ = 256;
  uint32_t maxSize_ = 0x40000;
  uint32_t perRefill_ = 10;
  SizeClassPool<WBuffer> pool_;
};

}  // namespace WBASELIB
