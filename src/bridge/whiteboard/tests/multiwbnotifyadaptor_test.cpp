// The whiteboard callback object: each engine callback reaches the receiver
// once, converted, on the calling thread; a receiver that has gone gets
// nothing and the add answer is false.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/multiwbnotifyadaptor.h"
#include "multiwhiteboard/wbxmldoc.h"
#include "wbrecorder.h"

namespace {

namespace mw = multiwhiteboard;
using wbbridge_testing::RecordingReceiver;

// Has leading zeros in its second field and its first bytes, so the expected text below also
// checks the padding: 0x00ff must read "00ff" and the byte 1 must read "01".
const GUID kNotifyTestGuid = {0xa1b2c3d4, 0x00ff, 0x1234, {0, 1, 2, 3, 0xfa, 0xfb, 0xfc, 0xfd}};
constexpr const char* kNotifyTestGuidText = "a1b2c3d4,00ff,1234,00,01,02,03,fa,fb,fc,fd";

// One engine callback and the line RecordingReceiver should note for it.
struct NotifyCase {
  const char* what;
  std::function<void(bridge::CMultiWBNotifyAdaptor&)> call;
  std::string line;  // "" when nothing is sent
};

// The engine objects are static because the calls stored in the table use them after this function
// has returned. Each run sets the same values again, so the table can be built repeatedly.
std::vector<NotifyCase> NotifyCases() {
  static mw::WBPencilGraphics pencil;
  pencil.id = 900;
  static mw::WBLineGraphics outside;
  // One past the last known type, 13, so NewAppWBObject gives null and no callback is expected for
  // it.
  outside.type = 14;
  static mw::WBPictureGraphics picture;
  picture.fileName = "p.png";
  static mw::WBItemData record;
  record.status.name = "Board";
  const std::string g = kNotifyTestGuidText;
  // The values sit at the edges of the conversions: login code 0xFFFFFFFF must read -1, while
  // object id 0xFFFFFFF0 must stay 4294967280. In the "bk" case the first colour comes from the
  // table at index 2 and the second, red, from the value 0x000000FF; index 9 has no entry, so both
  // are blue.
  return {
      {"connect fail", [](auto& n) { n.OnConnectFail(); }, "connectfail"},
      {"login", [](auto& n) { n.OnLoginRep(0xFFFFFFFF); }, "login -1"},
      {"logout", [](auto& n) { n.OnLogout(1); }, "logout 1"},
      {"doc", [](auto& n) { n.OnGetDocRep(); }, "doc"},
      {"close all", [](auto& n) { n.OnCloseAllWB(); }, "closeall"},
      {"add", [](auto& n) { n.OnAddWB(7, "Plan", 2); }, "add 7 [Plan] 2"},
      {"add bad name", [](auto& n) { n.OnAddWB(7, "\xFF\xFE", 2); }, "add 7 [] 2"},
      {"add null name", [](auto& n) { n.OnAddWB(7, nullptr, 2); }, "add 7 [] 2"},
      {"init", [](auto& n) { n.OnInitWB(7, &record); }, "init 7 [Board]"},
      {"init null", [](auto& n) { n.OnInitWB(7, nullptr); }, ""},
      {"ready", [](auto& n) { n.OnWBReady(7); }, "ready 7"},
      {"active", [](auto& n) { n.OnActiveWB(7); }, "active 7"},
      {"close", [](auto& n) { n.OnCloseWB(7); }, "close 7"},
      {"total", [](auto& n) { n.OnSetTotalPage(7, 12); }, "total 7 12"},
      {"scroll", [](auto& n) { n.OnSetScrollPosition(7, {-5, 12}); }, "scroll 7 (-5.0,12.0)"},
      {"bk", [](auto& n) { n.OnSetWBBkColor(7, 2, 0x000000FF); }, "bk 7 0.980/0.980/0.922 1.000/0.000/0.000"},
      {"bk outside table", [](auto& n) { n.OnSetWBBkColor(7, 9, 0x00FF0000); },
       "bk 7 0.000/0.000/1.000 0.000/0.000/1.000"},
      {"zoom", [](auto& n) { n.OnSetCurZoom(7, -1); }, "zoom 7 -1"},
      {"rotate", [](auto& n) { n.OnSetRotateAngle(7, 270); }, "rotate 7 270"},
      {"page", [](auto& n) { n.OnSetCurPage(7, 3); }, "page 7 3"},
      {"message", [](auto& n) { n.OnMessage(7, 2, "hi"); }, "message 7 2 [hi]"},
      {"action", [](auto& n) { n.OnAction(7, "next"); }, "action 7 [next]"},
      {"indicator", [](auto& n) { n.OnSetIndicator(7, {3, -4}); }, "indicator 7 (3.0,-4.0)"},
      {"will recv", [](auto& n) { n.OnWillRecvFile(7, &kNotifyTestGuid); }, "willrecv 7 " + g},
      {"will recv null", [](auto& n) { n.OnWillRecvFile(7, nullptr); }, "willrecv 7 "},
      {"recv progress", [](auto& n) { n.OnRecvFileProgress(7, &kNotifyTestGuid, -1); }, "recvprogress 7 " + g + " -1"},
      {"sub file", [](auto& n) { n.OnRecvSubFileComplete(7, &kNotifyTestGuid, 4, &picture); },
       "subfile 7 " + g + " 4 pic"},
      {"recv done", [](auto& n) { n.OnRecvFileComplete(7, &kNotifyTestGuid); }, "recvdone 7 " + g},
      {"recv stop", [](auto& n) { n.OnStopRecvFile(7, &kNotifyTestGuid); }, "recvstop 7 " + g},
      {"can send", [](auto& n) { n.OnCanSendFile(7, &kNotifyTestGuid); }, "cansend 7 " + g},
      {"send progress", [](auto& n) { n.OnSendFileProgress(7, &kNotifyTestGuid, 55); }, "sendprogress 7 " + g + " 55"},
      {"send done", [](auto& n) { n.OnSendFileComplete(7, &kNotifyTestGuid); }, "senddone 7 " + g},
      {"convert progress", [](auto& n) { n.OnWBFileConvertProgress(7, 40); }, "convertprogress 7 40"},
      {"convert done", [](auto& n) { n.OnWBFileConvertComplete(7); }, "convertdone 7"},
      {"object added", [](auto& n) { n.OnAddWBObject(7, 1, &pencil); }, "obj+ 7 1 900 type 3"},
      {"object of type 14", [](auto& n) { n.OnAddWBObject(7, 1, &outside); }, ""},
      {"object null", [](auto& n) { n.OnAddWBObject(7, 1, nullptr); }, ""},
      {"object changed", [](auto& n) { n.OnModifyWBObject(7, 2, &pencil); }, "obj~ 7 2 900 type 3"},
      {"object changed type 14", [](auto& n) { n.OnModifyWBObject(7, 2, &outside); }, ""},
      {"object removed", [](auto& n) { n.OnRemoveWBObject(7, 2, 0xFFFFFFF0); }, "obj- 7 2 4294967280"},
  };
}

// Every case gets a fresh receiver and adaptor, so the recorded lines can come from that one call
// alone.
TEST(MultiWBNotifyAdaptorTest, EachCallbackReachesTheReceiverOnceConverted) {
  for (const NotifyCase& c : NotifyCases()) {
    auto receiver = std::make_shared<RecordingReceiver>();
    bridge::CMultiWBNotifyAdaptor notify;
    notify.setReceiver(receiver);
    c.call(notify);
    const auto lines = receiver->Lines();
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << c.what;
    } else {
      // Comparing the whole list, not just its first line, makes a callback delivered twice fail
      // as well.
      EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.what;
    }
  }
}

