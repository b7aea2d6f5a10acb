// A participant row's view model: who may use the camera and microphone
// buttons and the presenter request, when each button is hidden, and which
// room command each tap sends (or none), with its usage event.
#include "screens/people/participantitemviewmodel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "participantfakes.h"

namespace {

using people::ParticipantItemViewModel;
using people::testing::SentCommand;
using people::UserCommand;
using people::testing::FakeParticipantServices;
using people::testing::MakeUser;
using people::testing::UserSpec;

constexpr uint64_t kMe = 10;
constexpr uint64_t kOther = 20;
constexpr uint8_t kRowListener = 1, kRowAttender = 2, kRowChair = 3;
constexpr uint8_t kRowOpen = 2, kRowClosed = 0;

UserSpec Spec(uint64_t id, uint8_t right, uint8_t dataState = 0) {
  UserSpec s;
  s.id = id;
  s.right = right;
  s.dataState = dataState;
  s.cameras = {{1, kRowClosed}};
  return s;
}
UserSpec WithCameras(UserSpec s, std::vector<std::pair<uint8_t, uint8_t>> cameras) {
  s.cameras = std::move(cameras);
  return s;
}
UserSpec WithAudio(UserSpec s, uint8_t state) {
  s.audioState = state;
  return s;
}
UserSpec InGroup(UserSpec s) {
  s.groupState = 2;
  return s;
}

// The latest value of a signal.
std::optional<bool> Latest(platform::reactive::Observable<bool> signal, platform::reactive::CompositeDisposable& keep,
                           std::shared_ptr<std::optional<bool>> slot = std::make_shared<std::optional<bool>>()) {
  keep.Add(signal.Subscribe([slot](const bool& v) { *slot = v; }));
  return *slot;
}

struct Row {
  std::shared_ptr<FakeParticipantServices> services = std::make_shared<FakeParticipantServices>();
  std::unique_ptr<ParticipantItemViewModel> vm;
  Row(const UserSpec& local, std::optional<UserSpec> user) {
    services->setLocal(MakeUser(local));
    vm = std::make_unique<ParticipantItemViewModel>(services);
    // The row's own record, also for the local user: the list's records are
    // replaced on every change.
    vm->setUser(MakeUser(user ? *user : local));
  }
};

struct EnableCase {
  const char* name;
  UserSpec local;
  // None: the local user's own row.
  std::optional<UserSpec> user;
  bool videoAndAudio;
  bool applying;
};

class WhoMayUseTheButtons : public ::testing::TestWithParam<EnableCase> {};

TEST_P(WhoMayUseTheButtons, FollowsBothUsersRoles) {
  const EnableCase& c = GetParam();
  Row row(c.local, c.user);
  platform::reactive::CompositeDisposable keep;
  EXPECT_EQ(Latest(row.vm->videoAndAudioEnableSignal(), keep), c.videoAndAudio);
  EXPECT_EQ(Latest(row.vm->applyingEnableSignal(), keep), c.applying);
}

INSTANTIATE_TEST_SUITE_P(
    Roles, WhoMayUseTheButtons,
    ::testing::Values(EnableCase{"ChairOnAttender", Spec(kMe, kRowChair), Spec(kOther, kRowAttender), true, true},
                      EnableCase{"ChairOnListener", Spec(kMe, kRowChair), Spec(kOther, kRowListener), false, true},
                      EnableCase{"ChairOnGroupRoomUser", Spec(kMe, kRowChair), InGroup(Spec(kOther, kRowAttender)), false,
                                 true},
                      EnableCase{"ChairOwnRow", Spec(kMe, kRowChair), std::nullopt, true, true},
                      EnableCase{"PresenterOnAttender", Spec(kMe, kRowAttender, 2), Spec(kOther, kRowAttender), true, true},
                      EnableCase{"PresentingListenerOnAttender", Spec(kMe, kRowListener, 2), Spec(kOther, kRowAttender),
                                 true, true},
                      EnableCase{"PresentingListenerOwnRow", Spec(kMe, kRowListener, 2), std::nullopt, false, true},
                      EnableCase{"AttenderOwnRow", Spec(kMe, kRowAttender), std::nullopt, true, false},
                      EnableCase{"AttenderOnAttender", Spec(kMe, kRowAttender), Spec(kOther, kRowAttender), false, false},
                      EnableCase{"ApplyingAttenderOnChair", Spec(kMe, kRowAttender, 1), Spec(kOther, kRowChair), false,
                                 false},
                      EnableCase{"ListenerOwnRow", Spec(kMe, kRowListener), std::nullopt, false, false},
                      EnableCase{"ListenerOnChair", Spec(kMe, kRowListener), Spec(kOther, kRowChair), false, false}),
    [](const ::testing::TestParamInfo<EnableCase>& info) { return std::string(info.param.name); });

TEST(ParticipantItemViewModel, EnabledStateFollowsTheLocalUsersNewRecord) {
  Row row(Spec(kMe, kRowAttender), Spec(kOther, kRowAttender));
  platform::reactive::CompositeDisposable keep;
  std::vector<bool> enabled;
  keep.Add(row.vm->videoAndAudioEnableSignal().Subscribe([&enabled](const bool& v) { enabled.push_back(v); }));
  std::vector<bool> applying;
  keep.Add(row.vm->applyingEnableSignal().Subscribe([&applying](const bool& v) { applying.push_back(v); }));
  row.services->setLocal(MakeUser(Spec(kMe, kRowAttender, 2)));  // becomes presenter
  row.services->setLocal(MakeUser(Spec(kMe, kRowAttender, 2)));  // a refresh changing nothing of it
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(applying, (std::vector<bool>{false, true}));
}

struct HiddenCase {
  const char* name;
  UserSpec user;
  int64_t productType;
  int64_t entrance;
  bool videoHidden, audioHidden, applyHidden;
};

class WhichButtonsShow : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(WhichButtonsShow, FollowsTheUserAndTheMode) {
  const HiddenCase& c = GetParam();
  Row row(Spec(kMe, kRowChair), c.user);
  row.services->product = c.productType;
  row.vm->setEntranceStyle(c.entrance);
  platform::reactive::CompositeDisposable keep;
  EXPECT_EQ(Latest(row.vm->videoButtonHidden(), keep), c.videoHidden);
  EXPECT_EQ(Latest(row.vm->audioButtonHidden(), keep), c.audioHidden);
  EXPECT_EQ(Latest(row.vm->applyPresenterButtonHidden(), keep), c.applyHidden);
}

UserSpec Tweak(UserSpec s, std::function<void(UserSpec&)> f) {
  f(s);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhichButtonsShow,
    ::testing::Values(
        HiddenCase{"Attender", Spec(kOther, kRowAttender), 0, 0, false, false, true},
        HiddenCase{"ChatTargetMode", Spec(kOther, kRowAttender, 1), 0, 1, true, true, true},
        HiddenCase{"Applying", Spec(kOther, kRowAttender, 1), 0, 0, false, false, false},
        HiddenCase{"Telephone", Tweak(Spec(kOther, kRowAttender), [](UserSpec& s) { s.terminal = 4; }), 0, 0, true,
                   false, true},
        HiddenCase{"Listener", Spec(kOther, kRowListener), 0, 0, true, true, true},
        HiddenCase{"VideoOffInConfiguration", Spec(kOther, kRowAttender), 2, 0, true, false, true},
        HiddenCase{"OtherProductType", Spec(kOther, kRowAttender), 1, 0, false, false, true},
        HiddenCase{"NoCamera", WithCameras(Spec(kOther, kRowAttender), {}), 0, 0, true, false, true},
        HiddenCase{"NoCameraManager", Tweak(Spec(kOther, kRowAttender), [](UserSpec& s) { s.noCameraManager = true; }),
                   0, 0, true, false, true},
        HiddenCase{"NoAudioDevice", Tweak(Spec(kOther, kRowAttender), [](UserSpec& s) { s.hasAudio = 0; }), 0, 0,
                   false, true, true},
        HiddenCase{"NotPresent", Tweak(Spec(kOther, kRowAttender), [](UserSpec& s) { s.userState = 1; }), 0, 0, true,
                   true, true},
        HiddenCase{"NoId", Spec(0, kRowAttender), 0, 0, true, true, true}),
    [](const ::testing::TestParamInfo<HiddenCase>& info) { return std::string(info.param.name); });

TEST(ParticipantItemViewModel, HiddenStateFollowsTheListsNewRecordAndMode) {
  Row row(Spec(kMe, kRowChair), Spec(kOther, kRowAttender));
  platform::reactive::CompositeDisposable keep;
  std::vector<bool> apply;
  keep.Add(row.vm->applyPresenterButtonHidden().Subscribe([&apply](const bool& v) { apply.push_back(v); }));
  row.vm->setUser(MakeUser(Spec(kOther, kRowAttender, 1)));
  row.vm->setEntranceStyle(1);
  EXPECT_EQ(apply, (std::vector<bool>{true, false, true}));
}

struct TapCase {
  const char* name;
  UserSpec local;
  std::optional<UserSpec> user;  // none: the local user's own row
  bool displaying = false;
  bool templ = false;
  bool network = true;
  std::vector<SentCommand> sent;
  bool event = true;
  int previewCloses = 0;
};

class CameraTap : public ::testing::TestWithParam<TapCase> {};

TEST_P(CameraTap, SendsWhatTheRightsAllow) {
  const TapCase& c = GetParam();
  Row row(c.local, c.user);
  row.services->displaying.Set(c.displaying);
  row.services->templ = c.templ;
  row.services->networkAvailable = c.network;
  EXPECT_TRUE(row.vm->videoCommand().execute({}));
  EXPECT_EQ(row.services->sent, c.sent);
  EXPECT_EQ(row.services->events, c.event ? std::vector<std::string>{"attendees_list_cam"} : std::vector<std::string>{});
  EXPECT_EQ(row.services->localVideoCloses, c.previewCloses);
  if (c.previewCloses > 0) EXPECT_FALSE(row.services->displaying.Get());
}

const std::vector<std::pair<uint8_t, uint8_t>> kOneOpen{{1, kRowOpen}};
const std::vector<std::pair<uint8_t, uint8_t>> kTwo{{1, kRowClosed}, {2, kRowClosed}};

INSTANTIATE_TEST_SUITE_P(
    Rights, CameraTap,
    ::testing::Values(
        TapCase{"ChairOpensOthersCamera", Spec(kMe, kRowChair), Spec(kOther, kRowAttender), false, false, true,
                {{UserCommand::OpenVideo, kOther}}},
        TapCase{"ChairClosesOthersCamera", Spec(kMe, kRowChair), WithCameras(Spec(kOther, kRowAttender), kOneOpen), false,
                false, true, {{UserCommand::CloseVideo, kOther}}},
        TapCase{"TwoCamerasAreTheListsAffair", Spec(kMe, kRowChair), WithCameras(Spec(kOther, kRowAttender), kTwo), false,
                false, true, {}},
        TapCase{"NoCamera", Spec(kMe, kRowChair), WithCameras(Spec(kOther, kRowAttender), {}), false, false, true, {}},
        TapCase{"ChairStopsOwnPreview", Spec(kMe, kRowChair), std::nullopt, true, false, true, {}, true, 1},
        TapCase{"PresenterClosesOthersCamera", Spec(kMe, kRowAttender, 2),
                WithCameras(Spec(kOther, kRowAttender), kOneOpen), false, false, true, {{UserCommand::CloseVideo, kOther}}},
        TapCase{"PresentingListenerOpens", Spec(kMe, kRowListener, 2), Spec(kOther, kRowAttender), false, false, true,
                {{UserCommand::OpenVideo, kOther}}},
        TapCase{"AttenderOwnClosedCameraAsksToPresent", Spec(kMe, kRowAttender), std::nullopt, false, false, true,
                {{UserCommand::ApplyMainSpeaker, kMe}}},
        TapCase{"AttenderOwnClosedCameraInTemplateMode", Spec(kMe, kRowAttender), std::nullopt, false, true, true,
                {{UserCommand::OpenVideo, kMe}}},
        TapCase{"AttenderOwnOpenCamera", Spec(kMe, kRowAttender), WithCameras(Spec(kMe, kRowAttender), kOneOpen), false,
                false, true, {}},
        TapCase{"AttenderOwnOpenCameraInTemplateMode", Spec(kMe, kRowAttender),
                WithCameras(Spec(kMe, kRowAttender), kOneOpen), false, true, true, {{UserCommand::CloseVideo, kMe}}},
        TapCase{"OwnCameraWhileTheNetworkSettingForbids", Spec(kMe, kRowChair), std::nullopt, false, false, false, {},
                false},
        TapCase{"OthersCameraWhileTheNetworkSettingForbids", Spec(kMe, kRowChair), Spec(kOther, kRowAttender), false,
                false, false, {{UserCommand::OpenVideo, kOther}}},
        TapCase{"ListenerMayNot", Spec(kMe, kRowListener), Spec(kOther, kRowAttender), false, false, true, {}},
        TapCase{"GroupRoomUser", Spec(kMe, kRowChair), InGroup(Spec(kOther, kRowAttender)), false, false, true, {}}),
    [](const ::testing::TestParamInfo<TapCase>& info) { return std::string(info.param.name); });

TEST(ParticipantItemViewModel, TheLocalRowIsToldByIdNotByRecord) {
  // The list replaced the local user's record after the row was filled:
  // the row's record is no longer the list's, yet it is the local user's.
  Row row(Spec(kMe, kRowChair), std::nullopt);
  ASSERT_NE(row.vm->user(), row.services->localUser());
  EXPECT_TRUE(row.vm->isLocalRow());
  row.services->displaying.Set(true);
  EXPECT_TRUE(row.vm->videoCommand().execute({}));
  EXPECT_EQ(row.services->localVideoCloses, 1);
  EXPECT_TRUE(row.services->sent.empty());
}

struct MicCase {
  const char* name;
  UserSpec local;
  std::optional<UserSpec> user;
  bool presenterInRoom;
  std::vector<SentCommand> sent;
};

class MicrophoneTap : public ::testing::TestWithParam<MicCase> {};

TEST_P(MicrophoneTap, SendsWhatTheRightsAllow) {
  const MicCase& c = GetParam();
  Row row(c.local, c.user);
  row.services->mainSpeaker = c.presenterInRoom;
  EXPECT_TRUE(row.vm->audioCommand().execute({}));
  EXPECT_EQ(row.services->sent, c.sent);
  EXPECT_EQ(row.services->events, std::vector<std::string>{"attendees_list_mic"});
}

INSTANTIATE_TEST_SUITE_P(
    Rights, MicrophoneTap,
    ::testing::Values(
        MicCase{"AttenderClosesOwnOpen", Spec(kMe, kRowAttender), WithAudio(Spec(kMe, kRowAttender), 2), true,
                {{UserCommand::CloseAudio, kMe}}},
        MicCase{"AttenderRequestsToSpeak", Spec(kMe, kRowAttender), WithAudio(Spec(kMe, kRowAttender), 0), true,
                {{UserCommand::ApplyAudio, kMe}}},
        MicCase{"AttenderWithdrawsRequest", Spec(kMe, kRowAttender), WithAudio(Spec(kMe, kRowAttender), 1), true,
                {{UserCommand::CloseAudio, kMe}}},
        MicCase{"AttenderOpensWithoutPresenter", Spec(kMe, kRowAttender), WithAudio(Spec(kMe, kRowAttender), 0), false,
                {{UserCommand::OpenAudio, kMe}}},
        MicCase{"AttenderRequestOpensWithoutPresenter", Spec(kMe, kRowAttender), WithAudio(Spec(kMe, kRowAttender), 1),
                false, {{UserCommand::OpenAudio, kMe}}},
        MicCase{"ChairGrantsRequest", Spec(kMe, kRowChair), WithAudio(Spec(kOther, kRowAttender), 1), true,
                {{UserCommand::OpenAudio, kOther}}},
        MicCase{"ChairOpens", Spec(kMe, kRowChair), WithAudio(Spec(kOther, kRowAttender), 0), true,
                {{UserCommand::OpenAudio, kOther}}},
        MicCase{"PresenterCloses", Spec(kMe, kRowAttender, 2), WithAudio(Spec(kOther, kRowAttender), 2), true,
                {{UserCommand::CloseAudio, kOther}}},
        MicCase{"PresenterGrants", Spec(kMe, kRowAttender, 2), WithAudio(Spec(kOther, kRowAttender), 1), true,
                {{UserCommand::OpenAudio, kOther}}},
        MicCase{"Listener", Spec(kMe, kRowListener, 2), WithAudio(Spec(kOther, kRowAttender), 0), true, {}},
        MicCase{"LocalInGroupRoom", InGroup(Spec(kMe, kRowChair)), WithAudio(Spec(kOther, kRowAttender), 0), true, {}},
        MicCase{"UserWithoutId", Spec(kMe, kRowChair), WithAudio(Spec(0, kRowAttender), 0), true, {}},
        MicCase{"UnknownAudioState", Spec(kMe, kRowChair), WithAudio(Spec(kOther, kRowAttender), 5), true, {}}),
    [](const ::testing::TestParamInfo<MicCase>& info) { return std::string(info.param.name); });

TEST(ParticipantItemViewModel, PresenterRequestButtonGrantsTheRoleWithoutEvent) {
  Row row(Spec(kMe, kRowChair), Spec(kOther, kRowAttender, 1));
  ParticipantItemViewModel::Command& first = row.vm->applyingPresenterCommand();
  EXPECT_TRUE(first.execute({}));
  EXPECT_EQ(&first, &row.vm->applyingPresenterCommand());
  EXPECT_EQ(row.services->sent, (std::vector<SentCommand>{{UserCommand::AwardMainSpeaker, kOther}}));
  EXPECT_TRUE(row.services->events.empty());
}

}  // namespace
