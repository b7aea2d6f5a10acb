#pragma once
// An owner for session-manager notifications that only records them, so a
// test can wait for an event and read which session it named.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "sessionmanager/wsessionmanager.h"

namespace session_test {

// Collects notifications: (event, session id) pairs.
struct Recorder {
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint64_t>> told;
  static bool Callback(uint32_t, uint32_t event, uint64_t param, uint64_t, void* user) {
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> g(self->mu);
    self->told.emplace_back(event, param);
    return true;
  }
  WBASE_NOTIFY Notify() {
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &Recorder::Callback);
    n.user = this;
    return n;
  }
  uint16_t FirstSession(uint32_t event) {
    std::lock_guard<std::mutex> g(mu);
    for (auto& t : told)
      if (t.first == event) return static_cast<uint16_t>(t.second);
    return 0;
  }
  // A copy of what was told so far (the network's threads keep adding).
  std::vector<std::pair<uint32_t, uint64_t>> Told() {
    std::lock_guard<std::mutex> g(mu);
    return told;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return told.size();
  }
};

}  // namespace session_test
