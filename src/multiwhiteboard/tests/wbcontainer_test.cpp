// One whiteboard: its local operations as the node messages the builder
// makes (read back off the session as the server gets them), its network
// operations as record changes and notify calls, its openings and file
// events against a recording file manager, and two whiteboards of one room
// kept equal through the builder and the parser.
#include "multiwhiteboard/wbcontainer.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filetransfer/filelistrecords.h"
#include "framework/guidutil.h"
#include "multiwhiteboard/xmldocmsghandler.h"
#include "multiwhiteboard/wbxmldoc.h"
#include "multiwhiteboard/xmldocmsgprocessor.h"
#include "wbfakes.h"

namespace multiwhiteboard {
namespace {

const GUID kGuid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
const GUID kOtherGuid{0xa0a0a0a0, 0xb0b0, 0xc0c0, {1, 2, 3, 4, 5, 6, 7, 8}};
// kGuid as GuidToString writes it: lower case, in braces, with the eight single bytes 9 to 16
// split as 090a and 0b0c0d0e0f10.
const std::string kGuidText = "{01020304-0506-0708-090a-0b0c0d0e0f10}";

// The text takes 38 characters and a terminator, so 40 bytes are enough.
std::string G(const GUID& g) {
  char text[40] = {};
  WBASELIB::GuidToString(g, text, sizeof(text));
  return text;
}
// Null pointers become the text "(null)", so an unexpected null shows up as a differing line in
// the comparison and does not crash the test.
std::string G(const GUID* g) { return g == nullptr ? "(null)" : G(*g); }
std::string S(const char* s) { return s == nullptr ? "(null)" : s; }
// Compares raw bytes, which works because a GUID's fields fill its 16 bytes without padding.
bool IsZero(const GUID& g) {
  static const GUID zero{};
  return std::memcmp(&g, &zero, sizeof(GUID)) == 0;
}

// Each notify call as one line.
class RecordingNotify : public IMultiWhiteBoardNotify {
 public:
  void OnConnectFail() override { Add("OnConnectFail"); }
  void OnLoginRep(uint32_t r) override { Add("OnLoginRep " + N(r)); }
  void OnLogout(uint32_t r) override { Add("OnLogout " + N(r)); }
  void OnGetDocRep() override { Add("OnGetDocRep"); }
  void OnCloseAllWB() override { Add("OnCloseAllWB"); }
  void OnAddWB(uint32_t id, const char* name, uint32_t type) override {
    Add("OnAddWB " + N(id) + " " + S(name) + " " + N(type));
  }
  // The line holds just the id; the pointer is kept so that a test can check that it is the
  // whiteboard's own record and not a copy.
  void OnInitWB(uint32_t id, const WBItemData* data) override {
    Add("OnInitWB " + N(id));
    lastData = data;
  }
  void OnWBReady(uint32_t id) override { Add("OnWBReady " + N(id)); }
  void OnActiveWB(uint32_t id) override { Add("OnActiveWB " + N(id)); }
  void OnCloseWB(uint32_t id) override { Add("OnCloseWB " + N(id)); }
  void OnSetTotalPage(uint32_t id, uint32_t n) override { Add("OnSetTotalPage " + N(id) + " " + N(n)); }
  void OnSetScrollPosition(uint32_t id, WBPoint pt) override { Add("OnSetScrollPosition " + N(id) + P(pt)); }
  void OnSetWBBkColor(uint32_t id, uint32_t index, uint32_t color) override {
    Add("OnSetWBBkColor " + N(id) + " " + N(index) + " " + N(color));
  }
  void OnSetCurZoom(uint32_t id, int32_t zoom) override { Add("OnSetCurZoom " + N(id) + " " + I(zoom)); }
  void OnSetRotateAngle(uint32_t id, int32_t angle) override { Add("OnSetRotateAngle " + N(id) + " " + I(angle)); }
  void OnSetCurPage(uint32_t id, int32_t page) override { Add("OnSetCurPage " + N(id) + " " + I(page)); }
  void OnMessage(uint32_t id, int32_t page, const char* text) override {
    Add("OnMessage " + N(id) + " " + I(page) + " " + S(text));
  }
  void OnAction(uint32_t id, const char* name) override { Add("OnAction " + N(id) + " " + S(name)); }
  void OnSetIndicator(uint32_t id, WBPoint pt) override { Add("OnSetIndicator " + N(id) + P(pt)); }
  void OnWillRecvFile(uint32_t id, const GUID* g) override { Add("OnWillRecvFile " + N(id) + " " + G(g)); }
  void OnRecvFileProgress(uint32_t id, const GUID* g, int32_t p) override {
    Add("OnRecvFileProgress " + N(id) + " " + G(g) + " " + I(p));
  }
  // The background is kept as a pointer for the same kind of identity check against the page's own
  // picture.
  void OnRecvSubFileComplete(uint32_t id, const GUID* g, uint32_t index, const WBPictureGraphics* bg) override {
    Add("OnRecvSubFileComplete " + N(id) + " " + G(g) + " " + N(index));
    lastBackground = bg;
  }
  void OnRecvFileComplete(uint32_t id, const GUID* g) override { Add("OnRecvFileComplete " + N(id) + " " + G(g)); }
  void OnStopRecvFile(uint32_t id, const GUID* g) override { Add("OnStopRecvFile " + N(id) + " " + G(g)); }
  void OnCanSendFile(uint32_t id, const GUID* g) override { Add("OnCanSendFile " + N(id) + " " + G(g)); }
  void OnSendFileProgress(uint32_t id, const GUID* g, int32_t p) override {
    Add("OnSendFileProgress " + N(id) + " " + G(g) + " " + I(p));
  }
  void OnSendFileComplete(uint32_t id, const GUID* g) override { Add("OnSendFileComplete " + N(id) + " " + G(g)); }
  void OnWBFileConvertProgress(uint32_t id, int32_t p) override { Add("OnWBFileConvertProgress " + N(id) + I(p)); }
  void OnWBFileConvertComplete(uint32_t id) override { Add("OnWBFileConvertComplete " + N(id)); }
  void OnAddWBObject(uint32_t id, int32_t page, const WBGraphicsObj* obj) override {
    Add("OnAddWBObject " + N(id) + " " + I(page) + " " + N(obj->id));
  }
  void OnModifyWBObject(uint32_t id, int32_t page, const WBGraphicsObj* obj) override {
    Add("OnModifyWBObject " + N(id) + " " + I(page) + " " + N(obj->id));
  }
  void OnRemoveWBObject(uint32_t id, int32_t page, uint32_t objId) override {
    Add("OnRemoveWBObject " + N(id) + " " + I(page) + " " + N(objId));
  }

  // Filled in the order of the calls, so comparing the whole list checks order and number as well
  // as content. There is no lock, as these tests make every call on one thread.
  std::vector<std::string> calls;
  const WBItemData* lastData = nullptr;
  const WBPictureGraphics* lastBackground = nullptr;

 private:
  static std::string N(uint32_t v) { return std::to_string(v); }
  static std::string I(int32_t v) { return std::to_string(v); }
  static std::string P(WBPoint pt) { return " " + I(pt.x) + "," + I(pt.y); }
  void Add(std::string s) { calls.push_back(std::move(s)); }
};

// Each file manager call as one line; results set by the test.
class RecordingFileManager : public IMultiWBFileManager {
 public:
  // The two Add calls for local files and the one for remote files answer addResult, so a test can
  // play a file manager that does not record the file. The call is written down either way.
  bool AddLocalMainFile(uint32_t id, const GUID& g, uint8_t own, uint16_t pages, const char* display,
                        const char* folder, const char* name, const char* ext, uint16_t w, uint16_t h) override {
    Add("AddLocalMainFile " + N(id) + " " + G(g) + " " + N(own) + " " + N(pages) + " " + S(display) + " " + S(folder) +
        " " + S(name) + " " + S(ext) + " " + N(w) + " " + N(h));
    return addResult;
  }
  bool AddLocalFile(uint32_t id, const GUID& g, uint8_t own, const char* folder, const char* name) override {
    Add("AddLocalFile " + N(id) + " " + G(g) + " " + N(own) + " [" + S(folder) + "] " + S(name));
    return addResult;
  }
  bool AddRemoteFile(uint32_t id, const GUID& g, uint8_t main, uint8_t limit, const char* link, uint16_t app,
                     uint32_t check) override {
    Add("AddRemoteFile " + N(id) + " " + G(g) + " " + N(main) + " " + N(limit) + " " + S(link) + " " + N(app) + " " +
        N(check));
    return addResult;
  }
  // Fetching and sending succeed whatever addResult says; a test sees from the recorded lines
  // whether they were asked for.
  bool DownloadSubFile(const GUID& g, uint32_t index) override {
    Add("DownloadSubFile " + G(g) + " " + N(index));
    return true;
  }
  bool SendFile(const GUID& g, uint8_t save) override {
    Add("SendFile " + G(g) + " " + N(save));
    return true;
  }
  void RemoveFile(const GUID& g) override { Add("RemoveFile " + G(g)); }
  void CloseWBFiles(uint32_t id) override { Add("CloseWBFiles " + N(id)); }
  // The queries from here on leave no line, so a call to one of them would not show up in the
  // compared lists.
  bool GetWBFiles(uint32_t, std::vector<WBFileInfo>&) override { return true; }
  std::unique_ptr<uint8_t[]> LoadStream(const GUID&, const char*, uint32_t, uint32_t, uint32_t*) override {
    return nullptr;
  }
  bool GetFileInfo(const GUID&, WBFileInfo*) override { return false; }
  bool GetFilePath(const GUID&, const char*, char*, uint32_t) override { return false; }
  void OnFileManagerMsg(const HandlerMsg&) override {}

