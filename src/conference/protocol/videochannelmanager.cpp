/*
 * Keeps one VideoChannel record per channel id in channels_ and answers questions about receiving
 * and state from it. A record has to be added first; lookups by id then search the map and report
 * a missing channel through their return value. Nothing here takes a lock, so calls from several
 * threads need ordering by the caller.
 */
#include "conference/videochannelmanager.h"

#include "conference/confmsgwriter.h"

CVideoChannelManager::~CVideoChannelManager() { channels_.clear(); }

int CVideoChannelManager::IsRecvVideo(uint32_t channelId) const {
  auto it = channels_.find(channelId);
  if (it == channels_.end()) return 0;
  return it->second.bRecvVideo != 0 ? 1 : 0;
}

int CVideoChannelManager::HasRecvVideo() const {
  for (const auto& [id, ch] : channels_) {
    if (ch.bRecvVideo != 0) return 1;
  }
  return 0;
}

void CVideoChannelManager::AddChannel(const VideoChannel& channel) {
  // Keyed by the record's own bID; a second add with the same bID replaces the whole earlier
  // record.
  channels_[channel.bID] = channel;
}

int CVideoChannelManager::RemoveChannel(uint32_t channelId) {
  return channels_.erase(channelId) != 0 ? 1 : 0;
}

void CVideoChannelManager::Clear() { channels_.clear(); }

void CVideoChannelManager::ClearStateDone(IConfMsgWriter* writer, uint32_t userId) const {
  if (writer == nullptr) return;
  for (const auto& [id, ch] : channels_) {
    // Only open channels are reported, each with state 0. The stored bState stays as it is, so
    // HasStateDone answers the same afterwards.
    if (ch.bState == kStateOpen) writer->WriteUserVideoState(userId, ch.bID, 0);
  }
}

int CVideoChannelManager::ModifyChannel(uint32_t channelId, const VideoChannel& channel) {
  auto it = channels_.find(channelId);
  if (it == channels_.end()) return 0;
  it->second = channel;
  return 1;
}

int CVideoChannelManager::GetChannel(uint32_t channelId, VideoChannel& out) const {
  auto it = channels_.find(channelId);
  if (it == channels_.end()) return 0;
  out = it->second;
  return 1;
}

uint8_t CVideoChannelManager::GetChannelState(uint32_t channelId) const {
  auto it = channels_.find(channelId);
  // kNoChannelState stands for an unknown id, so callers must test for it before reading the
  // result as a state.
  return it == channels_.end() ? kNoChannelState : it->second.bState;
}

int CVideoChannelManager::SetChannelState(uint32_t channelId, uint8_t state) {
  auto it = channels_.find(channelId);
  if (it == channels_.end()) return 0;
  it->second.bState = state;
  return 1;
}

int CVideoChannelManager::SetChannelDevIndex(uint32_t channelId, uint32_t devIndex) {
  auto it = channels_.find(channelId);
  if (it == channels_.end()) return 0;
  it->second.nCapDevIndex = devIndex;
  return 1;
}

int CVideoChannelManager::HasStateDone() const {
  for (const auto& [id, ch] : channels_) {
    if (ch.bState == kStateOpen) return 1;
  }
  return 0;
}

uint32_t CVideoChannelManager::GetChannelCount() const {
  return static_cast<uint32_t>(channels_.size());
}

const CVideoChannelManager::ChannelMap& CVideoChannelManager::GetChannelMap() const {
  return channels_;
}
