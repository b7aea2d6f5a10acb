/*
 * Turns packet arrival times into compact binary feedback reports and decodes such reports again.
 * Arrivals are filed under sequence numbers unwrapped from 16 to 64 bits; building a report walks
 * them from the window start into one reused packet, in the order reset, base, arrivals,
 * serialize, and moves the window past what was added. The packet collects a status symbol per
 * sequence number in a pending chunk, turns full chunks into 16-bit words, and keeps receive times
 * as tick deltas from a running timestamp. Recording and building share the window, the arrivals
 * and the packet under one lock.
 */
#include "avqostransfer/feedbackpacket.h"

#include <algorithm>
#include <cstdlib>

#include "avqostransfer/qoslog.h"

namespace bitrate_controller {

namespace {

// The value of a symbol is also the number of delta bytes it brings: 0, 1 or 2. The size
// arithmetic adds symbols directly to byte counts and depends on this.
constexpr uint8_t kNotReceived = 0;
constexpr uint8_t kSmallDelta = 1;
constexpr uint8_t kLargeDelta = 2;

constexpr uint16_t kMaxRunLength = 8191;
constexpr uint16_t kOneBitCapacity = 14;
constexpr uint16_t kTwoBitCapacity = 7;

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t GetU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Number of symbols a chunk gives, before clipping to the status count.
uint32_t ChunkSymbolCount(uint16_t chunk) {
  // A clear top bit means a run with its length in the low 13 bits. A run length of 0 is possible
  // in received data and yields no symbols.
  if ((chunk & 0x8000) == 0) return chunk & 0x1FFF;
  return (chunk & 0x4000) ? kTwoBitCapacity : kOneBitCapacity;
}

// For the two packed forms i must be below ChunkSymbolCount, or the shift goes negative. Symbols
// sit from the high bits down: two-bit symbol 0 is in bits 13-12 and symbol 6 in bits 1-0. Runs
// and two-bit chunks can yield the value 3, which ParseInto rejects.
uint8_t ChunkSymbol(uint16_t chunk, uint32_t i) {
  if ((chunk & 0x8000) == 0) return static_cast<uint8_t>((chunk >> 13) & 0x3);
  if (chunk & 0x4000) return static_cast<uint8_t>((chunk >> (12 - 2 * i)) & 0x3);
  return static_cast<uint8_t>((chunk >> (13 - i)) & 0x1);
}

}  // namespace

// Compares modulo 65536: 2 is newer than 65535 because the difference wraps to 3. At a distance of
// exactly 32768 both directions look alike, so the larger value wins and just one order of the
// pair is newer.
bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
  const uint16_t diff = static_cast<uint16_t>(a - b);
  if (diff == 0x8000) return a > b;
  return a != b && diff < 0x8000;
}

// Extends n to 64 bits relative to the last result. After 65535, n = 0 gives 65536; a late 65535
// then steps back to 65535. A backward step across a wrap is taken only if the result stays
// non-negative: after 5, n = 65530 yields 65530, not -6.
int64_t SeqUnwrapper::Unwrap(uint16_t n) {
  if (!last_) {
    last_ = n;
    return n;
  }
  const int64_t last = *last_;
  const uint16_t low = static_cast<uint16_t>(last & 0xFFFF);
  int64_t d = int64_t{n} - int64_t{low};
  if (IsNewerSequenceNumber(n, low)) {
    if (d < 0) d += 65536;
  } else if (d > 0 && last + d >= 65536) {
    d -= 65536;
  }
  last_ = last + d;
  return *last_;
}

// ---------------------------------------------------------------------------
// FeedbackPacket

bool FeedbackPacket::PendingChunk::CanAdd(uint8_t s) const {
  // Up to seven symbols of any mix fit a two-bit chunk, up to fourteen without a large delta fit a
  // one-bit chunk, and anything longer must be a run of one symbol.
  if (count < kTwoBitCapacity) return true;
  if (count < kOneBitCapacity && !hasLarge && s != kLargeDelta) return true;
  if (count < kMaxRunLength && allSame && symbols[0] == s) return true;
  return false;
}

