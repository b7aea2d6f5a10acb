#pragma once
// A loopback whiteboard server for tests and the in-process demo.
//
// It accepts sessions on our own session layer's listening side (TCP on
// 127.0.0.1, one registered application id) and speaks the whiteboard
// messages (codes 0x1500 to 0x1513, each in one frame whose first byte says
// plain or zlib). It keeps one XML document per room, the room being the
// 16-byte identifier of the Login message:
//
//   Login (28 bytes)  -> LoginRep (u16 result, scripted per user; 2 bytes 0).
//                        An accepted login puts the session in the room (a
//                        new room starts with an empty root element).
//   GetDoc            -> the room's document printed compactly, as GetDocRep
//                        chunks of the scripted size (continuation 0 for the
//                        first chunk, then 1, 2, ...). From then on the session
//                        gets the room's relayed messages.
//   InsertNode        -> the node XML is parsed and appended under the element
//                        the parent path names (the root when the path is
//                        absent). With flag B set (the selection node) the
//                        node is only added when the parent has no child of
//                        that name; otherwise the existing one stays and
//                        nothing is relayed, so the root keeps at most one
//                        "WBSel" and a client that joins later (and inserts an
//                        empty selection once it has the document) does not
//                        take the room's active board away. Selecting a board
//                        replaces the node.
//   ReplaceNode       -> the element at the path is replaced by the node XML.
//   DeleteNode        -> the element at the path is removed.
//   ClearDoc          -> every element below the root is removed.
//   Bye               -> the session leaves its room (it stays open).
// Each applied InsertNode, ReplaceNode, DeleteNode and ClearDoc is relayed, in
// the order received, to the room's other sessions that asked for the
// document. A message from a session that is not logged in, of the wrong
// size, with a path that names no element or XML that does not parse is
// ignored: nothing changes and nothing is relayed (its record says refused).
//
// Paths are "/"-separated steps, each an element name optionally followed by
// a space, an attribute name, "=" and the value (no quotes): a step with an
// attribute selects the first child of that name whose attribute has that
// value, one without selects the first child of that name.
//
// Every public operation is safe to call from any thread. The server shares
// the process's socket layer through the component factory it is given but
// runs its own session manager. Every message received and sent is recorded
// in one time order.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/frameunknown.h"

namespace servers::whiteboard {

class WBServer {
 public:
  using RoomId = std::array<uint8_t, 16>;
  using Bytes = std::vector<uint8_t>;

  struct Options {
    uint16_t appId = 0x2B01;    // application id the whiteboard sessions address
    uint16_t tcpPort = 0;       // 0: a free port
    uint32_t chunkSize = 4096;  // bytes of document per GetDocRep (1 to 65,525)
    uint16_t loginResult = 0;   // LoginRep result of users without a script
  };

  // One message the server received or sent, in time order.
  struct Record {
    uint64_t order = 0;      // position in the common time order, from 1
    bool sent = false;       // false: received from a client; true: sent to one
    uint16_t sessionId = 0;  // the server's id of the session
    uint16_t code = 0;       // message code (0 when the frame did not decode)
    Bytes message;           // the message without its frame
    bool refused = false;    // received and ignored (see above)
  };

  // One session as the server sees it.
  struct SessionInfo {
    uint16_t sessionId = 0;
    bool loggedIn = false;
    int32_t firstValue = 0;  // the Login's values (0 before a login)
    int32_t secondValue = 0;
    RoomId room{};
    bool gotDocument = false;  // asked for the document: gets relays
  };

  explicit WBServer(IComponentFactory* factory);
  ~WBServer();
  WBServer(const WBServer&) = delete;
  WBServer& operator=(const WBServer&) = delete;

  // Starts the session manager, the listen and the worker; false (nothing
  // left running) on failure. A running server is stopped first. Records and
  // sessions start empty; rooms' documents and scripts stay.
  bool Start(const Options& options);
  bool Start();  // default options
  // Closes every session, stops the session manager, joins the worker.
  void Stop();
  bool Running() const;
  uint16_t TcpPort() const;
  std::string AddrLink() const;  // "TCP:127.0.0.1:P;"

  // -- scripts --
  // Document bytes per GetDocRep chunk from now on (clamped to 1 to 65,525).
  void SetChunkSize(uint32_t bytes);
  // LoginRep result for logins whose first value is `firstValue`.
  void ScriptLoginResult(int32_t firstValue, uint16_t result);
  // The next document sent leaves out its chunk number `index` (from 0).
  void DropNextDocChunk(uint32_t index);
  // The next document sent stops after `chunks` chunks and the server then
  // closes that session (a document of no more chunks goes out whole and its
  // session stays).
  void DropSessionAfterChunks(uint32_t chunks);
  // Closes a session, or every session logged in with this first value, from
  // the server's side; false when there is none.
  bool DropSession(uint16_t sessionId);
  bool DropUser(int32_t firstValue);
  // Sends a Bye to every session of the user; false when there is none.
  bool SendBye(int32_t firstValue);

  // -- documents --
  // Replaces a room's document by this XML (one root element); false when it
  // does not parse. The room need not exist yet.
  bool SetDocument(const RoomId& room, const std::string& xml);
  // The room's document printed compactly, as GetDoc would send it; "" when
  // the room does not exist.
  std::string Document(const RoomId& room) const;

  // -- state --
  std::vector<SessionInfo> Sessions() const;
  std::vector<Record> Records() const;
  // Received node messages (InsertNode, ReplaceNode, DeleteNode, ClearDoc)
  // applied so far.
  uint64_t AppliedEdits() const;
  // Checks the condition every few milliseconds until it holds or timeoutMs
  // passed.
  bool WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs = 20000) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace servers::whiteboard
