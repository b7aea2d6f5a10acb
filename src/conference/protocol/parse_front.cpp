// Replies of the entrance server and of the front login server.
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "conference/confeventcallback.h"
#include "conference/conflog.h"
#include "conference/confparse.h"
#include "conference/frontrecords.h"
#include "conference/joinstage.h"
#include "conference/logmask.h"
#include "framework/xmlutil.h"
#include "parse_internal.h"

using WBASELIB::XmlGetValInt;
using WBASELIB::XmlGetValString;

namespace {

constexpr uint16_t kEntranceConfigRep = 1100;
constexpr uint16_t kFrontUserLoginRep = 30001;
constexpr uint16_t kFrontRoomListRep = 30003;
constexpr uint16_t kFrontRoomLoginRep = 30005;
constexpr uint16_t kFrontRoomLogoutRep = 30009;
constexpr uint16_t kFrontUserLogoutRep = 30011;

// Join stages whose end these replies mark.
constexpr int kStageFrontUserLogin = 5;
constexpr int kStageFrontRoomList = 6;
constexpr int kStageFrontRoomLogin = 7;

using confxml::GetInt;

// A reply without Result reads as -1, which the callers treat as a failure because they test for
// 0.
int32_t ReadResult(TiXmlElement* cmd) {
  int32_t result = -1;
  GetInt(cmd, "Result", &result);
  return result;
}

// An absent child leaves the target untouched, so the record's own default survives and no null
// pointer is assigned to the string.
void GetText(TiXmlElement* e, const char* name, std::string* out) {
  if (const char* v = XmlGetValString(e, name, nullptr, 0)) *out = v;
}

// Hands the sink the address twice: as sent in addr, and without its scheme in info. Both platform
// and addr are null when their child is absent.
void ParseEntranceConfigRep(const confparse::ParseContext& ctx) {
  CONF_LOG(2, "ParseEntranceConfigRep:%s\n", conflog::MaskCommandText(ctx.text).c_str());
  TiXmlElement* cmd = ctx.cmd;
  const char* platform = XmlGetValString(cmd, "PlatformType", nullptr, 0);
  const char* addr = XmlGetValString(cmd, "ConfigCenterAddr", nullptr, 0);
  EntranceConfigInfo info;
  if (addr != nullptr) {
    const char* slashes = std::strstr(addr, "//");
    info.ConfigCenterAddr = slashes != nullptr ? slashes + 2 : addr;
  }
  for (TiXmlElement* e = cmd->FirstChildElement("ConfigCenterResolve"); e != nullptr;
       e = e->NextSiblingElement("ConfigCenterResolve")) {
    const char* val = e->Attribute("val");
    // An entry with no val ends the list, whereas the malformed texts checked below only skip
    // their own entry.
    if (val == nullptr) break;
    const std::string text(val);
    // Only the first colon separates the key, so the values may contain colons themselves.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) continue;
    // atoi gives 0 for text that is no number, which is why key 0 is rejected.
    const int key = std::atoi(text.substr(0, colon).c_str());
    if (key == 0) continue;
    const std::string list = text.substr(colon + 1);
    if (list.empty()) continue;
    EntranceResolveEntry entry;
    entry.Key = key;
    size_t start = 0;
    // Splits at commas and keeps empty pieces: "7:a,b" gives key 7 with "a" and "b", while "7:a,"
    // gives "a" and an empty value.
    for (;;) {
      const size_t comma = list.find(',', start);
      entry.Values.push_back(list.substr(start, comma == std::string::npos ? std::string::npos
                                                                           : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    info.Resolves.push_back(std::move(entry));
  }
  ctx.sink->OnEntranceConfigRep(platform, addr, info);
}

// On a failure the sink still gets the result, together with a default-constructed info.
void ParseFrontUserLoginRep(const confparse::ParseContext& ctx) {
  CONF_LOG(2, "ParseFrontUserLoginRep:%s\n", conflog::MaskCommandText(ctx.text).c_str());
  TiXmlElement* cmd = ctx.cmd;
  const int32_t result = ReadResult(cmd);
  FrontUserLoginInfo info;
  if (result == 0) {
    const char* node = XmlGetValString(cmd, "LocalNodeID", nullptr, 0);
    if (node == nullptr) return;  // a success without the node id cannot be used
    info.LocalNodeID = node;
    GetInt(cmd, "LocalUserID", &info.LocalUserID);
  }
  // The stage is ended before the sink is called, so work done in the callback comes after it.
  JoinStageTimer::End(kStageFrontUserLogin, result);
  ctx.sink->OnFrontUserLoginRep(result, info);
}

void ParseFrontRoomListRep(const confparse::ParseContext& ctx) {
  TiXmlElement* cmd = ctx.cmd;
  const int32_t result = ReadResult(cmd);
  JoinStageTimer::End(kStageFrontRoomList, result);
  std::vector<FrontRoomInfo> rooms;
  if (result != 0) {
    // A failure is still reported, with an empty list, so the requester learns the result.
    ctx.sink->OnFrontRoomListRep(result, rooms, false);
    return;
  }
  const char* nodeId = XmlGetValString(cmd, "RoomNodeID", nullptr, 0);
  // Rooms carry no node id of their own and take it from the reply, so a success without one
  // produces no callback.
  if (nodeId == nullptr) return;
  int topNode = 0;
  // The flag belongs to the whole reply; it is copied into each room and also passed to the sink
  // separately. Absent means false.
  const bool isTop = XmlGetValInt(cmd, "IsTopNode", &topNode) != nullptr && topNode != 0;
  for (TiXmlElement* e = cmd->FirstChildElement("RoomInfo"); e != nullptr;
       e = e->NextSiblingElement("RoomInfo")) {
    // A fresh record per element keeps values of one room from showing up in the next when a child
    // is absent.
    FrontRoomInfo room;
    room.RoomNodeID = nodeId;
    GetText(e, "Name", &room.Name);
    GetInt(e, "RoomAppID", &room.RoomAppID);
    GetInt(e, "MaxUserCount", &room.MaxUserCount);
    GetInt(e, "CurUserCount", &room.CurUserCount);
    GetInt(e, "RoomID", &room.RoomID);
    room.TopNode = isTop;
    rooms.push_back(std::move(room));
  }
  ctx.sink->OnFrontRoomListRep(result, rooms, isTop);
}

void ParseFrontRoomLoginRep(const confparse::ParseContext& ctx) {
  CONF_LOG(2, "ParseFrontRoomLoginRep:%s\n", conflog::MaskCommandText(ctx.text).c_str());
  TiXmlElement* cmd = ctx.cmd;
  const int32_t result = ReadResult(cmd);
  JoinStageTimer::End(kStageFrontRoomLogin, result);
  FrontRoomLoginInfo info;
  // The details are read only on success; a failure reports the result with a default info.
  if (result == 0) {
    GetText(cmd, "RoomNodeID", &info.RoomNodeID);
    GetInt(cmd, "RoomID", &info.RoomID);
    // A server that sends no RealRoomID means the room itself, so RoomID must be read before this
    // line.
    if (!GetInt(cmd, "RealRoomID", &info.RealRoomID)) info.RealRoomID = info.RoomID;
    GetInt(cmd, "UserRight", &info.UserRight);
    GetInt(cmd, "RoomVerifyMode", &info.RoomVerifyMode);
    GetInt(cmd, "RoomUserID", &info.RoomUserID);
    GetText(cmd, "RoomSrvNodeID", &info.RoomSrvNodeID);
    GetText(cmd, "Token", &info.Token);
    for (TiXmlElement* e = cmd->FirstChildElement("Server"); e != nullptr;
         e = e->NextSiblingElement("Server")) {
      const char* srvAddr = XmlGetValString(e, "SrvAddr", nullptr, 0);
      const char* srvName = XmlGetValString(e, "SrvName", nullptr, 0);
      // A server is usable only with both address and name; an incomplete one is skipped and the
      // later ones are still read.
      if (srvAddr == nullptr || srvName == nullptr) continue;
      info.Servers.push_back(FrontServerInfo{srvAddr, srvName});
    }
  }
  ctx.sink->OnFrontRoomLoginRep(result, info);
}

}  // namespace

namespace confparse {

// Returns true when the id belongs to this family, even if the handler dropped the reply as
// incomplete, and false for other ids. Neither ctx.cmd nor ctx.sink is checked here, so the caller
// must supply both. The two logout replies are reported by their arrival alone; no field of theirs
// is read.
bool ParseFrontFamily(const ParseContext& ctx) {
  switch (ctx.cmdId) {
    case kEntranceConfigRep:
      ParseEntranceConfigRep(ctx);
      return true;
    case kFrontUserLoginRep:
      ParseFrontUserLoginRep(ctx);
      return true;
    case kFrontRoomListRep:
      ParseFrontRoomListRep(ctx);
      return true;
    case kFrontRoomLoginRep:
      ParseFrontRoomLoginRep(ctx);
      return true;
    case kFrontRoomLogoutRep:
      ctx.sink->OnFrontRoomLogoutRep();
      return true;
    case kFrontUserLogoutRep:
      ctx.sink->OnFrontUserLogoutRep();
      return true;
    default:
      return false;
  }
}

}  // namespace confparse
