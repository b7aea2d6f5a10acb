// Session plumbing: the role notifications, the worker that drains them,
// sending, and the dispatch of each command to its role.
#include "confserver_impl.h"

#include <chrono>

namespace servers::conference {

// Only queues the notice and wakes the worker; no command is handled in the caller's context and
// the server's main lock is not taken here.
bool ConfServer::Impl::OnNotify(uint32_t msgId, uint32_t event, uint64_t param, uint64_t, void* user) {
  Impl* self = static_cast<Impl*>(user);
  {
    std::lock_guard<std::mutex> g(self->queueLock);
    self->notices.push_back(Notice{msgId, event, param});
  }
  self->queueCv.notify_one();
  return true;
}

// The role travels out as msgId and comes back to OnNotify as the notice's role. The raw this
// pointer in user means the Impl must outlive the registration.
WBASE_NOTIFY ConfServer::Impl::MakeNotify(uint32_t role) {
  WBASE_NOTIFY n{};
  n.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&n, &Impl::OnNotify);
  n.msgId = role;
  n.user = this;
  return n;
}

void ConfServer::Impl::Worker() {
  for (;;) {
    Notice n{};
    {
      std::unique_lock<std::mutex> g(queueLock);
      queueCv.wait(g, [&] { return stopping || !notices.empty(); });
      // Notices still queued when stopping is set are handled first; the thread ends only once the
      // queue is empty.
      if (stopping && notices.empty()) return;
      n = notices.front();
      notices.pop_front();
    }
    {
      std::lock_guard<std::mutex> g(lock);
      if (mgr == nullptr) continue;
      if (n.role == kRoleUpdate)
        DrainUpdate();
      else
        DrainSession(n.role, static_cast<uint16_t>(n.param));
    }
    // Runs after the block above has released lock, so a listener that calls back into the server
    // does not deadlock on it.
    FlushScripted();
  }
}

void ConfServer::Impl::ReportSendFailure(const char* what, uint32_t target, const char* reason, uint32_t code) {
  sendFailures.fetch_add(1);
  std::fprintf(stderr, "confserver: %s to %u not sent: %s (0x%x)\n", what, target, reason, code);
}

bool ConfServer::Impl::Deliver(uint16_t sessionId, const TiXmlElement& cmd) {
  // Session id 0 or a missing manager counts as delivered: nothing is sent and no failure is
  // recorded.
  if (sessionId == 0 || mgr == nullptr) return true;
  const char* cmdId = cmd.Attribute("id");
  std::string what = std::string("command ") + (cmdId != nullptr ? cmdId : "?");
  // Held until the function returns, because frame is a pointer handed out by the shared codec and
  // SendData still reads it.
  WBASELIB::WAutoLock guard(&codec.Lock());
  const uint8_t* frame = nullptr;
  uint32_t len = 0;
  if (!codec.EncodeElement(cmd, &frame, &len)) {
    ReportSendFailure(what.c_str(), sessionId, "not encodable", 0);
    return false;
  }
  const HRESULT r = Mgr()->SendData(sessionId, frame, len);
  if (r == S_OK) return true;
  ReportSendFailure(what.c_str(), sessionId, r == WNET_NETWORK::kSessionSendPending ? "send queue full" : "send refused",
                    static_cast<uint32_t>(r));
  return false;
}

// Takes events until none is left, so one notice may cover several and a later notice may find
// nothing. Worker calls this with lock held.
void ConfServer::Impl::DrainSession(uint32_t role, uint16_t id) {
  while (SESSION_EVENT2* e = Mgr()->GetSessionEvent(id)) {
    const uint32_t event = e->event;
    if (event == SESSION_EVENT_ACCEPTED) {
      Session& s = sessions[id];
      s.role = role;
    } else if (event == SESSION_EVENT_DATA && e->data != nullptr) {
      TiXmlElement cmd("cmd");
      if (codec.DecodeAndParse(e->data, e->length, &cmd)) {
        // Data from a session not yet in the map registers it under the notice's role, so Dispatch
        // does not see a default one.
        if (sessions.find(id) == sessions.end()) sessions[id].role = role;
        Dispatch(id, cmd);
      }
    } else if (event == SESSION_EVENT_CLOSED) {
      // The event goes back before its session is closed, and the return keeps the loop from
      // asking for further events of that id.
      Mgr()->ReleaseSessionEvent(id, e);
      OnClosed(id);
      Mgr()->CloseSession(id);
      return;
    }
    Mgr()->ReleaseSessionEvent(id, e);
  }
}

void ConfServer::Impl::OnClosed(uint16_t id) {
  auto it = sessions.find(id);
  if (it == sessions.end()) return;
  // Copied because erase invalidates the iterator; RemoveMember then runs with the session already
  // out of the map.
  const Session s = it->second;
  sessions.erase(it);
  if (s.role == kRoleRoom && s.roomId != 0) RemoveMember(s.roomId, s.userId, id, true);
}

void ConfServer::Impl::Dispatch(uint16_t id, const TiXmlElement& cmd) {
  int idValue = 0;
  if (cmd.QueryIntAttribute("id", &idValue) != TIXML_SUCCESS) return;
  Session& s = sessions[id];
  // Once kReceivedLimit commands are stored, recording stops but the commands are still
  // dispatched.
  if (received.size() < ConfServer::kReceivedLimit &&
      (s.role == kRoleEntrance || s.role == kRoleFront || s.role == kRoleRoom)) {
    ConfServer::ReceivedCommand r;
    r.server = s.role == kRoleEntrance ? "entrance" : s.role == kRoleFront ? "front" : "room";
    r.id = static_cast<uint32_t>(idValue);
    ConfMsgFrameCodec::PrintCompact(cmd, &r.xml, 64 * 1024);
    r.receivedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
    received.push_back(std::move(r));
  }
  switch (s.role) {
    case kRoleEntrance:
      if (idValue == 1000) OnEntrance(id);
      break;
    case kRoleFront:
      OnFront(id, static_cast<uint32_t>(idValue), cmd);
      break;
    case kRoleRoom:
      OnRoom(id, static_cast<uint32_t>(idValue), cmd);
      break;
    default:
      break;
  }
}

}  // namespace servers::conference
