/*
 * Puts a COM interface in front of the whiteboard core, a MultiWBContainer that does the actual
 * work. Initialize takes counted references to a session manager and a file manager, builds the
 * core the first time and initialises it; Create then starts it with a folder to work in. The
 * other whiteboard calls check what they can see here, write a log line in most cases and forward
 * to the core. The plain setters answer S_OK once the call is forwarded, so that answer says the
 * core exists, not that the board id was known.
 */
#include "multiwhiteboard/multiwhiteboardimp.h"

#include <new>

#include "filetransfer/filelistrecords.h"
#include "filetransfer/filemanager.h"
#include "framework/componentids.h"
#include "multiwhiteboard/multiwbcontainer.h"
#include "multiwhiteboard/wblog.h"
#include "sessionmanager/sessionmanager.h"

namespace multiwhiteboard {
namespace {

// Shared by the whole module rather than owned by one whiteboard: CreateInstance calls Ensure with
// the factory before its first log line, and WhiteBoardModuleFrameworkReleased lets go of that
// factory again.
ModuleLogRegistration g_moduleLog("QvWB", &g_wbLog);

// As an HRESULT, 1 is not negative, so FAILED() is false for it. Callers have to compare with S_OK
// to notice a refusal.
constexpr HRESULT kRefused = 1;

}  // namespace

void WhiteBoardModuleFrameworkReleased(IComponentFactory* factory) { g_moduleLog.Release(factory); }

// A null result pointer ends the call before anything is built. When memory runs out, the caller
// gets null together with E_OUTOFMEMORY, and the second log line shows the null pointer.
FRAMEWORKSDK::INonDelegatingUnknown* IMultiWhiteBoardImp::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                                         HRESULT* result) {
  if (result == nullptr) return nullptr;
  if (factory == nullptr) {
    *result = E_FAIL;
    return nullptr;
  }
  g_moduleLog.Ensure(factory);
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::CreateInstance.\n");
  auto* object = new (std::nothrow) IMultiWhiteBoardImp(outer, factory);
  *result = object != nullptr ? S_OK : E_OUTOFMEMORY;
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::CreateInstance :%p.\n", static_cast<void*>(object));
  return object;
}

IMultiWhiteBoardImp::IMultiWhiteBoardImp(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("MultiWhiteBoard", outer, factory) {}

IMultiWhiteBoardImp::~IMultiWhiteBoardImp() {
  // The core first: its thread and session use the session manager and the
  // file list until it is gone.
  if (core_ != nullptr) {
    WB_LOG(LOG_INFO, "DestroyMultiWBCore .\n");
    WB_LOG(LOG_INFO, "DestroyMultiWBCore :%p.\n", static_cast<void*>(core_.get()));
    // Runs even if the owner has already called the public Destroy, so the core's Destroy has to
    // tolerate a second call.
    core_->Destroy();
    core_.reset();
  }
  if (sessionManager_ != nullptr) sessionManager_->Release();
  sessionManager_ = nullptr;
  if (fileList_ != nullptr) fileList_->Release();
  fileList_ = nullptr;
}

// Only the whiteboard interface is answered here; other ids, IUnknown included, go to the base
// class.
HRESULT IMultiWhiteBoardImp::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IWMultiWhiteBoard) return GetInterface(static_cast<IWMultiWhiteBoard*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

// May be called again. A null argument leaves the manager held so far in place, so the two can
// also be supplied in separate calls; the core is built once, but its Init runs each time with
// whatever managers are held at that moment.
HRESULT IMultiWhiteBoardImp::Initialize(IUnknown* sessionSource, IUnknown* fileList) {
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::Initialize %p,%p.\n", static_cast<void*>(sessionSource),
         static_cast<void*>(fileList));
  if (sessionSource != nullptr) {
    void* out = nullptr;
    // The query comes before the release of the old manager, so a source without the interface
    // leaves the current one untouched. The reference it returns is the one the destructor
    // releases.
    const HRESULT hr = sessionSource->QueryInterface(IID_ISessionManager2, &out);
    if (FAILED(hr)) return hr;
    if (sessionManager_ != nullptr) sessionManager_->Release();
    sessionManager_ = static_cast<ISessionManager2*>(out);
  }
  if (fileList != nullptr) {
    void* out = nullptr;
    const HRESULT hr = fileList->QueryInterface(IID_IFileManager, &out);
    if (FAILED(hr)) return hr;
    if (fileList_ != nullptr) fileList_->Release();
    fileList_ = static_cast<IFileManager*>(out);
  }
  if (core_ == nullptr) {
    WB_LOG(LOG_INFO, "CreateMultiWBCore .\n");
    core_.reset(new (std::nothrow) MultiWBContainer());
    WB_LOG(LOG_INFO, "CreateMultiWBCore :%p.\n", static_cast<void*>(core_.get()));
    // Nothrow new gives null when memory runs out, which is refused here before Init would use it.
    if (core_ == nullptr) return kRefused;
    WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::Initialize Create m_pMultiWBCore :%p.\n", static_cast<void*>(core_.get()));
  }
  // If Init fails the core object still stays, so a later Initialize skips the construction and
  // just tries Init again.
  if (!core_->Init(GetContext(), sessionManager_, fileList_)) return kRefused;
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::Initialize Create m_pMultiWBCore Init OK.\n");
  return S_OK;
}

