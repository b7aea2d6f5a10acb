/*
 * Checks two timer managers: a slot wheel, and a manager that sorts timers into levels by period.
 * Most wheel tests never start its thread. They pass made-up tick readings to AdvanceToTick, so
 * expiries run on the test thread and can be counted exactly; one tick is one slot of 10 ms. Each
 * timer carries a notify record whose user pointer leads back to the test's own recorder, which
 * has to outlive the armed timer. The tests that start real threads poll for progress and mostly
 * check bounds instead of exact counts.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/timermanager.h"
#include "framework/wthread.h"
#include "framework/wtimermanager.h"
#include "testing/temphome.h"

namespace {

// Collects expiries of mode-5 records: (timer id, param).
struct Recorder {
  struct Hit {
    uint32_t id;
    uint64_t param;
    uint32_t msgId;
  };
  std::vector<Hit> hits;
  std::function<void(uint32_t)> onHit;
  // Static, so that its address fits the integer target of the record; the recorder itself comes
  // back through user.
  static bool Fn(uint32_t msgId, uint32_t timerId, uint64_t param, uint64_t, void* user) {
    auto* self = static_cast<Recorder*>(user);
    self->hits.push_back({timerId, param, msgId});
    // Runs inside the delivery, after the hit is stored, so a test can kill or re-arm timers from
    // within a callback.
    if (self->onHit) self->onHit(timerId);
    return true;
  }
  // Builds a mode 5 record, which calls the function at target. It stores this, so the recorder
  // must not move or die while a timer holding the record is armed.
  KvTimerNotify Notify(uint64_t param = 0) {
    KvTimerNotify n{};
    n.nNotifyMode = 5;
    n.target = reinterpret_cast<uintptr_t>(&Recorder::Fn);
    n.msgId = 300;
    n.user = this;
    n.param = param;
    return n;
  }
  size_t Count(uint32_t id) const {
    size_t c = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (auto& h : hits) c += h.id == id;
    return c;
  }
};

// Owns one reference to a manager whose thread is not running. The timers are locals of the test
// bodies, so they are released before the destructor drops that reference.
class WheelTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kStart = 1000;
  WheelTest() : tm(new TimerManager(nullptr, nullptr)) {
    tm->NonDelegatingAddRef();
    // Puts the wheel at a known reading, so due slots can be worked out by hand: 1000 plus the
    // delay in ms divided by 10.
    tm->ResetWheelClock(kStart);
    now = kStart;
  }
  ~WheelTest() override { tm->NonDelegatingRelease(); }
  // Advances the clock one tick at a time.
  void Step(uint32_t ticks) {
    // The reading is raised before each call, so every slot gets a pass of its own; larger strides
    // take the catch-up path, which has its own tests.
    for (uint32_t i = 0; i < ticks; ++i) tm->AdvanceToTick(++now);
  }
  TimerManager* tm;
  uint32_t now;
  Recorder rec;
};

}  // namespace

TEST_F(WheelTest, SetTimerLimits) {
  // Type 0 is a one-shot and type 1 is periodic. A period must be at least 10 ms, while a one-shot
  // may have no delay. Both end at 2621430 ms, which is 262143 slots, one less than the 0x40000
  // slots of the wheel.
  struct Case {
    uint32_t type, ms;
    bool ok;
  } cases[] = {{1, 9, false}, {1, 10, true},       {0, 0, true},  {0, 9, true},
               {0, 2621430, true}, {0, 2621431, false}, {1, 2621431, false}, {2, 100, false}};
  auto t = tm->CreateTimer();
  ASSERT_TRUE(t);
  for (const Case& c : cases) EXPECT_EQ(c.ok, t->SetTimer(c.type, c.ms, rec.Notify())) << c.type << "/" << c.ms;
}

TEST_F(WheelTest, ZeroDelayOneShotFiresOnTheNextAdvanceOnce) {
  auto t = tm->CreateTimer();
  // A zero delay puts the timer in the current slot, so it needs another pass but no clock
  // movement.
  ASSERT_TRUE(t->SetTimer(0, 0, rec.Notify(42)));
  EXPECT_TRUE(t->IsActive());
  tm->AdvanceToTick(now);  // same reading: the current slot is processed again
  ASSERT_EQ(1u, rec.hits.size());
  // The interface can only confirm an id through IsMyId, so the test goes to the concrete class to
  // read it.
  auto* timer = static_cast<TimerManager::CTimer*>(t.get());
  EXPECT_EQ(timer->Id(), rec.hits[0].id);
  EXPECT_TRUE(t->IsMyId(timer->Id()));
  EXPECT_EQ(42u, rec.hits[0].param);
  EXPECT_EQ(300u, rec.hits[0].msgId);
  EXPECT_FALSE(t->IsActive());
  Step(5);
  EXPECT_EQ(1u, rec.hits.size());
}

TEST_F(WheelTest, PeriodicFiresEveryIntervalUntilKilled) {
  auto t = tm->CreateTimer();
  const uint32_t id = static_cast<TimerManager::CTimer*>(t.get())->Id();
  ASSERT_TRUE(t->SetTimer(1, 1000, rec.Notify()));
  // 1000 ms is 100 slots: 99 steps stay silent and the next one fires.
  Step(99);
  EXPECT_EQ(0u, rec.hits.size());
  Step(1);
  EXPECT_EQ(1u, rec.Count(id));
  // This reaches slot 350 after arming, passing the expiries at 200 and 300, so the total becomes
  // 3.
  Step(250);
  EXPECT_EQ(3u, rec.Count(id));
  EXPECT_TRUE(t->IsActive());
  EXPECT_TRUE(t->KillTimer());
  EXPECT_FALSE(t->IsActive());
  // With nothing armed any more, a second kill answers false.
  EXPECT_FALSE(t->KillTimer());
  Step(300);
  EXPECT_EQ(3u, rec.Count(id));
}

TEST_F(WheelTest, RearmingMovesTheTimer) {
  auto t = tm->CreateTimer();
  ASSERT_TRUE(t->SetTimer(0, 500, rec.Notify(1)));
  Step(20);
  // Re-armed 20 slots in for 100 more, so it is now due at 120, counted from the first arming. The
  // 99 steps below end at 119, and the expiry must carry the new parameter 2.
  ASSERT_TRUE(t->SetTimer(0, 1000, rec.Notify(2)));
  Step(99);  // passes the old due slot (50) without firing
  EXPECT_EQ(0u, rec.hits.size());
  Step(1);
  ASSERT_EQ(1u, rec.hits.size());
  EXPECT_EQ(2u, rec.hits[0].param);
  Step(200);
  EXPECT_EQ(1u, rec.hits.size());
}

TEST_F(WheelTest, CatchUpProcessesUpTo200SlotsInOneAdvance) {
  // Due at 50 slots, the other at every 10. The periodic timer has to be re-armed from the slot
  // being processed: counted from the final reading, it would fire once instead of at 10, 20 and
  // so on up to 200.
  auto oneShot = tm->CreateTimer();
  auto periodic = tm->CreateTimer();
  ASSERT_TRUE(oneShot->SetTimer(0, 500, rec.Notify(1)));
  ASSERT_TRUE(periodic->SetTimer(1, 100, rec.Notify(2)));
  now += 200;
  tm->AdvanceToTick(now);
  EXPECT_EQ((kStart + 200) & 0x3FFFF, tm->CurrentSlot());
  size_t ones = 0, twos = 0;
  // The parameter tells the two timers apart: 1 for the one-shot, 2 for the periodic one.
  for (auto& h : rec.hits) (h.param == 1 ? ones : twos)++;
  EXPECT_EQ(1u, ones);
  EXPECT_EQ(20u, twos);  // due every 10 slots across the 200 caught up
}

TEST_F(WheelTest, ClockJumpsKeepTheWheelWhereItWas) {
  auto t = tm->CreateTimer();
  ASSERT_TRUE(t->SetTimer(0, 500, rec.Notify()));  // due 50 slots ahead
  Step(10);
  // Ten of the 50 slots have passed, so 40 remain whatever the clock does next.
  const uint32_t slot = tm->CurrentSlot();
  // A 3 s step forward: only the current slot is processed, the wheel stays.
  now += 300;
  // A jump of 300 ticks is more than the 200 slots caught up in the test above, so it counts as a
  // clock change and not as time passed.
  tm->AdvanceToTick(now);
  EXPECT_EQ(slot, tm->CurrentSlot());
  EXPECT_EQ(0u, rec.hits.size());
  // The wheel then goes on from its slot with the new reading.
  Step(39);
  EXPECT_EQ(0u, rec.hits.size());
  Step(1);
  EXPECT_EQ(1u, rec.hits.size());
  EXPECT_EQ((slot + 40) & 0x3FFFF, tm->CurrentSlot());
  // A step backwards is handled the same way.
  now -= 1000;
  tm->AdvanceToTick(now);
  EXPECT_EQ((slot + 40) & 0x3FFFF, tm->CurrentSlot());
  // Arming after the backward step counts from the slot the wheel kept, so the timer fires after
  // ten more steps.
  ASSERT_TRUE(t->SetTimer(0, 100, rec.Notify()));
  Step(10);
  EXPECT_EQ(2u, rec.hits.size());
}

namespace {
// The wheel thread's idle catch-up, called as the thread calls it on waking
// and as an arm from another thread calls it while the thread sleeps.
class CatchUpProbe : public TimerManager {
 public:
  CatchUpProbe() : TimerManager(nullptr, nullptr) {}
  void CatchUp(uint32_t nowTicks) {
    // Taken here because CatchUpIdleLocked expects its caller to hold the wheel lock.
    WBASELIB::WAutoLock guard(&wheelLock_);
    CatchUpIdleLocked(nowTicks);
  }
};

size_t HitsWithParam(const Recorder& rec, uint64_t param) {
  size_t n = 0;
  for (const auto& h : rec.hits) n += h.param == param;
  return n;
}
}  // namespace

// The thread wakes late, past a due slot; before it takes the lock, a timer
// armed elsewhere catches the wheel up, which stops at that due slot. The
// thread's own catch-up must not move past it: a periodic timer skipped
// there would never fire again.
TEST(WheelCatchUpTest, ADueSlotLeftByAnEarlierCatchUpStillFires) {
  auto* tm = new CatchUpProbe();
  tm->NonDelegatingAddRef();
  constexpr uint32_t kStart = 1000;
  tm->ResetWheelClock(kStart);
  Recorder rec;
  auto periodic = tm->CreateTimer();
  ASSERT_TRUE(periodic->SetTimer(1, 50, rec.Notify(7)));  // due at slot 1005
  tm->CatchUp(kStart + 8);  // the arm's catch-up stops at the due slot
  tm->CatchUp(kStart + 9);  // the thread's, on waking
  // Processes slots 1005 to 1009. The timer fires once at 1005 and is next due at 1010.
  tm->AdvanceToTick(kStart + 9);
  EXPECT_EQ(1u, HitsWithParam(rec, 7)) << "the due slot was passed over";
  // With a period of five slots, readings 1010 to 1040 bring seven more expiries, so requiring six
  // in all leaves some slack.
  for (uint32_t t = kStart + 10; t <= kStart + 40; ++t) tm->AdvanceToTick(t);
  EXPECT_GE(HitsWithParam(rec, 7), 6u) << "the periodic timer stopped";
  // The timer goes back to the manager before the last reference to the manager is dropped.
  periodic.reset();
  tm->NonDelegatingRelease();
}

TEST_F(WheelTest, WheelWrapsAtTheLastSlot) {
  // 16 slots before the end of the wheel. A delay of 30 slots gives 0x3FFF0 + 30 = 0x4000E, which
  // the mask 0x3FFFF turns into 0xE.
  tm->ResetWheelClock(0x3FFF0);
  now = 0x3FFF0;
  auto t = tm->CreateTimer();
  ASSERT_TRUE(t->SetTimer(1, 300, rec.Notify()));  // due at slot 0xE after the wrap
  Step(29);
  EXPECT_EQ(0u, rec.hits.size());
  Step(1);
  EXPECT_EQ(1u, rec.hits.size());
  EXPECT_EQ(0xEu, tm->CurrentSlot());
  Step(30);
  EXPECT_EQ(2u, rec.hits.size());
  // The 32-bit tick reading wrapping to 0 is a backwards jump, not a stall.
  tm->ResetWheelClock(0xFFFFFFF0u / 10);
  // The highest region of a 32-bit millisecond clock, expressed in 10 ms ticks.
  now = 0xFFFFFFF0u / 10;
  // Re-arming turns the periodic timer into a one-shot, so exactly one more expiry can follow.
  ASSERT_TRUE(t->SetTimer(0, 100, rec.Notify()));
  now = 0;
  tm->AdvanceToTick(now);
  Step(10);
  EXPECT_EQ(3u, rec.hits.size());
}

TEST_F(WheelTest, NodeTableHolds20000Timers) {
  std::vector<std::shared_ptr<IKvTimer>> timers;
  // Each timer takes one node when it is created, armed or not, so 20000 of them use up the table.
  for (int i = 0; i < 20000; ++i) {
    auto t = tm->CreateTimer();
    ASSERT_TRUE(t) << i;
    timers.push_back(std::move(t));
  }
  EXPECT_EQ(0, tm->FreeCount());
  // A full table is reported by an empty pointer for single and group timers, and by id 0 from
  // AllocTimer.
  EXPECT_FALSE(tm->CreateTimer());
  EXPECT_FALSE(tm->CreateGroupTimer(1, 1));
  WBASE_NOTIFY n{};
  n.kind = 5;
  WBASELIB::SetNotifyFunction(&n, &Recorder::Fn);
  EXPECT_EQ(0u, tm->AllocTimer(100, &n));
  // Returns the node and also clears the caller's pointer.
  tm->ReleaseTimer(timers[1234]);
  EXPECT_FALSE(timers[1234]);
  EXPECT_EQ(1, tm->FreeCount());
  EXPECT_TRUE(tm->CreateTimer());  // temporary: freed again at once
  EXPECT_EQ(1, tm->FreeCount());
  // Dropping a pointer frees its node. Entry 1234 is already empty and adds nothing, so the count
  // ends at exactly 20000.
  timers.clear();
  EXPECT_EQ(20000, tm->FreeCount());
}

namespace {
struct AllocHits {
  std::vector<std::pair<uint32_t, void*>> calls;
};
// Timers from AllocTimer call back with just the id and the user pointer, not with the five
// arguments of Recorder::Fn, so the test below stores this address in target directly.
void AllocFn(uint32_t timerId, void* user) {
  auto* self = static_cast<AllocHits*>(user);
  self->calls.push_back({timerId, user});
}
}  // namespace

TEST_F(WheelTest, AllocTimerCallsTheCallersFunctionWithIdAndUser) {
  AllocHits hits;
  WBASE_NOTIFY n{};
  n.kind = 5;
  n.target = reinterpret_cast<uintptr_t>(&AllocFn);
  n.msgId = 9;
  n.user = &hits;
  // A zero interval and a missing record are both refused with id 0, which is never a valid timer
  // id here.
  EXPECT_EQ(0u, tm->AllocTimer(0, &n));
  EXPECT_EQ(0u, tm->AllocTimer(30, nullptr));
  const uint32_t id = tm->AllocTimer(30, &n);
  ASSERT_NE(0u, id);
  // The top byte 0xFF marks a single timer, and the low 24 bits stay below the table size of
  // 20000.
  EXPECT_EQ(0xFF000000u, id & 0xFF000000u);
  EXPECT_LT(id & 0xFFFFFF, 20000u);
  Step(9);
  EXPECT_EQ(0u, hits.calls.size());  // 30 ms is raised to 100 ms
  Step(1);
  // With the interval raised to ten slots, expiries come at steps 10, 20 and 30, three in all.
  Step(20);
  ASSERT_EQ(3u, hits.calls.size());
  for (auto& c : hits.calls) {
    EXPECT_EQ(id, c.first);
    EXPECT_EQ(&hits, c.second);
  }
  EXPECT_EQ(S_OK, tm->FreeTimer(id));
  // The id is dead after the first free, so a repeated free is an error and leaves other nodes
  // alone.
  EXPECT_EQ(E_UNEXPECTED, tm->FreeTimer(id));
  EXPECT_EQ(E_UNEXPECTED, tm->FreeTimer(0));
  Step(30);
  EXPECT_EQ(3u, hits.calls.size());
}

TEST_F(WheelTest, FreeTimerRefusesIdsThatAreNotSingleTimers) {
  auto group = tm->CreateGroupTimer(0, 3);
  ASSERT_TRUE(group);
  // Taken after the group has its three nodes, so any node freed by the refused calls would show
  // as a higher count.
  const int32_t before = tm->FreeCount();
  // Group member ids must not free arbitrary nodes through their low bits.
  EXPECT_EQ(E_UNEXPECTED, tm->FreeTimer(0x00000001));
  // The top byte is right for a single timer, but the low 24 bits lie far outside the 20000 nodes.
  EXPECT_EQ(E_UNEXPECTED, tm->FreeTimer(0xFF000000u + 0xFFFFFF));
  EXPECT_EQ(before, tm->FreeCount());
}

TEST_F(WheelTest, GroupTimersUseRowIdsAndRowsAreReusableAfterRelease) {
  const int32_t free0 = tm->FreeCount();
  auto group = tm->CreateGroupTimer(5, 10);
  ASSERT_TRUE(group);
  // A group takes all its nodes at creation, before any member is armed.
  EXPECT_EQ(free0 - 10, tm->FreeCount());
  EXPECT_FALSE(tm->CreateGroupTimer(5, 10));  // row in use
  ASSERT_TRUE(group->SetTimer(3, 1, 100, rec.Notify()));
  ASSERT_TRUE(group->SetTimer(9, 0, 50, rec.Notify()));
  // Ten members are numbered 0 to 9, so index 10 is refused. The next line shows that the 10 ms
  // minimum for periods holds for groups too.
  EXPECT_FALSE(group->SetTimer(10, 0, 50, rec.Notify()));
  EXPECT_FALSE(group->SetTimer(0, 1, 9, rec.Notify()));
  EXPECT_TRUE(group->IsActive(3));
  EXPECT_FALSE(group->IsActive(4));
  Step(10);
  // A member id is the row in the top byte plus the index: row 5, index 3 gives 0x05000003.
  EXPECT_EQ(1u, rec.Count(5 * 0x1000000u + 3));
  EXPECT_EQ(1u, rec.Count(5 * 0x1000000u + 9));
  EXPECT_TRUE(group->IsMyId(5 * 0x1000000u + 3));
  EXPECT_FALSE(group->IsMyId(6 * 0x1000000u + 3));
  EXPECT_EQ(3u, group->GetIndex(5 * 0x1000000u + 3));
  EXPECT_TRUE(group->KillTimer(3));
  EXPECT_FALSE(group->KillTimer(3));
  ASSERT_TRUE(group->SetTimer(2, 1, 100, rec.Notify()));  // left armed at release
  // Singles and groups share the node table and the used list.
  auto single = tm->CreateTimer();
  ASSERT_TRUE(single->SetTimer(1, 100, rec.Notify()));
  // Member 2 is still armed, so the release must also take it off the wheel; otherwise its node
  // would fire after being given back.
  group.reset();
  // The ten group nodes are back, and only the single timer still holds one.
  EXPECT_EQ(free0 - 1, tm->FreeCount());
  rec.hits.clear();
  Step(20);
  EXPECT_EQ(2u, rec.hits.size());  // only the single timer
  // Row 5 was refused while in use and must be available again after the release.
  auto again = tm->CreateGroupTimer(5, 10);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->SetTimer(0, 0, 10, rec.Notify()));
  single.reset();
  again.reset();
  EXPECT_EQ(free0, tm->FreeCount());
}

TEST_F(WheelTest, GroupLimits) {
  // Rows end at 199, which is accepted below, and a group needs at least one member.
  EXPECT_FALSE(tm->CreateGroupTimer(200, 1));
  EXPECT_FALSE(tm->CreateGroupTimer(0, 0));
  EXPECT_FALSE(tm->CreateGroupTimer(0, 60001));
  EXPECT_FALSE(tm->CreateGroupTimer(0, 20001));  // more than the free nodes
  // One group may take the whole table, which leaves nothing for a single timer until it is
  // released.
  auto all = tm->CreateGroupTimer(199, 20000);
  ASSERT_TRUE(all);
  EXPECT_EQ(0, tm->FreeCount());
  EXPECT_FALSE(tm->CreateTimer());
  all.reset();
  EXPECT_EQ(20000, tm->FreeCount());
}

TEST_F(WheelTest, CallbacksMayReenterTheManager) {
  auto victim = tm->CreateTimer();
  auto self = tm->CreateTimer();
  const uint32_t selfId = static_cast<TimerManager::CTimer*>(self.get())->Id();
  int rearms = 0;
  // Both timers are due in the same slot and self was armed first, so its callback runs first and
  // the victim is killed before its turn.
  rec.onHit = [&](uint32_t id) {
    if (id != selfId) return;
    victim->KillTimer();  // same slot, not yet fired
    // A zero-delay one-shot re-armed from its own callback waits for the next pass.
    if (++rearms < 5) self->SetTimer(0, 0, rec.Notify());
  };
  ASSERT_TRUE(self->SetTimer(0, 100, rec.Notify()));
  ASSERT_TRUE(victim->SetTimer(0, 100, rec.Notify()));
  Step(10);
  EXPECT_EQ(1u, rec.hits.size());
  EXPECT_FALSE(victim->IsActive());
  // The clock does not move: each pass over the current slot fires the freshly armed timer once,
  // making two and then three hits.
  tm->AdvanceToTick(now);
  tm->AdvanceToTick(now);
  EXPECT_EQ(3u, rec.hits.size());
  // Two more expiries follow. On the fifth, rearms reaches 5 and the callback stops arming.
  Step(10);
  EXPECT_EQ(5u, rec.hits.size());
}

namespace {
struct ObjectTarget : IKvTimerCallback {
  std::vector<uint32_t> ids;
  // Zero reports success; any other value counts as a failed delivery.
  int32_t answer = 0;
  int32_t OnTimerOut(uint32_t timerId, const KvTimerNotify&) override {
    ids.push_back(timerId);
    return answer;
  }
};
}  // namespace

TEST_F(WheelTest, CallbackObjectAndMessageQueueModes) {
  ObjectTarget obj;
  KvTimerNotify n{};
  n.nNotifyMode = 4;
  // Cast to the interface before becoming an integer, so that target holds the address of the
  // interface part, which need not equal the address of the whole object.
  n.target = reinterpret_cast<uintptr_t>(static_cast<IKvTimerCallback*>(&obj));
  auto t = tm->CreateTimer();
  const uint32_t id = static_cast<TimerManager::CTimer*>(t.get())->Id();
  // A 10 ms period is one slot, so each single step delivers exactly once.
  ASSERT_TRUE(t->SetTimer(1, 10, n));
  Step(1);
  obj.answer = 1;  // a failed delivery is dropped; the periodic timer stays armed
  Step(1);
  EXPECT_EQ((std::vector<uint32_t>{id, id}), obj.ids);
  EXPECT_TRUE(t->IsActive());

  const int qid = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  ASSERT_GE(qid, 0) << "System V message queues unavailable";
  KvTimerNotify q{};
  q.nNotifyMode = 6;
  // As in notify records, the queue id is in the low half and the message type, here 7, in the
  // high half.
  q.target = static_cast<uint32_t>(qid) | (static_cast<uint64_t>(7) << 32);
  q.param = 0x1122334455667788ull;
  // Replaces both the kind of timer and its target: the periodic object timer becomes a one-shot
  // that sends to the queue.
  ASSERT_TRUE(t->SetTimer(0, 10, q));
  Step(1);
  WBASE_NOTIFY_IPCMSG got{};
  ASSERT_EQ(20, msgrcv(qid, &got, sizeof(got.mtext), 7, IPC_NOWAIT));
  uint64_t gotId = 0, gotParam = 0;
  // The timer id fills the first eight bytes and the parameter the next eight. Reading all eight
  // for the id also checks that the upper half is zero.
  std::memcpy(&gotId, got.mtext, 8);
  std::memcpy(&gotParam, got.mtext + 8, 8);
  EXPECT_EQ(id, gotId);
  EXPECT_EQ(0x1122334455667788ull, gotParam);
  msgctl(qid, IPC_RMID, nullptr);
}

TEST(TimerManagerTest, AnswersItsInterfaces) {
  auto* tm = new TimerManager(nullptr, nullptr);
  tm->NonDelegatingAddRef();
  void* out = nullptr;
  ASSERT_EQ(S_OK, tm->NonDelegatingQueryInterface(IID_IKvTimerManager, &out));
  // Compared with the matching upcast, since each interface may sit at its own address inside the
  // object; the cast back from void must name the same interface.
  EXPECT_EQ(static_cast<IKvTimerManager*>(tm), out);
  static_cast<IKvTimerManager*>(out)->Release();
  ASSERT_EQ(S_OK, tm->NonDelegatingQueryInterface(IID_ITimerAllocator, &out));
  EXPECT_EQ(static_cast<ITimerAllocator*>(tm), out);
  static_cast<ITimerAllocator*>(out)->Release();
  EXPECT_TRUE(tm->DumpFreeCount());
  // Each successful query added a reference that the Release after it gave back, so only the
  // test's own remains.
  EXPECT_EQ(1u, tm->RefCount());
  tm->NonDelegatingRelease();
}

namespace {
class Sink : public WBASELIB::WThread {
 public:
  uint32_t ThreadProcEx() override {
    WBASE_MSG m{};
    while (GetMsg(WBASELIB::WTHREAD_INFINITE, &m) != WBASELIB::WTHREAD_GETMSG_STOP) {
      // Only the id the timer was given is counted; other messages are read and dropped.
      if (m.id == 555) ++got;
    }
    return 0;
  }
  std::atomic<int> got{0};
};
}  // namespace

TEST(TimerManagerTest, WheelThreadDeliversToAThreadMessage) {
  auto* tm = new TimerManager(nullptr, nullptr);
  tm->NonDelegatingAddRef();
  Sink sink;
  ASSERT_TRUE(sink.StartThread());
  WBASE_NOTIFY post{};
  WBASELIB::MakeThreadNotify(&sink, &post, 555);
  // Timer records and notify records are separate types, so the fields that aim at the sink are
  // copied over one by one.
  KvTimerNotify n{};
  n.nNotifyMode = post.kind;
  n.target = post.target;
  n.msgId = post.msgId;
  n.user = post.user;
  ASSERT_TRUE(tm->Start());
  auto t = tm->CreateTimer();
  ASSERT_TRUE(t->SetTimer(1, 20, n));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return sink.got.load() >= 3; }));
  // The timer goes first, then the wheel thread, then the sink, so nothing can post to the sink
  // once it has stopped.
  t.reset();
  tm->Stop();
  EXPECT_FALSE(tm->IsRunning());
  sink.StopThread();
  tm->NonDelegatingRelease();
}

// The wheel thread sleeps while no slot is due: with nothing armed it makes
// no advances at all, and arming a timer wakes it, counting the timer from
// the moment it was armed.
TEST(TimerManagerTest, WheelThreadSleepsUntilATimerIsDue) {
  auto* tm = new TimerManager(nullptr, nullptr);
  tm->NonDelegatingAddRef();
  ASSERT_TRUE(tm->Start());
  // Polling every 5 ms would make about 60 advances in this time.
  const uint64_t before = tm->GetAdvanceCount();
  // 300 ms with nothing armed. One advance is tolerated, while regular polling would make many.
  timespec idle{0, 300 * 1000 * 1000};
  nanosleep(&idle, nullptr);
  EXPECT_LE(tm->GetAdvanceCount() - before, 1u) << "the wheel thread polls with nothing armed";

  Recorder rec;
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> fired;
  rec.onHit = [&](uint32_t) {
    // Runs on the wheel thread while the test thread reads fired, so both take the mutex.
    std::lock_guard<std::mutex> g(m);
    fired.push_back(std::chrono::steady_clock::now());
  };
  auto t = tm->CreateTimer();
  // Read before arming, so the measured span can only be longer than the time since SetTimer.
  const auto armed = std::chrono::steady_clock::now();
  ASSERT_TRUE(t->SetTimer(0, 200, rec.Notify()));
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> g(m);
    return !fired.empty();
  }));
  {
    std::lock_guard<std::mutex> g(m);
    // Slots are 10 ms: the timer may fire up to one slot early, never more.
    EXPECT_GE(fired[0] - armed, std::chrono::milliseconds(190)) << "the timer counted from a stale slot";
  }
  // A periodic timer keeps the thread waking at its period.
  ASSERT_TRUE(t->SetTimer(1, 20, rec.Notify()));
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> g(m);
    // One entry is already there from the one-shot, so four means three periodic expiries.
    return fired.size() >= 4;
  }));
  // The callback uses rec, m and fired, so the timer and the thread must be finished before these
  // locals go away.
  t.reset();
  tm->Stop();
  EXPECT_FALSE(tm->IsRunning());
  tm->NonDelegatingRelease();
}

// ---- WTimerManager ----

using WBASELIB::WTimerManager;

// Level periods grow tenfold from the base up to the longest period: 10 to 10000 gives four
// levels, and equal values give one. A base above the longest period gives none, and then Start
// refuses.
TEST(WTimerManagerTest, LevelsFromBaseAndLongestPeriod) {
  WTimerManager one(10000, 10000, 0);
  ASSERT_EQ(1u, one.LevelCount());
  EXPECT_EQ(10000u, one.LevelPeriod(0));
  WTimerManager four(10, 10000, 0);
  ASSERT_EQ(4u, four.LevelCount());
  const uint32_t periods[] = {10, 100, 1000, 10000};
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(periods[k], four.LevelPeriod(k));
  WTimerManager none(10, 5, 0);
  EXPECT_EQ(0u, none.LevelCount());
  EXPECT_FALSE(none.Start());
}

TEST(WTimerManagerTest, LevelChoice) {
  WTimerManager m(10, 10000, 0);
  // The expected level is the longest period that divides the interval evenly: 1500 goes to 100,
  // 12000 to 1000, and 1234 fits none and falls to level 0. An interval of 0 also goes to level 0,
  // although every period divides it.
  struct Case {
    uint32_t ms, level;
  } cases[] = {{1500, 1}, {1234, 0}, {3000, 2}, {20, 0}, {5, 0},     {0, 0},
               {100, 1},  {150, 0},  {500, 1},  {50000, 3}, {20000, 3}, {12000, 2}};
  for (const Case& c : cases) EXPECT_EQ(c.level, m.ChooseLevel(c.ms)) << c.ms;
  WTimerManager single(10000, 10000, 0);
  EXPECT_EQ(0u, single.ChooseLevel(3000));
  EXPECT_EQ(0u, single.ChooseLevel(60000));
}

namespace {
// The atomics are written by the manager's thread while the test polls them; the plain members are
// set before the timer is added.
struct FnHits {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> lastId{0};
  uint32_t answer = 0;
  WTimerManager* manager = nullptr;
  bool removeSelf = false;
};
uint32_t CountingFn(uint32_t id, void* user) {
  auto* h = static_cast<FnHits*>(user);
  h->lastId = id;
  ++h->calls;
  // The call is counted before the removal, so a test that sees the timer gone also sees its call.
  if (h->removeSelf) h->manager->RemoveTimer(id);
  return h->answer;
}
struct EndsAfterThree : WBASELIB::ITimer {
  std::atomic<int> calls{0};
  // An answer of 1 ends the timer and 0 keeps it, so the third call is the last.
  uint32_t OnTimer(uint32_t) override { return ++calls == 3 ? 1 : 0; }
};
}  // namespace

TEST(WTimerManagerTest, RefusesWithoutStartOrTarget) {
  WTimerManager m(10, 10000, 0);
  FnHits h;
  EXPECT_EQ(0u, m.AddTimer(&CountingFn, &h, 50));
  ASSERT_TRUE(m.Start());
  // A null target is refused in both forms, function and object, even while the manager runs.
  EXPECT_EQ(0u, m.AddTimer(static_cast<WBASELIB::WTIMER_FUNC>(nullptr), &h, 50));
  EXPECT_EQ(0u, m.AddTimer(static_cast<WBASELIB::ITimer*>(nullptr), 50));
  m.Stop();
}

TEST(WTimerManagerTest, FunctionTimerRepeatsUntilItAnswersOneOrIsRemoved) {
  WTimerManager m(10, 10000, 0);
  ASSERT_TRUE(m.Start());
  FnHits repeating;
  const uint32_t id = m.AddTimer(&CountingFn, &repeating, 30);
  ASSERT_NE(0u, id);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return repeating.calls.load() >= 3; }));
  EXPECT_EQ(id, repeating.lastId.load());

  FnHits once;
  once.answer = 1;
  const uint32_t onceId = m.AddTimer(&CountingFn, &once, 20);
  ASSERT_NE(0u, onceId);
  EXPECT_NE(id, onceId);
  // The count falls back to 1 because the first timer keeps repeating; only the one that answered
  // 1 is dropped.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return m.TimerCount() == 1; }));
  EXPECT_EQ(1, once.calls.load());

  EndsAfterThree obj;
  ASSERT_NE(0u, m.AddTimer(&obj, 20));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return m.TimerCount() == 1; }));
  EXPECT_EQ(3, obj.calls.load());

  m.RemoveTimer(id);
  EXPECT_EQ(0u, m.TimerCount());
  const int after = repeating.calls.load();
  // One more walk of level 0 may be under way; after that no calls follow.
  FnHits probe;
  probe.answer = 1;
  // The 10 ms probe shares level 0 with the removed 30 ms timer, so its call shows that the level
  // has been walked since the removal.
  ASSERT_NE(0u, m.AddTimer(&CountingFn, &probe, 10));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return probe.calls.load() == 1; }));
  EXPECT_LE(repeating.calls.load(), after + 1);
  m.Stop();
}

TEST(WTimerManagerTest, RemovalFromInsideACallbackIsDeferred) {
  WTimerManager m(10, 10000, 0);
  ASSERT_TRUE(m.Start());
  FnHits self;
  self.manager = &m;
  // CountingFn answers 0 here, so only its own RemoveTimer call can end the timer.
  self.removeSelf = true;
  ASSERT_NE(0u, m.AddTimer(&CountingFn, &self, 20));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return m.TimerCount() == 0; }));
  EXPECT_EQ(1, self.calls.load());
  m.Stop();
}

TEST(WTimerManagerTest, StopForgetsTimersAndRestartsIds) {
  WTimerManager m(10, 10000, 0);
  ASSERT_TRUE(m.Start());
  FnHits h;
  // Five seconds is far longer than the test takes, so these timers only serve to show the ids and
  // the count.
  EXPECT_EQ(1u, m.AddTimer(&CountingFn, &h, 5000));
  EXPECT_EQ(2u, m.AddTimer(&CountingFn, &h, 5000));
  m.Stop();
  EXPECT_FALSE(m.IsRunning());
  EXPECT_EQ(0u, m.TimerCount());
  // Stopping returns the manager to its state before Start, where adding a timer answers 0.
  EXPECT_EQ(0u, m.AddTimer(&CountingFn, &h, 5000));
  ASSERT_TRUE(m.Start());
  EXPECT_EQ(1u, m.AddTimer(&CountingFn, &h, 5000));
  m.Stop();
}
