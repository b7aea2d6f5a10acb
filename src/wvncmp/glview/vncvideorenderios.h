#pragma once
// The render object of the GL screen-share view: lays the picture out in
// the parent view (fit to the drawable, centred in the destination
// rectangle) and hands each finished RGB 5-6-5 picture to a GL video view
// (GLVideoRender with its OpenGL ES renderer) on the main thread.
//
// The viewer thread never waits for the main thread: it copies the picture
// into a hand-over slot and posts one drawing step to the main loop, which
// draws the newest picture in the slot. So a main thread that stops a viewer
// (and waits for its thread) can never be waiting on a viewer thread that
// waits on it. The GL view's other operations are safe from any thread and
// run on the caller's, serialised with the drawing step.
#include <chrono>
#include <cstdint>
#include <memory>

#include "mediacommon/mediaformats.h"
#include "vncview/vncviewconfig.h"

namespace platform {
class MainLoop;
}
namespace wvideo {
class GLVideoRender;
}
namespace WImageFilter {
class CImgConverterBase;
}

namespace vncview::ios {

// Where a picture of inW x inH goes in a drawable of W x H given the current
// destination rectangle: dst (the scaled picture, centred in the rectangle;
// may reach outside the drawable), visible (dst clipped to the drawable) and
// src (the visible part in picture pixels). False when a size is below 1.
struct Layout {
  ViewRect dst;
  ViewRect visible;
  ViewRect src;
};
bool ComputeLayout(int drawableWidth, int drawableHeight, int inWidth, int inHeight, const ViewRect& dstRect,
                   Layout* out);

class CVncVideoRenderIOS {
 public:
  // Pictures are drawn by steps posted to loop (the process's main loop when
  // null).
  explicit CVncVideoRenderIOS(platform::MainLoop* loop = nullptr);
  // Releases the GL view.
  virtual ~CVncVideoRenderIOS();
  CVncVideoRenderIOS(const CVncVideoRenderIOS&) = delete;
  CVncVideoRenderIOS& operator=(const CVncVideoRenderIOS&) = delete;

  // parent: a platform::video::NativeView* owned by a shared_ptr (the app's
  // view); false when no GL view can be made on it.
  bool CreateNativeWindow(void* parent);
  void ReleaseNativeWindow();
  bool SetVideoFormat(const BITMAPINFOHEADER& input);
  // Null: nothing. False when the rectangle is unchanged.
  bool SetDstRect(const ViewRect* rect);
  ViewRect GetDstRect() const { return dstRect_; }
  BITMAPINFOHEADER GetRenderFormat() const { return renderFormat_; }
  void SetParentWnd(void* view);
  // The drawable's size in pixels; false without a GL view.
  bool GetWindowSize(int* width, int* height);
  // Lays out again (back to the whole drawable) when the drawable's size
  // changed since the last layout; false without a GL view.
  bool CheckWindowSize(int* width, int* height);
  bool UpdateLayout();
  // bytes: one picture of the input format.
  void Draw(const uint8_t* bytes);

  ViewRect srcRect() const { return srcRect_; }
  ViewRect visibleRect() const { return visibleRect_; }
  const BITMAPINFOHEADER& inputFormat() const { return inputFormat_; }
  bool hasGLView() const;
  std::shared_ptr<wvideo::GLVideoRender> glView() const;
  // Pictures the main thread has drawn so far.
  uint64_t drawnCount() const;

  // How long a failed GL view creation is tried again by drawing.
  static constexpr std::chrono::milliseconds kCreateRetry{15000};

  // What the render object shares with its drawing steps.
  struct Link;

 private:

  // The GL view steps.
  static std::shared_ptr<wvideo::GLVideoRender> createGLVideoView(void* parent);
  void setGLVideoViewParent(void* parent);
  void setGLVideoViewDstRect(const ViewRect& r);
  void setGLVideoViewVideoRect(const ViewRect& r);
  bool getGLVideoViewWindowSize(int* width, int* height);
  void renderGLVideoView(const uint8_t* bytes, uint32_t length, int width, int height);
  void destroyGLVideoView();
  bool attachGLView(void* parent);

  std::shared_ptr<Link> link_;
  const uint64_t linkId_;
  platform::MainLoop* loop_;
  ViewRect dstRect_;
  ViewRect srcRect_;
  ViewRect visibleRect_;
  WImageFilter::CImgConverterBase* converter_ = nullptr;
  uint8_t* convBuffer_ = nullptr;
  uint32_t convBufferSize_ = 0;
  BITMAPINFOHEADER inputFormat_{};
  BITMAPINFOHEADER renderFormat_{};
  void* parentWnd_ = nullptr;
  std::chrono::steady_clock::time_point createTime_{};
  int lastWindowWidth_ = 0;
  int lastWindowHeight_ = 0;
};

}  // namespace vncview::ios
