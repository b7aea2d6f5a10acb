/*
 * Writes and reads the binary messages that move a file's data over a session. Write methods lay
 * out fields little-endian at fixed offsets and pass the bytes to the session manager through
 * SendSmall; messages of variable length are built in one process-wide buffer under its lock, the
 * short ones on the stack. ProcessMsg takes a received packet, checks its length against its id
 * and calls control_ for login, request and bye messages, or data_ for seek, data and completion
 * messages. The offsets are the wire format, so a change here has to be made by both peers.
 */
#include "filetransfer/filemsgprocessor.h"

#include <cstring>

#include "filetransfer/filetransferlog.h"
#include "filetransfer/subfilename.h"
#include "framework/lebytes.h"
#include "framework/wlock.h"
#include "sessionmanager/sessionmanager.h"

namespace {

using WBASELIB::GetLe16;
using WBASELIB::GetLe32;
using WBASELIB::PutLe16;
using WBASELIB::PutLe32;

// The id's fields little-endian, then its eight bytes: the id as it lies in
// memory on the little-endian hosts peers run on.
void PutGuid(uint8_t* p, const GUID& id) {
  // Fills exactly 16 bytes, with fields at 0, 4, 6 and 8. A Data1 of 0x11223344 goes out as 44 33
  // 22 11.
  PutLe32(p, id.Data1);
  PutLe16(p + 4, id.Data2);
  PutLe16(p + 6, id.Data3);
  std::memcpy(p + 8, id.Data4, 8);
}

// The long messages (SendLogin, SendReq, FileData) are put together in one
// buffer shared by every transfer, held until the session took the packet,
// so a data chunk costs no allocation.
struct SharedPacket {
  WBASELIB::WLock lock;
  uint8_t bytes[kFileMsgMaxPacket + 1];
};

SharedPacket& Shared() {
  // The local static is set up once even when two threads arrive together. It is never deleted, so
  // a send during process exit still finds its lock and bytes.
  static SharedPacket* packet = new SharedPacket;  // lives as long as the process
  return *packet;
}

// The bytes of a counted text including its terminator, or 0 when the text
// and its zero would not fit a packet beside head bytes.
uint32_t CountedLength(const char* text, uint32_t head) {
  // The length counts the zero, so an empty text gives 1 and 0 is free to mean too long. head must
  // not exceed kFileMsgMaxPacket, or the subtraction wraps.
  const size_t n = std::strlen(text) + 1;
  if (n > kFileMsgMaxPacket - head) return 0;
  return static_cast<uint32_t>(n);
}

}  // namespace

// Long messages pass through here too. It sets no limit on length, so the caller has to bound it.
// Without a session manager the answer is E_POINTER; otherwise SendData's result goes back
// unchanged.
HRESULT CFileMsgProcessor::SendSmall(const uint8_t* bytes, uint32_t length, uint16_t sessionId) {
  if (sessionManager_ == nullptr) return E_POINTER;
  return sessionManager_->SendData(sessionId, bytes, length);
}

HRESULT CFileMsgProcessor::WriteSendLoginReq(uint32_t userId, uint32_t checkCode, const GUID& fileGuid,
                                             uint32_t totalSize, uint16_t subFileCount, const char* displayName,
                                             uint16_t sessionId) {
  uint32_t n = 0;
  // A null name gives count 0 and a packet that ends after the head, while an empty name gives
  // count 1 and a lone zero. The name "a.txt" gives 6, so head + 6 bytes are sent.
  if (displayName != nullptr) {
    n = CountedLength(displayName, kFileMsgSendLoginHead);
    if (n == 0) return E_INVALIDARG;
  }
  SharedPacket& packet = Shared();
  HRESULT hr;
  {
    // The lock covers filling and sending, as SendData is given the shared bytes themselves. The
    // block ends before the log call, so logging does not hold up other transfers.
    WBASELIB::WAutoLock guard(&packet.lock);
    uint8_t* p = packet.bytes;
    PutLe16(p, FILEMSG_SENDLOGIN);
    PutLe16(p + 2, 0);
    PutLe32(p + 4, userId);
    PutLe32(p + 8, checkCode);
    PutGuid(p + 12, fileGuid);
    PutLe32(p + 28, totalSize);
    PutLe16(p + 32, subFileCount);
    PutLe16(p + 34, static_cast<uint16_t>(n));
    if (n != 0) std::memcpy(p + kFileMsgSendLoginHead, displayName, n);
    hr = SendSmall(p, kFileMsgSendLoginHead + n, sessionId);
  }
  if (FAILED(hr)) FILEMP_LOG("Write SendLogin Req Failed,UserID = %d,SessionID = %d.\n", userId, sessionId);
  return hr;
}

