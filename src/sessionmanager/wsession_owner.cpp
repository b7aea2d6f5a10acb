// What the session tells its owner (events) and what the owner sets and
// asks (notify record, values, timeout, options, information).
#include "wnetwork/netaddr.h"
#include "sessionmanager/wsession.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/modulelog.h"
#include "framework/wtime.h"
#include "sessionmanager/dnsresolver.h"
#include "sessionmanager/kcp.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionconnector.h"
#include "sessionmanager/sessionreconnector.h"
#include "sessionmanager/sessionsecurity.h"
#include "wsession_internal.h"

using namespace WNET_NETWORK;

// Carries events from the session to its owner and the owner's settings back. An event record
// comes from the context, is stamped with the session id and the owner's two parameters, goes into
// the queue, and a notification then wakes the owner. The parameters and the notify record are
// shared under ownerLock_ and copied out before use. Options are either held by the session itself
// or passed to the socket of the current link.
SESSION_EVENT2* CWSession::AllocEvent() { return context_ != nullptr ? context_->AllocSessionEvent() : nullptr; }

// Takes over the record whatever the result: on failure it is freed here, on success it belongs to
// the queue and its reader. Callers must not touch or free it afterwards.
bool CWSession::PushEvent(SESSION_EVENT2* event) {
  event->sessionId = sessionId_;
  {
    WBASELIB::WAutoLock guard(&ownerLock_);
    event->param1 = param1_;
    event->param2 = param2_;
  }
  const uint32_t eventId = event->event;
  CSessionEventQueue* q = queue_;
  if (q == nullptr) {
    WS_LOG(2, "Failed to push event to null queue,sessionid = %d,event = %d.\n", sessionId_, eventId);
    context_->FreeSessionEvent(event);
    return false;
  }
  // Set by the queue. With runserver set, a notification is sent only when this comes back as 1,
  // so pushes reporting 1, 2 and 3 give one wake-up and the owner has to drain the queue on it;
  // without runserver each of them notifies.
  uint32_t count = 0;
  // TCP data was acknowledged to the peer and every other event tells of a
  // change the owner must see: both are kept when the queue is full. A
  // datagram's data is dropped then, as a full socket would drop it.
  const bool keep = eventId != SESSION_EVENT_DATA || event->tcp != 0;
  if (!q->PushEvent(event, keep, &count)) {
    WS_LOG(2, "Failed to push event to queue,sessionid = %d,event = %d,queue msg count = %d.\n", sessionId_, eventId,
           q->Count());
    context_->FreeSessionEvent(event);
    return false;
  }
  // The record may already be in the owner's hands: only the id is used now.
  if (!context_->runserver || count == 1) NotifySessionEvent(eventId);
  return true;
}

// Delivers from a copy, after the lock is released, so that a slow delivery does not hold up
// threads that set or read the owner's values.
void CWSession::NotifySessionEvent(uint32_t eventId) {
  WBASE_NOTIFY notify{};
  {
    WBASELIB::WAutoLock guard(&ownerLock_);
    notify = notify_;
  }
  if (!WBASELIB::DeliverNotify(notify, eventId, sessionId_)) {
    WS_LOG(2, "Failed to notify session event,sessionid = %d,event = %d,\n", sessionId_, eventId);
  }
}

bool CWSession::PostEvent(uint32_t eventId) {
  // A closing session reports success without queueing anything; false is left for a missing
  // record or a failed push.
  if (closing_) return true;
  SESSION_EVENT2* event = AllocEvent();
  if (event == nullptr) return false;
  event->event = eventId;
  return PushEvent(event);
}

HRESULT CWSession::GetSessionInfo(SESSION_INFO* info) {
  if (info == nullptr) return E_POINTER;
  // Addresses and transport come from one snapshot of the link, while the state is read later and
  // may already be newer.
  const LinkView l = GetLink();
  info->sessionType = sessionType_;
  info->tcp = l.tcp ? 1 : 0;
  info->localIp = l.localIp;
  info->localPort = l.localPort;
  info->remoteIp = l.remoteIp;
  info->remotePort = l.remotePort;
  info->state = state_;
  return S_OK;
}

