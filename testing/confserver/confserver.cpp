/*
 * Plays the server side of a conference system on the loopback interface, with entrance, front,
 * room and update roles sharing one listening port. Notifications from the session layer are only
 * queued; one worker thread takes them off, drains the session or update socket they name and
 * answers under the main lock. A client logs in on a front session, gets a token for a room there,
 * and presents that token on a room session to become a member. The public methods take the same
 * lock and change the same rooms, so scripted users and real clients see each other. Start must
 * succeed before clients can connect, and Stop joins the worker before it releases the session
 * manager.
 */
#include "confserver/confserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <tinyxml.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "conference/cmdframe.h"
#include "framework/componentids.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/serverhost.h"
#include "wnetwork/wnetwork.h"

namespace confserver {

// Newest and minimum version are the same string, so a client that runs this version is neither
// behind nor below the minimum.
UpdateAnswer UpdateAnswer::UpToDate(const std::string& version) {
  UpdateAnswer a;
  a.newVersion = version;
  a.minVersion = version;
  return a;
}

UpdateAnswer UpdateAnswer::Optional(const std::string& newVersion, const std::string& minVersion,
                                    std::vector<std::string> urls) {
  UpdateAnswer a;
  a.newVersion = newVersion;
  a.minVersion = minVersion;
  a.downloadUrls = std::move(urls);
  return a;
}

// Fills the same fields as Optional, so only the versions passed in can tell a forced update from
// an optional one.
UpdateAnswer UpdateAnswer::Forced(const std::string& newVersion, const std::string& minVersion,
                                  std::vector<std::string> urls) {
  return Optional(newVersion, minVersion, std::move(urls));
}

// No reply is built for this answer: AnswerUpdate closes the socket as soon as a valid request has
// come in.
UpdateAnswer UpdateAnswer::Failure() {
  UpdateAnswer a;
  a.delivery = Delivery::kClose;
  return a;
}

namespace {

// Roles, carried in the message id of each registered notification so that
// one callback can tell the servers apart.
enum Role : uint32_t { kRoleEntrance = 1, kRoleFront = 2, kRoleRoom = 3, kRoleUpdate = 4 };

// Both ids travel in the id attribute of the cmd element. The kWrongId delivery replies with
// 10011, one above the proper reply id.
constexpr uint32_t kUpdateRequestId = 10000;
constexpr uint32_t kUpdateReplyId = 10010;
// Four prefix bytes "UPDT" followed by the total length as four little-endian bytes. That length
// counts the header too.
constexpr uint32_t kUpdateHeader = 8;
// Largest update request we accept; anything longer is not a real client.
constexpr uint32_t kUpdateRequestLimit = 65536;
// Total size of a padded reply, header included: a reply of 200 bytes gets 2800 spaces appended to
// its text.
constexpr uint32_t kOversizedReply = 3000;

// ---- XML value forms ------------------------------------------------------

TiXmlElement NewCmd(uint32_t id, const char* ver = nullptr) {
  TiXmlElement cmd("cmd");
  cmd.SetAttribute("id", static_cast<int>(id));
  if (ver != nullptr) cmd.SetAttribute("ver", ver);
  return cmd;
}

// The value is cut to its low 32 bits and printed as signed, so ids above 2147483647 appear
// negative: 4294967295 is written as "-1".
TiXmlElement* AddInt(TiXmlNode* parent, const char* name, int64_t value) {
  TiXmlElement child(name);
  char text[24];
  std::snprintf(text, sizeof(text), "%d", static_cast<int32_t>(static_cast<uint32_t>(value)));
  child.SetAttribute("val", text);
  // InsertEndChild stores a clone and returns it, so the pointer handed back belongs to parent and
  // outlives the local child. It stays valid while parent lives, even when more siblings are
  // added.
  return parent->InsertEndChild(child)->ToElement();
}

TiXmlElement* AddText(TiXmlNode* parent, const char* name, const std::string& value) {
  TiXmlElement child(name);
  child.SetAttribute("val", value.c_str());
  return parent->InsertEndChild(child)->ToElement();
}

TiXmlElement* AddElement(TiXmlNode* parent, const char* name) {
  TiXmlElement child(name);
  return parent->InsertEndChild(child)->ToElement();
}

// Returns false and leaves out untouched when the element is missing. An element that is present
// without a val attribute counts as 0, and so does text that atoi cannot read as a number.
bool GetInt(const TiXmlElement* parent, const char* name, int32_t* out) {
  if (parent == nullptr) return false;
  const TiXmlElement* child = parent->FirstChildElement(name);
  if (child == nullptr) return false;
  const char* val = child->Attribute("val");
  *out = val == nullptr ? 0 : std::atoi(val);
  return true;
}

// The fallback covers a missing element only; an element without val gives 0, because GetInt
// reports it as found.
int32_t IntOr(const TiXmlElement* parent, const char* name, int32_t fallback) {
  int32_t v = fallback;
  return GetInt(parent, name, &v) ? v : fallback;
}

// Unlike GetInt, a missing val attribute counts as not found here. An empty val is found and
// yields an empty string.
bool GetText(const TiXmlElement* parent, const char* name, std::string* out) {
  if (parent == nullptr) return false;
  const TiXmlElement* child = parent->FirstChildElement(name);
  if (child == nullptr) return false;
  const char* val = child->Attribute("val");
  if (val == nullptr) return false;
  *out = val;
  return true;
}

// Copies every child of from into to, except children named skip.
void CopyChildren(const TiXmlElement& from, TiXmlElement* to, const char* skip = nullptr) {
  for (const TiXmlElement* c = from.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    // Callers write their own value for the skipped field first, so the copy a client sent cannot
    // appear beside it in the relayed command.
    if (skip != nullptr && std::strcmp(c->Value(), skip) == 0) continue;
    to->InsertEndChild(*c);
  }
}

// Writes byte by byte, so neither the host's byte order nor the alignment of p matters: 3000
// (0xBB8) becomes B8 0B 00 00.
void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Each byte is widened to uint32_t before the shift, because a top byte of 0x80 or more shifted as
// an int would run into the sign bit.
uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// ---- server state -----------------------------------------------------------

struct ConfServer::Impl {
  struct Video {
    std::string name;
    uint8_t state = 0;
  };
  // One user inside one room. The vector in Room holds these by value, so a pointer to a Member
  // dies when someone enters or leaves that room.
  struct Member {
    uint32_t userId = 0;
    uint16_t sessionId = 0;  // 0: played by the server
    std::string name;
    std::string displayName;
    uint8_t right = 2;
    uint8_t dataState = 0;
    uint8_t vncState = 0;
    bool hasAudio = false;
    uint8_t audioId = 0;
    uint8_t audioState = 0;
    std::string audioName;
    // Keyed by channel id. An entry comes into being when a command first gives a channel a name
    // or a state.
    std::map<uint8_t, Video> videos;
  };
  struct Room {
    RoomSpec spec;
    uint32_t parentId = 0;  // non-zero for a group room
    // Closed rooms stay in the map, so members already inside keep their entry, but logins and
    // invitations are turned away.
    bool closed = false;
    // Set whenever somebody enters an empty room, so it restarts after the last member has left.
    int64_t startTime = 0;
    std::vector<Member> members;
    // Ids of the open group rooms below this main room. CloseGroupRooms takes an id out when it
    // marks that room closed.
    std::vector<uint32_t> groups;
  };
  // State of one network session. A client's front login and room login are separate sessions with
  // separate records; the token is what carries the identity from one to the other.
  struct Session {
    uint32_t role = 0;
    uint32_t userId = 0;
    std::string name;
    std::string displayName;
    uint8_t right = 2;
    bool frontLoggedIn = false;
    uint32_t roomId = 0;  // room session: the room it entered
  };
  // What a token stands for: the user's identity copied at the time of issue, and the single room
  // it opens. Room login takes name, right and user id from here and not from the client's
  // command.
  struct Grant {
    uint32_t userId = 0;
    uint32_t roomId = 0;
    std::string name;
    std::string displayName;
    uint8_t right = 2;
  };
  // One queued notification. For the session roles param carries the session id; the update role
  // does not use it.
  struct Notice {
    uint32_t role;
    uint32_t event;
    uint64_t param;
  };

  explicit Impl(IComponentFactory* f) : factory(f) { codec.Init(1); }

