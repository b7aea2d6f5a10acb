#pragma once
// The canvas of one whiteboard page, without a display: the page's object
// list and the layers drawn for it (one drawing layer per object, stacked
// in list order), kept in step with the objects other participants add,
// change and remove; the local user's strokes (mouse, touch or smart pen)
// turned into pencil objects sent to the whiteboard; the eraser's path
// turned into deletions.
//
// Coordinates are the page's: a point given to the touch operations is a
// point of the page. The widget paints sublayers() in order over the
// page's background picture and calls the operations below from its input.
//
// Threads: every operation runs on the main thread. A full render makes
// the layers on the rendering queue (one operation at a time) and hands
// each to the main thread. The canvas is its own (recursive) lock around
// the render's start, the object events, abandonGraphics and the end of a
// stroke or erase.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/wbobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/value.h"
#include "screens/data/wbgraphicsdraw.h"

namespace services {
struct PenPoint;
}

namespace dataarea {

// The text key of the hint sent on the data area's can-not-mark signal when
// the smart pen writes on a turned page (the data area shows its text).
inline constexpr const char* kDeviceCanNotMarkKey = "DeviceCanNotMark";

using WBLayerPtr = std::shared_ptr<const WBDrawLayer>;
using WBObjectPtr = std::shared_ptr<bridge::WBGraphicsObj>;

// What the canvas reaches outside itself. WBPageCanvasServiceLinks() fills
// every slot from the meeting's services; tests put their own in.
struct WBPageCanvasLinks {
  // The whiteboard operations: addObject writes the engine's id into the
  // object; delObject removes an object by id. Pages count from 1.
  std::function<void(uint32_t wbId, int32_t nPage, bridge::WBGraphicsObj* obj)> addObject;
  std::function<void(uint32_t wbId, int32_t nPage, int32_t objId)> delObject;
  // The marking state: 0 no tool, 1 pen, 2 eraser; the pen colour; the
  // marking tool bar is open.
  std::function<uint32_t()> markTool;
  std::function<bridge::Color()> currentPenColor;
  std::function<bool()> isInMaringVc;
  // The smart pen's checks, in the order they are made: the room layout
  // shows the data area; a video block is full screen; the local user
  // presents or may mark; the data area allows marking; the active data
  // block's id.
  std::function<bool()> layoutShowsData;
  std::function<bool()> videoFullScreen;
  std::function<bool()> localMayMark;
  std::function<bool()> isCanMark;
  std::function<std::optional<uint64_t>()> activeDataBlockId;
  // Answers whether the cannot-mark hint is still due for the active block
  // and clears it; sends the hint.
  std::function<bool()> takeFirstCanNotMark;
  std::function<void()> sendCanNotMark;
  // Forgets a picture object's cached file and its index entries.
  std::function<void(uint32_t wbId, uint32_t objId)> removePictureCache;
  // The picture cache index ("wbFileDictionary") and the whiteboard folder
  // (empty when there is none).
  std::function<platform::Value::Dictionary()> pictureIndex;
  std::function<std::string()> rootFolder;
  // The rendering queue, and the hand-over to the main thread.
  std::function<void(std::function<void()>)> renderOnQueue;
  std::function<void(std::function<void()>)> postToMain;
  // The layer of an object (see MakeWBDrawLayer); runs on the queue too.
  std::function<std::optional<WBDrawLayer>(const bridge::WBGraphicsObj&)> makeLayer;
  // The local user's room id.
  std::function<std::optional<int64_t>()> localUserId;
};

// The links of the running meeting: the data-area service (its whiteboard
// operations, marking state, rendering queue and picture cache), the room
// layout, the user list and the main loop.
WBPageCanvasLinks WBPageCanvasServiceLinks();

// The background pictures of a page in the picture cache index: for each
// entry of the whiteboard (key "%u") without "point" and with "fileIndex"
// equal to the page, its file in the whiteboard folder (the "fileGuid"
// folder when the entry names one), in index order. Entries whose names
// would lead outside the folder are left out.
std::vector<std::string> WBPageBackgroundPaths(const platform::Value::Dictionary& index, const std::string& rootFolder,
                                               uint32_t wbId, int32_t pageIndex);

class WBPageCanvas : public std::enable_shared_from_this<WBPageCanvas> {
 public:
  static std::shared_ptr<WBPageCanvas> create(WBPageCanvasLinks links);
  // Clears the page (layers and registrations) and ends the subscriptions.
  ~WBPageCanvas();
  WBPageCanvas(const WBPageCanvas&) = delete;
  WBPageCanvas& operator=(const WBPageCanvas&) = delete;

  // Subscribes to the meeting's services (object events of this page, the
  // page turns of its whiteboard, presenter and marking changes, the smart
  // pen's points), each held weakly and applied on the main thread.
  void bindServices();