  std::vector<std::string> calls;
  bool addResult = true;

 private:
  static std::string N(uint32_t v) { return std::to_string(v); }
  void Add(std::string s) { calls.push_back(std::move(s)); }
};

// Whiteboard 7 in network sharing with every right, opened blank as
// "Board" and published.
class SharedBoardTest : public ::testing::Test {
 protected:
  // Opening takes three steps: Init ties the board to its helpers, OnLocalOpenWithName fills the
  // record, and OnLocalOpen tells the notify and publishes. The lists are emptied afterwards so
  // that a test sees just what it causes itself.
  void SetUp() override {
    ASSERT_TRUE(wb.Init(nullptr, &session.processor, &fm, WB_OPENMODE_NETSHARE, &notify));
    ASSERT_TRUE(wb.OnLocalOpenWithName("Board"));
    wb.OnLocalOpen();
    session.clear();
    notify.calls.clear();
    fm.calls.clear();
  }
  // Puts a page straight into the record, without a message or a notify call. Page ids count from
  // 1, so the page with id n sits at index n - 1, and pageCount has to be kept equal to the number
  // of pages.
  void AddPage() {
    WBDocInfo& doc = wb.GetItemData()->doc;
    auto page = std::make_unique<WBPageInfo>();
    page->id = static_cast<uint32_t>(doc.pages.size() + 1);
    doc.pages.push_back(std::move(page));
    doc.pageCount = static_cast<uint32_t>(doc.pages.size());
  }
  WBItemStatus& status() { return wb.GetItemData()->status; }

  // The board is declared last and so destroyed first, while the session, notify and file manager
  // it points to still exist.
  ProcessorOnSession session;
  RecordingNotify notify;
  RecordingFileManager fm;
  WBContainer wb{7};
};

// Returns a bare pointer because the two add calls take the object over when they succeed. Where a
// call just reads the object, as the modify calls do, the test wraps it in a unique_ptr.
WBHandGraphics* Hand(uint32_t id, int32_t x, int32_t y) {
  auto* hand = new WBHandGraphics();
  hand->id = id;
  hand->points = {{x, y}};
  return hand;
}

TEST_F(SharedBoardTest, OpeningPublishesTheWholeWhiteboardOnce) {
  WBContainer other(9);
  ASSERT_TRUE(other.Init(nullptr, &session.processor, &fm, WB_OPENMODE_NETSHARE, &notify));
  // An empty name is replaced by "NULL NAME", and the board starts with a single page of 800 by
  // 1024.
  ASSERT_TRUE(other.OnLocalOpenWithName(""));
  EXPECT_EQ(other.GetName(), "NULL NAME");
  ASSERT_EQ(other.GetItemData()->doc.pages.size(), 1u);
  EXPECT_EQ(other.GetItemData()->doc.pages[0]->pageWidth, 800u);
  EXPECT_EQ(other.GetItemData()->doc.pages[0]->pageHeight, 1024u);
  other.OnLocalOpen();
  EXPECT_EQ(notify.calls, (std::vector<std::string>{"OnInitWB 9", "OnWBReady 9"}));
  EXPECT_EQ(notify.lastData, other.GetItemData());
  // The opening is one message at the root that carries the whole item. Zoom is -1 until someone
  // sets it, and the color attribute holds the index into the colour table, not the colour itself.
  EXPECT_EQ(session.sent(),
            (std::vector<std::string>{
                R"(insert 2 0 [(null)] <WBItem ID="9" Name="NULL NAME"><FileList /><Tool Sel="1" Zoom="-1" />)"
                R"(<Rotate Angle="0" /><BkColor color="0" /><Indicator X="0" Y="0" />)"
                R"(<Doc Count="1" Width="800" Height="1024" Type="1">)"
                R"(<BG Guid="{00000000-0000-0000-0000-000000000000}" Name="" ExName="" /><Page Id="1" /></Doc>)"
                R"(<Scroll ptX="0" ptY="0" /><Action Name="" /></WBItem>)"}));
  // A closed whiteboard does not open again.
  session.clear();
  notify.calls.clear();
  other.Close();
  other.OnLocalOpen();
  EXPECT_TRUE(notify.calls.empty());
  EXPECT_TRUE(session.sent().empty());
}

TEST_F(SharedBoardTest, EachLocalOperationSendsTheBuildersNodeMessage) {
  // The second page gives the page case something to turn to; page 3 is then the first one the
  // document lacks.
  AddPage();
  // The add case hands this object to page 1 and the delete case frees it. In between, the pointer
  // is used to see whether the object on the page has changed.
  auto* stored = Hand(41, 3, 4);
  // The cases run in order on one board, and each starts from the state the one before has left.
  // record is checked after op and tells what the whiteboard's own data must look like, also where
  // no message is expected.
  struct Case {
    const char* name;
    std::function<void()> op;
    std::vector<std::string> messages;
    std::function<bool()> record;
  };
  const std::string item = "WBItem ID=7";
  const Case cases[] = {
      {"background colour",
       [&] { wb.OnLocalSetBkColorIndex(4); },
       {"replace [" + item + R"(/BkColor] <BkColor color="4" />)"},
       [&] { return status().bkColorIndex == 4 && status().bkColor == 0xFAEBFA; }},
      {"background colour outside the table",
       [&] { wb.OnLocalSetBkColorIndex(6); },
       {},
       [&] { return status().bkColorIndex == 4 && status().bkColor == 0xFAEBFA; }},
      {"page",
       [&] { wb.OnLocalSetCurPage(2); },
       {"replace [" + item + R"(/Tool] <Tool Sel="2" Zoom="-1" />)"},
       [&] { return status().curPage == 2; }},
      {"page the document lacks", [&] { wb.OnLocalSetCurPage(3); }, {}, [&] { return status().curPage == 2; }},
      {"page 0", [&] { wb.OnLocalSetCurPage(0); }, {}, [&] { return status().curPage == 2; }},
      {"zoom",
       [&] { wb.OnLocalSetCurZoom(150); },
       {"replace [" + item + R"(/Tool] <Tool Sel="2" Zoom="150" />)"},
       [&] { return status().zoom == 150; }},
      {"rotation",
       [&] { wb.OnLocalSetRotateAngle(0); },
       {"replace [" + item + R"(/Rotate] <Rotate Angle="90" />)"},
       [&] { return status().rotateAngle == 90; }},
      {"scroll",
       [&] {
         // The position is compared with the stored one first: this first call sends, and the same
         // call in the next case sends nothing.
         wb.OnLocalSetScroll({3, -3});
       },
       {"replace [" + item + R"(/Scroll] <Scroll ptX="3" ptY="-3" />)"},
       [&] {
         return status().scroll == WBPoint{3, -3};
       }},
      {"scroll to the stored position",
       [&] {
         wb.OnLocalSetScroll({3, -3});
       },
       {},
       [] { return true; }},
      {"active", [&] { wb.OnLocalSetActive(1); }, {R"(replace [WBSel] <WBSel Sel="7" />)"}, [] { return true; }},
      {"not active", [&] { wb.OnLocalSetActive(0); }, {}, [] { return true; }},
      {"indicator",
       [&] {
         // Negative values are passed through with their sign, as with the scroll position.
         wb.OnLocalSetIndicator({9, -9});
       },
       {"replace [" + item + R"(/Indicator] <Indicator X="9" Y="-9" />)"},
       [&] {
         return status().indicator == WBPoint{9, -9};
       }},
      {"add object",
       [&] { EXPECT_TRUE(wb.OnLocalAddObject(1, stored)); },
       {"insert 2 0 [" + item + R"(/Doc/Page Id=1] <Obj ID="41" Type="9" X="3" Y="4" />)"},
       [&] { return wb.GetPage(1)->objects.size() == 1; }},
      {"modify object",
       [&] {
         // The test keeps the ownership of the change. The board takes over its content into the
         // object already on the page, which is why stored shows the new point afterwards.
         std::unique_ptr<WBHandGraphics> change(Hand(41, 5, 6));
         wb.OnLocalModifyObject(1, change.get());
       },
       {"replace [" + item + R"(/Doc/Page Id=1/Obj ID=41] <Obj ID="41" Type="9" X="5" Y="6" />)"},
       [&] {
         return stored->points[0] == WBPoint{5, 6};
       }},
      {"modify an object the page lacks",
       [&] {
         // Id 42 is not on the page, so there is nothing to replace and no message may go out for
         // it.
         std::unique_ptr<WBHandGraphics> change(Hand(42, 5, 6));
         wb.OnLocalModifyObject(1, change.get());
       },
       {},
       [] { return true; }},
      {"modify on a page the document lacks",
       [&] {
         // Page 5 does not exist, but object 41 does on page 1. Its point must stay at 5, 6, so
         // the page number may not be passed over in the search.
         std::unique_ptr<WBHandGraphics> change(Hand(41, 7, 7));
         wb.OnLocalModifyObject(5, change.get());
       },
       {},
       [&] {
         return stored->points[0] == WBPoint{5, 6};
       }},
      {"delete object",
       [&] { wb.OnLocalDelObject(1, 41); },
       {"delete [" + item + "/Doc/Page Id=1/Obj ID=41]"},
       [&] { return wb.GetPage(1)->objects.empty(); }},
      {"delete it again", [&] { wb.OnLocalDelObject(1, 41); }, {}, [] { return true; }},
      {"upload", [&] { wb.OnLocalUploadDocument(1); }, {}, [] { return true; }},
      {"close", [&] { wb.OnLocalClose(); }, {"delete [" + item + "]"}, [&] { return !wb.IsOpened(); }},
  };
  // The session is emptied for each case while the file manager's calls pile up over all of them
  // and are compared once at the end.
  for (const Case& c : cases) {
    session.clear();
    c.op();
    EXPECT_EQ(session.sent(), c.messages) << c.name;
    EXPECT_TRUE(c.record()) << c.name;
  }
  // The upload names an all-zero GUID, as a blank board has no document file. For the same reason
  // turning to page 2 has not asked for a page to be fetched.
  EXPECT_EQ(fm.calls,
            (std::vector<std::string>{"SendFile {00000000-0000-0000-0000-000000000000} 1", "CloseWBFiles 7"}));
}

TEST_F(SharedBoardTest, NewObjectsNeverRepeatAnIdOfTheirPage) {
  // The first object keeps the id it came with, as nothing else on the page has it.
  ASSERT_TRUE(wb.OnLocalAddObject(1, Hand(50, 1, 1)));
  session.clear();
  WBHandGraphics* second = Hand(50, 2, 2);
  ASSERT_TRUE(wb.OnLocalAddObject(1, second));
  // The board changes the object itself, so its maker has to read the id again after adding it.
  EXPECT_NE(second->id, 50u);
  const auto& objects = wb.GetPage(1)->objects;
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]->id, 50u);
  // The message names the object by the id it now has.
  EXPECT_EQ(session.sent(), (std::vector<std::string>{"insert 2 0 [WBItem ID=7/Doc/Page Id=1] <Obj ID=\"" +
                                                      std::to_string(static_cast<int32_t>(second->id)) +
                                                      R"(" Type="9" X="2" Y="2" />)"}));
  // Deleting one leaves the other.
  wb.OnLocalDelObject(1, second->id);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]->id, 50u);
}

