// Stopping a listening manager while peers keep asking for sessions: every
// session it accepted, whether already in its table or still being accepted
// on a working thread, must be released by Stop (LeakSanitizer watches the
// sessions' timers), and the manager must start cleanly again.
#include <atomic>
#include <thread>
#include <vector>

#include "session_fixture.h"

namespace session_test {
namespace {

// Counts the accepting application's notifications without keeping ids, so
// one counter serves every round.
struct AcceptCounter {
  AcceptCounter() {
    notify.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify, &AcceptCounter::OnNotify);
    notify.msgId = 200;
    notify.user = this;
  }
  static bool OnNotify(uint32_t, uint32_t, uint64_t, uint64_t, void* user) {
    ++static_cast<AcceptCounter*>(user)->told;
    return true;
  }
  WBASE_NOTIFY notify{};
  std::atomic<uint32_t> told{0};
};

class SessionStopTest : public TwoManagers, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionStopTest, StopMidAcceptReleasesEverySession) {
  const bool tcp = GetParam();
  const uint32_t lo = htonl(INADDR_LOOPBACK);
  constexpr int kRounds = 25;
  constexpr uint32_t kAcceptsBeforeStop = 6;
  AcceptCounter app;
  Owner owner;
  // A UDP accept completes with the peer's first heartbeat; beat often so
  // acceptances keep arriving while Stop runs.
  SessionTimes times;
  times.heartbeatPeriod = 50;
  SetSessionTimes(times);

  for (int round = 0; round < kRounds; ++round) {
    uint16_t port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      const uint16_t candidate = FreePort(tcp ? SOCK_STREAM : SOCK_DGRAM);
      const uint32_t id = tcp ? Server()->StartTcpListen(lo, candidate, 1) : Server()->StartUdpListen(lo, candidate, 1);
      if (id != 0 && id < 0x80000000u) port = candidate;
    }
    ASSERT_NE(port, 0) << "round " << round;
    ASSERT_EQ(S_OK, Server()->RegisterApplication(kAppId, &app.notify, 0));
    const std::string link = Link(tcp ? "TCP" : "UDP", port);

    // The client keeps asking for sessions until the server has stopped, so
    // requests are in flight on the server's working threads when Stop runs.
    const uint32_t toldBefore = app.told.load();
    std::atomic<bool> serverStopped{false};
    std::vector<uint16_t> created;
    std::thread asker([&] {
      while (!serverStopped.load() && created.size() < 300) {
        const uint16_t id = Client()->CreateSession(link.c_str(), tcp ? 0 : 1, kAppId, &owner.notify);
        if (id != 0) created.push_back(id);
        std::this_thread::yield();
      }
    });
    const bool accepted = WaitUntil([&] { return app.told.load() - toldBefore >= kAcceptsBeforeStop; });
    EXPECT_EQ(S_OK, server_->Stop());
    serverStopped = true;
    asker.join();
    ASSERT_TRUE(accepted) << "round " << round;

    // Nothing accepted during Stop may stay behind in the stopped manager.
    EXPECT_EQ(0u, server_->SessionCount()) << "round " << round;
    EXPECT_EQ(0u, server_->AcceptItemCount()) << "round " << round;
    EXPECT_EQ(0u, server_->ClosingCount()) << "round " << round;

    for (uint16_t id : created) Client()->CloseSession(id);
    ASSERT_EQ(S_OK, server_->Start(&factory_, 0)) << "round " << round;
    EXPECT_EQ(0u, server_->SessionCount()) << "round " << round;
  }
  // The sessions' owners are this test's own: a connection still failing on
  // the client's connector thread would tell them after they went. The
  // managers stop first (the fixture's stop after this one does nothing).
  client_->Stop();
  server_->Stop();
}

INSTANTIATE_TEST_SUITE_P(Transports, SessionStopTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Udp"; });

}  // namespace
}  // namespace session_test
