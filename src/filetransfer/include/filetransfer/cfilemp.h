#pragma once
// CFileMP, the file-transfer component ("FileMP2"): starts sends and
// receives on the file server, gives each a file id, owns the transfers until
// the owner stops them and answers the owner's queries about them.
//
// A transfer's events carry only the low 16 bits of its file id, so file ids
// are kept within 16 bits: they count 1, 2, ... 0xFFFF and wrap to 1,
// skipping ids still in the table, so that an event never names another
// transfer.
#include <cstdint>
#include <map>

#include "filetransfer/filemp2.h"
#include "filetransfer/filetransferdefs.h"
#include "framework/componentmodule.h"
#include "framework/singleinterface.h"
#include "framework/wlock.h"

class CFileTransfer;
struct ISessionManager;
struct IMemoryAllocator;
struct IConfigCenter;

// The file ids of the component: 1 to 0xFFFF, wrapping, never 0 and never an
// id in use.
class FileIdSequence {
 public:
  static constexpr uint32_t kMaxFileId = 0xFFFF;
  // The next free id; 0 when every id is in use. Every call moves on, also
  // when its id then goes unused.
  template <typename InUse>
  uint32_t Take(InUse inUse) {
    for (uint32_t tries = 0; tries < kMaxFileId; ++tries) {
      if (next_ == 0 || next_ > kMaxFileId) next_ = 1;
      const uint32_t id = next_++;
      if (!inUse(id)) return id;
    }
    return 0;
  }
  uint32_t Next() const { return next_; }
  void SetNext(uint32_t next) { next_ = next; }

 private:
  uint32_t next_ = 1;
};

// Settings of the configuration centre (net section) that bound what a file
// server can make a transfer do; absent or out-of-range values keep the
// defaults of FileTransferSettings.
inline constexpr char kFileBusyRetryLimitKey[] = "nerova.file.recv.busyretry.limit";
inline constexpr char kFileBusyRetryDelayKey[] = "nerova.file.recv.busyretry.delayms";
inline constexpr char kFileMaxExpandKey[] = "nerova.file.gzip.maxbytes";
inline constexpr char kFileStallTimeoutKey[] = "nerova.file.stall.timeoutms";
FileTransferSettings ReadFileTransferSettings(IConfigCenter* config);

class CFileMP : public FRAMEWORKSDK::CSingleInterfaceUnknown<IFileMP2, IID_IFileMP2> {
 public:
  // The creator of the module's class table: sets up the module log "FileMP"
  // on the first creation; E_FAIL without a factory.
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);

  CFileMP(IUnknown* outer, IComponentFactory* factory);
  ~CFileMP() override;

  // IFileMP2
  HRESULT Initialize(IUnknown* sessionSource) override;
  uint32_t StartSendFile(const GUID* fileGuid, uint32_t userId, uint32_t checkCode, uint16_t serverAppId,
                         const char* addrLink, int compress, const wchar_t* localPath, const wchar_t* displayName,
                         const char* stagingRoot, const WBASE_NOTIFY* notify) override;
  uint32_t StartRecvFile(const GUID* fileGuid, uint32_t userId, uint32_t checkCode, uint16_t serverAppId,
                         const char* addrLink, const wchar_t* localFolder, const wchar_t* fileName, int skipExisting,
                         const char* stagingRoot, const WBASE_NOTIFY* notify) override;
  uint32_t GetSubFileCount(uint32_t fileId) override;
  HRESULT GetSubFileInfo(uint32_t fileId, uint32_t index, FILEMP_SUBFILE_INFO* info) override;
  HRESULT TransferSubFile(uint32_t fileId, uint32_t index, uint32_t range, int limitRange) override;
  HRESULT RestartFile(uint32_t fileId) override;
  HRESULT SuspendFile(uint32_t fileId) override;
  HRESULT StopFile(uint32_t fileId) override;
  HRESULT GetFileProgress(uint32_t fileId, uint32_t* total, uint32_t* done) override;
  HRESULT GetFileUrl(uint32_t fileId, wchar_t* url, uint32_t capacity) override;
  uint32_t GetErrorCode(uint32_t fileId) override;
  uint32_t GetErrorDetail(uint32_t fileId) override;
  HRESULT SetListedSize(uint32_t fileId, uint64_t bytes) override;

  // The settings every new transfer gets (read from the configuration centre
  // by Initialize).
  FileTransferSettings Settings() const;
  void SetSettings(const FileTransferSettings& settings);

 protected:
  // Stops and deletes every transfer, then lets the services go.
  void Close();
  CFileTransfer* Find(uint32_t fileId);

  mutable WBASELIB::WLock tableLock_;
  FileIdSequence fileIds_;
  std::map<uint32_t, CFileTransfer*> transfers_;
  ISessionManager* sessionManager_ = nullptr;
  IMemoryAllocator* allocator_ = nullptr;
  FileTransferSettings settings_;
};

// Drops the module log when the framework that set it up goes.
void FileMPModuleFrameworkReleased(IComponentFactory* factory);
