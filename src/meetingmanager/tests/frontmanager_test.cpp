// The front manager end to end over loopback HTTPS: sign-in and the requests
// that wait for it, token expiry and refresh, sign-out, cancelling, pausing,
// time-outs, broken replies and delivery on the main loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "meetingmanager/meetingmgrlog.h"
#include "testing/capturinglog.h"
#include "webclientfixture.h"

namespace meetingmanager {
namespace {

// Each test queues requests through front_, runs the main loop with Pump until the callbacks have
// added to order_, and then compares order_ with what server_ and oauth_ counted. The ids in the
// component's log lines give the send order, which replies cannot show because they race each
// other. Callbacks run on the main loop, the thread of the test itself, so order_ and the captured
// locals need no lock. Where a test proves that something did not happen, it queues one more
// request as a fence and waits for that one first.
class FrontManager : public WebClientFixture {
 protected:
  // Queues QueryUserInfo; each delivery appends (name, code) to order_.
  unsigned UserInfo(const std::string& name) {
    // The name is captured by value because the callback runs long after this call has returned. A
    // reply with resCode 1 gives "a:1", a failed request "a:-1".
    return front_.QueryUserInfo([this, name](unsigned, const meetingmanager::UserInfo& r) {
      order_.push_back(name + ":" + std::to_string(r.nCode));
    });
  }
  unsigned Demo(const std::string& name) {
    // This request needs no user token, so it goes through when nobody is signed in; that makes it
    // usable as a fence behind other requests.
    return front_.QueryDemoRoomInfo([this, name](unsigned, const DemoRoomInfo& r) {
      order_.push_back(name + ":" + std::to_string(r.nCode));
    });
  }
  // The requests on path, in arrival order, as "METHOD auth-kind".
  std::vector<std::string> Seen(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : server_.Received()) {
      // An entry holds the method alone. The tests look at the size: 2 means a first try and one
      // resend.
      if (r.path == path) out.push_back(r.method);
    }
    return out;
  }
  // Task ids in the order the request thread handed them to the component,
  // from its "Request Task" log lines.
  static std::vector<unsigned> SendOrder(testing_support::CapturingLog& log) {
    std::vector<unsigned> ids;
    // Take hands over the lines gathered so far and removes them, so each call sees only what was
    // sent since the last one. The first test relies on this: it reads {demo}, and its next call
    // gives four ids without demo.
    for (const auto& line : log.Take()) {
      unsigned task = 0;
      unsigned request = 0;
      // A result of 2 means both numbers were read; lines with other text stop matching early and
      // are passed over.
      if (sscanf(line.c_str(), "Request Task : task ID:%u,request ID:%u.", &task, &request) == 2) ids.push_back(task);
    }
    return ids;
  }
  void SetUp() override {
    WebClientFixture::SetUp();
    // The global handle points at log_, a member of this fixture, so it must be dropped again
    // before the fixture goes away.
    g_meetingMgrLog = ModuleLogHandle(&log_, 1);
  }
  void TearDown() override {
    // The base class shuts down first, while the handle still points at a living log_; only then
    // is the handle emptied.
    WebClientFixture::TearDown();
    g_meetingMgrLog = ModuleLogHandle();
  }
  std::vector<std::string> order_;
  testing_support::CapturingLog log_;
};

// Demo is queued last but comes back first, which shows that the page requests are held for the
// token and do not block requests that need none.
TEST_F(FrontManager, RequestsQueuedBeforeSignInGoOutInOrderOnceTheTokenIsValid) {
  std::vector<unsigned> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(front_.QueryCompanyUser("?n=" + std::to_string(i), [this, i](unsigned, const PageUserList& r) {
      order_.push_back("page" + std::to_string(i) + ":" + std::to_string(r.nCode));
    }));
  }
  const unsigned demo = Demo("demo");  // needs no token: goes out at once
  // Task ids are given out one by one in the order of the calls, held requests included, so demo
  // gets the number right after the last page.
  EXPECT_EQ(demo, pages.back() + 1);
  ASSERT_TRUE(Pump([&] { return order_.size() == 1; }));
  EXPECT_EQ(order_[0], "demo:1");
  EXPECT_EQ(server_.CountOf("GET", Path(INTERFACE_QUERY_COMPANY_USERS)), 0);
  EXPECT_EQ(SendOrder(log_), std::vector<unsigned>{demo});

