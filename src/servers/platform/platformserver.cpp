/*
 * Runs a loopback service platform with its meeting gateway, and lets the owner script results,
 * push messages and read back the traffic. The session host passes incoming bytes to OnData, which
 * picks the XML or JSON handlers by the first byte; their replies leave through SendText, which
 * also records them. Sessions, groups, grants, invitations and records are shared under `lock`:
 * the public methods take it, the Impl methods expect it held. Start and Stop are also serialised
 * by `startStop`. A session has to log in before its other requests are answered.
 */
#include "platformserver_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "servers/media/mediaserver.h"

namespace servers::platform {

// Opening a connection already creates a default Session, not logged in, so it counts in
// OpenSessions before it has sent anything. `host` is declared last in Impl, so `lock` and the
// maps exist before it and outlive it.
PlatformServer::Impl::Impl(IComponentFactory* f)
    : factory(f),
      rng(std::random_device{}()),
      host(f, lock,
           servers::sessionhost::SessionHost::Handlers{[this](uint16_t id) { sessions[id]; },
                                 [this](uint16_t id, const uint8_t* data, uint32_t len) {
                                   OnData(id, reinterpret_cast<const char*>(data), len);
                                 },
                                 [this](uint16_t id) { Forget(id, true); }}) {}

// ---- records and sending ----

int64_t PlatformServer::Impl::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
}

void PlatformServer::Impl::Note(bool sent, uint16_t sid, const std::string& user, bool xml,
                                    const std::string& business, int id, std::string text) {
  Record r;
  r.order = ++order;
  r.sent = sent;
  r.sessionId = sid;
  r.userId = user;
  r.xml = xml;
  r.business = business;
  r.id = id;
  r.text = std::move(text);
  r.atMs = NowMs();
  r.steadyNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  records.push_back(std::move(r));
}

