#pragma once
// The remote converter (component "RemoteFileConvert"): uploads a local
// file through the room's file-list client with conversion options, tracks
// each upload as a numbered conversion and reports its progress and outcome
// to the caller's notify interface. The file-list client's events reach it
// on its own dispatcher thread.
//
// The converter is written over the file-list client's interface type and
// id (FileManager must offer StartSendFile3, CancelSendFile,
// GetFileProgress, GetConvertState and StopFile with the file-list
// client's signatures), so that the component is one alias away from the
// file-list client it is registered with.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "filetransfer/filelistrecords.h"
#include "filetransfer/filemanager.h"
#include "framework/componentmodule.h"
#include "framework/frameunknown.h"
#include "framework/textutil.h"
#include "framework/wlock.h"
#include "framework/wnotify.h"
#include "framework/wtime.h"
#include "framework/wtypes.h"
#include "multiwhiteboard/msgdispatcher.h"
#include "multiwhiteboard/wbfiletypes.h"
#include "multiwhiteboard/wblog.h"
#include "multiwhiteboard/wbmsginterfaces.h"

namespace multiwhiteboard {

inline constexpr GUID IID_IRemoteFileConvert = {
    0x235ff232, 0xd305, 0x4b66, {0x97, 0x04, 0x57, 0x0b, 0xe7, 0x4d, 0x23, 0x64}};

// Limits of the task record.
inline constexpr size_t kConvertPathSize = 4096;
inline constexpr size_t kConvertFormatMax = 18;
inline constexpr size_t kConvertNameChars = 1040;

// Transfer events as the file-list client passes them on.
inline constexpr uint32_t kConvertEventFailed = 4097;
inline constexpr uint32_t kConvertEventFinished = 4098;
inline constexpr uint32_t kConvertEventProgress = 4101;
inline constexpr uint32_t kConvertEventState = 4113;

// Codes of OnConvertEvent.
inline constexpr uint32_t kConvertCodeFailed = 0;
inline constexpr uint32_t kConvertCodeProgress = 1;
inline constexpr uint32_t kConvertCodePathTooLong = 5;

// One conversion, kept in the converter's list.
struct RemoteConvertTask {
  GUID fileGuid;
  GUID parentGuid;
  uint32_t convertId;
  uint32_t pathTooLong;
  uint32_t transferId;
  char path[kConvertPathSize];
  uint8_t saveOnServer;
  char convertFormat[kConvertFormatMax + 1];
  uint32_t convertQuality;
};
static_assert(sizeof(RemoteConvertTask) == 4164, "conversion task record layout");

// Implemented by the caller; called on the converter's dispatcher thread.
class IRemoteFileConvertNotify {
 public:
  // code 1: progress (first, second from the file-list client); 0, 2, 3,
  // 4: the upload failed; 5: the path was too long.
  virtual void OnConvertEvent(uint32_t convertId, uint32_t first, uint32_t second, uint32_t code) = 0;
  virtual void OnConvertState(uint32_t convertId, const FileConvertState& state) = 0;
  // result 0: the conversion reached state 2, 1: state 5.
  virtual void OnConvertResult(uint32_t convertId, const RemoteConvertTask& task, uint8_t result) = 0;

 protected:
  virtual ~IRemoteFileConvertNotify() = default;
};

struct IRemoteFileConvert : public IUnknown {
  // fileManagerSource may be null; a failing query's result as it is.
  virtual HRESULT Initialize(IUnknown* fileManagerSource) = 0;
  // 1 for a null notify.
  virtual HRESULT Create(IRemoteFileConvertNotify* notify) = 0;
  virtual HRESULT Destroy() = 0;
  // The conversion id, 0 when nothing was started. path is UTF-8.
  virtual uint32_t Convert(const GUID* parentGuid, const char* path, uint8_t saveOnServer, const char* convertFormat,
                           uint32_t convertQuality) = 0;
  virtual HRESULT Cancel(uint32_t convertId) = 0;
};

template <typename FileManager, const GUID& FileManagerIid>
class RemoteFileConvertImpT : public IRemoteFileConvert,
                              public FRAMEWORKSDK::CFrameUnknown,
                              public IFileMangerMsgHandler {
 public:
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result) {
    if (!result) return nullptr;
    WB_LOG(LOG_TRACE, "IRemoteFileConvertImp::CreateInstance.\n");
    if (!factory) {
      *result = E_FAIL;
      return nullptr;
    }
    auto* converter = new (std::nothrow) RemoteFileConvertImpT(outer, factory);
    if (!converter) {
      *result = E_OUTOFMEMORY;
      return nullptr;
    }
    *result = S_OK;
    WB_LOG(LOG_TRACE, "IRemoteFileConvertImp::CreateInstance :%p.\n", static_cast<void*>(converter));
    return static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(converter);
  }

