/*
 * Builds field maps for meeting and device records, and holds the feature configuration shared
 * between threads. One mutex guards the version, the network map and the local dictionary, and
 * getters hand out copies. Only the local dictionary reaches the user defaults: SetLocalFeatureDic
 * changes memory, SaveFeatureToLocal writes it out and ObtainLocalFeature reads it back.
 */
#include "analytics/featuremodels.h"

namespace analytics {

using platform::Value;

Fields MeetingInfoObj::UploadFields() const {
  return {{"meetingStatus", meetingStatus}, {"bpartnerId", Value(bpartnerId)}, {"userId", Value(userId)},
          {"username", userName},           {"roomId", Value(roomId)},         {"roomName", roomName}};
}

void LocalFeatureJSONModel::GetDeviceParamsModel(const DeviceInfos& d) {
  deviceParamsDic = {{"cpuModel", d.cpuModel},       {"manufacturer", d.manufacturer}, {"os", d.os},
                     {"deviceName", d.deviceName},   {"deviceId", d.deviceId},         {"brand", d.brand},
                     {"deviceModel", d.deviceModel}, {"osVersion", d.osVersion}};
}

FeatureModel::FeatureModel(platform::UserDefaults& defaults) : defaults_(defaults) {}

FeatureModel& FeatureModel::Instance() {
  static FeatureModel model(platform::UserDefaults::Standard());
  return model;
}

int32_t FeatureModel::LocalFeatureVersion() const {
  std::lock_guard<std::mutex> lock(mu_);
  return local_version_;
}

void FeatureModel::SetLocalFeatureVersion(int32_t v) {
  std::lock_guard<std::mutex> lock(mu_);
  local_version_ = v;
}

std::optional<std::map<std::string, std::string>> FeatureModel::ObtainNetworkFeature() const {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty map counts as no features, so setting an empty one makes this answer nothing.
  if (network_.empty()) return std::nullopt;
  return network_;
}

void FeatureModel::SetNetworkFeatures(std::map<std::string, std::string> features) {
  std::lock_guard<std::mutex> lock(mu_);
  network_ = std::move(features);
}

std::optional<Value::Dictionary> FeatureModel::ObtainLocalFeature() {
  std::lock_guard<std::mutex> lock(mu_);
  auto stored = defaults_.GetDictionary(kConfigFeatureKey);
  if (!stored) return std::nullopt;
  // The stored copy replaces the one in memory, dropping changes not yet saved; when nothing is
  // stored, memory stays as it was.
  local_ = *stored;
  return local_;
}

std::optional<Value::Dictionary> FeatureModel::LocalFeatureDic() const {
  std::lock_guard<std::mutex> lock(mu_);
  return local_;
}

void FeatureModel::SetLocalFeatureDic(Value::Dictionary d) {
  std::lock_guard<std::mutex> lock(mu_);
  local_ = std::move(d);
}

bool FeatureModel::SaveFeatureToLocal() {
  std::lock_guard<std::mutex> lock(mu_);
  // Refusing an empty dictionary keeps a stored configuration from being overwritten with nothing;
  // ClearFeature is the way to remove it.
  if (!local_ || local_->empty()) return false;
  // Set replaces the stored value in one write, so a failed write leaves
  // the earlier configuration in place rather than none.
  return defaults_.SetDictionary(kConfigFeatureKey, *local_);
}

void FeatureModel::ClearFeature() {
  std::lock_guard<std::mutex> lock(mu_);
  // Emptied but not reset, so LocalFeatureDic then answers an empty dictionary rather than
  // nothing. The network features and version stay.
  if (local_) local_->clear();
  defaults_.Remove(kConfigFeatureKey);
}

std::string FeatureModel::EventTimeText(std::time_t t) { return GetDateStr(t); }

}  // namespace analytics
