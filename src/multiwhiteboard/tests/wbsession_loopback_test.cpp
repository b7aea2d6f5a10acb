// The whiteboard session end to end over loopback: the dispatcher, session
// processor, writer and handler against a peer on our own session layer
// that speaks the server side of the whiteboard messages; and two clients of
// one room, where an edit one builds reaches the other's whiteboard through
// the peer.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "multiwhiteboard/msgdispatcher.h"
#include "multiwhiteboard/multiwbsessionprocessor.h"
#include "multiwhiteboard/wbxmldoc.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/serverhost.h"
#include "testing/servicefactory.h"
#include "servers/sessionhost/sessionhost.h"
#include "testing/temphome.h"
#include "wbfakes.h"

namespace multiwhiteboard {
namespace {

// The peer listens under this id and each client creates its session with it, so both sides must
// use the same one.
constexpr uint16_t kAppId = 0x2B01;

// The server side: answers Login with a LoginRep and GetDoc with the
// document in chunks, passes each node message on to the room's other
// sessions; records every message it gets.
class TestWBPeer {
 public:
  // The handlers and OnData use the members without locking. They rely on the host, which is given
  // lock_, to call them with it held, and must not lock it themselves because std::mutex is not
  // recursive.
  explicit TestWBPeer(IComponentFactory* factory)
      : host_(factory, lock_,
              servers::sessionhost::SessionHost::Handlers{
                  [this](uint16_t id) { sessions_.insert(id); },
                  [this](uint16_t id, const uint8_t* data, uint32_t len) { OnData(id, data, len); },
                  [this](uint16_t id) { sessions_.erase(id); }}) {
    codec_.Init(1);
  }
  // The handlers use sessions_ and codec_, which are destroyed before host_, so the host has to be
  // stopped here, while they still exist. TearDown has usually called Stop already, which makes
  // this the second call.
  ~TestWBPeer() { Stop(); }

  bool Start() { return host_.Start(kAppId, 0, servers::sessionhost::SessionHost::Listens{}, [] {}); }
  void Stop() {
    host_.Stop(
        [&] {
          for (uint16_t id : sessions_) host_.Close(id);
        },
        [&] { sessions_.clear(); });
  }
  std::string Link() const { return servers::sessionhost::LoopbackLink("TCP", host_.TcpPort()); }

  // Scripts.
  void SetDocument(const std::string& doc, size_t chunkSize, int dropChunk) {
    // dropChunk is the index, counted from 0, of the chunk to leave out of the next document, and
    // -1 leaves out none. chunkSize must be above 0, or the loop in OnData would not move forward.
    std::lock_guard<std::mutex> g(lock_);
    doc_ = doc;
    chunkSize_ = chunkSize;
    dropChunk_ = dropChunk;
  }
  void SetLoginResult(uint16_t r) {
    std::lock_guard<std::mutex> g(lock_);
    loginResult_ = r;
  }
  // Sends one message, framed plain, to every session.
  void SendToAll(const Bytes& msg) {
    std::lock_guard<std::mutex> g(lock_);
    const Bytes f = Plain(msg);
    for (uint16_t id : sessions_) host_.Send(id, f.data(), static_cast<uint32_t>(f.size()));
  }

  // Returns a copy made under the lock, so a test can look through it while more messages arrive.
  std::vector<Bytes> Received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
  }
  int DocumentsSent() {
    std::lock_guard<std::mutex> g(lock_);
    return documentsSent_;
  }

