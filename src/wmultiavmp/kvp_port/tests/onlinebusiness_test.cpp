/*
 * Drives OnlineBusinessImpl from both ends and compares what comes out as text. Requests end up as
 * JSON in the fake connection's sent list, while Deliver feeds in server messages whose effects
 * reach a listener that records one line per callback. Between the two lie the tables of open
 * invitations: outgoing ones are found by sequence id, incoming ones by inviter and id. Sending or
 * receiving an invitation adds an entry, and an answer, a cancel, a reset or enough calls of
 * OnTick removes it. Time passes only through OnTick, so expiry is exact and needs no waiting.
 */
#include "kvp_port/onlinebusiness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakekvpconnection.h"
#include "kvp_port/avbusiness.h"
#include "kvp_port/tmsgbusiness.h"

namespace {

using kvp_port::OnlineBusinessImpl;
using kvp_test::Deliver;
using kvp_test::FakeKvpConnection;

// Building a std::string from a null pointer is undefined, and the marker also keeps null apart
// from an empty string in the recorded lines.
std::string S(const char* text) { return text ? text : "(null)"; }

// One terminal prints as type/online/custom state, giving for example "[100 pc/1/1]". No users
// give an empty string, which is why such Refresh lines show two blanks in a row.
std::string Users(const std::vector<nerova::KvpUserOnline>& users) {
  std::string out;
  for (const auto& u : users) {
    out += "[" + u.userId;
    for (const auto& t : u.terminals) out += " " + t.mutexType + "/" + std::to_string(t.online) + "/" + t.customState;
    out += "]";
  }
  return out;
}

// The arguments are copied into text during the callback, so nothing depends on how long the
// passed pointers and references stay valid.
class RecordingOnlineListener : public nerova::IKvpOnlineListener {
 public:
  void OnRefreshOnlineResult(uint16_t code, uint32_t seqId, const std::vector<nerova::KvpUserOnline>& users,
                             int32_t total, int32_t current) override {
    Add("Refresh " + std::to_string(code) + " " + std::to_string(seqId) + " " + Users(users) + " " +
        std::to_string(total) + " " + std::to_string(current));
  }
  void OnInviteIncome(const char* inviter, uint32_t id, const char* group, const char* extend) override {
    Add("Income " + S(inviter) + " " + std::to_string(id) + " " + S(group) + " " + S(extend));
  }
  void OnInviteAccepted(const char* user, uint32_t seq, const char* extend) override {
    Add("Accepted " + S(user) + " " + std::to_string(seq) + " " + S(extend));
  }
  void OnInviteRejected(const char* user, uint32_t seq, int32_t reason, const char* extend) override {
    Add("Rejected " + S(user) + " " + std::to_string(seq) + " " + std::to_string(reason) + " " + S(extend));
  }
  void OnInviteCanceled(const char* inviter, uint32_t id, int32_t reason) override {
    Add("Canceled " + S(inviter) + " " + std::to_string(id) + " " + std::to_string(reason));
  }
  void OnUserTerminalStateChanged(const char* user, const nerova::KvpTerminalState& s) override {
    Add("Terminal " + S(user) + " " + s.mutexType + " " + std::to_string(s.online) + " " + s.customState + " " +
        s.extendInfo);
  }
  // The line is stored before the hook runs, so calls that the hook sets off are recorded after
  // the one that caused them.
  void Add(const std::string& line) {
    calls.push_back(line);
    if (onCall) onCall(line);
  }
  // Taking the lines also empties the list, so the next check sees just what happened since.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::string> calls;
  // Empty unless a test sets it; it lets a test call back into the business object from inside a
  // callback.
  std::function<void(const std::string&)> onCall;
};

class OnlineBusinessTest : public ::testing::Test {
 protected:
  OnlineBusinessTest() { online.AddListener(&listener); }
  // Invitations last 90 ticks and end in the 91st, so tests pass 90 and then 1 to hit the edge.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) online.OnTick();
  }
  // Declared before online, which takes its address, so the connection is built first and
  // destroyed last.
  FakeKvpConnection conn;
  OnlineBusinessImpl online{&conn};
  RecordingOnlineListener listener;
};