HRESULT CFileMsgProcessor::WriteRecvLoginReq(uint32_t userId, uint32_t checkCode, const GUID& fileGuid,
                                             uint16_t sessionId) {
  uint8_t p[kFileMsgRecvLoginLen];
  PutLe16(p, FILEMSG_RECVLOGIN);
  PutLe16(p + 2, 0);
  PutLe32(p + 4, userId);
  PutLe32(p + 8, checkCode);
  PutGuid(p + 12, fileGuid);
  const HRESULT hr = SendSmall(p, sizeof(p), sessionId);
  if (FAILED(hr)) FILEMP_LOG("Write RecvLogin Req Failed,UserID = %d,SessionID = %d.\n", userId, sessionId);
  return hr;
}

HRESULT CFileMsgProcessor::WriteBye(uint16_t sessionId) {
  uint8_t p[kFileMsgByeLen];
  PutLe16(p, FILEMSG_BYE);
  // Written even though it carries nothing: the stack array is not initialised, so these two bytes
  // would otherwise go out with arbitrary content.
  PutLe16(p + 2, 0);
  return SendSmall(p, sizeof(p), sessionId);
}

HRESULT CFileMsgProcessor::WriteSendReq(const SubFileRecord& subFile, uint16_t sessionId) {
  // The record's name field always ends within it.
  const size_t nameLen = strnlen(subFile.name, kSubFileNameMax);
  // Counts the zero that is added after the copy: a 5 character name sends a count of 6.
  const uint32_t n = static_cast<uint32_t>(nameLen) + 1;
  SharedPacket& packet = Shared();
  HRESULT hr;
  {
    WBASELIB::WAutoLock guard(&packet.lock);
    uint8_t* p = packet.bytes;
    PutLe16(p, FILEMSG_SENDREQ);
    PutLe16(p + 2, static_cast<uint16_t>(subFile.index));
    PutLe32(p + 4, subFile.size);
    p[8] = subFile.compressed;
    p[9] = subFile.main;
    PutLe16(p + 10, static_cast<uint16_t>(n));
    std::memcpy(p + kFileMsgSendReqHead, subFile.name, nameLen);
    p[kFileMsgSendReqHead + nameLen] = 0;
    hr = SendSmall(p, kFileMsgSendReqHead + n, sessionId);
  }
  if (FAILED(hr)) {
    FILEMP_LOG("WriteSendReq Failed,FileName = %.*s,SessionID = %d.\n", static_cast<int>(nameLen), subFile.name,
               sessionId);
  }
  return hr;
}

HRESULT CFileMsgProcessor::WriteRecvReq(uint16_t subFileIndex, uint16_t sessionId) {
  uint8_t p[kFileMsgRecvReqLen];
  PutLe16(p, FILEMSG_RECVREQ);
  PutLe16(p + 2, subFileIndex);
  const HRESULT hr = SendSmall(p, sizeof(p), sessionId);
  if (FAILED(hr)) FILEMP_LOG("WriteRecvReq Failed,wFileIndex = %d,SessionID = %d.\n", subFileIndex, sessionId);
  return hr;
}

// Here keepAlive and a zero byte sit at offsets 2 and 3 and push the channel id to 4. In the seek,
// OK and data messages it is at 2.
HRESULT CFileMsgProcessor::WriteStart(uint16_t id, uint32_t channelId, uint8_t keepAlive, uint32_t channelToken,
                                      uint16_t sessionId) {
  uint8_t p[kFileMsgStartLen];
  PutLe16(p, id);
  p[2] = keepAlive;
  p[3] = 0;
  PutLe32(p + 4, channelId);
  PutLe32(p + 8, channelToken);
  return SendSmall(p, sizeof(p), sessionId);
}

HRESULT CFileMsgProcessor::WriteSendStart(uint32_t channelId, uint8_t keepAlive, uint32_t channelToken,
                                          uint16_t sessionId) {
  const HRESULT hr = WriteStart(FILEMSG_SENDSTART, channelId, keepAlive, channelToken, sessionId);
  if (FAILED(hr)) FILEMP_LOG("WriteSendStart Failed,ChannelID = %d,SessionID = %d.\n", channelId, sessionId);
  return hr;
}

