/*
 * Carries one sub-file over a session, as a state machine with a sending and a receiving side.
 * Once the session exists each side sends its start message; the receiver then names the offset it
 * wants, the sender streams chunks from there and announces the end, and the receiver confirms
 * when the file is complete on disk. Attach and Open must come before the session events, and each
 * handler ignores events of a session that is not its own. A step changes the state only after its
 * message was accepted, so running the same state again repeats the message. Both sides report
 * success or an error number through the stored notification.
 */
#include "filetransfer/filechannel.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "filetransfer/filemsgprocessor.h"
#include "filetransfer/filetransferlog.h"
#include "framework/memoryallocator.h"
#include "framework/wtime.h"
#include "sessionmanager/sessionmanager.h"

namespace {
// The one result of WriteFileData that PumpFileData takes as "try later"; any other failure ends
// the channel.
constexpr HRESULT kSessionBusy = static_cast<HRESULT>(0x8000000A);
constexpr size_t kMaxLocalPath = 4096;
}  // namespace

std::string PartialPath(const std::string& finalPath) {
  // The last level keeps within the 255 bytes a file name may have: a long
  // name gives up the end of its stem (a download has one partial file at a
  // time, so a shortened name meets no other).
  constexpr size_t kNameMax = 255;
  constexpr char kSuffix[] = ".part";
  const size_t slash = finalPath.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string path = finalPath;
  // sizeof counts the closing zero, hence the minus one: 255 - 5 leaves 250 bytes for the name. A
  // name of 260 bytes is cut to 250 and is 255 long with the suffix.
  const size_t room = kNameMax - (sizeof(kSuffix) - 1);
  if (path.size() - nameStart > room) {
    size_t cut = nameStart + room;
    // Cut on the start of a UTF-8 character.
    while (cut > nameStart && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
    path.resize(cut);
  }
  return path + kSuffix;
}

// ---- common ----

CFileChannel::~CFileChannel() { CloseFile(); }

bool CFileChannel::Attach(IMemoryAllocator* allocator, ISessionManager* sessionManager,
                          CFileMsgProcessor* processor) {
  // RunState and PumpFileData use these pointers without testing them, so a channel whose Attach
  // failed must not be given session events.
  if (allocator == nullptr || sessionManager == nullptr || processor == nullptr) return false;
  allocator_ = allocator;
  sessionManager_ = sessionManager;
  processor_ = processor;
  return true;
}

// Common part of both Open methods. It resets the offset and the error code, so a channel object
// can be used for another sub-file after Close.
void CFileChannel::Store(uint32_t channelId, uint32_t channelToken, uint32_t size, const char* localPath,
                         bool readFlag, bool keepAlive, uint16_t sessionId, const WBASE_NOTIFY& notify) {
  channelId_ = channelId;
  channelToken_ = channelToken;
  size_ = size;
  offset_ = 0;
  localPath_ = localPath;
  readFlag_ = readFlag;
  keepAlive_ = keepAlive;
  sessionId_ = sessionId;
  notify_ = notify;
  errorCode_ = 0;
  state_ = FILECHANNEL_OPENED;
}

void CFileChannel::Close() {
  CloseFile();
  // Must run before the fields below are reset, as it depends on both. A keep-alive session is
  // left open for further use, and an id of 0 means that there is none or that CloseOwnSession has
  // closed it.
  if (sessionId_ != 0 && !keepAlive_ && sessionManager_ != nullptr) sessionManager_->CloseSession(sessionId_);
  keepAlive_ = false;
  sessionId_ = 0;
  channelId_ = 0;
  channelToken_ = 0;
  size_ = 0;
  offset_ = 0;
  readFlag_ = false;
  localPath_.clear();
  // Emptied so that nothing is reported to the former owner after Close. The error code is not
  // reset here and can still be read.
  notify_ = WBASE_NOTIFY{};
  state_ = FILECHANNEL_CLOSED;
}

// Defaults for events that a direction has no use for. False means the event was not taken, the
// same answer the overrides give for a foreign session.
bool CFileChannel::OnSeek(uint32_t, uint16_t) { return false; }
bool CFileChannel::OnSendOK(uint16_t) { return false; }
bool CFileChannel::OnRecvOK(uint16_t) { return false; }
bool CFileChannel::OnFileData(uint32_t, const uint8_t*, uint32_t, uint16_t) { return false; }
bool CFileChannel::OnSend(uint16_t) { return false; }
bool CFileChannel::OnSessionDisconnected(uint16_t) { return false; }
bool CFileChannel::OnSessionReconnected(uint16_t) { return false; }

void CFileChannel::Fail(uint32_t error) {
  // Code and state are set before the report, so whoever receives it finds the channel already
  // marked as failed.
  errorCode_ = error;
  state_ = FILECHANNEL_FAILED;
  Report(kChannelReportError);
}

void CFileChannel::Report(uint32_t outcome) { WBASELIB::DeliverNotify(notify_, outcome, channelId_); }

bool CFileChannel::OpenFile() {
  // A stream that is already open is kept: opening again for writing would empty the partial file.
  if (file_ != nullptr) return true;
  FILEMP_LOG("CFileChannel::OpenFile:path:%s.\n", localPath_.c_str());
  if (localPath_.empty() || localPath_.size() >= kMaxLocalPath) return false;
  if (readFlag_) {
    file_ = std::fopen(localPath_.c_str(), "r");
    if (file_ != nullptr) {
      FILEMP_LOG("CFileChannel::OpenFile1 success:path:%s,%x.\n", localPath_.c_str(), fileno(file_));
    }
  } else {
    // A received file is created or emptied; a link in its place is refused,
    // so the server's name cannot lead the write out of the folder. The
    // bytes go to the partial name until the file is whole.
    const std::string partial = PartialPath(localPath_);
    const int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    // errno is saved at once, before a later call can change it. OnSessionCreated keeps this
    // number when it is set.
    if (fd < 0) systemError_ = errno;
    if (fd >= 0) {
      // On success the stream owns the descriptor and fclose closes both; on failure the
      // descriptor must be closed by hand. The emptying was done by O_TRUNC, as fdopen does not
      // truncate.
      file_ = fdopen(fd, "w+");
      if (file_ == nullptr) {
        systemError_ = errno;
        ::close(fd);
      }
    }
    if (file_ != nullptr) {
      FILEMP_LOG("CFileChannel::OpenFile2 success:path:%s,%x.\n", partial.c_str(), fileno(file_));
    }
  }
  return file_ != nullptr;
}

void CFileChannel::CloseFile() {
  if (!localPath_.empty()) FILEMP_LOG("CFileChannel::CloseFile:path:%s.\n", localPath_.c_str());
  if (file_ == nullptr) return;
  // Read before fclose, because the stream may not be used afterwards; the number is only for the
  // log.
  const int fd = fileno(file_);
  std::fclose(file_);
  file_ = nullptr;
  FILEMP_LOG("CFileChannel::CloseFile success:%x.\n", fd);
}

int64_t CFileChannel::GetFileSize() const {
  FILEMP_LOG("CFileChannel::GetFileSize:path:%s.\n", localPath_.c_str());
  if (localPath_.empty()) return -1;
  struct stat st;
  // Looks at the name this direction really uses: the file itself when sending, the partial file
  // when receiving. lstat does not follow a link, so a link would give its own size and not that
  // of its target.
  if (lstat((readFlag_ ? localPath_ : PartialPath(localPath_)).c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void CFileChannel::CloseOwnSession(uint16_t sessionId) {
  if (sessionManager_ != nullptr) sessionManager_->CloseSession(sessionId);
  // With the id at 0 a later Close does not close the same session a second time.
  if (sessionId == sessionId_) sessionId_ = 0;
}

// ---- sending ----

CFileSendChannel::~CFileSendChannel() {
  // The base destructor closes the file. Neither destructor closes the session; that takes a call
  // to Close.
  if (buffer_ != nullptr) buffer_->Release();
}

bool CFileSendChannel::Open(uint32_t channelId, uint32_t channelToken, uint32_t size, const char* localPath,
                            bool readFlag, bool keepAlive, uint16_t sessionId, const WBASE_NOTIFY& notify) {
  // Only stores the parameters. The file is opened when the session is there, so a missing file
  // shows up as error 4 in OnSessionCreated and not here.
  if (!readFlag || localPath == nullptr) return false;
  Store(channelId, channelToken, size, localPath, readFlag, keepAlive, sessionId, notify);
  FILEMP_LOG("Open File Send Channel,ChannelID = %d,KeepAlive = %d,SessionID = %d,StartTime = %u.\n", channelId,
             keepAlive ? 1 : 0, sessionId, WBASELIB::GetTickMs());
  return true;
}

void CFileSendChannel::Close() {
  if (channelId_ != 0) FILEMP_LOG("Close Send Channel,ChannelID = %d.\n", channelId_);
  if (buffer_ != nullptr) {
    buffer_->Release();
    buffer_ = nullptr;
  }
  // Keeps the pump still until the next OnSessionCreated or OnSessionReconnected.
  blocked_ = true;
  CFileChannel::Close();
}

bool CFileSendChannel::OnSessionCreated(uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  // Opened before the start message goes out, so a file that cannot be read is never announced.
  // The handler returns true even then, because the event was meant for this channel.
  if (!OpenFile()) {
    FILEMP_LOG("CFileSendChannel::OnSessionCreated openfile faild\n");
    Fail(4);
    return true;
  }
  blocked_ = false;
  state_ = FILECHANNEL_SENDSTART;
  RunState();
  return true;
}

void CFileSendChannel::RunState() {
  switch (state_) {
    case FILECHANNEL_SENDSTART:
      // If the message is not accepted the state stays, and the next OnSend tries again. In the
      // seek state there is nothing to send: the channel waits for OnSeek.
      if (processor_->WriteSendStart(channelId_, keepAlive_ ? 1 : 0, channelToken_, sessionId_) == S_OK) {
        state_ = FILECHANNEL_SEEK;
      }
      break;
    case FILECHANNEL_SENDING:
      PumpFileData();
      break;
    case FILECHANNEL_SENDOK:
      if (processor_->WriteSendOK(channelId_, sessionId_) == S_OK) state_ = FILECHANNEL_DONE;
      break;
    default:
      break;
  }
}

// Comes once at the start and again whenever the receiver misses data, even after the end was
// announced. Setting the state back to sending then streams the rest once more from the given
// offset.
bool CFileSendChannel::OnSeek(uint32_t offset, uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  FILEMP_LOG("CFileSendChannel::OnSeek m_wSessionID %d, %d.\n", sessionId_, sessionId);
  if (file_ == nullptr || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
    Fail(5);
    return true;
  }
  offset_ = offset;
  if (buffer_ != nullptr) buffer_->SetDataLen(0);  // a kept chunk is for the old position
  state_ = FILECHANNEL_SENDING;
  PumpFileData();
  return true;
}

void CFileSendChannel::PumpFileData() {
  // Runs until the session is busy, the file is sent or an error occurs. Each round sends either
  // the chunk kept from a busy attempt or a newly read one; a data length of 0 in the buffer means
  // that none is kept.
  while (state_ == FILECHANNEL_SENDING && !blocked_) {
    if (buffer_ == nullptr) {
      if (allocator_->Alloc(kFileChunkSize, &buffer_) != S_OK || buffer_ == nullptr) {
        buffer_ = nullptr;
        Fail(12);
        return;
      }
      buffer_->SetDataLen(0);
    }
    uint8_t* chunk = buffer_->Buffer();
    uint32_t length = buffer_->DataLen();
    uint32_t chunkOffset = pendingOffset_;
    if (length == 0) {
      // Never read past the announced size: a file that grew since it was
      // listed must not send bytes the server did not ask for.
      const uint32_t want = offset_ < size_ ? std::min(kFileChunkSize, size_ - offset_) : 0;
      size_t got = 0;
      if (want != 0 && std::fseek(file_, static_cast<long>(offset_), SEEK_SET) == 0) {
        got = std::fread(chunk, 1, want, file_);
      }
      chunkOffset = offset_;
      length = static_cast<uint32_t>(got);
      // Advances before the write, so offset_ counts bytes read, not bytes accepted. That is why a
      // kept chunk needs pendingOffset_: with 1000 bytes read from offset 0 and the session busy,
      // offset_ is 1000 but the retry must still name 0.
      offset_ += length;
    }
    if (length != 0) {
      const HRESULT hr = processor_->WriteFileData(channelId_, chunkOffset, chunk, length, sessionId_);
      if (hr == kSessionBusy) {
        // Kept with its offset until the session takes data again.
        buffer_->SetDataLen(length);
        pendingOffset_ = chunkOffset;
        return;
      }
      if (FAILED(hr)) {
        Fail(3);
        return;
      }
    }
    buffer_->SetDataLen(0);
    // Has to come before the test for a short chunk, since the last chunk of a good file is
    // usually short too.
    if (offset_ == size_) {
      state_ = FILECHANNEL_SENDOK;
      RunState();
      return;
    }
    if (length < kFileChunkSize) {
      Fail(5);  // the file ended before its announced size
      return;
    }
  }
}

bool CFileSendChannel::OnRecvOK(uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  FILEMP_LOG("CFileSendChannel::OnRecvOK m_wSessionID %d, %d.\n", sessionId_, sessionId);
  if (!keepAlive_) CloseOwnSession(sessionId_);
  // Only the receiver's confirmation counts as success. The same state after WriteSendOK merely
  // means that the end message was accepted, and nothing is reported at that point.
  state_ = FILECHANNEL_DONE;
  Report(kChannelReportFinished);
  return true;
}

bool CFileSendChannel::OnSend(uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  FILEMP_LOG("CFileSendChannel::OnSend m_wSessionID %d, %d.\n", sessionId_, sessionId);
  RunState();
  return true;
}

bool CFileSendChannel::OnSessionCreateFailed(uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  Fail(2);
  return true;
}

bool CFileSendChannel::OnSessionDisconnected(uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  // State, offset and a kept chunk all survive the break, so OnSessionReconnected can go on where
  // the pump stopped.
  blocked_ = true;
  return true;
}

bool CFileSendChannel::OnSessionReconnected(uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  blocked_ = false;
  RunState();
  return true;
}

bool CFileSendChannel::OnSessionClosed(uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  // Done before the failure is reported, so the channel no longer holds the session id when the
  // owner hears of it.
  CloseOwnSession(sessionId);
  Fail(3);
  return true;
}

// ---- receiving ----

bool CFileRecvChannel::Open(uint32_t channelId, uint32_t channelToken, uint32_t size, const char* localPath,
                            bool readFlag, bool keepAlive, uint16_t sessionId, const WBASE_NOTIFY& notify) {
  // The path must contain a slash, because a bare name would place the partial file in the working
  // folder.
  if (localPath == nullptr || readFlag || std::strchr(localPath, '/') == nullptr) return false;
  FILEMP_LOG("CFileRecvChannel::Open:%s\n", localPath);
  Store(channelId, channelToken, size, localPath, readFlag, keepAlive, sessionId, notify);
  return true;
}

bool CFileRecvChannel::OnSessionCreated(uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  // Opening empties the partial file, so the count begins at 0; only a stream that was still open
  // can hold earlier bytes. More bytes than the announced size cannot belong to this sub-file and
  // fail the channel.
  const int64_t existing = OpenFile() ? GetFileSize() : -1;
  if (existing < 0 || existing > size_ || std::fseek(file_, static_cast<long>(existing), SEEK_SET) != 0) {
    FILEMP_LOG("CFileRecvChannel::OnSessionCreated,Channel = %d,SessionID = %d.\n", channelId_, sessionId);
    if (systemError_ == 0) systemError_ = errno;
    Fail(4);
    return true;
  }
  offset_ = static_cast<uint32_t>(existing);
  state_ = FILECHANNEL_RECVSTART;
  RunState();
  if (state_ == FILECHANNEL_RECEIVING && offset_ == size_) {
    // An empty sub-file: nothing will come, say it is complete.
    Complete();
  }
  return true;
}

void CFileRecvChannel::RunState() {
  if (state_ == FILECHANNEL_RECVSTART) {
    // Falls through to the seek step once accepted, so both messages normally go out in one call.
    // If only the seek is refused, the next run repeats the seek and not the start.
    if (processor_->WriteRecvStart(channelId_, keepAlive_ ? 1 : 0, channelToken_, sessionId_) != S_OK) return;
    state_ = FILECHANNEL_SEEK;
  }
  if (state_ == FILECHANNEL_SEEK) {
    if (processor_->WriteFileSeek(channelId_, offset_, sessionId_) == S_OK) state_ = FILECHANNEL_RECEIVING;
    return;
  }
  if (state_ == FILECHANNEL_RECVOK) {
    if (processor_->WriteRecvOK(channelId_, sessionId_) != S_OK) return;
    state_ = FILECHANNEL_DONE;
    // Reported only after the confirmation was accepted; until then the state stays and the step
    // can be run again.
    Report(kChannelReportFinished);
  }
}

bool CFileRecvChannel::OnFileData(uint32_t offset, const uint8_t* data, uint32_t length, uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  FILEMP_LOG("CFileRecvChannel::OnFileData,Channel = %d,SessionID = %d.\n", channelId_, sessionId);
  // Only while data is expected: a late or repeated chunk after the file is
  // complete or failed changes nothing.
  if (state_ != FILECHANNEL_SEEK && state_ != FILECHANNEL_RECEIVING) return true;
  // Added in 64 bits: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 bits and pass
  // the test.
  if (static_cast<uint64_t>(offset) + length > size_) return true;  // beyond the sub-file
  // Chunks are written strictly in order. With 1000 bytes on disk a chunk at 3000 is dropped and
  // the sender is asked to go on from 1000; a repeated older chunk is treated the same way.
  if (offset != offset_) {
    state_ = FILECHANNEL_SEEK;  // ask again from what we have
    RunState();
    return true;
  }
  // WriteAll has already reported the failure and removed the partial file, so there is nothing
  // left to do but take the event.
  if (length != 0 && !WriteAll(data, length)) return true;
  offset_ += length;
  if (offset_ < size_) return true;
  Complete();
  return true;
}

void CFileRecvChannel::Complete() {
  // Complete only once the bytes reached the file; then the file takes its
  // final name (a gzip stream stays at the partial name for its expansion).
  if (std::fflush(file_) != 0) {
    FailWrite(6, errno);
    return;
  }
  CloseFile();
  // The partial file lies in the same folder, so the rename moves no data and replaces a file that
  // already has the final name.
  if (!keepPartial_ && ::rename(PartialPath(localPath_).c_str(), localPath_.c_str()) != 0) {
    FailWrite(6, errno);
    return;
  }
  // Set before RunState sends the confirmation and reports. From here on Close leaves the file on
  // disk, even if the confirmation is never accepted.
  whole_ = true;
  state_ = FILECHANNEL_RECVOK;
  RunState();
}

bool CFileRecvChannel::WriteAll(const uint8_t* data, uint32_t length) {
  const int fd = fileno(file_);
  // A write may take fewer bytes than asked: of 100 bytes it may take 60, and the next round
  // writes the other 40. An interrupted call is repeated, so it must be told apart before the
  // general error test.
  while (length > 0) {
    const long n = writer_ != nullptr ? writer_(fd, data, length) : ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing without an error number is a full device.
      FailWrite(6, n < 0 ? errno : ENOSPC);
      return false;
    }
    data += n;
    length -= static_cast<uint32_t>(n);
  }
  return true;
}

void CFileRecvChannel::FailWrite(uint32_t error, int systemError) {
  systemError_ = systemError;
  FILEMP_LOG("CFileRecvChannel::Write failed,Channel = %d,errno = %d.\n", channelId_, systemError);
  // Closed and removed before the report, so the owner finds no partial file. The error number
  // came in as an argument because these calls may change errno.
  CloseFile();
  ::unlink(PartialPath(localPath_).c_str());
  Fail(error);
}

void CFileRecvChannel::Close() {
  // A file that did not come whole leaves nothing behind; a finished gzip
  // stream at the partial name belongs to its expansion now.
  const std::string path = localPath_;
  CloseFile();
  // Must come before the base Close clears the path. The test for an empty path matters for a
  // channel that was never opened, as PartialPath of an empty string is ".part" in the working
  // folder.
  if (!whole_ && !path.empty()) ::unlink(PartialPath(path).c_str());
  whole_ = false;
  CFileChannel::Close();
}

bool CFileRecvChannel::OnSendOK(uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  // The sender believes it is done but bytes are missing: with 3000 of 5000 received it is asked
  // to resume at 3000. If all arrived, OnFileData has completed the file already and nothing is
  // needed here.
  if (offset_ < size_ && (state_ == FILECHANNEL_SEEK || state_ == FILECHANNEL_RECEIVING)) {
    state_ = FILECHANNEL_SEEK;
    RunState();
  }
  return true;
}

bool CFileRecvChannel::OnSessionCreateFailed(uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  FILEMP_LOG("CFileRecvChannel::OnSessionCreateFailed,Channel = %d,SessionID = %d.\n", channelId_, sessionId);
  Fail(2);
  return true;
}

bool CFileRecvChannel::OnSessionClosed(uint16_t sessionId) {
  if (!Mine(sessionId)) return false;
  FILEMP_LOG("FileRecvChannel::Session Closed,Channel = %d,SessionID = %d,m_wSessionID = %d.\n", channelId_,
             sessionId, sessionId_);
  // The partial file stays on disk for now; Close removes it if the file did not come whole.
  CloseOwnSession(sessionId);
  Fail(3);
  return true;
}
