#pragma once
// The binary messages of a file transfer with the file server: one control
// session per transfer (login, sub-file requests and their replies, bye) and
// one data session per open channel (start, seek, data, done). Every message
// is one session packet; integers are little-endian and packed, texts are a
// u16 length counting the terminating zero followed by that many bytes.
//
// CFileMsgProcessor writes the client's messages through the session manager
// and checks every received packet before it reaches the transfer (control
// messages) or its channels (data messages).
#include <cstdint>

#include "framework/wtypes.h"

struct ISessionManager;

// Message ids, client to server.
inline constexpr uint16_t FILEMSG_SENDLOGIN = 0x1400;
inline constexpr uint16_t FILEMSG_RECVLOGIN = 0x1401;
inline constexpr uint16_t FILEMSG_BYE = 0x1402;  // both ways
inline constexpr uint16_t FILEMSG_SENDREQ = 0x1404;
inline constexpr uint16_t FILEMSG_RECVREQ = 0x1405;
// Server to client.
inline constexpr uint16_t FILEMSG_SENDLOGINREP = 0x1410;
inline constexpr uint16_t FILEMSG_RECVLOGINREP = 0x1411;
inline constexpr uint16_t FILEMSG_SENDREP = 0x1414;
inline constexpr uint16_t FILEMSG_RECVREP = 0x1415;
// Channel messages (FileSeek, SendOK and RecvOK travel both ways).
inline constexpr uint16_t FILEMSG_SENDSTART = 0x1420;
inline constexpr uint16_t FILEMSG_RECVSTART = 0x1421;
inline constexpr uint16_t FILEMSG_FILESEEK = 0x1422;
inline constexpr uint16_t FILEMSG_SENDOK = 0x1423;
inline constexpr uint16_t FILEMSG_RECVOK = 0x1424;
inline constexpr uint16_t FILEMSG_FILEDATA = 0x1425;

// Fixed lengths and heads of the messages.
inline constexpr uint32_t kFileMsgSendLoginHead = 36;
inline constexpr uint32_t kFileMsgRecvLoginLen = 28;
inline constexpr uint32_t kFileMsgByeLen = 4;
inline constexpr uint32_t kFileMsgSendReqHead = 12;
inline constexpr uint32_t kFileMsgRecvReqLen = 4;
inline constexpr uint32_t kFileMsgStartLen = 12;
inline constexpr uint32_t kFileMsgSeekLen = 10;
inline constexpr uint32_t kFileMsgOKLen = 6;
inline constexpr uint32_t kFileMsgDataHead = 14;
inline constexpr uint32_t kFileMsgSendLoginRepHead = 6;
inline constexpr uint32_t kFileMsgRecvLoginRepHead = 12;
inline constexpr uint32_t kFileMsgSendRepLen = 14;
inline constexpr uint32_t kFileMsgRecvRepHead = 22;
// A session packet must stay below 65,536 bytes.
inline constexpr uint32_t kFileMsgMaxPacket = 65535;

// Bytes a sub-file name may hold, without its terminating zero.
inline constexpr uint32_t kSubFileNameMax = 1040;

// One sub-file of a transfer: a file of the sent folder, or the one file.
struct SubFileRecord {
  uint32_t channelId;     // channel the server assigned last; 0 = none
  uint32_t channelToken;  // the value the server gave with the channel id
  uint32_t index;         // position in the transfer's list
  uint32_t size;          // bytes; 0 = not yet known (receiving)
  uint32_t done;          // bytes transferred; equal to size when complete
  uint8_t ready;          // sending: the compressed copy exists
  uint8_t compressed;     // the bytes on the wire are a gzip stream
  uint8_t main;           // the sub-file is the transfer's named file
  char name[kSubFileNameMax + 1];  // relative to the transfer's folder, '/' between levels
};

// What the control session's replies are handed to (the transfer). The user
// id and file id are the two values the transfer set on its control session.
class CFileControlMsgReader {
 public:
  virtual bool OnBye(uint32_t userId, uint32_t fileId, uint16_t sessionId) = 0;
  virtual bool OnSendLoginRep(uint32_t userId, uint32_t fileId, uint16_t result, const char* url,
                              uint16_t sessionId) = 0;
  virtual bool OnRecvLoginRep(uint32_t userId, uint32_t fileId, uint32_t totalSize, uint16_t result,
                              uint16_t subFileCount, const char* url, uint16_t sessionId) = 0;
  virtual bool OnSendRep(uint32_t userId, uint32_t fileId, uint32_t channelId, uint32_t channelToken,
                         uint16_t subFileIndex, uint16_t result, uint16_t sessionId) = 0;
  // The record carries channel id, index, size, compressed and main flags
  // and the name; its bytes done are 0.
  virtual bool OnRecvRep(uint32_t userId, uint32_t fileId, uint32_t channelId, uint32_t channelToken,
                         const SubFileRecord& record, uint16_t result, uint16_t sessionId) = 0;

