/*
 * Turns file manager calls into XML commands for a session, and the server's XML replies back into
 * calls on a reader. A Write method builds a cmd element from an id and keyed values; Send encodes
 * it with codec_, hands the frame to the session manager and logs it with its secrets masked. In
 * the other direction ProcessMsg decodes a frame, takes its command id and leaves ReadReply to
 * pick the fields and the reader callback. Init has to succeed first: without a session manager
 * Send drops the command, and without a reader ProcessMsg returns false.
 */
#include "filetransfer/filemgrmsgprocessor.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "filetransfer/filetransferlog.h"
#include "framework/textutil.h"
#include "framework/xmlutil.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/netaddr.h"

using WBASELIB::XmlAddValGuid;
using WBASELIB::XmlAddValInt;
using WBASELIB::XmlAddValString;
using WBASELIB::XmlAddValWString;

namespace {

// Keys whose values never reach the log: the login's passwords and the check
// codes that open a file's data on the file server.
constexpr const char* kSecretKeys[] = {"UserPassword", "RoomPassword", "CheckCode"};

// A fixed wide field written as text; the field may fill its array.
void AddWideField(TiXmlElement* cmd, const char* key, const wchar_t* field, size_t chars) {
  // wcsnlen stops at the array's end, so a field without a zero is not read past it, and the copy
  // supplies the terminator. chars is the array's length in characters, not bytes.
  const std::wstring text(field, wcsnlen(field, chars));
  XmlAddValWString(cmd, key, text.c_str());
}

int IntOr(TiXmlElement* e, const char* key, int fallback) {
  int value = fallback;
  WBASELIB::XmlGetValInt(e, key, &value);
  return value;
}

bool ReadGuid(TiXmlElement* e, const char* key, GUID* out) { return WBASELIB::XmlGetValGuid(e, key, out) != nullptr; }

// Wide text cut to the field less one character; the field keeps its zero.
// A missing key leaves the field as it is.
void ReadWide(TiXmlElement* e, const char* key, wchar_t* field, int chars) {
  // The call without a buffer asks for the text itself, so a long value is seen whole and cut
  // here. Callers clear the field beforehand, which makes a missing key read as empty text.
  const char* val = WBASELIB::XmlGetValString(e, key, nullptr, 0);
  if (val == nullptr) return;
  WBASELIB::Utf8ToWide(val, field, chars - 1);
  field[chars - 1] = 0;
}

// Narrow text taken only when it is shorter than the field.
void ReadNarrow(TiXmlElement* e, const char* key, char* field, int size) {
  WBASELIB::XmlGetValString(e, key, field, size);
}

// The server address link: its first 511 bytes.
void ReadAddrLink(TiXmlElement* e, const char* key, char* field, size_t size) {
  const char* val = WBASELIB::XmlGetValString(e, key, nullptr, 0);
  if (val == nullptr) return;
  // size has to be at least 1, since size - 1 would wrap at 0. With a 512 byte field and a 600
  // byte link, n is 511 and the zero lands in the last byte.
  const size_t n = strnlen(val, size - 1);
  std::memcpy(field, val, n);
  field[n] = 0;
}

// A reply without Result gives -1, which becomes 65535 as 16 bits, so a missing result cannot be
// mistaken for 0.
uint16_t Result(TiXmlElement* e) { return static_cast<uint16_t>(IntOr(e, "Result", -1)); }

// Leaves guidFile to the caller, which reads it first and skips an element without one. The item
// must arrive zeroed, as the text readers and GuidParent leave their fields untouched when the key
// is missing.
void ReadListItem(TiXmlElement* e, FileListItem* item) {
  ReadGuid(e, "GuidParent", &item->guidParent);
  ReadWide(e, "FileDisplayName", item->strFileDisplayName, 1040);
  ReadWide(e, "FileName", item->strFileName, 1040);
  ReadWide(e, "FileExName", item->strFileExName, 16);
  // Sizes cross the XML as signed ints and the cast restores them: AddListItem hands over
  // 3000000000 as -1294967296, and it becomes 3000000000 again here.
  item->dwFileSize = static_cast<uint32_t>(IntOr(e, "FileSize", 0));
  item->dwCreatorID = static_cast<uint32_t>(IntOr(e, "CreatorID", 0));
  item->wFileType = static_cast<uint16_t>(IntOr(e, "FileType", 0));
  item->wFileWidth = static_cast<uint16_t>(IntOr(e, "FileWidth", 0));
  item->wFileHeight = static_cast<uint16_t>(IntOr(e, "FileHeight", 0));
  item->wSubFileCount = static_cast<uint16_t>(IntOr(e, "SubFileCount", 0));
  item->dwCheckCode = static_cast<uint32_t>(IntOr(e, "CheckCode", 0));
  ReadWide(e, "FileUrl", item->strFileUrl, 512);
  item->wFileServerAppID = static_cast<uint16_t>(IntOr(e, "ServerAppID", 0));
  ReadAddrLink(e, "ServerAddrLink", item->strFileServerAddrLink, sizeof(item->strFileServerAddrLink));
}

}  // namespace

