/*
 * Connects the protocol reader and writer to a view window and the caller's sink. PutData feeds
 * received bytes through the protocol, whose callbacks land here and are passed on to the view; in
 * pass-through mode video and Tight pictures go to the sink behind a small header instead. Updates
 * run in a loop: the end of one triggers the request for the next, unless the caller has reported
 * being late. The writer, the streams' lifetime and the request flags are guarded by writeLock_,
 * so that input events cannot write into a stream being closed. ApplyConfig belongs before the
 * server's initialisation, which creates the view from it.
 */
#include "vncview/cvncviewconnection.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/lebytes.h"
#include "framework/logjson.h"
#include "framework/wtime.h"
#include "rdr/exception.h"
#include "rdr/instream.h"
#include "rfb/csecurity.h"
#include "rfb/desktoplimits.h"
#include "rfb/encodings.h"
#include "rfb/logchannel.h"
#include "vncview/cvncclientmsgreader.h"
#include "vncview/cvncclientmsgwriter.h"
#include "vnchost/cvnchostinstream.h"
#include "vnchost/cvnchostoutstream.h"
#include "vnchost/cvnchostsocket.h"
#include "vnclog/wvnclog.h"

namespace vncview {

namespace {

constexpr uint32_t kReportIntervalMs = 1000;
constexpr uint32_t kFrameWindowMs = 5000;
constexpr uint32_t kVideoWindowMs = 2000;
// One leading byte, four 16-bit rectangle fields, four format letters, a 32-bit time and a closing
// zero byte: 1 + 8 + 4 + 4 + 1 = 18.
constexpr size_t kPixelHeaderLen = 18;
constexpr size_t kVideoHeaderLen = 8;

}  // namespace

CVNCViewConnection::CVNCViewConnection() : lastReportMs_(WBASELIB::GetTickMs()) {
  // A five-second window of update ends; reserved so that recording them
  // allocates nothing at ordinary frame rates.
  frameTimes_.reserve(1024);
}

CVNCViewConnection::~CVNCViewConnection() { Close(""); }

// Builds the in-memory socket around the sink and gives its streams to the base connection before
// the protocol starts. Until this has run, PutData drops its input, as there is no socket to read
// through.
int CVNCViewConnection::Start(vnchost::IVncDataSink* out) {
  delete socket_;
  socket_ = new vnchost::CVNCHostSocket(out, 2048);
  setServerAddress(socket_->getPeerEndpoint().c_str());
  setStreams(&socket_->inStream(), &socket_->outStream());
  addSecType(rfb::secTypeNone);
  initialiseProtocol();
  return 1;
}

void CVNCViewConnection::Close(const char* reason) {
  VNCMP_LOG(2, "close,reason = %s.\n", reason ? reason : "");
  {
    // The send methods test the output stream under this same lock, so once it is released they
    // find none and return instead of writing to a deleted stream.
    std::lock_guard<std::recursive_mutex> lock(writeLock_);
    if (socket_) socket_->shutdown();
    // The writer writes into the socket's stream: neither may be used now.
    setStreams(nullptr, nullptr);
    delete socket_;
    socket_ = nullptr;
  }
  delete view_;
  view_ = nullptr;
  std::free(passBuf_);
  passBuf_ = nullptr;
  // Reset together with the pointer; a stale size would make passBuffer return null as if it were
  // a large enough buffer.
  passBufSize_ = 0;
}

void CVNCViewConnection::ApplyConfig(const VNCViewConfig& config, uint32_t renderMode, IVncViewDataSink* sink) {
  // Kept so that RefreshView can tell whether the parent window has changed.
  prevConfig_ = config_;
  config_ = config;
  renderMode_ = renderMode;
  sink_ = sink;
}

void CVNCViewConnection::RefreshView() {
  if (!view_) return;
  if (config_.hWndParent != prevConfig_.hWndParent) view_->setParentWindow(config_.hWndParent, renderMode_, sink_);
  // The configured rectangle applies only to a view placed inside a parent window.
  if (config_.hWndParent) view_->setViewRect(config_.rcView);
  view_->setAutoScroll(config_.bEnableMouseAutoScroll != 0);
  view_->setZoomPercent(config_.nZoomPercent);
  view_->setViewExtraFlag(config_.bViewExtraFlag);
}

void CVNCViewConnection::GetConfig(VNCViewConfig* out) {
  *out = config_;
  // With a view, its actual window and rectangle replace the configured ones; without one, the
  // configured rectangle is returned with no window.
  if (view_) {
    out->hWndViewer = view_->getViewerWindow();
    out->rcView = view_->getViewRect();
  } else {
    out->hWndViewer = nullptr;
  }
}

void CVNCViewConnection::PutData(const uint8_t* data, uint32_t length) {
  if (!socket_) return;
  vnchost::CVNCHostInStream& in = socket_->hostInStream();
  // The stream only points into the caller's buffer, so data must stay valid until this method
  // returns. Reading past its end throws, so apart from the version text a message must lie whole
  // within one call.
  in.SetData(data, length);
  while (in.HasData()) {
    const size_t before = in.Position();
    processMsg();
    // Handling a message may end in Close, which deletes the socket and with it the stream that in
    // refers to, so this test comes before in is used again.
    if (!socket_) return;
    // A step that consumed nothing would repeat forever on the same bytes.
    if (in.Position() == before) {
      VNCMP_LOG(2, "VNCViewConnection Exception,processMsg failed,datalen = %d,current pos = %d.\n",
                static_cast<int>(length), static_cast<int>(before));
      break;
    }
  }
}

// While late is set, putImage discards pictures and updateEnd holds back the next request.
// Clearing it releases a held request, if there is one.
void CVNCViewConnection::SetLate(bool late) {
  late_ = late;
  if (late || !requestOwed_) return;
  // The queue has caught up: the update that ended while late is shown and
  // the request it owed goes out now, or the server would wait for it
  // forever.
  requestOwed_ = false;
  if (view_) view_->refresh();
  requestUpdate();
}

bool CVNCViewConnection::CheckViewSizeChanged(uint32_t* wParam, uint32_t* lParam) {
  if (!view_) return false;
  return view_->View(wParam, lParam);
}

void CVNCViewConnection::GetVideoStatus(VideoStatus* out) {
  // These are the figures of the last completed window, not a running value; putImage refreshes
  // them when a video rectangle closes a window of at least two seconds.
  out->framesPerSecond = videoFps_;
  out->bitsPerSecond = videoBps_;
  out->width = videoWidth_;
  out->height = videoHeight_;
}

// ---- Handler operations ----

void CVNCViewConnection::setDesktopSize(int width, int height) {
  VNCMP_LOG(2, "setDesktopSize %dx%d.\n", width, height);
  // Checked before the view or cp takes the size, so a refusal by exception leaves both unchanged.
  rfb::checkDesktopSize(width, height);
  // During initialisation there may be no view yet; the size then reaches cp alone, and serverInit
  // hands it to the new view.
  if (view_) view_->setSize(width, height);
  CConnection::setDesktopSize(width, height);
}

void CVNCViewConnection::setCursorShape(int width, int height, const rfb::Point& hotspot, const void* data,
                                        const void* mask) {
  if (view_) view_->setCursorShape(width, height, hotspot, data, mask);
}

void CVNCViewConnection::setServerName(const char* name) {
  if (view_) view_->setTitle(name);
  CConnection::setServerName(name);
}

// Replaces the view and brings it up to date, then asks for the first picture. Title, size and
// format are taken from cp, because they arrived before this view existed.
void CVNCViewConnection::serverInit() {
  CConnection::serverInit();
  delete view_;
  view_ = nullptr;
  if (renderMode_ != kRenderPassThrough && viewFactory_)
    view_ = viewFactory_(renderMode_, config_.hWndParent, sink_, this);
  // Pass-through mode, a missing factory and a factory returning null all end here, so the code
  // below can use view_ without testing it.
  if (!view_) view_ = new mem::CViewWindowNull(this);
  view_->setTitle(cp.name());
  view_->setSize(cp.width, cp.height);
  view_->setPF(cp.pf());
  if (config_.hWndParent) view_->setViewRect(config_.rcView);
  view_->setAutoScroll(config_.bEnableMouseAutoScroll != 0);
  view_->setZoomPercent(config_.nZoomPercent);
  view_->setViewParam(200);
  view_->setViewExtraFlag(config_.bViewExtraFlag);
  VNCMP_LOG(2, "requesting initial update.\n");
  // The mutex is recursive, so requestUpdate can take it again on this thread.
  std::lock_guard<std::recursive_mutex> lock(writeLock_);
  // Without this flag requestUpdate would return at once, as it waits for an earlier update to
  // end; the next one makes the first request ask for the whole picture.
  updateDone_ = true;
  fullUpdateWanted_ = true;
  requestUpdate();
}

void CVNCViewConnection::updateEnd() {
  {
    // Held only for the flag, so the lock is free again before the view is called.
    std::lock_guard<std::recursive_mutex> lock(writeLock_);
    updateDone_ = true;
  }
  recordFrameTime();
  if (view_) view_->updateDone();
  if (late_) {
    // No request goes out now, which slows the server down; SetLate(false) sends the one
    // remembered here.
    requestOwed_ = true;
    return;
  }
  if (view_) view_->refresh();
  requestUpdate();
}

bool CVNCViewConnection::beginRectangle(const rfb::Rect& r, int encoding) {
  if (renderMode_ == kRenderPassThrough && encoding == rfb::encodingVideo) {
    passThroughVideo(r);
    // False keeps the reader from running a decoder on data already taken here. The reader then
    // moves to the end of the rectangle itself, so the early returns in passThroughVideo need not
    // consume the rest.
    return false;
  }
  return true;
}

void CVNCViewConnection::passThroughVideo(const rfb::Rect& r) {
  rdr::InStream* is = getInStream();
  // L counts the codec byte and the codec data; it must fit the rectangle's
  // payload behind its own 4 bytes, or the frame handed on would take bytes
  // of the messages after it.
  const uint32_t payload = reader() ? reader()->currentRectLength() : 0;
  if (payload < 4) return;
  const uint32_t L = is->readU32();
  // Fewer than 2 bytes would leave no codec data after the codec byte.
  if (L < 2) return;
  if (L > payload - 4) {
    VNCMP_LOG(2, "passThroughVideo,length %u exceeds the rectangle's %u bytes.\n", L, payload - 4);
    return;
  }
  const uint8_t codecByte = is->readU8();
  // The 8-byte header replaces the codec byte, so the frame takes 8 + (L - 1) = L + 7 bytes: L =
  // 100 gives 99 bytes of data and 107 in total.
  uint8_t* buf = passBuffer(static_cast<size_t>(L) + 7);
  if (!buf) return;
  // Keeps 27 bits of the millisecond clock, so this time starts again from 0 about every 37 hours.
  const uint64_t now = WBASELIB::GetWallTickMs() & 0x7FFFFFFu;
  // From the lowest bit: bits 0 to 3 are the codec byte's upper half, bit 4 its lowest bit, bit 5
  // is set, bits 8 to 19 hold the width and 20 to 31 the height in units of 8 pixels, and the time
  // starts at bit 32. A 1280x720 rectangle is stored as 160 and 90.
  const uint64_t header = static_cast<uint64_t>(codecByte >> 4) | (static_cast<uint64_t>(codecByte & 1) << 4) |
                          (1ull << 5) | (static_cast<uint64_t>((r.width() / 8) & 0xFFF) << 8) |
                          (static_cast<uint64_t>((r.height() / 8) & 0xFFF) << 20) | (now << 32);
  WBASELIB::PutLe64(buf, header);
  is->readBytes(buf + kVideoHeaderLen, L - 1);
  // buf is used again for the next frame, so its contents hold only until the next pass-through
  // call.
  if (sink_) sink_->OnVideoFrame(buf, L + 7);
}

void CVNCViewConnection::setColourMapEntries(int firstColour, int count, const uint16_t* rgbs) {
  VNCMP_LOG(2, "setColourMapEntries: first=%d, count=%d.\n", firstColour, count);
  if (!view_) return;
  for (int i = 0; i < count; i++)
    view_->setColourMapEntry(firstColour + i, rgbs[i * 3], rgbs[i * 3 + 1], rgbs[i * 3 + 2]);
  // Called once after the whole range is stored, so the view is not refreshed for each entry.
  view_->updateColourMap(firstColour, count);
}

void CVNCViewConnection::showServerCutText(const char* text, int length) {
  if (view_ && config_.bServerCutText) view_->showServerCutText(text, length);
}

void CVNCViewConnection::fillSolid(const rfb::Rect& r, uint32_t pixel) {
  if (view_) view_->fillSolid(r, pixel);
}

void CVNCViewConnection::copyArea(const rfb::Rect& r, int srcX, int srcY) {
  if (view_) view_->copyArea(r, srcX, srcY);
}

void CVNCViewConnection::putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo& info) {
  if (late_) {
    // Not drawn: the picture must be sent whole once the queue catches up.
    std::lock_guard<std::recursive_mutex> lock(writeLock_);
    // requestUpdate reads and clears this flag under the same lock, and can also be reached
    // through requestRefresh from the view.
    fullUpdateWanted_ = true;
    return;
  }
  if (view_) view_->putImage(r, pixels, info);
  const uint32_t now = WBASELIB::GetTickMs();
  if (info.encoding == static_cast<uint32_t>(rfb::encodingVideo)) {
    videoBytes_ += info.bytes;
    videoFrames_++;
    // The figures are worked out only when a video rectangle arrives, so the window can run longer
    // than two seconds; dividing by the real elapsed time keeps the rates right.
    const uint32_t elapsed = now - videoWindowStart_;
    if (elapsed >= kVideoWindowMs) {
      // 60 frames in 2000 ms give 60 * 1000 / 2000 = 30 a second, and 500000 bytes in that time
      // give 2000000 bits a second. The 64-bit products keep the multiplication from overflowing.
      videoFps_ = static_cast<uint32_t>(static_cast<uint64_t>(videoFrames_) * 1000u / elapsed);
      videoBps_ = static_cast<uint32_t>(videoBytes_ * 8000u / elapsed);
      videoWidth_ = static_cast<uint32_t>(r.width());
      videoHeight_ = static_cast<uint32_t>(r.height());
      videoFrames_ = 0;
      videoBytes_ = 0;
      videoWindowStart_ = now;
    }
  } else if (info.encoding == static_cast<uint32_t>(rfb::encodingTight)) {
    // Tight data counts towards the bit rate but not the frame rate, and it does not close a
    // window.
    videoBytes_ += info.bytes;
    if (renderMode_ == kRenderPassThrough) passThroughPixels(r, pixels);
  }
}

