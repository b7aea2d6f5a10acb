#pragma once
// Conversions between the engine's room and user records and the app's room
// objects (roomobjects.h), on the common rules of convert.h.
//
// Shape: a to-app converter takes the engine record and the object to fill;
// a to-engine converter takes the object and the record to fill. False when
// the object (or the record) is missing; the record is then untouched.
// Numbers take the width of the receiving field (32-bit record values widen
// without sign, 64-bit object values are cut to the record's width); a
// Boolean property receives 1 for any non-zero record byte. Texts fill the
// object's strings in place and an empty or malformed record text never
// clears one; sub-objects are filled in place, never replaced.
#include <cstdint>
#include <vector>

#include "bridge/roomobjects.h"
#include "conference/confmainaction.h"
#include "conference/confroominfo.h"
#include "conference/notifyrecords.h"
#include "conference/roomuserinfo.h"
#include "conference/videochannelmanager.h"

namespace bridge {

// Every field but templateCode. bEnableChatCheck is true only for the
// record's chat-check value 2. Each service becomes a new element appended
// to lsService, which is not emptied first.
bool ToAppRoomInfo(const ConfRoomInfo& record, RoomInfoObj* room);
// Every field but dwRealRoomID, bEnableChatCheck and templateCode (the
// record keeps its own). Each service is appended to the record's list.
bool ToEngineRoomInfo(const RoomInfoObj* room, ConfRoomInfo* record);
// Emptied first, then one new object per record, in order.
bool ToAppRoomList(const std::vector<ConfRoomInfo>& records, std::vector<RoomInfoObj>* rooms);

// Every field; the audio channel in place, the video channels as a new
// copy of the record's manager handed to vclMgr.
bool ToAppRoomUser(const RoomUserInfo& record, RoomUserInfoObj* user);
// Every field but nDefVideoDevID (the record keeps its own). The record's
// bEnableChat, bEnableOnlineInvitation and bEnableWaterMark receive 0 or 1.
bool ToEngineRoomUser(const RoomUserInfoObj* user, RoomUserInfo* record);
// Emptied first, then one new object per record, in order.
bool ToAppRoomUserList(const std::vector<RoomUserInfo>& records,
                       std::vector<RoomUserInfoObj>* users);

// dwSourceID is not converted.
bool ToAppAudioChannel(const AudioChannel& record, AudioChannelObj* channel);
bool ToEngineAudioChannel(const AudioChannelObj* channel, AudioChannel* record);

// Hands the adaptor a new manager holding a copy of the record's current
// virtual device and of every channel.
bool ToAppVideoChannelManager(const CVideoChannelManager& record, VideoChannelMgrAdaptor* adaptor);
// The adaptor's current virtual device and a copy of its channels replace
// the record's. An adaptor without a manager (a user object never filled
// from the engine) leaves the record as it is.
bool ToEngineVideoChannelManager(const VideoChannelMgrAdaptor* adaptor, CVideoChannelManager* record);
// One new object per channel under its id; the dictionary is not emptied.
bool ToAppVideoChannelMap(const CVideoChannelManager::ChannelMap& record, VideoChannelMap* channels);
// The record's map is emptied first; each channel goes in under its key.
bool ToEngineVideoChannelMap(const VideoChannelMap* channels, CVideoChannelManager::ChannelMap* record);
// The record's second text is not touched.
bool ToAppVideoChannel(const VideoChannel& record, VideoChannelObj* channel);
bool ToEngineVideoChannel(const VideoChannelObj* channel, VideoChannel* record);

// Every field; each member goes into the record's member map under its key
// cut to 32 bits. A room without a member dictionary gives no members.
bool ToEngineGroupRoomInfo(const GroupRoomInfoObj* room, GroupRoomInfo* record);
// The engine keeps a member as its right under the member's user id, so
// the member's record is its right.
bool ToEngineGroupRoomUser(const GroupRoomUserObj* member, uint32_t* right);

bool ToAppPrivateTalkInfo(const PrivateTalkChange& record, PrivatetalkInfoObj* change);

}  // namespace bridge
