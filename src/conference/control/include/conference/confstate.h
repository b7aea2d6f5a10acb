#pragma once
// The conference core runs its login and room phases as states of one
// controller. The app fetches a state by id and calls one of its methods; the
// method makes the state current where it starts a phase, posts a step
// (message 1125, step code in the type field) to the hub and returns at once.
// On the main thread the controller hands every step to the state that is
// current at that moment, whose OnMsg runs the action's step or tells the
// app's UI callback. Everything except GetState runs on the main thread.
#include <cstdint>
#include <map>
#include <memory>

#include "conference/msgmgr.h"
#include "framework/wlock.h"

// The work of one phase: started by Excute, ended by Done (success) or
// Cancel (the user gave up).
class IAction {
 public:
  virtual int Cancel() = 0;
  virtual int Done() = 0;
  virtual int Excute() = 0;
  virtual ~IAction() = default;
};

// The actions of the phases and the UI callbacks of the states; their
// headers are loginactions.h (the login actions and the callbacks of the
// start-up and the two switch states), selectroomaction.h,
// startuproomaction.h and confmainaction.h.
class CLoginServerAction;
class LoginFrontServerAction;
class CSelectRoomAction;
class CStartupRoomAction;
class CSwitchGroupRoomAction;
class CSwitchMainRoomAction;
class CConfMainAction;
class IConfMainAction;
class ILoginActionNotify;
class ILoginFrontServerActionNotify;
class SelectRoomConfStateCallback;
class StartuptRoomConfStateCallback;
class IStartupRoomNotify;
class SwitchMainConfStateCallback;
class IConfMainNotify;
class SwitchGroupConfStateCallback;
class LoginUpdateCheck;

// Conference state ids. There is no state 1; 11 is only a route key (the
// entrance configuration's session) and never becomes current.
namespace confstate {
inline constexpr int kNone = 0;
inline constexpr int kLogin = 2;
inline constexpr int kSelectRoom = 3;
inline constexpr int kLoginFrontServer = 4;
inline constexpr int kStartupRoom = 5;
inline constexpr int kMainRoom = 6;
inline constexpr int kGroupRoom = 7;
inline constexpr int kSwitchGroup = 8;
inline constexpr int kSwitchMain = 9;
inline constexpr int kEntranceRoute = 11;
}  // namespace confstate

class ConfStateController;
class IConfDataAccess;

// The base of every state. OnMsg answers 1 when the step was handled.
class ConfState : public MsgHandler {
 public:
  int OnMsg(HandlerMsg& msg) override = 0;
  ~ConfState() override = default;
  virtual int GetStateID() = 0;

 protected:
  explicit ConfState(ConfStateController* owner) : owner_(owner) {}
  // Posts step (message 1125) with value to the controller's hub.
  void PostStep(uint64_t step, uint64_t value = 0, void* data = nullptr);
  // Makes id current on the controller.
  void MakeCurrent(int id);
  ConfStateController* owner_;
};

// The None state's UI callback: its two operations receive steps 0 and 1;
// after step 0 (the login phase starts) the app is told to show its login
// view.
class NoneConfStateCallBack {
 public:
  virtual void OnStateStep0(const HandlerMsg& msg) = 0;
  virtual void OnStateStep1(const HandlerMsg& msg) = 0;
  virtual void EnterIntoLoginView() {}

 protected:
  ~NoneConfStateCallBack() = default;
};

class NoneConfState : public ConfState {
 public:
  explicit NoneConfState(ConfStateController* owner) : ConfState(owner) {}
  int OnMsg(HandlerMsg& msg) override;
  int GetStateID() override { return confstate::kNone; }
  void SetUICallback(NoneConfStateCallBack* callback) { callback_ = callback; }
  void StartLoginServer();

 private:
  NoneConfStateCallBack* callback_ = nullptr;
};

class LoginConfState : public ConfState {
 public:
  explicit LoginConfState(ConfStateController* owner);
  ~LoginConfState() override;
  int OnMsg(HandlerMsg& msg) override;
  int GetStateID() override { return confstate::kLogin; }
  void SetUICallback(ILoginActionNotify* callback);
  void LoginServer();
  void CancelLogin();
  // Asks the update server whether a newer client exists (the container's
  // client update check, with the cached login and network records); the
  // answer reaches the callback later on the main thread as OnNotNeedUpdate
  // or OnNeedUpdate. A check that fails counts as no update, so that the
  // sign-in can go on. Nothing without the login action.
  void CheckNeedUpdate();
  CLoginServerAction* GetAction() { return action_; }

 private:
  CLoginServerAction* action_ = nullptr;
  ILoginActionNotify* callback_ = nullptr;
  std::unique_ptr<LoginUpdateCheck> updateCheck_;
};

class SelectRoomConfState : public ConfState {
 public:
  explicit SelectRoomConfState(ConfStateController* owner);
  ~SelectRoomConfState() override;
  int OnMsg(HandlerMsg& msg) override;
  int GetStateID() override { return confstate::kSelectRoom; }
  void SetUICallback(SelectRoomConfStateCallback* callback);
  void StartSelectRoom();
  void SelectedRoom();
  void CancelSelectRoom();
  CSelectRoomAction* GetAction() { return action_; }

 private:
  CSelectRoomAction* action_ = nullptr;
  SelectRoomConfStateCallback* callback_ = nullptr;
};

class LoginFrontServerConfState : public ConfState {
 public:
  explicit LoginFrontServerConfState(ConfStateController* owner);
  ~LoginFrontServerConfState() override;
  int OnMsg(HandlerMsg& msg) override;
  int GetStateID() override { return confstate::kLoginFrontServer; }
  void SetUICallback(ILoginFrontServerActionNotify* callback);
  void LoginServer();
  void QueryRoomList();
  void CancelLogin();
  void StartupRoom();
  // As LoginConfState::CheckNeedUpdate.
  void CheckNeedUpdate();
  LoginFrontServerAction* GetAction() { return action_; }