  // -- plumbing --
  static bool OnNotify(uint32_t msgId, uint32_t event, uint64_t param, uint64_t, void* user) {
    // Takes queueLock only and never the main lock, so a notification that arrives while another
    // thread holds the main lock is queued without waiting for it. All real work is left to
    // Worker.
    Impl* self = static_cast<Impl*>(user);
    {
      std::lock_guard<std::mutex> g(self->queueLock);
      self->notices.push_back(Notice{msgId, event, param});
    }
    self->queueCv.notify_one();
    return true;
  }

  // The role goes into msgId and comes back to OnNotify with each notification. The raw pointer in
  // user means that this object must outlive the registrations, which is why Stop halts the
  // session layer before anything is torn down.
  WBASE_NOTIFY MakeNotify(uint32_t role) {
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &Impl::OnNotify);
    n.msgId = role;
    n.user = this;
    return n;
  }

  void Worker() {
    for (;;) {
      Notice n{};
      {
        std::unique_lock<std::mutex> g(queueLock);
        // The predicate is checked before sleeping and after each wake-up, so a notice queued
        // before the wait began is not missed and a spurious wake-up does no harm.
        queueCv.wait(g, [&] { return stopping || !notices.empty(); });
        // Stopping alone does not end the loop; notices that are already queued are taken off
        // first.
        if (stopping && notices.empty()) return;
        n = notices.front();
        notices.pop_front();
      }
      // queueLock has been released by now, so new notices can be queued while this one is being
      // handled.
      std::lock_guard<std::mutex> g(lock);
      if (mgr == nullptr) continue;
      // Update notices name no socket; the drain goes by the raw application id. For the other
      // roles the low 16 bits of param are the session id.
      if (n.role == kRoleUpdate)
        DrainUpdate();
      else
        DrainSession(n.role, static_cast<uint16_t>(n.param));
    }
  }

  ISessionManager2* Mgr() { return static_cast<ISessionManager2*>(mgr); }

  // A message that could not be handed to the session layer is not dropped
  // silently: it is counted and reported on standard error, so that a test
  // that waits for it sees why it never came.
  void ReportSendFailure(const char* what, uint32_t target, const char* reason, uint32_t code) {
    // The counter is atomic because SendFailures reads it without taking the main lock.
    sendFailures.fetch_add(1);
    std::fprintf(stderr, "confserver: %s to %u not sent: %s (0x%x)\n", what, target, reason, code);
  }

  // False when the message was not queued for sending. A member without a
  // session (a scripted one) takes no message, which is no failure.
  bool Deliver(uint16_t sessionId, const TiXmlElement& cmd) {
    if (sessionId == 0 || mgr == nullptr) return true;
    const char* cmdId = cmd.Attribute("id");
    std::string what = std::string("command ") + (cmdId != nullptr ? cmdId : "?");
    // The codec is shared and hands out a pointer to the encoded frame, so its lock is kept until
    // SendData has returned.
    WBASELIB::WAutoLock guard(&codec.Lock());
    const uint8_t* frame = nullptr;
    uint32_t len = 0;
    if (!codec.EncodeElement(cmd, &frame, &len)) {
      ReportSendFailure(what.c_str(), sessionId, "not encodable", 0);
      return false;
    }
    const HRESULT r = Mgr()->SendData(sessionId, frame, len);
    // S_OK is the one result that counts as queued. Each other code is counted and reported, with
    // a full send queue named separately.
    if (r == S_OK) return true;
    ReportSendFailure(what.c_str(), sessionId, r == WNET_NETWORK::kSessionSendPending ? "send queue full" : "send refused",
                      static_cast<uint32_t>(r));
    return false;
  }

  // For callers that have nothing to do about a failure: Deliver has already counted it, and a
  // broadcast goes on to the next member.
  void Send(uint16_t sessionId, const TiXmlElement& cmd) { Deliver(sessionId, cmd); }

  // -- sessions --
  void DrainSession(uint32_t role, uint16_t id) {
    // One notice may stand for several events, so the loop runs until the session has none left. A
    // later notice for the same session may then find nothing to do, which is harmless.
    while (SESSION_EVENT2* e = Mgr()->GetSessionEvent(id)) {
      const uint32_t event = e->event;
      if (event == SESSION_EVENT_ACCEPTED) {
        Session& s = sessions[id];
        s.role = role;
      } else if (event == SESSION_EVENT_DATA && e->data != nullptr) {
        TiXmlElement cmd("cmd");
        if (codec.DecodeAndParse(e->data, e->length, &cmd)) {
          // Data may turn up for a session that has no record yet. The notification's role is
          // stored first, because Dispatch chooses the handler by it.
          if (sessions.find(id) == sessions.end()) sessions[id].role = role;
          Dispatch(id, cmd);
        }
      } else if (event == SESSION_EVENT_CLOSED) {
        // The event goes back while the session is still open, the room is told next, and the
        // session is closed last. The function returns at once because the id is no longer valid
        // for reading events.
        Mgr()->ReleaseSessionEvent(id, e);
        OnClosed(id);
        Mgr()->CloseSession(id);
        return;
      }
      Mgr()->ReleaseSessionEvent(id, e);
    }
  }

  void OnClosed(uint16_t id) {
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    // Copied because the erase destroys the record while the user and room ids are still needed.
    const Session s = it->second;
    sessions.erase(it);
    // The session id is passed along so that a user who has meanwhile entered through a newer
    // session keeps that membership.
    if (s.role == kRoleRoom && s.roomId != 0) RemoveMember(s.roomId, s.userId, id, true);
  }

  void Dispatch(uint16_t id, const TiXmlElement& cmd) {
    int idValue = 0;
    // A command without an integer id is dropped without a reply.
    if (cmd.QueryIntAttribute("id", &idValue) != TIXML_SUCCESS) return;
    Session& s = sessions[id];
    switch (s.role) {
      case kRoleEntrance:
        if (idValue == 1000) OnEntrance(id);
        break;
      case kRoleFront:
        OnFront(id, static_cast<uint32_t>(idValue), cmd);
        break;
      case kRoleRoom:
        OnRoom(id, static_cast<uint32_t>(idValue), cmd);
        break;
      default:
        break;
    }
  }

  // -- entrance --
  void OnEntrance(uint16_t id) {
    // The entrance shows a refusal by closing the session, whereas the front and the room answer
    // with a result code.
    if (refuseAll) {
      CloseQuietly(id);
      return;
    }
    TiXmlElement rep = NewCmd(1100);
    AddText(&rep, "PlatformType", options.platformType);
    AddText(&rep, "ConfigCenterAddr", options.configCenterAddr);
    for (const std::string& r : options.configCenterResolve) AddText(&rep, "ConfigCenterResolve", r);
    Send(id, rep);
  }

  // Erases the record before closing, so a closed event that still arrives finds no session in
  // OnClosed and announces no second departure. Callers take the user out of its room themselves
  // beforehand.
  void CloseQuietly(uint16_t id) {
    sessions.erase(id);
    Mgr()->CloseSession(id);
  }

  // -- front --
  void ReplyResult(uint16_t id, uint32_t cmdId, int32_t result) {
    TiXmlElement rep = NewCmd(cmdId);
    AddInt(&rep, "Result", result);
    Send(id, rep);
  }

