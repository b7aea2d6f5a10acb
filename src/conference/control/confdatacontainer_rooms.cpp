// The conference data container's room records: the room list and the
// current room, the room's files, the whiteboard rights, the group rooms
// and the preparation of a switch between the main room and a group room.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <set>

#include "multiwhiteboard/multiwhiteboard.h"
#include "confdatacontainer_notify.h"
#include "conference/audioenergy.h"
#include "conference/avdevicemanager.h"
#include "conference/confdatacontainer.h"
#include "conference/conflog.h"

namespace {
// Keeps the records of rooms, room files and group rooms and prepares the moves between rooms.
// File events enter through FileNotifyDispatcher, which brings the container's list up to date
// before it calls the registered notify objects, so they find the new state there.
// ReadySwitchGroupRoom sets the main room's record, users and session id aside. On the way back
// ReadySwitchMainRoom must run before RestoreMainRoomSession, which does nothing while
// inGroupRoom_ is set.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
}  // namespace

// ------------------------------------------------------------ rooms

void CConfDataContainer::AddRoomListInfo(const std::vector<ConfRoomInfo>& rooms) {
  // Appends without a check for duplicates. SetCurrentRoomInfoByID takes the first match, so an
  // earlier record wins over a later one with the same ids.
  roomList_.insert(roomList_.end(), rooms.begin(), rooms.end());
}

// Both the room id and the node id must match, and an empty nodeId stands for frontLocalNodeId_.
// When the list has no such room, only the two ids of the current record are replaced and its
// other fields stay.
int CConfDataContainer::SetCurrentRoomInfoByID(uint32_t roomId, const std::string& nodeId) {
  const std::string& node = nodeId.empty() ? frontLocalNodeId_ : nodeId;
  auto it = std::find_if(roomList_.begin(), roomList_.end(), [&](const ConfRoomInfo& room) {
    return room.dwRoomID == roomId && room.strRoomNodeID == node;
  });
  if (it != roomList_.end()) {
    currentRoom_ = *it;
  } else {
    const std::string copy = node;  // node may alias the current record
    currentRoom_.dwRoomID = roomId;
    currentRoom_.strRoomNodeID = copy;
  }
  // An app id of zero counts as unset and is filled from the client configuration.
  if (currentRoom_.wRoomAppID == 0) {
    ClientConfig client;
    ReadClientConfig(&client);
    currentRoom_.wRoomAppID = client.RoomAppID;
  }
  return 1;
}

int CConfDataContainer::SetCurrentRoomInfo(const ConfRoomInfo& room) {
  // Room id zero is refused, and the current record stays as it was.
  if (room.dwRoomID == 0) return 0;
  currentRoom_ = room;
  if (currentRoom_.wRoomAppID == 0) {
    ClientConfig client;
    ReadClientConfig(&client);
    currentRoom_.wRoomAppID = client.RoomAppID;
  }
  return 1;
}

// ------------------------------------------------------------ room files

const CConfDataContainer::RoomFileList& CConfDataContainer::GetRoomFiles() const { return *roomFiles_; }

// Directories land in this list too, through OnAddDir. A GUID that is already present is ignored
// and the first record kept, so rename, move and delete can stop at their first match.
void CConfDataContainer::AddRoomFile(const FileListItem& item) {
  CONF_LOG(1, "CConfDataContainer::AddRoomFile.\n");
  for (const FileListItem& file : *roomFiles_) {
    if (SameGuid(file.guidFile, item.guidFile)) return;
  }
  roomFiles_->push_back(item);
}

void CConfDataContainer::DelRoomFile(const GUID& id) {
  CONF_LOG(1, "CConfDataContainer::DelRoomFile.\n");
  auto it = std::find_if(roomFiles_->begin(), roomFiles_->end(),
                         [&](const FileListItem& file) { return SameGuid(file.guidFile, id); });
  // An unknown id changes nothing. Only the record itself goes: entries that name it as their
  // parent are not touched.
  if (it != roomFiles_->end()) roomFiles_->erase(it);
}

