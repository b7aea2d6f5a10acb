#pragma once
// The whiteboard file manager as each whiteboard uses it: recording the
// files it opens or is told about, moving them to and from the file server,
// and forgetting them. The manager itself (its file records, picture data
// and transfer events) implements this and adds its own operations.
#include <cstdint>

#include "framework/wtypes.h"

namespace multiwhiteboard {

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
  // Records a file that lives on the file server and starts its download;
  // true when the download started.
  virtual bool AddRemoteFile(uint32_t wbId, const GUID& fileGuid, uint8_t main, uint8_t limitPages,
                             const char* link, uint16_t appId, uint32_t checkCode) = 0;
  // Asks for the pages of a downloading file from pageIndex on.
  virtual bool DownloadSubFile(const GUID& fileGuid, uint32_t pageIndex) = 0;
  // Starts the upload of a recorded file; true when it started.
  virtual bool SendFile(const GUID& fileGuid, uint8_t saveOnServer) = 0;
  virtual void RemoveFile(const GUID& fileGuid) = 0;
  // Releases every file of the whiteboard.
  virtual void CloseWBFiles(uint32_t wbId) = 0;

 protected:
  ~IMultiWBFileManager() = default;
};

}  // namespace multiwhiteboard