  // Front requests are answered under the next higher id: 30000 by 30001, 30002 by 30003 and so
  // on. Refusals use the same reply id and carry only a Result taken from the options.
  void OnFront(uint16_t id, uint32_t cmdId, const TiXmlElement& cmd) {
    Session& s = sessions[id];
    switch (cmdId) {
      case 30000: {
        if (refuseAll) return ReplyResult(id, 30001, options.refusedResult);
        std::string user, password;
        if (!GetText(&cmd, "UserName", &user)) return;  // malformed: dropped
        GetText(&cmd, "UserPassword", &password);
        // A login that does not state a type is treated as an account login; type 0 asks for a
        // guest login.
        const int32_t userType = IntOr(&cmd, "UserType", 1);
        if (userType == 0) {
          if (!options.allowGuests || user.empty()) return ReplyResult(id, 30001, options.wrongPasswordResult);
          // Each guest login takes a fresh id, so the same guest name logging in twice gets 5001
          // and then 5002.
          s.userId = nextUserId++;
          s.name = user;
          s.displayName = user;
          s.right = 2;
        } else {
          auto a = accounts.find(user);
          // An unknown user name and a wrong password give the same result code.
          if (a == accounts.end() || a->second.password != password)
            return ReplyResult(id, 30001, options.wrongPasswordResult);
          s.userId = a->second.userId;
          s.name = a->second.userName;
          s.displayName = a->second.displayName.empty() ? a->second.userName : a->second.displayName;
          s.right = a->second.right;
        }
        s.frontLoggedIn = true;
        TiXmlElement rep = NewCmd(30001);
        AddInt(&rep, "Result", 0);
        AddText(&rep, "LocalNodeID", options.localNodeId);
        AddInt(&rep, "LocalUserID", s.userId);
        return Send(id, rep);
      }
      case 30002: {
        if (refuseAll) return ReplyResult(id, 30003, options.refusedResult);
        if (!s.frontLoggedIn) return ReplyResult(id, 30003, options.notLoggedInResult);
        TiXmlElement rep = NewCmd(30003);
        AddInt(&rep, "Result", 0);
        AddText(&rep, "RoomNodeID", options.roomNodeId);
        AddInt(&rep, "IsTopNode", 0);
        for (const auto& [rid, room] : rooms) {
          // Group rooms are left out of the list; users reach them through the token in an
          // invitation.
          if (room.parentId != 0) continue;
          TiXmlElement* e = AddElement(&rep, "RoomInfo");
          AddText(e, "Name", room.spec.name);
          AddInt(e, "RoomAppID", options.roomAppId);
          AddInt(e, "MaxUserCount", room.spec.capacity);
          AddInt(e, "CurUserCount", static_cast<int64_t>(room.members.size()));
          AddInt(e, "RoomID", rid);
        }
        return Send(id, rep);
      }
      case 30004: {
        if (refuseAll) return ReplyResult(id, 30005, options.refusedResult);
        if (!s.frontLoggedIn) return ReplyResult(id, 30005, options.notLoggedInResult);
        int32_t roomId = 0;
        // A request without a RoomID gets no reply at all, unlike an unknown or closed room, which
        // gets a result code.
        if (!GetInt(&cmd, "RoomID", &roomId)) return;
        auto r = rooms.find(static_cast<uint32_t>(roomId));
        if (r == rooms.end() || r->second.closed) return ReplyResult(id, 30005, options.noRoomResult);
        // The token binds the user to this room. Password, lock and capacity are not looked at
        // here but when the token is used in OnRoomLogin.
        const std::string token = Issue(Grant{s.userId, r->first, s.name, s.displayName, s.right});
        TiXmlElement rep = NewCmd(30005);
        AddInt(&rep, "Result", 0);
        AddText(&rep, "RoomNodeID", options.roomNodeId);
        AddInt(&rep, "RoomID", r->first);
        AddInt(&rep, "RealRoomID", r->first);
        AddInt(&rep, "UserRight", s.right);
        AddInt(&rep, "RoomVerifyMode", 1);
        AddInt(&rep, "RoomUserID", s.userId);
        AddText(&rep, "RoomSrvNodeID", options.roomSrvNodeId);
        AddText(&rep, "Token", token);
        TiXmlElement* srv = AddElement(&rep, "Server");
        // The address set at run time wins over the one in the options, and this server's own link
        // is used when both are empty.
        const std::string& link = !roomSrvAddr.empty() ? roomSrvAddr
                                  : !options.roomServerLink.empty() ? options.roomServerLink : addrLink;
        AddText(srv, "SrvAddr", link);
        AddText(srv, "SrvName", "room");
        return Send(id, rep);
      }
      case 30008:
        return Send(id, NewCmd(30009));
      case 30010:
        // Later room requests on this session get the not-logged-in result. A room the user has
        // entered is not affected, as that runs on another session.
        s.frontLoggedIn = false;
        return Send(id, NewCmd(30011));
      default:
        return;
    }
  }

  // Tokens are numbered: "tok-1", "tok-2" and so on. Stop discards the grants but does not reset
  // the counter, so a token from an earlier run does not match a new one.
  std::string Issue(const Grant& g) {
    char text[32];
    std::snprintf(text, sizeof(text), "tok-%u", nextToken++);
    grants[text] = g;
    return text;
  }

  // -- room --
  Room* FindRoom(uint32_t roomId) {
    // Rooms are marked closed but not erased, and std::map does not move its entries, so the
    // pointer stays valid while other rooms are added.
    auto it = rooms.find(roomId);
    return it == rooms.end() ? nullptr : &it->second;
  }

  static Member* FindMember(Room* room, uint32_t userId) {
    // A null room is accepted, so callers can pass the result of FindRoom straight on and test
    // once for both a missing room and a missing user.
    if (room == nullptr) return nullptr;
    for (Member& m : room->members)
      if (m.userId == userId) return &m;
    return nullptr;
  }

  // An exceptUserId of 0 leaves nobody out. Scripted members are in the list too, but their
  // session id of 0 makes Deliver skip them.
  void Broadcast(Room* room, const TiXmlElement& cmd, uint32_t exceptUserId = 0) {
    if (room == nullptr) return;
    for (const Member& m : room->members)
      if (m.userId != exceptUserId || exceptUserId == 0) Send(m.sessionId, cmd);
  }

  // Describes a member as it stands now. The list for a newcomer and the notice to the others both
  // use it, so the two have the same form.
  void AppendUser(TiXmlElement* parent, const Member& m) {
    TiXmlElement* u = AddElement(parent, "User");
    AddInt(u, "UserID", m.userId);
    AddInt(u, "Right", m.right);
    AddInt(u, "UserLevel", 0);
    AddText(u, "Name", m.name);
    AddText(u, "DisplayName", m.displayName);
    AddInt(u, "DataState", m.dataState);
    AddInt(u, "VNCState", m.vncState);
    AddInt(u, "UserType", 1);
    if (m.hasAudio) {
      TiXmlElement* a = AddElement(u, "Audio");
      AddInt(a, "ID", m.audioId);
      AddText(a, "Name", m.audioName);
      AddInt(a, "State", m.audioState);
    }
    // The map is ordered, so channels are listed by ascending id.
    for (const auto& [vid, v] : m.videos) {
      TiXmlElement* e = AddElement(u, "Video");
      AddInt(e, "ID", vid);
      AddText(e, "Name", v.name);
      AddInt(e, "State", v.state);
    }
    AddInt(u, "DefVideoDevID", 0);
    AddInt(u, "TerminalType", 1);
    AddInt(u, "EnableChat", 1);
  }

  void SendLoginReply(uint16_t id, Room& room, const Member& m) {
    TiXmlElement rep = NewCmd(6601, "1.4");
    AddInt(&rep, "Result", 0);
    TiXmlElement* nodes = AddElement(&rep, "NodeInfo");
    TiXmlElement* node = AddElement(nodes, "Node");
    AddText(node, "NodeID", options.localNodeId);
    AddText(node, "NodeName", "Loopback");
    AddText(node, "ParentNodeID", "");
    AddElement(&rep, "DeptInfo");
    TiXmlElement* info = AddElement(&rep, "RoomInfo");
    AddInt(info, "CompanyID", 1);
    AddText(info, "Name", room.spec.name);
    AddInt(info, "Mode", 0);
    AddInt(info, "Lock", room.spec.locked ? 1 : 0);
    AddInt(info, "EnableRecord", 0);
    AddInt(info, "EnableChat", 1);
    AddInt(info, "EnableP2PChat", 1);
    AddInt(info, "EnablePubChat", 1);
    AddInt(info, "EnableSendFile", 1);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    AddInt(info, "StartTime", room.startTime);
    AddInt(info, "CurTime", now);
    TiXmlElement* config = AddElement(info, "RoomConfig");
    AddInt(config, "EnableAudio", 1);
    AddInt(config, "EnableVideo", 1);
    AddInt(config, "EnableChat", 1);
    TiXmlElement* av = AddElement(&rep, "AVSetting");
    AddInt(av, "UseSetting", 0);
    TiXmlElement* user = AddElement(&rep, "UserInfo");
    AddInt(user, "Right", m.right);
    AddText(user, "DisplayName", m.displayName);
    AddInt(user, "UserLevel", 0);
    AddInt(&rep, "SupportKVP", options.supportKvp);
    // The login still succeeds in this case; the reply merely ends before the first server entry.
    if (options.omitServerEntries) return Send(id, rep);
    static const char* const kServers[] = {"AVServer", "VNCServer", "WBDoc", "WebDoc"};
    for (int i = 0; i < 4; ++i) {
      // Only the AVServer entry can be left out on its own; it is the first name in kServers.
      if (i == 0 && options.noAVServer) continue;
      TiXmlElement* e = AddElement(&rep, kServers[i]);
      char guid[40];
      // Unique per room and server: room 900001 with i = 0 gives
      // {000dbba1-0000-0000-0000-000000000001}. The text has 38 characters, so with the terminator
      // it fits the 40-byte buffer.
      std::snprintf(guid, sizeof(guid), "{%08x-0000-0000-0000-%012x}", room.spec.roomId, i + 1);
      // A configured media or screen-share server replaces the made-up
      // entry.
      const ServerEntry* given = i == 0 ? &avServer : i == 1 ? &vncServer : i == 2 ? &options.wbServer : nullptr;
      if (given != nullptr && !given->addr.empty()) {
        AddInt(e, "AppID", given->appId);
        AddInt(e, "CheckCode", given->checkCode);
        AddText(e, "Addr", given->addr);
        AddText(e, "Guid", given->guid.empty() ? std::string(guid) : given->guid);
        continue;
      }
      // Made-up entries take application ids 12 to 15, and the files server below follows with 16.
      // For room 1001 and i = 2 this gives AppID 14 and CheckCode 10012.
      AddInt(e, "AppID", 12 + i);
      AddInt(e, "CheckCode", static_cast<int64_t>(room.spec.roomId) * 10 + i);
      AddText(e, "Addr", addrLink);
      AddText(e, "Guid", guid);
    }
    if (!options.noFilesServer) {
      TiXmlElement* files = AddElement(&rep, "FilesServer");
      if (!options.filesServer.addr.empty()) {
        AddInt(files, "AppID", options.filesServer.appId);
        AddText(files, "Addr", options.filesServer.addr);
      } else {
        AddInt(files, "AppID", 16);
        AddText(files, "Addr", addrLink);
      }
    }
    Send(id, rep);
  }

