// The registration screen's logic with a fake web client, fake named timers
// on a fake clock and a main queue the test drains: the countdown's titles
// from "60s" to "1s" and "reget" at 61 s, a refused code ending it at once,
// typing during the countdown, the missing network, the registration's
// replies and time-out, and the success page's login record.
#include "screens/signin/registerusermodel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/namedtimers.h"
#include "platform/userdefaults.h"
#include "screens/signin/frontsteps.h"
#include "services/frontservice.h"
#include "services/loginrecords.h"
#include "testing/faketicks.h"
#include "testing/temphome.h"

namespace {

using bridge::RequestBlock;
using bridge::tagRespondInfoObj;
using signin::RegisterUserModel;

// Named timers on the test's clock: re-arming a name restarts it.
class FakeNamedTimers : public signin::NamedWorkerTimers {
 public:
  // The old timer is cancelled first because overwriting its id in the map would leave it ticking
  // with no way to stop it. Seconds become whole milliseconds, so 1 turns into 1000.
  void scheduleRepeating(const std::string& name, double seconds, std::function<void()> action) override {
    cancel(name);
    ++schedules;
    ids_[name] = ticks.StartRepeating(static_cast<uint32_t>(seconds * 1000), std::move(action));
  }
  // A name that is not armed is ignored. Erasing the id matters as much as stopping the tick,
  // since armed() looks only at the map.
  void cancel(const std::string& name) override {
    auto it = ids_.find(name);
    if (it == ids_.end()) return;
    ticks.Stop(it->second);
    ids_.erase(it);
  }
  bool armed(const std::string& name) const { return ids_.count(name) != 0; }

  testing_support::FakeTicks ticks;
  // Counts every arming, including one that replaces a running timer, and is not lowered by
  // cancel().
  int schedules = 0;

 private:
  std::map<std::string, uint64_t> ids_;
};

// One captured request for a code. The block is kept so that a test decides when the reply comes
// and with which record, or none.
struct CodeRequest {
  std::string mobile;
  int32_t type = 0;
  RequestBlock<tagRespondInfoObj> block;
};
// Filled by position from regUserV2's arguments. All four texts have the same type, so a changed
// order would still compile and only the tests' field checks would notice.
struct RegisterRequest {
  std::string nick, company, mobile, code;
  RequestBlock<tagRespondInfoObj> block;
};

// The model runs against ports that record into the fixture's members. The port and display
// functions hold a plain pointer to the fixture, so none of them may be called after it is gone.
class RegisterUserModelTest : public ::testing::Test {
 protected:
  // The ports are moved into the model at Create, so a test cannot replace them later. It steers
  // them through members read at each call: internet, nextTask, answerAtOnce and errInfo.
  void SetUp() override {
    signin::RegisterUserPorts ports;
    ports.web.queryMobileCode = [this](const std::string& mobile, int32_t type, RequestBlock<tagRespondInfoObj> b) {
      codes.push_back({mobile, type, std::move(b)});
      return nextTask;
    };
    ports.web.regUserV2 = [this](const std::string& nick, const std::string& company, const std::string& mobile,
                                 const std::string& code, RequestBlock<tagRespondInfoObj> b) {
      // The block is copied, not moved, because the next line may still call it.
      registrations.push_back({nick, company, mobile, code, b});
      // Answers inside the call, before the model has the return value, and then returns 0. The
      // model thus meets two signs of failure for one request.
      if (answerAtOnce) b(bridge::kNoInternetCode, nullptr);
      return answerAtOnce ? 0 : nextTask;
    };
    ports.web.getErrorInfo = [this](unsigned int taskId, bridge::tagRespondErrorInfoObj* error) {
      errorTasks.push_back(taskId);
      error->errInfo = errInfo;
    };
    ports.web.setTimeOutBlock = [this](bridge::TimeOutBlock block) { timeOut = std::move(block); };
    ports.isEnableInterNet = [this] { return internet; };
    ports.postEvent = [this](const std::string& e) { events.push_back(e); };
    ports.timers = timers;
    // Nothing posted here runs until Drain(), which lets a test act between a timer's tick and its
    // effect on the model.
    ports.postToMain = [this](std::function<void()> fn) { mainQueue.push_back(std::move(fn)); };
    model = RegisterUserModel::Create(std::move(ports));
    signin::RegisterUserDisplay display;
    display.changed = [this] { ++changes; };
    display.messageBox = [this](const std::string& t) { shown.push_back("box:" + t); };
    display.showTip = [this](const std::string& t) { shown.push_back("tip:" + t); };
    display.showBusy = [this](const std::string& k) { shown.push_back("busy:" + k); };
    display.stopAnyLoading = [this] { shown.push_back("stop"); };
    display.endMobileAndPasswordEditing = [this] { shown.push_back("endEditing"); };
    display.presentSuccess = [this](const std::string& u, const std::string& p) {
      shown.push_back("success:" + u + "/" + p);
    };
    model->setDisplay(std::move(display));
  }

