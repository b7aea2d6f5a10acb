#pragma once
// The entry through which the application reaches the meeting-management web
// service. Each request operation queues a task and returns its id (0 when
// nothing was queued); the request thread sends it, the reply is parsed into
// its typed record on the reply's thread, and the callback runs on the main
// loop (platform::MainLoop::Main()), once, in the order the replies were
// posted. The application calls every operation from its main thread.
#include <cstdint>
#include <functional>
#include <string>

#include "meetingmanager/meetingmgrrequest.h"
#include "meetingmanager/requestformat.h"
#include "meetingmanager/respondinfo.h"
#include "webrequest/webrequest.h"

namespace commonutil {

// Holder of one object the application creates with new; the object is
// deleted at process exit.
template <typename T>
class SingleObject {
 public:
  SingleObject() {
    (void)&reaper_;  // makes sure the reaper exists
    m_obj = this;
  }
  virtual ~SingleObject() {
    if (m_obj == this) m_obj = nullptr;
  }
  // The object once it is fully built.
  static T* Instance() { return static_cast<T*>(m_obj); }

 private:
  struct Reaper {
    ~Reaper() { delete m_obj; }
  };
  static inline SingleObject* m_obj = nullptr;
  static inline Reaper reaper_;
};

}  // namespace commonutil

struct IComponentFactory;

namespace meetingmanager {

// Points the web client's log (g_meetingMgrLog) at a module logger
// "MeetingManager" of the framework; false when the framework has none.
bool RegisterMeetingMgrLog(IComponentFactory* factory);
void UnregisterMeetingMgrLog();

template <typename T>
using ReplyCallback = std::function<void(unsigned int taskId, const T& reply)>;
using AccessCallback = std::function<void(unsigned int taskId, bool ok)>;

// Gives the application the current access token.
class MeetingManager : public commonutil::SingleObject<MeetingManager> {
 public:
  // The stored access token ("" when none); valid until the next call.
  const char* GetAccountAuthentication();
};

class IMeetingFrontManager {
 public:
  virtual ~IMeetingFrontManager() = default;
  // The error record of a live task (read it inside the task's callback), or null.
  virtual RespondErrorInfo* GetErrorInfo(unsigned int taskId) = 0;
  // The task's reply is dropped and its callback never runs.
  virtual void CancelTask(unsigned int taskId) = 0;

