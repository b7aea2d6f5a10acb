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
#include "tcprelay.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

using hosttest::Client;

std::string RoomLinesFolder(const testing_support::TempHome& home, const std::string& name) {
  const std::string dir = home.path() + name + "/";
  std::filesystem::create_directories(dir);
  return dir;
}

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
// entering and the other's as that one enters (or is found there).
TEST(ClientProgramRoomLines, RolesOnEntry) {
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
  Client ana(args("ana", "pw-a"), RoomLinesFolder(home, "ana"));
  ASSERT_TRUE(ana.OutHas("joined room 700 \"Roles\" as Ana\nroles: Ana (you): chair\n")) << ana.Out() << ana.Err();
  Client ben(args("ben", "pw-b"), RoomLinesFolder(home, "ben"));
  ASSERT_TRUE(ben.OutHas("joined room 700 \"Roles\" as Ben\nroles: Ben (you): listener\n")) << ben.Out() << ben.Err();
  ASSERT_TRUE(ben.OutHas("Ana\nroles: Ana: chair\n")) << ben.Out();
  ASSERT_TRUE(ben.SeesAlreadyThere("Ana")) << ben.Out();
  ASSERT_TRUE(ana.OutHas("enter: Ben\nroles: Ben: listener\n")) << ana.Out();
  ben.CloseInput();
  EXPECT_EQ(0, ben.Wait()) << ben.Err();
  ana.CloseInput();
  EXPECT_EQ(0, ana.Wait()) << ana.Err();
  // One roles line per user each.
  for (const std::string& out : {ana.Out(), ben.Out()}) {
    size_t lines = 0;
    for (size_t at = out.find("roles: "); at != std::string::npos; at = out.find("roles: ", at + 1)) ++lines;
    EXPECT_EQ(2u, lines) << out;
  }
  conf.Stop();
}

// The leave says how the room's connection is: with the room session up
// and no media loss the best level; with the session cut (the client is
// reconnecting) none.
TEST(ClientProgramRoomLines, NetworkLevelAtLeave) {
  struct Case {
    bool cut;
    const char* line;
  };
  const Case cases[] = {
      {false, "network: excellent (level 5 of 5)\nleft room 700\n"},
      {true, "network: no room connection (level 0 of 5)\nleft room 700\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut ? "cut" : "connected");
    testing_support::TempHome home;
    testing_support::ServiceFactory factory;
    ASSERT_TRUE(factory.ok());
    hosttest::TcpRelay relay;
    ASSERT_TRUE(relay.Start());
    confserver::ConfServer conf(&factory);
    confserver::ConfServer::Options options;
    options.roomServerLink = "TCP:127.0.0.1:" + std::to_string(relay.Port()) + ";";
    ASSERT_TRUE(conf.Start(options));
    relay.SetTarget(conf.Port());
    conf.AddAccount({"ana", "pw-a", 0, "Ana", 2});
    conf.AddRoom({700, "Roles", 16, false, ""});
    Client ana({"--server", conf.AddrLink(), "--user", "ana", "--password", "pw-a", "--room", "700"},
               RoomLinesFolder(home, "ana"));
    ASSERT_TRUE(ana.OutHas("joined room 700 \"Roles\" as Ana\n")) << ana.Out() << ana.Err();
    if (c.cut) {
      relay.Cut();
      ASSERT_TRUE(ana.OutHas("connection to the room lost, reconnecting\n")) << ana.Out() << ana.Err();
    }
    ana.CloseInput();
    EXPECT_EQ(0, ana.Wait()) << ana.Err();
    const std::string out = ana.Out();
    EXPECT_NE(std::string::npos, out.find(c.line)) << out;
    // One line, at the one leave.
    const size_t network = out.find("network: ");
    EXPECT_EQ(std::string::npos, out.find("network: ", network + 1)) << out;
    conf.Stop();
  }
}

}  // namespace
