/*
 * Keeps one server connection going from address lookup through login, group membership, reconnect
 * and logout, speaking JSON to the platform and XML to a gateway. A login call stores its
 * parameters and DoLogin finds the address; the session events then send the login request, and
 * the replies move status_ forward. Status and credentials are guarded by stateMu_, listeners and
 * extra businesses by listenerLock_. A status change made under stateMu_ queues an event, and
 * DeliverEvents must run after the lock is released to hand it out. Once logged in, a timer tick
 * looks for a failed connection and repeats DoLogin from the stored fields.
 */
#include "kvp_port/kvpconnectionimpl.h"

#include <rapidjson/document.h>
#include <tinyxml.h>

#include <cstring>
#include <utility>

#include "framework/componentids.h"
#include "framework/componentmodule.h"
#include "framework/configcenter.h"
#include "framework/guidutil.h"
#include "framework/textutil.h"
#include "kvp_port/accessquerythread.h"
#include "kvp_port/avbusiness.h"
#include "kvp_port/kvplog.h"
#include "kvp_port/kvpmessages.h"
#include "kvp_port/onlinebusiness.h"
#include "kvp_port/tmsgbusiness.h"
#include "mediacommon/avdevicecommon.h"
#include "mediacommon/mediamonitor.h"
#include "sessionmanager/sessionmanager.h"
#include "wmultiavmp/sessionexecutor.h"

namespace kvp_port {

namespace {

constexpr uint32_t kModeExecutor = 0;

// Building a std::string from a null pointer is undefined, so optional arguments and absent JSON
// members pass through here and become empty.
std::string Text(const char* s) { return s != nullptr ? s : ""; }

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text == '\0') return false;
    char a = *text;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != *prefix) return false;
  }
  return true;
}

// The members whose values never reach the log.
constexpr const char* kSecretJsonKeys[] = {"token", "publish_token", "subscribe_token", "access_token", "msg"};
// These elements carry the secret in their val attribute. MaskSecrets looks for the opening
// bracket plus the name, so a longer element name that begins with one of these is masked as well.
constexpr const char* kSecretXmlKeys[] = {"CheckCode", "PublishToken", "SubscribeToken"};

// Replaces the quoted value that starts at `open` (the opening quote) up to
// its closing quote; answers the position after the replacement.
size_t ReplaceQuoted(std::string* text, size_t open, bool jsonEscapes) {
  const char quote = (*text)[open];
  size_t end = open + 1;
  while (end < text->size() && (*text)[end] != quote) {
    // Steps over the escaped character, so that in a JSON value like a\"b the inner quote is not
    // taken for the end and the rest left readable.
    if (jsonEscapes && (*text)[end] == '\\') ++end;
    ++end;
  }
  // A backslash as the last character carries end one past the size. A value without a closing
  // quote is masked to the end of the text.
  if (end > text->size()) end = text->size();
  text->replace(open + 1, end - open - 1, "***");
  // Opening quote, three stars and closing quote make five: with open at 10 the search resumes at
  // 15. For an unclosed value this is one past the end, where the caller's find simply reports no
  // match.
  return open + 5;
}

}  // namespace

// Translates the result of a login, join or leave reply into the code that listeners receive.
// 1000004 becomes 71; 1000003 and 1000009 have no case of their own and become 301, as does
// everything outside the range.
int32_t MapPlatformResult(int32_t result) {
  if (result == 0) return 0;
  // The range test comes before the subtraction, which would overflow for a very large negative
  // result.
  if (result < 1000000 || result > 1000010) return 301;
  switch (result - 1000000) {
    case 0:
      return 32;
    case 1:
    case 2:
      return 33;
    case 4:
      return 71;
    case 5:
      return 72;
    case 6:
      return 1;
    case 7:
      return 70;
    case 8:
      return 34;
    case 10:
      return 36;
    default:
      return 301;
  }
}

// For log lines: an unlisted value also gets a name, so the answer can go straight into a %s.
const char* StatusName(int32_t status) {
  switch (status) {
    case CONN_STATUS_UNCONNECT:
      return "CONN_STATUS_UNCONNECT";
    case CONN_STATUS_ACCESSQUERYING:
      return "CONN_STATUS_ACCESSQUERYING";
    case CONN_STATUS_CP_CONNECTING:
      return "CONN_STATUS_CP_CONNECTING";
    case CONN_STATUS_CP_CONNECTED:
      return "CONN_STATUS_CP_CONNECTED";
    case CONN_STATUS_LOGINED:
      return "CONN_STATUS_LOGINED";
    case CONN_STATUS_GROUPJOING:
      return "CONN_STATUS_GROUPJOING";
    case CONN_STATUS_GROUPJOINED:
      return "CONN_STATUS_GROUPJOINED";
    default:
      return "CONN_STATUS_UNKNOWN";
  }
}

// DoLogin uses this to tell the URL of an access query from the address of a server it can connect
// to directly.
bool IsHttpAddress(const char* address) {
  if (address == nullptr) return false;
  return StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://");
}

// Works on the raw text and not on a parsed message, so that data which failed to parse can be
// logged too. The length is honoured because received data need not end in a zero byte; null gives
// an empty string. A member "token":"ab" comes out as "token":"***".
std::string MaskSecrets(const char* data, size_t length) {
  std::string text(data != nullptr ? data : "", data != nullptr ? length : 0);
  for (const char* key : kSecretJsonKeys) {
    // With both quotes in the pattern, "token" does not match inside "access_token", which is why
    // the longer names have entries of their own.
    const std::string quoted = std::string("\"") + key + "\"";
    size_t pos = 0;
    while ((pos = text.find(quoted, pos)) != std::string::npos) {
      size_t p = pos + quoted.size();
      while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n')) ++p;
      // The quoted word was itself a value and not a member name, so nothing is replaced and the
      // search goes on behind it.
      if (p >= text.size() || text[p] != ':') {
        pos = p;
        continue;
      }
      ++p;
      while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n')) ++p;
      if (p < text.size() && text[p] == '"') {
        pos = ReplaceQuoted(&text, p, true);
      } else {
        // A value of another kind (a number): up to the next separator.
        size_t end = p;
        while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') ++end;
        // The mask is written as a string even for a number, so "token":123, becomes
        // "token":"***", and the line keeps its JSON shape.
        text.replace(p, end - p, "\"***\"");
        // Three stars and two quotes are five characters, so the search resumes right behind the
        // mask.
        pos = p + 5;
      }
    }
  }
  for (const char* key : kSecretXmlKeys) {
    const std::string open = std::string("<") + key;
    size_t pos = 0;
    while ((pos = text.find(open, pos)) != std::string::npos) {
      const size_t close = text.find('>', pos);
      const size_t val = text.find("val=", pos);
      // A val= beyond the closing bracket belongs to a later element and must not be masked as
      // this one's. The last test makes sure there is a character at val + 4, which is read next.
      if (val == std::string::npos || (close != std::string::npos && val > close) || val + 4 >= text.size()) {
        pos += open.size();
        continue;
      }
      const char q = text[val + 4];
      if (q != '"' && q != '\'') {
        pos += open.size();
        continue;
      }
      // A backslash is an ordinary character in an XML attribute, so escapes are switched off;
      // otherwise a value ending in one would hide its closing quote.
      pos = ReplaceQuoted(&text, val + 4, false);
    }
  }
  return text;
}

// ---------------------------------------------------------------- creation

