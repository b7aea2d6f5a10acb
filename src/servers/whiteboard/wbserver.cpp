/*
 * Keeps one XML document per room and serves it to sessions over framed binary messages. A frame
 * from the session host reaches OnData, which unframes and records it, then Handle, which takes
 * nothing but a login until the session is logged in. An accepted edit changes the room's tree and
 * is relayed to the room's other sessions that hold the document, while SendDocument sends the
 * whole text in chunks. One mutex, shared with the host, guards this state: Impl's methods do not
 * lock it themselves, so the public methods that call them lock first.
 */
#include "servers/whiteboard/wbserver.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "framework/cmdframe.h"
#include "multiwhiteboard/wbmessages.h"
#include "multiwhiteboard/wbnodepath.h"
#include "servers/sessionhost/sessionhost.h"

namespace servers::whiteboard {
namespace {

namespace wb = multiwhiteboard;

constexpr char kRootName[] = "WBDoc";
// A GetDocRep is 10 bytes plus its chunk, and a framed message is at most
// 65,535 bytes.
constexpr uint32_t kMaxChunk = ConfMsgFrameCodec::kMaxTextLen - 10;

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string Print(const TiXmlElement& e) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  e.Accept(&printer);
  return printer.Str();
}

// The one element of an XML text; null when the text does not parse or holds
// no element or more than one.
std::unique_ptr<TiXmlElement> ParseElement(const char* xml) {
  if (xml == nullptr) return nullptr;
  TiXmlDocument doc;
  doc.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error()) return nullptr;
  TiXmlElement* e = doc.RootElement();
  if (e == nullptr || e->NextSiblingElement() != nullptr) return nullptr;
  // The document deletes its tree on return, so the caller gets a clone of its own.
  return std::unique_ptr<TiXmlElement>(static_cast<TiXmlElement*>(e->Clone()));
}

// The element a node path names below root; null when a step matches no
// child or the path is empty.
TiXmlElement* FindByPath(TiXmlElement* root, const char* path) {
  if (root == nullptr || path == nullptr || *path == 0) return nullptr;
  // Splitting needs writable text. Working on a copy keeps the caller's path whole, which Handle
  // still needs to build the relayed message.
  std::string text(path);
  char* p = text.data();
  TiXmlElement* at = root;
  // Each round goes down one level. As the path is not empty here, at least one round runs, so a
  // result is a descendant and never root itself; Replace and Delete rely on this when they use
  // Parent().
  while (p != nullptr && *p != 0) {
    wb::PathNode step;
    if (!wb::SplitPathNode(p, &step) || step.name == nullptr) return nullptr;
    TiXmlElement* next = nullptr;
    // The first match in document order wins. A step without an attribute takes the first child of
    // that name; with one, a child lacking the attribute is passed over, and a missing value in
    // the step compares as empty text.
    for (TiXmlElement* c = at->FirstChildElement(step.name); c != nullptr; c = c->NextSiblingElement(step.name)) {
      if (step.attrName == nullptr) {
        next = c;
        break;
      }
      const char* v = c->Attribute(step.attrName);
      if (v != nullptr && std::strcmp(v, step.attrValue != nullptr ? step.attrValue : "") == 0) {
        next = c;
        break;
      }
    }
    if (next == nullptr) return nullptr;
    at = next;
    p = step.rest;
  }
  return at;
}

}  // namespace

struct WBServer::Impl {
  // The handlers capture this, so an Impl must stay at one address; WBServer holds it through a
  // unique_ptr. The first handler creates the session's entry, and the last one removes it.
  explicit Impl(IComponentFactory* f)
      : host(f, lock,
             servers::sessionhost::SessionHost::Handlers{[this](uint16_t id) { sessions[id].sessionId = id; },
                                   [this](uint16_t id, const uint8_t* data, uint32_t len) { OnData(id, data, len); },
                                   [this](uint16_t id) { sessions.erase(id); }}),
        scratch(ConfMsgFrameCodec::kMaxTextLen) {
    codec.Init(1);
  }

  // ---- the frame: the one place that knows how a message travels ----

