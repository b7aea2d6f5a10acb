/*
 * Derives byte sizes from a device's format fields and recuts captured audio of arbitrary length
 * into frame-aligned pieces for the delegate. A blocker must be configured before it is fed; after
 * that its fill level and block position carry over from one push to the next.
 */
#include "platform/audio/audiocoredevice.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/linelog.h"

namespace platform::audio {

namespace {

platform::LineLog g_log;

}  // namespace

void SetAudioLogFunction(AudioLogFunction fn) { g_log.Set(fn); }

void AudioLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_log.Write(format, args);
  va_end(args);
}

bool AudioCoreDevice::IsSampleRateSurpported(int64_t rate) { return rate >= 8000 && rate <= 192000; }

uint32_t AudioCoreDevice::FrameBytes() const {
  if (bitsPerSample_ != 16 || channels_ < 1 || channels_ > 8) return 0;
  return static_cast<uint32_t>(channels_) * 2;
}

// Zero marks an unusable format, which CheckFormat relies on. Stereo at 48000 Hz and 10 ms gives
// 480 frames of 4 bytes, so 1920; a fractional frame is dropped.
uint32_t AudioCoreDevice::IntervalBytes() const {
  const uint32_t frame = FrameBytes();
  if (frame == 0 || sampleRate_ < 8000 || sampleRate_ > 192000 || frameInterval_ < 1 ||
      frameInterval_ > 1000) {
    return 0;
  }
  const int64_t frames = frameInterval_ * sampleRate_ / 1000;
  return frames > 0 ? static_cast<uint32_t>(frames) * frame : 0;
}

bool AudioCoreDevice::CheckFormat(const char* who) const {
  if (IntervalBytes() != 0) return true;
  AudioLog("ERR:%s::open unusable format: %lld Hz, %lld channels, %lld bits, %lld ms", who,
           static_cast<long long>(sampleRate_), static_cast<long long>(channels_),
           static_cast<long long>(bitsPerSample_), static_cast<long long>(frameInterval_));
  return false;
}

void CaptureBlocker::Configure(uint32_t blockBytes, uint32_t frameBytes) {
  blockBytes_ = blockBytes;
  // Rounding down to whole frames keeps a full-sized piece from splitting a frame.
  const uint32_t whole = frameBytes == 0 ? 0 : kCaptureBufferBytes / frameBytes * frameBytes;
  pieceLimit_ = std::min(blockBytes, whole);
  Reset();
}

// The last piece of a block is shorter: with a limit of 4096, a block of 10000 goes out as 4096,
// 4096 and 1808.
uint32_t CaptureBlocker::NextPieceSize() const { return std::min(pieceLimit_, blockBytes_ - intoBlock_); }

void CaptureBlocker::Push(const uint8_t* data, size_t bytes, AudioDataCallback* sink) {
  // With a zero limit the loop below would never consume a byte.
  if (pieceLimit_ == 0) return;
  while (bytes > 0) {
    const uint32_t need = NextPieceSize();
    const size_t n = std::min<size_t>(bytes, need - filled_);
    if (data != nullptr) {
      std::memcpy(buffer_ + filled_, data, n);
      data += n;
    } else {
      std::memset(buffer_ + filled_, 0, n);
    }
    filled_ += static_cast<uint32_t>(n);
    bytes -= n;
    if (filled_ == need) {
      // The next piece overwrites buffer_, so the sink must use the bytes during this call.
      if (sink != nullptr) sink->OnCaptureData(buffer_, need);
      filled_ = 0;
      intoBlock_ += need;
      if (intoBlock_ >= blockBytes_) intoBlock_ = 0;
    }
  }
}

void CaptureBlocker::PushSilence(size_t bytes, AudioDataCallback* sink) { Push(nullptr, bytes, sink); }

}  // namespace platform::audio