void CConfDataContainer::RenameRoomFile(const GUID& id, const wchar_t* name) {
  CONF_LOG(1, "CConfDataContainer::RenameRoomFile.\n");
  for (FileListItem& file : *roomFiles_) {
    if (SameGuid(file.guidFile, id)) {
      // The record's field keeps its terminating zero.
      const size_t n = name == nullptr ? 0 : wcsnlen(name, 1039);
      // The length is capped at 1039, so the zero is written at index 1039 at the latest. A null
      // name gives length 0 and therefore an empty display name.
      if (n > 0) wmemcpy(file.strFileDisplayName, name, n);
      file.strFileDisplayName[n] = 0;
      return;
    }
  }
}

void CConfDataContainer::MoveFile(const GUID& id, const GUID& parentId) {
  CONF_LOG(1, "CConfDataContainer::MoveFile.\n");
  for (FileListItem& file : *roomFiles_) {
    if (SameGuid(file.guidFile, id)) {
      // Only the parent GUID changes; records that name the moved entry as their own parent need
      // no edit.
      file.guidParent = parentId;
      return;
    }
  }
}

// The pointer is stored without taking ownership, so the object must be removed before it dies.
// Adding it twice means it is called twice, while RemoveNotify drops both entries at once.
void FileNotifyDispatcher::AddNotify(IFileListNotify* notify) { notifies_.push_back(notify); }

void FileNotifyDispatcher::RemoveNotify(IFileListNotify* notify) {
  notifies_.erase(std::remove(notifies_.begin(), notifies_.end(), notify), notifies_.end());
}

// Each operation walks a copy of the list: a notify object may register or
// unregister objects while it is called.
void FileNotifyDispatcher::OnAddFile(const FileListItem& file) {
  container_->AddRoomFile(file);
  const auto list = notifies_;
  for (IFileListNotify* n : list) n->OnAddFile(file);
}

void FileNotifyDispatcher::OnDeleteFile(const GUID& id) {
  container_->DelRoomFile(id);
  const auto list = notifies_;
  for (IFileListNotify* n : list) n->OnDeleteFile(id);
}

void FileNotifyDispatcher::OnAddDir(const FileListItem& dir) {
  container_->AddRoomFile(dir);
  const auto list = notifies_;
  for (IFileListNotify* n : list) n->OnAddDir(dir);
}

void FileNotifyDispatcher::OnDeleteDir(const GUID& id) {
  container_->DelRoomFile(id);
  const auto list = notifies_;
  for (IFileListNotify* n : list) n->OnDeleteDir(id);
}

void FileNotifyDispatcher::OnRenameFile(const GUID& id, const wchar_t* newName, uint16_t result) {
  // A non-zero result leaves the list unchanged, but the event still goes out with that result, so
  // the notify objects learn of the failure.
  if (result == 0) container_->RenameRoomFile(id, newName);
  const auto list = notifies_;
  for (IFileListNotify* n : list) n->OnRenameFile(id, newName, result);
}

void FileNotifyDispatcher::OnMoveFile(const GUID& id, const GUID& newParentId, uint16_t result) {
  if (result == 0) container_->MoveFile(id, newParentId);
  const auto list = notifies_;
  for (IFileListNotify* n : list) n->OnMoveFile(id, newParentId, result);
}

void FileNotifyDispatcher::OnLoginResult(uint32_t /*userId*/, uint8_t /*right*/, bool /*saveAllowed*/,
                                         uint32_t result) {
  CONF_LOG(1, "FileNotifyDispatcher::OnLoginResult.\n");
  if (hub_) hub_->Post(hubmsg::kFileServerLogin, result, 0, nullptr);
}

void MeetingTunnelNotify::OnJoinMeetingResult(int32_t result) {
  // Widening to a signed 64-bit value first keeps the sign: -1 becomes 64 one bits and reads as -1
  // again when the receiver casts the type back.
  if (hub_) hub_->Post(hubmsg::kJoinMeeting, static_cast<uint64_t>(static_cast<int64_t>(result)), 0, nullptr);
}

// ------------------------------------------------------------ whiteboard