void CVNCViewConnection::passThroughPixels(const rfb::Rect& r, const void* pixels) {
  // A 64x64 rectangle at 32 bits per pixel has 4096 * 4 = 16384 bytes, or 16402 with the header.
  const size_t bytes = static_cast<size_t>(r.area()) * static_cast<size_t>(cp.pf().bitsPerPixel / 8);
  uint8_t* buf = passBuffer(kPixelHeaderLen + bytes);
  if (!buf) return;
  buf[0] = 1;
  WBASELIB::PutLe16(buf + 1, r.tl.x);
  WBASELIB::PutLe16(buf + 3, r.tl.y);
  WBASELIB::PutLe16(buf + 5, r.width());
  WBASELIB::PutLe16(buf + 7, r.height());
  std::memcpy(buf + 9, "RGBA", 4);
  WBASELIB::PutLe32(buf + 13, WBASELIB::GetWallTickMs());
  buf[17] = 0;
  std::memcpy(buf + kPixelHeaderLen, pixels, bytes);
  if (sink_) sink_->OnPixels(buf, static_cast<uint32_t>(kPixelHeaderLen + bytes));
}

// Returns a buffer of at least size bytes, shared by both pass-through methods and only ever grown
// until Close frees it. Old contents are not carried over when it grows, so a caller must write
// the whole message again. Null means the allocation failed.
uint8_t* CVNCViewConnection::passBuffer(size_t size) {
  if (size <= passBufSize_) return passBuf_;
  auto* grown = static_cast<uint8_t*>(std::malloc(size));
  if (!grown) return nullptr;
  // Freed only once the new block exists, so after a failure the old buffer and its size still
  // match.
  std::free(passBuf_);
  passBuf_ = grown;
  passBufSize_ = size;
  return passBuf_;
}

