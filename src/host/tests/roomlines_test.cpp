// The room's lines about roles and the connection: their words, and the
// program printing them as users enter and as it leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/multiwboperateadaptor.h"
#include "childclient.h"
#include "servers/conference/confserver.h"
#include "host/oneline.h"
#include "host/roomlines.h"
#include "host/roomwhiteboard.h"
#include "multiwhiteboard/wbgraphics.h"
#include "platform/mainloop.h"
#include "tcprelay.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

using hosttest::Client;

// Room 700 "Roles" at the loopback conference server, whose room sessions
// run through a relay that can be cut, with the accounts "ana" (chair) and
// "ben" (listener); each client's documents folder and command line.
class RoomLinesServer {
 public:
  void Start() {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(relay_.Start());
    servers::conference::ConfServer::Options options;
    options.roomServerLink = "TCP:127.0.0.1:" + std::to_string(relay_.Port()) + ";";
    ASSERT_TRUE(conf_.Start(options));
    relay_.SetTarget(conf_.Port());
    conf_.AddAccount({"ana", "pw-a", 0, "Ana", 3});
    conf_.AddAccount({"ben", "pw-b", 0, "Ben", 1});
    conf_.AddRoom({700, "Roles", 16, false, ""});
  }
  ~RoomLinesServer() { conf_.Stop(); }
  std::vector<std::string> Args(const std::string& user, const std::string& password) {
    return {"--server", conf_.AddrLink(), "--user", user, "--password", password, "--room", "700"};
  }
  std::string Folder(const std::string& name) {
    const std::string dir = home_.path() + name + "/";
    std::filesystem::create_directories(dir);
    return dir;
  }
  hosttest::TcpRelay& Relay() { return relay_; }

 private:
  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  hosttest::TcpRelay relay_;
  servers::conference::ConfServer conf_{&factory_};
};

TEST(RoomLinesWords, OneLineTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"two\nlines\r\n", "two lines  "},
      {"tab\there", "tab here"},
      {"\x1b[2Jcleared", " [2Jcleared"},
      {"bell\x07 and del\x7f", "bell  and del "},
      {"K\xc3\xb6ln \xe4\xbc\x9a\xe8\xae\xae", "K\xc3\xb6ln \xe4\xbc\x9a\xe8\xae\xae"},  // UTF-8 stays
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(host::OneLine(c.in), c.out) << c.in;
}

// A peer's board name and text reach the terminal without its control
// characters: an escape sequence in them would otherwise act on the screen.
TEST(RoomLinesWords, WhiteboardLinesDropControlCharacters) {
  namespace mw = multiwhiteboard;
  mw::IMultiWhiteBoardNotify* notify = nullptr;
  // No whiteboard is made: the callback object is all the test drives.
  bridge::MultiWBOperateAdaptor::setWhiteBoardFactory([&notify](mw::IMultiWhiteBoardNotify* n) -> mw::IWMultiWhiteBoard* {
    notify = n;
    return nullptr;
  });
  std::vector<std::string> lines;
  {
    host::RoomWhiteboard board([&lines](const std::string& l) { lines.push_back(l); },
                               [&lines](const std::string& l) { lines.push_back("error: " + l); });
    EXPECT_FALSE(board.Start());
    ASSERT_NE(notify, nullptr);
    notify->OnAddWB(7, "Plan\x1b]0;owned\x07\n", 0);
    mw::WBTextGraphics text;
    text.text = "hi\x1b[31mred";
    notify->OnAddWBObject(7, 0, &text);
    platform::MainLoop::Main().RunUntil([&lines] { return lines.size() >= 2; }, 10000);
    board.Stop();
  }
  bridge::MultiWBOperateAdaptor::setWhiteBoardFactory(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "whiteboard: board 7 \"Plan ]0;owned  \" opened");
  EXPECT_NE(lines[1].find("text"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"hi [31mred\""), std::string::npos) << lines[1];
  for (const std::string& l : lines) {
    for (char c : l) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << l;
  }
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
  RoomLinesServer server;
  ASSERT_NO_FATAL_FAILURE(server.Start());
  Client ana(server.Args("ana", "pw-a"), server.Folder("ana"));
  ASSERT_TRUE(ana.OutHas("joined room 700 \"Roles\" as Ana\nroles: Ana (you): chair\n")) << ana.Out() << ana.Err();
  Client ben(server.Args("ben", "pw-b"), server.Folder("ben"));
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
    RoomLinesServer server;
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Client ana(server.Args("ana", "pw-a"), server.Folder("ana"));
    ASSERT_TRUE(ana.OutHas("joined room 700 \"Roles\" as Ana\n")) << ana.Out() << ana.Err();
    if (c.cut) {
      server.Relay().Cut();
      ASSERT_TRUE(ana.OutHas("connection to the room lost, reconnecting\n")) << ana.Out() << ana.Err();
    }
    ana.CloseInput();
    EXPECT_EQ(0, ana.Wait()) << ana.Err();
    const std::string out = ana.Out();
    EXPECT_NE(std::string::npos, out.find(c.line)) << out;
    // One line, at the one leave.
    const size_t network = out.find("network: ");
    EXPECT_EQ(std::string::npos, out.find("network: ", network + 1)) << out;
  }
}

}  // namespace
