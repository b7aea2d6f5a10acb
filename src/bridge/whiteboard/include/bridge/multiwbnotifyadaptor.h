#pragma once
// The whiteboard engine's callbacks as the app receives them: every engine
// callback is converted into the app's whiteboard data and sent as one
// message to a weakly held receiver, on the engine's message thread (no
// thread change). The receiver (the data-area service) moves to its own
// threads itself.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/convert.h"
#include "bridge/wbobjects.h"
#include "multiwhiteboard/wbnotify.h"

namespace bridge {

// The receiver's side of the whiteboard callbacks; every method does
// nothing unless overridden. Ids are the engine's whiteboard ids; file
// GUIDs come as their comma text.
class MultiWBOperateDelegate {
 public:
  virtual ~MultiWBOperateDelegate() = default;

  virtual void OnConnectFail() {}
  virtual void OnLoginRep(int32_t result) { (void)result; }
  virtual void OnLogout(uint32_t reason) { (void)reason; }
  virtual void OnGetDocRep() {}
  virtual void OnCloseAllWB() {}
  // The answer goes back to the engine (which does not use it).
  virtual bool OnAddWB(uint32_t wbId, const std::string& szName, int32_t nDocType) {
    (void)wbId, (void)szName, (void)nDocType;
    return false;
  }
  virtual void OnInitWB(uint32_t wbId, std::shared_ptr<WBData> pWBData) { (void)wbId, (void)pWBData; }
  virtual void OnWBReady(uint32_t wbId) { (void)wbId; }
  virtual void OnActiveWB(uint32_t wbId) { (void)wbId; }
  virtual void OnCloseWB(uint32_t wbId) { (void)wbId; }
  virtual void OnSetTotalPage(uint32_t wbId, int32_t nTotalPage) { (void)wbId, (void)nTotalPage; }
  virtual void OnSetScrollPosition(uint32_t wbId, WBPointValue pt) { (void)wbId, (void)pt; }
  // The colour of the background colour index and the colour of the value.
  virtual void OnSetWBBkColor(uint32_t wbId, Color nColor, Color dwColor) { (void)wbId, (void)nColor, (void)dwColor; }
  virtual void OnSetCurZoom(uint32_t wbId, int32_t nZoom) { (void)wbId, (void)nZoom; }
  virtual void OnSetRotateAngle(uint32_t wbId, int32_t nAngle) { (void)wbId, (void)nAngle; }
  virtual void OnSetCurPage(uint32_t wbId, int32_t nPage) { (void)wbId, (void)nPage; }
  virtual void OnMessage(uint32_t wbId, int32_t nPage, const std::string& szMessage) {
    (void)wbId, (void)nPage, (void)szMessage;
  }
  virtual void OnAction(uint32_t wbId, const std::string& szAction) { (void)wbId, (void)szAction; }
  virtual void OnSetIndicator(uint32_t wbId, WBPointValue pt) { (void)wbId, (void)pt; }
  virtual void OnWillRecvFile(uint32_t wbId, const std::string& file) { (void)wbId, (void)file; }
  virtual void OnRecvFileProgress(uint32_t wbId, const std::string& file, int32_t nProgress) {
    (void)wbId, (void)file, (void)nProgress;
  }
  virtual void OnRecvSubFileComplete(uint32_t wbId, const std::string& file, uint32_t fileIndex,
                                     std::shared_ptr<WBPictureGraphics> pic) {
    (void)wbId, (void)file, (void)fileIndex, (void)pic;
  }
  virtual void OnRecvFileComplete(uint32_t wbId, const std::string& file) { (void)wbId, (void)file; }
  virtual void OnStopRecvFile(uint32_t wbId, const std::string& file) { (void)wbId, (void)file; }
  virtual void OnCanSendFile(uint32_t wbId, const std::string& file) { (void)wbId, (void)file; }
  virtual void OnSendFileProgress(uint32_t wbId, const std::string& file, int32_t nProgress) {
    (void)wbId, (void)file, (void)nProgress;
  }
  virtual void OnSendFileComplete(uint32_t wbId, const std::string& file) { (void)wbId, (void)file; }
  virtual void OnWBFileConvertProgress(uint32_t wbId, int32_t nProgress) { (void)wbId, (void)nProgress; }
  virtual void OnWBFileConvertComplete(uint32_t wbId) { (void)wbId; }
  virtual void OnAddWBObject(uint32_t wbId, int32_t nPage, std::shared_ptr<WBGraphicsObj> obj) {
    (void)wbId, (void)nPage, (void)obj;
  }
  virtual void OnModifyWBObject(uint32_t wbId, int32_t nPage, std::shared_ptr<WBGraphicsObj> obj) {
    (void)wbId, (void)nPage, (void)obj;
  }
  virtual void OnRemoveWBObject(uint32_t wbId, int32_t nPage, uint32_t dwObjID) {
    (void)wbId, (void)nPage, (void)dwObjID;
  }
};

// The engine-side callback object. The receiver is read afresh for each
// callback; a receiver that has gone makes the callback do nothing (OnAddWB
// then answers false). The receiver may be replaced from another thread
// while callbacks run.
class CMultiWBNotifyAdaptor final : public multiwhiteboard::IMultiWhiteBoardNotify {
 public:
  CMultiWBNotifyAdaptor() = default;
  ~CMultiWBNotifyAdaptor() = default;
  CMultiWBNotifyAdaptor(const CMultiWBNotifyAdaptor&) = delete;
  CMultiWBNotifyAdaptor& operator=(const CMultiWBNotifyAdaptor&) = delete;

