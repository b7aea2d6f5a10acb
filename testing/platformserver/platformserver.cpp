/*
 * Plays the platform end of a meeting protocol for tests: clients connect through a SessionHost,
 * log in, join groups, receive stream tokens, query presence, invite users and exchange texts. A
 * message enters at OnData, goes to the JSON or XML dispatcher by its first character, is
 * recorded, and is then handled by code that changes the shared maps and replies through SendText,
 * which records as well. One mutex guards those maps: the host's handlers run with it held, while
 * the public methods take it themselves. Tests script results, inject events and wait on records
 * or login state.
 */
#include "platformserver/platformserver.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "testing/mediaserver.h"
#include "testing/sessionhost.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// -- JSON reading: absent members and members of another kind count as absent --

std::string Str(const rapidjson::Value& o, const char* name) {
  // The value must be a JSON object, because FindMember asserts on other kinds. OnJson checks this
  // for the document and OnInvite for each callee entry.
  auto it = o.FindMember(name);
  if (it == o.MemberEnd() || !it->value.IsString()) return std::string();
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// Tells a string member that is present but empty from one that is absent, which Str cannot do.
bool HasStr(const rapidjson::Value& o, const char* name) {
  auto it = o.FindMember(name);
  return it != o.MemberEnd() && it->value.IsString();
}

int Int(const rapidjson::Value& o, const char* name, int fallback) {
  auto it = o.FindMember(name);
  // IsInt also rejects fractions and numbers outside the int range, so 1.5 or 3000000000 gives the
  // fallback.
  if (it == o.MemberEnd() || !it->value.IsInt()) return fallback;
  return it->value.GetInt();
}

uint32_t Uint(const rapidjson::Value& o, const char* name, uint32_t fallback) {
  auto it = o.FindMember(name);
  // A negative number is not a uint, so -1 gives the fallback instead of wrapping round.
  if (it == o.MemberEnd() || !it->value.IsUint()) return fallback;
  return it->value.GetUint();
}

// Strings of a member that is an array (non-string entries skipped).
std::vector<std::string> Strings(const rapidjson::Value& o, const char* name) {
  std::vector<std::string> out;
  auto it = o.FindMember(name);
  if (it == o.MemberEnd() || !it->value.IsArray()) return out;
  for (const auto& v : it->value.GetArray())
    if (v.IsString()) out.emplace_back(v.GetString(), v.GetStringLength());
  return out;
}

// -- JSON writing: the envelope first, members in the order they are added,
// compact --
class Json {
 public:
  // Opens the object and leaves it open, so the two envelope members come first and later calls
  // append behind them.
  Json(const char* business, int id) : w_(buf_) {
    w_.StartObject();
    w_.Key("business");
    w_.String(business);
    w_.Key("id");
    w_.Int(id);
  }
  Json& S(const char* key, const std::string& value) {
    w_.Key(key);
    // The length is passed along so that a value holding a NUL character is written whole.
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
  // Gives direct access for nested arrays and objects. The caller must close whatever it opens
  // before Done closes the outer object.
  rapidjson::Writer<rapidjson::StringBuffer>& W() { return w_; }
  std::string Done() {
    // Closes the object opened in the constructor, so Done may be called once per Json. Loops that
    // send to several sessions therefore build a new one for each.
    w_.EndObject();
    return std::string(buf_.GetString(), buf_.GetSize());
  }

 private:
  // Must stay declared before the writer, which is constructed with a reference to it.
  rapidjson::StringBuffer buf_;
  rapidjson::Writer<rapidjson::StringBuffer> w_;
};

// -- gateway XML: one "cmd" element, each field a child with a "val" --
class Cmd {
 public:
  explicit Cmd(int id) : cmd_("cmd") { cmd_.SetAttribute("id", id); }
  Cmd& S(const char* name, const std::string& value) {
    TiXmlElement child(name);
    child.SetAttribute("val", value);
    // InsertEndChild stores a clone, so the local element may go out of scope here.
    cmd_.InsertEndChild(child);
    return *this;
  }
  Cmd& I(const char* name, int64_t value) { return S(name, std::to_string(value)); }
  std::string Done() const {
    TiXmlPrinter printer;
    // Stream printing leaves out indentation and line breaks, so the command becomes one compact
    // line.
    printer.SetStreamPrinting();
    cmd_.Accept(&printer);
    return printer.CStr();
  }

 private:
  TiXmlElement cmd_;
};

std::string XmlStr(const TiXmlElement* cmd, const char* name) {
  const TiXmlElement* child = cmd->FirstChildElement(name);
  // A missing child and a child without "val" both end up as an empty string.
  const char* v = child != nullptr ? child->Attribute("val") : nullptr;
  return v != nullptr ? std::string(v) : std::string();
}

int XmlInt(const TiXmlElement* cmd, const char* name, int fallback) {
  const TiXmlElement* child = cmd->FirstChildElement(name);
  int v = 0;
  // The fallback covers a missing child, a missing "val" and a "val" that does not read as a
  // number.
  if (child == nullptr || child->QueryIntAttribute("val", &v) != TIXML_SUCCESS) return fallback;
  return v;
}

// Command ids.
enum : int {
  // JSON and XML commands share this number space, and kPublishAsk is sent in both forms. Replies
  // mostly follow their request by one, but the presence queries 12002 and 12004 are answered by
  // 12001 and 12003, the ids just below them.
  kLogin = 10000, kLoginReply = 10001, kLogout = 10002, kLogoutReply = 10003, kForcedLogout = 10004,
  kInvite = 14000, kInviteAnswered = 14001, kInviteIncome = 14002, kInviteAnswer = 14003,
  kInviteCancelled = 14004, kInviteCancel = 14006, kInviteEnded = 14008,
  kJoin = 14100, kJoinReply = 14101, kLeave = 14102, kLeaveReply = 14103, kMediaList = 14109,
  kMemberJoined = 14110, kMemberLeft = 14111,
  kUserPresenceReply = 12001, kUserPresence = 12002, kAllPresenceReply = 12003, kAllPresence = 12004,
  kSetCustomState = 12006, kCompanyPresence = 12119, kCompanyPresenceReply = 12120, kTerminalState = 12123,
  kPublishAsk = 18000, kPublishAnswer = 18001, kRecvOperate = 18002, kRecvOperateReply = 18003,
  kStreamSize = 18004,
  kUserMsg = 11000, kUserMsgReply = 11001, kUserMsgReceipt = 11004, kGroupMsg = 11006, kGroupMsgReply = 11007,
  kGroupMsgReceipt = 11010,
  kGwLogin = 8701, kGwLoginReply = 8702, kGwRecv = 8703, kGwRecvReply = 8704, kGwSendEnable = 8705,
  kGwBye = 8709, kGwStreamRecv = 8715, kGwStreamReply = 8716,
};

}  // namespace

struct TestPlatformServer::Impl {
  // One entry per open connection, created on connect and present before any login. Logout resets
  // only the login flag and the group, so the user fields may hold an earlier login's values and
  // loggedIn has to be checked with them.
  struct Session {
    bool loggedIn = false;
    bool gateway = false;
    // Taken from loginCount at login. PresenceOf sorts by it, since the map itself is ordered by
    // session id.
    uint64_t loginOrder = 0;
    std::string userId, appId, mutexType, clientGuid, customState, extendInfo;
    std::string groupId;  // joined group, "" when none
  };

  using StreamKey = std::tuple<std::string, std::string, int, std::string>;  // group, user, type, media id

  // Links two numbers for one invitation: the inviter knows it by the seq it chose, the callees by
  // the id given here. If an inviter sends seq 7 and gets invitation 5001, callees see and answer
  // 5001, and the answer is passed back as 7.
  struct Invitation {
    uint32_t id = 0;
    std::string inviter;
    uint16_t inviterSession = 0;
    uint32_t inviterSeq = 0;
    std::string groupId;
    std::vector<std::string> pending;  // callees that have not answered, been cancelled or ended
  };

  // A prepared login answer that replaces the account and conflict checks. Result 0 logs the user
  // in even without an account.
  struct LoginScript {
    int result = 0;
    std::string guid, state, extend;
  };

  // The three handlers are connect, data and close. Connecting creates an empty session through
  // operator[]; closing calls Forget with closedByPeer set, so the host is not asked to close a
  // connection that has already gone.
  explicit Impl(IComponentFactory* f)
      : factory(f),
        rng(std::random_device{}()),
        host(f, lock,
             SessionHost::Handlers{[this](uint16_t id) { sessions[id]; },
                                   [this](uint16_t id, const uint8_t* data, uint32_t len) {
                                     OnData(id, reinterpret_cast<const char*>(data), len);
                                   },
                                   [this](uint16_t id) { Forget(id, true); }}) {}

  // ---- records and sending ----
  int64_t NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  }

  void Note(bool sent, uint16_t sid, const std::string& user, bool xml, const std::string& business, int id,
            std::string text) {
    Record r;
    // Counts from 1 after a Start. ClearRecords leaves the counter alone, so records made later
    // still get higher numbers.
    r.order = ++order;
    r.sent = sent;
    r.sessionId = sid;
    r.userId = user;
    r.xml = xml;
    r.business = business;
    r.id = id;
    r.text = std::move(text);
    r.atMs = NowMs();
    records.push_back(std::move(r));
  }

  void SendText(uint16_t sid, bool xml, const char* business, int id, std::string text) {
    // When the host is not running, nothing is sent and nothing is recorded.
    if (!host.Running()) return;
    host.Send(sid, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    auto it = sessions.find(sid);
    // The record carries the user the session holds at this moment. The reply to a refused first
    // login therefore has an empty user, although the request itself was recorded under the name
    // it claimed. The text is moved here, after Send has read it.
    Note(true, sid, it != sessions.end() ? it->second.userId : std::string(), xml, business, id, std::move(text));
  }

  // Finishes the Json by calling Done, so the same object cannot be sent a second time.
  void SendJson(uint16_t sid, const char* business, int id, Json& j) { SendText(sid, false, business, id, j.Done()); }
  void SendXml(uint16_t sid, int id, const Cmd& c) { SendText(sid, true, "", id, c.Done()); }

  // ---- sessions, users, groups ----
  Session* Find(uint16_t sid) {
    // The pointer stays usable while other sessions are added or removed, because map nodes do not
    // move. It ends with the erase in Forget.
    auto it = sessions.find(sid);
    return it != sessions.end() ? &it->second : nullptr;
  }

  // Logged-in JSON sessions of a user.
  std::vector<uint16_t> JsonSessionsOf(const std::string& user) {
    // Session ids are returned by value, so a caller can log sessions out or drop them while
    // walking the result.
    std::vector<uint16_t> out;
    for (auto& [sid, s] : sessions)
      if (s.loggedIn && !s.gateway && s.userId == user) out.push_back(sid);
    return out;
  }

  // Unlike JsonSessionsOf, this includes gateway sessions.
  std::vector<uint16_t> SessionsOf(const std::string& user) {
    std::vector<uint16_t> out;
    for (auto& [sid, s] : sessions)
      if (s.loggedIn && s.userId == user) out.push_back(sid);
    return out;
  }

  void PushTerminal(uint16_t from, const Session& s, int operation) {
    for (auto& [sid, other] : sessions) {
      // Receivers are the logged-in JSON sessions apart from the one concerned, including other
      // sessions of the same user. Operation 1 is used for a login or a changed custom state, 0
      // for a logout.
      if (sid == from || !other.loggedIn || other.gateway) continue;
      Json j("PS", kTerminalState);
      j.S("user_id", s.userId).I("operation", operation).S("mutex_type", s.mutexType).S("custom_state", s.customState)
          .S("extend_info", s.extendInfo);
      SendJson(sid, "PS", kTerminalState, j);
    }
  }

  void LeaveGroup(uint16_t sid, Session& s) {
    // Makes a repeated call harmless: once groupId is empty there is nobody left to tell.
    if (s.groupId.empty()) return;
    auto git = groups.find(s.groupId);
    if (git != groups.end()) {
      auto& members = git->second;
      // The leaver is taken out before the loop, so it gets no notice about itself.
      members.erase(std::remove(members.begin(), members.end(), sid), members.end());
      for (uint16_t m : members) {
        Session* o = Find(m);
        if (o == nullptr || o->gateway) continue;
        Json j("GS", kMemberLeft);
        j.S("user_id", s.userId);
        SendJson(m, "GS", kMemberLeft, j);
      }
      // Empty groups are removed from the map. This has to follow the loop, because members refers
      // into the erased entry.
      if (members.empty()) groups.erase(git);
    }
    s.groupId.clear();
  }

  // Ends a session's login: leaves its group, tells the others.
  void Logout(uint16_t sid, Session& s) {
    // Lets callers log out a session without checking first, and keeps the notices from going out
    // twice. The connection stays open, so the client may log in again on it.
    if (!s.loggedIn) return;
    LeaveGroup(sid, s);
    s.loggedIn = false;
    if (!s.gateway) PushTerminal(sid, s, 0);
  }

  void Forget(uint16_t sid, bool closedByPeer) {
    auto it = sessions.find(sid);
    if (it == sessions.end()) return;
    // Logout runs while the entry still exists, since the group and terminal notices are built
    // from it.
    Logout(sid, it->second);
    // Erased before Close, so a second Forget for the same id finds nothing and returns.
    sessions.erase(it);
    if (!closedByPeer) host.Close(sid);
  }

  // Creates the stream names and tokens for one medium of one user in one group, or returns those
  // made earlier. The returned reference points into a map node and holds until Start clears the
  // grants.
  const StreamGrant& Grant(const std::string& group, const std::string& user, const Medium& m, bool channel) {
    StreamKey key{group, user, m.type, m.id};
    auto it = grants.find(key);
    // A user who rejoins gets the same tokens again. The channel flag has no effect on a grant
    // that already exists.
    if (it != grants.end()) return it->second;
    StreamGrant g;
    // The first grant has n = 1 and so gets stream "st-1", tokens starting "pub-1-" and "sub-1-",
    // and channel 301.
    const uint32_t n = ++streamCount;
    char text[64];
    std::snprintf(text, sizeof(text), "st-%u", n);
    g.streamId = text;
    std::snprintf(text, sizeof(text), "pub-%u-%08x", n, static_cast<unsigned>(rng()));
    g.publishToken = text;
    std::snprintf(text, sizeof(text), "sub-%u-%08x", n, static_cast<unsigned>(rng()));
    g.subscribeToken = text;
    g.channelId = 300 + n;
    // The mask keeps the code between 0 and 2147483647, so it also fits a signed 32-bit integer.
    g.channelCheckCode = static_cast<uint32_t>(rng() & 0x7FFFFFFF);
    // A channel grant uses its channel number as stream id, such as "301". SetMediaServer relies
    // on this equality to recognise and skip such grants.
    if (channel) g.streamId = std::to_string(g.channelId);
    // The media server learns the tokens here, before the caller sends them to the client that
    // will publish with them.
    if (media != nullptr && !channel) media->SetStreamTokens(g.streamId, g.publishToken, g.subscribeToken);
    return grants.emplace(key, g).first->second;
  }

  const StreamGrant* FindGrant(const std::string& group, const std::string& user, int type, const std::string& id) {
    // Looks up without creating, so asking for an unknown stream leaves the grant table unchanged.
    auto it = grants.find(StreamKey{group, user, type, id});
    return it != grants.end() ? &it->second : nullptr;
  }

  // Grants stay in the table after a user leaves, so callers combine this check with FindGrant to
  // refuse streams of users no longer in the group.
  bool IsMember(const std::string& group, const std::string& user) {
    auto git = groups.find(group);
    if (git == groups.end()) return false;
    for (uint16_t m : git->second) {
      Session* s = Find(m);
      if (s != nullptr && s->userId == user) return true;
    }
    return false;
  }

  // ---- dispatch ----
  void OnData(uint16_t sid, const char* data, uint32_t len) {
    Session& s = sessions[sid];
    std::string text(data, len);
    // An empty message is possible here: text[0] is then the terminating NUL, so it goes to
    // OnJson, fails to parse and is recorded with id -1.
    if (text[0] == '<') {
      OnXml(sid, s, text);
    } else {
      OnJson(sid, s, text);
    }
  }

  void OnJson(uint16_t sid, Session& s, const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    // The order of the tests matters. Member lookups need an object, and doc["id"] asserts if the
    // member does not exist.
    const bool ok = !doc.HasParseError() && doc.IsObject() && HasStr(doc, "business") && doc.HasMember("id") &&
                    doc["id"].IsInt();
    if (!ok) {
      Note(false, sid, s.userId, false, std::string(), -1, text);
      return;
    }
    const std::string business = Str(doc, "business");
    const int id = doc["id"].GetInt();
    // Recorded before the silent and login checks, so ignored messages can still be waited for. A
    // login is filed under the user it names, because the session does not have that user yet.
    Note(false, sid, id == kLogin ? Str(doc, "user_id") : s.userId, false, business, id, text);
    if (silent.count(id) > 0) return;
    // Handled ahead of the login check below, and also accepted on a session that is already
    // logged in.
    if (id == kLogin) {
      OnLogin(sid, s, doc);
      return;
    }
    // Everything else needs a login on this session.
    if (!s.loggedIn || s.gateway) return;
    switch (id) {
      case kLogout: {
        Json j("BASE", kLogoutReply);
        // The reply leaves before Logout, so it precedes the member-left and terminal notices in
        // the records.
        SendJson(sid, "BASE", kLogoutReply, j);
        Logout(sid, s);
        break;
      }
      case kJoin: OnJoin(sid, s, Str(doc, "group_id")); break;
      case kLeave: OnLeave(sid, s); break;
      // The last argument says whether the list applies. An empty user_ids list thus yields an
      // empty answer, not the whole company.
      case kUserPresence: Presence(sid, kUserPresenceReply, Uint(doc, "seq_id", 4097), Strings(doc, "user_ids"), true); break;
      case kAllPresence: Presence(sid, kAllPresenceReply, Uint(doc, "seq_id", 4097), {}, false); break;
      case kCompanyPresence: Presence(sid, kCompanyPresenceReply, Uint(doc, "seq_id", 4097), {}, false); break;
      case kSetCustomState:
        // Stored in the session first, because PushTerminal and later presence answers read it
        // from there.
        s.customState = Str(doc, "custom_state");
        PushTerminal(sid, s, 1);
        break;
      case kRecvOperate: OnRecvOperate(sid, doc); break;
      case kInvite: OnInvite(sid, s, doc); break;
      case kInviteAnswer: OnInviteAnswer(s, doc); break;
      case kInviteCancel: OnInviteCancel(s, doc); break;
      case kUserMsg: OnUserMsg(sid, s, doc); break;
      case kGroupMsg: OnGroupMsg(sid, s, doc); break;
      default: break;  // 18001, 18004, 11004, 11010 and the rest: recorded only
    }
  }

  // Decides the answer first, then ends logins that must give way, updates this session, replies,
  // and finally tells the other sessions. An answer other than 0 leaves the session logged out.
  void OnLogin(uint16_t sid, Session& s, const rapidjson::Document& doc) {
    const std::string user = Str(doc, "user_id");
    const std::string app = Str(doc, "app_id");
    const std::string token = Str(doc, "token");
    const std::string mutex = Str(doc, "mutex_type");
    const std::string guid = Str(doc, "client_guid");
    const int force = Int(doc, "force_login", 0);
    LoginScript answer;
    auto script = loginScripts.find(user);
    if (script != loginScripts.end()) {
      // A script skips the takeover as well, so with result 0 earlier sessions of the same user
      // and mutex type stay logged in.
      answer = script->second;
    } else {
      auto acc = accounts.find(user);
      // The lookup result is tested before it is read. App id and token must both match the
      // account exactly.
      if (user.empty() || acc == accounts.end() || acc->second.first != app || acc->second.second != token) {
        // The refusal and conflict results in the options have to be non-zero, because 0 is
        // treated as success further down.
        answer.result = options.refusalResult;
      } else {
        // Another device on the same kind of terminal is a conflict unless
        // the login forces its way in; the same device simply takes over.
        for (auto& [other, o] : sessions) {
          // The first pass only looks for a conflict, so a refused login disturbs nobody else. Say
          // guid A is logged in on some mutex type: a login there with guid B and force_login 0 is
          // refused and told A's guid and state, while with force_login 1 it goes on to the
          // takeover.
          if (other == sid || !o.loggedIn || o.gateway || o.userId != user || o.mutexType != mutex) continue;
          if (o.clientGuid != guid && force == 0) {
            answer.result = options.conflictResult;
            answer.guid = o.clientGuid;
            answer.state = o.customState;
            answer.extend = o.extendInfo;
            break;
          }
        }
        if (answer.result == 0) {
          std::vector<uint16_t> replaced;
          for (auto& [other, o] : sessions)
            if (other != sid && o.loggedIn && !o.gateway && o.userId == user && o.mutexType == mutex)
              replaced.push_back(other);
          for (uint16_t other : replaced) {
            Session& o = sessions[other];
            // Only a different device is sent the forced logout. The same device's earlier session
            // is logged out without that message.
            if (o.clientGuid != guid) {
              Json j("BASE", kForcedLogout);
              SendJson(other, "BASE", kForcedLogout, j);
            }
            Logout(other, o);
          }
        }
      }
    }
    Json j("BASE", kLoginReply);
    j.I("result", answer.result).S("logined_client_guid", answer.guid).S("logined_custom_state", answer.state)
        .S("logined_extend_info", answer.extend);
    // Must come before the fields are overwritten, so the notices name the previous user. The
    // earlier login ends even when the new one was refused.
    if (s.loggedIn) Logout(sid, s);
    if (answer.result == 0) {
      s.loggedIn = true;
      s.gateway = false;
      s.loginOrder = ++loginCount;
      s.userId = user;
      s.appId = app;
      s.mutexType = mutex;
      s.clientGuid = guid;
      // Custom state does not carry over from an earlier login. It stays empty until the client
      // sets it.
      s.customState.clear();
      s.extendInfo = Str(doc, "extend_info");
    }
    SendJson(sid, "BASE", kLoginReply, j);
    if (answer.result == 0) PushTerminal(sid, s, 1);
  }

  void OnJoin(uint16_t sid, Session& s, const std::string& group) {
    auto scripted = joinResults.find(s.userId);
    // A scripted result decides first. The code 1000006 is used when no failure is scripted but
    // the group id is empty.
    const int result = scripted != joinResults.end() ? scripted->second : 0;
    if (result != 0 || group.empty()) {
      Json j("GS", kJoinReply);
      j.I("result", result != 0 ? result : 1000006);
      SendJson(sid, "GS", kJoinReply, j);
      return;
    }
    // A repeated join of the same group is answered again but announced once.
    const bool fresh = s.groupId != group;
    if (fresh) {
      // A session is in one group at a time. Leaving first also matters because LeaveGroup finds
      // the old group through groupId, which is overwritten below.
      LeaveGroup(sid, s);
      groups[group].push_back(sid);
      s.groupId = group;
    }
    {
      Json j("GS", kJoinReply);
      j.I("result", 0);
      SendJson(sid, "GS", kJoinReply, j);
    }
    // The members already there and what they publish.
    {
      Json j("GS", kMediaList);
      auto& w = j.W();
      w.Key("user_info");
      w.StartArray();
      for (uint16_t m : groups[group]) {
        Session* o = Find(m);
        // Gateway members are listed to the newcomer, although they receive no JSON notices
        // themselves.
        if (m == sid || o == nullptr) continue;
        w.StartObject();
        w.Key("user_id");
        w.String(o->userId.c_str());
        w.Key("media_info");
        w.StartArray();
        // The list comes from the configured media and is the same for each member, whether or not
        // a stream was granted.
        for (const Medium& md : options.media) {
          w.StartObject();
          w.Key("media_id");
          w.String(md.id.c_str());
          w.Key("media_type");
          w.Int(md.type);
          w.EndObject();
        }
        w.EndArray();
        w.EndObject();
      }
      w.EndArray();
      SendJson(sid, "GS", kMediaList, j);
    }
    for (uint16_t m : groups[group]) {
      Session* o = Find(m);
      if (!fresh || m == sid || o == nullptr || o->gateway) continue;
      Json j("GS", kMemberJoined);
      j.S("user_id", s.userId);
      SendJson(m, "GS", kMemberJoined, j);
    }
    for (const Medium& md : options.media) {
      // Grant has already handed new tokens to the media server, if one is set, by the time the
      // client is asked to publish.
      const StreamGrant& g = Grant(group, s.userId, md, false);
      Json j("SS", kPublishAsk);
      j.S("stream_id", g.streamId).S("publish_token", g.publishToken).S("stream_server", options.streamServer)
          .S("media_id", md.id).I("media_type", md.type).S("group_id", group).S("user_id", s.userId).I("send", 1);
      SendJson(sid, "SS", kPublishAsk, j);
    }
  }

  void OnLeave(uint16_t sid, Session& s) {
    auto scripted = leaveResults.find(s.userId);
    const int result = scripted != leaveResults.end() ? scripted->second : 0;
    Json j("GS", kLeaveReply);
    j.I("result", result);
    SendJson(sid, "GS", kLeaveReply, j);
    // A scripted failure leaves the session in its group, so the members are not told. Leaving
    // without being in a group is still answered.
    if (result == 0) LeaveGroup(sid, s);
  }

  void OnRecvOperate(uint16_t sid, const rapidjson::Document& doc) {
    const std::string group = Str(doc, "group_id");
    const std::string publisher = Str(doc, "user_id");
    const int type = Int(doc, "media_type", -1);
    const std::string mediaId = Str(doc, "media_id");
    // The publisher must be in the group now and hold a grant for exactly this medium. Otherwise
    // the stream fields are empty and the result is 1.
    const StreamGrant* g = IsMember(group, publisher) ? FindGrant(group, publisher, type, mediaId) : nullptr;
    Json j("SS", kRecvOperateReply);
    j.S("stream_id", g != nullptr ? g->streamId : std::string())
        .S("subscribe_token", g != nullptr ? g->subscribeToken : std::string())
        .S("stream_server", g != nullptr ? options.streamServer : std::string())
        .S("media_id", mediaId).I("media_type", type).S("group_id", group).S("user_id", publisher)
        .I("recv", Int(doc, "recv", 0)).I("result", g != nullptr ? 0 : 1);
    SendJson(sid, "SS", kRecvOperateReply, j);
  }

  // Users of a presence answer: the listed ones, or the company table
  // followed by logged-in users outside it.
  std::vector<CompanyUser> PresenceOf(const std::vector<std::string>& listed, bool useList) {
    // Works on a copy, so live state is laid over the configured table without changing it.
    std::vector<CompanyUser> all = company;
    std::vector<const Session*> live;
    for (auto& [sid, s] : sessions)
      if (s.loggedIn && !s.gateway) live.push_back(&s);
    // Makes users outside the company table appear in login order. It also lets the latest login
    // win when two sessions share a user and mutex type.
    std::sort(live.begin(), live.end(), [](const Session* a, const Session* b) { return a->loginOrder < b->loginOrder; });
    for (const Session* s : live) {
      auto u = std::find_if(all.begin(), all.end(), [&](const CompanyUser& c) { return c.userId == s->userId; });
      if (u == all.end()) {
        all.push_back(CompanyUser{s->userId, {}});
        // The iterator is taken again because push_back may have moved the elements. The same
        // applies to t below.
        u = all.end() - 1;
      }
      auto t = std::find_if(u->terminals.begin(), u->terminals.end(),
                            [&](const Terminal& x) { return x.mutexType == s->mutexType; });
      if (t == u->terminals.end()) {
        u->terminals.push_back(Terminal{s->mutexType, false, "", ""});
        t = u->terminals.end() - 1;
      }
      // A live session overrides the configured terminal, so one entered as offline shows as
      // online with the session's state.
      t->online = true;
      t->customState = s->customState;
      t->extendInfo = s->extendInfo;
    }
    if (!useList) return all;
    std::vector<CompanyUser> out;
    for (const std::string& id : listed) {
      auto u = std::find_if(all.begin(), all.end(), [&](const CompanyUser& c) { return c.userId == id; });
      // Keeps the order and repeats of the request. An unknown id is returned without terminals,
      // which reads as offline.
      out.push_back(u != all.end() ? *u : CompanyUser{id, {}});
    }
    return out;
  }

  void Presence(uint16_t sid, int replyId, uint32_t seq, const std::vector<std::string>& listed, bool useList) {
    const std::vector<CompanyUser> users = PresenceOf(listed, useList);
    // A page size of 0 becomes 1, which avoids a division by zero in the next line.
    const size_t per = std::max<uint32_t>(1, options.pageSize);
    // Rounds up: 5 users with 2 per page give (5 + 1) / 2 = 3 pages. No users still give one page
    // with an empty list, so the request is answered.
    const size_t pages = std::max<size_t>(1, (users.size() + per - 1) / per);
    for (size_t page = 0; page < pages; ++page) {
      Json j("PS", replyId);
      j.U("seq_id", seq).I("result", 0);
      auto& w = j.W();
      w.Key(replyId == kCompanyPresenceReply ? "member_state_list" : "user_info");
      w.StartArray();
      // For 5 users and 2 per page, the pages cover indexes 0-1, 2-3 and 4.
      for (size_t i = page * per; i < std::min(users.size(), (page + 1) * per); ++i) {
        const CompanyUser& u = users[i];
        w.StartObject();
        if (replyId == kCompanyPresenceReply) {
          w.Key("uid");
          w.String(u.userId.c_str());
          w.Key("online_info");
          w.StartArray();
          for (const Terminal& t : u.terminals) {
            w.StartObject();
            w.Key("state");
            // The company form lists offline terminals too, with state 0. The other form below
            // mentions online ones only.
            w.Int(t.online ? 1 : 0);
            w.Key("mutex_type");
            w.String(t.mutexType.c_str());
            w.Key("custom_state");
            w.String(t.customState.c_str());
            w.Key("extend_info");
            w.String(t.extendInfo.c_str());
            w.EndObject();
          }
          w.EndArray();
        } else {
          // State and texts come from the first online terminal in the list, while mutex_types
          // names all that are online.
          const Terminal* first = nullptr;
          for (const Terminal& t : u.terminals)
            if (t.online && first == nullptr) first = &t;
          w.Key("user_id");
          w.String(u.userId.c_str());
          w.Key("state");
          w.Int(first != nullptr ? 1 : 0);
          w.Key("custom_state");
          w.String(first != nullptr ? first->customState.c_str() : "");
          w.Key("extend_info");
          w.String(first != nullptr ? first->extendInfo.c_str() : "");
          w.Key("mutex_types");
          w.StartArray();
          for (const Terminal& t : u.terminals)
            if (t.online) w.String(t.mutexType.c_str());
          w.EndArray();
        }
        w.EndObject();
      }
      w.EndArray();
      w.Key("page_info");
      w.StartObject();
      w.Key("total_pages");
      w.Int(static_cast<int>(pages));
      w.Key("cur_page");
      // The current page counts from 0, so the last of 3 pages is numbered 2.
      w.Int(static_cast<int>(page));
      w.EndObject();
      SendJson(sid, "PS", replyId, j);
    }
  }

  // ---- invitations ----
  void OnInvite(uint16_t sid, Session& s, const rapidjson::Document& doc) {
    const uint32_t seq = Uint(doc, "seq_id", 4097);
    Invitation* inv = nullptr;
    // Inviter and seq together identify an invitation, so sending the same seq again adds callees
    // to it. Requests without a seq_id all count as 4097 and so share one invitation per inviter.
    for (auto& [id, i] : invitations)
      if (i.inviter == s.userId && i.inviterSeq == seq) inv = &i;
    if (inv == nullptr) {
      const uint32_t id = nextInvitation++;
      inv = &invitations[id];
      inv->id = id;
      inv->inviter = s.userId;
      inv->inviterSeq = seq;
      invitationOrder.push_back(id);
    }
    // Renewed on each request, so answers go to the session that last sent this invitation.
    inv->inviterSession = sid;
    inv->groupId = Str(doc, "group_id");
    const std::string extend = Str(doc, "extend_info");
    auto callees = doc.FindMember("callee_info");
    // The invitation exists from here on even if the request named no callees.
    if (callees == doc.MemberEnd() || !callees->value.IsArray()) return;
    for (const auto& c : callees->value.GetArray()) {
      if (!c.IsObject() || !HasStr(c, "user_id")) continue;  // aliases name no session here
      const std::string callee = Str(c, "user_id");
      // Keeps each callee once in the pending list. A repeated invite is still delivered, and
      // someone who had answered becomes pending again.
      if (std::find(inv->pending.begin(), inv->pending.end(), callee) == inv->pending.end())
        inv->pending.push_back(callee);
      // A callee with no session gets nothing but remains pending.
      for (uint16_t to : JsonSessionsOf(callee)) {
        Json j("GS", kInviteIncome);
        j.U("seq_id", inv->id).S("user_id", s.userId).S("group_id", inv->groupId).S("extend_info", extend);
        SendJson(to, "GS", kInviteIncome, j);
      }
    }
  }

  // Succeeds once per pending entry. Removing the callee is what stops a second answer, cancel or
  // end from being passed on.
  static bool TakePending(Invitation& inv, const std::string& callee) {
    auto it = std::find(inv.pending.begin(), inv.pending.end(), callee);
    if (it == inv.pending.end()) return false;
    inv.pending.erase(it);
    return true;
  }

  void OnInviteAnswer(Session& s, const rapidjson::Document& doc) {
    auto it = invitations.find(Uint(doc, "seq_id", 4097));
    // Only a callee still invited may answer, and only to its inviter.
    if (it == invitations.end() || it->second.inviter != Str(doc, "user_id") || !TakePending(it->second, s.userId))
      return;
    Invitation& inv = it->second;
    std::vector<uint16_t> to;
    Session* first = Find(inv.inviterSession);
    // The session may since have logged out or logged in as someone else. In that case the answer
    // goes to the inviter's current JSON sessions instead.
    if (first != nullptr && first->loggedIn && first->userId == inv.inviter)
      to.push_back(inv.inviterSession);
    else
      to = JsonSessionsOf(inv.inviter);
    for (uint16_t sid : to) {
      Json j("GS", kInviteAnswered);
      j.U("seq_id", inv.inviterSeq).S("user_id", s.userId).I("result", Int(doc, "operate", 1))
          .S("extend_info", Str(doc, "extend_info"));
      SendJson(sid, "GS", kInviteAnswered, j);
    }
  }

  void EndFor(Invitation& inv, const std::vector<std::string>& callees, int id) {
    for (const std::string& callee : callees) {
      // The callee list must not be inv.pending itself, because this call erases from that vector.
      // Both callers pass a copy.
      if (!TakePending(inv, callee)) continue;
      for (uint16_t sid : JsonSessionsOf(callee)) {
        Json j("GS", id);
        j.U("seq_id", inv.id).S("user_id", inv.inviter);
        SendJson(sid, "GS", id, j);
      }
    }
  }

  void OnInviteCancel(Session& s, const rapidjson::Document& doc) {
    const uint32_t seq = Uint(doc, "seq_id", 4097);
    for (auto& [id, inv] : invitations) {
      if (inv.inviter != s.userId || inv.inviterSeq != seq) continue;
      std::vector<std::string> callees;
      auto list = doc.FindMember("callee_info");
      if (list != doc.MemberEnd() && list->value.IsArray())
        for (const auto& c : list->value.GetArray())
          if (c.IsObject() && HasStr(c, "user_id")) callees.push_back(Str(c, "user_id"));
      // A request that names no callee by user_id cancels for everyone still pending.
      if (callees.empty()) callees = inv.pending;
      EndFor(inv, callees, kInviteCancelled);
    }
  }

  // ---- text messages ----
  void OnUserMsg(uint16_t sid, Session& s, const rapidjson::Document& doc) {
    // A user logged in on several terminals gets the text on each. The result is 0 if at least one
    // session was found.
    const std::vector<uint16_t> to = JsonSessionsOf(Str(doc, "dst_user_id"));
    for (uint16_t d : to) {
      Json j("SG", kUserMsg);
      j.S("src_user_id", s.userId).S("msg", Str(doc, "msg")).U("msg_id", Uint(doc, "msg_id", 0));
      SendJson(d, "SG", kUserMsg, j);
    }
    Json j("SG", kUserMsgReply);
    j.I("result", to.empty() ? 1 : 0).S("error_info", to.empty() ? "user offline" : "");
    SendJson(sid, "SG", kUserMsgReply, j);
  }

  void OnGroupMsg(uint16_t sid, Session& s, const rapidjson::Document& doc) {
    const std::string group = Str(doc, "group_id");
    const bool member = !group.empty() && s.groupId == group;
    if (member) {
      // The presence of white_list alone decides the mode, and black_list is then ignored. An
      // empty white_list therefore reaches nobody.
      const bool white = doc.HasMember("white_list");
      const std::vector<std::string> list = Strings(doc, white ? "white_list" : "black_list");
      const std::vector<uint16_t> members = groups[group];
      for (uint16_t m : members) {
        Session* o = Find(m);
        if (m == sid || o == nullptr || o->gateway) continue;
        const bool listed = std::find(list.begin(), list.end(), o->userId) != list.end();
        // With members b and c besides the sender, a white_list of b reaches b, and a black_list
        // of b reaches c.
        if (white ? !listed : listed) continue;
        Json j("SG", kGroupMsg);
        j.S("src_user_id", s.userId).S("msg", Str(doc, "msg")).U("msg_id", Uint(doc, "msg_id", 0));
        SendJson(m, "SG", kGroupMsg, j);
      }
    }
    Json j("SG", kGroupMsgReply);
    // A member gets result 0 even if the lists left no receiver.
    j.I("result", member ? 0 : 1).S("error_info", member ? "" : "not in group");
    SendJson(sid, "SG", kGroupMsgReply, j);
  }

  // ---- gateway XML ----
  void OnXml(uint16_t sid, Session& s, const std::string& text) {
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    const TiXmlElement* cmd = doc.Error() ? nullptr : doc.RootElement();
    int id = -1;
    // The null test comes first, covering both a parse error and a document without a root
    // element.
    if (cmd == nullptr || cmd->ValueStr() != "cmd" || cmd->QueryIntAttribute("id", &id) != TIXML_SUCCESS) {
      Note(false, sid, s.userId, true, std::string(), -1, text);
      return;
    }
    // As with JSON, a login is filed under the name it claims, and recording happens before the
    // silent check.
    Note(false, sid, id == kGwLogin ? XmlStr(cmd, "FrontUserID") : s.userId, true, std::string(), id, text);
    if (silent.count(id) > 0) return;
    if (id == kGwLogin) {
      OnGwLogin(sid, s, cmd);
      return;
    }
    // JSON logins cannot use gateway commands, just as OnJson turns away gateway sessions.
    if (!s.loggedIn || !s.gateway) return;
    if (id == kGwStreamRecv || id == kGwRecv) OnGwRecv(sid, s, cmd, id);
    // 8706, 8707, 8722, 8739 and the rest: recorded only.
  }

  void OnGwLogin(uint16_t sid, Session& s, const TiXmlElement* cmd) {
    const std::string guid = XmlStr(cmd, "Guid");
    const std::string front = XmlStr(cmd, "FrontUserID");
    auto scripted = gatewayResults.find(front);
    const int result = scripted != gatewayResults.end() ? scripted->second : 0;
    // Ends the session's earlier login while its old user and group are still stored, even if the
    // new login is refused.
    if (s.loggedIn) Logout(sid, s);
    if (result == 0) {
      // A front user logging in again (a reconnect) replaces its earlier
      // session in the meeting.
      for (auto& [other, o] : sessions)
        if (other != sid && o.loggedIn && o.gateway && o.userId == front) Logout(other, o);
    }
    Cmd reply(kGwLoginReply);
    reply.I("Result", result).S("Guid", guid).S("FrontUserID", front).I("MixerUserID", options.mixerUserId)
        .S("CpVersion", options.cpVersion);
    SendXml(sid, kGwLoginReply, reply);
    if (result != 0) return;
    s.loggedIn = true;
    s.gateway = true;
    s.loginOrder = ++loginCount;
    s.userId = front;
    // Guid serves as the group id, so a gateway login enters the meeting at once without a
    // separate join.
    s.groupId = guid;
    groups[guid].push_back(sid);
    for (uint16_t m : groups[guid]) {
      Session* o = Find(m);
      if (m == sid || o == nullptr || o->gateway) continue;
      Json j("GS", kMemberJoined);
      j.S("user_id", front);
      SendJson(m, "GS", kMemberJoined, j);
    }
    // A configured cpVersion selects how publishing is requested: kPublishAsk with stream id and
    // token, or without it kGwSendEnable with channel id and check code.
    const bool kvpgw = !options.cpVersion.empty();
    for (const Medium& md : options.media) {
      // The flag is true for the channel form, whose grants are not passed to the media server.
      const StreamGrant& g = Grant(guid, front, md, !kvpgw);
      if (kvpgw) {
        Cmd c(kPublishAsk);
        c.S("StreamID", g.streamId).S("PublishToken", g.publishToken).S("StreamServer", options.streamServer)
            .S("MediaID", md.id).I("MediaType", md.type).I("Send", 1);
        SendXml(sid, kPublishAsk, c);
      } else {
        Cmd c(kGwSendEnable);
        c.S("Guid", guid).S("FrontUserID", front).S("MediaID", md.id).I("MediaType", md.type).I("Send", 1)
            .I("ChannelID", g.channelId).I("ChannelCheckCode", g.channelCheckCode);
        SendXml(sid, kGwSendEnable, c);
      }
    }
  }

  void OnGwRecv(uint16_t sid, Session& s, const TiXmlElement* cmd, int id) {
    const std::string guid = XmlStr(cmd, "Guid");
    const std::string src = XmlStr(cmd, "SrcUserID");
    const std::string mediaId = XmlStr(cmd, "MediaID");
    const int type = XmlInt(cmd, "MediaType", -1);
    const int recv = XmlInt(cmd, "Recv", 0);
    // The same rule as in OnRecvOperate: the source must be in the group and hold a grant for this
    // medium.
    const StreamGrant* g = IsMember(guid, src) ? FindGrant(guid, src, type, mediaId) : nullptr;
    const int result = g != nullptr ? 0 : 1;
    // The reply form follows the request: stream id and token for kGwStreamRecv, channel id and
    // check code otherwise. Without a grant these are empty or 0 and the result is 1.
    if (id == kGwStreamRecv) {
      Cmd c(kGwStreamReply);
      c.S("SrcUserID", src).S("UserID", XmlStr(cmd, "FrontUserID")).S("MediaID", mediaId).I("MediaType", type)
          .I("Result", result).I("Recv", recv).S("StreamID", g != nullptr ? g->streamId : "").S("GroupID", guid)
          .S("SubscribeToken", g != nullptr ? g->subscribeToken : "")
          .S("StreamServer", g != nullptr ? options.streamServer : "");
      SendXml(sid, kGwStreamReply, c);
    } else {
      Cmd c(kGwRecvReply);
      c.S("Guid", guid).S("FrontUserID", XmlStr(cmd, "FrontUserID")).S("MediaID", mediaId).I("MediaType", type)
          .S("SrcUserID", src).I("ChannelID", g != nullptr ? g->channelId : 0)
          .I("ChannelCheckCode", g != nullptr ? g->channelCheckCode : 0).I("Recv", recv).I("Result", result);
      SendXml(sid, kGwRecvReply, c);
    }
  }

  IComponentFactory* factory;
  // Held for the whole of Start and Stop so that the two cannot interleave. It is separate from
  // lock, which protects the state.
  std::mutex startStop;
  Options options;
  Clock::time_point started = Clock::now();
  std::mt19937 rng;

  // Mutable so that const queries can take it. The host is declared last, so it is built after the
  // state its handlers use and destroyed before it.
  mutable std::mutex lock;  // everything below
  // Not owned, so the media server must outlive its use here or be detached with
  // SetMediaServer(nullptr).
  TestMediaServer* media = nullptr;
  std::map<uint16_t, Session> sessions;
  // Holds session ids in joining order. The same user can appear through several sessions.
  std::map<std::string, std::vector<uint16_t>> groups;
  std::map<StreamKey, StreamGrant> grants;
  uint32_t streamCount = 0;
  // Finished invitations stay here until the next Start, so a late answer finds the entry but no
  // pending callee.
  std::map<uint32_t, Invitation> invitations;
  std::vector<uint32_t> invitationOrder;
  // Not reset by Start, so invitation ids keep rising when the server is restarted.
  uint32_t nextInvitation = 5001;
  uint64_t loginCount = 0;
  std::map<std::string, std::pair<std::string, std::string>> accounts;  // user -> app id, token
  std::map<std::string, LoginScript> loginScripts;
  std::map<std::string, int> joinResults, leaveResults, gatewayResults;
  std::vector<CompanyUser> company;
  // Like the accounts, scripts and company table, this is kept across Stop and Start.
  std::set<int> silent;
  std::vector<Record> records;
  uint64_t order = 0;

  // Its handlers run with `lock` held.
  SessionHost host;
};

// ---- public face ------------------------------------------------------------

TestPlatformServer::TestPlatformServer(IComponentFactory* factory) : impl_(std::make_unique<Impl>(factory)) {}

// Stops the host while impl_ and the maps its callbacks touch still exist.
TestPlatformServer::~TestPlatformServer() { Stop(); }

bool TestPlatformServer::Start(const Options& options) {
  std::lock_guard<std::mutex> run(impl_->startStop);
  // A running server is stopped first, so Start also works as a restart.
  StopLocked();
  Impl& d = *impl_;
  SessionHost::Listens listens;
  listens.tcpPort = options.tcpPort;
  return d.host.Start(options.appId, 0, listens, [&] {
    d.options = options;
    // Replaces whatever SetMediaServer stored earlier, even with null. Pass the server in the
    // options or set it after starting.
    d.media = options.mediaServer;
    d.records.clear();
    d.order = 0;
    d.grants.clear();
    d.streamCount = 0;
    d.invitations.clear();
    d.invitationOrder.clear();
    d.started = Clock::now();
  });
}

bool TestPlatformServer::Start() { return Start(Options()); }

void TestPlatformServer::Stop() {
  std::lock_guard<std::mutex> run(impl_->startStop);
  StopLocked();
}

// The caller must hold startStop, as Start and Stop both do.
void TestPlatformServer::StopLocked() {
  Impl& d = *impl_;
  d.host.Stop(
      [&] {
        for (auto& [id, s] : d.sessions) d.host.Close(id);
      },
      [&] {
        // Records, grants and invitations are left in place, so a test can still read them after
        // Stop. The next Start clears them.
        d.sessions.clear();
        d.groups.clear();
      });
}

bool TestPlatformServer::Running() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->host.Running();
}

