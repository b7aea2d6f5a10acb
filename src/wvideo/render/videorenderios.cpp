/*
 * Shows video pictures in a platform view inside a parent window, turning other pixel formats into
 * I420 on the way. Open makes the view and fixes the output format, SetFormat sizes that output
 * and builds a converter if the input differs, and Draw converts into m_convertBuffer or hands the
 * picture straight on. The order matters: Open clears both formats, so SetFormat must follow it,
 * and Draw drops pictures that do not fit the format set. The free functions that take a view
 * accept null.
 */
#include "wvideo/render/videorenderios.h"

#include <cstring>

#include "platform/video/windowsystem.h"
#include "wvideo/videolog.h"

namespace wvideo {

namespace {

// The cast is unchecked, so a RenderWindow passed in must really point at a NativeView.
NativeView* AsView(RenderWindow w) { return static_cast<NativeView*>(w); }

// Bottom-up layouts: uncompressed RGB, bit fields and the 16-bit RGB FOURCCs.
bool BottomUp(uint32_t compression) {
  return compression == kBiRGB || compression == kBiBitFields || compression == kFourCCRGB5 ||
         compression == kFourCCRGB6;
}

std::shared_ptr<platform::video::WindowSystem> ScreenOf(RenderWindow w) {
  if (w) return AsView(w)->windowSystem();
  return platform::video::WindowSystem::Default();
}

}  // namespace

// ---------------------------------------------------------------------------
// Functions over the view class

std::shared_ptr<VideoRenderEx> CreateRenderView(RenderWindow parent) {
  if (!parent) return nullptr;
  // lock() yields null when no shared_ptr owns the parent, and then no view is made.
  std::shared_ptr<NativeView> p = AsView(parent)->weak_from_this().lock();
  if (!p) return nullptr;
  return VideoRenderEx::initWithParentView(p);
}

void SetRenderViewParent(VideoRenderEx* view, RenderWindow parent) {
  if (!view || !parent) return;
  if (auto p = AsView(parent)->weak_from_this().lock()) view->setParentView(p);
}

void RenderViewTextures(VideoRenderEx* view, const uint8_t* picture, uint32_t length, int32_t width, int32_t height) {
  if (!view) return;
  view->renderTextures(picture, length, {static_cast<double>(width), static_cast<double>(height)});
}

void DestroyRenderView(std::shared_ptr<VideoRenderEx>* view) {
  if (!view || !*view) return;
  (*view)->removeFromSuperview();
  view->reset();
}

void GetViewBounds(VideoRenderEx* view, RenderRect* rect) {
  if (!view || !rect) return;
  // The rect starts at 0,0 whatever the view's own origin, and the casts cut fractions, so a width
  // of 320.5 becomes 320.
  platform::video::Rect b = view->bounds();
  *rect = {0, 0, static_cast<int32_t>(b.width), static_cast<int32_t>(b.height)};
}

void GetMainScreenBounds(RenderRect* rect) {
  if (!rect) return;
  platform::video::Rect b = platform::video::WindowSystem::Default()->MainScreenBounds();
  *rect = {0, 0, static_cast<int32_t>(b.width), static_cast<int32_t>(b.height)};
}

void GetScreenSizeInches(double* widthInches, double* heightInches) {
  platform::video::WindowSystem::Default()->ScreenSizeInches(widthInches, heightInches);
}

void SetRenderViewFillMode(VideoRenderEx* view, int32_t displayMode) {
  if (!view) return;
  // Display mode 3 becomes fill mode 2, 2 becomes 1, and every other value 0.
  view->setFillMode(displayMode == 3 ? 2 : displayMode == 2 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// CVideoRenderIOS

CVideoRenderIOS::~CVideoRenderIOS() { Close(); }

int CVideoRenderIOS::Open(RenderWindow window) {
  // Close comes first to drop the previous view and to clear both formats; the lines below then
  // refill what stays fixed for I420. SetFormat adds the size later.
  Close();
  m_outputFormat.biSize = 40;
  m_outputFormat.biPlanes = 3;
  m_outputFormat.biBitCount = 12;
  m_outputFormat.biCompression = kFourCCI420;
  m_window = window;
  m_view = CreateRenderView(window);
  return 1;
}

void CVideoRenderIOS::Close() {
  DestroyRenderView(&m_view);
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(m_convertBuffer);
  if (m_converter) TImage_Convert_Destroy(&m_converter);
  m_converter = nullptr;
  m_inputFormat = {};
  m_outputFormat = {};
  m_window = nullptr;
}

void CVideoRenderIOS::SetWindow(RenderWindow window) {
  // Copied before Open, whose Close clears m_inputFormat. That clearing also keeps SetFormat from
  // taking the early return for an unchanged format, so size and converter are rebuilt.
  BITMAPINFOHEADER kept = m_inputFormat;
  Open(window);
  SetFormat(&kept);
}

int CVideoRenderIOS::SetFormat(const BITMAPINFOHEADER* format) {
  if (!format || format->biWidth == 0 || format->biHeight == 0) return 0;
  if (SameBitmapFormat(*format, m_inputFormat)) return 1;
  if (m_converter) TImage_Convert_Destroy(&m_converter);
  m_converter = nullptr;
  m_outputFormat.biWidth = format->biWidth;
  m_outputFormat.biHeight = format->biHeight;
  // Sizes are magnitudes here (a negative height only marks a row order).
  const uint64_t w = static_cast<uint64_t>(format->biWidth < 0 ? -static_cast<int64_t>(format->biWidth) : format->biWidth);
  // Widened to 64 bits before the sign is changed, since -2147483648 has no positive counterpart
  // in 32 bits.
  const uint64_t h = static_cast<uint64_t>(format->biHeight < 0 ? -static_cast<int64_t>(format->biHeight) : format->biHeight);
  // Twelve bits per pixel: 640 x 480 gives 460800 bytes. 65536 x 65536 would give 6442450944, more
  // than the 32-bit biSizeImage can hold, and is refused.
  const uint64_t image = w * h * 12 / 8;
  if (image > 0xFFFFFFFFu) return 0;
  m_outputFormat.biSizeImage = static_cast<uint32_t>(image);
  if (format->biCompression != m_outputFormat.biCompression || format->biBitCount != m_outputFormat.biBitCount) {
    m_converter = TImage_Convert_Create();
    if (!m_converter) return 0;
    int flip = BottomUp(format->biCompression) != BottomUp(m_outputFormat.biCompression) ? 1 : 0;
    // Here 0 means refusal, whereas TImage_Convert_Convert answers 0 on success.
    if (!TImage_Convert_SetFormat(m_converter, format, &m_outputFormat, flip)) {
      TImage_Convert_Destroy(&m_converter);
      m_converter = nullptr;
      return 0;
    }
    try {
      // The buffer only grows here. Draw passes biSizeImage to the view, so spare bytes at the end
      // go unused.
      if (m_convertBuffer.size() < m_outputFormat.biSizeImage) m_convertBuffer.resize(m_outputFormat.biSizeImage);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  // Recorded last, so that a format refused above is tried afresh next time instead of matching
  // the early return.
  m_inputFormat = *format;
  WVIDEO_LOG("Set render video input format,width = %d,height = %d,bitcount = %d,compression = %u.\n",
             format->biWidth, format->biHeight, format->biBitCount, format->biCompression);
  return 1;
}

void CVideoRenderIOS::Draw(const uint8_t* picture, uint32_t length) {
  // The same comparison as in SetFormat; if it holds without a converter, setup failed or never
  // ran, and the picture is dropped.
  const bool needsConversion = m_inputFormat.biCompression != m_outputFormat.biCompression ||
                               m_inputFormat.biBitCount != m_outputFormat.biBitCount;
  if (!picture || length != m_inputFormat.biSizeImage || (needsConversion && !m_converter)) {
    if (length != m_inputFormat.biSizeImage)
      WVIDEO_LOG("Draw input length not input nLength = %d,render biSizeImage = %d.\n", static_cast<int>(length),
                 static_cast<int>(m_inputFormat.biSizeImage));
    return;
  }
  if (needsConversion) {
    // Rows are taken as unpadded: 1280 pixels of 32 bits make 5120 bytes.
    const int srcStride = m_inputFormat.biWidth * m_inputFormat.biBitCount / 8;
    // A picture the converter refuses is dropped: the buffer still holds the
    // previous one, which must not be shown again as if it were new.
    if (TImage_Convert_Convert(m_converter, picture, length, srcStride, m_convertBuffer.data(),
                               m_outputFormat.biWidth) != 0) {
      WVIDEO_LOG("ERR:CVideoRenderIOS::Draw convert failed, width = %d, height = %d, compression = %u.\n",
                 m_inputFormat.biWidth, m_inputFormat.biHeight, m_inputFormat.biCompression);
      return;
    }
    RenderViewTextures(m_view.get(), m_convertBuffer.data(), m_outputFormat.biSizeImage, m_outputFormat.biWidth,
                       m_outputFormat.biHeight);
  } else {
    RenderViewTextures(m_view.get(), picture, m_outputFormat.biSizeImage, m_outputFormat.biWidth,
                       m_outputFormat.biHeight);
  }
}

void CVideoRenderIOS::SetDisplayMode(int32_t mode) {
  m_displayMode = mode;
  SetRenderViewFillMode(m_view.get(), mode);
}

void CVideoRenderIOS::GetDrawRect(RenderRect* rect) { GetWindowRect(rect); }

void CVideoRenderIOS::GetWindowRect(RenderRect* rect) {
  // Without a window and a view the caller's rect stays as it was.
  if (m_window && m_view) GetViewBounds(m_view.get(), rect);
}

void CVideoRenderIOS::GetScreenRect(RenderRect* rect) {
  if (!m_window || !m_view || !rect) return;
  platform::video::Rect b = ScreenOf(m_window)->MainScreenBounds();
  *rect = {0, 0, static_cast<int32_t>(b.width), static_cast<int32_t>(b.height)};
}

void CVideoRenderIOS::GetScreenSize(double* widthInches, double* heightInches) {
  if (!widthInches || !heightInches) return;
  ScreenOf(m_window)->ScreenSizeInches(widthInches, heightInches);
}

void CVideoRenderIOS::GetVideoOrg(int32_t* first, int32_t* second) {
  if (first) *first = m_videoOrg[0];
  if (second) *second = m_videoOrg[1];
}

void CVideoRenderIOS::GetVideoOrg2(int32_t* first, int32_t* second) {
  if (first) *first = m_videoOrg2[0];
  if (second) *second = m_videoOrg2[1];
}

}  // namespace wvideo