// Needs an earlier Initialize, and a folder that is neither null nor empty. The room id, link and
// notify are handed to the core without a check here.
HRESULT IMultiWhiteBoardImp::Create(uint32_t openMode, const GUID* roomGuid, uint32_t loginValue1,
                                    uint32_t loginValue2, uint16_t appId, const char* addrLink,
                                    const char* tempFolder, IMultiWhiteBoardNotify* notify) {
  if (core_ == nullptr || tempFolder == nullptr || tempFolder[0] == '\0') {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::Create m_pMultiWBCore == NULL || szWBTempFolder == NULL .\n");
    return kRefused;
  }
  // A null link is logged as an empty string, since printing null through %s is undefined. The
  // core still receives the original pointer.
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::Create %u,%u,%u,%u,%s,%s.\n", openMode, loginValue1, loginValue2,
         static_cast<uint32_t>(appId), addrLink != nullptr ? addrLink : "", tempFolder);
  // The folder is given to the core in two steps: the preset comes before the core's Create, while
  // SetWBFolder follows only when Create has succeeded. After a failed Create the core has
  // therefore seen just the preset.
  core_->PresetWBFolder(tempFolder);
  if (!core_->Create(openMode, roomGuid, loginValue1, loginValue2, appId, addrLink, notify)) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::Create m_pMultiWBCore->Create Fail.\n");
    return kRefused;
  }
  core_->SetWBFolder(tempFolder);
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::Create m_pMultiWBCore->SetWBFolder %s.\n", tempFolder);
  return S_OK;
}

// Shuts the core down but keeps the object and both manager references. As core_ stays set, later
// calls still pass the null checks and reach the core; freeing it is left to the destructor.
HRESULT IMultiWhiteBoardImp::Destroy() {
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::Destroy.\n");
  if (core_ != nullptr) core_->Destroy();
  return S_OK;
}

HRESULT IMultiWhiteBoardImp::SetAccessMode(uint32_t accessMode) {
  if (core_ == nullptr) return kRefused;
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::SetAccessMode %u.\n", accessMode);
  core_->SetAccessMode(accessMode);
  return S_OK;
}

HRESULT IMultiWhiteBoardImp::SetParentGuid(const GUID* parentGuid) {
  if (core_ == nullptr || parentGuid == nullptr) return kRefused;
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::SetParentGuid.\n");
  core_->SetParentGuid(*parentGuid);
  return S_OK;
}