KvpConnectionImpl::KvpConnectionImpl(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("KvpConnectionImpl", outer, factory), CBaseSession(kModeExecutor, 0) {
  // The helpers are made before the early return for a null factory, because Logout, which the
  // destructor runs, uses accessQuery_ and online_ without testing them.
  accessQuery_ = std::make_unique<AccessQueryThread>([this](const std::string& address) { OnAccessResult(address); });
  av_ = std::make_unique<AvBusinessImpl>(this);
  online_ = std::make_unique<OnlineBusinessImpl>(this);
  tmsg_ = std::make_unique<TMsgBusinessImpl>(this);
  if (factory == nullptr) return;

  void* sm = nullptr;
  // The reference this query adds is given back by the Release below, once global_ has been
  // initialised with the manager.
  if (FAILED(factory->QueryInterface(IID_ISessionManager2, &sm)) || sm == nullptr) {
    KVP_LOG(2, "ERR:KvpConnectionImpl::KvpConnectionImpl sessionmanager is null.\n");
  } else {
    auto* manager = static_cast<ISessionManager2*>(sm);
    // The session manager, the timer service and the configuration centre.
    if (global_.Initialize(factory, nullptr, nullptr, nullptr, static_cast<IUnknown*>(manager)) != 0)
      KVP_LOG(2, "ERR:KvpConnectionImpl::KvpConnectionImpl services incomplete.\n");
    manager->Release();
  }
  // Runs whether or not a session manager was found; the send paths test SessionManager() for null
  // themselves.
  CBaseSession::Initialize(&global_);
  if (global_.m_pSessionManager != nullptr)
    wmultiavmp::CSessionExecutorCenter::GetInstance().Initialize(global_.m_pSessionManager);

  if (IConfigCenter* config = global_.m_pConfigCenter) {
    int64_t tick = 0;
    // The value is limited while it is still 64 bits wide, so a negative or huge setting cannot
    // wrap in the narrowing cast: 5 gives 10 and 5000000 gives 3600000. Without the setting
    // tickMs_ keeps its default.
    if (config->GetInt64(kTickMsKey, &tick))
      tickMs_ = tick < 10 ? 10u : (tick > 3600000 ? 3600000u : static_cast<uint32_t>(tick));
    char url[1024] = {};
    uint32_t length = sizeof(url);
    // Becomes the access query's URL when Login is called with an empty server address.
    if (config->Get(kAccessUrlKey, url, &length)) defaultAccessUrl_ = url;
  }

  void* env = nullptr;
  // The environment object is needed just to reach its monitor interface and is released at once,
  // while monitor_ is held until the destructor. If either step fails monitor_ stays null, and
  // each use of it here tests for that.
  if (FAILED(factory->CreateComponent(CLSID_AVEnv, IID_IAVEnv, nullptr, &env)) || env == nullptr) {
    KVP_LOG(2, "ERR:KvpConnectionImpl::KvpConnectionImpl CreateComponent IAVEnv failed.\n");
  } else {
    void* mon = nullptr;
    auto* unk = static_cast<IUnknown*>(env);
    if (FAILED(unk->QueryInterface(monitor::IID_IMonitor, &mon)) || mon == nullptr) {
      KVP_LOG(2, "ERR:KvpConnectionImpl::KvpConnectionImpl QueryInterface IID_IMonitor failed.\n");
    } else {
      monitor_ = static_cast<monitor::IMonitor*>(mon);
    }
    unk->Release();
  }
}

KvpConnectionImpl::~KvpConnectionImpl() {
  // No tick is posted from here on, and none already posted runs: the
  // unregistration waits for a tick handler that is running.
  FreeTimer();
  wmultiavmp::CSessionExecutorCenter::GetInstance().UnregisterSession(this);
  // Runs while the session and the helpers still exist, so a logged-in platform connection can
  // still send its logout request and report its end to the listeners that remain.
  Logout();
  Stop();
  // An id of 0 is taken to mean that there is no session to remove from the executor centre.
  const uint16_t id = GetSessionId();
  if (id != 0) wmultiavmp::CSessionExecutorCenter::GetInstance().RemoveSession(id, this);
  // Destroyed here and not along with the members, because its callback enters OnAccessResult on
  // this object and needs the status, the event queue and the listeners still whole.
  accessQuery_.reset();
  if (monitor_ != nullptr) monitor_->Release();
  monitor_ = nullptr;
  // Comes last, since the steps above still use the timer allocator and the session manager that
  // global_ holds.
  global_.Release();
}

FRAMEWORKSDK::INonDelegatingUnknown* KvpConnectionImpl::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                                       HRESULT* result) {
  // The constructor could run without a factory but would have no services, so creation is refused
  // here. The result pointer is optional on this path.
  if (factory == nullptr) {
    if (result) *result = E_FAIL;
    return nullptr;
  }
  return CreateComponentInstance<KvpConnectionImpl>(outer, factory, result);
}

HRESULT KvpConnectionImpl::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // The cast selects the right base among several before the pointer becomes untyped; a plain this
  // could point at another base.
  if (iid == nerova::IID_IKvpConnection) return GetInterface(static_cast<nerova::IKvpConnection*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

// ---------------------------------------------------------------- listeners

HRESULT KvpConnectionImpl::AddListener(nerova::IKvpConnectionListener* listener) {
  if (listener == nullptr) return E_INVALIDARG;
  WBASELIB::WAutoLock guard(&listenerLock_);
  // The set makes a repeated add harmless, and one removal undoes any number of adds. The pointer
  // is kept as it is, so the listener must outlive its registration.
  listeners_.insert(listener);
  return S_OK;
}

HRESULT KvpConnectionImpl::RemoveListener(nerova::IKvpConnectionListener* listener) {
  if (listener == nullptr) return E_INVALIDARG;
  WBASELIB::WAutoLock guard(&listenerLock_);
  // Listeners are called with this same lock held, so a removal from another thread waits for the
  // round in progress. Once it returns, the listener gets no further call.
  listeners_.erase(listener);
  return S_OK;
}

HRESULT KvpConnectionImpl::AddBusiness(nerova::IKvpBusinessBase* business) {
  WBASELIB::WAutoLock guard(&listenerLock_);
  // Null is ignored and still answered with S_OK, unlike in AddListener. A registered business
  // sees the JSON messages that the built-in handlers did not take.
  if (business != nullptr) businesses_.insert(business);
  return S_OK;
}

HRESULT KvpConnectionImpl::RemoveBusiness(nerova::IKvpBusinessBase* business) {
  WBASELIB::WAutoLock guard(&listenerLock_);
  businesses_.erase(business);
  return S_OK;
}

// Hands out pointers to helpers this object owns. No reference is added, so they are valid just as
// long as the connection is. An unknown iid leaves *out untouched.
HRESULT KvpConnectionImpl::QueryBusiness(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == nerova::IID_IKvpOnline) {
    *out = static_cast<nerova::IKvpOnline*>(online_.get());
    return S_OK;
  }
  if (iid == nerova::IID_IKvpAv) {
    *out = static_cast<nerova::IKvpAv*>(av_.get());
    return S_OK;
  }
  if (iid == nerova::IID_IKvpTMsg) {
    *out = static_cast<nerova::IKvpTMsg*>(tmsg_.get());
    return S_OK;
  }
  return E_NOTIMPL;
}

// ---------------------------------------------------------------- getters

uint32_t KvpConnectionImpl::GetStatus() {
  std::lock_guard<std::recursive_mutex> guard(stateMu_);
  // Folds the internal steps into the four public ones: a join still under way reads as logged in,
  // and the address query, the connect and the wait for the login reply all read as connecting.
  switch (status_) {
    case CONN_STATUS_UNCONNECT:
      return nerova::kKvpStatusUnconnected;
    case CONN_STATUS_LOGINED:
    case CONN_STATUS_GROUPJOING:
      return nerova::kKvpStatusLoggedIn;
    case CONN_STATUS_GROUPJOINED:
      return nerova::kKvpStatusGroupJoined;
    default:
      return nerova::kKvpStatusConnecting;
  }
}