// A change or a deletion that does not reach the session (too large for one
// node message, refused, not logged in) leaves the board as the others have
// it, and the drawer is shown the object as it stands.
TEST_F(SharedBoardTest, ChangesNotSentLeaveTheBoardAsTheOthersHaveIt) {
  // points sets the size of the change, sendResult and loggedIn the way the session turns it down.
  // refusesAll is false for the oversized change, because a deletion carries just a path and would
  // still get through.
  struct Case {
    const char* name;
    int points;  // of the change
    HRESULT sendResult;
    bool loggedIn;
    bool refusesAll;  // a deletion is not sent either
  };
  const Case cases[] = {
      {"over 65,000 bytes", 5000, S_OK, true, false},
      {"refused by the session", 3, static_cast<HRESULT>(0x8000000A), true, true},
      {"not logged in", 3, S_OK, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Added while the session still takes messages, so each round starts with an object that the
    // others have too. The page owns it from here on.
    auto* drawn = new WBPencilGraphics();
    drawn->points = {{4, 4}, {5, 5}};
    ASSERT_TRUE(wb.OnLocalAddObject(1, drawn));
    const uint32_t id = drawn->id;
    // Prints the whole item as XML, so comparing before and after catches a change anywhere in the
    // record, not just in the object.
    auto record = [&] {
      TiXmlElement e("WBItem");
      WriteWBItemXml(7, *wb.GetItemData(), &e);
      return PrintXml(e);
    };
    const std::string before = record();
    session.mgr.sendResult = c.sendResult;
    session.processor.SetLoggedIn(c.loggedIn);
    notify.calls.clear();

    auto change = std::make_unique<WBPencilGraphics>();
    change->id = id;
    // For three points this gives 0,0 then 1,7 then 2,14, none of them a point of the drawn
    // object, so a change that slipped through would show.
    for (int i = 0; i < c.points; ++i) change->points.push_back({i % 797, (i * 7) % 1021});
    wb.OnLocalModifyObject(1, change.get());
    EXPECT_EQ(record(), before);
    const auto& objects = wb.GetPage(1)->objects;
    ASSERT_FALSE(objects.empty());
    ASSERT_EQ(objects.back()->id, id);
    // Kept past the refused calls: a modification works on the object in place, so the pointer can
    // be used again once the session takes messages.
    const auto* stored = static_cast<const WBPencilGraphics*>(objects.back().get());
    EXPECT_EQ(stored->points, (std::vector<WBPoint>{{4, 4}, {5, 5}}));
    // The modify call is told with the stored object, so a display that already shows the new
    // points can go back to the old ones.
    EXPECT_EQ(notify.calls, (std::vector<std::string>{"OnModifyWBObject 7 1 " + std::to_string(id)}));
    if (c.refusesAll) {
      notify.calls.clear();
      // A refused deletion is answered with an add call, because the drawer may have taken the
      // object off the display. The page still holds the very same object, not a new one.
      wb.OnLocalDelObject(1, id);
      EXPECT_EQ(record(), before);
      ASSERT_FALSE(objects.empty());
      EXPECT_EQ(objects.back().get(), stored);
      EXPECT_EQ(notify.calls, (std::vector<std::string>{"OnAddWBObject 7 1 " + std::to_string(id)}));
    }
    // Both switches go back here, for the calls below and for the next round, which has to add its
    // object first.
    session.mgr.sendResult = S_OK;
    session.processor.SetLoggedIn(true);
    // Once the session takes them again, both go through.
    session.clear();
    change->points = {{9, 9}, {8, 8}};
    wb.OnLocalModifyObject(1, change.get());
    EXPECT_EQ(stored->points, (std::vector<WBPoint>{{9, 9}, {8, 8}}));
    wb.OnLocalDelObject(1, id);
    // One message for the modification and one for the deletion.
    EXPECT_EQ(session.sent().size(), 2u);
    EXPECT_TRUE(std::none_of(objects.begin(), objects.end(), [&](const auto& o) { return o->id == id; }));
  }
}

TEST_F(SharedBoardTest, ObjectsThePageCannotKeepAreFreed) {
  // Pages outside the document (under ASan a kept reference would leak).
  EXPECT_FALSE(wb.OnLocalAddObject(0, Hand(1, 1, 1)));
  // The blank board has just page 1, so page 2 is refused like page 0. OnLocalAddObject takes the
  // object over as soon as it is called, also when it returns false, and has to free it then; the
  // test must not touch it again.
  EXPECT_FALSE(wb.OnLocalAddObject(2, Hand(1, 1, 1)));
  EXPECT_FALSE(wb.OnLocalAddObject(1, nullptr));
  // A picture whose file is not a picture is refused before any file is
  // recorded.
  auto* notPicture = static_cast<WBPictureGraphics*>(CreateGraphicsObj(kWBTypePicture));
  // The extension decides, not the content: the file does not have to exist.
  notPicture->fileName = "/tmp/pics/notes.txt";
  SetRectPoints(notPicture, WBRect{0, 0, 10, 10});
  EXPECT_FALSE(wb.OnLocalAddObject(1, notPicture));
  auto* noDot = static_cast<WBPictureGraphics*>(CreateGraphicsObj(kWBTypePicture));
  // The dot is in the folder's name and the file itself has no extension, so this must be refused
  // as well.
  noDot->fileName = "/tmp/pics.d/picture";
  SetRectPoints(noDot, WBRect{0, 0, 10, 10});
  EXPECT_FALSE(wb.OnLocalAddObject(1, noDot));
  EXPECT_TRUE(wb.GetPage(1)->objects.empty());
  EXPECT_TRUE(session.sent().empty());
  EXPECT_TRUE(fm.calls.empty());
}

TEST_F(SharedBoardTest, PictureObjectsRecordAndSendTheirFile) {
  // In calls, G stands for the picture's GUID, which is not known until the object is made.
  // fileName is what the object holds afterwards: the name without its folder.
  struct Case {
    const char* path;
    bool recorded;
    std::vector<std::string> calls;
    std::string fileName;
  };
  const Case cases[] = {
      {"/tmp/pics/Photo.PNG", true, {"AddLocalFile 7 G 1 [/tmp/pics/] Photo.PNG", "SendFile G 0"}, "Photo.PNG"},
      {"cat.jpeg", true, {"AddLocalFile 7 G 1 [] cat.jpeg", "SendFile G 0"}, "cat.jpeg"},
      // A file the manager does not record is not sent; the object stays.
      {"/a/b.gif", false, {"AddLocalFile 7 G 1 [/a/] b.gif"}, "b.gif"},
  };
  size_t kept = 0;
  for (const Case& c : cases) {
    fm.calls.clear();
    // Makes the file manager refuse the third picture. That keeps SendFile from being called, but
    // not the object from being added.
    fm.addResult = c.recorded;
    auto* picture = static_cast<WBPictureGraphics*>(CreateGraphicsObj(kWBTypePicture));
    picture->fileName = c.path;
    SetRectPoints(picture, WBRect{0, 0, 8, 6});
    // The factory has already given the picture a GUID, and adding it must keep that one, since
    // both file calls are compared with it.
    const std::string guid = G(picture->fileGuid);
    ASSERT_TRUE(wb.OnLocalAddObject(1, picture)) << c.path;
    ++kept;
    std::vector<std::string> expected;
    // line is a copy, so the table stays as it is. In "SendFile G 0" the three characters " G "
    // give way to the GUID with a space on either side.
    for (std::string line : c.calls) expected.push_back(line.replace(line.find(" G "), 3, " " + guid + " "));
    EXPECT_EQ(fm.calls, expected) << c.path;
    EXPECT_EQ(picture->fileName, c.fileName);
    EXPECT_EQ(wb.GetPage(1)->objects.size(), kept);
  }
  // The stream names the file by its own name.
  ASSERT_EQ(session.sent().size(), 3u);
  EXPECT_NE(session.sent()[0].find(R"(Name="Photo.PNG" Pos="0" Len="0")"), std::string::npos) << session.sent()[0];
}

// Publishing needs three things together: the network sharing mode, a document processor, and
// right 1 or right 2. The other cases each take one of them away and expect silence from the very
// first message.
TEST(WBContainerTest, NothingIsPublishedWithoutTheRightOrTheSession) {
  struct Case {
    const char* name;
    uint32_t openMode;
    uint32_t accessMode;
    bool withProcessor;
    bool publishes;
  };
  const Case cases[] = {
      {"local", WB_OPENMODE_LOCAL, WB_ACCESS_ALL, true, false},
      {"no rights", WB_OPENMODE_NETSHARE, 0, true, false},
      {"only right 4", WB_OPENMODE_NETSHARE, 4, true, false},
      {"no processor", WB_OPENMODE_NETSHARE, WB_ACCESS_ALL, false, false},
      {"right 1", WB_OPENMODE_NETSHARE, 1, true, true},
      {"right 2", WB_OPENMODE_NETSHARE, 2, true, true},
  };
  for (const Case& c : cases) {
    ProcessorOnSession session;
    RecordingNotify notify;
    RecordingFileManager fm;
    WBContainer wb(3);
    // The case without a processor still gets through Init, since a board not yet in network
    // sharing may do without one.
    ASSERT_TRUE(wb.Init(nullptr, c.withProcessor ? &session.processor : nullptr, &fm, c.openMode, &notify));
    ASSERT_TRUE(wb.OnLocalOpenWithName("b"));
    // The rights are set before OnLocalOpen, so they already decide whether the opening message
    // goes out.
    wb.SetAccessMode(c.accessMode);
    wb.OnLocalOpen();
    wb.OnLocalSetCurPage(1);
    wb.OnLocalSetCurZoom(120);
    wb.OnLocalSetRotateAngle(0);
    wb.OnLocalSetBkColorIndex(1);
    wb.OnLocalSetScroll({1, 1});
    wb.OnLocalSetActive(1);
    wb.OnLocalSetIndicator({2, 2});
    wb.OnLocalAddObject(1, Hand(5, 1, 1));
    std::unique_ptr<WBHandGraphics> change(Hand(5, 2, 2));
    wb.OnLocalModifyObject(1, change.get());
    wb.OnLocalDelObject(1, 5);
    wb.OnLocalClose();
    // Twelve calls, twelve messages: open, page, zoom, rotation, background, scroll, active,
    // indicator, add, modify, delete and close. The page call sends even though page 1 is already
    // the current one.
    EXPECT_EQ(session.sent().size(), c.publishes ? 12u : 0u) << c.name;
    if (!c.publishes) {
      // The zoom and indicator stay the document's; rotation, scroll and
      // background follow the user.
      const WBItemStatus& s = wb.GetItemData()->status;
      EXPECT_EQ(s.zoom, -1) << c.name;
      EXPECT_EQ(s.indicator, (WBPoint{0, 0})) << c.name;
      EXPECT_EQ(s.rotateAngle, 90) << c.name;
      EXPECT_EQ(s.scroll, (WBPoint{1, 1})) << c.name;
      EXPECT_EQ(s.bkColorIndex, 1u) << c.name;
    }
  }
}

TEST(WBContainerTest, LocalPageChangeInLocalModeLeavesTheRecord) {
  RecordingNotify notify;
  RecordingFileManager fm;
  WBContainer wb(3);
  ASSERT_TRUE(wb.Init(nullptr, nullptr, &fm, WB_OPENMODE_LOCAL, &notify));
  ASSERT_TRUE(wb.OnLocalOpenWithName("b"));
  auto page = std::make_unique<WBPageInfo>();
  page->id = 2;
  wb.GetItemData()->doc.pages.push_back(std::move(page));
  // Outside network sharing the record's current page stays at 1, and no page is fetched through
  // the file manager.
  wb.OnLocalSetCurPage(2);
  EXPECT_EQ(wb.GetItemData()->status.curPage, 1u);
  EXPECT_TRUE(fm.calls.empty());
}

// Direction 0 adds 90 degrees and 1 takes 90 away; any other value, such as 2, adds nothing. The
// remainder by 360 keeps its sign, so 0 turned back gives -90 and not 270, while -270 turned back
// reaches -360 and becomes 0.
TEST(WBContainerTest, RotationTurnsByTheStepAndWrapsBelowAFullTurn) {
  struct Case {
    // A value from the document can be any 32-bit number, so the sum has to be made in 64 bits:
    // 2147483647 plus 90 leaves 217, and the lowest value minus 90 leaves -218.
    int32_t start;
    uint32_t direction;
    int32_t expected;
  };
  const Case cases[] = {
      {270, 0, 0},
      {-270, 1, 0},
      {0, 1, -90},
      {0, 0, 90},
      {180, 0, 270},
      {-180, 1, -270},
      {90, 2, 90},
      // Angles from the document at the ends of the range do not overflow.
      {INT32_MAX, 0, static_cast<int32_t>((int64_t{INT32_MAX} + 90) % 360)},
      {INT32_MIN, 1, static_cast<int32_t>((int64_t{INT32_MIN} - 90) % 360)},
  };
  for (const Case& c : cases) {
    ProcessorOnSession session;
    RecordingNotify notify;
    RecordingFileManager fm;
    WBContainer wb(3);
    ASSERT_TRUE(wb.Init(nullptr, &session.processor, &fm, WB_OPENMODE_NETSHARE, &notify));
    // Written straight into the record, as the local call can turn by one step but cannot set an
    // angle.
    wb.GetItemData()->status.rotateAngle = c.start;
    wb.OnLocalSetRotateAngle(c.direction);
    EXPECT_EQ(wb.GetItemData()->status.rotateAngle, c.expected) << c.start << " " << c.direction;
    // Published also when unchanged.
    ASSERT_EQ(session.sent().size(), 1u);
    EXPECT_EQ(session.sent()[0],
              "replace [WBItem ID=3/Rotate] <Rotate Angle=\"" + std::to_string(c.expected) + "\" />");
  }
}

TEST(WBContainerTest, IdsAreNewUnlessGiven) {
  std::vector<uint32_t> ids;
  // Each board is destroyed at once, so an id must not come back when its board is gone either.
  for (int i = 0; i < 1000; ++i) ids.push_back(WBContainer().GetId());
  std::sort(ids.begin(), ids.end());
  // After sorting, equal ids would stand next to each other, so finding no such pair proves that
  // all 1000 differ.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(WBContainer(77).GetId(), 77u);
  EXPECT_EQ(WBContainer(77).GetItemData()->status.bkColor, 0xFFFFFFu);
}

TEST(WBContainerTest, InitRefusesWhatItCannotWorkWithout) {
  ProcessorOnSession session;
  RecordingNotify notify;
  RecordingFileManager fm;
  {
    WBContainer wb(1);
    // A refused Init leaves the board as it was: the same object is tried again with other
    // arguments and accepted. The notify and the file manager are both required, while the first
    // argument may be null.
    EXPECT_FALSE(wb.Init(nullptr, &session.processor, &fm, 2, nullptr));
    EXPECT_FALSE(wb.Init(nullptr, &session.processor, nullptr, 2, &notify));
    // The processor may be missing here, because the board is not yet in network sharing when Init
    // looks.
    EXPECT_TRUE(wb.Init(nullptr, nullptr, &fm, 2, &notify));
    // Once in network sharing, a document processor is needed.
    EXPECT_FALSE(wb.Init(nullptr, nullptr, &fm, 2, &notify));
    EXPECT_TRUE(wb.Init(nullptr, &session.processor, &fm, 2, &notify));
  }
  WBContainer wb(1);
  // Null and empty are different: null leaves the name empty, while an empty text is replaced by
  // "NULL NAME".
  wb.SetName(nullptr);
  EXPECT_EQ(wb.GetName(), "");
  wb.SetName("");
  EXPECT_EQ(wb.GetItemData()->status.name, "NULL NAME");
  // A name longer than the record holds is cut, never inside a character.
  std::string longName(kWBNameMaxBytes - 1, 'a');
  longName += "\xE7\x99\xBD";
  // The text is two bytes too long. One byte of the three-byte character would still fit under the
  // limit, but it would be a broken piece, so the whole character goes.
  wb.SetName(longName.c_str());
  EXPECT_EQ(wb.GetItemData()->status.name, std::string(kWBNameMaxBytes - 1, 'a'));
}

// -- network operations --

TEST_F(SharedBoardTest, EachNetworkOperationUpdatesTheRecordAndTellsTheNotifyOnce) {
  WBItemData* data = wb.GetItemData();
  // With a document file known, the page change below also has to ask the file manager for that
  // page.
  data->doc.docGuid = kGuid;
  AddPage();
  // The page owns the object after the add. The pointer stays good until the delete case and shows
  // whether a received change has reached the object.
  auto* mine = Hand(60, 1, 1);
  ASSERT_TRUE(wb.OnNetAddObject(1, mine));
  notify.calls.clear();
  fm.calls.clear();
  // As with the local operations, the cases build on each other. Repeating a page, zoom or
  // rotation tells the notify nothing, but a repeated background is told again, and an index
  // outside the table is stored while the old colour stays.
  struct Case {
    const char* name;
    std::function<void()> op;
    std::vector<std::string> calls;
    std::function<bool()> record;
  };
  const Case cases[] = {
      {"open",
       [&] { wb.OnNetOpen(); },
       {"OnAddWB 7 Board 1", "OnInitWB 7", "OnWBReady 7"},
       [&] { return wb.IsOpened(); }},
      {"background",
       [&] { wb.OnNetSetBkColorIndex(3); },
       {"OnSetWBBkColor 7 3 16446433"},
       [&] { return data->status.bkColorIndex == 3 && data->status.bkColor == 0xFAF3E1; }},
      {"same background", [&] { wb.OnNetSetBkColorIndex(3); }, {"OnSetWBBkColor 7 3 16446433"}, [] { return true; }},
      {"background outside the table keeps the colour",
       [&] { wb.OnNetSetBkColorIndex(9); },
       {"OnSetWBBkColor 7 9 16446433"},
       [&] { return data->status.bkColorIndex == 9; }},
      {"page", [&] { wb.OnSetCurPage(2); }, {"OnSetCurPage 7 2"}, [&] { return data->status.curPage == 2; }},
      {"same page", [&] { wb.OnSetCurPage(2); }, {}, [] { return true; }},
      {"zoom", [&] { wb.OnNetSetCurZoom(120); }, {"OnSetCurZoom 7 120"}, [&] { return data->status.zoom == 120; }},
      {"same zoom", [&] { wb.OnNetSetCurZoom(120); }, {}, [] { return true; }},
      {"rotation",
       [&] { wb.OnNetSetRotateAngle(-90); },
       {"OnSetRotateAngle 7 -90"},
       [&] { return data->status.rotateAngle == -90; }},
      {"same rotation", [&] { wb.OnNetSetRotateAngle(-90); }, {}, [] { return true; }},
      {"scroll",
       [&] {
         wb.OnNetSetScroll({4, 5});
       },
       {"OnSetScrollPosition 7 4,5"},
       [&] {
         return data->status.scroll == WBPoint{4, 5};
       }},
      {"active", [&] { wb.OnNetActive(); }, {"OnActiveWB 7"}, [] { return true; }},
      {"empty action", [&] { wb.OnNetAction(""); }, {}, [] { return true; }},
      {"action", [&] { wb.OnNetAction("next"); }, {"OnAction 7 next"}, [] { return true; }},
      {"indicator",
       [&] {
         wb.OnNetSetIndicator({-1, 8});
       },
       {"OnSetIndicator 7 -1,8"},
       [&] {
         return data->status.indicator == WBPoint{-1, 8};
       }},
      {"add",
       [&] { EXPECT_TRUE(wb.OnNetAddObject(2, Hand(61, 0, 0))); },
       {"OnAddWBObject 7 2 61"},
       [&] { return wb.GetPage(2)->objects.size() == 1; }},
      {"add to a page the document lacks",
       [&] {
         // The network add leaves a refused object with its caller, unlike the local add, so here
         // the test has to free it. Releasing the pointer without that would leak it.
         std::unique_ptr<WBHandGraphics> stray(Hand(62, 0, 0));
         EXPECT_FALSE(wb.OnNetAddObject(3, stray.get()));
       },
       {},
       [] { return true; }},
      {"modify",
       [&] {
         // The received object stays the test's own; its points are taken over into the object of
         // the same id on the page.
         std::unique_ptr<WBHandGraphics> received(Hand(60, 9, 9));
         wb.OnNetModifyObject(1, received.get());
       },
       {"OnModifyWBObject 7 1 60"},
       [&] {
         return mine->points[0] == WBPoint{9, 9};
       }},
      {"delete an unknown object",
       [&] { wb.OnNetDelObject(1, 999); },
       {"OnRemoveWBObject 7 1 999"},
       [&] { return wb.GetPage(1)->objects.size() == 1; }},
      {"delete",
       [&] { wb.OnNetDelObject(1, 60); },
       {"OnRemoveWBObject 7 1 60"},
       [&] { return wb.GetPage(1)->objects.empty(); }},
      {"remove a file",
       [&] { wb.OnNetRemoveWBFile(kOtherGuid); },
       {"OnStopRecvFile 7 " + G(kOtherGuid)},
       [] { return true; }},
      {"close", [&] { wb.OnNetClose(); }, {"OnCloseWB 7"}, [&] { return !wb.IsOpened(); }},
  };
  // The notify's list is emptied for each case, but the file manager's is kept for the check after
  // the loop.
  for (const Case& c : cases) {
    notify.calls.clear();
    c.op();
    EXPECT_EQ(notify.calls, c.calls) << c.name;
    EXPECT_TRUE(c.record()) << c.name;
  }
  // Page 2 is fetched as sub file 1, since sub files count from 0 and pages from 1. It is asked
  // for once, because turning to the same page again does nothing. The other two calls come from
  // removing a file and from closing.
  EXPECT_EQ(fm.calls, (std::vector<std::string>{"DownloadSubFile " + kGuidText + " 1", "RemoveFile " + G(kOtherGuid),
                                                "CloseWBFiles 7"}));
  // Changes from the server are never sent back.
  EXPECT_TRUE(session.sent().empty());
}

TEST_F(SharedBoardTest, AnnouncedFilesAreFetchedFromTheCurrentPage) {
  WBDocInfo& doc = wb.GetItemData()->doc;
  doc.docGuid = kGuid;
  struct Case {
    const char* name;
    // The expected line shows two flags after the GUID. The first is 1 when the file is the
    // board's document. The second is 1 just when that document also has several pages and type 1.
    uint32_t pages;
    uint32_t docType;
    GUID file;
    std::string addRemote;
  };
  const Case cases[] = {
      {"document of pages", 3, 1, kGuid, "AddRemoteFile 7 " + kGuidText + " 1 1 TCP:h:1; 70 5"},
      {"document in one piece", 3, 2, kGuid, "AddRemoteFile 7 " + kGuidText + " 1 0 TCP:h:1; 70 5"},
      {"single page", 1, 1, kGuid, "AddRemoteFile 7 " + kGuidText + " 1 0 TCP:h:1; 70 5"},
      {"another file", 3, 1, kOtherGuid, "AddRemoteFile 7 " + G(kOtherGuid) + " 0 0 TCP:h:1; 70 5"},
  };
  for (const Case& c : cases) {
    doc.pageCount = c.pages;
    doc.docType = c.docType;
    // Page 2 is current, so sub file 1 is asked for at once. The same index is used for a file
    // that is not the document.
    wb.GetItemData()->status.curPage = 2;
    fm.calls.clear();
    notify.calls.clear();
    wb.OnNetRecvWBFile(c.file, "TCP:h:1;", 70, 5);
    EXPECT_EQ(notify.calls, (std::vector<std::string>{"OnWillRecvFile 7 " + G(c.file)})) << c.name;
    EXPECT_EQ(fm.calls, (std::vector<std::string>{c.addRemote, "DownloadSubFile " + G(c.file) + " 1"})) << c.name;
  }
  // Only the document's own file names where it lives.
  ASSERT_NE(wb.GetRemoteSource(), nullptr);
  EXPECT_EQ(wb.GetRemoteSource()->link, "TCP:h:1;");
  EXPECT_EQ(wb.GetRemoteSource()->appId, 70);
  EXPECT_EQ(wb.GetRemoteSource()->checkCode, 5u);
  // Its pages then come with the page changes the user makes.
  fm.calls.clear();
  // The user turns to page 1, whose sub file is 0. The source stored from the announcement is
  // enough for that; no new AddRemoteFile is made.
  wb.OnLocalSetCurPage(1);
  EXPECT_EQ(fm.calls, (std::vector<std::string>{"DownloadSubFile " + kGuidText + " 0"}));
}

// -- opening --

FileListItem Item(const wchar_t* display, const wchar_t* file, uint32_t size, uint16_t count, uint16_t w, uint16_t h) {
  // Zeroing the whole item first matters for the names: wcsncpy writes no terminator when the text
  // fills its count, so the end has to be there already.
  FileListItem item{};
  item.guidFile = kGuid;
  std::wcsncpy(item.strFileDisplayName, display, 1039);
  std::wcsncpy(item.strFileName, file, 1039);
  std::wcsncpy(item.strFileExName, L"pdf", 15);
  item.dwFileSize = size;
  // Larger than a signed 32-bit number can hold, to show both ways of writing it: 4294967294 in
  // the file manager's line and -2 in the node message.
  item.dwCheckCode = 0xFFFFFFFE;
  item.wFileWidth = w;
  item.wFileHeight = h;
  item.wSubFileCount = count;
  // Appears as 5120 in the expected lines.
  item.wFileServerAppID = 0x1400;
  std::strcpy(item.strFileServerAddrLink, "TCP:127.0.0.1:9;");
  return item;
}

TEST(WBContainerOpenTest, DocumentTypeFollowsSizeAndPageSize) {
  // Type 2 results from a size of 100000000 bytes or more in a single sub file, or from a page
  // width or height of 0. One byte less, or a second sub file, gives type 1.
  struct Case {
    uint32_t size;
    uint16_t count;
    uint16_t w;
    uint16_t h;
    uint32_t docType;
  };
  const Case cases[] = {
      {100000000, 1, 600, 800, 2}, {99999999, 1, 600, 800, 1}, {100000000, 2, 600, 800, 1},
      {10, 3, 0, 800, 2},          {10, 3, 600, 0, 2},         {10, 3, 600, 800, 1},
  };
  for (const Case& c : cases) {
    RecordingNotify notify;
    RecordingFileManager fm;
    WBContainer wb(4);
    ASSERT_TRUE(wb.Init(nullptr, nullptr, &fm, WB_OPENMODE_LOCAL, &notify));
    const FileListItem item = Item(L"Deck", L"deck.pdf", c.size, c.count, c.w, c.h);
    ASSERT_TRUE(wb.OpenRemoteDoc(item)) << c.size;
    const WBDocInfo& doc = wb.GetItemData()->doc;
    EXPECT_EQ(doc.docType, c.docType) << c.size << " " << c.count << " " << c.w << "x" << c.h;
    ASSERT_EQ(doc.pages.size(), c.count);
    // The pages are numbered from 1, so the last id equals the count, and each has the size given
    // for the file.
    EXPECT_EQ(doc.pages.back()->id, c.count);
    EXPECT_EQ(doc.pages.back()->pageWidth, c.w);
    // The second flag follows the type alone here: it is 1 for type 1 even with a single page,
    // where an announced file of one page gets 0.
    EXPECT_EQ(fm.calls, (std::vector<std::string>{"AddRemoteFile 4 " + kGuidText + " 1 " +
                                                  (c.docType == 2 ? "0" : "1") + " TCP:127.0.0.1:9; 5120 4294967294"}));
  }
  RecordingNotify notify;
  RecordingFileManager fm;
  WBContainer wb(4);
  ASSERT_TRUE(wb.Init(nullptr, nullptr, &fm, WB_OPENMODE_LOCAL, &notify));
  // A file without any sub files has no page to show and is refused before the file manager hears
  // of it.
  EXPECT_FALSE(wb.OpenRemoteDoc(Item(L"Deck", L"deck.pdf", 10, 0, 600, 800)));
  EXPECT_TRUE(fm.calls.empty());
  fm.addResult = false;
  // The file manager now turns the file down, which has to fail the opening as a whole and leave
  // the board closed.
  EXPECT_FALSE(wb.OpenRemoteDoc(Item(L"Deck", L"deck.pdf", 10, 2, 600, 800)));
  EXPECT_FALSE(wb.IsOpened());
}

TEST(WBContainerOpenTest, RemoteFileIsNamedAndFetchedAndAnnouncedOnOpening) {
  // The display name is tried first, then the file name, and "NULL" is left when both are empty.
  // The wide character 767D has to come out as the three UTF-8 bytes E7 99 BD.
  struct Case {
    const wchar_t* display;
    const wchar_t* file;
    const char* name;
  };
  const Case cases[] = {
      {L"Quarterly \x767D", L"q.pdf", "Quarterly \xE7\x99\xBD"},
      {L"q.pdf", L"q.pdf", "q.pdf"},
      {L"", L"q.pdf", "q.pdf"},
      {L"", L"", "NULL"},
  };
  for (const Case& c : cases) {
    ProcessorOnSession session;
    RecordingNotify notify;
    RecordingFileManager fm;
    WBContainer wb(4);
    ASSERT_TRUE(wb.Init(nullptr, &session.processor, &fm, WB_OPENMODE_NETSHARE, &notify));
    // Takes all rights away before the opening, to show below that opening a file gives the board
    // full access again.
    wb.SetAccessMode(0);
    FileListItem item = Item(c.display, c.file, 10, 2, 600, 800);
    ASSERT_TRUE(wb.OnLocalOpenWithRemoteFile(&item));
    EXPECT_EQ(wb.GetName(), c.name);
    EXPECT_EQ(wb.GetAccessMode(), WB_ACCESS_ALL);
    EXPECT_TRUE(wb.IsOpened());
    EXPECT_EQ(wb.GetHowToDo(), kWBDoDownloadDocument);
    // Drops the AddRemoteFile line, so the list shows what OnLocalOpen adds: the fetch of the
    // first page.
    fm.calls.clear();
    wb.OnLocalOpen();
    EXPECT_EQ(fm.calls, (std::vector<std::string>{"DownloadSubFile " + kGuidText + " 0"}));
    const auto sent = session.sent();
    // The item has to exist at the server before a file can be put into its list, so the whole
    // whiteboard goes first and the file second.
    ASSERT_EQ(sent.size(), 2u);
    // rfind with position 0 finds the text at the very start or not at all, which makes this a
    // test of the beginning.
    EXPECT_EQ(sent[0].rfind("insert 2 0 [(null)] <WBItem ID=\"4\"", 0), 0u) << sent[0];
    EXPECT_EQ(sent[1], "insert 2 0 [WBItem ID=4/FileList] <File Guid=\"" + kGuidText +
                           R"(" Link="TCP:127.0.0.1:9;" AppID="5120" CheckCode="-2" />)");
  }
  WBContainer wb(4);
  EXPECT_FALSE(wb.OnLocalOpenWithRemoteFile(nullptr));
}

TEST(WBContainerOpenTest, LocalPictureIsRecordedAndOfferedForUpload) {
  ProcessorOnSession session;
  RecordingNotify notify;
  RecordingFileManager fm;
  WBContainer wb(8);
  ASSERT_TRUE(wb.Init(nullptr, &session.processor, &fm, WB_OPENMODE_NETSHARE, &notify));
  const uint32_t size[2] = {640, 480};
  // The given name must not be null but is not used for this board: its name comes from the path,
  // where "/tmp/pics/cat.jpg" splits into folder, file name, extension and the title "cat".
  ASSERT_TRUE(wb.OnLocalOpenWithPicture("ignored", "/tmp/pics/cat.jpg", size, 1234));
  EXPECT_EQ(wb.GetName(), "cat");
  EXPECT_EQ(wb.GetDirectory(), "/tmp/pics/");
  EXPECT_EQ(wb.GetFileName(), "cat.jpg");
  EXPECT_EQ(wb.GetFileExt(), "jpg");
  const WBDocInfo& doc = wb.GetItemData()->doc;
  // The board makes a new GUID for the picture, so the expected lines are built from it and not
  // from a constant.
  ASSERT_FALSE(IsZero(doc.docGuid));
  const std::string guid = G(doc.docGuid);
  ASSERT_EQ(doc.pages.size(), 1u);
  const WBPictureGraphics* bg = doc.pages[0]->background.get();
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(G(bg->fileGuid), guid);
  EXPECT_EQ(bg->fileName, "cat.jpg");
  EXPECT_EQ(bg->streamLen, 1234u);
  // The background covers the page from its origin, so this point of its rectangle holds the
  // picture's width and height.
  EXPECT_EQ(bg->points[4], (WBPoint{640, 480}));
  // The flag after the GUID is 0 here, whereas a picture drawn as an object is recorded with 1.
  // The 1 that follows is the number of pages.
  EXPECT_EQ(fm.calls,
            (std::vector<std::string>{"AddLocalMainFile 8 " + guid + " 0 1 cat /tmp/pics/ cat.jpg jpg 640 480"}));
  wb.OnLocalOpen();
  // The user is told that the picture can be sent once the board is ready. Up to then one message
  // has gone out, the item itself, with no separate entry for the file.
  EXPECT_EQ(notify.calls, (std::vector<std::string>{"OnInitWB 8", "OnWBReady 8", "OnCanSendFile 8 " + guid}));
  ASSERT_EQ(session.sent().size(), 1u);
  EXPECT_NE(session.sent()[0].find(R"(<Doc Count="1" Width="640" Height="480" Type="1"><BG Guid=")" + guid +
                                   R"(" Name="cat.jpg" ExName="jpg" /><Page Id="1" /></Doc>)"),
            std::string::npos)
      << session.sent()[0];

  // Without the session the picture is not recorded as a file.
  RecordingFileManager localFm;
  WBContainer local(9);
  // In local mode the opening still succeeds and makes a GUID, but the page gets no background and
  // the file manager is left alone.
  ASSERT_TRUE(local.Init(nullptr, nullptr, &localFm, WB_OPENMODE_LOCAL, &notify));
  ASSERT_TRUE(local.OnLocalOpenWithPicture("x", "/tmp/pics/cat.jpg", size, 1234));
  EXPECT_FALSE(IsZero(local.GetItemData()->doc.docGuid));
  EXPECT_EQ(local.GetItemData()->doc.pages[0]->background, nullptr);
  EXPECT_TRUE(localFm.calls.empty());
}

