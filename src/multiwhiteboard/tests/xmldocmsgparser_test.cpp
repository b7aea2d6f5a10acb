/*
 * Feeds XML texts and node paths to XMLDocMsgParser and checks which calls come out and in what
 * order. RecordingCore owns the whiteboards, and it and its RecordingWB boards write to one shared
 * event list, so the order between different boards and the core can be compared too.
 * ParseDocument covers whole documents, while the insert, replace and delete calls act on one
 * path, often after kItem7 has been inserted to give them a board. Return values and events are
 * checked separately, because a call can return 1 and still cause no event. Take empties the list,
 * so it has to be called after any setup whose events should not count.
 */
#include "multiwhiteboard/xmldocmsgparser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/guidutil.h"

namespace multiwhiteboard {
namespace {

using Events = std::vector<std::string>;

// A whiteboard that writes each call it gets as one line.
class RecordingWB : public IWBNetContainer {
 public:
  // The event list is borrowed from the core that creates the board and has to outlive it.
  RecordingWB(uint32_t id, Events* events) : id_(id), events_(events) {}
  void SetOpentMode(uint32_t mode) override { Log("mode " + std::to_string(mode)); }
  void SetDocType(uint32_t type) override { Log("type " + std::to_string(type)); }
  // name must not be null, since both the stored name and the logged line are built from it.
  void SetName(const char* name) override {
    data_.status.name = name;
    Log(std::string("name ") + name);
  }
  // Hands out the live data, not a copy. Nothing in this class creates pages, so the count that
  // OnNetOpen logs shows what was filled in through this pointer before the board was opened.
  WBItemData* GetItemData() override { return &data_; }
  void OnNetOpen() override { Log("open pages " + std::to_string(data_.doc.pages.size())); }
  void OnNetClose() override { Log("close"); }
  void OnNetSetBkColorIndex(uint32_t index) override { Log("bk " + std::to_string(index)); }
  void OnSetCurPage(uint32_t page) override { Log("page " + std::to_string(page)); }
  void OnNetSetCurZoom(int32_t zoom) override { Log("zoom " + std::to_string(zoom)); }
  void OnNetSetRotateAngle(int32_t angle) override { Log("rotate " + std::to_string(angle)); }
  void OnNetSetScroll(const WBPoint& pt) override { Log("scroll " + Pt(pt)); }
  void OnNetActive() override { Log("active"); }
  void OnNetAction(const char* name) override { Log(std::string("action ") + name); }
  void OnNetSetIndicator(const WBPoint& pt) override { Log("indicator " + Pt(pt)); }
  // Pages count from 1, so page 2 is pages[1]. The line is logged before the range check, so a
  // refused object shows up as well. Returning true means the page has taken over obj; on false it
  // is not stored and remains the caller's to free.
  bool OnNetAddObject(int32_t page, WBGraphicsObj* obj) override {
    Log("add " + std::to_string(page) + " " + std::to_string(obj->id) + " type " + std::to_string(obj->type));
    if (page < 1 || static_cast<size_t>(page) > data_.doc.pages.size()) return false;
    data_.doc.pages[static_cast<size_t>(page) - 1]->objects.emplace_back(obj);
    return true;
  }
  // Only logs. obj is not kept, so the page's own objects stay unchanged and ownership remains
  // with the caller.
  void OnNetModifyObject(int32_t page, WBGraphicsObj* obj) override {
    Log("modify " + std::to_string(page) + " " + std::to_string(obj->id));
  }
  void OnNetDelObject(int32_t page, uint32_t objId) override {
    Log("delete " + std::to_string(page) + " " + std::to_string(objId));
  }
  void OnNetRecvWBFile(const GUID& fileGuid, const char* link, uint16_t appId, uint32_t checkCode) override {
    Log("file " + Guid(fileGuid) + " " + link + " " + std::to_string(appId) + " " + std::to_string(checkCode));
  }
  void OnNetRemoveWBFile(const GUID& fileGuid) override { Log("remove file " + Guid(fileGuid)); }

