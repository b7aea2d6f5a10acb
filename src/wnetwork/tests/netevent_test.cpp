/*
 * Checks the bounded message queue, the delivery of events to a function or a System V queue, the
 * pool of event records, and the start and stop of the library's globals. Tests on the
 * NetEventTest fixture run between WNET_InitGlobals and WNET_FreeGlobals with a capturing logger,
 * so they can tell a silent result from a logged failure. The NetGlobals tests make those two
 * calls themselves. The globals belong to the whole process, so a test that starts them has to
 * free them before the next one runs.
 */
#include "wnetwork/netevent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/socketfixtures.h"
#include "wnetwork/globalconfig.h"

using namespace WNET_NETWORK;

namespace {

using testing_support::CapturingLog;

// Holds the arguments of the latest callback and how many calls came in, so a test can tell one
// delivery from two.
struct Call {
  uint32_t msgId, event;
  uint64_t param, reserved;
  void* user;
  int count = 0;
};

bool Record(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved, void* user) {
  Call* c = static_cast<Call*>(user);
  c->msgId = msgId;
  c->event = event;
  c->param = param;
  c->reserved = reserved;
  c->user = user;
  ++c->count;
  return true;
}

// A callback that answers false counts as a failed notification, although it was called.
bool Refuse(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return false; }

class NetEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WNET_InitGlobals(), 0u);
    WNET_SetLogger(&log_, 7);
  }
  // Runs before log_ is destroyed; freeing the globals also drops the logger pointer set in SetUp.
  void TearDown() override { WNET_FreeGlobals(); }
  CapturingLog log_;
};

}  // namespace

