// The conference message writer adaptor end to end: the process's
// conference core in a room of the loopback conference server, each write
// checked as the command the server received.
#include "bridge/msgwriteradaptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/roomstateadaptors.h"
#include "conference/callusermanager.h"
#include "conference/msgmgr.h"
#include "stateadaptorfixture.h"

namespace {

using bridge_states_test::StateAdaptorFixture;

// The same number has to be used to add the room, to choose it and to read its commands back.
constexpr uint32_t kWriterRoom = 900;

// Enters the room: answers the platform's meeting join as the online
// manager would and keeps the start-up's result.
class WriterRoomEntry : public bridge::StartupRoomStateDelegate {
 public:
  // Only the set-up stage is answered; the other stages pass without effect.
  void OnState(int32_t state) override {
    if (state == startupstage::kRoomSetUp) MsgMgr::GetInstance()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
  }
  // Kept as a list rather than a single value, so that SetUp can check that exactly one result
  // came and that it was 0.
  void OnActionResult(int32_t result) override { results.push_back(result); }
  std::vector<int32_t> results;
};

// Fills just the number and the nickname and leaves the other fields at their defaults.
bridge::CallUserInfoObj Callee(const std::string& number, const std::string& name) {
  bridge::CallUserInfoObj callee;
  callee.strPhoneNumber = number;
  callee.strNickName = name;
  return callee;
}

// Puts the user anaId_ into the room before each test, so that a write has a session to travel on
// and the server's command list can be read back.
class MsgWriterAdaptorRoom : public StateAdaptorFixture {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function; the wrapper stops this
    // one too, before it uses a server that may not be there.
    ASSERT_NO_FATAL_FAILURE(StateAdaptorFixture::SetUp());
    server_.AddRoom({kWriterRoom, "Writer", 16, false, ""});
    // The container keeps its call users from test to test.
    Calls()->Clear();
    ChooseRoom(kWriterRoom);
    // Shared with the adaptor, while the test keeps its own pointer to read the results.
    auto entry = std::make_shared<WriterRoomEntry>();
    bridge::StartUpRoomStateAdaptor startup(entry);
    startup.StartupMeetingRoom();
    ASSERT_TRUE(Pump([&] { return !entry->results.empty(); }));
    ASSERT_EQ(std::vector<int32_t>{0}, entry->results);
    startup.StartupSuccess();
    Drain();
    const std::vector<uint32_t> users = server_.RoomUsers(kWriterRoom);
    // Asks the server itself whether the user is in the room, so a failed entry shows up here and
    // not as a missing command in some test.
    ASSERT_NE(users.end(), std::find(users.begin(), users.end(), anaId_));
  }

  // The count of commands so far serves as the index of the next one. Take it before the write
  // under test.
  size_t Mark() const { return server_.RoomCommands(kWriterRoom).size(); }
  // The commands the server received after mark, once one equal to wanted
  // is among them (all of them when it never comes).
  std::vector<std::string> ReceivedUntil(size_t mark, const std::string& wanted) {
    // Filled afresh on each poll, so it holds no duplicates, and after a timeout it still has the
    // last state for the failure message.
    std::vector<std::string> seen;
    Pump([&] {
      std::vector<std::string> all = server_.RoomCommands(kWriterRoom);
      // With a mark of 3 and 5 commands this keeps the last 2. The min stops the iterator from
      // passing the end if the list is shorter than the mark.
      seen.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
      return std::find(seen.begin(), seen.end(), wanted) != seen.end();
    });
    return seen;
  }
  // Compares whole commands, so a difference in one attribute or space counts as missing.
  static bool Has(const std::vector<std::string>& commands, const std::string& wanted) {
    return std::find(commands.begin(), commands.end(), wanted) != commands.end();
  }

  CCallUserManager* Calls() { return Box()->GetCallUserManager(); }
  // Built with the fixture object, before SetUp runs, so the message writer is fetched from Box()
  // before the room is entered.
  bridge::ConfMsgWriterAdaptor writer_{Box()->GetConfMsgWriter()};
};