using Lines = std::vector<std::string>;

// The cases share one object and depend on their order. The sequence ids 1 to 5 run on through
// refreshes and invitations alike, and the first CancelInvite finds group g1 because an earlier
// case sent invitation 4 with it. Cancelling the unknown 77 still sends, with an empty group.
TEST_F(OnlineBusinessTest, RequestsAreWrittenByteForByte) {
  struct Case {
    std::function<HRESULT(OnlineBusinessImpl&, uint32_t*)> request;
    const char* expected;
    uint32_t seqId;  // written to the out value; 0: none
  } cases[] = {
      {[](OnlineBusinessImpl& o, uint32_t* s) { return o.RefreshUserOnline({"100", "200"}, s); },
       "{\"business\":\"PS\",\"id\":12002,\"user_ids\":[\"100\",\"200\"],\"seq_id\":1}", 1},
      {[](OnlineBusinessImpl& o, uint32_t* s) { return o.RefreshCompanyOnline(s); },
       "{\"business\":\"PS\",\"id\":12119,\"seq_id\":2}", 2},
      {[](OnlineBusinessImpl& o, uint32_t* s) { return o.RefreshAllOnline(s); },
       "{\"business\":\"PS\",\"id\":12004,\"seq_id\":3}", 3},
      {[](OnlineBusinessImpl& o, uint32_t*) { return o.SetCustomState("1"); },
       "{\"business\":\"PS\",\"id\":12006,\"custom_state\":\"1\"}", 0},
      {[](OnlineBusinessImpl& o, uint32_t* s) {
         // Users and aliases go into one callee_info array, users first, each kind with its own
         // member names.
         return o.Invite({"100", "200"}, {{"phone", "555"}}, "g1", "{\"version\":\"1.0\"}", s);
       },
       "{\"business\":\"GS\",\"id\":14000,\"seq_id\":4,\"group_id\":\"g1\",\"callee_info\":[{\"user_id\":\"100\"},"
       "{\"user_id\":\"200\"},{\"alias_name\":\"phone\",\"alias_value\":\"555\"}],"
       "\"extend_info\":\"{\\\"version\\\":\\\"1.0\\\"}\"}",
       4},
      {[](OnlineBusinessImpl& o, uint32_t* s) { return o.Invite({}, {}, "g2", nullptr, s); },
       "{\"business\":\"GS\",\"id\":14000,\"seq_id\":5,\"group_id\":\"g2\",\"callee_info\":[],\"extend_info\":\"\"}",
       5},
      {[](OnlineBusinessImpl& o, uint32_t*) { return o.CancelInvite({"100"}, {{"mail", "a@b"}}, 4); },
       "{\"business\":\"GS\",\"id\":14006,\"seq_id\":4,\"group_id\":\"g1\",\"callee_info\":[{\"user_id\":\"100\"},"
       "{\"alias_name\":\"mail\",\"alias_value\":\"a@b\"}]}",
       0},
      {[](OnlineBusinessImpl& o, uint32_t*) { return o.CancelInvite({"100"}, {}, 77); },
       "{\"business\":\"GS\",\"id\":14006,\"seq_id\":77,\"group_id\":\"\",\"callee_info\":[{\"user_id\":\"100\"}]}",
       0},
      {[](OnlineBusinessImpl& o, uint32_t*) { return o.AcceptInvite("300", 9, nullptr); },
       "{\"business\":\"GS\",\"id\":14003,\"seq_id\":9,\"user_id\":\"300\",\"group_id\":\"\",\"operate\":0,"
       "\"extend_info\":\"\"}",
       0},
      {[](OnlineBusinessImpl& o, uint32_t*) { return o.RejectInvite("300", 9, "busy"); },
       "{\"business\":\"GS\",\"id\":14003,\"seq_id\":9,\"user_id\":\"300\",\"group_id\":\"\",\"operate\":1,"
       "\"extend_info\":\"busy\"}",
       0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Stays 0 for requests that hand out no id, which is what seqId 0 in the table checks.
    uint32_t seq = 0;
    conn.sent.clear();
    EXPECT_EQ(S_OK, cases[i].request(online, &seq)) << i;
    // Comparing the whole list also proves that one request sends exactly one message.
    EXPECT_EQ(Lines{cases[i].expected}, conn.sent) << i;
    EXPECT_EQ(cases[i].seqId, seq) << i;
  }
  EXPECT_TRUE(listener.calls.empty());
}

TEST_F(OnlineBusinessTest, EmptyRefreshSendsNothingAndUsesNoId) {
  uint32_t seq = 55;
  // S_FALSE still passes SUCCEEDED, so a caller that waits for a reply has to tell it from S_OK.
  // The out value is left alone.
  EXPECT_EQ(S_FALSE, online.RefreshUserOnline({}, &seq));
  EXPECT_EQ(55u, seq);
  EXPECT_TRUE(conn.sent.empty());
  EXPECT_EQ(S_OK, online.RefreshAllOnline(&seq));
  // The id is 1, so the empty refresh before it took none from the counter.
  EXPECT_EQ(1u, seq);
  EXPECT_EQ(S_OK, online.RefreshAllOnline(nullptr));
}

TEST_F(OnlineBusinessTest, FailedSendsAreReturnedAndLeaveNoInvitation) {
  conn.refuse = true;
  uint32_t seq = 0;
  EXPECT_EQ(E_FAIL, online.RefreshUserOnline({"1"}, &seq));
  EXPECT_EQ(E_FAIL, online.RefreshCompanyOnline(&seq));
  EXPECT_EQ(E_FAIL, online.SetCustomState("2"));
  // An invitation that was never sent must not stay in the table, or its invitee would be reported
  // as rejected once it expired.
  EXPECT_EQ(E_FAIL, online.Invite({"1"}, {}, "g", nullptr, &seq));
  // The out value is not written on failure, so callers cannot take it for the id of a running
  // request.
  EXPECT_EQ(0u, seq);
  EXPECT_EQ(0u, online.OutgoingCount());
  EXPECT_EQ(E_FAIL, online.AcceptInvite("1", 1, nullptr));
  EXPECT_EQ(E_FAIL, online.CancelInvite({"1"}, {}, 1));
  // The failed invitation reports nothing later, not even at expiry.
  Ticks(100);
  EXPECT_TRUE(listener.calls.empty());
}

// A result that is missing or not 0 is reported as code 302 without users, and an unreadable
// seq_id as 4097. Replies are not matched against earlier requests: none was sent here, yet all of
// them are reported.
TEST_F(OnlineBusinessTest, PresenceRepliesReportPagesSoThatEveryRefreshEnds) {
  struct Case {
    const char* json;
    // If the current page is not below the total, the total is raised to one more than it: total 2
    // with page 2 becomes "3 2", a last page. Without a usable current page the reply counts as
    // page 0 of 1, even when it names a total of 4.
    const char* call;
  } cases[] = {
      {"{\"business\":\"PS\",\"id\":12001,\"seq_id\":3,\"result\":0,\"user_info\":[{\"user_id\":\"100\","
       "\"state\":1,\"custom_state\":\"1\",\"mutex_types\":[\"pc\"]}],\"page_info\":{\"total_pages\":3,"
       "\"cur_page\":1}}",
       "Refresh 0 3 [100 pc/1/1] 3 1"},
      {"{\"business\":\"PS\",\"id\":12003,\"seq_id\":4,\"result\":0,\"user_info\":[]}", "Refresh 0 4  1 0"},
      {"{\"business\":\"PS\",\"id\":12005,\"seq_id\":-1,\"result\":7}", "Refresh 302 4097  1 0"},
      // Page info that could never end a refresh (pages count from 0, the
      // last has current = total - 1) makes the reply its own last page.
      {"{\"business\":\"PS\",\"id\":12001,\"seq_id\":5,\"result\":0,\"page_info\":{}}", "Refresh 0 5  1 0"},
      {"{\"business\":\"PS\",\"id\":12001,\"seq_id\":5,\"result\":0,\"page_info\":{\"total_pages\":4}}",
       "Refresh 0 5  1 0"},
      {"{\"business\":\"PS\",\"id\":12001,\"seq_id\":5,\"result\":0,\"page_info\":{\"cur_page\":2}}",
       "Refresh 0 5  3 2"},
      {"{\"business\":\"PS\",\"id\":12001,\"seq_id\":5,\"result\":0,\"page_info\":{\"total_pages\":2,"
       "\"cur_page\":2}}",
       "Refresh 0 5  3 2"},
      {"{\"business\":\"PS\",\"id\":12001,\"seq_id\":5,\"result\":0,\"page_info\":{\"total_pages\":0,"
       "\"cur_page\":-1}}",
       "Refresh 0 5  1 0"},
      {"{\"business\":\"PS\",\"id\":12001,\"seq_id\":5,\"page_info\":[1,2]}", "Refresh 302 5  1 0"},
      {"{\"business\":\"PS\",\"id\":12120,\"seq_id\":6,\"result\":0,\"member_state_list\":[{\"uid\":\"7\","
       "\"online_info\":[{\"state\":1,\"mutex_type\":\"pc\",\"custom_state\":\"2\"},{\"state\":2,"
       "\"mutex_type\":\"phone\"}]}],\"page_info\":{\"total_pages\":2,\"cur_page\":0}}",
       "Refresh 0 6 [7 pc/1/2 phone/0/] 2 0"},
      {"{\"business\":\"PS\",\"id\":12120,\"seq_id\":6,\"result\":1,\"user_info\":[{\"user_id\":\"1\"}]}",
       "Refresh 302 6  1 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(1, Deliver(online, c.json)) << c.json;
    // Failures are reported too, so a caller waiting for the last page does not wait forever.
    EXPECT_EQ(Lines{c.call}, listener.Take()) << c.json;
  }
}

// Operations 1 and 2 both report the terminal as online and 0 as offline; any other or missing
// operation is dropped. The user id and the terminal type have to be strings, while a missing
// custom state or extend info is reported as empty.
TEST_F(OnlineBusinessTest, TerminalEvents) {
  struct Case {
    const char* fields;
    const char* call;  // null: nothing reported
  } cases[] = {
      {"\"user_id\":\"9\",\"operation\":1,\"mutex_type\":\"pc\",\"custom_state\":\"1\",\"extend_info\":\"{}\"",
       "Terminal 9 pc 1 1 {}"},
      {"\"user_id\":\"9\",\"operation\":2,\"mutex_type\":\"phone\"", "Terminal 9 phone 1  "},
      {"\"user_id\":\"9\",\"operation\":0,\"mutex_type\":\"pc\"", "Terminal 9 pc 0  "},
      {"\"user_id\":\"9\",\"operation\":3,\"mutex_type\":\"pc\"", nullptr},
      {"\"user_id\":\"9\",\"mutex_type\":\"pc\"", nullptr},
      {"\"user_id\":\"9\",\"operation\":1", nullptr},
      {"\"operation\":1,\"mutex_type\":\"pc\"", nullptr},
      {"\"user_id\":9,\"operation\":1,\"mutex_type\":\"pc\"", nullptr},
  };
  for (const auto& c : cases) {
    const std::string json = std::string("{\"business\":\"PS\",\"id\":12123,") + c.fields + "}";
    // The message counts as handled, with a return value of 1, even when its content is dropped.
    EXPECT_EQ(1, Deliver(online, json)) << json;
    EXPECT_EQ(c.call ? Lines{c.call} : Lines{}, listener.Take()) << json;
  }
}

// A return value of 0 tells the caller that the message was not taken. The id alone does not
// decide: 12001 with a null business is refused as well.
TEST_F(OnlineBusinessTest, OtherIdsAndNullBusinessAreNotHandled) {
  EXPECT_EQ(0, Deliver(online, "{\"business\":\"PS\",\"id\":12007}"));
  EXPECT_EQ(0, Deliver(online, "{\"business\":\"GS\",\"id\":14101,\"result\":0}"));
  rapidjson::Document d;
  d.Parse("{\"seq_id\":1}");
  EXPECT_EQ(0, online.OnJsonMessage(nullptr, 12001, d));
  EXPECT_TRUE(listener.calls.empty());
}

// The texts are inserted without JSON escaping, so user and extend must not hold quotes or
// backslashes.
std::string Answer(uint32_t seq, const char* user, int result, const char* extend = "x") {
  return "{\"business\":\"GS\",\"id\":14001,\"seq_id\":" + std::to_string(seq) + ",\"user_id\":\"" + user +
         "\",\"result\":" + std::to_string(result) + ",\"extend_info\":\"" + extend + "\"}";
}

TEST_F(OnlineBusinessTest, AnswersToOwnInvitationsComeOnlyFromInvitees) {
  uint32_t seq = 0;
  ASSERT_EQ(S_OK, online.Invite({"A", "B", "C"}, {}, "g", nullptr, &seq));
  EXPECT_EQ(1, Deliver(online, Answer(seq, "A", 0, "ok")));
  EXPECT_EQ(1, Deliver(online, Answer(seq, "B", 1)));
  EXPECT_EQ(1, Deliver(online, Answer(seq, "C", 5)));
  // Result 0 accepts. Result 1 rejects with reason 0, and another value such as 5 rejects with
  // reason 1; reason 2 is kept for invitations that run out of time.
  EXPECT_EQ((Lines{"Accepted A 1 ok", "Rejected B 1 0 x", "Rejected C 1 1 x"}), listener.Take());
  // Dropped: a second answer, a user never invited, an unknown invitation.
  EXPECT_EQ(1, Deliver(online, Answer(seq, "A", 1)));
  // D was never invited and the invitation has no alias, so the answer cannot belong to it.
  EXPECT_EQ(1, Deliver(online, Answer(seq, "D", 0)));
  EXPECT_EQ(1, Deliver(online, Answer(99, "A", 0)));
  // Without a seq_id the message reads as 4097, which matches no invitation.
  EXPECT_EQ(1, Deliver(online, "{\"business\":\"GS\",\"id\":14001,\"user_id\":\"A\",\"result\":0}"));
  EXPECT_TRUE(listener.Take().empty());
  // All answered: nothing is left to report at expiry.
  Ticks(91);
  EXPECT_TRUE(listener.Take().empty());
  EXPECT_EQ(0u, online.OutgoingCount());
}

// The user behind a phone number is not known when inviting, so an invitation with an alias
// accepts an answer from an id it does not list. The second answer from Z is still dropped as a
// repeat.
TEST_F(OnlineBusinessTest, AliasInviteesAnswerUnderTheirUserIds) {
  uint32_t seq = 0;
  ASSERT_EQ(S_OK, online.Invite({"A"}, {{"phone", "555"}}, "g", nullptr, &seq));
  Deliver(online, Answer(seq, "Z", 0));
  Deliver(online, Answer(seq, "Z", 0));
  EXPECT_EQ((Lines{"Accepted Z 1 x"}), listener.Take());
}

// The limit is counted from each invitation's own start. A has answered, so B alone is reported,
// with reason 2 and an empty extend text, which leaves the blank at the end of the line.
TEST_F(OnlineBusinessTest, UnansweredInviteesAreRejectedAfter90Ticks) {
  uint32_t first = 0;
  uint32_t second = 0;
  ASSERT_EQ(S_OK, online.Invite({"B", "A"}, {}, "g", nullptr, &first));
  Ticks(10);
  ASSERT_EQ(S_OK, online.Invite({"C"}, {}, "g", nullptr, &second));
  Deliver(online, Answer(first, "A", 0));
  listener.Take();
  Ticks(80);
  // The first invitation is now 10 + 80 = 90 ticks old, which is still within the limit.
  EXPECT_TRUE(listener.Take().empty());
  Ticks(1);  // 91 ticks old
  EXPECT_EQ((Lines{"Rejected B 1 2 "}), listener.Take());
  // The later invitation was not aged in the tick that expired the first.
  Ticks(10);
  // The second one was 80 ticks old after tick 90, stood still in tick 91 and is now at 90. It
  // therefore ends in tick 102, not 101.
  EXPECT_TRUE(listener.Take().empty());
  Ticks(1);
  EXPECT_EQ((Lines{"Rejected C 2 2 "}), listener.Take());
  EXPECT_EQ(0u, online.OutgoingCount());
}

// Builds the message that announces an invitation from inviter; as in Answer, the texts must need
// no escaping.
std::string Income(uint32_t id, const char* inviter, const char* group) {
  return "{\"business\":\"GS\",\"id\":14002,\"seq_id\":" + std::to_string(id) + ",\"user_id\":\"" + inviter +
         "\",\"group_id\":\"" + group + "\",\"extend_info\":\"e\"}";
}

// Serves both messages that end an incoming invitation, 14004 and 14008, which differ in the
// reason reported.
std::string Ended(int32_t msgId, uint32_t id, const char* inviter) {
  return "{\"business\":\"GS\",\"id\":" + std::to_string(msgId) + ",\"seq_id\":" + std::to_string(id) +
         ",\"user_id\":\"" + inviter + "\"}";
}

// Inviters number their invitations independently, so id 7 from P and id 7 from Q are two entries.
// The repeat from P is reported again but replaces the stored group instead of adding a third
// entry.
TEST_F(OnlineBusinessTest, IncomingInvitationsAreFoundByInviterAndId) {
  EXPECT_EQ(1, Deliver(online, Income(7, "P", "g1")));
  EXPECT_EQ(1, Deliver(online, Income(7, "Q", "g2")));
  EXPECT_EQ(1, Deliver(online, Income(7, "P", "g3")));  // same invitation, new group
  EXPECT_EQ((Lines{"Income P 7 g1 e", "Income Q 7 g2 e", "Income P 7 g3 e"}), listener.Take());
  EXPECT_EQ(2u, online.IncomingCount());

  // The caller passes no group; it comes from the stored entry, so a lookup by id alone could send
  // g1 or g3 in place of g2.
  ASSERT_EQ(S_OK, online.AcceptInvite("Q", 7, "hi"));
  EXPECT_EQ(
      "{\"business\":\"GS\",\"id\":14003,\"seq_id\":7,\"user_id\":\"Q\",\"group_id\":\"g2\",\"operate\":0,"
      "\"extend_info\":\"hi\"}",
      conn.sent.back());
  // The answer carries g3, the group from the latest message, not g1 from the first.
  ASSERT_EQ(S_OK, online.RejectInvite("P", 7, nullptr));
  EXPECT_EQ(
      "{\"business\":\"GS\",\"id\":14003,\"seq_id\":7,\"user_id\":\"P\",\"group_id\":\"g3\",\"operate\":1,"
      "\"extend_info\":\"\"}",
      conn.sent.back());
  EXPECT_EQ(0u, online.IncomingCount());
  // Answered invitations do not expire later.
  Ticks(100);
  EXPECT_TRUE(listener.Take().empty());
}

TEST_F(OnlineBusinessTest, OnlyTheInviterEndsAnInvitation) {
  Deliver(online, Income(7, "P", "g1"));
  Deliver(online, Income(8, "P", "g2"));
  listener.Take();
  // Another user's message, an id that P never used and a message without a user id are all taken
  // as handled but change nothing.
  EXPECT_EQ(1, Deliver(online, Ended(14004, 7, "Q")));
  EXPECT_EQ(1, Deliver(online, Ended(14008, 9, "P")));
  EXPECT_EQ(1, Deliver(online, "{\"business\":\"GS\",\"id\":14004,\"seq_id\":7}"));
  EXPECT_TRUE(listener.Take().empty());
  EXPECT_EQ(1, Deliver(online, Ended(14004, 7, "P")));
  EXPECT_EQ(1, Deliver(online, Ended(14008, 8, "P")));
  // 14004 gives reason 1 and 14008 gives reason 0, while expiry reports reason 2.
  EXPECT_EQ((Lines{"Canceled P 7 1", "Canceled P 8 0"}), listener.Take());
  EXPECT_EQ(0u, online.IncomingCount());
}

// Both invitations reach the limit together, yet one tick ends just one of them, so the second is
// reported in tick 92. A burst of invitations therefore runs out over several ticks.
TEST_F(OnlineBusinessTest, IncomingInvitationsExpireOnePerTick) {
  Deliver(online, Income(1, "P", "g"));
  Deliver(online, Income(2, "Q", "g"));
  listener.Take();
  Ticks(90);
  EXPECT_TRUE(listener.Take().empty());
  Ticks(1);
  EXPECT_EQ((Lines{"Canceled P 1 2"}), listener.Take());
  Ticks(1);
  EXPECT_EQ((Lines{"Canceled Q 2 2"}), listener.Take());
  EXPECT_EQ(0u, online.IncomingCount());
}

TEST_F(OnlineBusinessTest, UnknownAnswerStillSendsWithEmptyGroup) {
  kvp_test::AvNetLogCapture log;
  ASSERT_EQ(S_OK, online.AcceptInvite("P", 3, nullptr));
  ASSERT_EQ(S_OK, online.RejectInvite("P", 4, nullptr));
  ASSERT_EQ(2u, conn.sent.size());
  EXPECT_NE(std::string::npos, conn.sent[0].find("\"group_id\":\"\""));
  // The log text is matched literally, so its exact wording is part of what the test fixes.
  EXPECT_TRUE(log.Contains("acceptinvite not found gropuid  userid:P, inviteid:3"));
  EXPECT_TRUE(log.Contains("rejecttinvite not found gropuid  userid:P, inviteid:4"));
}

// Reset drops both tables without telling the listeners: neither a cancel nor a rejection is
// recorded, then or in the ticks that follow.
TEST_F(OnlineBusinessTest, ResetForgetsEveryInvitation) {
  Deliver(online, Income(1, "P", "g"));
  ASSERT_EQ(S_OK, online.Invite({"A"}, {}, "g", nullptr, nullptr));
  listener.Take();
  online.Reset();
  EXPECT_EQ(0u, online.IncomingCount());
  EXPECT_EQ(0u, online.OutgoingCount());
  Ticks(100);
  EXPECT_TRUE(listener.Take().empty());
  // An answer that arrives after the reset is still taken as handled, but it finds no invitation
  // and is dropped.
  EXPECT_EQ(1, Deliver(online, Answer(1, "A", 0)));
  EXPECT_TRUE(listener.Take().empty());
}

TEST_F(OnlineBusinessTest, ListenersMayCallBackAndRemoveListenersDuringACall) {
  RecordingOnlineListener second;
  online.AddListener(&second);
  // The first listener answers at once and removes the second one.
  RecordingOnlineListener* first = &listener < &second ? &listener : &second;
  RecordingOnlineListener* other = first == &listener ? &second : &listener;
  // The hook runs inside the delivery of the message. AcceptInvite works there only if the
  // invitation is stored before listeners are called and no lock that would block the same thread
  // is held.
  first->onCall = [&](const std::string& line) {
    if (line.rfind("Income", 0) == 0) {
      EXPECT_EQ(S_OK, online.AcceptInvite("P", 5, nullptr));
      online.RemoveListener(other);
    }
  };
  Deliver(online, Income(5, "P", "g"));
  EXPECT_EQ(1u, first->calls.size());
  // A listener removed during a round is not called any more, even though it was registered when
  // the round began. This lets its owner destroy it right after removing it.
  EXPECT_TRUE(other->calls.empty());
  EXPECT_EQ(0u, online.IncomingCount());
  // The group g proves that the answer given from inside the callback found the stored invitation.
  EXPECT_NE(std::string::npos, conn.sent.back().find("\"group_id\":\"g\""));
  EXPECT_EQ(E_INVALIDARG, online.AddListener(nullptr));
  EXPECT_EQ(E_INVALIDARG, online.RemoveListener(nullptr));
}

// One thread refreshes and the other invites, so two different methods draw from the same counter
// at the same time.
TEST_F(OnlineBusinessTest, CallersOnSeveralThreadsGetDistinctSeqIds) {
  constexpr int kPerThread = 500;
  std::vector<uint32_t> ids[2];
  auto run = [&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      uint32_t seq = 0;
      if (t == 0) {
        EXPECT_EQ(S_OK, online.RefreshCompanyOnline(&seq));
      } else {
        EXPECT_EQ(S_OK, online.Invite({"A"}, {}, "g", nullptr, &seq));
      }
      // Each thread appends to its own vector, so the test needs no lock of its own.
      ids[t].push_back(seq);
    }
  };
  std::thread first(run, 0);
  std::thread second(run, 1);
  first.join();
  second.join();
  std::set<uint32_t> all(ids[0].begin(), ids[0].end());
  all.insert(ids[1].begin(), ids[1].end());
  // 1000 distinct ids with 1 as the smallest and 1000 as the largest leave no room for a gap or a
  // repeat.
  EXPECT_EQ(2u * kPerThread, all.size());
  EXPECT_EQ(1u, *all.begin());
  EXPECT_EQ(2u * kPerThread, *all.rbegin());
  // Refreshes leave no entry behind, so the table holds just the 500 invitations; an addition lost
  // between the threads would show here.
  EXPECT_EQ(static_cast<size_t>(kPerThread), online.OutgoingCount());
}

// A message handed over as another kind of value reads as one without members.
TEST_F(OnlineBusinessTest, EveryBusinessReadsANonObjectAsEmpty) {
  kvp_port::AvBusinessImpl av(&conn);
  kvp_port::TMsgBusinessImpl tmsg(&conn);
  rapidjson::Document values[3];
  values[0].Parse("[1,2]");
  values[1].Parse("\"text\"");
  values[2].Parse("null");
  const int32_t ids[] = {12001, 12120, 12123, 14001, 14002, 14004, 14008, 18000, 18003, 11000, 11001, 11006};
  for (const rapidjson::Document& v : values) {
    for (int32_t id : ids) {
      // The name PS goes with the 14xxx ids too, and no return value is checked: what matters is
      // that reading an array, a string or null as a message does no harm.
      online.OnJsonMessage("PS", id, v);
      av.OnJsonMessage("SS", id, v);
      tmsg.OnJsonMessage("SG", id, v);
    }
  }
  // The ids 12001 and 12120 each give a failed refresh for all three values, so 2 * 3 = 6. The
  // missing result becomes code 302 and the missing seq_id becomes 4097.
  EXPECT_EQ(6, std::count(listener.calls.begin(), listener.calls.end(), std::string("Refresh 302 4097  1 0")));
}

}  // namespace