  uint32_t wbid() const { return wbid_; }
  void setWbid(uint32_t wbId) { wbid_ = wbId; }
  int32_t pageIndex() const { return pageIndex_; }
  void setPageIndex(int32_t index) { pageIndex_ = index; }
  int32_t angle() const { return angle_; }
  void setAngle(int32_t angle) { angle_ = angle; }
  const std::shared_ptr<bridge::WBPageData>& wbPageData() const { return pageData_; }
  // Stores the page and renders all its objects anew.
  void setWbPageData(std::shared_ptr<bridge::WBPageData> data);

  // The full render: every layer goes, then the objects' layers are made
  // on the rendering queue and added in list order.
  void drawStrokesArrToCanvas();
  // The page's background candidates (WBPageBackgroundPaths); the last one
  // that reads wins.
  std::vector<std::string> backgroundPicturePaths() const;
  std::optional<WBDrawLayer> layerWithdrawGraphic(const bridge::WBGraphicsObj& object) const;

  // The colour of finger strokes; the pen colour is taken over on each
  // change of the data area's pen colour.
  void setStrokeColor(const bridge::Color& color);
  bridge::Color currentColor() const;
  float currentSize() const { return currentSize_; }

  // Drops an unsent stroke (and its layer).
  void abandonGraphics();
  // Drops the stroke being drawn, whatever its id.
  void removeCurrentDraw();

  // Object events (pages from 1); others than this page's do nothing.
  void OnAddWBObject(uint32_t wbId, int32_t nPage, const WBObjectPtr& obj);
  void OnModifyWBObject(uint32_t wbId, int32_t nPage, const WBObjectPtr& obj);
  void OnRemoveWBObject(uint32_t wbId, int32_t nPage, int64_t objId);

  // Whether a finger (or mouse) touch draws or erases now: the paging view
  // does not scroll and a marking tool is chosen.
  bool fingerTouchesMark(bool pagingScrolls) const;
  // Stroke and eraser input; isWriteBoard is the smart pen's flag.
  void touchesBegan(WBDrawPoint point, bool isWriteBoard);
  void touchesMoved(WBDrawPoint point, bool isWriteBoard);
  void touchesEnded(bool isWriteBoard);

  // The handlers of the subscriptions.
  void onUserDataState(int64_t userId, uint8_t dataState);
  void onUserMarkState(int64_t userId, uint8_t markState);
  void onSetCurPage(uint32_t wbId);
  void onPenPoint(const services::PenPoint& point);

  // ---- what is on the canvas (main thread)
  // The layers in painting order (an open stroke's layer among them).
  const std::vector<WBLayerPtr>& sublayers() const { return sublayers_; }
  // The registry: object id to its layer.
  const std::map<uint32_t, WBLayerPtr>& layerDict() const { return layerDict_; }
  const std::shared_ptr<bridge::WBPencilGraphics>& pencilGraphics() const { return pencilGraphics_; }
  const WBLayerPtr& pencilLayer() const { return pencilLayer_; }
  const std::vector<WBDrawPoint>& eraserPoints() const { return eraserArr_; }
  int64_t drawState() const { return drawState_.load(); }
  // Called on the main thread after every change of the layers.
  std::function<void()> onLayersChanged;

 private:
  explicit WBPageCanvas(WBPageCanvasLinks links);
  bool ThisPage(uint32_t wbId, int32_t nPage) const;
  WBLayerPtr MakeLayer(const bridge::WBGraphicsObj& object) const;
  void RemoveSublayer(const WBLayerPtr& layer);
  void ReplaceLayer(const WBLayerPtr& old, const WBLayerPtr& fresh);
  void Erase();
  void ClearLayers();
  void Changed();

  WBPageCanvasLinks links_;
  std::recursive_mutex lock_;
  uint32_t wbid_ = 0;
  int32_t pageIndex_ = 0;
  int32_t angle_ = 0;
  std::shared_ptr<bridge::WBPageData> pageData_;
  // The pen colour is observed on each read: both follow its changes.
  mutable std::optional<bridge::Color> currentColor_;
  mutable std::optional<bridge::Color> lastPenColor_;
  float currentSize_ = 6.0f;
  std::shared_ptr<bridge::WBPencilGraphics> pencilGraphics_;
  WBLayerPtr pencilLayer_;
  std::map<uint32_t, WBLayerPtr> layerDict_;
  std::vector<WBLayerPtr> sublayers_;
  std::vector<WBDrawPoint> eraserArr_;
  std::vector<WBObjectPtr> abandonedGraphicsArr_;
  std::atomic<int64_t> drawState_{0};
  // Counts full renders; an operation of an earlier render does nothing.
  std::atomic<uint64_t> renderGeneration_{0};
  // Objects that left the list (removed, replaced, erased) since the last
  // full render began: that render's layers for them are not added. Held,
  // so that no new object takes a gone one's address meanwhile.
  std::set<WBObjectPtr> gone_;
  std::vector<platform::reactive::Disposable> subscriptions_;
};

}  // namespace dataarea
