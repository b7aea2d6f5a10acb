/*
 * Turns the caller's requests into records for the dispatcher thread and carries them out there,
 * in OnOperateMsg, on the whiteboards it owns. Init has to come before Create, which starts the
 * dispatcher and, for a shared room, the session; Destroy undoes Create. An open whiteboard lives
 * in whiteboards_ under its id, and one whose opening is still queued lives in pending_; lock_
 * guards both. A heap payload belongs to its record once Post succeeds, and is then freed either
 * by the operation or by FreePayload.
 */
#include "multiwhiteboard/multiwbcontainer.h"

#include <cstring>
#include <new>
#include <vector>

#include "filetransfer/filelistrecords.h"
#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "framework/memoryallocator.h"
#include "multiwhiteboard/wbfiletypes.h"
#include "multiwhiteboard/wblog.h"
#include "sessionmanager/sessionmanager.h"

namespace multiwhiteboard {
namespace {

// The operation code rides in the low half of the record's first value; the
// object operations carry their page in the high half, so that a stroke
// needs no record of its own on its way to the dispatcher thread.
uint64_t CodeWithPage(uint32_t code, int32_t page) {
  // Page 2 gives 0x200000000 plus the code. CodeOf and PageOf take the two halves apart again, so
  // an operation posted without a page simply reads as page 0.
  return static_cast<uint64_t>(code) | (static_cast<uint64_t>(static_cast<uint32_t>(page)) << 32);
}
uint32_t CodeOf(const HandlerMsg& msg) { return static_cast<uint32_t>(msg.type); }
int32_t PageOf(const HandlerMsg& msg) { return static_cast<int32_t>(static_cast<uint32_t>(msg.type >> 32)); }

// A point travels by value in the pointer-wide field, x in the low half.
uint64_t PackPoint(const WBPoint& pt) {
  // Each coordinate is narrowed to 32 unsigned bits before it is widened: x = -1, y = 5 packs to
  // 0x5FFFFFFFF. Widening a negative x directly would fill the high half with its sign and destroy
  // y. The dispatcher carries this value through a uintptr_t, so both halves need a 64-bit pointer
  // to get through.
  return static_cast<uint64_t>(static_cast<uint32_t>(pt.x)) |
         (static_cast<uint64_t>(static_cast<uint32_t>(pt.y)) << 32);
}
WBPoint UnpackPoint(const void* data) {
  const auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  // Narrowing to 32 bits and then to signed restores negative coordinates: 0x5FFFFFFFF comes back
  // as x = -1, y = 5.
  return WBPoint{static_cast<int32_t>(static_cast<uint32_t>(v)), static_cast<int32_t>(static_cast<uint32_t>(v >> 32))};
}
uint64_t PtrValue(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

MultiWBContainer::MultiWBContainer() = default;

MultiWBContainer::~MultiWBContainer() {
  WB_LOG(LOG_INFO, "MultiWBContainer::~MultiWBContainer.\n");
  // Destroy runs before the allocator is released because the session processor was given that
  // allocator. It also copes with an engine that was never created, since it tests its pointers
  // for null.
  Destroy();
  if (allocator_ != nullptr) allocator_->Release();
  allocator_ = nullptr;
}

bool MultiWBContainer::Init(IComponentFactory* context, ISessionManager2* sessionManager, IFileManager* fileList) {
  if (context == nullptr || sessionManager == nullptr || fileList == nullptr) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Init Fail.\n");
    return false;
  }
  context_ = context;
  sessionManager_ = sessionManager;
  fileList_ = fileList;
  void* allocator = nullptr;
  // The query hands over a reference that this object owns until the destructor or a later Init
  // releases it. The old allocator is let go only after the query succeeded, so a failed second
  // Init still leaves one in place.
  if (FAILED(context->QueryInterface(IID_IMemoryAllocator, &allocator)) || allocator == nullptr) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Init IID_IMemoryAllocator Fail.\n");
    return false;
  }
  // A second Init replaces the allocator without leaking the first.
  if (allocator_ != nullptr) allocator_->Release();
  allocator_ = static_cast<IMemoryAllocator*>(allocator);
  WB_LOG(LOG_INFO, "MultiWBContainer::Init Success.\n");
  return true;
}

bool MultiWBContainer::Create(uint32_t openMode, const GUID* roomGuid, uint32_t loginValue1, uint32_t loginValue2,
                              uint16_t appId, const char* addrLink, IMultiWhiteBoardNotify* notify) {
  if (roomGuid == nullptr || loginValue1 == 0 || addrLink == nullptr || notify == nullptr) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Create Fail.\n");
    return false;
  }
  // A second Create while running would orphan the first session and
  // thread under the new ones: the engine is created once until Destroy.
  if (dispatcher_ != nullptr) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Create Fail.\n");
    return false;
  }
  // The dispatcher's constructor already starts its thread. Both handlers are set before any
  // operation is posted from here, because the dispatcher passes over a record whose handler is
  // still null and its payload would not be freed.
  dispatcher_ = std::make_unique<MsgDispatcher>();
  dispatcher_->SetOperateMsgHandler(this);
  sessionProcessor_ = std::make_unique<MultiWBSessionProcessor>();
  dispatcher_->SetSessionMsgHandler(sessionProcessor_.get());
  sessionProcessor_->Init(sessionManager_, allocator_, this, this);
  openMode_ = openMode;
  notify_ = notify;
  if (!fileManager_.Init(openMode == WB_OPENMODE_LOCAL ? 1 : 0, this, context_, sessionManager_, fileList_,
                         dispatcher_.get())) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Create Fail,Init File Manager Failed.\n");
    return false;
  }
  if (openMode == WB_OPENMODE_NETSHARE) {
    // The login values are stored before CreateSession because OnSessionCreated reads them to send
    // the login. Other open modes have a session processor too, but no session is created for
    // them. The access mode posted below is 0 unless the mode is local, so Open and Open2 refuse
    // until SetAccessMode grants WB_ACCESS_DOC.
    roomGuid_ = *roomGuid;
    loginValue1_ = loginValue1;
    loginValue2_ = loginValue2;
    appId_ = appId;
    addrLink_ = addrLink;
    if (!sessionProcessor_->CreateSession(dispatcher_.get(), appId, addrLink)) {
      WB_LOG(LOG_ERROR, "MultiWBContainer::Create Fail,Create Session Failed.\n");
      return false;
    }
  }
  // Only the dispatcher thread changes the access mode: until this
  // operation (or the owner's) has run there, the old mode holds.
  Post(kWBOpSetAccessMode, openMode == WB_OPENMODE_LOCAL ? WB_ACCESS_ALL : 0, 0);
  WB_LOG(LOG_INFO, "MultiWBContainer::Create Success.\n");
  return true;
}

