/*
 * Owns an OpenGL ES 2.0 context, the serial queue its setup, limit queries and teardown run on,
 * and a cache of shader programs. When the context can't be made or made current, context_ stays
 * empty: program lookups then give null, layer calls give false and the limits read 0.
 */
#include "wvideo/render/openglescontext.h"

#include <GLES2/gl2.h>

#include "platform/video/nativeview.h"
#include "wvideo/render/renderlog.h"

namespace wvideo {

OpenGLESContext::OpenGLESContext() : queue_(std::make_unique<platform::video::SerialQueue>(kQueueLabel)) {
  runSynchronouslyOnVideoProcessingQueue([&] {
    if (!context_) {
      std::string why;
      context_ = platform::video::GLContext::Create(2, &why);
      if (!context_) {
        RenderViewLog("ERR:OpenGLESContext::init Unable to create an OpenGL ES 2.0 context (%s).", why.c_str());
        return;
      }
    }
    if (!context_->makeCurrent()) {
      RenderViewLog("ERR:OpenGLESContext::init Unable to make the OpenGL ES 2.0 context current.");
      context_.reset();
      return;
    }
    glDisable(GL_DEPTH_TEST);
  });
}

// The cache is emptied while the context is still current, because GL calls need one; the context
// goes next and the queue last, after the synchronous work is done. Program pointers handed out
// earlier die here.
OpenGLESContext::~OpenGLESContext() {
  runSynchronouslyOnVideoProcessingQueue([&] {
    if (context_) context_->makeCurrent();
    currentShaderProgram_ = nullptr;
    shaderProgramCache_.clear();
    context_.reset();
    platform::video::GLContext::releaseCurrent();
  });
  queue_.reset();
}

void OpenGLESContext::useImageProcessingContext() {
  if (context_ && !context_->isCurrent()) context_->makeCurrent();
}

// use() runs only when the program changes, so code that binds another program behind this class
// leaves currentShaderProgram_ out of step.
void OpenGLESContext::setActiveShaderProgram(GLProgram* program) {
  useImageProcessingContext();
  if (program != currentShaderProgram_) {
    currentShaderProgram_ = program;
    if (program && context_) program->use();
  }
}

// The cache keeps ownership, keyed by both sources together, so the same pair gives back the same
// pointer.
GLProgram* OpenGLESContext::programForVertexShaderString(const std::string& vertex, const std::string& fragment) {
  if (!context_) return nullptr;
  std::string key = "V: " + vertex + " - F: " + fragment;
  auto it = shaderProgramCache_.find(key);
  if (it != shaderProgramCache_.end()) return it->second.get();
  useImageProcessingContext();
  auto program = std::make_unique<GLProgram>(vertex, fragment);
  GLProgram* p = program.get();
  shaderProgramCache_.emplace(std::move(key), std::move(program));
  return p;
}

bool OpenGLESContext::renderbufferStorageFromLayer(platform::video::Layer& layer) {
  return context_ && context_->renderbufferStorageFromLayer(layer);
}

bool OpenGLESContext::presentBufferForDisplay(platform::video::Layer& layer) {
  return context_ && context_->presentRenderbuffer(layer);
}

int32_t OpenGLESContext::maximumTextureSizeForThisDevice() {
  GLint v = 0;
  runSynchronouslyOnVideoProcessingQueue([&] {
    if (!context_) return;
    useImageProcessingContext();
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
  });
  return v;
}

int32_t OpenGLESContext::maximumTextureUnitsForThisDevice() {
  GLint v = 0;
  runSynchronouslyOnVideoProcessingQueue([&] {
    if (!context_) return;
    useImageProcessingContext();
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &v);
  });
  return v;
}

// Keeps the aspect ratio by scaling the longer side to maximum: 4096 x 2048 with a maximum of 2048
// becomes 2048 x 1024. A side equal to the maximum gets a factor of 1.
Size OpenGLESContext::sizeThatFitsWithinATexture(Size size, int32_t maximum) {
  const double m = maximum;
  if (size.width < m && size.height < m) return size;
  Size out;
  if (size.width > size.height) {
    out.width = m;
    out.height = size.height * (m / size.width);
  } else {
    out.height = m;
    out.width = size.width * (m / size.height);
  }
  return out;
}

Size OpenGLESContext::sizeThatFitsWithinATextureForSize(Size size) {
  return sizeThatFitsWithinATexture(size, maximumTextureSizeForThisDevice());
}

}  // namespace wvideo
