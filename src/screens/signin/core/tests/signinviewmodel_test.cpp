// The sign-in view model over fake front-service steps: the checks that
// stop a sign-in before any request, the chain's order and threads (the
// feature queries and the update check on a worker, the platform branch
// read once the network features are in), the platform's 36 and the forced
// login, the update-check results (no new version completes, a new one
// waits for the screen), cancelling (every step disposed, a late reply
// ignored, no result left), failures (passed on unchanged, the marks
// cleared), the secondary commands, the automatic sign-in on appearance and
// the first screen's routing.
#include "screens/signin/signinviewmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/mainloop.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"
#include "testing/temphome.h"

namespace {

using platform::reactive::Error;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;
using signin::FrontSteps;
using signin::SignInHooks;
using signin::SignInViewModel;
using signin::UpdateInformation;

// What happened, in order, from any thread.
struct Journal {
  // Guards entries: worker steps add to the list while the test thread reads it.
  std::mutex mu;
  std::vector<std::string> entries;
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> g(mu);
    entries.push_back(entry);
  }
  // Returns a copy made under the lock, so a test can search or edit the list while workers go on
  // adding to it.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(mu);
    return entries;
  }
  // Searches the copy from Get(), which takes the lock itself. Calling this with mu already held
  // would lock a non-recursive mutex twice.
  bool Has(const std::string& entry) {
    auto all = Get();
    return std::find(all.begin(), all.end(), entry) != all.end();
  }
};

// One step of the chain: records its subscription (name and thread) and
// its disposal, and is ended by the test.
template <typename T>
class FakeStep {
 public:
  // The state is shared with the closures made by Signal(), so a subscription or a cleanup that
  // runs late still finds it.
  FakeStep(std::string name, std::shared_ptr<Journal> journal)
      : state_(std::make_shared<State>()), name_(std::move(name)), journal_(std::move(journal)) {}

  // Building the signal records nothing; the count, the thread and the journal entry come with a
  // subscription. The closure captures copies instead of this, because it may run on a worker
  // thread.
  Observable<T> Signal() {
    auto st = state_;
    auto journal = journal_;
    const std::string name = name_;
    return Observable<T>::Create([st, journal, name](const SubscriberPtr<T>& s) {
      {
        std::lock_guard<std::mutex> g(st->mu);
        // A new subscription replaces the one before, so Next(), Complete() and Fail() act on the
        // latest run, while the count goes on rising over the whole test.
        st->subscriber = s;
        st->thread = std::this_thread::get_id();
        ++st->subscriptions;
      }
      journal->Add(name);
      // The counter is atomic and needs no lock, so the cleanup can run on whichever thread ends
      // the subscription.
      s->AddCleanup(platform::reactive::Disposable([st] { ++st->ended; }));
    });
  }
  int subscriptions() {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->subscriptions;
  }
  // Subscriptions that ended (by a terminal event or a disposal).
  int ended() const { return state_->ended.load(); }
  std::thread::id thread() {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->thread;
  }
  // The three senders run on the caller's thread, here the test's, whatever thread the step was
  // subscribed on. Nothing is stored to send to before the first subscription, so a test first
  // checks or waits for subscriptions().
  void Next(const T& v) { Current()->SendNext(v); }
  void Complete() { Current()->SendCompleted(); }
  void Fail(const Error& e) { Current()->SendError(e); }

 private:
  struct State {
    std::mutex mu;
    SubscriberPtr<T> subscriber;
    std::thread::id thread;
    int subscriptions = 0;
    std::atomic<int> ended{0};
  };
  // Takes the subscriber out under the lock and lets go before anything is sent. Sending can run
  // the next part of the chain within the same call, and a new subscription to this step would
  // then need the same mutex.
  SubscriberPtr<T> Current() {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->subscriber;
  }
  std::shared_ptr<State> state_;
  std::string name_;
  std::shared_ptr<Journal> journal_;
};

// This domain differs from the "QvDefaultErrorDomain" of the view model's own checks, so a
// comparison tells a passed-on failure from one made locally.
Error FrontError(int64_t code, const std::string& text) { return Error{"MeetingFrontErrorDomain", code, text, 0}; }

// Holds the same keys as NewVersion(), with "hasNewVersion" at "0". Sending it as the result lets
// a sign-in finish.
UpdateInformation NoUpdate() {
  return {{"newVersion", ""},      {"desc", ""},           {"flag", "0"},
          {"optionalUpdate", "0"}, {"hasNewVersion", "0"}, {"updateUrl", ""}};
}
// With "hasNewVersion" at "1" the run stays open until a result without a new version is sent.
UpdateInformation NewVersion() {
  return {{"newVersion", "9.1"},   {"desc", "Faster"},     {"flag", "0"},
          {"optionalUpdate", "1"}, {"hasNewVersion", "1"}, {"updateUrl", "https://dl.example.org/"}};
}

