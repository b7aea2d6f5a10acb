/*
 * Keeps a meeting's audio and video state in step with room events, phone calls, sound
 * interruptions and the network setting, and passes the results on as signals or device calls.
 * InstallAVService stores the hub and parts in one locked, process-wide record; after that,
 * sharedInstance builds the service on first use and returns the same one until destory drops it.
 * Events reach the service through weak references, and devices and other services are reached
 * through the replaceable devices_ and links_. After destory the subscriptions are gone, and late
 * call, interruption and timer callbacks return at once.
 */
#include "services/avservice.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "bridge/audiodeviceadaptor.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/eventobjects.h"
#include "bridge/mediaprocessoradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "platform/audio/interruptions.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/usercommands.h"
#include "services/usersservice.h"

namespace services {

namespace {

using platform::reactive::Unit;

// After this many seconds of a connected call without any network the room
// screen shows its network tip; after this many on a cellular network the
// room is left.
constexpr uint64_t kNoNetworkTipSeconds = 240;
constexpr uint64_t kCellularExitSeconds = 300;
// Channel, audio and data states are compared with these. In the signals sent from here, 2
// announces an open channel and 0 a closed one.
constexpr uint64_t kStateOpen = 2;
constexpr uint64_t kStateApplying = 1;

// The result can be null while the container has no user manager, so callers test it.
bridge::UserMgrAdaptor* UserMgr() { return bridge::ConfDataContainerAdaptor::getInstance()->userMgr.get(); }

// Without a user manager the answer is 0, and user id 0 then compares as the local user.
uint64_t LocalUserId() {
  bridge::UserMgrAdaptor* users = UserMgr();
  return users != nullptr ? users->getLocalUserID() : 0;
}

// The process's installed hub and parts, and the meeting's service.
struct SharedAV {
  // Guards the fields below. It is not recursive, so it is released before the service is created
  // or destroyed, as either may run code that asks for the shared instance.
  std::mutex mu;
  bridge::MeetingInsideManager* hub = nullptr;
  AVServiceParts parts;
  std::shared_ptr<AVService> instance;
  // The sound server watch this process made, stopped at its end.
  std::shared_ptr<platform::audio::PulseAudioInterruptions> watch;
};

// The record is never destroyed, so the exit handler registered in sharedInstance can still lock
// it while the process shuts down.
SharedAV& Shared() {
  static SharedAV* shared = new SharedAV;
  return *shared;
}

// The hub's answer for the largest video size: the meeting's service's, 0
// while there is none.
class SharedAVServiceAnswer : public bridge::AVService {
 public:
  uint64_t videoMaxWidth() override {
    auto av = Current();
    return av ? av->videoMaxWidth() : 0;
  }
  uint64_t videoMaxHeight() override {
    auto av = Current();
    return av ? av->videoMaxHeight() : 0;
  }

