#include "onlinemanager/standinonlinemanager.h"

#include "framework/frameunknown.h"
#include "onlinemanager/onlinemanager.h"

namespace onlinemanager {
namespace {

constexpr HRESULT kNoService = static_cast<HRESULT>(0x80004001);

class StandinOnlineManager : public IOnlineManager, public FRAMEWORKSDK::CFrameUnknown {
 public:
  StandinOnlineManager(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("StandinOnlineManager", outer, factory) {}
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IOnlineManager) return GetInterface(static_cast<IOnlineManager*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Initialize(webrequest::IWebRequest*) override { return S_OK; }
  HRESULT GetKvpConnectionForAVMP(nerova::IKvpConnection** connection) override {
    if (connection) *connection = nullptr;
    return kNoService;
  }
  HRESULT GetMeetingTunnel(uint32_t, IMeetingTunnel** tunnel) override {
    if (tunnel) *tunnel = nullptr;
    return kNoService;
  }
  HRESULT Destroy() override { return S_OK; }
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinOnlineManager(IUnknown* outer, IComponentFactory* factory,
                                                                HRESULT* result) {
  return CreateComponentInstance<StandinOnlineManager>(outer, factory, result);
}

}  // namespace onlinemanager
