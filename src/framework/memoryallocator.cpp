/*
 * Hands out reference-counted memory buffers from pools sorted by size class. Two parallel
 * allocators do this: WMemoryAllocator for plain WBuffer objects and CMemoryAllocator for buffers
 * behind the IWBuffer interface. Alloc maps a size to a class and takes a buffer from the pool,
 * and a callback ties new buffers to their memory and their allocator. The last release resets the
 * buffer and passes it back to its owner instead of deleting it, so an allocator must outlive the
 * buffers it gave out. A waiting WBuffer holds count 1, a waiting CWBuffer count 0.
 */
#include "framework/memoryallocator.h"

#include <cstring>

#include "framework/modulelog.h"
#include "framework/wmemoryallocator.h"

namespace WBASELIB {

// Rounds the alignment down to a power of two, the granule, and counts the doubling classes needed
// to reach maxSize. Alignment 24 gives granule 16 and shift 4; maxSize 1000 is then 63 granules,
// which needs 64 = 2^6, so there are 7 classes, from 1 to 64 granules.
SizeClassLayout ComputeSizeClasses(uint32_t alignment, uint32_t maxSize) {
  SizeClassLayout layout{1, 0, 1};
  // The limit of 31 ends the loop for very large alignments, where another doubling would wrap to
  // 0 in 32 bits and the size test would stay true.
  while (alignment > 1 && (layout.granule << 1) <= alignment && layout.shift < 31) {
    layout.granule <<= 1;
    ++layout.shift;
  }
  // Added in 64 bits so that rounding up cannot wrap when maxSize is near the 32-bit limit. A
  // maxSize of 0 gives 0 units and still one class.
  const uint64_t units = (static_cast<uint64_t>(maxSize) + layout.granule - 1) / layout.granule;
  uint32_t log2Ceil = 0;
  while ((1ull << log2Ceil) < units) ++log2Ceil;
  layout.count = log2Ceil + 1;
  return layout;
}

// ---- WBaseObject / WBuffer / WMemoryAllocator ----

int32_t WBaseObject::Release() {
  refLock_.Lock();
  const int32_t now = --refCount_;
  // The lock is a member of this object, so it must be released before delete destroys it.
  refLock_.Unlock();
  if (now == 0) delete this;
  return now;
}

int32_t WBaseObject::AddRef() {
  WAutoLock guard(&refLock_);
  return ++refCount_;
}

int32_t WBaseObject::RefCount() {
  WAutoLock guard(&refLock_);
  return refCount_;
}

int32_t WBuffer::Release() {
  refLock_.Lock();
  if (refCount_ <= 0) {
    // Already back in its pool: a second release must not queue it twice.
    refLock_.Unlock();
    return 0;
  }
  const int32_t now = --refCount_;
  if (now == 0) {
    // The reset comes before GiveBack, because another thread may take the buffer as soon as it is
    // back in the pool.
    dataLen_ = 0;
    extraLen_ = 0;
    refCount_ = 1;  // pooled buffers wait with count 1
    refLock_.Unlock();
    if (owner_ != nullptr) owner_->GiveBack(this);
    return 0;
  }
  refLock_.Unlock();
  return now;
}

WMemoryAllocator::WMemoryAllocator() { Build(alignment_, maxSize_, perRefill_); }

WMemoryAllocator::~WMemoryAllocator() { Clear(); }

// Old buffers are cleared before the layout changes, since the pool is sorted by the size classes
// being replaced.
bool WMemoryAllocator::Init(uint32_t alignment, uint32_t maxSize, uint32_t perRefill) {
  Clear();
  Build(alignment, maxSize, perRefill);
  return true;
}

void WMemoryAllocator::Build(uint32_t alignment, uint32_t maxSize, uint32_t perRefill) {
  alignment_ = alignment;
  maxSize_ = maxSize;
  // A refill of 0 would ask the pool for no buffers at all, so it counts as 1.
  perRefill_ = perRefill == 0 ? 1 : perRefill;
  pool_.Build(alignment, maxSize);
}

// Returns null when the size is above the maximum, has no class, or the pool yields nothing. There
// is no AddRef here: a reused buffer already carries count 1, which becomes the caller's
// reference.
WBuffer* WMemoryAllocator::Alloc(uint32_t size) {
  if (size > maxSize_) return nullptr;
  const int index = pool_.ClassIndex(size);
  if (index < 0) return nullptr;
  auto attach = [this](WBuffer& fresh, uint8_t* data, uint64_t classSize) {
    fresh.data_ = data;
    fresh.capacity_ = static_cast<uint32_t>(classSize);
    // Without an owner the last Release would reset the buffer but never return it to a pool.
    fresh.owner_ = this;
  };
  return pool_.Take(static_cast<uint32_t>(index), perRefill_, attach);
}

// Uses the capacity set in Alloc, which is the full class size, so the buffer goes back to the
// class it came from whatever size was asked for.
void WMemoryAllocator::GiveBack(WBuffer* buffer) { pool_.Put(buffer, buffer->capacity_); }

void WMemoryAllocator::Clear() { pool_.Clear(); }

}  // namespace WBASELIB

// ---- CWBuffer ----