// The first pass never sets a receiver; the second sets one and then drops it. The adaptor must
// treat both alike.
TEST(MultiWBNotifyAdaptorTest, ReceiverGoneOrNeverSetGetsNothingAndAddAnswersFalse) {
  for (bool everSet : {false, true}) {
    bridge::CMultiWBNotifyAdaptor notify;
    auto receiver = std::make_shared<RecordingReceiver>();
    std::weak_ptr<RecordingReceiver> watch = receiver;
    if (everSet) notify.setReceiver(receiver);
    receiver.reset();
    // Proves that the adaptor holds the receiver weakly: with a strong reference inside it, the
    // receiver would still be alive here and the second pass would test nothing.
    ASSERT_TRUE(watch.expired());
    // Every callback runs without a receiver (ASan shows any touch of it).
    for (const NotifyCase& c : NotifyCases()) c.call(notify);
    EXPECT_FALSE(notify.addWB(7, "Plan", 1));
  }
  // With a receiver, its answer comes back.
  auto receiver = std::make_shared<RecordingReceiver>();
  bridge::CMultiWBNotifyAdaptor notify;
  notify.setReceiver(receiver);
  EXPECT_TRUE(notify.addWB(7, "Plan", 1));
  // Switches the receiver's answer, so the false that follows comes from the receiver and not from
  // a missing one.
  receiver->addAnswer = false;
  EXPECT_FALSE(notify.addWB(7, "Plan", 1));
  // Both calls were recorded: the refused one reached the receiver too.
  EXPECT_EQ(receiver->Count(), 2u);
}

