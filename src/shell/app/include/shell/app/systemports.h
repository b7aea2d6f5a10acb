#pragma once
// The launch's ports as the running program has them: the conference core
// through the bridge, the web client, the front and room services, the app
// log, the analytics kit, the crash reporter and upload, the launch log, the
// reachability monitor and the main loop. The window program derives from
// it for what its window and screens do (the methods left abstract here),
// and gives the URL login its screens. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "diaglog/ftpuploader.h"
#include "shell/app/launch.h"
#include "shell/app/urllogin.h"

namespace analytics {
class AnalyticsKit;
}

namespace shell::app {

class CrashAgent;
class CrashUpload;

struct SystemPortsOptions {
  // The program's version text (the guide is shown once per version); the
  // global methods' bundle version when empty.
  std::string version;
  // Where crash packages go (its host empty: no crash upload).
  diaglog::ReportServer reportServer;
  // The CA file trusted for the analytics service besides the system's.
  std::string analyticsCaFile;
  // Standard output and error go into the launch log of the Documents
  // folder (off for programs whose output is watched).
  bool redirectOutput = true;
  // Eight random digits of a crash package's name (the global methods'
  // when empty).
  std::function<std::string(int)> randomDigits;
  // Options of the URL login (default private server, log).
  URLLoginOptions urlLogin;
};

class SystemLaunchPorts : public LaunchPorts, public URLLoginServices {
 public:
  // screens: the window program's (outlives the ports). Puts the shell's
  // strings and global methods into the services' slots.
  SystemLaunchPorts(AppDelegate& delegate, URLLoginScreens& screens, SystemPortsOptions options);
  ~SystemLaunchPorts() override;

  // The URL login over these ports and the given screens: the program hands
  // every arriving URL to its openURL.
  URLLogin& urlLogin() { return *urlLogin_; }
  // The analytics kit once started (null before).
  analytics::AnalyticsKit* analyticsKit() const { return kit_.get(); }

  // ---- LaunchPorts: the shell's strings and global methods
  bool supportCurrentLanguage() override;
  void switchLanguage(const std::string& code) override;
  std::string localizedString(const std::string& key) override;
  bool readOemInfo(bridge::tagOEMInfoObj* oem) override;
  std::string appKey() override;
  std::string analyticsLink() override;
  std::string productVersion() override;
  // The privacy statement's alert goes through the global methods' alert
  // presenter, which the window program sets.
  void pushPrivacyHint() override;

  // ---- LaunchPorts: the parts the bridge, services and diagnostics give
  uint32_t appLogLevel() override;
  void setLogLevel(uint32_t level) override;
  // Asks the desktop's notifier; the answer is only logged.
  void registerNotification() override;
  void postNotification(const std::string& name) override;
  std::string documentsFolder() override;
  void setLocalDirPath(const std::string& path) override;
  bool initDataContainer() override;
  std::string analyticsDeviceId() override;
  void setDeviceID(const std::string& id) override;
  std::shared_ptr<bridge::NoneStateAdaptor> makeNoneStateAdaptor() override;
  void redirectLogToDocumentFolder() override;
  void scheduleRepeating(double seconds, std::function<void()> fn) override;
  std::string bundleVersion() override;
  void syncOemInfo(const bridge::tagOEMInfoObj& oem) override;
  void checkLocalConfig() override;
  void setNetState(bool reachable) override;
  void startReachability(std::function<void(ReachabilityStatus)> onChange) override;
  void startAnalytics(const AnalyticsStart& start) override;
  void startCrashReporter() override;
  void stopCrashReporter() override;
  void postEvent(const std::string& name) override;
  void crashUpload() override;
  int appStep() override;
  void exitMeetingRoom() override;
  void frontManagerExit() override;
  void presenceLogout() override;
  void releaseDataContainer() override;

  // ---- URLLoginServices
  uint64_t meetingStep() override;
  void frontManagerLoginout() override;
  bool readNetParam(bridge::NetworkParamObj* param) override;
  bool writeNetParam(const bridge::NetworkParamObj& param) override;
  bool getConfigLoginParam(bridge::LoginParamObj* param) override;
  void saveLoginParam2Cache(const bridge::LoginParamObj& param) override;
  void insertURLLoginInfoWithDic(const URLItems& items, uint64_t serverType) override;
  void updateCurrentServerAddr(const std::string& address, const std::string& port) override;
  void savePrivateServerWithAddress(const std::string& address, const std::string& port) override;

 private:
  struct Timers;
  SystemPortsOptions options_;
  std::unique_ptr<URLLogin> urlLogin_;
  std::shared_ptr<bridge::NoneStateDelegate> noneStateReceiver_;
  std::shared_ptr<Timers> timers_;
  uint64_t reachabilityObserver_ = 0;
  std::unique_ptr<analytics::AnalyticsKit> kit_;
  std::unique_ptr<CrashAgent> crashAgent_;
  std::unique_ptr<CrashUpload> crashUpload_;
};

}  // namespace shell::app
