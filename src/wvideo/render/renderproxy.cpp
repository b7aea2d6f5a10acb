/*
 * Routes pictures, window changes and text to renders known by number. A manager call finds the
 * proxy under m_lock and uses it with the lock still held, so the proxy can't be destroyed midway.
 * The proxy guards its renderer with m_proxyLock and keeps requested operations as bits under
 * m_operationLock. SetRenderWnd and SetDisplayMode store a value, set a bit and let
 * ProcessRenderOperate apply it to the renderer. Locks nest from manager to proxy to operation
 * lock, and new code must keep that order. Helpers limit the reported window size, save bitmaps
 * and recycle frame buffers.
 */
#include "wvideo/render/renderproxy.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/configcenter.h"
#include "framework/lebytes.h"
#include "framework/textutil.h"
#include "framework/wtime.h"
#include "wvideo/imageconverter.h"
#include "wvideo/render/renderproxycodec.h"
#include "wvideo/render/renderproxyraw.h"
#include "wvideo/render/videorenderios.h"
#include "wvideo/videocodec.h"
#include "wvideo/videolog.h"

namespace wvideo {

uint32_t RenderTickSource::Now() const { return fn ? fn(ctx) : WBASELIB::GetTickMs(); }

// An unknown kind gives a CNullRender, so the result is never null; the null checks after creation
// matter for a caller's own factory.
std::unique_ptr<RenderBase> CreateRenderer(int32_t kind) {
  switch (kind) {
    case kRendererView:
      return std::make_unique<CVideoRenderIOS>();
    case kRendererDecoderBuiltIn:
      return std::make_unique<CDecoderBuiltInRender>();
    default:
      return std::make_unique<CNullRender>();
  }
}

// ---- renderer of a decoder that draws by itself ----
// No decoder of this platform carries render or display-mode callbacks, so
// the calls that would go to them do nothing.

void CDecoderBuiltInRender::Draw(const uint8_t*, uint32_t) {}
int CDecoderBuiltInRender::SetFormat(const BITMAPINFOHEADER* format) {
  if (format) m_inputFormat = *format;
  return 1;
}
void CDecoderBuiltInRender::SetWindow(RenderWindow window) {
  if (window) m_window = window;
}
void CDecoderBuiltInRender::SetDisplayMode(int32_t) {}
// The rectangle is left as the caller set it, so callers zero it first. ScaledTextSize then sees a
// bottom of 0 and gives up instead of dividing by it.
void CDecoderBuiltInRender::GetDrawRect(RenderRect*) {}
void CDecoderBuiltInRender::GetWindowRect(RenderRect*) {}
void CDecoderBuiltInRender::GetScreenRect(RenderRect* rect) {
  if (rect) *rect = RenderRect{0, 0, 1920, 1080};
}
// Zero means the physical size is unknown: GetRenderWinPos skips the ResolvableSize limit when
// either side is 0.
void CDecoderBuiltInRender::GetScreenSize(double* widthInches, double* heightInches) {
  if (widthInches) *widthInches = 0;
  if (heightInches) *heightInches = 0;
}

// ---- text overlay ----

void RenderTextOverlay::SetTextAt(int32_t slot, const char* text, uint32_t, int32_t, int32_t, float ratio) {
  // Only the slot and its ratio are kept. Text for a used slot replaces the ratio, null text frees
  // the slot, and null text for an unused slot does nothing.
  WBASELIB::WAutoLock guard(&lock_);
  auto it = entries_.find(slot);
  if (it != entries_.end()) {
    if (text)
      it->second = ratio;
    else
      entries_.erase(it);
    return;
  }
  if (text) entries_.emplace(slot, ratio);
}

void RenderTextOverlay::SetFormat(const BITMAPINFOHEADER* format) {
  WBASELIB::WAutoLock guard(&lock_);
  if (format) format_ = *format;
}

int RenderTextOverlay::GetCount() {
  WBASELIB::WAutoLock guard(&lock_);
  return static_cast<int>(entries_.size());
}

void RenderTextOverlay::DrawScaled(uint8_t*, int32_t, int32_t, int32_t, int32_t) {
  // No text renderer on this platform: entries draw nothing.
}

// ---- frame buffers ----

RenderFrameAllocator::~RenderFrameAllocator() = default;

// Hands out the buffer freed last, making kBlock new ones when none is free. all_ keeps ownership
// for the allocator's whole life, so callers return buffers through Free and never delete them.
WBASELIB::WFlexBuffer* RenderFrameAllocator::Alloc() {
  WBASELIB::WAutoLock guard(&lock_);
  if (free_.empty()) {
    try {
      // Both vectors get their room before any buffer is made. The pushes below then can't fail
      // halfway, and Free never has to allocate.
      all_.reserve(all_.size() + kBlock);
      free_.reserve(all_.size() + kBlock);
      for (uint32_t i = 0; i < kBlock; ++i) {
        all_.push_back(std::make_unique<WBASELIB::WFlexBuffer>(0));
        free_.push_back(all_.back().get());
      }
    } catch (...) {
      // If memory ran out partway through the block, the buffers already made are still used; null
      // is returned only when there is not even one.
      if (free_.empty()) return nullptr;
    }
  }
  WBASELIB::WFlexBuffer* b = free_.back();
  free_.pop_back();
  return b;
}

// Takes a buffer from this allocator's Alloc, once per Alloc. Freeing it twice would put it in
// free_ twice and hand it to two users.
void RenderFrameAllocator::Free(WBASELIB::WFlexBuffer* buffer) {
  if (!buffer) return;
  WBASELIB::WAutoLock guard(&lock_);
  buffer->SetDataLen(0);
  free_.push_back(buffer);  // room reserved for every buffer made
}

uint32_t RenderFrameAllocator::TotalBuffers() {
  WBASELIB::WAutoLock guard(&lock_);
  return static_cast<uint32_t>(all_.size());
}

// ---- geometry ----

int32_t ReadVisualResolution() {
  // 20 stands when there is no config center or the key can't be read; a configured value is held
  // to 20 to 200, which also keeps the divisor in ResolvableSize above zero.
  int64_t value = 20;
  if (IConfigCenter* config = WVideo::CHWAccController::Instance().ConfigCenter()) {
    int64_t v = 0;
    if (config->GetInt64("nerova.video.display.visualres", &v)) value = v;
  }
  if (value < 20) value = 20;
  if (value > 200) value = 200;
  return static_cast<int32_t>(value);
}

// Estimates the distance from the screen diagonal d in inches. From 18 inches up it is
// proportional, so 24 gives about 39.0; below that a power curve is used, so 10 gives about 16.3.
double ViewingDistanceInches(double d) {
  if (d >= 18) return d * 8 / 4.918893304316412;
  return std::pow(1.2, 0.6 * d + 5.6) + 8;
}

// Turns a window of w x h pixels into inches through the screen's pixel size (sw, sh) and physical
// size (iw, ih), then into the number of points an eye can tell apart at the viewing distance. sw
// must not be 0; a zero sh gives a height of 0.
void ResolvableSize(double w, double h, double sw, double sh, double iw, double ih, int32_t visualRes,
                    double* maxW, double* maxH) {
  const double d = std::sqrt(iw * iw + ih * ih);
  const double distance = ViewingDistanceInches(d);
  // visualRes counts seconds of arc, 180 * 3600 = 648000 of them to pi radians. The divisor is the
  // width that angle covers at the distance, so k is points per inch: a 24-inch screen and
  // visualRes 20 give about 264.
  const double k = 1 / (distance * 2 * std::tan(visualRes * 3.14159265 / 648000 / 2));
  *maxW = w / sw * iw * k;
  *maxH = sh != 0 ? h / sh * ih * k : 0;
}

// ---- picture files ----

bool RenderPathToUtf8(const wchar_t* path, char* out, size_t size) {
  // Null arguments or a zero size leave out untouched; an empty path returns false with out
  // zeroed.
  if (!path || !out || size == 0) return false;
  std::memset(out, 0, size);
  if (path[0] == 0) return false;
  const int n = WBASELIB::WideToUtf8(path, out, static_cast<int>(size));
  // The output is zero-filled first; a path that filled it has no terminator.
  return n > 0 && static_cast<size_t>(n) < size && out[size - 1] == 0;
}

namespace {

using WBASELIB::PutLe16;
using WBASELIB::PutLe32;

bool IsPlanarYuv(uint32_t compression) {
  return compression == MakeFourCC('I', '4', '2', '0') || compression == MakeFourCC('Y', 'V', '1', '2') ||
         compression == MakeFourCC('I', 'Y', 'U', 'V') || compression == MakeFourCC('N', 'V', '1', '2') ||
         compression == MakeFourCC('N', 'V', '2', '1');
}

}  // namespace

// Converts the picture to 24-bit and writes it as a bitmap file, returning 1 on success and 0
// otherwise. A negative source height counts by its absolute value. The 16384 limit on each side
// keeps stride * height at 805306368 or less, well inside 32 bits.
int WritePicFile(const uint8_t* picture, uint32_t length, const BITMAPINFOHEADER* format, const char* path) {
  if (!path || !picture || !format) return 0;
  const int32_t width = format->biWidth;
  const int32_t height = format->biHeight < 0 ? -format->biHeight : format->biHeight;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  // Bitmap rows are padded to whole 32-bit words.
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  BITMAPINFOHEADER out{};
  out.biSize = 40;
  out.biWidth = width;
  out.biHeight = height;
  out.biPlanes = 1;
  out.biBitCount = 24;
  out.biCompression = 0;
  out.biSizeImage = stride * static_cast<uint32_t>(height);
  WImageFilter::CImgConverterBase* converter = TImage_Convert_Create();
  if (!converter) return 0;
  std::vector<uint8_t> pixels;
  int ok = 0;
  if (TImage_Convert_SetFormat(converter, format, &out, 0)) {
    // Planar sources give the stride of their luma plane, packed ones of
    // their rows.
    const int srcStride = IsPlanarYuv(format->biCompression) ? width : width * format->biBitCount / 8;
    pixels.assign(out.biSizeImage, 0);
    // Convert reports success as 0, whereas SetFormat above reports it as nonzero.
    ok = TImage_Convert_Convert(converter, picture, length, srcStride, pixels.data(), static_cast<int>(stride)) == 0;
  }
  // Released before the result is looked at, so the returns below need no cleanup of the
  // converter.
  TImage_Convert_Destroy(&converter);
  if (!ok) {
    // A picture that did not convert is not saved: the file would show
    // nothing of it.
    WVIDEO_LOG("ERR::RenderProxyBase::WritePicFile: convert picture failed.\n");
    return 0;
  }
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    WVIDEO_LOG("ERR::RenderProxyBase::WritePicFile: Open file [%s] failed.", path);
    return 0;
  }
  uint8_t header[54] = {};
  header[0] = 'B';
  header[1] = 'M';
  // The file header takes 14 bytes and the info header 40, so pixels start at byte 54. Fields not
  // written, such as the reserved bytes 6 to 9, stay zero from the initializer.
  PutLe32(header + 2, out.biSizeImage + 54);
  PutLe32(header + 10, 54);
  PutLe32(header + 14, out.biSize);
  PutLe32(header + 18, static_cast<uint32_t>(out.biWidth));
  PutLe32(header + 22, static_cast<uint32_t>(out.biHeight));
  PutLe16(header + 26, out.biPlanes);
  PutLe16(header + 28, out.biBitCount);
  PutLe32(header + 30, out.biCompression);
  PutLe32(header + 34, out.biSizeImage);
  const bool written = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
                       std::fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
  // fclose flushes what is still buffered, so a full disk may show only here; its result counts as
  // much as that of the writes.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    WVIDEO_LOG("ERR::RenderProxyBase::WritePicFile: Write file [%s] failed.", path);
    return 0;
  }
  return 1;
}

