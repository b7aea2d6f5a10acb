#include "wavdevice/standindevices.h"

#include "framework/frameunknown.h"
#include "wavdevice/audiodevice.h"
#include "wavdevice/videodevice.h"

namespace {

constexpr HRESULT kNoService = static_cast<HRESULT>(0x80004001);

class StandinAudioDevice : public IAudioDevice, public FRAMEWORKSDK::CFrameUnknown {
 public:
  StandinAudioDevice(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("StandinAudioDevice", outer, factory) {}
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IAudioDevice) return GetInterface(static_cast<IAudioDevice*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
  uint32_t GetStreamID() override { return 0; }
  uint32_t GetSourceStreamID(uint32_t) override { return 0; }
  uint32_t GetCapDevicesCount() override { return 0; }
  HRESULT GetCapDeviceInfo(uint32_t, wchar_t*, uint32_t) override { return E_INVALIDARG; }
  uint32_t GetPlayDevicesCount() override { return 0; }
  HRESULT GetPlayDeviceInfo(uint32_t, wchar_t*, uint32_t) override { return E_INVALIDARG; }
  HRESULT StartCapture(int32_t) override { return kNoService; }
  HRESULT StopCapture() override { return S_OK; }
  HRESULT StartPlay(int32_t) override { return kNoService; }
  HRESULT StopPlay() override { return S_OK; }
  HRESULT StopAudioDevice() override { return S_OK; }
  HRESULT SetParam(uint32_t, const void*, uint32_t) override { return kNoService; }
  HRESULT GetParam(uint32_t, void*, uint32_t) override { return kNoService; }
  uint32_t AddSource(uint32_t, const void*) override { return 0; }
  HRESULT RemoveSource(uint32_t) override { return S_OK; }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return kNoService; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return kNoService; }
  HRESULT WriteSourceData(uint32_t, const uint8_t*, uint32_t) override { return E_FAIL; }
  HRESULT GetSourceEnergy(uint32_t, int32_t* energy, int32_t* max, int32_t* min) override { return Zero(energy, max, min); }
  HRESULT GetCapEnergy(int32_t* energy, int32_t* max, int32_t* min) override { return Zero(energy, max, min); }
  uint32_t GetPlayStreamID() override { return 0; }
  HRESULT SetCapVolume(int32_t) override { return kNoService; }
  HRESULT SetPlayVolume(int32_t) override { return kNoService; }
  HRESULT SetCapMute(bool) override { return kNoService; }
  HRESULT SetPlayMute(bool) override { return kNoService; }
  HRESULT SetCapInputType(uint32_t) override { return kNoService; }
  HRESULT SetPlaySoftMute(bool) override { return kNoService; }
  HRESULT SetAudioEngine(int32_t) override { return kNoService; }

 private:
  static HRESULT Zero(int32_t* energy, int32_t* max, int32_t* min) {
    if (energy) *energy = 0;
    if (max) *max = 0;
    if (min) *min = 0;
    return kNoService;
  }
};

class StandinVideoDevice : public IVideoDevice, public IVideoRenderManager, public FRAMEWORKSDK::CFrameUnknown {
 public:
  StandinVideoDevice(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("StandinVideoDevice", outer, factory) {}
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IVideoDevice) return GetInterface(static_cast<IVideoDevice*>(this), out);
    if (iid == IID_IVideoRenderManager) return GetInterface(static_cast<IVideoRenderManager*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
  uint32_t GetStmID() override { return 0; }
  uint32_t GetCapDevicesCount() override { return 0; }
  HRESULT GetCapDeviceInfo(uint32_t, wchar_t*, uint32_t) override { return E_INVALIDARG; }
  int32_t GetCapDeviceInfo(VideoCapDeviceDesc*, int32_t) override { return 0; }
  HRESULT NotifyCapDeviceChange() override { return S_OK; }
  HRESULT StartCapture(const Video_CapEnc_Param*) override { return kNoService; }
  HRESULT StopCapture() override { return S_OK; }
  HRESULT SetParam(const Video_CapEnc_Param*) override { return kNoService; }
  HRESULT GetParam(Video_CapEnc_Param*) override { return kNoService; }
  uint32_t GetVideoInputCount() override { return 0; }
  HRESULT GetVideoInputInfo(uint32_t, wchar_t*, uint32_t, uint32_t*) override { return E_INVALIDARG; }
  HRESULT Enable(bool) override { return S_OK; }
  uint32_t GetRenderStreamID(uint32_t) override { return 0; }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return E_FAIL; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return E_FAIL; }
  HRESULT WriteRenderSample(uint32_t, const uint8_t*, uint32_t, uint32_t) override { return E_FAIL; }
  HRESULT GetRenderWinPos(uint32_t, RenderRect*) override { return E_FAIL; }
};

class StandinVideoRenderManager : public IVideoRenderManager, public FRAMEWORKSDK::CFrameUnknown {
 public:
  StandinVideoRenderManager(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("StandinVideoRenderManager", outer, factory) {}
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

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinAudioDevice(IUnknown* outer, IComponentFactory* factory,
                                                              HRESULT* result) {
  return CreateComponentInstance<StandinAudioDevice>(outer, factory, result);
}
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinVideoDevice(IUnknown* outer, IComponentFactory* factory,
                                                              HRESULT* result) {
  return CreateComponentInstance<StandinVideoDevice>(outer, factory, result);
}
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinVideoRenderManager(IUnknown* outer, IComponentFactory* factory,
                                                                     HRESULT* result) {
  return CreateComponentInstance<StandinVideoRenderManager>(outer, factory, result);
}
