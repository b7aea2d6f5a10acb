// The platform test server, driven by bare session clients on a real session
// manager: each request is a text written by hand from the message
// catalogue, and each reply is compared with the text the catalogue fixes.
#include "servers/platform/platformserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/media/mediaserver.h"
#include "testing/rawsessionclient.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

using servers::media::MediaServer;
using servers::platform::PlatformServer;
using testing_support::WaitUntil;
using Bytes = std::vector<uint8_t>;

constexpr auto kBound = std::chrono::seconds(20);

// A bare platform client: payloads as texts.
class Client : public testing_support::RawSessionClient {
 public:
  explicit Client(IComponentFactory* factory) : RawSessionClient(factory, 0) {}
  uint16_t Open(const std::string& link, uint16_t appId) { return OpenApp(link, appId); }
  bool Send(uint16_t id, const std::string& text) { return SendText(id, text); }
  // The base name is spelled out because the Send declared above hides the base overload, and a
  // byte vector does not convert to a string.
  bool SendBytes(uint16_t id, const Bytes& b) { return RawSessionClient::Send(id, b); }
  std::string Next(uint16_t id) { return NextText(id); }
  std::vector<std::string> Take(uint16_t id, size_t n) { return TakeTexts(id, n); }
  // The tests compare this with 0 at the end to show that no unwanted push is left in a session's
  // queue.
  size_t Pending(uint16_t id) { return Settled(id); }
};

// The arguments are pasted in unescaped, so they must not hold quotes or backslashes. extend_info
// is itself JSON carried as a string: the text sent holds {\"tt\":1}, which the server decodes to
// {"tt":1}.
std::string LoginText(const std::string& user, const std::string& token, const std::string& mutex,
                      const std::string& guid, int force = 0, const std::string& app = "app-1") {
  return "{\"business\":\"BASE\",\"id\":10000,\"app_id\":\"" + app + "\",\"token\":\"" + token + "\",\"user_id\":\"" +
         user + "\",\"protocol_version\":\"0.0.2\",\"company_id\":\"c1\",\"mutex_type\":\"" + mutex +
         "\",\"extend_info\":\"{\\\"tt\\\":1}\",\"force_login\":" + std::to_string(force) +
         ",\"registered_user\":1,\"os_type\":\"ios\",\"client_guid\":\"" + guid + "\"}";
}

// Whole texts are compared, so field order and the lack of spaces matter here. The last three
// arguments describe the login that is in the way and stay empty when there is none to report.
// extend must come already escaped for JSON.
std::string LoginReply(int result, const std::string& guid = "", const std::string& state = "",
                       const std::string& extend = "") {
  return "{\"business\":\"BASE\",\"id\":10001,\"result\":" + std::to_string(result) + ",\"logined_client_guid\":\"" +
         guid + "\",\"logined_custom_state\":\"" + state + "\",\"logined_extend_info\":\"" + extend + "\"}";
}

// The push the other users get when a terminal changes: user is the one who changed, not the
// receiver. The tests expect op 1 after a login or a state change and op 0 after a logout. The
// default extend is what LoginText sends, as it looks once escaped again.
std::string Terminal(const std::string& user, int op, const std::string& mutex, const std::string& state,
                     const std::string& extend = "{\\\"tt\\\":1}") {
  return "{\"business\":\"PS\",\"id\":12123,\"user_id\":\"" + user + "\",\"operation\":" + std::to_string(op) +
         ",\"mutex_type\":\"" + mutex + "\",\"custom_state\":\"" + state + "\",\"extend_info\":\"" + extend + "\"}";
}

// Joined and the tests that send a join by hand share this text, so the groups they check are all
// g1.
const char kJoin[] = "{\"business\":\"GS\",\"id\":14100,\"group_id\":\"g1\"}";
const char kJoinOk[] = "{\"business\":\"GS\",\"id\":14101,\"result\":0}";

// The factory is declared before the client and both servers because they are built with its
// address, and members are destroyed in reverse order. SetUp only fills in the options; the
// platform server starts in StartServer, so a test can change options_ before that call.
class PlatformServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(client_.ok());
    ASSERT_TRUE(media_.Start());
    server_.AddAccount("alice", "app-1", "tok-a");
    server_.AddAccount("bob", "app-1", "tok-b");
    server_.AddAccount("carol", "app-1", "tok-c");
    // Pairs of media type and media id: type 0 and type 1, both with the id "0". The two entries
    // decide how many stream requests follow a join, and GrantOf is asked with the same pairs.
    options_.media = {{0, "0"}, {1, "0"}};
    // Read only after the media server has started. The tests expect this same link in the
    // stream_server fields of the replies.
    options_.streamServer = media_.TcpLink();
    options_.mediaServer = &media_;
  }
  void TearDown() override {
    // The platform server stops first because its options hold a pointer to the media server.
    server_.Stop();
    media_.Stop();
  }
  void StartServer() {
    // ASSERT_TRUE returns from this helper only, not from the test that called it. After a failed
    // start the test goes on with an empty link_ and fails at its first session.
    ASSERT_TRUE(server_.Start(options_));
    link_ = server_.AddrLink();
  }
  // A session logged in as the user (the reply and the others' pushes are
  // taken).
  uint16_t LoggedIn(const std::string& user, const std::string& token, const std::string& mutex = "pc") {
    // The checks here are EXPECT because ASSERT needs a function that returns void. The device
    // guid is made from the name, as in "alice-dev". Only the login reply is read: a session that
    // was logged in earlier still has the push about this user in its queue, and the test must
    // take it before it reads anything else there.
    const uint16_t id = client_.Open(link_, 1);
    EXPECT_NE(id, 0);
    client_.Send(id, LoginText(user, token, mutex, user + "-dev"));
    EXPECT_EQ(client_.Next(id), LoginReply(0));
    // Waits on the server's own state as well, so that a test may query the server right after
    // this returns.
    EXPECT_TRUE(server_.WaitForLogin(user));
    return id;
  }
  // Joins g1 and takes the replies: 14101, 14109 and one 18000 per medium.
  std::vector<std::string> Joined(uint16_t id) {
    client_.Send(id, kJoin);
    // With the two media of SetUp this takes 2 + 2 = 4 texts. Members who joined earlier each get
    // a 14110 about the newcomer, which stays in their queues for the test to take.
    return client_.Take(id, 2 + options_.media.size());
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  Client client_{&factory_};
  servers::media::MediaServer media_{&factory_};
  PlatformServer server_{&factory_};
  PlatformServer::Options options_;
  std::string link_;
};

