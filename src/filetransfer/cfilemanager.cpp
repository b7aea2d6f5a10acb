/*
 * Keeps a list of uploads and downloads and takes each from a server request to a finished
 * transfer, giving the caller one numeric id per file. A start call adds an item and writes a
 * request on the session; the reply handler stores the check code and server address and starts
 * the transfer in fileMP_. Callbacks from the session and from transfers queue records, which a
 * relay thread passes to the UI thread, where OnMsg handles them. itemLock_ guards the items, and
 * a sessionId_ of 0 means no session. Initialize must come before Login, and Login before a file
 * is started.
 */
#include "filetransfer/cfilemanager.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <new>

#include "filetransfer/cfilemp.h"
#include "filetransfer/filetransferlog.h"
#include "filetransfer/jpegsize.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/textutil.h"
#include "framework/wtime.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"

namespace {

// Marks an item without a remembered sub-file request, so that index 0 stays usable as a real one.
constexpr uint32_t kNoPendingIndex = 0xFFFFFFFFu;
// Notify packs the file id into the low 16 bits of its parameter, so a larger id would reach the
// requester cut short.
constexpr uint32_t kMaxFileId = 0xFFFF;
// Pictures larger than this are not opened to read their size.
constexpr uint64_t kMaxPictureBytes = 100000000;

ModuleLogRegistration g_moduleLog("filemanager", &g_fileManagerLog);

// Returns an empty string both for empty input and for a failed conversion. The buffer allows four
// bytes per wide character plus the zero, then shrinks to the real length: one character that
// needs two bytes starts with 5 and ends with 2.
std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  std::string out(wide.size() * 4 + 1, '\0');
  if (WBASELIB::WideToUtf8(wide.c_str(), out.data(), static_cast<int>(out.size())) == 0) return std::string();
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Copies wide text into a fixed field, at most chars - 1 characters and a zero.
void CopyWide(wchar_t* field, size_t chars, const wchar_t* text) {
  // chars must be at least 1, or chars - 1 would wrap. A null text leaves an empty field.
  const size_t n = text == nullptr ? 0 : wcsnlen(text, chars - 1);
  if (n > 0) std::wmemcpy(field, text, n);
  field[n] = 0;
}

// The byte version of CopyWide, with the same rule that size is at least 1. A field of 8 takes at
// most 7 bytes of a longer text and the zero.
void CopyNarrow(char* field, size_t size, const char* text) {
  const size_t n = text == nullptr ? 0 : strnlen(text, size - 1);
  if (n > 0) std::memcpy(field, text, n);
  field[n] = 0;
}

}  // namespace

void FileManagerModuleFrameworkReleased(IComponentFactory* factory) {
  g_moduleLog.Release(factory);
}

// ------------------------------------------------------------ ids and codes

uint32_t FileIdCounter::Take(const std::function<bool(uint32_t)>& inUse) {
  // The number of tries equals the number of ids, so a full round looks at each id once. After
  // 65535 the counter holds 65536 and the next call wraps it to 1; ids in use are skipped. The
  // answer 0 means that all are taken, which is why 0 is not handed out as an id.
  for (uint32_t tries = 0; tries < kMaxFileId; ++tries) {
    if (next_ == 0 || next_ > kMaxFileId) next_ = 1;
    const uint32_t id = next_++;
    if (!inUse(id)) return id;
  }
  return 0;
}

// Folds the server's result codes into the states GetFileState reports. Several codes share a
// state, such as 0x1003 and 0x2005, which both give 9, and an unlisted code gives 1. RetryFile
// reads these states for an item without a transfer, where 9 means asking the server again from
// the start.
uint32_t FileManagerResultToState(uint32_t result) {
  switch (result) {
    case 0: return 0;
    case 0x1003: return 9;
    case 0x1005: return 11;
    case 0x1007: return 8;
    case 0x2001: return 13;
    case 0x2005: return 9;
    case 0x2006: return 7;
    case 0x2101: case 0x2102: case 0x2103: case 0x2104: case 0x2107:
    case 0x2108: case 0x210A: case 0x210B: case 0x210C: case 0x211D:
      return 10;
    default: return 1;
  }
}

// ------------------------------------------------------------ life cycle

FRAMEWORKSDK::INonDelegatingUnknown* CFileManager::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                                  HRESULT* result) {
  if (factory == nullptr) {
    if (result != nullptr) *result = E_FAIL;
    return nullptr;
  }
  g_moduleLog.Ensure(factory);
  // The nothrow form turns a failed allocation into E_OUTOFMEMORY and a null return instead of an
  // exception. The result pointer is optional.
  auto* object = new (std::nothrow) CFileManager(outer, factory);
  if (result != nullptr) *result = object != nullptr ? S_OK : E_OUTOFMEMORY;
  return object;
}

CFileManager::CFileManager(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("FileManager", outer, factory) {
  // Records are allocated from msgPool_ and travel through msgQueue_, so the queue must know the
  // pool before the first record is posted.
  msgQueue_.SetAllocator(&msgPool_);
  if (factory != nullptr) relay_ = CreateUIThreadMsgHandler(static_cast<MsgHandler*>(this));
}

// Logout comes first: it stops the relay thread, which posts to relay_, and stops the transfers
// while fileMP_ is still held.
CFileManager::~CFileManager() {
  FILEMGR_LOG("CFileManager::~CFileManager.\n");
  Logout();
  if (fileMP_ != nullptr) fileMP_->Release();
  fileMP_ = nullptr;
  if (sessionManager_ != nullptr) sessionManager_->Release();
  sessionManager_ = nullptr;
  DestroyUIThreadMsgHandler(relay_);
  // Callbacks may have queued records after Logout emptied the queue, so it is drained once more
  // to return them to the pool.
  DrainQueue();
}

HRESULT CFileManager::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IFileManager) return GetInterface(static_cast<IFileManager*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

// May be called again: the two folders are replaced, while a session manager or transfer component
// already obtained is kept. A failure halfway therefore leaves what was obtained for the next
// attempt. Null arguments give E_POINTER, empty folder names E_FAIL.
HRESULT CFileManager::Initialize(IUnknown* sessionSource, const char* sendStagingDir, const char* recvStagingDir) {
  if (sessionSource == nullptr || sendStagingDir == nullptr || recvStagingDir == nullptr) return E_POINTER;
  if (*sendStagingDir == 0 || *recvStagingDir == 0) return E_FAIL;
  sendStagingDir_ = sendStagingDir;
  recvStagingDir_ = recvStagingDir;
  if (sessionManager_ == nullptr) {
    void* out = nullptr;
    const HRESULT hr = sessionSource->QueryInterface(IID_ISessionManager2, &out);
    if (FAILED(hr) || out == nullptr) return FAILED(hr) ? hr : E_FAIL;
    sessionManager_ = static_cast<ISessionManager2*>(out);
  }
  if (fileMP_ == nullptr) {
    IComponentFactory* factory = GetContext();
    if (factory == nullptr) return E_UNEXPECTED;
    void* out = nullptr;
    const HRESULT hr = factory->CreateComponent(CLSID_FileMP2, IID_IFileMP2, nullptr, &out);
    if (FAILED(hr) || out == nullptr) return FAILED(hr) ? hr : E_FAIL;
    fileMP_ = static_cast<IFileMP2*>(out);
  }
  // The settings are optional. Without a configuration center requestTimeoutMs_ keeps its value
  // and initialisation goes on.
  if (IComponentFactory* factory = GetContext()) {
    void* config = nullptr;
    if (SUCCEEDED(factory->QueryInterface(IID_IConfigCenter, &config)) && config != nullptr) {
      requestTimeoutMs_ = ReadFileTransferSettings(static_cast<IConfigCenter*>(config)).stallTimeoutMs;
      static_cast<IConfigCenter*>(config)->Release();
    }
  }
  return fileMP_->Initialize(sessionManager_);
}

// Builds the callback registration for sessions and transfers alike; msgId tells them apart when
// NotifyCallback gets them back. The user field is a plain pointer to this object, so callbacks
// must have ended before it is destroyed.
WBASE_NOTIFY CFileManager::OwnNotify(uint32_t msgId) {
  WBASE_NOTIFY notify{};
  notify.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&notify, &CFileManager::NotifyCallback);
  notify.msgId = msgId;
  notify.user = this;
  return notify;
}

