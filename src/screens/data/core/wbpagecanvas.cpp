/*
 * Keeps the drawn layers of one whiteboard page in step with the engine's objects and with strokes
 * made by finger or pen. Engine signals are posted to the main thread, where the add, modify and
 * remove handlers update the page data, the map from object id to layer, and the ordered sublayer
 * list together. A full render clears the layers and rebuilds them on a rendering queue, with a
 * generation count turning away results of an older render. Strokes run through touchesBegan,
 * touchesMoved and touchesEnded, which draw locally and hand over the finished object, or erase.
 * Services are reached through links, which may be empty.
 */
#include "screens/data/wbpagecanvas.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "bridge/meetinginsidemanager.h"
#include "bridge/multiwboperateadaptor.h"
#include "bridge/wbconvert.h"
#include "platform/mainloop.h"
#include "services/dataareaservice.h"
#include "services/fileutil.h"
#include "services/peripheralservice.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "screens/data/wbpagegeometry.h"

namespace dataarea {

namespace {

const bridge::Color kBlack{0, 0, 0, 1};

// Exact comparison is enough, since it only has to tell whether the colour was changed, not
// whether two colours look alike.
bool SameColor(const bridge::Color& a, const bridge::Color& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// The index uses the id's decimal text as its key. Sixteen characters hold the ten digits of the
// largest 32-bit value and the terminator.
std::string WBKey(uint32_t wbId) {
  char key[16];
  std::snprintf(key, sizeof key, "%u", wbId);
  return key;
}

const std::string* TextField(const platform::Value::Dictionary& entry, const char* key) {
  auto it = entry.find(key);
  return it == entry.end() ? nullptr : it->second.AsString();
}

// Accepts a number stored as an integer or as a double, cutting off a fraction: 2.9 reads as 2. A
// missing field or another kind of value gives nullopt.
std::optional<int64_t> NumberField(const platform::Value::Dictionary& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  if (const int64_t* n = it->second.AsInteger()) return *n;
  if (const double* d = it->second.AsDouble()) return static_cast<int64_t>(*d);
  return std::nullopt;
}

}  // namespace

// Collects the pictures filed under this whiteboard and page, in index order. Entries with a
// "point" field are passed over, and a malformed entry is skipped without stopping the rest. An
// entry without "fileGuid" is looked for in the root folder itself.
std::vector<std::string> WBPageBackgroundPaths(const platform::Value::Dictionary& index, const std::string& rootFolder,
                                               uint32_t wbId, int32_t pageIndex) {
  std::vector<std::string> paths;
  if (rootFolder.empty()) return paths;
  auto it = index.find(WBKey(wbId));
  if (it == index.end() || it->second.AsList() == nullptr) return paths;
  for (const platform::Value& value : *it->second.AsList()) {
    const platform::Value::Dictionary* entry = value.AsDictionary();
    if (entry == nullptr || entry->count("point") != 0) continue;
    // A missing "fileIndex" is nullopt, which equals no page number, so such an entry is skipped
    // here as well.
    if (NumberField(*entry, "fileIndex") != std::optional<int64_t>(pageIndex)) continue;
    const std::string* name = TextField(*entry, "fileName");
    if (name == nullptr) continue;
    // A GUID or name from the engine or the index never leads out of the
    // whiteboard folder.
    std::string folder = rootFolder;
    if (const std::string* guid = TextField(*entry, "fileGuid")) {
      folder = services::FileUtil::childPath(rootFolder, *guid);
      if (folder.empty()) continue;
    }
    std::string path = services::FileUtil::childPath(folder, *name);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

// Each link looks its service up when called instead of holding on to it, so a canvas can outlast
// the meeting: the links then do nothing or return a fallback value.
WBPageCanvasLinks WBPageCanvasServiceLinks() {
  using services::DataAreaService;
  WBPageCanvasLinks links;
  links.addObject = [](uint32_t wbId, int32_t nPage, bridge::WBGraphicsObj* obj) {
    if (auto service = DataAreaService::current()) {
      if (auto* wb = service->wbOperater()) wb->addObject(wbId, nPage, obj);
    }
  };
  links.delObject = [](uint32_t wbId, int32_t nPage, int32_t objId) {
    if (auto service = DataAreaService::current()) {
      if (auto* wb = service->wbOperater()) wb->delObject(wbId, nPage, objId);
    }
  };
  links.markTool = [] {
    auto service = DataAreaService::current();
    return service ? service->markTool : 0u;
  };
  links.currentPenColor = [] {
    auto service = DataAreaService::current();
    return service ? service->currentPenColor : bridge::Color{30.0 / 255, 30.0 / 255, 30.0 / 255, 1};
  };
  links.isInMaringVc = [] {
    auto service = DataAreaService::current();
    return service && service->isInMaringVc;
  };
  links.layoutShowsData = [] {
    auto room = services::MeetingRoomService::existing();
    return room && room->layoutModel().mainViewLayout.get() != 0;
  };
  links.videoFullScreen = [] {
    auto room = services::MeetingRoomService::existing();
    if (!room) return false;
    const auto& full = room->layoutModel().fullVideoBlockObj.get();
    // A block whose dataID is 0 counts as no full-screen video.
    return full && full->dataID != 0;
  };
  links.localMayMark = [] {
    auto users = services::UsersService::existing();
    auto local = users ? users->localUser() : nullptr;
    return local && (local->isMainSpeaker() || local->enabelMark());
  };
  links.isCanMark = [] {
    auto service = DataAreaService::current();
    return service && service->isCanMark;
  };
  links.activeDataBlockId = []() -> std::optional<uint64_t> {
    auto room = services::MeetingRoomService::existing();
    if (!room) return std::nullopt;
    const auto& active = room->layoutModel().dataActiveBlockObj.get();
    if (!active) return std::nullopt;
    return active->dataID;
  };
  // Reads the flag and clears it in one step, so that onPenPoint sends the notice once and not for
  // each pen point.
  links.takeFirstCanNotMark = [] {
    auto service = DataAreaService::current();
    if (!service || !service->isFirstCanNotMark) return false;
    service->isFirstCanNotMark = false;
    return true;
  };
  links.sendCanNotMark = [] {
    if (auto service = DataAreaService::current()) service->signalCanNotMark.OnNext({});
  };
  links.removePictureCache = [](uint32_t wbId, uint32_t objId) {
    if (auto service = DataAreaService::current()) service->cache().removeObject(wbId, objId);
  };
  links.pictureIndex = [] {
    auto service = DataAreaService::current();
    return service ? service->cache().index() : platform::Value::Dictionary{};
  };
  links.rootFolder = [] { return services::FileUtil::rootFolder(); };
  links.renderOnQueue = [](std::function<void()> op) {
    auto service = DataAreaService::current();
    auto* queue = service ? service->wbRenderingQueue() : nullptr;
    // Outside a meeting's service the page still shows: made right here.
    if (queue != nullptr) {
      queue->addOperation(std::move(op));
    } else {
      op();
    }
  };
  links.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
  links.makeLayer = [](const bridge::WBGraphicsObj& object) {
    // Without a display to ask, a full-HD screen at twice its pixels; the
    // widgets give their own screen (WBPageScreenLinks).
    return MakeWBDrawLayer(object, MakeWBDrawContext(2, 1920, 1080));
  };
  links.localUserId = []() -> std::optional<int64_t> {
    auto local = bridge::MeetingInsideManager::instance()->getLocalUser();
    if (!local) return std::nullopt;
    return static_cast<int64_t>(local->dwUserID);
  };
  return links;
}

// The canvas has to live in a shared_ptr: bindServices() and drawStrokesArrToCanvas() take
// pointers to it from itself, and shared_from_this() throws when no shared_ptr owns the object.
std::shared_ptr<WBPageCanvas> WBPageCanvas::create(WBPageCanvasLinks links) {
  return std::shared_ptr<WBPageCanvas>(new WBPageCanvas(std::move(links)));
}

WBPageCanvas::WBPageCanvas(WBPageCanvasLinks links) : links_(std::move(links)) {
  // Finger strokes take the marking tool bar's colour while it is open,
  // else black; then the pen colour is observed, its present value first,
  // so from here on they take the colour the tool bar holds.
  const bool marking = links_.isInMaringVc && links_.isInMaringVc();
  currentColor_ = marking && links_.currentPenColor ? links_.currentPenColor() : kBlack;
  if (links_.currentPenColor) {
    // Remembered as the colour last seen; currentColor() compares against it to notice a change.
    lastPenColor_ = links_.currentPenColor();
    currentColor_ = lastPenColor_;
  }
}

WBPageCanvas::~WBPageCanvas() {
  // Subscriptions go before the layers, so that no signal starts new work on a canvas being taken
  // apart.
  subscriptions_.clear();
  std::lock_guard<std::recursive_mutex> g(lock_);
  pageData_.reset();
  ++renderGeneration_;
  layerDict_.clear();
  sublayers_.clear();
}

// Must be called after create(), not from the constructor, where weak_from_this() is still empty.
// The subscriptions hold a weak pointer and so do not keep the canvas alive.
void WBPageCanvas::bindServices() {
  std::weak_ptr<WBPageCanvas> weak = weak_from_this();
  auto post = links_.postToMain;
  auto onMain = [weak, post](std::function<void(WBPageCanvas&)> fn) {
    if (!post) return;
    // The weak pointer is locked when the posted work runs, not when it is posted, so work that
    // arrives after the canvas has gone does nothing. The handlers below capture their events by
    // value for the same delay.
    post([weak, fn = std::move(fn)] {
      if (auto self = weak.lock()) fn(*self);
    });
  };
  if (auto service = services::DataAreaService::current()) {
    subscriptions_.push_back(service->signalAddWBObject.Subscribe([onMain](const auto& e) {
      onMain([e](WBPageCanvas& c) { c.OnAddWBObject(std::get<0>(e), std::get<1>(e), std::get<2>(e)); });
    }));
    subscriptions_.push_back(service->signalModifyWBObject.Subscribe([onMain](const auto& e) {
      onMain([e](WBPageCanvas& c) { c.OnModifyWBObject(std::get<0>(e), std::get<1>(e), std::get<2>(e)); });
    }));
    subscriptions_.push_back(service->signalRemoveWBObject.Subscribe([onMain](const auto& e) {
      onMain([e](WBPageCanvas& c) {
        c.OnRemoveWBObject(std::get<0>(e), std::get<1>(e), static_cast<int64_t>(std::get<2>(e)));
      });
    }));
    subscriptions_.push_back(service->signalSetCurPage.Subscribe([onMain](const auto& e) {
      const uint32_t wbId = std::get<0>(e);
      onMain([wbId](WBPageCanvas& c) { c.onSetCurPage(wbId); });
    }));
  }
  const auto& hub = bridge::MeetingInsideManager::instance();
  subscriptions_.push_back(hub->signalUserDataState.Subscribe([onMain](const bridge::insideOnUserDataState& e) {
    onMain([e](WBPageCanvas& c) { c.onUserDataState(e.dwStateUserID, e.bDataState); });
  }));
  subscriptions_.push_back(hub->signalUserWBMarkState.Subscribe([onMain](const bridge::insideOnUserWBMarkState& e) {
    onMain([e](WBPageCanvas& c) { c.onUserMarkState(e.dwStateUserID, e.bWBMarkState); });
  }));
  // The pen kit reports on its own thread; the canvas changes its layers
  // only on the main thread.
  subscriptions_.push_back(services::PeripheralService::sharedInstance()->markSignal.Subscribe(
      [onMain](const services::PenPoint& p) { onMain([p](WBPageCanvas& c) { c.onPenPoint(p); }); }));
}

// The engine counts pages from 1 and pageIndex_ from 0, so nPage 3 matches pageIndex_ 2. Both
// sides are widened to 64 bits so that adding 1 cannot overflow.
bool WBPageCanvas::ThisPage(uint32_t wbId, int32_t nPage) const {
  return wbId == wbid_ && static_cast<int64_t>(nPage) == static_cast<int64_t>(pageIndex_) + 1;
}

// A finished layer is const: when an object changes, a new layer is made and exchanged through
// ReplaceLayer. Null means that the object has nothing to draw.
WBLayerPtr WBPageCanvas::MakeLayer(const bridge::WBGraphicsObj& object) const {
  auto layer = layerWithdrawGraphic(object);
  if (!layer) return nullptr;
  return std::make_shared<const WBDrawLayer>(std::move(*layer));
}

std::optional<WBDrawLayer> WBPageCanvas::layerWithdrawGraphic(const bridge::WBGraphicsObj& object) const {
  if (!links_.makeLayer) return std::nullopt;
  return links_.makeLayer(object);
}

void WBPageCanvas::Changed() {
  if (onLayersChanged) onLayersChanged();
}

void WBPageCanvas::RemoveSublayer(const WBLayerPtr& layer) {
  if (!layer) return;
  // Found by pointer and not by object id, so a newer layer of the same object is not removed by
  // mistake.
  auto it = std::find(sublayers_.begin(), sublayers_.end(), layer);
  if (it != sublayers_.end()) sublayers_.erase(it);
}

// The fresh layer takes the old one's slot, so a modified object keeps its place among the others;
// erasing and appending would move it to the end. Without an old layer it is appended.
void WBPageCanvas::ReplaceLayer(const WBLayerPtr& old, const WBLayerPtr& fresh) {
  auto it = old ? std::find(sublayers_.begin(), sublayers_.end(), old) : sublayers_.end();
  if (it != sublayers_.end()) {
    *it = fresh;
  } else {
    // A full render during a stroke has already taken the old layer away.
    sublayers_.push_back(fresh);
  }
}

void WBPageCanvas::ClearLayers() {
  layerDict_.clear();
  sublayers_.clear();
}

// Null data is allowed and leaves an empty canvas, since the render clears the layers before it
// looks at the data.
void WBPageCanvas::setWbPageData(std::shared_ptr<bridge::WBPageData> data) {
  pageData_ = std::move(data);
  drawStrokesArrToCanvas();
}

// Renders the page anew in three steps: clear everything here, make one layer per object on the
// rendering queue, then add each finished layer on the main thread. The lock is recursive because
// Erase() calls this while holding it.
void WBPageCanvas::drawStrokesArrToCanvas() {
  std::unique_lock<std::recursive_mutex> g(lock_);
  ClearLayers();
  // The open stroke's layer went with the others.
  drawState_ = 0;
  // Raising the count makes work queued by earlier renders stale. This is also why gone_ can be
  // emptied: objects it held back belong to renders that can no longer add anything.
  const uint64_t generation = ++renderGeneration_;
  gone_.clear();
  Changed();
  if (!pageData_ || pageData_->m_graphicsobj_list.empty() || !links_.renderOnQueue) return;
  auto self = shared_from_this();
  // Queued ahead of the objects, because an operation that finds drawState_ at 0 does nothing. The
  // shared self keeps the canvas alive until the queued work is done.
  links_.renderOnQueue([self] { self->drawState_ = 1; });
  for (const WBObjectPtr& object : pageData_->m_graphicsobj_list) {
    if (!object) continue;
    links_.renderOnQueue([self, object, generation] {
      // Tested before the layer is made, to save the work for a page that has been rendered again
      // since.
      if (self->drawState_.load() == 0 || self->renderGeneration_.load() != generation) return;
      WBLayerPtr layer = self->MakeLayer(*object);
      if (!layer || !self->links_.postToMain) return;
      self->links_.postToMain([self, object, layer, generation] {
        // A render that started while this layer was on its way has taken
        // the page over; adding the layer now would show the object twice.
        if (self->renderGeneration_.load() != generation) return;
        // The object left the page while its layer was being made.
        if (self->gone_.count(object) != 0) return;
        self->sublayers_.push_back(layer);
        self->layerDict_[object->m_id] = layer;
        self->Changed();
      });
    });
  }
}

std::vector<std::string> WBPageCanvas::backgroundPicturePaths() const {
  if (!links_.pictureIndex || !links_.rootFolder) return {};
  return WBPageBackgroundPaths(links_.pictureIndex(), links_.rootFolder(), wbid_, pageIndex_);
}

void WBPageCanvas::setStrokeColor(const bridge::Color& color) { currentColor_ = color; }

// Changes members although it is const, since it takes over a new pen colour on the way. A colour
// from setStrokeColor() therefore lasts until the linked pen colour next differs from the one last
// seen.
bridge::Color WBPageCanvas::currentColor() const {
  // The pen colour is observed: a change since the last look is taken over.
  if (links_.currentPenColor) {
    const bridge::Color pen = links_.currentPenColor();
    if (!lastPenColor_ || !SameColor(*lastPenColor_, pen)) {
      lastPenColor_ = pen;
      currentColor_ = pen;
    }
  }
  return currentColor_.value_or(kBlack);
}

void WBPageCanvas::abandonGraphics() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // touchesBegan() starts a stroke with id 0; one that has an id by now is kept.
  if (pencilGraphics_ && pencilGraphics_->m_id != 0) return;
  if (pageData_ && pencilGraphics_) {
    auto& list = pageData_->m_graphicsobj_list;
    list.erase(std::remove(list.begin(), list.end(), WBObjectPtr(pencilGraphics_)), list.end());
  }
  pencilGraphics_.reset();
  // Noted before the layer is released, so that the view is told only when something visible went
  // away.
  const bool had = pencilLayer_ != nullptr;
  RemoveSublayer(pencilLayer_);
  pencilLayer_.reset();
  if (had) Changed();
}

// Drops the open stroke whatever its id is and leaves the page data alone, unlike
// abandonGraphics().
void WBPageCanvas::removeCurrentDraw() {
  if (!pencilGraphics_) return;
  pencilGraphics_.reset();
  RemoveSublayer(pencilLayer_);
  pencilLayer_.reset();
  Changed();
}

void WBPageCanvas::OnAddWBObject(uint32_t wbId, int32_t nPage, const WBObjectPtr& obj) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!obj || !ThisPage(wbId, nPage)) return;
  // An id that already has a layer is ignored, so an object reported twice is not drawn twice.
  if (layerDict_.count(obj->m_id) != 0) return;
  WBLayerPtr layer = MakeLayer(*obj);
  if (!layer) return;
  // The open stroke is recognised by pointer, since its id is still 0. It stays out of the page
  // data and the id map until touchesEnded() files it there.
  if (pencilGraphics_ && obj.get() == pencilGraphics_.get()) {
    pencilLayer_ = layer;
  } else {
    if (!pageData_) pageData_ = std::make_shared<bridge::WBPageData>();
    pageData_->m_graphicsobj_list.push_back(obj);
    layerDict_[obj->m_id] = layer;
  }
  sublayers_.push_back(layer);
  Changed();
}

// Handles two cases: the open stroke, which changes with each move of the finger or pen, and an
// object of the page, found by id. An id that is not on the page is ignored.
void WBPageCanvas::OnModifyWBObject(uint32_t wbId, int32_t nPage, const WBObjectPtr& obj) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!obj || !ThisPage(wbId, nPage)) return;
  if (pencilGraphics_ && obj.get() == pencilGraphics_.get()) {
    WBLayerPtr layer = MakeLayer(*obj);
    if (!layer) return;
    ReplaceLayer(pencilLayer_, layer);
    pencilLayer_ = layer;
    Changed();
    return;
  }
  if (!pageData_) return;
  auto& list = pageData_->m_graphicsobj_list;
  auto it = std::find_if(list.begin(), list.end(), [&](const WBObjectPtr& o) { return o && o->m_id == obj->m_id; });
  if (it == list.end()) return;
  // The replaced object is marked as gone first; a render may still be making its layer, which
  // would otherwise be added beside the new one.
  gone_.insert(*it);
  *it = obj;
  WBLayerPtr layer = MakeLayer(*obj);
  auto reg = layerDict_.find(obj->m_id);
  WBLayerPtr old = reg != layerDict_.end() ? reg->second : nullptr;
  if (layer) {
    ReplaceLayer(old, layer);
    layerDict_[obj->m_id] = layer;
  } else {
    // The new form draws nothing: its old look goes.
    RemoveSublayer(old);
    if (reg != layerDict_.end()) layerDict_.erase(reg);
  }
  Changed();
}

