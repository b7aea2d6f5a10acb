/*
 * Uploads one file or a whole folder tree as a list of sub-files, with at most two channels open
 * at once. CreateSession builds the list and, if compressing, queues a task for each unfinished
 * entry. After the login reply, SendNextFile announces one sub-file at a time and OnSendRep opens
 * its channel; a channel's end or a finished compression calls SendNextFile again. subFiles_,
 * complete_ and localNames_ share one index and must grow and shrink together. curSendReq_ is the
 * index of the announcement awaiting its reply, or -1.
 */
#include "filetransfer/filesender.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "filetransfer/filetransferlog.h"
#include "framework/wtime.h"
#include "sessionmanager/sessionmanager.h"

namespace {
std::string Lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, so bytes above 127 need the cast
  // to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
}  // namespace

CFileSender::CFileSender() = default;

// Compression tasks work with this object's queue and staging folder, so they are stopped before
// the members are destroyed.
CFileSender::~CFileSender() { CFileSender::Stop(true); }

// Splits a path to a regular file into folder and name: "/data/a.txt" gives "/data/" and "a.txt".
// A path that is not a regular file is passed on whole as the folder to send.
HRESULT CFileSender::Start(const GUID& fileGuid, uint32_t fileId, uint32_t userId, uint32_t checkCode,
                           uint16_t appId, const char* addrLink, int32_t compress, const char* localPath,
                           const char* displayName, const WBASE_NOTIFY* notify) {
  std::string path = localPath != nullptr ? localPath : "";
  std::string folder = path;
  // Must be cleared first: folderMode_ is derived from it below, and a name left from an earlier
  // start would turn a folder send into a file send.
  fileName_.clear();
  struct stat st;
  if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const size_t slash = path.rfind('/');
    // A bare "a.txt" has no folder part to pass on and is refused.
    if (slash == std::string::npos) {
      FILEMP_LOG("CFileSender::Start return E_INVALIDARG.\n");
      return E_INVALIDARG;
    }
    fileName_ = path.substr(slash + 1);
    folder = path.substr(0, slash + 1);
  }
  folderMode_ = fileName_.empty();
  displayName_ = displayName != nullptr ? displayName : "";
  compress_ = compress != FILE_ENCRYPT_NONE;
  FILEMP_LOG("Start Send File,FileID = %d,UserID = %d.\n", fileId, userId);
  return CFileTransfer::Start(fileGuid, fileId, userId, checkCode, appId, addrLink, folder.c_str(), notify);
}

// Reuses an open control session or creates one, then makes sure that the list and, if needed, the
// compression tasks exist.
bool CFileSender::CreateSession() {
  if (controlSession_ != 0) {
    FILEMP_LOG("The session already exists %d.\n", controlSession_);
    // The list is built only when empty, because MakeSubFileList treats an existing one as an
    // error.
    if (subFiles_.empty() && !MakeSubFileList()) return false;
    if (compress_ && !PrepareCompression()) return false;
    SendNextFile();
    return true;
  }
  if (!CFileTransfer::CreateSession()) return false;
  FILEMP_LOG("CFileSender::CreateSession %d.\n", controlSession_);
  // A restart after the control session was lost logs in again on a new one
  // with the list it has.
  if (subFiles_.empty() && !MakeSubFileList()) return false;
  if (compress_ && !PrepareCompression()) return false;
  return true;
}

// Appends to the three parallel lists together, or to none of them when the entry is skipped, so
// an index means the same sub-file in each.
void CFileSender::AddRecord(const std::string& localName, uint64_t size) {
  // A sub-file's size travels in 32 bits and its name in a 1,040-byte field:
  // one that does not fit cannot be announced and is left out.
  const std::string wireName = folderMode_ ? Lower(localName) : localName;
  if (size > 0xFFFFFFFFull || wireName.size() > kSubFileNameMax) {
    FILEMP_LOG("CFileSender::MakeSubFileList skip:%s.\n", localName.c_str());
    return;
  }
  SubFileRecord r;
  std::memset(&r, 0, sizeof(r));
  r.size = static_cast<uint32_t>(size);
  r.compressed = compress_ ? 1 : 0;
  // The sub-file whose local name matches the display name, ignoring case, is marked as the main
  // one.
  r.main = strcasecmp(localName.c_str(), displayName_.c_str()) == 0 ? 1 : 0;
  // The extra byte copies the terminating zero.
  std::memcpy(r.name, wireName.c_str(), wireName.size() + 1);
  subFiles_.push_back(r);
  complete_.push_back(0);
  localNames_.push_back(localName);
  totalSize_ += size;
}

