// The loopback conference server, driven by a bare session client that sends
// hand-written command texts and reads the replies byte for byte, and by a
// raw TCP client for the update check on the same port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "conference/confeventcallback.h"
#include "conference/confmsgparser.h"
#include "conference/confrecords.h"
#include "conference/voteinfo.h"
#include "servers/conference/confserver.h"
#include "sessionmanager/sessionevent.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/rawsessionclient.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

using servers::conference::ConfServer;
using testing_support::WaitUntil;

// Application ids handed to Open, which pick the part of the server a session talks to; all three
// are reached through the same link. The 11 of kRoom is also what the texts below carry as AppType
// and RoomAppID, so the two have to change together.
constexpr uint16_t kEntrance = 21;
constexpr uint16_t kFront = 20;
constexpr uint16_t kRoom = 11;
// 800 is 0x320. Guids the server derives from the room number therefore begin with 00000320 in the
// expected replies.
constexpr uint32_t kRoomId = 800;

// Decodes one frame the way a peer that knows only the wire form would:
// flag 0 plain text, flag 1 zlib. Empty on anything else.
std::string DecodeFrame(const std::string& frame) {
  // A frame needs its flag byte and at least one byte of text. A lone flag decodes to the same
  // empty string as a bad frame or no frame at all, so a test that must tell these apart has to
  // take the raw bytes with NextFrame.
  if (frame.size() < 2) return {};
  if (frame[0] == 0) return frame.substr(1);
  if (frame[0] != 1) return {};
  // The buffer's size is the upper limit for a decompressed text: uncompress reports an error
  // rather than write past it, and the frame then decodes as empty.
  std::string out(65536, '\0');
  // Goes in as the room available and comes back as the length written, which is what the final
  // resize cuts the buffer to.
  uLongf len = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(frame.data() + 1),
                 frame.size() - 1) != Z_OK)
    return {};
  out.resize(len);
  return out;
}

// The flag byte is built by count because a "\0" literal taken as a C string ends at once and
// would add nothing in front of the text.
std::string Plain(const std::string& text) { return std::string(1, '\0') + text; }

// compressBound gives the largest size compress can need, and one byte more is kept for the flag.
// The data is written from index 1 on, len is the room without the flag, and the result is trimmed
// to the real length plus one.
std::string Zlib(const std::string& text) {
  std::string out(compressBound(text.size()) + 1, '\0');
  uLongf len = out.size() - 1;
  compress(reinterpret_cast<Bytef*>(&out[1]), &len, reinterpret_cast<const Bytef*>(text.data()), text.size());
  out[0] = 1;
  out.resize(len + 1);
  return out;
}

// The value of child name's "val" in a command text ("" when missing);
// enough for the fields a test cannot know in advance (tokens, times).
std::string Val(const std::string& text, const std::string& name, size_t from = 0) {
  // The opening bracket and the val attribute are part of the key, so asking for Name does not
  // stop at UserName or DisplayName. If from is npos, because the section a caller searched for is
  // absent, find fails too and the result is empty.
  const std::string key = "<" + name + " val=\"";
  const size_t at = text.find(key, from);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  // The value is returned as it stands on the wire, with entities such as &amp; still escaped. If
  // the closing quote is missing, the count wraps to a huge number and substr returns the rest of
  // the text.
  return text.substr(start, text.find('"', start) - start);
}

// The shared bare session client, speaking this server's frames: a flag byte
// (0 plain text, 1 zlib) before each command text.
class Client {
 public:
  explicit Client(IComponentFactory* factory) : raw_(factory, kFront) {}

  bool ok() const { return raw_.ok(); }

  // A session to the application, established; 0 on failure.
  uint16_t Open(const std::string& link, uint16_t appId) { return raw_.OpenApp(link, appId); }

  // Sends the bytes exactly as given, so a test can pass a wrong flag, broken zlib data or a
  // compressed text; Send is the plain case built on top of it.
  bool SendFrame(uint16_t id, const std::string& frame) { return raw_.SendText(id, frame); }
  bool Send(uint16_t id, const std::string& text) { return SendFrame(id, Plain(text)); }

  // The next command text that arrived on the session ("" when none came
  // within the bound).
  std::string Next(uint16_t id) { return DecodeFrame(raw_.NextText(id)); }
  // The next frame as it came, undecoded ("" when none came).
  std::string NextFrame(uint16_t id) { return raw_.NextText(id); }
  // Texts already received and not yet taken.
  size_t Pending(uint16_t id) { return raw_.Settled(id); }
  bool WaitCode(uint16_t id, uint32_t code) { return raw_.WaitCode(id, code); }
  void Close(uint16_t id) { raw_.Close(id); }

 private:
  testing_support::RawSessionClient raw_;
};

// The name and password are pasted in unescaped, so callers must pass text without XML special
// characters. The default user type 1 is for the accounts added in SetUp; the guest case passes 0
// and needs no account.
std::string UserLogin(const std::string& name, const std::string& password, int userType = 1) {
  return "<cmd id=\"30000\" ver=\"1.3\"><ClientType val=\"2\" /><TerminalType val=\"1\" /><UserType val=\"" +
         std::to_string(userType) + "\" /><AppType val=\"11\" /><UserLoginType val=\"1\" /><UserName val=\"" + name +
         "\" /><ProductName val=\"korvana\" /><UserPassword val=\"" + password + "\" /></cmd>";
}

// UserID 0 and UserName x are fixed fillers: the login replies still name the account that fetched
// the token, so it is the token that decides who enters. The password matters just for the room
// that has one.
std::string RoomLogin(uint32_t roomId, const std::string& token, const std::string& password = "") {
  return "<cmd id=\"6501\" ver=\"1.4\"><ClientType val=\"2\" /><TerminalType val=\"1\" /><RoomSrvNodeID "
         "val=\"room-srv-1\" /><RoomID val=\"" +
         std::to_string(roomId) + "\" /><UserID val=\"0\" /><UserName val=\"x\" /><UserType val=\"1\" /><Token val=\"" +
         token + "\" /><VerifyMode val=\"1\" /><RoomPassword val=\"" + password +
         "\" /><LanCode val=\"1\" /><Capability><Mode val=\"0\" /><DownBitrate val=\"1000\" /></Capability></cmd>";
}

// Gives each test a freshly started server with three accounts and two rooms, and one client that
// holds many sessions. The usual path is a front session that logs in and fetches a room token,
// then a second session that logs in to the room with it and receives the login reply, followed by
// the user list. Next hands out texts in order of arrival, so a test has to take each message a
// session is sent, even an uninteresting one, before its next expectation can match.
class ConfServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server or
    // client that did not come up. TearDown still runs.
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(client_.ok());
    ConfServer::Options o;
    // Comes back word for word as ConfigCenterResolve in the entrance test.
    o.configCenterResolve = {"1:a,b"};
    ASSERT_TRUE(server_.Start(o));
    // Can be read only once the server runs. Tests that stop and start it again take the link anew
    // before opening sessions.
    link_ = server_.AddrLink();
    // AddAccount returns the user id that the expected texts are built from. The last number is
    // the account's right: 3 makes Ana the chair, 2 makes Bob and Cid attenders, and the same
    // numbers appear as Right in user entries.
    ana_ = server_.AddAccount({"ana", "pw-a", 0, "Ana", 3});
    bob_ = server_.AddAccount({"bob", "pw-b", 0, "Bob", 2});
    cid_ = server_.AddAccount({"cid", "pw-c", 0, "Cid", 2});
    // The first room takes three users, a limit several tests count on: three clients fill it, and
    // so do the three bots of the "full" case. The second takes eight and asks for a password.
    // Accounts and rooms outlast Stop and Start, so tests that restart the server do not add them
    // again.
    server_.AddRoom({kRoomId, "Daily", 3, false, ""});
    server_.AddRoom({801, "Secret", 8, false, "s3cret"});
  }
  // Runs after each test, also after one that has stopped the server itself, so Stop gets called a
  // second time there.
  void TearDown() override { server_.Stop(); }

  // Front login and room token; empty on failure.
  std::string FrontToken(const std::string& user, const std::string& pw, uint32_t roomId, uint16_t* front) {
    *front = client_.Open(link_, kFront);
    // Each failed step ends in an empty token, and the session id is handed out through front in
    // any case. The front session is left open; this helper never closes it.
    if (*front == 0) return {};
    client_.Send(*front, UserLogin(user, pw));
    if (Val(client_.Next(*front), "Result") != "0") return {};
    client_.Send(*front, "<cmd id=\"30004\" ver=\"1.3\"><RoomID val=\"" + std::to_string(roomId) +
                             "\" /><RoomNodeID val=\"room-node-1\" /><RoomAppID val=\"11\" /></cmd>");
    // A refused request carries no Token element, so Val turns the refusal into the empty string
    // the callers check for.
    return Val(client_.Next(*front), "Token");
  }

  // A user in the room: the room session id, with the login reply and the
  // first user list taken.
  uint16_t Enter(const std::string& user, const std::string& pw, uint32_t roomId = kRoomId) {
    // EXPECT is used instead of ASSERT throughout because gtest's fatal assertions need a function
    // that returns void. After a failure the helper carries on, and the test then fails at its own
    // expectations. The front session stays open, but its id is not handed back.
    uint16_t front = 0;
    const std::string token = FrontToken(user, pw, roomId, &front);
    EXPECT_FALSE(token.empty());
    const uint16_t room = client_.Open(link_, kRoom);
    EXPECT_NE(0, room);
    client_.Send(room, RoomLogin(roomId, token, roomId == 801 ? "s3cret" : ""));
    EXPECT_EQ("0", Val(client_.Next(room), "Result"));
    // rfind with position 0 can match just at the start, which makes it a prefix test. The rest of
    // the list depends on who is already inside, so tests that care about the content log in by
    // hand instead of calling Enter.
    EXPECT_EQ(0u, client_.Next(room).rfind("<cmd id=\"6602\"", 0));
    return room;
  }

  // Describes a user whose data and screen-share states are still 0 and who has no telephone
  // service. The audio and video elements go between UserType and DefVideoDevID, where the server
  // writes them. For a user who shares the screen the entry has to be spelled out, as the
  // screen-share test does.
  static std::string UserEntry(uint32_t id, const std::string& name, const std::string& display, int right,
                               const std::string& media = "") {
    return "<User><UserID val=\"" + std::to_string(id) + "\" /><Right val=\"" + std::to_string(right) +
           "\" /><UserLevel val=\"0\" /><Name val=\"" + name + "\" /><DisplayName val=\"" + display +
           "\" /><DataState val=\"0\" /><VNCState val=\"0\" /><UserType val=\"1\" />" + media +
           "<DefVideoDevID val=\"0\" /><TerminalType val=\"1\" /><EnableChat val=\"1\" /></User>";
  }

  testing_support::TempHome home_;
  // Server and client both keep a pointer to the factory. Members are built in the order declared
  // and destroyed in reverse, so the factory has to stay above them.
  testing_support::ServiceFactory factory_;
  ConfServer server_{&factory_};
  Client client_{&factory_};
  std::string link_;
  uint32_t ana_ = 0, bob_ = 0, cid_ = 0;
};

// The entrance needs no login: the first command is answered straight away. Only the resolve list
// was set in SetUp, so the address in the reply is the one the server gives by default.
TEST_F(ConfServerTest, EntranceAnswersPlatformAndConfigurationCentre) {
  const uint16_t s = client_.Open(link_, kEntrance);
  ASSERT_NE(0, s);
  client_.Send(s, "<cmd id=\"1000\" ver=\"1.0\"><TerminalType val=\"1\" /><ClientVersion val=\"0.1.0\" /><DeviceID "
                  "val=\"dev\" /></cmd>");
  EXPECT_EQ("<cmd id=\"1100\"><PlatformType val=\"korvana\" /><ConfigCenterAddr val=\"http://127.0.0.1/config\" />"
            "<ConfigCenterResolve val=\"1:a,b\" /></cmd>",
            client_.Next(s));
}

// A wrong password and an unknown name give the same result, 6145, so the client cannot tell which
// of the two was wrong. The guest has no account at all and, with user type 0, still gets in under
// the id 5001.
TEST_F(ConfServerTest, FrontUserLoginChecksAccounts) {
  struct Case {
    std::string name, password;
    int userType;
    std::string reply;
  } cases[] = {
      {"ana", "pw-a", 1,
       "<cmd id=\"30001\"><Result val=\"0\" /><LocalNodeID val=\"node-1\" /><LocalUserID val=\"" +
           std::to_string(ana_) + "\" /></cmd>"},
      {"ana", "wrong", 1, "<cmd id=\"30001\"><Result val=\"6145\" /></cmd>"},
      {"nobody", "pw-a", 1, "<cmd id=\"30001\"><Result val=\"6145\" /></cmd>"},
      {"guest", "", 0, "<cmd id=\"30001\"><Result val=\"0\" /><LocalNodeID val=\"node-1\" /><LocalUserID val=\"5001\" /></cmd>"},
  };
  // Each case opens its own session, so a login that succeeded cannot carry over into the next
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.password);
    const uint16_t s = client_.Open(link_, kFront);
    ASSERT_NE(0, s);
    client_.Send(s, UserLogin(c.name, c.password, c.userType));
    EXPECT_EQ(c.reply, client_.Next(s));
    client_.Close(s);
  }
}

