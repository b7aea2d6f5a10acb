/*
 * Shows uncompressed planar 4:2:0 pictures, passing them from the writer's thread to a render
 * thread through m_pool. WriteRenderSample checks format and length, copies the picture into a
 * pool buffer and queues it; ThreadProcEx takes it out, adds text, saves it if asked, draws it and
 * returns the buffer. m_proxyLock guards the format, the renderer, the text and the save request.
 * A new format is noted by the writer but handed to the renderer on the render thread.
 */
#include "wvideo/render/renderproxyraw.h"

#include <cstring>
#include <cwchar>

#include "wvideo/videolog.h"

namespace wvideo {

namespace {

bool IsPlanar420(uint32_t compression) {
  return compression == MakeFourCC('I', '4', '2', '0') || compression == MakeFourCC('Y', 'V', '1', '2') ||
         compression == MakeFourCC('I', 'Y', 'U', 'V');
}

// A planar 4:2:0 format whose image size matches its picture: the renderer
// reads a whole picture of that size from every buffer it is given.
bool SaneFormat(const BITMAPINFOHEADER& f) {
  if (f.biWidth <= 0 || f.biHeight == 0) return false;
  const int64_t w = f.biWidth;
  // Widened before negating, because the lowest 32-bit height has no positive counterpart.
  const int64_t h = f.biHeight < 0 ? -static_cast<int64_t>(f.biHeight) : f.biHeight;
  if (w > 16384 || h > 16384) return false;
  // For example 320x240 must say 115200. An odd 101x77 must say 11665, the half byte being cut
  // off.
  return static_cast<int64_t>(f.biSizeImage) == w * h * 3 / 2;
}

}  // namespace

RenderProxyRawVideo::RenderProxyRawVideo(uint32_t renderId, RenderWindow window, const WBASE_NOTIFY* notify,
                                         const RenderTickSource& tick, RendererFactory factory, void* factoryCtx)
    : RenderProxyBase(renderId, window, notify, factory, factoryCtx), m_tick(tick) {}

RenderProxyRawVideo::~RenderProxyRawVideo() { Close(); }

int RenderProxyRawVideo::Open() {
  if (IsRunning()) {
    WVIDEO_LOG("Open have stared \n");
    return 1;
  }
  m_pool.m_bStop = false;
  return StartThread() ? 1 : 0;
}

void RenderProxyRawVideo::Close() {
  // Set before the thread is stopped, so a writer looking for a free buffer gives up too. The lock
  // is taken only after StopThread, as the render thread needs it to finish its pass.
  m_pool.m_bStop = true;
  StopThread();
  WBASELIB::WAutoLock guard(&m_proxyLock);
  if (m_renderer) m_renderer->Close();
}

// The raw callback gets the data first, even while the view is hidden and before format and length
// are compared. A result of 0 means the picture was not queued.
int RenderProxyRawVideo::WriteRenderSample(const uint8_t* data, uint32_t length, const BITMAPINFOHEADER* format) {
  if (!data || !format || !IsPlanar420(format->biCompression)) return 0;
  {
    WBASELIB::WAutoLock guard(&m_proxyLock);
    if (m_rawCallback) m_rawCallback(m_callbackUser, format, data, length);
  }
  if (!IsShown()) return 0;
  uint32_t image = 0;
  {
    WBASELIB::WAutoLock guard(&m_proxyLock);
    // A difference in any header field counts as a new format. It also restarts the rate window,
    // so the rate does not mix pictures of two formats.
    if (std::memcmp(format, &m_format, sizeof m_format) != 0) {
      if (!SaneFormat(*format)) return 0;
      m_format = *format;
      m_text.SetFormat(&m_format);
      m_formatChanged = true;
      Notify(kRenderEventFormatChanged);
      m_pictures = 0;
      m_windowStart = m_tick.Now();
    }
    // Copied under the lock, because the length check below runs without it.
    image = m_format.biSizeImage;
  }
  if (length != image) return 0;
  WBASELIB::WFlexBuffer* buffer = m_pool.GetFreeBuffer(0);
  // When the render thread falls behind, a queued picture is given up for the new one, so the
  // writer does not wait for drawing. The stop flag ends the loop once Close has begun.
  while (!buffer) {
    if (m_pool.m_bStop.load()) return 0;
    m_pool.DiscardDataBuffers(1, false);
    buffer = m_pool.GetFreeBuffer(0);
  }
  if (buffer->SetData(data, length) == 0 || buffer->GetDataLen() != length) {
    // A buffer that could not be filled goes back to the free list, or the pool would lose it.
    m_pool.PutFreeBuffer(buffer);
    return 0;
  }
  m_pool.PutDataBuffer(buffer);
  WBASELIB::WAutoLock guard(&m_proxyLock);
  ++m_pictures;
  const uint32_t now = m_tick.Now();
  const uint32_t elapsed = now - m_windowStart;
  if (elapsed >= 2000) {
    // 50 pictures in 2000 ms give a rate of 25.
    m_pictureRate = static_cast<uint32_t>(static_cast<uint64_t>(m_pictures) * 1000 / elapsed);
    m_pictures = 0;
    m_windowStart = now;
  }
  return 1;
}

// Only stores the path and a request; the render thread writes the next picture it takes from the
// pool. A second call before that replaces the first path.
int RenderProxyRawVideo::SavePicture(const wchar_t* path) {
  if (!path || std::wcslen(path) >= 256) {
    WVIDEO_LOG("ERR:RenderProxyRawVideo::SavePicture, Invalid args!\n");
    return 0;
  }
  WBASELIB::WAutoLock guard(&m_proxyLock);
  if (!RenderPathToUtf8(path, m_path, sizeof m_path)) {
    WVIDEO_LOG("ERR:RenderProxyRawVideo::SavePicture, Invalid args!\n");
    return 0;
  }
  m_savePending = true;
  return 1;
}

void RenderProxyRawVideo::GetRenderState(RenderState* state) {
  WBASELIB::WAutoLock guard(&m_proxyLock);
  state->frameRate = m_pictureRate;
  state->bitRate = 0;
  state->codecId = 0;
  state->width = static_cast<uint32_t>(m_format.biWidth);
  // A negative height marks a top-down bitmap, and the state reports its size without the sign.
  state->height = static_cast<uint32_t>(m_format.biHeight < 0 ? -m_format.biHeight : m_format.biHeight);
}

uint32_t RenderProxyRawVideo::ThreadProcEx() {
  {
    WBASELIB::WAutoLock guard(&m_proxyLock);
    if (!m_renderer) return 0;
  }
  while (!IsStopping()) {
    // The 300 ms limit lets the loop notice a stop when no pictures arrive.
    WBASELIB::WFlexBuffer* buffer = m_pool.GetDataBuffer(300);
    if (!buffer) continue;
    ProcessRenderOperate();
    {
      // The renderer is drawn under the proxy lock: the owner's thread may
      // be changing its window at the same time.
      WBASELIB::WAutoLock guard(&m_proxyLock);
      if (m_formatChanged && m_renderer) {
        m_renderer->SetFormat(&m_format);
        m_pictureHeight = m_format.biHeight < 0 ? -m_format.biHeight : m_format.biHeight;
        m_formatChanged = false;
      }
      const uint8_t* picture = buffer->GetData();
      const uint32_t length = buffer->GetDataLen();
      if (m_text.GetCount() < 1) {
        // Without text the copy is not needed, and the swap gives its memory back.
        std::vector<uint8_t>().swap(m_overlay);
      } else if (length == m_format.biSizeImage) {
        if (m_overlay.size() != length) m_overlay.assign(length, 0);
        // Text goes onto a copy, which then replaces the picture for both saving and drawing.
        std::memcpy(m_overlay.data(), picture, length);
        int32_t org[2] = {0, 0};
        if (m_renderer) m_renderer->GetVideoOrg(&org[0], &org[1]);
        m_text.DrawScaled(m_overlay.data(), m_format.biWidth * m_format.biBitCount / 8, org[0], org[1],
                          ScaledTextSize());
        picture = m_overlay.data();
      }
      if (m_savePending) {
        WritePicFile(picture, length, &m_format, m_path);
        m_savePending = false;
      }
      // A picture queued before a format change can have another length than the renderer now
      // expects, so it is not drawn.
      if (length == m_format.biSizeImage && m_renderer) m_renderer->Draw(picture, length);
    }
    m_pool.PutFreeBuffer(buffer);
  }
  return 0;
}

}  // namespace wvideo