TEST(WBContainerOpenTest, RefusedOpenings) {
  RecordingNotify notify;
  RecordingFileManager fm;
  const uint32_t size[2] = {640, 480};
  const uint32_t noWidth[2] = {0, 480};
  const uint32_t noHeight[2] = {640, 0};
  // Each opening is tried on a fresh board, so none can profit from what another has set. For a
  // picture the name, path, size and length must all be there, and neither side may be 0.
  struct Case {
    const char* name;
    std::function<bool(WBContainer&)> open;
  };
  // The opening by conversion answers false for each of its three paths, also for the one with an
  // extension.
  const Case cases[] = {
      {"picture without name", [&](WBContainer& wb) { return wb.OnLocalOpenWithPicture(nullptr, "/a.png", size, 1); }},
      {"picture without path", [&](WBContainer& wb) { return wb.OnLocalOpenWithPicture("a", nullptr, size, 1); }},
      {"picture without size", [&](WBContainer& wb) { return wb.OnLocalOpenWithPicture("a", "/a.png", nullptr, 1); }},
      {"picture of width 0", [&](WBContainer& wb) { return wb.OnLocalOpenWithPicture("a", "/a.png", noWidth, 1); }},
      {"picture of height 0", [&](WBContainer& wb) { return wb.OnLocalOpenWithPicture("a", "/a.png", noHeight, 1); }},
      {"picture of length 0", [&](WBContainer& wb) { return wb.OnLocalOpenWithPicture("a", "/a.png", size, 0); }},
      {"name null", [&](WBContainer& wb) { return wb.OnLocalOpenWithName(nullptr); }},
      {"conversion", [&](WBContainer& wb) { return wb.OnLocalOpenWithConvert("/docs/report.doc"); }},
      {"conversion without a dot", [&](WBContainer& wb) { return wb.OnLocalOpenWithConvert("/docs/report"); }},
      {"conversion of null", [&](WBContainer& wb) { return wb.OnLocalOpenWithConvert(nullptr); }},
  };
  for (const Case& c : cases) {
    WBContainer wb(5);
    ASSERT_TRUE(wb.Init(nullptr, nullptr, &fm, WB_OPENMODE_LOCAL, &notify));
    EXPECT_FALSE(c.open(wb)) << c.name;
    EXPECT_FALSE(wb.IsOpened()) << c.name;
    // Called on purpose after the refusal: a board that was not opened must stay silent. The
    // notify is shared by all cases and checked once after the loop.
    wb.OnLocalOpen();
  }
  EXPECT_TRUE(notify.calls.empty());
}

