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
#include <string>
#include <vector>

#include "multiwhiteboard/wbcontainer.h"
#include "wbclients.h"

namespace {

using namespace multiwhiteboard;
using servers::whiteboard::WBServer;
using testing_support::WaitUntil;
using wbserver_testing::Lines;

const WBServer::RoomId kRoom = {0x21, 0x43, 0x65, 0x87, 0xa9, 0xcb, 0xed, 0x0f,
                                    0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};

// The notify calls that carry whiteboard changes, one line each (called on
// the dispatcher thread).
class LineNotify : public WBNotifyIgnoringAll {
 public:
  void OnAddWB(uint32_t id, const char* name, uint32_t) override { Add("add", id, name); }
  void OnInitWB(uint32_t id, const WBItemData*) override { Add("init", id); }
  void OnWBReady(uint32_t id) override { Add("ready", id); }
  void OnActiveWB(uint32_t id) override { Add("active", id); }
  void OnCloseWB(uint32_t id) override { Add("close", id); }
  void OnSetScrollPosition(uint32_t id, WBPoint pt) override {
    Add("scroll", id, std::to_string(pt.x) + "," + std::to_string(pt.y));
  }
  void OnSetWBBkColor(uint32_t id, uint32_t index, uint32_t) override { Add("bk", id, std::to_string(index)); }
  void OnSetCurZoom(uint32_t id, int32_t zoom) override { Add("zoom", id, std::to_string(zoom)); }
  void OnSetRotateAngle(uint32_t id, int32_t angle) override { Add("rotate", id, std::to_string(angle)); }
  void OnSetCurPage(uint32_t id, int32_t page) override { Add("page", id, std::to_string(page)); }
  void OnAction(uint32_t id, const char* name) override { Add("action", id, name); }
  void OnSetIndicator(uint32_t id, WBPoint) override { Add("indicator", id); }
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
  void Add(const char* what, uint32_t id, const std::string& more = "") {
    lines.Add(std::string(what) + " " + std::to_string(id) + (more.empty() ? "" : " " + more));
  }
};

// No files move in these tests.
class NoFiles : public IMultiWBFileManager {
 public:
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
class Client : public wbserver_testing::WBClient {
 public:
  Client(IComponentFactory* factory, int32_t user, const WBServer::RoomId& room)
      : WBClient(factory, user, room) {
    Start(std::make_unique<MultiWBSessionProcessor>());
  }
  ~Client() override {
    StopDispatcher();
    boards_.clear();
    Shutdown();
  }

  // Runs op on the dispatcher thread and waits for it.
  bool Run(const std::function<void(Client&)>& op) {
    return OnDispatcher([&] { op(*this); });
  }
  // On the dispatcher thread.
  WBContainer* Board(uint32_t wbId) { return static_cast<WBContainer*>(GetWBContainer(wbId)); }
  std::string WholeItem(uint32_t wbId) {
    std::string text;
    Run([&](Client& c) {
      TiXmlElement e("WBItem");
      if (WBContainer* wb = c.Board(wbId)) WriteWBItemXml(wbId, *wb->GetItemData(), &e);
      text = PrintXml(e);
    });
    return text;
  }

  // IMultiWBContainer; 0 makes a board with a new id.
  IWBNetContainer* AllocWBContainer(uint32_t wbId) override {
    if (auto* known = GetWBContainer(wbId)) return known;
    auto wb = std::make_unique<WBContainer>(wbId);
    if (!wb->Init(nullptr, processor_->GetDocProcessor(), &files_, WB_OPENMODE_NETSHARE, &notify)) return nullptr;
    auto& slot = boards_[wb->GetId()];
    slot = std::move(wb);
    return slot.get();
  }
  void FreeWBContainer(IWBNetContainer* wb) override {
    std::erase_if(boards_, [wb](const auto& e) { return e.second.get() == wb; });
  }
  IWBNetContainer* GetWBContainer(uint32_t wbId) override {
    auto it = boards_.find(wbId);
    return it == boards_.end() ? nullptr : it->second.get();
  }
  void OnClearDoc() override { boards_.clear(); }
  // As the core: the selection node once the document is in.
  void OnGetDocRep() override {
    processor_->GetDocProcessor()->InsertWBSel(0);
    WBClient::OnGetDocRep();
  }

  LineNotify notify;