void WBPageCanvas::OnRemoveWBObject(uint32_t wbId, int32_t nPage, int64_t objId) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!pageData_ || !ThisPage(wbId, nPage)) return;
  auto& list = pageData_->m_graphicsobj_list;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const WBObjectPtr& o) { return o && static_cast<int64_t>(o->m_id) == objId; });
  if (it == list.end()) return;
  // The id is copied before the erase, which makes the iterator invalid, because the layer map is
  // searched with it afterwards.
  const uint32_t id = (*it)->m_id;
  // Keeps a layer still being made for this object from being added after the removal.
  gone_.insert(*it);
  list.erase(it);
  auto reg = layerDict_.find(id);
  if (reg != layerDict_.end()) {
    RemoveSublayer(reg->second);
    layerDict_.erase(reg);
  }
  Changed();
}

// While paging scrolls, a finger belongs to the scrolling; otherwise it marks whenever a tool
// other than 0 is armed.
bool WBPageCanvas::fingerTouchesMark(bool pagingScrolls) const {
  return !pagingScrolls && links_.markTool && links_.markTool() != 0;
}

void WBPageCanvas::touchesBegan(WBDrawPoint point, bool isWriteBoard) {
  // One stroke at a time: a second beginning is ignored until the first has ended. An eraser touch
  // sets pencilGraphics_ too, so it holds off new strokes in the same way although it draws
  // nothing.
  if (pencilGraphics_) return;
  const uint32_t tool = links_.markTool ? links_.markTool() : 0;
  auto stroke = std::make_shared<bridge::WBPencilGraphics>();
  stroke->m_point = {bridge::PointText({point.x, point.y})};
  // Strokes from onPenPoint() come this way: they have a fixed width of 3 and draw whatever tool
  // is armed.
  if (isWriteBoard) {
    stroke->m_point_color = links_.currentPenColor ? links_.currentPenColor() : kBlack;
    stroke->m_point_width = 3;
  } else {
    stroke->m_point_color = currentColor();
    // The size is cut to a whole number first, so 3.7 becomes 3, and then narrowed to the object's
    // 8-bit field.
    stroke->m_point_width = static_cast<uint8_t>(static_cast<int>(currentSize_));
  }
  stroke->m_line_style = 0;
  // Type 3 is the number MakeWBDrawLayer pairs with WBPencilGraphics; with another number its cast
  // would fail and the stroke would get no layer.
  stroke->m_obj_type = 3;
  stroke->m_id = 0;
  // Must be set before OnAddWBObject(), which compares pointers to know the open stroke. Otherwise
  // the stroke would be filed in the page data under id 0.
  pencilGraphics_ = stroke;
  if (tool == 1 || isWriteBoard) {
    OnAddWBObject(wbid_, pageIndex_ + 1, pencilGraphics_);
  } else {
    eraserArr_.push_back(point);
  }
}

