// Room, user, channel, group-room and private-talk records crossing to the
// app and back: every field a row carries survives the round trip, the
// excluded ones keep the record's own values, Booleans and widths follow
// the receiving field, and objects are filled in place.
#include "bridge/roomconvert.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

// Gives the fields values that are easy to tell apart and mixes zeros among the flags, so that a
// skipped or swapped field is likely to break a comparison. The tests build a second copy by
// calling it again.
ConfRoomInfo RoundTripRoomRecord() {
  ConfRoomInfo r;
  // Has the top bit set, so the id is above the range of a signed 32-bit number.
  r.dwRoomID = 0xF0000001u;
  r.dwRealRoomID = 77;
  r.wRoomAppID = 0xFFFE;
  r.dwRoomUserID = 3;
  r.dwCompanyID = 4;
  r.dwMaxUserCount = 5;
  r.dwCurUserCount = 6;
  // Holds a two-byte UTF-8 character, to show that text beyond ASCII survives both directions.
  r.strRoomName = "R\xC3\xA4um";
  r.nVerifyMode = 0xFFFFFFFFu;  // -1 in the object
  r.bIsTopNode = 1;
  r.lsService = {{"10.0.0.1:1089", "av"}, {"10.0.0.2:1089", "wb"}};
  r.strRoomNodeID = "node";
  r.strRoomSrvNodeID = "srvnode";
  r.strToken = "tok";
  r.bRoomMode = 3;
  r.bRoomLock = 4;
  r.bEnableRecord = 1;
  r.bEnableChat = 1;
  r.bEnableP2PChat = 0;
  r.bEnablePubChat = 1;
  // 2 is the one mode that the app sees as chat check switched on.
  r.bChatCheckMode = 2;
  r.bEnableSendFile = 1;
  r.bEnableSaveWB = 0;
  r.bReservePresenterVideo = 1;
  // Comes back as 255 and not as 1, so this field crosses as a byte despite its name.
  r.bEnableVoiceMotivation = 255;
  r.bWaterMarkState = 1;
  r.bUserSrvAVSetting = 9;
  r.bUserRight = 3;
  // Negative and too large for 32 bits, so it survives only if both sides keep a signed 64-bit
  // value.
  r.tStartTime = -1234567890123LL;
  // Set so that the round trip can show that it does not cross.
  r.strTemplateCode = "tpl";
  return r;
}

// Leaves out dwRealRoomID, bChatCheckMode and strTemplateCode, which do not make the round trip;
// the caller checks those itself. A newly converted field needs a line here and a value in
// RoundTripRoomRecord.
void ExpectRoundTripRoomFields(const ConfRoomInfo& a, const ConfRoomInfo& b) {
  EXPECT_EQ(a.dwRoomID, b.dwRoomID);
  EXPECT_EQ(a.wRoomAppID, b.wRoomAppID);
  EXPECT_EQ(a.dwRoomUserID, b.dwRoomUserID);
  EXPECT_EQ(a.dwCompanyID, b.dwCompanyID);
  EXPECT_EQ(a.dwMaxUserCount, b.dwMaxUserCount);
  EXPECT_EQ(a.dwCurUserCount, b.dwCurUserCount);
  EXPECT_EQ(a.strRoomName, b.strRoomName);
  EXPECT_EQ(a.nVerifyMode, b.nVerifyMode);
  EXPECT_EQ(a.bIsTopNode, b.bIsTopNode);
  // The loop indexes both lists, so the sizes must agree first. A failure here leaves only this
  // helper: the remaining fields go unchecked and the calling test carries on.
  ASSERT_EQ(a.lsService.size(), b.lsService.size());
  for (size_t i = 0; i < a.lsService.size(); ++i) {
    EXPECT_EQ(a.lsService[i].strSrvAddr, b.lsService[i].strSrvAddr);
    EXPECT_EQ(a.lsService[i].strSrvName, b.lsService[i].strSrvName);
  }
  EXPECT_EQ(a.strRoomNodeID, b.strRoomNodeID);
  EXPECT_EQ(a.strRoomSrvNodeID, b.strRoomSrvNodeID);
  EXPECT_EQ(a.strToken, b.strToken);
  EXPECT_EQ(a.bRoomMode, b.bRoomMode);
  EXPECT_EQ(a.bRoomLock, b.bRoomLock);
  EXPECT_EQ(a.bEnableRecord, b.bEnableRecord);
  EXPECT_EQ(a.bEnableChat, b.bEnableChat);
  EXPECT_EQ(a.bEnableP2PChat, b.bEnableP2PChat);
  EXPECT_EQ(a.bEnablePubChat, b.bEnablePubChat);
  EXPECT_EQ(a.bEnableSendFile, b.bEnableSendFile);
  EXPECT_EQ(a.bEnableSaveWB, b.bEnableSaveWB);
  EXPECT_EQ(a.bReservePresenterVideo, b.bReservePresenterVideo);
  EXPECT_EQ(a.bEnableVoiceMotivation, b.bEnableVoiceMotivation);
  EXPECT_EQ(a.bWaterMarkState, b.bWaterMarkState);
  EXPECT_EQ(a.bUserSrvAVSetting, b.bUserSrvAVSetting);
  EXPECT_EQ(a.bUserRight, b.bUserRight);
  EXPECT_EQ(a.tStartTime, b.tStartTime);
}

