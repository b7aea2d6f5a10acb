/*
 * Drives one video render manager of the conference container and brings its events to a target on
 * the main thread. Calls refresh the manager pointer through videoRenderManager() before using it,
 * since the container may have replaced the manager. Events take another path: OnRenderNotify
 * finds the adaptor's channel by id in a shared registry, queues the event and posts a single
 * drain task, and DeliverPending empties the queue on the main loop. The id, not a pointer,
 * travels through the engine, so a late event for a destroyed adaptor finds no channel and is
 * dropped.
 */
#include "bridge/videorenderadaptor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <vector>

#include "engineresult.h"
#include "conference/confdatacontainer.h"
#include "framework/textutil.h"
#include "framework/wnotify.h"
#include "mediacommon/videodevice.h"
#include "platform/mainloop.h"

namespace bridge {

// What the registry knows of one live adaptor. The render thread appends
// events under the registry lock; the main loop takes them out under it and
// delivers them without it, so a target may add or release adaptors.
struct VideoRenderManagerAdaptor::Channel {
  // Taken from a counter that starts at 1 and is not reused, so an old id cannot match a newer
  // adaptor.
  uint64_t id = 0;
  // Under the registry lock.
  bool alive = true;
  // True from the moment a drain task is due to be posted until that task finds nothing left,
  // which keeps it to one task per channel at a time.
  bool drainPosted = false;
  std::vector<RenderNotification> pending;
  size_t head = 0;  // the next event to deliver
  // Main thread only.
  std::weak_ptr<VideoRenderTarget> target;
};

namespace {

using Channel = VideoRenderManagerAdaptor::Channel;

// The live adaptors, by id. Never destroyed: a render thread may report
// while the process ends.
struct Registry {
  std::mutex mu;
  std::vector<std::shared_ptr<Channel>> live;
  uint64_t nextId = 1;

  // The caller must hold mu, and the returned pointer is good only while it does, because adding
  // or removing an adaptor moves the elements of live.
  std::shared_ptr<Channel>* FindLocked(uint64_t id) {
    for (auto& channel : live) {
      if (channel->id == id) return &channel;
    }
    return nullptr;
  }
};

Registry& Live() {
  static Registry* registry = new Registry;
  return *registry;
}

// Hands the events queued for the adaptor to its target, one at a time,
// until none is left or the adaptor has gone.
void DeliverPending(uint64_t id) {
  Registry& registry = Live();
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard<std::mutex> lock(registry.mu);
    std::shared_ptr<Channel>* found = registry.FindLocked(id);
    if (found == nullptr) return;
    // A shared copy keeps the channel in existence for the loop below, even if a target destroys
    // the adaptor while handling an event.
    channel = *found;
  }
  for (;;) {
    RenderNotification next;
    {
      std::lock_guard<std::mutex> lock(registry.mu);
      // Checked again for each event, so once the adaptor is destroyed the rest of its queue is
      // discarded. With two events queued, head goes 0, 1, 2 and then equals the size, which ends
      // the loop.
      if (!channel->alive || channel->head == channel->pending.size()) {
        channel->pending.clear();  // keeps its capacity
        channel->head = 0;
        // Must be cleared under the same lock as the empty check. If the lock were dropped in
        // between, an event arriving there would see the flag still set, post no task and stay in
        // the queue.
        channel->drainPosted = false;
        return;
      }
      // Copied out, not referenced, because the render thread may append and reallocate pending
      // once the lock is released.
      next = channel->pending[channel->head++];
    }
    // An event whose target has expired is dropped, but the loop goes on, as setTarget may have
    // supplied a new one by the next round.
    if (std::shared_ptr<VideoRenderTarget> target = channel->target.lock()) target->onRenderNotify(next);
  }
}

CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }

// At most 255 characters of the text, as wide text in a zero-filled
// buffer (malformed UTF-8 is cut where it goes wrong).
void ToWideText(const std::string& text, wchar_t (&wide)[VideoRenderManagerAdaptor::kTextMaxChars + 1]) {
  // The conversion below is given one character less than the buffer holds, so the last slot keeps
  // its zero and ends the text.
  std::fill(std::begin(wide), std::end(wide), L'\0');
  WBASELIB::Utf8ToWide(text.c_str(), wide, static_cast<int>(VideoRenderManagerAdaptor::kTextMaxChars));
}