 private:
  static std::string Pt(const WBPoint& pt) { return std::to_string(pt.x) + "," + std::to_string(pt.y); }
  static std::string Guid(const GUID& id) {
    // The braced text form takes 38 characters plus the NUL, so 40 bytes are enough.
    char text[40] = {};
    WBASELIB::GuidToString(id, text, sizeof(text));
    return text;
  }
  // The board's id leads each line, which keeps events of several boards apart in the shared list.
  void Log(const std::string& line) { events_->push_back("wb" + std::to_string(id_) + " " + line); }

  uint32_t id_;
  Events* events_;
  WBItemData data_;
};

class RecordingCore : public IMultiWBContainer {
 public:
  // Asking twice for the same id returns the same board. The map keeps ownership and the caller
  // gets a plain pointer.
  IWBNetContainer* AllocWBContainer(uint32_t wbId) override {
    auto& slot = boards[wbId];
    if (slot == nullptr) slot = std::make_unique<RecordingWB>(wbId, &events);
    return slot.get();
  }
  // Finds the board by address. The id is logged before erase because erase destroys the entry,
  // and with it the board, so wb must not be used afterwards. The loop has to end there too, as
  // the iterator is no longer valid.
  void FreeWBContainer(IWBNetContainer* wb) override {
    for (auto it = boards.begin(); it != boards.end(); ++it) {
      if (it->second.get() == wb) {
        events.push_back("free " + std::to_string(it->first));
        boards.erase(it);
        return;
      }
    }
  }
  IWBNetContainer* GetWBContainer(uint32_t wbId) override {
    // Uses find because operator[] would add an empty slot for an unknown id and upset the checks
    // on the number of boards.
    auto it = boards.find(wbId);
    return it == boards.end() ? nullptr : it->second.get();
  }
  void OnLoginRep(uint16_t result) override { events.push_back("login " + std::to_string(result)); }
  void OnBye() override { events.push_back("bye"); }
  void OnClearDoc() override { events.push_back("clear"); }
  void OnGetDocRep() override { events.push_back("docrep"); }

  // Declared before boards so that it is destroyed after them, since each board holds its address.
  Events events;
  std::map<uint32_t, std::unique_ptr<RecordingWB>> boards;
};

// Has every optional part except a Type on Doc. AppID 70000 does not fit in 16 bits and CheckCode
// is negative, to fix how such numbers are converted.
const char kItem7[] =
    R"(<WBItem ID="7" Name="Board"><FileList><File Guid="{01020304-0506-0708-090a-0b0c0d0e0f10}" )"
    R"(Link="tcp://10.0.0.1:1089" AppID="70000" CheckCode="-2" /></FileList><Tool Sel="2" Zoom="100" />)"
    R"(<Rotate Angle="90" /><BkColor color="3" /><Indicator X="12" Y="-3" /><Doc Count="2" Width="800" )"
    R"(Height="600"><Page Id="1" /><Page Id="2"><Obj ID="9" Type="9" X="4" Y="5" /></Page></Doc>)"
    R"(<Scroll ptX="10" ptY="20" /><Action Name="next" /></WBItem>)";
// Carries just the required parts plus a Type. FileList is empty and Doc has no Page elements, yet
// Count="1" alone gives the board one page.
const char kItem8[] =
    R"(<WBItem ID="8" Name="Slides"><FileList /><Tool Sel="1" Zoom="-1" /><Doc Count="1" Width="1" Height="1" )"
    R"(Type="3" /></WBItem>)";

// The order is the parser's, not the text's: Rotate stands before BkColor in the XML but is
// reported last. Without a Type the board gets type 1. AppID becomes 70000 - 65536 = 4464, and
// CheckCode -2 becomes 4294967294 as an unsigned 32-bit number. Object 9 causes no add event,
// since it is already on its page when the board opens.
const Events kItem7Events = {
    "wb7 mode 2", "wb7 type 1", "wb7 name Board", "wb7 open pages 2",
    "wb7 file {01020304-0506-0708-090a-0b0c0d0e0f10} tcp://10.0.0.1:1089 4464 4294967294",
    "wb7 page 2", "wb7 zoom 100", "wb7 bk 3", "wb7 indicator 12,-3", "wb7 scroll 10,20", "wb7 action next", "wb7 rotate 90"};

class XMLDocMsgParserTest : public ::testing::Test {
 protected:
  void SetUp() override { parser.SetContainer(&core); }
  // Swaps the list with an empty one, so each check sees only the events since the last call.
  Events Take() {
    Events out;
    out.swap(core.events);
    return out;
  }
  // Declared before parser, so the container still exists while the parser is destroyed.
  RecordingCore core;
  XMLDocMsgParser parser;
};

TEST_F(XMLDocMsgParserTest, WholeDocumentOpensEachWhiteboardThenSelectsThenReports) {
  std::string doc = std::string("<Doc>") + kItem7 + kItem8 + R"(<WBSel Sel="8" /></Doc>)";
  ASSERT_EQ(parser.ParseDocument(doc.data(), static_cast<uint32_t>(doc.size())), 1);
  Events expected = kItem7Events;
  for (const char* line : {"wb8 mode 2", "wb8 type 3", "wb8 name Slides", "wb8 open pages 1", "wb8 page 1",
                           "wb8 zoom -1", "wb8 active", "docrep"}) {
    expected.push_back(line);
  }
  EXPECT_EQ(Take(), expected);
  // Must be an ASSERT: for a missing id, boards[7] below would create a null entry and dereference
  // it.
  ASSERT_EQ(core.boards.count(7), 1u);
  auto& pages = core.boards[7]->GetItemData()->doc.pages;
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1]->objects.size(), 1u);
}