 private:
  void OnData(uint16_t id, const uint8_t* data, uint32_t len) {
    const char* text = nullptr;
    uint32_t n = 0;
    // A frame that does not decode, or holds less than a message code, is kept as an empty entry.
    // Tests that count or compare messages then notice it, and ReadU16 below always has its two
    // bytes.
    if (!codec_.DecodeFrame(data, len, &text, &n) || n < 2) {
      received_.push_back({});
      return;
    }
    const auto* msg = reinterpret_cast<const uint8_t*>(text);
    // Recorded before any answer goes out, so once a client has seen a reply, its request is
    // already in Received().
    received_.emplace_back(msg, msg + n);
    const uint16_t code = ReadU16(msg);
    if (code == kWBMsgLogin && n == kWBLoginSize) {
      // The result goes out low byte first, so a result of 1 is sent as 01 00.
      const Bytes rep = Plain({0x10, 0x15, static_cast<uint8_t>(loginResult_), static_cast<uint8_t>(loginResult_ >> 8),
                               0, 0});
      host_.Send(id, rep.data(), static_cast<uint32_t>(rep.size()));
    } else if (code == kWBMsgGetDoc && n == kWBEmptyMsgSize) {
      int index = 0;
      // substr shortens the last chunk by itself: 58 bytes in chunks of 7 make nine, the last
      // holding 2 bytes. Each one carries the length of the whole document, so the receiver can
      // tell when it has everything.
      for (size_t at = 0; at < doc_.size(); at += chunkSize_, ++index) {
        // The loop still counts the skipped chunk, so the later ones keep their own index and the
        // gap shows in the numbering.
        if (index == dropChunk_) continue;
        const Bytes chunk = DocRep(static_cast<uint32_t>(doc_.size()), static_cast<uint16_t>(index),
                                   doc_.substr(at, chunkSize_));
        const uint8_t* frame = nullptr;
        uint32_t frameLen = 0;
        if (codec_.EncodeFrame(reinterpret_cast<const char*>(chunk.data()), static_cast<uint32_t>(chunk.size()), &frame,
                               &frameLen))
          host_.Send(id, frame, frameLen);
      }
      dropChunk_ = -1;  // only the first document loses a chunk
      // Counts a document with a chunk left out as well, which lets a test wait for the end of an
      // incomplete one.
      ++documentsSent_;
    } else if (code == kWBMsgInsertNode || code == kWBMsgReplaceNode || code == kWBMsgDeleteNode) {
      // A change goes on, as it came, to every other client of the room.
      const Bytes change(msg, msg + n);
      // A copy is what gets encoded: msg points to what codec_ decoded, and the same codec builds
      // the outgoing frames.
      for (uint16_t other : sessions_) {
        // The sender has already made the change itself. The two-client test checks that nothing
        // comes back to it.
        if (other == id) continue;
        const uint8_t* frame = nullptr;
        uint32_t frameLen = 0;
        if (codec_.EncodeFrame(reinterpret_cast<const char*>(change.data()), n, &frame, &frameLen))
          host_.Send(other, frame, frameLen);
      }
    }
  }

