/*
 * Exercises the view tree, the screen measurements and GL drawing into a view's layer, first
 * without a display and then against a private Xvfb server. GL work runs on a SerialQueue, with
 * the context made, used and destroyed on that queue's thread, while the test thread waits in
 * Sync. DrawQuarterPicture supplies one picture for both kinds of window system: the headless test
 * reads it back from the layer, the X11 test from the window. The X11 tests look at the result
 * through a second connection, so they see what the server holds and not what the client believes.
 */
#include "platform/video/nativeview.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <GLES2/gl2.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <thread>

#include "platform/video/glcontext.h"
#include "platform/video/serialqueue.h"
#include "platform/video/windowsystem.h"
#include "testing/proxyservers.h"
#include "testing/xvfbserver.h"

namespace {

using namespace platform::video;

std::shared_ptr<WindowSystem> HeadlessWs() { return WindowSystem::Headless(); }

TEST(NativeView, SubviewsFollowTheirParentAndMoveBetweenParents) {
  auto ws = HeadlessWs();
  auto a = NativeView::Create({0, 0, 400, 300}, ws);
  auto b = NativeView::Create({0, 0, 100, 100}, ws);
  auto c = NativeView::Create({10, 20, 400, 300}, ws);
  // With the right margin flexible as well as the width, the test settles who gets the extra
  // space: the width takes all of it, 400 + 100 = 500, and the margin none.
  c->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight |
                         kAutoresizingFlexibleRightMargin | kAutoresizingFlexibleBottomMargin);
  a->addSubview(c);
  EXPECT_EQ(c->superview(), a);
  ASSERT_EQ(a->subviews().size(), 1u);

  // The parent grows by 100 x 50 from another thread: the flexible child
  // grows with it and keeps its origin.
  std::thread([&] { a->setFrame({0, 0, 500, 350}); }).join();
  EXPECT_EQ(c->frame(), (Rect{10, 20, 500, 350}));
  // Bounds are in the view's own coordinates, so the origin stays 0, 0 while the size follows the
  // frame.
  EXPECT_EQ(c->bounds(), (Rect{0, 0, 500, 350}));

  // A child without flexible sides keeps its size.
  auto d = NativeView::Create({5, 5, 50, 40}, ws);
  a->addSubview(d);
  a->setFrame({0, 0, 300, 200});
  EXPECT_EQ(d->frame(), (Rect{5, 5, 50, 40}));

  // Moving c under b takes it from a.
  b->addSubview(c);
  EXPECT_EQ(c->superview(), b);
  EXPECT_EQ(a->subviews().size(), 1u);
  ASSERT_EQ(b->subviews().size(), 1u);

  // An ancestor cannot become its descendant's child.
  c->addSubview(b);
  // The refused call must change nothing on either side: b stays without a parent and c without
  // children.
  EXPECT_EQ(b->superview(), nullptr);
  EXPECT_TRUE(c->subviews().empty());

  c->removeFromSuperview();
  EXPECT_EQ(c->superview(), nullptr);
  EXPECT_TRUE(b->subviews().empty());
}

TEST(NativeView, RemovingAViewWhoseParentHeldTheLastReferenceDestroysItAfterwards) {
  auto ws = HeadlessWs();
  auto parent = NativeView::Create({0, 0, 10, 10}, ws);
  std::weak_ptr<NativeView> weak;
  {
    auto child = NativeView::Create({0, 0, 10, 10}, ws);
    parent->addSubview(child);
    weak = child;
  }
  ASSERT_FALSE(weak.expired());
  // The temporary from lock() is the last owner once the parent lets go. It lives to the end of
  // this statement, so the view survives its own removeFromSuperview and dies right after it.
  weak.lock()->removeFromSuperview();
  EXPECT_TRUE(weak.expired());
}

TEST(WindowSystem, HeadlessScreenInchesComeFromTheConfiguredDensity) {
  WindowSystem::SetHeadlessScreenSize(1920, 1080);
  auto ws = WindowSystem::Headless();
  double w = 0, h = 0;
  ws->ScreenSizeInches(&w, &h);
  EXPECT_DOUBLE_EQ(w, 20.0);  // 1920 / 96
  EXPECT_DOUBLE_EQ(h, 11.25);
  EXPECT_EQ(ws->MainScreenBounds(), (Rect{0, 0, 1920, 1080}));
  WindowSystem::SetConfiguredDpi(120);
  // A headless system copies the density and size when it is made, so a new one is needed to see
  // 120: 1920 / 120 = 16.
  auto ws2 = WindowSystem::Headless();
  ws2->ScreenSizeInches(&w, &h);
  EXPECT_DOUBLE_EQ(w, 16.0);
  // The density is shared by the whole process; put back the default for later tests.
  WindowSystem::SetConfiguredDpi(96);
}

