/*
 * Builds outgoing conference commands as XML trees and sends them as encoded frames. A typical
 * Write method creates a numbered cmd element, appends its fields in wire order and passes it to
 * Send, while WriteCmd does the checking, encoding and sending. Commands from one user to others
 * travel inside a shared user-data envelope whose inner msg carries the real operation id. Init
 * must bind a session manager before anything can be sent, and Release undoes that. The codec and
 * its buffers are shared by all commands, so its lock covers binding, encoding and sending.
 */
#include "conference/confmsgprocessor.h"

#include <tinyxml.h>

#include <cstdio>

#include "conference/conflog.h"
#include "conference/joinstage.h"
#include "conference/logmask.h"
#include "framework/xmlutil.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/netaddr.h"

namespace {

using WBASELIB::XmlAddValGuid;
using WBASELIB::XmlAddValInt;
using WBASELIB::XmlAddValString;

// Outer id shared by the commands that use the user-data envelope. The inner msg id tells them
// apart and is a separate number space: 6741 is an inner id in WriteCloseVote but a command id in
// WriteCallInvitation.
constexpr int kCmdUserData = 6700;

// Join stages the writer opens; the parser closes them on the replies.
constexpr int kStageFrontUserLogin = 5;
constexpr int kStageFrontRoomList = 6;
constexpr int kStageFrontRoomLogin = 7;
constexpr int kStageRoomLogin = 10;
constexpr int kStageInitComplete = 11;

// Without ver no version is set on the command. The id must fit in 16 bits, because WriteCmd reads
// it back into a uint16_t. The element is returned by value, so take child pointers only from the
// caller's own copy.
TiXmlElement NewCmd(int id, const char* ver = nullptr) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, id);
  if (ver != nullptr) WBASELIB::XmlSetCmdVer(&cmd, ver);
  return cmd;
}

// Integers travel as "%d" of their 32-bit value, so unsigned ids above
// 2^31-1 appear negative on the wire as every peer expects.
void AddInt(TiXmlElement* e, const char* name, uint32_t value) {
  // For example 3000000000 is written as -1294967296, and a reader that casts back to 32 unsigned
  // bits gets the original id.
  XmlAddValInt(e, name, static_cast<int>(value));
}
void AddInt(TiXmlElement* e, const char* name, int32_t value) { XmlAddValInt(e, name, value); }
void AddText(TiXmlElement* e, const char* name, const std::string& text) {
  // Passing c_str() means the value ends at the first NUL character inside the string.
  XmlAddValString(e, name, text.c_str());
}

// InsertEndChild stores a clone of the temporary and returns that clone, so the pointer stays
// usable after this line. The parent owns it: never delete it, and don't use it once the parent is
// gone.
TiXmlElement* AddChild(TiXmlElement* parent, const char* name) {
  return parent->InsertEndChild(TiXmlElement(name))->ToElement();
}

// A channel as the audio/video information command carries it.
void AddChannel(TiXmlElement* cmd, const char* name, uint32_t operation, uint8_t id, const std::string& chName) {
  TiXmlElement* e = AddChild(cmd, name);
  AddInt(e, "Operation", operation);
  // The 8-bit id is widened to a signed integer, so it is written as 0 to 255 and never turns
  // negative.
  AddInt(e, "ID", static_cast<int32_t>(id));
  AddText(e, "Name", chName);
}

// The user-data envelope addressed to one user; answers the inner "msg".
TiXmlElement* UserDataToOne(TiXmlElement* cmd, uint32_t src, uint32_t dst, int innerId) {
  // Both ids are written even when they are 0; WriteStopVote and WriteVideoPollPreNotify, among
  // others, pass 0 as the destination.
  AddInt(cmd, "SrcUserID", src);
  AddInt(cmd, "DstUserID", dst);
  TiXmlElement* msg = AddChild(cmd, "msg");
  // The inner id is a plain attribute on msg, while the outer id is set by NewCmd. Callers add
  // their fields to the returned msg, not to cmd.
  msg->SetAttribute("id", innerId);
  return msg;
}

// The user-data envelope addressed to a list of users.
TiXmlElement* UserDataToList(TiXmlElement* cmd, uint32_t src, const std::vector<uint32_t>& dst, int innerId) {
  AddInt(cmd, "SrcUserID", src);
  TiXmlElement* list = AddChild(cmd, "DstUserList");
  // One UserID element per recipient, in the caller's order and with duplicates kept. An empty
  // vector still produces an empty DstUserList.
  for (uint32_t id : dst) AddInt(list, "UserID", id);
  TiXmlElement* msg = AddChild(cmd, "msg");
  msg->SetAttribute("id", innerId);
  return msg;
}

void AddWideText(TiXmlElement* e, const char* name, const std::wstring& text) {
  WBASELIB::XmlAddValWString(e, name, text.c_str());
}

// The vote head shared by the start and the result broadcast.
void AddVoteHead(TiXmlElement* msg, const CVoteInfo& vote, uint32_t remem) {
  AddInt(msg, "ID", vote.VoteID);
  AddInt(msg, "Creator", vote.CreatorID);
  AddText(msg, "Name", vote.Name);
  AddText(msg, "Desc", vote.Desc);
  AddInt(msg, "Dura", vote.Duration);
  // remem is a parameter rather than read from vote because the two callers differ: WriteStartVote
  // passes vote.RememName, WriteBrdVoteResult passes 0.
  AddInt(msg, "Remem", remem);
}

// Items and options are written in vector order and carry no index of their own, so their position
// is the only thing that identifies them in this message.
void AddVoteItems(TiXmlElement* msg, const CVoteInfo& vote, bool withCounts) {
  for (const VoteItem& item : vote.Items) {
    TiXmlElement* e = AddChild(msg, "Item");
    AddInt(e, "Type", item.Type);
    AddText(e, "Cont", item.Content);
    for (const VoteOption& opt : item.Options) {
      TiXmlElement* o = AddChild(e, "Opt");
      AddText(o, "Text", opt.Text);
      // Counts belong only to the result broadcast; WriteStartVote passes false and the options
      // then hold just their text.
      if (withCounts) AddInt(o, "Count", opt.Count);
    }
  }
}

}  // namespace

CConfMsgProcessor::CConfMsgProcessor() = default;

// Goes through Release so that the unbinding happens under the codec lock, as in an explicit call.
// Calling Release beforehand does no harm to the pointer, which is simply set to null again.
CConfMsgProcessor::~CConfMsgProcessor() { Release(); }

// A null manager is refused before anything changes, so an earlier binding stays in force. Pointer
// and codec are set under one lock, so WriteCmd cannot see one without the other.
bool CConfMsgProcessor::Init(ISessionManager2* sessionManager) {
  if (sessionManager == nullptr) return false;
  WBASELIB::WAutoLock guard(&codec_.Lock());
  sessionManager_ = sessionManager;
  codec_.Init(1);
  return true;
}

