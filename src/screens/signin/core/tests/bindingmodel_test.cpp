// The binding screen's model over fake front-service steps and a fake web
// client: the checks before anything starts, the sign-in chain in its order
// (the feature steps off the main thread, the service-platform steps only
// with that feature), the force-login question and its two answers, errors
// ending the chain with their text, then the user information, the saved
// login record and the bind request with the binding values, and the bind
// reply deciding between the success page and staying.
#include "screens/signin/bindingmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bridge/meetingfrontmanager.h"
#include "platform/mainloop.h"
#include "services/frontservice.h"

namespace signin {
namespace {

using platform::reactive::Error;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;

// Upper limit for a wait. A wait ends as soon as its condition holds, so a passing test does not
// spend this time.
constexpr uint32_t kWaitMs = 5000;

// Keeps the main loop turning while it waits. Blocking the thread instead would stop the chain's
// own main-thread work, and the condition could not come true.
bool RunUntil(const std::function<bool()>& pred) { return platform::MainLoop::Main().RunUntil(pred, kWaitMs); }

// Front-service steps that record their calls and end as the test says:
// at once (completed, or failed when an error is set), or later when held.
struct FakeFront {
  // Guards what the step bodies touch, since the feature steps run on a worker while the test
  // reads from the main thread.
  std::mutex mu;
  std::vector<std::string> calls;
  // The thread on which a step was last subscribed, by step name; compared with the main thread's
  // id.
  std::map<std::string, std::thread::id> threads;
  std::map<std::string, SubscriberPtr<Unit>> open;
  std::set<std::string> hold;
  // A held step (the feature steps run on a worker: read under the lock).
  bool IsOpen(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu);
    return open.count(name) == 1;
  }
  // Gives null for a step that has not been reached, so tests first wait for IsOpen or for the
  // call count.
  SubscriberPtr<Unit> Open(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = open.find(name);
    return it == open.end() ? nullptr : it->second;
  }
  // Errors by step name. A name that is both here and in hold fails.
  std::map<std::string, Error> failing;
  // The service-platform sign-ins: their arguments and subscribers.
  std::vector<std::pair<bool, bool>> paasCalls;
  // Kept here as well as by the chain, so a test can ask after a cancel whether the chain has
  // stopped them.
  std::vector<SubscriberPtr<int64_t>> paas;
  // What the unforced sign-in does: 0 completes, 36 sends 36 and stays
  // open, -1 fails with paasError.
  int64_t unforced = 0;
  // The forced one brings the user online: every open sign-in completes.
  bool forcedFails = false;
  Error paasError{"MeetingFrontErrorDomain", 669, "The account is in a meeting.", 0};
  // Read through a closure at the moment of the call, so a test can switch it between two attempts
  // of the same model.
  bool kvp = false;
  bool internet = true;
  std::vector<std::tuple<std::string, std::string, uint64_t, bool>> saved;

  // Returns a copy made under the lock, so a comparison cannot meet a list that the worker is
  // still extending.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  size_t CallCount() { return Calls().size(); }

  // Returns a maker of signals. The call is recorded inside Create, on subscription, so a step
  // that was merely built does not show up in the list.
  std::function<Observable<Unit>()> Step(const std::string& name) {
    return [this, name] {
      return Observable<Unit>::Create([this, name](const SubscriberPtr<Unit>& s) {
        Error error;
        bool fails = false;
        bool held = false;
        {
          // The call is recorded and a held subscriber stored under one lock. A test that sees the
          // new call count therefore also finds the subscriber in open.
          std::lock_guard<std::mutex> lock(mu);
          calls.push_back(name);
          threads[name] = std::this_thread::get_id();
          if (failing.count(name)) {
            fails = true;
            error = failing[name];
          } else if (hold.count(name)) {
            held = true;
            open[name] = s;
          }
        }
        // The outcome is sent after the lock is released. Completing a step can start the next one
        // within the same call, and that step locks mu again; with the lock still held this would
        // deadlock.
        if (fails) {
          s->SendError(error);
        } else if (!held) {
          s->SendCompleted();
        }
      });
    };
  }

