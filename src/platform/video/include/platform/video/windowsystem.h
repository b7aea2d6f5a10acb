#pragma once
// The window system our views live in: an X11 display when one can be
// opened, else a headless screen whose pictures exist only as read-back
// pixels. It also answers the main screen's size, scale and physical size.
#include <memory>
#include <mutex>
#include <string>

typedef struct _XDisplay Display;

namespace platform::video {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  Size size() const { return {width, height}; }
  bool operator==(const Rect&) const = default;
};

class WindowSystem {
 public:
  ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  // The process's window system, shared while anything uses it:
  // KORVANA_VIEW=headless forces the headless screen; otherwise the X display
  // named by DISPLAY when it opens, else headless.
  static std::shared_ptr<WindowSystem> Default();
  // An X display by name (":3"); empty when it cannot be opened.
  static std::shared_ptr<WindowSystem> OpenX11(const std::string& name);
  // A headless screen of the configured size.
  static std::shared_ptr<WindowSystem> Headless();

  // The screen density used when the window system cannot tell the physical
  // size (96 dots per inch by default), and the headless screen's size in
  // pixels (1920 x 1080 by default). Take effect for screens made afterwards.
  static void SetConfiguredDpi(double dpi);
  static void SetHeadlessScreenSize(int width, int height);

  bool IsX11() const { return display_ != nullptr; }
  // Bounds of the main screen in points (origin 0, 0) and its scale
  // (pixels per point; 1 on this platform).
  Rect MainScreenBounds() const;
  double MainScreenScale() const { return 1.0; }
  // Physical size of the main screen in inches: from the XRandR output's
  // millimetres when the display reports them, else the pixel size at the
  // configured density.
  void ScreenSizeInches(double* width, double* height) const;

  // X11 only: the connection and the lock every Xlib call on it is made
  // under; the root window.
  Display* display() const { return display_; }
  std::mutex& lock() const { return lock_; }
  unsigned long rootWindow() const { return root_; }

 private:
  WindowSystem() = default;

  Display* display_ = nullptr;
  unsigned long root_ = 0;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  double widthMm_ = 0;
  double heightMm_ = 0;
  double dpi_ = 96;
  mutable std::mutex lock_;
};

}  // namespace platform::video