// The order matters. The dispatcher stops first, so that its thread no longer touches the session,
// the map or the files. The whiteboards go before fileManager_ because their destructors release
// their files. The dispatcher object goes last: until then a late notification finds it stopped
// and its post is refused.
void MultiWBContainer::Destroy() {
  WB_LOG(LOG_INFO, "MultiWBContainer::Destroy.\n");
  // Operations still queued are freed as the thread ends.
  if (dispatcher_ != nullptr) dispatcher_->Stop();
  if (sessionProcessor_ != nullptr) {
    // The dispatcher thread has ended by now, so the writer, which is otherwise for that thread
    // only, can be used from here. The writer sends nothing unless the login had succeeded.
    sessionProcessor_->GetWriter()->SendBye();
    sessionProcessor_.reset();
  }
  RemoveAllWBContainer();
  fileManager_.ReleaseAll();
  dispatcher_.reset();
}

// The three values arrive in OnOperateMsg as the record's type, value and data. False means
// nothing was queued: there is no dispatcher, it has stopped, or it had no room for the record.
// Whatever the pointer names then still belongs to the caller of Post, who has to free it.
bool MultiWBContainer::Post(uint64_t code, uint64_t number, uint64_t pointer) {
  if (dispatcher_ == nullptr) return false;
  return dispatcher_->PostDispatchMsg(kWBOperateMsg, code, number, pointer);
}

// True says only that the request was queued. Open and Open2 go on testing the old rights until
// the dispatcher thread has run it.
bool MultiWBContainer::SetAccessMode(uint32_t accessMode) {
  WB_LOG(LOG_INFO, "MultiWBContainer::SetAccessMode %u.\n", accessMode);
  return Post(kWBOpSetAccessMode, accessMode, 0);
}

void MultiWBContainer::GetSurpportFilter(uint32_t kinds, std::string* text) {
  WB_LOG(LOG_INFO, "MultiWBContainer::GetSurpportFilter.\n");
  GetFileFilterText(kinds, text);
}

bool MultiWBContainer::SetWBFolder(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return false;
  WB_LOG(LOG_INFO, "MultiWBContainer::SetWBFolder :%s.\n", folder);
  // The text is copied because the caller's string may be gone by the time the dispatcher thread
  // reads it. After a successful Post the copy belongs to the record, so it is deleted here only
  // when the post fails.
  auto* copy = new (std::nothrow) std::string(folder);
  if (copy == nullptr) return false;
  if (!Post(kWBOpSetWBFolder, 0, PtrValue(copy))) {
    delete copy;
    return false;
  }
  return true;
}