  RemoteFileConvertImpT(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("RemoteFileConvert", outer, factory), factory_(factory) {}
  ~RemoteFileConvertImpT() override { Destroy(); }

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IRemoteFileConvert) return GetInterface(static_cast<IRemoteFileConvert*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }

  HRESULT Initialize(IUnknown* fileManagerSource) override {
    if (!fileManagerSource) return S_OK;
    void* found = nullptr;
    const HRESULT hr = fileManagerSource->QueryInterface(FileManagerIid, &found);
    if (FAILED(hr) || !found) return FAILED(hr) ? hr : E_FAIL;
    WBASELIB::WAutoLock guard(&lock_);
    if (fileManager_) fileManager_->Release();
    fileManager_ = static_cast<FileManager*>(found);
    return S_OK;
  }

  HRESULT Create(IRemoteFileConvertNotify* notify) override {
    if (!notify) {
      WB_LOG(LOG_ERROR, "IRemoteFileConvertImp::Create Fail.\n");
      return 1;
    }
    if (!dispatcher_) {
      dispatcher_ = std::make_unique<MsgDispatcher>();
      dispatcher_->SetFileManagerMsgHandler(this);
    }
    WBASELIB::WAutoLock guard(&lock_);
    notify_ = notify;
    return S_OK;
  }

  HRESULT Destroy() override {
    // The thread goes first, so that no event runs while the list empties.
    if (dispatcher_) {
      dispatcher_->Stop();
      dispatcher_.reset();
    }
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

  uint32_t Convert(const GUID* parentGuid, const char* path, uint8_t saveOnServer, const char* convertFormat,
                   uint32_t convertQuality) override {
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
    std::memset(task.get(), 0, sizeof(RemoteConvertTask));
    WBASELIB::WAutoLock guard(&lock_);
    task->convertId = NextConvertId();
    WBASE_NOTIFY target{};
    dispatcher_->GetFileManagerNotify(&target);

    const size_t pathLength = std::strlen(path);
    if (pathLength >= kConvertPathSize) {
      task->pathTooLong = 1;
      const uint32_t id = task->convertId;
      tasks_.push_back(*task);
      // Reported from the dispatcher thread, as every other outcome.
      dispatcher_->PostDispatchMsg(kWBFileManagerMsg, 0, static_cast<uint64_t>(id) << 16, 0);
      return id;
    }
    NewFileGuid(&task->fileGuid);
    if (parentGuid) task->parentGuid = *parentGuid;
    std::memcpy(task->path, path, pathLength + 1);
    task->saveOnServer = saveOnServer;
    std::memcpy(task->convertFormat, convertFormat, std::strlen(convertFormat) + 1);
    task->convertQuality = convertQuality;

    auto widePath = std::make_unique<wchar_t[]>(kConvertPathSize);
    auto wideName = std::make_unique<wchar_t[]>(kConvertNameChars);
    WBASELIB::Utf8ToWide(path, widePath.get(), static_cast<int>(kConvertPathSize));
    widePath[kConvertPathSize - 1] = L'\0';
    WBASELIB::Utf8ToWide(name.c_str(), wideName.get(), static_cast<int>(kConvertNameChars));
    wideName[kConvertNameChars - 1] = L'\0';
    // Under the lock: an event of this upload that arrives before the task
    // is listed waits for it instead of being dropped as unknown.
    const uint32_t transferId =
        fileManager_->StartSendFile3(&task->fileGuid, &task->parentGuid, widePath.get(), wideName.get(), saveOnServer,
                                     task->convertFormat, convertQuality, &target);
    if (transferId == 0) return 0;
    task->transferId = transferId;
    tasks_.push_back(*task);
    return task->convertId;
  }

  HRESULT Cancel(uint32_t convertId) override {
    WBASELIB::WAutoLock guard(&lock_);
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (it->convertId != convertId) continue;
      if (fileManager_) fileManager_->CancelSendFile(&it->fileGuid);
      tasks_.erase(it);
      break;
    }
    return S_OK;
  }

