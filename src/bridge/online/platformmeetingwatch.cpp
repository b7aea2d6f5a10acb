#include "bridge/platformmeetingwatch.h"

#include "bridge/convert.h"
#include "conference/confdatacontainer.h"

namespace bridge {

// The engine-side callback object: forwards each report to the watch's
// signals while the watch is there.
class PlatformMeetingWatch::Notify final : public onlinemanager::IPaasOnlineNotify,
                                          public onlinemanager::IMeetingTunnelNotify {
 public:
  explicit Notify(PlatformMeetingWatch* watch) : watch_(watch) {}

  // The watch is going: no report reaches it any more.
  void Detach() {
    std::lock_guard<std::mutex> hold(mutex_);
    watch_ = nullptr;
  }

  void OnReadyReconnect(int32_t) override {}
  void OnReconnectStart(int32_t tunnelType) override {
    Run([tunnelType](PlatformMeetingWatch* w) { w->reconnectStart(tunnelType); });
  }
  void OnReconnectSucess(int32_t tunnelType) override {
    Run([tunnelType](PlatformMeetingWatch* w) { w->reconnectSucess(tunnelType); });
  }
  void OnReconnectFail(int32_t tunnelType, uint32_t code) override {
    Run([tunnelType, code](PlatformMeetingWatch* w) { w->reconnectFail(tunnelType, code); });
  }
  // The presence adaptor reports these.
  void OnOnline() override {}
  void OnOffline(uint32_t) override {}

  void OnJoinMeetingResult(int32_t code) override {
    Run([code](PlatformMeetingWatch* w) { w->joinMeetingResult(code); });
  }
  void OnLeaveMeetingResult(int32_t) override {}
  void OnGroupUserJoined(uint32_t userId) override {
    Run([userId](PlatformMeetingWatch* w) { w->groupUserJoined(userId); });
  }
  void OnGroupUserLeaved(uint32_t userId) override {
    Run([userId](PlatformMeetingWatch* w) { w->groupUserLeaved(userId); });
  }

 private:
  template <typename F>
  void Run(F f) {
    // Held through the delivery, so the watch cannot go while a report is
    // inside it.
    std::lock_guard<std::mutex> hold(mutex_);
    if (watch_ != nullptr) f(watch_);
  }

  std::mutex mutex_;
  PlatformMeetingWatch* watch_;
};

PlatformMeetingWatch::PlatformMeetingWatch(std::shared_ptr<PaasOnlineAdaptor> login)
    : login_(std::move(login)), notify_(std::make_unique<Notify>(this)) {
  if (!login_) return;
  if (onlinemanager::IPaasOnline* engine = login_->paasOnline()) engine->AddNotify(notify_.get());
  if (onlinemanager::IMeetingTunnel* tunnel = login_->meetingTunnelAdaptor()->meetingTunnel()) {
    tunnel->AddNotify(notify_.get());
    tunnelWatched_ = true;
  }
}

PlatformMeetingWatch::~PlatformMeetingWatch() {
  if (login_) {
    if (onlinemanager::IPaasOnline* engine = login_->paasOnline()) engine->RemoveNotify(notify_.get());
    if (tunnelWatched_) {
      if (onlinemanager::IMeetingTunnel* tunnel = login_->meetingTunnelAdaptor()->meetingTunnel())
        tunnel->RemoveNotify(notify_.get());
    }
  }
  // Without its engine objects (they were torn down) nothing calls the
  // callback object any more; a report already inside it ends first.
  notify_->Detach();
}

bool PlatformMeetingWatch::roomJoinedThroughPlatform() {
  return CConfDataContainer::GetInstance()->GetOnlineStatusMode() == onlinemanager::kTunnelPlatform;
}

std::string PlatformMeetingWatch::roomMeetingGuid() {
  return GuidText(CConfDataContainer::GetInstance()->GetCurrentRoomInfo().platform.addr.Guid);
}

bool PlatformMeetingWatch::joinMeeting(const std::string& meetingGuid) {
  if (!login_) return false;
  onlinemanager::IMeetingTunnel* tunnel = login_->meetingTunnelAdaptor()->meetingTunnel();
  if (tunnel == nullptr) return false;
  onlinemanager::MeetingJoinInfo join;
  ToEngineGuid(&meetingGuid, &join.guid);
  return tunnel->JoinMeeting(&join);
}

}  // namespace bridge
