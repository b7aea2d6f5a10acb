/*
 * Keeps a tree of rectangular views, each with an X window under X11, and carries drawn pictures
 * from GL into a kept copy, the window and the dump file. Moving a view changes its recorded frame
 * under its own lock, then its window under the X lock, then runs the hooks with neither held. For
 * pictures, the GL side asks a layer for its pixel size, reports the storage it allocated, then
 * presents; readers copy the last picture or wait for a later one. A view lock may be taken under
 * the X lock but not the reverse, and two view locks are not held together.
 */
#include "platform/video/nativeview.h"

#include "platform/video/viewdump.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform::video {

namespace {

// X windows need a size of at least one pixel; a view of zero size keeps a
// 1 x 1 window (unmapped views show nothing anyway).
unsigned int XSide(double v) { return v >= 1 ? static_cast<unsigned int>(v) : 1u; }

}  // namespace

// ---------------------------------------------------------------------------
// Layer

Layer::Layer(NativeView* owner) : owner_(owner), dumpPath_(NextViewDumpPath()) {}

// Runs as a member of the view, after the body of ~NativeView but before ws_ is destroyed, because
// ws_ is declared first and layer_ last. That order keeps owner_->windowSystem() usable here.
Layer::~Layer() {
  std::lock_guard<std::mutex> g(mu_);
  // After 45 pictures the dump holds number 31, so number 45 is written now; after exactly 31
  // there is nothing newer to write.
  if (!dumpPath_.empty() && count_ > dumpedCount_)
    WriteViewDump(dumpPath_, picture_.data(), pictureWidth_, pictureHeight_, &dumpRow_);
  FreeImageLocked();
}

void Layer::FreeImageLocked() {
  const auto& ws = owner_->windowSystem();
  if (!ws || !ws->IsX11()) return;
  std::lock_guard<std::mutex> x(ws->lock());
  if (ximage_) {
    // XDestroyImage frees the data pointer along with the image, so it must be cleared first or
    // the vector's memory would be freed twice.
    ximage_->data = nullptr;  // the bytes belong to ximageBytes_
    XDestroyImage(ximage_);
    ximage_ = nullptr;
  }
  if (gc_) {
    XFreeGC(ws->display(), gc_);
    gc_ = nullptr;
  }
}

void Layer::PixelSizeForStorage(int* width, int* height) const {
  Rect b = owner_->bounds();
  double s = owner_->contentScaleFactor();
  // Truncated to whole pixels: 33.3 points at scale 1.5 is 49.95 and gives 49. A NaN fails both
  // comparisons below and gives 0.
  double w = b.width * s, h = b.height * s;
  // Sizes beyond what any GL accepts are left for GL to refuse.
  *width = w > 0 && w < 1e6 ? static_cast<int>(w) : 0;
  *height = h > 0 && h < 1e6 ? static_cast<int>(h) : 0;
}

void Layer::StorageAllocated(int width, int height) {
  std::lock_guard<std::mutex> g(mu_);
  storageWidth_ = width;
  storageHeight_ = height;
  size_t bytes = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * 4;
  // The buffers only grow, so going from 640 x 480 (1,228,800 bytes) to a smaller size keeps the
  // larger memory. Growing ximageBytes_ can move it, which ShowInWindowLocked detects by comparing
  // data pointers.
  if (scratch_.size() < bytes) scratch_.resize(bytes);
  if (picture_.capacity() < bytes) picture_.reserve(bytes);
  const auto& ws = owner_->windowSystem();
  if (ws && ws->IsX11() && ximageBytes_.size() < bytes) ximageBytes_.resize(bytes);
  if (!dumpPath_.empty() && dumpRow_.size() < static_cast<size_t>(std::max(width, 0)) * 3)
    dumpRow_.resize(static_cast<size_t>(width) * 3);
}

int Layer::storageWidth() const {
  std::lock_guard<std::mutex> g(mu_);
  return storageWidth_;
}

int Layer::storageHeight() const {
  std::lock_guard<std::mutex> g(mu_);
  return storageHeight_;
}

