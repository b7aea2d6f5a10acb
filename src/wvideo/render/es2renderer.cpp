/*
 * Draws RGB565 pictures with an OpenGL ES 2.0 shader and presents them in a platform layer. GL
 * work runs on one serial queue, where the context is made current, and callers wait until their
 * piece is done. Calls go Create, resizeFromLayer, prepare, then render for each picture;
 * reDisplayRenderBuffer shows the last kept picture again. A second guard, glActiveLock_ with its
 * pause flag, is taken on the calling thread: application events pause and resume drawing through
 * it, and a picture that arrives while another thread holds it or drawing is paused is dropped.
 */
#include "wvideo/render/es2renderer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/video/nativeview.h"
#include "wvideo/render/renderlog.h"

namespace wvideo {

using platform::video::AppEvent;
using platform::video::AppState;
using platform::video::Size;

namespace {

// The names here are looked up elsewhere: initOnQueue ties position and texCoords to their slots,
// and setupShader sets viewProjectionMatrix and sampler0. A rename must be made in each place.
const char* const kVertexShader =
    "attribute vec4 position;\n"
    "attribute vec2 texCoords;\n"
    "uniform mat4 viewProjectionMatrix;\n"
    "varying vec2 _texcoord;\n"
    "void main() {\n"
    "  gl_Position = viewProjectionMatrix * position;\n"
    "  _texcoord = texCoords;\n"
    "}\n";

const char* const kFragmentShader =
    "varying highp vec2 _texcoord;\n"
    "uniform sampler2D sampler0;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(sampler0, _texcoord);\n"
    "}\n";

constexpr GLuint kPosition = 0;
constexpr GLuint kTexCoords = 1;

// Cuts 479.9 to 479 and turns negative values, NaN and anything from 2^32 up into 0, which
// prepareOnQueue treats as no picture or no texture.
uint32_t TruncU32(double v) { return v > 0 && v < 4294967296.0 ? static_cast<uint32_t>(v) : 0; }

}  // namespace

std::unique_ptr<ES2Renderer> ES2Renderer::Create() {
  std::unique_ptr<ES2Renderer> r(new ES2Renderer);
  bool ok = false;
  r->runSynchronouslyOnVideoProcessingQueue([&] { ok = r->initOnQueue(); });
  if (!ok) return nullptr;  // the destructor releases what was made
  return r;
}

ES2Renderer::ES2Renderer() : queue_(std::make_unique<platform::video::SerialQueue>(kQueueLabel)) {
  // The flag is set before the observer is added, because events may arrive from then on. They may
  // even come before the context exists, which is why toggleGLPaused tests context_.
  isInBackground_ = false;
  observer_ = AppState::Default().AddObserver([this](AppEvent e) { onAppEvent(e); });
}

// When the shader fails the context is kept, so that the destructor can make it current for its
// clean-up. The framebuffer is not complete when this ends: its renderbuffer has no storage until
// resizeFromLayer gets it from the layer.
bool ES2Renderer::initOnQueue() {
  std::string why;
  context_ = platform::video::GLContext::Create(2, &why);
  if (!context_) {
    RenderViewLog("ERR:ES2Renderer::init no OpenGL ES 2.0 context (%s).", why.c_str());
    return false;
  }
  if (!context_->makeCurrent()) {
    RenderViewLog("ERR:ES2Renderer::init unable to make the OpenGL ES 2.0 context current.");
    context_.reset();
    return false;
  }
  shader_ = GLShader::initWithText(kVertexShader, kFragmentShader, {{"position", kPosition}, {"texCoords", kTexCoords}},
                                   {{"sampler0", 0}, {"viewProjectionMatrix", 0}});
  if (!shader_) return false;  // logged by the shader
  glGenFramebuffers(1, &defaultFramebuffer_);
  glGenRenderbuffers(1, &colorRenderbuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
  glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRenderbuffer_);
  return true;
}

ES2Renderer::~ES2Renderer() {
  // No event handler runs after this, and none is running now.
  AppState::Default().RemoveObserver(observer_);
  runSynchronouslyOnVideoProcessingQueue([&] {
    // The GL objects and the shader go while the context is still current, and only then the
    // context itself. All of it runs on the queue, so queue_ is dropped last.
    if (context_ && context_->makeCurrent()) deleteGLObjects();
    shader_.reset();
    context_.reset();
    platform::video::GLContext::releaseCurrent();
  });
  queue_.reset();
}

void ES2Renderer::deleteGLObjects() {
  if (defaultFramebuffer_) glDeleteFramebuffers(1, &defaultFramebuffer_);
  if (colorRenderbuffer_) glDeleteRenderbuffers(1, &colorRenderbuffer_);
  if (frameTexture_) glDeleteTextures(1, &frameTexture_);
  defaultFramebuffer_ = colorRenderbuffer_ = frameTexture_ = 0;
}

// Makes the context current on the queue, not on the calling thread, so a caller on another thread
// cannot issue GL calls of its own after a true answer.
bool ES2Renderer::setCurrentContext() {
  bool ok = false;
  runSynchronouslyOnVideoProcessingQueue([&] { ok = context_ && context_->makeCurrent(); });
  return ok;
}

// The layer is held as a plain pointer and must stay alive while pictures are shown. The stored
// sizes go back in by value, since prepareOnQueue writes the same members. The texture made there
// is empty, so the picture returns with the next render or reDisplayRenderBuffer.
bool ES2Renderer::resizeFromLayer(platform::video::Layer& layer) {
  bool ok = true;
  runSynchronouslyOnVideoProcessingQueue([&] {
    if (!context_ || !context_->makeCurrent()) {
      ok = false;
      return;
    }
    layer_ = &layer;
    glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
    context_->renderbufferStorageFromLayer(layer);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &backingWidth_);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &backingHeight_);
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      RenderViewLog("Failed to make complete framebuffer object %x", status);
      ok = false;
    }
    // The texture is prepared again for the new drawable in every case.
    prepareOnQueue(mTexW_, mTexH_, mFrameW_, mFrameH_, mScalingMode_);
  });
  return ok;
}

