#pragma once
// Pooled raw storage for fixed-size records. Elements are handed out from
// whole blocks and come back on a first-in first-out free list, so steady
// traffic reuses storage instead of allocating.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "framework/wlock.h"

namespace WBASELIB {

template <typename T>
class WElementAllocator {
 public:
  explicit WElementAllocator(uint32_t elementsPerBlock)
      : elementsPerBlock_(elementsPerBlock == 0 ? 1 : elementsPerBlock) {}
  virtual ~WElementAllocator() { FreeAll(); }
  WElementAllocator(const WElementAllocator&) = delete;
  WElementAllocator& operator=(const WElementAllocator&) = delete;

  // Raw storage for one T (not constructed). Null only when memory runs out.
  T* Alloc() {
    WAutoLock guard(&lock_);
    if (head_ == nullptr && !AddBlock()) return nullptr;
    Node* n = head_;
    head_ = n->link;
    if (head_ == nullptr) tail_ = nullptr;
    n->link = nullptr;
    return reinterpret_cast<T*>(n->payload);
  }

  // Gives an element back; it is handed out again after those already free.
  void Free(T* element) {
    if (element == nullptr) return;
    Node* n = reinterpret_cast<Node*>(element);
    WAutoLock guard(&lock_);
    Append(n);
  }

  // Releases every block; elements still held elsewhere become invalid.
  void FreeAll() {
    WAutoLock guard(&lock_);
    for (Node* b : blocks_) ::operator delete[](static_cast<void*>(b), std::align_val_t(alignof(Node)));
    blocks_.clear();
    blocks_.shrink_to_fit();
    total_ = 0;
    head_ = tail_ = nullptr;
  }

  uint32_t ElementsPerBlock() const { return elementsPerBlock_; }
  // Number of elements made so far (grows by whole blocks).
  uint32_t TotalElements() {
    WAutoLock guard(&lock_);
    return total_;
  }

 private:
  struct Node {
    alignas(T) unsigned char payload[sizeof(T)];
    Node* link;  // hidden link after the payload
  };

  bool AddBlock() {
    void* raw = ::operator new[](sizeof(Node) * elementsPerBlock_, std::align_val_t(alignof(Node)), std::nothrow);
    if (raw == nullptr) return false;
    // Fresh storage starts zeroed, so an owner can tell a never-used element.
    std::memset(raw, 0, sizeof(Node) * elementsPerBlock_);
    Node* block = static_cast<Node*>(raw);
    try {
      blocks_.push_back(block);
    } catch (...) {
      ::operator delete[](raw, std::align_val_t(alignof(Node)));
      return false;
    }
    // The block's last element is handed out first, its first element last.
    for (uint32_t i = elementsPerBlock_; i-- > 0;) Append(&block[i]);
    total_ += elementsPerBlock_;
    return true;
  }

  // Puts a node at the tail of the free list; the caller holds lock_.
  void Append(Node* n) {
    n->link = nullptr;
    if (tail_ == nullptr) {
      head_ = tail_ = n;
    } else {
      tail_->link = n;
      tail_ = n;
    }
  }

  std::vector<Node*> blocks_;
  uint32_t elementsPerBlock_;
  uint32_t total_ = 0;
  WLock lock_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

}  // namespace WBASELIB
