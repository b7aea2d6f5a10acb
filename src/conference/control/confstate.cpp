// The state controller and the states of the room phases: StartupRoom (5),
// MainRoom (6), GroupRoom (7), SwitchGroup (8) and SwitchMain (9).
#include "conference/confstate.h"

#include <new>

#include "conference/confdataaccess.h"
#include "conference/conflog.h"
#include "conference/confmainaction.h"
#include "conference/loginactions.h"
#include "conference/startuproomaction.h"
#include "confstate_steps.h"

using namespace confstep;

namespace {
// Start-up modes of the StartupRoom steps.
constexpr uint64_t kModeVerifyUser = 2;
// These modes travel in the value field of a start step, not in its type field. That is why 14, 12
// and 8 can be modes here and also step codes in the step table without clashing.
constexpr uint64_t kModeStart = 14;
constexpr uint64_t kModeSelectedRoom = 12;
constexpr uint64_t kModePassword = 8;
}  // namespace

// ---- base

namespace {
// The container may have dropped its routes before the states go, so a
// room action is let go of its route before it is deleted: its destructor
// then touches no route.
template <typename Action>
void DeleteRoomAction(Action*& action) {
  // A null action is an expected case, since the state constructors allocate with nothrow. The
  // pointer comes in by reference, so the null written at the end lands in the state's own member.
  if (action == nullptr) return;
  action->SetDispatcher(nullptr);
  delete action;
  action = nullptr;
}
}  // namespace

void ConfState::PostStep(uint64_t step, uint64_t value, void* data) {
  // The step carries no sender. The controller hands it to whichever state is current on delivery,
  // so a state that wants its own step back must be current by then.
  owner_->GetHub()->Post(hubmsg::kStateStep, step, value, data);
}

void ConfState::MakeCurrent(int id) { owner_->SetCurrentStateID(id); }

// ---- controller

ConfStateController::ConfStateController(IConfDataAccess* container, MsgMgr* hub)
    : container_(container), hub_(hub != nullptr ? hub : MsgMgr::GetInstance()) {
  // The destructor has to unregister from this same hub, whether it was passed in or is the shared
  // instance used when null was passed.
  hub_->RegisterHandler(this);
}

// The hub calls OnMsg with its own lock held, so the hub's lock comes before
// this controller's. Creating or deleting a state reaches the hub (a room
// action registers with it), so that is never done under this lock: the lock
// only guards the table.
ConfStateController::~ConfStateController() {
  // Unregistering comes first, so the hub has let go of this controller before its states are
  // taken out of the table and deleted.
  hub_->UnregisterHandler(this);
  std::map<int, ConfState*> states;
  {
    WBASELIB::WAutoLock guard(&lock_);
    states.swap(states_);
  }
  for (auto& entry : states) delete entry.second;
}

SessionDispatcher* ConfStateController::GetDispatcher(int id) {
  return container_ != nullptr ? container_->GetSessionDispatcher(id) : nullptr;
}

// Makes a fresh state that the caller owns until it is put into the table. Null means either that
// the id has no state or that the allocation failed, and callers treat both alike.
ConfState* ConfStateController::CreateState(int id) {
  switch (id) {
    case confstate::kNone:
      return new (std::nothrow) NoneConfState(this);
    case confstate::kLogin:
      return new (std::nothrow) LoginConfState(this);
    case confstate::kSelectRoom:
      return new (std::nothrow) SelectRoomConfState(this);
    case confstate::kLoginFrontServer:
      return new (std::nothrow) LoginFrontServerConfState(this);
    case confstate::kStartupRoom:
      return new (std::nothrow) StartupRoomConfState(this);
    case confstate::kMainRoom:
      return new (std::nothrow) MainRoomConfState(this);
    case confstate::kGroupRoom:
      return new (std::nothrow) GroupRoomConfState(this);
    case confstate::kSwitchGroup:
      return new (std::nothrow) SwitchGroupConfState(this);
    case confstate::kSwitchMain:
      return new (std::nothrow) SwitchMainConfState(this);
    default:
      return nullptr;
  }
}

