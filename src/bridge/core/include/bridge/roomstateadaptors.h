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

// The messages the three callback objects share: the start-up action's
// callback, bridged the same way for all of them.
class StartupRoomReceiverLink {
 public:
  void SetReceiver(std::weak_ptr<StartupRoomStateDelegate> receiver) { receiver_.Set(std::move(receiver)); }

 protected:
  void ForwardActionResult(int32_t result);
  void ForwardUserCancel();
  void ForwardSessionClosed();
  void ForwardSessionCreateFailed();
  void ForwardState(int32_t state);
  bool ForwardInputRoomPassword();
  bool ForwardNeedUpdate(bool force, const std::string& version, const std::vector<std::string>& urls);

 private:
  WeakReceiver<StartupRoomStateDelegate> receiver_;
};

// Callback object of the start-up state.
class CStartupRoomNotify : public StartuptRoomConfStateCallback,
                           public StartupRoomReceiverLink,
                           public StateNotifyBase {
 public:
  void OnActionResult(int32_t result) override { ForwardActionResult(result); }
  void OnUserCancel() override { ForwardUserCancel(); }
  void OnSessionClosed() override { ForwardSessionClosed(); }
  void OnSessionCreateFailed() override { ForwardSessionCreateFailed(); }
  void OnState(int32_t state) override { ForwardState(state); }
  // A single module's failed login is not passed on: the start-up's own
  // result tells the app.
  void OnModuleLoginResult(int32_t, int32_t) override {}
  bool InputRoomPassword() override { return ForwardInputRoomPassword(); }
  // Step notifications (9, 10, 11, 6, 12, 22): nothing for the app.
  void OnStartupMeetingRoom(const HandlerMsg&) override {}
  void OnStartupMeetingRoomWhenInputRoomPassWord(const HandlerMsg&) override {}
  void OnStartupMeetingRoomWhenUpdateLater(const HandlerMsg&) override {}
  void OnCancelStartup(const HandlerMsg&) override {}
  void OnStartupSuccess(const HandlerMsg&) override {}
  void OnExitStartupMeetingRoom(const HandlerMsg&) override {}
  // An update offer during the start-up. The engine's start-up callback
  // has no such operation yet; the bridge is ready for it.
  bool OnNeedUpdate(bool force, const std::string& version, const std::vector<std::string>& urls) {
    return ForwardNeedUpdate(force, version, urls);
  }
};

// Callback object of the group-switch state.
class SwitchGroupRoomNotify : public IStartupRoomNotify, public StartupRoomReceiverLink, public StateNotifyBase {
 public:
  void OnActionResult(int32_t result) override { ForwardActionResult(result); }
  void OnUserCancel() override { ForwardUserCancel(); }
  void OnSessionClosed() override { ForwardSessionClosed(); }
  void OnSessionCreateFailed() override { ForwardSessionCreateFailed(); }
  void OnState(int32_t state) override { ForwardState(state); }
  void OnModuleLoginResult(int32_t, int32_t) override {}
  bool InputRoomPassword() override { return ForwardInputRoomPassword(); }
  // Step notifications (16, 12, 17): nothing for the app.
  void OnStateStep1(const HandlerMsg&) override {}
  void OnStateStep2(const HandlerMsg&) override {}
  void OnStateStep3(const HandlerMsg&) override {}
  // The room views are the app's own business: a debug line each.
  void enterIntoGroupRoomView();
  void backToMainRoom();
  bool OnNeedUpdate(bool force, const std::string& version, const std::vector<std::string>& urls) {
    return ForwardNeedUpdate(force, version, urls);
  }
};

// Callback object of the main-switch state.
class SwitchMainRoomNotify : public SwitchMainConfStateCallback,
                             public StartupRoomReceiverLink,
                             public StateNotifyBase {
 public:
  void OnActionResult(int32_t result) override { ForwardActionResult(result); }
  void OnUserCancel() override { ForwardUserCancel(); }
  void OnSessionClosed() override { ForwardSessionClosed(); }
  void OnSessionCreateFailed() override { ForwardSessionCreateFailed(); }
  void OnState(int32_t state) override { ForwardState(state); }
  void OnModuleLoginResult(int32_t, int32_t) override {}
  bool InputRoomPassword() override { return ForwardInputRoomPassword(); }
  // Step notifications (20, 17, 12): nothing for the app.
  void OnSwitch(const HandlerMsg&) override {}
  void OnCancelSwitch(const HandlerMsg&) override {}
  void OnSwitchSuccess(const HandlerMsg&) override {}
  void enterIntoMainRoomView();
  void backToGroupRoom();
  bool OnNeedUpdate(bool force, const std::string& version, const std::vector<std::string>& urls) {
    return ForwardNeedUpdate(force, version, urls);
  }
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

 private:
  // The state, when it has its start-up action; null otherwise.
  StartupRoomConfState* ReadyState() const;
};

// Drives the switch into a group room (state 8).
class SwitchGroupRoomStateAdaptor : public StateAdaptorOf<SwitchGroupConfState, SwitchGroupRoomNotify,
                                                          StartupRoomStateDelegate, confstate::kSwitchGroup> {
 public:
  using StateAdaptorOf::StateAdaptorOf;

  // Starts the switch (state 8 current, step 16); nothing when the state
  // has no switch action.
  void Switch();
  // Step 12.
  void CancelSwitch();
  // Step 17.
  void SwitchSuccess();

 private:
  SwitchGroupConfState* ReadyState() const;
};

// Drives the switch back to the main room (state 9).
class SwitchMainRoomStateAdaptor : public StateAdaptorOf<SwitchMainConfState, SwitchMainRoomNotify,
                                                         StartupRoomStateDelegate, confstate::kSwitchMain> {
 public:
  using StateAdaptorOf::StateAdaptorOf;

  // Starts the switch (state 9 current, step 20); nothing when the state
  // has no switch action.
  void Switch();
  // Step 17.
  void CancelSwitch();
  // Step 12.
  void SwitchSuccess();

 private:
  SwitchMainConfState* ReadyState() const;
};

}  // namespace bridge
