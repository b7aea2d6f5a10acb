/*
 * Exercises the message hub, its two built-in handlers and the single-handler hop on real loops,
 * with posts from the test thread and from worker threads. A posted message takes a record from
 * the hub's pool, waits in the loop, is walked past the registered handlers and gives its record
 * back, so nothing is delivered until the test thread pumps the loop. Recording handlers and sinks
 * keep what arrived, and the tests compare that with what was posted. The routing tests add a fake
 * session manager and fake routes: an announcement makes the handler pull the queued events, match
 * them to a route's session and hand every one back.
 */
#include "conference/msgmgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conference/confeventcallback.h"
#include "platform/mainloop.h"
#include "sessionmanager/sessionmanager.h"
#include "testing/conffixtures.h"

namespace {

using platform::MainLoop;

// The waits end as soon as their condition holds, so this bound costs time only when a test is
// already failing.
constexpr uint32_t kBound = 20000;  // generous pump bound (ms)

// Notes every message it sees, and on which thread.
class RecordingHandler : public MsgHandler {
 public:
  int OnMsg(HandlerMsg& msg) override {
    // Stores a copy, because the hub takes the record back after the walk and reuses it for later
    // messages. Only the struct is copied: a data pointer would still refer to the poster's
    // memory.
    seen.push_back(msg);
    threads.push_back(std::this_thread::get_id());
    // Runs after the recording, so a handler that removes itself or others from this hook has
    // still noted the message that triggered it.
    if (onMsg) onMsg(msg);
    return 1;
  }
  std::vector<HandlerMsg> seen;
  std::vector<std::thread::id> threads;
  // Optional hook, called inside the hub's walk; tests use it to change the handler list
  // mid-delivery or to look at the record's address.
  std::function<void(HandlerMsg&)> onMsg;
};

// A hub on a loop of its own, pumped by the test thread.
class HubTest : public ::testing::Test {
 protected:
  // Declared before the hub so that it is destroyed after it: the hub keeps a pointer to this
  // loop.
  MainLoop loop;
  std::unique_ptr<MsgMgr> hub = std::make_unique<MsgMgr>(&loop);

  // Runs the loop on the calling thread until the hub has all its records back and the loop's
  // queue is empty. Handlers therefore run on the test thread, and their results can be read
  // without locks once this returns. A timeout is reported as a failure but leaves only this
  // helper, not the test that called it.
  void Pump() {
    ASSERT_TRUE(loop.RunUntil([&] { return hub->OutstandingRecords() == 0 && loop.Pending() == 0; }, kBound));
  }
};

// Order is promised per poster, not between posters: messages of different threads may interleave
// in any way, but both handlers must see the same interleaving. The type field carries the
// poster's number and the value field its running count.
TEST_F(HubTest, PostsFromManyThreadsReachEveryHandlerOnTheLoopThreadInOrder) {
  RecordingHandler a, b;
  hub->AddHandler(&a);
  hub->AddHandler(&b);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) hub->Post(5000, uint64_t(t), uint64_t(i), nullptr);
    });
  // The loop is pumped while the posters are still running, so posting and delivery overlap; 4
  // threads with 500 messages each make the 2000 awaited here.
  ASSERT_TRUE(loop.RunUntil([&] { return a.seen.size() == size_t(kThreads * kPerThread); }, kBound));
  for (auto& p : posters) p.join();
  Pump();
  ASSERT_EQ(b.seen.size(), a.seen.size());
  // Holds the count expected next from each poster. If poster 2 has delivered 0, 1 and 2, next[2]
  // is 3, and a lost, repeated or swapped message of that poster breaks the comparison.
  std::vector<uint64_t> next(kThreads, 0);
  for (size_t i = 0; i < a.seen.size(); ++i) {
    // Both handlers see the same sequence, each poster's messages in order.
    EXPECT_EQ(a.seen[i].type, b.seen[i].type);
    EXPECT_EQ(a.seen[i].value, b.seen[i].value);
    EXPECT_EQ(a.seen[i].id, 5000u);
    EXPECT_EQ(a.seen[i].data, nullptr);
    ASSERT_EQ(a.seen[i].value, next[a.seen[i].type]++) << "poster " << a.seen[i].type;
    EXPECT_EQ(a.threads[i], std::this_thread::get_id());
  }
  hub->RemoveHandler(&a);
  hub->RemoveHandler(&b);
}

