#pragma once
// A loopback service-platform server for tests and the in-process demo.
//
// It accepts sessions on our own session layer's listening side (TCP on
// 127.0.0.1, one registered application id, 1 by default) and answers the
// platform's two dialects, chosen per received payload:
//   - JSON when the payload starts with "{": the envelope {"business", "id",
//     fields...}, written compactly with the members in the catalogue's order;
//   - gateway XML when it starts with "<": one "cmd" element whose fields are
//     children with a "val" attribute, printed compactly by TinyXML.
// It is written from the wire format alone (RapidJSON and TinyXML directly),
// so that a misreading in the client is not shared by its test peer.
//
// What it answers:
//   BASE  10000 login -> 10001 (account check, scripted result, conflicts);
//         10002 -> 10003; 10004 forced logout on command (ForceLogout).
//   GS    14100 join -> 14101, then 14109 (members and their media) to the
//         joining member, 14110 to the other members, SS 18000 publish asks
//         to the joining member for each configured medium;
//         14102 leave -> 14103, then 14111 to the other members;
//         14000 invitations relayed to each online callee as 14002, 14003
//         answers relayed to the inviter as 14001, 14006 cancels relayed to
//         the callees as 14004; 14008 on command (EndInvitation).
//   PS    12002 -> 12001, 12004 -> 12003, 12119 -> 12120, in pages counted
//         from 0 (Options::pageSize users per page); 12006 stores the custom
//         state and pushes 12123 to the others; a login and a logout (or a
//         closed session) push 12123 to the others too.
//   SS    18002 -> 18003 (publisher's stream id, a subscribe token, the stream
//         server); 18001 and 18004 are recorded.
//   SG    11000 / 11006 relayed (white and black lists honoured), answered
//         with 11001 / 11007; receipts 11004 / 11010 are recorded.
//   XML   8701 -> 8702 (Result and MixerUserID scripted, CpVersion from the
//         options: empty for a type-0 gateway, non-empty for type 1). After an
//         accepted login the session is in the meeting named by "Guid" and
//         gets, per configured medium, XML 18000 publish requests (type 1) or
//         8705 send enables with channel ids (type 0); 8715 -> 8716 and
//         8703 -> 8704; 8706, 8707, 8722, 8739 recorded; 8709 bye on command.
// Streams: every (group, publisher, medium) gets a stream id, a publish token
// and a subscribe token when the publisher joins; the server hands them to
// the MediaServer of the options (when one is given), which then refuses
// TLV logins with another token. Gateway type-0 streams are the decimal
// channel ids (raw media logins carry no token).
//
// Every public operation is safe to call from any thread. The server shares
// the process's socket layer through the component factory it is given but
// runs its own session manager. Every received and sent message is recorded
// in one time order for tests to assert on.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/frameunknown.h"

namespace servers::media {
class MediaServer;
}

namespace servers::platform {

class PlatformServer {
 public:
  // A medium every group member is asked to publish ("media_type",
  // "media_id" as the platform sends them).
  struct Medium {
    int type = 0;
    std::string id = "0";
  };

  // One terminal of a user in the company table.
  struct Terminal {
    std::string mutexType;  // the kind of terminal, as the client logs in with it
    bool online = false;
    std::string customState;
    std::string extendInfo;
  };

  // A user of the company table with 1-3 terminals.
  struct CompanyUser {
    std::string userId;
    std::vector<Terminal> terminals;
  };

  struct Options {
    uint16_t appId = 1;    // application id the platform sessions address
    uint16_t tcpPort = 0;  // 0: a free port
    // Users per presence page (12001/12003/12120); at least 1. One page is
    // one session packet, so it must stay below 64 KiB of text.
    uint32_t pageSize = 50;
    // Media each joining member is asked to publish (SS or XML 18000, 8705).
    std::vector<Medium> media;
    // Address link named as "stream_server" / "StreamServer" (the test media
    // server's link); empty when no media server is used.
    std::string streamServer;
    // Receives the stream ids and tokens handed out (optional, not owned; it
    // must outlive this server or be detached with SetMediaServer(nullptr)).
    servers::media::MediaServer* mediaServer = nullptr;
    // Gateway login reply: "CpVersion" (empty: type-0 gateway; non-empty:
    // type 1) and "MixerUserID".
    std::string cpVersion;
    uint32_t mixerUserId = 7001;
    // Result of a login whose app id or token does not match the account, or
    // of a user without an account (the client maps 1000008 to its code 34).
    int refusalResult = 1000008;
    // Result of a login of a user whose terminal of the same mutex type is
    // logged in from another device while "force_login" is 0 (the client maps
    // 1000010 to 36); the reply then names that device and its state. With
    // "force_login" 1 the other device gets BASE 10004 instead.
    int conflictResult = 1000010;
  };

  // One message the server received or sent, in time order.
  struct Record {
    uint64_t order = 0;     // position in the common time order, from 1
    bool sent = false;      // false: received from the client; true: sent to it
    uint16_t sessionId = 0;  // the server's id of the session
    std::string userId;     // the session's user once logged in ("" before)
    bool xml = false;       // gateway XML (else JSON or malformed)
    std::string business;   // JSON "business" ("" for XML or unparsable)
    int id = -1;            // JSON "id" / XML "cmd" id (-1 when unreadable)
    std::string text;       // the payload as text
    int64_t atMs = 0;       // steady-clock milliseconds since Start
    // Steady-clock nanoseconds, comparable with the other test servers'
    // records of this process (an order across servers).
    int64_t steadyNs = 0;
  };

