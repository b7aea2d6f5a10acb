// The join view model over fake front-service steps: the checks that stop
// a join before any request, the chain's order (the platform's anonymous
// login only when it is switched on and no account is signed in) and its
// threads, the room's password answers, the update-check results (no new
// version enters, a new one waits for the screen), cancelling at every
// step, failures (which end the join and clear the marks), the direct join,
// the automatic join on appearance and the settings button.
#include "screens/home/joinmeetingviewmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainloop.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"

namespace {

using home::JoinHooks;
using home::JoinMeetingViewModel;
using home::JoinSteps;
using home::UpdateInformation;
using platform::reactive::Error;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;

// What happened, in order, from any thread.
struct JoinJournal {
  // Guards entries: the fakes add from the main thread and from workers (localFeature, netFeature
  // and update are asserted to run off it) while the test reads.
  std::mutex mu;
  std::vector<std::string> entries;
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> g(mu);
    entries.push_back(entry);
  }
  // Returns a copy taken under the lock, so a test can compare it, or keep it as a "before"
  // picture, while a worker may still be adding.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(mu);
    return entries;
  }
};

// One step of the chain: records its subscription (thread too) and its
// end, and is ended by the test.
template <typename T>
class JoinFakeStep {
 public:
  // The state sits behind a shared pointer, so a test can assign a new fake over this one while an
  // observable from the old fake is still alive; the old one keeps its own state and journal.
  JoinFakeStep(std::string name, std::shared_ptr<JoinJournal> journal)
      : state_(std::make_shared<State>()), name_(std::move(name)), journal_(std::move(journal)) {}

  // Calling this records nothing; the count, the thread and the journal entry come from the
  // subscription. A step that the view model builds but never subscribes to therefore counts as
  // not started. The lambda captures copies instead of `this`, because the fake may be replaced
  // before the subscription ends.
  Observable<T> Signal() {
    auto st = state_;
    auto journal = journal_;
    const std::string name = name_;
    return Observable<T>::Create([st, journal, name](const SubscriberPtr<T>& s) {
      {
        std::lock_guard<std::mutex> g(st->mu);
        // Stored before the journal entry is added, so a test that waits for the journal to grow
        // can call Complete() or Fail() at once. A second subscription replaces the first here,
        // and Next() and its siblings then reach only the newer one.
        st->subscriber = s;
        st->thread = std::this_thread::get_id();
        ++st->subscriptions;
      }
      journal->Add(name);
      // Counts the end of a subscription whether it completed, failed or was cancelled. The tests
      // compare this with the number of steps started to show that nothing is left hanging.
      s->AddCleanup(platform::reactive::Disposable([st] { ++st->ended; }));
    });
  }
  int subscriptions() {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->subscriptions;
  }
  int ended() const { return state_->ended.load(); }
  std::thread::id thread() {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->thread;
  }
  // Next(), Complete() and Fail() need a subscription first, since Current() holds no subscriber
  // before that. They send after Current() has released the lock, so whatever runs in reply may
  // subscribe again or read the counters without a deadlock.
  void Next(const T& v) { Current()->SendNext(v); }
  void Complete() { Current()->SendCompleted(); }
  void Fail(const Error& e) { Current()->SendError(e); }

 private:
  struct State {
    std::mutex mu;
    // Kept after the subscription ends, which lets a test send a late completion to a join that is
    // already cancelled.
    SubscriberPtr<T> subscriber;
    std::thread::id thread;
    int subscriptions = 0;
    // Atomic because the cleanup increments it without taking mu, on whichever thread ends the
    // subscription.
    std::atomic<int> ended{0};
  };
  SubscriberPtr<T> Current() {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->subscriber;
  }
  std::shared_ptr<State> state_;
  std::string name_;
  std::shared_ptr<JoinJournal> journal_;
};

// Builds the error a failing step sends. The tests compare code and text with what arrives on
// errors(), so a join that swapped in its own error would be noticed.
Error JoinFrontError(int64_t code, const std::string& text) { return Error{"MeetingFrontErrorDomain", code, text, 0}; }

// An answer that lets the join go on: hasNewVersion is "0", so it enters the meeting without
// asking the screen.
UpdateInformation JoinNoUpdate() {
  return {{"newVersion", ""},      {"desc", ""},           {"flag", "0"},
          {"optionalUpdate", "0"}, {"hasNewVersion", "0"}, {"updateUrl", ""}};
}
// An answer that must stop at the screen: flag "0" with hasNewVersion "1" is a valid result with a
// newer version, and optionalUpdate "1" makes it the optional kind.
UpdateInformation JoinNewVersion() {
  return {{"newVersion", "9.1"},   {"desc", "Faster"},     {"flag", "0"},
          {"optionalUpdate", "1"}, {"hasNewVersion", "1"}, {"updateUrl", "https://dl.example.org/"}};
}