  // The main loop's turn: runs what the timer's worker posted.
  void Drain() {
    // Each function is moved out and erased before it runs, because it may post another one and
    // make the vector reallocate. The loop goes on until such late arrivals have run too.
    while (!mainQueue.empty()) {
      auto fn = std::move(mainQueue.front());
      mainQueue.erase(mainQueue.begin());
      fn();
    }
  }
  // Moves the clock on and lets the main loop run.
  void AdvanceMs(uint64_t ms) {
    // The ticks within the step all fire before the queue is drained, so only the last title can
    // be seen. After 5000 ms in one step that is "56s".
    timers->ticks.Advance(ms);
    Drain();
  }
  // Passes every threshold: eleven digits are enough for both buttons, and the password has the
  // six characters that registering needs.
  void FillForm() {
    model->companyNameChanged("Acme");
    model->nickNameChanged("Ann");
    EXPECT_EQ(model->mobileChanged("13800138000"), "13800138000");
    EXPECT_EQ(model->passwordChanged("246810"), "246810");
  }
  // The title the send button shows in its state.
  std::string SendTitle() const {
    // The countdown title counts only while the button is disabled and a title has been set. In
    // the first second it is still empty, so the title key shows through.
    if (!model->sendEnabled() && !model->sendCountdownTitle().empty()) return model->sendCountdownTitle();
    return model->sendTitleKey();
  }

