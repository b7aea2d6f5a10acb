/*
 * Downloads a list of sub-files into a local folder, one channel at a time, steered by replies on
 * a control session. The login reply sizes the list, RecvNextFile requests a sub-file still due,
 * OnRecvRep records its name, size and channel, and HandleRep opens that channel; its end, good or
 * bad, leads back to RecvNextFile. Compressed sub-files then pass through decrypt_, which expands
 * them from a staging folder into the local one. complete_ runs beside subFiles_ and moves a
 * sub-file from kDue, through kExpanding if compressed, to kComplete. curRecvReq_ is the index of
 * the request awaiting its reply, or -1.
 */
#include "filetransfer/filereceiver.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filetransfer/filetransferlog.h"
#include "filetransfer/subfilename.h"
#include "framework/wtime.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"

namespace {
// Keeps the trailing slash, so the result can be used as a prefix: "a/b.txt" gives "a/" and
// "b.txt" gives an empty string.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
}  // namespace

CFileReceiver::CFileReceiver() = default;

// The expansion tasks hold pointers to this object and its queue, so they must be stopped before
// the members are destroyed.
CFileReceiver::~CFileReceiver() { CFileReceiver::Stop(true); }

// A null folder is refused before any member changes. The file name and skip flag are stored here
// because the base Start is not given them.
HRESULT CFileReceiver::Start(const GUID& fileGuid, uint32_t fileId, uint32_t userId, uint32_t checkCode,
                             uint16_t appId, const char* addrLink, const char* localFolder, const char* fileName,
                             int32_t skipExisting, const WBASE_NOTIFY* notify) {
  if (localFolder == nullptr) return E_POINTER;
  fileName_ = fileName != nullptr ? fileName : "";
  skipExisting_ = skipExisting != 0;
  FILEMP_LOG("Start Recv File,FileID = %d,UserID = %d.\n", fileId, userId);
  return CFileTransfer::Start(fileGuid, fileId, userId, checkCode, appId, addrLink, localFolder, notify);
}

// Names of 256 bytes or more are replaced by the GUID text plus their extension, so a 300-byte
// name ending in ".txt" becomes the GUID text and ".txt", without its folder part. A 255-byte name
// passes unchanged.
std::string CFileReceiver::AdjustFileName(const std::string& name) const {
  FILEMP_LOG("CFileReceiver::AdjustFileName inFileName = %s.\n", name.c_str());
  std::string out = name;
  if (name.size() >= 256) {
    const size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    // The extension of the last level only, short enough to keep the name short.
    if (ext.find('/') != std::string::npos || ext.size() > 200) ext.clear();
    out = GuidText() + ext;
  }
  FILEMP_LOG("CFileReceiver::AdjustFileName outFileName = %s.\n", out.c_str());
  return out;
}

// With a control session still open, a restart goes straight on to the next sub-file; without a
// login RecvNextFile does nothing, and the login reply calls it again.
bool CFileReceiver::CreateSession() {
  if (controlSession_ != 0) {
    RecvNextFile();
    return true;
  }
  return CFileTransfer::CreateSession();
}

void CFileReceiver::OnSessionEvent(const SESSION_EVENT2& e) {
  // Type and index are little-endian 16-bit values at bytes 0 and 4, which is why at least 6 bytes
  // are required before reading them. Bytes 02 01 at offset 4 mean index 258.
  if (e.event == SESSION_EVENT_DATA && e.sessionId != 0 && e.sessionId == controlSession_ && e.data != nullptr &&
      e.length >= 6 && (e.data[0] | (e.data[1] << 8)) == FILEMSG_RECVREP) {
    const int32_t index = e.data[4] | (e.data[5] << 8);
    // A reply refused as malformed (a name that would leave the folder or
    // does not fit) would leave its request waiting for ever: it fails the
    // transfer instead.
    if (!processor_.ProcessMsg(e.param1, e.param2, e.data, e.length, e.sessionId) && index == curRecvReq_) {
      FILEMP_LOG("CFileReceiver::OnSessionEvent RecvRep refused,FileIndex = %d.\n", index);
      curRecvReq_ = -1;
      Fail(FILEMP_ERROR_GENERAL);
    }
    return;
  }
  CFileTransfer::OnSessionEvent(e);
}