  FrontSteps Steps() {
    FrontSteps steps;
    steps.requestEntranceConfig = Step("entrance");
    steps.fetchServerAddr = Step("serverAddr");
    steps.loginWithUserName = [this](const std::string& user, const std::string& password) {
      // The arguments become part of the step's name, so the call list proves what was sent, and a
      // test can hold or fail exactly "login alice s3cret".
      return Step("login " + user + " " + password)();
    };
    steps.fetchLocalFeature = Step("localFeature");
    steps.fetchNetFeature = Step("netFeature");
    steps.fetchRegisterPaasAuthInfo = Step("paasAuth");
    steps.loginPaasWithRegister = [this](bool registered, bool force) {
      return Observable<int64_t>::Create([this, registered, force](const SubscriberPtr<int64_t>& s) {
        {
          std::lock_guard<std::mutex> lock(mu);
          calls.push_back(std::string("paas ") + (registered ? "registered" : "anonymous") +
                          (force ? " forced" : " unforced"));
          paasCalls.emplace_back(registered, force);
          paas.push_back(s);
        }
        // The forced login's own subscriber is already in paas, so the loop below completes it
        // together with the unforced one. This runs outside the lock, because completing may lead
        // to further recorded steps.
        if (force) {
          if (forcedFails) {
            s->SendError(paasError);
            return;
          }
          // The online event reaches every sign-in still subscribed.
          for (auto& p : paas) p->SendCompleted();
        } else if (unforced == 36) {
          // Sends the value and leaves the signal open, so the chain stays in the asking state
          // until a forced login or a cancel.
          s->SendNext(36);
        } else if (unforced == -1) {
          s->SendError(paasError);
        } else {
          s->SendCompleted();
        }
      });
    };
    steps.checkUpdate = [this] {
      std::lock_guard<std::mutex> lock(mu);
      // Recorded as soon as the step is asked for, without waiting for a subscription, so even
      // building it would be noticed.
      calls.push_back("checkUpdate");
      return Observable<UpdateInformation>::Empty();
    };
    steps.isSupportKVPLogin = [this] { return kvp; };
    steps.isEnableInterNet = [this] { return internet; };
    steps.bPublicLogin = [] { return true; };
    steps.meetingStep = [] { return uint64_t{1}; };
    steps.bLoginByURL = [] { return false; };
    steps.clearMark = [] {};
    steps.saveCurrentLogin = [this](const std::string& user, const std::string& password, uint64_t step,
                                    bool onlyWhenZero) { saved.emplace_back(user, password, step, onlyWhenZero); };
    return steps;
  }
};

// Keeps the reply callbacks instead of answering, so the test chooses when a request is answered
// and with what. A new request replaces the callback of the one before.
struct FakeWeb {
  int userInfoQueries = 0;
  BindingWeb::UserInfoReply userInfoReply;
  struct Bind {
    int32_t userId;
    std::string openId;
    int32_t type;
    std::string token;
  };
  std::vector<Bind> binds;
  BindingWeb::BindReply bindReply;
  // The order here is token, open ID, type, whereas bindUser takes the open ID before the token.
  // The distinct texts would show the two being swapped.
  bridge::BindInfoObj values{"token-7f3a", "open-id-91c2", 4};

  BindingWeb Web() {
    BindingWeb web;
    web.queryUserInfo = [this](BindingWeb::UserInfoReply reply) {
      ++userInfoQueries;
      userInfoReply = std::move(reply);
    };
    web.bindUser = [this](int32_t userId, const std::string& openId, int32_t type, const std::string& token,
                          BindingWeb::BindReply reply) {
      binds.push_back({userId, openId, type, token});
      bindReply = std::move(reply);
    };
    web.bindInfo = [this] { return values; };
    return web;
  }
};

// Records what the model asks of its screen, in order.
struct FakeScreen : BindingScreen {
  // One line per request, with a prefix for its kind. "alert" carries a message key and "text" a
  // finished text, so a test can tell the two ways of showing an error apart.
  std::vector<std::string> log;
  void showAlert(const std::string& key) override { log.push_back("alert " + key); }
  void showAlertText(const std::string& text) override { log.push_back("text " + text); }
  void showBusy(const std::string& key) override { log.push_back("busy " + key); }
  void hideBusy() override { log.push_back("hide"); }
  void askForceLogin(const std::string& userId) override { log.push_back("force " + userId); }
  void bindingSucceeded() override { log.push_back("success"); }
  bool Has(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
};

class BindingModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives work queued on the shared main loop by earlier tests a turn before this test's model
    // exists.
    platform::MainLoop::Main().RunOnce();
    BindingSources sources;
    sources.steps = front.Steps();
    sources.web = web.Web();
    sources.postEvent = [this](const std::string& name) { events.push_back(name); };
    model = BindingModel::Create(std::move(sources));
    model->setScreen(&screen);
  }
  void TearDown() override {
    // The model goes first, so that work still waiting on the loop is run while the fakes are
    // there but the model is not.
    model.reset();
    // Work the chain left on the main loop runs against nothing.
    platform::MainLoop::Main().RunFor(10);
  }