// Draws into a view's layer: a framebuffer whose renderbuffer has the
// layer's storage, cleared to red with the top-left quarter green (GL's rows
// count from the bottom), then presented.
void DrawQuarterPicture(GLContext& ctx, NativeView& view, GLuint* fb, GLuint* rb) {
  // A failed ASSERT leaves this helper only, not the test that called it. The two names go back to
  // the caller, who deletes them while the context is still current.
  ASSERT_TRUE(ctx.makeCurrent());
  glGenFramebuffers(1, fb);
  glGenRenderbuffers(1, rb);
  glBindFramebuffer(GL_FRAMEBUFFER, *fb);
  // Bound before the storage call, which is given the layer but not the renderbuffer.
  glBindRenderbuffer(GL_RENDERBUFFER, *rb);
  ASSERT_TRUE(ctx.renderbufferStorageFromLayer(view.layer()));
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, *rb);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  int w = view.layer().storageWidth(), h = view.layer().storageHeight();
  glViewport(0, 0, w, h);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  // For 128 x 64 this is x 0 to 63 and GL rows 32 to 63, the upper half of the picture. Taking h -
  // h / 2 as the height also covers the top row when h is odd.
  glScissor(0, h / 2, w / 2, h - h / 2);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // The scissor test is context state and would go on clipping later clears and draws.
  glDisable(GL_SCISSOR_TEST);
  ASSERT_TRUE(ctx.presentRenderbuffer(view.layer()));
}

TEST(GLContext, HeadlessDrawingIsReadBackTopRowFirstAndTeardownLeavesNoThread) {
  // Taken before anything is created, so the count at the end covers the queue's thread as well as
  // those of GL.
  int before = testing_support::CountThreads();
  auto ws = HeadlessWs();
  auto view = NativeView::Create({0, 0, 64, 32}, ws);
  view->setContentScaleFactor(2);  // storage is in pixels: 128 x 64
  {
    SerialQueue q("test.glqueue");
    std::unique_ptr<GLContext> ctx;
    // Sync returns after the work is done, which makes capturing the locals by reference valid. A
    // failed ASSERT in here ends the lambda, not the test.
    q.Sync([&] {
      std::string err;
      ctx = GLContext::Create(2, &err);
      ASSERT_TRUE(ctx) << err;
      GLuint fb = 0, rb = 0;
      DrawQuarterPicture(*ctx, *view, &fb, &rb);
      glDeleteFramebuffers(1, &fb);
      glDeleteRenderbuffers(1, &rb);
      // Destroyed on the thread where it was made current, before the queue and its thread go.
      ctx.reset();
    });
  }
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  uint64_t count = 0;
  // The context and the queue are gone by now: the layer must keep the presented picture by
  // itself.
  ASSERT_TRUE(view->layer().ReadBack(&px, &w, &h, &count));
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(w, 128);
  ASSERT_EQ(h, 64);
  // Four bytes per pixel in R, G, B, A order, rows from the top. The green quarter covers x 0 to
  // 63 and y 0 to 31, so (10, 10) is inside it, while (100, 10) and (10, 50) are outside.
  auto at = [&](int x, int y) { return px.data() + (static_cast<size_t>(y) * w + x) * 4; };
  EXPECT_EQ(at(10, 10)[1], 255) << "top-left quarter is green";
  EXPECT_EQ(at(10, 10)[0], 0);
  EXPECT_EQ(at(100, 10)[0], 255) << "top-right is red";
  EXPECT_EQ(at(10, 50)[0], 255) << "bottom-left is red";
  EXPECT_EQ(testing_support::CountThreads(), before) << "a GL or queue thread outlived its context";
}

TEST(GLContext, UnsupportedVersionIsRefusedWithAReason) {
  std::string err;
  EXPECT_FALSE(GLContext::Create(4, &err));
  EXPECT_FALSE(err.empty());
}

