// A participant row's view model: who may use the camera and microphone
// buttons and the presenter request, when each button is hidden, and which
// room command each tap sends (or none), with its usage event.
#include "screens/people/participantitemviewmodel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/participantfakes.h"

namespace {

using people::ParticipantItemViewModel;
using people::testing::SentCommand;
using people::UserCommand;
using people::testing::FakeParticipantServices;
using people::testing::MakeUser;
using people::testing::UserSpec;

// The two ids tell the local user's row from someone else's. The expected commands carry them, so
// each case also shows whom a command was aimed at.
constexpr uint64_t kRowMe = 10;
constexpr uint64_t kRowOther = 20;
// Values of a user's right. The presenter role is separate: it is dataState, where 1 means asking
// to present and 2 presenting, so a listener can also be the presenter.
constexpr uint8_t kRowListener = 1, kRowAttender = 2, kRowChair = 3;
constexpr uint8_t kRowOpen = 2, kRowClosed = 0;

// The starting point for the cases: a user with a single closed camera of id 1. The helpers below
// take such a spec by value and return a changed copy, so they can be nested inside a table row.
UserSpec RowSpec(uint64_t id, uint8_t right, uint8_t dataState = 0) {
  UserSpec s;
  s.id = id;
  s.right = right;
  s.dataState = dataState;
  s.cameras = {{1, kRowClosed}};
  return s;
}
// Replaces the whole camera list with pairs of id and state. An empty list stands for a user
// without a camera.
UserSpec RowWithCameras(UserSpec s, std::vector<std::pair<uint8_t, uint8_t>> cameras) {
  s.cameras = std::move(cameras);
  return s;
}
// In the microphone cases 0 is closed, 1 a pending request to speak and 2 open.
UserSpec RowWithAudio(UserSpec s, uint8_t state) {
  s.audioState = state;
  return s;
}
// Group state 2 puts the user in a group room, where the chair's camera and microphone controls no
// longer reach.
UserSpec RowInGroup(UserSpec s) {
  s.groupState = 2;
  return s;
}

// The latest value of a signal.
std::optional<bool> LatestOf(platform::reactive::Observable<bool> signal, platform::reactive::CompositeDisposable& keep,
                           std::shared_ptr<std::optional<bool>> slot = std::make_shared<std::optional<bool>>()) {
  // The callback shares ownership of the slot because the subscription lives on in keep after this
  // function has returned.
  keep.Add(signal.Subscribe([slot](const bool& v) { *slot = v; }));
  // Reads what arrived during Subscribe itself. A signal that sends nothing at once leaves this
  // empty, which equals neither true nor false, so the caller's check fails.
  return *slot;
}

// A row's view model over fake services. The tests change the fields of services and then read
// what it recorded: commands sent, usage events and preview closes.
struct RowUnderTest {
  std::shared_ptr<FakeParticipantServices> services = std::make_shared<FakeParticipantServices>();
  std::unique_ptr<ParticipantItemViewModel> vm;
  // Leaving user empty makes the row the local user's own. MakeUser then runs twice on the same
  // spec, giving two records with one id.
  RowUnderTest(const UserSpec& local, std::optional<UserSpec> user) {
    // The local user is in place before the view model is built and the row filled, so the rights
    // are known from the first value on.
    services->setLocal(MakeUser(local));
    vm = std::make_unique<ParticipantItemViewModel>(services);
    // The row's own record, also for the local user: the list's records are
    // replaced on every change.
    vm->setUser(MakeUser(user ? *user : local));
  }
};

// A pairing of local user and row user, with the expected state of the two enable signals.
struct RowEnableCase {
  const char* name;
  UserSpec local;
  // None: the local user's own row.
  std::optional<UserSpec> user;
  // Covers the camera and microphone buttons together, as one signal drives both.
  bool videoAndAudio;
  // Whether the local user may answer a request to present.
  bool applying;
};

class WhoMayUseTheButtons : public ::testing::TestWithParam<RowEnableCase> {};

// Checks the first value each signal gives a new subscriber, with no change of either user in
// between.
TEST_P(WhoMayUseTheButtons, FollowsBothUsersRoles) {
  const RowEnableCase& c = GetParam();
  RowUnderTest row(c.local, c.user);
  platform::reactive::CompositeDisposable keep;
  EXPECT_EQ(LatestOf(row.vm->videoAndAudioEnableSignal(), keep), c.videoAndAudio);
  EXPECT_EQ(LatestOf(row.vm->applyingEnableSignal(), keep), c.applying);
}

// The presenter request follows the local user alone: the chair or the current presenter may use
// it, whoever the row shows. The camera and microphone also need a row user who is no listener and
// not in a group room, or the row to be an attender's own. So a presenting listener may use them
// on an attender's row but not on their own.
INSTANTIATE_TEST_SUITE_P(
    Roles, WhoMayUseTheButtons,
    ::testing::Values(RowEnableCase{"ChairOnAttender", RowSpec(kRowMe, kRowChair), RowSpec(kRowOther, kRowAttender), true, true},
                      RowEnableCase{"ChairOnListener", RowSpec(kRowMe, kRowChair), RowSpec(kRowOther, kRowListener), false, true},
                      RowEnableCase{"ChairOnGroupRoomUser", RowSpec(kRowMe, kRowChair), RowInGroup(RowSpec(kRowOther, kRowAttender)), false,
                                 true},
                      RowEnableCase{"ChairOwnRow", RowSpec(kRowMe, kRowChair), std::nullopt, true, true},
                      RowEnableCase{"PresenterOnAttender", RowSpec(kRowMe, kRowAttender, 2), RowSpec(kRowOther, kRowAttender), true, true},
                      RowEnableCase{"PresentingListenerOnAttender", RowSpec(kRowMe, kRowListener, 2), RowSpec(kRowOther, kRowAttender),
                                 true, true},
                      RowEnableCase{"PresentingListenerOwnRow", RowSpec(kRowMe, kRowListener, 2), std::nullopt, false, true},
                      RowEnableCase{"AttenderOwnRow", RowSpec(kRowMe, kRowAttender), std::nullopt, true, false},
                      RowEnableCase{"AttenderOnAttender", RowSpec(kRowMe, kRowAttender), RowSpec(kRowOther, kRowAttender), false, false},
                      RowEnableCase{"ApplyingAttenderOnChair", RowSpec(kRowMe, kRowAttender, 1), RowSpec(kRowOther, kRowChair), false,
                                 false},
                      RowEnableCase{"ListenerOwnRow", RowSpec(kRowMe, kRowListener), std::nullopt, false, false},
                      RowEnableCase{"ListenerOnChair", RowSpec(kRowMe, kRowListener), RowSpec(kRowOther, kRowChair), false, false}),
    [](const ::testing::TestParamInfo<RowEnableCase>& info) { return std::string(info.param.name); });

// The row's user stays the same here; only the local user's record is replaced, as happens when
// the role of presenter is handed over.
TEST(ParticipantItemViewModel, EnabledStateFollowsTheLocalUsersNewRecord) {
  RowUnderTest row(RowSpec(kRowMe, kRowAttender), RowSpec(kRowOther, kRowAttender));
  platform::reactive::CompositeDisposable keep;
  std::vector<bool> enabled;
  keep.Add(row.vm->videoAndAudioEnableSignal().Subscribe([&enabled](const bool& v) { enabled.push_back(v); }));
  std::vector<bool> applying;
  keep.Add(row.vm->applyingEnableSignal().Subscribe([&applying](const bool& v) { applying.push_back(v); }));
  row.services->setLocal(MakeUser(RowSpec(kRowMe, kRowAttender, 2)));  // becomes presenter
  row.services->setLocal(MakeUser(RowSpec(kRowMe, kRowAttender, 2)));  // a refresh changing nothing of it
  // The camera and microphone signal repeats its value on a refresh that changes nothing, so
  // subscribers must cope with duplicates.
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, true}));
  // This signal drops repeats: three records of the local user give only two values.
  EXPECT_EQ(applying, (std::vector<bool>{false, true}));
}

