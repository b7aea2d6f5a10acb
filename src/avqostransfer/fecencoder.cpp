#include "avqostransfer/fecencoder.h"

#include <cstring>

#include "avqostransfer/qoslog.h"
#include "framework/wtime.h"

namespace avqos_transfer {

namespace {
constexpr size_t kKeySpace = 32768;        // 15-bit retransmission keys
constexpr uint32_t kRetentionMs = 1000;    // keep sent frames at least this long
constexpr int kLogLevel = 2;

uint32_t DefaultClock(void*) { return WBASELIB::GetTickMs(); }
}  // namespace

WFecEncoder::WFecEncoder(uint32_t streamId) : m_streamId(streamId) {}

WFecEncoder::~WFecEncoder() {
  Reset();
  for (uint8_t* b : m_freeList) delete[] b;
  m_freeList.clear();
}

void WFecEncoder::SetClock(FecClockFn fn, void* ctx) {
  m_clock = fn;
  m_clockCtx = ctx;
}

uint32_t WFecEncoder::Now() const {
  return m_clock ? m_clock(m_clockCtx) : DefaultClock(nullptr);
}

int WFecEncoder::AdjustFECParam(int k, int r, int framelen, int maxr) {
  if (r > kFecMaxR || r < 0 || k < 1 || k > kFecMaxK || maxr > kFecMaxR || framelen < 1 ||
      maxr < r) {
    QOS_LOG(kLogLevel,
            "ERR:WFecEncoder::AdjustFECParam stmid[%d] \t\t\t   args[%d %d %d %d] Error!\n",
            m_streamId, k, r, framelen, maxr);
    return 0;
  }
  if (m_code && framelen == m_framelen && k == m_k && maxr == m_maxr) {
    // Only the repair count changes: groups in progress continue.
    m_sentPerGroup = k + r;
    QOS_LOG(kLogLevel,
            "INF:WFecEncoder::AdjustFECParam stmid[%d] k[%d]\t\t    r[%d] maxr[%d] framelen[%d]!\n",
            m_streamId, k, r, maxr, framelen);
    return 1;
  }
  // Repair frames of a group go out with the next group's source frames, so
  // only two caches are ever needed; that requires maxr <= k. Checked (and the
  // code built) before the reset so that a refused call changes nothing.
  const int caches = (2 * k - 1 + maxr) / k;
  if (caches > 2) {
    QOS_LOG(kLogLevel, "ERR:WFecEncoder::AdjustFECParam stmid[%d] CacheGroup[%d] \t\t\t\t   over %d!\n",
            m_streamId, caches, 2);
    return 0;
  }
  wfec_code* code = wfec_new(k, k + maxr);
  if (!code) {
    QOS_LOG(kLogLevel, "ERR:WFecEncoder::AdjustFECParam stmid[%d] wfec_new(%d,%d) Fail!\n",
            m_streamId, k, k + maxr);
    return 0;
  }
  QOS_LOG(kLogLevel,
          "WAR:WFecEncoder::AdjustFECParam stmid[%d] reset \t\t\t   fec!old:k[%d] r[%d] "
          "framelen[%d], new:k[%d] r[%d] framelen[%d]\n",
          m_streamId, m_k, m_maxr, m_framelen, k, maxr, framelen);
  Reset();

  m_code = code;
  m_k = k;
  m_maxr = maxr;
  m_framelen = framelen;
  m_groupSeq = 0;
  m_index = 0;
  m_cur = 0;
  m_prevValid = false;
  const size_t cacheBytes = static_cast<size_t>(k) * static_cast<size_t>(framelen);
  m_cache[0].reset(new uint8_t[cacheBytes]);
  m_cache[1].reset(new uint8_t[cacheBytes]);
  m_sentPerGroup = k + r;
  // Pooled buffers of another size cannot be reused.
  const size_t bufferSize = static_cast<size_t>(framelen) + kFecSubHeaderLen;
  if (bufferSize != m_bufferSize) {
    for (uint8_t* b : m_freeList) delete[] b;
    m_poolTotal -= m_freeList.size();
    m_freeList.clear();
    m_bufferSize = bufferSize;
  }
  QOS_LOG(kLogLevel,
          "INF:WFecEncoder::AdjustFECParam stmid[%d] k[%d]\t\t    r[%d] maxr[%d] framelen[%d]!\n",
          m_streamId, k, r, maxr, framelen);
  return 1;
}

bool WFecEncoder::Encode(const uint8_t* data, int length, uint8_t* output, int* count,
                         int* stride) {
  if (count) *count = 0;
  if (!data || !output || !m_code || length != m_framelen) {
    QOS_LOG(kLogLevel,
            "ERR:WFecEncoder::Encode stmid[%d] args[pData:%p DataLen:%d FrameLen:%d "
            "pOutFrames:%p Fec:%p] Error!\n",
            m_streamId, static_cast<const void*>(data), length, m_framelen,
            static_cast<void*>(output), static_cast<void*>(m_code));
    return false;
  }
  const int frameStride = length + kFecSubHeaderLen;
  if (stride) *stride = frameStride;
  int written = 0;

  const int r = m_sentPerGroup - m_k;
  if (m_prevValid && m_index < r) {
    uint8_t* out = output + static_cast<size_t>(written) * frameStride;
    FecSubHeader h;
    h.Seqnum = static_cast<uint16_t>((m_groupSeq + kFecSeqnumCount - 1) & kFecSeqnumMask);
    h.SubSeqnum = static_cast<uint8_t>(m_k + m_index);
    h.Flag = (m_k + m_index == m_sentPerGroup - 1) ? 1 : 0;
    h.Write(out);
    wfec_encode(m_code, m_unitPtrs[1 - m_cur], out + kFecSubHeaderLen, m_k + m_index, length);
    ++written;
  }

  uint8_t* out = output + static_cast<size_t>(written) * frameStride;
  FecSubHeader h;
  h.Seqnum = m_groupSeq;
  h.SubSeqnum = m_index;
  h.Flag = (m_index == m_sentPerGroup - 1) ? 1 : 0;
  h.Write(out);
  std::memcpy(out + kFecSubHeaderLen, data, static_cast<size_t>(length));
  ++written;
  // The group's repair frames need this unit until the next group's first r
  // units are sent. A kept frame already holds it and outlives that (the
  // retention keeps the newest 4k - 1 frames, and this group and the next
  // are among the newest 2k), so only an unkept unit is copied to the cache.
  const uint8_t* kept = m_nackEnabled ? SaveFrame(out) : nullptr;
  if (kept) {
    m_unitPtrs[m_cur][m_index] = kept + kFecSubHeaderLen;
  } else {
    uint8_t* slot = m_cache[m_cur].get() + static_cast<size_t>(m_index) * length;
    std::memcpy(slot, data, static_cast<size_t>(length));
    m_unitPtrs[m_cur][m_index] = slot;
  }

  if (++m_index >= m_k) {
    m_groupSeq = static_cast<uint16_t>((m_groupSeq + 1) & kFecSeqnumMask);
    m_index = 0;
    // The finished group becomes the previous one; its repair frames go out
    // one each before the next group's first source frames.
    m_cur = 1 - m_cur;
    m_prevValid = true;
  }
  if (count) *count = written;
  return true;
}

uint8_t* WFecEncoder::TakeBuffer() {
  if (!m_freeList.empty()) {
    uint8_t* b = m_freeList.back();
    m_freeList.pop_back();
    return b;
  }
  uint8_t* b = new (std::nothrow) uint8_t[m_bufferSize];
  if (b) ++m_poolTotal;
  return b;
}

void WFecEncoder::ReleaseBuffer(uint8_t* buffer) { m_freeList.push_back(buffer); }

void WFecEncoder::QueuePush(const QueueEntry& e) {
  if (m_queueCount == m_queue.size()) {
    // Grow the ring, keeping the order; happens only while the rate rises.
    std::vector<QueueEntry> grown(m_queue.empty() ? 256 : m_queue.size() * 2);
    for (size_t i = 0; i < m_queueCount; ++i)
      grown[i] = m_queue[(m_queueHead + i) % m_queue.size()];
    m_queue.swap(grown);
    m_queueHead = 0;
  }
  m_queue[(m_queueHead + m_queueCount) % m_queue.size()] = e;
  ++m_queueCount;
}

const uint8_t* WFecEncoder::SaveFrame(const uint8_t* frame) {
  const FecSubHeader h = FecSubHeader::Read(frame);
  const uint16_t key = FecFrameKey(h.Seqnum, h.SubSeqnum);
  const uint32_t now = Now();
  if (m_store.empty()) m_store.resize(kKeySpace);

  uint8_t* buffer = TakeBuffer();
  const uint8_t* kept = buffer;
  if (!buffer) {
    QOS_LOG(kLogLevel, "ERR:WFECServer::SaveFrame GetFreeBuffer Fail pBuffer = %p stmid[%d] !\n",
            static_cast<void*>(buffer), m_streamId);
  } else {
    const size_t frameLen = static_cast<size_t>(m_framelen) + kFecSubHeaderLen;
    std::memcpy(buffer, frame, frameLen);
    KeptSlot& slot = m_store[key];
    if (slot.buffer) {
      // The key is taken again only after the group sequence wrapped: the kept
      // frame is from 1024 groups ago, so the new one replaces it (a NACK for
      // this key must get the frame just sent).
      ReleaseBuffer(slot.buffer);
      --m_storedCount;
    }
    slot.buffer = buffer;
    slot.stamp = m_nextStamp++;
    ++m_storedCount;
    QueuePush(QueueEntry{key, now, slot.stamp});
  }

  // Retention: drop frames older than a second once at least 4k are kept.
  const size_t queueBefore = m_queueCount;
  size_t removed = 0;
  while (m_queueCount) {
    const QueueEntry e = m_queue[m_queueHead];
    if (now - e.time < kRetentionMs || m_storedCount < static_cast<size_t>(4 * m_k)) break;
    KeptSlot& slot = m_store[e.key];
    if (slot.buffer && slot.stamp == e.stamp) {
      ReleaseBuffer(slot.buffer);
      slot.buffer = nullptr;
      --m_storedCount;
      ++removed;
    } else if (!slot.buffer) {
      QOS_LOG(kLogLevel,
              "ERR:find the timeout packet failed nSeqnum = %d nSubSeqnum = %d,stmid[%d],m_dwStmID\n",
              e.key / 32, e.key % 32, m_streamId);
    }
    // else: the key was taken by a newer frame, which has its own entry.
    m_queueHead = (m_queueHead + 1) % m_queue.size();
    --m_queueCount;
  }

  // Trim the pool when it is mostly idle.
  if (removed > 0 && queueBefore > 0 && removed * 100 / queueBefore <= 24 && m_poolTotal > 0 &&
      m_freeList.size() * 100 / m_poolTotal >= 51) {
    if (++m_trimCounter >= 5) {
      m_trimCounter = 0;
      QOS_LOG(kLogLevel, "INF:WFecEncoder::SaveFrame resize memeory pool [free:%d, total:%d] !\n",
              static_cast<int>(m_freeList.size()), static_cast<int>(m_poolTotal));
      size_t release = m_poolTotal * 2 / 5;
      while (release > 0 && !m_freeList.empty()) {
        delete[] m_freeList.back();
        m_freeList.pop_back();
        --m_poolTotal;
        --release;
      }
    }
  }
  return kept;
}

void WFecEncoder::GetFrame(uint16_t key, const uint8_t** frame, int* length) const {
  if (key >= m_store.size()) return;
  const KeptSlot& slot = m_store[key];
  if (!slot.buffer) return;
  if (frame) *frame = slot.buffer;
  if (length) *length = m_framelen + kFecSubHeaderLen;
}

void WFecEncoder::ClearStore() {
  for (KeptSlot& slot : m_store) {
    if (slot.buffer) {
      ReleaseBuffer(slot.buffer);
      slot.buffer = nullptr;
    }
  }
  m_storedCount = 0;
  m_queueHead = 0;
  m_queueCount = 0;
}

void WFecEncoder::Reset() {
  if (m_code) {
    wfec_free(m_code);
    m_code = nullptr;
  }
  m_cache[0].reset();
  m_cache[1].reset();
  m_prevValid = false;
  m_cur = 0;
  m_groupSeq = 0;
  m_index = 0;
  m_k = 0;
  m_maxr = 0;
  m_framelen = 0;
  m_sentPerGroup = 0;
  ClearStore();
}

}  // namespace avqos_transfer