// Starts a server for each test and opens two connections to it: ws_ is the one under test, probe_
// an independent client that checks it.
class X11View : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(xvfb_.Start("640x480x24", 120)) << xvfb_.error();
    ws_ = WindowSystem::OpenX11(xvfb_.display());
    ASSERT_TRUE(ws_) << "cannot open " << xvfb_.display();
    ASSERT_TRUE(ws_->IsX11());
    probe_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_TRUE(probe_);
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when probe_ may be null. Both
    // connections are closed here, before the xvfb_ member is destroyed.
    if (probe_) XCloseDisplay(probe_);
    ws_.reset();
  }
  // Windows in the tree below root (all levels), seen by a second client.
  int WindowCount(Window w) {
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(probe_, w, &root, &parent, &kids, &n)) return -1;
    int total = static_cast<int>(n);
    // XQueryTree lists direct children only, hence the recursion: a root with one window that has
    // one child counts 1 + 1 = 2.
    for (unsigned int i = 0; i < n; ++i) total += WindowCount(kids[i]);
    if (kids) XFree(kids);
    return total;
  }
  testing_support::XvfbServer xvfb_;
  std::shared_ptr<WindowSystem> ws_;
  Display* probe_ = nullptr;
};

TEST_F(X11View, ScreenInchesComeFromXRandR) {
  double w = 0, h = 0;
  ws_->ScreenSizeInches(&w, &h);
  // 640 x 480 at 120 dots per inch (the fallback density would give 6.67).
  EXPECT_NEAR(w, 640.0 / 120, 0.05);
  // The tolerance absorbs sizes kept in whole millimetres: 640 / 120 inches is 135.47 mm, and 135
  // mm gives 5.31 instead of 5.33.
  EXPECT_NEAR(h, 480.0 / 120, 0.05);
  EXPECT_EQ(ws_->MainScreenBounds(), (Rect{0, 0, 640, 480}));
}

TEST_F(X11View, ChildViewsAreChildWindowsThatShowThePresentedPictureAndGoWithTheirViews) {
  Window root = DefaultRootWindow(probe_);
  int windowsBefore = WindowCount(root);
  {
    auto parent = NativeView::Create({0, 0, 200, 100}, ws_);
    auto child = NativeView::Create({0, 0, 80, 40}, ws_);
    parent->addSubview(child);
    child->setFrame({20, 30, 80, 40});
    ASSERT_NE(child->nativeWindow(), 0u);
    // Requests are buffered per connection. Without this round trip the probe could ask before the
    // server has seen the windows.
    XSync(ws_->display(), False);
    Window r, p, *kids = nullptr;
    unsigned int n = 0;
    ASSERT_TRUE(XQueryTree(probe_, child->nativeWindow(), &r, &p, &kids, &n));
    if (kids) XFree(kids);
    EXPECT_EQ(p, parent->nativeWindow()) << "the child view is a child window";
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(probe_, child->nativeWindow(), &attrs));
    EXPECT_EQ(attrs.x, 20);
    EXPECT_EQ(attrs.y, 30);
    EXPECT_EQ(attrs.width, 80);
    EXPECT_EQ(attrs.height, 40);
    // IsViewable needs the window and all its ancestors mapped, so this covers the parent too.
    EXPECT_EQ(attrs.map_state, IsViewable);

    SerialQueue q("test.x11queue");
    q.Sync([&] {
      auto ctx = GLContext::Create(2);
      ASSERT_TRUE(ctx);
      GLuint fb = 0, rb = 0;
      DrawQuarterPicture(*ctx, *child, &fb, &rb);
      glDeleteFramebuffers(1, &fb);
      glDeleteRenderbuffers(1, &rb);
    });
    {
      // Our connection's requests reach the server before the probe looks.
      std::lock_guard<std::mutex> g(ws_->lock());
      XSync(ws_->display(), False);
    }
    // What the window shows, read by another client.
    XImage* img = XGetImage(probe_, child->nativeWindow(), 0, 0, 80, 40, AllPlanes, ZPixmap);
    ASSERT_TRUE(img);
    // The picture is 80 x 40, so green covers x 0 to 39 and y 0 to 19; the three points lie well
    // inside their quarters.
    unsigned long tl = XGetPixel(img, 5, 5), tr = XGetPixel(img, 70, 5), bl = XGetPixel(img, 5, 35);
    XDestroyImage(img);
    // The mask drops whatever the server puts above the 24 colour bits.
    EXPECT_EQ(tl & 0xffffff, 0x00ff00u) << "top-left quarter shows green";
    EXPECT_EQ(tr & 0xffffff, 0xff0000u);
    EXPECT_EQ(bl & 0xffffff, 0xff0000u);

    child->setHidden(true);
    ASSERT_TRUE(XGetWindowAttributes(probe_, child->nativeWindow(), &attrs));
    EXPECT_NE(attrs.map_state, IsViewable);
    // A hidden window is unmapped but still in the tree, so the count stays raised until the views
    // are destroyed.
    EXPECT_GT(WindowCount(root), windowsBefore);
  }
  XSync(probe_, False);
  EXPECT_EQ(WindowCount(root), windowsBefore) << "a view's window outlived it";
}

}  // namespace