// The counterpart of the room record for users, with two video channels and an audio channel, so
// that nested objects are covered as well.
RoomUserInfo RoundTripUserRecord() {
  RoomUserInfo u;
  u.dwUserID = 0xFFFFFFF0u;
  u.dwShortNumber = 42;
  // All bits set, which the app's signed field shows as -1.
  u.nSeatList = 0xFFFFFFFFu;
  u.dwPrivateTalkDstUserID = 12;
  u.TerminalType = 4;
  u.bUserState = 1;
  u.bUserType = 2;
  u.bUserRight = 3;
  u.bUserLevel = 4;
  u.bSex = 5;
  u.bCallRight = 6;
  // Above the signed 32-bit range, so a widening that went through a signed type would turn it
  // into a huge number.
  u.dwBuyServer = 0x80000001u;
  u.bDataState = 2;
  u.bVNCState = 7;
  u.bVNCAudioID = 8;
  u.bPrivateTalkState = 9;
  u.bAudioShareID = 10;
  u.bVideoShareID = 11;
  u.bMediaShareState = 12;
  u.bAudioOutMute = 13;
  u.bGroupState = 2;
  u.bEnableChat = 1;
  u.bEnableOnlineInvitation = 1;
  u.bWBMarkState = 2;
  u.bEnableWaterMark = 1;
  u.nDefVideoDevID = 3;
  // The first value, 0xFFFFFFFE, is the capture device index and reads as -2 in the app's object.
  u.audioChannel = {0xFFFFFFFEu, 5, 1, 2, 1, 99, "mic"};
  u.vclMgr.nCurVirtualDevice = 2;
  // The two channels are later looked up under the keys 1 and 2. Their last texts, x1 and x2, are
  // the strExtra that a single channel's conversion does not carry.
  u.vclMgr.AddChannel({1, 0, 1, 2, 1, 0, "cam1", "x1"});
  u.vclMgr.AddChannel({0xFFFFFFFFu, 3, 2, 0, 1, 1, "cam2", "x2"});
  u.strUserIP = "192.0.2.1";
  u.strDeptID = "dept";
  u.strNodeID = "nd";
  u.strUserName = "ann";
  // Ends in a three-byte UTF-8 character.
  u.strNickName = "Ann \xE6\x9D\x8E";
  u.strTel = "1";
  u.strMobile = "2";
  u.strEMail = "a@b";
  return u;
}

// Does not compare strExtra, because whether it crosses depends on the route: a copied manager
// brings it along, a channel converted by itself does not.
void ExpectRoundTripChannel(const VideoChannel& a, const VideoChannel& b) {
  EXPECT_EQ(a.nCapDevIndex, b.nCapDevIndex);
  EXPECT_EQ(a.nOperation, b.nOperation);
  EXPECT_EQ(a.bID, b.bID);
  EXPECT_EQ(a.bState, b.bState);
  EXPECT_EQ(a.bHasVideo, b.bHasVideo);
  EXPECT_EQ(a.bRecvVideo, b.bRecvVideo);
  EXPECT_EQ(a.strName, b.strName);
}

void ExpectRoundTripChannelMap(const CVideoChannelManager::ChannelMap& a,
                            const CVideoChannelManager::ChannelMap& b) {
  // The loop below tests only the first iterator against its end, so equal sizes are what keep the
  // second one in range.
  ASSERT_EQ(a.size(), b.size());
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    ExpectRoundTripChannel(ia->second, ib->second);
  }
}

