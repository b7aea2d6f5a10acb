/*
 * Runs a local web server that stands in for the client's analysis and configuration services.
 * Start scripts the answers for analysis posts and brings the server up; ServeFront has to follow,
 * because it builds addresses from the running server's base URL, and then scripts the address
 * list, the features and the update answer. Summary reads the received posts back and counts
 * events, page times and client data, whether sent singly or in a batch. While no collector runs,
 * the getters return empty values and ServeFront does nothing.
 */
#include "demo/democollector.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <utility>

#include "demo/demoweb.h"
#include "servers/collector/collector.h"
#include "servers/webapi/contactsdirectory.h"

namespace demo {

namespace {

constexpr const char* kBasePath = "/analysis";
constexpr const char* kEventPath = "/analysis/postEvent";
constexpr const char* kClientDataPath = "/analysis/postClientData";
constexpr const char* kCrashPath = "/analysis/postCrashInfo";
constexpr const char* kActivityPath = "/analysis/postActivityLog";
constexpr const char* kTaken = "{\"flag\":1,\"msg\":\"ok\"}";
constexpr const char* kAddressesPath = "/conf/v2/servers/addresses";
constexpr const char* kPrivateAddressesPath = "/qvapi/servers/addresses";
// Where a private server's web service answers, on the centre's host.
constexpr const char* kWebPrefixes[] = {"/api/", "/oauth/"};
constexpr const char* kLocalFeaturesPath = "/conf/features/local";
constexpr const char* kNetFeaturesPath = "/conf/features/net";
constexpr const char* kUpdatePath = "/conf/update";

// The web service's interface paths, by the keys of the client's web
// configuration (the demo web service's routes).
constexpr std::pair<const char*, const char*> kWebPaths[] = {
    {"OAUTH_GET_TOKEN", "/oauth/token"},
    {"INTERFACE_QUERY_USERINFO", "/api/user"},
    {"INTERFACE_QUERY_ALLMEETINGROOM", "/api/rooms"},
    {"INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO", "/api/platform"},
    {"INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO", "/api/platform/anonymous"},
    {"INTERFACE_QUERY_MEETINGROOMINFO_NEW", "/api/room"},
    {"INTERFACE_INSTANT_MEETING", DemoWebService::kInstantMeetingsPath},
    {"INTERFACE_ADD_INSTANT_MEETING_USER", DemoWebService::kInstantMeetingsPath},
    {"INTERFACE_QUERY_COMPANY_DEPARTMENTS", servers::webapi::ContactsDirectory::kDepartmentsPath},
    {"INTERFACE_QUERY_COMPANY_USERS", servers::webapi::ContactsDirectory::kUsersPath},
    {"INTERFACE_GROUPS", servers::webapi::ContactsDirectory::kGroupsPath},
};

// Writes one entry of the address list, with the URL wrapped in a list of one:
// {"type":"KVP_ACCESS","addresses":[{"url":"..."}]}.
void AddRecord(rapidjson::Writer<rapidjson::StringBuffer>& w, const std::string& type, const std::string& url) {
  w.StartObject();
  w.Key("type");
  w.String(type.c_str(), static_cast<rapidjson::SizeType>(type.size()));
  w.Key("addresses");
  w.StartArray();
  w.StartObject();
  w.Key("url");
  w.String(url.c_str(), static_cast<rapidjson::SizeType>(url.size()));
  w.EndObject();
  w.EndArray();
  w.EndObject();
}

// The entries of a batch member that holds a JSON list of records.
template <typename Fn>
void ForEachRecord(const servers::collector::Post& post, const char* key, Fn fn) {
  // The member's value is a text that itself holds JSON, hence the second parse. A missing member,
  // a text that does not parse and anything but a list are passed over without a report, as are
  // list entries that are not objects.
  const std::optional<std::string> list = post.Member(key);
  if (!list) return;
  rapidjson::Document doc;
  doc.Parse(list->c_str(), list->size());
  if (doc.HasParseError() || !doc.IsArray()) return;
  for (const auto& record : doc.GetArray()) {
    if (record.IsObject()) fn(record);
  }
}

}  // namespace

DemoCollector::DemoCollector() = default;
DemoCollector::~DemoCollector() { Stop(); }

bool DemoCollector::Start(std::string* error) {
  // Makes Start usable as a restart. The new collector knows nothing of the old one's posts or
  // scripted answers, so ServeFront must be called again.
  Stop();
  collector_ = std::make_unique<servers::collector::Collector>();
  for (const char* path : {kBasePath, kEventPath, kClientDataPath, kCrashPath, kActivityPath}) {
    // Scripted before the server starts, so that even the first post finds its answer.
    collector_->Script(path, servers::collector::JsonReply(kTaken));
  }
  if (!collector_->Start(error)) {
    // Dropped on failure, because the other methods take a non-null collector_ to mean a running
    // server.
    collector_.reset();
    return false;
  }
  return true;
}

void DemoCollector::Stop() {
  if (collector_) collector_->Stop();
  collector_.reset();
}

// Includes the analysis path, unlike CenterUrl, which is the bare server address.
std::string DemoCollector::BaseUrl() const { return collector_ ? collector_->BaseUrl() + kBasePath : ""; }
std::string DemoCollector::EventUrl() const { return collector_ ? collector_->BaseUrl() + kEventPath : ""; }
std::string DemoCollector::ClientDataUrl() const { return collector_ ? collector_->BaseUrl() + kClientDataPath : ""; }
std::string DemoCollector::CrashUrl() const { return collector_ ? collector_->BaseUrl() + kCrashPath : ""; }

std::string DemoCollector::CenterUrl() const { return collector_ ? collector_->BaseUrl() : ""; }

void DemoCollector::ServeFront(const FrontAnswers& answers) {
  if (!collector_) return;
  const std::string base = collector_->BaseUrl();
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  w.Key("result");
  w.StartArray();
  // Refusing leaves "result" an empty list, so the client still gets a well-formed answer, just
  // without addresses. The features and the update answer below are served either way.
  if (!answers.refuseAddresses) {
    // A private server's client puts its centre's address before these.
    const std::string webBase = answers.privateServer ? std::string() : answers.webBase;
    for (const auto& [key, path] : kWebPaths) AddRecord(w, key, webBase + path);
    AddRecord(w, "KVP_ACCESS", answers.platformAddr);
    if (answers.privateServer) {
      // A private server's client asks its features and updates at its
      // centre, under these paths.
      AddRecord(w, "PRIVATE_CONFIG_LOCALFEATURES", kLocalFeaturesPath);
      AddRecord(w, "PRIVATE_CONFIG_NETFEATURES", kNetFeaturesPath);
      AddRecord(w, "PRIVATE_CONFIG_CHECKUPDATE", kUpdatePath);
    } else {
      AddRecord(w, "CONFIG_QUERY_LOCALFEATURES", base + kLocalFeaturesPath);
      AddRecord(w, "CONFIG_QUERY_NETFEATURES", base + kNetFeaturesPath);
      AddRecord(w, "ANALYSIS_CHECK_UPDATE", base + kUpdatePath);
    }
    // These three are full URLs for both kinds of server, unlike the feature and update paths,
    // which a private server's client gets without a host.
    AddRecord(w, "ANALYSIS_POST_EVENT", EventUrl());
    AddRecord(w, "ANALYSIS_POST_CLIENTDATA", ClientDataUrl());
    AddRecord(w, "ANALYSIS_POST_CRASHINFO", CrashUrl());
  }
  w.EndArray();
  w.EndObject();
  // Only the address path of the chosen kind is scripted here, so the client must ask as the same
  // kind of server as answers.privateServer says.
  collector_->Script(answers.privateServer ? kPrivateAddressesPath : kAddressesPath,
                     servers::collector::JsonReply(std::string(sb.GetString(), sb.GetSize())));
  // The private address list gave the web paths without a host, so those requests arrive at this
  // server and are handed on to the web service. The analysis, feature and address paths here
  // begin with neither prefix and keep their scripted answers.
  if (answers.privateServer && answers.web) {
    for (const char* prefix : kWebPrefixes) collector_->server().RoutePrefix("*", prefix, answers.web);
  }
  collector_->Script(kLocalFeaturesPath,
                     servers::collector::JsonReply(R"({"result":{"isLatest":false,"featureVersion":1,"features":{}}})"));
  // The switch goes out as the text "1" or "0", not as a JSON number or boolean.
  collector_->Script(kNetFeaturesPath,
                     servers::collector::JsonReply(std::string(R"({"result":[{"code":"kvp.login.enable","value":")") +
                                          (answers.platformLogin ? "1" : "0") + R"("}]})"));
  rapidjson::StringBuffer ub;
  rapidjson::Writer<rapidjson::StringBuffer> u(ub);
  // An empty version means that there is no update. With version "2.0" and updateRequired set,
  // hasNewVersion is true and optionalUpdate false; without a version both are false, whatever
  // updateRequired says.
  const bool offer = !answers.updateVersion.empty();
  u.StartObject();
  u.Key("newVersion");
  u.String(answers.updateVersion.c_str(), static_cast<rapidjson::SizeType>(answers.updateVersion.size()));
  u.Key("desc");
  u.String("");
  u.Key("flag");
  u.Int(0);
  u.Key("optionalUpdate");
  u.Bool(offer && !answers.updateRequired);
  u.Key("hasNewVersion");
  u.Bool(offer);
  u.Key("updateUrl");
  u.String(answers.updateUrl.c_str(), static_cast<rapidjson::SizeType>(answers.updateUrl.size()));
  u.EndObject();
  collector_->Script(kUpdatePath, servers::collector::JsonReply(std::string(ub.GetString(), ub.GetSize())));
}

