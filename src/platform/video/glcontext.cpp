#include "platform/video/glcontext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/video/nativeview.h"

namespace platform::video {

namespace {

// The one EGL display of the process, initialised while a context lives.
std::mutex g_eglMu;
EGLDisplay g_display = EGL_NO_DISPLAY;
int g_users = 0;

// Keeps the GL driver Mesa loaded for the display from being unloaded when
// the display is terminated: a later view would otherwise load it (and set
// up its code generator) again, and the memory its globals still point to
// would be left behind unmapped. Threads and contexts still end with the
// display.
// The drivers are listed first and pinned after the listing: dlopen inside
// dl_iterate_phdr's callback would take the loader's lock while the listing
// holds the list's lock, the reverse of a dlopen on another thread (the
// next render context's, say), and the two threads would wait for each
// other for ever.
void PinLoadedGlDrivers() {
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "/dri/") && std::strstr(info->dlpi_name, "_dri.so"))
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        return 0;
      },
      &drivers);
  for (const std::string& driver : drivers) dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

EGLDisplay AcquireDisplay(std::string* error) {
  std::lock_guard<std::mutex> g(g_eglMu);
  if (g_users == 0) {
    EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY) {
      if (error) *error = "no surfaceless EGL platform";
      return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) {
      if (error) *error = "EGL initialisation failed";
      return EGL_NO_DISPLAY;
    }
    g_display = d;
    PinLoadedGlDrivers();
  }
  ++g_users;
  return g_display;
}

void ReleaseDisplay() {
  std::lock_guard<std::mutex> g(g_eglMu);
  if (g_users <= 0) return;
  if (--g_users == 0) {
    eglTerminate(g_display);
    g_display = EGL_NO_DISPLAY;
  }
}

}  // namespace

std::unique_ptr<GLContext> GLContext::Create(int esVersion, std::string* error) {
  if (esVersion != 1 && esVersion != 2) {
    if (error) *error = "unsupported OpenGL ES version";
    return nullptr;
  }
  EGLDisplay d = AcquireDisplay(error);
  if (d == EGL_NO_DISPLAY) return nullptr;
  std::unique_ptr<GLContext> c(new GLContext);
  c->display_ = d;
  auto fail = [&](const char* why) -> std::unique_ptr<GLContext> {
    if (error) *error = why;
    return nullptr;  // the destructor releases what was made
  };
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return fail("OpenGL ES API not available");
  const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                          esVersion == 2 ? EGL_OPENGL_ES2_BIT : EGL_OPENGL_ES_BIT,
                          EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint n = 0;
  if (!eglChooseConfig(d, attrs, &config, 1, &n) || n < 1) return fail("no EGL configuration for OpenGL ES");
  c->config_ = config;
  const EGLint pb[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface s = eglCreatePbufferSurface(d, config, pb);
  if (s == EGL_NO_SURFACE) return fail("no pbuffer surface");
  c->surface_ = s;
  const EGLint ctxAttrs[] = {EGL_CONTEXT_CLIENT_VERSION, esVersion, EGL_NONE};
  EGLContext ctx = eglCreateContext(d, config, EGL_NO_CONTEXT, ctxAttrs);
  if (ctx == EGL_NO_CONTEXT) return fail(esVersion == 2 ? "no OpenGL ES 2.0 context" : "no OpenGL ES 1.1 context");
  c->context_ = ctx;
  PinLoadedGlDrivers();
  return c;
}

GLContext::~GLContext() {
  if (display_) {
    if (isCurrent()) releaseCurrent();
    if (context_) eglDestroyContext(display_, context_);
    if (surface_) eglDestroySurface(display_, surface_);
    ReleaseDisplay();
  }
}

bool GLContext::makeCurrent() {
  if (isCurrent()) return true;
  return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
}

bool GLContext::isCurrent() const { return context_ && eglGetCurrentContext() == context_; }

void GLContext::releaseCurrent() {
  EGLDisplay d = eglGetCurrentDisplay();
  if (d != EGL_NO_DISPLAY) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglReleaseThread();
}

GLContext::ScopedCurrent::ScopedCurrent(GLContext* context) {
  if (!context || !context->context_) return;
  if (context->isCurrent()) {
    ok_ = true;
    return;
  }
  prevDisplay_ = eglGetCurrentDisplay();
  prevContext_ = eglGetCurrentContext();
  prevDraw_ = eglGetCurrentSurface(EGL_DRAW);
  prevRead_ = eglGetCurrentSurface(EGL_READ);
  switched_ = true;
  ok_ = context->makeCurrent();
}

GLContext::ScopedCurrent::~ScopedCurrent() {
  if (!switched_) return;
  if (prevContext_ != EGL_NO_CONTEXT && prevDisplay_ != EGL_NO_DISPLAY) {
    eglMakeCurrent(prevDisplay_, prevDraw_, prevRead_, prevContext_);
  } else {
    GLContext::releaseCurrent();
  }
}

bool GLContext::renderbufferStorageFromLayer(Layer& layer) {
  int w = 0, h = 0;
  layer.PixelSizeForStorage(&w, &h);
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
  if (w > maxSize || h > maxSize) return false;
  while (glGetError() != GL_NO_ERROR) {
  }
  // A view without area keeps a renderbuffer without storage.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, w, h);
  if (glGetError() != GL_NO_ERROR) return false;
  layer.StorageAllocated(w, h);
  return true;
}

bool GLContext::presentRenderbuffer(Layer& layer) {
  int w = layer.storageWidth(), h = layer.storageHeight();
  if (w <= 0 || h <= 0) return false;
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, layer.ReadScratch());
  if (glGetError() != GL_NO_ERROR) return false;
  layer.Present(layer.ReadScratch(), w, h);
  return true;
}

}  // namespace platform::video
