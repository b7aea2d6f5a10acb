// The room commands of a user: what a presenter request would be, the tip
// texts of presenter changes, the audio and video service told about the
// local user's own video; and, in a room of the loopback conference server
// with a participant the server plays, each command arriving at the server
// as the room command it stands for.
#include "services/usercommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "platform/reactive/disposable.h"
#include "bridge/voteobjects.h"
#include "bridge/msgwriteradaptor.h"
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "conference/usermanager.h"
#include "platform/mainloop.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/shellstandins.h"
#include "services/usersservice.h"
#include "testing/loopbackroom.h"

namespace {

using bridge::RoomUserInfoObj;
using services::BaseUser;
using services::MeetingRoomService;
using services::UsersService;

// The id that makes a user the local one in the tests without a room. Users 7, 8 and 9 in them are
// other people.
constexpr uint64_t kCommandsLocalId = 500;

// In the tables right 1 is a listener, 2 an attender and 3 a chair; data state 0 is neither
// applying nor presenting, 1 has applied, 2 presents.
RoomUserInfoObj CommandsUser(uint64_t id, uint8_t right, uint8_t dataState, const std::string& nick = "") {
  RoomUserInfoObj user;
  user.dwUserID = id;
  user.bUserRight = right;
  user.bDataState = dataState;
  user.strNickName = nick;
  return user;
}

// Runs the main loop until nothing is queued. TearDown needs it because the adaptors leave the
// deletion of their callback objects to that loop.
void CommandsDrain() {
  platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
}

// Without a room: a user manager naming the local user, a hub of the
// test's own.
class UserCommandsTest : public ::testing::Test {
 protected:
  // Creates no service: each test asks for the ones it needs, by which time the test's hub, timer
  // and video signals are in place.
  void SetUp() override {
    engineUsers_.SetLocalUserID(kCommandsLocalId);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    services::SetRoomTimer(std::make_shared<services::ManualRoomTimer>());
    services::InstallRoomServices(hub_);
    services::SetLocalVideoSignals(signals_);
  }
  // The services go first, while everything they were set up with is still installed. Draining
  // comes last, to pick up the deletions queued by the lines before it.
  void TearDown() override {
    UsersService::destroy();
    MeetingRoomService::destroy();
    services::SetLocalVideoSignals(nullptr);
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    services::SetRoomTimer(nullptr);
    // The adaptor was made with the address of engineUsers_, so it must not stay in the container
    // after this test.
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    CommandsDrain();
  }

