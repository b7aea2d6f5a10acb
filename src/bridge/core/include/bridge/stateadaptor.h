#pragma once
// What every state adaptor shares. A state adaptor is the app's handle on
// one state of the conference engine's state machine: the app calls its
// step operations, which call the state and return before the step runs;
// the outcome comes back only through the adaptor's callback object, an
// engine-side object implementing the state's callback interface, which
// turns each engine callback into one message to a weakly held app
// receiver.
//
// All adaptors of one state id share that state, so the adaptor that set
// its receiver last is the one the state reports to. An adaptor going away
// takes its callback object off the state first (when the state still calls
// that object), so the engine never calls a deleted callback object; it
// leaves a callback installed by another adaptor alone.
//
// Main thread only, like the states themselves. An adaptor must go before
// the conference data container is released (the release replaces the
// states).
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ConfState;

namespace platform {
class LineLog;
}

namespace bridge {

// The base of every callback object: the adaptor owns its callback object
// through this and deletes it when the adaptor goes.
class StateNotifyBase {
 public:
  StateNotifyBase() = default;
  StateNotifyBase(const StateNotifyBase&) = delete;
  StateNotifyBase& operator=(const StateNotifyBase&) = delete;
  virtual ~StateNotifyBase() = default;
};

// One receiver held weakly; every message locks it afresh, so a receiver
// that has gone gets nothing.
template <class Receiver>
class WeakReceiver {
 public:
  void Set(std::weak_ptr<Receiver> receiver) { receiver_ = std::move(receiver); }
  std::shared_ptr<Receiver> Lock() const { return receiver_.lock(); }

 private:
  std::weak_ptr<Receiver> receiver_;
};

class BaseStateAdaptor {
 public:
  BaseStateAdaptor(const BaseStateAdaptor&) = delete;
  BaseStateAdaptor& operator=(const BaseStateAdaptor&) = delete;
  virtual ~BaseStateAdaptor();

 protected:
  BaseStateAdaptor() = default;

  // Records that the engine object now calls this adaptor's callback object
  // (any earlier adaptor's record for that object is replaced).
  void MarkInstalled();
  // True when the engine object still calls this adaptor's callback object;
  // the record is dropped either way.
  bool TakeInstalled();

  // The engine object the adaptor drives (a state of the controller); not
  // owned, never deleted here.
  void* m_pAction = nullptr;
  // The callback object; created by the first setUICallback, owned.
  std::unique_ptr<StateNotifyBase> m_pNotify;
};

// The state with id of the process's conference state controller, created
// on its first request; null for an id that is not a state.
ConfState* FetchConfState(int id);
// True when state is still the controller's state of id (the container's
// release replaces the controller and deletes its states).
bool IsLiveState(int id, const void* state);
// The same state as its class (null when it is not one). m_pAction holds
// the state as this pointer, which the adaptor casts back to the class.
template <class State>
State* FetchState(int id) {
  return dynamic_cast<State*>(FetchConfState(id));
}

// The adaptor of the state of class StateT (id kStateId) whose callback
// object is a NotifyT holding a ReceiverT. The step operations are the
// derived adaptor's own.
template <class StateT, class NotifyT, class ReceiverT, int kStateId>
class StateAdaptorOf : public BaseStateAdaptor {
 public:
  // Binds at once (the app's initWithUICallback).
  explicit StateAdaptorOf(std::weak_ptr<ReceiverT> receiver) { setUICallback(std::move(receiver)); }
  // Takes the callback object off the state first when the state still
  // calls it; the state itself lives on in the controller. A state the
  // container's release has deleted is not touched.
  ~StateAdaptorOf() override {
    if (TakeInstalled() && IsLiveState(kStateId, m_pAction)) State()->SetUICallback(nullptr);
  }

  // Binds the adaptor to its state (once) and the receiver to the callback
  // object, replacing an earlier receiver, and installs the callback object
  // on the state (which takes it only when it has its action).
  // An adaptor that outlived the container's release (an engine restarted
  // in the same process) binds to the new controller's state here.
  void setUICallback(std::weak_ptr<ReceiverT> receiver) {
    if (m_pAction != nullptr && !IsLiveState(kStateId, m_pAction)) {
      TakeInstalled();
      m_pAction = nullptr;
    }
    if (m_pAction == nullptr) m_pAction = FetchState<StateT>(kStateId);
    if (!m_pNotify) m_pNotify = std::make_unique<NotifyT>();
    Notify()->SetReceiver(std::move(receiver));
    if (m_pAction == nullptr) return;
    static_cast<StateT*>(m_pAction)->SetUICallback(Notify());
    MarkInstalled();
  }

  NotifyT* Notify() const { return static_cast<NotifyT*>(m_pNotify.get()); }

 protected:
  // The bound state while it lives; null before binding and after the
  // container's release deleted it, so a step then does nothing.
  StateT* State() const {
    return IsLiveState(kStateId, m_pAction) ? static_cast<StateT*>(m_pAction) : nullptr;
  }
  // The state when it has its action, null otherwise: the steps that need
  // the action do nothing without it.
  StateT* ReadyState() const {
    StateT* state = State();
    return state != nullptr && state->GetAction() != nullptr ? state : nullptr;
  }
};

// An update offer's version text and download addresses as new app values.
void ToAppUpdateOffer(const std::string& version, const std::vector<std::string>& urls, std::string* appVersion,
                      std::vector<std::string>* appUrls);

// The update check's questions to a receiver that answers them: the
// receiver's answer, no when it has gone. The offer is converted either way.
template <class Receiver>
bool AskNotNeedUpdate(const WeakReceiver<Receiver>& link) {
  auto receiver = link.Lock();
  return receiver && receiver->OnNotNeedUpdate();
}

template <class Receiver>
bool AskNeedUpdate(const WeakReceiver<Receiver>& link, bool force, const std::string& version,
                   const std::vector<std::string>& urls) {
  std::string appVersion;
  std::vector<std::string> appUrls;
  ToAppUpdateOffer(version, urls, &appVersion, &appUrls);
  auto receiver = link.Lock();
  return receiver && receiver->OnNeedUpdate(force, std::move(appVersion), std::move(appUrls));
}

// Where the state adaptors' debug lines go (standard error by default).
platform::LineLog& StateAdaptorLog();
void StateAdaptorDebugLine(const char* line);

}  // namespace bridge
