// Two clients end to end: two online managers in one process, each with its
// real platform connection, logged in to the loopback platform server. What
// one does reaches the other through the platform: presence pages, terminal
// events, custom status, invitations and text messages; and every message
// they send is compared with its wire text, written out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "onlinemanager/useronlineimp.h"
#include "platformclients.h"

namespace onlinemanager::e2e {
namespace {

constexpr GUID kMeeting = {0x0a1b2c3d, 0x0405, 0x0607, {0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}};
const std::string kGroup = "0a1b2c3d-0405-0607-0809-0a0b0c0d0e0f";

using Terminal = servers::platform::PlatformServer::Terminal;
using CompanyUser = servers::platform::PlatformServer::CompanyUser;

InviteData Invitation() {
  InviteData data;
  data.inviteCode = 880011;
  data.roomCreateTime = 1700000000;
  data.roomCompanyId = 77;
  data.isForce = false;
  data.proxyUserId = 0;
  data.calloutType = 2;
  data.meetingId = 4242;
  data.inviter.userId = 1001;
  data.inviter.userName = "Ann \"A\"";
  data.inviter.terminal = "pc";
  return data;
}

// The invitation envelope of Invitation(), as a JSON string member's text.
const char* const kEnvelopeText =
    R"({\"version\":\"1.0\",\"method\":\"InviteUser\",\"params\":{\"inviteCode\":880011,\"roomCreateTime\":1700000000,)"
    R"(\"roomCompanyId\":77,\"proxyUserId\":0,\"calloutType\":2,\"meetingId\":4242,\"isForce\":false,)"
    R"(\"inviter\":{\"userId\":1001,\"userName\":\"Ann \\\"A\\\"\",\"terminal\":\"pc\"}}})";

// The seq id of a GS/PS message's text ("seq_id":N).
uint32_t SeqIdOf(const std::string& text) {
  const size_t at = text.find("\"seq_id\":");
  if (at == std::string::npos) return 0;
  return static_cast<uint32_t>(std::stoul(text.substr(at + 9)));
}

size_t Count(const Strings& events, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

class TwoClientsTest : public PlatformFixture {
 protected:
  // Slow enough that no invitation expires while a test waits for its answer.
  const char* TickMs() override { return "100"; }

  void LogInBoth() {
    a_ = NewClient(1001);
    b_ = NewClient(1002);
    ASSERT_TRUE(b_->LogIn(server_->AddrLink()));
    ASSERT_TRUE(a_->LogIn(server_->AddrLink()));
    // Each sees the other online once the first refresh and the login
    // events are through.
    ASSERT_TRUE(WaitUntil([&] { return a_->Status(1002).status == 1 && b_->Status(1001).status == 1; }, kBound));
    // ... and the notifications of those changes have been delivered: a's
    // first refresh; b's first refresh and a's login event.
    ASSERT_TRUE(WaitUntil([&] { return Count(a_->userNotify.Events(), "changed:") >= 1; }, kBound));
    ASSERT_TRUE(WaitUntil([&] { return Count(b_->userNotify.Events(), "changed:") >= 2; }, kBound));
  }
  void JoinBoth() {
    MeetingJoinInfo info;
    info.guid = kMeeting;
    ASSERT_TRUE(a_->tunnel()->JoinMeeting(&info));
    ASSERT_TRUE(a_->WaitTunnel("join:0"));
    ASSERT_TRUE(b_->tunnel()->JoinMeeting(&info));
    ASSERT_TRUE(b_->WaitTunnel("join:0"));
    ASSERT_TRUE(a_->WaitTunnel("joined:1002"));
  }
  // Sends one invitation from a to b and waits until b has it; the id b saw.
  uint32_t InviteB(uint32_t* sentId) {
    const size_t before = Count(b_->userNotify.Events(), "income:");
    EXPECT_TRUE(a_->presence()->InviteUsers({1002}, Invitation(), sentId));
    EXPECT_TRUE(WaitUntil([&] { return Count(b_->userNotify.Events(), "income:") > before; }, kBound));
    const Strings events = b_->userNotify.Events();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->rfind("income:1001:", 0) == 0) return static_cast<uint32_t>(std::stoul(it->substr(12)));
    return 0;
  }

  PlatformClient* a_ = nullptr;
  PlatformClient* b_ = nullptr;
};

TEST_F(TwoClientsTest, CompanyRefreshComesInPagesAndChangesOnlyWhatChanged) {
  std::vector<CompanyUser> company;
  for (uint32_t id = 2001; id <= 2007; ++id) {
    CompanyUser user;
    user.userId = std::to_string(id);
    user.terminals.push_back({"pc", id % 2 == 1, id == 2001 ? "1" : "", "{\"tt\":3}"});
    if (id == 2002) user.terminals.push_back({"mobile", true, "", "{\"tt\":5}"});
    if (id == 2004) {
      user.terminals.push_back({"mobile", false, "", "{\"tt\":5}"});
      user.terminals.push_back({"pad", true, "2", "{\"tt\":6}"});
    }
    company.push_back(user);
  }
  // A user id above 2^31 is a user like any other.
  company.push_back({"3000000000", {{"pc", true, "", "{\"tt\":3}"}}});
  server_->SetCompany(company);
  LogInBoth();

  // The first refresh after login filled the table.
  const UserOnlineInfo u2001 = a_->Status(2001);
  EXPECT_EQ(1, u2001.status);
  ASSERT_EQ(1u, u2001.terminalInfos.size());
  EXPECT_EQ("pc", u2001.terminalInfos[0].mutexTerminal);
  EXPECT_EQ(3, u2001.terminalInfos[0].terminalType);
  EXPECT_EQ("1", u2001.terminalInfos[0].customInfo);
  const UserOnlineInfo u2004 = a_->Status(2004);
  EXPECT_EQ(1, u2004.status);  // one terminal online is enough
  ASSERT_EQ(3u, u2004.terminalInfos.size());
  EXPECT_EQ("pad", u2004.terminalInfos[2].mutexTerminal);
  EXPECT_EQ(6, u2004.terminalInfos[2].terminalType);
  EXPECT_EQ("2", u2004.terminalInfos[2].customInfo);
  EXPECT_EQ(0, a_->Status(2006).status);
  EXPECT_EQ(1, a_->Status(1002).status);
  EXPECT_EQ(1, a_->Status(3000000000u).status);

  // A refresh of the bridge: 10 users in pages of 3; nothing changed.
  a_->userNotify.Take();
  server_->ClearRecords();
  uint32_t request = 0;
  ASSERT_TRUE(a_->presence()->RefreshCompanyUserStatus(&request));
  ASSERT_NE(0u, request);
  ASSERT_TRUE(a_->WaitUser("finished:" + std::to_string(request) + ":0"));
  EXPECT_EQ((Strings{"changed:", "finished:" + std::to_string(request) + ":0"}), a_->userNotify.Take());
  EXPECT_EQ(Strings{"{\"business\":\"PS\",\"id\":12119,\"seq_id\":" + std::to_string(request) + "}"},
            ReceivedTexts(12119, "1001"));
  size_t pages = 0;
  for (const auto& r : server_->Sent(12120)) pages += r.userId == "1001" ? 1 : 0;
  EXPECT_EQ(4u, pages);

  // One user changes its custom state and another goes offline: the next
  // refresh reports those two. A user offline in two refreshes in a row
  // leaves the table after the second, so the third counts it as new again
  // (2006).
  company[0].terminals[0].customState = "";
  company[2].terminals[0].online = false;
  server_->SetCompany(company);
  ASSERT_TRUE(a_->presence()->RefreshCompanyUserStatus(&request));
  ASSERT_TRUE(a_->WaitUser("finished:" + std::to_string(request) + ":0"));
  EXPECT_EQ((Strings{"changed:2001,2003,2006", "finished:" + std::to_string(request) + ":0"}), a_->userNotify.Take());
  EXPECT_EQ(0, a_->Status(2003).status);
  EXPECT_EQ("", a_->Status(2001).terminalInfos[0].customInfo);

  // A refresh of a few users updates only them.
  company[1].terminals[1].online = false;  // 2002's mobile
  company[4].terminals[0].customState = "1";  // 2005
  server_->SetCompany(company);
  ASSERT_TRUE(a_->presence()->RefreshUserStatus({2002}, &request));
  ASSERT_TRUE(a_->WaitUser("changed:2002"));
  EXPECT_EQ(Strings{"{\"business\":\"PS\",\"id\":12002,\"user_ids\":[\"2002\"],\"seq_id\":" + std::to_string(request) +
                    "}"},
            ReceivedTexts(12002, "1001"));
  EXPECT_EQ(0, a_->Status(2002).status);
  EXPECT_EQ(1, a_->Status(2001).status);   // still known
  EXPECT_EQ(1, a_->Status(1002).status);
  EXPECT_EQ("", a_->Status(2005).terminalInfos[0].customInfo);  // not refreshed
}

TEST_F(TwoClientsTest, TerminalEventsAndCustomStatusReachTheOther) {
  LogInBoth();
  const UserOnlineInfo b = a_->Status(1002);
  ASSERT_EQ(1u, b.terminalInfos.size());
  EXPECT_EQ("pc", b.terminalInfos[0].mutexTerminal);
  EXPECT_EQ(1, b.terminalInfos[0].terminalType);
  a_->userNotify.Take();

  // "In a meeting" on b is seen by a.
  std::string custom;
  ASSERT_TRUE(PaasStatusUtil::MakeWithStatus(PaasStatusUtil::kInMeeting, &custom));
  EXPECT_EQ("1", custom);
  ASSERT_TRUE(b_->presence()->SetSelfCustomInfo(custom.c_str()));
  ASSERT_TRUE(server_->WaitForReceived(12006));
  EXPECT_EQ(Strings{"{\"business\":\"PS\",\"id\":12006,\"custom_state\":\"1\"}"}, ReceivedTexts(12006, "1002"));
  ASSERT_TRUE(a_->WaitUser("changed:1002"));
  UserOnlineInfo seen;
  ASSERT_TRUE(a_->presence()->QueryUserStatus({1002, 4000000000u}, [&](const UserOnlineInfo& info) {
    if (info.userId == 1002) seen = info;
    if (info.userId == 4000000000u) {
      EXPECT_EQ(0, info.status);
    }
  }));
  ASSERT_EQ(1u, seen.terminalInfos.size());
  EXPECT_TRUE(PaasStatusUtil::ExistWithCustomInfo(seen.terminalInfos[0].customInfo.c_str(), PaasStatusUtil::kInMeeting));
  char own[16] = {};
  ASSERT_TRUE(b_->presence()->GetSelfCustomInfo(own, sizeof(own)));
  EXPECT_STREQ("1", own);

  // The same state again changes nothing; b logging out and in again does.
  a_->userNotify.Take();
  ASSERT_TRUE(PaasStatusUtil::RemoveWithStatus(PaasStatusUtil::kInMeeting, &custom));
  ASSERT_TRUE(b_->presence()->SetSelfCustomInfo(custom.c_str()));
  ASSERT_TRUE(a_->WaitUser("changed:1002"));
  EXPECT_EQ(Strings{"changed:1002"}, a_->userNotify.Take());
  ASSERT_TRUE(b_->paas()->Logout());
  ASSERT_TRUE(a_->WaitUser("changed:1002"));
  EXPECT_EQ(0, a_->Status(1002).status);
  a_->userNotify.Take();
  ASSERT_TRUE(b_->LogIn(server_->AddrLink()));
  ASSERT_TRUE(a_->WaitUser("changed:1002"));
  EXPECT_EQ(1, a_->Status(1002).status);
}

TEST_F(TwoClientsTest, InvitationIsAcceptedRejectedAndCancelled) {
  LogInBoth();
  uint32_t sent = 0;
  // Accepted.
  const uint32_t first = InviteB(&sent);
  ASSERT_NE(0u, first);
  ASSERT_NE(0u, sent);
  const InviteData got = b_->userNotify.LastInvite();
  EXPECT_EQ(880011u, got.inviteCode);
  EXPECT_EQ(1700000000u, got.roomCreateTime);
  EXPECT_EQ(4242u, got.meetingId);
  EXPECT_EQ(2u, got.calloutType);
  EXPECT_EQ(1001u, got.inviter.userId);
  EXPECT_EQ("Ann \"A\"", got.inviter.userName);
  EXPECT_EQ("pc", got.inviter.terminal);
  ASSERT_TRUE(b_->presence()->AcceptInvite(1001, first, true));
  ASSERT_TRUE(a_->WaitUser("accepted:1002:" + std::to_string(sent)));

  // Rejected: reason 0 (the invitee's answer was "rejected").
  uint32_t sent2 = 0;
  const uint32_t second = InviteB(&sent2);
  ASSERT_TRUE(b_->presence()->AcceptInvite(1001, second, false));
  ASSERT_TRUE(a_->WaitUser("rejected:1002:" + std::to_string(sent2) + ":0"));

  // Cancelled by the inviter: reason 1. A cancel naming another inviter and
  // an answer from a user never invited come first and are dropped.
  uint32_t sent3 = 0;
  const uint32_t third = InviteB(&sent3);
  ASSERT_TRUE(server_->SendRaw("1002", R"({"business":"GS","id":14004,"seq_id":)" + std::to_string(third) +
                                           R"(,"user_id":"1003"})"));
  ASSERT_TRUE(server_->SendRaw("1001", R"({"business":"GS","id":14001,"seq_id":)" + std::to_string(sent3) +
                                           R"(,"user_id":"7777","result":0,"extend_info":""})"));
  ASSERT_TRUE(a_->presence()->AbandonInvite(sent3, {1002}));
  ASSERT_TRUE(b_->WaitUser("abandon:1001:" + std::to_string(third) + ":1"));

  // The platform ends one: reason 0.
  uint32_t sent4 = 0;
  const uint32_t fourth = InviteB(&sent4);
  ASSERT_TRUE(server_->EndInvitation(fourth));
  ASSERT_TRUE(b_->WaitUser("abandon:1001:" + std::to_string(fourth) + ":0"));

  // Nothing else reached either side.
  const Strings aEvents = a_->userNotify.Events();
  EXPECT_EQ(1u, Count(aEvents, "accepted:"));
  EXPECT_EQ(1u, Count(aEvents, "rejected:"));
  EXPECT_EQ(0u, Count(aEvents, "income:"));
  EXPECT_EQ(2u, Count(b_->userNotify.Events(), "abandon:"));
  EXPECT_EQ(4u, Count(b_->userNotify.Events(), "income:"));

  // RejectAllInvite now finds nothing open: the accepted one left the
  // received invitations, the others ended.
  b_->userNotify.Take();
  ASSERT_TRUE(b_->presence()->RejectAllInvite(3, {}));
  EXPECT_TRUE(b_->userNotify.Events().empty());
}

TEST_F(TwoClientsTest, RejectAllInviteRejectsAllButTheKeptOnes) {
  LogInBoth();
  uint32_t sent1 = 0;
  uint32_t sent2 = 0;
  const uint32_t first = InviteB(&sent1);
  const uint32_t second = InviteB(&sent2);
  b_->userNotify.Take();
  server_->ClearRecords();

  ASSERT_TRUE(b_->presence()->RejectAllInvite(3, {second}));
  EXPECT_EQ(Strings{"abandon:1001:" + std::to_string(first) + ":259"}, b_->userNotify.Take());
  ASSERT_TRUE(a_->WaitUser("rejected:1002:" + std::to_string(sent1) + ":0"));
  const std::string reject =
      R"({"business":"GS","id":14003,"seq_id":)" + std::to_string(first) +
      R"(,"user_id":"1001","group_id":"880011","operate":1,"extend_info":"{\"version\":\"1.0\",\"method\":\"RejectInvite\",\"params\":{\"terminal\":\"1\",\"mode\":3}}"})";
  EXPECT_EQ(Strings{reject}, ReceivedTexts(14003, "1002"));

