// The states of the login phase: None (0), Login (2), SelectRoom (3) and
// LoginFrontServer (4). Their methods run on the main thread, post a step
// and return; the step runs when the hub hands it back to the state that is
// current at that moment.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "conference/confdataaccess.h"
#include "conference/confstate.h"
#include "conference/loginactions.h"
#include "conference/selectroomaction.h"
#include "confstate_steps.h"
#include "loginupdatecheck.h"

using namespace confstep;

namespace {

// Starts the login state's update check, made on first use; the answer goes
// to the callback the state holds when it arrives.
template <class Callback>
void StartLoginUpdateCheck(std::unique_ptr<LoginUpdateCheck>* check, IConfDataAccess* container,
                           Callback* const* callback) {
  // One check object is made per state and reused by later calls. Its answer handler holds the
  // address of the state's callback member, not its value, so the state must outlive the check.
  if (!*check) {
    *check = std::make_unique<LoginUpdateCheck>(
        container,
        [callback](bool needed, bool force, const std::string& version, const std::vector<std::string>& urls) {
          AnswerUpdateCheck(*callback, needed, force, version, urls);
        });
  }
  (*check)->Start();
}

}  // namespace

// ---- None (0)

int NoneConfState::OnMsg(HandlerMsg& msg) {
  // With no callback the step is reported as not handled. Otherwise step 0 tells the callback and
  // then opens the login view, in that order.
  if (msg.id != hubmsg::kStateStep || callback_ == nullptr) return 0;
  if (msg.type == kStepNoneStart) {
    callback_->OnStateStep0(msg);
    callback_->EnterIntoLoginView();
  } else if (msg.type == kStepNoneSecond) {
    callback_->OnStateStep1(msg);
  }
  // Any other step is consumed without effect.
  return 1;
}

void NoneConfState::StartLoginServer() {
  MakeCurrent(confstate::kNone);
  PostStep(kStepNoneStart);
}

// ---- Login (2)

LoginConfState::LoginConfState(ConfStateController* owner) : ConfState(owner) {
  // The login actions take their route in the constructor, whereas the StartupRoom and switch
  // actions get theirs through SetDispatcher afterwards.
  action_ = new (std::nothrow) CLoginServerAction(owner->GetContainer(), owner->GetDispatcher(confstate::kLogin));
}

LoginConfState::~LoginConfState() {
  // The check goes first, because its answer handler reads callback_ through an address inside
  // this object.
  updateCheck_.reset();
  delete action_;
}

void LoginConfState::SetUICallback(ILoginActionNotify* callback) {
  if (action_ == nullptr) return;
  callback_ = callback;
  action_->SetUICallback(callback);
}

void LoginConfState::LoginServer() {
  if (action_ == nullptr) return;
  MakeCurrent(confstate::kLogin);
  PostStep(kStepLogin);
}

void LoginConfState::CancelLogin() {
  if (action_ == nullptr) return;
  // Login is made current again so that step 22 comes back to this state even if another one had
  // taken over. The action itself is cancelled at once, before the step is posted.
  MakeCurrent(confstate::kLogin);
  action_->Cancel();
  PostStep(kStepCancel);
}

void LoginConfState::CheckNeedUpdate() {
  // Passing the address of callback_ means that a callback replaced while the check runs is the
  // one that gets the answer.
  if (action_ != nullptr) StartLoginUpdateCheck(&updateCheck_, owner_->GetContainer(), &callback_);
}

int LoginConfState::OnMsg(HandlerMsg& msg) {
  // An action is required here but a callback is not: a login can run with no UI attached, and the
  // notify steps are then consumed silently.
  if (msg.id != hubmsg::kStateStep || action_ == nullptr) return 0;
  switch (msg.type) {
    case kStepLogin:
      action_->Excute();
      return 1;
    case kStepLoginSecond:
      if (callback_ != nullptr) callback_->OnStateStep2(msg);
      return 1;
    case kStepCancel:
      if (callback_ != nullptr) callback_->OnStateStep1(msg);
      return 1;
    default:
      return 0;
  }
}

// ---- SelectRoom (3)

SelectRoomConfState::SelectRoomConfState(ConfStateController* owner) : ConfState(owner) {
  action_ =
      new (std::nothrow) CSelectRoomAction(owner->GetContainer(), owner->GetDispatcher(confstate::kSelectRoom));
}