// The change happens while message 1 is being walked and the second handler's turn has not come
// yet. It must be skipped at once, whereas the handler added in the same walk has to wait for
// message 2.
TEST_F(HubTest, HandlerRemovedDuringTheWalkIsNotCalledAndOneAddedSeesTheNextMessage) {
  RecordingHandler first, second, added;
  first.onMsg = [&](HandlerMsg& m) {
    // Limits the change to the first message; otherwise message 2 would register the added handler
    // a second time and it would be called twice from then on.
    if (m.type == 1) {
      hub->RemoveHandler(&second);
      hub->AddHandler(&added);
    }
  };
  hub->AddHandler(&first);
  hub->AddHandler(&second);
  hub->Post(300, 1, 0, nullptr);
  Pump();
  EXPECT_EQ(first.seen.size(), 1u);
  EXPECT_TRUE(second.seen.empty());
  EXPECT_TRUE(added.seen.empty());
  hub->Post(300, 2, 0, nullptr);
  Pump();
  EXPECT_EQ(first.seen.size(), 2u);
  EXPECT_TRUE(second.seen.empty());
  ASSERT_EQ(added.seen.size(), 1u);
  EXPECT_EQ(added.seen[0].type, 2u);
  hub->RemoveHandler(&first);
  hub->RemoveHandler(&added);
  EXPECT_EQ(hub->HandlerCount(), 0u);
}

// Both messages are queued before the pump, so the second one finds the list already changed by
// the first. Removing the handler whose call is in progress must not make the walk skip the one
// behind it: it sees both messages, the removed one only the first.
TEST_F(HubTest, HandlerMayUnregisterItselfAndOthersStillRun) {
  RecordingHandler self, after;
  self.onMsg = [&](HandlerMsg&) { hub->RemoveHandler(&self); };
  hub->AddHandler(&self);
  hub->AddHandler(&after);
  hub->Post(301, 0, 0, nullptr);
  hub->Post(301, 0, 0, nullptr);
  Pump();
  EXPECT_EQ(self.seen.size(), 1u);
  EXPECT_EQ(after.seen.size(), 2u);
  hub->RemoveHandler(&after);
}

// The list does not fold duplicates: one post gives two calls. A single removal drops both
// entries, which is why the count stays at 2 after the second post.
TEST_F(HubTest, HandlerRegisteredTwiceIsCalledTwiceAndRemovedWhole) {
  RecordingHandler h;
  hub->AddHandler(&h);
  hub->AddHandler(&h);
  hub->Post(302, 0, 0, nullptr);
  Pump();
  EXPECT_EQ(h.seen.size(), 2u);
  hub->RemoveHandler(&h);
  hub->Post(302, 0, 0, nullptr);
  Pump();
  EXPECT_EQ(h.seen.size(), 2u);
}

// An id of 0 still uses up a record, so the test also checks that the record returns to the pool
// although no handler was called.
TEST_F(HubTest, MessageIdZeroReachesNoHandler) {
  RecordingHandler h;
  hub->AddHandler(&h);
  hub->Post(0, 1, 2, nullptr);
  Pump();
  EXPECT_TRUE(h.seen.empty());
  EXPECT_EQ(hub->OutstandingRecords(), 0);
  hub->RemoveHandler(&h);
}

// Counts its runs; the message it ran with is noted.
class CountingCall : public MainThreadCall {
 public:
  void Run(HandlerMsg& msg) override {
    ++runs;
    value = msg.value;
    thread = std::this_thread::get_id();
  }
  int runs = 0;
  uint64_t value = 0;
  std::thread::id thread;
};

// The call is posted from another thread, so the noted thread id shows that it ran on the pumping
// thread and not on the poster's. The posted value, 77, reaches it in the message's value field.
// The hub does not own the object: it lives on this stack and must outlast the pump.
TEST_F(HubTest, MainThreadCallRunsOnceOnTheLoopAndNoHandlerSeesIt) {
  RecordingHandler h;
  hub->AddHandler(&h);
  CountingCall call;
  std::thread poster([&] { hub->PostCall(&call, 77); });
  poster.join();
  Pump();
  EXPECT_EQ(call.runs, 1);
  EXPECT_EQ(call.value, 77u);
  EXPECT_EQ(call.thread, std::this_thread::get_id());
  EXPECT_TRUE(h.seen.empty());
  // A 1126 without a callable is returned to the pool quietly.
  hub->Post(hubmsg::kMainThreadCall, 0, 0, nullptr);
  Pump();
  EXPECT_TRUE(h.seen.empty());
  hub->RemoveHandler(&h);
}