// Starts the login and returns before it is decided. S_OK says that a session is being created;
// the outcome arrives later through the owner's OnLoginResult, after SESSION_EVENT_CREATED has
// sent the login request with the values stored here.
HRESULT CFileManager::Login(uint16_t serverAppId, const char* addrLink, const char* roomNodeId, int32_t terminalType,
                            int32_t roomId, int32_t loginNameType, const char* userNodeId, const wchar_t* userName,
                            const char* userPassword, const char* roomPassword, IFileListNotify* owner) {
  // A second Login during a session changes nothing, neither the owner nor the stored values.
  if (sessionId_ != 0) return S_OK;
  if (sessionManager_ == nullptr) return E_UNEXPECTED;
  if (addrLink == nullptr || roomNodeId == nullptr || userNodeId == nullptr || userName == nullptr) return E_POINTER;
  // The relay must run before the session exists, because the session's events reach OnMsg through
  // it.
  StartThread();
  // The session's first events may reach the main thread before
  // CreateSession has handed back the id (Login called on another thread):
  // they wait for the login's values and the id, or "created" would be
  // dropped as another session's and no login would ever be sent.
  std::lock_guard<std::mutex> setup(sessionSetupLock_);
  serverAppId_ = serverAppId;
  addrLink_ = addrLink;
  roomNodeId_ = roomNodeId;
  terminalType_ = terminalType;
  roomId_ = roomId;
  loginNameType_ = loginNameType;
  userNodeId_ = userNodeId;
  userName_ = userName;
  // The flag keeps a missing password distinct from an empty one, since the string alone would be
  // empty in both cases. The login request later gets null for a missing one.
  hasUserPassword_ = userPassword != nullptr;
  userPassword_ = hasUserPassword_ ? userPassword : "";
  hasRoomPassword_ = roomPassword != nullptr;
  roomPassword_ = hasRoomPassword_ ? roomPassword : "";
  owner_ = owner;
  FILEMGR_LOG("CFileManager::Login :%p.\n", static_cast<void*>(owner));
  processor_.Init(sessionManager_, this);
  FILEMGR_LOG("FileManager:CreateSession.svradd:%s..\n", addrLink);
  const WBASE_NOTIFY notify = OwnNotify(FILEMGR_MSG_SESSION);
  sessionId_ = sessionManager_->CreateSession(addrLink, 0, serverAppId, &notify);
  return sessionId_ != 0 ? S_OK : E_FAIL;
}

// The order matters. The relay stops first, so no further records go to the UI thread, then the
// queue and the items are cleared. The logout request is written while the session is still open
// and its id known, and the id is cleared last. Without a session the cleaning up still happens,
// as the destructor needs.
HRESULT CFileManager::Logout() {
  StopRelay();
  DrainQueue();
  {
    WBASELIB::WAutoLock guard(&itemLock_);
    fileIds_.Reset();
    for (FileItem& item : items_) StopTransfer(&item);
    items_.clear();
  }
  if (sessionId_ != 0 && sessionManager_ != nullptr) {
    processor_.WriteLogoutReq(sessionId_);
    sessionManager_->CloseSession(sessionId_);
  }
  sessionId_ = 0;
  processor_.ReleaseCodec();
  owner_ = nullptr;
  return S_OK;
}

// ------------------------------------------------------------ the relay

bool CFileManager::NotifyCallback(uint32_t msgId, uint32_t event, uint64_t param, uint64_t, void* user) {
  auto* self = static_cast<CFileManager*>(user);
  if (self == nullptr) return false;
  if (msgId == FILEMGR_MSG_SESSION) {
    FILEMGR_LOG("FileManagerNotify Add:%d,%d..\n", static_cast<int>(event), static_cast<int>(param));
  } else if (msgId != FILEMGR_MSG_FILEMP) {
    return false;
  }
  self->Enqueue(msgId, event, param);
  return true;
}

// The record belongs to the pool and goes back to it in OnMsg, in DrainQueue, or here when posting
// fails. With no record to be had the event is dropped.
void CFileManager::Enqueue(uint32_t msgId, uint64_t wParam, uint64_t lParam) {
  HandlerMsg* record = msgPool_.Alloc();
  if (record == nullptr) return;
  record->id = msgId;
  record->type = wParam;
  record->value = lParam;
  record->data = nullptr;
  if (!msgQueue_.PostMsg(record)) msgPool_.Free(record);
}

void CFileManager::DrainQueue() {
  while (HandlerMsg* record = msgQueue_.GetMsg(0)) {
    // wake_ is a member and not from the pool, so it must not be freed there.
    if (record != &wake_) msgPool_.Free(record);
  }
}

// Posts wake_ after the stop flag is set, so that a thread waiting in GetMsg returns at once, sees
// the flag and leaves instead of sitting out its wait.
void CFileManager::SignalStop() {
  const bool running = IsRunning();
  WThread::SignalStop();
  if (running) msgQueue_.PostMsg(&wake_);
}

void CFileManager::StopRelay() {
  if (IsRunning()) StopThread();
}

uint32_t CFileManager::ThreadProcEx() {
  FILEMGR_LOG("FileManager:ThreadProcEx.begin.\n");
  while (!IsStopping()) {
    // The limited wait doubles as a timer. When it ends empty and requestsWaiting_ is set, a check
    // record is sent in place of an event, so a steady flow of events postpones the check until
    // the queue has a quiet spell.
    HandlerMsg* record = msgQueue_.GetMsg(1000);
    if (record == nullptr && requestsWaiting_) {
      // Unanswered download requests are looked at on the main thread.
      record = msgPool_.Alloc();
      if (record == nullptr) continue;
      record->id = FILEMGR_MSG_CHECK;
      record->type = 0;
      record->value = 0;
      record->data = nullptr;
    }
    // wake_ has done its work by ending the wait and must not reach OnMsg, which would free it
    // into the pool.
    if (record == nullptr || record == &wake_) continue;
    // From here the record belongs to OnMsg, which frees it.
    PostToUIThread(relay_, record);
  }
  return 0;
}

