/*
 * Carries out the launch sequence's ports on the running system by forwarding calls to the core,
 * the shell's global services and the platform. The core is reached through one shared container,
 * and calls that go through its config do nothing or return false when there is none. The
 * analytics kit is state shared between calls: postEvent and crashUpload have an effect only after
 * startAnalytics succeeded. The timers and the reachability observer run on after the call that
 * set them up, until the destructor stops them.
 */
#include "shell/app/systemports.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "analytics/agent.h"
#include "analytics/deviceinfo.h"
#include "analytics/kit.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configadaptor.h"
#include "bridge/configclient.h"
#include "bridge/configother.h"
#include "bridge/loginstateadaptors.h"
#include "bridge/meetingfrontmanager.h"
#include "bridge/paasonlineadaptor.h"
#include "diaglog/logmanager.h"
#include "diaglog/logzip.h"
#include "diaglog/reportxml.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/network/reachability.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "screens/signin/privateserverstore.h"
#include "services/frontservice.h"
#include "services/roomservice.h"
#include "services/shellstandins.h"
#include "shell/app/crashreporter.h"
#include "shell/app/crashupload.h"
#include "shell/app/logredirect.h"
#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"
#include "platform/desktopnotifier.h"

namespace shell::app {
namespace {

// The analytics kit's agent as the crash upload sees it.
class KitCrashAgent : public CrashAgent {
 public:
  // A null agent is allowed: calls are then dropped and lastCrashLog returns nothing.
  explicit KitCrashAgent(analytics::AnalyticsAgent* agent) : agent_(agent) {}
  void setCustomCrashInfo(const std::string& name, const std::string& reason, const std::string& stack) override {
    if (agent_) agent_->SetCustomCrashInfo(name, reason, stack);
  }
  std::optional<std::string> lastCrashLog() override {
    return agent_ ? agent_->LastCrashLog() : std::nullopt;
  }
  void setLastCrashDownLink(const std::optional<std::string>& link) override {
    if (agent_) agent_->SetLastCrashDownLink(link);
  }
  void postCrashInfoToAnalyze() override {
    // The post may wait for its link; it runs on the agent's worker.
    if (agent_) agent_->PostCrashInfoInBackground();
  }