  // The reply has to be set before signing in, because the valid token releases the waiting
  // requests at once.
  SetReply(R"({"resCode":1,"resMessage":"ok","result":{"currentPage":1,"pageSize":1,"totalRowsAmount":0,"items":[]}})");
  ASSERT_TRUE(SignIn());
  ASSERT_TRUE(Pump([&] { return order_.size() == 4; }));
  // Only the entries after "demo:1" are sorted: the three page replies may arrive in any order,
  // while the send order is checked from the log below.
  std::sort(order_.begin() + 1, order_.end());
  EXPECT_EQ(order_, (std::vector<std::string>{"demo:1", "page0:1", "page1:1", "page2:1"}));
  const std::vector<unsigned> sent = SendOrder(log_);
  ASSERT_EQ(sent.size(), 4u);  // the sign-in, then the waiting requests in their order
  EXPECT_EQ(std::vector<unsigned>(sent.begin() + 1, sent.end()), pages);
  EXPECT_EQ(oauth_.passwordGrants(), 1);
  EXPECT_STRNE(MeetingManager().GetAccountAuthentication(), "");
}

TEST_F(FrontManager, WrongPasswordReportsTheOAuthError) {
  int calls = 0;
  unsigned taskId = 0;
  std::map<std::string, std::string> details;
  RequestContent c;
  FormatAccessUserBody(c, "password", kUser, "wrong");
  // The details are copied inside the callback because the task that owns them is destroyed once
  // the callback returns; a kept pointer would dangle.
  taskId = front_.AccessUser(c, [&](unsigned id, bool ok) {
    ++calls;
    EXPECT_FALSE(ok);
    if (RespondErrorInfo* e = front_.GetErrorInfo(id)) details = e->errInfo;
  });
  ASSERT_NE(taskId, 0u);
  ASSERT_TRUE(Pump([&] { return calls == 1; }));
  EXPECT_TRUE(details.count("error")) << "the OAuth error text reaches the caller";
  EXPECT_EQ(front_.GetErrorInfo(taskId), nullptr) << "the task is gone after its callback";
  EXPECT_STREQ(MeetingManager().GetAccountAuthentication(), "");
}

TEST_F(FrontManager, ExpiredTokenIsRefreshedOnceAndTheRequestResent) {
  SetReply(R"({"resCode":1,"resMessage":"ok","userInfo":{"userName":"ann","userLevel":"1","userId":4,"sex":"f",)"
           R"("displayName":"Ann","depName":"dev"}})");
  ASSERT_TRUE(SignIn());
  // Kept as a string of its own, so the old token can still be compared after the refresh has
  // replaced it.
  const std::string before = MeetingManager().GetAccountAuthentication();
  // Only the server's side changes here. The client still takes its token for valid, so it learns
  // of the expiry from the refusal of the next request.
  oauth_.ExpireAccessTokens();
  UserInfo("a");
  ASSERT_TRUE(Pump([&] { return order_.size() == 1; }));
  EXPECT_EQ(order_[0], "a:1");
  EXPECT_EQ(oauth_.refreshGrants(), 1);
  EXPECT_EQ(Seen(Path(INTERFACE_QUERY_USERINFO)).size(), 2u);  // refused, then resent
  EXPECT_NE(MeetingManager().GetAccountAuthentication(), before);
}

