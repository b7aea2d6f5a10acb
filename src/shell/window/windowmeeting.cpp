#include "shell/window/windowmeeting.h"

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "analytics/agent.h"
#include "analytics/deviceinfo.h"
#include "analytics/kit.h"
#include "bridge/clientsupport.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configadaptor.h"
#include "bridge/eventobjects.h"
#include "bridge/meetingfrontmanager.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "bridge/paasonlineadaptor.h"
#include "bridge/roomfileadaptor.h"
#include "servers/conference/confserver.h"
#include "demo/democalls.h"
#include "demo/democollector.h"
#include "demo/demomeeting.h"
#include "demo/demoplatformuser.h"
#include "demo/demoscript.h"
#include "demo/demoweb.h"
#include "host/clientoptions.h"
#include "host/reports.h"
#include "platform/camera/videocapture.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/reactive/observable.h"
#include "platform/resources.h"
#include "platform/userdefaults.h"
#include "servers/platform/platformserver.h"
#include "services/avservice.h"
#include "services/dataareaservice.h"
#include "services/features.h"
#include "services/frontadapters.h"
#include "services/frontservice.h"
#include "services/localfeatureparams.h"
#include "services/networkuse.h"
#include "services/peripheralservice.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/shellstandins.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/window/windowmedia.h"
#include "shell/window/windowprogram.h"

