#pragma once
// The view model of the participant list screen. It turns the room's user
// events into five subjects the screen listens to; on a row selection it
// decides which action sheet the local user may open on that participant
// (by both users' roles) or, when the list was opened from the chat to
// pick a private-chat partner, hands the picked user to the chat; it
// carries out the sheet's presenter award or withdrawal; and in that
// chat-target mode it tells the screen when chat has become impossible, so
// that the list closes.
//
// Everything it asks of the meeting goes through ParticipantServices.
// Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/roomobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/subject.h"
#include "screens/people/participantservices.h"
#include "screens/room/meetingmainviewmodelcommand.h"
#include "services/usersservice.h"
#include "shell/viewmodel.h"

namespace people {

// The chat's side of a private-chat pick (the chat view model): the
// picked user's id, and the insert index, which at 0 makes the chat insert
// the mention.
class ParticipantChatTarget {
 public:
  virtual ~ParticipantChatTarget() = default;
  virtual void setChatToUserID(uint64_t userId) = 0;
  virtual void setInsertIndex(int64_t index) = 0;
};

// The kinds of action sheet a selection opens.
inline constexpr int64_t kSheetRename = 0;
inline constexpr int64_t kSheetPresenter = 1;
inline constexpr int64_t kSheetRenameAndPresenter = 2;

// How the list was opened.
inline constexpr int64_t kEntranceManagement = 0;
inline constexpr int64_t kEntranceChatTarget = 1;

// The sheet a local user may open on a selected user, or none; the
// selected user is the local one when its id is localUserId.
std::optional<int64_t> SelectionSheetKind(const services::BaseUser& local, const services::BaseUser& selected,
                                          uint64_t localUserId);

class ParticipantViewModel : public shell::ViewModel {
 public:
  using Unit = platform::reactive::Unit;
  // A row selection's outcome: a sheet kind in management mode; none in
  // chat-target mode (the pick is made).
  using SelectCommand = room::ReactiveCommand<Unit, std::optional<int64_t>>;
  using DataState = std::pair<uint64_t, uint8_t>;

  // Null services: the meeting's own.
  explicit ParticipantViewModel(std::shared_ptr<ParticipantServices> services = nullptr);
  // Ends the stored room subscriptions and completes userChatStateSubject.
  ~ParticipantViewModel() override;
  static std::shared_ptr<ParticipantViewModel> Make(std::shared_ptr<ParticipantServices> services = nullptr);

  // Makes the subjects and follows the screen's appearance; no room events
  // yet.
  void initialize() override;
  // Follows the room's user events and chat switches. Called once by the
  // screen right after creating the view model.
  void subscribeMeetingInside();

  // ---- what the room events become
  void OnUserEnter(const bridge::RoomUserInfoObj& user);
  void OnUserLeave(uint64_t userId);
  void OnUserUpdateByUserID(uint64_t userId);
  void OnUserUpdateInfo(const bridge::RoomUserInfoObj& user);
  void OnUserRight(uint64_t userId, uint8_t userRight);
  // The id on userUpdateSubject first, then (id, state) on userDataStateSubject.
  void onUserDataState(uint64_t userId, uint8_t dataState);

  // Stores the selected user and makes a new cellDidSelectCommand for it
  // (which reads the local user at this moment).
  void initCommandWithSelectViewMode(std::shared_ptr<services::BaseUser> user);
  // The sheet's presenter action: withdraws the role from a presenting
  // selected user, else awards it; then forgets the selection.
  void selectUserSheetMainSpeakerAction();

  // ---- subjects the screen observes
  SubjectPtr<bridge::RoomUserInfoObj> userEnterSubject;
  // A leaving user's id, after the user left the list.
  SubjectPtr<uint64_t> userLeaveSubject;
  SubjectPtr<uint64_t> userUpdateSubject;
  SubjectPtr<DataState> userDataStateSubject;
  // In chat-target mode: chat has become impossible for the local user.
  SubjectPtr<Unit> userChatStateSubject;

  // Rebuilt on every selection; executed once with no input.
  std::shared_ptr<SelectCommand> cellDidSelectCommand;

  // The record of the selected user as it stood when selected.
  std::shared_ptr<services::BaseUser> selectUser;
  bool isInConfParterView = false;
  // kEntranceManagement or kEntranceChatTarget.
  int64_t entrance = kEntranceManagement;
  // Set only in chat-target mode.
  std::shared_ptr<ParticipantChatTarget> chatViewModel;

  ParticipantServices& services() { return *services_; }
  const std::shared_ptr<ParticipantServices>& sharedServices() const { return services_; }

 private:
  // A room chat switch turned off, or the local user's chat right taken.
  void ChatBecameImpossible();

  std::shared_ptr<ParticipantServices> services_;
  // The appearance subscriptions and the nine stored room subscriptions.
  platform::reactive::CompositeDisposable appearance_;
  platform::reactive::CompositeDisposable roomEvents_;
  // The chat switches' subscriptions: they act only while the view model
  // lives.
  platform::reactive::CompositeDisposable chatChecks_;
  bool subscribed_ = false;
};

}  // namespace people
