// The conference data container's start: the framework, the network and
// session manager, the optional web request and online manager.
#include <cwchar>

#include "webrequest/webrequest.h"
#include "conference/confdatacontainer.h"
#include "conference/conflog.h"
#include "framework/componentids.h"
#include "framework/textutil.h"
#include "engine/frameworkobject.h"
#include "onlinemanager/onlinemanager.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/wnetwork.h"

namespace {
// Brings up what a conference runs on, in order of dependence: the framework first, because its
// factory hands out the rest, then the logger, the network and session manager, and last the two
// optional components. Init returns false without a factory, network or session manager, but
// carries on without a logger, web request or online manager. Whatever was obtained before a
// failure stays in the members, and Release reads those members and flags to decide what to undo.
constexpr int kPathChars = 256;
}  // namespace

bool CConfDataContainer::Init(const char* componentPath, const char* logPath) {
  // The zero-filled buffers turn a null path into an empty wide string. With the last element
  // forced to zero, at most 255 characters of a path are used.
  wchar_t wideComponents[kPathChars] = {};
  wchar_t wideLog[kPathChars] = {};
  if (componentPath) WBASELIB::Utf8ToWide(componentPath, wideComponents, kPathChars);
  if (logPath) WBASELIB::Utf8ToWide(logPath, wideLog, kPathChars);
  wideComponents[kPathChars - 1] = L'\0';
  wideLog[kPathChars - 1] = L'\0';

  IComponentFactory* factory = nullptr;
  const HRESULT started = InitFrameWork(0, wideComponents, wideLog, &factory);
  if (started < 0 || !factory) return false;
  // Recorded before the later steps, so that Release can still shut the framework down when one of
  // them fails.
  frameworkStarted_ = true;
  frameworkRelease_ = &ReleaseFrameWork;
  factory_ = factory;

  // The logger is shared by all containers. One that finds it registered leaves logCreated_ alone,
  // so Release unregisters it only from the container that set it up.
  if (!conflog::g_confLog.mgr) {
    Korvana::ILogMgr* mgr = nullptr;
    uint64_t id = 0;
    if (SUCCEEDED(RegisterModuleLogger(factory_, "QvDesktop", 7, &mgr, &id))) {
      conflog::g_confLog.mgr = mgr;
      conflog::g_confLog.id = id;
      logCreated_ = true;
    }
  }

  ClientConfig client;
  ReadClientConfig(&client);
  CONF_LOG(1, "CConfDataContainer::Init，ClientVision: %s,ClientProductID: %s,lsDefServer:%d. \n",
           client.Version.c_str(), client.ProductID.c_str(), static_cast<int>(client.DefaultServerList.size()));

  void* out = nullptr;
  HRESULT hr = factory_->QueryInterface(IID_IWNetwork, &out);
  if (FAILED(hr) || !out) {
    CONF_LOG(4, "QueryInterface IID_IWNetwork failed,hr = %08x.\n", static_cast<uint32_t>(hr));
    return false;
  }
  network_ = static_cast<IWNetwork*>(out);
  // Cleared before the next request, so that the null test below cannot pass on the network
  // pointer.
  out = nullptr;
  hr = factory_->QueryInterface(IID_ISessionManager2, &out);
  if (FAILED(hr) || !out) {
    CONF_LOG(4, "CreateComponent CLSID_SessionManager2 failed,hr = %08x.\n", static_cast<uint32_t>(hr));
    return false;
  }
  sessionManager_ = static_cast<ISessionManager2*>(out);

  // The web request and the online manager are optional: a failure leaves
  // their slots empty.
  out = nullptr;
  if (!webRequest_ &&
      SUCCEEDED(factory_->CreateComponent(CLSID_WebRequest, webrequest::IID_IWebRequest, nullptr, &out)) && out) {
    webRequest_ = static_cast<webrequest::IWebRequest*>(out);
    webRequest_->Init(nullptr);
    CONF_LOG(1, "Init WebRequest Component Success.\n");
  }

  CONF_LOG(1, "InitOnlineManagerComponent. 1 \n");
  if (!onlineManager_ && factory_) {
    CONF_LOG(1, "InitOnlineManagerComponent. 2 \n");
    out = nullptr;
    if (SUCCEEDED(factory_->CreateComponent(CLSID_OnlineManager, onlinemanager::IID_IOnlineManager, nullptr, &out)) &&
        out) {
      onlineManager_ = static_cast<onlinemanager::IOnlineManager*>(out);
      // Zero means success. On any other result the manager is destroyed, released and its slot
      // emptied, so later code only has to test the pointer.
      if (onlineManager_->Initialize(webRequest_) == 0) {
        CONF_LOG(1, "Init WebRequest Component Success.\n");
      } else {
        CONF_LOG(3, "InitOnlineManagerComponent. 3 \n");
        onlineManager_->Destroy();
        onlineManager_->Release();
        onlineManager_ = nullptr;
      }
    } else {
      CONF_LOG(3, "InitOnlineManagerComponent. 3 \n");
    }
  }

  WireConference();
  return true;
}