// Builds a view model whose services are all lambdas over the fixture's fields. They read those
// fields when called, so a test can change loggedOut or meetingStep in the middle of a join and
// see whether the view model notices. The Run helpers drive a join forward by ending one fake step
// after another.
class JoinMeetingViewModelTest : public ::testing::Test {
 protected:
  // Also called by hand in the looping tests, after TearDown(), to get a fresh view model for each
  // round. It does not reset the counters, the flags or the recorded vectors, so a looping test
  // must clear those it checks.
  void SetUp() override {
    mainThread = std::this_thread::get_id();
    steps.requestEntranceConfig = [this] { return entrance.Signal(); };
    steps.fetchServerAddr = [this] { return serverAddr.Signal(); };
    steps.fetchLocalFeature = [this] { return localFeature.Signal(); };
    steps.fetchNetFeature = [this] { return netFeature.Signal(); };
    steps.fetchMeetingRoomSampleInfo = [this](const std::string& room) {
      sampleRoom = room;
      return sample.Signal();
    };
    steps.veriyfyUser = [this] { return verify.Signal(); };
    steps.fetchAnonymousPaasAuthInfo = [this] { return paasAuth.Signal(); };
    steps.loginPaasWithRegister = [this](bool registered, bool force) {
      // Packs both flags into one string, registered first: "00" means neither registered nor
      // forced.
      paasArgs = std::string(registered ? "1" : "0") + (force ? "1" : "0");
      return paas.Signal();
    };
    steps.joinMeetingWithRoomID = [this](const std::string& room, const std::string& pwd, const std::string& nick) {
      joinArgs = room + "|" + pwd + "|" + nick;
      return join.Signal();
    };
    steps.checkUpdate = [this] { return update.Signal(); };
    steps.joinMeetingWithRoomInfo = [this](const bridge::TagRoomInfoObj& room, bool contain,
                                           const std::optional<std::string>& pwd) {
      directRoom = room;
      directContain = contain;
      directPwd = pwd;
      return direct.Signal();
    };
    steps.isEnableInterNet = [this] { return internet; };
    steps.isPaasOnlineReconnecting = [this] { return reconnecting; };
    steps.isLogOut = [this] { return loggedOut; };
    steps.bPublicLogin = [this] { return isPublic; };
    steps.isSupportKVPLogin = [this] { return kvp; };
    steps.bLoginByURL = [this] { return byUrl; };
    steps.serverType = [this] { return serverType; };
    steps.meetingStep = [this] { return meetingStep; };
    steps.cachedLoginParam = [this] { return cachedParam; };
    steps.saveLoginParam = [this](const bridge::LoginParamObj& p) { savedParams.push_back(p); };
    steps.setCurrentRoomInfo = [this](const bridge::RoomInfoObj& r) { currentRooms.push_back(r); };
    // Puts the step back to 0 as well as counting. After a failed or cancelled join the next
    // appearance of the screen then finds no entered room and does not start a join.
    steps.clearMark = [this] {
      ++clearMarks;
      meetingStep = 0;
    };
    steps.startupSuccess = [this] { actions.push_back("startupSuccess"); };
    steps.cancelStartup = [this] { actions.push_back("cancelStartup"); };
    // Sets the step to 2, the value that makes an appearing screen join by itself. The two
    // ARoomThisJoinEntered tests depend on this to show that the view model handles its own mark.
    steps.recordEnteredRoom = [this](const std::string& room, const std::string& nick) {
      actions.push_back("record " + room + " " + nick);
      meetingStep = 2;
    };
    steps.setMeetingStep = [this](uint64_t step) { meetingStep = step; };
    hooks.postEvent = [this](const std::string& e) { events.push_back(e); };
    hooks.openRoute = [this](const std::string& path) {
      actions.push_back("route " + path);
      return true;
    };
    hooks.pushSettings = [this](int style, const std::string& prefix) {
      actions.push_back("settings " + std::to_string(style) + " " + prefix);
    };
    // Differs from the password that Fill() types, so a test can tell which of the two was sent
    // on.
    cachedParam.strRoomPassword = "cached-pwd";
    // No test types this name; finding it in the saved parameters shows that they were built from
    // the cached ones.
    cachedParam.strLastUserName = "someone";
    vm = JoinMeetingViewModel::Create<JoinMeetingViewModel>(steps, hooks);
    // Subscribed before any command runs, so that an error sent early in a join is not missed.
    errorSub = vm->errors()->Subscribe([this](const Error& e) { errors.push_back(e); });
    valueSub = vm->joinMeetingCommand().values().Subscribe([this](const int64_t& v) { values.push_back(v); });
    directValueSub =
        vm->callJoinMeetingCommand().values().Subscribe([this](const int64_t& v) { directValues.push_back(v); });
  }
  // The subscriptions go first, then the view model, and then the main loop turns for a moment so
  // that work already queued runs while the fixture's fields still exist. Skipping that last step
  // could let a leftover callback land in the next round or test.
  void TearDown() override {
    valueSub.Dispose();
    directValueSub.Dispose();
    errorSub.Dispose();
    vm.reset();
    platform::MainLoop::Main().RunFor(20);
  }

  // Turns the main loop until the condition holds. The limit makes a step that never arrives fail
  // the surrounding ASSERT instead of hanging the test run.
  bool RunUntil(const std::function<bool()>& pred) { return platform::MainLoop::Main().RunUntil(pred, 10000); }
  // For checks that something did not happen: there is no condition to wait for, so the loop gets
  // a short time in which a wrong step could show itself.
  void Settle() { platform::MainLoop::Main().RunFor(30); }

