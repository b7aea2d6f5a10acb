// The configuration channel adapter over a real configuration centre:
// network switches, local values under device conditions, the client
// property answers and the switches kept in the user defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bridge/configchanneladapter.h"
#include "conference/configchannel.h"
#include "engine/frameworkobject.h"
#include "platform/deviceprops.h"
#include "platform/userdefaults.h"
#include "testing/temphome.h"

namespace bridge {
namespace {

class FixedDeviceParams : public LocalFeatureParams {
 public:
  // Hands out a copy of the current map, so a test changes the device by editing params and the
  // next call tells the new values.
  std::map<std::string, std::string> getDeviceParamsDic() override { return params; }
  std::map<std::string, std::string> params;
};

// Starts the framework in a temporary home, binds a channel to it and puts the adapter on top. The
// members are destroyed in reverse order, so the adapter goes before the channel that its callback
// points to, and the temporary home goes last.
class ConfigChannelAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widens the path byte by byte, which gives the right wide path for ASCII characters.
    const std::wstring wide(home_.path().begin(), home_.path().end());
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, wide.c_str(), &factory_));
    ASSERT_EQ(1, channel_.Init(factory_));
    device_ = std::make_shared<FixedDeviceParams>();
    device_->params = {{"os", "linux"}, {"osVersion", "12"}};
    SetLocalFeatureParamsSource(device_);
    // Needs the channel bound by Init above: over an unbound channel this call answers false.
    ASSERT_TRUE(adapter_.SetPropInquiryInterface());
  }
  void TearDown() override {
    // The source is set for the whole process, so it is taken back here; otherwise the next test
    // would still see this device.
    SetLocalFeatureParamsSource(nullptr);
    // TearDown also runs when an assertion in SetUp failed, and then the framework may never have
    // started.
    if (factory_ != nullptr) {
      EXPECT_EQ(S_OK, ReleaseFrameWork());
    }
  }

  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  ConfigChannel channel_;
  ConfigChannelAdapter adapter_{[this] { return &channel_; }};
  std::shared_ptr<FixedDeviceParams> device_;
};

TEST_F(ConfigChannelAdapterTest, OnlyTheTextOneSwitchesAFeatureOn) {
  const std::pair<const char*, const char*> cases[] = {
      {"1", "True"}, {"0", "False"}, {"true", "False"}, {"yes", "False"}, {"", "False"}, {"11", "False"}};
  // Reading gives the stored word and not the text that was set. The case "11" shows that the
  // whole text is compared and not just its first character.
  for (const auto& [value, stored] : cases) {
    ASSERT_TRUE(adapter_.set("feature", value)) << value;
    EXPECT_EQ(std::optional<std::string>(stored), adapter_.get("feature")) << value;
  }
  EXPECT_FALSE(adapter_.set("", "1"));
}

TEST_F(ConfigChannelAdapterTest, NetworkSwitchesAreSetReadAndCleared) {
  // An empty set of switches is a success with nothing to do.
  EXPECT_TRUE(adapter_.setConfigDic({}));
  ASSERT_TRUE(adapter_.setConfigDic({{"kvp.login.enable", "1"}, {"kvp.ss.enable", "0"}}));
  EXPECT_EQ(std::optional<std::string>("True"), adapter_.get("kvp.login.enable"));
  EXPECT_EQ(std::optional<std::string>("False"), adapter_.get("kvp.ss.enable"));
  EXPECT_EQ(std::nullopt, adapter_.get("never.set"));
  const std::map<std::string, std::string> expected = {{"kvp.login.enable", "True"}, {"kvp.ss.enable", "False"}};
  // A key that was never set is left out of the answer instead of appearing as "False".
  EXPECT_EQ(expected, adapter_.getConfigDicWithKeys({"kvp.ss.enable", "never.set", "kvp.login.enable"}));
  // Removing one switch is refused and its value stays; clear() below is what empties the channel.
  EXPECT_FALSE(adapter_.remove("kvp.ss.enable"));
  EXPECT_EQ(std::optional<std::string>("False"), adapter_.get("kvp.ss.enable"));
  ASSERT_TRUE(adapter_.clear());
  EXPECT_EQ(std::nullopt, adapter_.get("kvp.login.enable"));
  // Stops at the first key the channel refuses (the empty key sorts first).
  EXPECT_FALSE(adapter_.setConfigDic({{"", "1"}, {"later", "1"}}));
  EXPECT_EQ(std::nullopt, adapter_.get("later"));
}

