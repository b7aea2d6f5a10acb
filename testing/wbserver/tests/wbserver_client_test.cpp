// The whiteboard test server against our client's session machinery over
// loopback: each client is a dispatcher and a session processor (writer and
// incoming-message handler) on a session manager of its own, with a parser
// that records what reaches it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "multiwhiteboard/msgdispatcher.h"
#include "multiwhiteboard/multiwbsessionprocessor.h"
#include "sessionmanager/wsession.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/serverhost.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "wbserver/wbserver.h"

namespace {

using namespace multiwhiteboard;
using testing_support::TestWBServer;
using testing_support::WaitUntil;

// Each client logs in to this room, and the tests read the server's document back under the same
// id.
const TestWBServer::RoomId kRoom = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Lines are added on a client's dispatcher thread while the test thread polls them, so each access
// to lines_ takes the mutex.
class Lines {
 public:
  void Add(std::string s) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(std::move(s));
  }
  // Returns a copy, so callers can walk the list without the lock while more lines arrive.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  bool Has(const std::string& s) {
    for (const auto& l : Get())
      if (l == s) return true;
    return false;
  }
  // The lines after the first one equal to `mark`.
  std::vector<std::string> After(const std::string& mark) {
    // Taken once, so that the index and the iterators below belong to the same vector. With "login
    // 0", "doc X", "clear" in the list, After("doc X") gives just "clear"; a missing mark and a
    // mark on the last line both give an empty list.
    const auto all = Get();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == mark) return std::vector<std::string>(all.begin() + i + 1, all.end());
    return {};
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Records each operation that reaches the document parser.
class RecordingParser : public IXMLDocMsgParser {
 public:
  // The list is borrowed and must outlive the parser; in Client it is a member declared before the
  // processor that owns this object.
  explicit RecordingParser(Lines* lines) : lines_(lines) {}
  void OnLoginRep(uint16_t result) override {
    lines_->Add("login " + std::to_string(result));
    // The line goes in before the call is passed on, here and in ParseDocument, so a test that has
    // seen the "doc" event also finds the document's line.
    if (container_ != nullptr) container_->OnLoginRep(result);
  }
  void OnBye() override { lines_->Add("bye"); }
  void OnClearDoc() override { lines_->Add("clear"); }
  int ParseDocument(const char* text, uint32_t length) override {
    // The length bounds the text, so no terminating null is relied on.
    lines_->Add("doc " + std::string(text, length));
    if (container_ != nullptr) container_->OnGetDocRep();
    return 1;
  }
  int InsertWBFileNode(uint8_t a, uint8_t b, const char* parent, const char* name, const char* xml) override {
    // to_string prints the two uint8_t values as numbers, where streaming them would print
    // characters. An insert with neither parent nor name reads "insert 2 0 (null) (null) [xml]".
    lines_->Add("insert " + std::to_string(a) + " " + std::to_string(b) + " " + S(parent) + " " + S(name) + " " +
                S(xml));
    return 1;
  }
  int ReplaceWBNode(const char* path, const char* xml) override {
    lines_->Add("replace " + S(path) + " " + S(xml));
    return 1;
  }
  int DeleteWBNode(const char* path) override {
    lines_->Add("delete " + S(path));
    return 1;
  }

 private:
  // Keeps a null pointer apart from an empty string: null gives "(null)", an empty string gives
  // "[]".
  static std::string S(const char* s) { return s == nullptr ? "(null)" : std::string("[") + s + "]"; }
  Lines* lines_;
};

// One whiteboard client: what the core does with its session (Login once
// created, the document request after the login reply), and operations run
// on its dispatcher thread.
class Client : public IMultiWBContainer, public ISessionEventNotify, public IOperateMsgHandler {
 public:
  // The session processor takes ownership of the message handler, which takes the recording
  // parser; that parser writes into this client's own list. Both dispatcher handlers are set
  // before Connect hands the dispatcher to a session. Init runs only if the manager and the
  // allocator were obtained, and ok() reports the outcome.
  Client(IComponentFactory* factory, int32_t user) : user_(user) {
    mgr_ = testing_support::StartSessionManager(factory);
    factory->QueryInterface(IID_IMemoryAllocator, reinterpret_cast<void**>(&alloc_));
    processor_ = std::make_unique<MultiWBSessionProcessor>(
        std::make_unique<XMLDocMsgHandler>(std::make_unique<RecordingParser>(&parser)));
    dispatcher_ = std::make_unique<MsgDispatcher>();
    dispatcher_->SetOperateMsgHandler(this);
    dispatcher_->SetSessionMsgHandler(processor_.get());
    ok_ = mgr_ != nullptr && alloc_ != nullptr &&
          processor_->Init(static_cast<ISessionManager2*>(mgr_), alloc_, this, this);
  }
  ~Client() override {
    // As the core goes: the dispatcher stops first, then the session closes.
    dispatcher_->Stop();
    // Left to themselves the members would go in reverse order, dispatcher_ before processor_.
    // Resetting them by hand lets the processor, which got the dispatcher's address in Connect, go
    // while the dispatcher object still exists.
    processor_.reset();
    dispatcher_.reset();
    testing_support::StopSessionManager(mgr_);
    // The reference from QueryInterface is given back last, after the processor that received the
    // pointer in Init is gone.
    if (alloc_ != nullptr) alloc_->Release();
  }

