#pragma once
// The smart-pen service of the meeting: it follows the Bluetooth power
// state, searches for pens through the pen kit, connects one pen at a time
// (switching from one pen to another), renames and disconnects it, keeps the
// pens found by the last search and the index of the connected one, and
// forwards the connected pen's points to the whiteboard page (markSignal)
// in its writing area (areaSize). One shared instance, built on first use
// and dropped by destory when the meeting's services go.
//
// Everything runs on the main loop: the kit's callbacks and the service's
// timers (the 0.5 s steps, the 10 s connection time-out and the 10 s check
// that ends a search without pens), which go through the in-meeting
// services' timer so that tests drive them on a clock of their own.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/pen/penkit.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/property.h"
#include "platform/reactive/subject.h"

namespace services {

class RoomTimer;

// The values of bluetoothState.
enum BluetoothState : int64_t {
  kBluetoothUnknown = 0,
  kBluetoothOn = 1,
  kBluetoothSwitchedOff = 2,  // off after having been on
};

// The link states of the service (its `state`).
enum PenLinkState : int64_t {
  kPenIdle = 0,
  kPenSwitching = 1,  // the old pen is about to be disconnected
  kPenDisconnecting = 2,
  kPenDisconnected = 3,  // passing
  kPenConnecting = 4,
  kPenConnected = 5,
};

// The connectState of a list entry.
enum PenEntryState : int64_t {
  kPenEntryNotConnected = 0,
  kPenEntryConnecting = 1,
  kPenEntryConnected = 2,
};

// A position of a record that is not in the list.
inline constexpr int64_t kPenNotFound = std::numeric_limits<int64_t>::max();

// One point the pen wrote: its optimised position in the writing area and
// the touch state (1 down, 2 move, 3 up; the pen kit's states 0 and 4 are
// never sent).
struct PenPoint {
  float x = 0;
  float y = 0;
  int32_t state = 0;
  friend bool operator==(const PenPoint&, const PenPoint&) = default;
};

// The size of the pen's writing area (the scene size given to the pen kit).
struct PenAreaSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PenAreaSize&, const PenAreaSize&) = default;
};

// A link change of a list entry: its position and its connectState.
struct PenConnectChange {
  int64_t connectIndex = -1;
  int64_t connectState = kPenEntryNotConnected;
  friend bool operator==(const PenConnectChange&, const PenConnectChange&) = default;
};

// A value that only says that something happened.
struct PenSignalValue {};

class PeripheralService {
 public:
  // The kit and the timer: null takes the process's kit
  // (platform::pen::SharedPenKit) and the in-meeting services' timer.
  explicit PeripheralService(std::shared_ptr<platform::pen::PenKit> kit = nullptr,
                             std::shared_ptr<RoomTimer> timer = nullptr);
  virtual ~PeripheralService();
  PeripheralService(const PeripheralService&) = delete;
  PeripheralService& operator=(const PeripheralService&) = delete;

  // The shared service: the installed one, else one made on first use (and
  // again after its destory).
  static std::shared_ptr<PeripheralService> sharedInstance();
  // Installs the shared service; null drops it (the next use makes one).
  static void setInstance(std::shared_ptr<PeripheralService> service);

  // Disconnects the connected pen, completes the subjects and forgets the
  // shared instance; the meeting's leaving calls it last.
  virtual void destory();

  platform::reactive::Property<int64_t> bluetoothState{kBluetoothUnknown};
  // The last raw battery value the connected pen reported.
  platform::reactive::Property<int64_t> battery{0};
  // Whether a search runs (the search command's busy state).
  platform::reactive::Property<bool> searching{false};

  // Text keys of errors for the user ("DeviceConnecting", "TimeOutHint").
  platform::reactive::Subject<std::string> errorSignal;
  // Each pen record added to or replaced in devices.
  platform::reactive::Subject<platform::pen::PenRecordPtr> addDataSignal;
  // The pen's points for the whiteboard page.
  platform::reactive::Subject<PenPoint> markSignal;
  platform::reactive::Subject<PenConnectChange> connectDeviceSignal;
  // New names to write into the connected pen.
  platform::reactive::Subject<std::string> modifyDeviceNameSignal;
  // Ends the running search (the kit keeps scanning).
  platform::reactive::Subject<PenSignalValue> stopSearchSignal;
  // The identifier of an entry whose name and MAC address were refreshed.
  platform::reactive::Subject<std::string> updateDeviceInfoSignal;

  // Starts a search; false (and nothing happens) while one runs.
  bool searchDevice();
  void stopScanDevice();
  // Connects, switches to or refuses the pen at that position of devices.
  void connectDevice(int64_t index);
  void disconnectDevice();
  // The kit's connected pen, or null.
  platform::pen::PenRecordPtr connectDeviceInfo() const;
  // The position of the first entry with that identifier; -1 when none.
  int64_t findDevice(const std::string& identifier) const;

  const std::vector<platform::pen::PenRecordPtr>& devices() const { return devices_; }
  int64_t state() const { return state_; }
  // The index of the connected pen; -1 while none is connected.
  virtual int64_t connectIndex() const { return connectIndex_; }

  // The kit's point callback: sends the point on markSignal unless its
  // state is 0 or 4 (not writing); answers whether it was sent.
  bool reportPenPoint(const PenPoint& point);

  // The writing area; setting it gives the kit its scene size. Main loop.
  PenAreaSize areaSize() const { return areaSize_; }
  void setAreaSize(PenAreaSize size);

  // Where "end_setting_bluetooth" goes; unset: the front services' agent.
  void setPostEvent(std::function<void(const std::string&)> postEvent) { postEvent_ = std::move(postEvent); }

 private:
  class KitDelegate;
  friend class KitDelegate;
  void deviceState(int32_t code);
  void penFound(const platform::pen::PenRecordPtr& pen);
  void storageAndBattery(int32_t rawBattery);
  void powerState(platform::pen::PowerState state);
  void connectCurrentDevice();
  void disconnectCurrentDevice();
  void endSearch();
  int64_t positionOf(const platform::pen::PenRecordPtr& pen) const;
  void cancelTimeOut();
  void giveSceneSize();
  void postEvent(const std::string& name);

  std::shared_ptr<platform::pen::PenKit> kit_;
  std::shared_ptr<RoomTimer> timer_;
  std::shared_ptr<KitDelegate> delegate_;
  // Guards the timers' steps against a service gone meanwhile.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<platform::pen::PenRecordPtr> devices_;
  int64_t connectIndex_ = -1;
  int64_t state_ = kPenIdle;
  platform::pen::PenRecordPtr currentConnectDevice_;
  platform::pen::PenRecordPtr oldConnectDevice_;
  PenAreaSize areaSize_;
  uint64_t timeOutId_ = 0;
  // Counts searches: a search's 10 s check ends only its own search.
  uint64_t search_ = 0;
  bool destroyed_ = false;
  std::function<void(const std::string&)> postEvent_;
  std::vector<platform::reactive::Disposable> subscriptions_;
};

// A service over a kit of its own that has no pen and whose Bluetooth is
// off: for tests and screens that need the shared service but no pen.
class PeripheralServiceStandIn : public PeripheralService {
 public:
  PeripheralServiceStandIn();
};

}  // namespace services
