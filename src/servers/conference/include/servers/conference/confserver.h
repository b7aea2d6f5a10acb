#pragma once
// A loopback conference server: the entrance, front (login) and room servers
// and the update server in one object, on one TCP port of 127.0.0.1. Session
// traffic is accepted through our own session layer (one registered
// application per server role); the update check, which speaks raw TCP, is
// recognised on the same port by its "UPDT" prefix.
//
// It is a peer for tests and the in-process demo meeting, not a product
// server: accounts, rooms and answers are scripted through this interface,
// and every public operation is safe to call from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/frameunknown.h"

namespace servers::conference {

// Result codes the server answers refusals with. Each is a setting of
// ConfServer::Options; these are the defaults.
inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultWrongPassword = 6145;    // front user login refused
inline constexpr int32_t kResultRoomPassword = 8457;     // room password missing or wrong
inline constexpr int32_t kResultRoomLocked = 12295;      // room locked
inline constexpr int32_t kResultRoomFull = 12296;        // room full
inline constexpr int32_t kResultRefused = 4100;          // "refuse everything" switch
inline constexpr int32_t kResultNoRoom = 8454;           // unknown room at the front
inline constexpr int32_t kResultBadToken = 8455;         // room login without a valid token
inline constexpr int32_t kResultNotLoggedIn = 8456;      // front request before the user login

struct Account {
  std::string userName;
  std::string password;
  uint32_t userId = 0;  // 0: the server numbers it
  std::string displayName;
  uint8_t right = 2;  // 1 listener, 2 attender, 3 chair
  // The user may invite contacts into the rooms it enters.
  bool enableOnlineInvitation = false;
};

struct RoomSpec {
  uint32_t roomId = 0;
  std::string name;
  uint32_t capacity = 16;
  bool locked = false;
  std::string password;  // empty: none asked
  // "TemplateCode" of the room login reply ("discussion": every member may
  // open and close the own camera); empty: none sent.
  std::string templateCode;
};

// A participant the server plays itself.
struct ScriptedUser {
  uint32_t userId = 0;
  std::string name;
  std::string displayName;
  uint8_t right = 2;
  bool hasAudio = true;
  uint8_t audioState = 1;
  std::vector<uint8_t> videoIds{0};  // one camera channel per id
  uint8_t videoState = 1;
};

// A vote the scripted participant puts to the room, or its results (user
// data 6739 and 6742). Counts, userCount, voted and giveup travel with the
// results only.
struct VoteOption {
  std::string text;
  uint32_t count = 0;
};
struct VoteItem {
  int32_t type = 1;  // 1 single choice, 2 multiple choice
  std::string content;
  std::vector<VoteOption> options;
};
struct Vote {
  uint32_t voteId = 0;
  std::string name;
  std::string desc;
  uint32_t duration = 0;  // minutes
  bool remember = false;
  std::vector<VoteItem> items;
  uint32_t userCount = 0;  // who were asked
  uint32_t voted = 0;      // who answered
  uint32_t giveup = 0;     // who abstained
};

// An answer to a vote (user data 6743) as the server read it: per answered
// item its index and the ticked option indexes, in the order they came.
struct VoteAnswer {
  uint32_t srcUserId = 0;
  uint32_t voteId = 0;
  bool giveup = false;
  struct Item {
    int32_t item = -1;
    std::vector<int32_t> selected;
    bool operator==(const Item&) const = default;
  };
  std::vector<Item> items;
};

// A window layout the scripted participant sends as presenter: the form
// the room's layout commands carry (the new form, one V3 element each).
struct WindowLayout {
  struct Block {
    uint8_t pos = 0;
    int32_t type = 0;  // 1 whiteboard, 2 screen share, 4 media share, 5 vote, 6 video
    uint32_t data = 0;  // the block's id; for a video the user id
    uint32_t userData = 0;  // for a video the camera
  };
  struct Area {
    uint8_t id = 1;
    uint8_t screenId = 0;
    int32_t style = 1;  // 1 the tab area, 2 the video area
    int32_t userData = 0;  // the tab area: the index of the active block
    std::vector<Block> items;
  };
  uint8_t screenId = 0;
  int32_t layoutMode = 1;
  std::vector<uint8_t> fullArea;
  int32_t fullStyle = 0;
  int32_t fullUserData = 0;
  int32_t fullDataType = 6;
  uint32_t fullDataId = 0;
  uint32_t fullDataUserData = 0;
  int32_t validFullMode = 1;
  std::vector<Area> areas;
};

// The room's chat switches (room settings 6610); a switch left unset is not
// sent and keeps its value.
struct RoomChatSwitches {
  std::optional<bool> enableChat;
  std::optional<bool> enableP2PChat;
  std::optional<bool> enablePubChat;
};

// What a member sent the server's own participants: a chat line to the
// room or to one of them, a user-data message addressed to one of them, or
// a presenter state the room took (a user state command with a DataState,
// as relayed to the room).
struct ScriptedMessage {
  uint32_t roomId = 0;
  uint32_t srcUserId = 0;
  uint32_t dstUserId = 0;  // 0: a chat line to the whole room
  uint32_t cmdId = 0;      // 6512 chat, 6700 user data, 6509 user state
  uint32_t msgId = 0;      // the inner message of user data
  std::string text;        // the chat text
  std::string xml;         // the command as compact XML text
  uint32_t userId = 0;     // 6509: whose state changed
  int32_t dataState = -1;  // 6509: the presenter state it took
};

// One server entry of the room login reply ("AVServer" and its kind): where
// the clients find a service of the room.
struct ServerEntry {
  std::string addr;  // an address link; empty: the entry is made up (see Options::avServer)
  uint16_t appId = 0;
  uint32_t checkCode = 0;
  std::string guid;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; empty: derived from the room id
};

// What the update server answers to one "UPDT" request.
struct UpdateAnswer {
  enum class Delivery {
    kWhole,      // one block
    kSplit,      // three blocks
    kOversized,  // a reply that declares and sends 3000 bytes
    kSilent,     // nothing; the connection stays open
    kClose,      // the connection is closed without a reply
    kWrongId,    // a well-formed reply whose command id is 10011
  };
  Delivery delivery = Delivery::kWhole;
  std::string newVersion;
  std::string minVersion;
  std::vector<std::string> downloadUrls;
  bool sendNewVersion = true;
  bool sendMinVersion = true;

