// The main view model over the meeting's own services.
#include <memory>
#include <utility>

#include "analytics/agent.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/paasonlineadaptor.h"
#include "bridge/useronlineadaptor.h"
#include "platform/userdefaults.h"
#include "screens/room/meetingmainviewmodel.h"
#include "screens/room/toolbarmodel.h"
#include "services/avservice.h"
#include "services/dataareaservice.h"
#include "services/features.h"
#include "services/frontservice.h"
#include "services/hardwaremanager.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/appglobals.h"
#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"

namespace room {

namespace {

// Follows the presence manager to its paas adaptor and on to the user adaptor. If either of the
// first two is null the result is null, which setInMeeting and setOutMeeting take as nothing to
// report.
std::shared_ptr<bridge::UserOnlineAdaptor> UserOnline() {
  std::shared_ptr<bridge::PresenceOnlineMgrAdaptor> online = bridge::PresenceOnlineMgr();
  if (!online) return nullptr;
  std::shared_ptr<bridge::PaasOnlineAdaptor> paas = online->paasOnlineAdaptor();
  return paas ? paas->userOnlineAdaptor() : nullptr;
}

// Holds no data of its own: methods look up the shared service they need at the moment of the call
// and pass the request on. State lives in those services, while the answer for an absent user, AV
// service or agent is chosen here, method by method.
class RoomServices : public MeetingMainServices {
 public:
  void addLocalUser() override {
    auto users = services::UsersService::shareInstance();
    // addUser gets the address of this local copy, which is valid only until the method returns.
    const bridge::RoomUserInfoObj info = users->localUserInfo();
    users->addUser(&info);
  }
  // Gives a snapshot of the user's record, so the caller must ask again to see later changes.
  // Without a local user the result is nullopt rather than a record of zeros.
  std::optional<MeetingLocalUser> localUser() override {
    std::shared_ptr<services::BaseUser> user = LocalBaseUser();
    if (!user) return std::nullopt;
    const bridge::RoomUserInfoObj& info = user->userInfo;
    MeetingLocalUser local;
    local.userId = info.dwUserID;
    local.userRight = info.bUserRight;
    local.dataState = info.bDataState;
    local.audioState = info.audioChannel.bState;
    local.videoOpen = user->isVideoOpen();
    local.nickName = info.strNickName;
    local.userName = info.strUserName;
    return local;
  }
  // A live stream taken from the toolbar's sources, unlike the dataState in localUser(), which is
  // read once.
  platform::reactive::Observable<int64_t> localDataState() override { return ServiceToolBarSources().dataState(); }
  void openLocalUserVideo() override {
    // The shared pointer keeps the user alive through the call. With no local user the request is
    // dropped, as in the two methods that follow.
    if (auto user = LocalBaseUser()) user->openUserVideo();
  }
  void closeLocalUserVideo() override {
    if (auto user = LocalBaseUser()) user->closeUserVideo();
  }
  void applyMainSpeaker() override {
    if (auto user = LocalBaseUser()) user->applyMainSpeaker();
  }

  int64_t productType() override { return Room()->productType(); }
  int64_t mainViewLayout() override { return Room()->layoutModel().mainViewLayout.get(); }
  void setMainViewLayout(int64_t layout) override { Room()->layoutModel().mainViewLayout.set(layout); }
  void setVideoAreaDisply(int64_t display) override { Room()->layoutModel().videoAreaDisply.set(display); }
  void localMainSpeakerBroadcastLayout() override { Room()->localMainSpeakerBroadcastLayout(); }
  MeetingRoomFacts currentRoom() override {
    const bridge::RoomInfoObj& info = Room()->currentRoomInfo();
    return MeetingRoomFacts{info.dwCompanyID, info.dwRoomID, info.strRoomName};
  }
  std::string clientVersion() override { return Room()->clientCongfig().strClientVersion; }

  bool displayingLocalVideo() override {
    auto av = services::AVService::sharedInstance();
    return av && av->displayingLocalVideo;
  }
  // The flag is stored before the change is announced, so a subscriber that reads it back gets the
  // new value. The announcement goes out even when the value is the same as before, but not when
  // there is no AV service.
  void setDisplayingLocalVideo(bool displaying) override {
    auto av = services::AVService::sharedInstance();
    if (!av) return;
    av->displayingLocalVideo = displaying;
    AVSwitchesChanged().OnNext({});
  }
  void closeLocalVideo() override {
    // Only emits the close request; displayingLocalVideo is not changed here.
    if (auto av = services::AVService::sharedInstance()) av->closeLocalVideoSignal.OnNext({});
  }
  int64_t localCameraType() override {
    auto av = services::AVService::sharedInstance();
    // Zero also stands for a missing AV service, so a caller can't tell that case from a camera
    // type of 0.
    return av ? av->localCameraType : 0;
  }