void ES2Renderer::prepare(Size textureSize, Size frameSize, int64_t mode) {
  // The context is current only on the renderer's queue, so preparation runs
  // there too (inline when called from it).
  runSynchronouslyOnVideoProcessingQueue([&] {
    if (!context_ || !context_->makeCurrent()) return;
    prepareOnQueue(TruncU32(textureSize.width), TruncU32(textureSize.height), TruncU32(frameSize.width),
                   TruncU32(frameSize.height), mode);
  });
}

// Runs on the queue with the context current. It works out the quad, replaces the texture, then
// stores the sizes and mode, which resizeFromLayer uses to call it again.
void ES2Renderer::prepareOnQueue(uint32_t tw, uint32_t th, uint32_t fw, uint32_t fh, int64_t mode) {
  float sx = 1, sy = 1;
  const float bw = static_cast<float>(backingWidth_), bh = static_cast<float>(backingHeight_);
  // Without a picture or a drawable there is nothing to fit (and nothing to
  // divide by).
  if (mode == 0 && fw > 0 && fh > 0 && bw > 0 && bh > 0) {
    const float a = static_cast<float>(fw) / static_cast<float>(fh);
    // The quad spans -sx to sx in a clip space 2 wide, so sx is the share of the width in use.
    // Bars are cut to whole pixels: a 200x101 drawable and a 640x480 picture leave 65.33 pixels,
    // taken as 65, so sx is 135 / 200 = 0.675. The other branch does the same for the height.
    if (bw / bh >= a) sx = (bw - std::fabs(std::trunc(bw - a * bh))) / bw;
    else sy = (bh - std::fabs(std::trunc(bh - bw / a))) / bh;
  }
  if (frameTexture_) {
    glDeleteTextures(1, &frameTexture_);
    frameTexture_ = 0;
  }
  glGenTextures(1, &frameTexture_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frameTexture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  GLint maxTex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  const bool fits = tw > 0 && th > 0 && tw <= static_cast<uint32_t>(maxTex) && th <= static_cast<uint32_t>(maxTex);
  if (fits) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, static_cast<GLsizei>(tw), static_cast<GLsizei>(th), 0, GL_RGB,
                 GL_UNSIGNED_SHORT_5_6_5, nullptr);
  } else if (tw != 0 || th != 0) {
    RenderViewLog("ERR:ES2Renderer::prepare texture %ux%u beyond the maximum %d", tw, th, maxTex);
  }
  verts_[0] = -sx, verts_[1] = sy, verts_[2] = sx, verts_[3] = sy;
  verts_[4] = -sx, verts_[5] = -sy, verts_[6] = sx, verts_[7] = -sy;
  // Share of the texture the picture fills: 480x360 in a 512x512 texture gives 0.9375 and
  // 0.703125.
  maxS_ = tw ? static_cast<float>(fw) / static_cast<float>(tw) : 0;
  maxT_ = th ? static_cast<float>(fh) / static_cast<float>(th) : 0;
  texCoords_[0] = 0, texCoords_[1] = 0, texCoords_[2] = maxS_, texCoords_[3] = 0;
  texCoords_[4] = 0, texCoords_[5] = maxT_, texCoords_[6] = maxS_, texCoords_[7] = maxT_;
  // A texture that could not be made takes no picture: uploads would fall
  // outside it.
  mFrameW_ = fits ? fw : 0;
  mFrameH_ = fits ? fh : 0;
  mTexW_ = tw;
  mTexH_ = th;
  mScalingMode_ = mode;
  mat4Projection(&proj_, -1, 1, 1, -1, -1, 1);
  mat4RotationZ(&rot_, 0);
  mat4Multiply(&mvp_, &rot_, &proj_);
  setupShader();
}

