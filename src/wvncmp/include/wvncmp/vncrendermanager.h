#pragma once
// The screen-share render manager (component "VNCRenderManager"): hosts
// screen-share viewers as numbered renders for the media transport, which
// carries their bytes. It is an IVideoRenderManager (WriteRenderSample
// brings a render its screen-share packets); its own operations are reached
// by querying the same object for IID_IScreenRenderManager.
#include <cstdint>
#include <map>

#include "framework/frameunknown.h"
#include "framework/wlock.h"
#include "mediacommon/screenrendermanager.h"
#include "mediacommon/videodevice.h"
#include "wvncmp/vncviewmp.h"

namespace vncview {

class CVNCRenderManager : public IVideoRenderManager,
                          public IScreenRenderManager,
                          public FRAMEWORKSDK::CFrameUnknown {
 public:
  CVNCRenderManager(IUnknown* outer, IComponentFactory* factory);
  ~CVNCRenderManager() override;

  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IVideoRenderManager: what the media transport uses.
  uint32_t GetRenderStreamID(uint32_t renderId) override;
  HRESULT SetSyncTime(uint32_t renderId, IPlaySyncTime* clock) override;
  HRESULT SetReversedDataCallback(uint32_t renderId, IReversedDataCb* callback) override;
  HRESULT WriteRenderSample(uint32_t renderId, const uint8_t* frame, uint32_t length, uint32_t flags) override;
  HRESULT GetRenderWinPos(uint32_t renderId, RenderRect* rect) override;
  HRESULT AddRender2(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) override;
  HRESULT RemoveRender(uint32_t renderId) override;

  // IScreenRenderManager
  HRESULT AddRender2(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId,
                     const VNCViewConfig* config) override;
  HRESULT DestroyRender(uint32_t renderId) override;
  HRESULT WriteRenderSample(uint32_t renderId, const uint8_t* data, uint32_t length) override;
  HRESULT GetRenderStatus(uint32_t renderId, VncVideoStatus* status) override;
  HRESULT SetRenderWindow(uint32_t renderId, void* window) override;
  HRESULT SetRenderSink(uint32_t renderId, ICommonDataSink* sink) override;
  HRESULT SetRenderConfig(uint32_t renderId, const VNCViewConfig* config) override;
  HRESULT GetRenderConfig(uint32_t renderId, VNCViewConfig* config) override;
  HRESULT DetachRenderSink(uint32_t renderId) override;
  HRESULT SetRenderCallback(uint32_t renderId, uint32_t renderMode, IVncViewDataSink* sink) override;
  HRESULT RenderReserved() override;

  size_t RenderCount();

 private:
  // The viewer of an id, or null; the caller holds lock_.
  IVncViewMP* Find(uint32_t renderId);

  WBASELIB::WLock mapLock_;
  std::map<uint32_t, IVncViewMP*> renders_;
  uint32_t nextId_ = 1;
  IComponentFactory* factory_ = nullptr;
};

}  // namespace vncview