multiwhiteboard::IWMultiWhiteBoard* CConfDataContainer::CreateWhiteBoard(multiwhiteboard::IMultiWhiteBoardNotify* notify) {
  // Without a notify object this only returns the current pointer, which may be null, and opens
  // nothing.
  if (!notify || !whiteBoard_) return whiteBoard_;
  RoomUserInfo local;
  users_.GetLocalUser(local);
  // Server GUID, address, check code and app id come from the current room's record, so that
  // record must be filled before the board is opened.
  const RoomServerEntry& server = currentRoom_.servers.WBDoc;
  if (wbTempDir_.empty()) wbTempDir_ = UserDataDir() + "~qvwb.tmp/";
  if (whiteBoard_->Create(multiwhiteboard::WB_OPENMODE_NETSHARE, &server.Guid, local.dwUserID, server.CheckCode,
                          server.AppID, server.Addr.c_str(), wbTempDir_.c_str(), notify) != S_OK) {
    CONF_LOG(4, "Create WhiteBoard Failed.\n");
    return nullptr;
  }
  // Gives the newly opened board the local user's access mode at once, before the caller gets it.
  UpdateWBRight();
  return whiteBoard_;
}

// Recomputes the whole mask from the local user and the current room, so it has to run again after
// either changes. A data presenter gets full access. Others get 4 as chair or when the room
// enables saving, plus 1 when bWBMarkState is 2: a chair with that mark state ends at 5, a user
// with none of these at 0.
void CConfDataContainer::UpdateWBRight() {
  if (!whiteBoard_) return;
  RoomUserInfo local;
  users_.GetLocalUser(local);
  uint16_t mask = 0;
  if (local.bDataState == roomuser::kDataPresenter) {
    mask = multiwhiteboard::WB_ACCESS_ALL;
  } else {
    if (local.bUserRight == roomuser::kRightChair || currentRoom_.bEnableSaveWB) mask = 4;
    if (local.bWBMarkState == 2) mask += 1;
  }
  whiteBoard_->SetAccessMode(mask);
}

// ------------------------------------------------------------ group rooms

void CConfDataContainer::AddGroupRoom(const std::vector<GroupRoomInfo>& rooms) {
  groupRooms_.insert(groupRooms_.end(), rooms.begin(), rooms.end());
}

void CConfDataContainer::DelGroupRoom(const std::vector<uint32_t>& roomIds) {
  for (uint32_t id : roomIds) {
    // At most one record goes for each id given, and unknown ids are skipped.
    auto it = std::find_if(groupRooms_.begin(), groupRooms_.end(),
                           [id](const GroupRoomInfo& room) { return room.dwRoomID == id; });
    if (it != groupRooms_.end()) groupRooms_.erase(it);
  }
}

// A null out turns this into a plain existence test. When 0 is returned, out has not been written.
int CConfDataContainer::GetGroupRoomInfo(uint32_t roomId, GroupRoomInfo* out) {
  for (const GroupRoomInfo& room : groupRooms_) {
    if (room.dwRoomID == roomId) {
      if (out) *out = room;
      return 1;
    }
  }
  return 0;
}

// A known room takes over only the server node, address and token, and its other fields, such as
// the theme, stay. An unknown room is added whole.
void CConfDataContainer::UpdateGroupRoomInfo(const GroupRoomInfo& room) {
  for (GroupRoomInfo& known : groupRooms_) {
    if (known.dwRoomID == room.dwRoomID) {
      known.strRoomSrvNodeID = room.strRoomSrvNodeID;
      known.strSrvAddr = room.strSrvAddr;
      known.strToken = room.strToken;
      return;
    }
  }
  groupRooms_.push_back(room);
}

// ------------------------------------------------------------ switching

void CConfDataContainer::LeaveFrontAndDataParts() {
  LeaveFrontSession();
  StopVncView();
  StopMediaShare();
  // The board is closed but the pointer stays, so CreateWhiteBoard can open it again for the next
  // room.
  if (whiteBoard_) whiteBoard_->Destroy();
}

