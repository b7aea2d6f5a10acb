#pragma once
// The program's sign-in to the meeting-management web service: the password
// grant, then the account, its rooms and the service platform's credentials,
// one request after the other so the lines always come in the same order.
// The credentials go to the platform login, which logs in to the service
// platform at the address it is given (none: the credentials are only
// reported). Everything runs on the main loop (the front manager's callbacks
// come there); the login's outcome reaches the platform login's notify
// objects.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "meetingmanager/respondinfo.h"

namespace meetingmanager {
class CMeetingFrontManager;
}
namespace bridge {
class PaasOnlineAdaptor;
}

namespace host {

class WebSignIn {
 public:
  // Rooms asked for in one page.
  static constexpr int kRoomPageSize = 100;
  // The terminal kind the platform login names (the client presents itself
  // as the iOS client).
  static constexpr const char* kMutexTerminal = "iOS";
  // The terminal type the platform login names in its extension text.
  static constexpr int32_t kTerminalType = 1;

  using Print = std::function<void(const std::string& line)>;
  // Once: ok, or the one line that says what failed.
  using Done = std::function<void(bool ok, const std::string& error)>;

  // platform may be null (no platform login); platformAddr is the platform's
  // address link or access-point address, deviceId the client's device id.
  WebSignIn(meetingmanager::CMeetingFrontManager* front, std::shared_ptr<bridge::PaasOnlineAdaptor> platform,
            std::string platformAddr, std::string deviceId, Print print, Done done);
  ~WebSignIn();
  WebSignIn(const WebSignIn&) = delete;
  WebSignIn& operator=(const WebSignIn&) = delete;

  void Start(const std::string& user, const std::string& password);
  // The request in progress is dropped and done is never called.
  void Cancel();

 private:
  void OnSignedIn(unsigned taskId, bool ok);
  void OnUser(unsigned taskId, const meetingmanager::UserInfo& user);
  void OnRooms(unsigned taskId, const meetingmanager::RoomList& rooms);
  void OnPlatform(unsigned taskId, const meetingmanager::PaasAuthInfo& auth);
  // The line for a request that did not succeed: the transport's failure,
  // the service's error details, or its result code and message.
  std::string Failure(const std::string& what, const char* key, unsigned taskId,
                      const meetingmanager::RespondInfo* reply);
  void End(bool ok, const std::string& error);
  // Whether a reply belongs to the request in progress (not cancelled).
  bool Current(unsigned taskId) const { return !ended_ && taskId == task_; }

  meetingmanager::CMeetingFrontManager* front_;
  std::shared_ptr<bridge::PaasOnlineAdaptor> platform_;
  std::string platformAddr_;
  std::string deviceId_;
  Print print_;
  Done done_;
  unsigned task_ = 0;
  bool ended_ = false;
  meetingmanager::UserInfo user_;
};

}  // namespace host
