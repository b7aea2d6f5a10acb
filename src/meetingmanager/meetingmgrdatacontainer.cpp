#include "meetingmanager/meetingmgrdatacontainer.h"

#include <tinyxml.h>

#include <cstdlib>

#include "framework/xmlutil.h"
#include "meetingmanager/meetingmgrlog.h"

namespace meetingmanager {
namespace {

// The text of the first child element called name, or null when the element
// is missing or has no text.
const char* ChildText(TiXmlElement* parent, const char* name) {
  TiXmlElement* e = parent->FirstChildElement(name);
  if (e == nullptr) return nullptr;
  const char* text = e->GetText();
  return (text != nullptr && *text != '\0') ? text : nullptr;
}

// Reads first and every following sibling element (whatever its name) into
// urls; an entry without key or URL cannot be used and is skipped.
void ReadUrls(TiXmlElement* first, bool onlyUrlElements, const char* logFormat,
              std::map<std::string, std::string>& urls) {
  for (TiXmlElement* e = first; e != nullptr;
       e = onlyUrlElements ? e->NextSiblingElement("Url") : e->NextSiblingElement()) {
    const char* key = e->Attribute("key");
    const char* url = e->GetText();
    if (key == nullptr || url == nullptr) continue;
    MM_LOG(2, logFormat, key, url);
    urls.emplace(key, url);  // the first entry of a key wins
  }
}

}  // namespace

CMeetingMgrDataContainer& CMeetingMgrDataContainer::GetInstance() {
  static CMeetingMgrDataContainer* instance = new CMeetingMgrDataContainer();
  return *instance;
}

bool CMeetingMgrDataContainer::LoadConfig(const std::string& path) {
  std::lock_guard<std::mutex> g(mu_);
  configPath_ = path;
  TiXmlDocument doc;
  if (!WBASELIB::XmlLoadRegularFile(&doc, path.c_str(), TIXML_ENCODING_UTF8)) return false;
  TiXmlElement* root = doc.FirstChildElement("root");
  if (root == nullptr) return false;

  // The client credentials are secrets: their values never reach the log.
  const char* key = ChildText(root, "OauthKey");
  if (key == nullptr) {
    MM_LOG(2, "Init Failed :OauthKey was null\n");
    return false;
  }
  oauthKey_ = key;
  MM_LOG(2, "OauthKey :%s\n", "***");

  const char* secret = ChildText(root, "OauthSecret");
  if (secret == nullptr) {
    MM_LOG(2, "Init Failed :OauthSecret was null\n");
    return false;
  }
  oauthSecret_ = secret;
  MM_LOG(2, "OauthSecret :%s\n", "***");

  if (const char* channel = ChildText(root, "ChannelCoding")) {
    channelCoding_ = channel;
    MM_LOG(2, "ChannelCoding : %s\n", channel);
  } else {
    // A file without a channel code has none: the code of a file read earlier
    // (another server's) must not reach this server's registrations.
    channelCoding_.clear();
    MM_LOG(2, "ChannelCoding : was null.\n");
  }

  urls_.clear();
  if (TiXmlElement* oauth = root->FirstChildElement("OauthUrl")) {
    ReadUrls(oauth->FirstChildElement("Url"), true, "OauthApi:%s : %s.\n", urls_);
  }
  if (TiXmlElement* iface = root->FirstChildElement("InterfaceUrl")) {
    ReadUrls(iface->FirstChildElement("Url"), false, "InterfaceApi:%s : %s.\n", urls_);
  }

  TiXmlElement* language = root->FirstChildElement("Language");
  if (language == nullptr) return false;
  // The table is the new file's alone: an id renamed or dropped since an
  // earlier load must not keep its old name.
  languages_.clear();
  for (TiXmlElement* e = language->FirstChildElement("LanguageItem"); e != nullptr; e = e->NextSiblingElement()) {
    const char* id = e->Attribute("id");
    const char* name = e->Attribute("name");
    if (id == nullptr || name == nullptr) continue;
    languages_.emplace(std::atoi(id), name);
  }
  return true;
}

void CMeetingMgrDataContainer::GetInterfaceUrl(const std::string& key, std::string& out) const {
  std::lock_guard<std::mutex> g(mu_);
  out.clear();
  auto it = urls_.find(key);
  if (it != urls_.end()) out = it->second;
}

void CMeetingMgrDataContainer::GetOauthKeySecret(std::pair<std::string, std::string>& out) const {
  std::lock_guard<std::mutex> g(mu_);
  out = {oauthKey_, oauthSecret_};
}

std::string CMeetingMgrDataContainer::GetChannelCoding() const {
  std::lock_guard<std::mutex> g(mu_);
  return channelCoding_;
}

void CMeetingMgrDataContainer::SetToken(const RespondTokenInfo& token) {
  std::lock_guard<std::mutex> g(mu_);
  token_ = token;
}

void CMeetingMgrDataContainer::GetToken(RespondTokenInfo& out) const {
  std::lock_guard<std::mutex> g(mu_);
  out = token_;
}

void CMeetingMgrDataContainer::ClearToken() {
  std::lock_guard<std::mutex> g(mu_);
  token_ = RespondTokenInfo{};
}

void CMeetingMgrDataContainer::SetLanguage(int id) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = languages_.find(id);
  if (it != languages_.end()) {
    language_ = it->second;
  } else if (languages_.empty()) {
    language_ = "en-us";
  } else {
    language_ = languages_.begin()->second;
  }
}

void CMeetingMgrDataContainer::GetLanguage(std::string& out) const {
  std::lock_guard<std::mutex> g(mu_);
  out = language_;
}

uint32_t CMeetingMgrDataContainer::GetTimeOut() const {
  std::lock_guard<std::mutex> g(mu_);
  return (timeOutMs_ + 999) / 1000;
}

void CMeetingMgrDataContainer::SetTimeOut(uint32_t seconds) { SetTimeOutMs(seconds * 1000); }

uint32_t CMeetingMgrDataContainer::GetTimeOutMs() const {
  std::lock_guard<std::mutex> g(mu_);
  return timeOutMs_;
}

void CMeetingMgrDataContainer::SetTimeOutMs(uint32_t ms) {
  std::lock_guard<std::mutex> g(mu_);
  timeOutMs_ = ms;
}

}  // namespace meetingmanager