void ES2Renderer::setupShader() {
  glUseProgram(shader_->program());
  glUniformMatrix4fv(static_cast<GLint>(shader_->getUniform("viewProjectionMatrix")), 1, GL_FALSE, mvp_.m);
  glUniform1i(static_cast<GLint>(shader_->getUniform("sampler0")), 0);
  // With no buffer object bound, GL keeps these addresses and reads the arrays at each
  // glDrawArrays. The pointers are therefore set once per prepare, while verts_ and texCoords_
  // must stay in place as long as anything is drawn.
  glVertexAttribPointer(kPosition, 2, GL_FLOAT, GL_FALSE, 0, verts_);
  glEnableVertexAttribArray(kPosition);
  glVertexAttribPointer(kTexCoords, 2, GL_FLOAT, GL_FALSE, 0, texCoords_);
  glEnableVertexAttribArray(kTexCoords);
  // Rows are packed 2-byte pixels; at the default alignment of 4, a row of 5 pixels would be read
  // as 12 bytes instead of 10. The setting stays in the context, so the uploads do not repeat it.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frameTexture_);
}

// Centres a viewport with the picture's shape in the drawable: 640x320 in a 320x480 drawable gives
// 320x160 at y 160. The clear colour in render still fills the bars, because glClear ignores the
// viewport. render uses the stored width and height to choose its filter.
void ES2Renderer::setAspectViewport() {
  double x = 0, y = 0, w = backingWidth_, h = backingHeight_;
  if (mFrameW_ > 0 && mFrameH_ > 0 && backingWidth_ > 0 && backingHeight_ > 0) {
    const double a = static_cast<double>(mFrameW_) / mFrameH_;
    if (w / h > a) {
      w = h * a;
      x = (backingWidth_ - w) / 2;
    } else {
      h = w / a;
      y = (backingHeight_ - h) / 2;
    }
  }
  viewportWidth_ = static_cast<GLsizei>(w);
  viewportHeight_ = static_cast<GLsizei>(h);
  glViewport(static_cast<GLint>(x), static_cast<GLint>(y), viewportWidth_, viewportHeight_);
}

void ES2Renderer::renderData(const uint8_t* bytes, size_t length) {
  if (!bytes || length > 0x7fffffff) return;
  if (length >= static_cast<size_t>(mFrameW_) * mFrameH_ * 2) render(bytes, static_cast<int32_t>(length));
}

// Runs on the queue, after render has checked that length covers the frame. The whole input is
// kept for reDisplayRenderBuffer.
void ES2Renderer::resaveBufferWithBuffer(const uint8_t* bytes, int32_t length) {
  if (lastRenderWidth_ != static_cast<int32_t>(mFrameW_) || lastRenderHeight_ != static_cast<int32_t>(mFrameH_) ||
      lastRenderBufferLength_ != length) {
    lastRenderBuffer_.assign(static_cast<size_t>(length), 0);
    lastRenderWidth_ = static_cast<int32_t>(mFrameW_);
    lastRenderHeight_ = static_cast<int32_t>(mFrameH_);
    lastRenderBufferLength_ = length;
  }
  std::memcpy(lastRenderBuffer_.data(), bytes, static_cast<size_t>(length));
  glBindTexture(GL_TEXTURE_2D, frameTexture_);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(mFrameW_), static_cast<GLsizei>(mFrameH_), GL_RGB,
                  GL_UNSIGNED_SHORT_5_6_5, bytes);
}

