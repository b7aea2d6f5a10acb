#include "platform/video/windowsystem.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform::video {

namespace {

std::mutex g_configMu;
double g_dpi = 96;
int g_headlessWidth = 1920;
int g_headlessHeight = 1080;

std::mutex g_defaultMu;
std::weak_ptr<WindowSystem> g_default;

// Xlib is used from the render queues and from whatever thread moves a view;
// every call is made under the window system's lock, but Xlib still wants
// its own locking switched on once before the first connection.
// Protocol errors (a window destroyed behind our back, a server refusing an
// image) are not worth ending the process for, which Xlib's default handler
// does: they are counted and otherwise ignored.
std::atomic<unsigned long> g_xErrors{0};
int CountXError(Display*, XErrorEvent*) {
  ++g_xErrors;
  return 0;
}

void InitXThreadsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&CountXError);
  });
}

// Reads the physical size XRandR reports for the first connected output with
// one (the primary output first).
void ReadRandrMillimetres(Display* d, Window root, double* wmm, double* hmm) {
  int evBase = 0, errBase = 0;
  if (!XRRQueryExtension(d, &evBase, &errBase)) return;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (!res) return;
  RROutput primary = XRRGetOutputPrimary(d, root);
  auto take = [&](RROutput out) {
    XRROutputInfo* info = XRRGetOutputInfo(d, res, out);
    if (!info) return false;
    bool ok = info->connection == RR_Connected && info->mm_width > 0 && info->mm_height > 0;
    if (ok) {
      *wmm = static_cast<double>(info->mm_width);
      *hmm = static_cast<double>(info->mm_height);
    }
    XRRFreeOutputInfo(info);
    return ok;
  };
  bool found = primary != 0 && take(primary);
  for (int i = 0; !found && i < res->noutput; ++i) found = take(res->outputs[i]);
  XRRFreeScreenResources(res);
  if (found) return;
  // Servers without a physical output (Xvfb) report the size of the screen's
  // current configuration only.
  XRRScreenConfiguration* conf = XRRGetScreenInfo(d, root);
  if (!conf) return;
  Rotation rot = 0;
  SizeID current = XRRConfigCurrentConfiguration(conf, &rot);
  int nsizes = 0;
  XRRScreenSize* sizes = XRRConfigSizes(conf, &nsizes);
  if (sizes && current < nsizes && sizes[current].mwidth > 0 && sizes[current].mheight > 0) {
    *wmm = sizes[current].mwidth;
    *hmm = sizes[current].mheight;
  }
  XRRFreeScreenConfigInfo(conf);
}

}  // namespace

WindowSystem::~WindowSystem() {
  if (display_) XCloseDisplay(display_);
}

void WindowSystem::SetConfiguredDpi(double dpi) {
  if (!(dpi > 0)) return;
  std::lock_guard<std::mutex> g(g_configMu);
  g_dpi = dpi;
}

void WindowSystem::SetHeadlessScreenSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  std::lock_guard<std::mutex> g(g_configMu);
  g_headlessWidth = width;
  g_headlessHeight = height;
}

std::shared_ptr<WindowSystem> WindowSystem::Headless() {
  std::shared_ptr<WindowSystem> ws(new WindowSystem);
  std::lock_guard<std::mutex> g(g_configMu);
  ws->dpi_ = g_dpi;
  ws->screenWidth_ = g_headlessWidth;
  ws->screenHeight_ = g_headlessHeight;
  return ws;
}

std::shared_ptr<WindowSystem> WindowSystem::OpenX11(const std::string& name) {
  InitXThreadsOnce();
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!d) return nullptr;
  std::shared_ptr<WindowSystem> ws(new WindowSystem);
  {
    std::lock_guard<std::mutex> g(g_configMu);
    ws->dpi_ = g_dpi;
  }
  ws->display_ = d;
  int screen = DefaultScreen(d);
  ws->root_ = RootWindow(d, screen);
  ws->screenWidth_ = DisplayWidth(d, screen);
  ws->screenHeight_ = DisplayHeight(d, screen);
  ReadRandrMillimetres(d, ws->root_, &ws->widthMm_, &ws->heightMm_);
  return ws;
}

std::shared_ptr<WindowSystem> WindowSystem::Default() {
  std::lock_guard<std::mutex> g(g_defaultMu);
  if (auto ws = g_default.lock()) return ws;
  std::shared_ptr<WindowSystem> ws;
  const char* mode = std::getenv("KORVANA_VIEW");
  const char* disp = std::getenv("DISPLAY");
  bool headless = mode && std::strcmp(mode, "headless") == 0;
  if (!headless && disp && *disp) ws = OpenX11(disp);
  if (!ws) ws = Headless();
  g_default = ws;
  return ws;
}

Rect WindowSystem::MainScreenBounds() const {
  return {0, 0, static_cast<double>(screenWidth_) / MainScreenScale(),
          static_cast<double>(screenHeight_) / MainScreenScale()};
}

void WindowSystem::ScreenSizeInches(double* width, double* height) const {
  if (!width || !height) return;
  if (widthMm_ > 0 && heightMm_ > 0) {
    *width = widthMm_ / 25.4;
    *height = heightMm_ / 25.4;
    return;
  }
  *width = screenWidth_ / dpi_;
  *height = screenHeight_ / dpi_;
}

}  // namespace platform::video
