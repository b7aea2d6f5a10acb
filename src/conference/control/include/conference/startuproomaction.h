#pragma once
// The action that takes the client from a chosen room to a running room, and
// the two room-switch actions built on it (into a group room and back to the
// main room). Every operation runs on the main thread: the state calls
// Excute, Cancel and Done; replies and session events come through the
// session route the state bound the action to; module results come as hub
// messages through the action's own CommonMsgHandler.
#include <cstdint>
#include <memory>

#include "conference/confeventcallback.h"
#include "conference/confstate.h"
#include "conference/msgmgr.h"

class IConfDataAccess;
struct RoomUserInfo;

// The base of the engine's UI callback interfaces. The callback objects are
// owned by the app and never deleted through these interfaces.
class IActionNotify {
 public:
  virtual void OnActionResult(int32_t result) = 0;

 protected:
  ~IActionNotify() = default;
};

// The UI callback of the start-up action and of the switch states.
class IStartupRoomNotify : public IActionNotify {
 public:
  virtual void OnUserCancel() {}
  virtual void OnSessionClosed() {}
  virtual void OnSessionCreateFailed() {}
  // A start-up stage was reached (startupstage below).
  virtual void OnState(int32_t stage) { (void)stage; }
  // A module failed: 0 meeting join, 1 media processor, 2 file server.
  virtual void OnModuleLoginResult(int32_t module, int32_t result) { (void)module; (void)result; }
  // The room wants its password; the state re-runs the room login later.
  virtual bool InputRoomPassword() { return false; }
  // The step notifications of the states that use this callback.
  virtual void OnStateStep1(const HandlerMsg& msg) { (void)msg; }
  virtual void OnStateStep2(const HandlerMsg& msg) { (void)msg; }
  virtual void OnStateStep3(const HandlerMsg& msg) { (void)msg; }

 protected:
  ~IStartupRoomNotify() = default;
};

// Start-up mode bits.
inline constexpr uint32_t SS_VERIFYUSER = 2;
inline constexpr uint32_t SS_VERIFYROOM = 4;
inline constexpr uint32_t SS_LOGINROOM = 8;

// Stages reported through IStartupRoomNotify::OnState.
namespace startupstage {
inline constexpr int32_t kSessionRequested = 2;
inline constexpr int32_t kMainSessionCreated = 3;
inline constexpr int32_t kInitCompleteReply = 4;
inline constexpr int32_t kRoomLoginAccepted = 5;
inline constexpr int32_t kAudioInit = 6;
inline constexpr int32_t kVideoInit = 7;
inline constexpr int32_t kRoomSetUp = 8;
inline constexpr int32_t kGroupSwitchStarted = 9;
inline constexpr int32_t kMainSwitchStarted = 10;
inline constexpr int32_t kFrontUserLoggedIn = 11;
inline constexpr int32_t kFrontRoomLoggedIn = 12;
}  // namespace startupstage

// Results the actions report besides the servers' own codes.
namespace startupresult {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kModuleFailed = 4098;      // a room module failed to log in
inline constexpr int32_t kNoServiceList = 8454;     // the front room login listed no servers
inline constexpr int32_t kNeedRoomPassword = 8457;  // the room wants its password
// The room login (or an awaited module result) did not arrive within the
// start-up time limit.
inline constexpr int32_t kTimeout = 8600;
}  // namespace startupresult

// Modules named in OnModuleLoginResult.
namespace startupmodule {
inline constexpr int32_t kMeetingJoin = 0;
inline constexpr int32_t kMediaProcessor = 1;
inline constexpr int32_t kFileServer = 2;
}  // namespace startupmodule

class StartupDeadline;

class CStartupRoomAction : public IConfEventCallback, public IAction {
 public:
  // A start-up waits this long for each awaited reply or module result.
  static constexpr uint32_t kDefaultTimeLimitMs = 60000;

  // container: the conference data container (the process's when null);
  // hub: where module results arrive (the container's hub when null).
  explicit CStartupRoomAction(IConfDataAccess* container = nullptr, MsgMgr* hub = nullptr);
  ~CStartupRoomAction() override;
  CStartupRoomAction(const CStartupRoomAction&) = delete;
  CStartupRoomAction& operator=(const CStartupRoomAction&) = delete;

  // ---- set-up by the owning state
  void SetDispatcher(SessionDispatcher* dispatcher) { dispatcher_ = dispatcher; }
  SessionDispatcher* GetDispatcher() const { return dispatcher_; }
  void SetUICallback(IStartupRoomNotify* notify) { notify_ = notify; }
  IStartupRoomNotify* GetUICallback() const { return notify_; }
  void SetStartupMode(uint32_t mode) { mode_ = mode; }
  uint32_t GetStartupMode() const { return mode_; }
  // The time limit of one awaited step (0 switches the limit off).
  void SetTimeLimitMs(uint32_t ms) { timeLimitMs_ = ms; }
  uint32_t GetTimeLimitMs() const { return timeLimitMs_; }

  // Stores the mode and runs Excute.
  int SetModeAndExcute(uint32_t mode);
  // Cancel, then state 0 becomes current.
  void ExitStartup();