// The same cut text as the render managers take it: UTF-8.
constexpr size_t kTextBytes = VideoRenderManagerAdaptor::kTextMaxChars * 4 + 1;
// The detour through wide text makes the limit count characters and not bytes, so the cut does not
// split a UTF-8 sequence. Four bytes for each of 255 characters plus the terminator make 1021.
void ToRenderText(const std::string& text, char (&out)[kTextBytes]) {
  wchar_t wide[VideoRenderManagerAdaptor::kTextMaxChars + 1];
  ToWideText(text, wide);
  std::fill(std::begin(out), std::end(out), '\0');
  WBASELIB::WideToUtf8(wide, out, static_cast<int>(kTextBytes - 1));
}

// Cuts toward zero, so 10.9 gives 10 and -10.9 gives -10. The limits come first because casting a
// double outside the int range is undefined in C++: 3e9 gives 2147483647, and NaN gives 0.
int32_t CutToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

VideoRenderManagerAdaptor::VideoRenderManagerAdaptor() : channel_(std::make_shared<Channel>()) {
  // Room for a few events up front, so that a short burst needs no allocation on the render thread
  // while it holds the registry lock.
  channel_->pending.reserve(8);
  Registry& registry = Live();
  std::lock_guard<std::mutex> lock(registry.mu);
  channel_->id = registry.nextId++;
  registry.live.push_back(channel_);
}

VideoRenderManagerAdaptor::~VideoRenderManagerAdaptor() {
  Registry& registry = Live();
  std::lock_guard<std::mutex> lock(registry.mu);
  // Tells a DeliverPending that is already running to stop; the erase below keeps new events and
  // tasks from finding the channel. Both happen under one lock, so the render thread sees the
  // adaptor either whole or gone.
  channel_->alive = false;
  auto& live = registry.live;
  live.erase(std::remove(live.begin(), live.end(), channel_), live.end());
  videoRenderManager_ = nullptr;
}

// Runs on the engine's thread, so it touches only the channel fields guarded by the registry lock
// and leaves target alone. Returns false for an id that is no longer registered. Of param, the low
// 32 bits are kept.
bool VideoRenderManagerAdaptor::OnRenderNotify(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved,
                                               void* context) {
  const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
  Registry& registry = Live();
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(registry.mu);
    std::shared_ptr<Channel>* found = registry.FindLocked(id);
    if (found == nullptr) return false;
    Channel& channel = **found;
    RenderNotification notification;
    notification.nMsgID = msgId;
    notification.wParam = event;
    notification.lParam = static_cast<uint32_t>(param);
    notification.dwReserved = reserved;
    channel.pending.push_back(notification);
    if (!channel.drainPosted) {
      channel.drainPosted = true;
      post = true;
    }
  }
  // Posted after the lock is released, so nothing Post does runs under it. The task captures the
  // id alone and looks the channel up again, so the adaptor may be destroyed before it runs.
  if (post) platform::MainLoop::Main().Post([id] { DeliverPending(id); });
  return true;
}

// Index 0 follows the remote manager and a positive index the local manager with that number; a
// negative index leaves the pointer as it is. An index above INT_MAX gives null instead of a
// wrapped number.
void VideoRenderManagerAdaptor::checkCurrentVideoRender() {
  if (index_ == 0) {
    IVideoRenderManager* remote = Box()->GetRemoteRenderManager();
    if (videoRenderManager_ != remote) videoRenderManager_ = remote;
  } else if (index_ > 0) {
    IVideoRenderManager* local =
        index_ > INT_MAX ? nullptr : Box()->GetVideoRenderManager(static_cast<int>(index_));
    if (videoRenderManager_ != local) videoRenderManager_ = local;
  }
}

IVideoRenderManager* VideoRenderManagerAdaptor::videoRenderManager() {
  checkCurrentVideoRender();
  return videoRenderManager_;
}

