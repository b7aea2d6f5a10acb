/*
 * Runs a file transfer from one worker thread. Sessions, channels, file tasks and callers post
 * messages, and ThreadProcEx passes them one at a time to HandleMsg with stateLock_ held. Session
 * data goes to processor_, which has this object as its reader; other session events go to the
 * control session's handlers or to the channel that uses the session. With keepAlive_, channels
 * can leave their sessions in spare_ for later ones. SetServices must come before Start, and Stop
 * ends the thread before it takes down channels and sessions.
 */
#include "filetransfer/filetransfer.h"

#include <errno.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filetransfer/filetransferlog.h"
#include "framework/guidutil.h"
#include "framework/wtime.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"

namespace {
constexpr size_t kMaxLocalPath = 4096;
}  // namespace

uint32_t FileErrorFromResult(uint16_t result) {
  switch (result) {
    case 0:
      return 0;
    case 0x2006:
      return 7;
    case 0x1007:
      return 8;
    case 0x1003:
      return 9;
    case 0x1006:
      return 10;
    case 0x1005:
      return 11;
    case 0x1004:
    case 0x1008:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
      return 12;
    case 0x2001:
      return 13;
    default:
      return 1;
  }
}

// Makes each missing level from the top down. "/a//b" becomes "/a/b/", and the loop then tries
// "/a" and "/a/b"; it starts at index 1 so that the root slash never yields an empty name. A path
// that already exists gives 0.
int CreateDir(const char* path, unsigned mode) {
  if (path == nullptr) return -1;
  std::string text;
  for (const char* p = path; *p != '\0'; ++p) {
    if (p[0] == '/' && p[1] == '/') ++p;
    text += *p;
  }
  // Leaves room for the added slash and the terminating null: 4094 characters grow to 4095 plus
  // the null.
  if (text.empty() || text.size() >= kMaxLocalPath - 1) return -1;
  if (text.back() != '/') text += '/';
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '/') continue;
    const std::string level = text.substr(0, i);
    if (access(level.c_str(), F_OK) == 0) continue;
    FILEMP_LOG("CreateDir access:%s.\n", level.c_str());
    // EEXIST is accepted because another process may make the level between access and mkdir.
    if (mkdir(level.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      FILEMP_LOG("CreateDir mkdir:%d.\n", errno);
      return -1;
    }
  }
  return 0;
}

namespace {
// A nonzero return would end the walk, so a failed remove is passed over here and shows in
// RemoveTree's final lstat.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}
}  // namespace

// FTW_DEPTH visits a folder after its contents, as only an empty one can be removed, and FTW_PHYS
// keeps the walk from following symbolic links out of the tree. An empty path has nothing to
// remove and gives true.
bool RemoveTree(const std::string& path) {
  if (path.empty()) return true;
  nftw(path.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  struct stat st;
  return lstat(path.c_str(), &st) != 0;
}

// Root "/tmp", kind "in", guid text G and tick 42 give "/tmp/in-G-[42]/". Every failure returns an
// empty string. An empty root falls back to TMPDIR if that is absolute, otherwise to /tmp.
std::string MakeStagingFolder(const std::string& root, const char* kind, const std::string& guidText, int32_t tick) {
  std::string base = root;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  }
  char text[kMaxLocalPath];
  const int n = std::snprintf(text, sizeof(text), "%s/%s-%s-[%d]/", base.c_str(), kind, guidText.c_str(), tick);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(text)) return std::string();
  const std::string folder = text;
  if (CreateDir(folder.c_str()) != 0) return std::string();
  struct stat st;
  // CreateDir also accepts a folder that was already there, so it must prove to be a real
  // directory owned by this user before its mode is narrowed. The trailing slash is cut off
  // because lstat would otherwise follow a link to its target.
  if (lstat(folder.substr(0, folder.size() - 1).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != geteuid() || chmod(folder.c_str(), 0700) != 0) {
    FILEMP_LOG("MakeStagingFolder refused:%s.\n", folder.c_str());
    return std::string();
  }
  return folder;
}

CFileTransfer::CFileTransfer() { msgQueue_.SetAllocator(&msgPool_); }

CFileTransfer::~CFileTransfer() { CFileTransfer::Stop(true); }