void FeedbackPacket::PendingChunk::Add(uint8_t s) {
  // Past fourteen symbols the chunk is a pure run, so symbols[0] and the count describe it and
  // nothing more is stored.
  if (count < kOneBitCapacity) symbols[count] = s;
  if (count > 0 && s != symbols[0]) allSame = false;
  if (s == kLargeDelta) hasLarge = true;
  ++count;
}

void FeedbackPacket::PendingChunk::Clear() {
  count = 0;
  allSame = true;
  hasLarge = false;
}

// Expects that CanAdd has just refused a symbol, so count is at least 7. A mixed chunk below
// fourteen symbols sends its first seven as two-bit symbols and keeps the rest: with ten pending,
// three stay. At most six can stay, so the refused symbol fits afterwards.
uint16_t FeedbackPacket::PendingChunk::Emit() {
  if (allSame) {
    // A run of 20 small deltas becomes (1 << 13) | 20 = 0x2014.
    const uint16_t chunk = static_cast<uint16_t>((symbols[0] << 13) | count);
    Clear();
    return chunk;
  }
  if (count == kOneBitCapacity) {
    uint16_t chunk = 0x8000;
    for (int i = 0; i < kOneBitCapacity; ++i) chunk |= static_cast<uint16_t>(symbols[i] << (13 - i));
    Clear();
    return chunk;
  }
  uint16_t chunk = 0xC000;
  for (int i = 0; i < kTwoBitCapacity; ++i)
    chunk |= static_cast<uint16_t>(symbols[i] << (12 - 2 * i));
  // The symbols past the first seven start the next chunk.
  const uint16_t rest = static_cast<uint16_t>(count - kTwoBitCapacity);
  uint8_t moved[kOneBitCapacity];
  for (uint16_t i = 0; i < rest; ++i) moved[i] = symbols[kTwoBitCapacity + i];
  Clear();
  for (uint16_t i = 0; i < rest; ++i) Add(moved[i]);
  return chunk;
}

// Encodes the pending symbols without consuming them, which lets Serialize be const. Needs count
// above 0. A mixed chunk of more than seven symbols holds no large delta, because CanAdd refuses
// that mix, so one bit per symbol is enough. Unused positions stay 0 and are cut off by the status
// count.
uint16_t FeedbackPacket::PendingChunk::Final() const {
  if (allSame) return static_cast<uint16_t>((symbols[0] << 13) | count);
  if (count <= kTwoBitCapacity) {
    uint16_t chunk = 0xC000;
    for (int i = 0; i < count; ++i) chunk |= static_cast<uint16_t>(symbols[i] << (12 - 2 * i));
    return chunk;
  }
  uint16_t chunk = 0x8000;
  for (int i = 0; i < count; ++i) chunk |= static_cast<uint16_t>(symbols[i] << (13 - i));
  return chunk;
}

FeedbackPacket::FeedbackPacket() {
  // Enough for a typical report so that steady-state reuse never grows.
  received_.reserve(512);
  chunks_.reserve(256);
}

void FeedbackPacket::Reset() {
  senderSsrc_ = 0;
  mediaSsrc_ = 0;
  baseSequence_ = 0;
  statusCount_ = 0;
  referenceTime_ = 0;
  feedbackCount_ = 0;
  received_.clear();
  lastTimestampUs_ = 0;
  chunks_.clear();
  pending_.Clear();
  size_ = 20;
}

void FeedbackPacket::SetBase(uint16_t baseSequence, int64_t referenceTimeUs) {
  baseSequence_ = baseSequence;
  referenceTime_ = static_cast<int32_t>((referenceTimeUs % kTimeWrapPeriodUs) / kBaseScaleUs);
  // Taken from the truncated reference, not from the argument, so that the first delta carries the
  // part lost in the division.
  lastTimestampUs_ = int64_t{referenceTime_} * kBaseScaleUs;
}

bool FeedbackPacket::AddStatusSymbol(uint8_t s) {
  if (statusCount_ >= kMaxStatusCount) return false;
  // size_ already includes two bytes for a pending chunk that has symbols, so only the first
  // symbol of an empty one costs more.
  const size_t extra = pending_.count == 0 ? 2 : 0;
  // The delta bytes are checked here but not counted; AddReceivedPacket adds them once the delta
  // is stored.
  if (size_ + s + extra > kMaxSizeBytes) return false;
  if (pending_.CanAdd(s)) {
    size_ += extra;
  } else {
    // Emitting leaves the old chunk's two bytes in size_ and opens a new pending chunk, which
    // needs two more.
    if (size_ + s + 2 > kMaxSizeBytes) return false;
    chunks_.push_back(pending_.Emit());
    size_ += 2;
  }
  pending_.Add(s);
  ++statusCount_;
  return true;
}