  // The client decides from the versions: an update is forced when
  // minVersion is newer than the client's version, optional when only
  // newVersion is. Optional and Forced differ only in what the caller passes.
  static UpdateAnswer UpToDate(const std::string& version);
  static UpdateAnswer Optional(const std::string& newVersion, const std::string& minVersion,
                               std::vector<std::string> urls);
  static UpdateAnswer Forced(const std::string& newVersion, const std::string& minVersion,
                             std::vector<std::string> urls);
  static UpdateAnswer Failure();  // the connection is closed without a reply
};

// The rooms' telephone gateway: a call invitation (6741) is answered with
// one 6742 carrying result as its OprResult and every callee under a gateway
// id of its own; then, for each state in order, one call-state notice
// (6745) per callee. A hang-up (6743) is answered with one 6744 per number.
struct PhoneGateway {
  int32_t result = 0;
  std::vector<int32_t> states;
};

class ConfServer {
 public:
  struct Options {
    uint16_t port = 0;  // 0: a free port of 127.0.0.1
    uint16_t entranceAppId = 21;
    uint16_t frontAppId = 20;
    uint16_t roomAppId = 11;
    uint8_t securityType = 0;
    bool allowGuests = true;  // unregistered (nick name) front logins
    std::string platformType = "korvana";
    std::string configCenterAddr = "http://127.0.0.1/config";
    std::vector<std::string> configCenterResolve;  // "key:text,text" entries of 1100
    std::string localNodeId = "node-1";
    std::string roomNodeId = "room-node-1";
    std::string roomSrvNodeId = "room-srv-1";
    int32_t wrongPasswordResult = kResultWrongPassword;
    int32_t roomPasswordResult = kResultRoomPassword;
    int32_t roomLockedResult = kResultRoomLocked;
    int32_t roomFullResult = kResultRoomFull;
    int32_t refusedResult = kResultRefused;
    int32_t noRoomResult = kResultNoRoom;
    int32_t badTokenResult = kResultBadToken;
    int32_t notLoggedInResult = kResultNotLoggedIn;
    // The "AVServer" entry of the room login reply, for pointing clients at
    // a media server. With an empty address link the entry names this
    // server itself (AppID 12, CheckCode room id * 10, a room-derived Guid).
    ServerEntry avServer;
    // The "VNCServer" entry, for pointing clients at a screen-share server;
    // with an empty address link it names this server (AppID 13, CheckCode
    // room id * 10 + 1, a room-derived Guid).
    ServerEntry vncServer;
    // The "WBDoc" entry, for pointing clients at a whiteboard server; with
    // an empty address link it names this server (AppID 14, CheckCode room
    // id * 10 + 2, a room-derived Guid).
    ServerEntry wbServer;
    // The "FilesServer" entry (its AppID and Addr), for pointing clients at
    // a file-list server; with an empty address link it names this server
    // (AppID 16), which keeps no file list.
    ServerEntry filesServer;
    // Leaves every server entry ("AVServer", "VNCServer", "WBDoc", "WebDoc",
    // "FilesServer") out of the room login reply, as a server may: each is
    // optional there.
    bool omitServerEntries = false;
    // The room login reply names no media server at all (no "AVServer").
    bool noAVServer = false;
    // The room login reply names no file server (no "FilesServer"): a room
    // without a file list, whose start-up waits for no file-server login.
    bool noFilesServer = false;
    // "SupportKVP" of the room login reply: non-zero says the room runs on
    // the service platform (its meeting joins through the platform login).
    int32_t supportKvp = 0;
    // The room server address link the front hands out ("SrvAddr" of the
    // front room login reply); empty: this server's own. Tests point it at a
    // relay in front of the server.
    std::string roomServerLink;
    // Who may change whose presenter state (the DataState of a user state
    // command), as the participant list lets its users: anyone may apply
    // (1, listeners excepted) and give up (0) for themselves; a chair may
    // make presenter (2) anyone but a listener, itself included, and withdraw
    // anyone (0); a presenter who is no chair may pass the role (2) to
    // anyone but a listener. A change nobody may make is dropped: the state
    // stays and nothing is relayed (the whole command). Off: any member may
    // change anyone's. Either way a state above 2 or a user not in the room
    // is dropped, and making someone presenter first withdraws the one
    // before (the room has one presenter).
    bool presenterRights = false;
  };