// The order of the cases matters. No session is closed between them, so the login of the first
// case still holds alice's "pc" place when the sixth case tries it from device d9. The seventh
// uses "mobile", which does not clash.
TEST_F(PlatformServerTest, LoginsAreCheckedScriptedAndConflictsReported) {
  StartServer();
  // Carol's token is right, so the refusal can only come from the script. The last argument is
  // plain JSON and is expected back escaped inside the reply.
  server_.ScriptLogin("carol", 1000006, "other-dev", "8", "{\"tt\":2}");
  struct Case {
    const char* name;
    std::string login;
    std::string reply;
  };
  // A wrong token, a wrong app id and an unknown user all get 1000008, so the reply does not tell
  // which one failed. The conflict case gets 1000010 together with the guid and extend_info of the
  // device already logged in, here d1.
  const Case cases[] = {
      {"account matches", LoginText("alice", "tok-a", "pc", "d1"), LoginReply(0)},
      {"wrong token", LoginText("bob", "tok-x", "pc", "d2"), LoginReply(1000008)},
      {"wrong app id", LoginText("bob", "tok-b", "pc", "d2", 0, "app-2"), LoginReply(1000008)},
      {"no account", LoginText("mallory", "t", "pc", "d3"), LoginReply(1000008)},
      {"scripted with conflict texts", LoginText("carol", "tok-c", "pc", "d4"),
       LoginReply(1000006, "other-dev", "8", "{\\\"tt\\\":2}")},
      {"same terminal kind from another device", LoginText("alice", "tok-a", "pc", "d9"),
       LoginReply(1000010, "d1", "", "{\\\"tt\\\":1}")},
      {"another terminal kind", LoginText("alice", "tok-a", "mobile", "d9"), LoginReply(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t id = client_.Open(link_, 1);
    ASSERT_NE(id, 0);
    client_.Send(id, c.login);
    EXPECT_EQ(client_.Next(id), c.reply);
  }
  // Forcing the login in: the old device is logged out (10004) and the new
  // one accepted.
  const std::vector<PlatformServer::Record> before = server_.Sent(10001);
  // One 10001 per case, seven in all, so before[0] is surely the reply to the first case and its
  // session is the one holding alice's "pc" login.
  ASSERT_EQ(before.size(), std::size(cases));
  const uint16_t first = before[0].sessionId;
  EXPECT_EQ(before[0].userId, "alice");
  const uint16_t id = client_.Open(link_, 1);
  client_.Send(id, LoginText("alice", "tok-a", "pc", "d9", 1));
  EXPECT_EQ(client_.Next(id), LoginReply(0));
  // The 10004 goes to the old session, while the reply just read came on the new one, so the test
  // has to wait for it before it looks at the record.
  ASSERT_TRUE(server_.WaitForSent(10004));
  EXPECT_EQ(server_.Sent(10004)[0].sessionId, first);
  EXPECT_EQ(server_.Sent(10004)[0].text, "{\"business\":\"BASE\",\"id\":10004}");
}

// Alice's session watches while bob's acts. The custom state bob reports with 12006 is kept by the
// server: it is empty in his login push, "8" after the report and still "8" in the push for his
// logout.
TEST_F(PlatformServerTest, LoginLogoutAndForcedLogoutPushTerminalStates) {
  StartServer();
  const uint16_t a = LoggedIn("alice", "tok-a");
  const uint16_t b = LoggedIn("bob", "tok-b", "mobile");
  EXPECT_EQ(client_.Next(a), Terminal("bob", 1, "mobile", ""));
  client_.Send(b, "{\"business\":\"PS\",\"id\":12006,\"custom_state\":\"8\"}");
  EXPECT_EQ(client_.Next(a), Terminal("bob", 1, "mobile", "8"));
  client_.Send(b, "{\"business\":\"BASE\",\"id\":10002}");
  EXPECT_EQ(client_.Next(b), "{\"business\":\"BASE\",\"id\":10003}");
  EXPECT_EQ(client_.Next(a), Terminal("bob", 0, "mobile", "8"));
  EXPECT_FALSE(server_.IsLoggedIn("bob"));

  // True only while the user is logged in, which is why the second call below gives false. The
  // session itself stays open after the 10004, and the same one logs in again further down.
  EXPECT_TRUE(server_.ForceLogout("alice"));
  EXPECT_EQ(client_.Next(a), "{\"business\":\"BASE\",\"id\":10004}");
  EXPECT_FALSE(server_.IsLoggedIn("alice"));
  EXPECT_FALSE(server_.ForceLogout("alice"));
  // Requests without a login are recorded and not answered: the login that
  // follows is the next reply.
  client_.Send(a, kJoin);
  client_.Send(a, LoginText("alice", "tok-a", "pc", "d1"));
  // Had the server answered the join, that answer would be read here first. The join also went out
  // earlier on the same session, so it is already recorded when this reply arrives and the two
  // checks below need no wait.
  EXPECT_EQ(client_.Next(a), LoginReply(0));
  EXPECT_EQ(server_.Received(14100).size(), 1u);
  EXPECT_TRUE(server_.Sent(14101).empty());
}

// Alice joins first and bob second, so each side of the announcement can be seen: the newcomer
// gets a list of those already there, and the member already there gets one push about the
// newcomer.
TEST_F(PlatformServerTest, GroupsAnnounceMembersAndGrantStreams) {
  StartServer();
  const uint16_t a = LoggedIn("alice", "tok-a");
  const uint16_t b = LoggedIn("bob", "tok-b");
  client_.Take(a, 1);  // bob's terminal push
  const std::vector<std::string> ra = Joined(a);
  // The grants are read from the server and put into the expected texts, so the test does not
  // depend on how stream ids and tokens are formed. It only asks that the two media have different
  // streams.
  const PlatformServer::StreamGrant audio = server_.GrantOf("g1", "alice", 0, "0");
  const PlatformServer::StreamGrant video = server_.GrantOf("g1", "alice", 1, "0");
  ASSERT_FALSE(audio.streamId.empty());
  ASSERT_NE(audio.streamId, video.streamId);
  const std::string server = media_.TcpLink();
  // Builds the 18000 that asks a member to publish. It carries the publish token; the subscribe
  // token is handed out only in the 18003 answer to a receiver.
  auto ask = [&](const PlatformServer::StreamGrant& g, int type, const std::string& user) {
    return "{\"business\":\"SS\",\"id\":18000,\"stream_id\":\"" + g.streamId + "\",\"publish_token\":\"" +
           g.publishToken + "\",\"stream_server\":\"" + server + "\",\"media_id\":\"0\",\"media_type\":" +
           std::to_string(type) + ",\"group_id\":\"g1\",\"user_id\":\"" + user + "\",\"send\":1}";
  };
  // The first member finds an empty user_info list, and the two requests come in the order of
  // options_.media.
  EXPECT_EQ(ra, (std::vector<std::string>{kJoinOk, "{\"business\":\"GS\",\"id\":14109,\"user_info\":[]}",
                                          ask(audio, 0, "alice"), ask(video, 1, "alice")}));

  const std::vector<std::string> rb = Joined(b);
  EXPECT_EQ(rb[0], kJoinOk);
  // The list names alice with both of her media and leaves out bob, who is the one joining.
  EXPECT_EQ(rb[1],
            "{\"business\":\"GS\",\"id\":14109,\"user_info\":[{\"user_id\":\"alice\",\"media_info\":"
            "[{\"media_id\":\"0\",\"media_type\":0},{\"media_id\":\"0\",\"media_type\":1}]}]}");
  EXPECT_EQ(rb[2], ask(server_.GrantOf("g1", "bob", 0, "0"), 0, "bob"));
  EXPECT_EQ(client_.Next(a), "{\"business\":\"GS\",\"id\":14110,\"user_id\":\"bob\"}");
  EXPECT_EQ(server_.GroupMembers("g1"), (std::vector<std::string>{"alice", "bob"}));
  // Joining again is answered again (same grants) but announced once.
  EXPECT_EQ(Joined(b), rb);
  EXPECT_EQ(server_.GroupMembers("g1"), (std::vector<std::string>{"alice", "bob"}));

  // Receiving alice's video, and a medium nobody publishes.
  client_.Send(b, "{\"business\":\"SS\",\"id\":18002,\"group_id\":\"g1\",\"user_id\":\"alice\",\"media_type\":1,"
                  "\"media_id\":\"0\",\"recv\":1}");
  EXPECT_EQ(client_.Next(b), "{\"business\":\"SS\",\"id\":18003,\"stream_id\":\"" + video.streamId +
                                 "\",\"subscribe_token\":\"" + video.subscribeToken + "\",\"stream_server\":\"" +
                                 server +
                                 "\",\"media_id\":\"0\",\"media_type\":1,\"group_id\":\"g1\",\"user_id\":\"alice\","
                                 "\"recv\":1,\"result\":0}");
  // Media id "7" is not in the options, so no grant exists. The answer has result 1 and empty
  // stream fields, but still repeats what was asked so that the client can match it.
  client_.Send(b, "{\"business\":\"SS\",\"id\":18002,\"group_id\":\"g1\",\"user_id\":\"alice\",\"media_type\":1,"
                  "\"media_id\":\"7\",\"recv\":1}");
  EXPECT_EQ(client_.Next(b),
            "{\"business\":\"SS\",\"id\":18003,\"stream_id\":\"\",\"subscribe_token\":\"\",\"stream_server\":\"\","
            "\"media_id\":\"7\",\"media_type\":1,\"group_id\":\"g1\",\"user_id\":\"alice\",\"recv\":1,\"result\":1}");
  // Answers and size reports are recorded only.
  client_.Send(a, "{\"business\":\"SS\",\"id\":18001,\"send\":1,\"stream_id\":\"" + audio.streamId +
                      "\",\"result\":0}");
  client_.Send(a, "{\"business\":\"SS\",\"id\":18004,\"stream_id\":\"" + video.streamId +
                      "\",\"width\":640,\"height\":360,\"channel_type\":0,\"report_type\":1}");
  // Waiting for 18004 is enough: 18001 went out before it on the same session and is recorded by
  // then.
  ASSERT_TRUE(server_.WaitForReceived(18004));
  EXPECT_EQ(server_.Received(18001).size(), 1u);

  // Leaving: the reply, then the other member hears of it.
  client_.Send(b, "{\"business\":\"GS\",\"id\":14102}");
  EXPECT_EQ(client_.Next(b), "{\"business\":\"GS\",\"id\":14103,\"result\":0}");
  EXPECT_EQ(client_.Next(a), "{\"business\":\"GS\",\"id\":14111,\"user_id\":\"bob\"}");
  EXPECT_EQ(server_.GroupMembers("g1"), (std::vector<std::string>{"alice"}));

  // Scripted results.
  server_.ScriptJoinResult("bob", 1000001);
  client_.Send(b, kJoin);
  EXPECT_EQ(client_.Next(b), "{\"business\":\"GS\",\"id\":14101,\"result\":1000001}");
  // A refused leave changes nothing: alice is still a member of g1 afterwards.
  server_.ScriptLeaveResult("alice", 1000009);
  client_.Send(a, "{\"business\":\"GS\",\"id\":14102}");
  EXPECT_EQ(client_.Next(a), "{\"business\":\"GS\",\"id\":14103,\"result\":1000009}");
  EXPECT_EQ(server_.GroupMembers("g1"), (std::vector<std::string>{"alice"}));
  EXPECT_EQ(client_.Pending(b), 0u);
}

// Ties the two servers together: the tokens the platform server grants must be the ones the media
// server accepts, each for its own direction.
TEST_F(PlatformServerTest, MediaServerAdmitsOnlyTheGrantedTokens) {
  StartServer();
  const uint16_t a = LoggedIn("alice", "tok-a");
  Joined(a);
  const PlatformServer::StreamGrant g = server_.GrantOf("g1", "alice", 0, "0");
  ASSERT_FALSE(g.publishToken.empty());
  auto tlvLogin = [](uint8_t cmd, const std::string& t1, const std::string& t2) {
    Bytes b;
    // One item is a tag byte, a length of four bytes with the highest first, then the value.
    // item(10, {cmd}) gives 10, 0, 0, 0, 1, cmd.
    auto item = [&](uint8_t tag, const Bytes& v) {
      b.push_back(tag);
      const uint32_t n = static_cast<uint32_t>(v.size());
      b.insert(b.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                         static_cast<uint8_t>(n)});
      b.insert(b.end(), v.begin(), v.end());
    };
    // Texts carry their closing zero, and the length counts it: "conn" becomes five bytes.
    auto text = [](const std::string& s) {
      Bytes v(s.begin(), s.end());
      v.push_back(0);
      return v;
    };
    item(10, {cmd});
    item(20, text(t1));
    item(21, text(t2));
    item(22, text("conn"));
    return b;
  };
  struct Case {
    uint8_t cmd;
    std::string token;
    uint8_t result;
  };
  // Command 10 goes with the publish token and command 12 with the subscribe token. The second
  // case uses a real token of the same stream for the wrong command, so it fails on the kind of
  // token and not on an unknown one.
  const Case cases[] = {{10, g.publishToken, 0},
                        {10, g.subscribeToken, servers::media::MediaServer::kTokenRefused},
                        {12, g.subscribeToken, 0},
                        {12, "sub-forged", servers::media::MediaServer::kTokenRefused}};
  size_t n = 0;
  for (const Case& c : cases) {
    const uint16_t id = client_.Open(media_.TcpLink(), media_.AppId());
    ASSERT_NE(id, 0);
    client_.SendBytes(id, tlvLogin(c.cmd, g.streamId, c.token));
    // Refused logins are counted too, so n goes from 1 to 4. Once the count is reached, the last
    // entry is the login of this case.
    ASSERT_TRUE(media_.WaitForLogins(++n));
    EXPECT_EQ(media_.Logins().back().result, c.result) << c.token;
  }
  // Two logins tried each command, but only the accepted one of each pair counts for the stream.
  EXPECT_EQ(media_.Publishers(g.streamId), 1u);
  EXPECT_EQ(media_.Subscribers(g.streamId), 1u);
}

TEST_F(PlatformServerTest, PresenceComesInPagesCountedFromZero) {
  // Must be set before StartServer, which passes the options to the server.
  options_.pageSize = 2;
  StartServer();
  // Each terminal is its kind, whether it is online, its custom state and its extend_info. Four
  // users at two per page make two pages, and the users keep the order of this table. u4 has no
  // terminals and is still listed, with an empty online_info.
  server_.SetCompany({{"u1", {{"pc", true, "1", "e1"}}},
                      {"u2", {{"pc", false, "", ""}, {"mobile", true, "8", ""}, {"pad", false, "", ""}}},
                      {"alice", {{"pc", false, "", ""}}},
                      {"u4", {}}});
  const uint16_t a = LoggedIn("alice", "tok-a");
  client_.Send(a, "{\"business\":\"PS\",\"id\":12119,\"seq_id\":3}");
  const std::vector<std::string> pages = client_.Take(a, 2);
  EXPECT_EQ(pages[0],
            "{\"business\":\"PS\",\"id\":12120,\"seq_id\":3,\"result\":0,\"member_state_list\":["
            "{\"uid\":\"u1\",\"online_info\":[{\"state\":1,\"mutex_type\":\"pc\",\"custom_state\":\"1\","
            "\"extend_info\":\"e1\"}]},"
            "{\"uid\":\"u2\",\"online_info\":[{\"state\":0,\"mutex_type\":\"pc\",\"custom_state\":\"\",\"extend_info\":"
            "\"\"},{\"state\":1,\"mutex_type\":\"mobile\",\"custom_state\":\"8\",\"extend_info\":\"\"},{\"state\":0,"
            "\"mutex_type\":\"pad\",\"custom_state\":\"\",\"extend_info\":\"\"}]}],"
            "\"page_info\":{\"total_pages\":2,\"cur_page\":0}}");
  // The logged-in terminal overrides the table.
  EXPECT_EQ(pages[1],
            "{\"business\":\"PS\",\"id\":12120,\"seq_id\":3,\"result\":0,\"member_state_list\":["
            "{\"uid\":\"alice\",\"online_info\":[{\"state\":1,\"mutex_type\":\"pc\",\"custom_state\":\"\","
            "\"extend_info\":\"{\\\"tt\\\":1}\"}]},{\"uid\":\"u4\",\"online_info\":[]}],"
            "\"page_info\":{\"total_pages\":2,\"cur_page\":1}}");

  // This form sums up the terminals of each user. Of u2's three only "mobile" is online, so the
  // state is 1, the custom state is that terminal's "8", and mutex_types names it alone. A user
  // the server does not know is answered as offline, not left out.
  client_.Send(a, "{\"business\":\"PS\",\"id\":12002,\"user_ids\":[\"u2\",\"nobody\"],\"seq_id\":4}");
  EXPECT_EQ(client_.Next(a),
            "{\"business\":\"PS\",\"id\":12001,\"seq_id\":4,\"result\":0,\"user_info\":["
            "{\"user_id\":\"u2\",\"state\":1,\"custom_state\":\"8\",\"extend_info\":\"\",\"mutex_types\":[\"mobile\"]},"
            "{\"user_id\":\"nobody\",\"state\":0,\"custom_state\":\"\",\"extend_info\":\"\",\"mutex_types\":[]}],"
            "\"page_info\":{\"total_pages\":1,\"cur_page\":0}}");

  // A user outside the table follows it once logged in: five users, three
  // pages of the user_info form.
  LoggedIn("bob", "tok-b");
  // Takes the push about bob's login, which would otherwise be read as the first page.
  client_.Take(a, 1);
  client_.Send(a, "{\"business\":\"PS\",\"id\":12004,\"seq_id\":5}");
  const std::vector<std::string> all = client_.Take(a, 3);
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    // A search from position 0 that gives 0 means the text starts with this. Only the head and the
    // page count are compared; five users at two per page need three pages, numbered 0 to 2.
    EXPECT_EQ(all[i].rfind("{\"business\":\"PS\",\"id\":12003,\"seq_id\":5,\"result\":0,\"user_info\":[", 0), 0u);
    EXPECT_NE(all[i].find("\"page_info\":{\"total_pages\":3,\"cur_page\":" + std::to_string(i) + "}}"),
              std::string::npos);
  }
  // Bob comes after the four users of the table, so he is alone on the last page.
  EXPECT_NE(all[2].find("{\"user_id\":\"bob\",\"state\":1,"), std::string::npos);
  // An empty company still answers one page.
  server_.SetCompany({});
  client_.Send(a, "{\"business\":\"PS\",\"id\":12002,\"user_ids\":[],\"seq_id\":6}");
  EXPECT_EQ(client_.Next(a),
            "{\"business\":\"PS\",\"id\":12001,\"seq_id\":6,\"result\":0,\"user_info\":[],"
            "\"page_info\":{\"total_pages\":1,\"cur_page\":0}}");
}

