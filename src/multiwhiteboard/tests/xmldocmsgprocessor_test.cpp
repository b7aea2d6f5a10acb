// The builder's node messages, taken off the session as the server gets
// them, and a second client rebuilding the same whiteboard from them.
#include "multiwhiteboard/xmldocmsgprocessor.h"
#include "multiwhiteboard/xmldocmsghandler.h"
#include "multiwhiteboard/xmldocmsgparser.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wbfakes.h"

namespace multiwhiteboard {
namespace {

// The last eight bytes all differ, so a swapped or dropped one shows in the text: 9 and 10 come
// out as 090a, 11 to 16 as 0b0c0d0e0f10.
const GUID kGuid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// Runs one processor call per table row and compares the whole list of messages taken off the
// session, so a missing, extra or reordered message fails the row just as a wrong attribute does.
TEST(XMLDocMsgProcessorTest, EachChangeBecomesItsNodeMessage) {
  ProcessorOnSession session;
  XMLDocMsgProcessor& processor = session.processor;
  WBHandGraphics hand;
  // An id above INT32_MAX, because the document writes ids as signed numbers: 0x80000001 has to
  // appear as -2147483647 both in the node and in the path.
  hand.id = 0x80000001;
  hand.points = {{3, 4}};
  WBPictureGraphics picture;
  picture.id = 21;
  picture.fileGuid = kGuid;
  picture.fileName = "a.png";
  SetRectPoints(&picture, WBRect{0, 0, 8, 6});
  const int32_t ids[] = {7, -2};

  // op captures the fixture by reference and runs only in the loop below; messages holds what it
  // must send, in order, and name labels a failure.
  struct Case {
    const char* name;
    std::function<bool()> op;
    std::vector<std::string> messages;
  };
  const std::string guid = "{01020304-0506-0708-090a-0b0c0d0e0f10}";
  const Case cases[] = {
      {"InsertWBSel", [&] { return processor.InsertWBSel(0); }, {R"(insert 2 1 [(null)] <WBSel Sel="0" />)"}},
      {"ResetWBSel", [&] { return processor.ResetWBSel(ids, 2); },
       {R"(replace [WBSel] <WBSel Sel="0" />)", "delete [WBItem ID=7]", "delete [WBItem ID=-2]"}},
      {"ResetWBSel without ids", [&] { return processor.ResetWBSel(nullptr, 2); },
       {R"(replace [WBSel] <WBSel Sel="0" />)"}},
      {"SelectWB", [&] { return processor.SelectWB(9); }, {R"(replace [WBSel] <WBSel Sel="9" />)"}},
      {"DeleteWBItem", [&] { return processor.DeleteWBItem(4294967295u); }, {"delete [WBItem ID=-1]"}},
      {"InsertFileNode", [&] { return processor.InsertFileNode(7, kGuid, 0xFFFFFFFE, 70, "tcp://h:1"); },
       {R"(insert 2 0 [WBItem ID=7/FileList] <File Guid=")" + guid +
        R"(" Link="tcp://h:1" AppID="70" CheckCode="-2" />)"}},
      {"DeleteFileNode", [&] { return processor.DeleteFileNode(7, kGuid); },
       {"delete [WBItem ID=7/FileList/File Guid=" + guid + "]"}},
      {"InsertObj", [&] { return processor.InsertObj(7, 2, &hand); },
       {R"(insert 2 0 [WBItem ID=7/Doc/Page Id=2] <Obj ID="-2147483647" Type="9" X="3" Y="4" />)"}},
      {"ReplaceObj", [&] { return processor.ReplaceObj(7, 2, &hand); },
       {R"(replace [WBItem ID=7/Doc/Page Id=2/Obj ID=-2147483647] <Obj ID="-2147483647" Type="9" X="3" Y="4" />)"}},
      {"DeleteObj", [&] { return processor.DeleteObj(7, 2, &hand); },
       {"delete [WBItem ID=7/Doc/Page Id=2/Obj ID=-2147483647]"}},
      // A picture's file entry goes with it.
      {"DeleteObj picture", [&] { return processor.DeleteObj(7, 3, &picture); },
       {"delete [WBItem ID=7/Doc/Page Id=3/Obj ID=21]", "delete [WBItem ID=7/FileList/File Guid=" + guid + "]"}},
      {"ReplaceTool", [&] { return processor.ReplaceTool(7, -1, 3); },
       {R"(replace [WBItem ID=7/Tool] <Tool Sel="3" Zoom="-1" />)"}},
      {"ReplaceIndicator", [&] { return processor.ReplaceIndicator(7, -5, 6); },
       {R"(replace [WBItem ID=7/Indicator] <Indicator X="-5" Y="6" />)"}},
      {"ReplaceScroll", [&] { return processor.ReplaceScroll(7, 99, WBPoint{1, 2}); },
       {R"(replace [WBItem ID=7/Scroll] <Scroll ptX="1" ptY="2" />)"}},
      {"ReplaceAction", [&] { return processor.ReplaceAction(7, "next"); },
       {R"(replace [WBItem ID=7/Action] <Action Name="next" />)"}},
      {"ReplaceAction null", [&] { return processor.ReplaceAction(7, nullptr); },
       {R"(replace [WBItem ID=7/Action] <Action Name="" />)"}},
      {"ReplaceRotate", [&] { return processor.ReplaceRotate(7, 270); },
       {R"(replace [WBItem ID=7/Rotate] <Rotate Angle="270" />)"}},
      {"ReplaceBkColor", [&] { return processor.ReplaceBkColor(7, 5); },
       {R"(replace [WBItem ID=7/BkColor] <BkColor color="5" />)"}},
  };
  for (const Case& c : cases) {
    // Drops what the previous row sent; without this the exact comparison would see old messages
    // too.
    session.clear();
    EXPECT_TRUE(c.op()) << c.name;
    EXPECT_EQ(session.sent(), c.messages) << c.name;
  }
}

TEST(XMLDocMsgProcessorTest, OpenedWhiteboardIsInsertedAtTheRoot) {
  ProcessorOnSession session;
  XMLDocMsgProcessor& processor = session.processor;
  WBItemData data;
  data.doc.noBackground = 1;
  // Both refusals leave the session empty. The same record is accepted below once it has a name,
  // which shows that the name alone was missing.
  EXPECT_FALSE(processor.OnDocOpened(3, 0, &data));  // empty name
  EXPECT_FALSE(processor.OnDocOpened(3, 0, nullptr));
  EXPECT_TRUE(session.sent().empty());
  data.status.name = "B";
  ASSERT_TRUE(processor.OnDocOpened(3, 0, &data));
  ASSERT_EQ(session.sent().size(), 1u);
  // Values the test never set come out as the record's defaults: one page of 800 by 1024, page 1
  // selected, zoom -1. Page and zoom share the Tool node, and noBackground has no attribute.
  EXPECT_EQ(session.sent()[0],
            R"(insert 2 0 [(null)] <WBItem ID="3" Name="B"><FileList /><Tool Sel="1" Zoom="-1" /><Rotate Angle="0" />)"
            R"(<BkColor color="0" /><Indicator X="0" Y="0" /><Doc Count="1" Width="800" Height="1024" Type="1" />)"
            R"(<Scroll ptX="0" ptY="0" /><Action Name="" /></WBItem>)");
}

// A false return has to reach the caller for each reason a change does not go out: a message too
// long, a failing session, no login, or an object that cannot be written.
TEST(XMLDocMsgProcessorTest, MessagesTheWriterRefusesAreReportedNotSent) {
  ProcessorOnSession session;
  XMLDocMsgProcessor& processor = session.processor;
  WBPencilGraphics stroke;
  stroke.id = 5;
  for (int i = 0; i < 5000; ++i) stroke.points.push_back({i, i});
  // Over 65,000 bytes: the edit stays local and the caller learns it.
  EXPECT_FALSE(processor.InsertObj(1, 1, &stroke));
  EXPECT_FALSE(processor.ReplaceObj(1, 1, &stroke));
  // Cut to a tenth, the same stroke goes through, so it was the length that was refused and not
  // the object.
  stroke.points.resize(500);
  EXPECT_TRUE(processor.InsertObj(1, 1, &stroke));
  // A session that takes no more now: reported too.
  session.mgr.sendResult = static_cast<HRESULT>(0x8000000A);
  // The fake session records a message even when it hands back a failing result, so this one still
  // counts among those sent.
  EXPECT_FALSE(processor.ReplaceTool(1, 1, 1));
  session.mgr.sendResult = S_OK;
  session.processor.SetLoggedIn(false);
  // Logged out, the three calls must fail without reaching the session; the count below stays at
  // two.
  EXPECT_FALSE(processor.InsertObj(1, 1, &stroke));
  EXPECT_FALSE(processor.ReplaceTool(1, 1, 1));
  EXPECT_FALSE(processor.DeleteObj(1, 1, &stroke));
  EXPECT_EQ(session.sent().size(), 2u);  // the 500-point stroke, then the refused send
  // Objects the writer cannot form send nothing.
  session.processor.SetLoggedIn(true);
  session.clear();
  WBPencilGraphics dot;
  // A single point is too short for a pencil stroke, though the hand object in the table above is
  // written with just one.
  dot.points = {{1, 1}};
  EXPECT_FALSE(processor.InsertObj(1, 1, &dot));
  EXPECT_FALSE(processor.ReplaceObj(1, 1, nullptr));
  EXPECT_FALSE(processor.DeleteObj(1, 1, nullptr));
  EXPECT_TRUE(session.sent().empty());
  // A picture whose deletion was refused keeps its file entry: the others
  // still show it, and without the entry they could not fetch its file.
  WBPictureGraphics picture;
  picture.id = 21;
  picture.fileGuid = kGuid;
  picture.fileName = "a.png";
  SetRectPoints(&picture, WBRect{0, 0, 8, 6});
  session.mgr.sendResult = static_cast<HRESULT>(0x8000000A);
  // For a picture this call sends two messages in the table above. Here the first is refused, so
  // the second, for the file entry, must not follow.
  EXPECT_FALSE(processor.DeleteObj(1, 1, &picture));
  EXPECT_EQ(session.sent(), std::vector<std::string>{"delete [WBItem ID=1/Doc/Page Id=1/Obj ID=21]"});
}

}  // namespace
}  // namespace multiwhiteboard

