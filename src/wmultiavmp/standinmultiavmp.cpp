/*
 * Supplies an IMultiAVMP object that carries no media: calls that would add, send or receive
 * something answer E_NOTIMPL, while removing and stopping answer S_OK, so teardown code sees no
 * error. It adds no state of its own, so no method here depends on an earlier call.
 */
#include "wmultiavmp/standinmultiavmp.h"

#include "framework/frameunknown.h"
#include "framework/singleinterface.h"
#include "wmultiavmp/multiavmp.h"

namespace wmultiavmp {
namespace {

class StandinMultiAVMP : public FRAMEWORKSDK::CSingleInterfaceUnknown<IMultiAVMP, IID_IMultiAVMP> {
 public:
  StandinMultiAVMP(IUnknown* outer, IComponentFactory* factory)
      : CSingleInterfaceUnknown("StandinMultiAVMP", outer, factory) {}

  // Fails for every input and keeps none of the pointers, so their ownership stays with the
  // caller.
  HRESULT Initialize(nerova::IKvpConnection*, IAudioDevice*, IVideoRenderManager*, IVideoRenderManager*,
                     IConfigCenter*) override {
    return E_NOTIMPL;
  }
  HRESULT AddSource(uint8_t, const char*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT AddSource(uint8_t, const char*, IUnknown*, uint32_t) override { return E_NOTIMPL; }
  // Succeeds even for an unknown source: AddSource refuses each one, so nothing can be left to
  // remove.
  HRESULT RemoveSource(uint8_t, const char*) override { return S_OK; }
  HRESULT RemoveAllSource() override { return S_OK; }
  HRESULT EnableWinSizeAdaptive(uint8_t, const char*, bool) override { return E_NOTIMPL; }
  HRESULT SetVideoSourceMaxParam(const char*, const VideoMaxParam*) override { return E_NOTIMPL; }
  HRESULT EnableSend(uint8_t, const char*, bool) override { return E_NOTIMPL; }
  HRESULT StartRecvMedia(const char*, uint8_t, const char*, uint32_t) override { return E_NOTIMPL; }
  HRESULT StartRecvMedia(const char*, uint8_t, const char*, uint32_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT StopRecvMedia(const char*, uint8_t, const char*) override { return S_OK; }
  HRESULT PauseRecvMedia(const char*, uint8_t, const char*, bool) override { return E_NOTIMPL; }
  HRESULT SetDataSink(const char*, void*, uint8_t, const char*, IMediaDataSink*) override { return E_NOTIMPL; }
  HRESULT GetQosState(MultiavQosState* state) override {
    // With a valid pointer the whole struct is overwritten by a default one, so no stale values
    // remain behind S_OK.
    if (!state) return E_POINTER;
    *state = MultiavQosState();
    return S_OK;
  }
  HRESULT EnableReuseUdpPort(bool) override { return S_OK; }
  HRESULT WriteMediaSample(const char*, uint8_t, const char*, const uint8_t*, uint32_t) override {
    return E_NOTIMPL;
  }
  HRESULT SimulationLogin(const char*, uint8_t, const char*) override { return E_NOTIMPL; }
};

}  // namespace

// Returns the non-delegating unknown, through which an aggregating outer object holds the inner
// one without its calls being routed back to itself.
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinMultiAVMP(IUnknown* outer, IComponentFactory* factory,
                                                            HRESULT* result) {
  return CreateComponentInstance<StandinMultiAVMP>(outer, factory, result);
}

}  // namespace wmultiavmp
