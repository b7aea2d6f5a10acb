#pragma once
// One participant's video channels (cameras) as the app reads them: an
// adaptor owning its own copy of the engine's channel manager. Every room
// user object carries one; the user converters hand it a fresh copy of the
// engine's manager whenever a user record arrives.
//
// Without a manager the adaptor answers as an empty manager would (false,
// 0, state 255, virtual device -1, nothing done) and never reaches the
// engine. Main thread only, like the user objects that carry it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "conference/videochannelmanager.h"

namespace bridge {

// One video channel of a user; the values of the channel dictionary.
struct VideoChannelObj {
  int32_t nCapDevIndex = 0;
  int32_t nOperation = 0;
  uint8_t bID = 0;  // channel id, also the dictionary key
  uint8_t bState = 0;  // 2 = open
  uint8_t bHasVideo = 0;
  uint8_t bRecvVideo = 0;
  std::string strName;
};

// Channel id -> channel.
using VideoChannelMap = std::map<int32_t, VideoChannelObj>;

class VideoChannelMgrAdaptor {
 public:
  // The current virtual device of a fresh manager, and the answer without one.
  static constexpr int32_t kNoVirtualDevice = -1;

  VideoChannelMgrAdaptor() = default;
  // A copy owns a copy of the manager, so two user objects never share one.
  VideoChannelMgrAdaptor(const VideoChannelMgrAdaptor& other);
  VideoChannelMgrAdaptor& operator=(const VideoChannelMgrAdaptor& other);
  VideoChannelMgrAdaptor(VideoChannelMgrAdaptor&&) noexcept = default;
  VideoChannelMgrAdaptor& operator=(VideoChannelMgrAdaptor&&) noexcept = default;
  ~VideoChannelMgrAdaptor() = default;

  // The receive flag of that channel; false for an absent one.
  bool isRecvVideo(uint8_t channelId) const;
  // Any channel with the receive flag.
  bool isRecvVideo() const;
  // Inserts the channel under its bID or replaces the fields of the
  // channel with that id. A missing channel does nothing.
  void addChannel(const VideoChannelObj* channel);
  void rmvChannel(uint8_t channelId);
  // Does nothing.
  void operateAllChannel(int32_t operation);
  void clear();
  // Asks the conference to close every open channel of that user (one
  // video state command with state 0 per channel, through the conference
  // data container's message writer). The local states stay until the
  // server's notices change them.
  void clearStateDone(uint64_t userId);
  // Replaces the fields of channel channelId; false when it is absent.
  bool motifyChannel(uint8_t channelId, const VideoChannelObj* channel);
  // Copies channel channelId into *channel (the object receives the
  // manager's answer record also when the channel is absent: an untouched
  // default record, whose empty name leaves strName as it was); false when
  // the channel is absent.
  bool getChannel(uint8_t channelId, VideoChannelObj* channel) const;
  // 255 for an absent channel.
  uint8_t getChannelState(uint8_t channelId) const;
  bool setChannelState(uint8_t channelId, uint8_t state);
  bool setChannelDevIndex(uint8_t channelId, int32_t index);
  // Any channel in state 2 (open).
  bool hasStateDone() const;
  uint64_t getChannelCount() const;
  void setCurVirtualDev(int32_t device);
  // -1 on a fresh manager and without one.
  int32_t getCurVirtualDev() const;
  // A new dictionary of the channels; nullopt when there is no manager.
  std::optional<VideoChannelMap> getChannelMap() const;
  // Whether the manager holds any channel.
  bool hasVideo() const;

  CVideoChannelManager* videoChannelManager() const { return manager_.get(); }
  // Takes ownership; the manager held before is destroyed.
  void setVideoChannelManager(std::unique_ptr<CVideoChannelManager> manager);

 private:
  std::unique_ptr<CVideoChannelManager> manager_;
};

}  // namespace bridge
