// KCP ARQ engine: messages are cut into numbered segments, each segment is
// acknowledged by the peer (cumulatively through "una" and selectively by
// ACK segments) and retransmitted on time-out or when later segments were
// acknowledged before it. Segments come from a free list so that steady
// traffic allocates nothing.
#include "sessionmanager/kcp.h"

#include <cstring>
#include <new>

#include "framework/lebytes.h"

namespace WNET_NETWORK {

namespace {

constexpr uint32_t kRtoMax = 60000;
constexpr uint32_t kRtoNoDelayMin = 30;
constexpr uint32_t kRtoNormalMin = 100;
constexpr uint32_t kAskSend = 1;  // we must ask the peer for its window
constexpr uint32_t kAskTell = 2;  // we must tell the peer our window
constexpr uint32_t kProbeInit = 7000;
constexpr uint32_t kProbeLimit = 120000;
constexpr uint32_t kThreshMin = 2;
// Counts sn/ts pairs. The list holds two values per pair, so it is compared against twice this
// number.
constexpr uint32_t kMaxAcksKept = 1024;

// Sequence numbers and millisecond clocks wrap at 2^32, so order is judged by the signed
// difference: Diff(2, 0xFFFFFFFF) is 3, meaning 2 is the later one. It holds while the two lie
// less than 2^31 apart.
inline int32_t Diff(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }

inline uint8_t* Put8(uint8_t* p, uint32_t v) {
  *p = static_cast<uint8_t>(v);
  return p + 1;
}
// Segment heads are written field after field: each writer answers the
// position after its field.
inline uint8_t* Put16(uint8_t* p, uint32_t v) {
  WBASELIB::PutLe16(p, v);
  return p + 2;
}
inline uint8_t* Put32(uint8_t* p, uint32_t v) {
  WBASELIB::PutLe32(p, v);
  return p + 4;
}
using WBASELIB::GetLe16;
using WBASELIB::GetLe32;

}  // namespace

// The list is a ring through head, so an empty list points at itself and linking needs no null
// checks.
CKcp::List::List() {
  head.prev = head.next = &head;
}

// Leaves the list's count alone, because a segment does not know its list: the caller must
// decrement it.
void CKcp::List::Unlink(Segment* s) {
  s->prev->next = s->next;
  s->next->prev = s->prev;
  s->prev = s->next = s;
}

// The caller must increment the list's count. With &head as pos the segment becomes the first one.
void CKcp::List::InsertAfter(Segment* pos, Segment* s) {
  s->prev = pos;
  s->next = pos->next;
  pos->next->prev = s;
  pos->next = s;
}

CKcp::CKcp(uint32_t conv, void* user) : conv_(conv), user_(user) {
  ackList_.reserve(256);
  buffer_.resize((KCP_MTU + KCP_HEAD_SIZE) * 3);
}

// FreeList only moves segments to freeSegs_, so that list has to be emptied last.
CKcp::~CKcp() {
  FreeList(&sndQueue_);
  FreeList(&sndBuf_);
  FreeList(&rcvQueue_);
  FreeList(&rcvBuf_);
  while (!freeSegs_.Empty()) {
    Segment* s = freeSegs_.First();
    List::Unlink(s);
    --freeSegs_.count;
    delete s;
  }
}

// Reuses a free segment before allocating, and clears the head fields but not the payload, of
// which only the first len bytes count. Null when memory runs out.
CKcp::Segment* CKcp::NewSegment() {
  Segment* s;
  if (!freeSegs_.Empty()) {
    s = freeSegs_.First();
    List::Unlink(s);
    --freeSegs_.count;
  } else {
    s = new (std::nothrow) Segment;
    if (s == nullptr) return nullptr;
  }
  s->prev = s->next = s;
  s->conv = s->cmd = s->frg = s->wnd = s->ts = s->sn = s->una = s->len = 0;
  s->resendts = s->rto = s->fastack = s->xmit = 0;
  return s;
}

// The segment must already be unlinked from its list, since PushBack overwrites its links. The
// memory stays with this object until the destructor.
void CKcp::FreeSegment(Segment* s) {
  freeSegs_.PushBack(s);
}

void CKcp::FreeList(List* list) {
  while (!list->Empty()) {
    Segment* s = list->First();
    List::Unlink(s);
    --list->count;
    FreeSegment(s);
  }
}

void CKcp::SetWndSize(int sendWnd, int recvWnd) {
  if (sendWnd > 0) sndWnd_ = static_cast<uint32_t>(sendWnd);
  // Never below the default receive window: a full message must fit.
  if (recvWnd > 0) rcvWnd_ = static_cast<uint32_t>(recvWnd) > KCP_WINDOW ? static_cast<uint32_t>(recvWnd) : KCP_WINDOW;
}

// A negative argument leaves its setting unchanged. Switching nodelay also overwrites rxMinRto_,
// so a custom minimum has to be set after this call.
void CKcp::SetNoDelay(int nodelay, int intervalMs, int resend, int noCwnd) {
  if (nodelay >= 0) {
    nodelay_ = static_cast<uint32_t>(nodelay);
    rxMinRto_ = nodelay_ ? kRtoNoDelayMin : kRtoNormalMin;
  }
  if (intervalMs >= 0) {
    if (intervalMs > 5000) intervalMs = 5000;
    if (intervalMs < 10) intervalMs = 10;
    interval_ = static_cast<uint32_t>(intervalMs);
  }
  if (resend >= 0) fastResend_ = static_cast<uint32_t>(resend);
  if (noCwnd >= 0) noCwnd_ = static_cast<uint32_t>(noCwnd);
}

// Answers 0, -1 when the queue is at its cap, or -2 for a message that cannot be queued. The data
// is copied but not sent: a later Flush does that. The cap is tested before cutting, so one
// message may carry the queue past it.
int CKcp::Send(const uint8_t* data, uint32_t len) {
  if (sndQueue_.count >= KCP_SEND_QUEUE_CAP) return -1;
  if (data == nullptr && len != 0) return -2;
  if (maxMessage_ != 0 && len > maxMessage_) return -2;
  // An empty message is one empty segment, as the protocol allows.
  uint32_t count = len == 0 ? 1 : (len + mss_ - 1) / mss_;
  if (count > KCP_MAX_FRAGMENTS) return -2;
  // Take every segment first so that a failure leaves nothing half-queued.
  Segment* segs[KCP_MAX_FRAGMENTS];
  for (uint32_t i = 0; i < count; ++i) {
    segs[i] = NewSegment();
    if (segs[i] == nullptr) {
      for (uint32_t j = 0; j < i; ++j) FreeSegment(segs[j]);
      return -2;
    }
  }
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Segment* s = segs[i];
    uint32_t size = len - offset > mss_ ? mss_ : len - offset;
    if (size > 0) std::memcpy(s->data, data + offset, size);
    s->len = size;
    // frg tells how many fragments still follow: with an mss_ of 1000, 2500 bytes become 1000,
    // 1000 and 500 bytes with frg 2, 1 and 0. The receiver finds the end of the message by frg 0.
    s->frg = count - i - 1;
    offset += size;
    sndQueue_.PushBack(s);
  }
  // Counts bytes queued as well as in flight; RemoveAcked takes them off again.
  unackedBytes_ += len;
  return 0;
}

