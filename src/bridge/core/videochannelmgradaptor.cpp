/*
 * Wraps an optional engine channel manager for the app side, converting channel records on the way
 * in and out. Until setVideoChannelManager supplies a manager, changes are dropped and queries
 * answer with false, zero or a "none" value, so callers need no check of their own. The adaptor
 * owns its manager, and copying the adaptor copies the manager too.
 */
#include "bridge/videochannelmgradaptor.h"

#include "bridge/roomconvert.h"
#include "conference/confdatacontainer.h"

namespace bridge {

VideoChannelMgrAdaptor::VideoChannelMgrAdaptor(const VideoChannelMgrAdaptor& other)
    : manager_(other.manager_ ? std::make_unique<CVideoChannelManager>(*other.manager_) : nullptr) {}

// Both adaptors end up with a manager object of their own; an empty source empties this one. The
// self check spares a needless copy.
VideoChannelMgrAdaptor& VideoChannelMgrAdaptor::operator=(const VideoChannelMgrAdaptor& other) {
  if (this != &other) {
    manager_ = other.manager_ ? std::make_unique<CVideoChannelManager>(*other.manager_) : nullptr;
  }
  return *this;
}

bool VideoChannelMgrAdaptor::isRecvVideo(uint8_t channelId) const {
  return manager_ && manager_->IsRecvVideo(channelId) != 0;
}

bool VideoChannelMgrAdaptor::isRecvVideo() const { return manager_ && manager_->HasRecvVideo() != 0; }

void VideoChannelMgrAdaptor::addChannel(const VideoChannelObj* channel) {
  if (!manager_) return;
  VideoChannel record;
  if (ToEngineVideoChannel(channel, &record)) manager_->AddChannel(record);
}

void VideoChannelMgrAdaptor::rmvChannel(uint8_t channelId) {
  if (manager_) manager_->RemoveChannel(channelId);
}

void VideoChannelMgrAdaptor::operateAllChannel(int32_t /*operation*/) {}

void VideoChannelMgrAdaptor::clear() {
  if (manager_) manager_->Clear();
}

void VideoChannelMgrAdaptor::clearStateDone(uint64_t userId) {
  if (!manager_) return;
  // The writer comes from the shared conference container, and the user id goes on as its low 32
  // bits.
  manager_->ClearStateDone(CConfDataContainer::GetInstance()->GetConfMsgWriter(),
                           static_cast<uint32_t>(userId));
}

bool VideoChannelMgrAdaptor::motifyChannel(uint8_t channelId, const VideoChannelObj* channel) {
  if (!manager_) return false;
  VideoChannel record;
  ToEngineVideoChannel(channel, &record);
  return manager_->ModifyChannel(channelId, record) != 0;
}

bool VideoChannelMgrAdaptor::getChannel(uint8_t channelId, VideoChannelObj* channel) const {
  if (!manager_) return false;
  VideoChannel record;
  const bool found = manager_->GetChannel(channelId, record) != 0;
  // Runs for a missing channel too, so the return value, not the contents of channel, tells
  // whether it was found.
  ToAppVideoChannel(record, channel);
  return found;
}

uint8_t VideoChannelMgrAdaptor::getChannelState(uint8_t channelId) const {
  return manager_ ? manager_->GetChannelState(channelId) : CVideoChannelManager::kNoChannelState;
}

bool VideoChannelMgrAdaptor::setChannelState(uint8_t channelId, uint8_t state) {
  return manager_ && manager_->SetChannelState(channelId, state) != 0;
}

bool VideoChannelMgrAdaptor::setChannelDevIndex(uint8_t channelId, int32_t index) {
  // A negative index passes as its unsigned pattern: -1 becomes 4294967295.
  return manager_ && manager_->SetChannelDevIndex(channelId, static_cast<uint32_t>(index)) != 0;
}

bool VideoChannelMgrAdaptor::hasStateDone() const { return manager_ && manager_->HasStateDone() != 0; }

uint64_t VideoChannelMgrAdaptor::getChannelCount() const {
  return manager_ ? manager_->GetChannelCount() : 0;
}

void VideoChannelMgrAdaptor::setCurVirtualDev(int32_t device) {
  if (manager_) manager_->nCurVirtualDevice = device;
}

int32_t VideoChannelMgrAdaptor::getCurVirtualDev() const {
  return manager_ ? manager_->nCurVirtualDevice : kNoVirtualDevice;
}

// An empty optional means no manager or a failed conversion, which keeps both apart from a manager
// whose map is empty.
std::optional<VideoChannelMap> VideoChannelMgrAdaptor::getChannelMap() const {
  if (!manager_) return std::nullopt;
  VideoChannelMap channels;
  if (!ToAppVideoChannelMap(manager_->GetChannelMap(), &channels)) return std::nullopt;
  return channels;
}

bool VideoChannelMgrAdaptor::hasVideo() const { return manager_ && manager_->GetChannelCount() > 0; }

// Takes ownership and destroys the manager held before; null puts the adaptor back in its empty
// state.
void VideoChannelMgrAdaptor::setVideoChannelManager(std::unique_ptr<CVideoChannelManager> manager) {
  manager_ = std::move(manager);
}

}  // namespace bridge
