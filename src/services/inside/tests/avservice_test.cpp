// The audio and video service on a room hub fed with room events, over the
// conference engine's own user list: the video-tile signals per event, the
// received-audio list, the network-use switch, silence, telephone calls
// from the injected call source counted on a test clock, and audio
// interruptions from the injected source.
#include "services/avservice.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "conference/roomuserinfo.h"
#include "conference/usermanager.h"
#include "platform/audio/interruptions.h"
#include "platform/mainloop.h"
#include "services/talktimer.h"
#include "testing/pulseserver.h"
#include "avservicefakes.h"

namespace services {
namespace {

using avservice_test::AVRecordingDevices;
using avservice_test::AVTestClock;
using avservice_test::AVTestLinks;
using platform::audio::CallState;
using platform::reactive::Unit;
using VideoStateChange = AVService::VideoStateChange;

// Upper limit in milliseconds for one wait on the main loop. AVPump returns as soon as its
// condition holds, so a large value costs time only when a condition fails to come true.
constexpr uint32_t kAVWaitMs = 20000;
constexpr uint32_t kAVLocal = 1;
// The id shows up again in derived values: AVEngineUser gives user 7 the video device 70 and the
// audio channel 107, which the polling and pause tests expect.
constexpr uint32_t kAVGuest = 7;
constexpr uint32_t kAVOther = 8;

// Runs the main loop on the calling thread until the condition holds. The result tells whether it
// came true in time, so a test that depends on it wraps the call in ASSERT_TRUE.
bool AVPump(const std::function<bool()>& until) { return platform::MainLoop::Main().RunUntil(until, kAVWaitMs); }
// Runs what is queued on the main loop until nothing is pending. The talk timer starts and stops
// on its own serial queue, which this does not wait for; tests that need such a change pump on
// clock_->Active() or timerRunning() instead.
void AVDrain() {
  AVPump([] { return platform::MainLoop::Main().Pending() == 0; });
}

// Builds a user record as the conference engine would hold it. Each pair in channels is a channel
// id and its state, where the tests use 0 for closed, 1 for being set up and 2 for open. A
// dataState of 2 marks a presenter.
RoomUserInfo AVEngineUser(uint32_t id, const std::vector<std::pair<uint8_t, uint8_t>>& channels, uint8_t audioState = 0,
                          uint8_t dataState = 0) {
  RoomUserInfo user;
  user.dwUserID = id;
  user.bUserRight = 2;
  user.strNickName = "user" + std::to_string(id);
  user.bDataState = dataState;
  user.nDefVideoDevID = id * 10;
  // The channel id is one byte, so the sum stays distinct only for ids up to 155; user 7 gets 107
  // and user 8 gets 108.
  user.audioChannel.bID = static_cast<uint8_t>(id + 100);
  user.audioChannel.bState = audioState;
  user.audioChannel.bHasAudio = 1;
  for (const auto& [channelId, state] : channels) {
    VideoChannel channel;
    channel.bID = channelId;
    channel.bState = state;
    channel.bHasVideo = 1;
    user.vclMgr.AddChannel(channel);
  }
  return user;
}

// Puts a real hub and a real engine user list around the service and replaces devices, network
// links, calls, interruptions and clock with fakes. A test prepares the user list and the fakes,
// calls Make, sends events through hub_ or a source, and then checks seen_, dataStateValues_ and
// the call log in devices_.
class AVServiceEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The main loop is shared by the tests of the process, so tasks left by an earlier test are
    // run out before this one records anything.
    AVDrain();
    // The container is a process-wide singleton and the adaptor is given the address of this
    // fixture's engineUsers_. TearDown therefore has to drop the adaptor before the fixture goes
    // away.
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    engineUsers_.SetLocalUserID(kAVLocal);
    engineUsers_.AddUser(AVEngineUser(kAVLocal, {{0, 0}}));
    hub_.setUsersService(std::make_shared<bridge::UsersServiceStandIn>());
  }
  void TearDown() override {
    // The service is shut down first and the loop drained while the hub, the fakes and the user
    // list still exist, so tasks that were already queued do not run against destroyed members.
    if (av_) av_->destory();
    av_.reset();
    AVDrain();
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
  }

