#pragma once
// The smart-pen service of the meeting: the Bluetooth state the main screen
// watches (a tip when Bluetooth goes off after having been on) and the
// pen's disconnection when the meeting is left. One shared instance.
//
// No pen is supported yet: until the pen's own service is installed the
// shared instance is the stand-in below, whose Bluetooth stays "not on".
#include <cstdint>
#include <memory>

#include "platform/reactive/property.h"

namespace services {

// The values of bluetoothState.
enum BluetoothState : int64_t {
  kBluetoothUnknown = 0,
  kBluetoothOn = 1,
  kBluetoothSwitchedOff = 2,  // off after having been on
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
};

// No pen and no Bluetooth to follow; destory drops the shared stand-in.
class PeripheralServiceStandIn : public PeripheralService {
 public:
  void destory() override;
};

}  // namespace services
