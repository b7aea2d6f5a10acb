/*
 * Forwards start-up requests to the state that ReadyState() returns, and writes a debug line for
 * switches between the main room and a group room. Each start-up method asks for the state anew
 * and does nothing when it gets null, so a caller has no sign that its request was dropped. The
 * switch methods only log their own names and change no state.
 */
#include "bridge/roomstateadaptors.h"

namespace bridge {

void SwitchGroupRoomNotify::enterIntoGroupRoomView() {
  StateAdaptorDebugLine("SwitchGroupRoomNotify::enterIntoGroupRoomView");
}

void SwitchGroupRoomNotify::backToMainRoom() { StateAdaptorDebugLine("SwitchGroupRoomNotify::backToMainRoom"); }

void SwitchMainRoomNotify::enterIntoMainRoomView() {
  StateAdaptorDebugLine("SwitchMainRoomNotify::enterIntoMainRoomView");
}

void SwitchMainRoomNotify::backToGroupRoom() { StateAdaptorDebugLine("SwitchMainRoomNotify::backToGroupRoom"); }

// The spelling differs from the state's VerifyUser, so a search for one name does not find the
// other.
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

}  // namespace bridge
