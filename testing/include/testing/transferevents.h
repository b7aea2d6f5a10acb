#pragma once
// What a file transfer tells its owner's notify target, for the tests of
// sends and receives. Header-only; for programs that link the file transfers.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "filetransfer/filemp2.h"
#include "framework/wnotify.h"

namespace testing_support {

// Every event with its lParam, in the order they came.
struct TransferEvents {
  explicit TransferEvents(uint32_t msgId = 9) : msgId(msgId) {}

  static bool Take(uint32_t, uint32_t event, uint64_t param, uint64_t, void* user) {
    auto* e = static_cast<TransferEvents*>(user);
    // On the transfer's thread, while the transfer is still inside its
    // notification; before the event is recorded, so a test that sees the
    // event also sees what onEvent found.
    if (e->onEvent) e->onEvent(event);
    {
      std::lock_guard<std::mutex> g(e->mu);
      e->list.emplace_back(event, param);
    }
    return true;
  }
  // The notify target to hand to the transfer, with this record's msgId.
  WBASE_NOTIFY Target() {
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &TransferEvents::Take);
    n.msgId = msgId;
    n.user = this;
    return n;
  }
  size_t Count(uint32_t event) {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<size_t>(std::count_if(list.begin(), list.end(), [&](auto& p) { return p.first == event; }));
  }
  bool Ended() { return Count(FILEMP_EVENT_FINISHED) + Count(FILEMP_EVENT_FAILED) > 0; }

  uint32_t msgId;
  // Set before the transfer starts, when a test looks at the world as the
  // transfer tells an event.
  std::function<void(uint32_t event)> onEvent;
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint64_t>> list;
};

}  // namespace testing_support
