#pragma once
// CFileTransfer: what a file send and a file receive have in common. Each
// transfer runs one thread with a queue of its own; session events, channel
// outcomes, sub-file requests and compression outcomes all arrive there as
// messages, so the transfer's state is changed by that thread only. It owns
// the control session to the file server, the open channels (one data
// session each, kept for reuse between sub-files) and the sub-file list.
//
// The owner's queries run on the owner's thread; the transfer's thread holds
// the state lock while it handles a message, so a query never sees a list or
// a URL half changed.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "filetransfer/filechannel.h"
#include "filetransfer/filemsgprocessor.h"
#include "filetransfer/filetransferdefs.h"
#include "framework/welementallocator.h"
#include "framework/wlock.h"
#include "framework/wmsgqueue.h"
#include "framework/wnotify.h"
#include "framework/wthread.h"
#include "framework/wtypes.h"

struct ISessionManager;
struct IMemoryAllocator;
struct SESSION_EVENT2;

// Creates every missing level of path with mode (0755 unless given); "//"
// counts as "/". 0, or -1 when a level could not be created.
int CreateDir(const char* path, unsigned mode = 0755);

// Removes a folder this program made, with everything below it, without
// following links. False when something stayed.
bool RemoveTree(const std::string& path);

// Makes the staging folder "<root>/<kind>-<guid>-[<tick>]/" for gzip copies
// (the system's temporary folder when root is empty). The folder holds
// copies of the user's files: it is the owner's only (0700), and a link or
// another user's folder already at that name is refused. The path with its
// trailing '/', or "" on failure.
std::string MakeStagingFolder(const std::string& root, const char* kind, const std::string& guidText, int32_t tick);

class CFileTransfer : public CFileControlMsgReader, public CFileDataMsgReader, public WBASELIB::WThread {
 public:
  CFileTransfer();
  // Stops with the control session closed; a derived transfer stops itself
  // first.
  ~CFileTransfer() override;

  // Control replies; a transfer answers only those of its direction.
  bool OnBye(uint32_t userId, uint32_t fileId, uint16_t sessionId) override;
  bool OnSendLoginRep(uint32_t userId, uint32_t fileId, uint16_t result, const char* url,
                      uint16_t sessionId) override;
  bool OnRecvLoginRep(uint32_t userId, uint32_t fileId, uint32_t totalSize, uint16_t result, uint16_t subFileCount,
                      const char* url, uint16_t sessionId) override;
  bool OnSendRep(uint32_t userId, uint32_t fileId, uint32_t channelId, uint32_t channelToken, uint16_t subFileIndex,
                 uint16_t result, uint16_t sessionId) override;
  bool OnRecvRep(uint32_t userId, uint32_t fileId, uint32_t channelId, uint32_t channelToken,
                 const SubFileRecord& record, uint16_t result, uint16_t sessionId) override;

  // -- the owner's queries and commands --
  // Copies the URL with its zero when it is shorter than capacity.
  virtual bool GetUrl(char* buffer, uint32_t capacity);
  virtual uint32_t GetSubFileCount();
  // S_OK; E_POINTER for a null out; E_INVALIDARG for an index not below
  // the count.
  virtual HRESULT GetSubFileInfo(uint32_t index, SubFileRecord* out);
  // Serves that sub-file (and range neighbours each side) next; does nothing
  // when the thread is not running.
  virtual HRESULT TransferSubFile(uint32_t index, uint32_t range, bool limitRange);
  virtual uint32_t GetErrorCode();
  // The system error number behind the failure (0: none known).
  uint32_t GetErrorDetail() const { return errorDetail_; }
  // The size the room's list gives the file (see IFileMP2::SetListedSize).
  void SetListedSize(uint64_t bytes) { listedSize_ = bytes; }
  // Where a sub-file is on disk: the transfer's folder and the sub-file's
  // local name (the name given for a lone download, a long name shortened, a
  // folder's file by its real case). "" for an index not below the count.
  virtual std::string LocalSubFilePath(uint32_t index) const;
  // Totals in 64 bits: a folder may hold more than 4 GiB in all.
  virtual bool GetProgress(uint64_t* total, uint64_t* done);
  // Ends the thread and every channel; closeControl also says Bye and closes
  // the control session.
  virtual void Stop(bool closeControl);
  virtual HRESULT Start(const GUID& fileGuid, uint32_t fileId, uint32_t userId, uint32_t checkCode, uint16_t appId,
                        const char* addrLink, const char* localFolder, const WBASE_NOTIFY* notify);
  // Stop keeping the control session, then run again from where it was.
  virtual HRESULT Restart();
  virtual bool SetServices(ISessionManager* sessionManager, IMemoryAllocator* allocator);
  void SetSettings(const FileTransferSettings& settings) { settings_ = settings; }

  const std::string& LocalFolder() const { return localFolder_; }
  uint32_t FileId() const { return fileId_; }
  uint16_t ControlSessionId() const {
    WBASELIB::WAutoLock guard(&stateLock_);
    return controlSession_;
  }
  bool LoggedIn() const { return loggedIn_; }

 protected:
  // Creates the control session; false ends the thread with a failure.
  virtual bool CreateSession();
  uint32_t ThreadProcEx() override;
  virtual void OnSessionEvent(const SESSION_EVENT2& event);
  virtual void Notify(uint32_t event, uint16_t hiword);
  // The local name of an existing sub-file, with the state lock held.
  virtual std::string LocalSubFileName(uint32_t index) const { return subFiles_[index].name; }
  // Gives channel a session (a kept one, or a new one) and opens it; on
  // success the transfer owns the channel.
  virtual bool InitChannel(CFileChannel* channel, uint32_t channelId, uint32_t channelToken, uint32_t size,
                           const char* localPath, bool readFlag);

