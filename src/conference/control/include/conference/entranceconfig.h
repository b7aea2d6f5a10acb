#pragma once
// Asks the entrance server which platform type it serves and where the
// configuration centre is: a session of its own over the login address
// link, command 1000 out, reply 1100 back to the app's notify. The session's
// events are routed under key 11 whatever the conference state. The app
// bounds the wait itself; this object retries nothing. Main thread only.
#include <cstdint>

#include "conference/confeventcallback.h"
#include "conference/confstate.h"

class IConfDataAccess;
class SessionDispatcher;
struct EntranceConfigInfo;

class IEntranceConfigNotify {
 public:
  // 4098 the session could not be made, 4099 it closed, -1 the reply lacks
  // a field.
  virtual void OnEntranceConfigFailed(int32_t code) = 0;
  virtual void OnEntranceConfigRep(const char* platformType, const char* configCenterAddr,
                                   const EntranceConfigInfo& info) = 0;
  // The reply's two texts alone; the app's first form passes them on here.
  virtual void OnEntranceConfigRep(const char* platformType, const char* configCenterAddr) = 0;

 protected:
  ~IEntranceConfigNotify() = default;
};

class EntranceConfig : public IConfEventCallback, public IAction {
 public:
  // container: the process's container when null.
  explicit EntranceConfig(IConfDataAccess* container = nullptr) : container_(container) {}
  ~EntranceConfig() override = default;
  EntranceConfig(const EntranceConfig&) = delete;
  EntranceConfig& operator=(const EntranceConfig&) = delete;

  // Entry points of the app.
  int StartRequest(IEntranceConfigNotify* notify);
  int CancelRequest() { return Cancel(); }
  int RequestDone() { return Done(); }

  // IConfEventCallback.
  void OnEntranceConfigRep(const char* platformType, const char* configCenterAddr,
                           const EntranceConfigInfo& info) override;
  void OnSessionCreateFailed(uint16_t sessionId) override;
  void OnSessionClosed(uint16_t sessionId) override;
  void OnSessionCreated(uint16_t sessionId) override;

  // IAction.
  int Cancel() override { return Done(); }
  int Excute() override;
  int Done() override;

  uint16_t GetSessionID() const { return sessionId_; }

 private:
  IConfDataAccess* Container();
  void CloseKeptSession();
  void SetEntranceRoute(uint16_t sessionId);

  IConfDataAccess* container_;
  IEntranceConfigNotify* notify_ = nullptr;
  SessionDispatcher* route_ = nullptr;
  uint16_t sessionId_ = 0;
};
