/*
 * Runs the application's start sequence and chooses between the new-version guide and the sign-in
 * screen. didFinishLaunching resets the state on the shared AppDelegate and drives everything else
 * through LaunchPorts, in an order later steps rely on: the data container before the device id,
 * the sign-in root before the version check, analytics before the launch event and the crash
 * upload. CheckNewVersion compares the bundle version with the one kept in the user defaults.
 */
#include "shell/app/launch.h"

#include <utility>

#include "bridge/configother.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/reactive/subject.h"
#include "platform/userdefaults.h"
#include "shell/appdelegate.h"

namespace shell::app {

AppLaunch::AppLaunch(AppDelegate& delegate, LaunchPorts& ports, platform::UserDefaults& defaults)
    : delegate_(delegate), ports_(ports), defaults_(defaults) {}

bool AppLaunch::didFinishLaunching() {
  ports_.setStatusBarPortrait();
  // (The crash-report service client of the store builds is not part of
  // this program.)
  ports_.setLogLevel(ports_.appLogLevel());
  ports_.registerNotification();
  ports_.setLocalDirPath(ports_.documentsFolder());
  ports_.initDataContainer();  // a missing configuration does not stop the launch
  // SystemLaunchPorts writes the id into the core's config object and drops it if there is none,
  // so this stays after initDataContainer.
  ports_.setDeviceID(ports_.analyticsDeviceId());
  delegate_.noneConfStateAdaptor = ports_.makeNoneStateAdaptor();

  delegate_.isLogOut = true;
  delegate_.isAppActived = true;
  delegate_.shouldRotate = false;
  delegate_.isSignInNotification = false;
  delegate_.isOnMeetingRoom = false;
  delegate_.doNotDisturbInMeeting = true;

  if (!ports_.supportCurrentLanguage()) ports_.switchLanguage("en");
  ports_.redirectLogToDocumentFolder();

  delegate_.openWithUrl = false;
  delegate_.openByLink = false;
  delegate_.openByApps = false;
  delegate_.cleanedDataBeforeURLLogin = true;

  delegate_.signalActive = std::make_shared<platform::reactive::BehaviorSubject<bool>>(true);
  delegate_.signalActive->OnNext(true);
  delegate_.signInActive = std::make_shared<platform::reactive::Subject<platform::reactive::Unit>>();

  // The timer's function holds this object's address, so the object has to live as long as the
  // ports keep ticking.
  ports_.scheduleRepeating(kIdleTimerSeconds, [this] { disableIdleTimer(); });
  ports_.createWindow("ffffff");
  ports_.registerRoutes();
  ports_.createSignInRoot();
  CheckNewVersion();
  ports_.pushPrivacyHint();
  ports_.styleLoadingView(LoadingViewStyle{});

  bridge::tagOEMInfoObj oem;
  ports_.readOemInfo(&oem);
  ports_.syncOemInfo(oem);

  ports_.initFrontManager();
  ports_.checkLocalConfig();
  // Counts the network as reachable until the observer below reports a status.
  ports_.setNetState(true);
  LaunchPorts* ports = &ports_;
  ports_.startReachability([ports](ReachabilityStatus s) { ports->setNetState(NetStateForReachability(s)); });

  AnalyticsStart analytics;
  analytics.appKey = ports_.appKey();
  analytics.policy = 0;
  analytics.serverUrl = ports_.analyticsLink();
  analytics.appVersion = ports_.productVersion();
  analytics.handleException = false;
  ports_.startAnalytics(analytics);

  ports_.startCrashReporter();
  ports_.postEvent(kLaunchEvent);
  ports_.crashUpload();
  return true;
}

// With "1.0" stored and bundle "1.1" the guide opens and "1.1" is stored; the next launch finds
// them equal and goes straight to sign-in. Nothing stored counts as a new version.
void AppLaunch::CheckNewVersion() {
  const std::string bundle = ports_.bundleVersion();
  const auto stored = defaults_.GetString(kBundleVersionKey);
  if (stored && *stored == bundle) {
    ports_.showSignInRoot();
    return;
  }
  GuideModel model;
  model.pages = {{"LauncherGuide0", ports_.localizedString("newFeature_title0"), ""},
                 {"LauncherGuide1", ports_.localizedString("newFeature_title1"), ""}};
  model.pageCount = 2;
  model.buttonTitle = ports_.localizedString("start");
  LaunchPorts* ports = &ports_;
  // The block is run from the guide's button; the sign-in root follows on
  // the next turn of the window program's loop.
  model.buttonBlock = [ports] { ports->showSignInRoot(); };
  ports_.showGuide(std::move(model));
  // Stored once the guide is shown, without waiting for its button. An empty version is not
  // stored, so it cannot replace a real one.
  if (!bundle.empty()) defaults_.SetString(kBundleVersionKey, bundle);
}

}  // namespace shell::app