// The first 403 leads to a refresh and a resend. The second 403 for the same task ends it, or a
// server that refuses every token would keep the client refreshing for ever.
TEST_F(FrontManager, ASecondForbiddenReplyIsDeliveredWithoutAnotherRefresh) {
  ASSERT_TRUE(SignIn());
  // A 403 whatever the token, with a reason text of its own on HTTP/1.1.
  SetHandler(Path(INTERFACE_QUERY_USERINFO), [](const servers::webapi::Request&) {
    servers::webapi::Reply r = servers::webapi::Reply::Json(R"({"resCode":0,"resMessage":"denied","ErrorInfo":{"why":"no"}})", 403);
    r.reason = "Not Yours";
    return r;
  });
  std::string why;
  front_.QueryUserInfo([&](unsigned id, const meetingmanager::UserInfo& r) {
    order_.push_back(std::to_string(r.nCode) + " " + r.strMessage);
    if (RespondErrorInfo* e = front_.GetErrorInfo(id)) why = e->errInfo["why"];
  });
  ASSERT_TRUE(Pump([&] { return order_.size() == 1; }));
  // Code and message come from the body of the 403 reply, so a refused request is still parsed and
  // not just reported as -1.
  EXPECT_EQ(order_[0], "0 denied");
  EXPECT_EQ(why, "no");
  EXPECT_EQ(oauth_.refreshGrants(), 1);
  EXPECT_EQ(Seen(Path(INTERFACE_QUERY_USERINFO)).size(), 2u);
}

// Two requests are refused, but they share one refresh. When that is refused too, both are
// delivered with -1 instead of waiting for a token that will not come.
TEST_F(FrontManager, RefusedRefreshDeliversTheWaitingRequestsAsFailed) {
  ASSERT_TRUE(SignIn());
  oauth_.ExpireAccessTokens();
  oauth_.RevokeRefreshTokens();
  UserInfo("a");
  UserInfo("b");
  ASSERT_TRUE(Pump([&] { return order_.size() == 2; }));
  std::sort(order_.begin(), order_.end());  // both were in flight at once
  EXPECT_EQ(order_, (std::vector<std::string>{"a:-1", "b:-1"}));
  // The count includes the refused attempt, so 1 means that the second request did not start
  // another.
  EXPECT_EQ(oauth_.refreshGrants(), 1) << "a refused refresh token is not tried again";
  EXPECT_STREQ(MeetingManager().GetAccountAuthentication(), "");

  // Signing in again makes the client usable.
  ASSERT_TRUE(SignIn());
  // The count of refreshes stays at 1 below, so this request went out with the token of the new
  // sign-in.
  UserInfo("c");
  ASSERT_TRUE(Pump([&] { return order_.size() == 3; }));
  EXPECT_EQ(order_[2], "c:1");
  EXPECT_EQ(oauth_.refreshGrants(), 1);
}

// A lost connection says nothing about the refresh token, unlike a refusal. The waiting request
// fails after a limited number of tries, but the sign-in is kept.
TEST_F(FrontManager, RefreshLostOnTheWayIsTriedAFewTimesAndTheSignInKept) {
  ASSERT_TRUE(SignIn());
  oauth_.ExpireAccessTokens();
  // The token endpoint now drops every connection without a word.
  std::atomic<int> refreshTries{0};
  // This route takes the place of the handler that oauth_ installed, so the dropped tries are
  // counted in refreshTries and not in refreshGrants.
  server_.Route("*", "/oauth/token", [&](const servers::webapi::Request&) {
    ++refreshTries;
    servers::webapi::Reply r;
    r.misbehave = servers::webapi::Misbehaviour::kClose;
    return r;
  });
  UserInfo("a");
  ASSERT_TRUE(Pump([&] { return order_.size() == 1; }));
  EXPECT_EQ(order_[0], "a:-1");
  EXPECT_GE(refreshTries, 3);
  EXPECT_LE(refreshTries, 3 * 4) << "bounded, not tried without end";
  // The refresh token was not refused, so it is kept: once the endpoint
  // answers again, the next request refreshes and goes through.
  oauth_.Install(&server_);
  UserInfo("b");
  ASSERT_TRUE(Pump([&] { return order_.size() == 2; }));
  EXPECT_EQ(order_[1], "b:1");
  // One grant in all: the tries that were dropped never reached oauth_, and "b" needed a single
  // refresh.
  EXPECT_EQ(oauth_.refreshGrants(), 1);
}

