/*
 * Keeps the list of files that belong to whiteboards, moves them through a file transfer service
 * and reads their contents back for the caller. Local files enter the list as they are and may be
 * sent later; remote ones enter once their download has started. Transfer events come back through
 * the message channel, are matched to a record by transfer id and are passed on to the notify
 * interface. The list and the settings are shared under one recursive mutex, while stopping
 * released transfers, deleting folders and event callbacks happen outside it. Downloads need both
 * Init and a whiteboard folder first.
 */
#include "multiwhiteboard/multiwbfilemanager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "filetransfer/filelistrecords.h"
#include "filetransfer/filemanager.h"
#include "filetransfer/subfilename.h"
#include "framework/guidutil.h"
#include "framework/textutil.h"
#include "multiwhiteboard/wblog.h"

namespace multiwhiteboard {
namespace {

// Upper limit for one pread in LoadStream; larger reads are made of several steps.
constexpr size_t kReadStep = 16384;
// RemoveWBFolder leaves alone an entry whose joined path has this many characters or more.
constexpr size_t kFolderPathSize = 4096;
constexpr size_t kLinkSize = 512;
constexpr size_t kExtChars = 16;  // strFileExName with its terminating zero

// Copies text (null as empty) into a fixed field; false when it does not fit.
bool CopyField(char* field, size_t size, const char* text) {
  const size_t len = text == nullptr ? 0 : strlen(text);
  // The terminating zero needs a byte too, so a 16-byte field takes at most 15 bytes of text. On
  // refusal the field is left untouched.
  if (len >= size) return false;
  if (len > 0) memcpy(field, text, len);
  field[len] = '\0';
  return true;
}

// The transfer ids the file-list client hands out fit in the 16 bits that
// its events carry back; anything else (0, an error code answered as a
// number) names no transfer.
bool IsTransferId(uint32_t id) { return id != 0 && id <= 0xFFFF; }

// A name that may be joined to a record's folder: empty (the folder
// itself), or a relative name that stays inside it and reaches no link.
bool NameStaysInFolder(const char* folder, const char* name) {
  if (name == nullptr || name[0] == '\0') return true;
  return IsConfinedSubFileName(name) && !SubFilePathHasLink(folder, name);
}

}  // namespace

// Deletes depth first, since rmdir accepts only empty directories. A failure does not stop the
// work: the remaining entries are still tried, and the result is true only if nothing was left
// behind.
bool RemoveWBFolder(const std::string& folder) {
  // Links (and anything that is not a directory) are removed as entries,
  // never entered, so the removal cannot leave the folder.
  struct stat st {};
  // A path that does not exist counts as removed, so repeating a removal succeeds.
  if (lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(folder.c_str()) == 0;
  bool ok = true;
  if (DIR* dir = opendir(folder.c_str()); dir != nullptr) {
    while (const dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      std::string path = folder;
      if (path.empty() || path.back() != '/') path += '/';
      path += entry->d_name;
      // The skipped entry stays on disk, so the rmdir at the end will fail for this folder as
      // well.
      if (path.size() >= kFolderPathSize) {
        ok = false;
        continue;
      }
      // The recursive call stands left of &&, otherwise one failed entry would keep the later ones
      // from being removed.
      ok = RemoveWBFolder(path) && ok;
    }
    closedir(dir);
  } else {
    ok = false;
  }
  // rmdir is also tried after a failure; putting ok first would skip it.
  return rmdir(folder.c_str()) == 0 && ok;
}

MultiWBFileManager::MultiWBFileManager() = default;

MultiWBFileManager::~MultiWBFileManager() { ReleaseAll(); }

// The pointers are stored without taking ownership, and they are stored even when false is
// returned. Offline use needs none of them; online use needs factory, sessionManager and
// fileManager, of which the first two are only tested here. A null channel does not fail Init, but
// AddRemoteFile and SendFile refuse to work without one.
bool MultiWBFileManager::Init(uint8_t offline, IMultiWBFileNotify* notify, IComponentFactory* factory,
                              ISessionManager2* sessionManager, IFileManager* fileManager,
                              IFileManagerMsgDispatcher* channel) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    offline_ = offline;
    notify_ = notify;
    fileManager_ = fileManager;
    channel_ = channel;
  }
  // Registered after the fields are set, so an event that arrives at once already finds notify_
  // and fileManager_.
  if (channel != nullptr) channel->SetFileManagerMsgHandler(this);
  if (offline != 0 || (factory != nullptr && sessionManager != nullptr && fileManager != nullptr)) return true;
  WB_LOG(LOG_ERROR, "Init File Manager Failed,Invalid Pointer.\n");
  return false;
}

