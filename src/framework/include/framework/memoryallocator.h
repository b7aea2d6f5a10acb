#pragma once
// The framework's pooled buffer allocator: power-of-two size classes, each
// with a free list of ready CWBuffer components refilled in batches, so that
// steady traffic reuses buffers instead of allocating.
#include <cstdint>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "framework/sizeclasspool.h"
#include "framework/wlock.h"
#include "framework/wtypes.h"

inline constexpr GUID IID_IWBuffer = {0xbe715d07, 0xa80a, 0x45ab, {0x84, 0xe5, 0xbe, 0xc7, 0x29, 0x22, 0x38, 0x13}};

struct IWBuffer : public IUnknown {
  virtual HRESULT GetUserData(uint64_t* value) = 0;
  virtual HRESULT SetUserData(uint64_t value) = 0;
  virtual HRESULT GetDataLen(uint32_t* len) = 0;
  virtual HRESULT SetDataLen(uint32_t len) = 0;
  virtual HRESULT GetSize(uint32_t* size) = 0;
  virtual HRESULT GetBuffer(uint8_t** data) = 0;
  virtual HRESULT SetData(const void* source, uint32_t len) = 0;
  virtual HRESULT AppendData(const void* source, uint32_t len) = 0;
  virtual uint32_t DataLen() = 0;
  virtual uint8_t* Buffer() = 0;
};

struct IMemoryAllocator : public IUnknown {
  // A zero-filled buffer of the first size class holding size bytes, count 1.
  virtual HRESULT Alloc(uint32_t size, IWBuffer** out) = 0;
};

class CMemoryAllocator;

class CWBuffer : public IWBuffer, public FRAMEWORKSDK::CFrameUnknown {
 public:
  CWBuffer() : FRAMEWORKSDK::CFrameUnknown("WBuffer", nullptr, nullptr) {}

  FRAMEWORK_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  // Gives the buffer back to its allocator instead of destroying it.
  uint32_t NonDelegatingRelease() override;

  HRESULT GetUserData(uint64_t* value) override;
  HRESULT SetUserData(uint64_t value) override;
  HRESULT GetDataLen(uint32_t* len) override;
  HRESULT SetDataLen(uint32_t len) override;
  HRESULT GetSize(uint32_t* size) override;
  HRESULT GetBuffer(uint8_t** data) override;
  HRESULT SetData(const void* source, uint32_t len) override;
  HRESULT AppendData(const void* source, uint32_t len) override;
  uint32_t DataLen() override { return dataLen_; }
  uint8_t* Buffer() override { return data_; }

 private:
  friend class CMemoryAllocator;
  friend class WBASELIB::SizeClassPool<CWBuffer>;
  uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  uint32_t dataLen_ = 0;
  uint64_t userData_ = 0;
  CMemoryAllocator* owner_ = nullptr;
  CWBuffer* link_ = nullptr;
};

class CMemoryAllocator : public IMemoryAllocator, public FRAMEWORKSDK::CFrameUnknown {
 public:
  CMemoryAllocator(IUnknown* outer, IComponentFactory* factory);
  ~CMemoryAllocator() override;

  FRAMEWORK_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // Clears, then builds the size classes. Always true.
  bool Init(uint32_t alignment, uint32_t maxSize, uint32_t perRefill);
  HRESULT Alloc(uint32_t size, IWBuffer** out) override;
  // Destroys every buffer and frees every data block; all buffers must be back.
  void Clear();

  uint32_t ClassCount() const { return pool_.ClassCount(); }
  uint32_t ClassSize(uint32_t index) const { return pool_.ClassSize(index); }

 private:
  friend class CWBuffer;
  void GiveBack(CWBuffer* buffer);

  uint32_t alignment_ = 0;
  uint32_t maxSize_ = 0;
  uint32_t perRefill_ = 0;
  WBASELIB::SizeClassPool<CWBuffer> pool_;
};