bool FeedbackPacket::AddReceivedPacket(uint16_t sequenceNumber, int64_t timestampUs) {
  // The difference is taken wide so that extreme timestamps cannot overflow.
  __int128 wide = (static_cast<__int128>(timestampUs) - lastTimestampUs_) % kTimeWrapPeriodUs;
  int64_t d = static_cast<int64_t>(wide);
  // Folded into half a period either way: a timestamp that wrapped below the
  // previous one is a small step forward, not a step back of almost a period.
  if (d > kTimeWrapPeriodUs / 2) {
    d -= kTimeWrapPeriodUs;
  } else if (d < -kTimeWrapPeriodUs / 2) {
    d += kTimeWrapPeriodUs;
  }
  // Rounds to the nearest tick for both signs; plain division would cut toward zero.
  d = d >= 0 ? (d + kDeltaTickUs / 2) / kDeltaTickUs : (d - kDeltaTickUs / 2) / kDeltaTickUs;
  if (d < INT16_MIN || d > INT16_MAX) {
    QOS_LOG(2, "Delta value too large ( >= 2^16 ticks )");
    return false;
  }

  const uint16_t next = static_cast<uint16_t>(baseSequence_ + statusCount_);
  if (sequenceNumber != next) {
    // Numbers at or before the last one added are refused, duplicates included, since statuses can
    // only be appended.
    if (!IsNewerSequenceNumber(sequenceNumber, static_cast<uint16_t>(next - 1))) return false;
    // With base 100 and three statuses, next is 103; number 105 first marks 103 and 104 as not
    // received. If room runs out midway, the marks already added stay in the packet.
    for (uint16_t n = next; n != sequenceNumber; ++n) {
      if (!AddStatusSymbol(kNotReceived)) return false;
    }
  }
  const uint8_t symbol = (d >= 0 && d <= 255) ? kSmallDelta : kLargeDelta;
  if (!AddStatusSymbol(symbol)) return false;

  received_.push_back({sequenceNumber, static_cast<int16_t>(d)});
  // Advances by the rounded delta, the time a reader will reconstruct, so rounding errors do not
  // add up over the packet.
  lastTimestampUs_ += d * kDeltaTickUs;
  size_ += symbol;
  return true;
}

bool FeedbackPacket::Serialize(uint8_t* buffer, size_t* position, size_t capacity) const {
  if (statusCount_ == 0) return false;
  // For one small delta size_ is 20 + 2 + 1 = 23, so 24 free bytes are required. On failure
  // neither the buffer nor *position is changed.
  const size_t padded = (size_ + 3) & ~size_t{3};
  if (buffer == nullptr || *position > capacity || capacity - *position < padded) {
    QOS_LOG(2, "ERR,buff over flow.");
    return false;
  }
  size_t pos = *position;
  PutU32(buffer + pos, senderSsrc_);
  PutU32(buffer + pos + 4, mediaSsrc_);
  PutU16(buffer + pos + 8, baseSequence_);
  PutU16(buffer + pos + 10, statusCount_);
  // Keeps the low 24 bits in two's complement, so a negative reference survives; ParseInto extends
  // the sign again.
  const uint32_t ref = static_cast<uint32_t>(referenceTime_) & 0xFFFFFF;
  buffer[pos + 12] = static_cast<uint8_t>(ref >> 16);
  buffer[pos + 13] = static_cast<uint8_t>(ref >> 8);
  buffer[pos + 14] = static_cast<uint8_t>(ref);
  buffer[pos + 15] = feedbackCount_;
  pos += 16;
  for (uint16_t chunk : chunks_) {
    PutU16(buffer + pos, chunk);
    pos += 2;
  }
  if (pending_.count > 0) {
    PutU16(buffer + pos, pending_.Final());
    pos += 2;
  }
  for (const ReceivedPacket& p : received_) {
    const uint16_t delta = static_cast<uint16_t>(p.deltaTicks);
    // A negative delta becomes at least 32768 when unsigned and takes two bytes, which matches the
    // symbol chosen in AddReceivedPacket.
    if (delta <= 255) {
      buffer[pos++] = static_cast<uint8_t>(delta);
    } else {
      PutU16(buffer + pos, delta);
      pos += 2;
    }
  }
  while (pos % 4 != 0) buffer[pos++] = 0;
  *position = pos;
  return true;
}

