#include "onlinemanager/standinonlinemanager.h"

#include "framework/frameunknown.h"
#include "framework/singleinterface.h"
#include "onlinemanager/onlinemanager.h"

namespace onlinemanager {
namespace {

class StandinOnlineManager : public FRAMEWORKSDK::CSingleInterfaceUnknown<IOnlineManager, IID_IOnlineManager> {
 public:
  StandinOnlineManager(IUnknown* outer, IComponentFactory* factory)
      : CSingleInterfaceUnknown("StandinOnlineManager", outer, factory) {}
  HRESULT Initialize(webrequest::IWebRequest*) override { return S_OK; }
  HRESULT GetKvpConnectionForAVMP(nerova::IKvpConnection** connection) override {
    if (connection) *connection = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetMeetingTunnel(uint32_t, IMeetingTunnel** tunnel) override {
    if (tunnel) *tunnel = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Destroy() override { return S_OK; }
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinOnlineManager(IUnknown* outer, IComponentFactory* factory,
                                                                HRESULT* result) {
  return CreateComponentInstance<StandinOnlineManager>(outer, factory, result);
}

}  // namespace onlinemanager
