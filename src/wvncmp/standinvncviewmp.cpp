#include "wvncmp/standinvncviewmp.h"

#include "framework/frameunknown.h"
#include "wavdevice/videodevice.h"
#include "wvncmp/vncviewmp.h"

namespace {

constexpr HRESULT kNoService = static_cast<HRESULT>(0x80004001);

class StandinVncViewMP : public IVncViewMP, public FRAMEWORKSDK::CFrameUnknown {
 public:
  StandinVncViewMP(IUnknown* outer, IComponentFactory* factory) : CFrameUnknown("StandinVncViewMP", outer, factory) {}
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IVncViewMP) return GetInterface(static_cast<IVncViewMP*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Initialize(ISessionManager2*, const WBASE_NOTIFY*) override { return S_OK; }
  HRESULT StartView(const GUID&, uint32_t, uint32_t, uint32_t, uint16_t, const char*,
                    const ScreenShareViewInfo& param) override {
    config_ = param;
    return kNoService;
  }
  HRESULT GetConfig(ScreenShareViewInfo* config) override {
    if (!config) return E_POINTER;
    *config = config_;
    return S_OK;
  }
  HRESULT SetConfig(const ScreenShareViewInfo& config) override {
    config_ = config;
    return S_OK;
  }
  HRESULT StopView() override { return S_OK; }

 private:
  ScreenShareViewInfo config_;
};

class StandinVNCRenderManager : public IVideoRenderManager, public FRAMEWORKSDK::CFrameUnknown {
 public:
  StandinVNCRenderManager(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("StandinVNCRenderManager", outer, factory) {}
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IVideoRenderManager) return GetInterface(static_cast<IVideoRenderManager*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
  uint32_t GetRenderStreamID(uint32_t) override { return 0; }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return E_FAIL; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return E_FAIL; }
  HRESULT WriteRenderSample(uint32_t, const uint8_t*, uint32_t, uint32_t) override { return E_FAIL; }
  HRESULT GetRenderWinPos(uint32_t, RenderRect*) override { return E_FAIL; }
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinVncViewMP(IUnknown* outer, IComponentFactory* factory,
                                                            HRESULT* result) {
  return CreateComponentInstance<StandinVncViewMP>(outer, factory, result);
}
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinVNCRenderManager(IUnknown* outer, IComponentFactory* factory,
                                                                   HRESULT* result) {
  return CreateComponentInstance<StandinVNCRenderManager>(outer, factory, result);
}
