// The front server: user login, the room list and room tokens.
#include "confserver_impl.h"

namespace servers::conference {

void ConfServer::Impl::ReplyResult(uint16_t id, uint32_t cmdId, int32_t result) {
  TiXmlElement rep = NewCmd(cmdId);
  AddInt(&rep, "Result", result);
  Send(id, rep);
}

// Handles one front command; a reply carries the request's id plus one, so 30000 is answered with
// 30001. The session entry is created on first use, and the reference stays valid while other
// sessions are added because std::map does not move its elements.
void ConfServer::Impl::OnFront(uint16_t id, uint32_t cmdId, const TiXmlElement& cmd) {
  Session& s = sessions[id];
  switch (cmdId) {
    case 30000: {
      if (refuseAll) return ReplyResult(id, 30001, options.refusedResult);
      std::string user, password;
      if (!GetText(&cmd, "UserName", &user)) return;  // malformed: dropped
      GetText(&cmd, "UserPassword", &password);
      // Type 0 is a guest, and a missing type counts as 1, an account login.
      const int32_t userType = IntOr(&cmd, "UserType", 1);
      if (userType == 0) {
        // A guest needs a name but no password. Guests are numbered from 5001 upwards, a new id
        // for each login.
        if (!options.allowGuests || user.empty()) return ReplyResult(id, 30001, options.wrongPasswordResult);
        s.userId = nextUserId++;
        s.name = user;
        s.displayName = user;
        s.right = 2;
        s.enableOnlineInvitation = false;
      } else {
        // An unknown name and a wrong password get the same result code.
        auto a = accounts.find(user);
        if (a == accounts.end() || a->second.password != password)
          return ReplyResult(id, 30001, options.wrongPasswordResult);
        s.userId = a->second.userId;
        s.name = a->second.userName;
        s.displayName = a->second.displayName.empty() ? a->second.userName : a->second.displayName;
        s.right = a->second.right;
        s.enableOnlineInvitation = a->second.enableOnlineInvitation;
      }
      // The identity copied into the session above is what later token requests put into the
      // grant, so changing the account does not affect a session already logged in.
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
        // Group rooms are left out of the list; they are entered by invitation.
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
      // Without a room id the request is dropped and gets no reply, unlike an unknown or closed
      // room, which gets noRoomResult.
      if (!GetInt(&cmd, "RoomID", &roomId)) return;
      auto r = rooms.find(static_cast<uint32_t>(roomId));
      if (r == rooms.end() || r->second.closed) return ReplyResult(id, 30005, options.noRoomResult);
      // The grant ties the token to this user, room and right, so the session that presents it
      // need not be the one that logged in here.
      const std::string token = Issue(Grant{s.userId, r->first, s.name, s.displayName, s.right, s.enableOnlineInvitation});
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
      // The address set by SetRoomServerAddr comes first, then the link from the options, and last
      // this server's own loopback link.
      const std::string& link = !roomSrvAddr.empty() ? roomSrvAddr
                                : !options.roomServerLink.empty() ? options.roomServerLink : addrLink;
      AddText(srv, "SrvAddr", link);
      AddText(srv, "SrvName", "room");
      return Send(id, rep);
    }
    case 30008:
      return Send(id, NewCmd(30009));
    case 30010:
      // Only the flag is cleared. The identity stays in the session, but the list and token
      // requests are refused until the next login.
      s.frontLoggedIn = false;
      return Send(id, NewCmd(30011));
    default:
      return;
  }
}

// Tokens run tok-1, tok-2 and so on, and Stop does not reset the counter. Callers hold the lock,
// which guards both the counter and the grants.
std::string ConfServer::Impl::Issue(const Grant& g) {
  char text[32];
  std::snprintf(text, sizeof(text), "tok-%u", nextToken++);
  grants[text] = g;
  return text;
}

}  // namespace servers::conference
