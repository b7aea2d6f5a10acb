#pragma once
// The GL video view: draws nothing itself but owns one renderer (OpenGL ES
// 2.0 for RGB 5-6-5 pictures, ES 1.1 where no 2.0 context can be made, or
// the I420 renderer for YUV pictures) and keeps the renderer's drawable in
// step with the view's size and the picture's size. The renderer is chosen
// at creation and never replaced. Every operation may be called from any
// thread; the view's own recursive monitor keeps a picture from overlapping
// a re-preparation, a layout redraw or the teardown.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/video/nativeview.h"
#include "wvideo/render/esrenderer.h"

namespace wvideo {

using platform::video::NativeView;
using platform::video::Rect;

class GLVideoRender : public NativeView {
 public:
  // A view filling the parent (not attached to it), with the renderer for
  // RGB or YUV pictures. Empty when no renderer can be made.
  static std::shared_ptr<GLVideoRender> initWithParentView(const std::shared_ptr<NativeView>& parent, bool useRGB);
  static std::shared_ptr<GLVideoRender> initWithFrame(const Rect& frame, bool useRGB,
                                                      std::shared_ptr<platform::video::WindowSystem> ws = nullptr);
  // The same with the RGB renderer.
  static std::shared_ptr<GLVideoRender> initWithFrame(const Rect& frame,
                                                      std::shared_ptr<platform::video::WindowSystem> ws = nullptr);
  // For tests: views made while this is set make no OpenGL ES 2.0 RGB
  // renderer, as on a device without OpenGL ES 2.0.
  static void SetRefuseES2ForTesting(bool refuse);
  ~GLVideoRender() override;

  bool useES1() const { return useES1_; }
  bool useRGB() const { return useRGB_; }
  ESRenderer* renderer() const { return renderer_.get(); }

  // Attaches the view to parent, filling it and following its size. Runs on
  // the calling thread and waits for no other thread.
  void setParentView(const std::shared_ptr<NativeView>& parent);
  void setDstRect(const Rect& rect);
  void setVideoRect(const Rect& rect);

  // Draws one picture (RGB 5-6-5 or I420, as the renderer takes) of the
  // given size; a new size prepares the renderer for it first.
  void render(const uint8_t* bytes, platform::video::Size size, int32_t length);
  void renderData(const uint8_t* bytes, size_t length);
  bool getWindowSizeWithWidth(int32_t* width, int32_t* height);
  void clean();
  void setBufferSize(platform::video::Size size);
  void prepare(platform::video::Size size, int64_t mode);
  void checkWindowSizeChanged();
  void getMaxSupportScale();

  // The power of two at or above v (v itself when it is one), on 32 bits.
  static uint32_t NextPowerOfTwo(uint32_t v);

 protected:
  GLVideoRender(const Rect& frame, std::shared_ptr<platform::video::WindowSystem> ws);
  void layoutSubviews() override;

 private:
  bool initRenderer(bool useRGB);

  std::unique_ptr<ESRenderer> renderer_;
  bool useES1_ = false;
  bool useRGB_ = false;
  int32_t lastBufferWidth_ = 0;
  int32_t lastBufferHeight_ = 0;
  int32_t lastLayerWidth_ = 0;
  int32_t lastLayerHeight_ = 0;
  std::recursive_mutex monitor_;
};

}  // namespace wvideo