// A row user and a mode, with the buttons expected to be hidden. True means hidden here, the
// opposite sense of the enable cases.
struct RowHiddenCase {
  const char* name;
  UserSpec user;
  int64_t productType;
  // The entrance style, where 1 is the list opened to choose a chat target.
  int64_t entrance;
  bool videoHidden, audioHidden, applyHidden;
};

class WhichButtonsShow : public ::testing::TestWithParam<RowHiddenCase> {};

TEST_P(WhichButtonsShow, FollowsTheUserAndTheMode) {
  const RowHiddenCase& c = GetParam();
  // The local user is the chair in each case, so a hidden button comes from the row's user or the
  // mode and not from missing rights.
  RowUnderTest row(RowSpec(kRowMe, kRowChair), c.user);
  // Product type and entrance style are set before the signals are subscribed, so the first value
  // already takes them into account.
  row.services->product = c.productType;
  row.vm->setEntranceStyle(c.entrance);
  platform::reactive::CompositeDisposable keep;
  EXPECT_EQ(LatestOf(row.vm->videoButtonHidden(), keep), c.videoHidden);
  EXPECT_EQ(LatestOf(row.vm->audioButtonHidden(), keep), c.audioHidden);
  EXPECT_EQ(LatestOf(row.vm->applyPresenterButtonHidden(), keep), c.applyHidden);
}

