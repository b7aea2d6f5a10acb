// The front-server login actions of the Login (2) and LoginFrontServer (4)
// states.
#include "conference/loginactions.h"

#include "conference/confdataaccess.h"
#include "conference/conflog.h"
#include "conference/confmsgwriter.h"
#include "conference/joinstage.h"
#include "conference/joinstages.h"
#include "conference/selectroomaction.h"
#include "action_internal.h"
#include "sessionmanager/sessionmanager.h"

namespace {
// Session type of the conference sessions.
constexpr uint16_t kSessionType = 0;
}  // namespace

FrontLoginActionBase::FrontLoginActionBase(IConfDataAccess* container, SessionDispatcher* route)
    : container_(container), route_(route) {}

// The route is not touched here: the container may have dropped its routes
// already when the states go.
FrontLoginActionBase::~FrontLoginActionBase() { delete msgHandler_; }

IConfDataAccess* FrontLoginActionBase::Container() { return container_; }

// Answers 1 once the session is requested; the login request follows in OnSessionCreated. When it
// answers 0, the failure has already gone out through OnSessionCreateFailed.
int FrontLoginActionBase::Excute() {
  if (route_ != nullptr) route_->SetSink(this);
  IConfDataAccess* c = Container();
  SessionMsgHandler* handler = c != nullptr ? c->GetSessionMsgHandler() : nullptr;
  ISessionManager2* sessions = c != nullptr ? c->GetSessionManager() : nullptr;
  if (handler == nullptr || sessions == nullptr) {
    // Not started: nothing to open the session with.
    CONF_LOG(4, "FrontLoginAction::Excute without a started conference core.\n");
    if (route_ != nullptr) route_->SetSessionID(0);
    OnSessionCreateFailed(0);
    return 0;
  }
  WBASE_NOTIFY notify{};
  handler->GetNotify(&notify);
  // An action run again gives up the session of its earlier attempt before it asks for a new one.
  if (c->GetLoginSessionID() != 0) c->CloseLoginSession();

  LoginParam login;
  ClientConfig config;
  confaction::ReadLoginSessionParams(c, &login, &config);

  // The stage is ended by OnSessionCreated or OnSessionCreateFailed, so a request refused below is
  // closed with -1 as well.
  JoinStageTimer::Begin(joinstage::kFrontConnect);
  const uint16_t sessionId =
      sessions->CreateSession(login.LoginAddrLink.c_str(), kSessionType, config.FrontSrvAppID, &notify);
  // The route compares an event's session id with this one before it calls the sink; with id 0
  // this action gets no events.
  if (route_ != nullptr) route_->SetSessionID(sessionId);
  if (sessionId == 0) {
    OnSessionCreateFailed(0);
    return 0;
  }
  c->SetLoginSessionID(sessionId);
  return 1;
}

// A cancel gives up the login session too; Done alone would leave it open.
int FrontLoginActionBase::Cancel() {
  if (IConfDataAccess* c = Container()) c->CloseLoginSession();
  return Done();
}

// Clears the route's sink without looking whose it is, so this has to run before another action
// binds itself to the same route.
int FrontLoginActionBase::Done() {
  delete msgHandler_;
  msgHandler_ = nullptr;
  if (route_ != nullptr) route_->SetSink(nullptr);
  return 1;
}

void FrontLoginActionBase::OnSessionCreated(uint16_t sessionId) {
  JoinStageTimer::End(joinstage::kFrontConnect, 0);
  IConfDataAccess* c = Container();
  if (c == nullptr) return;
  confaction::WriteFrontUserLoginReq(c, sessionId);
}

// Excute also calls this directly, with id 0, when no session came about. The derived class passes
// the failure on to its own callback.
void FrontLoginActionBase::OnSessionCreateFailed(uint16_t /*sessionId*/) {
  JoinStageTimer::End(joinstage::kFrontConnect, -1);
  if (IConfDataAccess* c = Container()) c->CloseLoginSession();
  NotifySessionCreateFailed();
}

