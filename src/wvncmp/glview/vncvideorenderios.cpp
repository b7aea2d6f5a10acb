/*
 * Fits pictures into a drawable and passes them to a GL view through a one-picture slot.
 * CreateNativeWindow comes first, then SetVideoFormat, then an optional SetDstRect; Draw converts
 * a picture if needed, copies it into the slot and posts a step, which finds the slot again by
 * number. UpdateLayout is where the window size, input format and wanted rectangle meet, and its
 * result replaces the wanted rectangle. State shared with the step lives in Link under two
 * mutexes; the format and layout fields outside it have no lock, so calls that use them must not
 * overlap.
 */
#include "vncvideorenderios.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/mainloop.h"
#include "platform/video/nativeview.h"
#include "viewlog.h"
#include "wvideo/imageconverter.h"
#include "wvideo/render/glvideorender.h"

namespace vncview::ios {

using wvideo::GLVideoRender;

// What the render object shares with its drawing steps on the main loop.
// The viewer side writes the newest picture into `pending`; a step swaps it
// with `drawing` and draws that. At most one step is queued at a time.
struct CVncVideoRenderIOS::Link {
  // Serialises every call into the GL view (drawing steps and the viewer
  // side's layout queries); never held while waiting for another thread.
  std::mutex glMu;
  // Guarded by glMu; null before a successful attach and after destroyGLVideoView.
  std::shared_ptr<GLVideoRender> view;

  // Guards the slot fields below. It is separate from glMu so that copying a picture in does not
  // have to wait for a GL draw to finish.
  std::mutex slotMu;
  std::vector<uint8_t> pending;
  uint32_t pendingLength = 0;
  int pendingWidth = 0;
  int pendingHeight = 0;
  bool hasPending = false;
  bool posted = false;

  // Used by the drawing step only.
  std::vector<uint8_t> drawing;
  std::atomic<uint64_t> drawn{0};

