// Sessions over KCP: the flush notification, sending through the engine
// and its scheduled updates.
#include <algorithm>
#include <cstring>
#include <new>

#include "framework/wtime.h"
#include "sessionmanager/kcp.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionconnector.h"
#include "sessionmanager/sessionreconnector.h"
#include "sessionmanager/sessionsecurity.h"
#include "sessionmanager/wsession.h"
#include "wsession_internal.h"

using namespace WNET_NETWORK;

void CWSession::SetKcpNotify(const WBASE_NOTIFY* notify) {
  if (notify == nullptr) {
    hasKcpNotify_ = false;
    return;
  }
  kcpNotify_ = *notify;
  hasKcpNotify_ = true;
  WakeKcpFlush();
}

void CWSession::WakeKcpFlush() {
  // The flush thread sleeps while no session runs KCP; a session whose KCP
  // state exists tells it so, and from then on it is updated on every pass.
  WBASELIB::WAutoLock guard(&kcpLock_);
  if (kcp_ != nullptr && hasKcpNotify_) WBASELIB::DeliverNotify(kcpNotify_, SESSION_EVENT_KCP_FLUSH, sessionId_);
}

bool CWSession::KcpSendMessage(const uint8_t* data, uint32_t len) {
  WBASELIB::WAutoLock guard(&kcpLock_);
  if (kcp_ == nullptr || kcp_->Send(data, len) < 0) return false;
  const uint32_t now = WBASELIB::GetTickMs();
  if (hasKcpNotify_ && Elapsed(now, kcpLastUpdate_) >= KCP_FLUSH_REQUEST_MS) {
    WBASELIB::DeliverNotify(kcpNotify_, SESSION_EVENT_KCP_FLUSH, sessionId_);
  }
  return true;
}

// ---- KCP ----

int CWSession::KcpOutput(const char* data, int len, CKcp* /*kcp*/, void* user) {
  CWSession* self = static_cast<CWSession*>(user);
  if (self != nullptr && self->sock_ != 0 && len > 0) {
    self->SendSessionData(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(len));
  }
  return 0;
}

void CWSession::KcpSchedule(uint32_t now) {
  WBASELIB::WAutoLock guard(&kcpLock_);
  if (kcp_ != nullptr) kcpNextUpdate_ = kcp_->Check(now);
}

bool CWSession::KcpUpdate() {
  const uint32_t now = WBASELIB::GetTickMs();
  WBASELIB::WAutoLock guard(&kcpLock_);
  if (kcp_ == nullptr) return false;
  if (KcpTimeReached(kcpNextUpdate_, now)) {
    kcpLastUpdate_ = now;
    kcp_->Update(now);
    KcpSchedule(now);
    if (KcpTimeReached(kcpNextUpdate_, now)) {
      kcp_->Update(now);
      KcpSchedule(now);
    }
  }
  return true;
}

void CWSession::FreeKcp() {
  WBASELIB::WAutoLock guard(&kcpLock_);
  delete kcp_;
  kcp_ = nullptr;
}