  // Shared with the model, so the timers can still be advanced and inspected after a test has let
  // the model go.
  std::shared_ptr<FakeNamedTimers> timers = std::make_shared<FakeNamedTimers>();
  std::shared_ptr<RegisterUserModel> model;
  std::vector<CodeRequest> codes;
  std::vector<RegisterRequest> registrations;
  std::vector<unsigned int> errorTasks;
  std::map<std::string, std::string> errInfo;
  bridge::TimeOutBlock timeOut;
  std::vector<std::string> events;
  std::vector<std::string> shown;
  std::vector<std::function<void()>> mainQueue;
  int changes = 0;
  bool internet = true;
  bool answerAtOnce = false;
  // What the fake web client returns for a request it took. A test sets 0 to act out a request
  // that was not sent.
  int64_t nextTask = 41;
};

TEST_F(RegisterUserModelTest, ButtonsStartOffAndFollowTheSettledTexts) {
  EXPECT_FALSE(model->sendEnabled());
  EXPECT_FALSE(model->registerEnabled());
  EXPECT_EQ(model->sendTitleKey(), "getPwd");
  model->companyNameChanged("Acme");
  model->nickNameChanged("Ann");
  model->passwordChanged("1234567");
  EXPECT_EQ(model->password(), "123456");
  // The letter is dropped and six digits remain, which is enough to register but one short of what
  // sending needs.
  EXPECT_EQ(model->mobileChanged("123456x"), "123456");
  EXPECT_TRUE(model->registerEnabled());
  EXPECT_FALSE(model->sendEnabled());
  model->mobileChanged("1234567");
  EXPECT_TRUE(model->sendEnabled());
  model->nickNameChanged("");
  EXPECT_FALSE(model->registerEnabled());
}

TEST_F(RegisterUserModelTest, CountdownRunsFromSixtyToOneAndOffersRegetAtSixtyOneSeconds) {
  FillForm();
  model->sendMessage();
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].mobile, "13800138000");
  EXPECT_EQ(codes[0].type, 1);
  EXPECT_EQ(events, std::vector<std::string>{"phone_register_getpwd"});
  EXPECT_TRUE(model->isOnReigster());
  EXPECT_FALSE(model->sendEnabled());
  EXPECT_TRUE(timers->armed(signin::kSendMessageTimerName));

  // The first second shows the old title, disabled.
  AdvanceMs(999);
  EXPECT_EQ(SendTitle(), "getPwd");
  for (int second = 1; second <= 60; ++second) {
    // 999 ms have already passed, so the first step adds 1 ms to land exactly on the first tick.
    // The title at second n is 61 - n: "60s" at 1, "1s" at 60.
    AdvanceMs(second == 1 ? 1 : 1000);
    EXPECT_EQ(SendTitle(), std::to_string(61 - second) + "s") << "at " << second << " s";
    EXPECT_FALSE(model->sendEnabled());
  }
  EXPECT_EQ(SendTitle(), "1s");
  AdvanceMs(1000);  // 61 s
  EXPECT_FALSE(model->isOnReigster());
  EXPECT_TRUE(model->sendEnabled());
  EXPECT_EQ(SendTitle(), "reget");
  EXPECT_TRUE(model->sendCountdownTitle().empty());
  EXPECT_FALSE(timers->armed(signin::kSendMessageTimerName));
  // Disabled again by an edit, the button reads "reget" too.
  model->mobileChanged("123");
  EXPECT_FALSE(model->sendEnabled());
  EXPECT_EQ(SendTitle(), "reget");
}

TEST_F(RegisterUserModelTest, TypingDuringTheCountdownNeverEnablesSendButRegisterFollows) {
  // Sending looks at the mobile number alone, so seven digits do while the other fields are still
  // empty.
  model->mobileChanged("1234567");
  model->sendMessage();
  AdvanceMs(5000);
  model->mobileChanged("123456789");
  EXPECT_FALSE(model->sendEnabled());
  // Going below the threshold and back above it would enable the button at any other time. The
  // running countdown has to win over the edit.
  model->mobileChanged("12");
  model->mobileChanged("12345678");
  EXPECT_FALSE(model->sendEnabled());
  model->companyNameChanged("Acme");
  model->nickNameChanged("Ann");
  model->passwordChanged("246810");
  EXPECT_TRUE(model->registerEnabled());
  EXPECT_EQ(SendTitle(), "56s");
}

TEST_F(RegisterUserModelTest, ARefusedCodeEndsTheCountdownAtOnceAndLateTicksChangeNothing) {
  FillForm();
  model->sendMessage();
  AdvanceMs(3000);
  EXPECT_EQ(SendTitle(), "58s");
  // A tick fired on the worker whose title has not reached the main loop
  // when the refusal arrives.
  timers->ticks.Advance(1000);
  ASSERT_FALSE(mainQueue.empty());
  tagRespondInfoObj refused;
  refused.nCode = 20104;
  refused.strMessage = "Too many messages";
  // Any reply code other than 1 used in these tests is a refusal, and for a code request the tip
  // is the record's own message.
  codes[0].block(41, &refused);
  EXPECT_EQ(shown.back(), "tip:Too many messages");
  EXPECT_FALSE(timers->armed(signin::kSendMessageTimerName));
  EXPECT_FALSE(model->isOnReigster());
  EXPECT_TRUE(model->sendEnabled());
  EXPECT_EQ(SendTitle(), "reget");
  // Runs the title that was queued before the refusal. It must not bring the countdown back.
  Drain();
  // One digit disables the button, and only then would SendTitle() reveal a countdown title left
  // behind by the late tick.
  model->mobileChanged("1");
  EXPECT_EQ(SendTitle(), "reget");
  // A new press counts from 60 again.
  model->mobileChanged("13800138000");
  model->sendMessage();
  // One arming for each press. The second starts a fresh count, so a second later the title is
  // "60s" and not a continuation of the first run.
  EXPECT_EQ(timers->schedules, 2);
  AdvanceMs(1000);
  EXPECT_EQ(SendTitle(), "60s");
}

