#include "wmultiavmp/standinmultiavmp.h"

#include "framework/frameunknown.h"
#include "wmultiavmp/multiavmp.h"

namespace wmultiavmp {
namespace {

constexpr HRESULT kNoService = static_cast<HRESULT>(0x80004001);

class StandinMultiAVMP : public IMultiAVMP, public FRAMEWORKSDK::CFrameUnknown {
 public:
  StandinMultiAVMP(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("StandinMultiAVMP", outer, factory) {}
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IMultiAVMP) return GetInterface(static_cast<IMultiAVMP*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }

  HRESULT Initialize(nerova::IKvpConnection*, IAudioDevice*, IVideoRenderManager*, IVideoRenderManager*,
                     IConfigCenter*) override {
    return kNoService;
  }
  HRESULT AddSource(uint8_t, const char*, IUnknown*) override { return kNoService; }
  HRESULT AddSource(uint8_t, const char*, IUnknown*, uint32_t) override { return kNoService; }
  HRESULT RemoveSource(uint8_t, const char*) override { return S_OK; }
  HRESULT RemoveAllSource() override { return S_OK; }
  HRESULT EnableWinSizeAdaptive(uint8_t, const char*, bool) override { return kNoService; }
  HRESULT SetVideoSourceMaxParam(const char*, const VideoMaxParam*) override { return kNoService; }
  HRESULT EnableSend(uint8_t, const char*, bool) override { return kNoService; }
  HRESULT StartRecvMedia(const char*, uint8_t, const char*, uint32_t) override { return kNoService; }
  HRESULT StartRecvMedia(const char*, uint8_t, const char*, uint32_t, uint32_t) override { return kNoService; }
  HRESULT StopRecvMedia(const char*, uint8_t, const char*) override { return S_OK; }
  HRESULT PauseRecvMedia(const char*, uint8_t, const char*, bool) override { return kNoService; }
  HRESULT SetDataSink(const char*, void*, uint8_t, const char*, IMediaDataSink*) override { return kNoService; }
  HRESULT GetQosState(MultiavQosState* state) override {
    if (!state) return E_POINTER;
    *state = MultiavQosState();
    return S_OK;
  }
  HRESULT EnableReuseUdpPort(bool) override { return S_OK; }
  HRESULT WriteMediaSample(const char*, uint8_t, const char*, const uint8_t*, uint32_t) override {
    return kNoService;
  }
  HRESULT SimulationLogin(const char*, uint8_t, const char*) override { return kNoService; }
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinMultiAVMP(IUnknown* outer, IComponentFactory* factory,
                                                            HRESULT* result) {
  return CreateComponentInstance<StandinMultiAVMP>(outer, factory, result);
}

}  // namespace wmultiavmp
