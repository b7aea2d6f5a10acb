/*
 * Keeps the senders and receivers of a program in two lock-guarded lists, finds them by media type
 * and text keys, and spreads data sinks and loss queries over them. Each manager is itself a
 * std::list of raw pointers, so the template helpers can walk either one. A listed object belongs
 * to its manager: Clear stops and deletes it, while the Remove methods take it off the list and
 * hand it to the caller. A Find result stays in the list and is used after the lock is gone, so
 * the caller must make sure no Clear runs meanwhile.
 */
#include "wmultiavmp/mediamanagers.h"

#include <cstring>
#include <vector>

#include "avqostransfer/qospacket.h"
#include "wmultiavmp/mediareceiver.h"
#include "wmultiavmp/mediasender.h"

namespace wmultiavmp {
namespace {

// Keys compare byte for byte; a missing text reads as empty.
bool SameText(const std::string& a, const char* b) {
  if (!b) return a.empty();
  const size_t n = std::strlen(b);
  // The length check comes first, so memcmp stays inside both texts; a key with an embedded zero
  // byte is longer than strlen reports and never matches.
  return a.size() == n && std::memcmp(a.data(), b, n) == 0;
}

// Folds the loss-after-repair of one session into the running values.
struct LossFold {
  int32_t max = 0, min = 0;
  int64_t sum = 0;
  int32_t count = 0;
  void Add(int32_t v) {
    // The first value seeds both bounds; starting from 0 would give a false minimum of 0 for
    // losses such as 3 and 5.
    if (count == 0) {
      max = min = v;
    } else {
      if (v < min) min = v;
      if (v > max) max = v;
    }
    sum += v;
    ++count;
  }
  void Store(LossRates* rates) const {
    if (count == 0) return;
    rates->nMaxLostRate = max;
    rates->nMinLostRate = min;
    // Integer division drops the fraction: losses 3 and 4 average to 3. The early return above
    // keeps count from being 0 here.
    rates->nAvgLostRate = static_cast<int32_t>(sum / count);
  }
};

// The loss rates over the members of a manager's list that have a
// quality-of-service client; the record stays untouched when none has.
template <class List>
void FoldLostRates(List& list, WBASELIB::WLock& lock, LossRates* rates) {
  if (!rates) return;
  LossFold fold;
  QosReportRecord report;
  {
    WBASELIB::WAutoLock guard(&lock);
    for (auto* member : list) {
      // GetQosReport takes the member's own lock, so the order is manager lock first, member lock
      // second; code holding a member's lock must not call in here.
      if (member->GetQosReport(&report)) fold.Add(static_cast<int32_t>(report.fplr));
    }
  }
  fold.Store(rates);
}

// Gives every member of a manager's list the same data sink.
template <class List>
void SetDataSinkOfAll(List& list, WBASELIB::WLock& lock, IMediaDataSink* sink, void* context) {
  WBASELIB::WAutoLock guard(&lock);
  for (auto* member : list) member->SetDataSink(sink, context);
}

bool IsReceiverOf(const CMediaReceiver* r, const char* userId, uint8_t type, const char* mediaId) {
  return r->m_mediaType == type && SameText(r->m_srcUserId, userId) && SameText(r->m_mediaId, mediaId);
}

}  // namespace

// ---- senders ----

CMediaSenderManager::~CMediaSenderManager() { Clear(); }

// The reference on source passes to the manager, which is why it is released at once when there is
// no sender to tie it to.
void CMediaSenderManager::AddSender(CMediaSender* sender, IUnknown* source) {
  if (!sender) {
    if (source) source->Release();
    return;
  }
  WBASELIB::WAutoLock guard(&lock_);
  push_back(sender);
  if (source) sources_[sender] = source;
}

CMediaSender* CMediaSenderManager::FindSender(uint8_t type, const char* mediaId) {
  WBASELIB::WAutoLock guard(&lock_);
  for (CMediaSender* s : *this) {
    if (s->m_mediaType == type && SameText(s->m_mediaId, mediaId)) return s;
  }
  return nullptr;
}

// The caller becomes owner of the returned sender, which is neither stopped nor deleted here. The
// device reference goes out through source, null if there was none, or is dropped when the caller
// passes no place for it.
CMediaSender* CMediaSenderManager::RemoveSender(uint8_t type, const char* mediaId, IUnknown** source) {
  IUnknown* device = nullptr;
  CMediaSender* found = nullptr;
  {
    WBASELIB::WAutoLock guard(&lock_);
    for (auto it = begin(); it != end(); ++it) {
      if ((*it)->m_mediaType == type && SameText((*it)->m_mediaId, mediaId)) {
        found = *it;
        erase(it);
        auto src = sources_.find(found);
        if (src != sources_.end()) {
          device = src->second;
          sources_.erase(src);
        }
        break;
      }
    }
  }
  if (source) {
    *source = device;
  } else if (device) {
    device->Release();
  }
  return found;
}

// Both containers are emptied under the lock and worked off outside it, so StopSend does not run
// with the list locked and a second Clear finds nothing.
int CMediaSenderManager::Clear() {
  std::list<CMediaSender*> copy;
  std::map<const CMediaSender*, IUnknown*> sources;
  {
    WBASELIB::WAutoLock guard(&lock_);
    copy.swap(*this);
    sources.swap(sources_);
  }
  for (CMediaSender* s : copy) {
    s->StopSend();
    auto src = sources.find(s);
    // The device reference goes after StopSend, which may still call the source.
    if (src != sources.end() && src->second) src->second->Release();
    delete s;
  }
  return 1;
}

void CMediaSenderManager::SetDataSinkAll(IMediaDataSink* sink, void* context) {
  SetDataSinkOfAll(*this, lock_, sink, context);
}

// Unlike the receiver version, this goes on after a match, so senders sharing a type and media id
// all get the sink.
void CMediaSenderManager::SetDataSink(uint8_t type, const char* mediaId, IMediaDataSink* sink, void* context) {
  WBASELIB::WAutoLock guard(&lock_);
  for (CMediaSender* s : *this) {
    if (s->m_mediaType == type && SameText(s->m_mediaId, mediaId)) s->SetDataSink(sink, context);
  }
}

void CMediaSenderManager::GetLostRate(LossRates* rates) { FoldLostRates(*this, lock_, rates); }

// ---- receivers ----

CMediaReceiverManager::~CMediaReceiverManager() { Clear(); }

void CMediaReceiverManager::AddReceiver(CMediaReceiver* receiver) {
  if (!receiver) return;
  WBASELIB::WAutoLock guard(&lock_);
  push_back(receiver);
}

CMediaReceiver* CMediaReceiverManager::FindReceiver(const char* userId, uint8_t type, const char* mediaId) {
  WBASELIB::WAutoLock guard(&lock_);
  for (CMediaReceiver* r : *this) {
    if (IsReceiverOf(r, userId, type, mediaId)) return r;
  }
  return nullptr;
}

CMediaReceiver* CMediaReceiverManager::RemoveReceiver(const char* userId, uint8_t type, const char* mediaId) {
  WBASELIB::WAutoLock guard(&lock_);
  for (auto it = begin(); it != end(); ++it) {
    CMediaReceiver* r = *it;
    if (IsReceiverOf(r, userId, type, mediaId)) {
      erase(it);
      return r;
    }
  }
  return nullptr;
}

int CMediaReceiverManager::Clear() {
  std::list<CMediaReceiver*> copy;
  {
    WBASELIB::WAutoLock guard(&lock_);
    copy.swap(*this);
  }
  for (CMediaReceiver* r : copy) {
    r->Stop();
    delete r;
  }
  return 1;
}

void CMediaReceiverManager::SetDataSinkAll(IMediaDataSink* sink, void* context) {
  SetDataSinkOfAll(*this, lock_, sink, context);
}

void CMediaReceiverManager::SetDataSink(const char* userId, uint8_t type, const char* mediaId,
                                        IMediaDataSink* sink, void* context) {
  WBASELIB::WAutoLock guard(&lock_);
  for (CMediaReceiver* r : *this) {
    if (IsReceiverOf(r, userId, type, mediaId)) {
      r->SetDataSink(sink, context);
      return;
    }
  }
}

void CMediaReceiverManager::GetLostRate(LossRates* rates) { FoldLostRates(*this, lock_, rates); }

}  // namespace wmultiavmp
