#pragma once
// The records of the room's file list and the replies of the file-list
// server as the file-list client receives them.
#include <cstdint>

#include "framework/wtypes.h"

// One entry of the room's file list; a folder entry fills only the ids, the
// display name, the creator and the type. Wide texts end with a zero.
struct FileListItem {
  GUID guidFile;
  GUID guidParent;
  wchar_t strFileDisplayName[1040];
  wchar_t strFileName[1040];
  wchar_t strFileExName[16];
  uint32_t dwFileSize;
  uint32_t dwCheckCode;
  uint32_t dwCreatorID;
  uint16_t wFileType;
  uint16_t wFileWidth;
  uint16_t wFileHeight;
  uint16_t wSubFileCount;
  wchar_t strFileUrl[512];
  uint16_t wFileServerAppID;
  char strFileServerAddrLink[512];  // UTF-8
};

// One conversion report of the server. Status 2: the conversion succeeded.
struct FileConvertState {
  GUID guid;
  uint32_t dwConvertStatus;
  uint32_t dwRemainTime;
  uint32_t dwFileSize;
  uint32_t dwSubFileCount;
  uint32_t dwFileWidth;
  uint32_t dwFileHeight;
  char strFileExName[16];
  uint32_t dwCheckCode;
  uint32_t dwQueueFiles;
  uint32_t dwServerAppID;
  char strFileUrl[512];
  char strServerAddrLink[512];
};

// The file-list client's side of the server's replies, one call per reply
// (per entry for the lists). Results are the low 16 bits of the server's
// number; -1 (0xFFFF) when the reply carried none.
class IFileMgrMsgReader {
 public:
  virtual bool OnLoginRep(uint32_t userId, uint16_t result, uint8_t right, bool saveAllowed) = 0;
  // addrLink is null when the reply named no server.
  virtual bool OnSendFileRep(const GUID& fileGuid, uint16_t result, uint32_t checkCode, uint16_t serverAppId,
                             const char* addrLink) = 0;
  virtual bool OnAddFileRep(const GUID& fileGuid, uint16_t result) = 0;
  virtual bool OnAddFile(const FileListItem& item) = 0;
  virtual bool OnDeleteFileRep(const GUID& fileGuid, uint16_t result) = 0;
  virtual bool OnDeleteFile(const GUID& fileGuid) = 0;
  virtual bool OnAddDir(const FileListItem& dir) = 0;
  virtual bool OnDeleteDir(const GUID& dirGuid) = 0;
  virtual bool OnAddDirRep(const GUID& dirGuid, uint16_t result) = 0;
  virtual bool OnDeleteDirRep(const GUID& dirGuid, uint16_t result) = 0;
  virtual bool OnRenameFile(const GUID& fileGuid, const wchar_t* displayName, uint16_t result) = 0;
  virtual bool OnMoveFile(const GUID& fileGuid, const GUID& parentGuid, uint16_t result) = 0;
  virtual bool OnConvertFile(const FileConvertState& state) = 0;
  virtual bool OnRecvFileRep(const GUID& fileGuid, uint16_t result, uint32_t checkCode, uint16_t serverAppId,
                             const char* addrLink) = 0;

 protected:
  virtual ~IFileMgrMsgReader() = default;
};
