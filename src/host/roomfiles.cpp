#include "host/roomfiles.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "conference/confdatacontainer.h"
#include "conference/filenotifydispatcher.h"
#include "framework/guidutil.h"
#include "framework/textutil.h"
#include "framework/wnotify.h"

namespace host {

namespace {

std::string Utf8(const wchar_t* wide) {
  std::vector<char> out(4 * 4096 + 1, 0);
  WBASELIB::WideToUtf8(wide, out.data(), static_cast<int>(out.size()));
  return out.data();
}

std::wstring Wide(const std::string& text) {
  std::vector<wchar_t> out(text.size() + 1, 0);
  WBASELIB::Utf8ToWide(text.c_str(), out.data(), static_cast<int>(out.size()));
  return out.data();
}

// A name from the list shown on one line.
std::string Shown(const wchar_t* wide) {
  std::string s = Utf8(wide);
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return s;
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool MakeFolder(const std::string& folder) {
  std::string path;
  for (size_t at = 0; at < folder.size();) {
    const size_t slash = folder.find('/', at);
    path = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
    at = slash == std::string::npos ? folder.size() : slash + 1;
    if (path.empty()) continue;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

RoomFiles::RoomFiles(CConfDataContainer* container, std::string downloadFolder, Print out, Print err,
                     NameOf nameOf, uint32_t localUserId)
    : container_(container),
      downloadFolder_(std::move(downloadFolder)),
      out_(std::move(out)),
      err_(std::move(err)),
      nameOf_(std::move(nameOf)),
      localUserId_(localUserId) {}

std::string RoomFiles::Creator(const FileListItem& item) const {
  char text[40] = {};
  WBASELIB::GuidToString(item.guidFile, text, sizeof(text));
  return nameOf_(ownFiles_.count(text) != 0 ? localUserId_ : item.dwCreatorID);
}

RoomFiles::~RoomFiles() { Stop(); }

IFileManager* RoomFiles::Files() const { return container_ != nullptr ? container_->GetFileManager() : nullptr; }

bool RoomFiles::Start() {
  if (started_) return true;
  IFileManager* files = Files();
  FileNotifyDispatcher* dispatcher = container_ != nullptr ? container_->GetFileNotifyDispatcher() : nullptr;
  if (files == nullptr || dispatcher == nullptr) return false;
  // The list is asked for once we hear it: every entry comes as an addition.
  dispatcher->AddNotify(this);
  started_ = true;
  if (FAILED(files->QueryFileList())) {
    Stop();
    return false;
  }
  return true;
}

void RoomFiles::Stop() {
  if (!started_) return;
  started_ = false;
  if (FileNotifyDispatcher* dispatcher = container_->GetFileNotifyDispatcher()) dispatcher->RemoveNotify(this);
  if (IFileManager* files = Files()) {
    for (const auto& [id, t] : transfers_) {
      // Leaving ends what is still under way: say so, and how far it got.
      uint32_t total = 0;
      uint32_t done = 0;
      std::string part;
      if (SUCCEEDED(files->GetFileProgress(id, &total, &done)) && total != 0) {
        part = " at " + std::to_string(static_cast<uint64_t>(done) * 100 / total) + "%";
      }
      err_("files: the " + std::string(t.upload ? "upload" : "download") + " of " + t.name + " stops unfinished" +
           part);
      files->StopFile(id);
    }
  }
  transfers_.clear();
}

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
  const CConfDataContainer::RoomFileList& files = container_->GetRoomFiles();
  if (files.empty()) return out_("files: none in the room");
  out_("files: " + std::to_string(files.size()) + " in the room");
  size_t n = 0;
  for (const FileListItem& item : files) {
    ++n;
    out_("  " + std::to_string(n) + ". " + Shown(item.strFileDisplayName) + " (" + std::to_string(item.dwFileSize) +
         " bytes, from " + Creator(item) + ")");
  }
}

void RoomFiles::Get(const std::string& arg) {
  if (!started_) return err_("files: the room has no file list");
  const CConfDataContainer::RoomFileList& files = container_->GetRoomFiles();
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(arg.c_str(), &end, 10);
  if (arg.empty() || errno != 0 || end == nullptr || *end != 0 || n == 0 || n > files.size())
    return err_("files: \"/get N\" takes N from 1 to " + std::to_string(files.size()) + " (see \"/files\")");
  const FileListItem item = files[n - 1];
  const std::string name = Shown(item.strFileDisplayName);
  if (!MakeFolder(downloadFolder_)) return err_("files: cannot make the folder " + downloadFolder_);
  WBASE_NOTIFY target{};
  target.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&target, &RoomFiles::OnTransferEvent);
  target.user = this;
  const uint32_t id =
      Files()->StartRecvFile(&item.guidFile, item.dwCheckCode, item.wFileServerAppID, item.strFileServerAddrLink,
                             Wide(downloadFolder_).c_str(), Wide(LocalFileName(name)).c_str(), 0, &target);
  if (id == 0 || id > 0xFFFF) return err_("files: the download of " + name + " did not start");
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
  FileListItem item;
  std::memset(&item, 0, sizeof(item));
  WBASELIB::CreateGuid(&item.guidFile);
  const std::string name = BaseName(path);
  const std::wstring wide = Wide(name);
  std::wcsncpy(item.strFileDisplayName, wide.c_str(), 1039);
  WBASE_NOTIFY target{};
  target.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&target, &RoomFiles::OnTransferEvent);
  target.user = this;
  const uint32_t id = Files()->StartSendFile2(&item, Wide(path).c_str(), nullptr, &target);
  if (id == 0) {
    return err_(Files()->EnableSaveFileInServer() == 0 ? "files: the room does not take uploads"
                                                       : "files: the upload of " + name + " did not start");
  }
  char text[40] = {};
  WBASELIB::GuidToString(item.guidFile, text, sizeof(text));
  ownFiles_.insert(text);
  Transfer t;
  t.upload = true;
  t.name = name;
  t.localPath = path;
  transfers_[id] = t;
  out_("file: uploading " + name + " (" + std::to_string(st.st_size) + " bytes)");
}

bool RoomFiles::OnTransferEvent(uint32_t /*msgId*/, uint32_t event, uint64_t param, uint64_t /*reserved*/,
                                void* user) {
  static_cast<RoomFiles*>(user)->TransferEvent(event, static_cast<uint32_t>(param & 0xFFFF),
                                               static_cast<uint32_t>((param >> 16) & 0xFFFF));
  return true;
}

void RoomFiles::TransferEvent(uint32_t event, uint32_t fileId, uint32_t /*hiword*/) {
  auto it = transfers_.find(fileId);
  if (it == transfers_.end() || !started_) return;
  Transfer& t = it->second;
  IFileManager* files = Files();
  if (files == nullptr) return;
  const char* verb = t.upload ? "uploading " : "downloading ";
  switch (event) {
    case FILEMP_EVENT_PROGRESS: {
      uint32_t total = 0;
      uint32_t done = 0;
      if (FAILED(files->GetFileProgress(fileId, &total, &done)) || total == 0) return;
      const uint32_t percent = static_cast<uint32_t>(static_cast<uint64_t>(done) * 100 / total);
      if (percent == t.lastPercent) return;
      t.lastPercent = percent;
      out_("file: " + std::string(verb) + t.name + ": " + std::to_string(percent) + "% (" + std::to_string(done) +
           " of " + std::to_string(total) + " bytes)");
      return;
    }
    case FILEMP_EVENT_FINISHED: {
      const Transfer done = t;
      Finished(fileId, done);
      transfers_.erase(fileId);
      files->StopFile(fileId);
      return;
    }
    case FILEMP_EVENT_FAILED: {
      const uint32_t code = files->GetFileState(fileId);
      const std::string why = FailureReason(files->GetFileErrorDetail(fileId));
      err_("files: the " + std::string(t.upload ? "upload" : "download") + " of " + t.name + " failed" +
           (why.empty() ? "" : ": " + why) + " (code " + std::to_string(code) + ")");
      transfers_.erase(fileId);
      files->StopFile(fileId);
      return;
    }
    default:
      return;
  }
}

void RoomFiles::Finished(uint32_t fileId, const Transfer& t) {
  IFileManager* files = Files();
  std::string sha;
  uint64_t size = 0;
  if (t.upload) {
    if (!FileChecksum(t.localPath, &sha, &size)) return out_("file: uploaded " + t.name);
    out_("file: uploaded " + t.name + ": 100%, " + std::to_string(size) + " bytes, sha256 " + sha);
    return;
  }
  const uint32_t count = files->GetSubFileCount(fileId);
  if (count == 0) return out_("file: downloaded " + t.name);
  auto info = std::make_unique<FILEMP_SUBFILE_INFO>();
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(info.get(), 0, sizeof(*info));
    if (FAILED(files->GetSubFileInfo(fileId, i, info.get()))) continue;
    info->wszPath[4095] = 0;
    const std::string path = Utf8(info->wszPath);
    if (!FileChecksum(path, &sha, &size)) {
      err_("files: the download of " + t.name + " cannot be read at " + path);
      continue;
    }
    out_("file: downloaded " + t.name + " to " + path + ": 100%, " + std::to_string(size) + " bytes, sha256 " + sha);
  }
}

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
      return strerror_r(static_cast<int>(systemError), text, sizeof(text));
    }
  }
}