// An invitation has two sequence ids. Alice picks 7 for her request, while the callees see 5001,
// given by the server. Callees answer with 5001 and alice gets the result under 7, so the server
// has to translate in both directions.
TEST_F(PlatformServerTest, InvitationsAreRelayedAnsweredAndCancelled) {
  StartServer();
  const uint16_t a = LoggedIn("alice", "tok-a");
  const uint16_t b = LoggedIn("bob", "tok-b");
  const uint16_t c = LoggedIn("carol", "tok-c");
  // Logins push to those already there: alice has heard of bob and carol, bob only of carol.
  client_.Take(a, 2);
  client_.Take(b, 1);
  // Dave is not logged in and the last callee has no user_id. Neither brings alice an error: her
  // next text must be bob's answer.
  client_.Send(a, "{\"business\":\"GS\",\"id\":14000,\"seq_id\":7,\"group_id\":\"g1\",\"callee_info\":["
                  "{\"user_id\":\"bob\"},{\"user_id\":\"carol\"},{\"user_id\":\"dave\"},"
                  "{\"alias_name\":\"phone\",\"alias_value\":\"123\"}],\"extend_info\":\"x\"}");
  const std::string income =
      "{\"business\":\"GS\",\"id\":14002,\"seq_id\":5001,\"user_id\":\"alice\",\"group_id\":\"g1\",\"extend_info\":\"x\"}";
  EXPECT_EQ(client_.Next(b), income);
  EXPECT_EQ(client_.Next(c), income);
  EXPECT_EQ(server_.Invitations(), (std::vector<uint32_t>{5001}));

  // Answers: one from a user who was not invited, one naming the wrong
  // inviter; both dropped. Bob's accept reaches alice with her own seq id.
  client_.Send(a, "{\"business\":\"GS\",\"id\":14003,\"seq_id\":5001,\"user_id\":\"alice\",\"group_id\":\"g1\","
                  "\"operate\":0,\"extend_info\":\"\"}");
  client_.Send(c, "{\"business\":\"GS\",\"id\":14003,\"seq_id\":5001,\"user_id\":\"bob\",\"group_id\":\"g1\","
                  "\"operate\":0,\"extend_info\":\"\"}");
  client_.Send(b, "{\"business\":\"GS\",\"id\":14003,\"seq_id\":5001,\"user_id\":\"alice\",\"group_id\":\"g1\","
                  "\"operate\":0,\"extend_info\":\"ok\"}");
  // If either of the two wrong answers had been relayed, alice could read it here in place of
  // bob's, and the count of 14001 below would be above one.
  EXPECT_EQ(client_.Next(a),
            "{\"business\":\"GS\",\"id\":14001,\"seq_id\":7,\"user_id\":\"bob\",\"result\":0,\"extend_info\":\"ok\"}");
  // A second answer of bob is dropped too; carol is still invited and the
  // cancel reaches her only.
  client_.Send(b, "{\"business\":\"GS\",\"id\":14003,\"seq_id\":5001,\"user_id\":\"alice\",\"group_id\":\"g1\","
                  "\"operate\":1,\"extend_info\":\"\"}");
  // Alice cancels with her own id 7, and carol is told with 5001, the id she knows.
  client_.Send(a, "{\"business\":\"GS\",\"id\":14006,\"seq_id\":7,\"group_id\":\"g1\",\"callee_info\":["
                  "{\"user_id\":\"bob\"},{\"user_id\":\"carol\"}]}");
  EXPECT_EQ(client_.Next(c), "{\"business\":\"GS\",\"id\":14004,\"seq_id\":5001,\"user_id\":\"alice\"}");
  ASSERT_TRUE(server_.WaitForReceived(14006));
  // Four answers were sent: one by alice, one by carol and two by bob. They travel on different
  // sessions, so the test waits until all have arrived before it counts the single 14001.
  ASSERT_TRUE(server_.WaitForReceived(14003, 4));
  EXPECT_EQ(server_.Sent(14001).size(), 1u);
  EXPECT_EQ(client_.Pending(b), 0u);

  // A rejection, and an invitation the platform ends (14008).
  client_.Send(a, "{\"business\":\"GS\",\"id\":14000,\"seq_id\":8,\"group_id\":\"g2\",\"callee_info\":["
                  "{\"user_id\":\"bob\"},{\"user_id\":\"carol\"}],\"extend_info\":\"\"}");
  client_.Take(b, 1);
  client_.Take(c, 1);
  client_.Send(c, "{\"business\":\"GS\",\"id\":14003,\"seq_id\":5002,\"user_id\":\"alice\",\"group_id\":\"g2\","
                  "\"operate\":1,\"extend_info\":\"\"}");
  EXPECT_EQ(client_.Next(a),
            "{\"business\":\"GS\",\"id\":14001,\"seq_id\":8,\"user_id\":\"carol\",\"result\":1,\"extend_info\":\"\"}");
  // Only bob still has this invitation open, so only he gets the 14008; carol's queue is checked
  // to be empty below. An id that was never given out returns false.
  EXPECT_TRUE(server_.EndInvitation(5002));
  EXPECT_EQ(client_.Next(b), "{\"business\":\"GS\",\"id\":14008,\"seq_id\":5002,\"user_id\":\"alice\"}");
  EXPECT_FALSE(server_.EndInvitation(9999));
  EXPECT_EQ(client_.Pending(c), 0u);
}

