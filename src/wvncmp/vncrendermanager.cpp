#include "wvncmp/vncrendermanager.h"

#include "framework/componentids.h"
#include "rdr/exception.h"
#include "wvncmp/cvncviewmp.h"
#include "wvncmp/vncmplog.h"

namespace vncview {

CVNCRenderManager::CVNCRenderManager(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("VideoRenderManager", outer, factory), factory_(factory) {
  VNCMP_LOG("Enter fun CVNCRenderManager::CVNCRenderManager\n");
  if (factory_) factory_->AddRef();
}

CVNCRenderManager::~CVNCRenderManager() {
  VNCMP_LOG("Enter fun CVNCRenderManager::~CVNCRenderManager\n");
  // Renders still registered belong to owners that forgot them; they are
  // stopped and released here rather than left running without a manager.
  std::map<uint32_t, IVncViewMP*> left;
  {
    WBASELIB::WAutoLock guard(&mapLock_);
    left.swap(renders_);
  }
  for (auto& [id, viewer] : left) {
    viewer->StopView();
    viewer->Release();
  }
  if (factory_) factory_->Release();
}

FRAMEWORKSDK::INonDelegatingUnknown* CVNCRenderManager::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                                       HRESULT* result) {
  VNCMP_LOG("Call Interface CVNCRenderManager::CreateInstance\n");
  auto* manager = new (std::nothrow) CVNCRenderManager(outer, factory);
  if (result) *result = manager ? S_OK : E_OUTOFMEMORY;
  return manager;
}

HRESULT CVNCRenderManager::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IVideoRenderManager) return GetInterface(static_cast<IVideoRenderManager*>(this), out);
  if (iid == IID_IScreenRenderManager) return GetInterface(static_cast<IScreenRenderManager*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

IVncViewMP* CVNCRenderManager::Find(uint32_t renderId) {
  auto it = renders_.find(renderId);
  return it == renders_.end() ? nullptr : it->second;
}

size_t CVNCRenderManager::RenderCount() {
  WBASELIB::WAutoLock guard(&mapLock_);
  return renders_.size();
}

// ------------------------------------------------------------ media transport

uint32_t CVNCRenderManager::GetRenderStreamID(uint32_t) { return 0; }
HRESULT CVNCRenderManager::SetSyncTime(uint32_t, IPlaySyncTime*) { return S_OK; }
HRESULT CVNCRenderManager::SetReversedDataCallback(uint32_t, IReversedDataCb*) { return S_OK; }
HRESULT CVNCRenderManager::GetRenderWinPos(uint32_t, RenderRect*) { return S_OK; }

HRESULT CVNCRenderManager::WriteRenderSample(uint32_t renderId, const uint8_t* frame, uint32_t length, uint32_t) {
  return WriteRenderSample(renderId, frame, length);
}

HRESULT CVNCRenderManager::AddRender2(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) {
  VNCViewConfig config;
  config.hWndParent = window;
  return AddRender2(window, notify, renderId, &config);
}

HRESULT CVNCRenderManager::RemoveRender(uint32_t renderId) { return DestroyRender(renderId); }

// ------------------------------------------------------------ screen renders

HRESULT CVNCRenderManager::AddRender2(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId,
                                      const VNCViewConfig* config) {
  VNCMP_LOG("Call Interface CVNCRenderManager::AddRender hWnd[%p] pNotify[%p], renderID[%d]\n", window,
            static_cast<const void*>(notify), static_cast<int>(nextId_));
  if (notify == nullptr || renderId == nullptr || config == nullptr) return E_FAIL;
  void* out = nullptr;
  if (factory_ == nullptr || FAILED(factory_->CreateComponent(CLSID_VncViewMP, IID_IVncViewMP, nullptr, &out)) ||
      out == nullptr) {
    return E_FAIL;
  }
  auto* viewer = static_cast<IVncViewMP*>(out);
  WBASELIB::WAutoLock guard(&mapLock_);
  const uint32_t id = nextId_++;
  renders_[id] = viewer;
  *renderId = id;
  try {
    if (viewer->Initialize(nullptr, notify) != S_OK) {
      VNCMP_LOG("CVNCRenderManager::AddRender2 Initialize failed");
      return E_FAIL;
    }
    if (viewer->StartNoNetView(config) != S_OK) {
      VNCMP_LOG("CVNCRenderManager::AddRender2 StartNoNetView failed");
      return E_FAIL;
    }
  } catch (const rdr::SystemException& e) {
    VNCMP_LOG("CVNCRenderManager::AddRender2 SystemException:%s.\n", e.str());
    return E_FAIL;
  } catch (const rdr::Exception& e) {
    VNCMP_LOG("CVNCRenderManager::AddRender2 Exception:%s.\n", e.str());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CVNCRenderManager::DestroyRender(uint32_t renderId) {
  VNCMP_LOG("DestroyRender renderid:%d \n", static_cast<int>(renderId));
  WBASELIB::WAutoLock guard(&mapLock_);
  auto it = renders_.find(renderId);
  if (it == renders_.end()) return S_OK;
  IVncViewMP* viewer = it->second;
  renders_.erase(it);
  viewer->StopView();
  viewer->Release();
  return S_OK;
}

HRESULT CVNCRenderManager::WriteRenderSample(uint32_t renderId, const uint8_t* data, uint32_t length) {
  WBASELIB::WAutoLock guard(&mapLock_);
  IVncViewMP* viewer = Find(renderId);
  return viewer ? viewer->WriteVncData(data, length) : E_FAIL;
}

HRESULT CVNCRenderManager::GetRenderStatus(uint32_t renderId, VncVideoStatus* status) {
  WBASELIB::WAutoLock guard(&mapLock_);
  IVncViewMP* viewer = Find(renderId);
  if (viewer == nullptr) return E_FAIL;
  if (status == nullptr) return E_POINTER;
  if (auto* own = dynamic_cast<CVncViewMP*>(viewer)) own->GetVideoStatus(status);
  return S_OK;
}

HRESULT CVNCRenderManager::SetRenderWindow(uint32_t renderId, void* window) {
  WBASELIB::WAutoLock guard(&mapLock_);
  IVncViewMP* viewer = Find(renderId);
  if (viewer == nullptr) return E_FAIL;
  VNCViewConfig config;
  viewer->GetConfig(&config);
  config.hWndParent = window;
  return viewer->SetConfig(&config);
}

HRESULT CVNCRenderManager::SetRenderSink(uint32_t renderId, ICommonDataSink* sink) {
  WBASELIB::WAutoLock guard(&mapLock_);
  IVncViewMP* viewer = Find(renderId);
  return viewer ? viewer->AttachNoNetSink(sink) : E_FAIL;
}

HRESULT CVNCRenderManager::SetRenderConfig(uint32_t renderId, const VNCViewConfig* config) {
  WBASELIB::WAutoLock guard(&mapLock_);
  IVncViewMP* viewer = Find(renderId);
  return viewer ? viewer->SetConfig(config) : E_FAIL;
}

HRESULT CVNCRenderManager::GetRenderConfig(uint32_t renderId, VNCViewConfig* config) {
  WBASELIB::WAutoLock guard(&mapLock_);
  IVncViewMP* viewer = Find(renderId);
  return viewer ? viewer->GetConfig(config) : E_FAIL;
}

HRESULT CVNCRenderManager::DetachRenderSink(uint32_t renderId) {
  WBASELIB::WAutoLock guard(&mapLock_);
  IVncViewMP* viewer = Find(renderId);
  if (viewer == nullptr) return E_FAIL;
  auto* own = dynamic_cast<CVncViewMP*>(viewer);
  if (own == nullptr) return E_FAIL;
  own->DetachNoNetSink();
  own->OnShareStopped(GUID{}, 0, 0);
  return S_OK;
}

HRESULT CVNCRenderManager::SetRenderCallback(uint32_t renderId, uint32_t renderMode, IVncViewDataSink* sink) {
  WBASELIB::WAutoLock guard(&mapLock_);
  IVncViewMP* viewer = Find(renderId);
  return viewer ? viewer->SetCallback(renderMode, sink) : E_FAIL;
}

HRESULT CVNCRenderManager::RenderReserved() { return E_NOTIMPL; }

}  // namespace vncview
