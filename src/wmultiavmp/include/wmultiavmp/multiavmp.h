#pragma once
// The media processor: publishes the local audio/video sources and receives
// remote streams, stream by stream, as the service platform grants them.
// Media types: 0 screen share, 1 audio, 2 video. Texts are NUL-terminated.
#include <cstdint>

#include "framework/wtypes.h"

struct IConfigCenter;
struct IAudioDevice;
struct IVideoRenderManager;
namespace nerova {
class IKvpConnection;
}
// A sink that taps a stream's media data; only passed through.
class IMediaDataSink;

inline constexpr GUID IID_IMultiAVMP = {0x3d959626, 0x83e8, 0x4368, {0xa7, 0x68, 0x47, 0x71, 0x37, 0x9e, 0x76, 0xb1}};

// Upper limits of a local video source.
struct VideoMaxParam {
  uint32_t nMaxWidth = 0;
  uint32_t nMaxHeight = 0;
  uint32_t nMaxFrameRate = 0;
  uint32_t nMaxBitrate = 0;  // bit/s
};

// Loss percentages after repair, over all senders (up) and receivers (down).
struct MultiavQosState {
  int32_t nUpMaxLostRate = 0;
  int32_t nUpMinLostRate = 0;
  int32_t nUpAvgLostRate = 0;
  int32_t nDownMaxLostRate = 0;
  int32_t nDownMinLostRate = 0;
  int32_t nDownAvgLostRate = 0;
};

// Told when the connection to the media server that carries the processor's
// streams breaks, and when it is whole again. Called on the media sessions'
// threads, one call at a time; a listener must not block.
struct IMediaLinkNotify {
  virtual void OnMediaLinkLost() = 0;
  virtual void OnMediaLinkBack() = 0;

 protected:
  ~IMediaLinkNotify() = default;
};

struct IMultiAVMP : public IUnknown {
  virtual HRESULT Initialize(nerova::IKvpConnection* connection, IAudioDevice* audioDevice,
                             IVideoRenderManager* videoRenderManager, IVideoRenderManager* screenRenderManager,
                             IConfigCenter* sessionConfig) = 0;
  // Session type 1.
  virtual HRESULT AddSource(uint8_t type, const char* mediaId, IUnknown* source) = 0;
  virtual HRESULT AddSource(uint8_t type, const char* mediaId, IUnknown* source, uint32_t sessionType) = 0;
  virtual HRESULT RemoveSource(uint8_t type, const char* mediaId) = 0;
  virtual HRESULT RemoveAllSource() = 0;
  virtual HRESULT EnableWinSizeAdaptive(uint8_t type, const char* mediaId, bool enable) = 0;
  virtual HRESULT SetVideoSourceMaxParam(const char* mediaId, const VideoMaxParam* param) = 0;
  virtual HRESULT EnableSend(uint8_t type, const char* mediaId, bool enable) = 0;
  // Session type 1.
  virtual HRESULT StartRecvMedia(const char* userId, uint8_t type, const char* mediaId, uint32_t renderId) = 0;
  virtual HRESULT StartRecvMedia(const char* userId, uint8_t type, const char* mediaId, uint32_t renderId,
                                 uint32_t sessionType) = 0;
  virtual HRESULT StopRecvMedia(const char* userId, uint8_t type, const char* mediaId) = 0;
  virtual HRESULT PauseRecvMedia(const char* userId, uint8_t type, const char* mediaId, bool pause) = 0;
  virtual HRESULT SetDataSink(const char* userId, void* context, uint8_t type, const char* mediaId,
                              IMediaDataSink* sink) = 0;
  virtual HRESULT GetQosState(MultiavQosState* state) = 0;
  virtual HRESULT EnableReuseUdpPort(bool enable) = 0;
  virtual HRESULT WriteMediaSample(const char* userId, uint8_t type, const char* mediaId, const uint8_t* data,
                                   uint32_t length) = 0;
  virtual HRESULT SimulationLogin(const char* userId, uint8_t type, const char* mediaId) = 0;
  // The listener of the media link (null: none). Once this returns, the old
  // listener is not called any more. A processor that does not watch its
  // link answers E_NOTIMPL.
  virtual HRESULT SetMediaLinkNotify(IMediaLinkNotify* notify) {
    (void)notify;
    return E_NOTIMPL;
  }
};
