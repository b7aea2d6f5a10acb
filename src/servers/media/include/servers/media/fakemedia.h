#pragma once
// Encoded media frames for the media session tests: a source that builds
// frames the way the encoders do (header, extension bytes, a payload whose
// bytes tell frame and offset apart) and a sink that checks and records what
// arrives, so a test sees lost, reordered, truncated or corrupted frames.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "wmultiavmp/mediainterfaces.h"

namespace servers::media {

// Payload byte at offset i of the frame with sequence number seq.
inline uint8_t FakeMediaByte(uint32_t seq, size_t i) {
  return static_cast<uint8_t>((seq * 131u) ^ (static_cast<uint32_t>(i) * 7u) ^ 0x5Au);
}

// Builds frames into one buffer reused frame after frame.
class FakeMediaFrameSource {
 public:
  // Video: every keyInterval-th frame (from the first) is a key frame.
  static FakeMediaFrameSource Video(uint16_t width, uint16_t height, uint32_t frameMs, uint32_t keyInterval,
                                    size_t payloadBytes) {
    FakeMediaFrameSource s(false, frameMs, payloadBytes);
    s.video_.width = width;
    s.video_.height = height;
    s.keyInterval_ = keyInterval == 0 ? 1 : keyInterval;
    return s;
  }
  static FakeMediaFrameSource Audio(uint32_t sampleRate, uint32_t frameMs, size_t payloadBytes) {
    FakeMediaFrameSource s(true, frameMs, payloadBytes);
    s.audio_.sampleRate = sampleRate;
    s.audio_.durationMs = frameMs;
    return s;
  }

  // The first frame's time stamp (default 0) and the extension bytes each frame carries.
  void SetStartTime(uint32_t ms) { nextTs_ = ms; }
  void SetExtBytes(uint8_t n) { ext_ = n > 7 ? 7 : n; }
  void SetCodec(uint8_t codec) { video_.codec = audio_.codec = codec; }

  // Builds the next frame; the view stays valid until the next call.
  const std::vector<uint8_t>& Next() {
    const size_t head = audio_mode_ ? kAudioFrameHeaderSize : kVideoFrameHeaderSize;
    frame_.resize(head + ext_ + payload_);
    if (audio_mode_) {
      audio_.timestampMs = nextTs_;
      audio_.extBytes = ext_;
      audio_.level = static_cast<uint8_t>(seq_ % 128);
      WriteAudioFrameHeader(audio_, frame_.data(), frame_.size());
    } else {
      video_.timestampMs = nextTs_;
      video_.extBytes = ext_;
      video_.keyFrame = seq_ % keyInterval_ == 0;
      WriteVideoFrameHeader(video_, frame_.data(), frame_.size());
    }
    for (size_t i = 0; i < ext_; ++i) frame_[head + i] = 0xE0 | static_cast<uint8_t>(i);
    for (size_t i = 0; i < payload_; ++i) frame_[head + ext_ + i] = FakeMediaByte(seq_, i);
    lastKey_ = !audio_mode_ && video_.keyFrame;
    ++seq_;
    nextTs_ += frameMs_;
    return frame_;
  }
  bool LastWasKeyFrame() const { return lastKey_; }
  uint32_t FramesMade() const { return seq_; }

 private:
  FakeMediaFrameSource(bool audio, uint32_t frameMs, size_t payload)
      : audio_mode_(audio), frameMs_(frameMs), payload_(payload) {
    frame_.reserve(16 + payload);
  }

  bool audio_mode_;
  uint32_t frameMs_;
  size_t payload_;
  uint32_t keyInterval_ = 1;
  uint8_t ext_ = 0;
  uint32_t seq_ = 0;
  uint32_t nextTs_ = 0;
  bool lastKey_ = false;
  VideoFrameHeader video_;
  AudioFrameHeader audio_;
  std::vector<uint8_t> frame_;
};

// Consumes frames from any thread; each is checked against the source's
// layout and recorded by its time stamp and sequence number.
class FakeMediaFrameSink {
 public:
  struct Received {
    uint32_t timestampMs = 0;
    uint32_t seq = 0;  // modulo 256
    bool keyFrame = false;
    bool intact = false;  // header parsed and every payload byte as sent
    size_t length = 0;
  };

  FakeMediaFrameSink(bool audio, size_t payloadBytes) : audio_(audio), payload_(payloadBytes) {}

  // The sequence number (modulo 256) is recovered from the first payload byte.
  void OnFrame(const uint8_t* data, size_t len) {
    Received r;
    r.length = len;
    size_t head = 0;
    uint8_t ext = 0;
    bool ok = false;
    if (audio_) {
      AudioFrameHeader h;
      ok = ReadAudioFrameHeader(data, len, &h);
      head = kAudioFrameHeaderSize;
      ext = h.extBytes;
      r.timestampMs = h.timestampMs;
    } else {
      VideoFrameHeader h;
      ok = ReadVideoFrameHeader(data, len, &h);
      head = kVideoFrameHeaderSize;
      ext = h.extBytes;
      r.timestampMs = h.timestampMs;
      r.keyFrame = h.keyFrame;
    }
    const size_t start = head + ext;
    if (ok && len == start + payload_) {
      r.seq = payload_ > 0 ? FindSeq(data[start]) : 0;
      r.intact = true;
      for (size_t i = 0; i < payload_ && r.intact; ++i) r.intact = data[start + i] == FakeMediaByte(r.seq, i);
    }
    std::lock_guard<std::mutex> lock(mu_);
    frames_.push_back(r);
  }

  std::vector<Received> Frames() const {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_.size();
  }

 private:
  // The first payload byte depends on seq modulo 256 only.
  static uint32_t FindSeq(uint8_t first) {
    for (uint32_t s = 0; s < 256; ++s)
      if (FakeMediaByte(s, 0) == first) return s;
    return 0;
  }

  bool audio_;
  size_t payload_;
  mutable std::mutex mu_;
  std::vector<Received> frames_;
};

}  // namespace servers::media