TEST_F(XMLDocMsgParserTest, DocumentMayStartWithADeclaration) {
  std::string doc = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<Doc>)") + kItem8 + "</Doc>";
  ASSERT_EQ(parser.ParseDocument(doc.data(), static_cast<uint32_t>(doc.size())), 1);
  EXPECT_EQ(core.boards.count(8), 1u);
  // Without a WBSel nothing is activated, but the closing report still comes last.
  EXPECT_EQ(Take().back(), "docrep");
}

TEST_F(XMLDocMsgParserTest, EmptyOrBrokenDocumentStillReports) {
  EXPECT_EQ(parser.ParseDocument(nullptr, 0), 1);
  EXPECT_EQ(parser.ParseDocument("<Doc>", 0), 1);
  const char broken[] = "<Doc><WBItem ID=";
  // sizeof counts the terminating NUL, so one is taken off to end the text inside the unfinished
  // attribute.
  EXPECT_EQ(parser.ParseDocument(broken, sizeof(broken) - 1), 1);
  // The length bounds the text: what follows is not read.
  const char bounded[] = "<Doc />garbage<";
  // 7 is the length of "<Doc />", so the text handed over is well formed.
  EXPECT_EQ(parser.ParseDocument(bounded, 7), 1);
  EXPECT_EQ(Take(), (Events{"docrep", "docrep", "docrep", "docrep"}));
  // Without a container even good text gives 0, while the calls above return 1 for broken text
  // because the core could be told.
  XMLDocMsgParser alone;
  EXPECT_EQ(alone.ParseDocument("<Doc />", 7), 0);
  EXPECT_EQ(alone.ReplaceWBNode("WBSel", R"(<WBSel Sel="1" />)"), 0);
  EXPECT_EQ(alone.DeleteWBNode("WBItem ID=1"), 0);
}

TEST_F(XMLDocMsgParserTest, WhiteboardWithoutRequiredPartsIsNotCreated) {
  // The texts lack, in order, Tool, FileList, the inner Doc, the ID and the Name. An empty
  // FileList is enough, as kItem8 shows.
  const char* docs[] = {
      R"(<Doc><WBItem ID="7" Name="x"><FileList /><Doc Count="1" Width="1" Height="1" /></WBItem></Doc>)",
      R"(<Doc><WBItem ID="7" Name="x"><Tool Sel="1" Zoom="1" /><Doc Count="1" Width="1" Height="1" /></WBItem></Doc>)",
      R"(<Doc><WBItem ID="7" Name="x"><FileList /><Tool Sel="1" Zoom="1" /></WBItem></Doc>)",
      R"(<Doc><WBItem Name="x"><FileList /><Tool Sel="1" Zoom="1" /><Doc Count="1" Width="1" Height="1" />)"
      R"(</WBItem></Doc>)",
      R"(<Doc><WBItem ID="7"><FileList /><Tool Sel="1" Zoom="1" /><Doc Count="1" Width="1" Height="1" />)"
      R"(</WBItem></Doc>)",
  };
  for (const char* doc : docs) {
    parser.ParseDocument(doc, static_cast<uint32_t>(std::strlen(doc)));
    // Not even a mode event may appear: the parts are checked before a board is requested, so a
    // bad item leaves nothing to undo.
    EXPECT_EQ(Take(), Events{"docrep"}) << doc;
    EXPECT_TRUE(core.boards.empty());
  }
}