TEST_F(PlatformServerTest, TextMessagesAreRelayedWithTheirLists) {
  StartServer();
  const uint16_t a = LoggedIn("alice", "tok-a");
  const uint16_t b = LoggedIn("bob", "tok-b");
  const uint16_t c = LoggedIn("carol", "tok-c");
  client_.Take(a, 2);
  client_.Take(b, 1);
  // Each Joined takes the texts of the joining session only. By the order of joining alice is left
  // with two 14110, bob with one and carol with none, and these are taken next so that the reads
  // below begin with messages.
  Joined(a);
  Joined(b);
  Joined(c);
  client_.Take(a, 2);  // 14110 of bob and carol
  client_.Take(b, 1);  // 14110 of carol

  // The relayed text names the sender in src_user_id, where the request named the receiver, and
  // the sender gets a separate result.
  client_.Send(a, "{\"business\":\"SG\",\"id\":11000,\"dst_user_id\":\"bob\",\"msg_id\":1,\"msg\":\"hi\"}");
  EXPECT_EQ(client_.Next(b), "{\"business\":\"SG\",\"id\":11000,\"src_user_id\":\"alice\",\"msg\":\"hi\",\"msg_id\":1}");
  EXPECT_EQ(client_.Next(a), "{\"business\":\"SG\",\"id\":11001,\"result\":0,\"error_info\":\"\"}");
  client_.Send(a, "{\"business\":\"SG\",\"id\":11000,\"dst_user_id\":\"dave\",\"msg_id\":2,\"msg\":\"hi\"}");
  EXPECT_EQ(client_.Next(a), "{\"business\":\"SG\",\"id\":11001,\"result\":1,\"error_info\":\"user offline\"}");
  // Recorded without an answer: alice's next text, in the first case of the loop, must already be
  // a 11007.
  client_.Send(b, "{\"business\":\"SG\",\"id\":11004,\"src_user_id\":\"alice\",\"msg_id\":1}");

  const std::string toAll = "{\"business\":\"SG\",\"id\":11006,\"src_user_id\":\"alice\",\"msg\":\"m\",\"msg_id\":";
  const std::string ok = "{\"business\":\"SG\",\"id\":11007,\"result\":0,\"error_info\":\"\"}";
  struct Case {
    const char* name;
    std::string list;
    bool toBob, toCarol;
  };
  // An empty white list lets nobody through, while a missing one lets everybody through. Strings
  // returns an empty list for both, so it cannot tell these cases apart by itself.
  const Case cases[] = {{"neither list", "", true, true},
                        {"white list", ",\"white_list\":[\"carol\"]", false, true},
                        {"black list", ",\"black_list\":[\"carol\"]", true, false},
                        {"empty white list", ",\"white_list\":[]", false, false}};
  uint32_t msgId = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new id for each case makes a wrong delivery visible later. If bob got message 12 in the
    // white list case, he would read it in the black list case, where 13 is expected.
    ++msgId;
    client_.Send(a, "{\"business\":\"SG\",\"id\":11006,\"group_id\":\"g1\",\"msg_id\":" + std::to_string(msgId) +
                        ",\"msg\":\"m\"" + k.list + "}");
    EXPECT_EQ(client_.Next(a), ok);
    const std::string relayed = toAll + std::to_string(msgId) + "}";
    if (k.toBob) EXPECT_EQ(client_.Next(b), relayed);
    if (k.toCarol) EXPECT_EQ(client_.Next(c), relayed);
  }
  client_.Send(a, "{\"business\":\"SG\",\"id\":11006,\"group_id\":\"g9\",\"msg_id\":20,\"msg\":\"m\"}");
  EXPECT_EQ(client_.Next(a), "{\"business\":\"SG\",\"id\":11007,\"result\":1,\"error_info\":\"not in group\"}");
  client_.Send(c, "{\"business\":\"SG\",\"id\":11010,\"src_user_id\":\"alice\",\"msg_id\":11}");
  ASSERT_TRUE(server_.WaitForReceived(11010));
  EXPECT_EQ(server_.Received(11004).size(), 1u);
  // The last case has no later read to reveal a wrong delivery, so these two checks cover it.
  EXPECT_EQ(client_.Pending(b), 0u);
  EXPECT_EQ(client_.Pending(c), 0u);
}