// Sets the folder directly, without a record, which is allowed only while there is no dispatcher
// and so no thread to race with. After Create this answers false and SetWBFolder has to be used.
bool MultiWBContainer::PresetWBFolder(const char* folder) {
  if (folder == nullptr || folder[0] == '\0' || dispatcher_ != nullptr) return false;
  fileManager_.SetFolder(folder);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  folder_ = folder;
  return true;
}

bool MultiWBContainer::SetConvertDocOutType(uint32_t type) {
  WB_LOG(LOG_INFO, "MultiWBContainer::SetConvertDocOutType :%d.\n", static_cast<int>(type));
  return Post(kWBOpSetConvertDocOutType, type, 0);
}

bool MultiWBContainer::SetParentGuid(const GUID& parentGuid) {
  WB_LOG(LOG_INFO, "MultiWBContainer::SetParentGuid.\n");
  // Copied for the same reason as the folder text: the reference need not outlive this call, and
  // the record does.
  auto* copy = new (std::nothrow) GUID(parentGuid);
  if (copy == nullptr) return false;
  if (!Post(kWBOpSetParentGuid, 0, PtrValue(copy))) {
    delete copy;
    return false;
  }
  return true;
}

bool MultiWBContainer::SetDefaultDownloadPageCount(uint32_t count) {
  WB_LOG(LOG_INFO, "MultiWBContainer::SetDefaultDownloadPageCount :%d.\n", static_cast<int>(count));
  return Post(kWBOpSetDefaultDownloadPageCount, count, 0);
}

// Counts whiteboards that report themselves opened, including those still waiting in pending_.
// GetMapSize differs on both points: it counts the map only, opened or not.
uint32_t MultiWBContainer::GetCount() {
  uint32_t count = 0;
  {
    // One guard spans both loops. The open operation moves a whiteboard from pending_ to the map
    // under a single lock, so it is counted once, never twice or not at all.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& [id, wb] : whiteboards_)
      if (wb->IsOpened()) ++count;
    for (const WBContainer* wb : pending_)
      if (wb->IsOpened()) ++count;
  }
  WB_LOG(LOG_INFO, "MultiWBContainer::GetCount :%d.\n", static_cast<int>(count));
  return count;
}

size_t MultiWBContainer::GetMapSize() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return whiteboards_.size();
}

// Looks through pending_ as well, so a file whose first opening is still queued is already
// recognised as open.
bool MultiWBContainer::IsHaveSameWB(const FileListItem& item) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (const auto& [id, wb] : whiteboards_)
    if (SameGuid(wb->GetItemData()->doc.docGuid, item.guidFile)) return true;
  for (WBContainer* wb : pending_)
    if (SameGuid(wb->GetItemData()->doc.docGuid, item.guidFile)) return true;
  return false;
}

// Builds a whiteboard that is in neither the map nor pending_; the caller decides where it goes.
// With id 0 the whiteboard has an id of its own, which callers read back through GetId. Null means
// its Init failed.
std::unique_ptr<WBContainer> MultiWBContainer::MakeWBContainer(uint32_t wbId) {
  auto wb = std::make_unique<WBContainer>(wbId);
  IXMLDocMsgProcessor* docProcessor = sessionProcessor_ != nullptr ? sessionProcessor_->GetDocProcessor() : nullptr;
  if (!wb->Init(context_, docProcessor, &fileManager_, openMode_, notify_)) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::AllocWBContainer Fail,Init.\n");
    wb->Release();
    return nullptr;
  }
  // A whiteboard the server brings publishes only what the user's rights
  // allow, like those already open (its own default would allow all).
  wb->SetAccessMode(accessMode_);
  // folder_ is written under this lock by PresetWBFolder and by the folder operation, so it is
  // read under it too. AllocWBContainer calls in with the lock already held, which works because
  // the mutex is recursive.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  wb->SetWBFolder(folder_.c_str());
  wb->SetConvertDocOutType(convertOutType_);
  return wb;
}

// Open and Open2 call this before the OnLocalOpenWith step, so the mode, rights and folder are in
// place when that step runs.
void MultiWBContainer::PrepareLocal(WBContainer* wb) {
  wb->SetOpentMode(openMode_);
  wb->SetAccessMode(accessMode_);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  wb->SetWBFolder(folder_.c_str());
}

