// The way into the room through the front service, as the sign-in and join
// screens chain its operations: with a password the account chain (entrance
// configuration, server addresses, the sign-in beside the local features,
// the network features, the service platform's authorisation and login
// where the server offers it, the update check, then the room from the
// account's room list, whose join fetches the network features again before
// the room starts); without one the join by number (entrance configuration,
// server addresses, the features, then, where the server offers the service
// platform, the room's short information, the user's verification and the
// anonymous platform authorisation and login, then the anonymous join and
// the update check, after which the room is entered). Each link prints one
// line as it ends; a link that fails ends the run with one line naming the
// link, the error's code and its text.
#include "clientrunner_internal.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bridge/clientsupport.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetingfrontmanager.h"
#include "platform/mainloop.h"
#include "platform/reactive/observable.h"
#include "services/frontservice.h"
#include "services/roomservice.h"
#include "services/shellstandins.h"

namespace host {

namespace {

using platform::reactive::Error;
using platform::reactive::Observable;
using Unit = platform::reactive::Unit;

// The rooms the room list's first load asks for: the 15 it holds at first
// and a page of 15 more.
constexpr int32_t kHostRoomPageSize = 30;
// The platform's report that the account is logged in elsewhere.
constexpr int64_t kHostPlatformElsewhere = 36;

// The lines' prefix of each chain.
constexpr const char* kAccountChain = "sign-in";
constexpr const char* kNumberChain = "join";

// Subscribes a link: on a worker when its work blocks (the configuration
// centre's queries, the update check), its events back on the main loop.
template <typename T>
platform::reactive::Disposable HostSubscribeLink(Observable<T> signal, bool background,
                                                 std::function<void(const T&)> value,
                                                 std::function<void(const Error&)> failed,
                                                 std::function<void()> done) {
  if (background) signal = signal.SubscribeOn(platform::reactive::BackgroundScheduler());
  return signal.DeliverOnMainThread().Subscribe(std::move(value), std::move(failed), std::move(done));
}

// The host and port of an address link's first entry ("TCP:host:port;").
bool HostFirstServer(const std::string& link, std::string* host, std::string* port) {
  const size_t colon = link.find(':');
  if (colon == std::string::npos) return false;
  const size_t end = link.find(';', colon);
  const std::string entry = link.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
  const size_t last = entry.rfind(':');
  if (last == std::string::npos || last == 0 || last + 1 >= entry.size()) return false;
  *host = entry.substr(0, last);
  *port = entry.substr(last + 1);
  return true;
}

std::string HostInfo(const std::map<std::string, std::string>& info, const char* key) {
  auto it = info.find(key);
  return it == info.end() ? std::string() : it->second;
}

}  // namespace

// ---- the login server and the chains

bool ClientRunner::UseLoginServer(const std::string& link) {
  std::string host;
  std::string port;
  if (!HostFirstServer(link, &host, &port)) return false;
  front_ = services::MeetingFrontService::instance();
  // The server becomes the current record (a private server until its
  // entrance says otherwise); the record's save hands the core its
  // address and port.
  front_->updateCurrentServerAddr(host, port);
  return true;
}

void ClientRunner::StartSignIn() {
  phase_ = Phase::kSignIn;
  phaseStartMs_ = PhaseClockMs();
  if (options_.hasPassword) return StartAccountChain();
  StartJoinByNumberChain();
}

void ClientRunner::RunChain(std::vector<ChainStep> steps) {
  chainSteps_.assign(steps.begin(), steps.end());
  RunNextStep();
}

void ClientRunner::RunNextStep() {
  if (finished_ || leavePosted_ || phase_ == Phase::kLeaving || phase_ == Phase::kDone) return;
  if (chainSteps_.empty()) return;
  ChainStep step = std::move(chainSteps_.front());
  chainSteps_.pop_front();
  // The next link starts as a turn of its own, after the one that ended
  // has let go of its subscriber.
  step([this] { platform::MainLoop::Main().Post([this] { RunNextStep(); }); });
}

void ClientRunner::StopChain() {
  chainSteps_.clear();
  chainLink_.Dispose();
  chainSide_.Dispose();
  moduleFailureWatch_.Dispose();
  const bool joining = join_.Active() || joinedNotEntered_;
  joinedNotEntered_ = false;
  join_.Dispose();
  // A start-up on its way, or one that ended while the update check ran, is
  // given up: the room is left before it was entered.
  if (joining && front_ && phase_ == Phase::kStartup) front_->cancelStartup();
}

void ClientRunner::FailLink(const std::string& link, int64_t code, const std::string& description) {
  Fail(link + " failed: " + std::to_string(code) + " " + OneLine(description));
}

void ClientRunner::PrintUpdate(const std::map<std::string, std::string>& info) {
  // A usable answer ("flag" 0) that offers a newer version.
  if (HostInfo(info, "flag") != "0" || HostInfo(info, "hasNewVersion") != "1") return PrintLine("update: none");
  const std::string url = HostInfo(info, "updateUrl");
  PrintLine("update: version " + OneLine(HostInfo(info, "newVersion")) + " available (" +
            (HostInfo(info, "optionalUpdate") == "1" ? "optional" : "required") + ")" +
            (url.empty() ? "" : " at " + OneLine(url)));
}

namespace {

// A link that sends no values: its line when it completes, the run's end
// when it fails.
std::function<void(std::function<void()>)> HostUnitLink(platform::reactive::Disposable* slot,
                                                       std::function<Observable<Unit>()> make, bool background,
                                                       std::function<void()> ok,
                                                       std::function<void(const Error&)> failed) {
  return [slot, make = std::move(make), background, ok = std::move(ok),
          failed = std::move(failed)](std::function<void()> next) {
    *slot = HostSubscribeLink<Unit>(
        make(), background, [](const Unit&) {}, failed,
        [ok, next] {
          ok();
          next();
        });
  };
}

}  // namespace

void ClientRunner::StartAccountChain() {
  const std::string c = kAccountChain;
  auto link = [this, c](const std::string& name, std::function<Observable<Unit>()> make, bool background) {
    return LinkStep(c, name, std::move(make), background);
  };
  std::shared_ptr<services::MeetingFrontService> front = front_;
  std::vector<ChainStep> steps;
  steps.push_back(link("entrance configuration", [front] { return front->requestEntranceConfig(); }, false));
  steps.push_back(link("server addresses", [front] { return front->fetchServerAddr(); }, true));
  // The sign-in and the local features run side by side; their lines come
  // in that order once both ended.
  steps.push_back([this, c, front](std::function<void()> next) {
    auto pending = std::make_shared<int>(2);
    auto both = [this, c, pending, next] {
      if (--*pending != 0) return;
      PrintLine(c + ": account: ok (" + OneLine(options_.user) + ")");
      PrintLine(c + ": local features: ok");
      // The shell's state: a user is signed in (the room list asks).
      services::Shell().appDelegate.isLogOut = false;
      next();
    };
    chainLink_ = HostSubscribeLink<Unit>(
        front->loginWithUserName(options_.user, options_.password), false, [](const Unit&) {},
        [this, c](const Error& e) { FailLink(c + ": account", e.code, e.description); }, both);
    chainSide_ = HostSubscribeLink<Unit>(
        front->fetchLocalFeature(), true, [](const Unit&) {},
        [this, c](const Error& e) { FailLink(c + ": local features", e.code, e.description); }, both);
  });
  steps.push_back(link("network features", [front] { return front->fetchNetFeature(); }, true));
  steps.push_back(FeatureSwitchesStep());
  // The service platform, where the server offers it.
  steps.push_back(PlatformAuthStep(c, true));
  steps.push_back(PlatformLoginStep(c, true));
  steps.push_back(UpdateStep());
  steps.push_back([this](std::function<void()>) { FindRoomInList(); });
  RunChain(std::move(steps));
}

ClientRunner::ChainStep ClientRunner::FeatureSwitchesStep() {
  // The configuration centre's network features replace every service
  // value, the command line's switches too: they go in again on top.
  return [this](std::function<void()> next) {
    ApplyFeatureSwitches();
    next();
  };
}

ClientRunner::ChainStep ClientRunner::LinkStep(const std::string& c, const std::string& name,
                                               std::function<Observable<Unit>()> make, bool background) {
  return HostUnitLink(
      &chainLink_, std::move(make), background,
      [this, c, name] {
        // "ok" only for an answer: on a private server these two steps go
        // on without one.
        if (name == "entrance configuration" && front_ && front_->analyticsServerArr.empty())
          return PrintLine(c + ": " + name + ": no answer, going on without it (a private server)");
        if (name == "server addresses" && front_ && front_->analyticsSubServerArr.empty())
          return PrintLine(c + ": " + name + ": none asked for (no configuration centre)");
        PrintLine(c + ": " + name + ": ok");
      },
      [this, c, name](const Error& e) { FailLink(c + ": " + name, e.code, e.description); });
}

ClientRunner::ChainStep ClientRunner::PlatformAuthStep(const std::string& c, bool registered) {
  return [this, c, registered](std::function<void()> next) {
    std::shared_ptr<services::MeetingFrontService> front = front_;
    if (!front->isSupportKVPLogin()) {
      PrintLine(c + ": platform login: not offered");
      return next();
    }
    LinkStep(c, "platform authorisation",
             [front, registered] {
               return registered ? front->fetchRegisterPaasAuthInfo() : front->fetchAnonymousPaasAuthInfo();
             },
             false)(std::move(next));
  };
}

ClientRunner::ChainStep ClientRunner::PlatformLoginStep(const std::string& c, bool registered) {
  return [this, c, registered](std::function<void()> next) {
    if (!front_->isSupportKVPLogin()) return next();
    std::shared_ptr<services::MeetingFrontService> front = front_;
    auto login = std::make_shared<std::function<void(bool)>>();
    std::weak_ptr<std::function<void(bool)>> weakLogin = login;
    *login = [this, c, registered, front, next, weakLogin](bool force) {
      auto again = weakLogin.lock();
      chainLink_ = HostSubscribeLink<int64_t>(
          front->loginPaasWithRegister(registered, force), false,
          [this, c, again, force](const int64_t& v) {
            // Logged in elsewhere: this login takes over, once.
            if (v != kHostPlatformElsewhere || !again) return;
            if (force) return FailLink(c + ": platform login", v, "still logged in elsewhere");
            PrintLine(c + ": platform login: logged in elsewhere, taking over");
            platform::MainLoop::Main().Post([again] { (*again)(true); });
          },
          [this, c](const Error& e) { FailLink(c + ": platform login", e.code, e.description); },
          [this, c, next] {
            PrintLine(c + ": platform login: ok");
            next();
          });
    };
    (*login)(false);
  };
}

ClientRunner::ChainStep ClientRunner::UpdateStep() {
  return [this](std::function<void()> next) {
    chainLink_ = HostSubscribeLink<services::MeetingFrontService::UpdateInformation>(
        front_->checkUpdate(), true,
        [this](const services::MeetingFrontService::UpdateInformation& info) { PrintUpdate(info); },
        [this](const Error& e) { FailLink("update", e.code, e.description); }, next);
  };
}

void ClientRunner::FindRoomInList() {
  const std::string c = kAccountChain;
  std::shared_ptr<bridge::MeetingFrontManager> web = bridge::MeetingFrontManager::instance();
  // The answer reaches this runner while the room list is what it waits
  // for (a late one after a give-up finds another phase).
  auto answered = std::make_shared<bool>(false);
  const int64_t taskId = web->queryAllMeetingRoomWithCount(
      kHostRoomPageSize, [this, c, answered](int64_t, const bridge::tagRoomListObj* rooms) {
        if (*answered || phase_ != Phase::kSignIn) return;
        *answered = true;
        if (rooms == nullptr || rooms->rep.nCode != 1) {
          return Fail(c + ": room list failed: " +
                      std::to_string(rooms == nullptr ? 0 : rooms->rep.nCode) + " " +
                      OneLine(rooms == nullptr || rooms->rep.strMessage.empty() ? "no answer"
                                                                                : rooms->rep.strMessage));
        }
        PrintLine(c + ": room list: ok (" + std::to_string(rooms->roomList.size()) +
                  (rooms->roomList.size() == 1 ? " room)" : " rooms)"));
        for (const bridge::TagRoomInfoObj& room : rooms->roomList) {
          if (room.roomId != static_cast<int64_t>(options_.roomId)) continue;
          const bridge::TagRoomInfoObj found = room;
          platform::MainLoop::Main().Post([this, found] { JoinListedRoom(found); });
          return;
        }
        Fail("room " + std::to_string(options_.roomId) + " not found on the server");
      });
  if (taskId < 0) return Fail(c + ": room list failed: " + std::to_string(taskId) + " signed out");
  if (taskId > 0) {
    web->setTimeOutBlock([this, c, answered] {
      if (*answered || phase_ != Phase::kSignIn) return;
      *answered = true;
      Fail(c + ": room list failed: no answer in time");
    });
  }
}

void ClientRunner::JoinListedRoom(const bridge::TagRoomInfoObj& room) {
  if (phase_ != Phase::kSignIn || leavePosted_) return;
  phase_ = Phase::kStartup;
  joinByNumber_ = false;
  // The account chain's links all ended before its join.
  chainDone_ = true;
  // Module failures are named as they come; the room opens without them.
  moduleFailureWatch_ = front_->startupModuleFailures().Subscribe(
      [this](const std::pair<int32_t, int32_t>& f) { OnModuleResult(f.first, f.second); });
  const std::optional<std::string> password =
      options_.hasRoomPassword ? std::optional<std::string>(options_.roomPassword) : std::nullopt;
  // A join from the list fetches the network features first (they may have
  // changed since the sign-in), and starts the room once they are in.
  const std::string c = kAccountChain;
  chainLink_ = HostSubscribeLink<Unit>(
      front_->fetchNetFeature(), true, [](const Unit&) {},
      [this, c](const Error& e) {
        if (phase_ == Phase::kStartup) FailLink(c + ": join's network features", e.code, e.description);
      },
      [this, c, room, password] {
        if (phase_ != Phase::kStartup || leavePosted_) return;
        PrintLine(c + ": join's network features: ok");
        ApplyFeatureSwitches();
        join_ = front_->joinMeetingWithRoomInfo(room, false, password)
                    .Subscribe([this](const int64_t& v) { OnJoinValue(v); },
                               [this](const Error& e) { OnJoinFailed(e.description); },
                               [this] { platform::MainLoop::Main().Post([this] { OnStartupDone(); }); });
      });
}

void ClientRunner::StartJoinByNumberChain() {
  const std::string c = kNumberChain;
  auto link = [this, c](const std::string& name, std::function<Observable<Unit>()> make, bool background) {
    return LinkStep(c, name, std::move(make), background);
  };
  std::shared_ptr<services::MeetingFrontService> front = front_;
  // The join's login goes in the core's cache first: an anonymous user of
  // that nick name for the room number, with the room password given.
  bridge::LoginParamObj param;
  front->getCachedLoginParam(&param);
  param.nUserLoginType = 2;
  param.bLoginWithUnRegister = true;
  param.strLastNickName = options_.user;
  param.strLastUserName.clear();
  param.strUserPassword.clear();
  param.dwLoginRoomID = options_.roomId;
  param.strRoomPassword = options_.roomPassword;
  front->saveLoginParam2Cache(param);
  front->lastRoomPwd = options_.hasRoomPassword ? std::optional<std::string>(options_.roomPassword) : std::nullopt;
  // The room to start is the core's current room, as the join-by-number
  // screen leaves it (the room's short information adds its company).
  bridge::RoomInfoObj current;
  current.dwRoomID = options_.roomId;
  bridge::ConfDataContainerAdaptor::getInstance()->setCurrentRoomInfo(&current);
  const std::string room = std::to_string(options_.roomId);
  std::vector<ChainStep> steps;
  steps.push_back(link("entrance configuration", [front] { return front->requestEntranceConfig(); }, false));
  steps.push_back(link("server addresses", [front] { return front->fetchServerAddr(); }, true));
  steps.push_back(link("local features", [front] { return front->fetchLocalFeature(); }, true));
  steps.push_back(link("network features", [front] { return front->fetchNetFeature(); }, true));
  steps.push_back(FeatureSwitchesStep());
  // The platform branch, chosen by the switch the network features just
  // brought (the user here is never signed in): the room's short
  // information (its company), the user's verification (its user id), and
  // with them the anonymous platform authorisation and login, all before
  // the room, so that a platform that refuses is told before it.
  steps.push_back([this, c, link, front, room](std::function<void()> next) {
    if (!front->isSupportKVPLogin()) {
      PrintLine(c + ": platform login: not offered");
      return next();
    }
    const ChainStep branch[] = {
        link("room information", [front, room] { return front->fetchMeetingRoomSampleInfoWithRoomID(room); }, false),
        link("verification", [front] { return front->veriyfyUser(); }, false), PlatformAuthStep(c, false),
        PlatformLoginStep(c, false)};
    chainSteps_.insert(chainSteps_.begin(), std::begin(branch), std::end(branch));
    next();
  });
  steps.push_back([this](std::function<void()> next) { JoinByNumber(next); });
  // The update check once the room has let the user in, and the room itself
  // only after it: the check's answer comes before the meeting.
  steps.push_back(UpdateStep());
  steps.push_back([this](std::function<void()> next) { EnterJoinedRoom(next); });
  steps.push_back([this](std::function<void()>) { OnChainDone(); });
  RunChain(std::move(steps));
}

void ClientRunner::JoinByNumber(std::function<void()> next) {
  if (phase_ != Phase::kSignIn || leavePosted_) return;
  phase_ = Phase::kStartup;
  joinByNumber_ = true;
  moduleFailureWatch_ = front_->startupModuleFailures().Subscribe(
      [this](const std::pair<int32_t, int32_t>& f) { OnModuleResult(f.first, f.second); });
  join_ = front_->joinMeetingWithRoomID(std::to_string(options_.roomId), options_.roomPassword, options_.user)
              .Subscribe([this](const int64_t& v) { OnJoinValue(v); },
                         [this](const Error& e) { OnJoinFailed(e.description); },
                         [this, next] {
                           // The start-up has ended; the room waits for the
                           // update check (the next link, on a later turn:
                           // the start-up completes inside the engine's
                           // message handling).
                           joinedNotEntered_ = true;
                           next();
                         });
}

void ClientRunner::EnterJoinedRoom(std::function<void()> next) {
  if (phase_ != Phase::kStartup || leavePosted_) return;
  joinedNotEntered_ = false;
  OnStartupDone();
  // The rest of the chain runs in the room, once it is entered (a turn the
  // start posted).
  platform::MainLoop::Main().Post([this, next] {
    if (phase_ == Phase::kInRoom) next();
  });
}

void ClientRunner::OnChainDone() {
  chainDone_ = true;
  if (phase_ == Phase::kInRoom && server_) StartDemoScript();
}

// ---- the join (the core's start-up, state 5)

void ClientRunner::OnJoinValue(int64_t value) {
  if (phase_ != Phase::kStartup) return;
  if (value < 0) return OnRoomPasswordWanted();
  OnStartupStage(static_cast<int32_t>(value));
}

void ClientRunner::OnJoinFailed(const std::string& description) {
  if (phase_ != Phase::kStartup) return;
  Fail("cannot enter room " + std::to_string(options_.roomId) + ": " + OneLine(description));
}

void ClientRunner::OnStartupStage(int32_t stage) {
  if (stage == bridge::kStartupStageAudioInit) {
    // The room is about to choose its microphone and speaker, by name where
    // one was chosen before: the device lists it looks names up in are read
    // now, as a client showing its devices would.
    bridge::LoadAudioDeviceLists();
    return;
  }
  if (stage != bridge::kStartupStageRoomSetUp) return;
  // Without a meeting platform nobody reports the meeting join; the host
  // stands in for it so the start-up does not wait for a report that never
  // comes.
  bridge::ReportMeetingJoinWithoutPlatform();
}

void ClientRunner::OnModuleResult(int32_t module, int32_t result) {
  if (phase_ != Phase::kStartup) return;
  for (const auto& failure : moduleFailures_) {
    if (failure.first == module) return;
  }
  moduleFailures_.emplace_back(module, result);
  PrintLine(std::string("start-up: ") + ModuleName(module) + " failed (code " + std::to_string(result) + ")");
}

void ClientRunner::FailRoomPassword() {
  // Said with how to give one: without a terminal the prompt cannot.
  const std::string why =
      options_.hasRoomPassword
          ? "room password refused (give the right one with --room-password-file FILE or " +
                std::string(kRoomPasswordVariable) + ")"
          : "room wants a password (give it with --room-password-file FILE or " + std::string(kRoomPasswordVariable) +
                ")";
  Fail("cannot enter room " + std::to_string(options_.roomId) + ": " + why + " (code " +
       std::to_string(bridge::kStartupResultNeedRoomPassword) + ")");
}

void ClientRunner::OnRoomPasswordWanted() {
  if (phase_ != Phase::kStartup || roomPasswordAsked_) return;
  // Asked as a turn of its own: the start-up action is still reporting.
  roomPasswordAsked_ = true;
  platform::MainLoop::Main().Post([this] { AskRoomPassword(); });
}

void ClientRunner::AskRoomPassword() {
  roomPasswordAsked_ = false;
  if (phase_ != Phase::kStartup || leavePosted_) return;
  std::string password;
  std::string error;
  bool given = false;
  if (roomPasswordPrompt_ && roomPasswordPrompts_ < kRoomPasswordPrompts) {
    ++roomPasswordPrompts_;
    // The console watcher must not take the typed password as a chat line.
    console_.Pause();
    given = roomPasswordPrompt_(std::string(options_.hasRoomPassword ? "Password refused; room " : "Room ") +
                                    std::to_string(options_.roomId) + " password: ",
                                &password, &error);
    console_.Resume();
  }
  if (!given) {
    if (error == "interrupted") return;  // the stop signal ends the run
    return FailRoomPassword();
  }
  options_.roomPassword = password;
  options_.hasRoomPassword = true;
  // The service puts it in the login cache and lets the start-up go on.
  if (joinByNumber_) {
    front_->inputMeetingPwd(password);
  } else {
    front_->inputMeetingPassword(password);
  }
}

void ClientRunner::OnStartupDone() {
  if (phase_ != Phase::kStartup) return;
  moduleFailureWatch_.Dispose();
  // The room service is made with the room: its adaptor, the room's one
  // command interface, starts the room and carries every command after.
  roomServices_ = true;
  services::MeetingRoomService::shareInstance()->adaptor_MeetingRoomState()->startMeetingRoom();
  // The room is entered once the steps its start posted have run.
  platform::MainLoop::Main().Post([this] { OnRoomStarted(); });
}

}  // namespace host
