#pragma once
// The OpenGL ES 1.1 (fixed-function) renderer of the GL video view, its
// fallback where no OpenGL ES 2.0 context can be made: packed RGB 5-6-5
// pictures drawn as a textured quad in pixel coordinates, fitted to the
// picture's aspect ratio after every resize. It has no queue and no lock:
// each call does its GL work on the caller's thread, the context current
// only for that call, so calls must not overlap (the view serialises them).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video/glcontext.h"
#include "wvideo/render/esrenderer.h"

namespace wvideo {

class ES1Renderer : public ESRenderer {
 public:
  // Empty when no OpenGL ES 1.1 context can be made current.
  static std::unique_ptr<ES1Renderer> Create();
  ~ES1Renderer() override;
  ES1Renderer(const ES1Renderer&) = delete;
  ES1Renderer& operator=(const ES1Renderer&) = delete;

  void render(const uint8_t* bytes, int32_t length) override;
  void renderData(const uint8_t* bytes, size_t length) override;
  bool resizeFromLayer(platform::video::Layer& layer) override;
  void prepare(platform::video::Size textureSize, platform::video::Size frameSize, int64_t mode) override;
  void prepareTexture(uint32_t textureWidth, uint32_t textureHeight, uint32_t frameWidth, uint32_t frameHeight);
  void setViewRect(int32_t left, int32_t top, int32_t width, int32_t height) override;
  void setVideoRect(int32_t left, int32_t top, int32_t width, int32_t height) override;
  bool getWindowSizeWithWidth(int32_t* width, int32_t* height) override;
  bool setCurrentContext() override;
  void clean() override;
  void reDisplayRenderBuffer() override;

  // The quad's corners in pixels (top-left, bottom-left, top-right,
  // bottom-right; y grows upwards), for callers that check the drawing.
  const float* vertices() const { return agVert_; }

 private:
  ES1Renderer() = default;
  bool init();
  void createTexture();
  void generateVertices();
  void fillCorners(int64_t mode);
  void resaveBufferWithBuffer(const uint8_t* bytes, int32_t length);

  std::unique_ptr<platform::video::GLContext> context_;
  platform::video::Layer* layer_ = nullptr;
  int32_t backingWidth_ = 0;
  int32_t backingHeight_ = 0;
  uint32_t defaultFramebuffer_ = 0;
  uint32_t colorRenderbuffer_ = 0;
  uint32_t frameTexture_ = 0;
  float agVert_[8] = {};
  float agCoord_[8] = {};
  uint32_t mTexW_ = 0, mTexH_ = 0, mFrameW_ = 0, mFrameH_ = 0;
  int32_t mViewLeft_ = 0, mViewTop_ = 0, mViewWidth_ = 0, mViewHeight_ = 0;
  int32_t mVideoLeft_ = 0, mVideoTop_ = 0, mVideoWidth_ = 0, mVideoHeight_ = 0;
  int32_t lastRenderWidth_ = 0, lastRenderHeight_ = 0, lastRenderBufferLength_ = 0;
  std::vector<uint8_t> lastRenderBuffer_;
};

}  // namespace wvideo