  // Binds and waits until the chain reached the user information or ended.
  void BindAndWait(const std::string& user = "alice", const std::string& password = "s3cret") {
    // The wait ends on either outcome: a user information request, or any state other than signing
    // in, such as asking or idle. The request count is not reset here, so a test that binds again
    // after a request has to reset it.
    model->bind(user, password);
    ASSERT_TRUE(RunUntil([&] { return web.userInfoQueries > 0 || model->state() != BindingModel::State::kSigningIn; }));
  }

  FakeFront front;
  FakeWeb web;
  FakeScreen screen;
  std::vector<std::string> events;
  // Declared after the fakes, because its steps point straight at them. TearDown drops it before
  // they are destroyed.
  std::shared_ptr<BindingModel> model;
};

TEST_F(BindingModelTest, RefusalsStartNothing) {
  struct Case {
    const char* name;
    bool internet;
    std::string user, password, alert;
  } cases[] = {
      {"no network", false, "alice", "s3cret", "alert noInternetTip"},
      {"empty user", true, "", "s3cret", "alert UserNameEmptyMsg"},
      {"empty password", true, "alice", "", "alert PasswordEmptyMsg"},
      {"password of 3 units", true, "alice", "abc", "alert pwdLengthTip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    front.internet = c.internet;
    // The cases share one model and screen, so the records are cleared for the exact comparisons
    // below.
    screen.log.clear();
    events.clear();
    model->bind(c.user, c.password);
    // Gives a step that was wrongly started time to appear in the call list before it is checked.
    platform::MainLoop::Main().RunFor(20);
    EXPECT_EQ(screen.log, std::vector<std::string>{c.alert});
    // The tap is counted even when the form is refused.
    EXPECT_EQ(events, std::vector<std::string>{"bind_bind"});
    EXPECT_EQ(front.CallCount(), 0u);
    EXPECT_EQ(model->state(), BindingModel::State::kIdle);
  }
}

TEST_F(BindingModelTest, WithoutThePlatformFeatureTheChainEndsAfterTheFeatureSteps) {
  // Four units are enough here, while the three of "abc" are refused in the test above; together
  // they fix the lower limit at 4.
  BindAndWait("alice", "abcd");
  EXPECT_EQ(events, std::vector<std::string>{"bind_bind"});
  EXPECT_EQ(front.Calls(),
            (std::vector<std::string>{"entrance", "serverAddr", "login alice abcd", "localFeature", "netFeature"}));
  // The feature steps block their thread: never the main one; the others
  // run where the chain is.
  const auto main = std::this_thread::get_id();
  EXPECT_NE(front.threads["localFeature"], main);
  EXPECT_NE(front.threads["netFeature"], main);
  EXPECT_EQ(front.threads["entrance"], main);
  EXPECT_EQ(front.threads["login alice abcd"], main);
  EXPECT_EQ(web.userInfoQueries, 1);
  // The busy sign is already gone although the user information request has not been answered, so
  // the busy phase covers the chain alone.
  EXPECT_EQ(screen.log, (std::vector<std::string>{"busy bind", "hide"}));
  EXPECT_EQ(model->state(), BindingModel::State::kBinding);
}

TEST_F(BindingModelTest, EachStepWaitsForTheOneBefore) {
  front.hold = {"serverAddr", "netFeature"};
  model->bind("alice", "s3cret");
  // Two calls, entrance and serverAddr, is as far as the chain may come while the addresses are
  // held.
  ASSERT_TRUE(RunUntil([&] { return front.CallCount() == 2; }));
  // Extra turns of the loop, so that a step that did not wait would show up as a third call.
  platform::MainLoop::Main().RunFor(20);
  EXPECT_EQ(front.Calls(), (std::vector<std::string>{"entrance", "serverAddr"}));
  front.Open("serverAddr")->SendCompleted();
  // Releasing the addresses allows three more calls: the login, localFeature and the held
  // netFeature, five in all.
  ASSERT_TRUE(RunUntil([&] { return front.CallCount() == 5; }));
  platform::MainLoop::Main().RunFor(20);
  EXPECT_EQ(web.userInfoQueries, 0);
  // The attempt still counts as active while its last step is open.
  EXPECT_TRUE(model->attemptActive());
  front.Open("netFeature")->SendCompleted();
  ASSERT_TRUE(RunUntil([&] { return web.userInfoQueries == 1; }));
}

TEST_F(BindingModelTest, WithThePlatformFeatureItSignsInThere) {
  // The feature adds two calls after netFeature: the authorisation and the unforced platform
  // login.
  front.kvp = true;
  BindAndWait();
  EXPECT_EQ(front.Calls(), (std::vector<std::string>{"entrance", "serverAddr", "login alice s3cret", "localFeature",
                                                     "netFeature", "paasAuth", "paas registered unforced"}));
  EXPECT_EQ(web.userInfoQueries, 1);
  // The ordinary sign-in's update check is no part of a binding.
  for (const std::string& call : front.Calls()) EXPECT_NE(call, "checkUpdate");
}

TEST_F(BindingModelTest, SignedInElsewhereAsksAndTheForcedSignInCompletesThePendingOne) {
  front.kvp = true;
  front.unforced = 36;
  // The wait ends here because the state turns to asking; no user information has been requested
  // yet.
  BindAndWait("bob", "pass1234");
  EXPECT_EQ(model->state(), BindingModel::State::kAskingForceLogin);
  EXPECT_EQ(screen.log, (std::vector<std::string>{"busy bind", "hide", "force bob"}));
  EXPECT_EQ(web.userInfoQueries, 0);

  model->forceLogin();
  // The fake completes both platform logins in one go, and extra loop turns follow so that a
  // second request would have time to appear.
  ASSERT_TRUE(RunUntil([&] { return web.userInfoQueries > 0; }));
  platform::MainLoop::Main().RunFor(20);
  // Each pair is registered, then forced.
  EXPECT_EQ(front.paasCalls, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}}));
  // Both sign-ins completed; the chain ended once.
  EXPECT_EQ(web.userInfoQueries, 1);
  // One "hide" came before the question and the other after the forced login.
  EXPECT_EQ(std::count(screen.log.begin(), screen.log.end(), "hide"), 2);
}

