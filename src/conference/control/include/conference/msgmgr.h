#pragma once
// The main-thread message hub. Engine threads (session manager, media
// processor, file list, update check) post small records to the hub without
// waiting; the records travel to the main run loop, where the hub offers each
// to every registered handler. Two ready-made handlers sit on it:
// SessionMsgHandler turns conference session events into calls of the
// command parser and of the current phase's session callbacks, and
// CommonMsgHandler turns component notifications into result callbacks of
// one conference object.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "framework/welementallocator.h"
#include "framework/wlock.h"
#include "framework/uithreadmsg.h"
#include "framework/wnotify.h"

namespace platform {
class MainLoop;
}
class IConfEventCallback;
class ConfMsgParser;
struct SESSION_EVENT2;
struct ISessionManager2;

// Message ids the hub carries.
namespace hubmsg {
inline constexpr uint32_t kSessionEvent = 200;     // value: session id with pending events
inline constexpr uint32_t kAVMPLogin = 203;        // type: 1 logged in, 0 failed
inline constexpr uint32_t kHub204 = 204;
inline constexpr uint32_t kHub205 = 205;
inline constexpr uint32_t kVncEvent = 207;         // screen-share viewer event: type event, value wParam
inline constexpr uint32_t kFileServerLogin = 208;  // type: login result
inline constexpr uint32_t kUpdateResult = 209;     // type: update result
inline constexpr uint32_t kHub210 = 210;
inline constexpr uint32_t kHub217 = 217;
inline constexpr uint32_t kHub218 = 218;
inline constexpr uint32_t kHub219 = 219;
inline constexpr uint32_t kJoinMeeting = 220;      // type: join result
inline constexpr uint32_t kStateStep = 1125;       // type: step code, value: sub-value
inline constexpr uint32_t kMainThreadCall = 1126;  // type: a MainThreadCall*
inline constexpr uint32_t kHub1128 = 1128;
}  // namespace hubmsg

// Route key of the entrance-configuration session.
inline constexpr int kEntranceRouteKey = 11;

// The callable a 1126 message carries in its type field. The hub runs it
// once on the main thread; its lifetime is the poster's business (a call
// may delete itself at the end of Run).
class MainThreadCall {
 public:
  virtual ~MainThreadCall() = default;
  virtual void Run(HandlerMsg& msg) = 0;
};

class MsgMgr : public MsgHandler {
 public:
  static constexpr uint32_t kRecordsPerBlock = 100;

  // A hub delivering on loop (the process's main loop when null). The
  // process uses GetInstance; tests may build their own.
  explicit MsgMgr(platform::MainLoop* loop = nullptr);
  // Unbinds the hop first, so records still queued are dropped on arrival.
  ~MsgMgr() override;
  MsgMgr(const MsgMgr&) = delete;
  MsgMgr& operator=(const MsgMgr&) = delete;

  // The process-wide hub, built on first use.
  static MsgMgr* GetInstance();

  // Any thread, never waits: a pooled record with these fields travels to
  // the main thread. Id 0 is never delivered and takes no record.
  void Post(uint32_t id, uint64_t type, uint64_t value, void* data);
  // Posts a 1126 message that runs call on the main thread.
  void PostCall(MainThreadCall* call, uint64_t value = 0);

  // Any thread. The same handler may be added more than once; removing it
  // removes every entry of it.
  void AddHandler(MsgHandler* handler);
  void RemoveHandler(MsgHandler* handler);
  void RegisterHandler(MsgHandler* handler) { AddHandler(handler); }
  void UnregisterHandler(MsgHandler* handler) { RemoveHandler(handler); }

  // Main thread: runs a 1126 call, or offers msg to every handler still
  // registered, in registration order. Handlers may add or remove handlers
  // meanwhile: one removed is not called afterwards, one added first sees
  // the next message. Does not take ownership of msg.
  int OnMsg(HandlerMsg& msg) override;

  // Diagnostics: records made so far, and records out of the pool now.
  uint32_t PoolRecords() { return pool_.TotalElements(); }
  int32_t OutstandingRecords() const { return outstanding_.load(); }
  size_t HandlerCount();

 private:
  // What the hop delivers to: dispatches a pooled record, then returns it.
  class Arrival : public MsgHandler {
   public:
    explicit Arrival(MsgMgr* hub) : hub_(hub) {}
    int OnMsg(HandlerMsg& msg) override;

   private:
    MsgMgr* hub_;
  };

  void FreeRecord(HandlerMsg* msg);

  WBASELIB::WElementAllocator<HandlerMsg> pool_{kRecordsPerBlock};
  std::atomic<int32_t> outstanding_{0};
  WBASELIB::WLock lock_;
  std::vector<MsgHandler*> handlers_;
  // One snapshot buffer per nesting depth, reused from message to message.
  std::deque<std::vector<MsgHandler*>> snapshots_;
  size_t depth_ = 0;
  Arrival arrival_{this};
  UIThreadMsgHandler* hop_ = nullptr;
};

// Fills a kind-5 notification record whose function posts (message id,
// event, parameter) to hub as (id, type, value) with null data, type and
// value cut to 32 bits.
void MakeHubNotify(MsgMgr* hub, uint32_t msgId, WBASE_NOTIFY* notify);
// The screen-share viewer's record: its events reach the hub as 207 with the
// event as type and wParam as value; the configuration an event 6 points to
// is copied while the viewer still holds it and travels as the data (freed
// by the handler that acts on it).
void MakeVncNotify(MsgMgr* hub, WBASE_NOTIFY* notify);

