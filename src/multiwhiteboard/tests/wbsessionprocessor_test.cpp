// The session processor's reading of session events and the dispatcher's
// channels, over a scripted session manager.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "multiwhiteboard/msgdispatcher.h"
#include "multiwhiteboard/multiwbsessionprocessor.h"
#include "testing/temphome.h"
#include "wbfakes.h"

namespace multiwhiteboard {
namespace {

// The core's side, recording what reaches it.
class RecordingCore : public IMultiWBContainer, public ISessionEventNotify {
 public:
  IWBNetContainer* AllocWBContainer(uint32_t) override { return nullptr; }
  void FreeWBContainer(IWBNetContainer*) override {}
  IWBNetContainer* GetWBContainer(uint32_t) override { return nullptr; }
  void OnLoginRep(uint16_t result) override { Add("core login " + std::to_string(result)); }
  void OnBye() override { Add("core bye"); }
  void OnClearDoc() override { Add("core clear"); }
  void OnGetDocRep() override { Add("core doc"); }
  void OnSessionCreated() override { Add("created"); }
  void OnSessionCreateFailed() override { Add("create failed"); }
  void OnSessionClosed() override { Add("closed"); }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }

 private:
  void Add(std::string s) {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> events_;
};

// Captures the notify target the processor hands to the session manager.
class NotifyCapture : public ISessionMsgDispatcher {
 public:
  void GetSessionNotify(WBASE_NOTIFY* n) override {
    n->kind = WBASE_NOTIFY_FUNCTION;
    n->msgId = kWBSessionMsg;
    n->user = this;
  }
  void SetSessionMsgHandler(ISessionMsgHandler*) override {}
};

class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parser = std::make_unique<RecordingParser>();
    parser_ = parser.get();
    processor_ = std::make_unique<MultiWBSessionProcessor>(std::make_unique<XMLDocMsgHandler>(std::move(parser)));
    ASSERT_TRUE(processor_->Init(&mgr_, alloc_.get(), &core_, &core_));
    ASSERT_TRUE(processor_->CreateSession(&dispatcher_, 0x55, "TCP:127.0.0.1:9;"));
  }
  TestAllocator alloc_;
  FakeSessionManager mgr_;
  RecordingCore core_;
  NotifyCapture dispatcher_;
  RecordingParser* parser_ = nullptr;
  std::unique_ptr<MultiWBSessionProcessor> processor_;
};

TEST_F(ProcessorTest, CreatesTheSessionWithTheDispatchersTarget) {
  EXPECT_EQ(mgr_.createdLink, "TCP:127.0.0.1:9;");
  EXPECT_EQ(mgr_.createdType, 0);
  EXPECT_EQ(mgr_.createdApp, 0x55);
  EXPECT_EQ(mgr_.createdNotify.msgId, kWBSessionMsg);
  EXPECT_EQ(mgr_.createdNotify.user, &dispatcher_);
  EXPECT_EQ(processor_->SessionId(), 5u);
  // The writer is bound to the new session, not yet logged in.
  const uint8_t id[16] = {};
  EXPECT_TRUE(processor_->GetWriter()->SendLogin(1, 2, id));
  EXPECT_FALSE(processor_->GetWriter()->SendGetDoc());
  ASSERT_EQ(mgr_.sent.size(), 1u);
  EXPECT_EQ(mgr_.sent[0].id, 5);
}

TEST_F(ProcessorTest, InitAndCreateNeedEverything) {
  MultiWBSessionProcessor p;
  EXPECT_FALSE(p.CreateSession(&dispatcher_, 1, "x"));  // no Init
  EXPECT_FALSE(p.Init(&mgr_, alloc_.get(), &core_, nullptr));
  EXPECT_FALSE(p.CreateSession(&dispatcher_, 1, "x"));
  ASSERT_TRUE(p.Init(&mgr_, alloc_.get(), &core_, &core_));
  EXPECT_FALSE(p.CreateSession(nullptr, 1, "x"));
  mgr_.nextId = 0;
  EXPECT_FALSE(p.CreateSession(&dispatcher_, 1, "x"));
  EXPECT_EQ(p.SessionId(), 0u);
}

