#include <mutex>
#include <optional>
#include <utility>

#include "platform/network/reachability.h"
#include "platform/reactive/subject.h"
#include "platform/userdefaults.h"
#include "services/networkuse.h"

namespace services {

namespace rx = platform::reactive;

namespace {

// A value with its observers: each set reaches them, a repeat included.
template <typename T>
struct NetworkUseProperty {
  explicit NetworkUseProperty(T v) : value(v) {}
  T value;
  std::shared_ptr<rx::Subject<T>> changes = std::make_shared<rx::Subject<T>>();
};

}  // namespace

struct NetworkUseService::State : std::enable_shared_from_this<State> {
  State(std::shared_ptr<platform::network::ReachabilityMonitor> m, platform::UserDefaults& d)
      : monitor(std::move(m)), defaults(d) {}

  std::shared_ptr<platform::network::ReachabilityMonitor> monitor;
  platform::UserDefaults& defaults;

  mutable std::mutex mu;
  bool ended = false;
  NetworkUseProperty<bool> receive{true};
  NetworkUseProperty<int64_t> tips{kNoNetworkTip};
  int64_t localSetting = 0;
  int64_t currentNetwork = kConnectionUnknown;
  uint64_t monitorObserver = 0;
  uint64_t defaultsObserver = 0;
  // The monitor's reports so far; the first carries the status at the
  // moment the service subscribed, not a change.
  uint64_t reports = 0;
  bool monitoring = false;
  // The last connection the tips followed (1 or 2), none before the first.
  std::optional<int64_t> lastKept;
  // The last setting the receive flag followed.
  std::optional<int64_t> lastSetting;

  template <typename T>
  void Set(NetworkUseProperty<T> State::*prop, T v) {
    std::shared_ptr<rx::Subject<T>> changes;
    {
      std::lock_guard<std::mutex> g(mu);
      (this->*prop).value = v;
      changes = (this->*prop).changes;
    }
    changes->OnNext(v);
  }

  template <typename T>
  rx::Observable<T> Observe(NetworkUseProperty<T> State::*prop) {
    std::weak_ptr<State> weak = weak_from_this();
    return rx::Observable<T>::Create([weak, prop](const rx::SubscriberPtr<T>& s) {
      auto self = weak.lock();
      if (!self) {
        s->SendCompleted();
        return;
      }
      T now;
      std::shared_ptr<rx::Subject<T>> changes;
      {
        std::lock_guard<std::mutex> g(self->mu);
        now = (self.get()->*prop).value;
        changes = (self.get()->*prop).changes;
      }
      s->SendNext(now);
      auto sub = std::make_shared<rx::Disposable>(
          changes->Subscribe([s](const T& v) { s->SendNext(v); }, [s] { s->SendCompleted(); }));
      s->AddCleanup(rx::Disposable([sub] { sub->Dispose(); }));
    });
  }

  int64_t ReadSetting() const { return defaults.GetInteger(kNetworkUseSettingKey); }

  // A new setting from the user defaults.
  void OnSetting(int64_t setting) {
    bool follow = false;
    {
      std::lock_guard<std::mutex> g(mu);
      if (ended) return;
      localSetting = setting;
      follow = monitoring;
    }
    if (follow) FollowSetting(setting);
  }

  // The receive flag by the setting, for its value when monitoring starts
  // and each later value that differs from the one before.
  void FollowSetting(int64_t setting) {
    int64_t network = 0;
    {
      std::lock_guard<std::mutex> g(mu);
      if (lastSetting && *lastSetting == setting) return;
      lastSetting = setting;
      network = currentNetwork;
    }
    if (setting == kNetworkUseNever) {
      Set(&State::receive, false);
    } else if (setting == kNetworkUseOnlyWiFi) {
      if (network == kConnectionWiFi)
        Set(&State::receive, true);
      else if (network == kConnectionWWAN)
        Set(&State::receive, false);
    } else {
      Set(&State::receive, true);
    }
  }

  // A report of the monitor (main loop).
  void OnConnection(int64_t status) {
    bool change = false;
    int64_t setting = 0;
    {
      std::lock_guard<std::mutex> g(mu);
      if (ended) return;
      currentNetwork = status;
      change = reports++ > 0 && monitoring;
      // Only moves to cellular or Wi-Fi count, and only a move from the
      // other one (losing the connection and finding the same again is no
      // move).
      if (!change || (status != kConnectionWWAN && status != kConnectionWiFi)) return;
      if (lastKept && *lastKept == status) return;
      lastKept = status;
      setting = localSetting;
    }
    switch (setting) {
      case kNetworkUseOnlyWiFi:
        if (status == kConnectionWWAN) {
          Set(&State::tips, int64_t{kOWWiFiSwitchToWWANTips});
        } else {
          Set(&State::tips, int64_t{kOWWWANSwithToWiFiTips});
          Set(&State::receive, true);
        }
        break;
      case kNetworkUseWiFiAndWWAN:
        if (status == kConnectionWWAN) Set(&State::tips, int64_t{kWWWiFiSwitchToWWANTips});
        Set(&State::receive, true);
        break;
      case kNetworkUseNever:
        Set(&State::tips, int64_t{kNeverNetworkConfigTips});
        Set(&State::receive, false);
        break;
      default: break;
    }
  }

