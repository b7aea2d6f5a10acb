#pragma once
// The online manager component ("OnlineManager"): creates and owns the
// platform connection and the gateway connection (through the component
// factory), the platform login object (with its presence object and
// platform tunnel) and the gateway tunnel, and hands them out. It holds no
// lock: the conference core and the bridge call it on the main thread.
#include <cstdint>
#include <memory>

#include "framework/componentmodule.h"
#include "framework/singleinterface.h"
#include "onlinemanager/kvpconnection.h"
#include "onlinemanager/onlinemanager.h"

namespace onlinemanager {

class PaasOnlineImp;
class GwConnectionImp;

class OnlineManager : public FRAMEWORKSDK::CSingleInterfaceUnknown<IOnlineManager, IID_IOnlineManager> {
 public:
  // The creator of the module's class table. Sets up the module log
  // "OnlineManager" on the first creation with a factory.
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);

  OnlineManager(IUnknown* outer, IComponentFactory* factory);
  ~OnlineManager() override;

  // IOnlineManager
  HRESULT Initialize(IUnknown* webRequest) override;
  HRESULT GetKvpConnectionForAVMP(nerova::IKvpConnection** connection) override;
  HRESULT GetPaasOnline(IPaasOnline** paasOnline) override;
  HRESULT GetMeetingTunnel(int32_t type, IMeetingTunnel** tunnel) override;
  HRESULT Destroy() override;

  int32_t TunnelType() const { return tunnelType_; }

 private:
  void TearDown();

  IComponentFactory* factory_;
  nerova::IKvpConnection* m_kvp_connection = nullptr;
  nerova::IKvpConnection* m_gw_kvp_connect = nullptr;
  std::unique_ptr<PaasOnlineImp> m_paas_online;
  std::unique_ptr<GwConnectionImp> gwTunnel_;
  int32_t tunnelType_ = 0;
};

// Drops the module log when the framework that set it up goes.
void ModuleFrameworkReleased(IComponentFactory* factory);

}  // namespace onlinemanager
