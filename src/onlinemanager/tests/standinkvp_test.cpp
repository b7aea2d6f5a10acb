#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/guidutil.h"
#include "onlinemanager/kvpconnection.h"
#include "onlinemanager/onlinemanager.h"
#include "onlinemanager/standinkvpconnection.h"
#include "onlinemanager/standinonlinemanager.h"
#include "testing/temphome.h"

namespace {

using onlinemanager::MeetingJoinInfo;
using onlinemanager::StandinChannelId;
using onlinemanager::StandinKvpConnection;
using onlinemanager::StandinMeetingTunnel;
using testing_support::WaitUntil;

// Everything the connection told one party, with whether each call came on
// the connection's worker thread.
struct Recorder : nerova::IKvpConnectionListener, nerova::IKvpAvListener, onlinemanager::IMeetingTunnelNotify {
  // One OnSendEnable call. The media id is copied into a string, so the entry does not depend on
  // how long the callback's pointer stays valid.
  struct Grant {
    uint8_t type;
    std::string mediaId;
    uint32_t channel;
    uint32_t checkCode;
    bool send;
  };
  // One OnRecvRep call, copied like Grant. src is the publishing user, "10" in the receive test.
  struct RecvReply {
    uint32_t result;
    std::string src;
    uint8_t type;
    std::string mediaId;
    uint32_t channel;
    uint32_t checkCode;
    bool recv;
  };

  explicit Recorder(StandinKvpConnection* c) : conn(c) {}

  // Logs the event and sets offWorker if the call came on another thread. Nothing clears offWorker
  // again, so one stray call stays visible to the check at the end of a test.
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(what);
    if (!conn->OnWorkerThread()) offWorker = true;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  // Compares whole texts, so a result code has to be included: "left:0" matches, "left" alone does
  // not.
  size_t Count(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    size_t n = 0;
    for (const auto& e : events) n += e == what ? 1 : 0;
    return n;
  }
  std::vector<Grant> Grants() {
    std::lock_guard<std::mutex> lock(mu);
    return grants;
  }
  std::vector<RecvReply> Replies() {
    std::lock_guard<std::mutex> lock(mu);
    return replies;
  }

  void OnLoginResult(int32_t result, const char*, const char*, const char*) override {
    Note("login:" + std::to_string(result));
  }
  void OnJoinGroupResult(int32_t) override { Note("join"); }
  void OnLeaveGroupResult(int32_t result) override { Note("left:" + std::to_string(result)); }
  void OnLogouted(int32_t) override { Note("lost"); }
  int32_t OnReconnectStart() override { return nerova::kKvpReconnectGo; }
  void OnReconnectSucess() override {}
  void OnReconnectFailed(int32_t, const char*) override {}
  void OnGroupUserJoined(const char*) override {}
  void OnGroupUserLeaved(const char*) override {}
  void OnGroupMediaList(const std::vector<std::string>&, const std::vector<nerova::KvpMediaItem>&, bool) override {}

  void OnRecvRep(uint32_t result, const char* src, uint8_t type, const char* mediaId, uint32_t channel,
                 uint32_t checkCode, bool recv) override {
    // Note locks the mutex itself and std::mutex is not recursive, so the lock below has to come
    // after this call. The event therefore goes in before the reply, and whoever sees the reply
    // also finds its "recv" event.
    Note("recv");
    std::lock_guard<std::mutex> lock(mu);
    replies.push_back({result, src, type, mediaId, channel, checkCode, recv});
  }
  void OnRecvOperateRep(uint32_t, const char*, uint8_t, const char*, bool, const char*, const char*,
                        const char*) override {
    Note("recvstream");
  }
  void OnSendEnable(uint8_t type, const char* mediaId, uint32_t channel, uint32_t checkCode, bool send) override {
    // Same order as in OnRecvRep: once nine grants can be seen, nine "grant" events are in the log
    // too.
    Note("grant");
    std::lock_guard<std::mutex> lock(mu);
    grants.push_back({type, mediaId, channel, checkCode, send});
  }
  void OnMediaSendReq(uint8_t, const char*, bool, const char*, const char*, const char*) override {
    Note("sendstream");
  }
  void OnPauseRecvRep(uint8_t, const char*, uint8_t, const char*, bool) override { Note("pause"); }
  // Ticks land among the other events, so a test that sets this recorder as business listener
  // cannot expect an exact number of events.
  void OnTick() override { Note("tick"); }