TEST_F(FrontManager, LogoutCancelsOnlyRequestsThatNeedTheUserToken) {
  ASSERT_TRUE(SignIn());
  // Pausing keeps all three requests in the queue, so the sign-out below meets them unsent.
  front_.SetNetState(false);
  UserInfo("user");
  Demo("demo");
  RequestContent login;
  FormatAccessUserBody(login, "password", kUser, kPassword);
  bool signedIn = false;
  front_.AccessUser(login, [&](unsigned, bool ok) { signedIn = ok; });
  front_.Logout();
  EXPECT_STREQ(MeetingManager().GetAccountAuthentication(), "");
  front_.SetNetState(true);
  // Both surviving requests must be back before the checks; the order of their replies is not
  // fixed.
  ASSERT_TRUE(Pump([&] { return order_.size() == 1 && signedIn; }));
  // The cancelled request leaves no entry at all: its callback is dropped, not called with a
  // failure code.
  EXPECT_EQ(order_, (std::vector<std::string>{"demo:1"}));
  EXPECT_EQ(server_.CountOf("GET", Path(INTERFACE_QUERY_USERINFO)), 0);
  // One grant is from SignIn at the start, the other from the request queued while paused.
  EXPECT_EQ(oauth_.passwordGrants(), 2);  // the queued sign-in survived
}

// These requests need no sign-in, so the pause alone holds them back.
TEST_F(FrontManager, PausedRequestsGoOutInOrderAfterResume) {
  front_.SetNetState(false);
  std::vector<unsigned> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(front_.QueryAnonymousPaasAuthInfo(
        FormatQueryAnonymousPaasAuthInfoBody(i), [this, i](unsigned, const PaasAuthInfo&) { order_.push_back(std::to_string(i)); }));
  }
  EXPECT_EQ(server_.counters().requests, 0);
  EXPECT_TRUE(SendOrder(log_).empty());
  front_.SetNetState(true);
  ASSERT_TRUE(Pump([&] { return order_.size() == 3; }));
  // The ids in the log are compared, not order_, because the replies may overtake each other. The
  // earlier call found no lines, so these three were all sent after the resume.
  EXPECT_EQ(SendOrder(log_), ids);
  EXPECT_EQ(server_.counters().requests, 3);
}

TEST_F(FrontManager, AReplyArrivingWhilePausedIsDeliveredNotSentAgain) {
  // The server holds the reply until the client has been paused.
  std::atomic<bool> release{false};
  SetHandler(Path(INTERFACE_QUERY_MEETINGROOMINFO_NEW), [&](const servers::webapi::Request&) {
    testing_support::WaitUntil([&] { return release.load(); });
    return servers::webapi::Reply::Json(R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":6}})");
  });
  RequestContent c;
  FormatQueryMeetingRoomInfoBody(c, 6);
  int calls = 0;
  int roomId = 0;
  front_.QueryMeetingRoomSampleInfo(c, [&](unsigned, const RoomSampleInfo& r) {
    ++calls;
    roomId = r.roomId;
  });
  // The request has to be at the server before the pause, otherwise it would just stay in the
  // queue and no reply would be under way.
  ASSERT_TRUE(server_.WaitForRequests(1, 20000));
  front_.SetNetState(false);
  // The pause is waited for, since the reply must be released only when the request thread has
  // really stopped sending. A reply let go sooner could arrive before the pause, and the test
  // would prove nothing.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return CMeetingMgrRequestProcess::GetInstance().RunState() == 2; }));
  release = true;
  // The client is still paused here: the pause holds back sending, not the delivery of replies.
  ASSERT_TRUE(Pump([&] { return calls == 1; }));
  EXPECT_EQ(roomId, 6);
  front_.SetNetState(true);
  Demo("after");  // once this is back, a resend would have been made
  ASSERT_TRUE(Pump([&] { return order_.size() == 1; }));
  EXPECT_EQ(server_.CountOf("POST", Path(INTERFACE_QUERY_MEETINGROOMINFO_NEW)), 1);
  EXPECT_EQ(calls, 1);
}

