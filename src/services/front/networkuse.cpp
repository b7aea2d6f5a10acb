/*
 * Decides what the client may do on the present connection by setting the stored network-use
 * choice against the monitor's status. Both are read afresh for each question, from the sources
 * given to useSources or else the process-wide ones, so a change counts at once. Separately, a
 * link object passes reachability changes on to a sink, by default the web client, for as long as
 * it lives.
 */
#include <mutex>

#include "bridge/meetingfrontmanager.h"
#include "platform/network/reachability.h"
#include "platform/userdefaults.h"
#include "services/networkuse.h"

namespace services {

namespace {

// The mutex guards both pointers. The monitor is shared, but defaults is not owned, so the object
// given to useSources must outlive its use here.
struct NetworkUseSources {
  std::mutex mu;
  std::shared_ptr<platform::network::ReachabilityMonitor> monitor;
  platform::UserDefaults* defaults = nullptr;
};

// Never destroyed: a monitor set here is not stopped at exit after the
// main loop its thread posts to has gone.
NetworkUseSources& Sources() {
  static auto* sources = new NetworkUseSources;
  return *sources;
}

int64_t CurrentStatus() { return NetworkConfigUtils::monitor()->Status(); }

}  // namespace

void NetworkConfigUtils::useSources(std::shared_ptr<platform::network::ReachabilityMonitor> monitor,
                                    platform::UserDefaults* defaults) {
  auto& s = Sources();
  std::lock_guard<std::mutex> g(s.mu);
  s.monitor = std::move(monitor);
  s.defaults = defaults;
}

std::shared_ptr<platform::network::ReachabilityMonitor> NetworkConfigUtils::monitor() {
  auto& s = Sources();
  {
    std::lock_guard<std::mutex> g(s.mu);
    // The pointer is copied under the lock, so the caller's monitor stays alive even if useSources
    // replaces it meanwhile.
    if (s.monitor) return s.monitor;
  }
  // Reached with the lock released, so making the shared monitor does not hold up other callers.
  return platform::network::ReachabilityMonitor::Shared();
}

platform::UserDefaults& NetworkConfigUtils::defaults() {
  auto& s = Sources();
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.defaults != nullptr) return *s.defaults;
  }
  return platform::UserDefaults::Standard();
}

int64_t NetworkConfigUtils::networkConfig() { return defaults().GetInteger(kNetworkUseSettingKey); }
bool NetworkConfigUtils::isOnlyWiFiNetworkConfig() { return networkConfig() == kNetworkUseOnlyWiFi; }
bool NetworkConfigUtils::isWiFiAndWWANNetworkConfig() { return networkConfig() == kNetworkUseWiFiAndWWAN; }
bool NetworkConfigUtils::isNeverNetworkConfig() { return networkConfig() == kNetworkUseNever; }
bool NetworkConfigUtils::isEnableInterNet() { return CurrentStatus() != kConnectionNone; }
bool NetworkConfigUtils::isEnableWiFi() { return CurrentStatus() == kConnectionWiFi; }
bool NetworkConfigUtils::isEnableWWAN() { return CurrentStatus() == kConnectionWWAN; }

// Tells whether the setting permits data, not whether there is a connection: with the Wi-Fi-only
// setting and no network at all it is still true.
bool NetworkConfigUtils::isRecieveData() {
  const int64_t setting = networkConfig();
  if (setting == kNetworkUseNever) return false;
  return !(setting == kNetworkUseOnlyWiFi && isEnableWWAN());
}

bool NetworkConfigUtils::isWWEnterWithWWAN() { return isWiFiAndWWANNetworkConfig() && isEnableWWAN(); }
bool NetworkConfigUtils::isOWEnterWithWWAN() { return isOnlyWiFiNetworkConfig() && isEnableWWAN(); }
bool NetworkConfigUtils::isOWEnterWithWWANHint() {
  return isOWEnterWithWWAN() && NetworkConfManager::instance().owEnterWithWWANHint;
}
bool NetworkConfigUtils::isOWCameraClickedHint() {
  return isOWEnterWithWWAN() && NetworkConfManager::instance().cameraBtnClickedHint;
}

// Records 1 for Wi-Fi and 0 for WWAN. Without a connection the earlier value stays, so the last
// usable kind is remembered.
void NetworkConfigUtils::switchBeforeNetworkStyle() {
  const int64_t status = CurrentStatus();
  if (status == kConnectionWiFi)
    NetworkConfManager::instance().switchBeforeStyle = 1;
  else if (status == kConnectionWWAN)
    NetworkConfManager::instance().switchBeforeStyle = 0;
}

NetworkConfManager& NetworkConfManager::instance() {
  static NetworkConfManager manager;
  return manager;
}

// The caller must keep the returned object, since destroying it ends the reports. A missing
// monitor or sink is replaced by the default.
std::unique_ptr<WebClientReachability> WebClientReachability::Start(
    std::shared_ptr<platform::network::ReachabilityMonitor> monitor, Sink sink) {
  if (!monitor) monitor = NetworkConfigUtils::monitor();
  if (!sink) sink = [](bool reachable) { bridge::MeetingFrontManager::instance()->setNetState(reachable); };
  std::unique_ptr<WebClientReachability> link(new WebClientReachability());
  // Sent before the observer is added, so this starting value cannot overwrite a report that the
  // network is gone.
  sink(true);
  link->monitor_ = monitor;
  link->observer_ = monitor->AddObserver(
      [sink](platform::network::ReachabilityStatus s) { sink(s != platform::network::kNotReachable); });
  return link;
}

WebClientReachability::~WebClientReachability() {
  // The link shares ownership of the monitor, so it is still there to be told.
  if (monitor_) monitor_->RemoveObserver(observer_);
}

}  // namespace services
