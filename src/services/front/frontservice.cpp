// The front service object, its login-server records with their storage
// and the login parameters it hands to the conference core.
#include "services/frontservice.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "analytics/agent.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetingfrontmanager.h"
#include "bridge/paasonlineadaptor.h"
#include "loginstate.h"
#include "platform/documents.h"
#include "platform/userdefaults.h"
#include "services/loginrecords.h"
#include "services/privateservers.h"
#include "services/shellstandins.h"

namespace services {
namespace {

bridge::ConfDataContainerAdaptor* Core() { return bridge::ConfDataContainerAdaptor::getInstance(); }

// The leading whole number of a text (blanks skipped, an optional sign),
// 0 when it starts with none.
int64_t IntegerValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // The sign is consumed here whichever it is, so " -12ab" gives -12 and "+7" gives 7.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // The bound is 922337203685477579, the largest value for which value * 10 + 9 still fits. It
    // is tested before the multiplication because signed overflow is undefined.
    if (value > (INT64_MAX - 9) / 10) break;  // saturate rather than overflow
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// The result has at least one element, as a piece is pushed before the loop can end: "" gives one
// empty text and "a,,b" gives "a", "" and "b". insertURLLoginInfoWithDic relies on this when it
// calls front().
std::vector<std::string> SplitAtComma(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// A stored setting as text: texts as they are, numbers in decimal; nothing
// when the key holds no such value.
std::optional<std::string> StoredText(platform::UserDefaults& defaults, const std::string& key) {
  std::optional<platform::Value> value = defaults.Get(key);
  if (!value || value->IsNull()) return std::nullopt;
  if (const std::string* text = value->AsString()) return *text;
  if (const int64_t* number = value->AsInteger()) return std::to_string(*number);
  if (const bool* flag = value->AsBool()) return std::string(*flag ? "1" : "0");
  return std::nullopt;
}

bool StoredBool(const platform::Value& value) {
  if (const bool* flag = value.AsBool()) return *flag;
  if (const int64_t* number = value.AsInteger()) return *number != 0;
  // Text counts as true when its leading number is not 0, or when it is exactly "true" or "YES";
  // "2" is true, "yes" is false.
  if (const std::string* text = value.AsString()) return IntegerValue(*text) != 0 || *text == "true" || *text == "YES";
  return false;
}

}  // namespace

// ---- the stored form

std::string EncodeLoginServerInfos(const std::vector<LoginServerInfo>& infos) {
  // lastPwd is deliberately absent from the written fields; saveLoginServerInfo hands it to the
  // password store instead. A field added here must also be read in DecodeLoginServerInfos, or it
  // is lost at the next start.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartArray();
  for (const LoginServerInfo& info : infos) {
    w.StartObject();
    w.Key("address");
    // Passing the length keeps a text with an embedded zero byte whole, where the pointer alone
    // would end it there.
    w.String(info.address.c_str(), static_cast<rapidjson::SizeType>(info.address.size()));
    w.Key("port");
    w.String(info.port.c_str(), static_cast<rapidjson::SizeType>(info.port.size()));
    w.Key("serverType");
    w.Uint64(info.serverType);
    for (const auto& [key, text] : {std::pair<const char*, const std::string*>{"lastRoomID", &info.lastRoomID},
                                    {"lastNickName", &info.lastNickName},
                                    {"lastUserName", &info.lastUserName},
                                    {"lastCompanyId", &info.lastCompanyId}}) {
      w.Key(key);
      w.String(text->c_str(), static_cast<rapidjson::SizeType>(text->size()));
    }
    w.Key("meetingStep");
    w.Uint64(info.meetingStep);
    w.Key("bDefServer");
    w.Bool(info.bDefServer);
    w.Key("bLoginByURL");
    w.Bool(info.bLoginByURL);
    w.EndObject();
  }
  w.EndArray();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Nothing means the text as a whole is not a JSON array, while an empty list means an array
// without usable entries: "{}" gives nothing, "[1,2]" gives an empty list. The constructor tells
// the two apart before it fills in a record.
std::optional<std::vector<LoginServerInfo>> DecodeLoginServerInfos(const std::string& text,
                                                                   const std::string& defaultHost) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsArray()) return std::nullopt;
  std::vector<LoginServerInfo> infos;
  for (const rapidjson::Value& entry : doc.GetArray()) {
    if (!entry.IsObject()) continue;
    LoginServerInfo info;
    // Set before the lookups so that it survives a missing or non-text "address"; a stored empty
    // text still replaces it.
    info.address = defaultHost;
    // This helper and the two after it write only when the key exists with the expected type, so a
    // damaged field keeps its default without losing the record. A "serverType" of -1 or "1", for
    // example, fails IsUint64 and is ignored.
    auto text_of = [&entry](const char* key, std::string* out) {
      auto it = entry.FindMember(key);
      if (it != entry.MemberEnd() && it->value.IsString())
        *out = std::string(it->value.GetString(), it->value.GetStringLength());
    };
    auto number_of = [&entry](const char* key, uint64_t* out) {
      auto it = entry.FindMember(key);
      if (it != entry.MemberEnd() && it->value.IsUint64()) *out = it->value.GetUint64();
    };
    auto flag_of = [&entry](const char* key, bool* out) {
      auto it = entry.FindMember(key);
      if (it != entry.MemberEnd() && it->value.IsBool()) *out = it->value.GetBool();
    };
    text_of("address", &info.address);
    text_of("port", &info.port);
    number_of("serverType", &info.serverType);
    text_of("lastRoomID", &info.lastRoomID);
    text_of("lastNickName", &info.lastNickName);
    text_of("lastUserName", &info.lastUserName);
    text_of("lastCompanyId", &info.lastCompanyId);
    number_of("meetingStep", &info.meetingStep);
    flag_of("bDefServer", &info.bDefServer);
    flag_of("bLoginByURL", &info.bLoginByURL);
    infos.push_back(std::move(info));
  }
  return infos;
}

// The constructor copies from this shared object, so it has to be filled before the first Create()
// or instance(); later changes do not reach a service already built.
FrontServiceSetup& NextFrontServiceSetup() {
  static FrontServiceSetup setup;
  return setup;
}

// ---- the object

// Builds the records from the keys earlier versions wrote.
static void RecoverOldVersionLoginInfo(MeetingFrontService& service) {
  // Runs inside the constructor, after the state is filled but before any record exists. The
  // public record goes in first and the private ones follow; the last step then moves the server
  // in use to the back, where currentInfo() looks.
  MeetingFrontService::LoginState& state = service.loginState();
  std::vector<LoginServerInfo>& loginInfoArray = service.loginInfoArray;
  platform::UserDefaults& defaults = *state.defaults;
  bridge::ClientConfigObj client;
  if (Core()->config) Core()->config->ReadClientConfig(&client);
  bridge::LoginParamObj configured;
  service.getConfigLoginParam(&configured);

  LoginServerInfo publicInfo;
  publicInfo.address = client.lsDefServer.empty() ? state.publicDefaultHost : client.lsDefServer.front();
  publicInfo.serverType = LoginServerInfo::kPublicDefault;
  publicInfo.bDefServer = true;
  publicInfo.lastPwd = configured.strUserPassword;
  publicInfo.lastUserName = configured.strLastUserName;
  if (auto room = StoredText(defaults, "configPreLoginRoomID")) publicInfo.lastRoomID = *room;
  // Despite its name this key fills the nickname; the password was taken from the configured login
  // parameters above.
  if (auto nick = StoredText(defaults, "configPreLoginPwd")) publicInfo.lastNickName = *nick;
  loginInfoArray.push_back(publicInfo);

  std::vector<PrivateServerObj> saved;
  if (state.privateServers) saved = state.privateServers->privateServerInfos();
  for (const PrivateServerObj& server : saved) {
    LoginServerInfo info;
    info.address = server.address;
    info.port = server.port;
    info.serverType = LoginServerInfo::kPrivate;
    // Address and port are joined without a separator, so "host" and "443" look up
    // "configPrePrivateLoginRoomIDhost443". Changing the form would leave the stored values
    // unfound.
    const std::string suffix = server.address + server.port;
    if (auto v = StoredText(defaults, "configPrePrivateLoginRoomID" + suffix)) info.lastRoomID = *v;
    if (auto v = StoredText(defaults, "configPrePrivateLoginPwd" + suffix)) info.lastNickName = *v;
    if (auto v = StoredText(defaults, "configPrePrivateLoginUserName" + suffix)) info.lastUserName = *v;
    if (auto v = StoredText(defaults, "configPrePrivateLoginUserNamePwd" + suffix)) info.lastPwd = *v;
    loginInfoArray.push_back(info);
  }

  // The state noted before a login by URL takes precedence over the present one, which is
  // consulted only when the former is absent or null.
  bool privateNetwork = false;
  if (std::optional<platform::Value> before = defaults.Get("config_BeforeUrlLoginPrivateNetworkState");
      before && !before->IsNull()) {
    privateNetwork = StoredBool(*before);
  } else if (std::optional<platform::Value> now = defaults.Get("config_PrivateNetworkState")) {
    privateNetwork = StoredBool(*now);
  }
  std::optional<std::string> address = StoredText(defaults, "privateSeverAddr");
  std::optional<std::string> port = StoredText(defaults, "privateSeverPort");
  // A private server is chosen only when both its address and port are stored. Otherwise the
  // public record must be moved to the back explicitly, or the last private record added above
  // would stay current.
  if (privateNetwork && address && port)
    service.updateCurrentServerAddr(*address, *port);
  else
    service.resetServerAddrToDefault();
}


MeetingFrontService::MeetingFrontService() {
  LoginState& state = loginState();
  const FrontServiceSetup& setup = NextFrontServiceSetup();
  state.defaults = setup.defaults != nullptr ? setup.defaults : &platform::UserDefaults::Standard();
  state.passwords = setup.passwords ? setup.passwords : SecretStoreLoginPasswords(platform::DocumentsFolder());
  state.privateServers = setup.privateServers;
  state.web = setup.web ? setup.web : bridge::MeetingFrontManager::instance();
  state.agent = setup.agent;
  state.publicDefaultHost = setup.publicDefaultHost;
  // The default host has to be settled before the records are decoded or recovered, since both use
  // it for a missing address.
  if (state.publicDefaultHost.empty() && Core()->config) {
    bridge::ClientConfigObj client;
    Core()->config->ReadClientConfig(&client);
    if (!client.lsDefServer.empty()) state.publicDefaultHost = client.lsDefServer.front();
  }

  // The records of an earlier run, or those of an earlier version.
  std::optional<std::string> stored = state.defaults->GetString(kLoginServerInfoKey);
  // Three cases follow: no stored text leaves this empty and leads to the older keys; unreadable
  // text becomes an empty list, so the older keys are not consulted; readable text gives its
  // records.
  std::optional<std::vector<LoginServerInfo>> decoded;
  if (stored) decoded = DecodeLoginServerInfos(*stored, state.publicDefaultHost);
  if (stored && !decoded) decoded.emplace();  // unreadable: start afresh below
  if (decoded) {
    loginInfoArray = std::move(*decoded);
    for (LoginServerInfo& info : loginInfoArray) {
      std::optional<std::string> password = state.passwords->Get(LoginPasswordName(info));
      info.lastPwd = password.value_or("");
      // savedPasswords mirrors what the store is known to hold, which lets saveLoginServerInfo
      // skip unchanged passwords. An absent password is noted as empty.
      state.savedPasswords[LoginPasswordName(info)] = info.lastPwd;
    }
    // A stored value that holds no records: start from the public record.
    if (loginInfoArray.empty()) {
      LoginServerInfo info;
      info.address = state.publicDefaultHost;
      info.bDefServer = true;
      // Guarantees a current record, so currentInfo() is not null after construction on this path.
      loginInfoArray.push_back(info);
    }
  } else {
    RecoverOldVersionLoginInfo(*this);
  }
  saveLoginServerInfo();
  // Copies the current record into the service's own fields and saves again, this time with
  // lastUserName and lastCompanyId filled for the analytics agent.
  loginInfoDidChange();
}

MeetingFrontService::~MeetingFrontService() = default;

std::shared_ptr<MeetingFrontService> MeetingFrontService::Create() {
  return std::shared_ptr<MeetingFrontService>(new MeetingFrontService());
}

// The static is initialised once, even with concurrent first calls, and its shared_ptr keeps the
// service alive until the program exits.
std::shared_ptr<MeetingFrontService> MeetingFrontService::instance() {
  static const std::shared_ptr<MeetingFrontService> one = Create();
  return one;
}

MeetingFrontService::LoginState& MeetingFrontService::loginState() {
  if (!login_) login_ = std::make_shared<LoginState>();
  return *login_;
}

// ---- records and the current server

LoginServerInfo* MeetingFrontService::currentInfo() {
  // The back of loginInfoArray is the current record by convention, so a swap or push_back is what
  // switches servers. The pointer must not be kept across a change to the array, which may move or
  // remove the record.
  return loginInfoArray.empty() ? nullptr : &loginInfoArray.back();
}

// Every type but kPrivate counts as public, and so does having no record.
bool MeetingFrontService::bPublicLogin() {
  const LoginServerInfo* info = currentInfo();
  return info == nullptr || info->serverType != LoginServerInfo::kPrivate;
}

bool MeetingFrontService::bSetAddress() {
  const LoginServerInfo* info = currentInfo();
  return info == nullptr || !info->bDefServer;
}

// The copy goes one way, from the record to the service's fields, so a value set only on a field
// is overwritten here. Change the record first, then call this. lastRoomPwd is not part of the
// record; saveLoginServerInfo decides whether it survives.
void MeetingFrontService::loginInfoDidChange() {
  if (const LoginServerInfo* info = currentInfo()) {
    serverType = info->serverType;
    lastRoomID = info->lastRoomID;
    lastNickName = info->lastNickName;
    lastUserName = info->lastUserName;
    lastPwd = info->lastPwd;
    bLoginByURL = info->bLoginByURL;
    meetingStep = info->meetingStep;
    lastCompanyId = info->lastCompanyId;
  } else {
    serverType = 0;
    lastRoomID.clear();
    lastNickName.clear();
    lastUserName.clear();
    lastPwd.clear();
    bLoginByURL = false;
    meetingStep = 0;
    lastCompanyId.clear();
  }
  // Saving comes after the copy because it reports lastUserName and lastCompanyId to the analytics
  // agent.
  saveLoginServerInfo();
}

void MeetingFrontService::updateZulqInfo() {
  analytics::AnalyticsAgent* agent = loginState().agent;
  if (agent == nullptr) return;
  bridge::RoomInfoObj room;
  Core()->getCurrentRoomInfo(&room);
  const LoginServerInfo* info = currentInfo();
  // Steps 0 and 1 report room "0"; from step 2 on the core's current room number is sent.
  const bool inRoom = info != nullptr && info->meetingStep > 1;
  agent->SetLastRoomID(inRoom ? std::to_string(room.dwRoomID) : std::string("0"));
  agent->SetLastUserName(lastUserName);
  agent->SetLastCompanyID(lastCompanyId);
}

void MeetingFrontService::saveLoginServerInfo() {
  LoginState& state = loginState();
  platform::UserDefaults& defaults = *state.defaults;
  updateZulqInfo();

  // Records from a launch URL last only for this run: they stay in loginInfoArray but are neither
  // stored nor given an entry in the password store.
  std::vector<LoginServerInfo> stored;
  for (const LoginServerInfo& info : loginInfoArray)
    if (!info.bLoginByURL) stored.push_back(info);

  // The current record may be one from a URL and so missing from stored; its address and type are
  // still noted as the last login server below.
  const LoginServerInfo* current = currentInfo();
  const std::optional<std::string> storedAddress = defaults.GetString(kLastLoginSrvAddrKey);
  const std::optional<platform::Value> storedType = defaults.Get(kLastLoginSrvTypeKey);
  const bool sameAddress = current != nullptr && storedAddress && *storedAddress == current->address;
  const bool sameType = current != nullptr && storedType && storedType->AsInteger() &&
                        static_cast<uint64_t>(*storedType->AsInteger()) == current->serverType;
  // The room password belongs to one server, so it is dropped when address or type differs from
  // the last save, or when none was saved. The comparison must precede the writes of these keys
  // below, or it would always find them equal.
  if (!sameAddress || !sameType) lastRoomPwd = std::string();

  // Passwords go to the secret store, each under its server; the settings
  // file never holds one.
  for (const LoginServerInfo& info : stored) {
    const std::string name = LoginPasswordName(info);
    auto known = state.savedPasswords.find(name);
    if (known != state.savedPasswords.end() && known->second == info.lastPwd) continue;
    if (known == state.savedPasswords.end() && info.lastPwd.empty()) continue;
    // The mirror is updated only when Put reports success, so a failed write still differs at the
    // next save and is tried again.
    if (state.passwords->Put(name, info.lastPwd)) state.savedPasswords[name] = info.lastPwd;
  }
  // A password kept under a name no stored record has any more (its port
  // changed) is removed, so that none lingers.
  for (auto it = state.savedPasswords.begin(); it != state.savedPasswords.end();) {
    const bool used = std::any_of(stored.begin(), stored.end(),
                                  [&it](const LoginServerInfo& info) { return LoginPasswordName(info) == it->first; });
    // An entry is forgotten at once if its password is empty, otherwise only after the store
    // accepted the empty replacement. If that fails the entry stays, and the next save retries the
    // removal.
    if (!used && (it->second.empty() || state.passwords->Put(it->first, std::string()))) {
      it = state.savedPasswords.erase(it);
    } else {
      ++it;
    }
  }
  defaults.SetString(kLoginServerInfoKey, EncodeLoginServerInfos(stored));
  if (current != nullptr) {
    defaults.SetString(kLastLoginSrvAddrKey, current->address);
    defaults.SetInteger(kLastLoginSrvTypeKey, static_cast<int64_t>(current->serverType));
  } else {
    defaults.Remove(kLastLoginSrvAddrKey);
    defaults.Remove(kLastLoginSrvTypeKey);
  }

  // Reads the cached parameters, then writes them back with the address and port of the current
  // record. This is how a server switch reaches the conference core, and the read comes first to
  // keep the other fields.
  bridge::LoginParamObj param;
  getCachedLoginParam(&param);
  saveLoginParam2Cache(param);
}

// Looks for a non-default record by address alone and gives it the new port. Swapping makes it
// current: with records public, a, b and address a, the order becomes public, b, a. An unknown
// address gets a new private record at the back. Either way clearMark ends the switch and saves.
void MeetingFrontService::updateCurrentServerAddr(const std::string& address, const std::string& port) {
  for (size_t i = 0; i < loginInfoArray.size(); ++i) {
    if (loginInfoArray[i].address == address && !loginInfoArray[i].bDefServer) {
      loginInfoArray[i].port = port;
      std::swap(loginInfoArray[i], loginInfoArray.back());
      break;
    }
  }
  const LoginServerInfo* current = currentInfo();
  if (current != nullptr && current->address == address && !current->bDefServer) {
    clearMark();
    return;
  }
  LoginServerInfo info;
  info.address = address;
  info.port = port;
  info.serverType = LoginServerInfo::kPrivate;
  loginInfoArray.push_back(info);
  clearMark();
}

// Moves the first record of the public default type to the back. When there is none, the current
// record stays as it is, but clearMark still resets its step and saves.
void MeetingFrontService::resetServerAddrToDefault() {
  for (size_t i = 0; i < loginInfoArray.size(); ++i) {
    if (loginInfoArray[i].serverType == LoginServerInfo::kPublicDefault) {
      std::swap(loginInfoArray[i], loginInfoArray.back());
      break;
    }
  }
  clearMark();
}

void MeetingFrontService::insertURLLoginInfoWithDic(const std::map<std::string, std::string>& launch,
                                                    uint64_t type) {
  // A missing launch parameter reads as empty text, so the fields below need no checks of their
  // own.
  auto entry = [&launch](const char* key) {
    auto it = launch.find(key);
    return it == launch.end() ? std::string() : it->second;
  };
  addressList = SplitAtComma(entry("svrAddress"));
  portList = SplitAtComma(entry("svrPort"));
  addressIndex = 0;
  LoginServerInfo info;
  // Only the first server of the lists goes into the record; addressIndex starts at 0 to match it.
  info.address = addressList.front();
  info.port = portList.front();
  // The room number is kept only for userType 2, whereas meetingStep below looks at roomID itself.
  // With userType 1 and roomID 77, lastRoomID is empty but the step is kInRoom.
  info.lastRoomID = IntegerValue(entry("userType")) == 2 ? entry("roomID") : std::string();
  info.lastNickName = entry("nickName");
  info.lastUserName = entry("userName");
  info.lastPwd = entry("userPwd");
  info.bLoginByURL = true;
  info.serverType = type;
  info.meetingStep = entry("roomID").empty() ? LoginServerInfo::kSignedIn : LoginServerInfo::kInRoom;
  info.bDefServer = type == LoginServerInfo::kPublicDefault;
  // Appending makes the launch record current and leaves the earlier ones beneath it, so erasing
  // it later brings the previous server back.
  loginInfoArray.push_back(info);
  loginInfoDidChange();
}

// Ends whatever a launch by link set up, signs the current record out and saves. Callers first put
// the wanted record at the back. Erasing keeps the order of the rest, so public, url, a becomes
// public, a, with a still current.
void MeetingFrontService::clearMark() {
  AppDelegateState& app = Shell().appDelegate;
  if (app.openWithUrl || app.openByLink || app.openByApps || app.openByLinkMD5) {
    std::erase_if(loginInfoArray, [](const LoginServerInfo& info) { return info.bLoginByURL; });
    addressList.clear();
    portList.clear();
    addressIndex = 0;
    // Replaces what the launch left in the core's cache with the configured login and network
    // values. loginInfoDidChange at the end then puts the current record's address and port over
    // them.
    resetCachedLoginParamByConfig();
    bridge::NetworkParamObj network;
    if (Core()->config) Core()->config->ReadNetParam(&network);
    Core()->setLoginNetworkParamToCache(&network);
    // Cleared last, so that the next clearMark skips this block until another launch sets a flag.
    app.openWithUrl = app.openByLink = app.openByApps = app.openByLinkMD5 = false;
  }
  if (app.isLogOut) {
    if (auto online = bridge::PresenceOnlineMgr())
      if (auto paas = online->paasOnlineAdaptor()) paas->logout();
  }
  // Looked up only after the erasure, so the step is reset on the record that remains, and before
  // loginInfoDidChange, so the reset is copied and saved.
  if (LoginServerInfo* info = currentInfo()) info->meetingStep = LoginServerInfo::kSignedOut;
  loginInfoDidChange();
}

// Drops the launch records and lists as clearMark does, but leaves the appDelegate flags, the
// record's meetingStep and the online session alone.
void MeetingFrontService::recoveryLoginInfo() {
  portList.clear();
  addressList.clear();
  addressIndex = 0;
  std::erase_if(loginInfoArray, [](const LoginServerInfo& info) { return info.bLoginByURL; });
  loginInfoDidChange();
}

// ---- login parameters

bool MeetingFrontService::getConfigLoginParam(bridge::LoginParamObj* param) {
  // Both refusals leave param untouched, so callers that ignore the result work with the values
  // they passed in.
  if (param == nullptr || !Core()->config) return false;
  return Core()->config->ReadLoginParam(param);
}

bool MeetingFrontService::getCachedLoginParam(bridge::LoginParamObj* param) {
  if (param == nullptr) return false;
  Core()->getLoginParamFromCache(param);
  // The answer tells only whether a server address is cached; param has been handed to the core
  // either way. For the default server saveLoginParam2Cache caches an empty address.
  return !param->strLastServerAddr.empty();
}

// Taken by value because the server fields are rewritten for the current record. The default
// server, or none, is cached with an empty address and no port; other servers get their own.
void MeetingFrontService::saveLoginParam2Cache(bridge::LoginParamObj param) {
  const LoginServerInfo* current = currentInfo();
  const bool isDefault = current != nullptr && current->bDefServer;
  param.bSetServerAddr = !isDefault;
  param.strLastServerAddr = isDefault || current == nullptr ? std::string() : current->address;
  param.strLoginAddrLink.clear();
  bridge::NetworkParamObj network;
  // Starting from the configured network settings keeps the fields that are not about the port.
  if (Core()->config) Core()->config->ReadNetParam(&network);
  if (isDefault || current == nullptr) {
    network.bSetServerPort = false;
    network.dwServerPort = 0;
  } else {
    // The port is stored as text: "8443" becomes 8443, and a text without a leading number becomes
    // 0.
    network.dwServerPort = static_cast<uint64_t>(IntegerValue(current->port));
    network.bSetServerPort = true;
  }
  Core()->setLoginNetworkParamToCache(&network);
  Core()->setLoginParamToCache(&param);
}

void MeetingFrontService::saveLoginParam2Config(const bridge::LoginParamObj& param) {
  const LoginServerInfo* current = currentInfo();
  // A login from a launch URL must not replace the user's configured login, so nothing is written
  // while such a record is current. The two methods below keep the same rule.
  if (current != nullptr && current->bLoginByURL) return;
  if (Core()->config) Core()->config->WriteLoginParam(&param);
}

void MeetingFrontService::saveLoginInfoCacheToConfigOnLoginAction() {
  const LoginServerInfo* current = currentInfo();
  if (current != nullptr && current->bLoginByURL) return;
  Core()->saveLoginInfoCacheToConfigOnLoginAction();
}

void MeetingFrontService::saveLoginInfoCacheToConfigOnStartupAction() {
  const LoginServerInfo* current = currentInfo();
  if (current != nullptr && current->bLoginByURL) return;
  Core()->saveLoginInfoCacheToConfigOnStartupAction();
}

bool MeetingFrontService::resetCachedLoginParamByConfig() {
  bridge::LoginParamObj configured;
  getConfigLoginParam(&configured);
  // The configured login is used only when address, user name and password are all present;
  // otherwise the cache keeps what it had. This also covers a missing configuration, which leaves
  // all three empty.
  if (configured.strLastServerAddr.empty() || configured.strLastUserName.empty() ||
      configured.strUserPassword.empty())
    return false;
  Core()->setLoginParamToCache(&configured);
  return true;
}

}  // namespace services