  // A second call rejects both again.
  ASSERT_TRUE(b_->presence()->RejectAllInvite(3, {}));
  EXPECT_EQ((Strings{"abandon:1001:" + std::to_string(first) + ":259",
                     "abandon:1001:" + std::to_string(second) + ":259"}),
            b_->userNotify.Take());
  ASSERT_TRUE(a_->WaitUser("rejected:1002:" + std::to_string(sent2) + ":0"));
}

TEST_F(TwoClientsTest, InvitingFortyFiveUsersSendsBatchesOfTwenty) {
  LogInBoth();
  std::vector<uint32_t> invitees;
  for (uint32_t id = 3001; id <= 3044; ++id) invitees.push_back(id);
  invitees.push_back(1002);  // last: in the third batch
  server_->ClearRecords();
  uint32_t reported = 0;
  ASSERT_TRUE(a_->presence()->InviteUsers(invitees, Invitation(), &reported));
  ASSERT_TRUE(server_->WaitForReceived(14000, 3));
  const Strings batches = ReceivedTexts(14000, "1001");
  ASSERT_EQ(3u, batches.size());
  EXPECT_EQ(reported, SeqIdOf(batches[0]));
  const size_t sizes[3] = {20, 20, 5};
  size_t next = 0;
  for (size_t b = 0; b < 3; ++b) {
    std::string callees;
    for (size_t i = 0; i < sizes[b]; ++i, ++next)
      callees += std::string(i == 0 ? "" : ",") + "{\"user_id\":\"" + std::to_string(invitees[next]) + "\"}";
    EXPECT_EQ("{\"business\":\"GS\",\"id\":14000,\"seq_id\":" + std::to_string(SeqIdOf(batches[b])) +
                  ",\"group_id\":\"880011\",\"callee_info\":[" + callees + "],\"extend_info\":\"" + kEnvelopeText + "\"}",
              batches[b]);
  }
  // b, in the third batch, accepts: a hears the first batch's id.
  ASSERT_TRUE(WaitUntil([&] { return Count(b_->userNotify.Events(), "income:1001:") == 1; }, kBound));
  uint32_t incoming = 0;
  for (const std::string& e : b_->userNotify.Events())
    if (e.rfind("income:1001:", 0) == 0) incoming = static_cast<uint32_t>(std::stoul(e.substr(12)));
  ASSERT_NE(0u, incoming);
  ASSERT_TRUE(b_->presence()->AcceptInvite(1001, incoming, true));
  ASSERT_TRUE(a_->WaitUser("accepted:1002:" + std::to_string(reported)));

  // Inviting oneself along with another: only the other is sent for, and
  // the own notify objects hear of it.
  a_->userNotify.Take();
  uint32_t own = 0;
  ASSERT_TRUE(a_->presence()->InviteUsers({1001, 1002}, Invitation(), &own));
  EXPECT_EQ(Strings{"income:1001:" + std::to_string(own)}, a_->userNotify.Events());
  ASSERT_TRUE(server_->WaitForReceived(14000, 4));
  EXPECT_NE(std::string::npos, ReceivedTexts(14000, "1001").back().find(R"("callee_info":[{"user_id":"1002"}])"));
}

class ShortTickTest : public TwoClientsTest {
 protected:
  const char* TickMs() override { return "10"; }
};

// Unanswered invitations end after 90 ticks on both sides: the invitee as
// rejected with reason 2, the invitation as withdrawn with reason 2.
TEST_F(ShortTickTest, UnansweredInvitationsExpireAfterNinetyTicks) {
  LogInBoth();
  uint32_t sent = 0;
  ASSERT_TRUE(a_->presence()->InviteUsers({1002, 3001}, Invitation(), &sent));
  ASSERT_TRUE(WaitUntil([&] { return Count(b_->userNotify.Events(), "income:1001:") == 1; }, kBound));
  ASSERT_TRUE(a_->WaitUser("rejected:1002:" + std::to_string(sent) + ":2"));
  ASSERT_TRUE(a_->WaitUser("rejected:3001:" + std::to_string(sent) + ":2"));
  ASSERT_TRUE(WaitUntil([&] { return Count(b_->userNotify.Events(), "abandon:1001:") == 1; }, kBound));
  const Strings events = b_->userNotify.Events();
  const std::string abandon = *std::find_if(events.begin(), events.end(),
                                            [](const std::string& e) { return e.rfind("abandon:", 0) == 0; });
  EXPECT_EQ(":2", abandon.substr(abandon.size() - 2));
  // An expired invitation is not answered any more.
  EXPECT_EQ(2u, Count(a_->userNotify.Events(), "rejected:"));
}

TEST_F(TwoClientsTest, TextMessagesReachTheOtherWithReceipts) {
  LogInBoth();
  nerova::IKvpTMsg* aText = a_->Text();
  nerova::IKvpTMsg* bText = b_->Text();
  ASSERT_NE(nullptr, aText);
  ASSERT_NE(nullptr, bText);

  // No group yet: group sends are refused with 2 and send nothing.
  uint32_t msgId = 0;
  EXPECT_EQ(2, aText->SendGroupMsg("early", &msgId));
  EXPECT_EQ(0u, msgId);

  ASSERT_EQ(S_OK, aText->SendUserMsg("1002", "hello \"b\"", &msgId));
  EXPECT_EQ(1u, msgId);
  ASSERT_TRUE(WaitUntil([&] { return b_->textNotify.Has("user:1001:1:hello \"b\""); }, kBound));
  ASSERT_TRUE(server_->WaitForReceived(11004));
  EXPECT_EQ(Strings{R"({"business":"SG","id":11000,"dst_user_id":"1002","msg_id":1,"msg":"hello \"b\""})"},
            ReceivedTexts(11000, "1001"));
  EXPECT_EQ(Strings{R"({"business":"SG","id":11004,"src_user_id":"1001","msg_id":1})"}, ReceivedTexts(11004, "1002"));