int32_t KvpConnectionImpl::GetInternalStatus() {
  std::lock_guard<std::recursive_mutex> guard(stateMu_);
  return status_;
}

// Atomic, so read without stateMu_; 0 means that no timer is running.
uint32_t KvpConnectionImpl::GetTimerId() { return timerId_.load(); }

uint32_t KvpConnectionImpl::GetServerType() {
  std::lock_guard<std::recursive_mutex> guard(stateMu_);
  return serverType_;
}

std::string KvpConnectionImpl::GetServerAddr() {
  // The text is copied under the lock and returned by value, as in the getters below, so a login
  // on another thread cannot change it in the caller's hands.
  std::lock_guard<std::recursive_mutex> guard(stateMu_);
  return serverAddr_;
}

std::string KvpConnectionImpl::GetAppId() {
  std::lock_guard<std::recursive_mutex> guard(stateMu_);
  return appId_;
}

std::string KvpConnectionImpl::GetUserId() {
  std::lock_guard<std::recursive_mutex> guard(stateMu_);
  return userId_;
}

std::string KvpConnectionImpl::GetGroupId() {
  std::lock_guard<std::recursive_mutex> guard(stateMu_);
  return groupId_;
}

uint16_t KvpConnectionImpl::GetDestAppId() {
  std::lock_guard<std::recursive_mutex> guard(stateMu_);
  return destAppId_;
}

std::string KvpConnectionImpl::GetMixerUserId() {
  std::lock_guard<std::recursive_mutex> guard(stateMu_);
  // Kept as a number, set by the gateway's login reply, and turned into decimal text here.
  return std::to_string(mixerUserId_);
}

// ---------------------------------------------------------------- login

HRESULT KvpConnectionImpl::Login(const char* serverAddr, nerova::IKvpHttpClient* httpClient, const char* appId,
                                 const char* token, const char* clientGuid, const char* companyId,
                                 const char* userId, const char* mutexType, const char* extendInfo, bool forceLogin,
                                 bool registeredUser) {
  // Tested before Logout, so a call with a missing or overlong id leaves the present connection as
  // it is. Ids of up to 511 bytes pass.
  if (appId == nullptr || *appId == '\0' || token == nullptr || *token == '\0' || userId == nullptr ||
      *userId == '\0' || std::strlen(appId) > 511 || std::strlen(userId) > 511)
    return E_INVALIDARG;
  Logout();
  // By now the old connection has been ended, even though the call fails. An empty address is
  // accepted: DoLogin then asks the default access URL.
  if (serverAddr == nullptr) return E_POINTER;
  std::string group;
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    httpClient_ = httpClient;
    serverType_ = nerova::KVP_SERVER_CP;
    // A platform login has no destination argument, so the value is fixed here; LoginOldGw takes
    // it from its caller. DoConnectCp passes it to StartSession.
    destAppId_ = 1;
    serverAddr_ = serverAddr;
    appId_ = appId;
    token_ = token;
    clientGuid_ = Text(clientGuid);
    companyId_ = Text(companyId);
    userId_ = userId;
    mutexType_ = Text(mutexType);
    extendInfo_ = Text(extendInfo);
    forceLogin_ = forceLogin ? 1 : 0;
    registeredUser_ = registeredUser ? 1 : 0;
    group = groupId_;
  }
  SetPlatformLogin(true);
  KVP_LOG(2, "KvpConnectionImpl::Login start do login serveraddr %s, userid %s, deviceid %s.\n", serverAddr, userId,
            Text(clientGuid).c_str());
  // Logout has cleared groupId_ through LeaveGroup, so the group given here is normally empty; the
  // gateway login passes its meeting instead.
  if (monitor_ != nullptr) monitor_->SetUserId(userId, group.c_str());
  // S_OK means that an attempt was started. Its outcome comes through OnLoginResult, and for a
  // plain address whose session fails to start that can happen before this call returns.
  return DoLogin() ? S_OK : E_FAIL;
}

// Logs in to a gateway, where the meeting takes the place of the group: its GUID is stored in
// groupId_ and goes out with the login request, so there is no separate JoinGroup.
HRESULT KvpConnectionImpl::LoginOldGw(const GUID& meetingGuid, const char* userId, uint32_t checkCode,
                                      uint16_t destAppId, const char* serverAddr) {
  if (userId == nullptr || *userId == '\0') return E_INVALIDARG;
  Logout();
  if (serverAddr == nullptr) return E_POINTER;
  std::string group;
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    serverType_ = nerova::KVP_SERVER_GW;
    destAppId_ = destAppId;
    userId_ = userId;
    checkCode_ = checkCode;
    serverAddr_ = serverAddr;
    wchar_t wide[64] = {};
    char utf8[64] = {};
    // When the conversion fails groupId_ stays empty, as the Logout above left it.
    if (WBASELIB::GuidToWString(meetingGuid, wide, 64) > 0 && WBASELIB::WideToUtf8(wide, utf8, sizeof(utf8)) != 0) {
      groupId_ = utf8;
    }
    for (char& c : groupId_)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    group = groupId_;
  }
  KVP_LOG(2, "KvpConnectionImpl::LoginOldGw LoginOldGw serveraddr %s, userid %s.\n", serverAddr, userId);
  if (monitor_ != nullptr) monitor_->SetUserId(userId, group.c_str());
  return DoLogin() ? S_OK : E_FAIL;
}

// Starts one attempt from the stored fields, both for the login calls and for the tick's retry. A
// plain address is connected to at once, for either server type; a URL or an empty address needs
// the platform type and an HTTP client for the access query.
bool KvpConnectionImpl::DoLogin() {
  Stop();
  std::string address;
  uint32_t type = 0;
  nerova::IKvpHttpClient* http = nullptr;
  std::string appId, userId, companyId;
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    reconnectState_.onConnectStart();
    // From here on a failure is reported as a failed login or reconnect and no longer as a logout.
    logoutFlag_ = 0;
    // Copied so that the calls below run without stateMu_, since they reach listeners and the
    // session layer.
    address = serverAddr_;
    type = serverType_;
    http = httpClient_;
    appId = appId_;
    userId = userId_;
    companyId = companyId_;
  }
  if (!address.empty() && !IsHttpAddress(address.c_str())) {
    OnAccessResult(address);
    return true;
  }
  if (type == nerova::KVP_SERVER_CP && http != nullptr) {
    // Set before the query starts, because its answer may come at any moment and moves the status
    // on from here.
    ChangeToStatus(CONN_STATUS_ACCESSQUERYING, 0);
    const std::string url = address.empty() ? defaultAccessUrl_ : address;
    accessQuery_->StartQuery(http, url.c_str(), appId.c_str(), userId.c_str(), companyId.c_str());
    return true;
  }
  if (type == nerova::KVP_SERVER_CP) {
    KVP_LOG(2, "ERR:KvpConnectionImpl::DoLogin http client is null.\n");
  } else {
    KVP_LOG(2, "ERR:KvpConnectionImpl::DoLogin not cp serve type, but addr is http.\n");
  }
  // Neither the status nor the event queue has been touched, so the login call's E_FAIL is the one
  // sign of this.
  return false;
}