// Walks one front session through its states in order: refused before login, served after it,
// refused again after logout. The result 8456 on both sides shows that the login belongs to the
// session and that 30010 really ends it.
TEST_F(ConfServerTest, FrontRoomListRoomLoginAndLogouts) {
  const uint16_t s = client_.Open(link_, kFront);
  ASSERT_NE(0, s);
  client_.Send(s, "<cmd id=\"30002\" ver=\"1.3\"><IsGetAllList val=\"1\" /><IsGetRoomDesc val=\"0\" /></cmd>");
  EXPECT_EQ("<cmd id=\"30003\"><Result val=\"8456\" /></cmd>", client_.Next(s));  // not logged in yet
  client_.Send(s, UserLogin("bob", "pw-b"));
  ASSERT_EQ("0", Val(client_.Next(s), "Result"));
  client_.Send(s, "<cmd id=\"30002\" ver=\"1.3\"><IsGetAllList val=\"1\" /><IsGetRoomDesc val=\"0\" /></cmd>");
  // A front login does not count as being in a room, so both rooms report 0 users. The room with a
  // password is listed like the other, and the password shows up just as a refusal at room login.
  EXPECT_EQ("<cmd id=\"30003\"><Result val=\"0\" /><RoomNodeID val=\"room-node-1\" /><IsTopNode val=\"0\" />"
            "<RoomInfo><Name val=\"Daily\" /><RoomAppID val=\"11\" /><MaxUserCount val=\"3\" /><CurUserCount "
            "val=\"0\" /><RoomID val=\"800\" /></RoomInfo><RoomInfo><Name val=\"Secret\" /><RoomAppID val=\"11\" />"
            "<MaxUserCount val=\"8\" /><CurUserCount val=\"0\" /><RoomID val=\"801\" /></RoomInfo></cmd>",
            client_.Next(s));
  // No room 999 was added, so the request is refused with 8454 and a reply that stops after the
  // result.
  client_.Send(s, "<cmd id=\"30004\" ver=\"1.3\"><RoomID val=\"999\" /><RoomNodeID val=\"x\" /><RoomAppID val=\"11\" /></cmd>");
  EXPECT_EQ("<cmd id=\"30005\"><Result val=\"8454\" /></cmd>", client_.Next(s));
  client_.Send(s, "<cmd id=\"30004\" ver=\"1.3\"><RoomID val=\"800\" /><RoomNodeID val=\"x\" /><RoomAppID val=\"11\" /></cmd>");
  const std::string rep = client_.Next(s);
  // The token is the one part of the reply that cannot be known in advance. It is taken out first
  // and put into the expected text, so everything else is still compared byte for byte.
  const std::string token = Val(rep, "Token");
  ASSERT_FALSE(token.empty());
  // The request named node x, yet the reply names room-node-1: the server answers with its own
  // node name whatever was asked. UserRight is Bob's 2 from his account.
  EXPECT_EQ("<cmd id=\"30005\"><Result val=\"0\" /><RoomNodeID val=\"room-node-1\" /><RoomID val=\"800\" />"
            "<RealRoomID val=\"800\" /><UserRight val=\"2\" /><RoomVerifyMode val=\"1\" /><RoomUserID val=\"" +
                std::to_string(bob_) + "\" /><RoomSrvNodeID val=\"room-srv-1\" /><Token val=\"" + token +
                "\" /><Server><SrvAddr val=\"" + link_ + "\" /><SrvName val=\"room\" /></Server></cmd>",
            rep);
  client_.Send(s, "<cmd id=\"30008\" ver=\"1.3\"><RoomID val=\"800\" /><RoomNodeID val=\"x\" /></cmd>");
  EXPECT_EQ("<cmd id=\"30009\" />", client_.Next(s));
  client_.Send(s, "<cmd id=\"30010\" />");
  EXPECT_EQ("<cmd id=\"30011\" />", client_.Next(s));
  // Logged out: the room list is refused again.
  client_.Send(s, "<cmd id=\"30002\" ver=\"1.3\"><IsGetAllList val=\"1\" /></cmd>");
  EXPECT_EQ("<cmd id=\"30003\"><Result val=\"8456\" /></cmd>", client_.Next(s));
}

TEST_F(ConfServerTest, RoomLoginReplyCarriesRoomUserAndServers) {
  uint16_t front = 0;
  const std::string token = FrontToken("ana", "pw-a", kRoomId, &front);
  ASSERT_FALSE(token.empty());
  const uint16_t room = client_.Open(link_, kRoom);
  ASSERT_NE(0, room);
  client_.Send(room, RoomLogin(kRoomId, token));
  const std::string rep = client_.Next(room);
  EXPECT_EQ(0u, rep.rfind("<cmd id=\"6601\" ver=\"1.4\"><Result val=\"0\" />", 0)) << rep;
  // The third argument sets where the search begins, because names such as Name and Addr occur in
  // several sections. It does not set where the search ends: a value missing from its section
  // would be taken from a later one.
  EXPECT_EQ("Daily", Val(rep, "Name", rep.find("<RoomInfo>")));
  EXPECT_EQ("3", Val(rep, "Right", rep.find("<UserInfo>")));
  EXPECT_EQ("Ana", Val(rep, "DisplayName", rep.find("<UserInfo>")));
  EXPECT_EQ(link_, Val(rep, "Addr", rep.find("<AVServer>")));
  // 38 characters are 32 hex digits, four hyphens and the two braces.
  EXPECT_EQ(38u, Val(rep, "Guid", rep.find("<AVServer>")).size());
  EXPECT_NE(std::string::npos, rep.find("<FilesServer>"));
  EXPECT_EQ("<cmd id=\"6602\" />", client_.Next(room));  // nobody else there yet
  client_.Send(room, "<cmd id=\"6517\" />");
  EXPECT_EQ("<cmd id=\"6617\" />", client_.Next(room));
  // The invitation code asked as the client asks it: the room's number.
  client_.Send(room, "<cmd id=\"6534\"><InviteCode val=\"\" /></cmd>");
  EXPECT_EQ("<cmd id=\"6634\"><InviteCode val=\"" + std::to_string(kRoomId) + "\" /></cmd>", client_.Next(room));
  EXPECT_EQ((std::vector<uint32_t>{ana_}), server_.RoomUsers(kRoomId));
}

// The room login reply points clients at a configured media server: from the
// start options and from a later change; other entries keep naming this server.
TEST_F(ConfServerTest, RoomLoginReplyCarriesTheConfiguredAVServer) {
  // Logs a user in and returns the whole login reply. The room session stays open, so each call
  // must use another account and at most three calls fit into the room between restarts. link_ is
  // captured by reference, so the call after a restart uses the new link.
  auto loginReply = [&](const std::string& user, const std::string& pw) {
    uint16_t front = 0;
    const std::string token = FrontToken(user, pw, kRoomId, &front);
    EXPECT_FALSE(token.empty());
    const uint16_t room = client_.Open(link_, kRoom);
    EXPECT_NE(0, room);
    client_.Send(room, RoomLogin(kRoomId, token));
    return client_.Next(room);
  };
  // Options are taken at Start, so the server SetUp started has to be stopped before others can be
  // given.
  server_.Stop();
  ConfServer::Options o;
  // In the order of the reply: address, application id, check code and Guid. The address is passed
  // through unchanged, several transports and the closing semicolon included.
  o.avServer = {"tcp:127.0.0.1:4100;UDP:127.0.0.1:4101;", 7, 0, "{0a1b2c3d-0000-1111-2222-333344445555}"};
  ASSERT_TRUE(server_.Start(o));
  link_ = server_.AddrLink();
  std::string rep = loginReply("ana", "pw-a");
  const size_t av = rep.find("<AVServer>");
  ASSERT_NE(std::string::npos, av) << rep;
  // The 11 added below is the length of the closing tag, so the comparison covers the whole
  // element and would notice an extra child as well.
  EXPECT_EQ("<AVServer><AppID val=\"7\" /><CheckCode val=\"0\" /><Addr val=\"tcp:127.0.0.1:4100;UDP:127.0.0.1:4101;\" />"
            "<Guid val=\"{0a1b2c3d-0000-1111-2222-333344445555}\" /></AVServer>",
            rep.substr(av, rep.find("</AVServer>", av) + 11 - av));
  EXPECT_EQ(link_, Val(rep, "Addr", rep.find("<VNCServer>")));

  // Changed while running; no Guid given: the room-derived one.
  server_.SetAVServer({"KCP:127.0.0.1:4200;", 3, 17, ""});
  rep = loginReply("bob", "pw-b");
  EXPECT_EQ("KCP:127.0.0.1:4200;", Val(rep, "Addr", rep.find("<AVServer>")));
  EXPECT_EQ("3", Val(rep, "AppID", rep.find("<AVServer>")));
  EXPECT_EQ("17", Val(rep, "CheckCode", rep.find("<AVServer>")));
  // Room 800 is 0x320, which fills the first group. The last group tells the entries apart: 1 for
  // this one, 2 for VNCServer and 3 for WBDoc in the tests that follow.
  EXPECT_EQ("{00000320-0000-0000-0000-000000000001}", Val(rep, "Guid", rep.find("<AVServer>")));

  // An empty address link: back to this server's own entry.
  server_.SetAVServer({});
  rep = loginReply("cid", "pw-c");
  EXPECT_EQ(link_, Val(rep, "Addr", rep.find("<AVServer>")));
  // 12 is the application id of the server's own entry. The 3 from the change before is gone, so
  // an empty setting resets the entry as a whole and not just its address.
  EXPECT_EQ("12", Val(rep, "AppID", rep.find("<AVServer>")));
}

// The room login reply points clients at a configured screen-share server,
// from the start options and from a later change, beside a configured media
// server; without one the entry names this server.
TEST_F(ConfServerTest, RoomLoginReplyCarriesTheConfiguredVNCServer) {
  auto loginReply = [&](const std::string& user, const std::string& pw) {
    uint16_t front = 0;
    const std::string token = FrontToken(user, pw, kRoomId, &front);
    EXPECT_FALSE(token.empty());
    const uint16_t room = client_.Open(link_, kRoom);
    EXPECT_NE(0, room);
    client_.Send(room, RoomLogin(kRoomId, token));
    return client_.Next(room);
  };
  // Cuts one element out of the reply with both its tags, or returns an empty string if it is not
  // there. A Val on the result cannot run on into the next section.
  auto entry = [](const std::string& rep, const std::string& name) {
    const size_t at = rep.find("<" + name + ">");
    if (at == std::string::npos) return std::string();
    const std::string end = "</" + name + ">";
    return rep.substr(at, rep.find(end, at) + end.size() - at);
  };
  server_.Stop();
  ConfServer::Options o;
  // A media server is configured alongside, with a different address, application id and check
  // code, so a mix-up of the two settings would show in the entries.
  o.avServer = {"tcp:127.0.0.1:4100;", 7, 0, "{0a1b2c3d-0000-1111-2222-333344445555}"};
  o.vncServer = {"tcp:127.0.0.1:4300;UDP:127.0.0.1:4301;", 61, 12592, "{11111111-2222-3333-4444-555555555555}"};
  ASSERT_TRUE(server_.Start(o));
  link_ = server_.AddrLink();
  std::string rep = loginReply("ana", "pw-a");
  EXPECT_EQ("<VNCServer><AppID val=\"61\" /><CheckCode val=\"12592\" /><Addr val=\"tcp:127.0.0.1:4300;UDP:127.0.0.1:"
            "4301;\" /><Guid val=\"{11111111-2222-3333-4444-555555555555}\" /></VNCServer>",
            entry(rep, "VNCServer"))
      << rep;
  EXPECT_EQ("tcp:127.0.0.1:4100;", Val(entry(rep, "AVServer"), "Addr"));

  // Changed while running; no Guid given: the room-derived one.
  server_.SetVNCServer({"tcp:127.0.0.1:4400;", 62, 5, ""});
  rep = loginReply("bob", "pw-b");
  EXPECT_EQ("<VNCServer><AppID val=\"62\" /><CheckCode val=\"5\" /><Addr val=\"tcp:127.0.0.1:4400;\" /><Guid "
            "val=\"{00000320-0000-0000-0000-000000000002}\" /></VNCServer>",
            entry(rep, "VNCServer"));
  EXPECT_EQ("tcp:127.0.0.1:4100;", Val(entry(rep, "AVServer"), "Addr"));

  // An empty address link: back to this server's own entry.
  server_.SetVNCServer({});
  rep = loginReply("cid", "pw-c");
  // With the setting emptied, the application id 13 and check code 8001 of the server's own entry
  // return. The Guid is the same derived one as in the step before, since neither step gave one.
  EXPECT_EQ("<VNCServer><AppID val=\"13\" /><CheckCode val=\"8001\" /><Addr val=\"" + link_ +
                "\" /><Guid val=\"{00000320-0000-0000-0000-000000000002}\" /></VNCServer>",
            entry(rep, "VNCServer"));
}

// The room login reply points clients at a configured whiteboard server
// ("WBDoc") and file-list server ("FilesServer"); without them both entries
// name this server.
TEST_F(ConfServerTest, RoomLoginReplyCarriesTheConfiguredWBAndFilesServers) {
  auto loginReply = [&](const std::string& user, const std::string& pw) {
    uint16_t front = 0;
    const std::string token = FrontToken(user, pw, kRoomId, &front);
    EXPECT_FALSE(token.empty());
    const uint16_t room = client_.Open(link_, kRoom);
    EXPECT_NE(0, room);
    client_.Send(room, RoomLogin(kRoomId, token));
    return client_.Next(room);
  };
  auto entry = [](const std::string& rep, const std::string& name) {
    const size_t at = rep.find("<" + name + ">");
    if (at == std::string::npos) return std::string();
    const std::string end = "</" + name + ">";
    return rep.substr(at, rep.find(end, at) + end.size() - at);
  };
  // Asked before the restart, while no whiteboard or file server is configured, so both entries
  // must show the server's own link.
  std::string rep = loginReply("ana", "pw-a");
  EXPECT_EQ("<WBDoc><AppID val=\"14\" /><CheckCode val=\"8002\" /><Addr val=\"" + link_ +
                "\" /><Guid val=\"{00000320-0000-0000-0000-000000000003}\" /></WBDoc>",
            entry(rep, "WBDoc"));
  EXPECT_EQ("<FilesServer><AppID val=\"16\" /><Addr val=\"" + link_ + "\" /></FilesServer>",
            entry(rep, "FilesServer"));

  server_.Stop();
  ConfServer::Options o;
  // Application ids are written in decimal: 0x2B01 is 11008 + 1 = 11009, and 0x6a10 is 27136 + 16
  // = 27152. The file server's check code and Guid stay unset here because its entry carries just
  // AppID and Addr.
  o.wbServer = {"TCP:127.0.0.1:4500;", 0x2B01, 77, "{22222222-3333-4444-5555-666666666666}"};
  o.filesServer = {"TCP:127.0.0.1:4600;", 0x6a10, 0, ""};
  ASSERT_TRUE(server_.Start(o));
  link_ = server_.AddrLink();
  rep = loginReply("bob", "pw-b");
  EXPECT_EQ("<WBDoc><AppID val=\"11009\" /><CheckCode val=\"77\" /><Addr val=\"TCP:127.0.0.1:4500;\" /><Guid "
            "val=\"{22222222-3333-4444-5555-666666666666}\" /></WBDoc>",
            entry(rep, "WBDoc"))
      << rep;
  EXPECT_EQ("<FilesServer><AppID val=\"27152\" /><Addr val=\"TCP:127.0.0.1:4600;\" /></FilesServer>",
            entry(rep, "FilesServer"));
  // The other entries keep naming this server.
  EXPECT_EQ(link_, Val(entry(rep, "WebDoc"), "Addr"));
}

