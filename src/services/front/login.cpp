// Account sign-in, social-account sign-in and the anonymous join by room
// number; the service as the start-up state's receiver.
#include <chrono>
#include <ctime>
#include <memory>

#include "bridge/clientsupport.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetingfrontmanager.h"
#include "loginstate.h"
#include "platform/userdefaults.h"
#include "services/errors.h"
#include "services/frontservice.h"
#include "services/loginrecords.h"
#include "services/shellstandins.h"

namespace services {
namespace {

using platform::reactive::Error;
using platform::reactive::SubscriberPtr;
using Unit = MeetingFrontService::Unit;

std::string Text(const std::string& key) { return Shell().strings->CommonString(key); }

// Absent, or nothing left once blanks and line ends are trimmed.
bool IsEmptyText(const std::optional<std::string>& text) {
  if (!text) return true;
  // The search answers npos for "" as well as for " \r\n", so both count as empty.
  return text->find_first_not_of(" \t\r\n") == std::string::npos;
}

// Without a current record the launch counts as an ordinary one, so the sign-in and the join still
// save their login.
bool FromURLLaunch(MeetingFrontService& service) {
  const LoginServerInfo* info = service.currentInfo();
  return info != nullptr && info->bLoginByURL;
}

// The service as the start-up state's receiver, made once; the adaptor is
// made when asked for.
void EnsureStartupReceiver(MeetingFrontService& service) {
  // The receiver holds the service weakly, because the service's own state owns the receiver and a
  // strong pointer would close a cycle.
  MeetingFrontService::LoginState& state = service.loginState();
  if (!state.startupReceiver) state.startupReceiver = std::make_shared<StartupReceiver>(service.weak_from_this());
}

}  // namespace

// The clock of the date check; the system clock unless a test sets one.
std::function<std::chrono::system_clock::time_point()>& LoginClock() {
  // Handed out by reference, so assigning to the result changes the clock for every later check in
  // the process.
  static std::function<std::chrono::system_clock::time_point()> clock = [] {
    return std::chrono::system_clock::now();
  };
  return clock;
}

// True from local midnight at the start of 1 August 2017 on. loginWithUserName asks this before it
// touches the cache or the network, so a device clock set too early changes nothing.
bool MeetingFrontService::checkHTTPSTime() {
  const std::time_t now = std::chrono::system_clock::to_time_t(LoginClock()());
  std::tm local{};
  localtime_r(&now, &local);
  std::tm earliest{};
  // tm_year counts from 1900 and tm_mon from 0, so the fields hold 117 and 7.
  earliest.tm_year = 2017 - 1900;
  earliest.tm_mon = 7;  // August
  earliest.tm_mday = 1;
  // Minus one lets mktime find out whether daylight saving time applied on that day; 0 would move
  // the limit by an hour in zones where it did.
  earliest.tm_isdst = -1;
  return now >= std::mktime(&earliest);
}

// The work starts when the signal is subscribed to. The account goes into the cached login
// parameters, the web client is asked for access, and its answer or the time-out block ends the
// signal. The service is held weakly throughout, so a pending request does not keep it alive.
MeetingFrontService::Signal<Unit> MeetingFrontService::loginWithUserName(const std::string& userName,
                                                                         const std::string& password) {
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<Unit>::Create([weak, userName, password](const SubscriberPtr<Unit>& s) {
    auto self = weak.lock();
    if (!self) return s->SendCompleted();
    if (!self->checkHTTPSTime()) return s->SendError(FrontError(kAccountLoginError, Text("HTTPSInvalidError")));
    auto param = std::make_shared<bridge::LoginParamObj>();
    // Starting from the cached parameters keeps the fields that are not set below, such as
    // dwLoginRoomID and bRunFromCmdLine, which the success branch reads.
    self->getCachedLoginParam(param.get());
    param->nUserLoginType = 1;
    param->bSaveUserPassword = true;
    param->bLoginWithUnRegister = false;
    param->strLastUserName = userName;
    param->strUserPassword = password;
    // The cached nick name may belong to another account; the reply to queryUserInfo supplies the
    // new one.
    param->strLastNickName.clear();
    // Saved before the request goes out, because the nick-name reply compares this attempt's
    // account with the one in the cache.
    self->saveLoginParam2Cache(*param);
    Shell().globals.setShowSettingUserInfoView(false);
    std::shared_ptr<bridge::MeetingFrontManager> web = self->loginState().web;
    // The server waited on (the login server, or the public service's web
    // service), which a failure to reach it names.
    std::string server;
    // With address "host" and port "8443" the name is "host:8443"; with an empty port it is
    // "host".
    if (const LoginServerInfo* info = self->currentInfo())
      server = info->port.empty() ? info->address : info->address + ":" + info->port;
    // A public login gets its token elsewhere than at the record's address, so the token URL names
    // the server: first the web client's own, then the one stored in the dictionary. When neither
    // is there, the record's address stays.
    if (self->bPublicLogin()) {
      const std::string tokenUrl = bridge::MeetingFrontManager::interfaceUrl(bridge::kWebKeyAccessToken);
      if (!tokenUrl.empty()) {
        server = ServerOfUrl(tokenUrl);
      } else if (auto urls = self->loginState().defaults->GetDictionary("MeetingFrontURL")) {
        auto it = urls->find("OAUTH_GET_TOKEN");
        if (it != urls->end() && it->second.AsString() && !it->second.AsString()->empty())
          server = ServerOfUrl(*it->second.AsString());
      }
    }
    // Adding 0.999 before the cast rounds up to whole seconds for the message: 14.2 becomes 15,
    // while 15.0 stays 15.
    const uint32_t seconds = static_cast<uint32_t>(web->mgrTimeOut() + 0.999);
    web->accessUser(param->strLastUserName, param->strUserPassword,
                    [weak, s, param, server, seconds](int64_t taskId, bool success, int64_t code) {
                      auto self = weak.lock();
                      if (!self) return;
                      std::shared_ptr<bridge::MeetingFrontManager> web = self->loginState().web;
                      if (success) {
                        // The completion below does not wait for this reply, so a slow user query
                        // does not hold up the sign-in; the reply is needed for the nick name
                        // alone.
                        web->queryUserInfo([weak, s, param](int64_t, const bridge::tagUserInfoObj* user) {
                          auto self = weak.lock();
                          Shell().globals.setShowSettingUserInfoView(true);
                          if (user == nullptr) {
                            s->SendError(FrontError(kAnonymousJoinError, ""));
                            return;
                          }
                          // The reply may come after a later sign-in changed the
                          // cache: only the nick name of the same account is set,
                          // on the cache as it is now.
                          if (!self) return;
                          bridge::LoginParamObj now;
                          self->getCachedLoginParam(&now);
                          // For example, when account B signs in while A's reply is still under
                          // way, the cache already names B and A's nick name is dropped.
                          if (now.strLastUserName != param->strLastUserName) return;
                          now.strLastNickName = user->displayName;
                          self->saveLoginParam2Cache(now);
                        });
                        // A launch by URL skips this save, and joinMeetingWithRoomID keeps the
                        // same rule for its own save.
                        if (!FromURLLaunch(*self)) self->saveLoginInfoCacheToConfigOnLoginAction();
                        // A command-line launch that names a room has its mark taken off once the
                        // sign-in succeeds; with room number 0 the mark stays.
                        if (param->bRunFromCmdLine && param->dwLoginRoomID != 0) {
                          param->bRunFromCmdLine = false;
                          self->saveLoginParam2Cache(*param);
                        }
                        self->loginState().defaults->SetString(kLastUserNameKey, param->strLastUserName);
                        s->SendCompleted();
                        return;
                      }
                      self->clearMark();
                      // The error text is picked in a fixed order: a transport failure that names
                      // the server, then the server's own words, then a general message. Each
                      // branch returns after sending, so the subscriber gets one error.
                      bridge::tagRespondErrorInfoObj details;
                      web->getErrorInfo(static_cast<unsigned int>(taskId), &details);
                      // The web service gave no answer at all (refused, untrusted
                      // certificate, the transport's own time-out): said in words
                      // naming the server, not the transport's text. (A private
                      // server's refusal is the login's code, task id 1.)
                      const std::optional<ServerFailure> why =
                          self->bPublicLogin() && details.curlCode > 0
                              ? ServerFailureOfTransport(static_cast<uint32_t>(details.curlCode))
                              : std::nullopt;
                      // Without a server to name, a transport failure falls through to the texts
                      // below.
                      if (why && !server.empty()) {
                        s->SendError(ServerUnreachableError(kAccountLoginError, *why, server, seconds,
                                                            [](const std::string& key) { return Text(key); }));
                        return;
                      }
                      // The loop returns in its first pass, so only the first entry is shown; an
                      // empty errInfo goes on to the general message.
                      for (const auto& [key, text] : details.errInfo) {
                        (void)key;
                        // The server's own words; an OAuth error code among them
                        // ("invalid_grant") has words of its own in the tables,
                        // and any other text shows as it is.
                        s->SendError(Error{kFrontErrorDomain, kAccountLoginError, Shell().strings->CommonString(text),
                                           std::nullopt});
                        return;
                      }
                      // A public login shows one fixed text whatever the code is, while a private
                      // server's code selects the message.
                      const std::string description = self->bPublicLogin()
                                                          ? Text("LoginUsernameOrPasswordErrorMsg")
                                                          : Shell().strings->ErrorMessageString(false, code);
                      s->SendError(FrontError(kAccountLoginError, description));
                    });
    // No answer in the web client's time: said as such, naming the server.
    web->setTimeOutBlock([s, server, seconds] {
      // The server can be unknown when neither a record nor a token URL gave one; the general
      // network text then stands in.
      if (server.empty()) return s->SendError(FrontError(kAccountLoginError, Text("NetworkFailedMsg")));
      s->SendError(ServerUnreachableError(kAccountLoginError, ServerFailure::kNoAnswer, server, seconds,
                                          [](const std::string& key) { return Text(key); }));
    });
  });
}

// Two requests run in a row, access with the open id and token and then the user's info. Only the
// second reply completes the signal, because the account that goes into the cache comes from it.
MeetingFrontService::Signal<Unit> MeetingFrontService::loginWithOpenID(const std::string& openId,
                                                                       const std::string& token, uint64_t loginType) {
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<Unit>::Create([weak, openId, token, loginType](const SubscriberPtr<Unit>& s) {
    auto self = weak.lock();
    if (!self) return s->SendCompleted();
    // The whole struct is replaced first, so nothing of an earlier binding remains in members that
    // are not set here.
    self->bindInfo = bridge::BindInfoObj{};
    self->bindInfo.type = loginType;
    self->bindInfo.bindingToken = token;
    self->bindInfo.bindingOpenId = openId;
    std::shared_ptr<bridge::MeetingFrontManager> web = self->loginState().web;
    // Shared with the callback, which may run before accessUser returns. The check after the call
    // needs it to tell an answer already given from one that will never come.
    auto answered = std::make_shared<bool>(false);
    const int64_t taskId = web->accessUser(openId, token, loginType != 4 ? 1 : 0,
                                           [weak, s, answered](int64_t, bool success, int64_t) {
      *answered = true;
      auto self = weak.lock();
      if (!self || !success) return s->SendError(FrontError(kAnonymousJoinError, ""));
      self->loginState().web->queryUserInfo([weak, s](int64_t, const bridge::tagUserInfoObj* user) {
        auto self = weak.lock();
        if (!self || user == nullptr) return s->SendError(FrontError(kAnonymousJoinError, ""));
        // The cache is written only once the user is known, unlike in loginWithUserName, so a
        // failed attempt leaves the cached login as it was.
        bridge::LoginParamObj param;
        self->getCachedLoginParam(&param);
        param.nUserLoginType = 1;
        param.bSaveUserPassword = true;
        param.bLoginWithUnRegister = false;
        // Name and password are taken from the reply, not from openId and token, so the cache
        // holds the same kind of account login, type 1, as after loginWithUserName.
        param.strLastUserName = user->userName;
        param.strUserPassword = user->userPwd;
        param.strLastNickName = user->displayName;
        self->saveLoginParam2Cache(param);
        s->SendCompleted();
      });
    });
    // Nothing was started (a private server has no such sign-in) and no
    // answer will come: the signal ends now instead of waiting for ever.
    if (taskId == 0 && !*answered) s->SendError(FrontError(kAnonymousJoinError, ""));
  });
}

void MeetingFrontService::initLoginAction() {
  // The receiver has to exist before the adaptor gets it: the adaptor holds it weakly, so the
  // state's pointer is what keeps it alive.
  EnsureStartupReceiver(*this);
  LoginState& state = loginState();
  if (state.adaptor_StartupRoom) {
    // A start-up still running is cancelled before the callback is set again, so that the reused
    // adaptor begins the next join afresh.
    state.adaptor_StartupRoom->CancelStartup();
    state.adaptor_StartupRoom->setUICallback(state.startupReceiver);
  } else {
    state.adaptor_StartupRoom = std::make_unique<bridge::StartUpRoomStateAdaptor>(state.startupReceiver);
  }
}

// The signal's values are the start-up steps as they are reported, with -1 or -2 mixed in when a
// room password is wanted. It ends with completion once the start-up succeeds, or with an error.
MeetingFrontService::Signal<int64_t> MeetingFrontService::joinMeetingWithRoomID(const std::string&,
                                                                                const std::string&,
                                                                                const std::string&) {
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<int64_t>::Create([weak](const SubscriberPtr<int64_t>& s) {
    auto self = weak.lock();
    if (!self) return s->SendCompleted();
    self->initLoginAction();
    LoginState& state = self->loginState();
    // Counts the password requests of this one join. It is shared because the handler runs after
    // this function has returned.
    auto asked = std::make_shared<int>(0);
    // The receiver is shared by successive joins, so the subscription is tied to the subscriber as
    // a cleanup; otherwise a finished join would go on handling the events of the next one.
    s->AddCleanup(state.startupReceiver->events.Subscribe([weak, s, asked](const StartupEvent& event) {
      auto self = weak.lock();
      if (!self) return;
      switch (event.kind) {
        case StartupEvent::kActionResult:
          // A failed room module leaves the room usable without it: the
          // start-up goes on as a successful one (the failures were
          // published as module results).
          if (event.value != 0 && event.value != bridge::kStartupResultModuleFailed) {
            bridge::LoginParamObj cached;
            self->getCachedLoginParam(&cached);
            // Both conditions are needed: the account sign-ins cache login type 1, so a failed
            // join after one of them leaves the mark alone.
            if (FromURLLaunch(*self) && cached.nUserLoginType == 2) self->clearMark();
            s->SendError(FrontError(kAnonymousJoinError, Shell().strings->ErrorMessageString(false, event.value)));
          } else {
            // The save and startupSuccess come before the completion, so a subscriber that acts on
            // the completion finds both already done.
            if (!FromURLLaunch(*self)) self->saveLoginInfoCacheToConfigOnStartupAction();
            self->startupSuccess();
            s->SendCompleted();
          }
          break;
        case StartupEvent::kState:
          s->SendNext(event.value);
          break;
        // A session that was never made and one that closed during the start-up end the join with
        // the same text.
        case StartupEvent::kSessionCreateFailed:
        case StartupEvent::kSessionClosed:
          s->SendError(FrontError(kAnonymousJoinError, Text("RoomLoginFailedMsg")));
          break;
        case StartupEvent::kInputRoomPassword:
          // The counter rises with every request. The first request gives -1 if lastRoomPwd is
          // blank; if it holds "1234", that request already gives -2, as does each later one.
          s->SendNext((*asked)++ == 0 && IsEmptyText(self->lastRoomPwd) ? -1 : -2);
          break;
        case StartupEvent::kNeedUpdate:
        // Neither event ends the join; the action result decides its outcome.
        case StartupEvent::kModuleResult:
          break;
      }
    }));
    // Started last, because the subject does not keep events for late observers and one raised
    // during this call would be lost without the subscription above.
    state.adaptor_StartupRoom->StartupMeetingRoom();
  });
}

// Answers the -1 or -2 of a join. The adaptor's call takes no password, so the password is cached
// before the start-up resumes; with no adaptor only the cache changes.
void MeetingFrontService::inputMeetingPwd(const std::string& password) {
  bridge::LoginParamObj param;
  getCachedLoginParam(&param);
  param.strRoomPassword = password;
  saveLoginParam2Cache(param);
  if (loginState().adaptor_StartupRoom) loginState().adaptor_StartupRoom->StartupMeetingRoomWhenInputRoomPassWord();
}

// Does nothing until initLoginAction has made the adaptor.
void MeetingFrontService::startupSuccess() {
  if (loginState().adaptor_StartupRoom) loginState().adaptor_StartupRoom->StartupSuccess();
}

// The adaptor is kept after the cancel, and initLoginAction uses it again for the next join.
void MeetingFrontService::cancelStartup() {
  if (loginState().adaptor_StartupRoom) loginState().adaptor_StartupRoom->CancelStartup();
}

// Applies the rule of a failed action result from outside the join: the mark goes only for a URL
// launch whose cached login type is 2.
void MeetingFrontService::clearMarkOfAnonymousUrlLogin() {
  bridge::LoginParamObj cached;
  getCachedLoginParam(&cached);
  if (FromURLLaunch(*this) && cached.nUserLoginType == 2) clearMark();
}

}  // namespace services
