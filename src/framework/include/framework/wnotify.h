#pragma once
// Notification target through which a component tells its owner of an event:
// either a function call (most often one that posts a message to the owner's
// thread) or a non-blocking send to a System V message queue.
#include <cstdint>

namespace WBASELIB {
class WThread;
}

// Kinds of WBASE_NOTIFY; other kinds deliver nothing.
inline constexpr uint32_t WBASE_NOTIFY_FUNCTION = 5;
inline constexpr uint32_t WBASE_NOTIFY_MSGQUEUE = 6;

// Kind-5 function: (msgId, event, parameter, 0, user); true = delivered.
typedef bool (*WBASE_NOTIFY_FUNC)(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved, void* user);

struct WBASE_NOTIFY {
  uint32_t kind;
  // Kind 5: the function. Kind 6: the message-queue id (low 32 bits, -1 = none)
  // followed by the message type (high 32 bits).
  uint64_t target;
  uint32_t msgId;
  void* user;
};
static_assert(sizeof(WBASE_NOTIFY) == 32, "notify record layout");

// Body of a kind-6 message: the event at byte 0, the parameter at byte 8.
struct WBASE_NOTIFY_IPCMSG {
  long mtype;
  char mtext[20];
};

namespace WBASELIB {

// Fills a kind-5 record that posts {msgId, event, parameter} to the thread.
void MakeThreadNotify(WThread* thread, WBASE_NOTIFY* record, uint32_t msgId);
// The function of such a record: thread->PostMsg(msgId, event, param).
bool PostThreadMsgCallback(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved, void* thread);

// Delivers one event through a record: kind 5 calls the function with
// (msgId, event, param, 0, user); kind 6 sends without waiting. False when
// nothing was delivered (unknown kind, no function, no queue, full queue).
bool DeliverNotify(const WBASE_NOTIFY& record, uint32_t event, uint64_t param);

inline WBASE_NOTIFY_FUNC NotifyFunction(const WBASE_NOTIFY& record) {
  return reinterpret_cast<WBASE_NOTIFY_FUNC>(static_cast<uintptr_t>(record.target));
}
inline void SetNotifyFunction(WBASE_NOTIFY* record, WBASE_NOTIFY_FUNC fn) {
  record->target = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(fn));
}
inline int32_t NotifyQueueId(const WBASE_NOTIFY& record) { return static_cast<int32_t>(record.target & 0xFFFFFFFFu); }
inline int32_t NotifyQueueMsgType(const WBASE_NOTIFY& record) { return static_cast<int32_t>(record.target >> 32); }

}  // namespace WBASELIB
