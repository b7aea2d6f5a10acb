/*
 * Hands out and takes back pooled event records, and reports socket events to their receiver
 * through a callback or a message queue, answering 1 when delivery succeeded.
 */
#include "wnetwork/netevent.h"

#include <cerrno>

#include "wnetwork/globalconfig.h"

namespace WNET_NETWORK {

WNET_EVENT* WNET_AllocEvent() {
  WBASELIB::WElementAllocator<WNET_EVENT2>* pool = WNET_GetEventAllocator();
  if (pool == nullptr) return nullptr;
  WNET_EVENT2* ev = pool->Alloc();
  if (ev == nullptr) return nullptr;
  // WNET_ReleaseEvent releases any non-null buffer, so a new event must start without one.
  ev->buffer = nullptr;
  return ev;
}

void WNET_ReleaseEvent(WNET_EVENT* event) {
  if (event == nullptr) return;
  if (event->buffer != nullptr) {
    event->buffer->Release();
    event->buffer = nullptr;
  }
  WBASELIB::WElementAllocator<WNET_EVENT2>* pool = WNET_GetEventAllocator();
  if (pool != nullptr) pool->Free(static_cast<WNET_EVENT2*>(event));
}

int WNET_Notify(uint32_t sockId, uint32_t eventType, const WBASE_NOTIFY* notify) {
  if (notify == nullptr) return 0;
  // Cleared so that the error logged below cannot be left over from an earlier call.
  errno = 0;
  if (notify->kind == WBASE_NOTIFY_FUNCTION) {
    WBASE_NOTIFY_FUNC fn = WBASELIB::NotifyFunction(*notify);
    if (fn != nullptr && fn(notify->msgId, eventType, sockId, 0, notify->user)) return 1;
  } else if (notify->kind == WBASE_NOTIFY_MSGQUEUE) {
    if (WBASELIB::NotifyQueueId(*notify) != -1 && WBASELIB::DeliverNotify(*notify, eventType, sockId)) return 1;
  }
  NET_LOG("WNET_Notify:Failed to notify event,eventtype = %d,sock = %d,error = %d.", static_cast<int>(eventType),
          static_cast<int>(sockId), errno);
  return 0;
}

}  // namespace WNET_NETWORK
