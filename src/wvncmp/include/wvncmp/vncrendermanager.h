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
#include "mediacommon/videodevice.h"
#include "wvncmp/vncviewmp.h"

// Upstream data of a screen-share viewer (input events and the like): the
// receiver of that stream sends it to the sharer.
class ICommonDataSink {
 public:
  // Answers the send result (0 when sent or queued); a sink that carries no
  // upstream data answers 0 and drops it.
  virtual HRESULT OnCommonData(void* context, const uint8_t* data, uint32_t length) = 0;

 protected:
  ~ICommonDataSink() = default;
};

inline constexpr GUID IID_IScreenRenderManager = {
    0x86a6cc9b, 0xea77, 0x4d28, {0xaa, 0x38, 0x66, 0xe2, 0x47, 0xc5, 0x60, 0x03}};

// Every operation but DestroyRender answers 0x80004005 for an unknown render.
struct IScreenRenderManager : public IUnknown {
  // A new viewer fed without a network, started with config; its events go
  // to notify. The id is written even when a later step fails (the caller
  // then destroys the render).
  virtual HRESULT AddRender2(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId,
                             const VNCViewConfig* config) = 0;
  // Stops and drops the render; 0 also for an unknown id.
  virtual HRESULT DestroyRender(uint32_t renderId) = 0;
  // One screen-share message for the render's viewer.
  virtual HRESULT WriteRenderSample(uint32_t renderId, const uint8_t* data, uint32_t length) = 0;
  virtual HRESULT GetRenderStatus(uint32_t renderId, VncVideoStatus* status) = 0;
  virtual HRESULT SetRenderWindow(uint32_t renderId, void* window) = 0;
  // Where the render's upstream data goes; counts as the render's login.
  virtual HRESULT SetRenderSink(uint32_t renderId, ICommonDataSink* sink) = 0;
  virtual HRESULT SetRenderConfig(uint32_t renderId, const VNCViewConfig* config) = 0;
  virtual HRESULT GetRenderConfig(uint32_t renderId, VNCViewConfig* config) = 0;
  // Drops the render's upstream sink (the stream stopped): its owner hears
  // that the view ended.
  virtual HRESULT DetachRenderSink(uint32_t renderId) = 0;
  virtual HRESULT SetRenderCallback(uint32_t renderId, uint32_t renderMode, vncview::IVncViewDataSink* sink) = 0;
  // Not implemented (0x80004001).
  virtual HRESULT RenderReserved() = 0;
};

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
