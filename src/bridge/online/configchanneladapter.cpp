/*
 * Connects the app's feature settings to the engine's ConfigChannel and answers the channel's
 * questions about client properties. Calls that need the channel ask for the current one each time
 * and report failure or no value when there is none. The property side looks values up in a
 * replaceable source of device parameters, which a mutex guards. Net features can also be saved to
 * the user defaults and later set on the channel again.
 */
#include "bridge/configchanneladapter.h"

#include <charconv>
#include <cstring>
#include <mutex>

#include "bridge/presenceconvert.h"
#include "conference/confdatacontainer.h"
#include "conference/configchannel.h"
#include "platform/deviceprops.h"
#include "platform/userdefaults.h"

namespace bridge {
namespace {

// Capacity offered to the channel by both get and localGet, in bytes.
constexpr uint32_t kValueBufferSize = 1024;

// A local static is built on first use, so the lock is ready even for a call made while other
// statics are still being initialised.
std::mutex& SourceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<LocalFeatureParams>& SourceSlot() {
  static std::shared_ptr<LocalFeatureParams> source = std::make_shared<LocalFeatureParamsStandIn>();
  return source;
}

// A value's text as the feature service means it: texts as they are,
// numbers in decimal (truth values as 1 and 0); other shapes have none.
std::string DescriptionText(const platform::Value& value) {
  if (const std::string* text = value.AsString()) return *text;
  if (const bool* flag = value.AsBool()) return *flag ? "1" : "0";
  if (const int64_t* number = value.AsInteger()) return std::to_string(*number);
  if (const double* real = value.AsDouble()) {
    // Without a format, to_chars writes the shortest text that reads back as the same number, at
    // most 24 characters, so 32 are enough. It ignores the locale: 0.5 gives "0.5" and 2.0 gives
    // "2".
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *real);
    return error == std::errc() ? std::string(buffer, end) : std::string();
  }
  return "";
}

}  // namespace

// ---- device parameters

std::map<std::string, std::string> LocalFeatureParamsStandIn::getDeviceParamsDic() {
  static const std::pair<const char*, const char*> kFrom[] = {
      {"cpuModel", platform::kPropCpuModel},   {"os", platform::kPropOsName},
      {"osVersion", platform::kPropOsVersion}, {"deviceName", platform::kPropHostName},
      {"deviceModel", platform::kPropMachine},
  };
  const platform::DeviceProperties props = platform::ReadDeviceProperties();
  std::map<std::string, std::string> out;
  for (const auto& [name, prop] : kFrom) {
    auto it = props.find(prop);
    // A property the platform does not report is left out; GetPropertyValue then answers it with
    // an empty text.
    if (it != props.end()) out[name] = it->second;
  }
  return out;
}

// Returns a shared copy, so the source stays alive for the caller even if it is replaced
// meanwhile, and its code runs without the lock held.
std::shared_ptr<LocalFeatureParams> LocalFeatureParamsSource() {
  std::lock_guard<std::mutex> hold(SourceMutex());
  return SourceSlot();
}

void SetLocalFeatureParamsSource(std::shared_ptr<LocalFeatureParams> source) {
  std::lock_guard<std::mutex> hold(SourceMutex());
  SourceSlot() = source ? std::move(source) : std::make_shared<LocalFeatureParamsStandIn>();
}

// On entry length is the buffer's capacity, on success the text's length without the closing zero.
// An unknown name succeeds with an empty text. On refusal neither buffer nor length is changed: an
// 8-byte value needs a capacity of at least 9.
bool IGetClientPropertyAdaptor::GetPropertyValue(const char* name, char* buffer, uint32_t* length) {
  if (name == nullptr || buffer == nullptr || length == nullptr || *length == 0) return false;
  const std::map<std::string, std::string> params = LocalFeatureParamsSource()->getDeviceParamsDic();
  auto it = params.find(name);
  const std::string text = it == params.end() ? std::string() : it->second;
  // Refused rather than cut: a cut value could match another condition.
  if (text.size() >= *length) return false;
  // The extra byte is the closing zero, for which the check above left room.
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *length = static_cast<uint32_t>(text.size());
  return true;
}

// Never deleted, so the pointer handed to a channel stays valid until the process ends.
IGetClientPropertyAdaptor* IGetClientPropertyAdaptor::Shared() {
  static IGetClientPropertyAdaptor* shared = new IGetClientPropertyAdaptor();
  return shared;
}

// ---- adapter

ConfigChannelAdapter* ConfigChannelAdapter::getInstance() {
  // The static's initialiser runs once, even with several threads calling. It must work on the new
  // object directly, since calling getInstance from inside it would re-enter the unfinished
  // initialisation.
  static ConfigChannelAdapter* instance = [] {
    // The container may replace its channel when it is released and started
    // again: the adapter asks for the current one each time.
    auto* made = new ConfigChannelAdapter([]() -> ConfigChannel* {
      CConfDataContainer* box = CConfDataContainer::GetInstance();
      ConfigChannel* channel = box->GetConfigChannel();
      // A channel not yet bound gets the container's component factory before anyone uses it.
      if (channel != nullptr && !channel->IsBound()) channel->Init(box->GetComponentFactory());
      return channel;
    });
    made->SetPropInquiryInterface();
    return made;
  }();
  return instance;
}

// The channel comes from a function, so an adapter can be built on any source; an empty function
// counts as having no channel.
ConfigChannelAdapter::ConfigChannelAdapter(std::function<ConfigChannel*()> channel)
    : channel_(std::move(channel)), getClientProperty_(IGetClientPropertyAdaptor::Shared()) {}

ConfigChannel* ConfigChannelAdapter::config() const { return channel_ ? channel_() : nullptr; }

