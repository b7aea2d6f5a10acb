#pragma once
// The in-meeting hub of the data area's whiteboard side: the one receiver
// of the whiteboard's callbacks, each turned into a value on a subject the
// screens subscribe to; the owner of the whiteboard adaptor and of the
// serial queue the page views render on; the keeper of the marking tools'
// state and of the whiteboard picture cache (WBCache).
//
// Threads: the callbacks arrive on the whiteboard's own thread and most
// subjects are sent right there (subscribers move delivery to the main
// loop themselves). The object add, modify and remove subjects are sent on
// the main loop 0.1 s after their callback; the shrinking of received
// pictures is queued on the main loop before the callback's subject is
// sent, so a subscriber delivering on the main loop sees the shrunk
// picture. The operations for the screens and the accessors are main
// thread only.
//
// Created on first use in a meeting (instance), ended by destroy when the
// meeting screen tears its services down; the next instance is a new
// service with a fresh cache.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bridge/areaobjects.h"
#include "bridge/multiwbnotifyadaptor.h"
#include "bridge/wbobjects.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"
#include "services/wbcache.h"

namespace platform {
class UserDefaults;
}
namespace bridge {
class MultiWBOperateAdaptor;
}

namespace services {

// A subject that hands each new subscriber the latest value at once
// (nothing, std::nullopt, before the first send), then every later one.
template <typename T>
class WBLatestSubject {
 public:
  using Value = std::optional<T>;
  WBLatestSubject() = default;
  WBLatestSubject(const WBLatestSubject&) = delete;
  WBLatestSubject& operator=(const WBLatestSubject&) = delete;

  [[nodiscard]] platform::reactive::Disposable Subscribe(std::function<void(const Value&)> onNext,
                                                         std::function<void()> onCompleted = {}) {
    // The current value and the subscription are taken together, so that a
    // send from another thread is neither lost nor seen twice.
    std::lock_guard<std::recursive_mutex> g(sendMu_);
    if (subject_.Completed()) {
      if (onCompleted) onCompleted();
      return {};
    }
    Value current = latest_;
    auto d = subject_.Subscribe(onNext, std::move(onCompleted));
    if (onNext) onNext(current);
    return d;
  }
  void OnNext(const T& value) {
    std::lock_guard<std::recursive_mutex> g(sendMu_);
    if (subject_.Completed()) return;
    latest_ = value;
    subject_.OnNext(latest_);
  }
  void OnCompleted() {
    std::lock_guard<std::recursive_mutex> g(sendMu_);
    subject_.OnCompleted();
  }
  Value Latest() const {
    std::lock_guard<std::recursive_mutex> g(sendMu_);
    return latest_;
  }
  // Only the values sent (the value missing before the first is left out).
  platform::reactive::Observable<T> AsObservable();

 private:
  mutable std::recursive_mutex sendMu_;
  Value latest_;
  platform::reactive::Subject<Value> subject_;
};

template <typename T>
platform::reactive::Observable<T> WBLatestSubject<T>::AsObservable() {
  using platform::reactive::SubscriberPtr;
  return platform::reactive::Observable<T>::Create([this](const SubscriberPtr<T>& s) {
    s->AddCleanup(Subscribe(
        [s](const Value& v) {
          if (v) s->SendNext(*v);
        },
        [s] { s->SendCompleted(); }));
  });
}

// The serial queue the page views render whiteboard objects on: one
// operation at a time, in the order added, on a thread of its own.
class WBRenderingQueue {
 public:
  WBRenderingQueue();
  // Cancels what is queued and waits for the running operation.
  ~WBRenderingQueue();
  WBRenderingQueue(const WBRenderingQueue&) = delete;
  WBRenderingQueue& operator=(const WBRenderingQueue&) = delete;