  void Fill(const std::string& room = "8801", const std::string& pwd = "pw", const std::string& nick = "Ann") {
    vm->roomID.Set(room);
    vm->roomPwd.Set(pwd);
    vm->nickName.Set(nick);
  }
  // Starts a join and takes it through the steps before the platform
  // branch.
  void RunToNetFeature() {
    Fill();
    ASSERT_TRUE(vm->joinMeetingCommand().execute());
    ASSERT_TRUE(RunUntil([&] { return entrance.subscriptions() == 1; }));
    entrance.Complete();
    // Checked without waiting: the server address step is subscribed within entrance.Complete()
    // itself. The next two steps move to a worker, so they need RunUntil().
    ASSERT_EQ(serverAddr.subscriptions(), 1);
    serverAddr.Complete();
    ASSERT_TRUE(RunUntil([&] { return localFeature.subscriptions() == 1; }));
    localFeature.Complete();
    ASSERT_TRUE(RunUntil([&] { return netFeature.subscriptions() == 1; }));
  }
  // Takes a join that passes the platform branch to the join step.
  void RunToJoin() {
    RunToNetFeature();
    netFeature.Complete();
    // Mirrors the view model's own branch. The four platform steps run only with platform login on
    // and nobody signed in; in the other cases netFeature leads straight to the join.
    if (kvp && loggedOut) {
      ASSERT_TRUE(RunUntil([&] { return sample.subscriptions() == 1; }));
      sample.Complete();
      // Only the first platform step is waited for. The later ones are subscribed on the calling
      // thread as soon as the one before completes, so their subscriber is already there.
      verify.Complete();
      paasAuth.Complete();
      paas.Complete();
    }
    ASSERT_TRUE(RunUntil([&] { return join.subscriptions() == 1; }));
  }
  void RunToUpdate() {
    RunToJoin();
    join.Complete();
    ASSERT_TRUE(RunUntil([&] { return update.subscriptions() == 1; }));
  }
  // Looks through everything recorded so far, so a test with several rounds must clear actions
  // between them, or an earlier entry would count for a later round.
  bool Entered() {
    return std::find(actions.begin(), actions.end(), std::string("route ") + shell::routes::kPushMeetingMain) !=
           actions.end();
  }
  // Covers the join by number only; a direct join has its own command and its own executing state.
  bool Running() { return vm->joinMeetingCommand().isExecuting(); }

  // Must stay above the fakes: members are initialised in the order they are declared, and each
  // fake takes this pointer in its initialiser.
  std::shared_ptr<JoinJournal> journal = std::make_shared<JoinJournal>();
  JoinFakeStep<Unit> entrance{"entrance", journal};
  JoinFakeStep<Unit> serverAddr{"serverAddr", journal};
  JoinFakeStep<Unit> localFeature{"localFeature", journal};
  JoinFakeStep<Unit> netFeature{"netFeature", journal};
  JoinFakeStep<Unit> sample{"sample", journal};
  JoinFakeStep<Unit> verify{"verify", journal};
  JoinFakeStep<Unit> paasAuth{"paasAuth", journal};
  JoinFakeStep<int64_t> paas{"paasLogin", journal};
  JoinFakeStep<int64_t> join{"join", journal};
  JoinFakeStep<UpdateInformation> update{"update", journal};
  JoinFakeStep<int64_t> direct{"direct", journal};

  // The defaults give the longest chain, all ten steps: public server, platform login on and
  // nobody signed in.
  bool internet = true;
  bool reconnecting = false;
  bool loggedOut = true;
  bool isPublic = true;
  bool kvp = true;
  bool byUrl = false;
  uint64_t serverType = 0;
  uint64_t meetingStep = 0;
  bridge::LoginParamObj cachedParam;
  std::vector<bridge::LoginParamObj> savedParams;
  std::vector<bridge::RoomInfoObj> currentRooms;
  std::string sampleRoom, paasArgs, joinArgs;
  bridge::TagRoomInfoObj directRoom;
  bool directContain = false;
  std::optional<std::string> directPwd;
  int clearMarks = 0;
  std::thread::id mainThread;
  std::vector<std::string> events;
  std::vector<std::string> actions;
  std::vector<Error> errors;
  std::vector<int64_t> values;
  std::vector<int64_t> directValues;

  JoinSteps steps;
  JoinHooks hooks;
  std::shared_ptr<JoinMeetingViewModel> vm;
  platform::reactive::Disposable errorSub, valueSub, directValueSub;
};

// The rows also fix the order of the checks, because a later check would fail too. The first row
// breaks all four conditions and must report the network; the second and third are reconnecting as
// well but must report the room and the nick name. "  " and " \n" show that blank text counts as
// empty.
TEST_F(JoinMeetingViewModelTest, ChecksStopBothJoinsBeforeAnyRequest) {
  struct Case {
    bool internet;
    const char* room;
    const char* nick;
    bool reconnecting;
    const char* key;
  } cases[] = {
      {false, "", "", true, "noInternetTip"},
      {true, "  ", "Ann", true, "v2_ConfIDNotEmpty"},
      {true, "8801", " \n", true, "v2_NickNameNotEmpty"},
      {true, "8801", "Ann", true, "paasReconnectingTips"},
  };
  for (const auto& c : cases) {
    for (bool byNumber : {true, false}) {
      SCOPED_TRACE(std::string(c.key) + (byNumber ? " by number" : " direct"));
      errors.clear();
      events.clear();
      clearMarks = 0;
      internet = c.internet;
      reconnecting = c.reconnecting;
      Fill(c.room, "pw", c.nick);
      auto& command = byNumber ? vm->joinMeetingCommand() : vm->callJoinMeetingCommand();
      // execute() returns true even though the check will fail: the command does start, and the
      // refusal arrives as an error on errors().
      ASSERT_TRUE(command.execute());
      ASSERT_TRUE(RunUntil([&] { return !command.isExecuting(); }));
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].description, shell::LocalizedStrings::CommonString(c.key));
      EXPECT_EQ(errors[0].messageType, 0);
      EXPECT_EQ(errors[0].domain, "QvDefaultErrorDomain");
      // The analytics event comes before the checks, and only for a join by
      // number; only its failure clears the marks.
      EXPECT_EQ(events, byNumber ? std::vector<std::string>{"home_join"} : std::vector<std::string>{});
      EXPECT_EQ(clearMarks, byNumber ? 1 : 0);
    }
  }
  // None of these is cleared in the loop, so the three checks cover all eight runs, four rows
  // times two commands.
  EXPECT_TRUE(journal->Get().empty());
  EXPECT_TRUE(savedParams.empty());
  EXPECT_TRUE(currentRooms.empty());
}