// Empties the list under the lock, then stops transfers and deletes folders without it. With
// fileManager_ cleared, AddRemoteFile and SendFile refuse until Init is called again. A second
// call finds an empty list and does nothing.
void MultiWBFileManager::ReleaseAll() {
  FileList released;
  IFileManager* fileManager = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    released.swap(files_);
    fileManager = fileManager_;
    notify_ = nullptr;
    fileManager_ = nullptr;
  }
  for (const auto& info : released) ReleaseRecord(*info, fileManager);
}

// Affects later downloads only: each record carries its own copy of its folder. Null keeps the
// former value.
void MultiWBFileManager::SetFolder(const char* folder) {
  if (folder == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  folder_ = folder;
}

// Used by SendFile as the parent of files that are saved on the server.
void MultiWBFileManager::SetParentGuid(const GUID& parentGuid) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  parentGuid_ = parentGuid;
}

// Values above kWBMaxDownloadPageCount are lowered to it. DownloadSubFile passes the result along
// with each page request.
void MultiWBFileManager::SetDownloadPageCount(uint32_t count) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  downloadPageCount_ = count >= kWBMaxDownloadPageCount ? kWBMaxDownloadPageCount : count;
}

std::string MultiWBFileManager::GetFolder() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return folder_;
}

GUID MultiWBFileManager::GetParentGuid() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return parentGuid_;
}

uint32_t MultiWBFileManager::GetDownloadPageCount() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return downloadPageCount_;
}

// The caller must hold lock_ and may use the iterator only while holding it. Both ways of adding a
// record refuse a guid already in the list, so there is at most one match.
MultiWBFileManager::FileList::iterator MultiWBFileManager::FindLocked(const GUID& fileGuid) {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (IsEqualGUID((*it)->fileGuid, fileGuid)) return it;
  }
  return files_.end();
}