  // Declared before host_, which is given it, so the mutex exists first and is destroyed last.
  std::mutex lock_;
  servers::sessionhost::SessionHost host_;
  std::set<uint16_t> sessions_;
  ConfMsgFrameCodec codec_;
  std::string doc_;
  size_t chunkSize_ = 1000;
  int dropChunk_ = -1;
  uint16_t loginResult_ = 0;
  std::vector<Bytes> received_;
  int documentsSent_ = 0;
};

// Sixteen different bytes, so a shifted or reordered identifier in the Login message would show.
const uint8_t kRoom[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                           0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// A whiteboard that keeps what the server's changes carry and writes a line
// for each call.
class KeptWB : public IWBNetContainer {
 public:
  KeptWB(uint32_t id, std::function<void(std::string)> log) : id_(id), log_(std::move(log)) {}
  void SetOpentMode(uint32_t) override {}
  void SetDocType(uint32_t type) override { data.doc.docType = type; }
  void SetName(const char* name) override { data.status.name = name; }
  WBItemData* GetItemData() override { return &data; }
  void OnNetOpen() override { Log("open pages " + std::to_string(data.doc.pages.size())); }
  void OnNetClose() override { Log("close"); }
  void OnNetSetBkColorIndex(uint32_t index) override { data.status.bkColorIndex = index; }
  void OnSetCurPage(uint32_t page) override {
    data.status.curPage = page;
    Log("page " + std::to_string(page));
  }
  void OnNetSetCurZoom(int32_t zoom) override {
    data.status.zoom = zoom;
    Log("zoom " + std::to_string(zoom));
  }
  void OnNetSetRotateAngle(int32_t angle) override { data.status.rotateAngle = angle; }
  void OnNetSetScroll(const WBPoint& pt) override { data.status.scroll = pt; }
  void OnNetActive() override {}
  void OnNetAction(const char*) override {}
  void OnNetSetIndicator(const WBPoint& pt) override { data.status.indicator = pt; }
  // Returning true takes ownership of obj, which from then on lives in the page's list. Returning
  // false for an unknown page leaves obj with the caller.
  bool OnNetAddObject(int32_t page, WBGraphicsObj* obj) override {
    Log("add " + std::to_string(page) + " " + std::to_string(obj->id) + " type " + std::to_string(obj->type));
    WBPageInfo* p = Page(page);
    if (p == nullptr) return false;
    p->objects.emplace_back(obj);
    return true;
  }
  void OnNetModifyObject(int32_t page, WBGraphicsObj* obj) override {
    Log("modify " + std::to_string(page) + " " + std::to_string(obj->id));
    if (WBPageInfo* p = Page(page)) {
      // The content is copied into the stored object, so obj stays the caller's. An id that is not
      // on the page changes nothing, though the line has been logged by then.
      for (auto& stored : p->objects)
        if (stored->id == obj->id) CopyGraphicsObj(stored.get(), obj);
    }
  }
  void OnNetDelObject(int32_t page, uint32_t objId) override {
    Log("delete " + std::to_string(page) + " " + std::to_string(objId));
    if (WBPageInfo* p = Page(page)) std::erase_if(p->objects, [objId](const auto& o) { return o->id == objId; });
  }
  void OnNetRecvWBFile(const GUID&, const char*, uint16_t, uint32_t) override {}
  void OnNetRemoveWBFile(const GUID&) override {}

  WBItemData data;

 private:
  void Log(const std::string& line) { log_("wb" + std::to_string(id_) + " " + line); }
  WBPageInfo* Page(int32_t page) {
    // Pages are numbered from 1, so page 1 is index 0. The test for less than 1 keeps 0 and
    // negative numbers away from the subtraction and the cast.
    if (page < 1 || static_cast<size_t>(page) > data.doc.pages.size()) return nullptr;
    return data.doc.pages[static_cast<size_t>(page) - 1].get();
  }
  uint32_t id_;
  std::function<void(std::string)> log_;
};

// What the core does with the session: Login once created, the document
// request after a login reply, and operations posted to the dispatcher run
// on its thread. The whiteboards the parser asks for are kept (touched on
// the dispatcher thread only).
class TestCore : public IMultiWBContainer, public ISessionEventNotify, public IOperateMsgHandler {
 public:
  explicit TestCore(MultiWBSessionProcessor* p) : processor_(p) {}
  IWBNetContainer* AllocWBContainer(uint32_t wbId) override {
    // Looking up an unknown id makes an empty slot, which is filled just below. Asking again for
    // the same id returns the board that is already there, with its content.
    auto& slot = boards_[wbId];
    // The log function holds this core's address. That is sound because the boards belong to the
    // core and go when it does.
    if (slot == nullptr) slot = std::make_unique<KeptWB>(wbId, [this](std::string line) { Add(std::move(line)); });
    return slot.get();
  }
  void FreeWBContainer(IWBNetContainer* wb) override {
    // The map owns the board, so erasing the entry also deletes it, and wb must not be used
    // afterwards.
    std::erase_if(boards_, [wb](const auto& entry) { return entry.second.get() == wb; });
  }
  IWBNetContainer* GetWBContainer(uint32_t wbId) override {
    auto it = boards_.find(wbId);
    return it == boards_.end() ? nullptr : it->second.get();
  }
  // Once the dispatcher thread has stopped.
  KeptWB* Board(uint32_t wbId) {
    auto it = boards_.find(wbId);
    return it == boards_.end() ? nullptr : it->second.get();
  }
  void OnLoginRep(uint16_t result) override {
    // The writer has to know the login result before SendGetDoc is tried, since it sends the
    // request only once logged in. With result 1 the recorded line is "login 1 getdoc not sent".
    processor_->GetWriter()->SetLoggedIn(result == 0);
    Add("login " + std::to_string(result) + " getdoc " +
        (processor_->GetWriter()->SendGetDoc() ? "sent" : "not sent"));
  }
  void OnBye() override { Add("bye"); }
  void OnClearDoc() override { Add("clear"); }
  void OnGetDocRep() override { Add("doc"); }
  void OnSessionCreated() override {
    Add("created");
    processor_->GetWriter()->SendLogin(0x01020304, 7, kRoom);
  }
  void OnSessionCreateFailed() override { Add("create failed"); }
  void OnSessionClosed() override { Add("closed"); }
  // data: a std::function<bool(XMLDocMsgWriter*)>* whose result is recorded.
  void OnOperateMsg(const HandlerMsg& m) override {
    // The message carries only the address of the function, as a number. Whoever posts it must
    // keep the function alive until it has run.
    auto* op = reinterpret_cast<std::function<bool(XMLDocMsgWriter*)>*>(m.data);
    // The operation runs first and its line is added afterwards, so a waiting thread that sees the
    // line knows the call has returned.
    Add(std::string("op ") + ((*op)(processor_->GetWriter()) ? "sent" : "not sent"));
  }
  std::vector<std::string> Events() {
    // Lines are added on the dispatcher thread and read by the test's own, so the list is copied
    // under the mutex.
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  bool Has(const std::string& e) {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& x : events_)
      if (x == e) return true;
    return false;
  }

 private:
  void Add(std::string s) {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(std::move(s));
  }
  MultiWBSessionProcessor* processor_;
  std::mutex mu_;
  std::vector<std::string> events_;
  std::map<uint32_t, std::unique_ptr<KeptWB>> boards_;
};

class WBSessionLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(peer_.Start());
    clientMgr_ = servers::sessionhost::StartSessionManager(&factory_);
    ASSERT_NE(clientMgr_, nullptr);
    auto parser = std::make_unique<RecordingParser>();
    // The handler takes ownership of the parser in the next statement. This plain pointer is for
    // reading its calls and is good until processor_ is reset.
    parser_ = parser.get();
    processor_ = std::make_unique<MultiWBSessionProcessor>(std::make_unique<XMLDocMsgHandler>(std::move(parser)));
    core_ = std::make_unique<TestCore>(processor_.get());
    dispatcher_ = std::make_unique<MsgDispatcher>();
    // Posted operations go to the core, while session messages go to the processor, which turns
    // them into calls on the core and the parser.
    dispatcher_->SetOperateMsgHandler(core_.get());
    dispatcher_->SetSessionMsgHandler(processor_.get());
    IMemoryAllocator* alloc = nullptr;
    ASSERT_EQ(factory_.QueryInterface(IID_IMemoryAllocator, reinterpret_cast<void**>(&alloc)), S_OK);
    // Kept so that TearDown can give back the reference QueryInterface returned, even if a later
    // step of SetUp fails.
    alloc_ = alloc;
    // The core is passed twice because it plays two parts: the container of whiteboards and the
    // listener for session events.
    ASSERT_TRUE(processor_->Init(static_cast<ISessionManager2*>(clientMgr_), alloc, core_.get(), core_.get()));
  }
  void TearDown() override {
    // As the core goes: the dispatcher stops first, then the session closes.
    if (dispatcher_) dispatcher_->Stop();
    // With the dispatcher stopped, nothing more is delivered to the processor while it goes. The
    // peer is still running, so the session closes against a live partner, and the session manager
    // stops only after both. core_ is not reset here because the processor was given pointers to
    // it; it goes with the fixture.
    processor_.reset();
    dispatcher_.reset();
    peer_.Stop();
    servers::sessionhost::StopSessionManager(clientMgr_);
    if (alloc_ != nullptr) alloc_->Release();
  }