  void OnJoinMeetingResult(int32_t result) override { Note("tunnel:" + std::to_string(result)); }
  void OnLeaveMeetingResult(int32_t result) override { Note("tunnelleft:" + std::to_string(result)); }
  void OnGroupUserJoined(uint32_t) override { Note("tunneljoined"); }
  void OnGroupUserLeaved(uint32_t) override { Note("tunnelleaved"); }

  StandinKvpConnection* conn;
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<Grant> grants;
  std::vector<RecvReply> replies;
  bool offWorker = false;
};

// Releases the connection at the end of a test.
struct ConnHolder {
  // Create hands over one reference, which the destructor gives back. Declare the holder first in
  // a test: locals die in reverse order, so tunnels and recorders built on the connection are gone
  // before it is released.
  explicit ConnHolder(uint32_t tickMs = onlinemanager::kStandinTickMs) : c(StandinKvpConnection::Create(tickMs)) {}
  ~ConnHolder() { c->Release(); }
  StandinKvpConnection* operator->() const { return c; }
  StandinKvpConnection* c;
};

// Fetches the interface that takes media requests and the business listener. The cast from void*
// adjusts nothing, so QueryBusiness has to store exactly an IKvpAv pointer.
nerova::IKvpAv* BusinessOf(StandinKvpConnection* c) {
  void* out = nullptr;
  EXPECT_EQ(c->QueryBusiness(nerova::IID_IKvpAv, &out), S_OK);
  return static_cast<nerova::IKvpAv*>(out);
}

// A complete join record; tests change only the user or clear the address. The first test reads
// values back in other forms: destAppId 12 also as the text "12", and guid as a lower-case group
// id in braces.
MeetingJoinInfo JoinRecord(uint32_t userId) {
  MeetingJoinInfo info;
  info.serverAddr = "tcp:127.0.0.1:4000;UDP:127.0.0.1:4001;";
  info.destAppId = 12;
  info.checkCode = 99;
  info.guid = {0xABCDEF01, 0x2345, 0x6789, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};
  info.userId = userId;
  return info;
}

// The record dies when this returns, while callbacks may still follow on the worker, so the tunnel
// has to take what it needs during the call.
bool JoinAs(onlinemanager::IMeetingTunnel& tunnel, uint32_t userId) {
  const MeetingJoinInfo info = JoinRecord(userId);
  return tunnel.JoinMeeting(&info);
}

TEST(StandinKvpConnection, JoinLogsInAndAnswersOnTheWorkerThread) {
  ConnHolder c;
  StandinMeetingTunnel tunnel(c.c, onlinemanager::kTunnelGateway);
  Recorder rec(c.c);
  // One recorder, three registrations: login results come through the connection, grants and ticks
  // through the business interface, join results through the tunnel.
  c->AddListener(&rec);
  BusinessOf(c.c)->SetListener(&rec);
  tunnel.AddNotify(&rec);

  EXPECT_EQ(c->GetStatus(), nerova::kKvpStatusUnconnected);
  ASSERT_TRUE(JoinAs(tunnel, 77));
  // The login values hold as soon as the join returns.
  EXPECT_EQ(c->GetStatus(), nerova::kKvpStatusLoggedIn);
  EXPECT_EQ(c->GetServerType(), nerova::KVP_SERVER_GW);
  EXPECT_EQ(c->GetServerAddr(), "tcp:127.0.0.1:4000;UDP:127.0.0.1:4001;");
  EXPECT_EQ(c->GetDestAppId(), 12);
  EXPECT_EQ(c->GetAppId(), "12");
  EXPECT_EQ(c->GetUserId(), "77");
  EXPECT_EQ(c->GetGroupId(), "{abcdef01-2345-6789-abcd-ef0123456789}");

  // One grant of type 1 and eight of type 2 make nine.
  ASSERT_TRUE(WaitUntil([&] { return rec.Grants().size() == 9; }));
  const auto events = rec.Events();
  // Login, tunnel result and nine grants make 11 events. Ticks may add more, so this is a lower
  // bound.
  ASSERT_GE(events.size(), 11u);
  EXPECT_EQ(events[0], "login:0");
  EXPECT_EQ(events[1], "tunnel:0");
  EXPECT_FALSE(rec.offWorker);

  const auto grants = rec.Grants();
  EXPECT_EQ(grants[0].type, 1);
  EXPECT_EQ(grants[0].mediaId, "0");
  EXPECT_EQ(grants[0].channel, StandinChannelId("77", 1, "0"));
  // Type 2 media ids run from "0" to "7" in order behind the single type 1 grant, so id "3" is
  // found at grants[4].
  for (uint32_t i = 0; i < 8; ++i) {
    const auto& g = grants[1 + i];
    EXPECT_EQ(g.type, 2);
    EXPECT_EQ(g.mediaId, std::to_string(i));
    EXPECT_EQ(g.channel, StandinChannelId("77", 2, std::to_string(i).c_str()));
  }
  for (const auto& g : grants) {
    EXPECT_TRUE(g.send);
    // Grants carry check code 0, not the 99 of the join record.
    EXPECT_EQ(g.checkCode, 0u);
    EXPECT_NE(g.channel, 0u);
  }

  // rec is destroyed before c, while the worker still runs, so all three registrations have to be
  // undone here.
  tunnel.RemoveNotify(&rec);
  BusinessOf(c.c)->SetListener(nullptr);
  c->RemoveListener(&rec);
}

// Equal parts must give equal ids, and a change in one part a different id. Simply joining the
// parts would turn both "1", 2, "23" and "12", 2, "3" into "1223", so the id has to keep the
// boundaries between them.
TEST(StandinKvpConnection, ChannelIdsSeparateUserTypeAndMediaId) {
  const uint32_t base = StandinChannelId("10", 2, "3");
  EXPECT_EQ(base, StandinChannelId("10", 2, "3"));
  EXPECT_NE(base, StandinChannelId("11", 2, "3"));
  EXPECT_NE(base, StandinChannelId("10", 1, "3"));
  EXPECT_NE(base, StandinChannelId("10", 2, "4"));
  // The parts do not run into each other.
  EXPECT_NE(StandinChannelId("1", 2, "23"), StandinChannelId("12", 2, "3"));
  // Null texts are accepted and still give a nonzero id, as the join test demands of its grants.
  EXPECT_NE(StandinChannelId(nullptr, 2, nullptr), 0u);
}

// Uses two separate connections, one for each user. The viewer's replies must name the channel the
// publisher was granted, although the test passes no channel id to the viewer.
TEST(StandinKvpConnection, ReceiveReplyNamesThePublishersChannel) {
  ConnHolder pub;
  ConnHolder viewer;
  StandinMeetingTunnel pubTunnel(pub.c, onlinemanager::kTunnelGateway);
  StandinMeetingTunnel viewTunnel(viewer.c, onlinemanager::kTunnelGateway);
  Recorder pubRec(pub.c);
  Recorder viewRec(viewer.c);
  BusinessOf(pub.c)->SetListener(&pubRec);
  BusinessOf(viewer.c)->SetListener(&viewRec);
  ASSERT_TRUE(JoinAs(pubTunnel, 10));
  ASSERT_TRUE(JoinAs(viewTunnel, 20));
  // Only the publisher's grants are awaited. The viewer needs no more than its login, which is
  // done when JoinAs returns.
  ASSERT_TRUE(WaitUntil([&] { return pubRec.Grants().size() == 9; }));
  // Taken from the grant itself rather than worked out with StandinChannelId, so the replies are
  // compared with what the publisher was really told.
  uint32_t published = 0;
  for (const auto& g : pubRec.Grants())
    if (g.type == 2 && g.mediaId == "3") published = g.channel;

  nerova::IKvpAv* av = BusinessOf(viewer.c);
  // The fifth argument starts (1) or stops (0) receiving, and the last one names the publisher.
  // The return value only says that the request was accepted; the outcome comes as one OnRecvRep
  // for each request, in order, with recv true and then false.
  ASSERT_TRUE(av->RecvOperate(2, "3", viewer->GetGroupId().c_str(), "20", 1, "10"));
  ASSERT_TRUE(av->RecvOperate(2, "3", viewer->GetGroupId().c_str(), "20", 0, "10"));
  ASSERT_TRUE(WaitUntil([&] { return viewRec.Replies().size() == 2; }));
  const auto replies = viewRec.Replies();
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(replies[i].result, 0u);
    EXPECT_EQ(replies[i].src, "10");
    EXPECT_EQ(replies[i].type, 2);
    EXPECT_EQ(replies[i].mediaId, "3");
    EXPECT_EQ(replies[i].channel, published);
    EXPECT_EQ(replies[i].checkCode, 0u);
  }
  EXPECT_TRUE(replies[0].recv);
  EXPECT_FALSE(replies[1].recv);
  EXPECT_FALSE(viewRec.offWorker);