// The hub must not touch the callable once Run has returned, since the object may be gone by then.
// The run count lives in the test, outside the object, so that it can still be read afterwards.
TEST_F(HubTest, MainThreadCallMayDeleteItself) {
  struct SelfDeleting : MainThreadCall {
    explicit SelfDeleting(int* r) : ran(r) {}
    void Run(HandlerMsg&) override {
      ++*ran;
      delete this;
    }
    int* ran;
  };
  int ran = 0;
  hub->PostCall(new SelfDeleting(&ran));
  Pump();
  EXPECT_EQ(ran, 1);
}

TEST_F(HubTest, PoolGrowsByBlocksAndReusesRecordsWithoutLossOrDoubleReturn) {
  RecordingHandler h;
  std::set<HandlerMsg*> addresses;
  h.onMsg = [&](HandlerMsg& m) { addresses.insert(&m); };
  hub->AddHandler(&h);
  // No pump happens between the posts, so all 250 records are out at once. Two blocks hold only
  // 200, and the 201st post brings the third block and a total of 300.
  for (int i = 0; i < 250; ++i) hub->Post(400, i, 0, nullptr);
  EXPECT_EQ(hub->OutstandingRecords(), 250);
  EXPECT_EQ(hub->PoolRecords(), 300u);  // three blocks of 100
  Pump();
  // Every record was a distinct one while they were all out of the pool.
  EXPECT_EQ(addresses.size(), 250u);
  EXPECT_EQ(h.seen.size(), 250u);
  for (int round = 0; round < 3; ++round) {
    // Later rounds may get the same addresses again, so the set starts empty each time. Within a
    // round 250 distinct addresses are expected; a record returned twice to the pool could be
    // handed out twice and make the set smaller.
    addresses.clear();
    for (int i = 0; i < 250; ++i) hub->Post(401, i, 0, nullptr);
    Pump();
    EXPECT_EQ(addresses.size(), 250u);
    EXPECT_EQ(hub->OutstandingRecords(), 0);
  }
  EXPECT_EQ(hub->PoolRecords(), 300u);  // no growth once the backlog was seen
  hub->RemoveHandler(&h);
}

// Deliveries already in the loop outlive the hub. The loop still counts and runs all 10 of them,
// but each must notice that the hub is gone and do nothing. Pump cannot be used here because it
// asks the hub for its outstanding records.
TEST(HubLifetime, RecordsQueuedWhenTheHubIsDestroyedAreDroppedOnArrival) {
  MainLoop loop;
  RecordingHandler h;
  auto hub = std::make_unique<MsgMgr>(&loop);
  hub->AddHandler(&h);
  for (int i = 0; i < 10; ++i) hub->Post(500, i, 0, nullptr);
  hub.reset();
  EXPECT_EQ(loop.Pending(), 10u);
  // Arrival must not touch the destroyed hub or its pool (the sanitizer
  // would report it).
  EXPECT_EQ(loop.RunOnce(), 10u);
  EXPECT_TRUE(h.seen.empty());
}

// A hop serves one handler, without a hub. Messages with id 0 are not delivered, as with the hub,
// and a message still queued when the hop is destroyed is dropped: m2 is posted before the
// destruction and never arrives.
TEST(HubHop, DeliversToItsHandlerUntilDestroyed) {
  MainLoop loop;
  RecordingHandler h;
  UIThreadMsgHandler* hop = CreateUIThreadMsgHandler(&h, &loop);
  HandlerMsg m1{600, 1, 0, nullptr}, m2{600, 2, 0, nullptr}, zero{0, 3, 0, nullptr};
  PostToUIThread(hop, &m1);
  PostToUIThread(hop, &zero);
  loop.RunOnce();
  ASSERT_EQ(h.seen.size(), 1u);
  EXPECT_EQ(h.seen[0].type, 1u);
  PostToUIThread(hop, &m2);
  // Clears the caller's pointer as well, so the second destruction further down gets null and does
  // nothing.
  DestroyUIThreadMsgHandler(hop);
  EXPECT_EQ(hop, nullptr);
  loop.RunOnce();
  EXPECT_EQ(h.seen.size(), 1u);
  // Null holders are left alone.
  DestroyUIThreadMsgHandler(hop);
  PostToUIThread(nullptr, &m1);
  EXPECT_EQ(loop.Pending(), 0u);
}

