#pragma once
// The component "MultiWhiteBoard": a thin front over the whiteboard core.
// It checks arguments, logs and forwards; the core runs the work on its
// dispatcher thread and reports through the owner's IMultiWhiteBoardNotify.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/componentmodule.h"
#include "framework/frameunknown.h"
#include "multiwhiteboard/iwmultiwhiteboard.h"

struct ISessionManager2;
struct IFileManager;

namespace multiwhiteboard {

class MultiWBContainer;

class IMultiWhiteBoardImp : public FRAMEWORKSDK::CFrameUnknown, public IWMultiWhiteBoard {
 public:
  // Null without a result pointer; E_FAIL (and no object) without a
  // creation context. Sets up the module log "QvWB" first.
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);

  IMultiWhiteBoardImp(IUnknown* outer, IComponentFactory* factory);
  ~IMultiWhiteBoardImp() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Initialize(IUnknown* sessionSource, IUnknown* fileList) override;
  HRESULT Create(uint32_t openMode, const GUID* roomGuid, uint32_t loginValue1, uint32_t loginValue2, uint16_t appId,
                 const char* addrLink, const char* tempFolder, IMultiWhiteBoardNotify* notify) override;
  HRESULT Destroy() override;
  HRESULT SetAccessMode(uint32_t accessMode) override;
  HRESULT SetParentGuid(const GUID* parentGuid) override;
  const char* GetFileFilter(uint32_t kinds) override;
  HRESULT SetWBFolder(const char* folder) override;
  HRESULT SetDefaultConvertDocOutType(uint32_t type) override;
  HRESULT SetDefaultDownloadPageCount(uint32_t count) override;
  uint32_t GetCount() override;
  HRESULT Clear() override;
  HRESULT Close(uint32_t wbId) override;
  uint32_t Open(const char* filePath, const uint32_t* pictureSize, uint32_t length) override;
  uint32_t Open(const FileListItem* item) override;
  HRESULT UploadDocument(uint32_t wbId, uint32_t keepOnServer) override;
  HRESULT SetBkColorIndex(uint32_t wbId, int32_t colorIndex) override;
  HRESULT SetCurPage(uint32_t wbId, int32_t page) override;
  HRESULT SetCurZoom(uint32_t wbId, int32_t zoom) override;
  HRESULT SetRotateAngle(uint32_t wbId, uint32_t direction) override;
  HRESULT SetScroll(uint32_t wbId, const WBPoint* pt) override;
  HRESULT SetActive(uint32_t wbId, uint32_t active) override;
  HRESULT SetIndicator(uint32_t wbId, WBPoint pt) override;
  HRESULT AddObject(uint32_t wbId, int32_t page, WBGraphicsObj* obj) override;
  HRESULT ModifyObject(uint32_t wbId, int32_t page, WBGraphicsObj* obj) override;
  HRESULT DelObject(uint32_t wbId, int32_t page, uint32_t objId) override;

  // The core, for tests; null before Initialize.
  MultiWBContainer* Core() { return core_.get(); }

 private:
  ISessionManager2* sessionManager_ = nullptr;
  IFileManager* fileList_ = nullptr;
  std::unique_ptr<MultiWBContainer> core_;
  // The text GetFileFilter hands out, kept until the next call.
  std::mutex filterLock_;
  std::string filter_;
};

// Lets the module log go when the framework that made it is released.
void WhiteBoardModuleFrameworkReleased(IComponentFactory* factory);

}  // namespace multiwhiteboard
