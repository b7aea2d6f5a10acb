#pragma once
// The app's feature switches in the engine's configuration centre: network
// features (a flat dictionary of switches from the configuration service,
// also kept in the user defaults under "kNetFeatureConfigDic") and local
// features (values that apply under conditions on the device's
// properties). The centre asks the client-property object for those
// properties when a local value is read. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/configother.h"
#include "framework/configcenter.h"
#include "platform/value.h"

class ConfigChannel;

namespace bridge {

// The device parameters local-feature conditions may name ("cpuModel",
// "manufacturer", "os", "deviceName", "deviceId", "brand", "deviceModel",
// "osVersion"), as the diagnostics layer gathers them. Asked on the thread
// that reads a local value.
class LocalFeatureParams {
 public:
  virtual ~LocalFeatureParams() = default;
  virtual std::map<std::string, std::string> getDeviceParamsDic() { return {}; }
};

// Stand-in until the diagnostics layer exists: the parameters the running
// system tells (processor, operating system and its version, host name and
// machine type); the others are left out.
class LocalFeatureParamsStandIn : public LocalFeatureParams {
 public:
  std::map<std::string, std::string> getDeviceParamsDic() override;
};

std::shared_ptr<LocalFeatureParams> LocalFeatureParamsSource();
void SetLocalFeatureParamsSource(std::shared_ptr<LocalFeatureParams> source);

// Answers the configuration centre's property questions from the device
// parameters: a name the parameters lack gives the empty text.
class IGetClientPropertyAdaptor : public IGetClientProperty {
 public:
  // The text with its terminating zero and *length its size in bytes;
  // false (nothing written) for missing arguments or a text that does not
  // fit the *length bytes of the buffer with its terminator.
  bool GetPropertyValue(const char* name, char* buffer, uint32_t* length) override;
  // The one object the centre is handed; it is never destroyed, since the
  // centre keeps using it.
  static IGetClientPropertyAdaptor* Shared();
};

inline constexpr const char* kNetFeatureConfigDicKey = "kNetFeatureConfigDic";

class ConfigChannelAdapter {
 public:
  // The process's adapter over the conference container's channel, made on
  // first use (which also hands the centre the client-property object).
  static ConfigChannelAdapter* getInstance();

  // An adapter over the channel the function answers, asked on every call
  // (null: every call fails).
  explicit ConfigChannelAdapter(std::function<ConfigChannel*()> channel);

  ConfigChannel* config() const;
  IGetClientPropertyAdaptor* getClientProperty() const { return getClientProperty_; }

  // Stores "True" when value is "1", otherwise "False".
  bool set(const std::string& key, const std::string& value);
  // set for each key in key order, stopping at the first failure.
  bool setConfigDic(const std::map<std::string, std::string>& dic);
  // The stored text, or nothing when the key is not set, the text does not
  // fit 1024 bytes or the channel refuses.
  std::optional<std::string> get(const std::string& key);
  // Every key whose get answers, with its text.
  std::map<std::string, std::string> getConfigDicWithKeys(const std::vector<std::string>& keys);
  // Stores every entry of the "features" dictionary with localSet. False.
  bool localFeatureSetWithDic(const platform::Value::Dictionary& dic);
  // conditionNumber is not used: the list's size counts.
  bool localSet(const std::string& key, const std::vector<FeatureConfigCondition>& conditions,
                uint32_t conditionNumber, const std::string& value);
  std::optional<std::string> localGet(const std::string& key);
  bool SetPropInquiryInterface();
  // Nothing is removed; false.
  bool remove(const std::string& key);
  bool clear();
  void saveNetFeatureWithDic(const std::map<std::string, std::string>& dic);
  void restoreNetFeature();

 private:
  std::function<ConfigChannel*()> channel_;
  IGetClientPropertyAdaptor* getClientProperty_;
};

}  // namespace bridge