  bool ok() const { return ok_; }
  bool Connect(const std::string& link) { return processor_->CreateSession(dispatcher_.get(), 0x2B01, link.c_str()); }
  // Runs op with the writer on the dispatcher thread; its result.
  bool Run(const std::function<bool(XMLDocMsgWriter*)>& op) {
    // The number of results before the post tells when this operation is done: the handler adds
    // one line after running it. That pairing holds for one Run at a time per client. Run belongs
    // on the test thread; on the dispatcher thread it would wait for a message that the same
    // thread has yet to handle.
    const size_t before = ops_.Get().size();
    // The message carries only the address of op, so op has to stay alive until the dispatcher
    // thread has run it.
    if (!dispatcher_->PostDispatchMsg(kWBOperateMsg, 0, 0, reinterpret_cast<uint64_t>(&op))) return false;
    if (!WaitUntil([&] { return ops_.Get().size() > before; })) return false;
    return ops_.Get().back() == "sent";
  }
  // Sends a further login on the open session; the first one goes out from OnSessionCreated.
  bool Login() {
    return Run([this](XMLDocMsgWriter* w) { return w->SendLogin(user_, 0, kRoom.data()); });
  }
  // The handler's state is read on the dispatcher thread, where messages reach the handler, so the
  // answer falls between two messages and not in the middle of one. It is also false when the
  // operation could not be run.
  bool HandlerHoldsPartialDocument() {
    bool underWay = false;
    Run([&](XMLDocMsgWriter*) {
      underWay = processor_->GetHandler()->DocumentUnderWay();
      return true;
    });
    return underWay;
  }

  // IMultiWBContainer
  IWBNetContainer* AllocWBContainer(uint32_t) override { return nullptr; }
  // This client keeps no whiteboards: operations end as lines in the recording parser, so there is
  // no container to hand out or free.
  void FreeWBContainer(IWBNetContainer*) override {}
  IWBNetContainer* GetWBContainer(uint32_t) override { return nullptr; }
  // Result 0 counts as logged in. The document request follows each login reply, which is how a
  // second login on the same session fetches the document again.
  void OnLoginRep(uint16_t result) override {
    processor_->GetWriter()->SetLoggedIn(result == 0);
    processor_->GetWriter()->SendGetDoc();
  }
  void OnBye() override {}
  void OnClearDoc() override {}
  // Reached from ParseDocument, so this event means that a whole document has arrived; Joined
  // waits for it.
  void OnGetDocRep() override { events.Add("doc"); }
  // ISessionEventNotify
  void OnSessionCreated() override {
    events.Add("created");
    // The first step of the chain that Joined waits on: login, login reply, document request,
    // document, "doc" event.
    processor_->GetWriter()->SendLogin(user_, 0, kRoom.data());
  }
  void OnSessionCreateFailed() override { events.Add("create failed"); }
  void OnSessionClosed() override { events.Add("closed"); }
  // IOperateMsgHandler: data is the operation to run.
  void OnOperateMsg(const HandlerMsg& m) override {
    // The type must match what Run posted exactly, since the address travels as a plain integer.
    const auto* op = reinterpret_cast<const std::function<bool(XMLDocMsgWriter*)>*>(m.data);
    // The result is added after the operation has returned, so whatever it wrote through captured
    // references is complete when Run sees the new line.
    ops_.Add((*op)(processor_->GetWriter()) ? "sent" : "not sent");
  }

  Lines parser;  // what reached the parser
  Lines events;  // what reached the core