  // ---- IConfEventCallback
  void OnFrontUserLoginRep(int32_t result, const FrontUserLoginInfo& info) override;
  void OnFrontRoomLoginRep(int32_t result, const FrontRoomLoginInfo& info) override;
  void OnLoginRep(int32_t result, const std::vector<ConfNodeInfo>& nodes,
                  const std::vector<ConfNodeInfo>& depts, const RoomInfo& room, const RoomConfig& config,
                  const RoomUserInfo& localUser, const AVSetting& avSetting,
                  const RoomServerInfo& servers) override;
  void OnInitCompleteRep() override;
  // The room's user list arrives with the login reply, before the room's
  // own action takes the session over: it goes into the user list.
  void OnUserEnter(const std::vector<RoomUserInfo>& users) override;
  void OnEnterGroupRoomReq(uint32_t srcUserId, const GroupRoomInfo& room, uint8_t right) override;
  void OnSessionCreateFailed(uint16_t sessionId) override;
  void OnSessionClosed(uint16_t sessionId) override;
  void OnSessionCreated(uint16_t sessionId) override;
  void OnAVMPLoginResult(int32_t result) override;
  void OnFileServerLoginResult(int32_t result) override;
  void OnJoinMeetingResult(int32_t result) override;

  // ---- IAction
  int Cancel() override;
  int Done() override;
  int Excute() override;

  // Reports the end of the start-up once nothing is awaited any more.
  virtual void OnInitCompleteNotifyServer();
  // The room login was refused with result.
  virtual void OnLoginFailed(int32_t result);

  // ---- inspection
  int32_t GetModuleCount() const { return moduleCount_; }
  int32_t GetAVMPResult() const { return avmpResult_; }
  int32_t GetFileResult() const { return fileResult_; }
  int32_t GetJoinMeetingResult() const { return joinResult_; }
  bool IsGroupRoomRequested() const { return groupRoomFlag_ != 0; }
  uint32_t GetGroupRoomID() const { return groupRoomId_; }
  CommonMsgHandler* GetModuleMsgHandler() const { return msgHandler_.get(); }
  bool IsTimeLimitArmed() const { return armedGeneration_ != 0; }

 protected:
  int CreateLoginSession();
  int LoginFrontUser();
  int LoginFrontRoom();
  int CreateMainSession();
  int LoginRoom();
  int InitRoom();
  // Video parameters of every capture device at room entry.
  void ApplyRoomVideoParams();
  // Audio and video device start-up; fills the local user's channels.
  void InitAudioDevices(RoomUserInfo* local);
  void InitVideoDevices(RoomUserInfo* local);
  // Replaces the module message handler by a new one bound to this action.
  void RenewModuleMsgHandler();
  bool StartupRoute();
  void DeleteModuleMsgHandler();
  // Logs the file component out after its failed login.
  void StopFileLogin();
  MsgMgr* Hub() const;

  // Starts (or restarts) the time limit of the step now awaited.
  void ArmTimeLimit();
  void DisarmTimeLimit();
  // The awaited step did not come in time.
  virtual void OnTimeLimit();
  // Runs the time-limit handling when generation is still the armed one.
  void OnDeadlineMsg(uint64_t generation);
  friend class StartupDeadline;
  // Calls the UI's final result once per run and ends the time limit.
  void ReportResult(int32_t result);

  IConfDataAccess* container_;
  MsgMgr* hub_;
  uint32_t mode_ = 0;
  int32_t moduleCount_ = 0;
  int32_t avmpResult_ = 0;
  int32_t fileResult_ = 0;
  int32_t joinResult_ = 0;
  IStartupRoomNotify* notify_ = nullptr;
  uint8_t groupRoomFlag_ = 0;
  uint32_t groupRoomId_ = 0;
  SessionDispatcher* dispatcher_ = nullptr;
  std::unique_ptr<CommonMsgHandler> msgHandler_;
  // Module results still outstanding, for the time-limit report.
  bool awaitingJoin_ = false;
  bool awaitingFile_ = false;
  bool awaitingAvmp_ = false;
  // The final result of this run was reported.
  bool reported_ = false;
  // The room login was accepted in this run.
  bool roomLoggedIn_ = false;

  uint32_t timeLimitMs_ = kDefaultTimeLimitMs;
  uint64_t armedGeneration_ = 0;
  uint64_t nextGeneration_ = 0;
  std::shared_ptr<StartupDeadline> deadline_;
};

// Finishes the return from a group room to the main room after the
// container restored the main room.
class CSwitchMainRoomAction : public CStartupRoomAction {
 public:
  explicit CSwitchMainRoomAction(IConfDataAccess* container = nullptr, MsgMgr* hub = nullptr)
      : CStartupRoomAction(container, hub) {}
  ~CSwitchMainRoomAction() override = default;

  void OnAVMPLoginResult(int32_t result) override;
  void OnFileServerLoginResult(int32_t result) override;
  int Excute() override;

 protected:
  void OnTimeLimit() override;
};

// Opens the group room's session, logs in to the group room and rebuilds
// the room's lists from the reply.
class CSwitchGroupRoomAction : public CStartupRoomAction {
 public:
  explicit CSwitchGroupRoomAction(IConfDataAccess* container = nullptr, MsgMgr* hub = nullptr)
      : CStartupRoomAction(container, hub) {}
  ~CSwitchGroupRoomAction() override = default;

  void OnLoginRep(int32_t result, const std::vector<ConfNodeInfo>& nodes,
                  const std::vector<ConfNodeInfo>& depts, const RoomInfo& room, const RoomConfig& config,
                  const RoomUserInfo& localUser, const AVSetting& avSetting,
                  const RoomServerInfo& servers) override;
  void OnSessionCreateFailed(uint16_t sessionId) override;
  void OnSessionClosed(uint16_t sessionId) override;
  void OnSessionCreated(uint16_t sessionId) override;
  int Cancel() override;
  int Done() override;
  int Excute() override;
  void OnInitCompleteNotifyServer() override;

 protected:
  void OnTimeLimit() override;
};