// The same engine object is sent twice; the app may keep what it gets, so the two results must not
// be one shared object.
TEST(MultiWBNotifyAdaptorTest, ConvertedObjectsAreNewForEachCallback) {
  auto receiver = std::make_shared<RecordingReceiver>();
  bridge::CMultiWBNotifyAdaptor notify;
  notify.setReceiver(receiver);
  mw::WBPencilGraphics pencil;
  pencil.points = {{1, 2}, {3, 4}};
  // One past the last style kept, 4, so the app object must show 0.
  pencil.lineStyle = 5;
  notify.OnAddWBObject(7, 1, &pencil);
  notify.OnAddWBObject(7, 1, &pencil);
  const auto objects = receiver->Objects();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_NE(objects[0], objects[1]);
  // The list holds base pointers, so the cast checks that type 3 made the pencil class and not
  // just some line object.
  const auto* p = dynamic_cast<const bridge::WBPencilGraphics*>(objects[0].get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->m_line_style, 0);  // engine style 5 is out of range
  EXPECT_EQ(p->m_point, (std::vector<std::string>{"{1, 2}", "{3, 4}"}));
}

// The picture has no GUID set, so the expected text can only come from the callback's own
// argument. The id of 55 is there to show that it is not carried over.
TEST(MultiWBNotifyAdaptorTest, ReceivedSubFilePictureCarriesTheFileGuidSent) {
  auto receiver = std::make_shared<RecordingReceiver>();
  bridge::CMultiWBNotifyAdaptor notify;
  notify.setReceiver(receiver);
  mw::WBPictureGraphics picture;
  picture.id = 55;
  picture.fileName = "page.png";
  picture.streamLen = 99;
  notify.OnRecvSubFileComplete(3, &kNotifyTestGuid, 1, &picture);
  const auto pic = receiver->LastPicture();
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->m_file_guid, kNotifyTestGuidText);
  EXPECT_EQ(pic->m_file_name, "page.png");
  EXPECT_EQ(pic->m_file_stream_length, 99u);
  // Id and type stay 0 for a received picture, although the engine's picture has both.
  EXPECT_EQ(pic->m_id, 0u);
  EXPECT_EQ(pic->m_obj_type, 0);
}

// Callbacks run on the engine's thread while the app replaces the receiver
// on its own: each message reaches one of the receivers, none is lost or
// torn (the sanitisers and the count show it).
TEST(MultiWBNotifyAdaptorTest, ReceiverReplacedWhileCallbacksRunOnAnotherThread) {
  // Declared before the thread that uses it by reference, and the thread is joined before the test
  // ends, so it outlives every call.
  bridge::CMultiWBNotifyAdaptor notify;
  auto first = std::make_shared<RecordingReceiver>();
  auto second = std::make_shared<RecordingReceiver>();
  notify.setReceiver(first);
  constexpr int kCalls = 2000;
  // The main thread waits for this flag before it starts replacing receivers, so that the
  // replacements are likely to overlap the 2000 calls instead of finishing first.
  std::atomic<bool> started{false};
  std::thread engine([&] {
    started = true;
    for (int i = 0; i < kCalls; ++i) notify.OnWBReady(static_cast<uint32_t>(i));
  });
  while (!started) std::this_thread::yield();
  // Starts with second, since first is already set, and then alternates. Both receivers stay alive
  // through the local pointers, so no callback can find an expired one.
  for (int i = 0; i < 200; ++i) notify.setReceiver(i % 2 == 0 ? second : first);
  engine.join();
  // The split between the two differs from run to run, but the sum must be 2000: each call goes to
  // exactly one receiver, as a replacement leaves no moment without one. The counts are read after
  // the join, when no call is still running.
  EXPECT_EQ(first->Count() + second->Count(), static_cast<size_t>(kCalls));
}

}  // namespace
