#pragma once
// CFileManager: the file-list component behind IFileManager. Session and
// transfer events arrive on other threads, wait in a pooled queue, are
// relayed by the component's own thread to the main loop and handled there,
// so the owner and the requesters hear of everything on the main thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "filetransfer/filemanager.h"
#include "filetransfer/filetransferdefs.h"
#include "filetransfer/filemgrmsgprocessor.h"
#include "framework/frameunknown.h"
#include "framework/uithreadmsg.h"
#include "framework/welementallocator.h"
#include "framework/wlock.h"
#include "framework/wmsgqueue.h"
#include "framework/wthread.h"

struct ISessionManager2;
struct SESSION_EVENT2;

// Messages of the component's queue.
inline constexpr uint32_t FILEMGR_MSG_SESSION = 200;
inline constexpr uint32_t FILEMGR_MSG_FILEMP = 201;
// The relay's once-a-second look at download requests still unanswered.
inline constexpr uint32_t FILEMGR_MSG_CHECK = 202;

// File ids of one login. Events carry only the low 16 bits of an id, so ids
// stay within 1..0xFFFF: the counter wraps there, skipping 0 and every id
// still in use, so that an event never names the wrong item.
class FileIdCounter {
 public:
  // The next free id (0 when all 65,535 are in use); inUse tells whether an
  // id is taken.
  uint32_t Take(const std::function<bool(uint32_t)>& inUse);
  void Reset() { next_ = 1; }

 private:
  uint32_t next_ = 1;
};

// The file server's result code as the local error code of a file or login.
uint32_t FileManagerResultToState(uint32_t result);

// Lets the module's log go when the framework that set it up is released.
void FileManagerModuleFrameworkReleased(IComponentFactory* factory);

