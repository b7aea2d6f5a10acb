#pragma once
// The front-server login actions: CLoginServerAction (state 2, account
// sign-in) and LoginFrontServerAction (state 4, sign-in followed by the room
// list). Both open the front session from the cached login record, send the
// front user login once the session is up and report the server's answer to
// the app's UI callback. Also here: the UI callbacks of the start-up and
// two switch states, which extend the start-up action's callback. Main
// thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "conference/confeventcallback.h"
#include "conference/confstate.h"
#include "conference/startuproomaction.h"

class IConfDataAccess;
class SessionDispatcher;
struct ConfRoomInfo;

// What the login states' UI callbacks hear of the state's client update
// check: the client is up to date (or the check failed), or a newer client
// exists (force: the update is required). The UI's answers are not used.
class ILoginUpdateNotify {
 public:
  virtual bool OnNotNeedUpdate() { return false; }
  virtual bool OnNeedUpdate(bool force, const std::string& version, const std::vector<std::string>& urls) {
    (void)force;
    (void)version;
    (void)urls;
    return false;
  }

 protected:
  ~ILoginUpdateNotify() = default;
};

// UI callback of the Login state and its action.
class ILoginActionNotify : public IActionNotify, public ILoginUpdateNotify {
 public:
  // OnActionResult (inherited): the server's answer to the user login.
  virtual void OnSessionClosed() = 0;
  virtual void OnSessionCreateFailed() = 0;
  // Step 22 (cancel) and step 4 of the Login state.
  virtual void OnStateStep1(const HandlerMsg& msg) = 0;
  virtual void OnStateStep2(const HandlerMsg& msg) = 0;

 protected:
  ~ILoginActionNotify() = default;
};

// UI callback of the LoginFrontServer state and its action.
class ILoginFrontServerActionNotify : public IActionNotify, public ILoginUpdateNotify {
 public:
  // OnActionResult (inherited): the server's answer to the user login or
  // the room-list request.
  virtual void OnSessionClosed() = 0;
  virtual void OnSessionCreateFailed() = 0;
  virtual void OnLoadRoomList(const std::vector<ConfRoomInfo>& rooms, bool topNode) = 0;
  // Step 8 (go on to start a room) and step 22 (cancel).
  virtual void OnStateStep1(const HandlerMsg& msg) = 0;
  virtual void OnStateStep2(const HandlerMsg& msg) = 0;
  // The server refused the room list (its result, also reported through
  // OnActionResult).
  virtual void OnLoadRoomFailed(int32_t code) { (void)code; }

 protected:
  ~ILoginFrontServerActionNotify() = default;
};

// UI callback of the StartupRoom state: the start-up action's callback plus
// one notification per step.
class StartuptRoomConfStateCallback : public IStartupRoomNotify {
 public:
  virtual void OnStartupMeetingRoom(const HandlerMsg& msg) = 0;
  virtual void OnStartupMeetingRoomWhenInputRoomPassWord(const HandlerMsg& msg) = 0;
  virtual void OnStartupMeetingRoomWhenUpdateLater(const HandlerMsg& msg) = 0;
  virtual void OnCancelStartup(const HandlerMsg& msg) = 0;
  virtual void OnStartupSuccess(const HandlerMsg& msg) = 0;
  virtual void OnExitStartupMeetingRoom(const HandlerMsg& msg) = 0;

 protected:
  ~StartuptRoomConfStateCallback() = default;
};

// UI callback of the SwitchGroup state: its steps (started, cancelled,
// finished) reach the three step notifications of IStartupRoomNotify; once
// the switch has finished the app shows the group room, once it was
// cancelled the app goes back to the main room.
class SwitchGroupConfStateCallback : public IStartupRoomNotify {
 public:
  virtual void EnterIntoGroupRoomView() {}
  virtual void BackToMainRoom() {}

 protected:
  ~SwitchGroupConfStateCallback() = default;
};

// UI callback of the SwitchMain state: started, cancelled, finished; once
// the switch has finished the app shows the main room, once it was
// cancelled the app goes back to the group room.
class SwitchMainConfStateCallback : public IStartupRoomNotify {
 public:
  virtual void OnSwitch(const HandlerMsg& msg) = 0;
  virtual void OnCancelSwitch(const HandlerMsg& msg) = 0;
  virtual void OnSwitchSuccess(const HandlerMsg& msg) = 0;
  virtual void EnterIntoMainRoomView() {}
  virtual void BackToGroupRoom() {}

 protected:
  ~SwitchMainConfStateCallback() = default;
};

// What the two login actions share: opening the front session and the
// front user login on it.
class FrontLoginActionBase : public IConfEventCallback, public IAction {
 public:
  FrontLoginActionBase(const FrontLoginActionBase&) = delete;
  FrontLoginActionBase& operator=(const FrontLoginActionBase&) = delete;

  SessionDispatcher* GetDispatcher() const { return route_; }

  // Opens the front session; 1 when the session manager accepted it.
  int Excute() override;
  // Closes the login session, then Done.
  int Cancel() override;
  // Forgets the message handler and stops receiving the route's events.
  int Done() override;

  void OnSessionCreated(uint16_t sessionId) override;
  void OnSessionCreateFailed(uint16_t sessionId) override;

 protected:
  // Without a container the login fails at once (session create failed).
  FrontLoginActionBase(IConfDataAccess* container, SessionDispatcher* route);
  ~FrontLoginActionBase() override;

  IConfDataAccess* Container();
  virtual void NotifySessionCreateFailed() = 0;
  // Common handling of the user login reply; logs with format.
  void HandleUserLoginRep(int32_t result, const FrontUserLoginInfo& info, const char* format);

  IConfDataAccess* container_;
  SessionDispatcher* route_;
  CommonMsgHandler* msgHandler_ = nullptr;  // never created here; deleted by Done
};

class CLoginServerAction : public FrontLoginActionBase {
 public:
  explicit CLoginServerAction(IConfDataAccess* container = nullptr, SessionDispatcher* route = nullptr)
      : FrontLoginActionBase(container, route) {}
  ~CLoginServerAction() override = default;

  void SetUICallback(ILoginActionNotify* notify) { notify_ = notify; }
  ILoginActionNotify* GetUICallback() const { return notify_; }

  void OnFrontUserLoginRep(int32_t result, const FrontUserLoginInfo& info) override;
  void OnSessionClosed(uint16_t sessionId) override;

 protected:
  void NotifySessionCreateFailed() override;

 private:
  ILoginActionNotify* notify_ = nullptr;
};

class LoginFrontServerAction : public FrontLoginActionBase {
 public:
  explicit LoginFrontServerAction(IConfDataAccess* container = nullptr, SessionDispatcher* route = nullptr)
      : FrontLoginActionBase(container, route) {}
  ~LoginFrontServerAction() override = default;

  void SetUICallback(ILoginFrontServerActionNotify* notify) { notify_ = notify; }
  ILoginFrontServerActionNotify* GetUICallback() const { return notify_; }

  // On the open login session: asks for the room list (30002); 0 without
  // a login session.
  int RequestRoomList();

  void OnFrontUserLoginRep(int32_t result, const FrontUserLoginInfo& info) override;
  void OnFrontRoomListRep(int32_t result, const std::vector<FrontRoomInfo>& rooms, bool topNode) override;
  void OnSessionClosed(uint16_t sessionId) override;

 protected:
  void NotifySessionCreateFailed() override;

 private:
  ILoginFrontServerActionNotify* notify_ = nullptr;
};
