// Whiteboards of one room over loopback through the whiteboard test server:
// each client is a dispatcher and a session processor with the document
// parser, keeping real whiteboard containers as the core does. One client's
// board and drawing reach the other through its notify, in order; both
// records equal the server's document, and a client joining later loads the
// same board.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "multiwhiteboard/msgdispatcher.h"
#include "multiwhiteboard/multiwbsessionprocessor.h"
#include "multiwhiteboard/wbcontainer.h"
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

const TestWBServer::RoomId kRoom = {0x21, 0x43, 0x65, 0x87, 0xa9, 0xcb, 0xed, 0x0f,
                                    0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};

// Shared between the dispatcher thread, which adds, and the test thread, which reads. The mutex is
// mutable so that the const readers can lock it.
class Lines {
 public:
  void Add(std::string s) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(std::move(s));
  }
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  // Compares under the lock and copies nothing, which suits the polling in WaitUntil.
  bool Has(const std::string& s) const {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& l : lines_)
      if (l == s) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The notify calls that carry whiteboard changes, one line each (called on
// the dispatcher thread).
class LineNotify : public IMultiWhiteBoardNotify {
 public:
  // The empty methods leave their calls out of the record. The test compares B's list in full, so
  // turning one of them into a recording call changes what that comparison expects.
  void OnConnectFail() override {}
  void OnLoginRep(uint32_t) override {}
  void OnLogout(uint32_t) override {}
  void OnGetDocRep() override {}
  void OnCloseAllWB() override {}
  void OnAddWB(uint32_t id, const char* name, uint32_t) override { Add("add", id, name); }
  void OnInitWB(uint32_t id, const WBItemData*) override { Add("init", id); }
  void OnWBReady(uint32_t id) override { Add("ready", id); }
  void OnActiveWB(uint32_t id) override { Add("active", id); }
  void OnCloseWB(uint32_t id) override { Add("close", id); }
  void OnSetTotalPage(uint32_t, uint32_t) override {}
  // The position follows the id as x,y: board 5 scrolled to 7 and -7 gives "scroll 5 7,-7".
  void OnSetScrollPosition(uint32_t id, WBPoint pt) override {
    Add("scroll", id, std::to_string(pt.x) + "," + std::to_string(pt.y));
  }
  // Records the colour index and leaves out the colour value.
  void OnSetWBBkColor(uint32_t id, uint32_t index, uint32_t) override { Add("bk", id, std::to_string(index)); }
  void OnSetCurZoom(uint32_t id, int32_t zoom) override { Add("zoom", id, std::to_string(zoom)); }
  void OnSetRotateAngle(uint32_t id, int32_t angle) override { Add("rotate", id, std::to_string(angle)); }
  void OnSetCurPage(uint32_t id, int32_t page) override { Add("page", id, std::to_string(page)); }
  void OnMessage(uint32_t, int32_t, const char*) override {}
  void OnAction(uint32_t id, const char* name) override { Add("action", id, name); }
  void OnSetIndicator(uint32_t id, WBPoint) override { Add("indicator", id); }
  void OnWillRecvFile(uint32_t, const GUID*) override {}
  void OnRecvFileProgress(uint32_t, const GUID*, int32_t) override {}
  void OnRecvSubFileComplete(uint32_t, const GUID*, uint32_t, const WBPictureGraphics*) override {}
  void OnRecvFileComplete(uint32_t, const GUID*) override {}
  void OnStopRecvFile(uint32_t, const GUID*) override {}
  void OnCanSendFile(uint32_t, const GUID*) override {}
  void OnSendFileProgress(uint32_t, const GUID*, int32_t) override {}
  void OnSendFileComplete(uint32_t, const GUID*) override {}
  void OnWBFileConvertProgress(uint32_t, int32_t) override {}
  void OnWBFileConvertComplete(uint32_t) override {}
  // Object lines carry the page and then the object id, so "obj+ 5 1 9" is object 9 added on page
  // 1 of board 5. Geometry is not recorded; WholeItem covers it.
  void OnAddWBObject(uint32_t id, int32_t page, const WBGraphicsObj* obj) override {
    Add("obj+", id, std::to_string(page) + " " + std::to_string(obj->id));
  }
  void OnModifyWBObject(uint32_t id, int32_t page, const WBGraphicsObj* obj) override {
    Add("obj~", id, std::to_string(page) + " " + std::to_string(obj->id));
  }
  void OnRemoveWBObject(uint32_t id, int32_t page, uint32_t objId) override {
    Add("obj-", id, std::to_string(page) + " " + std::to_string(objId));
  }

  Lines lines;

 private:
  // The extra text gets its space only when there is some, so "ready 5" has no trailing blank that
  // would break an exact comparison.
  void Add(const char* what, uint32_t id, const std::string& more = "") {
    lines.Add(std::string(what) + " " + std::to_string(id) + (more.empty() ? "" : " " + more));
  }
};

// No files move in these tests.
class NoFiles : public IMultiWBFileManager {
 public:
  // The methods that add, send or look up files refuse, so a board that tried to use one would be
  // told no at once.
  bool AddLocalMainFile(uint32_t, const GUID&, uint8_t, uint16_t, const char*, const char*, const char*, const char*,
                        uint16_t, uint16_t) override {
    return false;
  }
  bool AddLocalFile(uint32_t, const GUID&, uint8_t, const char*, const char*) override { return false; }
  bool AddRemoteFile(uint32_t, const GUID&, uint8_t, uint8_t, const char*, uint16_t, uint32_t) override {
    return false;
  }
  bool DownloadSubFile(const GUID&, uint32_t) override { return false; }
  bool SendFile(const GUID&, uint8_t) override { return false; }
  void RemoveFile(const GUID&) override {}
  void CloseWBFiles(uint32_t) override {}
  // Unlike the refusals, this reports success and leaves the caller's list as it was.
  bool GetWBFiles(uint32_t, std::vector<WBFileInfo>&) override { return true; }
  std::unique_ptr<uint8_t[]> LoadStream(const GUID&, const char*, uint32_t, uint32_t, uint32_t*) override {
    return nullptr;
  }
  bool GetFileInfo(const GUID&, WBFileInfo*) override { return false; }
  bool GetFilePath(const GUID&, const char*, char*, uint32_t) override { return false; }
  void OnFileManagerMsg(const HandlerMsg&) override {}
};

// A client as the core holds one: the whiteboards are touched on the
// dispatcher thread only.
class Client : public IMultiWBContainer, public ISessionEventNotify, public IOperateMsgHandler {
 public:
  // The processor is built with its default parser here, so operations go on to the containers
  // that this client hands out through IMultiWBContainer. As the last step Init gets the client
  // twice, as container and as session listener, and runs only if the manager and the allocator
  // are there.
  Client(IComponentFactory* factory, int32_t user) : user_(user) {
    mgr_ = testing_support::StartSessionManager(factory);
    factory->QueryInterface(IID_IMemoryAllocator, reinterpret_cast<void**>(&alloc_));
    processor_ = std::make_unique<MultiWBSessionProcessor>();
    dispatcher_ = std::make_unique<MsgDispatcher>();
    dispatcher_->SetOperateMsgHandler(this);
    dispatcher_->SetSessionMsgHandler(processor_.get());
    ok_ = mgr_ != nullptr && alloc_ != nullptr &&
          processor_->Init(static_cast<ISessionManager2*>(mgr_), alloc_, this, this);
  }
  ~Client() override {
    // After this the test thread may touch boards_, which otherwise belongs to the dispatcher
    // thread.
    dispatcher_->Stop();
    // The boards go before the processor, because each was given the processor's document
    // processor in Init.
    boards_.clear();
    processor_.reset();
    dispatcher_.reset();
    // The session manager stops only after the processor that uses it and the dispatcher are gone.
    testing_support::StopSessionManager(mgr_);
    if (alloc_ != nullptr) alloc_->Release();
  }

  bool ok() const { return ok_; }
  // The connection's outcome comes through the session callbacks; a created session sends the
  // login by itself.
  bool Connect(const std::string& link) { return processor_->CreateSession(dispatcher_.get(), 0x2B01, link.c_str()); }
  // Runs op on the dispatcher thread and waits for it.
  bool Run(const std::function<void(Client&)>& op) {
    // A longer list than this means that op has run, as OnOperateMsg adds its line afterwards.
    // Called from the dispatcher thread, Run would block the very thread it waits for.
    const size_t before = ops_.Get().size();
    // Only the address of op is posted, so the caller's function object must live until it has
    // been run.
    if (!dispatcher_->PostDispatchMsg(kWBOperateMsg, 0, 0, reinterpret_cast<uint64_t>(&op))) return false;
    return WaitUntil([&] { return ops_.Get().size() > before; });
  }
  // On the dispatcher thread.
  WBContainer* Board(uint32_t wbId) { return static_cast<WBContainer*>(GetWBContainer(wbId)); }
  // Writes the board as XML on the dispatcher thread, which turns the comparison of two clients'
  // boards into one of two strings. It goes through Run and so must be called from the test
  // thread.
  std::string WholeItem(uint32_t wbId) {
    std::string text;
    Run([&](Client& c) {
      // Without such a board the element stays bare, with no attributes or children, and so
      // differs from the text of a real board.
      TiXmlElement e("WBItem");
      if (WBContainer* wb = c.Board(wbId)) WriteWBItemXml(wbId, *wb->GetItemData(), &e);
      text = PrintXml(e);
    });
    return text;
  }

  // IMultiWBContainer; 0 makes a board with a new id.
  IWBNetContainer* AllocWBContainer(uint32_t wbId) override {
    // A known id gives the board already held, so a repeated request neither replaces it nor loses
    // its content.
    if (auto* known = GetWBContainer(wbId)) return known;
    auto wb = std::make_unique<WBContainer>(wbId);
    // The board enters the map only after Init succeeds; on failure it is destroyed here and
    // boards_ stays unchanged. The processor, the files and the notify are borrowed and have to
    // outlive the board.
    if (!wb->Init(nullptr, processor_->GetDocProcessor(), &files_, WB_OPENMODE_NETSHARE, &notify)) return nullptr;
    // Keyed by the board's own id and not by wbId: for a request with 0 the two differ, and later
    // lookups use the real id.
    auto& slot = boards_[wb->GetId()];
    slot = std::move(wb);
    return slot.get();
  }
  void FreeWBContainer(IWBNetContainer* wb) override {
    // Searches by address, and erasing the entry destroys the board, so wb must not be used
    // afterwards.
    std::erase_if(boards_, [wb](const auto& e) { return e.second.get() == wb; });
  }
  IWBNetContainer* GetWBContainer(uint32_t wbId) override {
    auto it = boards_.find(wbId);
    return it == boards_.end() ? nullptr : it->second.get();
  }
  void OnLoginRep(uint16_t result) override {
    // The login state is set before the document request goes through the same writer. Result 0
    // means success.
    processor_->GetWriter()->SetLoggedIn(result == 0);
    processor_->GetWriter()->SendGetDoc();
  }
  void OnBye() override {}
  // Destroys the boards, so pointers from Board or GetWBContainer do not survive a cleared
  // document.
  void OnClearDoc() override { boards_.clear(); }
  // As the core: the selection node once the document is in.
  void OnGetDocRep() override {
    // Done before the "doc" event, so a client returned by Joined has already issued its selection
    // insert and later edits follow it.
    processor_->GetDocProcessor()->InsertWBSel(0);
    events.Add("doc");
  }
  void OnSessionCreated() override { processor_->GetWriter()->SendLogin(user_, 0, kRoom.data()); }
  void OnSessionCreateFailed() override { events.Add("create failed"); }
  void OnSessionClosed() override { events.Add("closed"); }
  void OnOperateMsg(const HandlerMsg& m) override {
    (*reinterpret_cast<const std::function<void(Client&)>*>(m.data))(*this);
    // Added last, so that Run does not return while the operation is still using what it captured.
    ops_.Add("done");
  }

  // One notify serves all boards of this client, which is why each line carries the board id.
  LineNotify notify;
  Lines events;

 private:
  Lines ops_;
  int32_t user_;
  CWSessionManager* mgr_ = nullptr;
  IMemoryAllocator* alloc_ = nullptr;
  NoFiles files_;
  std::unique_ptr<MultiWBSessionProcessor> processor_;
  std::unique_ptr<MsgDispatcher> dispatcher_;
  // Owns the boards by id. It is used on the dispatcher thread, apart from the destructor, which
  // clears it after that thread has stopped.
  std::map<uint32_t, std::unique_ptr<WBContainer>> boards_;
  bool ok_ = false;
};

// Holds the server and its clients for one test. Session times are shared by the process, so they
// change before the first session exists and are replaced after the last one has gone.
class WBServerContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionTimes t = GetSessionTimes();
    // Shorter periods let the sessions notice a close sooner, which keeps TearDown quick.
    t.checkPeriod = 100;
    t.ackInterval = 100;
    SetSessionTimes(t);
    ASSERT_TRUE(factory_.ok());
    TestWBServer::Options options;
    // Less than the XML of one board, so the client that joins later has to put its document
    // together from several chunks.
    options.chunkSize = 64;
    ASSERT_TRUE(server_.Start(options));
  }
  void TearDown() override {
    // Clients leave first, while the server can still answer them.
    clients_.clear();
    server_.Stop();
    SetSessionTimes(SessionTimes{});
  }
  // Returns once the document has been loaded, so the caller can use the client's boards at once.
  // The pointer stays good as clients_ grows, since the vector holds the clients by unique_ptr.
  Client* Joined(int32_t user) {
    clients_.push_back(std::make_unique<Client>(&factory_, user));
    Client* c = clients_.back().get();
    EXPECT_TRUE(c->ok());
    EXPECT_TRUE(c->Connect(server_.AddrLink()));
    EXPECT_TRUE(WaitUntil([&] { return c->events.Has("doc"); }));
    return c;
  }

  // Declared first so that the home directory is set before the factory is created and removed
  // after it is gone.
  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  TestWBServer server_{&factory_};
  std::vector<std::unique_ptr<Client>> clients_;
};

