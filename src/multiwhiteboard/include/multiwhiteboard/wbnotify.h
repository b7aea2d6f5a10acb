#pragma once
// What the whiteboard engine tells its owner: the session's course, the
// whiteboards arriving, changing and leaving, their files and their objects.
// Every call is made on the whiteboard dispatcher thread; the owner moves to
// its own threads itself. The engine never deletes the notify object and
// expects no answer: each operation returns nothing.
// Whiteboard ids are u32, pages 1-based; GUIDs, texts, records and objects
// handed in are valid only during the call unless said otherwise.
#include <cstdint>

#include "framework/wtypes.h"
#include "multiwhiteboard/wbgraphics.h"

namespace multiwhiteboard {

struct WBItemData;

class IMultiWhiteBoardNotify {
 public:
  // The whiteboard session could not be created.
  virtual void OnConnectFail() = 0;
  // 0 = logged in; the engine then asks for the whole document.
  virtual void OnLoginRep(uint32_t result) = 0;
  // The server said goodbye or the session closed (reason is always 1).
  virtual void OnLogout(uint32_t reason) = 0;
  // The whole document has been applied.
  virtual void OnGetDocRep() = 0;
  // The server cleared the document; no OnCloseWB follows for each board.
  virtual void OnCloseAllWB() = 0;
  virtual void OnAddWB(uint32_t wbId, const char* name, uint32_t docType) = 0;
  // The record stays valid while the whiteboard exists.
  virtual void OnInitWB(uint32_t wbId, const WBItemData* data) = 0;
  virtual void OnWBReady(uint32_t wbId) = 0;
  virtual void OnActiveWB(uint32_t wbId) = 0;
  virtual void OnCloseWB(uint32_t wbId) = 0;
  virtual void OnSetTotalPage(uint32_t wbId, uint32_t totalPages) = 0;
  virtual void OnSetScrollPosition(uint32_t wbId, WBPoint pt) = 0;
  // color: 0x00BBGGRR; fired even when the index did not change.
  virtual void OnSetWBBkColor(uint32_t wbId, uint32_t colorIndex, uint32_t color) = 0;
  virtual void OnSetCurZoom(uint32_t wbId, int32_t zoom) = 0;
  virtual void OnSetRotateAngle(uint32_t wbId, int32_t angle) = 0;
  virtual void OnSetCurPage(uint32_t wbId, int32_t page) = 0;
  virtual void OnMessage(uint32_t wbId, int32_t page, const char* text) = 0;
  virtual void OnAction(uint32_t wbId, const char* name) = 0;
  virtual void OnSetIndicator(uint32_t wbId, WBPoint pt) = 0;
  virtual void OnWillRecvFile(uint32_t wbId, const GUID* fileGuid) = 0;
  // percent -1: the receive failed.
  virtual void OnRecvFileProgress(uint32_t wbId, const GUID* fileGuid, int32_t percent) = 0;
  // subFileIndex is 0-based; the background belongs to the engine.
  virtual void OnRecvSubFileComplete(uint32_t wbId, const GUID* fileGuid, uint32_t subFileIndex,
                                     const WBPictureGraphics* background) = 0;
  virtual void OnRecvFileComplete(uint32_t wbId, const GUID* fileGuid) = 0;
  virtual void OnStopRecvFile(uint32_t wbId, const GUID* fileGuid) = 0;
  // A locally opened picture may be uploaded now (answered by UploadDocument).
  virtual void OnCanSendFile(uint32_t wbId, const GUID* fileGuid) = 0;
  // percent -1: the send failed.
  virtual void OnSendFileProgress(uint32_t wbId, const GUID* fileGuid, int32_t percent) = 0;
  virtual void OnSendFileComplete(uint32_t wbId, const GUID* fileGuid) = 0;
  virtual void OnWBFileConvertProgress(uint32_t wbId, int32_t percent) = 0;
  virtual void OnWBFileConvertComplete(uint32_t wbId) = 0;
  // The object belongs to the engine.
  virtual void OnAddWBObject(uint32_t wbId, int32_t page, const WBGraphicsObj* obj) = 0;
  // The received object; the engine deletes it when the call returns.
  virtual void OnModifyWBObject(uint32_t wbId, int32_t page, const WBGraphicsObj* obj) = 0;
  // Fired before the engine removes the object.
  virtual void OnRemoveWBObject(uint32_t wbId, int32_t page, uint32_t objId) = 0;

 protected:
  // Never deleted through this interface.
  ~IMultiWhiteBoardNotify() = default;
};

// A notify that ignores every call: the base of owners that listen to a few.
class WBNotifyIgnoringAll : public IMultiWhiteBoardNotify {
 public:
  void OnConnectFail() override {}
  void OnLoginRep(uint32_t) override {}
  void OnLogout(uint32_t) override {}
  void OnGetDocRep() override {}
  void OnCloseAllWB() override {}
  void OnAddWB(uint32_t, const char*, uint32_t) override {}
  void OnInitWB(uint32_t, const WBItemData*) override {}
  void OnWBReady(uint32_t) override {}
  void OnActiveWB(uint32_t) override {}
  void OnCloseWB(uint32_t) override {}
  void OnSetTotalPage(uint32_t, uint32_t) override {}
  void OnSetScrollPosition(uint32_t, WBPoint) override {}
  void OnSetWBBkColor(uint32_t, uint32_t, uint32_t) override {}
  void OnSetCurZoom(uint32_t, int32_t) override {}
  void OnSetRotateAngle(uint32_t, int32_t) override {}
  void OnSetCurPage(uint32_t, int32_t) override {}
  void OnMessage(uint32_t, int32_t, const char*) override {}
  void OnAction(uint32_t, const char*) override {}
  void OnSetIndicator(uint32_t, WBPoint) override {}
  void OnWillRecvFile(uint32_t, const GUID*) override {}
  void OnRecvFileProgress(uint32_t, const GUID*, int32_t) override {}
  void OnRecvSubFileComplete(uint32_t, const GUID*, uint32_t, const WBPictureGraphics*) override {}
  void OnRecvFileComplete(uint32_t, const GUID*) override {}
  void OnStopRecvFile(uint32_t, const GUID*) override {}
  void OnCanSendFile(uint32_t, const GUID*) override {}
  void OnSendFileProgress(uint32_t, const GUID*, int32_t) override {}
  void OnSendFileComplete(uint32_t, const GUID*) override {}
  void OnWBFileConvertProgress(uint32_t, int32_t) override {}
  void OnWBFileConvertComplete(uint32_t) override {}
  void OnAddWBObject(uint32_t, int32_t, const WBGraphicsObj*) override {}
  void OnModifyWBObject(uint32_t, int32_t, const WBGraphicsObj*) override {}
  void OnRemoveWBObject(uint32_t, int32_t, uint32_t) override {}
};

}  // namespace multiwhiteboard
