/*
 * Takes encoded video frames from a caller, queues them, and decodes and draws them on a thread of
 * its own. WriteRenderSample checks the 8-byte header and pushes the frame into m_buffer;
 * ThreadProcEx pops it and DecAndDraw decodes it, building a decoder through CreateDecoder when
 * the codec or size changes. m_proxyLock guards the decoder, the renderer and the decoded picture,
 * m_statsLock the receive counters and m_listenerLock the feedback listener. PauseRender stops the
 * thread between two frames by taking m_gate. Open must succeed before queued frames are decoded,
 * and Close stops the thread before it frees what the thread uses.
 */
#include "wvideo/render/renderproxycodec.h"

#include <libyuv/convert_from.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "framework/lebytes.h"
#include "mediacommon/avdevicecommon.h"
#include "wvideo/videolog.h"

namespace wvideo {

namespace {

constexpr HRESULT kOk = 0;
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);

using WBASELIB::GetLe32;

}  // namespace

// Reads two little-endian 32-bit words. Sizes travel in units of 8 pixels, so 1280x720 is 160 and
// 90, and a key frame of codec 1 at that size has the low word 0x05A0A011. With 8 bytes or more,
// out is filled even when the result is false.
bool ParseVideoFrameHeader(const uint8_t* frame, uint32_t length, VideoFrameHeaderFields* out) {
  if (!frame || length < 8) return false;
  const uint32_t low = GetLe32(frame);
  const uint32_t high = GetLe32(frame + 4);
  out->codecId = low & 0xFu;
  out->keyFrame = (low >> 4) & 1u;
  out->width8 = (low >> 8) & 0xFFFu;
  out->height8 = (low >> 20) & 0xFFFu;
  out->timestamp = high & 0x7FFFFFFu;
  // The top three bits are or-ed with 8, which they cannot overlap, so the payload starts at byte
  // 8 to 15: bits of 3 give 11.
  out->payloadOffset = (high >> 29) | 8u;
  // Strictly greater, so a frame that passes has at least one payload byte and DecAndDraw can
  // subtract the offset without going below zero.
  return length > out->payloadOffset;
}

RenderProxyCodecVideo::RenderProxyCodecVideo(uint32_t renderId, RenderWindow window, const WBASE_NOTIFY* notify,
                                             RenderFrameAllocator* allocator, uint32_t streamId,
                                             monitor::IMonitor* monitor, const RenderTickSource& tick,
                                             RendererFactory factory, void* factoryCtx)
    : RenderProxyBase(renderId, window, notify, factory, factoryCtx),
      m_streamId(streamId),
      m_allocator(allocator),
      m_tick(tick),
      m_buffer(allocator, streamId, tick, monitor) {}

RenderProxyCodecVideo::~RenderProxyCodecVideo() { Close(); }

// Returns 1 when the thread already runs. Without an allocator nothing is started and the result
// is 0.
int RenderProxyCodecVideo::Open() {
  if (IsRunning() || !m_allocator) return IsRunning() ? 1 : 0;
  // Cleared before the thread starts, because ThreadProcEx throws popped frames away undecoded
  // while it is set.
  m_closing = false;
  {
    WBASELIB::WAutoLock guard(&m_proxyLock);
    m_formatNotice = true;
  }
  {
    WBASELIB::WAutoLock guard(&m_statsLock);
    m_recvStarted = false;
    m_recvBytes = 0;
    m_recvFrames = 0;
  }
  return StartThread() ? 1 : 0;
}

// The order matters. m_closing makes the thread skip decoding, ending a pause gives back the gate
// the thread may be waiting for, and the proxy lock is taken after StopThread because the thread
// takes that lock while drawing and on its way out.
void RenderProxyCodecVideo::Close() {
  m_closing = true;
  if (m_paused.load()) PauseRender(false);
  m_buffer.Clear();
  StopThread();
  WBASELIB::WAutoLock guard(&m_proxyLock);
  StopDecoder();
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(m_decodeBuffer);
  m_havePicture = false;
  if (m_lastKeyFrame) {
    m_allocator->Free(m_lastKeyFrame);
    m_lastKeyFrame = nullptr;
  }
  if (m_renderer) m_renderer->Close();
}

