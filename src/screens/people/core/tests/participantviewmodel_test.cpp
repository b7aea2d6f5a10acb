// The participant list's view model: which action sheet a selection opens
// by both users' roles, the chat-target pick, the presenter action, the
// room events it turns into the screen's subjects (and their order), the
// chat checks of chat-target mode, the appearance events and the teardown.
#include "screens/people/participantviewmodel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/participantfakes.h"

namespace {

using people::ParticipantViewModel;
using people::testing::SentCommand;
using people::UserCommand;
using people::testing::FakeParticipantServices;
using people::testing::MakeUser;
using people::testing::UserSpec;

// Records what the view model hands to the chat. The fields are optional so that a call with 0,
// which is a real insert index, can be told from no call at all.
class ChatTargetRecorder : public people::ParticipantChatTarget {
 public:
  void setChatToUserID(uint64_t id) override { chatTo = id; }
  void setInsertIndex(int64_t index) override { insertIndex = index; }
  std::optional<uint64_t> chatTo;
  std::optional<int64_t> insertIndex;
};

// What one run of the selection command produced. kind alone is ambiguous: it is empty when no
// value came and also when the value itself was empty, so values counts the deliveries.
struct SelectionOutcome {
  std::optional<int64_t> kind;
  int values = 0;
  bool completed = false;
};

// Prepares the command for the user before subscribing, so that the subscriptions sit on the
// command that is then executed. The outcome is returned straight after execute, so the command
// has to deliver its value and its completion synchronously.
SelectionOutcome SelectRow(ParticipantViewModel& vm, std::shared_ptr<services::BaseUser> user) {
  vm.initCommandWithSelectViewMode(std::move(user));
  SelectionOutcome out;
  auto values = vm.cellDidSelectCommand->values.Subscribe([&out](const std::optional<int64_t>& v) {
    ++out.values;
    out.kind = v;
  });
  auto done = vm.cellDidSelectCommand->completions.Subscribe([&out](const platform::reactive::Unit&) { out.completed = true; });
  EXPECT_TRUE(vm.cellDidSelectCommand->execute({}));
  return out;
}

constexpr uint64_t kLocalId = 10;
constexpr uint64_t kOtherId = 20;

// One pairing of roles. The local user's id is left at 0 in the table because the test overwrites
// it with kLocalId; an empty kind means that no sheet opens.
struct SheetMatrixCase {
  const char* name;
  UserSpec local;
  // The selected user; its id kLocalId makes it the local user.
  UserSpec selected;
  std::optional<int64_t> kind;
};

class SelectionMatrix : public ::testing::TestWithParam<SheetMatrixCase> {};

TEST_P(SelectionMatrix, OpensTheSheetTheRolesAllow) {
  const SheetMatrixCase& c = GetParam();
  auto services = std::make_shared<FakeParticipantServices>();
  UserSpec localSpec = c.local;
  localSpec.id = kLocalId;
  services->setLocal(MakeUser(localSpec));
  auto vm = ParticipantViewModel::Make(services);
  // A record of its own, as the list holds it (the local one too).
  const SelectionOutcome s = SelectRow(*vm, MakeUser(c.selected));
  EXPECT_TRUE(s.completed);
  EXPECT_EQ(s.kind, c.kind);
  // A refused selection still completes, only without a value, and posts no menu event. A caller
  // waiting for the end of the command is released in both cases.
  EXPECT_EQ(s.values, c.kind ? 1 : 0);
  const std::vector<std::string> expected =
      c.kind ? std::vector<std::string>{"attendees_menu_load"} : std::vector<std::string>{};
  EXPECT_EQ(services->events, expected);
  // The selection stays until the sheet ends.
  ASSERT_TRUE(vm->selectUser);
  EXPECT_EQ(vm->selectUser->userInfo.dwUserID, c.selected.id);
}

// The values of right. Presenting is not one of them: it is dataState 2 and can go with any right,
// as in PresentingListenerOnSelf.
constexpr uint8_t kListener = 1, kAttender = 2, kChair = 3;
UserSpec MatrixUser(uint64_t id, uint8_t right, uint8_t dataState = 0, int32_t terminal = 0) {
  UserSpec s;
  s.id = id;
  s.right = right;
  s.dataState = dataState;
  s.terminal = terminal;
  return s;
}

// A chair may rename anybody, and gets the presenter entry too unless the target is a listener or
// on the telephone. For the rest, a telephone target opens nothing, not even for a telephone user
// selecting themselves. On themselves they get the rename sheet, with the presenter entry added
// for a presenter whose right is at least attender. On others only a presenter gets a sheet, with
// the presenter entry alone, and not for a listener. The chair rule comes before the telephone
// rule: ChairOnTelephoneAttender still opens the rename sheet.
INSTANTIATE_TEST_SUITE_P(
    Roles, SelectionMatrix,
    ::testing::Values(
        SheetMatrixCase{"ChairOnListener", MatrixUser(0, kChair), MatrixUser(kOtherId, kListener), people::kSheetRename},
        SheetMatrixCase{"ChairOnTelephoneAttender", MatrixUser(0, kChair), MatrixUser(kOtherId, kAttender, 0, 4), people::kSheetRename},
        SheetMatrixCase{"ChairOnAttender", MatrixUser(0, kChair), MatrixUser(kOtherId, kAttender), people::kSheetRenameAndPresenter},
        SheetMatrixCase{"ChairOnPresenter", MatrixUser(0, kChair), MatrixUser(kOtherId, kAttender, 2), people::kSheetRenameAndPresenter},
        SheetMatrixCase{"ChairOnChair", MatrixUser(0, kChair), MatrixUser(kOtherId, kChair), people::kSheetRenameAndPresenter},
        SheetMatrixCase{"ChairOnSelf", MatrixUser(0, kChair), MatrixUser(kLocalId, kChair), people::kSheetRenameAndPresenter},
        SheetMatrixCase{"PresentingChairOnSelf", MatrixUser(0, kChair, 2), MatrixUser(kLocalId, kChair, 2), people::kSheetRenameAndPresenter},
        SheetMatrixCase{"AttenderOnTelephone", MatrixUser(0, kAttender), MatrixUser(kOtherId, kAttender, 0, 4), std::nullopt},
        SheetMatrixCase{"PresenterOnTelephone", MatrixUser(0, kAttender, 2), MatrixUser(kOtherId, kChair, 0, 4), std::nullopt},
        SheetMatrixCase{"TelephoneAttenderOnSelf", MatrixUser(0, kAttender, 0, 4), MatrixUser(kLocalId, kAttender, 0, 4), std::nullopt},
        SheetMatrixCase{"PresenterOnSelf", MatrixUser(0, kAttender, 2), MatrixUser(kLocalId, kAttender, 2), people::kSheetRenameAndPresenter},
        SheetMatrixCase{"PresentingListenerOnSelf", MatrixUser(0, kListener, 2), MatrixUser(kLocalId, kListener, 2), people::kSheetRename},
        SheetMatrixCase{"AttenderOnSelf", MatrixUser(0, kAttender), MatrixUser(kLocalId, kAttender), people::kSheetRename},
        SheetMatrixCase{"ApplyingAttenderOnSelf", MatrixUser(0, kAttender, 1), MatrixUser(kLocalId, kAttender, 1), people::kSheetRename},
        SheetMatrixCase{"ListenerOnSelf", MatrixUser(0, kListener), MatrixUser(kLocalId, kListener), people::kSheetRename},
        SheetMatrixCase{"PresenterOnAttender", MatrixUser(0, kAttender, 2), MatrixUser(kOtherId, kAttender), people::kSheetPresenter},
        SheetMatrixCase{"PresenterOnChair", MatrixUser(0, kAttender, 2), MatrixUser(kOtherId, kChair), people::kSheetPresenter},
        SheetMatrixCase{"PresenterOnListener", MatrixUser(0, kAttender, 2), MatrixUser(kOtherId, kListener), std::nullopt},
        SheetMatrixCase{"AttenderOnAttender", MatrixUser(0, kAttender), MatrixUser(kOtherId, kAttender), std::nullopt},
        SheetMatrixCase{"AttenderOnChair", MatrixUser(0, kAttender), MatrixUser(kOtherId, kChair), std::nullopt},
        SheetMatrixCase{"ListenerOnChair", MatrixUser(0, kListener), MatrixUser(kOtherId, kChair), std::nullopt}),
    [](const ::testing::TestParamInfo<SheetMatrixCase>& info) { return std::string(info.param.name); });

// No setLocal call is made here, so the roles cannot be compared. The command must still finish
// normally, with no value and no menu event.
TEST(ParticipantViewModel, NoLocalUserOpensNothing) {
  auto services = std::make_shared<FakeParticipantServices>();
  auto vm = ParticipantViewModel::Make(services);
  const SelectionOutcome s = SelectRow(*vm, MakeUser(MatrixUser(kOtherId, kAttender)));
  EXPECT_TRUE(s.completed);
  EXPECT_EQ(s.values, 0);
  EXPECT_TRUE(services->events.empty());
}

// In this mode a selection does deliver one value, but an empty one, which sets it apart from a
// refused selection with no value. The local user is a chair, who would get a sheet for this
// attender in management mode, so the entrance alone makes the difference.
TEST(ParticipantViewModel, ChatTargetPickHandsTheUserToTheChat) {
  auto services = std::make_shared<FakeParticipantServices>();
  services->setLocal(MakeUser(MatrixUser(kLocalId, kChair)));
  auto vm = ParticipantViewModel::Make(services);
  auto chat = std::make_shared<ChatTargetRecorder>();
  vm->entrance = people::kEntranceChatTarget;
  vm->chatViewModel = chat;
  const SelectionOutcome s = SelectRow(*vm, MakeUser(MatrixUser(kOtherId, kAttender)));
  EXPECT_TRUE(s.completed);
  EXPECT_EQ(s.values, 1);
  EXPECT_EQ(s.kind, std::nullopt);
  EXPECT_EQ(chat->chatTo, kOtherId);
  EXPECT_EQ(chat->insertIndex, 0);
  EXPECT_TRUE(services->events.empty());
}

// Only dataState 2 leads to a withdrawal. A user whose request is pending, state 1, is awarded the
// role just like one in state 0. The command carries the id of the selected user, and the
// selection is empty afterwards.
TEST(ParticipantViewModel, PresenterActionAwardsOrWithdrawsAndForgetsTheSelection) {
  struct Case {
    uint8_t selectedState;
    UserCommand command;
  };
  for (const Case& c : {Case{0, UserCommand::AwardMainSpeaker}, Case{1, UserCommand::AwardMainSpeaker},
                        Case{2, UserCommand::CancelMainSpeaker}}) {
    SCOPED_TRACE(int(c.selectedState));
    auto services = std::make_shared<FakeParticipantServices>();
    services->setLocal(MakeUser(MatrixUser(kLocalId, kChair)));
    auto vm = ParticipantViewModel::Make(services);
    vm->initCommandWithSelectViewMode(MakeUser(MatrixUser(kOtherId, kAttender, c.selectedState)));
    vm->selectUserSheetMainSpeakerAction();
    EXPECT_EQ(services->sent, (std::vector<SentCommand>{{c.command, kOtherId}}));
    EXPECT_EQ(services->events, std::vector<std::string>{"attendees_menu_allowpresent"});
    EXPECT_FALSE(vm->selectUser);
  }
}

// What the screen hears, as text, in order.
struct HeardSubjects {
  std::vector<std::string> lines;
  platform::reactive::CompositeDisposable subs;
  // The callbacks capture this, so the object has to stay where it is and outlive the
  // subscriptions.
  void Follow(ParticipantViewModel& vm) {
    subs.Add(vm.userEnterSubject->Subscribe([this](const bridge::RoomUserInfoObj& u) {
      lines.push_back("enter " + std::to_string(u.dwUserID));
    }));
    subs.Add(vm.userLeaveSubject->Subscribe([this](const uint64_t& id) { lines.push_back("leave " + std::to_string(id)); }));
    subs.Add(vm.userUpdateSubject->Subscribe([this](const uint64_t& id) { lines.push_back("update " + std::to_string(id)); }));
    subs.Add(vm.userDataStateSubject->Subscribe([this](const ParticipantViewModel::DataState& d) {
      lines.push_back("data " + std::to_string(d.first) + " " + std::to_string(d.second));
    }));
    // The only subject whose completion is recorded too, since the teardown test relies on it.
    subs.Add(vm.userChatStateSubject->Subscribe([this](const platform::reactive::Unit&) { lines.push_back("chat off"); },
                                                [this] { lines.push_back("chat completed"); }));
  }
};

// Each event from the room uses an id of its own, from 31 to 39, so every expected line can be
// traced to the one event that caused it.
TEST(ParticipantViewModel, RoomEventsBecomeTheScreensSubjects) {
  auto services = std::make_shared<FakeParticipantServices>();
  services->setLocal(MakeUser(MatrixUser(kLocalId, kChair)));
  auto vm = ParticipantViewModel::Make(services);
  HeardSubjects heard;
  heard.Follow(*vm);
  bridge::RoomUserInfoObj user;
  user.dwUserID = 31;
  // Nothing before the screen asks for the room's events.
  services->enter.OnNext(user);
  EXPECT_TRUE(heard.lines.empty());
  vm->subscribeMeetingInside();

  // Being reported online and entering the room reach the screen through the same subject.
  services->online.OnNext(user);
  user.dwUserID = 32;
  services->enter.OnNext(user);
  services->leave.OnNext(33);  // before the removal: not the list's
  // Only this event makes the screen drop a row. The plain leave above comes while the user is
  // still in the list, and passing it on as well would report 33 twice.
  services->leaveDeleted.OnNext(33);
  // From here on the kind of change is lost on purpose: media, audio, info and right events all
  // become an update with just the id, and the screen has to look up the user's current record.
  services->avInfo.OnNext(34);
  services->video.OnNext(bridge::insideOnUserVideoState{35, 2, 1});
  bridge::insideUserAudioState audio;
  audio.dwStateUserID = 36;
  audio.bAudioState = 2;
  services->audio.OnNext(audio);
  user.dwUserID = 37;
  services->updateInfo.OnNext(user);
  bridge::insideOnUserRight right;
  right.dwUserID = 38;
  right.bUserRight = 3;
  services->right.OnNext(right);
  bridge::insideOnUserDataState data;
  data.dwStateUserID = 39;
  data.bDataState = 2;
  // The one change that yields two lines: the general update first, then the data state with its
  // new value. The expected list fixes that order.
  services->dataState.OnNext(data);
  EXPECT_EQ(heard.lines, (std::vector<std::string>{"enter 31", "enter 32", "leave 33", "update 34", "update 35",
                                                   "update 36", "update 37", "update 38", "update 39", "data 39 2"}));
}

// One switch event and whether the chat-target screen must hear of it. enabled is the new value of
// the switch, and closes says whether a single "chat off" is expected.
struct ChatCheckCase {
  const char* name;
  bool chatTarget;
  int event;  // 0 private chat, 1 public chat, 2 own chat right, 3 another's chat right
  bool enabled;
  bool closes;
};

class ChatChecks : public ::testing::TestWithParam<ChatCheckCase> {};

TEST_P(ChatChecks, ChatTargetModeHearsChatBecomingImpossible) {
  const ChatCheckCase& c = GetParam();
  auto services = std::make_shared<FakeParticipantServices>();
  services->setLocal(MakeUser(MatrixUser(kLocalId, kAttender)));
  auto vm = ParticipantViewModel::Make(services);
  // Subscribes before the entrance is set, so the chat-target cases pass only if the mode is read
  // when an event arrives and not when the subscription is made.
  vm->subscribeMeetingInside();
  if (c.chatTarget) {
    vm->entrance = people::kEntranceChatTarget;
    vm->chatViewModel = std::make_shared<ChatTargetRecorder>();
  }
  HeardSubjects heard;
  heard.Follow(*vm);
  switch (c.event) {
    case 0:
      services->p2pChat.OnNext(c.enabled);
      break;
    case 1:
      services->pubChat.OnNext(c.enabled);
      break;
    default:
      // Events 2 and 3 differ only in the id they carry, which checks that the view model compares
      // it with the local user's.
      services->enableChat.OnNext(bridge::insideOnUserEnableChat{static_cast<int64_t>(c.event == 2 ? kLocalId : kOtherId), c.enabled});
  }
  EXPECT_EQ(heard.lines, c.closes ? std::vector<std::string>{"chat off"} : std::vector<std::string>{});
}

// Only a switch turned off is reported, and a chat right only when it is the local user's own.
// AnothersRightTaken turns a right off in chat-target mode and stays silent. The Management cases
// repeat the three events that close the chat-target screen and expect nothing.
INSTANTIATE_TEST_SUITE_P(
    Switches, ChatChecks,
    ::testing::Values(ChatCheckCase{"PrivateOff", true, 0, false, true},
                      ChatCheckCase{"PrivateOn", true, 0, true, false},
                      ChatCheckCase{"PublicOff", true, 1, false, true},
                      ChatCheckCase{"PublicOn", true, 1, true, false},
                      ChatCheckCase{"OwnRightTaken", true, 2, false, true},
                      ChatCheckCase{"OwnRightGiven", true, 2, true, false},
                      ChatCheckCase{"AnothersRightTaken", true, 3, false, false},
                      ChatCheckCase{"ManagementPrivateOff", false, 0, false, false},
                      ChatCheckCase{"ManagementPublicOff", false, 1, false, false},
                      ChatCheckCase{"ManagementOwnRightTaken", false, 2, false, false}),
    [](const ::testing::TestParamInfo<ChatCheckCase>& info) { return std::string(info.param.name); });

// The flag is set by hand because the test is about who clears it: appearing leaves it alone and
// disappearing resets it. Both events are posted without a local user.
TEST(ParticipantViewModel, AppearancePostsTheListEventsAndLeavingClearsTheFlag) {
  auto services = std::make_shared<FakeParticipantServices>();
  auto vm = ParticipantViewModel::Make(services);
  vm->isInConfParterView = true;
  vm->willAppearSignal()->OnNext({});
  EXPECT_TRUE(vm->isInConfParterView);
  vm->willDisappearSignal()->OnNext({});
  EXPECT_FALSE(vm->isInConfParterView);
  EXPECT_EQ(services->events, (std::vector<std::string>{"attendees_list_load", "attendees_list_back"}));
}

TEST(ParticipantViewModel, TeardownCompletesTheChatStateAndEndsTheSubscriptions) {
  auto services = std::make_shared<FakeParticipantServices>();
  services->setLocal(MakeUser(MatrixUser(kLocalId, kAttender)));
  auto vm = ParticipantViewModel::Make(services);
  vm->subscribeMeetingInside();
  // Chat-target mode is needed for the last check: in it, private chat being turned off would be
  // reported, so silence after the teardown shows that the subscription has ended.
  vm->entrance = people::kEntranceChatTarget;
  vm->chatViewModel = std::make_shared<ChatTargetRecorder>();
  HeardSubjects heard;
  heard.Follow(*vm);
  // Keeps the subject alive beyond the view model, so a subscription left behind would still have
  // somewhere to deliver a late leave event.
  auto leaveSubject = vm->userLeaveSubject;
  // This must release the last reference. If one of the room subscriptions held the view model
  // strongly, it would live on and the completion would not arrive.
  vm.reset();
  EXPECT_EQ(heard.lines, std::vector<std::string>{"chat completed"});
  // The room's later events reach nobody.
  services->p2pChat.OnNext(false);
  services->leaveDeleted.OnNext(5);
  EXPECT_EQ(heard.lines, std::vector<std::string>{"chat completed"});
}

}  // namespace