  // The message inside a frame, in the codec's buffer (writable).
  bool Unframe(const uint8_t* frame, uint32_t len, uint8_t** msg, uint32_t* n) {
    const char* text = nullptr;
    if (!codec.DecodeFrame(frame, len, &text, n)) return false;
    // The decoded bytes lie in the codec's own buffer, ours until the next call.
    *msg = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
    return true;
  }
  // Frames one message and sends it to each of the sessions.
  void SendTo(const std::vector<uint16_t>& to, const uint8_t* msg, uint32_t n) {
    // The message is encoded once and the same frame goes to every receiver, with one record for
    // each. With no receivers, or when encoding fails, nothing is sent or recorded.
    const uint8_t* frame = nullptr;
    uint32_t frameLen = 0;
    if (to.empty() || !codec.EncodeFrame(reinterpret_cast<const char*>(msg), n, &frame, &frameLen)) return;
    for (uint16_t sid : to) {
      Note(true, sid, msg, n, false);
      host.Send(sid, frame, frameLen);
    }
  }
  void SendTo(uint16_t sid, const uint8_t* msg, uint32_t n) { SendTo(std::vector<uint16_t>{sid}, msg, n); }

  // ---- records ----
  Record& Note(bool sent, uint16_t sid, const uint8_t* msg, uint32_t n, bool refused) {
    // Order numbers start at 1 and count both directions together. The returned reference holds
    // only until the next record is added, since the vector may move its elements.
    Record r;
    r.order = ++order;
    r.sent = sent;
    r.sessionId = sid;
    r.code = n >= 2 ? wb::ReadU16(msg) : 0;
    r.message.assign(msg, msg + n);
    r.refused = refused;
    records.push_back(std::move(r));
    return records.back();
  }

  // ---- rooms ----
  TiXmlElement* Root(const RoomId& room) {
    // A room comes into being on first use, with an empty root element, so the result is never
    // null.
    auto& r = rooms[room];
    if (!r) r = std::make_unique<TiXmlElement>(kRootName);
    return r.get();
  }
  // The other sessions of the room that have the document.
  std::vector<uint16_t> Others(uint16_t from, const RoomId& room) const {
    // A logged-in session that has not fetched the document is left out: it gets the edit as part
    // of the whole text when it asks.
    std::vector<uint16_t> out;
    for (const auto& [sid, s] : sessions)
      if (sid != from && s.loggedIn && s.gotDocument && s.room == room) out.push_back(sid);
    return out;
  }

  // ---- incoming ----
  void OnData(uint16_t sid, const uint8_t* data, uint32_t len) {
    uint8_t* msg = nullptr;
    uint32_t n = 0;
    if (!Unframe(data, len, &msg, &n) || n < 2) {
      // There is no usable message, so the record keeps the raw frame. Note would take the frame's
      // first two bytes for a code, hence the reset to 0.
      Record& r = Note(false, sid, data, len, true);
      r.code = 0;
      return;
    }
    // Recorded before the readers cut the strings in place; the record is
    // found again by its place, since replies are recorded meanwhile.
    Note(false, sid, msg, n, false);
    const size_t index = records.size() - 1;
    records[index].refused = !Handle(sid, msg, n);
  }

