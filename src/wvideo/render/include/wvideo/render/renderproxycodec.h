#pragma once
// The render of one received video stream: frames written by the media
// transport are queued in a render buffer, released at their play time on the
// render's own thread, decoded and drawn through the renderer.
#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/wlock.h"
#include "framework/wthread.h"
#include "wvideo/render/renderproxy.h"
#include "wvideo/render/videorenderbuffer.h"
#include "wvideo/videocodec.h"

namespace wvideo {

// The fields of the 8-byte header in front of every encoded video frame.
struct VideoFrameHeaderFields {
  uint32_t codecId = 0;
  bool keyFrame = false;
  uint32_t width8 = 0;
  uint32_t height8 = 0;
  uint32_t timestamp = 0;  // 27 bits
  uint32_t payloadOffset = 8;
};
// False when the frame is too short to hold its header and some bitstream.
bool ParseVideoFrameHeader(const uint8_t* frame, uint32_t length, VideoFrameHeaderFields* out);

// Pictures above this size in either direction are not decoded.
inline constexpr uint32_t kMaxRemoteVideoSide = 4096;

class RenderProxyCodecVideo : public RenderProxyBase, public WBASELIB::WThread {
 public:
  RenderProxyCodecVideo(uint32_t renderId, RenderWindow window, const WBASE_NOTIFY* notify,
                        RenderFrameAllocator* allocator, uint32_t streamId, monitor::IMonitor* monitor,
                        const RenderTickSource& tick, RendererFactory factory = nullptr, void* factoryCtx = nullptr);
  ~RenderProxyCodecVideo() override;

  int Open() override;
  void Close() override;
  int WriteRenderSample(const uint8_t* data, uint32_t length, const BITMAPINFOHEADER* format) override;
  int SavePicture(const wchar_t* path) override;
  int PauseRender(bool pause) override;
  int ReadLastKeyFrame(uint8_t* buffer, uint32_t* size) override;
  HRESULT ReadDecodedPicture(uint8_t* buffer, uint32_t length, uint32_t* size, BITMAPINFOHEADER* format) override;
  void SetSyncTime(IPlaySyncTime* clock) override;
  void GetRenderState(RenderState* state) override;
  void SetReversedDataCallback(IReversedDataCb* listener) override;
  void ClearText() override;
  void ResetDecoder() override;

  // The render thread waits for the next due frame; with none queued it
  // sleeps until a writer queues one (this message wakes it).
  static constexpr uint32_t kMsgFrameQueued = 300;
  uint32_t ThreadProcEx() override;

  // The render thread's step for one due frame: decode it and draw it.
  // Benchmarks call it directly to measure the step without the pacing.
  void DecAndDraw(const uint8_t* frame, uint32_t length);

  CVideoRenderBuffer& Buffer() { return m_buffer; }
  uint32_t DecodedFrames();
  // Frames dropped before decoding (malformed, oversize, before a key frame).
  uint32_t DroppedFrames() const { return m_dropped.load(); }
  // Frames taken from the writer since the render was made.
  uint64_t ReceivedFrames() const { return m_received.load(); }

 private:
  void UpdateReceiveStats(uint32_t length, uint32_t now);
  bool CreateDecoder(const VideoFrameHeaderFields& h);
  void StopDecoder();
  void WriteDecodeRecord();

  const uint32_t m_streamId;
  RenderFrameAllocator* m_allocator;
  RenderTickSource m_tick;
  CVideoRenderBuffer m_buffer;
  WBASELIB::WSemaphore m_gate{1, 1};
  std::atomic<bool> m_closing{false};
  std::atomic<bool> m_paused{false};
  bool m_recreate = false;
  bool m_formatNotice = false;
  std::atomic<uint32_t> m_dropped{0};
  std::atomic<uint64_t> m_received{0};

  VideoDecoderHandle m_decoder;
  bool m_hardware = false;
  uint32_t m_codecId = 0;
  uint32_t m_width8 = 0;
  uint32_t m_height8 = 0;
  uint32_t m_failedKeyFrames = 0;
  BITMAPINFOHEADER m_decodedFormat{};
  std::vector<uint8_t> m_decodeBuffer;
  bool m_havePicture = false;
  WBASELIB::WFlexBuffer* m_lastKeyFrame = nullptr;

  // Receive statistics.
  WBASELIB::WLock m_statsLock;
  bool m_recvStarted = false;
  uint32_t m_recvStart = 0;
  uint64_t m_recvBytes = 0;
  uint32_t m_recvFrames = 0;
  uint32_t m_recvFrameRate = 0;
  uint32_t m_recvBitRate = 0;

  // Decode statistics.
  uint32_t m_decodedFrames = 0;
  std::atomic<uint32_t> m_totalDecoded{0};
  bool m_decStarted = false;
  uint32_t m_decStart = 0;
  uint32_t m_decodeRate = 0;

  bool m_feedbackStarted = false;
  uint32_t m_lastFeedback = 0;
  WBASELIB::WLock m_listenerLock;
  IReversedDataCb* m_listener = nullptr;
  char m_path[1024] = {};
};

}  // namespace wvideo