// ---- render proxy base ----

RenderProxyBase::RenderProxyBase(uint32_t renderId, RenderWindow window, const WBASE_NOTIFY* notify,
                                 RendererFactory factory, void* factoryCtx)
    : m_renderId(renderId),
      m_window(window),
      m_visualRes(ReadVisualResolution()),
      m_factory(factory),
      m_factoryCtx(factoryCtx) {
  if (notify) m_notify = *notify;
  // The renderer is made here but not opened. A factory that returns null is replaced by a
  // CNullRender, so the proxy starts with a renderer in any case.
  m_renderer = m_factory ? m_factory(kRendererView, m_factoryCtx) : CreateRenderer(kRendererView);
  if (!m_renderer) {
    m_renderer = std::make_unique<CNullRender>();
    m_rendererKind = kRendererNull;
  }
}

RenderProxyBase::~RenderProxyBase() = default;

// Takes effect at the next SetRender that changes the kind; the current renderer stays.
void RenderProxyBase::SetRendererFactory(RendererFactory factory, void* ctx) {
  WBASELIB::WAutoLock guard(&m_proxyLock);
  m_factory = factory;
  m_factoryCtx = ctx;
}

// Closes the old renderer and leaves Open as the only pending operation, so the next
// ProcessRenderOperate opens the new one with m_window.
void RenderProxyBase::SetRendererForTesting(std::unique_ptr<RenderBase> renderer, int32_t kind) {
  WBASELIB::WAutoLock guard(&m_proxyLock);
  if (m_renderer) m_renderer->Close();
  m_renderer = std::move(renderer);
  m_rendererKind = kind;
  WBASELIB::WAutoLock ops(&m_operationLock);
  m_pendingOps = kRenderOpOpen;
}