namespace shell::window {

namespace {

using platform::reactive::Error;
using platform::reactive::Observable;
using Unit = platform::reactive::Unit;

// The demo's scripted participant.
constexpr uint32_t kDemoPeerId = demo::DemoScript::kPeerId;
// Audio time the participant plays of the window's microphone before the
// window says he is receiving it.
constexpr uint64_t kDemoHeardMs = 1000;
// The demo account's user name (the room shows it as the local user's).
constexpr const char* kDemoAccountUser = "Guest";
// The demo room's name.
constexpr const char* kDemoRoomName = "Demo room";
// The language the web service answers in.
constexpr int kWindowWebLanguageId = 1033;

// The room the conference core is in or entering (0: none).
uint64_t WindowMeetingCurrentRoom() {
  bridge::RoomInfoObj room;
  if (!bridge::ConfDataContainerAdaptor::getInstance()->getCurrentRoomInfo(&room)) return 0;
  return room.dwRoomID;
}

// The usage reports, started, their lines told as the meeting's.
std::unique_ptr<host::Reports> WindowMeetingReports(const host::Reports::Settings& reporting,
                                                   std::function<void(const std::string&)> line) {
  auto reports = std::make_unique<host::Reports>(
      reporting, [](const std::string&) {}, [line = std::move(line)](const std::string& l) {
        if (line) line(l);
      });
  reports->Start();
  return reports;
}

}  // namespace

// A file removed when its holder goes.
struct WindowMeetingOwnFile {
  std::string path;
  ~WindowMeetingOwnFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

// What the window has seen of the demo's participant, for his script.
struct WindowMeeting::DemoProgram final : demo::DemoScript::Program {
  explicit DemoProgram(WindowMeeting* m) : meeting(m) {}
  bool SeesPeer() override;
  bool SeesPeerAudio() override;
  bool SeesPeerVideo() override;
  bool PeerMediaShown() override;
  uint32_t LocalUserId() override;
  std::string Greeting() override { return "Hello Guest, welcome to the demo room! Type a line to chat."; }
  // The window shows votes: Bob asks his and presents it, unless
  // KORVANA_DEMO_VOTE is "off" (tests of the room without a presenter).
  bool VoteWanted() override;
  // He draws his board and shares his desktop unless KORVANA_DEMO_SHARES is
  // "off" (tests of the room's video layout, which either turns to its data
  // area).
  bool SharesWanted() override;
  void Error(const std::string& line) override {
    if (meeting->callbacks_.line) meeting->callbacks_.line(line);
  }
  WindowMeeting* meeting;
};

struct WindowMeeting::Impl {
  // The demo's CA file for clients in other programs; goes with the
  // meeting.
  WindowMeetingOwnFile demoCaBundle;
  std::unique_ptr<host::Reports> reports;
  std::unique_ptr<demo::DemoMeeting> demo;
  std::unique_ptr<demo::DemoWebService> web;
  // The demo's servers are a private server (the script says so): one
  // host for the configuration centre and the web service.
  bool privateDemo = false;
  std::shared_ptr<services::MeetingFrontService> front;
  std::deque<std::function<void()>> steps;
  platform::reactive::Disposable link;
  // The local features' query, beside the account's sign-in.
  platform::reactive::Disposable side;
  // Alive until Stop: answers that come later (the room list's) find it gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  platform::reactive::Disposable join;
  platform::reactive::Disposable chat;
  platform::reactive::Disposable video;
  platform::reactive::Disposable enter;
  // Others' microphones and shared screens, the room's files and boards.
  platform::reactive::Disposable audio;
  platform::reactive::Disposable share;
  platform::reactive::Disposable files;
  platform::reactive::Disposable boards;
  std::unique_ptr<bridge::RoomFileAdaptor> fileList;
  // Users whose microphone the window said is on; sharers it said share.
  std::set<uint32_t> audioOn;
  std::set<uint32_t> sharing;
  // The demo participant's script and what the window tells it.
  std::unique_ptr<DemoProgram> demoProgram;
  std::unique_ptr<demo::DemoScript> script;
  // Said once per entry: the participant hears and sees the window.
  bool peerHears = false;
  bool peerSees = false;
  // The demo participant's own platform login, and how far it went.
  std::unique_ptr<demo::DemoPlatformUser> demoPlatformUser;
  enum class DemoUser { kNone, kLoggingIn, kLoggedIn, kJoining, kJoined, kFailed };
  DemoUser demoUser = DemoUser::kNone;
  // His part in contact calls, when KORVANA_DEMO_SCRIPT gives him one.
  std::unique_ptr<demo::DemoCaller> demoCaller;
  // The window left a room since the demo started: the demo's sign-in
  // enters its room by itself, so until then the user is on the way in.
  bool leftARoom = false;
  // What waits for the room to be left (AfterLeaving).
  std::vector<std::function<void()>> afterLeaving;
  // The presence adaptors ask the app's own state (put in place by Start).
  bool presence = false;
  // Alive while the demo's participant is watched for the window's own
  // camera; the watch's turns find it gone after Stop.
  std::shared_ptr<bool> peerWatch;
  // Alive while the demo's participant may still answer a chat line.
  std::shared_ptr<bool> chatWatch;
  // The room's media: the link, the local devices, the cameras received.
  std::unique_ptr<WindowMedia> media;
  bool engine = false;
  bool services = false;
  bool roomServices = false;
};

WindowMeeting::WindowMeeting() : impl_(std::make_unique<Impl>()) {}

WindowMeeting::WindowMeeting(Callbacks callbacks) : callbacks_(std::move(callbacks)), impl_(std::make_unique<Impl>()) {}

WindowMeeting::~WindowMeeting() { Stop(); }

bool WindowMeeting::Start(std::string* error) {
  if (started_) return true;
  bridge::InstallPresenceOnlineMgrAdaptor();
  bridge::ConfDataContainerAdaptor* core = bridge::ConfDataContainerAdaptor::getInstance();
  if (launched_.engine) {
    // The launch made the container; a launch whose engine did not start
    // leaves nothing to meet with.
    if (!core->config || !core->lastStart().engineStarted) {
      *error = "the engine did not start (logs are in " + platform::DocumentsFolder() + "log/)";
      return false;
    }
    started_ = true;
  } else {
    core->str_localDirPath = platform::DocumentsFolder();
    if (!core->initDataContainer() || !core->lastStart().engineStarted) {
      if (core->config) core->releaseDataContainer();
      *error = "the engine did not start (logs are in " + platform::DocumentsFolder() + "log/)";
      return false;
    }
    // The entrance request names the device by the id of its usage
    // reports, as the launch does.
    const std::string deviceId = analytics::StoredZulqUDID(platform::DocumentsFolder());
    if (!deviceId.empty()) core->config->SetDeviceID(deviceId);
    impl_->engine = true;
    started_ = true;
  }
  // The web client reads the shipped configuration, copied to the documents
  // folder (where the demo's web service restarts it too).
  const std::string bundle = platform::ResourcesFolder();
  const std::string config = platform::DocumentsFolder() + services::kMeetingMgrCfgName;
  bridge::SyncMeetingFrontURL(platform::UserDefaults::Standard(), bundle + services::kMeetingFrontURLKey + ".json");
  bridge::SyncConfigXML(bundle + services::kMeetingMgrCfgName, config);
  if (!launched_.engine) {
    if (bridge::MeetingFrontManager::instance()->initManagerWithFile(config, kWindowWebLanguageId, "") !=
        bridge::WebClientStart::kStarted)
      bridge::MeetingFrontManager::instance()->initManagerWithFile(bundle + services::kMeetingMgrCfgName,
                                                                   kWindowWebLanguageId, "");
  }
  if (launched_.kit) UseReportsAgent(launched_.kit);
  // The app services behind the bridge, as the program's start-up puts them.
  impl_->services = true;
  impl_->front = services::MeetingFrontService::instance();
  auto web = std::make_shared<services::FrontWebClientServices>(impl_->front);
  web->enableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  bridge::SetWebClientServices(std::move(web));
  const std::shared_ptr<bridge::MeetingInsideManager>& hub = bridge::MeetingInsideManager::instance();
  hub->setLoginServices(std::make_shared<services::FrontMeetingLoginFront>(impl_->front),
                        std::make_shared<services::FrontAppOpenSource>());
  services::InstallRoomServices(hub);
  services::InstallAVService(*hub);
  // The data area's service reads the room's layout, the network setting
  // and the app's state from their owners, not from its stand-ins.
  services::DataAreaLinks& area = services::DataAreaServiceLinks();
  area.setActiveDataType = [](int32_t type) {
    if (auto room = services::MeetingRoomService::existing()) room->layoutModel().activeDataType.set(type);
  };
  area.networkSettingReceive = [] { return services::NetworkUseService::shareInstance()->observeNetworkSettingReceive(); };
  area.appActive = [] {
    const auto& active = shell::AppDelegate::Shared().signalActive;
    return active ? active->Signal() : platform::reactive::Observable<bool>::Just(true);
  };
  // The presence adaptors ask the app itself whether a user is signed in,
  // in a room, and on a server with platform login.
  bridge::SetPresenceAppServices(std::make_shared<services::FrontPresenceAppState>(impl_->front));
  impl_->presence = true;
  return true;
}

bool WindowMeeting::StartDemo(std::string* host, uint16_t* port, std::string* error) {
  if (!started_) {
    *error = "the engine is not running";
    return false;
  }
  // The demo's configuration centre answers the entrance and the server
  // addresses; it is the usage reports' service too.
  StartReports(true);
  auto line = callbacks_.line;
  demo::DemoMeeting::Options opts;
  opts.roomId = kDemoRoomId;
  opts.roomName = kDemoRoomName;
  // A public platform, unless the demo's script makes it a private server
  // (its conference's own platform type); a faulty script is told once, by
  // the participant's part.
  std::string scriptError;
  impl_->privateDemo = demo::DemoCallScript::FromEnvironment(&scriptError).privateServer;
  if (!impl_->privateDemo) opts.platformType = "public";
  if (demo::DemoCollector* centre = DemoCentre()) opts.configCenterAddr = centre->CenterUrl();
  opts.entranceOfClient = true;
  opts.error = line;
  // The participant's desktop, which he shares once his media plays.
  opts.desktop.appId = demo::DemoScript::kDesktopAppId;
  opts.desktop.width = demo::DemoScript::kDesktopWidth;
  opts.desktop.height = demo::DemoScript::kDesktopHeight;
  opts.desktop.seed = demo::DemoScript::kDesktopSeed;
  opts.desktop.name = demo::DemoScript::kDesktopName;
  // The demo's account, with a password made up for the run: the servers
  // are thrown away with it.
  std::random_device rd;
  demoAccount_.user = kDemoAccountUser;
  demoAccount_.password = std::to_string(rd()) + std::to_string(rd());
  opts.accountUser = demoAccount_.user;
  opts.accountPassword = demoAccount_.password;
  impl_->demo = std::make_unique<demo::DemoMeeting>();
  std::string link;
  if (!impl_->demo->Start(opts, &link)) {
    *error = "the demo meeting did not start";
    return false;
  }
  impl_->demoProgram = std::make_unique<DemoProgram>(this);
  impl_->script = std::make_unique<demo::DemoScript>(impl_->demo.get(), kDemoRoomId, impl_->demoProgram.get());
  for (const DemoRoom& room : kDemoMoreRooms) impl_->demo->Server()->AddRoom({room.roomId, room.name, 16, false, ""});
  StartDemoWeb();
  // "TCP:host:port;"
  const size_t colon = link.find(':');
  const size_t last = link.rfind(':');
  const size_t end = link.find(';');
  if (colon == std::string::npos || last == colon) {
    *error = "the demo meeting's address is not usable: " + link;
    return false;
  }
  *host = link.substr(colon + 1, last - colon - 1);
  *port = static_cast<uint16_t>(std::stoul(link.substr(last + 1, end == std::string::npos ? std::string::npos
                                                                                             : end - last - 1)));
  return true;
}

void WindowMeeting::WriteDemoCaBundle(const std::vector<std::string>& caFiles) {
  // A client in another program (a second window, korvana-cli) trusts the
  // demo's services through its --web-ca: one file with both CAs, the
  // user's own like the rest, removed with the meeting.
  std::string pem;
  for (const std::string& file : caFiles) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      if (callbacks_.line) callbacks_.line("the demo's CA file " + file + " cannot be read");
      return;
    }
    pem.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string path = platform::DocumentsFolder() + host::kDemoCaBundleName;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  const bool written = fd >= 0 && write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  if (fd >= 0) close(fd);
  if (!written) {
    if (fd >= 0) std::remove(path.c_str());
    if (callbacks_.line) callbacks_.line("the demo's CA file " + path + " cannot be written");
    return;
  }
  impl_->demoCaBundle.path = path;
}

void WindowMeeting::StartDemoWeb() {
  // The demo's web service (the account's sign-in and rooms, the room's
  // information, the platform grants) with the demo's account.
  demo::DemoWebService::Account account;
  account.user = demoAccount_.user;
  account.password = demoAccount_.password;
  account.roomId = kDemoRoomId;
  account.roomName = kDemoRoomName;
  for (const DemoRoom& room : kDemoMoreRooms) account.moreRooms.push_back({room.roomId, room.name});
  const services::FrontKeySettings keys = services::FrontConfig().keys;
  // The web service knows the app by the client the app signs in with
  // there: a private server's or the public platform's.
  account.oauthKey = impl_->privateDemo ? keys.privateOauthKey : keys.publicOauthKey;
  account.oauthSecret = impl_->privateDemo ? keys.privateOauthSecret : keys.publicOauthSecret;
  servers::platform::PlatformServer* platformServer = impl_->demo->Platform();
  account.anonymousGrant = [platformServer](const std::string& userId, const std::string& token) {
    if (platformServer) platformServer->AddAccount(userId, demo::DemoWebService::kDemoAppId, token);
  };
  // A contact call's instant meeting is a new room of the demo's server.
  account.makeInstantRoom = demo::DemoWebService::InstantRoomsAt(impl_->demo->Server(), kDemoInstantRoomFirst);
  impl_->web = std::make_unique<demo::DemoWebService>();
  std::string error;
  if (!impl_->web->Start(platform::DocumentsFolder() + demo::DemoWebService::kFolderName + "/", account, &error)) {
    if (callbacks_.line) callbacks_.line("the demo web service did not start: " + error);
    impl_->web.reset();
    return;
  }
  // The demo platform knows the account's platform credentials, which the
  // web service hands to the signed-in account.
  if (platformServer) {
    platformServer->AddAccount(std::to_string(demo::DemoWebService::kDemoUserId), demo::DemoWebService::kDemoAppId,
                               impl_->web->PlatformToken());
    // The platform's company table lists the directory's people.
    std::vector<servers::platform::PlatformServer::CompanyUser> company;
    for (int64_t id : demo::DemoWebService::DirectoryUserIds()) company.push_back({std::to_string(id), {}});
    platformServer->SetCompany(company);
  }
  StartDemoPlatformUser();
  // The front service's web client trusts the demo service's CA besides
  // the system's: on a private server, its host's, the centre's.
  demo::DemoCollector* centre = DemoCentre();
  const bool oneHost = impl_->privateDemo && centre;
  bridge::MeetingFrontManager::instance()->initManagerWithFile(
      platform::DocumentsFolder() + services::kMeetingMgrCfgName, kWindowWebLanguageId,
      oneHost ? centre->CaFile() : impl_->web->CaFile());
  // The demo's configuration centre hands out the web service's and the
  // platform's addresses.
  if (centre) {
    demo::DemoCollector::FrontAnswers answers;
    answers.webBase = impl_->web->BaseUrl();
    answers.privateServer = impl_->privateDemo;
    // The centre stops (with the usage reports) before the web service.
    demo::DemoWebService* web = impl_->web.get();
    if (oneHost) answers.web = [web](const servers::webapi::Request& r) { return web->Handle(r); };
    answers.platformAddr = platformServer ? platformServer->AddrLink() : std::string();
    centre->ServeFront(answers);
    WriteDemoCaBundle({impl_->web->CaFile(), centre->CaFile()});
  }
}

void WindowMeeting::UseCentreQueries(const std::string& caFile) {
  if (impl_->reports) return;
  host::Reports::Settings reporting;
  reporting.centreQueries = true;
  reporting.centreCa = caFile;
  impl_->reports = WindowMeetingReports(reporting, callbacks_.line);
  UseReportsAgent(impl_->reports->Kit());
}


void WindowMeeting::StartReports(bool demo) {
  // The launch's kit reports usage to the product's service; the demo's
  // collection service, made after the launch, is one its kit could not
  // trust, so the demo reports to it with a kit of its own.
  if (impl_->reports || (launched_.kit && !demo)) return;
  host::Reports::Settings reporting;
  reporting.demoAnalytics = demo;
  impl_->reports = WindowMeetingReports(reporting, callbacks_.line);
  UseReportsAgent(impl_->reports->Kit());
}

void WindowMeeting::UseReportsAgent(analytics::AnalyticsKit* kit) {
  // The configuration centre's signed queries go through the usage
  // reports' agent; the local features name the device as they describe it.
  analytics::AnalyticsAgent* agent = kit ? kit->agent() : nullptr;
  bridge::SetLocalFeatureParamsSource(std::make_shared<services::DeviceFeatureParams>(
      std::make_shared<const analytics::DeviceFacts>(analytics::DeviceEnvironment::System()),
      [agent]() -> std::string { return agent ? agent->GetZulqUDID() : std::string(); }));
  services::FrontConfigServices config;
  config.agent = agent;
  services::SetFrontConfigServices(std::move(config));
}

servers::conference::ConfServer* WindowMeeting::DemoServer() const { return impl_->demo ? impl_->demo->Server() : nullptr; }

servers::platform::PlatformServer* WindowMeeting::DemoPlatform() const {
  return impl_->demo ? impl_->demo->Platform() : nullptr;
}
demo::DemoMeeting* WindowMeeting::Demo() const { return impl_->demo.get(); }

demo::DemoWebService* WindowMeeting::DemoWeb() const { return impl_->web.get(); }

demo::DemoCollector* WindowMeeting::DemoCentre() const {
  return impl_->reports ? impl_->reports->DemoCollector() : nullptr;
}

void WindowMeeting::JoinByNumber(const std::string& host, const std::string& port, const std::string& roomId,
                                 const std::string& nickName) {
  if (!started_) return callbacks_.failed("the engine is not running");
  StartReports(false);
  std::shared_ptr<services::MeetingFrontService> front = impl_->front;
  front->updateCurrentServerAddr(host, port);
  const uint64_t room = std::strtoull(roomId.c_str(), nullptr, 10);
  bridge::LoginParamObj param;
  front->getCachedLoginParam(&param);
  param.nUserLoginType = 2;
  param.bLoginWithUnRegister = true;
  param.strLastNickName = nickName;
  param.strLastUserName.clear();
  param.strUserPassword.clear();
  param.dwLoginRoomID = room;
  front->saveLoginParam2Cache(param);
  bridge::RoomInfoObj current;
  current.dwRoomID = room;
  bridge::ConfDataContainerAdaptor::getInstance()->setCurrentRoomInfo(&current);

  // A step whose failure ends the join unless told to go on (the line says
  // it failed, and the next step starts).
  auto unit = [this](const std::string& name, std::function<Observable<Unit>()> make, bool background,
                     bool endsRun = true) {
    return [this, name, make, background, endsRun] {
      Observable<Unit> signal = make();
      if (background) signal = signal.SubscribeOn(platform::reactive::BackgroundScheduler());
      impl_->link = signal.DeliverOnMainThread().Subscribe(
          [](const Unit&) {},
          [this, name, endsRun](const Error& e) {
            const std::string why = name + " failed: " + std::to_string(e.code) + " " + e.description;
            if (!endsRun) {
              callbacks_.line(why);
              return platform::MainLoop::Main().Post([this] { RunNext(); });
            }
            impl_->steps.clear();
            callbacks_.failed(why);
          },
          [this, name] {
            callbacks_.line(name + ": ok");
            platform::MainLoop::Main().Post([this] { RunNext(); });
          });
    };
  };
  // Read once, as the join is set up: on a private server the entrance and
  // the server addresses failing leave the join to go on.
  const bool publicLogin = front->bPublicLogin();
  // The join screen's order: the way to the server and its features; then,
  // where the server offers the service platform, the room's short
  // information (its company), the user's verification (its user id) and
  // the anonymous platform authorisation and login, all before the room,
  // so that a platform that refuses is told before it; then the room and
  // the update check, after which the room is entered.
  impl_->steps.clear();
  impl_->steps.push_back(
      unit("entrance configuration", [front] { return front->requestEntranceConfig(); }, false, publicLogin));
  impl_->steps.push_back(unit("server addresses", [front] { return front->fetchServerAddr(); }, true, publicLogin));
  impl_->steps.push_back(unit("local features", [front] { return front->fetchLocalFeature(); }, true, false));
  impl_->steps.push_back(unit("network features", [front] { return front->fetchNetFeature(); }, true));
  impl_->steps.push_back([this, front, unit, roomId] {
    // Read now: the switch the network features just brought decides.
    if (!front->isSupportKVPLogin()) {
      callbacks_.line("platform login: not offered");
      return platform::MainLoop::Main().Post([this] { RunNext(); });
    }
    std::function<void()> branch[] = {
        unit("room information", [front, roomId] { return front->fetchMeetingRoomSampleInfoWithRoomID(roomId); },
             false),
        unit("verification", [front] { return front->veriyfyUser(); }, false),
        unit("platform authorisation", [front] { return front->fetchAnonymousPaasAuthInfo(); }, false),
        [this, front] {
          auto refused = std::make_shared<bool>(false);
          auto refuse = [this, refused](const std::string& why) {
            if (*refused) return;
            *refused = true;
            impl_->steps.clear();
            callbacks_.failed("platform login failed: " + why);
          };
          impl_->link = front->loginPaasWithRegister(false, false)
                            .DeliverOnMainThread()
                            .Subscribe(
                                // An anonymous user is signed in nowhere else:
                                // any answer but completion is a refusal.
                                [refuse](const int64_t& v) { refuse(std::to_string(v)); },
                                [refuse](const Error& e) { refuse(std::to_string(e.code) + " " + e.description); },
                                [this, refused] {
                                  if (*refused) return;
                                  callbacks_.line("platform login: ok");
                                  platform::MainLoop::Main().Post([this] { RunNext(); });
                                });
        }};
    impl_->steps.insert(impl_->steps.begin(), std::begin(branch), std::end(branch));
    platform::MainLoop::Main().Post([this] { RunNext(); });
  });
  impl_->steps.push_back([this, front, roomId, nickName] {
    impl_->join = front->joinMeetingWithRoomID(roomId, std::string(), nickName)
                      .Subscribe([](const int64_t&) {},
                                 [this, roomId](const Error& e) {
                                   impl_->steps.clear();
                                   callbacks_.failed("cannot enter room " + roomId + ": " + e.description);
                                 },
                                 [this] {
                                   // On a later turn: the start-up completes
                                   // inside the engine's message handling.
                                   platform::MainLoop::Main().Post([this] { RunNext(); });
                                 });
  });
  // A failed check finds no newer version: the room is entered all the same.
  impl_->steps.push_back([this, front] {
    impl_->link = front->checkUpdate()
                      .SubscribeOn(platform::reactive::BackgroundScheduler())
                      .DeliverOnMainThread()
                      .Subscribe([](const services::MeetingFrontService::UpdateInformation&) {},
                                 [this](const Error&) {
                                   callbacks_.line("update check: no answer");
                                   platform::MainLoop::Main().Post([this] { RunNext(); });
                                 },
                                 [this] {
                                   callbacks_.line("update check: ok");
                                   platform::MainLoop::Main().Post([this] { RunNext(); });
                                 });
  });
  impl_->steps.push_back([this] { StartRoom(); });
  RunNext();
}

void WindowMeeting::RunNext() {
  if (impl_->steps.empty()) return;
  auto step = std::move(impl_->steps.front());
  impl_->steps.pop_front();
  step();
}

void WindowMeeting::StartRoom() {
  if (inRoom_ || !started_) return;
  impl_->roomServices = true;
  // With the meeting's screen the room starts once the screen has made its
  // subscriptions (its start link runs StartRoomFromScreen): the users
  // already in the room, which the room hands over as it starts, reach the
  // screen's video area too. The room's services are made first, so that
  // they hear it as well.
  if (!screenShowsVideo_) services::MeetingRoomService::shareInstance()->adaptor_MeetingRoomState()->startMeetingRoom();
  platform::MainLoop::Main().Post([this] {
    if (!started_) return;
    EnterRoom();
  });
}

void WindowMeeting::TakeJoinedRoom() {
  if (inRoom_ || !started_) return;
  StartReports(false);
  impl_->roomServices = true;
  EnterRoom();
}

void WindowMeeting::EnterRoom() {
  inRoom_ = true;
  services::Shell().appDelegate.isOnMeetingRoom = true;
  services::MeetingRoomService::shareInstance();
  services::UsersService::shareInstance();
  services::AVService::sharedInstance();
  if (impl_->reports) impl_->reports->RoomEntered();
  // The room's chat, handed on as the main loop's own turn.
  impl_->chat = bridge::MeetingInsideManager::instance()->signalChatMsg.Subscribe(
      [this](const bridge::insideOnChatMsgState& state) {
        const int64_t from = state.chatMsg.src_user_id;
        const std::string text = state.chatMsg.msg;
        platform::MainLoop::Main().Post([this, from, text] {
          if (inRoom_ && chat_) chat_(NameOf(from), text);
        });
      });
  impl_->video = bridge::MeetingInsideManager::instance()->signalUserVideoState.Subscribe(
      [this](const bridge::insideOnUserVideoState& state) {
        const auto user = static_cast<uint32_t>(state.dwStateUserID);
        const uint32_t channel = state.bID;
        const bool on = state.bState == 2;
        platform::MainLoop::Main().Post([this, user, channel, on] {
          const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
          if (!inRoom_ || (userMgr && userMgr->getLocalUserID() == user)) return;
          if (camera_) camera_(user, channel, on);
          AdvanceDemoScript();
        });
      });
  // Each step of the demo participant's script follows what the window
  // has seen of the one before it: his entry, his microphone, his camera.
  impl_->enter =
      bridge::MeetingInsideManager::instance()->signalUserEnter.Subscribe([this](const bridge::RoomUserInfoObj& user) {
        if (user.dwUserID != kDemoPeerId) return;
        platform::MainLoop::Main().Post([this] { AdvanceDemoScript(); });
      });
  WatchRoomArrivals();
  if (!screenShowsVideo_) RoomStarted();
  if (callbacks_.inRoom) callbacks_.inRoom();
}

void WindowMeeting::StartRoomFromScreen() {
  if (!inRoom_ || !screenShowsVideo_ || impl_->media) return;
  services::MeetingRoomService::shareInstance()->adaptor_MeetingRoomState()->startMeetingRoom();
  RoomStarted();
}

void WindowMeeting::RoomStarted() {
  // The users already in the room: the start of the room in this way in
  // does not report them, so they are told to the room's services here, as
  // records of users the room already lists ("online"): the users service
  // lists them and the audio-video service shows their open cameras.
  std::vector<bridge::RoomUserInfoObj> present;
  const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
  if (userMgr) userMgr->getUserList(&present);
  const uint64_t local = userMgr ? userMgr->getLocalUserID() : 0;
  const std::shared_ptr<services::UsersService> users = services::UsersService::shareInstance();
  for (const bridge::RoomUserInfoObj& user : present) {
    if (user.dwUserID == local)
      users->addUser(&user);
    else
      bridge::MeetingInsideManager::instance()->OnUserOnline(user);
  }
  // The media as a meeting screen sets it up: the link watched, the local
  // microphone and camera opened through the users' room commands.
  auto line = callbacks_.line;
  impl_->media = std::make_unique<WindowMedia>(
      [line](const std::string& l) {
        if (line) line(l);
      },
      screenShowsVideo_);
  impl_->media->Start();
  // The room's files and whiteboard, whose arrivals the window tells.
  WatchRoomData();
  // The demo's participant comes in once the client is in.
  if (impl_->script && impl_->demo->Server() && WindowMeetingCurrentRoom() == kDemoRoomId) {
    impl_->script->Start();
    impl_->peerWatch = std::make_shared<bool>(true);
    WatchDemoPeer(impl_->peerWatch);
  }
}

void WindowMeeting::AdvanceDemoScript() {
  if (inRoom_ && impl_->script) impl_->script->Advance();
  AdvanceDemoPlatformUser();
}

void WindowMeeting::StartDemoPlatformUser() {
  servers::platform::PlatformServer* platformServer = impl_->demo ? impl_->demo->Platform() : nullptr;
  if (!platformServer || impl_->demoPlatformUser) return;
  // A token made up for the run, as the account's own.
  std::random_device rd;
  demo::DemoPlatformUser::Options user;
  user.platformAddr = platformServer->AddrLink();
  user.userId = std::to_string(kDemoPeerId);
  user.appId = demo::DemoWebService::kDemoAppId;
  user.token = std::to_string(rd()) + std::to_string(rd());
  platformServer->AddAccount(user.userId, user.appId, user.token);
  impl_->demoPlatformUser = std::make_unique<demo::DemoPlatformUser>();
  std::weak_ptr<bool> alive = impl_->alive;
  const bool started = impl_->demoPlatformUser->Start(user, [this, alive](demo::DemoPlatformUser::Event event) {
    platform::MainLoop::Main().Post([this, alive, event] {
      if (alive.lock()) OnDemoPlatformUser(static_cast<int>(event));
    });
  });
  if (!started) {
    impl_->demoPlatformUser.reset();
    if (callbacks_.line) callbacks_.line("the demo participant's platform login did not start");
    return;
  }
  impl_->demoUser = Impl::DemoUser::kLoggingIn;
  StartDemoCaller();
}

void WindowMeeting::StartDemoCaller() {
  demo::DemoCaller::Parts parts;
  parts.user = impl_->demoPlatformUser.get();
  parts.conference = impl_->demo ? impl_->demo->Server() : nullptr;
  parts.platform = impl_->demo ? impl_->demo->Platform() : nullptr;
  parts.participantId = kDemoPeerId;
  parts.participantName = "Bob";
  parts.userId = demo::DemoWebService::kDemoUserId;
  parts.userFree = [this] { return impl_->leftARoom && !inRoom_; };
  // In a room he may call when the user's do-not-disturb is off.
  parts.userInRoom = [this] { return inRoom_ && !shell::AppDelegate::Shared().isDoNotDisturbInMeeting(); };
  // The web service may stop before him: it is looked up at each call.
  parts.createInstantMeeting = [this](const std::string& name) {
    return impl_->web ? impl_->web->CreateInstantMeeting(name) : 0u;
  };
  parts.line = callbacks_.line;
  impl_->demoCaller = demo::DemoCaller::Scripted(std::move(parts), callbacks_.line);
}

void WindowMeeting::OnDemoPlatformUser(int event) {
  if (!impl_->demoPlatformUser) return;
  switch (static_cast<demo::DemoPlatformUser::Event>(event)) {
    case demo::DemoPlatformUser::Event::kLoggedIn:
      if (impl_->demoUser == Impl::DemoUser::kLoggingIn) impl_->demoUser = Impl::DemoUser::kLoggedIn;
      AdvanceDemoPlatformUser();
      return;
    case demo::DemoPlatformUser::Event::kJoined:
      if (impl_->demoUser != Impl::DemoUser::kJoining) return;
      impl_->demoUser = Impl::DemoUser::kJoined;
      impl_->demoPlatformUser->SetInMeeting();
      return;
    default:
      impl_->demoUser = Impl::DemoUser::kFailed;
      if (callbacks_.line) callbacks_.line("the demo participant's platform login failed");
      return;
  }
}

void WindowMeeting::AdvanceDemoPlatformUser() {
  // He joins the meeting's group once the window is in the room with him.
  if (!impl_->demoPlatformUser || impl_->demoUser != Impl::DemoUser::kLoggedIn || !inRoom_) return;
  std::vector<bridge::RoomUserInfoObj> present;
  const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
  if (userMgr) userMgr->getUserList(&present);
  if (std::none_of(present.begin(), present.end(),
                   [](const bridge::RoomUserInfoObj& u) { return u.dwUserID == kDemoPeerId; }))
    return;
  impl_->demoUser = Impl::DemoUser::kJoining;
  if (!impl_->demoPlatformUser->JoinMeeting(demo::DemoPlatformUser::CurrentMeetingGroupId())) {
    impl_->demoUser = Impl::DemoUser::kFailed;
    if (callbacks_.line) callbacks_.line("the demo participant could not join the meeting's group");
  }
}

void WindowMeeting::WatchRoomArrivals() {
  bridge::MeetingInsideManager& hub = *bridge::MeetingInsideManager::instance();
  auto local = [] {
    const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
    return userMgr ? static_cast<uint32_t>(userMgr->getLocalUserID()) : 0u;
  };
  // Another participant's microphone turned on or off.
  impl_->audio = hub.signalUserAudioState.Subscribe([this, local](const bridge::insideUserAudioState& state) {
    const auto user = static_cast<uint32_t>(state.dwStateUserID);
    const bool on = state.bAudioState == 2;
    platform::MainLoop::Main().Post([this, local, user, on] {
      if (!inRoom_ || user == local()) return;
      if (on != (impl_->audioOn.count(user) != 0)) {
        if (on) impl_->audioOn.insert(user);
        else impl_->audioOn.erase(user);
        if (callbacks_.line) callbacks_.line("audio: " + NameOf(user) + (on ? " on" : " off"));
      }
      AdvanceDemoScript();
    });
  });
  // Another participant shares a screen (the room shows none yet: the line
  // tells that it arrived).
  impl_->share = hub.signalUserVNCState.Subscribe([this, local](const bridge::insideOnVNCState& state) {
    const auto user = static_cast<uint32_t>(state.dwStateUserID);
    const bool on = state.bVNCState == 2;
    platform::MainLoop::Main().Post([this, local, user, on] {
      if (!inRoom_ || user == local() || on == (impl_->sharing.count(user) != 0)) return;
      if (on) impl_->sharing.insert(user);
      else impl_->sharing.erase(user);
      if (callbacks_.line) callbacks_.line("screen share: " + NameOf(user) + (on ? " is sharing" : " stopped sharing"));
    });
  });
  // A file added to the room's list.
  impl_->files = hub.signalAddFile.Subscribe([this](const bridge::FileListItemObj& item) {
    const std::string name = item.strFileDisplayName;
    const uint64_t size = item.dwFileSize;
    const auto creator = static_cast<uint32_t>(item.dwCreatorID);
    platform::MainLoop::Main().Post([this, name, size, creator] {
      if (!inRoom_ || !callbacks_.line) return;
      callbacks_.line("file added: " + name + " (" + std::to_string(size) + " bytes) from " + NameOf(creator));
    });
  });
}

void WindowMeeting::WatchRoomData() {
  // The room's file list is asked for once its additions are heard.
  impl_->fileList = std::make_unique<bridge::RoomFileAdaptor>();
  if (impl_->fileList->hasFileManager()) impl_->fileList->queryFileList();
  // The room's whiteboard runs, so that the boards opened in the room
  // arrive (told on the main loop: they come on the whiteboard's thread).
  std::shared_ptr<services::DataAreaService> data = services::DataAreaService::instance();
  std::weak_ptr<bool> alive = impl_->alive;
  impl_->boards = data->signalAddWB.Subscribe([this, alive](const std::tuple<uint32_t, std::string, int32_t>& board) {
    const uint32_t id = std::get<0>(board);
    const std::string name = std::get<1>(board);
    platform::MainLoop::Main().Post([this, alive, id, name] {
      if (alive.expired() || !inRoom_ || !callbacks_.line) return;
      callbacks_.line("whiteboard: board " + std::to_string(id) + " \"" + name + "\" opened");
    });
  });
  data->wbOperater();
}

bool WindowMeeting::DemoProgram::SeesPeer() {
  const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
  bridge::RoomUserInfoObj bob;
  return meeting->inRoom_ && userMgr && userMgr->getUser(kDemoPeerId, &bob);
}

bool WindowMeeting::DemoProgram::SeesPeerAudio() { return meeting->impl_->audioOn.count(kDemoPeerId) != 0; }

bool WindowMeeting::DemoProgram::SeesPeerVideo() {
  const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
  bridge::RoomUserInfoObj bob;
  return userMgr && userMgr->getUser(kDemoPeerId, &bob) && bob.vclMgr.getChannelState(0) == 2;
}

bool WindowMeeting::DemoProgram::PeerMediaShown() {
  // His microphone plays here; he hears the window's, and sees its camera
  // when it is open.
  const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
  bridge::RoomUserInfoObj local;
  const bool camera = userMgr && userMgr->getLocalUser(&local) && local.vclMgr.getChannelState(0) == 2;
  return demo::DemoMeeting::PeerAudioFrames(kDemoPeerId) > 0 && meeting->impl_->peerHears &&
         (meeting->impl_->peerSees || !camera);
}

namespace {

// A demo switch of the environment: on unless "off"; another value is
// said, and taken as on.
bool DemoSwitchOn(const char* name, const char* whenOn) {
  const char* value = std::getenv(name);
  const std::string v = value ? value : "";
  if (v == "off") return false;
  if (!v.empty() && v != "on") std::fprintf(stderr, "korvana: %s is neither on nor off; %s\n", name, whenOn);
  return true;
}

}  // namespace

bool WindowMeeting::DemoProgram::VoteWanted() { return DemoSwitchOn("KORVANA_DEMO_VOTE", "Bob asks his vote"); }

bool WindowMeeting::DemoProgram::SharesWanted() {
  return DemoSwitchOn("KORVANA_DEMO_SHARES", "Bob draws his board and shares his desktop");
}

uint32_t WindowMeeting::DemoProgram::LocalUserId() {
  const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
  return userMgr ? static_cast<uint32_t>(userMgr->getLocalUserID()) : 0;
}

void WindowMeeting::WatchDemoPeer(const std::shared_ptr<bool>& token) {
  // Said once the participant has played a second of the window's
  // microphone, and once the room reports the window's own camera open and
  // he has decoded a few of its pictures, knowing them for the pattern
  // camera's. The script's steps that wait on media are looked at here too.
  constexpr uint64_t kSeenPictures = 10;
  constexpr uint32_t kLookEveryMs = 250;
  if (!inRoom_ || !impl_->demo) return;
  demo::DemoMeeting::PeerMedia peer;
  if (impl_->demo->TakePeerMedia(&peer)) {
    if (!impl_->peerHears && peer.msPlayed >= kDemoHeardMs) {
      impl_->peerHears = true;
      if (callbacks_.line) callbacks_.line("media: " + NameOf(kDemoPeerId) + " is receiving your audio");
    }
    bridge::RoomUserInfoObj local;
    const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
    const bool open = userMgr && userMgr->getLocalUser(&local) && local.vclMgr.getChannelState(0) == 2;
    if (!impl_->peerSees && open && peer.picturesSeen >= kSeenPictures && peer.pattern &&
        peer.patternSeed == platform::camera::CameraConfigFromEnvironment().patternSeed) {
      impl_->peerSees = true;
      if (callbacks_.line) callbacks_.line("media: " + NameOf(kDemoPeerId) + " is receiving your video");
    }
  }
  AdvanceDemoScript();
  if (impl_->peerHears && impl_->peerSees && impl_->script &&
      impl_->script->step() == demo::DemoScript::Step::kSharing)
    return;
  std::weak_ptr<bool> weak = token;
  platform::MainLoop::Main().PostDelayed(kLookEveryMs, [this, weak] {
    if (auto alive = weak.lock()) WatchDemoPeer(alive);
  });
}

void WindowMeeting::SetCameraHandler(std::function<void(uint32_t, uint32_t, bool)> camera) {
  camera_ = std::move(camera);
  if (!camera_ || !inRoom_) return;
  // Cameras opened before the handler came are told as if opened now.
  platform::MainLoop::Main().Post([this] {
    const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
    if (!inRoom_ || !camera_ || !userMgr) return;
    std::vector<bridge::RoomUserInfoObj> present;
    userMgr->getUserList(&present);
    const uint32_t local = userMgr->getLocalUserID();
    for (const bridge::RoomUserInfoObj& user : present) {
      const auto userId = static_cast<uint32_t>(user.dwUserID);
      if (userId == local) continue;
      for (const auto& [channelId, channel] : user.vclMgr.getChannelMap().value_or(bridge::VideoChannelMap{}))
        if (channel.bState == 2 && camera_) camera_(userId, static_cast<uint32_t>(channelId), true);
    }
  });
}

bool WindowMeeting::ShowCamera(uint32_t userId, uint32_t channel,
                               const std::shared_ptr<platform::video::NativeView>& view) {
  if (!inRoom_ || !impl_->media) return false;
  return impl_->media->ShowCamera(userId, channel, view);
}

void WindowMeeting::HideCamera(uint32_t userId, uint32_t channel) {
  if (impl_->media) impl_->media->HideCamera(userId, channel);
}

uint64_t WindowMeeting::LocalPicturesWritten() const { return impl_->media ? impl_->media->LocalPicturesWritten() : 0; }

void WindowMeeting::SendChat(const std::string& text) {
  if (!inRoom_ || text.empty()) return;
  SendChatThrough(
      [text] {
        const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
        const uint64_t local = userMgr ? userMgr->getLocalUserID() : 0;
        if (auto room = services::MeetingRoomService::existing())
          if (bridge::MeetingRoomStateAdaptor* adaptor = room->adaptor_MeetingRoomState())
            adaptor->ChatMsg(local, 0, nullptr, text);
      },
      text, 0);
}

void WindowMeeting::SendChatThrough(const std::function<void()>& send, const std::string& text, uint64_t to) {
  // The room's lines before this one, counted before it can arrive.
  servers::conference::ConfServer* demoServer = inRoom_ && impl_->demo ? impl_->demo->Server() : nullptr;
  const size_t before = demoServer ? demoServer->ChatTexts(kDemoRoomId).size() : 0;
  if (send) send();
  // Private lines are the participant's script's to answer.
  if (demoServer && to == 0 && !text.empty()) {
    if (!impl_->chatWatch) impl_->chatWatch = std::make_shared<bool>(true);
    AnswerDemoChat(impl_->chatWatch, text, before, kDemoChatTries);
  }
}

void WindowMeeting::AnswerDemoChat(const std::shared_ptr<bool>& token, const std::string& text, size_t before,
                                   int triesLeft) {
  // The demo's participant answers a line once the room has it, so the
  // answer tells that the line went through the conference server.
  if (!inRoom_ || !impl_->demo || !impl_->demo->Server()) return;
  servers::conference::ConfServer* server = impl_->demo->Server();
  const std::vector<std::string> texts = server->ChatTexts(kDemoRoomId);
  if (texts.size() > before && std::find(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end(), text) !=
                                   texts.end()) {
    server->ScriptedChat(kDemoRoomId, kDemoPeerId, "You said: " + text);
    return;
  }
  if (triesLeft <= 0) return;
  std::weak_ptr<bool> weak = token;
  platform::MainLoop::Main().PostDelayed(kDemoChatLookMs, [this, weak, text, before, triesLeft] {
    if (auto alive = weak.lock()) AnswerDemoChat(alive, text, before, triesLeft - 1);
  });
}

std::string WindowMeeting::NameOf(int64_t userId) const {
  bridge::RoomUserInfoObj u;
  const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
  if (userMgr && userMgr->getUser(static_cast<uint32_t>(userId), &u)) {
    if (!u.strNickName.empty()) return u.strNickName;
    if (!u.strUserName.empty()) return u.strUserName;
  }
  return "user " + std::to_string(userId);
}

std::vector<std::string> WindowMeeting::Participants() const {
  std::vector<std::string> names;
  const auto& userMgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
  if (!inRoom_ || !userMgr) return names;
  std::vector<bridge::RoomUserInfoObj> present;
  userMgr->getUserList(&present);
  const uint32_t local = userMgr->getLocalUserID();
  for (const auto& u : present) {
    std::string name = !u.strNickName.empty() ? u.strNickName : !u.strUserName.empty() ? u.strUserName
                                                                                        : "user " + std::to_string(u.dwUserID);
    if (static_cast<uint32_t>(u.dwUserID) == local) name += " (you)";
    names.push_back(name);
  }
  return names;
}

void WindowMeeting::LeaveRoom() {
  if (!started_) return;
  impl_->steps.clear();
  impl_->peerWatch.reset();
  impl_->chatWatch.reset();
  impl_->link.Dispose();
  impl_->join.Dispose();
  impl_->chat.Dispose();
  impl_->video.Dispose();
  impl_->enter.Dispose();
  impl_->audio.Dispose();
  impl_->share.Dispose();
  impl_->files.Dispose();
  impl_->boards.Dispose();
  impl_->fileList.reset();
  impl_->audioOn.clear();
  impl_->sharing.clear();
  // The demo's participant leaves with the user and comes in again with the
  // next entry: his share and media stop, his place in the room is given up.
  if (impl_->script) impl_->script->Stop(true);
  impl_->peerHears = false;
  impl_->peerSees = false;
  if (impl_->media) impl_->media->Stop();
  impl_->media.reset();
  if (impl_->roomServices) {
    if (auto data = services::DataAreaService::current()) data->destroy();
    if (auto av = services::AVService::sharedInstance()) av->destory();
    if (auto room = services::MeetingRoomService::existing())
      if (auto* adaptor = room->adaptor_MeetingRoomState()) adaptor->exitMeetingRoom();
    services::UsersService::destroy();
    services::MeetingRoomService::destroy();
    services::NetworkUseService::shareInstance()->destroy();
    services::PeripheralService::sharedInstance()->destory();
    impl_->roomServices = false;
  }
  if (impl_->reports) impl_->reports->RoomLeft();
  if (inRoom_) services::Shell().appDelegate.isOnMeetingRoom = false;
  if (inRoom_) impl_->leftARoom = true;
  bridge::ConfDataContainerAdaptor::getInstance()->exitRoom();
  inRoom_ = false;
  platform::MainLoop& loop = platform::MainLoop::Main();
  loop.RunUntil([&loop] { return loop.Pending() == 0; }, 2000);
  for (std::function<void()>& fn : std::exchange(impl_->afterLeaving, {})) loop.Post(std::move(fn));
}

void WindowMeeting::AfterLeaving(std::function<void()> fn) {
  if (!fn) return;
  if (started_ && inRoom_) {
    impl_->afterLeaving.push_back(std::move(fn));
    return;
  }
  platform::MainLoop::Main().Post(std::move(fn));
}

void WindowMeeting::Stop() {
  if (!started_) return;
  LeaveRoom();
  impl_->side.Dispose();
  impl_->alive = std::make_shared<bool>(true);
  // Nothing of the usage reports is reached after they stop.
  bridge::SetLocalFeatureParamsSource(nullptr);
  services::SetFrontConfigServices({});
  if (impl_->reports) impl_->reports->Stop();
  impl_->reports.reset();
  bridge::ConfDataContainerAdaptor* core = bridge::ConfDataContainerAdaptor::getInstance();
  if (!launched_.engine) bridge::MeetingFrontManager::instance()->exit();
  impl_->demoCaller.reset();
  if (impl_->demoPlatformUser) impl_->demoPlatformUser->Stop();
  impl_->demoPlatformUser.reset();
  impl_->demoUser = Impl::DemoUser::kNone;
  if (impl_->web) impl_->web->Stop();
  impl_->web.reset();
  impl_->script.reset();
  impl_->demoProgram.reset();
  if (impl_->demo) impl_->demo->Stop();
  impl_->demo.reset();
  if (impl_->presence) bridge::SetPresenceAppServices(nullptr);
  impl_->presence = false;
  if (!launched_.engine) core->releaseDataContainer();
  impl_->engine = false;
  demoAccount_ = DemoAccount{};
  started_ = false;
  platform::MainLoop& loop = platform::MainLoop::Main();
  loop.RunUntil([&loop] { return loop.Pending() == 0; }, 2000);
}

}  // namespace shell::window
