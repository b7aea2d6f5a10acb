#pragma once
// The XML commands of the room's file list: requests 8700-8716 written to
// the file-list server, replies 8800-8815 read from it, each one "cmd"
// element in the command frame (flag byte, then plain or zlib text). Every
// value is a child element named after its key with one attribute "val".
#include <tinyxml.h>

#include <cstdint>

#include "filetransfer/filelistrecords.h"
#include "framework/cmdframe.h"
#include "framework/wtypes.h"

struct ISessionManager2;

// Request numbers.
inline constexpr uint16_t FILEMGR_CMD_LOGIN = 8700;
inline constexpr uint16_t FILEMGR_CMD_LOGOUT = 8701;
inline constexpr uint16_t FILEMGR_CMD_SENDFILE = 8702;
inline constexpr uint16_t FILEMGR_CMD_ADDFILE = 8703;
inline constexpr uint16_t FILEMGR_CMD_QUERYLIST = 8704;
inline constexpr uint16_t FILEMGR_CMD_DELETEFILE = 8705;
inline constexpr uint16_t FILEMGR_CMD_ADDDIR = 8707;
inline constexpr uint16_t FILEMGR_CMD_DELETEDIR = 8709;
inline constexpr uint16_t FILEMGR_CMD_RENAME = 8711;
inline constexpr uint16_t FILEMGR_CMD_MOVE = 8712;
inline constexpr uint16_t FILEMGR_CMD_RECVFILE = 8713;
inline constexpr uint16_t FILEMGR_CMD_CANCELSEND = 8716;
// Reply numbers.
inline constexpr uint16_t FILEMGR_REP_LOGIN = 8800;
inline constexpr uint16_t FILEMGR_REP_SENDFILE = 8802;
inline constexpr uint16_t FILEMGR_REP_ADDFILE = 8803;
inline constexpr uint16_t FILEMGR_REP_FILELIST = 8804;
inline constexpr uint16_t FILEMGR_REP_DELETEFILE = 8805;
inline constexpr uint16_t FILEMGR_REP_FILEDELETED = 8806;
inline constexpr uint16_t FILEMGR_REP_ADDDIR = 8807;
inline constexpr uint16_t FILEMGR_REP_DIRLIST = 8808;
inline constexpr uint16_t FILEMGR_REP_DELETEDIR = 8809;
inline constexpr uint16_t FILEMGR_REP_DIRDELETED = 8810;
inline constexpr uint16_t FILEMGR_REP_RENAME = 8811;
inline constexpr uint16_t FILEMGR_REP_MOVE = 8812;
inline constexpr uint16_t FILEMGR_REP_RECVFILE = 8813;
inline constexpr uint16_t FILEMGR_REP_CONVERT = 8815;

class CFileMgrMsgProcessor {
 public:
  CFileMgrMsgProcessor() = default;
  virtual ~CFileMgrMsgProcessor();
  CFileMgrMsgProcessor(const CFileMgrMsgProcessor&) = delete;
  CFileMgrMsgProcessor& operator=(const CFileMgrMsgProcessor&) = delete;

  // Keeps both (not owned) and sets the codec up with compression on; false
  // when either is null.
  bool Init(ISessionManager2* sessionManager, IFileMgrMsgReader* reader);
  // Frees the codec's buffers; writers send nothing until the next Init.
  void ReleaseCodec();

  // Writers: each sends one request on the session. A null text leaves its
  // child out; an empty one is written with an empty "val". Failures to send
  // are not reported. Passwords and check codes reach the log as "***".
  void WriteLoginReq(const char* roomNodeId, int32_t terminalType, int32_t roomId, int32_t loginNameType,
                     const char* userNodeId, const wchar_t* userName, const char* userPassword,
                     const char* roomPassword, uint16_t sessionId);
  void WriteLogoutReq(uint16_t sessionId);
  void WriteSendFileReq(const GUID& fileGuid, const wchar_t* extName, uint32_t fileSize, bool saveInServer,
                        bool needConvert, const char* convertFormat, uint32_t convertDPIQuality,
                        uint16_t sessionId);
  void WriteAddFileReq(const FileListItem& item, uint16_t sessionId);
  void WriteQueryFileListReq(uint16_t sessionId);
  void WriteDeleteFileReq(const GUID& fileGuid, uint16_t sessionId);
  void WriteAddDirReq(const FileListItem& dir, uint16_t sessionId);
  void WriteDeleteDirReq(const GUID& dirGuid, uint16_t sessionId);
  void WriteRenameFileReq(const GUID& fileGuid, const wchar_t* displayName, uint16_t sessionId);
  void WriteMoveFileReq(const GUID& fileGuid, const GUID& parentGuid, uint16_t sessionId);
  void WriteRecvFileReq(const GUID& fileGuid, uint32_t checkCode, uint16_t serverAppId, const char* addrLink,
                        uint16_t sessionId);
  void WriteCancelSendFileReq(const GUID& fileGuid, uint16_t sessionId);

  // Reads one received frame and makes the reader call of its reply; answers
  // that call's answer (for the lists: the last one), false when the frame
  // was dropped: no reader, a bad frame or XML, no "id", an unknown number,
  // or a required key missing.
  bool ProcessMsg(const uint8_t* data, uint32_t length);

 private:
  // Encodes and sends the command under the codec's lock, then logs it
  // (unless quiet); a login's passwords are masked in that line.
  void Send(TiXmlElement* cmd, uint16_t sessionId, bool quiet = false);
  void AddListItem(TiXmlElement* cmd, const FileListItem& item);
  bool ReadReply(uint16_t id, TiXmlElement* cmd);

  ConfMsgFrameCodec codec_;
  ISessionManager2* sessionManager_ = nullptr;
  IFileMgrMsgReader* reader_ = nullptr;
};
