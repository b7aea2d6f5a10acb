#pragma once
// The in-meeting audio and video service. It holds the app's handle on the
// conference's audio device, applies the loudspeaker silence switch, reads
// and applies the local video parameters, and turns the room hub's user
// events into the signals by which the video area adds, removes and
// switches video tiles. It keeps the meeting audio out of a telephone
// call's way (remote audio paused while a call is set up or connected),
// restarts the audio device after an audio interruption, and counts the
// seconds of a connected call: a meeting that cannot go on through a long
// call is flagged (no network) or left (cellular network).
//
// One service per meeting: created on the first sharedInstance in the room,
// dropped by destory when the room screen leaves. Main thread: room events,
// call events, interruptions and the talk timer's ticks all arrive there.
#include <atomic>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "bridge/avservice.h"
#include "bridge/configmedia.h"
#include "bridge/mediaobjects.h"
#include "bridge/roomobjects.h"
#include "bridge/usersservice.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"
#include "services/talktimer.h"

namespace bridge {
class MeetingInsideManager;
}
namespace platform::audio {
enum class AudioInterruptionType : uint32_t;
enum class CallState;
template <typename Event>
class MainLoopEventSource;
using AudioInterruptions = MainLoopEventSource<AudioInterruptionType>;
class CallCenter;
}  // namespace platform::audio

