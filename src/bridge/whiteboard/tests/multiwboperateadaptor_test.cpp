// The whiteboard operations adaptor over a recording whiteboard: each
// operation reaches the whiteboard with its conversions, the answers come
// back, nothing is called without a whiteboard, the whiteboard is created
// once, and the callback object is detached before it is deleted.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/dataareaservice.h"
#include "bridge/multiwboperateadaptor.h"
#include "filetransfer/filelistrecords.h"
#include "wbrecorder.h"

namespace {

namespace mw = multiwhiteboard;
using bridge::MultiWBOperateAdaptor;
using wbbridge_testing::RecordingReceiver;

// Records each call as a line; answers `answer` (ids `openId`, count
// `count`). Destroy tells the callback object once more, as a whiteboard
// closing its boards does, and from then on never again.
class RecordingWhiteBoard : public mw::IWMultiWhiteBoard {
 public:
  // Each entry is a method name followed by its arguments as text, in call order, so a test can
  // compare the whole list and notice an extra call as well as a missing one.
  std::vector<std::string> calls;
  std::vector<std::unique_ptr<mw::WBGraphicsObj>> objects;  // taken over by AddObject/ModifyObject
  // Set by the fixture's factory and cleared by Destroy; tests also use it to raise callbacks as
  // the engine would.
  mw::IMultiWhiteBoardNotify* notify = nullptr;
  // Returned by the methods that go through Call. Destroy, GetCount and the two Open methods have
  // answers of their own.
  HRESULT answer = S_OK;
  uint32_t openId = 42;
  uint32_t count = 3;
  std::string openedFileName;

