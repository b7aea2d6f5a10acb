/*
 * Turns the whiteboard's callbacks into signals, keeps the file cache in step with them and passes
 * requests to open documents or photos on to the whiteboard adaptor. A callback that changes the
 * cache does so before its signal goes out, so a subscriber finds the new state already there. The
 * adaptor is made on first use and gets only a weak reference to the service. One shared service
 * sits in a slot guarded by a mutex: instance() fills it, current() only looks, and destroy() ends
 * the signals and empties it. The main loop, screen, clock and room list are reached through
 * replaceable functions in DataAreaLinks.
 */
#include "services/dataareaservice.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>

#include "bridge/containerservices.h"
#include "bridge/multiwboperateadaptor.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "platform/video/windowsystem.h"
#include "services/dataareaservicestandins.h"
#include "services/fileutil.h"
#include "services/pictureshrink.h"

namespace services {

namespace {

using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;

// The object subjects follow their callback by this much, on the main loop.
constexpr uint32_t kObjectDelayMs = 100;
// 1 January 2001 UTC in Unix seconds.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

std::mutex& InstanceMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<DataAreaService>& InstanceSlot() {
  static std::shared_ptr<DataAreaService> slot;
  return slot;
}

// Uses lstat, so a symbolic link whose target is missing still counts as taken. A path that cannot
// be examined counts as free.
bool PathTaken(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// ---- rendering queue

struct WBRenderingQueue::State {
  // Guards queued, running and stop. The worker lets go of it while an operation runs, so an
  // operation may itself add or cancel others.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queued;
  // True from the moment an operation leaves the queue until it has returned and been destroyed,
  // so that operationCount() still counts it.
  bool running = false;
  bool stop = false;
  std::thread thread;
};

// The thread captures the shared state and not the queue object, so the state stays valid even
// when the queue is destroyed from inside one of its own operations.
WBRenderingQueue::WBRenderingQueue() : state_(std::make_shared<State>()) {
  state_->thread = std::thread([st = state_] {
    std::unique_lock<std::mutex> lock(st->mu);
    for (;;) {
      // The condition is tested before sleeping, so an operation added before the thread first
      // gets here is not missed.
      st->cv.wait(lock, [&] { return st->stop || !st->queued.empty(); });
      // Stopping wins over waiting work: whatever is still queued does not run.
      if (st->stop) return;
      std::function<void()> op = std::move(st->queued.front());
      st->queued.pop_front();
      st->running = true;
      lock.unlock();
      op();
      // Destroys the captured values while the lock is free, because their destructors may call
      // back into this queue.
      op = nullptr;
      lock.lock();
      st->running = false;
    }
  });
}

WBRenderingQueue::~WBRenderingQueue() {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->queued.clear();
    // Set under the mutex so that the worker cannot test the old value and then fall asleep after
    // the notification has passed.
    state_->stop = true;
  }
  state_->cv.notify_all();
  // The last reference may be dropped by an operation, and then this runs on the worker itself,
  // which cannot join itself. Detached, it returns to its loop, sees stop and leaves. In the other
  // case join() waits for the running operation to finish.
  if (state_->thread.get_id() == std::this_thread::get_id())
    state_->thread.detach();
  else
    state_->thread.join();
}

// An empty function is ignored, since calling it on the worker would throw.
void WBRenderingQueue::addOperation(std::function<void()> op) {
  if (!op) return;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    if (state_->stop) return;
    state_->queued.push_back(std::move(op));
  }
  state_->cv.notify_one();
}

// Drops only what is waiting; an operation already running carries on to its end.
void WBRenderingQueue::cancelAllOperations() {
  // Declared outside the locked block so that the dropped operations are destroyed after the mutex
  // is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    dropped.swap(state_->queued);
  }
}

size_t WBRenderingQueue::operationCount() const {
  std::lock_guard<std::mutex> g(state_->mu);
  // Two operations waiting and one running give 3.
  return state_->queued.size() + (state_->running ? 1 : 0);
}