// Each case switches on one obstacle and expects a reply that holds the result and nothing else.
// The front still hands out a token for a room that needs a password, since that is checked at the
// room login.
TEST_F(ConfServerTest, RoomLoginRefusals) {
  struct Case {
    const char* what;
    uint32_t roomId;
    std::string password;
    bool badToken, lock, fill, refuse;
    std::string result;
  } cases[] = {
      {"no password", 801, "", false, false, false, false, "8457"},
      {"wrong password", 801, "nope", false, false, false, false, "8457"},
      {"unknown token", kRoomId, "", true, false, false, false, "8455"},
      {"locked", kRoomId, "", false, true, false, false, "12295"},
      {"full", kRoomId, "", false, false, true, false, "12296"},
      {"refuse all", kRoomId, "", false, false, false, true, "4100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t front = 0;
    // The token is fetched before anything is switched on, because refusing everything would
    // already stop the front login with 4100 and the room login would never be reached.
    std::string token = FrontToken("cid", "pw-c", c.roomId, &front);
    ASSERT_FALSE(token.empty());
    // One character more makes the token one the server never gave out.
    if (c.badToken) token += "x";
    server_.SetRoomLocked(kRoomId, c.lock);
    server_.SetRefuseAll(c.refuse);
    // Three scripted users, 701 to 703, bring the room to its limit of three without using up any
    // accounts.
    if (c.fill)
      for (uint32_t u = 1; u <= 3; ++u) server_.EnterScripted(kRoomId, {700 + u, "bot", "", 2, false, 0, {}, 0});
    const uint16_t room = client_.Open(link_, kRoom);
    ASSERT_NE(0, room);
    client_.Send(room, RoomLogin(c.roomId, token, c.password));
    EXPECT_EQ("<cmd id=\"6601\" ver=\"1.4\"><Result val=\"" + c.result + "\" /></cmd>", client_.Next(room));
    // Everything is undone before the next case needs the front again. Leaving is harmless when no
    // bot was added, as it then just returns false. The empty room at the end shows that the
    // refused client was not let in behind its refusal.
    server_.SetRefuseAll(false);
    server_.SetRoomLocked(kRoomId, false);
    for (uint32_t u = 1; u <= 3; ++u) server_.LeaveScripted(kRoomId, 700 + u);
    EXPECT_TRUE(server_.RoomUsers(kRoomId).empty());
  }
}

// The two parts refuse differently: the front answers with result 4100, while the entrance sends
// no reply and closes the session. The second half therefore waits for the close and not for a
// text.
TEST_F(ConfServerTest, RefuseEverythingAtTheFront) {
  server_.SetRefuseAll(true);
  const uint16_t s = client_.Open(link_, kFront);
  ASSERT_NE(0, s);
  client_.Send(s, UserLogin("ana", "pw-a"));
  EXPECT_EQ("<cmd id=\"30001\"><Result val=\"4100\" /></cmd>", client_.Next(s));
  const uint16_t e = client_.Open(link_, kEntrance);
  ASSERT_NE(0, e);
  client_.Send(e, "<cmd id=\"1000\" ver=\"1.0\" />");
  EXPECT_TRUE(client_.WaitCode(e, SESSION_EVENT_CLOSED));
}

// Follows two clients through the kinds of room traffic. Most relays carry the request's id plus
// 100, for example 6509 comes back as 6609 and 6512 as 6612, while user data keeps its id 6700.
// What is not relayed shows in the order: the next text a session takes must be the next expected
// one.
TEST_F(ConfServerTest, TwoClientsSeeEachOtherAndTheirTraffic) {
  const uint16_t a = Enter("ana", "pw-a");
  uint16_t front = 0;
  const std::string token = FrontToken("bob", "pw-b", kRoomId, &front);
  const uint16_t b = client_.Open(link_, kRoom);
  ASSERT_NE(0, b);
  // Bob is logged in step by step and not through Enter, so that the user list he receives can be
  // compared in full.
  client_.Send(b, RoomLogin(kRoomId, token));
  ASSERT_EQ("0", Val(client_.Next(b), "Result"));
  // Bob is told who is in; Ana is told Bob came.
  EXPECT_EQ("<cmd id=\"6602\">" + UserEntry(ana_, "ana", "Ana", 3) + "</cmd>", client_.Next(b));
  EXPECT_EQ("<cmd id=\"6602\">" + UserEntry(bob_, "bob", "Bob", 2) + "</cmd>", client_.Next(a));

  const std::string bobId = std::to_string(bob_), anaId = std::to_string(ana_);
  // A state change reaches everyone, the sender too.
  client_.Send(b, "<cmd id=\"6509\"><UserID val=\"" + bobId + "\" /><Audio><ID val=\"0\" /><State val=\"2\" /></Audio></cmd>");
  // Bob sent only UserID; the server puts SrcUserID in front and passes the rest on unchanged.
  const std::string state = "<cmd id=\"6609\"><SrcUserID val=\"" + bobId + "\" /><UserID val=\"" + bobId +
                            "\" /><Audio><ID val=\"0\" /><State val=\"2\" /></Audio></cmd>";
  EXPECT_EQ(state, client_.Next(a));
  EXPECT_EQ(state, client_.Next(b));

  // Public chat goes to the others, private chat to its one receiver.
  client_.Send(a, "<cmd id=\"6512\"><SrcUserID val=\"" + anaId + "\" /><DstUserID val=\"0\" /><Color val=\"0\" />"
                  "<Text val=\"hi all\" /></cmd>");
  EXPECT_EQ("<cmd id=\"6612\"><SrcUserID val=\"" + anaId + "\" /><DstUserID val=\"0\" /><Color val=\"0\" />"
            "<Text val=\"hi all\" /></cmd>",
            client_.Next(b));
  client_.Send(b, "<cmd id=\"6512\"><SrcUserID val=\"" + bobId + "\" /><DstUserID val=\"" + anaId +
                      "\" /><Color val=\"0\" /><Text val=\"psst\" /></cmd>");
  EXPECT_EQ("psst", Val(client_.Next(a), "Text"));
  // Chat without text is not relayed.
  client_.Send(a, "<cmd id=\"6512\"><SrcUserID val=\"" + anaId + "\" /><DstUserID val=\"0\" /><Text val=\"\" /></cmd>");

  // User data to one user, and the layout to the others.
  client_.Send(a, "<cmd id=\"6700\"><SrcUserID val=\"" + anaId + "\" /><DstUserID val=\"" + bobId +
                      "\" /><msg id=\"6718\" /></cmd>");
  // The chat without text was sent to Bob just before this. Had it been relayed, it would arrive
  // here first and the comparison would fail.
  EXPECT_EQ("<cmd id=\"6700\"><SrcUserID val=\"" + anaId + "\" /><DstUserID val=\"" + bobId +
                "\" /><msg id=\"6718\" /></cmd>",
            client_.Next(b));
  client_.Send(a, "<cmd id=\"6513\"><Mode val=\"1\" /><Full val=\"0\" /></cmd>");
  EXPECT_EQ("<cmd id=\"6613\"><Mode val=\"1\" /><Full val=\"0\" /></cmd>", client_.Next(b));

  // Room settings reach all and lock the room for newcomers.
  client_.Send(a, "<cmd id=\"6510\"><Lock val=\"1\" /></cmd>");
  EXPECT_EQ("<cmd id=\"6610\"><Lock val=\"1\" /></cmd>", client_.Next(a));
  EXPECT_EQ("<cmd id=\"6610\"><Lock val=\"1\" /></cmd>", client_.Next(b));
  uint16_t cf = 0;
  // The lock acts at the room login, not at the front: Cid still receives a token and is then
  // refused with 12295.
  const std::string ctoken = FrontToken("cid", "pw-c", kRoomId, &cf);
  const uint16_t c = client_.Open(link_, kRoom);
  client_.Send(c, RoomLogin(kRoomId, ctoken));
  EXPECT_EQ("<cmd id=\"6601\" ver=\"1.4\"><Result val=\"12295\" /></cmd>", client_.Next(c));

  // A right given by the server; then Ana leaves.
  EXPECT_TRUE(server_.SetUserRight(kRoomId, bob_, 3));
  // SrcUserID 0 stands for the server itself. The relay goes to the whole room, so Ana receives it
  // too.
  EXPECT_EQ("<cmd id=\"6609\"><SrcUserID val=\"0\" /><UserID val=\"" + bobId + "\" /><Right val=\"3\" /></cmd>",
            client_.Next(b));
  EXPECT_EQ("3", Val(client_.Next(a), "Right"));
  client_.Send(a, "<cmd id=\"6505\"><UserID val=\"" + anaId + "\" /><RoomID val=\"800\" /></cmd>");
  EXPECT_EQ("<cmd id=\"6605\"><UserID val=\"" + anaId + "\" /></cmd>", client_.Next(b));
  // Bob has received the leave notice by now, and the member list no longer holds Ana.
  EXPECT_EQ((std::vector<uint32_t>{bob_}), server_.RoomUsers(kRoomId));
  EXPECT_EQ(0u, client_.Pending(a));  // no echo of own chat, layout or leave
}

// The kick is told to everyone, the kicked user included, so he learns of it and of who did it
// before he is gone. KickID is added by the server from the session that sent the command; the
// request names just the target.
TEST_F(ConfServerTest, KickTellsTheRoomAndRemovesTheUser) {
  const uint16_t a = Enter("ana", "pw-a");
  const uint16_t b = Enter("bob", "pw-b");
  client_.Next(a);  // Bob entered
  client_.Send(a, "<cmd id=\"6506\"><UserID val=\"" + std::to_string(bob_) + "\" /></cmd>");
  const std::string kick = "<cmd id=\"6606\"><KickID val=\"" + std::to_string(ana_) + "\" /><UserID val=\"" +
                           std::to_string(bob_) + "\" /></cmd>";
  EXPECT_EQ(kick, client_.Next(a));
  EXPECT_EQ(kick, client_.Next(b));
  EXPECT_EQ((std::vector<uint32_t>{ana_}), server_.RoomUsers(kRoomId));
}

// Every bad frame goes to one session and must neither be answered nor end it. This is proven by
// order: the reply to the good login sent afterwards has to be the first text that arrives.
TEST_F(ConfServerTest, BadFramesAreIgnored) {
  const uint16_t s = client_.Open(link_, kFront);
  ASSERT_NE(0, s);
  // The frames fail at different stages: the frame itself, the zlib data, the XML root, the
  // command id and the fields of a known command. The one with the declaration holds a logout that
  // would be answered with 30011 if it were accepted.
  const std::string bad[] = {
      std::string(1, '\0'),                                          // flag only
      std::string("\x02<cmd id=\"30000\" />", 19),                   // unknown flag
      std::string("\x01not zlib at all"),                            // broken zlib
      Plain("<msg id=\"30000\" />"),                                 // not a cmd
      Plain("<?xml version=\"1.0\"?><cmd id=\"30010\" />"),          // declaration in front
      Plain("<cmd><UserName val=\"ana\" /></cmd>"),                  // no id
      Plain("<cmd id=\"30000\"><UserPassword val=\"pw-a\" /></cmd>"),  // login without user name
      Plain("<cmd id=\"6621\" />"),                                  // unknown id
      Plain("<cmd id=\"30000\"><UserName val=\"ana\""),              // cut off
  };
  for (const std::string& f : bad) ASSERT_TRUE(client_.SendFrame(s, f));
  // A good compressed login behind them is the first thing answered.
  std::string login = UserLogin("ana", "pw-a");
  // The last six characters are the closing tag, so the filler becomes the last child of the
  // command. It gives the compressor something to work on and also shows that an unknown element
  // does not stop a login.
  login.insert(login.size() - 6, "<Pad val=\"" + std::string(300, 'p') + "\" />");
  ASSERT_TRUE(client_.SendFrame(s, Zlib(login)));
  EXPECT_EQ("<cmd id=\"30001\"><Result val=\"0\" /><LocalNodeID val=\"node-1\" /><LocalUserID val=\"" +
                std::to_string(ana_) + "\" /></cmd>",
            client_.Next(s));
  // Room commands from a session that never logged in to a room do nothing.
  const uint16_t r = client_.Open(link_, kRoom);
  client_.Send(r, "<cmd id=\"6512\"><SrcUserID val=\"1\" /><DstUserID val=\"0\" /><Text val=\"x\" /></cmd>");
  client_.Send(r, "<cmd id=\"6517\" />");
  // The logout on the front session is answered, so the server is still working through commands
  // after the two on the room session. That session must have received nothing.
  client_.Send(s, "<cmd id=\"30010\" />");
  EXPECT_EQ("<cmd id=\"30011\" />", client_.Next(s));
  EXPECT_EQ(0u, client_.Pending(r));
}

// A scripted user is a participant the server plays itself. To the clients he looks like any
// other: the same 6602 entry when he comes, the same 6609 for state changes, 6612 for chat and
// 6605 when he goes.
TEST_F(ConfServerTest, ScriptedParticipantEntersActsAndLeaves) {
  const uint16_t a = Enter("ana", "pw-a");
  // After id, name, display name and right come the microphone and its state, then the camera ids
  // and the state they start with. So true, 1 becomes Audio 0 with State 1, and {0}, 1 becomes
  // Video 0 with State 1. With false and an empty list the entry has no media elements.
  servers::conference::ScriptedUser bot{4242, "bot", "Robo", 2, true, 1, {0}, 1};
  ASSERT_TRUE(server_.EnterScripted(kRoomId, bot));
  const std::string media =
      "<Audio><ID val=\"0\" /><Name val=\"mic\" /><State val=\"1\" /></Audio><Video><ID val=\"0\" /><Name "
      "val=\"camera0\" /><State val=\"1\" /></Video>";
  EXPECT_EQ("<cmd id=\"6602\">" + UserEntry(4242, "bot", "Robo", 2, media) + "</cmd>", client_.Next(a));
  ASSERT_TRUE(server_.ScriptedAudioState(kRoomId, 4242, 0, 0));
  EXPECT_EQ("<cmd id=\"6609\"><SrcUserID val=\"4242\" /><UserID val=\"4242\" /><Audio><ID val=\"0\" /><State "
            "val=\"0\" /></Audio></cmd>",
            client_.Next(a));
  ASSERT_TRUE(server_.ScriptedVideoState(kRoomId, 4242, 0, 2));
  EXPECT_EQ("<cmd id=\"6609\"><SrcUserID val=\"4242\" /><UserID val=\"4242\" /><Video><ID val=\"0\" /><State "
            "val=\"2\" /></Video></cmd>",
            client_.Next(a));
  // The text is given as plain characters and escaped by the server on its way out.
  ASSERT_TRUE(server_.ScriptedChat(kRoomId, 4242, "hello & <welcome>"));
  EXPECT_EQ("<cmd id=\"6612\"><SrcUserID val=\"4242\" /><DstUserID val=\"0\" /><Color val=\"0\" /><Text val=\"hello "
            "&amp; &lt;welcome&gt;\" /></cmd>",
            client_.Next(a));
  // A later joiner sees the bot with its changed states.
  uint16_t front = 0;
  const std::string token = FrontToken("bob", "pw-b", kRoomId, &front);
  const uint16_t b = client_.Open(link_, kRoom);
  client_.Send(b, RoomLogin(kRoomId, token));
  ASSERT_EQ("0", Val(client_.Next(b), "Result"));
  // The state calls did not just send notices, they also changed what the room remembers: the
  // microphone went from 1 to 0 and the camera from 1 to 2.
  const std::string changed =
      "<Audio><ID val=\"0\" /><Name val=\"mic\" /><State val=\"0\" /></Audio><Video><ID val=\"0\" /><Name "
      "val=\"camera0\" /><State val=\"2\" /></Video>";
  EXPECT_EQ("<cmd id=\"6602\">" + UserEntry(ana_, "ana", "Ana", 3) + UserEntry(4242, "bot", "Robo", 2, changed) +
                "</cmd>",
            client_.Next(b));
  client_.Next(a);  // Bob entered
  ASSERT_TRUE(server_.LeaveScripted(kRoomId, 4242));
  EXPECT_EQ("<cmd id=\"6605\"><UserID val=\"4242\" /></cmd>", client_.Next(a));
  EXPECT_EQ("<cmd id=\"6605\"><UserID val=\"4242\" /></cmd>", client_.Next(b));
  // He is gone already, so a second call finds nobody and reports false.
  EXPECT_FALSE(server_.LeaveScripted(kRoomId, 4242));
  EXPECT_FALSE(server_.LeaveScripted(kRoomId, ana_));  // a real client is not the server's to move
}

// The scripted participant's screen share reaches the room in the form the
// room relays a client's own screen-share state in, and a later joiner's user
// list shows it.
TEST_F(ConfServerTest, ScriptedScreenShareStateIsRelayedAsAClientsOwn) {
  // The roomier room: three clients and the participant.
  constexpr uint32_t kShareRoom = 801;
  const uint16_t a = Enter("ana", "pw-a", kShareRoom);
  const uint16_t b = Enter("bob", "pw-b", kShareRoom);
  client_.Next(a);  // Bob entered
  const std::string bobId = std::to_string(bob_);
  // Bob says he shares his screen, as a client does.
  client_.Send(b, "<cmd id=\"6509\"><UserID val=\"" + bobId +
                      "\" /><VNCState val=\"2\" /><VNCAudioID val=\"253\" /></cmd>");
  // The server adds the sender and carries VNCState and VNCAudioID over as they came. This text is
  // the pattern the scripted share below has to match.
  const std::string relayed = "<cmd id=\"6609\"><SrcUserID val=\"" + bobId + "\" /><UserID val=\"" + bobId +
                              "\" /><VNCState val=\"2\" /><VNCAudioID val=\"253\" /></cmd>";
  EXPECT_EQ(relayed, client_.Next(a));
  EXPECT_EQ(relayed, client_.Next(b));

  servers::conference::ScriptedUser bot{4242, "bot", "Robo", 2, false, 0, {}, 0};
  ASSERT_TRUE(server_.EnterScripted(kShareRoom, bot));
  // Takes the notice that the participant entered, so that the first share state is the next text
  // on both sessions.
  client_.Next(a);
  client_.Next(b);
  struct Step {
    uint8_t state;
    const char* text;
  } steps[] = {
      {2, "<cmd id=\"6609\"><SrcUserID val=\"4242\" /><UserID val=\"4242\" /><VNCState val=\"2\" /><VNCAudioID "
          "val=\"253\" /></cmd>"},
      {0, "<cmd id=\"6609\"><SrcUserID val=\"4242\" /><UserID val=\"4242\" /><VNCState val=\"0\" /><VNCAudioID "
          "val=\"253\" /></cmd>"},
      {2, "<cmd id=\"6609\"><SrcUserID val=\"4242\" /><UserID val=\"4242\" /><VNCState val=\"2\" /><VNCAudioID "
          "val=\"253\" /></cmd>"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.state));
    ASSERT_TRUE(server_.ScriptedVNCState(kShareRoom, 4242, step.state));
    EXPECT_EQ(step.text, client_.Next(a));
    EXPECT_EQ(step.text, client_.Next(b));
  }
  EXPECT_FALSE(server_.ScriptedVNCState(kShareRoom, 4243, 2));  // nobody of that id
  EXPECT_FALSE(server_.ScriptedVNCState(kRoomId, 4242, 2));  // not in that room

  // Someone entering now is told in the user list who shares.
  uint16_t front = 0;
  const std::string token = FrontToken("cid", "pw-c", kShareRoom, &front);
  const uint16_t c = client_.Open(link_, kRoom);
  client_.Send(c, RoomLogin(kShareRoom, token, "s3cret"));
  ASSERT_EQ("0", Val(client_.Next(c), "Result"));
  // Bob's and the participant's entries carry VNCState 2 although Cid saw none of the changes: the
  // list is made from the stored states. Ana never shared and has the plain entry.
  EXPECT_EQ("<cmd id=\"6602\">" + UserEntry(ana_, "ana", "Ana", 3) +
                "<User><UserID val=\"" + bobId + "\" /><Right val=\"2\" /><UserLevel val=\"0\" /><Name "
                "val=\"bob\" /><DisplayName val=\"Bob\" /><DataState val=\"0\" /><VNCState val=\"2\" /><UserType "
                "val=\"1\" /><DefVideoDevID val=\"0\" /><TerminalType val=\"1\" /><EnableChat val=\"1\" /></User>"
                "<User><UserID val=\"4242\" /><Right val=\"2\" /><UserLevel val=\"0\" /><Name val=\"bot\" /><DisplayName "
                "val=\"Robo\" /><DataState val=\"0\" /><VNCState val=\"2\" /><UserType val=\"1\" /><DefVideoDevID "
                "val=\"0\" /><TerminalType val=\"1\" /><EnableChat val=\"1\" /></User></cmd>",
            client_.Next(c));
}

