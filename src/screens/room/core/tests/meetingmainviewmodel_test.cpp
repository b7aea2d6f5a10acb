// The in-meeting main view model against recording fakes of the meeting's
// services: creation steps, the tool bar's commands by role, the sheets,
// the bars' hide countdown on a manual clock, the presenter broadcast and
// the run information, leaving, the device report's threads and teardown.
#include "screens/room/meetingmainviewmodel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/reactive/behaviorsubject.h"
#include "platform/userdefaults.h"
#include "services/hardwaremanager.h"
#include "services/usersservice.h"
#include "testing/temphome.h"

namespace room_main_vm_test {

using platform::Value;
using platform::reactive::Error;
using platform::reactive::Unit;
using room::MeetingLocalUser;
using room::MeetingMainViewModel;
using Dictionary = platform::Value::Dictionary;
using Calls = std::vector<std::string>;

// Records every action and check in order; reads of state are not recorded.
class FakeMainServices : public room::MeetingMainServices {
 public:
  // Keeps a reference, so the defaults must outlive the fake; in the fixture they are declared
  // before it.
  explicit FakeMainServices(platform::UserDefaults& defaults) : defaults_(defaults) {}

  void addLocalUser() override { Note("addLocalUser"); }
  std::optional<MeetingLocalUser> localUser() override {
    Read();
    return local;
  }
  // Tests push values into `dataState` to play a change of the local user's role.
  platform::reactive::Observable<int64_t> localDataState() override { return dataState.Signal(); }
  void openLocalUserVideo() override { Note("openLocalUserVideo"); }
  void closeLocalUserVideo() override { Note("closeLocalUserVideo"); }
  void applyMainSpeaker() override { Note("applyMainSpeaker"); }

  int64_t productType() override { return product; }
  int64_t mainViewLayout() override { return layout; }
  void setMainViewLayout(int64_t v) override { Note("setMainViewLayout " + std::to_string(v)); }
  void setVideoAreaDisply(int64_t v) override { Note("setVideoAreaDisply " + std::to_string(v)); }
  void localMainSpeakerBroadcastLayout() override { Note("broadcastLayout"); }
  room::MeetingRoomFacts currentRoom() override {
    Read();
    return room;
  }
  std::string clientVersion() override {
    Read();
    return version;
  }

  bool displayingLocalVideo() override { return displaying; }
  void setDisplayingLocalVideo(bool v) override { Note(std::string("setDisplayingLocalVideo ") + (v ? "1" : "0")); }
  void closeLocalVideo() override { Note("closeLocalVideo"); }
  int64_t localCameraType() override { return cameraType; }
  void closeAllWhiteboards() override { Note("closeAllWhiteboards"); }

  bool isSupportKVPLogin() override { return kvp; }
  void setInMeeting() override { Note("setInMeeting"); }
  void setOutMeeting() override { Note("setOutMeeting"); }
  bool getCachedLoginParam(bridge::LoginParamObj* param) override {
    *param = cached;
    return true;
  }
  // The whole record is kept for inspection, while the log line carries just the nick name.
  void saveLoginParam2Cache(bridge::LoginParamObj param) override {
    saved = param;
    Note("saveLoginParam2Cache " + param.strLastNickName);
  }
  void monitorReachabilityStatusChange() override { Note("monitorReachability"); }
  // The checks are logged like actions, because tests care whether and in which order they were
  // made.
  bool judgeNetworkAvailable() override {
    Note("judgeNetworkAvailable");
    return network;
  }

  bool checkCamera() override {
    Note("checkCamera");
    return camera;
  }
  bool checkMicphone() override {
    Note("checkMicphone");
    return microphone;
  }
  void setAccessToCamera(bool v) override { Note(std::string("setAccessToCamera ") + (v ? "1" : "0")); }
  void setAccessToMicrophone(bool v) override { Note(std::string("setAccessToMicrophone ") + (v ? "1" : "0")); }

  void postEvent(const std::string& name) override { Note("event " + name); }
  std::string appKey() override {
    Read();
    return key;
  }
  // The uploader is fetched on the caller's thread and run later on a worker. The closure shares
  // ownership of the record list, so it does not depend on the fake, and it notes the thread it
  // ran on.
  std::function<void(analytics::LocalFeatureJSONModel&)> deviceInfoUploader() override {
    Read();
    auto sink = uploads;
    // Holds only its own record: no service is reached from the worker.
    return [sink](analytics::LocalFeatureJSONModel& model) { sink->push_back({model, std::this_thread::get_id()}); };
  }

  void setOnMeetingRoom(bool v) override { Note(std::string("setOnMeetingRoom ") + (v ? "1" : "0")); }
  void saveRunInfo() override { Note("saveRunInfo"); }
  void writeLoginState() override { Note("writeLoginState"); }
  void deleteLoginState() override { Note("deleteLoginState"); }
  void setFirstMainViewLayout(uint64_t v) override { Note("setFirstMainViewLayout " + std::to_string(v)); }

  platform::UserDefaults& defaults() override {
    Read();
    return defaults_;
  }
  std::string commonString(const std::string& k) override { return "<" + k + ">"; }
  std::shared_ptr<services::RoomTimer> timer() override { return clock; }