  void closeAllWhiteboards() override { services::DataAreaService::instance()->localCloseAllWBSignal.OnNext({}); }

  bool isSupportKVPLogin() override { return services::MeetingFrontService::instance()->isSupportKVPLogin(); }
  void setInMeeting() override {
    if (auto online = UserOnline()) online->setInMeeting();
  }
  void setOutMeeting() override {
    if (auto online = UserOnline()) online->setOutMeeting();
  }
  bool getCachedLoginParam(bridge::LoginParamObj* param) override {
    return services::MeetingFrontService::instance()->getCachedLoginParam(param);
  }
  void saveLoginParam2Cache(bridge::LoginParamObj param) override {
    services::MeetingFrontService::instance()->saveLoginParam2Cache(std::move(param));
  }
  void monitorReachabilityStatusChange() override {
    services::NetworkUseService::shareInstance()->monitorReachabilityStatusChange();
  }
  bool judgeNetworkAvailable() override {
    return services::NetworkUseService::shareInstance()->judgeNetworkAvailable();
  }

  bool checkCamera() override { return services::MeetingHardwareManager::instance()->checkCamera(); }
  bool checkMicphone() override { return services::MeetingHardwareManager::instance()->checkMicphone(); }
  void setAccessToCamera(bool access) override {
    services::MeetingHardwareManager::instance()->setAccessToCamera(access);
  }
  void setAccessToMicrophone(bool access) override {
    services::MeetingHardwareManager::instance()->setAccessToMicrophone(access);
  }

  void postEvent(const std::string& name) override {
    // The agent is read from the configuration for each event. While there is none, events are
    // dropped, not queued.
    if (analytics::AnalyticsAgent* agent = services::FrontConfig().agent) agent->PostEvent(name);
  }
  std::string appKey() override { return shell::GlobalMethods::Shared().getAppkey(); }
  std::function<void(analytics::LocalFeatureJSONModel&)> deviceInfoUploader() override {
    analytics::AnalyticsAgent* agent = services::FrontConfig().agent;
    // An empty function means there is no agent to upload through. The caller must test for it,
    // since calling an empty std::function throws std::bad_function_call.
    if (agent == nullptr) return {};
    // Runs on a worker: the usage reports may stop meanwhile.
    return agent->DeviceInfoUploader();
  }

  void setOnMeetingRoom(bool onMeetingRoom) override { shell::AppDelegate::Shared().isOnMeetingRoom = onMeetingRoom; }
  void saveRunInfo() override { services::RoomServicesHub()->saveRunInfo(); }
  void writeLoginState() override { services::RoomServicesHub()->writeLoginState(); }
  void deleteLoginState() override { services::RoomServicesHub()->deleteLoginState(); }
  // Writes to the app-wide globals and leaves the room's layout model alone; setMainViewLayout
  // changes that one.
  void setFirstMainViewLayout(uint64_t layout) override {
    shell::AppGlobals::shareInstance().firstMainViewLayout = layout;
  }

  platform::UserDefaults& defaults() override { return platform::UserDefaults::Standard(); }
  std::string commonString(const std::string& key) override { return shell::LocalizedStrings::CommonString(key); }
  std::shared_ptr<services::RoomTimer> timer() override { return services::CurrentRoomTimer(); }

 private:
  static std::shared_ptr<services::MeetingRoomService> Room() { return services::MeetingRoomService::shareInstance(); }
  // Callers hold the returned pointer while they use the user, so the object outlives its removal
  // from the users service during that time.
  static std::shared_ptr<services::BaseUser> LocalBaseUser() {
    return services::UsersService::shareInstance()->localUser();
  }
};

}  // namespace

// Each call makes a new object. As the class has no data members, two of them behave alike.
std::shared_ptr<MeetingMainServices> RoomMeetingMainServices() { return std::make_shared<RoomServices>(); }

}  // namespace room
