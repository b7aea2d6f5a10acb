#pragma once
// The state of the loopback conference server and the handlers of its
// roles, shared by the files that implement them. Internal to the server.
#include <tinyxml.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conference/cmdframe.h"
#include "servers/conference/confserver.h"
#include "framework/componentids.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "wnetwork/wnetwork.h"

namespace servers::conference {

// Roles, carried in the message id of each registered notification so that
// one callback can tell the servers apart.
enum Role : uint32_t { kRoleEntrance = 1, kRoleFront = 2, kRoleRoom = 3, kRoleUpdate = 4 };

// ---- XML value forms ------------------------------------------------------

inline TiXmlElement NewCmd(uint32_t id, const char* ver = nullptr) {
  TiXmlElement cmd("cmd");
  cmd.SetAttribute("id", static_cast<int>(id));
  if (ver != nullptr) cmd.SetAttribute("ver", ver);
  return cmd;
}

inline TiXmlElement* AddInt(TiXmlNode* parent, const char* name, int64_t value) {
  TiXmlElement child(name);
  char text[24];
  std::snprintf(text, sizeof(text), "%d", static_cast<int32_t>(static_cast<uint32_t>(value)));
  child.SetAttribute("val", text);
  return parent->InsertEndChild(child)->ToElement();
}

inline TiXmlElement* AddText(TiXmlNode* parent, const char* name, const std::string& value) {
  TiXmlElement child(name);
  child.SetAttribute("val", value.c_str());
  return parent->InsertEndChild(child)->ToElement();
}

inline TiXmlElement* AddElement(TiXmlNode* parent, const char* name) {
  TiXmlElement child(name);
  return parent->InsertEndChild(child)->ToElement();
}

inline bool GetInt(const TiXmlElement* parent, const char* name, int32_t* out) {
  if (parent == nullptr) return false;
  const TiXmlElement* child = parent->FirstChildElement(name);
  if (child == nullptr) return false;
  const char* val = child->Attribute("val");
  *out = val == nullptr ? 0 : std::atoi(val);
  return true;
}

inline int32_t IntOr(const TiXmlElement* parent, const char* name, int32_t fallback) {
  int32_t v = fallback;
  return GetInt(parent, name, &v) ? v : fallback;
}

inline bool GetText(const TiXmlElement* parent, const char* name, std::string* out) {
  if (parent == nullptr) return false;
  const TiXmlElement* child = parent->FirstChildElement(name);
  if (child == nullptr) return false;
  const char* val = child->Attribute("val");
  if (val == nullptr) return false;
  *out = val;
  return true;
}

// Copies every child of from into to, except children named skip.
inline void CopyChildren(const TiXmlElement& from, TiXmlElement* to, const char* skip = nullptr) {
  for (const TiXmlElement* c = from.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    if (skip != nullptr && std::strcmp(c->Value(), skip) == 0) continue;
    to->InsertEndChild(*c);
  }
}

// ---- server state -----------------------------------------------------------

struct ConfServer::Impl {
  struct Video {
    std::string name;
    uint8_t state = 0;
  };
  struct Member {
    uint32_t userId = 0;
    uint16_t sessionId = 0;  // 0: played by the server
    std::string name;
    std::string displayName;
    uint8_t right = 2;
    bool enableOnlineInvitation = false;
    uint8_t dataState = 0;
    uint8_t vncState = 0;
    bool hasAudio = false;
    uint8_t audioId = 0;
    uint8_t audioState = 0;
    std::string audioName;
    std::map<uint8_t, Video> videos;
    // The telephone service ("BuyServer", "CallRight"), when the user has one.
    std::optional<std::pair<uint32_t, uint8_t>> phoneRights;
  };
  struct Room {
    RoomSpec spec;
    uint32_t parentId = 0;  // non-zero for a group room
    bool closed = false;
    int64_t startTime = 0;
    std::vector<Member> members;
    std::vector<uint32_t> groups;
    std::vector<std::string> chats;  // chat texts clients sent, as received
    std::vector<std::string> commands;  // commands members sent, compact XML
    // The chat switches, as the room login replies carry them.
    bool enableChat = true;
    bool enableP2PChat = true;
    bool enablePubChat = true;
    // Vote answers sent to the scripted members, by member.
    std::map<uint32_t, std::vector<VoteAnswer>> voteAnswers;
    // Telephone numbers invited and hung up, in order.
    std::vector<std::string> phoneInvited;
    std::vector<std::string> phoneHungUp;
  };
  struct Session {
    uint32_t role = 0;
    uint32_t userId = 0;
    std::string name;
    std::string displayName;
    uint8_t right = 2;
    bool enableOnlineInvitation = false;
    bool frontLoggedIn = false;
    uint32_t roomId = 0;  // room session: the room it entered
  };
  struct Grant {
    uint32_t userId = 0;
    uint32_t roomId = 0;
    std::string name;
    std::string displayName;
    uint8_t right = 2;
    bool enableOnlineInvitation = false;
  };
  struct Notice {
    uint32_t role;
    uint32_t event;
    uint64_t param;
  };

  explicit Impl(IComponentFactory* f) : factory(f) { codec.Init(1); }

  // -- plumbing --
  static bool OnNotify(uint32_t msgId, uint32_t event, uint64_t param, uint64_t, void* user);
  WBASE_NOTIFY MakeNotify(uint32_t role);
  void Worker();
  ISessionManager2* Mgr() { return static_cast<ISessionManager2*>(mgr); }