  // The rest is only counted.
  EXPECT_TRUE(av->PauseRecv(2, "3", "", "20", "10", 1));
  EXPECT_TRUE(av->PauseRecv(2, "3", "", "20", "10", 0));
  EXPECT_TRUE(av->EnableSend(2, "0", "", "20", 1));
  EXPECT_TRUE(av->ReplyMediaSend(0, "s", 1));
  EXPECT_TRUE(av->ReportStreamSize("s", 640, 360, 0, 0));
  // The last argument of PauseRecv tells a pause (1) from a resume (0), so the two calls raise
  // different counters by one each. The two RecvOperate calls further up are split in the same
  // way.
  const auto n = viewer->GetCounters();
  EXPECT_EQ(n.recvRequests, 1u);
  EXPECT_EQ(n.stopRecvRequests, 1u);
  EXPECT_EQ(n.pauses, 1u);
  EXPECT_EQ(n.resumes, 1u);
  EXPECT_EQ(n.sendEnableAnswers, 1u);
  EXPECT_EQ(n.sendResults, 1u);
  EXPECT_EQ(n.streamSizes, 1u);
  // The pause and the resume were accepted, yet neither has led to an OnPauseRecvRep callback.
  EXPECT_EQ(viewRec.Count("pause"), 0u);

  BusinessOf(pub.c)->SetListener(nullptr);
  av->SetListener(nullptr);
}