// Waits for a command that is being sent, since WriteCmd holds the same lock through SendData.
// Later writes fail with E_FAIL until Init is called again.
void CConfMsgProcessor::Release() {
  WBASELIB::WAutoLock guard(&codec_.Lock());
  sessionManager_ = nullptr;
  codec_.Release();
}

void CConfMsgProcessor::SetSessionID(uint16_t sessionId) { sessionId_ = sessionId; }

// Prints into a local string and not into the codec's buffers, so callers use it without holding
// the lock. Commands here can carry passwords and tokens, so log text should come through this
// method and its MaskCommandText step, not from a raw print.
std::string CConfMsgProcessor::PrintForLog(const TiXmlElement& element) {
  std::string text;
  ConfMsgFrameCodec::PrintCompact(element, &text, ConfMsgFrameCodec::kMaxTextLen);
  return conflog::MaskCommandText(text);
}

// Returns E_INVALIDARG for a command without an id or one that cannot be encoded, E_FAIL when no
// manager is bound, and otherwise whatever SendData returned. There is no retry or queue, so a
// failed command is gone unless the caller writes it again.
HRESULT CConfMsgProcessor::WriteCmd(TiXmlElement& element, uint16_t sessionId) {
  uint16_t cmdId = 0;
  if (WBASELIB::XmlGetCmdId(&element, &cmdId) == nullptr) {
    CONF_LOG(4, "[%u]Write Command without id, not sent.\n", static_cast<unsigned>(sessionId));
    return E_INVALIDARG;
  }
  // Logged before the binding and size checks, so this line alone does not prove that the command
  // went out.
  CONF_LOG(2, "[%u]Write Command:%u.\n", static_cast<unsigned>(sessionId), static_cast<unsigned>(cmdId));
  // Print, encode and send under one lock: the codec's buffers are shared by
  // every command of this writer.
  WBASELIB::WAutoLock guard(&codec_.Lock());
  // Checked only after taking the lock, because Release may clear the manager and the codec from
  // another thread at any moment before that.
  if (sessionManager_ == nullptr || !codec_.IsInitialised()) {
    CONF_LOG(4, "[%u]Write Command:%u failed, writer not bound.\n", static_cast<unsigned>(sessionId),
             static_cast<unsigned>(cmdId));
    return E_FAIL;
  }
  // The codec supplies the frame pointer and no copy is made here, so SendData has to run before
  // the guard is released.
  const uint8_t* frame = nullptr;
  uint32_t frameLen = 0;
  if (!codec_.EncodeElement(element, &frame, &frameLen)) {
    CONF_LOG(4, "[%u]Write Command:%u too large for one frame, not sent.\n", static_cast<unsigned>(sessionId),
             static_cast<unsigned>(cmdId));
    return E_INVALIDARG;
  }
  // User-state commands are logged here for all their writers, which therefore need no text log of
  // their own. Text() must be read while the lock is held, before another command replaces it.
  if (cmdId == 6509) CONF_LOG(1, "Write:%s.\n", conflog::MaskCommandText(codec_.Text()).c_str());
  const HRESULT hr = sessionManager_->SendData(sessionId, frame, frameLen);
  // Compared with S_OK rather than tested for failure, so success codes such as S_FALSE are logged
  // too. The code is passed on unchanged.
  if (hr != S_OK) {
    CONF_LOG(4, "[%u]Write Command:%u failed, hr=0x%08x, frame len=%u.\n", static_cast<unsigned>(sessionId),
             static_cast<unsigned>(cmdId), static_cast<unsigned>(hr), frameLen);
  }
  return hr;
}

// Formats the remote end of the current session as ip:port. Returning false has two meanings:
// emptyIp is true when the session was found but its address gave no text, and false when there is
// no manager or no session information. out is written only on success.
bool CConfMsgProcessor::GetLoginServerAddr(std::string* out, bool* emptyIp) {
  *emptyIp = false;
  if (sessionManager_ == nullptr) return false;
  SESSION_INFO info{};
  if (sessionManager_->GetSessionInfo(sessionId_, &info) != S_OK) return false;
  // Zero-filled so that the test for an empty first character below is valid even if the
  // conversion writes nothing.
  char ip[WNET_NETWORK::WNET_IPV4_TEXT_LEN] = {};
  // The address is already in network order.
  if (WNET_NETWORK::WNET_IpToString(info.remoteIp, ip) <= 0 || ip[0] == '\0') {
    *emptyIp = true;
    return false;
  }
  // The 16 extra characters cover the colon, at most 11 characters for a 32-bit integer and the
  // terminator, which makes 13.
  char text[WNET_NETWORK::WNET_IPV4_TEXT_LEN + 16];
  std::snprintf(text, sizeof(text), "%s:%d", ip, static_cast<int>(info.remotePort));
  *out = text;
  return true;
}

// ---- entrance and front login server ----