  JoinBoth();
  ASSERT_EQ(S_OK, aText->SendGroupMsg("hi all", &msgId));
  EXPECT_EQ(1u, msgId);  // group messages count on their own
  ASSERT_TRUE(WaitUntil([&] { return b_->textNotify.Has("group:1001:1:hi all"); }, kBound));
  ASSERT_EQ(S_OK, aText->SendGroupMsgToUsers({"1002"}, "just b", &msgId));
  EXPECT_EQ(2u, msgId);
  ASSERT_TRUE(WaitUntil([&] { return b_->textNotify.Has("group:1001:2:just b"); }, kBound));
  ASSERT_EQ(S_OK, aText->SendGroupMsgExcept({"1002"}, "not b", &msgId));
  EXPECT_EQ(3u, msgId);
  ASSERT_TRUE(server_->WaitForReceived(11006, 3));
  ASSERT_TRUE(server_->WaitFor([&] { return ReceivedTexts(11010, "1002").size() == 2; }));
  const Strings group = {
      R"({"business":"SG","id":11006,"group_id":")" + kGroup + R"(","msg_id":1,"msg":"hi all"})",
      R"({"business":"SG","id":11006,"group_id":")" + kGroup + R"(","msg_id":2,"msg":"just b","white_list":["1002"]})",
      R"({"business":"SG","id":11006,"group_id":")" + kGroup + R"(","msg_id":3,"msg":"not b","black_list":["1002"]})",
  };
  EXPECT_EQ(group, ReceivedTexts(11006, "1001"));
  EXPECT_EQ((Strings{R"({"business":"SG","id":11010,"src_user_id":"1001","msg_id":1})",
                     R"({"business":"SG","id":11010,"src_user_id":"1001","msg_id":2})"}),
            ReceivedTexts(11010, "1002"));
  EXPECT_EQ((Strings{"user:1001:1:hello \"b\"", "group:1001:1:hi all", "group:1001:2:just b"}),
            b_->textNotify.Events());