// Shared body of the two local add methods; what is the method name for the log. The record is
// built and checked before the lock is taken, so a refused one never becomes visible in the list.
bool MultiWBFileManager::AddLocal(const char* what, uint32_t wbId, const GUID& fileGuid, uint8_t ownFolder,
                                  const char* folder, const char* name, uint8_t main, uint16_t pageCount,
                                  const char* displayName, const char* ext, uint16_t pageWidth,
                                  uint16_t pageHeight) {
  if (folder == nullptr) {
    WB_LOG(LOG_ERROR, "MultiWBFileManager::%s Fail.\n", what);
    return false;
  }
  auto info = std::make_unique<WBFileInfo>();
  // Zeroing also sets transferId to 0, the state SendFile requires of a record it may send.
  memset(info.get(), 0, sizeof(WBFileInfo));
  info->wbId = wbId;
  info->fileGuid = fileGuid;
  info->main = main;
  info->ownFolder = ownFolder;
  info->pageCount = pageCount;
  info->pageWidth = pageWidth;
  info->pageHeight = pageHeight;
  info->local = 1;
  std::string dir = folder;
  // Other methods join folder and name by plain concatenation, so the stored folder must end in a
  // slash: "/a/b" becomes "/a/b/", and with "1.png" gives "/a/b/1.png".
  if (dir.empty() || dir.back() != '/') dir += '/';
  // Texts that do not fit their fields, and names that would lead out of
  // the folder, are refused rather than cut: a cut name reads another file.
  if (!CopyField(info->folder, sizeof(info->folder), dir.c_str()) ||
      !CopyField(info->name, sizeof(info->name), name) ||
      !CopyField(info->extension, sizeof(info->extension), ext) ||
      !CopyField(info->displayName, sizeof(info->displayName), displayName) ||
      !NameStaysInFolder(info->folder, info->name)) {
    WB_LOG(LOG_ERROR, "MultiWBFileManager::%s Fail.\n", what);
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Tested under the same lock as the push_back, so two threads cannot both add the same guid.
  if (FindLocked(fileGuid) != files_.end()) return false;
  files_.push_back(std::move(info));
  // info was moved from above, so the log has to read the record through the list.
  const WBFileInfo& added = *files_.back();
  WB_LOG(LOG_INFO, "MultiWBFileManager::%s :%d,%s,%s.\n", what, static_cast<int>(files_.size()), added.folder,
         added.name);
  return true;
}

bool MultiWBFileManager::AddLocalMainFile(uint32_t wbId, const GUID& fileGuid, uint8_t ownFolder, uint16_t pageCount,
                                          const char* displayName, const char* folder, const char* name,
                                          const char* ext, uint16_t pageWidth, uint16_t pageHeight) {
  return AddLocal("AddLocalMainFile", wbId, fileGuid, ownFolder, folder, name, 1, pageCount, displayName, ext,
                  pageWidth, pageHeight);
}

// Adds a record that is not a main file: page count and sizes are 0, and the null texts are stored
// as empty strings.
bool MultiWBFileManager::AddLocalFile(uint32_t wbId, const GUID& fileGuid, uint8_t ownFolder, const char* folder,
                                      const char* name) {
  return AddLocal("AddLocalFile", wbId, fileGuid, ownFolder, folder, name, 0, 0, nullptr, nullptr, 0, 0);
}

// Makes a folder named after the guid, starts the download into it and lists the record only if
// the transfer started. The name stays empty, which marks the record as standing for the whole
// folder.
bool MultiWBFileManager::AddRemoteFile(uint32_t wbId, const GUID& fileGuid, uint8_t main, uint8_t limitPages,
                                       const char* link, uint16_t appId, uint32_t checkCode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (offline_ != 0 || fileManager_ == nullptr || channel_ == nullptr || link == nullptr ||
      FindLocked(fileGuid) != files_.end()) {
    return false;
  }
  // Without a whiteboard folder the download folder would be made at the
  // root of the file system.
  if (folder_.empty()) {
    WB_LOG(LOG_ERROR, "MultiWBFileManager::AddRemoteFile Fail,no folder.\n");
    return false;
  }
  char guidText[WBASELIB::kGuidTextLength + 1] = {};
  WBASELIB::GuidToString(fileGuid, guidText, sizeof(guidText));
  std::string dir = folder_ + "/" + guidText + "/";
  // Checked before mkdir, so a path that is too long leaves no directory behind.
  if (dir.size() >= kWBFileFolderSize) return false;
  // A folder left from an earlier download of the same guid is reused.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    WB_LOG(LOG_ERROR, "MultiWBFileManager::AddRemoteFile mkdir failed:%s,error:%d.\n", dir.c_str(), errno);
    return false;
  }
  auto info = std::make_unique<WBFileInfo>();
  memset(info.get(), 0, sizeof(WBFileInfo));
  info->wbId = wbId;
  info->fileGuid = fileGuid;
  info->main = main;
  info->ownFolder = 1;
  info->limitPages = limitPages;
  info->local = 0;
  CopyField(info->folder, sizeof(info->folder), dir.c_str());

  WBASE_NOTIFY target{};
  channel_->GetFileManagerNotify(&target);
  auto wideFolder = std::make_unique<wchar_t[]>(kWBFileFolderSize);
  WBASELIB::Utf8ToWide(info->folder, wideFolder.get(), static_cast<int>(kWBFileFolderSize));
  wideFolder[kWBFileFolderSize - 1] = L'\0';
  // The lock is held until the record is in the list. An event delivered on another thread
  // meanwhile waits in OnFileManagerMsg and then finds its record.
  const uint32_t id =
      fileManager_->StartRecvFile(&fileGuid, checkCode, appId, link, wideFolder.get(), nullptr, 1, &target);
  if (!IsTransferId(id)) {
    // A nonzero id beyond 16 bits is stopped, because its events could not be told apart: 0x10005
    // would come back as 5 and could match another transfer.
    if (id != 0) fileManager_->StopFile(id);
    // Undoes the mkdir together with whatever the folder holds. No record was listed, so the guid
    // can be added again.
    RemoveWBFolder(dir);
    return false;
  }
  info->transferId = id;
  files_.push_back(std::move(info));
  return true;
}

