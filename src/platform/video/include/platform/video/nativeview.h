#pragma once
// Our native-view layer: rectangular views in a tree (frame in the parent's
// coordinates, bounds at origin 0, 0), each with a drawing layer whose last
// presented picture can be read back. Under an X11 display every view is an
// X window (a child window of its parent's); headless, views exist only as
// this tree. Every operation may be called from any thread; frame changes
// are announced on the thread that made them, never through the main loop.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/video/windowsystem.h"

typedef struct _XImage XImage;
typedef struct _XGC* GC;

namespace platform::video {

// Autoresizing mask bits.
enum : uint32_t {
  kAutoresizingFlexibleLeftMargin = 1,
  kAutoresizingFlexibleWidth = 2,
  kAutoresizingFlexibleRightMargin = 4,
  kAutoresizingFlexibleTopMargin = 8,
  kAutoresizingFlexibleHeight = 16,
  kAutoresizingFlexibleBottomMargin = 32,
};

class NativeView;

// What a GL renderer draws into: its pixel size is fixed when storage is
// allocated for it, and each presented picture is kept (top row first, R, G,
// B, A bytes) for reading back, and shown in the view's window when there is
// one.
class Layer {
 public:
  explicit Layer(NativeView* owner);
  // Writes the last picture to the view dump (when one is set and the
  // picture was not written yet).
  ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Drawable properties: opaque, no retained backing, RGBA8 (the only kind
  // this layer makes).
  bool opaque() const { return true; }

  // The size in pixels storage would be allocated with now: the owner's
  // bounds times its content scale, truncated.
  void PixelSizeForStorage(int* width, int* height) const;

  // Called by the GL side: storage of this size was allocated (buffers grow
  // here, never while presenting).
  void StorageAllocated(int width, int height);
  int storageWidth() const;
  int storageHeight() const;

  // Called by the GL side with the picture just drawn, bottom row first as GL
  // reads it, width x height RGBA; keeps it and shows it in the window.
  void Present(const uint8_t* bottomUpRgba, int width, int height);
  // The scratch the GL side reads a picture into (storage size).
  uint8_t* ReadScratch() { return scratch_.data(); }

  // The last presented picture: copies it into out (resized to fit) and
  // gives its size and the number of pictures presented so far; false when
  // none was presented yet.
  bool ReadBack(std::vector<uint8_t>* rgba, int* width, int* height, uint64_t* count = nullptr) const;
  uint64_t presentCount() const;
  // Waits until more than `after` pictures were presented or ms passed.
  bool WaitForPresent(uint64_t after, uint32_t ms) const;

 private:
  void ShowInWindowLocked(int width, int height);
  void FreeImageLocked();

  NativeView* owner_;
  mutable std::mutex mu_;
  mutable std::condition_variable presented_;
  int storageWidth_ = 0;
  int storageHeight_ = 0;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> picture_;
  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
  uint64_t count_ = 0;
  // The view dump (platform/video/viewdump.h): the file, empty when there is
  // no dump; the count of the picture last written; scratch for one row.
  std::string dumpPath_;
  uint64_t dumpedCount_ = 0;
  std::vector<uint8_t> dumpRow_;
  // Window side: the picture in the server's 32-bit layout.
  std::vector<uint8_t> ximageBytes_;
  XImage* ximage_ = nullptr;
  GC gc_ = nullptr;
};

class NativeView : public std::enable_shared_from_this<NativeView> {
 public:
  // A view with the given frame in the window system (the process's default
  // when none is given).
  static std::shared_ptr<NativeView> Create(const Rect& frame, std::shared_ptr<WindowSystem> ws = nullptr);
  virtual ~NativeView();
  NativeView(const NativeView&) = delete;
  NativeView& operator=(const NativeView&) = delete;

  Rect frame() const;
  Rect bounds() const;
  // Moves or resizes the view; a size change also lays out its subviews.
  void setFrame(const Rect& frame);

  std::shared_ptr<NativeView> superview() const;
  std::vector<std::shared_ptr<NativeView>> subviews() const;
  // Adds child as the topmost subview, taking it from any earlier parent.
  void addSubview(const std::shared_ptr<NativeView>& child);
  void removeFromSuperview();

  bool hidden() const;
  void setHidden(bool hidden);
  bool opaque() const;
  void setOpaque(bool opaque);
  uint32_t autoresizingMask() const;
  void setAutoresizingMask(uint32_t mask);
  double contentScaleFactor() const;
  void setContentScaleFactor(double scale);

  Layer& layer() { return layer_; }
  const Layer& layer() const { return layer_; }
  const std::shared_ptr<WindowSystem>& windowSystem() const { return ws_; }
  // The view's X window, 0 when headless.
  unsigned long nativeWindow() const { return window_; }

 protected:
  NativeView(const Rect& frame, std::shared_ptr<WindowSystem> ws);
  // Hooks run on the thread that changed the frame, with no view lock held.
  virtual void frameDidChange(const Rect& oldFrame, const Rect& newFrame) {}
  // Runs after the view's size changed and after it was added to a parent.
  virtual void layoutSubviews() {}

 private:
  // The parent's size went from oldSize to its current one.
  void superviewResized(const Size& oldSize, const Size& newSize);
  void removeChildLocked(NativeView* child);

  const std::shared_ptr<WindowSystem> ws_;
  mutable std::mutex mu_;
  Rect frame_;
  std::weak_ptr<NativeView> parent_;
  std::vector<std::shared_ptr<NativeView>> children_;
  bool hidden_ = false;
  bool opaque_ = true;
  uint32_t mask_ = 0;
  double scale_ = 1.0;
  unsigned long window_ = 0;
  Layer layer_{this};
};

}  // namespace platform::video
