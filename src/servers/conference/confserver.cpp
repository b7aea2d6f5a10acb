/*
 * Runs a conference server on the loopback interface, with the entrance, front, room and update
 * roles sharing one session manager, and lets the owner script what happens in its rooms. Start
 * brings up the listener, then the worker thread, then the four registrations; Stop ends the
 * session layer before the worker and can be followed by another Start. Rooms, members and
 * accounts live in Impl under one lock, which the methods here take before touching them. Scripted
 * members share the member lists with real clients and are told apart by session id 0. Changes to
 * a member are stored in the room and broadcast to it as numbered XML commands.
 */
#include "servers/conference/confserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "confserver_impl.h"
#include "servers/sessionhost/serverhost.h"

namespace servers::conference {

// ---- public face ------------------------------------------------------------

ConfServer::ConfServer(IComponentFactory* factory) : impl_(std::make_unique<Impl>(factory)) {}

// The worker's lambda refers to Impl, and destroying a std::thread that is still joinable ends the
// program, so the worker has to be joined before the members go.
ConfServer::~ConfServer() { Stop(); }

// Calling this on a running server restarts it, because Stop comes first. On failure the
// references taken so far are given back and mgr stays null, so Running reports false.
bool ConfServer::Start(const Options& options) {
  Stop();
  Impl& d = *impl_;
  if (d.factory == nullptr) return false;
  void* net = nullptr;
  // The network interface obtained here is a counted reference, released in Stop or on the failure
  // path below.
  if (d.factory->QueryInterface(IID_IWNetwork, &net) != S_OK || net == nullptr) return false;
  d.network = static_cast<IWNetwork*>(net);
  CWSessionManager* mgr = servers::sessionhost::StartSessionManager(d.factory);
  uint16_t port = 0;
  // The port variable is filled in by the call. Port() and the address link are built from it, not
  // from options.port.
  const uint32_t listenId =
      mgr != nullptr ? servers::sessionhost::ListenOnLoopback(static_cast<ISessionManager2*>(mgr), true, options.port, &port)
                     : 0;
  // Zero covers both a session manager that did not start and a listen that failed, so one cleanup
  // path serves both.
  if (listenId == 0) {
    servers::sessionhost::StopSessionManager(mgr);
    d.network->Release();
    d.network = nullptr;
    return false;
  }
  ISessionManager2* m = static_cast<ISessionManager2*>(mgr);
  {
    // These fields are filled in before the worker runs and before an application is registered,
    // so a handler finds the options and the link complete.
    std::lock_guard<std::mutex> g(d.lock);
    d.options = options;
    d.avServer = options.avServer;
    d.vncServer = options.vncServer;
    d.port = port;
    d.listenId = listenId;
    char link[64];
    std::snprintf(link, sizeof(link), "tcp:127.0.0.1:%u;", static_cast<unsigned>(port));
    d.addrLink = link;
    d.mgr = mgr;
    d.stopping = false;
  }
  // The lambda holds a reference to the heap-allocated Impl, which stays valid because Stop joins
  // the thread before Impl is destroyed.
  d.worker = std::thread([&d] { d.Worker(); });
  const WBASE_NOTIFY entrance = d.MakeNotify(kRoleEntrance);
  const WBASE_NOTIFY front = d.MakeNotify(kRoleFront);
  const WBASE_NOTIFY room = d.MakeNotify(kRoleRoom);
  const WBASE_NOTIFY update = d.MakeNotify(kRoleUpdate);
  m->RegisterApplication(options.entranceAppId, &entrance, options.securityType);
  m->RegisterApplication(options.frontAppId, &front, options.securityType);
  m->RegisterApplication(options.roomAppId, &room, options.securityType);
  // The update server is registered as a raw TCP application recognised by four leading bytes. The
  // prefix is copied without a terminating null, so its length is given separately.
  RAW_APP_DESC desc{};
  std::memcpy(desc.prefix, "UPDT", 4);
  desc.prefixLen = 4;
  desc.exact = 1;
  desc.tcp = 1;
  const uint32_t rawId = m->RegisterRawApplication(&desc, &update);
  {
    // The worker is already running, so the id is stored under the lock.
    std::lock_guard<std::mutex> g(d.lock);
    d.rawAppId = rawId;
  }
  return true;
}

// Does nothing when mgr is null, so it can be called repeatedly or before the first Start.
// Accounts, rooms and the recorded chats and commands survive; members, sessions and grants do
// not, so tokens issued earlier are gone after a restart.
void ConfServer::Stop() {
  Impl& d = *impl_;
  CWSessionManager* mgr = nullptr;
  {
    std::lock_guard<std::mutex> g(d.lock);
    mgr = d.mgr;
  }
  if (mgr == nullptr) return;
  ISessionManager2* m = static_cast<ISessionManager2*>(mgr);
  {
    // The update sockets and sessions are closed while the session layer still exists to take the
    // calls. The rooms stay in the map and lose only their members.
    std::lock_guard<std::mutex> g(d.lock);
    for (auto& [sock, buf] : d.updateBuffers) d.network->CloseTcpSock(sock);
    d.updateBuffers.clear();
    for (auto& [id, s] : d.sessions) m->CloseSession(id);
    d.sessions.clear();
    for (auto& [rid, room] : d.rooms) room.members.clear();
    d.grants.clear();
  }
  // The session layer stops first so that no notification arrives once the
  // worker is gone.
  m->Stop();
  {
    // The flag changes under queueLock so that a thread checking it before waiting on queueCv
    // cannot miss the wake-up. The main lock is not held during the join, since a handler on the
    // worker may need it to finish.
    std::lock_guard<std::mutex> g(d.queueLock);
    d.stopping = true;
  }
  d.queueCv.notify_all();
  if (d.worker.joinable()) d.worker.join();
  {
    // Clearing mgr under the lock before the release below means that a method testing it, such as
    // DropClient, sees null and not a released object.
    std::lock_guard<std::mutex> g(d.lock);
    d.mgr = nullptr;
    d.notices.clear();
    d.rawAppId = 0;
    d.listenId = 0;
  }
  mgr->NonDelegatingRelease();
  if (d.network != nullptr) d.network->Release();
  d.network = nullptr;
}

// Turns true once Start has stored mgr, shortly before the applications are registered, and false
// once Stop has joined the worker.
bool ConfServer::Running() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->mgr != nullptr;
}

