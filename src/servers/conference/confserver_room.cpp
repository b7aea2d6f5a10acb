// The room server: room login, members, states, chat and user data.
#include <ctime>
#include <set>

#include "confserver_impl.h"

namespace servers::conference {

// Gives a pointer into the rooms map, or null for an unknown id. FindMember and Broadcast both
// accept that null, so callers may pass the result on without testing it first.
ConfServer::Impl::Room* ConfServer::Impl::FindRoom(uint32_t roomId) {
  auto it = rooms.find(roomId);
  return it == rooms.end() ? nullptr : &it->second;
}

// Scans the members by user id; a null room simply yields null. The result points into the members
// vector, so adding or erasing a member can leave it dangling. Take it again, or copy what you
// need, before calling RemoveMember.
ConfServer::Impl::Member* ConfServer::Impl::FindMember(Room* room, uint32_t userId) {
  if (room == nullptr) return nullptr;
  for (Member& m : room->members)
    if (m.userId == userId) return &m;
  return nullptr;
}

// An exceptUserId of 0 leaves nobody out, so callers omit it to reach the whole room, the sender
// included.
void ConfServer::Impl::Broadcast(Room* room, const TiXmlElement& cmd, uint32_t exceptUserId) {
  if (room == nullptr) return;
  for (const Member& m : room->members)
    if (m.userId != exceptUserId || exceptUserId == 0) Send(m.sessionId, cmd);
}

// Writes one member as a User entry of command 6602, both in the list a newcomer receives and in
// the notice the others get about the newcomer. Whatever UpdateAvInfo and UpdateState have stored
// is therefore what later arrivals see.
void ConfServer::Impl::AppendUser(TiXmlElement* parent, const Member& m) {
  TiXmlElement* u = AddElement(parent, "User");
  AddInt(u, "UserID", m.userId);
  AddInt(u, "Right", m.right);
  AddInt(u, "UserLevel", 0);
  AddText(u, "Name", m.name);
  AddText(u, "DisplayName", m.displayName);
  AddInt(u, "DataState", m.dataState);
  AddInt(u, "VNCState", m.vncState);
  AddInt(u, "UserType", 1);
  // The Audio entry appears only after the member has reported an audio device or an audio state;
  // until then the fields are left out rather than sent as zeros.
  if (m.hasAudio) {
    TiXmlElement* a = AddElement(u, "Audio");
    AddInt(a, "ID", m.audioId);
    AddText(a, "Name", m.audioName);
    AddInt(a, "State", m.audioState);
  }
  for (const auto& [vid, v] : m.videos) {
    TiXmlElement* e = AddElement(u, "Video");
    AddInt(e, "ID", vid);
    AddText(e, "Name", v.name);
    AddInt(e, "State", v.state);
  }
  AddInt(u, "DefVideoDevID", 0);
  AddInt(u, "TerminalType", 1);
  AddInt(u, "EnableChat", 1);
  // The pair holds BuyServer first and CallRight second, the reverse of the order they are written
  // in. A member without the pair gets neither field. SendLoginReply follows the same layout, so
  // change both together.
  if (m.phoneRights) {
    AddInt(u, "CallRight", m.phoneRights->second);
    AddInt(u, "BuyServer", m.phoneRights->first);
  }
  if (m.enableOnlineInvitation) AddInt(u, "EnableOnlineInvitation", 1);
}

// Sends the successful form of 6601, with Result 0 followed by node, room, user and server data.
// OnRoomLogin calls it before the member joins room.members, so everything about the user has to
// come from m.
void ConfServer::Impl::SendLoginReply(uint16_t id, Room& room, const Member& m) {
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
  AddInt(info, "EnableChat", room.enableChat ? 1 : 0);
  AddInt(info, "EnableP2PChat", room.enableP2PChat ? 1 : 0);
  AddInt(info, "EnablePubChat", room.enablePubChat ? 1 : 0);
  AddInt(info, "EnableSendFile", 1);
  if (!room.spec.templateCode.empty()) AddText(info, "TemplateCode", room.spec.templateCode);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // OnRoomLogin sets the start time when somebody enters an empty room. Both times come from the
  // same clock, so their difference tells the client how long the room has been running.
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
  if (m.enableOnlineInvitation) AddInt(user, "EnableOnlineInvitation", 1);
  AddText(user, "DisplayName", m.displayName);
  AddInt(user, "UserLevel", 0);
  if (m.phoneRights) {
    AddInt(user, "CallRight", m.phoneRights->second);
    AddInt(user, "BuyServer", m.phoneRights->first);
  }
  AddInt(&rep, "SupportKVP", options.supportKvp);
  // Ends the reply early: besides the four entries below, FilesServer is left out too, whatever
  // noFilesServer says.
  if (options.omitServerEntries) return Send(id, rep);
  static const char* const kServers[] = {"AVServer", "VNCServer", "WBDoc", "WebDoc"};
  for (int i = 0; i < 4; ++i) {
    // Skipping by index keeps the numbers of the remaining entries: without AVServer, VNCServer
    // still has AppID 13 and a Guid ending in 2.
    if (i == 0 && options.noAVServer) continue;
    TiXmlElement* e = AddElement(&rep, kServers[i]);
    char guid[40];
    // The room id fills the first group and the entry's position the last. Room 1000 with i = 1
    // gives {000003e8-0000-0000-0000-000000000002}. That is 38 characters plus the terminator,
    // which fits the 40 bytes.
    std::snprintf(guid, sizeof(guid), "{%08x-0000-0000-0000-%012x}", room.spec.roomId, i + 1);
    // A configured media or screen-share server replaces the made-up
    // entry.
    const ServerEntry* given = i == 0 ? &avServer : i == 1 ? &vncServer : i == 2 ? &options.wbServer : nullptr;
    // An entry counts as configured only when it has an address. WebDoc has no configured
    // counterpart, so given is null for it and it takes the made-up values below.
    if (given != nullptr && !given->addr.empty()) {
      AddInt(e, "AppID", given->appId);
      AddInt(e, "CheckCode", given->checkCode);
      AddText(e, "Addr", given->addr);
      // A configured entry may lack a Guid; the generated one then stands in, so the field is not
      // sent empty.
      AddText(e, "Guid", given->guid.empty() ? std::string(guid) : given->guid);
      continue;
    }
    AddInt(e, "AppID", 12 + i);
    // The room id is widened before the multiplication, because ten times a large 32-bit id would
    // overflow. Room 1000 with i = 2 gives check code 10002, so each entry of a room has its own.
    AddInt(e, "CheckCode", static_cast<int64_t>(room.spec.roomId) * 10 + i);
    AddText(e, "Addr", addrLink);
    AddText(e, "Guid", guid);
  }
  // The files entry is built apart from the loop because it carries only AppID and Addr. Its
  // fallback AppID of 16 continues the 12 to 15 used above.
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

// Checks run in a fixed order and the first failure decides the result code: refusal of all
// logins, token, room, password, lock, then capacity. A request without RoomID or Token gets no
// reply. On success the newcomer receives 6601, then a 6602 list of those present, and the others
// receive a 6602 for the newcomer.
void ConfServer::Impl::OnRoomLogin(uint16_t id, const TiXmlElement& cmd) {
  Session& s = sessions[id];
  if (refuseAll) return ReplyLogin(id, options.refusedResult);
  int32_t roomId = 0;
  std::string token;
  if (!GetInt(&cmd, "RoomID", &roomId) || !GetText(&cmd, "Token", &token)) return;
  auto g = grants.find(token);
  // A token is valid only for the room it was granted for; used with another room it gets the same
  // answer as an unknown token. The grant stays in the map, so the same token can log in again.
  if (g == grants.end() || g->second.roomId != static_cast<uint32_t>(roomId))
    return ReplyLogin(id, options.badTokenResult);
  Room* room = FindRoom(static_cast<uint32_t>(roomId));
  if (room == nullptr || room->closed) return ReplyLogin(id, options.noRoomResult);
  const Grant grant = g->second;
  std::string password;
  // The result is ignored because the password is optional: a room without one accepts whatever
  // was sent.
  GetText(&cmd, "RoomPassword", &password);
  if (!room->spec.password.empty() && password != room->spec.password)
    return ReplyLogin(id, options.roomPasswordResult);
  if (room->spec.locked) return ReplyLogin(id, options.roomLockedResult);
  // A user already in the room is exempt from the capacity check, since the old entry is about to
  // go. With a capacity of 2 and users 5 and 7 inside, 5 may log in again but 9 is turned away.
  Member* old = FindMember(room, grant.userId);
  if (old == nullptr && room->members.size() >= room->spec.capacity)
    return ReplyLogin(id, options.roomFullResult);
  if (old != nullptr) {
    // The same user logging in again: the new session replaces the old one.
    const uint16_t oldSession = old->sessionId;
    // This erases the entry that old points to, which is why the session id was copied first. It
    // must come before the new entry is added, or the room would hold the same user twice.
    RemoveMember(room->spec.roomId, grant.userId, oldSession, true);
    // Session 0 means the member has no connection to close. If the user logs in again over the
    // same connection, that connection has to stay open for the reply.
    if (oldSession != 0 && oldSession != id) CloseQuietly(oldSession);
    room = FindRoom(static_cast<uint32_t>(roomId));
  }
  // When the only member logs in again, the removal above has just emptied the room, so the start
  // time begins anew.
  if (room->members.empty()) room->startTime = static_cast<int64_t>(std::time(nullptr));
  Member m;
  m.userId = grant.userId;
  m.sessionId = id;
  m.name = grant.name;
  m.displayName = grant.displayName;
  m.right = grant.right;
  // An entry for the user's own id wins; the entry under id 0 is the default for everybody else.
  // With neither, phoneRights stays unset and the fields are not sent.
  if (auto rights = phoneRights.find(grant.userId); rights != phoneRights.end())
    m.phoneRights = rights->second;
  else if (auto all = phoneRights.find(0); all != phoneRights.end())
    m.phoneRights = all->second;
  m.enableOnlineInvitation = grant.enableOnlineInvitation;
  // The session is bound only after RemoveMember, which clears the room id of the old session. On
  // a repeated login over one connection that is this same session, and an earlier binding would
  // be wiped. OnRoom drops the commands of a session whose room id is 0.
  s.userId = grant.userId;
  s.roomId = room->spec.roomId;
  s.name = grant.name;
  s.displayName = grant.displayName;
  SendLoginReply(id, *room, m);
  TiXmlElement list = NewCmd(6602);
  for (const Member& other : room->members) AppendUser(&list, other);
  Send(id, list);
  TiXmlElement enter = NewCmd(6602);
  AppendUser(&enter, m);
  Broadcast(room, enter);
  // Added last on purpose: the list just sent leaves the newcomer out, and the enter notice does
  // not come back to the newcomer.
  room->members.push_back(m);
}

// Sends the short form of 6601, with a result code and no room data. The refusals in OnRoomLogin
// end here; an accepted login goes through SendLoginReply.
void ConfServer::Impl::ReplyLogin(uint16_t id, int32_t result) {
  TiXmlElement rep = NewCmd(6601, "1.4");
  AddInt(&rep, "Result", result);
  Send(id, rep);
}

// Erases the member only when user and session both match. If user 5 has moved from session 3 to
// session 8, a removal for session 3 finds no match and the new login survives. Kick passes tell
// as false because it has already announced the departure.
void ConfServer::Impl::RemoveMember(uint32_t roomId, uint32_t userId, uint16_t sessionId, bool tell) {
  Room* room = FindRoom(roomId);
  if (room == nullptr) return;
  for (auto it = room->members.begin(); it != room->members.end(); ++it) {
    if (it->userId != userId || it->sessionId != sessionId) continue;
    // Erased before the broadcast, so the one who leaves does not receive the 6605.
    room->members.erase(it);
    if (tell) {
      TiXmlElement leave = NewCmd(6605);
      AddInt(&leave, "UserID", userId);
      Broadcast(room, leave);
    }
    // The erase has invalidated the iterator, so the loop must stop here.
    break;
  }
  auto s = sessions.find(sessionId);
  // Detaches the session even when no member matched, so OnRoom ignores its further commands. A
  // session that is by now in another room keeps that room.
  if (sessionId != 0 && s != sessions.end() && s->second.roomId == roomId) s->second.roomId = 0;
}

namespace {
// Longer commands are not recorded (no test inspects one that large).
constexpr size_t kRecordedCommandLimit = 64 * 1024;
}  // namespace

// Login is handled before the membership check because it is what creates the membership. Every
// other command needs a session bound to a room whose user is still a member; otherwise it is
// dropped without a reply and is not recorded.
void ConfServer::Impl::OnRoom(uint16_t id, uint32_t cmdId, const TiXmlElement& cmd) {
  if (cmdId == 6501) return OnRoomLogin(id, cmd);
  Session& s = sessions[id];
  Room* room = FindRoom(s.roomId);
  if (s.roomId == 0 || room == nullptr || FindMember(room, s.userId) == nullptr) return;
  std::string text;
  // Recorded before the switch, so commands that are later refused or have no handler are kept as
  // well.
  if (ConfMsgFrameCodec::PrintCompact(cmd, &text, kRecordedCommandLimit)) room->commands.push_back(std::move(text));
  // Replies built here for 65xx requests carry the request number plus 100, so 6509 goes out as
  // 6609. User data keeps its number 6700, and the phone commands answer with the next number.
  switch (cmdId) {
    case 6505:
      return RemoveMember(s.roomId, s.userId, id, true);
    case 6506: {
      int32_t target = 0;
      if (!GetInt(&cmd, "UserID", &target) || FindMember(room, static_cast<uint32_t>(target)) == nullptr) return;
      return Kick(room, static_cast<uint32_t>(target), s.userId);
    }
    // Everyone hears the reason, the sender included, with 0 standing in for a missing one. The
    // member list is not touched here.
    case 6507: {
      TiXmlElement rep = NewCmd(6607);
      AddInt(&rep, "Reason", IntOr(&cmd, "Reason", 0));
      return Broadcast(room, rep);
    }
    case 6508: {
      // Stored before it is relayed, so users who log in later learn of the devices through
      // AppendUser. The UserID sent on is that of the session.
      UpdateAvInfo(room, s.userId, cmd);
      TiXmlElement rep = NewCmd(6608);
      AddInt(&rep, "UserID", s.userId);
      CopyChildren(cmd, &rep, "UserID");
      return Broadcast(room, rep, s.userId);
    }
    case 6509: {
      // Without a UserID the change applies to the sender.
      int32_t target = static_cast<int32_t>(s.userId);
      GetInt(&cmd, "UserID", &target);
      int32_t dataState = 0;
      if (GetInt(&cmd, "DataState", &dataState)) {
        // A refused DataState drops the whole command, including audio or video states that came
        // with it, and the sender gets no reply. The check reads the target's present state, so it
        // must run before UpdateState.
        if (!PresenterChangeAllowed(room, s.userId, static_cast<uint32_t>(target), dataState)) return;
        // The previous presenter is withdrawn first, so clients see the old one go to 0 before the
        // new one reaches 2.
        if (dataState == 2) WithdrawOtherPresenters(room, static_cast<uint32_t>(target), s.userId);
      }
      UpdateState(room, static_cast<uint32_t>(target), cmd);
      TiXmlElement rep = NewCmd(6609);
      AddInt(&rep, "SrcUserID", s.userId);
      CopyChildren(cmd, &rep, "SrcUserID");
      // A private-talk change names the user who asked for it.
      if (TiXmlElement* talk = rep.FirstChildElement("PrivateTalk")) {
        TiXmlElement withOpt("PrivateTalk");
        AddInt(&withOpt, "OptUserID", s.userId);
        CopyChildren(*talk, &withOpt, "OptUserID");
        // ReplaceChild stores a copy of withOpt and deletes the old element, so talk must not be
        // used after this line.
        rep.ReplaceChild(talk, withOpt);
      }
      // The sender is included, and so learns that the change was accepted.
      Broadcast(room, rep);
      // The room's own participants hear of presenter requests and changes.
      if (cmd.FirstChildElement("DataState") != nullptr) ToScripted(room, s.userId, 0, rep);
      return;
    }
    case 6510: {
      int32_t lock = 0;
      // The flag only affects later logins, which OnRoomLogin refuses while it is set; present
      // members stay. The fields are relayed even when Lock is missing.
      if (GetInt(&cmd, "Lock", &lock)) room->spec.locked = lock != 0;
      TiXmlElement rep = NewCmd(6610);
      CopyChildren(cmd, &rep);
      return Broadcast(room, rep);
    }
    case 6512:
      return RelayChat(room, s.userId, cmd);
    // Window layouts from a client are passed on unread. ScriptedWndState sends the same 6613 when
    // it addresses the whole room.
    case 6513: {
      TiXmlElement rep = NewCmd(6613);
      CopyChildren(cmd, &rep);
      return Broadcast(room, rep, s.userId);
    }
    case 6517:
      return Send(id, NewCmd(6617));
    case 6534: {
      // The room's invitation code: its number.
      TiXmlElement rep = NewCmd(6634);
      AddText(&rep, "InviteCode", std::to_string(s.roomId));
      return Send(id, rep);
    }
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
    case 6741:
      return OnPhoneInvitation(id, room, cmd);
    case 6743:
      return OnPhoneHangup(id, room, cmd);
    default:
      return;  // fieldless and unhandled commands are accepted silently
  }
}

// Plays the phone gateway: answers the inviting session with one 6742 that lists the callees, then
// with a 6745 notice per callee and scripted state. Other members are told nothing.
void ConfServer::Impl::OnPhoneInvitation(uint16_t id, Room* room, const TiXmlElement& cmd) {
  const int32_t callType = IntOr(&cmd, "CallType", 1);
  std::vector<std::pair<uint32_t, std::string>> callees;
  for (const TiXmlElement* e = cmd.FirstChildElement("ReqCallInfo"); e != nullptr;
       e = e->NextSiblingElement("ReqCallInfo")) {
    std::string number;
    // Entries without a number are skipped. If none is left, the 6742 still goes out with no
    // callees, and the invitation still uses up its answer.
    if (!GetText(e, "CalleeNum", &number) || number.empty()) continue;
    room->phoneInvited.push_back(number);
    callees.emplace_back(nextGatewayCallId++, number);
  }
  TiXmlElement rep = NewCmd(6742);
  AddInt(&rep, "CallType", callType);
  AddInt(&rep, "OprResult", phoneGateway.result);
  for (const auto& [callId, number] : callees) {
    TiXmlElement* e = AddElement(&rep, "ReqCallInfo");
    AddInt(e, "CalleeUserID", callId);
    AddText(e, "CalleeNum", number);
  }
  Send(id, rep);
  // The states are the outer loop, so all callees reach one state before any moves to the next:
  // with callees A and B and two states the order is A1, B1, A2, B2.
  for (int32_t state : phoneGateway.states) {
    for (const auto& callee : callees) {
      TiXmlElement notice = NewCmd(6745);
      AddInt(&notice, "CallType", callType);
      AddInt(&notice, "CallState", state);
      AddInt(&notice, "ReleaseCause", 0);
      AddText(&notice, "CalleeNum", callee.second);
      Send(id, notice);
    }
  }
  // The next invitation takes the next answer; the last one stays.
  if (!phoneGatewaysNext.empty()) {
    // Replaced only at the end, because the result and the states sent above belong to the current
    // invitation.
    phoneGateway = std::move(phoneGatewaysNext.front());
    phoneGatewaysNext.pop_front();
  }
}

// Answers each number with its own 6744 and records it in phoneHungUp. The numbers are val
// attributes of CalleeNum entries inside ReqCallList; without that list there is no reply.
void ConfServer::Impl::OnPhoneHangup(uint16_t id, Room* room, const TiXmlElement& cmd) {
  const int32_t callType = IntOr(&cmd, "CallType", 1);
  const TiXmlElement* list = cmd.FirstChildElement("ReqCallList");
  if (list == nullptr) return;
  for (const TiXmlElement* e = list->FirstChildElement("CalleeNum"); e != nullptr;
       e = e->NextSiblingElement("CalleeNum")) {
    const char* number = e->Attribute("val");
    if (number == nullptr || number[0] == '\0') continue;
    room->phoneHungUp.emplace_back(number);
    TiXmlElement rep = NewCmd(6744);
    AddInt(&rep, "CallType", callType);
    AddInt(&rep, "OprResult", 0);
    AddText(&rep, "CalleeNum", number);
    Send(id, rep);
  }
}

// Takes in device ids and names from 6508. The on or off states are left alone, as they arrive
// separately through UpdateState.
void ConfServer::Impl::UpdateAvInfo(Room* room, uint32_t userId, const TiXmlElement& cmd) {
  Member* m = FindMember(room, userId);
  if (m == nullptr) return;
  if (const TiXmlElement* a = cmd.FirstChildElement("Audio")) {
    m->hasAudio = true;
    // A missing ID keeps the present one. Ids are cut to 8 bits, so 257 would be stored as 1.
    m->audioId = static_cast<uint8_t>(IntOr(a, "ID", m->audioId));
    GetText(a, "Name", &m->audioName);
  }
  for (const TiXmlElement* v = cmd.FirstChildElement("Video"); v != nullptr; v = v->NextSiblingElement("Video")) {
    const uint8_t vid = static_cast<uint8_t>(IntOr(v, "ID", 0));
    // Indexing creates the entry for a video id not seen before, so a new device is listed by
    // AppendUser even if it came without a name.
    GetText(v, "Name", &m->videos[vid].name);
  }
}

// Applies only the fields present in the command, so a message about audio alone leaves video,
// DataState, VNCState and Right as they were. An Audio or Video entry without State is ignored.
void ConfServer::Impl::UpdateState(Room* room, uint32_t userId, const TiXmlElement& cmd) {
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
    if (GetInt(v, "State", &state)) m->videos[static_cast<uint8_t>(IntOr(v, "ID", 0))].state = static_cast<uint8_t>(state);
  }
  int32_t v = 0;
  if (GetInt(&cmd, "DataState", &v)) m->dataState = static_cast<uint8_t>(v);
  if (GetInt(&cmd, "VNCState", &v)) m->vncState = static_cast<uint8_t>(v);
  // A changed right counts from the next command on, since PresenterChangeAllowed reads it from
  // the member.
  if (GetInt(&cmd, "Right", &v)) m->right = static_cast<uint8_t>(v);
}

// Decides whether user by may set the target's DataState, where 2 marks the presenter. The target
// must be in the room and the state between 0 and 2 in every case; the finer rules apply only when
// presenterRights is on.
bool ConfServer::Impl::PresenterChangeAllowed(Room* room, uint32_t by, uint32_t target, int32_t state) const {
  const Member* t = FindMember(room, target);
  if (t == nullptr || state < 0 || state > 2) return false;
  if (!options.presenterRights) return true;
  const Member* from = FindMember(room, by);
  if (from == nullptr) return false;
  constexpr uint8_t kListener = 1, kChair = 3;
  // For oneself: anyone may go to 0, anyone but a listener may go to 1, and only a chair or the
  // present presenter may set 2.
  if (by == target) {
    if (state == 0) return true;
    if (state == 1) return t->right != kListener;
    return t->right == kChair || t->dataState == 2;
  }
  // For somebody else, a chair may withdraw the target or make a non-listener presenter, but
  // cannot set 1 on another's behalf.
  if (from->right == kChair) return state == 0 || (state == 2 && t->right != kListener);
  // A presenter who is not a chair can only hand the role over: user 5 at state 2 may set user 7
  // to 2, but not to 0.
  return from->dataState == 2 && state == 2 && t->right != kListener;
}

// Sends one 6609 for each other member at state 2. The target is skipped, so giving the role to
// someone who already has it causes no withdrawal. SrcUserID names the user who made the change,
// not the one withdrawn.
void ConfServer::Impl::WithdrawOtherPresenters(Room* room, uint32_t target, uint32_t by) {
  for (Member& m : room->members) {
    if (m.userId == target || m.dataState != 2) continue;
    m.dataState = 0;
    TiXmlElement cmd = NewCmd(6609);
    AddInt(&cmd, "SrcUserID", by);
    AddInt(&cmd, "UserID", m.userId);
    AddInt(&cmd, "DataState", 0);
    Broadcast(room, cmd);
  }
}

void ConfServer::Impl::RelayChat(Room* room, uint32_t src, const TiXmlElement& cmd) {
  std::string text;
  if (!GetText(&cmd, "Text", &text) || text.empty()) return;
  // Kept before the recipient is looked up, so a text addressed to an absent user is recorded
  // although nobody receives it.
  room->chats.push_back(text);
  const int32_t dst = IntOr(&cmd, "DstUserID", 0);
  TiXmlElement rep = NewCmd(6612);
  AddInt(&rep, "SrcUserID", src);
  CopyChildren(cmd, &rep, "SrcUserID");
  // No recipient means the whole room: the message is queued once for the server's own
  // participants and sent to everyone but its sender.
  if (dst == 0) {
    ToScripted(room, src, 0, rep);
    return Broadcast(room, rep, src);
  }
  if (Member* m = FindMember(room, static_cast<uint32_t>(dst))) {
    // A member with session 0 has no connection, so the message goes to the scripted inbox
    // instead. An unknown recipient gets nothing and the sender is not told.
    if (m->sessionId == 0) return ToScripted(room, src, m->userId, rep);
    Send(m->sessionId, rep);
  }
}

// Relays a message under the sender's session id. A DstUserList takes precedence over DstUserID,
// and a command without msg is dropped.
void ConfServer::Impl::RelayUserData(Room* room, uint32_t src, const TiXmlElement& cmd) {
  if (cmd.FirstChildElement("msg") == nullptr) return;
  TiXmlElement rep = NewCmd(6700);
  AddInt(&rep, "SrcUserID", src);
  CopyChildren(cmd, &rep, "SrcUserID");
  if (const TiXmlElement* list = cmd.FirstChildElement("DstUserList")) {
    std::set<uint32_t> sent;
    for (const TiXmlElement* u = list->FirstChildElement("UserID"); u != nullptr; u = u->NextSiblingElement("UserID")) {
      const char* val = u->Attribute("val");
      if (val == nullptr) continue;
      const uint32_t dst = static_cast<uint32_t>(std::atoi(val));
      // A user listed twice gets one copy: 7, 7, 9 leads to two deliveries.
      if (!sent.insert(dst).second) continue;
      Member* m = FindMember(room, dst);
      if (m == nullptr) continue;
      if (m->sessionId == 0)
        ToScripted(room, src, dst, rep);
      else
        Send(m->sessionId, rep);
    }
    // A list that is present but empty ends here too, and does not turn into a message to the
    // whole room.
    return;
  }
  const int32_t dst = IntOr(&cmd, "DstUserID", 0);
  if (dst == 0) return Broadcast(room, rep, src);
  if (Member* m = FindMember(room, static_cast<uint32_t>(dst))) {
    if (m->sessionId == 0) return ToScripted(room, src, m->userId, rep);
    Send(m->sessionId, rep);
  }
}

// Broadcasts before removing, so the kicked user also receives the 6606. The removal is silent
// because the others need no second notice. KickID is the user who kicks, UserID the one removed.
void ConfServer::Impl::Kick(Room* room, uint32_t target, uint32_t by) {
  TiXmlElement rep = NewCmd(6606);
  AddInt(&rep, "KickID", by);
  AddInt(&rep, "UserID", target);
  Broadcast(room, rep);
  if (Member* m = FindMember(room, target)) RemoveMember(room->spec.roomId, target, m->sessionId, false);
}

}  // namespace servers::conference