uint16_t TestPlatformServer::TcpPort() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->host.TcpPort();
}

std::string TestPlatformServer::AddrLink() const {
  // Takes no lock itself, because TcpPort locks and std::mutex cannot be locked twice by the same
  // thread.
  return LoopbackLink("TCP", TcpPort());
}

void TestPlatformServer::SetMediaServer(TestMediaServer* server) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->media = server;
  // Null detaches the media server, and grants made from then on are kept only here.
  if (server == nullptr) return;
  // Streams granted before the server was set are handed over now.
  for (const auto& [key, grant] : impl_->grants)
    if (grant.streamId != std::to_string(grant.channelId))
      server->SetStreamTokens(grant.streamId, grant.publishToken, grant.subscribeToken);
}

void TestPlatformServer::AddAccount(const std::string& userId, const std::string& appId, const std::string& token) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->accounts[userId] = {appId, token};
}

// Applies to later JSON logins of this user until ClearLoginScript. The conflict texts are
// returned as given, whatever the result.
void TestPlatformServer::ScriptLogin(const std::string& userId, int result, const std::string& conflictGuid,
                                     const std::string& conflictState, const std::string& conflictExtend) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->loginScripts[userId] = Impl::LoginScript{result, conflictGuid, conflictState, conflictExtend};
}