  // The board belongs to the fixture or to a unique_ptr in a test, so the reference count is a
  // constant and Release deletes nothing.
  HRESULT QueryInterface(REFIID, void**) override { return E_FAIL; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT Initialize(IUnknown*, IUnknown*) override { return Call("Initialize"); }
  // Only the name is recorded. Several tests compare the call list right after an adaptor is
  // built, so a Create or Initialize made on the way would show up there.
  HRESULT Create(uint32_t, const GUID*, uint32_t, uint32_t, uint16_t, const char*, const char*,
                 mw::IMultiWhiteBoardNotify*) override {
    return Call("Create");
  }
  // The callback runs before the pointer is cleared. That order lets a test see that the callback
  // object was still alive during Destroy, and a second Destroy would be recorded but call nobody.
  HRESULT Destroy() override {
    calls.push_back("Destroy");
    if (notify != nullptr) notify->OnCloseAllWB();
    notify = nullptr;
    return S_OK;
  }
  HRESULT SetAccessMode(uint32_t mode) override { return Call("SetAccessMode " + std::to_string(mode)); }
  // The text holds Data1, Data2 and the first and last bytes of Data4, for example
  // 01020304-0506-07-0e.
  HRESULT SetParentGuid(const GUID* g) override {
    char text[64];
    std::snprintf(text, sizeof text, "%08x-%04x-%02x-%02x", g->Data1, g->Data2, g->Data4[0], g->Data4[7]);
    return Call(std::string("SetParentGuid ") + text);
  }
  const char* GetFileFilter(uint32_t) override { return nullptr; }
  HRESULT SetWBFolder(const char* folder) override { return Call(std::string("SetWBFolder ") + folder); }
  HRESULT SetDefaultConvertDocOutType(uint32_t t) override { return Call("SetDefaultConvertDocOutType " + N(t)); }
  HRESULT SetDefaultDownloadPageCount(uint32_t c) override { return Call("SetDefaultDownloadPageCount " + N(c)); }
  uint32_t GetCount() override {
    calls.push_back("GetCount");
    return count;
  }
  HRESULT Clear() override { return Call("Clear"); }
  HRESULT Close(uint32_t id) override { return Call("Close " + N(id)); }
  // The size arrives as unsigned values, so a width of -3 comes in as 4294967293; the cast to
  // int32_t turns it back into -3 for the recorded line.
  uint32_t Open(const char* path, const uint32_t* size, uint32_t length) override {
    calls.push_back(std::string("Open ") + path + " " + std::to_string(static_cast<int32_t>(size[0])) + "x" +
                    std::to_string(static_cast<int32_t>(size[1])) + " " + N(length));
    return openId;
  }
  // The name is narrowed character by character into a zeroed buffer. Copying at most 63
  // characters leaves the last byte zero, so the text is terminated even when the name is longer.
  uint32_t Open(const FileListItem* item) override {
    calls.push_back("Open item");
    char name[64] = {};
    for (size_t i = 0; i < 63 && item->strFileName[i] != 0; ++i) name[i] = static_cast<char>(item->strFileName[i]);
    openedFileName = name;
    return openId;
  }
  HRESULT UploadDocument(uint32_t id, uint32_t keep) override { return Call("UploadDocument " + N(id) + " " + N(keep)); }
  HRESULT SetBkColorIndex(uint32_t id, int32_t i) override { return Call("SetBkColorIndex " + N(id) + " " + N(i)); }
  HRESULT SetCurPage(uint32_t id, int32_t p) override { return Call("SetCurPage " + N(id) + " " + N(p)); }
  HRESULT SetCurZoom(uint32_t id, int32_t z) override { return Call("SetCurZoom " + N(id) + " " + N(z)); }
  HRESULT SetRotateAngle(uint32_t id, uint32_t d) override { return Call("SetRotateAngle " + N(id) + " " + N(d)); }
  HRESULT SetScroll(uint32_t id, const mw::WBPoint* pt) override {
    return Call("SetScroll " + N(id) + " " + N(pt->x) + "," + N(pt->y));
  }
  HRESULT SetActive(uint32_t id, uint32_t a) override { return Call("SetActive " + N(id) + " " + N(a)); }
  HRESULT SetIndicator(uint32_t id, mw::WBPoint pt) override {
    return Call("SetIndicator " + N(id) + " " + N(pt.x) + "," + N(pt.y));
  }
  // The unique_ptr takes the object over, so a test can inspect it after the adaptor call has
  // returned. Reading obj->id afterwards is valid because the vector keeps the object alive.
  HRESULT AddObject(uint32_t id, int32_t page, mw::WBGraphicsObj* obj) override {
    objects.emplace_back(obj);
    return Call("AddObject " + N(id) + " " + N(page) + " " + N(obj->id));
  }
  HRESULT ModifyObject(uint32_t id, int32_t page, mw::WBGraphicsObj* obj) override {
    objects.emplace_back(obj);
    return Call("ModifyObject " + N(id) + " " + N(page) + " " + N(obj->id));
  }
  HRESULT DelObject(uint32_t id, int32_t page, uint32_t objId) override {
    return Call("DelObject " + N(id) + " " + N(page) + " " + N(objId));
  }

 private:
  // The text follows the parameter's type: an object id of -1 passed as uint32_t is recorded as
  // 4294967295, while a signed page keeps its minus sign.
  template <class T>
  static std::string N(T v) {
    return std::to_string(v);
  }
  // Records first and answers second, so a call is listed even when `answer` stands for a failure.
  HRESULT Call(std::string line) {
    calls.push_back(std::move(line));
    return answer;
  }
};

// The factory, the whiteboard and the page turn listeners are reached through static members of
// the adaptor, so they are shared between tests. Each test therefore installs its own factory and
// has to release its adaptors and listeners before it ends.
class MultiWBOperateAdaptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory gives out the fixture's own board and stores the callback object in it, which
    // stands for the registration a real whiteboard would do when it is created.
    MultiWBOperateAdaptor::setWhiteBoardFactory([this](mw::IMultiWhiteBoardNotify* notify) -> mw::IWMultiWhiteBoard* {
      ++creations_;
      board_.notify = notify;
      return failCreation_ ? nullptr : &board_;
    });
  }
  // The installed factory captures `this`, so it has to go before the fixture is destroyed.
  void TearDown() override { MultiWBOperateAdaptor::setWhiteBoardFactory(nullptr); }

