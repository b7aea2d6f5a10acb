#pragma once
// The state adaptors that bring the client into a room and move it between
// the main room and a group room: the room start-up (state 5), the switch
// into a group room (state 8) and the switch back to the main room (state
// 9). Each follows the pattern of stateadaptor.h: steps are posted and run
// later on the main thread; the outcome reaches the receiver through the
// adaptor's callback object. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/stateadaptor.h"
#include "conference/confstate.h"
#include "conference/loginactions.h"
#include "conference/startuproomaction.h"

namespace bridge {

// The receiver of the three adaptors. A receiver that does not answer a
// question answers no.
class StartupRoomStateDelegate {
 public:
  virtual ~StartupRoomStateDelegate() = default;
  virtual void OnUserCancel() {}
  virtual void OnSessionClosed() {}
  virtual void OnSessionCreateFailed() {}
  virtual void OnState(int32_t state) { (void)state; }
  // The room wants its password; yes when the app will ask for it.
  virtual bool InputRoomPassword() { return false; }
  virtual bool OnNeedUpdate(bool force, std::string updateVersion, std::vector<std::string> lsDownloadUrl) {
    (void)force;
    (void)updateVersion;
    (void)lsDownloadUrl;
    return false;
  }
  virtual void OnActionResult(int32_t result) { (void)result; }
};

// ---- module results, for a client that names each failed room module
// A start-up receiver that also derives from this one hears each room
// module whose login failed during the start-up (0 room join, 1 media
// processor, 2 file server) with its error code; a plain receiver does not.
class StartupModuleReceiver {
 public:
  virtual ~StartupModuleReceiver() = default;
  virtual void OnModuleLoginResult(int32_t module, int32_t result) {
    (void)module;
    (void)result;
  }
};

// The start-up action's callback, bridged the same way by the three
// callback objects; Interface is the state's callback interface.
template <class Interface>
class StartupRoomNotifyOf : public Interface, public StateNotifyBase {
 public:
  void SetReceiver(std::weak_ptr<StartupRoomStateDelegate> receiver) { receiver_.Set(std::move(receiver)); }

  void OnActionResult(int32_t result) override {
    if (auto receiver = receiver_.Lock()) receiver->OnActionResult(result);
  }
  void OnUserCancel() override {
    if (auto receiver = receiver_.Lock()) receiver->OnUserCancel();
  }
  void OnSessionClosed() override {
    if (auto receiver = receiver_.Lock()) receiver->OnSessionClosed();
  }
  void OnSessionCreateFailed() override {
    if (auto receiver = receiver_.Lock()) receiver->OnSessionCreateFailed();
  }
  void OnState(int32_t state) override {
    if (auto receiver = receiver_.Lock()) receiver->OnState(state);
  }
  // A single module's failed login reaches only a receiver that asks for
  // module results; for any other the start-up's own result tells.
  void OnModuleLoginResult(int32_t module, int32_t result) override {
    auto receiver = receiver_.Lock();
    if (auto* modules = dynamic_cast<StartupModuleReceiver*>(receiver.get()))
      modules->OnModuleLoginResult(module, result);
  }
  bool InputRoomPassword() override {
    auto receiver = receiver_.Lock();
    return receiver && receiver->InputRoomPassword();
  }
  // An update offer. The engine's callbacks of these states have no such
  // operation yet; the bridge is ready for it.
  bool OnNeedUpdate(bool force, const std::string& version, const std::vector<std::string>& urls) {
    return AskNeedUpdate(receiver_, force, version, urls);
  }