// One task is cancelled at each stage of its life. What differs is when the task is destroyed; in
// no case may its callback run.
TEST_F(FrontManager, CancelBeforeSendingInFlightAndBeforeDelivery) {
  // Before sending: paused, cancelled, resumed; never reaches the server.
  front_.SetNetState(false);
  int cancelledCalls = 0;
  const unsigned early = front_.QueryAnonymousPaasAuthInfo("?userId=1", [&](unsigned, const PaasAuthInfo&) { ++cancelledCalls; });
  front_.CancelTask(early);
  front_.SetNetState(true);
  // Queued after the cancelled task, so once "d1" is back the cancelled one would have reached the
  // server too.
  Demo("d1");
  ASSERT_TRUE(Pump([&] { return order_.size() == 1; }));
  EXPECT_EQ(server_.CountOf("GET", Path(INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO)), 0);

  // In flight: the server has it, the reply comes after the cancel.
  std::atomic<bool> release{false};
  SetHandler(Path(INTERFACE_QUERY_MEETINGROOMINFO_NEW), [&](const servers::webapi::Request&) {
    testing_support::WaitUntil([&] { return release.load(); });
    return servers::webapi::Reply::Json(R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":6}})");
  });
  RequestContent c;
  FormatQueryMeetingRoomInfoBody(c, 6);
  const unsigned flying = front_.QueryMeetingRoomSampleInfo(c, [&](unsigned, const RoomSampleInfo&) { ++cancelledCalls; });
  // "d1" was the first request to arrive and this is the second; the task cancelled while paused
  // never counted.
  ASSERT_TRUE(server_.WaitForRequests(2, 20000));
  front_.CancelTask(flying);
  release = true;
  // GetErrorInfo gives null once the task no longer exists, which makes it a way to watch for the
  // deletion from outside.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return front_.GetErrorInfo(flying) == nullptr; }))
      << "the reply of a cancelled task deletes it";

  // Between parsing and delivery: the post waits on the main loop.
  const unsigned parsed = Demo("never");
  // WaitUntil is used and not Pump, because running the main loop here would deliver the post
  // before it can be cancelled.
  ASSERT_TRUE(testing_support::WaitUntil([] { return platform::MainLoop::Main().Pending() > 0; }));
  front_.CancelTask(parsed);
  Demo("d2");
  ASSERT_TRUE(Pump([&] { return order_.size() == 2; }));
  EXPECT_EQ(order_, (std::vector<std::string>{"d1:1", "d2:1"}));
  EXPECT_EQ(front_.GetErrorInfo(parsed), nullptr);
  // This counter is shared by the first two cancelled tasks; the third would have added "never" to
  // order_.
  EXPECT_EQ(cancelledCalls, 0);
}

TEST_F(FrontManager, TimeOutIsReportedAsTransportFailure) {
  // The limit of 300 ms is far below the 60000 ms the server waits, so the client gives up first.
  CMeetingMgrDataContainer::GetInstance().SetTimeOutMs(300);
  SetHandler(Path(INTERFACE_QUERY_DEMO), [](const servers::webapi::Request&) {
    servers::webapi::Reply r = servers::webapi::Reply::Json(R"({"resCode":1,"resMessage":"late"})");
    r.misbehave = servers::webapi::Misbehaviour::kSlow;
    r.delayMs = 60000;
    return r;
  });
  RespondErrorInfo err;
  int code = 0;
  int calls = 0;
  front_.QueryDemoRoomInfo([&](unsigned id, const DemoRoomInfo& r) {
    ++calls;
    code = r.nCode;
    if (RespondErrorInfo* e = front_.GetErrorInfo(id)) err = *e;
  });
  ASSERT_TRUE(Pump([&] { return calls == 1; }, 60000));
  EXPECT_EQ(code, -1);
  // 28 is libcurl's code for an operation that timed out.
  EXPECT_EQ(err.curlCode, 28);
  EXPECT_EQ(err.timedOut, 1);
  EXPECT_FALSE(err.errInfo[kTransportErrorKey].empty());
}