void Layer::Present(const uint8_t* bottomUpRgba, int width, int height) {
  if (width <= 0 || height <= 0) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    size_t row = static_cast<size_t>(width) * 4;
    picture_.resize(row * static_cast<size_t>(height));  // within the reserved storage
    // Turns GL's bottom-up rows top-down: with height 3, row 0 is copied from source row 2 and row
    // 2 from source row 0.
    for (int y = 0; y < height; ++y)
      std::memcpy(picture_.data() + row * y, bottomUpRgba + row * (height - 1 - y), row);
    pictureWidth_ = width;
    pictureHeight_ = height;
    ShowInWindowLocked(width, height);
    ++count_;
    // Counting from 1, this picks pictures 1, 31, 61 and so on. When the write fails dumpedCount_
    // stays behind, so the destructor still sees an unwritten picture.
    if (!dumpPath_.empty() && (count_ - 1) % kDumpEveryPictures == 0 &&
        WriteViewDump(dumpPath_, picture_.data(), width, height, &dumpRow_))
      dumpedCount_ = count_;
  }
  // Notified after the lock is released, so a woken waiter can take it at once.
  presented_.notify_all();
}

// Called with mu_ held and takes the X lock inside it, the same order as FreeImageLocked. Each
// early return only skips the window; Present still keeps and counts the picture.
void Layer::ShowInWindowLocked(int width, int height) {
  const auto& ws = owner_->windowSystem();
  unsigned long win = owner_->nativeWindow();
  if (!ws || !ws->IsX11() || win == 0) return;
  size_t bytes = static_cast<size_t>(width) * height * 4;
  if (ximageBytes_.size() < bytes) return;  // storage was never allocated at this size
  // The server's 24-bit visuals take 32-bit pixels B, G, R, X in memory.
  const uint8_t* s = picture_.data();
  uint8_t* d = ximageBytes_.data();
  // Swaps red and blue and forces the fourth byte: R, G, B, A of 10, 20, 30, 40 becomes 30, 20,
  // 10, 255.
  for (size_t i = 0; i < bytes; i += 4) {
    d[i] = s[i + 2];
    d[i + 1] = s[i + 1];
    d[i + 2] = s[i];
    d[i + 3] = 0xff;
  }
  Display* dpy = ws->display();
  std::lock_guard<std::mutex> x(ws->lock());
  int screen = DefaultScreen(dpy);
  // The XImage is reused between pictures and rebuilt only when the size changed or the byte
  // buffer moved; a stale one would describe the wrong rows or point at freed memory.
  if (ximage_ && (ximage_->width != width || ximage_->height != height || ximage_->data != reinterpret_cast<char*>(d))) {
    ximage_->data = nullptr;
    XDestroyImage(ximage_);
    ximage_ = nullptr;
  }
  if (!ximage_) {
    Visual* visual = DefaultVisual(dpy, screen);
    int depth = DefaultDepth(dpy, screen);
    if (depth != 24 && depth != 32) return;  // no other server layout is drawn
    ximage_ = XCreateImage(dpy, visual, depth, ZPixmap, 0, reinterpret_cast<char*>(d), width, height, 32, width * 4);
    if (!ximage_) return;
    // XCreateImage takes the server's byte order; our bytes are laid out least significant first
    // whatever the server is, so this tells Xlib to swap them when the two differ.
    ximage_->byte_order = LSBFirst;
  }
  if (!gc_) gc_ = XCreateGC(dpy, win, 0, nullptr);
  XPutImage(dpy, win, gc_, ximage_, 0, 0, 0, 0, width, height);
  XFlush(dpy);
}

// The count is filled in even when the result is false; the other outputs are then left untouched.
// Any of the pointers may be null.
bool Layer::ReadBack(std::vector<uint8_t>* rgba, int* width, int* height, uint64_t* count) const {
  std::lock_guard<std::mutex> g(mu_);
  if (count) *count = count_;
  if (count_ == 0) return false;
  if (rgba) rgba->assign(picture_.begin(), picture_.end());
  if (width) *width = pictureWidth_;
  if (height) *height = pictureHeight_;
  return true;
}

uint64_t Layer::presentCount() const {
  std::lock_guard<std::mutex> g(mu_);
  return count_;
}

bool Layer::WaitForPresent(uint64_t after, uint32_t ms) const {
  std::unique_lock<std::mutex> lk(mu_);
  // The condition is tested before waiting, so a picture that arrived after the caller read
  // presentCount() is not missed: with after = 5 this returns true at once if six were already
  // presented.
  return presented_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return count_ > after; });
}

// ---------------------------------------------------------------------------
// NativeView
//
// Changes to a view's window are synchronised with the server before the call
// returns, so any client sees them afterwards; presenting pictures only
// flushes.

std::shared_ptr<NativeView> NativeView::Create(const Rect& frame, std::shared_ptr<WindowSystem> ws) {
  // The constructor is protected, out of reach of std::make_shared, hence the plain new. The
  // shared_ptr made here is what lets shared_from_this work later.
  return std::shared_ptr<NativeView>(new NativeView(frame, std::move(ws)));
}

