/*
 * Copies room, room-user, channel, group-room and private-talk data field by field between the
 * engine's records and the objects of the app side. The ToEngine functions narrow numbers to 32
 * bits and squeeze many switches to 0 or 1 with Flag. Larger converters call smaller ones: a user
 * list goes through the user converter, which hands the channels on to theirs. A null pointer
 * argument makes a function return false before it writes anything, and no state is kept between
 * calls.
 */
#include "bridge/roomconvert.h"

#include <memory>

#include "bridge/convert.h"

namespace bridge {
namespace {

// A Boolean field of a record: 1 for any non-zero value.
uint8_t Flag(uint64_t value) { return value != 0 ? 1 : 0; }

// The chat-check value that means "on".
constexpr uint8_t kChatCheckOn = 2;

}  // namespace

// Fails just for a null room. Services are appended, not replaced, so the room must arrive with an
// empty lsService; ToAppRoomList meets this by converting into newly added objects.
bool ToAppRoomInfo(const ConfRoomInfo& record, RoomInfoObj* room) {
  if (room == nullptr) return false;
  room->dwRoomID = record.dwRoomID;
  room->dwRealRoomID = record.dwRealRoomID;
  room->wRoomAppID = record.wRoomAppID;
  room->dwRoomUserID = record.dwRoomUserID;
  room->dwMaxUserCount = record.dwMaxUserCount;
  room->dwCompanyID = record.dwCompanyID;
  room->dwCurUserCount = record.dwCurUserCount;
  ToAppString(record.strRoomName, &room->strRoomName);
  room->nVerifyMode = static_cast<int32_t>(record.nVerifyMode);
  room->bIsTopNode = record.bIsTopNode != 0;
  for (const RoomServiceEntry& service : record.lsService) {
    RoomServiceInfoObj obj;
    ToAppString(service.strSrvAddr, &obj.strSrvAddr);
    ToAppString(service.strSrvName, &obj.strSrvName);
    room->lsService.push_back(std::move(obj));
  }
  ToAppString(record.strRoomNodeID, &room->strRoomNodeID);
  ToAppString(record.strRoomSrvNodeID, &room->strRoomSrvNodeID);
  ToAppString(record.strToken, &room->strToken);
  room->bRoomMode = record.bRoomMode;
  room->bRoomLock = record.bRoomLock;
  room->bEnableRecord = record.bEnableRecord != 0;
  room->bEnableChat = record.bEnableChat != 0;
  room->bEnableP2PChat = record.bEnableP2PChat != 0;
  room->bEnablePubChat = record.bEnablePubChat != 0;
  // Unlike the switches around it, this is not a test for non-zero: mode 2 gives true, while 0 and
  // 1 both give false.
  room->bEnableChatCheck = record.bChatCheckMode == kChatCheckOn;
  room->bEnableSendFile = record.bEnableSendFile != 0;
  room->bEnableSaveWB = record.bEnableSaveWB != 0;
  room->bReservePresenterVideo = record.bReservePresenterVideo != 0;
  room->bWaterMarkState = record.bWaterMarkState != 0;
  room->bUserSrvAVSetting = record.bUserSrvAVSetting;
  room->bUserRight = record.bUserRight;
  room->tStartTime = record.tStartTime;
  room->bEnableVoiceMotivation = record.bEnableVoiceMotivation;
  return true;
}

// The reverse of ToAppRoomInfo, except that dwRealRoomID and bChatCheckMode are not written, so
// the record keeps what it held there. A false bEnableChatCheck could stand for several modes.
bool ToEngineRoomInfo(const RoomInfoObj* room, ConfRoomInfo* record) {
  if (room == nullptr || record == nullptr) return false;
  // Ids and counts are cut to their low 32 bits: 0x100000005 would arrive as 5, so the values must
  // fit.
  record->dwRoomID = static_cast<uint32_t>(room->dwRoomID);
  record->wRoomAppID = room->wRoomAppID;
  record->dwRoomUserID = static_cast<uint32_t>(room->dwRoomUserID);
  record->dwMaxUserCount = static_cast<uint32_t>(room->dwMaxUserCount);
  record->dwCompanyID = static_cast<uint32_t>(room->dwCompanyID);
  record->dwCurUserCount = static_cast<uint32_t>(room->dwCurUserCount);
  ToEngineString(&room->strRoomName, &record->strRoomName);
  record->nVerifyMode = static_cast<uint32_t>(room->nVerifyMode);
  record->bIsTopNode = Flag(room->bIsTopNode);
  for (const RoomServiceInfoObj& service : room->lsService) {
    RoomServiceEntry entry;
    ToEngineString(&service.strSrvAddr, &entry.strSrvAddr);
    ToEngineString(&service.strSrvName, &entry.strSrvName);
    record->lsService.push_back(std::move(entry));
  }
  ToEngineString(&room->strRoomNodeID, &record->strRoomNodeID);
  ToEngineString(&room->strRoomSrvNodeID, &record->strRoomSrvNodeID);
  ToEngineString(&room->strToken, &record->strToken);
  record->bRoomMode = room->bRoomMode;
  record->bRoomLock = room->bRoomLock;
  // Flag makes these fields exactly 0 or 1, whereas bRoomMode, bRoomLock, bUserSrvAVSetting and
  // bUserRight go across unchanged, as they do in ToAppRoomInfo.
  record->bEnableRecord = Flag(room->bEnableRecord);
  record->bEnableChat = Flag(room->bEnableChat);
  record->bEnableP2PChat = Flag(room->bEnableP2PChat);
  record->bEnablePubChat = Flag(room->bEnablePubChat);
  record->bEnableSendFile = Flag(room->bEnableSendFile);
  record->bEnableSaveWB = Flag(room->bEnableSaveWB);
  record->bReservePresenterVideo = Flag(room->bReservePresenterVideo);
  record->bWaterMarkState = Flag(room->bWaterMarkState);
  record->bUserSrvAVSetting = room->bUserSrvAVSetting;
  record->bUserRight = room->bUserRight;
  record->tStartTime = room->tStartTime;
  record->bEnableVoiceMotivation = room->bEnableVoiceMotivation;
  return true;
}

// Replaces the whole list: entry i of rooms comes from record i, and empty input leaves an empty
// list.
bool ToAppRoomList(const std::vector<ConfRoomInfo>& records, std::vector<RoomInfoObj>* rooms) {
  if (rooms == nullptr) return false;
  rooms->clear();
  rooms->reserve(records.size());
  for (const ConfRoomInfo& record : records) {
    ToAppRoomInfo(record, &rooms->emplace_back());
  }
  return true;
}

bool ToAppRoomUser(const RoomUserInfo& record, RoomUserInfoObj* user) {
  if (user == nullptr) return false;
  user->dwUserID = record.dwUserID;
  // The cast keeps the bits, not the number: 0xFFFFFFFF in the record reads as -1 here, and the
  // cast back in ToEngineRoomUser gives 0xFFFFFFFF again.
  user->nSeatList = static_cast<int32_t>(record.nSeatList);
  user->dwPrivateTalkDstUserID = record.dwPrivateTalkDstUserID;
  user->TerminalType = static_cast<int32_t>(record.TerminalType);
  user->bUserState = record.bUserState;
  user->bUserType = record.bUserType;
  user->bUserRight = record.bUserRight;
  user->bUserLevel = record.bUserLevel;
  user->bSex = record.bSex;
  user->bCallRight = record.bCallRight;
  user->dwBuyServer = record.dwBuyServer;
  user->bDataState = record.bDataState;
  user->bVNCState = record.bVNCState;
  user->bVNCAudioID = record.bVNCAudioID;
  user->bPrivateTalkState = record.bPrivateTalkState;
  user->bAudioShareID = record.bAudioShareID;
  user->bVideoShareID = record.bVideoShareID;
  user->bMediaShareState = record.bMediaShareState;
  user->bAudioOutMute = record.bAudioOutMute;
  user->bGroupState = record.bGroupState;
  user->bEnableChat = record.bEnableChat;
  user->bWBMarkState = record.bWBMarkState;
  user->bEnableOnlineInvitation = record.bEnableOnlineInvitation;
  user->bEnableWaterMark = record.bEnableWaterMark;
  user->nDefVideoDevID = static_cast<int32_t>(record.nDefVideoDevID);
  ToAppVideoChannelManager(record.vclMgr, &user->vclMgr);
  ToAppAudioChannel(record.audioChannel, &user->audioChannel);
  ToAppString(record.strUserIP, &user->strUserIP);
  ToAppString(record.strDeptID, &user->strDeptID);
  ToAppString(record.strNodeID, &user->strNodeID);
  ToAppString(record.strUserName, &user->strUserName);
  ToAppString(record.strNickName, &user->strNickName);
  ToAppString(record.strTel, &user->strTel);
  ToAppString(record.strMobile, &user->strMobile);
  ToAppString(record.strEMail, &user->strEMail);
  return true;
}

// Mirrors ToAppRoomUser except for nDefVideoDevID, which is not written: the record keeps its own
// value.
bool ToEngineRoomUser(const RoomUserInfoObj* user, RoomUserInfo* record) {
  if (user == nullptr || record == nullptr) return false;
  record->dwUserID = static_cast<uint32_t>(user->dwUserID);
  record->nSeatList = static_cast<uint32_t>(user->nSeatList);
  record->dwPrivateTalkDstUserID = static_cast<uint32_t>(user->dwPrivateTalkDstUserID);
  record->TerminalType = static_cast<uint32_t>(user->TerminalType);
  record->bUserState = user->bUserState;
  record->bUserType = user->bUserType;
  record->bUserRight = user->bUserRight;
  record->bUserLevel = user->bUserLevel;
  record->bSex = user->bSex;
  record->bCallRight = user->bCallRight;
  record->dwBuyServer = static_cast<uint32_t>(user->dwBuyServer);
  record->bDataState = user->bDataState;
  record->bVNCState = user->bVNCState;
  record->bVNCAudioID = user->bVNCAudioID;
  record->bPrivateTalkState = user->bPrivateTalkState;
  record->bAudioShareID = user->bAudioShareID;
  record->bVideoShareID = user->bVideoShareID;
  record->bMediaShareState = user->bMediaShareState;
  record->bAudioOutMute = user->bAudioOutMute;
  record->bGroupState = user->bGroupState;
  // Just three user switches, this one and the two invitation and watermark ones below, are
  // reduced to 0 or 1; neighbours such as bWBMarkState are copied as they are.
  record->bEnableChat = Flag(user->bEnableChat);
  record->bWBMarkState = user->bWBMarkState;
  record->bEnableOnlineInvitation = Flag(user->bEnableOnlineInvitation);
  record->bEnableWaterMark = Flag(user->bEnableWaterMark);
  // This can leave the record's channels untouched and still succeed, so a record reused for
  // another user must start with a fresh vclMgr.
  ToEngineVideoChannelManager(&user->vclMgr, &record->vclMgr);
  ToEngineAudioChannel(&user->audioChannel, &record->audioChannel);
  ToEngineString(&user->strUserIP, &record->strUserIP);
  ToEngineString(&user->strDeptID, &record->strDeptID);
  ToEngineString(&user->strNodeID, &record->strNodeID);
  ToEngineString(&user->strUserName, &record->strUserName);
  ToEngineString(&user->strNickName, &record->strNickName);
  ToEngineString(&user->strTel, &record->strTel);
  ToEngineString(&user->strMobile, &record->strMobile);
  ToEngineString(&user->strEMail, &record->strEMail);
  return true;
}

bool ToAppRoomUserList(const std::vector<RoomUserInfo>& records,
                       std::vector<RoomUserInfoObj>* users) {
  if (users == nullptr) return false;
  users->clear();
  users->reserve(records.size());
  for (const RoomUserInfo& record : records) {
    ToAppRoomUser(record, &users->emplace_back());
  }
  return true;
}

bool ToAppAudioChannel(const AudioChannel& record, AudioChannelObj* channel) {
  if (channel == nullptr) return false;
  channel->nCapDevIndex = static_cast<int32_t>(record.nCapDevIndex);
  channel->nOperation = static_cast<int32_t>(record.nOperation);
  channel->bID = record.bID;
  channel->bState = record.bState;
  channel->bHasAudio = record.bHasAudio;
  ToAppString(record.strName, &channel->strName);
  return true;
}

bool ToEngineAudioChannel(const AudioChannelObj* channel, AudioChannel* record) {
  if (channel == nullptr || record == nullptr) return false;
  record->nCapDevIndex = static_cast<uint32_t>(channel->nCapDevIndex);
  record->nOperation = static_cast<uint32_t>(channel->nOperation);
  record->bID = channel->bID;
  record->bState = channel->bState;
  record->bHasAudio = channel->bHasAudio;
  ToEngineString(&channel->strName, &record->strName);
  return true;
}

// Gives the adaptor a manager of its own, so the object does not depend on the record afterwards.
// Just the current virtual device and the channel map are carried over; any further member that
// must cross has to be added here and in ToEngineVideoChannelManager.
bool ToAppVideoChannelManager(const CVideoChannelManager& record, VideoChannelMgrAdaptor* adaptor) {
  if (adaptor == nullptr) return false;
  auto copy = std::make_unique<CVideoChannelManager>();
  copy->nCurVirtualDevice = record.nCurVirtualDevice;
  copy->ChannelsForUpdate() = record.GetChannelMap();
  adaptor->setVideoChannelManager(std::move(copy));
  return true;
}

bool ToEngineVideoChannelManager(const VideoChannelMgrAdaptor* adaptor, CVideoChannelManager* record) {
  if (adaptor == nullptr || record == nullptr) return false;
  const CVideoChannelManager* manager = adaptor->videoChannelManager();
  // A user object never filled from the engine has no channels to give:
  // the record keeps its own.
  if (manager == nullptr) return true;
  record->nCurVirtualDevice = manager->nCurVirtualDevice;
  // The whole map is replaced: if the record has channels 1 and 2 and the adaptor has 2 and 3, the
  // record ends with 2 and 3.
  record->ChannelsForUpdate() = manager->GetChannelMap();
  return true;
}

// Merges into the caller's map rather than replacing it: an id in both takes the record's channel,
// and an id found just in channels stays. Clear the map first when it must match the record
// exactly.
bool ToAppVideoChannelMap(const CVideoChannelManager::ChannelMap& record, VideoChannelMap* channels) {
  if (channels == nullptr) return false;
  for (const auto& [id, channel] : record) {
    VideoChannelObj obj;
    ToAppVideoChannel(channel, &obj);
    (*channels)[static_cast<int32_t>(id)] = std::move(obj);
  }
  return true;
}

bool ToEngineVideoChannelMap(const VideoChannelMap* channels, CVideoChannelManager::ChannelMap* record) {
  if (channels == nullptr || record == nullptr) return false;
  // Unlike ToAppVideoChannelMap, this drops the old entries first, so the record ends up with just
  // the ids in channels.
  record->clear();
  for (const auto& [id, obj] : *channels) {
    VideoChannel channel;
    ToEngineVideoChannel(&obj, &channel);
    // A key of -1 becomes 0xFFFFFFFF, which the cast in ToAppVideoChannelMap turns back into -1.
    record->emplace(static_cast<uint32_t>(id), std::move(channel));
  }
  return true;
}

bool ToAppVideoChannel(const VideoChannel& record, VideoChannelObj* channel) {
  if (channel == nullptr) return false;
  channel->nCapDevIndex = static_cast<int32_t>(record.nCapDevIndex);
  channel->nOperation = static_cast<int32_t>(record.nOperation);
  channel->bID = record.bID;
  channel->bState = record.bState;
  channel->bHasVideo = record.bHasVideo;
  channel->bRecvVideo = record.bRecvVideo;
  ToAppString(record.strName, &channel->strName);
  return true;
}

// Sets the same seven fields that ToAppVideoChannel reads; a field added to one must be added to
// the other, or it is lost on the way there and back.
bool ToEngineVideoChannel(const VideoChannelObj* channel, VideoChannel* record) {
  if (channel == nullptr || record == nullptr) return false;
  record->nCapDevIndex = static_cast<uint32_t>(channel->nCapDevIndex);
  record->nOperation = static_cast<uint32_t>(channel->nOperation);
  record->bID = channel->bID;
  record->bState = channel->bState;
  record->bHasVideo = channel->bHasVideo;
  record->bRecvVideo = channel->bRecvVideo;
  ToEngineString(&channel->strName, &record->strName);
  return true;
}

bool ToEngineGroupRoomInfo(const GroupRoomInfoObj* room, GroupRoomInfo* record) {
  if (room == nullptr || record == nullptr) return false;
  record->dwRoomID = static_cast<uint32_t>(room->dwRoomID);
  record->dwCreator = static_cast<uint32_t>(room->dwCreator);
  record->dwLocalTime = static_cast<uint32_t>(room->dwLocalTime);
  record->dwDuration = static_cast<uint32_t>(room->dwDuration);
  record->dwMaxUserCount = static_cast<uint32_t>(room->dwMaxUserCount);
  record->bEnableJoin = room->bEnableJoin;
  record->bEnableLeave = room->bEnableLeave;
  ToEngineString(&room->strTheme, &record->strTheme);
  ToEngineString(&room->strRoomSrvNodeID, &record->strRoomSrvNodeID);
  ToEngineString(&room->strSrvAddr, &record->strSrvAddr);
  ToEngineString(&room->strToken, &record->strToken);
  // The member map is optional. Without one the record's members stay as they were; with one, the
  // object's members are added to them.
  if (room->mapUser) {
    for (const auto& [id, member] : *room->mapUser) {
      uint32_t right = 0;
      if (ToEngineGroupRoomUser(&member, &right)) {
        // emplace keeps an existing entry: if the record already maps 7 to 1 and the object gives
        // 7 the right 3, the 1 stays. Pass a record with an empty mapUser for the object's rights
        // to take effect.
        record->mapUser.emplace(static_cast<uint32_t>(id), right);
      }
    }
  }
  return true;
}

// Reduces a member to its right, the one value the record's map stores per user; the user's id
// travels separately as the map key.
bool ToEngineGroupRoomUser(const GroupRoomUserObj* member, uint32_t* right) {
  if (member == nullptr || right == nullptr) return false;
  *right = member->bUserRight;
  return true;
}

// The two sides name the roles differently: requester 5, user 8 and peer 9 become dwOptUserID 5,
// dwStateUserID 8 and dwDstUserID 9.
bool ToAppPrivateTalkInfo(const PrivateTalkChange& record, PrivatetalkInfoObj* change) {
  if (change == nullptr) return false;
  change->dwOptUserID = record.dwRequesterID;
  change->dwStateUserID = record.dwUserID;
  change->dwDstUserID = record.dwPeerUserID;
  change->bPrivateTalkState = record.bState;
  return true;
}

}  // namespace bridge