 private:
  LoginFrontServerAction* action_ = nullptr;
  ILoginFrontServerActionNotify* callback_ = nullptr;
  std::unique_ptr<LoginUpdateCheck> updateCheck_;
};

class StartupRoomConfState : public ConfState {
 public:
  explicit StartupRoomConfState(ConfStateController* owner);
  ~StartupRoomConfState() override;
  int OnMsg(HandlerMsg& msg) override;
  int GetStateID() override { return confstate::kStartupRoom; }
  void SetUICallback(StartuptRoomConfStateCallback* callback);
  void VerifyUser();
  void StartupMeetingRoom();
  void StartupMeetingRoomWhenUserSelectedRoom();
  void StartupMeetingRoomWhenUpdateLater();
  void StartupMeetingRoomWhenInputRoomPassWord();
  void CancelStartup();
  void ExitStartupMeetingRoom();
  void StartupSuccess();
  CStartupRoomAction* GetAction() { return action_; }

 private:
  // Posts step with value after making this state current, when it has an
  // action.
  void Start(uint64_t step, uint64_t value);
  CStartupRoomAction* action_ = nullptr;
  StartuptRoomConfStateCallback* callback_ = nullptr;
};

class MainRoomConfState : public ConfState {
 public:
  explicit MainRoomConfState(ConfStateController* owner) : ConfState(owner) {}
  // A room still running when the state goes is dropped without the exit
  // step (the container is going down with it).
  ~MainRoomConfState() override;
  int OnMsg(HandlerMsg& msg) override;
  int GetStateID() override { return confstate::kMainRoom; }
  void SetUICallback(IConfMainNotify* callback) { callback_ = callback; }
  // The running room's command face, or null when no room runs.
  IConfMainAction* GetConfMainAction();
  void StartMeetingRoom();
  void ExitMeetingRoom();

 private:
  CConfMainAction* action_ = nullptr;
  IConfMainNotify* callback_ = nullptr;
};

class GroupRoomConfState : public ConfState {
 public:
  explicit GroupRoomConfState(ConfStateController* owner) : ConfState(owner) {}
  int OnMsg(HandlerMsg& msg) override;
  int GetStateID() override { return confstate::kGroupRoom; }
  void SetUICallback(IConfMainNotify* callback) { callback_ = callback; }

 private:
  IConfMainNotify* callback_ = nullptr;
};

class SwitchGroupConfState : public ConfState {
 public:
  explicit SwitchGroupConfState(ConfStateController* owner);
  ~SwitchGroupConfState() override;
  int OnMsg(HandlerMsg& msg) override;
  int GetStateID() override { return confstate::kSwitchGroup; }
  void SetUICallback(SwitchGroupConfStateCallback* callback);
  void Switch();
  void CancelSwitch();
  void SwitchSuccess();
  CSwitchGroupRoomAction* GetAction() { return action_; }

 private:
  CSwitchGroupRoomAction* action_ = nullptr;
  SwitchGroupConfStateCallback* callback_ = nullptr;
};

class SwitchMainConfState : public ConfState {
 public:
  explicit SwitchMainConfState(ConfStateController* owner);
  ~SwitchMainConfState() override;
  int OnMsg(HandlerMsg& msg) override;
  int GetStateID() override { return confstate::kSwitchMain; }
  void SetUICallback(SwitchMainConfStateCallback* callback);
  void Switch();
  void CancelSwitch();
  void SwitchSuccess();
  CSwitchMainRoomAction* GetAction() { return action_; }

 private:
  CSwitchMainRoomAction* action_ = nullptr;
  SwitchMainConfStateCallback* callback_ = nullptr;
};

// Owns one state object per id, created on first request, and hands every
// step message to the current state.
class ConfStateController : public MsgHandler {
 public:
  // container gives the states' actions their session routes, sessions and
  // writer (null: actions that do nothing, for tests of the steps alone);
  // hub is the process's hub when null. Registers with the hub.
  explicit ConfStateController(IConfDataAccess* container, MsgMgr* hub = nullptr);
  // Unregisters, then deletes every state.
  ~ConfStateController() override;
  ConfStateController(const ConfStateController&) = delete;
  ConfStateController& operator=(const ConfStateController&) = delete;

  // Any thread: the state of id, created on first request; null for an id
  // that is not a state (nothing is kept for it).
  ConfState* GetState(int id);
  // Any thread: the state of id when it has been created, never creating
  // one; null otherwise.
  ConfState* FindState(int id) {
    WBASELIB::WAutoLock guard(&lock_);
    auto it = states_.find(id);
    return it != states_.end() ? it->second : nullptr;
  }
  // Id 11 is refused (left unchanged).
  void SetCurrentStateID(int id);
  int GetCurrentStateID() const { return currentId_; }

  // Steps (1125) go to the current state; other ids are not ours.
  int OnMsg(HandlerMsg& msg) override;

  MsgMgr* GetHub() const { return hub_; }
  IConfDataAccess* GetContainer() const { return container_; }
  // The session route of a state id (7, 8, 9 share 6's); null without a
  // container.
  SessionDispatcher* GetDispatcher(int id);

 private:
  ConfState* CreateState(int id);

  IConfDataAccess* container_;
  MsgMgr* hub_;
  int currentId_ = 0;
  std::map<int, ConfState*> states_;
  // Guards states_ alone; taken after the hub's lock (the hub holds its lock
  // while it calls OnMsg), never held while calling out.
  WBASELIB::WLock lock_;
};
