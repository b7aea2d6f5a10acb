#pragma once
// The two engine services of the sign-in phase that stand outside the state
// machine: the client update check and the entrance configuration request.
// Each adaptor is built like a state adaptor (an engine object it drives,
// not owned, and a callback object, owned, that turns each engine callback
// into one message to a weakly held receiver), but hands its callback object
// to the engine object only when a request starts, not when the receiver is
// set. Main thread only; the results also arrive on the main thread.
//
// An adaptor going away first takes its callback object off its engine
// object when that still holds it: a running check is stopped, an open
// entrance request is ended. An engine object the container has replaced
// since is not touched, and the operations then do nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/configclient.h"
#include "bridge/stateadaptor.h"
#include "conference/clientupdate.h"
#include "conference/entranceconfig.h"

namespace bridge {

// ---- receivers

class ClientUpdateDelegate {
 public:
  virtual ~ClientUpdateDelegate() = default;
  virtual void OnNotNeedUpdate() {}
  // force: the client's version is below the minimum one.
  virtual void OnNeedUpdate(bool force, std::string updateVersion, std::vector<std::string> downloadUrl) {
    (void)force;
    (void)updateVersion;
    (void)downloadUrl;
  }
  // 1 no server address to try, 2 no server gave a usable answer.
  virtual void OnCheckUpdateFail(int32_t code) { (void)code; }
};

class EntranceConfigDelegate {
 public:
  virtual ~EntranceConfigDelegate() = default;
  // The platform type and the configuration centre's address.
  virtual void OnEntranceConfigRep(std::string platformType, std::string downloadUrl) {
    (void)platformType;
    (void)downloadUrl;
  }
  // 4098 the entrance session could not be created, 4099 it closed before an
  // answer, -1 the answer lacked a field.
  virtual void OnEntranceConfigFailed(int32_t code) { (void)code; }
};

// ---- callback objects

class ClientUpdateNotify : public IClientUpdateNotify, public StateNotifyBase {
 public:
  void SetReceiver(std::weak_ptr<ClientUpdateDelegate> receiver) { receiver_.Set(std::move(receiver)); }
  void OnCheckUpdateFail(int32_t result) override;
  void OnNotNeedUpdate() override;
  void OnNeedUpdate(int32_t force, const std::string& newVersion,
                    const std::vector<std::string>& downloadUrls) override;

 private:
  WeakReceiver<ClientUpdateDelegate> receiver_;
};

class EntranceConfigNotify : public IEntranceConfigNotify, public StateNotifyBase {
 public:
  void SetReceiver(std::weak_ptr<EntranceConfigDelegate> receiver) { receiver_.Set(std::move(receiver)); }
  void OnEntranceConfigFailed(int32_t code) override;
  // The reply's further details are not passed on.
  void OnEntranceConfigRep(const char* platformType, const char* configCenterAddr,
                           const EntranceConfigInfo& info) override;
  void OnEntranceConfigRep(const char* platformType, const char* configCenterAddr) override;

 private:
  WeakReceiver<EntranceConfigDelegate> receiver_;
};

// ---- adaptors

class ClientUpdateAdaptor : public BaseStateAdaptor {
 public:
  // Binds at once (the app's initWithUICallback).
  explicit ClientUpdateAdaptor(std::weak_ptr<ClientUpdateDelegate> receiver);
  ~ClientUpdateAdaptor() override;

  // Binds the adaptor to the container's update check (once) and the
  // receiver to the callback object, replacing an earlier receiver.
  void setUICallback(std::weak_ptr<ClientUpdateDelegate> receiver);

  // Starts a check with both objects converted; false (nothing started) for
  // a missing object, a failed conversion or no update check, else whether
  // the check's thread started. Returns at once.
  bool startUpdate(const LoginParamObj* login, const NetworkParamObj* network);
  // Ends the check; no result is reported afterwards.
  void stop();
  // The download addresses of the last reply, replacing what urls held; a
  // missing list is left alone.
  void getDownloadUrl(std::vector<std::string>* urls) const;
  // The newest and the minimum version of the last reply ("" when none).
  std::string getLastVersion() const;
  std::string getMinVersion() const;

  ClientUpdateNotify* Notify() const { return static_cast<ClientUpdateNotify*>(m_pNotify.get()); }

 private:
  // The update check while it is still the container's, else null.
  ClientUpdate* Action() const;
};

class EntranceConfigAdaptor : public BaseStateAdaptor {
 public:
  explicit EntranceConfigAdaptor(std::weak_ptr<EntranceConfigDelegate> receiver);
  ~EntranceConfigAdaptor() override;

  void setUICallback(std::weak_ptr<EntranceConfigDelegate> receiver);

  // True when the entrance session was created (the answer follows through
  // the receiver); false when it could not be, after OnEntranceConfigFailed
  // with 4098 has reached the receiver, or without an entrance request.
  bool startRequestEntranceConfig();
  // Both close the entrance session and end the callbacks.
  void cancelRequestEntranceConfig();
  void requestEntranceConfigDone();

  EntranceConfigNotify* Notify() const { return static_cast<EntranceConfigNotify*>(m_pNotify.get()); }

 private:
  EntranceConfig* Action() const;
};

}  // namespace bridge
