#include "clientrunner_internal.h"

#include "analytics/agent.h"
#include "analytics/deviceinfo.h"
#include "analytics/kit.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configchanneladapter.h"
#include "bridge/meetingfrontmanager.h"
#include "host/reports.h"
#include "host/roomlines.h"
#include "host/roomwhiteboard.h"
#include "platform/documents.h"
#include "services/avservice.h"
#include "services/dataareaservice.h"
#include "services/features.h"
#include "services/frontadapters.h"
#include "services/frontservice.h"
#include "services/localfeatureparams.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"

namespace host {

namespace {

// A throttled sort of the participant list runs this long after the burst
// that asked for it; "/users" waits for it to show the sorted order.
constexpr uint32_t kHostUsersSortWaitMs = 400;

std::string HostNetworkTipText(int64_t tip) {
  switch (tip) {
    case services::kNeverNetworkConfigTips:
      return "network use is set to never: meeting media is not received";
    case services::kWWWiFiSwitchToWWANTips:
      return "now on the cellular network: meeting media uses mobile data";
    case services::kOWEnterWithWWANTips:
      return "not on Wi-Fi and network use is Wi-Fi only: meeting media is not received";
    case services::kOWWiFiSwitchToWWANTips:
      return "moved to the cellular network and network use is Wi-Fi only: meeting media is not received";
    case services::kOWWWANSwithToWiFiTips:
      return "back on Wi-Fi: meeting media is received again";
    default:
      return "tip " + std::to_string(tip);
  }
}

}  // namespace

// ---- the program's start-up: the app services behind the bridge

void ClientRunner::StartAppServices() {
  if (appServices_) return;
  appServices_ = true;
  // Joining by --server alone: the web service the configuration centre
  // names is trusted through --web-ca too (the sign-in's web client has its
  // own, from --web-config).
  if (!options_.demo() && !options_.web() && !options_.webCa.empty()) {
    bridge::MeetingFrontManager::instance()->initManagerWithFile(
        platform::DocumentsFolder() + services::kMeetingMgrCfgName, kWebLanguageId, options_.webCa);
  }
  const std::shared_ptr<services::MeetingFrontService> front = services::MeetingFrontService::instance();
  // The web client asks the front service whether the public service is in
  // use, and the network-use setting whether the device may go online.
  auto web = std::make_shared<services::FrontWebClientServices>(front);
  web->enableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  bridge::SetWebClientServices(std::move(web));
  const std::shared_ptr<bridge::MeetingInsideManager>& hub = bridge::MeetingInsideManager::instance();
  hub->setLoginServices(std::make_shared<services::FrontMeetingLoginFront>(front),
                        std::make_shared<services::FrontAppOpenSource>());
  // The local features' conditions name the device as the usage reports
  // describe it, with the reports' device id while they run.
  analytics::AnalyticsAgent* agent = reports_ && reports_->Kit() ? reports_->Kit()->agent() : nullptr;
  bridge::SetLocalFeatureParamsSource(std::make_shared<services::DeviceFeatureParams>(
      std::make_shared<const analytics::DeviceFacts>(analytics::DeviceEnvironment::System()),
      [agent]() -> std::string { return agent ? agent->GetZulqUDID() : std::string(); }));
  services::FrontConfigServices config;
  config.agent = agent;
  services::SetFrontConfigServices(std::move(config));
  // The room hub keeps the in-meeting services' users current and answers
  // from their audio and video service; each room makes its own services.
  services::InstallRoomServices(hub);
  services::InstallAVService(*hub);
  // The whiteboard side of the data area reads the room's layout and the
  // network-use setting of the services of the room it is made in.
  services::DataAreaLinks& links = services::DataAreaServiceLinks();
  links.setActiveDataType = [](int32_t type) {
    if (auto room = services::MeetingRoomService::existing()) room->layoutModel().activeDataType.set(type);
  };
  links.networkSettingReceive = [] { return services::NetworkUseService::shareInstance()->observeNetworkSettingReceive(); };
}

void ClientRunner::StopAppServices() {
  if (!appServices_) return;
  appServices_ = false;
  EndRoomServices();
  ReleaseAgentLinks();
}

void ClientRunner::ReleaseAgentLinks() {
  // Nothing of the usage reports is reached after they stop.
  bridge::SetLocalFeatureParamsSource(nullptr);
  services::SetFrontConfigServices({});
}

bridge::MeetingRoomStateAdaptor* ClientRunner::RoomAdaptor() const {
  const std::shared_ptr<services::MeetingRoomService> room = services::MeetingRoomService::existing();
  return room ? room->adaptor_MeetingRoomState() : nullptr;
}

void ClientRunner::StartWebReachability() {
  if (webReachability_ || !webFront_) return;
  std::weak_ptr<bridge::MeetingFrontManager> web = webFront_;
  webReachability_ = services::WebClientReachability::Start(nullptr, [web](bool reachable) {
    if (auto front = web.lock()) front->setNetState(reachable);
  });
}

void ClientRunner::StopWebReachability() { webReachability_.reset(); }

// ---- the in-meeting services

void ClientRunner::EnterRoomServices() {
  // The room's services are made with the room: the participant list is
  // shown, so it sorts.
  roomServices_ = true;
  roomAVService_ = true;
  services::MeetingRoomService::shareInstance();
  // The hub adds those who enter from now on; those already in the room
  // (this client too) are listed from the room's user list.
  const std::shared_ptr<services::UsersService> users = services::UsersService::shareInstance();
  std::vector<bridge::RoomUserInfoObj> present;
  if (const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr) userMgr->getUserList(&present);
  for (const bridge::RoomUserInfoObj& user : present) users->addUser(&user);
  users->setNeedSort(true);
  users->sortUserList();
  services::AVService::sharedInstance();
  const std::shared_ptr<services::NetworkUseService> networkUse = services::NetworkUseService::shareInstance();
  networkTips_ = networkUse->observeNetWorkSettingTips()
                     .Skip(1)
                     .DeliverOnMainThread()
                     .Subscribe([this](const int64_t& tip) { OnNetworkTip(tip); });
  networkUse->monitorReachabilityStatusChange();
  // Entering is where the meeting's media would first be received: the
  // setting is checked against the connection of the moment.
  networkUse->judgeNetworkAvailable();
}

void ClientRunner::OnNetworkTip(int64_t tip) {
  if (tip == services::kNoNetworkTip || (phase_ != Phase::kInRoom && phase_ != Phase::kLeaving)) return;
  PrintLine("network tip: " + HostNetworkTipText(tip));
}

void ClientRunner::LeaveRoomAVService() {
  if (!roomAVService_) return;
  roomAVService_ = false;
  if (auto av = services::AVService::sharedInstance()) av->destory();
}

void ClientRunner::EndRoomDataAndAV() {
  if (!roomServices_) return;
  if (roomWhiteboard_) {
    roomWhiteboard_->Stop();
  } else if (auto data = services::DataAreaService::current()) {
    data->destroy();
  }
  LeaveRoomAVService();
}

void ClientRunner::EndRoomServices() {
  // The meeting's services go in the order the meeting screen ends them:
  // data area, audio and video, users, room, network use.
  if (!roomServices_) return;
  EndRoomDataAndAV();
  roomServices_ = false;
  services::UsersService::destroy();
  services::MeetingRoomService::destroy();
  networkTips_.Dispose();
  services::NetworkUseService::shareInstance()->destroy();
}

void ClientRunner::PrintUsers() {
  const std::shared_ptr<services::UsersService> users = services::UsersService::existing();
  if (!users) return PrintLine("users: none");
  // A sort on its way shows the order it makes.
  if (users->delayedSortPending()) {
    platform::MainLoop::Main().PostDelayed(kHostUsersSortWaitMs, [this] {
      if (phase_ == Phase::kInRoom) PrintUsers();
    });
    return;
  }
  const services::UserList& list = users->usersList();
  PrintLine("users: " + std::to_string(list.size()));
  for (const std::shared_ptr<services::BaseUser>& user : list) {
    const auto userId = static_cast<uint32_t>(user->userInfo.dwUserID);
    PrintLine("  " + UserName(userId) + (userId == localUserId_ ? " (you)" : "") + ": " +
              RolesText(user->userInfo.bUserRight, user->userInfo.bDataState));
  }
}

}  // namespace host
