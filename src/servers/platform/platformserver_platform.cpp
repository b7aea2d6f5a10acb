/*
 * Implements the platform's JSON side: login, groups, streams, presence, invitations and text
 * messages. OnJson checks and records a message, then dispatches on its id; apart from a login, it
 * goes on only for a session logged in through JSON. The handlers read and change the shared
 * sessions, groups, grants and invitations, answer the sender, and notify the other sessions
 * concerned. They run with the lock held, so one message is handled completely before the next.
 */
#include "platformserver_internal.h"

#include <algorithm>

namespace servers::platform {

// ---- the platform's JSON messages ----

void PlatformServer::Impl::OnJson(uint16_t sid, Session& s, const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  // The order matters: the value must be an object before members are looked up, and "id" must
  // exist before it is indexed. A message failing the test is recorded with id -1 and gets no
  // reply.
  const bool ok = !doc.HasParseError() && doc.IsObject() && HasStr(doc, "business") && doc.HasMember("id") &&
                  doc["id"].IsInt();
  if (!ok) {
    Note(false, sid, s.userId, false, std::string(), -1, text);
    return;
  }
  const std::string business = Str(doc, "business");
  const int id = doc["id"].GetInt();
  Note(false, sid, id == kLogin ? Str(doc, "user_id") : s.userId, false, business, id, text);
  if (silent.count(id) > 0) return;
  if (id == kLogin) {
    OnLogin(sid, s, doc);
    return;
  }
  // Everything else needs a login on this session.
  if (!s.loggedIn || s.gateway) return;
  // A login was dealt with above, so a JSON login may also arrive on a gateway session and turns
  // it into a JSON one.
  switch (id) {
    case kLogout: {
      Json j("BASE", kLogoutReply);
      SendJson(sid, "BASE", kLogoutReply, j);
      Logout(sid, s);
      break;
    }
    case kJoin: OnJoin(sid, s, Str(doc, "group_id")); break;
    case kLeave: OnLeave(sid, s); break;
    case kUserPresence: Presence(sid, kUserPresenceReply, Uint(doc, "seq_id", 4097), Strings(doc, "user_ids"), true); break;
    case kAllPresence: Presence(sid, kAllPresenceReply, Uint(doc, "seq_id", 4097), {}, false); break;
    case kCompanyPresence: Presence(sid, kCompanyPresenceReply, Uint(doc, "seq_id", 4097), {}, false); break;
    case kSetCustomState:
      // Stored before the push, which reads the state from the session.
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

// Decides the result first, from a script or from the account and conflict checks, and only then
// changes this session. A refused login still ends an earlier one on the same connection. On
// success the others hear of the terminal after the sender has its reply.
void PlatformServer::Impl::OnLogin(uint16_t sid, Session& s, const rapidjson::Document& doc) {
  const std::string user = Str(doc, "user_id");
  const std::string app = Str(doc, "app_id");
  const std::string token = Str(doc, "token");
  const std::string mutex = Str(doc, "mutex_type");
  const std::string guid = Str(doc, "client_guid");
  const int force = Int(doc, "force_login", 0);
  LoginScript answer;
  auto script = loginScripts.find(user);
  if (script != loginScripts.end()) {
    answer = script->second;
  } else {
    auto acc = accounts.find(user);
    if (user.empty() || acc == accounts.end() || acc->second.first != app || acc->second.second != token) {
      answer.result = options.refusalResult;
    } else {
      // Another device on the same kind of terminal is a conflict unless
      // the login forces its way in; the same device simply takes over.
      for (auto& [other, o] : sessions) {
        if (other == sid || !o.loggedIn || o.gateway || o.userId != user || o.mutexType != mutex) continue;
        // Only sessions with the same mutex_type compete. If g1 is logged in, a login from g2
        // without force gets conflictResult and the details of g1; with force it goes on and g1 is
        // put out. A new login from g1 itself is no conflict.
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
        // Only a different device is sent the forced-logout message; an old session with the same
        // guid is logged out without one.
        for (uint16_t other : replaced) {
          Session& o = sessions[other];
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
  if (s.loggedIn) Logout(sid, s);
  if (answer.result == 0) {
    // These are set before the reply goes out, so its record already names the new user. The
    // custom state starts empty and has to be set again after each login.
    s.loggedIn = true;
    s.gateway = false;
    s.loginOrder = ++loginCount;
    s.userId = user;
    s.appId = app;
    s.mutexType = mutex;
    s.clientGuid = guid;
    s.customState.clear();
    s.extendInfo = Str(doc, "extend_info");
  }
  SendJson(sid, "BASE", kLoginReply, j);
  if (answer.result == 0) PushTerminal(sid, s, 1);
}

// Sends, in order, the reply, the list of members already present, the notice to those members,
// and one publish request for each configured medium. Joining while in another group leaves that
// one first, as a session belongs to one group at a time.
void PlatformServer::Impl::OnJoin(uint16_t sid, Session& s, const std::string& group) {
  auto scripted = joinResults.find(s.userId);
  const int result = scripted != joinResults.end() ? scripted->second : 0;
  if (result != 0 || group.empty()) {
    Json j("GS", kJoinReply);
    // The scripted result wins; 1000006 is reported when only the group id is missing.
    j.I("result", result != 0 ? result : 1000006);
    SendJson(sid, "GS", kJoinReply, j);
    return;
  }
  // A repeated join of the same group is answered again but announced once.
  const bool fresh = s.groupId != group;
  if (fresh) {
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
    // Gateway members are listed here, although they get no notice of the newcomer below. Each
    // member is shown with the same configured media.
    for (uint16_t m : groups[group]) {
      Session* o = Find(m);
      if (m == sid || o == nullptr) continue;
      w.StartObject();
      w.Key("user_id");
      w.String(o->userId.c_str());
      w.Key("media_info");
      w.StartArray();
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
    // A repeated join gets the existing grant, so the stream id and tokens sent again are the same
    // as before.
    const StreamGrant& g = Grant(group, s.userId, md, false);
    Json j("SS", kPublishAsk);
    j.S("stream_id", g.streamId).S("publish_token", g.publishToken).S("stream_server", options.streamServer)
        .S("media_id", md.id).I("media_type", md.type).S("group_id", group).S("user_id", s.userId).I("send", 1);
    SendJson(sid, "SS", kPublishAsk, j);
  }
}

// The reply goes out before the group is left, and a scripted result other than 0 keeps the
// session in it. Leaving without a group still reports 0.
void PlatformServer::Impl::OnLeave(uint16_t sid, Session& s) {
  auto scripted = leaveResults.find(s.userId);
  const int result = scripted != leaveResults.end() ? scripted->second : 0;
  Json j("GS", kLeaveReply);
  j.I("result", result);
  SendJson(sid, "GS", kLeaveReply, j);
  if (result == 0) LeaveGroup(sid, s);
}

void PlatformServer::Impl::OnRecvOperate(uint16_t sid, const rapidjson::Document& doc) {
  const std::string group = Str(doc, "group_id");
  const std::string publisher = Str(doc, "user_id");
  const int type = Int(doc, "media_type", -1);
  const std::string mediaId = Str(doc, "media_id");
  // Same rule as for the gateway: the publisher must be in the group now and hold a grant for this
  // medium. Otherwise the stream fields are empty and result is 1.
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
std::vector<PlatformServer::CompanyUser> PlatformServer::Impl::PresenceOf(
    const std::vector<std::string>& listed, bool useList) {
  // Works on a copy, so live logins do not alter the company table. Sessions are applied in login
  // order; users outside the table are appended in that order, and for the same kind of terminal
  // the later login's state wins.
  std::vector<CompanyUser> all = company;
  std::vector<const Session*> live;
  for (auto& [sid, s] : sessions)
    if (s.loggedIn && !s.gateway) live.push_back(&s);
  std::sort(live.begin(), live.end(), [](const Session* a, const Session* b) { return a->loginOrder < b->loginOrder; });
  for (const Session* s : live) {
    auto u = std::find_if(all.begin(), all.end(), [&](const CompanyUser& c) { return c.userId == s->userId; });
    if (u == all.end()) {
      all.push_back(CompanyUser{s->userId, {}});
      // push_back may move the elements, so the iterator is taken anew.
      u = all.end() - 1;
    }
    auto t = std::find_if(u->terminals.begin(), u->terminals.end(),
                          [&](const Terminal& x) { return x.mutexType == s->mutexType; });
    if (t == u->terminals.end()) {
      u->terminals.push_back(Terminal{s->mutexType, false, "", ""});
      t = u->terminals.end() - 1;
    }
    t->online = true;
    t->customState = s->customState;
    t->extendInfo = s->extendInfo;
  }
  if (!useList) return all;
  std::vector<CompanyUser> out;
  // Keeps the order and repeats of the request. A user not known here is returned without
  // terminals and so shows as offline.
  for (const std::string& id : listed) {
    auto u = std::find_if(all.begin(), all.end(), [&](const CompanyUser& c) { return c.userId == id; });
    out.push_back(u != all.end() ? *u : CompanyUser{id, {}});
  }
  return out;
}

void PlatformServer::Impl::Presence(uint16_t sid, int replyId, uint32_t seq, const std::vector<std::string>& listed,
                                        bool useList) {
  const std::vector<CompanyUser> users = PresenceOf(listed, useList);
  // A page size of 0 is raised to 1 to avoid dividing by zero, and there is at least one page, so
  // an empty result still gets an answer. Five users at two a page give (5 + 2 - 1) / 2 = 3 pages,
  // numbered 0 to 2, the last with one user.
  const size_t per = std::max<uint32_t>(1, options.pageSize);
  const size_t pages = std::max<size_t>(1, (users.size() + per - 1) / per);
  for (size_t page = 0; page < pages; ++page) {
    Json j("PS", replyId);
    j.U("seq_id", seq).I("result", 0);
    auto& w = j.W();
    w.Key(replyId == kCompanyPresenceReply ? "member_state_list" : "user_info");
    w.StartArray();
    for (size_t i = page * per; i < std::min(users.size(), (page + 1) * per); ++i) {
      const CompanyUser& u = users[i];
      w.StartObject();
      // The company form lists all terminals, offline ones too. The other form gives one state per
      // user, from the first online terminal, and names only the online kinds.
      if (replyId == kCompanyPresenceReply) {
        w.Key("uid");
        w.String(u.userId.c_str());
        w.Key("online_info");
        w.StartArray();
        for (const Terminal& t : u.terminals) {
          w.StartObject();
          w.Key("state");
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
    w.Int(static_cast<int>(page));
    w.EndObject();
    SendJson(sid, "PS", replyId, j);
  }
}

// ---- invitations ----

void PlatformServer::Impl::OnInvite(uint16_t sid, Session& s, const rapidjson::Document& doc) {
  const uint32_t seq = Uint(doc, "seq_id", 4097);
  Invitation* inv = nullptr;
  // A second invite from the same user with the same seq_id extends the existing invitation
  // instead of creating another, so callees see the same id.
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
  // Updated on each invite, so answers go to the connection that asked last.
  inv->inviterSession = sid;
  inv->groupId = Str(doc, "group_id");
  const std::string extend = Str(doc, "extend_info");
  auto callees = doc.FindMember("callee_info");
  if (callees == doc.MemberEnd() || !callees->value.IsArray()) return;
  for (const auto& c : callees->value.GetArray()) {
    if (!c.IsObject() || !HasStr(c, "user_id")) continue;  // aliases name no session here
    const std::string callee = Str(c, "user_id");
    if (std::find(inv->pending.begin(), inv->pending.end(), callee) == inv->pending.end())
      inv->pending.push_back(callee);
    // A callee invited twice is pending once but notified again. One who is offline stays pending
    // and gets nothing at a later login.
    for (uint16_t to : JsonSessionsOf(callee)) {
      Json j("GS", kInviteIncome);
      j.U("seq_id", inv->id).S("user_id", s.userId).S("group_id", inv->groupId).S("extend_info", extend);
      SendJson(to, "GS", kInviteIncome, j);
    }
  }
}

// Returns true once for each pending callee, which is what stops a second answer or a cancel after
// an answer.
bool PlatformServer::Impl::TakePending(Invitation& inv, const std::string& callee) {
  auto it = std::find(inv.pending.begin(), inv.pending.end(), callee);
  if (it == inv.pending.end()) return false;
  inv.pending.erase(it);
  return true;
}

void PlatformServer::Impl::OnInviteAnswer(Session& s, const rapidjson::Document& doc) {
  // Here seq_id is the server's invitation id. TakePending is tested last below because it removes
  // the callee, which must not happen when the named inviter is wrong.
  auto it = invitations.find(Uint(doc, "seq_id", 4097));
  // Only a callee still invited may answer, and only to its inviter.
  if (it == invitations.end() || it->second.inviter != Str(doc, "user_id") || !TakePending(it->second, s.userId))
    return;
  Invitation& inv = it->second;
  std::vector<uint16_t> to;
  // Prefers the connection that sent the invite, provided the same user is still logged in there;
  // if not, the answer goes to all of the inviter's JSON sessions.
  Session* first = Find(inv.inviterSession);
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

// `callees` must not be inv.pending itself, since TakePending erases from that list during the
// loop; callers pass a copy. Names no longer pending are skipped without a message.
void PlatformServer::Impl::EndFor(Invitation& inv, const std::vector<std::string>& callees, int id) {
  for (const std::string& callee : callees) {
    if (!TakePending(inv, callee)) continue;
    for (uint16_t sid : JsonSessionsOf(callee)) {
      Json j("GS", id);
      j.U("seq_id", inv.id).S("user_id", inv.inviter);
      SendJson(sid, "GS", id, j);
    }
  }
}

void PlatformServer::Impl::OnInviteCancel(Session& s, const rapidjson::Document& doc) {
  // This is the inviter's own number, not the invitation id. Without any named callee the cancel
  // covers all who are still pending.
  const uint32_t seq = Uint(doc, "seq_id", 4097);
  for (auto& [id, inv] : invitations) {
    if (inv.inviter != s.userId || inv.inviterSeq != seq) continue;
    std::vector<std::string> callees;
    auto list = doc.FindMember("callee_info");
    if (list != doc.MemberEnd() && list->value.IsArray())
      for (const auto& c : list->value.GetArray())
        if (c.IsObject() && HasStr(c, "user_id")) callees.push_back(Str(c, "user_id"));
    if (callees.empty()) callees = inv.pending;
    EndFor(inv, callees, kInviteCancelled);
  }
}

// ---- text messages ----

void PlatformServer::Impl::OnUserMsg(uint16_t sid, Session& s, const rapidjson::Document& doc) {
  // Delivers to each JSON session of the target. Nothing is kept for an offline user; the sender
  // gets result 1 instead.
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

void PlatformServer::Impl::OnGroupMsg(uint16_t sid, Session& s, const rapidjson::Document& doc) {
  const std::string group = Str(doc, "group_id");
  const bool member = !group.empty() && s.groupId == group;
  if (member) {
    // The mere presence of white_list selects it, and black_list is then ignored. With members b
    // and c, a white list of b reaches only b and a black list of b only c. An empty white list
    // reaches nobody, an empty black list the whole group.
    const bool white = doc.HasMember("white_list");
    const std::vector<std::string> list = Strings(doc, white ? "white_list" : "black_list");
    const std::vector<uint16_t> members = groups[group];
    for (uint16_t m : members) {
      Session* o = Find(m);
      if (m == sid || o == nullptr || o->gateway) continue;
      const bool listed = std::find(list.begin(), list.end(), o->userId) != list.end();
      if (white ? !listed : listed) continue;
      Json j("SG", kGroupMsg);
      j.S("src_user_id", s.userId).S("msg", Str(doc, "msg")).U("msg_id", Uint(doc, "msg_id", 0));
      SendJson(m, "SG", kGroupMsg, j);
    }
  }
  Json j("SG", kGroupMsgReply);
  // The result reports membership only: it is 0 even when the lists left no one to send to.
  j.I("result", member ? 0 : 1).S("error_info", member ? "" : "not in group");
  SendJson(sid, "SG", kGroupMsgReply, j);
}

}  // namespace servers::platform