// A send that cannot go out has to show twice, as false from the call and in the failure counter.
// The room must go on working afterwards.
TEST_F(ConfServerTest, AMessageTheConnectionRefusesIsReportedNotDroppedSilently) {
  const uint16_t a = Enter("ana", "pw-a");
  servers::conference::ScriptedUser bot{4242, "bot", "Robo", 2, true, 1, {0}, 1};
  ASSERT_TRUE(server_.EnterScripted(kRoomId, bot));
  client_.Next(a);  // the bot entered
  // Entering and the notices so far were all accepted, so the counter starts from zero.
  EXPECT_EQ(0u, server_.SendFailures());
  // Larger than one frame or session packet can carry: it cannot be sent.
  EXPECT_FALSE(server_.ScriptedChat(kRoomId, 4242, std::string(70000, 'x'), ana_));
  // The message was addressed to Ana alone, which makes exactly one failed send. Nothing shortened
  // arrives in its place: her next text is the one that fits.
  EXPECT_EQ(1u, server_.SendFailures());
  // What fits still goes, and is no failure.
  ASSERT_TRUE(server_.ScriptedChat(kRoomId, 4242, "fits", ana_));
  EXPECT_EQ("<cmd id=\"6612\"><SrcUserID val=\"4242\" /><DstUserID val=\"" + std::to_string(ana_) +
                "\" /><Color val=\"0\" /><Text val=\"fits\" /></cmd>",
            client_.Next(a));
  EXPECT_EQ(1u, server_.SendFailures());
}

// Whether the server drops a client or the client closes its session, the others are told with the
// same 6605 as for a user who leaves with a command.
TEST_F(ConfServerTest, DroppedAndVanishedClientsLeaveTheRoom) {
  const uint16_t a = Enter("ana", "pw-a");
  const uint16_t b = Enter("bob", "pw-b");
  client_.Next(a);  // Bob entered
  ASSERT_TRUE(server_.DropClient(kRoomId, ana_));
  EXPECT_TRUE(client_.WaitCode(a, SESSION_EVENT_CLOSED));
  EXPECT_EQ("<cmd id=\"6605\"><UserID val=\"" + std::to_string(ana_) + "\" /></cmd>", client_.Next(b));
  // The client that goes away by itself is taken out too.
  const uint16_t c = Enter("cid", "pw-c");
  client_.Next(b);  // Cid entered
  client_.Close(c);
  EXPECT_EQ("<cmd id=\"6605\"><UserID val=\"" + std::to_string(cid_) + "\" /></cmd>", client_.Next(b));
  // By now Ana has been dropped and Cid has gone, and the notices for both were taken on Bob's
  // session, so just he is left.
  EXPECT_EQ((std::vector<uint32_t>{bob_}), server_.RoomUsers(kRoomId));
  // The whole server vanishing closes the rest.
  server_.Stop();
  EXPECT_TRUE(client_.WaitCode(b, SESSION_EVENT_CLOSED));
}

// A group room hangs on a main room and has its own number, users and token. Bob is in both at
// once with two sessions, b for the main room and g for the group room, and the test follows which
// notice arrives on which session.
TEST_F(ConfServerTest, GroupRoomSwitchAndBack) {
  const uint16_t a = Enter("ana", "pw-a");
  const uint16_t b = Enter("bob", "pw-b");
  client_.Next(a);  // Bob entered
  const std::string bobId = std::to_string(bob_);
  client_.Send(a, "<cmd id=\"6523\"><RoomInfo><Theme val=\"Team\" /><MaxUserCount val=\"4\" /><EnableJoin val=\"1\" />"
                  "<EnableLeave val=\"1\" /><User><ID val=\"" +
                      bobId + "\" /><Right val=\"2\" /></User></RoomInfo></cmd>");
  const std::string created = client_.Next(a);
  ASSERT_EQ(1u, server_.GroupRooms(kRoomId).size());
  // The number is chosen by the server. Ana has already taken the notice that the room exists, so
  // the list holds it by now.
  const std::string gid = std::to_string(server_.GroupRooms(kRoomId)[0]);
  // Creator and Duration are filled in by the server, as the request had neither. The invited
  // users are not named in this notice.
  const std::string expectCreated = "<cmd id=\"6623\"><RoomInfo><RoomID val=\"" + gid +
                                    "\" /><Theme val=\"Team\" /><Creator val=\"" + std::to_string(ana_) +
                                    "\" /><Duration val=\"0\" /><EnableJoin val=\"1\" /><EnableLeave val=\"1\" />"
                                    "<MaxUserCount val=\"4\" /></RoomInfo></cmd>";
  EXPECT_EQ(expectCreated, created);
  EXPECT_EQ(expectCreated, client_.Next(b));
  // The invitation goes only to the users named in the request. Ana gets none: the next text she
  // takes is the closing notice further down.
  const std::string invite = client_.Next(b);
  EXPECT_EQ(gid, Val(invite, "RoomID"));
  EXPECT_EQ(link_, Val(invite, "SrvAddr"));
  EXPECT_EQ("room-srv-1", Val(invite, "RoomSrvNodeID"));
  const std::string token = Val(invite, "Token");
  ASSERT_FALSE(token.empty());

  // Bob logs in to the group room on a new session; the main session stays.
  const uint16_t g = client_.Open(link_, kRoom);
  // Logging in works just as for a main room, with the group room's number and the token from the
  // invitation; Bob needs no new front login.
  client_.Send(g, RoomLogin(static_cast<uint32_t>(std::stoul(gid)), token));
  const std::string rep = client_.Next(g);
  EXPECT_EQ("0", Val(rep, "Result"));
  // The theme given when the group room was made serves as its room name.
  EXPECT_EQ("Team", Val(rep, "Name", rep.find("<RoomInfo>")));
  EXPECT_EQ("<cmd id=\"6602\" />", client_.Next(g));
  EXPECT_EQ((std::vector<uint32_t>{bob_}), server_.RoomUsers(static_cast<uint32_t>(std::stoul(gid))));

  // Called back to the main room, then the group room is closed.
  client_.Send(a, "<cmd id=\"6526\"><UserID val=\"" + bobId + "\" /></cmd>");
  // The call back arrives on Bob's group session and not on his main one. The request names whom
  // to call, the notice names who calls.
  EXPECT_EQ("<cmd id=\"6626\"><SrcUserID val=\"" + std::to_string(ana_) + "\" /></cmd>", client_.Next(g));
  // There is no group room 12345. It is left out of the notice, and the real one is closed all the
  // same.
  client_.Send(a, "<cmd id=\"6525\"><RoomID val=\"" + gid + "\" /><RoomID val=\"12345\" /></cmd>");
  const std::string closed = "<cmd id=\"6625\"><RoomID val=\"" + gid + "\" /></cmd>";
  EXPECT_EQ(closed, client_.Next(a));
  EXPECT_EQ(closed, client_.Next(b));
  EXPECT_EQ(closed, client_.Next(g));
  // The server learns of the closed session some time later, so the empty group room is waited for
  // and not checked at once.
  client_.Close(g);
  EXPECT_TRUE(WaitUntil([&] { return server_.RoomUsers(static_cast<uint32_t>(std::stoul(gid))).empty(); }));
  EXPECT_TRUE(server_.GroupRooms(kRoomId).empty());
  // Bob is still in the main room and hears it.
  client_.Send(a, "<cmd id=\"6512\"><DstUserID val=\"0\" /><Text val=\"back\" /></cmd>");
  EXPECT_EQ("back", Val(client_.Next(b), "Text"));
}

