#pragma once
// Stand-ins for what the data-area service reads of other owners until the
// program links the real ones into DataAreaServiceLinks(): the room
// layout model's active data type (the room service's), the network-use
// setting's "may receive media now" (the network-use service's) and the
// application's active state (the app shell's). Each keeps the value it
// was given.
#include <atomic>
#include <cstdint>

#include "services/dataareaservice.h"

namespace services {

class RoomLayoutStandIn {
 public:
  static RoomLayoutStandIn& Shared();
  std::atomic<int32_t> activeDataType{0};
};

// Starts true ("receiving allowed").
class NetworkSettingReceiveStandIn {
 public:
  static NetworkSettingReceiveStandIn& Shared();
  WBLatestSubject<bool> networkSettingReceive;

 private:
  NetworkSettingReceiveStandIn() { networkSettingReceive.OnNext(true); }
};

// Starts true (the app is active).
class AppActiveStandIn {
 public:
  static AppActiveStandIn& Shared();
  WBLatestSubject<bool> signalActive;

 private:
  AppActiveStandIn() { signalActive.OnNext(true); }
};

}  // namespace services
