/*
 * Carries posted messages to the main loop, offers them to the registered handlers and routes what
 * they bring. Post fills a pooled record; on arrival OnMsg walks the handlers, then the record
 * goes back. For a session message, SessionMsgHandler pulls the queued events and gives them to
 * the current state's dispatcher, which parses data for its sink, reports session changes to it,
 * or keeps events for the next phase. CommonMsgHandler turns component results into calls on its
 * target. Both handlers join the hub when built and leave it when destroyed.
 */
#include "conference/msgmgr.h"

#include <algorithm>
#include <memory>
#include <new>

#include "conference/confeventcallback.h"
#include "conference/confmsgparser.h"
#include "conference/conflog.h"
#include "framework/xmlutil.h"
#include "platform/mainloop.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "vncview/vncviewconfig.h"

// ---- hub ----

MsgMgr::MsgMgr(platform::MainLoop* loop) {
  // The loop is built before the hub so that it is destroyed after it.
  platform::MainLoop* target = loop != nullptr ? loop : &platform::MainLoop::Main();
  hop_ = CreateUIThreadMsgHandler(&arrival_, target);
}

MsgMgr::~MsgMgr() { DestroyUIThreadMsgHandler(hop_); }

MsgMgr* MsgMgr::GetInstance() {
  static MsgMgr hub;
  return &hub;
}

// Id 0 is ignored here as in OnMsg. A message for which the pool has no record is dropped with a
// log line, so a poster cannot count on delivery.
void MsgMgr::Post(uint32_t id, uint64_t type, uint64_t value, void* data) {
  if (id == 0) return;
  HandlerMsg* msg = pool_.Alloc();
  if (msg == nullptr) {
    CONF_LOG(4, "MsgMgr::Post no record for message %u.\n", id);
    return;
  }
  // Counted before the hand-over, because the loop may deliver and free the record before
  // PostToUIThread returns; counting afterwards could take the number below zero.
  outstanding_.fetch_add(1);
  msg->id = id;
  msg->type = type;
  msg->value = value;
  msg->data = data;
  PostToUIThread(hop_, msg);
}

void MsgMgr::PostCall(MainThreadCall* call, uint64_t value) {
  // The object's address travels as the message type, so the object has to stay alive until OnMsg
  // turns it back and calls Run.
  Post(hubmsg::kMainThreadCall, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(call)), value, nullptr);
}

void MsgMgr::AddHandler(MsgHandler* handler) {
  if (handler == nullptr) return;
  WBASELIB::WAutoLock guard(&lock_);
  // Duplicates are not filtered: a handler added twice gets a message twice, until RemoveHandler
  // takes out both entries at once.
  handlers_.push_back(handler);
}