// Runs the whole chain for the four combinations of platform login and sign-in state. Only one of
// them passes the platform steps; the other three must give the same six-step order.
TEST_F(JoinMeetingViewModelTest, ChainOrderPassesThePlatformOnlyWhenSignedOutWithPlatformLogin) {
  struct Case {
    bool kvp;
    bool loggedOut;
    std::vector<std::string> order;
  } cases[] = {
      {true,
       true,
       {"entrance", "serverAddr", "localFeature", "netFeature", "sample", "verify", "paasAuth", "paasLogin", "join",
        "update"}},
      {true, false, {"entrance", "serverAddr", "localFeature", "netFeature", "join", "update"}},
      {false, true, {"entrance", "serverAddr", "localFeature", "netFeature", "join", "update"}},
      {false, false, {"entrance", "serverAddr", "localFeature", "netFeature", "join", "update"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("kvp ") + (c.kvp ? "on" : "off") + (c.loggedOut ? " signed out" : " signed in"));
    // The framework has already called SetUp(), so the view model it made is taken down before the
    // fakes are replaced. Fresh fakes start their counts at zero, which the "== 1" waits below
    // rely on.
    TearDown();
    journal = std::make_shared<JoinJournal>();
    entrance = JoinFakeStep<Unit>{"entrance", journal};
    serverAddr = JoinFakeStep<Unit>{"serverAddr", journal};
    localFeature = JoinFakeStep<Unit>{"localFeature", journal};
    netFeature = JoinFakeStep<Unit>{"netFeature", journal};
    sample = JoinFakeStep<Unit>{"sample", journal};
    verify = JoinFakeStep<Unit>{"verify", journal};
    paasAuth = JoinFakeStep<Unit>{"paasAuth", journal};
    paas = JoinFakeStep<int64_t>{"paasLogin", journal};
    join = JoinFakeStep<int64_t>{"join", journal};
    update = JoinFakeStep<UpdateInformation>{"update", journal};
    // SetUp() leaves this vector alone; without the clear, the route opened in the previous round
    // would make Entered() true at once.
    actions.clear();
    kvp = c.kvp;
    loggedOut = c.loggedOut;
    SetUp();
    RunToNetFeature();
    // Each step waits for the one before it.
    EXPECT_EQ(journal->Get().size(), 4u);
    netFeature.Complete();
    if (c.kvp && c.loggedOut) {
      ASSERT_TRUE(RunUntil([&] { return sample.subscriptions() == 1; }));
      EXPECT_EQ(sampleRoom, "8801");
      // The sample step is still open here. Time is allowed to pass so that a verify step started
      // too early would be seen.
      Settle();
      EXPECT_EQ(verify.subscriptions(), 0);
      sample.Complete();
      EXPECT_EQ(paasAuth.subscriptions(), 0);
      verify.Complete();
      EXPECT_EQ(paas.subscriptions(), 0);
      paasAuth.Complete();
      EXPECT_EQ(paasArgs, "00");
      EXPECT_EQ(join.subscriptions(), 0);
      // Completes without having sent a value, and the join goes on. A value can stop it instead,
      // as the test with the answer 36 shows.
      paas.Complete();
    }
    ASSERT_TRUE(RunUntil([&] { return join.subscriptions() == 1; }));
    EXPECT_EQ(joinArgs, "8801|pw|Ann");
    Settle();
    EXPECT_EQ(update.subscriptions(), 0);
    join.Complete();
    ASSERT_TRUE(RunUntil([&] { return update.subscriptions() == 1; }));
    EXPECT_EQ(journal->Get(), c.order);
    // The steps that block on replies ran on a worker.
    EXPECT_NE(localFeature.thread(), mainThread);
    EXPECT_NE(netFeature.thread(), mainThread);
    EXPECT_NE(update.thread(), mainThread);
    // These two must stay on the main thread. Together with the three checks above they pin where
    // the chain changes thread and that it comes back for the join.
    EXPECT_EQ(entrance.thread(), mainThread);
    EXPECT_EQ(join.thread(), mainThread);
    // The value alone ends the run; the update step is never completed here.
    update.Next(JoinNoUpdate());
    ASSERT_TRUE(RunUntil([&] { return !Running(); }));
    EXPECT_TRUE(Entered());
    // errors is not cleared between rounds, so an error in any of the four would still show here.
    EXPECT_TRUE(errors.empty());
  }
}

// Starts signed in and signs out halfway. If the state were read at the branch, the platform steps
// would begin after netFeature; the join must go straight on instead.
TEST_F(JoinMeetingViewModelTest, TheSignedInStateIsReadWhenTheJoinStarts) {
  kvp = true;
  loggedOut = false;
  RunToNetFeature();
  loggedOut = true;  // a sign-in state changed after the start does not count
  netFeature.Complete();
  ASSERT_TRUE(RunUntil([&] { return join.subscriptions() == 1; }));
  EXPECT_EQ(sample.subscriptions(), 0);
}

// Values sent by the join step come out of the command unchanged and in order, negative ones
// included, and do not move the chain. Only completion of the step leads to the update check,
// which is why the join is still running after four values.
TEST_F(JoinMeetingViewModelTest, PasswordRequestsAndStartupStatesAreTheJoinsValues) {
  RunToJoin();
  join.Next(-1);
  join.Next(-2);
  join.Next(3);
  join.Next(7);
  ASSERT_TRUE(RunUntil([&] { return values.size() == 4; }));
  EXPECT_EQ(values, (std::vector<int64_t>{-1, -2, 3, 7}));
  EXPECT_TRUE(Running());
  EXPECT_EQ(update.subscriptions(), 0);
}

// Checks what is stored before the first request is answered. The first and third rows send the
// typed password, while the row with byUrl sends the cached one. The second and third rows share
// server type 2, yet the node is "1" in the second and empty in the third, where the server
// address was set.
TEST_F(JoinMeetingViewModelTest, JoinStoresItsParametersAndRoomBeforeTheChain) {
  struct Case {
    bool byUrl;
    bool setAddress;
    uint64_t serverType;
    const char* password;
    const char* node;
  } cases[] = {
      {false, false, 0, "pw", ""},
      {true, false, 2, "cached-pwd", "1"},
      {false, true, 2, "pw", ""},
  };
  for (const auto& c : cases) {
    savedParams.clear();
    currentRooms.clear();
    byUrl = c.byUrl;
    cachedParam.bSetServerAddr = c.setAddress;
    serverType = c.serverType;
    // The leading zeros show that the room is stored as a number: "008801" becomes 8801.
    Fill("008801", "pw", "Ann");
    ASSERT_TRUE(vm->joinMeetingCommand().execute());
    ASSERT_TRUE(RunUntil([&] { return !savedParams.empty(); }));
    ASSERT_EQ(currentRooms.size(), 1u);
    const auto& p = savedParams[0];
    EXPECT_EQ(p.nUserLoginType, 2);
    EXPECT_TRUE(p.bLoginWithUnRegister);
    EXPECT_EQ(p.dwLoginRoomID, 8801u);
    EXPECT_EQ(p.strLastNickName, "Ann");
    // The user name comes from the cached parameters while the nick name comes from the field, so
    // the view model starts from the cached record and overwrites only part of it.
    EXPECT_EQ(p.strLastUserName, "someone");
    EXPECT_EQ(p.strRoomPassword, c.password);
    EXPECT_EQ(currentRooms[0].dwRoomID, 8801u);
    EXPECT_EQ(currentRooms[0].strRoomNodeID, c.node);
    // Each round has to end its join, since a second execute() is refused while one is running.
    // The cancel command must finish as well, because the next round runs it again.
    ASSERT_TRUE(vm->cancelJoinMeeting().execute());
    ASSERT_TRUE(RunUntil([&] { return !Running() && !vm->cancelJoinMeeting().isExecuting(); }));
  }
}

TEST_F(JoinMeetingViewModelTest, NoNewVersionEntersTheMeeting) {
  RunToUpdate();
  EXPECT_FALSE(vm->onUpdateInfo().Value().has_value());
  update.Next(JoinNoUpdate());
  ASSERT_TRUE(RunUntil([&] { return !Running(); }));
  // The order counts. The room is recorded before the startup ends and the meeting screen opens,
  // so the record already says step 2 when the screen changes.
  EXPECT_EQ(actions, (std::vector<std::string>{"record 8801 Ann", "startupSuccess",
                                               std::string("route ") + shell::routes::kPushMeetingMain}));
  EXPECT_EQ(meetingStep, 2u);
  EXPECT_TRUE(errors.empty());
  // A successful join must not clear the marks, as that would put the step just recorded back to
  // 0.
  EXPECT_EQ(clearMarks, 0);
  // The run is over: no result is left and every step was let go.
  EXPECT_FALSE(vm->onUpdateInfo().Value().has_value());
  // The fake was never completed, so this end comes from the view model letting go of the step
  // once it had its answer.
  EXPECT_EQ(update.ended(), 1);
}

// A check that fails finds no newer version: the meeting is entered.
TEST_F(JoinMeetingViewModelTest, AFailedUpdateCheckEntersTheMeeting) {
  // The update check is the one step whose failure counts as a good answer, so the error must not
  // reach errors() either.
  RunToUpdate();
  update.Fail(JoinFrontError(-1, "the update server did not answer"));
  ASSERT_TRUE(RunUntil([&] { return !Running(); }));
  EXPECT_TRUE(Entered());
  EXPECT_TRUE(errors.empty());
}

TEST_F(JoinMeetingViewModelTest, NewVersionWaitsForTheScreensAnswer) {
  RunToUpdate();
  update.Next(JoinNewVersion());
  ASSERT_TRUE(RunUntil([&] { return vm->onUpdateInfo().Value().has_value(); }));
  // The whole answer is passed on, not just a flag, so the screen has the version, the description
  // and the address to work with.
  EXPECT_EQ(*vm->onUpdateInfo().Value(), JoinNewVersion());
  // Completion empties the held result but must not end the join, which from here on depends only
  // on what the screen sends.
  update.Complete();
  Settle();
  // The check is over without a result to go on with: still waiting.
  EXPECT_TRUE(Running());
  EXPECT_FALSE(Entered());
  EXPECT_FALSE(vm->onUpdateInfo().Value().has_value());
  // The screen's answer: go on without updating.
  UpdateInformation answer = JoinNewVersion();
  // Only hasNewVersion changes; the other entries go back as they came. This is enough for the
  // join to enter.
  answer["hasNewVersion"] = "0";
  vm->onUpdateInfo().OnNext(answer);
  ASSERT_TRUE(RunUntil([&] { return !Running(); }));
  EXPECT_TRUE(Entered());
  EXPECT_FALSE(vm->onUpdateInfo().Value().has_value());
}

TEST_F(JoinMeetingViewModelTest, AResultFromBeforeTheCheckDoesNotEnter) {
  // This value would enter the meeting if it arrived during the check. Sent before the join
  // starts, it must be forgotten, or an old answer would skip the new check.
  vm->onUpdateInfo().OnNext(JoinNoUpdate());
  RunToUpdate();
  Settle();
  EXPECT_TRUE(Running());
  EXPECT_FALSE(Entered());
}

// Repeats the join ten times and cancels it one step later each time. Every round expects the same
// result: one cancelStartup, marks cleared once, no error, no held update result and no further
// step.
TEST_F(JoinMeetingViewModelTest, CancelAtEveryStepEndsItAndStartsNothingLater) {
  // How far the join goes before the cancel: the number of steps started.
  for (int reached = 1; reached <= 10; ++reached) {
    SCOPED_TRACE("cancel at step " + std::to_string(reached));
    TearDown();
    journal = std::make_shared<JoinJournal>();
    JoinFakeStep<Unit>* unitSteps[] = {&entrance, &serverAddr, &localFeature, &netFeature, &sample, &verify, &paasAuth};
    const char* names[] = {"entrance", "serverAddr", "localFeature", "netFeature", "sample", "verify", "paasAuth"};
    // Assigns into the fixture's own members through the pointers. The lambdas from SetUp() reach
    // the fakes through the fixture, so they find the new ones.
    for (int i = 0; i < 7; ++i) *unitSteps[i] = JoinFakeStep<Unit>{names[i], journal};
    paas = JoinFakeStep<int64_t>{"paasLogin", journal};
    join = JoinFakeStep<int64_t>{"join", journal};
    update = JoinFakeStep<UpdateInformation>{"update", journal};
    actions.clear();
    clearMarks = 0;
    SetUp();

    Fill();
    ASSERT_TRUE(vm->joinMeetingCommand().execute());
    ASSERT_TRUE(RunUntil([&] { return entrance.subscriptions() == 1; }));
    // Entry i ends step i + 1, in chain order. completes[reached - 1] is therefore the step still
    // open at the moment of the cancel.
    std::function<void()> completes[] = {[&] { entrance.Complete(); },     [&] { serverAddr.Complete(); },
                                         [&] { localFeature.Complete(); }, [&] { netFeature.Complete(); },
                                         [&] { sample.Complete(); },       [&] { verify.Complete(); },
                                         [&] { paasAuth.Complete(); },     [&] { paas.Complete(); },
                                         [&] { join.Complete(); },         [&] { update.Complete(); }};
    // Ends the steps before the one to cancel and waits for the next to start after each. For
    // reached = 3 it completes entrance and serverAddr, and the journal grows from 1 to 2 to 3
    // entries.
    for (int i = 1; i < reached; ++i) {
      completes[i - 1]();
      ASSERT_TRUE(RunUntil([&] { return static_cast<int>(journal->Get().size()) == i + 1; }));
    }
    // Leaves the join waiting for the screen with a result held, so the last round also shows that
    // a cancel empties onUpdateInfo().
    if (reached == 10) update.Next(JoinNewVersion());
    Settle();
    ASSERT_TRUE(vm->cancelJoinMeeting().execute());
    ASSERT_TRUE(RunUntil([&] { return !Running() && !vm->cancelJoinMeeting().isExecuting(); }));
    EXPECT_EQ(actions, (std::vector<std::string>{"cancelStartup"}));
    EXPECT_EQ(clearMarks, 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(vm->onUpdateInfo().Value().has_value());
    // Every step started was let go.
    EXPECT_EQ(entrance.ended() + serverAddr.ended() + localFeature.ended() + netFeature.ended() + sample.ended() +
                  verify.ended() + paasAuth.ended() + paas.ended() + join.ended() + update.ended(),
              reached);
    // A late completion of the step under way starts nothing.
    const auto before = journal->Get();
    // Goes to the old subscriber that the fake still holds, as a reply arriving after the cancel
    // would.
    completes[reached - 1]();
    Settle();
    EXPECT_EQ(journal->Get(), before);
    EXPECT_FALSE(Entered());
  }
}

// The entrance and server address steps may fail on a private server but not on the public one,
// and the local feature step may fail even on the public one. From the fourth step on, a failure
// ends the join. The update check is left out because its failure enters the meeting, which has
// its own test.
TEST_F(JoinMeetingViewModelTest, FailuresEndTheJoinAndClearTheMarks) {
  // Which step fails (counted from 1), on which server, and whether the
  // join ends by it.
  struct Case {
    int step;
    bool isPublic;
    bool ends;
  } cases[] = {
      {1, true, true}, {2, true, true}, {1, false, false}, {2, false, false}, {3, true, false}, {4, true, true},
      {5, true, true}, {6, true, true}, {7, true, true},   {8, true, true},   {9, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step) + (c.isPublic ? " public" : " private"));
    TearDown();
    journal = std::make_shared<JoinJournal>();
    entrance = JoinFakeStep<Unit>{"entrance", journal};
    serverAddr = JoinFakeStep<Unit>{"serverAddr", journal};
    localFeature = JoinFakeStep<Unit>{"localFeature", journal};
    netFeature = JoinFakeStep<Unit>{"netFeature", journal};
    sample = JoinFakeStep<Unit>{"sample", journal};
    verify = JoinFakeStep<Unit>{"verify", journal};
    paasAuth = JoinFakeStep<Unit>{"paasAuth", journal};
    paas = JoinFakeStep<int64_t>{"paasLogin", journal};
    join = JoinFakeStep<int64_t>{"join", journal};
    update = JoinFakeStep<UpdateInformation>{"update", journal};
    // Rounds that end the join leave one error and one clear behind, so both must be reset for the
    // exact counts below.
    errors.clear();
    clearMarks = 0;
    isPublic = c.isPublic;
    SetUp();

    // Code and text depend on the step, for example 664 and "failure 4" for the fourth, so an
    // error left from another round cannot pass for this one.
    const Error failure = JoinFrontError(660 + c.step, "failure " + std::to_string(c.step));
    std::function<void()> completes[] = {
        [&] { entrance.Complete(); },   [&] { serverAddr.Complete(); }, [&] { localFeature.Complete(); },
        [&] { netFeature.Complete(); }, [&] { sample.Complete(); },     [&] { verify.Complete(); },
        [&] { paasAuth.Complete(); },   [&] { paas.Complete(); },       [&] { join.Complete(); }};
    std::function<void()> fails[] = {
        [&] { entrance.Fail(failure); },   [&] { serverAddr.Fail(failure); }, [&] { localFeature.Fail(failure); },
        [&] { netFeature.Fail(failure); }, [&] { sample.Fail(failure); },     [&] { verify.Fail(failure); },
        [&] { paasAuth.Fail(failure); },   [&] { paas.Fail(failure); },       [&] { join.Fail(failure); }};
    Fill();
    ASSERT_TRUE(vm->joinMeetingCommand().execute());
    ASSERT_TRUE(RunUntil([&] { return entrance.subscriptions() == 1; }));
    for (int i = 1; i < c.step; ++i) {
      completes[i - 1]();
      ASSERT_TRUE(RunUntil([&] { return static_cast<int>(journal->Get().size()) == i + 1; }));
    }
    fails[c.step - 1]();
    if (c.ends) {
      ASSERT_TRUE(RunUntil([&] { return !Running(); }));
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].description, failure.description);
      EXPECT_EQ(errors[0].code, failure.code);
      EXPECT_EQ(clearMarks, 1);
      Settle();
      // The journal stops at the failed step: a failure at step 5 leaves exactly five entries,
      // even after time to start another.
      EXPECT_EQ(static_cast<int>(journal->Get().size()), c.step);
    } else {
      // The join goes on with the next step.
      ASSERT_TRUE(RunUntil([&] { return static_cast<int>(journal->Get().size()) == c.step + 1; }));
      EXPECT_TRUE(Running());
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(clearMarks, 0);
    }
  }
}