// Runs on the UI thread for each relayed record. msg must be a record from msgPool_, since it is
// freed at the end and must not be touched afterwards.
int CFileManager::OnMsg(HandlerMsg& msg) {
  HandlerMsg* record = &msg;
  if (msg.id == FILEMGR_MSG_FILEMP) {
    // The value holds two 16-bit halves, the transfer id below and an extra word above: 0x00030012
    // means transfer 0x12 with extra word 3.
    ProcessFileMPNotify(static_cast<uint32_t>(msg.type), static_cast<uint32_t>(msg.value & 0xFFFF),
                        static_cast<uint32_t>((msg.value >> 16) & 0xFFFF));
  } else if (msg.id == FILEMGR_MSG_CHECK) {
    FailWaitingRequests(false);
  } else if (msg.id == FILEMGR_MSG_SESSION && sessionManager_ != nullptr) {
    const uint16_t sid = static_cast<uint16_t>(msg.value & 0xFFFF);
    // A login still creating its session on another thread is waited for.
    { std::lock_guard<std::mutex> setup(sessionSetupLock_); }
    // The record says only that the session has events; the events are fetched here until none is
    // left. One record may thus use up the events of several, and the later ones find nothing. The
    // setup lock is already released, so an owner called from here can call Login without blocking
    // on it.
    while (SESSION_EVENT2* event = sessionManager_->GetSessionEvent(sid)) {
      ProcessSessionEvent(event, sid);
      sessionManager_->ReleaseSessionEvent(sid, event);
    }
  }
  msgPool_.Free(record);
  return 1;
}