// The lock is taken on the calling thread and held until the queue work ends, so a pause from
// another thread waits for the picture in progress.
void ES2Renderer::render(const uint8_t* bytes, int32_t length) {
  if (!tryLockGLActive()) {
    // Logs at counts 0, 100, 200 and so on, so a long pause does not flood the log; one success
    // starts the count again.
    if (tryLockErrorCount_ % 100 == 0)
      RenderViewLog("ES2Render: render: unable to tryLock GL active: %d", tryLockErrorCount_.load());
    ++tryLockErrorCount_;
    return;
  }
  tryLockErrorCount_ = 0;
  // A picture shorter than the prepared size would be read past its end.
  if (bytes && length >= 0 && static_cast<uint64_t>(length) >= static_cast<uint64_t>(mFrameW_) * mFrameH_ * 2 &&
      mFrameW_ > 0 && mFrameH_ > 0 && context_) {
    runSynchronouslyOnVideoProcessingQueue([&] {
      // This return leaves the lambda, not render, so unlockGLActive below still runs.
      if (!context_->makeCurrent()) return;
      glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
      glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &backingWidth_);
      glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &backingHeight_);
      setAspectViewport();
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      resaveBufferWithBuffer(bytes, length);
      // The smaller levels are read only where the picture is drawn smaller
      // than it is. Drawn at its size or larger, GL samples the picture
      // itself with the magnifying filter, so making the levels for every
      // picture would be work nothing reads (on a software GL, a large part
      // of a picture's cost); the plain linear filter then keeps the texture
      // complete without them.
      const bool minified = static_cast<float>(viewportWidth_) * verts_[2] < static_cast<float>(mFrameW_) ||
                            static_cast<float>(viewportHeight_) * verts_[1] < static_cast<float>(mFrameH_);
      // With a viewport 640 wide and verts_[2] at 1, a picture 1280 wide counts as minified, while
      // one 640 wide does not on that side. The same test picks the filter below, because the
      // mipmap filter without its levels would leave the texture incomplete.
      if (minified) glGenerateMipmap(GL_TEXTURE_2D);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minified ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
      glHint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
      glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
      // By now the picture is kept and uploaded, so reDisplayRenderBuffer can still show it later.
      if (isInBackground_) return;
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      if (!layer_ || !context_->presentRenderbuffer(*layer_)) RenderViewLog("Error:ES2Renderer presentRenderbuffer");
    });
  }
  unlockGLActive();
}

// Shares the lock and the refusal counter with render. Program, vertex pointers and filters are
// still set in the context from the last prepare and render, so they are not set again here.
void ES2Renderer::reDisplayRenderBuffer() {
  if (!tryLockGLActive()) {
    if (tryLockErrorCount_ % 100 == 0)
      RenderViewLog("ES2Renderer: reDisplayRenderBuffer: unable to tryLock GL active: %d\n", tryLockErrorCount_.load());
    ++tryLockErrorCount_;
    return;
  }
  tryLockErrorCount_ = 0;
  if (context_) {
    runSynchronouslyOnVideoProcessingQueue([&] {
      // Before the first picture there is nothing to show again.
      if (lastRenderBuffer_.empty() || !context_->makeCurrent()) return;
      glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
      glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &backingWidth_);
      glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &backingHeight_);
      setAspectViewport();
      glBindTexture(GL_TEXTURE_2D, frameTexture_);
      // Only a kept picture of the prepared size fits the texture.
      if (lastRenderWidth_ > 0 && lastRenderWidth_ == static_cast<int32_t>(mFrameW_) &&
          lastRenderHeight_ == static_cast<int32_t>(mFrameH_))
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lastRenderWidth_, lastRenderHeight_, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
                        lastRenderBuffer_.data());
      glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
      if (isInBackground_) return;
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      if (!layer_ || !context_->presentRenderbuffer(*layer_)) RenderViewLog("Error: reDisplayRenderBuffer ES2Renderer");
    });
  }
  unlockGLActive();
}

void ES2Renderer::clean() {
  runSynchronouslyOnVideoProcessingQueue([&] {
    if (!context_ || !context_->makeCurrent()) return;
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
    glViewport(0, 0, backingWidth_, backingHeight_);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
    if (!layer_ || !context_->presentRenderbuffer(*layer_)) RenderViewLog("Error:presentRenderbuffer");
  });
}

void ES2Renderer::setViewRect(int32_t left, int32_t top, int32_t width, int32_t height) {
  runSynchronouslyOnVideoProcessingQueue([&] {
    mViewLeft_ = left, mViewTop_ = top, mViewWidth_ = width, mViewHeight_ = height;
  });
}

void ES2Renderer::setVideoRect(int32_t left, int32_t top, int32_t width, int32_t height) {
  runSynchronouslyOnVideoProcessingQueue([&] {
    mVideoLeft_ = left, mVideoTop_ = top, mVideoWidth_ = width, mVideoHeight_ = height;
  });
}

