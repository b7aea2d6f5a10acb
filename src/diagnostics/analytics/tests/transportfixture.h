#pragma once
// The analytics transport on the engine's web request component, trusting
// the CA of a collector started on loopback HTTPS.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "analytics/signedquery.h"
#include "analytics/transport.h"
#include "collector/collector.h"
#include "testing/configfactory.h"
#include "webrequest/webrequest.h"
#include "webrequest/webrequestmodule.h"

namespace analytics::test {

class TransportFixture : public ::testing::Test {
 protected:
  explicit TransportFixture(webapi::ServerOptions options = {}) : peer_(std::move(options)) {}

  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    ASSERT_TRUE(peer_.Start(&error)) << error;
    HRESULT hr = 0;
    component_ = webrequest::CreateWebRequest(nullptr, &factory_, &hr);
    ASSERT_NE(component_, nullptr);
    ASSERT_EQ(component_->NonDelegatingQueryInterface(webrequest::IID_IWebRequest, reinterpret_cast<void**>(&web_)),
              0);
    ASSERT_EQ(web_->Init(nullptr), 0);
    webrequest::WebRequestSettings settings;
    settings.caFile = peer_.CaFile();
    ASSERT_EQ(web_->SetSettings(settings), 0);
    transport_ = std::make_unique<AnalyticsTransport>(web_);
    queries_ = std::make_unique<SignedQueries>(*transport_);
  }

  void TearDown() override {
    queries_.reset();
    transport_.reset();
    if (web_ != nullptr) {
      web_->Uninit();
      web_->Release();
    }
    peer_.Stop();
  }

  std::string Url(const std::string& path) const { return peer_.BaseUrl() + path; }

  collector::Collector peer_;
  testing_support::ConfigFactory factory_;
  FRAMEWORKSDK::INonDelegatingUnknown* component_ = nullptr;
  webrequest::IWebRequest* web_ = nullptr;
  std::unique_ptr<AnalyticsTransport> transport_;
  std::unique_ptr<SignedQueries> queries_;
};

}  // namespace analytics::test
