#include "wmultiavmp/medialinkwatch.h"

#include "framework/wtime.h"

namespace wmultiavmp {

CMediaLinkWatch::CMediaLinkWatch() : clock_(WBASELIB::GetTickMs) {}

void CMediaLinkWatch::SetNotify(IMediaLinkNotify* notify) {
  std::lock_guard<std::mutex> lock(mu_);
  notify_ = notify;
}

void CMediaLinkWatch::SetSettle(uint32_t ms, Clock clock) {
  std::lock_guard<std::mutex> lock(mu_);
  settleMs_ = ms;
  clock_ = clock ? std::move(clock) : Clock(WBASELIB::GetTickMs);
}

void CMediaLinkWatch::Up(const void* session) {
  std::lock_guard<std::mutex> lock(mu_);
  down_.erase(session);
  // Sessions that went away while broken are not waited for; the link is
  // back as soon as one session works again.
  if (!lost_ || !down_.empty()) return;
  if (settleMs_ == 0) return TellBackLocked();
  backPending_ = true;
  wholeSince_ = clock_();
}

void CMediaLinkWatch::Down(const void* session) {
  std::lock_guard<std::mutex> lock(mu_);
  down_.insert(session);
  if (lost_) {
    // Broken again before back was told: still the same outage.
    backPending_ = false;
    return;
  }
  lost_ = true;
  if (notify_ != nullptr) notify_->OnMediaLinkLost();
}

void CMediaLinkWatch::Forget(const void* session) {
  std::lock_guard<std::mutex> lock(mu_);
  down_.erase(session);
}

void CMediaLinkWatch::Tick() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!backPending_ || !down_.empty()) return;
  if (static_cast<uint32_t>(clock_() - wholeSince_) < settleMs_) return;
  TellBackLocked();
}

void CMediaLinkWatch::TellBackLocked() {
  lost_ = false;
  backPending_ = false;
  if (notify_ != nullptr) notify_->OnMediaLinkBack();
}

bool CMediaLinkWatch::Lost() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lost_;
}

}  // namespace wmultiavmp