void TestPlatformServer::ClearLoginScript(const std::string& userId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->loginScripts.erase(userId);
}

void TestPlatformServer::ScriptJoinResult(const std::string& userId, int result) {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Stays in force for later joins. Setting 0 restores normal behaviour.
  impl_->joinResults[userId] = result;
}

void TestPlatformServer::ScriptLeaveResult(const std::string& userId, int result) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->leaveResults[userId] = result;
}

void TestPlatformServer::ScriptGatewayResult(const std::string& frontUserId, int result) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->gatewayResults[frontUserId] = result;
}

void TestPlatformServer::SetCompany(const std::vector<CompanyUser>& users) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->company = users;
}

bool TestPlatformServer::ForceLogout(const std::string& userId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  // Gateway sessions are left out; SendBye is the counterpart for them.
  const std::vector<uint16_t> to = d.JsonSessionsOf(userId);
  for (uint16_t sid : to) {
    Json j("BASE", kForcedLogout);
    d.SendJson(sid, "BASE", kForcedLogout, j);
    d.Logout(sid, d.sessions[sid]);
  }
  return !to.empty();
}

bool TestPlatformServer::SendBye(const std::string& frontUserId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  bool any = false;
  for (uint16_t sid : d.SessionsOf(frontUserId)) {
    Impl::Session& s = d.sessions[sid];
    if (!s.gateway) continue;
    Cmd c(kGwBye);
    // The group id must be read before Logout, which clears it through LeaveGroup.
    c.S("Guid", s.groupId);
    d.SendXml(sid, kGwBye, c);
    d.Logout(sid, s);
    any = true;
  }
  return any;
}