// Leaves out dwShortNumber, nDefVideoDevID and the audio channel's dwSourceID, which are not
// written back to the record; the user round trip checks them separately.
void ExpectRoundTripUserFields(const RoomUserInfo& a, const RoomUserInfo& b) {
  EXPECT_EQ(a.dwUserID, b.dwUserID);
  EXPECT_EQ(a.nSeatList, b.nSeatList);
  EXPECT_EQ(a.dwPrivateTalkDstUserID, b.dwPrivateTalkDstUserID);
  EXPECT_EQ(a.TerminalType, b.TerminalType);
  EXPECT_EQ(a.bUserState, b.bUserState);
  EXPECT_EQ(a.bUserType, b.bUserType);
  EXPECT_EQ(a.bUserRight, b.bUserRight);
  EXPECT_EQ(a.bUserLevel, b.bUserLevel);
  EXPECT_EQ(a.bSex, b.bSex);
  EXPECT_EQ(a.bCallRight, b.bCallRight);
  EXPECT_EQ(a.dwBuyServer, b.dwBuyServer);
  EXPECT_EQ(a.bDataState, b.bDataState);
  EXPECT_EQ(a.bVNCState, b.bVNCState);
  EXPECT_EQ(a.bVNCAudioID, b.bVNCAudioID);
  EXPECT_EQ(a.bPrivateTalkState, b.bPrivateTalkState);
  EXPECT_EQ(a.bAudioShareID, b.bAudioShareID);
  EXPECT_EQ(a.bVideoShareID, b.bVideoShareID);
  EXPECT_EQ(a.bMediaShareState, b.bMediaShareState);
  EXPECT_EQ(a.bAudioOutMute, b.bAudioOutMute);
  EXPECT_EQ(a.bGroupState, b.bGroupState);
  EXPECT_EQ(a.bEnableChat, b.bEnableChat);
  EXPECT_EQ(a.bEnableOnlineInvitation, b.bEnableOnlineInvitation);
  EXPECT_EQ(a.bWBMarkState, b.bWBMarkState);
  EXPECT_EQ(a.bEnableWaterMark, b.bEnableWaterMark);
  EXPECT_EQ(a.audioChannel.nCapDevIndex, b.audioChannel.nCapDevIndex);
  EXPECT_EQ(a.audioChannel.nOperation, b.audioChannel.nOperation);
  EXPECT_EQ(a.audioChannel.bID, b.audioChannel.bID);
  EXPECT_EQ(a.audioChannel.bState, b.audioChannel.bState);
  EXPECT_EQ(a.audioChannel.bHasAudio, b.audioChannel.bHasAudio);
  EXPECT_EQ(a.audioChannel.strName, b.audioChannel.strName);
  EXPECT_EQ(a.vclMgr.nCurVirtualDevice, b.vclMgr.nCurVirtualDevice);
  ExpectRoundTripChannelMap(a.vclMgr.GetChannelMap(), b.vclMgr.GetChannelMap());
  EXPECT_EQ(a.strUserIP, b.strUserIP);
  EXPECT_EQ(a.strDeptID, b.strDeptID);
  EXPECT_EQ(a.strNodeID, b.strNodeID);
  EXPECT_EQ(a.strUserName, b.strUserName);
  EXPECT_EQ(a.strNickName, b.strNickName);
  EXPECT_EQ(a.strTel, b.strTel);
  EXPECT_EQ(a.strMobile, b.strMobile);
  EXPECT_EQ(a.strEMail, b.strEMail);
}

// ---- round trips: to the app, then into a fresh record