  void End() {
    uint64_t m = 0, d = 0;
    {
      std::lock_guard<std::mutex> g(mu);
      if (ended) return;
      ended = true;
      m = monitorObserver;
      d = defaultsObserver;
    }
    monitor->RemoveObserver(m);
    defaults.RemoveObserver(d);
    receive.changes->OnCompleted();
    tips.changes->OnCompleted();
  }
};

namespace {

// The meeting's service. Never destroyed: a service still held at exit is
// not ended after the user defaults it observes have gone.
struct NetworkUseSlot {
  std::mutex mu;
  std::shared_ptr<NetworkUseService> service;
};
NetworkUseSlot& SharedNetworkUse() {
  static auto* slot = new NetworkUseSlot;
  return *slot;
}

}  // namespace

std::shared_ptr<NetworkUseService> NetworkUseService::shareInstance() {
  auto& slot = SharedNetworkUse();
  std::lock_guard<std::mutex> g(slot.mu);
  if (!slot.service) slot.service = Create(NetworkConfigUtils::monitor(), NetworkConfigUtils::defaults());
  return slot.service;
}

std::shared_ptr<NetworkUseService> NetworkUseService::Create(
    std::shared_ptr<platform::network::ReachabilityMonitor> monitor, platform::UserDefaults& defaults) {
  return std::shared_ptr<NetworkUseService>(new NetworkUseService(std::move(monitor), defaults));
}

NetworkUseService::NetworkUseService(std::shared_ptr<platform::network::ReachabilityMonitor> monitor,
                                     platform::UserDefaults& defaults)
    : state_(std::make_shared<State>(std::move(monitor), defaults)) {
  std::weak_ptr<State> weak = state_;
  // The setting now and every later change.
  state_->localSetting = state_->ReadSetting();
  state_->defaultsObserver = defaults.AddObserver(kNetworkUseSettingKey, [weak](const std::string&, const auto&) {
    if (auto s = weak.lock()) s->OnSetting(s->ReadSetting());
  });
  // The connection now; the monitor's first report (the same status, on the
  // main loop) and its changes follow.
  state_->currentNetwork = state_->monitor->Status();
  state_->monitorObserver = state_->monitor->AddObserver([weak](platform::network::ReachabilityStatus status) {
    if (auto s = weak.lock()) s->OnConnection(status);
  });
}

NetworkUseService::~NetworkUseService() { state_->End(); }

void NetworkUseService::destroy() {
  state_->End();
  // Released after the lock is.
  std::shared_ptr<NetworkUseService> dropped;
  auto& slot = SharedNetworkUse();
  std::lock_guard<std::mutex> g(slot.mu);
  if (slot.service.get() == this) dropped = std::move(slot.service);
}

void NetworkUseService::monitorReachabilityStatusChange() {
  int64_t setting = 0;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    if (state_->monitoring || state_->ended) return;
    state_->monitoring = true;
    setting = state_->localSetting;
  }
  state_->FollowSetting(setting);
}

bool NetworkUseService::judgeNetworkAvailable() {
  int64_t setting = 0, network = 0;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    setting = state_->localSetting;
    network = state_->currentNetwork;
  }
  if (setting == kNetworkUseOnlyWiFi) {
    if (network == kConnectionWiFi) return true;
    state_->Set(&State::tips, int64_t{kOWEnterWithWWANTips});
    state_->Set(&State::receive, false);
    return false;
  }
  if (setting == kNetworkUseNever) {
    state_->Set(&State::tips, int64_t{kNeverNetworkConfigTips});
    state_->Set(&State::receive, false);
    return false;
  }
  return true;
}

bool NetworkUseService::networkSettingReceive() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->receive.value;
}
void NetworkUseService::setNetworkSettingReceive(bool receive) { state_->Set(&State::receive, receive); }
int64_t NetworkUseService::netWorkSettingTips() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->tips.value;
}
void NetworkUseService::setNetWorkSettingTips(int64_t tip) { state_->Set(&State::tips, tip); }
int64_t NetworkUseService::localSetting() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->localSetting;
}
int64_t NetworkUseService::currentNetwork() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->currentNetwork;
}

rx::Observable<bool> NetworkUseService::observeNetworkSettingReceive() { return state_->Observe(&State::receive); }
rx::Observable<int64_t> NetworkUseService::observeNetWorkSettingTips() { return state_->Observe(&State::tips); }

}  // namespace services
