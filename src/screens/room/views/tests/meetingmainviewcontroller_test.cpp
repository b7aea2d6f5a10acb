// The meeting main screen under Xvfb over a room hub and room service of the
// test's own, the tool bar's fake values and a recording alert presenter:
// the binding's order around the room's start, the arrangement against the
// main screen's geometry, the drag button, the exit, the share sheet's frame
// and the microphone rule.
#include "screens/room/views/meetingmainviewcontroller.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "bridge/meetinginsidemanager.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/ui/animation.h"
#include "platform/userdefaults.h"
#include "screens/room/videoareageometry.h"
#include "screens/room/views/customscrollview.h"
#include "screens/room/views/meetingroomtoolview.h"
#include "screens/room/views/myvideoview.h"
#include "platform/reactive/behaviorsubject.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "services/roomservices.h"
#include "shell/appdelegate.h"
#include "shell/globalmethods.h"
#include "roomviewstest_support.h"

namespace meetingmain_test {

// The view model's services: answers from fields, records the events.
class FakeMainServices : public room::MeetingMainServices {
 public:
  // The reference is kept, not copied, so the defaults must outlive this object. The tests pass
  // the fixture's defaults_, which also goes to the screen's links, so the view model and the
  // screen read the same store.
  explicit FakeMainServices(platform::UserDefaults& defaults) : defaults_(defaults) {}
  void addLocalUser() override {}
  // Returns a copy of the field at the time of the call. A test can therefore change local after
  // the screen has loaded, and the next button press sees the new rights.
  std::optional<room::MeetingLocalUser> localUser() override { return local; }
  platform::reactive::Observable<int64_t> localDataState() override { return dataState.Signal(); }
  void openLocalUserVideo() override {}
  void closeLocalUserVideo() override {}
  void applyMainSpeaker() override {}
  int64_t productType() override { return 0; }
  int64_t mainViewLayout() override { return 0; }
  void setMainViewLayout(int64_t) override {}
  void setVideoAreaDisply(int64_t) override {}
  void localMainSpeakerBroadcastLayout() override {}
  room::MeetingRoomFacts currentRoom() override { return {}; }
  std::string clientVersion() override { return "0.1.0"; }
  bool displayingLocalVideo() override { return false; }
  void setDisplayingLocalVideo(bool) override {}
  void closeLocalVideo() override {}
  int64_t localCameraType() override { return 0; }
  void closeAllWhiteboards() override {}
  bool isSupportKVPLogin() override { return false; }
  void setInMeeting() override {}
  void setOutMeeting() override {}
  bool getCachedLoginParam(bridge::LoginParamObj*) override { return false; }
  void saveLoginParam2Cache(bridge::LoginParamObj) override {}
  void monitorReachabilityStatusChange() override {}
  bool judgeNetworkAvailable() override { return true; }
  bool checkCamera() override { return true; }
  bool checkMicphone() override { return true; }
  void setAccessToCamera(bool) override {}
  void setAccessToMicrophone(bool) override {}
  // Events posted through the view model's services land here. Those posted through the screen's
  // links go to the fixture's events_, which is the list the tests compare.
  void postEvent(const std::string& name) override { events.push_back(name); }
  std::string appKey() override { return "key"; }
  // Hands out a callable that does nothing rather than an empty std::function, because calling an
  // empty one would throw.
  std::function<void(analytics::LocalFeatureJSONModel&)> deviceInfoUploader() override {
    return [](analytics::LocalFeatureJSONModel&) {};
  }
  void setOnMeetingRoom(bool) override {}
  void saveRunInfo() override {}
  void writeLoginState() override {}
  void deleteLoginState() override {}
  void setFirstMainViewLayout(uint64_t) override {}
  platform::UserDefaults& defaults() override { return defaults_; }
  // Gives the key back untranslated. Where a test then finds the table's words in huds_, the
  // translation was done outside these services.
  std::string commonString(const std::string& k) override { return k; }
  std::shared_ptr<services::RoomTimer> timer() override { return clock; }