// ---- links

DataAreaLinks& DataAreaServiceLinks() {
  // Built once, on the first call, and handed out by reference so that a link can be replaced. The
  // service takes a copy when it is constructed, so a later change does not reach a service that
  // already exists.
  static DataAreaLinks links = [] {
    DataAreaLinks l;
    l.setActiveDataType = [](int32_t type) { RoomLayoutStandIn::Shared().activeDataType = type; };
    l.networkSettingReceive = [] {
      return NetworkSettingReceiveStandIn::Shared().networkSettingReceive.AsObservable();
    };
    l.appActive = [] { return AppActiveStandIn::Shared().signalActive.AsObservable(); };
    l.postDelayedToMain = [](uint32_t ms, std::function<void()> fn) {
      platform::MainLoop::Main().PostDelayed(ms, std::move(fn));
    };
    l.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
    // Seconds since the 2001 reference date, with a fraction: a Unix time of 978307260 gives 60.
    l.secondsSinceReferenceDate = [] {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      return std::chrono::duration<double>(now).count() - kReferenceDateUnixSeconds;
    };
    // The longer side of the main screen in real pixels: 1920 by 1080 at scale 2 gives 3840.
    // Without a window system the answer is 0.
    l.mainScreenPixels = [] {
      auto screen = platform::video::WindowSystem::Default();
      if (screen == nullptr) return 0.0;
      const auto bounds = screen->MainScreenBounds();
      return std::max(bounds.width, bounds.height) * screen->MainScreenScale();
    };
    l.roomFileList = [](std::vector<bridge::FileListItemObj>* list) { bridge::ContainerServices().getRooFilemList(list); };
    return l;
  }();
  return links;
}

// ---- life

std::shared_ptr<DataAreaService> DataAreaService::instance() {
  // Held through the construction as well, so two threads arriving together cannot each build a
  // service.
  std::lock_guard<std::mutex> g(InstanceMutex());
  auto& slot = InstanceSlot();
  if (slot == nullptr) slot.reset(new DataAreaService(DataAreaServiceLinks()));
  return slot;
}

// Returns null before the first instance() and after destroy(); it does not create a service.
std::shared_ptr<DataAreaService> DataAreaService::current() {
  std::lock_guard<std::mutex> g(InstanceMutex());
  return InstanceSlot();
}

// The cache's initialiser reads links_, so links_ has to be declared before cache_ in the class.
// The standard user defaults serve when the links name none.
DataAreaService::DataAreaService(DataAreaLinks links)
    : links_(std::move(links)),
      cache_(std::make_unique<WBCache>(links_.defaults != nullptr ? links_.defaults
                                                                  : &platform::UserDefaults::Standard())),
      wbRenderingQueue_(std::make_unique<WBRenderingQueue>()) {
  // Every meeting starts with an empty cache.
  cache_->clearWBFileCache();
}

// Subscribers are also completed when the service is released without a call to destroy().
DataAreaService::~DataAreaService() {
  CompleteSubjects();
  lifetime_.OnCompleted();
}

// Shared by destroy() and the destructor. lifetime_ is left to those callers: it ends the streams
// handed out by signalReceiveData(), which are not subjects of this class.
void DataAreaService::CompleteSubjects() {
  signalConnectFail.OnCompleted();
  signalLoginRep.OnCompleted();
  signalLogout.OnCompleted();
  signalGetDocRep.OnCompleted();
  signalCloseAllWB.OnCompleted();
  localCloseAllWBSignal.OnCompleted();
  signalAddWB.OnCompleted();
  signalInitWB.OnCompleted();
  signalWBReady.OnCompleted();
  signalActiveWB.OnCompleted();
  signalCloseWB.OnCompleted();
  signalSetTotalPage.OnCompleted();
  signalSetScrollPosition.OnCompleted();
  signalSetWBBkColor.OnCompleted();
  signalSetCurZoom.OnCompleted();
  signalSetRotateAngle.OnCompleted();
  signalSetCurPage.OnCompleted();
  signalMessage.OnCompleted();
  signalAction.OnCompleted();
  signalSetIndicator.OnCompleted();
  signalWillRecvFile.OnCompleted();
  signalRecvFileProgress.OnCompleted();
  signalRecvSubFileComplete.OnCompleted();
  signalRecvFileComplete.OnCompleted();
  signalStopRecvFile.OnCompleted();
  signalCanSendFile.OnCompleted();
  signalSendFileProgress.OnCompleted();
  signalSendFileComplete.OnCompleted();
  signalWBFileConvertProgress.OnCompleted();
  signalWBFileConvertComplete.OnCompleted();
  signalAddWBObject.OnCompleted();
  signalModifyWBObject.OnCompleted();
  signalRemoveWBObject.OnCompleted();
  signalSaveWhiteBoard.OnCompleted();
  signalCanNotMark.OnCompleted();
  signalUpdateThumbView.OnCompleted();
}