  void OnFileManagerMsg(const HandlerMsg& msg) override {
    const uint32_t event = static_cast<uint32_t>(msg.type);
    const uint32_t transferId = static_cast<uint32_t>(msg.value & 0xFFFF);
    const uint32_t index = static_cast<uint32_t>(msg.value >> 16);
    WBASELIB::WAutoLock guard(&lock_);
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
      WB_LOG(LOG_WARNING, "Invalid Event,id = %d,Event = %d.\n", static_cast<int>(transferId),
             static_cast<int>(event));
      return;
    }
    // The notify may cancel this very task: nothing reads it after a call.
    const uint32_t id = it->convertId;
    const uint8_t saveOnServer = it->saveOnServer;
    switch (event) {
      case kConvertEventFailed: {
        WB_LOG(LOG_ERROR, "IRemoteFileConvertImp FILEMP_EVENT_FAILED:%u.\n", transferId);
        const uint32_t code = (index >= 2 && index <= 4) ? index : kConvertCodeFailed;
        const GUID fileGuid = it->fileGuid;
        tasks_.erase(it);
        if (notify_) notify_->OnConvertEvent(id, 0, 0, code);
        if (fileManager_) fileManager_->CancelSendFile(&fileGuid);
        break;
      }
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
        if (index == 2 || index == 5) {
          notify_->OnConvertResult(id, *it, index == 2 ? 0 : 1);
          if (fileManager_) fileManager_->StopFile(transferId);
        } else if (fileManager_) {
          FileConvertState state{};
          // No record, nothing to report: a zeroed one would read as news.
          if (FAILED(fileManager_->GetConvertState(transferId, &state))) break;
          notify_->OnConvertState(id, state);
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

 private:
  // The counter starts at 1 and never hands out 0, which means "nothing
  // started", also after it wraps.
  uint32_t NextConvertId() {
    const uint32_t id = nextConvertId_++;
    if (nextConvertId_ == 0) nextConvertId_ = 1;
    return id;
  }

  // A file id from the time, a random number and a counter.
  static void NewFileGuid(GUID* out) {
    static std::atomic<uint32_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const uint64_t r = rng();
    const uint64_t us = static_cast<uint64_t>(WBASELIB::GetTimeUs());
    const uint32_t count = counter.fetch_add(1, std::memory_order_relaxed);
    out->Data1 = static_cast<uint32_t>(us) ^ static_cast<uint32_t>(r >> 32);
    out->Data2 = static_cast<uint16_t>(r >> 16);
    out->Data3 = static_cast<uint16_t>(count);
    const uint64_t tail = r ^ (us >> 32) ^ (static_cast<uint64_t>(count) << 48);
    std::memcpy(out->Data4, &tail, sizeof(out->Data4));
  }

  IComponentFactory* factory_;
  FileManager* fileManager_ = nullptr;
  std::unique_ptr<MsgDispatcher> dispatcher_;
  // Guards the task list, the counter and the file-list client.
  WBASELIB::WLock lock_;
  uint32_t nextConvertId_ = 1;
  std::list<RemoteConvertTask> tasks_;
  IRemoteFileConvertNotify* notify_ = nullptr;
};

// The component "RemoteFileConvert": conversions through the room's file list.
using IRemoteFileConvertImp = RemoteFileConvertImpT<IFileManager, IID_IFileManager>;

}  // namespace multiwhiteboard