// Stop does not reset the port or the link, so both keep their last values after it; before the
// first successful Start they are 0 and empty.
uint16_t ConfServer::Port() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->port;
}

std::string ConfServer::AddrLink() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->addrLink;
}

// Returns a reference to the stored options, whose contents the next successful Start replaces.
// Later calls to SetAVServer and SetVNCServer do not show up in it.
const ConfServer::Options& ConfServer::GetOptions() const { return impl_->options; }

// Start overwrites this entry with the one from its options, so a call takes effect only when made
// after Start. The same holds for SetVNCServer.
void ConfServer::SetAVServer(const ServerEntry& entry) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->avServer = entry;
}

void ConfServer::SetVNCServer(const ServerEntry& entry) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->vncServer = entry;
}

// Unlike the two entries above, this address is left alone by Start. When not empty it takes
// precedence over the other room links in the front server's token reply.
void ConfServer::SetRoomServerAddr(const std::string& addrLink) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->roomSrvAddr = addrLink;
}

// Accounts are keyed by user name, so adding a name again replaces the earlier account.
uint32_t ConfServer::AddAccount(const Account& account) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Account a = account;
  // An id of 0 asks for a generated one: the first such account gets 1001, the next 1002. The id
  // is set on the copy before storing, so login replies carry it.
  if (a.userId == 0) a.userId = impl_->nextAccountId++;
  impl_->accounts[a.userName] = a;
  return a.userId;
}

// Adding an id that exists replaces its specification and reopens it as a main room, but keeps its
// members and recorded history.
void ConfServer::AddRoom(const RoomSpec& room) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl::Room& r = impl_->rooms[room.roomId];
  r.spec = room;
  r.parentId = 0;
  r.closed = false;
}

// An unknown room is ignored. Members already inside are not touched, and a later AddRoom for the
// same id overwrites the flag with its own.
void ConfServer::SetRoomLocked(uint32_t roomId, bool locked) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (Impl::Room* r = impl_->FindRoom(roomId)) r->spec.locked = locked;
}

