/*
 * Keeps a table of file transfers under 32-bit ids and passes each outside request to the sender
 * or receiver behind its id. Initialize fetches the session manager, the allocator and the
 * settings; the two start calls hand them to a new transfer object, start it and put it in the
 * table, which owns it from then on. Later calls look the id up and forward to the object until
 * StopFile or Close stops and deletes it. One lock guards the table, the services and the
 * settings, and it stays held while a transfer's method runs, so no other thread can delete the
 * object in the middle of a call.
 */
#include "filetransfer/cfilemp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "filetransfer/filereceiver.h"
#include "filetransfer/filesender.h"
#include "filetransfer/filetransfer.h"
#include "filetransfer/filetransferlog.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/memoryallocator.h"
#include "framework/textutil.h"
#include "sessionmanager/sessionmanager.h"

namespace {

constexpr int kPathBytes = 4096;
constexpr int kNameBytes = 1040;
// Counted in wchar_t elements, not bytes, because it serves both as the capacity given to the
// conversion and, less one, as the index of the last element.
constexpr uint32_t kPathChars = sizeof(FILEMP_SUBFILE_INFO::wszPath) / sizeof(wchar_t);

ModuleLogRegistration g_moduleLog("FileMP", &g_fileMPLog);

// Wide text into a UTF-8 buffer of `bytes`; "" for null, empty or text that
// does not convert (a path that long cannot be opened either).
bool ToUtf8(const wchar_t* wide, char* out, int bytes) {
  // Emptied before any test, since the start calls decide by path[0] or folder[0] and use the
  // returned bool only for logging.
  out[0] = '\0';
  if (wide == nullptr || wide[0] == 0) return false;
  if (WBASELIB::WideToUtf8(wide, out, bytes) == 0 || out[bytes - 1] != '\0') {
    out[0] = '\0';
    return false;
  }
  return true;
}

// The staging root holds copies of the user's files: the levels made here
// are the owner's only.
void MakeStagingRoot(const char* root) {
  // No root is not an error, and a failed creation is only logged: the start call goes on either
  // way.
  if (root == nullptr || root[0] == '\0') return;
  if (CreateDir(root, 0700) != 0) FILEMP_LOG("CFileMP staging root not made:%s.\n", root);
}

// A value of the net section within [low, high].
bool ReadBounded(IConfigCenter* config, const char* key, int64_t low, int64_t high, int64_t* out) {
  // A value out of range is rejected, not clamped, and *out is left alone. A retry delay of 60001
  // with a limit of 60000 therefore counts as not configured.
  int64_t v = 0;
  if (config->GetInt64(key, &v) == 0 || v < low || v > high) return false;
  *out = v;
  return true;
}

}  // namespace

void FileMPModuleFrameworkReleased(IComponentFactory* factory) {
  // Works on the same registration object that CreateInstance passes the factory to through
  // Ensure.
  g_moduleLog.Release(factory);
}

// Each field is overwritten only when its key holds a value in range, so one bad entry leaves that
// field at its default and does not affect the others. A null config gives the defaults
// throughout.
FileTransferSettings ReadFileTransferSettings(IConfigCenter* config) {
  FileTransferSettings s;
  if (config == nullptr) return s;
  int64_t v = 0;
  if (ReadBounded(config, kFileBusyRetryLimitKey, 0, 100000, &v)) s.busyRetryLimit = static_cast<uint32_t>(v);
  if (ReadBounded(config, kFileBusyRetryDelayKey, 0, 60000, &v)) s.busyRetryDelayMs = static_cast<uint32_t>(v);
  if (ReadBounded(config, kFileMaxExpandKey, 1, INT64_MAX, &v)) s.maxDecompressedBytes = static_cast<uint64_t>(v);
  if (ReadBounded(config, kFileStallTimeoutKey, 0, 3600000, &v)) s.stallTimeoutMs = static_cast<uint32_t>(v);
  return s;
}

FRAMEWORKSDK::INonDelegatingUnknown* CFileMP::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result) {
  if (factory == nullptr) {
    if (result != nullptr) *result = E_FAIL;
    return nullptr;
  }
  g_moduleLog.Ensure(factory);
  // The nothrow form turns a failed allocation into a null object, which the next line reports as
  // E_OUTOFMEMORY instead of letting an exception cross the interface.
  auto* object = new (std::nothrow) CFileMP(outer, factory);
  if (result != nullptr) *result = object != nullptr ? S_OK : E_OUTOFMEMORY;
  return object;
}

CFileMP::CFileMP(IUnknown* outer, IComponentFactory* factory) : CSingleInterfaceUnknown("FileMP", outer, factory) {}

CFileMP::~CFileMP() {
  FILEMP_LOG("CFileMP::~CFileMP.\n");
  // Close may have run before: it leaves an empty table and null services, so a second run has
  // nothing to stop or release.
  Close();
}

