// Replies of the phone gateway (call invitation, hang-up, call state, call
// list) and the room's invitation code. Every request carries a call type
// that the server echoes; type 1 and type 2 replies reach two different
// families of callback operations, any other type reaches none.
#include <tinyxml.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "conference/calluserinfo.h"
#include "conference/confeventcallback.h"
#include "conference/conflog.h"
#include "conference/confparse.h"
#include "conference/logmask.h"
#include "framework/xmlutil.h"

namespace confparse {
namespace {

using WBASELIB::XmlGetValInt;
using WBASELIB::XmlGetValString;

constexpr int32_t kCallTypeMain = 1;
constexpr int32_t kCallTypeEx = 2;

int32_t ReadInt(TiXmlElement* e, const char* name, int32_t def) {
  int value = def;
  XmlGetValInt(e, name, &value);
  return value;
}

// A gateway user id: a decimal number that may arrive as its unsigned value
// or as the negative "%d" form of it; both give the same 32 bits.
bool ReadUserId(TiXmlElement* e, const char* name, uint32_t* out) {
  const char* text = XmlGetValString(e, name, nullptr, 0);
  if (text == nullptr) return false;
  errno = 0;
  long long value = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE) value = 0;
  *out = static_cast<uint32_t>(value);
  return true;
}

// Maps the CallState of a call-list entry to a call status.
uint32_t StatusFromCallState(int32_t state) {
  switch (state) {
    case 1:
      return callstatus::kAccepted;
    case 2:
      return callstatus::kConnected;
    case 3:
      return callstatus::kListed;
    default:
      return callstatus::kUnavailable;
  }
}

void ParseCallInvitationRep(const ParseContext& ctx) {
  CONF_LOG(1, "ConfMsgParser::ParseCallInvitationReq.\n");
  TiXmlElement* cmd = ctx.cmd;
  const int32_t result = ReadInt(cmd, "OprResult", -1);
  std::vector<CallUserInfo> users;
  for (TiXmlElement* e = cmd->FirstChildElement("ReqCallInfo"); e != nullptr;
       e = e->NextSiblingElement("ReqCallInfo")) {
    uint32_t userId = 0;
    const char* number = XmlGetValString(e, "CalleeNum", nullptr, 0);
    if (!ReadUserId(e, "CalleeUserID", &userId) || number == nullptr) continue;
    CallUserInfo user(number);
    // The gateway's id of the call (the CalleeUserID of its replies).
    user.dwVirtualUserID = userId;
    user.callStatus = callstatus::kUnavailable;
    users.push_back(std::move(user));
  }
  const int32_t callType = ReadInt(cmd, "CallType", kCallTypeMain);
  if (callType == kCallTypeMain) {
    ctx.sink->OnCallInvitationRep(result, users);
  } else if (callType == kCallTypeEx) {
    ctx.sink->OnCallInvitationRepEx(result, users);
  }
}

void ParseHangupRep(const ParseContext& ctx) {
  CONF_LOG(1, "ConfMsgParser::ParseHangupReq.\n");
  TiXmlElement* cmd = ctx.cmd;
  const int32_t result = ReadInt(cmd, "OprResult", -1);
  const char* number = XmlGetValString(cmd, "CalleeNum", nullptr, 0);
  if (number == nullptr) return;
  const CallUserInfo user(number);
  const int32_t callType = ReadInt(cmd, "CallType", kCallTypeMain);
  if (callType == kCallTypeMain) {
    ctx.sink->OnHangupRep(result, user);
  } else if (callType == kCallTypeEx) {
    ctx.sink->OnHangupRepEx(result, user);
  }
}

void ParseCallStatusNotify(const ParseContext& ctx) {
  CONF_LOG(1, "ConfMsgParser::ParseCallStatueNotify.\n");
  TiXmlElement* cmd = ctx.cmd;
  const int32_t state = ReadInt(cmd, "CallState", -1);
  const int32_t cause = ReadInt(cmd, "ReleaseCause", -1);
  const char* numberText = XmlGetValString(cmd, "CalleeNum", nullptr, 0);
  const std::string number = numberText != nullptr ? numberText : "";
  const int32_t callType = ReadInt(cmd, "CallType", kCallTypeMain);
  CONF_LOG(1, "ConfMsgParser::ParseCallStatueNotify:CallState:%d,ReleaseCause:%d,calltype:%d,strCallNum:%s.\n",
           state, cause, callType, conflog::MaskPhoneNumber(number).c_str());
  if (number.empty()) return;
  if (callType == kCallTypeMain) {
    ctx.sink->OnCallStatusNotify(state, number.c_str());
  } else if (callType == kCallTypeEx) {
    ctx.sink->OnCallStatusNotifyEx(state, cause, number.c_str());
  }
}

void ParseCallListRep(const ParseContext& ctx) {
  CONF_LOG(1, "ConfMsgParser::ParseCallListReq.\n");
  TiXmlElement* cmd = ctx.cmd;
  const int32_t result = ReadInt(cmd, "OprResult", -1);
  std::vector<CallUserInfo> users;
  for (TiXmlElement* e = cmd->FirstChildElement("CallInfo"); e != nullptr; e = e->NextSiblingElement("CallInfo")) {
    const char* number = XmlGetValString(e, "CalleeNum", nullptr, 0);
    uint32_t userId = 0;
    if (number == nullptr || !ReadUserId(e, "CalleeUserID", &userId)) continue;
    // An entry without a CallState has no state to report: skipped like 0,
    // rather than inheriting the state of the entry before it.
    const int32_t state = ReadInt(e, "CallState", 0);
    if (state == 0) continue;
    const uint32_t status = StatusFromCallState(state);
    if (status == callstatus::kUnavailable) continue;
    CallUserInfo user(number);
    user.dwVirtualUserID = userId;
    user.callStatus = status;
    users.push_back(std::move(user));
  }
  if (users.empty()) return;
  const int32_t callType = ReadInt(cmd, "CallType", kCallTypeMain);
  if (callType == kCallTypeMain) {
    ctx.sink->OnCallListRep(result, users);
  } else if (callType == kCallTypeEx) {
    ctx.sink->OnCallListRepEx(result, users);
  }
}

void ParseRoomConfigRep(const ParseContext& ctx) {
  CONF_LOG(1, "ConfMsgParser::ParseRoomConfigRep.\n");
  const char* code = XmlGetValString(ctx.cmd, "InviteCode", nullptr, 0);
  if (code == nullptr || code[0] == '\0') return;
  ctx.sink->OnInvitationCodeReq(code);
}

}  // namespace

bool ParsePhoneFamily(const ParseContext& ctx) {
  switch (ctx.cmdId) {
    case 6634:
    case 6742:
    case 6744:
    case 6745:
    case 6747:
      if (ctx.cmd == nullptr || ctx.sink == nullptr) return true;
      break;
    default:
      return false;
  }
  switch (ctx.cmdId) {
    case 6634:
      ParseRoomConfigRep(ctx);
      return true;
    case 6742:
      ParseCallInvitationRep(ctx);
      return true;
    case 6744:
      ParseHangupRep(ctx);
      return true;
    case 6745:
      ParseCallStatusNotify(ctx);
      return true;
    case 6747:
      ParseCallListRep(ctx);
      return true;
    default:
      return false;
  }
}

}  // namespace confparse
