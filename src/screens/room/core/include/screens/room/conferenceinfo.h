#pragma once
// The meeting information screen without widgets: its four rows (theme,
// room number, users online, the local user's role), the online count that
// follows the participant list's notification, whether the share button
// shows, and the share itself: the room's attendance link fetched from the
// meeting web service and handed to the shell's share path, with the busy
// overlay shown meanwhile and hidden on every outcome (reply, failure, the
// web client's time-out). What it reads comes as ConferenceInfoSources;
// ServiceConferenceInfoSources builds them over the meeting's services.
// Main thread only; the web reply may come on any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/roomobjects.h"
#include "bridge/webobjects.h"

namespace bridge {
class MeetingFrontManager;
}
namespace platform {
class NotificationCenter;
}

namespace room {

// Posted by the participant list whenever users enter, leave or change.
inline constexpr char kRefreshOnlineCountNotification[] = "refreshCurrentRoomOnlineCount";

// Text keys of the screen.
inline constexpr char kConferenceInfoTitleKey[] = "meetinginfo";
inline constexpr char kConferenceThemeKey[] = "meetingroomtheme";
inline constexpr char kConferenceRoomIdKey[] = "meetingroomid";
inline constexpr char kConferenceOnlineKey[] = "onlinenum";
inline constexpr char kConferenceRoleKey[] = "myrole";
inline constexpr char kRoleObserverKey[] = "UserRightObservers";
inline constexpr char kRoleHostKey[] = "UserRightHost";
inline constexpr char kRoleParticipantKey[] = "UserRightParticipant";

// Look and sizes (points).
inline constexpr char kConferenceInfoBackground[] = "F0F2F6";
inline constexpr char kConferenceInfoSeparator[] = "DDDEE1";
inline constexpr char kConferenceInfoTitleColour[] = "28282D";
inline constexpr char kConferenceInfoValueColour[] = "ADB0B5";
inline constexpr char kConferenceInfoShareImage[] = "meeting_info_share";
inline constexpr char kConferenceInfoCellIdentifier[] = "MeetingRoomNameCell";
inline constexpr int kConferenceInfoRowCount = 4;
inline constexpr double kConferenceInfoHeaderHeight = 20;
inline constexpr double kConferenceInfoRowHeight = 44;
// The theme row: its title measured in this font within 100 x 1 points, the
// room name in the same font within ConferenceThemeValueWidth.
inline constexpr double kConferenceThemeMeasureFont = 17;
inline constexpr double kConferenceThemeTitleBox = 100;
inline constexpr double kConferenceThemeRowPadding = 26;
// The cell's labels.
inline constexpr double kConferenceInfoCellFont = 16;
inline constexpr double kConferenceInfoCellMargin = 15;
inline constexpr double kConferenceInfoCellGap = 10;
// A notched phone in landscape keeps its labels clear of the notch.
inline constexpr double kConferenceInfoNotchedLandscapeMargin = 59;

// The role row's value, itself a text key: bUserRight 1 observer, 3 host,
// anything else participant.
std::string ConferenceRoleKey(int64_t userRight);
// The share button shows for the host of a meeting reached through the
// public service, on the standard edition.
bool ConferenceInfoShowsShare(int64_t userRight, bool standardEdition, bool publicLogin);
// The link to share: the non-registered users' link when it is not empty,
// else the registered users' link; "" without details.
std::string ConferenceAttendLink(const bridge::tagRoomDetailInfoObj* details);
// The width the room name may take in the theme row of a table that wide,
// the title needing titleWidth (never below 0).
double ConferenceThemeValueWidth(double tableWidth, double titleWidth);
// The distance of the title from the cell's left edge and of the value
// from its right edge.
double ConferenceInfoCellSideMargin(bool notched, bool landscape);
// The height of the theme row for a room name that high, and of the others.
double ConferenceInfoRowHeight(int row, double themeValueHeight);

// The meeting web service's room details as the screen asks for them.
class ConferenceInfoWeb {
 public:
  using Reply = std::function<void(const bridge::tagRoomDetailInfoObj* details)>;
  virtual ~ConferenceInfoWeb() = default;
  // Asks for the room's details. Exactly one of the two runs, on any
  // thread: reply (null details when there are none: an error, no network,
  // a request that could not go out), or timedOut when the web client's
  // time-out ended the request first.
  virtual void queryMeetingRoomInfo(int32_t roomId, Reply reply, std::function<void()> timedOut) = 0;
};

// Over the app's web client (the process's one unless given); the time-out
// handler is bound to this request only.
std::shared_ptr<ConferenceInfoWeb> BridgeConferenceInfoWeb(std::shared_ptr<bridge::MeetingFrontManager> web = nullptr);

struct ConferenceInfoSources {
  // The current room record, read anew for every row; none when unknown.
  std::function<std::optional<bridge::RoomInfoObj>()> currentRoom;
  // The local user's bUserRight; none without a local user.
  std::function<std::optional<int64_t>()> localUserRight;
  // The users service's count of people in the room.
  std::function<uint64_t()> currentUserNumber;
  std::function<bool()> standardEdition;
  std::function<bool()> publicLogin;
  // The room screen is in landscape (the status bar hides).
  std::function<bool()> isLandscape;
  std::shared_ptr<ConferenceInfoWeb> web;
  // Hands the link to the shell's share path (clipboard and e-mail draft).
  std::function<void(const std::string& link)> share;
  // Where the online-count notification is observed; the default centre
  // when none.
  platform::NotificationCenter* notifications = nullptr;
};

// The meeting's services, the shell's global methods and the app's web
// client.
ConferenceInfoSources ServiceConferenceInfoSources();

struct ConferenceInfoRow {
  std::string titleKey;
  std::string value;
  // The value is a text key to look up (the role).
  bool valueIsTextKey = false;
  bool operator==(const ConferenceInfoRow&) const = default;
};

class ConferenceInfoModel : public std::enable_shared_from_this<ConferenceInfoModel> {
 public:
  // Reads the online count once.
  static std::shared_ptr<ConferenceInfoModel> Create(ConferenceInfoSources sources);
  // Stops observing the notification.
  ~ConferenceInfoModel();
  ConferenceInfoModel(const ConferenceInfoModel&) = delete;
  ConferenceInfoModel& operator=(const ConferenceInfoModel&) = delete;

  // The screen's view loaded: reads the count again and observes the
  // online-count notification from now until the model goes.
  void startObserving();
  bool observing() const { return observer_ != 0; }

  // Each reload of the table (after a refresh) calls this.
  void setReloadHandler(std::function<void()> handler) { reload_ = std::move(handler); }
  // Shows (true) and hides the busy overlay around the share.
  void setBusyHandler(std::function<void(bool)> handler) { busy_ = std::move(handler); }

  int64_t currentUserNum() const { return currentUserNum_; }
  // With a notification the count is read again; in both cases the table
  // reloads.
  void refreshCurrentRoomOnlineCount(bool fromNotification);

  // Row 0 to 3 as the table shows it now (the room and local user read
  // anew); an empty row outside.
  ConferenceInfoRow row(int index) const;
  // The room's name as the theme row shows it.
  std::string roomName() const;
  bool showsShare() const;
  bool isLandscape() const;

  // The share button's action.
  void invite();

 private:
  explicit ConferenceInfoModel(ConferenceInfoSources sources);
  uint64_t ReadUserNumber() const;

  ConferenceInfoSources sources_;
  int64_t currentUserNum_ = 0;
  uint64_t observer_ = 0;
  std::function<void()> reload_;
  std::function<void(bool)> busy_;
};

}  // namespace room