// ---- the update check on the same port ------------------------------------

class UpdateClient {
 public:
  // The outcome of connect is stored because gtest's fatal assertions cannot be used in a
  // constructor; a test can ask connected() before it relies on the connection.
  explicit UpdateClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = servers::sessionhost::LoopbackAddress(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
  }
  ~UpdateClient() { close(fd_); }
  bool connected() const { return connected_; }

  // A failed ASSERT here leaves only this function. The calling test is marked as failed but runs
  // on.
  void SendRaw(const std::string& bytes) { ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd_, bytes.data(), bytes.size(), 0)); }
  void Request(const std::string& product, const std::string& version) {
    const std::string text = "<cmd id=\"10000\" ver=\"0\"><ProductID val=\"" + product + "\" /><Version val=\"" +
                             version + "\" /></cmd>";
    // The declared length counts the eight header bytes as well as the text.
    SendRaw(Frame("UPDT", text, static_cast<uint32_t>(text.size() + 8)));
  }
  // Lays out four bytes of magic, the length with its lowest byte first, then the text. For
  // "garbage!" the length is 8 + 8 = 16, written as 10 00 00 00 in hex. The length is passed in
  // separately so that a test can declare a false one.
  static std::string Frame(const char* magic, const std::string& text, uint32_t total) {
    std::string out(magic, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((total >> (8 * i)) & 0xFF));
    return out + text;
  }
  // Reads until want bytes arrived, the peer closed, or the bound passed.
  // closed tells whether the peer closed.
  std::string Read(size_t want, bool* closed, int boundMs = 20000) {
    // May return fewer bytes than wanted, when the peer closed or the time ran out; closed tells
    // these two apart.
    std::string got;
    *closed = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      // Waits in slices of 100 ms so that the overall time limit is looked at again even when
      // nothing arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      // Never reads past want, so a caller can take the eight header bytes first and leave the
      // text for its next call.
      const ssize_t n = recv(fd_, buf, std::min(sizeof(buf), want - got.size()), 0);
      // 0 is an orderly close by the peer and a negative value an error; both end the connection
      // for the test.
      if (n <= 0) {
        *closed = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(ConfServerTest, UpdateCheckAnswersOnTheSessionPort) {
  using D = servers::conference::UpdateAnswer::Delivery;
  // Shared by three cases, because optional and forced answers have the same text. The client has
  // to tell them apart by comparing its own version with MinVersion.
  const std::string full = "<cmd id=\"10010\"><NewVersion val=\"2.1.10\" /><MinVersion val=\"2.1.3\" />"
                           "<DownloadURL val=\"http://a/1\" /><DownloadURL val=\"http://a/2\" /></cmd>";
  // A total of 0 means the length follows from the text, which is then compared in full. The
  // oversized case gives a length instead and has no expected text, so just the start of its body
  // is checked. An up-to-date answer names one version twice and has no download address.
  struct Case {
    const char* what;
    servers::conference::UpdateAnswer answer;
    std::string text;  // expected text behind the header
    uint32_t total;    // expected declared length
  } cases[] = {
      {"up to date", servers::conference::UpdateAnswer::UpToDate("3.0"),
       "<cmd id=\"10010\"><NewVersion val=\"3.0\" /><MinVersion val=\"3.0\" /></cmd>", 0},
      {"optional", servers::conference::UpdateAnswer::Optional("2.1.10", "2.1.3", {"http://a/1", "http://a/2"}), full, 0},
      {"forced", servers::conference::UpdateAnswer::Forced("2.1.10", "2.1.3", {"http://a/1", "http://a/2"}), full, 0},
      {"split", servers::conference::UpdateAnswer::Optional("2.1.10", "2.1.3", {"http://a/1", "http://a/2"}), full, 0},
      {"wrong id", servers::conference::UpdateAnswer::UpToDate("1"),
       "<cmd id=\"10011\"><NewVersion val=\"1\" /><MinVersion val=\"1\" /></cmd>", 0},
      {"oversized", servers::conference::UpdateAnswer::UpToDate("1"), "", 3000},
  };
  // These indices refer to rows of the table above: 3 is "split", 4 is "wrong id" and 5 is
  // "oversized". A row added before them means changing the numbers too.
  cases[3].answer.delivery = D::kSplit;
  cases[4].answer.delivery = D::kWrongId;
  cases[5].answer.delivery = D::kOversized;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.SetUpdateAnswer(c.answer);
    UpdateClient u(server_.Port());
    ASSERT_TRUE(u.connected());
    u.Request("korvana", "2.1.3");
    bool closed = false;
    // The header is read by itself because it says how much text follows.
    const std::string head = u.Read(8, &closed);
    ASSERT_EQ(8u, head.size());
    EXPECT_EQ("UPDT", head.substr(0, 4));
    // Each byte goes through uint8_t first, since a plain char may be signed. For 3000 the bytes
    // are B8 0B 00 00, and B8 taken as a negative number would spoil the sum. The top byte is
    // widened to 32 bits without a sign before it moves up by 24.
    const uint32_t total = static_cast<uint8_t>(head[4]) | (static_cast<uint8_t>(head[5]) << 8) |
                           (static_cast<uint8_t>(head[6]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(head[7])) << 24);
    // The oversized answer really delivers what it declares: 3000 - 8 = 2992 bytes have to arrive.
    // A split answer needs no special care, as Read collects the pieces until the count is
    // reached.
    const std::string rest = u.Read(total - 8, &closed);
    ASSERT_EQ(total - 8, rest.size());
    if (c.total != 0) {
      EXPECT_EQ(c.total, total);
      EXPECT_EQ(0u, rest.rfind("<cmd id=\"10010\">", 0));
    } else {
      EXPECT_EQ(c.text.size() + 8, total);
      EXPECT_EQ(c.text, rest);
    }
  }
}

TEST_F(ConfServerTest, UpdateCheckFailureSilenceAndBadRequests) {
  using D = servers::conference::UpdateAnswer::Delivery;
  bool closed = false;
  {
    server_.SetUpdateAnswer(servers::conference::UpdateAnswer::Failure());
    UpdateClient u(server_.Port());
    u.Request("korvana", "1.0");
    // A failure is not a text but a connection closed without a single byte.
    EXPECT_EQ("", u.Read(1, &closed));
    EXPECT_TRUE(closed);
  }
  {
    servers::conference::UpdateAnswer silent = servers::conference::UpdateAnswer::UpToDate("1");
    silent.delivery = D::kSilent;
    server_.SetUpdateAnswer(silent);
    UpdateClient u(server_.Port());
    // The counter is read before the request goes out and then waited for. Only once the server
    // has received the request does the quiet that follows mean a withheld answer and not a late
    // one.
    const uint32_t before = server_.UpdateRequests();
    u.Request("korvana", "1.0");
    ASSERT_TRUE(WaitUntil([&] { return server_.UpdateRequests() == before + 1; }));
    // 300 ms is the time the silence is watched for. The connection must still be open afterwards,
    // which sets this apart from the failure above.
    EXPECT_EQ("", u.Read(1, &closed, 300));
    EXPECT_FALSE(closed);
  }
  server_.SetUpdateAnswer(servers::conference::UpdateAnswer::UpToDate("1"));
  // Requests that are not an update check: the connection is closed unanswered.
  const std::string notCheck = "<cmd id=\"10001\" />";
  const std::string notXml = "garbage!";
  // The first two have a correct length and are turned down for their content, the other two for
  // the length alone. A usable answer has been set, so the missing reply must come from the
  // request itself.
  const std::string bad[] = {
      UpdateClient::Frame("UPDT", notCheck, static_cast<uint32_t>(notCheck.size() + 8)),
      UpdateClient::Frame("UPDT", notXml, static_cast<uint32_t>(notXml.size() + 8)),
      UpdateClient::Frame("UPDT", notXml, 4),          // length shorter than the header
      UpdateClient::Frame("UPDT", notXml, 0x7FFFFFFF),  // length beyond any request
  };
  for (const std::string& b : bad) {
    UpdateClient u(server_.Port());
    u.SendRaw(b);
    EXPECT_EQ("", u.Read(1, &closed));
    EXPECT_TRUE(closed);
  }
  // A request split over several sends is still answered.
  UpdateClient u(server_.Port());
  const std::string text = "<cmd id=\"10000\" ver=\"0\"><ProductID val=\"k\" /><Version val=\"1\" /></cmd>";
  const std::string whole = UpdateClient::Frame("UPDT", text, static_cast<uint32_t>(text.size() + 8));
  // The cut after ten bytes falls just behind the eight-byte header, so the server knows the
  // length but has two bytes of text. It has to keep them until the rest arrives.
  u.SendRaw(whole.substr(0, 10));
  u.SendRaw(whole.substr(10));
  EXPECT_EQ(8u, u.Read(8, &closed).size());
}

// The presenter state of a user state command (6509 with UserID and
// DataState), relayed to the whole room as 6609 with the sender as SrcUserID.
std::string ConfPresenterState(uint32_t user, int state) {
  // In these tests 1 applies for the role, 2 makes the user presenter and 0 takes either back. The
  // user named may be someone other than the sender.
  return "<cmd id=\"6509\"><UserID val=\"" + std::to_string(user) + "\" /><DataState val=\"" + std::to_string(state) +
         "\" /></cmd>";
}
// src is the user whose session sent the command, or 0 for a change made by the server itself.
std::string ConfPresenterRelay(uint32_t src, uint32_t user, int state) {
  return "<cmd id=\"6609\"><SrcUserID val=\"" + std::to_string(src) + "\" /><UserID val=\"" + std::to_string(user) +
         "\" /><DataState val=\"" + std::to_string(state) + "\" /></cmd>";
}

TEST_F(ConfServerTest, PresenterChangesFollowTheRightsAndTheRoomHasOnePresenter) {
  server_.Stop();
  ConfServer::Options o;
  // Turns on the checks of who may change whose state. It is an option of Start, hence the
  // restart; without it just the rule of one presenter holds, as the next test shows.
  o.presenterRights = true;
  ASSERT_TRUE(server_.Start(o));
  link_ = server_.AddrLink();
  constexpr uint32_t kLou = 4343;
  servers::conference::ScriptedUser lou;
  lou.userId = kLou;
  lou.name = "lou";
  lou.right = 1;
  // Ana chair, Bob and Cid attenders, Lou a listener the server plays.
  const uint16_t a = Enter("ana", "pw-a");
  const uint16_t b = Enter("bob", "pw-b");
  const uint16_t c = Enter("cid", "pw-c");
  // Three clients already fill the room, yet the server's own participant is let in.
  ASSERT_TRUE(server_.EnterScripted(kRoomId, lou));
  // The entries of those who came later.
  for (uint16_t s : {a, a, a, b, b, c}) ASSERT_EQ(0u, client_.Next(s).rfind("<cmd id=\"6602\"", 0));
  const uint16_t all[] = {a, b, c};
  const std::map<uint16_t, uint32_t> ids = {{a, ana_}, {b, bob_}, {c, cid_}};
  // Each step: who sends which change; what the whole room is told, in
  // order (nothing: the change is refused and the state stays). A refused
  // step is followed by an allowed one from the same sender, so that its
  // relay shows nothing came before it.
  struct Step {
    const char* what;
    uint16_t from;
    uint32_t user;
    int state;
    std::vector<std::string> told;
  };
  // The steps build on each other and have to run in this order. Bob goes from applied (1) to
  // presenter (2) to withdrawn (0) and applies again; Cid applies, takes the role from Bob and
  // gives it up; Ana then takes it. She is still presenter when the table ends, which the award
  // below relies on.
  const std::vector<Step> steps = {
      {"an attender may not make itself presenter", b, bob_, 2, {}},
      {"but may apply", b, bob_, 1, {ConfPresenterRelay(bob_, bob_, 1)}},
      {"an attender may not award another", c, bob_, 2, {}},
      {"nor apply for another", c, bob_, 1, {}},
      {"its own application goes through", c, cid_, 1, {ConfPresenterRelay(cid_, cid_, 1)}},
      {"a chair may not make a listener presenter", a, kLou, 2, {}},
      {"a state outside 0 to 2", a, bob_, 3, {}},
      {"a user not in the room", a, 999, 2, {}},
      {"a chair awards an attender", a, bob_, 2, {ConfPresenterRelay(ana_, bob_, 2)}},
      {"a presenter who is no chair passes the role: withdrawn first", b, cid_, 2,
       {ConfPresenterRelay(bob_, bob_, 0), ConfPresenterRelay(bob_, cid_, 2)}},
      {"the one before may not withdraw the new presenter", b, cid_, 0, {}},
      {"and may apply again", b, bob_, 1, {ConfPresenterRelay(bob_, bob_, 1)}},
      {"the presenter gives it up", c, cid_, 0, {ConfPresenterRelay(cid_, cid_, 0)}},
      {"a chair makes itself presenter", a, ana_, 2, {ConfPresenterRelay(ana_, ana_, 2)}},
      {"a chair withdraws an application", a, bob_, 0, {ConfPresenterRelay(ana_, bob_, 0)}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(client_.Send(step.from, ConfPresenterState(step.user, step.state)));
    // Told to the whole room means the sender receives the same text as the others, so all three
    // sessions are read for each entry.
    for (const std::string& text : step.told)
      for (uint16_t s : all) EXPECT_EQ(text, client_.Next(s)) << "session of " << ids.at(s);
  }

  // The server's own award (as a chair's) names no sender and also
  // withdraws the presenter before.
  EXPECT_TRUE(server_.SetUserDataState(kRoomId, bob_, 2));
  // Ana was presenter at the end of the steps. Her withdrawal must come before Bob's award, so
  // that at no time two presenters are announced.
  for (uint16_t s : all) {
    EXPECT_EQ(ConfPresenterRelay(0, ana_, 0), client_.Next(s));
    EXPECT_EQ(ConfPresenterRelay(0, bob_, 2), client_.Next(s));
  }
  // A state above 2 and a user who is not in the room are refused for the server as well. Neither
  // may send anything, or the next comparison would meet it first.
  EXPECT_FALSE(server_.SetUserDataState(kRoomId, bob_, 3));
  EXPECT_FALSE(server_.SetUserDataState(kRoomId, 999, 2));
  // Bob's stored state is presenter: as such he may pass the role on.
  ASSERT_TRUE(client_.Send(b, ConfPresenterState(ana_, 2)));
  for (uint16_t s : all) {
    EXPECT_EQ(ConfPresenterRelay(bob_, bob_, 0), client_.Next(s));
    EXPECT_EQ(ConfPresenterRelay(bob_, ana_, 2), client_.Next(s));
  }
  for (uint16_t s : all) EXPECT_EQ(0u, client_.Pending(s));
}

// Runs with the server as SetUp started it, without the presenter option. Bob, an attender, can
// award the role and take it for himself, but the presenter before is still withdrawn first.
TEST_F(ConfServerTest, WithoutPresenterRightsAnyMemberChangesItButOnePresenterStays) {
  const uint16_t a = Enter("ana", "pw-a");
  const uint16_t b = Enter("bob", "pw-b");
  ASSERT_NE(std::string(), client_.Next(a));  // Bob enters
  // An attender awards the chair, then takes the role itself.
  ASSERT_TRUE(client_.Send(b, ConfPresenterState(ana_, 2)));
  for (uint16_t s : {a, b}) EXPECT_EQ(ConfPresenterRelay(bob_, ana_, 2), client_.Next(s));
  ASSERT_TRUE(client_.Send(b, ConfPresenterState(bob_, 2)));
  for (uint16_t s : {a, b}) {
    EXPECT_EQ(ConfPresenterRelay(bob_, ana_, 0), client_.Next(s));
    EXPECT_EQ(ConfPresenterRelay(bob_, bob_, 2), client_.Next(s));
  }
  // A state the room does not know is still refused.
  ASSERT_TRUE(client_.Send(b, ConfPresenterState(bob_, 7)));
  // The refused 7 went out just before this from the same session. The next relay has to be this
  // withdrawal, which shows that the 7 was passed on to nobody.
  ASSERT_TRUE(client_.Send(b, ConfPresenterState(bob_, 0)));
  for (uint16_t s : {a, b}) EXPECT_EQ(ConfPresenterRelay(bob_, bob_, 0), client_.Next(s));
  for (uint16_t s : {a, b}) EXPECT_EQ(0u, client_.Pending(s));
}

// A member asking to present reaches the server's own participant, who
// awards the role as a member's command does: relayed to the whole room
// with him as its source, the presenter before withdrawn.
TEST_F(ConfServerTest, APresenterRequestReachesTheScriptedParticipantWhoAwardsIt) {
  const uint16_t a = Enter("ana", "pw-a");
  const uint16_t b = Enter("bob", "pw-b");
  ASSERT_NE(std::string(), client_.Next(a));  // Bob enters
  constexpr uint32_t kBot = 4242;
  ASSERT_TRUE(server_.EnterScripted(kRoomId, {kBot, "bot", "Robo", 2, true, 1, {0}, 1}));
  for (uint16_t s : {a, b}) ASSERT_EQ(0u, client_.Next(s).rfind("<cmd id=\"6602\"", 0));
  // Guards heard: the listener fills it while the test reads it from its own thread.
  std::mutex lock;
  std::vector<servers::conference::ScriptedMessage> heard;
  server_.SetScriptedListener([&](const servers::conference::ScriptedMessage& m) {
    std::lock_guard<std::mutex> g(lock);
    heard.push_back(m);
  });
  // Bob presents; Ana applies; a state change without a presenter state
  // is no news.
  ASSERT_TRUE(client_.Send(b, ConfPresenterState(bob_, 2)));
  for (uint16_t s : {a, b}) EXPECT_EQ(ConfPresenterRelay(bob_, bob_, 2), client_.Next(s));
  ASSERT_TRUE(client_.Send(a, ConfPresenterState(ana_, 1)));
  for (uint16_t s : {a, b}) EXPECT_EQ(ConfPresenterRelay(ana_, ana_, 1), client_.Next(s));
  // The room relays this one like any other state change, as the next line checks. The listener
  // must not hear of it, since it has no DataState.
  ASSERT_TRUE(client_.Send(a, "<cmd id=\"6509\"><SrcUserID val=\"" + std::to_string(ana_) + "\" /><UserID val=\"" +
                                  std::to_string(ana_) + "\" /><VNCState val=\"0\" /></cmd>"));
  for (uint16_t s : {a, b}) EXPECT_EQ(0u, client_.Next(s).rfind("<cmd id=\"6609\"", 0));
  // The relay can reach the clients before the listener has been called, so the two messages are
  // waited for.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return heard.size() >= 2;
  }));
  {
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(2u, heard.size());
    const uint32_t who[] = {bob_, ana_};
    const int32_t state[] = {2, 1};
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(kRoomId, heard[i].roomId);
      EXPECT_EQ(6509u, heard[i].cmdId);
      EXPECT_EQ(who[i], heard[i].srcUserId);
      EXPECT_EQ(who[i], heard[i].userId);
      EXPECT_EQ(state[i], heard[i].dataState);
      // A state change is meant for the whole room and has no single receiver, which the message
      // expresses as 0.
      EXPECT_EQ(0u, heard[i].dstUserId);
    }
    // cmdId is the number the client sent, 6509, while xml holds the text the room was told, with
    // 6609 and the sender in front.
    EXPECT_EQ(ConfPresenterRelay(ana_, ana_, 1), heard[1].xml);
  }
  // The listener refers to the local lock and vector, which end with this test body while the
  // server runs on until TearDown. It has to be taken off first.
  server_.SetScriptedListener({});
  // His award: Bob is withdrawn first, then Ana presents, both from him.
  EXPECT_TRUE(server_.ScriptedUserDataState(kRoomId, kBot, ana_, 2));
  for (uint16_t s : {a, b}) {
    EXPECT_EQ(ConfPresenterRelay(kBot, bob_, 0), client_.Next(s));
    EXPECT_EQ(ConfPresenterRelay(kBot, ana_, 2), client_.Next(s));
  }
  // The award changed the stored states as well as telling the room: Ana is at 2 and Bob back at
  // 0.
  EXPECT_EQ(std::optional<uint8_t>(2), server_.UserDataState(kRoomId, ana_));
  EXPECT_EQ(std::optional<uint8_t>(0), server_.UserDataState(kRoomId, bob_));
  // One wrong argument at a time: a state that does not exist, a user who is not in the room and a
  // source the server does not play. None of them may send anything.
  EXPECT_FALSE(server_.ScriptedUserDataState(kRoomId, kBot, ana_, 3));
  EXPECT_FALSE(server_.ScriptedUserDataState(kRoomId, kBot, 999, 2));
  EXPECT_FALSE(server_.ScriptedUserDataState(kRoomId, 999, ana_, 2));
  for (uint16_t s : {a, b}) EXPECT_EQ(0u, client_.Pending(s));
}

