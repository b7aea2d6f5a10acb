#pragma once
// The room's file list (component "FileManager2", object "FileManager"):
// logs in to the room's file server, keeps its list of files and folders in
// step, and runs every upload and download through the file-transfer
// component, which it creates itself. List changes reach the owner's
// IFileListNotify on the main thread; an upload's or download's events reach
// its requester's WBASE_NOTIFY (kind 5) from the main thread.
#include <cstdint>

#include "filetransfer/filelistrecords.h"
#include "filetransfer/filemp2.h"
#include "framework/wnotify.h"
#include "framework/wtypes.h"

// The list record the owner copies whole.
static_assert(sizeof(FileListItem) == 11000, "file-list record layout");

inline constexpr GUID IID_IFileManager = {0x4057514f, 0x9ab9, 0x4ed8, {0xb5, 0x93, 0xdf, 0xc8, 0x70, 0x98, 0x76, 0x97}};

// Events of the file list beside the transfer events of filemp2.h, which it
// passes on with the same numbers (lParam = (high word << 16) | (file id & 0xFFFF)).
inline constexpr uint32_t FILEMP_EVENT_SERVERINFO = 0x1010;    // GetFileServerInfo now answers
inline constexpr uint32_t FILEMP_EVENT_CONVERTSTATE = 0x1011;  // high word 1 queued, 2 listed, 5 listing failed

// The owner's side of the file list; called on the main thread only.
class IFileListNotify {
 public:
  virtual void OnAddFile(const FileListItem& item) = 0;
  virtual void OnDeleteFile(const GUID& fileGuid) = 0;
  virtual void OnAddDir(const FileListItem& dir) = 0;
  virtual void OnDeleteDir(const GUID& dirGuid) = 0;
  virtual void OnRenameFile(const GUID& fileGuid, const wchar_t* displayName, uint16_t result) = 0;
  virtual void OnMoveFile(const GUID& fileGuid, const GUID& parentGuid, uint16_t result) = 0;
  // result: 0 logged in, 2 the session could not be created, 3 the session
  // closed, else the local code of the server's refusal.
  virtual void OnLoginResult(uint32_t userId, uint8_t right, bool saveAllowed, uint32_t result) = 0;

 protected:
  virtual ~IFileListNotify() = default;
};

struct IFileManager : public IUnknown {
  // sessionSource answers IID_ISessionManager2. E_POINTER for a null
  // argument, E_FAIL for an empty folder.
  virtual HRESULT Initialize(IUnknown* sessionSource, const char* sendStagingDir, const char* recvStagingDir) = 0;
  // S_OK at once while a session exists; E_UNEXPECTED before Initialize.
  // The passwords may be null.
  virtual HRESULT Login(uint16_t serverAppId, const char* addrLink, const char* roomNodeId, int32_t terminalType,
                        int32_t roomId, int32_t loginNameType, const char* userNodeId, const wchar_t* userName,
                        const char* userPassword, const char* roomPassword, IFileListNotify* owner) = 0;
  virtual HRESULT Logout() = 0;
  virtual HRESULT AddDir(const GUID* dirGuid, const GUID* parentGuid, const wchar_t* displayName) = 0;
  virtual HRESULT DeleteDir(const GUID* dirGuid) = 0;
  virtual HRESULT DeleteFile(const GUID* fileGuid) = 0;
  virtual HRESULT RenameFile(const GUID* fileGuid, const wchar_t* displayName) = 0;
  virtual HRESULT MoveFile(const GUID* fileGuid, const GUID* parentGuid) = 0;
  // Uploads answer the new file id (1 to 0xFFFF), 0 on failure.
  virtual uint32_t StartSendFile(const GUID* fileGuid, const wchar_t* localPath, const wchar_t* mainFileName,
                                 const WBASE_NOTIFY* requester) = 0;
  virtual uint32_t StartSendFile2(const FileListItem* item, const wchar_t* localPath, const wchar_t* mainFileName,
                                  const WBASE_NOTIFY* requester) = 0;
  virtual uint32_t StartSendFile3(const GUID* fileGuid, const GUID* parentGuid, const wchar_t* localPath,
                                  const wchar_t* displayName, int keepInList, const char* convertFormat,
                                  uint32_t convertDPIQuality, const WBASE_NOTIFY* requester) = 0;
  virtual HRESULT GetFileServerInfo(uint32_t fileId, uint32_t* checkCode, uint16_t* serverAppId, char* addrLink,
                                    uint32_t addrLinkSize) = 0;
  virtual HRESULT GetConvertState(uint32_t fileId, FileConvertState* state) = 0;
  // The new file id; 0 with no session; E_POINTER (as a number) for a null
  // GUID, link, folder or requester; E_UNEXPECTED without the transfer
  // component.
  virtual uint32_t StartRecvFile(const GUID* fileGuid, uint32_t checkCode, uint16_t serverAppId, const char* addrLink,
                                 const wchar_t* localFolder, const wchar_t* fileName, int skipExisting,
                                 const WBASE_NOTIFY* requester) = 0;
  virtual uint32_t GetSubFileCount(uint32_t fileId) = 0;
  virtual HRESULT GetSubFileInfo(uint32_t fileId, uint32_t index, FILEMP_SUBFILE_INFO* info) = 0;
  // Before the transfer exists the request is kept and E_FAIL answered.
  virtual HRESULT TransferSubFile(uint32_t fileId, uint32_t index, uint32_t range, int limitRange) = 0;
  virtual HRESULT RetryFile(uint32_t fileId) = 0;
  virtual HRESULT SuspendFile(uint32_t fileId) = 0;
  virtual HRESULT StopFile(uint32_t fileId) = 0;
  virtual HRESULT CancelSendFile(const GUID* fileGuid) = 0;
  virtual HRESULT GetFileProgress(uint32_t fileId, uint32_t* total, uint32_t* done) = 0;
  virtual HRESULT GetFileUrl(uint32_t fileId, wchar_t* url, uint32_t capacity) = 0;
  // The transfer's error code, else the item's local code; E_FAIL (as a
  // number) for an unknown id.
  virtual uint32_t GetFileState(uint32_t fileId) = 0;
  // The system error number behind a transfer's failure (ENOSPC, EFBIG,
  // ETIMEDOUT when the server stopped answering); 0 when none is known.
  virtual uint32_t GetFileErrorDetail(uint32_t) { return 0; }
  virtual uint8_t EnableSaveFileInServer() = 0;
  virtual HRESULT QueryFileList() = 0;
};