// Size of the first message in the receive queue, or -1 while some of it is still to come. The
// first fragment's frg plus one is the number of segments needed.
int CKcp::PeekSize() const {
  if (rcvQueue_.Empty()) return -1;
  const Segment* s = rcvQueue_.First();
  if (s->frg == 0) return static_cast<int>(s->len);
  if (rcvQueue_.count < s->frg + 1) return -1;
  int length = 0;
  for (const Segment* p = s; p != &rcvQueue_.head; p = p->next) {
    length += static_cast<int>(p->len);
    if (p->frg == 0) break;
  }
  return length;
}

// Frees the head message up to its frg 0 segment. When the queue runs empty first, discarding_
// stays set and the next Recv goes on. Answers whether the queue was full before, as the peer may
// then have been told of a zero window.
bool CKcp::DiscardHeadFragments() {
  const bool wasFull = rcvQueue_.count >= rcvWnd_;
  while (discarding_ && !rcvQueue_.Empty()) {
    Segment* s = rcvQueue_.First();
    if (s->frg == 0) discarding_ = false;
    List::Unlink(s);
    --rcvQueue_.count;
    FreeSegment(s);
  }
  MoveReadyToQueue();
  return wasFull;
}

bool CKcp::HeadUndeliverable() const {
  if (rcvQueue_.Empty()) return false;
  const Segment* s = rcvQueue_.First();
  // The queue holds at most a window of segments, so a message of more
  // fragments never completes in it.
  if (s->frg + 1 > rcvWnd_) return true;
  if (maxMessage_ == 0) return false;
  uint64_t length = 0;
  // Sums the fragments that have arrived so far, so an oversized message is recognised before its
  // last fragment comes.
  for (const Segment* p = s; p != &rcvQueue_.head; p = p->next) {
    length += p->len;
    if (length > maxMessage_) return true;
    if (p->frg == 0) break;
  }
  return false;
}

