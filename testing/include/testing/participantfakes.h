/*
 * Stands in for the room behind the participant list, so a test can play both sides of it. The
 * test builds users from specs, puts them in the public fields and sends on the subjects, which
 * reach the view models as observables. What the view models ask for comes back as recorded
 * commands, event names and a counter. State and signals are not linked: changing the user list
 * sends nothing, and sending an event changes no list, so a test does both when it needs both. A
 * text measurer with plain arithmetic makes layout results predictable.
 */
#pragma once
// A meeting of the test's own for the participant list's view models: users
// made from plain fields, the room's signals as subjects the test sends on,
// and the room commands and usage events written down instead of sent.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conference/videochannelmanager.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/reactive/property.h"
#include "platform/reactive/subject.h"
#include "screens/people/participantservices.h"
#include "screens/people/textmeasurer.h"

namespace people::testing {

// The defaults describe an attender with audio and no cameras, so a test names just the fields it
// is about.
struct UserSpec {
  uint64_t id = 0;
  uint8_t right = 2;  // 1 listener, 2 attender, 3 chair
  uint8_t dataState = 0;
  int32_t terminal = 0;
  uint8_t audioState = 0;
  uint8_t hasAudio = 1;
  // (channel id, state) per camera; no manager at all when noCameraManager.
  std::vector<std::pair<uint8_t, uint8_t>> cameras;
  uint8_t groupState = 0;
  uint8_t userState = 0;
  std::string nick;
  bool noCameraManager = false;
};

// The spec is copied into a fresh record that is moved into the returned user, so changing the
// spec later does not affect users already made.
inline std::shared_ptr<services::BaseUser> MakeUser(const UserSpec& spec) {
  bridge::RoomUserInfoObj info;
  info.dwUserID = spec.id;
  info.bUserRight = spec.right;
  info.bDataState = spec.dataState;
  info.TerminalType = spec.terminal;
  info.audioChannel.bState = spec.audioState;
  info.audioChannel.bHasAudio = spec.hasAudio;
  // Every user gets the same audio channel id, so a test cannot tell users apart by it.
  info.audioChannel.bID = 7;
  info.bGroupState = spec.groupState;
  info.bUserState = spec.userState;
  // An empty nick is replaced, so id 42 without a nick becomes "user42". A user with a truly empty
  // name cannot be made through a spec.
  info.strNickName = spec.nick.empty() ? "user" + std::to_string(spec.id) : spec.nick;
  // An empty camera list still gives the user a manager, one with no channels added, which is a
  // different case from having no manager.
  if (!spec.noCameraManager) {
    info.vclMgr.setVideoChannelManager(std::make_unique<CVideoChannelManager>());
    for (const auto& [id, state] : spec.cameras) {
      bridge::VideoChannelObj channel;
      channel.bID = id;
      channel.bState = state;
      channel.strName = "camera " + std::to_string(id);
      // The channel is a local of this pass, so its address is good only during the call.
      info.vclMgr.addChannel(&channel);
    }
  }
  return std::make_shared<services::BaseUser>(std::move(info));
}

// A listed user with one closed camera (channel 1), the common row of the
// list's tests.
inline UserSpec ListedUser(uint64_t id, uint8_t right, const std::string& nick, uint8_t dataState = 0) {
  UserSpec s;
  s.id = id;
  s.right = right;
  s.nick = nick;
  s.dataState = dataState;
  // One pair, channel 1 in state 0, which MakeUser turns into a channel named "camera 1".
  s.cameras = {{1, 0}};
  return s;
}

// A user's record as the room's events carry it.
inline bridge::RoomUserInfoObj UserRecord(uint64_t id, uint8_t right, const std::string& nick, uint8_t dataState = 0) {
  // Unlike MakeUser, this keeps an empty nick empty and sets no camera manager; the fields not
  // assigned here keep the record's own defaults.
  bridge::RoomUserInfoObj user;
  user.dwUserID = id;
  user.bUserRight = right;
  user.bDataState = dataState;
  user.strNickName = nick;
  return user;
}

// The defaulted equality lets a test compare the whole list of sent commands with an expected one.
struct SentCommand {
  UserCommand command;
  uint64_t userId;
  bool operator==(const SentCommand&) const = default;
};

class FakeParticipantServices : public ParticipantServices {
 public:
  using UserPtr = std::shared_ptr<services::BaseUser>;
  // Turns a subject into an observable that subscribes to it anew for each subscriber. The inner
  // subscription is handed to the subscriber as a cleanup, so it ends together with it. The
  // subject is captured by reference, so this object must outlive every observable and
  // subscription made from it.
  template <typename T>
  static platform::reactive::Observable<T> Of(platform::reactive::Subject<T>& subject) {
    return platform::reactive::Observable<T>::Create([&subject](const platform::reactive::SubscriberPtr<T>& s) {
      s->AddCleanup(subject.Subscribe([s](const T& v) { s->SendNext(v); }, [s] { s->SendCompleted(); }));
    });
  }