HRESULT CConfMsgProcessor::WriteEntranceConfigReq(const ClientIdentityInfo& identity) {
  TiXmlElement cmd = NewCmd(1000, "1.0");
  AddInt(&cmd, "TerminalType", identity.terminalType);
  AddText(&cmd, "ClientVersion", identity.clientVersion);
  AddText(&cmd, "DeviceID", identity.deviceId);
  // Printed before sending, so the content is in the log even when the send fails.
  CONF_LOG(1, "WriteEntranceConfigReq:%s\n", PrintForLog(cmd).c_str());
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteFrontUserLoginReq(const FrontLoginClientConfig& config,
                                                  const FrontLoginUserInfo& login) {
  TiXmlElement cmd = NewCmd(30000, "1.3");
  AddInt(&cmd, "ClientType", config.clientType);
  AddInt(&cmd, "TerminalType", config.terminalType);
  // The flag drives two fields that must agree: an unregistered login sends UserType 0 with the
  // last nickname, a registered one sends 1 with the last user name.
  AddInt(&cmd, "UserType", login.bLoginWithUnRegister ? 0 : 1);
  AddInt(&cmd, "AppType", config.appType);
  AddInt(&cmd, "UserLoginType", login.nUserLoginType);
  AddText(&cmd, "UserName", login.bLoginWithUnRegister ? login.strLastNickName : login.strLastUserName);
  AddText(&cmd, "ProductName", config.productName);
  AddText(&cmd, "UserPassword", login.strUserPassword);
  std::string addr;
  bool emptyIp = false;
  // The address is optional. Without it the login still goes out, just lacking the LoginServerAddr
  // element, and only the case of an empty address is logged.
  if (GetLoginServerAddr(&addr, &emptyIp)) {
    AddText(&cmd, "LoginServerAddr", addr);
  } else if (emptyIp) {
    CONF_LOG(3, "WriteFrontUserLoginReq:szIP not have memry.\n");
  }
  CONF_LOG(1, "WriteFrontUserLoginReq:%s\n", PrintForLog(cmd).c_str());
  // The stage is opened before sending because the reply can arrive at once, and the parser must
  // find the stage already open when it closes it.
  JoinStageTimer::Begin(kStageFrontUserLogin);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteFrontUserLogoutReq() {
  TiXmlElement cmd = NewCmd(30010);
  CONF_LOG(1, "WriteFrontUserLogoutReq:%s\n", PrintForLog(cmd).c_str());
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteFrontRoomListReq(int32_t getAllList) {
  TiXmlElement cmd = NewCmd(30002, "1.3");
  AddInt(&cmd, "IsGetAllList", getAllList);
  // Fixed at 0, whatever the caller asks for through getAllList.
  AddInt(&cmd, "IsGetRoomDesc", 0);
  CONF_LOG(1, "WriteFrontRoomListReq:%s\n", PrintForLog(cmd).c_str());
  JoinStageTimer::Begin(kStageFrontRoomList);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteFrontRoomLoginReq(const std::string& roomNodeId, uint32_t roomId,
                                                  uint32_t roomAppId, const char* preferServer) {
  TiXmlElement cmd = NewCmd(30004, "1.3");
  AddInt(&cmd, "RoomID", roomId);
  AddText(&cmd, "RoomNodeID", roomNodeId);
  AddInt(&cmd, "RoomAppID", roomAppId);
  // A null preferServer leaves the element out altogether, unlike the description in
  // WriteCloseRoom, where null becomes an empty value. An empty string passed here is still
  // written.
  if (preferServer != nullptr) XmlAddValString(&cmd, "PreferServer", preferServer);
  CONF_LOG(1, "WriteFrontRoomLoginReq:%s\n", PrintForLog(cmd).c_str());
  JoinStageTimer::Begin(kStageFrontRoomLogin);
  return Send(cmd);
}

// Names the room by the same RoomID and RoomNodeID pair as WriteFrontRoomLoginReq, but opens no
// join stage.
HRESULT CConfMsgProcessor::WriteFrontRoomLoginOutReq(const std::string& roomNodeId, uint32_t roomId) {
  TiXmlElement cmd = NewCmd(30008, "1.3");
  AddInt(&cmd, "RoomID", roomId);
  AddText(&cmd, "RoomNodeID", roomNodeId);
  CONF_LOG(1, "WriteFrontRoomLoginOutReq:%s\n", PrintForLog(cmd).c_str());
  return Send(cmd);
}

// ---- room server login and start-up ----

HRESULT CConfMsgProcessor::WriteLoginReq(int32_t clientType, int32_t terminalType, const std::string& roomSrvNodeId,
                                         uint32_t roomId, uint32_t userId, uint32_t shortNumber,
                                         const std::string& userName, uint8_t userType, const std::string& token,
                                         int32_t verifyMode, const std::string& roomPassword, int32_t lanCode,
                                         const LoginCapability& capability) {
  TiXmlElement cmd = NewCmd(6501, "1.4");
  AddInt(&cmd, "ClientType", clientType);
  AddInt(&cmd, "TerminalType", terminalType);
  AddText(&cmd, "RoomSrvNodeID", roomSrvNodeId);
  AddInt(&cmd, "RoomID", roomId);
  AddInt(&cmd, "UserID", userId);
  // A short number of 0 counts as not set and is left out, so the receiver sees no element instead
  // of a zero.
  if (shortNumber != 0) AddInt(&cmd, "ShortNumber", shortNumber);
  AddText(&cmd, "UserName", userName);
  AddInt(&cmd, "UserType", static_cast<int32_t>(userType));
  AddText(&cmd, "Token", token);
  AddInt(&cmd, "VerifyMode", verifyMode);
  AddText(&cmd, "RoomPassword", roomPassword);
  AddInt(&cmd, "LanCode", lanCode);
  std::string addr;
  bool emptyIp = false;
  // Sent only when the address is known. Unlike the front login, this one does not look at
  // emptyIp, so a missing address leaves no trace in the log.
  if (GetLoginServerAddr(&addr, &emptyIp)) AddText(&cmd, "LoginServerAddr", addr);
  // Capability values sit one level down in their own element; appending to cmd instead of cap
  // would move them out of it.
  TiXmlElement* cap = AddChild(&cmd, "Capability");
  AddInt(cap, "Mode", capability.mode);
  AddInt(cap, "DownBitrate", capability.downBitrate);
  CONF_LOG(1, "WriteLoginReq:%s\n", PrintForLog(cmd).c_str());
  // Opened before Send, like the front stages, so that a fast reply cannot overtake it.
  JoinStageTimer::Begin(kStageRoomLogin);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteLogoutReq(uint32_t userId, uint32_t roomId, const std::string& roomSrvNodeId) {
  TiXmlElement cmd = NewCmd(6505);
  AddInt(&cmd, "UserID", userId);
  AddInt(&cmd, "RoomID", roomId);
  AddText(&cmd, "RoomSrvNodeID", roomSrvNodeId);
  CONF_LOG(1, "WriteLogoutReq:%s\n", PrintForLog(cmd).c_str());
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteRoomCmd6528() {
  return Send(NewCmd(6528, "1.4"));
}

// The command has no fields; its arrival is the whole message. It also opens the last of the join
// stages listed at the top.
HRESULT CConfMsgProcessor::WriteInitComplete() {
  TiXmlElement cmd = NewCmd(6517);
  JoinStageTimer::Begin(kStageInitComplete);
  return Send(cmd);
}

// Announces a file without carrying its bytes: the receiver gets the guid, name, size, check code
// and the server link. Recipients are listed under DstUser in the command itself, not in the
// user-data envelope.
HRESULT CConfMsgProcessor::WriteSendFileInfo(const std::vector<uint32_t>& dstUsers, const GUID& fileGuid,
                                             const std::string& name, uint32_t size, uint32_t checkCode,
                                             uint32_t srvAppId, const std::string& srvAddrLink) {
  TiXmlElement cmd = NewCmd(6516);
  TiXmlElement* dst = AddChild(&cmd, "DstUser");
  for (uint32_t id : dstUsers) AddInt(dst, "UserID", id);
  TiXmlElement* file = AddChild(&cmd, "FileInfo");
  XmlAddValGuid(file, "Guid", fileGuid);
  AddText(file, "Name", name);
  AddInt(file, "Size", size);
  AddInt(file, "CheckCode", checkCode);
  AddInt(file, "SrvAppID", srvAppId);
  AddText(file, "SrvAddrLink", srvAddrLink);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteTransDataReceiveInfo(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid,
                                                     int32_t recvState) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  // The envelope runs from srcUserId to dstUserId, and the guid inside msg tells the addressee
  // which transfer the state belongs to.
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6706);
  XmlAddValGuid(msg, "Guid", guid);
  AddInt(msg, "RecvState", recvState);
  return Send(cmd);
}

// Duration sits directly on the command, while the text and its appearance go into Data.
HRESULT CConfMsgProcessor::WriteCmdMeetingChar(uint32_t duration, const std::string& content, int32_t rollTime,
                                               int32_t fontColor, int32_t fontSize) {
  TiXmlElement cmd = NewCmd(6515);
  AddInt(&cmd, "Duration", duration);
  TiXmlElement* data = AddChild(&cmd, "Data");
  AddText(data, "Content", content);
  AddInt(data, "RollTime", rollTime);
  AddInt(data, "FontColor", fontColor);
  AddInt(data, "FontSize", fontSize);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteRoomCmd6550() {
  return Send(NewCmd(6550));
}

HRESULT CConfMsgProcessor::WriteCmdSilent() {
  return Send(NewCmd(6514));
}

// userId names the user the answer is about and allow holds the answer; no envelope is used, so
// the command has no source or destination fields.
HRESULT CConfMsgProcessor::WriteAllowKnockNotify(uint32_t userId, int32_t allow) {
  TiXmlElement cmd = NewCmd(6504);
  AddInt(&cmd, "UserID", userId);
  AddInt(&cmd, "Allow", allow);
  return Send(cmd);
}

// ---- remote control of another participant's devices ----

HRESULT CConfMsgProcessor::WriteVNCControlState(uint32_t srcUserId, uint32_t dstUserId, int32_t state) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6701);
  // The lower-case name is part of the wire format. XML names are case-sensitive, so this is not
  // interchangeable with the State element used by the channel commands.
  AddInt(msg, "state", state);
  return Send(cmd);
}

// Here too cmd is lower case while ID is not; cmdValue and id are passed on without a range check.
HRESULT CConfMsgProcessor::WriteControlCamera(uint32_t srcUserId, uint32_t dstUserId, int32_t cmdValue, int32_t id) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6702);
  AddInt(msg, "cmd", cmdValue);
  AddInt(msg, "ID", id);
  return Send(cmd);
}

// The envelope is the entire request, so the returned msg is ignored. The audio report goes out
// separately under inner id 6719.
HRESULT CConfMsgProcessor::WriteAudioParamReq(uint32_t srcUserId, uint32_t dstUserId) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  UserDataToOne(&cmd, srcUserId, dstUserId, 6718);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteAudioParamRep(uint32_t srcUserId, uint32_t dstUserId,
                                              const AudioDeviceReport& report) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6719);
  // A device list becomes repeated elements with the same name and no wrapper: two playback
  // devices give two PlayDevice elements. Empty lists add nothing.
  for (const std::wstring& name : report.PlayDevices) AddWideText(msg, "PlayDevice", name);
  for (const std::wstring& name : report.CapDevices) AddWideText(msg, "CapDevice", name);
  confrecords::WriteAudioParam(msg, report.Param);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteSetAudioParam(uint32_t srcUserId, uint32_t dstUserId, const AudioParam& param) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6735);
  // Uses the same helper as WriteAudioParamRep, so reported and requested parameters share one
  // layout. Changing the helper changes both messages.
  confrecords::WriteAudioParam(msg, param);
  return Send(cmd);
}