TEST(RoomConvertRoundTrip, RoomKeepsEveryFieldButTheExcludedOnes) {
  // The record goes to a fresh object and from there into a second record, so a field lost in
  // either direction shows up as a difference between the two records.
  const ConfRoomInfo record = RoundTripRoomRecord();
  RoomInfoObj room;
  ASSERT_TRUE(ToAppRoomInfo(record, &room));
  // The unsigned 0xFFFFFFFF keeps its bits and is read as signed.
  EXPECT_EQ(room.nVerifyMode, -1);
  EXPECT_EQ(room.dwRealRoomID, 77u);
  EXPECT_TRUE(room.bEnableChatCheck);
  // The record holds "tpl", yet the object's optional stays unset: the template code is not passed
  // to the app.
  EXPECT_FALSE(room.templateCode.has_value());

  ConfRoomInfo back;
  // Both seeds differ from the source record, which holds 77 and 2, so a conversion that wrote
  // these fields would be caught.
  back.dwRealRoomID = 5;
  back.bChatCheckMode = 1;
  ASSERT_TRUE(ToEngineRoomInfo(&room, &back));
  ExpectRoundTripRoomFields(record, back);
  // Excluded: the record keeps its own.
  EXPECT_EQ(back.dwRealRoomID, 5u);
  // The object knows only on or off for the chat check, so the mode could not be rebuilt from it.
  EXPECT_EQ(back.bChatCheckMode, 1);
  EXPECT_EQ(back.strTemplateCode, "");
}

TEST(RoomConvertRoundTrip, UserKeepsEveryFieldButTheDefaultVideoDevice) {
  const RoomUserInfo record = RoundTripUserRecord();
  RoomUserInfoObj user;
  ASSERT_TRUE(ToAppRoomUser(record, &user));
  EXPECT_EQ(user.nSeatList, -1);
  // The default device does reach the app; it is only the way back that skips it.
  EXPECT_EQ(user.nDefVideoDevID, 3);
  EXPECT_EQ(user.audioChannel.nCapDevIndex, -2);
  EXPECT_EQ(user.audioChannel.dwSourceID, 0u);  // not converted
  EXPECT_EQ(user.dwBuyServer, 0x80000001u);     // widened without sign

  RoomUserInfo back;
  // The seeds 9, 7 and 8 must outlast the conversion, although the source record holds other
  // values in these fields.
  back.nDefVideoDevID = 9;
  back.audioChannel.dwSourceID = 7;
  back.dwShortNumber = 8;
  ASSERT_TRUE(ToEngineRoomUser(&user, &back));
  ExpectRoundTripUserFields(record, back);
  EXPECT_EQ(back.nDefVideoDevID, 9u);
  EXPECT_EQ(back.audioChannel.dwSourceID, 7u);
  // Still the seed and not the 42 of the source record.
  EXPECT_EQ(back.dwShortNumber, 8u);
  // The app's copy of the manager carries the channels' second text along.
  EXPECT_EQ(back.vclMgr.GetChannelMap().at(1).strExtra, "x1");
}

TEST(RoomConvertRoundTrip, ChannelsAndChannelMapsKeepTheirFields) {
  const RoomUserInfo record = RoundTripUserRecord();
  const auto& channels = record.vclMgr.GetChannelMap();

  for (const auto& [id, channel] : channels) {
    VideoChannelObj obj;
    ASSERT_TRUE(ToAppVideoChannel(channel, &obj));
    VideoChannel back;
    // Seeded so that the check below can tell a field left alone from one that was cleared.
    back.strExtra = "kept";
    ASSERT_TRUE(ToEngineVideoChannel(&obj, &back));
    ExpectRoundTripChannel(channel, back);
    EXPECT_EQ(back.strExtra, "kept");
  }

  // The same channels again, now as a whole map, where the keys have to cross along with the
  // values.
  VideoChannelMap dictionary;
  ASSERT_TRUE(ToAppVideoChannelMap(channels, &dictionary));
  ASSERT_EQ(dictionary.size(), 2u);
  EXPECT_EQ(dictionary.at(1).strName, "cam1");
  // Channel 2 was added with device index 0xFFFFFFFF, which is -1 once signed.
  EXPECT_EQ(dictionary.at(2).nCapDevIndex, -1);
  CVideoChannelManager::ChannelMap back;
  ASSERT_TRUE(ToEngineVideoChannelMap(&dictionary, &back));
  ExpectRoundTripChannelMap(channels, back);

  AudioChannelObj audio;
  ASSERT_TRUE(ToAppAudioChannel(record.audioChannel, &audio));
  AudioChannel audioBack;
  ASSERT_TRUE(ToEngineAudioChannel(&audio, &audioBack));
  EXPECT_EQ(audioBack.nCapDevIndex, record.audioChannel.nCapDevIndex);
  EXPECT_EQ(audioBack.nOperation, record.audioChannel.nOperation);
  EXPECT_EQ(audioBack.bID, record.audioChannel.bID);
  EXPECT_EQ(audioBack.bState, record.audioChannel.bState);
  EXPECT_EQ(audioBack.bHasAudio, record.audioChannel.bHasAudio);
  EXPECT_EQ(audioBack.strName, record.audioChannel.strName);
  // The source id crosses in neither direction, so the fresh record keeps its zero.
  EXPECT_EQ(audioBack.dwSourceID, 0u);
}