// Only the function kind of notification is delivered; other kinds are dropped.
void RenderProxyBase::Notify(uint32_t event) {
  if (m_notify.kind != WBASE_NOTIFY_FUNCTION) return;
  WBASE_NOTIFY_FUNC fn = WBASELIB::NotifyFunction(m_notify);
  if (fn) fn(m_notify.msgId, event, m_renderId, 0, m_notify.user);
}

// All three change under one lock, so a callback can't be called with the user pointer of another
// registration. user must stay valid until it is replaced here or the proxy is gone.
void RenderProxyBase::SetRawDataCallback(void* user, RawPictureCallback raw, WindowRectCallback windowRect) {
  WBASELIB::WAutoLock guard(&m_proxyLock);
  m_callbackUser = user;
  m_rawCallback = raw;
  m_windowRectCallback = windowRect;
}

void RenderProxyBase::RequestOperation(uint32_t bits) {
  WBASELIB::WAutoLock guard(&m_operationLock);
  m_pendingOps |= bits;
}

void RenderProxyBase::SetRenderWnd(RenderWindow window) {
  WVIDEO_LOG("RenderProxyBase::SetRenderWnd: Begin");
  {
    // The window is stored before its bit is set, so whichever thread picks up the bit finds the
    // new window. The lock is let go before ProcessRenderOperate, which takes m_operationLock and
    // m_proxyLock in turn.
    WBASELIB::WAutoLock guard(&m_proxyLock);
    m_window = window;
  }
  RequestOperation(kRenderOpWindow);
  ProcessRenderOperate();
  WVIDEO_LOG("RenderProxyBase::SetRenderWnd: End");
}