std::chrono::system_clock::time_point LocalDate(int year, int month, int day) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0: 2 March 2026 becomes tm_year 126, tm_mon 2,
  // tm_mday 2.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  // Noon keeps the time well away from midnight, so a shift of an hour can't change the date.
  t.tm_hour = 12;
  // A negative value makes mktime work out for itself whether daylight saving time applies on that
  // date.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Joins the view model to the fakes. The lambdas read the fields below when they are called, so a
// test can change internet, kvp or today after SetUp() and the next call sees it. GoogleTest
// builds a new fixture for each test, so no counter carries over.
class SignInViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mainThread = std::this_thread::get_id();
    steps.requestEntranceConfig = [this] { return entrance.Signal(); };
    steps.fetchServerAddr = [this] { return serverAddr.Signal(); };
    steps.loginWithUserName = [this](const std::string& user, const std::string& pwd) {
      // Written when the step is asked for; the fake adds its own "login" when it is subscribed.
      // Order() drops this first entry so that the step appears once.
      journal->Add("login(" + user + ")");
      ++loginRequests;
      (void)pwd;
      return login.Signal();
    };
    steps.fetchLocalFeature = [this] { return localFeature.Signal(); };
    steps.fetchNetFeature = [this] { return netFeature.Signal(); };
    steps.fetchRegisterPaasAuthInfo = [this] { return paasAuth.Signal(); };
    // The flags go into the journal as digits: registered and not forced gives "paas(1,0)". A
    // forced login has a fake of its own, because the ordinary one is still open when it starts.
    steps.loginPaasWithRegister = [this](bool registered, bool force) {
      journal->Add(std::string("paas(") + (registered ? "1" : "0") + "," + (force ? "1" : "0") + ")");
      return force ? forcePaas.Signal() : paas.Signal();
    };
    steps.checkUpdate = [this] { return update.Signal(); };
    steps.bPublicLogin = [this] { return isPublic; };
    steps.isSupportKVPLogin = [this] {
      // Keeps the thread that asked, so the chain test can check that the question came from the
      // main thread.
      kvpThread = std::this_thread::get_id();
      journal->Add("isSupportKVPLogin");
      return kvp;
    };
    steps.isEnableInterNet = [this] { return internet; };
    steps.meetingStep = [this] { return meetingStep; };
    steps.bLoginByURL = [this] { return byUrl; };
    steps.lastUserName = [this] { return savedUser; };
    steps.lastPwd = [this] { return savedPwd; };
    steps.loginWithUnRegister = [this] { return anonymous; };
    // Besides counting, this sets the step back to 0, as seen by the next call of meetingStep. A
    // test that starts with step 1 can therefore see the mark go.
    steps.clearMark = [this] {
      ++clearMarks;
      meetingStep = 0;
    };
    // Keeps the arguments for the test and also changes the saved user, which is how "alice" can
    // be read back through lastUserName after a run. The step is just recorded; meetingStep stays
    // as it is.
    steps.saveCurrentLogin = [this](const std::string& u, const std::string& p, uint64_t step, bool onlyWhenZero) {
      saved.emplace_back(u, p, step, onlyWhenZero);
      savedUser = u;
      savedPwd = p;
    };
    hooks.postEvent = [this](const std::string& e) { events.push_back(e); };
    hooks.openRoute = [this](const std::string& path) {
      routes.push_back(path);
      return true;
    };
    hooks.pushRegister = [this] { events.push_back("(push register)"); };
    hooks.pushWebPage = [this](const std::string& url) { events.push_back("(web " + url + ")"); };
    // Puts both arguments into one entry: style 1 with prefix "before_login" reads "(settings 1
    // before_login)".
    hooks.pushSettings = [this](int style, const std::string& prefix) {
      events.push_back("(settings " + std::to_string(style) + " " + prefix + ")");
    };
    hooks.showHome = [this] { ++homeShown; };
    hooks.stopBusyHUD = [this](bool animated) { events.push_back(animated ? "(stop busy animated)" : "(stop busy)"); };
    hooks.handleURLLoginParam = [this] { events.push_back("(url parameters)"); };
    today = LocalDate(2026, 3, 2);
    // The steps and hooks have to be filled before this call, which hands them over. The clock is
    // a lambda over today, so a later change of the date reaches this same view model.
    vm = SignInViewModel::Create<SignInViewModel>(steps, hooks, [this] { return today; });
    // Collects errors from the forced login as well as from the ordinary one; the tests of both
    // look in this list.
    errorSub = vm->errors()->Subscribe([this](const Error& e) { errors.push_back(e); });
    valueSub = vm->loginCommand().values().Subscribe([this](const int64_t& v) { values.push_back(v); });
  }
  void TearDown() override {
    // The subscriptions go first, since their callbacks write into the fixture. The fields are
    // still alive during the drain at the end, because the fixture is destroyed after TearDown().
    valueSub.Dispose();
    errorSub.Dispose();
    vm.reset();
    // Closures a worker posted after the end of a test run before the next.
    platform::MainLoop::Main().RunFor(20);
  }

  // Turns the main loop while waiting, so that work posted from workers gets to run on this
  // thread. The number is a limit and not a delay; false means the condition was not met in time.
  bool RunUntil(const std::function<bool()>& pred) { return platform::MainLoop::Main().RunUntil(pred, 10000); }
  // Used before checks that something did not happen: it gives a wrong event the time to show up.
  void Settle() { platform::MainLoop::Main().RunFor(30); }

  // The defaults pass the form checks: "secret" has six characters, where three are refused and
  // four accepted.
  void Fill(const std::string& user = "alice", const std::string& pwd = "secret") {
    vm->userID.Set(user);
    vm->password.Set(pwd);
  }
  // Starts a sign-in and takes it through the steps before the platform
  // branch.
  void RunToNetFeature() {
    // The ASSERT macros return without a value, so this helper has to be void. A failure in it
    // leaves the helper and not the calling test.
    Fill();
    ASSERT_TRUE(vm->loginCommand().execute());
    ASSERT_TRUE(RunUntil([&] { return entrance.subscriptions() == 1; }));
    // Completing the entrance subscribes the next step within this same call, so the count can be
    // checked at once. The steps that start on a worker need RunUntil() instead.
    entrance.Complete();
    ASSERT_EQ(serverAddr.subscriptions(), 1);
    serverAddr.Complete();
    ASSERT_EQ(login.subscriptions(), 1);
    // The local features start on a thread of their own: the steps after
    // this one find them started (a busy machine may start them late).
    ASSERT_TRUE(RunUntil([&] { return localFeature.subscriptions() == 1; }));
    login.Complete();
    ASSERT_TRUE(RunUntil([&] { return netFeature.subscriptions() == 1; }));
  }
  std::vector<std::string> Order() {
    auto all = journal->Get();
    // The test is for the prefix with its parenthesis: "login(alice)" goes, while "login" and
    // "paas(1,0)" stay.
    all.erase(std::remove_if(all.begin(), all.end(), [](const std::string& e) { return e.rfind("login(", 0) == 0; }),
              all.end());
    return all;
  }

  // Has to be declared before the fakes: members are initialized in the order of declaration, and
  // each fake takes this pointer.
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  FakeStep<Unit> entrance{"entrance", journal};
  FakeStep<Unit> serverAddr{"serverAddr", journal};
  FakeStep<Unit> login{"login", journal};
  FakeStep<Unit> localFeature{"localFeature", journal};
  FakeStep<Unit> netFeature{"netFeature", journal};
  FakeStep<Unit> paasAuth{"paasAuth", journal};
  FakeStep<int64_t> paas{"paasLogin", journal};
  FakeStep<int64_t> forcePaas{"forcePaasLogin", journal};
  FakeStep<UpdateInformation> update{"update", journal};

  // The default set-up is a public server with the platform login switched on, a network and no
  // pending step; a test changes just what it is about.
  bool isPublic = true;
  bool kvp = true;
  bool internet = true;
  uint64_t meetingStep = 0;
  bool byUrl = false;
  bool anonymous = false;
  std::string savedUser, savedPwd;
  int clearMarks = 0;
  int homeShown = 0;
  int loginRequests = 0;
  std::thread::id mainThread;
  std::thread::id kvpThread;
  std::chrono::system_clock::time_point today;
  std::vector<std::tuple<std::string, std::string, uint64_t, bool>> saved;
  std::vector<std::string> events;
  std::vector<std::string> routes;
  std::vector<Error> errors;
  std::vector<int64_t> values;

  // Members are destroyed in reverse order, so the steps, the hooks and the view model go before
  // the fakes and fields their lambdas use.
  FrontSteps steps;
  SignInHooks hooks;
  std::shared_ptr<SignInViewModel> vm;
  platform::reactive::Disposable errorSub, valueSub;
};