  bool Handle(uint16_t sid, uint8_t* msg, uint32_t n) {
    auto it = sessions.find(sid);
    if (it == sessions.end()) return false;
    SessionInfo& s = it->second;
    const uint16_t code = wb::ReadU16(msg);
    // A login is also accepted from a session that is already logged in, and may move it to
    // another room.
    if (code == wb::kWBMsgLogin) return n == wb::kWBLoginSize && OnLogin(s, msg);
    if (!s.loggedIn) return false;
    switch (code) {
      case wb::kWBMsgBye:
        if (n != wb::kWBEmptyMsgSize) return false;
        // Only the login ends: the entry and the connection stay, so the session can log in again.
        s.loggedIn = false;
        s.gotDocument = false;
        return true;
      case wb::kWBMsgGetDoc:
        if (n != wb::kWBEmptyMsgSize) return false;
        // SendDocument may erase this session, which leaves s dangling; nothing may use s after
        // this call.
        SendDocument(sid);
        return true;
      case wb::kWBMsgClearDoc: {
        if (n != wb::kWBEmptyMsgSize) return false;
        // Clear deletes the children; the root element and its attributes stay.
        Root(s.room)->Clear();
        ++applied;
        uint8_t out[wb::kWBEmptyMsgSize];
        SendTo(Others(sid, s.room), out, wb::BuildEmptyMsg(out, wb::kWBMsgClearDoc));
        return true;
      }
      case wb::kWBMsgInsertNode: {
        wb::InsertNodeFields f;
        bool added = false;
        if (!wb::ReadInsertNodeMsg(msg, n, &f) || !Insert(Root(s.room), f, &added)) return false;
        ++applied;
        if (!added) return true;  // the selection node already there stays
        // The message is built anew because reading cut its strings in place. The fields still
        // point into the codec's buffer, so they must be copied to scratch before SendTo uses the
        // codec again.
        const uint32_t size = wb::BuildInsertNodeMsg(scratch.data(), static_cast<uint32_t>(scratch.size()), f.flagA,
                                                     f.flagB, f.parentPath, f.nodeName, f.nodeXml);
        SendTo(Others(sid, s.room), scratch.data(), size);
        return true;
      }
      case wb::kWBMsgReplaceNode: {
        char* path = nullptr;
        char* xml = nullptr;
        if (!wb::ReadReplaceNodeMsg(msg, n, &path, &xml) || !Replace(Root(s.room), path, xml)) return false;
        ++applied;
        const uint32_t size = wb::BuildReplaceNodeMsg(scratch.data(), static_cast<uint32_t>(scratch.size()), path, xml);
        SendTo(Others(sid, s.room), scratch.data(), size);
        return true;
      }
      case wb::kWBMsgDeleteNode: {
        char* path = nullptr;
        if (!wb::ReadDeleteNodeMsg(msg, n, &path) || !Delete(Root(s.room), path)) return false;
        ++applied;
        const uint32_t size = wb::BuildDeleteNodeMsg(scratch.data(), static_cast<uint32_t>(scratch.size()), path);
        SendTo(Others(sid, s.room), scratch.data(), size);
        return true;
      }
      default:
        return false;
    }
  }

  // Reads up to byte 27 without a check of its own; Handle has already compared the message's
  // size. True means the message was understood, even when the result sent back refuses the login.
  bool OnLogin(SessionInfo& s, const uint8_t* msg) {
    s.firstValue = static_cast<int32_t>(wb::ReadU32(msg + 4));
    s.secondValue = static_cast<int32_t>(wb::ReadU32(msg + 8));
    std::copy(msg + 12, msg + 28, s.room.begin());
    // A scripted result for this firstValue goes before the general option and stays in force for
    // later logins.
    auto script = loginScripts.find(s.firstValue);
    const uint16_t result = script != loginScripts.end() ? script->second : options.loginResult;
    // A new login starts over: the document is asked for again.
    s.loggedIn = result == 0;
    s.gotDocument = false;
    // Creates the room's document at login, so Document() gives an empty root element from then
    // on, not an empty string.
    if (s.loggedIn) Root(s.room);
    uint8_t rep[wb::kWBLoginRepSize] = {};
    PutU16(rep, wb::kWBMsgLoginRep);
    PutU16(rep + 2, result);
    SendTo(s.sessionId, rep, sizeof(rep));
    return true;
  }