  // Starts engaged with default values, since the tests write through local-> without checking it
  // first.
  std::optional<room::MeetingLocalUser> local = room::MeetingLocalUser{};
  // A behaviour subject hands its current value to a new subscriber, so whoever subscribes gets 0
  // at once without a test having to emit.
  platform::reactive::BehaviorSubject<int64_t> dataState{0};
  std::shared_ptr<services::ManualRoomTimer> clock = std::make_shared<services::ManualRoomTimer>();
  std::vector<std::string> events;

 private:
  platform::UserDefaults& defaults_;
};

using room::views::MeetingMainViewController;
using room_views_test::FakeToolBarRoom;

// Runs the screen against a hub, room service, alert presenter and tool bar sources set up per
// test. The links record what the screen asks for in plain fields, and the tests compare those.
// Several of the things SetUp replaces are process-wide, so a new replacement there needs its
// counterpart in TearDown.
class MeetingMainTest : public testing_support::QtWidgetsTest {
 protected:
  // The order matters: the manual timer and the test's hub are installed before the shared room
  // service is fetched, so the service is obtained with both already in place.
  void SetUp() override {
    services::SetRoomTimer(std::make_shared<services::ManualRoomTimer>());
    services::InstallRoomServices(hub_);
    room_ = services::MeetingRoomService::shareInstance();
    // The environment is shared by the whole process, so the presenter found here is kept and put
    // back in TearDown.
    keptAlerts_ = shell::GlobalMethods::Shared().environment().alerts;
    shell::GlobalMethods::Shared().environment().alerts = alerts_;
    // With durations scaled to zero an animated change has no running time, so geometry and
    // visibility can be checked after a single pump of the event loop.
    platform::ui::SetAnimationDurationScale(0);
    room_views_test::UseStringTables();
  }
  void TearDown() override {
    // The screen goes first, while the presenter, room service and hub it was built on are still
    // in place. The pump that follows lets work queued by its destruction run before those are
    // swapped back.
    screen_.reset();
    testing_support::PumpEvents();
    shell::GlobalMethods::Shared().environment().alerts = keptAlerts_;
    platform::ui::SetAnimationDurationScale(1);
    // The fixture's own reference is dropped before destroy(), since a remaining shared pointer
    // would keep the service alive beyond it.
    room_.reset();
    services::MeetingRoomService::destroy();
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    services::SetRoomTimer(nullptr);
    // Runs what is still queued on the main loop until nothing is pending, or the limit is
    // reached, so that leftovers of this test do not run inside the next one.
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
    // Loading the screen turns this process-wide flag on, so it is cleared for the next test.
    shell::AppDelegate::Shared().shouldRotate = false;
  }

  // The callbacks that answer from user_, someonePresents_ and productType_ read the field when
  // called, so a test may change these after Load. They capture the fixture by pointer, which is
  // one more reason for TearDown to drop the screen early.
  room::views::MeetingMainLinks Links() {
    room::views::MeetingMainLinks l;
    l.room = room_;
    l.hub = hub_;
    l.defaults = &defaults_;
    l.toolBar = bar_.Sources();
    l.productType = [this] { return productType_; };
    // Stands in for the room's start and probes the binding from inside it. What is logged here
    // shows the state at that very moment, which a check after Load could no longer see.
    l.startMeetingRoom = [this] {
      calls_.push_back("start");
      // The room's first events reach the subscriptions made before.
      room_->applyMaster.OnNext(1);
      // huds_ is empty before the first start, so a message here proves that the screen was
      // already subscribed to applyMaster when the room started. Had it subscribed later, the log
      // would say "no applyMaster reaction".
      calls_.push_back(huds_.empty() ? "no applyMaster reaction" : "applyMaster reaction");
      // Sampled during the start because the binding ends the silence afterwards. Once Load
      // returns, the flag reads false either way.
      calls_.push_back(room_->isSlience.get() ? "silent at start" : "not silent at start");
    };
    l.bluetoothState = [this] {
      calls_.push_back("bluetooth");
      // One value and then completion: the state stays 0 for the whole test.
      return platform::reactive::Observable<int64_t>::Just(0);
    };
    l.isSupportKVPLogin = [] { return true; };
    l.sendInvitationCode = [this] { calls_.push_back("invite"); };
    l.showHUD = [this](const std::string& t) { huds_.push_back(t); };
    l.exitMeetingRoom = [] {};
    l.ackQuickRollCall = [](uint64_t, uint64_t, const std::string&) {};
    // The leaving reports its steps by name, and they join calls_. The exitMeetingRoom link above
    // records nothing itself, so an "exitMeetingRoom" entry in the log comes from here.
    l.leaveStep = [this](const std::string& s) { calls_.push_back(s); };
    l.localUser = [this] { return user_; };
    l.hasMainSpeaker = [this] { return someonePresents_; };
    l.sendAudio = [this](room::MicrophoneAction a) { audio_.push_back(a); };
    l.postEvent = [this](const std::string& e) { events_.push_back(e); };
    l.dataArea = [this](const std::string& op) { dataOps_.push_back(op); };
    return l;
  }