// The login of a gateway: it names the meeting by guid and the front user by number. The numbers
// used in the tests are not among the accounts of SetUp, so these logins do not go through the
// account check.
std::string GwLogin(const std::string& guid, const std::string& user) {
  return "<cmd id=\"8701\"><Guid val=\"" + guid + "\" /><FrontUserID val=\"" + user +
         "\" /><CheckCode val=\"77\" /><ClientVersion val=\"gwcp\" /></cmd>";
}

// With the default options CpVersion comes back empty, and the server lets the gateway send by
// giving it a channel and a check code in 8705. The next test sets a version and gets 18000 with a
// stream and a token instead.
TEST_F(PlatformServerTest, TypeZeroGatewayEnablesSendingWithChannels) {
  StartServer();
  const std::string guid = "{0a1b2c3d-0000-1111-2222-333344445555}";
  const uint16_t a = client_.Open(link_, 1);
  client_.Send(a, GwLogin(guid, "501"));
  EXPECT_EQ(client_.Next(a), "<cmd id=\"8702\"><Result val=\"0\" /><Guid val=\"" + guid +
                                 "\" /><FrontUserID val=\"501\" /><MixerUserID val=\"7001\" /><CpVersion val=\"\" />"
                                 "</cmd>");
  const PlatformServer::StreamGrant audio = server_.GrantOf(guid, "501", 0, "0");
  ASSERT_NE(audio.channelId, 0u);
  // The stream id is the channel number as decimal text, so the two name the same stream.
  EXPECT_EQ(audio.streamId, std::to_string(audio.channelId));
  EXPECT_EQ(client_.Next(a), "<cmd id=\"8705\"><Guid val=\"" + guid +
                                 "\" /><FrontUserID val=\"501\" /><MediaID val=\"0\" /><MediaType val=\"0\" />"
                                 "<Send val=\"1\" /><ChannelID val=\"" + std::to_string(audio.channelId) +
                                 "\" /><ChannelCheckCode val=\"" + std::to_string(audio.channelCheckCode) +
                                 "\" /></cmd>");
  client_.Take(a, 1);  // video
  server_.ScriptGatewayResult("666", 5);
  const uint16_t refused = client_.Open(link_, 1);
  client_.Send(refused, GwLogin(guid, "666"));
  // Only the start of the reply is compared. The scripted result keeps 666 out of the meeting, and
  // the session is not counted in LoggedInSessions below.
  EXPECT_EQ(client_.Next(refused).rfind("<cmd id=\"8702\"><Result val=\"5\" />", 0), 0u);
  EXPECT_EQ(server_.GroupMembers(guid), (std::vector<std::string>{"501"}));

  const uint16_t b = client_.Open(link_, 1);
  client_.Send(b, GwLogin(guid, "502"));
  // A gateway login brings three texts: the 8702 and one 8705 per medium.
  client_.Take(b, 3);
  // User 502 asks for the audio of 501. The answer holds the same channel and check code that 501
  // was given for sending.
  client_.Send(b, "<cmd id=\"8703\"><Recv val=\"1\" /><MediaType val=\"0\" /><Guid val=\"" + guid +
                      "\" /><MediaID val=\"0\" /><FrontUserID val=\"502\" /><SrcUserID val=\"501\" /></cmd>");
  EXPECT_EQ(client_.Next(b), "<cmd id=\"8704\"><Guid val=\"" + guid +
                                 "\" /><FrontUserID val=\"502\" /><MediaID val=\"0\" /><MediaType val=\"0\" />"
                                 "<SrcUserID val=\"501\" /><ChannelID val=\"" + std::to_string(audio.channelId) +
                                 "\" /><ChannelCheckCode val=\"" + std::to_string(audio.channelCheckCode) +
                                 "\" /><Recv val=\"1\" /><Result val=\"0\" /></cmd>");
  // Recorded only.
  for (const char* id : {"8706", "8707", "8722", "8739"})
    client_.Send(b, std::string("<cmd id=\"") + id + "\"><Result val=\"0\" /></cmd>");
  // The four go out on one session in this order, so once the last is recorded the other three are
  // as well.
  ASSERT_TRUE(server_.WaitForReceived(8739));
  EXPECT_EQ(server_.Received(8706).size() + server_.Received(8707).size() + server_.Received(8722).size(), 3u);

  // The same front user logging in again from a new session replaces the
  // old one in the meeting.
  const uint16_t again = client_.Open(link_, 1);
  client_.Send(again, GwLogin(guid, "502"));
  client_.Take(again, 3);
  EXPECT_EQ(server_.GroupMembers(guid), (std::vector<std::string>{"501", "502"}));
  // The two are the sessions of 501 and the new one of 502. The replaced session no longer counts.
  EXPECT_EQ(server_.LoggedInSessions(), 2u);

  // The 8709 goes to the newer session of 502, and the empty queue of the old one at the end shows
  // it got nothing. The user also leaves the meeting.
  EXPECT_TRUE(server_.SendBye("502"));
  EXPECT_EQ(client_.Next(again), "<cmd id=\"8709\"><Guid val=\"" + guid + "\" /></cmd>");
  EXPECT_EQ(server_.GroupMembers(guid), (std::vector<std::string>{"501"}));
  EXPECT_EQ(client_.Pending(a), 0u);
  EXPECT_EQ(client_.Pending(b), 0u);
}

