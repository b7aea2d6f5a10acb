#pragma once
// A web client started against the HTTPS web-API test server: the engine's
// web-request component trusting the server's CA, a bundle folder with the
// configuration the test writes, and a route for the test's own addresses
// whose answers can be held back until released.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/meetingfrontmanager.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "testing/temphome.h"
#include "testing/testwebrequest.h"
#include "servers/webapi/webapiserver.h"
#include "webrequest/webrequest.h"

namespace bridge::fronttest {

class FrontServerFixture : public ::testing::Test {
 protected:
  // The configuration file the bundle ships, for the server's base address.
  virtual std::string ConfigXml(const std::string& base) = 0;
  // The body answering a request under the route prefix (called with the
  // fixture's lock held, after a hold was released).
  virtual std::string Answer(const servers::webapi::Request& request) = 0;

  // Starts the server with routePrefix answered by Answer, then the client.
  void StartFront(const std::string& routePrefix) {
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    oauth_.Install(&server_);
    server_.RoutePrefix("*", routePrefix, [this](const servers::webapi::Request& r) {
      std::unique_lock<std::mutex> g(mu_);
      ++arrived_;
      arrivedCv_.notify_all();
      // A held server answers only when released (bounded, so a failing
      // test cannot hang the server's thread).
      releaseCv_.wait_for(g, std::chrono::seconds(20), [this] { return !hold_; });
      ++answered_;
      return servers::webapi::Reply::Json(Answer(r));
    });
    resources_ = home_.path() + "bundle/";
    ASSERT_EQ(::mkdir(resources_.c_str(), 0700), 0);
    ASSERT_TRUE(testing_support::WriteFile(resources_ + "meetingMgrCfg.xml", ConfigXml(server_.BaseUrl())));

    ASSERT_TRUE(webRequest_.Start(server_.CaFile()));
    web_ = webRequest_.get();
    defaults_ = std::make_unique<platform::UserDefaults>(home_.path() + "defaults.json");
    SetWebClientServices(services_);
    front_ = MeetingFrontManager::create();
    ASSERT_TRUE(front_->initManager(web_, home_.path(), resources_, *defaults_, "en-US"));
  }

  void TearDown() override {
    Release();
    if (front_) front_->exit();
    front_.reset();
    SetWebClientServices(nullptr);
    webRequest_.Stop();
    web_ = nullptr;
    server_.Stop();
    platform::MainLoop::Main().RunOnce();
  }

  void Hold() {
    std::lock_guard<std::mutex> g(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> g(mu_);
    hold_ = false;
    releaseCv_.notify_all();
  }
  // Waits (off the main loop) until n requests have reached the route.
  bool WaitArrived(int n) {
    std::unique_lock<std::mutex> g(mu_);
    return arrivedCv_.wait_for(g, std::chrono::seconds(20), [&] { return arrived_ >= n; });
  }
  int Arrived() {
    std::lock_guard<std::mutex> g(mu_);
    return arrived_;
  }
  int Answered() {
    std::lock_guard<std::mutex> g(mu_);
    return answered_;
  }

  testing_support::TempHome home_;
  servers::webapi::OAuthEndpoint oauth_;
  servers::webapi::WebApiServer server_;
  testing_support::TestWebRequest webRequest_;
  webrequest::IWebRequest* web_ = nullptr;
  std::string resources_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<StandInWebClientServices> services_ = std::make_shared<StandInWebClientServices>();
  std::shared_ptr<MeetingFrontManager> front_;
  std::mutex mu_;  // guards what Answer reads and the counters below

 private:
  std::condition_variable arrivedCv_;
  std::condition_variable releaseCv_;
  bool hold_ = false;
  int arrived_ = 0;
  int answered_ = 0;
};

}  // namespace bridge::fronttest