TEST_F(RegisterUserModelTest, AnAcceptedCodeShowsItsTipAndTheCountdownGoesOn) {
  FillForm();
  model->sendMessage();
  AdvanceMs(2000);
  tagRespondInfoObj sent;
  sent.nCode = 1;
  codes[0].block(41, &sent);
  EXPECT_EQ(shown.back(), "tip:getPwdSuccess");
  EXPECT_TRUE(model->isOnReigster());
  // Three seconds in all since the press, and 61 - 3 gives "58s": the accepted reply neither
  // stopped nor restarted the count.
  AdvanceMs(1000);
  EXPECT_EQ(SendTitle(), "58s");
}

TEST_F(RegisterUserModelTest, ACodeReplyWithoutRecordEndsTheCountdown) {
  FillForm();
  // The web client answers at once without a record when it finds no
  // network.
  model->sendMessage();
  // A null record means there is no message to show, so the general network tip takes its place.
  codes[0].block(bridge::kNoInternetCode, nullptr);
  EXPECT_EQ(shown.back(), "tip:NetworkAbnormalMsg");
  EXPECT_FALSE(model->isOnReigster());
  EXPECT_FALSE(timers->armed(signin::kSendMessageTimerName));
  EXPECT_TRUE(model->sendEnabled());
}

TEST_F(RegisterUserModelTest, WithoutNetworkEitherButtonOnlyShowsTheMessageBox) {
  FillForm();
  internet = false;
  model->sendMessage();
  model->registerUser();
  EXPECT_EQ(shown, (std::vector<std::string>{"box:noInternetTip", "box:noInternetTip"}));
  EXPECT_TRUE(codes.empty());
  EXPECT_TRUE(registrations.empty());
  EXPECT_TRUE(events.empty());
  // The network is checked before anything is started, so the button stays enabled and the user
  // can press again at once.
  EXPECT_FALSE(model->isOnReigster());
  EXPECT_TRUE(model->sendEnabled());
  EXPECT_FALSE(timers->armed(signin::kSendMessageTimerName));
}

TEST_F(RegisterUserModelTest, AnAcceptedRegistrationPresentsTheSuccessPage) {
  FillForm();
  model->registerUser();
  ASSERT_EQ(registrations.size(), 1u);
  // A reference into the vector, valid only as long as no further registration is recorded in this
  // test.
  const RegisterRequest& r = registrations[0];
  EXPECT_EQ(r.nick, "Ann");
  EXPECT_EQ(r.company, "Acme");
  EXPECT_EQ(r.mobile, "13800138000");
  // The text of the password field is what travels as the code argument, and the success page
  // later gets it as the password.
  EXPECT_EQ(r.code, "246810");
  EXPECT_EQ(shown, (std::vector<std::string>{"busy:registering", "endEditing"}));
  EXPECT_EQ(events, std::vector<std::string>{"sign_up"});
  ASSERT_TRUE(timeOut);
  tagRespondInfoObj ok;
  ok.nCode = 1;
  r.block(41, &ok);
  EXPECT_EQ(shown, (std::vector<std::string>{"busy:registering", "endEditing", "stop", "success:13800138000/246810"}));
  EXPECT_EQ(events, (std::vector<std::string>{"sign_up", "sign_up_ok"}));
}