  virtual void OnControlSessionCreated(uint16_t) {}
  virtual void OnControlSessionClosed(uint16_t) {}
  virtual void OnControlSessionCreateFailed(uint16_t) {}
  virtual void OnControlSessionReconnected(uint16_t) {}
  virtual void OnControlSessionDisconnected(uint16_t) {}
  virtual void OnControlSessionSendReady(uint16_t) {}
  virtual void OnChannelFinished(uint32_t) {}
  virtual void OnChannelError(uint32_t) {}
  virtual void OnFileTaskComplete(uint32_t) {}
  virtual void OnFileTaskFailed(uint32_t) {}
  // Message 202.
  virtual void OnTransferSubFile(uint32_t) {}

  bool OnSendOK(uint32_t channelId, uint16_t sessionId) override;
  bool OnRecvOK(uint32_t channelId, uint16_t sessionId) override;
  bool OnFileSeek(uint32_t channelId, uint32_t offset, uint16_t sessionId) override;
  bool OnFileData(uint32_t channelId, uint32_t offset, const uint8_t* data, uint32_t length,
                  uint16_t sessionId) override;

  CFileChannel* FindChannel(uint32_t channelId);
  // Parks the channel's session for the next channel (or closes it), closes
  // and deletes the channel.
  void RemoveChannel(uint32_t channelId);
  void ParkOrCloseSession(uint16_t sessionId);
  // Sets the error code (and what lies behind it) and tells the owner.
  void Fail(uint32_t errorCode, int detail = 0);
  // After a failure was told; a receive drops its unfinished files here.
  virtual void OnFailed() {}
  // A request is out to the server and its reply still due.
  virtual bool RequestOut() const { return false; }
  // Fails a transfer that waits on the server and has heard nothing and
  // moved no byte for the stall time.
  void CheckStall(uint32_t now);
  std::string GuidText() const;
  // Posts into the transfer's queue; false (and nothing queued) when the pool
  // or the queue is exhausted.
  bool PostFileMsg(uint32_t msgId, uint64_t wParam, uint64_t lParam);
  WBASE_NOTIFY QueueNotify(uint32_t msgId);
  static bool QueueNotifyCallback(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved, void* user);
  void HandleMsg(const FILEMP_MSG& msg);
  // Sub-file requested and its range, with a sendable/unfinished test.
  template <typename Pred>
  int32_t PickRequested(Pred wanted) const {
    const uint32_t count = static_cast<uint32_t>(subFiles_.size());
    const uint32_t r = requestedIndex_;
    if (r == 0xFFFFFFFFu || r >= count) return -1;
    if (wanted(subFiles_[r])) return static_cast<int32_t>(r);
    for (uint32_t k = 1; k <= range_; ++k) {
      if (r + k < count && wanted(subFiles_[r + k])) return static_cast<int32_t>(r + k);
      if (k <= r && wanted(subFiles_[r - k])) return static_cast<int32_t>(r - k);
    }
    return -1;
  }

  WBASE_NOTIFY ownerNotify_{};
  std::map<uint32_t, CFileChannel*> channels_;
  std::atomic<bool> loggedIn_{false};
  std::atomic<bool> stop_{false};
  GUID fileGuid_{};
  uint32_t userId_ = 0;
  uint32_t fileId_ = 0;
  uint32_t checkCode_ = 0;
  uint16_t appId_ = 0;
  uint16_t controlSession_ = 0;
  uint64_t totalSize_ = 0;
  uint64_t doneTotal_ = 0;
  std::atomic<uint32_t> errorCode_{0};
  std::atomic<uint32_t> errorDetail_{0};
  // From the room's list; UINT64_MAX when it gave none.
  std::atomic<uint64_t> listedSize_{UINT64_MAX};
  // When the transfer last heard from the server or moved a byte, and the
  // bytes moved by then.
  uint32_t lastActivityTick_ = 0;
  uint64_t lastActivityBytes_ = 0;
  std::string url_;
  std::string localFolder_;
  std::string addrLink_;
  uint32_t subFileCount_ = 0;
  uint32_t requestedIndex_ = 0xFFFFFFFFu;
  std::atomic<uint32_t> range_{2};
  std::atomic<bool> limitRange_{false};
  std::vector<SubFileRecord> subFiles_;
  // Whether each sub-file is complete: a size of 0 cannot tell, since an
  // empty sub-file is complete with 0 bytes.
  std::vector<uint8_t> complete_;
  bool keepAlive_ = true;
  uint16_t spare_[2] = {0, 0};
  bool finished_ = false;
  FileTransferSettings settings_;
  CFileMsgProcessor processor_;
  ISessionManager* sessionManager_ = nullptr;
  IMemoryAllocator* allocator_ = nullptr;
  // Guards the state the owner's queries read; the thread holds it while it
  // handles one message.
  mutable WBASELIB::WLock stateLock_;
  // Sessions whose "events waiting" message is in the queue and not yet
  // taken. One such message fetches every waiting event of its session, so
  // a second one would only take a place in the queue: a session that sends
  // faster than the transfer writes would fill the queue with them, and the
  // one-off reports behind (a channel finished, an expansion done) would
  // find it full and be lost, leaving the transfer waiting for ever.
  std::mutex pendingLock_;
  std::vector<uint16_t> pendingSessions_;
  WBASELIB::WElementAllocator<FILEMP_MSG> msgPool_{kFileMsgPoolBlock};
  WBASELIB::WMsgQueue<FILEMP_MSG> msgQueue_{kFileMsgQueueCapacity};
};
