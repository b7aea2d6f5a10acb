// Starting a room picked from the room list, verifying the user, the room's
// sample information, the platform authorisation and the platform login.
#include <memory>

#include "bridge/clientsupport.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetingfrontmanager.h"
#include "bridge/paasonlineadaptor.h"
#include "analytics/agent.h"
#include "loginstate.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "services/errors.h"
#include "services/frontservice.h"
#include "services/shellstandins.h"

namespace services {
namespace {

using platform::reactive::SubscriberPtr;
using Unit = MeetingFrontService::Unit;

bridge::ConfDataContainerAdaptor* Core() { return bridge::ConfDataContainerAdaptor::getInstance(); }
std::string Text(const std::string& key) { return Shell().strings->CommonString(key); }

// A service with no current server information counts as not launched by URL.
bool FromURLLaunch(MeetingFrontService& service) {
  const LoginServerInfo* info = service.currentInfo();
  return info != nullptr && info->bLoginByURL;
}

// A text with one "%@" filled in (a text without one stays as it is).
std::string FormatWith(std::string format, const std::string& argument) {
  // Only the first marker is filled, and the argument itself is not searched: "%@ is busy" with
  // "user7" gives "user7 is busy".
  const size_t at = format.find("%@");
  if (at != std::string::npos) format.replace(at, 2, argument);
  return format;
}

// Ends a room-list join: the start-up is cancelled and the subscriber fails
// with the text of the code.
void LoginFailed(MeetingFrontService& service, const SubscriberPtr<int64_t>& s, int64_t code) {
  // Cancelled first, so a subscriber that reacts to the error at once finds the old start-up
  // already cancelled. The code selects a string key and the key selects the text; the error
  // itself carries 0, so the text is what tells the failures apart.
  service.cancelStartup();
  const std::string description = Text(Shell().strings->ErrorMessageString(false, code));
  s->SendError(DefaultError(description, 0));
}

platform::reactive::Error TimeOutError() { return FrontError(kNoReplyInTimeError, Text("TimeOutHint")); }

// Null while there is no online manager; loginPaasWithRegister turns that into a login error.
std::shared_ptr<bridge::PaasOnlineAdaptor> PaasAdaptor() {
  auto online = bridge::PresenceOnlineMgr();
  return online ? online->paasOnlineAdaptor() : nullptr;
}

}  // namespace

// Can run before each join. The receiver is made once and kept, because subscriptions already made
// listen to its events; an existing adaptor just has it set again as its callback.
void MeetingFrontService::initStartupRoomAction() {
  LoginState& state = loginState();
  if (!state.startupReceiver) state.startupReceiver = std::make_shared<StartupReceiver>(weak_from_this());
  if (state.adaptor_StartupRoom)
    state.adaptor_StartupRoom->setUICallback(state.startupReceiver);
  else
    state.adaptor_StartupRoom = std::make_unique<bridge::StartUpRoomStateAdaptor>(state.startupReceiver);
}

// On subscription it prepares the receiver and adaptor, sets the current room, caches the login
// parameters, listens to the start-up events and then starts. The values are state numbers, plus
// -1 or -2 when a room password is wanted. Completion means the start-up succeeded; failures go
// through LoginFailed.
MeetingFrontService::Signal<int64_t> MeetingFrontService::joinMeetingWithRoomInfo(
    const bridge::TagRoomInfoObj& room, bool containLoginRoomID, const std::optional<std::string>& password) {
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<int64_t>::Create([weak, room, containLoginRoomID, password](const SubscriberPtr<int64_t>& s) {
    auto self = weak.lock();
    if (!self) return s->SendCompleted();
    self->initStartupRoomAction();
    bridge::LoginParamObj param;
    self->getCachedLoginParam(&param);
    const bool fromURL = FromURLLaunch(*self);
    // A URL launch without a login room ID makes a fresh record, with just the room number filled
    // in, the current room. In the other cases the room is set by its ID and node.
    if (!fromURL || containLoginRoomID) {
      Core()->setCurrentRoomInfoByID(static_cast<uint64_t>(room.roomId), room.nodeID);
    } else {
      bridge::RoomInfoObj current;
      current.dwRoomID = static_cast<uint64_t>(room.roomId);
      Core()->setCurrentRoomInfo(&current);
    }
    // A URL launch leaves the cached parameters as they are. Otherwise the copy read above is
    // changed in these four fields and saved whole, so the remaining fields survive. A missing
    // password is stored as an empty one, which keeps an earlier room's password from being used
    // here.
    if (!fromURL) {
      param.dwLoginRoomID = static_cast<uint64_t>(room.roomId);
      param.strRoomPassword = password.value_or(std::string());
      param.bLoginWithUnRegister = false;
      param.nUserLoginType = 1;
      self->saveLoginParam2Cache(param);
    }
    LoginState& state = self->loginState();
    // Counts the password requests of this subscription: the first is sent as -1 and each later
    // one as -2, so the caller can tell a first prompt from a repeated one.
    auto asked = std::make_shared<int>(0);
    // Subscribed before the start-up call at the end, so that a report made during that call is
    // not lost. The cleanup ends the listening together with the subscription.
    s->AddCleanup(state.startupReceiver->events.Subscribe([weak, s, asked](const StartupEvent& event) {
      auto self = weak.lock();
      if (!self) return;
      switch (event.kind) {
        case StartupEvent::kActionResult:
          // A failed room module leaves the room usable without it: the
          // start-up goes on as a successful one (the failures were
          // published as module results).
          if (event.value != 0 && event.value != bridge::kStartupResultModuleFailed) {
            LoginFailed(*self, s, event.value);
          } else {
            // The login is written to the configuration here, once the result is known, so a join
            // that fails does not get this far. A URL launch is not written at all.
            if (!FromURLLaunch(*self)) self->saveLoginInfoCacheToConfigOnLoginAction();
            self->startupSuccess();
            s->SendCompleted();
          }
          break;
        // A closed session and one that could not be created are reported with the fixed codes 1
        // and 2, whatever value the event carries.
        case StartupEvent::kSessionClosed:
          self->clearMark();
          LoginFailed(*self, s, 1);
          break;
        case StartupEvent::kSessionCreateFailed:
          self->clearMark();
          LoginFailed(*self, s, 2);
          break;
        case StartupEvent::kState:
          s->SendNext(event.value);
          break;
        case StartupEvent::kInputRoomPassword:
          s->SendNext((*asked)++ == 0 ? -1 : -2);
          break;
        // Neither of these ends or advances the join; module results reach the subscribers of
        // startupModuleFailures.
        case StartupEvent::kNeedUpdate:
        case StartupEvent::kModuleResult:
          break;
      }
    }));
    if (self->bPublicLogin())
      state.adaptor_StartupRoom->StartupMeetingRoom();
    else
      state.adaptor_StartupRoom->StartupMeetingRoomWhenUserSelectedRoom();
  });
}

void MeetingFrontService::inputMeetingPassword(const std::string& password) { inputMeetingPwd(password); }

// Passes on each module result as a pair of value and result, without a filter. It may be
// subscribed before a join: it makes the receiver when there is none, and initStartupRoomAction
// keeps that one. The end of a start-up does not complete this stream.
MeetingFrontService::Signal<std::pair<int32_t, int32_t>> MeetingFrontService::startupModuleFailures() {
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<std::pair<int32_t, int32_t>>::Create([weak](const SubscriberPtr<std::pair<int32_t, int32_t>>& s) {
    auto self = weak.lock();
    if (!self) return s->SendCompleted();
    LoginState& state = self->loginState();
    if (!state.startupReceiver) state.startupReceiver = std::make_shared<StartupReceiver>(weak);
    s->AddCleanup(state.startupReceiver->events.Subscribe([s](const StartupEvent& event) {
      if (event.kind == StartupEvent::kModuleResult) s->SendNext({event.value, event.result});
    }));
  });
}

// Completes at state 11 and fails on a non-zero action result or when the time runs out. An action
// result of 0 is passed over, and the wait for state 11 goes on. initLoginAction must leave the
// receiver, the web client and the adaptor set, since they are used below without a check.
MeetingFrontService::Signal<Unit> MeetingFrontService::veriyfyUser() {
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<Unit>::Create([weak](const SubscriberPtr<Unit>& s) {
    auto self = weak.lock();
    if (!self) return s->SendCompleted();
    self->initLoginAction();
    LoginState& state = self->loginState();
    s->AddCleanup(state.startupReceiver->events.Subscribe([weak, s](const StartupEvent& event) {
      auto self = weak.lock();
      if (!self) return;
      if (event.kind == StartupEvent::kState && event.value == 11) {
        // Stored before the completion, so that a step started by the completion finds the new ID.
        if (Core()->userMgr) self->userInfoObj.userId = Core()->userMgr->getLocalUserID();
        s->SendCompleted();
      } else if (event.kind == StartupEvent::kActionResult && event.value != 0) {
        // A refused verification ends the wait at once.
        s->SendError(FrontError(kAnonymousJoinError, Shell().strings->ErrorMessageString(false, event.value)));
      }
    }));
    // The verification is no web request: its wait is bounded by the web
    // client's time-out too, so a silent front server cannot hold it open.
    const uint32_t waitMs = static_cast<uint32_t>(state.web->mgrTimeOut() * 1000.0);
    // The time-out is multiplied by 1000 for the timer, so 15 becomes 15000 ms. The timer holds
    // the subscriber; the cleanup below cancels it when the subscription ends, so a finished
    // verification is not followed by a late error.
    const uint64_t timer = platform::MainLoop::Main().PostDelayed(waitMs, [s] { s->SendError(TimeOutError()); });
    s->AddCleanup(platform::reactive::Disposable([timer] { platform::MainLoop::Main().Cancel(timer); }));
    state.adaptor_StartupRoom->VeriyfyUser();
    // A time-out that the web client itself reports ends the wait with the same error as the
    // timer.
    state.web->setTimeOutBlock([s] { s->SendError(TimeOutError()); });
  });
}

// Brings the company ID of a room into the user information and the current room. A missing reply,
// or one whose code is not 1, changes neither but still completes, so completion alone does not
// prove that the ID is known. Only a time-out is sent as an error.
MeetingFrontService::Signal<Unit> MeetingFrontService::fetchMeetingRoomSampleInfoWithRoomID(
    const std::string& roomNumber) {
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<Unit>::Create([weak, roomNumber](const SubscriberPtr<Unit>& s) {
    auto self = weak.lock();
    if (!self) return s->SendCompleted();
    int64_t roomId = 0;
    try {
      // stoll reads leading digits, so "12ab" gives 12. A text without a number, or with one too
      // large for 64 bits, throws and becomes 0; the query is then still sent, with 0.
      roomId = std::stoll(roomNumber);
    } catch (...) {
      roomId = 0;
    }
    std::shared_ptr<bridge::MeetingFrontManager> web = self->loginState().web;
    web->queryMeetingRoomSampleInfo(static_cast<int32_t>(roomId),
                                    [weak, s](int64_t, const bridge::tagRoomSampleInfoObj* reply) {
                                      auto self = weak.lock();
                                      if (self && reply != nullptr && reply->rep.nCode == 1) {
                                        self->userInfoObj.companyId = reply->companyId;
                                        bridge::RoomInfoObj room;
                                        // The current room is read, changed in one field and
                                        // written back, so that its ID and other fields are kept.
                                        Core()->getCurrentRoomInfo(&room);
                                        room.dwCompanyID = static_cast<uint64_t>(reply->companyId);
                                        Core()->setCurrentRoomInfo(&room);
                                      }
                                      s->SendCompleted();
                                    });
    web->setTimeOutBlock([s] { s->SendError(TimeOutError()); });
  });
}

namespace {

// The common part of the two fetches below. A null reply clears the authorisation kept from
// before, so an old token is not used again, and still completes; loginPaasWithRegister then
// leaves the app ID and token at their initial values.
MeetingFrontService::Signal<Unit> FetchPaasAuthInfo(std::weak_ptr<MeetingFrontService> weak, bool registered) {
  return MeetingFrontService::Signal<Unit>::Create([weak, registered](const SubscriberPtr<Unit>& s) {
    auto self = weak.lock();
    if (!self) return s->SendCompleted();
    auto done = [weak, s](int64_t, const bridge::tagPaasAuthInfoObj* reply) {
      if (auto self = weak.lock()) {
        if (reply != nullptr)
          self->paasAuthInfoObj = *reply;
        else
          self->paasAuthInfoObj.reset();
      }
      s->SendCompleted();
    };
    std::shared_ptr<bridge::MeetingFrontManager> web = self->loginState().web;
    // The anonymous query is made for the current userInfoObj.userId, so veriyfyUser has to have
    // stored it first.
    if (registered)
      web->queryRegisterPaasAuthInfo(done);
    else
      web->queryAnonymousPaasAuthInfoWithUserID(static_cast<int32_t>(self->userInfoObj.userId), done);
    web->setTimeOutBlock([s] { s->SendError(TimeOutError()); });
  });
}

}  // namespace

MeetingFrontService::Signal<Unit> MeetingFrontService::fetchRegisterPaasAuthInfo() {
  return FetchPaasAuthInfo(weak_from_this(), true);
}

MeetingFrontService::Signal<Unit> MeetingFrontService::fetchAnonymousPaasAuthInfo() {
  return FetchPaasAuthInfo(weak_from_this(), false);
}

// Builds the parameters from what earlier steps left in the service (authorisation, user and
// company ID) and in the user defaults, connects to both platform signals and then logs in. The
// online report completes the stream. The value 36 leaves it open, and the other outcomes are
// errors.
MeetingFrontService::Signal<int64_t> MeetingFrontService::loginPaasWithRegister(bool registered, bool forceLogin) {
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<int64_t>::Create([weak, registered, forceLogin](const SubscriberPtr<int64_t>& s) {
    auto self = weak.lock();
    if (!self) return s->SendCompleted();
    LoginState& state = self->loginState();
    bridge::PaasLoginParamObj param;
    if (self->paasAuthInfoObj) {
      param.appId = self->paasAuthInfoObj->appId;
      param.token = self->paasAuthInfoObj->token;
    }
    param.userId = static_cast<uint32_t>(self->userInfoObj.userId);
    param.companyId = static_cast<uint32_t>(self->userInfoObj.companyId);
    param.terminalType = 13;
    if (state.agent != nullptr) param.deviceId = state.agent->GetZulqUDID();
    // This is the dictionary that RewriteFrontUrls updates, so the address fetch belongs before
    // this login. Without a text under the key the server address keeps its initial value.
    if (auto urls = state.defaults->GetDictionary("MeetingFrontURL")) {
      auto it = urls->find("KVP_ACCESS");
      if (it != urls->end() && it->second.AsString()) param.serverAddrLink = *it->second.AsString();
    }
    param.bRegisterUser = registered;
    // "2" holds unless the authorisation lists "iOS" with 0, which gives "0". A missing
    // authorisation, a missing entry or another number keeps "2".
    param.mutexTerminal = "2";
    if (self->paasAuthInfoObj) {
      auto it = self->paasAuthInfoObj->terminalInfo.find("iOS");
      if (it != self->paasAuthInfoObj->terminalInfo.end() && it->second == 0) param.mutexTerminal = "0";
    }
    std::shared_ptr<bridge::PaasOnlineAdaptor> paas = PaasAdaptor();
    if (!paas) return s->SendError(FrontError(kAccountLoginError, Text("LoginFailedMsg")));
    // Set once the platform said the account is in a meeting elsewhere.
    auto elsewhere = std::make_shared<bool>(false);
    // Both reports arrive on a platform thread and are handled on the main
    // loop, where the service lives.
    s->AddCleanup(paas->online.Connect([weak, s] {
      platform::MainLoop::Main().Post([weak, s] {
        auto self = weak.lock();
        // Tested on the main loop because the subscription may have ended between the platform's
        // report and this step.
        if (!self || s->Stopped()) return;
        AppDelegateState& app = Shell().appDelegate;
        // Made before the completion, so the subscriber finds it in place, and only when there is
        // none, so a later sign-in keeps the existing one.
        if (self->isSupportKVPLogin() && !app.contactCallViewModel)
          app.contactCallViewModel = Shell().makeContactCallViewModel();
        s->SendCompleted();
      });
    }));
    // The handler is stored in the adaptor's own signal; a strong reference in it would make the
    // adaptor keep itself alive.
    std::weak_ptr<bridge::PaasOnlineAdaptor> weakPaas = paas;
    s->AddCleanup(paas->offline.Connect([weak, weakPaas, s, elsewhere](uint64_t code) {
      platform::MainLoop::Main().Post([weak, weakPaas, s, code, elsewhere] {
        auto self = weak.lock();
        if (!self || s->Stopped()) return;
        // Code 36 has two outcomes. If the adaptor says another account is in a meeting, the login
        // fails with a text naming the cached last user. Otherwise the flag is set, which disarms
        // the timer below, and 36 goes out as a value; the subscription stays open for a later
        // report.
        if (code == 36) {
          auto paas = weakPaas.lock();
          if (paas && paas->isOtherAccountInMeeting()) {
            bridge::LoginParamObj cached;
            self->getCachedLoginParam(&cached);
            s->SendError(FrontError(kAccountLoginError, FormatWith(Text("accountIsCurrentlyInMeeting"),
                                                                  cached.strLastUserName)));
          } else {
            *elsewhere = true;
            s->SendNext(36);
          }
          return;
        }
        // The code becomes part of the string key: 5 looks up "loginPaas_Error_5".
        s->SendError(FrontError(kAccountLoginError, Text("loginPaas_Error_" + std::to_string(code))));
      });
    }));
    // Called after both signals are connected, so a quick answer is not missed. A login refused on
    // the spot fails here without waiting for a report.
    if (!paas->login(param, forceLogin)) return s->SendError(FrontError(kAccountLoginError, Text("LoginFailedMsg")));
    // The platform's answer is waited for as long as the web client waits
    // for its own (a silent platform server would hold the sign-in open);
    // the answer that the account is in a meeting elsewhere leaves the wait
    // to the user.
    const uint32_t waitMs = static_cast<uint32_t>(state.web->mgrTimeOut() * 1000.0);
    // Takes the server's name for the error text from the first entry of the list:
    // "TCP:host:1;UDP:host:2" is cut to "TCP:host:1" and then to "host:1". Without a semicolon
    // find returns npos and the whole text is kept.
    std::string server = param.serverAddrLink.substr(0, param.serverAddrLink.find(';'));
    if (server.rfind("TCP:", 0) == 0 || server.rfind("UDP:", 0) == 0) server = server.substr(4);
    // The flag is set and read on the main loop, so it needs no lock. The message gives the wait
    // in whole seconds, rounded up: 1500 ms is shown as 2.
    const uint64_t timer = platform::MainLoop::Main().PostDelayed(waitMs, [s, server, waitMs, elsewhere] {
      if (*elsewhere) return;
      s->SendError(ServerUnreachableError(kAccountLoginError, ServerFailure::kNoAnswer, server, (waitMs + 999) / 1000,
                                          [](const std::string& key) { return Text(key); }));
    });
    s->AddCleanup(platform::reactive::Disposable([timer] { platform::MainLoop::Main().Cancel(timer); }));
  });
}

}  // namespace services
