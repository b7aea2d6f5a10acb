#include "kvp_port/tmsgbusiness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakekvpconnection.h"

namespace {

using kvp_port::TMsgBusinessImpl;
using kvp_test::Deliver;
using kvp_test::FakeKvpConnection;
using Lines = std::vector<std::string>;

std::string S(const char* text) { return text ? text : "(null)"; }

class RecordingTMsgListener : public nerova::IKvpTMsgListener {
 public:
  void OnUserMsg(const char* src, uint32_t id, const char* text) override {
    calls.push_back("User " + S(src) + " " + std::to_string(id) + " " + S(text));
  }
  void OnGroupMsg(const char* src, uint32_t id, const char* text) override {
    calls.push_back("Group " + S(src) + " " + std::to_string(id) + " " + S(text));
  }
  Lines calls;
};

class TMsgBusinessTest : public ::testing::Test {
 protected:
  TMsgBusinessTest() {
    conn.groupId = "grp";
    tmsg.AddListener(&listener);
  }
  FakeKvpConnection conn;
  TMsgBusinessImpl tmsg{&conn};
  RecordingTMsgListener listener;
};

TEST_F(TMsgBusinessTest, SendsAreWrittenByteForByteWithTheirOwnIdCounts) {
  struct Case {
    std::function<HRESULT(TMsgBusinessImpl&, uint32_t*)> send;
    const char* expected;
    uint32_t msgId;
  } cases[] = {
      {[](TMsgBusinessImpl& t, uint32_t* id) { return t.SendUserMsg("200", "hello \"you\"", id); },
       "{\"business\":\"SG\",\"id\":11000,\"dst_user_id\":\"200\",\"msg_id\":1,\"msg\":\"hello \\\"you\\\"\"}", 1},
      {[](TMsgBusinessImpl& t, uint32_t* id) { return t.SendGroupMsg("all", id); },
       "{\"business\":\"SG\",\"id\":11006,\"group_id\":\"grp\",\"msg_id\":1,\"msg\":\"all\"}", 1},
      {[](TMsgBusinessImpl& t, uint32_t* id) { return t.SendGroupMsgToUsers({"1", "2"}, "some", id); },
       "{\"business\":\"SG\",\"id\":11006,\"group_id\":\"grp\",\"msg_id\":2,\"msg\":\"some\",\"white_list\":"
       "[\"1\",\"2\"]}",
       2},
      {[](TMsgBusinessImpl& t, uint32_t* id) { return t.SendGroupMsgExcept({"3"}, "others", id); },
       "{\"business\":\"SG\",\"id\":11006,\"group_id\":\"grp\",\"msg_id\":3,\"msg\":\"others\",\"black_list\":"
       "[\"3\"]}",
       3},
      {[](TMsgBusinessImpl& t, uint32_t* id) { return t.SendGroupMsgToUsers({}, "none", id); },
       "{\"business\":\"SG\",\"id\":11006,\"group_id\":\"grp\",\"msg_id\":4,\"msg\":\"none\"}", 4},
      {[](TMsgBusinessImpl& t, uint32_t* id) { return t.SendGroupMsgExcept({}, nullptr, id); },
       "{\"business\":\"SG\",\"id\":11006,\"group_id\":\"grp\",\"msg_id\":5,\"msg\":\"\"}", 5},
      {[](TMsgBusinessImpl& t, uint32_t* id) { return t.SendUserMsg("201", "again", id); },
       "{\"business\":\"SG\",\"id\":11000,\"dst_user_id\":\"201\",\"msg_id\":2,\"msg\":\"again\"}", 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    uint32_t id = 0;
    conn.sent.clear();
    EXPECT_EQ(S_OK, cases[i].send(tmsg, &id)) << i;
    EXPECT_EQ(Lines{cases[i].expected}, conn.sent) << i;
    EXPECT_EQ(cases[i].msgId, id) << i;
  }
}

TEST_F(TMsgBusinessTest, GroupSendsNeedAJoinedGroup) {
  conn.groupId.clear();
  uint32_t id = 0;
  EXPECT_EQ(2, tmsg.SendGroupMsg("x", &id));
  EXPECT_EQ(2, tmsg.SendGroupMsgToUsers({"1"}, "x", &id));
  EXPECT_EQ(2, tmsg.SendGroupMsgExcept({"1"}, "x", &id));
  EXPECT_EQ(0u, id);
  EXPECT_TRUE(conn.sent.empty());
  // No id was used up.
  conn.groupId = "grp";
  EXPECT_EQ(S_OK, tmsg.SendGroupMsg("x", &id));
  EXPECT_EQ(1u, id);
}

TEST_F(TMsgBusinessTest, FailedSendsAreReportedAsFailures) {
  conn.refuse = true;
  uint32_t id = 0;
  EXPECT_EQ(E_FAIL, tmsg.SendUserMsg("2", "x", &id));
  EXPECT_EQ(E_FAIL, tmsg.SendGroupMsg("x", &id));
  EXPECT_EQ(E_FAIL, tmsg.SendGroupMsgToUsers({"1"}, "x", &id));
  EXPECT_EQ(E_FAIL, tmsg.SendGroupMsgExcept({"1"}, "x", &id));
  EXPECT_EQ(0u, id);
  conn.refuse = false;
  EXPECT_EQ(S_OK, tmsg.SendUserMsg("2", "x", nullptr));
}

TEST_F(TMsgBusinessTest, IncomingTextsReachListenersAndAreAcknowledged) {
  struct Case {
    const char* json;
    const char* call;     // null: none
    const char* receipt;  // null: none
  } cases[] = {
      {"{\"business\":\"SG\",\"id\":11000,\"src_user_id\":\"9\",\"msg\":\"hi\",\"msg_id\":4294967295}",
       "User 9 4294967295 hi", "{\"business\":\"SG\",\"id\":11004,\"src_user_id\":\"9\",\"msg_id\":4294967295}"},
      {"{\"business\":\"SG\",\"id\":11000,\"src_user_id\":\"9\",\"msg\":\"hi\"}", "User 9 0 hi",
       "{\"business\":\"SG\",\"id\":11004,\"src_user_id\":\"9\",\"msg_id\":0}"},
      {"{\"business\":\"SG\",\"id\":11000,\"msg_id\":-1}", "User (null) 0 (null)",
       "{\"business\":\"SG\",\"id\":11004,\"src_user_id\":\"\",\"msg_id\":0}"},
      {"{\"business\":\"SG\",\"id\":11006,\"src_user_id\":\"8\",\"msg\":\"all\",\"msg_id\":12}", "Group 8 12 all",
       "{\"business\":\"SG\",\"id\":11010,\"src_user_id\":\"8\",\"msg_id\":12}"},
      {"{\"business\":\"SG\",\"id\":11001,\"result\":3,\"error_info\":\"offline\"}", nullptr, nullptr},
      {"{\"business\":\"SG\",\"id\":11007,\"result\":0}", nullptr, nullptr},
      {"{\"business\":\"SG\",\"id\":11005}", nullptr, nullptr},
      {"{\"business\":\"XX\",\"id\":11005}", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    listener.calls.clear();
    conn.sent.clear();
    EXPECT_EQ(1, Deliver(tmsg, c.json)) << c.json;
    EXPECT_EQ(c.call ? Lines{c.call} : Lines{}, listener.calls) << c.json;
    EXPECT_EQ(c.receipt ? Lines{c.receipt} : Lines{}, conn.sent) << c.json;
  }
  rapidjson::Document d;
  d.Parse("{}");
  EXPECT_EQ(0, tmsg.OnJsonMessage(nullptr, 11000, d));
}

TEST_F(TMsgBusinessTest, ReceiptsGoOutWithoutListenersAndRefusedOnesAreDropped) {
  tmsg.RemoveListener(&listener);
  EXPECT_EQ(1, Deliver(tmsg, "{\"business\":\"SG\",\"id\":11006,\"src_user_id\":\"8\",\"msg\":\"a\",\"msg_id\":1}"));
  EXPECT_EQ(1u, conn.sent.size());
  EXPECT_TRUE(listener.calls.empty());
  conn.refuse = true;
  EXPECT_EQ(1, Deliver(tmsg, "{\"business\":\"SG\",\"id\":11000,\"src_user_id\":\"8\",\"msg\":\"a\",\"msg_id\":1}"));
  EXPECT_EQ(E_INVALIDARG, tmsg.AddListener(nullptr));
  EXPECT_EQ(E_INVALIDARG, tmsg.RemoveListener(nullptr));
}

TEST_F(TMsgBusinessTest, TextsNeverReachTheLog) {
  kvp_test::AvNetLogCapture log;
  tmsg.SendUserMsg("2", "SECRETTEXT", nullptr);
  conn.groupId.clear();
  tmsg.SendGroupMsg("SECRETTEXT", nullptr);
  Deliver(tmsg, "{\"business\":\"SG\",\"id\":11000,\"src_user_id\":\"8\",\"msg\":\"SECRETTEXT\",\"msg_id\":1}");
  Deliver(tmsg, "{\"business\":\"SG\",\"id\":11001,\"result\":3,\"error_info\":\"offline\"}");
  Deliver(tmsg, "{\"business\":\"SG\",\"id\":11007,\"result\":4,\"error_info\":\"gone\"}");
  EXPECT_TRUE(log.Contains("fail gropuid is empty"));
  EXPECT_TRUE(log.Contains("send singlemsg error result:3, info:offline"));
  EXPECT_TRUE(log.Contains("send groupmsg error result:4, info:gone"));
  EXPECT_EQ(0, log.Count("SECRETTEXT"));
}

}  // namespace