// Records the message under the user the session has at this moment, so a caller that wants a new
// user in the record must set userId first. The send comes first because recording moves the text
// away. While the host is not running, nothing is sent or recorded.
void PlatformServer::Impl::SendText(uint16_t sid, bool xml, const char* business, int id, std::string text) {
  if (!host.Running()) return;
  host.Send(sid, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  auto it = sessions.find(sid);
  Note(true, sid, it != sessions.end() ? it->second.userId : std::string(), xml, business, id, std::move(text));
}

// ---- sessions, users, groups ----

PlatformServer::Impl::Session* PlatformServer::Impl::Find(uint16_t sid) {
  auto it = sessions.find(sid);
  return it != sessions.end() ? &it->second : nullptr;
}

// Logged-in JSON sessions of a user.
std::vector<uint16_t> PlatformServer::Impl::JsonSessionsOf(const std::string& user) {
  std::vector<uint16_t> out;
  for (auto& [sid, s] : sessions)
    if (s.loggedIn && !s.gateway && s.userId == user) out.push_back(sid);
  return out;
}

std::vector<uint16_t> PlatformServer::Impl::SessionsOf(const std::string& user) {
  std::vector<uint16_t> out;
  for (auto& [sid, s] : sessions)
    if (s.loggedIn && s.userId == user) out.push_back(sid);
  return out;
}

// Goes to the other logged-in JSON sessions whichever user they belong to. Callers pass operation
// 1 after a login or a changed custom state and 0 after a logout.
void PlatformServer::Impl::PushTerminal(uint16_t from, const Session& s, int operation) {
  for (auto& [sid, other] : sessions) {
    if (sid == from || !other.loggedIn || other.gateway) continue;
    Json j("PS", kTerminalState);
    j.S("user_id", s.userId).I("operation", operation).S("mutex_type", s.mutexType).S("custom_state", s.customState)
        .S("extend_info", s.extendInfo);
    SendJson(sid, "PS", kTerminalState, j);
  }
}

// The id is taken off the list before the loop, so the leaver gets no notice about itself; gateway
// members are not told either. An emptied group is erased, after which `members` refers to nothing
// and must not be used.
void PlatformServer::Impl::LeaveGroup(uint16_t sid, Session& s) {
  if (s.groupId.empty()) return;
  auto git = groups.find(s.groupId);
  if (git != groups.end()) {
    auto& members = git->second;
    members.erase(std::remove(members.begin(), members.end(), sid), members.end());
    for (uint16_t m : members) {
      Session* o = Find(m);
      if (o == nullptr || o->gateway) continue;
      Json j("GS", kMemberLeft);
      j.S("user_id", s.userId);
      SendJson(m, "GS", kMemberLeft, j);
    }
    if (members.empty()) groups.erase(git);
  }
  s.groupId.clear();
}

// Ends a session's login: leaves its group, tells the others.
void PlatformServer::Impl::Logout(uint16_t sid, Session& s) {
  // A second call does nothing, so a session that logs out and then closes is announced once.
  // userId stays set because PushTerminal still has to name the user.
  if (!s.loggedIn) return;
  LeaveGroup(sid, s);
  s.loggedIn = false;
  if (!s.gateway) PushTerminal(sid, s, 0);
}

// closedByPeer is true when the host reports the closing and there is nothing left to close. The
// entry is erased before host.Close, so a close handler running for the same id would find no
// session and return.
void PlatformServer::Impl::Forget(uint16_t sid, bool closedByPeer) {
  auto it = sessions.find(sid);
  if (it == sessions.end()) return;
  Logout(sid, it->second);
  sessions.erase(it);
  if (!closedByPeer) host.Close(sid);
}

// Creates the stream of one medium on the first request and returns the same ids and tokens
// afterwards, so a repeated join does not change them; `channel` counts only at creation. For the
// first grant of a run n is 1, giving stream st-1 and channel 301, or stream 301 when `channel` is
// set. The reference leads into a map node and holds until Start clears the grants.
const PlatformServer::StreamGrant& PlatformServer::Impl::Grant(const std::string& group,
                                                                       const std::string& user, const Medium& m,
                                                                       bool channel) {
  StreamKey key{group, user, m.type, m.id};
  auto it = grants.find(key);
  if (it != grants.end()) return it->second;
  StreamGrant g;
  const uint32_t n = ++streamCount;
  char text[64];
  std::snprintf(text, sizeof(text), "st-%u", n);
  g.streamId = text;
  std::snprintf(text, sizeof(text), "pub-%u-%08x", n, static_cast<unsigned>(rng()));
  g.publishToken = text;
  std::snprintf(text, sizeof(text), "sub-%u-%08x", n, static_cast<unsigned>(rng()));
  g.subscribeToken = text;
  g.channelId = 300 + n;
  g.channelCheckCode = static_cast<uint32_t>(rng() & 0x7FFFFFFF);
  // A stream id equal to the channel number marks a channel grant; SetMediaServer uses that to
  // leave such grants out.
  if (channel) g.streamId = std::to_string(g.channelId);
  if (media != nullptr && !channel) media->SetStreamTokens(g.streamId, g.publishToken, g.subscribeToken);
  return grants.emplace(key, g).first->second;
}

const PlatformServer::StreamGrant* PlatformServer::Impl::FindGrant(const std::string& group,
                                                                           const std::string& user, int type,
                                                                           const std::string& id) {
  auto it = grants.find(StreamKey{group, user, type, id});
  return it != grants.end() ? &it->second : nullptr;
}

bool PlatformServer::Impl::IsMember(const std::string& group, const std::string& user) {
  auto git = groups.find(group);
  if (git == groups.end()) return false;
  for (uint16_t m : git->second) {
    Session* s = Find(m);
    if (s != nullptr && s->userId == user) return true;
  }
  return false;
}

// ---- dispatch ----

void PlatformServer::Impl::OnData(uint16_t sid, const char* data, uint32_t len) {
  Session& s = sessions[sid];
  // An empty message needs no special case: text[0] is then the null character, so it goes to
  // OnJson, fails to parse and is recorded with id -1.
  std::string text(data, len);
  if (text[0] == '<') {
    OnXml(sid, s, text);
  } else {
    OnJson(sid, s, text);
  }
}

// ---- public face ------------------------------------------------------------

PlatformServer::PlatformServer(IComponentFactory* factory) : impl_(std::make_unique<Impl>(factory)) {}

PlatformServer::~PlatformServer() { Stop(); }

// Ends a running server first, through StopLocked because `startStop` is already held and cannot
// be locked twice by one thread. The reset covers records, grants and invitations. Accounts,
// scripted results, the company table, silenced ids and the invitation and login counters carry
// over into the new run.
bool PlatformServer::Start(const Options& options) {
  std::lock_guard<std::mutex> run(impl_->startStop);
  StopLocked();
  Impl& d = *impl_;
  servers::sessionhost::SessionHost::Listens listens;
  listens.tcpPort = options.tcpPort;
  return d.host.Start(options.appId, 0, listens, [&] {
    d.options = options;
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

bool PlatformServer::Start() { return Start(Options()); }

void PlatformServer::Stop() {
  std::lock_guard<std::mutex> run(impl_->startStop);
  StopLocked();
}

// Expects `startStop` held. The first callback walks the sessions to close them, so they may be
// cleared only in the second. They are cleared without Logout, so this code sends no leave or
// terminal messages. Records, grants and invitations remain readable until the next Start.
void PlatformServer::StopLocked() {
  Impl& d = *impl_;
  d.host.Stop(
      [&] {
        for (auto& [id, s] : d.sessions) d.host.Close(id);
      },
      [&] {
        d.sessions.clear();
        d.groups.clear();
      });
}

bool PlatformServer::Running() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->host.Running();
}

uint16_t PlatformServer::TcpPort() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->host.TcpPort();
}

std::string PlatformServer::AddrLink() const {
  return servers::sessionhost::LoopbackLink("TCP", TcpPort());
}

// Null stops the hand-over of new grants. Channel grants are told apart by their ids: with channel
// 301, stream st-1 is handed over and stream 301 is not.
void PlatformServer::SetMediaServer(servers::media::MediaServer* server) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->media = server;
  if (server == nullptr) return;
  // Streams granted before the server was set are handed over now.
  for (const auto& [key, grant] : impl_->grants)
    if (grant.streamId != std::to_string(grant.channelId))
      server->SetStreamTokens(grant.streamId, grant.publishToken, grant.subscribeToken);
}

void PlatformServer::AddAccount(const std::string& userId, const std::string& appId, const std::string& token) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->accounts[userId] = {appId, token};
}