 private:
  Lines ops_;  // results of operations run on the dispatcher thread
  int32_t user_;
  CWSessionManager* mgr_ = nullptr;
  IMemoryAllocator* alloc_ = nullptr;
  std::unique_ptr<MultiWBSessionProcessor> processor_;
  std::unique_ptr<MsgDispatcher> dispatcher_;
  bool ok_ = false;
};

// Runs one server and a growing list of clients in this process over loopback. The session times
// are global to the process, so SetUp shortens them before anything starts and TearDown replaces
// them once everything has stopped.
class WBServerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sessions closed at the end end promptly.
    SessionTimes t = GetSessionTimes();
    t.checkPeriod = 100;
    t.ackInterval = 100;
    SetSessionTimes(t);
    ASSERT_TRUE(factory_.ok());
    TestWBServer::Options options;
    // Small enough that a real board takes many chunks, while the nine characters of an empty
    // "<WBDoc />" still fit in one.
    options.chunkSize = 16;
    ASSERT_TRUE(server_.Start(options));
  }
  void TearDown() override {
    // Clients close their sessions while the server is still running.
    clients_.clear();
    server_.Stop();
    SetSessionTimes(SessionTimes{});
  }

  // A client logged in to the room with the document loaded.
  Client* Joined(int32_t user) {
    // The list holds pointers to clients, so the Client* returned stays valid when later calls
    // make the vector grow.
    clients_.push_back(std::make_unique<Client>(&factory_, user));
    Client* c = clients_.back().get();
    // EXPECT and not ASSERT, because ASSERT returns from the function without a value and needs a
    // void return type.
    EXPECT_TRUE(c->ok());
    EXPECT_TRUE(c->Connect(server_.AddrLink()));
    // The text after the check is built only when the wait fails. It shows how far the login got:
    // the server's records, then the client's events and parser lines.
    EXPECT_TRUE(WaitUntil([&] { return c->events.Has("doc"); })) << [&] {
      std::string t = "records:";
      // A record prints as direction, session and code: "<5:12R" is code 12 received on session 5
      // and refused, ">" marks one the server sent.
      for (const auto& r : server_.Records())
        t += " " + std::string(r.sent ? ">" : "<") + std::to_string(r.sessionId) + ":" + std::to_string(r.code) + (r.refused ? "R" : "");
      t += " events:";
      for (const auto& e : c->events.Get()) t += " " + e;
      t += " parser:";
      for (const auto& e : c->parser.Get()) t += " [" + e.substr(0, 20) + "]";
      return t;
    }();
    return c;
  }
  // GetDocRep chunks the server sent on the session of a user.
  size_t ChunksSentTo(int32_t user) {
    // The session is found by its first value, compared with the user number that the client
    // passes first to SendLogin. If a user had several sessions, the last one listed would be
    // counted.
    uint16_t sid = 0;
    for (const auto& s : server_.Sessions())
      if (s.firstValue == user) sid = s.sessionId;
    size_t n = 0;
    // A chunk held back by DropNextDocChunk is not among the sent records, which the lost-chunk
    // test relies on.
    for (const auto& r : server_.Records())
      if (r.sent && r.sessionId == sid && r.code == kWBMsgGetDocRep) ++n;
    return n;
  }

  // The order of these members matters: the home is in place before the factory is built, the
  // server takes the factory's address, and destruction runs the other way round.
  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  TestWBServer server_{&factory_};
  std::vector<std::unique_ptr<Client>> clients_;
};

// The tests compare XML as text, so spacing and attribute order here must be those in which the
// server prints its document.
const char kItem[] =
    "<WBItem ID=\"1\" Name=\"board\"><FileList /><Tool Sel=\"1\" Zoom=\"100\" /><Rotate Angle=\"0\" />"
    "<Doc Count=\"1\" Width=\"800\" Height=\"1024\" Type=\"1\"><Page Id=\"1\" /></Doc></WBItem>";
// Obj ID 1 is deleted again in the first test; Obj ID 2 below stays and has to show up in the
// final document.
const char kLine[] =
    "<Obj ID=\"1\" Type=\"1\" LS=\"0\" LW=\"3\" LC=\"65280\"><Pt Id=\"1\" X=\"10\" Y=\"20\" />"
    "<Pt Id=\"2\" X=\"110\" Y=\"70\" /></Obj>";
const char kRect[] =
    "<Obj ID=\"2\" Type=\"5\" LS=\"0\" LW=\"1\" LC=\"0\" BC=\"-1\" BS=\"0\" FM=\"0\"><Pt Id=\"1\" X=\"0\" Y=\"0\" />"
    "<Pt Id=\"2\" X=\"5\" Y=\"5\" /></Obj>";