// Turns session events into the next login step, into failure reports or into message parsing. The
// caller keeps ownership of the event and releases it afterwards.
void CFileManager::ProcessSessionEvent(SESSION_EVENT2* event, uint16_t sid) {
  if (event == nullptr) {
    FILEMGR_LOG("FileManager:ProcessSessionEvent pEvent == NULL\n");
    return;
  }
  // Events of a session this login no longer uses change nothing.
  if (sid != sessionId_ || sid == 0) return;
  switch (event->event) {
    case SESSION_EVENT_CREATED:
      FILEMGR_LOG("FileManager:ProcessSessionEvent SESSION_EVENT_CREATED:%s,%u. .\n", roomNodeId_.c_str(),
                  static_cast<unsigned>(roomId_));
      processor_.WriteLoginReq(roomNodeId_.c_str(), terminalType_, roomId_, loginNameType_, userNodeId_.c_str(),
                               userName_.c_str(), hasUserPassword_ ? userPassword_.c_str() : nullptr,
                               hasRoomPassword_ ? roomPassword_.c_str() : nullptr, sessionId_);
      break;
    case SESSION_EVENT_CREATE_FAILED:
    // Both cases end the session alike and differ in the code for the owner: 2 when it could not
    // be created, 3 when it was closed later.
    case SESSION_EVENT_CLOSED: {
      const bool failed = event->event == SESSION_EVENT_CREATE_FAILED;
      FILEMGR_LOG(failed ? "FileManager:ProcessSessionEvent SESSION_EVENT_CREATEFAIL. .\n"
                         : "FileManager:ProcessSessionEvent SESSION_EVENT_CLOSED. .\n");
      // Cleared before the session is closed and the owner is told. Later events with this sid are
      // then ignored, and the owner may call Login again from its callback, which would return
      // early on a nonzero id.
      sessionId_ = 0;
      sessionManager_->CloseSession(sid);
      // No reply can come any more to what was asked on it.
      FailWaitingRequests(true);
      if (owner_ != nullptr) owner_->OnLoginResult(userId_, right_, saveAllowed_ != 0, failed ? 2 : 3);
      break;
    }
    case SESSION_EVENT_DATA:
      FILEMGR_LOG("FileManager:ProcessSessionEvent SESSION_EVENT_DATA. .\n");
      processor_.ProcessMsg(event->data, event->length);
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------ items

CFileManager::FileItem* CFileManager::FindById(uint32_t fileId) {
  for (FileItem& item : items_) {
    if (item.dwFileID == fileId) return &item;
  }
  return nullptr;
}

// The same GUID can stand in the list as an upload and as a download, so a caller can limit the
// search to one direction. With both flags false the first match of either kind is taken.
CFileManager::FileItem* CFileManager::FindByGuid(const GUID& guid, bool uploadsOnly, bool downloadsOnly) {
  for (FileItem& item : items_) {
    if (uploadsOnly && !item.bSending) continue;
    if (downloadsOnly && item.bSending) continue;
    if (item.info.guidFile == guid) return &item;
  }
  return nullptr;
}

// Transfer events carry the low 16 bits of the transfer's id.
CFileManager::FileItem* CFileManager::FindByTransfer(uint32_t transferId) {
  for (FileItem& item : items_) {
    if (item.dwFileMPID != 0 && (item.dwFileMPID & 0xFFFF) == transferId) return &item;
  }
  return nullptr;
}

// Sets the out pointer even when the answer is false. TransferSubFile relies on this: null means
// an unknown file, non-null a known file whose transfer has not started.
bool CFileManager::ItemWithTransfer(uint32_t fileId, FileItem** out) {
  FileItem* item = FindById(fileId);
  *out = item;
  return item != nullptr && item->dwFileMPID != 0 && fileMP_ != nullptr;
}

uint32_t CFileManager::TakeFileId() {
  return fileIds_.Take([this](uint32_t id) { return FindById(id) != nullptr; });
}

// Reports to the requester given at the start of the file, with the file id in the low 16 bits and
// the extra word above: file 5 with extra word 2 gives 0x20005. An item without a callback
// function is passed over silently. The callers hold itemLock_ during delivery.
void CFileManager::Notify(FileItem* item, uint32_t event, uint16_t hiword) {
  if (item->requester.kind != WBASE_NOTIFY_FUNCTION) return;
  const uint64_t lParam = (static_cast<uint64_t>(hiword) << 16) | (item->dwFileID & 0xFFFF);
  FILEMGR_LOG("CFileManager::Notify dwEvent:%u,wHiwordParam:%u,pItem->dwFileID:%d,lParam:%u.\n", event,
              static_cast<unsigned>(hiword), static_cast<int>(item->dwFileID), static_cast<unsigned>(lParam));
  WBASELIB::DeliverNotify(item->requester, event, lParam);
}

// Ends download requests that got no reply. With all set, after a lost session, it takes each
// waiting one; otherwise only those older than requestTimeoutMs_, where a limit of 0 means no
// limit.
void CFileManager::FailWaitingRequests(bool all) {
  WBASELIB::WAutoLock guard(&itemLock_);
  const uint32_t now = WBASELIB::GetTickMs();
  bool waiting = false;
  for (FileItem& item : items_) {
    // A tick of 0 means that the item waits for nothing.
    if (item.requestTick == 0) continue;
    // The unsigned subtraction survives a wrap of the tick counter: a request at 0xFFFFFF9C
    // checked at 100 is 200 ms old.
    if (!all && (requestTimeoutMs_ == 0 || now - item.requestTick < requestTimeoutMs_)) {
      waiting = true;
      continue;
    }
    FILEMGR_LOG("CFileManager::FailWaitingRequests FileID:%d.\n", static_cast<int>(item.dwFileID));
    item.requestTick = 0;
    item.dwState = FILEMP_ERROR_SESSION_CLOSED;
    // Lets GetFileErrorDetail tell a time-out from a lost session, since both set the same state.
    item.errorDetail = all ? 0 : ETIMEDOUT;
    Notify(&item, FILEMP_EVENT_FAILED, 0);
  }
  // Recomputed from the whole list, so the relay thread stops sending checks once no request is
  // open.
  requestsWaiting_ = waiting;
}

void CFileManager::StopTransfer(FileItem* item) {
  if (item->dwFileMPID != 0 && fileMP_ != nullptr) fileMP_->StopFile(item->dwFileMPID);
  // With the id cleared, late events of the stopped transfer no longer find this item.
  item->dwFileMPID = 0;
}

// ------------------------------------------------------------ list commands

HRESULT CFileManager::AddDir(const GUID* dirGuid, const GUID* parentGuid, const wchar_t* displayName) {
  // Null arguments are ignored with S_OK, even without a session.
  if (dirGuid == nullptr || parentGuid == nullptr || displayName == nullptr) return S_OK;
  if (sessionId_ == 0) return E_FAIL;
  FileListItem dir;
  // Clears the whole record first, so the fields not set below go out as zero.
  std::memset(&dir, 0, sizeof(dir));
  dir.guidFile = *dirGuid;
  dir.guidParent = *parentGuid;
  CopyWide(dir.strFileDisplayName, 1040, displayName);
  dir.dwCreatorID = userId_;
  dir.wFileType = 0;
  dir.wFileServerAppID = serverAppId_;
  processor_.WriteAddDirReq(dir, sessionId_);
  return S_OK;
}

HRESULT CFileManager::DeleteDir(const GUID* dirGuid) {
  if (dirGuid == nullptr) return S_OK;
  if (sessionId_ == 0) return E_FAIL;
  processor_.WriteDeleteDirReq(*dirGuid, sessionId_);
  return S_OK;
}

// Drops the local item and its transfer first, then asks the server to delete. The request goes
// out even if the file has no item here, since it may be known from the server's list alone.
HRESULT CFileManager::DeleteFile(const GUID* fileGuid) {
  if (fileGuid == nullptr) return E_POINTER;
  if (sessionId_ == 0) return E_FAIL;
  {
    WBASELIB::WAutoLock guard(&itemLock_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->info.guidFile == *fileGuid) {
        StopTransfer(&*it);
        items_.erase(it);
        break;
      }
    }
  }
  processor_.WriteDeleteFileReq(*fileGuid, sessionId_);
  return S_OK;
}

HRESULT CFileManager::RenameFile(const GUID* fileGuid, const wchar_t* displayName) {
  if (fileGuid == nullptr) return E_POINTER;
  if (sessionId_ == 0) return E_FAIL;
  processor_.WriteRenameFileReq(*fileGuid, displayName, sessionId_);
  return S_OK;
}

HRESULT CFileManager::MoveFile(const GUID* fileGuid, const GUID* parentGuid) {
  if (fileGuid == nullptr || parentGuid == nullptr) return E_POINTER;
  if (sessionId_ == 0) return E_FAIL;
  processor_.WriteMoveFileReq(*fileGuid, *parentGuid, sessionId_);
  return S_OK;
}

HRESULT CFileManager::QueryFileList() {
  if (sessionId_ == 0) return E_FAIL;
  processor_.WriteQueryFileListReq(sessionId_);
  return S_OK;
}

// Changes nothing despite its name; it returns the flag that OnLoginRep stored.
uint8_t CFileManager::EnableSaveFileInServer() { return saveAllowed_; }

// ------------------------------------------------------------ uploads

uint32_t CFileManager::StartSendFile(const GUID* fileGuid, const wchar_t* localPath, const wchar_t* mainFileName,
                                     const WBASE_NOTIFY* requester) {
  FILEMGR_LOG("CFileManager::StartSendFile.\n");
  if (fileGuid == nullptr || localPath == nullptr || sessionId_ == 0) return 0;
  FileItem item;
  item.info.guidFile = *fileGuid;
  return CommonStartSend(&item, nullptr, localPath, mainFileName, requester);
}

uint32_t CFileManager::StartSendFile2(const FileListItem* record, const wchar_t* localPath,
                                      const wchar_t* mainFileName, const WBASE_NOTIFY* requester) {
  FILEMGR_LOG("CFileManager::StartSendFile2.\n");
  // Needs the save right from the login, because this form asks for the file to be kept in the
  // server's list.
  if (record == nullptr || localPath == nullptr || sessionId_ == 0 || saveAllowed_ == 0) return 0;
  FileItem item;
  item.info = *record;
  item.bSaveInServer = 1;
  // Kept apart from info, because a nonzero count given by the caller takes precedence over the
  // transfer's own count when the upload ends.
  item.subFileCount = record->wSubFileCount;
  return CommonStartSend(&item, nullptr, localPath, mainFileName, requester);
}

uint32_t CFileManager::StartSendFile3(const GUID* fileGuid, const GUID* parentGuid, const wchar_t* localPath,
                                      const wchar_t* displayName, int keepInList, const char* convertFormat,
                                      uint32_t convertDPIQuality, const WBASE_NOTIFY* requester) {
  FILEMGR_LOG("CFileManager::StartSendFile3.\n");
  // The conversion needs a format and a quality of at most 1000, which also keeps the cast to 16
  // bits below free of loss.
  if (fileGuid == nullptr || localPath == nullptr || displayName == nullptr || convertFormat == nullptr ||
      *convertFormat == 0 || convertDPIQuality > 1000 || sessionId_ == 0) {
    return 0;
  }
  FileItem item;
  item.bNeedConvert = 1;
  item.bSaveInServer = keepInList != 0 ? 1 : 0;
  item.info.guidFile = *fileGuid;
  if (parentGuid != nullptr) item.info.guidParent = *parentGuid;
  CopyWide(item.info.strFileDisplayName, 1040, displayName);
  FILEMGR_LOG("CFileManager::StartSendFile3 wszFileDisplayName=%s.\n",
              ToUtf8(item.info.strFileDisplayName).c_str());
  item.strConvertFormat = convertFormat;
  item.wConvertDPIQuality = static_cast<uint16_t>(convertDPIQuality);
  // Without a main file name DescribeLocal refuses a folder, so a conversion takes a single
  // regular file.
  return CommonStartSend(&item, nullptr, localPath, nullptr, requester);
}

// Checks that the local path can be sent and fills size, picture size, name and extension from it.
// A folder is described by its main file. Names and picture size are filled only where still
// empty, so values from the caller's record or an earlier try stay.
bool CFileManager::DescribeLocal(FileItem* item) {
  std::string path = ToUtf8(item->strLocalPath);
  if (path.size() >= 4096) path.resize(4095);
  FILEMGR_LOG("CFileManager::StartSendFile [%s].\n", path.c_str());
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return false;
  std::string file;
  if (S_ISREG(st.st_mode)) {
    FILEMGR_LOG("CFileManager::StartSendFile [S_ISREG].\n");
    // An empty file is not sent.
    if (st.st_size <= 0) return false;
    file = path;
  } else if (S_ISDIR(st.st_mode)) {
    FILEMGR_LOG("CFileManager::StartSendFile [S_ISDIR].\n");
    // A folder without a main file has nothing to describe it.
    if (item->strMainFile.empty()) return false;
    file = path;
    if (file.back() != '/') file += '/';
    file += ToUtf8(item->strMainFile);
    // Overwrites st, so the size and the folder test below refer to the main file and no longer to
    // the folder.
    if (stat(file.c_str(), &st) != 0) return false;
  } else {
    return false;
  }
  // The file that describes the upload: a folder cannot.
  if (S_ISDIR(st.st_mode)) return false;
  // The name is whatever follows the last slash, so a bare name such as a.jpg without a folder
  // part is refused.
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return false;
  FileListItem& info = item->info;
  info.dwFileSize = static_cast<uint32_t>(st.st_size);
  if (static_cast<uint64_t>(st.st_size) <= kMaxPictureBytes && info.wFileWidth == 0 && info.wFileHeight == 0) {
    uint32_t width = 0;
    uint32_t height = 0;
    ReadJpegSize(file.c_str(), &width, &height);
    info.wFileWidth = static_cast<uint16_t>(width);
    info.wFileHeight = static_cast<uint16_t>(height);
  }
  wchar_t wideName[1040] = {};
  WBASELIB::Utf8ToWide(file.c_str() + slash + 1, wideName, 1039);
  wideName[1039] = 0;
  std::wstring name(wideName);
  const size_t dot = name.rfind(L'.');
  if (info.strFileExName[0] == 0 && dot != std::wstring::npos) {
    // The extension runs from the last dot, holds at most 15 characters and is stored in capitals:
    // shot.final.jpeg gives the extension JPEG and the name shot.final.
    std::wstring ext = name.substr(dot + 1, 15);
    for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    CopyWide(info.strFileExName, 16, ext.c_str());
  }
  if (info.strFileName[0] == 0) {
    CopyWide(info.strFileName, 1040, (dot == std::wstring::npos ? name : name.substr(0, dot)).c_str());
  }
  return true;
}

// Exactly one of fresh and restart is set. A fresh item is moved from the caller's stack into
// items_ under a new id; a restart reuses the listed item with its paths, requester and id. A
// return of 0 means that no request was sent.
uint32_t CFileManager::CommonStartSend(FileItem* fresh, FileItem* restart, const wchar_t* localPath,
                                       const wchar_t* mainFileName, const WBASE_NOTIFY* requester) {
  FileItem* item = restart != nullptr ? restart : fresh;
  if (restart == nullptr) {
    item->strLocalPath = localPath != nullptr ? localPath : L"";
    item->strMainFile = mainFileName != nullptr ? mainFileName : L"";
    if (requester != nullptr) item->requester = *requester;
  }
  item->info.dwCreatorID = userId_;
  item->bSending = 1;
  // Comes before the item is listed, so a file that cannot be read leaves no entry behind.
  bool described = DescribeLocal(item);
  FILEMGR_LOG("CFileManager::StartSendFile [%d].\n", described ? 1 : 0);
  if (!described) return 0;
  if (item->info.strFileDisplayName[0] == 0) CopyWide(item->info.strFileDisplayName, 1040, item->info.strFileName);
  // Drops a sub-file request remembered from an earlier try, which StartTransfer would otherwise
  // replay.
  item->pendingIndex = kNoPendingIndex;
  uint32_t fileId = 0;
  FileListItem request;
  std::string format;
  uint16_t quality = 0;
  bool save = false;
  bool convert = false;
  {
    WBASELIB::WAutoLock guard(&itemLock_);
    if (restart == nullptr) {
      fileId = TakeFileId();
      if (fileId == 0) return 0;
      fresh->dwFileID = fileId;
      items_.push_back(std::move(*fresh));
      // fresh has been moved from, so the code goes on with the stored item.
      item = &items_.back();
    } else {
      fileId = restart->dwFileID;
    }
    // The request is written from copies after the lock is released, as another thread may erase
    // the item by then.
    request = item->info;
    format = item->strConvertFormat;
    quality = item->wConvertDPIQuality;
    save = item->bSaveInServer != 0;
    convert = item->bNeedConvert != 0;
  }
  processor_.WriteSendFileReq(request.guidFile, request.strFileExName, request.dwFileSize, save, convert,
                              convert ? format.c_str() : nullptr, quality, sessionId_);
  return fileId;
}

bool CFileManager::OnSendFileRep(const GUID& fileGuid, uint16_t result, uint32_t checkCode, uint16_t serverAppId,
                                 const char* addrLink) {
  FILEMGR_LOG("CFileManager::OnSendFileRep\n");
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = FindByGuid(fileGuid);
  // The upload may have been cancelled while the reply was on its way, so an unknown GUID is no
  // error.
  if (item == nullptr) return true;
  // 0x2008 is treated as success: the file needs no transfer, and the item finishes further down.
  if (result != 0 && result != 0x2008) {
    FILEMGR_LOG("CFileManager::OnSendFileRep %u.\n", static_cast<unsigned>(result));
    item->dwState = FileManagerResultToState(result);
    // These three results are not listed in FileManagerResultToState and share state 1, so the
    // extra word is what tells the requester which one it was.
    const uint16_t hiword = result == 0x2114 ? 2 : result == 0x2009 ? 3 : result == 0x200A ? 4 : 0;
    Notify(item, FILEMP_EVENT_FAILED, hiword);
    return true;
  }
  item->info.dwCheckCode = checkCode;
  item->info.wFileServerAppID = serverAppId;
  if (addrLink != nullptr) CopyNarrow(item->info.strFileServerAddrLink, sizeof(item->info.strFileServerAddrLink), addrLink);
  // Sent once the server data is stored, so the requester can read it with GetFileServerInfo on
  // this event.
  Notify(item, FILEMP_EVENT_SERVERINFO, 0);
  if (result == 0x2008) {
    // The server holds the file already.
    Notify(item, FILEMP_EVENT_FINISHED, 0);
    return true;
  }
  StartTransfer(item);
  return true;
}

bool CFileManager::OnRecvFileRep(const GUID& fileGuid, uint16_t result, uint32_t checkCode, uint16_t serverAppId,
                                 const char* addrLink) {
  WBASELIB::WAutoLock guard(&itemLock_);
  // Looks at downloads only, since an upload of the same GUID may stand earlier in the list.
  FileItem* item = FindByGuid(fileGuid, false, true);
  if (item == nullptr) return true;
  // The answer has come, good or bad, so FailWaitingRequests must no longer time this item out.
  item->requestTick = 0;
  if (result != 0) {
    item->dwState = FileManagerResultToState(result);
    Notify(item, FILEMP_EVENT_FAILED, 0);
    return true;
  }
  item->info.dwCheckCode = checkCode;
  item->info.wFileServerAppID = serverAppId;
  if (addrLink != nullptr) CopyNarrow(item->info.strFileServerAddrLink, sizeof(item->info.strFileServerAddrLink), addrLink);
  StartTransfer(item);
  return true;
}

// Starts the item's transfer with the server data from the reply. The caller holds itemLock_, and
// this matters: an event that arrives before dwFileMPID is stored waits in ProcessFileMPNotify for
// the lock and then finds the item.
void CFileManager::StartTransfer(FileItem* item) {
  const WBASE_NOTIFY notify = OwnNotify(FILEMGR_MSG_FILEMP);
  uint32_t id = 0;
  if (fileMP_ != nullptr) {
    // A transfer left from an earlier try would go on sending events.
    StopTransfer(item);
    if (item->bSending) {
      id = fileMP_->StartSendFile(&item->info.guidFile, userId_, item->info.dwCheckCode, item->info.wFileServerAppID,
                                  item->info.strFileServerAddrLink, FILE_ENCRYPT_NONE, item->strLocalPath.c_str(),
                                  item->strMainFile.c_str(), sendStagingDir_.c_str(), &notify);
    } else {
      id = fileMP_->StartRecvFile(&item->info.guidFile, userId_, item->info.dwCheckCode, item->info.wFileServerAppID,
                                  item->info.strFileServerAddrLink, item->strLocalPath.c_str(),
                                  item->strRecvName.c_str(), item->bSkipExisting, recvStagingDir_.c_str(), &notify);
    }
  }
  // The component answers a refused argument with an error code, never an id.
  if (id == static_cast<uint32_t>(E_POINTER)) id = 0;
  item->dwFileMPID = id;
  if (id == 0) {
    if (item->bSending) FILEMGR_LOG("CFileManager::OnSendFileRep 0 == pItem->dwFileMPID.\n");
    // State 12 marks a transfer that could not be started or restarted; RetryFile sets it too.
    item->dwState = 12;
    Notify(item, FILEMP_EVENT_FAILED, 0);
    return;
  }
  // The size from the server's file list, if OnAddFile saw this GUID, is handed to the transfer.
  // The map key is the GUID's raw bytes, and the call has to follow the start because it needs the
  // transfer id.
  if (!item->bSending) {
    const auto listed =
        listedSizes_.find(std::string(reinterpret_cast<const char*>(&item->info.guidFile), sizeof(GUID)));
    if (listed != listedSizes_.end()) fileMP_->SetListedSize(id, listed->second);
  }
  // Replays the sub-file request that TransferSubFile remembered before the transfer existed, then
  // clears it so it goes out once.
  if (item->pendingIndex != kNoPendingIndex) {
    fileMP_->TransferSubFile(id, item->pendingIndex, item->pendingRange, item->pendingLimit);
    item->pendingIndex = kNoPendingIndex;
  }
}

// Answers the request to put an uploaded file on the server's list. A converted file reports the
// outcome as CONVERTSTATE, with 2 for added and 5 for refused, because its FINISHED event has
// marked just the end of the upload.
bool CFileManager::OnAddFileRep(const GUID& fileGuid, uint16_t result) {
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = FindByGuid(fileGuid);
  if (item == nullptr) return true;
  if (result == 0) {
    item->bDone = 1;
    if (item->bNeedConvert) {
      Notify(item, FILEMP_EVENT_CONVERTSTATE, 2);
    } else {
      Notify(item, FILEMP_EVENT_FINISHED, 0);
    }
    return true;
  }
  FILEMGR_LOG("FileManager::Add File Reponse,FileID:%d,Result = %d.\n", static_cast<int>(item->dwFileID),
              static_cast<int>(result));
  item->dwState = FileManagerResultToState(result);
  if (item->bNeedConvert) {
    Notify(item, FILEMP_EVENT_CONVERTSTATE, 5);
  } else {
    Notify(item, FILEMP_EVENT_FAILED, 0);
  }
  return true;
}

bool CFileManager::OnConvertFile(const FileConvertState& state) {
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = FindByGuid(state.guid);
  if (item == nullptr) return true;
  // Queued before the requester is notified, so that GetConvertState finds it. States are kept in
  // order of arrival, one notification for each.
  item->convertStates.push_back(state);
  // Status 2 on a file that is to be kept triggers the add request, filled with the size, check
  // code and address of the converted result. OnAddFileRep reports how it ends.
  if (state.dwConvertStatus == 2 && item->bNeedConvert && item->bSaveInServer) {
    FILEMGR_LOG("FileManager:OnConvertFile WriteAddFileReq :%d.\n", static_cast<int>(item->dwFileID));
    item->info.wFileWidth = static_cast<uint16_t>(state.dwFileWidth);
    item->info.wFileHeight = static_cast<uint16_t>(state.dwFileHeight);
    item->info.dwCheckCode = state.dwCheckCode;
    CopyNarrow(item->info.strFileServerAddrLink, sizeof(item->info.strFileServerAddrLink), state.strFileUrl);
    processor_.WriteAddFileReq(item->info, sessionId_);
  }
  Notify(item, FILEMP_EVENT_CONVERTSTATE, 1);
  return true;
}

// Passes transfer events on to the requester, except that FINISHED is handled by the kind of item.
// An upload to be kept holds the event back until the server has listed it, a converted one stops
// its transfer and reports, and the others are done.
void CFileManager::ProcessFileMPNotify(uint32_t event, uint32_t transferId, uint32_t hiword) {
  FILEMGR_LOG("CFileManager::ProcessFileMPNotify dwEvent:%u,wHiwordParam:%u,dwFileMPID:%d.\n", event, hiword,
              static_cast<int>(transferId));
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = FindByTransfer(transferId);
  if (item == nullptr) return;
  if (event == FILEMP_EVENT_FINISHED && item->bSending && item->bSaveInServer && !item->bNeedConvert) {
    FILEMGR_LOG("CFileManager::ProcessFileMPNotify FILEMP_EVENT_FINISHED 1 dwFileID:%d.\n",
                static_cast<int>(item->dwFileID));
    wchar_t url[256] = {};
    // The address, file count and size must be read while the transfer id is still valid.
    if (fileMP_->GetFileUrl(item->dwFileMPID, url, 256) == S_OK) CopyWide(item->info.strFileUrl, 512, url);
    item->info.wSubFileCount =
        item->subFileCount != 0 ? item->subFileCount
                                : static_cast<uint16_t>(fileMP_->GetSubFileCount(item->dwFileMPID));
    uint32_t total = 0;
    fileMP_->GetFileProgress(item->dwFileMPID, &total, nullptr);
    // Replaces the size from DescribeLocal, which for a folder covers the main file alone, with
    // the transfer's total.
    item->info.dwFileSize = total;
    // The reply 8803 ends the item.
    processor_.WriteAddFileReq(item->info, sessionId_);
    return;
  }
  if (event == FILEMP_EVENT_FINISHED && item->bNeedConvert) {
    FILEMGR_LOG("CFileManager::ProcessFileMPNotify FILEMP_EVENT_FINISHED 2 dwFileID:%d.\n",
                static_cast<int>(item->dwFileID));
    StopTransfer(item);
    Notify(item, event, 0);
    return;
  }
  if (event == FILEMP_EVENT_FINISHED) {
    item->bDone = 1;
    Notify(item, event, 0);
    return;
  }
  Notify(item, event, static_cast<uint16_t>(hiword));
}

HRESULT CFileManager::GetFileServerInfo(uint32_t fileId, uint32_t* checkCode, uint16_t* serverAppId, char* addrLink,
                                        uint32_t addrLinkSize) {
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = FindById(fileId);
  if (item == nullptr) return E_FAIL;
  if (checkCode != nullptr) *checkCode = item->info.dwCheckCode;
  if (serverAppId != nullptr) *serverAppId = item->info.wFileServerAppID;
  if (addrLink != nullptr) {
    const size_t n = strnlen(item->info.strFileServerAddrLink, sizeof(item->info.strFileServerAddrLink));
    // The address is copied only if it fits with its zero: 20 characters need a buffer of 21.
    // Otherwise the buffer stays untouched, and the result is S_OK either way.
    if (n < addrLinkSize) {
      std::memcpy(addrLink, item->info.strFileServerAddrLink, n);
      addrLink[n] = 0;
    }
  }
  return S_OK;
}

HRESULT CFileManager::GetConvertState(uint32_t fileId, FileConvertState* state) {
  if (state == nullptr) return E_FAIL;
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = FindById(fileId);
  if (item == nullptr || item->convertStates.empty()) return E_FAIL;
  *state = item->convertStates.front();
  item->convertStates.pop_front();
  return S_OK;
}

// ------------------------------------------------------------ downloads

uint32_t CFileManager::StartRecvFile(const GUID* fileGuid, uint32_t checkCode, uint16_t serverAppId,
                                     const char* addrLink, const wchar_t* localFolder, const wchar_t* fileName,
                                     int skipExisting, const WBASE_NOTIFY* requester) {
  if (fileGuid == nullptr || addrLink == nullptr || localFolder == nullptr || requester == nullptr) {
    return static_cast<uint32_t>(E_POINTER);
  }
  if (fileMP_ == nullptr) return static_cast<uint32_t>(E_UNEXPECTED);
  if (sessionId_ == 0) return 0;
  FileItem item;
  item.bSending = 0;
  item.info.guidFile = *fileGuid;
  item.info.dwCheckCode = checkCode;
  item.info.wFileServerAppID = serverAppId;
  CopyNarrow(item.info.strFileServerAddrLink, sizeof(item.info.strFileServerAddrLink), addrLink);
  item.strLocalPath = localFolder;
  item.strRecvName = fileName != nullptr ? fileName : L"";
  item.bSkipExisting = skipExisting != 0 ? 1 : 0;
  item.requester = *requester;
  // The tick counter may read 0, which would mean that the item is not waiting, so it is raised to
  // 1.
  item.requestTick = std::max<uint32_t>(WBASELIB::GetTickMs(), 1);
  uint32_t fileId = 0;
  {
    WBASELIB::WAutoLock guard(&itemLock_);
    fileId = TakeFileId();
    if (fileId == 0) return 0;
    item.dwFileID = fileId;
    // The item is listed before the request is written, so that a quick reply finds it.
    items_.push_back(std::move(item));
    // Tells the relay thread to send time-out checks while its queue is quiet.
    requestsWaiting_ = true;
  }
  processor_.WriteRecvFileReq(*fileGuid, checkCode, serverAppId, addrLink, sessionId_);
  return fileId;
}

// ------------------------------------------------------------ transfer control

uint32_t CFileManager::GetSubFileCount(uint32_t fileId) {
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = nullptr;
  if (!ItemWithTransfer(fileId, &item)) return 0;
  return fileMP_->GetSubFileCount(item->dwFileMPID);
}

HRESULT CFileManager::GetSubFileInfo(uint32_t fileId, uint32_t index, FILEMP_SUBFILE_INFO* info) {
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = nullptr;
  if (!ItemWithTransfer(fileId, &item)) return E_FAIL;
  return fileMP_->GetSubFileInfo(item->dwFileMPID, index, info);
}

// Without a running transfer the request is remembered and E_FAIL returned, the same code as for
// an unknown file. A later call overwrites an earlier one that has not been sent.
HRESULT CFileManager::TransferSubFile(uint32_t fileId, uint32_t index, uint32_t range, int limitRange) {
  FILEMGR_LOG("FileManager::TransferSubFile..\n");
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = nullptr;
  if (ItemWithTransfer(fileId, &item)) return fileMP_->TransferSubFile(item->dwFileMPID, index, range, limitRange);
  if (item == nullptr) return E_FAIL;
  // Sent as soon as the transfer starts.
  item->pendingIndex = index;
  item->pendingRange = range;
  item->pendingLimit = limitRange != 0 ? 1 : 0;
  return E_FAIL;
}

// Chooses between asking the server again and restarting the existing transfer, depending on the
// last error code. An attempt that fails is reported by a FAILED event and not by the return
// value, and an unknown id is ignored with S_OK.
HRESULT CFileManager::RetryFile(uint32_t fileId) {
  if (sessionId_ == 0) return E_FAIL;
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = FindById(fileId);
  if (item == nullptr) return S_OK;
  // A download whose request went unanswered has no transfer: its own code.
  const uint32_t code = item->dwFileMPID == 0 ? item->dwState
                        : fileMP_ != nullptr  ? fileMP_->GetErrorCode(item->dwFileMPID)
                                              : 0;
  if (code == 2 || code == 3 || code == 9) {
    // The transfer never reached the server or lost it: ask again from the start.
    StopTransfer(item);
    item->pendingIndex = kNoPendingIndex;
    if (!item->bSending) {
      // Arms the time-out again, as for a new download. The file keeps its id, so the requester
      // sees the same file go on.
      item->requestTick = std::max<uint32_t>(WBASELIB::GetTickMs(), 1);
      item->errorDetail = 0;
      requestsWaiting_ = true;
      processor_.WriteRecvFileReq(item->info.guidFile, item->info.dwCheckCode, item->info.wFileServerAppID,
                                  item->info.strFileServerAddrLink, sessionId_);
      return S_OK;
    }
    // itemLock_ is held here and CommonStartSend takes it again, so the lock has to allow the same
    // thread in twice. A return of 0, for instance because the local file is gone, falls through
    // to the failure below.
    if (CommonStartSend(nullptr, item, nullptr, nullptr, nullptr) != 0) return S_OK;
  } else if (fileMP_ != nullptr && fileMP_->RestartFile(item->dwFileMPID) == S_OK) {
    return S_OK;
  }
  item->dwState = 12;
  Notify(item, FILEMP_EVENT_FAILED, 0);
  return S_OK;
}

HRESULT CFileManager::SuspendFile(uint32_t fileId) {
  if (sessionId_ == 0) return E_FAIL;
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = nullptr;
  if (ItemWithTransfer(fileId, &item)) fileMP_->SuspendFile(item->dwFileMPID);
  // S_OK even when there is no transfer to suspend.
  return S_OK;
}

// Forgets the file on this side alone: no message goes to the server and no event to the
// requester. It works without a session.
HRESULT CFileManager::StopFile(uint32_t fileId) {
  WBASELIB::WAutoLock guard(&itemLock_);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->dwFileID == fileId) {
      StopTransfer(&*it);
      items_.erase(it);
      return S_OK;
    }
  }
  return E_FAIL;
}

