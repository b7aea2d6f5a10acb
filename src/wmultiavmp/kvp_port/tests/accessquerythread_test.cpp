// The access-point query: the request text, the readings of the reply, the
// hand-over of the result, and stopping a query that waits for its reply.
#include "kvp_port/accessquerythread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "onlinemanager/kvpconnection.h"
#include "testing/temphome.h"

namespace kvp_port {
namespace {

using testing_support::WaitUntil;

// An HTTP client that answers one scripted body, or blocks until cancelled.
class ScriptedHttp : public nerova::IKvpHttpClient {
 public:
  // Only the GET side is scripted, so a POST would come back with an empty body and leave no trace
  // in urls.
  std::string Post(const char*, const char*) override { return std::string(); }
  // The URL is recorded before the branch, so a request that is later cancelled still counts. A
  // null URL is stored as an empty string, because building a std::string from null is undefined.
  std::string Get(const char* url) override {
    std::unique_lock<std::mutex> lock(mu);
    urls.push_back(url != nullptr ? url : "");
    if (block) {
      waiting = true;
      cv.notify_all();
      // Waiting releases mu, which lets Cancel take it and set the flag. Because the predicate
      // tests cancelled and nothing resets it, a cancel that comes before the wait is not lost,
      // and any later blocking Get on the same object returns at once.
      cv.wait(lock, [&] { return cancelled; });
      waiting = false;
      return std::string();
    }
    return reply;
  }
  int32_t Cancel(const char* url) override {
    std::lock_guard<std::mutex> lock(mu);
    cancels.push_back(url != nullptr ? url : "");
    cancelled = true;
    cv.notify_all();
    return 0;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::string reply;
  bool block = false;
  // True only while Get is parked in its wait. It changes under mu, so a test that sees it true
  // knows that the request has really begun.
  bool waiting = false;
  bool cancelled = false;
  std::vector<std::string> urls;
  std::vector<std::string> cancels;
};

// Collects what the callback receives. The callback locks mu to append while the test polls from
// its own thread, so both readers take the lock and at() returns a copy, not a reference into a
// vector that may grow.
struct Results {
  std::mutex mu;
  std::vector<std::string> addresses;
  size_t size() {
    std::lock_guard<std::mutex> g(mu);
    return addresses.size();
  }
  std::string at(size_t i) {
    std::lock_guard<std::mutex> g(mu);
    return addresses.at(i);
  }
};

// The expected text fixes the parameter order as well as the encoding. Letters, digits and "-_.~"
// pass unchanged and other bytes become %XX: "&os=x" turns into "%26os%3Dx", and the two UTF-8
// bytes of an accented letter become "%C3%A9". An empty company id still leaves "comid=" in place.
TEST(AccessQueryRequest, ParametersFollowTheUrlAndValuesAreEncoded) {
  struct Case {
    const char* appId;
    const char* companyId;
    const char* expected;
  } cases[] = {
      {"X", "", "https://a.test/q?appType=3&appId=X&ver=0.0.2&comid=&os=ios"},
      {"app-1_.~", "c9", "https://a.test/q?appType=3&appId=app-1_.~&ver=0.0.2&comid=c9&os=ios"},
      // An id cannot add or replace parameters of the query.
      {"a b&os=x", "c/d?e#", "https://a.test/q?appType=3&appId=a%20b%26os%3Dx&ver=0.0.2&comid=c%2Fd%3Fe%23&os=ios"},
      {"\xC3\xA9", "%", "https://a.test/q?appType=3&appId=%C3%A9&ver=0.0.2&comid=%25&os=ios"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AccessQueryThread::BuildRequestUrl("https://a.test/q", c.appId, c.companyId), c.expected) << c.appId;
}

// The type of code counts, not just its value: "0" and 0.0 both give an empty address although
// they look like zero. Member order and extra members do not matter, while an array, a cut-off
// object or plain HTML is treated like a refusal.
TEST(AccessQueryReply, OnlyAnIntegerZeroCodeWithATextResultGivesAnAddress) {
  struct Case {
    const char* reply;
    const char* address;
  } cases[] = {
      {R"({"code":0,"result":"TCP:127.0.0.1:5000;"})", "TCP:127.0.0.1:5000;"},
      {R"({"result":"TCP:h:1;","code":0,"extra":[1]})", "TCP:h:1;"},
      {R"({"code":"0","result":"TCP:h:1;"})", ""},
      {R"({"code":1,"result":"TCP:h:1;"})", ""},
      {R"({"code":0.0,"result":"TCP:h:1;"})", ""},
      {R"({"code":0,"result":""})", ""},
      {R"({"code":0,"result":5})", ""},
      {R"({"code":0})", ""},
      {R"({"result":"TCP:h:1;"})", ""},
      {R"([0,"TCP:h:1;"])", ""},
      {R"({"code":0,"result":"TCP:h:1;")", ""},
      {"", ""},
      {"<html>busy</html>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AccessQueryThread::ParseReply(c.reply), c.address) << c.reply;
}

TEST(AccessQueryThreadTest, ARunHandsTheAddressToTheCallbackAndEnds) {
  testing_support::TempHome home;
  ScriptedHttp http;
  http.reply = R"({"code":0,"result":"TCP:127.0.0.1:7;"})";
  Results results;
  // Declared after http and results, so it is destroyed before them. The request and the callback
  // use both objects by reference.
  AccessQueryThread query([&](const std::string& a) {
    std::lock_guard<std::mutex> g(results.mu);
    results.addresses.push_back(a);
  });
  EXPECT_EQ(query.StartQuery(&http, "http://acc.test/a", "app", "user", "co"), 1);
  ASSERT_TRUE(WaitUntil([&] { return results.size() == 1; }));
  EXPECT_EQ(results.at(0), "TCP:127.0.0.1:7;");
  // The result can arrive before the query has finished its own clean-up. Waiting for the pending
  // URL to empty makes sure that the stop below meets an ended query; otherwise it might still
  // cancel one.
  ASSERT_TRUE(WaitUntil([&] { return query.PendingUrl().empty(); }));
  query.StopQuery();
  ASSERT_EQ(http.urls.size(), 1u);
  // The user argument "user" appears nowhere in the request; only the app and company ids are
  // carried over.
  EXPECT_EQ(http.urls[0], "http://acc.test/a?appType=3&appId=app&ver=0.0.2&comid=co&os=ios");
  // The query had ended: nothing was left to cancel.
  EXPECT_TRUE(http.cancels.empty());
  // A failed reply hands an empty address.
  http.reply = "oops";
  // The same object can be started again after StopQuery. Results accumulate, hence the wait for a
  // size of 2.
  query.StartQuery(&http, "http://acc.test/a", "app", "user", "co");
  ASSERT_TRUE(WaitUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results.at(1), "");
}

TEST(AccessQueryThreadTest, StopWithoutAQueryCancelsNothing) {
  ScriptedHttp http;
  AccessQueryThread query([](const std::string&) {});
  query.StopQuery();
  query.StopQuery();
  EXPECT_TRUE(http.cancels.empty());
  EXPECT_FALSE(query.IsRunning());
}

TEST(AccessQueryThreadTest, StopCancelsAWaitingRequestAndTheCallbackHasRunWhenItReturns) {
  ScriptedHttp http;
  http.block = true;
  Results results;
  AccessQueryThread query([&](const std::string& a) {
    std::lock_guard<std::mutex> g(results.mu);
    results.addresses.push_back(a);
  });
  query.StartQuery(&http, "https://acc.test/q", "app", "u", "");
  // Stopping before Get is entered would test a different path, so the test first waits for the
  // request to be parked.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(http.mu);
    return http.waiting;
  }));
  query.StopQuery();
  ASSERT_EQ(http.cancels.size(), 1u);
  // Cancel is given the plain address as passed to StartQuery, without the appended parameters
  // that Get receives.
  EXPECT_EQ(http.cancels[0], "https://acc.test/q");
  // There is deliberately no WaitUntil here: the callback must have run by the time StopQuery
  // returns. The cancelled Get yields an empty body, which reads as an empty address.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.at(0), "");
  EXPECT_TRUE(query.PendingUrl().empty());
}

TEST(AccessQueryThreadTest, AQueryStartedFromTheCallbackRunsNext) {
  ScriptedHttp http;
  http.reply = "";
  Results results;
  // Gives the callback a way to reach the query that owns it. It is set before the first
  // StartQuery, so it is valid whenever the callback runs.
  AccessQueryThread* self = nullptr;
  AccessQueryThread query([&](const std::string& a) {
    size_t n = 0;
    {
      std::lock_guard<std::mutex> g(results.mu);
      results.addresses.push_back(a);
      n = results.addresses.size();
    }
    // Only the first result starts another query; without this test each result would start the
    // next one without end. The results lock has already been released by then, so it is not held
    // across StartQuery.
    if (n == 1) {
      {
        // Get reads reply under the same mutex, so the new body is in place before the second
        // request can ask for it.
        std::lock_guard<std::mutex> g(http.mu);
        http.reply = R"({"code":0,"result":"second"})";
      }
      self->StartQuery(&http, "http://two.test", "app2", "u", "c");
    }
  });
  self = &query;
  query.StartQuery(&http, "http://one.test", "app1", "u", "c");
  ASSERT_TRUE(WaitUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results.at(0), "");
  EXPECT_EQ(results.at(1), "second");
  query.StopQuery();
  ASSERT_EQ(http.urls.size(), 2u);
  EXPECT_EQ(http.urls[1], "http://two.test?appType=3&appId=app2&ver=0.0.2&comid=c&os=ios");
}

}  // namespace
}  // namespace kvp_port