void RenderProxyBase::SetDisplayMode(int32_t mode) {
  {
    WBASELIB::WAutoLock guard(&m_proxyLock);
    m_displayMode = mode;
  }
  RequestOperation(kRenderOpDisplayMode);
  ProcessRenderOperate();
}

// Applies the requested operations to the renderer. Values are read when applied, not when
// requested, so several changes before one pass end in a single call with the latest value.
void RenderProxyBase::ProcessRenderOperate() {
  uint32_t ops = 0;
  {
    WBASELIB::WAutoLock guard(&m_operationLock);
    ops = m_pendingOps;
    // Taken and cleared under one hold of the lock, so a bit set while the operations run is kept
    // for the next pass. The lock is released before m_proxyLock is taken; holding it would
    // reverse the nesting used in SetRender.
    m_pendingOps = 0;
  }
  WBASELIB::WAutoLock guard(&m_proxyLock);
  if (!m_renderer) {
    WVIDEO_LOG("ProcessRenderOperate m_pRender is NULL \n");
    return;
  }
  if (ops & kRenderOpRedraw) ClearText();
  // Open comes before the window and display mode, so those reach a renderer that has already been
  // opened.
  if (ops & kRenderOpOpen) m_renderer->Open(m_window);
  if (ops & kRenderOpWindow) m_renderer->SetWindow(m_window);
  if (ops & kRenderOpDisplayMode) m_renderer->SetDisplayMode(m_displayMode);
}