  void OnRoomLogin(uint16_t id, const TiXmlElement& cmd) {
    Session& s = sessions[id];
    if (refuseAll) return ReplyLogin(id, options.refusedResult);
    int32_t roomId = 0;
    std::string token;
    // Without a room id or a token the command is dropped and no reply is sent. The checks below
    // answer with a result code, and the first one that fails decides which.
    if (!GetInt(&cmd, "RoomID", &roomId) || !GetText(&cmd, "Token", &token)) return;
    auto g = grants.find(token);
    // A token opens only the room it was issued for, so one for another room is refused just like
    // an unknown token.
    if (g == grants.end() || g->second.roomId != static_cast<uint32_t>(roomId))
      return ReplyLogin(id, options.badTokenResult);
    Room* room = FindRoom(static_cast<uint32_t>(roomId));
    if (room == nullptr || room->closed) return ReplyLogin(id, options.noRoomResult);
    const Grant grant = g->second;
    std::string password;
    GetText(&cmd, "RoomPassword", &password);
    if (!room->spec.password.empty() && password != room->spec.password)
      return ReplyLogin(id, options.roomPasswordResult);
    // Tested before the search for an earlier membership, so a locked room also turns away a user
    // who is already inside and logs in again.
    if (room->spec.locked) return ReplyLogin(id, options.roomLockedResult);
    Member* old = FindMember(room, grant.userId);
    // A returning user takes over its own place and is not counted again. In a full room for two
    // holding 1001 and 1002, user 1002 may log in again while 1003 is refused.
    if (old == nullptr && room->members.size() >= room->spec.capacity)
      return ReplyLogin(id, options.roomFullResult);
    if (old != nullptr) {
      // The same user logging in again: the new session replaces the old one.
      const uint16_t oldSession = old->sessionId;
      RemoveMember(room->spec.roomId, grant.userId, oldSession, true);
      // When the same session logs in twice it must stay open, and a scripted member has no
      // session to close. Erasing another session's record leaves the reference s valid, because
      // std::map keeps its other entries in place.
      if (oldSession != 0 && oldSession != id) CloseQuietly(oldSession);
      room = FindRoom(static_cast<uint32_t>(roomId));
    }
    if (room->members.empty()) room->startTime = static_cast<int64_t>(std::time(nullptr));
    Member m;
    m.userId = grant.userId;
    m.sessionId = id;
    m.name = grant.name;
    m.displayName = grant.displayName;
    m.right = grant.right;
    s.userId = grant.userId;
    s.roomId = room->spec.roomId;
    s.name = grant.name;
    s.displayName = grant.displayName;
    // The order matters to the client: first the reply, then a list of those already inside. The
    // newcomer joins the member vector only at the end, so it is missing from its own list and
    // does not receive its own arrival. The first user in a room gets an empty list.
    SendLoginReply(id, *room, m);
    TiXmlElement list = NewCmd(6602);
    for (const Member& other : room->members) AppendUser(&list, other);
    Send(id, list);
    TiXmlElement enter = NewCmd(6602);
    AppendUser(&enter, m);
    Broadcast(room, enter);
    room->members.push_back(m);
  }

  // Failure form of the login reply: same id and version as the successful one, but with nothing
  // except the result.
  void ReplyLogin(uint16_t id, int32_t result) {
    TiXmlElement rep = NewCmd(6601, "1.4");
    AddInt(&rep, "Result", result);
    Send(id, rep);
  }

  // Takes a user out of a room; tells the others when told is set.
  void RemoveMember(uint32_t roomId, uint32_t userId, uint16_t sessionId, bool tell) {
    Room* room = FindRoom(roomId);
    if (room == nullptr) return;
    for (auto it = room->members.begin(); it != room->members.end(); ++it) {
      // User and session must both match, so the closing of a replaced session cannot remove the
      // membership that took its place.
      if (it->userId != userId || it->sessionId != sessionId) continue;
      // Erased before the broadcast, so the leaver does not receive its own departure. The
      // iterator is invalid from here on, hence the break below.
      room->members.erase(it);
      if (tell) {
        TiXmlElement leave = NewCmd(6605);
        AddInt(&leave, "UserID", userId);
        Broadcast(room, leave);
      }
      break;
    }
    auto s = sessions.find(sessionId);
    // With roomId back at 0, OnRoom ignores further commands from this session until it logs in
    // again. The session itself stays open.
    if (sessionId != 0 && s != sessions.end() && s->second.roomId == roomId) s->second.roomId = 0;
  }

  void OnRoom(uint16_t id, uint32_t cmdId, const TiXmlElement& cmd) {
    // Login is the one command taken from a session that is not in a room.
    if (cmdId == 6501) return OnRoomLogin(id, cmd);
    Session& s = sessions[id];
    Room* room = FindRoom(s.roomId);
    if (s.roomId == 0 || room == nullptr || FindMember(room, s.userId) == nullptr) return;
    // Commands come back to clients with 100 added to the id, such as 6507 as 6607. The exception
    // is 6700, which is relayed under its own id.
    switch (cmdId) {
      case 6505:
        return RemoveMember(s.roomId, s.userId, id, true);
      case 6506: {
        int32_t target = 0;
        if (!GetInt(&cmd, "UserID", &target) || FindMember(room, static_cast<uint32_t>(target)) == nullptr) return;
        return Kick(room, static_cast<uint32_t>(target), s.userId);
      }
      case 6507: {
        // This only tells everyone, the sender included; no member is removed and the room stays
        // open.
        TiXmlElement rep = NewCmd(6607);
        AddInt(&rep, "Reason", IntOr(&cmd, "Reason", 0));
        return Broadcast(room, rep);
      }
      case 6508: {
        // The server's own record is updated before the relay, so a user who enters later is shown
        // the same names. The sender is left out because it already knows them.
        UpdateAvInfo(room, s.userId, cmd);
        TiXmlElement rep = NewCmd(6608);
        AddInt(&rep, "UserID", s.userId);
        CopyChildren(cmd, &rep, "UserID");
        return Broadcast(room, rep, s.userId);
      }
      case 6509: {
        // Without a UserID the change applies to the sender itself. Unlike 6508, the result goes
        // to the sender as well.
        int32_t target = static_cast<int32_t>(s.userId);
        GetInt(&cmd, "UserID", &target);
        UpdateState(room, static_cast<uint32_t>(target), cmd);
        TiXmlElement rep = NewCmd(6609);
        AddInt(&rep, "SrcUserID", s.userId);
        CopyChildren(cmd, &rep, "SrcUserID");
        // A private-talk change names the user who asked for it.
        if (TiXmlElement* talk = rep.FirstChildElement("PrivateTalk")) {
          TiXmlElement withOpt("PrivateTalk");
          AddInt(&withOpt, "OptUserID", s.userId);
          CopyChildren(*talk, &withOpt, "OptUserID");
          // ReplaceChild puts a clone of withOpt in place of the old node and deletes that node,
          // so talk must not be used after this.
          rep.ReplaceChild(talk, withOpt);
        }
        return Broadcast(room, rep);
      }
      case 6510: {
        int32_t lock = 0;
        // The lock only affects later logins; members inside stay. The command is relayed even if
        // it carries no Lock.
        if (GetInt(&cmd, "Lock", &lock)) room->spec.locked = lock != 0;
        TiXmlElement rep = NewCmd(6610);
        CopyChildren(cmd, &rep);
        return Broadcast(room, rep);
      }
      case 6512:
        return RelayChat(room, s.userId, cmd);
      case 6513: {
        TiXmlElement rep = NewCmd(6613);
        CopyChildren(cmd, &rep);
        return Broadcast(room, rep, s.userId);
      }
      case 6517:
        return Send(id, NewCmd(6617));
      case 6523:
        return CreateGroupRooms(room, s.userId, cmd);
      case 6524:
        return InviteToGroupRoom(room, s.userId, cmd);
      case 6525:
        return CloseGroupRooms(room, cmd);
      case 6526:
        return ReturnToMainRoom(room, s.userId, cmd);
      case 6700:
        return RelayUserData(room, s.userId, cmd);
      default:
        return;  // fieldless and unhandled commands are accepted silently
    }
  }