  RecordingWhiteBoard board_;
  // Counts factory calls, including those answered with null.
  int creations_ = 0;
  bool failCreation_ = false;
};

// One row serves two tests: one runs it with a whiteboard and compares the call and the answer,
// the other runs it without and compares the answer alone.
struct OperationCase {
  const char* call;  // the whiteboard call expected ("" for none)
  // Answers are widened to int64_t so that a signed -1 and an unsigned 0xFFFFFFFF stay different:
  // the first remains -1, the second becomes 4294967295.
  std::function<int64_t(MultiWBOperateAdaptor&)> op;
  int64_t withBoard;     // answer with the whiteboard (board answers 1, opens id 42, count 3)
  int64_t withoutBoard;  // answer without it
};

// The rows carry the conversions in their numbers. A size of {1024.9, 768.2} is recorded as
// 1024x768 and {-3.7, 0.4} as -3x0, because fractions are cut toward zero. A GUID text with three
// fields instead of eleven is sent as the zero GUID. Destroy comes last, so no row runs after the
// board has dropped its callback object.
std::vector<OperationCase> OperationCases() {
  // Rows for void operations use the comma operator: the operation runs, then the lambda yields
  // this value, which gives every row the same signature.
  constexpr int64_t kNone = 0;  // operations that answer nothing
  return {
      {"SetAccessMode 65535", [](auto& a) { return a.setAccessMode(0xFFFF); }, 1, -1},
      {"SetWBFolder /tmp/wb/", [](auto& a) { return a.SetWBFolder("/tmp/wb/"), kNone; }, kNone, kNone},
      {"SetDefaultConvertDocOutType 3", [](auto& a) { return a.setConvertDocOutType(3), kNone; }, kNone, kNone},
      {"SetParentGuid 01020304-0506-07-0e", [](auto& a) { return a.setParentGuid("01020304,0506,0708,07,08,09,0a,0b,0c,0d,0e"); }, 1, -1},
      {"SetParentGuid 00000000-0000-00-00", [](auto& a) { return a.setParentGuid("1,2,3"); }, 1, -1},
      {"SetDefaultDownloadPageCount 20", [](auto& a) { return a.setDefaultDownloadPageCount(20), kNone; }, kNone, kNone},
      {"GetCount", [](auto& a) { return a.getCount(); }, 3, -1},
      {"Open /f/pic.png 1024x768 99", [](auto& a) { return a.openWithFilePath("/f/pic.png", {1024.9, 768.2}, 99); }, 42, 0xFFFFFFFF},
      {"Open /f/b -3x0 0", [](auto& a) { return a.openWithFilePath("/f/b", {-3.7, 0.4}, 0); }, 42, 0xFFFFFFFF},
      {"Clear", [](auto& a) { return a.closeAll(), kNone; }, kNone, kNone},
      {"Close 9", [](auto& a) { return a.close(9), kNone; }, kNone, kNone},
      {"UploadDocument 9 0", [](auto& a) { return a.uploadDocument(9, false), kNone; }, kNone, kNone},
      {"UploadDocument 9 1", [](auto& a) { return a.uploadDocument(9, true), kNone; }, kNone, kNone},
      {"SetBkColorIndex 9 2", [](auto& a) { return a.SetBkColorIndex(9, 2), kNone; }, kNone, kNone},
      {"SetCurPage 9 4", [](auto& a) { return a.setCurPage(9, 4), kNone; }, kNone, kNone},
      {"SetCurZoom 9 150", [](auto& a) { return a.setCurZoom(9, 150), kNone; }, kNone, kNone},
      {"SetRotateAngle 9 1", [](auto& a) { return a.setRotateAngle(9, 1), kNone; }, kNone, kNone},
      {"SetScroll 9 -3,10", [](auto& a) { return a.setScroll(9, {-3.7, 10.2}), kNone; }, kNone, kNone},
      {"SetActive 9 1", [](auto& a) { return a.setActive(9, true), kNone; }, kNone, kNone},
      {"SetIndicator 9 5,-2", [](auto& a) { return a.setIndicator(9, {5.9, -2.9}), kNone; }, kNone, kNone},
      {"DelObject 9 1 4294967295", [](auto& a) { return a.delObject(9, 1, -1), kNone; }, kNone, kNone},
      {"Destroy", [](auto& a) { return a.destroy(), kNone; }, kNone, kNone},
  };
}