// Measures over windows of at least 2000 ticks of a millisecond; the published rates stay as they
// are until a window closes. 500000 bytes in 2000 ms give 500000 * 8000 / 2000 = 2000000 bits per
// second, and 60 frames give 30 per second.
void RenderProxyCodecVideo::UpdateReceiveStats(uint32_t length, uint32_t now) {
  WBASELIB::WAutoLock guard(&m_statsLock);
  if (!m_recvStarted) {
    m_recvStarted = true;
    m_recvStart = now;
    m_recvBytes = 0;
    m_recvFrames = 0;
  }
  m_recvBytes += length;
  ++m_recvFrames;
  // Unsigned subtraction keeps the distance right when the tick counter wraps: from 0xFFFFFF00 to
  // 0x100 is 512.
  const uint32_t elapsed = now - m_recvStart;
  if (elapsed >= 2000) {
    m_recvBitRate = static_cast<uint32_t>(m_recvBytes * 8000 / elapsed);
    m_recvFrameRate = static_cast<uint32_t>(static_cast<uint64_t>(m_recvFrames) * 1000 / elapsed);
    m_recvStart = now;
    m_recvBytes = 0;
    m_recvFrames = 0;
  }
}

// Runs on the writer's thread and only queues. The format argument is ignored since the size comes
// from the frame's own header. A result of 0 means the frame was refused.
int RenderProxyCodecVideo::WriteRenderSample(const uint8_t* data, uint32_t length, const BITMAPINFOHEADER*) {
  VideoFrameHeaderFields h;
  if (!data || !m_allocator || !ParseVideoFrameHeader(data, length, &h)) {
    ++m_dropped;
    return 0;
  }
  // A header claiming a picture larger than any decoder here takes is
  // dropped before anything is allocated for it.
  if (h.width8 * 8 > kMaxRemoteVideoSide || h.height8 * 8 > kMaxRemoteVideoSide) {
    ++m_dropped;
    WVIDEO_LOG("ERR:RenderProxyCodecVideo::WriteRenderSample stmid[%d] size[%d,%d] too large.\n",
               static_cast<int>(m_streamId), static_cast<int>(h.width8 * 8), static_cast<int>(h.height8 * 8));
    return 0;
  }
  UpdateReceiveStats(length, m_tick.Now());
  ++m_received;
  // While paused a frame still counts in the receive rates and is reported as accepted, but it is
  // not queued.
  if (m_paused.load()) return 1;
  if (!m_buffer.Push(data, length, h.timestamp, h.keyFrame)) return 0;
  // The first frame of an empty buffer: the render thread may be asleep.
  if (m_buffer.QueuedFrames() == 1) PostMsg(kMsgFrameQueued, 0, 0);
  return 1;
}

// Writes the picture that is in the decode buffer now, including text DecAndDraw has drawn into
// it. A result of 1 means the path was accepted; with no picture yet, or while hidden, no file is
// written.
int RenderProxyCodecVideo::SavePicture(const wchar_t* path) {
  if (!path || std::wcslen(path) >= 256) {
    WVIDEO_LOG("ERR:RenderProxyCodecData::SavePicture, Invalid args!\n");
    return 0;
  }
  WBASELIB::WAutoLock guard(&m_proxyLock);
  if (!RenderPathToUtf8(path, m_path, sizeof m_path)) {
    WVIDEO_LOG("ERR:RenderProxyCodecData::SavePicture, Invalid args!\n");
    return 0;
  }
  if (IsShown() && m_havePicture)
    WritePicFile(m_decodeBuffer.data(), m_decodedFormat.biSizeImage, &m_decodedFormat, m_path);
  return 1;
}

