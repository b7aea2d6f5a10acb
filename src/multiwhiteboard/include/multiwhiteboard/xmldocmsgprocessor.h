#pragma once
// Turns each local whiteboard change into exactly one node message (two for
// a deleted picture: the object, then its file entry).
#include <cstdint>

#include "framework/wtypes.h"
#include "multiwhiteboard/wbgraphics.h"
#include "multiwhiteboard/wbxmldoc.h"

namespace multiwhiteboard {

// The node-message side of the whiteboard session's writer. Each answers
// whether the message was sent (false: not logged in, or over the size limit).
class IXMLDocNodeSender {
 public:
  virtual ~IXMLDocNodeSender() = default;
  virtual bool SendInsertNode(uint8_t flagA, uint8_t flagB, const char* parentPath, const char* nodeName,
                              const char* xml) = 0;
  virtual bool SendReplaceNode(const char* path, const char* xml) = 0;
  virtual bool SendDeleteNode(const char* path) = 0;
};

// Every operation answers whether its messages were built and sent: a
// message the writer refuses is reported, so the edit is known to be local.
class XMLDocMsgProcessor {
 public:
  explicit XMLDocMsgProcessor(IXMLDocNodeSender* sender) : sender_(sender) {}

  bool InsertWBSel(uint32_t wbId);
  bool ResetWBSel(const int32_t* wbIds, uint32_t count);
  bool SelectWB(uint32_t wbId);
  bool DeleteWBItem(uint32_t wbId);
  bool OnDocOpened(uint32_t wbId, uint32_t unused, const WBItemData* data);
  bool InsertFileNode(uint32_t wbId, const GUID& fileGuid, uint32_t checkCode, uint32_t appId, const char* link);
  bool DeleteFileNode(uint32_t wbId, const GUID& fileGuid);
  bool InsertObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj);
  bool DeleteObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj);
  bool ReplaceObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj);
  bool ReplaceTool(uint32_t wbId, int32_t zoom, uint32_t curPage);
  bool ReplaceIndicator(uint32_t wbId, int32_t x, int32_t y);
  bool ReplaceScroll(uint32_t wbId, uint32_t unused, const WBPoint& pt);
  bool ReplaceAction(uint32_t wbId, const char* name);
  bool ReplaceRotate(uint32_t wbId, int32_t angle);
  bool ReplaceBkColor(uint32_t wbId, uint32_t colorIndex);

 private:
  IXMLDocNodeSender* sender_;
};

}  // namespace multiwhiteboard
