/*
 * Shows RGB565 pictures in a platform layer with OpenGL ES 1.1, as a textured quad drawn into a
 * framebuffer whose colour storage comes from that layer. Calls go Create, resizeFromLayer,
 * prepare, then render for each picture: the layer sets the drawable size, prepare sets the
 * texture and frame sizes, and the two together place the quad's corners. render keeps a copy of
 * what it uploads, which reDisplayRenderBuffer draws from later. The entry points make the context
 * current themselves, and the helpers rely on their caller for it.
 */
#include "wvideo/render/es1renderer.h"

#include <EGL/egl.h>
#include <GLES/gl.h>
#include <GLES/glext.h>

#include <cstdio>
#include <cstring>

#include "platform/video/nativeview.h"
#include "wvideo/render/renderlog.h"

namespace wvideo {

using platform::video::GLContext;
using platform::video::Size;

namespace {

// Framebuffer objects are an extension in OpenGL ES 1.1.
struct FboFunctions {
  PFNGLGENFRAMEBUFFERSOESPROC genFramebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSOESPROC deleteFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFEROESPROC bindFramebuffer = nullptr;
  PFNGLGENRENDERBUFFERSOESPROC genRenderbuffers = nullptr;
  PFNGLDELETERENDERBUFFERSOESPROC deleteRenderbuffers = nullptr;
  PFNGLBINDRENDERBUFFEROESPROC bindRenderbuffer = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFEROESPROC framebufferRenderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSOESPROC checkFramebufferStatus = nullptr;
  PFNGLGETRENDERBUFFERPARAMETERIVOESPROC getRenderbufferParameteriv = nullptr;
  // True only when all nine entry points above were found. init refuses to go on otherwise, so the
  // other methods call through the table without testing pointers.
  bool loaded = false;
};

const FboFunctions& Fbo() {
  static const FboFunctions f = [] {
    FboFunctions r;
    auto get = [](const char* name) { return eglGetProcAddress(name); };
    r.genFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSOESPROC>(get("glGenFramebuffersOES"));
    r.deleteFramebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSOESPROC>(get("glDeleteFramebuffersOES"));
    r.bindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFEROESPROC>(get("glBindFramebufferOES"));
    r.genRenderbuffers = reinterpret_cast<PFNGLGENRENDERBUFFERSOESPROC>(get("glGenRenderbuffersOES"));
    r.deleteRenderbuffers = reinterpret_cast<PFNGLDELETERENDERBUFFERSOESPROC>(get("glDeleteRenderbuffersOES"));
    r.bindRenderbuffer = reinterpret_cast<PFNGLBINDRENDERBUFFEROESPROC>(get("glBindRenderbufferOES"));
    r.framebufferRenderbuffer =
        reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFEROESPROC>(get("glFramebufferRenderbufferOES"));
    r.checkFramebufferStatus = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSOESPROC>(get("glCheckFramebufferStatusOES"));
    r.getRenderbufferParameteriv =
        reinterpret_cast<PFNGLGETRENDERBUFFERPARAMETERIVOESPROC>(get("glGetRenderbufferParameterivOES"));
    r.loaded = r.genFramebuffers && r.deleteFramebuffers && r.bindFramebuffer && r.genRenderbuffers &&
               r.deleteRenderbuffers && r.bindRenderbuffer && r.framebufferRenderbuffer && r.checkFramebufferStatus &&
               r.getRenderbufferParameteriv;
    return r;
  }();
  return f;
}

// Drops the fraction, so 640.9 gives 640. Negative values, NaN and anything from 2^32 up give 0
// rather than an undefined conversion, and 0 later means no picture.
uint32_t TruncU32(double v) { return v > 0 && v < 4294967296.0 ? static_cast<uint32_t>(v) : 0; }

}  // namespace

std::unique_ptr<ES1Renderer> ES1Renderer::Create() {
  std::unique_ptr<ES1Renderer> r(new ES1Renderer);
  if (!r->init()) return nullptr;
  return r;
}

// When this fails, Create drops the object and the destructor cleans up, with or without a
// context. On success the renderbuffer is attached but has no storage yet; resizeFromLayer
// supplies it and must come before any drawing.
bool ES1Renderer::init() {
  std::string why;
  context_ = GLContext::Create(1, &why);
  if (!context_) {
    RenderViewLog("ERR:ES1Renderer::init no OpenGL ES 1.1 context (%s).", why.c_str());
    return false;
  }
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok()) {
    RenderViewLog("ERR:ES1Renderer::init unable to make the OpenGL ES 1.1 context current.");
    context_.reset();
    return false;
  }
  const FboFunctions& f = Fbo();
  if (!f.loaded) {
    RenderViewLog("ERR:ES1Renderer::init no framebuffer objects in OpenGL ES 1.1.");
    return false;
  }
  f.genFramebuffers(1, &defaultFramebuffer_);
  f.genRenderbuffers(1, &colorRenderbuffer_);
  f.bindFramebuffer(GL_FRAMEBUFFER_OES, defaultFramebuffer_);
  f.bindRenderbuffer(GL_RENDERBUFFER_OES, colorRenderbuffer_);
  f.framebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, colorRenderbuffer_);
  return true;
}