// Only the exact text "1" switches a feature on. Anything else, "true" and the empty text
// included, is sent as "False".
bool ConfigChannelAdapter::set(const std::string& key, const std::string& value) {
  ConfigChannel* channel = config();
  if (channel == nullptr) return false;
  return channel->Set(key.c_str(), value == "1" ? "True" : "False") != 0;
}

// Goes in key order and stops at the first refusal; features set before it stay set.
bool ConfigChannelAdapter::setConfigDic(const std::map<std::string, std::string>& dic) {
  for (const auto& [key, value] : dic)
    if (!set(key, value)) return false;
  return true;
}

// An empty optional means no channel or a refused read, while a feature with an empty value gives
// an empty string.
std::optional<std::string> ConfigChannelAdapter::get(const std::string& key) {
  ConfigChannel* channel = config();
  if (channel == nullptr) return std::nullopt;
  char buffer[kValueBufferSize] = {};
  uint32_t length = kValueBufferSize;
  if (channel->Get(key.c_str(), buffer, &length) == 0) return std::nullopt;
  // The length is measured in the buffer and limited to its size, so a value that fills all 1024
  // bytes without a closing zero is not read past the end.
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// Keys without a value are missing from the result, so callers can tell them from empty values.
std::map<std::string, std::string> ConfigChannelAdapter::getConfigDicWithKeys(const std::vector<std::string>& keys) {
  std::map<std::string, std::string> out;
  for (const std::string& key : keys)
    if (std::optional<std::string> value = get(key)) out[key] = *value;
  return out;
}

// Expects "features" to map each name to a list of entries, each with an optional "conditions"
// dictionary and a "value". Names and entries of another shape are skipped, and the rest are still
// set.
bool ConfigChannelAdapter::localFeatureSetWithDic(const platform::Value::Dictionary& dic) {
  auto features = dic.find("features");
  if (features == dic.end() || !features->second.IsDictionary()) return false;
  for (const auto& [name, entries] : *features->second.AsDictionary()) {
    const platform::Value::List* list = entries.AsList();
    if (list == nullptr) continue;
    for (const platform::Value& entry : *list) {
      const platform::Value::Dictionary* fields = entry.AsDictionary();
      if (fields == nullptr) continue;
      std::vector<FeatureConfigCondition> conditions;
      auto found = fields->find("conditions");
      if (found != fields->end() && found->second.IsDictionary())
        for (const auto& [property, required] : *found->second.AsDictionary())
          conditions.push_back(FeatureConfigCondition{property, DescriptionText(required)});
      std::string text;
      found = fields->find("value");
      if (found != fields->end()) {
        const bool* flag = found->second.AsBool();
        // Truth values are written differently here than in conditions: true becomes "True" as a
        // value but "1" as a condition. An entry without a value passes an empty text.
        text = flag != nullptr ? (*flag ? "True" : "False") : DescriptionText(found->second);
      }
      localSet(name, conditions, static_cast<uint32_t>(conditions.size()), text);
    }
  }
  return false;
}

bool ConfigChannelAdapter::localSet(const std::string& key, const std::vector<FeatureConfigCondition>& conditions,
                                    uint32_t /*conditionNumber*/, const std::string& value) {
  ConfigChannel* channel = config();
  if (channel == nullptr) return false;
  // Both vectors get their full size first, so the addresses given to the converter stay valid,
  // and texts lives until LocalSet has returned. The count passed on is the vector's own.
  std::vector<ConfigCondition> pairs(conditions.size());
  std::vector<std::unique_ptr<ConfigConditionTexts>> texts(conditions.size());
  for (size_t i = 0; i < conditions.size(); ++i) ToEngineConfigCondition(&conditions[i], &pairs[i], &texts[i]);
  return channel->LocalSet(key.c_str(), pairs.data(), static_cast<uint32_t>(pairs.size()), value.c_str()) != 0;
}

// Reads like get, but through the channel's LocalGet.
std::optional<std::string> ConfigChannelAdapter::localGet(const std::string& key) {
  ConfigChannel* channel = config();
  if (channel == nullptr) return std::nullopt;
  char buffer[kValueBufferSize] = {};
  uint32_t length = kValueBufferSize;
  if (channel->LocalGet(key.c_str(), buffer, &length) == 0) return std::nullopt;
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

bool ConfigChannelAdapter::SetPropInquiryInterface() {
  ConfigChannel* channel = config();
  return channel != nullptr && channel->SetPropInquiryInterface(getClientProperty_) != 0;
}

bool ConfigChannelAdapter::remove(const std::string& /*key*/) { return false; }

bool ConfigChannelAdapter::clear() {
  ConfigChannel* channel = config();
  return channel != nullptr && channel->Clear() != 0;
}

// Only stores the features as texts; the channel is not touched until restoreNetFeature reads them
// back.
void ConfigChannelAdapter::saveNetFeatureWithDic(const std::map<std::string, std::string>& dic) {
  platform::Value::Dictionary stored;
  for (const auto& [key, value] : dic) stored[key] = platform::Value(value);
  platform::UserDefaults::Standard().SetDictionary(kNetFeatureConfigDicKey, std::move(stored));
}

void ConfigChannelAdapter::restoreNetFeature() {
  std::optional<platform::Value::Dictionary> stored =
      platform::UserDefaults::Standard().GetDictionary(kNetFeatureConfigDicKey);
  // With nothing stored, the channel keeps its present settings.
  if (!stored) return;
  std::map<std::string, std::string> dic;
  // A value that is not a text (a file edited by hand) switches its
  // feature off.
  for (const auto& [key, value] : *stored) dic[key] = value.IsString() ? *value.AsString() : std::string();
  // Goes through set, so a stored "1" becomes "True" and the empty text put in for a non-text
  // becomes "False".
  setConfigDic(dic);
}

}  // namespace bridge