// ---- rooms

TEST(RoomConvertRoom, ChatCheckIsOnOnlyForTwoAndNeverWrittenBack) {
  // 3 is the telling case: it gives false like 0 and 1, and writing that back would lose the 3.
  for (uint8_t check : {0, 1, 2, 3}) {
    ConfRoomInfo record;
    record.bChatCheckMode = check;
    RoomInfoObj room;
    ToAppRoomInfo(record, &room);
    EXPECT_EQ(room.bEnableChatCheck, check == 2) << int(check);
    // Converts back into the same record it came from, which is how a mode that gets overwritten
    // would become visible.
    ToEngineRoomInfo(&room, &record);
    EXPECT_EQ(record.bChatCheckMode, check);
  }
}

TEST(RoomConvertRoom, BooleanFieldsTakeAnyNonZeroByteAsTrue) {
  ConfRoomInfo record;
  record.bIsTopNode = 7;
  // Only the highest bit is set, so the test is for non-zero and not for the lowest bit.
  record.bEnableRecord = 0x80;
  record.bRoomMode = 7;  // a byte, unchanged
  RoomInfoObj room;
  ToAppRoomInfo(record, &room);
  EXPECT_TRUE(room.bIsTopNode);
  EXPECT_TRUE(room.bEnableRecord);
  EXPECT_EQ(room.bRoomMode, 7);
  ConfRoomInfo back;
  ToEngineRoomInfo(&room, &back);
  // The 7 is not restored: it became true on the way out, and true comes back as 1.
  EXPECT_EQ(back.bIsTopNode, 1);
  EXPECT_EQ(back.bEnableRecord, 1);
  EXPECT_EQ(back.bRoomMode, 7);
}

TEST(RoomConvertRoom, WideValuesAreCutToTheRecordWidth) {
  RoomInfoObj room;
  // 2^32 + 5, so the low 32 bits leave 5. A conversion that clamped would give 0xFFFFFFFF instead.
  room.dwRoomID = 0x100000005ULL;
  // 36 one-bits, of which the record keeps the low 32.
  room.dwCurUserCount = 0xFFFFFFFFFULL;
  ConfRoomInfo record;
  ToEngineRoomInfo(&room, &record);
  EXPECT_EQ(record.dwRoomID, 5u);
  EXPECT_EQ(record.dwCurUserCount, 0xFFFFFFFFu);
}

TEST(RoomConvertRoom, ServicesAreAppendedNotReplacedBothWays) {
  // Converting into an object that is already filled adds the services a second time, so code that
  // reuses an object must empty lsService itself. The other lists of this kind, of whole rooms and
  // users, are emptied by their conversions.
  const ConfRoomInfo record = RoundTripRoomRecord();
  RoomInfoObj room;
  ToAppRoomInfo(record, &room);
  ToAppRoomInfo(record, &room);
  // Two services from each of the two conversions.
  ASSERT_EQ(room.lsService.size(), 4u);
  EXPECT_EQ(room.lsService[2].strSrvAddr, "10.0.0.1:1089");
  EXPECT_EQ(room.lsService[3].strSrvName, "wb");

  ConfRoomInfo target;
  target.lsService = {{"old", "old"}};
  ToEngineRoomInfo(&room, &target);
  // The one service already there stays first, and the four from the object follow it.
  ASSERT_EQ(target.lsService.size(), 5u);
  EXPECT_EQ(target.lsService[0].strSrvAddr, "old");
  EXPECT_EQ(target.lsService[1].strSrvAddr, "10.0.0.1:1089");
}

