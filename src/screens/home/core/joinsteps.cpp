/*
 * Builds the JoinSteps table, the callables through which a join reaches the front service, the
 * network and platform state and the conference data container. The service is captured weakly, so
 * the table does not keep it alive, and a service-backed callable locks it anew on each call. When
 * the lock fails, an observable step fails with an error, a read returns a default value and an
 * action does nothing. State is read when a callable runs, not when the table is built.
 */
#include "screens/home/joinsteps.h"

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/paasonlineadaptor.h"
#include "services/frontservice.h"
#include "services/networkuse.h"
#include "shell/appdelegate.h"

namespace home {

namespace {

using services::MeetingFrontService;

// The one error the observable steps share for a gone service; it travels down the observable's
// failure path, so callers handle it like other failed steps.
platform::reactive::Error FrontServiceGone() {
  return platform::reactive::Error{"QvDefaultErrorDomain", 0, "The front service is gone.", 0};
}

// A step of the service while it lives; an error once it is gone.
template <typename T, typename Make>
std::function<Observable<T>()> FrontStep(std::weak_ptr<MeetingFrontService> weak, Make make) {
  // The strong pointer covers only the making of the observable and is released on return.
  return [weak, make] {
    auto service = weak.lock();
    return service ? make(*service) : Observable<T>::Fail(FrontServiceGone());
  };
}

// A state read of the service; the default once it is gone.
template <typename T, typename Read>
std::function<T()> FrontRead(std::weak_ptr<MeetingFrontService> weak, Read read) {
  // The return type is spelled out so that both branches convert to T, even where read yields a
  // reference. For the simple types used below, T{} is false, 0, an empty string or an empty
  // optional.
  return [weak, read]() -> T {
    auto service = weak.lock();
    return service ? read(*service) : T{};
  };
}

// An action of the service; nothing once it is gone.
template <typename Act>
std::function<void()> FrontAction(std::weak_ptr<MeetingFrontService> weak, Act act) {
  return [weak, act] {
    if (auto service = weak.lock()) act(*service);
  };
}

}  // namespace

JoinSteps FrontJoinSteps(const std::shared_ptr<MeetingFrontService>& service) {
  // A null service is accepted: weak is then empty and the service-backed callables take their
  // fallbacks.
  std::weak_ptr<MeetingFrontService> weak = service;
  JoinSteps steps;
  steps.requestEntranceConfig = FrontStep<Unit>(weak, [](MeetingFrontService& s) { return s.requestEntranceConfig(); });
  steps.fetchServerAddr = FrontStep<Unit>(weak, [](MeetingFrontService& s) { return s.fetchServerAddr(); });
  steps.fetchLocalFeature = FrontStep<Unit>(weak, [](MeetingFrontService& s) { return s.fetchLocalFeature(); });
  steps.fetchNetFeature = FrontStep<Unit>(weak, [](MeetingFrontService& s) { return s.fetchNetFeature(); });
  // Written out by hand because FrontStep only makes callables without arguments; the fallback is
  // the same.
  steps.fetchMeetingRoomSampleInfo = [weak](const std::string& roomID) {
    auto s = weak.lock();
    return s ? s->fetchMeetingRoomSampleInfoWithRoomID(roomID) : Observable<Unit>::Fail(FrontServiceGone());
  };
  steps.veriyfyUser = FrontStep<Unit>(weak, [](MeetingFrontService& s) { return s.veriyfyUser(); });
  steps.fetchAnonymousPaasAuthInfo =
      FrontStep<Unit>(weak, [](MeetingFrontService& s) { return s.fetchAnonymousPaasAuthInfo(); });
  steps.loginPaasWithRegister = [weak](bool registered, bool force) {
    auto s = weak.lock();
    return s ? s->loginPaasWithRegister(registered, force) : Observable<int64_t>::Fail(FrontServiceGone());
  };
  steps.joinMeetingWithRoomID = [weak](const std::string& roomID, const std::string& roomPwd,
                                       const std::string& nickName) {
    auto s = weak.lock();
    return s ? s->joinMeetingWithRoomID(roomID, roomPwd, nickName) : Observable<int64_t>::Fail(FrontServiceGone());
  };
  steps.checkUpdate = FrontStep<UpdateInformation>(weak, [](MeetingFrontService& s) { return s.checkUpdate(); });
  steps.joinMeetingWithRoomInfo = [weak](const bridge::TagRoomInfoObj& room, bool containLoginRoomID,
                                         const std::optional<std::string>& password) {
    auto s = weak.lock();
    return s ? s->joinMeetingWithRoomInfo(room, containLoginRoomID, password)
             : Observable<int64_t>::Fail(FrontServiceGone());
  };

  steps.isEnableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  steps.isPaasOnlineReconnecting = [] {
    // Both pointers are checked in turn, so a missing manager or adaptor reads as not
    // reconnecting.
    auto online = bridge::PresenceOnlineMgr();
    auto paas = online ? online->paasOnlineAdaptor() : nullptr;
    return paas && paas->isPaasOnlineReconnecting();
  };
  // Comes from the app delegate, so the answer does not depend on the service being alive.
  steps.isLogOut = [] { return shell::AppDelegate::Shared().isLogOut; };
  steps.bPublicLogin = FrontRead<bool>(weak, [](MeetingFrontService& s) { return s.bPublicLogin(); });
  steps.isSupportKVPLogin = FrontRead<bool>(weak, [](MeetingFrontService& s) { return s.isSupportKVPLogin(); });
  steps.bLoginByURL = FrontRead<bool>(weak, [](MeetingFrontService& s) { return s.bLoginByURL; });
  steps.serverType = FrontRead<uint64_t>(weak, [](MeetingFrontService& s) { return s.serverType; });
  steps.meetingStep = FrontRead<uint64_t>(weak, [](MeetingFrontService& s) { return s.meetingStep; });

  // Fills a fresh object on each call, so the caller edits its own value and has to hand it to
  // saveLoginParam to store it.
  steps.cachedLoginParam = FrontRead<bridge::LoginParamObj>(weak, [](MeetingFrontService& s) {
    bridge::LoginParamObj param;
    s.getCachedLoginParam(&param);
    return param;
  });
  steps.saveLoginParam = [weak](const bridge::LoginParamObj& param) {
    if (auto s = weak.lock()) s->saveLoginParam2Cache(param);
  };
  steps.setCurrentRoomInfo = [](const bridge::RoomInfoObj& room) {
    // The room is passed by address and still belongs to the caller; without a container the call
    // is dropped.
    if (auto* container = bridge::ConfDataContainerAdaptor::getInstance()) container->setCurrentRoomInfo(&room);
  };

  steps.clearMark = FrontAction(weak, [](MeetingFrontService& s) { s.clearMark(); });
  steps.startupSuccess = FrontAction(weak, [](MeetingFrontService& s) { s.startupSuccess(); });
  steps.cancelStartup = FrontAction(weak, [](MeetingFrontService& s) { s.cancelStartup(); });
  steps.recordEnteredRoom = [weak](const std::string& roomID, const std::string& nickName) {
    auto s = weak.lock();
    if (!s) return;
    // The three fields are written before loginInfoDidChange, so whatever reacts to that call
    // finds them already set. Without a current info only the call is made.
    if (services::LoginServerInfo* info = s->currentInfo()) {
      info->lastRoomID = roomID;
      info->lastNickName = nickName;
      info->meetingStep = services::LoginServerInfo::kInRoom;
    }
    s->loginInfoDidChange();
  };
  steps.setMeetingStep = [weak](uint64_t step) {
    auto s = weak.lock();
    if (!s) return;
    // Same order as in recordEnteredRoom: the step first, then the notice, which goes out even
    // without a current info.
    if (services::LoginServerInfo* info = s->currentInfo()) info->meetingStep = step;
    s->loginInfoDidChange();
  };

  steps.lastRoomID = FrontRead<std::string>(weak, [](MeetingFrontService& s) { return s.lastRoomID; });
  // The optional keeps "no password" apart from an empty one; a gone service reads as no password.
  steps.lastRoomPwd = FrontRead<std::optional<std::string>>(weak, [](MeetingFrontService& s) { return s.lastRoomPwd; });
  steps.lastNickName = FrontRead<std::string>(weak, [](MeetingFrontService& s) { return s.lastNickName; });
  steps.lastUserName = FrontRead<std::string>(weak, [](MeetingFrontService& s) { return s.lastUserName; });
  steps.setLastNickName = [weak](const std::string& nickName) {
    auto s = weak.lock();
    if (!s) return;
    // The nickname lives both in the service and in its current info, so both are written to keep
    // them equal. Unlike recordEnteredRoom, this does not call loginInfoDidChange.
    s->lastNickName = nickName;
    if (services::LoginServerInfo* info = s->currentInfo()) info->lastNickName = nickName;
  };
  steps.setLastRoomPwd = [weak](const std::string& roomPwd) {
    if (auto s = weak.lock()) s->lastRoomPwd = roomPwd;
  };
  steps.inputMeetingPwd = [weak](const std::string& password) {
    if (auto s = weak.lock()) s->inputMeetingPwd(password);
  };
  return steps;
}

// Binds to the instance that exists at the time of the call; the table does not follow a later
// replacement.
JoinSteps FrontJoinSteps() { return FrontJoinSteps(MeetingFrontService::instance()); }

}  // namespace home
