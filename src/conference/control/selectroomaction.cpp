// The room selection action of the SelectRoom state (3).
#include "conference/selectroomaction.h"

#include "conference/confdataaccess.h"
#include "conference/confmsgwriter.h"
#include "action_internal.h"

std::vector<ConfRoomInfo> ToRoomRecords(const std::vector<FrontRoomInfo>& rooms) {
  std::vector<ConfRoomInfo> out;
  out.reserve(rooms.size());
  for (const FrontRoomInfo& room : rooms) {
    ConfRoomInfo record;
    record.dwRoomID = room.RoomID;
    // The real id is known only after the front room login.
    record.dwRealRoomID = room.RoomID;
    record.wRoomAppID = static_cast<uint16_t>(room.RoomAppID);
    record.dwMaxUserCount = room.MaxUserCount;
    record.dwCurUserCount = room.CurUserCount;
    record.strRoomName = room.Name;
    record.bIsTopNode = room.TopNode ? 1 : 0;
    record.strRoomNodeID = room.RoomNodeID;
    out.push_back(std::move(record));
  }
  return out;
}

void EmptyRoomList(IConfDataAccess* container) {
  // The container offers the list read-only and no way to empty it; a new
  // request must not leave the rooms of an earlier list behind.
  const_cast<std::vector<ConfRoomInfo>&>(container->GetRoomList()).clear();
}

int CSelectRoomAction::Excute() {
  IConfDataAccess* c = container_;
  if (c == nullptr || c->GetLoginSessionID() == 0) return 0;
  const uint16_t loginSession = c->GetLoginSessionID();
  if (route_ != nullptr) {
    route_->SetSessionID(loginSession);
    route_->SetSink(this);
  }
  EmptyRoomList(c);
  c->GetConfMsgWriter()->SetSessionID(loginSession);
  c->GetConfMsgWriter()->WriteFrontRoomListReq(1);
  return 1;
}

int CSelectRoomAction::Done() {
  if (route_ != nullptr) route_->SetSink(nullptr);
  return 1;
}

int CSelectRoomAction::Cancel() {
  IConfDataAccess* c = container_;
  if (c != nullptr && c->GetLoginSessionID() != 0) {
    c->GetConfMsgWriter()->SetSessionID(c->GetLoginSessionID());
    c->GetConfMsgWriter()->WriteFrontUserLogoutReq();
    c->CloseLoginSession();
  }
  return Done();
}

void CSelectRoomAction::OnFrontRoomListRep(int32_t result, const std::vector<FrontRoomInfo>& rooms, bool topNode) {
  std::vector<ConfRoomInfo> records;
  if (!confaction::AcceptFrontRoomList(container_, notify_, result, rooms, &records)) return;
  if (notify_ != nullptr) notify_->LoadRoomList(records, topNode);
}

void CSelectRoomAction::OnSessionClosed(uint16_t /*sessionId*/) {
  if (container_ != nullptr) container_->CloseLoginSession();
  if (notify_ != nullptr) notify_->OnSessionClosed();
}