TEST_F(BindingModelTest, CancellingTheForceLoginDisposesEveryStep) {
  front.kvp = true;
  front.unforced = 36;
  BindAndWait();
  ASSERT_EQ(front.paas.size(), 1u);
  // The 36 was a value, not an end, so the unforced login must still be subscribed; otherwise the
  // check after the cancel would prove nothing.
  EXPECT_FALSE(front.paas[0]->Stopped());
  model->cancel();
  EXPECT_TRUE(front.paas[0]->Stopped());
  EXPECT_FALSE(model->attemptActive());
  EXPECT_EQ(model->state(), BindingModel::State::kIdle);
  // An online event after the cancel reaches nobody.
  front.paas[0]->SendCompleted();
  platform::MainLoop::Main().RunFor(20);
  EXPECT_EQ(web.userInfoQueries, 0);
  EXPECT_EQ(screen.log, (std::vector<std::string>{"busy bind", "hide", "force alice"}));
  // A late "continue" does nothing either.
  model->forceLogin();
  EXPECT_EQ(front.paasCalls.size(), 1u);
}

TEST_F(BindingModelTest, LeavingTheScreenDisposesTheStepUnderWay) {
  front.hold = {"login alice s3cret", "netFeature"};
  model->bind("alice", "s3cret");
  ASSERT_TRUE(RunUntil([&] { return front.IsOpen("login alice s3cret"); }));
  auto login = front.Open("login alice s3cret");
  EXPECT_FALSE(login->Stopped());
  // Drops the test's only reference. The login must stop although the test itself still holds the
  // subscriber, which shows that the model's end disposes the chain.
  model.reset();
  EXPECT_TRUE(login->Stopped());
  // The calls are entrance, serverAddr and login; the held netFeature was not reached.
  EXPECT_EQ(front.CallCount(), 3u);
}

TEST_F(BindingModelTest, ANewAttemptStopsTheLastOne) {
  front.kvp = true;
  front.unforced = 36;
  BindAndWait("bob", "pass1234");
  // Copied, so that the first attempt's login can still be examined after the second bind.
  auto first = front.paas[0];
  front.unforced = 0;
  // With the feature off, the second attempt runs to the user information request without another
  // platform login.
  front.kvp = false;
  BindAndWait("carol", "pass5678");
  EXPECT_TRUE(first->Stopped());
  // Just the second attempt asks for the user information; the first one was still waiting for its
  // answer about the forced login.
  EXPECT_EQ(web.userInfoQueries, 1);
  web.userInfoReply(nullptr);
  EXPECT_EQ(web.binds.size(), 0u);
}