// Like the audio request, an empty msg is enough; the inner id and the two user ids say
// everything.
HRESULT CConfMsgProcessor::WriteVideoParamReq(uint32_t srcUserId, uint32_t dstUserId) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  UserDataToOne(&cmd, srcUserId, dstUserId, 6737);
  return Send(cmd);
}

// The limits and the current index describe the sender as a whole and go straight into msg,
// followed by one paramitem per capture device.
HRESULT CConfMsgProcessor::WriteVideoParamRep(uint32_t srcUserId, uint32_t dstUserId,
                                              const VideoDeviceReport& report) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6720);
  AddInt(msg, "MaxVideoWidth", report.MaxVideoWidth);
  AddInt(msg, "MaxVideoHeight", report.MaxVideoHeight);
  AddInt(msg, "MaxQulity", report.MaxQulity);
  AddInt(msg, "MaxBitRate", report.MaxBitRate);
  AddInt(msg, "MaxFrameRate", report.MaxFrameRate);
  AddInt(msg, "IndexCur", report.IndexCur);
  // The flag is turned into 1 or 0 explicitly, so the wire value does not depend on how it is
  // stored.
  AddInt(msg, "EnableQos", report.EnableQos ? 1 : 0);
  for (const VideoCapDeviceInfo& dev : report.CapDevices) {
    TiXmlElement* item = AddChild(msg, "paramitem");
    AddWideText(item, "CapDevice", dev.CapDevice);
    // Inputs get their own wrapper, which is present even for a device without inputs, so that
    // they stay apart from the device's parameters written next to it.
    TiXmlElement* inputs = AddChild(item, "VideoInputList");
    for (const std::wstring& input : dev.VideoInputs) AddWideText(inputs, "Input", input);
    confrecords::WriteVideoParam(item, dev.Param);
  }
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteSetVideoParam(uint32_t srcUserId, uint32_t dstUserId, const VideoParam& param,
                                              int32_t enableQos) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6705);
  confrecords::WriteVideoParam(msg, param);
  // Follows the parameter block as a separate field, because the caller passes it on its own and
  // not as part of VideoParam.
  AddInt(msg, "EnableQos", enableQos);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteSetVVDev(uint32_t srcUserId, uint32_t dstUserId, int32_t vvDev) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6707);
  AddInt(msg, "VVDev", vvDev);
  return Send(cmd);
}

// A request without fields, as with audio and video; WriteCameraParamRep sends the parameters
// under the next inner id, 6709.
HRESULT CConfMsgProcessor::WriteCameraParamReq(uint32_t srcUserId, uint32_t dstUserId) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  UserDataToOne(&cmd, srcUserId, dstUserId, 6708);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteCameraParamRep(uint32_t srcUserId, uint32_t dstUserId,
                                               const std::vector<DevParamItem>& items) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6709);
  // Each device gets its own ParamItem, so the fields of several items do not run together. The
  // spelling differs from the paramitem of the video report and must stay so.
  for (const DevParamItem& item : items) confrecords::WriteDevParamItem(AddChild(msg, "ParamItem"), item);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteSetCameraParam(uint32_t srcUserId, uint32_t dstUserId, const DevParamItem& item) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6710);
  // Only one item is sent, so its fields go straight into msg without the ParamItem wrapper of
  // WriteCameraParamRep. A reader for one form does not fit the other.
  confrecords::WriteDevParamItem(msg, item);
  return Send(cmd);
}

// ---- rights, layouts and chat ----

