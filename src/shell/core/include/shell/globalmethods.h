#pragma once
// The shared utilities that belong to no one screen: the update alerts after
// the update check, the privacy-statement alert at launch, sharing a meeting
// link, the edition, version and application keys, the language code, JSON
// helpers, time, random-text and device queries, and the layout arithmetic
// of two ready-made small views. Alerts, links and the clipboard are reached
// through small interfaces that the widget layer implements. Main thread
// only (the pure helpers excepted).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace platform {
class MainLoop;
class UserDefaults;
}  // namespace platform

namespace shell {

// One button of an alert.
struct AlertAction {
  enum class Style { kDefault, kCancel, kDestructive };
  std::string title;
  Style style = Style::kDefault;
  // Drawn in black rather than the tint colour.
  bool blackTitle = false;
  std::function<void()> handler;
  // Esc chooses it when the alert has no cancel-style button.
  bool escapes = false;
};

// An alert as the shell describes it; sizes in pixels, 0 for the default.
struct AlertContent {
  std::string title;
  std::string message;
  int titlePixelSize = 0;
  int messagePixelSize = 0;
  bool messageLeftAligned = false;
  std::vector<AlertAction> actions;
};

// Shows alerts inside the application window.
class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // Presents the alert, animated, from the window's top controller; answers
  // an id for dismissAlert (0 when nothing was shown). Choosing an action
  // closes the alert and then runs its handler.
  virtual uint64_t presentAlert(AlertContent alert) = 0;
  // Closes a presented alert, animated; an id no longer shown does nothing.
  virtual void dismissAlert(uint64_t id) = 0;
  // Raises and focuses the application window.
  virtual void makeWindowKeyAndVisible() = 0;
};

// Opens links with the desktop's handlers (never a shell).
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Whether some application can open the link.
  virtual bool canOpen(const std::string& url) = 0;
  virtual void open(const std::string& url) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void setText(const std::string& text) = 0;
};

// Stand-ins that record what they were asked (until the widget layer's own
// are set, and in tests).
class AlertPresenterStandIn : public AlertPresenter {
 public:
  uint64_t presentAlert(AlertContent alert) override;
  void dismissAlert(uint64_t id) override;
  void makeWindowKeyAndVisible() override { ++windowRaised; }
  // Runs the handler of the shown alert's action with that title; false
  // when there is none.
  bool choose(const std::string& actionTitle);

  struct Shown {
    uint64_t id = 0;
    AlertContent alert;
    bool dismissed = false;
  };
  std::vector<Shown> shown;
  int windowRaised = 0;
};

class LinkOpenerStandIn : public LinkOpener {
 public:
  bool canOpen(const std::string& url) override { return openable ? openable(url) : true; }
  void open(const std::string& url) override { opened.push_back(url); }
  std::function<bool(const std::string&)> openable;
  std::vector<std::string> opened;
};

class ClipboardStandIn : public Clipboard {
 public:
  void setText(const std::string& text) override { this->text = text; }
  std::string text;
};

// The two values of the client description the methods read.
struct EditionInfo {
  int32_t edition = 1;  // 1: the standard edition
  std::string clientVersion;
};

// What the application says of itself.
struct BundleInfo {
  bool isDevelopment = false;
  std::string bundleIdentifier = "korvana";
  std::string bundleVersion;
};

// The device the window stands for: a phone unless told otherwise; a
// notched phone has a bottom safe-area inset of 34 points.
struct DeviceProfile {
  bool isPhone = true;
  double bottomSafeAreaInset = 0;
  // From KORVANA_DEVICE: "phone" (also unset or unknown), "notched-phone",
  // "tablet" or "pad".
  static DeviceProfile FromEnvironment();
};

// Keys and addresses of the two editions; settings with these defaults.
struct EditionAddresses {
  std::string releaseAppKey = "3f9c2b7e8a1d4c6f9e0b5a7d2c4e6f81";
  std::string developmentAppKey = "7a2e4c9f1b3d5e7f9a0c2e4b6d8f1a3c";
  std::string otherEditionAppKey = "c5e1a9d3f7b2c8e4a6d0f2b4c6e8a1d3";
  std::string standardStorePage = "https://www.korvana.example/download/";
  std::string otherStorePage = "https://www.korvana.example/download/tessaro/";
  std::string releaseCollectionUrl = "https://collect.korvana.example/";
  std::string developmentCollectionUrl = "https://collect-dev.korvana.example/";
  std::string makerSite = "https://www.korvana.example";
};

// A rectangle in logical pixels.
struct LayoutRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LayoutRect&) const = default;
};

// The section heading between two thin lines (label, left line, right
// line) for a view of viewWidth, the text needing textWidth (measured in
// 15-pixel system font; more than 250 counts as 250).
struct NoticeViewLayout {
  LayoutRect label, leftLine, rightLine;
};
NoticeViewLayout LayoutNoticeView(double viewWidth, double textWidth);

// The two-row login panel at frame: titles measured in 16-pixel system
// font (more than 200 counts as 200).
struct LoginPanelLayout {
  LayoutRect panel, titleLabel, subTitleLabel, userField, passwordField, separator;
};
LoginPanelLayout LayoutLoginPanel(const LayoutRect& frame, double titleWidth, double subTitleWidth);

class GlobalMethods {
 public:
  // User-defaults keys.
  static constexpr const char* kPrivacyStatementKey = "kPrivacyStatement";
  static constexpr const char* kBundleVersionKey = "CFBundleVersion";
  // How long a tip stays, in milliseconds.
  static constexpr uint32_t kTipMs = 1400;

