// The room login reply and the user and department lists that follow it.
#include <tinyxml.h>

#include <ctime>
#include <string>
#include <vector>

#include "conference/confeventcallback.h"
#include "conference/conflog.h"
#include "conference/confparse.h"
#include "conference/frontrecords.h"
#include "conference/joinstage.h"
#include "conference/logmask.h"
#include "conference/roomuserinfo.h"
#include "framework/xmlutil.h"
#include "parse_internal.h"

using WBASELIB::XmlGetValGuid;
using WBASELIB::XmlGetValInt;
using WBASELIB::XmlGetValString;

namespace {

constexpr uint16_t kLoginRep = 6601;
constexpr uint16_t kUserList = 6602;
constexpr uint16_t kUserInfoList = 6603;
constexpr uint16_t kDeptList = 6628;

constexpr int kStageRoomLogin = 10;

// Stored in nNodeType, where they tell organisation nodes from departments, since both use the
// same record type.
constexpr uint32_t kKindNode = 1;
constexpr uint32_t kKindDept = 2;

using confxml::GetInt;

// A 0/1 switch: any non-zero value is 1.
constexpr auto GetSwitch = confxml::GetFlag;

// Returns whether the child was there. The list readers use that to reject users lacking a
// required text; elsewhere the answer is ignored and the old value stands.
bool GetText(TiXmlElement* e, const char* name, std::string* out) {
  const char* v = XmlGetValString(e, name, nullptr, 0);
  if (v == nullptr) return false;
  *out = v;
  return true;
}

void VideoSizeFromIndex(int index, int32_t* width, int32_t* height) {
  static constexpr int32_t kSizes[][2] = {{160, 120}, {176, 144}, {320, 240},  {352, 288},  {640, 480},
                                          {704, 576}, {720, 576}, {1280, 720}, {1920, 1080}};
  // An index outside the table falls back to entry 2, 320x240. ReadAVSetting passes -1 when no
  // size was sent, so that case ends here too.
  if (index < 0 || index >= static_cast<int>(sizeof(kSizes) / sizeof(kSizes[0]))) index = 2;
  *width = kSizes[index][0];
  *height = kSizes[index][1];
}

// Appends the child elements to out in document order. A null parent adds nothing, which lets
// ParseLoginRep pass the result of FirstChildElement without testing it. Missing texts do not
// reject a node; they keep the record's defaults.
void ReadNodes(TiXmlElement* parent, const char* child, uint32_t kind, const char* nameField,
               const char* parentField, std::vector<ConfNodeInfo>* out) {
  if (parent == nullptr) return;
  for (TiXmlElement* e = parent->FirstChildElement(child); e != nullptr;
       e = e->NextSiblingElement(child)) {
    ConfNodeInfo node;
    node.nNodeType = kind;
    node.nLevel = 0;
    GetText(e, "NodeID", &node.strNodeID);
    GetText(e, nameField, &node.strNodeName);
    GetText(e, parentField, &node.strParentID);
    out->push_back(std::move(node));
  }
}

// Absent children leave the fields as the caller set them, apart from EnableChatMsgCheck,
// EnableVoiceMotivation and StartTime, which are given a value here in any case.
void ReadRoomInfo(TiXmlElement* e, RoomInfo* room, RoomConfig* config) {
  GetText(e, "Name", &room->Name);
  GetInt(e, "CompanyID", &room->CompanyID);
  GetInt(e, "Mode", &room->Mode);
  GetInt(e, "Lock", &room->Lock);
  GetInt(e, "H323VideoMode", &room->H323VideoMode);
  GetInt(e, "H323VideoNum", &room->H323VideoNum);
  GetInt(e, "EnableRecord", &room->EnableRecord);
  GetInt(e, "EnableChat", &room->EnableChat);
  GetInt(e, "EnableP2PChat", &room->EnableP2PChat);
  GetInt(e, "EnablePubChat", &room->EnablePubChat);
  int check = 0;
  if (XmlGetValInt(e, "EnableChatMsgCheck", &check) != nullptr) {
    // Three states are kept: 0 when the server did not send the switch, 1 when it sent it as off,
    // 2 when it sent it as on. Storing the plain 0 or 1 would lose the difference between off and
    // not sent.
    room->EnableChatMsgCheck = check != 0 ? 2 : 1;
  } else {
    room->EnableChatMsgCheck = 0;
  }
  GetInt(e, "EnableSendFile", &room->EnableSendFile);
  GetInt(e, "EnableSaveWB", &room->EnableSaveWB);
  GetInt(e, "EnableKeepVideo", &room->EnableKeepVideo);
  // Set before the read, so that 255 remains when the server sends no value; swapping the two
  // lines would overwrite what was sent.
  room->EnableVoiceMotivation = 255;
  GetInt(e, "EnableVoiceMotivation", &room->EnableVoiceMotivation);
  GetText(e, "TemplateCode", &room->TemplateCode);
  // The server's clocks are not ours: only the distance between its start
  // time and its current time counts.
  room->StartTime = static_cast<int64_t>(std::time(nullptr));
  int32_t start = 0;
  int32_t now = 0;
  // Both times are needed, otherwise the local time stands. With a start of 1000, a server time of
  // 1600 and a local time of 5000, the room started 600 seconds ago and StartTime becomes 4400.
  // The subtraction is done in 64 bits so that it cannot overflow.
  if (GetInt(e, "StartTime", &start) && GetInt(e, "CurTime", &now)) {
    room->StartTime += static_cast<int64_t>(start) - static_cast<int64_t>(now);
  }
  // Whatever is not sent keeps the values from LoginRoomConfigDefaults, which ParseLoginRep puts
  // in place first. Several wire names differ from their fields: EnableApp fills EnableVNC, for
  // example, and EnableDualDisp fills SupportDualMode.
  if (TiXmlElement* c = e->FirstChildElement("RoomConfig")) {
    GetInt(c, "EnableWB", &config->EnableWB);
    GetInt(c, "EnableWeb", &config->EnableWEB);
    GetInt(c, "EnableApp", &config->EnableVNC);
    GetInt(c, "EnableMedia", &config->EnableMedia);
    GetInt(c, "EnableChat", &config->EnableChat);
    GetInt(c, "EnableFile", &config->EnableFile);
    GetInt(c, "EnableVote", &config->EnableVote);
    GetInt(c, "EnableAudio", &config->EnableAudio);
    GetInt(c, "EnableVideo", &config->EnableVideo);
    GetInt(c, "EnableMultiVideo", &config->SupportMultiVideoChannel);
    GetInt(c, "EnableDualDisp", &config->SupportDualMode);
    GetInt(c, "EnableAVMix", &config->EnableAVMix);
    GetInt(c, "WndMode", &config->WndMode);
    GetInt(c, "AudioBrdCount", &config->AudioBrdCount);
    GetInt(c, "VideoBrdCount", &config->VideoBrdCount);
    GetInt(c, "VideoRcvCountChair", &config->VideoRcvCountChair);
    GetInt(c, "VideoRcvCountAttender", &config->VideoRcvCountAttender);
    GetInt(c, "VideoWidth", &config->MaxVideoWidth);
    GetInt(c, "VideoHeight", &config->MaxVideoHeight);
    GetInt(c, "VideoBitrate", &config->MaxVideoBitrate);
    GetInt(c, "VideoFrameRate", &config->MaxFrameRate);
    // The media bitrate is not read from the reply but follows the video bitrate, whether that was
    // sent or is still the default.
    config->MaxMediaBitrate = config->MaxVideoBitrate;
  }
}

void ReadAVSetting(TiXmlElement* e, RoomInfo* room, AVSetting* av) {
  GetInt(e, "UseSetting", &room->UseSetting);
  // With UseSetting at 0 the rest of the element is ignored, and av stays as the caller made it,
  // with Applied not set here.
  if (room->UseSetting == 0) return;
  GetInt(e, "VideoCodec", &av->VideoCodec);
  // Starts at -1 so that a missing VideoSize selects the fallback size rather than entry 0 of the
  // table.
  int size = -1;
  XmlGetValInt(e, "VideoSize", &size);
  VideoSizeFromIndex(size, &av->VideoWidth, &av->VideoHeight);
  GetInt(e, "VideoEncoderMode", &av->VideoEncoderMode);
  GetInt(e, "VideoQuality", &av->VideoQuality);
  GetInt(e, "VideoBitrate", &av->VideoBitrate);
  av->Applied = true;
}

// Reads the client's own user. No field is required, unlike in the readers of the user lists, so
// an incomplete element still yields a record. The user id and login name are not taken from this
// element.
void ReadLocalUser(TiXmlElement* e, RoomUserInfo* user) {
  GetSwitch(e, "EnableOnlineInvitation", &user->bEnableOnlineInvitation);
  GetInt(e, "Right", &user->bUserRight);
  GetText(e, "DisplayName", &user->strNickName);
  GetInt(e, "UserLevel", &user->bUserLevel);
  GetInt(e, "SeatList", &user->nSeatList);
  GetText(e, "UserNodeID", &user->strNodeID);
  GetText(e, "DeptID", &user->strDeptID);
  GetText(e, "UserIP", &user->strUserIP);
  GetInt(e, "Sex", &user->bSex);
  GetText(e, "Tel", &user->strTel);
  GetText(e, "Mobile", &user->strMobile);
  GetText(e, "EMail", &user->strEMail);
  GetInt(e, "CallRight", &user->bCallRight);
  int buy = 0;
  // Absent and negative values both become 0; without the sign test, -1 would convert to
  // 4294967295.
  user->dwBuyServer = XmlGetValInt(e, "BuyServer", &buy) != nullptr && buy >= 0
                          ? static_cast<uint32_t>(buy)
                          : 0u;
}

// Looks up one server by its element name. When the element is missing the entry keeps its
// defaults, so the receiver has to expect unfilled entries.
void ReadServerEntry(TiXmlElement* cmd, const char* name, RoomServerEntry* entry) {
  TiXmlElement* e = cmd->FirstChildElement(name);
  if (e == nullptr) return;
  GetInt(e, "AppID", &entry->AppID);
  GetInt(e, "CheckCode", &entry->CheckCode);
  GetText(e, "Addr", &entry->Addr);
  XmlGetValGuid(e, "Guid", &entry->Guid);
}

// Collects the whole reply into local records and hands them over in a single callback at the end.
// That callback is made on failure as well, with records that hold only defaults, so the receiver
// must look at the result before using them.
void ParseLoginRep(const confparse::ParseContext& ctx) {
  CONF_LOG(2, "ParseLoginRep:%s\n", conflog::MaskCommandText(ctx.text).c_str());
  TiXmlElement* cmd = ctx.cmd;
  std::vector<ConfNodeInfo> nodes;
  std::vector<ConfNodeInfo> depts;
  RoomInfo room;
  // Filled in before parsing because ReadRoomInfo overwrites only what was sent; a reply without a
  // RoomConfig element therefore passes on these defaults.
  RoomConfig config = LoginRoomConfigDefaults();
  RoomUserInfo localUser;
  AVSetting av;
  RoomServerInfo servers;
  // Read ahead of the result test, so the version reaches the sink for a failed login too.
  if (const char* ver = WBASELIB::XmlGetCmdVer(cmd)) servers.Ver = ver;
  // A reply without Result stays at -1 and is handled as a failure.
  int32_t result = -1;
  GetInt(cmd, "Result", &result);
  JoinStageTimer::End(kStageRoomLogin, result);
  if (result == 0) {
    ReadNodes(cmd->FirstChildElement("NodeInfo"), "Node", kKindNode, "NodeName", "ParentNodeID",
              &nodes);
    ReadNodes(cmd->FirstChildElement("DeptInfo"), "Dept", kKindDept, "NodeName", "ParentNodeID",
              &depts);
    if (TiXmlElement* e = cmd->FirstChildElement("RoomInfo")) ReadRoomInfo(e, &room, &config);
    if (TiXmlElement* e = cmd->FirstChildElement("AVSetting")) ReadAVSetting(e, &room, &av);
    if (TiXmlElement* e = cmd->FirstChildElement("UserInfo")) ReadLocalUser(e, &localUser);
    GetInt(cmd, "SupportKVP", &servers.SupportKVP);
    ReadServerEntry(cmd, "AVServer", &servers.AVServer);
    ReadServerEntry(cmd, "VNCServer", &servers.VNCServer);
    ReadServerEntry(cmd, "WBDoc", &servers.WBDoc);
    ReadServerEntry(cmd, "WebDoc", &servers.WebDoc);
    // Read by hand because only the application id and address are taken for this server, not the
    // check code and Guid that ReadServerEntry also reads.
    if (TiXmlElement* e = cmd->FirstChildElement("FilesServer")) {
      GetInt(e, "AppID", &servers.FilesServer.AppID);
      GetText(e, "Addr", &servers.FilesServer.Addr);
    }
  }
  ctx.sink->OnLoginRep(result, nodes, depts, room, config, localUser, av, servers);
}

// Reads the audio or video channel elements of a 6602 user: each needs ID,
// Name and State, and the first one lacking any of them ends the list.
template <typename Fn>
void ReadChannels(TiXmlElement* user, const char* name, Fn&& take) {
  for (TiXmlElement* e = user->FirstChildElement(name); e != nullptr;
       e = e->NextSiblingElement(name)) {
    int id = 0;
    int state = 0;
    const char* text = XmlGetValString(e, "Name", nullptr, 0);
    if (XmlGetValInt(e, "ID", &id) == nullptr || text == nullptr ||
        XmlGetValInt(e, "State", &state) == nullptr) {
      break;
    }
    // Called as the elements are read, so channels ahead of an incomplete one are kept. ID and
    // state are cut to 8 bits.
    take(static_cast<uint8_t>(id), static_cast<uint8_t>(state), text);
  }
}

// One user of 6602; false when a required field is missing.
bool ReadListUser(TiXmlElement* e, RoomUserInfo* u) {
  // The fields tested with a return are required, the others are optional. A false return can
  // leave the record partly filled; ParseUsers then discards it.
  if (!GetInt(e, "UserID", &u->dwUserID)) return false;
  GetInt(e, "ShortNumber", &u->dwShortNumber);
  if (!GetInt(e, "Right", &u->bUserRight)) return false;
  if (!GetInt(e, "UserLevel", &u->bUserLevel)) return false;
  GetInt(e, "SeatList", &u->nSeatList);
  if (!GetText(e, "Name", &u->strUserName)) return false;
  if (!GetText(e, "DisplayName", &u->strNickName)) return false;
  if (!GetInt(e, "DataState", &u->bDataState)) return false;
  if (!GetInt(e, "VNCState", &u->bVNCState)) return false;
  GetInt(e, "VNCAudioID", &u->bVNCAudioID);
  GetInt(e, "GroupState", &u->bGroupState);
  GetInt(e, "WBMarkState", &u->bWBMarkState);
  GetText(e, "UserNodeID", &u->strNodeID);
  GetText(e, "DeptID", &u->strDeptID);
  GetText(e, "UserIP", &u->strUserIP);
  GetInt(e, "UserType", &u->bUserType);
  GetInt(e, "Sex", &u->bSex);
  GetText(e, "Tel", &u->strTel);
  GetText(e, "Mobile", &u->strMobile);
  GetText(e, "EMail", &u->strEMail);
  // There is one audio slot per user, so with several complete Audio elements the last one wins.
  // bHasAudio is set only if at least one was complete.
  ReadChannels(e, "Audio", [u](uint8_t id, uint8_t state, const char* name) {
    u->audioChannel.bID = id;
    u->audioChannel.bState = state;
    u->audioChannel.strName = name;
    u->audioChannel.bHasAudio = 1;
  });
  // Unlike audio, every complete Video element read is handed to the channel manager.
  ReadChannels(e, "Video", [u](uint8_t id, uint8_t state, const char* name) {
    VideoChannel channel;
    channel.bID = id;
    channel.bState = state;
    channel.strName = name;
    u->vclMgr.AddChannel(channel);
  });
  GetInt(e, "DefVideoDevID", &u->nDefVideoDevID);
  // The element is optional, but once present it needs both children; if either is missing the
  // whole user is rejected, not just the private talk.
  if (TiXmlElement* talk = e->FirstChildElement("PrivateTalk")) {
    if (!GetInt(talk, "DstUserID", &u->dwPrivateTalkDstUserID)) return false;
    if (!GetInt(talk, "State", &u->bPrivateTalkState)) return false;
  }
  GetInt(e, "AudioShareID", &u->bAudioShareID);
  GetInt(e, "VideoShareID", &u->bVideoShareID);
  GetInt(e, "MediaShareState", &u->bMediaShareState);
  GetInt(e, "AudioOutMute", &u->bAudioOutMute);
  GetInt(e, "TerminalType", &u->TerminalType);
  GetSwitch(e, "EnableChat", &u->bEnableChat);
  GetSwitch(e, "EnableOnlineInvitation", &u->bEnableOnlineInvitation);
  return true;
}

// One user of 6603; false when a required field is missing.
bool ReadInfoUser(TiXmlElement* e, RoomUserInfo* u) {
  // This message's reader takes no UserType from the element, so the type is fixed at 1; the
  // reader for 6602 takes it from the message.
  u->bUserType = 1;
  if (!GetInt(e, "UserID", &u->dwUserID)) return false;
  if (!GetInt(e, "Right", &u->bUserRight)) return false;
  if (!GetInt(e, "UserLevel", &u->bUserLevel)) return false;
  if (!GetText(e, "Name", &u->strUserName)) return false;
  if (!GetText(e, "DisplayName", &u->strNickName)) return false;
  GetInt(e, "SeatList", &u->nSeatList);
  GetText(e, "UserNodeID", &u->strNodeID);
  GetText(e, "DeptID", &u->strDeptID);
  GetText(e, "UserIP", &u->strUserIP);
  GetInt(e, "Sex", &u->bSex);
  GetText(e, "Tel", &u->strTel);
  GetText(e, "Mobile", &u->strMobile);
  GetText(e, "EMail", &u->strEMail);
  GetInt(e, "CallRight", &u->bCallRight);
  // The preset of -1 makes an absent value take the same path as a negative one, and both end as
  // 0, as in ReadLocalUser.
  int buy = -1;
  XmlGetValInt(e, "BuyServer", &buy);
  u->dwBuyServer = buy < 0 ? 0u : static_cast<uint32_t>(buy);
  return true;
}

// Shared loop for 6602 and 6603, which differ only in the reader passed in. The reader returns
// false to stop the list. The sink is called once per message, even when no user could be read.
template <typename ReadFn>
void ParseUsers(const confparse::ParseContext& ctx, ReadFn read) {
  std::vector<RoomUserInfo> users;
  for (TiXmlElement* e = ctx.cmd->FirstChildElement("User"); e != nullptr;
       e = e->NextSiblingElement("User")) {
    // A new record for each user, so optional fields missing from one element do not inherit the
    // previous user's values.
    RoomUserInfo user;
    // A malformed user ends the list; those before it still count.
    if (!read(e, &user)) break;
    users.push_back(std::move(user));
  }
  ctx.sink->OnUserEnter(users);
}

// Nothing is gathered across messages: the departments of this one are passed on as they are, and
// the sink has to join them until the end flag arrives. The child names differ from those of the
// department list in the login reply.
void ParseDeptList(const confparse::ParseContext& ctx) {
  std::vector<ConfNodeInfo> depts;
  for (TiXmlElement* e = ctx.cmd->FirstChildElement("Dept"); e != nullptr;
       e = e->NextSiblingElement("Dept")) {
    ConfNodeInfo node;
    node.nNodeType = kKindDept;
    node.nLevel = 0;
    GetText(e, "NodeID", &node.strNodeID);
    GetText(e, "DeptName", &node.strNodeName);
    GetText(e, "ParentDeptID", &node.strParentID);
    depts.push_back(std::move(node));
  }
  // Only the presence of DeptEnd counts, not its value, and it may come with departments or
  // without any.
  const bool end = ctx.cmd->FirstChildElement("DeptEnd") != nullptr;
  ctx.sink->OnDeptListNotify(depts, end);
}

}  // namespace

