#pragma once
// The OpenGL ES 2.0 renderer of the GL video view: packed 16-bit RGB 5-6-5
// pictures uploaded into one texture and drawn aspect-fitted (black bars)
// inside the drawable. It keeps a copy of the last picture so that a layout
// change can draw it again, does all its GL work on a private serial queue,
// and pauses while the application is not active (visibility events): a
// picture that comes while paused is dropped and counted.
#include <GLES2/gl2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/video/appstate.h"
#include "platform/video/glcontext.h"
#include "platform/video/serialqueue.h"
#include "wvideo/render/esrenderer.h"
#include "wvideo/render/glprogram.h"
#include "wvideo/render/matrix4.h"

namespace wvideo {

class ES2Renderer : public ESRenderer {
 public:
  static constexpr const char* kQueueLabel = "com.korvana.VncES2RendererContextQueue";

  // Empty when no OpenGL ES 2.0 context can be made current or the shader
  // does not build.
  static std::unique_ptr<ES2Renderer> Create();
  // Stops observing the application, then deletes the GL objects and the
  // context on the queue and ends the queue's thread. Not to be called from
  // the queue itself.
  ~ES2Renderer() override;
  ES2Renderer(const ES2Renderer&) = delete;
  ES2Renderer& operator=(const ES2Renderer&) = delete;

  // Runs block on the renderer's queue and returns when it has run (inline
  // when already there).
  template <typename F>
  void runSynchronouslyOnVideoProcessingQueue(F&& block) {
    queue_->Sync(std::forward<F>(block));
  }
  platform::video::SerialQueue& contextQueue() { return *queue_; }

  void render(const uint8_t* bytes, int32_t length) override;
  void renderData(const uint8_t* bytes, size_t length) override;
  bool resizeFromLayer(platform::video::Layer& layer) override;
  void prepare(platform::video::Size textureSize, platform::video::Size frameSize, int64_t mode) override;
  void setViewRect(int32_t left, int32_t top, int32_t width, int32_t height) override;
  void setVideoRect(int32_t left, int32_t top, int32_t width, int32_t height) override;
  bool getWindowSizeWithWidth(int32_t* width, int32_t* height) override;
  bool setCurrentContext() override;
  void clean() override;
  void reDisplayRenderBuffer() override;

  // Pausing of GL work.
  void lockGLActive() { glActiveLock_.lock(); }
  void unlockGLActive() { glActiveLock_.unlock(); }
  // True (lock held) only when the lock was free and GL is not paused.
  bool tryLockGLActive();
  void toggleGLPaused(bool paused);
  bool glActivePaused();
  // Whether the application is active: from the last foreground or
  // background event seen, else from the platform.
  bool isApplicationActive();

  // State for callers that check the drawing (read on the queue).
  int32_t textureWidth();
  int32_t textureHeight();
  int32_t tryLockErrorCount();
  // The quad's extent in clip units (sx, sy).
  void quadExtent(float* sx, float* sy);

 private:
  ES2Renderer();
  bool initOnQueue();
  void onAppEvent(platform::video::AppEvent event);
  void prepareOnQueue(uint32_t tw, uint32_t th, uint32_t fw, uint32_t fh, int64_t mode);
  void setupShader();
  void setAspectViewport();
  void resaveBufferWithBuffer(const uint8_t* bytes, int32_t length);
  void deleteGLObjects();

  std::unique_ptr<platform::video::SerialQueue> queue_;
  std::unique_ptr<platform::video::GLContext> context_;
  platform::video::Layer* layer_ = nullptr;
  GLint backingWidth_ = 0;
  GLint backingHeight_ = 0;
  // The aspect-fit viewport last set.
  GLsizei viewportWidth_ = 0, viewportHeight_ = 0;
  GLuint defaultFramebuffer_ = 0;
  GLuint colorRenderbuffer_ = 0;
  GLuint frameTexture_ = 0;
  uint32_t mFrameW_ = 0, mFrameH_ = 0;
  uint32_t mTexW_ = 0, mTexH_ = 0;
  int32_t mViewLeft_ = 0, mViewTop_ = 0, mViewWidth_ = 0, mViewHeight_ = 0;
  int32_t mVideoLeft_ = 0, mVideoTop_ = 0, mVideoWidth_ = 0, mVideoHeight_ = 0;
  int64_t mScalingMode_ = 0;
  float maxS_ = 0, maxT_ = 0;
  GLfloat verts_[8] = {};
  GLfloat texCoords_[8] = {};
  Matrix4 proj_{}, rot_{}, mvp_{};
  std::unique_ptr<GLShader> shader_;
  int32_t lastRenderWidth_ = 0, lastRenderHeight_ = 0, lastRenderBufferLength_ = 0;
  std::vector<uint8_t> lastRenderBuffer_;
  int64_t applicationState_ = 0;
  std::atomic<int32_t> tryLockErrorCount_{0};
  bool isInBackground_ = false;
  bool glActivePaused_ = false;
  std::recursive_mutex glActiveLock_;
  uint64_t observer_ = 0;
};

}  // namespace wvideo