// Swaps the renderer for one of another kind. Requests still pending are first applied to the old
// renderer; asking for the kind already in use then changes nothing.
void RenderProxyBase::SetRender(int32_t kind) {
  WVIDEO_LOG("RenderProxyBase::SetRender: begin.");
  ProcessRenderOperate();
  {
    WBASELIB::WAutoLock guard(&m_proxyLock);
    if (m_renderer && kind == m_rendererKind) return;
    if (m_renderer) {
      WVIDEO_LOG("RenderProxyBase::SetRender: delete m_pRender.");
      m_renderer->Close();
      m_renderer.reset();
    }
    m_renderer = m_factory ? m_factory(kind, m_factoryCtx) : CreateRenderer(kind);
    m_rendererKind = kind;
    // Recording the null kind rather than the requested one lets a later call with the same kind
    // try the factory again instead of returning early above.
    if (!m_renderer) {
      m_renderer = std::make_unique<CNullRender>();
      m_rendererKind = kRendererNull;
    }
    WBASELIB::WAutoLock ops(&m_operationLock);
    // Assigned, not added: requests meant for the old renderer are dropped, and the new one gets
    // the current m_window through Open.
    m_pendingOps = kRenderOpOpen;
  }
  ProcessRenderOperate();
  WVIDEO_LOG("RenderProxyBase::SetRender: end.");
}

int32_t RenderProxyBase::RendererKind() {
  WBASELIB::WAutoLock guard(&m_proxyLock);
  return m_rendererKind;
}

int RenderProxyBase::GetRendererDrawRect(RenderRect* rect) {
  WBASELIB::WAutoLock guard(&m_proxyLock);
  if (!m_renderer) return 0;
  m_renderer->GetDrawRect(rect);
  return 1;
}

// rect must not be null; the manager checks it. From here on GetRenderWinPos uses this rectangle
// instead of asking the renderer for its window.
void RenderProxyBase::SetRenderWinPos(const RenderRect* rect) {
  WBASELIB::WAutoLock guard(&m_proxyLock);
  m_fixedRect = *rect;
  m_hasFixedRect = true;
}

// Reports the rectangle a picture needs to fill. A fixed rectangle comes first, otherwise the
// renderer's window, cut down to what a viewer can resolve; the callback's rectangle replaces
// either when it is larger. rect stays untouched if no source gives one, yet the result is still
// 1.
int RenderProxyBase::GetRenderWinPos(RenderRect* rect) {
  ::RenderRect cbRect{};
  int cbResult = 0;
  bool reported = false;
  RenderRect out{};
  {
    WBASELIB::WAutoLock guard(&m_proxyLock);
    // Runs with m_proxyLock held, so a callback that waits for another thread using this proxy
    // would deadlock. A nonzero result means it filled cbRect.
    if (m_windowRectCallback) cbResult = m_windowRectCallback(m_callbackUser, &cbRect);
    if (m_hasFixedRect) {
      out = m_fixedRect;
      reported = true;
    } else if (m_renderer) {
      RenderRect wr{};
      m_renderer->GetWindowRect(&wr);
      // An unchanged window reuses the last answer and skips the screen queries. A change of
      // screen alone is therefore noticed only once the window rectangle changes too.
      if (wr == m_lastWindowRect) {
        out = m_lastReportedRect;
      } else {
        m_lastWindowRect = wr;
        double w = static_cast<double>(wr.right) - wr.left;
        double h = static_cast<double>(wr.bottom) - wr.top;
        double width = w;
        double height = h;
        RenderRect screen{};
        m_renderer->GetScreenRect(&screen);
        const double sw = static_cast<double>(screen.right) - screen.left;
        const double sh = static_cast<double>(screen.bottom) - screen.top;
        double iw = 0;
        double ih = 0;
        // An empty window or a screen without width skips this query, leaving iw and ih at 0; the
        // window's own size is then reported.
        if (w != 0 && h != 0 && sw != 0) m_renderer->GetScreenSize(&iw, &ih);
        if (w != 0 && h != 0 && sw != 0 && iw != 0 && ih != 0) {
          double mw = 0;
          double mh = 0;
          ResolvableSize(w, h, sw, sh, iw, ih, m_visualRes, &mw, &mh);
          WVIDEO_LOG(
              "RenderProxyBase::GetRenderWinPos: dbWndWidth[%f] dbWndHeight[%f] dbImageW[%f] dbImageH[%f] "
              "\tdbMonitorW[%f] dbMonitorH[%f] dbDistance[%f] \r\n",
              w, h, mw, mh, iw, ih, ViewingDistanceInches(std::sqrt(iw * iw + ih * ih)));
          // Areas are compared, and both sides are replaced together. A 1920 x 1080 window filling
          // a 20.9 x 11.8 inch screen at m_visualRes 200 resolves to about 552 x 311, so that is
          // reported; at 20 the limit is about ten times higher on each side and the window size
          // stands.
          if (w * h > mw * mh) {
            width = mw;
            height = mh;
          }
        }
        // Keeps the window's top left corner and moves only the right and bottom edges; fractions
        // are cut off.
        out = RenderRect{wr.left, wr.top, wr.left + static_cast<int32_t>(width),
                         wr.top + static_cast<int32_t>(height)};
        m_lastReportedRect = out;
      }
      reported = true;
    }
  }
  if (reported) *rect = out;
  if (cbResult != 0) {
    // One factor is widened first so the product is computed in 64 bits. A callback rectangle of
    // 1280 x 720 (921600) replaces a reported 640 x 360 (230400); equal areas keep the reported
    // one.
    const int64_t cbArea = static_cast<int64_t>(cbRect.right - cbRect.left) * (cbRect.bottom - cbRect.top);
    const int64_t area = reported ? static_cast<int64_t>(out.right - out.left) * (out.bottom - out.top) : 0;
    if (cbArea > area) *rect = RenderRect{cbRect.left, cbRect.top, cbRect.right, cbRect.bottom};
  }
  return 1;
}

