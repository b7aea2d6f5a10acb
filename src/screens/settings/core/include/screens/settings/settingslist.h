#pragma once
// The settings list without its widgets: which rows each of its four places
// shows (before joining, before signing in, the home tab, the meeting's
// More page), the rows' details, what a tap opens and which usage event it
// posts, whether the signed-in user's header shows, and the account page
// the header's actions open. Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/reactive/disposable.h"

namespace settings {

// The places the list is opened from (its style) and their event prefixes.
inline constexpr int kStyleBeforeJoin = 0;
inline constexpr int kStyleBeforeLogin = 1;
inline constexpr int kStyleHome = 2;
inline constexpr int kStyleMeeting = 3;
inline constexpr char kPrefixBeforeJoin[] = "before_join";
inline constexpr char kPrefixBeforeLogin[] = "before_login";
inline constexpr char kPrefixHome[] = "mid";
inline constexpr char kPrefixMeeting[] = "end";
// The prefix of a style; "" for a number outside 0-3.
std::string PrefixOfStyle(int style);
// Styles 0 and 1: opened before an account signed in.
inline bool IsLoginBefore(int style) { return style < kStyleHome; }

// The notification that the kind of login server changed.
inline constexpr char kServerLoginStyleChange[] = "ServerLoginStyleChange";
// The user default of the video reception mode (0 Wi-Fi only, 1 Wi-Fi and
// mobile data, 2 never).
inline constexpr char kReceptionModeKey[] = "configNetWorkSwith";

// The rows' item numbers (what a tap dispatches on).
enum class SettingsItem : int {
  PrivateServer = 1,
  ReceiveVideo = 2,
  CallSetting = 3,
  MyDevice = 4,
  About = 5,
  Feedback = 6,
};

// The screens the rows open, by the class names the window's routing knows.
inline constexpr char kSettingsControllerName[] = "SettingsViewController";
inline constexpr char kPrivateServerControllerName[] = "PrivateServerViewController";
inline constexpr char kSetInternetControllerName[] = "SetInternetViewController";
inline constexpr char kCallSetControllerName[] = "CallSetViewController";
inline constexpr char kSearchPeripheralControllerName[] = "SearchPeripheralViewController";
inline constexpr char kSetAboutControllerName[] = "SetAboutViewController";
inline constexpr char kFeedbackControllerName[] = "FeedbackViewController";

// A record of the list: the title's and the stored detail's text keys
// ("" for none) and the item.
struct SettingsRecord {
  std::string titleKey;
  std::string detailKey;
  SettingsItem item;
  bool operator==(const SettingsRecord&) const = default;
};
// The list's records: all six, without call settings before sign-in or
// while logged out.
std::vector<SettingsRecord> SettingsRecords(int style, bool loggedOut);

// What decides the rows, read again at every reload.
struct SettingsFacts {
  int style = kStyleHome;
  // The current login server is the public service (its record's server
  // type is not 2).
  bool publicLogin = true;
  // A login server address other than the default was set.
  bool setAddress = false;
  bool loggedOut = false;
  // The local user of the meeting is a listener.
  bool listener = false;
  // "configNetWorkSwith" (missing: 0).
  int64_t receptionMode = 0;
};

// A shown row: its item, the text keys of its title and its detail ("" for
// an empty detail).
struct SettingsRow {
  SettingsItem item;
  std::string titleKey;
  std::string detailKey;
  bool operator==(const SettingsRow&) const = default;
};
std::vector<SettingsRow> VisibleSettingsRows(const SettingsFacts& facts);

// The text key of a reception mode; a value outside 0-2 reads as 0.
int64_t ReceptionModeIndex(int64_t stored);
std::string ReceptionModeKey(int64_t stored);

// What a tap on a row does: the screen pushed, whether the list's prefix is
// handed on to it, and the event suffix posted after the push ("" none).
struct SettingsRowAction {
  std::string screen;
  bool handsPrefix = false;
  std::string eventSuffix;
  bool operator==(const SettingsRowAction&) const = default;
};
SettingsRowAction ActionOfSettingsItem(SettingsItem item);

// An event name: the prefix followed by the suffix.
inline std::string SettingsEventName(const std::string& prefix, const std::string& suffix) { return prefix + suffix; }
inline constexpr char kEventLoad[] = "_setting_load";
inline constexpr char kEventQuit[] = "_setting_quit";

// The signed-in user's header shows when: the list is not before sign-in,
// the cached login is not anonymous, the app is not in a meeting room and
// the app-wide switch says so.
bool WantsUserInfoHeader(int style, bool anonymousLogin, bool onMeetingRoom, bool showUserInfo);

// The account's page the header's actions open: HTTPS on the account web
// host, "/index/tokenLogin.json?accessToken=" and the token URL-encoded.
// None when the host is not a plain host name (with an optional port).
inline constexpr char kAccountWebHostKey[] = "AccountWebHost";
inline constexpr char kDefaultAccountWebHost[] = "account.korvana.example";
std::optional<std::string> TokenLoginUrl(const std::string& host, const std::string& token);

// What the list reads and sends, over the process's services
// (SettingsProductSeam); tests put fakes in its place.
struct SettingsSeam {
  std::function<bool()> publicLogin;
  std::function<bool()> setAddress;
  std::function<bool()> isLogOut;
  std::function<bool()> isListener;
  std::function<bool()> isOnMeetingRoom;
  std::function<int64_t()> receptionMode;
  // The cached login parameters' nick name and anonymous mark.
  std::function<std::string()> cachedNickName;
  std::function<bool()> cachedAnonymous;
  // The app-wide header switch, and its changes: the current value at
  // once, then each change (on any thread) until the answer is disposed.
  std::function<platform::reactive::Disposable(std::function<void(bool)>)> watchShowUserInfo;
  // Calls back at each "ServerLoginStyleChange" until disposed.
  std::function<platform::reactive::Disposable(std::function<void()>)> watchServerLoginStyle;
  // The standard edition (the header reacts to taps).
  std::function<bool()> isStandardEdition;
  std::function<std::string()> accountToken;
  std::function<std::string()> accountWebHost;
  std::function<void(const std::string& event)> postEvent;
};
SettingsSeam SettingsProductSeam();

// The list's state over a seam: the rows at each reload, the events, the
// header.
class SettingsListModel {
 public:
  SettingsListModel(int style, std::string prefix, SettingsSeam seam);

  int style() const { return style_; }
  const std::string& prefix() const { return prefix_; }
  bool isLoginBefore() const { return IsLoginBefore(style_); }

  SettingsFacts facts() const;
  // The rows now (worked out again at each call).
  std::vector<SettingsRow> rows() const { return VisibleSettingsRows(facts()); }
  bool wantsHeader(bool showUserInfo) const;
  std::string nickName() const;
  bool headerReactsToTaps() const;
  // Only the home tab has the logout button.
  bool hasLogout() const { return style_ == kStyleHome; }

  void didAppear() { post(kEventLoad); }
  // Posts the row's event, if it has one, and answers its action.
  SettingsRowAction select(SettingsItem item);
  void logoutConfirmationShown() { post(kEventQuit); }
  std::optional<std::string> accountPageUrl() const;

  const SettingsSeam& seam() const { return seam_; }

 private:
  void post(const std::string& suffix);

  int style_;
  std::string prefix_;
  SettingsSeam seam_;
};

}  // namespace settings