CFileMgrMsgProcessor::~CFileMgrMsgProcessor() { codec_.Release(); }

bool CFileMgrMsgProcessor::Init(ISessionManager2* sessionManager, IFileMgrMsgReader* reader) {
  if (sessionManager == nullptr || reader == nullptr) return false;
  codec_.Init(1);
  sessionManager_ = sessionManager;
  reader_ = reader;
  return true;
}

// Releases the codec ahead of destruction. The destructor calls Release again, so Release has to
// stand being called twice.
void CFileMgrMsgProcessor::ReleaseCodec() { codec_.Release(); }

// May alter the element: once a command with secrets has gone out, their values are overwritten
// for the log, so a caller must not send the same element again. Nothing is returned, so a missing
// session manager, a failed encoding or a failed send stays unknown to the caller.
void CFileMgrMsgProcessor::Send(TiXmlElement* cmd, uint16_t sessionId, bool quiet) {
  if (sessionManager_ == nullptr) return;
  // The frame and the logged text come from the codec that this processor's writers share, so the
  // lock is held from encoding through sending and logging. Released earlier, another thread's
  // command could replace them in between.
  WBASELIB::WAutoLock guard(&codec_.Lock());
  const uint8_t* frame = nullptr;
  uint32_t frameLen = 0;
  if (!codec_.EncodeElement(*cmd, &frame, &frameLen)) return;
  sessionManager_->SendData(sessionId, frame, frameLen);
  if (quiet) return;
  bool secret = false;
  // The search covers direct children of cmd, so a new secret has to be added at that level and
  // its key listed in kSecretKeys to be masked.
  for (const char* key : kSecretKeys) secret = secret || cmd->FirstChildElement(key) != nullptr;
  if (!secret) {
    FILEMGR_LOG("Write:ID:%u,data:%s.\n", sessionId, codec_.Text().c_str());
    return;
  }
  // The element is ours and already sent: mask its secrets and print it
  // again for the log.
  for (const char* key : kSecretKeys) {
    if (TiXmlElement* child = cmd->FirstChildElement(key)) child->SetAttribute("val", "***");
  }
  std::string text;
  // codec_.Text() holds the text as it was sent, secrets included, so the masked element is
  // printed into a string of its own.
  ConfMsgFrameCodec::PrintCompact(*cmd, &text, ConfMsgFrameCodec::kMaxTextLen);
  FILEMGR_LOG("Write:ID:%u,data:%s.\n", sessionId, text.c_str());
}

