// The settings screens' calls over the process's services.
#include <memory>

#include "analytics/agent.h"
#include "bridge/configclient.h"
#include "bridge/meetingfrontmanager.h"
#include "platform/notificationcenter.h"
#include "screens/settings/settingslist.h"
#include "screens/settings/settingsreception.h"
#include "services/features.h"
#include "services/frontservice.h"
#include "services/networkuse.h"
#include "services/storessyncdata.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/appglobals.h"
#include "shell/globalmethods.h"

namespace settings {

namespace {

// The agent pointer may be null, in which case the event is dropped.
void PostUsageEvent(const std::string& name) {
  if (analytics::AnalyticsAgent* agent = services::FrontConfig().agent) agent->PostEvent(name);
}

// Fetches a fresh copy on every call, so the nickname and the anonymous flag below each follow the
// cache as it is when they are asked for.
bridge::LoginParamObj CachedLogin() {
  bridge::LoginParamObj param;
  services::MeetingFrontService::instance()->getCachedLoginParam(&param);
  return param;
}

}  // namespace

// Except for the observer helpers, the lambdas capture nothing and look up their service when
// called. The seam can therefore be built once and still answer with current values.
SettingsSeam SettingsProductSeam() {
  SettingsSeam seam;
  seam.publicLogin = [] { return services::MeetingFrontService::instance()->bPublicLogin(); };
  seam.setAddress = [] { return services::MeetingFrontService::instance()->bSetAddress(); };
  seam.isLogOut = [] { return shell::AppDelegate::Shared().isLogOut; };
  seam.isOnMeetingRoom = [] { return shell::AppDelegate::Shared().isOnMeetingRoom; };
  // Both the service and its local user can be absent; either way the answer is false.
  seam.isListener = [] {
    auto users = services::UsersService::existing();
    auto user = users ? users->localUser() : nullptr;
    return user && user->isListener();
  };
  // Same key as ReceptionProductPorts reads and writes, so the list's detail text follows a choice
  // made on the reception page.
  seam.receptionMode = [] { return services::NetworkConfigUtils::defaults().GetInteger(kReceptionModeKey); };
  seam.cachedNickName = [] { return CachedLogin().strLastNickName; };
  seam.cachedAnonymous = [] { return CachedLogin().bLoginWithUnRegister; };
  seam.watchShowUserInfo = [](std::function<void(bool)> fn) {
    return shell::AppGlobals::shareInstance().watchShowSettingUserInfoView(std::move(fn));
  };
  seam.watchServerLoginStyle = [](std::function<void()> fn) {
    auto& center = platform::NotificationCenter::Default();
    // The observer holds its own copy of fn. The id is captured by the Disposable below, which is
    // how the caller gets the observer removed again.
    const uint64_t id = center.AddObserver(kServerLoginStyleChange, [fn](const platform::Notification&) { fn(); });
    return platform::reactive::Disposable([id] { platform::NotificationCenter::Default().RemoveObserver(id); });
  };
  seam.isStandardEdition = [] { return shell::GlobalMethods::Shared().isKorvanaStand(); };
  seam.accountToken = [] { return bridge::MeetingManagerAdaptor::instance().getAccountAuthentication(); };
  seam.accountWebHost = [] {
    // The default covers only an absent value. A stored host that is not plain passes through here
    // and is refused later by TokenLoginUrl.
    return services::NetworkConfigUtils::defaults().GetString(kAccountWebHostKey).value_or(kDefaultAccountWebHost);
  };
  seam.postEvent = PostUsageEvent;
  return seam;
}

// The read is unchecked: a number outside the known modes is corrected by ReceptionSettingModel,
// not here.
ReceptionPorts ReceptionProductPorts() {
  ReceptionPorts ports;
  ports.read = [] { return services::NetworkConfigUtils::defaults().GetInteger(kReceptionModeKey); };
  ports.write = [](int64_t mode) { services::NetworkConfigUtils::defaults().SetInteger(kReceptionModeKey, mode); };
  // The value sent is empty, so subscribers learn only that something changed and have to read the
  // mode themselves.
  ports.signalSyncData = [] { services::SyncDataManager::sharedInstance().signalSyncData.OnNext({}); };
  ports.postEvent = PostUsageEvent;
  return ports;
}

CallSettingPorts CallSettingProductPorts() {
  CallSettingPorts ports;
  ports.doNotDisturb = [] { return shell::AppDelegate::Shared().isDoNotDisturbInMeeting(); };
  ports.setDoNotDisturb = [](bool on) { shell::AppDelegate::Shared().doNotDisturbInMeeting = on; };
  return ports;
}

}  // namespace settings