// One event of a room session kept while its route had no sink (see
// SessionDispatcher::HoldEvents); the data is a copy.
struct HeldSessionEvent {
  uint32_t event = 0;
  uint16_t sessionId = 0;
  std::vector<uint8_t> data;
};

// One session route of the conference: the phase's parser (owned), the
// phase's session and its callbacks (not owned). Events of any other session
// are not this route's and are dropped, except data of the main-room session
// kept during a group-room stay, which goes to the second callback (none is
// ever set, so that data is dropped).
class SessionDispatcher {
 public:
  SessionDispatcher();
  ~SessionDispatcher();
  SessionDispatcher(const SessionDispatcher&) = delete;
  SessionDispatcher& operator=(const SessionDispatcher&) = delete;

  void SetSink(IConfEventCallback* sink) { sink_ = sink; }
  void SetSessionID(uint16_t sessionId) { sessionId_ = sessionId; }
  IConfEventCallback* GetSink() const { return sink_; }
  IConfEventCallback* GetSecondSink() const { return secondSink_; }
  uint16_t GetSessionID() const { return sessionId_; }
  ConfMsgParser* GetParser() { return parser_.get(); }

  // Routes one event; keptMainSessionId is the main-room session kept during
  // a group-room stay (0 when none).
  void DispatchEvent(const SESSION_EVENT2& event, uint16_t keptMainSessionId);

  // Hand-over of the route's session from one phase to the next: from now
  // on, while no sink is set, the events of the route's session are kept in
  // arrival order instead of dropped, until the phase that takes the session
  // over takes them (TakeHeld) or they are dropped (DropHeld).
  void HoldEvents();
  // Before the hand-over, while the sink is still set: data of the route's
  // session whose command id is not in passIds is kept for the next phase
  // instead of given to the sink (the phase would only drop it).
  void KeepForNextPhase(std::vector<uint16_t> passIds);
  bool Holding() const { return holding_ || keepBound_; }
  size_t HeldCount() const { return held_.size(); }
  // The kept events, in arrival order; keeping stops.
  std::vector<HeldSessionEvent> TakeHeld();
  void DropHeld();
  // Routes kept events through this route, in order.
  void Replay(const std::vector<HeldSessionEvent>& events, uint16_t keptMainSessionId);

 private:
  std::unique_ptr<ConfMsgParser> parser_;
  uint16_t sessionId_ = 0;
  IConfEventCallback* sink_ = nullptr;
  IConfEventCallback* secondSink_ = nullptr;
  void Keep(const SESSION_EVENT2& event);
  bool PassesToSink(const SESSION_EVENT2& event);

  bool holding_ = false;
  bool keepBound_ = false;
  std::vector<uint16_t> passIds_;
  std::vector<HeldSessionEvent> held_;
};

// What session routing needs of the conference data container; the
// container implements it.
class ISessionRouteSource {
 public:
  virtual ~ISessionRouteSource() = default;
  // The session manager events are pulled from; null routes nothing.
  virtual ISessionManager2* GetSessionManager2() = 0;
  // The current conference state id.
  virtual int GetCurrentStateID() = 0;
  // The route of a key, created on first use (the states 7, 8 and 9 share
  // the route of 6; 11 is the entrance configuration's); null for none.
  virtual SessionDispatcher* GetSessionDispatcher(int key) = 0;
  // The main-room session kept during a group-room stay, 0 when none.
  virtual uint16_t GetKeptMainSessionID() = 0;
};

// Drains a conference session's events on the main thread (message 200)
// and routes each to the route of the current state, or of the entrance
// configuration for its session.
class SessionMsgHandler : public MsgHandler {
 public:
  // Registers with hub (the process's hub when null).
  explicit SessionMsgHandler(ISessionRouteSource* source, MsgMgr* hub = nullptr);
  ~SessionMsgHandler() override;
  SessionMsgHandler(const SessionMsgHandler&) = delete;
  SessionMsgHandler& operator=(const SessionMsgHandler&) = delete;

  // The record conference sessions are created with: kind 5, message 200.
  void GetNotify(WBASE_NOTIFY* notify);

  // The session routed to the entrance configuration (0 = none).
  void SetEntranceSessionID(uint16_t sessionId) { entranceSessionId_ = sessionId; }
  uint16_t GetEntranceSessionID() const { return entranceSessionId_; }

  int OnMsg(HandlerMsg& msg) override;

 private:
  ISessionRouteSource* source_;
  MsgMgr* hub_;
  uint16_t entranceSessionId_ = 0;
};

// Hands component notifications (media-processor and file-server logins,
// update check, meeting join...) to one conference object. Registered with
// the hub for its whole life.
class CommonMsgHandler : public MsgHandler {
 public:
  // Registers with hub (the process's hub when null); target may be null.
  explicit CommonMsgHandler(IConfEventCallback* target, MsgMgr* hub = nullptr);
  ~CommonMsgHandler() override;
  CommonMsgHandler(const CommonMsgHandler&) = delete;
  CommonMsgHandler& operator=(const CommonMsgHandler&) = delete;

  // Notification records for the media processor (203), the screen-share
  // viewer (207) and the update check (209).
  void GetAVMPNotify(WBASE_NOTIFY* notify);
  void GetVncNotify(WBASE_NOTIFY* notify);
  void GetUpdateNotify(WBASE_NOTIFY* notify);

  IConfEventCallback* GetTarget() const { return target_; }

  int OnMsg(HandlerMsg& msg) override;

 private:
  IConfEventCallback* target_;
  MsgMgr* hub_;
};