// The returned pointer aims into filter_, which the next call refills, so a caller copies the text
// if it needs it for longer. Without a core the answer is null, not an empty string.
const char* IMultiWhiteBoardImp::GetFileFilter(uint32_t kinds) {
  if (core_ == nullptr) return nullptr;
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::GetFileFilter %u.\n", kinds);
  // filter_ is one buffer for all callers, so two threads must not fill it at the same time.
  std::lock_guard<std::mutex> guard(filterLock_);
  core_->GetSurpportFilter(kinds, &filter_);
  return filter_.c_str();
}

HRESULT IMultiWhiteBoardImp::SetWBFolder(const char* folder) {
  if (core_ == nullptr || folder == nullptr || folder[0] == '\0') {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::SetWBFolder Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::SetWBFolder %s.\n", folder);
  core_->SetWBFolder(folder);
  return S_OK;
}

HRESULT IMultiWhiteBoardImp::SetDefaultConvertDocOutType(uint32_t type) {
  if (core_ == nullptr) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::SetDefaultConvertDocOutType Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::SetDefaultConvertDocOutType %u.\n", type);
  core_->SetConvertDocOutType(type);
  return S_OK;
}

HRESULT IMultiWhiteBoardImp::SetDefaultDownloadPageCount(uint32_t count) {
  if (core_ == nullptr) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::SetDefaultDownloadPageCount Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::SetDefaultDownloadPageCount %u.\n", count);
  core_->SetDefaultDownloadPageCount(count);
  return S_OK;
}

uint32_t IMultiWhiteBoardImp::GetCount() {
  if (core_ == nullptr) return 1;
  return core_->GetCount();
}

HRESULT IMultiWhiteBoardImp::Clear() {
  if (core_ == nullptr) return kRefused;
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::Clear.\n");
  core_->CloseAll();
  return S_OK;
}

// The id is not looked up here: S_OK comes back for an unknown board as well.
HRESULT IMultiWhiteBoardImp::Close(uint32_t wbId) {
  if (core_ == nullptr) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::Close m_pMultiWBCore == NULL.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::Close %u.\n", wbId);
  core_->Close(wbId);
  return S_OK;
}

// The log labels and the core's names cross over: this path overload logs as Open1 but calls the
// core's Open2, while the list item overload logs as Open2 and calls the core's Open. A refusal
// answers 1; any other value is the core's own.
uint32_t IMultiWhiteBoardImp::Open(const char* filePath, const uint32_t* pictureSize, uint32_t length) {
  if (core_ == nullptr || filePath == nullptr || filePath[0] == '\0') {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::Open1 Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::Open1 %s,%u.\n", filePath, length);
  // pictureSize is passed on without a check, so null reaches the core as null.
  return core_->Open2(filePath, pictureSize, length);
}

uint32_t IMultiWhiteBoardImp::Open(const FileListItem* item) {
  // A null item is refused like a missing core rather than read.
  if (core_ == nullptr || item == nullptr) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::Open2 Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::Open2.\n");
  return core_->Open(*item);
}

HRESULT IMultiWhiteBoardImp::UploadDocument(uint32_t wbId, uint32_t keepOnServer) {
  if (core_ == nullptr) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::UploadDocument Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::UploadDocument %u,%u.\n", wbId, keepOnServer);
  core_->UploadDocument(wbId, keepOnServer);
  return S_OK;
}

// The index is signed and forwarded as it is; limits, if they matter, are the core's concern. The
// same holds for the page and zoom setters below.
HRESULT IMultiWhiteBoardImp::SetBkColorIndex(uint32_t wbId, int32_t colorIndex) {
  if (core_ == nullptr) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::SetBkColorIndex Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::SetBkColorIndex %u,%d.\n", wbId, colorIndex);
  core_->SetBkColorIndex(wbId, colorIndex);
  return S_OK;
}

HRESULT IMultiWhiteBoardImp::SetCurPage(uint32_t wbId, int32_t page) {
  if (core_ == nullptr) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::SetCurPage Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::SetCurPage %u,%d.\n", wbId, page);
  core_->SetCurPage(wbId, page);
  return S_OK;
}

HRESULT IMultiWhiteBoardImp::SetCurZoom(uint32_t wbId, int32_t zoom) {
  if (core_ == nullptr) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::SetCurZoom Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::SetCurZoom %u,%d.\n", wbId, zoom);
  core_->SetCurZoom(wbId, zoom);
  return S_OK;
}

HRESULT IMultiWhiteBoardImp::SetRotateAngle(uint32_t wbId, uint32_t direction) {
  if (core_ == nullptr) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::SetRotateAngle Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::SetRotateAngle %u,%u.\n", wbId, direction);
  core_->SetRotateAngle(wbId, direction);
  return S_OK;
}

HRESULT IMultiWhiteBoardImp::SetScroll(uint32_t wbId, const WBPoint* pt) {
  // A null point is refused rather than read.
  if (core_ == nullptr || pt == nullptr) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::SetScroll Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::SetScroll %u,{%d,%d}.\n", wbId, pt->x, pt->y);
  core_->SetScroll(wbId, *pt);
  return S_OK;
}

HRESULT IMultiWhiteBoardImp::SetActive(uint32_t wbId, uint32_t active) {
  if (core_ == nullptr) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::SetActive Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::SetActive %u,%u.\n", wbId, active);
  core_->SetActive(wbId, active);
  return S_OK;
}

// The point comes by value, so unlike SetScroll there is no null to refuse. A successful call
// leaves no log line.
HRESULT IMultiWhiteBoardImp::SetIndicator(uint32_t wbId, WBPoint pt) {
  if (core_ == nullptr) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::SetIndicator Fail.\n");
    return kRefused;
  }
  core_->SetIndicator(wbId, pt);
  return S_OK;
}

// The engine owns the object from the call on: a call that cannot queue it
// (no core, a negative page, a full queue) frees it and answers 1, so the
// caller never has to guess whether to free it.
HRESULT IMultiWhiteBoardImp::AddObject(uint32_t wbId, int32_t page, WBGraphicsObj* obj) {
  if (core_ == nullptr || obj == nullptr || page < 0) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::AddObject Fail.\n");
    // Covers all three refusals: deleting a null obj does nothing, so the null case needs no
    // branch of its own.
    delete obj;
    return kRefused;
  }
  // The id and type are logged before the core is called, because afterwards the object belongs to
  // the core and may already be gone.
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::AddObject %u,{page:%d ,id:%u ,type:%d}.\n", wbId, page, obj->id,
         static_cast<int>(obj->type));
  // No delete on false: the core has had the object by then, and freeing it here too would free it
  // twice.
  return core_->AddObject(wbId, page, obj) ? S_OK : kRefused;
}