NativeView::NativeView(const Rect& frame, std::shared_ptr<WindowSystem> ws)
    : ws_(ws ? std::move(ws) : WindowSystem::Default()), frame_(frame) {
  if (ws_->IsX11()) {
    std::lock_guard<std::mutex> x(ws_->lock());
    Display* d = ws_->display();
    int screen = DefaultScreen(d);
    // The window starts under the root and is mapped at once, matching hidden_ being false;
    // addSubview later moves it into its parent's window.
    window_ = XCreateSimpleWindow(d, ws_->rootWindow(), static_cast<int>(frame.x), static_cast<int>(frame.y),
                                  XSide(frame.width), XSide(frame.height), 0, BlackPixel(d, screen),
                                  BlackPixel(d, screen));
    if (window_) XMapWindow(d, window_);
    XSync(d, False);
  }
}

NativeView::~NativeView() {
  // Subviews outlive us only if someone else holds them; they become
  // top-level views.
  std::vector<std::shared_ptr<NativeView>> kids;
  {
    // The list is moved out first so that our lock is released before a child's lock is taken.
    std::lock_guard<std::mutex> g(mu_);
    kids.swap(children_);
  }
  for (auto& k : kids) {
    std::lock_guard<std::mutex> g(k->mu_);
    k->parent_.reset();
  }
  // Children held only by this list are destroyed here, while our window still exists. The server
  // destroys child windows with their parent, so doing ours first would leave these children
  // destroying windows already gone.
  kids.clear();
  if (window_) {
    std::lock_guard<std::mutex> x(ws_->lock());
    XDestroyWindow(ws_->display(), window_);
    XSync(ws_->display(), False);
  }
}

Rect NativeView::frame() const {
  std::lock_guard<std::mutex> g(mu_);
  return frame_;
}

Rect NativeView::bounds() const {
  std::lock_guard<std::mutex> g(mu_);
  return {0, 0, frame_.width, frame_.height};
}

// An unchanged frame returns early without running any hook. The children are copied under the
// lock and resized after it, so hooks may add or remove subviews during the walk.
void NativeView::setFrame(const Rect& f) {
  Rect old;
  std::vector<std::shared_ptr<NativeView>> kids;
  {
    std::lock_guard<std::mutex> g(mu_);
    old = frame_;
    if (old == f) return;
    frame_ = f;
    if (!(old.size() == f.size())) kids = children_;
  }
  if (window_) {
    std::lock_guard<std::mutex> x(ws_->lock());
    XMoveResizeWindow(ws_->display(), window_, static_cast<int>(f.x), static_cast<int>(f.y), XSide(f.width),
                      XSide(f.height));
    XSync(ws_->display(), False);
  }
  frameDidChange(old, f);
  if (!(old.size() == f.size())) {
    for (auto& k : kids) k->superviewResized(old.size(), f.size());
    layoutSubviews();
  }
}

void NativeView::superviewResized(const Size& oldSize, const Size& newSize) {
  uint32_t mask = autoresizingMask();
  Rect f = frame();
  // Example: the parent goes from 800 x 600 to 1000 x 500. A child of 800 x 600 with both flexible
  // sizes becomes 1000 x 500; one with only a flexible left margin keeps its width and moves 200
  // right. Flexible width wins over the left margin when both are set.
  double dw = newSize.width - oldSize.width, dh = newSize.height - oldSize.height;
  // A flexible side takes the whole change of its parent's side; a view that
  // fills its parent keeps filling it.
  if (mask & kAutoresizingFlexibleWidth) f.width = std::max(0.0, f.width + dw);
  else if (mask & kAutoresizingFlexibleLeftMargin) f.x += dw;
  if (mask & kAutoresizingFlexibleHeight) f.height = std::max(0.0, f.height + dh);
  else if (mask & kAutoresizingFlexibleTopMargin) f.y += dh;
  setFrame(f);
  // Runs even when the mask left the frame alone. After a size change setFrame has already run it,
  // so overrides must bear repeated calls.
  layoutSubviews();
}

std::shared_ptr<NativeView> NativeView::superview() const {
  std::lock_guard<std::mutex> g(mu_);
  return parent_.lock();
}

std::vector<std::shared_ptr<NativeView>> NativeView::subviews() const {
  std::lock_guard<std::mutex> g(mu_);
  return children_;
}

