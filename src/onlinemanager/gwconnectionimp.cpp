/*
 * Runs a meeting join and leave over the gateway connection and tracks the state from the
 * connection's callbacks. InitModel registers the listener, JoinMeeting starts the login, and
 * OnLoginResult settles the state and tells the notifiers. When the connection drops,
 * OnReconnectStart decides whether it may reconnect. State changes are made under mutex_, which is
 * released before the connection or a notify is called, so a callback may use GetState or
 * JoinMeeting without blocking on it.
 */
#include "onlinemanager/gwconnectionimp.h"

#include "onlinemanager/onlinelog.h"
#include "onlinemanager/uinttostring.h"
#include "onlinemanager/useronlineimp.h"

namespace onlinemanager {

GwConnectionImp::GwConnectionImp(nerova::IKvpConnection** connection, IReconnectionNotify* reconnection)
    : connection_(connection), reconnection_(reconnection) {}

// Must come before JoinMeeting, because the join result arrives only through the listener
// registered here.
bool GwConnectionImp::InitModel() {
  OM_LOG(LOG_TRACE, "%s()\n", "InitModel");
  if (nerova::IKvpConnection* connection = Connection()) connection->AddListener(this);
  OM_LOG(LOG_INFO, "GwConnectionImp Register kvp connection listen successed.\n");
  return true;
}

bool GwConnectionImp::UninitModel() {
  OM_LOG(LOG_TRACE, "%s()\n", "UninitModel");
  if (nerova::IKvpConnection* connection = Connection()) connection->RemoveListener(this);
  OM_LOG(LOG_INFO, "GwConnectionImp Unregister kvp connection listen successed.\n");
  return true;
}

bool GwConnectionImp::JoinMeeting(const MeetingJoinInfo* info) {
  OM_LOG(LOG_TRACE, "%s()\n", "JoinMeeting");
  nerova::IKvpConnection* connection = Connection();
  if (connection == nullptr) {
    OM_LOG(LOG_ERROR, "GwConnectionImp::JoinMeeting m_kvp_connection = nullptr.\n");
    return false;
  }
  if (info == nullptr) {
    OM_LOG(LOG_ERROR, "GwConnectionImp::JoinMeeting param error.\n");
    return false;
  }
  {
    // Cleared before LoginOldGw because the result can arrive before that call returns. If code 0
    // comes early, OnLoginResult sets kGwJoined and this flag, and the block after the login then
    // changes nothing; otherwise the state would fall back to kGwJoining with a join pending that
    // no result would end.
    std::lock_guard<std::mutex> hold(mutex_);
    resultSinceJoin_ = false;
  }
  const std::string userId = UIntToString(info->userId);
  const HRESULT hr =
      connection->LoginOldGw(info->guid, userId.c_str(), info->checkCode, info->destAppId, info->serverAddr.c_str());
  if (FAILED(hr)) {
    OM_LOG(LOG_ERROR, "GwConnectionImp::JoinMeeting LoginOldGw failed.\n");
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  // The result may already have come (a login that failed at once, or a
  // quick gateway): it decided the state, and nothing is pending any more.
  if (!resultSinceJoin_) {
    joinPending_ = true;
    state_ = kGwJoining;
  }
  return true;
}

bool GwConnectionImp::LeaveMeeting() {
  OM_LOG(LOG_TRACE, "%s()\n", "LeaveMeeting");
  nerova::IKvpConnection* connection = Connection();
  if (connection == nullptr) {
    OM_LOG(LOG_ERROR, "GwConnectionImp::LeaveMeeting m_kvp_connection = nullptr.\n");
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set before Logout so that a reconnect starting meanwhile is answered with
    // kKvpReconnectGiveUp. If Logout fails, the state stays kGwNotJoined.
    state_ = kGwNotJoined;
  }
  const HRESULT hr = connection->Logout();
  if (FAILED(hr)) {
    OM_LOG(LOG_ERROR, "GwConnectionImp::LeaveMeeting Logout failed.\n");
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  joinPending_ = false;
  return true;
}

void GwConnectionImp::OnLoginResult(int32_t code, const char*, const char*, const char*) {
  OM_LOG(LOG_INFO, "GwConnectionImp::OnJoinMeeting, errCode=%d.\n", code);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    joinPending_ = false;
    state_ = code == 0 ? kGwJoined : kGwNotJoined;
    resultSinceJoin_ = true;
  }
  // The state is stored first, so a notifier that calls GetState sees the new value.
  notifiers_.Notify([code](IMeetingTunnelNotify* n) { n->OnJoinMeetingResult(code); });
}

void GwConnectionImp::OnLogouted(int32_t code) {
  OM_LOG(LOG_INFO, "GwConnectierrCodeonImp::OnLeaveMeeting, errCode=%d.\n", code);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    state_ = kGwNotJoined;
  }
  notifiers_.Notify([code](IMeetingTunnelNotify* n) { n->OnLeaveMeetingResult(code); });
}

// Works from the state at entry. kGwJoined becomes kGwJoining and gives OnReadyReconnect, then
// OnReconnectStart; a further attempt finds kGwJoining and gives only OnReconnectStart. A join
// still waiting for its result is first reported with kCodeJoinDropped, yet in kGwJoining the
// connection goes on reconnecting. kGwNotJoined gives up and tells reconnection_ nothing.
int32_t GwConnectionImp::OnReconnectStart() {
  bool wasPending;
  bool ready = false;
  int32_t state;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    wasPending = joinPending_;
    joinPending_ = false;
    state = state_;
    if (state_ == kGwJoined) {
      state_ = kGwJoining;
      ready = true;
    }
  }
  if (wasPending) {
    OM_LOG(LOG_INFO, "%s, join result notify\n", "OnReconnectStart");
    notifiers_.Notify([](IMeetingTunnelNotify* n) { n->OnJoinMeetingResult(static_cast<int32_t>(kCodeJoinDropped)); });
  }
  if (state == kGwNotJoined) return nerova::kKvpReconnectGiveUp;
  if (ready) {
    OM_LOG(LOG_INFO, "%s()\n", "OnReconnectStart");
    if (reconnection_ != nullptr) reconnection_->OnReadyReconnect(tunnelType_);
  }
  if (reconnection_ != nullptr) reconnection_->OnReconnectStart(tunnelType_);
  return nerova::kKvpReconnectGo;
}

