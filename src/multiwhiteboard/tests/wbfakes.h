#pragma once
// Fakes shared by the whiteboard session tests: a session manager that
// records what is sent and hands out scripted events, the builder on such a
// session, a relay to another client, parsers that record or ignore what
// reaches them, and a pooled allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/cmdframe.h"
#include "framework/memoryallocator.h"
#include "multiwhiteboard/wbmessages.h"
#include "multiwhiteboard/wbmsginterfaces.h"
#include "multiwhiteboard/xmldocmsghandler.h"
#include "multiwhiteboard/xmldocmsgprocessor.h"
#include "sessionmanager/sessionevent.h"
#include "testing/inertsessionmanager.h"

namespace multiwhiteboard {

using Bytes = std::vector<uint8_t>;

// Owns a started framework allocator.
class TestAllocator {
 public:
  TestAllocator() : alloc_(new CMemoryAllocator(nullptr, nullptr)) {
    alloc_->NonDelegatingAddRef();
    alloc_->Init(128, 0x1000000, 2);
  }
  ~TestAllocator() { alloc_->NonDelegatingRelease(); }
  IMemoryAllocator* get() { return alloc_; }

 private:
  CMemoryAllocator* alloc_;
};

class FakeSessionManager : public testing_support::InertSessionManager {
 public:
  uint16_t CreateSession(const char* link, uint16_t type, uint16_t appId, const WBASE_NOTIFY* notify) override {
    createdLink = link == nullptr ? "" : link;
    createdType = type;
    createdApp = appId;
    if (notify != nullptr) createdNotify = *notify;
    return nextId;
  }
  HRESULT SendData(uint16_t id, const uint8_t* data, uint32_t len) override {
    sent.push_back({id, Bytes(data, data + len)});
    return sendResult;
  }
  SESSION_EVENT2* GetSessionEvent(uint16_t id) override {
    ++polls;
    lastPolled = id;
    if (events.empty()) return nullptr;
    auto* e = new SESSION_EVENT2(events.front().event);
    e->data = events.front().payload.empty() ? nullptr : new uint8_t[events.front().payload.size()];
    if (e->data != nullptr)
      std::copy(events.front().payload.begin(), events.front().payload.end(), e->data);
    e->length = static_cast<uint32_t>(events.front().payload.size());
    events.pop_front();
    return e;
  }
  HRESULT ReleaseSessionEvent(uint16_t, SESSION_EVENT2* e) override {
    ++released;
    delete[] e->data;
    delete e;
    return S_OK;
  }
  HRESULT CloseSession(uint16_t id) override {
    closed.push_back(id);
    return S_OK;
  }

  // An event of session id with the payload (a frame for data events).
  void Queue(uint32_t type, uint16_t id, Bytes payload = {}) {
    SESSION_EVENT2 e{};
    e.event = type;
    e.sessionId = id;
    events.push_back({e, std::move(payload)});
  }

  struct Sent {
    uint16_t id;
    Bytes frame;
  };
  struct Queued {
    SESSION_EVENT2 event;
    Bytes payload;
  };
  uint16_t nextId = 5;
  HRESULT sendResult = S_OK;
  std::string createdLink;
  uint16_t createdType = 0xffff;
  uint16_t createdApp = 0;
  WBASE_NOTIFY createdNotify{};
  std::vector<Sent> sent;
  std::deque<Queued> events;
  std::vector<uint16_t> closed;
  int polls = 0;
  int released = 0;
  uint16_t lastPolled = 0;
};

// Records each parser call as one line of text.
class RecordingParser : public IXMLDocMsgParser {
 public:
  void OnLoginRep(uint16_t result) override {
    Add("login " + std::to_string(result));
    if (container_ != nullptr) container_->OnLoginRep(result);
  }
  void OnBye() override { Add("bye"); }
  void OnClearDoc() override { Add("clear"); }
  int ParseDocument(const char* text, uint32_t length) override {
    Add("doc " + std::string(text, length) + (text[length] == 0 ? "" : " (no NUL)"));
    if (container_ != nullptr) container_->OnGetDocRep();
    return 1;
  }
  int InsertWBFileNode(uint8_t a, uint8_t b, const char* parent, const char* name, const char* xml) override {
    Add("insert " + std::to_string(a) + " " + std::to_string(b) + " " + S(parent) + " " + S(name) + " " + S(xml));
    return 1;
  }
  int ReplaceWBNode(const char* path, const char* xml) override {
    Add("replace " + S(path) + " " + S(xml));
    return 1;
  }
  int DeleteWBNode(const char* path) override {
    Add("delete " + S(path));
    return 1;
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    calls.clear();
  }