uint32_t MultiWBContainer::QueueOpen(std::unique_ptr<WBContainer> wb, const char* what) {
  // Read before posting: once the record is queued, the dispatcher thread may open or even free
  // the whiteboard at any moment, so raw must not be used after a successful Post.
  const uint32_t id = wb->GetId();
  WBContainer* raw = wb.get();
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Registered before the post. In the other order the dispatcher thread could finish the
    // opening first, and this insert would then leave a stale pointer in pending_.
    pending_.insert(raw);
  }
  wb.release();
  // Id 0 counts as a failure because 0 is what Open and Open2 return for "not opened". On this
  // path no record holds the whiteboard, so the pointer leaves pending_ and is then deleted here;
  // GetCount and IsHaveSameWB follow the pointers they find there.
  if (id == 0 || !Post(kWBOpOpen, 0, PtrValue(raw))) {
    // Never left behind: a whiteboard whose opening cannot be queued goes.
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      pending_.erase(raw);
    }
    delete raw;
    WB_LOG(LOG_ERROR, "MultiWBContainer::%s Fail, PostOperate.\n", what);
    return 0;
  }
  WB_LOG(LOG_INFO, "MultiWBContainer::%s Success :%u.\n", what, id);
  return id;
}

// The id returned means the opening is queued, not done; until it has run, Find does not know the
// whiteboard. A null notify_ means Create has not got as far as storing it. Each failure returns
// 0, and the unique_ptr frees a whiteboard already made.
uint32_t MultiWBContainer::Open(const FileListItem& item) {
  WB_LOG(LOG_INFO, "MultiWBContainer::Open 1.\n");
  if (IsHaveSameWB(item)) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Open Fail, IsHaveSameWB.\n");
    return 0;
  }
  if (notify_ == nullptr) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Open Fail, NULL == m_notify.\n");
    return 0;
  }
  if ((accessMode_ & WB_ACCESS_DOC) == 0) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Open Fail, !(m_access_mode & WB_ACCESS_DOC ).\n");
    return 0;
  }
  WB_LOG(LOG_INFO, "MultiWBContainer::AllocWBContainer %u.\n", 0u);
  std::unique_ptr<WBContainer> wb = MakeWBContainer(0);
  if (wb == nullptr) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Open Fail, NULL == pWBContainer.\n");
    return 0;
  }
  PrepareLocal(wb.get());
  if (!wb->OnLocalOpenWithRemoteFile(&item)) return 0;
  return QueueOpen(std::move(wb), "Open");
}

// The file's kind picks the way to open it. A picture with size {640, 480} and a length other than
// 0 goes to OnLocalOpenWithPicture; with {640, 0} it falls through to the later tests. For a
// picture both size values are read before length is looked at, so a non-null pictureSize must
// hold at least two.
uint32_t MultiWBContainer::Open2(const char* filePath, const uint32_t* pictureSize, uint32_t length) {
  if (filePath == nullptr) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Open2 Fail, szFilePath == NULL.\n");
    return 0;
  }
  if (notify_ == nullptr) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Open2 Fail, NULL == m_notify.\n");
    return 0;
  }
  if ((accessMode_ & WB_ACCESS_DOC) == 0) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Open2 Fail, !(m_access_mode & WB_ACCESS_DOC ).\n");
    return 0;
  }
  WB_LOG(LOG_INFO, "MultiWBContainer::AllocWBContainer %u.\n", 0u);
  std::unique_ptr<WBContainer> wb = MakeWBContainer(0);
  if (wb == nullptr) {
    WB_LOG(LOG_ERROR, "MultiWBContainer::Open2 Fail, NULL == pWBContainer.\n");
    return 0;
  }
  PrepareLocal(wb.get());
  std::string folder;
  std::string name;
  std::string ext;
  bool opened = false;
  if (!GetFilePathInfo(filePath, &folder, &name, &ext)) {
    // A path that cannot be split into folder, name and extension is used whole as the name.
    opened = wb->OnLocalOpenWithName(filePath);
  } else if (IsPictureFile(ext) && pictureSize != nullptr && pictureSize[0] != 0 && pictureSize[1] != 0 &&
             length != 0) {
    opened = wb->OnLocalOpenWithPicture(name.c_str(), filePath, pictureSize, length);
  } else if (IsLocalConvertFile(ext)) {
    // These files are refused: the whiteboard is freed on return and the caller gets 0.
    opened = false;
  } else if (IsDocumentFile(ext)) {
    opened = wb->OnLocalOpenWithConvert(filePath);
  } else {
    opened = wb->OnLocalOpenWithName(filePath);
  }
  if (!opened) return 0;
  return QueueOpen(std::move(wb), "Open2");
}

bool MultiWBContainer::CloseAll() {
  WB_LOG(LOG_INFO, "MultiWBContainer::CloseAll.\n");
  return Post(kWBOpCloseAll, 0, 0);
}

// Answers true even for an id that does not exist; the lookup happens later on the dispatcher
// thread, which ignores unknown ids.
bool MultiWBContainer::Close(uint32_t wbId) {
  WB_LOG(LOG_INFO, "MultiWBContainer::Close %u.\n", wbId);
  return Post(kWBOpClose, wbId, 0);
}

