/*
 * Encodes pictures on a thread of its own and hands each encoded frame to a callback. WriteFrame
 * runs on the caller's thread: it copies a picture that passes the encode flag and the frame-rate
 * control into a pooled buffer, and ThreadProcEx takes it out for EncodeOne. lock_ guards the
 * encoder processor and the stored format and parameters, and is released before the callback
 * runs. Start has to succeed before SetParam can open an encoder, as there is no processor until
 * then. Encoded frames also feed a one-second report and a five-second statistic, whose measured
 * frame rate goes back to the processor.
 */
#include "wvideo/videoencoderthread.h"

#include <cstring>
#include <new>

#include "framework/logjson.h"
#include "mediacommon/mediamonitor.h"
#include "wvideo/videoencprocessor.h"
#include "wvideo/videolog.h"

namespace WVideo {

// ---------------------------------------------------------------------------
// Frame-rate control

int CFrameRateControl::AllowFrame() {
  // The first call only opens the window and refuses its frame. After that a frame passes if
  // counting it keeps the average at or below the target: at 15 fps the first passes from 63 ms on
  // (1000 / 63 = 15), the second from 126 ms.
  const uint32_t now = clock_.Now();
  if (!windowOpen_) {
    windowOpen_ = true;
    windowStart_ = now;
    passed_ = 0;
    return 0;
  }
  // Unsigned subtraction stays right when the millisecond counter wraps around. Zero is turned
  // away next because elapsed is a divisor.
  const uint32_t elapsed = now - windowStart_;
  if (elapsed == 0) return 0;
  const uint32_t target = static_cast<uint32_t>(target_.load(std::memory_order_relaxed));
  if (static_cast<uint64_t>(passed_ + 1) * 1000u / elapsed > target) return 0;
  ++passed_;
  // The window restarts only on a frame that passed, so a refused frame never clears the count.
  if (elapsed >= 1000) {
    windowStart_ = now;
    passed_ = 0;
  }
  return 1;
}

void CFrameRateControl::SetFrameRate(int fps) {
  WVIDEO_LOG("INF:CFrameRateControl::SetFrameRate %d\n", fps);
  // A rate of zero or less leaves the earlier target in force; rates above 30 are stored as 30.
  if (fps <= 0) return;
  target_.store(fps > 30 ? 30 : fps, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Encoder thread

CVideoEncoderThread::CVideoEncoderThread(int32_t streamId, void* user, WVideoEncodedDataCallback callback)
    : pool_(kPoolBuffers, kPoolBufferSize), streamId_(streamId), user_(user), callback_(callback) {}

CVideoEncoderThread::~CVideoEncoderThread() { Stop(); }

void CVideoEncoderThread::SetClock(const VideoClock& clock) {
  clock_ = clock;
  frameRate_.SetClock(clock);
}

void CVideoEncoderThread::SetWallClock(const VideoWallClock& clock) {
  WBASELIB::WAutoLock l(&lock_);
  wallClock_ = clock;
  // The clock is also kept in wallClock_, because Start builds a new processor and has to give it
  // the same one.
  if (encProcessor_) encProcessor_->SetClock(clock);
}

int CVideoEncoderThread::Start() {
  if (running_) return 1;
  // Zeroed once: the header keeps two bits of whatever the buffer held.
  outBuffer_.reset(new (std::nothrow) uint8_t[kOutputBufferSize]());
  if (!outBuffer_) return 0;
  outBufferSize_ = kOutputBufferSize;
  {
    WBASELIB::WAutoLock l(&lock_);
    encProcessor_.reset(new (std::nothrow) CVideoEncProcessor());
    if (!encProcessor_ || encProcessor_->Init() != 1) {
      encProcessor_.reset();
      outBuffer_.reset();
      outBufferSize_ = 0;
      return 0;
    }
    encProcessor_->SetClock(wallClock_);
    // A starting value until FiveSecondStats has measured the real rate.
    encProcessor_->SetFrameRate(15);
    // Lets WriteFrame test for a processor without waiting for lock_, which EncodeOne holds during
    // a whole encode.
    hasProcessor_.store(true);
  }
  // Stop leaves both flags set, so they are cleared before the thread starts or its loop would end
  // at once.
  stop_.store(false);
  pool_.m_bStop = false;
  if (!StartThread()) {
    WBASELIB::WAutoLock l(&lock_);
    hasProcessor_.store(false);
    encProcessor_.reset();
    outBuffer_.reset();
    outBufferSize_ = 0;
    return 0;
  }
  running_ = true;
  return 1;
}

void CVideoEncoderThread::Stop() {
  stop_.store(true);
  pool_.m_bStop = true;
  // The thread has to be finished before the buffer goes: EncodeOne passes outBuffer_ to the
  // callback without holding lock_.
  StopThread();
  {
    WBASELIB::WAutoLock l(&lock_);
    hasProcessor_.store(false);
    if (encProcessor_) encProcessor_->Close();
    encProcessor_.reset();
  }
  outBuffer_.reset();
  outBufferSize_ = 0;
  running_ = false;
}

int CVideoEncoderThread::SetParam(const BITMAPINFOHEADER* format, const EncParam* param, uint32_t* codecId) {
  if (format == nullptr || param == nullptr) return 0;
  int result = 0;
  {
    WBASELIB::WAutoLock l(&lock_);
    if (!encProcessor_) return 0;
    uint32_t opened = codecId != nullptr ? *codecId : param->nEncoderID;
    result = encProcessor_->Open(format, param, &opened) ? 1 : 0;
    if (result && codecId != nullptr) *codecId = opened;
    // Stored even if Open failed. Pictures of the new size then reach Process, which returns false
    // while no codec is open.
    expectedInSize_ = format->biSizeImage;
    encWidth_ = static_cast<uint32_t>(format->biWidth);
    encHeight_ = static_cast<uint32_t>(format->biHeight);
    encParam_ = *param;
  }
  frameRate_.SetFrameRate(static_cast<int>(param->nFrameRate));
  WVIDEO_LOG("INF:CVideoEncoderThread::SetParam stmid[%d] w[%d] h[%d] fr[%d] br[%d bps] ikey[%d].\n", streamId_,
             format->biWidth, format->biHeight, param->nFrameRate, param->nBitRate, param->nKeyFrameInterval);
  return result;
}

void CVideoEncoderThread::WriteFrame(const uint8_t* picture, uint32_t length) {
  // These tests come before AllowFrame because a frame it lets through is counted against the
  // target, even if no buffer is free afterwards.
  if (picture == nullptr || !hasProcessor_.load() || !encodeFlag_.load()) return;
  if (!frameRate_.AllowFrame()) return;
  WBASELIB::WFlexBuffer* buf = pool_.GetFreeBuffer(0);
  if (buf == nullptr) return;
  uint8_t* dst = buf->GetBuffer(length + 1024);
  if (dst == nullptr) {
    // Without this the pool would lose a buffer on each failed allocation.
    pool_.PutFreeBuffer(buf);
    return;
  }
  std::memcpy(dst, picture, length);
  buf->SetDataLen(length);
  pool_.PutDataBuffer(buf);
}

uint32_t CVideoEncoderThread::ThreadProcEx() {
  while (!stop_.load()) {
    WBASELIB::WFlexBuffer* buf = pool_.GetDataBuffer(kWaitMs);
    if (buf == nullptr) continue;
    EncodeOne(buf);
    pool_.PutFreeBuffer(buf);
  }
  return 0;
}

void CVideoEncoderThread::EncodeOne(WBASELIB::WFlexBuffer* buf) {
  if (!encodeFlag_.load() || callback_ == nullptr) return;
  VideoCodecFrame frame;
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  {
    WBASELIB::WAutoLock l(&lock_);
    // A picture queued before the format changed no longer fits the encoder.
    if (!encProcessor_ || !outBuffer_ || buf->GetDataLen() != expectedInSize_) return;
    frame.pIn = buf->GetData();
    frame.nInLen = buf->GetDataLen();
    frame.pOut = outBuffer_.get();
    frame.nOutLen = outBufferSize_;
    frame.bKeyFrame = 0;
    ok = encProcessor_->Process(&frame);
    // Copied under the lock, so the reports carry this frame's size even if SetParam changes it
    // meanwhile.
    width = encWidth_;
    height = encHeight_;
  }
  if (!ok || frame.nOutLen == 0) return;
  const uint32_t now = clock_.Now();
  OneSecondReport(frame.nOutLen, now, width, height);
  // outBuffer_ is reused for the next frame, so the receiver must copy what it wants to keep.
  // SetParam on another thread need not wait for the callback.
  callback_(user_, outBuffer_.get(), frame.nOutLen, frame.bKeyFrame ? 1 : 0);
  encodedFrames_.fetch_add(1);
  FiveSecondStats(frame.nOutLen, now, width, height);
}

void CVideoEncoderThread::OneSecondReport(uint32_t bytes, uint32_t now, uint32_t width, uint32_t height) {
  if (!repStarted_) {
    repStarted_ = true;
    repStart_ = now;
    repFrames_ = 0;
    repBytes_ = 0;
  }
  repBytes_ += bytes;
  ++repFrames_;
  const uint32_t elapsed = now - repStart_;
  if (elapsed < 1000) return;
  if (monitor::IMonitor* m = ReportMonitor()) {
    // Bytes x 8000 / ms gives bits per second: 125000 bytes in 1000 ms are 1000000. The window
    // restarts even when there is no monitor to tell.
    m->ReportVideoEncInfo(static_cast<uint32_t>(streamId_), static_cast<int32_t>(repFrames_ * 1000ull / elapsed),
                          static_cast<int32_t>(repBytes_ * 8000ull / elapsed), static_cast<int32_t>(width),
                          static_cast<int32_t>(height));
  }
  repStart_ = now;
  repFrames_ = 0;
  repBytes_ = 0;
}

void CVideoEncoderThread::FiveSecondStats(uint32_t bytes, uint32_t now, uint32_t width, uint32_t height) {
  if (!statStarted_) {
    statStarted_ = true;
    statStart_ = now;
    statFrames_ = 0;
    statBytes_ = 0;
  }
  ++statFrames_;
  statBytes_ += bytes;
  const uint32_t elapsed = now - statStart_;
  if (elapsed < 5000) return;
  EncParam param;
  {
    WBASELIB::WAutoLock l(&lock_);
    param = encParam_;
  }
  // Bits per millisecond are kilobits per second: 625000 bytes in 5000 ms give 1000.
  const uint32_t actualKbps = static_cast<uint32_t>(statBytes_ * 8ull / elapsed);
  const uint32_t actualFps = static_cast<uint32_t>(statFrames_ * 1000ull / elapsed);
  {
    Korvana::LogJson json;
    Korvana::LogJsonWriter& w = json.Writer();
    w.StartObject();
    json.AddString("title", "videncthr");
    w.Key("stmid");
    w.Uint(static_cast<uint32_t>(streamId_));
    w.Key("encid");
    w.Int(static_cast<int32_t>(param.nEncoderID));
    w.Key("encmode");
    w.Int(static_cast<int32_t>(param.nEncoderMode));
    w.Key("uencbr");
    w.Int(static_cast<int32_t>(param.nBitRate / 1000));
    w.Key("aencbr");
    w.Uint(actualKbps);
    w.Key("uencfr");
    w.Int(static_cast<int32_t>(param.nFrameRate));
    w.Key("aencfr");
    w.Uint(actualFps);
    w.Key("encwidth");
    w.Uint(width);
    w.Key("encheight");
    w.Uint(height);
    w.EndObject();
    WVIDEO_LOG("%s", json.ToString());
  }
  {
    WBASELIB::WAutoLock l(&lock_);
    // The processor derives the frame interval in its header time from this rate; one outside 1 to
    // 60, such as 0, gives 66 ms.
    if (encProcessor_) encProcessor_->SetFrameRate(static_cast<int>(actualFps));
  }
  DeviationCheck(param, actualFps, actualKbps, now);
  statStart_ = now;
  statFrames_ = 0;
  statBytes_ = 0;
}

// Shortfall as a share of the target: 15 wanted and 10 reached gives 0.33. More than the target
// gives a negative value.
double CVideoEncoderThread::Deviation(uint32_t target, uint32_t actual) {
  // Without a target there is nothing to fall short of.
  if (target == 0) return 0.0;
  return (static_cast<double>(target) - static_cast<double>(actual)) / static_cast<double>(target);
}

void CVideoEncoderThread::DeviationCheck(const EncParam& param, uint32_t actualFps, uint32_t actualKbps,
                                         uint32_t now) {
  const double fpsDev = Deviation(param.nFrameRate, actualFps);
  const double brDev = Deviation(param.nBitRate / 1000, actualKbps);
  // A shortfall of 30 percent in either rate opens or extends an episode, and nothing is reported
  // until a window is good again. Bad windows ending at 5 s and 10 s and a good one at 15 s report
  // 10 s with the average of two windows.
  if (fpsDev >= 0.3 || brDev >= 0.3) {
    if (!devOpen_) {
      devOpen_ = true;
      devStart_ = now;
      devWindows_ = 0;
      devFpsSum_ = 0;
      devBrSum_ = 0;
    }
    ++devWindows_;
    devFpsSum_ += fpsDev;
    devBrSum_ += brDev;
    return;
  }
  if (!devOpen_) return;
  if (monitor::IMonitor* m = ReportMonitor()) {
    // devWindows_ is at least 1 here, as the call that opens an episode also counts its window.
    m->ReportVideoEncDev(static_cast<uint32_t>(streamId_), static_cast<int32_t>(now - devStart_),
                         devFpsSum_ / devWindows_, devBrSum_ / devWindows_);
  }
  devOpen_ = false;
  devWindows_ = 0;
  devFpsSum_ = 0;
  devBrSum_ = 0;
}

}  // namespace WVideo
