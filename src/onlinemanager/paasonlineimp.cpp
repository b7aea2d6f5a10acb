/*
 * Turns the callbacks of a KVP connection into online, offline, reconnect and meeting
 * notifications, and passes login and meeting requests the other way. InitModel registers two
 * listeners on the connection, the object itself for login and logout and its member tunnel_ for
 * groups and reconnection, and must come before the tunnel can work. Requests return once the
 * connection has taken them; the outcome arrives later through the On... callbacks. Both listeners
 * share state_ and params_ under mutex_, which is released before connection calls and
 * notifications, so that code called from there may come back in.
 */
#include "onlinemanager/paasonlineimp.h"

#include <cstring>
#include <system_error>

#include "onlinemanager/onlinelog.h"
#include "onlinemanager/texthelpers.h"
#include "onlinemanager/uinttostring.h"
#include "onlinemanager/useronlineimp.h"

namespace onlinemanager {

namespace {

// The conflict texts of a login result may be null, and neither a %s argument nor an assignment to
// std::string may be.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// ---------------------------------------------------------------------------
// PaasOnlineImp

PaasOnlineImp::PaasOnlineImp(nerova::IKvpConnection** connection, IUnknown* webRequest)
    : connection_(connection), httpHelper_(std::make_unique<HttpHelper>()) {
  OM_LOG(LOG_TRACE, "%s()\n", "PaasOnlineImp");
  // A helper that fails to initialise is dropped, so a null httpHelper_ is the one sign Login has
  // to test. Only HTTP server addresses are refused then; other addresses still log in.
  if (!httpHelper_->Init(webRequest)) httpHelper_.reset();
}

PaasOnlineImp::~PaasOnlineImp() {
  // Owners call UninitModel first; if not, the connection must not keep
  // calling a listener that is going.
  if (tunnel_.owner_.load() != nullptr) UninitModel();
  // Trigger threads hold a bare this pointer, so all of them have to end before the members go.
  JoinTriggers(true);
}

// Sets the owner before the listeners are added, because tunnel callbacks that find no owner do
// little or nothing. A failure after that point leaves the owner set, and this is what makes the
// destructor run UninitModel and take the listeners off again.
bool PaasOnlineImp::InitModel(IComponentFactory*) {
  OM_LOG(LOG_TRACE, "%s()\n", "InitModel");
  tunnel_.owner_.store(this);
  nerova::IKvpConnection* connection = Connection();
  if (connection == nullptr) {
    OM_LOG(LOG_ERROR, "PaasOnlineImp::InitModel Failed, m_kvp_connection = nullptr.\n");
    return false;
  }
  connection->AddListener(static_cast<nerova::IKvpConnectionListener*>(this));
  connection->AddListener(static_cast<nerova::IKvpConnectionListener*>(&tunnel_));
  // This test and the one for userOnline_ let a repeated call keep the objects it already has.
  if (onlineBusiness_ == nullptr) {
    void* out = nullptr;
    const HRESULT hr = connection->QueryBusiness(nerova::IID_IKvpOnline, &out);
    if (FAILED(hr)) {
      OM_LOG(LOG_ERROR, "PaasOnlineImp::InitModel Get Kvp Online Component Fail.\n");
      return false;
    }
    onlineBusiness_ = static_cast<nerova::IKvpOnline*>(out);
  }
  if (userOnline_ == nullptr && onlineBusiness_ != nullptr) {
    // The presence object gets the address of the member, not its present value, so
    // onlineBusiness_ has to outlive it.
    userOnline_ = std::make_unique<UserOnlineImp>(&onlineBusiness_);
    userOnline_->InitModel();
  }
  return true;
}

// Undoes InitModel in an order that matters: listeners come off first, the presence object goes
// before the pointer it refers to, and the owner is cleared last, after which tunnel requests
// return false. The result of Logout is not looked at, since the object ends up offline either
// way.
bool PaasOnlineImp::UninitModel() {
  if (nerova::IKvpConnection* connection = Connection()) {
    connection->RemoveListener(static_cast<nerova::IKvpConnectionListener*>(this));
    connection->RemoveListener(static_cast<nerova::IKvpConnectionListener*>(&tunnel_));
  }
  if (userOnline_ != nullptr) {
    userOnline_->UninitModel();
    userOnline_.reset();
  }
  onlineBusiness_ = nullptr;
  Logout();
  // No OnLogouted reaches this object any more: it is offline all the same.
  {
    std::lock_guard<std::mutex> hold(mutex_);
    state_ = kPaasOffline;
    properties_[kPropertyLoggedIn] = "false";
  }
  tunnel_.owner_.store(nullptr);
  return true;
}

// Starts a login; true means only that the connection accepted the request, and OnLoginResult
// brings the outcome. A user id of 0 is refused, because 0 stands for "nobody logged in" in
// Relogin and in the meeting checks.
bool PaasOnlineImp::Login(const PaasLoginParam& param, bool force) {
  OM_LOG(LOG_TRACE, "%s()\n", "Login");
  nerova::IKvpConnection* connection = Connection();
  if (connection == nullptr || param.serverAddrLink.empty() || param.userId == 0) {
    OM_LOG(LOG_ERROR, "Login failed, no connection, server address or user id.\n");
    return false;
  }
  if (IsHttpAddress(param.serverAddrLink.c_str()) && httpHelper_ == nullptr) {
    OM_LOG(LOG_ERROR, "Login online server address is HTTP protocel, but m_http_helper == nullptr.\n");
    return false;
  }
  const std::string companyId = UIntToString(param.companyId);
  const std::string userId = UIntToString(param.userId);
  std::string extendInfo;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Created on the first login and kept for later ones; the lock stops two logins from creating
    // it at the same time.
    if (serializer_ == nullptr) serializer_ = std::make_shared<JsonSerialization>();
    extendInfo = serializer_->SerializeTerminalType(static_cast<uint32_t>(param.terminalType));
    // Stored before the request goes out: OnLoginResult reads the user id and terminal type from
    // params_, and Relogin repeats the login from them. Setting the state afterwards could
    // overwrite an "online" that arrived in the meantime.
    params_ = param;
    state_ = kPaasLoggingIn;
  }
  // The token is a secret: never in the log.
  OM_LOG(LOG_INFO, "Paas login param: server=%s, appid=%s, token=%s.\n", param.serverAddrLink.c_str(),
         param.appId.c_str(), "***");
  OM_LOG(LOG_INFO, "Paas login param: deviceid=%s, companyid=%s, userid=%s.\n", param.deviceId.c_str(),
         companyId.c_str(), userId.c_str());
  OM_LOG(LOG_INFO, "Paas login param: mutex=%s, ext=%s.\n", param.mutexTerminal.c_str(), extendInfo.c_str());
  OM_LOG(LOG_INFO, "Paas login param: force=%d, registeruser=%d.\n", force ? 1 : 0, param.bRegisterUser ? 1 : 0);
  // Called without mutex_, which is not recursive: a result delivered before this call returns
  // would otherwise block in OnLoginResult.
  const HRESULT hr = connection->Login(param.serverAddrLink.c_str(), httpHelper_.get(), param.appId.c_str(),
                                       param.token.c_str(), param.deviceId.c_str(), companyId.c_str(), userId.c_str(),
                                       param.mutexTerminal.c_str(), extendInfo.c_str(), force, param.bRegisterUser);
  if (FAILED(hr)) {
    OM_LOG(LOG_ERROR, "Login PaaS failed, ret(0x%x).\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

// Repeats the last login. It returns false if there has been none or one is still running, and
// true without a request when already online. The parameters are copied because Login takes mutex_
// itself and overwrites params_.
bool PaasOnlineImp::Relogin(bool force) {
  PaasLoginParam param;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (params_.userId == 0) return false;
    if (state_ == kPaasOnline) return true;
    if (state_ != kPaasOffline) return false;
    param = params_;
  }
  return Login(param, force);
}

// Only asks for the logout. The state stays as it is until OnLogouted arrives, or until a caller
// such as UninitModel sets it.
bool PaasOnlineImp::Logout() {
  OM_LOG(LOG_TRACE, "%s()\n", "Logout");
  nerova::IKvpConnection* connection = Connection();
  if (connection == nullptr) return false;
  const HRESULT hr = connection->Logout();
  if (FAILED(hr)) {
    OM_LOG(LOG_ERROR, "Logout failed.\n");
    return false;
  }
  return true;
}

bool PaasOnlineImp::GetConnectProperty(int32_t key, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = properties_.find(key);
  if (it == properties_.end()) return false;
  const std::string& value = it->second;
  // Room is needed for the text and its terminator: "true" has 4 characters, so a size of 5
  // succeeds and a size of 4 returns false. On failure the buffer is left untouched.
  if (value.size() >= size) return false;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return true;
}

// Reports the current state to the notify objects from a thread of its own. The state is read when
// that thread runs, not when this is called, and anything other than online, a login in progress
// included, is reported as offline with the network code.
bool PaasOnlineImp::TriggerNotify() {
  // Collects threads that have finished, so that repeated calls do not pile them up. It has to
  // come before the lock below, as it takes the same mutex.
  JoinTriggers(false);
  auto deliver = [this] {
    if (GetState() == kPaasOnline) {
      notifiers_.Notify([](IPaasOnlineNotify* n) { n->OnOnline(); });
    } else {
      notifiers_.Notify([](IPaasOnlineNotify* n) { n->OnOffline(nerova::kKvpCodeNetwork); });
    }
  };
  // Shared between the thread and its list entry, so JoinTriggers can tell without blocking
  // whether the delivery is over.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Held until the thread is in triggers_, so that JoinTriggers cannot run between its start and
  // its listing and miss it.
  std::lock_guard<std::mutex> hold(triggerMutex_);
  try {
    std::thread thread([deliver, ended] {
      deliver();
      ended->store(true);
    });
    triggers_.push_back(Trigger{std::move(thread), ended});
  } catch (const std::system_error&) {
    // No thread to be had: the caller still gets its notification.
    OM_LOG(LOG_ERROR, "TriggerNotify thread constructor failed.\n");
    deliver();
  }
  return true;
}

// Waits for trigger threads: all of them, or only those whose delivery has ended, where the join
// is short. The entries are moved out under the lock and joined after it is released, so a
// delivery that calls TriggerNotify can still take the mutex while it is waited for.
void PaasOnlineImp::JoinTriggers(bool all) {
  std::vector<Trigger> done;
  {
    std::lock_guard<std::mutex> hold(triggerMutex_);
    for (auto it = triggers_.begin(); it != triggers_.end();) {
      if (all || it->ended->load()) {
        done.push_back(std::move(*it));
        it = triggers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Trigger& trigger : done) {
    if (!trigger.thread.joinable()) continue;
    // A thread that joins itself gets a std::system_error instead of a wait.
    if (trigger.thread.get_id() == std::this_thread::get_id()) {
      trigger.thread.detach();  // a notify object tearing us down from its own call
    } else {
      trigger.thread.join();
    }
  }
}

// Lends the presence object without giving up ownership. The pointer is valid from InitModel until
// UninitModel, which destroys the object.
HRESULT PaasOnlineImp::GetUserOnline(IUserOnline** out) {
  if (out == nullptr) {
    OM_LOG(LOG_ERROR, "PaasOnlineImp::GetUserOnline param error.\n");
    return E_FAIL;
  }
  if (userOnline_ == nullptr) {
    OM_LOG(LOG_ERROR, "PaasOnlineImp::GetUserOnline m_user_online = nullptr.\n");
    return E_FAIL;
  }
  *out = userOnline_.get();
  return S_OK;
}

// Works even before InitModel, since the tunnel is a member and lives as long as this object.
// Joining through it fails until the owner is set.
HRESULT PaasOnlineImp::GetMeetingTunnel(IMeetingTunnel** out) {
  OM_LOG(LOG_TRACE, "%s()\n", "GetMeetingTunnel");
  if (out == nullptr) {
    OM_LOG(LOG_ERROR, "PaasOnlineImp::GetMeetingTunnel param error.\n");
    return E_FAIL;
  }
  *out = &tunnel_;
  return S_OK;
}

// This and the three relays below are called by the tunnel with its own type. They only pass the
// event on; changes to state_ that go with it are made by the tunnel beforehand.
void PaasOnlineImp::OnReadyReconnect(int32_t tunnelType) {
  notifiers_.Notify([tunnelType](IPaasOnlineNotify* n) { n->OnReadyReconnect(tunnelType); });
}

void PaasOnlineImp::OnReconnectStart(int32_t tunnelType) {
  notifiers_.Notify([tunnelType](IPaasOnlineNotify* n) { n->OnReconnectStart(tunnelType); });
}

void PaasOnlineImp::OnReconnectSucess(int32_t tunnelType) {
  notifiers_.Notify([tunnelType](IPaasOnlineNotify* n) { n->OnReconnectSucess(tunnelType); });
}

void PaasOnlineImp::OnReconnectFail(int32_t tunnelType, uint32_t code) {
  notifiers_.Notify([tunnelType, code](IPaasOnlineNotify* n) { n->OnReconnectFail(tunnelType, code); });
}

// Settles a login. On success the presence object gets its user first and its own result last,
// with the online notification between. On failure the notify objects hear "offline" while the
// presence object still has its old user, which is cleared afterwards.
void PaasOnlineImp::OnLoginResult(int32_t code, const char* conflictClientGuid, const char* conflictCustomState,
                                  const char* conflictExtendInfo) {
  OM_LOG(LOG_INFO, "%s(), errCode=%d.\n", "OnLoginResult", code);
  if (code == 0) {
    uint32_t userId;
    int32_t terminalType;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      state_ = kPaasOnline;
      properties_[kPropertyLoggedIn] = "true";
      userId = params_.userId;
      terminalType = params_.terminalType;
    }
    // The presence object knows the user before anyone hears "online", so
    // that a notify object may use it at once.
    if (userOnline_ != nullptr) {
      userOnline_->SetLoggedInUser(userId);
      userOnline_->SetTerminalType(terminalType);
    }
    notifiers_.Notify([](IPaasOnlineNotify* n) { n->OnOnline(); });
    if (userOnline_ != nullptr) userOnline_->OnLoginResult(0);
    return;
  }
  if (code == nerova::kKvpCodeForcedLogout) {
    OM_LOG(LOG_INFO, "%s(), szConflictDeviceId=%s.\n", "OnLoginResult", OrEmpty(conflictClientGuid));
    OM_LOG(LOG_INFO, "%s(), szConflictCustomState=%s.\n", "OnLoginResult", OrEmpty(conflictCustomState));
    OM_LOG(LOG_INFO, "%s(), szConflictExtendInfo=%s.\n", "OnLoginResult", OrEmpty(conflictExtendInfo));
    // The conflict data is stored before the offline notification, so a notify object can read it
    // with GetConnectProperty from inside OnOffline. The lock ends with this block; the next one
    // takes the same mutex again.
    std::lock_guard<std::mutex> hold(mutex_);
    properties_[kPropertyConflictCustomState] = OrEmpty(conflictCustomState);
    properties_[kPropertyConflictClientGuid] = OrEmpty(conflictClientGuid);
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    state_ = kPaasOffline;
    properties_[kPropertyLoggedIn] = "false";
  }
  // Notify objects take unsigned codes, so a negative one wraps: -1 arrives as 4294967295.
  const uint32_t offlineCode = static_cast<uint32_t>(code);
  notifiers_.Notify([offlineCode](IPaasOnlineNotify* n) { n->OnOffline(offlineCode); });
  if (userOnline_ != nullptr) {
    userOnline_->SetLoggedInUser(0);
    userOnline_->SetTerminalType(0);
    userOnline_->OnLoginResult(code);
  }
}

// Handles the end of a session. Unlike a failed login, the presence object is emptied before the
// notify objects hear of it, so they find no user there.
void PaasOnlineImp::OnLogouted(int32_t code) {
  OM_LOG(LOG_INFO, "%s(), errCode=%d.\n", "OnLogouted", code);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    state_ = kPaasOffline;
    properties_[kPropertyLoggedIn] = "false";
  }
  if (userOnline_ != nullptr) {
    userOnline_->SetLoggedInUser(0);
    userOnline_->SetTerminalType(0);
    userOnline_->ClearStatus();
  }
  // Being forced out of a running session gets a code of its own here, while OnLoginResult passes
  // the same platform code on unchanged. Other codes go through as they are.
  const uint32_t offlineCode =
      code == nerova::kKvpCodeForcedLogout ? kCodeForcedOffline : static_cast<uint32_t>(code);
  notifiers_.Notify([offlineCode](IPaasOnlineNotify* n) { n->OnOffline(offlineCode); });
}

int32_t PaasOnlineImp::GetState() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return state_;
}

// Lets the tunnel move the state during a reconnection. The logged-in property is left alone;
// login results, logouts and UninitModel write that.
void PaasOnlineImp::SetState(int32_t state) {
  std::lock_guard<std::mutex> hold(mutex_);
  state_ = state;
}

// ---------------------------------------------------------------------------
// PaasOnlineImp::KvpTunnel

bool PaasOnlineImp::KvpTunnel::JoinMeeting(const MeetingJoinInfo* info) {
  OM_LOG(LOG_TRACE, "%s()\n", "JoinMeeting");
  // Read once into a local, since UninitModel may clear owner_ between the test and the use.
  PaasOnlineImp* owner = owner_.load();
  nerova::IKvpConnection* connection = owner != nullptr ? owner->Connection() : nullptr;
  if (connection == nullptr) return false;
  {
    // The lock covers the check only, because the connection must not be called with mutex_ held.
    std::lock_guard<std::mutex> hold(owner->mutex_);
    if (owner->params_.userId == 0 || owner->state_ != kPaasOnline) {
      OM_LOG(LOG_ERROR, "JoinMeeting failed, current not logged in.\n");
      return false;
    }
  }
  if (info == nullptr) {
    OM_LOG(LOG_ERROR, "JoinMeeting failed, guid = nullptr.\n");
    return false;
  }
  std::string groupId;
  GuidToString(info->guid, groupId);
  // The group id is the GUID text without braces, so "{ABC}" would be sent as "ABC".
  StringReplaceAll(groupId, "{", "");
  StringReplaceAll(groupId, "}", "");
  // Pending before the request goes: its result may come on the
  // connection's thread before JoinGroup returns here.
  joinPending_.store(true);
  const int32_t code = connection->JoinGroup(groupId.c_str());
  if (code != 0) {
    // A refused request is no longer pending; left set, the flag would make the next reconnection
    // report a dropped join.
    joinPending_.store(false);
    OM_LOG(LOG_ERROR, "JoinMeeting failed, code(%d).\n", code);
    return false;
  }
  return true;
}

// Asks to leave, under the same online condition as joining. The notify objects hear the outcome
// through OnLeaveGroupResult.
bool PaasOnlineImp::KvpTunnel::LeaveMeeting() {
  OM_LOG(LOG_TRACE, "%s()\n", "LeaveMeeting");
  PaasOnlineImp* owner = owner_.load();
  nerova::IKvpConnection* connection = owner != nullptr ? owner->Connection() : nullptr;
  if (connection == nullptr) return false;
  {
    std::lock_guard<std::mutex> hold(owner->mutex_);
    if (owner->params_.userId == 0 || owner->state_ != kPaasOnline) {
      OM_LOG(LOG_ERROR, "%s call failed, current not logged in.\n", "LeaveMeeting");
      return false;
    }
  }
  const HRESULT hr = connection->LeaveGroup();
  if (FAILED(hr)) {
    OM_LOG(LOG_ERROR, "LeaveMeeting failed, ret(0x%x).\n", static_cast<unsigned>(hr));
    return false;
  }
  // After an accepted leave, a join still waiting for its result is not reported as dropped by a
  // later reconnection.
  joinPending_.store(false);
  return true;
}

void PaasOnlineImp::KvpTunnel::OnJoinGroupResult(int32_t code) {
  OM_LOG(LOG_INFO, "%s()\n", "OnJoinGroupResult");
  OM_LOG(LOG_INFO, "errCode=%d.\n", code);
  // Cleared before the notification, so a notify object that joins again from inside the call sets
  // the flag anew and it stays set.
  joinPending_.store(false);
  notifiers_.Notify([code](IMeetingTunnelNotify* n) { n->OnJoinMeetingResult(code); });
}

void PaasOnlineImp::KvpTunnel::OnLeaveGroupResult(int32_t code) {
  OM_LOG(LOG_INFO, "%s()\n", "OnLeaveGroupResult");
  OM_LOG(LOG_INFO, "errCode=%d.\n", code);
  notifiers_.Notify([code](IMeetingTunnelNotify* n) { n->OnLeaveMeetingResult(code); });
}

void PaasOnlineImp::KvpTunnel::OnGroupUserJoined(const char* userId) {
  OM_LOG(LOG_INFO, "%s()\n", "OnGroupUserJoined");
  // Parsed once here, so the notify objects all get the same number instead of the platform's
  // text.
  const uint32_t id = ParseUserId(userId);
  OM_LOG(LOG_INFO, "remoteUserId=%u.\n", id);
  notifiers_.Notify([id](IMeetingTunnelNotify* n) { n->OnGroupUserJoined(id); });
}

void PaasOnlineImp::KvpTunnel::OnGroupUserLeaved(const char* userId) {
  OM_LOG(LOG_INFO, "%s()\n", "OnGroupUserLeaved");
  const uint32_t id = ParseUserId(userId);
  OM_LOG(LOG_INFO, "remoteUserId=%u.\n", id);
  notifiers_.Notify([id](IMeetingTunnelNotify* n) { n->OnGroupUserLeaved(id); });
}

// Answers the connection's question whether to reconnect now, and may be asked repeatedly during
// one outage. The state moves from online to logging in on the first question, and goes offline if
// the attempt is given up.
int32_t PaasOnlineImp::KvpTunnel::OnReconnectStart() {
  // Reads and clears the flag in one step, so a join cut off by the outage is reported once,
  // however often the connection asks.
  if (joinPending_.exchange(false)) {
    OM_LOG(LOG_INFO, "%s, join result notify\n", "OnReconnectStart");
    notifiers_.Notify([](IMeetingTunnelNotify* n) { n->OnJoinMeetingResult(static_cast<int32_t>(kCodeJoinDropped)); });
  }
  PaasOnlineImp* owner = owner_.load();
  if (owner == nullptr) return nerova::kKvpReconnectWait;
  if (owner->userOnline_ != nullptr) owner->userOnline_->OnReconnectStart();

  bool ready = false;
  {
    std::lock_guard<std::mutex> hold(owner->mutex_);
    // Only the first question of an outage finds the state online. Later ones find it logging in
    // and do not announce the reconnection again.
    if (owner->state_ == kPaasOnline) {
      owner->state_ = kPaasLoggingIn;
      ready = true;
    }
  }
  if (ready) {
    OM_LOG(LOG_INFO, "%s()\n", "OnReconnectStart");
    owner->OnReadyReconnect(tunnelType_);
  }

  IReconnectionStrategy* strategy = owner->strategy_.load();
  if (strategy == nullptr) {
    OM_LOG(LOG_WARNING, "Reconnect can't work, strategy == nullptr.\n");
  } else {
    // 1 means go and 2 means give up; other values, such as 0 or 3, answer "wait" and leave the
    // state at logging in. A missing strategy is handled like 2.
    const int32_t decision = strategy->ShouldReconnect();
    if (decision == 1) {
      owner->OnReconnectStart(tunnelType_);
      return nerova::kKvpReconnectGo;
    }
    if (decision != 2) return nerova::kKvpReconnectWait;
    OM_LOG(LOG_INFO, "Reconnect stoped.\n");
  }
  // Give up. The connection is logged out here, before anyone hears that the
  // reconnection stopped: a notify object may log in again at once (from its
  // own thread too), and a logout that the connection made after our answer
  // would end that new login. So the answer is "not now", which leaves the
  // connection as it is; the logout has reset its reconnection, so it asks
  // no more.
  if (nerova::IKvpConnection* connection = owner->Connection()) connection->Logout();
  // Set before the notification, since Relogin goes ahead only from the offline state.
  owner->SetState(kPaasOffline);
  if (owner->userOnline_ != nullptr) owner->userOnline_->ClearStatus();
  owner->OnReconnectFail(tunnelType_, kCodeReconnectStopped);
  return nerova::kKvpReconnectWait;
}

void PaasOnlineImp::KvpTunnel::OnReconnectSucess() {
  OM_LOG(LOG_INFO, "%s()\n", "OnReconnectSucess");
  PaasOnlineImp* owner = owner_.load();
  if (owner == nullptr) return;
  // Online again before anyone is told, so a notify object can join a meeting from inside the
  // call: JoinMeeting checks this state.
  owner->SetState(kPaasOnline);
  owner->OnReconnectSucess(tunnelType_);
  if (owner->userOnline_ != nullptr) owner->userOnline_->OnReconnected();
}

// Reports one failed attempt. The state is not touched, so the next OnReconnectStart carries on
// with the same outage and the strategy decides again.
void PaasOnlineImp::KvpTunnel::OnReconnectFailed(int32_t code, const char*) {
  PaasOnlineImp* owner = owner_.load();
  if (owner == nullptr) return;
  owner->OnReconnectFail(tunnelType_, static_cast<uint32_t>(code));
}

}  // namespace onlinemanager