// Returns 0 if the state is already the wanted one. Pausing takes the gate, which the render
// thread holds during a pass, so the call blocks until the current frame is finished and no
// further one is drawn after it returns.
int RenderProxyCodecVideo::PauseRender(bool pause) {
  if (pause == m_paused.load()) return 0;
  if (pause) {
    // Set before the queue is cleared, so that writers stop adding frames first.
    m_paused = true;
    m_buffer.Clear();
    m_gate.Wait(0xFFFFFFFFu);
  } else {
    {
      WBASELIB::WAutoLock guard(&m_statsLock);
      m_recvStarted = false;
    }
    {
      WBASELIB::WAutoLock guard(&m_proxyLock);
      // The frames skipped during the pause are missing as references. Forcing a new decoder makes
      // DecAndDraw drop frames until a key frame comes. Both flags are set before the gate is
      // released, so the first pass sees them.
      m_recreate = true;
      m_formatNotice = true;
    }
    m_paused = false;
    m_gate.Post(1);
  }
  return 1;
}

// On entry size is the buffer's capacity, on return the frame's length. A caller can pass a null
// buffer to learn the length and call again; a larger key frame may arrive in between, and then
// the second call returns 0 with the new length. The data includes the frame header.
int RenderProxyCodecVideo::ReadLastKeyFrame(uint8_t* buffer, uint32_t* size) {
  WBASELIB::WAutoLock guard(&m_proxyLock);
  if (!m_lastKeyFrame || m_lastKeyFrame->GetDataLen() == 0) {
    *size = 0;
    return 0;
  }
  const uint32_t len = m_lastKeyFrame->GetDataLen();
  if (buffer && *size >= len) {
    std::memcpy(buffer, m_lastKeyFrame->GetData(), len);
    *size = len;
    return 1;
  }
  *size = len;
  return 0;
}

// On entry format->biCompression chooses the output: NV21 converts an I420 picture, while other
// values get the decoder's own layout. A null or too small buffer gives kOutOfMemory, and size and
// format are written on success only.
HRESULT RenderProxyCodecVideo::ReadDecodedPicture(uint8_t* buffer, uint32_t length, uint32_t* size,
                                                  BITMAPINFOHEADER* format) {
  if (!size || !format) return kInvalidArg;
  WBASELIB::WAutoLock guard(&m_proxyLock);
  if (!m_havePicture) return kFail;
  const uint32_t image = m_decodedFormat.biSizeImage;
  if (!buffer || length < image) return kOutOfMemory;
  const int w = m_decodedFormat.biWidth;
  const int h = m_decodedFormat.biHeight;
  if (format->biCompression == kFourCCNV21 && m_decodedFormat.biCompression == kFourCCI420) {
    const uint8_t* y = m_decodeBuffer.data();
    // The planes follow each other without padding. At 320x240, U starts at 76800 and V at 96000,
    // and the image ends at 115200.
    const uint8_t* u = y + static_cast<size_t>(w) * h;
    const uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    // The width is a multiple of 8 by construction in CreateDecoder, so the mask leaves it
    // unchanged and the NV21 picture is also biSizeImage bytes long.
    const int stride = w & ~3;
    libyuv::I420ToNV21(y, w, u, w / 2, v, w / 2, buffer, stride, buffer + static_cast<size_t>(stride) * h, stride,
                       w, h);
    *format = m_decodedFormat;
    format->biCompression = kFourCCNV21;
    format->biPlanes = 2;
  } else {
    std::memcpy(buffer, m_decodeBuffer.data(), image);
    *format = m_decodedFormat;
  }
  *size = image;
  return kOk;
}

void RenderProxyCodecVideo::SetSyncTime(IPlaySyncTime* clock) { m_buffer.SetSyncTime(clock); }

// The rates describe the received stream, not the decoded one. The two locks are taken one after
// the other and never nested, so rates and size may come from slightly different moments.
void RenderProxyCodecVideo::GetRenderState(RenderState* state) {
  {
    WBASELIB::WAutoLock guard(&m_statsLock);
    state->frameRate = m_recvFrameRate;
    state->bitRate = m_recvBitRate;
  }
  WBASELIB::WAutoLock guard(&m_proxyLock);
  state->codecId = m_codecId;
  state->width = m_width8 * 8;
  state->height = m_height8 * 8;
}

// DecAndDraw calls the listener while holding this lock, so once a null has been set here no call
// to the old listener is still running.
void RenderProxyCodecVideo::SetReversedDataCallback(IReversedDataCb* listener) {
  WBASELIB::WAutoLock guard(&m_listenerLock);
  m_listener = listener;
}