bool MultiWBContainer::UploadDocument(uint32_t wbId, uint32_t keepOnServer) {
  WB_LOG(LOG_INFO, "MultiWBContainer::UploadDocument %u,isSaveInServer %d.\n", wbId, static_cast<int>(keepOnServer));
  return Post(kWBOpUploadDocument, wbId, keepOnServer);
}

bool MultiWBContainer::SetBkColorIndex(uint32_t wbId, int32_t colorIndex) {
  WB_LOG(LOG_INFO, "MultiWBContainer::SetBkColorIndex %u,nBkColor %d.\n", wbId, colorIndex);
  return Post(kWBOpSetBkColorIndex, wbId, static_cast<uint32_t>(colorIndex));
}

bool MultiWBContainer::SetCurPage(uint32_t wbId, int32_t page) {
  WB_LOG(LOG_INFO, "MultiWBContainer::SetCurPage %u,nPage %d.\n", wbId, page);
  // A signed value travels as its 32-bit pattern: page -1 is sent as 0xFFFFFFFF and cast back to
  // -1 in OnOperateMsg. Colour index and zoom take the same way.
  return Post(kWBOpSetCurPage, wbId, static_cast<uint32_t>(page));
}

bool MultiWBContainer::SetCurZoom(uint32_t wbId, int32_t zoom) {
  WB_LOG(LOG_INFO, "MultiWBContainer::SetCurZoom %u,nZoom %d.\n", wbId, zoom);
  return Post(kWBOpSetCurZoom, wbId, static_cast<uint32_t>(zoom));
}

bool MultiWBContainer::SetRotateAngle(uint32_t wbId, uint32_t direction) {
  WB_LOG(LOG_INFO, "MultiWBContainer::SetRotateAngle %u,emAgl %d.\n", wbId, static_cast<int>(direction));
  return Post(kWBOpSetRotateAngle, wbId, direction);
}

// The point is packed into the record itself, so there is nothing to free when the post fails or
// the record is dropped.
bool MultiWBContainer::SetScroll(uint32_t wbId, const WBPoint& pt) { return Post(kWBOpSetScroll, wbId, PackPoint(pt)); }

bool MultiWBContainer::SetActive(uint32_t wbId, uint32_t active) {
  WB_LOG(LOG_INFO, "MultiWBContainer::SetActive %u,bActive %d.\n", wbId, static_cast<int>(active));
  return Post(kWBOpSetActive, wbId, active);
}

bool MultiWBContainer::SetIndicator(uint32_t wbId, const WBPoint& pt) {
  return Post(kWBOpSetIndicator, wbId, PackPoint(pt));
}

// Takes over obj whatever the result: a failed post deletes it here, and a queued one is freed or
// kept on the dispatcher thread. The caller must not touch it after the call. The type is logged
// first because obj may be gone once it is posted.
bool MultiWBContainer::AddObject(uint32_t wbId, int32_t page, WBGraphicsObj* obj) {
  if (obj == nullptr) return false;
  WB_LOG(LOG_INFO, "MultiWBContainer::AddObject %u,nPage %d,type %d.\n", wbId, page, static_cast<int>(obj->type));
  if (!Post(CodeWithPage(kWBOpAddObject, page), wbId, PtrValue(obj))) {
    delete obj;
    return false;
  }
  return true;
}

// Ownership passes as in AddObject, but the whiteboard is only lent this object when the operation
// runs, and it is deleted right afterwards.
bool MultiWBContainer::ModifyObject(uint32_t wbId, int32_t page, WBGraphicsObj* obj) {
  if (obj == nullptr) return false;
  WB_LOG(LOG_INFO, "MultiWBContainer::ModifyObject %u,nPage %d,type %d.\n", wbId, page, static_cast<int>(obj->type));
  if (!Post(CodeWithPage(kWBOpModifyObject, page), wbId, PtrValue(obj))) {
    delete obj;
    return false;
  }
  return true;
}

bool MultiWBContainer::DelObject(uint32_t wbId, int32_t page, uint32_t objId) {
  WB_LOG(LOG_INFO, "MultiWBContainer::DelObject %u,nPage %d,dwObjID %d.\n", wbId, page, static_cast<int>(objId));
  return Post(CodeWithPage(kWBOpDelObject, page), wbId, objId);
}

// ------------------------------------------------------------ the map