TEST_F(MsgWriterAdaptorRoom, EachWriteReachesTheServerAsItsCommand) {
  std::vector<bridge::VoteItemResultObj> answers(2);
  answers[0].nItem = 0;
  // Each chosen option becomes a Sel element of its own: 1 and 3 give two of them after the Item.
  answers[0].lsSel = {1, 3};
  answers[1].nItem = 1;  // no option chosen: an empty selection

  bridge::insideOnMediaShareState share;
  share.dwStateUserID = anaId_;
  share.bAudioShareID = 7;
  share.bVideoShareID = 9;
  share.bMediaShareState = 2;  // never sent: the share ends

  const std::string ana = std::to_string(anaId_);
  // The first case passes vote id 0x100000007, which is 2^32 + 7, and expects 7 on the wire: the
  // id is cut to 32 bits. The second hands over the same answers but gives up, and no Ret element
  // may appear.
  struct Case {
    const char* name;
    // The lambdas capture by reference, so answers and share must outlive the loop that runs them.
    std::function<void()> write;
    std::string wire;
  } cases[] = {
      {"vote answer", [&] { writer_.writeVoteWithResult(answers, false, anaId_, 42, 0x100000007ull); },
       "<cmd id=\"6700\"><SrcUserID val=\"" + ana +
           "\" /><DstUserID val=\"42\" /><msg id=\"6743\"><ID val=\"7\" /><Giveup val=\"0\" /><Ret><Item val=\"0\" "
           "/><Sel val=\"1\" /><Sel val=\"3\" /></Ret><Ret><Item val=\"1\" /></Ret></msg></cmd>"},
      {"vote given up", [&] { writer_.writeVoteWithResult(answers, true, anaId_, 42, 8); },
       "<cmd id=\"6700\"><SrcUserID val=\"" + ana +
           "\" /><DstUserID val=\"42\" /><msg id=\"6743\"><ID val=\"8\" /><Giveup val=\"1\" /></msg></cmd>"},
      // The vote id comes first, the source user second.
      {"vote closed", [&] { writer_.writeCloseVoteWithID(31, anaId_); },
       "<cmd id=\"6700\"><SrcUserID val=\"" + ana +
           "\" /><DstUserID val=\"0\" /><msg id=\"6741\"><ID val=\"31\" /></msg></cmd>"},
      {"call invitation",
       [&] { writer_.writeCallInvitation({Callee("5551001", "Bo"), Callee("5551002", "Cy")}); },
       "<cmd id=\"6741\"><CallType val=\"1\" /><ReqCallInfo><CalleeUserID val=\"0\" /><CalleeNum val=\"5551001\" "
       "/><CalleeNickName val=\"Bo\" /></ReqCallInfo><ReqCallInfo><CalleeUserID val=\"0\" /><CalleeNum "
       "val=\"5551002\" /><CalleeNickName val=\"Cy\" /></ReqCallInfo></cmd>"},
      {"hang-up", [&] { writer_.writeHangup({Callee("5551001", "Bo"), Callee("5551002", "Cy")}); },
       "<cmd id=\"6743\"><CallType val=\"1\" /><ReqCallList><CalleeNum val=\"5551001\" /><CalleeNum "
       "val=\"5551002\" /></ReqCallList></cmd>"},
      {"media share closed", [&] { writer_.writeCloseMediaShareWithState(&share); },
       "<cmd id=\"6509\"><UserID val=\"" + ana +
           "\" /><MediaShareState val=\"0\" /><AudioShareID val=\"7\" /><VideoShareID val=\"9\" /></cmd>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so a command from an earlier case cannot satisfy this one.
    const size_t mark = Mark();
    c.write();
    const std::vector<std::string> seen = ReceivedUntil(mark, c.wire);
    EXPECT_TRUE(Has(seen, c.wire)) << "received: " << ::testing::PrintToString(seen);
  }
}

TEST_F(MsgWriterAdaptorRoom, CalleesOfOneInvitationKeepTheirOwnRecords) {
  writer_.writeCallInvitation({Callee("5552001", "Bo"), Callee("5552002", "Cy")});
  // The lookup returns 1 when it finds the number and fills the record, and 0 when it does not.
  CallUserInfo bo;
  CallUserInfo cy;
  ASSERT_EQ(1, Calls()->GetCallUserByNumber("5552001", bo));
  ASSERT_EQ(1, Calls()->GetCallUserByNumber("5552002", cy));
  EXPECT_EQ("Bo", bo.strNickName);
  EXPECT_EQ("Cy", cy.strNickName);
  // Both callees have user id 0, so dwID is what has to keep their records apart.
  EXPECT_NE(bo.dwID, cy.dwID);
  for (const CallUserInfo* callee : {&bo, &cy}) {
    EXPECT_EQ(0u, callee->dwUserID);
    EXPECT_EQ(1, callee->bVirtualUser);
    EXPECT_EQ(callstatus::kUnavailable, callee->callStatus);
    EXPECT_EQ(2, callee->bSex);
  }

  // Inviting a number again replaces its record rather than adding one.
  writer_.writeCallInvitation({Callee("5552001", "Bo again")});
  // SetUp emptied the call users, which is why an exact total can be expected: two numbers, two
  // records, even after three invitations.
  CallUserMap all;
  Calls()->GetAllCallUsers(all);
  EXPECT_EQ(2u, all.size());
  ASSERT_EQ(1, Calls()->GetCallUserByNumber("5552001", bo));
  EXPECT_EQ("Bo again", bo.strNickName);

  // Hanging up one number leaves the other callee's record alone.
  writer_.writeHangup({Callee("5552001", "")});
  // The hang-up was sent with an empty name, so the number alone must be enough to find the
  // record.
  CallUserInfo gone;
  EXPECT_EQ(0, Calls()->GetCallUserByNumber("5552001", gone));
  ASSERT_EQ(1, Calls()->GetCallUserByNumber("5552002", cy));
  EXPECT_EQ("Cy", cy.strNickName);
}

TEST_F(MsgWriterAdaptorRoom, EmptyCalleeListsSendNothingAndLeaveTheCallUsersAlone) {
  const size_t first = Mark();
  writer_.writeCallInvitation({Callee("5553001", "Bo")});
  const std::string invitation =
      "<cmd id=\"6741\"><CallType val=\"1\" /><ReqCallInfo><CalleeUserID val=\"0\" /><CalleeNum val=\"5553001\" "
      "/><CalleeNickName val=\"Bo\" /></ReqCallInfo></cmd>";
  // Waits for the first invitation to arrive before the next mark is taken. If it came in later,
  // it would be mistaken for one sent by the empty list.
  ASSERT_TRUE(Has(ReceivedUntil(first, invitation), invitation));
  const size_t mark = Mark();
  writer_.writeCallInvitation({});
  writer_.writeHangup({});
  // A later command on the same session shows that nothing went before it.
  writer_.writeCloseVoteWithID(77, anaId_);
  const std::string barrier = "<cmd id=\"6700\"><SrcUserID val=\"" + std::to_string(anaId_) +
                              "\" /><DstUserID val=\"0\" /><msg id=\"6741\"><ID val=\"77\" /></msg></cmd>";
  const std::vector<std::string> seen = ReceivedUntil(mark, barrier);
  ASSERT_TRUE(Has(seen, barrier)) << ::testing::PrintToString(seen);
  for (const std::string& command : seen) {
    // The search includes the cmd tag because the barrier itself contains msg id 6741; looking for
    // the bare number would fail on the barrier.
    EXPECT_EQ(std::string::npos, command.find("<cmd id=\"6741\"")) << command;
    EXPECT_EQ(std::string::npos, command.find("<cmd id=\"6743\"")) << command;
  }
  // The empty hang-up must not be read as hanging up everyone.
  CallUserInfo bo;
  EXPECT_EQ(1, Calls()->GetCallUserByNumber("5553001", bo));
}

TEST(MsgWriterAdaptorResults, AnswersAppendInOrderToWhatTheListHeld) {
  std::vector<bridge::VoteItemResultObj> answers(2);
  answers[0].nItem = 2;
  answers[0].lsSel = {0, 4};
  answers[1].nItem = 5;
  // Starts with one entry, so the expected size of 3 is that one plus the two answers, and
  // replacing instead of appending would be noticed.
  VoteResultList list(1);
  list[0].item = 9;
  bridge::ConfMsgWriterAdaptor::arrayVoteResult(answers, &list);
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(9, list[0].item);
  EXPECT_EQ(2, list[1].item);
  EXPECT_EQ((std::vector<int32_t>{0, 4}), list[1].options);
  EXPECT_EQ(5, list[2].item);
  EXPECT_TRUE(list[2].options.empty());
}

// Runs without the room fixture and asks the container directly. Since the container keeps call
// users between tests, the number must be one that no other test here invites.
TEST(MsgWriterAdaptorResults, WithoutAWriterAnInvitationLeavesTheCallUsersAlone) {
  bridge::ConfMsgWriterAdaptor writer;
  EXPECT_EQ(nullptr, writer.confMsgWriter());
  writer.writeCallInvitation({Callee("5554001", "Bo")});
  CallUserInfo bo;
  EXPECT_EQ(0, CConfDataContainer::GetInstance()->GetCallUserManager()->GetCallUserByNumber("5554001", bo));
  // Nothing to write to: these return without a writer or a state.
  writer.writeVoteWithResult({}, false, 1, 2, 3);
  // There is no result to compare; the test passes if both calls simply return.
  writer.writeCloseMediaShareWithState(nullptr);
}

}  // namespace