  // Kept out of SetUp because creation already reads the microphone mute and acts on the
  // network-use switch. Whatever a test wants the service to find at creation must be set before
  // this call. The two recorders subscribe after create has returned.
  void Make() {
    AVServiceParts parts;
    parts.devices = devices_;
    parts.links = links_;
    // Both branches are converted to the base pointer type, because the conditional operator finds
    // no common type for shared pointers to two different derived classes.
    parts.interruptions = soundServer_ ? std::shared_ptr<platform::audio::AudioInterruptions>(soundServer_)
                                       : std::shared_ptr<platform::audio::AudioInterruptions>(interruptions_);
    parts.calls = calls_;
    parts.clock = clock_;
    av_ = AVService::create(hub_, parts);
    changes_ = av_->changeVideoStateSignal.Subscribe([this](const VideoStateChange& c) { seen_.push_back(c); });
    dataState_ = av_->userDataStateSingle.Subscribe([this](const Unit&) { ++dataStateValues_; });
  }

  void SetEngineUser(const RoomUserInfo& user) {
    // A result of 0 from ModifyUser is taken to mean that the list does not hold the user yet, so
    // the same call serves for adding a user and for changing one.
    if (engineUsers_.ModifyUser(user.dwUserID, user) == 0) engineUsers_.AddUser(user);
  }
  // Reads the record through the bridge adaptor, so a test sees what the hub side sees at that
  // moment. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value; for an unknown user the test fails and the untouched default record comes back.
  bridge::RoomUserInfoObj HubUser(uint32_t id) {
    bridge::RoomUserInfoObj user;
    EXPECT_TRUE(bridge::ConfDataContainerAdaptor::getInstance()->userMgr->getUser(id, &user));
    return user;
  }
  // Keeps the order of the service's list, so the comparisons in the tests check the order as well
  // as the ids.
  std::vector<uint64_t> ReceivedAudio() const {
    std::vector<uint64_t> ids;
    for (const auto& user : av_->receiveAudios()) ids.push_back(user->userInfo.dwUserID);
    return ids;
  }
  // Reports a call state and runs the handler, which is queued on the main loop. A talk timer
  // start or stop that follows from it may still be on its way when this returns.
  void Call(CallState state) {
    calls_->ReportCall(state);
    AVDrain();
  }
  // Moves the test clock on and runs the ticks it fired.
  void Tick(uint64_t ms) {
    clock_->Advance(ms);
    AVDrain();
  }

  CUserManager engineUsers_;
  bridge::MeetingInsideManager hub_;
  std::shared_ptr<AVRecordingDevices> devices_ = std::make_shared<AVRecordingDevices>();
  std::shared_ptr<AVTestLinks> links_ = std::make_shared<AVTestLinks>();
  std::shared_ptr<platform::audio::InjectedAudioInterruptions> interruptions_ =
      std::make_shared<platform::audio::InjectedAudioInterruptions>();
  // When set, the interruptions come from this sound server watch instead.
  std::shared_ptr<platform::audio::PulseAudioInterruptions> soundServer_;
  std::shared_ptr<platform::audio::InjectedCallCenter> calls_ = std::make_shared<platform::audio::InjectedCallCenter>();
  std::shared_ptr<AVTestClock> clock_ = std::make_shared<AVTestClock>();
  std::shared_ptr<AVService> av_;
  std::vector<VideoStateChange> seen_;
  int dataStateValues_ = 0;
  // The subscriptions are declared after seen_ and dataStateValues_, which their callbacks write
  // to, so they are destroyed before them.
  platform::reactive::Disposable changes_;
  platform::reactive::Disposable dataState_;
};

TEST_F(AVServiceEvents, CreationReadsTheMicrophoneMuteAndStartsQuiet) {
  devices_->capMute = true;
  Make();
  EXPECT_TRUE(av_->isDisableMicrophone());
  EXPECT_FALSE(av_->isDisableBroadcastVideo());
  EXPECT_FALSE(av_->isCallStateDialing);
  EXPECT_EQ(0u, av_->seconds);
  EXPECT_TRUE(av_->receiveAudios().empty());
  EXPECT_TRUE(seen_.empty());  // no open channel when the switch's first value came
}