void RenderProxyCodecVideo::ClearText() {
  WBASELIB::WAutoLock guard(&m_proxyLock);
  if (!IsShown() || !m_renderer) return;
  // A hardware decoder draws by itself and leaves no pixels in m_decodeBuffer, so the renderer
  // gets a null picture.
  if (m_hardware)
    m_renderer->Draw(nullptr, 0);
  else if (m_havePicture)
    m_renderer->Draw(m_decodeBuffer.data(), m_decodedFormat.biSizeImage);
}

// Only leaves a request. DecAndDraw replaces the decoder on the render thread at the next key
// frame and drops the frames before it. A software decoder is left alone.
void RenderProxyCodecVideo::ResetDecoder() {
  WBASELIB::WAutoLock guard(&m_proxyLock);
  if (m_hardware) m_recreate = true;
}

uint32_t RenderProxyCodecVideo::DecodedFrames() { return m_totalDecoded.load(); }

// Each pass sleeps in GetMsg, takes the gate, handles at most one frame and releases the gate. The
// message itself is not examined: it just ends the sleep early.
uint32_t RenderProxyCodecVideo::ThreadProcEx() {
  {
    WBASELIB::WAutoLock guard(&m_proxyLock);
    if (!m_renderer) return 0;
  }
  uint32_t wait = 10;
  uint32_t lastDraw = m_tick.Now();
  WBASE_MSG msg{};
  for (;;) {
    if (GetMsg(wait, &msg) == 0) break;
    // A pause holds the gate; keep an eye on a stop meanwhile.
    bool stop = false;
    while (m_gate.Wait(50) != 0) {
      if (IsStopping()) {
        stop = true;
        break;
      }
    }
    if (stop) break;
    CVideoRenderBuffer::Frame f = m_buffer.Pop(&wait);
    // Nothing queued: nothing comes due before a writer queues a frame, and
    // the writer wakes the thread then.
    const bool empty = !f.buffer && m_buffer.QueuedFrames() == 0;
    ProcessRenderOperate();
    if (f.buffer) {
      // A frame popped during Close is not decoded but still has to go back to the buffer below.
      if (!m_closing.load()) DecAndDraw(f.buffer->GetData(), f.buffer->GetDataLen());
      lastDraw = m_tick.Now();
      m_buffer.Free(f.buffer);
    }
    const uint32_t since = m_tick.Now() - lastDraw;
    // Takes the time since the last draw off the wait: 40 ms with 12 already gone leaves 28. When
    // the time is used up, 5 ms keep the loop from spinning.
    wait = since < wait ? wait - since : 5;
    if (empty) wait = WBASELIB::WTHREAD_INFINITE;
    // The gate stays free while the thread sleeps in GetMsg, and that is where PauseRender can
    // take it.
    m_gate.Post(1);
  }
  WBASELIB::WAutoLock guard(&m_proxyLock);
  StopDecoder();
  return 0;
}

// Callers hold m_proxyLock. The handle is reset, so a second call, as from Close after the thread
// has ended, finds nothing open.
void RenderProxyCodecVideo::StopDecoder() {
  if (VIDEO_IsCodecOpen(m_decoder)) VIDEO_Decode_StopDecompress(m_decoder);
  m_decoder = VideoDecoderHandle{};
  m_hardware = false;
}