// With this set, the entrance closes the session without an answer, while the front server replies
// to login, room list and token requests with options.refusedResult.
void ConfServer::SetRefuseAll(bool refuse) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->refuseAll = refuse;
}

void ConfServer::SetUpdateAnswer(const UpdateAnswer& answer) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->updateAnswer = answer;
}

// Adds a member played by the server. User id 0 is refused because commands use it for the server
// itself or for the whole room, and an id already in the room is refused as a duplicate.
bool ConfServer::EnterScripted(uint32_t roomId, const ScriptedUser& user) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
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
  // Each camera is named after its channel, so channel 2 becomes camera2. The longest name,
  // camera255, fits the buffer.
  for (uint8_t vid : user.videoIds) {
    char name[16];
    std::snprintf(name, sizeof(name), "camera%u", static_cast<unsigned>(vid));
    m.videos[vid] = Impl::Video{name, user.videoState};
  }
  // The start time is taken when the first member enters an empty room, so a room that has emptied
  // starts its clock again.
  if (room->members.empty()) room->startTime = static_cast<int64_t>(std::time(nullptr));
  TiXmlElement enter = NewCmd(6602);
  d.AppendUser(&enter, m);
  // The entry is announced before the member joins the list, so it goes to those who were there
  // already.
  d.Broadcast(room, enter);
  room->members.push_back(m);
  return true;
}

// Builds the 6609 command a state change is announced with, applies it to the stored member
// through UpdateState and then broadcasts the same element, so the record and the announcement
// have one source.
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

// Text for user 0 goes to the whole room except the sender. Otherwise it goes to one member's
// session, and the result tells whether it was queued. Empty text is refused.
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
    d.Broadcast(room, cmd, userId);
    return true;
  }
  Impl::Member* dst = Impl::FindMember(room, dstUserId);
  if (dst == nullptr) return false;
  return d.Deliver(dst->sessionId, cmd);
}

bool ConfServer::LeaveScripted(uint32_t roomId, uint32_t userId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  Impl::Member* m = Impl::FindMember(room, userId);
  // Only members without a session may leave this way; for a connected client use DropClient,
  // which also closes the session.
  if (m == nullptr || m->sessionId != 0) return false;
  d.RemoveMember(roomId, userId, 0, true);
  return true;
}

// Works for scripted members and clients alike. The source user 0 in the command marks the change
// as coming from the server and not from a member.
bool ConfServer::SetUserRight(uint32_t roomId, uint32_t userId, uint8_t right) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  Impl::Member* m = Impl::FindMember(room, userId);
  if (m == nullptr) return false;
  m->right = right;
  TiXmlElement cmd = NewCmd(6609);
  AddInt(&cmd, "SrcUserID", 0);
  AddInt(&cmd, "UserID", userId);
  AddInt(&cmd, "Right", right);
  d.Broadcast(room, cmd);
  return true;
}

// Accepts states 0 to 2, where 2 is the presenter.
bool ConfServer::SetUserDataState(uint32_t roomId, uint32_t userId, uint8_t state) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  Impl::Member* m = Impl::FindMember(room, userId);
  if (m == nullptr || state > 2) return false;
  // A room has one presenter at a time, so the others are withdrawn, and the room told, before
  // this member is promoted.
  if (state == 2) d.WithdrawOtherPresenters(room, userId, 0);
  m->dataState = state;
  TiXmlElement cmd = NewCmd(6609);
  AddInt(&cmd, "SrcUserID", 0);
  AddInt(&cmd, "UserID", userId);
  AddInt(&cmd, "DataState", state);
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

bool ConfServer::DropClient(uint32_t roomId, uint32_t userId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  Impl::Member* m = Impl::FindMember(room, userId);
  // Session id 0 means a scripted member with no connection to drop. A null mgr means the server
  // is stopped, and CloseQuietly would have nothing to call.
  if (m == nullptr || m->sessionId == 0 || d.mgr == nullptr) return false;
  // The id is copied first because RemoveMember takes the member out of the list, after which m
  // may no longer be used.
  const uint16_t sessionId = m->sessionId;
  d.RemoveMember(roomId, userId, sessionId, true);
  d.CloseQuietly(sessionId);
  return true;
}