// Scales the picture height, less the origin offset at both ends, by window height over
// draw.bottom: 1080 rows with no offset, draw.bottom 540 and a 720-high window give 1440. Negative
// results become 0. No lock is taken here, so the caller must hold m_proxyLock to keep m_renderer
// in place.
int32_t RenderProxyBase::ScaledTextSize() {
  if (!m_renderer) return 0;
  int32_t org[2] = {0, 0};
  m_renderer->GetVideoOrg(&org[0], &org[1]);
  RenderRect draw{};
  RenderRect window{};
  m_renderer->GetDrawRect(&draw);
  m_renderer->GetWindowRect(&window);
  if (draw.bottom == 0) return 0;
  // The input height is the text writer's picture height, known to the renderer.
  const double v = static_cast<double>(m_pictureHeight - 2 * org[1]) / draw.bottom * (window.bottom - window.top);
  return v > 0 ? static_cast<int32_t>(v) : 0;
}

// ---- render proxy manager ----

RenderProxyManager::RenderProxyManager() : m_frames(std::make_unique<RenderFrameAllocator>()) {}

// Renders go first, because decoder renders are given a plain pointer to m_frames.
RenderProxyManager::~RenderProxyManager() {
  DestroyAllRenders();
  m_frames.reset();
}

void RenderProxyManager::DestroyAllRenders() {
  // The ids are copied because DestroyRender erases from m_renders, which would invalidate the
  // iterator of a loop over the map.
  std::vector<uint32_t> ids;
  {
    WBASELIB::WAutoLock guard(&m_lock);
    for (auto& [id, r] : m_renders) ids.push_back(id);
  }
  for (uint32_t id : ids) DestroyRender(id);
}

void RenderProxyManager::SetMonitor(monitor::IMonitor* monitor) {
  WBASELIB::WAutoLock guard(&m_lock);
  m_monitor = monitor;
}

// Passed to a render when it is added; the renders already in the map are not visited.
void RenderProxyManager::SetTickSource(const RenderTickSource& tick) {
  WBASELIB::WAutoLock guard(&m_lock);
  m_tick = tick;
}

void RenderProxyManager::SetRendererFactory(RenderProxyBase::RendererFactory factory, void* ctx) {
  WBASELIB::WAutoLock guard(&m_lock);
  m_factory = factory;
  m_factoryCtx = ctx;
}

// Call with m_lock held, and use the pointer only while it is held: DestroyRender may free the
// proxy afterwards.
RenderProxyBase* RenderProxyManager::Find(uint32_t renderId) {
  auto it = m_renders.find(renderId);
  return it == m_renders.end() ? nullptr : it->second.get();
}