TEST(StandinKvpConnection, RefusesWhatNeedsALogin) {
  ConnHolder c;
  StandinMeetingTunnel tunnel(c.c, onlinemanager::kTunnelPlatform);
  Recorder rec(c.c);
  BusinessOf(c.c)->SetListener(&rec);
  EXPECT_FALSE(BusinessOf(c.c)->RecvOperate(2, "0", "", "1", 1, "2"));
  // A record without an address, or no record at all, must fail and leave the status unconnected.
  // The good join further down shows that these refusals do not block a later one.
  MeetingJoinInfo noAddress = JoinRecord(5);
  noAddress.serverAddr.clear();
  EXPECT_FALSE(tunnel.JoinMeeting(&noAddress));
  EXPECT_FALSE(tunnel.JoinMeeting(nullptr));
  EXPECT_EQ(c->GetStatus(), nerova::kKvpStatusUnconnected);
  // The platform tunnel joins the same way.
  EXPECT_TRUE(JoinAs(tunnel, 5));
  EXPECT_EQ(c->GetUserId(), "5");
  // Starts as non-null, so the null check proves that QueryBusiness clears the pointer when it
  // refuses an interface.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(c->QueryBusiness(nerova::IID_IKvpConnection, &out), E_NOTIMPL);
  EXPECT_EQ(out, nullptr);
  // What only the real connection does is refused, not pretended.
  EXPECT_EQ(c->JoinGroup("g"), nerova::kKvpCodeNotPlatform);
  // These calls follow a successful join, so a missing login is not why they are refused.
  EXPECT_EQ(c->LeaveGroup(), E_FAIL);
  EXPECT_EQ(c->SendData(reinterpret_cast<const uint8_t*>("x"), 1), E_FAIL);
  EXPECT_TRUE(FAILED(c->LoginOldGw(GUID{}, "1", 0, 1, "tcp:127.0.0.1:1;")));
  EXPECT_EQ(c->AddListener(nullptr), E_INVALIDARG);
  BusinessOf(c.c)->SetListener(nullptr);
}