IWBNetContainer* MultiWBContainer::AllocWBContainer(uint32_t wbId) {
  WB_LOG(LOG_INFO, "MultiWBContainer::AllocWBContainer %u.\n", wbId);
  // Held from the lookup to the insertion, so two calls for the same id cannot both create a
  // whiteboard.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A whiteboard the map already holds is the one the server means.
  if (wbId != 0) {
    auto it = whiteboards_.find(wbId);
    if (it != whiteboards_.end()) return it->second.get();
  }
  std::unique_ptr<WBContainer> wb = MakeWBContainer(wbId);
  if (wb == nullptr) return nullptr;
  auto [it, inserted] = whiteboards_.try_emplace(wb->GetId(), nullptr);
  // A chosen id that happens to be taken keeps the entry; the new
  // whiteboard goes rather than live outside the map.
  if (!inserted) return it->second.get();
  it->second = std::move(wb);
  // The map keeps ownership. The pointer is borrowed and ends with the whiteboard's removal.
  return it->second.get();
}

void MultiWBContainer::FreeWBContainer(IWBNetContainer* wb) {
  WB_LOG(LOG_INFO, "MultiWBContainer::FreeWBContainer %p.\n", static_cast<void*>(wb));
  if (wb == nullptr) return;
  uint32_t id = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Searches by address, so a pointer the map does not hold is ignored rather than freed. The id
    // stays 0 in that case.
    for (const auto& [key, board] : whiteboards_)
      if (board.get() == wb) id = key;
  }
  if (id != 0) RemoveWBContainer(id);
}

IWBNetContainer* MultiWBContainer::GetWBContainer(uint32_t wbId) { return Find(wbId); }

// The lock covers the lookup only; the pointer stays valid until the whiteboard is removed from
// the map. Whiteboards still in pending_ are not found.
WBContainer* MultiWBContainer::Find(uint32_t wbId) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = whiteboards_.find(wbId);
  return it == whiteboards_.end() ? nullptr : it->second.get();
}

void MultiWBContainer::RemoveAllWBContainer() {
  WB_LOG(LOG_INFO, "MultiWBContainer::RemoveAllWBContainer.\n");
  std::map<uint32_t, std::unique_ptr<WBContainer>> gone;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The swap empties the map under the lock and leaves the destructors to run after it is
    // released, so other threads are not held up by them.
    gone.swap(whiteboards_);
  }
  // Each destructor releases its whiteboard's files.
  gone.clear();
}

void MultiWBContainer::RemoveWBContainer(uint32_t wbId) {
  WB_LOG(LOG_INFO, "MultiWBContainer::RemoveWBContainer %u.\n", wbId);
  std::unique_ptr<WBContainer> gone;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = whiteboards_.find(wbId);
    if (it == whiteboards_.end()) return;
    // The owner is moved out before the entry is erased, so that Release and the destructor run
    // without the lock. From here on Find no longer returns this whiteboard.
    gone = std::move(it->second);
    whiteboards_.erase(it);
  }
  gone->Release();
}

// ------------------------------------------------------------ session and parser

void MultiWBContainer::OnLoginRep(uint16_t result) {
  WB_LOG(LOG_INFO, "MultiWBContainer::OnLoginRep %u.\n", static_cast<uint32_t>(result));
  if (sessionProcessor_ == nullptr) return;
  // The flag has to be set before SendGetDoc, which the writer refuses without a login. Result 0
  // is success; after any other result the request below is refused by the writer and nothing goes
  // out.
  sessionProcessor_->GetWriter()->SetLoggedIn(result == 0);
  if (notify_ != nullptr) notify_->OnLoginRep(result);
  sessionProcessor_->GetWriter()->SendGetDoc();
}

void MultiWBContainer::OnBye() {
  WB_LOG(LOG_INFO, "MultiWBContainer::OnBye.\n");
  if (notify_ != nullptr) notify_->OnLogout(1);
}

void MultiWBContainer::OnClearDoc() {
  WB_LOG(LOG_INFO, "MultiWBContainer::OnClearDoc.\n");
  // The caller is told while the whiteboards still exist, and they are removed afterwards.
  if (notify_ != nullptr) notify_->OnCloseAllWB();
  RemoveAllWBContainer();
}

void MultiWBContainer::OnGetDocRep() {
  WB_LOG(LOG_INFO, "MultiWBContainer::OnGetDocRep.\n");
  if (sessionProcessor_ != nullptr) sessionProcessor_->GetDocProcessor()->InsertWBSel(0);
  if (notify_ != nullptr) notify_->OnGetDocRep();
}

void MultiWBContainer::OnSessionCreated() {
  WB_LOG(LOG_INFO, "MultiWBContainer::OnSessionCreated.\n");
  if (sessionProcessor_ == nullptr) return;
  // The login goes out with the values Create stored, the room GUID as its 16 bytes in memory. It
  // is the one message the writer sends without a login; the document request follows in
  // OnLoginRep.
  sessionProcessor_->GetWriter()->SendLogin(static_cast<int32_t>(loginValue1_), static_cast<int32_t>(loginValue2_),
                                            reinterpret_cast<const uint8_t*>(&roomGuid_));
}