  // Where the methods get what they need; every member has a working
  // default (stand-ins for the window's side).
  struct Environment {
    // The text of a key; the key itself until the strings are set.
    std::function<std::string(const std::string&)> localize;
    // The client description's edition and version; none when it cannot be
    // read (then the standard edition with no version). Unset: read through
    // the shared conference container's configuration.
    std::function<std::optional<EditionInfo>()> readEdition;
    // The app's current language tag (first preferred language).
    std::function<std::string()> defaultLanguage;
    std::function<DeviceProfile()> device;
    BundleInfo bundle;
    EditionAddresses addresses;
    std::shared_ptr<AlertPresenter> alerts = std::make_shared<AlertPresenterStandIn>();
    std::shared_ptr<LinkOpener> links = std::make_shared<LinkOpenerStandIn>();
    std::shared_ptr<Clipboard> clipboard = std::make_shared<ClipboardStandIn>();
    // The settings (the documents folder's by default) and the loop tips
    // wait on (the main loop by default); both must outlive the methods.
    platform::UserDefaults* defaults = nullptr;
    platform::MainLoop* loop = nullptr;
    // Reads a file of /proc; none when it cannot be read.
    std::function<std::optional<std::string>(const std::string& path)> readProcFile;
  };

  GlobalMethods();
  explicit GlobalMethods(Environment env);
  // The process's one set, which the launch configures.
  static GlobalMethods& Shared();
  Environment& environment() { return env_; }

  // Edition, version, keys.
  bool isKorvanaStand() const;
  std::string productVersion() const;
  std::string getBundleID() const { return env_.bundle.bundleIdentifier; }
  std::string getAppkey() const;
  std::string getZulqLink() const;
  // "zh_cn", "zh_tw" or "en".
  std::string getCurrentLanguage() const;
  std::string imageNamedString(const std::string& name) const { return name + getCurrentLanguage(); }
  // The names the services call.
  std::string AppKey() const { return getAppkey(); }
  std::string CurrentLanguage() const { return getCurrentLanguage(); }

  // Update alerts; target links that are not http(s) are replaced by the
  // edition's store page.
  void forceUpdate(const std::string& newVersion, const std::optional<std::string>& downloadUrl, bool isNewServer,
                   const std::string& introduction, std::function<void()> clickCallback);
  void optinalUpdate(const std::string& newVersion, const std::optional<std::string>& downloadUrl, bool isNewServer,
                     const std::string& introduction, std::function<void()> clickCallback,
                     std::function<void()> laterCallback);
  // The sign-in and join screens' choice after the update check, from its
  // information ("flag", "hasNewVersion", "optionalUpdate", "newVersion",
  // "updateUrl", "desc"): no alert unless "flag" is 0 and "hasNewVersion"
  // true; the optional alert when "optionalUpdate" is true, else the forced
  // one. Answers whether an alert was shown.
  bool showUpdateAlert(const platform::Value::Dictionary& info, std::function<void()> clickCallback,
                       std::function<void()> laterCallback);

  // Privacy statement (the alert's buttons call back into this object, which
  // must outlive the alert; the process's one set does).
  void pushPrivacyHint();
  void pushPrivacyAlert();

  // Shares a meeting link: the invitation text and the link go to the
  // clipboard, and an e-mail draft with them is opened.
  void shareMeetingRoom(const std::string& urlString);

  // A title-only alert that closes after 1.4 s, then completion.
  void showTip(const std::string& text, std::function<void()> completion);

  // CPU use of the process in percent since the previous call (since the
  // process started for the first call); 0 when it cannot be read.
  double getCPUUsage();
  // Resident memory in whole MiB; -1 when it cannot be read.
  double getMemoryUsage() const;

  bool isiPhoneX() const;

  // Pure helpers.
  // The JSON object of a text; none when it is no JSON object.
  static std::optional<platform::Value::Dictionary> dictionaryWithJsonString(const std::string& text);
  // A route's data text "(key:value,…)" as a dictionary; none for an empty
  // or unreadable text.
  static std::optional<platform::Value::Dictionary> dictionaryWithTransferredData(const std::string& text);
  static std::string splicingStrWithArray(const std::vector<std::string>& texts);
  static std::string randomStringWithLength(int64_t length);
  static std::string randomNumberStringWithLength(int64_t length);
  // Seconds since 1970.
  static double currentTimeInterval();
  // Now shifted by the local time zone's offset, so that its UTC fields
  // read as local time.
  static std::chrono::system_clock::time_point localCurrentTime();
  // The link to open for an update: downloadUrl when it is an http(s) link
  // that may be used, else the store page.
  std::string updateTarget(const std::optional<std::string>& downloadUrl, bool isNewServer, bool checkOpenable) const;

  // The /proc readers behind the usage queries (exposed for tests): the
  // process's user plus system clock ticks from /proc/self/stat, and its
  // resident pages from /proc/self/statm.
  static std::optional<uint64_t> ParseStatCpuTicks(const std::string& stat);
  static std::optional<uint64_t> ParseStatStartTicks(const std::string& stat);
  static std::optional<uint64_t> ParseStatmResidentPages(const std::string& statm);

 private:
  std::string localize(const std::string& key) const;
  platform::UserDefaults& defaults() const;
  platform::MainLoop& loop() const;
  std::string storePage() const;
  std::optional<EditionInfo> edition() const;
  std::optional<std::string> readProc(const std::string& path) const;

  Environment env_;
  // The previous CPU sample: process ticks and the monotonic time.
  std::optional<std::pair<uint64_t, std::chrono::steady_clock::time_point>> lastCpu_;
};

}  // namespace shell