  // A null model is accepted and is what the tests that don't care about the view model pass. The
  // view is sized before it is shown, so its first visible layout already has the phone's size.
  // Links() is called here, so a test that needs other links has to build the screen itself.
  void Load(int w = 375, int h = 667, std::shared_ptr<room::MeetingMainViewModel> model = nullptr) {
    screen_ = std::make_shared<MeetingMainViewController>(model, Links());
    QWidget* v = screen_->view();
    v->resize(w, h);
    v->show();
    testing_support::PumpEvents();
  }
  void Resize(int w, int h) {
    screen_->view()->resize(w, h);
    testing_support::PumpEvents();
  }
  QImage Shot(const std::string& name) {
    testing_support::PumpEvents();
    return room_views_test::SaveScreen(screen_->view(), name);
  }
  // The geometry works in fractions, such as a strip 98.75 high, while widgets sit on whole
  // pixels. Expected rectangles go through ToPixels so that rounding is done in one place.
  static QRect Px(const room::LayoutRect& r) {
    const auto p = room::ToPixels(r);
    return QRect(p.x, p.y, p.width, p.height);
  }

  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  std::shared_ptr<services::MeetingRoomService> room_;
  std::shared_ptr<shell::AlertPresenter> keptAlerts_;
  std::shared_ptr<shell::AlertPresenterStandIn> alerts_ = std::make_shared<shell::AlertPresenterStandIn>();
  platform::UserDefaults defaults_{testing_support::QtWidgetsState::Get().home() + "meetingmain.json"};
  FakeToolBarRoom bar_;
  // One log for the start, the bluetooth query, the invitation and the leaving's steps, so that
  // their order relative to one another can be checked.
  std::vector<std::string> calls_;
  std::vector<std::string> huds_;
  std::optional<room::views::MicrophoneUser> user_;
  bool someonePresents_ = false;
  int64_t productType_ = 0;
  std::vector<room::MicrophoneAction> audio_;
  std::vector<std::string> events_;
  std::vector<std::string> dataOps_;
  // Declared last, so that even without TearDown it would be destroyed before the fields its links
  // point to.
  std::shared_ptr<MeetingMainViewController> screen_;
};

// Silence and an old invitation code of 55 are set before loading, so the checks show that the
// binding itself clears the code and ends the silence, not that they happened to have these
// values.
TEST_F(MeetingMainTest, BindingStartsTheRoomOnceAfterItsSubscriptions) {
  room_->isSlience.set(true);
  room_->inviteCode.set(55);
  Load();
  EXPECT_EQ(room_->inviteCode.get(), 0);
  EXPECT_TRUE(shell::AppDelegate::Shared().shouldRotate);
  EXPECT_TRUE(screen_->shouldNavigationBarHidden);
  EXPECT_FALSE(screen_->popGestureEnabled);
  const std::vector<std::string> expected = {"start", "applyMaster reaction", "silent at start", "bluetooth",
                                             "invite"};
  EXPECT_EQ(calls_, expected);
  // The single message comes from the applyMaster value 1 that the start link emits. A second one
  // would mean the reaction ran twice.
  ASSERT_EQ(huds_.size(), 1u);
  EXPECT_EQ(huds_[0], shell::views::LocalizedText("waitformainspeakerright"));
  // Step 23 ends the silence.
  EXPECT_FALSE(room_->isSlience.get());
  // The invitation code the room answers is kept as a number; junk is dropped.
  hub_->signalInvitationCodeReq.OnNext("123456");
  EXPECT_EQ(room_->inviteCode.get(), 123456);
  hub_->signalInvitationCodeReq.OnNext("12ab");
  // The leading digits count and reading stops at the first other character: "12ab" gives 12, not
  // 0 and not the earlier 123456.
  EXPECT_EQ(room_->inviteCode.get(), 12);
}

TEST_F(MeetingMainTest, RoomEventsReachTheirReactions) {
  Load();
  // Reconnecting shows one alert; reconnected takes it away.
  hub_->signalSession.OnNext(0);
  EXPECT_TRUE(screen_->flow().hasSessionAlert());
  // Counted after the first 0, so that the repeated 0 below must leave the number unchanged while
  // the alert is up.
  const size_t shown = alerts_->shown.size();
  hub_->signalSession.OnNext(0);
  EXPECT_EQ(alerts_->shown.size(), shown);
  hub_->signalSession.OnNext(1);
  EXPECT_FALSE(screen_->flow().hasSessionAlert());
  // Silence: every assignment reaches the flow, which sets the image.
  using ImageState = shell::views::CustomToolBarButton::State;
  room_->isSlience.set(true);
  // The image is checked in three ways: the object name, the image stored for the normal state,
  // and the one shown. Setting the stored image without refreshing the button would pass the
  // second check and fail the third.
  EXPECT_EQ(screen_->toolsView()->slienceButton()->objectName().toStdString(), "voice_close");
  EXPECT_EQ(screen_->toolsView()->slienceButton()->imageName(ImageState::Normal).toStdString(), "voice_close");
  EXPECT_EQ(screen_->toolsView()->slienceButton()->shownImageName().toStdString(), "voice_close");
  room_->isSlience.set(false);
  EXPECT_EQ(screen_->toolsView()->slienceButton()->objectName().toStdString(), "voice_open");
  EXPECT_EQ(screen_->toolsView()->slienceButton()->imageName(ImageState::Normal).toStdString(), "voice_open");
  // The presenter's "may apply" asks first.
  const size_t before = alerts_->shown.size();
  room_->applyMaster.OnNext(2);
  // Stops here if no new alert came, as back() below would otherwise read an older alert or an
  // empty list.
  ASSERT_EQ(alerts_->shown.size(), before + 1);
  EXPECT_EQ(alerts_->shown.back().alert.message, shell::views::LocalizedText("askformainspeakerMessage"));
  // The room closed: the leaving alert.
  hub_->signalCloseRoom.OnNext(3);
  EXPECT_TRUE(screen_->flow().hasLeaveAlert());
}

// The expected arrangement is computed by ArrangeMainScreen from the same inputs, so the loop
// proves that the view follows that function, not that the function is right. The fixed sizes at
// the end are the independent check.
TEST_F(MeetingMainTest, ArrangementFollowsTheLayoutModelAndOrientation) {
  struct Case {
    int w, h;
    int64_t layout, display;
    const char* shot;
    int64_t product = 0;
  };
  // The orientation alternates from one row to the next, so each Resize after the first really
  // changes the size and lays the screen out again. The last row repeats the fifth with product
  // type 2 instead of 0.
  const Case cases[] = {
      {375, 667, 0, 0, "meetingmain_videos_375x667"},     {667, 375, 0, 1, "meetingmain_videos_667x375"},
      {375, 667, 1, 0, "meetingmain_strip_375x667"},      {667, 375, 1, 0, "meetingmain_column_667x375"},
      {375, 667, 1, 1, "meetingmain_hidden_375x667"},     {667, 375, 1, 1, "meetingmain_hidden_667x375"},
      {375, 667, 1, 1, "meetingmain_hidden_novideo_375x667", 2},
  };
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    // Set before the resize, since the screen gets the product type through a link that reads this
    // field when asked.
    productType_ = c.product;
    room_->layoutModel().mainViewLayout.set(c.layout);
    room_->layoutModel().videoAreaDisply.set(c.display);
    Resize(c.w, c.h);
    EXPECT_EQ(room_->isLandscape.get(), c.w > c.h);
    const auto a = room::ArrangeMainScreen(c.w, c.h, c.layout, c.display, c.w > c.h, c.product);
    EXPECT_EQ(screen_->dataAreaView()->isVisible(), a.dataAreaShown);
    EXPECT_EQ(screen_->smallVideoAreaView()->isVisible(), a.videoAreaShown);
    // Rectangles are compared for shown areas only, as a hidden widget may keep the geometry of an
    // earlier case.
    if (a.dataAreaShown) EXPECT_EQ(screen_->dataAreaView()->geometry(), Px(a.dataArea));
    if (a.videoAreaShown) EXPECT_EQ(screen_->smallVideoAreaView()->geometry(), Px(a.videoArea));
    EXPECT_EQ(screen_->videoDragButton()->isVisible(), a.videoDragButtonShown);
    const QImage img = Shot(c.shot);
    if (a.dataAreaShown) {
      const QPoint mid = screen_->dataAreaView()->geometry().center();
      EXPECT_TRUE(room_views_test::Near(testing_support::PixelAt(img, mid.x(), mid.y()), Qt::white));
    }
  }
  // The short side gives the strip's and the column's sizes.
  EXPECT_NEAR(screen_->verticalVideoAreaHeight(), 98.75, 0.01);
  EXPECT_NEAR(screen_->landscapeVideoAreaWidth(), 167.78, 0.01);
}