  // Records device names only and leaves the states to UpdateState. Channels that the command does
  // not mention are kept as they are.
  void UpdateAvInfo(Room* room, uint32_t userId, const TiXmlElement& cmd) {
    Member* m = FindMember(room, userId);
    if (m == nullptr) return;
    if (const TiXmlElement* a = cmd.FirstChildElement("Audio")) {
      m->hasAudio = true;
      m->audioId = static_cast<uint8_t>(IntOr(a, "ID", m->audioId));
      GetText(a, "Name", &m->audioName);
    }
    for (const TiXmlElement* v = cmd.FirstChildElement("Video"); v != nullptr; v = v->NextSiblingElement("Video")) {
      const uint8_t vid = static_cast<uint8_t>(IntOr(v, "ID", 0));
      GetText(v, "Name", &m->videos[vid].name);
    }
  }

  // Applies only the fields that are present; whatever is missing keeps its value. The scripted
  // state changes build the same kind of command and pass through here, so both sources leave the
  // same record.
  void UpdateState(Room* room, uint32_t userId, const TiXmlElement& cmd) {
    Member* m = FindMember(room, userId);
    if (m == nullptr) return;
    if (const TiXmlElement* a = cmd.FirstChildElement("Audio")) {
      int32_t state = 0;
      if (GetInt(a, "State", &state)) {
        m->hasAudio = true;
        m->audioId = static_cast<uint8_t>(IntOr(a, "ID", m->audioId));
        m->audioState = static_cast<uint8_t>(state);
      }
    }
    for (const TiXmlElement* v = cmd.FirstChildElement("Video"); v != nullptr; v = v->NextSiblingElement("Video")) {
      int32_t state = 0;
      // A video element without a State is skipped and creates no channel. One without an ID means
      // channel 0.
      if (GetInt(v, "State", &state)) m->videos[static_cast<uint8_t>(IntOr(v, "ID", 0))].state = static_cast<uint8_t>(state);
    }
    int32_t v = 0;
    if (GetInt(&cmd, "DataState", &v)) m->dataState = static_cast<uint8_t>(v);
    if (GetInt(&cmd, "VNCState", &v)) m->vncState = static_cast<uint8_t>(v);
    if (GetInt(&cmd, "Right", &v)) m->right = static_cast<uint8_t>(v);
  }

  void RelayChat(Room* room, uint32_t src, const TiXmlElement& cmd) {
    std::string text;
    // Chat without text is dropped, and the sender is not told.
    if (!GetText(&cmd, "Text", &text) || text.empty()) return;
    const int32_t dst = IntOr(&cmd, "DstUserID", 0);
    TiXmlElement rep = NewCmd(6612);
    AddInt(&rep, "SrcUserID", src);
    CopyChildren(cmd, &rep, "SrcUserID");
    // Destination 0 means everyone except the sender. Any other destination gets a private copy,
    // and one that is not in the room gets nothing.
    if (dst == 0) return Broadcast(room, rep, src);
    if (Member* m = FindMember(room, static_cast<uint32_t>(dst))) Send(m->sessionId, rep);
  }

  void RelayUserData(Room* room, uint32_t src, const TiXmlElement& cmd) {
    if (cmd.FirstChildElement("msg") == nullptr) return;
    TiXmlElement rep = NewCmd(6700);
    AddInt(&rep, "SrcUserID", src);
    CopyChildren(cmd, &rep, "SrcUserID");
    // A destination list takes precedence over DstUserID. An empty list reaches nobody, since the
    // return below also covers that case.
    if (const TiXmlElement* list = cmd.FirstChildElement("DstUserList")) {
      std::set<uint32_t> sent;
      for (const TiXmlElement* u = list->FirstChildElement("UserID"); u != nullptr; u = u->NextSiblingElement("UserID")) {
        const char* val = u->Attribute("val");
        if (val == nullptr) continue;
        const uint32_t dst = static_cast<uint32_t>(std::atoi(val));
        // A user listed twice gets the message once: 1002, 1002, 1003 leads to two sends.
        if (!sent.insert(dst).second) continue;
        if (Member* m = FindMember(room, dst)) Send(m->sessionId, rep);
      }
      return;
    }
    const int32_t dst = IntOr(&cmd, "DstUserID", 0);
    if (dst == 0) return Broadcast(room, rep, src);
    if (Member* m = FindMember(room, static_cast<uint32_t>(dst))) Send(m->sessionId, rep);
  }

  void Kick(Room* room, uint32_t target, uint32_t by) {
    TiXmlElement rep = NewCmd(6606);
    AddInt(&rep, "KickID", by);
    AddInt(&rep, "UserID", target);
    // Sent while the target is still a member, so it learns of its own removal. RemoveMember is
    // then told to keep quiet, because the others have just heard it.
    Broadcast(room, rep);
    if (Member* m = FindMember(room, target)) RemoveMember(room->spec.roomId, target, m->sessionId, false);
  }

  // One step up is enough, as group rooms cannot contain group rooms: group 900001 below room 1001
  // gives 1001, and room 1001 gives itself.
  uint32_t MainOf(Room* room) { return room->parentId != 0 ? room->parentId : room->spec.roomId; }

  void AppendGroupInfo(TiXmlElement* parent, const Room& g, uint32_t creator) {
    TiXmlElement* e = AddElement(parent, "RoomInfo");
    AddInt(e, "RoomID", g.spec.roomId);
    AddText(e, "Theme", g.spec.name);
    AddInt(e, "Creator", creator);
    AddInt(e, "Duration", 0);
    AddInt(e, "EnableJoin", 1);
    AddInt(e, "EnableLeave", 1);
    AddInt(e, "MaxUserCount", g.spec.capacity);
  }

  void Invite(Room* main, const Room& group, uint32_t src, uint32_t userId, int32_t right) {
    Member* m = FindMember(main, userId);
    // The invited user must be in the main room; anyone else is skipped without a reply to the
    // sender.
    if (m == nullptr) return;
    // The invitation carries its own token, so the user can log in to the group room without
    // asking the front again. A right above 0 replaces the one held in the main room; IntOr
    // supplies -1 when the command names none.
    const std::string token = Issue(Grant{userId, group.spec.roomId, m->name, m->displayName,
                                          static_cast<uint8_t>(right > 0 ? right : m->right)});
    TiXmlElement rep = NewCmd(6624);
    AddInt(&rep, "RoomID", group.spec.roomId);
    AddInt(&rep, "SrcUserID", src);
    AddText(&rep, "Theme", group.spec.name);
    AddInt(&rep, "Creator", src);
    AddText(&rep, "RoomSrvNodeID", options.roomSrvNodeId);
    AddInt(&rep, "Right", right > 0 ? right : m->right);
    AddText(&rep, "Token", token);
    AddText(&rep, "SrvAddr", addrLink);
    Send(m->sessionId, rep);
  }