// Each video-state event sends the state of every channel of the user that
// is not being set up, and a value for a presenter's open channel.
TEST_F(AVServiceEvents, VideoStateEventsSendEachChannelsState) {
  // One row of the table: the guest's channels and data state, whether the user list knows the
  // guest, whether receiving is allowed, and the expected signals. In the row "channel being set
  // up", channel 0 in state 1 sends nothing and channel 1 sends its 0; although the guest
  // presents, no data-state value comes because no channel is open.
  struct VideoCase {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> channels;
    uint8_t dataState;
    bool known;
    bool receive;
    std::vector<VideoStateChange> sent;
    int dataStateValues;
  };
  const std::vector<VideoCase> cases = {
      {"open channel", {{0, 2}}, 0, true, true, {{kAVGuest, 0, 2}}, 0},
      {"closed and open", {{0, 0}, {1, 2}}, 0, true, true, {{kAVGuest, 0, 0}, {kAVGuest, 1, 2}}, 0},
      {"presenter's open channel", {{0, 2}}, 2, true, true, {{kAVGuest, 0, 2}}, 1},
      {"channel being set up", {{0, 1}, {1, 0}}, 2, true, true, {{kAVGuest, 1, 0}}, 0},
      {"unknown user", {{0, 2}}, 0, false, true, {}, 0},
      {"receiving forbidden", {{0, 2}}, 0, true, false, {}, 0},
  };
  Make();
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One service runs through the whole table, so the guest is removed before each row. Otherwise
    // the channels of the row before could remain, and the unknown user would still be known.
    engineUsers_.RemoveUser(kAVGuest);
    if (c.known) SetEngineUser(AVEngineUser(kAVGuest, c.channels, 0, c.dataState));
    links_->receive = c.receive;
    seen_.clear();
    dataStateValues_ = 0;
    // The arguments are the same for every row. The differing results, such as state 0 for a
    // closed channel, therefore come from the user list and not from the event.
    hub_.OnUserVideoState(kAVGuest, 2, 0);
    EXPECT_EQ(c.sent, seen_);
    EXPECT_EQ(c.dataStateValues, dataStateValues_);
  }
}

TEST_F(AVServiceEvents, TheLocalUsersVideoStateEndsALocalPreviewUnlessEveryChannelIsBeingSetUp) {
  Make();
  SetEngineUser(AVEngineUser(kAVLocal, {{0, 1}}));
  av_->displayingLocalVideo = true;
  av_->localCameraType = 1;
  // The only local channel is in state 1, so the event leaves the preview marks alone and sends no
  // change; the single entry expected in seen_ at the end comes from the second event.
  hub_.OnUserVideoState(kAVLocal, 1, 0);
  EXPECT_TRUE(av_->displayingLocalVideo);
  EXPECT_EQ(1, av_->localCameraType);

  SetEngineUser(AVEngineUser(kAVLocal, {{0, 2}}));
  hub_.OnUserVideoState(kAVLocal, 2, 0);
  EXPECT_FALSE(av_->displayingLocalVideo);
  EXPECT_EQ(0, av_->localCameraType);
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVLocal, 0, 2}}), seen_);
}

TEST_F(AVServiceEvents, RemoteAudioIsListedWhileOpenOnceEachAndTheLocalUsersIsNot) {
  Make();
  SetEngineUser(AVEngineUser(kAVGuest, {}, 2));
  hub_.OnUserAudioState(kAVGuest, 0, 2);
  EXPECT_EQ(std::vector<uint64_t>{kAVGuest}, ReceivedAudio());
  // The hub refreshed the record in between; the entry still matches by id.
  SetEngineUser(AVEngineUser(kAVGuest, {}, 2));
  hub_.OnUserAudioState(kAVGuest, 0, 2);
  EXPECT_EQ(std::vector<uint64_t>{kAVGuest}, ReceivedAudio());  // once, not twice
  SetEngineUser(AVEngineUser(kAVOther, {}, 2));
  hub_.OnUserAudioState(kAVOther, 0, 2);
  SetEngineUser(AVEngineUser(kAVGuest, {}, 0));
  hub_.OnUserAudioState(kAVGuest, 0, 0);
  EXPECT_EQ(std::vector<uint64_t>{kAVOther}, ReceivedAudio());

  SetEngineUser(AVEngineUser(kAVLocal, {}, 2));
  hub_.OnUserAudioState(kAVLocal, 0, 2);
  EXPECT_EQ(std::vector<uint64_t>{kAVOther}, ReceivedAudio());
  // An unknown user's open audio adds nothing; its closing removes it.
  av_->addOrRemoveAudioData(99, 2);
  EXPECT_EQ(std::vector<uint64_t>{kAVOther}, ReceivedAudio());
  engineUsers_.RemoveUser(kAVOther);
  // The user is already gone from the user list here, which shows that removal works by id alone,
  // while adding needs a user record.
  av_->addOrRemoveAudioData(kAVOther, 0);
  EXPECT_TRUE(ReceivedAudio().empty());
}