void CFileReceiver::OnControlSessionCreated(uint16_t) {
  processor_.WriteRecvLoginReq(userId_, checkCode_, fileGuid_, controlSession_);
}

// Returns false only for a reply that belongs to another session. A refused login counts as
// handled, though it fails the transfer.
bool CFileReceiver::OnRecvLoginRep(uint32_t, uint32_t fileId, uint32_t totalSize, uint16_t result,
                                   uint16_t subFileCount, const char* url, uint16_t sessionId) {
  FILEMP_LOG("FileReceiver::On Login Rep,FileID = %d,SessionID = %d,Result = %d.\n", fileId, sessionId, result);
  if (sessionId != controlSession_) return false;
  if (result != 0) {
    Fail(FileErrorFromResult(result));
    return true;
  }
  url_ = url != nullptr ? url : "";
  FILEMP_LOG("FileReceiver::On Login Rep, szUrl = %s.\n", url_.c_str());
  Notify(FILEMP_EVENT_FILEURL, 0);
  totalSize_ = totalSize;
  // Only a changed count resets the list. With the same count the records and their completion
  // states survive, so finished sub-files are not fetched again.
  if (subFiles_.size() != subFileCount) {
    // A new login on a kept list (after a lost control session) continues it.
    subFiles_.assign(subFileCount, SubFileRecord{});
    complete_.assign(subFileCount, kDue);
    // Other methods reach complete_ through r.index, so it must equal the record's position.
    for (uint32_t i = 0; i < subFileCount; ++i) subFiles_[i].index = i;
    doneTotal_ = 0;
  }
  subFileCount_ = subFileCount;
  CreateDir(localFolder_.c_str());
  std::printf("sFilePath:%s\n", localFolder_.c_str());
  // Must be set before the call below, which returns at once while not logged in.
  loggedIn_ = true;
  RecvNextFile();
  return true;
}

// Called after each step that may have freed the way. The guard lets it act only when no request
// is pending and no channel is open, so extra calls do no harm. A sub-file asked for through
// OnTransferSubFile comes first, then the lowest index still due.
void CFileReceiver::RecvNextFile() {
  if (curRecvReq_ != -1 || finished_ || !channels_.empty() || !loggedIn_) return;
  const uint32_t count = static_cast<uint32_t>(subFiles_.size());
  const auto due = [&](const SubFileRecord& r) { return complete_[r.index] == kDue; };
  int32_t taken = PickRequested(due);
  if (taken < 0) {
    // Nothing due was found for the requested index, so the request is dropped and the plain scan
    // takes over.
    requestedIndex_ = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count && taken < 0; ++i) {
      if (due(subFiles_[i])) taken = static_cast<int32_t>(i);
    }
    if (taken < 0) {
      // Finished only once every expansion reported too: a failed one must
      // never follow a finish.
      bool all = true;
      // A sub-file in kExpanding is no longer due but not complete either. The method then returns
      // without a finish, and OnFileTaskComplete calls it again.
      for (uint8_t c : complete_) all = all && c == kComplete;
      if (all) {
        finished_ = true;
        FILEMP_LOG("File Receiver Finished,FileID = %d.\n", fileId_);
        Notify(FILEMP_EVENT_FINISHED, 0);
      }
      return;
    }
  }
  // With limitRange_ set, sub-files are not fetched just because they are next in the list; the
  // transfer waits for OnTransferSubFile to name one.
  if (requestedIndex_ == 0xFFFFFFFFu && limitRange_) return;
  curRecvReq_ = taken;
  const SubFileRecord& r = subFiles_[taken];
  // A reply that came while another sub-file was current has already filled this record, so its
  // channel is used without asking again.
  if (r.channelId != 0) {
    FILEMP_LOG("User Old Channel,FileIndex = %d,ChannelID = %d.\n", taken, r.channelId);
    HandleRep(static_cast<uint32_t>(taken));
    return;
  }
  processor_.WriteRecvReq(static_cast<uint16_t>(taken), controlSession_);
}