// The script replaces the account and conflict checks in OnLogin: result 0 admits even a user
// without an account and leaves that user's other sessions logged in. It applies until
// ClearLoginScript.
void PlatformServer::ScriptLogin(const std::string& userId, int result, const std::string& conflictGuid,
                                     const std::string& conflictState, const std::string& conflictExtend) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->loginScripts[userId] = Impl::LoginScript{result, conflictGuid, conflictState, conflictExtend};
}

void PlatformServer::ClearLoginScript(const std::string& userId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->loginScripts.erase(userId);
}

// A result other than 0 makes OnJoin refuse this user. It stays in force until set again, so pass
// 0 to restore normal joins.
void PlatformServer::ScriptJoinResult(const std::string& userId, int result) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->joinResults[userId] = result;
}

void PlatformServer::ScriptLeaveResult(const std::string& userId, int result) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->leaveResults[userId] = result;
}

void PlatformServer::ScriptGatewayResult(const std::string& frontUserId, int result) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->gatewayResults[frontUserId] = result;
}

void PlatformServer::SetCompany(const std::vector<CompanyUser>& users) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->company = users;
}

// Ends the login but leaves the connection open, so the client can log in on it again. Gateway
// sessions are not touched; SendBye handles those.
bool PlatformServer::ForceLogout(const std::string& userId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  const std::vector<uint16_t> to = d.JsonSessionsOf(userId);
  for (uint16_t sid : to) {
    Json j("BASE", kForcedLogout);
    d.SendJson(sid, "BASE", kForcedLogout, j);
    d.Logout(sid, d.sessions[sid]);
  }
  return !to.empty();
}

bool PlatformServer::SendBye(const std::string& frontUserId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  bool any = false;
  for (uint16_t sid : d.SessionsOf(frontUserId)) {
    Impl::Session& s = d.sessions[sid];
    if (!s.gateway) continue;
    Cmd c(kGwBye);
    // The meeting id must be read before Logout, which clears groupId.
    c.S("Guid", s.groupId);
    d.SendXml(sid, kGwBye, c);
    d.Logout(sid, s);
    any = true;
  }
  return any;
}