bool CFileTransfer::OnBye(uint32_t, uint32_t, uint16_t) { return false; }
bool CFileTransfer::OnSendLoginRep(uint32_t, uint32_t, uint16_t, const char*, uint16_t) { return false; }
bool CFileTransfer::OnRecvLoginRep(uint32_t, uint32_t, uint32_t, uint16_t, uint16_t, const char*, uint16_t) {
  return false;
}
bool CFileTransfer::OnSendRep(uint32_t, uint32_t, uint32_t, uint32_t, uint16_t, uint16_t, uint16_t) { return false; }
bool CFileTransfer::OnRecvRep(uint32_t, uint32_t, uint32_t, uint32_t, const SubFileRecord&, uint16_t, uint16_t) {
  return false;
}

bool CFileTransfer::GetUrl(char* buffer, uint32_t capacity) {
  WBASELIB::WAutoLock guard(&stateLock_);
  if (buffer == nullptr || url_.size() >= capacity) return false;
  std::memcpy(buffer, url_.c_str(), url_.size() + 1);
  return true;
}

uint32_t CFileTransfer::GetSubFileCount() {
  WBASELIB::WAutoLock guard(&stateLock_);
  return subFileCount_;
}

HRESULT CFileTransfer::GetSubFileInfo(uint32_t index, SubFileRecord* out) {
  if (out == nullptr) return E_POINTER;
  WBASELIB::WAutoLock guard(&stateLock_);
  if (index >= subFiles_.size()) {
    FILEMP_LOG("CFileTransfer::GetSubFileInfo :%d,%d.\n", index, static_cast<int>(subFiles_.size()));
    return E_INVALIDARG;
  }
  *out = subFiles_[index];
  return S_OK;
}

// Only queues the request; OnTransferSubFile runs later on the worker. The range fields are set
// before the post so that the handler finds them. Without a running thread nothing is queued, and
// the result is still S_OK.
HRESULT CFileTransfer::TransferSubFile(uint32_t index, uint32_t range, bool limitRange) {
  if (!IsRunning()) return S_OK;
  range_ = range;
  limitRange_ = limitRange;
  PostFileMsg(FILEMP_MSG_SUBFILE, index, 0);
  return S_OK;
}

uint32_t CFileTransfer::GetErrorCode() { return errorCode_; }

std::string CFileTransfer::LocalSubFilePath(uint32_t index) const {
  WBASELIB::WAutoLock guard(&stateLock_);
  if (index >= subFiles_.size()) return std::string();
  return localFolder_ + LocalSubFileName(index);
}

bool CFileTransfer::GetProgress(uint64_t* total, uint64_t* done) {
  WBASELIB::WAutoLock guard(&stateLock_);
  if (total != nullptr) *total = totalSize_;
  if (done != nullptr) {
    // Offsets of open channels come on top of doneTotal_: 5000 there and two channels at 300 and
    // 200 give 5500.
    uint64_t sum = doneTotal_;
    for (const auto& [id, channel] : channels_) sum += channel->Offset();
    *done = sum;
  }
  return true;
}

// The session manager must outlive this object, whose destructor may still close sessions through
// it.
bool CFileTransfer::SetServices(ISessionManager* sessionManager, IMemoryAllocator* allocator) {
  if (sessionManager == nullptr || allocator == nullptr) return false;
  sessionManager_ = sessionManager;
  allocator_ = allocator;
  processor_.SetSessionManager(sessionManager);
  processor_.SetReaders(this, this);
  return true;
}

std::string CFileTransfer::GuidText() const {
  char text[WBASELIB::kGuidTextLength + 1] = {};
  WBASELIB::GuidToString(fileGuid_, text, sizeof(text));
  return text;
}

HRESULT CFileTransfer::Start(const GUID& fileGuid, uint32_t fileId, uint32_t userId, uint32_t checkCode,
                             uint16_t appId, const char* addrLink, const char* localFolder,
                             const WBASE_NOTIFY* notify) {
  if (addrLink == nullptr || localFolder == nullptr || sessionManager_ == nullptr) return E_POINTER;
  // Must come before stateLock_ is taken, because the old worker needs that lock to finish its
  // turn.
  Stop(true);
  {
    WBASELIB::WAutoLock guard(&stateLock_);
    fileGuid_ = fileGuid;
    fileId_ = fileId;
    userId_ = userId;
    checkCode_ = checkCode;
    appId_ = appId;
    ownerNotify_ = notify != nullptr ? *notify : WBASE_NOTIFY{};
    addrLink_ = addrLink;
    localFolder_ = localFolder;
    if (localFolder_.empty() || localFolder_.back() != '/') localFolder_ += '/';
    FILEMP_LOG("CFileTransfer::Start %s.\n", localFolder_.c_str());
    url_ = GuidText();
  }
  // Stop left the flag set, and the loop would end at once if it were not cleared before the
  // thread starts.
  stop_ = false;
  StartThread();
  return S_OK;
}