HRESULT CConfMsgProcessor::WriteRightOperation(int32_t operation, int32_t rightType) {
  TiXmlElement cmd = NewCmd(6530);
  // Carries no user id; the operation and the right type are the only fields.
  AddInt(&cmd, "Operation", operation);
  AddInt(&cmd, "RightType", rightType);
  return Send(cmd);
}

// Wraps the layout in a list of one, so single and multiple layouts share one wire format and one
// log line.
HRESULT CConfMsgProcessor::WriteWndState(const WndLayout& layout, int32_t validFullMode) {
  return WriteWndStateList(std::vector<WndLayout>{layout}, validFullMode);
}

HRESULT CConfMsgProcessor::WriteWndStateList(const std::vector<WndLayout>& layouts, int32_t validFullMode) {
  // Nothing is sent for an empty list. S_FALSE passes the SUCCEEDED macro, so a caller who needs
  // to know whether a command went out must compare with S_OK.
  if (layouts.empty()) return S_FALSE;
  TiXmlElement cmd = NewCmd(6513);
  confrecords::WriteWndLayouts(&cmd, layouts, validFullMode);
  const HRESULT hr = Send(cmd);
  // Logged after sending and regardless of the outcome; hr is kept so that the log call cannot
  // disturb the result.
  CONF_LOG(1, "Write:%s.\n", PrintForLog(cmd).c_str());
  return hr;
}

HRESULT CConfMsgProcessor::WriteChatMsg(const ChatMsgInfo& msg) {
  TiXmlElement cmd = NewCmd(6512);
  confrecords::WriteChatMsg(&cmd, msg);
  return Send(cmd);
}

// Returns the complete message together with the verdict, so the receiver needs no stored copy of
// it. SerialNumber and CheckResult come ahead of the message fields.
HRESULT CConfMsgProcessor::WriteChatCheckResult(const ChatMsgInfo& msg, int32_t checkResult) {
  TiXmlElement cmd = NewCmd(6529);
  AddInt(&cmd, "SerialNumber", msg.SerialNumber);
  AddInt(&cmd, "CheckResult", checkResult);
  confrecords::WriteChatMsg(&cmd, msg);
  return Send(cmd);
}

// ---- room switches ----

namespace {
// A room command carrying one named value. The name is the element name on the wire, so
// RoomSwitch("Lock", 1) gives command 6510 with a single Lock field, and switches that are not
// named stay out of the message.
TiXmlElement RoomSwitch(const char* name, int32_t value) {
  TiXmlElement cmd = NewCmd(6510);
  AddInt(&cmd, name, value);
  return cmd;
}
}  // namespace

HRESULT CConfMsgProcessor::WriteRoomLock(int32_t lock) {
  return Send(RoomSwitch("Lock", lock));
}

HRESULT CConfMsgProcessor::WriteRoomMode(int32_t mode) {
  return Send(RoomSwitch("Mode", mode));
}

HRESULT CConfMsgProcessor::WriteRoomRecord(int32_t enableRecord) {
  return Send(RoomSwitch("EnableRecord", enableRecord));
}

// ---- user states ----

namespace {
// Starts a user-state command with just the user's id; callers append the states that changed.
// WriteCmd logs the full text of this command id.
TiXmlElement UserState(uint32_t userId) {
  TiXmlElement cmd = NewCmd(6509);
  AddInt(&cmd, "UserID", userId);
  return cmd;
}

// A user-state command carrying one value.
template <class V>
TiXmlElement UserState(uint32_t userId, const char* name, V value) {
  TiXmlElement cmd = UserState(userId);
  // AddInt is overloaded for signed and unsigned values, and the type V of the argument selects
  // which one is used.
  AddInt(&cmd, name, value);
  return cmd;
}

// A user-state command for one audio or video channel of the user.
TiXmlElement UserChannelState(uint32_t userId, const char* kind, uint32_t channelId, int32_t state) {
  TiXmlElement cmd = UserState(userId);
  // kind is used as the element name, Video or Audio, so both media share one layout and differ
  // only in that name.
  TiXmlElement* channel = AddChild(&cmd, kind);
  AddInt(channel, "ID", channelId);
  AddInt(channel, "State", state);
  return cmd;
}
}  // namespace

HRESULT CConfMsgProcessor::WriteUserDataState(uint32_t userId, int32_t dataState) {
  return Send(UserState(userId, "DataState", dataState));
}

// State and audio id go out in one command, so the receiver never sees the new state paired with
// an old audio id.
HRESULT CConfMsgProcessor::WriteUserVNCState(uint32_t userId, int32_t vncState, int32_t vncAudioId) {
  TiXmlElement cmd = UserState(userId);
  AddInt(&cmd, "VNCState", vncState);
  AddInt(&cmd, "VNCAudioID", vncAudioId);
  return Send(cmd);
}