// Stores a good reply in its record, even one for a sub-file that is no longer the current
// request, and opens a channel only for the current one. A busy reply repeats the request after a
// delay; other errors fail the transfer.
bool CFileReceiver::OnRecvRep(uint32_t, uint32_t fileId, uint32_t channelId, uint32_t channelToken,
                              const SubFileRecord& record, uint16_t result, uint16_t sessionId) {
  FILEMP_LOG("FileReceiver::OnRecvRep,FileID=%d,SessionID=%d,ChannelID=%d,FileIndex=%d,ReqIndex=%d,Result=%d.\n",
             fileId, sessionId, channelId, record.index, curRecvReq_, result);
  if (sessionId != controlSession_) return false;
  if (result != 0 && result != FILEMP_RESULT_BUSY) {
    Fail(FileErrorFromResult(result));
    return true;
  }
  const uint32_t index = record.index;
  if (index >= subFiles_.size()) {
    Fail(FILEMP_ERROR_GENERAL);
    return true;
  }
  // A late reply for a sub-file already in changes nothing.
  if (complete_[index] != kDue) return true;
  if (result == 0) {
    SubFileRecord& r = subFiles_[index];
    r.channelId = channelId;
    r.channelToken = channelToken;
    r.compressed = record.compressed;
    r.main = record.main;
    r.size = record.size;
    r.done = 0;
    // The name is shortened before it is stored, so later paths built from the record agree with
    // each other.
    const std::string name = AdjustFileName(record.name);
    std::snprintf(r.name, sizeof(r.name), "%s", name.c_str());
  }
  // The request was replaced in the meantime. Its channel id stays in the record for a later turn
  // in RecvNextFile.
  if (static_cast<int32_t>(index) != curRecvReq_) {
    RecvNextFile();
    return true;
  }
  if (result == FILEMP_RESULT_BUSY) {
    // With a limit of 3, the fourth busy reply in a row fails the transfer; a good reply for the
    // current request sets the count back to 0.
    if (++busyRetries_ > settings_.busyRetryLimit) {
      // A server that never gets ready must not hold the transfer forever.
      curRecvReq_ = -1;
      busyRetries_ = 0;
      Fail(FileErrorFromResult(result));
      return true;
    }
    // If the wait returns 0 or a stop is under way, no new request goes out and curRecvReq_ stays
    // set until it is reset, as Stop does.
    if (Sleep(settings_.busyRetryDelayMs) == 0 || stop_) return true;
    processor_.WriteRecvReq(static_cast<uint16_t>(index), controlSession_);
    return true;
  }
  busyRetries_ = 0;
  HandleRep(index);
  return true;
}

// The caller's file name applies only when the list holds exactly one sub-file; with two or more
// it would give them all the same path.
std::string CFileReceiver::LocalName(uint32_t index) const {
  if (subFiles_.size() == 1 && !fileName_.empty()) return AdjustFileName(fileName_);
  return subFiles_[index].name;
}