bool VideoRenderManagerAdaptor::setForRemoteRenderManager() {
  videoRenderManager_ = Box()->GetRemoteRenderManager();
  return videoRenderManager() != nullptr;
}

// An index past the int range yields no manager and false: 3000000000 would otherwise wrap to
// -1294967296.
bool VideoRenderManagerAdaptor::setLocalRenderManagerWithIndex(uint64_t index) {
  index_ = static_cast<int64_t>(index);
  videoRenderManager_ = index > INT_MAX ? nullptr : Box()->GetVideoRenderManager(static_cast<int>(index));
  return videoRenderManager() != nullptr;
}

std::weak_ptr<VideoRenderTarget> VideoRenderManagerAdaptor::target() const { return channel_->target; }

void VideoRenderManagerAdaptor::setTarget(std::weak_ptr<VideoRenderTarget> target) {
  channel_->target = std::move(target);
}

// Returns 0 if there is no manager, or if AddRender leaves the id unset; its own result is not
// passed on. The target belongs to the adaptor and not to the single render, so adding a second
// render with another target redirects the events of the first as well.
uint64_t VideoRenderManagerAdaptor::addRender(platform::video::NativeView* view,
                                              std::weak_ptr<VideoRenderTarget> target) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  // Set before AddRender, so that an event raised during that call already has a receiver.
  channel_->target = std::move(target);
  WBASE_NOTIFY record{};
  record.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&record, &VideoRenderManagerAdaptor::OnRenderNotify);
  record.msgId = kRenderNotifyMsgId;
  record.user = reinterpret_cast<void*>(static_cast<uintptr_t>(channel_->id));
  uint32_t renderId = 0;
  manager->AddRender(view, &record, &renderId);
  return renderId;
}

// Does nothing and answers 0 unless the remote manager exists as well, even when this adaptor uses
// a local one. pauseRender and setDisplayMode keep the same condition.
int64_t VideoRenderManagerAdaptor::removeRender(uint64_t renderId) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr || Box()->GetRemoteRenderManager() == nullptr) return 0;
  return Widen(manager->RemoveRender(static_cast<uint32_t>(renderId)));
}

int64_t VideoRenderManagerAdaptor::pauseRender(uint64_t renderId, bool pause) {
  if (videoRenderManager() == nullptr || Box()->GetRemoteRenderManager() == nullptr) return 0;
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  return Widen(manager->PauseRender(static_cast<uint32_t>(renderId), pause));
}

int64_t VideoRenderManagerAdaptor::setDisplayMode(uint64_t renderId, int32_t mode) {
  if (videoRenderManager() == nullptr || Box()->GetRemoteRenderManager() == nullptr) return 0;
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  return Widen(manager->SetDisplayMode(static_cast<uint32_t>(renderId), mode));
}

int64_t VideoRenderManagerAdaptor::setSyncTime(uint64_t renderId, const PlaySyncTimeAdaptor* syncTime) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  // Without a clock object the manager is still called, with a null clock.
  IPlaySyncTime* clock = syncTime != nullptr ? syncTime->getPlaySyncTimePtr() : nullptr;
  return Widen(manager->SetSyncTime(static_cast<uint32_t>(renderId), clock));
}

int64_t VideoRenderManagerAdaptor::write(uint64_t renderId, const uint8_t* data, uint64_t dataLen) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  return Widen(manager->WriteRenderSample(static_cast<uint32_t>(renderId), data, static_cast<uint32_t>(dataLen), 0));
}

// The edges are added as doubles and cut afterwards, so rounding does not build up: x 10.6 with
// width 20.6 gives left 10 and right 31, where cutting both first would give 30.
int64_t VideoRenderManagerAdaptor::setRenderPos(uint64_t renderId, const RenderViewRect& rect) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  RenderRect record;
  record.left = CutToInt32(rect.x);
  record.top = CutToInt32(rect.y);
  record.right = CutToInt32(rect.x + rect.width);
  record.bottom = CutToInt32(rect.y + rect.height);
  return Widen(manager->SetRenderPos(static_cast<uint32_t>(renderId), &record));
}