SelectRoomConfState::~SelectRoomConfState() { delete action_; }

void SelectRoomConfState::SetUICallback(SelectRoomConfStateCallback* callback) {
  if (action_ == nullptr) return;
  callback_ = callback;
  action_->SetUICallback(callback);
}

void SelectRoomConfState::StartSelectRoom() {
  MakeCurrent(confstate::kSelectRoom);
  // Posted even when there is no action; OnMsg then skips the run and still tells the callback
  // that the selection started.
  PostStep(kStepSelectStart);
}

void SelectRoomConfState::SelectedRoom() {
  if (action_ == nullptr) return;
  action_->Done();
  // Done has already run on the action, so step 8 has nothing left to do but tell the callback.
  // The current state is not changed, so the step arrives here only while SelectRoom is current.
  PostStep(kStepSelected);
}

void SelectRoomConfState::CancelSelectRoom() {
  if (action_ == nullptr) return;
  action_->Cancel();
  PostStep(kStepSelectCancel);
}

int SelectRoomConfState::OnMsg(HandlerMsg& msg) {
  if (msg.id != hubmsg::kStateStep || callback_ == nullptr) return 0;
  switch (msg.type) {
    case kStepSelectStart:
      // The action runs before the callback is told, the opposite order to the start steps of the
      // StartupRoom state.
      if (action_ != nullptr) action_->Excute();
      callback_->OnStartSelectRoom(msg);
      return 1;
    case kStepSelected:
      callback_->OnSelectedRoom(msg);
      return 1;
    case kStepSelectCancel:
      callback_->OnCancelSelectRoom(msg);
      return 1;
    default:
      return 0;
  }
}

// ---- LoginFrontServer (4)

LoginFrontServerConfState::LoginFrontServerConfState(ConfStateController* owner) : ConfState(owner) {
  action_ = new (std::nothrow)
      LoginFrontServerAction(owner->GetContainer(), owner->GetDispatcher(confstate::kLoginFrontServer));
}

LoginFrontServerConfState::~LoginFrontServerConfState() {
  updateCheck_.reset();
  delete action_;
}

void LoginFrontServerConfState::SetUICallback(ILoginFrontServerActionNotify* callback) {
  if (action_ == nullptr) return;
  callback_ = callback;
  action_->SetUICallback(callback);
}

void LoginFrontServerConfState::LoginServer() {
  if (action_ == nullptr) return;
  MakeCurrent(confstate::kLoginFrontServer);
  PostStep(kStepLogin);
}

void LoginFrontServerConfState::QueryRoomList() {
  if (action_ == nullptr) return;
  MakeCurrent(confstate::kLoginFrontServer);
  // Step 3 leads to RequestRoomList in OnMsg, not to Excute, so asking for the list does not start
  // the login again.
  PostStep(kStepRoomList);
}

void LoginFrontServerConfState::CancelLogin() {
  if (action_ == nullptr) return;
  action_->Cancel();
  // Unlike the cancel of the Login state, this does not make the state current first, so the step
  // goes to whichever state is current when it arrives.
  PostStep(kStepCancel);
}

void LoginFrontServerConfState::StartupRoom() {
  if (action_ == nullptr) return;
  // The user goes on to start a room on the session the login left open:
  // the action only lets go of the session's events here. Running the
  // login again would close that session under the start-up.
  action_->Done();
  PostStep(kStepSelected);
}

void LoginFrontServerConfState::CheckNeedUpdate() {
  // The check is shared code with the Login state, but each state keeps its own check object and
  // callback address.
  if (action_ != nullptr) StartLoginUpdateCheck(&updateCheck_, owner_->GetContainer(), &callback_);
}

int LoginFrontServerConfState::OnMsg(HandlerMsg& msg) {
  if (msg.id != hubmsg::kStateStep || action_ == nullptr) return 0;
  switch (msg.type) {
    case kStepLogin:
      action_->Excute();
      return 1;
    case kStepRoomList:
      action_->RequestRoomList();
      return 1;
    // The callback numbers do not match the Login state's: there the cancel step calls
    // OnStateStep1, here it calls OnStateStep2 and step 8 takes OnStateStep1.
    case kStepSelected:
      if (callback_ != nullptr) callback_->OnStateStep1(msg);
      return 1;
    case kStepCancel:
      if (callback_ != nullptr) callback_->OnStateStep2(msg);
      return 1;
    default:
      return 0;
  }
}
