#include "multiwhiteboard/multiwbsessionprocessor.h"

#include "multiwhiteboard/wblog.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"

namespace multiwhiteboard {

MultiWBSessionProcessor::MultiWBSessionProcessor() : handler_(std::make_unique<XMLDocMsgHandler>()) {}

MultiWBSessionProcessor::MultiWBSessionProcessor(std::unique_ptr<XMLDocMsgHandler> handler)
    : handler_(std::move(handler)) {
  if (!handler_) handler_ = std::make_unique<XMLDocMsgHandler>();
}

MultiWBSessionProcessor::~MultiWBSessionProcessor() { CloseSession(); }

bool MultiWBSessionProcessor::Init(ISessionManager2* sessionManager, IMemoryAllocator* allocator,
                                   IMultiWBContainer* container, ISessionEventNotify* eventNotify) {
  if (sessionManager == nullptr || allocator == nullptr || container == nullptr || eventNotify == nullptr)
    return false;
  sessionManager_ = sessionManager;
  allocator_ = allocator;
  container_ = container;
  eventNotify_ = eventNotify;
  return true;
}

bool MultiWBSessionProcessor::CreateSession(ISessionMsgDispatcher* dispatcher, uint16_t appId,
                                            const char* addrLink) {
  if (dispatcher == nullptr || sessionManager_ == nullptr || allocator_ == nullptr) return false;
  CloseSession();
  // The session's first events may reach the dispatcher thread before the
  // session manager hands back the id: they wait until the id, the handler
  // and the writer are set, or the Login sent on "created" would go nowhere
  // and the event would be left unread with no further notification.
  std::lock_guard<std::mutex> setup(setupLock_);
  WBASE_NOTIFY notify{};
  dispatcher->GetSessionNotify(&notify);
  const uint16_t id = sessionManager_->CreateSession(addrLink, 0, appId, &notify);
  if (id == 0) {
    WB_LOG(LOG_ERROR, "MultiWBSessionProcessor::CreateSession Fail,appid %u.\n", appId);
    return false;
  }
  sessionId_ = id;
  handler_->Init(container_, sessionManager_, allocator_, id);
  docProcessor_.InitWriter(sessionManager_, allocator_, id);
  return true;
}

void MultiWBSessionProcessor::CloseSession() {
  if (sessionId_ != 0 && sessionManager_ != nullptr) {
    sessionManager_->CloseSession(static_cast<uint16_t>(sessionId_));
    sessionId_ = 0;
  }
  // Nothing more goes out on the closed session, Login included.
  docProcessor_.GetWriter()->ClearSession();
}

void MultiWBSessionProcessor::OnSessionMsg(uint32_t sessionId) {
  if (sessionManager_ == nullptr || sessionId == 0) return;
  // A session still being set up on another thread is read once it is ready.
  { std::lock_guard<std::mutex> setup(setupLock_); }
  if (sessionId != sessionId_) return;
  const auto id = static_cast<uint16_t>(sessionId);
  while (SESSION_EVENT2* event = sessionManager_->GetSessionEvent(id)) {
    HandleEvent(*event);
    sessionManager_->ReleaseSessionEvent(id, event);
    // The core may have closed the session while handling the event.
    if (sessionId_ != sessionId) break;
  }
}

void MultiWBSessionProcessor::HandleEvent(const SESSION_EVENT2& event) {
  const bool own = event.sessionId == sessionId_;
  switch (event.event) {
    case SESSION_EVENT_CREATED:
      WB_LOG(LOG_INFO, "Session Created,SessionID = %d.\n", event.sessionId);
      if (!own) {
        sessionManager_->CloseSession(event.sessionId);
      } else if (eventNotify_ != nullptr) {
        eventNotify_->OnSessionCreated();
      }
      return;
    case SESSION_EVENT_CREATE_FAILED:
      WB_LOG(LOG_INFO, "Session Create Failed,SessionID = %d.\n", event.sessionId);
      if (!own) {
        sessionManager_->CloseSession(event.sessionId);
      } else if (eventNotify_ != nullptr) {
        eventNotify_->OnSessionCreateFailed();
      }
      return;
    case SESSION_EVENT_CLOSED:
      WB_LOG(LOG_INFO, "Session Closed,SessionID = %d.\n", event.sessionId);
      if (!own) {
        sessionManager_->CloseSession(event.sessionId);
      } else if (eventNotify_ != nullptr) {
        eventNotify_->OnSessionClosed();
      }
      return;
    case SESSION_EVENT_DATA:
      // Whiteboard data comes only from the whiteboard session.
      if (!own) {
        WB_LOG(LOG_WARNING, "MultiWBSessionProcessor::OnSessionMsg data of session %d dropped.\n",
               event.sessionId);
        sessionManager_->CloseSession(event.sessionId);
        return;
      }
      handler_->HandleMsg(event.data, event.length);
      return;
    case SESSION_EVENT_RECONNECTING:
    case SESSION_EVENT_RECONNECTED:
    case SESSION_EVENT_SEND_READY:
      if (!own) sessionManager_->CloseSession(event.sessionId);
      return;
    default:
      return;
  }
}

}  // namespace multiwhiteboard