void CFileMgrMsgProcessor::WriteLoginReq(const char* roomNodeId, int32_t terminalType, int32_t roomId,
                                         int32_t loginNameType, const char* userNodeId, const wchar_t* userName,
                                         const char* userPassword, const char* roomPassword, uint16_t sessionId) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, FILEMGR_CMD_LOGIN);
  WBASELIB::XmlSetCmdVer(&cmd, "0");
  XmlAddValString(&cmd, "RoomNodeID", roomNodeId);
  XmlAddValInt(&cmd, "TerminalType", terminalType);
  XmlAddValInt(&cmd, "RoomID", roomId);
  XmlAddValInt(&cmd, "LoginNameType", loginNameType);
  XmlAddValString(&cmd, "UserNodeID", userNodeId);
  XmlAddValWString(&cmd, "UserName", userName);
  XmlAddValString(&cmd, "UserPassword", userPassword);
  XmlAddValString(&cmd, "RoomPassword", roomPassword);
  SESSION_INFO info{};
  // The address is optional: when the session query does not return S_OK, the login still goes
  // out, without LoginServerAddr.
  if (sessionManager_ != nullptr && sessionManager_->GetSessionInfo(sessionId, &info) == S_OK) {
    // The address is in network order: its bytes in memory are the dotted
    // quad in order.
    char ip[WNET_NETWORK::WNET_IPV4_TEXT_LEN] = {};
    WNET_NETWORK::WNET_IpToString(info.remoteIp, ip);
    // The longest result fits: 15 characters of address, a colon, at most 11 for an int and the
    // zero make 28.
    char addr[32];
    std::snprintf(addr, sizeof(addr), "%s:%d", ip, static_cast<int>(info.remotePort));
    XmlAddValString(&cmd, "LoginServerAddr", addr);
  }
  Send(&cmd, sessionId);
}

void CFileMgrMsgProcessor::WriteLogoutReq(uint16_t sessionId) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, FILEMGR_CMD_LOGOUT);
  Send(&cmd, sessionId);
}

void CFileMgrMsgProcessor::WriteSendFileReq(const GUID& fileGuid, const wchar_t* extName, uint32_t fileSize,
                                            bool saveInServer, bool needConvert, const char* convertFormat,
                                            uint32_t convertDPIQuality, uint16_t sessionId) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, FILEMGR_CMD_SENDFILE);
  XmlAddValGuid(&cmd, "Guid", fileGuid);
  XmlAddValWString(&cmd, "ExtName", extName);
  XmlAddValInt(&cmd, "FileSize", static_cast<int>(fileSize));
  XmlAddValInt(&cmd, "SaveInServer", saveInServer ? 1 : 0);
  XmlAddValInt(&cmd, "NeedConvert", needConvert ? 1 : 0);
  XmlAddValString(&cmd, "ConvertFormat", convertFormat);
  XmlAddValInt(&cmd, "ConvertDPIQuality", static_cast<int>(convertDPIQuality));
  Send(&cmd, sessionId);
}

// Writes a whole item, for files and directories alike. CheckCode is added even when it is 0, so
// these commands take Send's masking branch.
void CFileMgrMsgProcessor::AddListItem(TiXmlElement* cmd, const FileListItem& item) {
  XmlAddValGuid(cmd, "Guid", item.guidFile);
  XmlAddValGuid(cmd, "GuidParent", item.guidParent);
  AddWideField(cmd, "FileDisplayName", item.strFileDisplayName, 1040);
  AddWideField(cmd, "FileName", item.strFileName, 1040);
  AddWideField(cmd, "FileExName", item.strFileExName, 16);
  XmlAddValInt(cmd, "FileSize", static_cast<int>(item.dwFileSize));
  XmlAddValInt(cmd, "CreatorID", static_cast<int>(item.dwCreatorID));
  XmlAddValInt(cmd, "FileType", item.wFileType);
  XmlAddValInt(cmd, "FileWidth", item.wFileWidth);
  XmlAddValInt(cmd, "FileHeight", item.wFileHeight);
  XmlAddValInt(cmd, "SubFileCount", item.wSubFileCount);
  XmlAddValInt(cmd, "CheckCode", static_cast<int>(item.dwCheckCode));
  AddWideField(cmd, "FileUrl", item.strFileUrl, 512);
  XmlAddValInt(cmd, "ServerAppID", item.wFileServerAppID);
  // The link may fill its array without a zero, so it is first copied by a bounded length, as
  // AddWideField does for the wide fields.
  const std::string link(item.strFileServerAddrLink,
                         strnlen(item.strFileServerAddrLink, sizeof(item.strFileServerAddrLink)));
  XmlAddValString(cmd, "ServerAddrLink", link.c_str());
}

