#include "waudiofilter/audiosourcebuffer.h"

#include <new>

#include "framework/lebytes.h"
#include "waudiofilter/audiofilterlog.h"

namespace audio_filter {

// ---- element pool ----

AudioBufferAllocator::AudioBufferAllocator(uint32_t elementsPerBlock) : slots_(elementsPerBlock) {}

AudioBufferAllocator::~AudioBufferAllocator() {
  WBASELIB::WAutoLock l(&lock_);
  for (Slot* s : made_) s->obj->~CAudioBuffer();
  made_.clear();
}

CAudioBuffer* AudioBufferAllocator::Alloc() {
  WBASELIB::WAutoLock l(&lock_);
  Slot* s = slots_.Alloc();
  if (s == nullptr) return nullptr;
  if (s->obj == nullptr) {
    // Fresh storage is zeroed by the element allocator: build the element once.
    try {
      made_.push_back(s);
    } catch (...) {
      slots_.Free(s);
      return nullptr;
    }
    s->obj = new (s->storage) CAudioBuffer();
    s->obj->slot_ = s;
  }
  s->obj->SetDataLen(0);
  s->obj->m_dwTimeStamp = 0;
  return s->obj;
}

void AudioBufferAllocator::Free(CAudioBuffer* element) {
  if (element == nullptr) return;
  WBASELIB::WAutoLock l(&lock_);
  slots_.Free(static_cast<Slot*>(element->slot_));
}

uint32_t AudioBufferAllocator::TotalElements() { return slots_.TotalElements(); }

// ---- header ----

bool ParseAudioPacketHeader(const uint8_t* data, uint32_t len, AudioPacketInfo* out) {
  if (data == nullptr || out == nullptr || len < 6) return false;
  const uint64_t w = WBASELIB::GetLe48(data);
  static constexpr uint32_t kRates[4] = {8000, 16000, 44100, 48000};
  static constexpr uint32_t kDurations[4] = {10, 20, 40, 60};
  out->codec = static_cast<uint8_t>(w & 15);
  out->version = static_cast<uint8_t>((w >> 4) & 3);
  out->sampleRate = kRates[(w >> 6) & 3];
  out->channels = ((w >> 8) & 1) ? 2 : 1;
  out->level = static_cast<uint8_t>((w >> 9) & 127);
  out->timestampMs = static_cast<uint32_t>((w >> 16) & ((1u << 27) - 1));
  out->durationMs = kDurations[(w >> 43) & 3];
  out->headerLen = 6 + static_cast<uint32_t>((w >> 45) & 7);
  return true;
}

uint32_t AudioSourceBuffer::ElementDuration(CAudioBuffer* e) const {
  if (!headerMode_) return fixedDuration_;
  AudioPacketInfo info;
  if (!ParseAudioPacketHeader(e->GetData(), e->GetDataLen(), &info)) return 0;
  return info.durationMs;
}

// ---- queue ----

bool AudioBufferQueue::PushBack(CAudioBuffer* e) {
  const uint32_t cap = static_cast<uint32_t>(ring_.size());
  if (count_ == cap) {
    // Grow by unrolling the ring into a larger one.
    std::vector<CAudioBuffer*> bigger;
    try {
      bigger.resize(cap == 0 ? 16 : cap * 2);
    } catch (...) {
      return false;
    }
    for (uint32_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) % cap];
    ring_.swap(bigger);
    head_ = 0;
  }
  ring_[(head_ + count_) % ring_.size()] = e;
  ++count_;
  return true;
}

bool AudioBufferQueue::InsertAt(uint32_t before, CAudioBuffer* e) {
  if (before > count_ || !PushBack(e)) return false;
  const uint32_t cap = static_cast<uint32_t>(ring_.size());
  for (uint32_t i = count_ - 1; i > before; --i) ring_[(head_ + i) % cap] = ring_[(head_ + i - 1) % cap];
  ring_[(head_ + before) % cap] = e;
  return true;
}