 private:
  NoFiles files_;
  std::map<uint32_t, std::unique_ptr<WBContainer>> boards_;
};

class WBServerContainerTest : public wbserver_testing::WBClientsTest<Client> {
 protected:
  WBServerContainerTest() : WBClientsTest(kRoom, 64) {}

  // Selection nodes the server has taken in from the clients.
  size_t SelectionInserts() const {
    size_t n = 0;
    for (const auto& r : server_.Records()) {
      const std::string text(r.message.begin(), r.message.end());
      if (!r.sent && !r.refused && r.code == kWBMsgInsertNode && text.find("<WBSel ") != std::string::npos) ++n;
    }
    return n;
  }
};

TEST_F(WBServerContainerTest, BoardDrawnByOneClientIsTheSameForEveryoneAndForTheServer) {
  Client* a = Joined(1);
  Client* b = Joined(2);
  // Each client puts an empty selection into the document once it has it.
  // The two sessions reach the server independently: B's may come after
  // anything A sends next, and would then undo A's choice of board. Both are
  // in before A draws.
  ASSERT_TRUE(WaitUntil([&] { return SelectionInserts() == 2; })) << SelectionInserts();

  uint32_t id = 0;
  std::vector<uint32_t> objIds;
  ASSERT_TRUE(a->Run([&](Client& c) {
    auto* wb = static_cast<WBContainer*>(c.AllocWBContainer(0));
    ASSERT_NE(wb, nullptr);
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
      objIds.push_back(obj->id);
      wb->OnLocalAddObject(1, obj);
    }
    std::unique_ptr<WBGraphicsObj> change(CreateGraphicsObj(kWBTypePencil));
    change->id = objIds[0];
    static_cast<WBPencilGraphics*>(change.get())->points = {{5, 5}, {6, 6}};
    wb->OnLocalModifyObject(1, change.get());
    wb->OnLocalDelObject(1, objIds[1]);
    wb->OnLocalSetCurZoom(150);
    wb->OnLocalSetRotateAngle(0);
    wb->OnLocalSetBkColorIndex(3);
    wb->OnLocalSetScroll({7, -7});
    wb->OnLocalSetActive(1);
  }));
  const std::string n = std::to_string(id);
  ASSERT_TRUE(WaitUntil([&] { return b->notify.lines.Has("active " + n); }));
  EXPECT_EQ(b->notify.lines.Get(),
            (std::vector<std::string>{"add " + n + " Plan", "init " + n, "ready " + n, "bk " + n + " 0",
                                      "indicator " + n, "scroll " + n + " 0,0", "obj+ " + n + " 1 " + std::to_string(objIds[0]),
                                      "obj+ " + n + " 1 " + std::to_string(objIds[1]),
                                      "obj+ " + n + " 1 " + std::to_string(objIds[2]),
                                      "obj~ " + n + " 1 " + std::to_string(objIds[0]),
                                      "obj- " + n + " 1 " + std::to_string(objIds[1]), "zoom " + n + " 150",
                                      "rotate " + n + " 90", "bk " + n + " 3", "scroll " + n + " 7,-7",
                                      "active " + n}));

  // B turns the board back; A hears it.
  ASSERT_TRUE(b->Run([&](Client& c) { c.Board(id)->OnLocalSetRotateAngle(1); }));
  ASSERT_TRUE(WaitUntil([&] { return a->notify.lines.Has("rotate " + n + " 0"); }));

  const std::string item = a->WholeItem(id);
  EXPECT_EQ(b->WholeItem(id), item);
  // The server applies a change before passing it on, so B's hearing of it
  // means the document has it; waited for all the same, with the document
  // shown when it never comes.
  const std::string sel = "<WBSel Sel=\"" + std::to_string(static_cast<int32_t>(id)) + "\" />";
  EXPECT_TRUE(WaitUntil([&] { return server_.Document(kRoom).find(sel) != std::string::npos; }))
      << server_.Document(kRoom);
  const std::string doc = server_.Document(kRoom);
  EXPECT_NE(doc.find(item), std::string::npos) << doc << "\n" << item;

  // A client joining later loads the board from the document in chunks.
  Client* c = Joined(3);
  EXPECT_EQ(c->WholeItem(id), item);
  const auto heard = c->notify.lines.Get();
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(heard[0], "add " + n + " Plan");
  EXPECT_TRUE(WaitUntil([&] { return c->notify.lines.Has("active " + n); }));
}

}  // namespace