// An empty callee means all who are still pending. That list is copied because EndFor removes
// names from it on the way. False means only that the id is unknown; a callee who has already
// answered is skipped and the call returns true.
bool PlatformServer::EndInvitation(uint32_t invitationId, const std::string& calleeUserId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  auto it = d.invitations.find(invitationId);
  if (it == d.invitations.end()) return false;
  const std::vector<std::string> callees =
      calleeUserId.empty() ? it->second.pending : std::vector<std::string>{calleeUserId};
  d.EndFor(it->second, callees, kInviteEnded);
  return true;
}

// Reaches JSON and gateway sessions alike. The bytes are recorded with id -1, so Sent(-1) finds
// them.
bool PlatformServer::SendRaw(const std::string& userId, const std::string& bytes) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  const std::vector<uint16_t> to = d.SessionsOf(userId);
  for (uint16_t sid : to) d.SendText(sid, false, "", -1, bytes);
  return !to.empty();
}

bool PlatformServer::DropSession(const std::string& userId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  const std::vector<uint16_t> to = d.SessionsOf(userId);
  for (uint16_t sid : to) d.Forget(sid, false);
  return !to.empty();
}

bool PlatformServer::DropSessionId(uint16_t sessionId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (impl_->sessions.count(sessionId) == 0) return false;
  impl_->Forget(sessionId, false);
  return true;
}

// Messages with this id are still recorded but not acted on, so a silenced login changes no state.
void PlatformServer::StopAnswering(int id) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->silent.insert(id);
}

void PlatformServer::ResumeAnswering(int id) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (id == -1)
    impl_->silent.clear();
  else
    impl_->silent.erase(id);
}

bool PlatformServer::IsLoggedIn(const std::string& userId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  for (const auto& [sid, s] : impl_->sessions)
    if (s.loggedIn && s.userId == userId) return true;
  return false;
}

size_t PlatformServer::LoggedInSessions() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  size_t n = 0;
  for (const auto& [sid, s] : impl_->sessions)
    if (s.loggedIn) ++n;
  return n;
}

size_t PlatformServer::OpenSessions() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->sessions.size();
}

// Users come in the order their sessions joined, and one with two sessions in the group is listed
// twice.
std::vector<std::string> PlatformServer::GroupMembers(const std::string& groupId) const {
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

PlatformServer::StreamGrant PlatformServer::GrantOf(const std::string& groupId, const std::string& userId,
                                                            int mediaType, const std::string& mediaId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  const StreamGrant* grant = impl_->FindGrant(groupId, userId, mediaType, mediaId);
  return grant != nullptr ? *grant : StreamGrant();
}

std::vector<uint32_t> PlatformServer::Invitations() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->invitationOrder;
}

std::vector<PlatformServer::Record> PlatformServer::Records() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->records;
}

std::vector<PlatformServer::Record> PlatformServer::Received(int id) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<Record> out;
  for (const Record& r : impl_->records)
    if (!r.sent && r.id == id) out.push_back(r);
  return out;
}

std::vector<PlatformServer::Record> PlatformServer::Sent(int id) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<Record> out;
  for (const Record& r : impl_->records)
    if (r.sent && r.id == id) out.push_back(r);
  return out;
}

// `order` is not reset, so later records keep higher numbers than those removed.
void PlatformServer::ClearRecords() {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->records.clear();
}

// Call it without `lock` held: the conditions below take the lock themselves, and the handlers
// need it to make progress.
bool PlatformServer::WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs) const {
  return servers::sessionhost::PollUntil(condition, timeoutMs);
}

// Counts what is already recorded: after one login, a count of 1 succeeds at once, and waiting for
// the next takes 2 or a ClearRecords first.
bool PlatformServer::WaitForReceived(int id, size_t count, uint32_t timeoutMs) const {
  return WaitFor([&] { return Received(id).size() >= count; }, timeoutMs);
}

bool PlatformServer::WaitForSent(int id, size_t count, uint32_t timeoutMs) const {
  return WaitFor([&] { return Sent(id).size() >= count; }, timeoutMs);
}

bool PlatformServer::WaitForLogin(const std::string& userId, uint32_t timeoutMs) const {
  return WaitFor([&] { return IsLoggedIn(userId); }, timeoutMs);
}

bool PlatformServer::WaitForMembers(const std::string& groupId, size_t count, uint32_t timeoutMs) const {
  return WaitFor([&] { return GroupMembers(groupId).size() >= count; }, timeoutMs);
}

}  // namespace servers::platform