  void SendDocument(uint16_t sid) {
    SessionInfo& s = sessions[sid];
    const std::string doc = Print(*Root(s.room));
    const auto total = static_cast<uint32_t>(doc.size());
    // Both settings work once: they are taken and reset here, so they apply to whichever session
    // asks for a document next, even if it has too few chunks for them to take effect.
    const int64_t drop = dropChunk;
    const int64_t closeAfter = closeAfterChunks;
    dropChunk = -1;
    closeAfterChunks = -1;
    s.gotDocument = true;
    uint32_t index = 0;
    for (size_t at = 0; at < doc.size(); at += chunkSize, ++index) {
      // With closeAfter 2, chunks 0 and 1 are handled and the session closes before chunk 2; with
      // 0 it closes before anything is sent. A document of two chunks or fewer ends the loop
      // first, and the session stays open.
      if (closeAfter >= 0 && index >= closeAfter) {
        sessions.erase(sid);
        host.Close(sid);
        return;
      }
      // The position still moves on, so the receiver is left short of the total: 2,500 bytes in
      // chunks of 1,000 with chunk 1 dropped deliver 1,500.
      if (static_cast<int64_t>(index) == drop) continue;
      const auto len = static_cast<uint16_t>(std::min<size_t>(chunkSize, doc.size() - at));
      // Later chunks carry a continuation that is never 0.
      const auto continuation = static_cast<uint16_t>(index == 0 ? 0 : (index - 1) % 0xFFFF + 1);
      uint8_t* m = scratch.data();
      PutU16(m, wb::kWBMsgGetDocRep);
      PutU32(m + 2, total);
      PutU16(m + 6, continuation);
      PutU16(m + 8, len);
      std::memcpy(m + 10, doc.data() + at, len);
      SendTo(sid, m, 10u + len);
    }
  }

  // ---- applying node messages ----
  // False when the message is refused; *added false when a selection node
  // was already there and stays.
  static bool Insert(TiXmlElement* root, const wb::InsertNodeFields& f, bool* added) {
    *added = false;
    // An empty parent path means the root, a case FindByPath answers with null.
    TiXmlElement* parent = f.parentPath == nullptr || *f.parentPath == 0 ? root : FindByPath(root, f.parentPath);
    std::unique_ptr<TiXmlElement> node = ParseElement(f.nodeXml);
    if (parent == nullptr || !node) return false;
    // The selection node: one per parent, the first one stays.
    if (f.flagB != 0 && parent->FirstChildElement(node->Value()) != nullptr) return true;
    *added = parent->LinkEndChild(node.release()) != nullptr;
    return *added;
  }
  static bool Replace(TiXmlElement* root, const char* path, const char* xml) {
    TiXmlElement* target = FindByPath(root, path);
    std::unique_ptr<TiXmlElement> node = ParseElement(xml);
    if (target == nullptr || !node) return false;
    // ReplaceChild puts in a copy of node and deletes the old element, so target is invalid
    // afterwards and node is still freed here.
    return target->Parent()->ReplaceChild(target, *node) != nullptr;
  }
  static bool Delete(TiXmlElement* root, const char* path) {
    TiXmlElement* target = FindByPath(root, path);
    // RemoveChild deletes the element together with everything below it.
    return target != nullptr && target->Parent()->RemoveChild(target);
  }

  void Forget(uint16_t sid) {
    if (sessions.erase(sid) != 0) host.Close(sid);
  }
  std::vector<uint16_t> SessionsOf(int32_t firstValue) const {
    std::vector<uint16_t> out;
    for (const auto& [sid, s] : sessions)
      if (s.loggedIn && s.firstValue == firstValue) out.push_back(sid);
    return out;
  }

  // Declared before host, which is given a reference to it on construction. Mutable so that the
  // const getters can lock it.
  mutable std::mutex lock;
  servers::sessionhost::SessionHost host;
  Options options;
  // Must stay at least 1, or the loop in SendDocument would not advance; Start and SetChunkSize
  // clamp it.
  uint32_t chunkSize = Options{}.chunkSize;
  std::map<uint16_t, SessionInfo> sessions;
  std::map<RoomId, std::unique_ptr<TiXmlElement>> rooms;
  std::map<int32_t, uint16_t> loginScripts;
  // A chunk index counted from 0; -1 means that no chunk is to be dropped.
  int64_t dropChunk = -1;
  int64_t closeAfterChunks = -1;
  std::vector<Record> records;
  uint64_t order = 0;
  uint64_t applied = 0;
  ConfMsgFrameCodec codec;
  std::vector<uint8_t> scratch;
};

WBServer::WBServer(IComponentFactory* factory) : impl_(std::make_unique<Impl>(factory)) {}

// The host's handlers use members that are destroyed before the host, so it is stopped while Impl
// is still whole.
WBServer::~WBServer() { Stop(); }

