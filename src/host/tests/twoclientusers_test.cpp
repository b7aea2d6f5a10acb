// Two client programs in one room list the room's participants from the
// meeting's users service: each sees itself first, then the others by role
// (chairs, attenders, listeners). A client on a cellular connection whose
// network-use setting allows Wi-Fi only is told so on entering.
#include <gtest/gtest.h>

#include <string>

#include "childclient.h"
#include "twoclientroom.h"

namespace {

using hosttest::Client;

constexpr uint32_t kHostUsersListenerId = 9100;

class TwoClientUsersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(room_.Start()); }
  void TearDown() override { room_.Stop(); }
  hosttest::TwoClientRoom room_;
};

TEST_F(TwoClientUsersTest, UsersListsEveryoneInRoleOrderAndCellularGivesTheNetworkTip) {
  room_.Server().AddAccount({"cleo", "pw-c", 0, "Cleo", 3});
  Client chair(room_.Args("cleo", "pw-c"), room_.Folder("cleo"), {"KORVANA_NETWORK=wifi"});
  ASSERT_TRUE(chair.OutHas("joined room 900 \"Studio\" as Cleo\n")) << chair.Err();
  Client attender(room_.Args("ben", "pw-b"), room_.Folder("ben"), {"KORVANA_NETWORK=cellular"});
  ASSERT_TRUE(attender.OutHas("joined room 900 \"Studio\" as Ben\n")) << attender.Err();
  // A listener comes in after both.
  ASSERT_TRUE(room_.Server().EnterScripted(hosttest::TwoClientRoom::kRoom,
                                           {kHostUsersListenerId, "lou", "Lou", 1, false, 1, {}, 1}));
  ASSERT_TRUE(chair.OutHas("enter: Lou\n")) << chair.Out();
  ASSERT_TRUE(attender.OutHas("enter: Lou\n")) << attender.Out();
  ASSERT_TRUE(chair.SeesAlreadyThere("Ben")) << chair.Out();

  chair.Write("/users\n");
  attender.Write("/users\n");
  EXPECT_TRUE(chair.OutHas("users: 3\n  Cleo (you): chair\n  Ben: attender\n  Lou: listener\n")) << chair.Out();
  EXPECT_TRUE(attender.OutHas("users: 3\n  Ben (you): attender\n  Cleo: chair\n  Lou: listener\n"))
      << attender.Out();

  // Wi-Fi only (the setting's default) on a cellular connection: the
  // meeting's media is not received, and the entering client is told.
  EXPECT_TRUE(attender.OutHas("network tip: not on Wi-Fi and network use is Wi-Fi only: meeting media is not "
                              "received\n"))
      << attender.Out();

  chair.CloseInput();
  attender.CloseInput();
  EXPECT_EQ(0, chair.Wait()) << chair.Err();
  EXPECT_EQ(0, attender.Wait()) << attender.Err();
  // On Wi-Fi the setting allows everything: no tip.
  EXPECT_EQ(std::string::npos, chair.Out().find("network tip: ")) << chair.Out();
}

}  // namespace