  void CreateGroupRooms(Room* room, uint32_t creator, const TiXmlElement& cmd) {
    if (room->parentId != 0) return;  // no group rooms inside group rooms
    const uint32_t mainId = room->spec.roomId;
    // The element pointers lead into cmd, which the caller keeps alive until the invitations at
    // the end have been sent.
    std::vector<std::pair<uint32_t, const TiXmlElement*>> made;
    for (const TiXmlElement* e = cmd.FirstChildElement("RoomInfo"); e != nullptr; e = e->NextSiblingElement("RoomInfo")) {
      Room g;
      g.spec.roomId = nextGroupId++;
      GetText(e, "Theme", &g.spec.name);
      const int32_t max = IntOr(e, "MaxUserCount", 0);
      // A missing, zero or negative limit becomes 16 places.
      g.spec.capacity = max > 0 ? static_cast<uint32_t>(max) : 16;
      g.parentId = mainId;
      made.emplace_back(g.spec.roomId, e);
      rooms[g.spec.roomId] = g;
      rooms[mainId].groups.push_back(g.spec.roomId);
    }
    if (made.empty()) return;
    room = FindRoom(mainId);
    TiXmlElement rep = NewCmd(6623);
    for (const auto& [gid, e] : made) AppendGroupInfo(&rep, rooms[gid], creator);
    // The new rooms are announced to the whole main room before any invitation goes out, so an
    // invited client already knows the room its token is for.
    Broadcast(room, rep);
    for (const auto& [gid, e] : made)
      for (const TiXmlElement* u = e->FirstChildElement("User"); u != nullptr; u = u->NextSiblingElement("User"))
        Invite(room, rooms[gid], creator, static_cast<uint32_t>(IntOr(u, "ID", 0)), IntOr(u, "Right", -1));
  }

  void InviteToGroupRoom(Room* room, uint32_t src, const TiXmlElement& cmd) {
    int32_t gid = 0;
    if (!GetInt(&cmd, "RoomID", &gid)) return;
    Room* group = FindRoom(static_cast<uint32_t>(gid));
    // The group must belong to the same main room as the sender, who may be in the main room or in
    // any of its groups.
    if (group == nullptr || group->closed || group->parentId != MainOf(room)) return;
    Room* main = FindRoom(MainOf(room));
    for (const TiXmlElement* u = cmd.FirstChildElement("User"); u != nullptr; u = u->NextSiblingElement("User"))
      Invite(main, *group, src, static_cast<uint32_t>(IntOr(u, "ID", 0)), IntOr(u, "Right", -1));
  }

  void CloseGroupRooms(Room* room, const TiXmlElement& cmd) {
    Room* main = FindRoom(MainOf(room));
    std::vector<uint32_t> closing;
    for (const TiXmlElement* r = cmd.FirstChildElement("RoomID"); r != nullptr; r = r->NextSiblingElement("RoomID")) {
      const char* val = r->Attribute("val");
      if (val == nullptr) continue;
      Room* g = FindRoom(static_cast<uint32_t>(std::atoi(val)));
      // Unknown rooms, rooms of another main room and rooms already closed are passed over. If
      // nothing remains, no notice is sent.
      if (g == nullptr || g->parentId != main->spec.roomId || g->closed) continue;
      closing.push_back(g->spec.roomId);
    }
    if (closing.empty()) return;
    TiXmlElement rep = NewCmd(6625);
    for (uint32_t gid : closing) AddInt(&rep, "RoomID", gid);
    // Holds the sessions that have already had the notice, so that each gets it once although the
    // main room and several groups are gone through.
    std::set<uint16_t> told;
    auto tell = [&](Room* r) {
      for (const Member& m : r->members)
        if (m.sessionId != 0 && told.insert(m.sessionId).second) Send(m.sessionId, rep);
    };
    tell(main);
    for (uint32_t gid : closing) {
      Room* g = FindRoom(gid);
      tell(g);
      // The room is marked and not erased, so its members can still be found and told. From now on
      // OnRoomLogin and InviteToGroupRoom refuse it.
      g->closed = true;
      auto& groups = main->groups;
      for (auto it = groups.begin(); it != groups.end(); ++it)
        if (*it == gid) {
          groups.erase(it);
          // The erase has invalidated the iterator, so the loop must end here.
          break;
        }
    }
  }

  // Only passes on the request. Nobody is moved here; membership changes when the client itself
  // leaves one room and logs in to the other.
  void ReturnToMainRoom(Room* room, uint32_t src, const TiXmlElement& cmd) {
    Room* main = FindRoom(MainOf(room));
    TiXmlElement rep = NewCmd(6626);
    AddInt(&rep, "SrcUserID", src);
    for (const TiXmlElement* u = cmd.FirstChildElement("UserID"); u != nullptr; u = u->NextSiblingElement("UserID")) {
      const char* val = u->Attribute("val");
      if (val == nullptr) continue;
      const uint32_t userId = static_cast<uint32_t>(std::atoi(val));
      // The user hears it in the group room it sits in, else in the main room.
      Member* target = nullptr;
      // Closed groups are no longer in this list, so a user left in one is looked for in the main
      // room instead.
      for (uint32_t gid : main->groups)
        if ((target = FindMember(FindRoom(gid), userId)) != nullptr) break;
      if (target == nullptr) target = FindMember(main, userId);
      if (target != nullptr) Send(target->sessionId, rep);
    }
  }

  // -- update server --
  void DrainUpdate() {
    while (WNET_NETWORK::WNET_EVENT* e = Mgr()->GetRawAppEvent(rawAppId)) {
      const uint32_t sock = e->sockId;
      if (e->eventId == WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA && e->data != nullptr) {
        std::string& buf = updateBuffers[sock];
        // Requests may arrive in pieces and are gathered per socket. The limit is tested before
        // appending: 65000 bytes held plus 600 new ones exceed 65536, and the socket is dropped.
        if (buf.size() + e->dataLen <= kUpdateRequestLimit) {
          buf.append(reinterpret_cast<const char*>(e->data), e->dataLen);
          TryAnswerUpdate(sock);
        } else {
          DropUpdateSock(sock);
        }
      } else if (e->eventId == WNET_NETWORK::WNET_EVENT_TCP_CLOSED) {
        DropUpdateSock(sock);
      }
      // Released last, because the data pointer belongs to the event and is copied into the buffer
      // above.
      Mgr()->FreeRawAppEvent(rawAppId, e);
    }
  }

  // Erasing the entry ends the life of any reference to that buffer, so callers return straight
  // after this.
  void DropUpdateSock(uint32_t sock) {
    updateBuffers.erase(sock);
    if (network != nullptr) network->CloseTcpSock(sock);
  }

  void TryAnswerUpdate(uint32_t sock) {
    std::string& buf = updateBuffers[sock];
    if (buf.size() < kUpdateHeader) return;
    const uint32_t total = GetLe32(reinterpret_cast<const uint8_t*>(buf.data()) + 4);
    // A length smaller than the header would make the subtraction below wrap around, and one above
    // the limit could never be filled.
    if (total < kUpdateHeader || total > kUpdateRequestLimit) return DropUpdateSock(sock);
    // An incomplete request stays in the buffer, and the next piece of data brings control back
    // here.
    if (buf.size() < total) return;
    const std::string text = buf.substr(kUpdateHeader, total - kUpdateHeader);
    // Removes just this request and keeps any bytes behind it. The text has been copied out first,
    // since the erase shifts the buffer.
    buf.erase(0, total);
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* root = doc.RootElement();
    int id = 0;
    if (doc.Error() || root == nullptr || std::strcmp(root->Value(), "cmd") != 0 ||
        root->QueryIntAttribute("id", &id) != TIXML_SUCCESS || id != static_cast<int>(kUpdateRequestId))
      return DropUpdateSock(sock);
    // Counts well-formed requests only, and does so before the answer is chosen, so a silent or
    // closing answer is counted too.
    ++updateRequests;
    AnswerUpdate(sock);
  }