  // Runs op with the writer on the dispatcher thread; waits for its record.
  void RunOnDispatcher(std::function<bool(XMLDocMsgWriter*)> op) {
    // The count is taken before posting, so a line added at once is not missed. The wait ends at
    // the next event of any kind.
    const size_t before = core_->Events().size();
    ASSERT_TRUE(dispatcher_->PostDispatchMsg(kWBOperateMsg, 0, 0, reinterpret_cast<uint64_t>(&op)));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return core_->Events().size() > before; }));
  }
  // The list must not be empty; the tests call this after RunOnDispatcher has seen a line arrive.
  std::string LastEvent() { return core_->Events().back(); }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  TestWBPeer peer_{&factory_};
  CWSessionManager* clientMgr_ = nullptr;
  IMemoryAllocator* alloc_ = nullptr;
  RecordingParser* parser_ = nullptr;
  std::unique_ptr<MultiWBSessionProcessor> processor_;
  std::unique_ptr<TestCore> core_;
  std::unique_ptr<MsgDispatcher> dispatcher_;
};

// The tail is a std::string and not a C string because it usually contains NUL bytes, which would
// end a C string early.
Bytes Msg(std::initializer_list<uint8_t> head, const std::string& tail = "") {
  Bytes m(head);
  m.insert(m.end(), tail.begin(), tail.end());
  return m;
}

