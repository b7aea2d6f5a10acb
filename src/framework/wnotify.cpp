/*
 * Delivers an event through a notify record, either by calling a function or by sending to a
 * System V message queue. A record filled by MakeThreadNotify leads through PostThreadMsgCallback
 * into the thread's own message queue.
 */
#include "framework/wnotify.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>

#include "framework/wthread.h"

namespace WBASELIB {

void MakeThreadNotify(WThread* thread, WBASE_NOTIFY* record, uint32_t msgId) {
  if (record == nullptr) return;
  record->kind = WBASE_NOTIFY_FUNCTION;
  SetNotifyFunction(record, &PostThreadMsgCallback);
  record->msgId = msgId;
  // Only the raw pointer is stored, so the thread object must outlive the record's use.
  record->user = thread;
}

bool PostThreadMsgCallback(uint32_t msgId, uint32_t event, uint64_t param, uint64_t /*reserved*/, void* thread) {
  if (thread == nullptr) return false;
  return static_cast<WThread*>(thread)->PostMsg(msgId, event, param);
}

bool DeliverNotify(const WBASE_NOTIFY& record, uint32_t event, uint64_t param) {
  if (record.kind == WBASE_NOTIFY_FUNCTION) {
    WBASE_NOTIFY_FUNC fn = NotifyFunction(record);
    if (fn == nullptr) return false;
    return fn(record.msgId, event, param, 0, record.user);
  }
  if (record.kind == WBASE_NOTIFY_MSGQUEUE) {
    const int32_t qid = NotifyQueueId(record);
    if (qid == -1) return false;
    WBASE_NOTIFY_IPCMSG msg{};
    msg.mtype = NotifyQueueMsgType(record);
    // msgsnd accepts only positive message types.
    if (msg.mtype <= 0) return false;
    std::memcpy(msg.mtext, &event, sizeof(event));
    // The event fills bytes 0 to 3 and the parameter starts at byte 8; the gap stays zero.
    std::memcpy(msg.mtext + 8, &param, sizeof(param));
    // A full queue gives false instead of blocking the sender.
    return msgsnd(qid, &msg, sizeof(msg.mtext), IPC_NOWAIT) == 0;
  }
  return false;
}

}  // namespace WBASELIB