TEST_F(MultiWBOperateAdaptorTest, EachOperationReachesTheWhiteBoardConverted) {
  auto receiver = std::make_shared<RecordingReceiver>();
  MultiWBOperateAdaptor adaptor(receiver);
  ASSERT_EQ(MultiWBOperateAdaptor::whiteBoard(), &board_);
  // An answer of 1 differs from S_OK and from the -1 used without a whiteboard, so a row passes
  // only if the board's own answer is handed back.
  board_.answer = 1;
  for (const OperationCase& c : OperationCases()) {
    // Cleared for each row, so the comparison below demands exactly one call per operation.
    board_.calls.clear();
    EXPECT_EQ(c.op(adaptor), c.withBoard) << c.call;
    EXPECT_EQ(board_.calls, std::vector<std::string>{c.call});
  }
}

TEST_F(MultiWBOperateAdaptorTest, WithoutWhiteBoardNothingIsCalledAndAnswersSayNone) {
  // Has to be set before the adaptor is built, since the constructor is what asks the factory for
  // the whiteboard.
  failCreation_ = true;
  auto receiver = std::make_shared<RecordingReceiver>();
  MultiWBOperateAdaptor adaptor(receiver);
  EXPECT_EQ(creations_, 1);
  ASSERT_EQ(MultiWBOperateAdaptor::whiteBoard(), nullptr);
  for (const OperationCase& c : OperationCases()) EXPECT_EQ(c.op(adaptor), c.withoutBoard) << c.call;
  bridge::FileListItemObj item;
  // With an item but no whiteboard the answer is 0xFFFFFFFF; a null item with a whiteboard answers
  // 0 instead, as FileListItemIsConvertedForOpen shows.
  EXPECT_EQ(adaptor.openWithFileListItem(&item), 0xFFFFFFFFu);
  bridge::WBPencilGraphics pencil;
  pencil.m_obj_type = 3;
  pencil.m_point = {"{1, 1}", "{2, 2}"};
  // The id is written back only when an object is really sent, so m_id has to keep its initial 0
  // here.
  adaptor.addObject(9, 1, &pencil);
  EXPECT_EQ(pencil.m_id, 0u);  // not changed
  adaptor.modifyObject(9, 1, &pencil);
  EXPECT_TRUE(board_.calls.empty());
}

// A local page turn reaches the whiteboard first, then every listener
// still registered, and only those.
TEST_F(MultiWBOperateAdaptorTest, PageTurnsAreToldToTheListenersAfterTheWhiteBoard) {
  auto receiver = std::make_shared<RecordingReceiver>();
  MultiWBOperateAdaptor adaptor(receiver);
  std::vector<std::string> told;
  // The listener puts the number of recorded board calls into its line. "after 1" therefore proves
  // that SetCurPage had already reached the board when the listener ran.
  const uint64_t first = MultiWBOperateAdaptor::addPageTurnListener([&](uint32_t wb, int32_t page) {
    told.push_back("first " + std::to_string(wb) + " " + std::to_string(page) + " after " +
                   std::to_string(board_.calls.size()));
  });
  const uint64_t second = MultiWBOperateAdaptor::addPageTurnListener(
      [&](uint32_t wb, int32_t page) { told.push_back("second " + std::to_string(wb) + " " + std::to_string(page)); });
  EXPECT_NE(first, second);
  adaptor.setCurPage(9, 2);
  EXPECT_EQ(board_.calls, std::vector<std::string>{"SetCurPage 9 2"});
  // The lines also fix the order: listeners are told in the order in which they were added.
  EXPECT_EQ(told, (std::vector<std::string>{"first 9 2 after 1", "second 9 2"}));
  MultiWBOperateAdaptor::removePageTurnListener(first);
  told.clear();
  adaptor.setCurPage(9, 3);
  EXPECT_EQ(told, std::vector<std::string>{"second 9 3"});
  // Both listeners capture locals of this test by reference while the registration is static, so
  // they must be removed before the test returns.
  MultiWBOperateAdaptor::removePageTurnListener(second);
  told.clear();
  adaptor.setCurPage(9, 4);
  EXPECT_TRUE(told.empty());
}

