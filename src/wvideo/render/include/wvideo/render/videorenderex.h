#pragma once
// The view that shows one decoded video stream in a meeting tile: planar I420
// pictures are uploaded into three single-channel textures and drawn by a
// YUV-to-RGB shader, stretched, cropped or letter-boxed as the fill mode
// asks. All GL work runs on the queue of the view's own GL context, and
// each picture is presented before renderTextures returns.
#include <GLES2/gl2.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/video/nativeview.h"
#include "wvideo/render/openglescontext.h"

namespace wvideo {

using platform::video::NativeView;
using platform::video::Rect;

class VideoRenderEx : public NativeView {
 public:
  // Fill modes.
  enum : int32_t { kFillStretch = 0, kFillAspectFill = 1, kFillAspectFit = 2, kFillFourThreeBox = 3 };

  // A view filling the parent, attached to it and cleared to the background.
  static std::shared_ptr<VideoRenderEx> initWithParentView(const std::shared_ptr<NativeView>& parent);
  // A view of the given frame, not attached yet.
  static std::shared_ptr<VideoRenderEx> initWithFrame(const Rect& frame,
                                                      std::shared_ptr<platform::video::WindowSystem> ws = nullptr);
  ~VideoRenderEx() override;

  // Attaches the view to parent (filling it) and clears it. Runs on the
  // view's queue and never waits for the main thread, so it may be called
  // from any thread, the main thread included.
  void setParentView(const std::shared_ptr<NativeView>& parent);

  // Draws one I420 picture of the given size (Y plane, then U and V planes
  // of half the width and height, rows packed). A picture shorter than
  // width x height x 3 / 2 bytes is refused with a log line. The bytes are
  // only read during the call.
  void renderTextures(const uint8_t* data, size_t length, platform::video::Size size);
  // Paints the background colour.
  void clean();

  void setFillMode(int32_t mode);
  int32_t fillMode() const { return fillMode_.load(); }
  bool bFillModeChanged() const { return bFillModeChanged_.load(); }
  void setBFillModeChanged(bool v) { bFillModeChanged_ = v; }
  // The index is ignored.
  void setInputRotation(int32_t code, int32_t index);
  void setInputSize(platform::video::Size size);
  void setBackgroundColorRed(float red, float green, float blue, float alpha);
  platform::video::Size sizeInPixels();
  platform::video::Size maximumOutputSize() const;
  // The eight texture coordinates (bottom-left, bottom-right, top-left,
  // top-right) of a rotation code; codes outside 1 to 6 give code 0's.
  static const GLfloat* textureCoordinatesForRotation(int32_t code);

  OpenGLESContext* context() const { return context_.get(); }
  // State read on the view's queue, for callers that check the drawing.
  std::array<GLfloat, 8> imageVertices();
  platform::video::Size inputImageSize();
  // How many times the textures were (re)created, and the framebuffer
  // rebuilds in a row after a missing attachment.
  uint64_t textureSetupCount();
  int32_t createBufferCount();

 protected:
  VideoRenderEx(const Rect& frame, std::shared_ptr<platform::video::WindowSystem> ws);
  void frameDidChange(const Rect& oldFrame, const Rect& newFrame) override;
  void layoutSubviews() override;

 private:
  void commonInit();
  void onSetParent(const std::shared_ptr<NativeView>& parent);
  void createDisplayFramebuffer();
  void destroyDisplayFramebuffer();
  void setDisplayFramebuffer();
  void presentFramebuffer();
  void recalculateViewGeometry();
  void setupTextures(const uint8_t* data, platform::video::Size size);
  void updateTextures(const uint8_t* data, platform::video::Size size);
  void uploadPlanes(const uint8_t* data, int iw, int ih, bool replace);

  std::atomic<int32_t> inputRotation_{0};
  std::weak_ptr<NativeView> m_parentView;
  GLuint displayRenderbuffer_ = 0;
  GLuint displayFramebuffer_ = 0;
  GLProgram* displayProgram_ = nullptr;
  GLint displayPositionAttribute_ = -1;
  GLint displayTextureCoordinateAttribute_ = -1;
  platform::video::Size inputImageSize_;
  std::atomic<float> backgroundColorRed_{0}, backgroundColorGreen_{0}, backgroundColorBlue_{0},
      backgroundColorAlpha_{1};
  std::array<GLfloat, 8> imageVertices_{};
  GLuint textureIds_[3] = {0, 0, 0};
  std::unique_ptr<OpenGLESContext> context_;
  Rect oldRect_;
  platform::video::Size oldImageSize_;
  int32_t createBufferCount_ = 0;
  std::atomic<bool> bFillModeChanged_{false};
  std::atomic<int32_t> fillMode_{1};
  platform::video::Size sizeInPixels_;
  std::atomic<bool> observingFrame_{false};
  uint64_t textureSetupCount_ = 0;
};

}  // namespace wvideo