// States are made on first request: look up under the lock, create without it, then insert under
// it again. The table owns the result, so callers must not delete it. Null comes back only when
// CreateState gives null, and nothing is stored then, so a later call tries again.
ConfState* ConfStateController::GetState(int id) {
  {
    WBASELIB::WAutoLock guard(&lock_);
    auto it = states_.find(id);
    if (it != states_.end()) return it->second;
  }
  ConfState* state = CreateState(id);
  if (state == nullptr) return nullptr;
  ConfState* kept = nullptr;
  {
    WBASELIB::WAutoLock guard(&lock_);
    // Another thread may have created the same state meanwhile: the first
    // one kept wins.
    auto [it, inserted] = states_.emplace(id, state);
    // emplace leaves an existing entry untouched, so on a lost race the iterator points at the
    // other thread's state. The surplus one is deleted further down, after the guard's scope has
    // closed, because deleting may reach the hub.
    if (!inserted) kept = it->second;
  }
  if (kept == nullptr) return state;
  delete state;
  return kept;
}

void ConfStateController::SetCurrentStateID(int id) {
  // This id names a route and CreateState has no case for it. If it became current, GetState would
  // return null and OnMsg would drop the steps that follow.
  if (id == confstate::kEntranceRoute) return;
  currentId_ = id;
}

int ConfStateController::OnMsg(HandlerMsg& msg) {
  if (msg.id != hubmsg::kStateStep) return 0;
  // The state is looked up on delivery, not on posting, so a step still under way when the current
  // id changes goes to the new state. A current state that does not exist yet is created here.
  ConfState* state = GetState(currentId_);
  return state != nullptr ? state->OnMsg(msg) : 0;
}

// ---- StartupRoom (5)

StartupRoomConfState::StartupRoomConfState(ConfStateController* owner) : ConfState(owner) {
  action_ = new (std::nothrow) CStartupRoomAction(owner->GetContainer(), owner->GetHub());
  if (action_ != nullptr) action_->SetDispatcher(owner->GetDispatcher(confstate::kStartupRoom));
}

StartupRoomConfState::~StartupRoomConfState() { DeleteRoomAction(action_); }

void StartupRoomConfState::SetUICallback(StartuptRoomConfStateCallback* callback) {
  // Without an action the callback is not stored either, so callback_ keeps its old value and the
  // state stays as inert as its other methods, which also return early.
  if (action_ == nullptr) return;
  callback_ = callback;
  action_->SetUICallback(callback);
}

void StartupRoomConfState::Start(uint64_t step, uint64_t value) {
  if (action_ == nullptr) return;
  // The state becomes current before the step is posted. In the other order the step could be
  // delivered to the previous state, which would read the same number by its own table.
  MakeCurrent(confstate::kStartupRoom);
  PostStep(step, value);
}

// Traced: this posts step 9 with value 2; OnMsg then calls OnStartupMeetingRoom, sets start-up
// mode 2 and runs the action.
void StartupRoomConfState::VerifyUser() { Start(kStepStartup, kModeVerifyUser); }
void StartupRoomConfState::StartupMeetingRoom() { Start(kStepStartup, kModeStart); }
void StartupRoomConfState::StartupMeetingRoomWhenUserSelectedRoom() { Start(kStepStartup, kModeSelectedRoom); }
// This uses the same mode 14 as the plain start, but step 11 instead of 9, so only the callback
// that is told differs.
void StartupRoomConfState::StartupMeetingRoomWhenUpdateLater() { Start(kStepStartupUpdateLater, kModeStart); }
void StartupRoomConfState::StartupMeetingRoomWhenInputRoomPassWord() { Start(kStepStartupPassword, kModePassword); }

void StartupRoomConfState::CancelStartup() {
  if (action_ == nullptr) return;
  // The action is cancelled during this call, while step 6 tells the callback later. The current
  // state is not changed here, so the step reaches this state only if it is still current.
  action_->Cancel();
  PostStep(kStepStartupCancel);
}

void StartupRoomConfState::ExitStartupMeetingRoom() {
  if (action_ == nullptr) return;
  action_->Cancel();
  MakeCurrent(confstate::kNone);
  PostStep(kStepCancel);
}

void StartupRoomConfState::StartupSuccess() {
  if (action_ == nullptr) return;
  action_->Done();
  PostStep(kStepStartupDone);
}

