#pragma once
// The whiteboard component's worker thread. Four channels reach it: session
// events (6001), the file-list client's events (6002), local conversion
// (6003) and the component's own operations (6004). Any thread may post;
// each record runs on this thread through the channel's handler.
#include <atomic>
#include <cstdint>

#include "framework/welementallocator.h"
#include "framework/wmsgqueue.h"
#include "framework/wnotify.h"
#include "framework/wthread.h"
#include "multiwhiteboard/wbmsginterfaces.h"

namespace multiwhiteboard {

class MsgDispatcher : public WBASELIB::WThread,
                      public MsgHandler,
                      public ISessionMsgDispatcher,
                      public IFileManagerMsgDispatcher,
                      public ILocalConvertMsgDispatcher,
                      public IOperateMsgDispatcher {
 public:
  static constexpr uint32_t kQueueCapacity = 1000;
  static constexpr uint32_t kPoolBlock = 100;
  static constexpr uint32_t kWaitMs = 1000;

  // Starts the thread at once.
  MsgDispatcher();
  ~MsgDispatcher() override;
  MsgDispatcher(const MsgDispatcher&) = delete;
  MsgDispatcher& operator=(const MsgDispatcher&) = delete;

  uint32_t ThreadProcEx() override;

  void GetSessionNotify(WBASE_NOTIFY* notify) override;
  void SetSessionMsgHandler(ISessionMsgHandler* handler) override;
  void GetFileManagerNotify(WBASE_NOTIFY* notify) override;
  void SetFileManagerMsgHandler(IFileMangerMsgHandler* handler) override;
  void GetLocalConvertNotify(WBASE_NOTIFY* notify) override;
  void SetLocalConvertMsgHandler(ILocalConvertMsgHander* handler) override;
  void GetOperateNotify(WBASE_NOTIFY* notify) override;
  void SetOperateMsgHandler(IOperateMsgHandler* handler) override;
  int OnMsg(HandlerMsg& msg) override;

  // Queues one record; ids outside 6001 to 6004 are ignored. False when the
  // message was dropped (ignored id, no record, queue full or stopping).
  bool PostDispatchMsg(uint32_t id, uint64_t p1, uint64_t p2, uint64_t p3);
  // Ends the thread once; records still queued are dropped.
  void Stop();
  bool Stopped() const { return stopped_; }

 private:
  static bool PostCallback(uint32_t msgId, uint32_t p1, uint64_t p2, uint64_t p3, void* context);
  void FillNotify(WBASE_NOTIFY* notify, uint32_t msgId);
  bool Enqueue(uint32_t id, uint64_t p1, uint64_t p2, uint64_t p3);
  void Drain();

  // The dispatcher's number in the process's table of live dispatchers: a
  // notify carries the number, not the pointer, so a component that calls
  // back after the dispatcher has gone (a session connecting on its own
  // thread as the whiteboard closes) finds nothing instead of freed memory.
  uint64_t key_ = 0;
  WBASELIB::WElementAllocator<HandlerMsg> pool_{kPoolBlock};
  WBASELIB::WMsgQueue<HandlerMsg> queue_{kQueueCapacity};
  // Set before the thread starts and only from null to a handler; read on
  // the thread.
  std::atomic<ISessionMsgHandler*> sessionHandler_{nullptr};
  std::atomic<IFileMangerMsgHandler*> fileManagerHandler_{nullptr};
  std::atomic<ILocalConvertMsgHander*> localConvertHandler_{nullptr};
  std::atomic<IOperateMsgHandler*> operateHandler_{nullptr};
  std::atomic<bool> stopped_{false};
  // Posts between their look at stopped_ and the end of their enqueue.
  std::atomic<uint32_t> posting_{0};
};

}  // namespace multiwhiteboard
