/*
 * Provides the two message builders and the state behind PlatformServer. A handler fills a Json or
 * Cmd and passes it to SendJson or SendXml, which finish the text and go through SendText, so
 * replies are sent and recorded in one place. Impl keys its state by connection, group, user or
 * invitation, and links sessions to groups by id, so an entry that has gone is noticed by a failed
 * lookup.
 */
#pragma once
// What the loopback service platform and its meeting gateway share: the
// JSON and XML they write and read, the command ids, and the server's state,
// which both reach on one listen under one lock.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <tinyxml.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "servers/platform/platformserver.h"
#include "servers/sessionhost/sessionhost.h"

namespace servers::platform {

namespace platformserver_internal {

using Clock = std::chrono::steady_clock;

// -- JSON reading: absent members and members of another kind count as absent --

std::string Str(const rapidjson::Value& o, const char* name);

bool HasStr(const rapidjson::Value& o, const char* name);

int Int(const rapidjson::Value& o, const char* name, int fallback);

uint32_t Uint(const rapidjson::Value& o, const char* name, uint32_t fallback);

// Strings of a member that is an array (non-string entries skipped).
std::vector<std::string> Strings(const rapidjson::Value& o, const char* name);

// -- JSON writing: the envelope first, members in the order they are added,
// compact --
class Json {
 public:
  // Opens the object that Done closes, so a Json is good for one message: add the members, then
  // call Done once. An array or object opened through W() must be closed before that.
  Json(const char* business, int id) : w_(buf_) {
    w_.StartObject();
    w_.Key("business");
    w_.String(business);
    w_.Key("id");
    w_.Int(id);
  }
  Json& S(const char* key, const std::string& value) {
    w_.Key(key);
    w_.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    return *this;
  }
  Json& I(const char* key, int value) {
    w_.Key(key);
    w_.Int(value);
    return *this;
  }
  Json& U(const char* key, uint32_t value) {
    w_.Key(key);
    w_.Uint(value);
    return *this;
  }
  rapidjson::Writer<rapidjson::StringBuffer>& W() { return w_; }
  std::string Done() {
    w_.EndObject();
    return std::string(buf_.GetString(), buf_.GetSize());
  }

 private:
  // Must stay declared before w_, which is constructed on it.
  rapidjson::StringBuffer buf_;
  rapidjson::Writer<rapidjson::StringBuffer> w_;
};

// -- gateway XML: one "cmd" element, each field a child with a "val" --
class Cmd {
 public:
  explicit Cmd(int id) : cmd_("cmd") { cmd_.SetAttribute("id", id); }
  // InsertEndChild stores a copy of the child, so the local element may go out of scope.
  Cmd& S(const char* name, const std::string& value) {
    TiXmlElement child(name);
    child.SetAttribute("val", value);
    cmd_.InsertEndChild(child);
    return *this;
  }
  // The 64-bit parameter takes both int values and unsigned 32-bit ones such as a channel id
  // without changing them.
  Cmd& I(const char* name, int64_t value) { return S(name, std::to_string(value)); }
  // Stream printing leaves out indentation and line breaks. Unlike Json's, this Done changes
  // nothing and can be called again.
  std::string Done() const {
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    cmd_.Accept(&printer);
    return printer.CStr();
  }

 private:
  TiXmlElement cmd_;
};

std::string XmlStr(const TiXmlElement* cmd, const char* name);

int XmlInt(const TiXmlElement* cmd, const char* name, int fallback);

// Command ids.
enum : int {
  kLogin = 10000, kLoginReply = 10001, kLogout = 10002, kLogoutReply = 10003, kForcedLogout = 10004,
  kInvite = 14000, kInviteAnswered = 14001, kInviteIncome = 14002, kInviteAnswer = 14003,
  kInviteCancelled = 14004, kInviteCancel = 14006, kInviteEnded = 14008,
  kJoin = 14100, kJoinReply = 14101, kLeave = 14102, kLeaveReply = 14103, kMediaList = 14109,
  kMemberJoined = 14110, kMemberLeft = 14111,
  kUserPresenceReply = 12001, kUserPresence = 12002, kAllPresenceReply = 12003, kAllPresence = 12004,
  kSetCustomState = 12006, kCompanyPresence = 12119, kCompanyPresenceReply = 12120, kTerminalState = 12123,
  kPublishAsk = 18000, kPublishAnswer = 18001, kRecvOperate = 18002, kRecvOperateReply = 18003,
  kStreamSize = 18004,
  // The server passes a text message on under the id it came with, so 11000 and 11006 occur in
  // both directions; Received and Sent keep them apart.
  kUserMsg = 11000, kUserMsgReply = 11001, kUserMsgReceipt = 11004, kGroupMsg = 11006, kGroupMsgReply = 11007,
  kGroupMsgReceipt = 11010,
  kGwLogin = 8701, kGwLoginReply = 8702, kGwRecv = 8703, kGwRecvReply = 8704, kGwSendEnable = 8705,
  kGwBye = 8709, kGwStreamRecv = 8715, kGwStreamReply = 8716,
};

}  // namespace platformserver_internal

using namespace platformserver_internal;

struct PlatformServer::Impl {
  // State of one connection, created when it opens and kept after a logout so it can log in again.
  // For a gateway session userId is the front user and groupId the meeting's Guid.
  struct Session {
    bool loggedIn = false;
    bool gateway = false;
    uint64_t loginOrder = 0;
    std::string userId, appId, mutexType, clientGuid, customState, extendInfo;
    std::string groupId;  // joined group, "" when none
  };