const std::string& DemoCollector::CaFile() const {
  // The method returns a reference, so the empty value needs a static object; a temporary would be
  // gone before the caller could read it.
  static const std::string kNone;
  return collector_ ? collector_->CaFile() : kNone;
}

std::vector<servers::collector::Post> DemoCollector::Posts() const {
  return collector_ ? collector_->Posts() : std::vector<servers::collector::Post>{};
}

// Counts afresh from all kept posts at each call, so nothing has to be reset between calls. Posts
// not marked as JSON are left out.
DemoCollector::Received DemoCollector::Summary() const {
  Received got;
  if (!collector_) return got;
  for (const servers::collector::Post& post : collector_->Posts()) {
    if (!post.json) continue;
    if (post.path == kEventPath) {
      // An event post without a code adds nothing to the list.
      if (auto name = post.Member("event_code")) got.events.push_back(*name);
    } else if (post.path == kActivityPath) {
      ++got.pageTimes;
    } else if (post.path == kClientDataPath) {
      ++got.clientData;
    } else if (post.path == kBasePath) {
      ForEachRecord(post, "eventInfo", [&](const rapidjson::Value& record) {
        const auto it = record.FindMember("event_code");
        // The type test is needed because GetString may only be called on a text value; other
        // records are skipped.
        if (it != record.MemberEnd() && it->value.IsString()) got.events.emplace_back(it->value.GetString());
      });
      ForEachRecord(post, "activityInfo", [&](const rapidjson::Value&) { ++got.pageTimes; });
      ForEachRecord(post, "clientData", [&](const rapidjson::Value&) { ++got.clientData; });
    }
  }
  return got;
}

}  // namespace demo