// Changes a copy in place, so a table row can set one rarely used field without a helper of its
// own.
UserSpec TweakSpec(UserSpec s, std::function<void(UserSpec&)> f) {
  f(s);
  return s;
}

// The presenter request shows only in the Applying case; the same user in chat target mode loses
// all three buttons. Terminal 4, product type 2 and a missing camera or camera manager hide just
// the camera button, while a missing audio device hides just the microphone. A listener, a user
// who is not present and one with id 0 show none.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhichButtonsShow,
    ::testing::Values(
        RowHiddenCase{"Attender", RowSpec(kRowOther, kRowAttender), 0, 0, false, false, true},
        RowHiddenCase{"ChatTargetMode", RowSpec(kRowOther, kRowAttender, 1), 0, 1, true, true, true},
        RowHiddenCase{"Applying", RowSpec(kRowOther, kRowAttender, 1), 0, 0, false, false, false},
        RowHiddenCase{"Telephone", TweakSpec(RowSpec(kRowOther, kRowAttender), [](UserSpec& s) { s.terminal = 4; }), 0, 0, true,
                   false, true},
        RowHiddenCase{"Listener", RowSpec(kRowOther, kRowListener), 0, 0, true, true, true},
        RowHiddenCase{"VideoOffInConfiguration", RowSpec(kRowOther, kRowAttender), 2, 0, true, false, true},
        RowHiddenCase{"OtherProductType", RowSpec(kRowOther, kRowAttender), 1, 0, false, false, true},
        RowHiddenCase{"NoCamera", RowWithCameras(RowSpec(kRowOther, kRowAttender), {}), 0, 0, true, false, true},
        RowHiddenCase{"NoCameraManager", TweakSpec(RowSpec(kRowOther, kRowAttender), [](UserSpec& s) { s.noCameraManager = true; }),
                   0, 0, true, false, true},
        RowHiddenCase{"NoAudioDevice", TweakSpec(RowSpec(kRowOther, kRowAttender), [](UserSpec& s) { s.hasAudio = 0; }), 0, 0,
                   false, true, true},
        RowHiddenCase{"NotPresent", TweakSpec(RowSpec(kRowOther, kRowAttender), [](UserSpec& s) { s.userState = 1; }), 0, 0, true,
                   true, true},
        RowHiddenCase{"NoId", RowSpec(0, kRowAttender), 0, 0, true, true, true}),
    [](const ::testing::TestParamInfo<RowHiddenCase>& info) { return std::string(info.param.name); });

// One subscription sees both kinds of change, a new record and a new mode.
TEST(ParticipantItemViewModel, HiddenStateFollowsTheListsNewRecordAndMode) {
  RowUnderTest row(RowSpec(kRowMe, kRowChair), RowSpec(kRowOther, kRowAttender));
  platform::reactive::CompositeDisposable keep;
  std::vector<bool> apply;
  keep.Add(row.vm->applyPresenterButtonHidden().Subscribe([&apply](const bool& v) { apply.push_back(v); }));
  row.vm->setUser(MakeUser(RowSpec(kRowOther, kRowAttender, 1)));
  row.vm->setEntranceStyle(1);
  // Hidden for a plain attender, shown once the new record asks to present, and hidden again by
  // the chat target mode although the request still stands.
  EXPECT_EQ(apply, (std::vector<bool>{true, false, true}));
}

