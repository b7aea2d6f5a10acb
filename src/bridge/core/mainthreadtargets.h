#pragma once
// Adaptors that engine threads notify through the main loop, known by a
// number that is never given twice. An engine thread carries only the
// number; the main thread finds the adaptor alive, or finds nothing once it
// is gone, so a late notification never reaches freed memory nor a newer
// adaptor that happens to sit at the same address. Main thread only (the
// numbers are atomic so that any thread may hand one out).
#include <atomic>
#include <cstdint>
#include <unordered_map>

namespace bridge {

template <typename Target>
class MainThreadTargets {
 public:
  uint64_t add(Target* target) {
    const uint64_t id = next_.fetch_add(1, std::memory_order_relaxed);
    live_[id] = target;
    return id;
  }
  void remove(uint64_t id) { live_.erase(id); }
  Target* find(uint64_t id) const {
    auto it = live_.find(id);
    return it == live_.end() ? nullptr : it->second;
  }

 private:
  std::atomic<uint64_t> next_{1};
  std::unordered_map<uint64_t, Target*> live_;
};

// The number as an engine notification's context value, and back.
inline void* TargetContext(uint64_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
inline uint64_t TargetId(void* context) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context)); }

}  // namespace bridge