void WBPageCanvas::touchesMoved(WBDrawPoint point, bool isWriteBoard) {
  const uint32_t tool = links_.markTool ? links_.markTool() : 0;
  if (tool == 1 || isWriteBoard) {
    if (!pencilGraphics_) return;
    // The layer is rebuilt from all points on each move, because a new point also bends the span
    // of the curve before it.
    pencilGraphics_->m_point.push_back(bridge::PointText({point.x, point.y}));
    OnModifyWBObject(wbid_, pageIndex_ + 1, pencilGraphics_);
  } else {
    eraserArr_.push_back(point);
  }
}

void WBPageCanvas::touchesEnded(bool isWriteBoard) {
  const uint32_t tool = links_.markTool ? links_.markTool() : 0;
  if (tool == 1 || isWriteBoard) {
    if (!pencilGraphics_) return;
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The engine gets the stroke before it is filed, so the map below uses the id the object has
    // after this call. Once that id is in the map, OnAddWBObject() ignores a later report of the
    // same id.
    if (links_.addObject) links_.addObject(wbid_, pageIndex_ + 1, pencilGraphics_.get());
    if (!pageData_) pageData_ = std::make_shared<bridge::WBPageData>();
    pageData_->m_graphicsobj_list.push_back(pencilGraphics_);
    if (pencilLayer_) layerDict_[pencilGraphics_->m_id] = pencilLayer_;
  } else {
    Erase();
  }
  // The stroke's layer stays on the canvas.
  pencilLayer_.reset();
  pencilGraphics_.reset();
}