// Neither an empty nor an invalid text overwrites what the object holds. An object used again can
// therefore show an older text, and converting an empty one does not clear it.
TEST(RoomConvertRoom, EmptyOrMalformedTextsKeepTheObjectsStrings) {
  RoomInfoObj room;
  room.strRoomName = "abc";
  room.strToken = "tok";
  ConfRoomInfo record;
  // 0xC3 opens a two-byte UTF-8 sequence, but the text ends there, so it is malformed.
  record.strToken = "bad\xC3";
  ToAppRoomInfo(record, &room);
  EXPECT_EQ(room.strRoomName, "abc");
  EXPECT_EQ(room.strToken, "tok");
  record.strRoomName = "x";
  ToAppRoomInfo(record, &room);
  EXPECT_EQ(room.strRoomName, "x");
}

TEST(RoomConvertRoom, ListsAreEmptiedFirstAndKeepTheirOrder) {
  std::vector<ConfRoomInfo> records(3);
  for (uint32_t i = 0; i < 3; ++i) records[i].dwRoomID = 10 + i;
  // Begins with more entries than there are records, so leftovers would show in the size.
  std::vector<RoomInfoObj> rooms(5);
  ASSERT_TRUE(ToAppRoomList(records, &rooms));
  ASSERT_EQ(rooms.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(rooms[i].dwRoomID, 10u + i);
  // An empty list succeeds too and empties the target.
  ASSERT_TRUE(ToAppRoomList({}, &rooms));
  EXPECT_TRUE(rooms.empty());
}

// ---- users

TEST(RoomConvertUser, EngineBooleansOfAUserReceiveZeroOrOne) {
  struct Case {
    // The app's fields can hold any byte, but the record must receive a plain 0 or 1, so 2 and 255
    // both become 1.
    uint8_t value;
    uint8_t expected;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {255, 1}};
  for (const Case& c : cases) {
    RoomUserInfoObj user;
    user.bEnableChat = c.value;
    user.bEnableOnlineInvitation = c.value;
    user.bEnableWaterMark = c.value;
    // Takes the same inputs as the flags above and must come through as it is, 255 included.
    user.bWBMarkState = c.value;  // a byte, unchanged
    RoomUserInfo record;
    ASSERT_TRUE(ToEngineRoomUser(&user, &record));
    EXPECT_EQ(record.bEnableChat, c.expected) << int(c.value);
    EXPECT_EQ(record.bEnableOnlineInvitation, c.expected);
    EXPECT_EQ(record.bEnableWaterMark, c.expected);
    EXPECT_EQ(record.bWBMarkState, c.value);
  }
}

TEST(RoomConvertUser, SubObjectsAreFilledInPlaceAcrossConversions) {
  RoomUserInfoObj user;
  // These pointers are taken before any conversion and must show the values of both records, so a
  // holder of a sub-object does not have to fetch it again.
  AudioChannelObj* audio = &user.audioChannel;
  std::string* nick = &user.strNickName;

  RoomUserInfo first = RoundTripUserRecord();
  ToAppRoomUser(first, &user);
  EXPECT_EQ(audio->strName, "mic");
  EXPECT_EQ(*nick, first.strNickName);

  // Its strUserIP is left empty on purpose, for the last check.
  RoomUserInfo second;
  second.audioChannel.strName = "headset";
  second.audioChannel.bState = 1;
  second.strNickName = "Bo";
  ToAppRoomUser(second, &user);
  EXPECT_EQ(&user.audioChannel, audio);
  EXPECT_EQ(audio->strName, "headset");
  EXPECT_EQ(audio->bState, 1);
  EXPECT_EQ(*nick, "Bo");
  // An empty record text keeps the earlier one.
  EXPECT_EQ(user.strUserIP, "192.0.2.1");
}

// The object must own its channels, because the engine goes on changing its record after the app
// has received the user.
TEST(RoomConvertUser, TheAppGetsItsOwnCopyOfTheChannelManager) {
  RoomUserInfo record = RoundTripUserRecord();
  RoomUserInfoObj user;
  ToAppRoomUser(record, &user);
  ASSERT_NE(user.vclMgr.videoChannelManager(), nullptr);
  // A different address is not enough by itself, so the record is changed next to show that the
  // two share no data.
  EXPECT_NE(user.vclMgr.videoChannelManager(), &record.vclMgr);
  EXPECT_EQ(user.vclMgr.getCurVirtualDev(), 2);

  record.vclMgr.Clear();
  record.vclMgr.nCurVirtualDevice = 5;
  // The record now has no channels and device 5, yet the copy still shows the state at the time of
  // conversion.
  EXPECT_EQ(user.vclMgr.getChannelCount(), 2u);
  EXPECT_EQ(user.vclMgr.getCurVirtualDev(), 2);

  // A later user record replaces the copy with a copy of its own.
  ToAppRoomUser(record, &user);
  // The record was cleared above, so its new copy has no channels: the copy is replaced as a whole
  // and not merged.
  EXPECT_EQ(user.vclMgr.getChannelCount(), 0u);
  EXPECT_EQ(user.vclMgr.getCurVirtualDev(), 5);
}

// The channel manager object holds nothing until a record has filled it. The conversion still
// succeeds then and skips the channels, so the two in the record are not wiped.
TEST(RoomConvertUser, AUserNeverFilledLeavesTheRecordsChannelsAlone) {
  RoomUserInfoObj user;
  RoomUserInfo record = RoundTripUserRecord();
  ASSERT_TRUE(ToEngineRoomUser(&user, &record));
  EXPECT_EQ(record.vclMgr.GetChannelCount(), 2u);
  EXPECT_EQ(record.vclMgr.nCurVirtualDevice, 2);
}

TEST(RoomConvertUser, UserListsAreEmptiedFirstAndKeepTheirOrder) {
  std::vector<RoomUserInfo> records(2);
  // The higher id comes first, so a conversion that sorted by id would fail.
  records[0].dwUserID = 7;
  records[1].dwUserID = 3;
  std::vector<RoomUserInfoObj> users(4);
  ASSERT_TRUE(ToAppRoomUserList(records, &users));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].dwUserID, 7u);
  EXPECT_EQ(users[1].dwUserID, 3u);
}