void MultiWBContainer::OnSessionCreateFailed() {
  WB_LOG(LOG_INFO, "MultiWBContainer::OnSessionCreateFailed.\n");
  if (notify_ != nullptr) notify_->OnConnectFail();
}

void MultiWBContainer::OnSessionClosed() {
  WB_LOG(LOG_INFO, "MultiWBContainer::OnSessionClosed.\n");
  if (notify_ != nullptr) notify_->OnLogout(1);
}

// ------------------------------------------------------------ file events

void MultiWBContainer::OnGetSubFile(uint32_t wbId, const GUID& fileGuid, uint32_t subFileIndex,
                                    const FILEMP_SUBFILE_INFO& info) {
  // A file event may name a whiteboard that has been closed meanwhile. Find then gives null and
  // the event is dropped, here and in the three handlers below.
  if (WBContainer* wb = Find(wbId)) wb->OnGetSubFile(fileGuid, subFileIndex, info.wszPath);
}

void MultiWBContainer::OnFileError(uint32_t wbId, const GUID& fileGuid, bool sending) {
  if (WBContainer* wb = Find(wbId)) wb->OnFileError(fileGuid, sending);
}

void MultiWBContainer::OnFileFinished(uint32_t wbId, const GUID& fileGuid, bool sending) {
  if (WBContainer* wb = Find(wbId)) wb->OnFileFinished(fileGuid, sending);
}

void MultiWBContainer::OnFileProgress(uint32_t wbId, const GUID& fileGuid, bool sending, uint32_t total,
                                      uint32_t done) {
  if (WBContainer* wb = Find(wbId)) wb->OnFileProgress(fileGuid, sending, total, done);
}

int MultiWBContainer::OnFileServerInfo(uint32_t wbId, const GUID& fileGuid, uint32_t checkCode, uint16_t appId,
                                       const char* link) {
  if (Find(wbId) == nullptr || sessionProcessor_ == nullptr) return 0;
  // Publishes where the file can be fetched. The answer 1 says that the whiteboard is known, not
  // that the node was sent.
  sessionProcessor_->GetDocProcessor()->InsertFileNode(wbId, fileGuid, checkCode, appId, link != nullptr ? link : "");
  return 1;
}

// ------------------------------------------------------------ operations

void MultiWBContainer::FreePayload(const HandlerMsg& msg) {
  // The cases here must match the operations posted with a heap payload: a new one without its
  // case would leak when the dispatcher stops. The remaining codes carry numbers or packed points
  // in the pointer field, which must not be deleted.
  switch (CodeOf(msg)) {
    case kWBOpSetWBFolder:
      delete static_cast<std::string*>(msg.data);
      break;
    case kWBOpSetParentGuid:
      delete static_cast<GUID*>(msg.data);
      break;
    case kWBOpOpen: {
      auto* wb = static_cast<WBContainer*>(msg.data);
      {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Taken out of pending_ before the delete, since other threads follow those pointers under
        // the lock.
        pending_.erase(wb);
      }
      delete wb;
      break;
    }
    case kWBOpAddObject:
    case kWBOpModifyObject:
      delete static_cast<WBGraphicsObj*>(msg.data);
      break;
    default:
      break;
  }
}

// The dispatcher calls this instead of OnOperateMsg for operations it discards while stopping, so
// a payload is freed by one of the two and not by both.
void MultiWBContainer::OnOperateMsgDropped(const HandlerMsg& msg) { FreePayload(msg); }

