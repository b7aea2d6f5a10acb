/*
 * Turns a row's user, the local user and the room's state into what the row's buttons show and do.
 * Free predicates hold the rules on who may act and which buttons fit a user; the signals rerun
 * them as their inputs change and emit enabled or hidden flags. Taps go through commands into
 * decisions that read the current state afresh and do not rely on a flag emitted earlier.
 */
#include "screens/people/participantitemviewmodel.h"

#include <utility>

namespace people {

using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;


// Chairs and main speakers may act on other users' rows, an attender just on their own. A row
// whose user is a listener or in the group state stays disabled even for a chair.
bool RowVideoAndAudioEnabled(const services::BaseUser* local, const services::BaseUser* user) {
  if (local == nullptr || user == nullptr) return false;
  const bool mayAct = local->isChair() || local->isMainSpeaker() ||
                      (local->isAttender() && local->userInfo.dwUserID == user->userInfo.dwUserID);
  return mayAct && !user->isListener() && !user->isGroupState();
}

bool RowApplyingEnabled(const services::BaseUser* local) {
  return local != nullptr && (local->isChair() || local->isMainSpeaker());
}

bool RowCameraShown(const services::BaseUser& user, int64_t productType) {
  const bridge::RoomUserInfoObj& info = user.userInfo;
  return info.bUserState == 0 && info.dwUserID != 0 &&
         (info.vclMgr.getChannelCount() != 0 || info.vclMgr.hasStateDone()) && !user.isTelephoneUser() &&
         !user.isListener() && productType != 2;
}

bool RowMicrophoneShown(const services::BaseUser& user) {
  const bridge::RoomUserInfoObj& info = user.userInfo;
  return info.bUserState == 0 && info.dwUserID != 0 && info.audioChannel.bHasAudio != 0 && !user.isListener();
}

ParticipantItemViewModel::ParticipantItemViewModel(std::shared_ptr<ParticipantServices> services)
    : services_(services ? std::move(services) : RoomParticipantServices()) {}

bool ParticipantItemViewModel::isLocalRow() const { return isLocalUser(user().get()); }

bool ParticipantItemViewModel::isLocalUser(const services::BaseUser* u) const {
  return u && u->userInfo.dwUserID == services_->localUserId();
}

Observable<bool> ParticipantItemViewModel::videoAndAudioEnableSignal() {
  return platform::reactive::CombineLatest(services_->localUserSignal().DistinctUntilChanged(),
                                           userSignal().DistinctUntilChanged())
      .Map<bool>([](const std::pair<UserPtr, UserPtr>& p) { return RowVideoAndAudioEnabled(p.first.get(), p.second.get()); });
}

// The mapped flag is filtered here, so it is emitted just when it flips; videoAndAudioEnableSignal
// filters its inputs instead and can repeat a flag.
Observable<bool> ParticipantItemViewModel::applyingEnableSignal() {
  return services_->localUserSignal()
      .Map<bool>([](const UserPtr& local) { return RowApplyingEnabled(local.get()); })
      .DistinctUntilChanged();
}

Observable<bool> ParticipantItemViewModel::HiddenSignal(std::function<bool(const services::BaseUser&)> shown) {
  return platform::reactive::CombineLatest(userSignal(), entranceStyleSignal())
      .Map<bool>([shown](const std::pair<UserPtr, int64_t>& p) {
        // An absent user or an entrance style other than 0 hides the button whatever shown says.
        return !(p.first && shown(*p.first) && p.second == 0);
      });
}

Observable<bool> ParticipantItemViewModel::videoButtonHidden() {
  // The lambda captures the services rather than this, so it does not need the view model alive.
  // The product type is read at each emission; a change of it emits nothing by itself.
  std::shared_ptr<ParticipantServices> services = services_;
  return HiddenSignal([services](const services::BaseUser& u) { return RowCameraShown(u, services->productType()); });
}

Observable<bool> ParticipantItemViewModel::audioButtonHidden() { return HiddenSignal(RowMicrophoneShown); }

Observable<bool> ParticipantItemViewModel::applyPresenterButtonHidden() {
  return HiddenSignal([](const services::BaseUser& u) { return u.isApplingSpeaker(); });
}

namespace {

// A command whose signal runs the decision and completes without a value.
std::unique_ptr<room::ReactiveCommand<platform::reactive::Unit, platform::reactive::Unit>> MakeRowCommand(
    std::function<void()> decide) {
  using Unit = platform::reactive::Unit;
  return std::make_unique<room::ReactiveCommand<Unit, Unit>>([decide = std::move(decide)](const Unit&) {
    return Observable<Unit>::Create([decide](const SubscriberPtr<Unit>& s) {
      decide();
      s->SendCompleted();
    });
  });
}

}  // namespace

ParticipantItemViewModel::Command& ParticipantItemViewModel::videoCommand() {
  // Built on first use and kept, so later calls return the same command. Its lambda holds a plain
  // this and must not run once the view model is gone.
  if (!videoCommand_) videoCommand_ = MakeRowCommand([this] { VideoTap(); });
  return *videoCommand_;
}

ParticipantItemViewModel::Command& ParticipantItemViewModel::audioCommand() {
  if (!audioCommand_) audioCommand_ = MakeRowCommand([this] { AudioTap(); });
  return *audioCommand_;
}

ParticipantItemViewModel::Command& ParticipantItemViewModel::applyingPresenterCommand() {
  if (!applyingPresenterCommand_)
    applyingPresenterCommand_ = MakeRowCommand([this] {
      if (UserPtr u = user()) services_->userCommand(UserCommand::AwardMainSpeaker, u);
    });
  return *applyingPresenterCommand_;
}

void ParticipantItemViewModel::VideoTap() {
  ParticipantServices& s = *services_;
  const UserPtr u = user();
  const UserPtr local = s.localUser();
  auto end = [&s] { s.postEvent("attendees_list_cam"); };
  if (!u) return end();
  const std::optional<bridge::VideoChannelMap> cameras = u->videoChannelMap();
  // Several cameras are the camera list's.
  if (!cameras || cameras->size() != 1) return end();
  if (local && local->isListener() && !local->isMainSpeaker()) return end();
  if (u->isGroupState()) return end();
  const bool ownRow = u->userInfo.dwUserID == s.localUserId();
  // The user's own video on display is closed locally, with no user command. This comes before the
  // role checks below, so it needs no special right.
  if (ownRow && s.displayingLocalVideo()) {
    s.setDisplayingLocalVideo(false);
    s.closeLocalVideo();
    return end();
  }
  const bool chair = local && local->isChair();
  const bool presenter = local && local->isMainSpeaker();
  const bool templ = s.templateMeeting();
  if (u->isVideoOpen()) {
    // For a plain attender outside a template meeting, a tap on an open video just posts the
    // event.
    if (templ || chair || presenter) s.userCommand(UserCommand::CloseVideo, u);
    return end();
  }
  // The network-use setting may forbid media: nothing, not even the event.
  if (ownRow && !s.judgeNetworkAvailable()) return;
  const bool attender = local && local->isAttender();
  // In an ordinary meeting an attender who is not main speaker applies for that role; anyone else,
  // a missing local user included, opens the video directly.
  s.userCommand(templ || !attender || presenter ? UserCommand::OpenVideo : UserCommand::ApplyMainSpeaker, u);
  end();
}

void ParticipantItemViewModel::AudioTap() {
  ParticipantServices& s = *services_;
  const UserPtr u = user();
  const UserPtr local = s.localUser();
  // The destructor posts the event on each way out, early returns included, and after the command
  // has been sent.
  struct End {
    ParticipantServices& s;
    ~End() { s.postEvent("attendees_list_mic"); }
  } end{s};
  if (!u || !local) return;
  if (local->isListener() || local->isGroupState()) return;
  if (u->userInfo.dwUserID == 0) return;
  // False just for an attender who is not main speaker while the room has one. For such a user
  // state 0 leads to ApplyAudio and state 1 to CloseAudio; others get OpenAudio in both.
  const bool freeToOpen = local->isMainSpeaker() || !(s.hasMainSpeaker() && local->isAttender());
  switch (u->userInfo.audioChannel.bState) {
    case 2:
      s.userCommand(UserCommand::CloseAudio, u);
      break;
    case 1:
      s.userCommand(freeToOpen ? UserCommand::OpenAudio : UserCommand::CloseAudio, u);
      break;
    case 0:
      s.userCommand(freeToOpen ? UserCommand::OpenAudio : UserCommand::ApplyAudio, u);
      break;
    default:
      break;
  }
}

}  // namespace people