// Reached from the access query's callback and directly from DoLogin. An empty address means the
// query found no server, which ends the attempt with the network code.
void KvpConnectionImpl::OnAccessResult(const std::string& address) {
  if (address.empty()) {
    ChangeToStatus(CONN_STATUS_UNCONNECT, nerova::kKvpCodeNetwork);
    return;
  }
  // Set before StartSession, so that a session event arriving during that call finds the
  // connecting status.
  ChangeToStatus(CONN_STATUS_CP_CONNECTING, 0);
  DoConnectCp(address);
}

void KvpConnectionImpl::DoConnectCp(const std::string& address) {
  KVP_LOG(2, "KvpConnectionImpl::DoConnectCp start connect cp %s.\n", address.c_str());
  uint16_t app = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    app = destAppId_;
  }
  // True means the connect is under way and OnSessionCreated or OnSessionCreatFailed brings the
  // outcome; a refusal is reported right here.
  if (!StartSession(app, address.c_str(), 0)) {
    KVP_LOG(2, "ERR:KvpConnectionImpl::DoConnectCp DoConnectKvpServer start session fail.\n");
    Stop();
    ChangeToStatus(CONN_STATUS_UNCONNECT, nerova::kKvpCodeNetwork);
    return;
  }
  KVP_LOG(2, "KvpConnectionImpl::DoConnectCp DoConnectCp sucess sessionid %d.\n", static_cast<int>(GetSessionId()));
}

// ---------------------------------------------------------------- logout, groups

HRESULT KvpConnectionImpl::Logout() {
  // The timer and the query are stopped first so that neither begins a new attempt, and the group
  // is left while the status still says joined, which LeaveGroup requires.
  FreeTimer();
  accessQuery_->StopQuery();
  LeaveGroup();
  uint32_t type = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    // Set before the request and before Stop, so that an end of the connection noticed from now on
    // is reported as a logout and is not followed by a network error.
    logoutFlag_ = 1;
    reconnecting_ = 0;
    hasLoggedIn_ = 0;
    reconnectState_.Reset();
    type = serverType_;
  }
  online_->Reset();
  if (monitor_ != nullptr) monitor_->RemoveStreamInfoByKind(2);
  if (type == nerova::KVP_SERVER_CP) {
    rapidjson::Document doc;
    KvpJson::BuildEnvelope(doc, "BASE", 10002);
    // A failed send must not drop the connection itself, since the status change below reports the
    // end once, with code 0.
    SendJsonChecked(doc, false);
  }
  Stop();
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    // An idle connection reports nothing, so the Logout at the start of a first login goes
    // unnoticed. A login on a live connection first gives its listeners OnLogouted(0).
    if (status_ != CONN_STATUS_UNCONNECT) ChangeToStatusLocked(CONN_STATUS_UNCONNECT, 0);
  }
  DeliverEvents();
  return S_OK;
}

// Asks to join and answers 0 once the request is out; the server's decision arrives later as
// message 14101 and OnJoinGroupResult. Deliver calls this too, to re-enter the stored group after
// a reconnect.
int32_t KvpConnectionImpl::JoinGroup(const char* groupId) {
  if (groupId == nullptr || *groupId == '\0') return nerova::kKvpCodeBadGroupId;
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    KVP_LOG(2, "KvpConnectionImpl::JoinGroup JoinGroup %s curStatus: %s.\n", groupId, StatusName(status_));
    if (std::strlen(groupId) >= 512) return nerova::kKvpCodeBadGroupId;
    if (status_ != CONN_STATUS_LOGINED) return nerova::kKvpCodeNotLoggedIn;
    if (serverType_ != nerova::KVP_SERVER_CP) return nerova::kKvpCodeNotPlatform;
    // Set before the send, so that a quick reply finds the joining status. This change queues no
    // event, so none needs delivering on the way out.
    ChangeToStatusLocked(CONN_STATUS_GROUPJOING, 0);
  }
  rapidjson::Document doc;
  KvpJson::BuildEnvelope(doc, "GS", 14100);
  KvpJson::AddString(doc, "group_id", groupId);
  bool closed = false;
  if (SendJsonChecked(doc, false, &closed) == S_OK) {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    // Stored once the request is out and kept through a lost connection, because the reconnect
    // reads it to join again.
    groupId_ = groupId;
    return 0;
  }
  // A join that did not go out is reported as the failure it is; a session
  // closed by the failed send then drops the connection.
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    // Outside a reconnect this queues the join result, and a closed session then takes the status
    // from logged in to unconnected, leaving the retry to the tick. During a reconnect the first
    // change already ends in unconnected, so the second one does nothing.
    if (status_ == CONN_STATUS_GROUPJOING) ChangeToStatusLocked(CONN_STATUS_LOGINED, nerova::kKvpCodeNetwork);
    if (closed) ChangeToStatusLocked(CONN_STATUS_UNCONNECT, nerova::kKvpCodeNetwork);
  }
  DeliverEvents();
  return nerova::kKvpCodeNetwork;
}

HRESULT KvpConnectionImpl::LeaveGroup() {
  bool send = false;
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    KVP_LOG(2, "KvpConnectionImpl::LeaveGroup LeaveGroup curStatus: %s.\n", StatusName(status_));
    // Cleared whether or not a request can be sent, so a later reconnect does not go back into a
    // group the user has left.
    groupId_.clear();
    // The status stays at joined until reply 14103 arrives. In any other state, or with a gateway,
    // nothing is sent and the answer is E_FAIL.
    send = status_ == CONN_STATUS_GROUPJOINED && serverType_ == nerova::KVP_SERVER_CP;
  }
  if (!send) return E_FAIL;
  rapidjson::Document doc;
  KvpJson::BuildEnvelope(doc, "GS", 14102);
  return SendJsonChecked(doc, true) == S_OK ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------- status

void KvpConnectionImpl::ChangeToStatus(int32_t status, int32_t code) {
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    ChangeToStatusLocked(status, code);
  }
  // Listeners are called after the lock above is released. Code that holds stateMu_ uses the
  // Locked form and calls DeliverEvents itself afterwards, or listeners would run under the lock.
  DeliverEvents();
}

