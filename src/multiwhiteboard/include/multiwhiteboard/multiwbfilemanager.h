#pragma once
// The whiteboard file manager of one whiteboard component: the list of
// files its whiteboards use, each with its local folder, moved between the
// device and the file server through the room's file-list client. The core
// owns one, initialises it when the component is created and sets its
// folder, parent GUID and download page count through its operations.
//
// Most calls come on the dispatcher thread, but the core's opening steps
// add records from the application's thread, so the list is guarded. No
// lock is held while the core is told of an event.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/wtypes.h"
#include "multiwhiteboard/wbfilemanagerapi.h"
#include "multiwhiteboard/wbmsginterfaces.h"

struct IComponentFactory;
struct ISessionManager2;
struct IFileManager;

namespace multiwhiteboard {

// Transfer events of the file-list client as they reach channel 6002.
inline constexpr uint32_t kWBFileEventFailed = 4097;
inline constexpr uint32_t kWBFileEventFinished = 4098;
inline constexpr uint32_t kWBFileEventSubFile = 4099;
inline constexpr uint32_t kWBFileEventProgress = 4101;
inline constexpr uint32_t kWBFileEventServerInfo = 4112;

inline constexpr uint32_t kWBDefaultDownloadPageCount = 2;
inline constexpr uint32_t kWBMaxDownloadPageCount = 999;

class MultiWBFileManager : public IMultiWBFileManager, public IFileMangerMsgHandler {
 public:
  MultiWBFileManager();
  ~MultiWBFileManager() override;
  MultiWBFileManager(const MultiWBFileManager&) = delete;
  MultiWBFileManager& operator=(const MultiWBFileManager&) = delete;

  // Stores the arguments and becomes the channel's handler. True when
  // offline, or when factory, session manager and file-list client are all
  // given.
  bool Init(uint8_t offline, IMultiWBFileNotify* notify, IComponentFactory* factory, ISessionManager2* sessionManager,
            IFileManager* fileManager, IFileManagerMsgDispatcher* channel);
  // Releases every record and forgets the notify and the file-list client.
  void ReleaseAll();
  // The whiteboard folder downloads go below; null is ignored.
  void SetFolder(const char* folder);
  // Sent with uploads kept on the server.
  void SetParentGuid(const GUID& parentGuid);
  // Pages fetched per DownloadSubFile; at most 999.
  void SetDownloadPageCount(uint32_t count);

  std::string GetFolder() const;
  GUID GetParentGuid() const;
  uint32_t GetDownloadPageCount() const;

  // -- IMultiWBFileManager --
  bool AddLocalMainFile(uint32_t wbId, const GUID& fileGuid, uint8_t ownFolder, uint16_t pageCount,
                        const char* displayName, const char* folder, const char* name, const char* ext,
                        uint16_t pageWidth, uint16_t pageHeight) override;
  bool AddLocalFile(uint32_t wbId, const GUID& fileGuid, uint8_t ownFolder, const char* folder,
                    const char* name) override;
  bool AddRemoteFile(uint32_t wbId, const GUID& fileGuid, uint8_t main, uint8_t limitPages, const char* link,
                     uint16_t appId, uint32_t checkCode) override;
  bool DownloadSubFile(const GUID& fileGuid, uint32_t pageIndex) override;
  bool SendFile(const GUID& fileGuid, uint8_t saveOnServer) override;
  void RemoveFile(const GUID& fileGuid) override;
  void CloseWBFiles(uint32_t wbId) override;
  bool GetWBFiles(uint32_t wbId, std::vector<WBFileInfo>& files) override;
  std::unique_ptr<uint8_t[]> LoadStream(const GUID& fileGuid, const char* name, uint32_t position, uint32_t length,
                                        uint32_t* bytesRead) override;
  bool GetFileInfo(const GUID& fileGuid, WBFileInfo* info) override;
  bool GetFilePath(const GUID& fileGuid, const char* name, char* path, uint32_t capacity) override;
  void OnFileManagerMsg(const HandlerMsg& msg) override;

 private:
  using FileList = std::list<std::unique_ptr<WBFileInfo>>;

  bool AddLocal(const char* what, uint32_t wbId, const GUID& fileGuid, uint8_t ownFolder, const char* folder,
                const char* name, uint8_t main, uint16_t pageCount, const char* displayName, const char* ext,
                uint16_t pageWidth, uint16_t pageHeight);
  FileList::iterator FindLocked(const GUID& fileGuid);
  // Stops the record's transfer and deletes its folder when it owns it.
  void ReleaseRecord(const WBFileInfo& info, IFileManager* fileManager);

  mutable std::recursive_mutex lock_;
  uint8_t offline_ = 1;
  IMultiWBFileNotify* notify_ = nullptr;
  IFileManager* fileManager_ = nullptr;
  IFileManagerMsgDispatcher* channel_ = nullptr;
  GUID parentGuid_{};
  uint32_t downloadPageCount_ = kWBDefaultDownloadPageCount;
  FileList files_;
  std::string folder_;
};

// Removes folder and everything below it, depth first; links are removed,
// never followed. False when something could not be removed.
bool RemoveWBFolder(const std::string& folder);

}  // namespace multiwhiteboard