TEST_F(BindingModelTest, AnErrorEndsTheChainWithItsText) {
  struct Case {
    const char* name;
    std::string step;
    std::string description;
    bool kvp;
    size_t calls;  // steps called, the failing one included
  } cases[] = {
      {"entrance", "entrance", "No entrance configuration.", false, 1},
      {"server addresses", "serverAddr", "", false, 2},
      {"login", "login alice s3cret", "Wrong user ID or password.", false, 3},
      {"local feature (background)", "localFeature", "", false, 4},
      {"net feature (background)", "netFeature", "The network is abnormal.", false, 5},
      {"platform authorisation", "paasAuth", "Timed out.", true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a fresh front and screen, and the model is declared after both, so it is
    // destroyed before what its steps point at.
    FakeFront f;
    f.kvp = c.kvp;
    f.failing[c.step] = Error{"MeetingFrontErrorDomain", 669, c.description, 0};
    FakeScreen s;
    BindingSources sources;
    sources.steps = f.Steps();
    sources.web = web.Web();
    auto m = BindingModel::Create(std::move(sources));
    m->setScreen(&s);
    m->bind("alice", "s3cret");
    ASSERT_TRUE(RunUntil([&] { return m->state() == BindingModel::State::kIdle; }));
    // The count shows that nothing after the failing step was called. With localFeature failing it
    // is 4: entrance, serverAddr, login and localFeature, so netFeature is not tried.
    EXPECT_EQ(f.CallCount(), c.calls);
    // An error without a description falls back to the general key "errorlogin"; one with a
    // description is shown word for word.
    const std::string shown = c.description.empty() ? "alert errorlogin" : "text " + c.description;
    EXPECT_EQ(s.log, (std::vector<std::string>{"busy bind", "hide", shown}));
    EXPECT_FALSE(m->attemptActive());
  }
  // The web fake is shared by the cases, so this one check covers them all.
  EXPECT_EQ(web.userInfoQueries, 0);
}

TEST_F(BindingModelTest, PlatformSignInFailuresEndTheChain) {
  front.kvp = true;
  front.unforced = -1;
  BindAndWait();
  EXPECT_EQ(screen.log, (std::vector<std::string>{"busy bind", "hide", "text The account is in a meeting."}));

  // The forced sign-in failing ends the attempt as failed too.
  screen.log.clear();
  front.unforced = 36;
  // In this mode the fake fails just the forced login and leaves the unforced one open. The
  // attempt can therefore only end through the forced login's own error.
  front.forcedFails = true;
  BindAndWait("bob", "pass1234");
  model->forceLogin();
  ASSERT_TRUE(RunUntil([&] { return model->state() == BindingModel::State::kIdle; }));
  EXPECT_EQ(screen.log,
            (std::vector<std::string>{"busy bind", "hide", "force bob", "hide", "text The account is in a meeting."}));
  EXPECT_FALSE(model->attemptActive());
  EXPECT_EQ(web.userInfoQueries, 0);
}

TEST_F(BindingModelTest, UserInformationSavesTheRecordAndAsksForTheBinding) {
  BindAndWait("alice", "s3cret");
  bridge::tagUserInfoObj info;
  info.userId = (int64_t{1} << 32) + 1234567;  // only the low 32 bits go out
  info.userName = "alice";
  web.userInfoReply(&info);
  // A binding saves step 0, with the flag set that limits the write to a record still at zero.
  EXPECT_EQ(front.saved,
            (std::vector<std::tuple<std::string, std::string, uint64_t, bool>>{{"alice", "s3cret", 0, true}}));
  ASSERT_EQ(web.binds.size(), 1u);
  // 4294967296 + 1234567 loses its upper half and leaves 1234567.
  EXPECT_EQ(web.binds[0].userId, 1234567);
  EXPECT_EQ(web.binds[0].openId, "open-id-91c2");
  EXPECT_EQ(web.binds[0].type, 4);
  EXPECT_EQ(web.binds[0].token, "token-7f3a");
}

TEST_F(BindingModelTest, NoUserInformationBindsNothing) {
  BindAndWait();
  // No record stands for no network: the alert appears, nothing is saved and the model is ready
  // for another attempt.
  web.userInfoReply(nullptr);
  EXPECT_TRUE(web.binds.empty());
  EXPECT_TRUE(front.saved.empty());
  EXPECT_EQ(screen.log.back(), "alert noInternetTip");
  EXPECT_EQ(model->state(), BindingModel::State::kIdle);
}

TEST_F(BindingModelTest, TheBindReplyDecides) {
  struct Case {
    const char* name;
    bool reply;
    // Code 1 alone means bound in these cases; -1, 0 and 40012 keep the user on the screen, with a
    // text if the reply brings one.
    int64_t code;
    std::string message;
    std::vector<std::string> tail;  // what the screen is asked after the reply
  } cases[] = {
      {"bound", true, 1, "", {"hide", "success"}},
      {"unreadable reply stays silently", true, -1, "", {"hide"}},
      {"refused by the server stays with its text",
       true,
       40012,
       "Already bound to another account.",
       {"hide", "text Already bound to another account."}},
      {"refused without a text stays", true, 0, "", {"hide"}},
      {"no network", false, 0, "", {"hide", "alert noInternetTip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, the wait in BindAndWait would be satisfied at once by the request of the
    // case before.
    web.userInfoQueries = 0;
    BindAndWait();
    bridge::tagUserInfoObj info;
    info.userId = 77;
    web.userInfoReply(&info);
    // Shows that the user information really led to a new bind request, since the callback is
    // cleared at the end of each case.
    ASSERT_TRUE(web.bindReply);
    // Drops the lines of the sign-in, so the log holds just what the reply causes.
    screen.log.clear();
    bridge::tagRespondInfoObj reply;
    reply.nCode = c.code;
    reply.strMessage = c.message;
    web.bindReply(c.reply ? &reply : nullptr);
    EXPECT_EQ(screen.log, c.tail);
    EXPECT_EQ(model->state(), BindingModel::State::kIdle);
    web.bindReply = nullptr;
  }
}

TEST_F(BindingModelTest, PagesEventsAndTheResetPasswordPage) {
  model->didAppear();
  const std::string url = model->forgetPassword();
  EXPECT_EQ(events, (std::vector<std::string>{"bind_load", "bind_forget"}));
  // rfind with position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
  EXPECT_NE(url.find("/mobileWeb/reset-password.html"), std::string::npos) << url;
}

}  // namespace
}  // namespace signin

namespace signin {
namespace {

// The web client's side: without a network connection both requests answer
// at once with no record, which the model takes for no network; the binding
// values are the front service's; once the client and the service are gone,
// nothing is asked and the values read empty.
TEST(BindingWebTest, OverTheWebClientAndTheFrontService) {
  // Installed for the whole process, which is why the test takes it out again at its end.
  auto services = std::make_shared<bridge::StandInWebClientServices>();
  services->internet = false;
  bridge::SetWebClientServices(services);
  auto manager = bridge::MeetingFrontManager::create();
  auto service = services::MeetingFrontService::Create();
  service->bindInfo = bridge::BindInfoObj{"token-5", "open-5", 3};
  BindingWeb web = FrontManagerBindingWeb(manager, service);

  int userInfoReplies = 0, bindReplies = 0;
  web.queryUserInfo([&](const bridge::tagUserInfoObj* info) {
    ++userInfoReplies;
    EXPECT_EQ(info, nullptr);
  });
  web.bindUser(5, "open-5", 3, "token-5", [&](const bridge::tagRespondInfoObj* reply) {
    ++bindReplies;
    EXPECT_EQ(reply, nullptr);
  });
  // Checked without turning the main loop, so the replies must have come within the calls
  // themselves.
  EXPECT_EQ(userInfoReplies, 1);
  EXPECT_EQ(bindReplies, 1);
  const bridge::BindInfoObj values = web.bindInfo();
  EXPECT_EQ(values.bindingOpenId, "open-5");
  EXPECT_EQ(values.bindingToken, "token-5");
  EXPECT_EQ(values.type, 3u);

  // These are the test's own references. If the web object kept the client or the service alive,
  // the calls below would still be answered and the counts would rise to 2.
  manager.reset();
  service.reset();
  web.queryUserInfo([&](const bridge::tagUserInfoObj*) { ++userInfoReplies; });
  web.bindUser(5, "", 0, "", [&](const bridge::tagRespondInfoObj*) { ++bindReplies; });
  // The counts stay at 1: with the client gone the callbacks are not called, unlike the case
  // without a network, where they are called with null.
  EXPECT_EQ(userInfoReplies, 1);
  EXPECT_EQ(bindReplies, 1);
  EXPECT_EQ(web.bindInfo().bindingOpenId, "");
  bridge::SetWebClientServices(nullptr);
}

}  // namespace
}  // namespace signin