HRESULT CFileTransfer::Restart() {
  Stop(false);
  stop_ = false;
  // While an error is set, CheckStall and the progress notices stay quiet, so a new run has to
  // begin without one.
  errorCode_ = 0;
  errorDetail_ = 0;
  StartThread();
  return S_OK;
}

// lParam holds the low 16 bits of fileId_ with hiword above them: id 0x12345 and hiword 2 give
// 0x22345. CheckStall and ThreadProcEx get here with stateLock_ held.
void CFileTransfer::Notify(uint32_t event, uint16_t hiword) {
  const uint64_t lParam = (fileId_ & 0xFFFFu) | (static_cast<uint64_t>(hiword) << 16);
  if (event != FILEMP_EVENT_PROGRESS) {
    FILEMP_LOG("CFileTransfer::Notify nEvent:%u,wHiwordParam:%u,m_dwFileID:%d,lParam:%u.\n", event, hiword, fileId_,
               static_cast<uint32_t>(lParam));
  }
  if (ownerNotify_.kind != WBASE_NOTIFY_FUNCTION || WBASELIB::NotifyFunction(ownerNotify_) == nullptr) return;
  WBASELIB::DeliverNotify(ownerNotify_, event, lParam);
}

void CFileTransfer::Fail(uint32_t errorCode, int detail) {
  // Set first so that OnFailed and the owner can read the cause; a nonzero code also keeps
  // CheckStall from failing the transfer again.
  errorCode_ = errorCode;
  errorDetail_ = static_cast<uint32_t>(detail);
  // What a failure leaves is cleared before it is told: an owner acting on
  // the notice finds no partial file.
  OnFailed();
  Notify(FILEMP_EVENT_FAILED, 0);
}

// Fails a transfer that is waiting while its byte sum stands still. The clock restarts whenever
// the sum changes or nothing is awaited, and HandleMsg restarts it on session data. With a timeout
// of 30000 and the last activity at 1000, tick 30999 passes and 31000 fails. A timeout of 0 turns
// the check off.
void CFileTransfer::CheckStall(uint32_t now) {
  uint64_t bytes = doneTotal_;
  for (const auto& [id, channel] : channels_) bytes += channel->Offset();
  const bool waiting =
      !finished_ && errorCode_ == 0 && (!loggedIn_ || RequestOut() || !channels_.empty());
  if (!waiting || bytes != lastActivityBytes_) {
    lastActivityBytes_ = bytes;
    lastActivityTick_ = now;
    return;
  }
  if (settings_.stallTimeoutMs == 0 || now - lastActivityTick_ < settings_.stallTimeoutMs) return;
  FILEMP_LOG("CFileTransfer::Stalled FileID = %d,%u ms without progress.\n", fileId_, now - lastActivityTick_);
  lastActivityTick_ = now;
  Fail(FILEMP_ERROR_SESSION_CLOSED, ETIMEDOUT);
}

bool CFileTransfer::PostFileMsg(uint32_t msgId, uint64_t wParam, uint64_t lParam) {
  FILEMP_MSG* m = msgPool_.Alloc();
  if (m == nullptr) return false;
  m->msgId = msgId;
  m->wParam = wParam;
  m->lParam = lParam;
  m->transfer = this;
  if (!msgQueue_.PostMsg(m)) {
    msgPool_.Free(m);
    return false;
  }
  return true;
}

// Takes pendingLock_ and not stateLock_, so a session thread need not wait for a handler that is
// running on the worker. The user pointer is the object that QueueNotify put there.
bool CFileTransfer::QueueNotifyCallback(uint32_t msgId, uint32_t event, uint64_t param, uint64_t, void* user) {
  auto* self = static_cast<CFileTransfer*>(user);
  if (msgId != FILEMP_MSG_SESSION) return self->PostFileMsg(msgId, event, param);
  // One waiting message per session is enough (see pendingSessions_).
  const uint16_t sid = static_cast<uint16_t>(param);
  std::lock_guard<std::mutex> guard(self->pendingLock_);
  for (uint16_t pending : self->pendingSessions_) {
    if (pending == sid) return true;
  }
  if (!self->PostFileMsg(msgId, event, param)) return false;
  // Recorded only after a successful post: an id without a message would suppress that session's
  // later notices. pendingLock_ is held across both steps so that HandleMsg cannot look for the id
  // before it is added.
  self->pendingSessions_.push_back(sid);
  return true;
}

