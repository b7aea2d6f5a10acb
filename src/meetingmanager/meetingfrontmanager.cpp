/*
 * Turns calls for web-API operations into request tasks and brings their typed replies back to the
 * caller through the main loop. An operation method gives Make a key, path, body and reader; Make
 * builds the task, queues it in the task manager and returns its id. A finished task is announced
 * to the main loop by that id, and OnMessage looks it up, delivers it and deletes it. Readers
 * check the reply's result before filling the rest of the record. Tasks, token state and the
 * request thread live in process-wide singletons, and Init must succeed before Make accepts work.
 */
#include "meetingmanager/meetingfrontmanager.h"

#include <mutex>

#include "meetingmanager/meetingmgrdatacontainer.h"
#include "meetingmanager/meetingmgrlog.h"
#include "meetingmanager/respondparser.h"
#include "platform/mainloop.h"

namespace meetingmanager {

using webrequest::RequestType;
using RP = CMeetingMgrRespondProcess;

// ---------------------------------------------------------------------------
// Module log

bool RegisterMeetingMgrLog(IComponentFactory* factory) {
  Korvana::ILogMgr* mgr = nullptr;
  uint64_t id = 0;
  // The null test comes first, so registration is never tried without a factory. The global handle
  // is replaced only after success; a failed call leaves the earlier handle in place.
  if (factory == nullptr || FAILED(RegisterModuleLogger(factory, "MeetingManager", 1, &mgr, &id))) return false;
  g_meetingMgrLog = ModuleLogHandle(mgr, id);
  return true;
}

void UnregisterMeetingMgrLog() {
  // The id is copied out first because resetting the handle discards it. The handle is cleared
  // before the logger is unregistered, so new log lines no longer pick up an id that is being
  // withdrawn. An id of 0 has nothing to unregister.
  const uint64_t id = g_meetingMgrLog.id;
  g_meetingMgrLog = ModuleLogHandle();
  if (id != 0) UnregisterModuleLogger(id);
}

// ---------------------------------------------------------------------------
// MeetingManager

const char* MeetingManager::GetAccountAuthentication() {
  // The static record keeps the text alive after the return. The next call refills it, so a caller
  // that needs the text for longer must copy it.
  static RespondTokenInfo token;
  CMeetingMgrDataContainer::GetInstance().GetToken(token);
  return token.access_token.c_str();
}

// ---------------------------------------------------------------------------
// Respond process

CMeetingMgrRespondProcess& CMeetingMgrRespondProcess::GetInstance() {
  // Created on first use and never deleted, so the raw pointers that queued tasks keep to it stay
  // valid through process shutdown.
  static CMeetingMgrRespondProcess* instance = new CMeetingMgrRespondProcess();
  return *instance;
}

// Returns true only for nCode 1, the sign that the kind's own reader may run on the same body. The
// reply must not be null; error may be.
bool CMeetingMgrRespondProcess::CheckRespond(const std::string& body, RespondInfo* reply, RespondErrorInfo* error) {
  ParseRespondInfo(body, *reply);
  if (reply->nCode == 1) return true;
  // Failure details are read only when the root object has "ErrorInfo"; otherwise the error record
  // stays as it was and nCode alone tells of the failure.
  if (error != nullptr && HasErrorInfo(body)) ParseRespondErrorInfo(body, *error);
  return false;
}

namespace {
// Shared path of the readers below that take a result envelope. T must derive from RespondInfo,
// because the same record is first filled with the result and then passed to read.
template <typename T, typename Read>
bool Fill(CMeetingMgrRespondProcess* rp, const std::string& body, T* reply, RespondErrorInfo* error, Read read) {
  // On a failed result the record's own fields are left alone, yet the function still returns
  // true: the failure travels to the caller in reply->nCode, not in the return value.
  if (rp->CheckRespond(body, reply, error)) read(body, *reply);
  return true;
}
}  // namespace

// T is deduced from the record pointer, so the lambda must take that same record type. It also
// drops the reference that the underlying reader returns.
bool RP::ParseQueryDemoRoomInfo(const std::string& b, DemoRoomInfo* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, DemoRoomInfo& x) { ParseDemoRoomInfo(t, x); });
}
// For operations whose reply carries nothing beyond the result: the envelope check has already
// filled the whole record, so the reader is empty.
bool RP::ParseRespondOnly(const std::string& b, RespondInfo* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string&, RespondInfo&) {});
}
bool RP::ParseQueryBindInfo(const std::string& b, BindInfo* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, BindInfo& x) { ParseBindInfo(t, x); });
}
bool RP::ParseQueryUserRight(const std::string& b, UserLevel* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, UserLevel& x) { ParseUserLevel(t, x); });
}
bool RP::ParseQueryRemindMessage(const std::string& b, RemindMessage* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, RemindMessage& x) { ParseRemindMessage(t, x); });
}
bool RP::ParseQueryUserInfo(const std::string& b, UserInfo* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, UserInfo& x) { ParseUserInfo(t, x); });
}
bool RP::ParseQueryAllMeetingRoom(const std::string& b, RoomList* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, RoomList& x) { ParseRoomList(t, x); });
}
// Shared by creating, editing and querying a room, which all hand back a RoomDetailInfo; a change
// here reaches the three of them.
bool RP::ParseRoomDetail(const std::string& b, RoomDetailInfo* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, RoomDetailInfo& x) { ParseRoomDetailInfo(t, x); });
}
bool RP::ParseQueryMeetingRoomSampleInfo(const std::string& b, RoomSampleInfo* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, RoomSampleInfo& x) { ParseRoomSampleInfo(t, x); });
}
bool RP::ParseQueryPaasAuthInfo(const std::string& b, PaasAuthInfo* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, PaasAuthInfo& x) { ParsePaasAuthInfo(t, x); });
}
bool RP::ParseCreateInstantMeeting(const std::string& b, InstantRoomDetailInfo* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e,
              [](const std::string& t, InstantRoomDetailInfo& x) { ParseInstantRoomDetailInfo(t, x); });
}
bool RP::ParseQueryAllInstantMeeting(const std::string& b, InstantRoomList* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, InstantRoomList& x) { ParseInstantRoomList(t, x); });
}
// The user-list readers differ only in the flag they pass, which is written into each user's
// typeFlag. The flag comes from the operation chosen, so using the wrong reader would mislabel the
// users without any error.
bool RP::ParseQueryCollectionUser(const std::string& b, OnlineUserList* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e,
              [](const std::string& t, OnlineUserList& x) { ParseOnlineUserList(t, x, kUserTypeCollection); });
}
bool RP::ParseQueryGroupInfo(const std::string& b, GroupList* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, GroupList& x) { ParseGroupList(t, x); });
}
bool RP::ParseQueryGroupUser(const std::string& b, OnlineUserList* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e,
              [](const std::string& t, OnlineUserList& x) { ParseOnlineUserList(t, x, kUserTypeGroup); });
}
bool RP::ParseQueryExternalUser(const std::string& b, OnlineUserList* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e,
              [](const std::string& t, OnlineUserList& x) { ParseOnlineUserList(t, x, kUserTypeExternal); });
}
bool RP::ParseQueryDeptInfo(const std::string& b, DeptList* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, DeptList& x) { ParseDeptList(t, x); });
}
bool RP::ParseQueryDeptUser(const std::string& b, OnlineUserList* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e,
              [](const std::string& t, OnlineUserList& x) { ParseOnlineUserList(t, x, kUserTypeDepartment); });
}
bool RP::ParseQueryCompanyUser(const std::string& b, PageUserList* r, RespondErrorInfo* e) {
  return Fill(this, b, r, e, [](const std::string& t, PageUserList& x) { ParsePageUserList(t, x); });
}