  void setReceiver(std::weak_ptr<MultiWBOperateDelegate> receiver);

  // The engine's callbacks answer nothing; OnAddWB's answer is kept here
  // for the caller that wants it.
  bool addWB(uint32_t wbId, const char* name, uint32_t docType);

  void OnConnectFail() override;
  void OnLoginRep(uint32_t result) override;
  void OnLogout(uint32_t reason) override;
  void OnGetDocRep() override;
  void OnCloseAllWB() override;
  void OnAddWB(uint32_t wbId, const char* name, uint32_t docType) override { addWB(wbId, name, docType); }
  void OnInitWB(uint32_t wbId, const multiwhiteboard::WBItemData* data) override;
  void OnWBReady(uint32_t wbId) override;
  void OnActiveWB(uint32_t wbId) override;
  void OnCloseWB(uint32_t wbId) override;
  void OnSetTotalPage(uint32_t wbId, uint32_t totalPages) override;
  void OnSetScrollPosition(uint32_t wbId, multiwhiteboard::WBPoint pt) override;
  void OnSetWBBkColor(uint32_t wbId, uint32_t colorIndex, uint32_t color) override;
  void OnSetCurZoom(uint32_t wbId, int32_t zoom) override;
  void OnSetRotateAngle(uint32_t wbId, int32_t angle) override;
  void OnSetCurPage(uint32_t wbId, int32_t page) override;
  void OnMessage(uint32_t wbId, int32_t page, const char* text) override;
  void OnAction(uint32_t wbId, const char* name) override;
  void OnSetIndicator(uint32_t wbId, multiwhiteboard::WBPoint pt) override;
  void OnWillRecvFile(uint32_t wbId, const GUID* fileGuid) override;
  void OnRecvFileProgress(uint32_t wbId, const GUID* fileGuid, int32_t percent) override;
  void OnRecvSubFileComplete(uint32_t wbId, const GUID* fileGuid, uint32_t subFileIndex,
                             const multiwhiteboard::WBPictureGraphics* background) override;
  void OnRecvFileComplete(uint32_t wbId, const GUID* fileGuid) override;
  void OnStopRecvFile(uint32_t wbId, const GUID* fileGuid) override;
  void OnCanSendFile(uint32_t wbId, const GUID* fileGuid) override;
  void OnSendFileProgress(uint32_t wbId, const GUID* fileGuid, int32_t percent) override;
  void OnSendFileComplete(uint32_t wbId, const GUID* fileGuid) override;
  void OnWBFileConvertProgress(uint32_t wbId, int32_t percent) override;
  void OnWBFileConvertComplete(uint32_t wbId) override;
  void OnAddWBObject(uint32_t wbId, int32_t page, const multiwhiteboard::WBGraphicsObj* obj) override;
  void OnModifyWBObject(uint32_t wbId, int32_t page, const multiwhiteboard::WBGraphicsObj* obj) override;
  void OnRemoveWBObject(uint32_t wbId, int32_t page, uint32_t objId) override;

 private:
  std::shared_ptr<MultiWBOperateDelegate> receiver() const;

  mutable std::mutex mu_;  // guards the weak reference only, never held during a message
  std::weak_ptr<MultiWBOperateDelegate> receiver_;
};

}  // namespace bridge
