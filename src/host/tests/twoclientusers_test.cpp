// Two client programs in one room list the room's participants from the
// meeting's users service: each sees itself first, then the presenter, then
// the others by role (chairs, attenders, listeners), and each is told when
// the room's presenter changes. A client on a cellular connection whose
// network-use setting allows Wi-Fi only is told so on entering.
#include <gtest/gtest.h>

#include <string>

#include "childclient.h"
#include "twoclientroom.h"

namespace {

using hosttest::Client;

constexpr uint32_t kHostUsersListenerId = 9100;
constexpr uint32_t kHostUsersChairId = 9101;

class TwoClientUsersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(room_.Start()); }
  void TearDown() override { room_.Stop(); }
  hosttest::TwoClientRoom room_;
};

TEST_F(TwoClientUsersTest, UsersListsEveryoneInRoleOrderTellsPresenterChangesAndCellularGivesTheNetworkTip) {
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

  // A second chair comes in; the attender is made presenter, as a chair's
  // award reaches the room: both clients are told, and the presenter stands
  // right after the local user, ahead of the chairs.
  ASSERT_TRUE(room_.Server().EnterScripted(hosttest::TwoClientRoom::kRoom,
                                           {kHostUsersChairId, "cai", "Cai", 3, false, 1, {}, 1}));
  ASSERT_TRUE(chair.OutHas("enter: Cai\n")) << chair.Out();
  ASSERT_TRUE(attender.OutHas("enter: Cai\n")) << attender.Out();
  ASSERT_TRUE(room_.Server().SetUserDataState(hosttest::TwoClientRoom::kRoom, room_.BenId(), 2));
  EXPECT_TRUE(chair.OutHas("presenter: Ben\nroles: Ben: attender, presenter\n")) << chair.Out();
  EXPECT_TRUE(attender.OutHas("presenter: Ben\nroles: Ben (you): attender, presenter\n")) << attender.Out();
  chair.Write("/users\n");
  EXPECT_TRUE(chair.OutHas("users: 4\n  Cleo (you): chair\n  Ben: attender, presenter\n  Cai: chair\n  Lou: listener\n"))
      << chair.Out();

  // The role passes to the other chair: the one before is withdrawn first,
  // and the attender's list puts the new presenter ahead of the chair who
  // came earlier.
  ASSERT_TRUE(room_.Server().SetUserDataState(hosttest::TwoClientRoom::kRoom, kHostUsersChairId, 2));
  EXPECT_TRUE(chair.OutHas("presenter: Cai\nroles: Cai: chair, presenter\n")) << chair.Out();
  EXPECT_TRUE(attender.OutHas("presenter: Cai\nroles: Cai: chair, presenter\n")) << attender.Out();
  attender.Write("/users\n");
  EXPECT_TRUE(attender.OutHas("users: 4\n  Ben (you): attender\n  Cai: chair, presenter\n  Cleo: chair\n  Lou: listener\n"))
      << attender.Out();
  chair.Write("/users\n");
  EXPECT_TRUE(chair.OutHas("users: 4\n  Cleo (you): chair\n  Cai: chair, presenter\n  Ben: attender\n  Lou: listener\n"))
      << chair.Out();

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
  // One line per change of presenter: the withdrawal named nobody.
  for (const std::string& out : {chair.Out(), attender.Out()}) {
    size_t lines = 0;
    for (size_t at = out.find("presenter: "); at != std::string::npos; at = out.find("presenter: ", at + 1)) ++lines;
    EXPECT_EQ(2u, lines) << out;
  }
}

}  // namespace