// The platform login can refuse through a value as well as through an error. The answer 36 must
// become a login error and stop the chain before the join step.
TEST_F(JoinMeetingViewModelTest, APlatformLoginAnsweringSignedInElsewhereEndsTheJoin) {
  RunToNetFeature();
  netFeature.Complete();
  ASSERT_TRUE(RunUntil([&] { return sample.subscriptions() == 1; }));
  sample.Complete();
  verify.Complete();
  paasAuth.Complete();
  paas.Next(36);
  ASSERT_TRUE(RunUntil([&] { return !Running(); }));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, shell::LocalizedStrings::CommonString("LoginFailedMsg"));
  EXPECT_EQ(join.subscriptions(), 0);
  // The fake sent a value but never completed, so the view model itself must have let the step go.
  EXPECT_EQ(paas.ended(), 1);
  // The answer belongs to the login and must not come out as one of the join's values, where the
  // screen would read it as a password request or a startup state.
  EXPECT_TRUE(values.empty());
}

// The direct join skips the whole chain, the update check included: its own step is the only
// journal entry. Its saved login type is 1 without the unregistered flag, where a join by number
// saves 2 with it.
TEST_F(JoinMeetingViewModelTest, DirectJoinJoinsTheKnownRoom) {
  byUrl = true;  // a direct join always takes the password given
  serverType = 2;
  Fill("8801", "secret", "Ann");
  ASSERT_TRUE(vm->callJoinMeetingCommand().execute());
  ASSERT_TRUE(RunUntil([&] { return direct.subscriptions() == 1; }));
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(savedParams.size(), 1u);
  EXPECT_EQ(savedParams[0].nUserLoginType, 1);
  EXPECT_FALSE(savedParams[0].bLoginWithUnRegister);
  // With byUrl set, a join by number would have stored "cached-pwd"; here the typed password must
  // win.
  EXPECT_EQ(savedParams[0].strRoomPassword, "secret");
  ASSERT_EQ(currentRooms.size(), 1u);
  EXPECT_EQ(currentRooms[0].strRoomNodeID, "1");
  EXPECT_EQ(directRoom.roomId, 8801);
  // The same node as in the stored room above, so the room passed to the step and the current room
  // agree.
  EXPECT_EQ(directRoom.nodeID, "1");
  EXPECT_TRUE(directContain);
  EXPECT_EQ(directPwd, std::optional<std::string>("secret"));
  direct.Next(-1);
  direct.Next(4);
  ASSERT_TRUE(RunUntil([&] { return directValues.size() == 2; }));
  EXPECT_EQ(directValues, (std::vector<int64_t>{-1, 4}));
  // Values only report progress; the meeting is entered when the step completes.
  EXPECT_FALSE(Entered());
  direct.Complete();
  ASSERT_TRUE(RunUntil([&] { return !vm->callJoinMeetingCommand().isExecuting(); }));
  // A direct join leaves the login record alone.
  EXPECT_EQ(actions,
            (std::vector<std::string>{"startupSuccess", std::string("route ") + shell::routes::kPushMeetingMain}));
  EXPECT_EQ(journal->Get(), (std::vector<std::string>{"direct"}));
}