// The parameter order differs from the wire order: the state comes last in the call but is written
// first. All three are int32_t, so the compiler will not notice swapped arguments.
HRESULT CConfMsgProcessor::WriteUserMediaShare(uint32_t userId, int32_t audioShareId, int32_t videoShareId,
                                               int32_t mediaShareState) {
  TiXmlElement cmd = UserState(userId);
  AddInt(&cmd, "MediaShareState", mediaShareState);
  AddInt(&cmd, "AudioShareID", audioShareId);
  AddInt(&cmd, "VideoShareID", videoShareId);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteUserAudioOutMute(uint32_t userId, int32_t mute) {
  return Send(UserState(userId, "AudioOutMute", mute));
}

HRESULT CConfMsgProcessor::WriteUserPrivateTalkState(uint32_t userId, uint32_t dstUserId, int32_t state) {
  TiXmlElement cmd = UserState(userId);
  // The partner and the state are nested in PrivateTalk because the UserID on the command already
  // names the user whose state changes.
  TiXmlElement* talk = AddChild(&cmd, "PrivateTalk");
  AddInt(talk, "DstUserID", dstUserId);
  AddInt(talk, "State", state);
  CONF_LOG(1, "<CConfMsgProcessor::WriteUserPrivateTalkState> dwUserID=%d, dwDstUserID=%d, bState=%d \r\n",
           static_cast<int>(userId), static_cast<int>(dstUserId), state);
  return Send(cmd);
}

// Reports the state of one channel only; the name and operation of a channel are sent by
// WriteUserVideoInfo.
HRESULT CConfMsgProcessor::WriteUserVideoState(uint32_t userId, uint32_t channelId, int32_t state) {
  return Send(UserChannelState(userId, "Video", channelId, state));
}

HRESULT CConfMsgProcessor::WriteUserAudioState(uint32_t userId, uint32_t channelId, int32_t state) {
  return Send(UserChannelState(userId, "Audio", channelId, state));
}

HRESULT CConfMsgProcessor::WriteUserAvInfo(uint32_t userId, const AudioChannel& audio, uint32_t defVideoDevId,
                                           const std::map<uint32_t, VideoChannel>& videos) {
  TiXmlElement cmd = NewCmd(6508);
  AddInt(&cmd, "UserID", userId);
  // A user without audio gets no Audio element at all, whereas WriteUserAudioInfo writes the
  // channel without looking at bHasAudio.
  if (audio.bHasAudio != 0) AddChannel(&cmd, "Audio", audio.nOperation, audio.bID, audio.strName);
  AddInt(&cmd, "DefVideoDevID", defVideoDevId);
  // Channels appear in ascending key order because the map is sorted. The ID on the wire comes
  // from video.bID, not from the map key.
  for (const auto& [id, video] : videos) AddChannel(&cmd, "Video", video.nOperation, video.bID, video.strName);
  return Send(cmd);
}

// Sends one video channel without touching the default device; use WriteUserVideoInfoEx when that
// has to change in the same command.
HRESULT CConfMsgProcessor::WriteUserVideoInfo(uint32_t userId, const VideoChannel& video) {
  TiXmlElement cmd = NewCmd(6508);
  AddInt(&cmd, "UserID", userId);
  AddChannel(&cmd, "Video", video.nOperation, video.bID, video.strName);
  return Send(cmd);
}

// Leaves the decision to the caller: the channel is written even when bHasAudio is 0.
HRESULT CConfMsgProcessor::WriteUserAudioInfo(uint32_t userId, const AudioChannel& audio) {
  TiXmlElement cmd = NewCmd(6508);
  AddInt(&cmd, "UserID", userId);
  AddChannel(&cmd, "Audio", audio.nOperation, audio.bID, audio.strName);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteUserVideoInfoEx(uint32_t userId, const VideoChannel& video,
                                                uint32_t defVideoDevId) {
  TiXmlElement cmd = NewCmd(6508);
  AddInt(&cmd, "UserID", userId);
  AddChannel(&cmd, "Video", video.nOperation, video.bID, video.strName);
  // Same command id as the plain variant, told apart only by this additional field after the
  // channel.
  AddInt(&cmd, "DefVideoDevID", defVideoDevId);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteUserUpdateInfo(const RoomUserInfo& info) {
  TiXmlElement cmd = UserState(info.dwUserID);
  // Profile fields are grouped under Info, which keeps them apart from the states other writers
  // put directly on this command. The nickname travels under the name DisplayName.
  TiXmlElement* e = AddChild(&cmd, "Info");
  AddInt(e, "Sex", static_cast<int32_t>(info.bSex));
  AddText(e, "DisplayName", info.strNickName);
  AddText(e, "Tel", info.strTel);
  AddText(e, "Mobile", info.strMobile);
  AddText(e, "EMail", info.strEMail);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteUserWBMarkState(uint32_t userId, int32_t wbMarkState) {
  return Send(UserState(userId, "WBMarkState", wbMarkState));
}

// Carries just the user's id; a reason can be given only when closing the whole room, through
// WriteCloseRoom.
HRESULT CConfMsgProcessor::WriteKickUser(uint32_t userId) {
  TiXmlElement cmd = NewCmd(6506);
  AddInt(&cmd, "UserID", userId);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteReqOfflines() {
  return Send(NewCmd(6503));
}

// ---- mixer and on-screen display ----

HRESULT CConfMsgProcessor::WriteAVMixParamReq() {
  return Send(NewCmd(6520));
}

HRESULT CConfMsgProcessor::WriteSetAVMixParam(int32_t useDefaults, const AudioMixParam& audio,
                                              const VideoMixParam& video) {
  TiXmlElement cmd = NewCmd(6521);
  // The audio and video blocks are written in full whatever this value is, so callers must pass
  // filled structures even when they ask for the defaults.
  AddInt(&cmd, "EnableDefault", useDefaults);
  TiXmlElement* a = AddChild(&cmd, "Audio");
  AddInt(a, "FecType", audio.FecType);
  AddInt(a, "EncoderID", audio.EncoderID);
  TiXmlElement* v = AddChild(&cmd, "Video");
  AddInt(v, "Width", video.Width);
  AddInt(v, "Height", video.Height);
  AddInt(v, "FrameRate", video.FrameRate);
  AddInt(v, "EncoderID", video.EncoderID);
  AddInt(v, "EncoderMode", video.EncoderMode);
  AddInt(v, "Bitrate", video.Bitrate);
  AddInt(v, "VBRQuality", video.VBRQuality);
  AddInt(v, "KeyFrameInterval", video.KeyFrameInterval);
  return Send(cmd);
}

// Date-time and user name use the same three field names, so the surrounding element is what tells
// the two overlays apart.
HRESULT CConfMsgProcessor::WriteSetOSDParam(const OSDParam& osd) {
  TiXmlElement cmd = NewCmd(6522);
  TiXmlElement* dt = AddChild(&cmd, "DateTime");
  AddInt(dt, "Pos", osd.DateTimePos);
  AddInt(dt, "Size", osd.DateTimeSize);
  AddInt(dt, "Color", osd.DateTimeColor);
  TiXmlElement* un = AddChild(&cmd, "UserName");
  AddInt(un, "Pos", osd.UserNamePos);
  AddInt(un, "Size", osd.UserNameSize);
  AddInt(un, "Color", osd.UserNameColor);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteCloseRoom(int32_t reason, const char* description) {
  TiXmlElement cmd = NewCmd(6507);
  AddInt(&cmd, "Reason", reason);
  // A null description becomes an empty string, so the element is written and no null pointer
  // reaches the XML helper.
  XmlAddValString(&cmd, "Description", description != nullptr ? description : "");
  return Send(cmd);
}

// ---- quick roll call ----

HRESULT CConfMsgProcessor::WriteStartQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                                   const GUID& guid, int32_t duration) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToList(&cmd, srcUserId, dstUsers, 6721);
  // The guid identifies the roll call. WriteStopQuickRollCall and WriteAckQuickRollCall have to
  // send the same one for their messages to be matched to it.
  XmlAddValGuid(msg, "GUID", guid);
  AddInt(msg, "Duration", duration);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteStopQuickRollCall(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                                  const GUID& guid) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToList(&cmd, srcUserId, dstUsers, 6722);
  XmlAddValGuid(msg, "GUID", guid);
  return Send(cmd);
}

// The answer goes to one user rather than a list, with the responder as the source, so msg needs
// only the guid.
HRESULT CConfMsgProcessor::WriteAckQuickRollCall(uint32_t srcUserId, uint32_t dstUserId, const GUID& guid) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6723);
  XmlAddValGuid(msg, "GUID", guid);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteReqChairRight(int32_t chairRight, const char* chairPwd) {
  TiXmlElement cmd = NewCmd(6511);
  AddInt(&cmd, "ChairRight", chairRight);
  // Null is replaced for the same reason as in WriteCloseRoom: the element stays present and the
  // helper gets a valid pointer.
  XmlAddValString(&cmd, "ChairPwd", chairPwd != nullptr ? chairPwd : "");
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteRoomEnableChatMsgCheck(int32_t enable) {
  return Send(RoomSwitch("EnableChatMsgCheck", enable));
}

HRESULT CConfMsgProcessor::WriteRoomEnableChat(int32_t enable) {
  return Send(RoomSwitch("EnableChat", enable));
}

HRESULT CConfMsgProcessor::WriteRoomEnableP2PChat(int32_t enable) {
  return Send(RoomSwitch("EnableP2PChat", enable));
}

HRESULT CConfMsgProcessor::WriteRoomEnablePubChat(int32_t enable) {
  return Send(RoomSwitch("EnablePubChat", enable));
}

HRESULT CConfMsgProcessor::WriteRoomEnableSendFile(int32_t enable) {
  return Send(RoomSwitch("EnableSendFile", enable));
}

HRESULT CConfMsgProcessor::WriteRoomEnableSaveWB(int32_t enable) {
  return Send(RoomSwitch("EnableSaveWB", enable));
}

HRESULT CConfMsgProcessor::WriteRoomReservePresenterVideo(int32_t enableKeepVideo) {
  return Send(RoomSwitch("EnableKeepVideo", enableKeepVideo));
}

HRESULT CConfMsgProcessor::WriteRoomEnableVoiceMotivation(int32_t enable) {
  return Send(RoomSwitch("EnableVoiceMotivation", enable));
}

// Applies to one user through the user-state command. WriteRoomEnableChat uses the same field name
// on the room command, so the command id decides the scope.
HRESULT CConfMsgProcessor::WriteUserEnableChat(uint32_t userId, int32_t enable) {
  return Send(UserState(userId, "EnableChat", enable));
}

HRESULT CConfMsgProcessor::WriteVideoPollPreNotify(uint32_t srcUserId, uint32_t userId, int32_t mediaId,
                                                   int32_t remainTime) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  // The envelope's destination is 0; the user concerned is named by the UserID inside msg, so the
  // two must not be confused.
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, 0, 6738);
  AddInt(msg, "UserID", userId);
  AddInt(msg, "MediaID", mediaId);
  AddInt(msg, "RemainTime", remainTime);
  return Send(cmd);
}

// ---- votes ----

HRESULT CConfMsgProcessor::WriteStartVote(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                          const CVoteInfo& vote) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToList(&cmd, srcUserId, dstUsers, 6739);
  // The head comes first and the items after it. Both the name-recording setting and the options
  // are sent, but counts are left out because voting has yet to begin.
  AddVoteHead(msg, vote, vote.RememName);
  AddVoteItems(msg, vote, false);
  return Send(cmd);
}

// Only the vote's id is needed, and the destination is 0 instead of a user list. WriteCloseVote
// has the same layout and differs solely in its inner id.
HRESULT CConfMsgProcessor::WriteStopVote(uint32_t srcUserId, uint32_t voteId) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, 0, 6740);
  AddInt(msg, "ID", voteId);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteCloseVote(uint32_t srcUserId, uint32_t voteId) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, 0, 6741);
  AddInt(msg, "ID", voteId);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteBrdVoteResult(uint32_t srcUserId, const std::vector<uint32_t>& dstUsers,
                                              const CVoteInfo& vote) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToList(&cmd, srcUserId, dstUsers, 6742);
  AddVoteHead(msg, vote, 0u);
  // The totals stand between head and items: all users, those who voted and those who gave up.
  // They are copied from vote as they are, and nothing here checks that they add up.
  AddInt(msg, "UserCount", vote.AllUserCount);
  AddInt(msg, "Voted", vote.VoteUserCount);
  AddInt(msg, "Giveup", vote.GiveupUserCount);
  AddVoteItems(msg, vote, true);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteVoteResult(uint32_t srcUserId, uint32_t dstUserId, uint32_t voteId, bool giveUp,
                                           const VoteResultList& answers) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6743);
  AddInt(msg, "ID", voteId);
  AddInt(msg, "Giveup", giveUp ? 1 : 0);
  // Giving up overrides the answers: the list is ignored even if it is filled, and the message
  // ends after Giveup with value 1.
  if (!giveUp) {
    for (const VoteResultEntry& answer : answers) {
      TiXmlElement* ret = AddChild(msg, "Ret");
      AddInt(ret, "Item", answer.item);
      // A multiple choice repeats Sel within one Ret. An answer for item 1 with options 0 and 2
      // becomes a Ret holding Item 1, Sel 0 and Sel 2.
      for (int32_t sel : answer.options) AddInt(ret, "Sel", sel);
    }
  }
  return Send(cmd);
}

