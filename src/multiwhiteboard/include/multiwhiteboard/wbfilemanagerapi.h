#pragma once
// The whiteboard file manager as the whiteboards and the core use it:
// recording the files a whiteboard opens or is told about, moving them to
// and from the file server, reading picture data from them, and forgetting
// them. The file-list client's transfer events come back on the
// dispatcher's file channel (6002) and are passed on to the core through
// IMultiWBFileNotify.
#include <cstdint>
#include <memory>
#include <vector>

#include "filetransfer/filemp2.h"
#include "framework/wtypes.h"
#include "multiwhiteboard/wbmsginterfaces.h"

namespace multiwhiteboard {

inline constexpr size_t kWBFileFolderSize = 4096;
inline constexpr size_t kWBFileNameSize = 1040;

// One recorded file; copied whole by GetFileInfo and GetWBFiles.
struct WBFileInfo {
  uint32_t wbId;
  GUID fileGuid;
  char folder[kWBFileFolderSize];       // always ends in "/"
  char name[kWBFileNameSize];           // inside the folder; may be empty
  char extension[kWBFileNameSize];      // local main files
  char displayName[kWBFileNameSize];    // local main files: the whiteboard's name
  uint8_t main;                         // the main file of a document
  uint8_t ownFolder;                    // the folder is this file's alone and goes with it
  uint8_t saveOnServer;                 // set by SendFile for a main file kept on the server
  uint8_t reserved;
  uint16_t pageCount;
  uint16_t pageWidth;
  uint16_t pageHeight;
  uint8_t limitPages;                   // remote files: passed with every page request
  uint8_t local;                        // 1 added locally, 0 announced by another participant
  uint32_t transferId;                  // the file-list client's transfer, 0 = none
};
static_assert(sizeof(WBFileInfo) == 7252, "whiteboard file record layout");

// What the file manager tells the core (called on the dispatcher thread).
// sending is the record's local flag: true for uploads.
class IMultiWBFileNotify {
 public:
  virtual void OnGetSubFile(uint32_t wbId, const GUID& fileGuid, uint32_t subFileIndex,
                            const FILEMP_SUBFILE_INFO& info) = 0;
  virtual void OnFileError(uint32_t wbId, const GUID& fileGuid, bool sending) = 0;
  virtual void OnFileFinished(uint32_t wbId, const GUID& fileGuid, bool sending) = 0;
  virtual void OnFileProgress(uint32_t wbId, const GUID& fileGuid, bool sending, uint32_t total, uint32_t done) = 0;
  // 1 when the file node was published, 0 otherwise.
  virtual int OnFileServerInfo(uint32_t wbId, const GUID& fileGuid, uint32_t checkCode, uint16_t appId,
                               const char* link) = 0;

 protected:
  virtual ~IMultiWBFileNotify() = default;
};

class IMultiWBFileManager {
 public:
  // The main file of a locally opened document; false without a folder or
  // when the GUID is already recorded.
  virtual bool AddLocalMainFile(uint32_t wbId, const GUID& fileGuid, uint8_t ownFolder, uint16_t pageCount,
                                const char* displayName, const char* folder, const char* name, const char* ext,
                                uint16_t pageWidth, uint16_t pageHeight) = 0;
  // Another local file of a whiteboard (a picture object's file).
  virtual bool AddLocalFile(uint32_t wbId, const GUID& fileGuid, uint8_t ownFolder, const char* folder,
                            const char* name) = 0;
  // Records a file that lives on the file server and starts its download
  // into a folder of its own; true when the download started.
  virtual bool AddRemoteFile(uint32_t wbId, const GUID& fileGuid, uint8_t main, uint8_t limitPages,
                             const char* link, uint16_t appId, uint32_t checkCode) = 0;
  // Asks for the pages of a downloading file from pageIndex on.
  virtual bool DownloadSubFile(const GUID& fileGuid, uint32_t pageIndex) = 0;
  // Starts the upload of a recorded file; true when it started.
  virtual bool SendFile(const GUID& fileGuid, uint8_t saveOnServer) = 0;
  virtual void RemoveFile(const GUID& fileGuid) = 0;
  // Releases every file of the whiteboard.
  virtual void CloseWBFiles(uint32_t wbId) = 0;
  // Appends a copy of every record of the whiteboard.
  virtual bool GetWBFiles(uint32_t wbId, std::vector<WBFileInfo>& files) = 0;
  // length bytes of the file name (inside the record's folder) from
  // position on (length 0: the whole file); null when the file is unknown,
  // unreadable or shorter than asked. *bytesRead gets the bytes read.
  virtual std::unique_ptr<uint8_t[]> LoadStream(const GUID& fileGuid, const char* name, uint32_t position,
                                                uint32_t length, uint32_t* bytesRead) = 0;
  virtual bool GetFileInfo(const GUID& fileGuid, WBFileInfo* info) = 0;
  // The record's folder followed by name, when it fits in capacity.
  virtual bool GetFilePath(const GUID& fileGuid, const char* name, char* path, uint32_t capacity) = 0;
  virtual ~IMultiWBFileManager() = default;
  // The file-list client's transfer events (channel 6002).
  virtual void OnFileManagerMsg(const HandlerMsg& msg) = 0;
};

}  // namespace multiwhiteboard
