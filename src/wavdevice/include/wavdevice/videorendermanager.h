#pragma once
// The video render manager component ("VideoRenderManager"): the component
// through which received video reaches the screen. A thin shell around one
// render proxy manager that owns the decoding renders; the shell numbers each
// render's stream from the process-wide stream id counter and turns the
// proxy manager's true/false answers into result codes.
#include <cstdint>
#include <map>

#include "framework/frameunknown.h"
#include "framework/wlock.h"
#include "mediacommon/videodevice.h"
#include "wvideo/render/renderproxy.h"

struct IAVDevManager;
namespace monitor {
struct IMonitor;
}

namespace av_device {

// A render's state as the render interfaces give it: E_POINTER without a
// place for it, E_FAIL for an unknown render.
HRESULT ReadRenderState(wvideo::RenderProxyManager& renders, uint32_t renderId, VideoRenderState* state);

class CVideoRenderManager : public IVideoRenderManager, public FRAMEWORKSDK::CFrameUnknown {
 public:
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);

  CVideoRenderManager(IUnknown* outer, IComponentFactory* factory);
  ~CVideoRenderManager() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  uint32_t GetRenderStreamID(uint32_t renderId) override;
  HRESULT AddRender(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) override;
  HRESULT AddRender2(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) override;
  HRESULT SetSyncTime(uint32_t renderId, IPlaySyncTime* clock) override;
  HRESULT RemoveRender(uint32_t renderId) override;
  HRESULT WriteRenderSample(uint32_t renderId, const uint8_t* frame, uint32_t length, uint32_t flags) override;
  HRESULT SetRenderPos(uint32_t renderId, const RenderRect* rect) override;
  HRESULT Show(uint32_t renderId, bool show) override;
  HRESULT SetText(uint32_t renderId, const char* text) override;
  HRESULT ClearText(uint32_t renderId) override;
  HRESULT SavePicture(uint32_t renderId, const wchar_t* path) override;
  HRESULT GetRenderState(uint32_t renderId, VideoRenderState* state) override;
  HRESULT SetTextEx(uint32_t renderId, const char* text, uint32_t colour, uint32_t numerator, uint32_t denominator,
                    int32_t x, int32_t y) override;
  HRESULT SetTextAt(uint32_t renderId, int32_t slot, const char* text, uint32_t colour, uint32_t numerator,
                    uint32_t denominator, int32_t x, int32_t y) override;
  HRESULT SetDisplayMode(uint32_t renderId, int32_t mode) override;
  HRESULT ReadLastKeyFrame(uint32_t renderId, uint8_t* buffer, uint32_t* size) override;
  HRESULT SetRawDataCallback(uint32_t renderId, void* user, VideoRawDataCallback raw,
                             VideoWindowRectCallback windowRect) override;
  HRESULT SetRenderWnd(uint32_t renderId, void* window) override;
  HRESULT SetRendererOption(uint32_t renderId, RenderRect* value) override;
  HRESULT PauseRender(uint32_t renderId, bool pause) override;
  HRESULT GetRenderWinPos(uint32_t renderId, RenderRect* rect) override;
  HRESULT SetRenderWinPos(uint32_t renderId, const RenderRect* rect) override;
  HRESULT SetReversedDataCallback(uint32_t renderId, IReversedDataCb* callback) override;
  HRESULT ReadDecodedPicture(uint32_t renderId, uint8_t* buffer, uint32_t length, uint32_t* size,
                             BITMAPINFOHEADER* format) override;

  // Frames written into a render since it was added (0 for an unknown id).
  uint64_t FramesReceived(uint32_t renderId);

  // Tests reach the renders through the proxy manager.
  wvideo::RenderProxyManager& ProxyManager() { return m_proxy; }

 private:
  IAVDevManager* m_devManager = nullptr;
  monitor::IMonitor* m_monitor = nullptr;
  WBASELIB::WLock m_lock;
  std::map<uint32_t, uint32_t> m_streams;
  wvideo::RenderProxyManager m_proxy;
};

}  // namespace av_device