// Takes one whole message and answers its length. -1 means none is complete, and -3 that the
// buffer is null or too small, in which case the message stays queued. KCP_RECV_DROPPED is
// reported once per dropped message; another may be ready behind it, so the caller can call again.
int CKcp::Recv(uint8_t* buffer, uint32_t capacity) {
  // A message that can never be taken would block the queue for good (and,
  // once the queue is full, close the window): drop it, fragment by fragment
  // as they arrive, and go on with the next.
  bool reopened = false;
  if (discarding_) reopened = DiscardHeadFragments();
  if (!discarding_ && HeadUndeliverable()) {
    discarding_ = true;
    ++droppedMessages_;
    reopened = DiscardHeadFragments() || reopened;
    if (reopened && rcvQueue_.count < rcvWnd_) probe_ |= kAskTell;
    return KCP_RECV_DROPPED;
  }
  if (reopened && rcvQueue_.count < rcvWnd_) probe_ |= kAskTell;
  int peek = PeekSize();
  if (peek < 0) return -1;
  if (buffer == nullptr || static_cast<uint32_t>(peek) > capacity) return -3;
  bool recover = rcvQueue_.count >= rcvWnd_;
  uint32_t copied = 0;
  while (!rcvQueue_.Empty()) {
    Segment* s = rcvQueue_.First();
    std::memcpy(buffer + copied, s->data, s->len);
    copied += s->len;
    uint32_t frg = s->frg;
    List::Unlink(s);
    --rcvQueue_.count;
    FreeSegment(s);
    if (frg == 0) break;
  }
  // Segments that were waiting for room in the receive queue move on.
  MoveReadyToQueue();
  // The window re-opened: tell the peer, which may have stopped sending.
  if (recover && rcvQueue_.count < rcvWnd_) probe_ |= kAskTell;
  return static_cast<int>(copied);
}