// One tap on the camera button. The fields are filled by position, so a case must spell out
// displaying, templ and network to reach sent, and may leave out only the last two.
struct CameraTapCase {
  const char* name;
  UserSpec local;
  std::optional<UserSpec> user;  // none: the local user's own row
  // Whether the local user's own camera preview is on.
  bool displaying = false;
  bool templ = false;
  // False when the network setting forbids video. It holds back the local user's own camera, not a
  // command for someone else's.
  bool network = true;
  std::vector<SentCommand> sent;
  // The usage event is expected even when the rights let no command out; the one case without it
  // is the own camera held back by the network setting.
  bool event = true;
  int previewCloses = 0;
};

class CameraTap : public ::testing::TestWithParam<CameraTapCase> {};

TEST_P(CameraTap, SendsWhatTheRightsAllow) {
  const CameraTapCase& c = GetParam();
  RowUnderTest row(c.local, c.user);
  row.services->displaying.Set(c.displaying);
  row.services->templ = c.templ;
  row.services->networkAvailable = c.network;
  // The command reports that it ran whether or not anything is sent, so the result of a tap has to
  // be read from the services.
  EXPECT_TRUE(row.vm->videoCommand().execute({}));
  EXPECT_EQ(row.services->sent, c.sent);
  EXPECT_EQ(row.services->events, c.event ? std::vector<std::string>{"attendees_list_cam"} : std::vector<std::string>{});
  EXPECT_EQ(row.services->localVideoCloses, c.previewCloses);
  // Closing the preview must also clear the displaying flag, or the next tap would try to close it
  // again.
  if (c.previewCloses > 0) EXPECT_FALSE(row.services->displaying.Get());
}

const std::vector<std::pair<uint8_t, uint8_t>> kRowOneOpen{{1, kRowOpen}};
// With more than one camera the row cannot tell which is meant, so a tap sends nothing.
const std::vector<std::pair<uint8_t, uint8_t>> kRowTwoCameras{{1, kRowClosed}, {2, kRowClosed}};

