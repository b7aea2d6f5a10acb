/*
 * Passes a whiteboard engine's callbacks on to a receiver that is held weakly, so the adaptor does
 * not keep it alive. Each callback takes a strong reference through receiver(), turns its
 * arguments into the app's types and calls the receiver on the thread it came in on. With no
 * receiver left it ends there, and addWB answers false. The reference is the state the callbacks
 * share; the mutex guards its replacement and reading, not the calls made through it.
 */
#include "bridge/multiwbnotifyadaptor.h"

#include <utility>

#include "bridge/wbconvert.h"
#include "multiwhiteboard/wbxmldoc.h"

namespace bridge {

namespace mw = multiwhiteboard;

namespace {

// The converter's answer is not looked at: out starts empty, so a null name or one with the bytes
// FF FE reaches the receiver as an empty string and the callback still goes out.
std::string TextOf(const char* text) {
  std::string out;
  ToAppString(text, &out);
  return out;
}

// A missing GUID gives an empty text.
std::string GuidOf(const GUID* guid) { return guid != nullptr ? GuidText(*guid) : std::string(); }

WBPointValue PointOf(const mw::WBPoint& pt) { return WBPointValue{static_cast<double>(pt.x), static_cast<double>(pt.y)}; }

}  // namespace

// A callback on another thread sees either the old receiver or the new one. One that has already
// taken its strong reference still finishes on the old receiver, even after this returns.
void CMultiWBNotifyAdaptor::setReceiver(std::weak_ptr<MultiWBOperateDelegate> receiver) {
  std::lock_guard<std::mutex> guard(mu_);
  receiver_ = std::move(receiver);
}

// The lock ends before the caller uses the result, so a receiver may call setReceiver from inside
// a callback without a deadlock. The strong reference keeps the receiver alive until the callback
// ends, even if the app lets go of it meanwhile.
std::shared_ptr<MultiWBOperateDelegate> CMultiWBNotifyAdaptor::receiver() const {
  std::lock_guard<std::mutex> guard(mu_);
  return receiver_.lock();
}

void CMultiWBNotifyAdaptor::OnConnectFail() {
  if (auto r = receiver()) r->OnConnectFail();
}

// The code is handed on as signed, so 0xFFFFFFFF arrives as -1; OnLogout passes its reason on
// unsigned.
void CMultiWBNotifyAdaptor::OnLoginRep(uint32_t result) {
  if (auto r = receiver()) r->OnLoginRep(static_cast<int32_t>(result));
}

void CMultiWBNotifyAdaptor::OnLogout(uint32_t reason) {
  if (auto r = receiver()) r->OnLogout(reason);
}

void CMultiWBNotifyAdaptor::OnGetDocRep() {
  if (auto r = receiver()) r->OnGetDocRep();
}

void CMultiWBNotifyAdaptor::OnCloseAllWB() {
  if (auto r = receiver()) r->OnCloseAllWB();
}

// The one callback here with an answer: it must wait for the receiver's own true or false.
bool CMultiWBNotifyAdaptor::addWB(uint32_t wbId, const char* name, uint32_t docType) {
  auto r = receiver();
  if (r == nullptr) return false;
  return r->OnAddWB(wbId, TextOf(name), static_cast<int32_t>(docType));
}

void CMultiWBNotifyAdaptor::OnInitWB(uint32_t wbId, const mw::WBItemData* data) {
  auto r = receiver();
  if (r == nullptr || data == nullptr) return;
  // The receiver gets a record of its own, filled before the call, and does not see the engine's.
  auto converted = std::make_shared<WBData>();
  ToAppWBData(*data, converted.get());
  r->OnInitWB(wbId, std::move(converted));
}

void CMultiWBNotifyAdaptor::OnWBReady(uint32_t wbId) {
  if (auto r = receiver()) r->OnWBReady(wbId);
}

void CMultiWBNotifyAdaptor::OnActiveWB(uint32_t wbId) {
  if (auto r = receiver()) r->OnActiveWB(wbId);
}

void CMultiWBNotifyAdaptor::OnCloseWB(uint32_t wbId) {
  if (auto r = receiver()) r->OnCloseWB(wbId);
}

void CMultiWBNotifyAdaptor::OnSetTotalPage(uint32_t wbId, uint32_t totalPages) {
  if (auto r = receiver()) r->OnSetTotalPage(wbId, static_cast<int32_t>(totalPages));
}

void CMultiWBNotifyAdaptor::OnSetScrollPosition(uint32_t wbId, mw::WBPoint pt) {
  auto r = receiver();
  if (r == nullptr) return;
  std::string text;
  // The point goes through its text form: (-5, 12) becomes "{-5, 12}" and is read back as (-5.0,
  // 12.0).
  ToAppPointText(pt, &text);
  r->OnSetScrollPosition(wbId, PointFromText(text));
}

// The engine's message thread is not held up here: the colours go out at
// once.
void CMultiWBNotifyAdaptor::OnSetWBBkColor(uint32_t wbId, uint32_t colorIndex, uint32_t color) {
  auto r = receiver();
  if (r == nullptr) return;
  // An index outside the table has no colour of its own: the value's
  // colour stands for it.
  uint32_t indexed = color;
  // indexed must already hold color here. Index 9 is outside the table, so with 0x00FF0000 the
  // receiver gets blue, (0, 0, 1), for both colours.
  mw::GetColorByIndex(static_cast<int32_t>(colorIndex), &indexed);
  r->OnSetWBBkColor(wbId, ToAppColor(indexed), ToAppColor(color));
}

void CMultiWBNotifyAdaptor::OnSetCurZoom(uint32_t wbId, int32_t zoom) {
  if (auto r = receiver()) r->OnSetCurZoom(wbId, zoom);
}

void CMultiWBNotifyAdaptor::OnSetRotateAngle(uint32_t wbId, int32_t angle) {
  if (auto r = receiver()) r->OnSetRotateAngle(wbId, angle);
}

void CMultiWBNotifyAdaptor::OnSetCurPage(uint32_t wbId, int32_t page) {
  if (auto r = receiver()) r->OnSetCurPage(wbId, page);
}

void CMultiWBNotifyAdaptor::OnMessage(uint32_t wbId, int32_t page, const char* text) {
  if (auto r = receiver()) r->OnMessage(wbId, page, TextOf(text));
}

void CMultiWBNotifyAdaptor::OnAction(uint32_t wbId, const char* name) {
  if (auto r = receiver()) r->OnAction(wbId, TextOf(name));
}

void CMultiWBNotifyAdaptor::OnSetIndicator(uint32_t wbId, mw::WBPoint pt) {
  if (auto r = receiver()) r->OnSetIndicator(wbId, PointOf(pt));
}

void CMultiWBNotifyAdaptor::OnWillRecvFile(uint32_t wbId, const GUID* fileGuid) {
  if (auto r = receiver()) r->OnWillRecvFile(wbId, GuidOf(fileGuid));
}

void CMultiWBNotifyAdaptor::OnRecvFileProgress(uint32_t wbId, const GUID* fileGuid, int32_t percent) {
  if (auto r = receiver()) r->OnRecvFileProgress(wbId, GuidOf(fileGuid), percent);
}

void CMultiWBNotifyAdaptor::OnRecvSubFileComplete(uint32_t wbId, const GUID* fileGuid, uint32_t subFileIndex,
                                                  const mw::WBPictureGraphics* background) {
  auto r = receiver();
  if (r == nullptr) return;
  // Stays null when the engine sends no background; the callback goes out all the same.
  std::shared_ptr<WBPictureGraphics> pic;
  if (background != nullptr) {
    pic = std::make_shared<WBPictureGraphics>();
    ToAppWBReceivedPicture(fileGuid != nullptr ? *fileGuid : GUID{}, *background, pic.get());
    // The converter takes a GUID by reference, so an empty one stood in for the missing one. Its
    // text is removed again, so that the picture agrees with the empty text GuidOf gives below.
    if (fileGuid == nullptr) pic->m_file_guid.clear();
  }
  r->OnRecvSubFileComplete(wbId, GuidOf(fileGuid), subFileIndex, std::move(pic));
}

void CMultiWBNotifyAdaptor::OnRecvFileComplete(uint32_t wbId, const GUID* fileGuid) {
  if (auto r = receiver()) r->OnRecvFileComplete(wbId, GuidOf(fileGuid));
}

void CMultiWBNotifyAdaptor::OnStopRecvFile(uint32_t wbId, const GUID* fileGuid) {
  if (auto r = receiver()) r->OnStopRecvFile(wbId, GuidOf(fileGuid));
}

void CMultiWBNotifyAdaptor::OnCanSendFile(uint32_t wbId, const GUID* fileGuid) {
  if (auto r = receiver()) r->OnCanSendFile(wbId, GuidOf(fileGuid));
}

void CMultiWBNotifyAdaptor::OnSendFileProgress(uint32_t wbId, const GUID* fileGuid, int32_t percent) {
  if (auto r = receiver()) r->OnSendFileProgress(wbId, GuidOf(fileGuid), percent);
}

void CMultiWBNotifyAdaptor::OnSendFileComplete(uint32_t wbId, const GUID* fileGuid) {
  if (auto r = receiver()) r->OnSendFileComplete(wbId, GuidOf(fileGuid));
}

void CMultiWBNotifyAdaptor::OnWBFileConvertProgress(uint32_t wbId, int32_t percent) {
  if (auto r = receiver()) r->OnWBFileConvertProgress(wbId, percent);
}

void CMultiWBNotifyAdaptor::OnWBFileConvertComplete(uint32_t wbId) {
  if (auto r = receiver()) r->OnWBFileConvertComplete(wbId);
}

void CMultiWBNotifyAdaptor::OnAddWBObject(uint32_t wbId, int32_t page, const mw::WBGraphicsObj* obj) {
  auto r = receiver();
  if (r == nullptr) return;
  // An object that cannot be converted, such as one of type 14 or a null one, sends no callback at
  // all rather than a null object.
  if (auto made = NewAppWBObject(obj)) r->OnAddWBObject(wbId, page, std::move(made));
}

void CMultiWBNotifyAdaptor::OnModifyWBObject(uint32_t wbId, int32_t page, const mw::WBGraphicsObj* obj) {
  auto r = receiver();
  if (r == nullptr) return;
  if (auto made = NewAppWBObject(obj)) r->OnModifyWBObject(wbId, page, std::move(made));
}

// The id stays unsigned on its way to the receiver: 0xFFFFFFF0 arrives as 4294967280.
void CMultiWBNotifyAdaptor::OnRemoveWBObject(uint32_t wbId, int32_t page, uint32_t objId) {
  if (auto r = receiver()) r->OnRemoveWBObject(wbId, page, objId);
}

}  // namespace bridge