// Turns a pair of old and new status into the event it stands for. The caller holds stateMu_ and
// must call DeliverEvents after releasing it, because nothing is handed out here.
void KvpConnectionImpl::ChangeToStatusLocked(int32_t status, int32_t code) {
  const int32_t old = status_;
  KVP_LOG(2, "KvpConnectionImpl::ChangeToStatus ChangeToStatus old status: %s, new status: %s.\n", StatusName(old),
            StatusName(status));
  // One lost connection may be noticed by a failed send, a closed session and a reply; the first
  // to arrive makes the event and the others stop here.
  if (old == status) return;
  status_ = status;
  // OnSessionMsg asks reconnectState_ whether the connection has failed and a retry is due.
  if (status == CONN_STATUS_UNCONNECT) reconnectState_.OnConnectFail();

  if (old == CONN_STATUS_CP_CONNECTED && status == CONN_STATUS_LOGINED) {
    logoutFlag_ = 0;
    // The timer starts with the first successful login and runs on through reconnects until Logout
    // frees it. An attempt that fails before any login has succeeded therefore has no tick to
    // retry it.
    if (timerId_.load() == 0 && global_.m_pTimerAllocator != nullptr) {
      WBASE_NOTIFY notify{};
      notify.kind = KV_TIMER_NOTIFY_CALLBACK;
      // The pointer is cast to the callback interface before it becomes a number, since that base
      // may lie at another address than the object, and a number can no longer be adjusted.
      notify.target = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<IKvTimerCallback*>(this)));
      timerId_ = global_.m_pTimerAllocator->AllocTimer(tickMs_, &notify);
    }
    if (reconnecting_ != 0) {
      // The platform re-joins the stored group and reports the reconnect
      // once it is in; a gateway login has no group to join, so its
      // reconnect is complete here.
      if (serverType_ == nerova::KVP_SERVER_CP && !groupId_.empty()) {
        // Queued and not called, because JoinGroup sends and delivers events, which must not
        // happen while stateMu_ is held.
        events_.push_back({StatusEvent::kRejoin, 0, groupId_, {}, {}});
      } else {
        events_.push_back({StatusEvent::kReconnectSuccess, 0, {}, {}, {}});
        reconnecting_ = 0;
      }
    } else {
      events_.push_back({StatusEvent::kLoginResultOk, 0, {}, {}, {}});
    }
    reconnectState_.onConnectEstablished();
    hasLoggedIn_ = 1;
  } else if (old >= CONN_STATUS_ACCESSQUERYING && old <= CONN_STATUS_CP_CONNECTED &&
             status == CONN_STATUS_UNCONNECT) {
    // An attempt that ends before login is told in one of three ways: as a logout if one was asked
    // for, as a failed reconnect if this login had succeeded earlier, otherwise as the login's
    // result. A first login refused with 1000004 reaches listeners as OnLoginResult(71).
    if (logoutFlag_ != 0) {
      events_.push_back({StatusEvent::kLogouted, code, {}, {}, {}});
    } else if (hasLoggedIn_ != 0) {
      events_.push_back({StatusEvent::kReconnectFailed, code, conflictClientGuid_, {}, {}});
    } else {
      events_.push_back(
          {StatusEvent::kLoginResult, code, conflictClientGuid_, conflictCustomState_, conflictExtendInfo_});
    }
  } else if (old >= CONN_STATUS_LOGINED && status == CONN_STATUS_UNCONNECT) {
    // A connection lost after login without a logout queues no event; listeners learn of it when
    // the next tick asks them through OnReconnectStart.
    if (logoutFlag_ != 0) events_.push_back({StatusEvent::kLogouted, code, {}, {}, {}});
  } else if (old == CONN_STATUS_GROUPJOING && status == CONN_STATUS_LOGINED) {
    if (reconnecting_ != 0) {
      // A group that cannot be re-entered makes the whole reconnect fail. The close is queued
      // because it must wait for the lock to be released. status_ is already logged in at this
      // point, so the nested call goes from there to unconnected and recurses no further;
      // reconnecting_ stays set for the next try.
      events_.push_back({StatusEvent::kCloseSession, 0, {}, {}, {}});
      reconnectState_.OnConnectFail();
      ChangeToStatusLocked(CONN_STATUS_UNCONNECT, nerova::kKvpCodeRejoinFailed);
    } else {
      events_.push_back({StatusEvent::kJoinGroupResult, code, {}, {}, {}});
    }
  } else if (old == CONN_STATUS_GROUPJOINED && status == CONN_STATUS_LOGINED) {
    events_.push_back({StatusEvent::kLeaveGroupResult, code, {}, {}, {}});
  } else if (status == CONN_STATUS_GROUPJOINED) {
    // Being back in the group completes a reconnect, so listeners hear that in place of a join
    // result they did not ask for.
    if (reconnecting_ != 0) {
      events_.push_back({StatusEvent::kReconnectSuccess, 0, {}, {}, {}});
      reconnecting_ = 0;
    } else {
      events_.push_back({StatusEvent::kJoinGroupResult, code, {}, {}, {}});
    }
  }
}

// Empties the queue with one thread at a time, which keeps events in the order they were queued.
// Another thread, or a listener calling back into this object, just leaves its events for the loop
// already running.
void KvpConnectionImpl::DeliverEvents() {
  for (;;) {
    StatusEvent event;
    {
      std::lock_guard<std::recursive_mutex> guard(stateMu_);
      if (delivering_ && deliverer_ != std::this_thread::get_id()) return;  // the deliverer takes ours too
      if (delivering_) return;  // a listener's call back into us: the loop below goes on after it
      if (events_.empty()) return;
      event = std::move(events_.front());
      events_.erase(events_.begin());
      delivering_ = true;
      deliverer_ = std::this_thread::get_id();
    }
    Deliver(event);
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    // The flag is cleared and the queue tested again under the same lock, so an event queued
    // during Deliver is found either by this loop or by a thread that comes in between.
    delivering_ = false;
    deliverer_ = std::thread::id();
  }
}

// Runs without stateMu_. The first two kinds are work for this object and not news for listeners;
// what JoinGroup queues in here is picked up by the loop in DeliverEvents.
void KvpConnectionImpl::Deliver(const StatusEvent& event) {
  if (event.kind == StatusEvent::kRejoin) {
    JoinGroup(event.text1.c_str());
    return;
  }
  if (event.kind == StatusEvent::kCloseSession) {
    CloseSession();
    return;
  }
  WBASELIB::WAutoLock guard(&listenerLock_);
  // Iterating over a copy lets a listener add or remove others from inside its call. One that is
  // added meanwhile is first called for the next event.
  const std::vector<nerova::IKvpConnectionListener*> listeners(listeners_.begin(), listeners_.end());
  for (nerova::IKvpConnectionListener* l : listeners) {
    // A listener removed by an earlier one in this round is not called.
    if (listeners_.count(l) == 0) continue;
    switch (event.kind) {
      case StatusEvent::kLoginResultOk:
        // The three texts describe a conflicting login and are null on success, so listeners must
        // expect null here.
        l->OnLoginResult(0, nullptr, nullptr, nullptr);
        break;
      case StatusEvent::kLoginResult:
        l->OnLoginResult(event.code, event.text1.c_str(), event.text2.c_str(), event.text3.c_str());
        break;
      case StatusEvent::kLogouted:
        l->OnLogouted(event.code);
        break;
      case StatusEvent::kReconnectFailed:
        l->OnReconnectFailed(event.code, event.text1.c_str());
        break;
      case StatusEvent::kReconnectSuccess:
        l->OnReconnectSucess();
        break;
      case StatusEvent::kJoinGroupResult:
        l->OnJoinGroupResult(event.code);
        break;
      case StatusEvent::kLeaveGroupResult:
        l->OnLeaveGroupResult(event.code);
        break;
      default:
        break;
    }
  }
}

// ---------------------------------------------------------------- sending

HRESULT KvpConnectionImpl::SendJson(const rapidjson::Document& message) {
  if (SessionManager() == nullptr) {
    KVP_LOG(2, "ERR:KvpConnectionImpl::SendJson sessionmanager is null.\n");
    return E_FAIL;
  }
  return SendJsonChecked(message, true);
}

// Sends only if the status allows it. A refusal at the gate leaves *closed untouched, while a
// failed send sets it to true, which is how JoinGroup tells the two apart; the caller must set it
// to false beforehand. With dropOnClose false the status change after a failure is the caller's
// job.
HRESULT KvpConnectionImpl::SendJsonChecked(const rapidjson::Document& message, bool dropOnClose, bool* closed) {
  ISessionManager2* manager = SessionManager();
  if (manager == nullptr) return E_FAIL;
  int32_t id = -1;
  if (message.IsObject()) {
    // The id is read back from the message for the login gate below; a message without an integer
    // id counts as -1 and is held back until login is complete.
    const auto it = message.FindMember("id");
    if (it != message.MemberEnd() && it->value.IsInt()) id = it->value.GetInt();
  }
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    // Refuses when there is no connection, and also while the session layer is restoring its
    // session; nothing is queued for later.
    if (status_ < CONN_STATUS_CP_CONNECTED || sessionReconnecting_.load() != 0) return E_FAIL;
    // While the login reply is awaited only the login request goes out.
    if (status_ == CONN_STATUS_CP_CONNECTED && id != 10000) return E_FAIL;
  }
  const std::string text = KvpJson::ToText(message);
  const uint16_t sessionId = GetSessionId();
  KVP_LOG(1, "KvpConnectionImpl::SendJson Send sessionid=%d, data=%s.\n", static_cast<int>(sessionId),
          KvpJson::ToLogText(message).c_str());
  // Called with stateMu_ released, because a failure closes the session and may lead on to the
  // listeners.
  const HRESULT result =
      manager->SendData(sessionId, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  if (result != S_OK) {
    OnSendFailed(result, dropOnClose, closed);
    return E_FAIL;
  }
  return S_OK;
}

