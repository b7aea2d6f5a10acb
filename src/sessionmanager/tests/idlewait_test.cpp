// Idle session managers sleep: no KCP updates without a KCP session, no
// working thread or selector waking by the clock. Work that comes after a
// quiet spell is still done at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fixture.h"
#include "testing/temphome.h"
#include "testing/wakeups.h"

using namespace session_test;
using testing_support::WaitUntil;

namespace {

// Counts the wake-ups of the threads the session managers start.
class IdleManagers : public TwoManagers {
 protected:
  testing_support::WakeupCounter wakeups_;
};

// Two idle managers: each manager thread wakes once a second for its sweeps;
// the KCP flush threads (every 10 ms while a session runs KCP) and the working
// threads sleep. A thread woken by a clock wakes a hundred times a second or
// more; the bound leaves room for the start-up of threads that a loaded
// machine runs late, inside the pause.
constexpr uint64_t kFewWakeups = 30;

TEST_F(IdleManagers, KcpSessionMadeAfterAQuietSpellIsUpdatedAndCarriesData) {
  const uint16_t port = Listen(false, 0);
  ASSERT_NE(port, 0);
  EXPECT_LE(wakeups_.OverPause(1000), kFewWakeups) << "idle session threads wake by the clock";
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("KCP", port), 2, &cid, &sid));
  // Larger than one KCP segment: its segments and acknowledgements go out on
  // the flush thread's updates.
  const std::vector<std::string> up = {Message(1, 3000), Message(2, 8000)};
  const std::vector<std::string> down = {Message(3, 5000)};
  ASSERT_TRUE(ExchangeAll(cid, sid, up, down));
  EXPECT_EQ(serverOwner_.Data(sid), up);
  EXPECT_EQ(clientOwner_.Data(cid), down);
}

TEST_F(IdleManagers, UdpSessionMadeAfterAQuietSpellCarriesData) {
  const uint16_t port = Listen(false, 0);
  ASSERT_NE(port, 0);
  EXPECT_LE(wakeups_.OverPause(1000), kFewWakeups) << "idle session threads wake by the clock";
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("UDP", port), 1, &cid, &sid));
  const std::string msg = Message(4, 900);
  ASSERT_TRUE(SendAll(Client(), &clientOwner_, cid, msg));
  ASSERT_TRUE(WaitUntil([&] {
    serverOwner_.Drain(Server());
    return !serverOwner_.Data(sid).empty();
  }));
  EXPECT_EQ(serverOwner_.Data(sid), std::vector<std::string>{msg});
}

}  // namespace