HRESULT CWSession::SetSessionNotify(const WBASE_NOTIFY* notify) {
  if (notify == nullptr) return E_POINTER;
  {
    WBASELIB::WAutoLock guard(&ownerLock_);
    notify_ = *notify;
  }
  // The low half of target is logged as the thread id and the high half as the message:
  // 0x0000040000001234 shows ThreadID 4660 and ThreadMsg 1024.
  WS_LOG(2, "Set Session Notify,sessionid = %d,ThreadID = %d,ThreadMsg = %d.\n", sessionId_,
         static_cast<int>(notify->target & 0xFFFFFFFFu), static_cast<int>(notify->target >> 32));
  return S_OK;
}

void CWSession::SetSessionParam(uint64_t param1, uint64_t param2) {
  // Both values change under one lock, so PushEvent cannot stamp an event with one old and one new
  // parameter. Events already queued keep the values they were given.
  WBASELIB::WAutoLock guard(&ownerLock_);
  param1_ = param1;
  param2_ = param2;
}

void CWSession::GetSessionParam(uint64_t* param1, uint64_t* param2) {
  WBASELIB::WAutoLock guard(&ownerLock_);
  if (param1 != nullptr) *param1 = param1_;
  if (param2 != nullptr) *param2 = param2_;
}

void CWSession::SetSessionTimeout(uint32_t ms) {
  const uint32_t floor = GetSessionTimes().minSessionTimeout;
  // Values below the minimum, 0 included, are raised to it. The reconnect timeout is recomputed
  // only after the new value is stored.
  sessionTimeout_ = ms <= floor ? floor : ms;
  RecomputeReconnectTimeout();
}

namespace {
// Network option behind a session option; 0 when it is the session's own.
uint32_t SocketOptionOf(uint32_t option) {
  switch (option) {
    case SESSION_OPT_SNDBUF:
      return 8199;
    case SESSION_OPT_SENDQUEUE_LIMIT:
      return 8192;
    case SESSION_OPT_RCVBUF:
      return 8200;
    case SESSION_OPT_RECVBUF_SIZE:
      return 8193;
    default:
      return 0;
  }
}
}  // namespace

HRESULT CWSession::SetSessionOption(uint32_t option, const void* value, uint32_t len) {
  if (closing_) return E_FAIL;
  if (value == nullptr) return E_INVALIDARG;
  if (option == SESSION_OPT_SEND_WINDOW || option == SESSION_OPT_TIMEOUT) {
    // A value of another length is ignored, yet the call still returns S_OK; unknown options and a
    // session without a socket are treated the same way.
    if (len != 4) return S_OK;
    uint32_t v = 0;
    std::memcpy(&v, value, 4);
    if (option == SESSION_OPT_SEND_WINDOW) {
      sendWindow_ = v;
    } else {
      SetSessionTimeout(v);
    }
    return S_OK;
  }
  const uint32_t netOption = SocketOptionOf(option);
  if (netOption == 0) return S_OK;
  IWNetwork* net = Network();
  const LinkView link = GetLink();
  const uint32_t s = link.sock;
  if (net == nullptr || s == 0) return S_OK;
  uint32_t v = 0;
  std::memcpy(&v, value, std::min<uint32_t>(len, 4));
  uint32_t l = len;
  const uint32_t r = link.tcp ? net->SetTcpSockOpt(s, netOption, &v, &l) : net->SetUdpSockOpt(s, netOption, &v, &l);
  return r == 0 ? S_OK : E_FAIL;
}

HRESULT CWSession::GetSessionOption(uint32_t option, void* value, uint32_t* len) {
  if (closing_) return E_FAIL;
  if (value == nullptr || len == nullptr) return E_INVALIDARG;
  if (option == SESSION_OPT_SEND_WINDOW || option == SESSION_OPT_TIMEOUT) {
    // S_OK does not prove that value was written: with another length, an unknown option or no
    // socket it is left untouched.
    if (*len != 4) return S_OK;
    const uint32_t v = option == SESSION_OPT_SEND_WINDOW ? sendWindow_ : sessionTimeout_;
    std::memcpy(value, &v, 4);
    return S_OK;
  }
  const uint32_t netOption = SocketOptionOf(option);
  if (netOption == 0) return S_OK;
  IWNetwork* net = Network();
  const LinkView link = GetLink();
  const uint32_t s = link.sock;
  if (net == nullptr || s == 0) return S_OK;
  // Socket and transport come from the same snapshot, so a socket number is not passed to the call
  // for the other kind.
  const uint32_t r = link.tcp ? net->GetTcpSockOpt(s, netOption, value, len) : net->GetUdpSockOpt(s, netOption, value, len);
  return r == 0 ? S_OK : E_FAIL;
}
