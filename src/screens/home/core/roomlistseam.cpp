// The room list's calls over the process's services.
#include "analytics/agent.h"
#include "bridge/configclient.h"
#include "bridge/meetingfrontmanager.h"
#include "bridge/paasonlineadaptor.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "screens/home/roomlistviewmodel.h"
#include "services/features.h"
#include "services/frontservice.h"
#include "services/networkuse.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/contactcallport.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"

namespace home {

namespace {

std::shared_ptr<services::MeetingFrontService> Front() { return services::MeetingFrontService::instance(); }
std::shared_ptr<bridge::MeetingFrontManager> Web() { return bridge::MeetingFrontManager::instance(); }

std::shared_ptr<bridge::PaasOnlineAdaptor> Paas() {
  auto online = bridge::PresenceOnlineMgr();
  return online ? online->paasOnlineAdaptor() : nullptr;
}

RoomListScreenHooks& ScreenHooks() {
  static RoomListScreenHooks hooks;
  return hooks;
}

}  // namespace

void SetRoomListScreenHooks(RoomListScreenHooks hooks) { ScreenHooks() = std::move(hooks); }

RoomListSeam RoomListProductSeam() {
  RoomListSeam seam;
  seam.main = platform::reactive::MainThreadScheduler();
  seam.background = platform::reactive::BackgroundScheduler();

  seam.bPublicLogin = [] { return Front()->bPublicLogin(); };
  seam.isEnableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  seam.isPaasOnlineReconnecting = [] {
    auto paas = Paas();
    return paas && paas->isPaasOnlineReconnecting();
  };
  seam.meetingStep = [] { return Front()->meetingStep; };
  seam.bLoginByURL = [] { return Front()->bLoginByURL; };
  seam.cleanedDataBeforeURLLogin = [] { return shell::AppDelegate::Shared().cleanedDataBeforeURLLogin; };
  seam.setIsLogOut = [](bool out) { shell::AppDelegate::Shared().isLogOut = out; };

  seam.queryAllMeetingRoomWithCount = [](int32_t count, RoomListSeam::Reply<bridge::tagRoomListObj> reply) {
    Web()->queryAllMeetingRoomWithCount(count, std::move(reply));
  };
  seam.queryAllManagerMeetingRoomWithCount = [](int32_t count, RoomListSeam::Reply<bridge::tagRoomListObj> reply) {
    Web()->queryAllManagerMeetingRoomWithCount(count, std::move(reply));
  };
  seam.queryUserRight = [](RoomListSeam::Reply<bridge::tagUserLevelObj> reply) {
    Web()->queryUserRight(std::move(reply));
  };
  seam.queryUserInfo = [](RoomListSeam::Reply<bridge::tagUserInfoObj> reply) {
    Web()->queryUserInfo(std::move(reply));
  };
  seam.queryMeetingRoomInfo = [](int32_t roomId, RoomListSeam::Reply<bridge::tagRoomDetailInfoObj> reply) {
    Web()->queryMeetingRoomInfo(roomId, std::move(reply));
  };
  seam.removeMeetingRoom = [](int32_t roomId, RoomListSeam::Reply<bridge::tagRespondInfoObj> reply) {
    Web()->removeMeetingRoom(roomId, std::move(reply));
  };
  seam.accessUser = [](const std::string& user, const std::string& password,
                       std::function<void(int64_t, bool, int64_t)> done) {
    Web()->accessUser(user, password,
                      [done](int64_t kind, bool success, int64_t code) { done(kind, success, code); });
  };
  seam.setTimeOutBlock = [](std::function<void()> block) { Web()->setTimeOutBlock(std::move(block)); };
  seam.webLoginout = [] { Web()->loginout(); };
  seam.loginServer = []() -> std::string {
    const services::LoginServerInfo* info = Front()->currentInfo();
    if (!info) return std::string();
    return info->port.empty() ? info->address : info->address + ":" + info->port;
  };
  seam.requestTimeOut = [] { return Web()->mgrTimeOut(); };

  seam.setLastUserLevel = [](uint8_t level) {
    if (auto users = services::UsersService::shareInstance()) users->setLastUserLevel(level);
  };

  seam.cachedLoginRoomID = [] {
    bridge::LoginParamObj param;
    Front()->getCachedLoginParam(&param);
    return param.dwLoginRoomID;
  };
  seam.cachedAccount = [] {
    bridge::LoginParamObj param;
    Front()->getCachedLoginParam(&param);
    return std::pair<std::string, std::string>(param.strLastUserName, param.strUserPassword);
  };
  seam.rewriteCachedLoginParam = [](int32_t loginType, std::optional<bool> unRegister) {
    auto front = Front();
    bridge::LoginParamObj param;
    front->getCachedLoginParam(&param);
    param.nUserLoginType = loginType;
    if (unRegister) param.bLoginWithUnRegister = *unRegister;
    front->saveLoginParam2Cache(param);
  };

  seam.fetchNetFeature = [] { return Front()->fetchNetFeature(); };
  seam.joinMeetingWithRoomInfo = [](const bridge::TagRoomInfoObj& room, bool containLoginRoomID) {
    return Front()->joinMeetingWithRoomInfo(room, containLoginRoomID, std::nullopt);
  };
  seam.inputMeetingPassword = [](const std::string& password) { Front()->inputMeetingPassword(password); };
  seam.cancelStartup = [] { Front()->cancelStartup(); };
  seam.startupSuccess = [] { Front()->startupSuccess(); };
  seam.clearMark = [] { Front()->clearMark(); };
  seam.setMeetingStep = [](uint64_t step) {
    auto front = Front();
    if (services::LoginServerInfo* info = front->currentInfo()) info->meetingStep = step;
    front->loginInfoDidChange();
  };
  seam.paasLogout = [] {
    if (auto paas = Paas()) paas->logout();
  };

  seam.setDefault = [](const std::string& key, const std::string& value) {
    platform::UserDefaults::Standard().SetString(key, value);
  };
  seam.postEvent = [](const std::string& name) {
    if (analytics::AnalyticsAgent* agent = services::FrontConfig().agent) agent->PostEvent(name);
  };
  seam.postNotification = [](const std::string& name) { platform::NotificationCenter::Default().Post(name); };
  seam.text = [](const std::string& key) { return shell::LocalizedStrings::CommonString(key); };

  seam.route = [](const std::string& path) {
    if (const auto& route = ScreenHooks().route)
      route(path);
    else
      shell::Router::instance().open(path);
  };
  seam.showBusy = [](bool busy) {
    if (const auto& show = ScreenHooks().showBusy) show(busy);
  };
  seam.showCancellableBusy = [](std::function<void()> onCancel) {
    if (const auto& show = ScreenHooks().showCancellableBusy) return show(std::move(onCancel));
    if (const auto& show = ScreenHooks().showBusy) show(true);
  };
  seam.showAlert = [](const std::string& title, const std::string& message, const std::string& button) {
    if (const auto& show = ScreenHooks().showAlert) show(title, message, button);
  };
  seam.destroyContactCall = [] {
    if (const auto& destroy = ScreenHooks().destroyContactCall) return destroy();
    // The contact-call view model of the sign-in, when there is one.
    if (auto calls = shell::AppDelegate::Shared().contactCallViewModel) calls->destory();
  };
  seam.showLoginRoot = [] {
    if (const auto& show = ScreenHooks().showLoginRoot) show();
  };
  return seam;
}

}  // namespace home