// Called from DecAndDraw with m_proxyLock held. A decoder can only start on a key frame; for other
// frames it returns false before touching the current decoder, size or codec.
bool RenderProxyCodecVideo::CreateDecoder(const VideoFrameHeaderFields& h) {
  WVIDEO_LOG("WAR:Remote Video Format Changed,Width Height CodecID pre[%d,%d,%d] cur[%d,%d,%d].\n",
             static_cast<int>(m_width8 * 8), static_cast<int>(m_height8 * 8), static_cast<int>(m_codecId),
             static_cast<int>(h.width8 * 8), static_cast<int>(h.height8 * 8), static_cast<int>(h.codecId));
  m_failedKeyFrames = 0;
  if (!h.keyFrame) {
    WVIDEO_LOG(
        "ERR:RenderProxyCodecData::SoftDecAndDraw:format changed[src:%d %d %d cur:%d %d %d], but is not "
        "keyframe.\n",
        static_cast<int>(m_width8 * 8), static_cast<int>(m_height8 * 8), static_cast<int>(m_codecId),
        static_cast<int>(h.width8 * 8), static_cast<int>(h.height8 * 8), static_cast<int>(h.codecId));
    return false;
  }
  StopDecoder();
  m_havePicture = false;
  // Clearing the request early loses no retry: while no codec is open, DecAndDraw comes back here
  // for the next frame.
  m_recreate = false;
  m_codecId = h.codecId;
  m_width8 = h.width8;
  m_height8 = h.height8;
  const int32_t w = static_cast<int32_t>(h.width8 * 8);
  const int32_t ht = static_cast<int32_t>(h.height8 * 8);
  m_decodedFormat = BITMAPINFOHEADER{};
  m_decodedFormat.biSize = 40;
  m_decodedFormat.biWidth = w;
  m_decodedFormat.biHeight = ht;
  m_decodedFormat.biPlanes = 3;
  m_decodedFormat.biBitCount = 12;
  // Codec 2 delivers YV12, so ReadDecodedPicture copies its pictures as they are even when NV21 is
  // asked for.
  m_decodedFormat.biCompression = h.codecId == 2 ? kFourCCYV12 : kFourCCI420;
  // One byte of luma per pixel plus two quarter-size chroma planes: 640x360 gives 345600 bytes.
  m_decodedFormat.biSizeImage = static_cast<uint32_t>(w) * static_cast<uint32_t>(ht) * 3 / 2;
  m_decoder = VIDEO_Decode_StartDecompress(static_cast<int>(h.codecId), m_window, &m_decodedFormat);
  // The decoder reports whether it draws into the window itself. That decides which renderer is
  // used and whether DecAndDraw has pixels to pass on.
  m_hardware = m_decoder.bRendersItself != 0;
  if (!m_hardware) {
    SetRender(kRendererView);
  } else {
    SetRender(kRendererDecoderBuiltIn);
    if (auto* builtIn = dynamic_cast<CDecoderBuiltInRender*>(m_renderer.get())) builtIn->SetOption(&m_decoder);
  }
  RequestOperation(kRenderOpDisplayMode);
  if (!VIDEO_IsCodecOpen(m_decoder)) {
    WVIDEO_LOG("ERR:Start Decompress Failed,Encoder Type = %d,Width = %d,Height = %d.\n",
               static_cast<int>(h.codecId), w, ht);
    WVIDEO_LOG("RenderProxyCodecVideo::DecAndDraw:Start Decompress Failed,Encoder Type = %d,Width = %d,Height = %d.\n",
               static_cast<int>(h.codecId), w, ht);
    return false;
  }
  WVIDEO_LOG("Created Remote Video Decoder,Width:%d,Height:%d,CodecID:%d.\n", w, ht, static_cast<int>(h.codecId));
  try {
    // The buffer only grows, so after a change to a smaller picture its size() is too large; the
    // picture's length is biSizeImage.
    if (m_decodeBuffer.size() < m_decodedFormat.biSizeImage) m_decodeBuffer.resize(m_decodedFormat.biSizeImage);
  } catch (...) {
    WVIDEO_LOG("RenderProxyCodecData::DecAndDraw:malloc[%d] for decbuffer fail.\n",
               static_cast<int>(m_decodedFormat.biSizeImage));
    StopDecoder();
    return false;
  }
  if (m_renderer) m_renderer->SetFormat(&m_decodedFormat);
  m_text.SetFormat(&m_decodedFormat);
  m_pictureHeight = ht;
  ProcessRenderOperate();
  // The owner is told later, when DecAndDraw has decoded the first picture of this format or skips
  // a frame for a hidden hardware view.
  m_formatNotice = true;
  return true;
}