bool TestPlatformServer::EndInvitation(uint32_t invitationId, const std::string& calleeUserId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  auto it = d.invitations.find(invitationId);
  if (it == d.invitations.end()) return false;
  const std::vector<std::string> callees =
      calleeUserId.empty() ? it->second.pending : std::vector<std::string>{calleeUserId};
  d.EndFor(it->second, callees, kInviteEnded);
  // True means the invitation exists, even if nobody was pending and no message was sent.
  return true;
}

bool TestPlatformServer::SendRaw(const std::string& userId, const std::string& bytes) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  const std::vector<uint16_t> to = d.SessionsOf(userId);
  // The bytes go out unchanged and are recorded with id -1, so Sent(-1) finds them.
  for (uint16_t sid : to) d.SendText(sid, false, "", -1, bytes);
  return !to.empty();
}

bool TestPlatformServer::DropSession(const std::string& userId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  // Finds logged-in sessions only. A connection without a login can be dropped with DropSessionId.
  const std::vector<uint16_t> to = d.SessionsOf(userId);
  for (uint16_t sid : to) d.Forget(sid, false);
  return !to.empty();
}

bool TestPlatformServer::DropSessionId(uint16_t sessionId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (impl_->sessions.count(sessionId) == 0) return false;
  impl_->Forget(sessionId, false);
  return true;
}

