/*
 * Finds, connects and switches Bluetooth pens through a PenKit and turns the kit's callbacks into
 * signals. A search fills devices_, connectDevice picks an entry by its position, and the kit
 * answers through KitDelegate into deviceState, which moves state_ on. A switch between pens is a
 * disconnection followed by a new connection, recognised by oldConnectDevice_ and
 * currentConnectDevice_ naming different pens. Delayed work holds a weak reference to alive_, so
 * it does nothing once the service has ended. The shared instance is read and replaced under one
 * mutex.
 */
#include "services/peripheralservice.h"

#include <mutex>
#include <utility>

#include "analytics/agent.h"
#include "bridge/meetinginsidemanager.h"
#include "platform/pen/simulatedpenkit.h"
#include "services/features.h"
#include "services/usersservice.h"

namespace services {

namespace {

// Allocated once and not deleted, so it can still be locked while other statics are being
// destroyed.
std::mutex& ServiceMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// Callers hold ServiceMutex() while they read or replace the pointer.
std::shared_ptr<PeripheralService>& Installed() {
  static auto* service = new std::shared_ptr<PeripheralService>();
  return *service;
}

// The connection time-out and the search check.
constexpr uint32_t kConnectTimeOutMs = 10000;
constexpr uint32_t kSearchCheckMs = 10000;
// The switch's disconnection and the refresh of a connected pen's entry.
constexpr uint32_t kStepMs = 500;
constexpr float kStrokeWidth = 3.0f;

}  // namespace

// The kit holds its delegate weakly; this one forwards to the service while
// the service lives.
class PeripheralService::KitDelegate : public platform::pen::PenKitDelegate {
 public:
  explicit KitDelegate(PeripheralService* service) : service_(service) {}
  // Called from the service's destructor; a callback that arrives later finds null and is dropped.
  void Drop() { service_ = nullptr; }
  void penDeviceState(int32_t code) override {
    if (service_) service_->deviceState(code);
  }
  void penFound(const platform::pen::PenRecordPtr& pen) override {
    if (service_ && pen) service_->penFound(pen);
  }
  void penPoint(const platform::pen::OptimisedPoint& p) override {
    if (service_) service_->reportPenPoint({p.x, p.y, p.touchState});
  }
  void penStorageAndBattery(int32_t, int32_t rawBattery, int32_t) override {
    if (service_) service_->storageAndBattery(rawBattery);
  }
  void powerStateChanged(platform::pen::PowerState state) override {
    if (service_) service_->powerState(state);
  }

 private:
  PeripheralService* service_;
};

std::shared_ptr<PeripheralService> PeripheralService::sharedInstance() {
  std::lock_guard<std::mutex> g(ServiceMutex());
  if (!Installed()) Installed() = std::make_shared<PeripheralService>();
  return Installed();
}

void PeripheralService::setInstance(std::shared_ptr<PeripheralService> service) {
  // Declared before the guard, so the replaced service is released after the mutex is unlocked and
  // its destructor does not run under the lock.
  std::shared_ptr<PeripheralService> old;
  std::lock_guard<std::mutex> g(ServiceMutex());
  old = std::exchange(Installed(), std::move(service));
}

// A null kit or timer falls back to the shared kit or the current room's timer. The service owns
// the delegate, since the kit's weak hold would not keep it alive.
PeripheralService::PeripheralService(std::shared_ptr<platform::pen::PenKit> kit, std::shared_ptr<RoomTimer> timer)
    : kit_(kit ? std::move(kit) : platform::pen::SharedPenKit()),
      timer_(timer ? std::move(timer) : CurrentRoomTimer()),
      delegate_(std::make_shared<KitDelegate>(this)) {
  kit_->setDelegate(delegate_);
  kit_->setAutoConnect(false);
  // A pen record or a stop request ends the running search.
  subscriptions_.push_back(addDataSignal.Subscribe([this](const platform::pen::PenRecordPtr&) { endSearch(); }));
  subscriptions_.push_back(stopSearchSignal.Subscribe([this](const PenSignalValue&) { endSearch(); }));
  giveSceneSize();
  subscriptions_.push_back(modifyDeviceNameSignal.Subscribe([this](const std::string& name) { kit_->rename(name); }));
  // The room closed or the user removed: the pen goes too.
  auto hub = bridge::MeetingInsideManager::instance();
  // connectIndex_ is -1 after a disconnection, so the kit is left alone then.
  auto drop = [this] {
    if (connectIndex_ != -1) disconnectDevice();
  };
  subscriptions_.push_back(hub->signalCloseRoom.Subscribe([drop](int64_t) { drop(); }));
  subscriptions_.push_back(hub->signalUserKicked.Subscribe([drop](uint64_t) { drop(); }));
}

PeripheralService::~PeripheralService() {
  *alive_ = false;
  delegate_->Drop();
  subscriptions_.clear();
  cancelTimeOut();
}

void PeripheralService::postEvent(const std::string& name) {
  if (postEvent_) {
    postEvent_(name);
  } else if (analytics::AnalyticsAgent* agent = FrontConfig().agent) {
    agent->PostEvent(name);
  }
}

// Compares the records themselves, while findDevice compares identifiers: another record of the
// same pen is not found here.
int64_t PeripheralService::positionOf(const platform::pen::PenRecordPtr& pen) const {
  if (!pen) return kPenNotFound;
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i] == pen) return static_cast<int64_t>(i);
  return kPenNotFound;
}