TEST_F(MultiWBOperateAdaptorTest, AddObjectSendsALineObjectAndWritesItsIdBack) {
  auto receiver = std::make_shared<RecordingReceiver>();
  MultiWBOperateAdaptor adaptor(receiver);
  bridge::WBPencilGraphics pencil;
  pencil.m_obj_type = 3;
  // The texts cover a fraction, a negative fraction and whole numbers; {-3.9, 4} has to arrive as
  // (-3, 4), cut toward zero and not rounded down to -4.
  pencil.m_point = {"{1.5, 2.5}", "{-3.9, 4}", "{100, 200}"};
  pencil.m_point_width = 4;
  pencil.m_point_color = bridge::Color{1, 0, 0, 1};
  pencil.m_line_style = 2;
  adaptor.addObject(9, 1, &pencil);
  ASSERT_EQ(board_.objects.size(), 1u);
  const auto* sent = mw::GraphicsCast<mw::WBLineGraphics>(board_.objects[0].get());
  ASSERT_NE(sent, nullptr);
  EXPECT_NE(sent->id, 0u);
  // The id comes from the engine object and is copied into the app's object, which is how the app
  // can later name the same object in modifyObject or delObject.
  EXPECT_EQ(pencil.m_id, sent->id);
  EXPECT_EQ(board_.calls, std::vector<std::string>{"AddObject 9 1 " + std::to_string(sent->id)});
  EXPECT_EQ(sent->type, 3u);
  EXPECT_EQ(sent->points, (std::vector<mw::WBPoint>{{1, 2}, {-3, 4}, {100, 200}}));
  EXPECT_EQ(sent->pointWidth, 4);
  // Red 1.0 becomes 0xFF in the lowest byte, so opaque red is 0x000000FF; the alpha of 1 leaves no
  // trace in the value.
  EXPECT_EQ(sent->pointColor, 0x000000FFu);
  EXPECT_EQ(sent->lineStyle, 2u);

  // Out of range: type 0, the engine's own style.
  bridge::WBLineGraphics odd;
  // 14 is one past the highest object type, 13, and style 7 is past the highest line style, 4.
  odd.m_obj_type = 14;
  odd.m_line_style = 7;
  adaptor.addObject(9, 1, &odd);
  ASSERT_EQ(board_.objects.size(), 2u);
  // A newly built engine object supplies the expected default style, so the test does not repeat
  // its number.
  const mw::WBLineGraphics fresh;
  EXPECT_EQ(board_.objects[1]->type, 0u);
  EXPECT_EQ(static_cast<mw::WBLineGraphics*>(board_.objects[1].get())->lineStyle, fresh.lineStyle);
  EXPECT_EQ(odd.m_id, board_.objects[1]->id);
  EXPECT_NE(odd.m_id, pencil.m_id);

  // A missing object sends nothing.
  board_.calls.clear();
  // Both calls are made with a whiteboard present, so it is the null object alone that stops them.
  adaptor.addObject(9, 1, nullptr);
  adaptor.modifyObject(9, 1, nullptr);
  EXPECT_TRUE(board_.calls.empty());
}