// Only decoder renders count frames. The cast gives null for a raw data render as well as for an
// unknown id, and both report 0.
uint64_t RenderProxyManager::ReceivedFrames(uint32_t renderId) {
  WBASELIB::WAutoLock guard(&m_lock);
  auto* render = dynamic_cast<RenderProxyCodecVideo*>(Find(renderId));
  return render ? render->ReceivedFrames() : 0;
}

// The pointer is used after the lock is released, so the caller must make sure the render isn't
// destroyed meanwhile.
RenderProxyBase* RenderProxyManager::FindRenderForTesting(uint32_t renderId) {
  WBASELIB::WAutoLock guard(&m_lock);
  return Find(renderId);
}

uint32_t RenderProxyManager::AddRawDataRender(RenderWindow window, const WBASE_NOTIFY* notify) {
  WBASELIB::WAutoLock guard(&m_lock);
  const uint32_t id = m_nextId++;
  WVIDEO_LOG("AddRawDataRender enter hwnd:%d, renderid:%d \n",
             static_cast<int>(reinterpret_cast<uintptr_t>(window)), static_cast<int>(id));
  auto render = std::make_unique<RenderProxyRawVideo>(id, window, notify, m_tick, m_factory, m_factoryCtx);
  // The plain pointer is taken before the move, which leaves render empty. The map already owns
  // the proxy when Open runs, and the id is returned whatever Open does.
  RenderProxyBase* r = render.get();
  m_renders.emplace(id, std::move(render));
  r->Open();
  return id;
}

uint32_t RenderProxyManager::AddDecoderRender(RenderWindow window, const WBASE_NOTIFY* notify, uint32_t streamId) {
  WBASELIB::WAutoLock guard(&m_lock);
  const uint32_t id = m_nextId++;
  WVIDEO_LOG("AddDecoderRender enter hwnd:%d, stdmid:%d, renderid:%d \n",
             static_cast<int>(reinterpret_cast<uintptr_t>(window)), static_cast<int>(streamId), static_cast<int>(id));
  auto render = std::make_unique<RenderProxyCodecVideo>(id, window, notify, m_frames.get(), streamId, m_monitor,
                                                        m_tick, m_factory, m_factoryCtx);
  RenderProxyBase* r = render.get();
  m_renders.emplace(id, std::move(render));
  r->Open();
  return id;
}

// Takes the proxy out of the map, then closes and deletes it, all under m_lock. No other manager
// call can reach it half closed, but closing one render holds up calls for the others. An unknown
// id does nothing.
void RenderProxyManager::DestroyRender(uint32_t renderId) {
  std::unique_ptr<RenderProxyBase> render;
  WBASELIB::WAutoLock guard(&m_lock);
  WVIDEO_LOG("DestroyRender renderid:%d \n", static_cast<int>(renderId));
  auto it = m_renders.find(renderId);
  if (it == m_renders.end()) return;
  render = std::move(it->second);
  m_renders.erase(it);
  render->Close();
  render.reset();
}

// Returns whether the id was found, not whether the picture was drawn.
bool RenderProxyManager::WriteRenderSample(uint32_t renderId, const uint8_t* data, uint32_t length,
                                           const BITMAPINFOHEADER* format) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return false;
  r->WriteRenderSample(data, length, format);
  return true;
}

// Gives the same picture to each render in turn under one lock, so none is added or removed
// midway; returns 1 even with no renders.
int RenderProxyManager::WriteAllRenders(const uint8_t* data, uint32_t length, const BITMAPINFOHEADER* format) {
  WBASELIB::WAutoLock guard(&m_lock);
  for (auto& [id, r] : m_renders) r->WriteRenderSample(data, length, format);
  return 1;
}

bool RenderProxyManager::Show(uint32_t renderId, bool show) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return false;
  r->Show(show);
  return true;
}

bool RenderProxyManager::SavePicture(uint32_t renderId, const wchar_t* path) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  return r && r->SavePicture(path) != 0;
}

bool RenderProxyManager::ReadLastKeyFrame(uint32_t renderId, uint8_t* buffer, uint32_t* size) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  // size is checked before the call, so a null size gives false, as does an unknown id.
  return r && size && r->ReadLastKeyFrame(buffer, size) != 0;
}

