#include "onlinemanager/standinonlinemanager.h"

#include "framework/frameunknown.h"
#include "framework/singleinterface.h"
#include "onlinemanager/onlinemanager.h"
#include "onlinemanager/standinkvpconnection.h"

namespace onlinemanager {
namespace {

// The online manager in place until the real one comes: one stand-in
// service-platform connection, shared by the media processor and the two
// meeting tunnels that drive it.
class StandinOnlineManager : public FRAMEWORKSDK::CSingleInterfaceUnknown<IOnlineManager, IID_IOnlineManager> {
 public:
  StandinOnlineManager(IUnknown* outer, IComponentFactory* factory)
      : CSingleInterfaceUnknown("StandinOnlineManager", outer, factory),
        connection_(StandinKvpConnection::Create()),
        tunnel1_(connection_, kTunnelPlatform),
        tunnel2_(connection_, kTunnelGateway) {}
  ~StandinOnlineManager() override {
    connection_->Destroy();
    connection_->Release();
  }

  HRESULT Initialize(IUnknown*) override { return S_OK; }
  // Lent, not AddRef'd: the container hands it straight to the media
  // processor, which takes its own reference, and never releases it.
  HRESULT GetKvpConnectionForAVMP(nerova::IKvpConnection** connection) override {
    if (connection == nullptr) return E_POINTER;
    *connection = connection_;
    return S_OK;
  }
  // No platform login yet.
  HRESULT GetPaasOnline(IPaasOnline** paasOnline) override {
    if (paasOnline != nullptr) *paasOnline = nullptr;
    return E_NOTIMPL;
  }
  // Type 1 the platform tunnel, any other the gateway tunnel.
  HRESULT GetMeetingTunnel(int32_t type, IMeetingTunnel** tunnel) override {
    if (tunnel == nullptr) return E_POINTER;
    *tunnel = type == kTunnelPlatform ? &tunnel1_ : &tunnel2_;
    return S_OK;
  }
  HRESULT Destroy() override {
    connection_->Destroy();
    return S_OK;
  }

 private:
  StandinKvpConnection* connection_;
  StandinMeetingTunnel tunnel1_;
  StandinMeetingTunnel tunnel2_;
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinOnlineManager(IUnknown* outer, IComponentFactory* factory,
                                                                HRESULT* result) {
  return CreateComponentInstance<StandinOnlineManager>(outer, factory, result);
}

}  // namespace onlinemanager
