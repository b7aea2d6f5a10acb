#include "host/remotevideo.h"

#include "bridge/renderframecounts.h"
#include "platform/video/nativeview.h"

namespace host {

namespace {

// Pictures the views inside a stream's view presented so far (the render
// draws into a view it makes inside the one it was given).
uint64_t PresentedIn(const platform::video::NativeView& view) {
  uint64_t n = 0;
  for (const auto& sub : view.subviews()) n += sub->layer().presentCount();
  return n;
}

constexpr uint64_t kNoPicture = ~uint64_t{0};

}  // namespace

struct RemoteVideo::Shown {
  uint32_t userId = 0;
  uint32_t channelId = 0;
  uint64_t renderId = 0;
  std::shared_ptr<platform::video::NativeView> view;
  // What the view had presented before the first decoded picture (the
  // background it shows when the render attaches to it).
  std::atomic<uint64_t> presentedBefore{kNoPicture};
  // Counts on the render's thread; goes after the render.
  std::unique_ptr<bridge::DecodedPictureCounter> decoded;
};

RemoteVideo::RemoteVideo(StartReceiving start, StopReceiving stop) : start_(std::move(start)), stop_(std::move(stop)) {
  renders_.setForRemoteRenderManager();
}

RemoteVideo::~RemoteVideo() { HideAll(); }

bool RemoteVideo::HasRenders() { return renders_.videoRenderManager() != nullptr; }

bool RemoteVideo::Show(uint32_t userId, uint32_t channelId) {
  if (!HasRenders()) return false;
  const Key key{userId, channelId};
  if (shown_.count(key) != 0) return true;
  auto s = std::make_unique<Shown>();
  s->userId = userId;
  s->channelId = channelId;
  // Each view a little apart from the previous one, so windows do not hide
  // each other completely.
  const double offset = 32.0 * (viewsMade_++ % 8);
  s->view = platform::video::NativeView::Create({offset, offset, kViewWidth, kViewHeight});
  s->renderId = renders_.addRender(s->view.get(), {});
  if (s->renderId == 0) return false;
  Shown* shown = s.get();
  s->decoded = std::make_unique<bridge::DecodedPictureCounter>([shown](uint64_t count) {
    if (count == 1) shown->presentedBefore.store(PresentedIn(*shown->view), std::memory_order_relaxed);
  });
  s->decoded->attach(renders_, s->renderId);
  if (!start_ || !start_(userId, static_cast<uint32_t>(s->renderId), channelId)) {
    renders_.removeRender(s->renderId);
    return false;
  }
  shown_.emplace(key, std::move(s));
  return true;
}

void RemoteVideo::Remove(std::map<Key, std::unique_ptr<Shown>>::iterator it) {
  Shown& s = *it->second;
  if (stop_) stop_(s.userId, s.channelId);
  // The render's thread ends here; the view it drew into goes with it, and
  // then the window that held it.
  renders_.removeRender(s.renderId);
  shown_.erase(it);
}

void RemoteVideo::Hide(uint32_t userId, uint32_t channelId) {
  auto it = shown_.find({userId, channelId});
  if (it != shown_.end()) Remove(it);
}

void RemoteVideo::HideUser(uint32_t userId) {
  for (auto it = shown_.lower_bound({userId, 0}); it != shown_.end() && it->first.first == userId;)
    Remove(it++);
}

void RemoteVideo::HideAll() {
  while (!shown_.empty()) Remove(shown_.begin());
}

std::vector<RemoteVideo::Stream> RemoteVideo::Streams() const {
  std::vector<Stream> out;
  for (const auto& [key, s] : shown_) out.push_back({s->userId, s->channelId, static_cast<uint32_t>(s->renderId)});
  return out;
}

uint32_t RemoteVideo::RenderOf(uint32_t userId, uint32_t channelId) const {
  auto it = shown_.find({userId, channelId});
  return it == shown_.end() ? 0 : static_cast<uint32_t>(it->second->renderId);
}

RemoteVideo::Counts RemoteVideo::CountsOf(uint32_t userId, uint32_t channelId) const {
  Counts c;
  auto it = shown_.find({userId, channelId});
  if (it == shown_.end()) return c;
  const Shown& s = *it->second;
  c.received = bridge::framesReceived(renders_, s.renderId);
  c.decoded = s.decoded->count();
  const uint64_t before = s.presentedBefore.load(std::memory_order_relaxed);
  if (before != kNoPicture) {
    const uint64_t presented = PresentedIn(*s.view);
    c.drawn = presented > before ? presented - before : 0;
  }
  return c;
}

}  // namespace host