std::string RoomFiles::LocalFileName(const std::string& displayName) {
  const size_t slash = displayName.find_last_of("/\\");
  std::string name = slash == std::string::npos ? displayName : displayName.substr(slash + 1);
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "file";
  // Long names keep their end (the extension); cut on a UTF-8 character's start.
  if (name.size() > 200) {
    size_t from = name.size() - 200;
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
    name = name.substr(from);
  }
  return name;
}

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

void RoomFiles::OnAddFile(const FileListItem& item) {
  char text[40] = {};
  WBASELIB::GuidToString(item.guidFile, text, sizeof(text));
  names_[text] = Shown(item.strFileDisplayName);
  out_("file added: " + Shown(item.strFileDisplayName) + " (" + std::to_string(item.dwFileSize) + " bytes) from " +
       Creator(item));
}

void RoomFiles::OnDeleteFile(const GUID& fileGuid) {
  char text[40] = {};
  WBASELIB::GuidToString(fileGuid, text, sizeof(text));
  auto it = names_.find(text);
  out_("file removed: " + (it != names_.end() ? it->second : std::string(text)));
  if (it != names_.end()) names_.erase(it);
}

void RoomFiles::OnAddDir(const FileListItem&) {}
void RoomFiles::OnDeleteDir(const GUID&) {}
void RoomFiles::OnRenameFile(const GUID&, const wchar_t*, uint16_t) {}
void RoomFiles::OnMoveFile(const GUID&, const GUID&, uint16_t) {}
void RoomFiles::OnLoginResult(uint32_t, uint8_t, bool, uint32_t) {}

}  // namespace host