// The layout is set before loading, so the screen comes up with its video area already hidden. The
// click is expected to change the layout model's display from 1 to 0, and the views to follow from
// that.
TEST_F(MeetingMainTest, DragButtonBringsTheVideoAreaBack) {
  room_->layoutModel().mainViewLayout.set(1);
  room_->layoutModel().videoAreaDisply.set(1);
  Load();
  ASSERT_TRUE(screen_->videoDragButton()->isVisible());
  EXPECT_FALSE(screen_->smallVideoAreaView()->isVisible());
  QTest::mouseClick(screen_->videoDragButton(), Qt::LeftButton);
  testing_support::PumpEvents();
  EXPECT_EQ(room_->layoutModel().videoAreaDisply.get(), 0);
  EXPECT_TRUE(screen_->smallVideoAreaView()->isVisible());
  EXPECT_FALSE(screen_->videoDragButton()->isVisible());
  EXPECT_EQ(screen_->smallVideoAreaView()->geometry(),
            Px(room::ArrangeMainScreen(375, 667, 1, 0, false, 0).videoArea));
}

TEST_F(MeetingMainTest, ExitButtonConfirmsAndTearsDownOnce) {
  Load();
  // Drops the binding's entries, so that the counts below concern the leaving alone.
  calls_.clear();
  QTest::mouseClick(screen_->toolsView()->exitButton(), Qt::LeftButton);
  testing_support::PumpEvents();
  ASSERT_FALSE(alerts_->shown.empty());
  ASSERT_TRUE(alerts_->choose(shell::views::LocalizedText("v2_Exit")));
  // The leaving needs turns of the event loop. The result of the wait is not used, because the
  // check on the next line fails if it timed out.
  testing_support::PumpUntil([&] { return screen_->flow().left(); }, 5000);
  EXPECT_TRUE(screen_->flow().left());
  const auto count = [&](const std::string& s) { return std::count(calls_.begin(), calls_.end(), s); };
  EXPECT_EQ(count("exitMeetingRoom"), 1);
  // A second exit request does not tear down again.
  room_->exitMeetingRoomSubject.OnNext({});
  EXPECT_EQ(count("exitMeetingRoom"), 1);
}

