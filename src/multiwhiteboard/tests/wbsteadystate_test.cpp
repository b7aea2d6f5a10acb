// Once warmed up, sending node messages, reading them and passing records
// through the dispatcher allocate nothing from the heap.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "multiwhiteboard/msgdispatcher.h"
#include "multiwhiteboard/xmldocmsghandler.h"
#include "multiwhiteboard/xmldocmsgwriter.h"
#include "testing/allocationcounter.h"
#include "wbfakes.h"

namespace multiwhiteboard {
namespace {

// Counts frames and bytes and reports success at once, so the writer always takes its normal path
// and the fake itself allocates nothing.
class CountingSessionManager : public testing_support::InertSessionManager {
 public:
  HRESULT SendData(uint16_t, const uint8_t*, uint32_t len) override {
    ++frames;
    bytes += len;
    return S_OK;
  }
  long frames = 0;
  long bytes = 0;
};

class CountingOperate : public IOperateMsgHandler {
 public:
  void OnOperateMsg(const HandlerMsg&) override { handled.fetch_add(1); }
  // Atomic because the handler runs on the dispatcher's thread while the test's thread polls the
  // count.
  std::atomic<long> handled{0};
};

TEST(WBSteadyStateTest, SendingReadingAndDispatchingAllocateNothing) {
  TestAllocator alloc;
  CountingSessionManager mgr;
  XMLDocMsgWriter writer;
  ASSERT_TRUE(writer.Init(&mgr, alloc.get(), 3));
  writer.SetLoggedIn(true);
  XMLDocMsgHandler handler(std::make_unique<NullParser>());
  ASSERT_TRUE(handler.Init(nullptr, &mgr, alloc.get(), 3));
  CountingOperate operate;
  MsgDispatcher dispatcher;
  dispatcher.SetOperateMsgHandler(&operate);

  const std::string xml = "<Obj ID=\"12\" Type=\"3\" LS=\"0\" LW=\"2\" LC=\"255\"><Pt Id=\"1\" X=\"1\" Y=\"2\" /></Obj>";
  const Bytes insert = Plain({0x05, 0x15, 2, 0, 2, 0, 'p', 0, 0, 0, 3, 0, 'x', 'y', 0});
  const Bytes replace = Plain({0x06, 0x15, 2, 0, 'p', 0, 2, 0, 'x', 0});
  const Bytes del = Plain({0x07, 0x15, 2, 0, 'p', 0});
  long posted = 0;
  // Each round waits until its record has been handled, so the dispatcher's work falls inside the
  // measured stretch and records never pile up in the queue.
  const auto round = [&] {
    EXPECT_TRUE(writer.SendInsertNode(kWBInsertFlagA, 0, "WBItem ID=1/Doc/Page Id=1", nullptr, xml.c_str()));
    EXPECT_TRUE(writer.SendReplaceNode("WBItem ID=1/Doc/Page Id=1/Obj ID=12", xml.c_str()));
    EXPECT_TRUE(writer.SendDeleteNode("WBItem ID=1/Doc/Page Id=1/Obj ID=12"));
    handler.HandleMsg(insert.data(), static_cast<uint32_t>(insert.size()));
    handler.HandleMsg(replace.data(), static_cast<uint32_t>(replace.size()));
    handler.HandleMsg(del.data(), static_cast<uint32_t>(del.size()));
    // A failed ASSERT leaves only the lambda, before posted is raised, so posted still matches
    // what the handler will see.
    ASSERT_TRUE(dispatcher.PostDispatchMsg(kWBOperateMsg, 1, 2, 3));
    ++posted;
    while (operate.handled.load() != posted) std::this_thread::yield();
  };
  round();
  // The baseline is taken after one full round, so whatever is allocated on first use is not
  // counted.
  const long before = testing_support::HeapAllocations();
  for (int i = 0; i < 500; ++i) round();
  EXPECT_EQ(testing_support::HeapAllocations(), before);
  // One warm-up round plus 500 measured ones, with three sends each, makes 1503 frames; the three
  // messages read per round add none.
  EXPECT_EQ(mgr.frames, 501 * 3);
  dispatcher.Stop();
}

}  // namespace
}  // namespace multiwhiteboard
