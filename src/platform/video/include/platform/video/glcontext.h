#pragma once
// An OpenGL ES context of our own over EGL, in place of the platform's GL
// context class: contexts are made on Mesa's surfaceless platform (no
// display needed) and current with a small pbuffer, and all drawing goes to
// framebuffer objects whose colour renderbuffer gets its storage from a view's
// layer; presenting reads the picture back into the layer (which shows it in
// the view's window when there is one). The EGL display is shared by every
// context and terminated with the last one, so no GL thread outlives them.
#include <memory>
#include <string>

namespace platform::video {

class Layer;

class GLContext {
 public:
  // An OpenGL ES context of the given major version (2, or 1 for 1.1);
  // empty with the reason in *error when the platform refuses.
  static std::unique_ptr<GLContext> Create(int esVersion, std::string* error = nullptr);
  // Must not be current on another thread (release it there first).
  ~GLContext();
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  // Makes the context current on the calling thread (true when it is).
  bool makeCurrent();
  bool isCurrent() const;
  // Makes no context current on the calling thread and frees EGL's
  // per-thread state.
  static void releaseCurrent();

  // Makes a context current on the calling thread for a scope, for owners
  // that do their GL work on their caller's thread instead of a queue of
  // their own: at the end whatever was current on the thread before is
  // current again (nothing, with EGL's per-thread state freed), so the
  // context is never left current on a thread that may end or that another
  // caller may need it on.
  class ScopedCurrent {
   public:
    explicit ScopedCurrent(GLContext* context);
    ~ScopedCurrent();
    ScopedCurrent(const ScopedCurrent&) = delete;
    ScopedCurrent& operator=(const ScopedCurrent&) = delete;
    // The context is current.
    bool ok() const { return ok_; }

   private:
    void* prevDisplay_ = nullptr;
    void* prevDraw_ = nullptr;
    void* prevRead_ = nullptr;
    void* prevContext_ = nullptr;
    bool switched_ = false;
    bool ok_ = false;
  };

  // With a colour renderbuffer bound: gives it storage of the layer's pixel
  // size (zero when the layer's view has no area) and tells the layer.
  // False when GL refused the storage.
  bool renderbufferStorageFromLayer(Layer& layer);
  // With the framebuffer holding the renderbuffer bound: reads the picture
  // back into the layer.
  bool presentRenderbuffer(Layer& layer);

 private:
  GLContext() = default;
  void* display_ = nullptr;
  void* config_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;
};

}  // namespace platform::video
