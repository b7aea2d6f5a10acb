#pragma once
// The smart-pen service of the meeting: the Bluetooth state the main screen
// watches (a tip when Bluetooth goes off after having been on), the points
// the pen writes (markSignal) in its writing area (areaSize), the index of
// the connected pen, and the pen's disconnection when the meeting is left.
// One shared instance.
//
// No pen is supported yet: until the pen's own service is installed the
// shared instance is the stand-in below, whose Bluetooth stays "not on",
// which has no pen connected (connectIndex -1) and so sends no points.
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/reactive/property.h"
#include "platform/reactive/subject.h"

namespace services {

// The values of bluetoothState.
enum BluetoothState : int64_t {
  kBluetoothUnknown = 0,
  kBluetoothOn = 1,
  kBluetoothSwitchedOff = 2,  // off after having been on
};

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

class PeripheralService {
 public:
  virtual ~PeripheralService() = default;

  // The shared service: the installed one, else a stand-in made on first
  // use (and again after its destory).
  static std::shared_ptr<PeripheralService> sharedInstance();
  // Installs the shared service; null goes back to the stand-in.
  static void setInstance(std::shared_ptr<PeripheralService> service);

  // Disconnects the pen; the meeting's leaving calls it last.
  virtual void destory() = 0;

  platform::reactive::Property<int64_t> bluetoothState{kBluetoothUnknown};

  // The pen's points as the pen kit reports them, on the kit's thread.
  platform::reactive::Subject<PenPoint> markSignal;
  // Sends the point on markSignal unless its state is 0 or 4 (the kit's
  // states that are not writing); answers whether it was sent.
  bool reportPenPoint(const PenPoint& point);

  // The writing area; any thread.
  PenAreaSize areaSize() const;
  void setAreaSize(PenAreaSize size);

  // The index of the connected pen; -1 while none is connected.
  virtual int64_t connectIndex() const { return -1; }

 private:
  mutable std::mutex areaMu_;
  PenAreaSize areaSize_;
};

// No pen and no Bluetooth to follow; destory drops the shared stand-in.
class PeripheralServiceStandIn : public PeripheralService {
 public:
  void destory() override;
};

}  // namespace services
