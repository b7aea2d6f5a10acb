#pragma once
// Blocking HTTP requests for the platform connection's access-point query,
// made on the asynchronous web request component: Post and Get start a
// request and wait for its outcome.
//
// Each request gets a receiver of its own, so an outcome only ever answers
// the request that asked for it: a late reply of a request that was
// cancelled or given up never answers a later one. A reply whose transfer
// failed, or whose HTTP status is not 2xx, counts as no body. Every wait is
// bounded (the web request component may be stopped, after which no outcome
// comes), and a request the component refuses returns at once.
//
// One request at a time: Post and Get run on one thread (the access-query
// thread); Cancel may come from any thread and ends the request waiting at
// that moment only.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/wtypes.h"
#include "onlinemanager/kvpconnection.h"

namespace webrequest {
struct IWebRequest;
}

namespace onlinemanager {

struct HttpHelperSettings {
  // The time-out of each attempt of a request.
  uint32_t requestTimeOutMs = 10 * 1000;
  // How long Post and Get wait for an outcome at most. The component makes
  // up to four attempts of requestTimeOutMs each; the margin covers setting
  // them up.
  uint32_t waitLimitMs = 4 * 10 * 1000 + 5 * 1000;
};

class HttpHelper : public nerova::IKvpHttpClient {
 public:
  HttpHelper();
  ~HttpHelper() override;
  HttpHelper(const HttpHelper&) = delete;
  HttpHelper& operator=(const HttpHelper&) = delete;

  // Takes the web request component (one reference). False when it does not
  // answer webrequest::IWebRequest; the owner then drops the helper.
  bool Init(IUnknown* webRequest);
  void SetSettings(const HttpHelperSettings& settings);

  // nerova::IKvpHttpClient: the body, or empty on any failure, cancel or
  // time-out.
  std::string Post(const char* url, const char* body) override;
  std::string Get(const char* url) override;
  // Ends the request waiting now (whatever the URL); nothing when none
  // waits. Answers 0.
  int32_t Cancel(const char* url) override;

  struct State;

 private:
  std::string Request(bool post, const char* url, const char* body);

  webrequest::IWebRequest* webRequest_ = nullptr;
  std::shared_ptr<State> state_;
};

}  // namespace onlinemanager