TEST_F(AVServiceEvents, AnEnteringUsersOpenAudioIsListedAlsoWhenItsVideoIsNotReceived) {
  Make();
  links_->receive = false;
  SetEngineUser(AVEngineUser(kAVGuest, {{0, 2}, {1, 2}}, 2));
  hub_.OnUserEnter(HubUser(kAVGuest));
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(std::vector<uint64_t>{kAVGuest}, ReceivedAudio());

  links_->receive = true;
  SetEngineUser(AVEngineUser(kAVOther, {{0, 2}, {1, 0}, {2, 2}}, 0));
  hub_.OnUserEnter(HubUser(kAVOther));
  // For an entering user the closed channel 1 is passed over. A video-state event differs in this:
  // it also sends the 0 of a closed channel.
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVOther, 0, 2}, {kAVOther, 2, 2}}), seen_);
  EXPECT_EQ(std::vector<uint64_t>{kAVGuest}, ReceivedAudio());
}

// The users present when the room starts arrive as records of users the list
// held already: their open cameras and microphone are reported as an
// entering user's.
TEST_F(AVServiceEvents, AUserAlreadyInTheRoomShowsItsOpenCamerasAsAnEnteringUser) {
  Make();
  SetEngineUser(AVEngineUser(kAVGuest, {{0, 2}, {1, 0}}, 2));
  hub_.OnUserOnline(HubUser(kAVGuest));
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVGuest, 0, 2}}), seen_);
  EXPECT_EQ(std::vector<uint64_t>{kAVGuest}, ReceivedAudio());
}

TEST_F(AVServiceEvents, ALeavingUserClosesEachChannelAndLeavesTheAudioList) {
  Make();
  SetEngineUser(AVEngineUser(kAVGuest, {{0, 2}, {1, 0}}, 2));
  hub_.OnUserEnter(HubUser(kAVGuest));
  seen_.clear();
  // The guest is still in the user list when the event comes, and its channels are read from
  // there. Each one is reported with state 0, including channel 1, which was closed before.
  hub_.OnUserLeave(kAVGuest);
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVGuest, 0, 0}, {kAVGuest, 1, 0}}), seen_);
  EXPECT_TRUE(ReceivedAudio().empty());
  // A user the user list no longer knows closes nothing.
  seen_.clear();
  hub_.OnUserLeave(42);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(AVServiceEvents, PollingNoticesCarryTheUsersDefaultVideoDevice) {
  Make();
  SetEngineUser(AVEngineUser(kAVGuest, {{0, 2}}));
  std::vector<bridge::VideoPollingStateObj> polls;
  auto sub = av_->videoPollingSignal.Subscribe([&](const bridge::VideoPollingStateObj& p) { polls.push_back(p); });
  bridge::VideoPollingStateObj notice;
  notice.current_user = kAVGuest;
  notice.interval = 30;
  hub_.OnVideoPollingStateNotify(notice);
  ASSERT_EQ(1u, polls.size());
  // The notice was sent without a mediaID. The service fills it from the user's nDefVideoDevID,
  // here 7 * 10 = 70, and passes the interval on unchanged.
  EXPECT_EQ(kAVGuest * 10u, polls[0].mediaID);
  EXPECT_EQ(30u, polls[0].interval);
  links_->receive = false;
  hub_.OnVideoPollingStateNotify(notice);
  EXPECT_EQ(1u, polls.size());
}

