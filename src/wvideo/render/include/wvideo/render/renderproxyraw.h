#pragma once
// The render of uncompressed planar pictures, typically the local camera
// preview: the writer never waits, at most three pictures wait to be drawn
// and the oldest gives way, so the render shows the newest ones.
#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/wthread.h"
#include "mediacommon/bufferpool.h"
#include "wvideo/render/renderproxy.h"

namespace wvideo {

class RenderProxyRawVideo : public RenderProxyBase, public WBASELIB::WThread {
 public:
  RenderProxyRawVideo(uint32_t renderId, RenderWindow window, const WBASE_NOTIFY* notify,
                      const RenderTickSource& tick, RendererFactory factory = nullptr, void* factoryCtx = nullptr);
  ~RenderProxyRawVideo() override;

  int Open() override;
  void Close() override;
  int WriteRenderSample(const uint8_t* data, uint32_t length, const BITMAPINFOHEADER* format) override;
  int SavePicture(const wchar_t* path) override;
  int PauseRender(bool) override { return 0; }
  int ReadLastKeyFrame(uint8_t*, uint32_t*) override { return 0; }
  HRESULT ReadDecodedPicture(uint8_t*, uint32_t, uint32_t*, BITMAPINFOHEADER*) override {
    return static_cast<HRESULT>(0x80004001);
  }
  void SetSyncTime(IPlaySyncTime*) override {}
  void GetRenderState(RenderState* state) override;
  void SetReversedDataCallback(IReversedDataCb*) override {}
  void ClearText() override {}
  void ResetDecoder() override {}

  uint32_t ThreadProcEx() override;

 private:
  static constexpr uint32_t kPoolPictures = 3;

  RenderTickSource m_tick;
  WBASELIB::WPoolTemplate<WBASELIB::WFlexBuffer> m_pool{kPoolPictures, 0};
  BITMAPINFOHEADER m_format{};
  bool m_formatChanged = false;
  uint32_t m_pictures = 0;
  uint32_t m_windowStart = 0;
  uint32_t m_pictureRate = 0;
  bool m_savePending = false;
  char m_path[1024] = {};
  std::vector<uint8_t> m_overlay;
};

}  // namespace wvideo