TEST_F(MultiWBOperateAdaptorTest, ModifyObjectSendsTheAppIdAndLeavesTheAppObject) {
  auto receiver = std::make_shared<RecordingReceiver>();
  MultiWBOperateAdaptor adaptor(receiver);
  bridge::WBArrowGraphics arrow;
  // Unlike addObject, modifyObject uses the id the app already has: 123456 must appear in the
  // recorded call and remain in the app's object.
  arrow.m_id = 123456;
  arrow.m_obj_type = 2;
  arrow.m_point = {"{0, 0}", "{9, 9}"};
  adaptor.modifyObject(9, 2, &arrow);
  ASSERT_EQ(board_.objects.size(), 1u);
  EXPECT_EQ(board_.calls, std::vector<std::string>{"ModifyObject 9 2 123456"});
  // The engine object has the arrow class that belongs to type 2, not merely the type number on a
  // general line object.
  EXPECT_NE(mw::GraphicsCast<mw::WBArrowGraphics>(board_.objects[0].get()), nullptr);
  EXPECT_EQ(board_.objects[0]->type, 2u);
  EXPECT_EQ(arrow.m_id, 123456u);
}

TEST_F(MultiWBOperateAdaptorTest, FileListItemIsConvertedForOpen) {
  auto receiver = std::make_shared<RecordingReceiver>();
  MultiWBOperateAdaptor adaptor(receiver);
  bridge::FileListItemObj item;
  item.strFileName = "report.pdf";
  EXPECT_EQ(adaptor.openWithFileListItem(&item), 42u);
  EXPECT_EQ(board_.openedFileName, "report.pdf");
  board_.calls.clear();
  // A null item is answered with 0 and never reaches the board, although a whiteboard exists.
  EXPECT_EQ(adaptor.openWithFileListItem(nullptr), 0u);
  EXPECT_TRUE(board_.calls.empty());
}

TEST_F(MultiWBOperateAdaptorTest, LaterAdaptorsShareTheWhiteBoardAndMoveTheCallbacks) {
  auto first = std::make_shared<RecordingReceiver>();
  auto second = std::make_shared<RecordingReceiver>();
  auto a = std::make_unique<MultiWBOperateAdaptor>(first);
  // Kept to show that the second adaptor reuses this callback object: the pointer stays the same
  // and only the receiver behind it changes.
  mw::IMultiWhiteBoardNotify* notify = board_.notify;
  ASSERT_NE(notify, nullptr);
  notify->OnWBReady(1);
  auto b = std::make_unique<MultiWBOperateAdaptor>(second);
  // The second adaptor finds the shared whiteboard and does not ask the factory again.
  EXPECT_EQ(creations_, 1);
  EXPECT_EQ(board_.notify, notify);
  notify->OnWBReady(2);
  // The first receiver gets only the callback raised before the second adaptor was built; from
  // then on the newest receiver is told.
  EXPECT_EQ(first->Lines(), std::vector<std::string>{"ready 1"});
  EXPECT_EQ(second->Lines(), std::vector<std::string>{"ready 2"});
  EXPECT_EQ(b->getCount(), 3);
  EXPECT_EQ(a->getCount(), 3);
  b.reset();
  // Either adaptor's release stops the shared whiteboard: the other is a
  // no-op until a new adaptor creates the whiteboard again.
  EXPECT_EQ(a->getCount(), -1);
  // Released after the whiteboard has already been stopped by the other adaptor, so this also
  // exercises a release with nothing left to destroy.
  a.reset();
  auto c = std::make_unique<MultiWBOperateAdaptor>(first);
  // The factory gives out the same board_ once more, so the count of 2, not the pointer, shows
  // that a new creation took place.
  EXPECT_EQ(creations_, 2);
  EXPECT_EQ(c->getCount(), 3);
}