namespace {
// Stores a granted token and makes it valid; wakes the tasks that wait for it.
void KeepToken(const RespondTokenInfo& token) {
  // The order matters: the token is stored before the state says it is valid, and both are done
  // before waiting tasks are woken. Waking them earlier could let a task look at the state, find
  // no valid token and go back to waiting.
  CMeetingMgrDataContainer::GetInstance().SetToken(token);
  CMeetingMgrTokenManager::GetInstance().SetState(kTokenValid);
  CMeetingMgrRequestProcess::GetInstance().WakeUp();
}
}  // namespace

// The token grant has no result envelope, so CheckRespond is not used and an empty refresh_token
// counts as failure. The typed reply is just the bool; the token itself goes to the data container
// and is not handed to the caller.
bool RP::ParseAccessUser(const std::string& body, bool* ok, RespondErrorInfo* error) {
  RespondTokenInfo token;
  ParseRespondTokenInfo(body, token);
  if (token.refresh_token.empty()) {
    // Error details are read straight from the body here, without the HasErrorInfo test that
    // CheckRespond makes.
    if (error != nullptr) ParseRespondErrorInfo(body, *error);
    *ok = false;
    return false;
  }
  *ok = true;
  KeepToken(token);
  return true;
}

// Fills *token in either case, but keeps it only when it has a refresh_token. On failure the
// stored token and the token state are not touched here, and the unnamed error record is not
// filled.
bool RP::ParseRefreshToken(const std::string& body, RespondTokenInfo* token, RespondErrorInfo*) {
  ParseRespondTokenInfo(body, *token);
  if (token->refresh_token.empty()) return false;
  KeepToken(*token);
  return true;
}