void DataAreaService::destroy() {
  // Keeps the object alive to the end of this method, since the slot may hold the last other
  // reference. It is declared before the lock guard, so the mutex is released before a final
  // release can run the destructor.
  auto self = shared_from_this();
  CompleteSubjects();
  cache_->clearWBFileCache();
  if (wbOperater_ != nullptr) wbOperater_->destroy();
  if (wbRenderingQueue_ != nullptr) {
    // With the waiting operations gone, reset() has at most the running one to wait for.
    wbRenderingQueue_->cancelAllOperations();
    wbRenderingQueue_.reset();
  }
  // Released here, on the main thread, rather than with the last reference
  // (which a callback in flight may hold on the whiteboard's own thread,
  // where the adaptor cannot stop that thread).
  wbOperater_.reset();
  lifetime_.OnCompleted();
  std::lock_guard<std::mutex> g(InstanceMutex());
  // Cleared only while it still holds this service, so a second destroy() cannot throw out a
  // successor.
  if (InstanceSlot() == self) InstanceSlot().reset();
}

// ---- operations

bridge::MultiWBOperateAdaptor* DataAreaService::wbOperater() {
  if (wbOperater_ == nullptr) {
    wbOperater_ = std::make_unique<bridge::MultiWBOperateAdaptor>(weak_from_this());
    wbOperater_->SetWBFolder(wbFolderName());
    std::vector<bridge::FileListItemObj> files;
    // Without this link the list stays empty and no parent is set.
    if (links_.roomFileList) links_.roomFileList(&files);
    for (const auto& item : files)
      if (item.wFileType == 2) wbOperater_->setParentGuid(item.guidParent);
    wbOperater_->setDefaultDownloadPageCount(20);
  }
  return wbOperater_.get();
}

std::string DataAreaService::wbFolderName() { return cache_->wbFolderName(); }

void DataAreaService::clearWBFileCache() {
  cache_->clearWBFileCache();
  // The whiteboard keeps receiving into the folder (it makes only the GUID
  // folder below it), so while it is set up the folder comes back empty.
  if (wbOperater_ != nullptr) cache_->wbFolderName();
}

void DataAreaService::removeSubFileList(uint32_t wbId) { cache_->removeSubFileList(wbId); }

std::vector<std::shared_ptr<bridge::WBPictureGraphics>> DataAreaService::wbPictureObjectArray() const {
  return cache_->wbPictureObjectArray();
}

// Reads the screen size at the time of each call; without the link a size of 0 goes into the
// limit.
void DataAreaService::compressImage(const WBCache::Entry& entry) {
  const double pixels = links_.mainScreenPixels ? links_.mainScreenPixels() : 0.0;
  cache_->compressImage(entry, ScreenPixelLimit(pixels, 0, 1));
}

// Moves the compression to the main loop, as callbacks may arrive on the whiteboard's own thread.
// The closure has its own copy of the entry but only a weak hold on the service, so the work is
// skipped if the service has gone by then.
void DataAreaService::QueueCompress(const WBCache::Entry& entry) {
  std::weak_ptr<DataAreaService> weak = weak_from_this();
  links_.postToMain([weak, entry] {
    if (auto self = weak.lock()) self->compressImage(entry);
  });
}