bool CFileSender::MakeSubFileList() {
  FILEMP_LOG("CFileSender::MakeSubFileList.\n");
  // The thread start reports the failure.
  if (!subFiles_.empty()) {
    errorCode_ = FILEMP_ERROR_GENERAL;
    return false;
  }
  totalSize_ = 0;
  localNames_.clear();
  complete_.clear();
  if (!folderMode_) {
    FILEMP_LOG("m_strSendFileName :%s.\n", fileName_.c_str());
    FILEMP_LOG("m_strFilePath    :%s.\n", localFolder_.c_str());
    struct stat st;
    const bool isFile = stat((localFolder_ + fileName_).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    FILEMP_LOG("MakeSubFileList dwFileSize %d,isFile %d.\n", isFile ? static_cast<int>(st.st_size) : 0,
               isFile ? 1 : 0);
    if (isFile) AddRecord(fileName_, static_cast<uint64_t>(st.st_size));
  } else {
    FindFile("");
  }
  // Sub-file index and count travel in 16 bits, so 65,535 entries is the most. On failure
  // everything is emptied again, which lets a later CreateSession build a new list.
  if (subFiles_.empty() || subFiles_.size() > 0xFFFF) {
    subFiles_.clear();
    complete_.clear();
    localNames_.clear();
    totalSize_ = 0;
    errorCode_ = FILEMP_ERROR_NOTHING;
    return false;
  }
  subFileCount_ = static_cast<uint32_t>(subFiles_.size());
  // Replaces the caller's display name with a name from the list: the first entry's, unless a
  // later entry is marked main. If entries 0 and 3 are both main, entry 3 gives the name.
  displayName_ = subFiles_[0].name;
  for (uint32_t i = 0; i < subFileCount_; ++i) {
    subFiles_[i].index = i;
    if (i > 0 && subFiles_[i].main) displayName_ = subFiles_[i].name;
  }
  return true;
}

// Adds the regular files of one folder, then goes down into its sub-folders. subPath is relative
// to localFolder_, and an empty one means the top. A folder that cannot be opened is left out
// without failing the send.
void CFileSender::FindFile(const std::string& subPath) {
  const std::string path = localFolder_ + (subPath.empty() ? "" : subPath + "/");
  FILEMP_LOG("FindFile path:%s.\n", path.c_str());
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    FILEMP_LOG("FindFile opendir error!.\n");
    return;
  }
  // Sub-folders are collected and visited after closedir, so one directory handle is open at a
  // time however deep the tree goes.
  std::vector<std::string> folders;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // lstat reports a link as a link, so links are neither sent nor followed, and a link to a
    // parent folder cannot cause endless recursion.
    if (lstat((path + name).c_str(), &st) != 0) continue;
    const std::string relative = subPath.empty() ? name : subPath + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(relative);
    } else if (S_ISREG(st.st_mode)) {
      AddRecord(relative, static_cast<uint64_t>(st.st_size));
    }
  }
  closedir(dir);
  for (const std::string& f : folders) FindFile(f);
}