// The values in force when the login reply leaves them out: the basic features on, multiple video
// channels, dual mode and mixing off, 16 for the four channel counts, and video of at most 720x576
// at 30 frames. ParseLoginRep must start from these, as ReadRoomInfo does not supply any for the
// configuration.
RoomConfig LoginRoomConfigDefaults() {
  RoomConfig c;
  c.EnableWB = 1;
  c.EnableWEB = 1;
  c.EnableVNC = 1;
  c.EnableMedia = 1;
  c.EnableChat = 1;
  c.EnableFile = 1;
  c.EnableVote = 1;
  c.EnableAudio = 1;
  c.EnableVideo = 1;
  c.SupportMultiVideoChannel = 0;
  c.SupportDualMode = 0;
  c.EnableAVMix = 0;
  c.WndMode = 0;
  c.AudioBrdCount = 16;
  c.VideoBrdCount = 16;
  c.VideoRcvCountChair = 16;
  c.VideoRcvCountAttender = 16;
  c.MaxVideoWidth = 720;
  c.MaxVideoHeight = 576;
  c.MaxVideoBitrate = 1000;
  c.MaxFrameRate = 30;
  // Keep equal to MaxVideoBitrate: ReadRoomInfo copies that value over this one whenever a
  // RoomConfig element is present, and the two cases should agree.
  c.MaxMediaBitrate = 1000;
  return c;
}

namespace confparse {

// Returns true for an id of this family, even when a list was cut short by a malformed entry, and
// false for other ids. ctx.cmd and ctx.sink are used without a test, so both must be set by the
// caller.
bool ParseLoginFamily(const ParseContext& ctx) {
  switch (ctx.cmdId) {
    case kLoginRep:
      ParseLoginRep(ctx);
      return true;
    case kUserList:
      ParseUsers(ctx, ReadListUser);
      return true;
    case kUserInfoList:
      ParseUsers(ctx, ReadInfoUser);
      return true;
    case kDeptList:
      ParseDeptList(ctx);
      return true;
    default:
      return false;
  }
}

}  // namespace confparse