// ---- channels

TEST(RoomConvertChannels, ADictionaryReplacesTheRecordsWholeMap) {
  CVideoChannelManager::ChannelMap record;
  // A channel that the dictionary lacks; it must be gone afterwards, since the map is replaced and
  // not merged.
  record[3] = VideoChannel{0, 0, 3, 2, 1, 0, "three", ""};
  VideoChannelMap dictionary;
  dictionary[1].bID = 1;
  dictionary[2].bID = 2;
  ASSERT_TRUE(ToEngineVideoChannelMap(&dictionary, &record));
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record.count(3), 0u);
  EXPECT_EQ(record.at(2).bID, 2);
}

// The opposite of the conversion to the engine: entries already in the dictionary stay and the
// record's channels are added. Code that wants an exact copy must pass an empty dictionary.
TEST(RoomConvertChannels, ToTheAppTheDictionaryIsNotEmptied) {
  CVideoChannelManager::ChannelMap record;
  record[1] = VideoChannel{0, 0, 1, 2, 1, 0, "one", ""};
  VideoChannelMap dictionary;
  // The key 9 does not occur in the record, so it survives only if nothing is cleared.
  dictionary[9].strName = "nine";
  ASSERT_TRUE(ToAppVideoChannelMap(record, &dictionary));
  ASSERT_EQ(dictionary.size(), 2u);
  EXPECT_EQ(dictionary.at(9).strName, "nine");
  EXPECT_EQ(dictionary.at(1).strName, "one");
}

// ---- group rooms and private talk

TEST(RoomConvertGroupRoom, EveryFieldAndMembersUnderTheirIdCutTo32Bits) {
  GroupRoomInfoObj room;
  // 2^32 + 9, of which the record keeps 9.
  room.dwRoomID = 0x100000009ULL;
  room.dwCreator = 2;
  room.dwLocalTime = 3;
  room.dwDuration = 4;
  room.dwMaxUserCount = 5;
  room.bEnableJoin = 0;
  // Stays 2 in the record, so the join and leave settings cross as bytes and are not reduced to 0
  // or 1.
  room.bEnableLeave = 2;
  room.strTheme = "theme";
  room.strRoomSrvNodeID = "srv";
  room.strSrvAddr = "addr";
  room.strToken = "tok";
  // The member map is optional and has to be created before anything can be put into it.
  room.mapUser.emplace();
  (*room.mapUser)[7] = {7, 3};
  (*room.mapUser)[0x100000007ULL] = {7, 1};  // the same engine key: the first wins
  (*room.mapUser)[8] = {8, 2};

  GroupRoomInfo record;
  ASSERT_TRUE(ToEngineGroupRoomInfo(&room, &record));
  EXPECT_EQ(record.dwRoomID, 9u);
  EXPECT_EQ(record.dwCreator, 2u);
  EXPECT_EQ(record.dwLocalTime, 3u);
  EXPECT_EQ(record.dwDuration, 4u);
  EXPECT_EQ(record.dwMaxUserCount, 5u);
  EXPECT_EQ(record.bEnableJoin, 0);
  EXPECT_EQ(record.bEnableLeave, 2);
  EXPECT_EQ(record.strTheme, "theme");
  EXPECT_EQ(record.strRoomSrvNodeID, "srv");
  EXPECT_EQ(record.strSrvAddr, "addr");
  EXPECT_EQ(record.strToken, "tok");
  // The object's three members become two: 7 and 0x100000007 both cut to 7, and the value 3 that
  // came first is kept over the later 1.
  EXPECT_EQ(record.mapUser, (std::map<uint32_t, uint32_t>{{7, 3}, {8, 2}}));
}