// The queued delivery shares ownership of the hop, so destroying the hop by its holder does not
// free it yet. The inner scope ends the loop without running it, and dropping the delivery must
// then release that last share.
TEST(HubHop, DeliveryDroppedWithItsLoopGivesTheHopBack) {
  RecordingHandler h;
  HandlerMsg m{600, 1, 0, nullptr};
  {
    MainLoop loop;
    UIThreadMsgHandler* hop = CreateUIThreadMsgHandler(&h, &loop);
    PostToUIThread(hop, &m);
    DestroyUIThreadMsgHandler(hop);
    // The loop goes with the delivery still queued: the hop's last reference
    // goes with it (the leak checker reports the hop otherwise).
  }
  EXPECT_TRUE(h.seen.empty());
}

TEST(HubInstance, OneProcessWideHubOnTheMainLoop) {
  MsgMgr* hub = MsgMgr::GetInstance();
  ASSERT_EQ(hub, MsgMgr::GetInstance());
  RecordingHandler h;
  hub->AddHandler(&h);
  hub->Post(700, 5, 6, nullptr);
  // Waits on the handler rather than on an empty loop, because this hub and the main loop are
  // shared by the whole process.
  ASSERT_TRUE(MainLoop::Main().RunUntil([&] { return !h.seen.empty(); }, kBound));
  EXPECT_EQ(h.seen[0].type, 5u);
  // The hub outlives this test and holds a plain pointer to the local handler, so leaving it
  // registered would let a later message reach a dead object.
  hub->RemoveHandler(&h);
}

// ---- component notifications ----

// Notes every call the hub handlers make on it.
class RecordingSink : public IConfEventCallback {
 public:
  // Each call becomes one string of its name and arguments, so a single vector comparison covers
  // which calls came, with what values and in which order.
  std::vector<std::string> calls;
  void Note(const std::string& s) { calls.push_back(s); }
  void OnSessionReconnecting(uint16_t id) override { Note("reconnecting:" + std::to_string(id)); }
  void OnSessionReconnected(uint16_t id) override { Note("reconnected:" + std::to_string(id)); }
  void OnSessionCreateFailed(uint16_t id) override { Note("createfailed:" + std::to_string(id)); }
  void OnSessionClosed(uint16_t id) override { Note("closed:" + std::to_string(id)); }
  void OnSessionCreated(uint16_t id) override { Note("created:" + std::to_string(id)); }
  void OnFrontUserLogoutRep() override { Note("userlogout"); }
  void OnFrontRoomLogoutRep() override { Note("roomlogout"); }
  void OnHubEvent1128(uint64_t v) override { Note("1128:" + std::to_string(v)); }
  void OnAVMPLoginResult(int32_t r) override { Note("avmp:" + std::to_string(r)); }
  void OnHubEvent210(uint64_t t, uint64_t v) override { Note("210:" + std::to_string(t) + "," + std::to_string(v)); }
  void OnFileServerLoginResult(int32_t r) override { Note("file:" + std::to_string(r)); }
  void OnJoinMeetingResult(int32_t r) override { Note("join:" + std::to_string(r)); }
  void OnUpdateResult(int32_t r) override { Note("update:" + std::to_string(r)); }
  void OnHubEvent217(uint64_t t, uint32_t v) override { Note("217:" + std::to_string(t) + "," + std::to_string(v)); }
  void OnHubEvent218(uint64_t t, uint32_t v) override { Note("218:" + std::to_string(t) + "," + std::to_string(v)); }
  void OnHubEvent219(uint64_t t) override { Note("219:" + std::to_string(t)); }
};

// Each row is one posted message and the one call it must cause. For 203 the type is a success
// flag: 1 and 7 both give result 0, while 0 gives 4097. For 208, 209 and 220 the type is itself
// the result and the value is ignored.
TEST_F(HubTest, CommonHandlerTurnsNotificationsIntoResultCalls) {
  RecordingSink sink;
  CommonMsgHandler handler(&sink, hub.get());
  // The value is 4294967301, whose low 32 bits are 5. Message 210 passes it whole, while 217, 219
  // and 1128 pass 5, which shows where the cut happens.
  const uint64_t big = 0x100000005ull;  // high bits are cut where the call takes 32 bits
  const struct {
    uint32_t id;
    uint64_t type;
    uint64_t value;
    const char* call;  // "" = no call
  } cases[] = {
      {203, 1, 0, "avmp:0"},
      {203, 7, 0, "avmp:0"},
      {203, 0, 0, "avmp:4097"},
      {204, 1, 1, ""},
      {205, 1, 1, ""},
      {207, 1, 1, ""},
      {208, 0, 0, "file:0"},
      {208, 4098, 0, "file:4098"},
      {209, 3, 9, "update:3"},
      {210, big, big, "210:4294967301,4294967301"},
      {217, big, big, "217:5,5"},
      {218, 2, 3, "218:2,3"},
      {219, big, 0, "219:5"},
      {220, 8457, 0, "join:8457"},
      {1128, big, 0, "1128:5"},
      {1125, 13, 0, ""},
      {200, 0, 5, ""},
  };
  // One message per pump and a cleared list tie every recorded call to its row; the id in the
  // failure text tells which row broke.
  for (const auto& c : cases) {
    sink.calls.clear();
    hub->Post(c.id, c.type, c.value, nullptr);
    Pump();
    if (c.call[0] == '\0') {
      EXPECT_TRUE(sink.calls.empty()) << c.id;
    } else {
      ASSERT_EQ(sink.calls.size(), 1u) << c.id;
      EXPECT_EQ(sink.calls[0], c.call) << c.id;
    }
  }
}