  int maxConcurrentOperationCount() const { return 1; }
  void addOperation(std::function<void()> op);
  // Drops every operation not yet started.
  void cancelAllOperations();
  // Operations queued or running.
  size_t operationCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What the photo picker hands over: the media type ("public.image" for a
// picture) and the picked picture's file.
struct PickedImageInfo {
  std::string mediaType;
  std::string imagePath;
};

// What the service reaches outside itself; each slot starts with the real
// thing or a stand-in (see dataareaservicestandins.h), and the program or a
// test puts its own in before the first instance.
struct DataAreaLinks {
  // The user defaults of the index; null: the standard ones.
  platform::UserDefaults* defaults = nullptr;
  // Sets the room layout model's active data type (1: whiteboard).
  std::function<void(int32_t)> setActiveDataType;
  // The network-use setting's "may receive media now": its current value
  // first, then every change.
  std::function<platform::reactive::Observable<bool>()> networkSettingReceive;
  // The application's active state: current value first, then changes.
  std::function<platform::reactive::Observable<bool>()> appActive;
  // Runs fn on the main loop after ms milliseconds; and at once (queued).
  std::function<void(uint32_t ms, std::function<void()> fn)> postDelayedToMain;
  std::function<void(std::function<void()> fn)> postToMain;
  // Seconds since 1 January 2001 UTC, the photo names' clock.
  std::function<double()> secondsSinceReferenceDate;
  // The main screen's larger side in pixels (the shrinking limit before
  // its cap of 3000).
  std::function<double()> mainScreenPixels;
  // Appends the room's file list.
  std::function<void(std::vector<bridge::FileListItemObj>*)> roomFileList;
};

// The process's links, read when a service is made.
DataAreaLinks& DataAreaServiceLinks();

class DataAreaService : public bridge::MultiWBOperateDelegate,
                        public std::enable_shared_from_this<DataAreaService> {
 public:
  template <typename T>
  using Subject = platform::reactive::Subject<T>;
  using Unit = platform::reactive::Unit;
  using GraphicsPtr = std::shared_ptr<bridge::WBGraphicsObj>;

  // The service, made on first use (and again after destroy).
  static std::shared_ptr<DataAreaService> instance();
  // The service when there is one; does not make it.
  static std::shared_ptr<DataAreaService> current();
  ~DataAreaService() override;

  // ---- subjects (values: whiteboard id first)
  Subject<Unit> signalConnectFail;
  // The login's result code (0 accepted), so that a refused login is not
  // taken for a connected one.
  Subject<int32_t> signalLoginRep;
  Subject<Unit> signalLogout;
  Subject<Unit> signalGetDocRep;
  Subject<Unit> signalCloseAllWB;
  Subject<Unit> localCloseAllWBSignal;  // sent by the screens
  Subject<std::tuple<uint32_t, std::string, int32_t>> signalAddWB;
  Subject<std::tuple<uint32_t, std::shared_ptr<bridge::WBData>>> signalInitWB;
  Subject<uint32_t> signalWBReady;
  Subject<uint32_t> signalActiveWB;
  Subject<uint64_t> signalCloseWB;  // sent by the screens: the closed data id
  Subject<std::tuple<uint32_t, int32_t>> signalSetTotalPage;
  Subject<std::tuple<uint32_t, bridge::WBPointValue>> signalSetScrollPosition;
  WBLatestSubject<std::tuple<uint32_t, bridge::Color, bridge::Color>> signalSetWBBkColor;
  Subject<std::tuple<uint32_t, int32_t>> signalSetCurZoom;
  WBLatestSubject<std::tuple<uint32_t, int32_t>> signalSetRotateAngle;
  Subject<std::tuple<uint32_t, int32_t>> signalSetCurPage;
  Subject<std::tuple<uint32_t, int32_t, std::string>> signalMessage;
  Subject<std::tuple<uint32_t, std::string>> signalAction;
  Subject<std::tuple<uint32_t, bridge::WBPointValue>> signalSetIndicator;
  Subject<std::tuple<uint32_t, std::string>> signalWillRecvFile;
  Subject<std::tuple<uint32_t, std::string, int32_t>> signalRecvFileProgress;
  Subject<std::tuple<uint32_t, std::string, uint32_t, std::shared_ptr<bridge::WBPictureGraphics>>>
      signalRecvSubFileComplete;
  // (id, file GUID text, file extension)
  Subject<std::tuple<uint32_t, std::string, std::string>> signalRecvFileComplete;
  Subject<std::tuple<uint32_t, std::string>> signalStopRecvFile;
  Subject<std::tuple<uint32_t, std::string>> signalCanSendFile;
  Subject<std::tuple<uint32_t, std::string, int32_t>> signalSendFileProgress;
  Subject<std::tuple<uint32_t, std::string>> signalSendFileComplete;
  Subject<std::tuple<uint32_t, int32_t>> signalWBFileConvertProgress;
  Subject<uint32_t> signalWBFileConvertComplete;
  Subject<std::tuple<uint32_t, int32_t, GraphicsPtr>> signalAddWBObject;
  Subject<std::tuple<uint32_t, int32_t, GraphicsPtr>> signalModifyWBObject;
  Subject<std::tuple<uint32_t, int32_t, uint32_t>> signalRemoveWBObject;
  Subject<uint32_t> signalSaveWhiteBoard;
  Subject<Unit> signalCanNotMark;       // sent by the page view
  Subject<Unit> signalUpdateThumbView;  // sent by the data-area view model

  // ---- marking and screen state, kept for the screens
  bool isThumbing = false;
  bool isInMaringVc = false;
  bool isFirstSaveWBPrompt = true;
  bool isCanMark = true;
  bool isFirstCanNotMark = true;
  bridge::Color currentPenColor{30.0 / 255, 30.0 / 255, 30.0 / 255, 1};
  uint32_t markTool = 0;  // 0 none, 1 pen, 2 eraser
  std::optional<bridge::DataBlockObj> oldActiveBlockObj;

  // ---- operations for the screens (main thread)
  // The adaptor, made on first read with this service as receiver, the
  // whiteboard folder, the room's parent folder and 20 pages fetched ahead.
  bridge::MultiWBOperateAdaptor* wbOperater();
  // Null once destroyed.
  WBRenderingQueue* wbRenderingQueue() const { return wbRenderingQueue_.get(); }
  void openWithFileListItem(const bridge::FileListItemObj& item);
  // Activates the open whiteboard showing that room file; false when none.
  bool lookupDocument(const bridge::FileListItemObj& item);
  // Opens a picked photo as a new whiteboard: redrawn 640 wide (portrait)
  // or 1136 high, as JPEG in the whiteboard folder under the time's name.
  void openWithImage(const PickedImageInfo& info);
  void clearWBFileCache();
  void removeSubFileList(uint32_t wbId);
  void compressImage(const WBCache::Entry& entry);
  std::string wbFolderName();
  std::vector<std::shared_ptr<bridge::WBPictureGraphics>> wbPictureObjectArray() const;
  WBCache& cache() { return *cache_; }
  // 1 while media may be received and the app is active, else 0; ends with
  // the service.
  platform::reactive::Observable<int> signalReceiveData();
  // Completes the subjects, clears the cache, destroys the whiteboards,
  // cancels the rendering and forgets this service.
  void destroy();

  // ---- the whiteboard's callbacks (whiteboard thread)
  void OnConnectFail() override;
  void OnLoginRep(int32_t result) override;
  void OnLogout(uint32_t reason) override;
  void OnGetDocRep() override;
  void OnCloseAllWB() override;
  bool OnAddWB(uint32_t wbId, const std::string& szName, int32_t nDocType) override;
  void OnInitWB(uint32_t wbId, std::shared_ptr<bridge::WBData> pWBData) override;
  void OnWBReady(uint32_t wbId) override;
  void OnActiveWB(uint32_t wbId) override;
  void OnCloseWB(uint32_t wbId) override;
  void OnSetTotalPage(uint32_t wbId, int32_t nTotalPage) override;
  void OnSetScrollPosition(uint32_t wbId, bridge::WBPointValue pt) override;
  void OnSetWBBkColor(uint32_t wbId, bridge::Color nColor, bridge::Color dwColor) override;
  void OnSetCurZoom(uint32_t wbId, int32_t nZoom) override;
  void OnSetRotateAngle(uint32_t wbId, int32_t nAngle) override;
  void OnSetCurPage(uint32_t wbId, int32_t nPage) override;
  void OnMessage(uint32_t wbId, int32_t nPage, const std::string& szMessage) override;
  void OnAction(uint32_t wbId, const std::string& szAction) override;
  void OnSetIndicator(uint32_t wbId, bridge::WBPointValue pt) override;
  void OnWillRecvFile(uint32_t wbId, const std::string& file) override;
  void OnRecvFileProgress(uint32_t wbId, const std::string& file, int32_t nProgress) override;
  void OnRecvSubFileComplete(uint32_t wbId, const std::string& file, uint32_t fileIndex,
                             std::shared_ptr<bridge::WBPictureGraphics> pic) override;
  void OnRecvFileComplete(uint32_t wbId, const std::string& file) override;
  void OnStopRecvFile(uint32_t wbId, const std::string& file) override;
  void OnCanSendFile(uint32_t wbId, const std::string& file) override;
  void OnSendFileProgress(uint32_t wbId, const std::string& file, int32_t nProgress) override;
  void OnSendFileComplete(uint32_t wbId, const std::string& file) override;
  void OnWBFileConvertProgress(uint32_t wbId, int32_t nProgress) override;
  void OnWBFileConvertComplete(uint32_t wbId) override;
  void OnAddWBObject(uint32_t wbId, int32_t nPage, std::shared_ptr<bridge::WBGraphicsObj> obj) override;
  void OnModifyWBObject(uint32_t wbId, int32_t nPage, std::shared_ptr<bridge::WBGraphicsObj> obj) override;
  void OnRemoveWBObject(uint32_t wbId, int32_t nPage, uint32_t dwObjID) override;

 private:
  explicit DataAreaService(DataAreaLinks links);
  void CompleteSubjects();
  // Queues the shrinking of a received picture on the main loop.
  void QueueCompress(const WBCache::Entry& entry);
  // The next free photo path of that second.
  std::string PhotoPath(const std::string& folder);

  DataAreaLinks links_;
  std::unique_ptr<WBCache> cache_;
  std::unique_ptr<WBRenderingQueue> wbRenderingQueue_;
  std::unique_ptr<bridge::MultiWBOperateAdaptor> wbOperater_;
  // Completed when the service ends, which ends signalReceiveData.
  Subject<Unit> lifetime_;
};

}  // namespace services
