#pragma once
// The media processor's lists of sessions: its senders, keyed by (media
// type, media id), and its receivers, keyed by (source user id, media type,
// media id). A list owns its sessions: Remove hands one to the caller, Clear
// stops and destroys them.
#include <cstdint>
#include <list>
#include <map>

#include "framework/wlock.h"
#include "framework/wtypes.h"

class IMediaDataSink;

namespace wmultiavmp {

class CMediaSender;
class CMediaReceiver;

// One half of MultiavQosState: loss percentages after repair.
struct LossRates {
  int32_t nMaxLostRate = 0;
  int32_t nMinLostRate = 0;
  int32_t nAvgLostRate = 0;
};

// Every operation takes the list's lock; the lock is recursive, so a caller
// that holds it (Lock/Unlock) may call the others.
class CMediaSenderManager : public std::list<CMediaSender*> {
 public:
  CMediaSenderManager() = default;
  virtual ~CMediaSenderManager();
  CMediaSenderManager(const CMediaSenderManager&) = delete;
  CMediaSenderManager& operator=(const CMediaSenderManager&) = delete;

  // source: the device the sender publishes; the list takes over the
  // caller's reference and gives it back with the sender (Remove) or
  // releases it after the sender was stopped (Clear).
  void AddSender(CMediaSender* sender, IUnknown* source = nullptr);
  CMediaSender* FindSender(uint8_t type, const char* mediaId);
  // Unlinks the first match; the caller owns it and, through source, the
  // reference of its device (released when source is null). Null when none.
  CMediaSender* RemoveSender(uint8_t type, const char* mediaId, IUnknown** source = nullptr);
  // Empties the list under the lock, then stops every sender, releases its
  // source and destroys it outside the lock. Returns 1.
  int Clear();
  void SetDataSinkAll(IMediaDataSink* sink, void* context);
  void SetDataSink(uint8_t type, const char* mediaId, IMediaDataSink* sink, void* context);
  // Fills max/min/avg over the senders that have a quality-of-service
  // client; leaves the record untouched when none has.
  void GetLostRate(LossRates* rates);

  void Lock() { lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }
  WBASELIB::WLock& GetLock() { return lock_; }

 private:
  WBASELIB::WLock lock_;
  std::map<const CMediaSender*, IUnknown*> sources_;
};

class CMediaReceiverManager : public std::list<CMediaReceiver*> {
 public:
  CMediaReceiverManager() = default;
  virtual ~CMediaReceiverManager();
  CMediaReceiverManager(const CMediaReceiverManager&) = delete;
  CMediaReceiverManager& operator=(const CMediaReceiverManager&) = delete;

  void AddReceiver(CMediaReceiver* receiver);
  CMediaReceiver* FindReceiver(const char* userId, uint8_t type, const char* mediaId);
  CMediaReceiver* RemoveReceiver(const char* userId, uint8_t type, const char* mediaId);
  // Empties the list under the lock, then stops and destroys every receiver
  // outside the lock. Returns 1.
  int Clear();
  void SetDataSinkAll(IMediaDataSink* sink, void* context);
  // Gives the sink to the first match only.
  void SetDataSink(const char* userId, uint8_t type, const char* mediaId, IMediaDataSink* sink, void* context);
  void GetLostRate(LossRates* rates);

  void Lock() { lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }
  WBASELIB::WLock& GetLock() { return lock_; }

 private:
  WBASELIB::WLock lock_;
};

}  // namespace wmultiavmp
