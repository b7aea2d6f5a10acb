#include "avqostransfer/framepacker.h"

#include <algorithm>
#include <cstring>

#include "avqostransfer/qoslog.h"
#include "framework/lebytes.h"

namespace avqos_transfer {
using WBASELIB::GetLe16;
using WBASELIB::GetLe32;
using WBASELIB::PutLe16;
using WBASELIB::PutLe32;

namespace {

inline bool IsStart(uint8_t type) { return type == kSegKeyStart || type == kSegDeltaStart; }

// A pending packet keeps at least this many bytes free, so that the next
// sample's start head and at least one of its bytes fit.
constexpr uint32_t kMinFree = kSegStartHeadLen + 1;

}  // namespace

// ---------------------------------------------------------------- packer

CFramePacker::CFramePacker(IFramePacketCallback* callback, int streamId)
    : callback_(callback),
      streamId_(streamId),
      buffer_(new uint8_t[kMaxFrameLen]()),
      scratch_(new uint8_t[kMaxFrameLen]()) {}

CFramePacker::~CFramePacker() = default;

void CFramePacker::SetCallback(IFramePacketCallback* callback) {
  WBASELIB::WAutoLock al(&lock_);
  callback_ = callback;
}

void CFramePacker::SetStreamId(int streamId) {
  WBASELIB::WAutoLock al(&lock_);
  streamId_ = streamId;
}

bool CFramePacker::SetFrameLen(uint32_t length) {
  WBASELIB::WAutoLock al(&lock_);
  if (length > kMaxFrameLen) {
    QOS_LOG(2, "ERR:CFramePacker::SetFrameLen stmid[%d] len[%d] over %d.\n", streamId_,
            static_cast<int>(length), static_cast<int>(kMaxFrameLen));
    return false;
  }
  // Below this a continuation could carry no byte and packing would not end.
  if (length < kMinFrameLen) {
    QOS_LOG(2, "ERR:CFramePacker::SetFrameLen stmid[%d] len[%d] under %d.\n", streamId_,
            static_cast<int>(length), static_cast<int>(kMinFrameLen));
    return false;
  }
  frameLen_ = length;
  return true;
}

uint32_t CFramePacker::GetFrameLen() {
  WBASELIB::WAutoLock al(&lock_);
  return frameLen_;
}

uint32_t CFramePacker::PendingBytes() {
  WBASELIB::WAutoLock al(&lock_);
  return used_;
}

void CFramePacker::Flush() {
  uint8_t* p = buffer_.get();
  if (used_ < frameLen_) {
    const uint32_t rest = frameLen_ - used_;
    // Zeroed so that no bytes of earlier packets go out again.
    std::memset(p + used_, 0, rest);
    p[used_] = kSegPadding;
    if (rest >= 4) PutLe16(p + used_ + 2, rest);
  }
  callback_->OnFramePacket(p, frameLen_);
  used_ = 0;
}

// Re-lays the pending segments (cut for a larger frame length) into packets
// of the current frame length. Segments are kept whole where they end more
// than 8 bytes before the packet end; one that reaches the end is cut there
// and its rest goes on as a continuation; continuation indexes are
// renumbered so that each sample's indexes stay consecutive.
void CFramePacker::Recut() {
  const uint32_t frameLen = frameLen_;
  const uint32_t n = used_;
  uint8_t* out = buffer_.get();
  std::memcpy(scratch_.get(), out, n);
  const uint8_t* in = scratch_.get();
  used_ = 0;

  uint32_t pos = 0;
  uint8_t running = 0;
  bool first = true;
  while (pos + kSegContHeadLen <= n) {
    const uint8_t type = in[pos];
    if (!IsStart(type) && type != kSegContinuation) break;
    const uint32_t head = IsStart(type) ? kSegStartHeadLen : kSegContHeadLen;
    const uint32_t segLen = GetLe16(in + pos + 2);
    if (segLen < head || pos + segLen > n) break;

    uint8_t curType = type;
    if (IsStart(type) || first) {
      running = in[pos + 1];
    } else {
      running = static_cast<uint8_t>(running + 1);
    }
    first = false;
    const uint32_t total = IsStart(type) ? GetLe32(in + pos + 4) : 0;
    const uint8_t* payload = in + pos + head;
    uint32_t left = segLen - head;

    for (;;) {
      const uint32_t h = IsStart(curType) ? kSegStartHeadLen : kSegContHeadLen;
      const uint32_t whole = h + left;
      const uint32_t room = frameLen - used_;
      uint32_t cut;
      if (whole + 8 < room) {
        cut = whole;  // ends more than 8 bytes before the packet end
      } else if (whole >= room) {
        cut = room;  // reaches the end: cut there (room ≥ 9, so it carries a byte)
      } else if (room - 8 > h) {
        cut = room - 8;  // ends within the last 8 bytes: those become padding
      } else {
        cut = whole;  // too short to cut: keep whole and close the packet
      }
      uint8_t* p = out + used_;
      p[0] = curType;
      p[1] = running;
      if (IsStart(curType)) PutLe32(p + 4, total);
      PutLe16(p + 2, cut);
      std::memcpy(p + h, payload, cut - h);
      used_ += cut;
      payload += cut - h;
      left -= cut - h;
      if (cut == whole && whole + 8 < room) break;  // the packet stays open
      Flush();
      if (left == 0) break;
      curType = kSegContinuation;
      running = static_cast<uint8_t>(running + 1);
    }
    pos += segLen;
  }
}

bool CFramePacker::WriteSample(bool keyFrame, const uint8_t* data, uint32_t length) {
  WBASELIB::WAutoLock al(&lock_);
  return Pack(keyFrame, data, length, false);
}

bool CFramePacker::WriteSampleAndFlush(bool keyFrame, const uint8_t* data, uint32_t length) {
  WBASELIB::WAutoLock al(&lock_);
  if (!Pack(keyFrame, data, length, true)) return false;
  if (used_ != 0) Flush();
  return true;
}

bool CFramePacker::Pack(bool keyFrame, const uint8_t* data, uint32_t length, bool closing) {
  if (frameLen_ == 0 || !callback_ || !data || length == 0) {
    QOS_LOG(2, "ERR:CFramePacker::WriteSample stmid[%d] args[%d %p %d]\t\t\t    err.\n", streamId_,
            static_cast<int>(frameLen_), static_cast<const void*>(callback_),
            static_cast<int>(length));
    return false;
  }
  const uint32_t frameLen = frameLen_;
  if (used_ + kSegStartHeadLen >= frameLen) Recut();

  uint8_t* buf = buffer_.get();
  // A start segment never completes its sample while the packet stays open
  // for the next one: at least the last byte goes into a continuation. A
  // packet that leaves with the sample needs no such room, and the sample
  // may end anywhere in it.
  uint32_t segLen;
  if (static_cast<uint64_t>(used_) + kSegStartHeadLen + length > frameLen) {
    segLen = frameLen - used_;
  } else {
    segLen = length + kSegStartHeadLen - (closing ? 0 : 1);
  }
  uint8_t* p = buf + used_;
  p[0] = keyFrame ? kSegKeyStart : kSegDeltaStart;
  p[1] = 0;
  PutLe16(p + 2, segLen);
  PutLe32(p + 4, length);
  uint32_t off = segLen - kSegStartHeadLen;
  std::memcpy(p + kSegStartHeadLen, data, off);
  used_ += segLen;

  for (uint32_t i = 1; off < length; ++i) {
    Flush();
    if ((i & 0xFF) == 0xFF) {
      QOS_LOG(2, "ERR:CFramePacker::WriteSample stmid[%d] Frame Too Big!\n", streamId_);
    }
    const uint32_t remaining = length - off;
    uint32_t seg;
    if (remaining + kSegContHeadLen <= frameLen) {
      seg = remaining + kSegContHeadLen;
      // Keep room for the next start head: the last byte moves on.
      if (!closing && frameLen - seg <= 8) seg -= 1;
    } else {
      seg = frameLen;
    }
    buf[0] = kSegContinuation;
    buf[1] = static_cast<uint8_t>(i);
    PutLe16(buf + 2, seg);
    std::memcpy(buf + kSegContHeadLen, data + off, seg - kSegContHeadLen);
    off += seg - kSegContHeadLen;
    used_ = seg;
  }
  return true;
}

bool CFramePacker::FlushPending() {
  WBASELIB::WAutoLock al(&lock_);
  if (used_ == 0 || frameLen_ == 0 || !callback_) return false;
  // Pending bytes cut for a larger frame length are re-laid first so that
  // no byte is lost past the packet end.
  if (used_ + kSegStartHeadLen >= frameLen_) Recut();
  if (used_ == 0) return true;
  Flush();
  return true;
}

// ---------------------------------------------------------------- unpacker

CFrameUnPacket::CFrameUnPacket(IFrameUnPackCallback* callback, int streamId)
    : callback_(callback), streamId_(streamId) {
  EnsureBuffer(kInitialSampleBuffer);
}

CFrameUnPacket::~CFrameUnPacket() = default;

bool CFrameUnPacket::EnsureBuffer(uint32_t n) {
  if (capacity_ >= n) return true;
  const uint32_t size = (n + 256) & ~static_cast<uint32_t>(255);
  buffer_.reset();
  buffer_.reset(new uint8_t[size]);
  capacity_ = size;
  return true;
}

void CFrameUnPacket::MarkGap() {
  discard_ = true;
  ++errorCount_;
  total_ = 0;
  gathered_ = 0;
}

void CFrameUnPacket::WriteFrame(const uint8_t* data, uint32_t length) {
  if (!data) return;
  uint32_t n = length;
  const uint8_t* s = data;
  while (n > 4) {
    const uint8_t type = s[0];
    if (type == kSegPadding) break;
    const uint32_t segLen = GetLe16(s + 2);
    if (segLen <= 4 || segLen > n) {
      ++errorCount_;
      break;
    }
    if (type == kSegContinuation) {
      if (!discard_) {
        const uint32_t bytes = segLen - kSegContHeadLen;
        if (s[1] != static_cast<uint8_t>(lastIndex_ + 1) ||
            static_cast<uint64_t>(gathered_) + bytes > total_) {
          MarkGap();
        } else {
          std::memcpy(buffer_.get() + gathered_, s + kSegContHeadLen, bytes);
          gathered_ += bytes;
          lastIndex_ = s[1];
        }
      }
    } else if (IsStart(type)) {
      if (type == kSegDeltaStart && !discard_ && total_ != 0) MarkGap();
      if (segLen >= kSegStartHeadLen && (type == kSegKeyStart || !discard_)) {
        const uint32_t total = GetLe32(s + 4);
        const uint32_t bytes = segLen - kSegStartHeadLen;
        if (bytes > total) {
          QOS_LOG(2, "ERR:CFrameUnPacket::WriteFrame stmid[%d] bad err.seglen[%d-%d>%d] too big.\n",
                  streamId_, static_cast<int>(segLen), 8, static_cast<int>(total));
          // Its continuations must not be appended to an earlier sample.
          MarkGap();
          break;
        }
        if (total >= kMaxSampleLen) {
          QOS_LOG(2, "ERR:CFrameUnPacket::WriteFrame stmid[%d] sample len[%d] \t\t\t\t\t   too big.\n",
                  streamId_, static_cast<int>(total));
          MarkGap();
          break;
        }
        if (!EnsureBuffer(total)) {
          QOS_LOG(2, "ERR:CFrameUnPacket::WriteFrame stmid[%d] CheckBuffer fail.\n", streamId_);
          MarkGap();
          break;
        }
        total_ = total;
        type_ = type;
        lastIndex_ = s[1];
        discard_ = false;
        std::memcpy(buffer_.get(), s + kSegStartHeadLen, bytes);
        gathered_ = bytes;
      }
    }
    if (gathered_ > total_) {
      QOS_LOG(2, "ERR:CFrameUnPacket::WriteFrame stmid[%d] bad err, \t\t\t\t   over len[%d>%d].\n",
              streamId_, static_cast<int>(gathered_), static_cast<int>(total_));
    }
    if (total_ != 0 && total_ == gathered_) {
      const bool key = type_ == kSegKeyStart;
      const uint32_t total = total_;
      total_ = 0;
      gathered_ = 0;
      if (callback_) callback_->OnFrameUnPacked(key, buffer_.get(), total);
    }
    s += segLen;
    n -= segLen;
  }
}

}  // namespace avqos_transfer