TEST(SimpleMsgQueue, BoundedFifoAcrossWrapWithCounts) {
  WBASELIB::SimpleMsgQueue<int> q(3);
  int v[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  uint32_t n = 0;
  for (int round = 0; round < 3; ++round) {  // several passes so the indices wrap
    ASSERT_TRUE(q.PushMsg(&v[0], &n));
    // n receives the number of messages held after the operation, for pushes and pops alike.
    EXPECT_EQ(n, 1u);
    ASSERT_TRUE(q.PushMsg(&v[1], &n));
    ASSERT_TRUE(q.PushMsg(&v[2], &n));
    EXPECT_EQ(n, 3u);
    EXPECT_FALSE(q.PushMsg(&v[3], &n));  // full at capacity
    int head = -1;
    ASSERT_TRUE(q.PeekMsg(&head));
    // Peeking copies the head's value and leaves it queued: the pop below still returns &v[0]. The
    // queue stores the pointers themselves, so the integers stay with the caller.
    EXPECT_EQ(head, 0);
    EXPECT_EQ(q.PopMsg(&n), &v[0]);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(q.PopMsg(&n), &v[1]);
    EXPECT_EQ(q.PopMsg(&n), &v[2]);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(q.PopMsg(&n), nullptr);
  }
}

TEST(SimpleMsgQueue, ClosedQueueRefusesPushAndPopButCanBeEmptied) {
  WBASELIB::SimpleMsgQueue<int> q(4);
  int a = 1, b = 2;
  ASSERT_TRUE(q.PushMsg(&a));
  ASSERT_TRUE(q.PushMsg(&b));
  q.Close();
  EXPECT_FALSE(q.PushMsg(&a));
  EXPECT_EQ(q.PopMsg(), nullptr);
  int peek = 0;
  EXPECT_FALSE(q.PeekMsg(&peek));
  // After Close, PopMsg and PeekMsg fail even with messages left. TakeAny still hands them out in
  // order, which lets an owner release what was queued.
  EXPECT_EQ(q.TakeAny(), &a);
  EXPECT_EQ(q.TakeAny(), &b);
  EXPECT_EQ(q.TakeAny(), nullptr);
}

TEST_F(NetEventTest, NotifyNullRecordAnswersZeroWithoutLogging) {
  EXPECT_EQ(WNET_Notify(3, WNET_EVENT_UDP_RECV_DATA, nullptr), 0);
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(NetEventTest, NotifyFunctionGetsMessageEventSocketAndContext) {
  Call call{};
  WBASE_NOTIFY rec{};
  rec.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&rec, &Record);
  rec.msgId = 202;
  rec.user = &call;
  EXPECT_EQ(WNET_Notify(17, WNET_EVENT_UDP_RECV_DATA, &rec), 1);
  EXPECT_EQ(call.count, 1);
  EXPECT_EQ(call.msgId, 202u);
  EXPECT_EQ(call.event, WNET_EVENT_UDP_RECV_DATA);
  EXPECT_EQ(call.param, 17u);
  EXPECT_EQ(call.reserved, 0u);
  EXPECT_EQ(call.user, &call);
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(NetEventTest, FailedNotificationsAnswerZeroAndLog) {
  WBASE_NOTIFY refusing{};
  refusing.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&refusing, &Refuse);
  WBASE_NOTIFY noFunction{};
  noFunction.kind = WBASE_NOTIFY_FUNCTION;
  WBASE_NOTIFY kind7{};
  kind7.kind = 7;
  WBASE_NOTIFY noQueue{};
  noQueue.kind = WBASE_NOTIFY_MSGQUEUE;
  // The low half is the queue id, here -1, which no queue has; the high half is message type 5.
  // Sending therefore fails.
  noQueue.target = 0xFFFFFFFFull | (5ull << 32);
  for (const WBASE_NOTIFY* rec : {&refusing, &noFunction, &kind7, &noQueue}) {
    EXPECT_EQ(WNET_Notify(9, 4101, rec), 0);
    std::vector<std::string> lines = log_.Take();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 is a test for a prefix, so the error number after it is not compared.
    EXPECT_EQ(lines[0].rfind("WNET_Notify:Failed to notify event,eventtype = 4101,sock = 9,error = ", 0), 0u)
        << lines[0];
  }
}

TEST_F(NetEventTest, NotifyThroughSystemVQueue) {
  const int qid = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  ASSERT_GE(qid, 0);
  WBASE_NOTIFY rec{};
  rec.kind = WBASE_NOTIFY_MSGQUEUE;
  // The queue id goes in the low 32 bits of target and the message type, 33, in the high 32 bits.
  rec.target = static_cast<uint32_t>(qid) | (static_cast<uint64_t>(33) << 32);
  EXPECT_EQ(WNET_Notify(44, WNET_EVENT_TCP_CLOSED, &rec), 1);
  WBASE_NOTIFY_IPCMSG msg{};
  // Asking for type 33 proves that the high half of target became the message type. IPC_NOWAIT
  // turns a missing message into a failure instead of a hang.
  ASSERT_GE(msgrcv(qid, &msg, sizeof(msg.mtext), 33, IPC_NOWAIT), 0);
  uint32_t event = 0;
  uint64_t param = 0;
  std::memcpy(&event, msg.mtext, 4);
  // The event number sits in the first four bytes and the socket id at offset 8 as a 64-bit value.
  std::memcpy(&param, msg.mtext + 8, 8);
  EXPECT_EQ(event, WNET_EVENT_TCP_CLOSED);
  EXPECT_EQ(param, 44u);
  // A System V queue outlives the process, so it has to be removed explicitly.
  msgctl(qid, IPC_RMID, nullptr);
}

TEST(NetEventPool, NoPoolWithoutGlobals) {
  // Freeing first makes the result independent of whatever ran earlier in the process.
  WNET_FreeGlobals();
  EXPECT_EQ(WNET_AllocEvent(), nullptr);
  WNET_ReleaseEvent(nullptr);  // harmless
}

TEST_F(NetEventTest, PoolGrowsByTenAndReusesReturnedRecords) {
  std::vector<WNET_EVENT*> taken;
  for (int i = 0; i < 11; ++i) {
    WNET_EVENT* ev = WNET_AllocEvent();
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->buffer, nullptr);
    taken.push_back(ev);
  }
  // Ten records cover the first ten requests; the eleventh adds another ten, giving 20.
  EXPECT_EQ(WNET_GetEventAllocator()->TotalElements(), 20u);
  for (WNET_EVENT* ev : taken) WNET_ReleaseEvent(ev);
  // All eleven records went back, so twenty requests fit in the existing twenty without a third
  // block.
  for (int i = 0; i < 20; ++i) taken[i % 11] = WNET_AllocEvent();
  EXPECT_EQ(WNET_GetEventAllocator()->TotalElements(), 20u);
}