// The leaving's steps beyond the screen reach the links: the presence
// logout of a user without a room list, the URL-login marks cleared for a
// link's login without registration, and the reconnect failure's message
// with the signed-in user's name once the screen has gone.
TEST_F(MeetingMainTest, TheLeavingReachesThePresenceTheMarksAndTheUsersName) {
  // The delegate is shared by the process, so the flag's old value is kept and written back at the
  // end of the test.
  auto& delegate = shell::AppDelegate::Shared();
  const bool openByLink = delegate.openByLink;
  delegate.openByLink = true;
  // Built by hand instead of through Load, which would make its own links without the ones added
  // here.
  room::views::MeetingMainLinks l = Links();
  l.presenceLogout = [this] { calls_.push_back("presence logged out"); };
  l.urlLoginWithUnregister = [] { return true; };
  l.clearMark = [this] { calls_.push_back("marks cleared"); };
  l.publicLogin = [] { return true; };
  l.userName = [] { return std::string("ana"); };
  screen_ = std::make_shared<MeetingMainViewController>(nullptr, l);
  screen_->view()->resize(375, 667);
  screen_->view()->show();
  testing_support::PumpEvents();
  calls_.clear();
  // Unlike the exit button, this notification starts the leaving without an alert to answer first.
  platform::NotificationCenter::Default().Post("kPaasOnlineReconnectFail", {});
  testing_support::PumpUntil([&] { return screen_->flow().left(); }, 5000);
  // Gives the position of the first match, or the size of the log when there is none. That is why
  // the entry's presence is asserted before positions are compared.
  const auto at = [&](const std::string& s) { return std::find(calls_.begin(), calls_.end(), s) - calls_.begin(); };
  ASSERT_LT(at("presence logged out"), static_cast<long>(calls_.size())) << ::testing::PrintToString(calls_);
  // The step's name is logged first and the link's own entry must follow directly, so nothing else
  // may be logged between them.
  EXPECT_EQ(at("presenceLogout") + 1, at("presence logged out"));
  EXPECT_LT(at("presence logged out"), at("exitMeetingRoom"));
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "marks cleared"), 1);
  // The message waits for the screen to go.
  const size_t before = alerts_->shown.size();
  screen_.reset();
  testing_support::PumpEvents();
  ASSERT_EQ(alerts_->shown.size(), before + 1);
  const std::string format = shell::views::LocalizedText("paasDisconnectedTips");
  // Replacing at npos would throw, so the placeholder's presence is asserted first. Its two
  // characters are then exchanged for "ana".
  ASSERT_NE(format.find("%@"), std::string::npos);
  std::string expected = format;
  expected.replace(expected.find("%@"), 2, "ana");
  EXPECT_EQ(alerts_->shown.back().alert.message, expected);
  delegate.openByLink = openByLink;
}

