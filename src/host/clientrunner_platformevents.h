#pragma once
// The platform login's events, forwarded to the runner on the main loop.
#include "clientrunner_internal.h"

#include "bridge/paasonlineadaptor.h"
#include "bridge/platformmeetingwatch.h"
#include "bridge/useronlineadaptor.h"
#include "platform/reactive/disposable.h"

namespace host {

// Tells the user how the platform login goes, who joins and leaves the
// meeting's group, and the participants' platform status. The adaptors
// report on the platform connection's thread; each report is handled on the
// main loop. Disposing the subscriptions ends the reports.
class ClientRunner::PlatformEvents final {
 public:
  explicit PlatformEvents(ClientRunner* runner) : runner_(runner) {}

  void WatchLogin(bridge::PaasOnlineAdaptor& login) {
    subscriptions_ += login.online.Connect([this] {
      Run([](ClientRunner* r) {
        r->PrintLine("platform: logged in");
        r->OnPlatformOnline(true);
      });
    });
    subscriptions_ += login.offline.Connect([this](uint64_t code) {
      Run([code](ClientRunner* r) {
        r->PrintLine("platform: offline (code " + std::to_string(code) + ")");
        r->OnPlatformOnline(false);
      });
    });
  }

  void WatchMeeting(bridge::PlatformMeetingWatch& watch) {
    subscriptions_ += watch.reconnectStart.Connect([this](int32_t connection) {
      Print("platform: reconnecting the " + Connection(connection) + " connection");
    });
    subscriptions_ += watch.reconnectSucess.Connect([this](int32_t connection) {
      Print("platform: the " + Connection(connection) + " connection is back");
    });
    subscriptions_ += watch.reconnectFail.Connect([this](int32_t connection, uint32_t code) {
      Print("platform: the " + Connection(connection) + " connection did not come back (code " +
            std::to_string(code) + ")");
    });
    // The meeting's group.
    subscriptions_ += watch.joinMeetingResult.Connect(
        [this](int32_t code) { Run([code](ClientRunner* r) { r->OnGroupJoinResult(code); }); });
    subscriptions_ += watch.groupUserJoined.Connect(
        [this](uint32_t userId) { Run([userId](ClientRunner* r) { r->OnGroupUser(userId, true); }); });
    subscriptions_ += watch.groupUserLeaved.Connect(
        [this](uint32_t userId) { Run([userId](ClientRunner* r) { r->OnGroupUser(userId, false); }); });
  }

  void WatchPresence(bridge::UserOnlineAdaptor& presence) {
    subscriptions_ += presence.userStatusChanged.Connect([this](const std::vector<uint64_t>& userIds) {
      std::vector<uint32_t> ids(userIds.begin(), userIds.end());
      Run([ids = std::move(ids)](ClientRunner* r) { r->ShowPlatformStatus(ids); });
    });
  }

  // No report is handled after this returns (those already posted are).
  void Stop() { subscriptions_.Dispose(); }

 private:
  static std::string Connection(int32_t connection) {
    return connection == bridge::PlatformMeetingWatch::kPlatformConnection ? "platform" : "gateway";
  }
  template <typename F>
  void Run(F f) {
    ClientRunner* runner = runner_;
    platform::MainLoop::Main().Post([runner, f = std::move(f)] { f(runner); });
  }
  void Print(std::string line) {
    Run([line = std::move(line)](ClientRunner* r) { r->PrintLine(line); });
  }

  ClientRunner* runner_;
  platform::reactive::CompositeDisposable subscriptions_;
};

}  // namespace host