TEST_F(XMLDocMsgParserTest, InsertedObjectsAreAddedInTextOrder) {
  ASSERT_EQ(parser.InsertWBFileNode(2, 0, "", nullptr, kItem7), 1);
  // Drops the events from opening board 7, so that only the added objects are compared.
  Take();
  // Several sibling elements with no common root. Object 2 is rejected, Note is skipped and object
  // 5 is cut off in an attribute, yet the complete objects around them must still be added.
  const char objs[] =
      R"(<Obj ID="1" Type="9" X="1" Y="1" /> <Obj ID="2" Type="11" LW="8" LC="0"><Pt Id="1" X="1" Y="1" /></Obj>)"
      R"(<Obj ID="3" Type="3" LS="0" LW="8" LC="0"><Pt Id="1" X="1" Y="1" /><Pt Id="2" X="2" Y="2" /></Obj>)"
      R"(<Note /><Obj ID="4" Type="9" X="1" Y="1" /><Obj ID="5" Type="9" X=)";
  EXPECT_EQ(parser.InsertWBFileNode(2, 0, "WBItem ID=7/Doc/Page Id=2", nullptr, objs), 1);
  EXPECT_EQ(Take(), (Events{"wb7 add 2 1 type 9", "wb7 add 2 3 type 3", "wb7 add 2 4 type 9"}));
  // Page 2 already held object 9 from kItem7; objects 1, 3 and 4 bring it to four.
  EXPECT_EQ(core.boards[7]->GetItemData()->doc.pages[1]->objects.size(), 4u);
  // A page the whiteboard does not have: the object is not kept (and not leaked).
  EXPECT_EQ(parser.InsertWBFileNode(2, 0, "WBItem ID=7/Doc/Page Id=9", nullptr, R"(<Obj ID="6" Type="9" X="1" Y="1" />)"),
            1);
  // Board 7 has two pages, so it logs the attempt and returns false, while the insert itself still
  // returns 1.
  EXPECT_EQ(Take(), Events{"wb7 add 9 6 type 9"});
}

TEST_F(XMLDocMsgParserTest, InsertsByPath) {
  // With a null path the text is a top-level node, either a whole WBItem or a WBSel. With a path,
  // the element's own name decides what is done on that board.
  EXPECT_EQ(parser.InsertWBFileNode(2, 0, nullptr, nullptr, kItem8), 1);
  EXPECT_EQ(parser.InsertWBFileNode(2, 1, nullptr, nullptr, R"(<WBSel Sel="8" />)"), 1);
  EXPECT_EQ(parser.InsertWBFileNode(2, 0, "WBItem ID=8", nullptr, R"(<Rotate Angle="180" />)"), 1);
  EXPECT_EQ(parser.InsertWBFileNode(2, 0, "WBItem ID=8", nullptr, R"(<Tool Sel="3" Zoom="50" />)"), 1);
  // The second File has a malformed Guid and the third has none. Both are passed over without
  // spoiling the first or the result.
  EXPECT_EQ(parser.InsertWBFileNode(
                2, 0, "WBItem ID=8/FileList", nullptr,
                R"(<File Guid="{01020304-0506-0708-090a-0b0c0d0e0f10}" Link="l" AppID="1" CheckCode="2" />)"
                R"(<File Guid="{0102}" Link="l" AppID="1" CheckCode="2" /><File Link="l" AppID="1" CheckCode="2" />)"),
            1);
  EXPECT_EQ(Take(), (Events{"wb8 mode 2", "wb8 type 3", "wb8 name Slides", "wb8 open pages 1", "wb8 page 1",
                            "wb8 zoom -1", "wb8 active", "wb8 rotate 180", "wb8 page 3", "wb8 zoom 50",
                            "wb8 file {01020304-0506-0708-090a-0b0c0d0e0f10} l 1 2"}));
  EXPECT_EQ(parser.InsertWBFileNode(2, 0, "WBItem ID=8", nullptr, nullptr), 0);
  EXPECT_EQ(parser.InsertWBFileNode(2, 0, "WBItem ID=8", nullptr, "<Tool Sel="), 0);
  // WBSel is a valid path for replacing but not for inserting, where the selection goes in with an
  // empty path.
  EXPECT_EQ(parser.InsertWBFileNode(2, 0, "WBSel", nullptr, R"(<WBSel Sel="8" />)"), 0);
  EXPECT_TRUE(Take().empty());
}