// Most rows break one rule; the first breaks several (no network, empty fields, a date in 2016)
// and must still give the network message, which fixes that check as the first. The blank entries
// "   " and " \n" must count as empty. "abc" is too short, while "abcd" passes the length check
// and gets as far as the date check.
TEST_F(SignInViewModelTest, ChecksStopTheSignInBeforeAnyRequest) {
  struct Case {
    bool internet;
    std::string user, password;
    int year;
    const char* key;
  } cases[] = {
      {false, "", "", 2016, "noInternetTip"},
      {true, "   ", "secret", 2026, "UserNameEmptyMsg"},
      {true, "alice", " \n", 2026, "PasswordEmptyMsg"},
      {true, "alice", "abc", 2026, "pwdLengthTip"},
      {true, "alice", "abcd", 2016, "HTTPSInvalidError"},
  };
  for (const Case& c : cases) {
    internet = c.internet;
    today = LocalDate(c.year, 6, 1);
    Fill(c.user, c.password);
    errors.clear();
    // The counter runs on over the rows, so each row is compared with the value it started from.
    const int marks = clearMarks;
    ASSERT_TRUE(vm->loginCommand().execute());
    ASSERT_TRUE(RunUntil([&] { return !vm->loginCommand().isExecuting(); })) << c.key;
    ASSERT_EQ(errors.size(), 1u) << c.key;
    EXPECT_EQ(errors[0].description, shell::LocalizedStrings::CommonString(c.key));
    EXPECT_EQ(errors[0].domain, "QvDefaultErrorDomain");
    // The -1 stands for a missing message type, so that an error without one fails here instead of
    // passing as 0.
    EXPECT_EQ(errors[0].messageType.value_or(-1), 0);
    EXPECT_EQ(clearMarks, marks + 1) << c.key;
  }
  EXPECT_EQ(loginRequests, 0);
  EXPECT_EQ(entrance.subscriptions(), 0);
  // Each tap is counted, checked or not.
  EXPECT_EQ(std::count(events.begin(), events.end(), "login_login"), 5);
}

