#pragma once
// The platform login's events, forwarded to the runner on the main loop.
#include "clientrunner_internal.h"

namespace host {

// Tells the user how the platform login goes, who joins and leaves the
// meeting's group, and the participants' platform status. The platform's
// events come on its connection's thread; they are handled on the main loop.
class ClientRunner::PlatformEvents final : public onlinemanager::IPaasOnlineNotify,
                                            public onlinemanager::IMeetingTunnelNotify,
                                            public onlinemanager::IUserOnlineNotify {
 public:
  explicit PlatformEvents(ClientRunner* runner) : runner_(runner) {}
  void OnOnline() override {
    Run([](ClientRunner* r) {
      r->PrintLine("platform: logged in");
      r->OnPlatformOnline(true);
    });
  }
  void OnOffline(uint32_t code) override {
    Run([code](ClientRunner* r) {
      r->PrintLine("platform: offline (code " + std::to_string(code) + ")");
      r->OnPlatformOnline(false);
    });
  }
  void OnReadyReconnect(int32_t) override {}
  void OnReconnectStart(int32_t tunnelType) override {
    Print(std::string("platform: reconnecting the ") + (tunnelType == 1 ? "platform" : "gateway") + " connection");
  }
  void OnReconnectSucess(int32_t tunnelType) override {
    Print(std::string("platform: the ") + (tunnelType == 1 ? "platform" : "gateway") + " connection is back");
  }
  void OnReconnectFail(int32_t tunnelType, uint32_t code) override {
    Print(std::string("platform: the ") + (tunnelType == 1 ? "platform" : "gateway") +
          " connection did not come back (code " + std::to_string(code) + ")");
  }
  // The meeting's group.
  void OnJoinMeetingResult(int32_t code) override {
    Run([code](ClientRunner* r) { r->OnGroupJoinResult(code); });
  }
  void OnLeaveMeetingResult(int32_t) override {}
  void OnGroupUserJoined(uint32_t userId) override {
    Run([userId](ClientRunner* r) { r->OnGroupUser(userId, true); });
  }
  void OnGroupUserLeaved(uint32_t userId) override {
    Run([userId](ClientRunner* r) { r->OnGroupUser(userId, false); });
  }
  // Presence.
  void OnUserStatusChanged(const std::vector<uint32_t>& userIds) override {
    Run([userIds](ClientRunner* r) { r->ShowPlatformStatus(userIds); });
  }
  // Reported for company refreshes only; the runner refreshes users.
  void OnRefreshUserStatusFinished(uint32_t, int32_t) override {}
  void OnInviteIncome(uint32_t, uint32_t, const onlinemanager::InviteData&) override {}
  void OnInviteAccepted(uint32_t, uint32_t) override {}
  void OnInviteRejected(uint32_t, uint32_t, int32_t) override {}
  void OnAbandonInvite(uint32_t, uint32_t, int32_t) override {}
  void OnQueryUserStatus(const onlinemanager::UserOnlineInfo&) override {}

 private:
  template <typename F>
  void Run(F f) {
    ClientRunner* runner = runner_;
    platform::MainLoop::Main().Post([runner, f = std::move(f)] { f(runner); });
  }
  void Print(std::string line) {
    Run([line = std::move(line)](ClientRunner* r) { r->PrintLine(line); });
  }
  ClientRunner* runner_;
};

}  // namespace host