void CVNCViewConnection::onServerPixelFormat(const rfb::PixelFormat& pf) {
  if (!view_) return;
  // Refused before the view sees it.
  if (pf.bitsPerPixel != 8 && pf.bitsPerPixel != 16 && pf.bitsPerPixel != 32)
    throw rdr::Exception("setPF: not 8, 16 or 32 bpp?");
  view_->setPF(pf);
  // The view may settle on a format other than the one it was given, so the format is read back
  // and that one goes into cp, from which the decoders' pixel size is taken.
  const rfb::PixelFormat used = view_->getPF();
  char text[256];
  used.print(text, sizeof(text));
  VNCMP_LOG(2, "Using pixel format %s.\n", text);
  cp.setPF(used);
  if (!view_->getNativePixelFormat().trueColour) {
    // A colour map has at most 256 entries.
    const int depth = cp.pf().depth;
    // A depth of 4 gives 1 << 4 = 16 entries. Depths of 8 and more, and negative ones, which
    // cannot be used as a shift, take the full 256.
    view_->updateColourMap(0, depth >= 8 || depth < 0 ? 256 : 1 << depth);
  }
}

// ---- Input from the view window ----

void CVNCViewConnection::sendKeyEvent(uint32_t key, bool down) {
  if (!config_.bSendKeyboardEvent) return;
  std::lock_guard<std::recursive_mutex> lock(writeLock_);
  // Tested under the lock, since Close removes the streams while holding it.
  if (!writer() || !getOutStream()) return;
  // Errors from the stream or sink are logged here, so they do not travel up into the window code
  // that reported the key.
  try {
    writer()->writeKeyEventMsg(key, down);
  } catch (const rdr::Exception& e) {
    VNCMP_LOG(2, "Key Event Error = %s.\n", e.str());
  }
}