void CFileReceiver::HandleRep(uint32_t index) {
  // The request is answered. Left set, it would make the RecvNextFile calls below return without
  // doing anything.
  curRecvReq_ = -1;
  SubFileRecord& r = subFiles_[index];
  const std::string name = LocalName(index);
  const std::string path = localFolder_ + name;
  FILEMP_LOG("CFileReceiver::OnRecvRep strRecvFilePath = %s.\n", path.c_str());
  // The server's names stay below the folder: no "..", no absolute name, no
  // level that is a link; missing sub-folders are made.
  if (!IsConfinedSubFileName(name.c_str()) || SubFilePathHasLink(localFolder_.c_str(), name.c_str()) ||
      CreateDir(FolderOf(path).c_str()) != 0) {
    FILEMP_LOG("CFileReceiver::OnRecvRep refused name:%s.\n", name.c_str());
    // Cleared so that RecvNextFile does not later take this record for one with a usable channel.
    r.channelId = 0;
    Fail(FILEMP_ERROR_NOTHING);
    return;
  }
  if (skipExisting_) {
    struct stat st;
    // lstat does not follow links, so a link at this path does not count as an existing file. Size
    // decides: with r.size 400, a local file of 400 bytes or more is kept and one of 399 is
    // fetched.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= r.size) {
      r.channelId = 0;
      r.done = r.size;
      complete_[index] = kComplete;
      doneTotal_ += r.size;
      Notify(FILEMP_EVENT_SUBFILEFINISHED, static_cast<uint16_t>(index));
      RecvNextFile();
      return;
    }
  }
  if (r.compressed) {
    // Made for the first compressed sub-file and shared by the later ones until Stop removes it.
    if (stagingFolder_.empty()) {
      stagingFolder_ =
          MakeStagingFolder(stagingRoot_, "Recv", GuidText(), static_cast<int32_t>(WBASELIB::GetTickMs()));
      if (stagingFolder_.empty()) {
        r.channelId = 0;
        Fail(FILEMP_ERROR_COMPRESSION);
        return;
      }
    }
    // The queue and limit are set before the tasks start, and results come back to this object
    // through that queue.
    if (!decrypt_.Running()) {
      decrypt_.SetQueue(&msgPool_, &msgQueue_, this);
      decrypt_.SetLimit(ExpandBound());
      decrypt_.StartTasks(FILEMP_MSG_TASK);
    }
  }
  // channels_ is keyed by channel id, so two open channels cannot share one.
  if (channels_.count(r.channelId) != 0) {
    Fail(FILEMP_ERROR_GENERAL);
    return;
  }
  auto* channel = new CFileRecvChannel();
  channel->SetWriter(settings_.writer);
  // A gzip stream waits at the partial name for its expansion.
  channel->SetKeepPartial(r.compressed != 0);
  if (!InitChannel(channel, r.channelId, r.channelToken, r.size, path.c_str(), false)) {
    r.channelId = 0;
    Fail(FILEMP_ERROR_GENERAL);
    // When InitChannel fails, the channel still belongs to this method.
    delete channel;
    return;
  }
  RecvNextFile();
}

void CFileReceiver::OnChannelFinished(uint32_t channelId) {
  FILEMP_LOG("CFileReceiver::OnChannelFinished dwChannelID:%u.\n", channelId);
  // The channel has to go first, because RecvNextFile does nothing while channels_ holds one.
  RemoveChannel(channelId);
  SubFileRecord* found = nullptr;
  for (SubFileRecord& r : subFiles_) {
    if (r.channelId == channelId && complete_[r.index] == kDue) {
      found = &r;
      break;
    }
  }
  if (found == nullptr) {
    RecvNextFile();
    return;
  }
  SubFileRecord& r = *found;
  r.channelId = 0;
  r.channelToken = 0;
  // Counts the received bytes even when expansion is still to come. Stop takes them off again if
  // the expansion never completes.
  doneTotal_ += r.size;
  // A gzip sub-file is done only once expanded: until then its record does
  // not claim the whole file.
  r.done = r.compressed ? 0 : r.size;
  if (r.compressed) {
    const std::string name = LocalName(r.index);
    // The source uses the server's stored name and the destination the local one; they differ when
    // a single sub-file is saved under the caller's name.
    const std::string source = stagingFolder_ + r.name;
    const std::string destination = localFolder_ + name;
    CreateDir(FolderOf(source).c_str());
    CreateDir(FolderOf(destination).c_str());
    FILEMP_LOG("m_DecryptThread.AddTask:%s.:%s\n", source.c_str(), destination.c_str());
    // Set before the task is queued. It keeps RecvNextFile from fetching the sub-file again or
    // reporting a finish too early.
    complete_[r.index] = kExpanding;
    decrypt_.SetLimit(ExpandBound());
    decrypt_.AddTask(r.index, source.c_str(), destination.c_str(), -1);
  } else {
    complete_[r.index] = kComplete;
    Notify(FILEMP_EVENT_SUBFILEFINISHED, static_cast<uint16_t>(r.index));
  }
  RecvNextFile();
}