// Smooths the round trip time and its deviation and derives the timeout. With rxSrtt_ 100,
// rxRttVal_ 50 and a sample of 180, the deviation becomes (150 + 80) / 4 = 57, the average (700 +
// 180) / 8 = 110 and the timeout 110 + 4 * 57 = 338, given an interval_ below 228.
void CKcp::UpdateAck(int32_t rtt) {
  // The sample comes from the time stamp the peer echoes, so it may be as
  // large as 2^31 - 1: the estimates are worked out in 64 bits (each stays
  // within its operands' range) and only the timeout is capped.
  if (rxSrtt_ == 0) {
    rxSrtt_ = rtt;
    rxRttVal_ = rtt / 2;
  } else {
    int64_t delta = int64_t{rtt} - rxSrtt_;
    if (delta < 0) delta = -delta;
    rxRttVal_ = static_cast<int32_t>((3 * int64_t{rxRttVal_} + delta) / 4);
    rxSrtt_ = static_cast<int32_t>((7 * int64_t{rxSrtt_} + rtt) / 8);
    // Zero stands for "no sample yet", so a running average must not fall to it.
    if (rxSrtt_ < 1) rxSrtt_ = 1;
  }
  const uint64_t var = 4 * static_cast<uint64_t>(rxRttVal_);
  uint64_t rto = static_cast<uint64_t>(rxSrtt_) + (interval_ > var ? interval_ : var);
  if (rto < rxMinRto_) rto = rxMinRto_;
  if (rto > kRtoMax) rto = kRtoMax;
  rxRto_ = static_cast<uint32_t>(rto);
}

// sndUna_ is the oldest unacknowledged number, or sndNxt_ when nothing is in flight. It must be
// renewed after segments leave sndBuf_, because the send window and the range checks on ACKs start
// from it.
void CKcp::ShrinkBuf() {
  sndUna_ = sndBuf_.Empty() ? sndNxt_ : sndBuf_.First()->sn;
}

void CKcp::RemoveAcked(Segment* s) {
  List::Unlink(s);
  --sndBuf_.count;
  unackedBytes_ = unackedBytes_ >= s->len ? unackedBytes_ - s->len : 0;
  FreeSegment(s);
}

// Removes the single segment an ACK names. Numbers outside sndUna_ to sndNxt_ - 1 are stale or
// were never sent. sndBuf_ is in ascending order, so the search ends at the first larger number.
void CKcp::ParseAck(uint32_t sn) {
  if (Diff(sn, sndUna_) < 0 || Diff(sn, sndNxt_) >= 0) return;
  for (Segment* s = sndBuf_.First(); s != &sndBuf_.head; s = s->next) {
    if (sn == s->sn) {
      RemoveAcked(s);
      // The segment now belongs to the free list, so its next pointer must not be followed.
      break;
    }
    if (Diff(sn, s->sn) < 0) break;
  }
}

// una is the next number the peer expects, so everything before it has arrived: una 7 removes 5
// and 6 and keeps 7.
void CKcp::ParseUna(uint32_t una) {
  while (!sndBuf_.Empty()) {
    Segment* s = sndBuf_.First();
    if (Diff(una, s->sn) <= 0) break;
    RemoveAcked(s);
  }
}

// Counts, for each segment older than sn, that a later one was acknowledged first. Input calls it
// once with its highest ACK, so ACKs 5 and 6 in one datagram add 1 to segment 3, not 2.
void CKcp::ParseFastAck(uint32_t sn) {
  if (Diff(sn, sndUna_) < 0 || Diff(sn, sndNxt_) >= 0) return;
  for (Segment* s = sndBuf_.First(); s != &sndBuf_.head; s = s->next) {
    if (Diff(sn, s->sn) < 0) break;
    if (sn != s->sn) ++s->fastack;
  }
}

// Moves segments on while they are consecutive and the queue has room. rcvNxt_ advances here
// alone, so the una we send covers just what reached the queue. With 6 and 7 waiting, the arrival
// of 5 releases all three.
void CKcp::MoveReadyToQueue() {
  while (!rcvBuf_.Empty()) {
    Segment* s = rcvBuf_.First();
    if (s->sn != rcvNxt_ || rcvQueue_.count >= rcvWnd_) break;
    List::Unlink(s);
    --rcvBuf_.count;
    rcvQueue_.PushBack(s);
    ++rcvNxt_;
  }
}

