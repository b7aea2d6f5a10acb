#pragma once
// The request model of the configuration-centre queries and the
// device-information upload, and the shared feature store: network feature
// switches in memory, the local feature configuration in the user defaults
// under "config_Feature".
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "analytics/deviceinfo.h"
#include "analytics/records.h"
#include "platform/userdefaults.h"
#include "platform/value.h"

namespace analytics {

inline constexpr char kConfigFeatureKey[] = "config_Feature";

struct EventInfoObj {
  std::string code;
  std::string time;
};

// The meeting part of the device-information upload; the caller fills it.
struct MeetingInfoObj {
  std::string meetingStatus;
  int64_t bpartnerId = 0;
  std::string bpartnerName;  // not sent
  int64_t userId = 0;
  std::string userName;
  int64_t roomId = 0;
  std::string roomName;

  // The upload's members in order: "meetingStatus", "bpartnerId", "userId",
  // "username", "roomId", "roomName".
  Fields UploadFields() const;
};

struct LocalFeatureJSONModel {
  std::string url;
  std::string appkey;
  std::string version;
  int32_t featureVersion = 0;
  std::string sign;
  int64_t timestamp = 0;
  int32_t bpartnerId = 0;
  // Members in the order they are sent.
  Fields deviceParamsDic;
  Fields eventInfoDic;
  Fields meetingInfoDic;
  EventInfoObj eventObj;
  MeetingInfoObj meetingObj;

  // Fills deviceParamsDic with exactly eight members, in this order:
  // "cpuModel", "manufacturer", "os", "deviceName", "deviceId", "brand",
  // "deviceModel", "osVersion" (never the partner id).
  void GetDeviceParamsModel(const DeviceInfos& infos);
  const Fields& GetDeviceParamsDic() const { return deviceParamsDic; }
};

// The shared feature store. Any thread may use it.
class FeatureModel {
 public:
  explicit FeatureModel(platform::UserDefaults& defaults);
  FeatureModel(const FeatureModel&) = delete;
  FeatureModel& operator=(const FeatureModel&) = delete;

  // The store on the standard user defaults, made on first use.
  static FeatureModel& Instance();

  int32_t LocalFeatureVersion() const;
  void SetLocalFeatureVersion(int32_t v);

  // The network switches while any is held; nothing when empty.
  std::optional<std::map<std::string, std::string>> ObtainNetworkFeature() const;
  // Replaces the network switches (the network feature query's reply).
  void SetNetworkFeatures(std::map<std::string, std::string> features);

  // Reads "config_Feature"; when stored, it becomes the local configuration
  // and is answered; else nothing, the configuration left as it was.
  std::optional<platform::Value::Dictionary> ObtainLocalFeature();
  std::optional<platform::Value::Dictionary> LocalFeatureDic() const;
  // Sets the local configuration (the local feature query's "result").
  void SetLocalFeatureDic(platform::Value::Dictionary d);
  // Stores a non-empty local configuration under "config_Feature"; false,
  // with the stored one unchanged, when it is absent or empty or could not
  // be written.
  bool SaveFeatureToLocal();
  // Empties the local configuration and removes "config_Feature".
  void ClearFeature();

  // The event time text of the device-information upload,
  // "yyyy-MM-dd HH:mm:ss" in the local time zone with the calendar year.
  static std::string EventTimeText(std::time_t t);

 private:
  platform::UserDefaults& defaults_;
  mutable std::mutex mu_;
  int32_t local_version_ = 0;
  std::map<std::string, std::string> network_;
  std::optional<platform::Value::Dictionary> local_;
};

}  // namespace analytics
