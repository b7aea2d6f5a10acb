#include "host/websignin.h"

#include "bridge/paasonlineadaptor.h"
#include "host/oneline.h"

#include "meetingmanager/meetingfrontmanager.h"
#include "meetingmanager/meetingmgrdatacontainer.h"
#include "meetingmanager/meetingmgrrequest.h"
#include "meetingmanager/requestformat.h"
#include "webrequest/webrequest.h"

namespace host {

namespace {

using namespace meetingmanager;

// libcurl's CURLE_PEER_FAILED_VERIFICATION: the server's certificate or its
// host name did not pass the check.
constexpr int32_t kCertificateRefused = 60;

std::string Value(const RespondErrorInfo& e, const char* key) {
  auto it = e.errInfo.find(key);
  return it == e.errInfo.end() ? std::string() : OneLine(it->second);
}

}  // namespace

WebSignIn::WebSignIn(CMeetingFrontManager* front, std::shared_ptr<bridge::PaasOnlineAdaptor> platform, std::string platformAddr,
                     std::string deviceId, Print print, Done done)
    : front_(front),
      platform_(std::move(platform)),
      platformAddr_(std::move(platformAddr)),
      deviceId_(std::move(deviceId)),
      print_(std::move(print)),
      done_(std::move(done)) {}

WebSignIn::~WebSignIn() { Cancel(); }

void WebSignIn::Start(const std::string& user, const std::string& password) {
  RequestContent content;
  FormatAccessUserBody(content, "password", user, password);
  task_ = front_->AccessUser(content, [this](unsigned id, bool ok) { OnSignedIn(id, ok); });
  if (task_ == 0) End(false, "web sign-in: the request could not be queued");
}

void WebSignIn::Cancel() {
  if (ended_) return;
  ended_ = true;
  if (task_ != 0) front_->CancelTask(task_);
  task_ = 0;
}

void WebSignIn::OnSignedIn(unsigned taskId, bool ok) {
  if (!Current(taskId)) return;
  if (!ok) return End(false, Failure("web sign-in", OAUTH_GET_TOKEN, taskId, nullptr));
  task_ = front_->QueryUserInfo([this](unsigned id, const UserInfo& user) { OnUser(id, user); });
  if (task_ == 0) End(false, "web account: the request could not be queued");
}

void WebSignIn::OnUser(unsigned taskId, const UserInfo& user) {
  if (!Current(taskId)) return;
  if (user.nCode != 1) return End(false, Failure("web account", INTERFACE_QUERY_USERINFO, taskId, &user));
  user_ = user;
  const std::string shown = OneLine(user.displayName.empty() ? user.userName : user.displayName);
  print_("web: signed in as " + shown + " (account " + OneLine(user.userName) + ", user id " +
         std::to_string(user.userId) + ")");
  RequestContent content;
  FormatQueryMeetingRoomPageBody(content, "", 1, kRoomPageSize);
  task_ = front_->QueryAllMeetingRoom(content, [this](unsigned id, const RoomList& rooms) { OnRooms(id, rooms); });
  if (task_ == 0) End(false, "web rooms: the request could not be queued");
}

void WebSignIn::OnRooms(unsigned taskId, const RoomList& rooms) {
  if (!Current(taskId)) return;
  if (rooms.nCode != 1) return End(false, Failure("web rooms", INTERFACE_QUERY_ALLMEETINGROOM, taskId, &rooms));
  const size_t listed = rooms.roomList.size();
  const size_t total = rooms.totalCount > 0 ? static_cast<size_t>(rooms.totalCount) : 0;
  if (listed == 0 && total == 0) {
    print_("web: no rooms");
  } else if (total > listed) {
    print_("web: " + std::to_string(total) + " rooms, the first " + std::to_string(listed) + " shown");
  } else {
    print_("web: " + std::to_string(listed) + (listed == 1 ? " room" : " rooms"));
  }
  for (const RoomInfo& room : rooms.roomList)
    print_("web: room " + std::to_string(room.roomId) + " \"" + OneLine(room.roomName) + "\"");
  task_ = front_->QueryRegisterPaasAuthInfo([this](unsigned id, const PaasAuthInfo& auth) { OnPlatform(id, auth); });
  if (task_ == 0) End(false, "platform credentials: the request could not be queued");
}

void WebSignIn::OnPlatform(unsigned taskId, const PaasAuthInfo& auth) {
  if (!Current(taskId)) return;
  if (auth.nCode != 1 || auth.appId.empty() || auth.token.empty()) {
    return End(false, Failure("platform credentials", INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO, taskId, &auth));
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
  End(true, "");
}

std::string WebSignIn::Failure(const std::string& what, const char* key, unsigned taskId, const RespondInfo* reply) {
  std::string url;
  CMeetingMgrDataContainer::GetInstance().GetInterfaceUrl(key, url);
  url = OneLine(url);
  const RespondErrorInfo* e = front_->GetErrorInfo(taskId);
  if (e != nullptr && e->curlCode != 0) {
    const std::string text = Value(*e, kTransportErrorKey);
    const std::string why = text.empty() ? "" : " (" + text + ")";
    if (static_cast<uint32_t>(e->curlCode) == webrequest::kResultNotSent)
      return what + ": the request to " + url + " could not be sent" + why;
    if (e->timedOut != 0) return what + ": " + url + " did not answer in time";
    if (e->curlCode == kCertificateRefused) return what + ": the certificate of " + url + " is not trusted" + why;
    return what + ": cannot reach " + url + why;
  }
  if (e != nullptr) {
    // An OAuth error ("error" and its description), else the service's
    // "ErrorInfo" details.
    const std::string error = Value(*e, "error");
    if (!error.empty()) {
      const std::string description = Value(*e, "error_description");
      return what + " refused: " + error + (description.empty() ? "" : ": " + description);
    }
    std::string details;
    for (const auto& [name, value] : e->errInfo) {
      if (name == kTransportErrorKey) continue;
      details += (details.empty() ? "" : ", ") + OneLine(name) + ": " + OneLine(value);
    }
    if (!details.empty()) return what + " refused: " + details;
  }
  if (reply != nullptr && reply->nCode == -1) return what + ": the reply of " + url + " could not be read";
  if (reply != nullptr) {
    const std::string message = reply->strMessage.empty() ? "no message" : OneLine(reply->strMessage);
    return what + " refused: " + message + " (code " + std::to_string(reply->nCode) + ")";
  }
  return what + " refused by " + url;
}

void WebSignIn::End(bool ok, const std::string& error) {
  if (ended_) return;
  ended_ = true;
  task_ = 0;
  if (done_) done_(ok, error);
}

}  // namespace host