// Ends the steps one at a time and checks after each that the next has started and the one after
// has not. It then compares the threads, the whole order and what a finished run leaves behind.
TEST_F(SignInViewModelTest, ChainRunsInOrderWithTheBlockingStepsOnAWorker) {
  Fill();
  ASSERT_TRUE(vm->loginCommand().execute());
  // The work starts on a later turn of the main loop.
  EXPECT_EQ(entrance.subscriptions(), 0);
  EXPECT_TRUE(vm->loginCommand().isExecuting());
  ASSERT_TRUE(RunUntil([&] { return entrance.subscriptions() == 1; }));
  EXPECT_EQ(serverAddr.subscriptions(), 0);
  entrance.Complete();
  ASSERT_EQ(serverAddr.subscriptions(), 1);
  EXPECT_EQ(login.subscriptions(), 0);
  serverAddr.Complete();
  EXPECT_EQ(login.subscriptions(), 1);
  ASSERT_TRUE(RunUntil([&] { return localFeature.subscriptions() == 1; }));
  // The local features are already subscribed here, so this shows that the network features wait
  // for the login.
  EXPECT_EQ(netFeature.subscriptions(), 0);
  login.Complete();
  ASSERT_TRUE(RunUntil([&] { return netFeature.subscriptions() == 1; }));
  Settle();
  // The switch is asked only once the network features are in.
  EXPECT_FALSE(journal->Has("isSupportKVPLogin"));
  netFeature.Complete();
  ASSERT_TRUE(RunUntil([&] { return paasAuth.subscriptions() == 1; }));
  EXPECT_EQ(kvpThread, mainThread);
  paasAuth.Complete();
  ASSERT_EQ(paas.subscriptions(), 1);
  EXPECT_EQ(update.subscriptions(), 0);
  // Completion alone moves the chain on; no value has to come first. A value such as 36 goes out
  // through the command and leaves the run open.
  paas.Complete();
  ASSERT_TRUE(RunUntil([&] { return update.subscriptions() == 1; }));

  // The local features are never waited for: still open.
  EXPECT_EQ(localFeature.ended(), 0);
  EXPECT_NE(localFeature.thread(), mainThread);
  EXPECT_NE(netFeature.thread(), mainThread);
  EXPECT_NE(update.thread(), mainThread);
  EXPECT_EQ(entrance.thread(), mainThread);
  EXPECT_EQ(login.thread(), mainThread);
  EXPECT_EQ(paas.thread(), mainThread);
  const std::vector<std::string> local = {"entrance",          "serverAddr", "login",     "localFeature", "netFeature",
                                          "isSupportKVPLogin", "paasAuth",   "paas(1,0)", "paasLogin",    "update"};
  std::vector<std::string> order = Order();
  // The local features start beside the login, on a worker: either order.
  auto it = std::find(order.begin(), order.end(), "localFeature");
  ASSERT_NE(it, order.end());
  // Its place varies from run to run, so the entry is taken out of both lists and the rest
  // compared exactly. The check above makes sure it was found, as erasing end() is undefined.
  order.erase(it);
  std::vector<std::string> expected = local;
  expected.erase(std::find(expected.begin(), expected.end(), "localFeature"));
  EXPECT_EQ(order, expected);

  update.Next(NoUpdate());
  update.Complete();
  ASSERT_TRUE(RunUntil([&] { return !vm->loginCommand().isExecuting(); }));
  EXPECT_EQ(homeShown, 1);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(saved.size(), 1u);
  // An ordinary sign-in saves step 1 with the "only when zero" flag set; one started by URL saves
  // step 0.
  EXPECT_EQ(saved[0], std::make_tuple(std::string("alice"), std::string("secret"), uint64_t(1), true));
  EXPECT_EQ(events, (std::vector<std::string>{"login_login", "login_ok"}));
  EXPECT_EQ(clearMarks, 0);
  // A finished run leaves no result behind and ends what it started.
  EXPECT_FALSE(vm->onUpdateInfo().Value().has_value());
  // The test never ended this step, so the count of 1 can only come from the run disposing it.
  EXPECT_EQ(localFeature.ended(), 1);
  EXPECT_EQ(vm->savedUserName.Get(), "alice");
}