  CUserManager engineUsers_;
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  std::shared_ptr<services::LocalVideoSignalsStandIn> signals_ = std::make_shared<services::LocalVideoSignalsStandIn>();
};

// applyMaster carries 0 for may not apply, 1 for already waiting and 2 for may apply; a presenter
// produces no value. The right counts before the data state: right 1 with state 1 gives 0, while
// right 2 with the same state gives 1.
TEST_F(UserCommandsTest, APresenterRequestsOutcome) {
  struct Case {
    const char* name;
    uint8_t right;
    uint8_t dataState;
    // A list and not a single value, so that sending nothing and sending twice both differ from
    // sending once.
    std::vector<int64_t> sent;
  };
  const std::vector<Case> cases = {
      {"a listener may not apply", 1, 0, {0}},
      {"a listener who somehow applied is still a listener", 1, 1, {0}},
      {"an attender who applied waits", 2, 1, {1}},
      {"an attender may apply", 2, 0, {2}},
      {"a chair may apply", 3, 0, {2}},
      {"a presenter sends nothing", 3, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> sent;
    platform::reactive::Disposable watch =
        MeetingRoomService::shareInstance()->applyMaster.Subscribe([&](const int64_t& v) { sent.push_back(v); });
    // The user is built from the record alone and is not in the user list, nor is it the local
    // user.
    BaseUser::baseUserWithUserInfo(CommandsUser(7, c.right, c.dataState))->applyMainSpeaker();
    EXPECT_EQ(c.sent, sent);
  }
}

// The tip depends on whose state changes, on the new state and on what the local user was before.
// New state 0 gives one text after presenting (2) and another after merely applying (1).
TEST_F(UserCommandsTest, TipsOfPresenterChanges) {
  struct Case {
    const char* name;
    uint64_t user;
    uint8_t localDataState;  // the local user's record
    // Kept by the users service apart from the record. Each case gives both the same value.
    uint64_t lastDataState;
    uint8_t newState;
    // No value means that no tip is shown, which is different from an empty text.
    std::optional<std::string> tip;
  };
  // The two adjacent literals in the case of another user applying join into "EveApply presenter":
  // the nickname comes directly before the text, with no space. That tip appears only when the
  // local user presents.
  const std::vector<Case> cases = {
      {"the local presenter gave it up", kCommandsLocalId, 2, 2, 0, "abandonedtobepresenter"},
      {"the local user withdrew the request", kCommandsLocalId, 1, 1, 0, "abandonedyourpresenterrequest"},
      {"the local user applied", kCommandsLocalId, 0, 0, 1, "waitformainspeakerright"},
      {"the local user presents", kCommandsLocalId, 1, 1, 2, "obtainthemainspeakerright"},
      {"another state of the local user", kCommandsLocalId, 0, 0, 3, std::nullopt},
      {"another user applies to the presenter", 8, 2, 2, 1, "Eve" "Apply presenter"},
      {"another user applies, the local user does not present", 8, 0, 0, 1, std::nullopt},
      {"another user presents", 8, 2, 2, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<UsersService> users = UsersService::shareInstance();
    // The services live through the whole loop, so the local user of the previous case has to go
    // before the new record is added.
    users->removeAllUser();
    RoomUserInfoObj local = CommandsUser(kCommandsLocalId, 2, c.localDataState);
    users->addUser(&local);
    // Set for every case, since the service would otherwise keep the value of the case before.
    users->setLastDataState(c.lastDataState);
    // The record passed here has data state 0 in all cases; the change itself comes only from the
    // argument. For the local user this record can therefore differ from the one in the list.
    EXPECT_EQ(c.tip, BaseUser::baseUserWithUserInfo(CommandsUser(c.user, 2, 0, "Eve"))->toastUserDataStateChange(c.newState));
  }
}

// All three signals write into one list, so the order between them is checked too: opening gives
// "add" and then "update", closing gives only "close".
TEST_F(UserCommandsTest, TheLocalUsersOwnVideoTellsTheAudioVideoService) {
  std::vector<std::string> told;
  platform::reactive::CompositeDisposable watch;
  watch += signals_->addLocalVideoSignal.Subscribe([&](const auto&) { told.push_back("add"); });
  watch += signals_->updateVideoListSingle.Subscribe([&](const auto&) { told.push_back("update"); });
  watch += signals_->closeLocalVideoSignal.Subscribe([&](const auto&) { told.push_back("close"); });
  // Another user's video goes first, while the list is still empty, so a single stray signal would
  // show.
  BaseUser::baseUserWithUserInfo(CommandsUser(9, 2, 0))->openUserVideo();
  BaseUser::baseUserWithUserInfo(CommandsUser(9, 2, 0))->closeUserVideo();
  EXPECT_TRUE(told.empty());
  BaseUser::baseUserWithUserInfo(CommandsUser(kCommandsLocalId, 2, 0))->openUserVideo();
  BaseUser::baseUserWithUserInfo(CommandsUser(kCommandsLocalId, 2, 0))->closeUserVideo();
  EXPECT_EQ((std::vector<std::string>{"add", "update", "close"}), told);
}

// ---- in a room

constexpr uint32_t kCommandsRoom = 1311;
// Has to differ from the bot's id in the second room test, as both are in the same room there.
constexpr uint32_t kCommandsGuest = 7301;

// Here the hub comes from the loopback room and the local user is its chair. Commands and answers
// travel between client and server, so results are waited for with Pump and not read right after
// the call.
class UserCommandsRoom : public ::testing::Test {
 protected:
  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  bool Pump(const std::function<bool()>& until) { return loop_.Pump(until); }

  void SetUp() override {
    servers::conference::ScriptedUser guest;
    guest.userId = kCommandsGuest;
    guest.name = "guest";
    guest.displayName = "Guest";
    // An id other than 0 shows that the video commands carry the camera's own id: the expected
    // text has ID 3, while the audio commands have 0.
    guest.videoIds = {3};
    // A fatal failure inside Start only leaves Start; this check ends SetUp as well, before the
    // chair's id is read.
    ASSERT_NO_FATAL_FAILURE(loop_.Start(kCommandsRoom, "Commands", guest));
    anaId_ = loop_.ChairId();
  }

  void TearDown() override { loop_.Stop(); }

  // Whether the server received the command, waiting for it.
  bool Received(const std::string& command) {
    return Pump([&] {
      // Fetched again on every round, since the command may arrive later. The whole text must
      // match, anywhere in the list, so two steps expecting the same text could not be told apart.
      const std::vector<std::string> sent = loop_.Server().RoomCommands(kCommandsRoom);
      return std::find(sent.begin(), sent.end(), command) != sent.end();
    });
  }

  testing_support::LoopbackRoom loop_;
  uint32_t anaId_ = 0;
};

// The steps share one room and build on each other: a camera is opened before it is closed, and
// the guest becomes presenter before that is withdrawn.
TEST_F(UserCommandsRoom, EachCommandReachesTheRoom) {
  std::shared_ptr<UsersService> users = UsersService::shareInstance();
  const std::string guest = std::to_string(kCommandsGuest);
  const std::string ana = std::to_string(anaId_);
  struct Step {
    const char* name;
    // Looks the user up when the step runs, so it acts on the user as the list then has it.
    std::function<void()> act;
    // In the expected texts State 2 opens, 0 closes and 1 applies; DataState uses the same numbers
    // for presenting, applying and giving up.
    std::string command;
    // What the room's answer does to the list, when it matters.
    std::function<bool()> then = {};
  } steps[] = {
      {"open the guest's first camera",
       [&] { users->queryUserByUserId(kCommandsGuest)->openUserVideo(); },
       "<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><Video><ID val=\"3\" /><State val=\"2\" /></Video></cmd>"},
      {"close it", [&] { users->queryUserByUserId(kCommandsGuest)->closeUserVideo(); },
       "<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><Video><ID val=\"3\" /><State val=\"0\" /></Video></cmd>"},
      {"open the guest's audio", [&] { users->queryUserByUserId(kCommandsGuest)->openUserAudio(); },
       "<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><Audio><ID val=\"0\" /><State val=\"2\" /></Audio></cmd>"},
      {"close it", [&] { users->queryUserByUserId(kCommandsGuest)->closeUserAudio(); },
       "<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><Audio><ID val=\"0\" /><State val=\"0\" /></Audio></cmd>"},
      {"the local user applies to speak", [&] { users->localUser()->applyUserAudio(); },
       "<cmd id=\"6509\"><UserID val=\"" + ana + "\" /><Audio><ID val=\"0\" /><State val=\"1\" /></Audio></cmd>"},
      {"make the guest presenter", [&] { users->queryUserByUserId(kCommandsGuest)->awardUserMainSpeaker(); },
       "<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><DataState val=\"2\" /></cmd>",
       [&] { return users->queryUserByUserId(kCommandsGuest)->isMainSpeaker(); }},
      {"withdraw it", [&] { users->queryUserByUserId(kCommandsGuest)->cancelUserMainSpeaker(); },
       "<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><DataState val=\"0\" /></cmd>",
       [&] { return !users->queryUserByUserId(kCommandsGuest)->isMainSpeaker(); }},
      {"the local user applies to present", [&] { users->applyMaster(); },
       "<cmd id=\"6509\"><UserID val=\"" + ana + "\" /><DataState val=\"1\" /></cmd>"},
      {"and gives it up", [&] { users->abandonMaster(); },
       "<cmd id=\"6509\"><UserID val=\"" + ana + "\" /><DataState val=\"0\" /></cmd>"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_TRUE(Received(step.command)) << ::testing::PrintToString(loop_.Server().RoomCommands(kCommandsRoom));
    // Steps without a follow-up condition have an empty function, which tests as false; they end
    // once the server has the command.
    if (step.then) {
      // Waits for the answer to reach the user list. Withdrawing the presenter starts from a guest
      // the client already knows as presenter.
      EXPECT_TRUE(Pump(step.then));
    }
  }
  // A renamed user's information.
  std::shared_ptr<BaseUser> local = users->localUser();
  // Changing the field alone sends nothing; updateUserInfo is what sends the information out.
  local->userInfo.strNickName = "Ana B";
  local->updateUserInfo();
  // rfind with position 0 matches only at the start of the text. Only the opening of the command
  // is compared, so the rest of the information may vary.
  EXPECT_TRUE(Pump([&] {
    for (const std::string& c : loop_.Server().RoomCommands(kCommandsRoom))
      if (c.rfind("<cmd id=\"6509\"><UserID val=\"" + ana + "\" /><Info>", 0) == 0) return true;
    return false;
  }));
}

// A chair renames another, closes the second camera of a participant with
// two, and hears of the room's chat switches; a vote the server's
// participant asks is answered through the message writer, reaching the
// server as the answer it reads, and its results come back with counts.
TEST_F(UserCommandsRoom, RenameSecondCameraChatSwitchesAndAVoteGoOutAndBack) {
  std::shared_ptr<UsersService> users = UsersService::shareInstance();
  const std::string guest = std::to_string(kCommandsGuest);
  const std::string ana = std::to_string(anaId_);
  constexpr uint32_t kBot = 7302;
  servers::conference::ScriptedUser bot;
  bot.userId = kBot;
  bot.name = "bot";
  bot.displayName = "Bot";
  // Two cameras, so that closing one can be shown to leave the other alone.
  bot.videoIds = {0, 1};
  bot.videoState = 2;
  ASSERT_TRUE(loop_.Server().EnterScripted(kCommandsRoom, bot));
  // The bot enters at the server; the client learns of it later, and everything below looks it up
  // in the client's list.
  ASSERT_TRUE(Pump([&] { return users->queryUserByUserId(kBot) != nullptr; }));
  // The state of one of the bot's cameras as the client sees it, looked up anew on each call. A
  // missing user, map or channel gives -1 and not 0, because 0 means closed and would satisfy the
  // wait further down.
  const auto channelState = [&](uint8_t channel) -> int {
    std::shared_ptr<BaseUser> user = users->queryUserByUserId(kBot);
    std::optional<bridge::VideoChannelMap> map = user ? user->videoChannelMap() : std::nullopt;
    if (!map) return -1;
    auto it = map->find(channel);
    return it == map->end() ? -1 : it->second.bState;
  };
  // Camera 1 must be seen open first, so that the later 0 is a real change.
  ASSERT_TRUE(Pump([&] { return channelState(1) == 2; }));

  // Another's new name goes out as his information and comes back.
  std::shared_ptr<BaseUser> renamed = users->queryUserByUserId(kCommandsGuest);
  // The nickname field is what the command carries as DisplayName.
  renamed->userInfo.strNickName = "Guest Two";
  renamed->updateUserInfo();
  EXPECT_TRUE(Pump([&] {
    for (const std::string& c : loop_.Server().RoomCommands(kCommandsRoom))
      if (c.rfind("<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><Info>", 0) == 0 &&
          c.find("<DisplayName val=\"Guest Two\" />") != std::string::npos)
        return true;
    return false;
  })) << ::testing::PrintToString(loop_.Server().RoomCommands(kCommandsRoom));
  // Asks the engine's user manager and not the user object, which has the new name already because
  // the test wrote it there. Only the room's answer can bring the name into this record.
  EXPECT_TRUE(Pump([&] {
    bridge::RoomUserInfoObj record;
    const auto& mgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
    // The order guards the read: no manager or a failed lookup ends the expression before the
    // record is looked at, and the next round tries again.
    return mgr && mgr->getUser(kCommandsGuest, &record) && record.strNickName == "Guest Two";
  }));

  // The bot's second camera closed, the first left open.
  MeetingRoomService::shareInstance()->adaptor_MeetingRoomState()->UserVideoState(kBot, 1, 0);
  // The call's arguments appear in order: the bot as UserID, 1 as the camera's ID, 0 as its State.
  EXPECT_TRUE(Received("<cmd id=\"6509\"><UserID val=\"" + std::to_string(kBot) +
                       "\" /><Video><ID val=\"1\" /><State val=\"0\" /></Video></cmd>"))
      << ::testing::PrintToString(loop_.Server().RoomCommands(kCommandsRoom));
  EXPECT_TRUE(Pump([&] { return channelState(1) == 0; }));
  // Read without waiting, which works because the line before has already waited for the same
  // command's effect.
  EXPECT_EQ(2, channelState(0));
  // The server's own view is compared as well, so both sides agree that camera 1 is closed and
  // camera 0 open.
  EXPECT_EQ(std::optional<uint8_t>(0), loop_.Server().UserVideoState(kCommandsRoom, kBot, 1));
  EXPECT_EQ(std::optional<uint8_t>(2), loop_.Server().UserVideoState(kCommandsRoom, kBot, 0));

  // The room's chat switches reach the room's hub.
  std::vector<std::string> switches;
  platform::reactive::CompositeDisposable watch;
  watch += loop_.hub->signalRoomEnableP2PChat.Subscribe([&](bool on) { switches.push_back("p2p " + std::to_string(on)); });
  watch += loop_.hub->signalRoomEnablePubChat.Subscribe([&](bool on) { switches.push_back("public " + std::to_string(on)); });
  // The first setting is left without a value and nothing is reported for it; the other two arrive
  // as "p2p 0" and "public 1".
  ASSERT_TRUE(loop_.Server().SetRoomChat(kCommandsRoom, {std::nullopt, false, true}));
  EXPECT_TRUE(Pump([&] { return switches.size() >= 2; }));
  // Comparing the whole list checks the order too, and that no further switch was reported by
  // then.
  EXPECT_EQ((std::vector<std::string>{"p2p 0", "public 1"}), switches);

  // A vote from the bot, answered: two items, a tick in each, several in
  // the multiple-choice one.
  std::shared_ptr<bridge::CVoteInfoObj> asked, results;
  // Both vote subscriptions are in place before the vote starts, so neither the question nor the
  // results can be missed.
  watch += loop_.hub->signalStartVote.Subscribe([&](const std::shared_ptr<bridge::CVoteInfoObj>& v) { asked = v; });
  watch += loop_.hub->signalBrdVoteResult.Subscribe([&](const std::shared_ptr<bridge::CVoteInfoObj>& v) { results = v; });
  servers::conference::Vote vote;
  vote.voteId = 41;
  vote.name = "Lunch";
  vote.duration = 5;
  // An item's first number is its type, which comes back as nType, 2 being the multiple-choice
  // one. The number with each option is its count of votes, 0 while the vote is only being asked.
  vote.items = {{1, "Where?", {{"Pizza", 0}, {"Sushi", 0}}}, {2, "Drinks?", {{"Water", 0}, {"Tea", 0}, {"Juice", 0}}}};
  ASSERT_TRUE(loop_.Server().ScriptedStartVote(kCommandsRoom, kBot, vote));
  ASSERT_TRUE(Pump([&] { return asked != nullptr; }));
  EXPECT_EQ(41u, asked->getVoteID());
  EXPECT_EQ(kBot, asked->dwSrcUserID());
  std::vector<bridge::VoteItemObj> items;
  asked->getVoteItemList(&items);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ(2, items[1].nType);
  // Items and options are numbered from 0: {1} in item 0 is Sushi, {0, 2} in item 1 are Water and
  // Juice.
  std::vector<bridge::VoteItemResultObj> answers(2);
  answers[0].nItem = 0;
  answers[0].lsSel = {1};
  answers[1].nItem = 1;
  answers[1].lsSel = {0, 2};
  // The message writer as the container's adaptor makes it.
  bridge::ConfMsgWriterAdaptor writer(Box()->GetConfMsgWriter());
  // The false says that the vote is not given up and becomes Giveup 0. The answer goes from the
  // local user to whoever asked, under the id of the vote.
  writer.writeVoteWithResult(answers, false, anaId_, asked->dwSrcUserID(), asked->getVoteID());
  EXPECT_TRUE(Received("<cmd id=\"6700\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"" + std::to_string(kBot) +
                       "\" /><msg id=\"6743\"><ID val=\"41\" /><Giveup val=\"0\" /><Ret><Item val=\"0\" /><Sel "
                       "val=\"1\" /></Ret><Ret><Item val=\"1\" /><Sel val=\"0\" /><Sel val=\"2\" /></Ret></msg></cmd>"))
      << ::testing::PrintToString(loop_.Server().RoomCommands(kCommandsRoom));
  std::vector<servers::conference::VoteAnswer> heard;
  // The assignment inside the condition keeps the list that ended the wait, so the checks below
  // use it without asking again.
  ASSERT_TRUE(Pump([&] { return !(heard = loop_.Server().ScriptedVoteAnswers(kCommandsRoom, kBot)).empty(); }));
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(anaId_, heard[0].srcUserId);
  EXPECT_EQ((std::vector<servers::conference::VoteAnswer::Item>{{0, {1}}, {1, {0, 2}}}), heard[0].items);

  // The test fills in the counts itself to match the answer given: one vote each for Sushi, Water
  // and Juice.
  vote.items[0].options[1].count = 1;
  vote.items[1].options[0].count = 1;
  vote.items[1].options[2].count = 1;
  // Two people in the vote, one of whom answered; they come back as the all-user and the
  // voted-user counts.
  vote.userCount = 2;
  vote.voted = 1;
  ASSERT_TRUE(loop_.Server().ScriptedVoteResult(kCommandsRoom, kBot, vote));
  ASSERT_TRUE(Pump([&] { return results != nullptr; }));
  EXPECT_EQ(41u, results->getVoteID());
  EXPECT_EQ(2u, results->getAllUserCount());
  EXPECT_EQ(1u, results->getVoteUserCount());
  // The list still holds the two items of the question, and the size check below must count only
  // those of the results.
  items.clear();
  results->getVoteItemList(&items);
  ASSERT_EQ(2u, items.size());
  // The counts of both items in one row, in option order: Pizza 0, Sushi 1, then Water 1, Tea 0,
  // Juice 1.
  std::vector<int32_t> counts;
  for (size_t i = 0; i < 2; ++i)
    for (const bridge::VoteOptionObj& o : items[i].lsOption) counts.push_back(o.nVotedCount);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 1, 0, 1}), counts);
}

}  // namespace