  explicit PlatformServer(IComponentFactory* factory);
  ~PlatformServer();
  PlatformServer(const PlatformServer&) = delete;
  PlatformServer& operator=(const PlatformServer&) = delete;

  // Starts the session manager, the listen and the worker; false (nothing
  // left running) on failure. A running server is stopped first. Records,
  // sessions, stream grants and invitations start empty; accounts, scripts
  // and the company table stay. Invitation ids count from 5001.
  bool Start(const Options& options);
  bool Start();  // default options
  // Closes every session, stops the session manager, joins the worker.
  void Stop();
  bool Running() const;
  uint16_t TcpPort() const;
  std::string AddrLink() const;  // "TCP:127.0.0.1:P;"
  // Changes the media server that receives stream tokens (null: none).
  void SetMediaServer(servers::media::MediaServer* server);

  // -- accounts and login scripts --
  // A user may log in with this app id and token (replaces an earlier entry).
  // Users without an account are refused with Options::refusalResult.
  void AddAccount(const std::string& userId, const std::string& appId, const std::string& token);
  // Answers the user's next logins with this result and these conflict
  // texts ("logined_client_guid", "logined_custom_state",
  // "logined_extend_info") instead of checking; ClearLoginScript undoes it.
  void ScriptLogin(const std::string& userId, int result, const std::string& conflictGuid = "",
                   const std::string& conflictState = "", const std::string& conflictExtend = "");
  void ClearLoginScript(const std::string& userId);
  // Join (14101) and leave (14103) results of a user (default 0).
  void ScriptJoinResult(const std::string& userId, int result);
  void ScriptLeaveResult(const std::string& userId, int result);
  // Gateway login "Result" for a front user id (default 0).
  void ScriptGatewayResult(const std::string& frontUserId, int result);

  // -- company presence --
  // The company's users in page order (logged-in users outside the table
  // follow them in login order). A logged-in terminal's state overrides the
  // table's while its session lives.
  void SetCompany(const std::vector<CompanyUser>& users);

  // -- commands --
  // BASE 10004 to every session of the user; the sessions stay open. False
  // when the user has no session.
  bool ForceLogout(const std::string& userId);
  // XML 8709 ("Guid" = the meeting) to the user's gateway sessions.
  bool SendBye(const std::string& frontUserId);
  // GS 14008 for an invitation id to its callees (or one callee when given).
  bool EndInvitation(uint32_t invitationId, const std::string& calleeUserId = "");
  // Sends these bytes as they are to every session of the user (a malformed
  // JSON text, for instance).
  bool SendRaw(const std::string& userId, const std::string& bytes);
  bool SendMalformedJson(const std::string& userId) { return SendRaw(userId, "{\"business\":\"BASE\",\"id\":"); }

  // -- scripted faults --
  // Closes every session of the user from the server's side.
  bool DropSession(const std::string& userId);
  // Closes one session by the server's id.
  bool DropSessionId(uint16_t sessionId);
  // Stops answering requests of this command id (JSON or XML); they are still
  // recorded. ResumeAnswering(id) undoes it; ResumeAnswering(-1) all.
  void StopAnswering(int id);
  void ResumeAnswering(int id);

  // -- state --
  bool IsLoggedIn(const std::string& userId) const;
  // Sessions logged in now (JSON and gateway).
  size_t LoggedInSessions() const;
  size_t OpenSessions() const;
  // Member user ids of a group (JSON and gateway), in join order.
  std::vector<std::string> GroupMembers(const std::string& groupId) const;
  // The stream id and tokens handed out for a publisher's medium in a group
  // (empty when none).
  struct StreamGrant {
    std::string streamId;
    std::string publishToken;
    std::string subscribeToken;
    uint32_t channelId = 0;  // gateway type 0
    uint32_t channelCheckCode = 0;
  };
  StreamGrant GrantOf(const std::string& groupId, const std::string& userId, int mediaType,
                      const std::string& mediaId) const;
  // The server's invitation ids in the order they were made.
  std::vector<uint32_t> Invitations() const;

  // -- records --
  std::vector<Record> Records() const;
  // Received (sent == false) or sent records with this command id.
  std::vector<Record> Received(int id) const;
  std::vector<Record> Sent(int id) const;
  void ClearRecords();

  // -- waits (bounded; true when reached within timeoutMs) --
  bool WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs = 10000) const;
  bool WaitForReceived(int id, size_t count = 1, uint32_t timeoutMs = 10000) const;
  bool WaitForSent(int id, size_t count = 1, uint32_t timeoutMs = 10000) const;
  bool WaitForLogin(const std::string& userId, uint32_t timeoutMs = 10000) const;
  bool WaitForMembers(const std::string& groupId, size_t count, uint32_t timeoutMs = 10000) const;

 private:
  struct Impl;
  void StopLocked();
  std::unique_ptr<Impl> impl_;
};

}  // namespace servers::platform