// The step's error reaches errors() unchanged, but unlike a failed join by number it leaves the
// marks as they were.
TEST_F(JoinMeetingViewModelTest, DirectJoinFailureIsShownWithoutClearingTheMarks) {
  Fill();
  ASSERT_TRUE(vm->callJoinMeetingCommand().execute());
  ASSERT_TRUE(RunUntil([&] { return direct.subscriptions() == 1; }));
  direct.Fail(JoinFrontError(668, "room refused"));
  ASSERT_TRUE(RunUntil([&] { return !vm->callJoinMeetingCommand().isExecuting(); }));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, "room refused");
  EXPECT_EQ(clearMarks, 0);
  EXPECT_FALSE(Entered());
}

TEST_F(JoinMeetingViewModelTest, CancelStopsADirectJoin) {
  Fill();
  ASSERT_TRUE(vm->callJoinMeetingCommand().execute());
  ASSERT_TRUE(RunUntil([&] { return direct.subscriptions() == 1; }));
  ASSERT_TRUE(vm->cancelJoinMeeting().execute());
  // Checked without turning the main loop: the direct join has to be over by the time execute()
  // returns, and its step let go. Only the cancel command itself may take longer.
  EXPECT_FALSE(vm->callJoinMeetingCommand().isExecuting());
  EXPECT_EQ(direct.ended(), 1);
  ASSERT_TRUE(RunUntil([&] { return !vm->cancelJoinMeeting().isExecuting(); }));
  // A completion after the cancel must not enter the meeting, although completion is what normally
  // enters it.
  direct.Complete();
  Settle();
  EXPECT_FALSE(Entered());
  EXPECT_EQ(actions, (std::vector<std::string>{"cancelStartup"}));
}