TEST_F(SignInViewModelTest, WithoutThePlatformLoginTheUpdateCheckFollowsTheNetworkFeatures) {
  kvp = false;
  RunToNetFeature();
  netFeature.Complete();
  ASSERT_TRUE(RunUntil([&] { return update.subscriptions() == 1; }));
  EXPECT_EQ(paasAuth.subscriptions(), 0);
  EXPECT_EQ(paas.subscriptions(), 0);
  // The result alone finishes the run; the check itself is not completed here.
  update.Next(NoUpdate());
  ASSERT_TRUE(RunUntil([&] { return !vm->loginCommand().isExecuting(); }));
  EXPECT_EQ(homeShown, 1);
}

TEST_F(SignInViewModelTest, SignedInElsewhereSends36ThenTheForcedLoginCompletesTheRun) {
  RunToNetFeature();
  netFeature.Complete();
  ASSERT_TRUE(RunUntil([&] { return paasAuth.subscriptions() == 1; }));
  paasAuth.Complete();
  // The value reaches the screen through the command's values. It is neither an error nor the end
  // of the platform login, so the run stays open and the update check has not started.
  paas.Next(36);
  ASSERT_TRUE(RunUntil([&] { return !values.empty(); }));
  EXPECT_EQ(values, std::vector<int64_t>{36});
  EXPECT_TRUE(vm->loginCommand().isExecuting());
  EXPECT_EQ(update.subscriptions(), 0);

  // The forced login is a command of its own and can run while the ordinary one is still
  // executing.
  ASSERT_TRUE(vm->forceLoginCommand().execute());
  ASSERT_TRUE(RunUntil([&] { return forcePaas.subscriptions() == 1; }));
  EXPECT_TRUE(journal->Has("paas(1,1)"));
  // The platform's online notification completes both logins.
  forcePaas.Complete();
  paas.Complete();
  ASSERT_TRUE(RunUntil([&] { return update.subscriptions() == 1; }));
  update.Next(NoUpdate());
  ASSERT_TRUE(RunUntil([&] { return !vm->loginCommand().isExecuting(); }));
  EXPECT_FALSE(vm->forceLoginCommand().isExecuting());
  EXPECT_EQ(homeShown, 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(SignInViewModelTest, ANewVersionWaitsUntilTheScreenSendsTheResultBack) {
  kvp = false;
  RunToNetFeature();
  netFeature.Complete();
  ASSERT_TRUE(RunUntil([&] { return update.subscriptions() == 1; }));
  // The check both sends its result and completes, yet the run must stay open: it waits for a
  // result without a new version, not for the end of the check.
  update.Next(NewVersion());
  update.Complete();
  ASSERT_TRUE(RunUntil([&] { return vm->onUpdateInfo().Value().has_value(); }));
  Settle();
  EXPECT_TRUE(vm->loginCommand().isExecuting());
  EXPECT_EQ(homeShown, 0);
  EXPECT_EQ(vm->onUpdateInfo().Value()->at("newVersion"), "9.1");
  // "Later": the same result without the new version.
  vm->onUpdateInfo().OnNext(signin::WithoutNewVersion(NewVersion()));
  ASSERT_TRUE(RunUntil([&] { return !vm->loginCommand().isExecuting(); }));
  EXPECT_EQ(homeShown, 1);
}

TEST_F(SignInViewModelTest, AnEarlierRunsResultDoesNotCompleteTheNext) {
  // A result left from before (never nil at the start otherwise).
  vm->onUpdateInfo().OnNext(NoUpdate());
  Fill();
  ASSERT_TRUE(vm->loginCommand().execute());
  ASSERT_TRUE(RunUntil([&] { return entrance.subscriptions() == 1; }));
  // Had the old result survived the start, it would have said "no new version" and could have
  // ended this run early. The loop is given time for that before the checks.
  Settle();
  EXPECT_TRUE(vm->loginCommand().isExecuting());
  EXPECT_EQ(homeShown, 0);
  EXPECT_FALSE(vm->onUpdateInfo().Value().has_value());
}

TEST_F(SignInViewModelTest, ASecondExecutionIsRefusedWhileOneRuns) {
  RunToNetFeature();
  // The refusal shows in the return value. A refused tap is not counted either: "login_login"
  // stays at one.
  EXPECT_FALSE(vm->loginCommand().execute());
  Settle();
  EXPECT_EQ(entrance.subscriptions(), 1);
  EXPECT_EQ(loginRequests, 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "login_login"), 1);
  // The running chain goes on.
  netFeature.Complete();
  ASSERT_TRUE(RunUntil([&] { return paasAuth.subscriptions() == 1; }));
}

TEST_F(SignInViewModelTest, CancelDisposesEveryStepAndIgnoresLateReplies) {
  RunToNetFeature();
  int completions = 0;
  // Subscribed after the start, so it counts just the end of the run that the cancel causes.
  auto sub = vm->loginCommand().completions().Subscribe([&](const Unit&) { ++completions; });
  ASSERT_TRUE(vm->cancelLogin().execute());
  // Cut off at once.
  EXPECT_FALSE(vm->loginCommand().isExecuting());
  EXPECT_EQ(completions, 1);
  // The command stops within the cancel call, but the marks are cleared and the worker steps
  // disposed later, so those are waited for.
  ASSERT_TRUE(RunUntil([&] { return clearMarks == 1; }));
  ASSERT_TRUE(RunUntil([&] { return netFeature.ended() == 1 && localFeature.ended() == 1; }));
  // These three had already ended by completing. A count still at 1 shows that the cancel did not
  // run their cleanup again.
  EXPECT_EQ(entrance.ended(), 1);
  EXPECT_EQ(serverAddr.ended(), 1);
  EXPECT_EQ(login.ended(), 1);
  EXPECT_FALSE(vm->onUpdateInfo().Value().has_value());

  // A late reply of the network features reaches nothing.
  netFeature.Complete();
  Settle();
  EXPECT_FALSE(journal->Has("isSupportKVPLogin"));
  EXPECT_EQ(paasAuth.subscriptions(), 0);
  EXPECT_EQ(update.subscriptions(), 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(homeShown, 0);
}

TEST_F(SignInViewModelTest, CancelDuringTheUpdateCheckLeavesNoResult) {
  kvp = false;
  RunToNetFeature();
  netFeature.Complete();
  ASSERT_TRUE(RunUntil([&] { return update.subscriptions() == 1; }));
  update.Next(NewVersion());
  // The cancel has to come after the result was published; otherwise the empty value checked below
  // would prove nothing.
  ASSERT_TRUE(RunUntil([&] { return vm->onUpdateInfo().Value().has_value(); }));
  ASSERT_TRUE(vm->cancelLogin().execute());
  ASSERT_TRUE(RunUntil([&] { return update.ended() == 1; }));
  EXPECT_FALSE(vm->onUpdateInfo().Value().has_value());
  // A late result of the disposed check is dropped.
  update.Next(NoUpdate());
  Settle();
  EXPECT_FALSE(vm->onUpdateInfo().Value().has_value());
  EXPECT_EQ(homeShown, 0);
  EXPECT_FALSE(vm->loginCommand().isExecuting());
}

// The values follow the order of the chain and start at 0, which the test uses to make a different
// error for each step. The entrance is left out because its failure ends the run on a public
// server only; it has a test of its own.
enum FailingStep { kServerAddr, kLogin, kNetFeature, kPaasAuth, kPaasLogin };

// The fixture already derives from ::testing::Test, so just the parameter interface is added.
// TestWithParam would bring in a second Test base.
class SignInStepFailureTest : public SignInViewModelTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(SignInStepFailureTest, EndsTheRunWithItsErrorAndClearsTheMarks) {
  const FailingStep where = GetParam();
  {
    // A pending step is set so that the clearing can be seen: it has to be back at 0 after the
    // failure.
    meetingStep = 1;
    // Each step gets its own code and text: kNetFeature is 2, so its error is 669 with "failure
    // 2".
    const Error error = FrontError(667 + where, "failure " + std::to_string(where));
    Fill();
    ASSERT_TRUE(vm->loginCommand().execute());
    ASSERT_TRUE(RunUntil([&] { return entrance.subscriptions() == 1; }));
    entrance.Complete();
    // Each level completes the steps before the chosen one, fails that one and stops, so no later
    // fake is touched without a subscriber.
    if (where == kServerAddr) {
      serverAddr.Fail(error);
    } else {
      serverAddr.Complete();
      if (where == kLogin) {
        login.Fail(error);
      } else {
        login.Complete();
        ASSERT_TRUE(RunUntil([&] { return netFeature.subscriptions() == 1; }));
        if (where == kNetFeature) {
          netFeature.Fail(error);
        } else {
          netFeature.Complete();
          ASSERT_TRUE(RunUntil([&] { return paasAuth.subscriptions() == 1; }));
          if (where == kPaasAuth) {
            paasAuth.Fail(error);
          } else {
            paasAuth.Complete();
            paas.Fail(error);
          }
        }
      }
    }
    ASSERT_TRUE(RunUntil([&] { return !vm->loginCommand().isExecuting(); })) << where;
    ASSERT_EQ(errors.size(), 1u) << where;
    // The whole error is compared, so a changed domain, code or text would show.
    EXPECT_EQ(errors[0], error) << where;
    EXPECT_EQ(clearMarks, 1) << where;
    EXPECT_EQ(meetingStep, 0u);
    EXPECT_EQ(update.subscriptions(), 0) << where;
    EXPECT_EQ(homeShown, 0) << where;
    EXPECT_FALSE(vm->onUpdateInfo().Value().has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SignInStepFailureTest,
                         ::testing::Values(kServerAddr, kLogin, kNetFeature, kPaasAuth, kPaasLogin));

TEST_F(SignInViewModelTest, EntranceFailureEndsThePublicSignInOnly) {
  const Error error = FrontError(666, "no entrance");
  Fill();
  ASSERT_TRUE(vm->loginCommand().execute());
  ASSERT_TRUE(RunUntil([&] { return entrance.subscriptions() == 1; }));
  entrance.Fail(error);
  ASSERT_TRUE(RunUntil([&] { return !vm->loginCommand().isExecuting(); }));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], error);
  EXPECT_EQ(serverAddr.subscriptions(), 0);

  // On a private server the chain goes on.
  isPublic = false;
  errors.clear();
  // The same view model runs again, so the entrance count goes to 2, and the second Fail() reaches
  // the new subscription.
  ASSERT_TRUE(vm->loginCommand().execute());
  ASSERT_TRUE(RunUntil([&] { return entrance.subscriptions() == 2; }));
  entrance.Fail(error);
  // The failure moves the chain on within the call, just as a completion does, so nothing is
  // waited for.
  EXPECT_EQ(serverAddr.subscriptions(), 1);
  EXPECT_TRUE(vm->loginCommand().isExecuting());
  EXPECT_TRUE(errors.empty());
}

TEST_F(SignInViewModelTest, ForcedLoginFailureClearsTheMarks) {
  // Runs with an empty form and no sign-in in progress: the forced login starts on its own and
  // does not go through the form checks.
  ASSERT_TRUE(vm->forceLoginCommand().execute());
  ASSERT_TRUE(RunUntil([&] { return forcePaas.subscriptions() == 1; }));
  forcePaas.Fail(FrontError(669, "in a meeting"));
  ASSERT_TRUE(RunUntil([&] { return errors.size() == 1; }));
  EXPECT_EQ(clearMarks, 1);
}

TEST_F(SignInViewModelTest, SecondaryCommands) {
  ASSERT_TRUE(vm->forgetAccountCommand().execute());
  ASSERT_TRUE(vm->registerCommand().execute());
  ASSERT_TRUE(vm->go2SettingCommand().execute());
  ASSERT_TRUE(RunUntil([&] {
    return !vm->forgetAccountCommand().isExecuting() && !vm->registerCommand().isExecuting() &&
           !vm->go2SettingCommand().isExecuting();
  }));
  // Three commands leave five entries: the web page and "login_forget", "login_register" and the
  // register screen, and the settings, which count no tap.
  ASSERT_EQ(events.size(), 5u);
  // Just the scheme and the end of the address are checked; the host in between is left open.
  EXPECT_EQ(events[0].rfind("(web https://", 0), 0u) << events[0];
  EXPECT_NE(events[0].find("/mobileWeb/reset-password.html)"), std::string::npos) << events[0];
  EXPECT_EQ(
      std::vector<std::string>(events.begin() + 1, events.end()),
      (std::vector<std::string>{"login_forget", "login_register", "(push register)", "(settings 1 before_login)"}));

  // The social buttons count their tap and stay busy until a cancel.
  events.clear();
  ASSERT_TRUE(vm->qqLoginCommand().execute());
  ASSERT_TRUE(vm->wechatLoginCommand().execute());
  Settle();
  EXPECT_EQ(events, (std::vector<std::string>{"login_qq", "login_wechat"}));
  EXPECT_TRUE(vm->qqLoginCommand().isExecuting());
  // A command that is still busy refuses a second tap, like the sign-in itself.
  EXPECT_FALSE(vm->qqLoginCommand().execute());
  ASSERT_TRUE(vm->cancelLogin().execute());
  // One cancel frees both buttons within the call; the marks are cleared on a later turn of the
  // loop.
  EXPECT_FALSE(vm->qqLoginCommand().isExecuting());
  EXPECT_FALSE(vm->wechatLoginCommand().isExecuting());
  ASSERT_TRUE(RunUntil([&] { return clearMarks == 1; }));
}

TEST_F(SignInViewModelTest, AppearanceSignsInWhenAStepIsPending) {
  Fill();
  // With step 0 the appearance is counted and the busy display stopped, but no sign-in starts.
  // Both events are there as soon as the call returns.
  vm->didAppearSignal()->OnNext({});
  EXPECT_EQ(events, (std::vector<std::string>{"login_load", "(stop busy)"}));
  EXPECT_FALSE(vm->loginCommand().isExecuting());

  meetingStep = 1;
  vm->didAppearSignal()->OnNext({});
  EXPECT_TRUE(vm->loginCommand().isExecuting());
  ASSERT_TRUE(RunUntil([&] { return entrance.subscriptions() == 1; }));
  // Appearing again while it runs starts nothing new.
  vm->didAppearSignal()->OnNext({});
  Settle();
  EXPECT_EQ(entrance.subscriptions(), 1);
}

// A pending step with an empty form (a link naming no user or no
// password) does not press the button: no "enter your user ID" before the
// user could type; the form waits, and signs in once it is filled.
TEST_F(SignInViewModelTest, AppearanceWithAnEmptyFormWaitsForTheUser) {
  meetingStep = 1;
  // Covers each field empty alone, both empty, and a user ID of spaces, which counts as empty here
  // too.
  for (const auto& [user, pwd] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"", "secret"}, {"alice", ""}, {"  ", "secret"}}) {
    SCOPED_TRACE("user '" + user + "' password '" + pwd + "'");
    vm->userID.Set(user);
    vm->password.Set(pwd);
    vm->didAppearSignal()->OnNext({});
    Settle();
    EXPECT_FALSE(vm->loginCommand().isExecuting());
    EXPECT_EQ(entrance.subscriptions(), 0);
    // Pressing the button with the same form would give the "empty" message and clear the marks;
    // the appearance must do neither.
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(clearMarks, 0) << "the pending step stays for the filled form";
  }
  // The step is still pending, so the next appearance with a filled form starts the sign-in.
  Fill();
  vm->didAppearSignal()->OnNext({});
  EXPECT_TRUE(vm->loginCommand().isExecuting());
  ASSERT_TRUE(RunUntil([&] { return entrance.subscriptions() == 1; }));
}