TEST_F(AVServiceEvents, DataStateInformationAndInvitationEvents) {
  Make();
  SetEngineUser(AVEngineUser(kAVGuest, {}));
  // Only the local user reaching data state 2 gives a value: a guest in state 2 and the local user
  // in state 1 both leave the count at 0.
  hub_.OnUserDataState(kAVGuest, 2);
  EXPECT_EQ(0, dataStateValues_);
  hub_.OnUserDataState(kAVLocal, 1);
  EXPECT_EQ(0, dataStateValues_);
  hub_.OnUserDataState(kAVLocal, 2);
  EXPECT_EQ(1, dataStateValues_);

  std::vector<std::string> infos;
  auto sub = av_->updateUserInfoSignal.Subscribe([&](const bridge::RoomUserInfoObj& u) { infos.push_back(u.strNickName); });
  // The changed name is in this copy and not in the user list, so receiving "Renamed" shows that
  // the event's own record is passed on.
  bridge::RoomUserInfoObj renamed = HubUser(kAVGuest);
  renamed.strNickName = "Renamed";
  hub_.OnUserUpdateInfo(renamed);
  EXPECT_EQ(std::vector<std::string>{"Renamed"}, infos);

  hub_.OnEnableOnlineInvitation(kAVGuest, true);  // not the local user
  // HubUser reads the list afresh on each check, so these lines test what the service stored
  // there, not a copy held by the test.
  EXPECT_EQ(0, HubUser(kAVGuest).bEnableOnlineInvitation);
  hub_.OnEnableOnlineInvitation(kAVLocal, true);
  EXPECT_EQ(1, HubUser(kAVLocal).bEnableOnlineInvitation);
  hub_.OnEnableOnlineInvitation(kAVLocal, false);
  EXPECT_EQ(0, HubUser(kAVLocal).bEnableOnlineInvitation);
}

TEST_F(AVServiceEvents, TheNetworkUseSwitchClosesAndReopensVideo) {
  // The local user broadcasts and presents; a guest has an open and a
  // closed camera.
  SetEngineUser(AVEngineUser(kAVLocal, {{0, 2}}, 0, 2));
  SetEngineUser(AVEngineUser(kAVGuest, {{0, 2}, {1, 0}}));
  Make();
  // The switch's first value (receiving) comes while the service is made:
  // the presenting local user's video is opened.
  EXPECT_EQ(std::vector<uint64_t>{kAVLocal}, links_->opened);

  av_->displayingLocalVideo = true;
  seen_.clear();
  // Guest and local user take different paths: the guest's open channel 0 is reported as closed
  // through the signal, while the local user's video is closed through links_. The guest's channel
  // 1 was closed already and is not reported.
  links_->SetReceive(false);
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVGuest, 0, 0}}), seen_);
  EXPECT_EQ(std::vector<uint64_t>{kAVLocal}, links_->closed);
  EXPECT_FALSE(av_->displayingLocalVideo);
  links_->SetReceive(false);  // a repeat does nothing
  EXPECT_EQ(1u, seen_.size());

  seen_.clear();
  links_->SetReceive(true);
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVGuest, 0, 2}}), seen_);
  // Two entries: one from the switch's first value while the service was made, one from switching
  // receiving back on.
  EXPECT_EQ((std::vector<uint64_t>{kAVLocal, kAVLocal}), links_->opened);
}