// ---- group rooms ----

HRESULT CConfMsgProcessor::WriteCreateGroupRoom(const std::vector<GroupRoomInfo>& rooms) {
  // One command can create several rooms, each in its own RoomInfo. An empty list is not caught
  // here, so the command then goes out without rooms.
  TiXmlElement cmd = NewCmd(6523);
  for (const GroupRoomInfo& room : rooms) {
    TiXmlElement* e = AddChild(&cmd, "RoomInfo");
    AddText(e, "Theme", room.strTheme);
    AddInt(e, "MaxUserCount", room.dwMaxUserCount);
    // The enable flags are cast to a signed integer to select one AddInt overload explicitly.
    AddInt(e, "EnableJoin", static_cast<int32_t>(room.bEnableJoin));
    AddInt(e, "EnableLeave", static_cast<int32_t>(room.bEnableLeave));
    // std::map iterates in ascending user-id order, as the server expects.
    for (const auto& [userId, right] : room.mapUser) {
      TiXmlElement* u = AddChild(e, "User");
      AddInt(u, "ID", userId);
      AddInt(u, "Right", right);
    }
  }
  return Send(cmd);
}

// The users to move sit directly under the command, next to the RoomID, each with an id and a
// right. The map rules out duplicate users and puts them in ascending id order.
HRESULT CConfMsgProcessor::WriteEnterGroupRoomReq(uint32_t roomId, const std::map<uint32_t, uint32_t>& userRights) {
  TiXmlElement cmd = NewCmd(6524);
  AddInt(&cmd, "RoomID", roomId);
  for (const auto& [userId, right] : userRights) {
    TiXmlElement* u = AddChild(&cmd, "User");
    AddInt(u, "ID", userId);
    AddInt(u, "Right", right);
  }
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteEnterMainRoomReq(const std::vector<uint32_t>& users) {
  TiXmlElement cmd = NewCmd(6526);
  // Ids are repeated directly on the command without a wrapper and without rights, unlike the User
  // elements of WriteEnterGroupRoomReq.
  for (uint32_t id : users) AddInt(&cmd, "UserID", id);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteUserGroupState(uint32_t userId, int32_t groupState) {
  return Send(UserState(userId, "GroupState", groupState));
}

// Takes the session from the caller and calls WriteCmd directly, so the command can go to a
// session other than the one set by SetSessionID.
HRESULT CConfMsgProcessor::WriteCloseGroupRoom(const std::vector<uint32_t>& roomIds, uint16_t sessionId) {
  TiXmlElement cmd = NewCmd(6525);
  for (uint32_t id : roomIds) AddInt(&cmd, "RoomID", id);
  return WriteCmd(cmd, sessionId);
}

// ---- watermark and layouts sent to one user ----

HRESULT CConfMsgProcessor::WriteClientWaterMark(uint32_t srcUserId) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  // The msg has no fields and the destination is 0; the inner id alone makes the request.
  UserDataToOne(&cmd, srcUserId, 0, 6748);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteClientWaterMarkRet(uint32_t srcUserId, uint32_t dstUserId) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6749);
  // Repeats the sender's id inside msg, so code that sees only the inner element still knows who
  // answered.
  AddInt(msg, "UserID", srcUserId);
  return Send(cmd);
}