bool CConfDataContainer::ReadySwitchGroupRoom(uint32_t groupRoomId) {
  // All the checks come before the first change, so a false return leaves the current room as it
  // was.
  if (inGroupRoom_ || mainSessionId_ == 0) return false;
  GroupRoomInfo group;
  if (!GetGroupRoomInfo(groupRoomId, &group)) return false;
  if (group.strRoomSrvNodeID.empty() || group.strSrvAddr.empty()) return false;
  CONF_LOG(1, "Starting ReadyFromGrouRoom,GroupRoomID = %d.\n", groupRoomId);

  LeaveFrontAndDataParts();

  RoomUserInfo local;
  users_.GetLocalUser(local);
  std::set<uint32_t> channelIds;
  for (const auto& [id, channel] : local.vclMgr.GetChannelMap()) channelIds.insert(id);
  // The channel ids are collected and handed over here because users_ is cleared further down.
  GetDeviceManager()->SetVideoChannelIds(channelIds);

  const uint32_t localUserId = users_.GetLocalUserID();
  // The main room's session stays open for the return; its id moves to the
  // kept slot, and routes keep it so its data reaches the second sink.
  writer_.SetSessionID(mainSessionId_);
  writer_.WriteUserGroupState(localUserId, 2);
  mainRoomSessionId_ = mainSessionId_;
  mainSessionId_ = 0;

  // The backup must be taken before the group room's values overwrite currentRoom_ below;
  // ReadySwitchMainRoom copies it back.
  mainRoomBackup_.room = currentRoom_;
  mainRoomBackup_.dwUserID = currentRoom_.dwRoomUserID;
  mainRoomBackup_.dwRoomID = currentRoom_.dwRoomID;
  mainRoomBackup_.strRoomSrvNodeID = currentRoom_.strRoomSrvNodeID;
  users_.ResetRecvVideo();
  mainRoomUsers_.Clear();
  // The copy comes after ResetRecvVideo, so the kept lists carry the reset state, and before
  // users_.Clear(), which would leave nothing to keep.
  mainRoomUsers_.CopyListsFrom(users_);

  currentRoom_.dwRoomID = groupRoomId;
  currentRoom_.strRoomName = group.strTheme;
  currentRoom_.strToken = group.strToken;
  currentRoom_.strRoomSrvNodeID = group.strRoomSrvNodeID;
  currentRoom_.dwRoomUserID = localUserId;
  // The main room's service entries are dropped, leaving the group room's server address as the
  // only one.
  currentRoom_.lsService.clear();
  currentRoom_.lsService.push_back(RoomServiceEntry{group.strSrvAddr, std::string()});

  if (audioEnergy_) audioEnergy_->Clear();
  users_.Clear();
  CONF_LOG(1, "Finished ReadyFromGrouRoom,GroupRoomID = %d.\n", groupRoomId);
  inGroupRoom_ = true;
  return true;
}

int CConfDataContainer::ReadySwitchMainRoom() {
  if (!inGroupRoom_) return 0;
  CONF_LOG(1, "Starting ReadySwitchMainRoom,MainRoomID = %d.\n", mainRoomBackup_.dwRoomID);
  LeaveFrontAndDataParts();
  // The main room's id was moved to mainRoomSessionId_ on entry, so mainSessionId_ no longer
  // refers to that session here.
  CloseMainSession();
  if (audioEnergy_) audioEnergy_->Clear();
  users_.Clear();
  currentRoom_ = mainRoomBackup_.room;
  CONF_LOG(1, "Finished ReadySwitchMainRoom.\n");
  inGroupRoom_ = false;
  return 1;
}

void CConfDataContainer::RestoreMainRoomSession() {
  // Emptying the kept slot makes a second call do nothing, so a newer mainSessionId_ is not
  // overwritten by an old id.
  if (inGroupRoom_ || mainRoomSessionId_ == 0) return;
  mainSessionId_ = mainRoomSessionId_;
  mainRoomSessionId_ = 0;
}

int CConfDataContainer::SwitchGroupRoom() {
  if (!inGroupRoom_) return 0;
  CONF_LOG(1, "Starting SwitchGroupRoom.\n");
  CONF_LOG(1, "CConfDataContainer::LoginMediaAVMP.\n");
  CONF_LOG(1, "Finished SwitchGroupRoom.\n");
  return 1;
}

int CConfDataContainer::SwitchMainRoom() {
  if (inGroupRoom_) return 0;
  CONF_LOG(1, "Starting SwitchMainRoom.\n");
  CONF_LOG(1, "CConfDataContainer::LoginMediaAVMP.\n");
  CONF_LOG(1, "Finished SwitchMainRoom.\n");
  return 1;
}
