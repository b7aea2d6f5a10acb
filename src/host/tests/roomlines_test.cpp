// The room's lines about roles and the connection: their words, and the
// program printing them as users enter and as it leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "childclient.h"
#include "confserver/confserver.h"
#include "host/roomlines.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

using hosttest::Client;

TEST(RoomLinesWords, RolesTable) {
  struct Case {
    uint8_t right;
    uint8_t dataState;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "none"},
      {1, 0, "listener"},
      {2, 0, "attender"},
      {3, 0, "chair"},
      {3, 2, "chair, presenter"},
      {2, 1, "attender, applying to present"},
      {0, 2, "presenter"},
      {9, 0, "right 9"},
      {2, 7, "attender"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.right) + "/" + std::to_string(c.dataState));
    EXPECT_EQ(c.text, host::RolesText(c.right, c.dataState));
  }
}

TEST(RoomLinesWords, NetworkLevelTable) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "network: no room connection (level 0 of 5)"}, {1, "network: very poor (level 1 of 5)"},
      {2, "network: poor (level 2 of 5)"},               {3, "network: fair (level 3 of 5)"},
      {4, "network: good (level 4 of 5)"},               {5, "network: excellent (level 5 of 5)"},
      {-1, "network: unknown (level -1 of 5)"},          {6, "network: unknown (level 6 of 5)"},
  };
  for (const auto& [level, line] : cases) EXPECT_EQ(line, host::NetworkLevelLine(level));
}

// Two users of different rights in one room: each sees its own roles on
// entering and the other's as that one enters (or is found there), and the
// connection's level as it leaves.
TEST(ClientProgramRoomLines, RolesOnEntryAndNetworkLevelAtLeave) {
  testing_support::TempHome home;
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  confserver::ConfServer conf(&factory);
  ASSERT_TRUE(conf.Start());
  conf.AddAccount({"ana", "pw-a", 0, "Ana", 3});
  conf.AddAccount({"ben", "pw-b", 0, "Ben", 1});
  conf.AddRoom({700, "Roles", 16, false, ""});
  const auto args = [&conf](const std::string& user, const std::string& password) {
    return std::vector<std::string>{"--server", conf.AddrLink(), "--user", user, "--password", password, "--room", "700"};
  };
  const auto folder = [&home](const std::string& name) {
    const std::string dir = home.path() + name + "/";
    std::filesystem::create_directories(dir);
    return dir;
  };
  Client ana(args("ana", "pw-a"), folder("ana"));
  ASSERT_TRUE(ana.OutHas("joined room 700 \"Roles\" as Ana\n")) << ana.Out() << ana.Err();
  ASSERT_TRUE(ana.OutHas("roles: Ana (you): chair\n")) << ana.Out();
  Client ben(args("ben", "pw-b"), folder("ben"));
  ASSERT_TRUE(ben.OutHas("roles: Ben (you): listener\n")) << ben.Out() << ben.Err();
  ASSERT_TRUE(ben.OutHas("roles: Ana: chair\n")) << ben.Out();
  ASSERT_TRUE(ana.OutHas("enter: Ben\nroles: Ben: listener\n")) << ana.Out();
  ben.CloseInput();
  EXPECT_EQ(0, ben.Wait()) << ben.Err();
  ana.CloseInput();
  EXPECT_EQ(0, ana.Wait()) << ana.Err();
  for (Client* c : {&ana, &ben}) {
    const std::string out = c->Out();
    const size_t network = out.find("network: ");
    ASSERT_NE(std::string::npos, network) << out;
    // The room session is up until the leave: at least level 1.
    const std::string line = out.substr(network, out.find('\n', network) - network);
    EXPECT_EQ(std::string::npos, line.find("level 0")) << line;
    EXPECT_NE(std::string::npos, line.find(" of 5)")) << line;
    EXPECT_LT(network, out.find("left room 700\n")) << out;
    // One line, at the one leave.
    EXPECT_EQ(std::string::npos, out.find("network: ", network + 1)) << out;
  }
  conf.Stop();
}

}  // namespace