namespace services {

// The conference's audio device, the client configuration's audio and video
// parameters and the media processor's pause of received audio, as the
// service uses them. The product's (ConferenceAVDevices) calls the bridge's
// adaptors; tests record the calls.
class AVServiceDevices {
 public:
  virtual ~AVServiceDevices() = default;
  // The audio device (AudioDeviceAdaptor); nothing without one.
  virtual bool getCapMute() = 0;
  virtual void setPlayMute(bool mute) = 0;
  virtual void startAudioDevice(int32_t capDev, int32_t playDev) = 0;
  virtual void stopAudioDevice() = 0;
  // The client configuration (ConfDataContainerAdaptor and its config).
  virtual bool ReadAudioParam(bridge::AudioParamObj* param) = 0;
  virtual bool applyAudioParam(const bridge::AudioParamObj& param) = 0;
  virtual bool ReadVideoParam(bridge::VideoParamObj* param, uint8_t mediaId) = 0;
  virtual bool applyVideoParam(bridge::VideoParamObj* param) = 0;
  virtual bool startAudioDevices() = 0;
  // The media processor (MultiAVMPAdaptor).
  virtual void pauseRecvMedia(uint64_t userId, int32_t mediaType, int32_t mediaId, bool pause) = 0;
};

class ConferenceAVDevices : public AVServiceDevices {
 public:
  bool getCapMute() override;
  void setPlayMute(bool mute) override;
  void startAudioDevice(int32_t capDev, int32_t playDev) override;
  void stopAudioDevice() override;
  bool ReadAudioParam(bridge::AudioParamObj* param) override;
  bool applyAudioParam(const bridge::AudioParamObj& param) override;
  bool ReadVideoParam(bridge::VideoParamObj* param, uint8_t mediaId) override;
  bool applyVideoParam(bridge::VideoParamObj* param) override;
  bool startAudioDevices() override;
  void pauseRecvMedia(uint64_t userId, int32_t mediaType, int32_t mediaId, bool pause) override;
};

// What the service asks of the other in-meeting services: the users
// service's list and lookups and a user's video commands, the room
// service's silence switch and its two subjects, and the network-use
// setting with the reachability tests. Whoever installs the service
// supplies them.
class AVServiceLinks {
 public:
  virtual ~AVServiceLinks() = default;
  // Users service.
  virtual std::shared_ptr<const bridge::BaseUser> queryUserByUserId(uint64_t userId) = 0;
  virtual std::vector<std::shared_ptr<const bridge::BaseUser>> usersList() = 0;
  // Room commands of a user record.
  virtual void openUserVideo(const bridge::BaseUser& user) = 0;
  virtual void closeUserVideo(const bridge::BaseUser& user) = 0;
  // Room service.
  virtual bool isSlience() = 0;
  virtual void sendNetworkIsNotAvailable() = 0;  // on networkIsNotAvailabeleSignal
  virtual void sendExitMeetingRoom() = 0;        // on exitMeetingRoomSubject
  // Network use: whether receiving is allowed now, and its values (the
  // current one first, then each change).
  virtual bool networkSettingReceive() = 0;
  virtual platform::reactive::Observable<bool> networkSettingReceiveValues() = 0;
  virtual bool isEnableInterNet() = 0;
  virtual bool isEnableWWAN() = 0;
};

// The meeting's users, room and network-use services (usersservice.h,
// roomservice.h, networkuse.h): lookups and the list from the users
// service, a user's video commands on its record there, the silence switch
// and the two subjects of the room service when one exists (without one: no
// silence, nothing sent), the receive flag of the meeting's network-use
// service, and the connection of the moment.
class RoomServicesAVLinks : public AVServiceLinks {
 public:
  std::shared_ptr<const bridge::BaseUser> queryUserByUserId(uint64_t userId) override;
  std::vector<std::shared_ptr<const bridge::BaseUser>> usersList() override;
  void openUserVideo(const bridge::BaseUser& user) override;
  void closeUserVideo(const bridge::BaseUser& user) override;
  bool isSlience() override;
  void sendNetworkIsNotAvailable() override;
  void sendExitMeetingRoom() override;
  bool networkSettingReceive() override;
  platform::reactive::Observable<bool> networkSettingReceiveValues() override;
  bool isEnableInterNet() override;
  bool isEnableWWAN() override;
};

// What a service is made of; a missing part takes the product's default.
struct AVServiceParts {
  std::shared_ptr<AVServiceDevices> devices;  // ConferenceAVDevices
  std::shared_ptr<AVServiceLinks> links;      // RoomServicesAVLinks
  // The sound server watch (PulseAudioInterruptions, one per process).
  std::shared_ptr<platform::audio::AudioInterruptions> interruptions;
  // No telephone on a desktop: a CallCenter that never reports.
  std::shared_ptr<platform::audio::CallCenter> calls;
  // The talk timer's clock (TalkTimer::SteadyClock).
  std::shared_ptr<TalkTimer::Clock> clock;
};

class AVService : public bridge::AVService, public std::enable_shared_from_this<AVService> {
 public:
  using Unit = platform::reactive::Unit;
  template <typename T>
  using Subject = platform::reactive::Subject<T>;
  // (user id, video channel id, channel state 0 closed / 2 open).
  using VideoStateChange = std::tuple<uint64_t, uint64_t, uint64_t>;

  // The meeting's service, made on the first call after InstallAVService
  // with the installed hub and parts (null before any install).
  static std::shared_ptr<AVService> sharedInstance();
  // A service of its own on that hub (the shared one is not touched).
  static std::shared_ptr<AVService> create(bridge::MeetingInsideManager& hub, AVServiceParts parts);
  ~AVService() override;
  AVService(const AVService&) = delete;
  AVService& operator=(const AVService&) = delete;

  // Restores full volume, stops the talk timer, ends every subscription and
  // completes every subject; the shared service is dropped (the next
  // sharedInstance makes a new one). Later events and ticks do nothing.
  void destory();

  void startSilence();
  void stopSilence();
  // The stored video parameters of device 0, videoModel set to 3.
  bridge::VideoParamObj videoParam();
  bool applyVideoParam(bridge::VideoParamObj* param);

  void addOrRemoveAudioData(uint64_t userId, uint64_t state);
  void pauseReceiveAllAudio(bool pause);
  void startTimer();
  void stopTimer();
  // One tick of the talk timer (main loop).
  void calculateTalkTime();
  // An audio interruption: 1 began, 0 ended, others nothing.
  void audioSessionInterrupted(uint64_t interruptionType);
  // Restarts the audio device after an interruption when one is owed and no
  // call is being set up.
  void startAudioDevice();
  // A telephone call's state changed (main loop).
  void handleCallState(platform::audio::CallState state);