// Runs the queued operations in two steps. The first switch handles those that concern the whole
// engine and returns; the others fall through to the second, where the record's number is a
// whiteboard id.
void MultiWBContainer::OnOperateMsg(const HandlerMsg& msg) {
  const uint32_t code = CodeOf(msg);
  const auto number = static_cast<uint32_t>(msg.value);
  // The low 32 bits of the pointer field, for operations that pass a plain number there. For the
  // ones that pass a pointer or a point it has no meaning and is not used.
  const auto small = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(msg.data));
  switch (code) {
    case kWBOpSetAccessMode: {
      // Kept as well as passed on: whiteboards made later take their rights from this field.
      accessMode_ = number;
      std::lock_guard<std::recursive_mutex> guard(lock_);
      for (auto& [id, wb] : whiteboards_) wb->SetAccessMode(number);
      return;
    }
    case kWBOpSetWBFolder: {
      // The unique_ptr takes over the copy made by SetWBFolder, so it is freed on either return.
      std::unique_ptr<std::string> folder(static_cast<std::string*>(msg.data));
      if (folder == nullptr) return;
      fileManager_.SetFolder(folder->c_str());
      std::lock_guard<std::recursive_mutex> guard(lock_);
      folder_ = *folder;
      for (auto& [id, wb] : whiteboards_) wb->SetWBFolder(folder->c_str());
      return;
    }
    case kWBOpSetConvertDocOutType: {
      convertOutType_ = number;
      std::lock_guard<std::recursive_mutex> guard(lock_);
      for (auto& [id, wb] : whiteboards_) wb->SetConvertDocOutType(number);
      return;
    }
    case kWBOpSetParentGuid: {
      std::unique_ptr<GUID> guid(static_cast<GUID*>(msg.data));
      if (guid != nullptr) fileManager_.SetParentGuid(*guid);
      return;
    }
    case kWBOpSetDefaultDownloadPageCount:
      fileManager_.SetDownloadPageCount(number);
      return;
    case kWBOpOpen: {
      std::unique_ptr<WBContainer> wb(static_cast<WBContainer*>(msg.data));
      if (wb == nullptr) return;
      // Needed for the call to OnLocalOpen, after wb has been moved into the map.
      WBContainer* raw = wb.get();
      {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        pending_.erase(raw);
        // An entry already under this id stays; the newcomer is freed
        // rather than left outside the map.
        auto [it, inserted] = whiteboards_.try_emplace(raw->GetId(), nullptr);
        // The guard ends before wb does, so the newcomer's destructor runs without the lock.
        if (!inserted) return;
        it->second = std::move(wb);
      }
      // Called once the whiteboard is in the map and the lock is released, so events for its id
      // can already find it while it opens.
      raw->OnLocalOpen();
      return;
    }
    case kWBOpCloseAll: {
      std::vector<WBContainer*> boards;
      {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The pointers are copied so that OnLocalClose runs without the lock. The map goes on
        // owning the whiteboards until the removal that follows.
        for (auto& [id, wb] : whiteboards_) boards.push_back(wb.get());
      }
      for (WBContainer* wb : boards) wb->OnLocalClose();
      RemoveAllWBContainer();
      return;
    }
    default:
      break;
  }

  // Null when the id is unknown. If Close for whiteboard 7 has run and a SetCurPage for 7 comes
  // after it, the second operation finds nothing and has no effect.
  WBContainer* wb = Find(number);
  switch (code) {
    case kWBOpClose:
      if (wb != nullptr) {
        // The whiteboard does its own closing while it is still in the map; only then is it
        // removed and freed.
        wb->OnLocalClose();
        RemoveWBContainer(number);
      }
      return;
    case kWBOpUploadDocument:
      if (wb != nullptr) wb->OnLocalUploadDocument(small);
      return;
    case kWBOpSetBkColorIndex:
      if (wb != nullptr) wb->OnLocalSetBkColorIndex(static_cast<int32_t>(small));
      return;
    case kWBOpSetCurPage:
      if (wb != nullptr) wb->OnLocalSetCurPage(static_cast<int32_t>(small));
      return;
    case kWBOpSetCurZoom:
      if (wb != nullptr) wb->OnLocalSetCurZoom(static_cast<int32_t>(small));
      return;
    case kWBOpSetRotateAngle:
      if (wb != nullptr) wb->OnLocalSetRotateAngle(small);
      return;
    case kWBOpSetScroll:
      if (wb != nullptr) wb->OnLocalSetScroll(UnpackPoint(msg.data));
      return;
    case kWBOpSetActive:
      if (wb != nullptr) wb->OnLocalSetActive(small);
      return;
    case kWBOpSetIndicator:
      if (wb != nullptr) wb->OnLocalSetIndicator(UnpackPoint(msg.data));
      return;
    case kWBOpAddObject: {
      auto* obj = static_cast<WBGraphicsObj*>(msg.data);
      if (obj == nullptr) return;
      // The whiteboard takes the object (and frees it when its page does
      // not keep it); without a whiteboard it is freed here.
      if (wb != nullptr) {
        // The raw pointer is handed over for good, so it must not be deleted here as well.
        wb->OnLocalAddObject(PageOf(msg), obj);
      } else {
        delete obj;
      }
      return;
    }
    case kWBOpModifyObject: {
      // Unlike in the add case the whiteboard only borrows the object; the unique_ptr frees it
      // afterwards, also when the id is unknown.
      std::unique_ptr<WBGraphicsObj> obj(static_cast<WBGraphicsObj*>(msg.data));
      if (obj != nullptr && wb != nullptr) wb->OnLocalModifyObject(PageOf(msg), obj.get());
      return;
    }
    case kWBOpDelObject:
      if (wb != nullptr) wb->OnLocalDelObject(PageOf(msg), small);
      return;
    default:
      // Unknown codes carry nothing of ours.
      return;
  }
}

}  // namespace multiwhiteboard
