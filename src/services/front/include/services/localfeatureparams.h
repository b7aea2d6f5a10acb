#pragma once
// The device parameters that local-feature conditions name, as the
// analytics kit describes the device: the eight members of the feature
// query's device parameters ("cpuModel", "manufacturer", "os",
// "deviceName", "deviceId", "brand", "deviceModel", "osVersion").
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bridge/configchanneladapter.h"

namespace analytics {
class DeviceFacts;
}

namespace services {

class DeviceFeatureParams : public bridge::LocalFeatureParams {
 public:
  // deviceId answers the kit's device id (asked on each read).
  DeviceFeatureParams(std::shared_ptr<const analytics::DeviceFacts> facts, std::function<std::string()> deviceId);
  std::map<std::string, std::string> getDeviceParamsDic() override;

 private:
  std::shared_ptr<const analytics::DeviceFacts> facts_;
  std::function<std::string()> deviceId_;
};

}  // namespace services
