/*
 * Sends local files through the file manager for conversion on a server and reports progress and
 * outcome to one notify. Initialize supplies the file manager and Create the notify and dispatcher
 * thread; both must come before Convert. Convert lists a task under its own convert id and starts
 * the upload, whose events return through the dispatcher to OnFileManagerMsg and are matched by
 * transfer id. The list, file manager and notify are shared between callers and that thread under
 * lock_. Tasks stay listed until they fail, are cancelled or Destroy runs.
 */
#include "multiwhiteboard/remotefileconvert.h"

#include <cstring>
#include <new>
#include <string>

#include "framework/guidutil.h"
#include "framework/textutil.h"
#include "multiwhiteboard/wbfiletypes.h"
#include "multiwhiteboard/wblog.h"

namespace multiwhiteboard {

FRAMEWORKSDK::INonDelegatingUnknown* IRemoteFileConvertImp::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                                           HRESULT* result) {
  if (!result) return nullptr;
  WB_LOG(LOG_TRACE, "IRemoteFileConvertImp::CreateInstance.\n");
  if (!factory) {
    *result = E_FAIL;
    return nullptr;
  }
  auto* converter = new (std::nothrow) IRemoteFileConvertImp(outer, factory);
  if (!converter) {
    *result = E_OUTOFMEMORY;
    return nullptr;
  }
  *result = S_OK;
  WB_LOG(LOG_TRACE, "IRemoteFileConvertImp::CreateInstance :%p.\n", static_cast<void*>(converter));
  return static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(converter);
}