CAudioBuffer* AudioBufferQueue::PopFront() {
  if (count_ == 0) return nullptr;
  CAudioBuffer* e = ring_[head_];
  head_ = (head_ + 1) % static_cast<uint32_t>(ring_.size());
  --count_;
  return e;
}

// ---- real-time buffer ----

namespace {
// Signed distance a - b of two 27-bit header time stamps.
int32_t StampDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>((a - b) << 5) >> 5; }
}  // namespace

bool RealTimeAudioSourceBuffer::OrderedPosition(uint32_t timeStamp, uint32_t* before) {
  *before = queue_.Size();
  if (!headerMode_) return true;
  // Only a step back shorter than the longest queue is reordering; a larger
  // one is a sender that started over, whose packets are taken as they come.
  // Equal stamps are not duplicates: a sender that catches up may stamp two
  // packets in one millisecond, and they keep their arrival order.
  auto earlier = [](int32_t d) { return d < 0 && d > -static_cast<int32_t>(kMaxBufferedMs); };
  // Playing it now would go back in time.
  if (played_ && earlier(StampDiff(timeStamp, lastPlayed_))) return false;
  while (*before > 0 && earlier(StampDiff(timeStamp, queue_.At(*before - 1)->m_dwTimeStamp))) --*before;
  return true;
}

RealTimeAudioSourceBuffer::RealTimeAudioSourceBuffer(bool headerMode) : AudioSourceBuffer(headerMode) {}

RealTimeAudioSourceBuffer::~RealTimeAudioSourceBuffer() { ReduceBuffer(Reduce::kAll); }

bool RealTimeAudioSourceBuffer::Write(const uint8_t* data, uint32_t bytes, uint32_t timeStamp, uint32_t durationMs) {
  if (allocator_ == nullptr || data == nullptr) return false;
  if (GetBufferedMs() >= kMaxBufferedMs) {
    AUDIOFILTER_LOG("RealTimeAudioSourceBuffer Buffer Overflow,BufferDelay = %d,MaxDelay = %d.\n",
           static_cast<int>(GetBufferedMs()), static_cast<int>(kMaxBufferedMs));
    ReduceBuffer(Reduce::kToStartDelay);
  }
  CAudioBuffer* e = allocator_->Alloc();
  if (e == nullptr) return false;
  if (e->SetData(data, bytes) == 0) {
    allocator_->Free(e);
    return false;
  }
  e->m_dwTimeStamp = timeStamp;
  {
    WBASELIB::WAutoLock l(&lock_);
    // Packets that the network reordered are put back in order.
    uint32_t before = 0;
    if (!OrderedPosition(timeStamp, &before) || !queue_.InsertAt(before, e)) {
      allocator_->Free(e);
      return false;
    }
    buffered_ += durationMs;
    if (!headerMode_) fixedDuration_ = durationMs;
  }
  const uint32_t buffered = GetBufferedMs();
  if (!playing_ && static_cast<int64_t>(buffered) >= jitter_.GetStartDelay()) {
    AUDIOFILTER_LOG("EncodedAudioSource change to play,  bufferdelay:%d,  startDelay:%d.\n", static_cast<int>(buffered),
           jitter_.GetStartDelay());
    playing_ = true;
    jitter_.ResetMax();
  }
  jitter_.OnPacket(static_cast<int32_t>(durationMs));
  return true;
}