  // b answers a; then a, logged out, cannot send any more.
  ASSERT_EQ(S_OK, bText->SendUserMsg("1001", "back", &msgId));
  ASSERT_TRUE(WaitUntil([&] { return a_->textNotify.Has("user:1002:1:back"); }, kBound));
  ASSERT_TRUE(a_->paas()->Logout());
  ASSERT_TRUE(a_->WaitPaas("offline:0"));
  msgId = 0;
  EXPECT_NE(S_OK, aText->SendUserMsg("1002", "gone", &msgId));
  EXPECT_EQ(0u, msgId);
}

// Every message a client sends in a session, byte for byte as the platform
// expects it.
TEST_F(TwoClientsTest, EveryOutgoingMessageMatchesItsWireText) {
  LogInBoth();
  uint32_t refresh = 0;
  ASSERT_TRUE(a_->presence()->RefreshCompanyUserStatus(&refresh));
  ASSERT_TRUE(a_->WaitUser("finished:" + std::to_string(refresh) + ":0"));
  uint32_t users = 0;
  ASSERT_TRUE(a_->presence()->RefreshUserStatus({1002, 2147483648u}, &users));
  ASSERT_TRUE(a_->presence()->SetSelfCustomInfo("1"));
  uint32_t sent1 = 0;
  const uint32_t accepted = InviteB(&sent1);
  ASSERT_TRUE(b_->presence()->AcceptInvite(1001, accepted, true));
  ASSERT_TRUE(a_->WaitUser("accepted:1002:" + std::to_string(sent1)));
  uint32_t sent2 = 0;
  const uint32_t refused = InviteB(&sent2);
  ASSERT_TRUE(b_->presence()->AcceptInvite(1001, refused, false));
  ASSERT_TRUE(a_->WaitUser("rejected:1002:" + std::to_string(sent2) + ":0"));
  ASSERT_TRUE(a_->presence()->AbandonInvite(sent2, {1002}));
  JoinBoth();
  uint32_t msg = 0;
  ASSERT_EQ(S_OK, a_->Text()->SendUserMsg("1002", "m", &msg));
  ASSERT_EQ(S_OK, a_->Text()->SendGroupMsg("g", &msg));
  ASSERT_TRUE(server_->WaitFor([&] { return ReceivedTexts(11010, "1002").size() == 1; }));
  ASSERT_TRUE(server_->WaitFor([&] { return ReceivedTexts(11004, "1002").size() == 1; }));
  ASSERT_TRUE(a_->paas()->Logout());
  ASSERT_TRUE(server_->WaitForReceived(10002));
  const std::string g = kGroup;

  struct Row {
    int id;
    const char* user;
    Strings texts;
  };
  const std::string s = std::to_string(sent1);
  const std::string s2 = std::to_string(sent2);
  const std::vector<Row> rows = {
      {10000, "1001",
       {R"({"business":"BASE","id":10000,"app_id":"app-1","token":"tok-1001","user_id":"1001","protocol_version":"0.0.2",)"
        R"("company_id":"77","mutex_type":"pc","extend_info":"{\"tt\":1}","force_login":0,"registered_user":1,)"
        R"("os_type":"ios","client_guid":"dev-1001"})"}},
      // The first refresh after login, then the bridge's.
      {12119, "1001",
       {R"({"business":"PS","id":12119,"seq_id":1})",
        R"({"business":"PS","id":12119,"seq_id":)" + std::to_string(refresh) + "}"}},
      {12002, "1001",
       {R"({"business":"PS","id":12002,"user_ids":["1002","2147483648"],"seq_id":)" + std::to_string(users) + "}"}},
      {12006, "1001", {R"({"business":"PS","id":12006,"custom_state":"1"})"}},
      {14000, "1001",
       {R"({"business":"GS","id":14000,"seq_id":)" + s +
            R"(,"group_id":"880011","callee_info":[{"user_id":"1002"}],"extend_info":")" + kEnvelopeText + "\"}",
        R"({"business":"GS","id":14000,"seq_id":)" + s2 +
            R"(,"group_id":"880011","callee_info":[{"user_id":"1002"}],"extend_info":")" + kEnvelopeText + "\"}"}},
      {14006, "1001",
       {R"({"business":"GS","id":14006,"seq_id":)" + s2 + R"(,"group_id":"880011","callee_info":[{"user_id":"1002"}]})"}},
      {14003, "1002",
       {R"({"business":"GS","id":14003,"seq_id":)" + std::to_string(accepted) +
            R"(,"user_id":"1001","group_id":"880011","operate":0,"extend_info":"{\"version\":\"1.0\",\"method\":\"AcceptInvite\",\"params\":{\"terminal\":\"1\"}}"})",
        R"({"business":"GS","id":14003,"seq_id":)" + std::to_string(refused) +
            R"(,"user_id":"1001","group_id":"880011","operate":1,"extend_info":"{\"version\":\"1.0\",\"method\":\"RejectInvite\",\"params\":{\"terminal\":\"1\",\"mode\":17}}"})"}},
      {14100, "1001", {R"({"business":"GS","id":14100,"group_id":")" + g + "\"}"}},
      {11000, "1001", {R"({"business":"SG","id":11000,"dst_user_id":"1002","msg_id":1,"msg":"m"})"}},
      {11004, "1002", {R"({"business":"SG","id":11004,"src_user_id":"1001","msg_id":1})"}},
      {11006, "1001", {R"({"business":"SG","id":11006,"group_id":")" + g + R"(","msg_id":1,"msg":"g"})"}},
      {11010, "1002", {R"({"business":"SG","id":11010,"src_user_id":"1001","msg_id":1})"}},
      {14102, "1001", {R"({"business":"GS","id":14102})"}},
      {10002, "1001", {R"({"business":"BASE","id":10002})"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(row.texts, ReceivedTexts(row.id, row.user));
  }
  // Nothing else went out from a: every id it sent is in the table.
  for (const servers::platform::PlatformServer::Record& r : server_->Records()) {
    if (r.sent || r.userId != "1001") continue;
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.id == r.id && row.user == std::string("1001"); }))
        << r.text;
  }
}