// False means only that the guid is unknown. A record without a running transfer gives true
// although nothing is requested.
bool MultiWBFileManager::DownloadSubFile(const GUID& fileGuid, uint32_t pageIndex) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = FindLocked(fileGuid);
  if (it == files_.end()) return false;
  if ((*it)->transferId != 0 && fileManager_ != nullptr) {
    fileManager_->TransferSubFile((*it)->transferId, pageIndex, downloadPageCount_, (*it)->limitPages);
  }
  return true;
}

bool MultiWBFileManager::SendFile(const GUID& fileGuid, uint8_t saveOnServer) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (offline_ != 0 || fileManager_ == nullptr || channel_ == nullptr) {
    WB_LOG(LOG_ERROR, "MultiWBFileManager::SendFile Fail !\n");
    return false;
  }
  // Server saving is refused for the whole call when the file manager has it switched off, before
  // it is known whether the file is a main file.
  if (saveOnServer != 0 && fileManager_->EnableSaveFileInServer() == 0) {
    WB_LOG(LOG_ERROR, "MultiWBFileManager::SendFile Fail,EnableSaveFileInServer() && bSaveInServer!\n");
    return false;
  }
  WBFileInfo* info = nullptr;
  for (auto& rec : files_) {
    // Only a record without a transfer qualifies, so a file already being sent is not started
    // twice; the call then returns false.
    if (rec->transferId == 0 && IsEqualGUID(rec->fileGuid, fileGuid)) {
      info = rec.get();
      break;
    }
  }
  if (info == nullptr) return false;
  WB_LOG(LOG_INFO, "MultiWBFileManager::SendFile IsEqualGUID:%s,%s.\n", info->folder, info->name);
  // Only main files are saved on the server; for others the request is dropped and they go out by
  // the plain send. ReleaseRecord reads this flag later to decide whether the folder may be
  // deleted.
  info->saveOnServer = (info->main != 0 && saveOnServer != 0) ? 1 : 0;

  const std::string path = std::string(info->folder) + info->name;
  auto widePath = std::make_unique<wchar_t[]>(kWBFileFolderSize);
  WBASELIB::Utf8ToWide(path.c_str(), widePath.get(), static_cast<int>(kWBFileFolderSize));
  widePath[kWBFileFolderSize - 1] = L'\0';
  WBASE_NOTIFY target{};
  channel_->GetFileManagerNotify(&target);

  uint32_t id = 0;
  if (info->saveOnServer == 0) {
    id = fileManager_->StartSendFile(&info->fileGuid, widePath.get(), nullptr, &target);
  } else {
    auto item = std::make_unique<FileListItem>();
    memset(item.get(), 0, sizeof(FileListItem));
    item->guidFile = info->fileGuid;
    item->guidParent = parentGuid_;
    WBASELIB::Utf8ToWide(info->displayName, item->strFileName, static_cast<int>(std::size(item->strFileName)));
    item->strFileName[std::size(item->strFileName) - 1] = L'\0';
    // An extension longer than the field holds is cut to its first 15
    // characters: the type the server sees is only a hint.
    WBASELIB::Utf8ToWide(info->extension, item->strFileExName, static_cast<int>(kExtChars - 1));
    item->strFileExName[kExtChars - 1] = L'\0';
    item->wFileType = 2;
    item->wFileWidth = info->pageWidth;
    item->wFileHeight = info->pageHeight;
    item->wSubFileCount = info->pageCount;
    id = fileManager_->StartSendFile2(item.get(), widePath.get(), nullptr, &target);
  }
  WB_LOG(LOG_INFO, "MultiWBFileManager::SendFile StartSendFile2:%u.\n", id);
  const bool ok = IsTransferId(id);
  if (!ok && id != 0) fileManager_->StopFile(id);
  // Back to 0 after a failed start, so that the file can be sent again.
  info->transferId = ok ? id : 0;
  WB_LOG(LOG_INFO, "MultiWBFileManager::SendFile Finished:%d!\n", ok ? 1 : 0);
  return ok;
}

