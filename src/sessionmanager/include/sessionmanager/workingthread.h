#pragma once
// The session layer's worker thread: on a socket's announcement it pops that
// socket's events from the network and hands them to a receiver.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "framework/welementallocator.h"
#include "framework/wnotify.h"
#include "framework/wthread.h"
#include "wnetwork/netevent.h"

struct IWNetwork;

// Receiver of socket events. *release is preset to true; a receiver that
// keeps the record clears it, otherwise the record goes back to the network.
class INetworkMsgCallback {
 public:
  virtual ~INetworkMsgCallback() = default;
  virtual void OnUdpRecvComplete(uint32_t sock, WNET_NETWORK::WNET_EVENT* event, bool* release) = 0;
  virtual void OnTcpEvent(uint32_t sock, WNET_NETWORK::WNET_EVENT* event, bool* release) = 0;
  // Every event the socket had queued was handed over: work held back for
  // the socket's next event (acknowledgements) is done now.
  virtual void OnTcpEventsDrained(uint32_t sock) {}
};

// Message ids of the working threads.
inline constexpr uint32_t WORKING_MSG_TCP = 201;
inline constexpr uint32_t WORKING_MSG_UDP = 202;
// Marks the end of what a finishing thread handles (see Finish).
inline constexpr uint32_t WORKING_MSG_FINISH = 203;

class CWorkingThread : public WBASELIB::WThread {
 public:
  CWorkingThread() = default;
  ~CWorkingThread() override { Stop(); }

  // False when any argument is null; else starts the thread.
  bool Start(IWNetwork* network, INetworkMsgCallback* receiver, WBASELIB::WElementAllocator<WBASE_MSG>* context);
  // Posts a wake-up and stops the thread when it runs; announcements still
  // queued are dropped.
  void Stop();
  // Handles every announcement queued before the call, then stops: the
  // sockets they name are dealt with (taken, answered or closed) rather than
  // forgotten. Waits at most boundMs for the queue; false when it ran out
  // (the thread is stopped all the same).
  bool Finish(uint32_t boundMs);
  void SetPaused(bool paused) { paused_ = paused; }
  bool IsPaused() const { return paused_; }
  // True while a paused thread holds back after a round: from then on it
  // reads nothing until resumed.
  bool IsHolding() const { return holding_; }

  // Records that post message 201 (TCP and listen sockets) or 202 (UDP).
  void GetTcpNotify(WBASE_NOTIFY* notify) { WBASELIB::MakeThreadNotify(this, notify, WORKING_MSG_TCP); }
  void GetUdpNotify(WBASE_NOTIFY* notify) { WBASELIB::MakeThreadNotify(this, notify, WORKING_MSG_UDP); }

  uint32_t ThreadProcEx() override;

 private:
  void Handle(const WBASE_MSG& msg);

  std::atomic<bool> paused_{false};
  std::atomic<bool> holding_{false};
  std::mutex finishLock_;
  std::condition_variable finishCv_;
  bool finished_ = false;
  IWNetwork* network_ = nullptr;
  INetworkMsgCallback* receiver_ = nullptr;
  WBASELIB::WElementAllocator<WBASE_MSG>* context_ = nullptr;
};