// -- file events --

TEST_F(SharedBoardTest, ArrivedPagesBecomeTheirPagesBackgrounds) {
  WBDocInfo& doc = wb.GetItemData()->doc;
  doc.docGuid = kGuid;
  AddPage();
  AddPage();
  // A size unlike the default 800 by 1024, so the rectangle checked below can come just from this
  // page.
  doc.pages[1]->pageWidth = 300;
  doc.pages[1]->pageHeight = 200;
  // Index 1 means the page with id 2. The wide path is cut down to the file's own name, and the
  // picture gets no stream length.
  wb.OnGetSubFile(kGuid, 1, L"/tmp/wb/{x}/page2.png");
  ASSERT_NE(doc.pages[1]->background, nullptr);
  const WBPictureGraphics& bg = *doc.pages[1]->background;
  EXPECT_EQ(bg.fileName, "page2.png");
  EXPECT_EQ(G(bg.fileGuid), kGuidText);
  EXPECT_EQ(bg.streamLen, 0u);
  EXPECT_EQ(bg.points[4], (WBPoint{300, 200}));
  EXPECT_EQ(notify.calls, (std::vector<std::string>{"OnRecvSubFileComplete 7 " + kGuidText + " 1"}));
  EXPECT_EQ(notify.lastBackground, &bg);

  // Another file, a page past the end, no path, a path without a name, a
  // document whose pages hold their own streams: nothing.
  notify.calls.clear();
  // These attempts aim at page index 0 or past the end, so the first page still being without a
  // background shows that none of them did anything.
  wb.OnGetSubFile(kOtherGuid, 0, L"/tmp/a.png");
  wb.OnGetSubFile(kGuid, 3, L"/tmp/a.png");
  wb.OnGetSubFile(kGuid, 0, nullptr);
  // The dot is in the folder's name, so the path gives no file name with an extension.
  wb.OnGetSubFile(kGuid, 0, L"/tmp/a.d/page");
  doc.noBackground = 1;
  // Apart from noBackground this call would be accepted: right GUID, existing page, usable path.
  wb.OnGetSubFile(kGuid, 0, L"/tmp/a.png");
  EXPECT_TRUE(notify.calls.empty());
  EXPECT_EQ(doc.pages[0]->background, nullptr);
}