// Creates a fresh staging folder and queues a compression task for each sub-file that is neither
// complete nor ready. It does not wait for them: each result arrives later through
// OnFileTaskComplete or OnFileTaskFailed.
bool CFileSender::PrepareCompression() {
  FILEMP_LOG("m_bEncryptFlag != FILE_ENCRYPT_NONE.\n");
  stagingFolder_ = MakeStagingFolder(stagingRoot_, "Send", GuidText(), static_cast<int32_t>(WBASELIB::GetTickMs()));
  if (stagingFolder_.empty()) {
    errorCode_ = FILEMP_ERROR_COMPRESSION;
    return false;
  }
  encrypt_.SetQueue(&msgPool_, &msgQueue_, this);
  encrypt_.StartTasks(FILEMP_MSG_TASK);
  for (uint32_t i = 0; i < subFiles_.size(); ++i) {
    if (stop_) return false;
    if (complete_[i] || subFiles_[i].ready) continue;
    const std::string src = localFolder_ + localNames_[i];
    const std::string dst = stagingFolder_ + localNames_[i];
    // The copy keeps its relative path, so for "docs/a.txt" the staging folder needs its own
    // "docs/" before the task writes there.
    if (localNames_[i].find('/') != std::string::npos) CreateDir(FolderOf(dst).c_str());
    encrypt_.AddTask(i, src.c_str(), dst.c_str(), -1);
  }
  // An index requested before the tasks existed gets its priority only now.
  if (requestedIndex_ != 0xFFFFFFFFu) Reprioritise();
  return true;
}

void CFileSender::OnControlSessionCreated(uint16_t sessionId) {
  FILEMP_LOG("CFileSender::OnSessionCreated:%d.\n", sessionId);
  // The total is the one known at this moment: a sub-file not yet compressed counts with its
  // original size.
  processor_.WriteSendLoginReq(userId_, checkCode_, fileGuid_, static_cast<uint32_t>(totalSize_),
                               static_cast<uint16_t>(subFileCount_),
                               displayName_.empty() ? nullptr : displayName_.c_str(), controlSession_);
}

bool CFileSender::OnSendLoginRep(uint32_t userId, uint32_t fileId, uint16_t result, const char* url,
                                 uint16_t sessionId) {
  FILEMP_LOG("CFileSender::OnSendLoginRep dwUserID %d,dwFileID %d,wResult %d,wSessionID %d.\n", userId, fileId,
             result, sessionId);
  if (sessionId != controlSession_) return false;
  if (result != 0) {
    Fail(FileErrorFromResult(result));
    return true;
  }
  url_ = url != nullptr ? url : "";
  Notify(FILEMP_EVENT_FILEURL, 0);
  // Set before the call below, which returns without announcing anything until logged in.
  loggedIn_ = true;
  FILEMP_LOG("CFileSender::OnSendLoginRep.\n");
  SendNextFile();
  return true;
}