TEST_F(TwoClientsTest, DestroyLeavesNothingRunning) {
  // One client made and destroyed first, so that what lives for the whole
  // process (the executor threads) is in the baseline.
  {
    PlatformClient* warm = NewClient(1003);
    ASSERT_TRUE(warm->LogIn(server_->AddrLink()));
    clients_.clear();
  }
  ASSERT_TRUE(WaitUntil([&] { return server_->OpenSessions() == 0; }, kBound));
  const size_t baseline = ProcessThreads();

  LogInBoth();
  JoinBoth();
  uint32_t sent = 0;
  InviteB(&sent);
  ASSERT_TRUE(a_->paas()->TriggerNotify());
  ASSERT_TRUE(b_->paas()->TriggerNotify());
  // And one whose login is still unanswered.
  server_->StopAnswering(10000);
  PlatformClient* c = NewClient(1003);
  ASSERT_TRUE(c->paas()->Login(c->Params(server_->AddrLink()), false));
  ASSERT_TRUE(WaitUntil([&] { return server_->Received(10000).size() == 4; }, kBound));
  EXPECT_EQ(3u, server_->OpenSessions());
  EXPECT_EQ(3u, ExecutorSessions());

  clients_.clear();  // Destroy and release each
  a_ = b_ = nullptr;
  EXPECT_EQ(0u, ExecutorSessions());
  EXPECT_TRUE(WaitUntil([&] { return server_->OpenSessions() == 0; }, kBound));
  EXPECT_TRUE(WaitUntil([&] { return ProcessThreads() == baseline; }, kBound))
      << ProcessThreads() << " threads, " << baseline << " before";
}

}  // namespace
}  // namespace onlinemanager::e2e
