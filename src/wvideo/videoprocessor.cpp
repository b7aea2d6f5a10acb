/*
 * Prepares captured pictures for encoding on a thread of its own: conversion to planar 4:2:0,
 * rotation, text, an optional tap callback and scaling, in that order, before the encoder thread
 * gets them. WriteVideoSample queues a copy of each accepted sample, and ProcessData carries it
 * through the steps using two work buffers in turn. SetParam derives the chain of formats from
 * input to encoder and lets the scaler choose the final size and rates. Later bit-rate and window
 * changes go through the scaler again and reach the encoder by SetEncoderParam. lock_ guards
 * formats, buffers and scaler; methods holding it call others that take it, so it has to be
 * recursive.
 */
#include "wvideo/videoprocessor.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include "framework/logjson.h"
#include "mediacommon/mediamonitor.h"
#include "wvideo/videolog.h"

namespace WVideo {

namespace {

bool IsPlanar420(uint32_t c) { return c == kFourCCI420 || c == kFourCCYV12 || c == kFourCCIYUV; }

// RGB bitmaps of positive height store the bottom row first; the planar formats start at the top.
bool IsBottomUp(uint32_t c) { return c == kBiRGB || c == kBiBitFields || c == kFourCCRGB5 || c == kFourCCRGB6; }

// Takes sides that are already positive. At 12 bits a pixel 640 x 480 needs 460800 bytes; the
// product is formed in 64 bits so that it does not overflow before the division.
void MakeI420(const BITMAPINFOHEADER& from, BITMAPINFOHEADER* out) {
  *out = from;
  out->biPlanes = 3;
  out->biBitCount = 12;
  out->biCompression = kFourCCI420;
  out->biSizeImage = static_cast<uint32_t>(static_cast<uint64_t>(from.biWidth) * from.biHeight * 12 / 8);
}

// The three planes of a planar 4:2:0 picture of even size laid out as the
// converter writes it (chroma planes of stride / 2 after the Y plane).
struct Planes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int strideY;
  int strideUV;
};
// For 640 x 480 the second plane starts at 307200 and the third at 384000. Odd sides would not
// divide into these strides and offsets, which is why the callers turn them away.
Planes PlanesOf(uint8_t* p, int width, int height) {
  const size_t ySize = static_cast<size_t>(width) * height;
  return {p, p + ySize, p + ySize + ySize / 4, width, width / 2};
}

int Tid() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace

CVideoProcessor::CVideoProcessor(int32_t streamId, void* user, WVideoEncodedDataCallback callback)
    : encoderThread_(streamId, user, callback),
      pool_(kPoolBuffers, kPoolBufferSize),
      scaler_(static_cast<uint32_t>(streamId)),
      streamId_(streamId) {}

CVideoProcessor::~CVideoProcessor() { Stop(); }

void CVideoProcessor::SetClock(const VideoClock& clock) {
  clock_ = clock;
  frameRate_.SetClock(clock);
  encoderThread_.SetClock(clock);
}

void CVideoProcessor::SetWallClock(const VideoWallClock& clock) { encoderThread_.SetWallClock(clock); }

int CVideoProcessor::Start() {
  // Started first, because the processing thread hands its pictures to it.
  if (!encoderThread_.Start()) {
    WVIDEO_LOG("ERR:CVideoProcessor::Start stmid[%d] Start encode thread failed.", streamId_);
    return 0;
  }
  // Stop leaves both flags set; a second Start needs them cleared before the thread runs.
  stop_.store(false);
  pool_.m_bStop = false;
  return StartThread() ? 1 : 0;
}

void CVideoProcessor::Stop() {
  stop_.store(true);
  pool_.m_bStop = true;
  // The processing thread ends first so that nothing calls WriteFrame while the encoder thread
  // shuts down. lock_ is taken only afterwards, as the thread needs it to finish the picture in
  // hand.
  StopThread();
  encoderThread_.Stop();
  WBASELIB::WAutoLock l(&lock_);
  ReleaseResources();
}

// Runs under lock_ with both threads stopped, since ProcessData uses everything freed here.
void CVideoProcessor::ReleaseResources() {
  textWriter_.Clear();
  if (converter_ != nullptr) TImage_Convert_Destroy(&converter_);
  converter_ = nullptr;
  delete[] workA_;
  delete[] workB_;
  workA_ = workB_ = nullptr;
  workCapacity_ = 0;
  encParam_ = EncParam{};
  // Zero sizes make the next SetParam see a changed encoder format. It then opens an encoder
  // again, which it must, because stopping the encoder thread destroyed the old one.
  for (BITMAPINFOHEADER* f : {&inputFormat_, &convertedFormat_, &encodeInputFormat_, &encoderFormat_}) {
    f->biWidth = 0;
    f->biHeight = 0;
    f->biSizeImage = 0;
  }
  // From here WriteVideoSample refuses every sample that is not empty.
  inputSize_.store(0);
  needConvert_ = deinterlace_ = denoise_ = false;
}

void CVideoProcessor::WriteVideoSample(const uint8_t* data, uint32_t length) {
  // An atomic copy of the input size, so the capture thread need not wait for lock_ while
  // ProcessData works on a picture. A sample of the wrong size is refused before AllowFrame can
  // count it.
  const uint32_t expected = inputSize_.load();
  if (data == nullptr || length != expected) {
    WVIDEO_LOG("ERR:CVideoProcessor::WriteVideoSample stmid[%d] Invalid video sample size %d,correct size = %d.\n",
               streamId_, length, expected);
    return;
  }
  if (!frameRate_.AllowFrame()) return;
  WBASELIB::WFlexBuffer* buf = pool_.GetFreeBuffer(0);
  // When all buffers are in use the sample is dropped, so capture is not held up by slow
  // processing.
  if (buf == nullptr) {
    WVIDEO_LOG("ERR:CVideoProcessor::WriteVideoSample stmid[%d] GetFreeBuffer Fail.\n", streamId_);
    return;
  }
  uint8_t* dst = buf->GetBuffer(length + 1024);
  if (dst == nullptr) {
    WVIDEO_LOG("ERR:CVideoProcessor::WriteVideoSample stmid[%d] space is too small[%d>768K].\n", streamId_, length);
    pool_.PutFreeBuffer(buf);
    return;
  }
  std::memcpy(dst, data, length);
  buf->SetDataLen(length);
  pool_.PutDataBuffer(buf);
}

uint32_t CVideoProcessor::ThreadProcEx() {
  WVIDEO_LOG("INF:CVideoProcessor::ThreadProcEx,Enter Video Process stmid[%d] Thread[%d].\n", streamId_, Tid());
  while (!stop_.load()) {
    WBASELIB::WFlexBuffer* buf = pool_.GetDataBuffer(kWaitMs);
    // Coming back without a buffer leads to the stop_ test again, so the thread can end while no
    // pictures arrive.
    if (buf == nullptr) continue;
    ProcessData(buf->GetData(), buf->GetDataLen());
    pool_.PutFreeBuffer(buf);
  }
  WVIDEO_LOG("INF:CVideoProcessor::ThreadProcEx,Leave Video Process stmid[%d] Thread[%d].\n", streamId_, Tid());
  return 0;
}

void CVideoProcessor::ProcessData(uint8_t* data, uint32_t length) {
  WBASELIB::WAutoLock l(&lock_);
  // Checked again because SetParam may have changed the format while the picture waited in the
  // queue.
  if (length != inputFormat_.biSizeImage || data == nullptr) {
    WVIDEO_LOG("ERR:CVideoProcessor::ProcessData stmid[%d] invalid video sample size %d,correct size = %d.\n",
               streamId_, length, inputFormat_.biSizeImage);
    dropped_.fetch_add(1);
    return;
  }
  uint8_t* picture = data;
  const bool rotate = encParam_.nRotation != 0;
  const bool scale = encoderFormat_.biWidth != encodeInputFormat_.biWidth ||
                     encoderFormat_.biHeight != encodeInputFormat_.biHeight;
  // Every step that writes a work buffer needs both of them at their size.
  if ((needConvert_ || rotate || scale) &&
      (workA_ == nullptr || workB_ == nullptr || convertedFormat_.biSizeImage > workCapacity_ ||
       encoderFormat_.biSizeImage > workCapacity_)) {
    dropped_.fetch_add(1);
    return;
  }
  if (needConvert_) {
    // SetParam goes on when the converter cannot be created, so pictures that need it are dropped
    // here.
    if (converter_ == nullptr) {
      dropped_.fetch_add(1);
      return;
    }
    // Rows of a packed picture hold width x bits / 8 bytes; the luma rows of
    // a planar 4:2:0 picture (a flip only) hold width bytes.
    const int srcStride = IsPlanar420(inputFormat_.biCompression)
                              ? inputFormat_.biWidth
                              : inputFormat_.biWidth * inputFormat_.biBitCount / 8;
    // A picture that did not convert is dropped: the work buffer would still
    // hold an earlier picture, or nothing.
    if (TImage_Convert_Convert(converter_, picture, length, srcStride, workA_, inputFormat_.biWidth) != 0) {
      WVIDEO_LOG("ERR:CVideoProcessor::ProcessData stmid[%d] convert failed, compression = %u.\n", streamId_,
                 inputFormat_.biCompression);
      dropped_.fetch_add(1);
      return;
    }
    picture = workA_;
    // The converted picture has its own size: 640 x 480 in 24-bit RGB is 921600 bytes, in I420
    // 460800.
    length = convertedFormat_.biSizeImage;
  }
  if (rotate) {
    const int w = convertedFormat_.biWidth;
    const int h = convertedFormat_.biHeight;
    if ((w & 1) || (h & 1)) {
      dropped_.fetch_add(1);
      return;
    }
    // Takes the buffer the picture is not in, since source and target must not be the same. An
    // unconverted picture is still in its pool buffer, so workA_ is free.
    uint8_t* target = picture == workA_ ? workB_ : workA_;
    const libyuv::RotationMode mode = encParam_.nRotation == 180   ? libyuv::kRotate180
                                      : encParam_.nRotation == 270 ? libyuv::kRotate270
                                                                   : libyuv::kRotate90;
    const Planes s = PlanesOf(picture, w, h);
    // encodeInputFormat_ already has its sides swapped for 90 and 270 degrees, which gives the
    // target the right strides.
    const Planes d = PlanesOf(target, encodeInputFormat_.biWidth, encodeInputFormat_.biHeight);
    if (libyuv::I420Rotate(s.y, s.strideY, s.u, s.strideUV, s.v, s.strideUV, d.y, d.strideY, d.u, d.strideUV, d.v,
                           d.strideUV, w, h, mode) != 0) {
      dropped_.fetch_add(1);
      return;
    }
    picture = target;
  }
  // Deinterlacing and denoising have no filter on this platform.
  textWriter_.Draw(picture, encodeInputFormat_.biWidth);
  // The tap gets the picture upright and with its text, but before scaling. It runs under lock_,
  // so a slow tap also holds up the setters on other threads.
  if (tap_ != nullptr) tap_(tapUser_, &encodeInputFormat_, picture, length);
  if (scale) {
    const int sw = encodeInputFormat_.biWidth;
    const int sh = encodeInputFormat_.biHeight;
    const int dw = encoderFormat_.biWidth;
    const int dh = encoderFormat_.biHeight;
    // PlanesOf needs even sides, and the scaler yields 0 x 0 for a source without area.
    if ((sw & 1) || (sh & 1) || (dw & 1) || (dh & 1) || dw <= 0 || dh <= 0) {
      dropped_.fetch_add(1);
      return;
    }
    uint8_t* target = picture == workA_ ? workB_ : workA_;
    // In YV12 the two chroma planes are in the other order. That does not matter here, as both are
    // scaled alike and keep their places.
    const Planes s = PlanesOf(picture, sw, sh);
    const Planes d = PlanesOf(target, dw, dh);
    // The box filter averages the source pixels under each target pixel, which avoids the jagged
    // edges of picking single ones when shrinking.
    if (libyuv::I420Scale(s.y, s.strideY, s.u, s.strideUV, s.v, s.strideUV, sw, sh, d.y, d.strideY, d.u, d.strideUV,
                          d.v, d.strideUV, dw, dh, libyuv::kFilterBox) != 0) {
      dropped_.fetch_add(1);
      return;
    }
    picture = target;
    length = encoderFormat_.biSizeImage;
  }
  const uint32_t now = clock_.Now();
  if (!statStarted_) {
    statStarted_ = true;
    statStart_ = now;
    statCount_ = 0;
  }
  // Counts only pictures that came through all steps, so the rate below shows what the encoder
  // thread is really offered. 75 pictures in 5000 ms give 15.
  ++statCount_;
  const uint32_t elapsed = now - statStart_;
  if (elapsed >= 5000) {
    const uint32_t actual = static_cast<uint32_t>(statCount_ * 1000ull / elapsed);
    Korvana::LogJson json;
    Korvana::LogJsonWriter& w = json.Writer();
    w.StartObject();
    json.AddString("title", "vidproc");
    w.Key("stmid");
    w.Uint(static_cast<uint32_t>(streamId_));
    w.Key("encw");
    w.Int(encoderFormat_.biWidth);
    w.Key("ench");
    w.Int(encoderFormat_.biHeight);
    w.Key("enccsp");
    w.Uint(convertedFormat_.biCompression);
    w.Key("bctlencfr");
    w.Int(frameRate_.GetFrameRate());
    w.Key("actlencfr");
    w.Uint(actual);
    w.EndObject();
    WVIDEO_LOG("%s", json.ToString());
    // Needs the rate of the window just closed, so it is called before the counters restart.
    LowRateCheck(actual, now);
    statStart_ = now;
    statCount_ = 0;
  }
  // WriteFrame makes its own copy, so the work buffers are free for the next picture once it
  // returns.
  encoderThread_.WriteFrame(picture, length);
}

void CVideoProcessor::LowRateCheck(uint32_t actual, uint32_t now) {
  const double target = frameRate_.GetFrameRate();
  // With a target of 15 a real rate of 10 gives 0.33 and counts as low, 11 gives 0.27 and does
  // not. A target of zero counts as met.
  const double deviation = target > 0 ? (target - actual) / target : 0.0;
  if (deviation >= 0.3) {
    if (!lowOpen_) {
      lowOpen_ = true;
      // The episode is timed from the end of its first low window, so a single low window followed
      // by a good one reports about the length of the good one.
      lowStart_ = now;
      lowWindows_ = 0;
      lowSum_ = 0;
    }
    ++lowWindows_;
    lowSum_ += deviation;
    return;
  }
  if (!lowOpen_) return;
  // The first good window ends the episode and reports its length and average shortfall.
  // lowWindows_ is at least 1, as opening an episode also counts a window.
  if (monitor::IMonitor* m = ReportMonitor())
    m->ReportVideoProcFrameRateDeviation(static_cast<uint32_t>(streamId_), static_cast<int32_t>(now - lowStart_),
                                         lowSum_ / lowWindows_);
  lowOpen_ = false;
  lowWindows_ = 0;
  lowSum_ = 0;
}

int CVideoProcessor::SetParam(uint32_t profile, const BITMAPINFOHEADER* input, int frameRate, int denoise,
                              int deinterlace, int vflip, const EncParam* param) {
  if (input == nullptr || param == nullptr) return 0;
  // Negative sides are let through, as a negative height is how a bitmap header marks a picture
  // stored top row first.
  if (input->biWidth == 0 || frameRate < 1 || input->biHeight == 0) return 0;
  WBASELIB::WAutoLock l(&lock_);
  frameRate_.SetFrameRate(frameRate);
  deinterlace_ = deinterlace != 0;
  denoise_ = denoise != 0;

  // Kept for the comparison further down, which decides whether the text writer has to be set up
  // again.
  const BITMAPINFOHEADER previousEncodeInput = encodeInputFormat_;
  // Read before the sign is removed, because the flip below depends on it.
  const bool negativeHeight = input->biHeight < 0;
  inputFormat_ = *input;
  if (inputFormat_.biWidth < 0) inputFormat_.biWidth = -inputFormat_.biWidth;
  if (inputFormat_.biHeight < 0) inputFormat_.biHeight = -inputFormat_.biHeight;
  inputSize_.store(inputFormat_.biSizeImage);
  const uint32_t w = static_cast<uint32_t>(inputFormat_.biWidth);
  const uint32_t h = static_cast<uint32_t>(inputFormat_.biHeight);

  // Three bytes a pixel is twice what I420 needs: 921600 for 640 x 480 against 460800. The slack
  // matters because the scaler can round a size up. The buffers only grow here, so a smaller
  // format keeps the larger ones.
  const uint64_t need = static_cast<uint64_t>(w) * h * 3;
  if (need > workCapacity_) {
    delete[] workA_;
    delete[] workB_;
    workA_ = workB_ = nullptr;
    workCapacity_ = 0;
    // workCapacity_ has 32 bits; a larger need is treated like a failed allocation.
    if (need <= UINT32_MAX) {
      workA_ = new (std::nothrow) uint8_t[need];
      workB_ = new (std::nothrow) uint8_t[need];
    }
    // Either both buffers exist or neither does. Without them SetParam still goes on, and
    // ProcessData drops those pictures that need a work buffer.
    if (workA_ == nullptr || workB_ == nullptr) {
      delete[] workA_;
      delete[] workB_;
      workA_ = workB_ = nullptr;
      WVIDEO_LOG("ERR:CVideoProcessor::SetParam stmid[%d] malloc proc buff failed!!\n", streamId_);
    } else {
      workCapacity_ = static_cast<uint32_t>(need);
    }
  }

  EncParam p = *param;
  needConvert_ = false;
  if (IsPlanar420(inputFormat_.biCompression))
    convertedFormat_ = inputFormat_;
  else
    MakeI420(inputFormat_, &convertedFormat_);
  // Any other angle means no rotation, so ProcessData sees only 0, 90, 180 or 270 from here.
  if (p.nRotation != 90 && p.nRotation != 180 && p.nRotation != 270) p.nRotation = 0;
  // Rotation works on I420, so the other planar formats are converted first as well.
  if (p.nRotation != 0 && inputFormat_.biCompression != kFourCCI420) {
    MakeI420(inputFormat_, &convertedFormat_);
    needConvert_ = true;
  }

  // Three reasons to turn the picture over, of which any two cancel. RGB with positive height and
  // no vflip gives true; the same with a negative height gives false.
  const bool flip = negativeHeight ^ (vflip != 0) ^ IsBottomUp(inputFormat_.biCompression);
  // convertedFormat_ is planar in every case and so top row first, which makes this equal to flip.
  const bool converterFlip = flip != IsBottomUp(convertedFormat_.biCompression);
  // Only a planar picture that is the right way up, and not to be rotated, skips the converter.
  if (converterFlip || !IsPlanar420(inputFormat_.biCompression)) needConvert_ = true;

  if (needConvert_) {
    if (converter_ == nullptr) {
      converter_ = TImage_Convert_Create();
      if (converter_ == nullptr) {
        WVIDEO_LOG("ERR:CVideoProcessor::CreateImgConverter stmid[%d] TImage_Convert_Create Fail!\n", streamId_);
        WVIDEO_LOG("ERR:CVideoProcessor::SetParam stmid[%d] CreateImgConverter failed\n", streamId_);
      }
    }
    // Set again on each call, because an existing converter still has the formats and flip of the
    // call before.
    if (converter_ != nullptr &&
        TImage_Convert_SetFormat(converter_, &inputFormat_, &convertedFormat_, converterFlip ? 1 : 0) == 0) {
      WVIDEO_LOG("ERR:CVideoProcessor::CreateImgConverter stmid[%d] TImage_Convert_SetFormat,input compression = "
                 "%u.\n",
                 streamId_, inputFormat_.biCompression);
    }
  } else if (converter_ != nullptr) {
    TImage_Convert_Destroy(&converter_);
    converter_ = nullptr;
  }

  encodeInputFormat_ = convertedFormat_;
  // A quarter turn swaps the sides. biSizeImage stays, as the number of pixels does.
  if (p.nRotation == 90 || p.nRotation == 270) {
    encodeInputFormat_.biWidth = convertedFormat_.biHeight;
    encodeInputFormat_.biHeight = convertedFormat_.biWidth;
  }
  if (!SameBitmapFormat(encodeInputFormat_, previousEncodeInput)) textWriter_.SetFormat(&encodeInputFormat_);

  // The profile goes first, because SetUserEncParam picks its way of working by it.
  scaler_.SetProfile(profile);
  VideoScaleParam user;
  // The scaler is given the rotated size, so the shape it keeps is that of the picture as it will
  // be encoded.
  user.nWidth = static_cast<uint16_t>(encodeInputFormat_.biWidth);
  user.nHeight = static_cast<uint16_t>(encodeInputFormat_.biHeight);
  user.nFrameRate = static_cast<uint16_t>(frameRate);
  user.nBitRate = p.nBitRate;
  scaler_.SetUserEncParam(user, static_cast<int32_t>(p.nEncoderID));
  VideoScaleParam scaled;
  scaler_.GetParam(&scaled);

  BITMAPINFOHEADER encoderFormat = encodeInputFormat_;
  encoderFormat.biWidth = scaled.nWidth;
  encoderFormat.biHeight = scaled.nHeight;
  encoderFormat.biSizeImage =
      static_cast<uint32_t>(static_cast<uint64_t>(scaled.nWidth) * scaled.nHeight * encoderFormat.biBitCount / 8);
  // The encoder gets the scaler's frame rate, while frameRate_ keeps the caller's and so goes on
  // limiting what is taken in.
  p.nFrameRate = scaled.nFrameRate;
  p.nBitRate = scaled.nBitRate;
  if (encoderFormat.biWidth != encodeInputFormat_.biWidth || encoderFormat.biHeight != encodeInputFormat_.biHeight)
    WVIDEO_LOG("INF:CVideoProcessor::SetParam video resize, stmid[%d] input w[%d] h[%d], resize w[%d] h[%d].\n",
               streamId_, encodeInputFormat_.biWidth, encodeInputFormat_.biHeight, encoderFormat.biWidth,
               encoderFormat.biHeight);
  SetEncoderParam(&encoderFormat, &p);
  WVIDEO_LOG("INF:CVideoProcessor::SetParam success, stmid[%d] w[%d] h[%d] fr[%d] denoise[%d] deinterface[%d] "
             "vflip[%d].\n",
             streamId_, inputFormat_.biWidth, inputFormat_.biHeight, frameRate, denoise, deinterlace, vflip);
  return 1;
}

int CVideoProcessor::SetEncoderParam(const BITMAPINFOHEADER* encoderFormat, const EncParam* param) {
  if (encoderFormat == nullptr || param == nullptr) return 0;
  WBASELIB::WAutoLock l(&lock_);
  EncParam p = *param;
  // Cleared before the comparison, so a value the caller sets here does not by itself count as a
  // change.
  p.cSvc = 0;
  bool changed = false;
  if (!SameBitmapFormat(*encoderFormat, encoderFormat_)) {
    encoderFormat_ = *encoderFormat;
    changed = true;
  }
  if (!SameEncParam(p, encParam_)) {
    encParam_ = p;
    changed = true;
  }
  // Without a difference the running encoder is left alone, as passing the parameters on may open
  // it anew.
  if (changed) {
    uint32_t codec = encParam_.nEncoderID;
    encoderThread_.SetParam(&encoderFormat_, &encParam_, &codec);
    // The encoder may open with another codec than asked for. A failed open leaves codec as it was
    // and so does not come here.
    if (codec != encParam_.nEncoderID) OnEncoderIDChange(codec);
  }
  WVIDEO_LOG("INF:CVideoProcessor::SetEncoderParam stmid[%d] w[%d] h[%d] denoise[%d] deinterlace[%d] encid[%d] "
             "mode[%d] fr[%d] br[%d bps].\n",
             streamId_, encoderFormat_.biWidth, encoderFormat_.biHeight, denoise_ ? 1 : 0, deinterlace_ ? 1 : 0,
             encParam_.nEncoderID, encParam_.nEncoderMode, encParam_.nFrameRate, encParam_.nBitRate);
  return 1;
}

void CVideoProcessor::OnEncoderIDChange(uint32_t codecId) {
  WBASELIB::WAutoLock l(&lock_);
  WVIDEO_LOG("WAR:CVideoProcessor::OnEncoderIDChange stmid[%d] EncoderID change[%d -> %d].\n", streamId_,
             encParam_.nEncoderID, codecId);
  // The scaler and encParam_ must both know the new codec before the bit rate is worked out again.
  // SetVideoBitRate may call SetEncoderParam once more; with the id now stored, an encoder that
  // opens with the same codec ends the round.
  scaler_.SetCodecID(static_cast<int32_t>(codecId));
  encParam_.nEncoderID = codecId;
  SetVideoBitRate(encParam_.nBitRate);
}

int CVideoProcessor::SetVideoBitRate(uint32_t bps) {
  WBASELIB::WAutoLock l(&lock_);
  WVIDEO_LOG("INF:CVideoProcessor::SetVideoBitRate stmid[%d] ajust video bitrate: last[%d]bps cur [%d]bps .\n",
             streamId_, encParam_.nBitRate, bps);
  // The scaler may answer a new bit rate with another picture size or frame rate too, so all of
  // them are compared below.
  scaler_.SetBitRate(bps);
  VideoScaleParam scaled;
  scaler_.GetParam(&scaled);
  EncParam p = encParam_;
  BITMAPINFOHEADER format = encoderFormat_;
  bool changed = false;
  if (scaled.nBitRate != p.nBitRate || scaled.nFrameRate != p.nFrameRate) {
    p.nBitRate = scaled.nBitRate;
    p.nFrameRate = scaled.nFrameRate;
    changed = true;
  }
  if (scaled.nWidth != format.biWidth || scaled.nHeight != format.biHeight) {
    format.biWidth = scaled.nWidth;
    format.biHeight = scaled.nHeight;
    // Has to match the new sides: the encoder thread skips pictures whose length differs from
    // biSizeImage.
    format.biSizeImage =
        static_cast<uint32_t>(static_cast<uint64_t>(scaled.nWidth) * scaled.nHeight * format.biBitCount / 8);
    changed = true;
    if (format.biWidth != encodeInputFormat_.biWidth || format.biHeight != encodeInputFormat_.biHeight)
      WVIDEO_LOG("INF:CVideoProcessor::SetVideoBitRate stmid[%d] input w[%d] h[%d],resize w[%d] h[%d].\n", streamId_,
                 encodeInputFormat_.biWidth, encodeInputFormat_.biHeight, format.biWidth, format.biHeight);
  }
  if (!changed) return 1;
  p.nEncoderMode = 1;
  // If only the bit rate moved, the encoder processor can adjust the running encoder in place of
  // opening a new one.
  SetEncoderParam(&format, &p);
  return 1;
}

int CVideoProcessor::AdjustVideoParamByWndSize(uint32_t width, uint32_t height) {
  WBASELIB::WAutoLock l(&lock_);
  // Limited before the cast to 16 bits, where 65536 would turn into 0.
  scaler_.SetWndSize(static_cast<uint16_t>(width > 65535 ? 65535 : width),
                     static_cast<uint16_t>(height > 65535 ? 65535 : height));
  VideoScaleParam scaled;
  scaler_.GetParam(&scaled);
  if (scaled.nWidth == encoderFormat_.biWidth && scaled.nHeight == encoderFormat_.biHeight) return 1;
  BITMAPINFOHEADER format = encoderFormat_;
  format.biWidth = scaled.nWidth;
  format.biHeight = scaled.nHeight;
  format.biSizeImage =
      static_cast<uint32_t>(static_cast<uint64_t>(scaled.nWidth) * scaled.nHeight * format.biBitCount / 8);
  if (format.biWidth != encodeInputFormat_.biWidth || format.biHeight != encodeInputFormat_.biHeight)
    WVIDEO_LOG("INF:CVideoProcessor::AdjustVideoParamByWndSize stmid[%d] input w[%d] h[%d],resize w[%d] h[%d].\n",
               streamId_, encodeInputFormat_.biWidth, encodeInputFormat_.biHeight, format.biWidth, format.biHeight);
  EncParam p = encParam_;
  // The scaler chose these rates together with the size, so they are passed on together.
  p.nBitRate = scaled.nBitRate;
  p.nFrameRate = scaled.nFrameRate;
  SetEncoderParam(&format, &p);
  return 1;
}

int CVideoProcessor::SetVideoMinBitrate(uint32_t bps) {
  WBASELIB::WAutoLock l(&lock_);
  scaler_.SetVideoMinBitRate(bps);
  return 1;
}

int CVideoProcessor::SetScaleParam(IVideoBitRateListener* listener) {
  WBASELIB::WAutoLock l(&lock_);
  // The scaler reports the current range to a new listener at once, so the listener is called from
  // here with lock_ held.
  scaler_.SetListener(listener);
  return 1;
}

// Gives the parameters in use, not those asked for: codec, bit rate and frame rate may have been
// changed by the encoder or the scaler.
int CVideoProcessor::GetParam(EncParam* out) {
  if (out == nullptr) return 0;
  WBASELIB::WAutoLock l(&lock_);
  *out = encParam_;
  return 1;
}

void CVideoProcessor::SetOption(void* user, WVideoProcessedFrameCallback callback) {
  WBASELIB::WAutoLock l(&lock_);
  // Both are set under the lock, so ProcessData does not call a new callback with the old user
  // pointer.
  tapUser_ = user;
  tap_ = callback;
}

void CVideoProcessor::SetEncodeFlag(int flag) { encoderThread_.SetEncodeFlag(flag); }

void CVideoProcessor::SetText(const char* text) { textWriter_.SetText(text); }

void CVideoProcessor::SetTextEx(const char* text, uint32_t colour, int numerator, int denominator, int x, int y) {
  // The caller's fraction as a float, 1 / 20 being 0.05; a zero denominator gives 0 in place of a
  // division by zero.
  const float ratio = denominator != 0 ? static_cast<float>(numerator) / static_cast<float>(denominator) : 0.0f;
  textWriter_.SetTextEx(text, colour, x, y, ratio);
}

void CVideoProcessor::SetTextAt(int slot, const char* text, uint32_t colour, int numerator, int denominator, int x,
                                int y) {
  const float ratio = denominator != 0 ? static_cast<float>(numerator) / static_cast<float>(denominator) : 0.0f;
  textWriter_.SetTextAt(slot, text, colour, x, y, ratio);
}

// This and the getters below copy under lock_, so a caller does not see a format SetParam has half
// written.
BITMAPINFOHEADER CVideoProcessor::InputFormat() {
  WBASELIB::WAutoLock l(&lock_);
  return inputFormat_;
}
BITMAPINFOHEADER CVideoProcessor::ConvertedFormat() {
  WBASELIB::WAutoLock l(&lock_);
  return convertedFormat_;
}
BITMAPINFOHEADER CVideoProcessor::EncodeInputFormat() {
  WBASELIB::WAutoLock l(&lock_);
  return encodeInputFormat_;
}
BITMAPINFOHEADER CVideoProcessor::EncoderFormat() {
  WBASELIB::WAutoLock l(&lock_);
  return encoderFormat_;
}
// Can be true while HasConverter is false, namely when creating the converter failed.
bool CVideoProcessor::NeedsConversion() {
  WBASELIB::WAutoLock l(&lock_);
  return needConvert_;
}
bool CVideoProcessor::HasConverter() {
  WBASELIB::WAutoLock l(&lock_);
  return converter_ != nullptr;
}

}  // namespace WVideo