TEST_F(PlatformServerTest, TypeOneGatewayAsksToPublishAndGrantsStreams) {
  options_.cpVersion = "2.1";
  // Larger than 2147483647, the highest signed 32-bit value, so it shows that the id stays
  // unsigned all the way into the reply.
  options_.mixerUserId = 4000000001u;
  StartServer();
  const std::string guid = "{0a1b2c3d-0000-1111-2222-333344445555}";
  const uint16_t a = client_.Open(link_, 1);
  client_.Send(a, GwLogin(guid, "501"));
  EXPECT_EQ(client_.Next(a), "<cmd id=\"8702\"><Result val=\"0\" /><Guid val=\"" + guid +
                                 "\" /><FrontUserID val=\"501\" /><MixerUserID val=\"4000000001\" />"
                                 "<CpVersion val=\"2.1\" /></cmd>");
  const PlatformServer::StreamGrant video = server_.GrantOf(guid, "501", 1, "0");
  // The first 18000 is for audio; the video one follows and is compared in full.
  client_.Take(a, 1);
  EXPECT_EQ(client_.Next(a), "<cmd id=\"18000\"><StreamID val=\"" + video.streamId + "\" /><PublishToken val=\"" +
                                 video.publishToken + "\" /><StreamServer val=\"" + media_.TcpLink() +
                                 "\" /><MediaID val=\"0\" /><MediaType val=\"1\" /><Send val=\"1\" /></cmd>");
  // A platform member in the same meeting hears of the gateway member.
  const uint16_t p = LoggedIn("alice", "tok-a");
  // JSON members and gateways share one set of groups, with the guid as the group id. The four
  // texts are the 14101, the member list and two stream requests, so joined[1] is the list.
  client_.Send(p, "{\"business\":\"GS\",\"id\":14100,\"group_id\":\"" + guid + "\"}");
  const std::vector<std::string> joined = client_.Take(p, 4);
  EXPECT_NE(joined[1].find("{\"user_id\":\"501\",\"media_info\":"), std::string::npos);

  const uint16_t b = client_.Open(link_, 1);
  client_.Send(b, GwLogin(guid, "502"));
  client_.Take(b, 3);
  client_.Send(b, "<cmd id=\"8715\"><Recv val=\"1\" /><MediaType val=\"1\" /><Guid val=\"" + guid +
                      "\" /><MediaID val=\"0\" /><FrontUserID val=\"502\" /><SrcUserID val=\"501\" /></cmd>");
  // The answer gives the stream of 501 with its subscribe token, where the channel form gives a
  // channel and a check code.
  EXPECT_EQ(client_.Next(b), "<cmd id=\"8716\"><SrcUserID val=\"501\" /><UserID val=\"502\" /><MediaID val=\"0\" />"
                             "<MediaType val=\"1\" /><Result val=\"0\" /><Recv val=\"1\" /><StreamID val=\"" +
                                 video.streamId + "\" /><GroupID val=\"" + guid + "\" /><SubscribeToken val=\"" +
                                 video.subscribeToken + "\" /><StreamServer val=\"" + media_.TcpLink() +
                                 "\" /></cmd>");
  // Caused by the login of 502 above. Each session has its own queue, so it can be read this late.
  EXPECT_EQ(client_.Next(p), "{\"business\":\"GS\",\"id\":14110,\"user_id\":\"502\"}");
}

