// The server addresses: the configuration centre names every sub-server the
// app talks to; the answer is written into the user-defaults dictionary
// "MeetingFrontURL" and into the web client's "meetingMgrCfg.xml", after
// which the web client is started again on the rewritten file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "analytics/agent.h"
#include "analytics/transport.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetingfrontmanager.h"
#include "conference/confdatacontainer.h"
#include "configstate.h"
#include "diaglog/logmanager.h"
#include "platform/userdefaults.h"
#include "services/errors.h"
#include "services/serveraddress.h"
#include "services/shellstandins.h"

namespace services {
namespace {

constexpr char kPublicAddressPath[] = "/conf/v2/servers/addresses";
constexpr char kPrivateAddressPath[] = "/qvapi/servers/addresses";
constexpr char kFetchServerAddrFailedKey[] = "FetchServerAddrFailed";
constexpr char kKvpAccessType[] = "KVP_ACCESS";
constexpr char kHomePageKey[] = "ANALYSIS_HOMEPAGE";
using frontconfig::kMainStepBoundMs;

// The message is looked up at each call, so the error carries the text the string table gives at
// that moment.
platform::reactive::Error ServerAddressError() {
  return FrontError(kServerAddressError, Shell().strings->CommonString(kFetchServerAddrFailedKey));
}

// rfind from position 0 can match only at the start, so a long text is not searched through.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The text of el: its first child when that is a text, else a new text.
void SetElementText(TiXmlElement* el, const std::string& text) {
  // Only the first child is looked at. When it is another kind of node it stays, and the new text
  // goes in after the existing children.
  TiXmlNode* first = el->FirstChild();
  if (first != nullptr && first->ToText() != nullptr) {
    first->SetValue(text.c_str());
    return;
  }
  // LinkEndChild hands the node to the element, which deletes it with the tree.
  el->LinkEndChild(new TiXmlText(text.c_str()));
}

// The first child element of root of that name gets the text; a missing
// one is appended with it.
void SetChildText(TiXmlElement* root, const char* name, const std::string& text) {
  TiXmlElement* child = root->FirstChildElement(name);
  if (child == nullptr) {
    child = new TiXmlElement(name);
    root->LinkEndChild(child);
  }
  SetElementText(child, text);
}

// Every element from the first "Url" of the group on whose "key" the
// dictionary holds a non-empty text takes that text.
void RewriteUrlGroup(TiXmlElement* root, const char* group, const platform::Value::Dictionary& urls) {
  TiXmlElement* holder = root->FirstChildElement(group);
  if (holder == nullptr) return;
  // The first element must be a "Url", but the step after it takes the next sibling element
  // whatever its name; the key attribute then decides.
  for (TiXmlElement* el = holder->FirstChildElement("Url"); el != nullptr; el = el->NextSiblingElement()) {
    const char* key = el->Attribute("key");
    if (key == nullptr) continue;
    auto it = urls.find(key);
    // An address that is missing, not a text or empty leaves the element as the file had it, so a
    // partial answer does not blank existing entries.
    if (it == urls.end() || !it->second.IsString() || it->second.AsString()->empty()) continue;
    KV_APP_LOG_INFO("web client address %s: %s", key, it->second.AsString()->c_str());
    SetElementText(el, *it->second.AsString());
  }
}

// Replaces path by text, through a file of its own beside it (owner only),
// so that a failed write leaves the old file whole.
bool ReplaceFile(const std::string& path, const std::string& text) {
  // The temporary file lies in the same directory because rename can swap the name in one step
  // only within one file system. O_TRUNC clears what an interrupted earlier run may have left
  // there.
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  // write may take fewer bytes than offered: of 5000 it may take 4096, and the next turn offers
  // the remaining 904. An error or a zero count ends the loop short, which the size comparison
  // below turns into a failure.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // fsync comes before the rename, so the real name does not come to point at contents still
  // waiting to reach the disk.
  const bool ok = written == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bridge::ClientConfigObj ReadClientConfig() {
  bridge::ClientConfigObj client;
  if (auto config = bridge::ConfDataContainerAdaptor::getInstance()->config) config->ReadClientConfig(&client);
  return client;
}

}  // namespace

// Works in a fixed order: prefix private addresses, merge the records into a copy of the stored
// dictionary, fill the XML from that copy, then save the dictionary. The XML groups take their
// texts from the dictionary and not from the records, so addresses kept from earlier answers are
// written too. With no stored dictionary nothing is merged or saved there, and the XML gets just
// the three keys.
void RewriteFrontUrls(std::vector<analytics::ServerResult>& records, const std::vector<std::string>& configCenters,
                      bool privateServer, const FrontUrlValues& values, const std::string& configPath,
                      platform::UserDefaults& defaults, std::string* kvpAccess) {
  if (records.empty()) return;
  // A private server's web-API addresses are relative to its configuration
  // centre.
  if (privateServer) {
    // The first centre is the base, so the caller must have moved the one that answered to the
    // front. Base "B" and address "/x" give "B/x". The prefix is written into the caller's
    // records, so one fetched list should pass here once.
    const std::string base = configCenters.empty() ? std::string() : configCenters.front();
    for (analytics::ServerResult& record : records) {
      if (record.addresses.empty()) continue;
      if (StartsWith(record.type, "INTERFACE") || StartsWith(record.type, "OAUTH_GET_TOKEN"))
        record.addresses.front().url = base + record.addresses.front().url;
    }
  }
  std::optional<platform::Value::Dictionary> stored = defaults.GetDictionary(kMeetingFrontURLKey);
  platform::Value::Dictionary urls = stored ? *stored : platform::Value::Dictionary{};

  TiXmlDocument doc;
  TiXmlElement* root = nullptr;
  if (doc.LoadFile(configPath.c_str(), TIXML_ENCODING_UTF8)) root = doc.FirstChildElement("root");
  if (root == nullptr) KV_APP_LOG_WARN("%s cannot be read; only the address dictionary is rewritten", kMeetingMgrCfgName);
  if (root != nullptr) {
    SetChildText(root, "AppKey", values.appKey);
    SetChildText(root, "OauthKey", values.oauthKey);
    SetChildText(root, "OauthSecret", values.oauthSecret);
  }
  // Only the first address of a record counts. A later record of the same type overwrites an
  // earlier one, and a record with no address or an empty one leaves the stored value alone.
  for (const analytics::ServerResult& record : records) {
    if (record.addresses.empty()) continue;
    const std::string& url = record.addresses.front().url;
    if (url.empty()) continue;
    KV_APP_LOG_INFO("server address %s: %s", record.type.c_str(), url.c_str());
    if (stored) urls[record.type] = platform::Value(url);
    if (record.type == kKvpAccessType && kvpAccess != nullptr) *kvpAccess = url;
  }
  if (root != nullptr) {
    RewriteUrlGroup(root, "InterfaceUrl", urls);
    auto home = urls.find(kHomePageKey);
    if (home != urls.end() && home->second.IsString()) {
      for (const char* name : {"CollectHome", "ConfigHome", "OpsHome"})
        SetChildText(root, name, *home->second.AsString());
    }
    RewriteUrlGroup(root, "OauthUrl", urls);
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    doc.Accept(&printer);
    if (!ReplaceFile(configPath, printer.Str()))
      KV_APP_LOG_ERROR("%s could not be written", kMeetingMgrCfgName);
  }
  // The dictionary is saved whether or not the XML could be read or replaced.
  if (stored) defaults.SetDictionary(kMeetingFrontURLKey, std::move(urls));
}

// With no records it returns at once, so neither the file nor the web client is touched.
void MeetingFrontService::updateLocalURL() {
  if (analyticsSubServerArr.empty()) return;
  const bool privateServer = serverType == LoginServerInfo::kPrivate;
  const FrontKeySettings keys = frontconfig::Keys();
  FrontUrlValues values;
  if (privateServer) {
    values = {keys.privateAppKey, keys.privateOauthKey, keys.privateOauthSecret};
  } else {
    // The same source as the app key that fetchServerAddr sends for a public server.
    values = {Shell().globalMethods->AppKey(), keys.publicOauthKey, keys.publicOauthSecret};
  }
  RewriteFrontUrls(analyticsSubServerArr, analyticsServerArr, privateServer, values,
                   frontconfig::DocumentsFolder() + kMeetingMgrCfgName, frontconfig::Defaults(), &KVPAccessStr);
  // An initManager set in the front configuration takes the place of the default start. Either one
  // has to run after the rewrite, or the web client would start on the old addresses.
  if (std::function<void()> init = FrontConfig().initManager) {
    init();
  } else {
    frontconfig::FrontManager()->initManager(CConfDataContainer::GetInstance()->GetWebRequest());
  }
}

// Works in three steps on subscription: copy the inputs on the main loop, ask the centres one by
// one, then store the result on the main loop. It sends no values, just completion or an error.
// The service is held weakly, so waiting for the network does not keep it alive.
MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::fetchServerAddr() {
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<Unit>::Create([weak](const platform::reactive::SubscriberPtr<Unit>& s) {
    // What the query needs, taken on the main loop where the records live.
    struct Inputs {
      std::vector<std::string> centers;
      bool privateServer = false;
      bool publicLogin = true;
      std::string appKey;
      bridge::ClientConfigObj client;
    };
    auto inputs = std::make_shared<Inputs>();
    const bool taken = frontconfig::RunOnMain(
        [weak, inputs] {
          auto self = weak.lock();
          if (!self) return;
          // The old records go before the query, so a failed fetch leaves an empty list and not
          // the addresses of an earlier server.
          self->analyticsSubServerArr.clear();
          self->KVPAccessStr.clear();
          inputs->centers = self->analyticsServerArr;
          inputs->privateServer = self->serverType == LoginServerInfo::kPrivate;
          inputs->publicLogin = self->bPublicLogin();
          if (inputs->centers.empty()) return;
          inputs->appKey =
              inputs->privateServer ? frontconfig::Keys().privateAppKey : Shell().globalMethods->AppKey();
          inputs->client = ReadClientConfig();
        },
        kMainStepBoundMs);
    // The step also returns normally when the service has gone, so its having run does not prove
    // that the inputs were filled; the second test covers that.
    if (!taken || !weak.lock()) {
      s->SendError(ServerAddressError());
      return;
    }
    // Having no centre to ask is an error for a public login; for any other login the step counts
    // as done without a query.
    if (inputs->centers.empty()) {
      if (inputs->publicLogin) {
        s->SendError(ServerAddressError());
      } else {
        s->SendCompleted();
      }
      return;
    }
    const std::shared_ptr<analytics::AnalyticsAgent> agent = frontconfig::Agent();
    std::vector<analytics::ServerResult> records;
    size_t answered = 0;
    // Why the first address tried gave no reply at all, if none did.
    std::optional<ServerFailure> unreachable;
    std::string firstServer;
    bool anyReply = false;
    // Every second entry is asked, so four entries mean 0 and then 2. A missing agent skips the
    // loop and ends in the general error at the bottom.
    for (size_t i = 0; i < inputs->centers.size() && agent != nullptr; i += 2) {
      if (s->Stopped()) return;
      const std::string url = inputs->centers[i] + (inputs->privateServer ? kPrivateAddressPath : kPublicAddressPath);
      std::optional<analytics::ServerAddressReply> reply = agent->ObtainServerAddress(
          url, inputs->appKey, inputs->client.strClientVersion, inputs->client.strProductID, "");
      // Read straight after the request, before another one can replace the last result.
      const std::optional<ServerFailure> why = ServerFailureOfTransport(analytics::LastTransportResult());
      if (i == 0) {
        unreachable = why;
        firstServer = ServerOfUrl(url);
      }
      if (!why) anyReply = true;
      // A centre that replies without records does not end the search; the next one is tried.
      records = reply ? reply->results : std::vector<analytics::ServerResult>{};
      if (!records.empty()) {
        answered = i;
        break;
      }
    }
    bool stored = false;
    const bool done = frontconfig::RunOnMain(
        [weak, &records, answered, &stored] {
          auto self = weak.lock();
          if (!self) return;
          self->analyticsSubServerArr = records;
          if (records.empty()) return;
          // The answering centre moves to the front before updateLocalURL, which takes the first
          // one as the base of private addresses: if entry 2 answered, entries 0 and 2 trade
          // places. The list may have changed since it was copied, hence the bound check.
          if (answered < self->analyticsServerArr.size() && answered != 0)
            std::swap(self->analyticsServerArr[answered], self->analyticsServerArr[0]);
          KV_APP_LOG_INFO("server addresses: %zu records", records.size());
          self->updateLocalURL();
          stored = true;
        },
        kMainStepBoundMs);
    if (done && stored) {
      s->SendCompleted();
      return;
    }
    KV_APP_LOG_INFO("server addresses: no records");
    // The error that names the server needs the first address to have failed in transport and no
    // other to have replied. A single reply without records, from any centre asked, leads to the
    // general error instead.
    if (unreachable && !anyReply) {
      s->SendError(ServerUnreachableError(kServerAddressError, *unreachable, firstServer,
                                          analytics::kServerAddressTimeOutSeconds,
                                          [](const std::string& key) { return Shell().strings->CommonString(key); }));
      return;
    }
    s->SendError(ServerAddressError());
  });
}

}  // namespace services