 private:
  // Borrowed from the kit, so this object has to go before the kit does.
  analytics::AnalyticsAgent* agent_;
};

bridge::ConfDataContainerAdaptor* Core() { return bridge::ConfDataContainerAdaptor::getInstance(); }

}  // namespace

// The repeating timers: each re-arms itself while the ports live.
struct SystemLaunchPorts::Timers {
  // Cleared first in the destructor. Ticks hold this struct weakly, so a tick already posted stops
  // whether it finds the flag cleared or the struct gone.
  bool alive = true;
};

// The shell services are registered before URLLogin is built. URLLogin receives *this while the
// constructor is still running, so the members initialised above have to be in place by then.
SystemLaunchPorts::SystemLaunchPorts(AppDelegate& delegate, URLLoginScreens& screens, SystemPortsOptions options)
    : options_(std::move(options)),
      noneStateReceiver_(std::make_shared<bridge::NoneStateDelegate>()),
      timers_(std::make_shared<Timers>()) {
  if (!options_.randomDigits) options_.randomDigits = [](int n) { return GlobalMethods::randomNumberStringWithLength(n); };
  services::Shell().strings = std::make_shared<services::ShellLocalizedStrings>();
  services::Shell().globalMethods = std::make_shared<services::ShellGlobalMethods>();
  urlLogin_ = std::make_unique<URLLogin>(delegate, screens, *this, platform::UserDefaults::Standard(),
                                         platform::NotificationCenter::Default(), platform::MainLoop::Main(),
                                         options_.urlLogin);
}

SystemLaunchPorts::~SystemLaunchPorts() {
  // Timers and the network observer stop first, since their callbacks lead back to these ports.
  // Then the upload goes before the agent it refers to, and that agent before the kit it was built
  // from.
  timers_->alive = false;
  if (reachabilityObserver_) platform::network::ReachabilityMonitor::Shared()->RemoveObserver(reachabilityObserver_);
  crashUpload_.reset();
  crashAgent_.reset();
  kit_.reset();
}

bool SystemLaunchPorts::supportCurrentLanguage() { return LocalizedStrings::Instance().SupportsCurrentLanguage(); }

void SystemLaunchPorts::switchLanguage(const std::string& code) { LocalizedStrings::Instance().OnLanguage(code); }

std::string SystemLaunchPorts::localizedString(const std::string& key) { return LocalizedStrings::CommonString(key); }

// True whatever ReadOemInfo does; the launch ignores the result and passes the object on to
// syncOemInfo.
bool SystemLaunchPorts::readOemInfo(bridge::tagOEMInfoObj* oem) {
  LocalizedStrings::Instance().ReadOemInfo(oem);
  return true;
}

std::string SystemLaunchPorts::appKey() { return GlobalMethods::Shared().getAppkey(); }

std::string SystemLaunchPorts::analyticsLink() { return GlobalMethods::Shared().getZulqLink(); }

std::string SystemLaunchPorts::productVersion() { return GlobalMethods::Shared().productVersion(); }

void SystemLaunchPorts::pushPrivacyHint() { GlobalMethods::Shared().pushPrivacyHint(); }

// A version given in the options replaces the bundle's own. CheckNewVersion compares this text, so
// changing it brings the guide up again.
std::string SystemLaunchPorts::bundleVersion() {
  return options_.version.empty() ? GlobalMethods::Shared().environment().bundle.bundleVersion : options_.version;
}

uint32_t SystemLaunchPorts::appLogLevel() { return diaglog::LogManager::Level(); }

void SystemLaunchPorts::setLogLevel(uint32_t level) { diaglog::LogManager::SetLevel(level); }

// A refusal is only logged; the launch goes on.
void SystemLaunchPorts::registerNotification() {
  const bool granted = platform::Notifier().RequestPermission();
  KV_APP_LOG_INFO("%s", granted ? "notification center open success" : "notification center open failed");
}

void SystemLaunchPorts::postNotification(const std::string& name) {
  platform::NotificationCenter::Default().Post(name);
}

std::string SystemLaunchPorts::documentsFolder() { return platform::DocumentsFolder(); }

void SystemLaunchPorts::setLocalDirPath(const std::string& path) { Core()->str_localDirPath = path; }

bool SystemLaunchPorts::initDataContainer() { return Core()->initDataContainer(); }

std::string SystemLaunchPorts::analyticsDeviceId() {
  if (kit_ && kit_->agent()) return kit_->agent()->GetZulqUDID();
  // The kit starts later in the launch; the id lives in the same secret
  // store the kit reads, so this is the id it reports.
  return analytics::StoredZulqUDID(platform::DocumentsFolder());
}

// An empty id leaves the config's present one untouched.
void SystemLaunchPorts::setDeviceID(const std::string& id) {
  if (!id.empty() && Core()->config) Core()->config->SetDeviceID(id);
}

// The adaptor gets a weak pointer, so noneStateReceiver_ is the owner that keeps the receiver
// alive.
std::shared_ptr<bridge::NoneStateAdaptor> SystemLaunchPorts::makeNoneStateAdaptor() {
  // The state's only callback (enter the login view) has nothing to do in
  // the application: the receiver ignores it.
  return std::make_shared<bridge::NoneStateAdaptor>(std::weak_ptr<bridge::NoneStateDelegate>(noneStateReceiver_));
}

void SystemLaunchPorts::redirectLogToDocumentFolder() {
  if (!options_.redirectOutput) return;
  // On failure standard error has not been switched yet, so the message still reaches the old
  // output.
  std::string error;
  if (RedirectLogToDocumentFolder(platform::DocumentsFolder(), std::time(nullptr), &error).empty())
    std::fprintf(stderr, "%s\n", error.c_str());
}

// The first run comes after one full interval, and the next is posted after fn returns, so the
// time fn takes adds to the period. 0.5 seconds gives 500 ms; zero or less gives 1 ms.
void SystemLaunchPorts::scheduleRepeating(double seconds, std::function<void()> fn) {
  const uint32_t ms = seconds <= 0 ? 1 : static_cast<uint32_t>(seconds * 1000);
  std::weak_ptr<Timers> weak = timers_;
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [weak, ms, fn = std::move(fn), self = std::weak_ptr<std::function<void()>>(tick)] {
    auto timers = weak.lock();
    if (!timers || !timers->alive) return;
    fn();
    // The function refers to itself weakly, as a strong pointer would be a cycle that is never
    // freed. The posted task is the owner: once a tick returns without posting again, the function
    // goes with it.
    if (auto again = self.lock()) platform::MainLoop::Main().PostDelayed(ms, [again] { (*again)(); });
  };
  platform::MainLoop::Main().PostDelayed(ms, [tick] { (*tick)(); });
}

void SystemLaunchPorts::syncOemInfo(const bridge::tagOEMInfoObj& oem) {
  auto config = Core()->config;
  // Writes only when the stored information differs, which spares a write on launches with
  // unchanged values.
  if (config && !config->IsEqualOEMInfo(&oem)) config->WriteOEMInfoParam(&oem);
}

void SystemLaunchPorts::checkLocalConfig() { urlLogin_->checkLocalConfig(); }

void SystemLaunchPorts::setNetState(bool reachable) { bridge::MeetingFrontManager::instance()->setNetState(reachable); }

void SystemLaunchPorts::startReachability(std::function<void(ReachabilityStatus)> onChange) {
  auto monitor = platform::network::ReachabilityMonitor::Shared();
  // A second call replaces the first observer, so one change is not reported twice.
  if (reachabilityObserver_) monitor->RemoveObserver(reachabilityObserver_);
  reachabilityObserver_ = monitor->AddObserver([onChange = std::move(onChange)](platform::network::ReachabilityStatus s) {
    switch (s) {
      case platform::network::kNotReachable: return onChange(ReachabilityStatus::kNotReachable);
      case platform::network::kReachableViaWWAN: return onChange(ReachabilityStatus::kMobile);
      case platform::network::kReachableViaWiFi: return onChange(ReachabilityStatus::kWiFi);
      // A status without a counterpart here is passed on as unknown rather than dropped.
      default: return onChange(ReachabilityStatus::kUnknown);
    }
  });
}

// A failed start is printed and the launch goes on. Dropping kit_ then makes postEvent and
// crashUpload skip their work, and analyticsDeviceId read the stored id instead.
void SystemLaunchPorts::startAnalytics(const AnalyticsStart& start) {
  analytics::KitSettings settings;
  settings.appKey = start.appKey;
  settings.policy = start.policy;
  settings.serverUrl = start.serverUrl;
  settings.appVersion = start.appVersion;
  settings.caFile = options_.analyticsCaFile;
  kit_ = std::make_unique<analytics::AnalyticsKit>();
  std::string error;
  if (!kit_->Start(settings, &error)) {
    std::fprintf(stderr, "analytics: %s\n", error.c_str());
    kit_.reset();
  }
}

void SystemLaunchPorts::startCrashReporter() {
  std::string error;
  if (!CrashReporter::Start(CrashReporter::DumpFolder(), &error)) std::fprintf(stderr, "%s\n", error.c_str());
}

void SystemLaunchPorts::stopCrashReporter() { CrashReporter::Stop(); }

void SystemLaunchPorts::postEvent(const std::string& name) {
  if (kit_ && kit_->agent()) kit_->agent()->PostEvent(name);
}

void SystemLaunchPorts::crashUpload() {
  // Needs both a server to send to and a running kit; otherwise the call does nothing.
  if (options_.reportServer.host.empty() || !kit_ || !kit_->agent()) return;
  // The old upload refers to the old agent, so it goes before crashAgent_ is replaced.
  crashUpload_.reset();
  crashAgent_ = std::make_unique<KitCrashAgent>(kit_->agent());
  CrashUploadSettings settings;
  settings.documents = platform::DocumentsFolder();
  settings.dumpFolder = CrashReporter::DumpFolder();
  settings.server = options_.reportServer;
  // Captures nothing, so making the package does not depend on the lifetime of these ports.
  settings.createLogPackage = [] {
    diaglog::ReportXml report(diaglog::ReportEnvironment::System());
    report.CreateXml(std::nullopt, std::nullopt, false);
    report.CreateLogDoc();
  };
  settings.randomDigits = options_.randomDigits;
  crashUpload_ = std::make_unique<CrashUpload>(*crashAgent_, platform::UserDefaults::Standard(),
                                               diaglog::FtpUploader::Shared(), platform::MainLoop::Main(),
                                               std::move(settings));
  crashUpload_->start();
}

int SystemLaunchPorts::appStep() { return Core()->getAppStep(); }

void SystemLaunchPorts::exitMeetingRoom() {
  // Only a room that is open has a service to hear it.
  if (auto room = services::MeetingRoomService::existing()) room->exitMeetingRoomSubject.OnNext({});
}

void SystemLaunchPorts::frontManagerExit() { bridge::MeetingFrontManager::instance()->exit(); }

// An online manager of another type, or none, gives a null cast and no logout. willTerminate calls
// this before releaseDataContainer, because the manager is reached through the container.
void SystemLaunchPorts::presenceLogout() {
  auto online = std::dynamic_pointer_cast<bridge::PresenceOnlineMgrAdaptor>(Core()->onlineMgr);
  if (!online) return;
  if (auto paas = online->paasOnlineAdaptor()) paas->logout();
}

void SystemLaunchPorts::releaseDataContainer() { Core()->releaseDataContainer(); }

// Zero also stands for having no current meeting info.
uint64_t SystemLaunchPorts::meetingStep() {
  auto* info = services::MeetingFrontService::instance()->currentInfo();
  return info ? info->meetingStep : 0;
}

void SystemLaunchPorts::frontManagerLoginout() { bridge::MeetingFrontManager::instance()->loginout(); }

// Without a config the result is false, the same as for a failed read, and *param stays as it was.
bool SystemLaunchPorts::readNetParam(bridge::NetworkParamObj* param) {
  auto config = Core()->config;
  return config && config->ReadNetParam(param);
}

bool SystemLaunchPorts::writeNetParam(const bridge::NetworkParamObj& param) {
  auto config = Core()->config;
  return config && config->WriteNetParam(&param);
}

bool SystemLaunchPorts::getConfigLoginParam(bridge::LoginParamObj* param) {
  return services::MeetingFrontService::instance()->getConfigLoginParam(param);
}

void SystemLaunchPorts::saveLoginParam2Cache(const bridge::LoginParamObj& param) {
  services::MeetingFrontService::instance()->saveLoginParam2Cache(param);
}

void SystemLaunchPorts::insertURLLoginInfoWithDic(const URLItems& items, uint64_t serverType) {
  services::MeetingFrontService::instance()->insertURLLoginInfoWithDic(items, serverType);
}

void SystemLaunchPorts::updateCurrentServerAddr(const std::string& address, const std::string& port) {
  services::MeetingFrontService::instance()->updateCurrentServerAddr(address, port);
}

void SystemLaunchPorts::savePrivateServerWithAddress(const std::string& address, const std::string& port) {
  signin::PrivateServerStore::sharedInstance()->savePrivateServerWithAddress(address, port);
}

}  // namespace shell::app