TEST(RoomConvertGroupRoom, ARoomWithoutMembersGivesNone) {
  // The member map was never created here, which counts as a room with no members and not as an
  // error.
  GroupRoomInfoObj room;
  GroupRoomInfo record;
  ASSERT_TRUE(ToEngineGroupRoomInfo(&room, &record));
  EXPECT_TRUE(record.mapUser.empty());
}

TEST(RoomConvertPrivateTalk, EachRoleLandsInItsField) {
  // Four different values in four roles, so two swapped fields would be noticed. The largest
  // 32-bit id must reach the app as the same positive number.
  PrivateTalkChange record{0xFFFFFFFFu, 2, 3, 4};
  PrivatetalkInfoObj change;
  ASSERT_TRUE(ToAppPrivateTalkInfo(record, &change));
  EXPECT_EQ(change.dwOptUserID, 0xFFFFFFFFu);
  EXPECT_EQ(change.dwStateUserID, 2u);
  EXPECT_EQ(change.dwDstUserID, 3u);
  EXPECT_EQ(change.bPrivateTalkState, 4);
}

// ---- missing objects

TEST(RoomConvertMissing, AMissingObjectFailsAndLeavesTheRecordUntouched) {
  // After the failed call the record is compared with a newly built one, so a partial write before
  // the null check would be found.
  ConfRoomInfo room = RoundTripRoomRecord();
  EXPECT_FALSE(ToEngineRoomInfo(nullptr, &room));
  ExpectRoundTripRoomFields(room, RoundTripRoomRecord());
  // A missing target is refused in the same way as a missing source.
  EXPECT_FALSE(ToAppRoomInfo(room, nullptr));
  EXPECT_FALSE(ToAppRoomList({room}, nullptr));

  RoomUserInfo user = RoundTripUserRecord();
  EXPECT_FALSE(ToEngineRoomUser(nullptr, &user));
  // Covers the nested channels too, since the helper compares the channel map.
  ExpectRoundTripUserFields(user, RoundTripUserRecord());
  EXPECT_FALSE(ToAppRoomUser(user, nullptr));
  EXPECT_FALSE(ToAppRoomUserList({user}, nullptr));

  EXPECT_FALSE(ToEngineAudioChannel(nullptr, &user.audioChannel));
  EXPECT_EQ(user.audioChannel.strName, "mic");
  EXPECT_FALSE(ToEngineVideoChannelManager(nullptr, &user.vclMgr));
  EXPECT_EQ(user.vclMgr.GetChannelCount(), 2u);
  // Works on a copy of the map. Replacing a map normally empties it first, so its size shows that
  // the null check comes before that.
  CVideoChannelManager::ChannelMap channels = user.vclMgr.GetChannelMap();
  EXPECT_FALSE(ToEngineVideoChannelMap(nullptr, &channels));
  EXPECT_EQ(channels.size(), 2u);
  EXPECT_FALSE(ToAppVideoChannelMap(channels, nullptr));
  EXPECT_FALSE(ToAppVideoChannelManager(user.vclMgr, nullptr));

  GroupRoomInfo group;
  // A single marker is enough here, because a fresh group record has no theme of its own.
  group.strTheme = "t";
  EXPECT_FALSE(ToEngineGroupRoomInfo(nullptr, &group));
  EXPECT_EQ(group.strTheme, "t");
  EXPECT_FALSE(ToAppPrivateTalkInfo({}, nullptr));
}

}  // namespace
}  // namespace bridge
