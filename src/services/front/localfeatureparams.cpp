/*
 * Gives the device's facts as a plain map of names to texts, filled through the feature query's
 * own model so that the two describe the device alike; without facts the map is empty.
 */
#include "services/localfeatureparams.h"

#include "analytics/deviceinfo.h"
#include "analytics/featuremodels.h"

namespace services {

DeviceFeatureParams::DeviceFeatureParams(std::shared_ptr<const analytics::DeviceFacts> facts,
                                         std::function<std::string()> deviceId)
    : facts_(std::move(facts)), deviceId_(std::move(deviceId)) {}

std::map<std::string, std::string> DeviceFeatureParams::getDeviceParamsDic() {
  std::map<std::string, std::string> out;
  if (!facts_) return out;
  // The same members, with the same values, as the feature query sends.
  analytics::LocalFeatureJSONModel model;
  // An unset deviceId_ counts as an empty id, since calling an empty std::function would throw.
  model.GetDeviceParamsModel(facts_->GetDeviceInfo(deviceId_ ? deviceId_() : std::string()));
  for (const auto& [name, value] : model.GetDeviceParamsDic()) {
    // A member whose value is not text is left out of the map.
    if (const std::string* text = value.AsString()) out[name] = *text;
  }
  return out;
}

}  // namespace services