TEST_F(ProcessorTest, OwnSessionEventsReachTheCoreAndTheHandler) {
  mgr_.Queue(SESSION_EVENT_CREATED, 5);
  mgr_.Queue(SESSION_EVENT_DATA, 5, Plain({0x10, 0x15, 0, 0, 0, 0}));
  mgr_.Queue(SESSION_EVENT_RECONNECTING, 5);
  mgr_.Queue(SESSION_EVENT_RECONNECTED, 5);
  mgr_.Queue(SESSION_EVENT_CREATE_FAILED, 5);
  mgr_.Queue(SESSION_EVENT_CLOSED, 5);
  processor_->OnSessionMsg(5);
  EXPECT_EQ(core_.Events(),
            (std::vector<std::string>{"created", "core login 0", "create failed", "closed"}));
  EXPECT_EQ(parser_->Calls(), std::vector<std::string>{"login 0"});
  EXPECT_TRUE(mgr_.events.empty());
  EXPECT_EQ(mgr_.released, 6);
  EXPECT_TRUE(mgr_.closed.empty());
}

TEST_F(ProcessorTest, EventsOfAnotherSessionCloseItAndItsDataIsDropped) {
  // Events read for the whiteboard session but carrying another session's id.
  const uint32_t types[] = {SESSION_EVENT_CREATED,      SESSION_EVENT_CREATE_FAILED, SESSION_EVENT_CLOSED,
                            SESSION_EVENT_DATA,         SESSION_EVENT_RECONNECTING,  SESSION_EVENT_RECONNECTED,
                            SESSION_EVENT_SEND_READY};
  for (uint32_t t : types)
    mgr_.Queue(t, 9, t == SESSION_EVENT_DATA ? Plain({0x01, 0x15, 0, 0}) : Bytes{});
  mgr_.Queue(4200, 9);
  processor_->OnSessionMsg(5);
  EXPECT_EQ(mgr_.closed, std::vector<uint16_t>(7, 9));
  EXPECT_TRUE(core_.Events().empty());
  EXPECT_TRUE(parser_->Calls().empty());
  EXPECT_EQ(mgr_.released, 8);
}

TEST_F(ProcessorTest, NotificationOfAnotherSessionIsNotRead) {
  mgr_.Queue(SESSION_EVENT_CREATED, 5);
  processor_->OnSessionMsg(6);
  processor_->OnSessionMsg(0);
  EXPECT_EQ(mgr_.polls, 0);
  EXPECT_EQ(mgr_.events.size(), 1u);
}

TEST_F(ProcessorTest, CloseSessionClosesOnceAndStopsTheWriter) {
  processor_->GetWriter()->SetLoggedIn(true);
  processor_->CloseSession();
  processor_->CloseSession();
  EXPECT_EQ(mgr_.closed, std::vector<uint16_t>{5});
  EXPECT_FALSE(processor_->GetWriter()->IsLoggedIn());
  EXPECT_FALSE(processor_->GetWriter()->SendGetDoc());
  const uint8_t id[16] = {};
  EXPECT_FALSE(processor_->GetWriter()->SendLogin(1, 2, id));
  EXPECT_TRUE(mgr_.sent.empty());
  processor_.reset();
  EXPECT_EQ(mgr_.closed.size(), 1u);
}

// A session manager whose first event is read on another thread before
// CreateSession has returned, as a fast connect reaches the dispatcher thread
// while the caller's thread is still in CreateSession.
class EarlyEventSessionManager : public FakeSessionManager {
 public:
  uint16_t CreateSession(const char* link, uint16_t type, uint16_t appId, const WBASE_NOTIFY* notify) override {
    const uint16_t id = FakeSessionManager::CreateSession(link, type, appId, notify);
    Queue(SESSION_EVENT_CREATED, id);
    reader = std::thread([this, id] {
      processor->OnSessionMsg(id);
      read = true;
    });
    // Give the reader its chance to run first; a processor that makes it wait
    // for the set-up lets this bound pass.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!read && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return id;
  }
  MultiWBSessionProcessor* processor = nullptr;
  std::thread reader;
  std::atomic<bool> read{false};
};

// Logs in as the core does once the session is created.
class LoginOnCreated : public RecordingCore {
 public:
  void OnSessionCreated() override {
    RecordingCore::OnSessionCreated();
    const uint8_t id[16] = {};
    loginSent = processor->GetWriter()->SendLogin(1, 0, id);
  }
  MultiWBSessionProcessor* processor = nullptr;
  bool loginSent = false;
};

