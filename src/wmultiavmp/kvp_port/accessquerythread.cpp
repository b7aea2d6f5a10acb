#include "kvp_port/accessquerythread.h"

#include <pthread.h>

#include <chrono>
#include <rapidjson/document.h>

#include "onlinemanager/kvpconnection.h"
#include "kvp_port/kvplog.h"
#include "webrequest/webrequest.h"

namespace kvp_port {

namespace {

std::string Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

AccessQueryThread::AccessQueryThread(ResultCallback callback) : callback_(std::move(callback)) {}

AccessQueryThread::~AccessQueryThread() { StopQuery(); }

bool AccessQueryThread::OnOwnThread() {
  return IsRunning() && pthread_equal(GetThreadHandle(), pthread_self()) != 0;
}

std::string AccessQueryThread::BuildRequestUrl(const std::string& url, const std::string& appId,
                                               const std::string& companyId) {
  // Values are percent-encoded, so an id cannot add or change parameters.
  return url + "?appType=3&appId=" + webrequest::UrlEncode(appId) + "&ver=" + "0.0.2" +
         "&comid=" + webrequest::UrlEncode(companyId) +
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
    running_ = true;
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
  // it and skips the request, one that waits in it is ended by Cancel. A
  // cancel that comes while nothing waits ends nothing (the HTTP client keeps
  // no cancel for a later request), so a thread that passed the flag just
  // before it was set is cancelled again until it has ended.
  SignalStop();
  if (http != nullptr && !url.empty()) {
    std::unique_lock<std::mutex> lock(mu_);
    while (running_) {
      lock.unlock();
      http->Cancel(url.c_str());
      lock.lock();
      doneCv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return !running_; });
    }
  }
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
      running_ = false;
      doneCv_.notify_all();
      break;
    }
  }
  return 0;
}

}  // namespace kvp_port