void CVNCViewConnection::sendPointerEvent(const rfb::Point& pos, int buttonMask) {
  if (!config_.bSendPointerEvent) return;
  std::lock_guard<std::recursive_mutex> lock(writeLock_);
  if (!writer() || !getOutStream()) return;
  try {
    writer()->writePointerEventMsg(pos, buttonMask);
  } catch (const rdr::Exception& e) {
    VNCMP_LOG(2, "Point Event Error = %s.\n", e.str());
  }
}

void CVNCViewConnection::sendClientCutText(const char* text, int length) {
  // Clipboard text is also held to the normal state, so none of it can slip in among the handshake
  // messages.
  if (!config_.bSendClipboard || state() != RFBSTATE_NORMAL) return;
  std::lock_guard<std::recursive_mutex> lock(writeLock_);
  if (!writer() || !getOutStream()) return;
  try {
    writer()->writeCutTextMsg(text, length);
  } catch (const rdr::Exception& e) {
    VNCMP_LOG(2, "Client Cut Text Event Error = %s.\n", e.str());
  }
}

// Sends nothing while an earlier request is still unanswered, because requestUpdate tests
// updateDone_.
void CVNCViewConnection::requestRefresh() { requestUpdate(); }

void CVNCViewConnection::windowClosed() { VNCMP_LOG(2, "window closed.\n"); }

