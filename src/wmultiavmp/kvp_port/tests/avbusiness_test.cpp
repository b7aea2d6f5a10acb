/*
 * Checks AvBusinessImpl from both sides, with a fake connection below it and a recording listener
 * above it. Outgoing requests are compared with the exact JSON or gateway XML that the connection
 * recorded, which depends on the server type and the kind of request. Incoming messages are
 * parsed, handed to the business and compared with the one line that the listener wrote, along
 * with the returned handled flag. A listener has to be set before a message is delivered for its
 * call to be seen, though the handled flag does not depend on one. The last test watches the log
 * instead, to see that stream tokens are masked or left out.
 */
#include "kvp_port/avbusiness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakekvpconnection.h"
#include "kvp_port/kvpmessages.h"

namespace {

using kvp_port::AvBusinessImpl;
using kvp_test::Deliver;
using kvp_test::FakeKvpConnection;

// Keeps null apart from empty in the recorded lines. The difference matters below: a field missing
// from a JSON message arrives as null and prints "(null)", while one missing from a gateway
// command arrives as an empty string and prints nothing.
std::string S(const char* text) { return text ? text : "(null)"; }

// Writes each listener call as one line.
class RecordingAvListener : public nerova::IKvpAvListener {
 public:
  // Fields are joined by single spaces, so an empty string shows up as two spaces in a row. The
  // uint8_t type is promoted to int by std::to_string and prints as a number, not as a character;
  // a bool prints as 0 or 1.
  void OnRecvRep(uint32_t result, const char* src, uint8_t type, const char* mediaId, uint32_t channel,
                 uint32_t check, bool recv) override {
    calls.push_back("RecvRep " + std::to_string(result) + " " + S(src) + " " + std::to_string(type) + " " +
                    S(mediaId) + " " + std::to_string(channel) + " " + std::to_string(check) + " " +
                    std::to_string(recv));
  }
  void OnRecvOperateRep(uint32_t result, const char* src, uint8_t type, const char* mediaId, bool recv,
                        const char* server, const char* stream, const char* token) override {
    calls.push_back("RecvOperateRep " + std::to_string(result) + " " + S(src) + " " + std::to_string(type) + " " +
                    S(mediaId) + " " + std::to_string(recv) + " " + S(server) + " " + S(stream) + " " + S(token));
  }
  void OnSendEnable(uint8_t type, const char* mediaId, uint32_t channel, uint32_t check, bool send) override {
    calls.push_back("SendEnable " + std::to_string(type) + " " + S(mediaId) + " " + std::to_string(channel) + " " +
                    std::to_string(check) + " " + std::to_string(send));
  }
  void OnMediaSendReq(uint8_t type, const char* mediaId, bool send, const char* server, const char* stream,
                      const char* token) override {
    calls.push_back("MediaSendReq " + std::to_string(type) + " " + S(mediaId) + " " + std::to_string(send) + " " +
                    S(server) + " " + S(stream) + " " + S(token));
  }
  void OnPauseRecvRep(uint8_t result, const char* src, uint8_t type, const char* mediaId, bool pause) override {
    calls.push_back("PauseRecvRep " + std::to_string(result) + " " + S(src) + " " + std::to_string(type) + " " +
                    S(mediaId) + " " + std::to_string(pause));
  }
  void OnTick() override { calls.push_back("Tick"); }
  // Calls are kept in order of arrival. Comparing the whole vector with a one-element vector
  // therefore also proves that no second call was made.
  std::vector<std::string> calls;
};

// The server type does not decide the dialect alone. RecvOperate becomes JSON for CP, command 8715
// for KVPGW and 8703 for GW, whereas EnableSend is written as a gateway command even for CP, and
// PauseRecv on CP sends nothing and returns false. Null strings are left out of the command
// altogether: the case with null media and front user ids has no MediaID or FrontUserID element.
TEST(AvBusinessTest, RequestsAreWrittenInTheDialectOfTheServerType) {
  struct Case {
    uint32_t serverType;
    // Held as a callable because each request is made twice, first on a connection that accepts it
    // and then on one that refuses.
    std::function<bool(AvBusinessImpl&)> request;
    bool result;
    const char* expected;  // null: nothing sent
  } cases[] = {
      {nerova::KVP_SERVER_CP, [](AvBusinessImpl& b) { return b.RecvOperate(2, "m1", "g1", "front", 1, "src"); }, true,
       "{\"business\":\"SS\",\"id\":18002,\"group_id\":\"g1\",\"user_id\":\"src\",\"media_type\":2,"
       "\"media_id\":\"m1\",\"recv\":1}"},
      {nerova::KVP_SERVER_KVPGW, [](AvBusinessImpl& b) { return b.RecvOperate(2, "m1", "g1", "front", 1, "src"); },
       true,
       "<cmd id=\"8715\"><Recv val=\"1\" /><MediaType val=\"2\" /><Guid val=\"g1\" /><MediaID val=\"m1\" />"
       "<FrontUserID val=\"front\" /><SrcUserID val=\"src\" /></cmd>"},
      {nerova::KVP_SERVER_GW, [](AvBusinessImpl& b) { return b.RecvOperate(2, "m1", "g1", "front", 0, "src"); }, true,
       "<cmd id=\"8703\"><Recv val=\"0\" /><MediaType val=\"2\" /><Guid val=\"g1\" /><MediaID val=\"m1\" />"
       "<FrontUserID val=\"front\" /><SrcUserID val=\"src\" /></cmd>"},
      {nerova::KVP_SERVER_GW, [](AvBusinessImpl& b) { return b.RecvOperate(2, nullptr, "g1", nullptr, 0, "src"); },
       true,
       "<cmd id=\"8703\"><Recv val=\"0\" /><MediaType val=\"2\" /><Guid val=\"g1\" /><SrcUserID val=\"src\" />"
       "</cmd>"},
      {nerova::KVP_SERVER_CP, [](AvBusinessImpl& b) { return b.ReportStreamSize("st", 640, 360, 1, 2); }, true,
       "{\"business\":\"SS\",\"id\":18004,\"stream_id\":\"st\",\"width\":640,\"height\":360,\"channel_type\":1,"
       "\"report_type\":2}"},
      {nerova::KVP_SERVER_KVPGW, [](AvBusinessImpl& b) { return b.ReportStreamSize("st", 640, 360, 0, 0); }, true,
       "<cmd id=\"8739\"><StreamID val=\"st\" /><Width val=\"640\" /><Height val=\"360\" /><ChannelType val=\"0\" />"
       "<ReportType val=\"0\" /><Result val=\"0\" /></cmd>"},
      {nerova::KVP_SERVER_CP, [](AvBusinessImpl& b) { return b.PauseRecv(1, "m", "g", "f", "s", 1); }, false,
       nullptr},
      {nerova::KVP_SERVER_GW, [](AvBusinessImpl& b) { return b.PauseRecv(1, "m", "g", "f", "s", 1); }, true,
       "<cmd id=\"8707\"><Pause val=\"1\" /><MediaType val=\"1\" /><MediaID val=\"m\" /><Guid val=\"g\" />"
       "<FrontUserID val=\"f\" /><SrcUserID val=\"s\" /></cmd>"},
      {nerova::KVP_SERVER_CP, [](AvBusinessImpl& b) { return b.EnableSend(1, "m", "g", "f", 1); }, true,
       "<cmd id=\"8706\"><Send val=\"1\" /><MediaType val=\"1\" /><MediaID val=\"m\" /><Result val=\"0\" />"
       "<Guid val=\"g\" /><FrontUserID val=\"f\" /></cmd>"},
      {nerova::KVP_SERVER_CP, [](AvBusinessImpl& b) { return b.ReplyMediaSend(0, "st9", 1); }, true,
       "{\"business\":\"SS\",\"id\":18001,\"send\":1,\"stream_id\":\"st9\",\"result\":0}"},
      {nerova::KVP_SERVER_KVPGW, [](AvBusinessImpl& b) { return b.ReplyMediaSend(3, "st9", 0); }, true,
       "<cmd id=\"8722\"><StreamID val=\"st9\" /><Send val=\"0\" /><Result val=\"3\" /></cmd>"},
  };
  // Every case gets a new connection and business, so no state carries over. The index labels a
  // failure, since the callable has no printable form.
  for (size_t i = 0; i < std::size(cases); ++i) {
    FakeKvpConnection conn;
    conn.serverType = cases[i].serverType;
    AvBusinessImpl av(&conn);
    EXPECT_EQ(cases[i].result, cases[i].request(av)) << i;
    if (cases[i].expected) {
      // Comparing the full list, not just its first entry, fails if a request is sent twice or
      // split into several messages.
      EXPECT_EQ(std::vector<std::string>{cases[i].expected}, conn.sent) << i;
    } else {
      EXPECT_TRUE(conn.sent.empty()) << i;
    }
    // A refused send is reported as false in either dialect.
    conn.refuse = true;
    conn.sent.clear();
    // The fake returns E_FAIL before recording anything, so the false has to come from the result
    // of the send. PauseRecv on CP gives false both times, as it does not depend on the connection
    // accepting.
    EXPECT_FALSE(cases[i].request(av)) << i;
  }
}

// Shows how loosely typed JSON fields are read. A media_type of 257 reaches the listener as 1,
// because the type is passed in eight bits (257 - 256). A number such as 2.0 counts as a true send
// flag, but a number written as a string is ignored, so media_type "2" and result "5" both become
// 0. The business name is case-sensitive: "ss" is declined.
TEST(AvBusinessTest, IncomingStreamMessagesReachTheListener) {
  struct Case {
    const char* json;
    // 1 means that the business took the message and 0 that it left it for others. Deliver answers
    // -1 when the text does not parse, so an expected 0 also shows that the message was well
    // formed.
    int32_t handled;
    const char* call;  // null: no call
  } cases[] = {
      {"{\"business\":\"SS\",\"id\":18000,\"stream_id\":\"st1\",\"publish_token\":\"pt\",\"stream_server\":"
       "\"TCP:127.0.0.1:5000;\",\"media_id\":\"m1\",\"media_type\":257,\"group_id\":\"g\",\"user_id\":\"u\","
       "\"send\":1}",
       1, "MediaSendReq 1 m1 1 TCP:127.0.0.1:5000; st1 pt"},
      {"{\"business\":\"SS\",\"id\":18000}", 1, "MediaSendReq 0 (null) 0 (null) (null) (null)"},
      {"{\"business\":\"SS\",\"id\":18000,\"send\":2.0,\"media_type\":\"2\"}", 1,
       "MediaSendReq 0 (null) 1 (null) (null) (null)"},
      {"{\"business\":\"SS\",\"id\":18003,\"stream_id\":\"st2\",\"subscribe_token\":\"sk\",\"stream_server\":"
       "\"TCP:h:1;\",\"media_id\":\"m2\",\"media_type\":2,\"group_id\":\"g\",\"user_id\":\"pub\",\"recv\":1,"
       "\"result\":0}",
       1, "RecvOperateRep 0 pub 2 m2 1 TCP:h:1; st2 sk"},
      {"{\"business\":\"SS\",\"id\":18003,\"result\":5,\"recv\":0}", 1,
       "RecvOperateRep 5 (null) 0 (null) 0 (null) (null) (null)"},
      {"{\"business\":\"SS\",\"id\":18003,\"result\":\"5\"}", 1,
       "RecvOperateRep 0 (null) 0 (null) 0 (null) (null) (null)"},
      {"{\"business\":\"SS\",\"id\":18005}", 0, nullptr},
      {"{\"business\":\"SG\",\"id\":18000}", 0, nullptr},
      {"{\"business\":\"ss\",\"id\":18003}", 0, nullptr},
  };
  for (const auto& c : cases) {
    FakeKvpConnection conn;
    AvBusinessImpl av(&conn);
    RecordingAvListener listener;
    av.SetListener(&listener);
    EXPECT_EQ(c.handled, Deliver(av, c.json)) << c.json;
    if (c.call) {
      EXPECT_EQ(std::vector<std::string>{c.call}, listener.calls) << c.json;
    } else {
      EXPECT_TRUE(listener.calls.empty()) << c.json;
    }
    // Receiving a message sends nothing back by itself, not even for a media send request; the
    // answer is the separate ReplyMediaSend call tested above.
    EXPECT_TRUE(conn.sent.empty());
  }
  // Calls OnJsonMessage directly, without Deliver, so that the business name is certain to be
  // null. The id 18003 would be handled under "SS", so the 0 here is due to the missing name
  // alone.
  FakeKvpConnection conn;
  AvBusinessImpl av(&conn);
  rapidjson::Document d;
  d.Parse("{\"id\":18003}");
  EXPECT_EQ(0, av.OnJsonMessage(nullptr, 18003, d));
}

// Whether a message is handled depends on its business name and id, not on someone listening. If
// it did depend on that, a message for this business would look unclaimed to the caller.
TEST(AvBusinessTest, WithoutListenerStreamMessagesStillCountAsHandled) {
  FakeKvpConnection conn;
  AvBusinessImpl av(&conn);
  EXPECT_EQ(1, Deliver(av, "{\"business\":\"SS\",\"id\":18003,\"stream_id\":\"s\"}"));
  EXPECT_EQ(1, Deliver(av, "{\"business\":\"SS\",\"id\":18000,\"stream_id\":\"s\"}"));
  const std::string text = "<cmd id=\"8704\"><Result val=\"0\"/></cmd>";
  TiXmlElement cmd("cmd");
  ASSERT_TRUE(kvp_port::KvpXml::ParseCmd(reinterpret_cast<const uint8_t*>(text.data()), text.size(), cmd));
  EXPECT_EQ(1, av.OnXmlMessage(cmd));
  av.OnTick();  // nothing to call
  RecordingAvListener listener;
  av.SetListener(&listener);
  av.OnTick();
  // Null detaches the listener. Of the three ticks in this test only the middle one falls while a
  // listener is set, hence the single recorded line.
  av.SetListener(nullptr);
  av.OnTick();
  EXPECT_EQ(std::vector<std::string>{"Tick"}, listener.calls);
}

// The command id selects the reading, and absent fields get defaults. An empty 8704 command
// reports 4294967295, the unsigned form of -1, so a missing Result cannot be mistaken for a result
// of 0. The media type is again cut to eight bits, so 258 arrives as 2. Id 18000 is accepted as a
// command as well as in JSON, while 8702, 8799 and a command without an id are declined.
TEST(AvBusinessTest, GatewayCommandsReachTheListener) {
  struct Case {
    const char* xml;
    int32_t handled;
    const char* call;
  } cases[] = {
      {"<cmd id=\"8704\"><Guid val=\"g\"/><FrontUserID val=\"f\"/><MediaID val=\"m\"/><MediaType val=\"258\"/>"
       "<SrcUserID val=\"s\"/><ChannelID val=\"77\"/><ChannelCheckCode val=\"99\"/><Recv val=\"1\"/>"
       "<Result val=\"0\"/></cmd>",
       1, "RecvRep 0 s 2 m 77 99 1"},
      {"<cmd id=\"8704\"></cmd>", 1, "RecvRep 4294967295  0  0 0 0"},
      {"<cmd id=\"8705\"><Guid val=\"g\"/><FrontUserID val=\"f\"/><MediaID val=\"m\"/><MediaType val=\"1\"/>"
       "<Send val=\"1\"/><ChannelID val=\"5\"/><ChannelCheckCode val=\"6\"/></cmd>",
       1, "SendEnable 1 m 5 6 1"},
      {"<cmd id=\"8708\"><Guid val=\"g\"/><SrcUserID val=\"s\"/><MediaID val=\"m\"/><MediaType val=\"1\"/>"
       "<Pause val=\"1\"/><Result val=\"0\"/></cmd>",
       1, "PauseRecvRep 0 s 1 m 1"},
      {"<cmd id=\"8716\"><SrcUserID val=\"s\"/><UserID val=\"u\"/><MediaID val=\"m\"/><MediaType val=\"2\"/>"
       "<Result val=\"0\"/><Recv val=\"1\"/><StreamID val=\"st\"/><GroupID val=\"g\"/>"
       "<SubscribeToken val=\"tok\"/><StreamServer val=\"TCP:h:2;\"/></cmd>",
       1, "RecvOperateRep 0 s 2 m 1 TCP:h:2; st tok"},
      {"<cmd id=\"18000\"><StreamID val=\"st\"/><PublishToken val=\"ptok\"/><StreamServer val=\"TCP:h:3;\"/>"
       "<MediaID val=\"m\"/><MediaType val=\"1\"/><Send val=\"1\"/></cmd>",
       1, "MediaSendReq 1 m 1 TCP:h:3; st ptok"},
      {"<cmd id=\"8702\"><Result val=\"0\"/></cmd>", 0, nullptr},
      {"<cmd id=\"8799\"/>", 0, nullptr},
      {"<cmd><Result val=\"0\"/></cmd>", 0, nullptr},
  };
  for (const auto& c : cases) {
    FakeKvpConnection conn;
    // One server type serves all the cases, including the stream commands 8716 and 18000, so the
    // business is expected to go by the command id when it reads them.
    conn.serverType = nerova::KVP_SERVER_GW;
    AvBusinessImpl av(&conn);
    RecordingAvListener listener;
    av.SetListener(&listener);
    TiXmlElement cmd("cmd");
    // ParseCmd works on bytes and a length and fills the element given to it. The assertion stops
    // the test at a command that does not parse, because the checks after it would then be
    // meaningless.
    ASSERT_TRUE(kvp_port::KvpXml::ParseCmd(reinterpret_cast<const uint8_t*>(c.xml), std::strlen(c.xml), cmd));
    EXPECT_EQ(c.handled, av.OnXmlMessage(cmd)) << c.xml;
    if (c.call) {
      EXPECT_EQ(std::vector<std::string>{c.call}, listener.calls) << c.xml;
    } else {
      EXPECT_TRUE(listener.calls.empty()) << c.xml;
    }
  }
}

// An overlong field is dropped whole, not cut to fit, and it does not spoil the rest of the
// message: the command is still handled and its short token still arrives.
TEST(AvBusinessTest, OverlongGatewayStreamFieldsAreNotTaken) {
  // 128 characters are already too many for a stream id.
  const std::string longId(128, 'x');
  const std::string xml = "<cmd id=\"8716\"><StreamID val=\"" + longId +
                          "\"/><SubscribeToken val=\"t\"/><Result val=\"0\"/></cmd>";
  FakeKvpConnection conn;
  AvBusinessImpl av(&conn);
  RecordingAvListener listener;
  av.SetListener(&listener);
  TiXmlElement cmd("cmd");
  ASSERT_TRUE(kvp_port::KvpXml::ParseCmd(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), cmd));
  EXPECT_EQ(1, av.OnXmlMessage(cmd));
  // Server and stream are both empty, which leaves three spaces between the recv flag 0 and the
  // token "t". A truncated id would show up there as a run of x.
  EXPECT_EQ(std::vector<std::string>{"RecvOperateRep 0  0  0   t"}, listener.calls);
}

