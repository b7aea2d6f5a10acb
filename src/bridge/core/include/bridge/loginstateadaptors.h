#pragma once
// The state adaptors of the login phase: none (state 0), login (state 2),
// room selection (state 3) and front-server login (state 4). Each follows
// the pattern of stateadaptor.h: steps are posted and run later on the main
// thread; the outcome reaches the receiver through the adaptor's callback
// object. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/roomobjects.h"
#include "bridge/stateadaptor.h"
#include "conference/confstate.h"
#include "conference/loginactions.h"
#include "conference/selectroomaction.h"

namespace bridge {

// ---- receivers (a receiver that does not answer a question answers no)

class NoneStateDelegate {
 public:
  virtual ~NoneStateDelegate() = default;
  virtual void enterIntoLoginView() {}
};

// What the login and the front-server login tell their receivers alike:
// the session's end or failure, and the update check's questions.
class LoginSessionDelegate {
 public:
  virtual ~LoginSessionDelegate() = default;
  virtual void OnSessionClosed() {}
  virtual void OnSessionCreateFailed() {}
  virtual bool OnNotNeedUpdate() { return false; }
  virtual bool OnNeedUpdate(bool force, std::string updataVersion, std::vector<std::string> downloadUrl) {
    (void)force;
    (void)updataVersion;
    (void)downloadUrl;
    return false;
  }
};

// Receiver of the login state's callback object.
class LoginStateDelegate : public LoginSessionDelegate {
 public:
  virtual void OnActionResult(int32_t result) { (void)result; }
};

// Receiver of the room-selection state's callback object.
class SelectRoomStateDelegate {
 public:
  virtual ~SelectRoomStateDelegate() = default;
  virtual void OnActionResult(int32_t result) { (void)result; }
  virtual void OnSessionClosed() {}
  virtual void LoadRoomList(std::vector<RoomInfoObj> rooms) { (void)rooms; }
  virtual void ResetRoomList() {}
};

// Receiver of the front-server login (the web-API client for logins to a
// private conference server).
class LoginExStateDelegate : public LoginSessionDelegate {
 public:
  virtual void OnLoadRoomList(std::vector<RoomInfoObj> rooms) { (void)rooms; }
  virtual void OnActionResult(int32_t result) { (void)result; }
  virtual void OnLoadRoomFailed(int32_t code) { (void)code; }
};

// ---- callback objects

class NoneStateNotify : public NoneConfStateCallBack, public StateNotifyBase {
 public:
  void SetReceiver(std::weak_ptr<NoneStateDelegate> receiver) { receiver_.Set(std::move(receiver)); }
  // Steps 0 and 1: nothing for the app.
  void OnStateStep0(const HandlerMsg&) override {}
  void OnStateStep1(const HandlerMsg&) override {}
  // The engine's "show the login view" (after step 0).
  void EnterIntoLoginView() override;

 private:
  WeakReceiver<NoneStateDelegate> receiver_;
};

// What the two login callback objects share: the login's outcome and its
// session, and the answers of the state's update check.
template <class Interface, class Receiver>
class LoginNotifyOf : public Interface, public StateNotifyBase {
 public:
  void SetReceiver(std::weak_ptr<Receiver> receiver) { receiver_.Set(std::move(receiver)); }
  void OnActionResult(int32_t result) override {
    if (auto receiver = receiver_.Lock()) receiver->OnActionResult(result);
  }
  void OnSessionClosed() override {
    if (auto receiver = receiver_.Lock()) receiver->OnSessionClosed();
  }
  void OnSessionCreateFailed() override {
    if (auto receiver = receiver_.Lock()) receiver->OnSessionCreateFailed();
  }
  // Steps 22 and 4 (login), 8 and 22 (front-server login): nothing for the
  // app.
  void OnStateStep1(const HandlerMsg&) override {}
  void OnStateStep2(const HandlerMsg&) override {}
  bool OnNotNeedUpdate() override { return AskNotNeedUpdate(receiver_); }
  bool OnNeedUpdate(bool force, const std::string& version, const std::vector<std::string>& urls) override {
    return AskNeedUpdate(receiver_, force, version, urls);
  }