// Unlike StopFile it also tells the server. The request goes out whether or not an upload is
// listed here; the return value says just whether one was found.
HRESULT CFileManager::CancelSendFile(const GUID* fileGuid) {
  if (fileGuid == nullptr) return E_POINTER;
  HRESULT hr = E_FAIL;
  {
    WBASELIB::WAutoLock guard(&itemLock_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->bSending && it->info.guidFile == *fileGuid) {
        StopTransfer(&*it);
        items_.erase(it);
        hr = S_OK;
        break;
      }
    }
  }
  processor_.WriteCancelSendFileReq(*fileGuid, sessionId_);
  return hr;
}

HRESULT CFileManager::GetFileProgress(uint32_t fileId, uint32_t* total, uint32_t* done) {
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = nullptr;
  if (!ItemWithTransfer(fileId, &item)) return E_FAIL;
  return fileMP_->GetFileProgress(item->dwFileMPID, total, done);
}

HRESULT CFileManager::GetFileUrl(uint32_t fileId, wchar_t* url, uint32_t capacity) {
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = nullptr;
  if (!ItemWithTransfer(fileId, &item)) return E_FAIL;
  return fileMP_->GetFileUrl(item->dwFileMPID, url, capacity);
}

uint32_t CFileManager::GetFileErrorDetail(uint32_t fileId) {
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = FindById(fileId);
  if (item == nullptr) return 0;
  // Before a transfer exists the detail is the one FailWaitingRequests left, such as ETIMEDOUT.
  if (item->dwFileMPID == 0 || fileMP_ == nullptr) return item->errorDetail;
  return fileMP_->GetErrorDetail(item->dwFileMPID);
}