TEST_F(SignInViewModelTest, ASignInByUrlKeepsTheStepTheLaunchSet) {
  // With the platform login off the chain is shorter; what matters here is the record saved at its
  // end.
  byUrl = true;
  kvp = false;
  RunToNetFeature();
  netFeature.Complete();
  ASSERT_TRUE(RunUntil([&] { return update.subscriptions() == 1; }));
  update.Next(NoUpdate());
  ASSERT_TRUE(RunUntil([&] { return homeShown == 1; }));
  ASSERT_EQ(saved.size(), 1u);
  // Step 0 "only when 0": the record's step stays as it is.
  EXPECT_EQ(std::get<2>(saved[0]), 0u);
  EXPECT_TRUE(std::get<3>(saved[0]));
}

TEST_F(SignInViewModelTest, FrontStateIsReadForTheScreen) {
  savedUser = "bob";
  savedPwd = "hunter22";
  isPublic = false;
  // The fields were changed after the view model was made; this call reads them through the steps
  // and puts them into the properties the screen uses.
  vm->refreshFrontState();
  EXPECT_EQ(vm->savedUserName.Get(), "bob");
  EXPECT_EQ(vm->savedPassword.Get(), "hunter22");
  EXPECT_FALSE(vm->publicLogin.Get());
}