// The second execute() is refused outright instead of being queued. The single home_join entry
// shows that the refusal comes before the analytics event.
TEST_F(JoinMeetingViewModelTest, OneJoinAtATime) {
  RunToNetFeature();
  EXPECT_FALSE(vm->joinMeetingCommand().execute());
  Settle();
  EXPECT_EQ(entrance.subscriptions(), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"home_join"}));
}

// Steps 0 and 1 must do nothing, while 2 and 3 start a join by number. The form is filled in every
// round, so the step alone makes the difference.
TEST_F(JoinMeetingViewModelTest, AppearingStartsTheJoinOnlyWhenARoomWasEntered) {
  for (uint64_t step : {0, 1, 2, 3}) {
    SCOPED_TRACE(step);
    meetingStep = step;
    Fill();
    vm->didAppearSignal()->OnNext(Unit{});
    Settle();
    EXPECT_EQ(Running(), step >= 2);
    if (Running()) {
      ASSERT_TRUE(vm->cancelJoinMeeting().execute());
      ASSERT_TRUE(RunUntil([&] { return !vm->cancelJoinMeeting().isExecuting(); }));
    }
  }
  // One start for step 2 and one for step 3.
  EXPECT_EQ(entrance.subscriptions(), 2);
}

// The meeting a join by number entered pops back to the join screen: the
// join is over, the record's step says so, and only a launch's step 2
// starts a join by itself again.
TEST_F(JoinMeetingViewModelTest, ARoomThisJoinEnteredDoesNotStartAgainSignedIn) {
  loggedOut = false;
  RunToUpdate();
  update.Next(JoinNoUpdate());
  ASSERT_TRUE(RunUntil([&] { return !Running(); }));
  ASSERT_TRUE(Entered());
  // This is the step that would start a join on appearance; the view model has to recognise that
  // it was its own join that set it.
  ASSERT_EQ(meetingStep, 2u);
  vm->didAppearSignal()->OnNext(Unit{});
  Settle();
  EXPECT_FALSE(Running());
  // Signed in, the step drops to 1; the signed-out test expects 0. Both are below 2, so a further
  // appearance starts nothing.
  EXPECT_EQ(meetingStep, 1u);
  EXPECT_EQ(entrance.subscriptions(), 1);
  // A later launch that sets step 2 itself still joins by itself.
  meetingStep = 2;
  vm->didAppearSignal()->OnNext(Unit{});
  Settle();
  EXPECT_TRUE(Running());
  EXPECT_EQ(entrance.subscriptions(), 2);
}