  // State the fakes answer with.
  std::optional<MeetingLocalUser> local = MeetingLocalUser{};
  int64_t product = 0;
  int64_t layout = 0;
  bool displaying = false;
  int64_t cameraType = 0;
  bool kvp = false;
  bool network = true;
  bool camera = true;
  bool microphone = true;
  bridge::LoginParamObj cached;
  std::optional<bridge::LoginParamObj> saved;
  room::MeetingRoomFacts room;
  std::string version;
  std::string key;
  // Replays its current value to a new subscriber, so what was pushed before creation reaches the
  // view model on subscription.
  platform::reactive::BehaviorSubject<int64_t> dataState{0};
  // Time moves only when a test advances it, so the countdown needs no real waiting.
  std::shared_ptr<services::ManualRoomTimer> clock = std::make_shared<services::ManualRoomTimer>();

  struct Upload {
    analytics::LocalFeatureJSONModel model;
    std::thread::id thread;
  };
  std::shared_ptr<std::vector<Upload>> uploads = std::make_shared<std::vector<Upload>>();

  Calls calls;
  // The thread of every service call, reads included.
  std::vector<std::thread::id> threads;

 private:
  // Passes through `Read`, so a logged call leaves its thread behind as well.
  void Note(const std::string& call) {
    Read();
    calls.push_back(call);
  }
  void Read() { threads.push_back(std::this_thread::get_id()); }
  platform::UserDefaults& defaults_;
};

// A data state of 2 makes the user the presenter whatever the right. Otherwise right 3 is treated
// as host, 2 as attendee and 1 as visitor, as the suffix table below shows.
MeetingLocalUser User(uint8_t right, uint8_t dataState = 0) {
  MeetingLocalUser u;
  u.userId = 4711;
  u.userRight = right;
  u.dataState = dataState;
  u.nickName = "Ana";
  u.userName = "ana";
  return u;
}

class MeetingMainViewModelTest : public ::testing::Test {
 protected:
  // Only the fake is made here. The view model acts on the services while it is created, so a test
  // sets the fake's state first and then calls `Make`.
  void SetUp() override { fake_ = std::make_shared<FakeMainServices>(defaults_); }

  // A view model made on the fake, its creation calls forgotten, its
  // commands' results and the interrupts recorded in the same list.
  void Make() {
    // Replacing the set drops the subscriptions to an earlier view model, so a test that calls
    // `Make` repeatedly does not log its events twice.
    subs_ = std::make_unique<platform::reactive::CompositeDisposable>();
    vm_ = MeetingMainViewModel::Make(fake_);
    fake_->calls.clear();
    Watch(*vm_->videoButtonCommand);
    Watch(*vm_->audioButtonCommand);
    Watch(*vm_->shareButtonCommand);
    *subs_ +=
        vm_->interruptHideToolsViewSubject->Subscribe([this](const Unit&) { fake_->calls.push_back("interrupt"); });
    *subs_ += vm_->textTipSignal.Subscribe([this](const std::string& tip) { fake_->calls.push_back("tip " + tip); });
  }
  // Values, errors and completions go into the same list as the service calls, which lets a test
  // see, for instance, that the bars were interrupted before a sheet was delivered.
  void Watch(MeetingMainViewModel::ButtonCommand& command) {
    *subs_ += command.values.Subscribe([this](const Dictionary& sheet) {
      sheets_.push_back(sheet);
      fake_->calls.push_back("value");
    });
    *subs_ += command.errors.Subscribe([this](const Error& e) {
      // The commands' errors carry no detail: they equal a default `Error`.
      EXPECT_EQ(Error{}, e);
      fake_->calls.push_back("error");
    });
    *subs_ += command.completions.Subscribe([this](const Unit&) { fake_->calls.push_back("completed"); });
  }
  // For commands that finish within `execute`: the request must be accepted and be over on return.
  // It returns a copy of the log, so the next run may clear it.
  Calls Run(MeetingMainViewModel::ButtonCommand& command) {
    fake_->calls.clear();
    EXPECT_TRUE(command.execute({}));
    EXPECT_FALSE(command.executing());
    return fake_->calls;
  }