bool RenderProxyManager::PauseRender(uint32_t renderId, bool pause) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  return r && r->PauseRender(pause) != 0;
}

bool RenderProxyManager::SetSyncTime(uint32_t renderId, IPlaySyncTime* clock) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return false;
  r->SetSyncTime(clock);
  return true;
}

bool RenderProxyManager::SetReversedDataCallback(uint32_t renderId, IReversedDataCb* listener) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return false;
  r->SetReversedDataCallback(listener);
  return true;
}

namespace {
// 3 over 4 gives 0.75; a zero denominator gives 0 instead of a division by zero.
float Ratio(uint32_t numerator, uint32_t denominator) {
  return denominator == 0 ? 0.0f : static_cast<float>(numerator) / static_cast<float>(denominator);
}
}  // namespace

bool RenderProxyManager::SetText(uint32_t renderId, const char* text) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return false;
  r->TextOverlay().SetText(text);
  return true;
}

bool RenderProxyManager::SetTextEx(uint32_t renderId, const char* text, uint32_t colour, uint32_t numerator,
                                   uint32_t denominator, int32_t x, int32_t y) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return false;
  r->TextOverlay().SetTextEx(text, colour, x, y, Ratio(numerator, denominator));
  return true;
}

bool RenderProxyManager::SetTextAt(uint32_t renderId, int32_t slot, const char* text, uint32_t colour,
                                   uint32_t numerator, uint32_t denominator, int32_t x, int32_t y) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return false;
  r->TextOverlay().SetTextAt(slot, text, colour, x, y, Ratio(numerator, denominator));
  return true;
}

// Only sets the bit. The text is cleared at the proxy's next ProcessRenderOperate, so true means
// queued, not done.
bool RenderProxyManager::ClearText(uint32_t renderId) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return false;
  r->RequestOperation(kRenderOpRedraw);
  return true;
}

bool RenderProxyManager::SetDisplayMode(uint32_t renderId, int32_t mode) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return false;
  r->SetDisplayMode(mode);
  return true;
}

bool RenderProxyManager::SetRawDataCallback(uint32_t renderId, void* user, RawPictureCallback raw,
                                            WindowRectCallback windowRect) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return false;
  r->SetRawDataCallback(user, raw, windowRect);
  return true;
}

bool RenderProxyManager::SetRenderWnd(uint32_t renderId, RenderWindow window) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return false;
  r->SetRenderWnd(window);
  return true;
}

int RenderProxyManager::GetRenderState(uint32_t renderId, RenderState* state) {
  if (!state) return 0;
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return 0;
  r->GetRenderState(state);
  return 1;
}

// Fills value with the renderer's draw rectangle; nothing is set on the renderer. The result tells
// only whether the id was found.
int RenderProxyManager::SetRendererOption(uint32_t renderId, RenderRect* value) {
  if (!value) return 0;
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return 0;
  r->GetRendererDrawRect(value);
  return 1;
}

int RenderProxyManager::GetRenderWinPos(uint32_t renderId, RenderRect* rect) {
  if (!rect) return 0;
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return 0;
  return r->GetRenderWinPos(rect);
}

int RenderProxyManager::SetRenderWinPos(uint32_t renderId, const RenderRect* rect) {
  if (!rect) return 0;
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  if (!r) return 0;
  r->SetRenderWinPos(rect);
  return 1;
}

uint32_t RenderProxyManager::GetRenderCount() {
  WBASELIB::WAutoLock guard(&m_lock);
  return static_cast<uint32_t>(m_renders.size());
}

HRESULT RenderProxyManager::ReadDecodedPicture(uint32_t renderId, uint8_t* buffer, uint32_t length, uint32_t* size,
                                               BITMAPINFOHEADER* format) {
  WBASELIB::WAutoLock guard(&m_lock);
  RenderProxyBase* r = Find(renderId);
  // E_FAIL, the general failure code, for an unknown id; buffer, size and format are left
  // untouched.
  if (!r) return static_cast<HRESULT>(0x80004005);
  return r->ReadDecodedPicture(buffer, length, size, format);
}

}  // namespace wvideo