// Takes over the segment: it is either stored or freed, and the caller must not touch it
// afterwards.
void CKcp::ParseData(Segment* seg) {
  uint32_t sn = seg->sn;
  if (Diff(sn, rcvNxt_ + rcvWnd_) >= 0 || Diff(sn, rcvNxt_) < 0) {
    FreeSegment(seg);
    return;
  }
  // Insert in sequence order, searching from the newest; drop duplicates.
  Segment* pos = rcvBuf_.Last();
  bool repeat = false;
  for (; pos != &rcvBuf_.head; pos = pos->prev) {
    if (pos->sn == sn) {
      repeat = true;
      break;
    }
    if (Diff(sn, pos->sn) > 0) break;
  }
  if (repeat) {
    FreeSegment(seg);
  } else {
    // When no smaller number was found, pos is the list head and the segment goes to the front.
    List::InsertAfter(pos, seg);
    ++rcvBuf_.count;
  }
  MoveReadyToQueue();
}

// Reads every segment in a datagram. A bad one ends the loop with a negative result, but the
// segments before it have already taken effect. Fewer trailing bytes than a head are ignored.
int CKcp::Input(const uint8_t* data, uint32_t size) {
  if (data == nullptr || size < KCP_HEAD_SIZE) return -1;
  uint32_t prevUna = sndUna_;
  bool haveMaxAck = false;
  uint32_t maxAck = 0;
  int result = 0;
  while (size >= KCP_HEAD_SIZE) {
    uint32_t conv = GetLe32(data);
    if (conv != conv_) {
      result = -1;
      break;
    }
    uint32_t cmd = data[4];
    uint32_t frg = data[5];
    uint32_t wnd = GetLe16(data + 6);
    uint32_t ts = GetLe32(data + 8);
    uint32_t sn = GetLe32(data + 12);
    uint32_t una = GetLe32(data + 16);
    uint32_t len = GetLe32(data + 20);
    data += KCP_HEAD_SIZE;
    size -= KCP_HEAD_SIZE;
    // Checked before any payload is touched: the copy below reads len bytes from the datagram into
    // a segment.
    if (size < len || len > mss_) {
      result = -2;
      break;
    }
    if (cmd != KCP_CMD_PUSH && cmd != KCP_CMD_ACK && cmd != KCP_CMD_WASK && cmd != KCP_CMD_WINS) {
      result = -3;
      break;
    }
    // Each kind of segment carries the peer's window and una, so data and probes acknowledge too.
    rmtWnd_ = wnd;
    ParseUna(una);
    ShrinkBuf();
    if (cmd == KCP_CMD_ACK) {
      // ts is our own send time echoed back. current_ dates from the last Update, so the sample is
      // no finer than the pace of those calls.
      if (Diff(current_, ts) >= 0) UpdateAck(Diff(current_, ts));
      ParseAck(sn);
      ShrinkBuf();
      if (!haveMaxAck || Diff(sn, maxAck) > 0) {
        haveMaxAck = true;
        maxAck = sn;
      }
    } else if (cmd == KCP_CMD_PUSH) {
      if (Diff(sn, rcvNxt_ + rcvWnd_) < 0) {
        // Acknowledge even a duplicate: our earlier ACK may have been lost.
        if (ackList_.size() < kMaxAcksKept * 2) {
          ackList_.push_back(sn);
          ackList_.push_back(ts);
        }
        // Numbers below rcvNxt_ were delivered already: they are acknowledged again but not
        // stored. Numbers beyond the window get no ACK, so the peer keeps them for resending.
        if (Diff(sn, rcvNxt_) >= 0) {
          Segment* s = NewSegment();
          if (s != nullptr) {
            s->conv = conv;
            s->cmd = cmd;
            s->frg = frg;
            s->wnd = wnd;
            s->ts = ts;
            s->sn = sn;
            s->una = una;
            s->len = len;
            if (len > 0) std::memcpy(s->data, data, len);
            ParseData(s);
          }
        }
      }
    } else if (cmd == KCP_CMD_WASK) {
      probe_ |= kAskTell;
    }
    data += len;
    size -= len;
  }
  if (haveMaxAck) ParseFastAck(maxAck);
  // Congestion window growth (only consulted when the window is on).
  if (Diff(sndUna_, prevUna) > 0 && cwnd_ < rmtWnd_) {
    uint32_t mss = mss_;
    if (cwnd_ < ssthresh_) {
      ++cwnd_;
      incr_ += mss;
    } else {
      if (incr_ < mss) incr_ = mss;
      // Past ssthresh_ growth slows down. With mss 1000 and incr_ 4000 this adds 250 + 62, and
      // cwnd_ moves only once incr_ reaches (cwnd_ + 1) * mss.
      incr_ += (mss * mss) / incr_ + (mss / 16);
      if ((cwnd_ + 1) * mss <= incr_) cwnd_ = (incr_ + mss - 1) / (mss > 0 ? mss : 1);
    }
    if (cwnd_ > rmtWnd_) {
      cwnd_ = rmtWnd_;
      incr_ = rmtWnd_ * mss;
    }
  }
  return result;
}