void KvpConnectionImpl::OnSendFailed(HRESULT result, bool dropOnClose, bool* closed) {
  KVP_LOG(2, "ERR:KvpConnectionImpl::Send Send protocol Fail[0x%x].\n", static_cast<unsigned>(result));
  CloseSession();
  if (closed != nullptr) *closed = true;
  // The session layer reports nothing for a session closed by its owner, so
  // the drop it would have caused is made here. A send that fails because a
  // logout has just closed the session is no network failure: the logout
  // reports the connection's end itself, as the logout it is.
  if (!dropOnClose) return;
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    if (logoutFlag_ != 0) return;
  }
  ChangeToStatus(CONN_STATUS_UNCONNECT, nerova::kKvpCodeNetwork);
}

HRESULT KvpConnectionImpl::SendData(const uint8_t* data, uint32_t length) {
  if (SessionManager() == nullptr) {
    KVP_LOG(2, "ERR:KvpConnectionImpl::SendData sessionmanager is null.\n");
    return E_FAIL;
  }
  return SendRaw(data, length, true);
}

// The counterpart of SendJsonChecked for data that is already encoded. The content is not
// examined, so the rule that only the login request may go out before the login reply is not
// applied here.
HRESULT KvpConnectionImpl::SendRaw(const uint8_t* data, uint32_t length, bool dropOnClose, bool* closed) {
  ISessionManager2* manager = SessionManager();
  if (manager == nullptr || data == nullptr) return E_FAIL;
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    if (status_ <= CONN_STATUS_CP_CONNECTING || sessionReconnecting_.load() != 0) return E_FAIL;
  }
  const HRESULT result = manager->SendData(GetSessionId(), data, length);
  if (result != S_OK) {
    OnSendFailed(result, dropOnClose, closed);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT KvpConnectionImpl::SendXml(const TiXmlElement& command) {
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    // Saves printing and logging a command that would be refused anyway; SendRaw tests the status
    // again before it sends.
    if (status_ < CONN_STATUS_CP_CONNECTED) return E_FAIL;
  }
  const std::string text = KvpXml::Print(command);
  KVP_LOG(1, "KvpConnectionImpl::SendXml Send sessionid=%d, data=%s.\n", static_cast<int>(GetSessionId()),
          KvpXml::ToLogText(command).c_str());
  return SendRaw(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), true);
}

// Rebuilt from the stored fields for each new session, so a reconnect logs in just as the first
// login did, apart from the force flag.
void KvpConnectionImpl::SendLoginRequest() {
  std::string appId, token, userId, companyId, mutexType, extendInfo, clientGuid, group;
  int force = 0, registered = 0;
  uint32_t type = 0, checkCode = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    type = serverType_;
    appId = appId_;
    token = token_;
    userId = userId_;
    companyId = companyId_;
    mutexType = mutexType_;
    extendInfo = extendInfo_;
    clientGuid = clientGuid_;
    group = groupId_;
    checkCode = checkCode_;
    // A reconnect must not push out a login that took the account meanwhile.
    force = reconnecting_ != 0 ? 0 : forceLogin_;
    registered = registeredUser_;
  }
  // A gateway that was reclassified as KVP_SERVER_KVPGW still falls through to the XML request
  // below on a reconnect.
  if (type == nerova::KVP_SERVER_CP) {
    rapidjson::Document doc;
    // 10000 is the one id that SendJsonChecked lets through while the login reply is awaited.
    KvpJson::BuildEnvelope(doc, "BASE", 10000);
    KvpJson::AddString(doc, "app_id", appId.c_str());
    KvpJson::AddString(doc, "token", token.c_str());
    KvpJson::AddString(doc, "user_id", userId.c_str());
    KvpJson::AddString(doc, "protocol_version", "0.0.2");
    KvpJson::AddString(doc, "company_id", companyId.c_str());
    KvpJson::AddString(doc, "mutex_type", mutexType.c_str());
    KvpJson::AddString(doc, "extend_info", extendInfo.c_str());
    KvpJson::AddInt(doc, "force_login", force);
    KvpJson::AddInt(doc, "registered_user", registered);
    KvpJson::AddString(doc, "os_type", "ios");
    KvpJson::AddString(doc, "client_guid", clientGuid.c_str());
    SendJsonChecked(doc, true);
    return;
  }
  TiXmlElement cmd = KvpXml::MakeCmd(8701);
  // For a gateway the group is the meeting GUID in lower case that LoginOldGw stored.
  KvpXml::AddVal(cmd, "Guid", group.c_str());
  KvpXml::AddVal(cmd, "FrontUserID", userId.c_str());
  // The unsigned code is handed over as a signed number, so 4294967295 is passed as -1.
  KvpXml::AddValInt(cmd, "CheckCode", static_cast<int32_t>(checkCode));
  KvpXml::AddVal(cmd, "ClientVersion", "gwcp");
  SendXml(cmd);
}

// ---------------------------------------------------------------- session events

void KvpConnectionImpl::OnSessionCreated(uint16_t sessionId) {
  sessionReconnecting_ = 0;
  CBaseSession::OnSessionCreated(sessionId);
  // Must come before the login request, since the send methods refuse to send below this status.
  ChangeToStatus(CONN_STATUS_CP_CONNECTED, 0);
  SendLoginRequest();
}

void KvpConnectionImpl::OnSessionCreatFailed(uint16_t sessionId) {
  sessionReconnecting_ = 0;
  ChangeToStatus(CONN_STATUS_UNCONNECT, nerova::kKvpCodeNetwork);
  CBaseSession::OnSessionCreatFailed(sessionId);
  std::lock_guard<std::recursive_mutex> guard(stateMu_);
  // The status change marks the failure as well, but not when the status was already unconnected;
  // this covers that case.
  reconnectState_.OnConnectFail();
}

void KvpConnectionImpl::OnSessionClosed(uint16_t sessionId) {
  sessionReconnecting_ = 0;
  // During login this yields the failed login or reconnect event. After login nothing is queued,
  // and the tick begins the reconnect.
  ChangeToStatus(CONN_STATUS_UNCONNECT, nerova::kKvpCodeNetwork);
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    reconnectState_.OnConnectFail();
  }
  CBaseSession::OnSessionClosed(sessionId);
}

void KvpConnectionImpl::OnSessionReconnecting(uint16_t sessionId) {
  // The session layer is restoring its own session, so the connection status stays as it is and
  // sends are merely refused until one of the other session events clears the flag.
  sessionReconnecting_ = 1;
  CBaseSession::OnSessionReconnecting(sessionId);
}

void KvpConnectionImpl::OnSessionReconnected(uint16_t sessionId) {
  sessionReconnecting_ = 0;
  CBaseSession::OnSessionReconnected(sessionId);
}

// ---------------------------------------------------------------- receiving