std::optional<FeedbackPacket> FeedbackPacket::Parse(const uint8_t* data, size_t length) {
  FeedbackPacket packet;
  if (!ParseInto(data, length, &packet)) return std::nullopt;
  return packet;
}

bool FeedbackPacket::ParseInto(const uint8_t* data, size_t length, FeedbackPacket* out) {
  // Resetting first, and again on later errors, means a failed parse leaves no partial result in
  // out.
  out->Reset();
  // The fixed fields reach data[15], so kMinParseLength must not drop below 16; the subtraction
  // length - pos relies on it too.
  if (data == nullptr || length < kMinParseLength) {
    QOS_LOG(2, "Buffer too small (%d bytes) to fit a FeedbackPacket. Minimum size =",
           static_cast<int>(length));
    return false;
  }
  const uint32_t senderSsrc = GetU32(data);
  const uint32_t mediaSsrc = GetU32(data + 4);
  const uint16_t base = GetU16(data + 8);
  const uint16_t count = GetU16(data + 10);
  uint32_t ref = (uint32_t{data[12]} << 16) | (uint32_t{data[13]} << 8) | data[14];
  const int32_t reference = (ref & 0x800000) ? static_cast<int32_t>(ref) - (1 << 24)
                                             : static_cast<int32_t>(ref);
  const uint8_t feedbackCount = data[15];
  if (count == 0) {
    QOS_LOG(2, "Empty feedback messages not allowed.");
    return false;
  }

  // First pass: find how many chunks carry the status count.
  size_t pos = 16;
  uint32_t known = 0;
  while (known < count) {
    if (length - pos < 2) {
      QOS_LOG(2, "Buffer overflow while parsing packet.");
      return false;
    }
    const uint32_t n = ChunkSymbolCount(GetU16(data + pos));
    // Clipped because the last chunk may describe more symbols than there are: a count of 20 takes
    // 14 from one one-bit chunk and 6 from the next. A zero-length run adds nothing but uses two
    // bytes, so the loop still ends.
    known += std::min(n, count - known);
    pos += 2;
  }
  const size_t chunksEnd = pos;

  // Second pass: walk the symbols and read each received packet's delta.
  out->senderSsrc_ = senderSsrc;
  out->mediaSsrc_ = mediaSsrc;
  out->baseSequence_ = base;
  out->statusCount_ = count;
  out->referenceTime_ = reference;
  out->feedbackCount_ = feedbackCount;
  out->lastTimestampUs_ = int64_t{reference} * kBaseScaleUs;
  size_t deltaPos = chunksEnd;
  uint16_t seq = base;
  uint32_t walked = 0;
  for (size_t c = 16; c < chunksEnd; c += 2) {
    const uint16_t chunk = GetU16(data + c);
    const uint32_t n = std::min(ChunkSymbolCount(chunk), count - walked);
    for (uint32_t i = 0; i < n; ++i, ++seq) {
      const uint8_t symbol = ChunkSymbol(chunk, i);
      int16_t delta = 0;
      // The loop header still advances seq, so a missing packet leaves a gap in the received
      // numbers.
      if (symbol == kNotReceived) continue;
      if (symbol == kSmallDelta) {
        if (length - deltaPos < 1) {
          QOS_LOG(2, "Buffer overflow while parsing packet.");
          out->Reset();
          return false;
        }
        delta = data[deltaPos];
        deltaPos += 1;
      } else if (symbol == kLargeDelta) {
        if (length - deltaPos < 2) {
          QOS_LOG(2, "Buffer overflow while parsing packet.");
          out->Reset();
          return false;
        }
        delta = static_cast<int16_t>(GetU16(data + deltaPos));
        deltaPos += 2;
      } else {
        QOS_LOG(2, "Invalid delta_size for seq_no %d", seq);
        out->Reset();
        return false;
      }
      out->received_.push_back({seq, delta});
      out->lastTimestampUs_ += int64_t{delta} * kDeltaTickUs;
    }
    walked += n;
  }
  // Bytes after the last delta, such as padding, are accepted without a check.
  return true;
}

