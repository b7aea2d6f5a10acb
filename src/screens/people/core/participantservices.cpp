// The participant list's view models over the meeting's own services.
#include "screens/people/participantservices.h"

#include <functional>
#include <memory>
#include <utility>

#include "analytics/agent.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "platform/userdefaults.h"
#include "screens/room/meetingmainviewmodel.h"
#include "screens/room/toolbarmodel.h"
#include "services/avservice.h"
#include "services/features.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "shell/localizedstrings.h"

namespace people {

namespace {

using platform::reactive::Observable;
using platform::reactive::Subject;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;

// A hub subject as a signal; the hub is kept while subscribed.
template <typename T>
Observable<T> ParticipantHubSignal(Subject<T> bridge::MeetingInsideManager::*member) {
  // The hub is looked up here, when the signal is made, and not at each subscription, so a signal
  // that is kept stays tied to the hub of that moment.
  std::shared_ptr<bridge::MeetingInsideManager> hub = services::RoomServicesHub();
  return Observable<T>::Create([hub, member](const SubscriberPtr<T>& s) {
    // Without a hub the subscriber gets a completion and no value, so callers can subscribe
    // without testing for a hub first.
    if (!hub) return s->SendCompleted();
    // Values and completion are both passed on. Giving the inner subscription to the subscriber's
    // cleanup ties it to the outer one, so the hub's subject does not go on calling a subscriber
    // that has left.
    s->AddCleanup((*hub.*member).Subscribe([s](const T& v) { s->SendNext(v); }, [s] { s->SendCompleted(); }));
  });
}

// read() now, then again each time one of the subjects sends.
template <typename T>
Observable<T> ParticipantReread(std::function<T()> read,
                     std::function<void(const SubscriberPtr<T>&, const std::function<void()>&)> follow) {
  // Both functions are captured by value because a subscription may come long after the caller's
  // own copies are gone.
  return Observable<T>::Create([read, follow](const SubscriberPtr<T>& s) {
    s->SendNext(read());
    // What the followed subjects send is not used: each event only asks for a fresh read(), so
    // read() stays the one place that decides the value.
    follow(s, [s, read] { s->SendNext(read()); });
  });
}

// Holds no state of its own. Each method looks up the service it needs when it is called, so one
// instance can serve all view models and no service pointer is kept between calls.
class RoomParticipantServicesImpl : public ParticipantServices {
 public:
  services::UserList usersList() override { return Users()->usersList(); }
  std::shared_ptr<services::BaseUser> localUser() override { return Users()->localUser(); }
  Observable<std::shared_ptr<services::BaseUser>> localUserSignal() override {
    // Held weakly so that a signal someone still keeps does not keep the users service alive; once
    // the service is gone, read gives nullptr.
    std::weak_ptr<services::UsersService> weak = Users();
    using UserPtr = std::shared_ptr<services::BaseUser>;
    return ParticipantReread<UserPtr>(
        [weak]() -> UserPtr {
          auto users = weak.lock();
          return users ? users->localUser() : nullptr;
        },
        [weak](const SubscriberPtr<UserPtr>& s, const std::function<void()>& again) {
          auto users = weak.lock();
          // With the users service gone there is nothing to read again, so the hub is not followed
          // either. The subscriber has then received one nullptr and no completion.
          if (!users) return;
          s->AddCleanup(users->localUserChanged().Subscribe([again](const UserPtr&) { again(); }));
          s->AddCleanup(users->usersListChanged().Subscribe([again](const services::UserList&) { again(); }));
          // A refreshed user is replaced without a list change: the hub's
          // user signals follow each refresh.
          if (auto hub = services::RoomServicesHub()) {
            // None of these hub subscriptions filters by user id, so an event about another
            // participant also sends the local user again. There is no DistinctUntilChanged on
            // this signal, so subscribers must accept the same user several times in a row.
            s->AddCleanup(hub->signalUserUpdateInfo.Subscribe([again](const bridge::RoomUserInfoObj&) { again(); }));
            s->AddCleanup(hub->signalUserDataState.Subscribe([again](const bridge::insideOnUserDataState&) { again(); }));
            s->AddCleanup(hub->signalUserRight.Subscribe([again](const bridge::insideOnUserRight&) { again(); }));
            s->AddCleanup(hub->signalUserAudioState.Subscribe([again](const bridge::insideUserAudioState&) { again(); }));
            s->AddCleanup(hub->signalUserVideoState.Subscribe([again](const bridge::insideOnUserVideoState&) { again(); }));
            s->AddCleanup(hub->signalUserAVInfoState.Subscribe([again](const uint64_t&) { again(); }));
          }
        });
  }
  uint64_t localUserId() override {
    // The id comes straight from the user manager and not through localUser(), so it does not
    // depend on a user object being there. Without a manager the answer is 0.
    const std::shared_ptr<bridge::UserMgrAdaptor>& users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
    return users ? users->getLocalUserID() : 0;
  }
  bool hasMainSpeaker() override { return Users()->hasMainSpeaker(); }
  void userCommand(UserCommand command, const std::shared_ptr<services::BaseUser>& user) override {
    if (!user) return;
    // There is no default case, so a compiler that checks enum switches can point at a new command
    // left out here. At run time such a command would fall through and do nothing.
    switch (command) {
      case UserCommand::OpenVideo:
        return user->openUserVideo();
      case UserCommand::CloseVideo:
        return user->closeUserVideo();
      case UserCommand::OpenAudio:
        return user->openUserAudio();
      case UserCommand::CloseAudio:
        return user->closeUserAudio();
      case UserCommand::ApplyAudio:
        return user->applyUserAudio();
      case UserCommand::ApplyMainSpeaker:
        return user->applyMainSpeaker();
      case UserCommand::AwardMainSpeaker:
        return user->awardUserMainSpeaker();
      case UserCommand::CancelMainSpeaker:
        return user->cancelUserMainSpeaker();
      case UserCommand::UpdateInfo:
        return user->updateUserInfo();
    }
  }