// What the client's own parser reports of the commands the scripted
// participant's votes, layouts and chat switches travel in.
class ConfScriptedSink : public IConfEventCallback {
 public:
  // One line for each callback, in order. Comparing the whole list also shows that none of the
  // other callbacks overridden here was made.
  std::vector<std::string> calls;
  std::vector<WndLayout> layouts;
  // Flattens a vote into one string: the fields joined by commas, then each item as
  // [type:content{option:count}...]. The first item of the lunch vote reads
  // [1:Where?{Pizza:0}{Sushi:0}] before anyone has answered.
  static std::string Vote(const CVoteInfo& v) {
    std::string s = std::to_string(v.VoteID) + "," + std::to_string(v.CreatorID) + "," + v.Name + "," + v.Desc + "," +
                    std::to_string(v.Duration) + "," + std::to_string(v.RememName) + "," +
                    std::to_string(v.AllUserCount) + "," + std::to_string(v.VoteUserCount) + "," +
                    std::to_string(v.GiveupUserCount);
    for (const auto& item : v.Items) {
      s += "[" + std::to_string(item.Type) + ":" + item.Content;
      for (const auto& o : item.Options) s += "{" + o.Text + ":" + std::to_string(o.Count) + "}";
      s += "]";
    }
    return s;
  }
  void OnStartVote(uint32_t src, const CVoteInfo& v) override {
    calls.push_back("start " + std::to_string(src) + " " + Vote(v));
  }
  void OnBrdVoteResult(uint32_t src, const CVoteInfo& v) override {
    calls.push_back("results " + std::to_string(src) + " " + Vote(v));
  }
  void OnUserWndState(const std::vector<WndLayout>& l) override {
    calls.push_back("user layouts " + std::to_string(l.size()));
    layouts = l;
  }
  // Writes the number of layouts, the full-mode flag and the form, so "layouts 1 1 1" is one
  // layout with both values 1. The layouts themselves are kept for closer checks, and a later
  // callback replaces them.
  void OnWndState(const std::vector<WndLayout>& l, bool validFullMode, uint8_t form) override {
    calls.push_back("layouts " + std::to_string(l.size()) + " " + std::to_string(validFullMode) + " " +
                    std::to_string(form));
    layouts = l;
  }
  void OnRoomEnableChat(bool e) override { calls.push_back("chat " + std::to_string(e)); }
  void OnRoomEnableP2PChat(bool e) override { calls.push_back("p2p " + std::to_string(e)); }
  void OnRoomEnablePubChat(bool e) override { calls.push_back("public " + std::to_string(e)); }
};

// No creator is set here; the texts on the wire show the participant who sends the vote as
// Creator. The ampersand in the description checks the escaping on the way out and the reading on
// the way in.
servers::conference::Vote ConfLunchVote() {
  servers::conference::Vote v;
  v.voteId = 77;
  v.name = "Lunch";
  v.desc = "Where & what";
  v.duration = 300;
  v.remember = true;
  v.items = {{1, "Where?", {{"Pizza", 0}, {"Sushi", 0}}}, {2, "Drinks?", {{"Water", 0}, {"Tea", 0}, {"Juice", 0}}}};
  return v;
}