int64_t PeripheralService::findDevice(const std::string& identifier) const {
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i]->identifier == identifier) return static_cast<int64_t>(i);
  return -1;
}

platform::pen::PenRecordPtr PeripheralService::connectDeviceInfo() const { return kit_->connectedPen(); }

// Called at the start, on a new area size and after a connection, so the kit works with the latest
// areaSize_.
void PeripheralService::giveSceneSize() {
  kit_->setSceneSize(static_cast<float>(areaSize_.width), static_cast<float>(areaSize_.height), false);
}

void PeripheralService::setAreaSize(PenAreaSize size) {
  areaSize_ = size;
  giveSceneSize();
}

bool PeripheralService::reportPenPoint(const PenPoint& point) {
  // Points in touch states 0 and 4 are not passed on; the rest go to markSignal.
  if (point.state == 0 || point.state == 4) return false;
  markSignal.OnNext(point);
  return true;
}

void PeripheralService::endSearch() {
  if (searching.Get()) searching.Set(false);
}

bool PeripheralService::searchDevice() {
  if (destroyed_ || searching.Get()) return false;
  searching.Set(true);
  // The number tells this search from later ones: if search 1 is stopped after 6 seconds and
  // search 2 begins, the first check at 10 seconds compares 1 with 2 and returns.
  const uint64_t search = ++search_;
  devices_.clear();
  kit_->scan(true);
  // A pen that is already connected is listed first, at position 0, because clearing devices_ lost
  // its old position; connectIndex_ and currentConnectDevice_ follow it.
  if (auto d = kit_->connectedPen(); d && connectIndex_ != -1) {
    currentConnectDevice_ = d;
    devices_.push_back(d);
    addDataSignal.OnNext(d);
    connectIndex_ = 0;
    connectDeviceSignal.OnNext({0, state_ == kPenConnected ? kPenEntryConnected : kPenEntryConnecting});
  }
  // On the main loop, as everything else here; a later search has its own
  // check, so this one neither stops that search's scan nor ends it.
  std::weak_ptr<bool> alive = alive_;
  timer_->PostDelayed(kSearchCheckMs, [this, alive, search] {
    auto live = alive.lock();
    // With at least one pen listed, the check leaves the scan running.
    if (!live || !*live || search != search_ || !devices_.empty()) return;
    kit_->stopScan();
    endSearch();
  });
  return true;
}

void PeripheralService::stopScanDevice() { kit_->stopScan(); }

