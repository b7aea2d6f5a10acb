#pragma once
// The account sign-in's view model. Signing in is a chain of front-service
// steps in a fixed order: entrance configuration, sub-server addresses, the
// account login (with the local feature switches beside it), the network
// feature switches, the service platform's authentication and login when
// the platform login is switched on, and the update check. The view model
// checks the fields, runs the chain, turns the platform's "signed in
// elsewhere" answer (36) into a value the screen asks the user about, hands
// every failure to the screen as an error, and on success records the
// sign-in and makes the home screen the window's root. It also carries the
// screen's secondary commands (register, forgotten password, settings,
// cancel, the QQ and WeChat buttons).
//
// What it needs of the app (analytics, pushing screens, the home screen,
// the busy overlay) goes through SignInHooks, which the program sets once.
// Main thread, apart from the three chain steps that block on replies
// (local features, network features, update check), which run on a worker.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/reactive/behaviorsubject.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/property.h"
#include "platform/reactive/scheduler.h"
#include "screens/signin/command.h"
#include "screens/signin/frontsteps.h"
#include "screens/signin/signinrules.h"
#include "shell/viewmodel.h"

namespace signin {

// What the sign-in screens ask of the app. Every hook may be empty (then
// nothing happens, except openRoute, which falls back to the shell's
// router).
struct SignInHooks {
  // Records an analytics event.
  std::function<void(const std::string& name)> postEvent;
  // Opens a route of the shell's router ("/push/SignInViewModel", ...).
  std::function<bool(const std::string& path)> openRoute;
  // Pushes a new phone-registration screen on the current navigation.
  std::function<void()> pushRegister;
  // Pushes the shell's web-page screen for the address.
  std::function<void(const std::string& url)> pushWebPage;
  // Pushes the settings screen for one place of use (style number and the
  // prefix of its analytics events).
  std::function<void(int style, const std::string& eventPrefix)> pushSettings;
  // Makes the home screen the window's root (a sign-in succeeded).
  std::function<void()> showHome;
  // Hides the shared busy overlay.
  std::function<void(bool animated)> stopBusyHUD;
  // Turns the parameters of a launch by URL or link into the front
  // service's current login record.
  std::function<void()> handleURLLoginParam;
};
// The process's hooks (main thread).
void SetSignInHooks(SignInHooks hooks);
const SignInHooks& CurrentSignInHooks();
// The front service's steps the view models made by name use; the
// process's front service unless set.
void SetDefaultFrontSteps(std::function<FrontSteps()> make);
FrontSteps DefaultFrontSteps();

class SignInViewModel : public shell::ViewModel {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // nil outside a run and at its start; during a run the last update-check
  // result, or the one the screen sent back.
  using UpdateInfo = std::optional<UpdateInformation>;

  // The process's front service and hooks, the system clock, the shared
  // worker pool.
  SignInViewModel();
  // Explicit parts (tests): empty hooks are taken from the process's.
  SignInViewModel(FrontSteps steps, SignInHooks hooks, Clock clock = nullptr,
                  std::shared_ptr<platform::reactive::Scheduler> worker = nullptr);
  ~SignInViewModel() override;

  void initialize() override;

  // The fields, as the screen sets them (UTF-8).
  platform::reactive::Property<std::string> userID;
  platform::reactive::Property<std::string> password;

  Command<int64_t>& loginCommand() { return *login_; }
  Command<int64_t>& forceLoginCommand() { return *forceLogin_; }
  Command<Unit>& qqLoginCommand() { return *qq_; }
  Command<Unit>& wechatLoginCommand() { return *wechat_; }
  Command<Unit>& registerCommand() { return *register_; }
  Command<Unit>& forgetAccountCommand() { return *forget_; }
  Command<Unit>& go2SettingCommand() { return *settings_; }
  Command<Unit>& cancelLogin() { return *cancel_; }

  // The update-check result of the running sign-in (replays its value).
  platform::reactive::BehaviorSubject<UpdateInfo>& onUpdateInfo() { return onUpdateInfo_; }

  // Whether the date of the clock lets certificates be checked.
  bool checkHTTPSTime() const;
  // Wires and starts the chain for one execution of the login command:
  // connection is the account login's signal (subscribed once, when the
  // sub-server addresses are in), subscriber the execution's. The answer
  // undoes the run.
  platform::reactive::Disposable loginWithConnection(platform::reactive::Observable<Unit> connection,
                                                     const platform::reactive::SubscriberPtr<int64_t>& subscriber);
  // Records the sign-in and shows the home screen.
  void loginSuccess();

  // What the screen reads of the front service: the saved account and
  // password and whether the public service is in use. Read at set-up and
  // again by refreshFrontState (the screen calls it before it appears).
  platform::reactive::Property<std::string> savedUserName;
  platform::reactive::Property<std::string> savedPassword;
  platform::reactive::Property<bool> publicLogin{true};
  void refreshFrontState();

  const FrontSteps& steps() const { return steps_; }

 private:
  struct Run;
  // The hooks given at construction, the process's for those left empty.
  SignInHooks Hooks() const;
  void post(const std::string& event) const;
  platform::reactive::Observable<int64_t> LoginSignal();
  void ConnectNetFeature(const std::shared_ptr<Run>& run);
  void ChoosePlatformBranch(const std::shared_ptr<Run>& run);
  void ConnectUpdateCheck(const std::shared_ptr<Run>& run);

  FrontSteps steps_;
  SignInHooks hooks_;
  Clock clock_;
  std::shared_ptr<platform::reactive::Scheduler> worker_;
  platform::reactive::BehaviorSubject<UpdateInfo> onUpdateInfo_{std::nullopt};

  std::unique_ptr<Command<int64_t>> login_;
  std::unique_ptr<Command<int64_t>> forceLogin_;
  std::unique_ptr<Command<Unit>> qq_;
  std::unique_ptr<Command<Unit>> wechat_;
  std::unique_ptr<Command<Unit>> register_;
  std::unique_ptr<Command<Unit>> forget_;
  std::unique_ptr<Command<Unit>> settings_;
  std::unique_ptr<Command<Unit>> cancel_;
  platform::reactive::CompositeDisposable subscriptions_;
};

}  // namespace signin

namespace signin {

// The first screen's automatic routing: after a launch by URL or link the
// launch's parameters become the current login record first; then a
// pending join of a login without an account opens the join screen, any
// other pending sign-in the sign-in screen. Answers what was opened.
PendingRoute AutoSignUp(const FrontSteps& steps, const SignInHooks& hooks, bool launchedByUrlOrLink);

}  // namespace signin