TEST_F(XMLDocMsgParserTest, ReplacesByPath) {
  parser.InsertWBFileNode(2, 0, "", nullptr, kItem7);
  Take();
  // A result of 1 means the path was understood, even if the board is unknown or the xml is
  // unusable and no event follows. 0 stands for a path that cannot be used, and for broken text
  // under WBSel.
  struct Case {
    const char* path;
    const char* xml;
    int result;
    Events events;
  };
  // The modify event carries id 10 from the xml, not 9 from the path. A Tool without Zoom changes
  // nothing, not even the page. Attribute names are case-sensitive: WBItem needs ID, while Page
  // uses Id.
  const Case cases[] = {
      {"WBItem ID=7/Indicator", R"(<Indicator X="30" Y="-4" />)", 1, {"wb7 indicator 30,-4"}},
      {"WBItem ID=7/Scroll", R"(<Scroll ptX="5" ptY="6" />)", 1, {"wb7 scroll 5,6"}},
      {"WBItem ID=7/Tool", R"(<Tool Sel="1" Zoom="7" />)", 1, {"wb7 page 1", "wb7 zoom 7"}},
      {"WBItem ID=7/Tool", R"(<Tool Sel="1" />)", 1, {}},
      {"WBItem ID=7/BkColor", R"(<BkColor color="5" />)", 1, {"wb7 bk 5"}},
      {"WBItem ID=7/Rotate", R"(<Rotate Angle="270" />)", 1, {"wb7 rotate 270"}},
      {"WBItem ID=7/Action", R"(<Action Name="clear" />)", 1, {"wb7 action clear"}},
      {"WBItem ID=7/Action", R"(<Action />)", 1, {}},
      {"WBItem ID=7/Doc/Page Id=2/Obj ID=9", R"(<Obj ID="10" Type="9" X="1" Y="1" />)", 1, {"wb7 modify 2 10"}},
      {"WBItem ID=7/Doc/Page Id=2/Obj ID=9", R"(<Obj ID="10" Type="12" LS="0" LW="1" LC="0" />)", 1, {}},
      {"WBItem ID=7/Doc/Page Id=2", R"(<Obj ID="10" Type="9" X="1" Y="1" />)", 1, {}},
      {"WBItem ID=7/Unknown", R"(<Unknown />)", 1, {}},
      {"WBItem ID=7/Indicator", "<Indicator X=", 1, {}},
      {"WBSel", R"(<WBSel Sel="7" />)", 1, {"wb7 active"}},
      {"WBSel", "<WBSel", 0, {}},
      {"WBItem ID=7", R"(<Tool Sel="1" Zoom="7" />)", 0, {}},
      // A space before "=" is not the attribute ID.
      {"WBItem ID =7/Indicator", R"(<Indicator X="1" Y="1" />)", 0, {}},
      {"WBItem Id=7/Indicator", R"(<Indicator X="1" Y="1" />)", 0, {}},
      {"WBItem ID=/Indicator", R"(<Indicator X="1" Y="1" />)", 0, {}},
      {"", R"(<Indicator X="1" Y="1" />)", 0, {}},
      {"WBItem ID=9/Indicator", R"(<Indicator X="1" Y="1" />)", 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parser.ReplaceWBNode(c.path, c.xml), c.result) << c.path << " " << c.xml;
    EXPECT_EQ(Take(), c.events) << c.path << " " << c.xml;
  }
  EXPECT_EQ(parser.ReplaceWBNode(nullptr, "<a />"), 0);
  EXPECT_EQ(parser.ReplaceWBNode("WBSel", nullptr), 0);
}