 private:
  // Returns a copy of the pointer, which keeps the service alive while the hub's question is
  // answered. Unlike sharedInstance, it never creates a service.
  static std::shared_ptr<services::AVService> Current() {
    std::lock_guard<std::mutex> g(Shared().mu);
    return Shared().instance;
  }
};

// The room commands' local-video signals, sent on the meeting's service.
class AVServiceLocalVideoSignals : public LocalVideoSignals {
 public:
  // These three go through sharedInstance, so a command that arrives before the service exists
  // creates it, provided a hub is installed.
  void sendAddLocalVideo() override {
    if (auto av = services::AVService::sharedInstance()) av->addLocalVideoSignal.OnNext(Unit{});
  }
  void sendUpdateVideoList() override {
    if (auto av = services::AVService::sharedInstance()) av->updateVideoListSingle.OnNext(Unit{});
  }
  void sendCloseLocalVideo() override {
    if (auto av = services::AVService::sharedInstance()) av->closeLocalVideoSignal.OnNext(Unit{});
  }
};

}  // namespace

// ---- the conference's devices

bool ConferenceAVDevices::getCapMute() {
  bool mute = false;
  bridge::AudioDeviceAdaptor().getCapMute(&mute);
  return mute;
}
void ConferenceAVDevices::setPlayMute(bool mute) { bridge::AudioDeviceAdaptor().setPlayMute(mute); }
void ConferenceAVDevices::startAudioDevice(int32_t capDev, int32_t playDev) {
  bridge::AudioDeviceAdaptor().startAudioDevice(capDev, playDev);
}
void ConferenceAVDevices::stopAudioDevice() { bridge::AudioDeviceAdaptor().stopAudioDevice(); }
bool ConferenceAVDevices::ReadAudioParam(bridge::AudioParamObj* param) {
  // The configuration pointer may be null; that is reported as a failed read, and callers then
  // leave the device alone.
  auto& config = bridge::ConfDataContainerAdaptor::getInstance()->config;
  return config != nullptr && config->ReadAudioParam(param);
}
bool ConferenceAVDevices::applyAudioParam(const bridge::AudioParamObj& param) {
  return bridge::ConfDataContainerAdaptor::getInstance()->applyAudioParam(&param);
}
bool ConferenceAVDevices::ReadVideoParam(bridge::VideoParamObj* param, uint8_t mediaId) {
  auto& config = bridge::ConfDataContainerAdaptor::getInstance()->config;
  return config != nullptr && config->ReadVideoParam(param, mediaId);
}
bool ConferenceAVDevices::applyVideoParam(bridge::VideoParamObj* param) {
  return bridge::ConfDataContainerAdaptor::getInstance()->applyVideoParam(param);
}
bool ConferenceAVDevices::startAudioDevices() { return bridge::ConfDataContainerAdaptor::getInstance()->startAudioDevices(); }
void ConferenceAVDevices::pauseRecvMedia(uint64_t userId, int32_t mediaType, int32_t mediaId, bool pause) {
  bridge::MultiAVMPAdaptor().pauseRecvMedia(static_cast<uint32_t>(userId), mediaType, mediaId, pause);
}

// ---- the links to the meeting's other services

namespace {

std::shared_ptr<BaseUser> ListedUser(uint64_t userId) { return UsersService::shareInstance()->queryUserByUserId(userId); }

}  // namespace

std::shared_ptr<const bridge::BaseUser> RoomServicesAVLinks::queryUserByUserId(uint64_t userId) {
  return ListedUser(userId);
}

std::vector<std::shared_ptr<const bridge::BaseUser>> RoomServicesAVLinks::usersList() {
  // The list is copied, so a caller can open or close videos while iterating even if the users
  // service changes its own list meanwhile.
  const UserList& users = UsersService::shareInstance()->usersList();
  return {users.begin(), users.end()};
}

// The users service holds each user once; the record is found by its id.
void RoomServicesAVLinks::openUserVideo(const bridge::BaseUser& user) {
  if (auto listed = ListedUser(user.userInfo.dwUserID)) listed->openUserVideo();
}

void RoomServicesAVLinks::closeUserVideo(const bridge::BaseUser& user) {
  if (auto listed = ListedUser(user.userInfo.dwUserID)) listed->closeUserVideo();
}

bool RoomServicesAVLinks::isSlience() {
  // Without a room the answer is not silent; the two senders below likewise drop their signal when
  // no room exists.
  auto room = MeetingRoomService::existing();
  return room && room->isSlience.get();
}

void RoomServicesAVLinks::sendNetworkIsNotAvailable() {
  if (auto room = MeetingRoomService::existing()) room->networkIsNotAvailabeleSignal.OnNext(Unit{});
}

void RoomServicesAVLinks::sendExitMeetingRoom() {
  if (auto room = MeetingRoomService::existing()) room->exitMeetingRoomSubject.OnNext(Unit{});
}

bool RoomServicesAVLinks::networkSettingReceive() { return NetworkUseService::shareInstance()->networkSettingReceive(); }

platform::reactive::Observable<bool> RoomServicesAVLinks::networkSettingReceiveValues() {
  return NetworkUseService::shareInstance()->observeNetworkSettingReceive();
}

bool RoomServicesAVLinks::isEnableInterNet() { return NetworkConfigUtils::isEnableInterNet(); }

bool RoomServicesAVLinks::isEnableWWAN() { return NetworkConfigUtils::isEnableWWAN(); }

// ---- the service

std::shared_ptr<AVService> AVService::sharedInstance() {
  // Works in three steps: take the hub and parts under the lock, build without it, then store
  // under it again.
  SharedAV& shared = Shared();
  bridge::MeetingInsideManager* hub = nullptr;
  AVServiceParts parts;
  {
    std::lock_guard<std::mutex> g(shared.mu);
    // Null comes back when no hub has been installed yet, so callers must test the result.
    if (shared.instance || shared.hub == nullptr) return shared.instance;
    // The sound server watch is one per process, kept across meetings.
    if (!shared.parts.interruptions) {
      auto watch = std::make_shared<platform::audio::PulseAudioInterruptions>();
      watch->Start();
      shared.parts.interruptions = watch;
      // Its thread reports to the main loop, which was made before it and so
      // is destroyed after the exit handlers registered now: the watch stops
      // first, and no report reaches a main loop that is gone.
      if (!shared.watch)
        std::atexit([] {
          // The pointer is copied under the lock, but Stop runs after the lock is released, so
          // stopping cannot block on a thread that needs it.
          std::shared_ptr<platform::audio::PulseAudioInterruptions> last;
          {
            std::lock_guard<std::mutex> lock(Shared().mu);
            last = Shared().watch;
          }
          if (last) last->Stop();
        });
      shared.watch = watch;
    }
    hub = shared.hub;
    // Copied rather than moved, because the next meeting's service is built from the same
    // installed parts.
    parts = shared.parts;
  }
  auto av = create(*hub, std::move(parts));
  std::lock_guard<std::mutex> g(shared.mu);
  // Two threads may both have built a service. The first one stored wins, and the loser's copy is
  // destroyed after the guard has released the lock.
  if (!shared.instance) shared.instance = av;
  return shared.instance;
}

std::shared_ptr<AVService> AVService::create(bridge::MeetingInsideManager& hub, AVServiceParts parts) {
  // Binding happens after construction because weak_from_this gives an empty pointer until a
  // shared_ptr owns the object.
  std::shared_ptr<AVService> av(new AVService(hub, std::move(parts)));
  av->bindRoomEvents(hub);
  av->handleTelephony();
  return av;
}

// Devices, links and calls that were not supplied get the conference's own implementations.
// Interruptions have no default here: a null one stays null, and bindRoomEvents then registers no
// observer.
AVService::AVService(bridge::MeetingInsideManager&, AVServiceParts parts)
    : devices_(parts.devices ? std::move(parts.devices) : std::make_shared<ConferenceAVDevices>()),
      links_(parts.links ? std::move(parts.links) : std::make_shared<RoomServicesAVLinks>()),
      interruptions_(std::move(parts.interruptions)),
      calls_(parts.calls ? std::move(parts.calls) : std::make_shared<platform::audio::CallCenter>()) {
  disableMicrophone = devices_->getCapMute();
  // The tick callback holds a plain this, unlike the weak handlers elsewhere, which is why the
  // destructor ends the timer explicitly while the other members still exist.
  timer_ = std::make_unique<TalkTimer>(std::move(parts.clock), [this] { calculateTalkTime(); });
}

AVService::~AVService() {
  roomEvents_.Dispose();
  // An observer number of 0 means not registered, or already removed by destory, so nothing is
  // removed twice.
  if (interruptions_ && interruptionObserver_ != 0) interruptions_->RemoveObserver(interruptionObserver_);
  if (callObserver_ != 0) calls_->RemoveObserver(callObserver_);
  // The timer's queue ends before the members its ticks use.
  timer_.reset();
}

void AVService::bindRoomEvents(bridge::MeetingInsideManager& hub) {
  // Every handler that needs the service captures this weak pointer and locks it for each event,
  // so a subscription neither keeps the service alive nor calls into one that is gone.
  std::weak_ptr<AVService> weak = weak_from_this();
  roomEvents_ += hub.signalUserVideoState.Subscribe([weak](const bridge::insideOnUserVideoState& e) {
    if (auto self = weak.lock()) self->onUserVideoState(static_cast<uint64_t>(e.dwStateUserID));
  });
  roomEvents_ += hub.signalVideoPollStateNotify.Subscribe([weak](const bridge::VideoPollingStateObj& e) {
    auto self = weak.lock();
    // Polling changes are dropped, not queued, while receiving video is switched off.
    if (!self || !self->links_->networkSettingReceive()) return;
    bridge::VideoPollingStateObj state = e;
    auto user = self->links_->queryUserByUserId(state.current_user);
    // The default video device's number as the record keeps it; none for
    // a user the list does not know.
    state.mediaID = user ? static_cast<uint64_t>(static_cast<int64_t>(user->userInfo.nDefVideoDevID)) : 0;
    self->videoPollingSignal.OnNext(state);
  });
  roomEvents_ += hub.signalUserAudioState.Subscribe([weak](const bridge::insideUserAudioState& e) {
    auto self = weak.lock();
    const auto id = static_cast<uint64_t>(e.dwStateUserID);
    // The local user's own microphone changes are ignored here, since this list is for audio
    // received from others.
    if (self && id != LocalUserId()) self->addOrRemoveAudioData(id, e.bAudioState);
  });
  roomEvents_ += hub.signalUserEnter.Subscribe([weak](const bridge::RoomUserInfoObj& user) {
    if (auto self = weak.lock()) self->onUserEnter(user);
  });
  // The users already in the room when it starts come as records of users
  // the room's list held already ("online"): their open cameras and
  // microphones are shown as an entering user's are.
  roomEvents_ += hub.signalUserOnline.Subscribe([weak](const bridge::RoomUserInfoObj& user) {
    if (auto self = weak.lock()) self->onUserEnter(user);
  });
  roomEvents_ += hub.signalUserLeave.Subscribe([weak](uint64_t id) {
    if (auto self = weak.lock()) self->onUserLeave(id);
  });
  roomEvents_ += hub.signalUserUpdateInfo.Subscribe([weak](const bridge::RoomUserInfoObj& user) {
    if (auto self = weak.lock()) self->updateUserInfoSignal.OnNext(user);
  });
  roomEvents_ += hub.signalUserDataState.Subscribe([weak](const bridge::insideOnUserDataState& e) {
    auto self = weak.lock();
    if (self && e.bDataState == kStateOpen && self->isLocalUser(static_cast<uint64_t>(e.dwStateUserID))) {
      self->userDataStateSingle.OnNext(Unit{});
    }
  });
  roomEvents_ += hub.signalEnableOnlineInvitation.Subscribe([](const bridge::insideOnEnableOnlineInvitationObj& e) {
    bridge::UserMgrAdaptor* users = UserMgr();
    if (users == nullptr || e.dwDstUserID != users->getLocalUserID()) return;
    bridge::RoomUserInfoObj local;
    // The whole record is read first and then written back, so that only the invitation flag
    // changes. The handler works on the core's record and needs no service.
    users->getLocalUser(&local);
    local.bEnableOnlineInvitation = e.bEnableOnlineInvitation ? 1 : 0;
    users->modifyUser(local.dwUserID, &local);
  });
  // Repeated equal values are filtered out, so videos are not opened or closed again when the
  // setting has not really changed.
  roomEvents_ += links_->networkSettingReceiveValues().DistinctUntilChanged().Subscribe([weak](const bool& receive) {
    if (auto self = weak.lock()) self->onNetworkSettingReceive(receive);
  });
  if (interruptions_) {
    interruptionObserver_ = interruptions_->AddObserver([weak](platform::audio::AudioInterruptionType type) {
      if (auto self = weak.lock()) self->audioSessionInterrupted(static_cast<uint64_t>(type));
    });
  }
}

void AVService::handleTelephony() {
  std::weak_ptr<AVService> weak = weak_from_this();
  callObserver_ = calls_->AddObserver([weak](platform::audio::CallState state) {
    if (auto self = weak.lock()) self->handleCallState(state);
  });
}

bool AVService::isLocalUser(uint64_t userId) const { return userId == LocalUserId(); }

// Announces the current state of each of the user's channels, not just the one that changed.
// Unknown users and users without a channel map are ignored.
void AVService::onUserVideoState(uint64_t userId) {
  auto user = links_->queryUserByUserId(userId);
  if (!user) return;
  const auto channels = user->userInfo.vclMgr.getChannelMap();
  if (!channels) return;
  for (const auto& [key, channel] : *channels) {
    // Tested for each channel, since a handler of the signal sent below may switch receiving off;
    // the remaining channels are then left unannounced.
    if (!links_->networkSettingReceive()) return;
    // A channel still applying has no settled state to announce.
    if (channel.bState == kStateApplying) continue;
    // Cleared before the signal goes out, so its handlers already see that the local video is no
    // longer displayed.
    if (isLocalUser(userId) && displayingLocalVideo) {
      localCameraType = 0;
      displayingLocalVideo = false;
    }
    changeVideoStateSignal.OnNext(VideoStateChange{userId, channel.bID, channel.bState});
    if (channel.bState == kStateOpen && user->userInfo.bDataState == kStateOpen) userDataStateSingle.OnNext(Unit{});
  }
}

void AVService::onUserEnter(const bridge::RoomUserInfoObj& user) {
  if (const auto channels = user.vclMgr.getChannelMap()) {
    for (const auto& [key, channel] : *channels) {
      // This leaves only the loop: with video receiving switched off, an open microphone is still
      // recorded below.
      if (!links_->networkSettingReceive()) break;
      if (channel.bState == kStateOpen) changeVideoStateSignal.OnNext(VideoStateChange{user.dwUserID, channel.bID, 2});
    }
  }
  // Takes effect only if the users service already lists the user, because addOrRemoveAudioData
  // looks the record up there.
  if (user.audioChannel.bState == kStateOpen) addOrRemoveAudioData(user.dwUserID, kStateOpen);
}

void AVService::onUserLeave(uint64_t userId) {
  bridge::RoomUserInfoObj record;
  bridge::UserMgrAdaptor* users = UserMgr();
  // The channels come from the core's own record, so the users service need not list the user any
  // more. A 0 is sent for each channel whatever its state was, and regardless of the network
  // setting.
  if (users != nullptr && users->getUser(userId, &record)) {
    if (const auto channels = record.vclMgr.getChannelMap()) {
      for (const auto& [key, channel] : *channels) changeVideoStateSignal.OnNext(VideoStateChange{userId, channel.bID, 0});
    }
  }
  addOrRemoveAudioData(userId, 0);
}

// Switching on announces open channels with 2, and switching off announces them with 0. The local
// user differs: the camera is opened or closed through the user's record instead. With receiving
// on, that needs an open data state; without one, an open local channel is announced like anyone
// else's.
void AVService::onNetworkSettingReceive(bool receive) {
  for (const auto& user : links_->usersList()) {
    if (!user) continue;
    const auto channels = user->userInfo.vclMgr.getChannelMap();
    if (!channels) continue;
    const uint64_t id = user->userInfo.dwUserID;
    const bool local = isLocalUser(id);
    for (const auto& [key, channel] : *channels) {
      if (receive) {
        if (local && user->userInfo.bDataState == kStateOpen) {
          links_->openUserVideo(*user);
        } else if (channel.bState == kStateOpen) {
          changeVideoStateSignal.OnNext(VideoStateChange{id, channel.bID, 2});
        }
      } else if (channel.bState == kStateOpen) {
        if (local) {
          // The flag goes down before the close request, so code run by the close sees the video
          // as not displayed.
          displayingLocalVideo = false;
          links_->closeUserVideo(*user);
        } else {
          changeVideoStateSignal.OnNext(VideoStateChange{id, channel.bID, 0});
        }
      }
    }
  }
}

void AVService::addOrRemoveAudioData(uint64_t userId, uint64_t state) {
  // Entries are matched by user id, not by pointer, so a newer record object for the same user
  // still finds the old entry.
  auto sameUser = [userId](const std::shared_ptr<const bridge::BaseUser>& u) { return u->userInfo.dwUserID == userId; };
  auto found = std::find_if(receiveAudios_.begin(), receiveAudios_.end(), sameUser);
  auto user = links_->queryUserByUserId(userId);
  if (state == kStateOpen) {
    // An open state for a user the list does not know adds nothing, so receiveAudios_ holds no
    // null entries and the loops over it need no test.
    if (!user) return;
    // One entry per user: a repeated open state refreshes the entry.
    if (found != receiveAudios_.end()) {
      *found = user;
    } else {
      receiveAudios_.push_back(user);
    }
    return;
  }
  // Any state other than open removes the entry, applying (1) included. Removing a user who has no
  // entry does nothing.
  if (found != receiveAudios_.end()) receiveAudios_.erase(found);
}

void AVService::pauseReceiveAllAudio(bool pause) {
  // The list holds the users recorded with an open microphone; each stream is addressed by the
  // user's id and audio channel id.
  for (const auto& user : receiveAudios_) {
    devices_->pauseRecvMedia(user->userInfo.dwUserID, bridge::kMediaTypeAudio, user->userInfo.audioChannel.bID, pause);
  }
}

// A usual incoming call runs kIncoming, kConnected, kDisconnected: received audio is paused at the
// first, the seconds are counted from the second, and the third stops the count and resumes the
// audio.
void AVService::handleCallState(platform::audio::CallState state) {
  if (destroyed_) return;
  using platform::audio::CallState;
  switch (state) {
    case CallState::kDialing:
      isCallStateDialing = true;
      pauseReceiveAllAudio(true);
      break;
    case CallState::kIncoming:
      isCallStateDialing = true;
      // Marks the coming sound interruption as caused by a phone call, so audioSessionInterrupted
      // does not ask for a later device resume.
      telephoneInterupt = true;
      pauseReceiveAllAudio(true);
      break;
    case CallState::kConnected:
      // Only the first connected report after dialing or ringing starts the count; a repeated one
      // does not set it back to 0.
      if (isCallStateDialing) {
        isCallStateDialing = false;
        // Each connected call is counted from its own start.
        seconds = 0;
        startTimer();
      }
      break;
    case CallState::kDisconnected:
      // telephoneInterupt is left alone here; it is cleared when the sound interruption ends.
      isCallStateDialing = false;
      stopTimer();
      pauseReceiveAllAudio(false);
      break;
  }
}

void AVService::startTimer() { timer_->start(); }
void AVService::stopTimer() { timer_->stop(); }
bool AVService::timerRunning() const { return timer_->running(); }

void AVService::calculateTalkTime() {
  if (destroyed_) return;
  ++seconds;
  // The comparison is strict: a count of 240 does nothing, and 241 without a network sends the
  // tip. Later counts test again, so a network lost at 270 sends it then. Stopping the timer first
  // keeps the tip from repeating on each tick.
  if (seconds > kNoNetworkTipSeconds && !links_->isEnableInterNet()) {
    stopTimer();
    links_->sendNetworkIsNotAvailable();
  }
  // Works the same way from a count of 301, when the only effect is to ask the room to exit; the
  // room service does the leaving.
  if (seconds > kCellularExitSeconds && links_->isEnableWWAN()) {
    stopTimer();
    links_->sendExitMeetingRoom();
  }
}

void AVService::audioSessionInterrupted(uint64_t interruptionType) {
  if (destroyed_) return;
  // Must be tested before the end branch clears telephoneInterupt. For a ringing call both the
  // begin and the end then leave needResumeAudioDevice as it was, while other interruptions set
  // it.
  if (!telephoneInterupt) needResumeAudioDevice = true;
  if (interruptionType == static_cast<uint64_t>(platform::audio::AudioInterruptionType::kBegan)) {
    devices_->stopAudioDevice();
  } else if (interruptionType == static_cast<uint64_t>(platform::audio::AudioInterruptionType::kEnded)) {
    telephoneInterupt = false;
    // The end of an interruption restarts the device at once, with 0 for both device numbers.
    devices_->startAudioDevice(0, 0);
  }
}

void AVService::startAudioDevice() {
  // Does nothing unless an interruption asked for a resume. During dialing or ringing the request
  // is kept, so a later call can still carry it out.
  if (!needResumeAudioDevice || isCallStateDialing) return;
  needResumeAudioDevice = false;
  // Stopping first makes the restart begin from a stopped device, even if the end of the
  // interruption has already started it.
  devices_->stopAudioDevice();
  devices_->startAudioDevices();
  // Mute and zero volume are applied again after the restart, so that a silent room stays silent.
  if (links_->isSlience()) startSilence();
}

void AVService::applyPlayVolume(int32_t volume) {
  bridge::AudioParamObj param;
  // Without the stored parameters, applying would put blank ones (a
  // capture volume of 0 among them) on the device.
  if (!devices_->ReadAudioParam(&param)) return;
  // Only the play volume is changed; the capture volume and other stored parameters go back as
  // they were read.
  param.nPlayVolume = volume;
  devices_->applyAudioParam(param);
}

void AVService::startSilence() {
  devices_->setPlayMute(true);
  applyPlayVolume(0);
}

void AVService::stopSilence() {
  devices_->setPlayMute(false);
  // The volume returns to 100, not to the value it had before the silence.
  applyPlayVolume(100);
}

bridge::VideoParamObj AVService::videoParam() {
  bridge::VideoParamObj param;
  // The result is not checked: if the read fails, the caller gets a default parameter object with
  // only videoModel set to 3.
  devices_->ReadVideoParam(&param, 0);
  param.videoModel = 3;
  return param;
}

bool AVService::applyVideoParam(bridge::VideoParamObj* param) { return param != nullptr && devices_->applyVideoParam(param); }

// Ends the service once; a second call returns at once. Volumes are reset while the devices are
// still in use, then the event sources are cut, and only then do the signals complete, so no room
// event is sent on a finished signal.
void AVService::destory() {
  if (destroyed_) return;
  destroyed_ = true;
  bridge::AudioParamObj param;
  if (devices_->ReadAudioParam(&param)) {
    param.nPlayVolume = 100;
    param.nCapVolume = 100;
    devices_->applyAudioParam(param);
  }
  // A call still connected counts no more seconds for a meeting that is gone.
  stopTimer();
  roomEvents_.Dispose();
  if (interruptions_ && interruptionObserver_ != 0) {
    interruptions_->RemoveObserver(interruptionObserver_);
    // Set to 0 so that the destructor does not remove the observer again.
    interruptionObserver_ = 0;
  }
  if (callObserver_ != 0) {
    calls_->RemoveObserver(callObserver_);
    callObserver_ = 0;
  }
  updateUserInfoSignal.OnCompleted();
  addLocalVideoSignal.OnCompleted();
  closeLocalVideoSignal.OnCompleted();
  switchLocalVideoSignal.OnCompleted();
  changeVideoStateSignal.OnCompleted();
  updateLocalVideoSingle.OnCompleted();
  userDataStateSingle.OnCompleted();
  updateVideoListSingle.OnCompleted();
  startVideoCaptureSessionRunning.OnCompleted();
  stopVideoCaptureSessionRunning.OnCompleted();
  videoPollingSignal.OnCompleted();
  std::shared_ptr<AVService> dropped;
  {
    std::lock_guard<std::mutex> g(Shared().mu);
    // The shared pointer is dropped only if it is this service, so one made directly through
    // create cannot remove the meeting's. The next sharedInstance call then builds a new one.
    if (Shared().instance.get() == this) dropped = std::move(Shared().instance);
  }
  // dropped (possibly the last owner) ends here, after the lock.
}

void InstallAVService(bridge::MeetingInsideManager& hub, AVServiceParts parts) {
  SharedAV& shared = Shared();
  {
    std::lock_guard<std::mutex> g(shared.mu);
    // Only the address is kept, so the hub must outlive every service built from it.
    shared.hub = &hub;
    // A watch of the sound server already made is kept unless replaced.
    if (!parts.interruptions) parts.interruptions = shared.parts.interruptions;
    // A service that already exists keeps its old parts; the new ones are used when sharedInstance
    // next builds one.
    shared.parts = std::move(parts);
  }
  // Both objects look the service up on each call, so they stay valid from one meeting to the
  // next. They are handed over after the lock is released, because their calls take it.
  hub.setAVService(std::make_shared<SharedAVServiceAnswer>());
  SetLocalVideoSignals(std::make_shared<AVServiceLocalVideoSignals>());
}

}  // namespace services