void TestPlatformServer::StopAnswering(int id) {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Incoming messages with this id are still recorded but have no reply and no effect, in JSON and
  // XML alike.
  impl_->silent.insert(id);
}

void TestPlatformServer::ResumeAnswering(int id) {
  std::lock_guard<std::mutex> g(impl_->lock);
  // The value -1 stands for all silenced ids at once.
  if (id == -1)
    impl_->silent.clear();
  else
    impl_->silent.erase(id);
}

bool TestPlatformServer::IsLoggedIn(const std::string& userId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  for (const auto& [sid, s] : impl_->sessions)
    if (s.loggedIn && s.userId == userId) return true;
  return false;
}

size_t TestPlatformServer::LoggedInSessions() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  size_t n = 0;
  for (const auto& [sid, s] : impl_->sessions)
    if (s.loggedIn) ++n;
  return n;
}

size_t TestPlatformServer::OpenSessions() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Counts connections that have not logged in too, so it can be higher than LoggedInSessions.
  return impl_->sessions.size();
}

std::vector<std::string> TestPlatformServer::GroupMembers(const std::string& groupId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<std::string> out;
  auto it = impl_->groups.find(groupId);
  if (it == impl_->groups.end()) return out;
  for (uint16_t sid : it->second) {
    auto s = impl_->sessions.find(sid);
    if (s != impl_->sessions.end()) out.push_back(s->second.userId);
  }
  return out;
}

