#pragma once
// The view model of one participant row: the row's participant and the
// list's mode, whether each of the row's three buttons (camera, microphone,
// presenter request) is enabled and whether it is hidden, and the three
// commands the buttons execute. Each command decides from the roles and
// states of the local user and of the row's participant which room command
// the participant's record sends: this is where the list decides who may
// switch whose camera and microphone and who may grant the presenter role.
//
// The row tells the local user's row by the user id, never by the record's
// identity: the user list replaces records on every change, so a row may
// hold an earlier record of the local user than the list's.
//
// Everything it asks of the meeting goes through ParticipantServices.
// Main thread only.
#include <cstdint>
#include <memory>

#include "platform/reactive/observable.h"
#include "platform/reactive/property.h"
#include "screens/people/participantservices.h"
#include "screens/room/meetingmainviewmodelcommand.h"
#include "services/usersservice.h"

namespace people {

// Who may use a row's camera and microphone buttons: the local user is a
// chair or presents, or is an attender on its own row; and the row's user
// is no listener and not in a group room. No user on either side: no.
bool RowVideoAndAudioEnabled(const services::BaseUser* local, const services::BaseUser* user);
// Whether the local user may use the presenter-request button.
bool RowApplyingEnabled(const services::BaseUser* local);
// Whether a row shows the camera button (in management mode): the user is
// present with an id, has a camera (or an open channel), is neither a
// telephone user nor a listener, and the room has video (productType not 2).
bool RowCameraShown(const services::BaseUser& user, int64_t productType);
// Whether a row shows the microphone button (in management mode): the user
// is present with an id, has an audio device and is no listener.
bool RowMicrophoneShown(const services::BaseUser& user);

class ParticipantItemViewModel {
 public:
  using Unit = platform::reactive::Unit;
  using Command = room::ReactiveCommand<Unit, Unit>;
  using UserPtr = std::shared_ptr<services::BaseUser>;

  // Null services: the meeting's own.
  explicit ParticipantItemViewModel(std::shared_ptr<ParticipantServices> services = nullptr);
  ParticipantItemViewModel(const ParticipantItemViewModel&) = delete;
  ParticipantItemViewModel& operator=(const ParticipantItemViewModel&) = delete;

  // The row's participant; the list sets it each time it fills the row.
  UserPtr user() const { return user_.Get(); }
  void setUser(UserPtr user) { user_.Set(std::move(user)); }
  // The record now, then each one set.
  platform::reactive::Observable<UserPtr> userSignal() const { return user_.Signal(); }
  // The list's mode: 0 management, 1 chat-target.
  int64_t entranceStyle() const { return entranceStyle_.Get(); }
  void setEntranceStyle(int64_t style) { entranceStyle_.Set(style); }
  platform::reactive::Observable<int64_t> entranceStyleSignal() const { return entranceStyle_.Signal(); }

  // Whether the row's user is the local user (by user id).
  bool isLocalRow() const;
  // Whether the record is the local user's (told by user id). Callbacks of
  // the user's signal pass the record they got rather than read the user
  // back, which would take the user's lock inside its own delivery.
  bool isLocalUser(const services::BaseUser* user) const;

  // ---- state signals: a new signal per call, Boolean values
  platform::reactive::Observable<bool> videoAndAudioEnableSignal();
  platform::reactive::Observable<bool> applyingEnableSignal();
  platform::reactive::Observable<bool> videoButtonHidden();
  platform::reactive::Observable<bool> audioButtonHidden();
  platform::reactive::Observable<bool> applyPresenterButtonHidden();

  // ---- commands: made on first use and kept
  Command& videoCommand();
  Command& audioCommand();
  Command& applyingPresenterCommand();

  ParticipantServices& services() { return *services_; }
  const std::shared_ptr<ParticipantServices>& sharedServices() const { return services_; }

 private:
  platform::reactive::Observable<bool> HiddenSignal(std::function<bool(const services::BaseUser&)> shown);
  // The decisions the commands make (usage events included).
  void VideoTap();
  void AudioTap();

  std::shared_ptr<ParticipantServices> services_;
  platform::reactive::Property<UserPtr> user_;
  platform::reactive::Property<int64_t> entranceStyle_{0};
  std::unique_ptr<Command> videoCommand_;
  std::unique_ptr<Command> audioCommand_;
  std::unique_ptr<Command> applyingPresenterCommand_;
};

}  // namespace people