// Called without lock_, on records already taken out of the list, so slow disk work does not block
// other threads.
void MultiWBFileManager::ReleaseRecord(const WBFileInfo& info, IFileManager* fileManager) {
  if (info.transferId != 0 && fileManager != nullptr) fileManager->StopFile(info.transferId);
  // Deletes only a folder the record owns and stands for as a whole, shown by its empty name.
  // Files that are not main always lose such a folder. A main file loses it only if it is local
  // and was not marked for the server, so the folder of a downloaded main file stays on disk.
  if (info.ownFolder == 1 && info.folder[0] != '\0' && info.name[0] == '\0' &&
      (info.main == 0 || (info.local == 1 && info.saveOnServer == 0))) {
    // Trailing slashes are cut because lstat on "/a/b/" would follow a link named b, while "/a/b"
    // examines the link itself.
    std::string dir = info.folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    RemoveWBFolder(dir);
  }
}

void MultiWBFileManager::RemoveFile(const GUID& fileGuid) {
  std::unique_ptr<WBFileInfo> info;
  IFileManager* fileManager = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = FindLocked(fileGuid);
    if (it == files_.end()) return;
    // The move leaves a null pointer in the list, so the erase must follow under the same lock;
    // FindLocked would otherwise dereference it.
    info = std::move(*it);
    files_.erase(it);
    fileManager = fileManager_;
  }
  ReleaseRecord(*info, fileManager);
}

void MultiWBFileManager::CloseWBFiles(uint32_t wbId) {
  FileList released;
  IFileManager* fileManager = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto it = files_.begin(); it != files_.end();) {
      // Taken before the splice, which moves the node into the other list; stepping on from it
      // afterwards would walk through released.
      auto next = std::next(it);
      if ((*it)->wbId == wbId) released.splice(released.end(), files_, it);
      it = next;
    }
    fileManager = fileManager_;
  }
  for (const auto& info : released) ReleaseRecord(*info, fileManager);
}

// Appends copies to files without clearing it, and returns true even when the whiteboard has no
// files.
bool MultiWBFileManager::GetWBFiles(uint32_t wbId, std::vector<WBFileInfo>& files) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (const auto& info : files_) {
    if (info->wbId == wbId) files.push_back(*info);
  }
  return true;
}

