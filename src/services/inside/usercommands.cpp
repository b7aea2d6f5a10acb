/*
 * Turns actions on a user into commands for the room: each command fetches the room's adaptor
 * afresh, sends the user's ID with a state code, and sends nothing when there is no adaptor. The
 * user's own record is not changed here. Opening or closing the local user's video also signals
 * the current LocalVideoSignals object. Asking to become presenter has two halves:
 * applyMainSpeaker publishes whether the user may apply, and UsersService::applyMaster sends the
 * application.
 */
#include "services/usercommands.h"

#include <utility>

#include "bridge/meetingroomadaptor.h"
#include "services/roomservice.h"
#include "services/shellstandins.h"
#include "services/usersservice.h"

namespace services {

namespace {

// Returned by reference so that SetLocalVideoSignals can replace the shared object in place.
std::shared_ptr<LocalVideoSignals>& SignalsSlot() {
  static std::shared_ptr<LocalVideoSignals> signals = std::make_shared<LocalVideoSignalsStandIn>();
  return signals;
}

// The room's command interface, held by the room service.
bridge::MeetingRoomStateAdaptor* RoomAdaptor() { return MeetingRoomService::shareInstance()->adaptor_MeetingRoomState(); }

// Video state of a channel: 2 open, 0 closed; audio: 2 open, 1 applying, 0 closed.
constexpr uint8_t kOpen = 2;
constexpr uint8_t kApplying = 1;
constexpr uint8_t kClosed = 0;

// The first channel of the user's channel map (in the map's order); 0
// without one.
uint8_t FirstVideoChannel(const BaseUser& user) {
  // The ID comes from the mapped value, not from the map's key.
  const std::optional<bridge::VideoChannelMap> channels = user.videoChannelMap();
  if (!channels || channels->empty()) return 0;
  return channels->begin()->second.bID;
}

}  // namespace

std::shared_ptr<LocalVideoSignals> CurrentLocalVideoSignals() { return SignalsSlot(); }

void SetLocalVideoSignals(std::shared_ptr<LocalVideoSignals> signals) {
  SignalsSlot() = signals ? std::move(signals) : std::make_shared<LocalVideoSignalsStandIn>();
}

// ---- UsersService

// Without a local user there is nobody to apply for: nothing is sent.
void UsersService::applyMaster() {
  const std::shared_ptr<BaseUser> local = localUser();
  if (!local) return;
  if (bridge::MeetingRoomStateAdaptor* adaptor = RoomAdaptor()) adaptor->UserDataState(local->userInfo.dwUserID, 1);
}

// Data state 0 serves both to withdraw an application and to give up the presenter role;
// toastUserDataStateChange tells the two apart by the previous state.
void UsersService::abandonMaster() {
  const std::shared_ptr<BaseUser> local = localUser();
  if (!local) return;
  if (bridge::MeetingRoomStateAdaptor* adaptor = RoomAdaptor()) adaptor->UserDataState(local->userInfo.dwUserID, 0);
}

// ---- BaseUser

void BaseUser::openUserVideo() {
  if (bridge::MeetingRoomStateAdaptor* adaptor = RoomAdaptor())
    adaptor->UserVideoState(userInfo.dwUserID, FirstVideoChannel(*this), kOpen);
  if (isLocalUser()) {
    // The local copy keeps one object for both calls, even if the first leads to a replacement by
    // SetLocalVideoSignals.
    std::shared_ptr<LocalVideoSignals> signals = CurrentLocalVideoSignals();
    signals->sendAddLocalVideo();
    signals->sendUpdateVideoList();
  }
}

void BaseUser::closeUserVideo() {
  if (bridge::MeetingRoomStateAdaptor* adaptor = RoomAdaptor())
    adaptor->UserVideoState(userInfo.dwUserID, FirstVideoChannel(*this), kClosed);
  if (isLocalUser()) CurrentLocalVideoSignals()->sendCloseLocalVideo();
}

void BaseUser::openUserAudio() {
  if (bridge::MeetingRoomStateAdaptor* adaptor = RoomAdaptor())
    adaptor->UserAudioState(userInfo.dwUserID, userInfo.audioChannel.bID, kOpen);
}

void BaseUser::closeUserAudio() {
  if (bridge::MeetingRoomStateAdaptor* adaptor = RoomAdaptor())
    adaptor->UserAudioState(userInfo.dwUserID, userInfo.audioChannel.bID, kClosed);
}

// Sends 1, the state between closed and open, so this asks for the microphone where openUserAudio
// opens it.
void BaseUser::applyUserAudio() {
  if (bridge::MeetingRoomStateAdaptor* adaptor = RoomAdaptor())
    adaptor->UserAudioState(userInfo.dwUserID, userInfo.audioChannel.bID, kApplying);
}

void BaseUser::applyMainSpeaker() {
  // 0: listeners may not apply; 1: already applied; 2: may apply. A
  // presenter has nothing to apply for.
  std::shared_ptr<MeetingRoomService> room = MeetingRoomService::shareInstance();
  if (isMainSpeaker()) return;
  // The order decides: a listener gets 0 even with bDataState 0, which would otherwise give 2.
  if (isListener()) {
    room->applyMaster.OnNext(0);
  } else if (isApplingSpeaker()) {
    room->applyMaster.OnNext(1);
  } else if (userInfo.bDataState == 0) {
    room->applyMaster.OnNext(2);
  }
}

// Addresses this record's user, whoever that is, while applyMaster and abandonMaster address the
// local one.
void BaseUser::awardUserMainSpeaker() {
  if (bridge::MeetingRoomStateAdaptor* adaptor = RoomAdaptor()) adaptor->UserDataState(userInfo.dwUserID, 2);
}

void BaseUser::cancelUserMainSpeaker() {
  if (bridge::MeetingRoomStateAdaptor* adaptor = RoomAdaptor()) adaptor->UserDataState(userInfo.dwUserID, 0);
}

void BaseUser::updateUserInfo() {
  // Sends the record as it stands, so changes to userInfo have to be made before the call.
  if (bridge::MeetingRoomStateAdaptor* adaptor = RoomAdaptor()) adaptor->UserUpdateInfo(&userInfo);
}

// Call this before the users service takes over the new state as its last one: for the local user,
// 2 to 0 reads as giving up the role, 1 to 0 as withdrawing a request. No value means there is
// nothing to show.
std::optional<std::string> BaseUser::toastUserDataStateChange(uint8_t newState) const {
  LocalizedStrings& strings = *Shell().strings;
  std::shared_ptr<UsersService> users = UsersService::shareInstance();
  if (isLocalUser()) {
    switch (newState) {
      case 0:
        // The previous state is still the one before this change.
        return strings.CommonString(users->lastDataState() == 2 ? "abandonedtobepresenter"
                                                                : "abandonedyourpresenterrequest");
      case 1:
        return strings.CommonString("waitformainspeakerright");
      case 2:
        return strings.CommonString("obtainthemainspeakerright");
      default:
        return std::nullopt;
    }
  }
  const std::shared_ptr<BaseUser> local = users->localUser();
  // Another user's application concerns the presenter alone, so it yields text only when the local
  // user holds that role.
  if (newState == 1 && local && local->isMainSpeaker())
    return userInfo.strNickName + strings.CommonString("Apply presenter");
  return std::nullopt;
}

}  // namespace services
