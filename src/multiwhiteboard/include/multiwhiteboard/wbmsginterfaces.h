#pragma once
// The interfaces between the whiteboard session's machinery (writer,
// handler, session processor, dispatcher) and the parts around it: the core
// that owns them, the document parser that applies incoming nodes, and the
// four message channels of the dispatcher thread.
#include <cstdint>

#include "framework/wnotify.h"

namespace multiwhiteboard {

class WBContainer;

// Session events of the whiteboard session, told to the core.
class ISessionEventNotify {
 public:
  virtual void OnSessionCreated() = 0;
  virtual void OnSessionCreateFailed() = 0;
  virtual void OnSessionClosed() = 0;

 protected:
  virtual ~ISessionEventNotify() = default;
};

// The core as the document parser reaches it.
class IMultiWBContainer {
 public:
  virtual WBContainer* AllocWBContainer(uint32_t wbId) = 0;
  virtual void FreeWBContainer(WBContainer* wb) = 0;
  virtual WBContainer* GetWBContainer(uint32_t wbId) = 0;
  virtual void OnLoginRep(uint16_t result) = 0;
  virtual void OnBye() = 0;
  virtual void OnClearDoc() = 0;
  virtual void OnGetDocRep() = 0;

 protected:
  virtual ~IMultiWBContainer() = default;
};

// Applies what the server sends. Paths and XML are writable texts (the path
// is cut up in place); the node operations return 1 when the input had the
// expected shape, 0 otherwise.
class IXMLDocMsgParser {
 public:
  virtual ~IXMLDocMsgParser() = default;
  virtual void SetContainer(IMultiWBContainer* container) = 0;
  virtual void OnLoginRep(uint16_t result) = 0;
  virtual void OnBye() = 0;
  virtual void OnClearDoc() = 0;
  virtual int ParseDocument(char* text, uint32_t length) = 0;
  virtual int InsertWBFileNode(uint8_t flagA, uint8_t flagB, char* parentPath, char* nodeName, char* nodeXml) = 0;
  virtual int ReplaceWBNode(char* nodePath, char* nodeXml) = 0;
  virtual int DeleteWBNode(char* nodePath) = 0;
};

// Sends the whiteboard session's outgoing messages; false when nothing went
// out.
class IXMLDocMsgWriter {
 public:
  virtual bool SendLogin(int32_t first, int32_t second, const uint8_t identifier[16]) = 0;
  virtual bool SendBye() = 0;
  virtual bool SendGetDoc() = 0;
  virtual bool SendClearDoc() = 0;
  virtual bool SendInsertNode(uint8_t flagA, uint8_t flagB, const char* parentPath, const char* nodeName,
                              const char* nodeXml) = 0;
  virtual bool SendReplaceNode(const char* nodePath, const char* nodeXml) = 0;
  virtual bool SendDeleteNode(const char* nodePath) = 0;
  virtual ~IXMLDocMsgWriter() = default;
};

// -- the dispatcher's record and channels --

struct HandlerMsg {
  uint32_t id = 0;
  uint64_t type = 0;   // first parameter
  uint64_t value = 0;  // second parameter
  uint64_t data = 0;   // third parameter
};

class MsgHandler {
 public:
  virtual int OnMsg(HandlerMsg& msg) = 0;

 protected:
  virtual ~MsgHandler() = default;
};

inline constexpr uint32_t kWBSessionMsg = 6001;
inline constexpr uint32_t kWBFileManagerMsg = 6002;
inline constexpr uint32_t kWBLocalConvertMsg = 6003;
inline constexpr uint32_t kWBOperateMsg = 6004;

class ISessionMsgHandler {
 public:
  virtual void OnSessionMsg(uint32_t sessionId) = 0;

 protected:
  virtual ~ISessionMsgHandler() = default;
};
class IFileMangerMsgHandler {
 public:
  virtual void OnFileManagerMsg(const HandlerMsg& msg) = 0;

 protected:
  virtual ~IFileMangerMsgHandler() = default;
};
class ILocalConvertMsgHander {
 public:
  virtual void OnLocalConvertMsg(const HandlerMsg& msg) = 0;

 protected:
  virtual ~ILocalConvertMsgHander() = default;
};
class IOperateMsgHandler {
 public:
  virtual void OnOperateMsg(const HandlerMsg& msg) = 0;

 protected:
  virtual ~IOperateMsgHandler() = default;
};

// Each channel: the notify target whose callback posts to the dispatcher
// under the channel's message id, and the handler its messages go to.
class ISessionMsgDispatcher {
 public:
  virtual void GetSessionNotify(WBASE_NOTIFY* notify) = 0;
  virtual void SetSessionMsgHandler(ISessionMsgHandler* handler) = 0;

 protected:
  virtual ~ISessionMsgDispatcher() = default;
};
class IFileManagerMsgDispatcher {
 public:
  virtual void GetFileManagerNotify(WBASE_NOTIFY* notify) = 0;
  virtual void SetFileManagerMsgHandler(IFileMangerMsgHandler* handler) = 0;

 protected:
  virtual ~IFileManagerMsgDispatcher() = default;
};
class ILocalConvertMsgDispatcher {
 public:
  virtual void GetLocalConvertNotify(WBASE_NOTIFY* notify) = 0;
  virtual void SetLocalConvertMsgHandler(ILocalConvertMsgHander* handler) = 0;

 protected:
  virtual ~ILocalConvertMsgDispatcher() = default;
};
class IOperateMsgDispatcher {
 public:
  virtual void GetOperateNotify(WBASE_NOTIFY* notify) = 0;
  virtual void SetOperateMsgHandler(IOperateMsgHandler* handler) = 0;

 protected:
  virtual ~IOperateMsgDispatcher() = default;
};

}  // namespace multiwhiteboard