  // The factory must answer the framework services the session layer needs
  // (socket layer, timers, memory allocator, configuration centre) and
  // outlive the server.
  explicit ConfServer(IComponentFactory* factory);
  ~ConfServer();
  ConfServer(const ConfServer&) = delete;
  ConfServer& operator=(const ConfServer&) = delete;

  // Brings the server up on 127.0.0.1; false when the session layer or the
  // listen socket could not be started.
  bool Start(const Options& options);
  bool Start() { return Start(Options{}); }
  // Closes every session and the listen socket (the server vanishes).
  void Stop();
  bool Running() const;

  uint16_t Port() const;
  // "tcp:127.0.0.1:<port>;": the address link of every server role.
  std::string AddrLink() const;
  const Options& GetOptions() const;

  // Scripting. Accounts and rooms may be added while running.
  uint32_t AddAccount(const Account& account);  // the account's user id
  void AddRoom(const RoomSpec& room);
  void SetRoomLocked(uint32_t roomId, bool locked);
  void SetRefuseAll(bool refuse);
  void SetUpdateAnswer(const UpdateAnswer& answer);
  // Replaces the "AVServer" entry for room logins from now on (the media
  // server may come up after this server).
  void SetAVServer(const ServerEntry& entry);
  // The same for the "VNCServer" entry.
  void SetVNCServer(const ServerEntry& entry);
  // The address link the front room login hands out for the room server
  // from now on (a relay in front of this server, say); empty: this
  // server's own.
  void SetRoomServerAddr(const std::string& addrLink);

  // The telephone gateway's answers from now on.
  void SetPhoneGateway(const PhoneGateway& gateway);
  // Answers for the next call invitations in turn, the last one standing
  // for every later one; none: the default answer.
  void SetPhoneGateways(std::vector<PhoneGateway> answers);
  // The telephone service of a user, as the user records carry it
  // ("BuyServer", "CallRight"); user id 0 gives every user without one of
  // their own; users without any carry neither.
  void SetPhoneRights(uint32_t userId, uint32_t buyServer, uint8_t callRight);
  // The numbers members invited (6741) and hung up (6743) in a room, in
  // order.
  std::vector<std::string> PhoneInvitations(uint32_t roomId) const;
  std::vector<std::string> PhoneHangups(uint32_t roomId) const;