void PeripheralService::connectDevice(int64_t index) {
  postEvent("end_setting_bluetooth");
  // The cast turns a negative index into a huge number, so -1 is refused by the same test as an
  // index past the end.
  if (static_cast<uint64_t>(index) >= devices_.size()) return;
  const auto& chosen = devices_[static_cast<size_t>(index)];
  if (state_ == kPenConnected && currentConnectDevice_) {
    // A switch between pens: the old pen is dropped kStepMs later, while currentConnectDevice_
    // already names the chosen one. oldConnectDevice_ still holds the earlier pen when the kit
    // reports the disconnection, and that difference makes deviceState connect the new one.
    state_ = kPenSwitching;
    // Looked up before currentConnectDevice_ is overwritten, or the old entry's position would be
    // lost.
    const int64_t old = positionOf(currentConnectDevice_);
    currentConnectDevice_ = chosen;
    connectDeviceSignal.OnNext({old, kPenEntryNotConnected});
    connectDeviceSignal.OnNext({index, kPenEntryConnecting});
    std::weak_ptr<bool> alive = alive_;
    timer_->PostDelayed(kStepMs, [this, alive] {
      auto live = alive.lock();
      if (live && *live) disconnectDevice();
    });
    return;
  }
  // An attempt is already under way: choosing the same pen again is ignored, choosing another
  // gives the error.
  if (state_ != kPenIdle) {
    if (!currentConnectDevice_ || chosen->identifier != currentConnectDevice_->identifier)
      errorSignal.OnNext("DeviceConnecting");
    return;
  }
  state_ = kPenConnecting;
  currentConnectDevice_ = chosen;
  connectDeviceSignal.OnNext({index, kPenEntryConnecting});
  connectCurrentDevice();
}

void PeripheralService::connectCurrentDevice() {
  kit_->connect(currentConnectDevice_);
  // The time-out of an earlier attempt has to go, or it would cut this one short.
  cancelTimeOut();
  std::weak_ptr<bool> alive = alive_;
  timeOutId_ = timer_->PostDelayed(kConnectTimeOutMs, [this, alive] {
    auto live = alive.lock();
    if (!live || !*live) return;
    // The timer has fired, so cancelTimeOut must not cancel this id any more.
    timeOutId_ = 0;
    disconnectCurrentDevice();
  });
}

void PeripheralService::cancelTimeOut() {
  if (timeOutId_ != 0) timer_->Cancel(timeOutId_);
  timeOutId_ = 0;
}

// Only asks the kit; the pens and connectIndex_ are cleared when the kit reports
// kDeviceDisconnected to deviceState.
void PeripheralService::disconnectDevice() {
  state_ = kPenDisconnecting;
  kit_->disconnect();
}

void PeripheralService::disconnectCurrentDevice() {
  // The time-out must not drop a pen that has connected in the meantime.
  if (state_ == kPenConnected) return;
  const int64_t i = positionOf(currentConnectDevice_);
  if (i == kPenNotFound) return;
  disconnectDevice();
  connectDeviceSignal.OnNext({i, kPenEntryNotConnected});
  errorSignal.OnNext("TimeOutHint");
  // disconnectDevice left kPenDisconnecting behind; idle lets the user choose a pen again without
  // waiting for the kit's report.
  state_ = kPenIdle;
}

void PeripheralService::deviceState(int32_t code) {
  switch (code) {
    case platform::pen::kDeviceConnecting:
      state_ = kPenConnecting;
      return;
    case platform::pen::kDeviceConnected: {
      state_ = kPenConnected;
      // From here both name the same pen, and a later choice of another pen makes them differ,
      // which marks a switch.
      oldConnectDevice_ = currentConnectDevice_;
      cancelTimeOut();
      connectIndex_ = positionOf(currentConnectDevice_);
      connectDeviceSignal.OnNext({connectIndex_, kPenEntryConnected});
      kit_->setPointOutput(false, true, false);
      giveSceneSize();
      kit_->setStrokeWidth(kStrokeWidth);
      if (connectIndex_ >= 0 && connectIndex_ < static_cast<int64_t>(devices_.size())) {
        auto r = currentConnectDevice_;
        std::weak_ptr<bool> alive = alive_;
        // The record is captured by value because currentConnectDevice_ may change within the 500
        // ms. The identifiers are compared for the same reason: without that, another pen's name
        // and address could be written into this entry.
        timer_->PostDelayed(kStepMs, [this, alive, r] {
          auto live = alive.lock();
          if (!live || !*live || !r) return;
          auto c = kit_->connectedPen();
          if (!c || c->identifier != r->identifier) return;
          r->deviceName = c->peripheralName;
          r->peripheralName = c->peripheralName;
          r->macAddress = c->macAddress;
          updateDeviceInfoSignal.OnNext(r->identifier);
        });
      }
      return;
    }
    case platform::pen::kDeviceConnectFailed: {
      const int64_t i = positionOf(currentConnectDevice_);
      if (i != kPenNotFound) {
        // The failure has been reported here, so the time-out must not report the same attempt a
        // second time.
        cancelTimeOut();
        disconnectDevice();
        connectDeviceSignal.OnNext({i, kPenEntryNotConnected});
        errorSignal.OnNext("TimeOutHint");
      }
      state_ = kPenIdle;
      return;
    }
    case platform::pen::kDeviceDisconnected:
      state_ = kPenDisconnected;
      // With Bluetooth not on, a pending switch is not resumed and takes the plain ending below.
      if (bluetoothState.Get() == kBluetoothOn && oldConnectDevice_ && currentConnectDevice_ &&
          oldConnectDevice_->identifier != currentConnectDevice_->identifier) {
        // The second half of a switch: the chosen pen now.
        state_ = kPenConnecting;
        // Made equal again, so if this connection drops as well it counts as a plain disconnection
        // and not as another switch.
        oldConnectDevice_ = currentConnectDevice_;
        connectCurrentDevice();
        return;
      }
      state_ = kPenIdle;
      oldConnectDevice_.reset();
      currentConnectDevice_.reset();
      // Sent before connectIndex_ is reset, since observers need the position the pen had.
      connectDeviceSignal.OnNext({connectIndex_, kPenEntryNotConnected});
      connectIndex_ = -1;
      return;
    default:
      return;
  }
}