// ---------------------------------------------------------------------------
// TransportFeedbackProxy

TransportFeedbackProxy::TransportFeedbackProxy() : arrivals_(&pool_) {}

void TransportFeedbackProxy::OnPacketArrival(uint16_t sequenceNumber, int64_t arrivalMs) {
  // The upper bound keeps arrivalMs * 1000 in BuildFeedback within int64_t: 9223372036854775 still
  // fits, one more overflows.
  if (arrivalMs < 0 || arrivalMs >= 9223372036854776LL) {
    QOS_LOG(2, "Arrival time out of bounds:%lld ", static_cast<long long>(arrivalMs));
    return;
  }
  WBASELIB::WAutoLock guard(&lock_);
  const int64_t s = unwrapper_.Unwrap(sequenceNumber);
  if (windowStart_ >= 0 && s > windowStart_ + 32767) {
    QOS_LOG(2,
           "Skipping this sequence number (%d) since it likely is reordered, but the "
           "unwrapper,ailed to handle it. Feedback window starts at %lld.",
           sequenceNumber, static_cast<long long>(windowStart_));
    return;
  }
  // A jump of 257 or more in either direction restarts the window and drops the stored arrivals,
  // reported or not. From a start of 1000, number 1256 continues the window and 1257 restarts it.
  if (windowStart_ >= 0 && std::llabs(s - windowStart_) >= 257) {
    arrivals_.clear();
    windowStart_ = -1;
    covered_ = false;
  } else if (arrivals_.lower_bound(windowStart_) == arrivals_.end()) {
    // Everything recorded has been reported: old arrivals may go.
    while (!arrivals_.empty()) {
      auto first = arrivals_.begin();
      // Erases in sequence order and stops at the first arrival that is younger than 500 ms or not
      // below the new number.
      if (first->first >= s || arrivalMs - first->second < 500) break;
      arrivals_.erase(first);
    }
  }
  if (windowStart_ >= 0 && s < windowStart_ && covered_) {
    // A copy or a straggler of a number a feedback has already covered.
    // Moving the window back would report again every arrival after it,
    // which the sender has matched and let go: its lookups would fail. The
    // straggler stays unreported; the sender counts it lost.
    return;
  }
  // Before any feedback has covered the window, a reordered older number may still move its start
  // back.
  if (windowStart_ < 0 || s < windowStart_) windowStart_ = s;
  arrivals_.emplace(s, arrivalMs);
}

bool TransportFeedbackProxy::BuildFeedback(uint8_t* buffer, size_t* position, size_t capacity) {
  // The reused packet is shared state too, so the lock covers the whole build.
  WBASELIB::WAutoLock guard(&lock_);
  packet_.Reset();
  if (windowStart_ < 0) return false;
  auto it = arrivals_.lower_bound(windowStart_);
  if (it == arrivals_.end()) return false;
  // The base is the window start, which can lie before the first stored arrival: with a start of
  // 10 and a first arrival of 12, 10 and 11 are reported as not received. The reference time comes
  // from that first arrival.
  packet_.SetBase(static_cast<uint16_t>(windowStart_ & 0xFFFF), it->second * 1000);
  packet_.SetFeedbackCount(feedbackCounter_++);
  for (; it != arrivals_.end(); ++it) {
    // When the packet is full or a delta does not fit, the remaining arrivals wait for the next
    // call, which starts at the unchanged windowStart_.
    if (!packet_.AddReceivedPacket(static_cast<uint16_t>(it->first & 0xFFFF), it->second * 1000))
      break;
    // One past the last reported number, so the next feedback continues without overlap and shows
    // losses in between.
    windowStart_ = it->first + 1;
    covered_ = true;
  }
  return packet_.Serialize(buffer, position, capacity);
}

}  // namespace bitrate_controller
