/*
 * Gives each test a running collector, a web request component that trusts it, and the transport
 * and signed queries built on top. Each layer uses the one before it, so SetUp builds from the
 * collector upwards and TearDown goes the other way.
 */
#pragma once
// The analytics transport on the engine's web request component, trusting
// the CA of a collector started on loopback HTTPS.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "analytics/signedquery.h"
#include "analytics/transport.h"
#include "servers/collector/collector.h"
#include "testing/testwebrequest.h"
#include "webrequest/webrequest.h"

namespace analytics::test {

class TransportFixture : public ::testing::Test {
 protected:
  explicit TransportFixture(servers::webapi::ServerOptions options = {}) : peer_(std::move(options)) {}

  void SetUp() override {
    // Writing to a connection the other side has closed raises SIGPIPE, which would end the test
    // process; ignored, it becomes an ordinary write error.
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    ASSERT_TRUE(peer_.Start(&error)) << error;
    ASSERT_TRUE(webRequest_.Start(peer_.CaFile()));
    web_ = webRequest_.get();
    transport_ = std::make_unique<AnalyticsTransport>(web_);
    queries_ = std::make_unique<SignedQueries>(*transport_);
  }

  void TearDown() override {
    // The queries hold a reference to the transport, and the transport uses the web request
    // component, so users go before what they use.
    queries_.reset();
    transport_.reset();
    webRequest_.Stop();
    web_ = nullptr;
    peer_.Stop();
  }

  std::string Url(const std::string& path) const { return peer_.BaseUrl() + path; }

  servers::collector::Collector peer_;
  testing_support::TestWebRequest webRequest_;
  webrequest::IWebRequest* web_ = nullptr;
  std::unique_ptr<AnalyticsTransport> transport_;
  std::unique_ptr<SignedQueries> queries_;
};

}  // namespace analytics::test
