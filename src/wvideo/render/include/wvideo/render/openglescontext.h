#pragma once
// The GL context object of a video view: an OpenGL ES 2.0 context together
// with the private serial queue all GL work of its owner runs on, and a cache
// of shader programs keyed by their sources.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/video/glcontext.h"
#include "platform/video/serialqueue.h"
#include "platform/video/windowsystem.h"
#include "wvideo/render/glprogram.h"

namespace platform::video {
class Layer;
}

namespace wvideo {

using platform::video::Size;

class OpenGLESContext {
 public:
  static constexpr const char* kQueueLabel = "com.korvana.openGLESContextQueue";

  // Starts the queue and, on it, makes the context current with depth testing
  // off. When no OpenGL ES 2.0 context can be made the failure is logged and
  // context() stays empty: every GL step of the owner then does nothing.
  OpenGLESContext();
  // Deletes the cached programs and the context on the queue, then ends the
  // queue's thread. Not to be called from the queue itself.
  ~OpenGLESContext();
  OpenGLESContext(const OpenGLESContext&) = delete;
  OpenGLESContext& operator=(const OpenGLESContext&) = delete;

  platform::video::GLContext* context() const { return context_.get(); }
  platform::video::SerialQueue& contextQueue() { return *queue_; }
  GLProgram* currentShaderProgram() const { return currentShaderProgram_; }
  void setCurrentShaderProgram(GLProgram* p) { currentShaderProgram_ = p; }

  // Runs block on the queue and returns when it has run (inline when already
  // on the queue).
  template <typename F>
  void runSynchronouslyOnVideoProcessingQueue(F&& block) {
    queue_->Sync(std::forward<F>(block));
  }
  // Makes the context current on the calling thread if it is not already.
  void useImageProcessingContext();
  void setActiveShaderProgram(GLProgram* program);
  // The cached program for these sources, made (unlinked) the first time.
  // Empty without a context.
  GLProgram* programForVertexShaderString(const std::string& vertex, const std::string& fragment);
  // Gives the bound renderbuffer storage from the layer, and presents the
  // bound renderbuffer into it.
  bool renderbufferStorageFromLayer(platform::video::Layer& layer);
  bool presentBufferForDisplay(platform::video::Layer& layer);

  int32_t maximumTextureSizeForThisDevice();
  int32_t maximumTextureUnitsForThisDevice();
  Size sizeThatFitsWithinATextureForSize(Size size);
  // The rule above for a given maximum texture size.
  static Size sizeThatFitsWithinATexture(Size size, int32_t maximum);
  static bool supportsFastTextureUpload() { return true; }

 private:
  std::unique_ptr<platform::video::SerialQueue> queue_;
  std::map<std::string, std::unique_ptr<GLProgram>> shaderProgramCache_;
  std::unique_ptr<platform::video::GLContext> context_;
  GLProgram* currentShaderProgram_ = nullptr;
};

}  // namespace wvideo