// Chair and presenter switch another user's single camera to the opposite state. An attender's own
// closed camera asks for the presenter role instead of opening, and an own open one is left alone;
// in template mode the same two taps open and close it directly. The chair's own tap during a
// preview closes the preview once and sends no command.
INSTANTIATE_TEST_SUITE_P(
    Rights, CameraTap,
    ::testing::Values(
        CameraTapCase{"ChairOpensOthersCamera", RowSpec(kRowMe, kRowChair), RowSpec(kRowOther, kRowAttender), false, false, true,
                {{UserCommand::OpenVideo, kRowOther}}},
        CameraTapCase{"ChairClosesOthersCamera", RowSpec(kRowMe, kRowChair), RowWithCameras(RowSpec(kRowOther, kRowAttender), kRowOneOpen), false,
                false, true, {{UserCommand::CloseVideo, kRowOther}}},
        CameraTapCase{"TwoCamerasAreTheListsAffair", RowSpec(kRowMe, kRowChair), RowWithCameras(RowSpec(kRowOther, kRowAttender), kRowTwoCameras), false,
                false, true, {}},
        CameraTapCase{"NoCamera", RowSpec(kRowMe, kRowChair), RowWithCameras(RowSpec(kRowOther, kRowAttender), {}), false, false, true, {}},
        CameraTapCase{"ChairStopsOwnPreview", RowSpec(kRowMe, kRowChair), std::nullopt, true, false, true, {}, true, 1},
        CameraTapCase{"PresenterClosesOthersCamera", RowSpec(kRowMe, kRowAttender, 2),
                RowWithCameras(RowSpec(kRowOther, kRowAttender), kRowOneOpen), false, false, true, {{UserCommand::CloseVideo, kRowOther}}},
        CameraTapCase{"PresentingListenerOpens", RowSpec(kRowMe, kRowListener, 2), RowSpec(kRowOther, kRowAttender), false, false, true,
                {{UserCommand::OpenVideo, kRowOther}}},
        CameraTapCase{"AttenderOwnClosedCameraAsksToPresent", RowSpec(kRowMe, kRowAttender), std::nullopt, false, false, true,
                {{UserCommand::ApplyMainSpeaker, kRowMe}}},
        CameraTapCase{"AttenderOwnClosedCameraInTemplateMode", RowSpec(kRowMe, kRowAttender), std::nullopt, false, true, true,
                {{UserCommand::OpenVideo, kRowMe}}},
        CameraTapCase{"AttenderOwnOpenCamera", RowSpec(kRowMe, kRowAttender), RowWithCameras(RowSpec(kRowMe, kRowAttender), kRowOneOpen), false,
                false, true, {}},
        CameraTapCase{"AttenderOwnOpenCameraInTemplateMode", RowSpec(kRowMe, kRowAttender),
                RowWithCameras(RowSpec(kRowMe, kRowAttender), kRowOneOpen), false, true, true, {{UserCommand::CloseVideo, kRowMe}}},
        CameraTapCase{"OwnCameraWhileTheNetworkSettingForbids", RowSpec(kRowMe, kRowChair), std::nullopt, false, false, false, {},
                false},
        CameraTapCase{"OthersCameraWhileTheNetworkSettingForbids", RowSpec(kRowMe, kRowChair), RowSpec(kRowOther, kRowAttender), false,
                false, false, {{UserCommand::OpenVideo, kRowOther}}},
        CameraTapCase{"ListenerMayNot", RowSpec(kRowMe, kRowListener), RowSpec(kRowOther, kRowAttender), false, false, true, {}},
        CameraTapCase{"GroupRoomUser", RowSpec(kRowMe, kRowChair), RowInGroup(RowSpec(kRowOther, kRowAttender)), false, false, true, {}}),
    [](const ::testing::TestParamInfo<CameraTapCase>& info) { return std::string(info.param.name); });

TEST(ParticipantItemViewModel, TheLocalRowIsToldByIdNotByRecord) {
  // The list replaced the local user's record after the row was filled:
  // the row's record is no longer the list's, yet it is the local user's.
  RowUnderTest row(RowSpec(kRowMe, kRowChair), std::nullopt);
  // Makes sure the case is real: if both were the same record, the checks below would also pass
  // for a comparison by record.
  ASSERT_NE(row.vm->user(), row.services->localUser());
  EXPECT_TRUE(row.vm->isLocalRow());
  row.services->displaying.Set(true);
  EXPECT_TRUE(row.vm->videoCommand().execute({}));
  // The tap is treated as one on the own camera: it stops the preview instead of sending a command
  // to the room.
  EXPECT_EQ(row.services->localVideoCloses, 1);
  EXPECT_TRUE(row.services->sent.empty());
}

// One tap on the microphone button, with the row user's audio state deciding between opening,
// closing and asking.
struct MicTapCase {
  const char* name;
  UserSpec local;
  std::optional<UserSpec> user;
  // Whether somebody holds the presenter role. With a presenter an attender has to ask to speak;
  // without one the microphone opens at once.
  bool presenterInRoom;
  std::vector<SentCommand> sent;
};

class MicrophoneTap : public ::testing::TestWithParam<MicTapCase> {};

TEST_P(MicrophoneTap, SendsWhatTheRightsAllow) {
  const MicTapCase& c = GetParam();
  RowUnderTest row(c.local, c.user);
  row.services->mainSpeaker = c.presenterInRoom;
  EXPECT_TRUE(row.vm->audioCommand().execute({}));
  EXPECT_EQ(row.services->sent, c.sent);
  // The event is counted for each tap, also where the expected commands are empty.
  EXPECT_EQ(row.services->events, std::vector<std::string>{"attendees_list_mic"});
}