uint32_t CKcp::WndUnused() const {
  return rcvQueue_.count < rcvWnd_ ? rcvWnd_ - rcvQueue_.count : 0;
}

// Writes the head only, without payload. The order and widths must match the offsets Input reads:
// conv 0, cmd 4, frg 5, wnd 6, ts 8, sn 12, una 16, len 20.
uint8_t* CKcp::Encode(uint8_t* p, const Segment& s) const {
  p = Put32(p, s.conv);
  p = Put8(p, s.cmd);
  p = Put8(p, s.frg);
  p = Put16(p, s.wnd);
  p = Put32(p, s.ts);
  p = Put32(p, s.sn);
  p = Put32(p, s.una);
  p = Put32(p, s.len);
  return p;
}

void CKcp::Emit(int len) {
  if (len > 0 && output_ != nullptr) output_(reinterpret_cast<const char*>(buffer_.data()), len, this, user_);
}

// Sends ACKs, then window probes, then data, packed together into datagrams of at most mtu_ bytes.
// Does nothing before the first Update, which supplies the clock.
void CKcp::Flush() {
  if (!updated_) return;
  uint32_t current = current_;
  uint8_t* base = buffer_.data();
  uint8_t* p = base;
  Segment seg;
  seg.conv = conv_;
  seg.cmd = KCP_CMD_ACK;
  seg.frg = 0;
  seg.wnd = WndUnused();
  seg.una = rcvNxt_;
  seg.len = 0;
  seg.sn = 0;
  seg.ts = 0;

  // Must run before each write: it sends what is collected if the next piece would not fit. With
  // an mtu_ of 1400 and 1390 bytes pending, a 24-byte head starts a new datagram.
  auto room = [&](uint32_t need) {
    if (static_cast<uint32_t>(p - base) + need > mtu_) {
      Emit(static_cast<int>(p - base));
      p = base;
    }
  };

  for (size_t i = 0; i + 1 < ackList_.size(); i += 2) {
    room(KCP_HEAD_SIZE);
    seg.sn = ackList_[i];
    seg.ts = ackList_[i + 1];
    p = Encode(p, seg);
  }
  ackList_.clear();

  // The peer's window is closed: probe it now and then.
  if (rmtWnd_ == 0) {
    // The first sight of a closed window only starts the timer. The first probe goes out 7000 ms
    // later, the next after 10500, then 15750, up to kProbeLimit.
    if (probeWait_ == 0) {
      probeWait_ = kProbeInit;
      tsProbe_ = current + probeWait_;
    } else if (Diff(current, tsProbe_) >= 0) {
      if (probeWait_ < kProbeInit) probeWait_ = kProbeInit;
      probeWait_ += probeWait_ / 2;
      if (probeWait_ > kProbeLimit) probeWait_ = kProbeLimit;
      tsProbe_ = current + probeWait_;
      probe_ |= kAskSend;
    }
  } else {
    tsProbe_ = 0;
    probeWait_ = 0;
  }
  // Probes may still carry the sn and ts of the last ACK; Input does not use those fields for
  // them.
  if (probe_ & kAskSend) {
    seg.cmd = KCP_CMD_WASK;
    room(KCP_HEAD_SIZE);
    p = Encode(p, seg);
  }
  if (probe_ & kAskTell) {
    seg.cmd = KCP_CMD_WINS;
    room(KCP_HEAD_SIZE);
    p = Encode(p, seg);
  }
  probe_ = 0;

  uint32_t cwnd = sndWnd_ < rmtWnd_ ? sndWnd_ : rmtWnd_;
  if (!noCwnd_ && cwnd_ < cwnd) cwnd = cwnd_;

  // Move messages from the queue into the window.
  while (Diff(sndNxt_, sndUna_ + cwnd) < 0 && !sndQueue_.Empty()) {
    // Numbers are given only on entering the window: with sndUna_ 10 and cwnd 4, segments 10 to 13
    // may be in flight. A closed peer window keeps new data queued, while segments already in
    // sndBuf_ are still resent below.
    Segment* s = sndQueue_.First();
    List::Unlink(s);
    --sndQueue_.count;
    sndBuf_.PushBack(s);
    s->conv = conv_;
    s->cmd = KCP_CMD_PUSH;
    s->wnd = seg.wnd;
    s->ts = current;
    s->sn = sndNxt_++;
    s->una = rcvNxt_;
    s->resendts = current;
    s->rto = rxRto_;
    s->fastack = 0;
    // Zero marks a segment as never sent, so the loop below sends it in this same Flush.
    s->xmit = 0;
  }

  uint32_t resent = fastResend_ > 0 ? fastResend_ : 0xFFFFFFFFu;
  uint32_t rtomin = nodelay_ == 0 ? (rxRto_ >> 3) : 0;
  bool change = false;
  bool lost = false;
  for (Segment* s = sndBuf_.First(); s != &sndBuf_.head; s = s->next) {
    bool needSend = false;
    if (s->xmit == 0) {
      needSend = true;
      s->xmit++;
      s->rto = rxRto_;
      s->resendts = current + s->rto + rtomin;
    } else if (Diff(current, s->resendts) >= 0) {
      needSend = true;
      s->xmit++;
      xmit_++;
      // Without nodelay the timeout at least doubles each time. With nodelay 1 it grows by half of
      // itself, 100 to 150 to 225; from 2 on it grows by half of rxRto_.
      if (nodelay_ == 0) {
        s->rto += s->rto > rxRto_ ? s->rto : rxRto_;
      } else {
        uint32_t step = nodelay_ < 2 ? s->rto : rxRto_;
        s->rto += step / 2;
      }
      if (s->rto > kRtoMax) s->rto = kRtoMax;
      s->resendts = current + s->rto;
      lost = true;
    } else if (s->fastack >= resent) {
      // Enough later segments were acknowledged to presume this one lost, so it goes out before
      // its timeout, which is not raised.
      needSend = true;
      s->xmit++;
      s->fastack = 0;
      s->resendts = current + s->rto;
      change = true;
    }
    if (needSend) {
      // Stamped anew on each transmission, so the echoed ts measures the latest one, and the peer
      // gets our current window and una.
      s->ts = current;
      s->wnd = seg.wnd;
      s->una = rcvNxt_;
      room(KCP_HEAD_SIZE + s->len);
      p = Encode(p, *s);
      if (s->len > 0) {
        std::memcpy(p, s->data, s->len);
        p += s->len;
      }
      // Only marks the link as dead; the segment is still sent.
      if (s->xmit >= deadLink_) state_ = 0xFFFFFFFFu;
    }
  }
  if (p > base) Emit(static_cast<int>(p - base));

  if (change) {
    uint32_t inflight = sndNxt_ - sndUna_;
    ssthresh_ = inflight / 2;
    if (ssthresh_ < kThreshMin) ssthresh_ = kThreshMin;
    cwnd_ = ssthresh_ + resent;
    incr_ = cwnd_ * mss_;
  }
  if (lost) {
    // Comes after the fast-resend case on purpose of order: when both happen in one Flush, the
    // timeout's stronger cut to one segment is what remains.
    ssthresh_ = cwnd / 2;
    if (ssthresh_ < kThreshMin) ssthresh_ = kThreshMin;
    cwnd_ = 1;
    incr_ = mss_;
  }
  if (cwnd_ < 1) {
    cwnd_ = 1;
    incr_ = mss_;
  }
}