TEST_F(SharedBoardTest, TransferEventsReachTheNotify) {
  WBDocInfo& doc = wb.GetItemData()->doc;
  doc.docGuid = kGuid;
  // For progress the event takes the total first and the amount done second, and the notify gets a
  // percentage. An error is reported as a progress of -1 in the direction it happened.
  struct Case {
    const char* name;
    std::function<void()> event;
    std::vector<std::string> calls;
  };
  const std::string other = G(kOtherGuid);
  // 1 of 3 is rounded down to 33, a total of 0 gives 0 without a division, and 40 of 10 is held at
  // 100. The case past 4 GiB needs 64-bit arithmetic: 5999999999 of 6000000000 is still 99.
  const Case cases[] = {
      {"send error", [&] { wb.OnFileError(kOtherGuid, true); }, {"OnSendFileProgress 7 " + other + " -1"}},
      {"receive error", [&] { wb.OnFileError(kOtherGuid, false); }, {"OnRecvFileProgress 7 " + other + " -1"}},
      {"sent", [&] { wb.OnFileFinished(kOtherGuid, true); }, {"OnSendFileComplete 7 " + other}},
      {"received", [&] { wb.OnFileFinished(kOtherGuid, false); }, {"OnRecvFileComplete 7 " + other}},
      {"nothing known yet",
       [&] { wb.OnFileProgress(kOtherGuid, true, 0, 0); },
       {"OnSendFileProgress 7 " + other + " 0"}},
      {"a third", [&] { wb.OnFileProgress(kOtherGuid, true, 3, 1); }, {"OnSendFileProgress 7 " + other + " 33"}},
      {"past 4 GiB",
       [&] { wb.OnFileProgress(kOtherGuid, false, 6000000000ull, 5999999999ull); },
       {"OnRecvFileProgress 7 " + other + " 99"}},
      {"more than the total",
       [&] { wb.OnFileProgress(kOtherGuid, false, 10, 40); },
       {"OnRecvFileProgress 7 " + other + " 100"}},
      {"single-page document",
       [&] { wb.OnFileProgress(kGuid, false, 4, 2); },
       {"OnRecvFileProgress 7 " + kGuidText + " 50"}},
      {"paged document",
       [&] {
         // From here on the document has two pages, and that stays so for the next case. Receiving
         // it then gives no overall percentage, while sending it still does.
         doc.pageCount = 2;
         wb.OnFileProgress(kGuid, false, 4, 2);
       },
       {}},
      {"paged document sent",
       [&] { wb.OnFileProgress(kGuid, true, 4, 2); },
       {"OnSendFileProgress 7 " + kGuidText + " 50"}},
  };
  for (const Case& c : cases) {
    notify.calls.clear();
    c.event();
    EXPECT_EQ(notify.calls, c.calls) << c.name;
  }
}

