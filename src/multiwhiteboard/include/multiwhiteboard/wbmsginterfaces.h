#pragma once
// The interfaces between the whiteboard session's machinery (writer,
// handler, session processor, dispatcher) and the parts around it: the core
// that owns them, each whiteboard's network side, the document parser that
// applies incoming nodes, and the four message channels of the dispatcher
// thread (records are the framework's HandlerMsg).
#include <cstdint>

#include "framework/uithreadmsg.h"
#include "framework/wlock.h"
#include "framework/wnotify.h"
#include "framework/wtypes.h"
#include "multiwhiteboard/wbgraphics.h"

namespace multiwhiteboard {

struct WBItemData;

// Session events of the whiteboard session, told to the core.
class ISessionEventNotify {
 public:
  virtual void OnSessionCreated() = 0;
  virtual void OnSessionCreateFailed() = 0;
  virtual void OnSessionClosed() = 0;

 protected:
  virtual ~ISessionEventNotify() = default;
};

// The network side of one whiteboard: what the server's changes call on it.
class IWBNetContainer {
 public:
  virtual ~IWBNetContainer() = default;
  virtual void SetOpentMode(uint32_t mode) = 0;
  virtual void SetDocType(uint32_t type) = 0;
  virtual void SetName(const char* name) = 0;
  virtual WBItemData* GetItemData() = 0;
  virtual void OnNetOpen() = 0;
  virtual void OnNetClose() = 0;
  virtual void OnNetSetBkColorIndex(uint32_t index) = 0;
  virtual void OnSetCurPage(uint32_t page) = 0;
  virtual void OnNetSetCurZoom(int32_t zoom) = 0;
  virtual void OnNetSetRotateAngle(int32_t angle) = 0;
  virtual void OnNetSetScroll(const WBPoint& pt) = 0;
  virtual void OnNetActive() = 0;
  virtual void OnNetAction(const char* name) = 0;
  virtual void OnNetSetIndicator(const WBPoint& pt) = 0;
  // True when the page took the object; otherwise the caller still owns it.
  virtual bool OnNetAddObject(int32_t page, WBGraphicsObj* obj) = 0;
  // The object stays the caller's.
  virtual void OnNetModifyObject(int32_t page, WBGraphicsObj* obj) = 0;
  virtual void OnNetDelObject(int32_t page, uint32_t objId) = 0;
  virtual void OnNetRecvWBFile(const GUID& fileGuid, const char* link, uint16_t appId, uint32_t checkCode) = 0;
  virtual void OnNetRemoveWBFile(const GUID& fileGuid) = 0;
};

// The core as the document parser reaches it: the whiteboards by id, and
// the session's login reply, goodbye, clearing and end of the document.
class IMultiWBContainer {
 public:
  virtual IWBNetContainer* AllocWBContainer(uint32_t wbId) = 0;
  virtual void FreeWBContainer(IWBNetContainer* wb) = 0;
  virtual IWBNetContainer* GetWBContainer(uint32_t wbId) = 0;
  virtual void OnLoginRep(uint16_t result) = 0;
  virtual void OnBye() = 0;
  virtual void OnClearDoc() = 0;
  virtual void OnGetDocRep() = 0;

 protected:
  virtual ~IMultiWBContainer() = default;
};

// Applies what the server sends. The node operations return 1 when the
// input had the expected shape, 0 otherwise; each does nothing without a
// container.
class IXMLDocMsgParser {
 public:
  virtual ~IXMLDocMsgParser() = default;
  virtual void OnLoginRep(uint16_t result) = 0;
  virtual void OnBye() = 0;
  virtual void OnClearDoc() = 0;
  virtual int ParseDocument(const char* xml, uint32_t length) = 0;
  virtual int InsertWBFileNode(uint8_t flagA, uint8_t flagB, const char* path, const char* nodeName,
                               const char* xml) = 0;
  virtual int ReplaceWBNode(const char* path, const char* xml) = 0;
  virtual int DeleteWBNode(const char* path) = 0;

  void SetContainer(IMultiWBContainer* container) { container_ = container; }

 protected:
  WBASELIB::WLock lock_;
  IMultiWBContainer* container_ = nullptr;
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

// -- the dispatcher's channels --

// Records travel as the framework's HandlerMsg {id, type = first
// parameter, value = second, data = third}.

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
  // A queued record the dispatcher dropped when it stopped, so that the
  // poster can free what the record carries.
  virtual void OnOperateMsgDropped(const HandlerMsg&) {}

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