// Brings a document the cache already knows to the front. The data type is switched first, then
// subscribers hear of the active whiteboard, and last the adaptor is told. An unknown file returns
// false with none of this done.
bool DataAreaService::lookupDocument(const bridge::FileListItemObj& item) {
  const std::optional<uint32_t> id = cache_->lookupDocument(item.guidFile);
  if (!id) return false;
  if (links_.setActiveDataType) links_.setActiveDataType(1);
  OnActiveWB(*id);
  wbOperater()->setActive(*id, true);
  return true;
}

// The adaptor is asked to open only what the lookup did not find, so a known document is activated
// and not opened twice.
void DataAreaService::openWithFileListItem(const bridge::FileListItemObj& item) {
  if (lookupDocument(item)) return;
  wbOperater()->openWithFileListItem(&item);
}

// Names the photo after the current second, rounded to a whole number. For 700000000 the
// candidates are 700000000.jpg, 700000000_1.jpg, 700000000_2.jpg and so on until one is free. The
// file itself is written by the caller.
std::string DataAreaService::PhotoPath(const std::string& folder) {
  char base[64];
  const double seconds = links_.secondsSinceReferenceDate ? links_.secondsSinceReferenceDate() : 0.0;
  std::snprintf(base, sizeof base, "%.0f", seconds);
  std::string path = folder + "/" + base + ".jpg";
  // A second photo of the same second gets a name of its own.
  for (int n = 1; PathTaken(path); ++n) path = folder + "/" + base + "_" + std::to_string(n) + ".jpg";
  return path;
}

void DataAreaService::openWithImage(const PickedImageInfo& info) {
  // Other media, such as films, are ignored without a message.
  if (info.mediaType != "public.image") return;
  const std::string path = PhotoPath(wbFolderName());
  RgbPicture picked, redrawn;
  std::string jpeg, why;
  // Load, resize, encode and write form one chain: the first step to fail stops the rest and
  // leaves its reason in why. The adaptor is called only once the complete JPEG is on disk.
  bool ok = LoadPictureFile(info.imagePath, &picked, &why);
  PictureSize size;
  if (ok) {
    size = PhotoSize(picked.width, picked.height);
    ok = ScalePicture(picked, size.width, size.height, &redrawn, &why) && EncodeJpeg(redrawn, 100, &jpeg, &why) &&
         WriteFileAtomically(path, jpeg, &why);
  }
  if (!ok) {
    KORVANA_WB_PRINT("save local photo failed! " + why);
    return;
  }
  // The size is that of the redrawn picture, not of the one picked, and the byte count is that of
  // the encoded JPEG, so both match the file at path.
  wbOperater()->openWithFilePath(path, bridge::WBSizeValue{static_cast<double>(size.width), static_cast<double>(size.height)},
                                 static_cast<uint32_t>(jpeg.size()));
}

// Gives 1 while the network setting and the app's active state are both true, otherwise 0: true
// and false give 0. Nothing is emitted until both sources have delivered a value.
Observable<int> DataAreaService::signalReceiveData() {
  auto combined = platform::reactive::CombineLatest(links_.networkSettingReceive(), links_.appActive())
                      .Map<int>([](const std::pair<bool, bool>& p) { return p.first && p.second ? 1 : 0; });
  std::weak_ptr<DataAreaService> weak = weak_from_this();
  return Observable<int>::Create([combined, weak](const SubscriberPtr<int>& s) {
    // Checked at subscription, not when the observable is made: a subscriber arriving after the
    // service has gone is completed at once.
    auto self = weak.lock();
    if (self == nullptr) {
      s->SendCompleted();
      return;
    }
    // Ends the stream when lifetime_ completes, though the two sources may live on. It is set up
    // before forwarding starts, so even a source that emits immediately finds the ending in place.
    s->AddCleanup(self->lifetime_.Subscribe({}, [s] { s->SendCompleted(); }));
    combined.Forward(s);
  });
}