TEST_F(WBServerContainerTest, BoardDrawnByOneClientIsTheSameForEveryoneAndForTheServer) {
  // Both join the empty room before anything is drawn, so B hears each change as a separate
  // notify.
  Client* a = Joined(1);
  Client* b = Joined(2);

  uint32_t id = 0;
  std::vector<uint32_t> objIds;
  // The whole drawing is one operation on A's dispatcher thread, so no message from the server is
  // handled between its steps.
  ASSERT_TRUE(a->Run([&](Client& c) {
    auto* wb = static_cast<WBContainer*>(c.AllocWBContainer(0));
    // A failed ASSERT leaves only this lambda; the test itself goes on until its wait for B fails.
    ASSERT_NE(wb, nullptr);
    // The id was chosen by the new board, and B and the server are expected to know the board by
    // the same one.
    id = wb->GetId();
    wb->OnLocalOpenWithName("Plan");
    wb->OnLocalOpen();
    auto* pencil = static_cast<WBPencilGraphics*>(CreateGraphicsObj(kWBTypePencil));
    pencil->points = {{1, 1}, {20, 30}, {40, 10}};
    auto* rect = static_cast<WBRectGraphics*>(CreateGraphicsObj(kWBTypeRect));
    SetRectPoints(rect, WBRect{10, 20, 110, 70});
    auto* text = static_cast<WBTextGraphics*>(CreateGraphicsObj(kWBTypeText));
    SetRectPoints(text, WBRect{0, 0, 50, 20});
    text->text = "hello";
    for (WBGraphicsObj* obj : std::initializer_list<WBGraphicsObj*>{pencil, rect, text}) {
      // The ids are noted before the objects are handed over with OnLocalAddObject; from here on
      // the test refers to them by id and does not free them.
      objIds.push_back(obj->id);
      wb->OnLocalAddObject(1, obj);
    }
    std::unique_ptr<WBGraphicsObj> change(CreateGraphicsObj(kWBTypePencil));
    // The new object takes the pencil's id, so the change lands on the pencil already on the page.
    // The unique_ptr keeps this object with the test, which frees it when the lambda ends.
    change->id = objIds[0];
    static_cast<WBPencilGraphics*>(change.get())->points = {{5, 5}, {6, 6}};
    wb->OnLocalModifyObject(1, change.get());
    wb->OnLocalDelObject(1, objIds[1]);
    wb->OnLocalSetCurZoom(150);
    // The argument selects a turn and is not an angle: 0 takes the board from 0 to 90, as the
    // expected lines show, and the 1 that B uses later takes it back to 0.
    wb->OnLocalSetRotateAngle(0);
    wb->OnLocalSetBkColorIndex(3);
    wb->OnLocalSetScroll({7, -7});
    // Must stay the last step, because the wait below takes its "active" line as the end of the
    // drawing.
    wb->OnLocalSetActive(1);
  }));
  const std::string n = std::to_string(id);
  // Changes arrive in the order they were made, so once this line is there the earlier ones are
  // too and the list can be compared whole.
  ASSERT_TRUE(WaitUntil([&] { return b->notify.lines.Has("active " + n); }));
  // The first five lines come from opening the board, including colour index 0 and scroll 0,0.
  // Then come the three objects, the changed pencil (objIds[0]), the removed rectangle (objIds[1])
  // and the settings in the order of the calls.
  EXPECT_EQ(b->notify.lines.Get(),
            (std::vector<std::string>{"add " + n + " Plan", "init " + n, "ready " + n, "bk " + n + " 0",
                                      "scroll " + n + " 0,0", "obj+ " + n + " 1 " + std::to_string(objIds[0]),
                                      "obj+ " + n + " 1 " + std::to_string(objIds[1]),
                                      "obj+ " + n + " 1 " + std::to_string(objIds[2]),
                                      "obj~ " + n + " 1 " + std::to_string(objIds[0]),
                                      "obj- " + n + " 1 " + std::to_string(objIds[1]), "zoom " + n + " 150",
                                      "rotate " + n + " 90", "bk " + n + " 3", "scroll " + n + " 7,-7",
                                      "active " + n}));

  // B turns the board back; A hears it.
  ASSERT_TRUE(b->Run([&](Client& c) { c.Board(id)->OnLocalSetRotateAngle(1); }));
  // Waiting for A matters for the comparison below: B's board has turned once Run returns, A's
  // only when the message has been handled.
  ASSERT_TRUE(WaitUntil([&] { return a->notify.lines.Has("rotate " + n + " 0"); }));

  const std::string item = a->WholeItem(id);
  // Equal text means equal objects, points and settings, which the notify lines alone do not show.
  EXPECT_EQ(b->WholeItem(id), item);
  const std::string doc = server_.Document(kRoom);
  // The server's copy must contain the board character for character; both texts are printed if it
  // does not.
  EXPECT_NE(doc.find(item), std::string::npos) << doc << "\n" << item;
  // Sel is written as a signed number, so an id above 2147483647 appears negative: 4294967295
  // would read "-1". Without the cast the test would look for the wrong text.
  EXPECT_NE(doc.find("<WBSel Sel=\"" + std::to_string(static_cast<int32_t>(id)) + "\" />"), std::string::npos)
      << doc;

  // A client joining later loads the board from the document in chunks.
  Client* c = Joined(3);
  // C never saw the single edits, so this shows that the stored document alone is enough to
  // rebuild the board.
  EXPECT_EQ(c->WholeItem(id), item);
  const auto heard = c->notify.lines.Get();
  // An ASSERT, so that heard[0] below is not read from an empty list.
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(heard[0], "add " + n + " Plan");
  // The selection is kept outside the board's item, so WholeItem does not cover it and it is
  // checked by its own line.
  EXPECT_TRUE(c->notify.lines.Has("active " + n));
}

}  // namespace