// ---- Update requests and statistics ----

void CVNCViewConnection::requestUpdate() {
  std::lock_guard<std::recursive_mutex> lock(writeLock_);
  // At most one request is outstanding: the flag is cleared below after sending and set again when
  // an update ends.
  if (!updateDone_ || !writer() || !getOutStream()) return;
  const uint32_t now = WBASELIB::GetTickMs();
  const uint32_t elapsed = now - lastReportMs_;
  // The statistics ride along with a request, at most once a second, so an idle connection reports
  // nothing.
  if (elapsed >= kReportIntervalMs && view_ && reader()) {
    // getKbps returns bits per second and restarts its count, so calling it elsewhere would take
    // bytes away from this report.
    const uint32_t kbps = reader()->getKbps() / 1000;
    const uint32_t rps = static_cast<uint32_t>(static_cast<uint64_t>(requestsSinceReport_) * 1000u / elapsed);
    // Kilobits per request: 6000 kbps at 30 requests a second give 200. With fewer than one
    // request a second rps rounds down to 0, which must not be divided by.
    const uint32_t kbpf = rps > 0 ? kbps / rps : 0;
    char text[64];
    std::snprintf(text, sizeof(text), "%ukbps,%urps,%ukbpf", kbps, rps, kbpf);
    VNCMP_LOG(2, "Recv State : %s.\n", text);
    // Only a view without a parent shows the figures, in place of the server's name.
    if (!config_.hWndParent) view_->setTitle(text);
    lastReportMs_ = now;
    requestsSinceReport_ = 0;
  }
  // The last argument means incremental: the server need send only changes, unless a full picture
  // is wanted after the start or after pictures dropped while late.
  writer()->writeUpdateRequestMsg(rfb::Rect(0, 0, cp.width, cp.height), !fullUpdateWanted_);
  requestsSinceReport_++;
  // Both flags change only after the write, so if it throws, the next attempt still asks for the
  // same thing.
  updateDone_ = false;
  fullUpdateWanted_ = false;
}

