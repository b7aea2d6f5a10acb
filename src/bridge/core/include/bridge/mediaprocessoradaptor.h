#pragma once
// The app's handle on the room's media processor: it starts, stops and
// pauses the receiving of one participant's audio or video, adds and
// removes the local sending streams, limits a local video source and reads
// the loss summary.
//
// The media processor exists only while a room runs and the conference data
// container destroys it when the room is left, so the adaptor keeps no
// pointer to it: every call asks the container for the current one. Without
// one a call does nothing and answers 0. Otherwise the answer is the
// engine's 32-bit result widened with its sign (0 success, failures
// negative). Main thread only; no lock is taken here.
#include <cstdint>

struct IMultiAVMP;
struct IUnknown;
class IMediaDataSink;

namespace bridge {

// Media types as the media processor numbers them.
inline constexpr int32_t kMediaTypeScreenData = 0;
inline constexpr int32_t kMediaTypeAudio = 1;
inline constexpr int32_t kMediaTypeVideo = 2;

// The media processor's loss summary: the largest, smallest and average
// loss rate over the local sending streams (up) and over the receiving
// streams (down), in the unit of the engine's quality layer.
struct MultiavQosStateObj {
  int32_t nUpMaxLostRate = 0;
  int32_t nUpMinLostRate = 0;
  int32_t nUpAvgLostRate = 0;
  int32_t nDownMaxLostRate = 0;
  int32_t nDownMinLostRate = 0;
  int32_t nDownAvgLostRate = 0;
};

// Upper limits for one local video source.
struct VideoMaxParamObj {
  int32_t nMaxWidth = 0;      // pixels
  int32_t nMaxHeight = 0;     // pixels
  int32_t nMaxFrameRate = 0;  // frames per second
  int32_t nMaxBitrate = 0;    // bits per second
};

// Supplies the engine's media data sink for setDataSink; the default
// supplies none.
class MediaDataSinkAdaptor {
 public:
  virtual ~MediaDataSinkAdaptor() = default;
  virtual IMediaDataSink* getMediaDataSink() const { return nullptr; }
};

class MultiAVMPAdaptor {
 public:
  // Media types reach the engine cut to their low 8 bits, media ids and
  // user ids as decimal text ("-1", "4294967295").
  int64_t addSource(int32_t mediaType, int32_t mediaId, IUnknown* source);
  int64_t removeSource(int32_t mediaType, int32_t mediaId);
  int64_t removeAllSource();
  int64_t enableAutoAdjust(int32_t mediaType, int32_t mediaId, bool enable);
  // A missing object sends a limit of all zeros, as an empty one would.
  int64_t setVideoSource(int32_t mediaId, const VideoMaxParamObj* param);
  int64_t enableSend(int32_t mediaType, int32_t mediaId, bool enable);
  // renderId: a render of the render manager for video, a play source of
  // the audio device for audio. The engine refuses a receiver that exists.
  int64_t startRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId, uint64_t renderId);
  int64_t stopRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId);
  int64_t pauseRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId, bool pause);
  // User id 0 installs the sink on every stream, the local user's id on
  // that local sending stream, any other on that user's receiving stream.
  int64_t setDataSink(uint32_t userId, uint64_t userData, int32_t mediaType, int32_t mediaId,
                      const MediaDataSinkAdaptor* sink);
  // Always 0; *userId is not touched.
  int64_t getMixerUserID(uint32_t* userId);
  // The engine is asked even without an object; with one, its six values
  // are set from the summary whatever the result. Without a media
  // processor the object is left as it was.
  int64_t getQosState(MultiavQosStateObj* state);
  int64_t enableReuseUdpPort(bool enable);

  // The container's media processor at this moment (null outside a room).
  IMultiAVMP* multiAVMP() const;
};

}  // namespace bridge