CAudioBuffer* RealTimeAudioSourceBuffer::Read() {
  CAudioBuffer* e = nullptr;
  uint32_t buffered = 0;
  {
    WBASELIB::WAutoLock l(&lock_);
    e = queue_.PopFront();
    if (e == nullptr) return nullptr;
    uint32_t duration = fixedDuration_;
    if (headerMode_) {
      AudioPacketInfo info;
      ParseAudioPacketHeader(e->GetData(), e->GetDataLen(), &info);
      duration = info.durationMs;
      played_ = true;
      lastPlayed_ = e->m_dwTimeStamp;
      if (sync_ != nullptr) sync_->SetPlayTime(info.timestampMs);
    } else if (sync_ != nullptr) {
      sync_->SetPlayTime(tick_.Now());
    }
    buffered_ = buffered_ > duration ? buffered_ - duration : 0;
    if (queue_.Empty()) buffered_ = 0;
    buffered = buffered_;
  }
  if (jitter_.NeedReduce(buffered)) ReduceBuffer(Reduce::kOne);
  return e;
}

void RealTimeAudioSourceBuffer::Release(CAudioBuffer* element) {
  if (allocator_ != nullptr) allocator_->Free(element);
}

void RealTimeAudioSourceBuffer::ReduceBuffer(Reduce how) {
  WBASELIB::WAutoLock l(&lock_);
  AUDIOFILTER_LOG("EncodedAudioSource ReduceBuffer currentDelay:%d \n", static_cast<int>(buffered_));
  for (;;) {
    if (queue_.Empty()) break;
    if (how == Reduce::kToStartDelay && static_cast<int64_t>(buffered_) <= jitter_.GetStartDelay()) break;
    CAudioBuffer* e = queue_.PopFront();
    const uint32_t duration = ElementDuration(e);
    buffered_ = buffered_ > duration ? buffered_ - duration : 0;
    if (allocator_ != nullptr) allocator_->Free(e);
    if (how == Reduce::kOne) break;
  }
  if (queue_.Empty()) buffered_ = 0;
}

void RealTimeAudioSourceBuffer::Flush() {
  ReduceBuffer(Reduce::kAll);
  {
    WBASELIB::WAutoLock l(&lock_);
    played_ = false;
  }
  jitter_.Reset();
  playing_ = false;
}

uint32_t RealTimeAudioSourceBuffer::GetCount() {
  WBASELIB::WAutoLock l(&lock_);
  return queue_.Size();
}

uint32_t RealTimeAudioSourceBuffer::GetBufferedMs() {
  WBASELIB::WAutoLock l(&lock_);
  return buffered_;
}

// ---- offline buffer ----

OfflineAudioSourceBuffer::~OfflineAudioSourceBuffer() { Flush(); }

bool OfflineAudioSourceBuffer::Write(const uint8_t* data, uint32_t bytes, uint32_t timeStamp, uint32_t durationMs) {
  if (allocator_ == nullptr || data == nullptr) return false;
  CAudioBuffer* e = allocator_->Alloc();
  if (e == nullptr) return false;
  if (e->SetData(data, bytes) == 0 || !queue_.PushBack(e)) {
    allocator_->Free(e);
    return false;
  }
  e->m_dwTimeStamp = timeStamp;
  if (!headerMode_) fixedDuration_ = durationMs;
  return true;
}

CAudioBuffer* OfflineAudioSourceBuffer::Read() {
  if (sync_ == nullptr) return nullptr;
  const uint32_t now = sync_->GetPlayTime();
  while (!queue_.Empty()) {
    CAudioBuffer* e = queue_.Front();
    const uint32_t duration = ElementDuration(e);
    const uint32_t stamp = e->m_dwTimeStamp;
    if (now - stamp < duration + 20) return queue_.PopFront();
    // Not yet due: its end lies at or after the play time.
    if (static_cast<int32_t>(stamp + duration - now) >= 0) return nullptr;
    AUDIOFILTER_LOG("drop on frame cur %d, pkt %d", static_cast<int>(now), static_cast<int>(stamp));
    Release(queue_.PopFront());
  }
  return nullptr;
}

void OfflineAudioSourceBuffer::Release(CAudioBuffer* element) {
  if (allocator_ != nullptr) allocator_->Free(element);
}

void OfflineAudioSourceBuffer::Flush() {
  while (!queue_.Empty()) Release(queue_.PopFront());
}

}  // namespace audio_filter
