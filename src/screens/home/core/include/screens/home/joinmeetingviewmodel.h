#pragma once
// The view model of joining a meeting room. Joining by room number is a
// chain of front-service steps: entrance configuration, sub-server
// addresses, the local and network feature switches, then (only when the
// platform login is switched on and no account is signed in) the platform's
// anonymous login, the room join itself and the update check; the meeting
// screen is entered once an update-check result without a new version is
// in, either the check's own or the one the join screen sends back after
// asking the user. A direct join (calls and invitations, which fill the
// fields themselves) joins the known room at once. Both start with the same
// checks; the view model hands every failure to the screen as an error.
//
// The join's values: -1 the room asks for its password, -2 it asks again
// (the one given was wrong), any other number a start-up state of the room.
//
// What it needs of the app (analytics, routes, the settings screen) goes
// through JoinHooks, which the program sets once. Main thread, apart from
// the steps that block on replies (local and network features, update
// check), which run on a worker.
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
#include "screens/home/joincommand.h"
#include "screens/home/joinrules.h"
#include "screens/home/joinsteps.h"
#include "shell/viewmodel.h"

namespace home {

// What joining asks of the app. Every hook may be empty (then nothing
// happens, except openRoute, which falls back to the shell's router).
struct JoinHooks {
  // Records an analytics event.
  std::function<void(const std::string& name)> postEvent;
  // Opens a route of the shell's router ("/push/MeetingMainViewModel", ...).
  std::function<bool(const std::string& path)> openRoute;
  // Pushes the settings screen for one place of use (style number and the
  // prefix of its analytics events).
  std::function<void(int style, const std::string& eventPrefix)> pushSettings;
};
// The process's hooks (main thread).
void SetJoinHooks(JoinHooks hooks);
const JoinHooks& CurrentJoinHooks();
// The steps the view models made by name use; the process's front service
// unless set.
void SetDefaultJoinSteps(std::function<JoinSteps()> make);
JoinSteps DefaultJoinSteps();

class JoinMeetingViewModel : public shell::ViewModel {
 public:
  // nil when there is no result.
  using UpdateInfo = std::optional<UpdateInformation>;

  // The process's front service and hooks, the shared worker pool.
  JoinMeetingViewModel();
  // Explicit parts (tests): empty hooks are taken from the process's.
  JoinMeetingViewModel(JoinSteps steps, JoinHooks hooks,
                       std::shared_ptr<platform::reactive::Scheduler> worker = nullptr);
  ~JoinMeetingViewModel() override;

  void initialize() override;

  // The fields (UTF-8): room number as typed, room password (may be empty),
  // the nick name the other participants see.
  platform::reactive::Property<std::string> roomID;
  platform::reactive::Property<std::string> roomPwd;
  platform::reactive::Property<std::string> nickName;

  JoinCommand<int64_t>& joinMeetingCommand() { return *join_; }
  JoinCommand<int64_t>& callJoinMeetingCommand() { return *callJoin_; }
  JoinCommand<Unit>& cancelJoinMeeting() { return *cancel_; }
  JoinCommand<Unit>& go2SettingCommand() { return *settings_; }

  // The update-check results of the running join (replays its latest
  // value); the join screen sends a result back into it once the user chose
  // to go on. nil whenever no join is waiting for one.
  platform::reactive::BehaviorSubject<UpdateInfo>& onUpdateInfo() { return onUpdateInfo_; }

  // Enters the meeting screen at the end of a join (direct: a call's or an
  // invitation's join, which leaves the login record alone). When the join
  // screen appears again after a join by number entered its room, the
  // record's meeting step becomes 1 with an account signed in, 0 without,
  // so that the join does not start again by itself; a join pending from a
  // launch or a link (step 2 set by them) still does.
  void enterMeetingRoom(bool direct);

  const JoinSteps& steps() const { return steps_; }

 private:
  struct Run;
  JoinHooks Hooks() const;
  void post(const std::string& event) const;
  std::optional<std::string> CheckFailure() const;
  // Prepares and stores the login parameters and the room to join; answers
  // the parameters.
  bridge::LoginParamObj PrepareJoin(JoinKind kind);
  Observable<int64_t> JoinByNumberSignal();
  Observable<int64_t> DirectJoinSignal();
  platform::reactive::Disposable StartChain(const std::shared_ptr<Run>& run);
  void ConnectFeatures(const std::shared_ptr<Run>& run);
  void ConnectNetFeature(const std::shared_ptr<Run>& run);
  void ChoosePlatformBranch(const std::shared_ptr<Run>& run);
  void ConnectPlatformLogin(const std::shared_ptr<Run>& run);
  void ConnectJoin(const std::shared_ptr<Run>& run);
  void ConnectUpdateCheck(const std::shared_ptr<Run>& run);

  JoinSteps steps_;
  JoinHooks hooks_;
  std::shared_ptr<platform::reactive::Scheduler> worker_;
  platform::reactive::BehaviorSubject<UpdateInfo> onUpdateInfo_{std::nullopt};

  std::unique_ptr<JoinCommand<int64_t>> join_;
  std::unique_ptr<JoinCommand<int64_t>> callJoin_;
  std::unique_ptr<JoinCommand<Unit>> cancel_;
  std::unique_ptr<JoinCommand<Unit>> settings_;
  platform::reactive::CompositeDisposable subscriptions_;
  // A join by number of this view model entered a room whose screen has
  // not yet given way to the join screen again.
  bool enteredRoom_ = false;
};

}  // namespace home
