/*
 * Turns a stream of numbered source and repair units back into source frames, handed on in group
 * order through a callback. SetFECParam must succeed before Write accepts a unit. Write files each
 * unit into a sliding window of groups, OutputGroup emits what is in order or rebuilds a group
 * once k distinct units are held, and PushGroup moves the window on by one. m_lastPushed and the
 * slot base advance together there, and slot lookups and sequence checks rest on them. Write also
 * requests source frames missing from older groups; CheckNack repeats or gives up those requests,
 * and GetNackList hands the collected entries to the caller.
 */
#include "avqostransfer/fecdecoder.h"

#include <cstring>
#include <new>

#include "avqostransfer/qoslog.h"

namespace avqos_transfer {

namespace {
constexpr int kLogLevel = 2;
constexpr size_t kTimingCapacity = 2048;  // outstanding NACK timings kept at most
// Write raises no new requests once m_rtt reaches this value; CheckNack does not test it.
constexpr uint32_t kNackMaxRtt = 250;

// The mask also wraps negative results, so SeqAdd(0, -1) gives 1023.
inline uint16_t SeqAdd(int seq, int delta) {
  return static_cast<uint16_t>((seq + delta) & (kFecSeqnumCount - 1));
}
inline uint16_t SeqDiff(int a, int b) {  // (a - b) mod 1024
  return static_cast<uint16_t>((a - b) & (kFecSeqnumCount - 1));
}
// Wrap-aware order of millisecond keys (mod 2^32).
inline bool TimeBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
}  // namespace

WFecDecoder::WFecDecoder(IFecDecoderCallback* callback, uint32_t streamId)
    : m_callback(callback), m_streamId(streamId) {
  // The Group records live as long as the decoder and are recycled. Only their unit storage comes
  // and goes: InsertGroup allocates it and ReleaseAll drops it.
  for (auto& g : m_slots) g = std::make_unique<Group>();
  m_timing.reserve(kTimingCapacity);
  m_queue.resize(256);
}

WFecDecoder::~WFecDecoder() { ReleaseAll(); }

// Storage is dropped because its size depends on k and the frame length. The buf pointers in the
// frame entries are stale afterwards, which holds only because count is 0 and InsertGroup sets
// them again when it allocates. m_lastPushed is not touched here; SetFECParam resets it.
void WFecDecoder::ReleaseAll() {
  if (m_code) {
    wfec_free(m_code);
    m_code = nullptr;
  }
  for (auto& g : m_slots) {
    g->present = false;
    g->storage.reset();
    g->count = 0;
    g->nextIndex = 0;
    g->nackSent = false;
    g->time = 0;
  }
  m_slotBase = 0;
  for (auto& e : m_nackTable) e.active = false;
  m_nackTableCount = 0;
  m_timing.clear();
  m_queueHead = 0;
  m_queueCount = 0;
}

int WFecDecoder::SetFECParam(int k, int r, int maxr, int framelen) {
  if (r > kFecMaxR || r < 0 || k < 1 || k > kFecMaxK || maxr > kFecMaxR || maxr < r ||
      framelen < 1) {
    QOS_LOG(kLogLevel,
            "ERR:WFecDecoder::SetFECParam stmid[%d],invalid param,k[%d] r[%d] maxr[%d] framelen[%d].\n",
            m_streamId, k, r, maxr, framelen);
    return 0;
  }
  // r is left out of the comparison: the code is built for maxr, so a change of r alone keeps the
  // groups in progress.
  if (m_code && framelen == m_framelen && k == m_k && maxr == m_maxr) return 1;
  // Build the new code first so that a failure leaves the decoder as it was.
  wfec_code* code = wfec_new(k, k + maxr);
  if (!code) {
    QOS_LOG(kLogLevel, "ERR:WFecDecoder::SetFECParam stmid[%d],wfec_new failed,k[%d] r[%d].\n",
            m_streamId, k, r);
    return 0;
  }
  // Source frames held behind a gap go with the groups.
  m_droppedAtRestart = false;
  // Must run before ReleaseAll clears the counts and before m_k changes, since the old k tells
  // source frames from repair frames.
  for (auto& g : m_slots) {
    if (!g->present) continue;
    for (int i = 0; i < g->count; ++i)
      if (g->frames[i].subSeq < m_k && g->frames[i].subSeq >= g->nextIndex) m_droppedAtRestart = true;
  }
  ++m_restarts;
  ReleaseAll();
  m_code = code;
  m_k = k;
  m_n = k + maxr;
  m_maxr = maxr;
  m_framelen = framelen;
  m_lost = 0;
  m_expected = 0;
  // -1 means that no group has been seen, so the next valid unit decides where the window starts.
  m_lastPushed = -1;
  QOS_LOG(kLogLevel, "INF:WFecDecoder::SetFECParam stmid[%d] k[%d] r[%d] maxr[%d] framelen[%d].\n",
          m_streamId, k, r, maxr, framelen);
  return 1;
}

void WFecDecoder::SetNackParam(bool enable, uint32_t extraWait) {
  m_nackEnabled = enable;
  m_extraWait = extraWait;
}

// Storage is left alone, so a record that already has buffers keeps using them. The non-zero time
// starts the group's time-out; 0 is kept for recycled records nobody has heard of yet.
void WFecDecoder::NewGroup(Group& g, uint16_t seq, uint32_t now) {
  g.present = true;
  g.seq = seq;
  EmptyGroup(g);
  g.nackSent = false;
  g.time = now;
}

void WFecDecoder::EmptyGroup(Group& g) {
  g.count = 0;
  g.nextIndex = 0;
  for (bool& r : g.received) r = false;
}

int WFecDecoder::FindSlot(uint16_t seq) {
  if (m_lastPushed < 0) {
    Group& g = Slot(0);
    return (g.present && g.seq == seq) ? 0 : -1;
  }
  // The result is the distance from the window's front. With m_lastPushed 1023 and seq 2, (2 -
  // 1024) mod 1024 gives slot 2.
  const int d = SeqDiff(seq, m_lastPushed + 1);
  if (d >= kFecWindowSlots) return -1;
  Group& g = Slot(d);
  return (g.present && g.seq == seq) ? d : -1;
}

// Decides from the distance to the last pushed group, across the wrap. With a window of 64 and
// m_lastPushed 1020, seq 5 passes because 1015 > 64, while 1010 is only 10 behind and is stale.
// The last pushed group itself fails both tests.
bool WFecDecoder::IsValidFrame(uint16_t s, int j) {
  if (j >= m_n) {
    QOS_LOG(kLogLevel, "ERR:WFecDecoder::IsValidFrame stmid[%d] Invalid subseqnum[%d>%d].\n",
            m_streamId, j, m_n);
    return false;
  }
  if (m_lastPushed < 0) return true;
  const int last = m_lastPushed;
  if (s > last && s - last < 1023 - kFecWindowSlots) return true;
  if (s < last && last - s > kFecWindowSlots) return true;
  return false;  // stale or too far behind
}

// Insertion sort that moves each buffer pointer along with its index; no unit bytes are copied.
void WFecDecoder::SortFrames(Group& g) {
  for (int i = 1; i < g.count; ++i) {
    FrameSlot f = g.frames[i];
    int pos = i;
    while (pos > 0 && g.frames[pos - 1].subSeq > f.subSeq) {
      g.frames[pos] = g.frames[pos - 1];
      --pos;
    }
    g.frames[pos] = f;
  }
}

// Returns false for a surplus unit, a repeat or a failed allocation, and Write then stops without
// output. The count check also keeps the insertion below within the k buffers.
bool WFecDecoder::InsertGroup(int slot, const uint8_t* unit, int j, uint32_t now) {
  Group& g = Slot(slot);
  if (g.count >= m_k) return false;  // surplus: the group can already be rebuilt
  for (int i = 0; i < g.count; ++i) {
    if (g.frames[i].subSeq == j) {
      QOS_LOG(kLogLevel, "ERR:WFecDecoder::InsertGroup stmid[%d] repeat subseqnum[%d].\n",
              m_streamId, j);
      return false;
    }
  }
  if (!g.storage) {
    const size_t bytes = static_cast<size_t>(m_k) * static_cast<size_t>(m_framelen);
    g.storage.reset(new (std::nothrow) uint8_t[bytes]);
    if (!g.storage) {
      QOS_LOG(kLogLevel, "ERR:WFecDecoder::InsertGroup stmid[%d] malloc[%d] fail.\n", m_streamId,
              m_framelen);
      return false;
    }
    for (int i = 0; i < m_k; ++i) {
      g.frames[i].buf = g.storage.get() + static_cast<size_t>(i) * m_framelen;
      g.frames[i].subSeq = -1;
    }
  }
  // The first unused entry's buffer takes the unit; entries stay sorted.
  FrameSlot f = g.frames[g.count];
  std::memcpy(f.buf, unit, static_cast<size_t>(m_framelen));
  f.subSeq = j;
  int pos = g.count;
  // With 0, 3 and 5 held, unit 4 is copied into the fourth entry's buffer, 5 shifts up one place
  // and 4 lands between 3 and 5.
  while (pos > 0 && g.frames[pos - 1].subSeq > j) {
    g.frames[pos] = g.frames[pos - 1];
    --pos;
  }
  g.frames[pos] = f;
  if (j < m_k) g.received[j] = true;
  ++g.count;
  g.time = now;
  if (g.count == 1) {
    // Older groups not heard of yet start their time-out now.
    for (int i = 0; i <= slot; ++i) {
      Group& o = Slot(i);
      // Without a start time, a group lost as a whole would hold up the window, because
      // OutputGroup waits on a front group whose time is 0.
      if (!o.present) {
        NewGroup(o, SeqAdd(m_lastPushed, i + 1), now);
      } else if (o.time == 0) {
        o.time = now;
      }
    }
  }
  return true;
}

// The pointer refers to group storage that a later group reuses, so a callback that needs the
// bytes for longer has to copy them.
void WFecDecoder::EmitFrame(const Group& g, const FrameSlot& f) {
  if (m_callback)
    m_callback->OnFecFrame(f.buf, m_framelen, g.seq, static_cast<uint8_t>(f.subSeq));
}

void WFecDecoder::Write(const uint8_t* frame, int length, uint32_t now) {
  if (!frame || !m_code || length != m_framelen + kFecSubHeaderLen) {
    QOS_LOG(kLogLevel, "INF:WFecDecoder::Write stmid[%d] args[%p %d %d] error!\n", m_streamId,
            static_cast<const void*>(frame), length, m_framelen);
    return;
  }
  const FecSubHeader h = FecSubHeader::Read(frame);
  const uint16_t s = h.Seqnum;
  const int j = h.SubSeqnum;
  const uint8_t* unit = frame + kFecSubHeaderLen;

  // Done before the validity check so that an arriving source frame clears its bit in the request
  // even if it is then refused. True means the group has an active request, not that this very
  // frame was asked for. Such units neither move the window nor trigger new requests.
  const bool answered = (m_nackEnabled && j < m_k) ? OnNackedFrame(s, j) : false;
  if (!IsValidFrame(s, j)) return;

  bool flush = false;
  const int slot = FindSlot(s);
  if (slot >= 0) {
    if (!InsertGroup(slot, unit, j, now)) return;
  } else if (!answered) {
    if (m_lastPushed < 0) {
      Group& g = Slot(0);
      if (!g.present || g.seq != s) NewGroup(g, s, now);
      if (!InsertGroup(0, unit, j, now)) return;
      m_lastPushed = SeqAdd(s, -1);
      // Lets the first group start at whatever unit came first: if that is source frame 3, it is
      // emitted at once and frames 0 to 2 are not waited for.
      flush = true;
    } else {
      int d = SeqDiff(s, m_lastPushed + 1);
      if (d >= kFecWindowSlots) {
        int pushes = 0;
        // Pushes just enough groups for s to fit in the last slot: with 64 slots and d = 66, three
        // pushes bring d to 63. A larger jump stops after one full window.
        while (d >= kFecWindowSlots && pushes < kFecWindowSlots) {
          PushGroup();
          --d;
          ++pushes;
        }
        if (pushes == kFecWindowSlots) {
          // The whole window went out: relabel it to start at s and count the
          // groups jumped over as lost.
          for (int i = 0; i < kFecWindowSlots; ++i) {
            Group& g = Slot(i);
            if (!g.present) continue;
            g.seq = SeqAdd(s, i);
            EmptyGroup(g);
          }
          const uint16_t before = SeqAdd(s, -1);
          if (before != m_lastPushed) {
            // Groups already pushed by the loop are not counted twice: a jump with d = 100 pushes
            // 64 groups, leaving t = 36 to add here.
            const uint64_t t = SeqDiff(before, m_lastPushed);
            m_expected += static_cast<uint64_t>(m_k) * t;
            if (m_pushedGroups) m_lost += static_cast<uint64_t>(m_k) * t;
            m_pushedGroups += t;
            m_lastPushed = before;
          }
          d = 0;
        }
      }
      Group& g = Slot(d);
      if (!g.present || g.seq != s) NewGroup(g, s, now);
      if (!InsertGroup(d, unit, j, now)) return;
      for (int i = 0; i < d; ++i) {
        Group& o = Slot(i);
        if (!o.present) NewGroup(o, SeqAdd(m_lastPushed, i + 1), now);
      }
    }
  } else {
    return;  // an answer for a group that has left the window
  }

  OutputGroup(flush, now);

  if (m_nackEnabled && !answered && m_rtt < kNackMaxRtt) {
    // Looked up again because OutputGroup may have moved the window or pushed this very group.
    const int p = FindSlot(s);
    if (p < 0) return;
    // A gap of 2 holds back the request for the group just before this one while only its first
    // two units arrive. With p = 3, groups 0 and 1 are asked for instead of 0 to 2.
    const int gap = (m_nackGap >= 2 && j < 2) ? static_cast<int>(m_nackGap) : 1;
    for (int i = 0; i <= p - gap; ++i) {
      Group& g = Slot(i);
      if (g.present && !g.nackSent) SendNack(i, now);
    }
  }
}

// Works on the front group until one has to wait, which keeps the output in order. With k = 4 and
// units 0, 1 and 3 held, 0 and 1 go out and 3 waits. Unit 2 then releases both, or a repair unit
// makes four and the group is decoded.
void WFecDecoder::OutputGroup(bool flush, uint32_t now) {
  while (Slot(0).present) {
    Group& g = Slot(0);
    for (int i = 0; i < g.count; ++i) {
      const FrameSlot& f = g.frames[i];
      if (f.subSeq == g.nextIndex || (flush && f.subSeq < m_k && f.subSeq > g.nextIndex)) {
        EmitFrame(g, f);
        g.nextIndex = f.subSeq + 1;
      }
    }
    if (g.nextIndex >= m_k) {
      PushGroup();
      continue;
    }
    if (g.time == 0) break;
    // The time-out runs from the last unit accepted, since InsertGroup refreshes g.time. A group
    // with k units does not wait for it.
    if (g.count < m_k && static_cast<int32_t>(now - g.time) < static_cast<int32_t>(kFecGroupTimeoutMs))
      break;
    if (g.count >= m_k) DecodeGroup(g);
    PushGroup();
  }
}

// Needs at least k entries, as it reads the first k without checking the count.
void WFecDecoder::DecodeGroup(Group& g) {
  for (int i = 0; i < m_k; ++i) {
    m_decPkts[i] = g.frames[i].buf;
    m_decIdx[i] = g.frames[i].subSeq;
  }
  const int rc = wfec_decode(m_code, m_decPkts, m_decIdx, m_framelen);
  // The pointers are taken back before rc is looked at, so that entries match m_decIdx even after
  // a failure.
  for (int i = 0; i < m_k; ++i) g.frames[i].buf = m_decPkts[i];
  if (rc == 0) {
    for (int i = 0; i < m_k; ++i) {
      if (m_decIdx[i] != i) ++m_rebuilt;
      g.frames[i].subSeq = i;
      g.received[i] = true;
    }
  } else {
    // Not expected for k distinct indices; hand on what arrived.
    for (int i = 0; i < m_k; ++i) g.frames[i].subSeq = m_decIdx[i];
    SortFrames(g);
  }
}

// Emits the source frames not yet handed on, skipping gaps, updates the loss counts and recycles
// the record. nextIndex prevents a frame from going out twice.
void WFecDecoder::PushGroup() {
  m_expected += static_cast<uint64_t>(m_k);
  Group& g = Slot(0);
  // A group pushed out early (window jump, given-up NACK) that already holds
  // k frames is rebuilt first rather than handed on with gaps.
  if (g.present && g.count >= m_k && g.nextIndex < m_k) {
    bool allSources = true;
    for (int i = 0; i < g.count; ++i) allSources = allSources && g.frames[i].subSeq < m_k;
    if (!allSources) DecodeGroup(g);
  }
  if (g.present) {
    int sources = 0;
    for (int i = 0; i < g.count; ++i) {
      const FrameSlot& f = g.frames[i];
      if (f.subSeq >= m_k) continue;
      ++sources;
      if (f.subSeq >= g.nextIndex) {
        EmitFrame(g, f);
        g.nextIndex = f.subSeq + 1;
      }
    }
    // Counted after any rebuilding, so these are frames that stayed lost. The decoder's first
    // pushed group is exempt, since its early units may precede the first one received.
    if (m_pushedGroups) m_lost += static_cast<uint64_t>(m_k - sources);
  } else if (m_pushedGroups) {
    QOS_LOG(kLogLevel, "ERR:WFecDecoder::PushGroup stmid[%d] group lost!\n", m_streamId);
    m_lost += static_cast<uint64_t>(m_k);
  }
  ++m_pushedGroups;
  const int pushedSeq = g.present ? g.seq : SeqAdd(m_lastPushed, 1);
  // g was bound before the base moves, so it still names the record just emitted.
  m_slotBase = (m_slotBase + 1) % kFecWindowSlots;
  // The record moves to the window's end for the group 64 further on.
  if (g.present) {
    g.seq = SeqAdd(g.seq, kFecWindowSlots);
    EmptyGroup(g);
    g.nackSent = false;
    g.time = 0;
  }
  m_lastPushed = m_lastPushed < 0 ? pushedSeq : SeqAdd(m_lastPushed, 1);
  if (m_nackEnabled) {
    NackTableEntry& e = m_nackTable[m_lastPushed];
    if (e.active) {
      // Timing entries for this group are left in place; CheckNack discards them when it finds the
      // table entry inactive.
      e.active = false;
      --m_nackTableCount;
    }
  }
}

void WFecDecoder::TableRemove(uint16_t seq, uint32_t gen) {
  NackTableEntry& e = m_nackTable[seq & (kFecSeqnumCount - 1)];
  // Sequence numbers come round again after 1024 groups, so the generation keeps an old queue
  // entry from cancelling a newer request.
  if (e.active && e.gen == gen) {
    e.active = false;
    --m_nackTableCount;
  }
}

void WFecDecoder::QueuePush(const NackQueueEntry& e) {
  if (m_queueCount == m_queue.size()) {
    // Unrolls the ring into the larger array from index 0. Doubling relies on the size never being
    // 0, which the constructor ensures.
    std::vector<NackQueueEntry> grown(m_queue.size() * 2);
    for (size_t i = 0; i < m_queueCount; ++i)
      grown[i] = m_queue[(m_queueHead + i) % m_queue.size()];
    m_queue.swap(grown);
    m_queueHead = 0;
  }
  m_queue[(m_queueHead + m_queueCount) % m_queue.size()] = e;
  ++m_queueCount;
}

// Keeps the entries in ascending key order, on which SendNack's key search and CheckNack's early
// stops depend.
bool WFecDecoder::TimingInsert(const NackTiming& t) {
  if (m_timing.size() >= kTimingCapacity) TimingErase(0);  // oldest request gives way
  size_t pos = m_timing.size();
  while (pos > 0 && TimeBefore(t.key, m_timing[pos - 1].key)) --pos;
  m_timing.insert(m_timing.begin() + static_cast<std::ptrdiff_t>(pos), t);
  return true;
}

void WFecDecoder::TimingErase(size_t index) {
  m_timing.erase(m_timing.begin() + static_cast<std::ptrdiff_t>(index));
}

void WFecDecoder::SendNack(int slot, uint32_t now) {
  Group& g = Slot(slot);
  uint16_t mask = 0;
  if (m_pushedGroups) {
    // With k = 4 and frames 0 and 2 received, bits 1 and 3 give mask 10. Only the first 16 source
    // frames can be requested.
    for (int i = 0; i < m_k && i < 16; ++i)
      if (!g.received[i]) mask = static_cast<uint16_t>(mask | (1u << i));
  }
  // A full list returns before nackSent is set, so a later Write can try this group again.
  if (mask == 0 || m_nackCount >= static_cast<size_t>(kFecMaxNackEntries)) return;
  m_nackList[m_nackCount++] = MakeNackEntry(g.seq, mask);

  // Requests older than the give-up time leave the table. Old queue entries
  // go even while the table is empty (their groups were pushed out already),
  // else the queue would grow without bound on a link where every request is
  // answered.
  while (m_queueCount && now - m_queue[m_queueHead].time >= kFecNackGiveUpMs) {
    const NackQueueEntry& q = m_queue[m_queueHead];
    TableRemove(q.seq, q.gen);
    m_queueHead = (m_queueHead + 1) % m_queue.size();
    --m_queueCount;
  }

  NackTableEntry& te = m_nackTable[g.seq];
  if (!te.active) {
    te.active = true;
    te.gen = m_nextGen++;
    te.mask = mask;
    ++m_nackTableCount;
  }
  QueuePush(NackQueueEntry{g.seq, te.gen, now});

  // The smallest unused key at or after now.
  uint32_t key = now;
  // Relies on the sorted order: with now = 500 and keys 500, 501 and 503 in use, the search stops
  // at 503 and yields 502.
  for (const NackTiming& t : m_timing) {
    if (TimeBefore(t.key, key)) continue;
    if (t.key == key) {
      ++key;
    } else {
      break;
    }
  }
  TimingInsert(NackTiming{key, 1, now, g.seq, te.gen});
  g.nackSent = true;
}

bool WFecDecoder::OnNackedFrame(uint16_t s, int j) {
  const int last = m_lastPushed & (kFecSeqnumCount - 1);
  const int diff = SeqDiff(s, last);
  // Accepts groups up to 127 away from the last pushed one in either direction.
  if (diff > 127 && diff < static_cast<int>(kFecSeqnumCount) - 127) return false;
  NackTableEntry& e = m_nackTable[s];
  if (!e.active) return false;
  // Mask 10 becomes 8 when frame 1 arrives. At 0 the entry stays active, but CheckNack stops
  // repeating the request.
  if (j < 16) e.mask = static_cast<uint16_t>(e.mask & ~(1u << j));
  return true;
}

void WFecDecoder::CheckNack(uint32_t rtt, uint32_t now) {
  // Requests unanswered for the give-up time take their group, and every
  // older one, out of the window.
  const uint32_t giveUp = now - kFecNackGiveUpMs;
  while (!m_timing.empty() && TimeBefore(m_timing.front().key, giveUp)) {
    // With seq 12 and group 10 at the front, groups 10, 11 and 12 are pushed; then 12 - 13 wraps
    // to 1023 and ends the loop. If the group has already left, nothing is pushed.
    const uint16_t seq = m_timing.front().seq;
    while (Slot(0).present && SeqDiff(seq, Slot(0).seq) <= kFecWindowSlots - 1) PushGroup();
    TimingErase(0);
  }
  // Re-request what is still missing, once per rtt + extra wait.
  const uint32_t due = now - (3 * rtt) / 2;
  size_t i = 0;
  while (i < m_timing.size() && !TimeBefore(due, m_timing[i].key)) {
    NackTiming& t = m_timing[i];
    const NackTableEntry& te = m_nackTable[t.seq];
    if (!te.active || te.gen != t.gen || te.mask == 0) {
      // The next entry moves into position i, so i must not advance.
      TimingErase(i);
      continue;
    }
    // Widened to 64 bits so that the sum of rtt and extra wait cannot wrap. sendCount starts at 1
    // for the first request, so up to kFecNackMaxSendCount repeats follow.
    if (static_cast<int64_t>(static_cast<int32_t>(now - t.lastSent)) >
            static_cast<int64_t>(rtt) + m_extraWait &&
        t.sendCount <= kFecNackMaxSendCount &&
        m_nackCount < static_cast<size_t>(kFecMaxNackEntries)) {
      m_nackList[m_nackCount++] = MakeNackEntry(t.seq, te.mask);
      ++t.sendCount;
      t.lastSent = now;
    }
    ++i;
  }
}

// Hands over the pending requests and empties the list. The caller's array needs room for
// kFecMaxNackEntries values; a null argument leaves the list as it was.
bool WFecDecoder::GetNackList(uint32_t* entries, int* count) {
  if (count) *count = 0;
  if (m_nackCount == 0 || !entries || !count) return false;
  std::memcpy(entries, m_nackList, m_nackCount * sizeof(uint32_t));
  *count = static_cast<int>(m_nackCount);
  m_nackCount = 0;
  return true;
}

// Reports on the time since the previous call and then restarts the counters. A null lost pointer
// returns without touching them.
void WFecDecoder::GetLossStat(uint32_t* lost, uint32_t* before, uint32_t* after) {
  if (!lost) return;
  const uint64_t e = m_expected;
  m_expected = 0;
  *lost = 0;
  if (before) *before = 0;
  if (after) *after = 0;
  if (e == 0) return;
  *lost = static_cast<uint32_t>(m_lost);
  // Percentages are rounded up, so a small loss does not show as 0: 3 lost of 400 gives 699 / 400
  // = 1. With 5 rebuilt as well, the figure before repair is 1199 / 400 = 2.
  if (after) *after = static_cast<uint32_t>((100 * m_lost + e - 1) / e);
  if (before) *before = static_cast<uint32_t>((100 * (m_lost + m_rebuilt) + e - 1) / e);
  m_lost = 0;
  m_rebuilt = 0;
}

}  // namespace avqos_transfer
