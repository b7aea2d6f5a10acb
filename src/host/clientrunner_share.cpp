#include "clientrunner_internal.h"

#include <algorithm>
#include <chrono>

#include "servers/conference/confserver.h"
#include "servers/screenshare/screenshareserver.h"

namespace host {

// ---- screen share

// The room's screen-share viewer reports through the room's hub; the room
// itself acts on the same reports (it restarts a viewer whose stream broke).
void ClientRunner::WatchViewerEvents() {
  shareEvents_ = std::make_unique<bridge::ScreenViewerEvents>();
  if (!shareEvents_->watch([this](uint32_t kind) { OnViewerEvent(kind); })) shareEvents_.reset();
}

void ClientRunner::StopWatchingViewerEvents() { shareEvents_.reset(); }

void ClientRunner::FollowShare(uint32_t userId, uint8_t state) {
  if (userId == localUserId_ || !remoteScreen_) return;
  auto it = std::find(sharers_.begin(), sharers_.end(), userId);
  if (state == kShareStateOn) {
    if (it != sharers_.end()) return;
    sharers_.push_back(userId);
    PrintLine("screen share: " + UserName(userId) + " is sharing");
    ShowShare(userId);
    return;
  }
  if (state != kShareStateOff || it == sharers_.end()) return;
  sharers_.erase(it);
  const bool shown = remoteScreen_->Shown() == userId;
  if (shown) HideShare();
  PrintLine("screen share: " + UserName(userId) + " stopped sharing");
  // Back to the share before it, when that one is still on.
  if (shown && !sharers_.empty()) ShowShare(sharers_.back());
}

void ClientRunner::ShowShare(uint32_t userId) {
  // The room holds one viewer: the share shown so far gives way.
  HideShare();
  if (!remoteScreen_->Show(userId)) {
    PrintError("cannot show the screen share of " + UserName(userId));
    return;
  }
  shareReports_[userId].name = UserName(userId);
  Rewatch();
}

void ClientRunner::HideShare() {
  if (!remoteScreen_ || remoteScreen_->Shown() == 0) return;
  ShareReport& report = shareReports_[remoteScreen_->Shown()];
  report.drawn += remoteScreen_->Drawn();
  if (remoteScreen_->width() > 0) {
    report.width = remoteScreen_->width();
    report.height = remoteScreen_->height();
    report.shrunk = remoteScreen_->shrunk();
  }
  remoteScreen_->Hide();
}

void ClientRunner::OnViewerEvent(uint32_t event) {
  if (phase_ != Phase::kInRoom || !remoteScreen_ || remoteScreen_->Shown() == 0) return;
  const uint32_t userId = remoteScreen_->Shown();
  switch (event) {
    case bridge::kViewerRefused:  // the screen-share server refused the viewer, or was not reached
      PrintError("cannot show the screen share of " + UserName(userId) + ": the screen-share server refused it");
      HideShare();
      return;
    case bridge::kViewerStreamBroke:  // the room has restarted the viewer
      // What the broken viewer drew is noted while its view is still there.
      remoteScreen_->Drawn();
      if (remoteScreen_->BrokeUnshown())
        PrintError("cannot show the screen share of " + UserName(userId) +
                   ": its stream cannot be read (trying again now and then)");
      return;
    case bridge::kViewerDrew:
      remoteScreen_->OnViewerDrew();
      CheckScreenShare();
      if (remoteScreen_->Awaiting()) Rewatch();
      return;
    default:
      return;
  }
}

void ClientRunner::CheckScreenShare() {
  if (phase_ != Phase::kInRoom || !remoteScreen_) return;
  int width = 0;
  int height = 0;
  if (!remoteScreen_->TakeFirstPicture(&width, &height)) return;
  const std::string name = UserName(remoteScreen_->Shown());
  if (width <= 0) return PrintLine("screen share: " + name + "'s screen is shown");
  PrintLine("screen share: " + name + "'s screen " + std::to_string(width) + "x" + std::to_string(height) +
            (remoteScreen_->shrunk() ? " (shrunk to fit)" : ""));
}

void ClientRunner::PrintShareReport() {
  for (const auto& [userId, r] : shareReports_) {
    std::string line = "screen share: " + r.name + ": " + std::to_string(r.drawn) + " updates drawn";
    if (r.width > 0)
      line += ", " + std::to_string(r.width) + "x" + std::to_string(r.height) + (r.shrunk ? " (shrunk to fit)" : "");
    PrintLine(line);
  }
}

}  // namespace host
