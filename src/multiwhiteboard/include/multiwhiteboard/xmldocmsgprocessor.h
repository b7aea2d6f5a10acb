#pragma once
// Turns each local whiteboard change into exactly one node message (two for
// a deleted picture: the object, then its file entry) and hands it to the
// session's writer, which this processor owns: every edit reaches the
// session through this one road.
#include <cstdint>

#include "framework/wtypes.h"
#include "multiwhiteboard/wbgraphics.h"
#include "multiwhiteboard/wbxmldoc.h"
#include "multiwhiteboard/xmldocmsgwriter.h"

struct ISessionManager2;
struct IMemoryAllocator;

namespace multiwhiteboard {

// What the core and each whiteboard call to publish a local change. Every
// operation answers whether its messages were built and sent: a message the
// writer refuses (not logged in, over 65,000 bytes, a session that takes no
// more) is reported, so the caller knows the edit stayed local.
class IXMLDocMsgProcessor {
 public:
  virtual bool InsertWBSel(uint32_t wbId) = 0;
  virtual bool ResetWBSel(const int32_t* wbIds, uint32_t count) = 0;
  virtual bool SelectWB(uint32_t wbId) = 0;
  virtual bool DeleteWBItem(uint32_t wbId) = 0;
  virtual bool OnDocOpened(uint32_t wbId, uint32_t unused, const WBItemData* data) = 0;
  virtual bool InsertFileNode(uint32_t wbId, const GUID& fileGuid, uint32_t checkCode, uint32_t appId,
                              const char* link) = 0;
  virtual bool DeleteFileNode(uint32_t wbId, const GUID& fileGuid) = 0;
  virtual bool InsertObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj) = 0;
  virtual bool DeleteObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj) = 0;
  virtual bool ReplaceObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj) = 0;
  virtual bool ReplaceTool(uint32_t wbId, int32_t zoom, uint32_t curPage) = 0;
  virtual bool ReplaceIndicator(uint32_t wbId, int32_t x, int32_t y) = 0;
  virtual bool ReplaceScroll(uint32_t wbId, uint32_t unused, const WBPoint& pt) = 0;
  virtual bool ReplaceAction(uint32_t wbId, const char* name) = 0;
  virtual bool ReplaceRotate(uint32_t wbId, int32_t angle) = 0;
  virtual bool ReplaceBkColor(uint32_t wbId, uint32_t colorIndex) = 0;

 protected:
  virtual ~IXMLDocMsgProcessor() = default;
};

class XMLDocMsgProcessor : public IXMLDocMsgProcessor {
 public:
  XMLDocMsgProcessor() = default;
  ~XMLDocMsgProcessor() override = default;
  XMLDocMsgProcessor(const XMLDocMsgProcessor&) = delete;
  XMLDocMsgProcessor& operator=(const XMLDocMsgProcessor&) = delete;

  // Binds the writer to the session (see XMLDocMsgWriter::Init).
  bool InitWriter(ISessionManager2* sessionManager, IMemoryAllocator* allocator, uint16_t sessionId) {
    return writer_.Init(sessionManager, allocator, sessionId);
  }
  XMLDocMsgWriter* GetWriter() { return &writer_; }
  void SetLoggedIn(bool loggedIn) { writer_.SetLoggedIn(loggedIn); }

  bool InsertWBSel(uint32_t wbId) override;
  bool ResetWBSel(const int32_t* wbIds, uint32_t count) override;
  bool SelectWB(uint32_t wbId) override;
  bool DeleteWBItem(uint32_t wbId) override;
  bool OnDocOpened(uint32_t wbId, uint32_t unused, const WBItemData* data) override;
  bool InsertFileNode(uint32_t wbId, const GUID& fileGuid, uint32_t checkCode, uint32_t appId,
                      const char* link) override;
  bool DeleteFileNode(uint32_t wbId, const GUID& fileGuid) override;
  bool InsertObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj) override;
  bool DeleteObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj) override;
  bool ReplaceObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj) override;
  bool ReplaceTool(uint32_t wbId, int32_t zoom, uint32_t curPage) override;
  bool ReplaceIndicator(uint32_t wbId, int32_t x, int32_t y) override;
  bool ReplaceScroll(uint32_t wbId, uint32_t unused, const WBPoint& pt) override;
  bool ReplaceAction(uint32_t wbId, const char* name) override;
  bool ReplaceRotate(uint32_t wbId, int32_t angle) override;
  bool ReplaceBkColor(uint32_t wbId, uint32_t colorIndex) override;

 private:
  // Replaces the status element of a whiteboard named by its path step.
  bool ReplaceStatus(uint32_t wbId, const char* step, const TiXmlElement& element);

  XMLDocMsgWriter writer_;
};

}  // namespace multiwhiteboard