  Observable<bridge::RoomUserInfoObj> userOnline() override {
    return ParticipantHubSignal(&bridge::MeetingInsideManager::signalUserOnline);
  }
  Observable<bridge::RoomUserInfoObj> userEnter() override {
    return ParticipantHubSignal(&bridge::MeetingInsideManager::signalUserEnter);
  }
  Observable<uint64_t> userLeaveDataDelete() override {
    std::shared_ptr<services::UsersService> users = Users();
    // Taken from the users service's own subject, unlike userLeave(), which listens to the hub.
    // The service is captured strongly here, so its subject outlives the subscriptions made
    // through this signal.
    return Observable<uint64_t>::Create([users](const SubscriberPtr<uint64_t>& s) {
      s->AddCleanup(users->userLeaveDataDeleteSubject.Subscribe([s](const uint64_t& id) { s->SendNext(id); },
                                                                [s] { s->SendCompleted(); }));
    });
  }
  Observable<uint64_t> userLeave() override { return ParticipantHubSignal(&bridge::MeetingInsideManager::signalUserLeave); }
  Observable<uint64_t> userAVInfoState() override {
    return ParticipantHubSignal(&bridge::MeetingInsideManager::signalUserAVInfoState);
  }
  Observable<bridge::insideOnUserVideoState> userVideoState() override {
    return ParticipantHubSignal(&bridge::MeetingInsideManager::signalUserVideoState);
  }
  Observable<bridge::insideUserAudioState> userAudioState() override {
    return ParticipantHubSignal(&bridge::MeetingInsideManager::signalUserAudioState);
  }
  Observable<bridge::RoomUserInfoObj> userUpdateInfo() override {
    return ParticipantHubSignal(&bridge::MeetingInsideManager::signalUserUpdateInfo);
  }
  Observable<bridge::insideOnUserRight> userRight() override {
    return ParticipantHubSignal(&bridge::MeetingInsideManager::signalUserRight);
  }
  Observable<bridge::insideOnUserDataState> userDataState() override {
    return ParticipantHubSignal(&bridge::MeetingInsideManager::signalUserDataState);
  }
  Observable<bool> roomEnableP2PChat() override {
    return ParticipantHubSignal(&bridge::MeetingInsideManager::signalRoomEnableP2PChat);
  }
  Observable<bool> roomEnablePubChat() override {
    return ParticipantHubSignal(&bridge::MeetingInsideManager::signalRoomEnablePubChat);
  }
  Observable<bridge::insideOnUserEnableChat> userEnableChat() override {
    return ParticipantHubSignal(&bridge::MeetingInsideManager::signalUserEnableChat);
  }