  // A message that could not be handed to the session layer is not dropped
  // silently: it is counted and reported on standard error, so that a test
  // that waits for it sees why it never came.
  void ReportSendFailure(const char* what, uint32_t target, const char* reason, uint32_t code);
  // False when the message was not queued for sending. A member without a
  // session (a scripted one) takes no message, which is no failure.
  bool Deliver(uint16_t sessionId, const TiXmlElement& cmd);
  void Send(uint16_t sessionId, const TiXmlElement& cmd) { Deliver(sessionId, cmd); }

  // -- sessions --
  void DrainSession(uint32_t role, uint16_t id);
  void OnClosed(uint16_t id);
  void Dispatch(uint16_t id, const TiXmlElement& cmd);

  // -- entrance --
  void OnEntrance(uint16_t id);
  void CloseQuietly(uint16_t id);

  // -- front --
  void ReplyResult(uint16_t id, uint32_t cmdId, int32_t result);
  void OnFront(uint16_t id, uint32_t cmdId, const TiXmlElement& cmd);
  std::string Issue(const Grant& g);

  // -- room --
  Room* FindRoom(uint32_t roomId);
  static Member* FindMember(Room* room, uint32_t userId);
  void Broadcast(Room* room, const TiXmlElement& cmd, uint32_t exceptUserId = 0);
  void AppendUser(TiXmlElement* parent, const Member& m);
  void SendLoginReply(uint16_t id, Room& room, const Member& m);
  void OnRoomLogin(uint16_t id, const TiXmlElement& cmd);
  void ReplyLogin(uint16_t id, int32_t result);
  // Takes a user out of a room; tells the others when told is set.
  void RemoveMember(uint32_t roomId, uint32_t userId, uint16_t sessionId, bool tell);
  void OnRoom(uint16_t id, uint32_t cmdId, const TiXmlElement& cmd);
  void UpdateAvInfo(Room* room, uint32_t userId, const TiXmlElement& cmd);
  void UpdateState(Room* room, uint32_t userId, const TiXmlElement& cmd);
  // Whether member by may set target's presenter state to state (see
  // Options::presenterRights); a state outside 0 to 2 or a target not in
  // the room never.
  bool PresenterChangeAllowed(Room* room, uint32_t by, uint32_t target, int32_t state) const;
  // Withdraws the presenter role from every member but target, telling the
  // room with source user by, before target is made presenter.
  void WithdrawOtherPresenters(Room* room, uint32_t target, uint32_t by);
  void RelayChat(Room* room, uint32_t src, const TiXmlElement& cmd);
  void RelayUserData(Room* room, uint32_t src, const TiXmlElement& cmd);
  void Kick(Room* room, uint32_t target, uint32_t by);
  // Keeps what a member sent a scripted member (or the whole room) for the
  // listener, which hears of it once the lock is released.
  void ToScripted(Room* room, uint32_t src, uint32_t dst, const TiXmlElement& rep);
  // Hands the kept messages to the listener; called without the lock.
  void FlushScripted();
  uint32_t MainOf(Room* room) { return room->parentId != 0 ? room->parentId : room->spec.roomId; }

  // -- group rooms --
  void AppendGroupInfo(TiXmlElement* parent, const Room& g, uint32_t creator);
  void Invite(Room* main, const Room& group, uint32_t src, uint32_t userId, int32_t right);
  void CreateGroupRooms(Room* room, uint32_t creator, const TiXmlElement& cmd);
  void InviteToGroupRoom(Room* room, uint32_t src, const TiXmlElement& cmd);
  void CloseGroupRooms(Room* room, const TiXmlElement& cmd);
  void ReturnToMainRoom(Room* room, uint32_t src, const TiXmlElement& cmd);

  // -- update server --
  void DrainUpdate();
  void DropUpdateSock(uint32_t sock);
  void TryAnswerUpdate(uint32_t sock);
  void SendRaw(uint32_t sock, const std::string& bytes);
  void AnswerUpdate(uint32_t sock);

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
  PhoneGateway phoneGateway;
  // The answers after phoneGateway's, taken one per call invitation.
  std::deque<PhoneGateway> phoneGatewaysNext;
  std::map<uint32_t, std::pair<uint32_t, uint8_t>> phoneRights;
  uint32_t nextGatewayCallId = 7001;
  void OnPhoneInvitation(uint16_t id, Room* room, const TiXmlElement& cmd);
  void OnPhoneHangup(uint16_t id, Room* room, const TiXmlElement& cmd);
  std::map<uint32_t, Room> rooms;
  std::map<uint16_t, Session> sessions;
  std::map<std::string, Grant> grants;
  std::map<uint32_t, std::string> updateBuffers;
  UpdateAnswer updateAnswer = UpdateAnswer::UpToDate("1.0.0");
  uint32_t updateRequests = 0;
  std::vector<ConfServer::ReceivedCommand> received;
  std::atomic<uint32_t> sendFailures{0};
  bool refuseAll = false;
  uint32_t nextUserId = 5001;
  uint32_t nextAccountId = 1001;
  uint32_t nextGroupId = 900001;
  uint32_t nextToken = 1;

  std::vector<ScriptedMessage> scriptedInbox;  // under lock
  // Held while the listener runs, so that replacing it waits for a call
  // under way; recursive, so that the listener may replace itself.
  std::recursive_mutex listenerLock;
  std::function<void(const ScriptedMessage&)> listener;  // under listenerLock

  std::mutex queueLock;
  std::condition_variable queueCv;
  std::deque<Notice> notices;
  bool stopping = false;
  std::thread worker;
};

}  // namespace servers::conference