uint32_t CFileManager::GetFileState(uint32_t fileId) {
  WBASELIB::WAutoLock guard(&itemLock_);
  FileItem* item = FindById(fileId);
  if (item == nullptr) return static_cast<uint32_t>(E_FAIL);
  if (item->dwFileMPID != 0 && fileMP_ != nullptr) {
    const uint32_t code = fileMP_->GetErrorCode(item->dwFileMPID);
    // A nonzero code from the transfer takes precedence. At 0 the item's own state counts, which
    // holds the server's refusals.
    if (code != 0) return code;
  }
  return item->dwState;
}

// ------------------------------------------------------------ replies for the owner

bool CFileManager::OnLoginRep(uint32_t userId, uint16_t result, uint8_t right, bool saveAllowed) {
  FILEMGR_LOG("OnLoginRep UserID:%u,resuld:%u.\n", userId, static_cast<unsigned>(result));
  if (result == 0) {
    if (owner_ != nullptr) owner_->OnLoginResult(userId, right, saveAllowed, 0);
    userId_ = userId;
    right_ = right;
    saveAllowed_ = saveAllowed ? 1 : 0;
    return true;
  }
  const uint16_t sid = sessionId_;
  IFileListNotify* owner = owner_;
  // Cleared before closing and before the owner is called, so leftover events of this session are
  // ignored and the owner can log in again from the callback.
  sessionId_ = 0;
  if (sid != 0 && sessionManager_ != nullptr) sessionManager_->CloseSession(sid);
  if (owner != nullptr) owner->OnLoginResult(userId, right, saveAllowed, FileManagerResultToState(result));
  return true;
}