// Step 0 opens nothing and step 1 opens the sign-in whether anonymous or not. Step 2 opens the
// meeting screen for an anonymous user and the sign-in otherwise. The URL parameters depend on the
// launch flag alone: the second row handles them without opening a route.
TEST_F(SignInViewModelTest, FirstScreenRoutingByStepAndAnonymity) {
  struct Case {
    uint64_t step;
    bool anonymous;
    bool launched;
    const char* route;  // null: none
  } cases[] = {
      {0, false, false, nullptr},
      {0, true, true, nullptr},
      {1, false, false, shell::routes::kPushSignIn},
      {1, true, true, shell::routes::kPushSignIn},
      {2, false, true, shell::routes::kPushSignIn},
      {2, true, true, shell::routes::kPushJoinMeeting},
  };
  for (const Case& c : cases) {
    meetingStep = c.step;
    anonymous = c.anonymous;
    // Both lists are emptied for each row, so the exact comparisons below see the entries of one
    // call.
    routes.clear();
    events.clear();
    signin::AutoSignUp(steps, hooks, c.launched);
    // A null route must give an empty list, so a route opened by mistake fails the row.
    EXPECT_EQ(routes, c.route ? std::vector<std::string>{c.route} : std::vector<std::string>{});
    EXPECT_EQ(events, c.launched ? std::vector<std::string>{"(url parameters)"} : std::vector<std::string>{});
  }
}

}  // namespace
