#include "wmultiavmp/medialinkwatch.h"

namespace wmultiavmp {

void CMediaLinkWatch::SetNotify(IMediaLinkNotify* notify) {
  std::lock_guard<std::mutex> lock(mu_);
  notify_ = notify;
}

void CMediaLinkWatch::Up(const void* session) {
  std::lock_guard<std::mutex> lock(mu_);
  down_.erase(session);
  // Sessions that went away while broken are not waited for; the link is
  // back as soon as one session works again.
  if (!lost_ || !down_.empty()) return;
  lost_ = false;
  if (notify_ != nullptr) notify_->OnMediaLinkBack();
}

void CMediaLinkWatch::Down(const void* session) {
  std::lock_guard<std::mutex> lock(mu_);
  down_.insert(session);
  if (lost_) return;
  lost_ = true;
  if (notify_ != nullptr) notify_->OnMediaLinkLost();
}

void CMediaLinkWatch::Forget(const void* session) {
  std::lock_guard<std::mutex> lock(mu_);
  down_.erase(session);
}

bool CMediaLinkWatch::Lost() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lost_;
}

}  // namespace wmultiavmp