// ---- callbacks

void DataAreaService::OnConnectFail() { signalConnectFail.OnNext(Unit{}); }
void DataAreaService::OnLoginRep(int32_t result) { signalLoginRep.OnNext(result); }
// The argument is dropped; subscribers learn only that the logout happened.
void DataAreaService::OnLogout(uint32_t) { signalLogout.OnNext(Unit{}); }
void DataAreaService::OnGetDocRep() { signalGetDocRep.OnNext(Unit{}); }

void DataAreaService::OnCloseAllWB() {
  cache_->clearWBFileCache();
  // Called for its effect, not its result: the folder just cleared has to be there again for the
  // next document.
  cache_->wbFolderName();
  signalCloseAllWB.OnNext(Unit{});
}

// The answer is true whatever the subscribers do with the signal.
bool DataAreaService::OnAddWB(uint32_t wbId, const std::string& szName, int32_t nDocType) {
  signalAddWB.OnNext({wbId, szName, nDocType});
  return true;
}

void DataAreaService::OnInitWB(uint32_t wbId, std::shared_ptr<bridge::WBData> pWBData) {
  // A document without data or without pages reaches neither the cache nor the subscribers.
  if (pWBData == nullptr || pWBData->m_document.m_page_vector.empty()) return;
  cache_->initWB(wbId, *pWBData);
  signalInitWB.OnNext({wbId, pWBData});
}

void DataAreaService::OnWBReady(uint32_t wbId) { signalWBReady.OnNext(wbId); }
void DataAreaService::OnActiveWB(uint32_t wbId) { signalActiveWB.OnNext(wbId); }
void DataAreaService::OnCloseWB(uint32_t wbId) { signalSaveWhiteBoard.OnNext(wbId); }
void DataAreaService::OnSetTotalPage(uint32_t wbId, int32_t n) { signalSetTotalPage.OnNext({wbId, n}); }
void DataAreaService::OnSetScrollPosition(uint32_t wbId, bridge::WBPointValue pt) {
  signalSetScrollPosition.OnNext({wbId, pt});
}
void DataAreaService::OnSetWBBkColor(uint32_t wbId, bridge::Color nColor, bridge::Color dwColor) {
  signalSetWBBkColor.OnNext({wbId, nColor, dwColor});
}
void DataAreaService::OnSetCurZoom(uint32_t wbId, int32_t nZoom) { signalSetCurZoom.OnNext({wbId, nZoom}); }
void DataAreaService::OnSetRotateAngle(uint32_t wbId, int32_t nAngle) { signalSetRotateAngle.OnNext({wbId, nAngle}); }
void DataAreaService::OnSetCurPage(uint32_t wbId, int32_t nPage) { signalSetCurPage.OnNext({wbId, nPage}); }
void DataAreaService::OnMessage(uint32_t wbId, int32_t nPage, const std::string& szMessage) {
  signalMessage.OnNext({wbId, nPage, szMessage});
}
void DataAreaService::OnAction(uint32_t wbId, const std::string& szAction) { signalAction.OnNext({wbId, szAction}); }
void DataAreaService::OnSetIndicator(uint32_t wbId, bridge::WBPointValue pt) { signalSetIndicator.OnNext({wbId, pt}); }
void DataAreaService::OnWillRecvFile(uint32_t wbId, const std::string& file) { signalWillRecvFile.OnNext({wbId, file}); }
void DataAreaService::OnRecvFileProgress(uint32_t wbId, const std::string& file, int32_t nProgress) {
  signalRecvFileProgress.OnNext({wbId, file, nProgress});
}

void DataAreaService::OnRecvSubFileComplete(uint32_t wbId, const std::string& file, uint32_t fileIndex,
                                            std::shared_ptr<bridge::WBPictureGraphics> pic) {
  // The cache records the picture first and returns the entry to compress. The compression is only
  // posted, so subscribers may hear of the picture before it has been shrunk.
  WBCache::Entry entry = cache_->recvSubFile(wbId, fileIndex, pic.get());
  QueueCompress(entry);
  signalRecvSubFileComplete.OnNext({wbId, file, fileIndex, pic});
}