int KvpConnectionImpl::OnSessionData(const uint8_t* data, uint32_t len, uint16_t sessionId) {
  // Too short for any message; like every other outcome of this method it is answered with 0.
  if (data == nullptr || len < 3) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  KVP_LOG(1, "KvpConnectionImpl::OnSessionData Recv sessionId=%d, data=%s.\n", static_cast<int>(sessionId),
          MaskSecrets(text, len).c_str());
  uint32_t type = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    type = serverType_;
  }
  bool handled = false;
  if (type == nerova::KVP_SERVER_CP) {
    rapidjson::Document doc;
    const char* business = nullptr;
    int32_t id = 0;
    // A message that cannot be parsed, or lacks its business or id, is logged and dropped here. It
    // does not reach the test for unhandled messages below, so it does not end a login in
    // progress.
    switch (KvpJson::Parse(text, len, doc, &business, &id)) {
      case KvpJson::kParsed:
        handled = RouteJson(business, id, doc);
        break;
      case KvpJson::kNotJson:
        KVP_LOG(2, "ERR:KvpConnectionImpl::OnSessionData parse json error %s.\n", MaskSecrets(text, len).c_str());
        return 0;
      case KvpJson::kNoBusiness:
        KVP_LOG(2, "ERR:KvpConnectionImpl::OnSessionData json no business %s.\n", KvpJson::ToLogText(doc).c_str());
        return 0;
      default:
        KVP_LOG(2, "ERR:KvpConnectionImpl::OnSessionData json no cmdid %s.\n", KvpJson::ToLogText(doc).c_str());
        return 0;
    }
  } else {
    TiXmlElement command("cmd");
    if (!KvpXml::ParseCmd(data, len, command)) {
      KVP_LOG(2, "ERR:KvpConnectionImpl::OnSessionData parse xml error %s.\n", MaskSecrets(text, len).c_str());
      return 0;
    }
    handled = HandleGatewayXml(command);
  }
  if (!handled) {
    bool drop = false;
    {
      std::lock_guard<std::recursive_mutex> guard(stateMu_);
      // While the login reply is awaited, a message that nobody understands counts as a failed
      // login. In any other status it is just logged.
      drop = status_ == CONN_STATUS_CP_CONNECTED;
    }
    if (drop) {
      KVP_LOG(2, "ERR:KvpConnectionImpl::OnSessionData in login but protocol not processed:%s.\n",
              MaskSecrets(text, len).c_str());
      // The login failed: the session that carried it goes too, so no late
      // reply can log in a connection that reported the failure.
      CloseSession();
      ChangeToStatus(CONN_STATUS_UNCONNECT, nerova::kKvpCodeOther);
    }
    KVP_LOG(2, "KvpConnectionImpl::OnSessionData not process data:%s.\n", MaskSecrets(text, len).c_str());
  }
  return 0;
}

// Offers a message to the built-in handlers by business name and, if none takes it, to the
// registered businesses until one answers non-zero.
bool KvpConnectionImpl::RouteJson(const char* business, int32_t id, const rapidjson::Document& doc) {
  const std::string name = business != nullptr ? business : "";
  bool handled = false;
  if (name == "BASE" || name == "GS") handled = HandleOwnJson(name, id, doc);
  // Group messages go to both handlers. The call stands to the left of the ||, so online_ sees the
  // message even if HandleOwnJson has taken it.
  if (name == "PS" || name == "GS") handled = online_->OnJsonMessage(name.c_str(), id, doc) != 0 || handled;
  if (name == "SS") handled = av_->OnJsonMessage(name.c_str(), id, doc) != 0;
  if (name == "SG") handled = tmsg_->OnJsonMessage(name.c_str(), id, doc) != 0;
  if (!handled) {
    WBASELIB::WAutoLock guard(&listenerLock_);
    // The copy and the membership test below let a handler remove itself or another during its
    // call.
    const std::vector<nerova::IKvpBusinessBase*> handlers(businesses_.begin(), businesses_.end());
    for (nerova::IKvpBusinessBase* b : handlers) {
      if (businesses_.count(b) == 0) continue;
      if (b->OnJsonMessage(name.c_str(), id, doc) != 0) {
        handled = true;
        break;
      }
    }
  }
  return handled;
}

// Handles the replies and notices that change this connection's status or describe the group.
// False leaves a message to the other handlers in RouteJson.
bool KvpConnectionImpl::HandleOwnJson(const std::string& business, int32_t id, const rapidjson::Value& message) {
  if (business == "BASE") {
    if (id == 10001) {
      const int32_t result = KvpJson::GetResult(message);
      bool awaited = false;
      {
        std::lock_guard<std::recursive_mutex> guard(stateMu_);
        // Stored before the status change, because ChangeToStatusLocked copies these texts into
        // the event for a refused login.
        conflictClientGuid_ = Text(KvpJson::GetString(message, "logined_client_guid"));
        conflictCustomState_ = Text(KvpJson::GetString(message, "logined_custom_state"));
        conflictExtendInfo_ = Text(KvpJson::GetString(message, "logined_extend_info"));
        KVP_LOG(2, "KvpConnectionImpl::OnPassLoginRep passloginrep result: %d, %s, %s, %s.\n", result,
                  conflictClientGuid_.c_str(), conflictCustomState_.c_str(), conflictExtendInfo_.c_str());
        awaited = status_ == CONN_STATUS_CP_CONNECTED;
      }
      if (result != 0) {
        CloseSession();
        ChangeToStatus(CONN_STATUS_UNCONNECT, MapPlatformResult(result));
      } else if (awaited) {
        // Only the reply that was awaited logs in: a repeated one must not
        // take a connection in a group back to status 4.
        ChangeToStatus(CONN_STATUS_LOGINED, 0);
      }
      return true;
    }
    if (id == 10003) {
      CloseSession();
      KVP_LOG(2, "KvpConnectionImpl::OnLogoutRsp logout rsp received.\n");
      // Logout has normally set this status already, in which case the repeated change queues
      // nothing.
      ChangeToStatus(CONN_STATUS_UNCONNECT, 0);
      return true;
    }
    if (id == 10004) {
      {
        std::lock_guard<std::recursive_mutex> guard(stateMu_);
        reconnectState_.Reset();
      }
      CloseSession();
      KVP_LOG(2, "KvpConnectionImpl::OnForceLogout force logout rsp received.\n");
      {
        std::lock_guard<std::recursive_mutex> guard(stateMu_);
        // The flag and the status change under one lock, so that the end is reported as OnLogouted
        // with the forced-logout code; without the flag a logged-in connection would report
        // nothing.
        logoutFlag_ = 1;
        ChangeToStatusLocked(CONN_STATUS_UNCONNECT, nerova::kKvpCodeForcedLogout);
      }
      DeliverEvents();
      return true;
    }
    return false;
  }
  // GS
  switch (id) {
    case 14101: {
      const int32_t result = KvpJson::GetResult(message);
      KVP_LOG(2, "KvpConnectionImpl::OnJoinGroupRep pass joingruop result: %d.\n", result);
      const int32_t code = MapPlatformResult(result);
      // A refusal goes back to logged in: 1000005 reaches listeners as OnJoinGroupResult(72), or
      // makes the attempt fail if this was the join of a reconnect.
      ChangeToStatus(code != 0 ? CONN_STATUS_LOGINED : CONN_STATUS_GROUPJOINED, code);
      return true;
    }
    case 14103: {
      const int32_t result = KvpJson::GetResult(message);
      KVP_LOG(2, "KvpConnectionImpl::OnLeaveGroupRep pass leavegroup result: %d.\n", result);
      // The status goes back to logged in even if the server reports an error; the mapped code
      // tells listeners about it.
      ChangeToStatus(CONN_STATUS_LOGINED, MapPlatformResult(result));
      return true;
    }
    case 14109: {
      const auto info = message.FindMember("user_info");
      // A message without a user list counts as handled, and listeners are not called.
      if (info == message.MemberEnd() || !info->value.IsArray()) return true;
      std::vector<std::string> users;
      std::vector<nerova::KvpMediaItem> items;
      for (const auto& element : info->value.GetArray()) {
        if (!element.IsObject()) continue;
        const std::string user = Text(KvpJson::GetString(element, "user_id"));
        const auto media = element.FindMember("media_info");
        if (media != element.MemberEnd() && media->value.IsArray()) {
          for (const auto& entry : media->value.GetArray()) {
            if (!entry.IsObject()) continue;
            nerova::KvpMediaItem item;
            item.userId = user;
            // -1 marks an entry that names no media type.
            item.mediaType = KvpJson::GetInt(entry, "media_type", -1);
            item.mediaId = Text(KvpJson::GetString(entry, "media_id"));
            items.push_back(std::move(item));
          }
        }
        // A user without any media is still listed, so the two lists can differ in length and are
        // matched through userId.
        users.push_back(user);
      }
      // The local user is appended last, even when the list received is empty.
      users.push_back(GetUserId());
      // The group notices go to listeners directly and not through the event queue, with the same
      // lock and the same test for removed listeners as in Deliver.
      WBASELIB::WAutoLock guard(&listenerLock_);
      const std::vector<nerova::IKvpConnectionListener*> listeners(listeners_.begin(), listeners_.end());
      for (nerova::IKvpConnectionListener* l : listeners)
        if (listeners_.count(l) != 0) l->OnGroupMediaList(users, items, true);
      return true;
    }
    case 14110:
    case 14111: {
      const std::string user = Text(KvpJson::GetString(message, "user_id"));
      WBASELIB::WAutoLock guard(&listenerLock_);
      const std::vector<nerova::IKvpConnectionListener*> listeners(listeners_.begin(), listeners_.end());
      for (nerova::IKvpConnectionListener* l : listeners) {
        if (listeners_.count(l) == 0) continue;
        if (id == 14110)
          l->OnGroupUserJoined(user.c_str());
        else
          l->OnGroupUserLeaved(user.c_str());
      }
      return true;
    }
    default:
      return false;
  }
}

