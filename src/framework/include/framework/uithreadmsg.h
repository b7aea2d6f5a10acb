#pragma once
// The main-thread relay: engine threads hand small records to a handler that
// runs on the main run loop, without waiting. Conference control's hub, the
// file list and the whiteboard deliver their events this way.
#include <atomic>
#include <cstdint>

namespace platform {
class MainLoop;
}

struct HandlerMsg {
  uint32_t id = 0;      // 0 is never delivered
  uint64_t type = 0;    // first parameter (step code, result, flag...)
  uint64_t value = 0;   // second parameter (sub-value, session id...)
  void* data = nullptr; // optional payload, owned by the poster's convention
};

class MsgHandler {
 public:
  // Nonzero when the handler acted on the message; the hub ignores it.
  virtual int OnMsg(HandlerMsg& msg) = 0;
  virtual ~MsgHandler() = default;
};

// The main-thread hop: performs a record's delivery on the main run loop
// without making the poster wait. Reference counted so that records still
// queued when its user goes away find it unbound and are dropped.
class UIThreadMsgHandler {
 public:
  // The handler records are delivered to; null once its user is gone.
  std::atomic<MsgHandler*> pMsgHandler{nullptr};

  // Any thread: queues delivery of msg on the main run loop.
  void sendMsgToMainThread(HandlerMsg* msg);
  // Main thread: delivers msg to the bound handler; drops it when the hop is
  // unbound or the id is 0 (the record is then not touched).
  void handleMsg(HandlerMsg* msg);

  void AddRef();
  void Release();

 private:
  friend UIThreadMsgHandler* CreateUIThreadMsgHandler(MsgHandler* handler, platform::MainLoop* loop);
  UIThreadMsgHandler(MsgHandler* handler, platform::MainLoop* loop);
  ~UIThreadMsgHandler() = default;

  platform::MainLoop* loop_;
  std::atomic<int32_t> refs_{1};
};

// Creates a hop bound to handler on loop (the process's main loop when
// null); the caller owns the returned reference.
UIThreadMsgHandler* CreateUIThreadMsgHandler(MsgHandler* handler, platform::MainLoop* loop = nullptr);
// Unbinds the hop, gives up the holder's reference and empties the holder;
// a null holder is left alone.
void DestroyUIThreadMsgHandler(UIThreadMsgHandler*& holder);
// Hands msg to the hop when the holder holds one; otherwise nothing.
void PostToUIThread(UIThreadMsgHandler* holder, HandlerMsg* msg);