TEST(AvBusinessTest, TokensNeverReachTheLog) {
  // Created first so that the redirected log handle is in place before the business can write, and
  // destroyed last, when it puts the previous handle back.
  kvp_test::AvNetLogCapture log;
  FakeKvpConnection conn;
  AvBusinessImpl av(&conn);
  Deliver(av,
          "{\"business\":\"SS\",\"id\":18000,\"stream_id\":\"st1\",\"publish_token\":\"PUBSECRET\","
          "\"stream_server\":\"srv\",\"media_id\":\"m1\",\"media_type\":1,\"group_id\":\"g\",\"user_id\":\"u\","
          "\"send\":1}");
  Deliver(av,
          "{\"business\":\"SS\",\"id\":18003,\"stream_id\":\"st2\",\"subscribe_token\":\"SUBSECRET\","
          "\"stream_server\":\"srv\",\"media_id\":\"m2\",\"media_type\":1,\"group_id\":\"g\",\"user_id\":\"u\","
          "\"recv\":1,\"result\":0}");
  // The same two kinds of message in their gateway form, since JSON and commands produce different
  // log lines and each has to keep its token out.
  const char* xmls[] = {
      "<cmd id=\"18000\"><StreamID val=\"st3\"/><PublishToken val=\"PUBSECRET\"/><StreamServer val=\"srv\"/>"
      "<MediaID val=\"m\"/><MediaType val=\"1\"/><Send val=\"1\"/></cmd>",
      "<cmd id=\"8716\"><StreamID val=\"st4\"/><SubscribeToken val=\"SUBSECRET\"/><Result val=\"0\"/></cmd>",
  };
  for (const char* x : xmls) {
    TiXmlElement cmd("cmd");
    ASSERT_TRUE(kvp_port::KvpXml::ParseCmd(reinterpret_cast<const uint8_t*>(x), std::strlen(x), cmd));
    av.OnXmlMessage(cmd);
  }
  // These checks matter for the last one: they prove that all four messages were logged, so a
  // count of zero cannot come from a log that stayed silent.
  EXPECT_TRUE(log.Contains("ProcessMediaSendReq_Cp streamid:st1, addr:srv, mediaid:m1, gid:g, srcuid:u, send:1"));
  EXPECT_TRUE(log.Contains(
      "ProcessRecvOperateRep_Cp streamid:st2, addr:srv, mediaid:m2, gid:g, srcuid:u, nRecv:1, result:0"));
  EXPECT_TRUE(log.Contains("Select Stream Server strmID = st3, publishToken = ***, s = [srv], send:1"));
  EXPECT_TRUE(log.Contains("GetStreamRep,Result = 0"));
  // Both token values end in "SECRET", so this one search covers the publish and the subscribe
  // token in every captured line.
  EXPECT_EQ(0, log.Count("SECRET"));
}

}  // namespace