void GwConnectionImp::OnReconnectSucess() {
  OM_LOG(LOG_INFO, "%s()\n", "OnReconnectSucess");
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Back to kGwJoined, so the next drop starts with OnReadyReconnect again.
    state_ = kGwJoined;
  }
  if (reconnection_ != nullptr) reconnection_->OnReconnectSucess(tunnelType_);
}

// Leaves the state alone: while it is still kGwJoining, another attempt is allowed. A negative
// code is passed on as a large unsigned value, -1 as 4294967295.
void GwConnectionImp::OnReconnectFailed(int32_t code, const char*) {
  if (reconnection_ != nullptr) reconnection_->OnReconnectFail(tunnelType_, static_cast<uint32_t>(code));
}

void GwConnectionImp::OnGroupUserJoined(const char* userId) {
  // An id of 0 counts as unusable text, so notifiers never receive it.
  const uint32_t id = ParseUserId(userId);
  if (id == 0) {
    OM_LOG(LOG_ERROR, "GwConnectionImp::OnGroupUserJoined param error.\n");
    return;
  }
  notifiers_.Notify([id](IMeetingTunnelNotify* n) { n->OnGroupUserJoined(id); });
}

void GwConnectionImp::OnGroupUserLeaved(const char* userId) {
  const uint32_t id = ParseUserId(userId);
  if (id == 0) {
    OM_LOG(LOG_ERROR, "GwConnectionImp::OnGroupUserLeaved param error.\n");
    return;
  }
  notifiers_.Notify([id](IMeetingTunnelNotify* n) { n->OnGroupUserLeaved(id); });
}

int32_t GwConnectionImp::GetState() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return state_;
}

bool GwConnectionImp::JoinPending() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return joinPending_;
}

}  // namespace onlinemanager
