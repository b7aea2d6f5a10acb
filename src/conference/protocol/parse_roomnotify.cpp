// Room notifications: the single commands with which the room server reports
// every change of the room and of its users while the client is inside.
#include <tinyxml.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conference/confeventcallback.h"
#include "conference/conflog.h"
#include "conference/confparse.h"
#include "conference/logmask.h"
#include "conference/notifyrecords.h"
#include "conference/roomuserinfo.h"
#include "conference/videochannelmanager.h"
#include "framework/wtime.h"
#include "framework/xmlutil.h"
#include "parse_internal.h"

namespace confparse {
namespace {

// Stands for "not sent" in the integer reads below, so a field that really arrives as -1 is
// handled as if it were missing.
constexpr int kAbsent = -1;
// Texts the room keeps in 256-byte fields (terminating zero included).
constexpr size_t kNameFieldSize = 256;

// Keeps the low 8 bits: 300 becomes 44, and kAbsent becomes 255.
uint8_t Byte(int value) { return static_cast<uint8_t>(value & 0xFF); }
// Keeps the low 4 bits, so the result is 0 to 15; 18 becomes 2.
uint8_t Low4(int value) { return static_cast<uint8_t>(value & 0x0F); }

using confxml::Int;
using confxml::IntOr;
using confxml::Text;
// For optional texts: an absent child and an empty one give the same empty string. Handlers that
// must tell them apart call Text and test for null.
std::string TextOr(TiXmlElement* parent, const char* name) {
  const char* t = Text(parent, name);
  return t ? std::string(t) : std::string();
}

// The longest prefix of text that fits a field of size bytes with its
// terminating zero and ends on a UTF-8 character boundary.
std::string FitField(const char* text, size_t size) {
  // Null is treated as an empty text, because a string_view must not be built from a null pointer.
  std::string_view v(text ? text : "");
  // Without this test, size - 1 below would wrap around to a huge value.
  if (size == 0) return std::string();
  // Strictly less, since one byte is needed for the terminating zero: 255 bytes fit a field of
  // 256, but 256 do not.
  if (v.size() < size) return std::string(v);
  // v[n] is the first byte to be dropped. If it continues a character, the cut moves back to that
  // character's first byte, which is then dropped as well. With size 3 and the bytes 'a' C3 A9
  // 'b', n goes from 2 to 1 and only "a" remains.
  size_t n = size - 1;
  // Step back over continuation bytes so that no character is split.
  while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
  return std::string(v.substr(0, n));
}

// 6504: whether a knocking user may enter.
void AllowKnock(TiXmlElement* cmd, IConfEventCallback* sink) {
  int userId = IntOr(cmd, "UserID", kAbsent);
  // A missing Allow counts as a refusal.
  int allow = IntOr(cmd, "Allow", 0);
  sink->OnAllowKnockNotify(static_cast<uint32_t>(userId), allow != 0);
}

// 6604: a user knocks at the locked room.
void KnockUser(TiXmlElement* cmd, IConfEventCallback* sink) {
  // DisplayName and Online are required, and the knock is dropped without them. NickName may be
  // absent, in which case the sink gets an empty string.
  int userId = IntOr(cmd, "UserID", kAbsent);
  const char* display = Text(cmd, "DisplayName");
  if (display == nullptr) return;
  std::string displayName = FitField(display, kNameFieldSize);
  std::string nickName = FitField(Text(cmd, "NickName"), kNameFieldSize);
  int online = 0;
  if (!Int(cmd, "Online", &online)) return;
  // The two strings are locals, so the pointers are valid only during the call; the sink has to
  // copy what it wants to keep.
  sink->OnKnockUserNotify(static_cast<uint32_t>(userId), displayName.c_str(), nickName.c_str(),
                          online != 0);
}

void UserLeave(TiXmlElement* cmd, IConfEventCallback* sink) {
  int userId = 0;
  // The id has no usable default here, so a message without it makes no callback.
  if (!Int(cmd, "UserID", &userId)) return;
  sink->OnUserLeave(static_cast<uint32_t>(userId));
}

void UserKicked(TiXmlElement* cmd, IConfEventCallback* sink) {
  int kickId = IntOr(cmd, "KickID", 0);
  int userId = IntOr(cmd, "UserID", 0);
  // 0 means missing for both ids, and a kick is reported only when both are known.
  if (kickId == 0 || userId == 0) return;
  sink->OnUserKicked(static_cast<uint32_t>(kickId), static_cast<uint32_t>(userId));
}

// 6608: a user's audio channel and video channels.
void UserAVInfo(TiXmlElement* cmd, IConfEventCallback* sink) {
  // Everything is gathered first and reported by one callback at the end, so an incomplete channel
  // late in the message leaves the sink with nothing rather than half a report.
  int userId = IntOr(cmd, "UserID", kAbsent);
  AudioChannel audio;
  bool hasAudio = false;
  if (TiXmlElement* a = cmd->FirstChildElement("Audio")) {
    const char* name = Text(a, "Name");
    // The Audio element may be left out, but one without a Name discards the report, video
    // included.
    if (name == nullptr) return;
    audio.nOperation = static_cast<uint32_t>(IntOr(a, "Operation", 0));
    audio.bID = Byte(IntOr(a, "ID", 0));
    audio.strName = name;
    hasAudio = true;
  }
  int defVideoDevId = 0;
  // The flag is passed on beside the value, so the sink can tell a device id sent as 0 from one
  // that was not sent.
  bool hasDefVideoDev = Int(cmd, "DefVideoDevID", &defVideoDevId);

  CVideoChannelManager videos;
  bool videoChanged = false;
  for (TiXmlElement* v = cmd->FirstChildElement("Video"); v; v = v->NextSiblingElement("Video")) {
    const char* name = Text(v, "Name");
    if (name == nullptr) return;  // one incomplete channel spoils the whole report
    VideoChannel ch;
    ch.nOperation = static_cast<uint32_t>(IntOr(v, "Operation", 0));
    ch.bID = Byte(IntOr(v, "ID", 0));
    ch.strName = name;
    videos.AddChannel(ch);
    videoChanged = true;
  }
  if (userId == kAbsent) return;
  sink->OnUserAVInfoState(static_cast<uint32_t>(userId), hasAudio, videoChanged, hasDefVideoDev,
                          audio, static_cast<uint32_t>(defVideoDevId), videos);
}

// 6609: one or more states of one user changed.
void UserStateChanged(const ParseContext& ctx) {
  // One message may carry any mix of states, and each one present gets its own callback, in the
  // fixed order of the code below rather than that of the XML.
  TiXmlElement* cmd = ctx.cmd;
  IConfEventCallback* sink = ctx.sink;
  // The text may be null here; its length is then taken as 0 and an empty string is logged.
  CONF_LOG(2, "ConfMsgParser::ProcessMsg CONF_CMDID_USERSTATECHANGED:%s.\n",
           conflog::MaskCommandText(std::string_view(ctx.text ? ctx.text : "", ctx.text ? ctx.textLen : 0))
               .c_str());

  int srcUserId = IntOr(cmd, "SrcUserID", 0);
  int userId = IntOr(cmd, "UserID", kAbsent);
  int audioId = kAbsent;
  int audioState = kAbsent;
  if (TiXmlElement* a = cmd->FirstChildElement("Audio")) {
    // The two reads are independent: the report below depends on State alone, and a missing ID
    // goes out as 255.
    Int(a, "ID", &audioId);
    Int(a, "State", &audioState);
  }
  CVideoChannelManager videos;
  for (TiXmlElement* v = cmd->FirstChildElement("Video"); v; v = v->NextSiblingElement("Video")) {
    VideoChannel ch;
    // A missing ID or State does not drop the channel; the -1 is cut to 255 instead.
    ch.bID = Byte(IntOr(v, "ID", kAbsent));
    ch.bState = Byte(IntOr(v, "State", kAbsent));
    videos.AddChannel(ch);
  }
  int dataState = IntOr(cmd, "DataState", kAbsent);
  int vncState = IntOr(cmd, "VNCState", kAbsent);
  int vncAudioId = IntOr(cmd, "VNCAudioID", kAbsent);
  int wbMarkState = IntOr(cmd, "WBMarkState", kAbsent);
  // An absent UserID turns into 4294967295 in this conversion, so the tests below look at userId
  // and not at uid.
  const uint32_t uid = static_cast<uint32_t>(userId);

  if (userId != kAbsent) {
    if (audioState != kAbsent) sink->OnUserAudioState(uid, Byte(audioId), Byte(audioState));
    // Video is reported as a complete set in one call, and only when the message held at least one
    // channel.
    if (videos.GetChannelCount() != 0) sink->OnUserVideoState(uid, videos);
    if (dataState != kAbsent) sink->OnUserDataState(uid, Byte(dataState));
    if (vncState != kAbsent) sink->OnUserVNCState(uid, Byte(vncState));
    if (vncAudioId != kAbsent) sink->OnUserVNCAudioState(uid, Byte(vncAudioId));
    if (wbMarkState != kAbsent) sink->OnUserWBMarkState(uid, Byte(wbMarkState));
  }

  if (TiXmlElement* pt = cmd->FirstChildElement("PrivateTalk")) {
    int optUserId = IntOr(pt, "OptUserID", kAbsent);
    int dstUserId = IntOr(pt, "DstUserID", kAbsent);
    int state = IntOr(pt, "State", kAbsent);
    // A private talk involves three users, so the state is reported only when every id and the
    // state itself were sent.
    if (optUserId != kAbsent && userId != kAbsent && dstUserId != kAbsent && state != kAbsent) {
      sink->OnUserPrivateTalkState(static_cast<uint32_t>(optUserId), uid,
                                   static_cast<uint32_t>(dstUserId), Byte(state));
    }
  }

  int audioShareId = 0;
  int videoShareId = 0;
  bool hasAudioShare = Int(cmd, "AudioShareID", &audioShareId);
  bool hasVideoShare = Int(cmd, "VideoShareID", &videoShareId);
  // Both share ids have to be present, since they are reported as a pair; 0 is a valid id here, so
  // presence is tracked by flags and not by value. A missing MediaShareState is passed as 2.
  if (hasAudioShare && hasVideoShare) {
    int shareState = IntOr(cmd, "MediaShareState", 2);
    sink->OnUserMediaShare(static_cast<uint32_t>(srcUserId), uid, Byte(audioShareId),
                           Byte(videoShareId), Byte(shareState));
  }

  // Shared by the reads below. That is sound because each callback runs only if its own read
  // succeeded and so replaced the value.
  int value = 0;
  if (Int(cmd, "AudioOutMute", &value)) sink->OnUserAudioOutMute(uid, Byte(value));
  if (Int(cmd, "Right", &value)) sink->OnUserRight(uid, Byte(value));
  if (Int(cmd, "EnableChat", &value)) sink->OnUserEnableChat(uid, value != 0);
  if (Int(cmd, "GroupState", &value)) sink->OnUserGroupStateMsg(uid, Byte(value));
  if (Int(cmd, "EnableOnlineInvitation", &value)) sink->OnEnableOnlineInvitation(uid, value != 0);

  if (TiXmlElement* info = cmd->FirstChildElement("Info")) {
    // Only the user id, sex and four texts are filled in; the receiver must not take the other
    // fields of this record as news about the user.
    RoomUserInfo user;
    user.dwUserID = uid;
    user.bSex = Byte(IntOr(info, "Sex", 0));
    // A text that does not fit its 256-byte field is left empty, not cut.
    auto field = [info](const char* name, std::string* out) {
      const char* t = Text(info, name);
      // A text of 255 bytes is still accepted, one of 256 is not. This differs from the knock
      // names, which FitField shortens.
      if (t != nullptr && std::char_traits<char>::length(t) < kNameFieldSize) *out = t;
    };
    field("DisplayName", &user.strNickName);
    field("Tel", &user.strTel);
    field("Mobile", &user.strMobile);
    field("EMail", &user.strEMail);
    sink->OnUserUpdateInfo(user);
  }
}

// 6610: room settings; only those present are reported.
void RoomSettings(TiXmlElement* cmd, IConfEventCallback* sink) {
  // The settings are read first and then reported one by one in a fixed order; a setting that was
  // not sent makes no callback, so the receiver keeps its old value.
  int mode = IntOr(cmd, "Mode", kAbsent);
  int lock = IntOr(cmd, "Lock", kAbsent);
  int record = IntOr(cmd, "EnableRecord", kAbsent);
  int chat = IntOr(cmd, "EnableChat", kAbsent);
  int p2pChat = IntOr(cmd, "EnableP2PChat", kAbsent);
  int pubChat = IntOr(cmd, "EnablePubChat", kAbsent);
  int sendFile = IntOr(cmd, "EnableSendFile", kAbsent);
  int saveWb = IntOr(cmd, "EnableSaveWB", kAbsent);
  int keepVideo = IntOr(cmd, "EnableKeepVideo", kAbsent);
  int voiceMotivation = IntOr(cmd, "EnableVoiceMotivation", kAbsent);
  int chatMsgCheck = IntOr(cmd, "EnableChatMsgCheck", kAbsent);
  int h323Mode = IntOr(cmd, "H323VideoMode", kAbsent);
  int h323Num = IntOr(cmd, "H323VideoNum", kAbsent);

  if (mode != kAbsent) sink->OnRoomMode(Byte(mode));
  if (lock != kAbsent) sink->OnRoomLock(Byte(lock));
  if (record != kAbsent) sink->OnRoomRecord(Byte(record));
  if (chat != kAbsent) sink->OnRoomEnableChat(chat != 0);
  if (p2pChat != kAbsent) sink->OnRoomEnableP2PChat(p2pChat != 0);
  if (pubChat != kAbsent) sink->OnRoomEnablePubChat(pubChat != 0);
  if (sendFile != kAbsent) sink->OnRoomEnableSendFile(sendFile != 0);
  if (saveWb != kAbsent) sink->OnRoomEnableSaveWB(saveWb != 0);
  if (keepVideo != kAbsent) sink->OnRoomEnableKeepVideo(keepVideo != 0);
  if (voiceMotivation != kAbsent) sink->OnRoomEnableVoiceMotivation(voiceMotivation != 0);
  // Passed as a plain on or off, whereas the login reply stores this setting with the three values
  // 0, 1 and 2.
  if (chatMsgCheck != kAbsent) sink->OnRoomEnableChatMsgCheck(chatMsgCheck != 0);
  // The two values share one callback. If only one was sent, the other goes out as -1, and the
  // sink has to read that as not sent.
  if (h323Mode != kAbsent || h323Num != kAbsent) sink->OnRoomH323VideoParam(h323Mode, h323Num);
}

void MeetingChar(TiXmlElement* cmd, IConfEventCallback* sink) {
  TiXmlElement* data = cmd->FirstChildElement("Data");
  // Data is the only required part. A missing Content is reported as an empty text, roll time and
  // colour as -1, and the font size as 2.
  if (data == nullptr) return;
  std::string content = TextOr(data, "Content");
  int rollTime = IntOr(data, "RollTime", kAbsent);
  int fontColor = IntOr(data, "FontColor", kAbsent);
  int fontSize = IntOr(data, "FontSize", 2);
  sink->OnMeetingCharNotify(content.c_str(), rollTime, fontColor, fontSize);
}

void SendFileInfo(TiXmlElement* cmd, IConfEventCallback* sink) {
  int srcUserId = IntOr(cmd, "SrcUserID", kAbsent);
  TiXmlElement* file = cmd->FirstChildElement("FileInfo");
  if (file == nullptr) return;
  // Zeroed first because the outcome of the read is not tested, so a file without a Guid has a
  // defined value.
  GUID guid{};
  WBASELIB::XmlGetValGuid(file, "Guid", &guid);
  std::string name = TextOr(file, "Name");
  int size = IntOr(file, "Size", 0);
  int checkCode = IntOr(file, "CheckCode", kAbsent);
  int srvAppId = IntOr(file, "SrvAppID", 0);
  std::string link = TextOr(file, "SrvAddrLink");
  // The id is cut to 16 bits, so 65537 would arrive as 1. The name and link pointers are valid
  // only during this call.
  sink->OnSendFileInfo(static_cast<uint32_t>(srcUserId), guid, name.c_str(), size, checkCode,
                       static_cast<uint16_t>(srvAppId & 0xFFFF), link.c_str());
}

void SysMsg(TiXmlElement* cmd, IConfEventCallback* sink) {
  int type = IntOr(cmd, "Type", 1);
  const char* msg = Text(cmd, "Msg");
  // A missing Msg drops the message, but an empty one is still passed on; a missing Type counts as
  // 1.
  if (msg == nullptr) return;
  sink->OnSysMsg(type, msg);
}

// 6619: the watermark setting travels as an inner room-data message 6750.
void WaterMarkStat(TiXmlElement* cmd, IConfEventCallback* sink) {
  // A null found at one level is carried down to the next, so a single test at the end covers the
  // whole path. Only the first element at each level is looked at.
  TiXmlElement* item = cmd->FirstChildElement("DataItem");
  TiXmlElement* roomData = item ? item->FirstChildElement("RoomData") : nullptr;
  TiXmlElement* msg = roomData ? roomData->FirstChildElement("msg") : nullptr;
  if (msg == nullptr) return;
  int id = 0;
  // The inner message carries its own id, and one with any other id, or none, is ignored.
  if (msg->Attribute("id", &id) == nullptr || id != 6750) return;
  int state = IntOr(msg, "WaterMarkState", 0);
  int timer = IntOr(msg, "Timer", 0);
  sink->OnWaterMarkStat(state != 0, timer);
}

void AVMixParam(TiXmlElement* cmd, IConfEventCallback* sink) {
  // Values that were not sent keep the defaults of the two records, and the callback is made even
  // if both elements are missing.
  AudioMixParam audio;
  VideoMixParam video;
  if (TiXmlElement* a = cmd->FirstChildElement("Audio")) {
    Int(a, "FecType", &audio.FecType);
    Int(a, "EncoderID", &audio.EncoderID);
  }
  if (TiXmlElement* v = cmd->FirstChildElement("Video")) {
    Int(v, "Width", &video.Width);
    Int(v, "Height", &video.Height);
    Int(v, "FrameRate", &video.FrameRate);
    Int(v, "EncoderID", &video.EncoderID);
    Int(v, "EncoderMode", &video.EncoderMode);
    Int(v, "Bitrate", &video.Bitrate);
    Int(v, "VBRQuality", &video.VBRQuality);
    Int(v, "KeyFrameInterval", &video.KeyFrameInterval);
  }
  sink->OnAVMixParamRep(audio, video);
}

void OSD(TiXmlElement* cmd, IConfEventCallback* sink) {
  TiXmlElement* dateTime = cmd->FirstChildElement("DateTime");
  TiXmlElement* userName = cmd->FirstChildElement("UserName");
  // Both groups are required because they are reported in one record, but single values inside
  // them may be missing.
  if (dateTime == nullptr || userName == nullptr) return;
  OSDParam osd;
  // Writes only when the value was sent, so the defaults of OSDParam survive. The separate int is
  // needed because the reader fills a signed value and the fields are unsigned.
  auto read = [](TiXmlElement* e, const char* name, uint32_t* out) {
    int v = 0;
    if (Int(e, name, &v)) *out = static_cast<uint32_t>(v);
  };
  read(dateTime, "Pos", &osd.DateTimePos);
  read(dateTime, "Size", &osd.DateTimeSize);
  read(dateTime, "Color", &osd.DateTimeColor);
  read(userName, "Pos", &osd.UserNamePos);
  read(userName, "Size", &osd.UserNameSize);
  read(userName, "Color", &osd.UserNameColor);
  sink->OnOSDParam(osd);
}

// The group-room fields common to a creation and an invitation; RoomID has
// been checked by the caller.
void ReadGroupRoom(TiXmlElement* e, int roomId, GroupRoomInfo* room) {
  room->dwRoomID = static_cast<uint32_t>(roomId);
  room->dwCreator = static_cast<uint32_t>(IntOr(e, "Creator", 0));
  // Taken when the command is read, so the room's remaining time can be
  // measured locally; a wall-clock step must not shorten or stretch it.
  room->dwLocalTime = WBASELIB::GetTickMs();
  // The duration is used together with dwLocalTime, which marks where it starts to count on this
  // machine.
  room->dwDuration = static_cast<uint32_t>(IntOr(e, "Duration", 0));
  // A missing count becomes 4294967295, not 0.
  room->dwMaxUserCount = static_cast<uint32_t>(IntOr(e, "MaxUserCount", kAbsent));
  // Joining and leaving are allowed unless the server says otherwise, hence the default of 1 for
  // both.
  room->bEnableJoin = Byte(IntOr(e, "EnableJoin", 1));
  room->bEnableLeave = Byte(IntOr(e, "EnableLeave", 1));
  room->strTheme = TextOr(e, "Theme");
}

void CreateGroupRoom(TiXmlElement* cmd, IConfEventCallback* sink) {
  std::vector<GroupRoomInfo> rooms;
  for (TiXmlElement* e = cmd->FirstChildElement("RoomInfo"); e; e = e->NextSiblingElement("RoomInfo")) {
    int roomId = 0;
    // A room without an id is skipped and the others are kept; if none is left, no callback is
    // made.
    if (!Int(e, "RoomID", &roomId)) continue;
    GroupRoomInfo room;
    ReadGroupRoom(e, roomId, &room);
    rooms.push_back(std::move(room));
  }
  if (!rooms.empty()) sink->OnCreateGroupRoom(rooms);
}

void EnterGroupRoomReq(TiXmlElement* cmd, IConfEventCallback* sink) {
  int roomId = 0;
  // The id, server node, token and address are all needed to enter the room, so the request is
  // dropped when one is missing. The three texts must be tested before they are assigned to
  // strings.
  if (!Int(cmd, "RoomID", &roomId)) return;
  const char* srvNodeId = Text(cmd, "RoomSrvNodeID");
  const char* token = Text(cmd, "Token");
  const char* srvAddr = Text(cmd, "SrvAddr");
  if (srvNodeId == nullptr || token == nullptr || srvAddr == nullptr) return;
  int srcUserId = IntOr(cmd, "SrcUserID", 0);
  int right = IntOr(cmd, "Right", kAbsent);
  GroupRoomInfo room;
  // Here the room fields are direct children of the command, not of a RoomInfo element as in
  // CreateGroupRoom. The node id, token and address are not filled by ReadGroupRoom and are added
  // afterwards.
  ReadGroupRoom(cmd, roomId, &room);
  room.strRoomSrvNodeID = srvNodeId;
  room.strToken = token;
  room.strSrvAddr = srvAddr;
  // A missing Right is sent on as 255.
  sink->OnEnterGroupRoomReq(static_cast<uint32_t>(srcUserId), room, Byte(right));
}

void CloseGroupRoom(TiXmlElement* cmd, IConfEventCallback* sink) {
  std::vector<uint32_t> ids;
  for (TiXmlElement* e = cmd->FirstChildElement("RoomID"); e; e = e->NextSiblingElement("RoomID")) {
    int id = 0;
    // The ids are repeated RoomID elements, so each is read from its own val attribute; the
    // readers that look up a child by name do not fit here. One without val is skipped.
    if (e->Attribute("val", &id) == nullptr) continue;
    ids.push_back(static_cast<uint32_t>(id));
  }
  if (!ids.empty()) sink->OnCloseGroupRoom(ids);
}

void ChatCheck(TiXmlElement* cmd, IConfEventCallback* sink) {
  int serial = IntOr(cmd, "SerialNumber", kAbsent);
  int checkUserId = IntOr(cmd, "CheckUserID", kAbsent);
  int result = IntOr(cmd, "CheckResult", kAbsent);
  sink->OnChatCheckRep(static_cast<uint32_t>(serial), static_cast<uint32_t>(checkUserId), result != 0);
}

void VideoPollingStateNotify(TiXmlElement* cmd, IConfEventCallback* sink) {
  TiXmlElement* vp = cmd->FirstChildElement("VideoPolling");
  if (vp == nullptr) return;
  VideoPollingState state;
  int val = 0;
  // The polling state is the val of the element itself, while its details are children of the same
  // element. A missing val leaves the state at 0.
  vp->Attribute("val", &val);
  state.PollingState = Low4(val);
  state.Operation = Low4(IntOr(vp, "Operation", 0));
  state.Screen = Low4(IntOr(vp, "Screen", 0));
  state.Window = Low4(IntOr(vp, "Window", 0));
  // Interval and the two user ids keep their full width, unlike the four fields above, which are
  // cut to 4 bits.
  state.Interval = IntOr(vp, "Interval", 0);
  state.CurrentUserID = static_cast<uint32_t>(IntOr(vp, "CurrentUserID", 0));
  state.NextUserID = static_cast<uint32_t>(IntOr(vp, "NextUserID", 0));
  sink->OnVideoPollingStateNotify(state);
}

}  // namespace

// Entry point for the room notifications. True means the id is known here, even when its handler
// found the message incomplete and made no callback. A null cmd or sink gives false whatever the
// id is, and the handlers rely on this test, as they do not repeat it.
bool ParseRoomNotifyFamily(const ParseContext& ctx) {
  TiXmlElement* cmd = ctx.cmd;
  IConfEventCallback* sink = ctx.sink;
  if (cmd == nullptr || sink == nullptr) return false;
  switch (ctx.cmdId) {
    case 6504: AllowKnock(cmd, sink); return true;
    case 6604: KnockUser(cmd, sink); return true;
    case 6605: UserLeave(cmd, sink); return true;
    case 6606: UserKicked(cmd, sink); return true;
    case 6607: sink->OnCloseRoom(IntOr(cmd, "Reason", 0)); return true;
    case 6608: UserAVInfo(cmd, sink); return true;
    case 6609: UserStateChanged(ctx); return true;
    case 6610: RoomSettings(cmd, sink); return true;
    case 6611: {
      int chairRight = IntOr(cmd, "ChairRight", kAbsent);
      int result = IntOr(cmd, "Result", kAbsent);
      // The callback is made even if the fields are missing: the right is then 255 and the result
      // -1.
      sink->OnReqChairRightRet(Byte(chairRight), result);
      return true;
    }
    case 6614: sink->OnSilentNotify(); return true;
    case 6615: MeetingChar(cmd, sink); return true;
    case 6616: SendFileInfo(cmd, sink); return true;
    case 6617: sink->OnInitCompleteRep(); return true;
    case 6618: SysMsg(cmd, sink); return true;
    case 6619: WaterMarkStat(cmd, sink); return true;
    case 6620: AVMixParam(cmd, sink); return true;
    case 6622: OSD(cmd, sink); return true;
    case 6623: CreateGroupRoom(cmd, sink); return true;
    case 6624: EnterGroupRoomReq(cmd, sink); return true;
    case 6625: CloseGroupRoom(cmd, sink); return true;
    // A missing SrcUserID is reported as 0 here, not as the converted -1 that several other
    // handlers pass on.
    case 6626: sink->OnEnterMainRoomRep(static_cast<uint32_t>(IntOr(cmd, "SrcUserID", 0))); return true;
    case 6629: ChatCheck(cmd, sink); return true;
    case 6633: VideoPollingStateNotify(cmd, sink); return true;
    case 6650: sink->OnRoomCmd6650(); return true;
    default: return false;
  }
}

}  // namespace confparse