  using StreamKey = std::tuple<std::string, std::string, int, std::string>;  // group, user, type, media id

  // Carries two numbers: callees know the invitation by `id`, the inviter by its own inviterSeq.
  // If an inviter sends seq_id 7 and the server assigns 5001, callees receive and answer 5001, and
  // the inviter is told of the answer under 7.
  struct Invitation {
    uint32_t id = 0;
    std::string inviter;
    uint16_t inviterSession = 0;
    uint32_t inviterSeq = 0;
    std::string groupId;
    std::vector<std::string> pending;  // callees that have not answered, been cancelled or ended
  };

  struct LoginScript {
    int result = 0;
    std::string guid, state, extend;
  };

  explicit Impl(IComponentFactory* f);

  // ---- records and sending ----
  int64_t NowMs() const;
  void Note(bool sent, uint16_t sid, const std::string& user, bool xml, const std::string& business, int id,
            std::string text);
  void SendText(uint16_t sid, bool xml, const char* business, int id, std::string text);

  // Finishes `j`, so each recipient in a loop needs a new Json.
  void SendJson(uint16_t sid, const char* business, int id, Json& j) { SendText(sid, false, business, id, j.Done()); }
  void SendXml(uint16_t sid, int id, const Cmd& c) { SendText(sid, true, "", id, c.Done()); }

  // ---- sessions, users, groups ----
  Session* Find(uint16_t sid);
  std::vector<uint16_t> JsonSessionsOf(const std::string& user);
  std::vector<uint16_t> SessionsOf(const std::string& user);
  void PushTerminal(uint16_t from, const Session& s, int operation);
  void LeaveGroup(uint16_t sid, Session& s);
  void Logout(uint16_t sid, Session& s);
  void Forget(uint16_t sid, bool closedByPeer);
  const StreamGrant& Grant(const std::string& group, const std::string& user, const Medium& m, bool channel);
  const StreamGrant* FindGrant(const std::string& group, const std::string& user, int type, const std::string& id);
  bool IsMember(const std::string& group, const std::string& user);

  // ---- dispatch ----
  void OnData(uint16_t sid, const char* data, uint32_t len);
  void OnJson(uint16_t sid, Session& s, const std::string& text);
  void OnLogin(uint16_t sid, Session& s, const rapidjson::Document& doc);
  void OnJoin(uint16_t sid, Session& s, const std::string& group);
  void OnLeave(uint16_t sid, Session& s);
  void OnRecvOperate(uint16_t sid, const rapidjson::Document& doc);
  std::vector<CompanyUser> PresenceOf(const std::vector<std::string>& listed, bool useList);
  void Presence(uint16_t sid, int replyId, uint32_t seq, const std::vector<std::string>& listed, bool useList);

  // ---- invitations ----
  void OnInvite(uint16_t sid, Session& s, const rapidjson::Document& doc);
  static bool TakePending(Invitation& inv, const std::string& callee);
  void OnInviteAnswer(Session& s, const rapidjson::Document& doc);
  void EndFor(Invitation& inv, const std::vector<std::string>& callees, int id);
  void OnInviteCancel(Session& s, const rapidjson::Document& doc);

  // ---- text messages ----
  void OnUserMsg(uint16_t sid, Session& s, const rapidjson::Document& doc);
  void OnGroupMsg(uint16_t sid, Session& s, const rapidjson::Document& doc);

  // ---- gateway XML ----
  void OnXml(uint16_t sid, Session& s, const std::string& text);
  void OnGwLogin(uint16_t sid, Session& s, const TiXmlElement* cmd);
  void OnGwRecv(uint16_t sid, Session& s, const TiXmlElement* cmd, int id);

  IComponentFactory* factory;
  // Held for the whole of Start or Stop so that two of them cannot overlap; `lock` guards the
  // data.
  std::mutex startStop;
  Options options;
  Clock::time_point started = Clock::now();
  std::mt19937 rng;

  mutable std::mutex lock;  // everything below
  servers::media::MediaServer* media = nullptr;
  // A map keeps references to an entry valid while others are added or erased, which the handlers
  // need as they hold a Session& while working on further sessions.
  std::map<uint16_t, Session> sessions;
  // Session ids in the order they joined. LeaveGroup erases a group when its last member goes.
  std::map<std::string, std::vector<uint16_t>> groups;
  // Entries stay when a user leaves the group, so finding one does not prove the user is still
  // there.
  std::map<StreamKey, StreamGrant> grants;
  uint32_t streamCount = 0;
  std::map<uint32_t, Invitation> invitations;
  std::vector<uint32_t> invitationOrder;
  // Start does not reset it, so an id from an earlier run is not handed out again by the next.
  uint32_t nextInvitation = 5001;
  uint64_t loginCount = 0;
  std::map<std::string, std::pair<std::string, std::string>> accounts;  // user -> app id, token
  std::map<std::string, LoginScript> loginScripts;
  std::map<std::string, int> joinResults, leaveResults, gatewayResults;
  std::vector<CompanyUser> company;
  std::set<int> silent;
  std::vector<Record> records;
  uint64_t order = 0;

  // Its handlers run with `lock` held.
  servers::sessionhost::SessionHost host;
};

}  // namespace servers::platform