TEST_F(RegisterUserModelTest, ARefusedRegistrationShowsTheTasksFirstErrorText) {
  FillForm();
  struct Case {
    std::map<std::string, std::string> errInfo;
    std::vector<std::string> shownAfter;
  } cases[] = {
      {{{"error", "The mobile number is registered already"}}, {"stop", "tip:The mobile number is registered already"}},
      {{{"a_message", "first"}, {"b_message", "second"}}, {"stop", "tip:first"}},
      {{}, {"stop"}},
  };
  // The error texts sit in a sorted map, so "first" means the smallest key: a_message comes before
  // b_message. With an empty map the overlay is taken down and no tip appears.
  for (const auto& c : cases) {
    shown.clear();
    errorTasks.clear();
    errInfo = c.errInfo;
    model->registerUser();
    tagRespondInfoObj refused;
    refused.nCode = 20301;
    refused.strMessage = "not shown";
    // The reply carries task 57 although the call returned 41. The error lookup must use the
    // number from the reply.
    registrations.back().block(57, &refused);
    // Skips "busy:registering" and "endEditing", which each press adds before the reply. This
    // relies on shown being cleared at the top of the loop.
    std::vector<std::string> after(shown.begin() + 2, shown.end());
    EXPECT_EQ(after, c.shownAfter);
    EXPECT_EQ(errorTasks, std::vector<unsigned int>{57});
  }
  // A refusal leaves the form as it was, so the user can correct it and try again.
  EXPECT_EQ(model->mobile(), "13800138000");
  EXPECT_EQ(model->password(), "246810");
}

TEST_F(RegisterUserModelTest, TheTimeOutHidesTheBusyOverlayWithATipWhileTheScreenLives) {
  FillForm();
  model->registerUser();
  shown.clear();
  timeOut();
  EXPECT_EQ(shown, (std::vector<std::string>{"stop", "tip:NetworkAbnormalMsg"}));
  shown.clear();
  // The test still holds the time-out block after the model is gone. Calling it then must do
  // nothing, so the block may not rely on the model being alive.
  model.reset();
  timeOut();
  EXPECT_TRUE(shown.empty());
}

TEST_F(RegisterUserModelTest, ARegistrationThatIsNeverSentDoesNotLeaveTheOverlayUp) {
  FillForm();
  nextTask = 0;  // not the public service: no request, no reply
  model->registerUser();
  EXPECT_EQ(shown, (std::vector<std::string>{"busy:registering", "endEditing", "stop", "tip:NetworkAbnormalMsg"}));
  // Answered at once without a record (no network at sending): one tip.
  shown.clear();
  // The null reply and the returned 0 both report the same failure, and the tip must still appear
  // only once.
  answerAtOnce = true;
  model->registerUser();
  EXPECT_EQ(shown, (std::vector<std::string>{"busy:registering", "endEditing", "stop", "tip:NetworkAbnormalMsg"}));
}

TEST_F(RegisterUserModelTest, ALeftScreensCountdownRunsOutAndCancelsItself) {
  FillForm();
  model->sendMessage();
  AdvanceMs(10000);
  int before = changes;
  std::weak_ptr<RegisterUserModel> weak = model;
  model.reset();
  // Neither the timer's action nor the kept reply block may own the model, or leaving the screen
  // would not free it while a countdown runs.
  EXPECT_TRUE(weak.expired());
  AdvanceMs(40000);
  // 50 s after the press the timer is still armed, though nobody is left to show its titles. It
  // keeps its own count and ends at 61 s as usual.
  EXPECT_TRUE(timers->armed(signin::kSendMessageTimerName));
  AdvanceMs(11000);  // 61 s
  EXPECT_FALSE(timers->armed(signin::kSendMessageTimerName));
  EXPECT_EQ(changes, before);
  // A reply for the gone screen changes nothing.
  tagRespondInfoObj refused;
  refused.nCode = 3;
  codes[0].block(41, &refused);
  EXPECT_EQ(changes, before);
}