TEST_F(WBSessionLoopbackTest, LogsInLoadsTheDocumentInChunksAndExchangesNodes) {
  const std::string doc = "<WBDoc><WBItem ID=\"1\" Name=\"a\" /><WBSel Sel=\"1\" /></WBDoc>";
  // The document is 58 bytes, so chunks of 7 make eight full ones and a last one of 2 bytes. Tags
  // are cut in the middle, and the text only parses once it is joined again in order.
  peer_.SetDocument(doc, 7, -1);
  ASSERT_TRUE(processor_->CreateSession(dispatcher_.get(), kAppId, peer_.Link().c_str()));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return core_->Has("doc"); }));
  EXPECT_EQ(core_->Events(), (std::vector<std::string>{"created", "login 0 getdoc sent", "doc"}));
  // One "doc" call with the whole text: the parser is not shown the separate chunks.
  EXPECT_EQ(parser_->Calls(), (std::vector<std::string>{"login 0", "doc " + doc}));

  const auto received = peer_.Received();
  // Login and GetDoc, and nothing else so far. Later counts in this test start from these two.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], Bytes({0x00, 0x15, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x07, 0x00, 0x00, 0x00,
                                0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab,
                                0xac, 0xad, 0xae, 0xaf}));
  EXPECT_EQ(received[1], Bytes({0x03, 0x15, 0x00, 0x00}));

  // Node messages out: one sent, one too large reported as not sent, and the
  // next one is the next the server sees.
  RunOnDispatcher([](XMLDocMsgWriter* w) {
    // The flag shows up as 0x02 in the bytes checked below, and the missing node name as a length
    // of 0.
    return w->SendInsertNode(kWBInsertFlagA, 0, "WBItem ID=1/Doc/Page Id=1", nullptr, "<Obj ID=\"1\" />");
  });
  EXPECT_EQ(LastEvent(), "op sent");
  // The XML alone is as long as the largest message, so with the fields and its NUL it cannot fit.
  const std::string tooLarge(kWBMaxNodeMsgSize, 'x');
  RunOnDispatcher([&](XMLDocMsgWriter* w) { return w->SendReplaceNode("WBItem ID=1/Tool", tooLarge.c_str()); });
  EXPECT_EQ(LastEvent(), "op not sent");
  RunOnDispatcher([](XMLDocMsgWriter* w) { return w->SendDeleteNode("WBItem ID=1"); });
  EXPECT_EQ(LastEvent(), "op sent");
  // Login, GetDoc, the insert and the delete make four. The oversized replace left nothing on the
  // wire, not even part of a message.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return peer_.Received().size() == 4; }));
  const auto more = peer_.Received();
  // The pieces with NULs inside are given an explicit size, since a plain literal would stop at
  // the first one. 0x0f is 15: the 14 characters of the XML and its NUL.
  EXPECT_EQ(more[2], Msg({0x05, 0x15, 0x02, 0x00, 26, 0x00}, std::string("WBItem ID=1/Doc/Page Id=1") + '\0' +
                                                                 std::string("\0\0\x0f\0", 4) +
                                                                 std::string("<Obj ID=\"1\" />") + '\0'));
  EXPECT_EQ(more[3], Msg({0x07, 0x15, 12, 0x00}, std::string("WBItem ID=1") + '\0'));

  // Node messages in.
  peer_.SendToAll(Msg({0x06, 0x15, 6, 0}, std::string("WBSel") + '\0' + std::string("\x12\0", 2) +
                                              "<WBSel Sel=\"2\" />" + '\0'));
  // Bye is sent after the replace, so when it arrives the replace has been handled too. Together
  // with the login and the document that makes the four calls waited for.
  peer_.SendToAll({0x01, 0x15, 0, 0});
  ASSERT_TRUE(testing_support::WaitUntil([&] { return parser_->Calls().size() == 4; }));
  EXPECT_EQ(parser_->Calls()[2], "replace [WBSel] [<WBSel Sel=\"2\" />]");
  EXPECT_EQ(parser_->Calls()[3], "bye");
}

