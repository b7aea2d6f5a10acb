// Group rooms of a room: created, joined by invitation, closed and left.
#include <set>

#include "confserver_impl.h"

namespace servers::conference {

// The creator is passed in because a Room does not store it. The duration is always sent as 0, and
// joining and leaving as enabled.
void ConfServer::Impl::AppendGroupInfo(TiXmlElement* parent, const Room& g, uint32_t creator) {
  TiXmlElement* e = AddElement(parent, "RoomInfo");
  AddInt(e, "RoomID", g.spec.roomId);
  AddText(e, "Theme", g.spec.name);
  AddInt(e, "Creator", creator);
  AddInt(e, "Duration", 0);
  AddInt(e, "EnableJoin", 1);
  AddInt(e, "EnableLeave", 1);
  AddInt(e, "MaxUserCount", g.spec.capacity);
}

// Issues a token for the group room and sends it to the user in a 6624 command. The user must be
// in the main room, or nothing happens. A right above 0 overrides the member's own: with a member
// right of 2, a request of 3 grants 3, and -1 grants 2.
void ConfServer::Impl::Invite(Room* main, const Room& group, uint32_t src, uint32_t userId, int32_t right) {
  Member* m = FindMember(main, userId);
  if (m == nullptr) return;
  const std::string token = Issue(Grant{userId, group.spec.roomId, m->name, m->displayName,
                                        static_cast<uint8_t>(right > 0 ? right : m->right),
                                        m->enableOnlineInvitation});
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

// Works in passes: it creates the rooms, announces them together in one 6623 command, then sends
// the invitations, so that members hear of a room before being invited to it.
void ConfServer::Impl::CreateGroupRooms(Room* room, uint32_t creator, const TiXmlElement& cmd) {
  if (room->parentId != 0) return;  // no group rooms inside group rooms
  const uint32_t mainId = room->spec.roomId;
  // Pairs each new id with its request element for the invitation pass. The pointers belong to cmd
  // and are valid only while it lives.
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
  Broadcast(room, rep);
  for (const auto& [gid, e] : made)
    for (const TiXmlElement* u = e->FirstChildElement("User"); u != nullptr; u = u->NextSiblingElement("User"))
      Invite(room, rooms[gid], creator, static_cast<uint32_t>(IntOr(u, "ID", 0)), IntOr(u, "Right", -1));
}

// The sender may be in the main room or in one of its group rooms, as MainOf leads to the same
// main room from either. The target must be an open group room of that main room, and the invited
// users are looked up in the main room only.
void ConfServer::Impl::InviteToGroupRoom(Room* room, uint32_t src, const TiXmlElement& cmd) {
  int32_t gid = 0;
  if (!GetInt(&cmd, "RoomID", &gid)) return;
  Room* group = FindRoom(static_cast<uint32_t>(gid));
  if (group == nullptr || group->closed || group->parentId != MainOf(room)) return;
  Room* main = FindRoom(MainOf(room));
  for (const TiXmlElement* u = cmd.FirstChildElement("User"); u != nullptr; u = u->NextSiblingElement("User"))
    Invite(main, *group, src, static_cast<uint32_t>(IntOr(u, "ID", 0)), IntOr(u, "Right", -1));
}

void ConfServer::Impl::CloseGroupRooms(Room* room, const TiXmlElement& cmd) {
  Room* main = FindRoom(MainOf(room));
  // The ids are checked and gathered first, so that one 6625 command can name the rooms being
  // closed. Unknown rooms, those of another main room and those already closed are skipped, and if
  // none remain nothing is sent.
  std::vector<uint32_t> closing;
  for (const TiXmlElement* r = cmd.FirstChildElement("RoomID"); r != nullptr; r = r->NextSiblingElement("RoomID")) {
    const char* val = r->Attribute("val");
    if (val == nullptr) continue;
    Room* g = FindRoom(static_cast<uint32_t>(std::atoi(val)));
    if (g == nullptr || g->parentId != main->spec.roomId || g->closed) continue;
    closing.push_back(g->spec.roomId);
  }
  if (closing.empty()) return;
  TiXmlElement rep = NewCmd(6625);
  for (uint32_t gid : closing) AddInt(&rep, "RoomID", gid);
  // A session is told once, even when its user sits in both the main room and a closing group
  // room.
  std::set<uint16_t> told;
  auto tell = [&](Room* r) {
    for (const Member& m : r->members)
      if (m.sessionId != 0 && told.insert(m.sessionId).second) Send(m.sessionId, rep);
  };
  tell(main);
  for (uint32_t gid : closing) {
    Room* g = FindRoom(gid);
    tell(g);
    // The room stays in the map marked as closed, so its history can still be read, while token
    // requests and invitations for it are refused.
    g->closed = true;
    auto& groups = main->groups;
    // Erasing invalidates the iterator, so the loop ends right after it.
    for (auto it = groups.begin(); it != groups.end(); ++it)
      if (*it == gid) {
        groups.erase(it);
        break;
      }
  }
}

// Only sends the 6626 request; the membership lists are not changed here. A user found in neither
// an open group room nor the main room is skipped.
void ConfServer::Impl::ReturnToMainRoom(Room* room, uint32_t src, const TiXmlElement& cmd) {
  Room* main = FindRoom(MainOf(room));
  TiXmlElement rep = NewCmd(6626);
  AddInt(&rep, "SrcUserID", src);
  for (const TiXmlElement* u = cmd.FirstChildElement("UserID"); u != nullptr; u = u->NextSiblingElement("UserID")) {
    const char* val = u->Attribute("val");
    if (val == nullptr) continue;
    const uint32_t userId = static_cast<uint32_t>(std::atoi(val));
    // The user hears it in the group room it sits in, else in the main room.
    Member* target = nullptr;
    for (uint32_t gid : main->groups)
      if ((target = FindMember(FindRoom(gid), userId)) != nullptr) break;
    if (target == nullptr) target = FindMember(main, userId);
    if (target != nullptr) Send(target->sessionId, rep);
  }
}

}  // namespace servers::conference