 private:
  static std::string S(const char* s) { return s == nullptr ? "(null)" : std::string("[") + s + "]"; }
  void Add(std::string s) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

// Takes every message as well-formed and does nothing with it: what the
// session machinery costs without the document behind it.
class NullParser : public IXMLDocMsgParser {
 public:
  void OnLoginRep(uint16_t) override {}
  void OnBye() override {}
  void OnClearDoc() override {}
  int ParseDocument(const char*, uint32_t) override { return 1; }
  int InsertWBFileNode(uint8_t, uint8_t, const char*, const char*, const char*) override { return 1; }
  int ReplaceWBNode(const char*, const char*) override { return 1; }
  int DeleteWBNode(const char*) override { return 1; }
};

// A plain frame around a message.
inline Bytes Plain(const Bytes& msg) {
  Bytes f{0};
  f.insert(f.end(), msg.begin(), msg.end());
  return f;
}

// The message inside a frame, decoded by a codec of its own.
inline Bytes Unframe(const Bytes& frame) {
  ConfMsgFrameCodec codec;
  codec.Init(1);
  const char* msg = nullptr;
  uint32_t n = 0;
  if (!codec.DecodeFrame(frame.data(), static_cast<uint32_t>(frame.size()), &msg, &n)) return {};
  return Bytes(msg, msg + n);
}

// A GetDocRep chunk by hand: code, u32 total, u16 continuation, u16 length.
inline Bytes DocRep(uint32_t total, uint16_t continuation, const std::string& chunk) {
  const auto len = static_cast<uint16_t>(chunk.size());
  Bytes m = {0x13,
             0x15,
             static_cast<uint8_t>(total),
             static_cast<uint8_t>(total >> 8),
             static_cast<uint8_t>(total >> 16),
             static_cast<uint8_t>(total >> 24),
             static_cast<uint8_t>(continuation),
             static_cast<uint8_t>(continuation >> 8),
             static_cast<uint8_t>(len),
             static_cast<uint8_t>(len >> 8)};
  m.insert(m.end(), chunk.begin(), chunk.end());
  return m;
}

// One node message as the server reads it, as one line of text:
// "insert A B [parent] xml", "replace [path] xml" or "delete [path]".
inline std::string NodeMsgLine(Bytes msg) {
  auto text = [](const char* s) { return std::string(s != nullptr ? s : "(null)"); };
  const auto n = static_cast<uint32_t>(msg.size());
  if (n < 2) return "(undecodable)";
  switch (ReadU16(msg.data())) {
    case kWBMsgInsertNode: {
      InsertNodeFields f;
      if (!ReadInsertNodeMsg(msg.data(), n, &f)) break;
      return "insert " + std::to_string(f.flagA) + " " + std::to_string(f.flagB) + " [" + text(f.parentPath) +
             "] " + text(f.nodeXml);
    }
    case kWBMsgReplaceNode: {
      char* path = nullptr;
      char* xml = nullptr;
      if (!ReadReplaceNodeMsg(msg.data(), n, &path, &xml)) break;
      return "replace [" + text(path) + "] " + text(xml);
    }
    case kWBMsgDeleteNode: {
      char* path = nullptr;
      if (!ReadDeleteNodeMsg(msg.data(), n, &path)) break;
      return "delete [" + text(path) + "]";
    }
    default:
      break;
  }
  return "(unexpected)";
}


// The builder with its own writer, logged in, on a session that records each
// frame. sent() reads the frames back as the server would, one line per node
// message (NodeMsgLine).
class ProcessorOnSession {
 public:
  ProcessorOnSession() {
    EXPECT_TRUE(processor.InitWriter(&mgr, alloc.get(), 5));
    processor.SetLoggedIn(true);
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> lines;
    for (const auto& s : mgr.sent) lines.push_back(NodeMsgLine(Unframe(s.frame)));
    return lines;
  }
  void clear() { mgr.sent.clear(); }

  TestAllocator alloc;
  FakeSessionManager mgr;
  XMLDocMsgProcessor processor;
};

// Hands each frame a writer sends straight to another client's message
// handler, as the server relays it to the room's others. A frame with no
// receiver, or one the receiver refuses, is counted as refused.
class RelaySessionManager : public testing_support::InertSessionManager {
 public:
  explicit RelaySessionManager(XMLDocMsgHandler* to = nullptr) : receiver(to) {}
  HRESULT SendData(uint16_t, const uint8_t* data, uint32_t len) override {
    ++frames;
    if (receiver == nullptr || !receiver->HandleMsg(data, len)) ++refused;
    return S_OK;
  }
  XMLDocMsgHandler* receiver;
  int frames = 0;
  int refused = 0;
};

}  // namespace multiwhiteboard