 private:
  WeakReceiver<StartupRoomStateDelegate> receiver_;
};

// Callback object of the start-up state.
class CStartupRoomNotify : public StartupRoomNotifyOf<StartuptRoomConfStateCallback> {
 public:
  // Step notifications (9, 10, 11, 6, 12, 22): nothing for the app.
  void OnStartupMeetingRoom(const HandlerMsg&) override {}
  void OnStartupMeetingRoomWhenInputRoomPassWord(const HandlerMsg&) override {}
  void OnStartupMeetingRoomWhenUpdateLater(const HandlerMsg&) override {}
  void OnCancelStartup(const HandlerMsg&) override {}
  void OnStartupSuccess(const HandlerMsg&) override {}
  void OnExitStartupMeetingRoom(const HandlerMsg&) override {}
};

// Callback object of the group-switch state.
class SwitchGroupRoomNotify : public StartupRoomNotifyOf<SwitchGroupConfStateCallback> {
 public:
  // Step notifications (16, 12, 17): nothing for the app.
  void OnStateStep1(const HandlerMsg&) override {}
  void OnStateStep2(const HandlerMsg&) override {}
  void OnStateStep3(const HandlerMsg&) override {}
  // The room views are the app's own business: a debug line each (the
  // engine calls them once the switch has finished or was cancelled).
  void enterIntoGroupRoomView();
  void backToMainRoom();
  void EnterIntoGroupRoomView() override { enterIntoGroupRoomView(); }
  void BackToMainRoom() override { backToMainRoom(); }
};

// Callback object of the main-switch state.
class SwitchMainRoomNotify : public StartupRoomNotifyOf<SwitchMainConfStateCallback> {
 public:
  // Step notifications (20, 17, 12): nothing for the app.
  void OnSwitch(const HandlerMsg&) override {}
  void OnCancelSwitch(const HandlerMsg&) override {}
  void OnSwitchSuccess(const HandlerMsg&) override {}
  void enterIntoMainRoomView();
  void backToGroupRoom();
  void EnterIntoMainRoomView() override { enterIntoMainRoomView(); }
  void BackToGroupRoom() override { backToGroupRoom(); }
};

// Drives the room start-up (state 5). Every step does nothing when the
// state has no start-up action.
class StartUpRoomStateAdaptor : public StateAdaptorOf<StartupRoomConfState, CStartupRoomNotify,
                                                      StartupRoomStateDelegate, confstate::kStartupRoom> {
 public:
  using StateAdaptorOf::StateAdaptorOf;

  // Verify the user (step 9, mode 2).
  void VeriyfyUser();
  // Start the room (step 9, mode 14).
  void StartupMeetingRoom();
  // Go on after the user picked one of several rooms (step 9, mode 12).
  void StartupMeetingRoomWhenUserSelectedRoom();
  // Go on after the user chose to update later (step 11, mode 14).
  void StartupMeetingRoomWhenUpdateLater();
  // Go on after the user typed the room password (step 10, mode 8).
  void StartupMeetingRoomWhenInputRoomPassWord();
  // The user gave up (step 6); the current state stays.
  void CancelStartup();
  // Leave the start-up for good: state 0 is current at once (step 22).
  void ExitStartupMeetingRoom();
  // The room is entered (step 12).
  void StartupSuccess();
};

// The two room switches: each step does nothing when the state has no
// switch action. The state itself would make its id current and post its
// step without an action to run; a switch that cannot happen is not
// started at all.
template <class StateT, class NotifyT, int kStateId>
class SwitchRoomStateAdaptorOf : public StateAdaptorOf<StateT, NotifyT, StartupRoomStateDelegate, kStateId> {
 public:
  using SwitchRoomStateAdaptorOf::StateAdaptorOf::StateAdaptorOf;
  void Switch() {
    if (StateT* state = this->ReadyState()) state->Switch();
  }
  void CancelSwitch() {
    if (StateT* state = this->ReadyState()) state->CancelSwitch();
  }
  void SwitchSuccess() {
    if (StateT* state = this->ReadyState()) state->SwitchSuccess();
  }
};

// Into a group room (state 8): Switch makes 8 current (step 16),
// CancelSwitch posts step 12, SwitchSuccess step 17.
class SwitchGroupRoomStateAdaptor
    : public SwitchRoomStateAdaptorOf<SwitchGroupConfState, SwitchGroupRoomNotify, confstate::kSwitchGroup> {
 public:
  using SwitchRoomStateAdaptorOf::SwitchRoomStateAdaptorOf;
};

// Back to the main room (state 9): Switch makes 9 current (step 20),
// CancelSwitch posts step 17, SwitchSuccess step 12.
class SwitchMainRoomStateAdaptor
    : public SwitchRoomStateAdaptorOf<SwitchMainConfState, SwitchMainRoomNotify, confstate::kSwitchMain> {
 public:
  using SwitchRoomStateAdaptorOf::SwitchRoomStateAdaptorOf;
};

}  // namespace bridge