// Sorts a channel's end into three cases: a whole file goes on as finished, FILEMP_ERROR_NOTHING
// and FILEMP_ERROR_WRITE fail the transfer, and other errors leave the sub-file due so that it is
// requested again.
void CFileReceiver::OnChannelError(uint32_t channelId) {
  FILEMP_LOG("CFileReceiver::OnChannelError %d.\n", channelId);
  CFileChannel* channel = FindChannel(channelId);
  if (channel == nullptr) return;
  const uint32_t error = channel->ErrorCode();
  FILEMP_LOG("FileReceiver::Channel Error,FileID = %d,ChannelID = %d,ErrorCode = %d.\n", fileId_, channelId, error);
  // All bytes written and the file closed is a whole file, unless writing
  // them is what failed.
  if (channel->Whole() && error != FILEMP_ERROR_NOTHING && error != FILEMP_ERROR_WRITE) {
    OnChannelFinished(channelId);
    return;
  }
  // Error, detail and offset are read before RemoveChannel, after which the channel must not be
  // used.
  const int detail = channel->SystemError();
  for (SubFileRecord& r : subFiles_) {
    if (r.channelId != channelId) continue;
    r.channelId = 0;
    r.channelToken = 0;
    r.done = channel->Offset();
  }
  RemoveChannel(channelId);
  if (error == FILEMP_ERROR_NOTHING || error == FILEMP_ERROR_WRITE) {
    Fail(error, detail);
    return;
  }
  RecvNextFile();
}

void CFileReceiver::OnFileTaskComplete(uint32_t index) {
  FILEMP_LOG("FileReceiver FileID = %d,OnFileTaskComplete,FileIndex = %d.\n", fileId_, index);
  if (index < subFiles_.size()) {
    complete_[index] = kComplete;
    // doneTotal_ is left alone, since OnChannelFinished has already counted this sub-file.
    subFiles_[index].done = subFiles_[index].size;
    ::remove((stagingFolder_ + subFiles_[index].name).c_str());
    Notify(FILEMP_EVENT_SUBFILEFINISHED, static_cast<uint16_t>(index));
  }
  RecvNextFile();
}

// The sub-file stays in kExpanding, which blocks a finish until Stop makes it due again.
void CFileReceiver::OnFileTaskFailed(uint32_t index) {
  FILEMP_LOG("CFileReceiver::OnFileTaskFailed %u.\n", index);
  Fail(FILEMP_ERROR_COMPRESSION, decrypt_.LastError());
}

// The listed size tightens the limit only for a single sub-file: a maximum of 1,000,000 and a
// listed 5,000 give 5,000, while two sub-files keep 1,000,000. UINT64_MAX means that no size is
// listed.
uint64_t CFileReceiver::ExpandBound() const {
  const uint64_t listed = listedSize_;
  uint64_t bound = settings_.maxDecompressedBytes;
  if (subFiles_.size() == 1 && listed != UINT64_MAX) bound = std::min(bound, listed);
  return bound;
}

void CFileReceiver::OnFailed() {
  // A failed download keeps no file it did not finish: the open channels
  // end here (each removes its partial file) and a gzip stream waiting for
  // its expansion goes too.
  while (!channels_.empty()) RemoveChannel(channels_.begin()->first);
  for (SubFileRecord& r : subFiles_) {
    // An empty name means that no reply has filled the record, so there is no file path to clean
    // up.
    if (complete_[r.index] != kComplete && r.name[0] != '\0') {
      ::unlink(PartialPath(localFolder_ + LocalName(r.index)).c_str());
    }
    if (complete_[r.index] == kDue) {
      r.channelId = 0;
      r.channelToken = 0;
    }
  }
  curRecvReq_ = -1;
}