// A vote, its results, layouts and the chat switches in their wire form,
// byte for byte; and what the client's parser makes of each.
TEST_F(ConfServerTest, ScriptedVotesLayoutsAndChatSwitchesInTheirWireForm) {
  const uint16_t a = Enter("ana", "pw-a");
  const uint16_t b = Enter("bob", "pw-b");
  ASSERT_EQ(0u, client_.Next(a).rfind("<cmd id=\"6602\"", 0));  // Bob came
  constexpr uint32_t kBot = 4242;
  ASSERT_TRUE(server_.EnterScripted(kRoomId, {kBot, "bot", "Robo", 2, true, 1, {0}, 1}));
  for (uint16_t s : {a, b}) ASSERT_EQ(0u, client_.Next(s).rfind("<cmd id=\"6602\"", 0));
  const std::string ana = std::to_string(ana_), bob = std::to_string(bob_);
  // Votes are addressed by a list of the members present, without the participant who sends them.
  const std::string list = "<DstUserList><UserID val=\"" + ana + "\" /><UserID val=\"" + bob + "\" /></DstUserList>";
  ConfMsgParser parser;
  // Takes the frame as it arrived, flag byte included, because undoing the frame is part of the
  // parser's work. That is why one session is read with NextFrame while the other gives the
  // decoded text. Each call has a new sink, so it reports one frame only.
  auto parse = [&](const std::string& frame) {
    ConfScriptedSink sink;
    parser.ProcessMsg(1, reinterpret_cast<const uint8_t*>(frame.data()), static_cast<uint32_t>(frame.size()), &sink);
    return sink;
  };

  servers::conference::Vote vote = ConfLunchVote();
  ASSERT_TRUE(server_.ScriptedStartVote(kRoomId, kBot, vote));
  const std::string start =
      "<cmd id=\"6700\"><SrcUserID val=\"4242\" />" + list +
      "<msg id=\"6739\"><ID val=\"77\" /><Creator val=\"4242\" /><Name val=\"Lunch\" /><Desc val=\"Where &amp; what\" "
      "/><Dura val=\"300\" /><Remem val=\"1\" /><Item><Type val=\"1\" /><Cont val=\"Where?\" /><Opt><Text "
      "val=\"Pizza\" /></Opt><Opt><Text val=\"Sushi\" /></Opt></Item><Item><Type val=\"2\" /><Cont val=\"Drinks?\" "
      "/><Opt><Text val=\"Water\" /></Opt><Opt><Text val=\"Tea\" /></Opt><Opt><Text val=\"Juice\" "
      "/></Opt></Item></msg></cmd>";
  EXPECT_EQ(start, client_.Next(b));
  std::string frame = client_.NextFrame(a);
  EXPECT_EQ(start, DecodeFrame(frame));
  // The starting text has no counts at all, and the parser reports them as 0.
  EXPECT_EQ(std::vector<std::string>{"start 4242 77,4242,Lunch,Where & what,300,1,0,0,0[1:Where?{Pizza:0}{Sushi:0}]"
                                     "[2:Drinks?{Water:0}{Tea:0}{Juice:0}]"},
            parse(frame).calls);

  // The same vote is turned into its result: three users, two of whom voted and one gave up. The
  // second question gets 1 + 2 = 3 choices from two voters.
  vote.items[0].options[1].count = 2;
  vote.items[1].options[0].count = 1;
  vote.items[1].options[2].count = 2;
  vote.userCount = 3;
  vote.voted = 2;
  vote.giveup = 1;
  ASSERT_TRUE(server_.ScriptedVoteResult(kRoomId, kBot, vote));
  // The counts are written now, zeros included. Remem is 0 here although the vote still has
  // remember set, so the results do not carry that setting on.
  const std::string results =
      "<cmd id=\"6700\"><SrcUserID val=\"4242\" />" + list +
      "<msg id=\"6742\"><ID val=\"77\" /><Creator val=\"4242\" /><Name val=\"Lunch\" /><Desc val=\"Where &amp; what\" "
      "/><Dura val=\"300\" /><Remem val=\"0\" /><UserCount val=\"3\" /><Voted val=\"2\" /><Giveup val=\"1\" /><Item><Type "
      "val=\"1\" /><Cont val=\"Where?\" /><Opt><Text val=\"Pizza\" /><Count val=\"0\" /></Opt><Opt><Text val=\"Sushi\" "
      "/><Count val=\"2\" /></Opt></Item><Item><Type val=\"2\" /><Cont val=\"Drinks?\" /><Opt><Text val=\"Water\" "
      "/><Count val=\"1\" /></Opt><Opt><Text val=\"Tea\" /><Count val=\"0\" /></Opt><Opt><Text val=\"Juice\" /><Count "
      "val=\"2\" /></Opt></Item></msg></cmd>";
  EXPECT_EQ(results, client_.Next(b));
  frame = client_.NextFrame(a);
  EXPECT_EQ(results, DecodeFrame(frame));
  EXPECT_EQ(std::vector<std::string>{"results 4242 77,4242,Lunch,Where & what,300,0,3,2,1[1:Where?{Pizza:0}{Sushi:2}]"
                                     "[2:Drinks?{Water:1}{Tea:0}{Juice:2}]"},
            parse(frame).calls);

  // The presenter's layout: the vote the active tab, his camera in the
  // video area; a second screen's area stays with him.
  servers::conference::WindowLayout layout;
  // An area is given as id, screen, style, user data and items; an item as position, type, data
  // and user data. So {0, 5, 77, 0} is position 0 holding type 5 with data 77, the vote's id. On
  // the wire Data comes before Type. The third area is on screen 1 and does not appear in the text
  // expected below.
  layout.areas = {{1, 0, 1, 0, {{0, 5, 77, 0}}}, {2, 0, 2, 4, {{0, 6, kBot, 0}}}, {1, 1, 1, 0, {{0, 1, 9, 0}}}};
  ASSERT_TRUE(server_.ScriptedWndState(kRoomId, kBot, {layout}));
  const std::string v3 =
      "<V3><ScreenID val=\"0\" /><LayoutMode val=\"1\" /><FullDataType val=\"6\" /><FullDataID val=\"0\" "
      "/><FullUserData val=\"0\" /><ValidFullMode val=\"1\" /><DataArea><ID val=\"1\" /><ScreenID val=\"0\" /><Style "
      "val=\"1\" /><UserData val=\"0\" /><Item><Pos val=\"0\" /><Data val=\"77\" /><Type val=\"5\" /><UserData "
      "val=\"0\" /></Item></DataArea><DataArea><ID val=\"2\" /><ScreenID val=\"0\" /><Style val=\"2\" /><UserData "
      "val=\"4\" /><Item><Pos val=\"0\" /><Data val=\"4242\" /><Type val=\"6\" /><UserData val=\"0\" "
      "/></Item></DataArea></V3>";
  EXPECT_EQ("<cmd id=\"6613\">" + v3 + "</cmd>", client_.Next(b));
  ConfScriptedSink seen = parse(client_.NextFrame(a));
  EXPECT_EQ(std::vector<std::string>{"layouts 1 1 1"}, seen.calls);
  ASSERT_EQ(1u, seen.layouts.size());
  ASSERT_EQ(1u, seen.layouts[0].TabArea.Items.size());
  EXPECT_EQ(5u, seen.layouts[0].TabArea.Items[0].Type);
  EXPECT_EQ(77u, seen.layouts[0].TabArea.Items[0].Data);
  // To one member: user data 6754, the others hear nothing.
  ASSERT_TRUE(server_.ScriptedWndState(kRoomId, kBot, {layout}, ana_));
  // Bob is read next only for the layout meant for him, so a copy of this one sent to the whole
  // room would be found there.
  frame = client_.NextFrame(a);
  EXPECT_EQ("<cmd id=\"6700\"><SrcUserID val=\"4242\" /><DstUserID val=\"" + ana + "\" /><msg id=\"6754\">" + v3 +
                "</msg></cmd>",
            DecodeFrame(frame));
  seen = parse(frame);
  EXPECT_EQ(std::vector<std::string>{"user layouts 1"}, seen.calls);
  // A full-size area travels with its style and user data inside FullArea.
  servers::conference::WindowLayout full = layout;
  // Both ids are written to the wire, the 0 as well; it is the client's parser that drops the 0.
  full.fullArea = {2, 0};
  full.fullStyle = 3;
  full.fullUserData = 1;
  ASSERT_TRUE(server_.ScriptedWndState(kRoomId, kBot, {full}, bob_));
  frame = client_.NextFrame(b);
  EXPECT_NE(std::string::npos,
            DecodeFrame(frame).find("<LayoutMode val=\"1\" /><FullArea><Style val=\"3\" /><UserData val=\"1\" /><ID "
                                    "val=\"2\" /><ID val=\"0\" /></FullArea><FullDataType val=\"6\" />"))
      << DecodeFrame(frame);
  seen = parse(frame);
  ASSERT_EQ(1u, seen.layouts.size());
  EXPECT_EQ(std::vector<uint8_t>{2}, seen.layouts[0].FullArea.IDs);  // an id of 0 is none
  EXPECT_FALSE(server_.ScriptedWndState(kRoomId, kBot, {layout}, 999));
  // An empty list of layouts is refused too, not sent as an empty command. The checks around it
  // each break one argument: the receiver, the sender or the room he is in.
  EXPECT_FALSE(server_.ScriptedWndState(kRoomId, kBot, {}));
  EXPECT_FALSE(server_.ScriptedWndState(kRoomId, 999, {layout}));
  EXPECT_FALSE(server_.ScriptedStartVote(kRoomId, 999, vote));
  EXPECT_FALSE(server_.ScriptedVoteResult(801, kBot, vote));

  // The chat switches: only those set travel, to everyone.
  struct Switch {
    // In this order: chat, private chat, public chat. An unset one is left out of the command,
    // which is not the same as sending 0.
    servers::conference::RoomChatSwitches set;
    std::string told;
    std::vector<std::string> parsed;
  } switches[] = {
      {{false, std::nullopt, std::nullopt}, "<EnableChat val=\"0\" />", {"chat 0"}},
      {{std::nullopt, false, true}, "<EnableP2PChat val=\"0\" /><EnablePubChat val=\"1\" />", {"p2p 0", "public 1"}},
      {{true, true, false},
       "<EnableChat val=\"1\" /><EnableP2PChat val=\"1\" /><EnablePubChat val=\"0\" />",
       {"chat 1", "p2p 1", "public 0"}},
  };
  // The rows run one after another on the same room. The last sets chat and private chat to 1 and
  // public chat to 0, and the newcomer below must find just these values.
  for (const Switch& sw : switches) {
    SCOPED_TRACE(sw.told);
    ASSERT_TRUE(server_.SetRoomChat(kRoomId, sw.set));
    EXPECT_EQ("<cmd id=\"6610\">" + sw.told + "</cmd>", client_.Next(b));
    EXPECT_EQ(sw.parsed, parse(client_.NextFrame(a)).calls);
  }
  // With no switch set there is nothing to tell, and room 999 does not exist. Both calls report
  // false and send nothing.
  EXPECT_FALSE(server_.SetRoomChat(kRoomId, {}));
  EXPECT_FALSE(server_.SetRoomChat(999, {true, true, true}));
  // A newcomer's login reply carries the switches as they stand (the room
  // holds three: the participant makes room).
  ASSERT_TRUE(server_.LeaveScripted(kRoomId, kBot));
  for (uint16_t s : {a, b}) EXPECT_EQ("<cmd id=\"6605\"><UserID val=\"4242\" /></cmd>", client_.Next(s));
  uint16_t front = 0;
  const std::string token = FrontToken("cid", "pw-c", kRoomId, &front);
  const uint16_t c = client_.Open(link_, kRoom);
  client_.Send(c, RoomLogin(kRoomId, token));
  const std::string login = client_.Next(c);
  const size_t info = login.find("<RoomInfo>");
  EXPECT_EQ("1", Val(login, "EnableChat", info)) << login;
  EXPECT_EQ("1", Val(login, "EnableP2PChat", info));
  EXPECT_EQ("0", Val(login, "EnablePubChat", info));
  for (uint16_t s : {a, b}) EXPECT_EQ(0u, client_.Next(s).rfind("<cmd id=\"6602\"", 0));
  for (uint16_t s : {a, b}) EXPECT_EQ(0u, client_.Pending(s));
}

// Members' chat lines and user data to the server's own participant reach
// its listener, in order and outside the server's lock; vote answers are
// read as the clients write them.
TEST_F(ConfServerTest, WhatMembersSendTheScriptedParticipantReachesItsListener) {
  // Ana is the only client in the room, so whatever comes back to her is either from the
  // participant or an echo.
  const uint16_t a = Enter("ana", "pw-a");
  constexpr uint32_t kBot = 4242;
  ASSERT_TRUE(server_.EnterScripted(kRoomId, {kBot, "bot", "Robo", 2, true, 1, {0}, 1}));
  ASSERT_EQ(0u, client_.Next(a).rfind("<cmd id=\"6602\"", 0));
  std::mutex lock;
  std::vector<servers::conference::ScriptedMessage> heard;
  // The reply goes out before the test's own lock is taken, so the server is never called with
  // that lock held. Only private lines to the participant are answered; the public one is just
  // recorded.
  server_.SetScriptedListener([&](const servers::conference::ScriptedMessage& m) {
    // The server may be called back from here: a reply to a private line.
    if (m.cmdId == 6512 && m.dstUserId == kBot) server_.ScriptedChat(kRoomId, kBot, "re: " + m.text, m.srcUserId);
    std::lock_guard<std::mutex> g(lock);
    heard.push_back(m);
  });
  const std::string ana = std::to_string(ana_);
  client_.Send(a, "<cmd id=\"6512\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"0\" /><Color val=\"0\" />"
                  "<Text val=\"hi all\" /></cmd>");
  client_.Send(a, "<cmd id=\"6512\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"4242\" /><Color val=\"0\" />"
                  "<Text val=\"psst &amp; hi\" /></cmd>");
  // The listener received the text unescaped and passed it back as plain characters, and the
  // server escaped it again. Her public line before it is not echoed, so this is the first text
  // she gets.
  EXPECT_EQ("<cmd id=\"6612\"><SrcUserID val=\"4242\" /><DstUserID val=\"" + ana +
                "\" /><Color val=\"0\" /><Text val=\"re: psst &amp; hi\" /></cmd>",
            client_.Next(a));
  // Answers as the client writes them: to one user, and one to a list.
  const std::string answer = "<cmd id=\"6700\"><SrcUserID val=\"" + ana +
                             "\" /><DstUserID val=\"4242\" /><msg id=\"6743\"><ID val=\"77\" /><Giveup val=\"0\" /><Ret>"
                             "<Item val=\"0\" /><Sel val=\"1\" /></Ret><Ret><Item val=\"1\" /><Sel val=\"0\" /><Sel "
                             "val=\"2\" /></Ret></msg></cmd>";
  client_.Send(a, answer);
  // The list names the participant twice, and yet the message may reach him just once; the total
  // of five further down would not hold otherwise. It also carries an answer along with Giveup,
  // which has to be dropped.
  client_.Send(a, "<cmd id=\"6700\"><SrcUserID val=\"" + ana + "\" /><DstUserList><UserID val=\"4242\" /><UserID "
                  "val=\"4242\" /></DstUserList><msg id=\"6743\"><ID val=\"78\" /><Giveup val=\"1\" /><Ret><Item "
                  "val=\"0\" /><Sel val=\"1\" /></Ret></msg></cmd>");
  // User data to the room at large is no message to him.
  client_.Send(a, "<cmd id=\"6700\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"0\" /><msg id=\"6748\" /></cmd>");
  client_.Send(a, "<cmd id=\"6700\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"4242\" /><msg id=\"6718\" /></cmd>");
  // Five are due: the public line, the private line, two vote answers and message 6718. The 6748
  // sent to the room at large is not among them, and the table checks the order.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return heard.size() >= 5;
  }));
  server_.SetScriptedListener({});
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(5u, heard.size());
  struct Expect {
    uint32_t dst, cmd, msg;
    std::string text;
  } expect[] = {{0, 6512, 0, "hi all"}, {kBot, 6512, 0, "psst & hi"}, {kBot, 6700, 6743, ""},
                {kBot, 6700, 6743, ""}, {kBot, 6700, 6718, ""}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kRoomId, heard[i].roomId);
    EXPECT_EQ(ana_, heard[i].srcUserId);
    EXPECT_EQ(expect[i].dst, heard[i].dstUserId);
    EXPECT_EQ(expect[i].cmd, heard[i].cmdId);
    EXPECT_EQ(expect[i].msg, heard[i].msgId);
    EXPECT_EQ(expect[i].text, heard[i].text);
  }
  // The three parts put together are the answer exactly as it was sent, so xml keeps the client's
  // text unchanged.
  EXPECT_EQ("<cmd id=\"6700\"><SrcUserID val=\"" + ana + answer.substr(answer.find("\" /><DstUserID")), heard[2].xml);
  // The answers are kept by the server for the participant, apart from the listener, which has
  // been taken off by now. They are kept although this test never started a vote.
  const std::vector<servers::conference::VoteAnswer> answers = server_.ScriptedVoteAnswers(kRoomId, kBot);
  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ(ana_, answers[0].srcUserId);
  EXPECT_EQ(77u, answers[0].voteId);
  EXPECT_FALSE(answers[0].giveup);
  // Each item is the question's index with the options chosen: option 1 for question 0, options 0
  // and 2 for question 1.
  EXPECT_EQ((std::vector<servers::conference::VoteAnswer::Item>{{0, {1}}, {1, {0, 2}}}), answers[0].items);
  EXPECT_EQ(78u, answers[1].voteId);
  EXPECT_TRUE(answers[1].giveup);
  EXPECT_TRUE(answers[1].items.empty());
  // Ana is a client and not a participant the server plays, so no answers are kept for her.
  EXPECT_TRUE(server_.ScriptedVoteAnswers(kRoomId, ana_).empty());
}