  int64_t productType() override { return services::MeetingRoomService::shareInstance()->productType(); }
  bool displayingLocalVideo() override {
    auto av = services::AVService::sharedInstance();
    // A missing AV service reads as "not displaying"; displayingLocalVideoSignal() applies the
    // same rule.
    return av && av->displayingLocalVideo;
  }
  void setDisplayingLocalVideo(bool displaying) override {
    auto av = services::AVService::sharedInstance();
    if (!av) return;
    av->displayingLocalVideo = displaying;
    // Must follow the assignment: displayingLocalVideoSignal() reads the flag again on this event,
    // and announcing first would make it send the old value.
    room::AVSwitchesChanged().OnNext({});
  }
  Observable<bool> displayingLocalVideoSignal() override {
    // Both triggers can fire while the flag stays as it was, so repeats are dropped. Starting from
    // false, setting true twice gives a subscriber false, true and nothing more.
    return ParticipantReread<bool>(
        [] {
          auto av = services::AVService::sharedInstance();
          return av && av->displayingLocalVideo;
        },
        [](const SubscriberPtr<bool>& s, const std::function<void()>& again) {
          // The event carries no value, so the flag itself is read again.
          s->AddCleanup(room::AVSwitchesChanged().Subscribe([again](const Unit&) { again(); }));
          // The service clears the switch when the local video state changes.
          if (auto av = services::AVService::sharedInstance())
            s->AddCleanup(av->changeVideoStateSignal.Subscribe(
                [again](const services::AVService::VideoStateChange&) { again(); }));
        })
        .DistinctUntilChanged();
  }
  void closeLocalVideo() override {
    // Only posts the request; displayingLocalVideo is not touched here, and a subscriber hears of
    // a change through the signal above.
    if (auto av = services::AVService::sharedInstance()) av->closeLocalVideoSignal.OnNext({});
  }
  bool judgeNetworkAvailable() override {
    return services::NetworkUseService::shareInstance()->judgeNetworkAvailable();
  }
  Observable<bool> networkSettingReceiveSignal() override {
    // Moves delivery to the main thread, so subscribers can touch view state whatever thread the
    // service reports on.
    return services::NetworkUseService::shareInstance()->observeNetworkSettingReceive().DeliverOnMainThread();
  }
  bool templateMeeting() override { return platform::UserDefaults::Standard().GetBool(room::kMeetingTemplateModelKey); }

  void postEvent(const std::string& name) override {
    // The agent is optional: without one the event is dropped, and callers need no test of their
    // own.
    if (analytics::AnalyticsAgent* agent = services::FrontConfig().agent) agent->PostEvent(name);
  }
  std::string commonString(const std::string& key) override { return shell::LocalizedStrings::CommonString(key); }

 private:
  static std::shared_ptr<services::UsersService> Users() { return services::UsersService::shareInstance(); }
};

}  // namespace

std::shared_ptr<ParticipantServices> RoomParticipantServices() {
  // Built on the first call, which C++ makes safe against concurrent callers, and then shared by
  // each caller until the program ends.
  static std::shared_ptr<ParticipantServices> shared = std::make_shared<RoomParticipantServicesImpl>();
  return shared;
}

}  // namespace people
