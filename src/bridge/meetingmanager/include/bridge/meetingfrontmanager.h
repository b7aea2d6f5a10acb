#pragma once
// The app's one client of the meeting-management web API. Each request
// returns the engine's task id and later calls its completion block once, on
// the main loop, with the id and the reply object; a request that is not
// answered within mgrTimeOut seconds never calls its block, a time-out
// handler runs instead. All calls come on the main loop's thread.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/configother.h"
#include "bridge/loginstateadaptors.h"
#include "bridge/roomobjects.h"
#include "bridge/webcontacts.h"
#include "bridge/webobjects.h"
#include "meetingmanager/meetingfrontmanager.h"
#include "meetingmanager/meetingmgrdatacontainer.h"
#include "meetingmanager/meetingmgrrequest.h"
#include "webrequest/webrequest.h"

namespace platform {
class UserDefaults;
}
namespace webrequest {
class IWebRequest;
}

namespace bridge {

// What the web client asks of the app services and the app shell: whether
// the public service is used, whether the device reaches the internet, the
// service-platform access text, whether no user is signed in, and whether
// the app was opened by a link carrying an encrypted password. The app sets
// its own at start-up.
class IWebClientServices {
 public:
  virtual ~IWebClientServices() = default;
  virtual bool bPublicLogin() { return true; }
  virtual bool isEnableInterNet() { return true; }
  virtual std::string KVPAccessStr() { return ""; }
  virtual bool isLogOut() { return true; }
  virtual bool openByLinkMD5() { return false; }
};

// Stand-in for the app services until they exist: plain settable answers.
class StandInWebClientServices : public IWebClientServices {
 public:
  bool publicLogin = true;
  bool internet = true;
  std::string kvpAccess;
  bool logOut = true;  // no user signed in at launch
  bool linkMD5 = false;
  bool bPublicLogin() override { return publicLogin; }
  bool isEnableInterNet() override { return internet; }
  std::string KVPAccessStr() override { return kvpAccess; }
  bool isLogOut() override { return logOut; }
  bool openByLinkMD5() override { return linkMD5; }
};

// The services the web client asks; a stand-in until one is set.
std::shared_ptr<IWebClientServices> WebClientServices();
void SetWebClientServices(std::shared_ptr<IWebClientServices> services);

// What the edit-room screen leaves in a password field the user did not
// change: editMeetingRoom sends it as an empty password.
inline constexpr const char* kEditRoomPasswordPlaceholder = "7E52A0C4\u03a6F1A9\u31053C7D\u03bbE6B0";

// The code a gated request's block gets in place of the task id when the
// device has no internet connection.
inline constexpr int64_t kNoInternetCode = 10000;

template <typename T>
using RequestBlock = std::function<void(int64_t taskId, const T* reply)>;
using AccessBlock = std::function<void(int64_t taskId, bool success, int64_t errorCode)>;
using TimeOutBlock = std::function<void()>;

// Start-up steps, usable on their own.
// Stores the bundle's "MeetingFrontURL" dictionary (the entry of that name in
// the JSON file bundleFile) under the same user-defaults key when none is
// stored or its "Version" differs; answers whether it stored it.
bool SyncMeetingFrontURL(platform::UserDefaults& defaults, const std::string& bundleFile);
// The "ConfigVersion" text of a web client configuration file ("" when it
// cannot be read or has none), at most 255 bytes.
std::string getConfigXMLVersion(const std::string& path);
// Copies bundleFile to path; false (logged) when that fails, also when a
// file is already there.
bool addConfigXMLToSandBox(const std::string& bundleFile, const std::string& path);
// Installs bundleFile at path unless a file with the same configuration
// version is there; a file that cannot be removed stays.
void SyncConfigXML(const std::string& bundleFile, const std::string& path);
// The engine's language id of a language tag: 1028, 1033, 2052 or 0.
int LanguageIdOf(const std::string& tag);

class MeetingFrontManager;

// Receives the engine's replies and finds the waiting block by task id.
class MeetingFrontCallBack {
 public:
  explicit MeetingFrontCallBack(MeetingFrontManager* owner) : owner_(owner) {}
  // Remove-then-deliver: the entry goes under the lock, the block runs
  // outside it with the converted reply.
  template <typename Obj, typename Rec>
  void onReply(unsigned int taskId, const Rec& record, bool (*convert)(const Rec&, Obj*));
  // Deliver-first: the block runs while its entry is still there (the
  // engine still knows the task), then the entry goes.
  template <typename Obj, typename Rec>
  void onReplyFirst(unsigned int taskId, const Rec& record, bool (*convert)(const Rec&, Obj*));
  void onAccessUser(unsigned int taskId, bool ok);