TEST_F(SharedBoardTest, ReleaseForgetsEverything) {
  // Closes the board's files first and then drops the id, the notify, the file manager and the
  // session, so the id reads 0 and the calls below find nothing to talk to.
  wb.Release();
  EXPECT_EQ(fm.calls, (std::vector<std::string>{"CloseWBFiles 7"}));
  EXPECT_EQ(wb.GetId(), 0u);
  EXPECT_FALSE(wb.IsOpened());
  // Nothing is reached any more.
  fm.calls.clear();
  // The later calls are made on purpose: the board has to bear them without touching the helpers
  // it has let go.
  wb.OnNetSetCurZoom(5);
  wb.OnLocalSetCurZoom(6);
  wb.OnLocalClose();
  EXPECT_TRUE(notify.calls.empty());
  EXPECT_TRUE(fm.calls.empty());
  EXPECT_TRUE(session.sent().empty());
}

// -- two whiteboards of one room --

// One client: its builder sends through a relay, its handler (with the
// document parser) applies what comes in to whiteboards it keeps as the
// core does.
class RoomClient : public IMultiWBContainer {
 public:
  // Builder and handler share one outgoing session. The builder has to be logged in before the
  // boards use it, since changes are not sent otherwise.
  explicit RoomClient(IMemoryAllocator* alloc) {
    EXPECT_TRUE(processor.InitWriter(&out, alloc, 5));
    processor.SetLoggedIn(true);
    EXPECT_TRUE(handler.Init(this, &out, alloc, 5));
  }
  // 0 makes a whiteboard with a new id.
  IWBNetContainer* AllocWBContainer(uint32_t wbId) override {
    // The handler may ask for a board that is already there, so a known id gives back the same
    // board and keeps its content.
    if (auto* known = GetWBContainer(wbId)) return known;
    auto wb = std::make_unique<WBContainer>(wbId);
    EXPECT_TRUE(wb->Init(nullptr, &processor, &fm, WB_OPENMODE_NETSHARE, &notify));
    // Stored under the id the board reports and not under wbId, because a wbId of 0 has just been
    // replaced by a new id.
    auto& slot = boards[wb->GetId()];
    slot = std::move(wb);
    return slot.get();
  }
  void FreeWBContainer(IWBNetContainer* wb) override {
    // Erasing the entry destroys the board, so the caller's pointer is dead afterwards.
    std::erase_if(boards, [wb](const auto& e) { return e.second.get() == wb; });
  }
  IWBNetContainer* GetWBContainer(uint32_t wbId) override {
    auto it = boards.find(wbId);
    return it == boards.end() ? nullptr : it->second.get();
  }
  // Login and document events need no answer here, since the relay hands over node messages from
  // one client to the other.
  void OnLoginRep(uint16_t) override {}
  void OnBye() override {}
  void OnClearDoc() override {}
  void OnGetDocRep() override {}