// ---------------------------------------------------------------------------
// Main-thread delivery

CMainThreadWndProcess& CMainThreadWndProcess::GetInstance() {
  static CMainThreadWndProcess* instance = new CMainThreadWndProcess();
  return *instance;
}

void PostMessageToUiThread(unsigned int message, unsigned int wParam, CMainThreadWndProcess* target) {
  // The lambda runs later on the main loop and holds target as a raw pointer, so target must live
  // until then. The singleton from GetInstance does, as it is never deleted.
  platform::MainLoop::Main().Post([message, wParam, target] { target->OnMessage(message, wParam, 0); });
}

// The task's id travels through the loop instead of its pointer, so a task that is removed before
// the message runs is simply not found by OnMessage.
void CMainThreadWndProcess::PostTask(IRequestTask* task) { PostMessageToUiThread(kMsgTaskDone, task->GetTaskId(), this); }

// Returns true only when the task was delivered. Id 0 is refused at once; it is also what Make
// returns when it created no task.
bool CMainThreadWndProcess::OnMessage(unsigned int message, unsigned int taskId, unsigned long) {
  if (message != kMsgTaskDone || taskId == 0) return false;
  auto& tasks = CMeetingMgrTaskManager::GetInstance();
  IRequestTask* task = tasks.FindByTaskId(taskId);
  if (task == nullptr) {
    MM_LOG(2, "CMainThreadWndProcess::OnMessage Not Found Task .\n");
    return false;
  }
  bool delivered = false;
  // A task in any other state is not delivered, but it still falls through to the removal and
  // deletion below, so it does not linger in the manager.
  if (task->GetState() != kTaskQueued) {
    MM_LOG(2, "CMainThreadWndProcess::OnMessage Not Found Task .\n");
  } else {
    // Still findable while its callback runs, for GetErrorInfo.
    task->Deliver();
    delivered = true;
  }
  // Removed before it is freed, so no lookup by id can return a deleted task.
  tasks.Remove(task);
  delete task;
  return delivered;
}

// ---------------------------------------------------------------------------
// Front manager

bool CMeetingFrontManager::Init(webrequest::IWebRequest* webRequest, const std::string& configPath, int languageId) {
  // Delivery is prepared before the request thread runs and before the poster is set, so a
  // finished task has somewhere to go.
  CMainThreadWndProcess::GetInstance().Init();
  CMeetingMgrRequestProcess& request = CMeetingMgrRequestProcess::GetInstance();
  request.EnsureRunning();
  request.SetWebRequest(webRequest);
  // The poster captures nothing and fetches the singleton on each call, so it does not depend on
  // this front manager's lifetime.
  request.SetTaskPoster([](IRequestTask* task) { CMainThreadWndProcess::GetInstance().PostTask(task); });
  auto& data = CMeetingMgrDataContainer::GetInstance();
  // When loading fails, the two pointers set below keep their former values. On a first Init they
  // are still null, so Make goes on returning 0.
  if (!data.LoadConfig(configPath)) return false;
  data.SetLanguage(languageId);
  // Set last, because Make treats these two pointers as the sign that the setup is complete.
  requestProcess_ = &request;
  respondProcess_ = &CMeetingMgrRespondProcess::GetInstance();
  return true;
}

void CMeetingFrontManager::Exit() {
  CMeetingMgrRequestProcess& request = CMeetingMgrRequestProcess::GetInstance();
  // The request thread is stopped before the pending list is emptied; otherwise it could take a
  // task that is being deleted here. Pending tasks are deleted without their callbacks being
  // called.
  request.Stop();
  request.StopThread();
  auto& tasks = CMeetingMgrTaskManager::GetInstance();
  while (IRequestTask* task = tasks.PopPending()) delete task;
  // Replies still on their way are dropped: the caller's objects may be gone.
  tasks.CancelSent();
  // From here on Make returns 0 until Init succeeds again. The singletons themselves are not
  // destroyed.
  requestProcess_ = nullptr;
  respondProcess_ = nullptr;
}