  void SendRaw(uint32_t sock, const std::string& bytes) {
    if (network == nullptr || bytes.empty()) return;
    const uint32_t r =
        network->SendTcp(sock, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    if (r != WNET_NETWORK::WNET_OK) {
      ReportSendFailure("update reply", sock, r == WNET_NETWORK::WNET_QUEUE_FULL ? "send queue full" : "send refused",
                        r);
    }
  }

  void AnswerUpdate(uint32_t sock) {
    using D = UpdateAnswer::Delivery;
    const UpdateAnswer& a = updateAnswer;
    // Silent leaves the connection open and unanswered, whereas kClose ends it.
    if (a.delivery == D::kSilent) return;
    if (a.delivery == D::kClose) return DropUpdateSock(sock);
    TiXmlElement cmd = NewCmd(a.delivery == D::kWrongId ? kUpdateReplyId + 1 : kUpdateReplyId);
    // Either version can be left out, which is not the same as sending an empty one.
    if (a.sendNewVersion) AddText(&cmd, "NewVersion", a.newVersion);
    if (a.sendMinVersion) AddText(&cmd, "MinVersion", a.minVersion);
    for (const std::string& url : a.downloadUrls) AddText(&cmd, "DownloadURL", url);
    std::string text;
    ConfMsgFrameCodec::PrintCompact(cmd, &text, kUpdateRequestLimit);
    uint32_t total = kUpdateHeader + static_cast<uint32_t>(text.size());
    if (a.delivery == D::kOversized && total < kOversizedReply) {
      // Padding goes behind the XML as spaces and is included in the total, so the frame's length
      // field remains correct.
      text.append(kOversizedReply - total, ' ');
      total = kOversizedReply;
    }
    std::string bytes(kUpdateHeader, '\0');
    std::memcpy(&bytes[0], "UPDT", 4);
    PutLe32(reinterpret_cast<uint8_t*>(&bytes[4]), total);
    bytes += text;
    if (a.delivery != D::kSplit) return SendRaw(sock, bytes);
    // The last piece takes the remainder: 100 bytes go out as 33, 33 and 34.
    const size_t third = bytes.size() / 3;
    SendRaw(sock, bytes.substr(0, third));
    SendRaw(sock, bytes.substr(third, third));
    SendRaw(sock, bytes.substr(2 * third));
  }

  // -- fields --
  IComponentFactory* factory;
  IWNetwork* network = nullptr;
  CWSessionManager* mgr = nullptr;
  Options options;
  uint16_t port = 0;
  uint32_t listenId = 0;
  uint32_t rawAppId = 0;
  std::string addrLink;
  ConfMsgFrameCodec codec;
  ServerEntry avServer;   // under lock
  ServerEntry vncServer;  // under lock
  std::string roomSrvAddr;  // under lock

  mutable std::mutex lock;  // everything below, and the sessions' processing
  std::map<std::string, Account> accounts;
  std::map<uint32_t, Room> rooms;
  std::map<uint16_t, Session> sessions;
  std::map<std::string, Grant> grants;
  std::map<uint32_t, std::string> updateBuffers;
  UpdateAnswer updateAnswer = UpdateAnswer::UpToDate("1.0.0");
  uint32_t updateRequests = 0;
  std::atomic<uint32_t> sendFailures{0};
  bool refuseAll = false;
  // Guests count from 5001 and accounts without an id from 1001, which leaves 4000 automatic
  // account ids before the two ranges meet. Stop does not reset these counters.
  uint32_t nextUserId = 5001;
  uint32_t nextAccountId = 1001;
  uint32_t nextGroupId = 900001;
  uint32_t nextToken = 1;

  // Guards the notice queue and the stop flag while the worker runs. It is separate from lock so
  // that OnNotify never waits for a command being processed.
  std::mutex queueLock;
  std::condition_variable queueCv;
  std::deque<Notice> notices;
  bool stopping = false;
  std::thread worker;
};

// ---- public face ------------------------------------------------------------

ConfServer::ConfServer(IComponentFactory* factory) : impl_(std::make_unique<Impl>(factory)) {}

// Stopping here joins the worker; destroying a std::thread that is still joinable would end the
// process.
ConfServer::~ConfServer() { Stop(); }

bool ConfServer::Start(const Options& options) {
  // A second Start is therefore a restart. Accounts, rooms and the update answer survive it, while
  // members, sessions and tokens do not.
  Stop();
  Impl& d = *impl_;
  if (d.factory == nullptr) return false;
  void* net = nullptr;
  if (d.factory->QueryInterface(IID_IWNetwork, &net) != S_OK || net == nullptr) return false;
  d.network = static_cast<IWNetwork*>(net);
  CWSessionManager* mgr = testing_support::StartSessionManager(d.factory);
  uint16_t port = 0;
  const uint32_t listenId =
      mgr != nullptr ? testing_support::ListenOnLoopback(static_cast<ISessionManager2*>(mgr), true, options.port, &port)
                     : 0;
  // Covers a session manager that did not start as well as a failed listen. The reference to the
  // network is given back, so the object is as it was before the call.
  if (listenId == 0) {
    testing_support::StopSessionManager(mgr);
    d.network->Release();
    d.network = nullptr;
    return false;
  }
  ISessionManager2* m = static_cast<ISessionManager2*>(mgr);
  {
    std::lock_guard<std::mutex> g(d.lock);
    d.options = options;
    d.avServer = options.avServer;
    d.vncServer = options.vncServer;
    d.port = port;
    d.listenId = listenId;
    char link[64];
    std::snprintf(link, sizeof(link), "tcp:127.0.0.1:%u;", static_cast<unsigned>(port));
    d.addrLink = link;
    // From here on Running reports true and the worker is allowed to handle notices.
    d.mgr = mgr;
    d.stopping = false;
  }
  // Started before the applications are registered, so a notification raised during registration
  // already has a thread to serve it.
  d.worker = std::thread([&d] { d.Worker(); });
  const WBASE_NOTIFY entrance = d.MakeNotify(kRoleEntrance);
  const WBASE_NOTIFY front = d.MakeNotify(kRoleFront);
  const WBASE_NOTIFY room = d.MakeNotify(kRoleRoom);
  const WBASE_NOTIFY update = d.MakeNotify(kRoleUpdate);
  m->RegisterApplication(options.entranceAppId, &entrance, options.securityType);
  m->RegisterApplication(options.frontAppId, &front, options.securityType);
  m->RegisterApplication(options.roomAppId, &room, options.securityType);
  // Connections to the shared port are picked out for the update role by the same four bytes that
  // begin the replies in AnswerUpdate.
  RAW_APP_DESC desc{};
  std::memcpy(desc.prefix, "UPDT", 4);
  desc.prefixLen = 4;
  desc.exact = 1;
  desc.tcp = 1;
  const uint32_t rawId = m->RegisterRawApplication(&desc, &update);
  {
    // The lock is needed because the worker is already running and reads this id in DrainUpdate.
    std::lock_guard<std::mutex> g(d.lock);
    d.rawAppId = rawId;
  }
  return true;
}

void ConfServer::Stop() {
  Impl& d = *impl_;
  CWSessionManager* mgr = nullptr;
  {
    std::lock_guard<std::mutex> g(d.lock);
    mgr = d.mgr;
  }
  // Without a manager there is nothing to undo, so Stop may be called repeatedly or before any
  // Start.
  if (mgr == nullptr) return;
  ISessionManager2* m = static_cast<ISessionManager2*>(mgr);
  {
    std::lock_guard<std::mutex> g(d.lock);
    for (auto& [sock, buf] : d.updateBuffers) d.network->CloseTcpSock(sock);
    d.updateBuffers.clear();
    for (auto& [id, s] : d.sessions) m->CloseSession(id);
    d.sessions.clear();
    // Scripted members go as well and have to be entered again after a restart. The rooms
    // themselves remain.
    for (auto& [rid, room] : d.rooms) room.members.clear();
    d.grants.clear();
  }
  // The session layer stops first so that no notification arrives once the
  // worker is gone.
  m->Stop();
  {
    std::lock_guard<std::mutex> g(d.queueLock);
    // Set under queueLock so that the worker cannot test the flag, miss the change and then sleep
    // through the wake-up.
    d.stopping = true;
  }
  d.queueCv.notify_all();
  // The main lock must not be held during the join, since the worker takes it for each notice that
  // is still queued.
  if (d.worker.joinable()) d.worker.join();
  {
    std::lock_guard<std::mutex> g(d.lock);
    d.mgr = nullptr;
    d.notices.clear();
    d.rawAppId = 0;
    d.listenId = 0;
  }
  // The references are given up last, when no thread is left that could use the manager or the
  // network.
  mgr->NonDelegatingRelease();
  if (d.network != nullptr) d.network->Release();
  d.network = nullptr;
}

bool ConfServer::Running() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->mgr != nullptr;
}

uint16_t ConfServer::Port() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Stop does not reset the port, so the last one can still be read afterwards.
  return impl_->port;
}

std::string ConfServer::AddrLink() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->addrLink;
}

const ConfServer::Options& ConfServer::GetOptions() const { return impl_->options; }

// Start copies the entry from the options over this one, so a call takes effect only after Start.
// Login replies sent from then on use it, and an empty address brings back the made-up entry.
void ConfServer::SetAVServer(const ServerEntry& entry) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->avServer = entry;
}