// Announces the next sub-file if no announcement is pending and fewer than two channels are open.
// A requested index is tried first, then the lowest one that can go. It also detects the end of
// the send, so it must be called after each step that may complete one.
void CFileSender::SendNextFile() {
  FILEMP_LOG("CFileSender::SendNextFile m_nCurSendReqIndex %d,m_bFinished %d,m_mapChannel %d,m_bLogined %d.\n",
             curSendReq_, finished_ ? 1 : 0, static_cast<int>(channels_.size()), loggedIn_ ? 1 : 0);
  if (curSendReq_ != -1 || finished_ || channels_.size() >= 2 || !loggedIn_) {
    FILEMP_LOG("CFileSender::SendNextFile return.\n");
    return;
  }
  const uint32_t count = static_cast<uint32_t>(subFiles_.size());
  int32_t taken = -1;
  if (requestedIndex_ != 0xFFFFFFFFu && requestedIndex_ < count) {
    FILEMP_LOG("CFileSender::SendNextFile m_dwTransferSubFileIndex:%d,dwCount %d.\n", requestedIndex_, count);
    taken = PickRequested([&](const SubFileRecord& r) { return Sendable(r.index); });
  }
  if (taken < 0) {
    requestedIndex_ = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
      const SubFileRecord& r = subFiles_[i];
      FILEMP_LOG("CFileSender::SendNextFile dwChannelID:%d,%d,%d,%d,%d.\n", r.channelId, r.done, r.size,
                 r.compressed, r.ready);
      // A compressed sub-file is passed over until its copy is ready, so later ones that are ready
      // can go first.
      if (Sendable(i) && (r.ready || !r.compressed)) {
        taken = static_cast<int32_t>(i);
        break;
      }
    }
    FILEMP_LOG("CFileSender::SendNextFile m_nCurSendReqIndex:%d.\n", taken);
  }
  // The end is considered only with nothing to pick, no open channel and no compression task left.
  if (taken < 0 && channels_.empty() && encrypt_.GetTaskCount() == 0) {
    // Everything the server confirmed: nothing sendable may be left either
    // (a sub-file waiting for its copy keeps the send open).
    bool all = true;
    for (uint8_t c : complete_) all = all && c;
    if (all) {
      finished_ = true;
      FILEMP_LOG("CFileSender::SendNextFile Finished,FileID = %d.\n", fileId_);
      Notify(FILEMP_EVENT_FINISHED, 0);
      return;
    }
  }
  // With limitRange_ set, nothing is announced unless it was requested; the finish check above
  // still runs.
  if (requestedIndex_ == 0xFFFFFFFFu && limitRange_) {
    FILEMP_LOG("CFileSender::SendNextFile m_dwTransferSubFileIndex == -1 FileID = %d.\n", fileId_);
    curSendReq_ = -1;
    return;
  }
  if (taken >= 0) {
    SubFileRecord& r = subFiles_[taken];
    // A requested sub-file can be picked before its copy exists. Nothing is announced then, and
    // OnFileTaskComplete calls this method again.
    if (compress_ && !r.ready) {
      FILEMP_LOG("CFileSender::SendNextFile m_nCurSendReqIndex FileID:%d，m_nCurSendReqIndex=-1.\n", fileId_);
      curSendReq_ = -1;
    } else {
      curSendReq_ = taken;
      FILEMP_LOG("CFileSender::SendNextFile WriteSendReq FileID:%d,m_nCurSendReqIndex:%d,m_wSessionID:%d.\n",
                 fileId_, curSendReq_, controlSession_);
      processor_.WriteSendReq(r, controlSession_);
    }
  }
  FILEMP_LOG("CFileSender::SendNextFile end. FileID:%d,m_wSessionID:%d.\n", fileId_, controlSession_);
}

bool CFileSender::OnSendRep(uint32_t, uint32_t fileId, uint32_t channelId, uint32_t channelToken,
                            uint16_t subFileIndex, uint16_t result, uint16_t sessionId) {
  FILEMP_LOG("CFileSender::OnSendRep dwFileID %d,dwChannelID %d,wResult %d.\n", fileId, channelId, result);
  // The reply must match the pending announcement, since the channel it brings is tied to that
  // sub-file. One for another session or index is turned away.
  if (sessionId != controlSession_ || static_cast<int32_t>(subFileIndex) != curSendReq_) {
    FILEMP_LOG("CFileSender::OnSendRep Fail 1 %d,%d,%d,%d.\n", sessionId, controlSession_, subFileIndex,
               curSendReq_);
    return false;
  }
  if (result != 0) {
    Fail(FileErrorFromResult(result));
    return true;
  }
  if (subFileIndex >= subFiles_.size()) {
    FILEMP_LOG("CFileSender::OnSendRep Fail 2.\n");
    Fail(FILEMP_ERROR_GENERAL);
    return true;
  }
  SubFileRecord& r = subFiles_[subFileIndex];
  // A channel id already in use, or 0, would mix two sub-files' data.
  if (channelId == 0 || channels_.count(channelId) != 0) {
    FILEMP_LOG("CFileSender::OnSendRep Fail 4.\n");
    Fail(FILEMP_ERROR_GENERAL);
    return true;
  }
  // With compression the staged copy is sent, and r.size is by then the size of that copy, set in
  // OnFileTaskComplete.
  const std::string path = (compress_ ? stagingFolder_ : localFolder_) + localNames_[subFileIndex];
  auto* channel = new CFileSendChannel();
  if (!InitChannel(channel, channelId, channelToken, r.size, path.c_str(), true)) {
    FILEMP_LOG("CFileSender::OnSendRep Fail 4.\n");
    Fail(FILEMP_ERROR_GENERAL);
    // After a failed InitChannel the channel is still owned here.
    delete channel;
    return true;
  }
  r.channelId = channelId;
  r.channelToken = channelToken;
  // Clearing the pending index lets the call below announce a second sub-file while this one is
  // being sent.
  curSendReq_ = -1;
  FILEMP_LOG("CFileSender::OnSendRep.\n");
  SendNextFile();
  return true;
}