namespace multiwhiteboard {
namespace {

// The receiving whiteboard keeps what the server's changes carry.
class ReceivingWB : public IWBNetContainer {
 public:
  void SetOpentMode(uint32_t) override {}
  void SetDocType(uint32_t type) override { data.doc.docType = type; }
  void SetName(const char* name) override { data.status.name = name; }
  // No setter here adds pages, so the receiver has to fill them through this pointer before
  // objects can arrive for them.
  WBItemData* GetItemData() override { return &data; }
  void OnNetOpen() override { ++opened; }
  void OnNetClose() override {}
  void OnNetSetBkColorIndex(uint32_t index) override { data.status.bkColorIndex = index; }
  void OnSetCurPage(uint32_t page) override { data.status.curPage = page; }
  void OnNetSetCurZoom(int32_t zoom) override { data.status.zoom = zoom; }
  void OnNetSetRotateAngle(int32_t angle) override { data.status.rotateAngle = angle; }
  void OnNetSetScroll(const WBPoint& pt) override { data.status.scroll = pt; }
  void OnNetActive() override {}
  void OnNetAction(const char*) override {}
  void OnNetSetIndicator(const WBPoint& pt) override { data.status.indicator = pt; }
  // Takes ownership only when it returns true; for a page outside 1 to the page count the object
  // stays with the caller. Page 1 is index 0.
  bool OnNetAddObject(int32_t page, WBGraphicsObj* obj) override {
    if (page < 1 || static_cast<size_t>(page) > data.doc.pages.size()) return false;
    data.doc.pages[static_cast<size_t>(page) - 1]->objects.emplace_back(obj);
    return true;
  }
  // Copies into the stored object and leaves obj to the caller. The page must exist, as its number
  // is used directly as an index.
  void OnNetModifyObject(int32_t page, WBGraphicsObj* obj) override {
    for (auto& stored : data.doc.pages[static_cast<size_t>(page) - 1]->objects) {
      if (stored->id == obj->id) CopyGraphicsObj(stored.get(), obj);
    }
  }
  void OnNetDelObject(int32_t page, uint32_t objId) override {
    auto& objects = data.doc.pages[static_cast<size_t>(page) - 1]->objects;
    std::erase_if(objects, [objId](const auto& o) { return o->id == objId; });
  }
  void OnNetRecvWBFile(const GUID&, const char*, uint16_t, uint32_t) override {}
  void OnNetRemoveWBFile(const GUID&) override {}

