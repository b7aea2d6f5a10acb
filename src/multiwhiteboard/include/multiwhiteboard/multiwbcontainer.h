#pragma once
// The whiteboard core behind the component: owns the dispatcher thread, the
// whiteboard session, the whiteboard file manager and the open whiteboards.
// The component's calls become operation messages (6004) run on the
// dispatcher thread in posting order; session events, the parser's
// whiteboard callbacks and file events arrive on that thread too and go to
// the right whiteboard or to the notify.
//
// The map of whiteboards changes on the dispatcher thread only (and in
// Destroy, once that thread has ended). A whiteboard opened by the caller is
// prepared on the caller's thread while it is still outside the map and is
// entered by its opening message, so the dispatcher never sees it half made.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "framework/wtypes.h"
#include "multiwhiteboard/iwmultiwhiteboard.h"
#include "multiwhiteboard/msgdispatcher.h"
#include "multiwhiteboard/multiwbfilemanager.h"
#include "multiwhiteboard/multiwbsessionprocessor.h"
#include "multiwhiteboard/wbcontainer.h"
#include "multiwhiteboard/wbfilemanagerapi.h"
#include "multiwhiteboard/wbmsginterfaces.h"

struct IComponentFactory;
struct ISessionManager2;
struct IFileManager;
struct IMemoryAllocator;
struct FileListItem;