  // The local user becomes the list's first record (and the user manager's id).
  void setLocal(UserPtr user) {
    // The id is set before the property, so a subscriber run by the change already reads the new
    // id from localUserId. A null user gives id 0.
    localId = user ? user->userInfo.dwUserID : 0;
    local.Set(user);
  }

  services::UserList usersList() override { return users; }
  UserPtr localUser() override { return local.Get(); }
  platform::reactive::Observable<UserPtr> localUserSignal() override { return local.Signal(); }
  uint64_t localUserId() override { return localId; }
  bool hasMainSpeaker() override { return mainSpeaker; }
  void userCommand(UserCommand command, const UserPtr& user) override {
    // The command is only noted and the user's record stays as it was; a test that wants the
    // room's reaction sends the matching signal itself. A command without a user is recorded with
    // id 0.
    sent.push_back({command, user ? user->userInfo.dwUserID : 0});
  }

  platform::reactive::Observable<bridge::RoomUserInfoObj> userOnline() override { return Of(online); }
  platform::reactive::Observable<bridge::RoomUserInfoObj> userEnter() override { return Of(enter); }
  platform::reactive::Observable<uint64_t> userLeaveDataDelete() override { return Of(leaveDeleted); }
  platform::reactive::Observable<uint64_t> userLeave() override { return Of(leave); }
  platform::reactive::Observable<uint64_t> userAVInfoState() override { return Of(avInfo); }
  platform::reactive::Observable<bridge::insideOnUserVideoState> userVideoState() override { return Of(video); }
  platform::reactive::Observable<bridge::insideUserAudioState> userAudioState() override { return Of(audio); }
  platform::reactive::Observable<bridge::RoomUserInfoObj> userUpdateInfo() override { return Of(updateInfo); }
  platform::reactive::Observable<bridge::insideOnUserRight> userRight() override { return Of(right); }
  platform::reactive::Observable<bridge::insideOnUserDataState> userDataState() override { return Of(dataState); }
  platform::reactive::Observable<bool> roomEnableP2PChat() override { return Of(p2pChat); }
  platform::reactive::Observable<bool> roomEnablePubChat() override { return Of(pubChat); }
  platform::reactive::Observable<bridge::insideOnUserEnableChat> userEnableChat() override { return Of(enableChat); }

  int64_t productType() override { return product; }
  bool displayingLocalVideo() override { return displaying.Get(); }
  void setDisplayingLocalVideo(bool value) override { displaying.Set(value); }
  platform::reactive::Observable<bool> displayingLocalVideoSignal() override {
    // Repeats are dropped, so setting true twice in a row reaches a subscriber as a single true.
    return displaying.Signal().DistinctUntilChanged();
  }
  // Only the call is counted. The displaying flag keeps its value until the test or the view model
  // sets it.
  void closeLocalVideo() override { ++localVideoCloses; }
  bool judgeNetworkAvailable() override { return networkAvailable; }
  platform::reactive::Observable<bool> networkSettingReceiveSignal() override { return receive.Signal(); }
  bool templateMeeting() override { return templ; }
  void postEvent(const std::string& name) override { events.push_back(name); }
  // Keys other than "Me" come back unchanged, so tests expect the key where the real text would
  // stand.
  std::string commonString(const std::string& key) override { return key == "Me" ? "(Me)" : key; }

  services::UserList users;
  platform::reactive::Property<UserPtr> local;
  uint64_t localId = 0;
  bool mainSpeaker = false;
  int64_t product = 0;
  platform::reactive::Property<bool> displaying{false};
  // Receiving and network availability both start as true, so a test of the offline paths has to
  // switch them off first.
  platform::reactive::Property<bool> receive{true};
  bool networkAvailable = true;
  bool templ = false;
  int localVideoCloses = 0;
  std::vector<SentCommand> sent;
  std::vector<std::string> events;

  platform::reactive::Subject<bridge::RoomUserInfoObj> online, enter, updateInfo;
  platform::reactive::Subject<uint64_t> leaveDeleted, leave, avInfo;
  platform::reactive::Subject<bridge::insideOnUserVideoState> video;
  platform::reactive::Subject<bridge::insideUserAudioState> audio;
  platform::reactive::Subject<bridge::insideOnUserRight> right;
  platform::reactive::Subject<bridge::insideOnUserDataState> dataState;
  platform::reactive::Subject<bool> p2pChat, pubChat;
  platform::reactive::Subject<bridge::insideOnUserEnableChat> enableChat;
};

// Each code point is half the font size wide and the line 1.25 times the
// font size high; a maxWidth wraps nothing (rows measure single lines).
class FakeMeasurer : public TextMeasurer {
 public:
  TextSize Measure(std::string_view text, TextFont font, double, TextWrap) const override {
    // Empty text gets a default size instead of the height of an empty line.
    if (text.empty()) return {};
    size_t points = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "Zoé", four bytes long,
    // counts as three code points.
    for (unsigned char c : text)
      if ((c & 0xC0) != 0x80) ++points;
    // Three code points at size 15 measure 22.5 wide and 18.75 high; counting in double keeps the
    // half.
    return {static_cast<double>(points) * font.pointSize / 2, font.pointSize * 1.25};
  }
};

}  // namespace people::testing
