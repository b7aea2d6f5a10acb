#pragma once
// The renderer interface of the GL video view (GLVideoRender): a renderer
// owns a GL context and a drawable whose storage comes from the view's
// layer, and draws pictures of the size it was prepared for. The operations
// a renderer has no use for do nothing (and answer false).
#include <cstddef>
#include <cstdint>

#include "platform/video/windowsystem.h"

namespace platform::video {
class Layer;
}

namespace wvideo {

class ESRenderer {
 public:
  virtual ~ESRenderer() = default;

  // Uploads and draws one picture of the prepared frame size.
  virtual void render(const uint8_t* bytes, int32_t length) = 0;
  // The same for a block that holds at least a whole picture; a shorter one
  // is ignored.
  virtual void renderData(const uint8_t* bytes, size_t length) = 0;
  // (Re)allocates the drawable from the layer; true when the framebuffer is
  // complete. The layer must outlive the renderer.
  virtual bool resizeFromLayer(platform::video::Layer& layer) = 0;
  // (Re)creates the picture texture for frames of frameSize.
  virtual void prepare(platform::video::Size textureSize, platform::video::Size frameSize, int64_t mode) = 0;
  // Record the destination and source rectangles; drawing does not use them.
  virtual void setViewRect(int32_t left, int32_t top, int32_t width, int32_t height) {}
  virtual void setVideoRect(int32_t left, int32_t top, int32_t width, int32_t height) {}
  // The drawable's size in pixels; false when the framebuffer is not complete.
  virtual bool getWindowSizeWithWidth(int32_t* width, int32_t* height) { return false; }
  // True when the renderer's context can be made current where its GL work
  // runs.
  virtual bool setCurrentContext() = 0;
  // Fills the drawable with black.
  virtual void clean() = 0;
  // Draws the last picture again (after a layout change).
  virtual void reDisplayRenderBuffer() {}
};

}  // namespace wvideo
