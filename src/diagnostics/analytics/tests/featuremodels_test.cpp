/*
 * Covers the feature request fields and the FeatureModel store. The request tests fill plain
 * structs and compare the produced fields, including which ones are left out. The store tests
 * follow a configuration from memory to the UserDefaults file and back: SetLocalFeatureDic changes
 * memory only, SaveFeatureToLocal writes it, and ObtainLocalFeature loads it into a new model.
 */
#include "analytics/featuremodels.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "scopedtimezone.h"
#include "testing/temphome.h"

namespace analytics {
namespace {

using platform::UserDefaults;
using platform::Value;
using testing_support::TempHome;

TEST(AnalyticsFeatureRequest, DeviceParametersAreEightKeysWithoutPartner) {
  LocalFeatureJSONModel m;
  m.bpartnerId = 77;
  DeviceInfos d;
  d.deviceId = "DEV";
  // The partner id is set on both objects, so a leak from either would be caught by the search for
  // 77 below.
  d.bpartnerId = 77;
  d.deviceName = "iPhone X";
  d.deviceModel = "iPhone10,3";
  d.os = "Linux";
  d.osVersion = "Linux 12";
  d.cpuModel = "X86_64";
  d.manufacturer = "Apple";
  m.GetDeviceParamsModel(d);
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.GetDeviceParamsDic()) {
    keys.push_back(k);
    EXPECT_NE(v, Value(77)) << k;
  }
  // The result is an ordered list, and the order is part of the check; the two index lookups after
  // it rely on deviceName at 3 and brand at 5.
  EXPECT_EQ(keys, (std::vector<std::string>{"cpuModel", "manufacturer", "os", "deviceName", "deviceId", "brand",
                                            "deviceModel", "osVersion"}));
  EXPECT_EQ(m.GetDeviceParamsDic()[3].second, Value("iPhone X"));
  EXPECT_EQ(m.GetDeviceParamsDic()[5].second, Value(""));  // brand not known: empty text
}

TEST(AnalyticsFeatureRequest, MeetingPartOfTheUpload) {
  MeetingInfoObj m;
  EXPECT_EQ(m.meetingStatus, "");
  m.meetingStatus = "in";
  m.bpartnerId = 9;
  m.bpartnerName = "not sent";
  m.userId = 5;
  m.userName = "ann";
  m.roomId = 1001;
  m.roomName = "Room";
  Fields f = m.UploadFields();
  // bpartnerName is set above but absent here, and the userName field is sent under the key
  // "username".
  Fields want = {{"meetingStatus", Value("in")}, {"bpartnerId", Value(9)},   {"userId", Value(5)},
                 {"username", Value("ann")},     {"roomId", Value(1001)},    {"roomName", Value("Room")}};
  EXPECT_EQ(f, want);
}

TEST(AnalyticsFeatureStore, LocalConfigurationKeptAcrossAFreshUserDefaults) {
  TempHome home;
  const std::string path = home.path() + "ud.json";
  {
    UserDefaults ud(path);
    FeatureModel fm(ud);
    EXPECT_FALSE(fm.ObtainLocalFeature().has_value());
    EXPECT_FALSE(fm.SaveFeatureToLocal());  // none yet
    fm.SetLocalFeatureDic({{"video", Value("1")}, {"chat", Value("0")}});
    ASSERT_TRUE(fm.SaveFeatureToLocal());
  }
  UserDefaults ud(path);
  FeatureModel fm(ud);
  // A new model holds nothing until ObtainLocalFeature reads the file, which also fills the copy
  // in memory.
  EXPECT_FALSE(fm.LocalFeatureDic().has_value());
  auto got = fm.ObtainLocalFeature();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at("video"), Value("1"));
  EXPECT_EQ(fm.LocalFeatureDic(), got);

  // An empty configuration is not saved; the stored one stays.
  fm.SetLocalFeatureDic({});
  EXPECT_FALSE(fm.SaveFeatureToLocal());
  EXPECT_EQ(ud.GetDictionary("config_Feature")->size(), 2u);

  fm.ClearFeature();
  EXPECT_FALSE(ud.Get("config_Feature").has_value());
  // Without a stored configuration the last received one is kept.
  fm.SetLocalFeatureDic({{"x", Value("y")}});
  // A failed load answers nothing but must not wipe the configuration already in memory.
  EXPECT_FALSE(fm.ObtainLocalFeature().has_value());
  EXPECT_EQ(fm.LocalFeatureDic()->at("x"), Value("y"));
}

TEST(AnalyticsFeatureStore, NetworkSwitchesAndVersion) {
  TempHome home;
  UserDefaults ud(home.path() + "ud.json");
  FeatureModel fm(ud);
  EXPECT_EQ(fm.LocalFeatureVersion(), 0);
  fm.SetLocalFeatureVersion(12);
  EXPECT_EQ(fm.LocalFeatureVersion(), 12);
  EXPECT_FALSE(fm.ObtainNetworkFeature().has_value());
  fm.SetNetworkFeatures({{"F1", "on"}});
  ASSERT_TRUE(fm.ObtainNetworkFeature().has_value());
  EXPECT_EQ(fm.ObtainNetworkFeature()->at("F1"), "on");
  // Setting an empty map counts as having no switches, so the getter answers nothing and not an
  // empty map.
  fm.SetNetworkFeatures({});
  EXPECT_FALSE(fm.ObtainNetworkFeature().has_value());
}

TEST(AnalyticsFeatureStore, EventTimeUsesTheCalendarYear) {
  ScopedTimeZone tz("UTC");
  // 2018-12-31 lies in the first week of 2019; the text keeps 2018.
  EXPECT_EQ(FeatureModel::EventTimeText(1546257600), "2018-12-31 12:00:00");
}

}  // namespace
}  // namespace analytics