// Notes when an update ended and, once five seconds have passed, logs the frame rate and how
// evenly the updates came. It runs for late updates too, since updateEnd calls it before testing
// late_.
void CVNCViewConnection::recordFrameTime() {
  const uint32_t now = WBASELIB::GetTickMs();
  if (frameTimes_.empty() && frameWindowStart_ == 0) frameWindowStart_ = now;
  // The last entry is a time; the ones before it intervals.
  if (!frameTimes_.empty()) frameTimes_.back() = now - frameTimes_.back();
  // Updates ending at 1000, 1040 and 1090 leave 40, 50, 1090 in the list: two intervals and the
  // latest time.
  frameTimes_.push_back(now);
  const uint32_t window = now - frameWindowStart_;
  if (window < kFrameWindowMs) return;
  // Leaves out the last entry, which is a time and would swamp the mean.
  const size_t n = frameTimes_.size() - 1;
  double mean = 0;
  for (size_t i = 0; i < n; i++) mean += frameTimes_[i];
  if (n) mean /= static_cast<double>(n);
  double var = 0;
  for (size_t i = 0; i < n; i++) var += (frameTimes_[i] - mean) * (frameTimes_[i] - mean);
  if (n) var /= static_cast<double>(n);
  Korvana::LogJson json;
  Korvana::LogJsonWriter& w = json.Writer();
  w.StartObject();
  w.Key("title");
  w.String("rcvframeinf");
  w.Key("framerate");
  // n intervals belong to n + 1 updates: 150 updates in a 5000 ms window give 150 * 1000 / 5000 =
  // 30.
  w.Uint(static_cast<uint32_t>((n + 1) * 1000u / window));
  w.Key("framevar");
  // The square root makes this the standard deviation in milliseconds, not the variance. Intervals
  // of 40 and 50 have mean 45 and variance 25, so 5 is logged.
  w.Uint(static_cast<uint32_t>(std::sqrt(var)));
  w.EndObject();
  VNCMP_LOG(2, "%s", json.ToString());
  // Clearing keeps the reserved memory. The next update starts a new list, so the gap between two
  // windows is not counted as an interval.
  frameTimes_.clear();
  frameWindowStart_ = now;
}

}  // namespace vncview
