#pragma once
// A channel moves the bytes of one sub-file over a data session of its own:
// CFileSendChannel reads a local file and sends it in chunks of 49,152 bytes,
// CFileRecvChannel writes what the server sends into a local file. The
// transfer creates a channel once the server named its id and token, hands it
// a session, forwards that session's events and messages, and learns the
// outcome through the channel's notify target (wParam 3 finished, 1 error;
// lParam the channel id). Every operation runs on the transfer's thread.
#include <cstdint>
#include <cstdio>
#include <string>

#include "filetransfer/filetransferdefs.h"
#include "framework/wnotify.h"
#include "framework/wtypes.h"

struct ISessionManager;
struct IMemoryAllocator;
struct IWBuffer;
class CFileMsgProcessor;

// Channel states.
enum : uint32_t {
  FILECHANNEL_CLOSED = 0,
  FILECHANNEL_OPENED = 1,         // waiting for the session
  FILECHANNEL_SENDSTART = 2,      // send: SendStart due
  FILECHANNEL_RECVSTART = 3,      // receive: RecvStart due
  FILECHANNEL_SEEK = 4,           // send: waiting for FileSeek; receive: FileSeek due
  FILECHANNEL_SENDING = 5,        // send: pumping data
  FILECHANNEL_RECEIVING = 6,      // receive: taking data
  FILECHANNEL_SENDOK = 7,         // send: SendOK due
  FILECHANNEL_RECVOK = 8,         // receive: RecvOK due
  FILECHANNEL_DONE = 9,
  FILECHANNEL_FAILED = 10,
};

// Outcome reports (wParam of the notify target).
inline constexpr uint32_t kChannelReportError = 1;
inline constexpr uint32_t kChannelReportFinished = 3;

// Data chunk size.
inline constexpr uint32_t kFileChunkSize = 49152;

// Where a download's bytes wait until the file is whole: beside its final
// name, so that taking the final name is a rename in the same folder, and
// a file under the final name is always a complete one.
std::string PartialPath(const std::string& finalPath);

class CFileChannel {
 public:
  CFileChannel() = default;
  virtual ~CFileChannel();
  CFileChannel(const CFileChannel&) = delete;
  CFileChannel& operator=(const CFileChannel&) = delete;

  // None is owned; false when any is null.
  virtual bool Attach(IMemoryAllocator* allocator, ISessionManager* sessionManager, CFileMsgProcessor* processor);
  virtual bool Open(uint32_t channelId, uint32_t channelToken, uint32_t size, const char* localPath, bool readFlag,
                    bool keepAlive, uint16_t sessionId, const WBASE_NOTIFY& notify) = 0;
  // Closes the local file and, without keep-alive, the session; forgets
  // everything (state 0).
  virtual void Close();

  // Messages and session events; each is ignored (false) unless sessionId is
  // the channel's, and those that do not apply to the kind answer false.
  virtual bool OnSeek(uint32_t offset, uint16_t sessionId);
  virtual bool OnSendOK(uint16_t sessionId);
  virtual bool OnRecvOK(uint16_t sessionId);
  virtual bool OnFileData(uint32_t offset, const uint8_t* data, uint32_t length, uint16_t sessionId);
  virtual bool OnSend(uint16_t sessionId);  // the session takes data again
  virtual bool OnSessionCreated(uint16_t sessionId) = 0;
  virtual bool OnSessionCreateFailed(uint16_t sessionId) = 0;
  virtual bool OnSessionDisconnected(uint16_t sessionId);
  virtual bool OnSessionReconnected(uint16_t sessionId);
  virtual bool OnSessionClosed(uint16_t sessionId) = 0;

  uint32_t ChannelId() const { return channelId_; }
  uint16_t SessionId() const { return sessionId_; }
  uint32_t State() const { return state_; }
  uint32_t ErrorCode() const { return errorCode_; }
  // The system's error number behind a failed local file operation (ENOSPC,
  // EFBIG, ...); 0 when the failure was not the file's.
  int SystemError() const { return systemError_; }
  // Receiving: every byte is in the file, which is closed (and named).
  virtual bool Whole() const { return false; }
  uint32_t Offset() const { return offset_; }
  uint32_t Size() const { return size_; }
  bool KeepAlive() const { return keepAlive_; }

