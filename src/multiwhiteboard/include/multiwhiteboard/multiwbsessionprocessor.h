#pragma once
// Opens and closes the whiteboard session and turns its events, read on the
// dispatcher thread, into calls on the core and into incoming messages for
// the handler.
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>

#include "multiwhiteboard/wbmsginterfaces.h"
#include "multiwhiteboard/xmldocmsghandler.h"
#include "multiwhiteboard/xmldocmsgprocessor.h"

struct ISessionManager2;
struct IMemoryAllocator;
struct SESSION_EVENT2;

namespace multiwhiteboard {

class MultiWBSessionProcessor : public ISessionMsgHandler {
 public:
  MultiWBSessionProcessor();
  // With the given incoming-message handler (owned).
  explicit MultiWBSessionProcessor(std::unique_ptr<XMLDocMsgHandler> handler);
  // Closes the session first.
  virtual ~MultiWBSessionProcessor();
  MultiWBSessionProcessor(const MultiWBSessionProcessor&) = delete;
  MultiWBSessionProcessor& operator=(const MultiWBSessionProcessor&) = delete;

  // Reads the session's pending events; only the own session's.
  void OnSessionMsg(uint32_t sessionId) override;
  // Stores all four only when none is null. False otherwise.
  virtual bool Init(ISessionManager2* sessionManager, IMemoryAllocator* allocator, IMultiWBContainer* container,
                    ISessionEventNotify* eventNotify);
  // Closes the open session (if any) and clears the writer's logged-in flag.
  virtual void CloseSession();
  // Starts the session (type 0) with events to the dispatcher's session
  // channel. False without a dispatcher or Init, or when the session manager
  // gives no session.
  virtual bool CreateSession(ISessionMsgDispatcher* dispatcher, uint16_t appId, const char* addrLink);

  // The document processor turns edits into node messages; its writer is
  // the session's one writer.
  XMLDocMsgProcessor* GetDocProcessor() { return &docProcessor_; }
  XMLDocMsgWriter* GetWriter() { return docProcessor_.GetWriter(); }
  XMLDocMsgHandler* GetHandler() { return handler_.get(); }
  uint32_t SessionId() const { return sessionId_; }

 private:
  void HandleEvent(const SESSION_EVENT2& event);

  IMemoryAllocator* allocator_ = nullptr;
  ISessionManager2* sessionManager_ = nullptr;
  IMultiWBContainer* container_ = nullptr;
  ISessionEventNotify* eventNotify_ = nullptr;
  // Written by CreateSession on the caller's thread, read on the dispatcher
  // thread.
  std::atomic<uint32_t> sessionId_{0};
  // Held while a session is created and its reader and writer set up.
  std::mutex setupLock_;
  XMLDocMsgProcessor docProcessor_;
  std::unique_ptr<XMLDocMsgHandler> handler_;
};

}  // namespace multiwhiteboard
