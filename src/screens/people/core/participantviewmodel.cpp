/*
 * Turns the room's user events into a few subjects for the participant list and decides what a tap
 * on a participant leads to. initialize() has to run before subscribeMeetingInside(), because the
 * room handlers post to the subjects it creates. Events go from the services' signals through the
 * handler methods to the enter, leave, update and data-state subjects. For a tap,
 * initCommandWithSelectViewMode() remembers the user and builds a command that answers with a
 * sheet kind or hands the user to the chat; selectUserSheetMainSpeakerAction() later acts on the
 * remembered user. Callbacks hold the view model weakly, so its own subscriptions never keep it
 * alive.
 */
#include "screens/people/participantviewmodel.h"

#include <utility>

namespace people {

using platform::reactive::Observable;
using platform::reactive::Subject;
using platform::reactive::SubscriberPtr;

// Picks the sheet for a tapped participant; nullopt means no sheet. The order matters, as the
// chair's rules come before the others: a chair tapping a telephone user gets kSheetRename, while
// a main speaker who is not chair gets nothing for the same row.
std::optional<int64_t> SelectionSheetKind(const services::BaseUser& local, const services::BaseUser& selected,
                                          uint64_t localUserId) {
  // Compared by id and not by object, since a refresh can replace the user object while the id
  // stays.
  const bool selectedIsLocal = selected.userInfo.dwUserID == localUserId;
  if (local.isChair()) {
    if (selected.isListener() || selected.isTelephoneUser()) return kSheetRename;
    return kSheetRenameAndPresenter;
  }
  if (selected.isTelephoneUser()) return std::nullopt;
  if (selectedIsLocal) {
    if (local.isMainSpeaker()) return selected.isListener() ? kSheetRename : kSheetRenameAndPresenter;
    return kSheetRename;
  }
  // Only other people's rows get this far, and the local user is not the chair: a main speaker may
  // pass the presenter role on but not rename.
  if (local.isMainSpeaker() && !selected.isListener()) return kSheetPresenter;
  return std::nullopt;
}

// A null argument selects the shared room services, so services_ is set either way and tests can
// pass their own.
ParticipantViewModel::ParticipantViewModel(std::shared_ptr<ParticipantServices> services)
    : services_(services ? std::move(services) : RoomParticipantServices()) {}

ParticipantViewModel::~ParticipantViewModel() {
  // Subscriptions are dropped before the chat-state subject completes, so no room event is handled
  // during or after completion. That subject is null until initialize() has run, hence the test.
  roomEvents_.Dispose();
  chatChecks_.Dispose();
  appearance_.Dispose();
  if (userChatStateSubject) userChatStateSubject->OnCompleted();
}

std::shared_ptr<ParticipantViewModel> ParticipantViewModel::Make(std::shared_ptr<ParticipantServices> services) {
  return shell::ViewModel::Create<ParticipantViewModel>(std::move(services));
}

void ParticipantViewModel::initialize() {
  userEnterSubject = std::make_shared<Subject<bridge::RoomUserInfoObj>>();
  userLeaveSubject = std::make_shared<Subject<uint64_t>>();
  userUpdateSubject = std::make_shared<Subject<uint64_t>>();
  userDataStateSubject = std::make_shared<Subject<DataState>>();
  userChatStateSubject = std::make_shared<Subject<Unit>>();
  // shared_from_this() needs an owning shared_ptr, so this cannot move into the constructor.
  std::weak_ptr<ParticipantViewModel> weak =
      std::static_pointer_cast<ParticipantViewModel>(shared_from_this());
  appearance_.Add(willAppearSignal()->Subscribe([weak](const Unit&) {
    if (auto self = weak.lock()) self->services_->postEvent("attendees_list_load");
  }));
  appearance_.Add(willDisappearSignal()->Subscribe([weak](const Unit&) {
    if (auto self = weak.lock()) {
      self->isInConfParterView = false;
      self->services_->postEvent("attendees_list_back");
    }
  }));
  // The starting mode. The select command reads entrance when it runs, so a later change counts
  // without building the command again.
  entrance = kEntranceManagement;
}

void ParticipantViewModel::subscribeMeetingInside() {
  // A second round of subscriptions would post each room event twice. Nothing here clears the
  // flag, so the signals are joined once per view model.
  if (subscribed_) return;
  subscribed_ = true;
  std::weak_ptr<ParticipantViewModel> weak =
      std::static_pointer_cast<ParticipantViewModel>(shared_from_this());
  ParticipantServices& s = *services_;
  // Wraps a handler so that it runs only while the view model lives. The generic lambdas let one
  // wrapper serve ids, switches and event structs.
  auto onSelf = [weak](auto fn) {
    return [weak, fn](const auto& value) {
      if (auto self = weak.lock()) fn(*self, value);
    };
  };
  roomEvents_.Add(s.userOnline().Subscribe(
      onSelf([](ParticipantViewModel& vm, const bridge::RoomUserInfoObj& u) { vm.OnUserEnter(u); })));
  roomEvents_.Add(s.userEnter().Subscribe(
      onSelf([](ParticipantViewModel& vm, const bridge::RoomUserInfoObj& u) { vm.OnUserEnter(u); })));
  roomEvents_.Add(
      s.userLeaveDataDelete().Subscribe(onSelf([](ParticipantViewModel& vm, uint64_t id) { vm.OnUserLeave(id); })));
  roomEvents_.Add(s.userAVInfoState().Subscribe(
      onSelf([](ParticipantViewModel& vm, uint64_t id) { vm.OnUserUpdateByUserID(id); })));
  roomEvents_.Add(s.userVideoState().Subscribe(onSelf([](ParticipantViewModel& vm, const bridge::insideOnUserVideoState& e) {
    vm.OnUserUpdateByUserID(e.dwStateUserID);
  })));
  roomEvents_.Add(s.userAudioState().Subscribe(onSelf([](ParticipantViewModel& vm, const bridge::insideUserAudioState& e) {
    vm.OnUserUpdateByUserID(e.dwStateUserID);
  })));
  roomEvents_.Add(s.userUpdateInfo().Subscribe(
      onSelf([](ParticipantViewModel& vm, const bridge::RoomUserInfoObj& u) { vm.OnUserUpdateInfo(u); })));
  roomEvents_.Add(s.userRight().Subscribe(onSelf([](ParticipantViewModel& vm, const bridge::insideOnUserRight& e) {
    vm.OnUserRight(e.dwUserID, e.bUserRight);
  })));
  roomEvents_.Add(s.userDataState().Subscribe(onSelf([](ParticipantViewModel& vm, const bridge::insideOnUserDataState& e) {
    vm.onUserDataState(e.dwStateUserID, e.bDataState);
  })));
  // The chat checks act only in chat-target mode (a chat to hand picks to).
  auto roomSwitch = onSelf([](ParticipantViewModel& vm, bool enabled) {
    // Either room switch going off is enough; switching on posts nothing. chatViewModel is tested
    // when the event arrives, so it may be set after subscribing.
    if (vm.chatViewModel && !enabled) vm.ChatBecameImpossible();
  });
  chatChecks_.Add(s.roomEnableP2PChat().Subscribe(roomSwitch));
  chatChecks_.Add(s.roomEnablePubChat().Subscribe(roomSwitch));
  chatChecks_.Add(s.userEnableChat().Subscribe(onSelf([](ParticipantViewModel& vm, const bridge::insideOnUserEnableChat& e) {
    if (!vm.chatViewModel || e.bEnableChat) return;
    const std::shared_ptr<services::BaseUser> local = vm.services_->localUser();
    // The event names one user, so only the local user's own switch counts. The cast brings its id
    // to the unsigned type used in userInfo.
    if (local && local->userInfo.dwUserID == static_cast<uint64_t>(e.dwUserID)) vm.ChatBecameImpossible();
  })));
}

void ParticipantViewModel::ChatBecameImpossible() {
  if (userChatStateSubject) userChatStateSubject->OnNext({});
}

void ParticipantViewModel::OnUserEnter(const bridge::RoomUserInfoObj& user) { userEnterSubject->OnNext(user); }
void ParticipantViewModel::OnUserLeave(uint64_t userId) { userLeaveSubject->OnNext(userId); }
void ParticipantViewModel::OnUserUpdateByUserID(uint64_t userId) { userUpdateSubject->OnNext(userId); }
void ParticipantViewModel::OnUserUpdateInfo(const bridge::RoomUserInfoObj& user) {
  userUpdateSubject->OnNext(user.dwUserID);
}
void ParticipantViewModel::OnUserRight(uint64_t userId, uint8_t) { userUpdateSubject->OnNext(userId); }
void ParticipantViewModel::onUserDataState(uint64_t userId, uint8_t dataState) {
  // The general update goes out first, so a listener to both subjects has refreshed the user
  // before it gets the data state.
  userUpdateSubject->OnNext(userId);
  userDataStateSubject->OnNext(DataState(userId, dataState));
}

void ParticipantViewModel::initCommandWithSelectViewMode(std::shared_ptr<services::BaseUser> user) {
  selectUser = user;
  // The local user and id are fixed when the command is built, while entrance and chatViewModel
  // are read when it runs.
  const std::shared_ptr<services::BaseUser> local = services_->localUser();
  const uint64_t localId = services_->localUserId();
  std::weak_ptr<ParticipantViewModel> weak =
      std::static_pointer_cast<ParticipantViewModel>(shared_from_this());
  cellDidSelectCommand = std::make_shared<SelectCommand>([weak, user, local, localId](const Unit&) {
    return Observable<std::optional<int64_t>>::Create([weak, user, local, localId](
                                                          const SubscriberPtr<std::optional<int64_t>>& s) {
      auto self = weak.lock();
      if (!self || !user) return s->SendCompleted();
      if (self->entrance != kEntranceManagement) {
        if (self->chatViewModel) {
          // The target has to be set before the index, because setting the index inserts the
          // mention of the current target.
          self->chatViewModel->setChatToUserID(user->userInfo.dwUserID);
          // 0 makes the chat insert the mention.
          self->chatViewModel->setInsertIndex(0);
        }
        // An empty value is sent on purpose: it tells the screen that a target was picked. In
        // management mode a tap without a sheet completes with no value at all.
        s->SendNext(std::nullopt);
        return s->SendCompleted();
      }
      const std::optional<int64_t> kind = local ? SelectionSheetKind(*local, *user, localId) : std::nullopt;
      if (kind) {
        s->SendNext(kind);
        self->services_->postEvent("attendees_menu_load");
      }
      s->SendCompleted();
    });
  });
}

void ParticipantViewModel::selectUserSheetMainSpeakerAction() {
  if (selectUser) {
    // The role is read when the action runs, so the same menu entry takes the role from a main
    // speaker and gives it to anyone else.
    services_->userCommand(selectUser->isMainSpeaker() ? UserCommand::CancelMainSpeaker : UserCommand::AwardMainSpeaker,
                           selectUser);
    services_->postEvent("attendees_menu_allowpresent");
  }
  // Forgetting the user makes a second call do nothing until another participant is selected.
  selectUser.reset();
}

}  // namespace people
