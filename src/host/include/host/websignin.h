#pragma once
// The program's sign-in to the meeting-management web service: the password
// grant, then the account, its rooms and the service platform's credentials,
// one request after the other so the lines always come in the same order.
// The credentials go to the platform login, which logs in to the service
// platform at the address it is given (none: the credentials are only
// reported). Everything runs on the main loop (the front manager's blocks
// come there); the login's outcome reaches the platform login's notify
// objects.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/webobjects.h"

namespace bridge {
class MeetingFrontManager;
class PaasOnlineAdaptor;
class StandInWebClientServices;
class IWebClientServices;
}  // namespace bridge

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

  // front is the started front manager (kept alive while this object
  // lives); platform may be null (no platform login); platformAddr is the
  // platform's address link or access-point address, deviceId the client's
  // device id. While this object lives the web client is told that the
  // public service is used, the device is online, and whether the account
  // is signed in.
  WebSignIn(bridge::MeetingFrontManager* front, std::shared_ptr<bridge::PaasOnlineAdaptor> platform,
            std::string platformAddr, std::string deviceId, Print print, Done done);
  ~WebSignIn();
  WebSignIn(const WebSignIn&) = delete;
  WebSignIn& operator=(const WebSignIn&) = delete;

  void Start(const std::string& user, const std::string& password);
  // The request in progress is dropped and done is never called.
  void Cancel();

 private:
  void OnSignedIn(int64_t taskId, bool ok);
  void OnUser(int64_t taskId, const bridge::tagUserInfoObj& user);
  void OnRooms(int64_t taskId, const bridge::tagRoomListObj& rooms);
  void OnPlatform(int64_t taskId, const bridge::tagPaasAuthInfoObj& auth);
  // Keeps the id of the request just started, or ends with the line that
  // says it could not be queued; a started request that gets no answer in
  // the front manager's time ends with what failed and the key's address.
  void Started(int64_t taskId, const std::string& what, const char* key);
  // The line for a request that did not succeed: the transport's failure,
  // the service's error details, or its result code and message.
  std::string Failure(const std::string& what, const char* key, int64_t taskId,
                      const bridge::tagRespondInfoObj* reply);
  void End(bool ok, const std::string& error);
  // Whether a reply belongs to the request in progress (not cancelled).
  bool Current(int64_t taskId) const { return !ended_ && taskId > 0 && taskId == task_; }
  // The blocks handed to the front manager reach this object through a weak
  // link: a task's time-out check may run after it is gone.
  template <typename F>
  auto Guarded(F f);

  std::shared_ptr<bridge::MeetingFrontManager> front_;
  std::shared_ptr<bridge::PaasOnlineAdaptor> platform_;
  std::string platformAddr_;
  std::string deviceId_;
  Print print_;
  Done done_;
  std::shared_ptr<WebSignIn*> self_;
  std::shared_ptr<bridge::StandInWebClientServices> services_;
  std::shared_ptr<bridge::IWebClientServices> previousServices_;
  int64_t task_ = 0;
  bool ended_ = false;
  bridge::tagUserInfoObj user_;
};

}  // namespace host