 private:
  MeetingFrontManager* owner_;
};

// ---- The text client's web sign-in (beyond what the app's screens use)
// The interface keys whose addresses the text client names in its lines.
inline constexpr const char* kWebKeyAccessToken = meetingmanager::OAUTH_GET_TOKEN;
inline constexpr const char* kWebKeyUserInfo = meetingmanager::INTERFACE_QUERY_USERINFO;
inline constexpr const char* kWebKeyRoomList = meetingmanager::INTERFACE_QUERY_ALLMEETINGROOM;
inline constexpr const char* kWebKeyPlatformAuth = meetingmanager::INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO;
// Transport codes in tagRespondErrorInfoObj::curlCode beside libcurl's own:
// the request could not be made at all, or the service did not answer
// within the transport's time-out.
inline constexpr int64_t kWebResultNotSent = webrequest::kResultNotSent;
inline constexpr int64_t kWebResultTimedOut = webrequest::kResultTimedOut;
// The errInfo key under which the transport's own error text is kept.
inline constexpr const char* kWebTransportErrorKey = meetingmanager::kTransportErrorKey;
// How initManagerWithFile ended.
enum class WebClientStart {
  kStarted,
  kNoWebRequest,   // the conference container has no web request component
  kConfigRefused,  // the file is unreadable or lacks what the web client needs
};
// ---- end of the text client's section

// The private room list's wait and its timer's name.
inline constexpr double kPrivateRoomListWait = 10.0;
inline constexpr const char* kRoomListTimerName = "QueryMeetingRoomListTimeout";

class MeetingFrontManager : public LoginExStateDelegate, public std::enable_shared_from_this<MeetingFrontManager> {
 public:
  // The process's one manager, built on first use.
  static std::shared_ptr<MeetingFrontManager> instance();
  // A separate manager (tests; the app uses instance()).
  static std::shared_ptr<MeetingFrontManager> create();
  ~MeetingFrontManager();
  MeetingFrontManager(const MeetingFrontManager&) = delete;
  MeetingFrontManager& operator=(const MeetingFrontManager&) = delete;

  // Keeps "MeetingFrontURL" and the documents copy of "meetingMgrCfg.xml" in
  // step with the bundle, then starts the engine's web client on web (not
  // owned) with the preferred language. Answers the engine's result.
  bool initManager(webrequest::IWebRequest* web);
  // The same with the folders and defaults given (documents folder ending in
  // "/", the bundle folder ending in "/").
  bool initManager(webrequest::IWebRequest* web, const std::string& documentsFolder,
                   const std::string& resourcesFolder, platform::UserDefaults& defaults,
                   const std::string& languageTag);

  // Fills error with the details of a task the engine still knows (inside its
  // block); otherwise leaves it as it was.
  void getErrorInfo(unsigned int taskId, tagRespondErrorInfoObj* error);
  void setNetState(bool reachable);
  // The engine drops the task's reply; its entry stays until its time-out.
  void cancelTask(int64_t taskId);
  // Signs out: token cleared, every waiting block dropped without a call.
  void loginout();
  // Stops the engine's request thread; pending tasks are deleted.
  void exit();
  void setRequestTimeOut(double seconds);
  double mgrTimeOut() const;
  // The handler for the newest pending request (the one its caller has just
  // started) and for requests that start later without their own; a task
  // keeps the handler it was bound to, so one screen's time-out never ends
  // another's.
  void setTimeOutBlock(TimeOutBlock block);
  TimeOutBlock timeOutBlock() const;

  bool isPrivateLoginSuccess() const;
  // Number of tasks waiting for their reply.
  size_t pendingTasks() const;