void CFileMP::Close() {
  FILEMP_LOG("CFileMP::Close.\n");
  WBASELIB::WAutoLock guard(&tableLock_);
  // The transfers were handed the session manager and the allocator, so they are stopped and
  // deleted before this object gives up its references to either.
  for (auto& [id, transfer] : transfers_) {
    transfer->Stop(true);
    delete transfer;
  }
  transfers_.clear();
  if (sessionManager_ != nullptr) sessionManager_->Release();
  sessionManager_ = nullptr;
  if (allocator_ != nullptr) allocator_->Release();
  allocator_ = nullptr;
}

// Everything is fetched into locals first and swapped in at the end under the lock. A failure on
// the way therefore leaves the earlier services and settings in place. May be called again; the
// old references are then released.
HRESULT CFileMP::Initialize(IUnknown* sessionSource) {
  if (sessionSource == nullptr) return E_POINTER;
  void* sm = nullptr;
  HRESULT hr = sessionSource->QueryInterface(IID_ISessionManager, &sm);
  if (FAILED(hr) || sm == nullptr) return FAILED(hr) ? hr : E_FAIL;
  IComponentFactory* factory = GetContext();
  void* allocator = nullptr;
  hr = factory != nullptr ? factory->QueryInterface(IID_IMemoryAllocator, &allocator) : E_FAIL;
  if (FAILED(hr) || allocator == nullptr) {
    // QueryInterface returned an owned reference, which has to be given back as it will not reach
    // sessionManager_.
    static_cast<ISessionManager*>(sm)->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  FileTransferSettings settings;
  void* config = nullptr;
  // The config center is optional: without it the default settings are used and Initialize still
  // succeeds. Its reference is needed only for the reading.
  if (SUCCEEDED(factory->QueryInterface(IID_IConfigCenter, &config)) && config != nullptr) {
    settings = ReadFileTransferSettings(static_cast<IConfigCenter*>(config));
    static_cast<IConfigCenter*>(config)->Release();
  }
  WBASELIB::WAutoLock guard(&tableLock_);
  if (sessionManager_ != nullptr) sessionManager_->Release();
  if (allocator_ != nullptr) allocator_->Release();
  sessionManager_ = static_cast<ISessionManager*>(sm);
  allocator_ = static_cast<IMemoryAllocator*>(allocator);
  settings_ = settings;
  return S_OK;
}

FileTransferSettings CFileMP::Settings() const {
  WBASELIB::WAutoLock guard(&tableLock_);
  return settings_;
}

// The new values are given to transfers started after this call; the ones already in the table are
// not visited.
void CFileMP::SetSettings(const FileTransferSettings& settings) {
  WBASELIB::WAutoLock guard(&tableLock_);
  settings_ = settings;
}

uint32_t CFileMP::StartSendFile(const GUID* fileGuid, uint32_t userId, uint32_t checkCode, uint16_t serverAppId,
                                const char* addrLink, int compress, const wchar_t* localPath,
                                const wchar_t* displayName, const char* stagingRoot, const WBASE_NOTIFY* notify) {
  if (fileGuid == nullptr || addrLink == nullptr || notify == nullptr) return static_cast<uint32_t>(E_POINTER);
  char path[kPathBytes];
  char name[kNameBytes];
  if (ToUtf8(localPath, path, sizeof(path))) FILEMP_LOG("CFileMP::StartSendFile:%s.\n", path);
  if (ToUtf8(displayName, name, sizeof(name))) FILEMP_LOG("CFileMP::StartSendFile:%s.\n", name);
  MakeStagingRoot(stagingRoot);
  // The text conversion, the folder creation and the construction come before the lock, so slow
  // disk work does not hold up calls for other transfers.
  auto* sender = new CFileSender();
  if (stagingRoot != nullptr) sender->SetStagingRoot(stagingRoot);
  // Held from the choice of the id until the table entry exists. Two starts cannot pick the same
  // id, and a call from another thread that already names the new id waits until it can be found.
  WBASELIB::WAutoLock guard(&tableLock_);
  sender->SetServices(sessionManager_, allocator_);
  sender->SetSettings(settings_);
  // The callback tells the id source which ids are still in the table, so a number in use is not
  // given out twice. A result of 0 means no id and ends in the failure branch, which is why 0 can
  // stand for failure to the caller.
  const uint32_t fileId = fileIds_.Take([this](uint32_t id) { return transfers_.count(id) != 0; });
  // Nothing to send without a path: an empty one would name the root folder.
  const HRESULT hr = fileId == 0 || path[0] == '\0'
                         ? E_FAIL
                         : sender->Start(*fileGuid, fileId, userId, checkCode, serverAppId, addrLink, compress,
                                         path, name, notify);
  if (FAILED(hr)) {
    FILEMP_LOG("CFileMP::StartSendFile faild\n");
    // The object is not in the table yet, so nobody else would delete it. It is stopped first even
    // when Start was skipped for want of an id or a path.
    sender->Stop(true);
    delete sender;
    return 0;
  }
  FILEMP_LOG("CFileMP::StartSendFile success and insert filemap, dwFileID:%u\n", fileId);
  transfers_[fileId] = sender;
  return fileId;
}

uint32_t CFileMP::StartRecvFile(const GUID* fileGuid, uint32_t userId, uint32_t checkCode, uint16_t serverAppId,
                                const char* addrLink, const wchar_t* localFolder, const wchar_t* fileName,
                                int skipExisting, const char* stagingRoot, const WBASE_NOTIFY* notify) {
  if (fileGuid == nullptr || addrLink == nullptr || notify == nullptr) return static_cast<uint32_t>(E_POINTER);
  char folder[kPathBytes];
  char name[kNameBytes];
  if (ToUtf8(localFolder, folder, sizeof(folder))) FILEMP_LOG("CFileMP::StartRecvFile %s.\n", folder);
  if (ToUtf8(fileName, name, sizeof(name))) FILEMP_LOG("CFileMP::StartRecvFile %s.\n", name);
  MakeStagingRoot(stagingRoot);
  auto* receiver = new CFileReceiver();
  if (stagingRoot != nullptr) receiver->SetStagingRoot(stagingRoot);
  // Same order and same reason as in StartSendFile: one lock span covers the id, the start and the
  // table entry.
  WBASELIB::WAutoLock guard(&tableLock_);
  receiver->SetServices(sessionManager_, allocator_);
  receiver->SetSettings(settings_);
  const uint32_t fileId = fileIds_.Take([this](uint32_t id) { return transfers_.count(id) != 0; });
  // A local folder is required: without one the data would land in the
  // working folder.
  const HRESULT hr = fileId == 0 || folder[0] == '\0'
                         ? E_FAIL
                         : receiver->Start(*fileGuid, fileId, userId, checkCode, serverAppId, addrLink, folder, name,
                                           skipExisting, notify);
  if (FAILED(hr)) {
    receiver->Stop(true);
    delete receiver;
    return 0;
  }
  transfers_[fileId] = receiver;
  return fileId;
}

// The caller must hold tableLock_ and keep it for as long as it uses the pointer, since StopFile
// and Close delete the object under that lock.
CFileTransfer* CFileMP::Find(uint32_t fileId) {
  auto it = transfers_.find(fileId);
  return it == transfers_.end() ? nullptr : it->second;
}

uint32_t CFileMP::GetSubFileCount(uint32_t fileId) {
  FILEMP_LOG("CFileMP::GetSubFileCount %d .\n", fileId);
  WBASELIB::WAutoLock guard(&tableLock_);
  CFileTransfer* t = Find(fileId);
  // An unknown id gives 0, the same answer as a transfer that lists no sub-files.
  return t != nullptr ? t->GetSubFileCount() : 0;
}

HRESULT CFileMP::GetSubFileInfo(uint32_t fileId, uint32_t index, FILEMP_SUBFILE_INFO* info) {
  FILEMP_LOG("CFileMP::GetSubFileInfo %d %d.\n", fileId, index);
  WBASELIB::WAutoLock guard(&tableLock_);
  CFileTransfer* t = Find(fileId);
  if (t == nullptr) return E_FAIL;
  SubFileRecord record;
  const HRESULT hr = t->GetSubFileInfo(index, info != nullptr ? &record : nullptr);
  if (FAILED(hr)) return hr;
  // Cleared first so that a sub-file without a local path yields an empty string and not the
  // caller's old content.
  std::memset(info->wszPath, 0, sizeof(info->wszPath));
  const std::string path = t->LocalSubFilePath(index);
  // A path that cannot be converted is wiped again, so no half-written text remains. The call
  // still succeeds and delivers the sizes.
  if (!path.empty() && WBASELIB::Utf8ToWide(path.c_str(), info->wszPath, kPathChars) == 0) {
    std::memset(info->wszPath, 0, sizeof(info->wszPath));
  }
  // Ends the text even if the conversion filled the whole array.
  info->wszPath[kPathChars - 1] = 0;
  info->dwSize = record.size;
  info->dwDone = record.done;
  info->bMain = record.main;
  return S_OK;
}

HRESULT CFileMP::TransferSubFile(uint32_t fileId, uint32_t index, uint32_t range, int limitRange) {
  FILEMP_LOG("CFileMP::TransferSubFile dwFileID %d,dwFileIndex %d,dwRange %d,bLimitRange %d .\n", fileId, index,
             range, limitRange);
  WBASELIB::WAutoLock guard(&tableLock_);
  CFileTransfer* t = Find(fileId);
  if (t == nullptr) return E_FAIL;
  FILEMP_LOG("CFileMP::TransferSubFile Find Result\n");
  return t->TransferSubFile(index, range, limitRange != 0);
}

HRESULT CFileMP::RestartFile(uint32_t fileId) {
  WBASELIB::WAutoLock guard(&tableLock_);
  CFileTransfer* t = Find(fileId);
  if (t == nullptr) return E_FAIL;
  t->Restart();
  return S_OK;
}

// Stop(false) leaves the transfer in the table, so its id stays valid and RestartFile can find it
// again. StopFile, by contrast, uses Stop(true) and deletes the object.
HRESULT CFileMP::SuspendFile(uint32_t fileId) {
  WBASELIB::WAutoLock guard(&tableLock_);
  CFileTransfer* t = Find(fileId);
  if (t == nullptr) return E_FAIL;
  t->Stop(false);
  return S_OK;
}

HRESULT CFileMP::StopFile(uint32_t fileId) {
  FILEMP_LOG("CFileMP::StopFile dwFileID %d.\n", fileId);
  WBASELIB::WAutoLock guard(&tableLock_);
  auto it = transfers_.find(fileId);
  // An unknown id counts as stopped already, so stopping the same transfer twice succeeds both
  // times.
  if (it == transfers_.end()) return S_OK;
  CFileTransfer* t = it->second;
  transfers_.erase(it);
  t->Stop(true);
  delete t;
  return S_OK;
}

HRESULT CFileMP::GetFileProgress(uint32_t fileId, uint32_t* total, uint32_t* done) {
  WBASELIB::WAutoLock guard(&tableLock_);
  CFileTransfer* t = Find(fileId);
  if (t == nullptr) return E_FAIL;
  uint64_t all = 0, part = 0;
  t->GetProgress(&all, &part);
  // A folder may hold more than 4 GiB: both numbers are scaled alike so that
  // their ratio stays right in 32 bits.
  while (all > 0xFFFFFFFFull || part > 0xFFFFFFFFull) {
    // With 6 GiB in all and 2 GiB done (0x180000000 and 0x80000000) one round gives 0xC0000000 and
    // 0x40000000, still one third. The low bits are lost, so such results are no longer byte
    // counts.
    all >>= 1;
    part >>= 1;
  }
  if (total != nullptr) *total = static_cast<uint32_t>(all);
  if (done != nullptr) *done = static_cast<uint32_t>(part);
  return S_OK;
}

HRESULT CFileMP::GetFileUrl(uint32_t fileId, wchar_t* url, uint32_t capacity) {
  FILEMP_LOG("CFileMP::GetFileUrl dwFileID %d.\n", fileId);
  WBASELIB::WAutoLock guard(&tableLock_);
  CFileTransfer* t = Find(fileId);
  if (t == nullptr) return E_FAIL;
  if (url == nullptr) return E_POINTER;
  // E_OUTOFMEMORY also answers a refusal by GetUrl and a failed conversion, so it tells the caller
  // only that no URL was delivered into this buffer.
  if (capacity == 0) return E_OUTOFMEMORY;
  // A URL comes in one packet, so it is shorter than 64 KiB: a buffer that
  // size serves any capacity.
  std::vector<char> text(std::min<uint32_t>(capacity, 0x10000), '\0');
  if (!t->GetUrl(text.data(), static_cast<uint32_t>(text.size()))) return E_OUTOFMEMORY;
  if (WBASELIB::Utf8ToWide(text.data(), url, static_cast<int>(capacity)) == 0) return E_OUTOFMEMORY;
  return S_OK;
}

// The code lives in the transfer object, so it has to be read before StopFile. Afterwards the id
// is unknown and the answer is 0.
uint32_t CFileMP::GetErrorCode(uint32_t fileId) {
  FILEMP_LOG("CFileMP::GetErrorCode dwFileID %d.\n", fileId);
  WBASELIB::WAutoLock guard(&tableLock_);
  CFileTransfer* t = Find(fileId);
  return t != nullptr ? t->GetErrorCode() : 0;
}

uint32_t CFileMP::GetErrorDetail(uint32_t fileId) {
  WBASELIB::WAutoLock guard(&tableLock_);
  CFileTransfer* t = Find(fileId);
  return t != nullptr ? t->GetErrorDetail() : 0;
}

HRESULT CFileMP::SetListedSize(uint32_t fileId, uint64_t bytes) {
  WBASELIB::WAutoLock guard(&tableLock_);
  CFileTransfer* t = Find(fileId);
  if (t == nullptr) return E_FAIL;
  t->SetListedSize(bytes);
  return S_OK;
}
