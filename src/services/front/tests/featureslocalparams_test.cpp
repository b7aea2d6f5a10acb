// The device parameters of local-feature conditions come from the analytics
// kit's device facts: the configuration centre matches a local value's
// conditions against them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "analytics/deviceinfo.h"
#include "bridge/configchanneladapter.h"
#include "conference/configchannel.h"
#include "services/localfeatureparams.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

// Each test has its own channel, but the source of the parameters is set through a process-wide
// function; TearDown clears it so that no later test is matched against this one's device.
class LocalParamsDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_EQ(1, channel_.Init(&factory_));
    ASSERT_TRUE(adapter_.SetPropInquiryInterface());
  }
  void TearDown() override { bridge::SetLocalFeatureParamsSource(nullptr); }

  // Facts of a device whose system version is the one given.
  std::shared_ptr<const analytics::DeviceFacts> Facts(const std::string& version) {
    // Each version has its own root folder, so facts for "12" and "13" can exist side by side.
    const std::string root = home_.path() + "root-" + version;
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/sys/class/dmi/id");
    testing_support::WriteFile(root + "/etc/os-release", "VERSION_ID=\"" + version + "\"\n");
    testing_support::WriteFile(root + "/sys/class/dmi/id/product_name", "KV Box\n");
    analytics::DeviceEnvironment env;
    env.root = root;
    env.uname = [] { return std::pair<std::string, std::string>{"Linux", "x86_64"}; };
    // The braces make an empty optional, which is no answer at all, rather than an empty list of
    // interfaces.
    env.interfaces = []() -> std::optional<std::vector<analytics::InterfaceAddress>> { return {}; };
    return std::make_shared<analytics::DeviceFacts>(env);
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  ConfigChannel channel_;
  bridge::ConfigChannelAdapter adapter_{[this] { return &channel_; }};
};

TEST_F(LocalParamsDevice, TheEightParametersOfTheFeatureQuery) {
  auto facts = Facts("12");
  services::DeviceFeatureParams params(facts, [] { return std::string("ID-7"); });
  // The system name "Linux" and the VERSION_ID 12 join to "Linux 12", the machine name serves both
  // as device name and model, and the product file without its line end gives the brand.
  const std::map<std::string, std::string> expected{
      {"cpuModel", facts->CpuType()}, {"manufacturer", "Apple"}, {"os", "Linux"},
      {"deviceName", "x86_64"},       {"deviceId", "ID-7"},      {"brand", "KV Box"},
      {"deviceModel", "x86_64"},      {"osVersion", "Linux 12"}};
  EXPECT_EQ(expected, params.getDeviceParamsDic());
  // The expected map takes the processor type from the same facts, so the comparison alone would
  // also pass with two empty strings.
  EXPECT_FALSE(facts->CpuType().empty());
}

// The value is stored once, before a source is installed, and read under two devices, which shows
// that the condition is matched when reading.
TEST_F(LocalParamsDevice, LocalValuesFollowTheDevicesFacts) {
  ASSERT_TRUE(adapter_.localSet("camera.hd", {{"osVersion", "Linux 12"}}, 1, "on"));
  bridge::SetLocalFeatureParamsSource(
      std::make_shared<services::DeviceFeatureParams>(Facts("12"), [] { return std::string("ID-7"); }));
  EXPECT_EQ(std::optional<std::string>("on"), adapter_.localGet("camera.hd"));
  bridge::SetLocalFeatureParamsSource(
      std::make_shared<services::DeviceFeatureParams>(Facts("13"), [] { return std::string("ID-7"); }));
  // Only "on" is ruled out: no value and a different value both pass.
  EXPECT_NE(std::optional<std::string>("on"), adapter_.localGet("camera.hd"));
}

}  // namespace