// A handler with a null target still registers itself and must survive a message that would
// otherwise lead to a call. The inner scope ends its life, and its destructor has to take it off
// the hub.
TEST_F(HubTest, CommonHandlerWithoutTargetDoesNothingAndLeavesTheHubWhenDeleted) {
  {
    CommonMsgHandler handler(nullptr, hub.get());
    EXPECT_EQ(hub->HandlerCount(), 1u);
    hub->Post(203, 1, 0, nullptr);
    Pump();
  }
  EXPECT_EQ(hub->HandlerCount(), 0u);
}

// The getters fill notification records that components fire later from their own threads; each
// record posts its own message to the hub. A plain recording handler is registered beside the
// common one, so the test sees both the raw message and the call made from it.
TEST_F(HubTest, NotificationRecordsPostTheirMessageWithValuesCutTo32Bits) {
  RecordingSink sink;
  CommonMsgHandler common(&sink, hub.get());
  RecordingHandler h;
  hub->AddHandler(&h);
  WBASE_NOTIFY avmp{}, vnc{}, update{};
  common.GetAVMPNotify(&avmp);
  common.GetVncNotify(&vnc);
  common.GetUpdateNotify(&update);
  const struct {
    WBASE_NOTIFY* n;
    uint32_t id;
  } records[] = {{&avmp, 203}, {&vnc, 207}, {&update, 209}};
  for (const auto& r : records) {
    EXPECT_EQ(r.n->kind, WBASE_NOTIFY_FUNCTION);
    EXPECT_EQ(r.n->msgId, r.id);
  }
  // A component fires them from its own thread.
  std::thread component([&] {
    // The second argument loses its high half on the way: 0x700000009 arrives as 9.
    for (const auto& r : records) EXPECT_TRUE(WBASELIB::DeliverNotify(*r.n, 1, 0x700000009ull));
  });
  component.join();
  Pump();
  ASSERT_EQ(h.seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(h.seen[i].id, records[i].id);
    if (records[i].id == 207) {
      // The viewer's record carries (wParam, lParam, event): the event as
      // type, wParam as value; only event 6 carries data.
      EXPECT_EQ(h.seen[i].type, 0u);
      EXPECT_EQ(h.seen[i].value, 1u);
    } else {
      EXPECT_EQ(h.seen[i].type, 1u);
      EXPECT_EQ(h.seen[i].value, 9u);
    }
    EXPECT_EQ(h.seen[i].data, nullptr);
  }
  // Type 1 of message 203 counts as success and gives result 0, type 1 of 209 is passed on as the
  // result, and 207 causes no call.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"avmp:0", "update:1"}));
  hub->RemoveHandler(&h);
}

// ---- session routing ----

