#pragma once
// What the bridge asks of the app services, answered by the front service
// and the application delegate's state: the web client's questions and the
// room run information's login records and launch source. Main thread.
#include <functional>
#include <memory>
#include <string>

#include "bridge/meetingfrontmanager.h"
#include "bridge/paasonlineadaptor.h"
#include "bridge/roomruninfo.h"

namespace services {

class MeetingFrontService;

// The web client's questions: the public service and the platform access
// text from the service, sign-out and the encrypted-password link from the
// application delegate, internet use from a hook.
class FrontWebClientServices : public bridge::IWebClientServices {
 public:
  explicit FrontWebClientServices(std::weak_ptr<MeetingFrontService> service) : service_(std::move(service)) {}
  bool bPublicLogin() override;
  bool isEnableInterNet() override;
  std::string KVPAccessStr() override;
  bool isLogOut() override;
  bool openByLinkMD5() override;

  // Whether the network-use setting lets the device use the connection it
  // has; unset: always.
  std::function<bool()> enableInterNet;

 private:
  std::weak_ptr<MeetingFrontService> service_;
};

// The login records the room run information marks.
class FrontMeetingLoginFront : public bridge::MeetingLoginFront {
 public:
  explicit FrontMeetingLoginFront(std::weak_ptr<MeetingFrontService> service) : service_(std::move(service)) {}
  bool bPublicLogin() override;
  void getConfigLoginParam(bridge::LoginParamObj* param) override;
  void saveLoginParam2Config(const bridge::LoginParamObj& param) override;
  void getCachedLoginParam(bridge::LoginParamObj* param) override;
  void setMeetingStep(int32_t step) override;
  void loginInfoDidChange() override;

 private:
  std::weak_ptr<MeetingFrontService> service_;
};

// How the app was opened, from the application delegate's launch flags.
class FrontAppOpenSource : public bridge::AppOpenSource {
 public:
  bool openWithUrl() override;
  bool openByLink() override;
  bool openByApps() override;
};

// What the presence adaptors ask of the app: sign-out and the room from the
// application delegate's flags, platform login from the service (off when
// the service is gone). Asked on the main thread (the reconnecting check of
// a join, the custom status after a reconnection).
class FrontPresenceAppState : public bridge::PresenceAppState {
 public:
  explicit FrontPresenceAppState(std::weak_ptr<MeetingFrontService> service) : service_(std::move(service)) {}
  bool isLogOut() override;
  bool isOnMeetingRoom() override;
  bool isSupportKVPLogin() override;

 private:
  std::weak_ptr<MeetingFrontService> service_;
};

}  // namespace services