HRESULT CFileMsgProcessor::WriteRecvStart(uint32_t channelId, uint8_t keepAlive, uint32_t channelToken,
                                          uint16_t sessionId) {
  const HRESULT hr = WriteStart(FILEMSG_RECVSTART, channelId, keepAlive, channelToken, sessionId);
  if (FAILED(hr)) FILEMP_LOG("WriteRecvStart Failed,ChannelID = %d,SessionID = %d.\n", channelId, sessionId);
  return hr;
}

HRESULT CFileMsgProcessor::WriteFileSeek(uint32_t channelId, uint32_t offset, uint16_t sessionId) {
  uint8_t p[kFileMsgSeekLen];
  PutLe16(p, FILEMSG_FILESEEK);
  // Fields are packed without padding, so this 32-bit value starts at 2. A plain struct laid over
  // the packet would normally put it at 4.
  PutLe32(p + 2, channelId);
  PutLe32(p + 6, offset);
  const HRESULT hr = SendSmall(p, sizeof(p), sessionId);
  if (FAILED(hr)) FILEMP_LOG("WriteFileSeek Failed,ChannelID = %d,SessionID = %d.\n", channelId, sessionId);
  return hr;
}

HRESULT CFileMsgProcessor::WriteOK(uint16_t id, uint32_t channelId, uint16_t sessionId) {
  uint8_t p[kFileMsgOKLen];
  PutLe16(p, id);
  PutLe32(p + 2, channelId);
  return SendSmall(p, sizeof(p), sessionId);
}

HRESULT CFileMsgProcessor::WriteSendOK(uint32_t channelId, uint16_t sessionId) {
  const HRESULT hr = WriteOK(FILEMSG_SENDOK, channelId, sessionId);
  if (FAILED(hr)) FILEMP_LOG("WriteSendOK Failed,ChannelID = %d,SessionID = %d.\n", channelId, sessionId);
  return hr;
}

HRESULT CFileMsgProcessor::WriteRecvOK(uint32_t channelId, uint16_t sessionId) {
  const HRESULT hr = WriteOK(FILEMSG_RECVOK, channelId, sessionId);
  if (FAILED(hr)) FILEMP_LOG("WriteRecvOK Failed,ChannelID = %d,SessionID = %d.\n", channelId, sessionId);
  return hr;
}

HRESULT CFileMsgProcessor::WriteFileData(uint32_t channelId, uint32_t offset, const uint8_t* data,
                                         uint32_t length, uint16_t sessionId) {
  if (data == nullptr || length == 0) return E_INVALIDARG;
  // Compared by subtraction because kFileMsgDataHead + length could wrap for a length near
  // 4294967295 and pass the test.
  if (length > kFileMsgMaxPacket - kFileMsgDataHead) return E_INVALIDARG;
  SharedPacket& packet = Shared();
  WBASELIB::WAutoLock guard(&packet.lock);
  uint8_t* p = packet.bytes;
  PutLe16(p, FILEMSG_FILEDATA);
  PutLe32(p + 2, channelId);
  PutLe32(p + 6, offset);
  PutLe32(p + 10, length);
  std::memcpy(p + kFileMsgDataHead, data, length);
  // The guard is still held during this call, so no other transfer can refill the buffer until
  // SendData has returned.
  return SendSmall(p, kFileMsgDataHead + length, sessionId);
}