// Call it regularly with the millisecond clock; it flushes when interval_ has passed. A jump of
// ten seconds or more either way restarts the schedule at the current time.
void CKcp::Update(uint32_t current) {
  current_ = current;
  if (!updated_) {
    updated_ = 1;
    tsFlush_ = current;
  }
  int32_t slap = Diff(current, tsFlush_);
  if (slap >= 10000 || slap < -10000) {
    tsFlush_ = current;
    slap = 0;
  }
  if (slap >= 0) {
    tsFlush_ += interval_;
    // After a long pause the schedule restarts from now instead of catching up flush by flush:
    // with interval 10, due time 100 and current 135, the next flush is at 145.
    if (Diff(current, tsFlush_) >= 0) tsFlush_ = current + interval_;
    Flush();
  }
}

// Tells when Update should next be called, without changing anything: at once if a flush or a
// resend is due, else at the nearer of the two, but no further than interval_ away.
uint32_t CKcp::Check(uint32_t current) const {
  if (!updated_) return current;
  uint32_t tsFlush = tsFlush_;
  if (Diff(current, tsFlush) >= 10000 || Diff(current, tsFlush) < -10000) tsFlush = current;
  if (Diff(current, tsFlush) >= 0) return current;
  int32_t tmFlush = Diff(tsFlush, current);
  int32_t tmPacket = 0x7FFFFFFF;
  for (const Segment* s = sndBuf_.First(); s != &sndBuf_.head; s = s->next) {
    int32_t diff = Diff(s->resendts, current);
    if (diff <= 0) return current;
    if (diff < tmPacket) tmPacket = diff;
  }
  int32_t minimal = tmPacket < tmFlush ? tmPacket : tmFlush;
  if (minimal >= static_cast<int32_t>(interval_)) minimal = static_cast<int32_t>(interval_);
  return current + static_cast<uint32_t>(minimal);
}