int64_t VideoRenderManagerAdaptor::show(uint64_t renderId, bool showOrNot) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  return Widen(manager->Show(static_cast<uint32_t>(renderId), showOrNot));
}

int64_t VideoRenderManagerAdaptor::showText(uint64_t renderId, const std::string& text) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  char cut[kTextBytes];
  ToRenderText(text, cut);
  return Widen(manager->SetText(static_cast<uint32_t>(renderId), cut));
}

int64_t VideoRenderManagerAdaptor::showText2(uint64_t renderId, const std::string& text, uint64_t color, int32_t num,
                                             int32_t den, int32_t xPos, int32_t yPos) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  char cut[kTextBytes];
  ToRenderText(text, cut);
  return Widen(manager->SetTextEx(static_cast<uint32_t>(renderId), cut, static_cast<uint32_t>(color),
                                  static_cast<uint32_t>(num), static_cast<uint32_t>(den), xPos, yPos));
}

int64_t VideoRenderManagerAdaptor::showText3(uint64_t renderId, int32_t textIndex, const std::string& text,
                                             uint64_t color, int32_t num, int32_t den, int32_t xPos, int32_t yPos) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  char cut[kTextBytes];
  ToRenderText(text, cut);
  return Widen(manager->SetTextAt(static_cast<uint32_t>(renderId), textIndex, cut, static_cast<uint32_t>(color),
                                  static_cast<uint32_t>(num), static_cast<uint32_t>(den), xPos, yPos));
}

// With a manager this answers kNotImplemented and draws nothing; without one it answers 0.
int64_t VideoRenderManagerAdaptor::onDraw(uint64_t /*renderId*/) {
  if (videoRenderManager() == nullptr) return 0;
  return Widen(kNotImplemented);
}

// The path goes through the same cut as overlay texts, but is handed on as wide text instead of
// UTF-8.
int64_t VideoRenderManagerAdaptor::savePicture(uint64_t renderId, const std::string& filePath) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  wchar_t wide[kTextMaxChars + 1];
  ToWideText(filePath, wide);
  return Widen(manager->SavePicture(static_cast<uint32_t>(renderId), wide));
}

// state is filled whatever the manager answers, so judge success by the result. Without a manager
// it stays untouched.
int64_t VideoRenderManagerAdaptor::getState(uint64_t renderId, VideoRender_StateObj* state) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  VideoRenderState record;
  const HRESULT hr = manager->GetRenderState(static_cast<uint32_t>(renderId), &record);
  if (state != nullptr) {
    state->nFrameRate = static_cast<int32_t>(record.frameRate);
    state->nBitrate = static_cast<int32_t>(record.bitRate);
    state->nEncoderID = static_cast<int32_t>(record.codecId);
    state->dwWidth = record.width;
    state->dwHeight = record.height;
  }
  return Widen(hr);
}

// size works both ways: the buffer's capacity goes in, and the number the manager leaves there
// comes out, even on an error. A null size is passed on as null.
int64_t VideoRenderManagerAdaptor::readLastFrame(uint64_t renderId, uint8_t* buffer, uint64_t* size) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  if (size == nullptr) return Widen(manager->ReadLastKeyFrame(static_cast<uint32_t>(renderId), buffer, nullptr));
  // Capped, not cast: a capacity of 5 GiB goes as 4294967295, where its low 32 bits alone would
  // claim just 1 GiB.
  uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(*size, UINT32_MAX));
  const HRESULT hr = manager->ReadLastKeyFrame(static_cast<uint32_t>(renderId), buffer, &capacity);
  *size = capacity;
  return Widen(hr);
}

int64_t VideoRenderManagerAdaptor::setRenderWnd(uint64_t renderId, platform::video::NativeView* view) {
  IVideoRenderManager* manager = videoRenderManager();
  if (manager == nullptr) return 0;
  return Widen(manager->SetRenderWnd(static_cast<uint32_t>(renderId), view));
}

int64_t VideoRenderManagerAdaptor::setRawDataCallback(uint64_t /*renderId*/,
                                                      std::weak_ptr<VideoRenderTarget> /*target*/) {
  videoRenderManager();
  return 0;
}

}  // namespace bridge