// Looks up with find and not with the index operator, so asking about an unknown room does not
// create it. The answer is then empty, as for a room without members.
std::vector<uint32_t> ConfServer::RoomUsers(uint32_t roomId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<uint32_t> out;
  auto it = impl_->rooms.find(roomId);
  if (it == impl_->rooms.end()) return out;
  for (const auto& m : it->second.members) out.push_back(m.userId);
  return out;
}

// An empty result means that the room, the user or the channel is unknown, which differs from a
// known channel in state 0.
std::optional<uint8_t> ConfServer::UserVideoState(uint32_t roomId, uint32_t userId, uint8_t channel) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->rooms.find(roomId);
  if (it == impl_->rooms.end()) return std::nullopt;
  for (const auto& m : it->second.members) {
    if (m.userId != userId) continue;
    auto v = m.videos.find(channel);
    if (v == m.videos.end()) return std::nullopt;
    return v->second.state;
  }
  return std::nullopt;
}

std::optional<uint8_t> ConfServer::UserAudioState(uint32_t roomId, uint32_t userId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->rooms.find(roomId);
  if (it == impl_->rooms.end()) return std::nullopt;
  for (const auto& m : it->second.members)
    if (m.userId == userId) return m.audioState;
  return std::nullopt;
}

std::optional<uint8_t> ConfServer::UserDataState(uint32_t roomId, uint32_t userId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->rooms.find(roomId);
  if (it == impl_->rooms.end()) return std::nullopt;
  for (const auto& m : it->second.members)
    if (m.userId == userId) return m.dataState;
  return std::nullopt;
}

std::vector<std::string> ConfServer::ChatTexts(uint32_t roomId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->rooms.find(roomId);
  return it == impl_->rooms.end() ? std::vector<std::string>{} : it->second.chats;
}

// Discards answers still queued by SetPhoneGateways, so this gateway serves the invitations that
// follow.
void ConfServer::SetPhoneGateway(const PhoneGateway& gateway) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->phoneGateway = gateway;
  impl_->phoneGatewaysNext.clear();
}

// The first answer becomes current and the rest wait their turn: for A, B, C the current one is A
// and the queue holds B, C. An empty list leaves a default gateway and an empty queue.
void ConfServer::SetPhoneGateways(std::vector<PhoneGateway> answers) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->phoneGateway = answers.empty() ? PhoneGateway{} : answers.front();
  impl_->phoneGatewaysNext.assign(answers.begin() + (answers.empty() ? 0 : 1), answers.end());
}

void ConfServer::SetPhoneRights(uint32_t userId, uint32_t buyServer, uint8_t callRight) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->phoneRights[userId] = {buyServer, callRight};
}

std::vector<std::string> ConfServer::PhoneInvitations(uint32_t roomId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->rooms.find(roomId);
  return it == impl_->rooms.end() ? std::vector<std::string>{} : it->second.phoneInvited;
}

std::vector<std::string> ConfServer::PhoneHangups(uint32_t roomId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->rooms.find(roomId);
  return it == impl_->rooms.end() ? std::vector<std::string>{} : it->second.phoneHungUp;
}

std::vector<std::string> ConfServer::RoomCommands(uint32_t roomId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->rooms.find(roomId);
  return it == impl_->rooms.end() ? std::vector<std::string>{} : it->second.commands;
}

// Lists only group rooms that are still open, since closing one removes its id from the main room.
std::vector<uint32_t> ConfServer::GroupRooms(uint32_t mainRoomId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->rooms.find(mainRoomId);
  return it == impl_->rooms.end() ? std::vector<uint32_t>{} : it->second.groups;
}

uint32_t ConfServer::UpdateRequests() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->updateRequests;
}

std::vector<ConfServer::ReceivedCommand> ConfServer::Received() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->received;
}

// The counter is atomic, so it is read without the lock.
uint32_t ConfServer::SendFailures() const { return impl_->sendFailures.load(); }

}  // namespace servers::conference