// There is no join here: ticks reach the business listener without a login. The short interval of
// 5 keeps the wait for three of them brief.
TEST(StandinKvpConnection, TickReachesTheBusinessListener) {
  ConnHolder c(5);
  Recorder rec(c.c);
  BusinessOf(c.c)->SetListener(&rec);
  ASSERT_TRUE(WaitUntil([&] { return rec.Count("tick") >= 3; }));
  EXPECT_FALSE(rec.offWorker);
  BusinessOf(c.c)->SetListener(nullptr);
  // A lower bound, because the worker goes on ticking after the recorder has seen its third.
  EXPECT_GE(c->GetCounters().ticks, 3u);
}

TEST(StandinKvpConnection, LeaveLogsOutAndListenersHearIt) {
  ConnHolder c;
  StandinMeetingTunnel tunnel(c.c, onlinemanager::kTunnelGateway);
  Recorder rec(c.c);
  // Registered as connection listener only, so grants, ticks and tunnel results do not reach rec.
  // That is why exactly three events can be expected below.
  c->AddListener(&rec);
  ASSERT_TRUE(JoinAs(tunnel, 3));
  tunnel.LeaveMeeting();
  EXPECT_EQ(c->GetStatus(), nerova::kKvpStatusUnconnected);
  EXPECT_EQ(c->GetServerAddr(), "");
  // "lost" is the last of the three, so once it is there the others are logged as well. Status and
  // address were already reset when LeaveMeeting returned, without waiting for this callback.
  ASSERT_TRUE(WaitUntil([&] { return rec.Count("lost") == 1; }));
  const auto events = rec.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "login:0");
  EXPECT_EQ(events[1], "left:0");
  EXPECT_EQ(events[2], "lost");
  // A second leave has nothing to report.
  tunnel.LeaveMeeting();
  // After the leave, media requests are refused again, as they are before a first login.
  EXPECT_FALSE(BusinessOf(c.c)->RecvOperate(1, "0", "", "3", 1, "4"));
  c->RemoveListener(&rec);
}

TEST(StandinKvpConnection, ListenerSetAfterTheJoinStillGetsTheGrants) {
  ConnHolder c;
  StandinMeetingTunnel tunnel(c.c, onlinemanager::kTunnelGateway);
  ASSERT_TRUE(JoinAs(tunnel, 8));
  // Created after the join, so grants that came up while no business listener was set must still
  // reach it. The wait accepts more than nine, so a repeated grant does no harm.
  Recorder rec(c.c);
  BusinessOf(c.c)->SetListener(&rec);
  ASSERT_TRUE(WaitUntil([&] { return rec.Grants().size() >= 9; }));
  EXPECT_EQ(rec.Grants()[0].channel, StandinChannelId("8", 1, "0"));
  BusinessOf(c.c)->SetListener(nullptr);
}