  // Requests (gates: P public service, N internet, L signed in). Texts go
  // out as given; a missing argument object sends empty texts and zeros.
  // Verification codes, registration and binding.
  int64_t queryMobileCode(const std::string& mobile, int32_t type, RequestBlock<tagRespondInfoObj> block);  // P, N
  int64_t checkMobileCode(const std::string& mobile, const std::string& code,
                          RequestBlock<tagRespondInfoObj> block);  // P, N
  // The registration reply is the bare result.
  int64_t regUser(const std::string& user, const std::string& password, const std::string& nickName,
                  const std::string& mobile, const std::string& company,
                  RequestBlock<tagRespondInfoObj> block);  // P, N
  int64_t regUserV2(const std::string& nickName, const std::string& company, const std::string& phoneNum,
                    const std::string& verifyCode, RequestBlock<tagRespondInfoObj> block);  // P, N
  int64_t bindUser(int32_t userId, const std::string& bindInfo, int32_t type, const std::string& thirdToken,
                   RequestBlock<tagRespondInfoObj> block);  // P, N
  // Sign-in with an outside provider's account (type 0 or 1); P only.
  int64_t accessUser(const std::string& userId, const std::string& token, int32_t thridPartyType,
                     AccessBlock block);
  // The account.
  int64_t queryUserRight(RequestBlock<tagUserLevelObj> block);          // P, N
  int64_t queryRemindMessage(RequestBlock<tagRemindMessageObj> block);  // P, N
  int64_t queryUserInfo(RequestBlock<tagUserInfoObj> block);            // N
  int64_t editUserInfo(const std::string& user, int32_t sex, const std::string& nickName, const std::string& tel,
                       const std::string& mobile, const std::string& email, const std::string& address,
                       RequestBlock<tagRespondInfoObj> block);  // P, N
  // Rooms. The managed-room list answers -1 while no user is signed in.
  int64_t queryAllManagerMeetingRoomWithCount(int32_t count, RequestBlock<tagRoomListObj> block);  // P, L, N
  int64_t createMeetingRoom(const EditRoomInfoParamObj* room, RequestBlock<tagRoomDetailInfoObj> block);  // P, N
  // A password that still holds kEditRoomPasswordPlaceholder is emptied in
  // the caller's object before sending.
  int64_t editMeetingRoom(EditRoomInfoParamObj* room, RequestBlock<tagRoomDetailInfoObj> block);  // P, N
  int64_t removeMeetingRoom(int32_t roomId, RequestBlock<tagRespondInfoObj> block);                // P, N
  int64_t queryMeetingRoomInfo(int32_t roomId, RequestBlock<tagRoomDetailInfoObj> block);          // P, N
  int64_t queryDemoRoomInfo(RequestBlock<tagDemoRoomInfoObj> block);                               // P, N
  int64_t queryRegisterPaasAuthInfo(RequestBlock<tagPaasAuthInfoObj> block);                       // N
  int64_t queryAnonymousPaasAuthInfoWithUserID(int32_t userId, RequestBlock<tagPaasAuthInfoObj> block);  // N
  int64_t queryMeetingRoomSampleInfo(int32_t roomId, RequestBlock<tagRoomSampleInfoObj> block);          // N
  // Instant meetings.
  int64_t createInstantMeeting(const tagCreateInstantRoomInfoObj* room,
                               RequestBlock<tagInstantRoomDetailInfoObj> block);    // N
  int64_t queryAllInstantMeeting(RequestBlock<tagInstantRoomListObj> block);      // N
  int64_t addInstantMeetingUser(int32_t meetingId, const std::vector<int64_t>& userList,
                                RequestBlock<tagRespondInfoObj> block);  // N
  // Contact groups (kind 1 collection, 2 group, 3 external; any other kind
  // asks without a kind).
  int64_t queryCollectionUser(uint64_t kind, RequestBlock<tagOnlineUserListObj> block);  // N
  int64_t queryGroupInfo(uint64_t kind, RequestBlock<tagGroupListObj> block);            // N
  int64_t queryGroupUser(int32_t groupId, RequestBlock<tagOnlineUserListObj> block);     // N
  int64_t createUserGroup(const tagCreateGroupInfoObj* group, RequestBlock<tagRespondInfoObj> block);  // N
  int64_t removeUserGroup(int32_t groupId, RequestBlock<tagRespondInfoObj> block);                     // N
  int64_t modifyUserGroup(const tagEditGroupInfoObj* group, RequestBlock<tagRespondInfoObj> block);    // N
  int64_t addGroupUser(int32_t groupId, const std::vector<int64_t>& userList,
                       RequestBlock<tagRespondInfoObj> block);  // N
  int64_t removeGroupUser(int32_t groupId, const std::vector<int64_t>& userList,
                          RequestBlock<tagRespondInfoObj> block);  // N
  // The company.
  int64_t queryExternalUser(RequestBlock<tagOnlineUserListObj> block);                  // N
  int64_t queryDeptInfo(RequestBlock<tagDeptListObj> block);                            // N
  int64_t queryDeptUser(int32_t deptId, RequestBlock<tagOnlineUserListObj> block);      // N
  int64_t queryCompanyUser(int32_t page, int32_t pageSize, RequestBlock<tagPageUserListObj> block);  // N
  // Sign-in with user name and password: a web token request on the public
  // service; on a private server the login server's answer (task id 1),
  // and the token request too when a service-platform access text is set.
  int64_t accessUser(const std::string& user, const std::string& password, AccessBlock block);
  // The user's rooms: a web request on the public service; on a private
  // server the login server's list, merged by room id, or the cached one.
  // -1 while logged out.
  int64_t queryAllMeetingRoomWithCount(int32_t count, RequestBlock<tagRoomListObj> block);
  bool isQueryMeetingRoom() const;