int StartupRoomConfState::OnMsg(HandlerMsg& msg) {
  if (msg.id != hubmsg::kStateStep || callback_ == nullptr) return 0;
  // The three start steps break out of the switch to reach the common run below, so the callback
  // hears of the start before the action runs. The steps that only notify return at once and must
  // not fall through to that run.
  switch (msg.type) {
    case kStepStartup:
      callback_->OnStartupMeetingRoom(msg);
      break;
    case kStepStartupPassword:
      callback_->OnStartupMeetingRoomWhenInputRoomPassWord(msg);
      break;
    case kStepStartupUpdateLater:
      callback_->OnStartupMeetingRoomWhenUpdateLater(msg);
      break;
    case kStepStartupCancel:
      callback_->OnCancelStartup(msg);
      return 1;
    case kStepStartupDone:
      callback_->OnStartupSuccess(msg);
      return 1;
    case kStepCancel:
      callback_->OnExitStartupMeetingRoom(msg);
      return 1;
    default:
      return 0;
  }
  // Steps 9, 10 and 11 run the start-up with the step's value as mode.
  if (action_ != nullptr) {
    // The mode has to be set before Excute, because the same action object serves every start and
    // would otherwise still hold the mode of the previous one.
    action_->SetStartupMode(static_cast<uint32_t>(msg.value));
    action_->Excute();
  }
  return 1;
}

// ---- MainRoom (6)

MainRoomConfState::~MainRoomConfState() {
  if (action_ == nullptr) return;
  action_->SetSessionDispatcher(nullptr);
  delete action_;
}

// Null until StartMeetingRoom has made an action, and again after ExitMeetingRoom. The exit
// deletes the object, so a pointer taken here must not be kept across it.
IConfMainAction* MainRoomConfState::GetConfMainAction() { return action_; }

void MainRoomConfState::StartMeetingRoom() {
  if (action_ != nullptr) {
    // A second start would lose the running room's action; the app leaves
    // the room first.
    CONF_LOG(3, "MainRoomConfState::StartMeetingRoom while a room runs.\n");
    return;
  }
  MakeCurrent(confstate::kMainRoom);
  action_ = new (std::nothrow) CConfMainAction(owner_->GetContainer(), owner_->GetHub());
  if (action_ == nullptr) return;
  // Each room gets a new action, so the stored callback and the route are handed over on every
  // start, and before Excute so that the action has both when it begins.
  action_->SetUICallback(callback_);
  action_->SetSessionDispatcher(owner_->GetDispatcher(confstate::kMainRoom));
  action_->Excute();
  PostStep(kStepRoomStarted);
}

void MainRoomConfState::ExitMeetingRoom() {
  if (action_ == nullptr) return;
  action_->Cancel();
  delete action_;
  // Clearing the pointer lets StartMeetingRoom run again and makes a second exit return early, so
  // one room posts one exit step.
  action_ = nullptr;
  // The exit step runs after the room is gone; it carries the callback of the
  // room that was left, so that room's UI hears of it even when another
  // callback has been installed meanwhile.
  PostStep(kStepCancel, 0, callback_);
}

int MainRoomConfState::OnMsg(HandlerMsg& msg) {
  if (msg.id != hubmsg::kStateStep) return 0;
  // The cancel step is handled before the action test below, because ExitMeetingRoom has already
  // cleared action_ when step 22 arrives. Behind that test the exit would never be reported.
  if (msg.type == kStepCancel) {
    auto* left = static_cast<IConfMainNotify*>(msg.data);
    // The data pointer is null when the room was left with no callback installed; one installed
    // since then is told instead.
    if (left == nullptr) left = callback_;
    if (left == nullptr) return 0;
    left->OnStateStep4(msg);
    return 1;
  }
  // Steps 13 to 15 belong to a running room, so one that arrives after the exit is dropped.
  if (action_ == nullptr || callback_ == nullptr) return 0;
  switch (msg.type) {
    case kStepRoomStarted:
      callback_->OnStateStep1(msg);
      return 1;
    case kStepRoom2:
      callback_->OnStateStep2(msg);
      return 1;
    case kStepRoom3:
      callback_->OnStateStep3(msg);
      return 1;
    case kStepCancel:
      callback_->OnStateStep4(msg);
      return 1;
    default:
      return 0;
  }
}

// ---- GroupRoom (7)

int GroupRoomConfState::OnMsg(HandlerMsg& msg) {
  // This state has no action to run: it only passes steps 18, 19 and 22 on to the callback.
  if (msg.id != hubmsg::kStateStep || callback_ == nullptr) return 0;
  switch (msg.type) {
    case kStepGroup1:
      callback_->OnStateStep1(msg);
      return 1;
    case kStepGroup2:
      callback_->OnStateStep2(msg);
      return 1;
    case kStepCancel:
      callback_->OnStateStep3(msg);
      return 1;
    default:
      return 0;
  }
}

// ---- SwitchGroup (8)