 protected:
  WeakReceiver<Receiver> receiver_;
};

class CLoginServerNotify : public LoginNotifyOf<ILoginActionNotify, LoginStateDelegate> {};

class CSelectRoomNotify : public SelectRoomConfStateCallback, public StateNotifyBase {
 public:
  void SetReceiver(std::weak_ptr<SelectRoomStateDelegate> receiver) { receiver_.Set(std::move(receiver)); }
  void OnActionResult(int32_t result) override;
  void OnSessionClosed() override;
  void LoadRoomList(const std::vector<ConfRoomInfo>& rooms, bool topNode) override;
  void ResetRoomList() override;
  // Steps 5, 8 and 6: nothing for the app.
  void OnStartSelectRoom(const HandlerMsg&) override {}
  void OnSelectedRoom(const HandlerMsg&) override {}
  void OnCancelSelectRoom(const HandlerMsg&) override {}

 private:
  WeakReceiver<SelectRoomStateDelegate> receiver_;
};

class CLoginServerExNotify : public LoginNotifyOf<ILoginFrontServerActionNotify, LoginExStateDelegate> {
 public:
  void OnLoadRoomList(const std::vector<ConfRoomInfo>& rooms, bool topNode) override;
  // The server refused the room list.
  void OnLoadRoomFailed(int32_t code) override;
};

// ---- adaptors

class NoneStateAdaptor
    : public StateAdaptorOf<NoneConfState, NoneStateNotify, NoneStateDelegate, confstate::kNone> {
 public:
  using StateAdaptorOf::StateAdaptorOf;
  // State 0 current; step 0.
  void StartLoginServer();
};

// Account login (state 2). The steps do nothing when the state has no
// login action.
class LoginStateAdaptor
    : public StateAdaptorOf<LoginConfState, CLoginServerNotify, LoginStateDelegate, confstate::kLogin> {
 public:
  using StateAdaptorOf::StateAdaptorOf;
  // State 2 current; step 2 (the state then runs the login).
  void loginServer();
  // State 2 current, the login cancelled; step 22.
  void cancelLogin();
  // Asks the update server whether a newer client exists; the answer comes
  // back as OnNotNeedUpdate or OnNeedUpdate (a failed check as
  // OnNotNeedUpdate). Nothing without the login action.
  void checkNeedUpdate();
  void loginDone() {}
};

// Room selection (state 3).
class SelectRoomStateAdaptor
    : public StateAdaptorOf<SelectRoomConfState, CSelectRoomNotify, SelectRoomStateDelegate, confstate::kSelectRoom> {
 public:
  using StateAdaptorOf::StateAdaptorOf;
  // State 3 current; step 5 (the state then runs the selection).
  void StartSelectRoom();
  // The selection done; step 8. Nothing without the state's action.
  void SelectedRoom();
  // The selection cancelled; step 6. Nothing without the state's action.
  void CancelSelectRoom();
};

// Front-server login (state 4), for logins to a private conference server.
// The steps do nothing when the state has no login action.
class LoginExStateAdaptor : public StateAdaptorOf<LoginFrontServerConfState, CLoginServerExNotify,
                                                  LoginExStateDelegate, confstate::kLoginFrontServer> {
 public:
  using StateAdaptorOf::StateAdaptorOf;
  // State 4 current; step 2 (the front user login).
  void loginServer();
  // State 4 current; step 3 (the room list request).
  void queryRoomList();
  // The login cancelled; step 22. The current state stays.
  void cancelLogin();
  // The login action finished; step 8.
  void startupRoom();
  // As LoginStateAdaptor::checkNeedUpdate.
  void checkNeedUpdate();
};

}  // namespace bridge
