#pragma once
// The single-record posts to the analytics collection service: one event,
// one client-data snapshot, one crash record, and the crash post that waits
// for the crash package's link. Each takes its address from the user-defaults
// dictionary "MeetingFrontURL", sends its body (keys in a fixed order) as the
// transport's form post and reads the reply. They block the calling thread.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "analytics/records.h"
#include "analytics/transport.h"
#include "platform/userdefaults.h"
#include "platform/value.h"

namespace analytics {

// The dictionary of front addresses and the entries the posts use.
inline constexpr char kMeetingFrontUrlKey[] = "MeetingFrontURL";
inline constexpr char kPostEventUrlKey[] = "ANALYSIS_POST_EVENT";
inline constexpr char kPostClientDataUrlKey[] = "ANALYSIS_POST_CLIENTDATA";
inline constexpr char kPostCrashInfoUrlKey[] = "ANALYSIS_POST_CRASHINFO";
// The fixed file text of the crash posts.
inline constexpr char kCrashFileText[] = "iOS Crash File";

// The remembered identity the event and crash posts carry.
struct RecordIdentity {
  std::string roomId = "0";
  std::string userId;
  std::string companyId;
};

// How long the crash post waits for the package link: `checks` looks at the
// link, each without one followed by `pause`.
struct CrashLinkWait {
  int checks = 20;
  std::chrono::milliseconds pause{3000};
};

// Sleeps for the pause; answers false when the wait was given up (the owner
// is shutting down).
using CrashLinkPause = std::function<bool(std::chrono::milliseconds)>;

// The crash post's outcome: the reply, and whether anything was sent (no
// link in time: nothing sent, flag 0).
struct CrashPostResult {
  CommonReturn reply;
  bool sent = false;
};

// Writes ordered members as a JSON object (and a value of the user defaults'
// shapes as JSON, and back).
rapidjson::Value FieldsToJson(const Fields& fields, rapidjson::Document::AllocatorType& a);
rapidjson::Value ValueToJson(const platform::Value& v, rapidjson::Document::AllocatorType& a);
platform::Value JsonToValue(const rapidjson::Value& v);

class RecordPosts {
 public:
  // Both must outlive the posts.
  RecordPosts(const AnalyticsTransport& transport, platform::UserDefaults& defaults)
      : transport_(transport), defaults_(defaults) {}

  // The address under key in "MeetingFrontURL"; nothing when absent or empty.
  std::optional<std::string> EndpointUrl(const char* key) const;

  // The bodies, members in the order they are sent.
  static Fields EventBody(const std::string& appKey, const Event& e, const RecordIdentity& id);
  static Fields ClientBody(const std::string& appKey, const ClientData& c);
  Fields ErrorLogBody(const std::string& appKey, const ErrorLog& r) const;
  Fields ErrorLogABody(const std::string& appKey, const std::string& version, const ErrorLog& r,
                       const RecordIdentity& id) const;

  // The posts. Without an address nothing is sent and the reply is the
  // no-response one (flag -9), so the caller keeps the record.
  CommonReturn PostEvent(const std::string& appKey, const Event& e, const RecordIdentity& id) const;
  CommonReturn PostClient(const std::string& appKey, const ClientData& c) const;
  CommonReturn PostErrorLog(const std::string& appKey, const ErrorLog& r) const;
  // Checks for the crash package's link (user default
  // "zulqlastCrashDownloadURL") up to wait.checks times, pausing after each
  // miss; sends once it is there. `pause` defaults to sleeping; when it
  // answers false the wait ends with nothing sent.
  CrashPostResult PostErrorLogA(const std::string& appKey, const std::string& version, const ErrorLog& r,
                                const RecordIdentity& id, const CrashLinkWait& wait,
                                const CrashLinkPause& pause = {}) const;

 private:
  CommonReturn Send(const char* endpointKey, const Fields& body) const;
  // The last exception's entry as text ("" when absent).
  std::string LastException(const char* entry) const;

  const AnalyticsTransport& transport_;
  platform::UserDefaults& defaults_;
};

}  // namespace analytics