// The caller holds mu_ and its own reference to the child: if the erase dropped the last one, the
// child's destructor would take the X lock under a view lock.
void NativeView::removeChildLocked(NativeView* child) {
  children_.erase(std::remove_if(children_.begin(), children_.end(),
                                 [&](const std::shared_ptr<NativeView>& c) { return c.get() == child; }),
                  children_.end());
}

void NativeView::addSubview(const std::shared_ptr<NativeView>& child) {
  if (!child || child.get() == this) return;
  // Throws std::bad_weak_ptr unless a shared_ptr already owns this view, so subviews cannot be
  // added from a constructor.
  std::shared_ptr<NativeView> self = shared_from_this();
  // Refuse a cycle: the child may not be one of our ancestors.
  for (auto p = superview(); p; p = p->superview())
    if (p == child) return;
  std::shared_ptr<NativeView> old = child->superview();
  if (old && old != self) {
    std::lock_guard<std::mutex> g(old->mu_);
    old->removeChildLocked(child.get());
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    // Removing first keeps the list free of duplicates and makes adding an existing child raise
    // it: adding A to A, B, C gives B, C, A.
    removeChildLocked(child.get());
    children_.push_back(child);
  }
  {
    std::lock_guard<std::mutex> g(child->mu_);
    child->parent_ = self;
  }
  // Views from different window systems are linked in the tree only, since a window cannot be
  // moved to another connection's parent.
  if (window_ && child->window_ && child->ws_ == ws_) {
    Rect f = child->frame();
    std::lock_guard<std::mutex> x(ws_->lock());
    XReparentWindow(ws_->display(), child->window_, window_, static_cast<int>(f.x), static_cast<int>(f.y));
    XRaiseWindow(ws_->display(), child->window_);
    // A child taken out by removeFromSuperview was unmapped, so it has to be mapped again here
    // unless it is hidden. hidden() takes the child's lock under the X lock, which fixes the order
    // of the two.
    if (!child->hidden()) XMapWindow(ws_->display(), child->window_);
    XSync(ws_->display(), False);
  }
  child->layoutSubviews();
}

void NativeView::removeFromSuperview() {
  std::shared_ptr<NativeView> keep = shared_from_this();  // the parent may hold the last reference
  std::shared_ptr<NativeView> p;
  {
    std::lock_guard<std::mutex> g(mu_);
    p = parent_.lock();
    parent_.reset();
  }
  if (!p) return;
  {
    std::lock_guard<std::mutex> g(p->mu_);
    p->removeChildLocked(this);
  }
  if (window_) {
    std::lock_guard<std::mutex> x(ws_->lock());
    // hidden_ and frame_ keep their values while the window waits unmapped under the root;
    // addSubview uses them to place and show it again.
    XUnmapWindow(ws_->display(), window_);
    XReparentWindow(ws_->display(), window_, ws_->rootWindow(), 0, 0);
    XSync(ws_->display(), False);
  }
}

bool NativeView::hidden() const {
  std::lock_guard<std::mutex> g(mu_);
  return hidden_;
}

void NativeView::setHidden(bool h) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (hidden_ == h) return;
    hidden_ = h;
  }
  // The view lock is already released here: holding it while taking the X lock could deadlock with
  // addSubview, which takes them the other way round.
  if (window_) {
    std::lock_guard<std::mutex> x(ws_->lock());
    if (h) XUnmapWindow(ws_->display(), window_);
    else XMapWindow(ws_->display(), window_);
    XSync(ws_->display(), False);
  }
}

bool NativeView::opaque() const {
  std::lock_guard<std::mutex> g(mu_);
  return opaque_;
}

void NativeView::setOpaque(bool o) {
  std::lock_guard<std::mutex> g(mu_);
  opaque_ = o;
}

uint32_t NativeView::autoresizingMask() const {
  std::lock_guard<std::mutex> g(mu_);
  return mask_;
}

void NativeView::setAutoresizingMask(uint32_t m) {
  std::lock_guard<std::mutex> g(mu_);
  mask_ = m;
}

double NativeView::contentScaleFactor() const {
  std::lock_guard<std::mutex> g(mu_);
  return scale_;
}

void NativeView::setContentScaleFactor(double s) {
  // Written this way round so that NaN is refused along with zero and negative scales. A new scale
  // counts from the next PixelSizeForStorage call; storage already allocated keeps its size.
  if (!(s > 0)) return;
  std::lock_guard<std::mutex> g(mu_);
  scale_ = s;
}

}  // namespace platform::video
