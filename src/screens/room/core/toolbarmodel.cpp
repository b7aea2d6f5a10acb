/*
 * Turns live values of the services into the images, titles and tips of the room's tool bar.
 * ServiceToolBarSources wraps the services as functions that give either a signal or a current
 * value. ToolBarModel subscribes to them in Bind, rewrites the look of the affected button as
 * values arrive, and reports through onChange and onTip. The audio and video buttons are each fed
 * by a state signal and a disable switch, so the model stores the last state and lets the switch
 * win.
 */
#include "screens/room/toolbarmodel.h"

#include <memory>
#include <utility>

#include "bridge/confdatacontaineradaptor.h"
#include "services/avservice.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/globalmethods.h"

namespace room {

using platform::reactive::Disposable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;

namespace {

// A layout property's value now, then each change.
template <typename T, typename Owner>
Signal<T> PropertySignal(std::weak_ptr<Owner> owner, services::LayoutProperty<T>& (*pick)(Owner&)) {
  // The owner is looked up at subscription and held weakly, so a signal does not keep it alive. If
  // it is gone, the subscriber completes without a value.
  return Signal<T>::Create([owner, pick](const SubscriberPtr<T>& s) {
    auto o = owner.lock();
    if (!o) {
      s->SendCompleted();
      return;
    }
    // The callback refers to the subscriber weakly, so being registered with the property does not
    // by itself keep the subscriber alive.
    std::weak_ptr<platform::reactive::Subscriber<T>> weak = s;
    s->AddCleanup(pick(*o).Observe([weak](const T& v) {
      if (auto sub = weak.lock()) sub->SendNext(v);
    }));
  });
}

// A value of the local user's record: now, then at each new record.
template <typename T>
Signal<T> LocalUserSignal(std::weak_ptr<services::UsersService> users,
                          std::function<T(const bridge::RoomUserInfoObj&)> read) {
  return Signal<T>::Create([users, read](const SubscriberPtr<T>& s) {
    auto u = users.lock();
    if (!u) {
      s->SendCompleted();
      return;
    }
    // With no local user the value is T{}, that is 0 or false, so the buttons fall back to their
    // plain look.
    auto value = [read](const std::shared_ptr<services::BaseUser>& user) {
      return user ? read(user->userInfo) : T{};
    };
    std::weak_ptr<platform::reactive::Subscriber<T>> weak = s;
    s->AddCleanup(u->localUserChanged().Subscribe([weak, value](const std::shared_ptr<services::BaseUser>& user) {
      if (auto sub = weak.lock()) sub->SendNext(value(user));
    }));
    // Sent after subscribing, so no record that arrives in between is missed.
    s->SendNext(value(u->localUser()));
  });
}

// A switch of the audio-video service: now, then read again whenever a
// writer says so or the service reports a video state (it clears the local
// display on its own then).
Signal<bool> AVSwitchSignal(std::weak_ptr<services::AVService> av, bool (services::AVService::*field)() const) {
  return Signal<bool>::Create([av, field](const SubscriberPtr<bool>& s) {
    auto service = av.lock();
    if (!service) {
      s->SendCompleted();
      return;
    }
    std::weak_ptr<platform::reactive::Subscriber<bool>> weak = s;
    // Ignores what the event carries and reads the switch afresh. The same value can therefore be
    // sent twice in a row, which is why the model puts DistinctUntilChanged on the two disable
    // signals.
    auto again = [weak, av, field] {
      auto sub = weak.lock();
      auto svc = av.lock();
      if (sub && svc) sub->SendNext(((*svc).*field)());
    };
    s->AddCleanup(AVSwitchesChanged().Subscribe([again](const Unit&) { again(); }));
    s->AddCleanup(service->changeVideoStateSignal.Subscribe([again](const services::AVService::VideoStateChange&) { again(); }));
    s->SendNext(((*service).*field)());
  });
}

}  // namespace

// One subject for the whole process, allocated once and not destroyed, so it stays usable while
// other statics are torn down at exit. Code that writes one of the switches must send on it;
// otherwise the bar keeps the old value until the next video state report.
platform::reactive::Subject<Unit>& AVSwitchesChanged() {
  static auto* subject = new platform::reactive::Subject<Unit>();
  return *subject;
}

// The closures over the users, room and audio-video services hold them weakly, so the sources may
// outlive them. The plain getters then answer 0, false or an empty name. Nothing is read from
// these services until a closure is called.
ToolBarSources ServiceToolBarSources() {
  ToolBarSources src;
  std::weak_ptr<services::UsersService> users = services::UsersService::shareInstance();
  std::weak_ptr<services::MeetingRoomService> room = services::MeetingRoomService::shareInstance();
  std::weak_ptr<services::AVService> av = services::AVService::sharedInstance();
  src.audioState = [users] {
    return LocalUserSignal<int64_t>(users, [](const bridge::RoomUserInfoObj& u) { return int64_t(u.audioChannel.bState); });
  };
  src.lastAudioState = [users]() -> uint64_t {
    auto u = users.lock();
    return u ? u->lastAudioState() : 0;
  };
  src.dataState = [users] {
    return LocalUserSignal<int64_t>(users, [](const bridge::RoomUserInfoObj& u) { return int64_t(u.bDataState); });
  };
  src.videoStateDone = [users] {
    return LocalUserSignal<bool>(users, [](const bridge::RoomUserInfoObj& u) { return u.vclMgr.hasStateDone(); });
  };
  src.disableMicrophone = [av] { return AVSwitchSignal(av, &services::AVService::isDisableMicrophone); };
  // The same switch as the signal above, as a plain read: the audio state handler asks for it at
  // the moment a new state arrives.
  src.isDisableMicrophone = [av] {
    auto s = av.lock();
    return s && s->isDisableMicrophone();
  };
  src.disableBroadcastVideo = [av] { return AVSwitchSignal(av, &services::AVService::isDisableBroadcastVideo); };
  src.isDisableBroadcastVideo = [av] {
    auto s = av.lock();
    return s && s->isDisableBroadcastVideo();
  };
  src.displayingLocalVideo = [av] { return AVSwitchSignal(av, &services::AVService::isDisplayingLocalVideo); };
  src.mainViewLayout = [room] {
    // The layout model of the room at the time the bar binds.
    std::weak_ptr<services::MeetingRoomService> r = room;
    return PropertySignal<int64_t, services::MeetingRoomService>(
        r, [](services::MeetingRoomService& s) -> services::LayoutProperty<int64_t>& { return s.layoutModel().mainViewLayout; });
  };
  src.isLandscape = [room] {
    return PropertySignal<bool, services::MeetingRoomService>(
        room, [](services::MeetingRoomService& s) -> services::LayoutProperty<bool>& { return s.isLandscape; });
  };
  src.networkSettingReceive = [] {
    // The setting may change on its writer's thread.
    return services::NetworkUseService::shareInstance()->observeNetworkSettingReceive().DeliverOnMainThread();
  };
  src.roomName = [room]() -> std::string {
    auto r = room.lock();
    if (!r) return {};
    // Hands the adaptor the service's own room record rather than a copy, so this call must come
    // before the name is read from that record.
    bridge::ConfDataContainerAdaptor::getInstance()->getCurrentRoomInfo(&r->currentRoomInfo());
    return r->currentRoomInfo().strRoomName;
  };
  src.productType = [room]() -> int64_t {
    auto r = room.lock();
    return r ? r->productType() : 0;
  };
  src.notched = [] { return shell::GlobalMethods::Shared().isiPhoneX(); };
  return src;
}

// A null name keeps the image already set, so a caller can replace just the normal image and leave
// the others alone.
void SetButtonImages(ToolButtonLook& look, const char* normal, const char* focused, const char* disable) {
  if (normal != nullptr) look.normalImage = normal;
  if (focused != nullptr) look.highlightedImage = focused;
  if (disable != nullptr) look.disabledImage = disable;
}

ToolBarModel::ToolBarModel(ToolBarSources sources) : sources_(std::move(sources)) {}

ToolBarModel::~ToolBarModel() {
  // The subscriptions capture a bare this, so they are dropped before anything else, and no late
  // value can reach a model that is being destroyed. The observers of statueBarHidden are then
  // told that no more values will come.
  observations_.Dispose();
  statueBarHidden.OnCompleted();
}

// The enum value is the index into buttons_, so a new ToolButton needs a slot there as well.
const ToolButtonLook& ToolBarModel::look(ToolButton button) const { return buttons_[static_cast<int>(button)]; }
ToolButtonLook& ToolBarModel::lookOf(ToolButton button) { return buttons_[static_cast<int>(button)]; }

bool ToolBarModel::notched() const { return sources_.notched && sources_.notched(); }

// Says nothing about what changed, and may run several times for one event, so a listener should
// read the looks again.
void ToolBarModel::changed() {
  if (onChange) onChange();
}

void ToolBarModel::Bind() {
  // A second call would subscribe twice and send each tip twice. Set onChange and onTip before the
  // first call, because the signals may deliver their current values while Bind is still running.
  if (bound_) return;
  bound_ = true;
  initButtonImage();
  initSubViews();
  bindViewModel();
}

void ToolBarModel::initButtonImage() {
  SetButtonImages(lookOf(ToolButton::Participant), "participant_normal", "participant_focus", nullptr);
  SetButtonImages(lookOf(ToolButton::Chat), "chat_normal", "chat_focus", nullptr);
  SetButtonImages(lookOf(ToolButton::More), "more_normal", "more_focus", nullptr);
  SetButtonImages(silence_, "voice_open", nullptr, nullptr);
  SetButtonImages(changeCamera_, "meeting_camera_change_pressed", "meeting_camera_change_pressed", nullptr);
  SetButtonImages(exit_, "meeting_exit", "meeting_exit_pressed", nullptr);
  lookOf(ToolButton::Audio).titleKey = "Audio";
  lookOf(ToolButton::Video).titleKey = "Video";
  lookOf(ToolButton::Share).titleKey = "Share";
  lookOf(ToolButton::Participant).titleKey = "Attender";
  lookOf(ToolButton::Chat).titleKey = "Chat";
  lookOf(ToolButton::More).titleKey = "More";
  changed();

  // Read again at each new state instead of being remembered, so the disabled look wins whichever
  // of the two signals arrives first.
  auto isDisableMicrophone = [this] { return sources_.isDisableMicrophone && sources_.isDisableMicrophone(); };
  auto isDisableVideo = [this] { return sources_.isDisableBroadcastVideo && sources_.isDisableBroadcastVideo(); };

  if (sources_.audioState) {
    observations_ += sources_.audioState().DistinctUntilChanged().Subscribe([this, isDisableMicrophone](const int64_t& s) {
      // Stored even while the microphone is disabled. If state 2 arrives then, the button still
      // reads Disabled, and enabling the microphone later draws the speaking look from this field.
      audioState_ = s;
      if (isDisableMicrophone()) setAudioButtonDisable();
      else updateAudioButtonIconWithState(static_cast<uint8_t>(s));
    });
  }
  if (sources_.disableMicrophone) {
    observations_ += sources_.disableMicrophone().DistinctUntilChanged().Subscribe([this](const bool& disabled) {
      if (disabled) {
        setAudioButtonDisable();
        return;
      }
      // The disabled look replaced the title, and updateAudioButtonIconWithState does not touch
      // titles, so it has to be put back here.
      lookOf(ToolButton::Audio).titleKey = "Audio";
      updateAudioButtonIconWithState(static_cast<uint8_t>(audioState_));
    });
  }
  if (sources_.dataState && sources_.mainViewLayout) {
    // Runs once both values are known and then at each change of either. Data state 2 with layout
    // 1 gives the close look; state 2 with another layout gives the normal one.
    observations_ += platform::reactive::CombineLatest(sources_.dataState(), sources_.mainViewLayout())
                         .Subscribe([this](const std::pair<int64_t, int64_t>& v) {
                           ToolButtonLook& share = lookOf(ToolButton::Share);
                           // Reset first, since only the waiting branch sets another title and
                           // would otherwise leave it behind.
                           share.titleKey = "Share";
                           if (v.first == 2 && v.second == 1) {
                             SetButtonImages(share, "share_close", "share_close_focus", nullptr);
                             share.titleColour = kActiveTitleColour;
                           } else if (v.first == 1) {
                             // The request to present waits for the chair: the
                             // bar says so for as long as it waits.
                             SetButtonImages(share, "share_waiting", "share_normal_focus", nullptr);
                             share.titleKey = "Applying";
                             share.titleColour = kPlainTitleColour;
                           } else {
                             SetButtonImages(share, "share_normal", "share_normal_focus", nullptr);
                             share.titleColour = kPlainTitleColour;
                           }
                           changed();
                         });
  }
  if (sources_.displayingLocalVideo && sources_.videoStateDone && sources_.networkSettingReceive) {
    // Three values are joined by nesting two pairs, so nothing is drawn until all three have
    // arrived.
    auto pair = platform::reactive::CombineLatest(sources_.displayingLocalVideo(), sources_.videoStateDone());
    observations_ += platform::reactive::CombineLatest(pair, sources_.networkSettingReceive())
                         .Subscribe([this, isDisableVideo](const std::pair<std::pair<bool, bool>, bool>& v) {
                           displaying_ = v.first.first;
                           stateDone_ = v.first.second;
                           receive_ = v.second;
                           // Tells the disable handler below that the three fields hold real
                           // values. Until then, enabling the camera restores the title but draws
                           // no icon.
                           haveCameraValues_ = true;
                           if (isDisableVideo()) setVideoButtonDisable();
                           else updateVideoButtonIcon(displaying_, stateDone_, receive_);
                           // The camera opening or closing is told once it
                           // happened, not at the first value.
                           const int open = stateDone_ ? 1 : 0;
                           // A negative cameraOpen_ means no value has been seen yet. Values of
                           // stateDone_ false, false, true store 0, stay silent, then give
                           // kCameraOnTip. A change of the network setting alone leaves open as it
                           // was and sends no tip.
                           const bool change = cameraOpen_ >= 0 && cameraOpen_ != open;
                           cameraOpen_ = open;
                           if (change && onTip) onTip(open ? kCameraOnTip : kCameraOffTip);
                         });
  }
  if (sources_.disableBroadcastVideo) {
    observations_ += sources_.disableBroadcastVideo().DistinctUntilChanged().Subscribe([this](const bool& disabled) {
      if (disabled) {
        setVideoButtonDisable();
        return;
      }
      // As with audio, updateVideoButtonIcon leaves the title alone, so the one set by the
      // disabled look is undone here.
      lookOf(ToolButton::Video).titleKey = "Video";
      if (haveCameraValues_) updateVideoButtonIcon(displaying_, stateDone_, receive_);
      else changed();
    });
  }
}

void ToolBarModel::initSubViews() {
  // The row is fixed at Bind; a later change of product type does not rebuild it. A missing source
  // counts as type 0, which gives all six buttons.
  toolsButtons_ = ToolBarButtons(sources_.productType ? sources_.productType() : 0);
  changed();
}

void ToolBarModel::bindViewModel() {
  if (sources_.isLandscape) {
    observations_ += sources_.isLandscape().Subscribe([this](const bool& landscape) {
      landscape_ = landscape;
      changed();
    });
  }
  // Read once: a later change of the room's name does not reach the bar.
  roomName_ = sources_.roomName ? sources_.roomName() : std::string();
  changed();
}

void ToolBarModel::show() {
  // Set before the signal is sent, so an observer that asks the model back sees the new state.
  // onChange is not called; observers follow statueBarHidden, which carries the opposite of
  // showing_.
  showing_ = true;
  statueBarHidden.OnNext(false);
}

void ToolBarModel::hide() {
  showing_ = false;
  statueBarHidden.OnNext(true);
}

void ToolBarModel::setSilenceImage(const std::string& name) {
  SetButtonImages(silence_, name.c_str(), nullptr, nullptr);
  changed();
}

void ToolBarModel::setAudioButtonDisable() {
  ToolButtonLook& audio = lookOf(ToolButton::Audio);
  SetButtonImages(audio, "mic_disable_icon", nullptr, nullptr);
  audio.titleKey = "Disabled";
  audio.titleColour = kPlainTitleColour;
  changed();
}

void ToolBarModel::setVideoButtonDisable() {
  ToolButtonLook& video = lookOf(ToolButton::Video);
  SetButtonImages(video, "camera_disable_icon", nullptr, nullptr);
  video.titleKey = "Disabled";
  video.titleColour = kPlainTitleColour;
  changed();
}

// Draws state 2 as speaking, 1 as waiting and anything else as off. The tip for off depends on the
// state before: from 2 to 0 gives GiveUpSpeak, from 1 to 0 GiveUpApplyToSpeak, and a last state of
// 0 gives no tip. Callers must check the disable switch first, because this overwrites the
// disabled icon.
void ToolBarModel::updateAudioButtonIconWithState(uint8_t state) {
  ToolButtonLook& audio = lookOf(ToolButton::Audio);
  std::string tip;
  if (state == 2) {
    SetButtonImages(audio, "mic_selected", "mic_selected_focus", nullptr);
    audio.titleColour = kActiveTitleColour;
    tip = "Speaking";
  } else if (state == 1) {
    SetButtonImages(audio, "mic_waiting", nullptr, nullptr);
    tip = "ApplyToSpeak";
  } else {
    SetButtonImages(audio, "mic_normal", "mic_normal_focus", nullptr);
    audio.titleColour = kPlainTitleColour;
    // What the user stopped doing: the state before this change.
    const uint64_t last = sources_.lastAudioState ? sources_.lastAudioState() : 0;
    if (last == 1) tip = "GiveUpApplyToSpeak";
    else if (last == 2) tip = "GiveUpSpeak";
  }
  // The new look is reported before the tip, so a listener has the matching icon when the tip
  // appears.
  changed();
  if (!tip.empty() && onTip) onTip(tip);
}

// Displaying the local video takes precedence over the other two flags. Otherwise the camera
// counts as on only when both are true: with videoStateDone true and receiveData false, the icon
// is the normal one and the change-camera button is hidden.
void ToolBarModel::updateVideoButtonIcon(bool displayingLocalVideo, bool videoStateDone, bool receiveData) {
  ToolButtonLook& video = lookOf(ToolButton::Video);
  if (displayingLocalVideo) {
    SetButtonImages(video, "toolbar_camera_view_applied", "toolbar_camera_view_applied_pressed", nullptr);
    changeCameraVisible_ = true;
  } else if (videoStateDone && receiveData) {
    SetButtonImages(video, "camera_selected", "camera_selected_focus", nullptr);
    video.titleColour = kActiveTitleColour;
    changeCameraVisible_ = true;
  } else {
    SetButtonImages(video, "camera_normal", "camera_normal_focus", nullptr);
    video.titleColour = kPlainTitleColour;
    changeCameraVisible_ = false;
  }
  changed();
}

}  // namespace room