// Takes ownership of obj just as AddObject does: the caller must not touch it after the call,
// whatever the answer.
HRESULT IMultiWhiteBoardImp::ModifyObject(uint32_t wbId, int32_t page, WBGraphicsObj* obj) {
  if (core_ == nullptr || obj == nullptr || page < 0) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::ModifyObject Fail.\n");
    delete obj;
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::ModifyObject %u,{page:%d ,id:%u ,type:%d}.\n", wbId, page, obj->id,
         static_cast<int>(obj->type));
  return core_->ModifyObject(wbId, page, obj) ? S_OK : kRefused;
}

// Object id 0 is refused as naming no object, while page 0 is valid. Only ids travel here, so
// there is nothing to free.
HRESULT IMultiWhiteBoardImp::DelObject(uint32_t wbId, int32_t page, uint32_t objId) {
  if (core_ == nullptr || objId == 0 || page < 0) {
    WB_LOG(LOG_ERROR, "IMultiWhiteBoardImp::DelObject Fail.\n");
    return kRefused;
  }
  WB_LOG(LOG_INFO, "IMultiWhiteBoardImp::DelObject %u,{page:%d ,id:%u }.\n", wbId, page, objId);
  core_->DelObject(wbId, page, objId);
  return S_OK;
}

}  // namespace multiwhiteboard