TEST_F(XMLDocMsgParserTest, DeletesByPath) {
  parser.InsertWBFileNode(2, 0, "", nullptr, kItem7);
  Take();
  struct Case {
    const char* path;
    int result;
    Events events;
  };
  // The rows run in order on one board, so their sequence matters. Deleting board 7 must log close
  // before free, because the board is gone after free. The last row repeats the first on the
  // deleted board and gets 1 with no event. A malformed Guid or an unknown board also gives 1,
  // while an unusable path gives 0.
  const Case cases[] = {
      {"WBItem ID=7/Doc/Page Id=2/Obj ID=9", 1, {"wb7 delete 2 9"}},
      {"WBItem ID=7/FileList/File Guid={01020304-0506-0708-090a-0b0c0d0e0f10}", 1,
       {"wb7 remove file {01020304-0506-0708-090a-0b0c0d0e0f10}"}},
      {"WBItem ID=7/FileList/File Guid={0102}", 1, {}},
      {"WBItem ID=7/Doc/Page Id=2", 1, {}},
      {"WBItem ID=7/Tool", 1, {}},
      {"WBItem ID=8", 1, {}},
      {"WBItem ID =7", 0, {}},
      {"WBSel", 0, {}},
      {"", 0, {}},
      {"WBItem ID=7", 1, {"wb7 close", "free 7"}},
      {"WBItem ID=7/Doc/Page Id=2/Obj ID=9", 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parser.DeleteWBNode(c.path), c.result) << c.path;
    EXPECT_EQ(Take(), c.events) << c.path;
  }
  EXPECT_TRUE(core.boards.empty());
  EXPECT_EQ(parser.DeleteWBNode(nullptr), 0);
}

TEST_F(XMLDocMsgParserTest, SessionEventsGoToTheCore) {
  parser.OnLoginRep(0);
  parser.OnBye();
  parser.OnClearDoc();
  // These lines carry no board prefix: the calls go to the core alone, even with no board open.
  EXPECT_EQ(Take(), (Events{"login 0", "bye", "clear"}));
}

TEST_F(XMLDocMsgParserTest, DeeplyNestedTextIsRefusedWithoutCrashing) {
  std::string deep;
  // 200,000 open elements. A reader that recursed once per level without a limit would run out of
  // stack here.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  std::string doc = "<Doc>" + deep;
  EXPECT_EQ(parser.ParseDocument(doc.data(), static_cast<uint32_t>(doc.size())), 1);
  EXPECT_EQ(parser.InsertWBFileNode(2, 0, "", nullptr, deep.c_str()), 0);
  EXPECT_EQ(Take(), Events{"docrep"});
}

TEST_F(XMLDocMsgParserTest, TruncatedTextFromTheServerIsRefusedSafely) {
  // A lone "<" trips an assertion in the XML library's element reader; texts
  // cut inside a UTF-8 sequence are refused as well.
  const char* texts[] = {"<",
                         "< ",
                         "<1",
                         "<WBSel Name=\"long enough for the heap\" Sel=\"\xF0",
                         "<WBSel Name=\"long enough for the heap\" Sel=\"1\xF0",
                         "<WBSel Name=\"long enough for the heap\" \xF4",
                         "<WBSel Name=\"long enough for the heap\" Sel=\"1\" \xE4"};
  for (const char* text : texts) {
    EXPECT_EQ(parser.ReplaceWBNode("WBSel", text), 0) << text;
    EXPECT_EQ(parser.InsertWBFileNode(2, 0, nullptr, nullptr, text), 0) << text;
    // Returns 1 where the null path gives 0: under a page path the unreadable text just yields no
    // objects. Board 7 does not exist in this test either.
    EXPECT_EQ(parser.InsertWBFileNode(2, 0, "WBItem ID=7/Doc/Page Id=1", nullptr, text), 1) << text;
    EXPECT_EQ(parser.ParseDocument(text, static_cast<uint32_t>(std::strlen(text))), 1) << text;
  }
  // One report for each text, all from ParseDocument. The round brackets matter, as they select
  // the constructor that takes a count and a value.
  Events expected(std::size(texts), "docrep");
  EXPECT_EQ(Take(), expected);
}

}  // namespace
}  // namespace multiwhiteboard
