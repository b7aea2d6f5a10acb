// The feature switches: the configuration centre's local features (the
// client's own versioned configuration values) and network features (the
// deployment's switches, among them whether the service platform is used for
// login and screen sharing), applied to the core's configuration channel.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "analytics/agent.h"
#include "bridge/configchanneladapter.h"
#include "configstate.h"
#include "diaglog/logmanager.h"
#include "platform/userdefaults.h"
#include "services/errors.h"
#include "services/features.h"
#include "services/shellstandins.h"

namespace services {
namespace {

// The keys without PRIVATE name a complete query address; the PRIVATE ones name only a path, which
// the fetch operations append to the first configuration-centre address.
constexpr char kLocalFeaturesKey[] = "CONFIG_QUERY_LOCALFEATURES";
constexpr char kPrivateLocalFeaturesKey[] = "PRIVATE_CONFIG_LOCALFEATURES";
constexpr char kNetFeaturesKey[] = "CONFIG_QUERY_NETFEATURES";
constexpr char kPrivateNetFeaturesKey[] = "PRIVATE_CONFIG_NETFEATURES";
constexpr char kKvpLoginCode[] = "kvp.login.enable";
constexpr char kKvpScreenShareCode[] = "kvp.ss.enable";
// Compared with the login's nUserLoginType: this value takes the company from the user record, any
// other value takes it from the room.
constexpr int32_t kAccountUser = 1;

// Failures of the network-feature fetch share one error code; only the text looked up under the
// key tells them apart.
platform::reactive::Error FeatureError(const char* key) {
  return FrontError(kNetworkFeatureError, Shell().strings->CommonString(key));
}

// An integer of a reply value (numbers, or a decimal text).
std::optional<int64_t> IntegerOf(const platform::Value& value) {
  // The conversions are tried in turn. A fraction is cut towards zero, so 12.5 gives 12, and a
  // bool gives 1 or 0.
  if (const int64_t* n = value.AsInteger()) return *n;
  if (const double* d = value.AsDouble()) return static_cast<int64_t>(*d);
  if (const bool* b = value.AsBool()) return *b ? 1 : 0;
  if (const std::string* text = value.AsString()) {
    try {
      size_t used = 0;
      const long long n = std::stoll(*text, &used);
      // The whole text must be used up: "12" gives 12, but "12abc" stops after two of five
      // characters and gives nothing. Empty or out-of-range text makes stoll throw, which also
      // ends in nothing.
      if (used == text->size()) return n;
    } catch (...) {
    }
  }
  return std::nullopt;
}

// The channel is the core's: its calls run on the main loop's thread.
void OnChannel(const std::function<void(bridge::ConfigChannelAdapter*)>& fn) {
  // The callback returns nothing, so callers bring results out through variables they capture by
  // reference.
  frontconfig::RunOnMain([&] { fn(frontconfig::Channel()); }, frontconfig::kMainStepBoundMs);
}

}  // namespace

// ---- feature manager

void FeatureManager::localConfigFeature(analytics::LocalFeatureJSONModel& model) {
  const std::shared_ptr<analytics::AnalyticsAgent> agent = frontconfig::Agent();
  platform::UserDefaults& defaults = frontconfig::Defaults();
  if (agent == nullptr) return;
  // The version kept from the last reply is given to the agent before the query, so this must stay
  // ahead of ObtainLocalFeatureWith.
  agent->SetLocalFeatureVersion(static_cast<int32_t>(defaults.GetInteger(kLocalFeatureVersionKey)));
  std::optional<platform::Value::Dictionary> reply;
  // The callback writes into a local variable that is read straight after the call, so this relies
  // on the agent answering before ObtainLocalFeatureWith returns.
  agent->ObtainLocalFeatureWith(model, [&reply](const std::optional<platform::Value::Dictionary>& features,
                                                const std::optional<analytics::QueryError>&) { reply = features; });
  // A reply whose "result" was null reaches us as an empty dictionary: it
  // counts as no reply.
  if (reply && !reply->empty()) {
    auto version = reply->find("featureVersion");
    // A missing or unreadable version counts as 0 and is stored as such, which makes the next call
    // hand 0 to the agent.
    const int64_t featureVersion = version == reply->end() ? 0 : IntegerOf(version->second).value_or(0);
    defaults.SetInteger(kLocalFeatureVersionKey, featureVersion);
    auto latest = reply->find("isLatest");
    // 1, true and "1" all mean up to date. A text such as "true" is not a number, so it falls to 0
    // and the reply itself is applied.
    const bool isLatest = latest != reply->end() && IntegerOf(latest->second).value_or(0) != 0;
    // When the client is up to date, the features come from the agent's kept copy and not from the
    // reply. Otherwise the reply goes to the channel first and the agent then saves its features
    // for later starts.
    if (isLatest) {
      const platform::Value::Dictionary kept = agent->ObtainLocalFeature().value_or(platform::Value::Dictionary{});
      OnChannel([&](bridge::ConfigChannelAdapter* channel) { channel->localFeatureSetWithDic(kept); });
    } else {
      OnChannel([&](bridge::ConfigChannelAdapter* channel) { channel->localFeatureSetWithDic(*reply); });
      agent->SaveFeatureToLocal();
    }
    // Must follow the channel update, since the log reads each value back from the channel.
    logLocalFeature();
    return;
  }
  // Without a usable reply the kept features are applied again and the stored version stays
  // untouched. If none are kept, the channel is given an empty dictionary.
  const platform::Value::Dictionary kept = agent->ObtainLocalFeature().value_or(platform::Value::Dictionary{});
  OnChannel([&](bridge::ConfigChannelAdapter* channel) { channel->localFeatureSetWithDic(kept); });
}

void FeatureManager::networkConfigureFeature(analytics::LocalFeatureJSONModel& model,
                                             const NetworkCompletion& completion) {
  const std::shared_ptr<analytics::AnalyticsAgent> agent = frontconfig::Agent();
  if (agent == nullptr) {
    // With no agent the caller still gets an answer: no features and a default error, so code that
    // tests the error first takes its failure path.
    if (completion) completion(std::nullopt, analytics::QueryError{});
    return;
  }
  // The completion is captured by reference, so it has to be called before this method returns. On
  // this path the features are always present, even if empty, and only the error tells failure
  // from success.
  agent->ObtainNetworkFeatureWith(model, [&completion](const std::map<std::string, std::string>& features,
                                                       const std::optional<analytics::QueryError>& error) {
    if (completion) completion(features, error);
  });
}

// Takes the codes from the agent but the values from the channel, so the output shows what is
// really in force; "(none)" marks a code the agent knows and the channel lacks.
void FeatureManager::printFeature() {
  const std::shared_ptr<analytics::AnalyticsAgent> agent = frontconfig::Agent();
  if (agent == nullptr) return;
  std::vector<std::string> codes;
  for (const auto& [code, value] : agent->ObtainNetworkFeature().value_or(std::map<std::string, std::string>{}))
    codes.push_back(code);
  std::map<std::string, std::string> values;
  OnChannel([&](bridge::ConfigChannelAdapter* channel) { values = channel->getConfigDicWithKeys(codes); });
  for (const std::string& code : codes) {
    auto it = values.find(code);
    KV_DEBUG_PRINT("network feature %s: %s", code.c_str(), it == values.end() ? "(none)" : it->second.c_str());
  }
}

void FeatureManager::logLocalFeature() {
  const std::shared_ptr<analytics::AnalyticsAgent> agent = frontconfig::Agent();
  if (agent == nullptr) return;
  std::optional<platform::Value::Dictionary> local = agent->ObtainLocalFeature();
  if (!local) return;
  auto features = local->find("features");
  if (features == local->end() || !features->second.IsDictionary()) return;
  for (const auto& [key, entries] : *features->second.AsDictionary()) {
    std::optional<std::string> value;
    // A structured binding cannot be captured by a lambda before C++20, so the key gets an
    // ordinary reference first.
    const std::string& name = key;
    OnChannel([&](bridge::ConfigChannelAdapter* channel) { value = channel->localGet(name); });
    KV_DEBUG_PRINT("local feature %s: %s", key.c_str(), value ? value->c_str() : "(none)");
  }
}

// ---- the service's feature operations

MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::fetchLocalFeature() {
  // The subscription ends in completion on each path here, even when inputs, path or centre are
  // missing, so local features never hold up the steps that wait on it.
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<Unit>::Create([weak](const platform::reactive::SubscriberPtr<Unit>& s) {
    frontconfig::ConfigInputs in;
    if (!frontconfig::TakeConfigInputs(weak, &in)) {
      s->SendCompleted();
      return;
    }
    analytics::LocalFeatureJSONModel model;
    if (in.privateServer) {
      const std::string path = frontconfig::FrontUrl(kPrivateLocalFeaturesKey);
      if (path.empty() || in.centers.empty()) {
        s->SendCompleted();
        return;
      }
      model.url = in.centers.front() + path;
    } else {
      model.url = frontconfig::FrontUrl(kLocalFeaturesKey);
    }
    model.appkey = in.appKey;
    model.version = in.client.strClientVersion;
    FeatureManager::localConfigFeature(model);
    s->SendCompleted();
  });
}

MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::fetchNetFeature() {
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<Unit>::Create([weak](const platform::reactive::SubscriberPtr<Unit>& s) {
    frontconfig::ConfigInputs in;
    if (!frontconfig::TakeConfigInputs(weak, &in)) {
      s->SendError(FeatureError("TimeOutHint"));
      return;
    }
    const bool account = in.login.nUserLoginType == kAccountUser;
    int64_t partner = 0;
    // A private server without an access text needs no company, so the lookup is skipped and
    // partner stays 0.
    if (!(in.privateServer && in.kvpAccess.empty())) {
      if (account) {
        const frontconfig::UserInfoAnswer answer = frontconfig::WaitForUserInfo(weak);
        switch (answer.outcome) {
          case frontconfig::UserInfoOutcome::kRecord:
            partner = answer.companyId;
            break;
          case frontconfig::UserInfoOutcome::kNoRecord:
            // Reported as done; the query below still runs unreported.
            s->SendCompleted();
            break;
          case frontconfig::UserInfoOutcome::kTimedOut:
            // The subscriber hears of the time-out at once, but the break lets the query go on
            // with partner 0, so the channel can still be refreshed.
            s->SendError(FeatureError("TimeOutHint"));
            break;
          case frontconfig::UserInfoOutcome::kOnMainLoop:
            // Waiting here would stall the loop the reply needs.
            s->SendError(FeatureError("TimeOutHint"));
            return;
        }
      } else {
        partner = static_cast<int64_t>(in.roomCompanyId);
      }
    }
    // Recorded before the query, so it is set even if the query then fails.
    frontconfig::SetLastCompanyId(weak, partner);

    analytics::LocalFeatureJSONModel model;
    if (in.privateServer) {
      const std::string path = frontconfig::FrontUrl(kPrivateNetFeaturesKey);
      if (path.empty() || in.centers.empty()) {
        s->SendCompleted();
        return;
      }
      model.url = in.centers.front() + path;
    } else {
      model.url = frontconfig::FrontUrl(kNetFeaturesKey);
    }
    model.appkey = in.appKey;
    model.version = in.client.strClientVersion;
    model.bpartnerId = static_cast<int32_t>(partner);
    const bool privateServer = in.privateServer;
    FeatureManager::networkConfigureFeature(
        model, [&](const std::optional<std::map<std::string, std::string>>& reply,
                   const std::optional<analytics::QueryError>& error) {
          if (error) {
            // A private deployment may lack this query, so its failure ends in completion. Either
            // way the channel is not reached and keeps its earlier values.
            if (privateServer) {
              s->SendCompleted();
            } else {
              s->SendError(FeatureError("theNetworkIsAbnormalPleaseCheckAndTryAgain"));
            }
            return;
          }
          std::map<std::string, std::string> features = reply.value_or(std::map<std::string, std::string>{});
          // Starts as false so that a service already released is reported like an inconsistent
          // configuration.
          bool consistent = false;
          frontconfig::RunOnMain(
              [&] {
                auto self = weak.lock();
                consistent = self && self->checkKVPConfig(features);
              },
              frontconfig::kMainStepBoundMs);
          if (!consistent) {
            s->SendError(FeatureError("configurationCenterNetworkFeatureConfiguredCIncorrectly"));
            return;
          }
          OnChannel([&](bridge::ConfigChannelAdapter* channel) {
            // Cleared first so that codes missing from the new reply do not keep old values.
            // Clearing and filling share one main-loop step, and a reply that failed the check
            // never gets this far.
            channel->clear();
            if (reply) {
              channel->setConfigDic(features);
              // Only an account login has its features saved; for other logins they are just set
              // on the channel.
              if (account) channel->saveNetFeatureWithDic(features);
            }
          });
          s->SendCompleted();
        });
  });
}

// Checks the two switches together and may correct the caller's map, which is then what the
// channel receives. With an access text, a switch that is absent or not "0" or "1" becomes "0";
// without one, login "1" is refused.
bool MeetingFrontService::checkKVPConfig(std::map<std::string, std::string>& features) {
  auto valueOf = [&](const char* code) -> std::optional<std::string> {
    auto it = features.find(code);
    if (it == features.end()) return std::nullopt;
    return it->second;
  };
  std::optional<std::string> login = valueOf(kKvpLoginCode);
  std::optional<std::string> screenShare = valueOf(kKvpScreenShareCode);
  auto isSwitch = [](const std::optional<std::string>& v) { return v && (*v == "0" || *v == "1"); };
  if (!KVPAccessStr.empty()) {
    if (!isSwitch(login)) {
      features[kKvpLoginCode] = "0";
      login = "0";
    }
    if (!isSwitch(screenShare)) {
      features[kKvpScreenShareCode] = "0";
      screenShare = "0";
    }
  } else if (login == "1") {
    return false;
  }
  // Screen sharing may not be on while login is off. With an access text, a reply holding only
  // screen share "1" gets login "0" and fails; one holding only login "1" gets screen share "0"
  // and passes. Without an access text an absent login stays absent, which is not "0", so screen
  // share "1" alone passes.
  return !(login == "0" && screenShare == "1");
}

// Needs both the service's access text and a channel value for the login code, so it is false
// while the channel has none.
bool MeetingFrontService::isSupportKVPLogin() {
  std::optional<std::string> value;
  OnChannel([&](bridge::ConfigChannelAdapter* channel) { value = channel->get(kKvpLoginCode); });
  KV_APP_LOG_INFO("paasLoginEnableStr__%s", value ? value->c_str() : "(null)");
  KV_APP_LOG_INFO("KVPAccessStr__%s", KVPAccessStr.c_str());
  return !KVPAccessStr.empty() && value && !value->empty() && *value != "False";
}

bool MeetingFrontService::isSupportKVPSS() {
  std::optional<std::string> value;
  OnChannel([&](bridge::ConfigChannelAdapter* channel) { value = channel->get(kKvpScreenShareCode); });
  return value.has_value();
}

}  // namespace services