void ConfServer::SetVNCServer(const ServerEntry& entry) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->vncServer = entry;
}

// Start does not overwrite this value. An empty string returns to the link in the options or to
// the server's own.
void ConfServer::SetRoomServerAddr(const std::string& addrLink) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->roomSrvAddr = addrLink;
}

// A user id of 0 asks for an automatic one, which is returned. Adding the same user name again
// replaces the account, and with id 0 it also gets a new number.
uint32_t ConfServer::AddAccount(const Account& account) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Account a = account;
  if (a.userId == 0) a.userId = impl_->nextAccountId++;
  impl_->accounts[a.userName] = a;
  return a.userId;
}

void ConfServer::AddRoom(const RoomSpec& room) {
  std::lock_guard<std::mutex> g(impl_->lock);
  // An existing room gets the new spec and is reopened, while its members and group rooms are
  // kept.
  Impl::Room& r = impl_->rooms[room.roomId];
  r.spec = room;
  r.parentId = 0;
  r.closed = false;
}

// Changes only what later logins see. Members get no notice, unlike when a client sends command
// 6510.
void ConfServer::SetRoomLocked(uint32_t roomId, bool locked) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (Impl::Room* r = impl_->FindRoom(roomId)) r->spec.locked = locked;
}

// Logins and front requests are refused from now on; users who are already in a room can go on
// using it.
void ConfServer::SetRefuseAll(bool refuse) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->refuseAll = refuse;
}

void ConfServer::SetUpdateAnswer(const UpdateAnswer& answer) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->updateAnswer = answer;
}

bool ConfServer::EnterScripted(uint32_t roomId, const ScriptedUser& user) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  // Id 0 is not allowed for a user, because it means everyone as a chat destination and nobody as
  // a broadcast exception. Password, lock and capacity are not checked for scripted users.
  if (room == nullptr || user.userId == 0 || Impl::FindMember(room, user.userId) != nullptr) return false;
  Impl::Member m;
  m.userId = user.userId;
  m.name = user.name;
  m.displayName = user.displayName.empty() ? user.name : user.displayName;
  m.right = user.right;
  m.hasAudio = user.hasAudio;
  m.audioId = 0;
  m.audioState = user.audioState;
  m.audioName = "mic";
  for (uint8_t vid : user.videoIds) {
    char name[16];
    std::snprintf(name, sizeof(name), "camera%u", static_cast<unsigned>(vid));
    m.videos[vid] = Impl::Video{name, user.videoState};
  }
  if (room->members.empty()) room->startTime = static_cast<int64_t>(std::time(nullptr));
  TiXmlElement enter = NewCmd(6602);
  d.AppendUser(&enter, m);
  d.Broadcast(room, enter);
  // The session id has kept its default of 0, which marks the member as played by the server and
  // lets Deliver skip it.
  room->members.push_back(m);
  return true;
}

bool ConfServer::ScriptedAudioState(uint32_t roomId, uint32_t userId, uint8_t channel, uint8_t state) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  if (Impl::FindMember(room, userId) == nullptr) return false;
  TiXmlElement cmd = NewCmd(6609);
  AddInt(&cmd, "SrcUserID", userId);
  AddInt(&cmd, "UserID", userId);
  TiXmlElement* a = AddElement(&cmd, "Audio");
  AddInt(a, "ID", channel);
  AddInt(a, "State", state);
  // The record is changed as well as announced, so a client that logs in later finds the new state
  // in its user list.
  d.UpdateState(room, userId, cmd);
  d.Broadcast(room, cmd);
  return true;
}

bool ConfServer::ScriptedVideoState(uint32_t roomId, uint32_t userId, uint8_t channel, uint8_t state) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  if (Impl::FindMember(room, userId) == nullptr) return false;
  TiXmlElement cmd = NewCmd(6609);
  AddInt(&cmd, "SrcUserID", userId);
  AddInt(&cmd, "UserID", userId);
  TiXmlElement* v = AddElement(&cmd, "Video");
  AddInt(v, "ID", channel);
  AddInt(v, "State", state);
  d.UpdateState(room, userId, cmd);
  d.Broadcast(room, cmd);
  return true;
}

// Works like the audio and video variants, except that the state is a field of the user itself and
// has no channel.
bool ConfServer::ScriptedVNCState(uint32_t roomId, uint32_t userId, uint8_t state) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  if (Impl::FindMember(room, userId) == nullptr) return false;
  // What the room sends on when a client reports its own screen share.
  constexpr int32_t kVncAudioIdNone = 253;
  TiXmlElement cmd = NewCmd(6609);
  AddInt(&cmd, "SrcUserID", userId);
  AddInt(&cmd, "UserID", userId);
  AddInt(&cmd, "VNCState", state);
  AddInt(&cmd, "VNCAudioID", kVncAudioIdNone);
  d.UpdateState(room, userId, cmd);
  d.Broadcast(room, cmd);
  return true;
}

bool ConfServer::ScriptedChat(uint32_t roomId, uint32_t userId, const std::string& text, uint32_t dstUserId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  if (Impl::FindMember(room, userId) == nullptr || text.empty()) return false;
  TiXmlElement cmd = NewCmd(6612);
  AddInt(&cmd, "SrcUserID", userId);
  AddInt(&cmd, "DstUserID", dstUserId);
  AddInt(&cmd, "Color", 0);
  AddText(&cmd, "Text", text);
  if (dstUserId == 0) {
    // A message to everyone returns true even if a single send fails; such a failure shows only in
    // SendFailures.
    d.Broadcast(room, cmd, userId);
    return true;
  }
  Impl::Member* dst = Impl::FindMember(room, dstUserId);
  if (dst == nullptr) return false;
  // False here means that the private message was not queued. A scripted recipient gives true
  // although nothing is sent.
  return d.Deliver(dst->sessionId, cmd);
}

bool ConfServer::LeaveScripted(uint32_t roomId, uint32_t userId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  Impl::Member* m = Impl::FindMember(room, userId);
  // Only members without a session qualify; a real client is removed with DropClient or KickUser.
  if (m == nullptr || m->sessionId != 0) return false;
  d.RemoveMember(roomId, userId, 0, true);
  return true;
}

bool ConfServer::SetUserRight(uint32_t roomId, uint32_t userId, uint8_t right) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  Impl::Member* m = Impl::FindMember(room, userId);
  if (m == nullptr) return false;
  m->right = right;
  TiXmlElement cmd = NewCmd(6609);
  // Source 0 stands for the server, as no member asked for this change.
  AddInt(&cmd, "SrcUserID", 0);
  AddInt(&cmd, "UserID", userId);
  AddInt(&cmd, "Right", right);
  d.Broadcast(room, cmd);
  return true;
}

bool ConfServer::KickUser(uint32_t roomId, uint32_t userId, uint32_t byUserId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  if (Impl::FindMember(room, userId) == nullptr) return false;
  d.Kick(room, userId, byUserId);
  return true;
}

// Acts like a lost connection: the others hear of the departure and the session is closed, but the
// client gets no kick notice. Scripted members have no connection and yield false.
bool ConfServer::DropClient(uint32_t roomId, uint32_t userId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  Impl::Member* m = Impl::FindMember(room, userId);
  if (m == nullptr || m->sessionId == 0 || d.mgr == nullptr) return false;
  // Copied first, because RemoveMember erases the entry that m points to.
  const uint16_t sessionId = m->sessionId;
  d.RemoveMember(roomId, userId, sessionId, true);
  d.CloseQuietly(sessionId);
  return true;
}

// Ids come in the order in which the users entered. An unknown room gives an empty list, just like
// an empty one.
std::vector<uint32_t> ConfServer::RoomUsers(uint32_t roomId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<uint32_t> out;
  auto it = impl_->rooms.find(roomId);
  if (it == impl_->rooms.end()) return out;
  for (const auto& m : it->second.members) out.push_back(m.userId);
  return out;
}

// Lists open group rooms only, since closing one takes its id out of the main room's list.
std::vector<uint32_t> ConfServer::GroupRooms(uint32_t mainRoomId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->rooms.find(mainRoomId);
  return it == impl_->rooms.end() ? std::vector<uint32_t>{} : it->second.groups;
}

uint32_t ConfServer::UpdateRequests() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->updateRequests;
}

uint32_t ConfServer::SendFailures() const { return impl_->sendFailures.load(); }

}  // namespace confserver