TEST_F(WBSessionLoopbackTest, LostChunkDoesNotBlockTheDocumentOfTheNextLogin) {
  const std::string doc = "<WBDoc><WBSel Sel=\"4\" /></WBDoc>";
  // The document is 32 bytes and chunk 1 holds bytes 5 to 9, so the client gets 27 of them and
  // cannot complete it.
  peer_.SetDocument(doc, 5, 1);
  ASSERT_TRUE(processor_->CreateSession(dispatcher_.get(), kAppId, peer_.Link().c_str()));
  // The client reports nothing for an incomplete document, so the only thing to wait for is the
  // peer's own count.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return peer_.DocumentsSent() == 1; }));
  // Logging in again on the same session: the server's reply comes after the
  // incomplete document's chunks, and the whole document follows.
  RunOnDispatcher([](XMLDocMsgWriter* w) { return w->SendLogin(0x01020304, 7, kRoom); });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return core_->Has("doc"); }));
  // Two logins but a single document: the chunks left from the first try were dropped, not joined
  // to those of the second.
  EXPECT_EQ(parser_->Calls(), (std::vector<std::string>{"login 0", "login 0", "doc " + doc}));
  EXPECT_EQ(peer_.DocumentsSent(), 2);
}

TEST_F(WBSessionLoopbackTest, RefusedLoginAsksForNothingAndSendsNoNodes) {
  // The peer has a document ready, so if none is sent it is because the client did not ask.
  peer_.SetDocument("<D />", 100, -1);
  peer_.SetLoginResult(1);
  ASSERT_TRUE(processor_->CreateSession(dispatcher_.get(), kAppId, peer_.Link().c_str()));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return core_->Has("login 1 getdoc not sent"); }));
  // After a refused login the writer also holds back node messages, and the caller learns it from
  // the false result.
  RunOnDispatcher([](XMLDocMsgWriter* w) { return w->SendDeleteNode("WBItem ID=1"); });
  EXPECT_EQ(LastEvent(), "op not sent");
  // Only Login went out.
  RunOnDispatcher([](XMLDocMsgWriter* w) { return w->SendLogin(1, 1, kRoom); });
  // The second Login is a marker. Messages arrive in the order they were sent, so a GetDoc or a
  // delete that had slipped out would stand between the two. It also shows that Login itself does
  // not need a logged-in writer.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return peer_.Received().size() == 2; }));
  const auto received = peer_.Received();
  EXPECT_EQ(ReadU16(received[0].data()), kWBMsgLogin);
  EXPECT_EQ(ReadU16(received[1].data()), kWBMsgLogin);
  EXPECT_EQ(peer_.DocumentsSent(), 0);
}