  // Re-arms the front-server login with this manager as its receiver.
  void initLoginAction();
  void startUpRoom();
  std::shared_ptr<LoginExStateAdaptor> loginServerAction() const;
  std::vector<TagRoomInfoObj> privateRoomList() const;

  // The front-server login's answers (main loop).
  void OnActionResult(int32_t result) override;
  void OnLoadRoomList(std::vector<RoomInfoObj> rooms) override;
  void OnLoadRoomFailed(int32_t code) override;
  bool OnNotNeedUpdate() override;
  bool OnNeedUpdate(bool force, std::string updataVersion, std::vector<std::string> downloadUrl) override;
  void OnSessionClosed() override {}
  void OnSessionCreateFailed() override {}

  // ---- The text client's web sign-in (beyond what the app's screens use)
  // Starts the engine's web client from the configuration file at
  // configPath as it is (no bundle copy, no documents copy) with the engine's
  // language id, on the web request component of the process's conference
  // container. caFile, when not empty, is trusted besides the system's CAs
  // for the service's certificate; empty trusts the system's alone.
  WebClientStart initManagerWithFile(const std::string& configPath, int languageId, const std::string& caFile);
  // The same on the web request component given (not owned; null answers
  // kNoWebRequest).
  WebClientStart initManagerWithFile(webrequest::IWebRequest* web, const std::string& configPath, int languageId,
                                     const std::string& caFile);
  // The address the loaded configuration gives the interface key, "" when
  // it names none.
  static std::string interfaceUrl(const std::string& key);
  // The web client's log lines go into the engine's log of the process's
  // conference container; false when the container has no component
  // framework (nothing registered). unregisterLog undoes it.
  static bool registerLog();
  static void unregisterLog();
  // Stops the web request component of the process's conference container
  // (after exit(), when the process is done with the web); nothing without
  // one.
  static void uninitWebRequest();
  // ---- end of the text client's section

  meetingmanager::CMeetingFrontManager* pMeetingMgr() const { return pMeetingMgr_.get(); }
  MeetingFrontCallBack* pCallBack() const { return pCallBack_.get(); }

 private:
  friend class MeetingFrontCallBack;
  MeetingFrontManager();

  struct Task {
    std::any block;           // RequestBlock<T> or AccessBlock
    TimeOutBlock timeOut;     // bound by setTimeOutBlock, else empty
    uint64_t order = 0;       // registration order
    uint64_t checkId = 0;     // the scheduled time-out check
  };

  // The engine's id, or 0 when it did not queue it (then done completes at
  // once without a reply object and nothing is kept).
  template <typename T>
  int64_t Register(unsigned int taskId, RequestBlock<T> block);
  int64_t RegisterAccess(unsigned int taskId, AccessBlock block);
  // The callable the engine gets: the reply reaches the callback object
  // while this manager lives, and nothing otherwise.
  template <typename Obj, typename Rec>
  meetingmanager::ReplyCallback<Rec> BindReply(bool (*convert)(const Rec&, Obj*), bool deliverFirst = false);
  meetingmanager::AccessCallback BindAccess();
  // Gates P (public) and N (internet): false when the request must not go
  // out; the block has then had what the failed gate gives it.
  template <typename T>
  static bool PassGates(bool publicOnly, const RequestBlock<T>& block);
  // The private sign-in numbered attempt has had no answer in time.
  void PrivateSignInTimedOut(uint64_t attempt);
  // Seconds as the main loop's milliseconds.
  static uint32_t DelayMs(double seconds);
  int64_t RegisterAny(unsigned int taskId, std::any block);
  // The entry's block under the id, removed; empty when none.
  std::any Take(unsigned int taskId);
  std::any Peek(unsigned int taskId);
  void Erase(unsigned int taskId);
  void CheckTimeOut(unsigned int taskId);