TEST_F(MultiWBOperateAdaptorTest, ReleaseDetachesTheCallbackObjectBeforeDeletingIt) {
  auto receiver = std::make_shared<RecordingReceiver>();
  {
    MultiWBOperateAdaptor adaptor(receiver);
    // Drops whatever construction recorded, so the list checked after the scope holds only the
    // calls of the release.
    board_.calls.clear();
  }
  // Destroy ran while the callback object still lived (its last callback
  // reached the receiver) and the whiteboard holds no callback object now.
  EXPECT_EQ(board_.calls, std::vector<std::string>{"Destroy"});
  // The board raises this callback from inside Destroy, so the line can arrive only if the
  // callback object and its receiver were still connected then.
  EXPECT_EQ(receiver->Lines(), std::vector<std::string>{"closeall"});
  EXPECT_EQ(board_.notify, nullptr);
  EXPECT_EQ(MultiWBOperateAdaptor::whiteBoard(), nullptr);
}

// The container frees its whiteboard when the room is left, while the app's
// adaptor may live on: the adaptor then neither calls the freed whiteboard
// nor destroys it again on release.
TEST_F(MultiWBOperateAdaptorTest, WhiteBoardItsOwnerFreedIsNeverCalledAgain) {
  // A board of its own instead of the fixture's, because it must really be freed while the adaptor
  // is still alive.
  auto freed = std::make_unique<RecordingWhiteBoard>();
  RecordingWhiteBoard* held = freed.get();
  MultiWBOperateAdaptor::setWhiteBoardFactory(
      [&](mw::IMultiWhiteBoardNotify* notify) -> mw::IWMultiWhiteBoard* {
        freed->notify = notify;
        return freed.get();
      },
      [&]() -> mw::IWMultiWhiteBoard* { return held; });
  auto receiver = std::make_shared<RecordingReceiver>();
  {
    MultiWBOperateAdaptor adaptor(receiver);
    EXPECT_EQ(0, adaptor.setAccessMode(1));
    EXPECT_EQ(std::vector<std::string>{"SetAccessMode 1"}, freed->calls);
    // The room is left: the owner destroys and frees its whiteboard.
    freed->Destroy();
    // Cleared before the memory is freed, so the lookup never hands out a dangling pointer.
    held = nullptr;
    freed.reset();
    // The same operation that answered 0 before now answers -1, as it does when no whiteboard was
    // ever created.
    EXPECT_EQ(-1, adaptor.setAccessMode(2));
    EXPECT_EQ(-1, adaptor.getCount());
    EXPECT_EQ(nullptr, MultiWBOperateAdaptor::whiteBoard());
  }  // released: nothing of the freed whiteboard is touched (AddressSanitizer)
}

TEST_F(MultiWBOperateAdaptorTest, StandInServiceSetsTheAdaptorUpOnceAsReceiver) {
  auto service = std::make_shared<bridge::DataAreaServiceStandIn>();
  // The first call creates the adaptor and then sets the folder and a page count of 20 on the
  // whiteboard, in that order.
  MultiWBOperateAdaptor* adaptor = service->wbAdaptor("/tmp/wb/");
  ASSERT_NE(adaptor, nullptr);
  EXPECT_EQ(board_.calls, (std::vector<std::string>{"SetWBFolder /tmp/wb/", "SetDefaultDownloadPageCount 20"}));
  // A later call returns the existing adaptor and ignores its folder: the call list still has two
  // entries, with no SetWBFolder for /other/.
  EXPECT_EQ(service->wbAdaptor("/other/"), adaptor);
  EXPECT_EQ(creations_, 1);
  EXPECT_EQ(board_.calls.size(), 2u);
  board_.notify->OnWBReady(1);  // goes to the stand-in, which lets it go
  // The service owns the adaptor, so dropping the service releases the adaptor and with it the
  // shared whiteboard.
  service.reset();
  EXPECT_EQ(MultiWBOperateAdaptor::whiteBoard(), nullptr);
}

}  // namespace