TestPlatformServer::StreamGrant TestPlatformServer::GrantOf(const std::string& groupId, const std::string& userId,
                                                            int mediaType, const std::string& mediaId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  const StreamGrant* grant = impl_->FindGrant(groupId, userId, mediaType, mediaId);
  // Returns a copy, or a default grant when there is none, so the caller holds nothing that
  // depends on the lock.
  return grant != nullptr ? *grant : StreamGrant();
}

std::vector<uint32_t> TestPlatformServer::Invitations() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Lists ids in the order of creation and keeps those already answered, cancelled or ended.
  return impl_->invitationOrder;
}

std::vector<TestPlatformServer::Record> TestPlatformServer::Records() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->records;
}

std::vector<TestPlatformServer::Record> TestPlatformServer::Received(int id) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<Record> out;
  // Id -1 selects the messages that could not be read as a command.
  for (const Record& r : impl_->records)
    if (!r.sent && r.id == id) out.push_back(r);
  return out;
}

std::vector<TestPlatformServer::Record> TestPlatformServer::Sent(int id) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<Record> out;
  for (const Record& r : impl_->records)
    if (r.sent && r.id == id) out.push_back(r);
  return out;
}

void TestPlatformServer::ClearRecords() {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->records.clear();
}

bool TestPlatformServer::WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs) const {
  // No lock is held here, since the conditions call public methods that take it. Calling this with
  // the lock held would block.
  return PollUntil(condition, timeoutMs);
}

bool TestPlatformServer::WaitForReceived(int id, size_t count, uint32_t timeoutMs) const {
  // Counts everything recorded since Start or ClearRecords, not just what arrives during the wait.
  // To wait for a second message, pass 2 or clear the records first.
  return WaitFor([&] { return Received(id).size() >= count; }, timeoutMs);
}

bool TestPlatformServer::WaitForSent(int id, size_t count, uint32_t timeoutMs) const {
  return WaitFor([&] { return Sent(id).size() >= count; }, timeoutMs);
}

bool TestPlatformServer::WaitForLogin(const std::string& userId, uint32_t timeoutMs) const {
  return WaitFor([&] { return IsLoggedIn(userId); }, timeoutMs);
}

bool TestPlatformServer::WaitForMembers(const std::string& groupId, size_t count, uint32_t timeoutMs) const {
  // Succeeds at count or more members, so it cannot be used to wait for someone to leave.
  return WaitFor([&] { return GroupMembers(groupId).size() >= count; }, timeoutMs);
}

}  // namespace testing_support