  // bridge::AVService, for the room hub.
  uint64_t videoMaxWidth() override { return videoMaxWidth_; }
  uint64_t videoMaxHeight() override { return videoMaxHeight_; }

  AVServiceDevices& audioDeviceAdaptor() { return *devices_; }
  AVServiceLinks& links() { return *links_; }

  // Switches and state, written by the screens.
  bool hasCamera = false;
  bool displayingLocalVideo = false;
  bool isDisplayingLocalVideo() const { return displayingLocalVideo; }
  // Read on the camera's queue for every frame while the screens write it.
  std::atomic<bool> disableBroadcastVideo{false};
  bool isDisableBroadcastVideo() const { return disableBroadcastVideo.load(); }
  bool disableMicrophone = false;
  bool isDisableMicrophone() const { return disableMicrophone; }
  int64_t localCameraType = 0;
  void setVideoMaxWidth(uint64_t width) { videoMaxWidth_ = width; }
  void setVideoMaxHeight(uint64_t height) { videoMaxHeight_ = height; }
  bool isCallStateDialing = false;
  bool telephoneInterupt = false;
  bool needResumeAudioDevice = false;
  uint64_t seconds = 0;
  const std::vector<std::shared_ptr<const bridge::BaseUser>>& receiveAudios() const { return receiveAudios_; }
  // Whether the talk timer runs (as of the timer queue's work so far).
  bool timerRunning() const;

  Subject<bridge::RoomUserInfoObj> updateUserInfoSignal;
  Subject<Unit> addLocalVideoSignal;
  Subject<Unit> closeLocalVideoSignal;
  Subject<int64_t> switchLocalVideoSignal;  // 0 front camera, 1 back camera
  Subject<VideoStateChange> changeVideoStateSignal;
  Subject<Unit> updateLocalVideoSingle;
  Subject<Unit> userDataStateSingle;
  Subject<Unit> updateVideoListSingle;
  Subject<Unit> startVideoCaptureSessionRunning;
  Subject<Unit> stopVideoCaptureSessionRunning;
  Subject<bridge::VideoPollingStateObj> videoPollingSignal;

 private:
  AVService(bridge::MeetingInsideManager& hub, AVServiceParts parts);
  void bindRoomEvents(bridge::MeetingInsideManager& hub);
  void handleTelephony();
  bool isLocalUser(uint64_t userId) const;
  void onUserVideoState(uint64_t userId);
  void onUserEnter(const bridge::RoomUserInfoObj& user);
  void onUserLeave(uint64_t userId);
  void onNetworkSettingReceive(bool receive);
  void applyPlayVolume(int32_t volume);

  std::shared_ptr<AVServiceDevices> devices_;
  std::shared_ptr<AVServiceLinks> links_;
  std::shared_ptr<platform::audio::AudioInterruptions> interruptions_;
  std::shared_ptr<platform::audio::CallCenter> calls_;
  uint64_t interruptionObserver_ = 0;
  uint64_t callObserver_ = 0;
  std::unique_ptr<TalkTimer> timer_;
  uint64_t videoMaxWidth_ = 0;
  uint64_t videoMaxHeight_ = 0;
  std::vector<std::shared_ptr<const bridge::BaseUser>> receiveAudios_;
  platform::reactive::CompositeDisposable roomEvents_;
  bool destroyed_ = false;
};

// Makes the hub answer the largest video size from the meeting's service
// (0 by 0 while there is none), has the room commands' local-video signals
// sent on the meeting's service, and lets sharedInstance make services on
// that hub with those parts. Called once by the program at start-up; a
// later call replaces the parts for services made afterwards.
void InstallAVService(bridge::MeetingInsideManager& hub, AVServiceParts parts = {});

}  // namespace services