void CMeetingFrontManager::Logout() {
  CMeetingMgrDataContainer::GetInstance().ClearToken();
  auto& tokens = CMeetingMgrTokenManager::GetInstance();
  // A refresh still on its way must not bring the old token back.
  if (const uint32_t refresh = tokens.GetRefreshTaskId()) CMeetingMgrTaskManager::GetInstance().Cancel(refresh);
  // KeepToken sets the state to valid, so the refresh is cancelled before this line; one that
  // finished after it would undo the logout.
  tokens.SetState(kTokenNone);
  CMeetingMgrTaskManager::GetInstance().CancelAll();
}

void CMeetingFrontManager::SetNetState(bool networkAvailable) {
  // The flag is inverted: an available network means not paused. Make does not look at the pause,
  // so operations called while offline are still queued and get an id.
  CMeetingMgrRequestProcess::GetInstance().SetPaused(!networkAvailable);
}

RespondErrorInfo* CMeetingFrontManager::GetErrorInfo(unsigned int taskId) {
  // Meant to be called from within the reply callback: OnMessage removes the task as soon as
  // delivery ends, and its id is no longer found after that.
  return CMeetingMgrTaskManager::GetInstance().ErrorInfoOf(taskId);
}

void CMeetingFrontManager::CancelTask(unsigned int taskId) { CMeetingMgrTaskManager::GetInstance().Cancel(taskId); }

// Common path of the operations. T is deduced from the parser, which ties the reader to the record
// its callback receives: QueryUserInfo, for example, gives T = UserInfo. Returns the new task's
// id, or 0 when nothing was queued.
template <typename T, typename Cb>
unsigned int CMeetingFrontManager::Make(SenderKind kind, RequestType method, const char* key, std::string path,
                                        std::string body,
                                        bool (RP::*parser)(const std::string&, T*, RespondErrorInfo*), Cb cb,
                                        bool needsToken) {
  // Before a successful Init there is nobody to send it.
  if (requestProcess_ == nullptr || respondProcess_ == nullptr) return 0;
  // Copied to a local so that the lambdas capture the request process and not this; a queued task
  // then never reaches back into the front manager. The same holds for rp below.
  CMeetingMgrRequestProcess* rq = requestProcess_;
  Sender sender;
  // The sender is fixed when the task is created. The three differ only in which call of the
  // request process they make, with the same four arguments.
  switch (kind) {
    case SenderKind::kClient:
      sender = [rq](RequestType t, const std::string& k, const std::string& p, const std::string& b) {
        return rq->SendClientRequest(t, k, p, b);
      };
      break;
    case SenderKind::kUser:
      sender = [rq](RequestType t, const std::string& k, const std::string& p, const std::string& b) {
        return rq->SendUserRequest(t, k, p, b);
      };
      break;
    case SenderKind::kToken:
      sender = [rq](RequestType t, const std::string& k, const std::string& p, const std::string& b) {
        return rq->SendTokenRequest(t, k, p, b);
      };
      break;
  }
  RP* rp = respondProcess_;
  // Adapts the member-function pointer to the plain callable a task expects, bound to the one
  // respond process.
  typename CRequestTaskImp<T>::Parser parse = [rp, parser](const std::string& b, T* r, RespondErrorInfo* e) {
    return (rp->*parser)(b, r, e);
  };
  typename CRequestTaskImp<T>::Callback callback;
  // An empty cb is left as an empty callback. Wrapping it would give the task a callable that
  // looks set but throws std::bad_function_call when invoked.
  if (cb) callback = [cb = std::move(cb)](uint32_t id, T reply) { cb(id, reply); };
  CRequestTaskImp<T>* task = nullptr;
  {
    // One creation lock per reply type.
    static WBASELIB::WLock createLock;
    // Covers only the construction of the task and is released before the task is queued.
    WBASELIB::WAutoLock guard(&createLock);
    task = new CRequestTaskImp<T>(std::move(sender), method, key, std::move(path), std::move(body), std::move(parse),
                                  std::move(callback), needsToken);
  }
  // The id must be read before PushBack. Once queued, the task may be sent, delivered and deleted
  // before this function returns, so it must not be touched afterwards.
  const unsigned int id = task->GetTaskId();
  CMeetingMgrTaskManager::GetInstance().PushBack(task);
  return id;
}