namespace multiwhiteboard {

// Operation codes of message 6004.
enum WBOperateCode : uint32_t {
  kWBOpSetAccessMode = 1,
  kWBOpSetWBFolder = 2,
  kWBOpSetConvertDocOutType = 3,
  kWBOpSetParentGuid = 4,
  kWBOpSetDefaultDownloadPageCount = 5,
  kWBOpOpen = 6,
  kWBOpCloseAll = 7,
  kWBOpClose = 8,
  kWBOpUploadDocument = 9,
  kWBOpSetBkColorIndex = 10,
  kWBOpSetCurPage = 11,
  kWBOpSetCurZoom = 12,
  kWBOpSetRotateAngle = 13,
  kWBOpSetScroll = 14,
  kWBOpSetActive = 15,
  kWBOpSetIndicator = 16,
  kWBOpAddObject = 17,
  kWBOpModifyObject = 18,
  kWBOpDelObject = 19,
};

// What the component calls. The posting operations answer true when the
// operation was queued; an object handed to AddObject or ModifyObject
// belongs to the core from the call on (freed at once when not queued).
class IMultiWBCore {
 public:
  virtual bool Init(IComponentFactory* context, ISessionManager2* sessionManager, IFileManager* fileList) = 0;
  virtual void Destroy() = 0;
  virtual bool Create(uint32_t openMode, const GUID* roomGuid, uint32_t loginValue1, uint32_t loginValue2,
                      uint16_t appId, const char* addrLink, IMultiWhiteBoardNotify* notify) = 0;
  virtual bool SetAccessMode(uint32_t accessMode) = 0;
  virtual void GetSurpportFilter(uint32_t kinds, std::string* text) = 0;
  virtual bool SetWBFolder(const char* folder) = 0;
  virtual bool SetConvertDocOutType(uint32_t type) = 0;
  virtual bool SetParentGuid(const GUID& parentGuid) = 0;
  virtual bool SetDefaultDownloadPageCount(uint32_t count) = 0;
  virtual uint32_t GetCount() = 0;
  virtual uint32_t Open(const FileListItem& item) = 0;
  virtual uint32_t Open2(const char* filePath, const uint32_t* pictureSize, uint32_t length) = 0;
  virtual bool CloseAll() = 0;
  virtual bool Close(uint32_t wbId) = 0;
  virtual bool UploadDocument(uint32_t wbId, uint32_t keepOnServer) = 0;
  virtual bool SetBkColorIndex(uint32_t wbId, int32_t colorIndex) = 0;
  virtual bool SetCurPage(uint32_t wbId, int32_t page) = 0;
  virtual bool SetCurZoom(uint32_t wbId, int32_t zoom) = 0;
  virtual bool SetRotateAngle(uint32_t wbId, uint32_t direction) = 0;
  virtual bool SetScroll(uint32_t wbId, const WBPoint& pt) = 0;
  virtual bool SetActive(uint32_t wbId, uint32_t active) = 0;
  virtual bool SetIndicator(uint32_t wbId, const WBPoint& pt) = 0;
  virtual bool AddObject(uint32_t wbId, int32_t page, WBGraphicsObj* obj) = 0;
  virtual bool ModifyObject(uint32_t wbId, int32_t page, WBGraphicsObj* obj) = 0;
  virtual bool DelObject(uint32_t wbId, int32_t page, uint32_t objId) = 0;
  virtual ~IMultiWBCore() = default;
};

class MultiWBContainer : public IMultiWBCore,
                         public IMultiWBContainer,
                         public ISessionEventNotify,
                         public IMultiWBFileNotify,
                         public IOperateMsgHandler {
 public:
  MultiWBContainer();
  ~MultiWBContainer() override;
  MultiWBContainer(const MultiWBContainer&) = delete;
  MultiWBContainer& operator=(const MultiWBContainer&) = delete;

  // -- IMultiWBCore --
  bool Init(IComponentFactory* context, ISessionManager2* sessionManager, IFileManager* fileList) override;
  void Destroy() override;
  bool Create(uint32_t openMode, const GUID* roomGuid, uint32_t loginValue1, uint32_t loginValue2, uint16_t appId,
              const char* addrLink, IMultiWhiteBoardNotify* notify) override;
  bool SetAccessMode(uint32_t accessMode) override;
  void GetSurpportFilter(uint32_t kinds, std::string* text) override;
  bool SetWBFolder(const char* folder) override;
  // The folder of local and received files, taken at once, before Create:
  // a document that arrives with the first reply of the new session may
  // already name files to fetch, and a fetch without a folder is refused.
  // Only while no dispatcher runs (before Create, after Destroy).
  bool PresetWBFolder(const char* folder);
  bool SetConvertDocOutType(uint32_t type) override;
  bool SetParentGuid(const GUID& parentGuid) override;
  bool SetDefaultDownloadPageCount(uint32_t count) override;
  uint32_t GetCount() override;
  uint32_t Open(const FileListItem& item) override;
  uint32_t Open2(const char* filePath, const uint32_t* pictureSize, uint32_t length) override;
  bool CloseAll() override;
  bool Close(uint32_t wbId) override;
  bool UploadDocument(uint32_t wbId, uint32_t keepOnServer) override;
  bool SetBkColorIndex(uint32_t wbId, int32_t colorIndex) override;
  bool SetCurPage(uint32_t wbId, int32_t page) override;
  bool SetCurZoom(uint32_t wbId, int32_t zoom) override;
  bool SetRotateAngle(uint32_t wbId, uint32_t direction) override;
  bool SetScroll(uint32_t wbId, const WBPoint& pt) override;
  bool SetActive(uint32_t wbId, uint32_t active) override;
  bool SetIndicator(uint32_t wbId, const WBPoint& pt) override;
  bool AddObject(uint32_t wbId, int32_t page, WBGraphicsObj* obj) override;
  bool ModifyObject(uint32_t wbId, int32_t page, WBGraphicsObj* obj) override;
  bool DelObject(uint32_t wbId, int32_t page, uint32_t objId) override;

  // -- IMultiWBContainer (dispatcher thread, from the parser) --
  IWBNetContainer* AllocWBContainer(uint32_t wbId) override;
  void FreeWBContainer(IWBNetContainer* wb) override;
  IWBNetContainer* GetWBContainer(uint32_t wbId) override;
  void OnLoginRep(uint16_t result) override;
  void OnBye() override;
  void OnClearDoc() override;
  void OnGetDocRep() override;

  // -- ISessionEventNotify --
  void OnSessionCreated() override;
  void OnSessionCreateFailed() override;
  void OnSessionClosed() override;

  // -- IMultiWBFileNotify --
  void OnGetSubFile(uint32_t wbId, const GUID& fileGuid, uint32_t subFileIndex,
                    const FILEMP_SUBFILE_INFO& info) override;
  void OnFileError(uint32_t wbId, const GUID& fileGuid, bool sending) override;
  void OnFileFinished(uint32_t wbId, const GUID& fileGuid, bool sending) override;
  void OnFileProgress(uint32_t wbId, const GUID& fileGuid, bool sending, uint32_t total, uint32_t done) override;
  int OnFileServerInfo(uint32_t wbId, const GUID& fileGuid, uint32_t checkCode, uint16_t appId,
                       const char* link) override;

  // -- IOperateMsgHandler --
  void OnOperateMsg(const HandlerMsg& msg) override;
  // A queued operation that never ran (the dispatcher stopped first): its
  // payload is freed.
  void OnOperateMsgDropped(const HandlerMsg& msg) override;

  // For tests and the component.
  uint32_t GetAccessMode() const { return accessMode_; }
  uint32_t GetOpenMode() const { return openMode_; }
  MultiWBFileManager* GetFileManager() { return &fileManager_; }
  MultiWBSessionProcessor* GetSessionProcessor() { return sessionProcessor_.get(); }
  // Whiteboards in the map (whatever their opened flag).
  size_t GetMapSize();

 private:
  // A whiteboard made and initialised for the core, not in the map yet.
  std::unique_ptr<WBContainer> MakeWBContainer(uint32_t wbId);
  // Posts one operation; false when there is no dispatcher or it refused.
  bool Post(uint64_t code, uint64_t number, uint64_t pointer);
  // The local opening step shared by Open and Open2: posts operation 6 and
  // answers the whiteboard's id, or frees the whiteboard and answers 0.
  uint32_t QueueOpen(std::unique_ptr<WBContainer> wb, const char* what);
  void PrepareLocal(WBContainer* wb);
  WBContainer* Find(uint32_t wbId);
  void RemoveAllWBContainer();
  void RemoveWBContainer(uint32_t wbId);
  bool IsHaveSameWB(const FileListItem& item);
  void FreePayload(const HandlerMsg& msg);

  IComponentFactory* context_ = nullptr;
  ISessionManager2* sessionManager_ = nullptr;
  IFileManager* fileList_ = nullptr;
  IMultiWhiteBoardNotify* notify_ = nullptr;
  IMemoryAllocator* allocator_ = nullptr;
  uint32_t openMode_ = WB_OPENMODE_LOCAL;
  // Written on the dispatcher thread, read by Open on the caller's.
  std::atomic<uint32_t> accessMode_{WB_ACCESS_ALL};
  std::string folder_;
  uint32_t convertOutType_ = 0;
  uint32_t loginValue1_ = 0;
  GUID roomGuid_{};
  uint32_t loginValue2_ = 0;
  uint16_t appId_ = 0;
  std::string addrLink_;
  std::unique_ptr<MsgDispatcher> dispatcher_;
  std::unique_ptr<MultiWBSessionProcessor> sessionProcessor_;
  MultiWBFileManager fileManager_;
  std::map<uint32_t, std::unique_ptr<WBContainer>> whiteboards_;
  // Opened by the caller, their opening message still queued.
  std::set<WBContainer*> pending_;
  // Guards whiteboards_, pending_ and folder_.
  std::recursive_mutex lock_;
};

}  // namespace multiwhiteboard