void CFileMgrMsgProcessor::WriteAddFileReq(const FileListItem& item, uint16_t sessionId) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, FILEMGR_CMD_ADDFILE);
  AddListItem(&cmd, item);
  Send(&cmd, sessionId);
}

void CFileMgrMsgProcessor::WriteQueryFileListReq(uint16_t sessionId) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, FILEMGR_CMD_QUERYLIST);
  Send(&cmd, sessionId, /*quiet=*/true);
}

void CFileMgrMsgProcessor::WriteDeleteFileReq(const GUID& fileGuid, uint16_t sessionId) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, FILEMGR_CMD_DELETEFILE);
  XmlAddValGuid(&cmd, "Guid", fileGuid);
  Send(&cmd, sessionId);
}

void CFileMgrMsgProcessor::WriteAddDirReq(const FileListItem& dir, uint16_t sessionId) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, FILEMGR_CMD_ADDDIR);
  AddListItem(&cmd, dir);
  Send(&cmd, sessionId);
}

void CFileMgrMsgProcessor::WriteDeleteDirReq(const GUID& dirGuid, uint16_t sessionId) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, FILEMGR_CMD_DELETEDIR);
  XmlAddValGuid(&cmd, "Guid", dirGuid);
  Send(&cmd, sessionId);
}

void CFileMgrMsgProcessor::WriteRenameFileReq(const GUID& fileGuid, const wchar_t* displayName,
                                              uint16_t sessionId) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, FILEMGR_CMD_RENAME);
  XmlAddValGuid(&cmd, "Guid", fileGuid);
  XmlAddValWString(&cmd, "FileDisplayName", displayName);
  Send(&cmd, sessionId);
}

void CFileMgrMsgProcessor::WriteMoveFileReq(const GUID& fileGuid, const GUID& parentGuid, uint16_t sessionId) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, FILEMGR_CMD_MOVE);
  XmlAddValGuid(&cmd, "Guid", fileGuid);
  // The key here is ParentGuid, while list items use GuidParent; ReadReply expects the same two
  // spellings for moves and lists.
  XmlAddValGuid(&cmd, "ParentGuid", parentGuid);
  Send(&cmd, sessionId);
}

void CFileMgrMsgProcessor::WriteRecvFileReq(const GUID& fileGuid, uint32_t checkCode, uint16_t serverAppId,
                                            const char* addrLink, uint16_t sessionId) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, FILEMGR_CMD_RECVFILE);
  XmlAddValGuid(&cmd, "Guid", fileGuid);
  XmlAddValInt(&cmd, "CheckCode", static_cast<int>(checkCode));
  // These keys are SrvAppID and SrvAddrLink, unlike ServerAppID and ServerAddrLink in list items
  // and convert replies. Nothing here reports a misspelt key, so keep the two sets apart.
  XmlAddValInt(&cmd, "SrvAppID", serverAppId);
  XmlAddValString(&cmd, "SrvAddrLink", addrLink);
  Send(&cmd, sessionId);
}

void CFileMgrMsgProcessor::WriteCancelSendFileReq(const GUID& fileGuid, uint16_t sessionId) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, FILEMGR_CMD_CANCELSEND);
  XmlAddValGuid(&cmd, "Guid", fileGuid);
  Send(&cmd, sessionId);
}