// Logs the decoder's state as one JSON line; DecAndDraw calls it under m_proxyLock when a rate
// window closes. Without a renderer the origin and rectangle are zeros.
void RenderProxyCodecVideo::WriteDecodeRecord() {
  int32_t org[2] = {0, 0};
  RenderRect draw{};
  if (m_renderer) {
    m_renderer->GetVideoOrg(&org[0], &org[1]);
    m_renderer->GetDrawRect(&draw);
  }
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> w(text);
  w.StartObject();
  w.Key("title");
  w.String("vidrenderdec");
  w.Key("stmid");
  w.Uint(m_streamId);
  w.Key("dectype");
  w.String(m_hardware ? "hw" : "soft");
  w.Key("decw");
  w.Uint(m_width8 * 8);
  w.Key("dech");
  w.Uint(m_height8 * 8);
  w.Key("decid");
  w.Int(static_cast<int>(m_codecId));
  w.Key("decfr");
  w.Uint(m_decodeRate);
  w.Key("render");
  w.String(IsShown() ? "true" : "false");
  w.Key("VideoOrg");
  w.StartArray();
  w.Int(org[0]);
  w.Int(org[1]);
  w.EndArray();
  w.Key("DrawRect");
  w.StartArray();
  w.Int(draw.left);
  w.Int(draw.top);
  w.Int(draw.right);
  w.Int(draw.bottom);
  w.EndArray();
  w.EndObject();
  WVIDEO_LOG("%s", text.GetString());
}

