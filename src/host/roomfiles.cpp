/*
 * Shows a meeting room's shared files as text lines and runs the commands that list, download and
 * upload them. Start subscribes to the room's add and remove signals and then asks for the list.
 * Command takes typed lines; Get and Put begin transfers and record them in transfers_ under the
 * adaptor's id. The Receiver passes the adaptor's progress, end and failure calls back here, where
 * an id not in transfers_ is ignored. folders_ tells folders from files and supplies paths.
 */
#include "host/roomfiles.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "host/oneline.h"

namespace host {

namespace {

// Strips trailing slashes before taking the last part, so "/tmp/a.txt" and "/tmp/a.txt/" both give
// "a.txt".
std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Makes the missing folders from the top down: for "/a/b" the first slash gives an empty path,
// which is skipped, then "/a" and "/a/b" are made. An empty name makes nothing and fails at the
// stat.
bool MakeFolder(const std::string& folder) {
  std::string path;
  for (size_t at = 0; at < folder.size();) {
    const size_t slash = folder.find('/', at);
    path = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
    at = slash == std::string::npos ? folder.size() : slash + 1;
    if (path.empty()) continue;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // mkdir also reports EEXIST when a plain file has the name, so only this check proves that the
  // result is a folder.
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Keeps no state of its own and forwards each event through a plain pointer, which must stay valid
// as long as events can arrive.
class RoomFiles::Receiver final : public bridge::RoomFileTransferDelegate {
 public:
  explicit Receiver(RoomFiles* files) : files_(files) {}
  void OnFileTransferProgress(uint32_t fileId, uint64_t total, uint64_t done) override {
    files_->Progress(fileId, total, done);
  }
  void OnFileTransferFinished(uint32_t fileId) override { files_->Ended(fileId); }
  void OnFileTransferFailed(uint32_t fileId, uint32_t state, uint32_t errorDetail) override {
    files_->Failed(fileId, state, errorDetail);
  }

 private:
  RoomFiles* files_;
};

RoomFiles::RoomFiles(std::unique_ptr<bridge::RoomFileAdaptor> files, std::string downloadFolder, Print out,
                     Print err, NameOf nameOf, uint32_t localUserId)
    : files_(std::move(files)),
      receiver_(std::make_shared<Receiver>(this)),
      downloadFolder_(std::move(downloadFolder)),
      out_(std::move(out)),
      err_(std::move(err)),
      nameOf_(std::move(nameOf)),
      localUserId_(localUserId) {
  if (files_) files_->setDelegate(receiver_);
}

// A file uploaded through Put is credited to the local user whatever creator id the item carries;
// ownFiles_ holds the guids that Put received.
std::string RoomFiles::Creator(const bridge::FileListItemObj& item) const {
  return nameOf_(ownFiles_.count(item.guidFile) != 0 ? localUserId_ : static_cast<uint32_t>(item.dwCreatorID));
}

RoomFiles::~RoomFiles() { Stop(); }

// Reads the room's list afresh and drops the entries known as folders. List and Get both number
// files by this order, so a number from "/files" fits "/get" only while the list stays the same.
std::vector<bridge::FileListItemObj> RoomFiles::Listed() const {
  std::vector<bridge::FileListItemObj> list;
  bridge::ConfDataContainerAdaptor::getInstance()->getRooFilemList(&list);
  std::vector<bridge::FileListItemObj> files;
  for (bridge::FileListItemObj& item : list)
    if (folders_.count(item.guidFile) == 0) files.push_back(std::move(item));
  return files;
}

// Walks up from the item's parent, putting each folder name in front: a file in "b" inside "a"
// gives "a/b/". The trailing slash lets callers append the file name directly.
std::string RoomFiles::FolderPath(const bridge::FileListItemObj& item) const {
  // The room's top folder (kind 4) ends the path; so does a parent not
  // known, and a loop of parents ends after a few steps.
  constexpr uint16_t kTopFolder = 4;
  constexpr int kDeepest = 16;
  std::string path;
  std::string parent = item.guidParent;
  for (int depth = 0; depth < kDeepest; ++depth) {
    auto it = folders_.find(parent);
    if (it == folders_.end() || it->second.wFileType == kTopFolder) break;
    path = OneLine(it->second.strFileDisplayName) + "/" + path;
    parent = it->second.guidParent;
  }
  return path;
}

bool RoomFiles::Start() {
  if (started_) return true;
  if (!files_ || !files_->hasFileManager()) return false;
  // The list is asked for once we hear it: every entry comes as an addition.
  bridge::MeetingInsideManager& hub = *bridge::MeetingInsideManager::instance();
  subs_.push_back(hub.signalAddFile.Subscribe([this](const bridge::FileListItemObj& item) { Added(item); }));
  subs_.push_back(hub.signalDelFile.Subscribe([this](const std::string& fileGuid) { Removed(fileGuid); }));
  subs_.push_back(hub.signalAddDir.Subscribe([this](const bridge::FileListItemObj& dir) { AddedFolder(dir); }));
  subs_.push_back(hub.signalDelDir.Subscribe([this](const std::string& dirGuid) {
    auto it = folders_.find(dirGuid);
    if (it == folders_.end()) return;
    out_("folder removed: " + OneLine(it->second.strFileDisplayName));
    folders_.erase(it);
  }));
  // Set before the query, because Stop does nothing while this is false, and a failed query relies
  // on Stop to drop the subscriptions.
  started_ = true;
  if (!files_->queryFileList()) {
    Stop();
    return false;
  }
  return true;
}

// A second call returns at once, so the destructor may follow an explicit Stop. names_ and
// ownFiles_ are kept: after another Start, a file already told under the same name is not told
// again.
void RoomFiles::Stop() {
  if (!started_) return;
  // Cleared first, so that if stopFile calls back, the handlers return early and do not change
  // transfers_ during the loop.
  started_ = false;
  subs_.clear();
  for (const auto& [id, t] : transfers_) {
    // Leaving ends what is still under way: say so, and how far it got.
    uint64_t total = 0;
    uint64_t done = 0;
    std::string part;
    // A total of 0 must not reach the division; 50 of 200 bytes reads as " at 25%".
    if (files_->getFileProgress(id, &total, &done) && total != 0) {
      part = " at " + std::to_string(done * 100 / total) + "%";
    }
    err_("files: the " + std::string(t.upload ? "upload" : "download") + " of " + t.name + " stops unfinished" +
         part);
    files_->stopFile(id);
  }
  transfers_.clear();
  folders_.clear();
}

// True means the line was one of these commands, even if it ended in an error; false leaves the
// line to the caller. The space in "/get " keeps a word such as "/getting" from matching.
bool RoomFiles::Command(const std::string& line) {
  if (line == "/files") {
    List();
    return true;
  }
  if (line == "/get" || line.rfind("/get ", 0) == 0) {
    Get(line.size() > 5 ? line.substr(5) : std::string());
    return true;
  }
  if (line == "/put" || line.rfind("/put ", 0) == 0) {
    Put(line.size() > 5 ? line.substr(5) : std::string());
    return true;
  }
  return false;
}

void RoomFiles::List() {
  if (!started_) return err_("files: the room has no file list");
  const std::vector<bridge::FileListItemObj> files = Listed();
  if (files.empty()) return out_("files: none in the room");
  out_("files: " + std::to_string(files.size()) + " in the room");
  size_t n = 0;
  for (const bridge::FileListItemObj& item : files) {
    ++n;
    const std::string pages = item.wSubFileCount > 1 && item.wFileWidth != 0 && item.wFileHeight != 0
                                  ? std::to_string(item.wSubFileCount) + " pages, "
                                  : std::string();
    out_("  " + std::to_string(n) + ". " + FolderPath(item) + OneLine(item.strFileDisplayName) + " (" + pages +
         std::to_string(item.dwFileSize) + " bytes, from " + Creator(item) + ")");
  }
}

void RoomFiles::Get(const std::string& arg) {
  if (!started_) return err_("files: the room has no file list");
  const std::vector<bridge::FileListItemObj> files = Listed();
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(arg.c_str(), &end, 10);
  // "3x" fails because strtoul stops at the "x", and "-1" wraps to a huge number that fails the
  // upper bound.
  if (arg.empty() || errno != 0 || end == nullptr || *end != 0 || n == 0 || n > files.size())
    return err_("files: \"/get N\" takes N from 1 to " + std::to_string(files.size()) + " (see \"/files\")");
  const bridge::FileListItemObj& item = files[n - 1];
  const std::string name = OneLine(item.strFileDisplayName);
  if (!MakeFolder(downloadFolder_)) return err_("files: cannot make the folder " + downloadFolder_);
  // The display name comes from the room, so LocalFileName first reduces it to a plain file name
  // without folders.
  const uint32_t id = files_->startRecvFile(item, downloadFolder_, LocalFileName(name));
  if (id == 0) return err_("files: the download of " + name + " did not start");
  Transfer t;
  t.name = name;
  transfers_[id] = t;
  out_("file: downloading " + name + " (" + std::to_string(item.dwFileSize) + " bytes)");
}

void RoomFiles::Put(const std::string& path) {
  if (!started_) return err_("files: the room has no file list");
  if (path.empty()) return err_("files: \"/put PATH\" needs the file to upload");
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
    return err_("files: " + path + " is not a file with content");
  if (access(path.c_str(), R_OK) != 0) return err_("files: " + path + " cannot be read");
  const std::string name = BaseName(path);
  std::string fileGuid;
  const uint32_t id = files_->startSendFile(path, name, &fileGuid);
  if (id == 0) {
    // The adaptor is asked about uploads only after a refusal, to choose which of the two reasons
    // to print.
    return err_(!files_->enableSaveFileInServer() ? "files: the room does not take uploads"
                                                  : "files: the upload of " + name + " did not start");
  }
  ownFiles_.insert(fileGuid);
  Transfer t;
  t.upload = true;
  t.name = name;
  t.localPath = path;
  transfers_[id] = t;
  out_("file: uploading " + name + " (" + std::to_string(st.st_size) + " bytes)");
}

// The percentage is rounded down and a line is printed only when it changes: 1500 of 4000 bytes
// gives 37, and further calls stay quiet until 1520 bytes make it 38.
void RoomFiles::Progress(uint32_t fileId, uint64_t total, uint64_t done) {
  auto it = transfers_.find(fileId);
  if (it == transfers_.end() || !started_ || total == 0) return;
  Transfer& t = it->second;
  const auto percent = static_cast<uint32_t>(done * 100 / total);
  if (percent == t.lastPercent) return;
  t.lastPercent = percent;
  out_("file: " + std::string(t.upload ? "uploading " : "downloading ") + t.name + ": " + std::to_string(percent) +
       "% (" + std::to_string(done) + " of " + std::to_string(total) + " bytes)");
}

void RoomFiles::Ended(uint32_t fileId) {
  auto it = transfers_.find(fileId);
  if (it == transfers_.end() || !started_) return;
  // A copy, so Finished does not depend on the map entry. Finished runs before stopFile because it
  // still asks the adaptor for the paths of this id.
  const Transfer done = it->second;
  Finished(fileId, done);
  transfers_.erase(fileId);
  files_->stopFile(fileId);
}

void RoomFiles::Failed(uint32_t fileId, uint32_t state, uint32_t errorDetail) {
  auto it = transfers_.find(fileId);
  if (it == transfers_.end() || !started_) return;
  const Transfer& t = it->second;
  const std::string why = FailureReason(errorDetail);
  // Built before the erase, since t refers into the map entry and would dangle after it.
  err_("files: the " + std::string(t.upload ? "upload" : "download") + " of " + t.name + " failed" +
       (why.empty() ? "" : ": " + why) + " (code " + std::to_string(state) + ")");
  transfers_.erase(it);
  files_->stopFile(fileId);
}

// An upload's checksum is taken from the local file as it is now; if that can no longer be read,
// the line goes out without size and sha256. A download may have several paths, each told on its
// own, so an unreadable one does not hide the others.
void RoomFiles::Finished(uint32_t fileId, const Transfer& t) {
  std::string sha;
  uint64_t size = 0;
  if (t.upload) {
    if (!FileChecksum(t.localPath, &sha, &size)) return out_("file: uploaded " + t.name);
    out_("file: uploaded " + t.name + ": 100%, " + std::to_string(size) + " bytes, sha256 " + sha);
    return;
  }
  const std::vector<std::string> paths = files_->getSubFilePaths(fileId);
  if (paths.empty()) return out_("file: downloaded " + t.name);
  for (const std::string& path : paths) {
    if (!FileChecksum(path, &sha, &size)) {
      err_("files: the download of " + t.name + " cannot be read at " + path);
      continue;
    }
    out_("file: downloaded " + t.name + " to " + path + ": 100%, " + std::to_string(size) + " bytes, sha256 " + sha);
  }
}

// Reads the value as an errno. 0 gives an empty string, and Failed then leaves the reason out of
// its line.
std::string RoomFiles::FailureReason(uint32_t systemError) {
  switch (systemError) {
    case 0:
      return std::string();
    case ENOSPC:
      return "no space left on the device";
    case EDQUOT:
      return "the disk quota is used up";
    case EFBIG:
      return "the file is larger than this system allows";
    case ETIMEDOUT:
      return "the file server stopped answering";
    default: {
      char text[128] = {};
      // Needs the GNU strerror_r, which returns the text and may leave the buffer unused; the
      // POSIX one returns an int, which does not convert to a string.
      return strerror_r(static_cast<int>(systemError), text, sizeof(text));
    }
  }
}

std::string RoomFiles::LocalFileName(const std::string& displayName) {
  // Both kinds of separator count, so "a/b\c.txt" becomes "c.txt".
  const size_t slash = displayName.find_last_of("/\\");
  std::string name = slash == std::string::npos ? displayName : displayName.substr(slash + 1);
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  // "docs/" leaves nothing after the cut, and "." and ".." would name folders.
  if (name.empty() || name == "." || name == "..") name = "file";
  // Long names keep their end (the extension); cut on a UTF-8 character's start.
  if (name.size() > 200) {
    // A 205-byte name starts at byte 5, or later if that byte lies inside a character, so the
    // result has at most 200 bytes.
    size_t from = name.size() - 200;
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
    name = name.substr(from);
  }
  return name;
}

// Hashes in blocks of 64 KiB, so memory use does not grow with the file. The outputs are written
// only on success; an empty file succeeds with size 0.
bool RoomFiles::FileChecksum(const std::string& path, std::string* sha256, uint64_t* size) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  std::vector<unsigned char> buf(1 << 16);
  uint64_t total = 0;
  while (ok) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) ok = EVP_DigestUpdate(ctx.get(), buf.data(), n) == 1;
    total += n;
    // A short read means the end or an error, and ferror tells which. A file of exactly 65536
    // bytes takes a second read, which returns 0 and ends the loop.
    if (n < buf.size()) {
      ok = ok && std::ferror(f) == 0;
      break;
    }
  }
  std::fclose(f);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return false;
  static const char kHex[] = "0123456789abcdef";
  sha256->clear();
  for (unsigned int i = 0; i < len; ++i) {
    sha256->push_back(kHex[digest[i] >> 4]);
    sha256->push_back(kHex[digest[i] & 15]);
  }
  *size = total;
  return true;
}

void RoomFiles::Added(const bridge::FileListItemObj& item) {
  const std::string name = OneLine(item.strFileDisplayName);
  // The room's list and its add notice may both bring a file that arrived
  // as the user entered: it is told once, as folders are.
  auto [it, added] = names_.try_emplace(item.guidFile, name);
  // A known guid with a new name goes on and is told again under that name.
  if (!added && it->second == name) return;
  it->second = name;
  out_("file added: " + name + " (" + std::to_string(item.dwFileSize) + " bytes) from " + Creator(item));
}

void RoomFiles::AddedFolder(const bridge::FileListItemObj& folder) {
  const bool known = folders_.count(folder.guidFile) != 0;
  // Stored before the early return: the top folder is not announced, yet Listed needs it here to
  // leave it out of the files, and a known folder takes its new name and parent silently.
  folders_[folder.guidFile] = folder;
  constexpr uint16_t kTopFolder = 4;
  if (known || folder.wFileType == kTopFolder) return;
  out_("folder added: " + FolderPath(folder) + OneLine(folder.strFileDisplayName) + " from " + Creator(folder));
}

// A guid without a recorded name is printed as it stands. Dropping the name makes the file count
// as new if it is added again.
void RoomFiles::Removed(const std::string& fileGuid) {
  auto it = names_.find(fileGuid);
  out_("file removed: " + (it != names_.end() ? it->second : fileGuid));
  if (it != names_.end()) names_.erase(it);
}

}  // namespace host
