#pragma once
// One user's video channels (cameras), keyed by channel id. Every room user
// record carries one, and it is copied whole with that record.
#include <cstdint>
#include <map>
#include <string>

class IConfMsgWriter;

struct VideoChannel {
  uint32_t nCapDevIndex = 0;  // capture device index of the channel
  uint32_t nOperation = 0;    // operation code
  uint8_t bID = 0;            // channel id, also the key in the map
  uint8_t bState = 0;         // 2 = open (broadcast)
  uint8_t bHasVideo = 0;
  uint8_t bRecvVideo = 0;     // the local client receives this channel
  std::string strName;        // channel (device) name
  std::string strExtra;       // second text carried along with the record
};

class CVideoChannelManager {
 public:
  using ChannelMap = std::map<uint32_t, VideoChannel>;

  // Channel state that means "open".
  static constexpr uint8_t kStateOpen = 2;
  // Answer of GetChannelState for an unknown channel.
  static constexpr uint8_t kNoChannelState = 255;

  CVideoChannelManager() = default;
  CVideoChannelManager(const CVideoChannelManager&) = default;
  CVideoChannelManager& operator=(const CVideoChannelManager&) = default;
  CVideoChannelManager(CVideoChannelManager&&) = default;
  CVideoChannelManager& operator=(CVideoChannelManager&&) = default;
  virtual ~CVideoChannelManager();

  // 1 when the channel exists and its bRecvVideo is set, else 0.
  virtual int IsRecvVideo(uint32_t channelId) const;
  // 1 when any channel has bRecvVideo set.
  virtual int HasRecvVideo() const;
  // Inserts under channel.bID, replacing every field of an existing entry.
  virtual void AddChannel(const VideoChannel& channel);
  // 1 when the channel existed and was removed, else 0.
  virtual int RemoveChannel(uint32_t channelId);
  virtual void Clear();
  // For every open channel (state 2) asks the server to close it: one user
  // video state command (state 0) per channel through `writer`. The local
  // states stay as they are; the server's notices change them. A null
  // writer sends nothing.
  virtual void ClearStateDone(IConfMsgWriter* writer, uint32_t userId) const;
  // Replaces the fields of an existing channel; 0 when there is none.
  virtual int ModifyChannel(uint32_t channelId, const VideoChannel& channel);
  // Copies the channel out; 0 (out untouched) when there is none.
  virtual int GetChannel(uint32_t channelId, VideoChannel& out) const;
  // State of the channel; 255 when there is none.
  virtual uint8_t GetChannelState(uint32_t channelId) const;
  // 0 when there is no such channel (nothing is added).
  virtual int SetChannelState(uint32_t channelId, uint8_t state);
  virtual int SetChannelDevIndex(uint32_t channelId, uint32_t devIndex);
  // 1 when any channel is open (state 2).
  virtual int HasStateDone() const;
  virtual uint32_t GetChannelCount() const;
  virtual const ChannelMap& GetChannelMap() const;
  // Mutable access for the owner that resets flags of every channel.
  ChannelMap& ChannelsForUpdate() { return channels_; }

  // The bridge's current virtual device, read and written directly.
  int32_t nCurVirtualDevice = -1;

 private:
  ChannelMap channels_;
};