// The same return to the screen after the long chain with the platform steps. The step must end at
// 0 here, not 1.
TEST_F(JoinMeetingViewModelTest, ARoomThisJoinEnteredDoesNotStartAgainSignedOut) {
  loggedOut = true;
  RunToUpdate();
  update.Next(JoinNoUpdate());
  ASSERT_TRUE(RunUntil([&] { return !Running(); }));
  ASSERT_EQ(meetingStep, 2u);
  vm->didAppearSignal()->OnNext(Unit{});
  Settle();
  EXPECT_FALSE(Running());
  EXPECT_EQ(meetingStep, 0u);
  EXPECT_EQ(entrance.subscriptions(), 1);
}

// The button passes style 0 and the prefix "before_join" to the hook and starts none of the join's
// steps.
TEST_F(JoinMeetingViewModelTest, SettingsOpensTheSettingsScreenForTheJoin) {
  ASSERT_TRUE(vm->go2SettingCommand().execute());
  ASSERT_TRUE(RunUntil([&] { return !vm->go2SettingCommand().isExecuting(); }));
  EXPECT_EQ(actions, (std::vector<std::string>{"settings 0 before_join"}));
  EXPECT_TRUE(journal->Get().empty());
}

// Catches both ways a text can be missing: an empty string and the key itself coming back. The
// tests above compare errors with CommonString() too, so without this check a missing key could
// match on both sides and go unnoticed.
TEST(JoinStrings, EveryKeyTheJoinUsesIsInTheEnglishTable) {
  for (const char* key : {"noInternetTip", "v2_ConfIDNotEmpty", "v2_NickNameNotEmpty", "paasReconnectingTips",
                          "LoginFailedMsg", "RoomLoginFailedMsg"}) {
    const std::string text = shell::LocalizedStrings::CommonString(key);
    EXPECT_FALSE(text.empty()) << key;
    EXPECT_NE(text, key) << key;
  }
}

}  // namespace
