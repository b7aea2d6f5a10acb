/*
 * Carries login and room selection between the engine and the app in both directions. An engine
 * notification locks its receiver for the length of one call, so it does nothing once the receiver
 * is gone. An app request asks its adaptor for the engine state at the moment of the call and is
 * dropped when there is none. Room lists are turned into app objects before they are handed over.
 */
#include "bridge/loginstateadaptors.h"

#include "bridge/roomconvert.h"

namespace bridge {
namespace {

// A room list as new app objects, in list order (empty, never missing, for
// an empty list).
std::vector<RoomInfoObj> AppRooms(const std::vector<ConfRoomInfo>& records) {
  std::vector<RoomInfoObj> rooms;
  ToAppRoomList(records, &rooms);
  return rooms;
}

}  // namespace

// ---- callback objects

void NoneStateNotify::EnterIntoLoginView() {
  if (auto receiver = receiver_.Lock()) receiver->enterIntoLoginView();
}

void CSelectRoomNotify::OnActionResult(int32_t result) {
  if (auto receiver = receiver_.Lock()) receiver->OnActionResult(result);
}

void CSelectRoomNotify::OnSessionClosed() {
  if (auto receiver = receiver_.Lock()) receiver->OnSessionClosed();
}

// The list is converted before the receiver is locked and then moved into the call, so the
// receiver gets a vector of its own and not the engine's. The engine's flag is not passed on.
void CSelectRoomNotify::LoadRoomList(const std::vector<ConfRoomInfo>& rooms, bool) {
  std::vector<RoomInfoObj> appRooms = AppRooms(rooms);
  if (auto receiver = receiver_.Lock()) receiver->LoadRoomList(std::move(appRooms));
}

void CSelectRoomNotify::ResetRoomList() {
  if (auto receiver = receiver_.Lock()) receiver->ResetRoomList();
}

void CLoginServerExNotify::OnLoadRoomList(const std::vector<ConfRoomInfo>& rooms, bool) {
  std::vector<RoomInfoObj> appRooms = AppRooms(rooms);
  if (auto receiver = receiver_.Lock()) receiver->OnLoadRoomList(std::move(appRooms));
}

void CLoginServerExNotify::OnLoadRoomFailed(int32_t code) {
  if (auto receiver = receiver_.Lock()) receiver->OnLoadRoomFailed(code);
}

// ---- adaptors

void NoneStateAdaptor::StartLoginServer() {
  if (auto* state = State()) state->StartLoginServer();
}

void LoginStateAdaptor::loginServer() {
  if (auto* state = State()) state->LoginServer();
}

void LoginStateAdaptor::cancelLogin() {
  if (auto* state = State()) state->CancelLogin();
}

// The update check asks ReadyState(), where login and cancel ask State(); a null from it skips the
// check.
void LoginStateAdaptor::checkNeedUpdate() {
  if (auto* state = ReadyState()) state->CheckNeedUpdate();
}

void SelectRoomStateAdaptor::StartSelectRoom() {
  if (auto* state = State()) state->StartSelectRoom();
}

void SelectRoomStateAdaptor::SelectedRoom() {
  if (auto* state = State()) state->SelectedRoom();
}

void SelectRoomStateAdaptor::CancelSelectRoom() {
  if (auto* state = State()) state->CancelSelectRoom();
}

void LoginExStateAdaptor::loginServer() {
  if (auto* state = State()) state->LoginServer();
}

void LoginExStateAdaptor::queryRoomList() {
  if (auto* state = State()) state->QueryRoomList();
}

void LoginExStateAdaptor::cancelLogin() {
  if (auto* state = State()) state->CancelLogin();
}

void LoginExStateAdaptor::startupRoom() {
  if (auto* state = State()) state->StartupRoom();
}

void LoginExStateAdaptor::checkNeedUpdate() {
  if (auto* state = ReadyState()) state->CheckNeedUpdate();
}

}  // namespace bridge