// Covers two ways of having no usable channel: one that exists but was never initialised, and a
// provider that returns null. The answers must be the same for both.
TEST_F(ConfigChannelAdapterTest, AnUnboundOrMissingChannelRefusesEverything) {
  ConfigChannel unbound;
  ConfigChannelAdapter overUnbound([&] { return &unbound; });
  ConfigChannelAdapter overNothing([]() -> ConfigChannel* { return nullptr; });
  for (ConfigChannelAdapter* adapter : {&overUnbound, &overNothing}) {
    EXPECT_FALSE(adapter->set("a", "1"));
    EXPECT_FALSE(adapter->setConfigDic({{"a", "1"}}));
    EXPECT_EQ(std::nullopt, adapter->get("a"));
    EXPECT_FALSE(adapter->localSet("a", {}, 0, "v"));
    EXPECT_EQ(std::nullopt, adapter->localGet("a"));
    EXPECT_FALSE(adapter->clear());
    EXPECT_FALSE(adapter->SetPropInquiryInterface());
    EXPECT_TRUE(adapter->getConfigDicWithKeys({"a"}).empty());
  }
}

TEST_F(ConfigChannelAdapterTest, LocalFeaturesStoreTheirValuesUnderTheirConditions) {
  using platform::Value;
  Value::Dictionary features;
  // Each entry pairs conditions with a value. On the fixture's device, linux with version "12",
  // the first entry fails on os and the second matches, so true is read back as "True". The number
  // 12 in the condition matches the device's text "12".
  features["beauty"] = Value(Value::List{
      Value(Value::Dictionary{{"conditions", Value(Value::Dictionary{{"os", Value("mac")}})}, {"value", Value("x")}}),
      Value(Value::Dictionary{{"conditions", Value(Value::Dictionary{{"os", Value("linux")}, {"osVersion", Value(12)}})},
                              {"value", Value(true)}}),
  });
  // An entry without conditions applies on this device, just as one with an empty dictionary of
  // conditions does below.
  features["frames"] = Value(Value::List{Value(Value::Dictionary{{"value", Value(3)}})});
  features["name"] = Value(Value::List{
      Value(Value::Dictionary{{"conditions", Value(Value::Dictionary{})}, {"value", Value("abc")}})});
  // A false value is stored and read as "False", which differs from having no value at all.
  features["off"] = Value(Value::List{Value(Value::Dictionary{{"value", Value(false)}})});
  // Shapes that are not entries are passed over.
  features["broken"] = Value("not a list");
  // The bare 5 is skipped without spoiling the list: the entry after it still gives "1.5".
  features["mixed"] = Value(Value::List{Value(5), Value(Value::Dictionary{{"value", Value(1.5)}})});
  // The answer is false although the lookups below find the values, so it cannot be used to tell
  // whether anything was stored.
  EXPECT_FALSE(adapter_.localFeatureSetWithDic({{"features", Value(features)}}));

  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"beauty", "True"}, {"frames", "3"}, {"name", "abc"}, {"off", "False"}, {"mixed", "1.5"}, {"broken", std::nullopt},
  };
  for (const auto& [key, value] : cases) EXPECT_EQ(value, adapter_.localGet(key)) << key;
  // The device changes: the other entry applies.
  device_->params["os"] = "mac";
  EXPECT_EQ(std::optional<std::string>("x"), adapter_.localGet("beauty"));
  // With no device parameters neither entry of "beauty" can match, so the lookup finds nothing.
  device_->params.clear();
  EXPECT_EQ(std::nullopt, adapter_.localGet("beauty"));

  EXPECT_FALSE(adapter_.localFeatureSetWithDic({}));
  EXPECT_FALSE(adapter_.localFeatureSetWithDic({{"features", Value("junk")}}));
}

TEST_F(ConfigChannelAdapterTest, LocalValuesMustFitTheReadBuffer) {
  // The longest readable value is 1023 characters, which with its terminator makes 1024. One
  // character more is still accepted by localSet, but reading it back gives no value instead of a
  // shortened one.
  ASSERT_TRUE(adapter_.localSet("fits", {}, 7, std::string(1023, 'f')));
  ASSERT_TRUE(adapter_.localSet("long", {}, 0, std::string(1024, 'l')));
  EXPECT_EQ(std::optional<std::string>(std::string(1023, 'f')), adapter_.localGet("fits"));
  EXPECT_EQ(std::nullopt, adapter_.localGet("long"));
}

