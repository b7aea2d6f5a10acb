#include "bridge/roomstateadaptors.h"

#include "conference/confstate.h"

namespace bridge {

// ---- the shared messages

void StartupRoomReceiverLink::ForwardActionResult(int32_t result) {
  if (auto receiver = receiver_.Lock()) receiver->OnActionResult(result);
}

void StartupRoomReceiverLink::ForwardUserCancel() {
  if (auto receiver = receiver_.Lock()) receiver->OnUserCancel();
}

void StartupRoomReceiverLink::ForwardSessionClosed() {
  if (auto receiver = receiver_.Lock()) receiver->OnSessionClosed();
}

void StartupRoomReceiverLink::ForwardSessionCreateFailed() {
  if (auto receiver = receiver_.Lock()) receiver->OnSessionCreateFailed();
}

void StartupRoomReceiverLink::ForwardState(int32_t state) {
  if (auto receiver = receiver_.Lock()) receiver->OnState(state);
}

bool StartupRoomReceiverLink::ForwardInputRoomPassword() {
  auto receiver = receiver_.Lock();
  return receiver && receiver->InputRoomPassword();
}

bool StartupRoomReceiverLink::ForwardNeedUpdate(bool force, const std::string& version,
                                                const std::vector<std::string>& urls) {
  return AskNeedUpdate(receiver_, force, version, urls);
}

void SwitchGroupRoomNotify::enterIntoGroupRoomView() {
  StateAdaptorDebugLine("SwitchGroupRoomNotify::enterIntoGroupRoomView");
}

void SwitchGroupRoomNotify::backToMainRoom() { StateAdaptorDebugLine("SwitchGroupRoomNotify::backToMainRoom"); }

void SwitchMainRoomNotify::enterIntoMainRoomView() {
  StateAdaptorDebugLine("SwitchMainRoomNotify::enterIntoMainRoomView");
}

void SwitchMainRoomNotify::backToGroupRoom() { StateAdaptorDebugLine("SwitchMainRoomNotify::backToGroupRoom"); }

// ---- adaptors

namespace {
// The state, when it has its action: a step of a state without its action
// does nothing.
template <class State>
State* WithAction(State* state) {
  return state != nullptr && state->GetAction() != nullptr ? state : nullptr;
}
}  // namespace

StartupRoomConfState* StartUpRoomStateAdaptor::ReadyState() const { return WithAction(State()); }

void StartUpRoomStateAdaptor::VeriyfyUser() {
  if (auto* state = ReadyState()) state->VerifyUser();
}

void StartUpRoomStateAdaptor::StartupMeetingRoom() {
  if (auto* state = ReadyState()) state->StartupMeetingRoom();
}

void StartUpRoomStateAdaptor::StartupMeetingRoomWhenUserSelectedRoom() {
  if (auto* state = ReadyState()) state->StartupMeetingRoomWhenUserSelectedRoom();
}

void StartUpRoomStateAdaptor::StartupMeetingRoomWhenUpdateLater() {
  if (auto* state = ReadyState()) state->StartupMeetingRoomWhenUpdateLater();
}

void StartUpRoomStateAdaptor::StartupMeetingRoomWhenInputRoomPassWord() {
  if (auto* state = ReadyState()) state->StartupMeetingRoomWhenInputRoomPassWord();
}

void StartUpRoomStateAdaptor::CancelStartup() {
  if (auto* state = ReadyState()) state->CancelStartup();
}

void StartUpRoomStateAdaptor::ExitStartupMeetingRoom() {
  if (auto* state = ReadyState()) state->ExitStartupMeetingRoom();
}

void StartUpRoomStateAdaptor::StartupSuccess() {
  if (auto* state = ReadyState()) state->StartupSuccess();
}

SwitchGroupConfState* SwitchGroupRoomStateAdaptor::ReadyState() const { return WithAction(State()); }

// The state itself would make 8 current and post its step without an
// action to run: a switch that cannot happen is not started at all.
void SwitchGroupRoomStateAdaptor::Switch() {
  if (auto* state = ReadyState()) state->Switch();
}

void SwitchGroupRoomStateAdaptor::CancelSwitch() {
  if (auto* state = ReadyState()) state->CancelSwitch();
}

void SwitchGroupRoomStateAdaptor::SwitchSuccess() {
  if (auto* state = ReadyState()) state->SwitchSuccess();
}

SwitchMainConfState* SwitchMainRoomStateAdaptor::ReadyState() const { return WithAction(State()); }

void SwitchMainRoomStateAdaptor::Switch() {
  if (auto* state = ReadyState()) state->Switch();
}

void SwitchMainRoomStateAdaptor::CancelSwitch() {
  if (auto* state = ReadyState()) state->CancelSwitch();
}

void SwitchMainRoomStateAdaptor::SwitchSuccess() {
  if (auto* state = ReadyState()) state->SwitchSuccess();
}

}  // namespace bridge