  virtual unsigned int QueryDemoRoomInfo(ReplyCallback<DemoRoomInfo> cb) = 0;
  virtual unsigned int QueryMobileCode(const RequestContent& content, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int CheckMobileCode(const RequestContent& content, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int RegUser(const RequestContent& content, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int RegUserV2(const RequestContent& content, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int AccessUser(const RequestContent& content, AccessCallback cb) = 0;
  virtual unsigned int BindUser(const RequestContent& content, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int RemoveBindInfo(const RequestContent& content, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int QueryBindInfo(const RequestContent& content, ReplyCallback<BindInfo> cb) = 0;
  virtual unsigned int QueryUserRight(ReplyCallback<UserLevel> cb) = 0;
  virtual unsigned int QueryRemindMessage(ReplyCallback<RemindMessage> cb) = 0;
  virtual unsigned int QueryUserInfo(ReplyCallback<UserInfo> cb) = 0;
  virtual unsigned int EditUserInfo(const RequestContent& content, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int QueryAllMeetingRoom(const RequestContent& content, ReplyCallback<RoomList> cb) = 0;
  virtual unsigned int QueryAllManagerMeetingRoom(const RequestContent& content, ReplyCallback<RoomList> cb) = 0;
  virtual unsigned int CreateMeetingRoom(const RequestContent& content, ReplyCallback<RoomDetailInfo> cb) = 0;
  virtual unsigned int EditMeetingRoom(const RequestContent& content, ReplyCallback<RoomDetailInfo> cb) = 0;
  virtual unsigned int RemoveMeetingRoom(const RequestContent& content, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int QueryMeetingRoomInfo(const RequestContent& content, ReplyCallback<RoomDetailInfo> cb) = 0;
  virtual unsigned int QueryMeetingRoomSampleInfo(const RequestContent& content,
                                                  ReplyCallback<RoomSampleInfo> cb) = 0;
  virtual unsigned int QueryRegisterPaasAuthInfo(ReplyCallback<PaasAuthInfo> cb) = 0;
  virtual unsigned int QueryAnonymousPaasAuthInfo(const std::string& query, ReplyCallback<PaasAuthInfo> cb) = 0;
  virtual unsigned int CreateInstantMeeting(const RequestContent& content,
                                            ReplyCallback<InstantRoomDetailInfo> cb) = 0;
  virtual unsigned int QueryAllInstantMeeting(ReplyCallback<InstantRoomList> cb) = 0;
  virtual unsigned int AddInstantMeetingUser(unsigned int meetingId, const RequestContent& content,
                                             ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int QueryCollectionUser(const std::string& query, ReplyCallback<OnlineUserList> cb) = 0;
  virtual unsigned int QueryGroupInfo(const std::string& query, ReplyCallback<GroupList> cb) = 0;
  virtual unsigned int QueryGroupUser(const std::string& path, ReplyCallback<OnlineUserList> cb) = 0;
  virtual unsigned int CreateUserGroup(const RequestContent& content, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int RemoveUserGroup(unsigned int groupId, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int ModifyUserGroup(const RequestContent& content, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int AddGroupUser(const RequestContent& content, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int RemoveGroupUser(const RequestContent& content, ReplyCallback<RespondInfo> cb) = 0;
  virtual unsigned int QueryExternalUser(ReplyCallback<OnlineUserList> cb) = 0;
  virtual unsigned int QueryDeptInfo(ReplyCallback<DeptList> cb) = 0;
  virtual unsigned int QueryDeptUser(unsigned int deptId, ReplyCallback<OnlineUserList> cb) = 0;
  virtual unsigned int QueryCompanyUser(const std::string& query, ReplyCallback<PageUserList> cb) = 0;
};

// Turns reply bodies into typed records: the common check, then the record's
// reader. Every member but the two token members answers true, so the task
// counts as parsed and its callback runs.
class CMeetingMgrRespondProcess {
 public:
  static CMeetingMgrRespondProcess& GetInstance();

  // Fills code and message; true for code 1. Otherwise the error record gets
  // the reply's "ErrorInfo" when it has one.
  bool CheckRespond(const std::string& body, RespondInfo* reply, RespondErrorInfo* error);

  bool ParseQueryDemoRoomInfo(const std::string& body, DemoRoomInfo* reply, RespondErrorInfo* error);
  // Every operation whose record is the bare result.
  bool ParseRespondOnly(const std::string& body, RespondInfo* reply, RespondErrorInfo* error);
  bool ParseQueryBindInfo(const std::string& body, BindInfo* reply, RespondErrorInfo* error);
  bool ParseQueryUserRight(const std::string& body, UserLevel* reply, RespondErrorInfo* error);
  bool ParseQueryRemindMessage(const std::string& body, RemindMessage* reply, RespondErrorInfo* error);
  bool ParseQueryUserInfo(const std::string& body, UserInfo* reply, RespondErrorInfo* error);
  bool ParseQueryAllMeetingRoom(const std::string& body, RoomList* reply, RespondErrorInfo* error);
  bool ParseRoomDetail(const std::string& body, RoomDetailInfo* reply, RespondErrorInfo* error);
  bool ParseQueryMeetingRoomSampleInfo(const std::string& body, RoomSampleInfo* reply, RespondErrorInfo* error);
  bool ParseQueryPaasAuthInfo(const std::string& body, PaasAuthInfo* reply, RespondErrorInfo* error);
  bool ParseCreateInstantMeeting(const std::string& body, InstantRoomDetailInfo* reply, RespondErrorInfo* error);
  bool ParseQueryAllInstantMeeting(const std::string& body, InstantRoomList* reply, RespondErrorInfo* error);
  bool ParseQueryCollectionUser(const std::string& body, OnlineUserList* reply, RespondErrorInfo* error);
  bool ParseQueryGroupInfo(const std::string& body, GroupList* reply, RespondErrorInfo* error);
  bool ParseQueryGroupUser(const std::string& body, OnlineUserList* reply, RespondErrorInfo* error);
  bool ParseQueryExternalUser(const std::string& body, OnlineUserList* reply, RespondErrorInfo* error);
  bool ParseQueryDeptInfo(const std::string& body, DeptList* reply, RespondErrorInfo* error);
  bool ParseQueryDeptUser(const std::string& body, OnlineUserList* reply, RespondErrorInfo* error);
  bool ParseQueryCompanyUser(const std::string& body, PageUserList* reply, RespondErrorInfo* error);

  // The password grant's reply: false when it carries no refresh token
  // (*ok false, error details filled); else the token is stored and valid.
  bool ParseAccessUser(const std::string& body, bool* ok, RespondErrorInfo* error);
  // The refresh grant's reply: the same without touching the error record.
  bool ParseRefreshToken(const std::string& body, RespondTokenInfo* token, RespondErrorInfo* error);

 private:
  CMeetingMgrRespondProcess() = default;
};

// Receives message 101 (a task has finished) on the main loop.
class CMainThreadWndProcess {
 public:
  static constexpr unsigned int kMsgTaskDone = 101;
  static CMainThreadWndProcess& GetInstance();
  bool Init() { return true; }
  // Any thread: posts message 101 with the task's id; never waits.
  void PostTask(IRequestTask* task);
  // Main loop: delivers the task unless it was cancelled, then destroys it.
  bool OnMessage(unsigned int message, unsigned int taskId, unsigned long lParam);

 private:
  CMainThreadWndProcess() = default;
};

// Queues (message, wParam) for target->OnMessage on the main loop.
void PostMessageToUiThread(unsigned int message, unsigned int wParam, CMainThreadWndProcess* target);

class CMeetingFrontManager : public IMeetingFrontManager {
 public:
  CMeetingFrontManager() = default;
  ~CMeetingFrontManager() override = default;

  // Starts the request thread on webRequest (not owned; it must outlive the
  // thread's use of it), reads configPath ("meetingMgrCfg.xml") and picks the
  // language (1028, 1033, 2052 or 0). False when the file cannot be loaded.
  bool Init(webrequest::IWebRequest* webRequest, const std::string& configPath, int languageId);
  // Stops the request thread; queued tasks are destroyed and no callback runs
  // afterwards, also for requests already in flight.
  void Exit();
  // Forgets the user token; every task that needs it is cancelled.
  void Logout();
  // false pauses sending, true resumes it.
  void SetNetState(bool networkAvailable);

  RespondErrorInfo* GetErrorInfo(unsigned int taskId) override;
  void CancelTask(unsigned int taskId) override;

  unsigned int QueryDemoRoomInfo(ReplyCallback<DemoRoomInfo> cb) override;
  unsigned int QueryMobileCode(const RequestContent& content, ReplyCallback<RespondInfo> cb) override;
  unsigned int CheckMobileCode(const RequestContent& content, ReplyCallback<RespondInfo> cb) override;
  unsigned int RegUser(const RequestContent& content, ReplyCallback<RespondInfo> cb) override;
  unsigned int RegUserV2(const RequestContent& content, ReplyCallback<RespondInfo> cb) override;
  unsigned int AccessUser(const RequestContent& content, AccessCallback cb) override;
  unsigned int BindUser(const RequestContent& content, ReplyCallback<RespondInfo> cb) override;
  unsigned int RemoveBindInfo(const RequestContent& content, ReplyCallback<RespondInfo> cb) override;
  unsigned int QueryBindInfo(const RequestContent& content, ReplyCallback<BindInfo> cb) override;
  unsigned int QueryUserRight(ReplyCallback<UserLevel> cb) override;
  unsigned int QueryRemindMessage(ReplyCallback<RemindMessage> cb) override;
  unsigned int QueryUserInfo(ReplyCallback<UserInfo> cb) override;
  unsigned int EditUserInfo(const RequestContent& content, ReplyCallback<RespondInfo> cb) override;
  unsigned int QueryAllMeetingRoom(const RequestContent& content, ReplyCallback<RoomList> cb) override;
  unsigned int QueryAllManagerMeetingRoom(const RequestContent& content, ReplyCallback<RoomList> cb) override;
  unsigned int CreateMeetingRoom(const RequestContent& content, ReplyCallback<RoomDetailInfo> cb) override;
  unsigned int EditMeetingRoom(const RequestContent& content, ReplyCallback<RoomDetailInfo> cb) override;
  unsigned int RemoveMeetingRoom(const RequestContent& content, ReplyCallback<RespondInfo> cb) override;
  unsigned int QueryMeetingRoomInfo(const RequestContent& content, ReplyCallback<RoomDetailInfo> cb) override;
  unsigned int QueryMeetingRoomSampleInfo(const RequestContent& content, ReplyCallback<RoomSampleInfo> cb) override;
  unsigned int QueryRegisterPaasAuthInfo(ReplyCallback<PaasAuthInfo> cb) override;
  unsigned int QueryAnonymousPaasAuthInfo(const std::string& query, ReplyCallback<PaasAuthInfo> cb) override;
  unsigned int CreateInstantMeeting(const RequestContent& content, ReplyCallback<InstantRoomDetailInfo> cb) override;
  unsigned int QueryAllInstantMeeting(ReplyCallback<InstantRoomList> cb) override;
  unsigned int AddInstantMeetingUser(unsigned int meetingId, const RequestContent& content,
                                     ReplyCallback<RespondInfo> cb) override;
  unsigned int QueryCollectionUser(const std::string& query, ReplyCallback<OnlineUserList> cb) override;
  unsigned int QueryGroupInfo(const std::string& query, ReplyCallback<GroupList> cb) override;
  unsigned int QueryGroupUser(const std::string& path, ReplyCallback<OnlineUserList> cb) override;
  unsigned int CreateUserGroup(const RequestContent& content, ReplyCallback<RespondInfo> cb) override;
  unsigned int RemoveUserGroup(unsigned int groupId, ReplyCallback<RespondInfo> cb) override;
  unsigned int ModifyUserGroup(const RequestContent& content, ReplyCallback<RespondInfo> cb) override;
  unsigned int AddGroupUser(const RequestContent& content, ReplyCallback<RespondInfo> cb) override;
  unsigned int RemoveGroupUser(const RequestContent& content, ReplyCallback<RespondInfo> cb) override;
  unsigned int QueryExternalUser(ReplyCallback<OnlineUserList> cb) override;
  unsigned int QueryDeptInfo(ReplyCallback<DeptList> cb) override;
  unsigned int QueryDeptUser(unsigned int deptId, ReplyCallback<OnlineUserList> cb) override;
  unsigned int QueryCompanyUser(const std::string& query, ReplyCallback<PageUserList> cb) override;

 private:
  enum class SenderKind { kClient, kUser, kToken };
  template <typename T, typename Cb>
  unsigned int Make(SenderKind sender, webrequest::RequestType method, const char* key, std::string path,
                    std::string body,
                    bool (CMeetingMgrRespondProcess::*parser)(const std::string&, T*, RespondErrorInfo*), Cb cb,
                    bool needsToken);

  CMeetingMgrRequestProcess* requestProcess_ = nullptr;
  CMeetingMgrRespondProcess* respondProcess_ = nullptr;
};

}  // namespace meetingmanager