TEST_F(NetEventTest, ReleaseDropsTheBufferReference) {
  WBASELIB::WBuffer* buf = WNET_GetMemoryAllocator()->Alloc(100);
  ASSERT_NE(buf, nullptr);
  buf->AddRef();  // the test keeps its own reference to watch the count
  WNET_EVENT* ev = WNET_AllocEvent();
  ASSERT_NE(ev, nullptr);
  ev->buffer = buf;
  WNET_ReleaseEvent(ev);
  // Two references existed, the one from Alloc given to the event and the one added above;
  // releasing the event drops its own and leaves 1.
  EXPECT_EQ(buf->RefCount(), 1);
  EXPECT_EQ(ev->buffer, nullptr);
  buf->Release();
}

TEST(NetGlobals, StartIsIdempotentAndFreeRestoresState) {
  struct sigaction before {};
  sigaction(SIGPIPE, nullptr, &before);
  // The test compares against the default action at the end, so it must start from it.
  ASSERT_EQ(before.sa_handler, SIG_DFL);

  ASSERT_EQ(WNET_InitGlobals(), 0u);
  WBASELIB::WMemoryAllocator* alloc = WNET_GetMemoryAllocator();
  ASSERT_NE(alloc, nullptr);
  ASSERT_NE(WNET_GetTimerManager(), nullptr);
  // A second start keeps the existing objects and is not counted: the single WNET_FreeGlobals
  // below undoes both.
  ASSERT_EQ(WNET_InitGlobals(), 0u);
  EXPECT_EQ(WNET_GetMemoryAllocator(), alloc);  // nothing rebuilt

  struct sigaction during {};
  sigaction(SIGPIPE, nullptr, &during);
  // With SIGPIPE ignored, writing to a connection the peer has closed returns EPIPE instead of
  // ending the process.
  EXPECT_EQ(during.sa_handler, SIG_IGN);

  WNET_PROXY_SETTINGS p{};
  WNET_GetProxySettings(&p);
  EXPECT_EQ(p.type, WNET_PROXY_NONE);
  p.type = WNET_PROXY_SOCKS5;
  std::strcpy(p.host, "127.0.0.1");
  p.port = 1080;
  WNET_SetProxySettings(&p);

  CapturingLog log;
  // Set just before the stop so that the log holds the shutdown lines. The logger is dropped by
  // WNET_FreeGlobals, and the lines are read from the local object afterwards.
  WNET_SetLogger(&log, 3);
  WNET_FreeGlobals();
  EXPECT_EQ(WNET_GetMemoryAllocator(), nullptr);
  EXPECT_EQ(WNET_GetTimerManager(), nullptr);
  EXPECT_EQ(WNET_GetEventAllocator(), nullptr);
  EXPECT_EQ(g_netLog.mgr, nullptr);
  std::vector<std::string> lines = log.Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "CGlobalConfig::Stoped timer manager."), lines.end());
  sigaction(SIGPIPE, nullptr, &during);
  EXPECT_EQ(during.sa_handler, SIG_DFL);
  WNET_GetProxySettings(&p);
  // p still held SOCKS5 before this read, so NONE shows that the stored settings were reset.
  EXPECT_EQ(p.type, WNET_PROXY_NONE);
  EXPECT_STREQ(p.host, "");
}

TEST(NetGlobals, NullProxyKeepsFieldsAndTerminatesTexts) {
  ASSERT_EQ(WNET_InitGlobals(), 0u);
  WNET_PROXY_SETTINGS p{};
  p.type = WNET_PROXY_SOCKS5;
  std::memset(p.host, 'x', sizeof(p.host));  // unterminated text from a caller
  p.port = 1080;
  WNET_SetProxySettings(&p);
  WNET_SetProxySettings(nullptr);
  WNET_PROXY_SETTINGS out{};
  WNET_GetProxySettings(&out);
  // Null settings switch the proxy off but keep the other fields, here the port and host.
  EXPECT_EQ(out.type, WNET_PROXY_NONE);
  EXPECT_EQ(out.port, 1080);
  // The caller's text filled the whole array; the last character gives way to the terminator, so
  // the length is one less than the array.
  EXPECT_EQ(std::strlen(out.host), sizeof(out.host) - 1);
  WNET_FreeGlobals();
}