// OnMsg holds the same lock while it walks the handlers, so a removal from another thread waits
// for a running delivery to end. After that the handler can be deleted.
void MsgMgr::RemoveHandler(MsgHandler* handler) {
  WBASELIB::WAutoLock guard(&lock_);
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

size_t MsgMgr::HandlerCount() {
  WBASELIB::WAutoLock guard(&lock_);
  return handlers_.size();
}

int MsgMgr::OnMsg(HandlerMsg& msg) {
  if (msg.id == hubmsg::kMainThreadCall) {
    // Runs before the lock is taken, so a long call does not hold up threads that add or remove
    // handlers.
    if (msg.type != 0) reinterpret_cast<MainThreadCall*>(static_cast<uintptr_t>(msg.type))->Run(msg);
    return 1;
  }
  if (msg.id == 0) return 0;
  // The lock stays held while the handlers run, which keeps another thread from removing one in
  // mid-call. Handlers that add, remove or deliver from inside OnMsg depend on the same thread
  // being able to take it again.
  WBASELIB::WAutoLock guard(&lock_);
  // A handler may deliver a message itself (a nested pump), so each depth
  // walks its own snapshot; the buffers are kept for the next messages.
  struct DepthGuard {
    size_t& depth;
    explicit DepthGuard(size_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } depthGuard(depth_);
  // The outermost delivery uses entry 0, one nested in it entry 1. A nested one may add an entry
  // while the outer walk still holds a reference to its own, so growing must not move the existing
  // entries.
  if (snapshots_.size() < depth_) snapshots_.emplace_back();
  std::vector<MsgHandler*>& snapshot = snapshots_[depth_ - 1];
  snapshot.assign(handlers_.begin(), handlers_.end());
  for (MsgHandler* handler : snapshot) {
    // A handler called earlier in this walk may have removed this one and deleted it. The pointer
    // is therefore looked up by value before it is followed.
    if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) continue;
    handler->OnMsg(msg);
  }
  snapshot.clear();
  return 1;
}

int MsgMgr::Arrival::OnMsg(HandlerMsg& msg) {
  // The record returns to the pool as soon as the handlers are done, so a handler must not keep a
  // reference to it.
  hub_->OnMsg(msg);
  hub_->FreeRecord(&msg);
  return 1;
}

void MsgMgr::FreeRecord(HandlerMsg* msg) {
  outstanding_.fetch_sub(1);
  pool_.Free(msg);
}

namespace {
// Posts a component's notification to the hub given as the record's context.
// The context is the hub rather than the handler: the hub lives until the
// process ends, so a late notification never touches a deleted handler.
bool HubNotifyCallback(uint32_t msgId, uint32_t event, uint64_t param, uint64_t /*reserved*/, void* user) {
  MsgMgr* hub = static_cast<MsgMgr*>(user);
  if (hub == nullptr) return false;
  // The parameter is cut to its low 32 bits; for a session event SessionMsgHandler reads the
  // session id from it.
  hub->Post(msgId, static_cast<uint32_t>(event), static_cast<uint32_t>(param), nullptr);
  return true;
}
// The viewer calls (message id, wParam, lParam, event, user). Event 6's
// configuration lives in the viewer, which may be gone by the time the main
// thread handles the message: the message carries its own copy.
bool VncNotifyCallback(uint32_t msgId, uint32_t wParam, uint64_t lParam, uint64_t event, void* user) {
  MsgMgr* hub = static_cast<MsgMgr*>(user);
  if (hub == nullptr) return false;
  vncview::VNCViewConfig* copy = nullptr;
  if (event == 6 && lParam != 0) {
    // Copied during the viewer's call, while lParam still points to a live configuration. A failed
    // allocation answers false and posts nothing.
    copy = new (std::nothrow) vncview::VNCViewConfig(*reinterpret_cast<const vncview::VNCViewConfig*>(lParam));
    if (copy == nullptr) return false;
  }
  hub->Post(msgId, event, wParam, copy);
  return true;
}
}  // namespace

void MakeVncNotify(MsgMgr* hub, WBASE_NOTIFY* notify) {
  if (notify == nullptr) return;
  notify->kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(notify, &VncNotifyCallback);
  notify->msgId = hubmsg::kVncEvent;
  notify->user = hub;
}

void MakeHubNotify(MsgMgr* hub, uint32_t msgId, WBASE_NOTIFY* notify) {
  if (notify == nullptr) return;
  notify->kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(notify, &HubNotifyCallback);
  notify->msgId = msgId;
  notify->user = hub;
}

// ---- session route ----

SessionDispatcher::SessionDispatcher() : parser_(std::make_unique<ConfMsgParser>()) {}

SessionDispatcher::~SessionDispatcher() = default;

void SessionDispatcher::HoldEvents() {
  // What was kept before the hand-over stays, in front of what follows.
  holding_ = true;
  // holding_ takes over from here: with the sink gone, events of the session are kept whether or
  // not passIds_ names them.
  keepBound_ = false;
}

// From now on the bound sink gets data whose command id is listed, and the rest is kept. With 6602
// listed, a 6602 goes through and a 6610 waits.
void SessionDispatcher::KeepForNextPhase(std::vector<uint16_t> passIds) {
  keepBound_ = true;
  passIds_ = std::move(passIds);
}

// Ends both kinds of keeping before the events leave. Otherwise a replay, which runs through
// DispatchEvent again, could store them a second time.
std::vector<HeldSessionEvent> SessionDispatcher::TakeHeld() {
  holding_ = false;
  keepBound_ = false;
  passIds_.clear();
  std::vector<HeldSessionEvent> out;
  out.swap(held_);
  return out;
}

void SessionDispatcher::DropHeld() {
  holding_ = false;
  keepBound_ = false;
  passIds_.clear();
  held_.clear();
}

// The bytes are copied because the event belongs to the session manager, which gets it back as
// soon as the dispatch returns.
void SessionDispatcher::Keep(const SESSION_EVENT2& event) {
  HeldSessionEvent held;
  held.event = event.event;
  held.sessionId = event.sessionId;
  if (event.event == SESSION_EVENT_DATA && event.data != nullptr && event.length != 0)
    held.data.assign(event.data, event.data + event.length);
  held_.push_back(std::move(held));
  CONF_LOG(2, "SessionDispatcher: event %u of session %d kept for the next phase (%d kept).\n", event.event,
           event.sessionId, static_cast<int>(held_.size()));
}

// Answers false just for data whose command id can be read and is not listed. Session changes
// pass, so a close reaches the sink at once, even ahead of data kept before it.
bool SessionDispatcher::PassesToSink(const SESSION_EVENT2& event) {
  if (event.event != SESSION_EVENT_DATA || event.data == nullptr || event.length == 0) return true;
  TiXmlElement cmd("cmd");
  uint16_t id = 0;
  // What cannot be read is the parser's to refuse.
  if (!parser_->DecodeAndParse(event.data, event.length, &cmd) || WBASELIB::XmlGetCmdId(&cmd, &id) == nullptr)
    return true;
  return std::find(passIds_.begin(), passIds_.end(), id) != passIds_.end();
}

// Sends the events in the order they were kept. The next phase has to bind its sink and session id
// first, or DispatchEvent drops them.
void SessionDispatcher::Replay(const std::vector<HeldSessionEvent>& events, uint16_t keptMainSessionId) {
  for (const HeldSessionEvent& held : events) {
    SESSION_EVENT2 event{};
    event.event = held.event;
    event.sessionId = held.sessionId;
    event.data = held.data.empty() ? nullptr : const_cast<uint8_t*>(held.data.data());
    event.length = static_cast<uint32_t>(held.data.size());
    DispatchEvent(event, keptMainSessionId);
  }
}

void SessionDispatcher::DispatchEvent(const SESSION_EVENT2& event, uint16_t keptMainSessionId) {
  // Keeping applies to the route's own session. Id 0 is excluded because a route without a session
  // can hold 0 as well.
  if (event.sessionId != 0 && event.sessionId == sessionId_) {
    // Between two phases of the same session: kept for the next phase.
    if (holding_ && sink_ == nullptr) return Keep(event);
    if (keepBound_ && sink_ != nullptr && !PassesToSink(event)) return Keep(event);
  }
  if (sink_ == nullptr && secondSink_ == nullptr) return;
  const uint16_t sid = event.sessionId;
  if (event.event == SESSION_EVENT_DATA) {
    IConfEventCallback* target = nullptr;
    // The kept main session is tested first, so its data goes to the second sink even if the route
    // holds the same id.
    if (keptMainSessionId != 0 && sid == keptMainSessionId)
      target = secondSink_;
    else if (sid == sessionId_ && sid != 0)
      target = sink_;
    else
      CONF_LOG(3, "SessionDispatcher: data of session %d is not for session %d, dropped.\n", sid, sessionId_);
    if (target != nullptr && event.data != nullptr && event.length != 0)
      parser_->ProcessMsg(sid, event.data, event.length, target);
    return;
  }
  // Session changes go to the main sink alone; the second sink receives nothing but data.
  if (sink_ == nullptr) return;
  const bool ours = sid != 0 && sid == sessionId_;
  switch (event.event) {
    case SESSION_EVENT_CREATED:
    case SESSION_EVENT_CREATE_FAILED:
    case SESSION_EVENT_CLOSED:
    case SESSION_EVENT_RECONNECTING:
    case SESSION_EVENT_RECONNECTED:
      if (!ours) {
        // An event of a session this phase does not hold (an earlier phase's,
        // or one already replaced) must not pass for its own session's.
        CONF_LOG(3, "SessionDispatcher: event %u of session %d is not for session %d, dropped.\n", event.event, sid,
                 sessionId_);
        return;
      }
      break;
    default:
      return;
  }
  switch (event.event) {
    case SESSION_EVENT_CREATED:
      CONF_LOG(2, "Session Created,SessionID = %d.\n", sid);
      sink_->OnSessionCreated(sid);
      break;
    case SESSION_EVENT_CREATE_FAILED:
      CONF_LOG(2, "Session Create Failed,SessionID = %d.\n", sid);
      sink_->OnSessionCreateFailed(sid);
      break;
    case SESSION_EVENT_CLOSED:
      CONF_LOG(2, "Session Closed,SessionID = %d.\n", sid);
      sink_->OnSessionClosed(sid);
      break;
    case SESSION_EVENT_RECONNECTING:
      CONF_LOG(2, "Session Reconnecting,SessionID = %d.\n", sid);
      sink_->OnSessionReconnecting(sid);
      break;
    case SESSION_EVENT_RECONNECTED:
      CONF_LOG(2, "Session Reconnected,SessionID = %d.\n", sid);
      sink_->OnSessionReconnected(sid);
      break;
    default:
      break;
  }
}

// ---- session events ----

SessionMsgHandler::SessionMsgHandler(ISessionRouteSource* source, MsgMgr* hub)
    : source_(source), hub_(hub != nullptr ? hub : MsgMgr::GetInstance()) {
  hub_->AddHandler(this);
}

SessionMsgHandler::~SessionMsgHandler() { hub_->RemoveHandler(this); }

void SessionMsgHandler::GetNotify(WBASE_NOTIFY* notify) { MakeHubNotify(hub_, hubmsg::kSessionEvent, notify); }

int SessionMsgHandler::OnMsg(HandlerMsg& msg) {
  if (msg.id != hubmsg::kSessionEvent) return 0;
  if (source_ == nullptr) return 0;
  ISessionManager2* sm = source_->GetSessionManager2();
  if (sm == nullptr) return 0;
  const uint16_t sid = static_cast<uint16_t>(msg.value);
  // The message just says which session has something waiting. The loop empties that session's
  // queue, so one message can serve several events and a later one may find none.
  while (SESSION_EVENT2* ev = sm->GetSessionEvent(sid)) {
    if (ev->sessionId != sid) {
      CONF_LOG(3, "SessionMsgHandler: event of session %d pulled for session %d, dropped.\n", ev->sessionId, sid);
    } else {
      // Looked up anew for each event, because handling one may change the current state and with
      // it the route for the next. Events of the entrance session keep their own route in whatever
      // state.
      const int key = (entranceSessionId_ != 0 && ev->sessionId == entranceSessionId_)
                          ? kEntranceRouteKey
                          : source_->GetCurrentStateID();
      if (SessionDispatcher* route = source_->GetSessionDispatcher(key))
        route->DispatchEvent(*ev, source_->GetKeptMainSessionID());
    }
    // Given back whether it was delivered, dropped or kept, since a kept event has its own copy of
    // the data.
    sm->ReleaseSessionEvent(sid, ev);
  }
  return 1;
}

// ---- component notifications ----

CommonMsgHandler::CommonMsgHandler(IConfEventCallback* target, MsgMgr* hub)
    : target_(target), hub_(hub != nullptr ? hub : MsgMgr::GetInstance()) {
  hub_->AddHandler(this);
}

CommonMsgHandler::~CommonMsgHandler() { hub_->RemoveHandler(this); }

void CommonMsgHandler::GetAVMPNotify(WBASE_NOTIFY* notify) { MakeHubNotify(hub_, hubmsg::kAVMPLogin, notify); }
void CommonMsgHandler::GetVncNotify(WBASE_NOTIFY* notify) { MakeVncNotify(hub_, notify); }
void CommonMsgHandler::GetUpdateNotify(WBASE_NOTIFY* notify) { MakeHubNotify(hub_, hubmsg::kUpdateResult, notify); }

int CommonMsgHandler::OnMsg(HandlerMsg& msg) {
  if (target_ == nullptr) return 0;
  const uint32_t type32 = static_cast<uint32_t>(msg.type);
  const uint32_t value32 = static_cast<uint32_t>(msg.value);
  switch (msg.id) {
    case hubmsg::kAVMPLogin:
      // The media login marks success with a nonzero type, while the target takes 0 as success:
      // type 1 becomes 0, and type 0 becomes 4097.
      target_->OnAVMPLoginResult(msg.type != 0 ? 0 : 4097);
      return 1;
    case hubmsg::kHub204:
    case hubmsg::kHub205:
      return 1;
    case hubmsg::kFileServerLogin:
      target_->OnFileServerLoginResult(static_cast<int32_t>(type32));
      return 1;
    case hubmsg::kUpdateResult:
      target_->OnUpdateResult(static_cast<int32_t>(type32));
      return 1;
    case hubmsg::kHub210:
      target_->OnHubEvent210(msg.type, msg.value);
      return 1;
    case hubmsg::kHub217:
      target_->OnHubEvent217(type32, value32);
      return 1;
    case hubmsg::kHub218:
      target_->OnHubEvent218(type32, value32);
      return 1;
    case hubmsg::kHub219:
      target_->OnHubEvent219(type32);
      return 1;
    case hubmsg::kJoinMeeting:
      target_->OnJoinMeetingResult(static_cast<int32_t>(type32));
      return 1;
    case hubmsg::kVncEvent: {
      // The configuration copy is this handler's to free, acted on or not.
      std::unique_ptr<vncview::VNCViewConfig> config(static_cast<vncview::VNCViewConfig*>(msg.data));
      // Other handlers see the same record after this one. With the pointer cleared, a second
      // handler of this kind gets no configuration instead of freeing it twice.
      msg.data = nullptr;
      target_->OnScreenShareView(msg.value, config.get(), static_cast<int32_t>(type32));
      return 1;
    }
    case hubmsg::kHub1128:
      target_->OnHubEvent1128(type32);
      return 1;
    default:
      return 0;
  }
}
