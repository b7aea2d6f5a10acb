#pragma once
// A web request component of a test's own: started on its own configuration
// factory, trusting the test server's CA (made by the server at its start)
// besides the system's.
#include <gtest/gtest.h>

#include <string>

#include "testing/configfactory.h"
#include "webrequest/webrequest.h"
#include "webrequest/webrequestmodule.h"

namespace testing_support {

class TestWebRequest {
 public:
  TestWebRequest() = default;
  ~TestWebRequest() { Stop(); }
  TestWebRequest(const TestWebRequest&) = delete;
  TestWebRequest& operator=(const TestWebRequest&) = delete;

  ::testing::AssertionResult Start(const std::string& caFile) {
    HRESULT hr = 0;
    FRAMEWORKSDK::INonDelegatingUnknown* component = webrequest::CreateWebRequest(nullptr, &factory_, &hr);
    if (component == nullptr) return ::testing::AssertionFailure() << "no web request component";
    if (component->NonDelegatingQueryInterface(webrequest::IID_IWebRequest, reinterpret_cast<void**>(&web_)) != 0)
      return ::testing::AssertionFailure() << "no web request interface";
    if (web_->Init(nullptr) != 0) return ::testing::AssertionFailure() << "the web request did not start";
    webrequest::WebRequestSettings settings;
    settings.caFile = caFile;
    if (web_->SetSettings(settings) != 0) return ::testing::AssertionFailure() << "settings refused";
    return ::testing::AssertionSuccess();
  }
  // Stops the component and lets go of it (no request runs after).
  void Stop() {
    if (web_ == nullptr) return;
    web_->Uninit();
    web_->Release();
    web_ = nullptr;
  }
  webrequest::IWebRequest* get() const { return web_; }

 private:
  ConfigFactory factory_;
  webrequest::IWebRequest* web_ = nullptr;
};

}  // namespace testing_support