ES1Renderer::~ES1Renderer() {
  if (!context_) return;
  {
    // The inner block ends this scope before context_.reset() below, so cur does not outlive the
    // context it was built from. GL names can be deleted only while their context is current.
    GLContext::ScopedCurrent cur(context_.get());
    if (cur.ok()) {
      const FboFunctions& f = Fbo();
      if (f.loaded) {
        if (defaultFramebuffer_) f.deleteFramebuffers(1, &defaultFramebuffer_);
        if (colorRenderbuffer_) f.deleteRenderbuffers(1, &colorRenderbuffer_);
      }
      if (frameTexture_) glDeleteTextures(1, &frameTexture_);
    }
  }
  context_.reset();
}

bool ES1Renderer::setCurrentContext() {
  GLContext::ScopedCurrent cur(context_.get());
  return cur.ok();
}

// The layer is kept as a plain pointer for later presents, so it must stay alive while pictures
// are shown. The drawable size is read back from the renderbuffer once its storage is made. When
// the framebuffer is incomplete the answer is false, and viewport, matrices and quad stay as they
// were.
bool ES1Renderer::resizeFromLayer(platform::video::Layer& layer) {
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok()) return false;
  const FboFunctions& f = Fbo();
  layer_ = &layer;
  f.bindRenderbuffer(GL_RENDERBUFFER_OES, colorRenderbuffer_);
  context_->renderbufferStorageFromLayer(layer);
  f.getRenderbufferParameteriv(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &backingWidth_);
  f.getRenderbufferParameteriv(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &backingHeight_);
  f.bindFramebuffer(GL_FRAMEBUFFER_OES, defaultFramebuffer_);
  if (f.checkFramebufferStatus(GL_FRAMEBUFFER_OES) != GL_FRAMEBUFFER_COMPLETE_OES) return false;
  glViewport(0, 0, backingWidth_, backingHeight_);
  glScissor(0, 0, backingWidth_, backingHeight_);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // One unit is one drawable pixel with the origin at the lower left, which is why agVert_ holds
  // pixel positions. glOrthof multiplies the current matrix, so without the glLoadIdentity above a
  // second resize would compound the scaling.
  glOrthof(0, static_cast<GLfloat>(backingWidth_), 0, static_cast<GLfloat>(backingHeight_), -1, 1);
  generateVertices();
  return true;
}

// Needs the context current and the texture and frame sizes already stored. The null data pointer
// reserves storage without filling it; pictures arrive later through glTexSubImage2D. GL_LINEAR
// matters for shrinking because the default filter wants mipmap levels, which are not made here.
void ES1Renderer::createTexture() {
  if (frameTexture_) {
    glDeleteTextures(1, &frameTexture_);
    frameTexture_ = 0;
  }
  glGenTextures(1, &frameTexture_);
  glBindTexture(GL_TEXTURE_2D, frameTexture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  GLint maxTex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  if (mTexW_ > 0 && mTexH_ > 0 && mTexW_ <= static_cast<uint32_t>(maxTex) && mTexH_ <= static_cast<uint32_t>(maxTex)) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, static_cast<GLsizei>(mTexW_), static_cast<GLsizei>(mTexH_), 0, GL_RGB,
                 GL_UNSIGNED_SHORT_5_6_5, nullptr);
  } else {
    // No texture of that size: pictures are not uploaded (they would fall
    // outside it).
    if (mTexW_ || mTexH_) RenderViewLog("ERR:ES1Renderer::prepare texture %ux%u beyond the maximum %d", mTexW_, mTexH_, maxTex);
    mFrameW_ = mFrameH_ = 0;
  }
}