  // The cast is sound because AllocWBContainer puts nothing but WBContainer objects into the map.
  WBContainer* Board(uint32_t wbId) { return static_cast<WBContainer*>(GetWBContainer(wbId)); }

  // The boards come last in this list and are destroyed first, as they point to the processor,
  // notify and file manager above them.
  RelaySessionManager out;
  XMLDocMsgProcessor processor;
  XMLDocMsgHandler handler;
  RecordingNotify notify;
  RecordingFileManager fm;
  std::map<uint32_t, std::unique_ptr<WBContainer>> boards;
};

// The text covers the whole record in a fixed layout, so two equal strings mean that both clients
// hold the same board.
std::string WholeItem(WBContainer& wb) {
  TiXmlElement e("WBItem");
  WriteWBItemXml(wb.GetId(), *wb.GetItemData(), &e);
  return PrintXml(e);
}

TEST(WBContainerRoomTest, TwoClientsEndWithEqualRecords) {
  TestAllocator alloc;
  RoomClient a(alloc.get());
  RoomClient b(alloc.get());
  // Crosses the wires: what A sends, B's handler applies, and the other way round. Applying a
  // received change must not send it again, or the two would answer each other without end.
  a.out.receiver = &b.handler;
  b.out.receiver = &a.handler;

  // A opens a board as the core does: a new id, then the opening message.
  auto* board = static_cast<WBContainer*>(a.AllocWBContainer(0));
  ASSERT_NE(board, nullptr);
  const uint32_t id = board->GetId();
  ASSERT_TRUE(board->OnLocalOpenWithName("Room board \xE7\x99\xBD"));
  board->OnLocalOpen();
  // Looked up without waiting, because the relay delivers a message within the call that sends it.
  WBContainer* theirs = b.Board(id);
  ASSERT_NE(theirs, nullptr);
  const std::string n = std::to_string(id);
  // The whole item arrives: the document first, then the status elements
  // the server always reports (background, indicator and scroll).
  const std::vector<std::string> opening = {"OnAddWB " + n + " Room board \xE7\x99\xBD 1", "OnInitWB " + n,
                                            "OnWBReady " + n, "OnSetWBBkColor " + n + " 0 16777215",
                                            "OnSetIndicator " + n + " 0,0", "OnSetScrollPosition " + n + " 0,0"};
  EXPECT_EQ(b.notify.calls, opening);
  EXPECT_TRUE(theirs->IsOpened());

  // A draws every kind the factory makes.
  std::vector<uint32_t> ids;
  // Types 5 to 8 and 10 are given as a rectangle, the others as a list of points, and type 9 is
  // cut back to a single point. The type number goes into a coordinate so that no two objects look
  // alike.
  for (uint32_t type = 1; type <= 10; ++type) {
    WBGraphicsObj* obj = CreateGraphicsObj(type);
    auto* p = GraphicsCast<WBPointGraphics>(obj);
    if (type >= 5 && type != 9) {
      SetRectPoints(p, WBRect{static_cast<int32_t>(type), 2, 40, 30});
    } else {
      p->points = {{static_cast<int32_t>(type), 1}, {5, 6}, {-7, 8}};
    }
    if (type == 9) p->points.resize(1);
    if (auto* text = GraphicsCast<WBTextGraphics>(obj)) text->text = "note \xE7\x99\xBD";
    if (auto* picture = GraphicsCast<WBPictureGraphics>(obj)) picture->fileName = "/tmp/pics/p.png";
    // Kept now, because the ellipse will be gone from the page when its id is needed again. ids[n]
    // belongs to type n + 1.
    ids.push_back(obj->id);
    ASSERT_TRUE(board->OnLocalAddObject(1, obj)) << type;
  }
  // A stroke drawn again under an id already on the page keeps both.
  WBGraphicsObj* again = CreateGraphicsObj(kWBTypePencil);
  // Index 2 is the pencil stroke of type 3. The page has to give the newcomer another id, and B
  // must receive it under that one.
  again->id = ids[2];
  GraphicsCast<WBPencilGraphics>(again)->points = {{0, 0}, {9, 9}};
  ASSERT_TRUE(board->OnLocalAddObject(1, again));
  // A changes a stroke and removes an ellipse.
  std::unique_ptr<WBGraphicsObj> change(CreateGraphicsObj(kWBTypePencil));
  // The change names the first stroke and not the one drawn again, as that one has a different id
  // by now.
  change->id = ids[2];
  GraphicsCast<WBPencilGraphics>(change.get())->points = {{1, 1}, {2, 2}, {3, 3}};
  GraphicsCast<WBPencilGraphics>(change.get())->pointColor = 0x0000FF;
  board->OnLocalModifyObject(1, change.get());
  board->OnLocalDelObject(1, ids[6]);
  // And the board's state.
  board->OnLocalSetCurZoom(150);
  board->OnLocalSetRotateAngle(0);
  board->OnLocalSetBkColorIndex(2);
  board->OnLocalSetScroll({3, -3});
  board->OnLocalSetIndicator({9, 9});
  board->OnLocalSetActive(1);

  // B answers on the same board.
  auto* arrow = static_cast<WBArrowGraphics*>(CreateGraphicsObj(kWBTypeArrow));
  arrow->points = {{100, 100}, {200, 50}};
  const uint32_t arrowId = arrow->id;
  ASSERT_TRUE(theirs->OnLocalAddObject(1, arrow));
  // A has turned the board to 90, so the two steps back give 0 and then -90. B starts from the
  // angle it received, which shows that the rotation had reached its record.
  theirs->OnLocalSetRotateAngle(1);
  theirs->OnLocalSetRotateAngle(1);
  theirs->OnLocalSetCurZoom(80);
  theirs->OnLocalSetIndicator({-4, 4});
  theirs->OnLocalSetBkColorIndex(5);

  EXPECT_EQ(a.out.refused + b.out.refused, 0);
  // Ten kinds and the repeated stroke make 11; the ellipse goes and B's arrow comes, which leaves
  // 11.
  EXPECT_EQ(theirs->GetPage(1)->objects.size(), 11u);
  EXPECT_EQ(board->GetItemData()->status.rotateAngle, -90);
  EXPECT_EQ(WholeItem(*board), WholeItem(*theirs));

  // What B heard, in order.
  const std::string page = " 1 ";
  std::vector<std::string> expected = opening;
  const auto& objects = board->GetPage(1)->objects;
  // A's page now lacks the ellipse, so from index 7 on each object sits one place earlier than it
  // was drawn. The last turn reads objects[9], the repeated stroke; objects[10] is B's arrow,
  // which B did not hear about.
  for (size_t i = 0; i < 11; ++i) {
    // The ellipse is gone from A's page by now; its id is the one A drew.
    uint32_t objId = i < 6 ? objects[i]->id : i == 6 ? ids[6] : objects[i - 1]->id;
    expected.push_back("OnAddWBObject " + n + page + std::to_string(objId));
  }
  // The expected calls follow A's order of work. Page, zoom and angle travel in their own
  // elements, so each state change gives one call at B.
  expected.push_back("OnModifyWBObject " + n + page + std::to_string(ids[2]));
  expected.push_back("OnRemoveWBObject " + n + page + std::to_string(ids[6]));
  expected.push_back("OnSetCurZoom " + n + " 150");
  expected.push_back("OnSetRotateAngle " + n + " 90");
  expected.push_back("OnSetWBBkColor " + n + " 2 15465210");
  expected.push_back("OnSetScrollPosition " + n + " 3,-3");
  expected.push_back("OnSetIndicator " + n + " 9,9");
  expected.push_back("OnActiveWB " + n);
  EXPECT_EQ(b.notify.calls, expected);
  // A hears its own opening and then just what B did. It gets no OnAddWB for a board it opened
  // itself, and its own drawing is not reported back to it.
  EXPECT_EQ(a.notify.calls,
            (std::vector<std::string>{
                "OnInitWB " + n, "OnWBReady " + n, "OnAddWBObject " + n + page + std::to_string(arrowId),
                "OnSetRotateAngle " + n + " 0", "OnSetRotateAngle " + n + " -90", "OnSetCurZoom " + n + " 80",
                "OnSetIndicator " + n + " -4,4", "OnSetWBBkColor " + n + " 5 0"}));
}

}  // namespace
}  // namespace multiwhiteboard