  // Takes the newest picture and draws it outside slotMu. If pictures A and B arrive before the
  // step runs, B overwrites A, a single step draws B, and drawn grows by one.
  void DrawStep() {
    uint32_t length = 0;
    int width = 0, height = 0;
    {
      std::lock_guard<std::mutex> g(slotMu);
      // Cleared before drawing, so a picture that arrives during the draw posts a step of its own
      // instead of being left in the slot.
      posted = false;
      if (!hasPending) return;
      pending.swap(drawing);
      length = pendingLength;
      width = pendingWidth;
      height = pendingHeight;
      hasPending = false;
    }
    // Declared outside the locked block so that, if this is the last reference, the view is
    // destroyed after glMu is released.
    std::shared_ptr<GLVideoRender> v;
    {
      std::lock_guard<std::mutex> g(glMu);
      v = view;
      if (!v) return;
      v->render(drawing.data(), platform::video::Size{static_cast<double>(width), static_cast<double>(height)},
                static_cast<int32_t>(length));
    }
    drawn.fetch_add(1);
  }
};

namespace {

// The live links by number. A queued step carries only the number, so
// posting allocates nothing and a step whose render object is gone (or whose
// loop is destroyed unrun) holds nothing.
std::mutex g_linksMu;
// The map is never deleted, so steps and destructors that run during process exit still find it
// intact. Callers must hold g_linksMu.
std::unordered_map<uint64_t, std::weak_ptr<CVncVideoRenderIOS::Link>>& Links() {
  static auto* links = new std::unordered_map<uint64_t, std::weak_ptr<CVncVideoRenderIOS::Link>>();
  return *links;
}
std::atomic<uint64_t> g_nextLinkId{0};

std::shared_ptr<CVncVideoRenderIOS::Link> FindLink(uint64_t id) {
  std::lock_guard<std::mutex> g(g_linksMu);
  auto it = Links().find(id);
  // The returned shared_ptr keeps the link alive through a step even if the render object is
  // destroyed meanwhile.
  return it == Links().end() ? nullptr : it->second.lock();
}

}  // namespace

// Example: a 1280 x 720 picture in a 1024 x 768 drawable with an all-zero rectangle gets scale
// 0.8, size 1024 x 576 and dst 0,96,1024,672; src is the whole picture. Zoomed with rectangle
// -512,-192,1536,960 the scale is 1.6, visible is the whole drawable and src is 320,120,960,600.
bool ComputeLayout(int W, int H, int inW, int inH, const ViewRect& dstRect, Layout* out) {
  if (W < 1 || H < 1 || inW < 1 || inH < 1) return false;
  // This is the lower bound of the scale, capped at the picture's own size. A 640 x 480 picture
  // asked into 320 x 240 of a 1024 x 768 drawable stays 640 x 480, centred on that rectangle.
  const double fit = std::min({static_cast<double>(W) / inW, static_cast<double>(H) / inH, 1.0});
  ViewRect d = dstRect;
  // A rectangle wholly off the drawable means the whole drawable. An all-zero one counts too,
  // since its right edge is below 1; CheckWindowSize relies on this.
  if (d.left >= W || d.right < 1 || d.top >= H || d.bottom < 1) d = ViewRect{0, 0, W, H};
  const int64_t dw = static_cast<int64_t>(d.right) - d.left;
  const int64_t dh = static_cast<int64_t>(d.bottom) - d.top;
  const double scale = std::max(fit, std::min(static_cast<double>(dw) / inW, static_cast<double>(dh) / inH));
  // A hair above the product keeps 0.8 x 1280 at 1024 whatever the rounding
  // of 0.8 was.
  const double swd = std::floor(scale * inW + 1e-7);
  const double shd = std::floor(scale * inH + 1e-7);
  // The cap comes before the cast because converting an out-of-range double to an integer is
  // undefined. The minimum of 1 keeps the divisions for src below from dividing by zero.
  const int64_t sw = std::max<int64_t>(static_cast<int64_t>(std::min(swd, 1e12)), 1);
  const int64_t sh = std::max<int64_t>(static_cast<int64_t>(std::min(shd, 1e12)), 1);
  const int64_t left = d.left + (dw - sw) / 2;
  const int64_t top = d.top + (dh - sh) / 2;
  auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  out->dst = ViewRect{clamp32(left), clamp32(top), clamp32(left + sw), clamp32(top + sh)};
  const int64_t vl = std::clamp<int64_t>(left, 0, W), vt = std::clamp<int64_t>(top, 0, H);
  const int64_t vr = std::clamp<int64_t>(left + sw, 0, W), vb = std::clamp<int64_t>(top + sh, 0, H);
  out->visible = ViewRect{clamp32(vl), clamp32(vt), clamp32(std::max(vl, vr)), clamp32(std::max(vt, vb))};
  out->src = ViewRect{clamp32((vl - left) * inW / sw), clamp32((vt - top) * inH / sh),
                      clamp32((std::max(vl, vr) - left) * inW / sw), clamp32((std::max(vt, vb) - top) * inH / sh)};
  return true;
}

CVncVideoRenderIOS::CVncVideoRenderIOS(platform::MainLoop* loop)
    : link_(std::make_shared<Link>()),
      linkId_(g_nextLinkId.fetch_add(1) + 1),
      loop_(loop ? loop : &platform::MainLoop::Main()) {
  {
    std::lock_guard<std::mutex> g(g_linksMu);
    // The map holds a weak reference, so registering does not prolong the link's life.
    Links().emplace(linkId_, link_);
  }
  renderFormat_.biSize = 40;
  renderFormat_.biPlanes = 1;
  renderFormat_.biBitCount = 16;
  renderFormat_.biCompression = kBiRGB;
}

CVncVideoRenderIOS::~CVncVideoRenderIOS() {
  {
    // A queued step finds nothing from now on.
    std::lock_guard<std::mutex> g(g_linksMu);
    Links().erase(linkId_);
  }
  // Waits on glMu for a draw already under way, then takes the view out, so a step that found the
  // link earlier has nothing left to draw on.
  ReleaseNativeWindow();
}

bool CVncVideoRenderIOS::hasGLView() const {
  std::lock_guard<std::mutex> g(link_->glMu);
  return link_->view != nullptr;
}

std::shared_ptr<GLVideoRender> CVncVideoRenderIOS::glView() const {
  std::lock_guard<std::mutex> g(link_->glMu);
  return link_->view;
}

uint64_t CVncVideoRenderIOS::drawnCount() const { return link_->drawn.load(); }

// GL view steps

std::shared_ptr<GLVideoRender> CVncVideoRenderIOS::createGLVideoView(void* parent) {
  if (!parent) return nullptr;
  // The pointer must refer to a live view, as it is dereferenced here. The lock gives null when no
  // shared_ptr owns that view, and creation then fails.
  std::shared_ptr<platform::video::NativeView> p = static_cast<platform::video::NativeView*>(parent)->weak_from_this().lock();
  if (!p) return nullptr;
  std::shared_ptr<GLVideoRender> v = GLVideoRender::initWithParentView(p, true);
  if (v) v->setParentView(p);
  return v;
}

void CVncVideoRenderIOS::setGLVideoViewParent(void* parent) {
  std::shared_ptr<platform::video::NativeView> p =
      parent ? static_cast<platform::video::NativeView*>(parent)->weak_from_this().lock() : nullptr;
  std::lock_guard<std::mutex> g(link_->glMu);
  if (link_->view && p) link_->view->setParentView(p);
}

void CVncVideoRenderIOS::setGLVideoViewDstRect(const ViewRect& r) {
  std::lock_guard<std::mutex> g(link_->glMu);
  // The GL view takes origin and size rather than edges: 0,96,1024,672 becomes 0,96,1024,576.
  // Casting before subtracting avoids integer overflow.
  if (link_->view) link_->view->setDstRect({static_cast<double>(r.left), static_cast<double>(r.top),
                                            static_cast<double>(r.right) - r.left,
                                            static_cast<double>(r.bottom) - r.top});
}

void CVncVideoRenderIOS::setGLVideoViewVideoRect(const ViewRect& r) {
  std::lock_guard<std::mutex> g(link_->glMu);
  if (link_->view) link_->view->setVideoRect({static_cast<double>(r.left), static_cast<double>(r.top),
                                              static_cast<double>(r.right) - r.left,
                                              static_cast<double>(r.bottom) - r.top});
}

bool CVncVideoRenderIOS::getGLVideoViewWindowSize(int* width, int* height) {
  std::lock_guard<std::mutex> g(link_->glMu);
  if (!link_->view) return false;
  int32_t w = 0, h = 0;
  if (!link_->view->getWindowSizeWithWidth(&w, &h)) return false;
  *width = w;
  *height = h;
  return true;
}

// Copies the picture before returning, so the caller may reuse its buffer at once. The block can
// be larger than the current picture, which is why the length is stored beside it.
void CVncVideoRenderIOS::renderGLVideoView(const uint8_t* bytes, uint32_t length, int width, int height) {
  Link* link = link_.get();
  bool post = false;
  {
    std::lock_guard<std::mutex> g(link->slotMu);
    // The slot keeps its block while pictures keep their size.
    if (link->pending.size() < length) link->pending.resize(length);
    std::memcpy(link->pending.data(), bytes, length);
    link->pendingLength = length;
    link->pendingWidth = width;
    link->pendingHeight = height;
    link->hasPending = true;
    if (!link->posted) {
      link->posted = true;
      post = true;
    }
  }
  if (post) {
    const uint64_t id = linkId_;
    // Posted after slotMu is released, since the step takes that mutex first. The step captures
    // the number, not this object, which may be gone by the time it runs.
    loop_->Post([id] {
      if (std::shared_ptr<Link> l = FindLink(id)) l->DrawStep();
    });
  }
}

void CVncVideoRenderIOS::destroyGLVideoView() {
  std::shared_ptr<GLVideoRender> v;
  {
    std::lock_guard<std::mutex> g(link_->slotMu);
    // A step already queued then returns early instead of showing a picture from before the
    // release.
    link_->hasPending = false;
  }
  {
    std::lock_guard<std::mutex> g(link_->glMu);
    v = std::move(link_->view);
  }
  // Called on the moved-out reference without glMu held, so the view's removal does not block
  // other users of that lock.
  if (v) v->removeFromSuperview();
}

// Render object

bool CVncVideoRenderIOS::attachGLView(void* parent) {
  createTime_ = std::chrono::steady_clock::now();
  std::shared_ptr<GLVideoRender> v = createGLVideoView(parent);
  if (!v) {
    VNCVIEW_LOG("CreateNativeWindow failed.\n");
    return false;
  }
  {
    std::lock_guard<std::mutex> g(link_->glMu);
    link_->view = std::move(v);
  }
  parentWnd_ = parent;
  return true;
}

// The release also clears the input format, so a SetVideoFormat call must follow before anything
// is laid out or drawn.
bool CVncVideoRenderIOS::CreateNativeWindow(void* parent) {
  ReleaseNativeWindow();
  if (!attachGLView(parent)) return false;
  UpdateLayout();
  return true;
}

void CVncVideoRenderIOS::ReleaseNativeWindow() {
  std::free(convBuffer_);
  convBuffer_ = nullptr;
  convBufferSize_ = 0;
  TImage_Convert_Destroy(&converter_);
  // An emptied format makes Draw and UpdateLayout return early, and keeps the next SetVideoFormat
  // from taking its input for unchanged. The render format keeps its bit depth and compression.
  inputFormat_ = BITMAPINFOHEADER{};
  inputFormat_.biSize = 0;
  renderFormat_.biWidth = 0;
  renderFormat_.biHeight = 0;
  renderFormat_.biSizeImage = 0;
  dstRect_ = srcRect_ = visibleRect_ = ViewRect{};
  destroyGLVideoView();
}

bool CVncVideoRenderIOS::SetVideoFormat(const BITMAPINFOHEADER& input) {
  if (input.biWidth <= 0 || input.biHeight <= 0) {
    VNCVIEW_LOG("CVncVideoRenderIOS::SetVideoFormat failed,invalid input format.\n");
    return false;
  }
  // An identical header returns before the rectangle is reset, so repeating a format keeps the
  // current zoom and position.
  if (std::memcmp(&input, &inputFormat_, sizeof(input)) == 0) {
    VNCVIEW_LOG("CVncVideoRenderIOS::SetVideoFormat,format unchanged.\n");
    return true;
  }
  TImage_Convert_Destroy(&converter_);
  renderFormat_.biWidth = input.biWidth;
  renderFormat_.biHeight = input.biHeight;
  // Two bytes per pixel without row padding: 1280 x 720 needs 1843200 bytes. The product is formed
  // in 64 bits.
  renderFormat_.biSizeImage = static_cast<uint32_t>(static_cast<uint64_t>(input.biWidth) * input.biHeight * 2);
  // Input already in the render format gets no converter, and Draw then passes the caller's bytes
  // straight on.
  if (!(input.biCompression == renderFormat_.biCompression && input.biBitCount == renderFormat_.biBitCount &&
        input.biPlanes == renderFormat_.biPlanes)) {
    converter_ = TImage_Convert_Create();
    if (!converter_) {
      VNCVIEW_LOG("CVncVideoRenderIOS::SetVideoFormat,TImage_Convert_Create failed.\n");
      return false;
    }
    if (TImage_Convert_SetFormat(converter_, &input, &renderFormat_, 1) != 1) {
      TImage_Convert_Destroy(&converter_);
      VNCVIEW_LOG("CVncVideoRenderIOS::SetVideoFormat,TImage_Convert_SetFormat failed.\n");
      return false;
    }
    VNCVIEW_LOG(
        "TImage_Convert_SetFormat::SetVideoFormat,In compression = %u,bitcount = %d,render compression = "
        "%u,bitcount = %d.\n",
        input.biCompression, input.biBitCount, renderFormat_.biCompression, renderFormat_.biBitCount);
    // The buffer only grows here; a smaller picture reuses the larger block. Its old content is
    // not needed, so it is freed before the new allocation.
    if (convBufferSize_ < renderFormat_.biSizeImage) {
      std::free(convBuffer_);
      convBuffer_ = static_cast<uint8_t*>(std::malloc(renderFormat_.biSizeImage));
      convBufferSize_ = convBuffer_ ? renderFormat_.biSizeImage : 0;
      if (!convBuffer_) {
        TImage_Convert_Destroy(&converter_);
        VNCVIEW_LOG("CVncVideoRenderIOS::SetVideoFormat,aligned_malloc failed.\n");
        return false;
      }
    }
  }
  inputFormat_ = input;
  int w = 0, h = 0;
  // A new format drops the earlier destination rectangle in favour of the whole drawable. Callers
  // that want their own must set it afterwards.
  if (getGLVideoViewWindowSize(&w, &h)) dstRect_ = ViewRect{0, 0, w, h};
  UpdateLayout();
  VNCVIEW_LOG("Set render video input format,width = %d,height = %d,bitcount = %d,compression = %u.\n",
              input.biWidth, input.biHeight, input.biBitCount, input.biCompression);
  return true;
}

bool CVncVideoRenderIOS::SetDstRect(const ViewRect* rect) {
  if (!rect) return false;
  VNCVIEW_LOG("SetDstRect: %d %d %d %d.\n", rect->left, rect->top, rect->right, rect->bottom);
  // dstRect_ holds the fitted result, not the last request. Asking for 0,0,1024,768 may store
  // 0,96,1024,672, so the same request again is laid out again, with the same outcome.
  if (*rect == dstRect_) return false;
  dstRect_ = *rect;
  return UpdateLayout();
}

// Null tears the view down, an existing GL view is moved to the new parent, and otherwise one is
// created. A move does no layout; the next CheckWindowSize picks up a changed size.
void CVncVideoRenderIOS::SetParentWnd(void* view) {
  parentWnd_ = view;
  if (!view) {
    ReleaseNativeWindow();
    return;
  }
  if (hasGLView()) {
    setGLVideoViewParent(view);
    return;
  }
  // Copied first because CreateNativeWindow clears inputFormat_; without the copy the new view
  // would have no format to draw with.
  const BITMAPINFOHEADER had = inputFormat_;
  if (CreateNativeWindow(view) && had.biWidth > 0) SetVideoFormat(had);
}

bool CVncVideoRenderIOS::GetWindowSize(int* width, int* height) {
  int w = 0, h = 0;
  if (!getGLVideoViewWindowSize(&w, &h)) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

bool CVncVideoRenderIOS::CheckWindowSize(int* width, int* height) {
  int w = 0, h = 0;
  if (!getGLVideoViewWindowSize(&w, &h)) return false;
  if (width) *width = w;
  if (height) *height = h;
  if (w == lastWindowWidth_ && h == lastWindowHeight_) return true;
  VNCVIEW_LOG("Wnd %p size changed Last Size = %d, %d   Current Size = %d, %d.\n", static_cast<void*>(this),
              lastWindowWidth_, lastWindowHeight_, w, h);
  // Emptying the rectangle makes ComputeLayout choose the whole new drawable instead of fitting
  // into one meant for the old size.
  dstRect_ = ViewRect{};
  return UpdateLayout();
}

bool CVncVideoRenderIOS::UpdateLayout() {
  if (inputFormat_.biWidth < 1 || inputFormat_.biHeight < 1) return false;
  int W = 0, H = 0;
  if (!getGLVideoViewWindowSize(&W, &H)) return false;
  Layout l;
  if (!ComputeLayout(W, H, inputFormat_.biWidth, inputFormat_.biHeight, dstRect_, &l)) return false;
  // The fitted rectangle is stored back, so a later layout starts from it. Laying out
  // 0,96,1024,672 again for 1280 x 720 yields the same rectangle.
  dstRect_ = l.dst;
  visibleRect_ = l.visible;
  srcRect_ = l.src;
  setGLVideoViewDstRect(dstRect_);
  setGLVideoViewVideoRect(srcRect_);
  // Recorded only after a successful layout, so CheckWindowSize keeps trying while the recorded
  // size differs from the drawable's.
  lastWindowWidth_ = W;
  lastWindowHeight_ = H;
  return true;
}

// Bytes must hold at least biSizeImage bytes of the input format. The picture is dropped silently
// when there is no format, no GL view, no needed converter, or the conversion fails.
void CVncVideoRenderIOS::Draw(const uint8_t* bytes) {
  if (!bytes || inputFormat_.biWidth < 1 || inputFormat_.biHeight < 1) return;
  if (!hasGLView() && parentWnd_ && std::chrono::steady_clock::now() - createTime_ <= kCreateRetry) {
    // Creation failed earlier: try again for a while.
    const std::chrono::steady_clock::time_point first = createTime_;
    if (attachGLView(parentWnd_)) UpdateLayout();
    // attachGLView stamps createTime_ at each attempt. Restoring the first time keeps the 15
    // seconds counted from there; otherwise each failed attempt would extend them.
    createTime_ = first;
  }
  const bool differs = inputFormat_.biCompression != renderFormat_.biCompression ||
                       inputFormat_.biBitCount != renderFormat_.biBitCount;
  if (differs && !converter_) return;
  // Also lays out again when the drawable has changed, so the picture is drawn with rectangles
  // that match the current size.
  if (!CheckWindowSize(nullptr, nullptr)) return;
  const uint8_t* picture = bytes;
  uint32_t length = inputFormat_.biSizeImage;
  if (converter_) {
    // Bytes per input row: 1280 pixels of 32 bits give 5120. The converter returns 0 on success.
    const int srcStride = inputFormat_.biWidth * inputFormat_.biBitCount / 8;
    if (TImage_Convert_Convert(converter_, bytes, inputFormat_.biSizeImage, srcStride, convBuffer_,
                               renderFormat_.biWidth * 2) != 0)
      return;
    picture = convBuffer_;
    length = renderFormat_.biSizeImage;
  }
  renderGLVideoView(picture, length, inputFormat_.biWidth, inputFormat_.biHeight);
}

}  // namespace vncview::ios