bool WBServer::Start(const Options& options) {
  Stop();
  Impl& d = *impl_;
  servers::sessionhost::SessionHost::Listens listens;
  listens.tcpPort = options.tcpPort;
  return d.host.Start(options.appId, 0, listens, [&] {
    d.options = options;
    d.chunkSize = std::clamp<uint32_t>(options.chunkSize, 1, kMaxChunk);
    // Rooms, login scripts and a pending chunk drop or close are not reset, so they carry over
    // from before the start.
    d.sessions.clear();
    d.records.clear();
    d.order = 0;
    d.applied = 0;
  });
}

bool WBServer::Start() { return Start(Options{}); }

void WBServer::Stop() {
  Impl& d = *impl_;
  d.host.Stop(
      [&] {
        // Only closes; the map is emptied in the second callback. Records and documents can still
        // be read after a stop.
        for (const auto& [sid, s] : d.sessions) d.host.Close(sid);
      },
      [&] { d.sessions.clear(); });
}

bool WBServer::Running() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->host.Running();
}

uint16_t WBServer::TcpPort() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->host.Running() ? impl_->host.TcpPort() : 0;
}

// TcpPort locks the mutex itself, so this must not be called with the lock held.
std::string WBServer::AddrLink() const { return servers::sessionhost::LoopbackLink("TCP", TcpPort()); }

void WBServer::SetChunkSize(uint32_t bytes) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->chunkSize = std::clamp<uint32_t>(bytes, 1, kMaxChunk);
}

void WBServer::ScriptLoginResult(int32_t firstValue, uint16_t result) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->loginScripts[firstValue] = result;
}

void WBServer::DropNextDocChunk(uint32_t index) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->dropChunk = index;
}

void WBServer::DropSessionAfterChunks(uint32_t chunks) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->closeAfterChunks = chunks;
}

bool WBServer::DropSession(uint16_t sessionId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (impl_->sessions.count(sessionId) == 0) return false;
  impl_->Forget(sessionId);
  return true;
}

bool WBServer::DropUser(int32_t firstValue) {
  std::lock_guard<std::mutex> g(impl_->lock);
  // The ids are collected first because Forget erases from the map that SessionsOf walks.
  const std::vector<uint16_t> to = impl_->SessionsOf(firstValue);
  for (uint16_t sid : to) impl_->Forget(sid);
  return !to.empty();
}

bool WBServer::SendBye(int32_t firstValue) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  const std::vector<uint16_t> to = d.SessionsOf(firstValue);
  uint8_t bye[wb::kWBEmptyMsgSize];
  d.SendTo(to, bye, wb::BuildEmptyMsg(bye, wb::kWBMsgBye));
  // The connections stay open, but each session must log in again before its other messages are
  // accepted.
  for (uint16_t sid : to) {
    d.sessions[sid].loggedIn = false;
    d.sessions[sid].gotDocument = false;
  }
  return !to.empty();
}

bool WBServer::SetDocument(const RoomId& room, const std::string& xml) {
  // Parsed before locking, so text that does not parse leaves the room as it was. Sessions are not
  // told of the new document; they see it when they next ask for it.
  std::unique_ptr<TiXmlElement> root = ParseElement(xml.c_str());
  if (!root) return false;
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->rooms[room] = std::move(root);
  return true;
}

std::string WBServer::Document(const RoomId& room) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Looks up without creating, unlike Root: an unknown room gives an empty string.
  auto it = impl_->rooms.find(room);
  return it == impl_->rooms.end() ? std::string() : Print(*it->second);
}

std::vector<WBServer::SessionInfo> WBServer::Sessions() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<SessionInfo> out;
  for (const auto& [sid, s] : impl_->sessions) out.push_back(s);
  return out;
}

std::vector<WBServer::Record> WBServer::Records() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->records;
}

uint64_t WBServer::AppliedEdits() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->applied;
}

bool WBServer::WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs) const {
  // Takes no lock, so the condition may call the getters above, which do.
  return servers::sessionhost::PollUntil(condition, timeoutMs);
}

}  // namespace servers::whiteboard