// Deletes the objects touched by the collected eraser points, in the engine as well as on the
// canvas. Hits are first gathered in abandonedGraphicsArr_ and taken off the list afterwards,
// because erasing inside the loop would invalidate its iterator.
void WBPageCanvas::Erase() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const std::vector<WBDrawPoint> eraser = std::move(eraserArr_);
  // A moved-from vector is valid but its content is unspecified, so it is cleared before the next
  // eraser touch adds points.
  eraserArr_.clear();
  abandonedGraphicsArr_.clear();
  if (!pageData_) return;
  bool changed = false;
  for (const WBObjectPtr& object : pageData_->m_graphicsobj_list) {
    if (!object || !WBEraserHits(*object, eraser)) continue;
    if (links_.delObject) links_.delObject(wbid_, pageIndex_ + 1, static_cast<int32_t>(object->m_id));
    auto reg = layerDict_.find(object->m_id);
    if (reg != layerDict_.end()) {
      RemoveSublayer(reg->second);
      layerDict_.erase(reg);
    }
    abandonedGraphicsArr_.push_back(object);
    gone_.insert(object);
    // Type 10 is a picture, which has cached data to drop besides its layer.
    if (object->m_obj_type == 10 && links_.removePictureCache) links_.removePictureCache(wbid_, object->m_id);
    changed = true;
  }
  auto& list = pageData_->m_graphicsobj_list;
  for (const WBObjectPtr& gone : abandonedGraphicsArr_) {
    auto it = std::find(list.begin(), list.end(), gone);
    if (it != list.end()) list.erase(it);
  }
  abandonedGraphicsArr_.clear();
  if (changed) Changed();
  // Differing counts mean that layers and objects are out of step, for example while a render is
  // still bringing layers in, so the page is rendered again from its data.
  if (sublayers_.size() != list.size()) drawStrokesArrToCanvas();
}