TEST_F(AVServiceEvents, SilenceMutesPlaybackAndDestroyRestoresFullVolume) {
  devices_->stored.nPlayVolume = 60;
  devices_->stored.nCapVolume = 40;
  devices_->stored.nAEC = 3;
  Make();
  av_->startSilence();
  av_->stopSilence();
  // The capture volume 40 is kept in both steps, and only the playback volume changes, to 0 and
  // then to 100. The stored playback volume of 60 is not what stopSilence applies.
  EXPECT_EQ((std::vector<std::string>{"setPlayMute 1", "applyAudioParam play 0 cap 40", "setPlayMute 0",
                                      "applyAudioParam play 100 cap 40"}),
            devices_->calls);
  EXPECT_EQ(3, devices_->applied[0].nAEC);  // the rest of the stored parameters stay

  bool completed = false;
  // The second callback is the completion handler; destory ends the signal, so subscribers learn
  // that no more changes will come.
  auto sub = av_->changeVideoStateSignal.Subscribe([](const VideoStateChange&) {}, [&] { completed = true; });
  devices_->calls.clear();
  av_->destory();
  EXPECT_EQ(std::vector<std::string>{"applyAudioParam play 100 cap 100"}, devices_->calls);
  EXPECT_TRUE(completed);
  // Events after destroy reach nothing.
  SetEngineUser(AVEngineUser(kAVGuest, {{0, 2}}));
  seen_.clear();
  hub_.OnUserVideoState(kAVGuest, 2, 0);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(AVServiceEvents, UnreadableAudioParametersAreNotReplacedByBlankOnes) {
  devices_->readable = false;
  Make();
  av_->startSilence();
  av_->stopSilence();
  av_->destory();
  // When the stored parameters cannot be read, the volume step is left out on start, stop and
  // destory, since applying a blank record would overwrite settings such as echo handling. The
  // mute switch does not depend on them and still works.
  EXPECT_EQ((std::vector<std::string>{"setPlayMute 1", "setPlayMute 0"}), devices_->calls);
}

TEST_F(AVServiceEvents, VideoParametersAreDeviceZerosWithModelThree) {
  devices_->video.nWidth = 640;
  devices_->video.videoModel = 1;
  Make();
  bridge::VideoParamObj param = av_->videoParam();
  // The model read from the device is 1 and is replaced by 3; the other fields, such as the width
  // of 640, come through as read.
  EXPECT_EQ(3, param.videoModel);
  EXPECT_EQ(640, param.nWidth);
  EXPECT_TRUE(av_->applyVideoParam(&param));
  EXPECT_EQ((std::vector<std::string>{"ReadVideoParam 0", "applyVideoParam 640"}), devices_->calls);
}

// ---- telephone calls and the talk timer

TEST_F(AVServiceEvents, ACallPausesRemoteAudioAndItsEndResumesIt) {
  Make();
  SetEngineUser(AVEngineUser(kAVGuest, {}, 2));
  SetEngineUser(AVEngineUser(kAVOther, {}, 2));
  hub_.OnUserAudioState(kAVGuest, 0, 2);
  hub_.OnUserAudioState(kAVOther, 0, 2);
  Call(CallState::kDialing);
  EXPECT_TRUE(av_->isCallStateDialing);
  EXPECT_FALSE(av_->telephoneInterupt);
  // The id in each entry is the user's audio channel, 100 + 7 and 100 + 8, and the order is that
  // of the received-audio list.
  EXPECT_EQ((std::vector<std::string>{"pause 7 type 1 id 107 on", "pause 8 type 1 id 108 on"}), devices_->calls);
  Call(CallState::kConnected);
  EXPECT_FALSE(av_->isCallStateDialing);
  ASSERT_TRUE(AVPump([&] { return av_->timerRunning(); }));
  // Cleared after the connected step, so the next comparison covers just what the end of the call
  // does.
  devices_->calls.clear();
  Call(CallState::kDisconnected);
  EXPECT_EQ((std::vector<std::string>{"pause 7 type 1 id 107 off", "pause 8 type 1 id 108 off"}), devices_->calls);
  ASSERT_TRUE(AVPump([&] { return !av_->timerRunning() && clock_->Active() == 0; }));
}

TEST_F(AVServiceEvents, CallEventsRunOnTheMainLoop) {
  Make();
  // Reports directly instead of using Call, which would drain the loop and hide that the handler
  // has not run yet.
  calls_->ReportCall(CallState::kIncoming);
  EXPECT_FALSE(av_->isCallStateDialing);  // not inside the report
  AVDrain();
  EXPECT_TRUE(av_->isCallStateDialing);
  EXPECT_TRUE(av_->telephoneInterupt);
}

TEST_F(AVServiceEvents, AConnectedCallWithoutNetworkGivesOneTipAfter240SecondsAndStops) {
  Make();
  links_->internet = false;
  int tips = 0;
  int exits = 0;
  auto tip = links_->networkIsNotAvailabeleSignal.Subscribe([&](const Unit&) { ++tips; });
  auto exit = links_->exitMeetingRoomSubject.Subscribe([&](const Unit&) { ++exits; });
  Call(CallState::kDialing);
  Call(CallState::kConnected);
  // The timer must be active on the test clock before time moves, because the start takes effect
  // on another queue. Advancing earlier would pass over ticks and shift the counts below.
  ASSERT_TRUE(AVPump([&] { return clock_->Active() == 1; }));
  Tick(239 * 1000);  // ticks at 0 s .. 239 s
  // The first tick comes at 0 s, so 239 s give 240 ticks and no tip yet. The tick at 240 s raises
  // the count to 241, gives the tip and stops the timer.
  EXPECT_EQ(240u, av_->seconds);
  EXPECT_EQ(0, tips);
  Tick(1000);
  EXPECT_EQ(241u, av_->seconds);
  EXPECT_EQ(1, tips);
  ASSERT_TRUE(AVPump([&] { return clock_->Active() == 0 && !av_->timerRunning(); }));
  Tick(100 * 1000);
  EXPECT_EQ(241u, av_->seconds);
  EXPECT_EQ(1, tips);
  EXPECT_EQ(0, exits);
}

TEST_F(AVServiceEvents, AConnectedCallOnACellularNetworkLeavesTheRoomOnceAfter300Seconds) {
  Make();
  links_->cellular = true;
  int exits = 0;
  auto exit = links_->exitMeetingRoomSubject.Subscribe([&](const Unit&) { ++exits; });
  Call(CallState::kIncoming);
  Call(CallState::kConnected);
  ASSERT_TRUE(AVPump([&] { return clock_->Active() == 1; }));
  Tick(299 * 1000);
  EXPECT_EQ(300u, av_->seconds);
  EXPECT_EQ(0, exits);
  // Ticks already fired before the stop reaches the queue count no more.
  clock_->Advance(5 * 1000);
  AVDrain();
  EXPECT_EQ(301u, av_->seconds);
  EXPECT_EQ(1, exits);
  ASSERT_TRUE(AVPump([&] { return clock_->Active() == 0; }));
}

TEST_F(AVServiceEvents, EachConnectedCallCountsItsOwnSeconds) {
  Make();
  Call(CallState::kDialing);
  Call(CallState::kConnected);
  ASSERT_TRUE(AVPump([&] { return clock_->Active() == 1; }));
  Tick(9 * 1000);
  EXPECT_EQ(10u, av_->seconds);
  Call(CallState::kDisconnected);
  ASSERT_TRUE(AVPump([&] { return clock_->Active() == 0; }));

  Call(CallState::kDialing);
  Call(CallState::kConnected);
  ASSERT_TRUE(AVPump([&] { return clock_->Active() == 1; }));
  // Advancing by 0 fires the new timer's immediate tick. The count is 1 and not 11, so the second
  // call did not go on from the 10 ticks of the first.
  Tick(0);
  EXPECT_EQ(1u, av_->seconds);
  // A connected state without a call being set up starts nothing.
  Call(CallState::kDisconnected);
  ASSERT_TRUE(AVPump([&] { return clock_->Active() == 0; }));
  Call(CallState::kConnected);
  AVDrain();
  EXPECT_EQ(0u, clock_->Active());
}

TEST_F(AVServiceEvents, DestroyStopsTheTalkTimerAndLaterCallsDoNothing) {
  Make();
  Call(CallState::kDialing);
  Call(CallState::kConnected);
  ASSERT_TRUE(AVPump([&] { return clock_->Active() == 1; }));
  Tick(2000);
  EXPECT_EQ(3u, av_->seconds);
  av_->destory();
  // destory requests the stop, which takes effect on the timer's queue, so the test waits for it
  // before moving the clock on. The count then stays at 3, from the ticks at 0, 1 and 2 s.
  ASSERT_TRUE(AVPump([&] { return clock_->Active() == 0 && !av_->timerRunning(); }));
  Tick(5000);
  EXPECT_EQ(3u, av_->seconds);
  Call(CallState::kDialing);
  EXPECT_FALSE(av_->isCallStateDialing);
}

// ---- audio interruptions

TEST_F(AVServiceEvents, AnInterruptionRestartsTheDevicesOnceAndReappliesSilence) {
  Make();
  // Set before the interruption so that the later restart has a silence to put back; without it
  // there would be no reason for the mute and the playback volume of 0 in the last comparison.
  links_->silence = true;
  interruptions_->Began();
  AVDrain();
  EXPECT_TRUE(av_->needResumeAudioDevice);
  interruptions_->Ended();
  AVDrain();
  EXPECT_EQ((std::vector<std::string>{"stopAudioDevice", "startAudioDevice 0 0"}), devices_->calls);
  devices_->calls.clear();
  // The end of the interruption started device 0 but left needResumeAudioDevice set. This call
  // does the full restart and clears the mark, which is why the second call below does nothing.
  av_->startAudioDevice();
  EXPECT_FALSE(av_->needResumeAudioDevice);
  EXPECT_EQ((std::vector<std::string>{"stopAudioDevice", "startAudioDevices", "setPlayMute 1",
                                      "applyAudioParam play 0 cap 0"}),
            devices_->calls);
  devices_->calls.clear();
  av_->startAudioDevice();
  EXPECT_TRUE(devices_->calls.empty());
}

TEST_F(AVServiceEvents, RestartWaitsWhileACallIsBeingSetUp) {
  Make();
  interruptions_->Began();
  // Call drains the loop, so the interruption's handler has run as well and the restart is owed by
  // the time the log is cleared.
  Call(CallState::kDialing);
  devices_->calls.clear();
  av_->startAudioDevice();
  EXPECT_TRUE(devices_->calls.empty());
  // The mark stays set, so the restart is put off and not lost: a later startAudioDevice can still
  // carry it out.
  EXPECT_TRUE(av_->needResumeAudioDevice);
}

TEST_F(AVServiceEvents, AnIncomingCallsInterruptionEndClearsTheMarkAndRestartsOnDeviceZero) {
  Make();
  // An incoming call sets telephoneInterupt, unlike a dialed one. While it is set, the beginning
  // of an interruption does not mark the devices for a later restart.
  Call(CallState::kIncoming);
  interruptions_->Began();
  AVDrain();
  EXPECT_FALSE(av_->needResumeAudioDevice);  // the call's own interruption
  interruptions_->Ended();
  AVDrain();
  EXPECT_FALSE(av_->telephoneInterupt);
  EXPECT_EQ((std::vector<std::string>{"stopAudioDevice", "startAudioDevice 0 0"}), devices_->calls);
}

// The product's interruption source: the sound server the test started
// dies, and the service stops the audio device and owes a restart.
TEST_F(AVServiceEvents, TheSoundServerLeavingInterruptsTheMeetingAudio) {
  ASSERT_TRUE(testing_support::PulseServer::Installed())
      << "pulseaudio is not installed (Debian packages pulseaudio and pulseaudio-utils)";
  testing_support::PulseServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  // Set before Make, which then hands this watch to the service in place of the injected source.
  soundServer_ = std::make_shared<platform::audio::PulseAudioInterruptions>(server.server(), 50);
  ASSERT_TRUE(soundServer_->Start());
  // The watch is connected before the server is killed, so what it reports is the loss of a live
  // connection and not a failed first attempt.
  ASSERT_TRUE(AVPump([&] { return soundServer_->Connected(); }));
  Make();
  server.Kill();
  // The loss is noticed some time after the kill, so the test pumps until the mark appears instead
  // of draining once.
  ASSERT_TRUE(AVPump([&] { return av_->needResumeAudioDevice; }));
  EXPECT_EQ(std::vector<std::string>{"stopAudioDevice"}, devices_->calls);
  // The service shares the watch, and the local server object is destroyed before the fixture's
  // members, so the watch is stopped here while both still exist.
  soundServer_->Stop();
}

// ---- the shared service

TEST(AVServiceShared, TheHubAnswersTheSharedServicesVideoSizeAndDestroyDropsIt) {
  AVDrain();
  bridge::MeetingInsideManager hub;
  AVServiceParts parts;
  parts.devices = std::make_shared<AVRecordingDevices>();
  parts.links = std::make_shared<AVTestLinks>();
  parts.interruptions = std::make_shared<platform::audio::InjectedAudioInterruptions>();
  parts.clock = std::make_shared<AVTestClock>();
  InstallAVService(hub, parts);
  // Starts at -1 so that the expected 0 shows that the hub wrote an answer, even before a shared
  // service has been asked for.
  int32_t width = -1;
  int32_t height = -1;
  hub.GetMaxVideoWidth(&width, &height);
  EXPECT_EQ(0, width);

  auto av = AVService::sharedInstance();
  ASSERT_TRUE(av);
  EXPECT_EQ(av, AVService::sharedInstance());
  av->setVideoMaxWidth(1280);
  av->setVideoMaxHeight(720);
  hub.GetMaxVideoWidth(&width, &height);
  EXPECT_EQ(1280, width);
  EXPECT_EQ(720, height);

  av->destory();
  hub.GetMaxVideoWidth(&width, &height);
  EXPECT_EQ(0, width);
  // av still holds the old service, so the new one cannot be placed at the same address, and
  // comparing the pointers really tells two objects apart.
  auto next = AVService::sharedInstance();
  EXPECT_NE(av, next);
  // The second service is shut down too, so that no live shared instance is carried over into
  // other tests of the process.
  next->destory();
  AVDrain();
}

}  // namespace
}  // namespace services