// On an attender's own row with a presenter, state 0 sends a request, 1 withdraws it and 2 closes.
// Without a presenter both 0 and 1 open directly. Chair and presenter open another user's
// microphone from 0 or 1, which also grants a request, and close it from 2. A listener gets
// nothing even while presenting, unlike with the camera, and neither a row user with id 0 nor an
// unknown state such as 5 leads to a command.
INSTANTIATE_TEST_SUITE_P(
    Rights, MicrophoneTap,
    ::testing::Values(
        MicTapCase{"AttenderClosesOwnOpen", RowSpec(kRowMe, kRowAttender), RowWithAudio(RowSpec(kRowMe, kRowAttender), 2), true,
                {{UserCommand::CloseAudio, kRowMe}}},
        MicTapCase{"AttenderRequestsToSpeak", RowSpec(kRowMe, kRowAttender), RowWithAudio(RowSpec(kRowMe, kRowAttender), 0), true,
                {{UserCommand::ApplyAudio, kRowMe}}},
        MicTapCase{"AttenderWithdrawsRequest", RowSpec(kRowMe, kRowAttender), RowWithAudio(RowSpec(kRowMe, kRowAttender), 1), true,
                {{UserCommand::CloseAudio, kRowMe}}},
        MicTapCase{"AttenderOpensWithoutPresenter", RowSpec(kRowMe, kRowAttender), RowWithAudio(RowSpec(kRowMe, kRowAttender), 0), false,
                {{UserCommand::OpenAudio, kRowMe}}},
        MicTapCase{"AttenderRequestOpensWithoutPresenter", RowSpec(kRowMe, kRowAttender), RowWithAudio(RowSpec(kRowMe, kRowAttender), 1),
                false, {{UserCommand::OpenAudio, kRowMe}}},
        MicTapCase{"ChairGrantsRequest", RowSpec(kRowMe, kRowChair), RowWithAudio(RowSpec(kRowOther, kRowAttender), 1), true,
                {{UserCommand::OpenAudio, kRowOther}}},
        MicTapCase{"ChairOpens", RowSpec(kRowMe, kRowChair), RowWithAudio(RowSpec(kRowOther, kRowAttender), 0), true,
                {{UserCommand::OpenAudio, kRowOther}}},
        MicTapCase{"PresenterCloses", RowSpec(kRowMe, kRowAttender, 2), RowWithAudio(RowSpec(kRowOther, kRowAttender), 2), true,
                {{UserCommand::CloseAudio, kRowOther}}},
        MicTapCase{"PresenterGrants", RowSpec(kRowMe, kRowAttender, 2), RowWithAudio(RowSpec(kRowOther, kRowAttender), 1), true,
                {{UserCommand::OpenAudio, kRowOther}}},
        MicTapCase{"Listener", RowSpec(kRowMe, kRowListener, 2), RowWithAudio(RowSpec(kRowOther, kRowAttender), 0), true, {}},
        MicTapCase{"LocalInGroupRoom", RowInGroup(RowSpec(kRowMe, kRowChair)), RowWithAudio(RowSpec(kRowOther, kRowAttender), 0), true, {}},
        MicTapCase{"UserWithoutId", RowSpec(kRowMe, kRowChair), RowWithAudio(RowSpec(0, kRowAttender), 0), true, {}},
        MicTapCase{"UnknownAudioState", RowSpec(kRowMe, kRowChair), RowWithAudio(RowSpec(kRowOther, kRowAttender), 5), true, {}}),
    [](const ::testing::TestParamInfo<MicTapCase>& info) { return std::string(info.param.name); });

TEST(ParticipantItemViewModel, PresenterRequestButtonGrantsTheRoleWithoutEvent) {
  RowUnderTest row(RowSpec(kRowMe, kRowChair), RowSpec(kRowOther, kRowAttender, 1));
  ParticipantItemViewModel::Command& first = row.vm->applyingPresenterCommand();
  EXPECT_TRUE(first.execute({}));
  // Each call returns the same command object, so a button bound to it earlier keeps working.
  EXPECT_EQ(&first, &row.vm->applyingPresenterCommand());
  // The role goes to the row's user, who asked for it, and not to the chair who tapped.
  EXPECT_EQ(row.services->sent, (std::vector<SentCommand>{{UserCommand::AwardMainSpeaker, kRowOther}}));
  EXPECT_TRUE(row.services->events.empty());
}

}  // namespace
