/*
 * Carries the app's whiteboard commands to one engine whiteboard that all adaptors share.
 * Constructing an adaptor sets the receiver of the shared callback object and creates the
 * whiteboard if none is stored. Each command then asks whiteBoard() for the pointer, which is
 * checked against the current holder every time, and does nothing or returns a fixed "no
 * whiteboard" value when it is gone. Arguments are converted to engine types on the way, and added
 * or modified objects pass into the engine's ownership. Page-turn listeners are kept apart, under
 * their own lock.
 */
#include "bridge/multiwboperateadaptor.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "bridge/areaconvert.h"
#include "bridge/wbconvert.h"
#include "conference/confdatacontainer.h"

namespace bridge {

namespace mw = multiwhiteboard;

namespace {

// Shared by every adaptor; touched on the main thread only.
struct SharedWhiteBoard {
  mw::IWMultiWhiteBoard* whiteBoard = nullptr;  // not owned
  // Must outlive the whiteboard's use of it, since the whiteboard is given the bare pointer at
  // creation.
  std::unique_ptr<CMultiWBNotifyAdaptor> notify;
  // When empty, the conference container creates the whiteboard.
  MultiWBOperateAdaptor::WhiteBoardFactory factory;
  // Tells which whiteboard is held now; whiteBoard() prefers it to the container.
  MultiWBOperateAdaptor::CurrentWhiteBoard current;
};

SharedWhiteBoard& Shared() {
  static SharedWhiteBoard shared;
  return shared;
}

mw::IWMultiWhiteBoard* CreateWhiteBoard(mw::IMultiWhiteBoardNotify* notify) {
  if (Shared().factory) return Shared().factory(notify);
  return CConfDataContainer::GetInstance()->CreateWhiteBoard(notify);
}

constexpr int64_t kNoWhiteBoard = -1;
// Answer of the two open methods when there is no whiteboard; a null file list item gives 0
// instead.
constexpr uint32_t kNoWhiteBoardId = 0xFFFFFFFFu;

// The engine object a modification is sent as. The fields carried are
// those of the point and line levels, so only the line kinds (types 1 to 4
// and 12) get their own class, which the engine needs to copy them; for
// the other kinds a plain line object makes the engine change nothing
// rather than reset the fields the app object does not carry.
std::unique_ptr<mw::WBLineGraphics> ModifiedObjectOfType(uint32_t type) {
  // Type 3 gets a pencil object. Type 12 needs no case of its own, as the plain line object below
  // is already its class, and type 5, a rectangle, gets that same object.
  if (type >= mw::kWBTypeBeeLine && type <= mw::kWBTypeMaskPencil) {
    std::unique_ptr<mw::WBGraphicsObj> made(mw::CreateGraphicsObj(type));
    if (auto* line = mw::GraphicsCast<mw::WBLineGraphics>(made.get())) {
      // Ownership moves only after the cast has succeeded; on a failed cast, made still frees the
      // object and the plain line object is used.
      made.release();
      return std::unique_ptr<mw::WBLineGraphics>(line);
    }
  }
  return std::make_unique<mw::WBLineGraphics>();
}

}  // namespace

// The factory matters when a whiteboard is next created, so it must be set before the first
// adaptor is built; the current function counts from the next whiteBoard() call.
void MultiWBOperateAdaptor::setWhiteBoardFactory(WhiteBoardFactory factory, CurrentWhiteBoard current) {
  Shared().factory = std::move(factory);
  Shared().current = std::move(current);
}

mw::IWMultiWhiteBoard* MultiWBOperateAdaptor::whiteBoard() {
  SharedWhiteBoard& shared = Shared();
  if (shared.whiteBoard == nullptr) return nullptr;
  // Leaving the room frees the container's whiteboard while adaptors live
  // on: one no longer held is forgotten rather than called.
  mw::IWMultiWhiteBoard* held = nullptr;
  if (shared.current) {
    held = shared.current();
  } else if (!shared.factory) {
    held = CConfDataContainer::GetInstance()->GetWhiteBoard();
  } else {
    // With a factory but no current function there is nothing to compare with, so the stored
    // pointer is taken as still held.
    held = shared.whiteBoard;
  }
  // A different whiteboard in the holder is not taken over: the stored pointer is dropped and the
  // caller gets null, as when nothing is held.
  if (held != shared.whiteBoard) shared.whiteBoard = nullptr;
  return shared.whiteBoard;
}

MultiWBOperateAdaptor::MultiWBOperateAdaptor(std::weak_ptr<MultiWBOperateDelegate> receiver) {
  SharedWhiteBoard& shared = Shared();
  if (shared.notify == nullptr) shared.notify = std::make_unique<CMultiWBNotifyAdaptor>();
  // The receiver is set before the whiteboard is created, so a callback sent during creation
  // already finds it. A later adaptor takes over as receiver for the same whiteboard.
  shared.notify->setReceiver(std::move(receiver));
  if (shared.whiteBoard == nullptr) shared.whiteBoard = CreateWhiteBoard(shared.notify.get());
}

MultiWBOperateAdaptor::~MultiWBOperateAdaptor() {
  SharedWhiteBoard& shared = Shared();
  // The whiteboard keeps the callback object until it is destroyed: stopping
  // it first means no callback can arrive on a deleted object.
  if (whiteBoard() != nullptr && shared.notify != nullptr) shared.whiteBoard->Destroy();
  // Both shared pointers are cleared so that the next adaptor builds a new callback object and a
  // new whiteboard.
  shared.whiteBoard = nullptr;
  shared.notify.reset();
  std::fprintf(stderr, "MultiWBOperateAdaptor: released, whiteboard callbacks detached\n");
}

void MultiWBOperateAdaptor::destroy() {
  if (auto* wb = whiteBoard()) wb->Destroy();
}

int64_t MultiWBOperateAdaptor::setAccessMode(uint32_t mode) {
  auto* wb = whiteBoard();
  return wb != nullptr ? static_cast<int64_t>(wb->SetAccessMode(mode)) : kNoWhiteBoard;
}

void MultiWBOperateAdaptor::SetWBFolder(const std::string& path) {
  if (auto* wb = whiteBoard()) wb->SetWBFolder(path.c_str());
}

void MultiWBOperateAdaptor::setConvertDocOutType(int32_t type) {
  if (auto* wb = whiteBoard()) wb->SetDefaultConvertDocOutType(static_cast<uint32_t>(type));
}

int64_t MultiWBOperateAdaptor::setParentGuid(const std::string& guidText) {
  auto* wb = whiteBoard();
  if (wb == nullptr) return kNoWhiteBoard;
  // Zeroed first, so the engine is handed defined bytes even if the converter writes nothing.
  GUID guid{};
  ToEngineGuid(&guidText, &guid);
  return static_cast<int64_t>(wb->SetParentGuid(&guid));
}

void MultiWBOperateAdaptor::setDefaultDownloadPageCount(int32_t count) {
  if (auto* wb = whiteBoard()) wb->SetDefaultDownloadPageCount(static_cast<uint32_t>(count));
}

int32_t MultiWBOperateAdaptor::getCount() {
  auto* wb = whiteBoard();
  return wb != nullptr ? static_cast<int32_t>(wb->GetCount()) : static_cast<int32_t>(kNoWhiteBoard);
}

uint32_t MultiWBOperateAdaptor::openWithFilePath(const std::string& path, WBSizeValue size, uint32_t length) {
  auto* wb = whiteBoard();
  if (wb == nullptr) return kNoWhiteBoardId;
  // Width comes first, then height. Fractions are cut, so 1024.9 by 768.2 opens as 1024 by 768,
  // and NaN gives 0.
  const uint32_t pair[2] = {static_cast<uint32_t>(TruncateCoordinate(size.width)),
                            static_cast<uint32_t>(TruncateCoordinate(size.height))};
  return wb->Open(path.c_str(), pair, length);
}

uint32_t MultiWBOperateAdaptor::openWithFileListItem(const FileListItemObj* item) {
  auto* wb = whiteBoard();
  if (wb == nullptr) return kNoWhiteBoardId;
  if (item == nullptr) return 0;
  // Lent to the engine for the length of the call and freed on return, unlike the objects
  // addObject and modifyObject give away.
  auto record = std::make_unique<FileListItem>();
  ToEngineFileListItem(item, record.get());
  return wb->Open(record.get());
}

void MultiWBOperateAdaptor::closeAll() {
  if (auto* wb = whiteBoard()) wb->Clear();
}

void MultiWBOperateAdaptor::close(uint32_t wbId) {
  if (auto* wb = whiteBoard()) wb->Close(wbId);
}

void MultiWBOperateAdaptor::uploadDocument(uint32_t wbId, bool isSaveInServer) {
  if (auto* wb = whiteBoard()) wb->UploadDocument(wbId, isSaveInServer ? 1 : 0);
}

void MultiWBOperateAdaptor::SetBkColorIndex(uint32_t wbId, int32_t nBkColor) {
  if (auto* wb = whiteBoard()) wb->SetBkColorIndex(wbId, nBkColor);
}

namespace {
std::mutex& PageTurnLock() {
  static std::mutex lock;
  return lock;
}
// Hold PageTurnLock for as long as the returned map is in use. It is ordered by id, so listeners
// are called in the order they were added.
std::map<uint64_t, MultiWBOperateAdaptor::PageTurnListener>& PageTurnListeners() {
  static std::map<uint64_t, MultiWBOperateAdaptor::PageTurnListener> listeners;
  return listeners;
}
}  // namespace

uint64_t MultiWBOperateAdaptor::addPageTurnListener(PageTurnListener listener) {
  static uint64_t next = 0;
  std::lock_guard<std::mutex> g(PageTurnLock());
  // Ids start at 1 and are not used again after removal, so removing an old id cannot hit a newer
  // listener. The counter is changed and read under the lock.
  PageTurnListeners()[++next] = std::move(listener);
  return next;
}

void MultiWBOperateAdaptor::removePageTurnListener(uint64_t id) {
  std::lock_guard<std::mutex> g(PageTurnLock());
  PageTurnListeners().erase(id);
}

// Listeners hear of page turns asked for here, on the calling thread, even when there is no
// whiteboard; turns reported by the engine go to the receiver's OnSetCurPage instead.
void MultiWBOperateAdaptor::setCurPage(uint32_t wbId, int32_t nPage) {
  if (auto* wb = whiteBoard()) wb->SetCurPage(wbId, nPage);
  // Copied first: a listener may add or remove listeners.
  std::vector<PageTurnListener> listeners;
  {
    std::lock_guard<std::mutex> g(PageTurnLock());
    for (const auto& [id, listener] : PageTurnListeners()) listeners.push_back(listener);
  }
  // The lock is free by now, since a listener calling addPageTurnListener would otherwise block on
  // it. A listener removed after the copy was made can still get this one call.
  for (const PageTurnListener& listener : listeners)
    if (listener) listener(wbId, nPage);
}

void MultiWBOperateAdaptor::setCurZoom(uint32_t wbId, int32_t nZoom) {
  if (auto* wb = whiteBoard()) wb->SetCurZoom(wbId, nZoom);
}

void MultiWBOperateAdaptor::setRotateAngle(uint32_t wbId, int64_t emAgl) {
  if (auto* wb = whiteBoard()) wb->SetRotateAngle(wbId, static_cast<uint32_t>(emAgl));
}

void MultiWBOperateAdaptor::setScroll(uint32_t wbId, WBPointValue wbScroll) {
  auto* wb = whiteBoard();
  if (wb == nullptr) return;
  // Cut toward zero, not rounded down: (-5.7, 12.9) scrolls to (-5, 12).
  const mw::WBPoint pt{TruncateCoordinate(wbScroll.x), TruncateCoordinate(wbScroll.y)};
  wb->SetScroll(wbId, &pt);
}

void MultiWBOperateAdaptor::setActive(uint32_t wbId, bool bActive) {
  if (auto* wb = whiteBoard()) wb->SetActive(wbId, bActive ? 1 : 0);
}

void MultiWBOperateAdaptor::setIndicator(uint32_t wbId, WBPointValue pt) {
  if (auto* wb = whiteBoard()) wb->SetIndicator(wbId, mw::WBPoint{TruncateCoordinate(pt.x), TruncateCoordinate(pt.y)});
}

void MultiWBOperateAdaptor::addObject(uint32_t wbId, int32_t nPage, WBGraphicsObj* obj) {
  auto* wb = whiteBoard();
  if (wb == nullptr || obj == nullptr) return;
  auto engineObj = std::make_unique<mw::WBLineGraphics>();
  ToEngineWBLineObject(obj, engineObj.get());
  // The conversion leaves the engine object's own id alone, so the app object learns it here and
  // can name the object in later modify and delete calls. It must be read before release() gives
  // the object away.
  obj->m_id = engineObj->id;
  wb->AddObject(wbId, nPage, engineObj.release());  // the engine owns it from here
}

void MultiWBOperateAdaptor::modifyObject(uint32_t wbId, int32_t nPage, const WBGraphicsObj* obj) {
  auto* wb = whiteBoard();
  if (wb == nullptr || obj == nullptr) return;
  auto engineObj = ModifiedObjectOfType(ToEngineWBObjectType(obj->m_obj_type));
  ToEngineWBLineObject(obj, engineObj.get());
  // Set by hand because the conversion does not carry the id; without it the engine object would
  // keep the id it was created with, not that of the object to change.
  engineObj->id = obj->m_id;
  wb->ModifyObject(wbId, nPage, engineObj.release());  // the engine owns it from here
}

void MultiWBOperateAdaptor::delObject(uint32_t wbId, int32_t nPage, int32_t dwObjID) {
  // The signed id keeps its bits: -16 becomes 0xFFFFFFF0, so ids in the upper half of the range
  // still match.
  if (auto* wb = whiteBoard()) wb->DelObject(wbId, nPage, static_cast<uint32_t>(dwObjID));
}

}  // namespace bridge