TEST_F(WBServerClientTest, OneClientsEditsReachTheOtherAndALaterClientLoadsTheDocumentInChunks) {
  // Both clients join before the first edit, so B gets the edits one by one and not inside its
  // first document.
  Client* a = Joined(1);
  Client* b = Joined(2);
  EXPECT_EQ(a->parser.Get(), (std::vector<std::string>{"login 0", "doc <WBDoc />"}));

  // Run returns after the edit has been sent, which fixes the order of the six edits. This one
  // must be first: the paths below lead into the board it inserts.
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) { return w->SendInsertNode(kWBInsertFlagA, 0, nullptr, nullptr, kItem); }));
  // A path names an element per step, with an attribute where needed to pick one. A null parent,
  // as in the insert before, puts the node directly under WBDoc.
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) {
    return w->SendInsertNode(kWBInsertFlagA, 0, "WBItem ID=1/Doc/Page Id=1", nullptr, kLine);
  }));
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) {
    return w->SendInsertNode(kWBInsertFlagA, 0, "WBItem ID=1/Doc/Page Id=1", nullptr, kRect);
  }));
  ASSERT_TRUE(a->Run(
      [](XMLDocMsgWriter* w) { return w->SendReplaceNode("WBItem ID=1/Tool", "<Tool Sel=\"1\" Zoom=\"200\" />"); }));
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) { return w->SendDeleteNode("WBItem ID=1/Doc/Page Id=1/Obj ID=1"); }));
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) {
    return w->SendInsertNode(kWBInsertFlagA, 1, nullptr, nullptr, "<WBSel Sel=\"1\" />");
  }));

  const std::vector<std::string> relayed = {
      std::string("insert 2 0 (null) (null) [") + kItem + "]",
      std::string("insert 2 0 [WBItem ID=1/Doc/Page Id=1] (null) [") + kLine + "]",
      std::string("insert 2 0 [WBItem ID=1/Doc/Page Id=1] (null) [") + kRect + "]",
      "replace [WBItem ID=1/Tool] [<Tool Sel=\"1\" Zoom=\"200\" />]",
      "delete [WBItem ID=1/Doc/Page Id=1/Obj ID=1]",
      "insert 2 1 (null) (null) [<WBSel Sel=\"1\" />]",
  };
  // Waits for at least the expected number, so a surplus line shows up in the comparison that
  // follows.
  ASSERT_TRUE(WaitUntil([&] { return b->parser.After("doc <WBDoc />").size() >= relayed.size(); }));
  EXPECT_EQ(b->parser.After("doc <WBDoc />"), relayed);
  // What the six edits add up to: Zoom is 200 after the replace, the page holds the rectangle
  // alone since the line was deleted, and WBSel stands beside the board.
  const std::string doc =
      "<WBDoc><WBItem ID=\"1\" Name=\"board\"><FileList /><Tool Sel=\"1\" Zoom=\"200\" /><Rotate Angle=\"0\" />"
      "<Doc Count=\"1\" Width=\"800\" Height=\"1024\" Type=\"1\"><Page Id=\"1\">" +
      std::string(kRect) + "</Page></Doc></WBItem><WBSel Sel=\"1\" /></WBDoc>";
  EXPECT_EQ(server_.Document(kRoom), doc);

  // A third client logs in later: the document comes in chunks of 16 bytes
  // and is joined whole.
  Client* c = Joined(3);
  EXPECT_EQ(c->parser.Get(), (std::vector<std::string>{"login 0", "doc " + doc}));
  // Division rounded up: 32 bytes make 47 / 16 = 2 chunks, 33 bytes make 48 / 16 = 3.
  EXPECT_EQ(ChunksSentTo(3), (doc.size() + 15) / 16);

  // From now on the third client's edits reach both others, and theirs reach
  // it; nobody gets its own edit back.
  ASSERT_TRUE(
      c->Run([](XMLDocMsgWriter* w) { return w->SendReplaceNode("WBItem ID=1/Rotate", "<Rotate Angle=\"90\" />"); }));
  const std::string rotated = "replace [WBItem ID=1/Rotate] [<Rotate Angle=\"90\" />]";
  // Both must have the rotation before B clears, otherwise the order of the two lines at A would
  // be left to chance.
  ASSERT_TRUE(WaitUntil([&] { return a->parser.Has(rotated) && b->parser.Has(rotated); }));
  ASSERT_TRUE(b->Run([](XMLDocMsgWriter* w) { return w->SendClearDoc(); }));
  // back() needs a list that is not empty; Joined has already seen a document arrive at each
  // client.
  ASSERT_TRUE(WaitUntil([&] { return a->parser.Get().back() == "clear" && c->parser.Get().back() == "clear"; }));
  // None of A's own six edits appear here, and C's list below lacks its own rotation: edits are
  // not echoed to their sender.
  EXPECT_EQ(a->parser.After("doc <WBDoc />"), (std::vector<std::string>{rotated, "clear"}));
  EXPECT_EQ(c->parser.After("doc " + doc), (std::vector<std::string>{"clear"}));
  // B's own clear did not come back, so the rotation is still its last line.
  EXPECT_EQ(b->parser.Get().back(), rotated);
  EXPECT_EQ(server_.Document(kRoom), "<WBDoc />");
}