// The notice carries a bare this pointer, so the object has to outlive its use by sessions and
// channels.
WBASE_NOTIFY CFileTransfer::QueueNotify(uint32_t msgId) {
  WBASE_NOTIFY n{};
  n.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&n, &CFileTransfer::QueueNotifyCallback);
  n.msgId = msgId;
  n.user = this;
  return n;
}

bool CFileTransfer::CreateSession() {
  const WBASE_NOTIFY notify = QueueNotify(FILEMP_MSG_SESSION);
  controlSession_ = sessionManager_->CreateSession(addrLink_.c_str(), 0, appId_, &notify);
  if (controlSession_ == 0) {
    errorCode_ = FILEMP_ERROR_GENERAL;
    return false;
  }
  sessionManager_->SetSessionParam(controlSession_, fileId_, userId_);
  return true;
}

uint32_t CFileTransfer::ThreadProcEx() {
  FILEMP_LOG("CFileTransfer::ThreadProcEx:%x begin.\n", fileId_);
  uint32_t lastTick = WBASELIB::GetTickMs();
  bool created;
  {
    WBASELIB::WAutoLock guard(&stateLock_);
    lastActivityTick_ = lastTick;
    created = CreateSession();
    if (!created) {
      FILEMP_LOG("CFileTransfer::ThreadProcEx:%x CreateSession Fail.\n", fileId_);
      Notify(FILEMP_EVENT_FAILED, 0);
    }
  }
  while (created && !stop_) {
    // The wait is bounded so that the stall check and the progress notice also run while no
    // messages come.
    FILEMP_MSG* m = msgQueue_.GetMsg(100);
    if (m != nullptr) {
      // Copied so that the pool entry is free again before a handler posts messages of its own.
      const FILEMP_MSG msg = *m;
      msgPool_.Free(m);
      WBASELIB::WAutoLock guard(&stateLock_);
      if (!stop_) HandleMsg(msg);
    }
    const uint32_t now = WBASELIB::GetTickMs();
    {
      WBASELIB::WAutoLock guard(&stateLock_);
      if (!stop_) CheckStall(now);
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x300 is 1024
    // ms. lastTick moves only when a notice is sent, so an overdue one goes out as soon as the
    // sizes are known.
    if (now - lastTick > 999) {
      WBASELIB::WAutoLock guard(&stateLock_);
      if (errorCode_ == 0 && totalSize_ != 0 && !subFiles_.empty()) {
        Notify(FILEMP_EVENT_PROGRESS, 0);
        lastTick = now;
      }
    }
  }
  FILEMP_LOG("CFileTransfer::ThreadProcEx:%x end.\n", fileId_);
  return 0;
}

// The worker calls this with stateLock_ held. For channel and task messages wParam is the kind of
// report and lParam the id; a subfile message carries its index in wParam.
void CFileTransfer::HandleMsg(const FILEMP_MSG& msg) {
  switch (msg.msgId) {
    case FILEMP_MSG_SESSION: {
      const uint16_t sid = static_cast<uint16_t>(msg.lParam);
      {
        // Taken before the events are fetched: an event that comes from
        // now on queues a new message.
        std::lock_guard<std::mutex> guard(pendingLock_);
        for (size_t i = 0; i < pendingSessions_.size(); ++i) {
          if (pendingSessions_[i] == sid) {
            pendingSessions_.erase(pendingSessions_.begin() + static_cast<long>(i));
            break;
          }
        }
      }
      // One message stands for all events waiting on the session, so they are fetched until none
      // is left. Each event is released after its handler, which therefore must not keep e.data.
      while (!stop_) {
        SESSION_EVENT2* e = sessionManager_->GetSessionEvent(sid);
        if (e == nullptr) break;
        // Anything the server says shows it is there.
        if (e->event == SESSION_EVENT_DATA) lastActivityTick_ = WBASELIB::GetTickMs();
        OnSessionEvent(*e);
        sessionManager_->ReleaseSessionEvent(sid, e);
      }
      break;
    }
    case FILEMP_MSG_CHANNEL:
      if (msg.wParam == kChannelReportFinished) {
        OnChannelFinished(static_cast<uint32_t>(msg.lParam));
      } else if (msg.wParam == kChannelReportError) {
        OnChannelError(static_cast<uint32_t>(msg.lParam));
      }
      break;
    case FILEMP_MSG_SUBFILE:
      OnTransferSubFile(static_cast<uint32_t>(msg.wParam));
      break;
    case FILEMP_MSG_TASK:
      if (msg.wParam == 0) {
        OnFileTaskComplete(static_cast<uint32_t>(msg.lParam));
      } else {
        OnFileTaskFailed(static_cast<uint32_t>(msg.lParam));
      }
      break;
    default:
      break;
  }
}

// Looks for the session's user in order: control, channels, spare. Data skips the search, since
// processor_ receives the session id with it.
void CFileTransfer::OnSessionEvent(const SESSION_EVENT2& e) {
  const uint16_t sid = e.sessionId;
  if (e.event == SESSION_EVENT_DATA) {
    processor_.ProcessMsg(e.param1, e.param2, e.data, e.length, sid);
    return;
  }
  if (sid != 0 && sid == controlSession_) {
    switch (e.event) {
      case SESSION_EVENT_CREATED: OnControlSessionCreated(sid); break;
      case SESSION_EVENT_CREATE_FAILED: OnControlSessionCreateFailed(sid); break;
      case SESSION_EVENT_CLOSED: OnControlSessionClosed(sid); break;
      case SESSION_EVENT_RECONNECTING: OnControlSessionDisconnected(sid); break;
      case SESSION_EVENT_RECONNECTED: OnControlSessionReconnected(sid); break;
      case SESSION_EVENT_SEND_READY: OnControlSessionSendReady(sid); break;
      default: break;
    }
    return;
  }
  for (auto& [id, channel] : channels_) {
    if (channel->SessionId() != sid) continue;
    switch (e.event) {
      case SESSION_EVENT_CREATED: channel->OnSessionCreated(sid); break;
      case SESSION_EVENT_CREATE_FAILED: channel->OnSessionCreateFailed(sid); break;
      case SESSION_EVENT_CLOSED: channel->OnSessionClosed(sid); break;
      case SESSION_EVENT_RECONNECTING: channel->OnSessionDisconnected(sid); break;
      case SESSION_EVENT_RECONNECTED: channel->OnSessionReconnected(sid); break;
      case SESSION_EVENT_SEND_READY: channel->OnSend(sid); break;
      default: break;
    }
    return;
  }
  // An idle session matters only when it is lost; its slot is then freed for another.
  for (uint16_t& slot : spare_) {
    if (slot == 0 || slot != sid) continue;
    if (e.event == SESSION_EVENT_CREATE_FAILED || e.event == SESSION_EVENT_CLOSED) {
      sessionManager_->CloseSession(sid);
      slot = 0;
    }
    return;
  }
  // Nobody here uses this session any more, for example after its channel was removed.
  if (sid != 0) sessionManager_->CloseSession(sid);
}

CFileChannel* CFileTransfer::FindChannel(uint32_t channelId) {
  auto it = channels_.find(channelId);
  return it == channels_.end() ? nullptr : it->second;
}

// Replies are matched by channel id, so one that arrives after RemoveChannel finds no channel and
// returns false.
bool CFileTransfer::OnSendOK(uint32_t channelId, uint16_t sessionId) {
  CFileChannel* c = FindChannel(channelId);
  return c != nullptr && c->OnSendOK(sessionId);
}

bool CFileTransfer::OnRecvOK(uint32_t channelId, uint16_t sessionId) {
  CFileChannel* c = FindChannel(channelId);
  return c != nullptr && c->OnRecvOK(sessionId);
}

bool CFileTransfer::OnFileSeek(uint32_t channelId, uint32_t offset, uint16_t sessionId) {
  CFileChannel* c = FindChannel(channelId);
  return c != nullptr && c->OnSeek(offset, sessionId);
}

bool CFileTransfer::OnFileData(uint32_t channelId, uint32_t offset, const uint8_t* data, uint32_t length,
                               uint16_t sessionId) {
  CFileChannel* c = FindChannel(channelId);
  return c != nullptr && c->OnFileData(offset, data, length, sessionId);
}

// The first free slot takes the session; with keepAlive_ off or all slots taken it is closed. The
// caller gives it up either way.
void CFileTransfer::ParkOrCloseSession(uint16_t sessionId) {
  if (sessionId == 0) return;
  if (keepAlive_) {
    for (uint16_t& slot : spare_) {
      if (slot == 0) {
        slot = sessionId;
        return;
      }
    }
  }
  sessionManager_->CloseSession(sessionId);
}

// On success channels_ holds the channel and RemoveChannel later deletes it; on failure it is not
// deleted here and stays with the caller. channelId must not be in use, as an entry under it would
// be overwritten.
bool CFileTransfer::InitChannel(CFileChannel* channel, uint32_t channelId, uint32_t channelToken, uint32_t size,
                                const char* localPath, bool readFlag) {
  if (channel == nullptr || localPath == nullptr) {
    FILEMP_LOG("CFileTransfer::InitChannel Fail!\n");
    return false;
  }
  uint16_t sid = 0;
  bool spare = false;
  for (uint16_t& slot : spare_) {
    if (slot != 0) {
      sid = slot;
      slot = 0;
      spare = true;
      break;
    }
  }
  if (sid == 0) {
    FILEMP_LOG("CFileTransfer::InitChannel CreateSession success!\n");
    const WBASE_NOTIFY notify = QueueNotify(FILEMP_MSG_SESSION);
    sid = sessionManager_->CreateSession(addrLink_.c_str(), 0, appId_, &notify);
    if (sid == 0) {
      FILEMP_LOG("CFileTransfer::InitChannel create faild!\n");
      return false;
    }
  }
  // A kept session gets the new channel's values too, so its events name
  // the channel now using it.
  sessionManager_->SetSessionParam(sid, channelId, 0);
  channel->Attach(allocator_, sessionManager_, &processor_);
  if (!channel->Open(channelId, channelToken, size, localPath, readFlag, keepAlive_, sid,
                     QueueNotify(FILEMP_MSG_CHANNEL))) {
    FILEMP_LOG("pChannel->Open faild!\n");
    channel->Close();
    ParkOrCloseSession(sid);
    return false;
  }
  // A spare session is taken as already created. Its event will not come again, so the channel is
  // told here.
  if (spare && !channel->OnSessionCreated(sid)) {
    channel->Close();
    ParkOrCloseSession(sid);
    return false;
  }
  channels_[channelId] = channel;
  return true;
}

void CFileTransfer::RemoveChannel(uint32_t channelId) {
  auto it = channels_.find(channelId);
  if (it == channels_.end()) return;
  CFileChannel* channel = it->second;
  channels_.erase(it);
  const uint16_t sid = channel->SessionId();
  if (keepAlive_ && sid != 0) ParkOrCloseSession(sid);
  channel->Close();
  delete channel;
}

// The thread is stopped before stateLock_ is taken, since the worker takes that lock on its turns.
// With closeControl false the control session is left alone, as in Restart.
void CFileTransfer::Stop(bool closeControl) {
  FILEMP_LOG("CFileTransfer::Stop 0x:%x.\n", fileId_);
  stop_ = true;
  // HandleMsg has no case for this message; it only ends the worker's wait early.
  PostFileMsg(FILEMP_MSG_WAKE, 0, 0);
  StopThread();
  FILEMP_LOG("CFileTransfer::Stop1 0x:%x.\n", fileId_);
  WBASELIB::WAutoLock guard(&stateLock_);
  while (!channels_.empty()) RemoveChannel(channels_.begin()->first);
  if (closeControl && controlSession_ != 0 && sessionManager_ != nullptr) {
    FILEMP_LOG("CFileTransfer CloseSessionControled:%d \n", controlSession_);
    loggedIn_ = false;
    processor_.WriteBye(controlSession_);
    sessionManager_->CloseSession(controlSession_);
    controlSession_ = 0;
  }
  // Comes after the channels are removed, because with keepAlive_ RemoveChannel parks their
  // sessions in these slots.
  for (uint16_t& slot : spare_) {
    FILEMP_LOG("CFileTransfer CloseSessionChannel:%d \n", slot);
    if (slot != 0 && sessionManager_ != nullptr) sessionManager_->CloseSession(slot);
    slot = 0;
  }
  // Session threads may still post into the queue while sessions wind down,
  // so the pool stays; only the waiting messages go.
  {
    // Queue and list are emptied as one step. A callback that came between the two would find its
    // id still listed and post nothing, although the message it relies on was already dropped.
    std::lock_guard<std::mutex> pending(pendingLock_);
    while (FILEMP_MSG* m = msgQueue_.GetMsg(0)) msgPool_.Free(m);
    pendingSessions_.clear();
  }
  FILEMP_LOG("CFileTransfer::Stop2 0x:%x.\n", fileId_);
}