 protected:
  // Stores what Open was given; state 1.
  void Store(uint32_t channelId, uint32_t channelToken, uint32_t size, const char* localPath, bool readFlag,
             bool keepAlive, uint16_t sessionId, const WBASE_NOTIFY& notify);
  bool Mine(uint16_t sessionId) const { return sessionId != 0 && sessionId == sessionId_; }
  void Fail(uint32_t error);
  void Report(uint32_t outcome);
  bool OpenFile();
  void CloseFile();
  // The local file's size without following a link; -1 when unknown.
  int64_t GetFileSize() const;
  // Closes the session at the session manager when it is the channel's own.
  void CloseOwnSession(uint16_t sessionId);

  ISessionManager* sessionManager_ = nullptr;
  IMemoryAllocator* allocator_ = nullptr;
  CFileMsgProcessor* processor_ = nullptr;
  uint32_t channelId_ = 0;
  uint32_t channelToken_ = 0;
  uint32_t state_ = FILECHANNEL_CLOSED;
  uint32_t offset_ = 0;
  uint32_t size_ = 0;
  std::string localPath_;
  bool readFlag_ = false;
  FILE* file_ = nullptr;
  WBASE_NOTIFY notify_{};
  bool keepAlive_ = false;
  uint16_t sessionId_ = 0;
  uint32_t errorCode_ = 0;
  int systemError_ = 0;
};

class CFileSendChannel : public CFileChannel {
 public:
  ~CFileSendChannel() override;
  bool Open(uint32_t channelId, uint32_t channelToken, uint32_t size, const char* localPath, bool readFlag,
            bool keepAlive, uint16_t sessionId, const WBASE_NOTIFY& notify) override;
  void Close() override;
  bool OnSeek(uint32_t offset, uint16_t sessionId) override;
  bool OnRecvOK(uint16_t sessionId) override;
  bool OnSend(uint16_t sessionId) override;
  bool OnSessionCreated(uint16_t sessionId) override;
  bool OnSessionCreateFailed(uint16_t sessionId) override;
  bool OnSessionDisconnected(uint16_t sessionId) override;
  bool OnSessionReconnected(uint16_t sessionId) override;
  bool OnSessionClosed(uint16_t sessionId) override;

 private:
  void RunState();
  void PumpFileData();

  IWBuffer* buffer_ = nullptr;
  uint32_t pendingOffset_ = 0;  // offset of the chunk kept in the buffer
  bool blocked_ = true;
};

// Writes into PartialPath(local path) and, once every byte is in the file,
// takes the final name (unless told to leave the bytes there for the
// expansion of a gzip stream). A failed or closed channel that did not
// finish removes its partial file.
class CFileRecvChannel : public CFileChannel {
 public:
  void SetWriter(FileWriteFunction writer) { writer_ = writer; }
  void SetKeepPartial(bool keep) { keepPartial_ = keep; }
  void Close() override;
  bool Whole() const override { return whole_; }
  bool Open(uint32_t channelId, uint32_t channelToken, uint32_t size, const char* localPath, bool readFlag,
            bool keepAlive, uint16_t sessionId, const WBASE_NOTIFY& notify) override;
  bool OnSendOK(uint16_t sessionId) override;
  bool OnFileData(uint32_t offset, const uint8_t* data, uint32_t length, uint16_t sessionId) override;
  bool OnSessionCreated(uint16_t sessionId) override;
  bool OnSessionCreateFailed(uint16_t sessionId) override;
  bool OnSessionClosed(uint16_t sessionId) override;

 private:
  void RunState();
  bool WriteAll(const uint8_t* data, uint32_t length);
  // Every byte is in: the file takes its final name, RecvOK goes out.
  void Complete();
  void FailWrite(uint32_t error, int systemError);

  FileWriteFunction writer_ = nullptr;
  bool keepPartial_ = false;
  bool whole_ = false;  // every byte written and the file closed (and named)
};