void ES1Renderer::prepare(Size textureSize, Size frameSize, int64_t mode) {
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok()) return;
  mTexW_ = TruncU32(textureSize.width);
  mTexH_ = TruncU32(textureSize.height);
  mFrameW_ = TruncU32(frameSize.width);
  mFrameH_ = TruncU32(frameSize.height);
  glEnable(GL_TEXTURE_2D);
  Fbo().bindFramebuffer(GL_FRAMEBUFFER_OES, defaultFramebuffer_);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // createTexture reads the sizes stored above and may set the frame size to 0, so it comes before
  // fillCorners, which works from the final values.
  createTexture();
  fillCorners(mode);
}

void ES1Renderer::prepareTexture(uint32_t textureWidth, uint32_t textureHeight, uint32_t frameWidth,
                                 uint32_t frameHeight) {
  std::printf("prepareTextureW\n");
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok()) return;
  mTexW_ = textureWidth;
  mTexH_ = textureHeight;
  mFrameW_ = frameWidth;
  mFrameH_ = frameHeight;
  createTexture();
  generateVertices();
}

// The texture may be larger than the picture, so the quad samples just the part in use: a 640x480
// picture in a 1024x512 texture gives maxS 0.625 and maxT 0.9375. Corners run top left, bottom
// left, top right, bottom right in both arrays, and the first picture row goes to the top. Mode 0
// keeps the picture's shape; other modes stretch it over the drawable.
void ES1Renderer::fillCorners(int64_t mode) {
  const float maxS = mTexW_ ? static_cast<float>(mFrameW_) / static_cast<float>(mTexW_) : 0;
  const float maxT = mTexH_ ? static_cast<float>(mFrameH_) / static_cast<float>(mTexH_) : 0;
  const float c[8] = {0, 0, 0, maxT, maxS, 0, maxS, maxT};
  std::memcpy(agCoord_, c, sizeof c);
  if (mode == 0) {
    generateVertices();
    return;
  }
  const float bw = static_cast<float>(backingWidth_), bh = static_cast<float>(backingHeight_);
  const float v[8] = {0, bh, 0, 0, bw, bh, bw, 0};
  std::memcpy(agVert_, v, sizeof v);
}

void ES1Renderer::generateVertices() {
  const float bw = static_cast<float>(backingWidth_), bh = static_cast<float>(backingHeight_);
  // Without a picture or a drawable the quad covers the drawable (nothing to
  // fit, and nothing to divide by).
  if (mFrameW_ == 0 || mFrameH_ == 0 || bw <= 0 || bh <= 0) {
    const float v[8] = {0, bh, 0, 0, bw, bh, bw, 0};
    std::memcpy(agVert_, v, sizeof v);
    return;
  }
  const float a = static_cast<float>(mFrameW_) / static_cast<float>(mFrameH_);
  if (bw / bh < a) {
    // The drawable is narrower than the picture, so bars go above and below. With a 320x480
    // drawable and a 640x480 picture, a is 1.333, the fitted height 240 and m 120, so the quad
    // runs from y 120 to y 360.
    const float m = (bh - bw / a) * 0.5f;
    const float v[8] = {0, bh - m, 0, m, bw, bh - m, bw, m};
    std::memcpy(agVert_, v, sizeof v);
  } else {
    // Here the bars go left and right: an 800x480 drawable and a 480x480 picture give m 160, so
    // the quad runs from x 160 to x 640.
    const float m = (bw - a * bh) * 0.5f;
    const float v[8] = {m, bh, m, 0, bw - m, bh, bw - m, 0};
    std::memcpy(agVert_, v, sizeof v);
  }
}

// Expects the texture bound and length to cover the frame, both seen to by render. The buffer is
// sized again only when the frame size or length changes, so a steady stream reuses it. All of
// length is kept, though the upload reads just the frame's bytes.
void ES1Renderer::resaveBufferWithBuffer(const uint8_t* bytes, int32_t length) {
  if (lastRenderWidth_ != static_cast<int32_t>(mFrameW_) || lastRenderHeight_ != static_cast<int32_t>(mFrameH_) ||
      lastRenderBufferLength_ != length) {
    lastRenderBuffer_.assign(static_cast<size_t>(length), 0);
    lastRenderWidth_ = static_cast<int32_t>(mFrameW_);
    lastRenderHeight_ = static_cast<int32_t>(mFrameH_);
    lastRenderBufferLength_ = length;
  }
  std::memcpy(lastRenderBuffer_.data(), bytes, static_cast<size_t>(length));
  // Rows are 2-byte pixels with no padding. The default alignment of 4 would take a row 3 pixels
  // wide as 8 bytes instead of 6 and skew the picture.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(mFrameW_), static_cast<GLsizei>(mFrameH_), GL_RGB,
                  GL_UNSIGNED_SHORT_5_6_5, bytes);
}