// Reads length bytes from position, or the whole file when length is 0, in which case position
// must be 0 too. The lock covers only the lookup, not the reading. Null means refusal or failure,
// but a non-null result can still be short, so callers must compare bytesRead with what they asked
// for.
std::unique_ptr<uint8_t[]> MultiWBFileManager::LoadStream(const GUID& fileGuid, const char* name, uint32_t position,
                                                          uint32_t length, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (name == nullptr) return nullptr;
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = FindLocked(fileGuid);
    if (it == files_.end()) return nullptr;
    // The name comes from a document another participant wrote.
    if (name[0] == '\0' || !NameStaysInFolder((*it)->folder, name)) {
      WB_LOG(LOG_ERROR, "LoadStream refused name:%s\n", name);
      return nullptr;
    }
    path = std::string((*it)->folder) + name;
  }
  // O_NOFOLLOW makes open fail if the last path component is a link, including one put there after
  // the name was checked.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    WB_LOG(LOG_ERROR, "LoadStream open file faild:%s.error:%d\n", path.c_str(), errno);
    return nullptr;
  }
  WB_LOG(LOG_INFO, "LoadStream open file success:%s\n", path.c_str());
  struct stat st {};
  // Looks at the opened descriptor rather than the path, so the size belongs to the file that will
  // be read. Directories and devices are turned away.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    WB_LOG(LOG_ERROR, "LoadStream get file size faild:%s\n", path.c_str());
    close(fd);
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  WB_LOG(LOG_INFO, "LoadStream file size:%u\n", static_cast<uint32_t>(size));
  // Whole-file reads of files the 32-bit length cannot express are refused
  // instead of being cut.
  uint64_t want = length;
  if (want == 0) want = size;
  // The sum is made in 64 bits and cannot wrap. In a 100-byte file, position 80 with length 20 is
  // accepted, and length 21 is refused.
  if (want > UINT32_MAX || size < static_cast<uint64_t>(position) + want) {
    WB_LOG(LOG_ERROR, "CFileManager::LoadStream222:dwFileSize < dwPos+dwLength\n");
    close(fd);
    return nullptr;
  }
  // An empty file gets a one-byte buffer, so it yields a non-null result with bytesRead 0.
  // Allocation failure gives null instead of an exception.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[want == 0 ? 1 : want]);
  if (data == nullptr) {
    close(fd);
    return nullptr;
  }
  uint64_t done = 0;
  // Reads in steps: 40000 bytes take 16384, 16384 and 7232 if each pread delivers in full. A
  // shorter result just moves done on by less.
  while (done < want) {
    const size_t step = static_cast<size_t>(want - done < kReadStep ? want - done : kReadStep);
    const ssize_t got = pread(fd, data.get() + done, step, static_cast<off_t>(position + done));
    if (got < 0 && errno == EINTR) continue;
    // End of file or an error ends the loop and keeps what was read. The buffer is not zeroed, so
    // bytes past bytesRead are undefined.
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  close(fd);
  if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(done);
  return data;
}

