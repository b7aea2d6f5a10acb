/*
 * Checks the element pool, the bounded pointer queue, the message thread and notify delivery
 * through their public calls. The pool and most queue checks run on the test thread alone, while
 * the thread tests start small subclasses that either drain their messages into a vector or ignore
 * them. Where another thread has to make progress first, a test polls with WaitUntil before it
 * asserts. GetMsg and Sleep on a thread answer 0 for stop and 2 for time passed, and GetMsg
 * answers 1 for a message. Notify records are delivered to a thread, to a plain function and to a
 * real System V queue.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/welementallocator.h"
#include "framework/wmsgqueue.h"
#include "framework/wnotify.h"
#include "framework/wthread.h"
#include "framework/wtime.h"
#include "testing/temphome.h"

using WBASELIB::WElementAllocator;
using WBASELIB::WMsgQueue;
using WBASELIB::WThread;

namespace {

// The pool tests write into these elements, while the queue tests compare only their addresses,
// never the contents.
struct Rec {
  uint64_t a;
  uint32_t b;
};

// Collects every message its loop takes until stopped.
class EchoThread : public WThread {
 public:
  uint32_t ThreadProcEx() override {
    WBASE_MSG m{};
    for (;;) {
      // The wait has no time limit, so the loop ends only on the stop answer; an answer that is
      // neither stop nor a message just waits again.
      uint32_t r = GetMsg(WBASELIB::WTHREAD_INFINITE, &m);
      if (r == WBASELIB::WTHREAD_GETMSG_STOP) break;
      if (r == WBASELIB::WTHREAD_GETMSG_OK) {
        // The test thread copies the vector through Got while this loop appends, so both sides
        // take mu.
        std::lock_guard<std::mutex> g(mu);
        got.push_back(m);
      }
    }
    // Counted after the loop, so a test that reads runs after StopThread sees finished runs only.
    ++runs;
    return 7;
  }
  // Returns a copy made under the lock, so the caller can index it while the thread goes on
  // appending.
  std::vector<WBASE_MSG> Got() {
    std::lock_guard<std::mutex> g(mu);
    return got;
  }
  std::mutex mu;
  std::vector<WBASE_MSG> got;
  std::atomic<int> runs{0};
};

// Sleeps until stopped and never reads its queue.
class IdleThread : public WThread {
 public:
  uint32_t ThreadProcEx() override {
    // Set before sleeping, so a test can wait until the procedure is really running before it
    // posts or stops.
    started = true;
    sleepAnswer = Sleep(WBASELIB::WTHREAD_INFINITE);
    return 0;
  }
  std::atomic<bool> started{false};
  // 99 differs from both Sleep answers used here, 0 and 2, so reading 0 later proves that Sleep
  // returned with the stop answer.
  std::atomic<uint32_t> sleepAnswer{99};
};

}  // namespace

TEST(ElementAllocatorTest, NewBlockHandsOutLastElementFirstAndFreedElementsInFifoOrder) {
  WElementAllocator<Rec> pool(4);
  Rec* first = pool.Alloc();
  Rec* second = pool.Alloc();
  EXPECT_EQ(4u, pool.TotalElements());
  // The block's last element comes first.
  EXPECT_EQ(reinterpret_cast<char*>(first) - reinterpret_cast<char*>(second),
            reinterpret_cast<char*>(second) - reinterpret_cast<char*>(pool.Alloc()) );
  // One element of the block is still free (the first); freed a, b follow it in order.
  pool.Free(first);
  pool.Free(second);
  Rec* stillFree = pool.Alloc();
  EXPECT_NE(first, stillFree);
  EXPECT_NE(second, stillFree);
  EXPECT_EQ(first, pool.Alloc());
  EXPECT_EQ(second, pool.Alloc());
  // The third element was taken inside the address comparison and is never returned, so all four
  // are out again here and the next Alloc has to grow the pool from 4 to 8.
  EXPECT_EQ(4u, pool.TotalElements());
  // Empty list: grows by one whole block.
  Rec* fresh = pool.Alloc();
  ASSERT_NE(nullptr, fresh);
  fresh->a = 1;
  fresh->b = 2;
  EXPECT_EQ(8u, pool.TotalElements());
}

TEST(ElementAllocatorTest, ElementsAreWritableAndFreeAllEmptiesThePool) {
  WElementAllocator<Rec> pool(3);
  std::vector<Rec*> held;
  for (int i = 0; i < 10; ++i) {
    Rec* r = pool.Alloc();
    r->a = i;
    r->b = i * 2;
    held.push_back(r);
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<uint64_t>(i), held[i]->a);
  // Ten elements from blocks of three need four blocks, so the total is 12 with two elements
  // unused.
  EXPECT_EQ(12u, pool.TotalElements());
  // Ten elements are still held here. FreeAll does not wait for them to be returned, so the
  // pointers in held must not be used after this call.
  pool.FreeAll();
  EXPECT_EQ(0u, pool.TotalElements());
  EXPECT_NE(nullptr, pool.Alloc());
  // The emptied pool stays usable: the Alloc above brought in one new block of three.
  EXPECT_EQ(3u, pool.TotalElements());
}

TEST(MsgQueueTest, RefusesBeyondCapacityAndKeepsOrderAcrossWraps) {
  WMsgQueue<Rec> q(3);
  Rec recs[5]{};
  uint32_t count = 0;
  EXPECT_EQ(nullptr, q.GetMsg(0));
  // Several rounds so that both indices wrap past slot capacity.
  for (int round = 0; round < 4; ++round) {
    // Each round passes four records through three places: 0, 1 and 2 fill the queue, 3 is
    // refused, taking 0 makes room for 4, and 1, 2, 4 come out in that order. Four rounds move 16
    // records.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(q.PostMsg(&recs[i], &count));
      EXPECT_EQ(static_cast<uint32_t>(i + 1), count);
    }
    EXPECT_FALSE(q.PostMsg(&recs[3]));
    // The optional count is the number left after the call: three queued, one taken, two remain.
    EXPECT_EQ(&recs[0], q.GetMsg(0, &count));
    EXPECT_EQ(2u, count);
    EXPECT_TRUE(q.PostMsg(&recs[4]));
    EXPECT_EQ(&recs[1], q.GetMsg(0));
    EXPECT_EQ(&recs[2], q.GetMsg(0));
    EXPECT_EQ(&recs[4], q.GetMsg(0, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(nullptr, q.GetMsg(0));
  }
}

TEST(MsgQueueTest, BlockedReaderWakesOnPost) {
  WMsgQueue<Rec> q(8);
  Rec r{};
  std::atomic<Rec*> got{nullptr};
  // The post may land before or after the reader starts to wait, and both orders must hand over
  // the record. The long timeout is only an upper limit for a lost wake-up.
  std::thread reader([&] { got = q.GetMsg(20000); });
  q.PostMsg(&r);
  reader.join();
  EXPECT_EQ(&r, got.load());
}

TEST(ThreadTest, FullQueueRefusesThe10001stPostUntilOneIsTaken) {
  // The thread is never started, so nothing drains the queue and the test thread can read it
  // directly.
  WThread t;
  for (uint32_t i = 0; i < 10000; ++i) ASSERT_TRUE(t.PostMsg(1000 + i, i, 0)) << i;
  EXPECT_FALSE(t.PostMsg(5, 0, 0));
  WBASE_MSG m{};
  // The oldest message comes out first, with id 1000 + 0, and leaves room for exactly one more:
  // the post of 5 fits and the post of 6 is refused.
  ASSERT_EQ(1u, t.GetMsg(0, &m));
  EXPECT_EQ(1000u, m.id);
  EXPECT_TRUE(t.PostMsg(5, 0, 0));
  EXPECT_FALSE(t.PostMsg(6, 0, 0));
  t.ClearMsg();
  EXPECT_EQ(0u, t.PendingMsgCount());
  EXPECT_TRUE(t.PostMsg(6, 0, 0));
}

TEST(ThreadTest, GetMsgTimesOutOnEmptyQueue) {
  WThread t;
  // With a zero timeout an empty queue answers at once, and a null message pointer is accepted.
  EXPECT_EQ(2u, t.GetMsg(0, nullptr));
  const uint32_t start = WBASELIB::GetTickMs();
  EXPECT_EQ(2u, t.GetMsg(120, nullptr));
  // Only the lower bound is checked, because a loaded machine may wake the thread later.
  EXPECT_GE(WBASELIB::GetTickMs() - start, 120u);
}

TEST(ThreadTest, GetMsgAndPeekCopyMessagesInOrder) {
  WThread t;
  // Bits above the low 32 are set in wParam here and in lParam below, so a value cut to 32 bits
  // anywhere on the way would show.
  ASSERT_TRUE(t.PostMsg(1, 0xFFFFFFFF12345678ull, 9));
  ASSERT_TRUE(t.PostMsg(2, 3, 0x8000000000000001ull));
  WBASE_MSG m{};
  // PeekMsg removes the message it copies: the GetMsg below yields id 2 rather than 1 again, and
  // the last peek finds nothing.
  ASSERT_TRUE(t.PeekMsg(&m));
  EXPECT_EQ(1u, m.id);
  EXPECT_EQ(0xFFFFFFFF12345678ull, m.wParam);
  EXPECT_EQ(9u, m.lParam);
  ASSERT_EQ(1u, t.GetMsg(1000, &m));
  EXPECT_EQ(2u, m.id);
  EXPECT_EQ(0x8000000000000001ull, m.lParam);
  EXPECT_FALSE(t.PeekMsg(&m));
}

TEST(ThreadTest, AfterSignalStopGetMsgAnswersStopDespiteQueuedMessages) {
  IdleThread t;
  ASSERT_TRUE(t.StartThread());
  ASSERT_TRUE(testing_support::WaitUntil([&] { return t.started.load(); }));
  // IdleThread never reads its queue, so these five are still waiting when the stop is signalled.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(t.PostMsg(300, i, 0));
  t.SignalStop();
  EXPECT_EQ(0u, t.GetMsg(0, nullptr));
  EXPECT_EQ(0u, t.GetMsg(1000, nullptr));
  EXPECT_EQ(0u, t.Sleep(1000));
  // SignalStop above only asks for the stop; StopThread waits for the procedure, so sleepAnswer is
  // final afterwards and the five messages are gone.
  t.StopThread();
  EXPECT_EQ(0u, t.sleepAnswer.load());
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(0u, t.PendingMsgCount());
}

TEST(ThreadTest, StartTwiceRunsOneThreadAndRestartAfterStopWorks) {
  EchoThread t;
  t.StopThread();  // never ran: returns at once
  EXPECT_FALSE(t.IsRunning());
  ASSERT_TRUE(t.StartThread());
  // A second start while running succeeds without a second loop, which the single run counted
  // after the stop confirms.
  ASSERT_TRUE(t.StartThread());
  EXPECT_TRUE(t.IsRunning());
  for (uint32_t i = 0; i < 50; ++i) ASSERT_TRUE(t.PostMsg(400 + i, i, i * 2));
  // All 50 must be taken before StopThread, since the stop answer goes ahead of queued messages
  // and the rest would be lost.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return t.Got().size() == 50; }));
  auto got = t.Got();
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(400 + i, got[i].id);
    EXPECT_EQ(i * 2, got[i].lParam);
  }
  t.StopThread();
  EXPECT_EQ(1, t.runs.load());
  uint32_t code = 0;
  EXPECT_TRUE(t.GetExitCode(&code));
  EXPECT_EQ(7u, code);
  EXPECT_FALSE(t.IsRunning());
  // Stopped threads may be started again: stopping is cleared on start.
  ASSERT_TRUE(t.StartThread());
  ASSERT_TRUE(t.PostMsg(999, 0, 0));
  // The vector is not cleared between runs, so the one new message makes 51.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return t.Got().size() == 51; }));
  t.StopThread();
  EXPECT_EQ(2, t.runs.load());
}

namespace {
// Reads its own handle first thing, as a thread that may stop itself does
// (a self-stop detaches the handle instead of joining it).
class HandleReadingThread : public WThread {
 public:
  uint32_t ThreadProcEx() override {
    sawOwnHandle = pthread_equal(GetThreadHandle(), pthread_self()) != 0;
    return 0;
  }
  std::atomic<bool> sawOwnHandle{false};
};
}  // namespace

// A new thread runs only once its handle is stored (glibc happens to store it
// first; ThreadSanitizer, through scripts/tsan, sees whether we rely on that).
TEST(ThreadTest, NewThreadSeesItsOwnHandle) {
  // Whether the handle is stored in time depends on scheduling, so one run would prove little.
  for (int i = 0; i < 50; ++i) {
    HandleReadingThread t;
    ASSERT_TRUE(t.StartThread());
    // Even when the stop follows the start directly, the procedure must have run to its end,
    // because its flag is read next.
    t.StopThread();
    ASSERT_TRUE(t.sawOwnHandle.load()) << "run " << i;
  }
}

TEST(ThreadTest, SleepPassesTheTimeWhenNotStopped) {
  WThread t;
  const uint32_t start = WBASELIB::GetTickMs();
  EXPECT_EQ(2u, t.Sleep(35));
  EXPECT_GE(WBASELIB::GetTickMs() - start, 35u);
  EXPECT_EQ(2u, t.Sleep(0));
}

namespace {
// A global, because the object itself is gone by the time the test looks.
std::atomic<bool> g_selfDeleted{false};
class SelfDeletingThread : public WThread {
 public:
  ~SelfDeletingThread() override { g_selfDeleted = true; }
  uint32_t ThreadProcEx() override { return 3; }
};
}  // namespace

TEST(ThreadTest, AutoDeleteThreadDestroysItselfWhenItsProcedureReturns) {
  auto* t = new SelfDeletingThread;
  // Set before the start, since the thread may finish and delete itself at any moment afterwards;
  // t is not touched again after StartThread.
  t->SetAutoDelete(true);
  ASSERT_TRUE(t->StartThread());
  EXPECT_TRUE(testing_support::WaitUntil([] { return g_selfDeleted.load(); }));
}

TEST(NotifyTest, ThreadNotifyDeliversEventAsThreadMessage) {
  EchoThread t;
  WBASE_NOTIFY rec{};
  // A thread target is an ordinary function record of kind 5 with the thread as its user pointer.
  WBASELIB::MakeThreadNotify(&t, &rec, 202);
  EXPECT_EQ(5u, rec.kind);
  EXPECT_EQ(202u, rec.msgId);
  EXPECT_EQ(&t, rec.user);
  ASSERT_TRUE(t.StartThread());
  // The event arrives as wParam and the parameter as lParam.
  EXPECT_TRUE(WBASELIB::DeliverNotify(rec, 0x1200, 0x1122334455667788ull));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return t.Got().size() == 1; }));
  WBASE_MSG m = t.Got()[0];
  EXPECT_EQ(202u, m.id);
  EXPECT_EQ(0x1200u, m.wParam);
  EXPECT_EQ(0x1122334455667788ull, m.lParam);
  t.StopThread();
}

namespace {
// RecordingCallback fills this by position, so the member order must match its argument order.
struct CallRecord {
  uint32_t msgId, event;
  uint64_t param, reserved;
  void* user;
};
CallRecord g_call{};
bool RecordingCallback(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved, void* user) {
  g_call = {msgId, event, param, reserved, user};
  // Lets a test pick the answer through the message id: 77 succeeds and 0 fails.
  return msgId != 0;
}
}  // namespace

TEST(NotifyTest, FunctionKindCallsWithMessageIdEventParameterZeroAndUser) {
  int user = 0;
  WBASE_NOTIFY rec{};
  rec.kind = 5;
  WBASELIB::SetNotifyFunction(&rec, &RecordingCallback);
  rec.msgId = 77;
  rec.user = &user;
  EXPECT_TRUE(WBASELIB::DeliverNotify(rec, 4100, 9));
  EXPECT_EQ(77u, g_call.msgId);
  EXPECT_EQ(4100u, g_call.event);
  EXPECT_EQ(9u, g_call.param);
  EXPECT_EQ(0u, g_call.reserved);
  EXPECT_EQ(&user, g_call.user);
  // The function's answer is the delivery result.
  rec.msgId = 0;
  EXPECT_FALSE(WBASELIB::DeliverNotify(rec, 1, 1));
  // No function, unknown kinds: nothing delivered.
  rec.target = 0;
  EXPECT_FALSE(WBASELIB::DeliverNotify(rec, 1, 1));
  WBASE_NOTIFY other{};
  for (uint32_t kind : {0u, 1u, 4u, 7u}) {
    other.kind = kind;
    EXPECT_FALSE(WBASELIB::DeliverNotify(other, 1, 1)) << kind;
  }
}

TEST(NotifyTest, QueueKindSendsTwentyByteMessageWithoutWaiting) {
  // IPC_PRIVATE gives a new queue of its own. It would outlive the process, so it is removed
  // explicitly with IPC_RMID below.
  const int qid = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  ASSERT_GE(qid, 0) << "System V message queues unavailable: " << std::strerror(errno);
  WBASE_NOTIFY rec{};
  rec.kind = 6;
  // The low 32 bits of target hold the queue id and the high 32 bits the message type, here 42,
  // which msgrcv then selects by.
  rec.target = static_cast<uint32_t>(qid) | (static_cast<uint64_t>(42) << 32);
  rec.msgId = 1;
  EXPECT_TRUE(WBASELIB::DeliverNotify(rec, 0xABCD0102u, 0x0102030405060708ull));
  WBASE_NOTIFY_IPCMSG got{};
  // msgrcv counts the text without the type field. IPC_NOWAIT makes it fail at once if delivery
  // has not already queued the message.
  ASSERT_EQ(20, msgrcv(qid, &got, sizeof(got.mtext), 42, IPC_NOWAIT));
  uint32_t event = 0;
  uint64_t param = 0;
  // The event sits at offset 0 and the parameter at offset 8. The buffer is plain bytes, so the
  // values are copied out.
  std::memcpy(&event, got.mtext, 4);
  std::memcpy(&param, got.mtext + 8, 8);
  EXPECT_EQ(0xABCD0102u, event);
  EXPECT_EQ(0x0102030405060708ull, param);
  // Queue id -1 means none.
  rec.target = 0xFFFFFFFFull | (static_cast<uint64_t>(42) << 32);
  EXPECT_FALSE(WBASELIB::DeliverNotify(rec, 1, 1));
  // A queue that no longer exists: failure, not a hang.
  msgctl(qid, IPC_RMID, nullptr);
  rec.target = static_cast<uint32_t>(qid) | (static_cast<uint64_t>(42) << 32);
  EXPECT_FALSE(WBASELIB::DeliverNotify(rec, 1, 1));
}
