/*
 * Signs a user in to a web service, then fetches the account, the room list and the platform
 * credentials one request after another, printing what each step brings. Start queues the first
 * request; each reply handler either ends the run with an error or goes on to the next step, and
 * Started records the new request's id in task_ and sets its time-out. ended_ marks the run as
 * over, whether End reported a result or Cancel stopped it silently. While the object lives, its
 * own web client services stand in for the ones installed before it.
 */
#include "host/websignin.h"

#include <utility>

#include "bridge/meetingfrontmanager.h"
#include "bridge/paasonlineadaptor.h"
#include "host/oneline.h"
#include "services/shellstandins.h"

namespace host {

namespace {

// libcurl's CURLE_PEER_FAILED_VERIFICATION: the server's certificate or its
// host name did not pass the check.
constexpr int64_t kCertificateRefused = 60;

// A missing key gives an empty string, which Failure treats the same as an empty value.
std::string ErrorValue(const bridge::tagRespondErrorInfoObj& e, const char* key) {
  auto it = e.errInfo.find(key);
  return it == e.errInfo.end() ? std::string() : OneLine(it->second);
}

}  // namespace

// Wraps a handler so that a callback arriving after the destructor has reset self_ does nothing.
// self_ holds just the object's address, so locking it shows that the object is still there but
// does not extend its life.
template <typename F>
auto WebSignIn::Guarded(F f) {
  return [weak = std::weak_ptr<WebSignIn*>(self_), f](auto&&... args) {
    if (auto self = weak.lock()) f(**self, std::forward<decltype(args)>(args)...);
  };
}

// The front manager must already be owned by a shared_ptr, since shared_from_this supplies the
// reference kept here. The services in place are remembered in the initializer list, before the
// body installs its own.
WebSignIn::WebSignIn(bridge::MeetingFrontManager* front, std::shared_ptr<bridge::PaasOnlineAdaptor> platform,
                     std::string platformAddr, std::string deviceId, Print print, Done done)
    : front_(front->shared_from_this()),
      platform_(std::move(platform)),
      platformAddr_(std::move(platformAddr)),
      deviceId_(std::move(deviceId)),
      print_(std::move(print)),
      done_(std::move(done)),
      self_(std::make_shared<WebSignIn*>(this)),
      services_(std::make_shared<bridge::StandInWebClientServices>()),
      previousServices_(bridge::WebClientServices()) {
  // The public service, always online; signed out until the grant succeeds.
  services_->publicLogin = true;
  services_->internet = true;
  services_->logOut = true;
  bridge::SetWebClientServices(services_);
}

// Cancel comes first so that done_ is not called from a dying object; resetting self_ then disarms
// the callbacks still held elsewhere. Putting the remembered services back means overlapping
// objects must be destroyed in the reverse order of their creation.
WebSignIn::~WebSignIn() {
  Cancel();
  self_.reset();
  bridge::SetWebClientServices(previousServices_);
}

void WebSignIn::Start(const std::string& user, const std::string& password) {
  const int64_t id = front_->accessUser(
      user, password, Guarded([](WebSignIn& me, int64_t taskId, bool ok, int64_t) { me.OnSignedIn(taskId, ok); }));
  Started(id, "web sign-in", bridge::kWebKeyAccessToken);
}

// Called right after each request is queued, with the id the front manager returned; zero or less
// means nothing was queued and ends the run. key is captured as a pointer by the time-out handler,
// so it must outlive the request, as the bridge constants passed here do.
void WebSignIn::Started(int64_t taskId, const std::string& what, const char* key) {
  if (ended_) return;
  if (taskId <= 0) return End(false, what + ": the request could not be queued");
  task_ = taskId;
  // A request the service leaves unanswered ends with the same line whether
  // the transport's time-out (seen in the error details) or the front
  // manager's comes first; the manager drops the reply of a task it timed
  // out, so only this handler can say so then.
  front_->setTimeOutBlock(Guarded([what, key, taskId](WebSignIn& me) {
    // The block remembers the id it was set for, so a time-out is checked against the request now
    // awaited before it may end the run.
    if (!me.Current(taskId)) return;
    me.End(false, what + ": " + OneLine(bridge::MeetingFrontManager::interfaceUrl(key)) + " did not answer in time");
  }));
}

// Ends the run without calling done_. ended_ is set before cancelTask, so anything that call might
// trigger finds End already closed.
void WebSignIn::Cancel() {
  if (ended_) return;
  ended_ = true;
  if (task_ > 0) front_->cancelTask(task_);
  task_ = 0;
}

void WebSignIn::OnSignedIn(int64_t taskId, bool ok) {
  if (!Current(taskId)) return;
  // This callback carries no reply object, so Failure gets null and has to rely on the engine's
  // error details.
  if (!ok) return End(false, Failure("web sign-in", bridge::kWebKeyAccessToken, taskId, nullptr));
  services_->logOut = false;
  const int64_t id = front_->queryUserInfo(
      Guarded([](WebSignIn& me, int64_t id, const bridge::tagUserInfoObj* user) {
        if (user != nullptr) me.OnUser(id, *user);
      }));
  Started(id, "web account", bridge::kWebKeyUserInfo);
}

void WebSignIn::OnUser(int64_t taskId, const bridge::tagUserInfoObj& user) {
  if (!Current(taskId)) return;
  if (user.rep.nCode != 1) return End(false, Failure("web account", bridge::kWebKeyUserInfo, taskId, &user.rep));
  // Kept for OnPlatform, which needs the user and company ids two replies later.
  user_ = user;
  const std::string shown = OneLine(user.displayName.empty() ? user.userName : user.displayName);
  print_("web: signed in as " + shown + " (account " + OneLine(user.userName) + ", user id " +
         std::to_string(user.userId) + ")");
  const int64_t id = front_->queryAllMeetingRoomWithCount(
      kRoomPageSize, Guarded([](WebSignIn& me, int64_t id, const bridge::tagRoomListObj* rooms) {
        if (rooms != nullptr) me.OnRooms(id, *rooms);
      }));
  Started(id, "web rooms", bridge::kWebKeyRoomList);
}

void WebSignIn::OnRooms(int64_t taskId, const bridge::tagRoomListObj& rooms) {
  if (!Current(taskId)) return;
  if (rooms.rep.nCode != 1) return End(false, Failure("web rooms", bridge::kWebKeyRoomList, taskId, &rooms.rep));
  const size_t listed = rooms.roomList.size();
  // A negative total counts as zero; cast directly to size_t it would become a huge number and win
  // the comparison below. With 50 rooms listed, a total of 120 prints "120 rooms, the first 50
  // shown", while a total of 0 prints "50 rooms".
  const size_t total = rooms.totalCount > 0 ? static_cast<size_t>(rooms.totalCount) : 0;
  if (listed == 0 && total == 0) {
    print_("web: no rooms");
  } else if (total > listed) {
    print_("web: " + std::to_string(total) + " rooms, the first " + std::to_string(listed) + " shown");
  } else {
    print_("web: " + std::to_string(listed) + (listed == 1 ? " room" : " rooms"));
  }
  for (const bridge::TagRoomInfoObj& room : rooms.roomList)
    print_("web: room " + std::to_string(room.roomId) + " \"" + OneLine(room.roomName) + "\"");
  const int64_t id = front_->queryRegisterPaasAuthInfo(
      Guarded([](WebSignIn& me, int64_t id, const bridge::tagPaasAuthInfoObj* auth) {
        if (auth != nullptr) me.OnPlatform(id, *auth);
      }));
  Started(id, "platform credentials", bridge::kWebKeyPlatformAuth);
}

void WebSignIn::OnPlatform(int64_t taskId, const bridge::tagPaasAuthInfoObj& auth) {
  if (!Current(taskId)) return;
  // A success code alone is not enough: without both an app id and a token there is nothing to log
  // in with.
  if (auth.rep.nCode != 1 || auth.appId.empty() || auth.token.empty()) {
    return End(false, Failure("platform credentials", bridge::kWebKeyPlatformAuth, taskId, &auth.rep));
  }
  bridge::PaasLoginParamObj param;
  param.userId = static_cast<uint32_t>(user_.userId);
  param.companyId = static_cast<uint32_t>(user_.companyId);
  param.bRegisterUser = true;
  param.mutexTerminal = kMutexTerminal;
  param.terminalType = kTerminalType;
  param.deviceId = deviceId_;
  param.appId = auth.appId;
  param.token = auth.token;
  param.serverAddrLink = platformAddr_;
  // The token is a secret: only the application it is for is named.
  print_("platform: credentials received for app " + OneLine(param.appId) + " (user id " +
         std::to_string(param.userId) + ")");
  // Without a platform address there is nowhere to log in with them.
  if (platform_ != nullptr && !platformAddr_.empty() && !platform_->login(param, false)) {
    return End(false, "platform login for user id " + std::to_string(user_.userId) + " could not start");
  }
  // Success means the web steps are complete. The platform login has at most been started, and
  // with no platform object or address it was skipped.
  End(true, "");
}

// Builds the text for End from the most specific source that has something to say: the transport
// error, then the OAuth error, then the other error details, and last the reply's own code and
// message. reply may be null.
std::string WebSignIn::Failure(const std::string& what, const char* key, int64_t taskId,
                               const bridge::tagRespondInfoObj* reply) {
  const std::string url = OneLine(bridge::MeetingFrontManager::interfaceUrl(key));
  // Left empty when the engine no longer knows the task.
  bridge::tagRespondErrorInfoObj e;
  // getErrorInfo takes an unsigned int, so an id outside its range is not looked up; narrowed, it
  // could name a different task.
  if (taskId > 0 && taskId <= UINT32_MAX) front_->getErrorInfo(static_cast<unsigned int>(taskId), &e);
  if (e.curlCode != 0) {
    const std::string text = ErrorValue(e, bridge::kWebTransportErrorKey);
    const std::string why = text.empty() ? "" : " (" + text + ")";
    if (e.curlCode == bridge::kWebResultNotSent) return what + ": the request to " + url + " could not be sent" + why;
    if (e.curlCode == bridge::kWebResultTimedOut) return what + ": " + url + " did not answer in time";
    if (e.curlCode == kCertificateRefused) return what + ": the certificate of " + url + " is not trusted" + why;
    return what + ": cannot reach " + url + why;
  }
  // An OAuth error ("error" and its description), else the service's
  // "ErrorInfo" details.
  const std::string error = ErrorValue(e, "error");
  if (!error.empty()) {
    const std::string description = ErrorValue(e, "error_description");
    const std::string server = error + (description.empty() ? "" : ": " + description);
    // The OAuth code's words first where the tables have them, the
    // server's own text after them.
    const std::string words = OneLine(services::Shell().strings->CommonString(error));
    // Getting the code itself back counts as having no words for it. With error "invalid_grant"
    // and description "Bad password", the text is then "web sign-in refused: invalid_grant: Bad
    // password"; otherwise the found words come first and that server text follows in brackets.
    return what + " refused: " + (words == error ? server : words + " (" + server + ")");
  }
  std::string details;
  for (const auto& [name, value] : e.errInfo) {
    // The transport's text is no answer from the service, so it must not appear as a reason for
    // refusal.
    if (name == bridge::kWebTransportErrorKey) continue;
    details += (details.empty() ? "" : ", ") + OneLine(name) + ": " + OneLine(value);
  }
  if (!details.empty()) return what + " refused: " + details;
  // Tested before the general case, which would otherwise report an unreadable reply as a refusal
  // with code -1.
  if (reply != nullptr && reply->nCode == -1) return what + ": the reply of " + url + " could not be read";
  if (reply != nullptr) {
    const std::string message = reply->strMessage.empty() ? "no message" : OneLine(reply->strMessage);
    return what + " refused: " + message + " (code " + std::to_string(reply->nCode) + ")";
  }
  return what + " refused by " + url;
}

// The first call wins and later ones do nothing, so done_ runs at most once. The state is closed
// before done_ is called, so a Cancel made from inside it returns at once.
void WebSignIn::End(bool ok, const std::string& error) {
  if (ended_) return;
  ended_ = true;
  task_ = 0;
  if (done_) done_(ok, error);
}

}  // namespace host