bool CFileManager::OnAddFile(const FileListItem& item) {
  FILEMGR_LOG("FileManager::OnAddFile.\n");
  {
    WBASELIB::WAutoLock guard(&itemLock_);
    // Remembers the listed size for a later download, where StartTransfer looks it up. A file
    // announced again overwrites its entry. The lock is released before the owner is called.
    listedSizes_[std::string(reinterpret_cast<const char*>(&item.guidFile), sizeof(GUID))] = item.dwFileSize;
  }
  if (owner_ != nullptr) owner_->OnAddFile(item);
  return true;
}

// The reply is accepted and dropped; the owner is not told the result.
bool CFileManager::OnDeleteFileRep(const GUID&, uint16_t) { return true; }

bool CFileManager::OnDeleteFile(const GUID& fileGuid) {
  {
    WBASELIB::WAutoLock guard(&itemLock_);
    // Removing a GUID that was not listed has no effect.
    listedSizes_.erase(std::string(reinterpret_cast<const char*>(&fileGuid), sizeof(GUID)));
  }
  if (owner_ != nullptr) owner_->OnDeleteFile(fileGuid);
  return true;
}

bool CFileManager::OnAddDir(const FileListItem& dir) {
  if (owner_ != nullptr) owner_->OnAddDir(dir);
  return true;
}

bool CFileManager::OnDeleteDir(const GUID& dirGuid) {
  if (owner_ != nullptr) owner_->OnDeleteDir(dirGuid);
  return true;
}

bool CFileManager::OnAddDirRep(const GUID&, uint16_t) { return true; }

bool CFileManager::OnDeleteDirRep(const GUID&, uint16_t) { return true; }

// The server's result goes to the owner unchanged, here and in OnMoveFile, and not mapped to a
// state as for a login.
bool CFileManager::OnRenameFile(const GUID& fileGuid, const wchar_t* displayName, uint16_t result) {
  if (owner_ != nullptr) owner_->OnRenameFile(fileGuid, displayName, result);
  return true;
}

bool CFileManager::OnMoveFile(const GUID& fileGuid, const GUID& parentGuid, uint16_t result) {
  if (owner_ != nullptr) owner_->OnMoveFile(fileGuid, parentGuid, result);
  return true;
}