// Returns false for a packet that is unknown, has the wrong length, has no reader for its kind or
// carries a refused name; otherwise the reader's answer. data must be writable, because
// terminators are put into it in place.
bool CFileMsgProcessor::ProcessMsg(uint64_t first, uint64_t second, uint8_t* data, uint32_t length,
                                   uint16_t sessionId) {
  if (sessionManager_ == nullptr || data == nullptr || length < 2) return false;
  const uint16_t id = GetLe16(data);
  FILEMP_LOG("CFileMsgProcessor::ProcessMsg %d,0x%x.\n", id, id);
  // On a control session the first value is the file id and the second the
  // user id; the control reader takes the user id first.
  const uint32_t userId = static_cast<uint32_t>(second);
  const uint32_t fileId = static_cast<uint32_t>(first);
  switch (id) {
    case FILEMSG_BYE:
      if (length != kFileMsgByeLen || control_ == nullptr) return false;
      return control_->OnBye(userId, fileId, sessionId);
    case FILEMSG_SENDLOGINREP: {
      if (length < kFileMsgSendLoginRepHead || control_ == nullptr) return false;
      const uint16_t n = GetLe16(data + 4);
      // The count includes the terminator. A count of 0 is refused because the write below would
      // then land in the head, one byte before the text.
      if (n == 0 || length != kFileMsgSendLoginRepHead + n) return false;
      // Ends the text inside the packet whatever the peer sent: "abc" with a count of 4 keeps its
      // three letters, while "abc" with a count of 3 is passed on as "ab".
      data[kFileMsgSendLoginRepHead + n - 1] = 0;
      return control_->OnSendLoginRep(userId, fileId, GetLe16(data + 2),
                                      reinterpret_cast<const char*>(data + kFileMsgSendLoginRepHead), sessionId);
    }
    case FILEMSG_RECVLOGINREP: {
      if (length < kFileMsgRecvLoginRepHead || control_ == nullptr) return false;
      const uint16_t n = GetLe16(data + 10);
      if (n == 0 || length != kFileMsgRecvLoginRepHead + n) return false;
      data[kFileMsgRecvLoginRepHead + n - 1] = 0;
      return control_->OnRecvLoginRep(userId, fileId, GetLe32(data + 4), GetLe16(data + 2), GetLe16(data + 8),
                                      reinterpret_cast<const char*>(data + kFileMsgRecvLoginRepHead), sessionId);
    }
    case FILEMSG_SENDREP:
      if (length != kFileMsgSendRepLen || control_ == nullptr) return false;
      return control_->OnSendRep(userId, fileId, GetLe32(data + 6), GetLe32(data + 10), GetLe16(data + 4),
                                 GetLe16(data + 2), sessionId);
    case FILEMSG_RECVREP: {
      // The minimum of head + 1 together with the exact check below makes n at least 1, so index n
      // - 1 stays within the name.
      if (length < kFileMsgRecvRepHead + 1 || control_ == nullptr) return false;
      const uint16_t n = GetLe16(data + 20);
      if (length != kFileMsgRecvRepHead + n) return false;
      data[kFileMsgRecvRepHead + n - 1] = 0;
      const uint16_t result = GetLe16(data + 2);
      // A busy or refusing reply names nothing to write: its name is not used.
      const char* name = result == 0 ? reinterpret_cast<const char*>(data + kFileMsgRecvRepHead) : "";
      // The name becomes a path below the download's folder: one that does
      // not fit the record or would leave the folder is refused here.
      if (result == 0 && !IsConfinedSubFileName(name)) {
        FILEMP_LOG("CFileMsgProcessor::ProcessMsg RecvRep name refused,SessionID = %d.\n", sessionId);
        return false;
      }
      SubFileRecord record;
      std::memset(&record, 0, sizeof(record));
      record.channelId = GetLe32(data + 6);
      record.channelToken = GetLe32(data + 10);
      record.index = GetLe16(data + 4);
      record.size = GetLe32(data + 14);
      record.done = 0;
      record.compressed = data[18];
      record.main = data[19];
      // The copy has no bound of its own. It relies on the check above for a name that fits, or on
      // the empty name, which takes one byte.
      std::memcpy(record.name, name, std::strlen(name) + 1);
      return control_->OnRecvRep(userId, fileId, record.channelId, record.channelToken, record, result, sessionId);
    }
    case FILEMSG_FILESEEK:
      if (length != kFileMsgSeekLen || data_ == nullptr) return false;
      return data_->OnFileSeek(GetLe32(data + 2), GetLe32(data + 6), sessionId);
    case FILEMSG_SENDOK:
      if (length != kFileMsgOKLen || data_ == nullptr) return false;
      return data_->OnSendOK(GetLe32(data + 2), sessionId);
    case FILEMSG_RECVOK:
      if (length != kFileMsgOKLen || data_ == nullptr) return false;
      return data_->OnRecvOK(GetLe32(data + 2), sessionId);
    case FILEMSG_FILEDATA: {
      if (length < kFileMsgDataHead || data_ == nullptr) return false;
      const uint32_t n = GetLe32(data + 10);
      // length is already known to cover the head, so the subtraction cannot wrap, whereas adding
      // the head to a received n of 4294967295 would.
      if (n != length - kFileMsgDataHead) return false;
      // The reader gets a pointer into the received packet, not a copy, so it has to take the
      // bytes over before that buffer is reused.
      return data_->OnFileData(GetLe32(data + 2), GetLe32(data + 6), data + kFileMsgDataHead, n, sessionId);
    }
    default:
      return false;
  }
}