IRemoteFileConvertImp::IRemoteFileConvertImp(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("RemoteFileConvert", outer, factory), factory_(factory) {}
IRemoteFileConvertImp::~IRemoteFileConvertImp() { Destroy(); }

HRESULT IRemoteFileConvertImp::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IRemoteFileConvert) return GetInterface(static_cast<IRemoteFileConvert*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

// A null source is accepted and changes nothing. Without a file manager from some earlier call,
// Convert then answers 0.
HRESULT IRemoteFileConvertImp::Initialize(IUnknown* fileManagerSource) {
  if (!fileManagerSource) return S_OK;
  void* found = nullptr;
  const HRESULT hr = fileManagerSource->QueryInterface(IID_IFileManager, &found);
  if (FAILED(hr) || !found) return FAILED(hr) ? hr : E_FAIL;
  WBASELIB::WAutoLock guard(&lock_);
  if (fileManager_) fileManager_->Release();
  fileManager_ = static_cast<IFileManager*>(found);
  return S_OK;
}

HRESULT IRemoteFileConvertImp::Create(IRemoteFileConvertNotify* notify) {
  if (!notify) {
    WB_LOG(LOG_ERROR, "IRemoteFileConvertImp::Create Fail.\n");
    return 1;
  }
  // A second Create keeps the running dispatcher and merely swaps the notify, so uploads under way
  // report to the new one.
  if (!dispatcher_) {
    dispatcher_ = std::make_unique<MsgDispatcher>();
    dispatcher_->SetFileManagerMsgHandler(this);
  }
  WBASELIB::WAutoLock guard(&lock_);
  notify_ = notify;
  return S_OK;
}

// Also run by the destructor. A repeated call finds no dispatcher, tasks or file manager and does
// nothing more; to convert again, both Initialize and Create are needed.
HRESULT IRemoteFileConvertImp::Destroy() {
  // The thread goes first, so that no event runs while the list empties.
  if (dispatcher_) {
    dispatcher_->Stop();
    dispatcher_.reset();
  }
  // Taken only after the stop, because a handler still running on the dispatcher thread needs this
  // lock to finish.
  WBASELIB::WAutoLock guard(&lock_);
  for (const RemoteConvertTask& task : tasks_) {
    if (fileManager_) fileManager_->CancelSendFile(&task.fileGuid);
  }
  tasks_.clear();
  if (fileManager_) {
    fileManager_->Release();
    fileManager_ = nullptr;
  }
  return S_OK;
}

// Returns the convert id, or 0 when nothing was started. A path that is too long still gets an id,
// and its failure arrives later through the notify.
uint32_t IRemoteFileConvertImp::Convert(const GUID* parentGuid, const char* path, uint8_t saveOnServer,
                                        const char* convertFormat, uint32_t convertQuality) {
  if (!path || !convertFormat || !fileManager_ || !dispatcher_) {
    WB_LOG(LOG_ERROR, "IRemoteFileConvertImp::Convert Fail .\n");
    return 0;
  }
  // The format must fit its field whole: a cut format would ask the
  // server for another conversion than the caller's.
  if (std::strlen(convertFormat) > kConvertFormatMax) {
    WB_LOG(LOG_ERROR, "IRemoteFileConvertImp::Convert convert format too long .\n");
    return 0;
  }
  std::string folder;
  std::string name;
  std::string extension;
  if (!GetFilePathInfo(path, &folder, &name, &extension)) {
    WB_LOG(LOG_ERROR, "IRemoteFileConvertImp::Convert GetFilePathInfo Fail .\n");
    return 0;
  }
  auto task = std::make_unique<RemoteConvertTask>();
  // Clears the whole record, so unset fields such as parentGuid are zero. This works only while
  // RemoteConvertTask stays plain data; a member like std::string would be wrecked by it.
  std::memset(task.get(), 0, sizeof(RemoteConvertTask));
  WBASELIB::WAutoLock guard(&lock_);
  task->convertId = NextConvertId();
  WBASE_NOTIFY target{};
  dispatcher_->GetFileManagerNotify(&target);

  const size_t pathLength = std::strlen(path);
  // The longest path that fits has kConvertPathSize - 1 bytes, leaving one for the terminator.
  if (pathLength >= kConvertPathSize) {
    task->pathTooLong = 1;
    const uint32_t id = task->convertId;
    tasks_.push_back(*task);
    // Reported from the dispatcher thread, as every other outcome.
    dispatcher_->PostDispatchMsg(kWBFileManagerMsg, 0, static_cast<uint64_t>(id) << 16, 0);
    return id;
  }
  WBASELIB::CreateGuid(&task->fileGuid);
  if (parentGuid) task->parentGuid = *parentGuid;
  std::memcpy(task->path, path, pathLength + 1);
  task->saveOnServer = saveOnServer;
  std::memcpy(task->convertFormat, convertFormat, std::strlen(convertFormat) + 1);
  task->convertQuality = convertQuality;

  auto widePath = std::make_unique<wchar_t[]>(kConvertPathSize);
  auto wideName = std::make_unique<wchar_t[]>(kConvertNameChars);
  // UTF-8 never takes fewer bytes than the wide text has characters, so the checked path fits;
  // just the name might be cut, and the forced terminator covers that.
  WBASELIB::Utf8ToWide(path, widePath.get(), static_cast<int>(kConvertPathSize));
  widePath[kConvertPathSize - 1] = L'\0';
  WBASELIB::Utf8ToWide(name.c_str(), wideName.get(), static_cast<int>(kConvertNameChars));
  wideName[kConvertNameChars - 1] = L'\0';
  // Under the lock: an event of this upload that arrives before the task
  // is listed waits for it instead of being dropped as unknown.
  const uint32_t transferId =
      fileManager_->StartSendFile3(&task->fileGuid, &task->parentGuid, widePath.get(), wideName.get(), saveOnServer,
                                   task->convertFormat, convertQuality, &target);
  // The file-list client's ids fit the 16 bits its events carry; 0 and
  // error codes answered as numbers name no upload.
  if (transferId == 0 || transferId > 0xFFFF) return 0;
  // Listed only once the upload is accepted; a refused one leaves no task behind, though its
  // convert id is used up.
  task->transferId = transferId;
  tasks_.push_back(*task);
  return task->convertId;
}

// An unknown id still answers S_OK. The upload is cancelled before the erase, since its GUID is
// read from the entry.
HRESULT IRemoteFileConvertImp::Cancel(uint32_t convertId) {
  WBASELIB::WAutoLock guard(&lock_);
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (it->convertId != convertId) continue;
    if (fileManager_) fileManager_->CancelSendFile(&it->fileGuid);
    tasks_.erase(it);
    break;
  }
  return S_OK;
}