void WBPageCanvas::onUserDataState(int64_t userId, uint8_t dataState) {
  const auto local = links_.localUserId ? links_.localUserId() : std::nullopt;
  const bool isLocal = local && *local == userId;
  // Gives up the open stroke in two cases: the local user's state is something other than 2, or
  // another user's state is 2. The local user at 2 and another user at 0 both leave the stroke
  // alone.
  if (isLocal != (dataState == 2)) abandonGraphics();
}

void WBPageCanvas::onUserMarkState(int64_t userId, uint8_t markState) {
  const auto local = links_.localUserId ? links_.localUserId() : std::nullopt;
  if (local && *local == userId && markState == 0) abandonGraphics();
}

void WBPageCanvas::onSetCurPage(uint32_t wbId) {
  if (wbId == wbid_) abandonGraphics();
}

// Lets a pen point through only if the data view is showing, no video fills the screen, the user
// may mark, and this whiteboard is the active block. A missing link counts as a refusal, except
// for videoFullScreen, whose absence means no video.
void WBPageCanvas::onPenPoint(const services::PenPoint& point) {
  if (point.state < 1 || point.state > 3) return;
  if (!links_.layoutShowsData || !links_.layoutShowsData()) return;
  if (links_.videoFullScreen && links_.videoFullScreen()) return;
  if (!links_.localMayMark || !links_.localMayMark()) return;
  if (!links_.isCanMark || !links_.isCanMark()) return;
  const auto active = links_.activeDataBlockId ? links_.activeDataBlockId() : std::nullopt;
  if (!active || *active != wbid_) return;
  // On a turned page the pen does not draw. The calls are chained so that the flag is taken first
  // and the notice goes out only if it was still set.
  if (angle_ != 0) {
    if (links_.takeFirstCanNotMark && links_.takeFirstCanNotMark() && links_.sendCanNotMark) links_.sendCanNotMark();
    return;
  }
  const WBDrawPoint at{point.x, point.y};
  // States 1, 2 and 3 are beginning, move and end of a stroke. Passing true makes it draw even
  // when no tool is armed.
  if (point.state == 1) touchesBegan(at, true);
  if (point.state == 2) touchesMoved(at, true);
  if (point.state == 3) touchesEnded(true);
}

}  // namespace dataarea