TEST_F(ConfigChannelAdapterTest, ClientPropertiesAreAnsweredOnlyWhenTheyFit) {
  // The buffer below has 512 bytes: 511 characters and the terminator just fit, while 512
  // characters do not. An unknown property is still answered, with an empty text.
  device_->params["deviceName"] = std::string(511, 'n');
  device_->params["brand"] = std::string(512, 'b');
  IGetClientPropertyAdaptor* property = adapter_.getClientProperty();
  ASSERT_NE(nullptr, property);
  struct Case {
    const char* name;
    bool answered;
    std::string text;
  };
  const Case cases[] = {
      {"osVersion", true, "12"}, {"unknown", true, ""}, {"deviceName", true, std::string(511, 'n')}, {"brand", false, ""}};
  for (const Case& c : cases) {
    char buffer[512];
    // The filler shows whether a refused call wrote anything; its first and last bytes are
    // checked.
    std::memset(buffer, '#', sizeof buffer);
    // Goes in as the buffer's capacity and comes back as the text's length without the terminator;
    // a refusal leaves it at 512.
    uint32_t length = sizeof buffer;
    EXPECT_EQ(c.answered, property->GetPropertyValue(c.name, buffer, &length)) << c.name;
    if (c.answered) {
      EXPECT_EQ(c.text, std::string(buffer)) << c.name;
      EXPECT_EQ(c.text.size(), length) << c.name;
    } else {
      EXPECT_EQ('#', buffer[0]);
      EXPECT_EQ('#', buffer[511]);
      EXPECT_EQ(512u, length);
    }
  }
  char one[1];
  uint32_t none = 0;
  // A capacity of 0 has no room even for the terminator, so a known property is refused too.
  EXPECT_FALSE(property->GetPropertyValue("os", one, &none));
  EXPECT_FALSE(property->GetPropertyValue(nullptr, one, &none));
}

TEST_F(ConfigChannelAdapterTest, TheStandInTellsTheSystemVersion) {
  SetLocalFeatureParamsSource(nullptr);
  const platform::DeviceProperties props = platform::ReadDeviceProperties();
  auto it = props.find(platform::kPropOsVersion);
  // A platform that tells no version must lead to an empty answer, not a refusal.
  const std::string expected = it == props.end() ? "" : it->second;
  char buffer[512];
  uint32_t length = sizeof buffer;
  ASSERT_TRUE(adapter_.getClientProperty()->GetPropertyValue("osVersion", buffer, &length));
  EXPECT_EQ(expected, std::string(buffer));
  EXPECT_EQ(expected.size(), length);
}

TEST_F(ConfigChannelAdapterTest, NetworkSwitchesAreKeptInTheUserDefaultsAndRestored) {
  platform::UserDefaults& defaults = platform::UserDefaults::Standard();
  std::error_code error;
  // This overload reports a failure through error instead of throwing.
  std::filesystem::create_directories(std::filesystem::path(defaults.Path()).parent_path(), error);
  ASSERT_TRUE(defaults.Remove(kNetFeatureConfigDicKey));
  // Nothing stored: nothing set.
  adapter_.restoreNetFeature();
  EXPECT_EQ(std::nullopt, adapter_.get("kvp.login.enable"));

  adapter_.saveNetFeatureWithDic({{"kvp.login.enable", "1"}, {"kvp.ss.enable", "0"}});
  const std::optional<platform::Value::Dictionary> stored = defaults.GetDictionary(kNetFeatureConfigDicKey);
  ASSERT_TRUE(stored);
  // The dictionary keeps the texts as given, "1" and "0"; the words "True" and "False" appear once
  // restoreNetFeature has passed them to the channel.
  EXPECT_EQ((platform::Value::Dictionary{{"kvp.login.enable", platform::Value("1")}, {"kvp.ss.enable", platform::Value("0")}}),
            *stored);
  adapter_.restoreNetFeature();
  EXPECT_EQ(std::optional<std::string>("True"), adapter_.get("kvp.login.enable"));
  EXPECT_EQ(std::optional<std::string>("False"), adapter_.get("kvp.ss.enable"));

  // A value that is not a text switches its feature off.
  ASSERT_TRUE(defaults.SetDictionary(kNetFeatureConfigDicKey, {{"kvp.login.enable", platform::Value(1)}}));
  adapter_.restoreNetFeature();
  EXPECT_EQ(std::optional<std::string>("False"), adapter_.get("kvp.login.enable"));
  // Leaves no stored switches behind for a later restore.
  EXPECT_TRUE(defaults.Remove(kNetFeatureConfigDicKey));
}

}  // namespace
}  // namespace bridge
