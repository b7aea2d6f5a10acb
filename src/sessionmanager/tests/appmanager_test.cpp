#include "sessionmanager/appmanager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using WNET_NETWORK::CAppManager;

namespace {

WBASE_NOTIFY Notify(uint32_t msgId) {
  WBASE_NOTIFY n{};
  n.kind = WBASE_NOTIFY_FUNCTION;
  n.target = 0x1234;
  n.msgId = msgId;
  return n;
}

}  // namespace

TEST(AppManagerTest, RegistrationResults) {
  CAppManager apps;
  ASSERT_TRUE(apps.Init());
  const WBASE_NOTIFY first = Notify(11);
  const WBASE_NOTIFY second = Notify(22);
  EXPECT_EQ(S_OK, apps.RegisterApplication(7, &first, 1));
  // A second registration of the same id fails and keeps the first record.
  EXPECT_EQ(E_FAIL, apps.RegisterApplication(7, &second, 2));
  EXPECT_EQ(E_POINTER, apps.RegisterApplication(8, nullptr, 0));
  EXPECT_EQ(E_FAIL, apps.RegisterApplication(9, &first, 3));
  // A type that only fits 8 bits after truncation is still refused.
  EXPECT_EQ(E_FAIL, apps.RegisterApplication(9, &first, 0x102));
  EXPECT_EQ(1u, apps.Count());

  const uint8_t offered[] = {0, 1, 2};
  uint8_t type = 0xEE;
  WBASE_NOTIFY out{};
  EXPECT_TRUE(apps.VerifySecurity(7, 3, offered, &type, &out));
  EXPECT_EQ(1, type);
  EXPECT_EQ(11u, out.msgId);

  EXPECT_EQ(S_OK, apps.UnregisterApplication(7));
  EXPECT_EQ(S_OK, apps.UnregisterApplication(7));
  EXPECT_EQ(S_OK, apps.UnregisterApplication(4242));
  EXPECT_EQ(S_OK, apps.RegisterApplication(7, &second, 2));
  apps.Clear();
  EXPECT_EQ(0u, apps.Count());
}

TEST(AppManagerTest, VerifySecurityOffers) {
  CAppManager apps;
  const WBASE_NOTIFY n = Notify(5);
  ASSERT_EQ(S_OK, apps.RegisterApplication(100, &n, 2));
  ASSERT_EQ(S_OK, apps.RegisterApplication(101, &n, 0));
  struct Case {
    uint16_t app;
    std::vector<uint8_t> offered;
    uint32_t count;  // may be smaller than the offer: only the first count bytes count
    bool accepted;
    uint8_t type;
  } cases[] = {
      {100, {0, 1, 2}, 3, true, 2},
      {100, {0, 1}, 2, false, 2},  // refusal still names the registered type
      {100, {}, 0, false, 2},
      {100, {0, 1, 2}, 2, false, 2},
      {100, {2}, 1, true, 2},
      {101, {2, 1, 0}, 3, true, 0},
      {101, {5, 9}, 2, false, 0},
  };
  for (const Case& c : cases) {
    uint8_t type = 0xEE;
    WBASE_NOTIFY out{};
    EXPECT_EQ(c.accepted, apps.VerifySecurity(c.app, c.count, c.offered.data(), &type, &out)) << c.app;
    EXPECT_EQ(c.type, type) << c.app;
    EXPECT_EQ(5u, out.msgId);
  }
  // An unknown id is refused and leaves the outputs alone.
  const uint8_t all[] = {0, 1, 2};
  uint8_t type = 0xEE;
  WBASE_NOTIFY out{};
  out.msgId = 77;
  EXPECT_FALSE(apps.VerifySecurity(555, 3, all, &type, &out));
  EXPECT_EQ(0xEE, type);
  EXPECT_EQ(77u, out.msgId);
  // No offer at all is a refusal, not a crash.
  EXPECT_FALSE(apps.VerifySecurity(100, 3, nullptr, &type, &out));
}

TEST(AppManagerTest, ConcurrentRegistrationKeepsOneRecordPerId) {
  CAppManager apps;
  const WBASE_NOTIFY n = Notify(1);
  std::vector<std::thread> threads;
  std::vector<int> wins(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (uint16_t id = 1; id <= 200; ++id) {
        if (apps.RegisterApplication(id, &n, id % 3) == S_OK) ++wins[t];
        const uint8_t offered[] = {0, 1, 2};
        uint8_t type = 0;
        apps.VerifySecurity(id, 3, offered, &type, nullptr);
      }
    });
  }
  for (auto& th : threads) th.join();
  int total = 0;
  for (int w : wins) total += w;
  EXPECT_EQ(200, total);
  EXPECT_EQ(200u, apps.Count());
}