// One client of the room with the document parser behind its handler, as
// the core will hold it: dispatcher, session processor and core.
class RoomClient {
 public:
  // The members are built in the order they are declared, so the processor exists when the core is
  // given its address. Here the processor makes its own handler, with the real document parser
  // instead of the recording one. A constructor cannot use ASSERT, so the outcome of Init is kept
  // for Join to check.
  RoomClient(ISessionManager2* mgr, IMemoryAllocator* alloc)
      : processor_(std::make_unique<MultiWBSessionProcessor>()),
        core_(std::make_unique<TestCore>(processor_.get())),
        dispatcher_(std::make_unique<MsgDispatcher>()) {
    dispatcher_->SetOperateMsgHandler(core_.get());
    dispatcher_->SetSessionMsgHandler(processor_.get());
    initialised_ = processor_->Init(mgr, alloc, core_.get(), core_.get());
  }
  ~RoomClient() {
    // Explicit, because the default order would destroy the core before the processor that was
    // given its address. The dispatcher thread ends first, then the processor goes, and the core
    // is left for last. The test may already have stopped the dispatcher.
    Stop();
    processor_.reset();
    dispatcher_.reset();
  }
  bool Join(const std::string& link) {
    return initialised_ && processor_->CreateSession(dispatcher_.get(), kAppId, link.c_str());
  }
  // Builds an edit with the session's document processor on the dispatcher
  // thread; true when it was sent.
  bool Edit(const std::function<bool(XMLDocMsgProcessor*)>& edit) {
    // Wraps the edit in the shape TestCore expects and ignores the writer it is handed. Everything
    // is captured by reference, including the caller's edit, so all of it must live until the
    // dispatcher has run it.
    std::function<bool(XMLDocMsgWriter*)> op = [&](XMLDocMsgWriter*) { return edit(processor_->GetDocProcessor()); };
    const size_t before = core_->Events().size();
    if (!dispatcher_->PostDispatchMsg(kWBOperateMsg, 0, 0, reinterpret_cast<uint64_t>(&op))) return false;
    if (!testing_support::WaitUntil([&] { return core_->Events().size() > before; })) return false;
    // Looks at the first line added since the edit was posted and not at the last, since others
    // may have followed by now.
    return core_->Events()[before] == "op sent";
  }
  // The lines after the first `from` ones.
  std::vector<std::string> EventsFrom(size_t from) {
    auto all = core_->Events();
    // Limiting from to the size gives an empty list, not an invalid range, when nothing that late
    // exists.
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }
  TestCore& Core() { return *core_; }
  void Stop() { dispatcher_->Stop(); }

 private:
  std::unique_ptr<MultiWBSessionProcessor> processor_;
  std::unique_ptr<TestCore> core_;
  std::unique_ptr<MsgDispatcher> dispatcher_;
  bool initialised_ = false;
};

// Turns an object into text so that two of them can be compared whole. The fallback text makes an
// object that could not be written differ from one that could.
std::string ObjXml(const WBGraphicsObj* obj) {
  TiXmlElement e("Obj");
  if (WriteObjectXml(obj, &e) == nullptr) return "(not written)";
  return PrintXml(e);
}