// Milliseconds from now until next, negative when next has passed. With next 5 and now 4294967291
// the plain difference is hugely negative, and the 32-bit one gives the true 10.
int64_t KcpTimeDiff(uint32_t next, uint32_t now) {
  int64_t d = static_cast<int64_t>(next) - static_cast<int64_t>(now);
  if (d > 999999 || d < -999999) {
    // The 32-bit clock wrapped between the two values: the order is reversed.
    return static_cast<int64_t>(static_cast<int32_t>(next - now));
  }
  return d;
}

// The caller owns the result, which is null when memory runs out. Input rejects any other
// conversation number, so both ends must use KCP_CONVERSATION.
CKcp* CreateSessionKcp(void* user, KcpOutputFn output, uint32_t now) {
  CKcp* kcp = new (std::nothrow) CKcp(KCP_CONVERSATION, user);
  if (kcp == nullptr) return nullptr;
  kcp->SetOutput(output);
  kcp->SetWndSize(KCP_WINDOW, KCP_WINDOW);
  // Has to come before the minimum timeout and fast resend setters, because it writes both values
  // itself.
  kcp->SetNoDelay(1, KCP_INTERVAL_MS, 2, 1);
  kcp->SetMinRto(KCP_MIN_RTO_MS);
  kcp->SetFastResend(1);
  kcp->SetMaxMessage(KCP_MAX_MESSAGE);
  // Starts the clock; until the first Update, Flush sends nothing.
  kcp->Update(now);
  return kcp;
}

}  // namespace WNET_NETWORK
