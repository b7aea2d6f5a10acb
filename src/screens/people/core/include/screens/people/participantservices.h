#pragma once
// What the participant list and its rows ask of the meeting: the room's
// users, the room event hub's user and chat signals, the room commands on a
// user's record, the local preview and network-use switches, the template
// meeting switch and the usage events. The app gives the meeting's own
// services (RoomParticipantServices); tests give fakes. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/eventobjects.h"
#include "bridge/roomobjects.h"
#include "platform/reactive/observable.h"
#include "services/usersservice.h"

namespace people {

// The room commands a participant's record sends (services::BaseUser's).
enum class UserCommand {
  OpenVideo,          // the first camera opens (the local preview follows)
  CloseVideo,         // the first camera closes
  OpenAudio,          // microphone state 2
  CloseAudio,         // microphone state 0
  ApplyAudio,         // microphone state 1: a request to speak
  ApplyMainSpeaker,   // the presenter request outcome goes to the main screen
  AwardMainSpeaker,   // data state 2
  CancelMainSpeaker,  // data state 0
  UpdateInfo,         // the record's user information goes to the room
};

class ParticipantServices {
 public:
  virtual ~ParticipantServices() = default;

  // ---- users
  // The room's users in the user list's order.
  virtual services::UserList usersList() = 0;
  // The user list's local user record; null before there is one.
  virtual std::shared_ptr<services::BaseUser> localUser() = 0;
  // The local user's record now, then again each time the list may have
  // replaced it (repeats are the caller's to drop).
  virtual platform::reactive::Observable<std::shared_ptr<services::BaseUser>> localUserSignal() = 0;
  // The user manager's local user id (what tells a row the local user's).
  virtual uint64_t localUserId() = 0;
  // Someone in the room presents.
  virtual bool hasMainSpeaker() = 0;
  // Sends the room command on that user's record.
  virtual void userCommand(UserCommand command, const std::shared_ptr<services::BaseUser>& user) = 0;

  // ---- room events (after the user list has taken the change over)
  virtual platform::reactive::Observable<bridge::RoomUserInfoObj> userOnline() = 0;
  virtual platform::reactive::Observable<bridge::RoomUserInfoObj> userEnter() = 0;
  // A leaving user's id after the user left the list.
  virtual platform::reactive::Observable<uint64_t> userLeaveDataDelete() = 0;
  // A leaving user's id before the user leaves the list.
  virtual platform::reactive::Observable<uint64_t> userLeave() = 0;
  virtual platform::reactive::Observable<uint64_t> userAVInfoState() = 0;
  virtual platform::reactive::Observable<bridge::insideOnUserVideoState> userVideoState() = 0;
  virtual platform::reactive::Observable<bridge::insideUserAudioState> userAudioState() = 0;
  virtual platform::reactive::Observable<bridge::RoomUserInfoObj> userUpdateInfo() = 0;
  virtual platform::reactive::Observable<bridge::insideOnUserRight> userRight() = 0;
  virtual platform::reactive::Observable<bridge::insideOnUserDataState> userDataState() = 0;
  virtual platform::reactive::Observable<bool> roomEnableP2PChat() = 0;
  virtual platform::reactive::Observable<bool> roomEnablePubChat() = 0;
  virtual platform::reactive::Observable<bridge::insideOnUserEnableChat> userEnableChat() = 0;

  // ---- room, audio-video and network use
  // 2: the client configuration has video switched off.
  virtual int64_t productType() = 0;
  // The local camera picture shows on this device only.
  virtual bool displayingLocalVideo() = 0;
  virtual void setDisplayingLocalVideo(bool displaying) = 0;
  // The value now, then after each change of the switch.
  virtual platform::reactive::Observable<bool> displayingLocalVideoSignal() = 0;
  // The local preview goes (the audio-video service's close signal).
  virtual void closeLocalVideo() = 0;
  // Whether the network-use setting lets media be opened now.
  virtual bool judgeNetworkAvailable() = 0;
  // Whether video may be received under the network-use setting: the value
  // now, then each change.
  virtual platform::reactive::Observable<bool> networkSettingReceiveSignal() = 0;
  // The main meeting screen's template meeting switch ("kMeetingTemplateModel").
  virtual bool templateMeeting() = 0;

  // ---- app facilities
  virtual void postEvent(const std::string& name) = 0;
  virtual std::string commonString(const std::string& key) = 0;
};

// The meeting's own services: the users, room, audio-video and network-use
// services, the room event hub, the user manager, the standard user
// defaults, the front configuration's analytics agent and the shared
// strings.
std::shared_ptr<ParticipantServices> RoomParticipantServices();

}  // namespace people