// However the reply breaks, the caller gets one callback with -1: neither silence nor a second
// call.
TEST_F(FrontManager, BrokenRepliesGiveCodeMinusOneOnce) {
  struct Case {
    const char* name;
    servers::webapi::Misbehaviour how;
    std::string body;
  };
  // The truncated body is complete JSON with resCode 1 before the server cuts it, so a -1 there
  // shows that the cut was noticed. The last case arrives whole and fails only in parsing.
  const Case cases[] = {
      {"truncated", servers::webapi::Misbehaviour::kTruncated, R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":7,"password":"pw"}})"},
      {"garbage", servers::webapi::Misbehaviour::kGarbage, ""},
      {"closed", servers::webapi::Misbehaviour::kClose, ""},
      {"not JSON", servers::webapi::Misbehaviour::kNone, "<html>oops</html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is captured by value because the handler stays with the server after this pass of
    // the loop.
    SetHandler(Path(INTERFACE_QUERY_DEMO), [c](const servers::webapi::Request&) {
      servers::webapi::Reply r = servers::webapi::Reply::Json(c.body);
      r.misbehave = c.how;
      return r;
    });
    int calls = 0;
    int code = 0;
    front_.QueryDemoRoomInfo([&](unsigned, const DemoRoomInfo& r) {
      ++calls;
      code = r.nCode;
    });
    ASSERT_TRUE(Pump([&] { return calls > 0; }));
    // The fence meets the same broken handler and so fails as well; only its arrival matters, not
    // its code.
    Demo("fence");  // delivered after any second call would have been
    ASSERT_TRUE(Pump([&] { return !order_.empty(); }));
    order_.clear();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code, -1);
  }
}

// The second server's certificate comes from an authority the client does not know, so the
// connection must fail before a request is sent.
TEST_F(FrontManager, UnknownCertificateAuthorityFailsWithTransportResult) {
  servers::webapi::ServerOptions opts;
  opts.cert = servers::webapi::ServerOptions::Cert::kOtherCa;
  servers::webapi::WebApiServer other(opts);
  std::string error;
  ASSERT_TRUE(other.Start(&error)) << error;
  other.Route("GET", "/demo", [](const servers::webapi::Request&) { return servers::webapi::Reply::Json("{}"); });
  const std::string xml = "<root><OauthKey>k</OauthKey><OauthSecret>s</OauthSecret><InterfaceUrl>"
                          "<Url key=\"INTERFACE_QUERY_DEMO\">" + other.BaseUrl() + "/demo</Url></InterfaceUrl>"
                          "<Language/></root>";
  // The fixture's file is overwritten and loaded again, which points the demo request at the
  // second server without a new Init.
  ASSERT_TRUE(testing_support::WriteFile(configPath_, xml));
  ASSERT_TRUE(CMeetingMgrDataContainer::GetInstance().LoadConfig(configPath_));
  RespondErrorInfo err;
  int code = 0;
  int calls = 0;
  front_.QueryDemoRoomInfo([&](unsigned id, const DemoRoomInfo& r) {
    ++calls;
    code = r.nCode;
    if (RespondErrorInfo* e = front_.GetErrorInfo(id)) err = *e;
  });
  ASSERT_TRUE(Pump([&] { return calls == 1; }));
  EXPECT_EQ(code, -1);
  EXPECT_NE(err.curlCode, 0);
  // 403 would mean that a server had answered; the failure has to come from the transport.
  EXPECT_NE(err.curlCode, 403);
  EXPECT_FALSE(err.errInfo[kTransportErrorKey].empty());
  // The count stays at 0 because the TLS handshake ends before the HTTP request is written.
  EXPECT_EQ(other.counters().requests, 0);
}

// A request that fails before it reaches the network takes the same way back as others: a callback
// with -1 and an error record.
TEST_F(FrontManager, ARequestThatCannotBeSentIsDeliveredAsFailed) {
  // No URL for the key in this file: nothing can go out.
  ASSERT_TRUE(testing_support::WriteFile(
      configPath_, "<root><OauthKey>k</OauthKey><OauthSecret>s</OauthSecret><Language/></root>"));
  ASSERT_TRUE(CMeetingMgrDataContainer::GetInstance().LoadConfig(configPath_));
  RespondErrorInfo err;
  // Two requests are made: this one records the delivered code, the next one copies the error
  // record, which can be read only inside its callback.
  Demo("x");
  front_.QueryDemoRoomInfo([&](unsigned id, const DemoRoomInfo&) {
    if (RespondErrorInfo* e = front_.GetErrorInfo(id)) err = *e;
  });
  ASSERT_TRUE(Pump([&] { return order_.size() == 1 && err.curlCode != 0; }));
  EXPECT_EQ(order_[0], "x:-1");
  EXPECT_EQ(err.curlCode, static_cast<int>(webrequest::kResultNotSent));
}