// Takes the gateway's bye and its login reply and passes every other command, with or without an
// id, to the audio and video business.
bool KvpConnectionImpl::HandleGatewayXml(const TiXmlElement& command) {
  int32_t id = 0;
  if (!KvpXml::GetCmdId(command, &id)) return av_->OnXmlMessage(command) != 0;
  if (id == 8709) {
    KvpXml::Field guid = {};
    KvpXml::GetValFixed(command, "Guid", guid);
    KVP_LOG(2, "KvpConnectionImpl::OnBye OnBye,sessionid = %d.\n", static_cast<int>(GetSessionId()));
    CloseSession();
    ChangeToStatus(CONN_STATUS_UNCONNECT, 0);
    return true;
  }
  if (id == 8702) {
    KvpXml::Field guid = {};
    KvpXml::Field cpVersion = {};
    const int32_t result = KvpXml::GetValInt(command, "Result", 0);
    KvpXml::GetValFixed(command, "Guid", guid);
    const int32_t mixer = KvpXml::GetValInt(command, "MixerUserID", 0);
    KvpXml::GetValFixed(command, "CpVersion", cpVersion);
    // A gateway that states this version is reclassified for GetServerType. The type is still not
    // KVP_SERVER_CP, so its messages go on being read as XML.
    if (cpVersion[0] != '\0') {
      SetPlatformLogin(true);
      {
        std::lock_guard<std::recursive_mutex> guard(stateMu_);
        serverType_ = nerova::KVP_SERVER_KVPGW;
      }
      KVP_LOG(2, "KvpConnectionImpl::OnGwLoginRep server type set to kvpgw, cpversion:%s.\n", cpVersion);
    }
    {
      std::lock_guard<std::recursive_mutex> guard(stateMu_);
      // Stored before the status change below, so a listener told of the login can already ask
      // GetMixerUserId for it.
      mixerUserId_ = static_cast<uint32_t>(mixer);
    }
    KVP_LOG(2, "KvpConnectionImpl::OnGwLoginRep gw login rep,sessionid=%d,result=%d.\n",
            static_cast<int>(GetSessionId()), result);
    if (result != 0) {
      CloseSession();
      // Every gateway error becomes this one code; the table in MapPlatformResult covers platform
      // results only.
      ChangeToStatus(CONN_STATUS_UNCONNECT, nerova::kKvpCodeOther);
    } else {
      ChangeToStatus(CONN_STATUS_LOGINED, 0);
    }
    return true;
  }
  return av_->OnXmlMessage(command) != 0;
}

// ---------------------------------------------------------------- timer, reconnection

int32_t KvpConnectionImpl::OnTimer(uint32_t timerId) {
  // Just posts a message, leaving the work to OnSessionMsg. FreeTimer sets timerId_ to 0, so a
  // late tick of a freed timer no longer matches.
  if (timerId != 0 && timerId == timerId_.load())
    wmultiavmp::CSessionExecutorCenter::GetInstance().PostSessionMsg(this, kTickSessionMsg);
  return 0;
}

// The periodic work: a failed connection is retried if the listeners agree, then the businesses
// get their tick whatever came of that.
void KvpConnectionImpl::OnSessionMsg(uint32_t value) {
  if (value != kTickSessionMsg) return;
  bool failed = false;
  {
    std::lock_guard<std::recursive_mutex> guard(stateMu_);
    failed = reconnectState_.IsFailed();
  }
  if (failed) {
    bool giveUp = false;
    bool wait = false;
    {
      WBASELIB::WAutoLock guard(&listenerLock_);
      const std::vector<nerova::IKvpConnectionListener*> listeners(listeners_.begin(), listeners_.end());
      for (nerova::IKvpConnectionListener* l : listeners) {
        if (listeners_.count(l) == 0) continue;
        const int32_t vote = l->OnReconnectStart();
        // All listeners are asked, and giving up outweighs waiting. If none objects, or there are
        // no listeners, the reconnect starts now; after a wait they are asked again on a later
        // tick.
        if (vote == nerova::kKvpReconnectGiveUp) giveUp = true;
        if (vote == nerova::kKvpReconnectWait) wait = true;
      }
    }
    // Acted on after the listener lock is released, since both Logout and DoLogin may deliver
    // events and call into the session layer.
    if (giveUp) {
      KVP_LOG(2, "KvpConnectionImpl::OnSessionMsg stop reconnect logout.\n");
      Logout();
    } else if (!wait) {
      {
        std::lock_guard<std::recursive_mutex> guard(stateMu_);
        // Stays set across failed tries until the reconnect succeeds or Logout clears it. It keeps
        // the login from being forced and sends a platform connection back into its stored group.
        reconnecting_ = 1;
      }
      DoLogin();
    }
  }
  online_->OnTick();
  av_->OnTick();
  ++ticks_;
}

void KvpConnectionImpl::FreeTimer() {
  // The exchange lets just one caller see the id, so the timer is freed once even though the
  // destructor comes here directly and again through Logout.
  const uint32_t id = timerId_.exchange(0);
  if (id != 0 && global_.m_pTimerAllocator != nullptr) global_.m_pTimerAllocator->FreeTimer(id);
}

}  // namespace kvp_port