// Does not use the user-data envelope: the msg is built by hand below DataItem and RoomData in
// command 6519. The nesting is part of the format, with ItemID beside RoomData and the watermark
// fields inside msg.
HRESULT CConfMsgProcessor::WriteWaterMarkStat(int32_t waterMarkState, int32_t timer) {
  TiXmlElement cmd = NewCmd(6519);
  TiXmlElement* item = AddChild(&cmd, "DataItem");
  AddInt(item, "ItemID", 0);
  TiXmlElement* roomData = AddChild(item, "RoomData");
  TiXmlElement* msg = AddChild(roomData, "msg");
  msg->SetAttribute("id", 6750);
  AddInt(msg, "WaterMarkState", waterMarkState);
  AddInt(msg, "Timer", timer);
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteUserWndState(uint32_t srcUserId, uint32_t dstUserId,
                                             const std::vector<WndLayout>& layouts) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6753);
  // Uses the V3 layout writer, not the one behind WriteWndStateList, and passes a fixed 1 as its
  // last argument. An empty list is not rejected here, so the message is still sent.
  confrecords::WriteWndLayoutsV3(msg, layouts, 1);
  return Send(cmd);
}

// ---- phone calls ----

HRESULT CConfMsgProcessor::WriteCallInvitation(const std::vector<CallUserInfo>& users, int32_t callType) {
  // An empty list sends nothing and yields S_FALSE, which SUCCEEDED accepts; WriteHangup does the
  // same.
  if (users.empty()) return S_FALSE;
  TiXmlElement cmd = NewCmd(6741);
  AddInt(&cmd, "CallType", callType);
  for (const CallUserInfo& user : users) {
    TiXmlElement* e = AddChild(&cmd, "ReqCallInfo");
    // A virtual user is sent with callee id 0, so the receiver has to go by the number and
    // nickname. The unsigned zero keeps both branches the same type.
    AddInt(e, "CalleeUserID", user.bVirtualUser != 0 ? 0u : user.dwUserID);
    AddText(e, "CalleeNum", user.strPhoneNumber);
    AddText(e, "CalleeNickName", user.strNickName);
  }
  return Send(cmd);
}

HRESULT CConfMsgProcessor::WriteHangup(const std::vector<CallUserInfo>& users, int32_t callType) {
  if (users.empty()) return S_FALSE;
  TiXmlElement cmd = NewCmd(6743);
  AddInt(&cmd, "CallType", callType);
  TiXmlElement* list = AddChild(&cmd, "ReqCallList");
  // Calls are ended by phone number alone, so users sharing a number cannot be told apart in this
  // command.
  for (const CallUserInfo& user : users) AddText(list, "CalleeNum", user.strPhoneNumber);
  return Send(cmd);
}

// Unlike the invitation and hangup commands, this one names the caller and the room, since there
// is no callee list to work from.
HRESULT CConfMsgProcessor::WriteGetInvitationList(uint32_t callerUserId, uint32_t roomId, int32_t callType) {
  TiXmlElement cmd = NewCmd(6746);
  AddInt(&cmd, "CallType", callType);
  AddInt(&cmd, "CallerUserID", callerUserId);
  AddInt(&cmd, "RoomID", roomId);
  return Send(cmd);
}

// Uses the room-switch command id but is built by hand, because RoomSwitch carries one value and
// mode and number have to arrive together.
HRESULT CConfMsgProcessor::WriteRoomH323VideoParam(int32_t videoMode, int32_t videoNum) {
  TiXmlElement cmd = NewCmd(6510);
  AddInt(&cmd, "H323VideoMode", videoMode);
  AddInt(&cmd, "H323VideoNum", videoNum);
  return Send(cmd);
}

// Sends a set of polling entries to one user, each with its own screen, window and user list. An
// interval of 15 goes out as 15000; the product is 32 bits wide, so at most 4294967 seconds fit.
HRESULT CConfMsgProcessor::WriteVideoPolling(uint32_t srcUserId, uint32_t dstUserId,
                                             const std::vector<VideoPollingEntry>& entries) {
  TiXmlElement cmd = NewCmd(kCmdUserData);
  TiXmlElement* msg = UserDataToOne(&cmd, srcUserId, dstUserId, 6756);
  for (const VideoPollingEntry& entry : entries) {
    TiXmlElement* e = AddChild(msg, "VideoPolling");
    // The entry's value is an attribute of the element itself, while its other properties are
    // children.
    e->SetAttribute("val", static_cast<int>(entry.Value));
    AddInt(e, "Type", entry.Type);
    AddInt(e, "Operation", 1);
    AddText(e, "Name", entry.Name);
    AddInt(e, "Screen", static_cast<int32_t>(entry.Screen));
    AddInt(e, "Window", static_cast<int32_t>(entry.Window));
    // Kept in seconds, sent in milliseconds.
    AddInt(e, "Interval", entry.Interval * 1000u);
    AddInt(e, "Status", static_cast<int32_t>(entry.Status));
    TiXmlElement* users = AddChild(e, "UserList");
    for (uint32_t id : entry.UserIDs) AddInt(users, "UserID", id);
  }
  // Closes the sequence after the last entry. It is written for an empty list as well, so the
  // receiver always gets an end mark.
  AddChild(msg, "VideoPollingEnd");
  return Send(cmd);
}

// Sends nothing and reports success, so S_OK here does not show that a session manager is bound.
HRESULT CConfMsgProcessor::WriteReserved() { return S_OK; }

HRESULT CConfMsgProcessor::WriteInvitationCodeReq() {
  // Written before the command is built, so the attempt shows in the log even if sending fails.
  CONF_LOG(1, "CConfMsgProcessor::WriteInvitationCodeReq.\n");
  TiXmlElement cmd = NewCmd(6534);
  XmlAddValString(&cmd, "InviteCode", "");
  return Send(cmd);
}
