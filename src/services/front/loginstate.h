#pragma once
// The state the records, login, start-up and platform-login operations of
// the front service share. Private to the front service's sources.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bridge/roomstateadaptors.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/subject.h"
#include "services/frontservice.h"

namespace platform {
class UserDefaults;
}
namespace analytics {
class AnalyticsAgent;
}
namespace bridge {
class MeetingFrontManager;
}

namespace services {

class LoginPasswords;
class PrivateServerLoginInfos;

// One start-up callback as the joins observe it.
struct StartupEvent {
  enum Kind {
    kActionResult,
    kState,
    kInputRoomPassword,
    kSessionCreateFailed,
    kSessionClosed,
    kNeedUpdate,
    kModuleResult
  };
  Kind kind = kActionResult;
  int32_t value = 0;   // the result or the step; the module of a module result
  int32_t result = 0;  // a module result's code
};

// The start-up state's receiver: it answers the core as the service does
// and hands each callback on to the joins observing it. Holds the service
// weakly; the adaptor holds it weakly too, so the state keeps it.
class StartupReceiver : public bridge::StartupRoomStateDelegate, public bridge::StartupModuleReceiver {
 public:
  explicit StartupReceiver(std::weak_ptr<MeetingFrontService> service) : service_(std::move(service)) {}
  void OnUserCancel() override {}
  void OnSessionClosed() override { Publish({StartupEvent::kSessionClosed, 0}); }
  void OnSessionCreateFailed() override { Publish({StartupEvent::kSessionCreateFailed, 0}); }
  void OnState(int32_t state) override { Publish({StartupEvent::kState, state}); }
  bool InputRoomPassword() override {
    Publish({StartupEvent::kInputRoomPassword, 0});
    return true;
  }
  bool OnNeedUpdate(bool, std::string, std::vector<std::string>) override {
    Publish({StartupEvent::kNeedUpdate, 0});
    return true;
  }
  void OnActionResult(int32_t result) override { Publish({StartupEvent::kActionResult, result}); }
  void OnModuleLoginResult(int32_t module, int32_t result) override {
    Publish({StartupEvent::kModuleResult, module, result});
  }

  platform::reactive::Subject<StartupEvent> events;

 private:
  void Publish(const StartupEvent& event) {
    if (service_.expired()) return;
    events.OnNext(event);
  }
  std::weak_ptr<MeetingFrontService> service_;
};

// The clock the sign-in's date check reads (the system clock; tests set
// their own).
std::function<std::chrono::system_clock::time_point()>& LoginClock();

struct MeetingFrontService::LoginState {
  // Where the records and passwords are kept.
  platform::UserDefaults* defaults = nullptr;
  std::shared_ptr<LoginPasswords> passwords;
  std::shared_ptr<PrivateServerLoginInfos> privateServers;
  std::shared_ptr<bridge::MeetingFrontManager> web;
  analytics::AnalyticsAgent* agent = nullptr;
  std::string publicDefaultHost;
  // The passwords as last read from or written to the secret store, by name.
  std::map<std::string, std::string> savedPasswords;

  // The start-up adaptor (made on first use) and its receiver.
  std::shared_ptr<StartupReceiver> startupReceiver;
  std::unique_ptr<bridge::StartUpRoomStateAdaptor> adaptor_StartupRoom;
};

}  // namespace services
