/*
 * Shows raw video frames in a native view through one of three renderers chosen at creation.
 * Initialisation tries the I420 renderer when RGB is not asked for, then ES2, then ES1, and the
 * factories return null if none can be created. render() is the main path: it follows changes of
 * the view's size, prepares the renderer when the frame size changes, then hands over the bytes.
 * The renderer is used under monitor_, which must be recursive because these methods call one
 * another while holding it.
 */
#include "wvideo/render/glvideorender.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <atomic>

#include "wvideo/render/es1renderer.h"
#include "wvideo/render/es2renderer.h"
#include "wvideo/render/i420renderer.h"

namespace wvideo {

using platform::video::Size;

namespace {

// Read while a renderer is being chosen, so a change affects views created later and not those
// already running.
std::atomic<bool> g_refuseES2{false};

// The autoresizing a view keeps to fill its parent: flexible width and
// height, flexible right and bottom margins.
constexpr uint32_t kFillParentMask = 54;

// Out-of-range values become 0, since converting them directly is undefined in C++. The test is
// written as a negation so that NaN, which fails both comparisons, is caught too. 12.9 gives 12
// and -12.9 gives -12.
int32_t TruncI32(double v) {
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

void GLVideoRender::SetRefuseES2ForTesting(bool refuse) { g_refuseES2 = refuse; }

// Copies the highest set bit of v - 1 into every lower bit, then adds one: 640 becomes 639, fills
// to 1023 and gives 1024. Subtracting first keeps exact powers as they are, so 512 stays 512. Zero
// wraps to all ones and back to 0.
uint32_t GLVideoRender::NextPowerOfTwo(uint32_t v) {
  v -= 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

GLVideoRender::GLVideoRender(const Rect& frame, std::shared_ptr<platform::video::WindowSystem> ws)
    : NativeView(frame, std::move(ws)) {}

// Borrows the parent's bounds and window system but does not attach the view; setParentView() does
// that.
std::shared_ptr<GLVideoRender> GLVideoRender::initWithParentView(const std::shared_ptr<NativeView>& parent,
                                                                 bool useRGB) {
  if (!parent) return nullptr;
  return initWithFrame(parent->bounds(), useRGB, parent->windowSystem());
}

std::shared_ptr<GLVideoRender> GLVideoRender::initWithFrame(const Rect& frame, bool useRGB,
                                                            std::shared_ptr<platform::video::WindowSystem> ws) {
  std::shared_ptr<GLVideoRender> v(new GLVideoRender(frame, std::move(ws)));
  if (!v->initRenderer(useRGB)) return nullptr;
  return v;
}

std::shared_ptr<GLVideoRender> GLVideoRender::initWithFrame(const Rect& frame,
                                                            std::shared_ptr<platform::video::WindowSystem> ws) {
  return initWithFrame(frame, true, std::move(ws));
}

bool GLVideoRender::initRenderer(bool useRGB) {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  setOpaque(true);
  useES1_ = false;
  useRGB_ = false;
  if (!useRGB) renderer_ = I420Renderer::Create();
  // Each later choice is tried only while renderer_ is empty. The two flags end up describing the
  // renderer in use, not the one requested: a failed I420 attempt leaves useRGB_ true.
  if (!renderer_) {
    useRGB_ = true;
    if (!g_refuseES2) renderer_ = ES2Renderer::Create();
    if (!renderer_) {
      useES1_ = true;
      renderer_ = ES1Renderer::Create();
      if (!renderer_) return false;
    }
  }
  setContentScaleFactor(windowSystem()->MainScreenScale());
  renderer_->resizeFromLayer(layer());
  // Remembering the size here saves the first checkWindowSizeChanged() from resizing again when
  // the bounds have not changed.
  Rect b = bounds();
  lastLayerWidth_ = TruncI32(b.width);
  lastLayerHeight_ = TruncI32(b.height);
  return true;
}

GLVideoRender::~GLVideoRender() {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  renderer_.reset();
}

void GLVideoRender::setParentView(const std::shared_ptr<NativeView>& parent) {
  if (!parent) return;
  // Our view layer may be changed from any thread, so the re-parenting runs
  // right here rather than being handed to the main thread.
  // Held across the move: the old parent may own the last reference.
  auto self = std::static_pointer_cast<NativeView>(shared_from_this());
  setAutoresizingMask(kFillParentMask);
  parent->addSubview(self);
  setFrame(parent->bounds());
  std::lock_guard<std::recursive_mutex> g(monitor_);
  if (renderer_) renderer_->setCurrentContext();
}

void GLVideoRender::setDstRect(const Rect& r) {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  if (renderer_) renderer_->setViewRect(TruncI32(r.x), TruncI32(r.y), TruncI32(r.width), TruncI32(r.height));
}

void GLVideoRender::setVideoRect(const Rect& r) {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  if (renderer_) renderer_->setVideoRect(TruncI32(r.x), TruncI32(r.y), TruncI32(r.width), TruncI32(r.height));
}

void GLVideoRender::checkWindowSizeChanged() {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  if (!renderer_) return;
  Rect b = bounds();
  const int32_t w = TruncI32(b.width), h = TruncI32(b.height);
  // Sizes are compared after truncation, so a change from 320.2 to 320.9 does not rebuild the
  // render storage.
  if (w == lastLayerWidth_ && h == lastLayerHeight_) return;
  lastLayerWidth_ = w;
  lastLayerHeight_ = h;
  renderer_->resizeFromLayer(layer());
}

void GLVideoRender::prepare(Size size, int64_t mode) {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  if (!renderer_) return;
  // Negative sizes, NaN and sizes beyond 32 bits count as 0. A 640 by 360 frame asks for a 1024 by
  // 512 texture, and the renderer gets the frame's own size as well.
  const uint32_t w = size.width > 0 && size.width < 4294967296.0 ? static_cast<uint32_t>(size.width) : 0;
  const uint32_t h = size.height > 0 && size.height < 4294967296.0 ? static_cast<uint32_t>(size.height) : 0;
  Size tex{static_cast<double>(NextPowerOfTwo(w)), static_cast<double>(NextPowerOfTwo(h))};
  renderer_->prepare(tex, size, mode);
}

void GLVideoRender::setBufferSize(Size size) {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  if (!renderer_) return;
  prepare(size, 1);
  renderer_->resizeFromLayer(layer());
}

void GLVideoRender::render(const uint8_t* bytes, Size size, int32_t length) {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  if (!renderer_) return;
  // The view's size is checked first, so that a new frame size is prepared against the current
  // layer. Frames of a steady size skip the preparation below and go straight to the renderer.
  checkWindowSizeChanged();
  const int32_t w = TruncI32(size.width), h = TruncI32(size.height);
  if (w != lastBufferWidth_ || h != lastBufferHeight_) {
    lastBufferWidth_ = w;
    lastBufferHeight_ = h;
    setBufferSize({static_cast<double>(w), static_cast<double>(h)});
  }
  renderer_->render(bytes, length);
}

void GLVideoRender::renderData(const uint8_t* bytes, size_t length) {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  if (renderer_) renderer_->renderData(bytes, length);
}

// The size check comes first so that the answer reflects the view's current bounds. Without a
// renderer the outputs are left untouched.
bool GLVideoRender::getWindowSizeWithWidth(int32_t* width, int32_t* height) {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  if (!renderer_) return false;
  checkWindowSizeChanged();
  return renderer_->getWindowSizeWithWidth(width, height);
}

void GLVideoRender::clean() {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  if (renderer_) renderer_->clean();
}

void GLVideoRender::layoutSubviews() {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  if (!renderer_) return;
  renderer_->setCurrentContext();
  checkWindowSizeChanged();
  renderer_->reDisplayRenderBuffer();
}

void GLVideoRender::getMaxSupportScale() {
  std::lock_guard<std::recursive_mutex> g(monitor_);
  Rect b = bounds();
  if (!renderer_ || b.width <= 0 || b.height <= 0) {
    setContentScaleFactor(windowSystem()->MainScreenScale());
    return;
  }
  // The largest renderbuffer is asked of a context of the renderer's kind
  // made just for the question, since the renderer's own may be current
  // only on its queue.
  GLint maxSize = 0;
  {
    auto probe = platform::video::GLContext::Create(useES1_ ? 1 : 2);
    if (!probe) return;
    // Declared after the probe, so it is destroyed first, while the context it refers to still
    // exists.
    platform::video::GLContext::ScopedCurrent cur(probe.get());
    if (!cur.ok()) return;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
  }
  // The smaller limit wins so that both scaled sides fit. With a maximum of 4096 and bounds of 375
  // by 667, the axes allow 10 and 6, and the scale becomes 6.
  const int32_t sx = static_cast<int32_t>(maxSize / b.width), sy = static_cast<int32_t>(maxSize / b.height);
  setContentScaleFactor(std::min(sx, sy));
}

}  // namespace wvideo