TEST_F(MeetingMainTest, ShareSheetFrameOnAPhone) {
  Load();
  // The sheet keeps 10 free on both sides, so its width is 375 - 20 = 355. With a height of 209
  // its top is at 667 - 209 = 458, which puts its lower edge on the bottom of the screen.
  const room::SheetRect f = screen_->popoverFrame(screen_->toolsView()->shareButton());
  EXPECT_EQ(f, (room::SheetRect{10, 667 - 209, 355, 209}));
}

TEST_F(MeetingMainTest, MicrophoneRule) {
  using A = room::MicrophoneAction;
  struct Case {
    int64_t state;
    bool presenter, attender, someone;
    std::optional<A> sent;
  };
  // State 2 closes. State 1 opens for the presenter, but closes for an attender while someone
  // presents. State 0 makes an attender apply while someone presents and open directly when nobody
  // does. State 7 matches no rule, so nothing is sent.
  const Case cases[] = {
      {2, false, true, true, A::kClose}, {1, true, false, true, A::kOpen},  {1, false, true, true, A::kClose},
      {0, false, true, true, A::kApply}, {0, false, true, false, A::kOpen}, {7, false, true, false, std::nullopt},
  };
  Load();
  for (const Case& c : cases) {
    audio_.clear();
    user_ = room::views::MicrophoneUser{700, c.state, c.presenter, c.attender};
    someonePresents_ = c.someone;
    screen_->microphoneRule();
    if (c.sent) {
      ASSERT_EQ(audio_.size(), 1u);
      EXPECT_EQ(audio_[0], *c.sent);
    } else {
      EXPECT_TRUE(audio_.empty());
    }
  }
  audio_.clear();
  // Differs from the fifth row only in the id, since someonePresents_ is still false from the last
  // row. With id 700 this would send kOpen; with id 0 nothing goes out.
  user_ = room::views::MicrophoneUser{0, 0, false, true};
  screen_->microphoneRule();
  EXPECT_TRUE(audio_.empty());
}