HRESULT CWBuffer::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IWBuffer) return GetInterface(static_cast<IWBuffer*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

// Count 0 means the buffer is in its pool, unlike WBuffer, so the check at the top recognises a
// surplus release. Data length and user value are cleared under the lock, and GiveBack runs after
// it is released.
uint32_t CWBuffer::NonDelegatingRelease() {
  lock_.Lock();
  if (ref_count_ == 0) {
    // Already back in its pool: a second release must not queue it twice.
    lock_.Unlock();
    return 0;
  }
  const uint32_t now = ref_count_ - 1;
  ref_count_ = now;
  if (now == 0) {
    dataLen_ = 0;
    userData_ = 0;
    lock_.Unlock();
    if (owner_ != nullptr) owner_->GiveBack(this);
    return 0;
  }
  lock_.Unlock();
  return now < 2 ? 1 : now;
}

HRESULT CWBuffer::GetUserData(uint64_t* value) {
  if (value == nullptr) return E_POINTER;
  *value = userData_;
  return S_OK;
}

HRESULT CWBuffer::SetUserData(uint64_t value) {
  userData_ = value;
  return S_OK;
}

HRESULT CWBuffer::GetDataLen(uint32_t* len) {
  if (len == nullptr) return E_POINTER;
  *len = dataLen_;
  return S_OK;
}

HRESULT CWBuffer::SetDataLen(uint32_t len) {
  dataLen_ = len;
  return S_OK;
}

HRESULT CWBuffer::GetSize(uint32_t* size) {
  if (size == nullptr) return E_POINTER;
  *size = static_cast<uint32_t>(size_);
  return S_OK;
}

HRESULT CWBuffer::GetBuffer(uint8_t** data) {
  if (data == nullptr) return E_POINTER;
  *data = data_;
  return S_OK;
}

// Replaces the contents from the start of the buffer. A length equal to the size still fits, and
// memmove allows the source to lie inside this same buffer.
HRESULT CWBuffer::SetData(const void* source, uint32_t len) {
  if (source == nullptr) return E_POINTER;
  if (data_ == nullptr || len > static_cast<uint32_t>(size_)) return E_OUTOFMEMORY;
  std::memmove(data_, source, len);
  dataLen_ = len;
  return S_OK;
}

// The sum is formed in 64 bits: with 16 bytes held, a len of 0xFFFFFFF8 would wrap to 8 in 32 bits
// and pass the check. On failure neither the data nor the length changes.
HRESULT CWBuffer::AppendData(const void* source, uint32_t len) {
  if (source == nullptr) return E_POINTER;
  // A length set beyond the size through SetDataLen must not let a copy overrun.
  if (data_ == nullptr || dataLen_ > static_cast<uint32_t>(size_) ||
      static_cast<uint64_t>(dataLen_) + len > static_cast<uint32_t>(size_))
    return E_OUTOFMEMORY;
  std::memmove(data_ + dataLen_, source, len);
  dataLen_ += len;
  return S_OK;
}

// ---- CMemoryAllocator ----

CMemoryAllocator::CMemoryAllocator(IUnknown* outer, IComponentFactory* factory)
    : FRAMEWORKSDK::CFrameUnknown("MemoryAllocator", outer, factory) {}

CMemoryAllocator::~CMemoryAllocator() { Clear(); }

HRESULT CMemoryAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IMemoryAllocator) return GetInterface(static_cast<IMemoryAllocator*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CMemoryAllocator::Init(uint32_t alignment, uint32_t maxSize, uint32_t perRefill) {
  Clear();
  alignment_ = alignment;
  maxSize_ = maxSize;
  perRefill_ = perRefill == 0 ? 1 : perRefill;
  pool_.Build(alignment, maxSize);
  FW_LOG(2, "Int memory allocator,cbAlign = %d,MaxSize = %d,IncCount = %d,ArraySize = %d,Shift = %d.\n",
         static_cast<int>(alignment), static_cast<int>(maxSize), static_cast<int>(perRefill),
         static_cast<int>(pool_.ClassCount()), static_cast<int>(pool_.Shift()));
  return true;
}

// An oversized request returns before out is looked at, so callers must go by the result code and
// not by *out. On success the caller owns one reference.
HRESULT CMemoryAllocator::Alloc(uint32_t size, IWBuffer** out) {
  if (size > maxSize_) {
    FW_LOG(2, "Alloc memory failed,size %d out of maxsize %d.\n", static_cast<int>(size), static_cast<int>(maxSize_));
    return E_OUTOFMEMORY;
  }
  if (out == nullptr) return E_POINTER;
  const int index = pool_.ClassIndex(size);
  *out = nullptr;
  if (index < 0) {
    FW_LOG(2, "Alloc memory failed,array index %d out of array size %d.\n", index,
           static_cast<int>(pool_.ClassCount()));
    return E_OUTOFMEMORY;
  }
  // Buffers of a megabyte and more come one at a time: a batch of them would
  // hold far more memory than the traffic that asked for it.
  const uint32_t count = size < 0x100000 ? perRefill_ : 1;
  auto attach = [this](CWBuffer& fresh, uint8_t* data, uint64_t classSize) {
    fresh.data_ = data;
    fresh.size_ = static_cast<int32_t>(classSize);
    fresh.owner_ = this;
  };
  CWBuffer* b = pool_.Take(static_cast<uint32_t>(index), count, attach);
  if (b == nullptr) return E_OUTOFMEMORY;
  // A reused buffer still holds its last user's bytes, so the full class size is zeroed, not just
  // the requested part.
  std::memset(b->data_, 0, static_cast<size_t>(b->size_));
  // Lifts the count from the pooled 0 to 1, which is the reference the caller later releases.
  b->NonDelegatingAddRef();
  *out = b;
  return S_OK;
}

// size_ is the class size stored by Alloc, so it leads back to the class the buffer was taken
// from.
void CMemoryAllocator::GiveBack(CWBuffer* buffer) { pool_.Put(buffer, static_cast<uint32_t>(buffer->size_)); }

void CMemoryAllocator::Clear() { pool_.Reset(); }