class CFileManager : public IFileManager,
                     public IFileMgrMsgReader,
                     public FRAMEWORKSDK::CFrameUnknown,
                     public MsgHandler,
                     public WBASELIB::WThread {
 public:
  // Registered in the module's class table; sets the module log up first and
  // fails with E_FAIL without a framework context.
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);
  CFileManager(IUnknown* outer, IComponentFactory* factory);
  ~CFileManager() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IFileManager.
  HRESULT Initialize(IUnknown* sessionSource, const char* sendStagingDir, const char* recvStagingDir) override;
  HRESULT Login(uint16_t serverAppId, const char* addrLink, const char* roomNodeId, int32_t terminalType,
                int32_t roomId, int32_t loginNameType, const char* userNodeId, const wchar_t* userName,
                const char* userPassword, const char* roomPassword, IFileListNotify* owner) override;
  HRESULT Logout() override;
  HRESULT AddDir(const GUID* dirGuid, const GUID* parentGuid, const wchar_t* displayName) override;
  HRESULT DeleteDir(const GUID* dirGuid) override;
  HRESULT DeleteFile(const GUID* fileGuid) override;
  HRESULT RenameFile(const GUID* fileGuid, const wchar_t* displayName) override;
  HRESULT MoveFile(const GUID* fileGuid, const GUID* parentGuid) override;
  uint32_t StartSendFile(const GUID* fileGuid, const wchar_t* localPath, const wchar_t* mainFileName,
                         const WBASE_NOTIFY* requester) override;
  uint32_t StartSendFile2(const FileListItem* item, const wchar_t* localPath, const wchar_t* mainFileName,
                          const WBASE_NOTIFY* requester) override;
  uint32_t StartSendFile3(const GUID* fileGuid, const GUID* parentGuid, const wchar_t* localPath,
                          const wchar_t* displayName, int keepInList, const char* convertFormat,
                          uint32_t convertDPIQuality, const WBASE_NOTIFY* requester) override;
  HRESULT GetFileServerInfo(uint32_t fileId, uint32_t* checkCode, uint16_t* serverAppId, char* addrLink,
                            uint32_t addrLinkSize) override;
  HRESULT GetConvertState(uint32_t fileId, FileConvertState* state) override;
  uint32_t StartRecvFile(const GUID* fileGuid, uint32_t checkCode, uint16_t serverAppId, const char* addrLink,
                         const wchar_t* localFolder, const wchar_t* fileName, int skipExisting,
                         const WBASE_NOTIFY* requester) override;
  uint32_t GetSubFileCount(uint32_t fileId) override;
  HRESULT GetSubFileInfo(uint32_t fileId, uint32_t index, FILEMP_SUBFILE_INFO* info) override;
  HRESULT TransferSubFile(uint32_t fileId, uint32_t index, uint32_t range, int limitRange) override;
  HRESULT RetryFile(uint32_t fileId) override;
  HRESULT SuspendFile(uint32_t fileId) override;
  HRESULT StopFile(uint32_t fileId) override;
  HRESULT CancelSendFile(const GUID* fileGuid) override;
  HRESULT GetFileProgress(uint32_t fileId, uint32_t* total, uint32_t* done) override;
  HRESULT GetFileUrl(uint32_t fileId, wchar_t* url, uint32_t capacity) override;
  uint32_t GetFileState(uint32_t fileId) override;
  uint32_t GetFileErrorDetail(uint32_t fileId) override;
  uint8_t EnableSaveFileInServer() override;
  HRESULT QueryFileList() override;

  // IFileMgrMsgReader: the server's replies, on the main thread.
  bool OnLoginRep(uint32_t userId, uint16_t result, uint8_t right, bool saveAllowed) override;
  bool OnSendFileRep(const GUID& fileGuid, uint16_t result, uint32_t checkCode, uint16_t serverAppId,
                     const char* addrLink) override;
  bool OnAddFileRep(const GUID& fileGuid, uint16_t result) override;
  bool OnAddFile(const FileListItem& item) override;
  bool OnDeleteFileRep(const GUID& fileGuid, uint16_t result) override;
  bool OnDeleteFile(const GUID& fileGuid) override;
  bool OnAddDir(const FileListItem& dir) override;
  bool OnDeleteDir(const GUID& dirGuid) override;
  bool OnAddDirRep(const GUID& dirGuid, uint16_t result) override;
  bool OnDeleteDirRep(const GUID& dirGuid, uint16_t result) override;
  bool OnRenameFile(const GUID& fileGuid, const wchar_t* displayName, uint16_t result) override;
  bool OnMoveFile(const GUID& fileGuid, const GUID& parentGuid, uint16_t result) override;
  bool OnConvertFile(const FileConvertState& state) override;
  bool OnRecvFileRep(const GUID& fileGuid, uint16_t result, uint32_t checkCode, uint16_t serverAppId,
                     const char* addrLink) override;

  // MsgHandler: a relayed record, on the main thread.
  int OnMsg(HandlerMsg& msg) override;
  // WThread: relays queued records to the main thread until stopped.
  uint32_t ThreadProcEx() override;
  void SignalStop() override;

 private:
  // One upload or download.
  struct FileItem {
    uint32_t dwFileID = 0;
    uint32_t dwFileMPID = 0;
    uint8_t bSending = 0;
    uint8_t bDone = 0;
    uint32_t dwState = 0;
    uint8_t bSaveInServer = 0;
    uint8_t bNeedConvert = 0;
    FileListItem info{};
    WBASE_NOTIFY requester{};
    std::wstring strLocalPath;
    std::wstring strMainFile;
    std::wstring strRecvName;
    uint8_t bSkipExisting = 0;
    // When the download request went out (0: no reply due), and the system
    // error number behind a failure that came before any transfer.
    uint32_t requestTick = 0;
    uint32_t errorDetail = 0;
    uint16_t subFileCount = 0;
    uint32_t pendingIndex = 0xFFFFFFFFu;
    uint32_t pendingRange = 0;
    uint8_t pendingLimit = 0;
    std::string strConvertFormat;
    uint16_t wConvertDPIQuality = 0;
    std::deque<FileConvertState> convertStates;
  };
  using ItemList = std::list<FileItem>;
  // The sizes the room's list gives its files, by GUID bytes (under
  // itemLock_): a download's gzip expansion is bounded by its file's.
  std::map<std::string, uint32_t> listedSizes_;
  // A download request unanswered this long fails (the transfers' stall
  // time); requestsWaiting_ says whether any may be waiting.
  uint32_t requestTimeoutMs_ = FileTransferSettings().stallTimeoutMs;
  std::atomic<bool> requestsWaiting_{false};
  // On the main thread: fails the download requests that waited too long,
  // or all of them when the list's session is gone.
  void FailWaitingRequests(bool all);

  // Kind-5 target of the session and of the transfers: queues the event.
  static bool NotifyCallback(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved, void* user);
  void Enqueue(uint32_t msgId, uint64_t wParam, uint64_t lParam);
  void DrainQueue();
  void StopRelay();

  void ProcessSessionEvent(SESSION_EVENT2* event, uint16_t sid);
  void ProcessFileMPNotify(uint32_t event, uint32_t transferId, uint32_t hiword);

  // Posts an event to the item's requester. Caller holds lock_.
  void Notify(FileItem* item, uint32_t event, uint16_t hiword);
  // The common start of an upload; restart names the item (kept, with its
  // stored path, main file and requester). Answers the file id or 0.
  uint32_t CommonStartSend(FileItem* fresh, FileItem* restart, const wchar_t* localPath,
                           const wchar_t* mainFileName, const WBASE_NOTIFY* requester);
  // Fills the record from the local file or folder; false when there is
  // nothing to send.
  bool DescribeLocal(FileItem* item);
  // Starts the transfer of an accepted upload or download. Caller holds lock_.
  void StartTransfer(FileItem* item);
  void StopTransfer(FileItem* item);

  FileItem* FindById(uint32_t fileId);
  FileItem* FindByGuid(const GUID& guid, bool uploadsOnly = false, bool downloadsOnly = false);
  FileItem* FindByTransfer(uint32_t transferId);
  bool ItemWithTransfer(uint32_t fileId, FileItem** item);
  uint32_t TakeFileId();
  WBASE_NOTIFY OwnNotify(uint32_t msgId);

  ISessionManager2* sessionManager_ = nullptr;
  IFileMP2* fileMP_ = nullptr;
  CFileMgrMsgProcessor processor_;
  IFileListNotify* owner_ = nullptr;
  // Written by Login and Logout and on the main thread; read by callers on
  // any thread.
  std::atomic<uint16_t> sessionId_{0};
  // Held by Login while it stores the login's values and creates the
  // session; the main thread passes it before reading session events.
  std::mutex sessionSetupLock_;
  FileIdCounter fileIds_;
  std::atomic<uint32_t> userId_{0};
  std::atomic<uint8_t> right_{0};
  std::atomic<uint8_t> saveAllowed_{0};

  uint16_t serverAppId_ = 0;
  std::string addrLink_;
  std::string roomNodeId_;
  int32_t terminalType_ = 0;
  int32_t roomId_ = 0;
  int32_t loginNameType_ = 0;
  std::string userNodeId_;
  std::wstring userName_;
  std::string userPassword_;
  std::string roomPassword_;
  bool hasUserPassword_ = false;
  bool hasRoomPassword_ = false;

  std::string sendStagingDir_;
  std::string recvStagingDir_;

  ItemList items_;
  WBASELIB::WLock itemLock_;

  WBASELIB::WElementAllocator<HandlerMsg> msgPool_{100};
  WBASELIB::WMsgQueue<HandlerMsg> msgQueue_{1000};
  // Queued by SignalStop so that the relay notices a stop at once.
  HandlerMsg wake_{};
  UIThreadMsgHandler* relay_ = nullptr;
};
