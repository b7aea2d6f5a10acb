#pragma once
// The file-transfer component (class "FileMP2"): moves files and whole
// folders between the device and the room's file server. The file-list
// client is its only user: it starts a send once the server accepted an
// upload and a receive once the server answered a download, and hears of
// each transfer through a WBASE_NOTIFY target (kind 5).
//
// Events reach the target as (message id, wParam = event,
// lParam = (file id & 0xFFFF) | (high-word parameter << 16)): only the low
// 16 bits of the file id travel with an event.
#include <cstdint>

#include "framework/componentids.h"
#include "framework/wnotify.h"
#include "framework/wtypes.h"

inline constexpr GUID IID_IFileMP2 = {0x9bca0c14, 0xfcfc, 0x414f, {0x9e, 0xdc, 0xdf, 0xec, 0x82, 0x33, 0xe8, 0x90}};

// Compression flag of StartSendFile: any other value compresses with gzip.
inline constexpr int FILE_ENCRYPT_NONE = 0;

// Events of a transfer (wParam of the notification).
inline constexpr uint32_t FILEMP_EVENT_FAILED = 0x1001;          // GetErrorCode tells why
inline constexpr uint32_t FILEMP_EVENT_FINISHED = 0x1002;        // every sub-file complete, nothing pending
inline constexpr uint32_t FILEMP_EVENT_SUBFILEFINISHED = 0x1003; // high word: the sub-file's index
inline constexpr uint32_t FILEMP_EVENT_FILEURL = 0x1004;         // GetFileUrl now answers the server's URL
inline constexpr uint32_t FILEMP_EVENT_PROGRESS = 0x1005;        // at most once a second

// Error codes of GetErrorCode (kept per transfer, cleared by RestartFile).
inline constexpr uint32_t FILEMP_ERROR_NONE = 0;
inline constexpr uint32_t FILEMP_ERROR_REFUSED = 1;           // a server result not listed below
inline constexpr uint32_t FILEMP_ERROR_SESSION_CREATE = 2;    // the control session could not be created
inline constexpr uint32_t FILEMP_ERROR_SESSION_CLOSED = 3;    // closed, or Bye, before the end
inline constexpr uint32_t FILEMP_ERROR_NOTHING = 4;           // nothing to send / local file not made
inline constexpr uint32_t FILEMP_ERROR_COMPRESSION = 5;       // a (de)compression task failed
inline constexpr uint32_t FILEMP_ERROR_WRITE = 6;             // writing received data failed
inline constexpr uint32_t FILEMP_ERROR_RESULT_2006 = 7;
inline constexpr uint32_t FILEMP_ERROR_RESULT_1007 = 8;
inline constexpr uint32_t FILEMP_ERROR_RESULT_1003 = 9;
inline constexpr uint32_t FILEMP_ERROR_RESULT_1006 = 10;
inline constexpr uint32_t FILEMP_ERROR_RESULT_1005 = 11;
inline constexpr uint32_t FILEMP_ERROR_GENERAL = 12;
inline constexpr uint32_t FILEMP_ERROR_RESULT_2001 = 13;

// One sub-file of a transfer, as GetSubFileInfo fills it.
struct FILEMP_SUBFILE_INFO {
  wchar_t wszPath[4096];  // the transfer's local folder and the sub-file's name, NUL-terminated
  uint32_t dwSize;        // bytes as currently known (0 until the server named it, on a receive)
  uint32_t dwDone;        // bytes transferred; equals dwSize once complete
  uint8_t bMain;          // the sub-file's main flag
};

struct IFileMP2 : public IUnknown {
  // sessionSource answers IID_ISessionManager. The first failure, E_POINTER
  // for null.
  virtual HRESULT Initialize(IUnknown* sessionSource) = 0;
  // A new file id, 0 when the start failed; 0x80004003 for a null GUID,
  // address link or notify target (no id used). localPath is a file or a
  // folder; stagingRoot may be null.
  virtual uint32_t StartSendFile(const GUID* fileGuid, uint32_t userId, uint32_t checkCode, uint16_t serverAppId,
                                 const char* addrLink, int compress, const wchar_t* localPath,
                                 const wchar_t* displayName, const char* stagingRoot,
                                 const WBASE_NOTIFY* notify) = 0;
  // Same answers as StartSendFile. fileName may be empty; skipExisting is
  // handed to the receive.
  virtual uint32_t StartRecvFile(const GUID* fileGuid, uint32_t userId, uint32_t checkCode, uint16_t serverAppId,
                                 const char* addrLink, const wchar_t* localFolder, const wchar_t* fileName,
                                 int skipExisting, const char* stagingRoot, const WBASE_NOTIFY* notify) = 0;
  // 0 for an unknown id or before the sub-file list exists.
  virtual uint32_t GetSubFileCount(uint32_t fileId) = 0;
  // E_POINTER for a null out, E_INVALIDARG for an index past the count,
  // E_FAIL for an unknown id.
  virtual HRESULT GetSubFileInfo(uint32_t fileId, uint32_t index, FILEMP_SUBFILE_INFO* info) = 0;
  // Asks the transfer to serve that sub-file next; E_FAIL for an unknown id.
  virtual HRESULT TransferSubFile(uint32_t fileId, uint32_t index, uint32_t range, int limitRange) = 0;
  // Continues a stopped transfer on its kept control session.
  virtual HRESULT RestartFile(uint32_t fileId) = 0;
  // Stops a transfer without removing it.
  virtual HRESULT SuspendFile(uint32_t fileId) = 0;
  // Stops and removes a transfer; always S_OK.
  virtual HRESULT StopFile(uint32_t fileId) = 0;
  // Either out may be null; E_FAIL for an unknown id.
  virtual HRESULT GetFileProgress(uint32_t fileId, uint32_t* total, uint32_t* done) = 0;
  // The server's URL, or the file GUID's text before the login reply;
  // E_OUTOFMEMORY when it does not fit capacity, E_POINTER for a null
  // buffer, E_FAIL for an unknown id.
  virtual HRESULT GetFileUrl(uint32_t fileId, wchar_t* url, uint32_t capacity) = 0;
  // The transfer's error code; 0 for an unknown id.
  virtual uint32_t GetErrorCode(uint32_t fileId) = 0;
  // What lies behind a failure, as a system error number: ENOSPC or EFBIG
  // behind error 6, ETIMEDOUT behind error 3 when the server stopped
  // answering; 0 when nothing more is known or for an unknown id.
  virtual uint32_t GetErrorDetail(uint32_t) { return 0; }
  // The size the room's list gives the file a receive fetches: a lone gzip
  // sub-file may expand to that many bytes and no more. E_FAIL for an
  // unknown id.
  virtual HRESULT SetListedSize(uint32_t, uint64_t) { return E_FAIL; }
};
