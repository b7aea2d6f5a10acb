#pragma once
// The planar-YUV renderer of the GL video view: I420 pictures are placed
// centred inside power-of-two single-channel textures so that one fixed quad
// shows the picture whole (bars black) or cropped to fill the drawable. The
// brightness, contrast and saturation settings (percent, 100 neutral) go
// into a colour matrix the fragment stage applies. Like the ES 1.1
// renderer it has no queue: each call does its GL work on the caller's
// thread with the context current for that call only; drawing, refresh and
// resizing also hold the renderer's mutex.
#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/video/glcontext.h"
#include "wvideo/render/esrenderer.h"

namespace wvideo {

class I420Renderer : public ESRenderer {
 public:
  // Scale modes.
  enum : int64_t { kWholePicture = 0, kCropToFill = 1 };

  // Empty when no OpenGL ES 2.0 context can be made current or the shaders
  // do not build.
  static std::unique_ptr<I420Renderer> Create();
  ~I420Renderer() override;
  I420Renderer(const I420Renderer&) = delete;
  I420Renderer& operator=(const I420Renderer&) = delete;

  // Draws a picture of the prepared size when length holds all of it.
  void render(const uint8_t* bytes, int32_t length) override;
  void renderData(const uint8_t* bytes, size_t length) override;
  bool resizeFromLayer(platform::video::Layer& layer) override;
  // The texture size is ignored: the renderer sizes its own textures.
  void prepare(platform::video::Size textureSize, platform::video::Size frameSize, int64_t mode) override;
  bool setCurrentContext() override;
  void clean() override;
  // Draws the quad again with the textures as they are.
  void refresh();

  void setScaleMode(int64_t mode);
  int64_t scaleMode() const { return size_mode_; }
  int64_t get_size_mode() const { return size_mode_; }
  void setBrightness(int32_t percent);
  void setContrast(int32_t percent);
  void setSaturation(int32_t percent);
  int32_t brightness() const { return static_cast<int32_t>(default_brightness_); }
  int32_t contrast() const { return static_cast<int32_t>(default_contrast_); }
  int32_t saturation() const { return static_cast<int32_t>(default_saturation_); }

  // State of the last preparation, for callers that check the layout.
  struct Layout {
    double scale = 0;
    float vecRatio = 0;
    int64_t subWidth = 0, subHeight = 0;
    int64_t textureWidth = 0, textureHeight = 0;
    int32_t lumaX = 0, lumaY = 0, chromaX = 0, chromaY = 0;
    float texcoords[8] = {};
  };
  Layout layout() const;
  const float* colourMatrix() const { return mask_; }

 private:
  I420Renderer() = default;
  bool init();
  bool loadShaders();
  void updateScaleMode();
  void computeColourMatrix();
  void deleteTextures();
  void draw(const uint8_t* bytes);

  std::unique_ptr<platform::video::GLContext> context_;
  platform::video::Layer* layer_ = nullptr;
  float mask_[16] = {};
  float default_brightness_ = 100, default_contrast_ = 100, default_saturation_ = 100;
  GLuint defaultFramebuffer_ = 0, colorRenderbuffer_ = 0;
  GLint backingWidth_ = 0, backingHeight_ = 0;
  GLuint program_ = 0;
  double video_rect_[4] = {};
  double video_src_rect_[4] = {};
  int64_t size_mode_ = 0;
  float vec_ratio_ = 0;
  float sprite_tex_x_ = 0, sprite_tex_y_ = 0;
  // Where the drawable's picture area starts in the textures (texture
  // coordinates), so that the quad shows the placed picture whole.
  float sprite_origin_x_ = 0, sprite_origin_y_ = 0;
  int64_t texture_size_x_ = 0, texture_size_y_ = 0;
  int64_t sub_img_width_ = 0, sub_img_height_ = 0;
  int32_t texture_size_x_real_ = 0;
  GLint uniforms_ = -1;
  GLfloat spriteVertices_[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
  GLfloat spriteTexcoords_[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  float g_magnify_ratio_ = 0;
  struct {
    GLint uniform_yuv[3] = {-1, -1, -1};
    GLuint yuvTexture[3] = {0, 0, 0};
    int32_t raw_yuv_width = 0, raw_yuv_height = 0;
    int32_t sub_yuv_x = 0, sub_yuv_y = 0, sub_yuv_w = 0, sub_yuv_h = 0;
    uint32_t uv_pix_type = 0;
  } yuv_ctx_;
  int32_t picture_linesize_y_ = 0, picture_linesize_u_ = 0, picture_linesize_v_ = 0;
  // Placement of the planes inside their textures (set by preparation).
  int32_t lumaX_ = 0, lumaY_ = 0, chromaX_ = 0, chromaY_ = 0;
  bool prepared_ = false;
  mutable std::recursive_mutex lock_;
};

}  // namespace wvideo