  WBItemData data;
  int opened = 0;
};

class ReceivingCore : public IMultiWBContainer {
 public:
  // Creates the board on the first request for an id and hands back the same one later. The map
  // owns it and freeing does nothing, so the test can inspect it at the end.
  IWBNetContainer* AllocWBContainer(uint32_t wbId) override {
    auto& slot = boards[wbId];
    if (slot == nullptr) slot = std::make_unique<ReceivingWB>();
    return slot.get();
  }
  void FreeWBContainer(IWBNetContainer*) override {}
  IWBNetContainer* GetWBContainer(uint32_t wbId) override {
    auto it = boards.find(wbId);
    return it == boards.end() ? nullptr : it->second.get();
  }
  void OnLoginRep(uint16_t) override {}
  void OnBye() override {}
  void OnClearDoc() override {}
  void OnGetDocRep() override {}

  std::map<uint32_t, std::unique_ptr<ReceivingWB>> boards;
};

// Two records count as equal when their printed items match, which covers the fields the writer
// puts in the document and none that it leaves out.
std::string WholeItem(uint32_t wbId, const WBItemData& data) {
  TiXmlElement e("WBItem");
  WriteWBItemXml(wbId, data, &e);
  return PrintXml(e);
}

// Sends one client's changes through the relay into a second client's handler, repeats them by
// hand on the first client's own record, and expects both records to print the same document.
TEST(XMLDocRoundTripTest, AnotherClientRebuildsTheSameWhiteboard) {
  ReceivingCore core;
  TestAllocator alloc;
  XMLDocMsgHandler receiver;  // with the document parser
  RelaySessionManager relay(&receiver);
  // Relay and receiver need each other: the relay is built on the receiver, which gets the relay
  // back only here.
  ASSERT_TRUE(receiver.Init(&core, &relay, alloc.get(), 9));
  XMLDocMsgProcessor processor;
  ASSERT_TRUE(processor.InitWriter(&relay, alloc.get(), 5));
  processor.SetLoggedIn(true);

  WBItemData mine;
  mine.status.name = "Shared \xE7\x99\xBD\xE6\x9D\xBF";
  mine.doc.pageCount = 2;
  mine.doc.fileName = "deck";
  mine.doc.fileExt = "pdf";
  for (uint32_t n = 1; n <= 2; ++n) {
    auto page = std::make_unique<WBPageInfo>();
    page->id = n;
    mine.doc.pages.push_back(std::move(page));
  }
  ASSERT_TRUE(processor.OnDocOpened(5, 0, &mine));
  ASSERT_EQ(core.boards.count(5), 1u);
  ReceivingWB& theirs = *core.boards[5];
  EXPECT_EQ(theirs.opened, 1);

  // Every kind the factory makes, drawn on page 2.
  for (uint32_t type = 1; type <= 10; ++type) {
    std::unique_ptr<WBGraphicsObj> obj(CreateGraphicsObj(type));
    auto* p = GraphicsCast<WBPointGraphics>(obj.get());
    // Types 5 to 10 except 9 are spanned by a rectangle, the others by a list of points. The type
    // number serves as a coordinate, so objects that got mixed up would print differently.
    if (type >= 5 && type != 9) {
      SetRectPoints(p, WBRect{static_cast<int32_t>(type), 2, 40, 30});
    } else {
      p->points = {{static_cast<int32_t>(type), 1}, {5, 6}, {-7, 8}};
    }
    if (auto* text = GraphicsCast<WBTextGraphics>(obj.get())) text->text = "note";
    if (auto* picture = GraphicsCast<WBPictureGraphics>(obj.get())) picture->fileName = "p.png";
    if (type == 9) p->points.resize(1);  // a hand carries one point
    ASSERT_TRUE(processor.InsertObj(5, 2, obj.get())) << type;
    mine.doc.pages[1]->objects.push_back(std::move(obj));
  }
  EXPECT_EQ(theirs.data.doc.pages[1]->objects.size(), 10u);

  // A modified stroke and a removed ellipse.
  auto* pencil = GraphicsCast<WBPencilGraphics>(mine.doc.pages[1]->objects[2].get());
  // Objects were stored in type order, so index 2 is type 3 and index 6 below is type 7.
  ASSERT_NE(pencil, nullptr);
  pencil->points.push_back({100, 100});
  pencil->pointColor = 0x0000FF;
  ASSERT_TRUE(processor.ReplaceObj(5, 2, pencil));
  const WBGraphicsObj* ellipse = mine.doc.pages[1]->objects[6].get();
  // Sent before the erase below, which destroys the object the message is made from.
  ASSERT_TRUE(processor.DeleteObj(5, 2, ellipse));
  mine.doc.pages[1]->objects.erase(mine.doc.pages[1]->objects.begin() + 6);

  // 150 is the zoom and 2 the page, matching the fields set below.
  ASSERT_TRUE(processor.ReplaceTool(5, 150, 2));
  ASSERT_TRUE(processor.ReplaceRotate(5, 90));
  ASSERT_TRUE(processor.ReplaceBkColor(5, 4));
  ASSERT_TRUE(processor.ReplaceScroll(5, 0, WBPoint{3, -3}));
  ASSERT_TRUE(processor.ReplaceIndicator(5, 9, 9));
  // These processor calls take no record, so the sender's own has to be brought to the same state
  // by hand.
  mine.status.curPage = 2;
  mine.status.zoom = 150;
  mine.status.rotateAngle = 90;
  mine.status.bkColorIndex = 4;
  mine.status.scroll = {3, -3};
  mine.status.indicator = {9, 9};

  EXPECT_EQ(WholeItem(5, theirs.data), WholeItem(5, mine));
  EXPECT_EQ(relay.refused, 0);
  // One opening, ten inserts, one replace, one delete and five status changes make 18.
  EXPECT_EQ(relay.frames, 18);
}

}  // namespace
}  // namespace multiwhiteboard