  testing_support::TempHome home_;
  platform::UserDefaults defaults_{home_.path() + "defaults.json"};
  std::shared_ptr<FakeMainServices> fake_;
  std::shared_ptr<MeetingMainViewModel> vm_;
  std::vector<Dictionary> sheets_;
  // Declared last and so destroyed first: the handlers capture the fixture and must be gone before
  // the members they write to.
  std::unique_ptr<platform::reactive::CompositeDisposable> subs_;
};

// ---- creation

TEST_F(MeetingMainViewModelTest, CreationStepsByProductTypeAndPresence) {
  struct Case {
    int64_t product;
    bool kvp;
    Calls calls;
  };
  // The common steps are adding the user, saving the login parameters and starting the network
  // monitor. Product type 1 also sets the layout, type 2 the video area, and type 5, like 0, sets
  // neither. Presence support puts `setInMeeting` just before the save.
  const Case cases[] = {
      {0, false, {"addLocalUser", "saveLoginParam2Cache Ana", "monitorReachability"}},
      {1, false, {"addLocalUser", "setMainViewLayout 1", "saveLoginParam2Cache Ana", "monitorReachability"}},
      {2,
       true,
       {"addLocalUser", "setVideoAreaDisply 1", "setInMeeting", "saveLoginParam2Cache Ana", "monitorReachability"}},
      {5, true, {"addLocalUser", "setInMeeting", "saveLoginParam2Cache Ana", "monitorReachability"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    fake_ = std::make_shared<FakeMainServices>(defaults_);
    fake_->local = User(2);
    fake_->product = c.product;
    fake_->kvp = c.kvp;
    // A field that creation has no reason to touch; it shows that the cached record is amended and
    // not rebuilt.
    fake_->cached.strLastUserName = "kept";
    // Made directly, because the fixture's `Make` would clear the creation calls that are compared
    // here.
    auto vm = MeetingMainViewModel::Make(fake_);
    EXPECT_EQ(c.calls, fake_->calls);
    // The cached parameters go back whole, with the nick name added.
    ASSERT_TRUE(fake_->saved);
    EXPECT_EQ("kept", fake_->saved->strLastUserName);
    EXPECT_EQ("Ana", fake_->saved->strLastNickName);
    ASSERT_TRUE(vm->videoButtonCommand && vm->audioButtonCommand && vm->shareButtonCommand);
    ASSERT_TRUE(vm->showToolsViewCommand && vm->interruptHideToolsViewSubject);
    // This command stays unset after creation, so code that uses it has to check for null.
    EXPECT_FALSE(vm->speakButtonCommand);
  }
}

TEST_F(MeetingMainViewModelTest, MissingLocalUserLeavesAnEmptyNickName) {
  fake_->local.reset();
  // Without a local user the old nick name is overwritten with an empty one, not kept.
  fake_->cached.strLastNickName = "old";
  Make();
  ASSERT_TRUE(fake_->saved);
  EXPECT_EQ("", fake_->saved->strLastNickName);
}

// ---- role suffixes

TEST_F(MeetingMainViewModelTest, RoleSuffixFirstMatchWins) {
  struct Case {
    std::optional<MeetingLocalUser> user;
    Calls calls;
  };
  // The data state is looked at first, so `User(3, 2)` is a presenter and not a host. Data state 1
  // does not count: `User(3, 1)` falls through to its right. Unknown rights and a missing user
  // post no event at all.
  const Case cases[] = {
      {User(2, 2), {"event mic_presenter"}},
      {User(3, 2), {"event mic_presenter"}},
      {User(1, 2), {"event mic_presenter"}},
      {User(3, 1), {"event mic_host"}},
      {User(2), {"event mic_attendee"}},
      {User(1), {"event mic_visitor"}},
      {User(0), {}},
      {User(7, 1), {}},
      {std::nullopt, {}},
  };
  // One view model serves all cases, since the role is read afresh from the services at each call.
  Make();
  for (const Case& c : cases) {
    fake_->local = c.user;
    fake_->calls.clear();
    vm_->sendToolsButtonUMS("mic");
    // The right is an 8-bit value and would print as a character without the cast.
    EXPECT_EQ(c.calls, fake_->calls) << (c.user ? int(c.user->userRight) : -1);
  }
}

// ---- camera button

TEST_F(MeetingMainViewModelTest, CameraButtonByRoleAndState) {
  struct Case {
    const char* name;
    MeetingLocalUser user;
    bool videoOpen, displaying, templ, camera, network;
    Calls calls;
  };
  // The steps shared by users who get past the checks: permission, then network, then the
  // interrupt that keeps the bars up, then the menu event.
  const Calls menu = {"checkCamera", "judgeNetworkAvailable", "interrupt", "event cam_menu_load"};
  // Builds the list for such a user. For the chair opening the camera it gives `event cam_host`,
  // the four menu steps, `event cam_host_boarding`, `openLocalUserVideo` and `completed`.
  auto with = [&menu](const std::string& event, Calls rest) {
    Calls c = {"event cam" + event};
    c.insert(c.end(), menu.begin(), menu.end());
    c.insert(c.end(), rest.begin(), rest.end());
    c.push_back("completed");
    return c;
  };
  // A refused permission or network ends the command quietly with a completion, while a listener
  // who passes both gets an error. An attender may open or close the camera only in a template
  // meeting, but may close a local preview in any. For the preview's close event a presenter
  // counts as an attendee; only the chair has an event of its own.
  const Case cases[] = {
      {"listener without camera permission",
       User(1),
       false,
       false,
       false,
       false,
       true,
       {"event cam_visitor", "checkCamera", "setAccessToCamera 0", "completed"}},
      {"listener, network not to be used",
       User(1),
       false,
       false,
       false,
       true,
       false,
       {"event cam_visitor", "checkCamera", "judgeNetworkAvailable", "completed"}},
      {"listener",
       User(1),
       false,
       false,
       false,
       true,
       true,
       {"event cam_visitor", "checkCamera", "judgeNetworkAvailable", "error"}},
      {"chair opens", User(3), false, false, false, true, true,
       with("_host", {"event cam_host_boarding", "openLocalUserVideo"})},
      {"presenter opens", User(2, 2), false, false, false, true, true,
       with("_presenter", {"event cam_host_boarding", "openLocalUserVideo"})},
      {"attender may not open", User(2), false, false, false, true, true,
       with("_attendee", {"event cam_host_boarding", "tip 没有操作权限"})},
      {"attender opens in a template meeting", User(2), false, false, true, true, true,
       with("_attendee", {"event cam_host_boarding", "openLocalUserVideo"})},
      {"chair closes", User(3), true, false, false, true, true,
       with("_host", {"closeLocalUserVideo", "event cam_menu_close"})},
      {"presenter closes", User(2, 2), true, false, false, true, true,
       with("_presenter", {"closeLocalUserVideo", "event cam_menu_close"})},
      {"attender may not close", User(2), true, false, false, true, true, with("_attendee", {"tip 没有操作权限"})},
      {"attender closes in a template meeting", User(2), true, false, true, true, true,
       with("_attendee", {"closeLocalUserVideo", "event cam_menu_close"})},
      {"attender's preview closes", User(2), false, true, false, true, true,
       with("_attendee", {"setDisplayingLocalVideo 0", "closeLocalVideo", "event cam_attendee_local_close"})},
      {"presenter's preview closes", User(2, 2), false, true, false, true, true,
       with("_presenter", {"setDisplayingLocalVideo 0", "closeLocalVideo", "event cam_attendee_local_close"})},
      {"chair's preview closes", User(3), false, true, false, true, true,
       with("_host", {"setDisplayingLocalVideo 0", "closeLocalVideo", "event cam_host_local_close"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case, so state such as an open preview does not carry over.
    fake_ = std::make_shared<FakeMainServices>(defaults_);
    MeetingLocalUser user = c.user;
    user.videoOpen = c.videoOpen;
    fake_->local = user;
    fake_->displaying = c.displaying;
    fake_->camera = c.camera;
    fake_->network = c.network;
    // Written in every case, false included, because the defaults are shared by the whole table
    // and a template case would otherwise affect the next.
    defaults_.SetBool("kMeetingTemplateModel", c.templ);
    Make();
    EXPECT_EQ(c.calls, Run(*vm_->videoButtonCommand));
  }
}

TEST_F(MeetingMainViewModelTest, CameraButtonRebuildsTheCameraItems) {
  Make();
  // Type 0 is the front camera; 1 and the unexpected 5 both select the rear one, so exactly one
  // item is marked whatever the type.
  for (int64_t type : {0, 1, 5}) {
    SCOPED_TRACE(type);
    fake_->cameraType = type;
    fake_->local = User(3, 0);
    // The items are rebuilt as a side effect of the button, so the command has to run before they
    // are compared.
    Run(*vm_->videoButtonCommand);
    // The camera items carry their selection as the text `1` or `0`, unlike the fixed `NO` of the
    // close and broadcast items below.
    const std::string front = type == 0 ? "1" : "0";
    const std::string rear = type == 0 ? "0" : "1";
    EXPECT_EQ((Dictionary{{"imgName", Value("frontCamera")},
                          {"title", Value("<front-facing camera>")},
                          {"isSelected", Value(front)},
                          {"selector", Value("selectFrontCamera")}}),
              vm_->frontCameraCellType);
    EXPECT_EQ((Dictionary{{"imgName", Value("backCamera")},
                          {"title", Value("<the rear camera>")},
                          {"isSelected", Value(rear)},
                          {"selector", Value("selectBackCamera")}}),
              vm_->RearCameraCellType);
  }
  EXPECT_EQ((Dictionary{{"imgName", Value("closeVideo")},
                        {"title", Value("<close the video>")},
                        {"isSelected", Value("NO")},
                        {"selector", Value("closeCamera")}}),
            vm_->closeVideoCellType);
  EXPECT_EQ((Dictionary{{"imgName", Value("camera_broadcast")},
                        {"title", Value("<broadcastVideo>")},
                        {"isSelected", Value("NO")},
                        {"selector", Value("broadcastVideo")}}),
            vm_->broadcastVideoCellType);
  // The camera sheet's header.
  EXPECT_EQ(Value("<selectedCamera>"), vm_->videoSheetDataSource({}).at("headerTitle"));
}

// ---- microphone button

TEST_F(MeetingMainViewModelTest, MicrophoneButton) {
  Make();
  fake_->local = User(1);
  // A listener is turned away before the permission check, so no `checkMicphone` is logged.
  EXPECT_EQ((Calls{"error"}), Run(*vm_->audioButtonCommand));
  fake_->local = User(2);
  fake_->microphone = false;
  // A refused microphone completes without an error and without a sheet; the only trace is the
  // access flag.
  EXPECT_EQ((Calls{"checkMicphone", "setAccessToMicrophone 0", "completed"}), Run(*vm_->audioButtonCommand));
  EXPECT_TRUE(sheets_.empty());

  fake_->microphone = true;
  struct Case {
    uint8_t audio;
    const char* title;
    const char* selected;
  };
  // Audio state 2 offers muting and is the only one marked as selected, 1 offers to withdraw the
  // request, and the rest, even an unknown 9, offer to speak.
  const Case cases[] = {{2, "<mute>", "1"}, {1, "<CancelRequest>", "0"}, {0, "<speak>", "0"}, {9, "<speak>", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.audio));
    MeetingLocalUser u = User(2);
    u.audioState = c.audio;
    fake_->local = u;
    sheets_.clear();
    // The interrupt precedes the sheet here, whereas the share button delivers its sheet first.
    EXPECT_EQ((Calls{"checkMicphone", "interrupt", "value", "completed"}), Run(*vm_->audioButtonCommand));
    const Dictionary item{{"imgName", Value("speak")},
                          {"title", Value(c.title)},
                          {"isSelected", Value(c.selected)},
                          {"selector", Value("selectSpeak")}};
    ASSERT_EQ(1u, sheets_.size());
    EXPECT_EQ((Dictionary{{"headerTitle", Value("<microphoneSetting>")}, {"dataSource", Value(Value::List{item})}}),
              sheets_[0]);
    // The item in the sheet is also kept in the view model, and the two must match.
    EXPECT_EQ(item, vm_->speakCellType);
  }
}

// ---- share button

TEST_F(MeetingMainViewModelTest, ShareButtonByRoleAndLayout) {
  Make();
  fake_->local = User(1);
  // The event is posted before the role is refused, so a listener's press is still counted.
  EXPECT_EQ((Calls{"event share_visitor", "error"}), Run(*vm_->shareButtonCommand));
  // An attender applies for the presenter role instead of a sheet.
  fake_->local = User(2);
  EXPECT_EQ((Calls{"event share_attendee", "applyMainSpeaker", "completed"}), Run(*vm_->shareButtonCommand));
  // A chair who is not the presenter applies for the role just as an attender does; data state 1
  // is not enough to share.
  fake_->local = User(3, 1);
  EXPECT_EQ((Calls{"event share_host", "applyMainSpeaker", "completed"}), Run(*vm_->shareButtonCommand));
  // A presenter whose screen shows the data area closes its whiteboards.
  fake_->local = User(2, 2);
  // The same presenter and the same button: layout 1 closes the whiteboards without a sheet,
  // layout 0 below opens one.
  fake_->layout = 1;
  EXPECT_EQ((Calls{"event share_presenter", "closeAllWhiteboards", "completed"}), Run(*vm_->shareButtonCommand));
  EXPECT_TRUE(sheets_.empty());
  // In the video-only layout the sheet comes, then the bars stay up.
  fake_->layout = 0;
  EXPECT_EQ((Calls{"event share_presenter", "event share_menu_load", "value", "interrupt", "completed"}),
            Run(*vm_->shareButtonCommand));
  ASSERT_EQ(1u, sheets_.size());
  // Share items are never shown as selected, so `NO` is fixed. Image and selector are separate
  // arguments because they differ for some: `picture` goes with `openPicture`.
  auto item = [](const char* img, const char* title, const char* selector) {
    return Value(Dictionary{
        {"imgName", Value(img)}, {"title", Value(title)}, {"isSelected", Value("NO")}, {"selector", Value(selector)}});
  };
  EXPECT_EQ((Dictionary{{"headerTitle", Value("<selectedShare>")},
                        {"dataSource", Value(Value::List{item("createWB", "<share_newWhiteBoard>", "createWB"),
                                                         item("openFile", "<share_document>", "openFile"),
                                                         item("picture", "<share_pictures>", "openPicture"),
                                                         item("photo", "<share_photos>", "openPhoto")})}}),
            sheets_[0]);
}

// ---- the bars' hide countdown

TEST_F(MeetingMainViewModelTest, ShowToolsCountdownFiresOnceAndRefusesOverlaps) {
  Make();
  auto& command = *vm_->showToolsViewCommand;
  int hides = 0, ends = 0;
  *subs_ += command.values.Subscribe([&](const Unit&) { ++hides; });
  *subs_ += command.completions.Subscribe([&](const Unit&) { ++ends; });

  // The argument is the kind of bars to show; it is stored in `toolsShowType` when the request is
  // accepted.
  ASSERT_TRUE(command.execute(0));
  EXPECT_EQ(0, vm_->toolsShowType);
  // A second request while the countdown runs changes nothing.
  EXPECT_FALSE(command.execute(1));
  EXPECT_EQ(0, vm_->toolsShowType);
  // Checks the limit from both sides: still counting at 4999, hidden at 5000.
  fake_->clock->Advance(4999);
  EXPECT_EQ(0, hides);
  EXPECT_TRUE(command.executing());
  fake_->clock->Advance(1);
  // The end of the countdown gives one value, the signal to hide, then one completion, and frees
  // the command for the next request.
  EXPECT_EQ(1, hides);
  EXPECT_EQ(1, ends);
  EXPECT_FALSE(command.executing());

  // After the bars hid, the next request counts down again.
  ASSERT_TRUE(command.execute(1));
  EXPECT_EQ(1, vm_->toolsShowType);
  fake_->clock->Advance(5000);
  EXPECT_EQ(2, hides);
  // No timer is left over from either run.
  EXPECT_EQ(0u, fake_->clock->Pending());
}

TEST_F(MeetingMainViewModelTest, InterruptEndsTheCountdownWithoutHiding) {
  Make();
  auto& command = *vm_->showToolsViewCommand;
  int hides = 0, ends = 0;
  *subs_ += command.values.Subscribe([&](const Unit&) { ++hides; });
  *subs_ += command.completions.Subscribe([&](const Unit&) { ++ends; });

  ASSERT_TRUE(command.execute(1));
  // An interrupt ends the countdown with a completion but no value, so subscribers that hide the
  // bars on a value leave them up. Its timer is removed at once.
  vm_->interruptHideToolsViewSubject->OnNext({});
  EXPECT_EQ(1, ends);
  EXPECT_FALSE(command.executing());
  EXPECT_EQ(0u, fake_->clock->Pending());
  // A tool-bar button interrupts too: the microphone sheet keeps the bars.
  ASSERT_TRUE(command.execute(1));
  fake_->local = User(2);
  // The interrupt now comes from within another command, by way of the same subject. `Run` clears
  // only the log, so `hides` and `ends` keep counting.
  Run(*vm_->audioButtonCommand);
  EXPECT_FALSE(command.executing());
  // Twice the countdown's length: neither of the two interrupted runs may still fire.
  fake_->clock->Advance(10000);
  EXPECT_EQ(0, hides);
  EXPECT_EQ(2, ends);
  // An interrupt stops the current countdown alone; a later request runs its full 5000.
  ASSERT_TRUE(command.execute(0));
  fake_->clock->Advance(5000);
  EXPECT_EQ(1, hides);
}

// ---- subscriptions

TEST_F(MeetingMainViewModelTest, BecomingPresenterBroadcastsTheLayout) {
  // Pushed before creation, so the view model meets the value 1 when it subscribes. That must not
  // broadcast anything.
  fake_->dataState.OnNext(1);
  Make();
  EXPECT_TRUE(fake_->calls.empty());
  fake_->dataState.OnNext(2);
  fake_->dataState.OnNext(2);  // a repeated value is dropped
  EXPECT_EQ((Calls{"broadcastLayout"}), fake_->calls);
  // Leaving the role makes the next 2 a change again, which is why a second broadcast follows.
  fake_->dataState.OnNext(0);
  fake_->dataState.OnNext(2);
  EXPECT_EQ((Calls{"broadcastLayout", "broadcastLayout"}), fake_->calls);
}

TEST_F(MeetingMainViewModelTest, EachWillAppearSavesTheRunInformation) {
  Make();
  // Nothing is filtered here: the second appearance writes all three steps again.
  vm_->willAppearSignal()->OnNext({});
  vm_->willAppearSignal()->OnNext({});
  const Calls once = {"setOnMeetingRoom 1", "saveRunInfo", "writeLoginState"};
  Calls twice = once;
  // Inserted from `once` and not from `twice` itself, because a vector may not be given its own
  // range to insert.
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(twice, fake_->calls);
}

// ---- leaving

TEST_F(MeetingMainViewModelTest, QuitClearsTheRunInformation) {
  for (bool kvp : {false, true}) {
    SCOPED_TRACE(kvp);
    // Filled again in each round, as the previous quit replaced the values. The other keys checked
    // below are not filled, so quitting has to write them even when they were absent.
    defaults_.SetString("configRoomSrvAddr", "10.0.0.1:1089;");
    defaults_.SetString("configRoomID", "800");
    defaults_.SetString("configAudioState", "2");
    fake_->kvp = kvp;
    Make();
    vm_->quitMeetingRoomClearData();
    // The cleared state is not uniform: address and room name become `;`, the user right and room
    // id `0`, and the two states empty texts. The keys remain present and are not removed.
    const std::pair<const char*, const char*> expected[] = {
        {"configRoomSrvAddr", ";"}, {"configUserRight", "0"}, {"configRoomID", "0"},
        {"configRoomName", ";"},    {"configDataState", ""},  {"configAudioState", ""},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(Value(value), defaults_.Get(key)) << key;
    Calls calls = {"deleteLoginState"};
    // Leaving the presence service happens only where it is supported, between the deleted login
    // state and the layout reset.
    if (kvp) calls.push_back("setOutMeeting");
    // All 64 bits set, logged as 18446744073709551615; the layout is unsigned, so this is its
    // largest value.
    calls.push_back("setFirstMainViewLayout " + std::to_string(~uint64_t{0}));
    EXPECT_EQ(calls, fake_->calls);
  }
}

// ---- device report

// Keeps the scheduled work until the test runs it on a thread of its own.
class HeldScheduler : public platform::reactive::Scheduler {
 public:
  // Queues the work without running it, which separates what is done before the hand-over from
  // what the worker does.
  void Schedule(std::function<void()> work) override { held.push_back(std::move(work)); }
  std::vector<std::function<void()>> held;
};

TEST_F(MeetingMainViewModelTest, DeviceReportReadsOnTheMainThreadAndOnlyPostsFromTheWorker) {
  fake_->local = User(2);
  fake_->room = {17, 800, "Daily"};
  fake_->version = "3.1.0";
  fake_->key = "app-key";
  // The report's address sits one level down, in a dictionary stored under `MeetingFrontURL`.
  defaults_.SetDictionary("MeetingFrontURL", Dictionary{{"ANALYSIS_POST_DEVICES", Value("https://a.example/dev")}});
  auto worker = std::make_shared<HeldScheduler>();
  // The fake is passed by reference for a call that outlives it in real use, so everything needed
  // must be copied into the work before this returns.
  MeetingMainViewModel::updataDeviceInfo(*fake_, worker);

  // Every read is done before the worker starts, on this thread.
  const std::thread::id main = std::this_thread::get_id();
  // The number of recorded reads before the worker runs; an unchanged number afterwards shows that
  // it called none of them.
  const size_t reads = fake_->threads.size();
  ASSERT_GT(reads, 0u);
  for (const std::thread::id& t : fake_->threads) EXPECT_EQ(main, t);
  ASSERT_EQ(1u, worker->held.size());
  EXPECT_TRUE(fake_->uploads->empty());

  // A real thread, so that the ids compared below truly differ.
  std::thread thread(worker->held[0]);
  // Taken before the join, after which the thread object no longer has an id. The join also makes
  // the worker's entry in `uploads` visible to this thread.
  const std::thread::id workerId = thread.get_id();
  thread.join();
  // The worker reached no service.
  EXPECT_EQ(reads, fake_->threads.size());
  ASSERT_EQ(1u, fake_->uploads->size());
  const auto& [model, uploadThread] = (*fake_->uploads)[0];
  EXPECT_EQ(workerId, uploadThread);
  EXPECT_EQ("app-key", model.appkey);
  EXPECT_EQ("https://a.example/dev", model.url);
  EXPECT_EQ("3.1.0", model.version);
  // The three room facts set above, 17, 800 and `Daily`, arrive in separate fields of the report.
  EXPECT_EQ(17, model.meetingObj.bpartnerId);
  EXPECT_EQ("in", model.meetingObj.meetingStatus);
  EXPECT_EQ(800, model.meetingObj.roomId);
  EXPECT_EQ("Daily", model.meetingObj.roomName);
  EXPECT_EQ(4711, model.meetingObj.userId);
  EXPECT_EQ("ana", model.meetingObj.userName);
}

TEST_F(MeetingMainViewModelTest, DeviceReportMissingTextsBecomeEmpty) {
  // No local user either, so the name becomes empty and the id 0, while the rest of the report is
  // still built.
  fake_->local.reset();
  for (const Value& urls :
       {Value(), Value("not a dictionary"), Value(Dictionary{{"ANALYSIS_POST_DEVICES", Value(3)}})}) {
    // The null value means an absent key here, so it is removed and not stored. The other two
    // cases have the wrong type, first the dictionary itself, then the address inside it.
    if (urls.IsNull())
      defaults_.Remove("MeetingFrontURL");
    else
      defaults_.Set("MeetingFrontURL", urls);
    // Builds the report without a scheduler, which is enough to look at its contents.
    const analytics::LocalFeatureJSONModel model = MeetingMainViewModel::deviceInfoModel(*fake_);
    EXPECT_EQ("", model.url);
    EXPECT_EQ("", model.meetingObj.userName);
    EXPECT_EQ(0, model.meetingObj.userId);
    EXPECT_EQ("in", model.meetingObj.meetingStatus);
  }
}

// ---- crash interval

std::string LocalStamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &tm);
  return text;
}

TEST_F(MeetingMainViewModelTest, CrashIntervalTable) {
  // A fixed present handed to the check, so the result does not depend on the day the test runs.
  const std::time_t now = 1800000000;
  struct Case {
    std::optional<Value> stored;
    bool passed;
    bool kept;
  };
  // The interval is 168 hours, 604800 seconds. Exactly that age is still too soon; one second more
  // passes and removes the stamp. Values that cannot be read as a time, such as a number, month 13
  // or a stamp with a trailing character, also pass but stay stored.
  const Case cases[] = {
      {std::nullopt, true, false},
      {Value(int64_t{5}), true, true},
      {Value("yesterday"), true, true},
      {Value("2026-13-01-10-00-00"), true, true},
      {Value(LocalStamp(now) + "x"), true, true},
      {Value(LocalStamp(now - 3600)), false, true},
      {Value(LocalStamp(now - 168 * 3600)), false, true},
      {Value(LocalStamp(now - 168 * 3600 - 1)), true, false},
  };
  for (const Case& c : cases) {
    // Each case sets or removes the key itself, because the one before may have left it or deleted
    // it.
    if (c.stored)
      defaults_.Set("saveLastUploadCrashTime", *c.stored);
    else
      defaults_.Remove("saveLastUploadCrashTime");
    EXPECT_EQ(c.passed, MeetingMainViewModel::checkPassCrashInterval(defaults_, now))
        << (c.stored && c.stored->AsString() ? *c.stored->AsString() : "-");
    // The stamp is deleted only when a readable time has run out; a pass alone does not imply
    // removal.
    EXPECT_EQ(c.kept, defaults_.Get("saveLastUploadCrashTime").has_value());
  }
}

// ---- teardown

TEST_F(MeetingMainViewModelTest, ReleaseEndsEverything) {
  Make();
  bool interruptCompleted = false, tipsCompleted = false;
  *subs_ += vm_->interruptHideToolsViewSubject->Subscribe({}, [&] { interruptCompleted = true; });
  *subs_ += vm_->textTipSignal.Subscribe({}, [&] { tipsCompleted = true; });
  int hides = 0;
  *subs_ += vm_->showToolsViewCommand->values.Subscribe([&](const Unit&) { ++hides; });
  // A countdown is left running so that the release has a pending timer to cancel.
  ASSERT_TRUE(vm_->showToolsViewCommand->execute(0));
  ASSERT_EQ(1u, fake_->clock->Pending());
  // Tells whether the reset below really destroys the view model: a command or subscription
  // holding a strong reference to it would keep this one valid.
  std::weak_ptr<MeetingMainViewModel> weak = vm_;

  ::testing::internal::CaptureStdout();
  // The fixture's pointer must be the last owner. Both subjects complete as the view model goes,
  // so subscribers learn that no more will come.
  vm_.reset();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(interruptCompleted);
  EXPECT_TRUE(tipsCompleted);
  // The countdown is cancelled, the presenter watch is gone.
  EXPECT_EQ(0u, fake_->clock->Pending());
  fake_->clock->Advance(10000);
  EXPECT_EQ(0, hides);
  fake_->calls.clear();
  // With the watch still alive this change to presenter would log a broadcast.
  fake_->dataState.OnNext(2);
  EXPECT_TRUE(fake_->calls.empty());
  // Searched for within the output, so other printed text around it does not matter.
  EXPECT_NE(std::string::npos, printed.find("> Print: MeetingMainViewModel dealloc +++++++\n\n\n")) << printed;
}

// ---- the permission manager

TEST(MeetingHardwareManagerTest, StandInGrantsAndFlagsFollowTheSetters) {
  // Removes any manager an earlier test installed, so that `instance` has to provide its own.
  services::MeetingHardwareManager::setInstance(nullptr);
  auto manager = services::MeetingHardwareManager::instance();
  ASSERT_TRUE(manager);
  // The default manager is made once and kept; flags set through one call are seen through the
  // next.
  EXPECT_EQ(manager, services::MeetingHardwareManager::instance());
  EXPECT_TRUE(manager->checkCamera());
  EXPECT_TRUE(manager->checkMicphone());
  std::vector<bool> seen;
  // The signal begins with the current value, which is why `seen` holds `true` before the change
  // to `false`.
  auto sub = manager->accessToCamera.Signal().Subscribe([&](const bool& v) { seen.push_back(v); });
  manager->setAccessToCamera(false);
  manager->setAccessToMicrophone(false);
  EXPECT_EQ((std::vector<bool>{true, false}), seen);
  EXPECT_FALSE(manager->accessToMicrophone.Get());
  // An installed manager answers until it is taken away.
  auto other = std::make_shared<services::MeetingHardwareManagerStandIn>();
  services::MeetingHardwareManager::setInstance(other);
  EXPECT_EQ(other, services::MeetingHardwareManager::instance());
  services::MeetingHardwareManager::setInstance(nullptr);
  // Taking the installed manager away must not leave it reachable through `instance`.
  EXPECT_NE(other, services::MeetingHardwareManager::instance());
}

}  // namespace room_main_vm_test

namespace room_main_vm_test {

// An execution started from the completion of one that ended at once keeps
// running; destroying the command ends it.
TEST(MeetingMainCommandTest, ExecutionStartedFromACompletionKeepsRunning) {
  bool endedLater = false;
  // Input 1 gives a value and ends within `execute`; other inputs give an execution that stays
  // open until it is disposed of.
  auto command = std::make_unique<room::ReactiveCommand<int, int>>([&endedLater](const int& input) {
    if (input == 1) return platform::reactive::Observable<int>::Just(1);
    return platform::reactive::Observable<int>::Create([&endedLater](const platform::reactive::SubscriberPtr<int>& s) {
      // Runs when the subscription ends, so the flag shows the moment the open execution is
      // cancelled.
      s->AddCleanup(platform::reactive::Disposable([&endedLater] { endedLater = true; }));
    });
  });
  std::vector<int> values;
  auto v = command->values.Subscribe([&](const int& x) { values.push_back(x); });
  bool startedAgain = false;
  // Starts the second execution from inside the first one's completion. The command must already
  // count as idle by then, or this request would be refused.
  auto c = command->completions.Subscribe([&](const Unit&) { startedAgain = command->execute(2); });
  ASSERT_TRUE(command->execute(1));
  EXPECT_TRUE(startedAgain);
  EXPECT_EQ(std::vector<int>{1}, values);
  // The outer `execute(1)` returns after the second run has begun. Its own cleaning up must not
  // clear that run's state or cancel it.
  EXPECT_TRUE(command->executing());
  EXPECT_FALSE(endedLater);
  // The nested execution blocks further requests just as one started from outside does.
  EXPECT_FALSE(command->execute(1));
  // No one else ends the open execution, so its cleanup has to come from the command's
  // destruction.
  command.reset();
  EXPECT_TRUE(endedLater);
}

// Each execution is told as it starts and as it ends, whether it ends at
// once or later, with a value or an error, and before the completion or
// error that may start the next; a refused request tells nothing.
TEST(MeetingMainCommandTest, ExecutingChangesBracketEachExecution) {
  enum class End { kAtOnce, kAtOnceWithError, kLater, kLaterWithError };
  struct Case {
    const char* name;
    End end;
    Calls told;
  };
  // In each row `end` comes after the value but before `completed` or `error`, so a handler of
  // either finds the command idle. `refused` is written by the test itself and has no notice of
  // its own around it.
  const Case cases[] = {
      {"completes at once", End::kAtOnce, {"start", "value", "end", "completed"}},
      {"fails at once", End::kAtOnceWithError, {"start", "end", "error"}},
      {"completes later", End::kLater, {"start", "refused", "value", "end", "completed"}},
      {"fails later", End::kLaterWithError, {"start", "refused", "end", "error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the subscriber so that the test can finish the execution by hand. Declared before the
    // command, whose function writes to it by reference.
    platform::reactive::SubscriberPtr<int> later;
    room::ReactiveCommand<int, int> command([&](const int&) {
      switch (c.end) {
        case End::kAtOnce:
          return platform::reactive::Observable<int>::Just(1);
        case End::kAtOnceWithError:
          return platform::reactive::Observable<int>::Fail(Error{});
        // Both later endings start alike, with nothing sent; which one it becomes is decided
        // further down.
        default:
          return platform::reactive::Observable<int>::Create(
              [&later](const platform::reactive::SubscriberPtr<int>& s) { later = s; });
      }
    });
    Calls told;
    // All four subscriptions are in place before `execute`, since an execution that ends at once
    // has told everything by the time it returns.
    auto a = command.executingChanges.Subscribe([&](const bool& on) { told.push_back(on ? "start" : "end"); });
    auto b = command.values.Subscribe([&](const int&) { told.push_back("value"); });
    auto d = command.errors.Subscribe([&](const Error&) { told.push_back("error"); });
    auto e = command.completions.Subscribe([&](const Unit&) { told.push_back("completed"); });
    ASSERT_TRUE(command.execute(0));
    if (c.end == End::kLater || c.end == End::kLaterWithError) {
      EXPECT_TRUE(command.executing());
      // A second request during the open run. Only the later cases can try it, because the others
      // are over before `execute` returns.
      if (!command.execute(0)) told.push_back("refused");
      ASSERT_TRUE(later);
      if (c.end == End::kLater) {
        // The value alone does not end the run; `end` is told when the completion arrives.
        later->SendNext(1);
        later->SendCompleted();
      } else {
        later->SendError(Error{});
      }
    }
    // Holds after every kind of ending, the failed ones included, so an error does not block the
    // command.
    EXPECT_FALSE(command.executing());
    EXPECT_EQ(told, c.told);
  }
}

}  // namespace room_main_vm_test