// The one place where a sub-file becomes complete. The channel is removed first, which frees a
// place for the next announcement.
void CFileSender::OnChannelFinished(uint32_t channelId) {
  FILEMP_LOG("CFileSender::OnChannelFinished,%d.\n", channelId);
  RemoveChannel(channelId);
  for (SubFileRecord& r : subFiles_) {
    if (r.channelId != channelId) continue;
    r.channelId = 0;
    r.done = r.size;
    complete_[r.index] = 1;
    doneTotal_ += r.size;
    // The compressed copy is sent: it need not wait for the end of the send.
    if (compress_) ::remove((stagingFolder_ + localNames_[r.index]).c_str());
    Notify(FILEMP_EVENT_SUBFILEFINISHED, static_cast<uint16_t>(r.index));
    break;
  }
  FILEMP_LOG("CFileSender::OnChannelFinished.\n");
  SendNextFile();
}

void CFileSender::OnChannelError(uint32_t channelId) {
  FILEMP_LOG("CFileSender::OnChannelError %d.\n", channelId);
  // An error for a channel that has already been removed changes nothing.
  if (FindChannel(channelId) == nullptr) return;
  // Only the server's RecvOK makes a sent sub-file complete: bytes handed to
  // a session that then failed may never have arrived, so the sub-file is
  // sent again from its start.
  RemoveChannel(channelId);
  for (SubFileRecord& r : subFiles_) {
    if (r.channelId == channelId) r.channelId = 0;
  }
  FILEMP_LOG("CFileSender::OnChannelError.\n");
  SendNextFile();
}

// Takes over the compressed copy: its size replaces the original one, and the sub-file may now be
// announced.
void CFileSender::OnFileTaskComplete(uint32_t index) {
  FILEMP_LOG("CFileSender::OnFileTaskComplete:dwFileIndex %d, %d.\n", index, static_cast<int>(subFiles_.size()));
  if (index >= subFiles_.size()) return;
  const std::string path = stagingFolder_ + localNames_[index];
  FILEMP_LOG("CFileSender::OnFileTaskComplete: %s.\n", path.c_str());
  struct stat st;
  // The copy must be a regular file whose size fits the 32-bit field; otherwise the task counts as
  // failed.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
    OnFileTaskFailed(index);
    return;
  }
  SubFileRecord& r = subFiles_[index];
  // Swaps the old size for the new one: a total of 1,000 with a 400-byte sub-file compressed to
  // 150 becomes 750.
  totalSize_ = totalSize_ - r.size + static_cast<uint64_t>(st.st_size);
  r.size = static_cast<uint32_t>(st.st_size);
  r.ready = 1;
  FILEMP_LOG("CFileSender::OnFileTaskComplete %s, %d.\n", path.c_str(), static_cast<int>(r.size));
  SendNextFile();
}

void CFileSender::OnFileTaskFailed(uint32_t index) {
  FILEMP_LOG("CFileSender::OnFileTaskFailed:dwFileIndex %d.\n", index);
  Fail(FILEMP_ERROR_COMPRESSION);
  // Also ends the loop in PrepareCompression, which checks this flag before queueing each task.
  stop_ = true;
}

bool CFileSender::OnBye(uint32_t userId, uint32_t fileId, uint16_t sessionId) {
  FILEMP_LOG("CFileSender::OnBye dwUserID %d,dwFileID %d,wSessionID %d.\n", userId, fileId, sessionId);
  if (sessionId != controlSession_) return false;
  // A bye is expected once the send has finished; any earlier one fails it.
  if (!finished_) Fail(FILEMP_ERROR_SESSION_CLOSED);
  return true;
}