TEST_F(WBServerClientTest, LongStrokeReachesTheOtherClientWhole) {
  Client* a = Joined(1);
  Client* b = Joined(2);
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) { return w->SendInsertNode(kWBInsertFlagA, 0, nullptr, nullptr, kItem); }));
  std::string stroke = "<Obj ID=\"7\" Type=\"3\" LS=\"0\" LW=\"2\" LC=\"255\">";
  // Each point takes 22 fixed characters plus its digits, about 31,400 characters for the 1000
  // points.
  for (int i = 1; i <= 1000; ++i)
    stroke += "<Pt Id=\"" + std::to_string(i) + "\" X=\"" + std::to_string(i * 3) + "\" Y=\"" +
              std::to_string(1000 - i) + "\" />";
  stroke += "</Obj>";
  // Keeps the test about a long message if the point format is ever shortened.
  ASSERT_GT(stroke.size(), 30000u);
  ASSERT_TRUE(a->Run([&](XMLDocMsgWriter* w) {
    return w->SendInsertNode(kWBInsertFlagA, 0, "WBItem ID=1/Doc/Page Id=1", nullptr, stroke.c_str());
  }));
  const std::string line = "insert 2 0 [WBItem ID=1/Doc/Page Id=1] (null) [" + stroke + "]";
  // The stroke has to arrive as one insert; pieces would never equal this line.
  ASSERT_TRUE(WaitUntil([&] { return b->parser.Has(line); }));
  EXPECT_NE(server_.Document(kRoom).find(stroke), std::string::npos);
}

TEST_F(WBServerClientTest, LostChunkOrDroppedSessionAsTheClientSeesThem) {
  Client* a = Joined(1);
  ASSERT_TRUE(a->Run([](XMLDocMsgWriter* w) { return w->SendInsertNode(kWBInsertFlagA, 0, nullptr, nullptr, kItem); }));
  // Run shows that the edit was sent, not that the server applied it. The board has to be in the
  // document before the next client logs in, or there would be too few chunks to lose one.
  ASSERT_TRUE(server_.WaitFor([&] { return server_.AppliedEdits() == 1; }));

  // A lost chunk leaves the document under way; the next login's document
  // arrives whole.
  server_.DropNextDocChunk(2);
  // Not through Joined, which waits for the "doc" event that must stay away here.
  clients_.push_back(std::make_unique<Client>(&factory_, 2));
  Client* b = clients_.back().get();
  ASSERT_TRUE(b->ok());
  ASSERT_TRUE(b->Connect(server_.AddrLink()));
  const size_t chunks = (server_.Document(kRoom).size() + 15) / 16;
  // One less than the whole because of the dropped chunk: a document of 182 bytes makes 12 chunks,
  // so 11 are awaited.
  ASSERT_TRUE(server_.WaitFor([&] { return ChunksSentTo(2) == chunks - 1; }));
  // The chunks sent follow on the session in order; the new login's reply
  // comes after them.
  EXPECT_TRUE(WaitUntil([&] { return b->HandlerHoldsPartialDocument(); }));
  EXPECT_FALSE(b->events.Has("doc"));
  ASSERT_TRUE(b->Login());
  ASSERT_TRUE(WaitUntil([&] { return b->events.Has("doc"); }));
  // Two login replies but a single document: the incomplete one never reached the parser, and its
  // chunks did not leak into the second.
  EXPECT_EQ(b->parser.Get(), (std::vector<std::string>{"login 0", "login 0", "doc " + server_.Document(kRoom)}));

  // A dropped session reaches the client as closed.
  EXPECT_TRUE(server_.DropUser(1));
  EXPECT_TRUE(WaitUntil([&] { return a->events.Has("closed"); }));
}

}  // namespace