// A bye after the finish is the normal end; before it, the transfer fails.
bool CFileReceiver::OnBye(uint32_t, uint32_t fileId, uint16_t sessionId) {
  FILEMP_LOG("FileReceiver::OnBye,FileID = %d,SessionID = %d.\n", fileId, sessionId);
  if (sessionId != controlSession_) return false;
  if (!finished_) Fail(FILEMP_ERROR_SESSION_CLOSED);
  return true;
}

void CFileReceiver::OnControlSessionClosed(uint16_t sessionId) {
  FILEMP_LOG("CFileReceiver::OnSessionClosed m_bFinished:%d,%u.\n", finished_ ? 1 : 0, sessionId);
  if (sessionId != controlSession_) return;
  sessionManager_->CloseSession(controlSession_);
  // With the id at 0, the next CreateSession opens a new session. The list is kept, so a login
  // with the same count continues it.
  controlSession_ = 0;
  loggedIn_ = false;
  curRecvReq_ = -1;
  if (!finished_) Fail(FILEMP_ERROR_SESSION_CLOSED);
}

void CFileReceiver::OnControlSessionCreateFailed(uint16_t sessionId) {
  FILEMP_LOG("CFileReceiver::OnSessionCreateFailed %u.\n", sessionId);
  if (sessionId != controlSession_) return;
  sessionManager_->CloseSession(controlSession_);
  controlSession_ = 0;
  Fail(FILEMP_ERROR_SESSION_CREATE);
}

void CFileReceiver::OnTransferSubFile(uint32_t index) {
  if (index == requestedIndex_) return;
  // Stored even when the index lies beyond the list, which is still empty before the login;
  // RecvNextFile looks at it once the list exists.
  requestedIndex_ = index;
  FILEMP_LOG("Set Transfer SubFile = %d.\n", index);
  if (index >= subFiles_.size()) return;
  if (loggedIn_ && complete_[index] == kDue) {
    if (curRecvReq_ != -1 && static_cast<uint32_t>(curRecvReq_) != index) {
      FILEMP_LOG("Set Transfer SubFile = %d,Reset Recv ReqIndex %d.\n", index, curRecvReq_);
      // The earlier request is not withdrawn. If its reply still comes, OnRecvRep stores it and
      // moves on.
      curRecvReq_ = -1;
    }
    // The ids are copied first because OnChannelError removes entries from channels_ and would
    // upset a loop over the map. A channel already carrying the wanted sub-file stays open.
    std::vector<uint32_t> others;
    for (const auto& [id, channel] : channels_) {
      if (id != subFiles_[index].channelId) others.push_back(id);
    }
    for (uint32_t id : others) {
      FILEMP_LOG("Set Transfer SubFile = %d,Close Current Recv Channel %d.\n", index, id);
      OnChannelError(id);
    }
  }
  RecvNextFile();
}

// Returns the object to a state from which it can start again, with complete sub-files kept. The
// expansion tasks are stopped before the staging folder goes, because they read from it.
void CFileReceiver::Stop(bool closeControl) {
  FILEMP_LOG("Stop Recv File,FileID = %d.\n", fileId_);
  CFileTransfer::Stop(closeControl);
  decrypt_.StopTasks();
  WBASELIB::WAutoLock guard(&stateLock_);
  if (!stagingFolder_.empty()) {
    RemoveTree(stagingFolder_);
    stagingFolder_.clear();
  }
  for (SubFileRecord& r : subFiles_) {
    if (complete_[r.index] == kComplete) continue;
    // An expansion that was dropped leaves the gzip stream at the partial
    // name: it goes, and the sub-file is fetched again.
    if (r.name[0] != '\0') ::unlink(PartialPath(localFolder_ + LocalName(r.index)).c_str());
    // Undoes the early count from OnChannelFinished: with 500 bytes complete and 200 expanding,
    // the total falls from 700 back to 500.
    if (complete_[r.index] == kExpanding) doneTotal_ -= r.size;
    complete_[r.index] = kDue;
    r.channelId = 0;
    r.channelToken = 0;
    r.size = 0;
    r.done = 0;
  }
  curRecvReq_ = -1;
  busyRetries_ = 0;
  finished_ = false;
}
