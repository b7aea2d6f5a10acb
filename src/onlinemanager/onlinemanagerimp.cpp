/*
 * Owns two connections made from the same component class, one for the platform login and one for
 * the gateway, together with the login object and the gateway tunnel built on them. Initialize
 * creates the four in order of dependency, and the getters hand out plain pointers to them.
 * GetMeetingTunnel also records the requested type, which later decides the connection
 * GetKvpConnectionForAVMP returns, so it has to be called first. Destroy and the destructor both
 * end in TearDown.
 */
#include "onlinemanager/onlinemanagerimp.h"

#include <mutex>

#include "framework/componentids.h"
#include "onlinemanager/gwconnectionimp.h"
#include "onlinemanager/onlinelog.h"
#include "onlinemanager/paasonlineimp.h"

namespace onlinemanager {

namespace {

// Lives as long as the module, across all OnlineManager objects: CreateInstance calls Ensure on
// it, and ModuleFrameworkReleased gives it up.
ModuleLogRegistration g_moduleLog("OnlineManager", &g_onlineManagerLog);

// Creates one connection component: the platform's or the gateway's.
HRESULT CreateConnection(IComponentFactory* factory, nerova::IKvpConnection** out) {
  // The component arrives as an untyped pointer to the interface asked for, so the cast below must
  // name the same interface as the id passed here. On failure the caller's pointer is not written,
  // so the member stays null and Initialize can try again.
  void* created = nullptr;
  const HRESULT hr = factory->CreateComponent(CLSID_KvpConnection, nerova::IID_IKvpConnection, nullptr, &created);
  if (SUCCEEDED(hr)) *out = static_cast<nerova::IKvpConnection*>(created);
  return hr;
}

}  // namespace

void ModuleFrameworkReleased(IComponentFactory* factory) {
  g_moduleLog.Release(factory);
}

FRAMEWORKSDK::INonDelegatingUnknown* OnlineManager::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                                   HRESULT* result) {
  // Without a place for the result code no failure could be reported, so nothing is created.
  if (result == nullptr) return nullptr;
  // Comes before the first log line, and also ahead of the null check on the factory, whose path
  // still logs.
  if (factory != nullptr) g_moduleLog.Ensure(factory);
  OM_LOG(LOG_TRACE, "OnlineManager::CreateInstance.\n");
  if (factory == nullptr) {
    *result = E_FAIL;
    return nullptr;
  }
  // The non-throwing form turns a failed allocation into a null pointer, reported below as
  // E_OUTOFMEMORY.
  auto* object = new (std::nothrow) OnlineManager(outer, factory);
  if (object == nullptr) {
    *result = E_OUTOFMEMORY;
    return nullptr;
  }
  *result = S_OK;
  OM_LOG(LOG_TRACE, "OnlineManager::CreateInstance :%p.\n", static_cast<void*>(object));
  return static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(object);
}

OnlineManager::OnlineManager(IUnknown* outer, IComponentFactory* factory)
    : CSingleInterfaceUnknown("OnlineManager", outer, factory), factory_(factory) {}

OnlineManager::~OnlineManager() {
  // Released without Destroy: nothing may outlive the component.
  TearDown();
}

// Each step runs only while its member is still null, so a repeated call resumes after a failure.
// If the gateway connection could not be created, the platform connection and the login object are
// kept, and the next call starts again at the gateway connection.
HRESULT OnlineManager::Initialize(IUnknown* webRequest) {
  OM_LOG(LOG_TRACE, "OnlineManager::Initialize.\n");
  if (factory_ == nullptr) return 1;
  HRESULT hr = S_OK;
  if (m_kvp_connection == nullptr) {
    hr = CreateConnection(factory_, &m_kvp_connection);
    if (FAILED(hr)) {
      OM_LOG(LOG_ERROR, "OnlineManager::Initialize Create Kvp Connection Component Fail.\n");
      return hr;
    }
  }
  if (m_paas_online == nullptr) {
    // The object gets the address of the member, not the pointer in it, so this OnlineManager must
    // outlive it.
    m_paas_online = std::make_unique<PaasOnlineImp>(&m_kvp_connection, webRequest);
    m_paas_online->InitModel(factory_);
  }
  if (m_gw_kvp_connect == nullptr) {
    hr = CreateConnection(factory_, &m_gw_kvp_connect);
    if (FAILED(hr)) {
      OM_LOG(LOG_ERROR, "OnlineManager::GetMeetingTunnel Create Gw Connection Component Fail.\n");
      return hr;
    }
  }
  if (gwTunnel_ == nullptr) {
    // The login object exists by now, as the step above created it; the tunnel is given a plain
    // pointer to it as its reconnection target.
    gwTunnel_ = std::make_unique<GwConnectionImp>(&m_gw_kvp_connect,
                                                  static_cast<IReconnectionNotify*>(m_paas_online.get()));
    gwTunnel_->InitModel();
  }
  return hr;
}