bool MultiWBFileManager::GetFileInfo(const GUID& fileGuid, WBFileInfo* info) {
  if (info == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = FindLocked(fileGuid);
  if (it == files_.end()) return false;
  // The caller gets a snapshot; later changes such as a new transferId do not reach it.
  memcpy(info, it->get(), sizeof(WBFileInfo));
  return true;
}

// Joins the record's folder and name without asking whether the file exists. A null or empty name
// gives the folder with its trailing slash. path is written only on success.
bool MultiWBFileManager::GetFilePath(const GUID& fileGuid, const char* name, char* path, uint32_t capacity) {
  if (path == nullptr || capacity == 0) return false;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = FindLocked(fileGuid);
  if (it == files_.end()) return false;
  if (!NameStaysInFolder((*it)->folder, name)) {
    WB_LOG(LOG_ERROR, "MultiWBFileManager::GetFilePath refused name:%s\n", name);
    return false;
  }
  const std::string full = std::string((*it)->folder) + (name == nullptr ? "" : name);
  // The terminating zero must fit as well: "/a/1.png" has 8 characters and needs a capacity of 9.
  if (full.size() >= capacity) return false;
  memcpy(path, full.c_str(), full.size() + 1);
  return true;
}

// Translates a transfer event into a call on the notify interface, after finding the record by its
// transfer id. Events that match no record are logged and dropped.
void MultiWBFileManager::OnFileManagerMsg(const HandlerMsg& msg) {
  const uint32_t event = static_cast<uint32_t>(msg.type);
  const uint32_t param = static_cast<uint32_t>(msg.value);
  // The value packs two numbers: 0x00030012 means transfer 18 and sub file 3.
  const uint32_t fileId = param & 0xFFFF;
  const uint32_t subIndex = param >> 16;

  // What the event needs of the record, copied so that no lock is held
  // while the core runs (it may remove the record).
  uint32_t wbId = 0;
  GUID guid{};
  bool local = false;
  IMultiWBFileNotify* notify = nullptr;
  IFileManager* fileManager = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    WBFileInfo* info = nullptr;
    // A record with no transfer (id 0) never answers an event.
    for (auto& rec : files_) {
      if (rec->transferId != 0 && (rec->transferId & 0xFFFF) == fileId) {
        info = rec.get();
        break;
      }
    }
    if (info == nullptr) {
      WB_LOG(LOG_WARNING, "Invalid File Event,FileID = %d,Event = %d.\n", static_cast<int>(fileId),
             static_cast<int>(event));
      return;
    }
    wbId = info->wbId;
    guid = info->fileGuid;
    local = info->local != 0;
    notify = notify_;
    fileManager = fileManager_;
    // The transfer ends with these events: the record is free to be sent
    // again, and a later transfer reusing the id is not taken for this one.
    if (event == kWBFileEventFailed || event == kWBFileEventFinished) info->transferId = 0;
  }

  switch (event) {
    case kWBFileEventFailed:
      if (notify != nullptr) notify->OnFileError(wbId, guid, local);
      // Stopped by the id from the event, since the record's own id is already 0. If the core
      // removes the record during the callback, ReleaseRecord sees that 0 and leaves the stopping
      // to this call.
      if (fileManager != nullptr) fileManager->StopFile(fileId);
      break;
    case kWBFileEventFinished:
      WB_LOG(LOG_INFO, "OnFileFinished,FileID = %d,WBID = %d.\n", static_cast<int>(fileId), static_cast<int>(wbId));
      if (notify != nullptr) notify->OnFileFinished(wbId, guid, local);
      if (fileManager != nullptr) fileManager->StopFile(fileId);
      break;
    case kWBFileEventSubFile: {
      // Sub file events matter only for downloads; a local record has its pages on disk already.
      if (local || fileManager == nullptr) break;
      WB_LOG(LOG_INFO, "OnGetSubFile,FileID = %d,FileIndex = %d,WBID = %d.\n", static_cast<int>(fileId),
             static_cast<int>(subIndex), static_cast<int>(wbId));
      if (notify == nullptr) break;
      auto sub = std::make_unique<FILEMP_SUBFILE_INFO>();
      memset(sub.get(), 0, sizeof(FILEMP_SUBFILE_INFO));
      // When the details cannot be fetched, the event is dropped without telling the core.
      if (FAILED(fileManager->GetSubFileInfo(fileId, subIndex, sub.get()))) break;
      sub->wszPath[std::size(sub->wszPath) - 1] = L'\0';
      notify->OnGetSubFile(wbId, guid, subIndex, *sub);
      break;
    }
    case kWBFileEventProgress: {
      if (notify == nullptr || fileManager == nullptr) break;
      uint32_t first = 0;
      uint32_t second = 0;
      fileManager->GetFileProgress(fileId, &first, &second);
      notify->OnFileProgress(wbId, guid, local, first, second);
      break;
    }
    case kWBFileEventServerInfo: {
      if (notify == nullptr || fileManager == nullptr) break;
      uint32_t checkCode = 0;
      uint16_t appId = 0;
      char link[kLinkSize] = {};
      fileManager->GetFileServerInfo(fileId, &checkCode, &appId, link, kLinkSize);
      // Ends the text even if the link filled the whole buffer.
      link[kLinkSize - 1] = '\0';
      notify->OnFileServerInfo(wbId, guid, checkCode, appId, link);
      break;
    }
    default:
      break;
  }
}

}  // namespace multiwhiteboard