// Calls the reader directly, without a running server, so malformed texts can be tried one by one.
TEST(ConfServerVoteAnswer, IsReadAsThePeersWriteIt) {
  using Item = servers::conference::VoteAnswer::Item;
  const std::string head = "<cmd id=\"6700\"><SrcUserID val=\"5\" /><DstUserID val=\"9\" />";
  // Selections stay in the order written, so 2 before 0 gives {2, 0}. A Giveup other than 0, here
  // 2, counts as an abstention and clears the answers. In the last accepted row the Sel without a
  // value is skipped and the 4 beside it kept.
  struct Case {
    const char* what;
    std::string xml;
    bool ok;
    uint32_t voteId;
    bool giveup;
    std::vector<Item> items;
  } cases[] = {
      {"two answers", head + "<msg id=\"6743\"><ID val=\"3\" /><Giveup val=\"0\" /><Ret><Item val=\"1\" /><Sel "
                             "val=\"2\" /><Sel val=\"0\" /></Ret><Ret><Item val=\"0\" /><Sel val=\"1\" /></Ret></msg></cmd>",
       true, 3, false, {{1, {2, 0}}, {0, {1}}}},
      {"Giveup absent counts as 0", head + "<msg id=\"6743\"><ID val=\"3\" /><Ret><Item val=\"0\" /><Sel val=\"0\" "
                                           "/></Ret></msg></cmd>",
       true, 3, false, {{0, {0}}}},
      {"an abstention keeps no answers", head + "<msg id=\"6743\"><ID val=\"3\" /><Giveup val=\"2\" /><Ret><Item "
                                                "val=\"0\" /><Sel val=\"0\" /></Ret></msg></cmd>",
       true, 3, true, {}},
      {"an answer without Item or without Sel is left out",
       head + "<msg id=\"6743\"><ID val=\"3\" /><Giveup val=\"0\" /><Ret><Sel val=\"1\" /></Ret><Ret><Item val=\"1\" "
              "/></Ret><Ret><Item val=\"2\" /><Sel /><Sel val=\"4\" /></Ret></msg></cmd>",
       true, 3, false, {{2, {4}}}},
      {"no vote id", head + "<msg id=\"6743\"><Giveup val=\"0\" /></msg></cmd>", false, 0, false, {}},
      {"another message", head + "<msg id=\"6742\"><ID val=\"3\" /></msg></cmd>", false, 0, false, {}},
      {"no message", head + "</cmd>", false, 0, false, {}},
      {"not XML", "<cmd id=\"6700\"><msg", false, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    servers::conference::VoteAnswer answer;
    // 99 occurs in none of the texts. Finding it unchanged after a refused text shows that the
    // reader writes nothing unless it succeeds.
    answer.voteId = 99;
    ASSERT_EQ(c.ok, ConfServer::ReadVoteAnswer(c.xml, &answer));
    if (!c.ok) {
      EXPECT_EQ(99u, answer.voteId);
      continue;
    }
    EXPECT_EQ(5u, answer.srcUserId);
    EXPECT_EQ(c.voteId, answer.voteId);
    EXPECT_EQ(c.giveup, answer.giveup);
    EXPECT_EQ(c.items, answer.items);
  }
}

}  // namespace

// The telephone gateway: an invitation as the client writes it (6741) is
// answered with 6742, the scripted states follow as 6745 per callee, a
// hang-up (6743) is recorded and answered per number; users with the
// telephone service carry it in their records.
TEST_F(ConfServerTest, ThePhoneGatewayAnswersInvitationsAndRecordsHangups) {
  // Set before Bob logs in, so that his login reply and the entry the others receive already carry
  // the two values.
  server_.SetPhoneRights(bob_, 1, 1);
  // The first value is the result of the invitation, the list holds the call states sent
  // afterwards, in this order.
  server_.SetPhoneGateway({0, {5, 6}});
  const uint16_t a = Enter("ana", "pw-a");
  uint16_t front = 0;
  const std::string token = FrontToken("bob", "pw-b", kRoomId, &front);
  const uint16_t b = client_.Open(link_, kRoom);
  ASSERT_NE(0, b);
  client_.Send(b, RoomLogin(kRoomId, token));
  const std::string login = client_.Next(b);
  EXPECT_EQ("1", Val(login, "CallRight", login.find("<UserInfo>")));
  EXPECT_EQ("1", Val(login, "BuyServer", login.find("<UserInfo>")));
  const std::string bobEntry = client_.Next(a);
  EXPECT_NE(std::string::npos, bobEntry.find("<EnableChat val=\"1\" /><CallRight val=\"1\" /><BuyServer val=\"1\" />"))
      << bobEntry;
  EXPECT_EQ(std::string::npos, client_.Next(b).find("CallRight"));  // Ana has no telephone service
  client_.Send(b, "<cmd id=\"6741\"><CallType val=\"1\" /><ReqCallInfo><CalleeUserID val=\"0\" />"
                  "<CalleeNum val=\"13800000001\" /><CalleeNickName val=\"Anna\" /></ReqCallInfo><ReqCallInfo>"
                  "<CalleeUserID val=\"0\" /><CalleeNum val=\"+442079460958\" /><CalleeNickName val=\"Li\" />"
                  "</ReqCallInfo></cmd>");
  // The client sends 0 as the callee's user id and the gateway fills in its own numbers, from 7001
  // upwards. The nicknames are not repeated.
  EXPECT_EQ("<cmd id=\"6742\"><CallType val=\"1\" /><OprResult val=\"0\" /><ReqCallInfo><CalleeUserID val=\"7001\" />"
            "<CalleeNum val=\"13800000001\" /></ReqCallInfo><ReqCallInfo><CalleeUserID val=\"7002\" />"
            "<CalleeNum val=\"+442079460958\" /></ReqCallInfo></cmd>",
            client_.Next(b));
  // The state is the outer loop: both callees reach state 5 before the first of them goes on to 6.
  for (int state : {5, 6})
    for (const char* number : {"13800000001", "+442079460958"})
      EXPECT_EQ("<cmd id=\"6745\"><CallType val=\"1\" /><CallState val=\"" + std::to_string(state) +
                    "\" /><ReleaseCause val=\"0\" /><CalleeNum val=\"" + number + "\" /></cmd>",
                client_.Next(b));
  // One hang-up command for two numbers brings two replies, one per number, while an invitation
  // for two gets a single reply for both.
  client_.Send(b, "<cmd id=\"6743\"><CallType val=\"1\" /><ReqCallList><CalleeNum val=\"13800000001\" />"
                  "<CalleeNum val=\"+442079460958\" /></ReqCallList></cmd>");
  EXPECT_EQ("<cmd id=\"6744\"><CallType val=\"1\" /><OprResult val=\"0\" /><CalleeNum val=\"13800000001\" /></cmd>",
            client_.Next(b));
  EXPECT_EQ("<cmd id=\"6744\"><CallType val=\"1\" /><OprResult val=\"0\" /><CalleeNum val=\"+442079460958\" /></cmd>",
            client_.Next(b));
  EXPECT_EQ((std::vector<std::string>{"13800000001", "+442079460958"}), server_.PhoneInvitations(kRoomId));
  EXPECT_EQ((std::vector<std::string>{"13800000001", "+442079460958"}), server_.PhoneHangups(kRoomId));
  // A refusing gateway answers with its result and sends no states.
  server_.SetPhoneGateway({12291, {}});
  client_.Send(b, "<cmd id=\"6741\"><CallType val=\"1\" /><ReqCallInfo><CalleeUserID val=\"0\" />"
                  "<CalleeNum val=\"123\" /></ReqCallInfo><ReqCallInfo><CalleeNum val=\"\" /></ReqCallInfo></cmd>");
  // The entry with the empty number is left out of the reply and takes no id. The counting goes on
  // with 7003, so a refused callee uses up an id too.
  EXPECT_EQ("<cmd id=\"6742\"><CallType val=\"1\" /><OprResult val=\"12291\" /><ReqCallInfo><CalleeUserID val=\"7003\" />"
            "<CalleeNum val=\"123\" /></ReqCallInfo></cmd>",
            client_.Next(b));
}

// Answers given in turn: each invitation takes the next one, the last one
// standing for every later invitation.
TEST_F(ConfServerTest, ThePhoneGatewaysAnswersGoInTurnTheLastStanding) {
  // Two answers in a row: a refusal without states, then an acceptance followed by state 5.
  server_.SetPhoneGateways({{12291, {}}, {0, {5}}});
  const uint16_t b = Enter("bob", "pw-b");
  ASSERT_NE(0, b);
  auto invite = [&](const std::string& number) {
    client_.Send(b, "<cmd id=\"6741\"><CallType val=\"1\" /><ReqCallInfo><CalleeUserID val=\"0\" /><CalleeNum val=\"" +
                        number + "\" /></ReqCallInfo></cmd>");
  };
  // The next text of the command, skipping others the room sends (empty
  // when none came).
  auto next = [&](const char* id) {
    // Ends when Next gives up with an empty text, so a reply that never comes shows as an empty
    // string in the expectation and not as an endless loop.
    for (std::string text = client_.Next(b); !text.empty(); text = client_.Next(b))
      if (text.rfind(std::string("<cmd id=\"") + id + "\"", 0) == 0) return text;
    return std::string();
  };
  invite("101");
  std::string rep = next("6742");
  EXPECT_NE(std::string::npos, rep.find("<OprResult val=\"12291\" />")) << rep;
  // 102 takes the second answer, and 103 gets the same one again because it is the last. The state
  // notice follows each accepted invitation.
  for (const char* number : {"102", "103"}) {
    SCOPED_TRACE(number);
    invite(number);
    rep = next("6742");
    EXPECT_NE(std::string::npos, rep.find("<OprResult val=\"0\" />")) << rep;
    const std::string notice = next("6745");
    EXPECT_NE(std::string::npos, notice.find("<CallState val=\"5\" />")) << notice;
  }
  // A single answer replaces the rest of the turn.
  server_.SetPhoneGateways({{0, {5}}, {12291, {}}});
  // Set right after a fresh pair of answers, of which neither may be used: 104 and 105 both get
  // -1. The result may be negative.
  server_.SetPhoneGateway({-1, {}});
  for (const char* number : {"104", "105"}) {
    SCOPED_TRACE(number);
    invite(number);
    rep = next("6742");
    EXPECT_NE(std::string::npos, rep.find("<OprResult val=\"-1\" />")) << rep;
  }
  // Refused invitations are recorded as well as accepted ones, in the order they came.
  EXPECT_EQ((std::vector<std::string>{"101", "102", "103", "104", "105"}), server_.PhoneInvitations(kRoomId));
}

namespace {

TEST_F(ConfServerTest, AnAccountAllowedToInviteIsToldSoInItsRoomLogin) {
  // The sixth value is the permission to invite; accounts added without it do not have it. The
  // account is added while the server is already running and can log in at once.
  server_.AddAccount({"dee", "pw-d", 0, "Dee", 2, true});
  struct Case {
    const char* user;
    const char* password;
    const char* invite;
  };
  // Bob stands for an account without the permission: his empty expectation means the element is
  // missing from the reply, not that it says 0.
  for (const Case& c : {Case{"dee", "pw-d", "1"}, Case{"bob", "pw-b", ""}}) {
    uint16_t front = 0;
    const std::string token = FrontToken(c.user, c.password, kRoomId, &front);
    ASSERT_FALSE(token.empty()) << c.user;
    const uint16_t room = client_.Open(link_, kRoom);
    ASSERT_NE(0, room);
    client_.Send(room, RoomLogin(kRoomId, token));
    const std::string rep = client_.Next(room);
    const size_t user = rep.find("<UserInfo>");
    ASSERT_NE(std::string::npos, user) << rep;
    // The search is limited to the UserInfo section, so an element of the same name elsewhere in
    // the reply could not satisfy it.
    EXPECT_EQ(c.invite, Val(rep.substr(user, rep.find("</UserInfo>") - user), "EnableOnlineInvitation")) << c.user;
  }
}

}  // namespace