  mutable std::recursive_mutex mu_;
  double mgrTimeOut_ = 15.0;
  bool isPrivateLoginSuccess_ = false;
  std::optional<tagRoomListObj> cachedRoomList_;
  TimeOutBlock timeOutBlock_;
  std::map<unsigned int, Task> tasks_;
  uint64_t nextOrder_ = 0;
  unsigned int unboundTask_ = 0;  // registered since the last setTimeOutBlock
  std::unique_ptr<meetingmanager::CMeetingFrontManager> pMeetingMgr_;
  std::unique_ptr<MeetingFrontCallBack> pCallBack_;
  AccessBlock privateAccessUserBlock_;
  uint64_t privateSignInAttempt_ = 0;  // numbers the private sign-ins
  RequestBlock<tagRoomListObj> privateQueryMeetingRoomBlock_;
  std::vector<TagRoomInfoObj> privateRoomList_;
  std::shared_ptr<LoginExStateAdaptor> loginServerAction_;
};

// Hands out the access token of the current web-API sign-in.
class MeetingManagerAdaptor {
 public:
  static MeetingManagerAdaptor& instance();
  // The token ("" before a sign-in).
  std::string getAccountAuthentication();
  meetingmanager::MeetingManager* pMeetingMgr() const { return pMeetingMgr_; }

 private:
  MeetingManagerAdaptor();
  meetingmanager::MeetingManager* pMeetingMgr_;
};

template <typename Obj, typename Rec>
void MeetingFrontCallBack::onReply(unsigned int taskId, const Rec& record, bool (*convert)(const Rec&, Obj*)) {
  std::any found = owner_->Take(taskId);
  auto* block = std::any_cast<RequestBlock<Obj>>(&found);
  if (block == nullptr || !*block) return;
  Obj obj;
  convert(record, &obj);
  (*block)(taskId, &obj);
}

template <typename T>
int64_t MeetingFrontManager::Register(unsigned int taskId, RequestBlock<T> block) {
  if (taskId == 0) {
    if (block) block(0, nullptr);
    return 0;
  }
  return RegisterAny(taskId, std::any(std::move(block)));
}

template <typename Obj, typename Rec>
void MeetingFrontCallBack::onReplyFirst(unsigned int taskId, const Rec& record, bool (*convert)(const Rec&, Obj*)) {
  std::any found = owner_->Peek(taskId);
  auto* block = std::any_cast<RequestBlock<Obj>>(&found);
  if (block == nullptr) return;
  if (*block) {
    Obj obj;
    convert(record, &obj);
    (*block)(taskId, &obj);
  }
  owner_->Erase(taskId);
}

template <typename Obj, typename Rec>
meetingmanager::ReplyCallback<Rec> MeetingFrontManager::BindReply(bool (*convert)(const Rec&, Obj*),
                                                                  bool deliverFirst) {
  std::weak_ptr<MeetingFrontManager> weak = weak_from_this();
  return [weak, convert, deliverFirst](unsigned int taskId, const Rec& record) {
    auto self = weak.lock();
    if (!self || !self->pCallBack()) return;
    if (deliverFirst) {
      self->pCallBack()->onReplyFirst<Obj, Rec>(taskId, record, convert);
    } else {
      self->pCallBack()->onReply<Obj, Rec>(taskId, record, convert);
    }
  };
}

template <typename T>
bool MeetingFrontManager::PassGates(bool publicOnly, const RequestBlock<T>& block) {
  auto services = WebClientServices();
  if (publicOnly && !services->bPublicLogin()) return false;
  if (!services->isEnableInterNet()) {
    if (block) block(kNoInternetCode, nullptr);
    return false;
  }
  return true;
}

}  // namespace bridge