// A listener that dwells in its callbacks, and is freed as soon as it was
// removed: a call after removal shows up as a use after free.
struct SlowListener : nerova::IKvpConnectionListener, nerova::IKvpAvListener {
  // Counts once on entry and once on exit, so an odd number means that a callback is running: 1
  // inside the first, 2 after it, 3 inside the second. This holds because callbacks come one at a
  // time from the worker thread. The sleep makes the odd state last long enough to be met.
  void Dwell() {
    ++calls;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    ++calls;
  }
  void OnLoginResult(int32_t, const char*, const char*, const char*) override { Dwell(); }
  void OnJoinGroupResult(int32_t) override {}
  void OnLeaveGroupResult(int32_t) override { Dwell(); }
  void OnLogouted(int32_t) override { Dwell(); }
  int32_t OnReconnectStart() override { return 1; }
  void OnReconnectSucess() override {}
  void OnReconnectFailed(int32_t, const char*) override {}
  void OnGroupUserJoined(const char*) override {}
  void OnGroupUserLeaved(const char*) override {}
  void OnGroupMediaList(const std::vector<std::string>&, const std::vector<nerova::KvpMediaItem>&, bool) override {}
  void OnRecvRep(uint32_t, const char*, uint8_t, const char*, uint32_t, uint32_t, bool) override { Dwell(); }
  void OnRecvOperateRep(uint32_t, const char*, uint8_t, const char*, bool, const char*, const char*,
                        const char*) override {}
  void OnSendEnable(uint8_t, const char*, uint32_t, uint32_t, bool) override { Dwell(); }
  void OnMediaSendReq(uint8_t, const char*, bool, const char*, const char*, const char*) override {}
  void OnPauseRecvRep(uint8_t, const char*, uint8_t, const char*, bool) override {}
  void OnTick() override { Dwell(); }
  // Atomic because the worker counts while the test thread reads.
  std::atomic<int> calls{0};
};

TEST(StandinKvpConnection, RemovingAListenerWaitsForItsRunningCallback) {
  ConnHolder c(1);
  StandinMeetingTunnel tunnel(c.c, onlinemanager::kTunnelGateway);
  nerova::IKvpAv* av = BusinessOf(c.c);
  int midCall = 0;
  for (int round = 0; round < 200; ++round) {
    // A fresh listener in each round, registered in two roles, so both registrations have to be
    // removed before the delete.
    auto* l = new SlowListener;
    c->AddListener(l);
    av->SetListener(l);
    JoinAs(tunnel, 1);
    // Returns once a callback has begun, often while it still sleeps. Removal then starts at 1 and
    // may not return before the callback has counted to 2.
    WaitUntil([&] { return l->calls.load() > 0; });
    // Only a sample: the callback may end between this read and the removal. Many rounds make it
    // likely that some removals meet a running callback.
    if (l->calls.load() % 2 == 1) ++midCall;
    av->SetListener(nullptr);
    c->RemoveListener(l);
    // Nothing may run inside the listener once both removals returned.
    EXPECT_EQ(l->calls.load() % 2, 0);
    delete l;
    // Logs out, so that the next round starts with a new login.
    tunnel.LeaveMeeting();
  }
  // The removals did meet running callbacks (the case that matters).
  EXPECT_GT(midCall, 0);
}

TEST(StandinKvpConnection, DestroyJoinsTheWorkerAndStopsEverything) {
  ConnHolder c(1);
  StandinMeetingTunnel tunnel(c.c, onlinemanager::kTunnelGateway);
  Recorder rec(c.c);
  BusinessOf(c.c)->SetListener(&rec);
  ASSERT_TRUE(WaitUntil([&] { return rec.Count("tick") > 0; }));
  EXPECT_TRUE(c->WorkerRunning());
  // Stops the worker but does not free the object: the holder still owns its reference, so the
  // calls on c below stay valid.
  c->Destroy();
  EXPECT_FALSE(c->WorkerRunning());
  // With the worker gone this count is final. Neither the refused join nor the second Destroy may
  // change it.
  const auto ticks = c->GetCounters().ticks;
  EXPECT_FALSE(JoinAs(tunnel, 1));
  c->Destroy();  // idempotent
  EXPECT_EQ(c->GetCounters().ticks, ticks);
  BusinessOf(c.c)->SetListener(nullptr);
}

// The last reference dropped inside the connection's own callback must not
// wait for itself.
struct ReleasingListener : nerova::IKvpAvListener {
  void OnRecvRep(uint32_t, const char*, uint8_t, const char*, uint32_t, uint32_t, bool) override {}
  void OnRecvOperateRep(uint32_t, const char*, uint8_t, const char*, bool, const char*, const char*,
                        const char*) override {}
  void OnSendEnable(uint8_t, const char*, uint32_t, uint32_t, bool) override {}
  void OnMediaSendReq(uint8_t, const char*, bool, const char*, const char*, const char*) override {}
  void OnPauseRecvRep(uint8_t, const char*, uint8_t, const char*, bool) override {}
  void OnTick() override {
    // The exchange gives the pointer to one tick only, so a later tick cannot release again, and
    // ticks before conn is filled do nothing. c must not be used after Release, since the object
    // may be gone.
    if (StandinKvpConnection* c = conn.exchange(nullptr)) {
      c->Release();
      // Set after Release has returned, so the waiting test learns that the release did not block
      // on the very thread it ran on.
      released = true;
    }
  }
  std::atomic<StandinKvpConnection*> conn{nullptr};
  std::atomic<bool> released{false};
};