TEST_F(MeetingMainTest, FloatingButtonsPlacesAndTools) {
  room_->layoutModel().mainViewLayout.set(1);
  room_->layoutModel().videoAreaDisply.set(1);
  Load();
  auto* button = screen_->videoDragButton();
  // Bottom-right corner of the screen, in the data area that fills it.
  EXPECT_EQ(button->pos(), shell::views::DragButtonOrigin(QPoint(375, 667), button->size()));
  // Flush with the right edge: the button's left side is the screen's width less its own.
  EXPECT_EQ(button->buttonOriginX, 375 - button->width());
  EXPECT_EQ(button->moveRange, shell::views::DragMoveRange(QRect(0, 0, 375, 667)));
  // An empty event means that the tool posts none, as with the mark and switch buttons. The lists
  // are cleared per row and compared whole, so an extra event or a second data operation fails
  // too.
  struct Case {
    const char* op;
    const char* event;
    const char* data;
  } cases[] = {{"clickedMarkButton", "", "markWB"},
               {"clickedCreateWbButton", "share_tool_whiteboard", "createWB"},
               {"clickedFileButton", "share_tool_doc", "shareDocument"},
               {"clickedPictureButton", "share_tool_pic", "sharePicture"},
               {"clickedPhotoButton", "share_tool_takephoto", "sharePhoto"},
               {"clickedSwithButton", "", "switchDataBlock"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    events_.clear();
    dataOps_.clear();
    screen_->floatingToolTapped(c.op);
    EXPECT_EQ(events_, std::string(c.event).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
    EXPECT_EQ(dataOps_, std::vector<std::string>{c.data});
  }
}

TEST_F(MeetingMainTest, OutputDeviceTemplateModeAndBadge) {
  Load();
  // Unplugging silences; plugging back restores the silence of before.
  room_->isSlience.set(false);
  // Route 2 silences and 1 brings back what was set before it. Starting from false the pair ends
  // at false, and starting from true it ends at true, so plugging in does not simply unmute. Route
  // 3 leaves the silence as it was.
  screen_->audioRouteChanged(2);
  EXPECT_TRUE(room_->isSlience.get());
  screen_->audioRouteChanged(1);
  EXPECT_FALSE(room_->isSlience.get());
  room_->isSlience.set(true);
  screen_->audioRouteChanged(2);
  screen_->audioRouteChanged(1);
  EXPECT_TRUE(room_->isSlience.get());
  screen_->audioRouteChanged(3);
  EXPECT_TRUE(room_->isSlience.get());

  using platform::Value;
  screen_->changeModel({{"TemplateCode", Value(int64_t{1})}});
  EXPECT_TRUE(screen_->isOnTemplateCodeModel());
  EXPECT_TRUE(defaults_.GetBool(room::kMeetingTemplateModelKey));
  // Code 2 must clear the stored mark that code 1 has just set, so the key follows the mode both
  // ways.
  screen_->changeModel({{"TemplateCode", Value(int64_t{2})}});
  EXPECT_FALSE(defaults_.GetBool(room::kMeetingTemplateModelKey));
  // A message without the code is accepted and leaves the mode off.
  screen_->changeModel({});
  EXPECT_FALSE(screen_->isOnTemplateCodeModel());
  // The room's notification reaches the screen.
  platform::NotificationCenter::Default().Post("TemplateCodeNotify", {{"TemplateCode", Value(int64_t{1})}});
  EXPECT_TRUE(screen_->isOnTemplateCodeModel());
  EXPECT_TRUE(defaults_.GetBool(room::kMeetingTemplateModelKey));

  for (auto [count, shown] : {std::pair{int64_t{1}, true}, {int64_t{0}, false}, {int64_t{-3}, false},
                              {int64_t{12}, true}}) {
    screen_->setUnreadMsgCount(count);
    // The badge must exist even for a count of 0 or less, where it is hidden rather than removed.
    ASSERT_TRUE(screen_->badgeView());
    EXPECT_EQ(screen_->badgeView()->isVisible(), shown) << count;
  }
  EXPECT_EQ(screen_->badgeView()->size(), QSize(25, 25));
}

TEST_F(MeetingMainTest, MicrophoneButtonRunsTheRuleThroughTheCommand) {
  auto services = std::make_shared<FakeMainServices>(defaults_);
  auto model = room::MeetingMainViewModel::Make(services);
  Load(375, 667, model);
  // An attender with audio closed while someone else presents applies.
  services->local->userId = 700;
  services->local->userRight = 2;
  user_ = room::views::MicrophoneUser{700, 0, false, true};
  someonePresents_ = true;
  QTest::mouseClick(screen_->toolsView()->audioButton(), Qt::LeftButton);
  testing_support::PumpEvents();
  ASSERT_EQ(audio_.size(), 1u);
  EXPECT_EQ(audio_[0], room::MicrophoneAction::kApply);
  EXPECT_NE(std::find(events_.begin(), events_.end(), "mic_attendee"), events_.end());

  // A listener gets the command's error as a tip; nothing is sent.
  audio_.clear();
  events_.clear();
  huds_.clear();
  // Only the right changes. user_ would still lead to kApply, so an empty audio_ shows that the
  // refused command stopped the press before the rule ran.
  services->local->userRight = 1;
  QTest::mouseClick(screen_->toolsView()->audioButton(), Qt::LeftButton);
  testing_support::PumpEvents();
  EXPECT_TRUE(audio_.empty());
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "mic_visitor"), 0);
  ASSERT_FALSE(huds_.empty());
  EXPECT_EQ(huds_.back(), shell::views::LocalizedText("noapplicationforpermission"));
  screen_.reset();
  testing_support::PumpEvents();
}