void CFileSender::OnControlSessionClosed(uint16_t sessionId) {
  FILEMP_LOG("CFileSender::OnSessionClosed,m_bFinished:%d,wSessionID:%d,%d.\n", finished_ ? 1 : 0, sessionId,
             controlSession_);
  if (sessionId != controlSession_) return;
  // The session is gone: a restart logs in on a new one.
  sessionManager_->CloseSession(controlSession_);
  // The id is used for the close above before it is zeroed. At 0 it makes the next CreateSession
  // open a new session, and the list stays as it is.
  controlSession_ = 0;
  loggedIn_ = false;
  curSendReq_ = -1;
  if (!finished_) Fail(FILEMP_ERROR_SESSION_CLOSED);
}

void CFileSender::OnControlSessionCreateFailed(uint16_t sessionId) {
  FILEMP_LOG("CFileSender::OnSessionCreateFailed %u.\n", sessionId);
  if (sessionId != controlSession_) return;
  sessionManager_->CloseSession(controlSession_);
  controlSession_ = 0;
  Fail(FILEMP_ERROR_SESSION_CREATE);
}

// Raises the priority of compression tasks around the requested index, falling with distance. For
// index 5 and range_ 2, task 5 gets 100, tasks 4 and 6 get 99, and 3 and 7 get 98.
void CFileSender::Reprioritise() {
  const uint32_t r = requestedIndex_;
  // The value 0xFFFFFFFF for no request also ends here, being beyond the end of the list.
  if (encrypt_.GetTaskCount() == 0 || r >= subFiles_.size()) return;
  const uint32_t count = static_cast<uint32_t>(subFiles_.size());
  if (!subFiles_[r].ready) encrypt_.SetTaskPriority(r, 100);
  for (uint32_t k = 1; k <= range_; ++k) {
    if (r + k < count && !subFiles_[r + k].ready) encrypt_.SetTaskPriority(r + k, 100 - static_cast<int32_t>(k));
    // The indexes are unsigned, so k must not exceed r or the subtraction would wrap to a huge
    // index.
    if (k <= r && !subFiles_[r - k].ready) encrypt_.SetTaskPriority(r - k, 100 - static_cast<int32_t>(k));
  }
}

void CFileSender::OnTransferSubFile(uint32_t index) {
  if (index >= subFiles_.size() || index == requestedIndex_) return;
  requestedIndex_ = index;
  // Open channels are closed only if the requested sub-file can be sent, to make room for it.
  // Those cut off here go again from their start.
  if (loggedIn_ && Sendable(index)) {
    // OnChannelError removes entries from channels_, so the ids are copied before any channel is
    // closed.
    std::vector<uint32_t> open;
    for (const auto& [id, channel] : channels_) open.push_back(id);
    for (uint32_t id : open) OnChannelError(id);
  }
  Reprioritise();
  FILEMP_LOG("CFileSender::InternalTransferSubFile.\n");
  SendNextFile();
}

// Leaves the object ready to start again: complete sub-files stay complete and the rest are sent
// anew. Compression tasks are stopped before the folder they write to is removed.
void CFileSender::Stop(bool closeControl) {
  FILEMP_LOG("CFileSender::Stop m_bFinished:%d.\n", finished_ ? 1 : 0);
  CFileTransfer::Stop(closeControl);
  encrypt_.StopTasks();
  WBASELIB::WAutoLock guard(&stateLock_);
  if (!stagingFolder_.empty()) {
    // The staging folder is ours alone: it goes with what is in it, and a
    // restart makes fresh copies.
    RemoveTree(stagingFolder_);
    stagingFolder_.clear();
    for (SubFileRecord& r : subFiles_) {
      // The copy is gone, so it has to be made again. r.size keeps the old copy's size, which
      // totalSize_ still includes, so the next OnFileTaskComplete subtracts the right amount.
      if (!complete_[r.index] && r.ready) r.ready = 0;
    }
  }
  for (SubFileRecord& r : subFiles_) {
    if (!complete_[r.index]) r.channelId = 0;
  }
  curSendReq_ = -1;
  finished_ = false;
}