// Hands out queued SESSION_EVENT2 records per session and checks that each
// comes back once.
class FakeSessionManager : public testing_support::InertSessionManager {
 public:
  // The session whose queue holds the event and the session named inside the event are separate
  // arguments, so a test can queue a record under 8 that names 9.
  void Queue(uint16_t pullId, uint32_t kind, uint16_t eventSessionId, std::vector<uint8_t> data = {}) {
    std::lock_guard<std::mutex> g(mu);
    // A deque keeps its existing elements in place when it grows at the end. The queues and the
    // set of events handed out hold pointers into it, which a vector would break on reallocation.
    storage.emplace_back();
    Item& it = storage.back();
    it.bytes = std::move(data);
    it.ev = SESSION_EVENT2{};
    it.ev.event = kind;
    it.ev.sessionId = eventSessionId;
    // Taken only after the bytes have moved into the item, so it points at the buffer that stays
    // alive with it. Empty data gives a null pointer with length 0.
    it.ev.data = it.bytes.empty() ? nullptr : it.bytes.data();
    it.ev.length = static_cast<uint32_t>(it.bytes.size());
    queues[pullId].push_back(&it.ev);
  }
  SESSION_EVENT2* GetSessionEvent(uint16_t sessionId) override {
    std::lock_guard<std::mutex> g(mu);
    auto& q = queues[sessionId];
    // Null tells the caller that nothing is pending for this session. An event handed out moves
    // from the queue to the outstanding set, where it stays until it is released.
    if (q.empty()) return nullptr;
    SESSION_EVENT2* ev = q.front();
    q.pop_front();
    out.insert(ev);
    return ev;
  }
  HRESULT ReleaseSessionEvent(uint16_t, SESSION_EVENT2* event) override {
    std::lock_guard<std::mutex> g(mu);
    // The erase removes nothing when the event was never handed out or was already released, so
    // both mistakes are counted here and reported at teardown.
    if (out.erase(event) != 1) ++badReleases;
    ++released;
    return S_OK;
  }
  size_t Outstanding() {
    std::lock_guard<std::mutex> g(mu);
    return out.size();
  }

  struct Item {
    SESSION_EVENT2 ev;
    std::vector<uint8_t> bytes;
  };
  std::mutex mu;
  std::deque<Item> storage;
  std::map<uint16_t, std::deque<SESSION_EVENT2*>> queues;
  std::set<SESSION_EVENT2*> out;
  int released = 0;
  int badReleases = 0;
};

// The container's part of routing: one route per key, 7, 8 and 9 sharing 6.
class FakeRoutes : public ISessionRouteSource {
 public:
  ISessionManager2* GetSessionManager2() override { return sm; }
  int GetCurrentStateID() override { return state; }
  SessionDispatcher* GetSessionDispatcher(int key) override {
    // Folding the keys here means that a sink or session id set through 8 is also seen through 6,
    // as several tests rely on.
    if (key == 7 || key == 8 || key == 9) key = 6;
    auto& r = routes[key];
    // Routes are made on first use and then kept, so the returned pointer stays valid for the life
    // of this object and a test can set up a route before any event arrives.
    if (!r) r = std::make_unique<SessionDispatcher>();
    return r.get();
  }
  uint16_t GetKeptMainSessionID() override { return kept; }

  ISessionManager2* sm = nullptr;
  int state = 0;
  uint16_t kept = 0;
  std::map<int, std::unique_ptr<SessionDispatcher>> routes;
};

// A plain command frame: flag byte 0 and the XML text.
std::vector<uint8_t> Frame(const std::string& xml) {
  std::vector<uint8_t> f(1, 0);
  f.insert(f.end(), xml.begin(), xml.end());
  return f;
}
const std::vector<uint8_t> kUserLogout = Frame("<cmd id=\"30011\" ver=\"1.0\" />");

class SessionRoutingTest : public HubTest {
 protected:
  void SetUp() override {
    routes.sm = &sm;
    handler = std::make_unique<SessionMsgHandler>(&routes, hub.get());
  }
  void TearDown() override {
    // Goes first, so the handler has left the hub before the checks. They then hold for every
    // routing test: whatever was pulled has been released exactly once, including events that were
    // ignored.
    handler.reset();
    EXPECT_EQ(sm.Outstanding(), 0u);
    EXPECT_EQ(sm.badReleases, 0);
  }
  // The session manager's announcement that events of a session are pending.
  void Announce(uint16_t sessionId) {
    WBASE_NOTIFY n{};
    handler->GetNotify(&n);
    // The announced kind is the same for all tests because the handler acts on the kind in each
    // pulled event; the session id travels as the message's value. The record is a local, which is
    // fine since the worker is joined before it goes out of scope.
    std::thread worker([&] { WBASELIB::DeliverNotify(n, SESSION_EVENT_CREATED, sessionId); });
    worker.join();
    Pump();
  }

  FakeSessionManager sm;
  FakeRoutes routes;
  std::unique_ptr<SessionMsgHandler> handler;
};

TEST_F(SessionRoutingTest, NotifyRecordIsKindFiveMessage200) {
  WBASE_NOTIFY n{};
  handler->GetNotify(&n);
  EXPECT_EQ(n.kind, WBASE_NOTIFY_FUNCTION);
  EXPECT_EQ(n.msgId, hubmsg::kSessionEvent);
  EXPECT_NE(WBASELIB::NotifyFunction(n), nullptr);
}