// Shared by both login actions. The format has to take two integers, the result and then the user
// id. The callers notify their state after this returns, so the state finds the room record filled
// or the session closed.
void FrontLoginActionBase::HandleUserLoginRep(int32_t result, const FrontUserLoginInfo& info, const char* format) {
  CONF_LOG(1, format, result, static_cast<int>(info.LocalUserID));
  IConfDataAccess* c = Container();
  if (c == nullptr) return;
  if (result != 0) {
    // The logout has to be written before the close, while there is still a session id to address
    // it with.
    const uint16_t loginSession = c->GetLoginSessionID();
    if (loginSession != 0) {
      c->GetConfMsgWriter()->SetSessionID(loginSession);
      c->GetConfMsgWriter()->WriteFrontUserLogoutReq();
    }
    c->CloseLoginSession();
    return;
  }
  c->SetFrontLocalNodeID(info.LocalNodeID);
  c->GetCurrentRoomInfo().dwLocalUserID = info.LocalUserID;
  c->GetCurrentRoomInfo().strLocalNodeID = info.LocalNodeID;
  // Releases the route but leaves the login session open, because the room list is requested on it
  // later.
  Done();
}

// ---- CLoginServerAction

void CLoginServerAction::OnFrontUserLoginRep(int32_t result, const FrontUserLoginInfo& info) {
  HandleUserLoginRep(result, info, "OnFront Login Response,result = %d,userid = %d.\n");
  if (notify_ != nullptr) notify_->OnActionResult(result);
}

void CLoginServerAction::OnSessionClosed(uint16_t sessionId) {
  // Compared before the close: closing makes the route forget its session.
  const bool own = route_ != nullptr && sessionId == route_->GetSessionID();
  if (IConfDataAccess* c = Container()) c->CloseLoginSession();
  // Without a route no session counts as this action's own, and the callback is not told.
  if (notify_ != nullptr && own) notify_->OnSessionClosed();
}

void CLoginServerAction::NotifySessionCreateFailed() {
  if (notify_ != nullptr) notify_->OnSessionCreateFailed();
}

// ---- LoginFrontServerAction

int LoginFrontServerAction::RequestRoomList() {
  // Works on the session an earlier login left open; without one it answers 0 and sends nothing.
  // The route is bound again below because Done released it when the login succeeded.
  IConfDataAccess* c = Container();
  if (c == nullptr || c->GetLoginSessionID() == 0) return 0;
  if (route_ != nullptr) {
    route_->SetSessionID(c->GetLoginSessionID());
    route_->SetSink(this);
  }
  EmptyRoomList(c);
  c->GetConfMsgWriter()->SetSessionID(c->GetLoginSessionID());
  c->GetConfMsgWriter()->WriteFrontRoomListReq(1);
  return 1;
}

void LoginFrontServerAction::OnFrontUserLoginRep(int32_t result, const FrontUserLoginInfo& info) {
  HandleUserLoginRep(result, info, "LoginFrontServerAction::OnFrontUserLoginRep,result = %d,userid = %d.\n");
  if (notify_ != nullptr) notify_->OnActionResult(result);
}

void LoginFrontServerAction::OnFrontRoomListRep(int32_t result, const std::vector<FrontRoomInfo>& rooms,
                                                bool topNode) {
  CONF_LOG(1, "LoginFrontServerAction::OnFrontRoomListRep : result = %d,roomCount = %d.\n", result,
           static_cast<int>(rooms.size()));
  std::vector<ConfRoomInfo> records;
  // A refused list reaches the state as a load failure carrying the reply's result; an accepted
  // one goes on as the converted records.
  if (!confaction::AcceptFrontRoomList(Container(), notify_, result, rooms, &records)) {
    if (notify_ != nullptr) notify_->OnLoadRoomFailed(result);
    return;
  }
  if (notify_ != nullptr) notify_->OnLoadRoomList(records, topNode);
}

// The id needs no comparison here: the route drops closes of sessions other than the one it holds.
void LoginFrontServerAction::OnSessionClosed(uint16_t /*sessionId*/) {
  if (IConfDataAccess* c = Container()) c->CloseLoginSession();
  if (notify_ != nullptr) notify_->OnSessionClosed();
}

void LoginFrontServerAction::NotifySessionCreateFailed() {
  if (notify_ != nullptr) notify_->OnSessionCreateFailed();
}