TEST_F(PlatformServerTest, ScriptedFaults) {
  StartServer();
  const uint16_t a = LoggedIn("alice", "tok-a");
  // No answer to a given id; others are answered and the id is still
  // recorded.
  server_.StopAnswering(14100);
  client_.Send(a, kJoin);
  client_.Send(a, "{\"business\":\"PS\",\"id\":12004,\"seq_id\":1}");
  // The presence request was sent after the join, so reading its answer first shows that the join
  // was passed over.
  EXPECT_EQ(client_.Next(a).rfind("{\"business\":\"PS\",\"id\":12003,", 0), 0u);
  EXPECT_EQ(server_.Received(14100).size(), 1u);
  EXPECT_TRUE(server_.Sent(14101).empty());
  server_.ResumeAnswering(14100);
  client_.Send(a, kJoin);
  EXPECT_EQ(client_.Next(a), kJoinOk);
  // The rest of the join: the member list and two stream requests.
  client_.Take(a, 3);

  // A malformed text to the client, and malformed texts from it.
  EXPECT_TRUE(server_.SendMalformedJson("alice"));
  // The text breaks off after the id key, so a client cannot parse it.
  EXPECT_EQ(client_.Next(a), "{\"business\":\"BASE\",\"id\":");
  // In turn: an object cut short, an id that is a string, an array in place of an object, a
  // command without an id and a command cut short. None may end the session, which the request
  // after the loop checks.
  for (const char* bad : {"{\"business\":\"GS\"", "{\"business\":\"GS\",\"id\":\"14100\"}", "[1,2]", "<cmd>",
                          "<cmd id=\"8701\"><Guid"}) {
    client_.Send(a, bad);
  }
  client_.Send(a, "{\"business\":\"PS\",\"id\":12004,\"seq_id\":2}");
  EXPECT_EQ(client_.Next(a).rfind("{\"business\":\"PS\",\"id\":12003,\"seq_id\":2,", 0), 0u);
  size_t unreadable = 0;
  for (const PlatformServer::Record& r : server_.Records())
    if (!r.sent && r.id == -1) ++unreadable;
  EXPECT_EQ(unreadable, 5u);

  // A dropped session: the client sees it closed, the server forgets it.
  const uint16_t b = LoggedIn("bob", "tok-b");
  client_.Take(a, 1);
  // Alice was in g1, so the drop has to clear her login and her membership and tell bob, just as a
  // logout would. With no session left the second call returns false.
  EXPECT_TRUE(server_.DropSession("alice"));
  EXPECT_TRUE(client_.WaitCode(a, SESSION_EVENT_CLOSED));
  EXPECT_FALSE(server_.IsLoggedIn("alice"));
  EXPECT_EQ(client_.Next(b), Terminal("alice", 0, "pc", ""));
  EXPECT_TRUE(server_.GroupMembers("g1").empty());
  EXPECT_FALSE(server_.DropSession("alice"));

  // A client closing its own session counts as a logout.
  const uint16_t c = LoggedIn("carol", "tok-c");
  EXPECT_EQ(client_.Next(b), Terminal("carol", 1, "pc", ""));
  // No 10002 is sent first, so the server can learn of it only from the session closing.
  client_.Mgr()->CloseSession(c);
  EXPECT_EQ(client_.Next(b), Terminal("carol", 0, "pc", ""));
}

TEST_F(PlatformServerTest, RecordsKeepOneTimeOrder) {
  StartServer();
  const uint16_t a = LoggedIn("alice", "tok-a");
  Joined(a);
  const std::vector<PlatformServer::Record> all = server_.Records();
  // A login and a join as the server sees them, requests and replies in one list. order is counted
  // across both directions and starts at 1.
  const int ids[] = {10000, 10001, 14100, 14101, 14109, 18000, 18000};
  ASSERT_EQ(all.size(), std::size(ids));
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].order, i + 1);
    EXPECT_EQ(all[i].id, ids[i]);
    // Index 0 is the login and index 2 the join, both received; the other five were sent.
    EXPECT_EQ(all[i].sent, i == 1 || i >= 3);
    // This holds for the login request too, although no user was logged in when it arrived.
    EXPECT_EQ(all[i].userId, "alice");
    // Equal times are allowed, since several records can fall in the same millisecond; order is
    // what tells them apart.
    if (i > 0) EXPECT_GE(all[i].atMs, all[i - 1].atMs);
  }
  EXPECT_EQ(all[2].business, "GS");
  EXPECT_EQ(all[2].text, kJoin);
}

}  // namespace