// Route 6 names session 5, and the events do too, so each kind reaches its own callback. The
// send-ready event makes no call, and data passes through the command parser: id 30011 comes out
// as the user logout reply.
TEST_F(SessionRoutingTest, EventsOfTheRoutesSessionReachItsCallbackAndParser) {
  RecordingSink sink;
  routes.state = 6;
  routes.GetSessionDispatcher(6)->SetSink(&sink);
  routes.GetSessionDispatcher(6)->SetSessionID(5);
  const struct {
    uint32_t kind;
    const char* call;
  } cases[] = {{SESSION_EVENT_CREATED, "created:5"},         {SESSION_EVENT_CREATE_FAILED, "createfailed:5"},
               {SESSION_EVENT_CLOSED, "closed:5"},           {SESSION_EVENT_RECONNECTING, "reconnecting:5"},
               {SESSION_EVENT_RECONNECTED, "reconnected:5"}, {SESSION_EVENT_SEND_READY, ""},
               {SESSION_EVENT_DATA, "userlogout"}};
  for (const auto& c : cases) {
    sink.calls.clear();
    sm.Queue(5, c.kind, 5, c.kind == SESSION_EVENT_DATA ? kUserLogout : std::vector<uint8_t>{});
    Announce(5);
    if (c.call[0] == '\0') {
      EXPECT_TRUE(sink.calls.empty()) << c.kind;
    } else {
      ASSERT_EQ(sink.calls.size(), 1u) << c.kind;
      EXPECT_EQ(sink.calls[0], c.call);
    }
  }
}

// A single announcement stands for however many events are waiting, so the handler has to keep
// pulling until it gets null. Data is parsed in its place among the others, not after them.
TEST_F(SessionRoutingTest, AllPendingEventsOfOneAnnouncementAreDrainedInOrder) {
  RecordingSink sink;
  routes.state = 4;
  routes.GetSessionDispatcher(4)->SetSink(&sink);
  routes.GetSessionDispatcher(4)->SetSessionID(21);
  sm.Queue(21, SESSION_EVENT_CREATED, 21);
  sm.Queue(21, SESSION_EVENT_DATA, 21, kUserLogout);
  sm.Queue(21, SESSION_EVENT_RECONNECTING, 21);
  sm.Queue(21, SESSION_EVENT_CLOSED, 21);
  Announce(21);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"created:21", "userlogout", "reconnecting:21", "closed:21"}));
  EXPECT_EQ(sm.released, 4);
}

TEST_F(SessionRoutingTest, EventsOfAnotherOrClosedSessionAreNotTakenForTheCurrentOnes) {
  RecordingSink sink;
  routes.state = 5;
  routes.GetSessionDispatcher(5)->SetSink(&sink);
  routes.GetSessionDispatcher(5)->SetSessionID(8);
  // Session 3 belonged to an earlier phase; its late events must not pass
  // for session 8's.
  for (uint32_t kind : {SESSION_EVENT_CREATED, SESSION_EVENT_CLOSED, SESSION_EVENT_DATA, SESSION_EVENT_RECONNECTING})
    sm.Queue(3, kind, 3, kind == SESSION_EVENT_DATA ? kUserLogout : std::vector<uint8_t>{});
  Announce(3);
  EXPECT_TRUE(sink.calls.empty());
  // Ignored events must be pulled and given back all the same; otherwise they would stay
  // outstanding in the session manager.
  EXPECT_EQ(sm.released, 4);
  // An event record that names another session than the one announced.
  sm.Queue(8, SESSION_EVENT_CLOSED, 9);
  Announce(8);
  EXPECT_TRUE(sink.calls.empty());
  // The route's own session still gets through.
  sm.Queue(8, SESSION_EVENT_CLOSED, 8);
  Announce(8);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"closed:8"}));
}