TEST(StandinKvpConnection, LastReleaseInsideACallbackEndsCleanly) {
  static ReleasingListener listener;  // outlives the detached worker's last step
  StandinKvpConnection* c = StandinKvpConnection::Create(1);
  // Filled before SetListener, so the first tick to arrive finds it. The callback gives up the
  // only reference, which is why this test uses no ConnHolder.
  listener.conn = c;
  BusinessOf(c)->SetListener(&listener);
  EXPECT_TRUE(WaitUntil([&] { return listener.released.load(); }));
}

TEST(StandinOnlineManager, SharesOneConnectionDrivenByItsTunnels) {
  // Starts as a failure, so S_OK must have been written by the factory.
  HRESULT hr = E_FAIL;
  FRAMEWORKSDK::INonDelegatingUnknown* obj = onlinemanager::CreateStandinOnlineManager(nullptr, nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  void* out = nullptr;
  ASSERT_EQ(obj->NonDelegatingQueryInterface(onlinemanager::IID_IOnlineManager, &out), S_OK);
  auto* manager = static_cast<onlinemanager::IOnlineManager*>(out);

  nerova::IKvpConnection* a = nullptr;
  nerova::IKvpConnection* b = nullptr;
  ASSERT_EQ(manager->GetKvpConnectionForAVMP(&a), S_OK);
  ASSERT_EQ(manager->GetKvpConnectionForAVMP(&b), S_OK);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  onlinemanager::IMeetingTunnel* t1 = nullptr;
  onlinemanager::IMeetingTunnel* t2 = nullptr;
  onlinemanager::IMeetingTunnel* t3 = nullptr;
  EXPECT_EQ(manager->GetMeetingTunnel(1, &t1), S_OK);
  EXPECT_EQ(manager->GetMeetingTunnel(2, &t2), S_OK);
  // Any type but the platform's is the gateway tunnel.
  EXPECT_EQ(manager->GetMeetingTunnel(3, &t3), S_OK);
  EXPECT_EQ(t3, t2);
  ASSERT_NE(t2, nullptr);
  EXPECT_NE(t1, t2);
  // Preset to non-null for the same reason as out in the refusal test: the call has to clear it.
  onlinemanager::IPaasOnline* paas = reinterpret_cast<onlinemanager::IPaasOnline*>(1);
  EXPECT_EQ(manager->GetPaasOnline(&paas), E_NOTIMPL);
  EXPECT_EQ(paas, nullptr);
  // Joins through one tunnel and leaves through the other. The status seen through a follows both,
  // so the two tunnels drive the same connection.
  ASSERT_TRUE(JoinAs(*t2, 42));
  EXPECT_EQ(a->GetStatus(), nerova::kKvpStatusLoggedIn);
  EXPECT_EQ(a->GetUserId(), "42");
  t1->LeaveMeeting();
  EXPECT_EQ(a->GetStatus(), nerova::kKvpStatusUnconnected);

  // Stops the shared connection's worker, while the manager and the connection remain as objects
  // until their references are released.
  EXPECT_EQ(manager->Destroy(), S_OK);
  EXPECT_FALSE(static_cast<StandinKvpConnection*>(a)->WorkerRunning());
  // The connection is lent: a holder's own reference outlives the manager.
  a->AddRef();
  manager->Release();
  EXPECT_EQ(a->GetStatus(), nerova::kKvpStatusUnconnected);
  // Zero means that the AddRef above held the last reference: the manager has dropped its own, and
  // neither of the two GetKvpConnectionForAVMP calls left one with the caller.
  EXPECT_EQ(a->Release(), 0u);
}

}  // namespace