// Chooses by the type of the latest GetMeetingTunnel call. No reference is added here, so a caller
// that keeps the pointer beyond TearDown needs a reference of its own.
HRESULT OnlineManager::GetKvpConnectionForAVMP(nerova::IKvpConnection** connection) {
  if (factory_ == nullptr) return 1;
  OM_LOG(LOG_INFO, "OnlineManager::GetKvpConnectionForAVMP, tunnel=%d.\n", tunnelType_);
  if (connection == nullptr) {
    OM_LOG(LOG_ERROR, "OnlineManager::GetKvpConnectionForAVMP invalid argument.\n");
    return 1;
  }
  if (tunnelType_ == kTunnelPlatform) {
    *connection = m_kvp_connection;
    return S_OK;
  }
  if (tunnelType_ == kTunnelGateway) {
    *connection = m_gw_kvp_connect;
    return S_OK;
  }
  *connection = nullptr;
  OM_LOG(LOG_ERROR, "[error] You must first call GetMeetingTunnel(&ptr) and ptr->JoinMeeting().");
  return E_FAIL;
}

// The login object stays owned by this component: the pointer handed out ends with Destroy, and
// the caller must not delete it.
HRESULT OnlineManager::GetPaasOnline(IPaasOnline** paasOnline) {
  if (factory_ == nullptr) return 1;
  if (paasOnline == nullptr) {
    OM_LOG(LOG_ERROR, "OnlineManager::GetPaasOnline invalid argument.\n");
    return 1;
  }
  if (m_paas_online == nullptr) {
    OM_LOG(LOG_ERROR, "OnlineManager::GetPaasOnline m_pass_online = nullptr.\n");
    return S_OK;
  }
  *paasOnline = m_paas_online.get();
  return S_OK;
}

HRESULT OnlineManager::GetMeetingTunnel(int32_t type, IMeetingTunnel** tunnel) {
  OM_LOG(LOG_TRACE, "%s()\n", "GetMeetingTunnel");
  if (tunnel == nullptr) {
    OM_LOG(LOG_ERROR, "OnlineManager::GetMeetingTunnel invalid argument.\n");
    return 1;
  }
  // The latest request wins: after asking for the platform tunnel and then the gateway one,
  // GetKvpConnectionForAVMP hands out m_gw_kvp_connect.
  tunnelType_ = type;
  if (type == kTunnelPlatform) {
    if (m_paas_online == nullptr) {
      OM_LOG(LOG_ERROR, "OnlineManager::GetMeetingTunnel m_paas_online = nullptr.\n");
      return 1;
    }
    const HRESULT hr = m_paas_online->GetMeetingTunnel(tunnel);
    // Success alone is not enough: a null tunnel is treated as a failure too, so S_OK from this
    // branch comes with a usable pointer.
    if (FAILED(hr) || *tunnel == nullptr) {
      OM_LOG(LOG_ERROR, "OnlineManager::GetMeetingTunnel GetMeetingTunnel failed from paas.\n");
      return 1;
    }
    return S_OK;
  }
  if (m_gw_kvp_connect == nullptr || gwTunnel_ == nullptr) {
    OM_LOG(LOG_ERROR, "OnlineManager::GetMeetingTunel m_gw_kvp_connect = nullptr.\n");
    return 1;
  }
  *tunnel = gwTunnel_.get();
  return S_OK;
}

// Leaves the members null but keeps the factory, so Initialize can build everything anew
// afterwards.
HRESULT OnlineManager::Destroy() {
  OM_LOG(LOG_TRACE, "OnlineManager::Destroy.\n");
  if (factory_ == nullptr) return 1;
  TearDown();
  return S_OK;
}

// Both objects are shut down before either is freed, because the tunnel was given a pointer to the
// login object. The connections go last, since both objects were built on them. Null checks and
// resets make a second run do nothing, as when the destructor follows Destroy.
void OnlineManager::TearDown() {
  if (m_paas_online != nullptr) m_paas_online->UninitModel();
  if (gwTunnel_ != nullptr) gwTunnel_->UninitModel();
  m_paas_online.reset();
  gwTunnel_.reset();
  if (m_kvp_connection != nullptr) {
    // Gives back the reference received from CreateComponent; clearing the member prevents a
    // second release.
    m_kvp_connection->Release();
    m_kvp_connection = nullptr;
  }
  if (m_gw_kvp_connect != nullptr) {
    m_gw_kvp_connect->Release();
    m_gw_kvp_connect = nullptr;
  }
}

}  // namespace onlinemanager