TEST_F(FrontManager, RequestIdsPast65535Complete) {
  // Four requests from 65534 on use the ids 65534 to 65537. Held in 16 bits, the last two would
  // become 0 and 1 and their replies would match no task.
  webrequest::SetNextRequestIdForTesting(65534);
  for (int i = 0; i < 4; ++i) Demo("d" + std::to_string(i));
  ASSERT_TRUE(Pump([&] { return order_.size() == 4; }));
  std::sort(order_.begin(), order_.end());  // replies race each other
  EXPECT_EQ(order_, (std::vector<std::string>{"d0:1", "d1:1", "d2:1", "d3:1"}));
}

// A null callback is allowed, and the task still gets an id, goes out and is freed after its
// reply.
TEST_F(FrontManager, EmptyCallbackStillSendsAndFreesTheTask) {
  const unsigned id = front_.QueryDemoRoomInfo(nullptr);
  ASSERT_NE(id, 0u);
  Demo("other");
  // Delivered (with nothing to call) and destroyed like any other task.
  ASSERT_TRUE(Pump([&] { return order_.size() == 1 && front_.GetErrorInfo(id) == nullptr; }));
  // Two requests reached the server: the one without a callback and "other".
  EXPECT_EQ(server_.CountOf("GET", Path(INTERFACE_QUERY_DEMO)), 2);
}

TEST_F(FrontManager, CallbacksRunOnTheMainLoopOncePerTask) {
  const std::thread::id mainId = std::this_thread::get_id();
  // Calls are counted per task id, so a task delivered twice shows as 2 and cannot hide a missing
  // one.
  std::map<unsigned, int> calls;
  bool offThread = false;
  std::vector<unsigned> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(front_.QueryDemoRoomInfo([&](unsigned id, const DemoRoomInfo&) {
      ++calls[id];
      // Or-ing keeps a single wrong thread visible, even if later callbacks run on the right one.
      offThread |= std::this_thread::get_id() != mainId;
    }));
  }
  // The map's size counts different ids, so this waits until each of the 20 tasks has been
  // delivered at least once; the fence then leaves time for a wrong second delivery.
  ASSERT_TRUE(Pump([&] { return calls.size() == ids.size(); }));
  Demo("fence");
  ASSERT_TRUE(Pump([&] { return order_.size() == 1; }));
  EXPECT_FALSE(offThread);
  for (unsigned id : ids) EXPECT_EQ(calls[id], 1) << id;
}

// Sign-in, refusal, refresh and resend all happen before the log is searched, so the lines of each
// of these steps are covered.
TEST_F(FrontManager, SecretsNeverReachTheLog) {
  ASSERT_TRUE(SignIn());
  oauth_.ExpireAccessTokens();
  UserInfo("a");
  ASSERT_TRUE(Pump([&] { return order_.size() == 1; }));
  RespondTokenInfo token;
  CMeetingMgrDataContainer::GetInstance().GetToken(token);
  // An empty text is found at position 0 of any line, so without this check a missing token would
  // look like a leak.
  ASSERT_FALSE(token.access_token.empty());
  // Shows that the log did record replies; with no lines the loop below would pass without
  // checking anything. It has to come before Take, which empties the log.
  EXPECT_GT(log_.Count("OnCompleteRespond"), 0);
  for (const auto& line : log_.Take()) {
    EXPECT_EQ(line.find(token.access_token), std::string::npos) << line;
    EXPECT_EQ(line.find(token.refresh_token), std::string::npos) << line;
    EXPECT_EQ(line.find("korvana-secret"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace meetingmanager
