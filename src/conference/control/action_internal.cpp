/*
 * Carries a login from cached settings to a listed local user. The login data travels through the
 * container's cache rather than through arguments: one step fills it, and the request writers read
 * it back when they send. Answers go the other way, from the server's structures into the
 * container's room records and the user manager. The functions keep no state of their own, so the
 * cache and the current room must be filled before a request is written.
 */
#include "action_internal.h"

#include "conference/confconfig.h"
#include "conference/confmsgprocessor.h"
#include "conference/frontrecords.h"
#include "conference/selectroomaction.h"
#include "conference/startuproomaction.h"
#include "conference/usermanager.h"
#include "framework/textutil.h"
#include "mediacommon/videodevice.h"

namespace confaction {

// The network settings are applied before the login is read, and the same copy then serves to
// build a missing address. A login that already has LoginAddrLink keeps it and the cache is not
// rewritten. Without a configuration, client stays as the caller passed it.
void ReadLoginSessionParams(IConfDataAccess* container, LoginParam* login, ClientConfig* client) {
  NetworkParam net;
  container->GetLoginNetworkParamFromCache(&net);
  container->ApplyLoginNetworkParam(net);
  container->GetLoginInfoFromCache(login);
  if (login->LoginAddrLink.empty()) {
    container->MakeLoginAddrLink(login, &net);
    container->SetLoginInfoToCache(*login);
  }
  if (CConfConfig* config = container->GetConfConfig()) config->ReadClientConfig(client);
}

// Any result other than 0 is a refusal: records keeps its old content, and the session is closed
// before the listener hears of it. Container and notify may each be null, and the steps that need
// them are then skipped. On success records is replaced, not appended to.
bool AcceptFrontRoomList(IConfDataAccess* container, IActionNotify* notify, int32_t result,
                         const std::vector<FrontRoomInfo>& rooms, std::vector<ConfRoomInfo>* records) {
  if (result != 0) {
    if (container != nullptr) container->CloseLoginSession();
    if (notify != nullptr) notify->OnActionResult(result);
    return false;
  }
  *records = ToRoomRecords(rooms);
  if (container != nullptr) container->AddRoomListInfo(*records);
  return true;
}

// The session id is set on the writer first because the request call itself takes none. The
// container and its writer must exist; only the configuration may be absent, in which case the
// ClientConfig defaults are sent.
void WriteFrontUserLoginReq(IConfDataAccess* container, uint16_t sessionId) {
  IConfMsgWriter* writer = container->GetConfMsgWriter();
  writer->SetSessionID(sessionId);
  LoginParam login;
  container->GetLoginInfoFromCache(&login);
  ClientConfig config;
  if (CConfConfig* cfg = container->GetConfConfig()) cfg->ReadClientConfig(&config);
  FrontLoginClientConfig client;
  client.clientType = static_cast<int32_t>(config.ClientType);
  client.terminalType = static_cast<int32_t>(config.TerminalType);
  client.appType = config.RoomAppID;
  client.productName = config.ProductID;
  FrontLoginUserInfo user;
  user.strLastUserName = login.LastUserName;
  user.strLastNickName = login.LastNickName;
  user.strUserPassword = login.UserPwd;
  user.bLoginWithUnRegister = login.UnRegister != 0;
  user.nUserLoginType = static_cast<int32_t>(login.UserLoginType);
  writer->WriteFrontUserLoginReq(client, user);
}

void WriteRoomLoginReq(IConfDataAccess* container, uint32_t shortNumber) {
  CConfMsgProcessor* writer = container->GetConfMsgProcessor();
  writer->SetSessionID(container->GetMainSessionID());
  ClientConfig client;
  SysParam sys;
  if (CConfConfig* config = container->GetConfConfig()) {
    config->ReadClientConfig(&client);
    config->ReadSysParam(&sys);
  }
  LoginParam login;
  container->GetLoginInfoFromCache(&login);
  const ConfRoomInfo& room = container->GetCurrentRoomInfo();
  const bool unregistered = login.UnRegister != 0;
  LoginCapability capability;
  capability.mode = client.ClientMode;
  capability.downBitrate = client.DownloadBitrate;
  // The name and the flag after it must agree: an unregistered login sends the nickname with 0, a
  // registered one the user name with 1. With LastNickName "Ann", LastUserName "anna" and
  // UnRegister 1, "Ann" and 0 go out.
  writer->WriteLoginReq(static_cast<int32_t>(client.ClientType), static_cast<int32_t>(client.TerminalType),
                        room.strRoomSrvNodeID, room.dwRoomID, room.dwRoomUserID, shortNumber,
                        unregistered ? login.LastNickName : login.LastUserName, unregistered ? 0 : 1, room.strToken,
                        static_cast<int32_t>(room.nVerifyMode), login.RoomPwd, sys.Language, capability);
}

// Overwrites the settings only. The room's id, token and server node, which WriteRoomLoginReq
// reads from the same kind of record, stay as they were.
void TakeRoomSettings(const RoomInfo& info, ConfRoomInfo* room) {
  room->strRoomName = info.Name;
  room->bRoomMode = info.Mode;
  room->bRoomLock = info.Lock;
  room->bEnableRecord = info.EnableRecord;
  room->bEnableChat = info.EnableChat;
  room->bEnableP2PChat = info.EnableP2PChat;
  room->bEnablePubChat = info.EnablePubChat;
  room->bChatCheckMode = info.EnableChatMsgCheck;
  room->bEnableSendFile = info.EnableSendFile;
  room->bEnableSaveWB = info.EnableSaveWB;
  room->bReservePresenterVideo = info.EnableKeepVideo;
  room->bEnableVoiceMotivation = info.EnableVoiceMotivation;
  room->bUserSrvAVSetting = info.UseSetting;
  room->tStartTime = info.StartTime;
}

// The id comes from userId, not from the server's record. Fields not copied here keep the defaults
// of RoomUserInfo, so a new server field reaches the user list only when it is added below.
RoomUserInfo LocalUserRecord(const RoomUserInfo& fromServer, uint32_t userId, const ClientConfig& client,
                             bool unregistered) {
  RoomUserInfo local;
  local.dwUserID = userId;
  local.nSeatList = fromServer.nSeatList;
  local.bUserRight = fromServer.bUserRight;
  local.bUserLevel = fromServer.bUserLevel;
  local.bSex = fromServer.bSex;
  local.bCallRight = fromServer.bCallRight;
  local.dwBuyServer = fromServer.dwBuyServer;
  local.strEMail = fromServer.strEMail;
  local.strTel = fromServer.strTel;
  local.strMobile = fromServer.strMobile;
  local.strDeptID = fromServer.strDeptID;
  local.strNodeID = fromServer.strNodeID;
  local.strUserIP = fromServer.strUserIP;
  local.strNickName = fromServer.strNickName;
  local.TerminalType = client.TerminalType;
  // Same meaning as the flag WriteRoomLoginReq sends: 0 for unregistered, 1 for registered.
  local.bUserType = unregistered ? 0 : 1;
  local.bEnableChat = 1;
  local.bEnableWaterMark = 1;
  local.audioChannel = AudioChannel{};
  local.audioChannel.nOperation = 1;
  return local;
}

// The local user id is set before the record is added, so the user manager already knows whose
// record it is when AddUser runs.
void ListRoomUsers(CUserManager* users, const std::vector<ConfNodeInfo>& nodes,
                   const std::vector<ConfNodeInfo>& depts, const RoomUserInfo& local) {
  users->SetNodeList(nodes);
  users->AddDeptNodeList(depts, true);
  users->SetLocalUserID(local.dwUserID);
  users->AddUser(local);
}

bool ReadCameraName(IVideoDevice* video, uint32_t index, std::string* name) {
  // One element more than the 256 passed to the device and to the conversion. Index 256 is
  // therefore always free for the terminator, which is written by hand in both buffers in case a
  // full-length name arrives without one.
  wchar_t wide[257] = {};
  if (FAILED(video->GetCapDeviceInfo(index, wide, 256))) return false;
  wide[256] = L'\0';
  char narrow[257] = {};
  WBASELIB::WideToAscii(wide, narrow, 256);
  narrow[256] = '\0';
  *name = narrow;
  return true;
}

}  // namespace confaction