TEST(RegisterWorkerTimers, TheNamedTimerTicksOnAWorkerUntilCancelled) {
  auto timers = signin::SharedNamedWorkerTimers();
  // Held through a shared pointer that the timer's action copies, so a tick still running on the
  // worker when the test ends has valid memory. testThread is set here, on the test's own thread.
  struct State {
    std::thread::id testThread = std::this_thread::get_id();
    std::atomic<int> ticks{0};
    std::atomic<bool> onWorker{true};
  };
  auto state = std::make_shared<State>();
  const std::string name = "RegisterWorkerTimersTest";
  timers->scheduleRepeating(name, 0.005, [state, name] {
    if (std::this_thread::get_id() == state->testThread) state->onWorker = false;
    // The third tick cancels its own timer from inside the action, as a countdown that runs out
    // has to.
    if (++state->ticks == 3) platform::NamedTimers::Shared().Cancel(name);
  });
  // Three ticks 5 ms apart need about 15 ms. The long deadline only keeps a timer that fails to
  // tick from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (state->ticks < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(state->ticks.load(), 3);
  EXPECT_TRUE(state->onWorker.load());
  // The wait may end after the third increment but before the worker's own Cancel has run.
  // Cancelling here as well makes the name certain to be gone, and shows that a second cancel does
  // no harm.
  timers->cancel(name);
  EXPECT_FALSE(platform::NamedTimers::Shared().Exists(name));
}

TEST(RegisterTipModel, BackLoginLeavesTheNewAccountAsTheSavedCurrentLoginRecord) {
  testing_support::TempHome home;
  platform::UserDefaults defaults(home.path() + "defaults.json");
  services::FrontServiceSetup& setup = services::NextFrontServiceSetup();
  // The setup is shared by the whole process, so it is reset first to keep another test's values
  // out.
  setup = services::FrontServiceSetup{};
  setup.defaults = &defaults;
  setup.passwords = services::SecretStoreLoginPasswords(home.path() + "secrets/");
  setup.web = bridge::MeetingFrontManager::create();
  setup.publicDefaultHost = "public.korvana.test";
  auto service = services::MeetingFrontService::Create();
  // Taken after Create, so that anything the service stores while starting is not mistaken for the
  // effect of saving the login.
  const std::string storedBefore = defaults.GetString(services::kLoginServerInfoKey).value_or("");

  signin::RegisterTipPorts ports;
  ports.saveCurrentLogin = signin::FrontServiceSteps(service).saveCurrentLogin;
  std::vector<std::string> events;
  ports.postEvent = [&](const std::string& e) { events.push_back(e); };
  signin::SaveRegisteredLogin(ports, "13800138000", "246810");

  ASSERT_NE(service->currentInfo(), nullptr);
  EXPECT_EQ(service->currentInfo()->lastUserName, "13800138000");
  EXPECT_EQ(service->currentInfo()->lastPwd, "246810");
  EXPECT_EQ(service->currentInfo()->meetingStep, 1u);
  EXPECT_EQ(service->lastUserName, "13800138000");
  EXPECT_EQ(service->meetingStep, 1u);
  EXPECT_NE(defaults.GetString(services::kLoginServerInfoKey).value_or(""), storedBefore);
  EXPECT_EQ(events, std::vector<std::string>{"register_ok_start"});

  // A service started again over the same settings reads the record back.
  service.reset();
  // Filled anew with the same defaults object and secrets directory but a new web manager, so what
  // the second service knows of the login can come only from what was stored.
  services::FrontServiceSetup& again = services::NextFrontServiceSetup();
  again = services::FrontServiceSetup{};
  again.defaults = &defaults;
  again.passwords = services::SecretStoreLoginPasswords(home.path() + "secrets/");
  again.web = bridge::MeetingFrontManager::create();
  again.publicDefaultHost = "public.korvana.test";
  auto restarted = services::MeetingFrontService::Create();
  ASSERT_NE(restarted->currentInfo(), nullptr);
  EXPECT_EQ(restarted->currentInfo()->lastUserName, "13800138000");
  EXPECT_EQ(restarted->currentInfo()->lastPwd, "246810");
  EXPECT_EQ(restarted->currentInfo()->meetingStep, 1u);
  restarted.reset();
  // The setup holds a pointer to this test's defaults, which end with the test. Clearing it keeps
  // a later test from starting a service on a dangling pointer.
  services::NextFrontServiceSetup() = services::FrontServiceSetup{};
}

}  // namespace