  // The scripted participant.
  bool EnterScripted(uint32_t roomId, const ScriptedUser& user);
  bool ScriptedAudioState(uint32_t roomId, uint32_t userId, uint8_t channel, uint8_t state);
  bool ScriptedVideoState(uint32_t roomId, uint32_t userId, uint8_t channel, uint8_t state);
  // The participant's screen-share state (2: sharing, 0: not), as the room
  // relays a client's own state change: with the screen-share audio id a
  // client sends (253, none).
  bool ScriptedVNCState(uint32_t roomId, uint32_t userId, uint8_t state);
  // The participant gives a member a presenter state (0 none, 2 presenter)
  // as a member's user state command does, relayed to the whole room with
  // him as its source; making one presenter first withdraws the one before.
  // False for a user not in the room or a state above 2.
  bool ScriptedUserDataState(uint32_t roomId, uint32_t byUserId, uint32_t userId, uint8_t state);
  // dstUserId 0: to the whole room.
  bool ScriptedChat(uint32_t roomId, uint32_t userId, const std::string& text, uint32_t dstUserId = 0);
  bool LeaveScripted(uint32_t roomId, uint32_t userId);
  // The participant starts a vote (user data 6739) or broadcasts its
  // results (6742), to every other member of the room (a DstUserList); the
  // vote names him as its creator. False for a user not in the room.
  bool ScriptedStartVote(uint32_t roomId, uint32_t userId, const Vote& vote);
  bool ScriptedVoteResult(uint32_t roomId, uint32_t userId, const Vote& vote);
  // The participant's window layouts: with dstUserId 0 as the room's layout
  // (6613 to everyone else, as a presenter's broadcast is relayed), else as
  // user data 6754 to that member alone. False for a user not in the room,
  // an unknown destination or an empty list.
  bool ScriptedWndState(uint32_t roomId, uint32_t userId, const std::vector<WindowLayout>& layouts,
                        uint32_t dstUserId = 0);
  // Called on the server's own thread, outside its lock (it may call the
  // server back), for every chat line to the room or to a scripted member,
  // every user-data message addressed to a scripted member and every
  // presenter state a member's user state command set. One
  // listener; an empty function removes it. Once this returns, the listener
  // before is no longer running and is never called again.
  void SetScriptedListener(std::function<void(const ScriptedMessage&)> listener);
  // The vote answers sent to a scripted member so far, in order.
  std::vector<VoteAnswer> ScriptedVoteAnswers(uint32_t roomId, uint32_t userId) const;
  // Reads the answer of a user-data 6743 command; false when the command is
  // none or lacks a vote id. An answer needs its Item and one Sel; with
  // Giveup not 0 the list stays empty.
  static bool ReadVoteAnswer(const std::string& xml, VoteAnswer* answer);

  // Room operations the server starts itself.
  bool SetUserRight(uint32_t roomId, uint32_t userId, uint8_t right);
  // The user's presenter state (0 none, 1 applying, 2 presenter), set as a
  // chair's award would be and relayed to the room from the server (source
  // user 0). The room has one presenter: the one before is withdrawn first.
  // False for a user not in the room or a state above 2.
  bool SetUserDataState(uint32_t roomId, uint32_t userId, uint8_t state);
  // The room's chat switches, told to every member (6610) and carried by
  // the room login replies from then on. False for an unknown room or when
  // no switch is set.
  bool SetRoomChat(uint32_t roomId, const RoomChatSwitches& switches);
  bool KickUser(uint32_t roomId, uint32_t userId, uint32_t byUserId = 0);
  // Closes the session of a user in a room without a word (as if the server
  // vanished for that client); the others see the user leave.
  bool DropClient(uint32_t roomId, uint32_t userId);

  // Inspection.
  std::vector<uint32_t> RoomUsers(uint32_t roomId) const;  // in entry order
  // The state of a member's camera channel as the room holds it (0 closed,
  // 2 open); none for a user or channel the room does not know.
  std::optional<uint8_t> UserVideoState(uint32_t roomId, uint32_t userId, uint8_t channel) const;
  // A member's audio state (0 closed, 1 applying to speak, 2 open); none
  // for a user not in the room.
  std::optional<uint8_t> UserAudioState(uint32_t roomId, uint32_t userId) const;
  // A member's presenter state (0 none, 1 applying, 2 presenter); none for
  // a user not in the room.
  std::optional<uint8_t> UserDataState(uint32_t roomId, uint32_t userId) const;
  // The chat texts clients sent in the room, in order, as the commands
  // carried them.
  std::vector<std::string> ChatTexts(uint32_t roomId) const;
  // Every command a member sent in the room (the room login excepted), in
  // order, as compact XML text ("<cmd id=...>...</cmd>").
  std::vector<std::string> RoomCommands(uint32_t roomId) const;
  std::vector<uint32_t> GroupRooms(uint32_t mainRoomId) const;
  uint32_t UpdateRequests() const;  // "UPDT" requests answered or refused so far
  // A command a client sent to the entrance, front or room server, as the
  // server read it.
  struct ReceivedCommand {
    std::string server;  // "entrance", "front" or "room"
    uint32_t id = 0;     // the command's id
    std::string xml;     // compact XML text
    // Steady-clock nanoseconds, comparable with the other test servers'
    // records of this process (an order across servers).
    int64_t receivedNs = 0;
  };
  // The commands received so far, in order of reading (the first
  // kReceivedLimit of them).
  static constexpr size_t kReceivedLimit = 4096;
  std::vector<ReceivedCommand> Received() const;
  // Messages the server could not hand to the connection (a full send queue,
  // a session already gone); each is also reported on standard error.
  uint32_t SendFailures() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace servers::conference