bool CFileMgrMsgProcessor::ProcessMsg(const uint8_t* data, uint32_t length) {
  if (reader_ == nullptr) {
    FILEMGR_LOG("CFileMgrMsgProcessor::ProcessMsg reader is empty!.\n");
    return false;
  }
  TiXmlElement cmd("cmd");
  if (!codec_.DecodeAndParse(data, length, &cmd)) {
    FILEMGR_LOG("CFileMgrMsgProcessor::ProcessMsg m_msgPack faild!.\n");
    return false;
  }
  uint16_t id = 0;
  if (WBASELIB::XmlGetCmdId(&cmd, &id) == nullptr) {
    FILEMGR_LOG("CFileMgrMsgProcessor::ProcessMsg WXmlParser_GetCommand faild!.\n");
    return false;
  }
  FILEMGR_LOG("CFileMgrMsgProcessor::ProcessMsg %u 0x%x.\n", id, id);
  return ReadReply(id, &cmd);
}

// Replies about a single file or directory are dropped with false when the Guid is missing, before
// the reader hears of them. Numbers read through IntOr here fall back to 0, while a missing Result
// becomes 65535.
bool CFileMgrMsgProcessor::ReadReply(uint16_t id, TiXmlElement* cmd) {
  GUID guid{};
  switch (id) {
    case FILEMGR_REP_LOGIN:
      return reader_->OnLoginRep(static_cast<uint32_t>(IntOr(cmd, "UserID", 0)), Result(cmd),
                                 static_cast<uint8_t>(IntOr(cmd, "Right", 0)), IntOr(cmd, "EnableSaveFile", 0) != 0);
    case FILEMGR_REP_SENDFILE:
    case FILEMGR_REP_RECVFILE: {
      if (!ReadGuid(cmd, "Guid", &guid)) return false;
      char link[512] = {};
      // addrLink is null when no value is delivered and points to link otherwise, so the reader
      // can tell a missing link from an empty one and has to cope with null.
      const char* addrLink = WBASELIB::XmlGetValString(cmd, "SrvAddrLink", link, sizeof(link)) ? link : nullptr;
      const uint32_t checkCode = static_cast<uint32_t>(IntOr(cmd, "CheckCode", 0));
      const uint16_t appId = static_cast<uint16_t>(IntOr(cmd, "SrvAppID", 0));
      if (id == FILEMGR_REP_SENDFILE) return reader_->OnSendFileRep(guid, Result(cmd), checkCode, appId, addrLink);
      return reader_->OnRecvFileRep(guid, Result(cmd), checkCode, appId, addrLink);
    }
    case FILEMGR_REP_ADDFILE:
      if (!ReadGuid(cmd, "Guid", &guid)) return false;
      return reader_->OnAddFileRep(guid, Result(cmd));
    case FILEMGR_REP_FILELIST: {
      bool answer = false;
      FileListItem item;
      for (TiXmlElement* e = cmd->FirstChildElement("File"); e != nullptr; e = e->NextSiblingElement("File")) {
        // One item serves the whole list, so it is cleared for each element. Without that, a file
        // lacking FileUrl would carry the URL of the file before it.
        std::memset(&item, 0, sizeof(item));
        if (!ReadGuid(e, "Guid", &item.guidFile)) continue;
        ReadListItem(e, &item);
        // The last delivered file decides the answer: true, false, true gives true. A list with no
        // usable element gives false.
        answer = reader_->OnAddFile(item);
      }
      return answer;
    }
    case FILEMGR_REP_DELETEFILE:
      if (!ReadGuid(cmd, "Guid", &guid)) return false;
      return reader_->OnDeleteFileRep(guid, Result(cmd));
    case FILEMGR_REP_FILEDELETED:
      if (!ReadGuid(cmd, "Guid", &guid)) return false;
      return reader_->OnDeleteFile(guid);
    case FILEMGR_REP_ADDDIR:
      if (!ReadGuid(cmd, "Guid", &guid)) return false;
      return reader_->OnAddDirRep(guid, Result(cmd));
    case FILEMGR_REP_DIRLIST: {
      bool answer = false;
      FileListItem dir;
      for (TiXmlElement* e = cmd->FirstChildElement("FileDir"); e != nullptr;
           e = e->NextSiblingElement("FileDir")) {
        // Directories reuse FileListItem, with guidFile as the directory's id. Just the parent,
        // display name, creator and type are read below; the other fields stay 0 from this memset.
        std::memset(&dir, 0, sizeof(dir));
        if (!ReadGuid(e, "Guid", &dir.guidFile)) continue;
        ReadGuid(e, "GuidParent", &dir.guidParent);
        ReadWide(e, "FileDisplayName", dir.strFileDisplayName, 1040);
        dir.dwCreatorID = static_cast<uint32_t>(IntOr(e, "CreatorID", 0));
        dir.wFileType = static_cast<uint16_t>(IntOr(e, "FileType", 0));
        answer = reader_->OnAddDir(dir);
      }
      return answer;
    }
    case FILEMGR_REP_DELETEDIR:
      if (!ReadGuid(cmd, "Guid", &guid)) return false;
      return reader_->OnDeleteDirRep(guid, Result(cmd));
    case FILEMGR_REP_DIRDELETED:
      if (!ReadGuid(cmd, "Guid", &guid)) return false;
      return reader_->OnDeleteDir(guid);
    case FILEMGR_REP_RENAME: {
      if (!ReadGuid(cmd, "Guid", &guid)) return false;
      wchar_t name[1040] = {};
      ReadWide(cmd, "FileDisplayName", name, 1040);
      return reader_->OnRenameFile(guid, name, Result(cmd));
    }
    case FILEMGR_REP_MOVE: {
      GUID parent{};
      // Both ids are needed: a move without its ParentGuid is dropped rather than passed on with a
      // zeroed parent.
      if (!ReadGuid(cmd, "Guid", &guid) || !ReadGuid(cmd, "ParentGuid", &parent)) return false;
      return reader_->OnMoveFile(guid, parent, Result(cmd));
    }
    case FILEMGR_REP_CONVERT: {
      FileConvertState state;
      std::memset(&state, 0, sizeof(state));
      int status = 0;
      // ConvertStatus is read directly instead of through IntOr, so that a missing status refuses
      // the reply and is not taken for 0.
      if (!ReadGuid(cmd, "Guid", &state.guid) || WBASELIB::XmlGetValInt(cmd, "ConvertStatus", &status) == nullptr) {
        return false;
      }
      state.dwConvertStatus = static_cast<uint32_t>(status);
      state.dwRemainTime = static_cast<uint32_t>(IntOr(cmd, "RemainTime", 0));
      state.dwFileSize = static_cast<uint32_t>(IntOr(cmd, "FileSize", 0));
      state.dwSubFileCount = static_cast<uint32_t>(IntOr(cmd, "SubFileCount", 0));
      state.dwFileWidth = static_cast<uint32_t>(IntOr(cmd, "FileWidth", 0));
      state.dwFileHeight = static_cast<uint32_t>(IntOr(cmd, "FileHeight", 0));
      state.dwCheckCode = static_cast<uint32_t>(IntOr(cmd, "CheckCode", 0));
      state.dwQueueFiles = static_cast<uint32_t>(IntOr(cmd, "QueueFiles", 0));
      state.dwServerAppID = static_cast<uint32_t>(IntOr(cmd, "ServerAppID", 0));
      ReadAddrLink(cmd, "ServerAddrLink", state.strServerAddrLink, sizeof(state.strServerAddrLink));
      ReadNarrow(cmd, "FileUrl", state.strFileUrl, sizeof(state.strFileUrl));
      ReadNarrow(cmd, "FileExName", state.strFileExName, sizeof(state.strFileExName));
      return reader_->OnConvertFile(state);
    }
    default:
      return false;
  }
}
