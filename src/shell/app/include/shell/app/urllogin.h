#pragma once
// URL-scheme login: another app or a web page opens the client with a URL
// whose host carries login items ("userName(u1)roomID(123456)"). The URL
// login tears down what the user was doing, and the sign-in root screen's
// automatic sign-in then applies the items to the saved login and network
// parameters and to the front service's login records. Also the first-run
// defaults of the local configuration and the default private server.
// Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {
struct LoginParamObj;
struct NetworkParamObj;
}  // namespace bridge

namespace platform {
class MainLoop;
class NotificationCenter;
class UserDefaults;
}  // namespace platform

namespace shell {
class AppDelegate;
}

namespace shell::app {

// The scheme whose URLs sign in to a private server (server type 2).
inline constexpr char kPrivateServerScheme[] = "launcher.tovex";
// The port of the default private server.
inline constexpr char kDefaultPrivatePort[] = "1089";
// Posted when the default private server was set up.
inline constexpr char kServerLoginStyleChange[] = "ServerLoginStyleChange";

// The items of a URL's host: key to value (a later item with the same key
// replaces the earlier one).
using URLItems = std::map<std::string, std::string>;

// The parameters of the last URL applied by handleURLLoginParam; every
// application overwrites every field (an absent key gives nothing or 0).
struct URLLoginInfo {
  std::optional<std::string> userName;
  std::optional<std::string> roomID;
  std::optional<std::string> userPwd;
  std::optional<std::string> roomPwd;
  std::optional<std::string> nickName;
  // The item's low 10 bits read back with sign; 2: join without an account.
  int32_t userType = 0;
  int32_t autoLogin = 0;
  // The first port of the comma-separated list; 0 when absent.
  int32_t svrPort = 0;
  // 1: the URL came from a meeting link.
  int32_t openByLink = 0;
  bool md5Pwd = false;
};

// The scheme and the raw host of a URL: the text before the first ":", and
// the text after "scheme://" up to the first "/", "?" or "#". No host when
// the URL has no "//" part.
struct URLParts {
  std::string scheme;
  std::optional<std::string> host;
};
URLParts SplitURL(std::string_view url);

// Percent-decodes text as UTF-8; nothing for an invalid escape or bytes that
// are no UTF-8.
std::optional<std::string> PercentDecodeUTF8(std::string_view text);

// Parses the items of text ("key(value)" pairs one after another) into
// items. Text after the last ")" is ignored; a piece without "(" is
// skipped; only the first "(" of an item separates key from value.
void getURLItemArray(std::string_view text, URLItems& items);

// The integer formed by the leading digits of text (an optional sign
// first); 0 when there are none. Saturates at the 32-bit range.
int32_t LeadingInteger(std::string_view text);

// The URL as a log line may show it: the values of password items
// ("userPwd", "roomPwd" and any key holding "pwd") as "***".
std::string URLForLog(std::string_view url);
// A password-like item key ("pwd" or "password" in any case), whose value
// never reaches a log line.
bool IsSecretKey(std::string_view key);

// The screens and the router the URL login reaches (later screens; the
// window program gives stand-ins until they exist).
class URLLoginScreens {
 public:
  virtual ~URLLoginScreens() = default;
  // The window's root is the new-version guide screen.
  virtual bool windowShowsGuide() = 0;
  // Makes the sign-in navigation controller the window's root.
  virtual void showSignInRoot() = 0;
  // The sign-in screen instance, when it is on a navigation stack.
  virtual void cancelLogin() = 0;
  // The join-meeting screen instance, when it is on a navigation stack.
  virtual void cancelEnter() = 0;
  // The room-list screen instance, when there is one.
  virtual void cancelStartupRoom() = 0;
  virtual void roomListLoginOut() = 0;
  // Runs next once the tear-down's sign-out has done its work: screens
  // whose sign-out runs as a later turn of the main loop (it drops the URL
  // marks and puts the first screen back) run it after that, so that the
  // arriving URL is followed from the first screen as at a launch.
  // By default at once.
  virtual void afterSignOut(std::function<void()> next) { next(); }
  // Routes the path through the URL router ("/popToRoot").
  virtual void route(const std::string& path) = 0;
  // The last shown base screen is the sign-in root screen.
  virtual bool topIsSignInRoot() = 0;
  // The sign-in root screen's automatic sign-in (which continues with
  // handleURLLoginParam and the sign-in).
  virtual void autoSignUp() = 0;
};

// What the URL login uses of the services and the core bridge.
class URLLoginServices {
 public:
  virtual ~URLLoginServices() = default;
  // The front service's current meeting step (0 signed out, 1 signed in,
  // 2 in a room).
  virtual uint64_t meetingStep() = 0;
  // The conference core's application step (4: in a room).
  virtual int appStep() = 0;
  // Sends on the room service's exit subject.
  virtual void exitMeetingRoom() = 0;
  // The web client drops its token and pending requests.
  virtual void frontManagerLoginout() = 0;
  virtual bool readNetParam(bridge::NetworkParamObj* param) = 0;
  virtual bool writeNetParam(const bridge::NetworkParamObj& param) = 0;
  virtual bool getConfigLoginParam(bridge::LoginParamObj* param) = 0;
  virtual void saveLoginParam2Cache(const bridge::LoginParamObj& param) = 0;
  virtual void insertURLLoginInfoWithDic(const URLItems& items, uint64_t serverType) = 0;
  virtual void updateCurrentServerAddr(const std::string& address, const std::string& port) = 0;
  // The saved private-server history of the sign-in screens.
  virtual void savePrivateServerWithAddress(const std::string& address, const std::string& port) = 0;
};

struct URLLoginOptions {
  // The host of the default private server set up on the first run.
  std::string defaultPrivateHost = "127.0.0.1";
  // Texts whose presence in a URL marks a social sign-in service's callback
  // (the services' registered app identifiers); none by default.
  std::vector<std::string> socialCallbackMarkers;
  // Where the URL login's log lines go (standard error when empty).
  std::function<void(const std::string&)> log;
};

class URLLogin {
 public:
  // Every reference outlives the object.
  URLLogin(AppDelegate& delegate, URLLoginScreens& screens, URLLoginServices& services,
           platform::UserDefaults& defaults, platform::NotificationCenter& notifications, platform::MainLoop& loop,
           URLLoginOptions options = {});

  // A URL arrives (command line, a later launch, the desktop): clears
  // isOnMeetingRoom and shouldRotate, then handleurl2Login. Answers true.
  bool openURL(const std::string& url);
  // Tears down by meeting step and routes to the sign-in root's automatic
  // sign-in.
  void handleurl2Login(const std::string& url);
  // Applies the delegate's url's items to the login parameters.
  void handleURLLoginParam();
  // The last applied URL joins without a registered account (userType 2).
  bool urlLoginWithUnregister() const { return info_.userType == 2; }
  // Fills the local configuration defaults; on the first run also
  // initPrivateConfig.
  void checkLocalConfig();
  // Sets up the default private server.
  void initPrivateConfig();

  const URLLoginInfo& info() const { return info_; }

 private:
  void Log(const std::string& line);

  AppDelegate& delegate_;
  URLLoginScreens& screens_;
  URLLoginServices& services_;
  platform::UserDefaults& defaults_;
  platform::NotificationCenter& notifications_;
  platform::MainLoop& loop_;
  URLLoginOptions options_;
  // Held while the object lives: work that waits for a later turn (after
  // a sign-out) finds it gone once the object is.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  URLLoginInfo info_;
};

}  // namespace shell::app