TEST(ProcessorEarlyEventTest, EventReadBeforeCreateSessionReturnsWaitsForTheSetUpAndIsNotLost) {
  TestAllocator alloc;
  EarlyEventSessionManager mgr;
  LoginOnCreated core;
  NotifyCapture dispatcher;
  MultiWBSessionProcessor processor;
  mgr.processor = &processor;
  core.processor = &processor;
  ASSERT_TRUE(processor.Init(&mgr, alloc.get(), &core, &core));
  ASSERT_TRUE(processor.CreateSession(&dispatcher, 0x55, "TCP:127.0.0.1:9;"));
  mgr.reader.join();
  // "created" reached the core once the session was set up, and the Login it
  // sent went out on the new session.
  EXPECT_EQ(core.Events(), std::vector<std::string>{"created"});
  EXPECT_TRUE(mgr.events.empty());
  EXPECT_TRUE(core.loginSent);
  ASSERT_EQ(mgr.sent.size(), 1u);
  EXPECT_EQ(mgr.sent[0].id, 5);
}

// -- dispatcher --

class ChannelRecorder : public ISessionMsgHandler,
                        public IFileMangerMsgHandler,
                        public ILocalConvertMsgHander,
                        public IOperateMsgHandler {
 public:
  void OnSessionMsg(uint32_t id) override { Add(6001, id, 0, 0); }
  void OnFileManagerMsg(const HandlerMsg& m) override { Add(m.id, m.type, m.value, Third(m)); }
  void OnLocalConvertMsg(const HandlerMsg& m) override { Add(m.id, m.type, m.value, Third(m)); }
  void OnOperateMsg(const HandlerMsg& m) override { Add(m.id, m.type, m.value, Third(m)); }
  static uint64_t Third(const HandlerMsg& m) { return reinterpret_cast<uintptr_t>(m.data); }

  struct Rec {
    uint64_t id, a, b, c;
    std::thread::id thread;
    bool operator==(const Rec& o) const { return id == o.id && a == o.a && b == o.b && c == o.c; }
  };
  std::vector<Rec> Got() {
    std::lock_guard<std::mutex> g(mu_);
    return got_;
  }

 private:
  void Add(uint64_t id, uint64_t a, uint64_t b, uint64_t c) {
    std::lock_guard<std::mutex> g(mu_);
    got_.push_back({id, a, b, c, std::this_thread::get_id()});
  }
  std::mutex mu_;
  std::vector<Rec> got_;
};

TEST(MsgDispatcherTest, ChannelsReachTheirHandlersOnTheDispatcherThread) {
  ChannelRecorder rec;
  MsgDispatcher d;
  d.SetSessionMsgHandler(&rec);
  d.SetFileManagerMsgHandler(&rec);
  d.SetLocalConvertMsgHandler(&rec);
  d.SetOperateMsgHandler(&rec);
  d.SetOperateMsgHandler(nullptr);  // ignored: the handler stays

  WBASE_NOTIFY n{};
  d.GetSessionNotify(&n);
  EXPECT_EQ(n.kind, WBASE_NOTIFY_FUNCTION);
  EXPECT_EQ(n.msgId, 6001u);
  // As the session manager calls it: (id, event, session id, 0, context).
  EXPECT_TRUE(WBASELIB::DeliverNotify(n, SESSION_EVENT_DATA, 77));
  d.GetFileManagerNotify(&n);
  EXPECT_EQ(n.msgId, 6002u);
  EXPECT_TRUE(WBASELIB::NotifyFunction(n)(n.msgId, 4097, 11, 12, n.user));
  d.GetLocalConvertNotify(&n);
  EXPECT_EQ(n.msgId, 6003u);
  EXPECT_TRUE(WBASELIB::NotifyFunction(n)(n.msgId, 1, 2, 3, n.user));
  d.GetOperateNotify(&n);
  EXPECT_EQ(n.msgId, 6004u);
  EXPECT_TRUE(d.PostDispatchMsg(6004, 21, 22, 0xFFFFFFFFFFFFFFFFull));
  EXPECT_FALSE(d.PostDispatchMsg(6005, 1, 1, 1));
  EXPECT_FALSE(d.PostDispatchMsg(6000, 1, 1, 1));

  ASSERT_TRUE(testing_support::WaitUntil([&] { return rec.Got().size() == 4; }, std::chrono::seconds(10)));
  const auto got = rec.Got();
  const std::vector<ChannelRecorder::Rec> want = {{6001, 77, 0, 0, {}},
                                                  {6002, 4097, 11, 12, {}},
                                                  {6003, 1, 2, 3, {}},
                                                  {6004, 21, 22, 0xFFFFFFFFFFFFFFFFull, {}}};
  EXPECT_EQ(got, want);
  for (const auto& r : got) EXPECT_NE(r.thread, std::this_thread::get_id());
  d.Stop();
  EXPECT_TRUE(d.Stopped());
  EXPECT_FALSE(d.PostDispatchMsg(6004, 1, 1, 1));
  d.Stop();
}