 protected:
  virtual ~CFileControlMsgReader() = default;
};

// What a channel session's messages are handed to (the transfer, which finds
// the channel by id).
class CFileDataMsgReader {
 public:
  virtual bool OnSendOK(uint32_t channelId, uint16_t sessionId) = 0;
  virtual bool OnRecvOK(uint32_t channelId, uint16_t sessionId) = 0;
  virtual bool OnFileSeek(uint32_t channelId, uint32_t offset, uint16_t sessionId) = 0;
  virtual bool OnFileData(uint32_t channelId, uint32_t offset, const uint8_t* data, uint32_t length,
                          uint16_t sessionId) = 0;

 protected:
  virtual ~CFileDataMsgReader() = default;
};

class CFileMsgProcessor {
 public:
  CFileMsgProcessor() = default;
  CFileMsgProcessor(const CFileMsgProcessor&) = delete;
  CFileMsgProcessor& operator=(const CFileMsgProcessor&) = delete;

  // None of the three is owned. Without a session manager every received
  // packet is ignored.
  void SetSessionManager(ISessionManager* sessionManager) { sessionManager_ = sessionManager; }
  void SetReaders(CFileControlMsgReader* control, CFileDataMsgReader* data) {
    control_ = control;
    data_ = data;
  }

  // Each writer builds one message, hands it to the session and answers what
  // the session answered. Bad arguments (a text or chunk that would make the
  // packet 65,536 bytes or longer) give E_INVALIDARG without sending.
  // displayName may be null (n = 0).
  HRESULT WriteSendLoginReq(uint32_t userId, uint32_t checkCode, const GUID& fileGuid, uint32_t totalSize,
                            uint16_t subFileCount, const char* displayName, uint16_t sessionId);
  HRESULT WriteRecvLoginReq(uint32_t userId, uint32_t checkCode, const GUID& fileGuid, uint16_t sessionId);
  HRESULT WriteBye(uint16_t sessionId);
  HRESULT WriteSendReq(const SubFileRecord& subFile, uint16_t sessionId);
  HRESULT WriteRecvReq(uint16_t subFileIndex, uint16_t sessionId);
  HRESULT WriteSendStart(uint32_t channelId, uint8_t keepAlive, uint32_t channelToken, uint16_t sessionId);
  HRESULT WriteRecvStart(uint32_t channelId, uint8_t keepAlive, uint32_t channelToken, uint16_t sessionId);
  HRESULT WriteFileSeek(uint32_t channelId, uint32_t offset, uint16_t sessionId);
  HRESULT WriteSendOK(uint32_t channelId, uint16_t sessionId);
  HRESULT WriteRecvOK(uint32_t channelId, uint16_t sessionId);
  // A null chunk or a length of 0 gives E_INVALIDARG without sending.
  HRESULT WriteFileData(uint32_t channelId, uint32_t offset, const uint8_t* data, uint32_t length,
                        uint16_t sessionId);

  // Checks one received packet and hands it to its reader; answers the
  // reader's answer, false when the packet was ignored. first and second are
  // the session's two values (control: file id, user id; channel: channel id,
  // 0). A counted text's last byte is overwritten with zero in place, so text
  // without its terminator never runs past the packet. A RecvRep whose name
  // does not fit a sub-file record or leaves the transfer's folder is ignored.
  bool ProcessMsg(uint64_t first, uint64_t second, uint8_t* data, uint32_t length, uint16_t sessionId);

 private:
  HRESULT SendSmall(const uint8_t* bytes, uint32_t length, uint16_t sessionId);
  HRESULT WriteStart(uint16_t id, uint32_t channelId, uint8_t keepAlive, uint32_t channelToken,
                     uint16_t sessionId);
  HRESULT WriteOK(uint16_t id, uint32_t channelId, uint16_t sessionId);

  ISessionManager* sessionManager_ = nullptr;
  CFileControlMsgReader* control_ = nullptr;
  CFileDataMsgReader* data_ = nullptr;
};