// The camera button of an attender outside a discussion meeting: the
// refusal shows in the user's words and nothing is asked of the room.
TEST_F(MeetingMainTest, TheCameraButtonsRefusalShowsInWords) {
  auto services = std::make_shared<FakeMainServices>(defaults_);
  auto model = room::MeetingMainViewModel::Make(services);
  // Template mode is switched off before loading, as the refusal under test is the one given
  // outside a discussion meeting.
  defaults_.SetBool(room::kMeetingTemplateModelKey, false);
  Load(375, 667, model);
  services->local->userId = 700;
  services->local->userRight = 2;
  services->local->videoOpen = true;
  // Loading leaves the start's applyMaster message in the list, so it is emptied for the refusal
  // to be the one entry counted below.
  huds_.clear();
  QTest::mouseClick(screen_->toolsView()->videoButton(), Qt::LeftButton);
  testing_support::PumpEvents();
  ASSERT_EQ(huds_.size(), 1u);
  EXPECT_EQ(huds_[0], shell::views::LocalizedText(room::kNoPermissionTip));
  EXPECT_NE(huds_[0], room::kNoPermissionTip) << "the English table has words for it";
  // Lets the screen go, along with its queued work, while the model and its services are still
  // held by this test.
  screen_.reset();
  testing_support::PumpEvents();
}

}  // namespace meetingmain_test