void IRemoteFileConvertImp::OnFileManagerMsg(const HandlerMsg& msg) {
  const uint32_t event = static_cast<uint32_t>(msg.type);
  // The low 16 bits name the upload and the rest carries the index: 0x20007 is transfer 7 with
  // index 2.
  const uint32_t transferId = static_cast<uint32_t>(msg.value & 0xFFFF);
  const uint32_t index = static_cast<uint32_t>(msg.value >> 16);
  // Held during the notify calls too, so a notify must not wait for another thread that is calling
  // Convert or Cancel.
  WBASELIB::WAutoLock guard(&lock_);
  // Real uploads never have id 0, so this is the message Convert posts for a path that is too
  // long.
  if (transferId == 0) {
    for (const RemoteConvertTask& task : tasks_) {
      if (task.convertId == index && task.pathTooLong && notify_) {
        notify_->OnConvertEvent(task.convertId, 0, 0, kConvertCodePathTooLong);
      }
    }
    return;
  }
  auto it = tasks_.begin();
  while (it != tasks_.end() && (it->pathTooLong || it->transferId != transferId)) ++it;
  if (it == tasks_.end()) {
    WB_LOG(LOG_WARNING, "Invalid Event,id = %d,Event = %d.\n", static_cast<int>(transferId), static_cast<int>(event));
    return;
  }
  // The notify may cancel this very task: nothing reads it after a call.
  const uint32_t id = it->convertId;
  const uint8_t saveOnServer = it->saveOnServer;
  switch (event) {
    case kConvertEventFailed: {
      WB_LOG(LOG_ERROR, "IRemoteFileConvertImp FILEMP_EVENT_FAILED:%u.\n", transferId);
      // Indexes 2 to 4 are passed on as the failure code; any other, such as 5, becomes the
      // general one.
      const uint32_t code = (index >= 2 && index <= 4) ? index : kConvertCodeFailed;
      // Copied because the entry is erased before the notify runs, while the GUID is still needed
      // to cancel the upload.
      const GUID fileGuid = it->fileGuid;
      tasks_.erase(it);
      if (notify_) notify_->OnConvertEvent(id, 0, 0, code);
      if (fileManager_) fileManager_->CancelSendFile(&fileGuid);
      break;
    }
    // The upload ending does not end the task: it stays listed so that state events can still find
    // it.
    case kConvertEventFinished:
      WB_LOG(LOG_INFO, "IRemoteFileConvertImp:: FILEMP_EVENT_FINISHED: %u.\n", transferId);
      break;
    case kConvertEventProgress: {
      uint32_t first = 0;
      uint32_t second = 0;
      if (fileManager_ && SUCCEEDED(fileManager_->GetFileProgress(transferId, &first, &second)) && notify_) {
        notify_->OnConvertEvent(id, first, second, kConvertCodeProgress);
      }
      break;
    }
    case kConvertEventState:
      WB_LOG(LOG_INFO, "IRemoteFileConvertImp:: FILEMP_EVENT_CONVERTSTATE:%u.\n", transferId);
      if (!notify_) break;
      // Index 2 is reported as result 0 and index 5 as result 1, and the transfer is stopped after
      // either. Other indexes lead to a query for the full state.
      if (index == 2 || index == 5) {
        notify_->OnConvertResult(id, *it, index == 2 ? 0 : 1);
        if (fileManager_) fileManager_->StopFile(transferId);
      } else if (fileManager_) {
        FileConvertState state{};
        // No record, nothing to report: a zeroed one would read as news.
        if (FAILED(fileManager_->GetConvertState(transferId, &state))) break;
        notify_->OnConvertState(id, state);
        // Status 2 ends the transfer only if the file was not to be kept on the server.
        if (state.dwConvertStatus == 2 && saveOnServer == 0) {
          WB_LOG(LOG_INFO, "FILEMP_EVENT_CONVERTSTATE CONVERT_STATE_SUCCESS:%u.\n", transferId);
          fileManager_->StopFile(transferId);
        }
      }
      break;
    default:
      break;
  }
}

// Called with lock_ held. Since 0 is Convert's failure answer, the counter steps from 4294967295
// to 1.
uint32_t IRemoteFileConvertImp::NextConvertId() {
  const uint32_t id = nextConvertId_++;
  if (nextConvertId_ == 0) nextConvertId_ = 1;
  return id;
}

}  // namespace multiwhiteboard