// render takes the length as int32_t, hence the upper limit. A 640x480 picture needs 614400 bytes;
// a shorter one is dropped.
void ES1Renderer::renderData(const uint8_t* bytes, size_t length) {
  if (!bytes || length > 0x7fffffff) return;
  if (length >= static_cast<size_t>(mFrameW_) * mFrameH_ * 2) render(bytes, static_cast<int32_t>(length));
}

void ES1Renderer::render(const uint8_t* bytes, int32_t length) {
  // A picture shorter than the prepared size would be read past its end.
  if (!bytes || length < 0 || mFrameW_ == 0 || mFrameH_ == 0 ||
      static_cast<uint64_t>(length) < static_cast<uint64_t>(mFrameW_) * mFrameH_ * 2)
    return;
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok()) return;
  const FboFunctions& f = Fbo();
  f.bindFramebuffer(GL_FRAMEBUFFER_OES, defaultFramebuffer_);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, frameTexture_);
  resaveBufferWithBuffer(bytes, length);
  glVertexPointer(2, GL_FLOAT, 0, agVert_);
  glEnableClientState(GL_VERTEX_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, 0, agCoord_);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  f.bindRenderbuffer(GL_RENDERBUFFER_OES, colorRenderbuffer_);
  if (!layer_ || !context_->presentRenderbuffer(*layer_)) RenderViewLog("Error:ES1Renderer presentRenderbuffer");
}

void ES1Renderer::reDisplayRenderBuffer() {
  // Before the first picture there is nothing to show again.
  if (lastRenderBuffer_.empty()) return;
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok()) return;
  const FboFunctions& f = Fbo();
  f.bindFramebuffer(GL_FRAMEBUFFER_OES, defaultFramebuffer_);
  f.getRenderbufferParameteriv(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &backingWidth_);
  f.getRenderbufferParameteriv(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &backingHeight_);
  glViewport(0, 0, backingWidth_, backingHeight_);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, frameTexture_);
  // Only a kept picture of the prepared size fits the texture.
  if (lastRenderWidth_ > 0 && lastRenderWidth_ == static_cast<int32_t>(mFrameW_) &&
      lastRenderHeight_ == static_cast<int32_t>(mFrameH_)) {
    // A prepare since the last picture would have left a new, empty texture, so the kept picture
    // is uploaded again before drawing.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lastRenderWidth_, lastRenderHeight_, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
                    lastRenderBuffer_.data());
  }
  glVertexPointer(2, GL_FLOAT, 0, agVert_);
  glEnableClientState(GL_VERTEX_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, 0, agCoord_);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  f.bindRenderbuffer(GL_RENDERBUFFER_OES, colorRenderbuffer_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  if (!layer_ || !context_->presentRenderbuffer(*layer_)) RenderViewLog("Error: reDisplayRenderBuffer ES2Renderer");
}

// The kept picture stays in lastRenderBuffer_, so reDisplayRenderBuffer can bring it back after a
// clear.
void ES1Renderer::clean() {
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok()) return;
  Fbo().bindFramebuffer(GL_FRAMEBUFFER_OES, defaultFramebuffer_);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

void ES1Renderer::setViewRect(int32_t left, int32_t top, int32_t width, int32_t height) {
  mViewLeft_ = left, mViewTop_ = top, mViewWidth_ = width, mViewHeight_ = height;
}

void ES1Renderer::setVideoRect(int32_t left, int32_t top, int32_t width, int32_t height) {
  mVideoLeft_ = left, mVideoTop_ = top, mVideoWidth_ = width, mVideoHeight_ = height;
}

// Answers the size stored by the last resizeFromLayer or reDisplayRenderBuffer. On false the
// outputs are left untouched; on success both are written, so neither pointer may be null.
bool ES1Renderer::getWindowSizeWithWidth(int32_t* width, int32_t* height) {
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok()) return false;
  const FboFunctions& f = Fbo();
  f.bindFramebuffer(GL_FRAMEBUFFER_OES, defaultFramebuffer_);
  if (f.checkFramebufferStatus(GL_FRAMEBUFFER_OES) != GL_FRAMEBUFFER_COMPLETE_OES) return false;
  *width = backingWidth_;
  *height = backingHeight_;
  return true;
}

}  // namespace wvideo