SwitchGroupConfState::SwitchGroupConfState(ConfStateController* owner) : ConfState(owner) {
  action_ = new (std::nothrow) CSwitchGroupRoomAction(owner->GetContainer(), owner->GetHub());
  if (action_ != nullptr) action_->SetDispatcher(owner->GetDispatcher(confstate::kSwitchGroup));
}

SwitchGroupConfState::~SwitchGroupConfState() { DeleteRoomAction(action_); }

void SwitchGroupConfState::SetUICallback(SwitchGroupConfStateCallback* callback) {
  if (action_ == nullptr) return;
  callback_ = callback;
  action_->SetUICallback(callback);
}

void SwitchGroupConfState::Switch() {
  MakeCurrent(confstate::kSwitchGroup);
  // The action runs inside this call and step 16 only informs the callback afterwards, unlike the
  // StartupRoom state, which runs its action when the step arrives. The step is posted even
  // without an action.
  if (action_ != nullptr) action_->Excute();
  PostStep(kStepGroupSwitch);
}

void SwitchGroupConfState::CancelSwitch() {
  if (action_ == nullptr) return;
  action_->Cancel();
  PostStep(kStepStartupDone);
}

void SwitchGroupConfState::SwitchSuccess() {
  if (action_ == nullptr) return;
  action_->Done();
  PostStep(kStepGroupSwitchDone);
}

int SwitchGroupConfState::OnMsg(HandlerMsg& msg) {
  if (msg.id != hubmsg::kStateStep || callback_ == nullptr) return 0;
  // In this state 12 means the switch was cancelled and 17 that it succeeded. Each outcome is
  // first reported as a step and then followed by the matching view change, back to the main room
  // or into the group room.
  switch (msg.type) {
    case kStepGroupSwitch:
      callback_->OnStateStep1(msg);
      return 1;
    case kStepStartupDone:
      callback_->OnStateStep2(msg);
      callback_->BackToMainRoom();
      return 1;
    case kStepGroupSwitchDone:
      callback_->OnStateStep3(msg);
      callback_->EnterIntoGroupRoomView();
      return 1;
    default:
      return 0;
  }
}

// ---- SwitchMain (9)

SwitchMainConfState::SwitchMainConfState(ConfStateController* owner) : ConfState(owner) {
  action_ = new (std::nothrow) CSwitchMainRoomAction(owner->GetContainer(), owner->GetHub());
  // The switch back runs on the main room's route, as the group switch does.
  if (action_ != nullptr) action_->SetDispatcher(owner->GetDispatcher(confstate::kSwitchMain));
}

SwitchMainConfState::~SwitchMainConfState() { DeleteRoomAction(action_); }

void SwitchMainConfState::SetUICallback(SwitchMainConfStateCallback* callback) {
  if (action_ == nullptr) return;
  callback_ = callback;
  action_->SetUICallback(callback);
}

void SwitchMainConfState::Switch() {
  MakeCurrent(confstate::kSwitchMain);
  // As with the group switch, the action runs at once and step 20 follows as the notice to the
  // callback.
  if (action_ != nullptr) action_->Excute();
  PostStep(kStepMainSwitch);
}

void SwitchMainConfState::CancelSwitch() {
  if (action_ == nullptr) return;
  action_->Cancel();
  // Cancelling posts 17 and success posts 12, the reverse of the SwitchGroup state. Swapping them,
  // or copying a case from there, would show the user the wrong room.
  PostStep(kStepGroupSwitchDone);
}

void SwitchMainConfState::SwitchSuccess() {
  if (action_ == nullptr) return;
  action_->Done();
  PostStep(kStepStartupDone);
}

int SwitchMainConfState::OnMsg(HandlerMsg& msg) {
  if (msg.id != hubmsg::kStateStep || callback_ == nullptr) return 0;
  // Traced: SwitchSuccess posts 12, which arrives here as OnSwitchSuccess and then
  // EnterIntoMainRoomView. The same 12 delivered to the SwitchGroup state would mean a cancelled
  // switch, so the current state decides the meaning.
  switch (msg.type) {
    case kStepMainSwitch:
      callback_->OnSwitch(msg);
      return 1;
    case kStepGroupSwitchDone:
      callback_->OnCancelSwitch(msg);
      callback_->BackToGroupRoom();
      return 1;
    case kStepStartupDone:
      callback_->OnSwitchSuccess(msg);
      callback_->EnterIntoMainRoomView();
      return 1;
    default:
      return 0;
  }
}