// A session that calls back after its whiteboard closed (it was connecting
// on its own thread) reaches no dispatcher: the notify it holds names one
// that has gone, and the call does nothing.
TEST(MsgDispatcherTest, ANotifyKeptPastItsDispatcherDeliversNothing) {
  WBASE_NOTIFY n{};
  {
    MsgDispatcher d;
    d.GetSessionNotify(&n);
  }
  EXPECT_TRUE(WBASELIB::DeliverNotify(n, SESSION_EVENT_DATA, 77));
  MsgDispatcher later;
  WBASE_NOTIFY m{};
  later.GetSessionNotify(&m);
  EXPECT_NE(m.user, n.user) << "a new dispatcher has a number of its own";
}

TEST(MsgDispatcherTest, ChannelWithoutHandlerSkipsAndFullQueueDrops) {
  ChannelRecorder rec;
  MsgDispatcher d;
  // No operate handler yet: its record is taken and dropped; the session
  // record behind it shows the queue has moved past it.
  d.SetSessionMsgHandler(&rec);
  EXPECT_TRUE(d.PostDispatchMsg(6004, 1, 2, 3));
  EXPECT_TRUE(d.PostDispatchMsg(6001, 0, 8, 0));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return rec.Got().size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(rec.Got()[0].id, 6001u);
  // Hold the thread inside a handler so the queue fills.
  struct Blocker : IOperateMsgHandler {
    std::atomic<bool> release{false};
    std::atomic<int> seen{0};
    void OnOperateMsg(const HandlerMsg&) override {
      ++seen;
      while (!release) std::this_thread::yield();
    }
  } blocker;
  d.SetOperateMsgHandler(&blocker);
  ASSERT_TRUE(d.PostDispatchMsg(6004, 0, 0, 0));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return blocker.seen == 1; }, std::chrono::seconds(10)));
  int accepted = 0;
  for (int i = 0; i < 1100; ++i) accepted += d.PostDispatchMsg(6004, i, 0, 0) ? 1 : 0;
  EXPECT_EQ(accepted, 1000);
  blocker.release = true;
  ASSERT_TRUE(testing_support::WaitUntil([&] { return blocker.seen == 1001; }, std::chrono::seconds(20)));
  d.Stop();
}

// An operation posted while the dispatcher stops either runs or comes back
// through OnOperateMsgDropped, once; a refused post stays with its poster.
// Under ASan an operation lost in the queue shows as a leaked payload.
TEST(MsgDispatcherTest, PostRacingStopRunsOrDropsEveryAcceptedOperationOnce) {
  struct Owner : IOperateMsgHandler {
    std::atomic<int> ran{0};
    std::atomic<int> dropped{0};
    void OnOperateMsg(const HandlerMsg& msg) override {
      delete static_cast<int*>(msg.data);
      ++ran;
    }
    void OnOperateMsgDropped(const HandlerMsg& msg) override {
      delete static_cast<int*>(msg.data);
      ++dropped;
    }
  };
  constexpr int kRounds = 300;
  constexpr int kPosters = 3;
  for (int round = 0; round < kRounds; ++round) {
    Owner owner;
    std::atomic<int> accepted{0};
    {
      MsgDispatcher d;
      d.SetOperateMsgHandler(&owner);
      std::atomic<int> started{0};
      std::vector<std::thread> posters;
      for (int t = 0; t < kPosters; ++t) {
        posters.emplace_back([&] {
          ++started;
          for (;;) {
            auto* payload = new int(round);
            if (!d.PostDispatchMsg(kWBOperateMsg, 0, 0, reinterpret_cast<uint64_t>(payload))) {
              delete payload;
              if (d.Stopped()) return;
              std::this_thread::yield();  // queue full: let the thread catch up
              continue;
            }
            ++accepted;
          }
        });
      }
      while (started.load() < kPosters) std::this_thread::yield();
      d.Stop();
      for (auto& p : posters) p.join();
      ASSERT_EQ(owner.ran.load() + owner.dropped.load(), accepted.load()) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace multiwhiteboard