TEST_F(WBSessionLoopbackTest, AnEditBuiltByOneClientReachesTheOtherClientsWhiteboard) {
  const std::string doc =
      R"(<WBDoc><WBItem ID="7" Name="Room board"><FileList /><Tool Sel="1" Zoom="100" />)"
      R"(<Doc Count="2" Width="800" Height="600"><Page Id="1" /><Page Id="2" /></Doc></WBItem></WBDoc>)";
  peer_.SetDocument(doc, 64, -1);
  // Both clients share the session manager and the allocator but have their own processor, core
  // and dispatcher thread. The fixture's own processor creates no session in this test, so the
  // peer has just these two.
  RoomClient a(static_cast<ISessionManager2*>(clientMgr_), alloc_);
  RoomClient b(static_cast<ISessionManager2*>(clientMgr_), alloc_);
  ASSERT_TRUE(a.Join(peer_.Link()));
  ASSERT_TRUE(b.Join(peer_.Link()));
  // The open lines are checked right after this without a further wait, so the whiteboard must
  // have been opened by the time "doc" is recorded.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return a.Core().Has("doc") && b.Core().Has("doc"); }));
  // Both loaded the whiteboard from the document.
  EXPECT_TRUE(b.Core().Has("wb7 open pages 2"));
  EXPECT_TRUE(a.Core().Has("wb7 open pages 2"));
  // Everything up to here came from joining. The comparisons below use only the lines after these
  // marks.
  const size_t aBefore = a.Core().Events().size();
  const size_t bBefore = b.Core().Events().size();

  WBPencilGraphics stroke;
  stroke.id = 1001;
  stroke.points = {{10, 10}, {20, 25}, {30, 18}};
  WBRectGraphics box;
  box.id = 1002;
  SetRectPoints(&box, WBRect{5, 5, 60, 40});
  ASSERT_TRUE(a.Edit([&](XMLDocMsgProcessor* p) { return p->InsertObj(7, 2, &stroke); }));
  ASSERT_TRUE(a.Edit([&](XMLDocMsgProcessor* p) { return p->InsertObj(7, 1, &box); }));
  // The same object with a fourth point and a new colour. Its id stays 1001, so the other side
  // changes the stroke it has instead of adding one.
  stroke.points.push_back({44, 4});
  stroke.pointColor = 0x0000FF;
  ASSERT_TRUE(a.Edit([&](XMLDocMsgProcessor* p) { return p->ReplaceObj(7, 2, &stroke); }));
  ASSERT_TRUE(a.Edit([&](XMLDocMsgProcessor* p) { return p->DeleteObj(7, 1, &box); }));
  ASSERT_TRUE(a.Edit([&](XMLDocMsgProcessor* p) { return p->ReplaceTool(7, 150, 2); }));

  // Five edits give six lines, because the tool change carries both the page and the zoom: the
  // document started with page 1 and 100, and the last edit sets 2 and 150. The order is that of
  // sending.
  const std::vector<std::string> applied = {"wb7 add 2 1001 type 3", "wb7 add 1 1002 type 5", "wb7 modify 2 1001",
                                            "wb7 delete 1 1002",     "wb7 page 2",            "wb7 zoom 150"};
  // Edit returns when the message has been sent, not when the other client has applied it, so the
  // test has to wait for that side on its own.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return b.EventsFrom(bBefore).size() >= applied.size(); }));
  EXPECT_EQ(b.EventsFrom(bBefore), applied);
  // The sender's own changes do not come back to it.
  EXPECT_EQ(a.EventsFrom(aBefore), std::vector<std::string>(5, "op sent"));

  // The other client's whiteboard now holds the stroke as last sent, and
  // nothing on page 1.
  b.Stop();
  // The boards have no lock and belong to the dispatcher thread, so they can be read here only
  // because that thread has ended.
  KeptWB* board = b.Core().Board(7);
  ASSERT_NE(board, nullptr);
  ASSERT_EQ(board->data.doc.pages.size(), 2u);
  // The rectangle was added to this page and then deleted, so the page has to be empty again.
  EXPECT_TRUE(board->data.doc.pages[0]->objects.empty());
  ASSERT_EQ(board->data.doc.pages[1]->objects.size(), 1u);
  // Compares the whole object, so the fourth point and the new colour must both have made the
  // trip.
  EXPECT_EQ(ObjXml(board->data.doc.pages[1]->objects[0].get()), ObjXml(&stroke));
  EXPECT_EQ(board->data.status.curPage, 2u);
  EXPECT_EQ(board->data.status.zoom, 150);
}

}  // namespace
}  // namespace multiwhiteboard
