#pragma once
// The X server as a second client sees it, for the view tests under Xvfb:
// how many windows stand below the root (top-level windows and their
// children) and what a window shows once our own connection's requests
// have reached the server. Include after gtest: Xlib's macros (None, Bool)
// would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/video/windowsystem.h"
#include "rendertestutil.h"

namespace rendertest {

class X11Probe {
 public:
  explicit X11Probe(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~X11Probe() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  bool ok() const { return d_ != nullptr; }

  int CountWindows() {
    XSync(d_, False);
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &kids, &n);
    int total = static_cast<int>(n);
    for (unsigned int i = 0; i < n; ++i) {
      Window r2, p2, *k2 = nullptr;
      unsigned int n2 = 0;
      if (XQueryTree(d_, kids[i], &r2, &p2, &k2, &n2)) total += static_cast<int>(n2);
      if (k2 != nullptr) XFree(k2);
    }
    if (kids != nullptr) XFree(kids);
    return total;
  }

  // What `window` of our window system shows, w x h from its top-left.
  class Image {
   public:
    explicit Image(XImage* img) : img_(img) {}
    ~Image() {
      if (img_ != nullptr) XDestroyImage(img_);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    bool ok() const { return img_ != nullptr; }
    Rgb at(int x, int y) const {
      unsigned long p = XGetPixel(img_, x, y);
      return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
    }

   private:
    XImage* img_;
  };
  std::unique_ptr<Image> Grab(const platform::video::WindowSystem& ours, unsigned long window, int w, int h) {
    {
      std::lock_guard<std::mutex> g(ours.lock());
      XSync(ours.display(), False);
    }
    return std::make_unique<Image>(XGetImage(d_, window, 0, 0, w, h, AllPlanes, ZPixmap));
  }

 private:
  Display* d_;
};

}  // namespace rendertest