void PeripheralService::penFound(const platform::pen::PenRecordPtr& pen) {
  const int64_t i = findDevice(pen->identifier);
  if (i != -1) {
    // The pen being connected keeps its entry: positions are found by the
    // record, so the newer record takes its place there too.
    if (devices_[static_cast<size_t>(i)] == currentConnectDevice_) currentConnectDevice_ = pen;
    devices_.erase(devices_.begin() + i);
  }
  // A known pen returns to its old position, so positions held by observers stay valid. In a list
  // of three, the pen at 1 is erased and inserted at 1; the pen at 2 leaves two entries, 2 < 2
  // fails, and push_back puts it at 2 again. A new pen has -1 and is appended.
  if (i >= 0 && i < static_cast<int64_t>(devices_.size()))
    devices_.insert(devices_.begin() + i, pen);
  else
    devices_.push_back(pen);
  addDataSignal.OnNext(pen);
}

void PeripheralService::storageAndBattery(int32_t rawBattery) {
  if (rawBattery != battery.Get()) battery.Set(rawBattery);
}

void PeripheralService::powerState(platform::pen::PowerState state) {
  using platform::pen::PowerState;
  if (state == PowerState::kPoweredOff) {
    // Power lost after it was on gives kBluetoothSwitchedOff; a kit that reports off without
    // having been on, or reports it again, gives kBluetoothUnknown.
    bluetoothState.Set(bluetoothState.Get() == kBluetoothOn ? kBluetoothSwitchedOff : kBluetoothUnknown);
    if (connectIndex_ != -1) {
      disconnectDevice();
      // Cleared here so that a late disconnection report finds no chosen pen to reconnect, even if
      // a switch was under way.
      currentConnectDevice_.reset();
      connectIndex_ = -1;
    }
    state_ = kPenIdle;
  } else if (state == PowerState::kPoweredOn) {
    bluetoothState.Set(kBluetoothOn);
  }
}

// Ends the service for good: the signals complete, destroyed_ refuses new searches and alive_
// stops delayed work. The pen is disconnected first, while connectIndex_ still tells whether there
// is one.
void PeripheralService::destory() {
  if (connectIndex_ != -1) disconnectDevice();
  errorSignal.OnCompleted();
  addDataSignal.OnCompleted();
  markSignal.OnCompleted();
  connectDeviceSignal.OnCompleted();
  modifyDeviceNameSignal.OnCompleted();
  stopSearchSignal.OnCompleted();
  updateDeviceInfoSignal.OnCompleted();
  subscriptions_.clear();
  destroyed_ = true;
  *alive_ = false;
  cancelTimeOut();
  endSearch();
  connectIndex_ = -1;
  // May take over the last reference. Declared before the guard, it is released after the unlock,
  // when this method no longer touches a member.
  std::shared_ptr<PeripheralService> self;
  std::lock_guard<std::mutex> g(ServiceMutex());
  if (Installed().get() == this) self = std::exchange(Installed(), nullptr);
}

// The same service on a simulated kit whose script has the power off.
PeripheralServiceStandIn::PeripheralServiceStandIn()
    : PeripheralService(std::make_shared<platform::pen::SimulatedPenKit>([] {
        platform::pen::PenScript off;
        off.poweredOn = false;
        return off;
      }())) {}

}  // namespace services
