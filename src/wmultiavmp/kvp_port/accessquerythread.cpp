#include "kvp_port/accessquerythread.h"

#include <pthread.h>
#include <rapidjson/document.h>

#include "onlinemanager/kvpconnection.h"
#include "kvp_port/kvplog.h"

namespace kvp_port {

namespace {

// Values go into a query string: everything but the unreserved characters
// of RFC 3986 is percent-encoded, so an id cannot add or change parameters.
std::string EncodeValue(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

std::string Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

AccessQueryThread::AccessQueryThread(ResultCallback callback) : callback_(std::move(callback)) {}

AccessQueryThread::~AccessQueryThread() { StopQuery(); }

bool AccessQueryThread::OnOwnThread() {
  return IsRunning() && pthread_equal(GetThreadHandle(), pthread_self()) != 0;
}

std::string AccessQueryThread::BuildRequestUrl(const std::string& url, const std::string& appId,
                                               const std::string& companyId) {
  return url + "?appType=3&appId=" + EncodeValue(appId) + "&ver=" + "0.0.2" + "&comid=" + EncodeValue(companyId) +
         "&os=" + "ios";
}

std::string AccessQueryThread::ParseReply(const std::string& reply) {
  if (reply.empty()) return std::string();
  rapidjson::Document doc;
  doc.Parse(reply.c_str(), reply.size());
  if (doc.HasParseError() || !doc.IsObject()) return std::string();
  const auto code = doc.FindMember("code");
  const auto result = doc.FindMember("result");
  if (code == doc.MemberEnd() || result == doc.MemberEnd()) return std::string();
  if (!code->value.IsInt() || code->value.GetInt() != 0) return std::string();
  if (!result->value.IsString() || result->value.GetStringLength() == 0) return std::string();
  return std::string(result->value.GetString(), result->value.GetStringLength());
}

std::string AccessQueryThread::PendingUrl() {
  std::lock_guard<std::mutex> guard(mu_);
  return url_;
}

int AccessQueryThread::StartQuery(nerova::IKvpHttpClient* http, const char* url, const char* appId,
                                  const char* userId, const char* companyId) {
  const bool own = OnOwnThread();
  std::unique_lock<std::mutex> control(controlMu_, std::defer_lock);
  if (!own) {
    control.lock();
    StopQueryLocked();
  }
  std::lock_guard<std::mutex> guard(mu_);
  http_ = http;
  url_ = Text(url);
  appId_ = Text(appId);
  userId_ = Text(userId);
  companyId_ = Text(companyId);
  if (own) {
    restart_ = true;
  } else {
    StartThread();
  }
  return 1;
}

void AccessQueryThread::StopQuery() {
  if (OnOwnThread()) {
    // The callback cannot wait for its own thread: the thread ends when the
    // callback returns, and a later start joins it.
    std::lock_guard<std::mutex> guard(mu_);
    restart_ = false;
    url_.clear();
    return;
  }
  std::lock_guard<std::mutex> control(controlMu_);
  StopQueryLocked();
}

void AccessQueryThread::StopQueryLocked() {
  nerova::IKvpHttpClient* http = nullptr;
  std::string url;
  {
    std::lock_guard<std::mutex> guard(mu_);
    http = http_;
    url = url_;
  }
  // The stop flag first: a thread that has not begun its request yet sees
  // it and skips the request, one that waits in it is ended by Cancel.
  SignalStop();
  if (http != nullptr && !url.empty()) http->Cancel(url.c_str());
  StopThread();
  std::lock_guard<std::mutex> guard(mu_);
  restart_ = false;
  url_.clear();
}

uint32_t AccessQueryThread::ThreadProcEx() {
  for (;;) {
    nerova::IKvpHttpClient* http = nullptr;
    std::string request;
    {
      std::lock_guard<std::mutex> guard(mu_);
      restart_ = false;
      http = http_;
      request = BuildRequestUrl(url_, appId_, companyId_);
    }
    std::string reply;
    if (http != nullptr && !IsStopping()) reply = http->Get(request.c_str());
    if (!reply.empty()) KVP_LOG(2, "AccessQueryThread::ThreadProcEx access result %s.\n", reply.c_str());
    const std::string address = ParseReply(reply);
    if (callback_) callback_(address);
    std::lock_guard<std::mutex> guard(mu_);
    if (!restart_ || IsStopping()) {
      url_.clear();
      break;
    }
  }
  return 0;
}

}  // namespace kvp_port