// Runs on the render thread and holds m_proxyLock throughout, including during the callbacks.
void RenderProxyCodecVideo::DecAndDraw(const uint8_t* frame, uint32_t length) {
  VideoFrameHeaderFields h;
  if (!ParseVideoFrameHeader(frame, length, &h)) return;
  WBASELIB::WAutoLock guard(&m_proxyLock);
  if (h.width8 == 0 || h.height8 == 0) {
    WVIDEO_LOG("ERR:RenderProxyCodecData::SoftDecAndDraw:width[%d] or height[%d] error!\n",
               static_cast<int>(h.width8 * 8), static_cast<int>(h.height8 * 8));
    ++m_dropped;
    return;
  }
  const bool sizeChanged = h.width8 != m_width8 || h.height8 != m_height8;
  // A new size on a non-key frame is dropped before CreateDecoder is reached, and the current
  // decoder stays for the frames that still match it.
  if (sizeChanged && !h.keyFrame) {
    WVIDEO_LOG("ERR:RenderProxyCodecData::SoftDecAndDraw:wh[%d,%d to %d,%d] chage!\n",
               static_cast<int>(m_width8 * 8), static_cast<int>(m_height8 * 8), static_cast<int>(h.width8 * 8),
               static_cast<int>(h.height8 * 8));
    ++m_dropped;
    return;
  }
  if (m_recreate || h.codecId != m_codecId || sizeChanged || !VIDEO_IsCodecOpen(m_decoder)) {
    if (!CreateDecoder(h)) {
      ++m_dropped;
      return;
    }
  }
  // A decoder that draws by itself has nothing to do for a hidden view. The format notice is sent
  // here because the decode that would send it is skipped.
  if (m_hardware && !IsShown()) {
    if (m_formatNotice) {
      Notify(kRenderEventFormatChanged);
      m_formatNotice = false;
    }
    return;
  }
  const uint32_t now = m_tick.Now();
  bool decoded = false;
  // Runs at most twice. The second round follows a hardware decoder being replaced, and
  // CreateDecoder has then reset the failure count, so another failure leaves the loop.
  for (;;) {
    if (m_decodeBuffer.empty() || !VIDEO_IsCodecOpen(m_decoder)) {
      WVIDEO_LOG("RenderProxyCodecData::SoftDecAndDraw:m_pbDecBuffer[%p] or m_hDecoder is null.\n",
                 static_cast<void*>(m_decodeBuffer.data()));
      ++m_dropped;
      return;
    }
    if (!m_feedbackStarted) {
      m_feedbackStarted = true;
      m_lastFeedback = now;
    } else if (now - m_lastFeedback >= 3000 && m_decodeRate != 0) {
      // Time needed to work off the queue: 6 frames at 15 per second are 400 ms. The value is
      // capped at 65535 to fit the 16-bit argument.
      const uint32_t delay = m_buffer.QueuedFrames() * 1000 / m_decodeRate;
      WBASELIB::WAutoLock lg(&m_listenerLock);
      if (m_listener) m_listener->OnReversedData(h.timestamp, static_cast<uint16_t>(delay > 65535 ? 65535 : delay));
      m_lastFeedback = now;
    }
    VideoCodecFrame f{};
    f.pIn = const_cast<uint8_t*>(frame + h.payloadOffset);
    f.nInLen = length - h.payloadOffset;
    f.pOut = m_decodeBuffer.data();
    f.nOutLen = m_decodedFormat.biSizeImage;
    f.bKeyFrame = h.keyFrame ? 1 : 0;
    bool ok = VIDEO_Decode_DecompressEx(m_decoder, &f, !m_hardware);
    // A picture of another size than the header says would show stale or
    // foreign bytes: it counts as a failed decode.
    if (ok && !m_hardware && f.nOutLen != m_decodedFormat.biSizeImage) ok = false;
    if (ok) {
      if (m_formatNotice) {
        Notify(kRenderEventFormatChanged);
        m_formatNotice = false;
      }
      if (h.keyFrame) m_failedKeyFrames = 0;
      ++m_decodedFrames;
      ++m_totalDecoded;
      decoded = true;
      break;
    }
    // Only key frames count against the hardware decoder, since another frame can fail merely
    // because one it refers to was lost.
    if (m_hardware && h.keyFrame) {
      WVIDEO_LOG("RenderProxyCodecVideo::DecAndDraw:HW Decode failed:stmid[%d] CodecID[%d] dwFailedKFCnt[%d]\n",
                 static_cast<int>(m_streamId), static_cast<int>(m_codecId), static_cast<int>(m_failedKeyFrames));
      // The first failure just drops the frame. A second without a decoded key frame in between
      // marks the codec as unsupported in hardware and tries this same frame on a new decoder.
      if (++m_failedKeyFrames < 2) break;
      WVideo::CHWAccController::Instance().SetUnSupportedDecCodecID(m_codecId);
      m_recreate = true;
      if (!CreateDecoder(h)) break;
      continue;
    }
    break;
  }
  // The first window starts with this frame. Later ones close after at least 5000 ms: 150 pictures
  // in 5000 ms give a rate of 30.
  if (!m_decStarted) {
    m_decStarted = true;
    m_decStart = now;
    m_decodedFrames = decoded ? 1 : 0;
  } else if (now - m_decStart >= 5000) {
    m_decodeRate = static_cast<uint32_t>(static_cast<uint64_t>(m_decodedFrames) * 1000 / (now - m_decStart));
    WriteDecodeRecord();
    m_decStart = now;
    m_decodedFrames = 0;
  }
  if (!decoded) {
    ++m_dropped;
    return;
  }
  if (m_hardware) return;
  m_havePicture = true;
  // The key frame is kept once it has decoded, header included, for ReadLastKeyFrame. Its block is
  // allocated once and reused until Close frees it.
  if (h.keyFrame) {
    if (!m_lastKeyFrame) m_lastKeyFrame = m_allocator->Alloc();
    if (m_lastKeyFrame) m_lastKeyFrame->SetData(frame, length);
  }
  // Called before the text is drawn, so the callback sees the picture without it.
  if (m_rawCallback) m_rawCallback(m_callbackUser, &m_decodedFormat, m_decodeBuffer.data(), m_decodedFormat.biSizeImage);
  if (IsShown() && m_renderer) {
    if (m_text.GetCount() > 0) {
      int32_t org[2] = {0, 0};
      m_renderer->GetVideoOrg(&org[0], &org[1]);
      m_text.DrawScaled(m_decodeBuffer.data(), m_decodedFormat.biWidth * m_decodedFormat.biBitCount / 8, org[0],
                        org[1], ScaledTextSize());
    }
    m_renderer->Draw(m_decodeBuffer.data(), m_decodedFormat.biSizeImage);
  }
}

}  // namespace wvideo
