#include "wavdevice/standindevices.h"

#include "framework/frameunknown.h"
#include "framework/singleinterface.h"
#include "wavdevice/audiodevice.h"
#include "wavdevice/videodevice.h"

namespace {

class StandinAudioDevice : public FRAMEWORKSDK::CSingleInterfaceUnknown<IAudioDevice, IID_IAudioDevice> {
 public:
  StandinAudioDevice(IUnknown* outer, IComponentFactory* factory)
      : CSingleInterfaceUnknown("StandinAudioDevice", outer, factory) {}
  uint32_t GetStreamID() override { return 0; }
  uint32_t GetSourceStreamID(uint32_t) override { return 0; }
  uint32_t GetCapDevicesCount() override { return 0; }
  HRESULT GetCapDeviceInfo(uint32_t, wchar_t*, uint32_t) override { return E_INVALIDARG; }
  uint32_t GetPlayDevicesCount() override { return 0; }
  HRESULT GetPlayDeviceInfo(uint32_t, wchar_t*, uint32_t) override { return E_INVALIDARG; }
  HRESULT StartCapture(int32_t) override { return E_NOTIMPL; }
  HRESULT StopCapture() override { return S_OK; }
  HRESULT StartPlay(int32_t) override { return E_NOTIMPL; }
  HRESULT StopPlay() override { return S_OK; }
  HRESULT StopAudioDevice() override { return S_OK; }
  HRESULT SetParam(uint32_t, const void*, uint32_t) override { return E_NOTIMPL; }
  HRESULT GetParam(uint32_t, void*, uint32_t) override { return E_NOTIMPL; }
  uint32_t AddSource(uint32_t, const void*) override { return 0; }
  HRESULT RemoveSource(uint32_t) override { return S_OK; }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return E_NOTIMPL; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return E_NOTIMPL; }
  HRESULT WriteSourceData(uint32_t, const uint8_t*, uint32_t) override { return E_FAIL; }
  HRESULT GetSourceEnergy(uint32_t, int32_t* energy, int32_t* max, int32_t* min) override { return Zero(energy, max, min); }
  HRESULT GetCapEnergy(int32_t* energy, int32_t* max, int32_t* min) override { return Zero(energy, max, min); }
  uint32_t GetPlayStreamID() override { return 0; }
  HRESULT SetCapVolume(int32_t) override { return E_NOTIMPL; }
  HRESULT SetPlayVolume(int32_t) override { return E_NOTIMPL; }
  HRESULT SetCapMute(bool) override { return E_NOTIMPL; }
  HRESULT SetPlayMute(bool) override { return E_NOTIMPL; }
  HRESULT SetCapInputType(uint32_t) override { return E_NOTIMPL; }
  HRESULT SetPlaySoftMute(bool) override { return E_NOTIMPL; }
  HRESULT SetAudioEngine(int32_t) override { return E_NOTIMPL; }

 private:
  static HRESULT Zero(int32_t* energy, int32_t* max, int32_t* min) {
    if (energy) *energy = 0;
    if (max) *max = 0;
    if (min) *min = 0;
    return E_NOTIMPL;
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
  HRESULT StartCapture(const Video_CapEnc_Param*) override { return E_NOTIMPL; }
  HRESULT StopCapture() override { return S_OK; }
  HRESULT SetParam(const Video_CapEnc_Param*) override { return E_NOTIMPL; }
  HRESULT GetParam(Video_CapEnc_Param*) override { return E_NOTIMPL; }
  uint32_t GetVideoInputCount() override { return 0; }
  HRESULT GetVideoInputInfo(uint32_t, wchar_t*, uint32_t, uint32_t*) override { return E_INVALIDARG; }
  HRESULT Enable(bool) override { return S_OK; }
  uint32_t GetRenderStreamID(uint32_t) override { return 0; }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return E_FAIL; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return E_FAIL; }
  HRESULT WriteRenderSample(uint32_t, const uint8_t*, uint32_t, uint32_t) override { return E_FAIL; }
  HRESULT GetRenderWinPos(uint32_t, RenderRect*) override { return E_FAIL; }
};

using RenderManagerBase = FRAMEWORKSDK::CSingleInterfaceUnknown<IVideoRenderManager, IID_IVideoRenderManager>;

class StandinVideoRenderManager : public RenderManagerBase {
 public:
  StandinVideoRenderManager(IUnknown* outer, IComponentFactory* factory)
      : StandinVideoRenderManager("StandinVideoRenderManager", outer, factory) {}
  StandinVideoRenderManager(const char* name, IUnknown* outer, IComponentFactory* factory)
      : RenderManagerBase(name, outer, factory) {}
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
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinRenderManager(const char* name, IUnknown* outer,
                                                                IComponentFactory* factory, HRESULT* result) {
  auto* obj = new (std::nothrow) StandinVideoRenderManager(name, outer, factory);
  if (result) *result = obj ? S_OK : E_OUTOFMEMORY;
  return obj ? static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(obj) : nullptr;
}