namespace {
// Path suffix for an id: (7, true) gives "/7/users" and (7, false) gives "/7".
std::string IdPath(unsigned int id, bool users) { return "/" + std::to_string(id) + (users ? "/users" : ""); }
}  // namespace

// The catalogue: one line per operation (method, key, path, body, sender, reader, token).
unsigned int CMeetingFrontManager::QueryDemoRoomInfo(ReplyCallback<DemoRoomInfo> cb) {
  return Make(SenderKind::kClient, RequestType::kGet, INTERFACE_QUERY_DEMO, "", "", &RP::ParseQueryDemoRoomInfo,
              std::move(cb), false);
}
unsigned int CMeetingFrontManager::QueryMobileCode(const RequestContent& c, ReplyCallback<RespondInfo> cb) {
  return Make(SenderKind::kClient, RequestType::kPost, INTERFACE_QUERY_MOBILECODE, "", c.params,
              &RP::ParseRespondOnly, std::move(cb), false);
}
unsigned int CMeetingFrontManager::CheckMobileCode(const RequestContent& c, ReplyCallback<RespondInfo> cb) {
  // Unlike QueryMobileCode, this also sends c.path, which FormatCheckMobileCodeBody copies in
  // unchanged.
  return Make(SenderKind::kClient, RequestType::kPost, INTERFACE_CHECK_MOBILECODE, c.path, c.params,
              &RP::ParseRespondOnly, std::move(cb), false);
}
unsigned int CMeetingFrontManager::RegUser(const RequestContent& c, ReplyCallback<RespondInfo> cb) {
  return Make(SenderKind::kClient, RequestType::kPost, INTERFACE_CREATE_USER, "", c.params, &RP::ParseRespondOnly,
              std::move(cb), false);
}
unsigned int CMeetingFrontManager::RegUserV2(const RequestContent& c, ReplyCallback<RespondInfo> cb) {
  return Make(SenderKind::kClient, RequestType::kPost, INTERFACE_CREATE_USER_V2, "", c.params,
              &RP::ParseRespondOnly, std::move(cb), false);
}
unsigned int CMeetingFrontManager::AccessUser(const RequestContent& c, AccessCallback cb) {
  // The only operation here that uses the token sender, with T = bool. needsToken is false because
  // this request is what obtains the token; waiting for one would hold back the login itself.
  return Make(SenderKind::kToken, RequestType::kPost, OAUTH_GET_TOKEN, "", c.params, &RP::ParseAccessUser,
              std::move(cb), false);
}
unsigned int CMeetingFrontManager::BindUser(const RequestContent& c, ReplyCallback<RespondInfo> cb) {
  // The three binding operations use the user sender but pass false for needsToken, so sender kind
  // and token flag are separate choices. FormatBindUserBody writes the path without a leading "/",
  // unlike IdPath, and it is passed on as it stands.
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_CREATE_BINDINFO, c.path, c.params,
              &RP::ParseRespondOnly, std::move(cb), false);
}
unsigned int CMeetingFrontManager::RemoveBindInfo(const RequestContent& c, ReplyCallback<RespondInfo> cb) {
  return Make(SenderKind::kUser, RequestType::kDelete, INTERFACE_REMOVE_BINDINFO, c.path, c.params,
              &RP::ParseRespondOnly, std::move(cb), false);
}
unsigned int CMeetingFrontManager::QueryBindInfo(const RequestContent& c, ReplyCallback<BindInfo> cb) {
  return Make(SenderKind::kUser, RequestType::kGet, INTERFACE_QUERY_BINDINFO, c.path, c.params,
              &RP::ParseQueryBindInfo, std::move(cb), false);
}
unsigned int CMeetingFrontManager::QueryUserRight(ReplyCallback<UserLevel> cb) {
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_QUERY_USERLEVEL, "", "", &RP::ParseQueryUserRight,
              std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryRemindMessage(ReplyCallback<RemindMessage> cb) {
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_QUERY_REMINDMESSAGE, "", "",
              &RP::ParseQueryRemindMessage, std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryUserInfo(ReplyCallback<UserInfo> cb) {
  return Make(SenderKind::kUser, RequestType::kGet, INTERFACE_QUERY_USERINFO, "", "", &RP::ParseQueryUserInfo,
              std::move(cb), true);
}
unsigned int CMeetingFrontManager::EditUserInfo(const RequestContent& c, ReplyCallback<RespondInfo> cb) {
  return Make(SenderKind::kUser, RequestType::kPut, INTERFACE_EDIT_USERINFO, c.path, c.params,
              &RP::ParseRespondOnly, std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryAllMeetingRoom(const RequestContent& c, ReplyCallback<RoomList> cb) {
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_QUERY_ALLMEETINGROOM, "", c.params,
              &RP::ParseQueryAllMeetingRoom, std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryAllManagerMeetingRoom(const RequestContent& c, ReplyCallback<RoomList> cb) {
  // Same body and reader as QueryAllMeetingRoom; only the interface key differs.
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_QUERY_ALLMANAGERMEEINGROOM, "", c.params,
              &RP::ParseQueryAllMeetingRoom, std::move(cb), true);
}
unsigned int CMeetingFrontManager::CreateMeetingRoom(const RequestContent& c, ReplyCallback<RoomDetailInfo> cb) {
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_CREATE_MEETINGROOM, "", c.params,
              &RP::ParseRoomDetail, std::move(cb), true);
}
unsigned int CMeetingFrontManager::EditMeetingRoom(const RequestContent& c, ReplyCallback<RoomDetailInfo> cb) {
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_EDIT_MEETINGROOM, "", c.params, &RP::ParseRoomDetail,
              std::move(cb), true);
}
unsigned int CMeetingFrontManager::RemoveMeetingRoom(const RequestContent& c, ReplyCallback<RespondInfo> cb) {
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_REMOVE_MEETINGROOM, "", c.params,
              &RP::ParseRespondOnly, std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryMeetingRoomInfo(const RequestContent& c, ReplyCallback<RoomDetailInfo> cb) {
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_QUERY_MEETINGROOMINFO, "", c.params,
              &RP::ParseRoomDetail, std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryMeetingRoomSampleInfo(const RequestContent& c,
                                                              ReplyCallback<RoomSampleInfo> cb) {
  // Goes out as a client request without a token and fills the smaller RoomSampleInfo, whereas
  // QueryMeetingRoomInfo needs a token.
  return Make(SenderKind::kClient, RequestType::kPost, INTERFACE_QUERY_MEETINGROOMINFO_NEW, "", c.params,
              &RP::ParseQueryMeetingRoomSampleInfo, std::move(cb), false);
}
unsigned int CMeetingFrontManager::QueryRegisterPaasAuthInfo(ReplyCallback<PaasAuthInfo> cb) {
  return Make(SenderKind::kUser, RequestType::kGet, INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO, "", "",
              &RP::ParseQueryPaasAuthInfo, std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryAnonymousPaasAuthInfo(const std::string& query,
                                                              ReplyCallback<PaasAuthInfo> cb) {
  // The query carries its own "?", as FormatQueryAnonymousPaasAuthInfoBody builds it: user 42
  // gives "?userId=42".
  return Make(SenderKind::kClient, RequestType::kGet, INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO, query, "",
              &RP::ParseQueryPaasAuthInfo, std::move(cb), false);
}
unsigned int CMeetingFrontManager::CreateInstantMeeting(const RequestContent& c,
                                                        ReplyCallback<InstantRoomDetailInfo> cb) {
  // Shares its interface key with QueryAllInstantMeeting; the method tells them apart, POST to
  // create and GET to list.
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_INSTANT_MEETING, "", c.json,
              &RP::ParseCreateInstantMeeting, std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryAllInstantMeeting(ReplyCallback<InstantRoomList> cb) {
  return Make(SenderKind::kUser, RequestType::kGet, INTERFACE_INSTANT_MEETING, "", "",
              &RP::ParseQueryAllInstantMeeting, std::move(cb), true);
}
unsigned int CMeetingFrontManager::AddInstantMeetingUser(unsigned int meetingId, const RequestContent& c,
                                                         ReplyCallback<RespondInfo> cb) {
  // For meeting 7 and users 3 and 4 the path is "/7/users" and the JSON body "[3,4]".
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_ADD_INSTANT_MEETING_USER, IdPath(meetingId, true),
              c.json, &RP::ParseRespondOnly, std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryCollectionUser(const std::string& query, ReplyCallback<OnlineUserList> cb) {
  // Uses the same key and method as QueryGroupInfo, so the query text has to match the reader:
  // this one expects users, that one expects groups. FormatQueryGroupTypeBody(1) gives
  // "?type=Collection".
  return Make(SenderKind::kUser, RequestType::kGet, INTERFACE_GROUPS, query, "", &RP::ParseQueryCollectionUser,
              std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryGroupInfo(const std::string& query, ReplyCallback<GroupList> cb) {
  return Make(SenderKind::kUser, RequestType::kGet, INTERFACE_GROUPS, query, "", &RP::ParseQueryGroupInfo,
              std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryGroupUser(const std::string& path, ReplyCallback<OnlineUserList> cb) {
  // The path comes ready-made from FormatQueryGroupUserBody, for instance "/12/users" for group
  // 12.
  return Make(SenderKind::kUser, RequestType::kGet, INTERFACE_GROUPS, path, "", &RP::ParseQueryGroupUser,
              std::move(cb), true);
}
unsigned int CMeetingFrontManager::CreateUserGroup(const RequestContent& c, ReplyCallback<RespondInfo> cb) {
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_GROUPS, "", c.json, &RP::ParseRespondOnly,
              std::move(cb), true);
}
unsigned int CMeetingFrontManager::RemoveUserGroup(unsigned int groupId, ReplyCallback<RespondInfo> cb) {
  // The false matters: DELETE on "/5" names the group itself, while RemoveGroupUser sends DELETE
  // to "/5/users" to take out members.
  return Make(SenderKind::kUser, RequestType::kDelete, INTERFACE_GROUPS, IdPath(groupId, false), "",
              &RP::ParseRespondOnly, std::move(cb), true);
}
unsigned int CMeetingFrontManager::ModifyUserGroup(const RequestContent& c, ReplyCallback<RespondInfo> cb) {
  // c.id is filled by the formatting function; a record that skipped it still holds 0 and gives
  // "/0". The cast wraps a negative id, so -1 would become "/4294967295".
  return Make(SenderKind::kUser, RequestType::kPut, INTERFACE_GROUPS, IdPath(static_cast<unsigned int>(c.id), false),
              c.json, &RP::ParseRespondOnly, std::move(cb), true);
}
unsigned int CMeetingFrontManager::AddGroupUser(const RequestContent& c, ReplyCallback<RespondInfo> cb) {
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_GROUPS, IdPath(static_cast<unsigned int>(c.id), true),
              c.json, &RP::ParseRespondOnly, std::move(cb), true);
}
unsigned int CMeetingFrontManager::RemoveGroupUser(const RequestContent& c, ReplyCallback<RespondInfo> cb) {
  // The members to remove are listed in the JSON body of the DELETE. FormatRemoveGroupUserBody
  // must have set both id and json on the same record.
  return Make(SenderKind::kUser, RequestType::kDelete, INTERFACE_GROUPS,
              IdPath(static_cast<unsigned int>(c.id), true), c.json, &RP::ParseRespondOnly, std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryExternalUser(ReplyCallback<OnlineUserList> cb) {
  // Same interface key as QueryCompanyUser, but sent as POST with no query or body, and read as a
  // plain user list without page counts.
  return Make(SenderKind::kUser, RequestType::kPost, INTERFACE_QUERY_COMPANY_USERS, "", "",
              &RP::ParseQueryExternalUser, std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryDeptInfo(ReplyCallback<DeptList> cb) {
  return Make(SenderKind::kUser, RequestType::kGet, INTERFACE_QUERY_COMPANY_DEPARTMENTS, "", "",
              &RP::ParseQueryDeptInfo, std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryDeptUser(unsigned int deptId, ReplyCallback<OnlineUserList> cb) {
  return Make(SenderKind::kUser, RequestType::kGet, INTERFACE_QUERY_DEPARTMENTS_USERS, IdPath(deptId, true), "",
              &RP::ParseQueryDeptUser, std::move(cb), true);
}
unsigned int CMeetingFrontManager::QueryCompanyUser(const std::string& query, ReplyCallback<PageUserList> cb) {
  // The page is chosen in the query: FormatQueryCompanyUserPageBody(2, 50) gives
  // "?currentPage=2&pageSize=50". The reply record carries the page numbers and row total beside
  // the users.
  return Make(SenderKind::kUser, RequestType::kGet, INTERFACE_QUERY_COMPANY_USERS, query, "",
              &RP::ParseQueryCompanyUser, std::move(cb), true);
}

}  // namespace meetingmanager