void DataAreaService::OnRecvFileComplete(uint32_t wbId, const std::string& file) {
  // Completing the file may yield several entries, and each gets a compression of its own. The
  // extension is read afterwards, from the updated cache.
  for (const auto& entry : cache_->recvFile(wbId, file)) QueueCompress(entry);
  signalRecvFileComplete.OnNext({wbId, file, cache_->fileExtension(wbId)});
}

void DataAreaService::OnStopRecvFile(uint32_t wbId, const std::string& file) { signalStopRecvFile.OnNext({wbId, file}); }

void DataAreaService::OnCanSendFile(uint32_t wbId, const std::string& file) {
  // The adaptor is the main thread's: the upload is asked for there.
  std::weak_ptr<DataAreaService> weak = weak_from_this();
  links_.postToMain([weak, wbId] {
    auto self = weak.lock();
    // Tests the member directly and does not call wbOperater(), which would build a new adaptor if
    // this ran after destroy().
    if (self != nullptr && self->wbOperater_ != nullptr) self->wbOperater_->uploadDocument(wbId, false);
  });
  signalCanSendFile.OnNext({wbId, file});
}

void DataAreaService::OnSendFileProgress(uint32_t wbId, const std::string& file, int32_t nProgress) {
  signalSendFileProgress.OnNext({wbId, file, nProgress});
}
void DataAreaService::OnSendFileComplete(uint32_t wbId, const std::string& file) {
  signalSendFileComplete.OnNext({wbId, file});
}
void DataAreaService::OnWBFileConvertProgress(uint32_t wbId, int32_t nProgress) {
  signalWBFileConvertProgress.OnNext({wbId, nProgress});
}
void DataAreaService::OnWBFileConvertComplete(uint32_t wbId) { signalWBFileConvertComplete.OnNext(wbId); }

// The cache changes at once and the signal follows after kObjectDelayMs, so in between the cache
// is ahead of the subscribers. The closure keeps the object alive for that time but not the
// service; if the service is gone, the signal is dropped.
void DataAreaService::OnAddWBObject(uint32_t wbId, int32_t nPage, std::shared_ptr<bridge::WBGraphicsObj> obj) {
  cache_->addObject(wbId, nPage, obj);
  std::weak_ptr<DataAreaService> weak = weak_from_this();
  links_.postDelayedToMain(kObjectDelayMs, [weak, wbId, nPage, obj] {
    if (auto self = weak.lock()) self->signalAddWBObject.OnNext({wbId, nPage, obj});
  });
}

// Uses the same delay as adding, so that a change does not overtake the signal for the object it
// changes.
void DataAreaService::OnModifyWBObject(uint32_t wbId, int32_t nPage, std::shared_ptr<bridge::WBGraphicsObj> obj) {
  cache_->modifyObject(wbId, nPage, obj);
  std::weak_ptr<DataAreaService> weak = weak_from_this();
  links_.postDelayedToMain(kObjectDelayMs, [weak, wbId, nPage, obj] {
    if (auto self = weak.lock()) self->signalModifyWBObject.OnNext({wbId, nPage, obj});
  });
}

void DataAreaService::OnRemoveWBObject(uint32_t wbId, int32_t nPage, uint32_t dwObjID) {
  // The cache finds the object by whiteboard and object id alone; the page number is needed only
  // for the signal.
  cache_->removeObject(wbId, dwObjID);
  std::weak_ptr<DataAreaService> weak = weak_from_this();
  links_.postDelayedToMain(kObjectDelayMs, [weak, wbId, nPage, dwObjID] {
    if (auto self = weak.lock()) self->signalRemoveWBObject.OnNext({wbId, nPage, dwObjID});
  });
}

}  // namespace services