// Sizes are those read at the last resize, render or redisplay. On false the outputs are not
// written; on success both are, so neither pointer may be null.
bool ES2Renderer::getWindowSizeWithWidth(int32_t* width, int32_t* height) {
  bool ok = false;
  runSynchronouslyOnVideoProcessingQueue([&] {
    if (!context_ || !context_->makeCurrent()) return;
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return;
    *width = backingWidth_;
    *height = backingHeight_;
    ok = true;
  });
  return ok;
}

// True means the lock is held and the caller owes one unlockGLActive. False means another thread
// holds it or drawing is paused, and this call has left nothing locked.
bool ES2Renderer::tryLockGLActive() {
  if (!glActiveLock_.try_lock()) return false;
  if (glActivePaused_) {
    glActiveLock_.unlock();
    return false;
  }
  return true;
}

// onAppEvent calls this with the lock already held, which works because the mutex is recursive.
// The lock stays held while the queue is waited for, so code on the queue must not block on it;
// tryLockGLActive only tries.
void ES2Renderer::toggleGLPaused(bool paused) {
  std::lock_guard<std::recursive_mutex> g(glActiveLock_);
  // Resigning active and then entering the background is such a pair: the first pause stops new
  // pictures, the second waits in glFinish.
  if (glActivePaused_ && paused) {
    // Paused twice in a row: whatever GL work is still in flight ends now.
    runSynchronouslyOnVideoProcessingQueue([&] {
      if (context_ && context_->makeCurrent()) glFinish();
    });
  }
  glActivePaused_ = paused;
}

bool ES2Renderer::glActivePaused() {
  std::lock_guard<std::recursive_mutex> g(glActiveLock_);
  return glActivePaused_;
}

// Only kDidBecomeActive resumes drawing; entering the foreground leaves it paused until then. The
// lock covers the whole switch so that the pause flag, background flag and application state
// change together.
void ES2Renderer::onAppEvent(AppEvent event) {
  const int state = static_cast<int>(AppState::Default().activity());
  std::lock_guard<std::recursive_mutex> g(glActiveLock_);
  switch (event) {
    case AppEvent::kWillEnterForeground:
      RenderViewLog("ES2Renderer:applicationWillEnterForeground: %d", state);
      applicationState_ = 1;
      isInBackground_ = true;
      toggleGLPaused(true);
      break;
    case AppEvent::kDidBecomeActive:
      RenderViewLog("ES2Renderer:applicationDidBecomeActive: %d", state);
      isInBackground_ = false;
      toggleGLPaused(false);
      break;
    case AppEvent::kWillResignActive:
      RenderViewLog("ES2Renderer:applicationWillResignActive: %d", state);
      isInBackground_ = true;
      toggleGLPaused(true);
      break;
    case AppEvent::kDidEnterBackground:
      RenderViewLog("ES2Renderer:applicationDidEnterBackground: %d", state);
      applicationState_ = 2;
      isInBackground_ = true;
      toggleGLPaused(true);
      break;
    case AppEvent::kWillTerminate:
      RenderViewLog("ES2Renderer:applicationWillTerminate: %d", state);
      isInBackground_ = true;
      toggleGLPaused(true);
      break;
  }
}

// applicationState_ becomes 1 on entering the foreground and 2 on entering the background;
// resigning active changes neither. With any other value the platform's own activity decides.
bool ES2Renderer::isApplicationActive() {
  std::lock_guard<std::recursive_mutex> g(glActiveLock_);
  if (applicationState_ == 1) return true;
  if (applicationState_ == 2) return false;
  return AppState::Default().activity() == platform::video::AppActivity::kActive;
}

// Answers the size asked for in the last prepare, even when no texture of that size could be made.
int32_t ES2Renderer::textureWidth() {
  int32_t v = 0;
  runSynchronouslyOnVideoProcessingQueue([&] { v = static_cast<int32_t>(mTexW_); });
  return v;
}

int32_t ES2Renderer::textureHeight() {
  int32_t v = 0;
  runSynchronouslyOnVideoProcessingQueue([&] { v = static_cast<int32_t>(mTexH_); });
  return v;
}

int32_t ES2Renderer::tryLockErrorCount() {
  std::lock_guard<std::recursive_mutex> g(glActiveLock_);
  return tryLockErrorCount_;
}

// Half extents of the quad as shares of the viewport: 1 and 1 fill it, and 0.675 for sx leaves
// bars at the sides.
void ES2Renderer::quadExtent(float* sx, float* sy) {
  runSynchronouslyOnVideoProcessingQueue([&] {
    *sx = verts_[2];
    *sy = verts_[1];
  });
}

}  // namespace wvideo