// While an entrance session id is set, its events bypass the current state and use the route of
// their own. The route of each state names session 31 and has another sink, which must stay silent
// throughout.
TEST_F(SessionRoutingTest, EntranceSessionGoesToRoute11WhateverTheState) {
  RecordingSink entrance, current;
  handler->SetEntranceSessionID(30);
  EXPECT_EQ(handler->GetEntranceSessionID(), 30);
  routes.GetSessionDispatcher(kEntranceRouteKey)->SetSink(&entrance);
  routes.GetSessionDispatcher(kEntranceRouteKey)->SetSessionID(30);
  for (int state : {0, 2, 6, 8}) {
    routes.state = state;
    routes.GetSessionDispatcher(state)->SetSink(&current);
    routes.GetSessionDispatcher(state)->SetSessionID(31);
    entrance.calls.clear();
    sm.Queue(30, SESSION_EVENT_CREATED, 30);
    sm.Queue(30, SESSION_EVENT_DATA, 30, Frame("<cmd id=\"30009\" />"));
    Announce(30);
    EXPECT_EQ(entrance.calls, (std::vector<std::string>{"created:30", "roomlogout"})) << state;
  }
  EXPECT_TRUE(current.calls.empty());
  // Once cleared, the session's events follow the current state again.
  handler->SetEntranceSessionID(0);
  routes.state = 6;
  routes.GetSessionDispatcher(6)->SetSessionID(30);
  sm.Queue(30, SESSION_EVENT_CLOSED, 30);
  Announce(30);
  EXPECT_EQ(current.calls, (std::vector<std::string>{"closed:30"}));
}

// During a group-room stay the main session is kept open beside the current one. Its data must not
// be taken for the current room's, even though the route names the same session 12; with no second
// sink set, it is simply dropped.
TEST_F(SessionRoutingTest, DataOfTheKeptMainSessionNeverReachesThePrimaryCallback) {
  RecordingSink sink;
  routes.state = 8;  // a group-room stay, on the route of 6
  routes.kept = 12;
  routes.GetSessionDispatcher(8)->SetSink(&sink);
  routes.GetSessionDispatcher(8)->SetSessionID(12);  // even when it names the kept session
  sm.Queue(12, SESSION_EVENT_DATA, 12, kUserLogout);
  Announce(12);
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_EQ(routes.GetSessionDispatcher(6)->GetSecondSink(), nullptr);
  // After the stay the session serves its route again.
  routes.kept = 0;
  sm.Queue(12, SESSION_EVENT_DATA, 12, kUserLogout);
  Announce(12);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"userlogout"}));
}

TEST_F(SessionRoutingTest, RouteWithoutCallbacksIgnoresEventsButGivesThemBack) {
  routes.state = 6;
  routes.GetSessionDispatcher(6)->SetSessionID(5);
  sm.Queue(5, SESSION_EVENT_CREATED, 5);
  sm.Queue(5, SESSION_EVENT_DATA, 5, kUserLogout);
  Announce(5);
  EXPECT_EQ(sm.released, 2);
}

// The cases are no bytes at all, a flag byte without text, another flag value, unfinished XML, a
// different element name and text that is not XML. None may cause a call, and all six events must
// still be released.
TEST_F(SessionRoutingTest, MalformedDataIsDroppedWithoutHarm) {
  RecordingSink sink;
  routes.state = 6;
  routes.GetSessionDispatcher(6)->SetSink(&sink);
  routes.GetSessionDispatcher(6)->SetSessionID(5);
  const std::vector<std::vector<uint8_t>> bad = {
      {}, {0}, {9, 'x'}, Frame("<cmd id=\"30011\""), Frame("<notcmd id=\"30011\" />"), Frame("plain text")};
  for (const auto& b : bad) sm.Queue(5, SESSION_EVENT_DATA, 5, b);
  Announce(5);
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_EQ(sm.released, int(bad.size()));
}

TEST_F(SessionRoutingTest, OtherMessagesAndNoSessionManagerAreIgnored) {
  RecordingSink sink;
  routes.state = 6;
  routes.GetSessionDispatcher(6)->SetSink(&sink);
  routes.GetSessionDispatcher(6)->SetSessionID(5);
  sm.Queue(5, SESSION_EVENT_CREATED, 5);
  hub->Post(201, 0, 5, nullptr);  // not a session announcement
  Pump();
  // Nothing was pulled, so the event is still queued. The same holds for the announcement without
  // a session manager, and the last announcement then delivers this very event.
  EXPECT_EQ(sm.released, 0);
  routes.sm = nullptr;
  hub->Post(hubmsg::kSessionEvent, 0, 5, nullptr);
  Pump();
  EXPECT_TRUE(sink.calls.empty());
  routes.sm = &sm;
  Announce(5);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"created:5"}));
}

// SetUp created the handler, whose constructor registered it; that is the one entry counted first.
TEST_F(SessionRoutingTest, HandlerLeavesTheHubWhenDeleted) {
  EXPECT_EQ(hub->HandlerCount(), 1u);
  handler.reset();
  EXPECT_EQ(hub->HandlerCount(), 0u);
}

}  // namespace
