#include "services/dataareaservicestandins.h"

namespace services {

RoomLayoutStandIn& RoomLayoutStandIn::Shared() {
  static RoomLayoutStandIn shared;
  return shared;
}

NetworkSettingReceiveStandIn& NetworkSettingReceiveStandIn::Shared() {
  static NetworkSettingReceiveStandIn shared;
  return shared;
}

AppActiveStandIn& AppActiveStandIn::Shared() {
  static AppActiveStandIn shared;
  return shared;
}

}  // namespace services
