// The join screen under Xvfb in windows of 375x667 and 667x375, over fake
// join steps: its look (banner, the three fields with their "BBBEC3"
// placeholders and radius 20, the join button's "FFFFFF"/"93C6FF" titles
// and "2886FF" shadow), the last join's values in the fields, the settings
// button while signed out, the fields' filters and cuts typed and pasted
// with QTest, the button's rule, the keyboard, the loading view with the
// start-up texts and its Cancel, the password prompt with its loops, the
// update prompts and the way back from the meeting. Every state is saved
// under screens/.
#include "screens/home/views/joinmeetingviewcontroller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/reactive/observable.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/textfield.h"
#include "platform/ui/viewcontroller.h"
#include "screens/home/joinfieldrules.h"
#include "screens/home/joinmeetingviewmodel.h"
#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"
#include "shell/views/windowservices.h"
#include "testing/qtwidgets.h"

namespace {

using home::JoinMeetingViewModel;
using home::UpdateInformation;
using home::views::JoinMeetingViewController;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;
using shell::views::AppAdditions;
using shell::views::BaseViewController;
using shell::views::StyledNavigationController;
using testing_support::ColorNear;
using testing_support::PixelAt;
using testing_support::PumpEvents;
using testing_support::PumpUntil;

// Expected texts are looked up by key instead of written out, so rewording a table breaks no test.
// Such a comparison cannot show that a key has no entry, because both sides would then give the
// same string; the strings test at the end covers that.
std::string JoinVcText(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }
QColor JoinVcHex(const char* hex) { return shell::views::ColorFromHex(hex); }
std::string JoinVcSizeName(const QSize& s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }
// The result is in the window's coordinates, the same ones used to index a picture of that window.
// It is a snapshot: after any scrolling it has to be measured again. The widget must sit inside
// the window, as mapTo needs an ancestor.
QRect JoinVcInWindow(QWidget* w, QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// One matching pixel is enough, which suits thin text whose strokes are mostly blended with the
// ground. The range is clamped to the picture, so a rectangle wholly outside it gives false
// instead of reading out of bounds.
bool JoinVcHasColour(const QImage& img, const QRect& r, const QColor& c, int tolerance = 10) {
  // QRect's bottom and right are the last row and column inside it, hence the <=. A rectangle with
  // top 10 and height 24 covers rows 10 to 33.
  for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
    for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
      if (ColorNear(PixelAt(img, x, y), c, tolerance)) return true;
  return false;
}

// The returned picture is the very one written to disk, so the pixel checks and the saved file
// show the same moment.
QImage JoinVcSaveScreen(QWidget* w, const std::string& name) {
  QImage img = testing_support::GrabImage(w);
  img.save(QString::fromStdString(testing_support::ScreensDir() + "/" + name + ".png"), "PNG");
  return img;
}

// The join button scrolled into view (a short window scrolls the form); its
// frame in the window and the window's picture then. A window tall enough
// saves no second picture.
QImage JoinVcButtonInView(JoinMeetingViewController* screen, QWidget* window, const std::string& name, QRect* frame) {
  // A view that is not a scroll area gives null here and is handled as one that does not scroll.
  auto* scroll = qobject_cast<QScrollArea*>(screen->view());
  QWidget* button = screen->joinMeetingBtn();
  const bool scrolls = scroll && scroll->verticalScrollBar()->maximum() > 0;
  // The vertical margin of 20 brings some of the page below the button into view with it. The
  // shadow check reads a pixel 5 below the button and needs that strip.
  if (scrolls) scroll->ensureWidgetVisible(button, 0, 20);
  // Events run before the frame is measured, so that the position written to the caller belongs to
  // the scrolled state and matches the picture taken right after it.
  PumpEvents();
  *frame = JoinVcInWindow(button, window);
  return scrolls ? JoinVcSaveScreen(window, name) : testing_support::GrabImage(window);
}

// The enter-meeting loading view as the room screen's behaves: shown once
// over its host, later texts only change the text, Cancel can be turned off
// until it is stopped, and each Cancel touch is reported.
class JoinVcLoadingView : public shell::views::EnterLoadingView {
 public:
  // The overlay is a child of its host and may already have gone with the host's window. The
  // QPointer is null then and the delete does nothing, so either side may be destroyed first.
  ~JoinVcLoadingView() override { delete overlay.data(); }
  void startLoading(const std::string& content, QWidget* inView) override {
    if (!overlay) {
      // Without an overlay or a host there is nothing to show, and the text is not recorded
      // either. Once the overlay exists a null host does no harm, since only the text changes.
      if (!inView) return;
      overlay = new QWidget(inView);
      overlay->setObjectName("joinVcLoading");
      // A plain child widget does not paint its own ground unless told to. With this on it fills
      // itself with the palette's Window colour, here black at about half opacity, so the form
      // stays visible behind it.
      overlay->setAutoFillBackground(true);
      QPalette pal = overlay->palette();
      pal.setColor(QPalette::Window, QColor(0, 0, 0, 128));
      overlay->setPalette(pal);
      auto* layout = new QVBoxLayout(overlay);
      label = new QLabel(overlay);
      label->setStyleSheet("color: white; font-size: 15px;");
      label->setAlignment(Qt::AlignCenter);
      label->setWordWrap(true);
      cancel = new QPushButton(QString::fromStdString(JoinVcText("Cancel")), overlay);
      // The button is also the context object of the connection, so the connection ends when the
      // button is deleted. The subject belongs to this class and outlives each overlay, so a
      // subscription to it survives a stop and a new start.
      QObject::connect(cancel, &QPushButton::clicked, cancel, [this] { cancelSubject.OnNext(Unit{}); });
      layout->addStretch();
      layout->addWidget(label);
      layout->addWidget(cancel, 0, Qt::AlignHCenter);
      layout->addStretch();
      // No layout of the host manages the overlay, so it takes the host's size at this moment and
      // does not follow a later resize.
      overlay->setGeometry(inView->rect());
      overlay->show();
      overlay->raise();
      cancel->setEnabled(true);
      ++starts;
    }
    label->setText(QString::fromStdString(content));
    // Every text is kept in order of arrival, including the first. The tests wait for a length and
    // compare the whole list, so an extra or repeated call shows up as a failure.
    texts.push_back(content);
  }
  void stopLoading() override {
    // The label and the Cancel button are children of the overlay and go with it, which turns
    // their QPointers null. The next startLoading therefore builds a fresh set with Cancel enabled
    // again; the recorded texts and the start count stay.
    delete overlay.data();
    overlay = nullptr;
  }
  void disableCancel() override {
    if (cancel) cancel->setEnabled(false);
    // The marker goes into the same list as the texts, so a test can see whether Cancel was turned
    // off before or after a given text.
    texts.push_back("<cancel off>");
  }
  platform::reactive::Subject<Unit>& onCancel() override { return cancelSubject; }

  bool loading() const { return !overlay.isNull(); }
  QPointer<QWidget> overlay;
  QPointer<QLabel> label;
  QPointer<QPushButton> cancel;
  platform::reactive::Subject<Unit> cancelSubject;
  std::vector<std::string> texts;
  int starts = 0;
};

// One step the test ends when it likes. The update check subscribes on a
// worker: the subscriber is written before the count, which the test waits
// for, so reading it afterwards is ordered.
template <typename T>
struct JoinVcStep {
  SubscriberPtr<T> subscriber;
  std::atomic<int> subscriptions{0};
  // The signal captures this step by address, so the step must outlive every subscription to it.
  // In the fixture both steps are members, and TearDown drops the screen and the view model before
  // they are destroyed.
  Observable<T> Signal() {
    return Observable<T>::Create([this](const SubscriberPtr<T>& s) {
      subscriber = s;
      ++subscriptions;
    });
  }
  // Needed between two joins in one test. The waits look for a count of exactly 1, so a count left
  // from the first join would let the second wait pass before its subscriber had arrived.
  void Reset() {
    subscriber.reset();
    subscriptions = 0;
  }
};

// Each test runs once per window size. The fixture owns the fake steps and the values they read
// and write, and a test steers the screen by changing those values or by sending through the join
// and update steps. Nothing appears until the test calls Show, which leaves it room to set the
// starting values first.
class JoinMeetingVcTest : public testing_support::QtWidgetsTest, public ::testing::WithParamInterface<QSize> {
 protected:
  void SetUp() override {
    // The animation scale, the language, the text lookup, the environment and the loading view are
    // shared by the whole process. TearDown resets all of them but the language, which this method
    // sets anew for each test.
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    auto& env = shell::GlobalMethods::Shared().environment();
    // The copy is taken before the first change, because env is a reference to the live
    // environment and TearDown assigns this copy back to it.
    savedEnv = env;
    env.localize = [](const std::string& key) { return shell::LocalizedStrings::CommonString(key); };
    alerts = std::make_shared<shell::views::WindowAlertPresenter>();
    env.alerts = alerts;
    env.links = std::make_shared<shell::LinkOpenerStandIn>();
    loading = std::make_shared<JoinVcLoadingView>();
    AppAdditions::SetEnterLoadingView(loading);

    // Start-up steps that no test looks at complete at once without a value, so a join runs
    // straight on to the step the test controls.
    auto empty = [] { return Observable<Unit>::Empty(); };
    steps.requestEntranceConfig = [this] {
      ++entrances;
      return Observable<Unit>::Empty();
    };
    steps.fetchServerAddr = empty;
    steps.fetchLocalFeature = empty;
    steps.fetchNetFeature = empty;
    steps.fetchMeetingRoomSampleInfo = [](const std::string&) { return Observable<Unit>::Empty(); };
    steps.veriyfyUser = empty;
    steps.fetchAnonymousPaasAuthInfo = empty;
    steps.loginPaasWithRegister = [](bool, bool) { return Observable<int64_t>::Empty(); };
    steps.joinMeetingWithRoomID = [this](const std::string& room, const std::string& pwd, const std::string& nick) {
      // The bars keep an empty part visible: room 8801 without a password and with the name Ann
      // gives "8801||Ann".
      joinArgs = room + "|" + pwd + "|" + nick;
      return join.Signal();
    };
    steps.checkUpdate = [this] { return update.Signal(); };
    steps.isEnableInterNet = [] { return true; };
    steps.isPaasOnlineReconnecting = [] { return false; };
    // These steps read the fixture's fields at the time of the call. A test can therefore change
    // loggedOut or isPublic while the screen is up, and the next question gets the new answer.
    steps.isLogOut = [this] { return loggedOut; };
    steps.bPublicLogin = [this] { return isPublic; };
    steps.isSupportKVPLogin = [] { return false; };
    steps.bLoginByURL = [] { return false; };
    steps.serverType = [] { return uint64_t(0); };
    steps.meetingStep = [this] { return meetingStep; };
    steps.cachedLoginParam = [] { return bridge::LoginParamObj{}; };
    steps.saveLoginParam = [](const bridge::LoginParamObj&) {};
    steps.setCurrentRoomInfo = [](const bridge::RoomInfoObj&) {};
    steps.clearMark = [this] { meetingStep = 0; };
    steps.startupSuccess = [] {};
    steps.cancelStartup = [this] { ++cancels; };
    steps.recordEnteredRoom = [this](const std::string& room, const std::string& nick) {
      lastRoomID = room;
      lastNickName = nick;
      // Entering a room leaves the step at 2. UpdateResults relies on this when it checks that the
      // step is at most 1 after the way back.
      meetingStep = 2;
    };
    steps.setMeetingStep = [this](uint64_t step) { meetingStep = step; };
    steps.lastRoomID = [this] { return lastRoomID; };
    steps.lastRoomPwd = [this] { return lastRoomPwd; };
    steps.lastNickName = [this] { return lastNickName; };
    steps.lastUserName = [this] { return lastUserName; };
    steps.setLastNickName = [this](const std::string& nick) {
      lastNickName = nick;
      events.push_back("setLastNickName " + nick);
    };
    // The password is stored but not added to events, unlike the nickname. PasswordPromptLoops can
    // therefore expect inputMeetingPwd as the sole entry in that list although the field has been
    // written several times.
    steps.setLastRoomPwd = [this](const std::string& pwd) { lastRoomPwd = pwd; };
    steps.inputMeetingPwd = [this](const std::string& pwd) { events.push_back("inputMeetingPwd " + pwd); };
    hooks.postEvent = [](const std::string&) {};
    hooks.openRoute = [this](const std::string& path) {
      events.push_back("route " + path);
      // The route is only written down and reported as opened. No meeting screen appears, so tests
      // that need the way back push a controller of their own.
      return true;
    };
    hooks.pushSettings = [this](int style, const std::string& prefix) {
      events.push_back("settings " + std::to_string(style) + " " + prefix);
    };
  }
  // The screen, window, navigation controller and view model are let go while the fake services
  // are still in place, and only then is the shared state put back. Taking the services away first
  // would leave live widgets using the restored environment.
  void TearDown() override {
    screen.reset();
    BaseViewController::ClearTopVC();
    AppAdditions::stopBusyHUD(false);
    window.reset();
    nav.reset();
    vm.reset();
    AppAdditions::SetEnterLoadingView(nullptr);
    loading.reset();
    shell::GlobalMethods::Shared().environment() = savedEnv;
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    // Events still queued run now, while the fixture's members that the callbacks captured are
    // alive.
    PumpEvents();
  }

  // Values the form should start with, such as lastRoomID or loggedOut, have to be set before this
  // call. The steps and hooks are handed to the view model here, so replacing one of them in the
  // fixture afterwards is not a way to change the screen.
  void Show() {
    vm = shell::ViewModel::Create<JoinMeetingViewModel>(steps, hooks);
    screen = std::make_shared<JoinMeetingViewController>(vm);
    nav = std::make_shared<StyledNavigationController>(screen);
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(GetParam());
    window->setRootViewController(nav);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    // Widgets get keyboard focus only in an active window, and the tests for focus, Tab and
    // pasting depend on it. Being exposed is not enough.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    PumpEvents();
  }
  std::string Name(const std::string& what) { return "joinmeeting_" + what + "_" + JoinVcSizeName(GetParam()); }

  // The alert the window shows now.
  std::shared_ptr<platform::ui::AlertController> ShownAlert() {
    // The controller returned may be the alert itself or the one that presents it, so both are
    // tried. The result is null when neither is an alert, which the tests use as the condition to
    // wait on.
    auto* from = AppAdditions::alertWindowVC();
    if (!from) return nullptr;
    if (auto* alert = dynamic_cast<platform::ui::AlertController*>(from))
      return std::static_pointer_cast<platform::ui::AlertController>(alert->shared_from_this());
    return std::dynamic_pointer_cast<platform::ui::AlertController>(from->presentedViewController());
  }
  // Presses the real button by its title, so the prompt closes the way it does for a user. The
  // button at an index belongs to the action at the same index. The local shared pointer keeps the
  // alert and its list of actions alive while the click dismisses it.
  void Choose(const std::string& title) {
    auto alert = ShownAlert();
    ASSERT_TRUE(alert) << "no alert for " << title;
    const auto& actions = alert->actions();
    for (size_t i = 0; i < actions.size(); ++i)
      if (actions[i].title == title) {
        QTest::mouseClick(alert->buttons()[i], Qt::LeftButton);
        PumpEvents();
        return;
      }
    ADD_FAILURE() << "no action " << title;
  }
  // A paste reaches the field's filter as one piece, where keyClicks sends one character at a
  // time. The difference matters: a single bad character can refuse a whole paste, but costs only
  // itself when typed.
  void Paste(QLineEdit* field, const QString& text) {
    field->setFocus();
    QApplication::clipboard()->setText(text);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    PumpEvents();
  }
  // Sends the text as an input method would, in one commit. This is how characters without a key
  // of their own, such as an emoji outside the basic plane, get into the field. The event may live
  // on the stack because sendEvent delivers it before returning.
  void Commit(QWidget* field, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(field, &event);
    PumpEvents();
  }
  // Returns once the join step has been subscribed to, so the test can send states through
  // join.subscriber straight away. The step must be fresh or reset, and the texts set here replace
  // whatever the form started with.
  void StartJoin() {
    screen->roomIdTextField()->setText("8801");
    screen->nickNameTextField()->setText("Ann");
    QTest::mouseClick(screen->joinMeetingBtn(), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return join.subscriptions == 1; }));
    PumpEvents();
  }
  bool Running() { return vm->joinMeetingCommand().isExecuting(); }

  shell::GlobalMethods::Environment savedEnv;
  std::shared_ptr<shell::views::WindowAlertPresenter> alerts;
  std::shared_ptr<JoinVcLoadingView> loading;
  home::JoinSteps steps;
  home::JoinHooks hooks;
  JoinVcStep<int64_t> join;
  JoinVcStep<UpdateInformation> update;
  std::string joinArgs;
  bool loggedOut = false;
  bool isPublic = true;
  uint64_t meetingStep = 0;
  int entrances = 0;
  int cancels = 0;
  // The nickname starts as "Ann" so that a test only has to supply a room number to enable the
  // button. Tests about an empty or defaulted name clear it before Show.
  std::string lastRoomID, lastNickName = "Ann", lastUserName;
  std::optional<std::string> lastRoomPwd;
  std::vector<std::string> events;
  std::shared_ptr<JoinMeetingViewModel> vm;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<StyledNavigationController> nav;
  std::shared_ptr<JoinMeetingViewController> screen;
};

TEST_P(JoinMeetingVcTest, EmptyFormLook) {
  // Without this the field would hold "Ann" and hide its placeholder. The user name is empty as
  // well, so nothing else fills the field.
  lastNickName.clear();
  Show();
  EXPECT_EQ(nav->navigationBar()->titleText(), JoinVcText("joinMeeting"));
  EXPECT_FALSE(nav->navigationBar()->isLineHidden());
  // Signed in: no settings button.
  EXPECT_EQ(screen->rightBarWidget(), nullptr);
  EXPECT_EQ(screen->settingButton(), nullptr);
  auto* room = screen->roomIdTextField();
  auto* pwd = screen->roomPwdTextField();
  auto* nick = screen->nickNameTextField();
  auto* button = screen->joinMeetingBtn();
  EXPECT_EQ(room->placeholderText().toStdString(), JoinVcText("RoomIDInvitation"));
  EXPECT_EQ(pwd->placeholderText().toStdString(), JoinVcText("RoomPassword"));
  EXPECT_EQ(nick->placeholderText().toStdString(), JoinVcText("YourNickName"));
  EXPECT_EQ(nick->font(), room->font());
  EXPECT_EQ(pwd->font(), room->font());
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->titleColour(), JoinVcHex("93C6FF"));
  EXPECT_EQ(button->text().toStdString(), JoinVcText("joinMeeting"));
  const QImage img = JoinVcSaveScreen(window.get(), Name("empty"));

  const QRect banner = JoinVcInWindow(screen->bannerImageView(), window.get());
  const QRect r = JoinVcInWindow(room, window.get());
  const QRect p = JoinVcInWindow(pwd, window.get());
  const QRect n = JoinVcInWindow(nick, window.get());
  QRect b = JoinVcInWindow(button, window.get());
  // One column of at most 301, 37 in from the sides, fields and button 44
  // high, in order.
  // (A window too short for the form scrolls: the column is centred in
  // what the scroll bar leaves.)
  const int pageWidth = screen->bannerImageView()->parentWidget()->width();
  // The page may be narrower than the window by a vertical scroll bar, for which up to 20 is
  // allowed.
  EXPECT_GE(pageWidth, window->width() - 20);
  // At a page width of 375, 375 - 74 gives exactly 301 and the left edge is (375 - 301) / 2 = 37.
  // At 667 the limit of 301 decides, and the left edge is 183 when no scroll bar takes room.
  const int column = std::min(301, pageWidth - 74);
  for (const QRect& f : {banner, r, p, n, b}) {
    EXPECT_EQ(f.width(), column);
    EXPECT_EQ(f.left(), (pageWidth - column) / 2);
  }
  for (const QRect& f : {r, p, n, b}) EXPECT_EQ(f.height(), 44);
  EXPECT_LT(banner.bottom(), r.top());
  // QRect's bottom is the last row inside, so the gap needs the extra 1. A field from row 100 to
  // 143 and the next from 159 are 159 - 143 - 1 = 15 apart.
  EXPECT_EQ(p.top() - r.bottom() - 1, 15);
  EXPECT_EQ(n.top() - p.bottom() - 1, 15);
  EXPECT_EQ(b.top() - n.bottom() - 1, 30);
  // The banner's blue inside, its corner rounded off (radius 2: the very
  // corner pixel is paler than the picture).
  EXPECT_TRUE(JoinVcHasColour(img, QRect(banner.left() + 4, banner.top() + 4, 6, 6), JoinVcHex("2886FF"), 20));
  EXPECT_GT(PixelAt(img, banner.left(), banner.top()).lightness(),
            PixelAt(img, banner.left() + 3, banner.top() + 3).lightness());
  // The fields: grey ground, rounded by 20 (a corner pixel is the page's
  // white), placeholder text in "BBBEC3" after the 15-point inset.
  EXPECT_TRUE(ColorNear(PixelAt(img, r.left() + 2, r.top() + 1), Qt::white, 6));
  EXPECT_TRUE(ColorNear(PixelAt(img, r.center().x(), r.top() + 3), QColor(0xF3, 0xF5, 0xF8), 4));
  for (const QRect& f : {r, p, n}) {
    EXPECT_TRUE(JoinVcHasColour(img, QRect(f.left() + 15, f.top() + 10, 60, 24), JoinVcHex("BBBEC3"), 14));
    // The strip from 4 to 12 must be free of text, which together with the line above proves the
    // inset. It starts at 4 because the rounded edge still reaches almost 3 in at row 10, where
    // blended pixels could match by chance.
    EXPECT_FALSE(JoinVcHasColour(img, QRect(f.left() + 4, f.top() + 10, 9, 24), JoinVcHex("BBBEC3"), 14));
  }
  // The button's pale title, the blue shadow under it (scrolled into view
  // where the window is short).
  const QImage shown = JoinVcButtonInView(screen.get(), window.get(), Name("empty_button"), &b);
  // Trimming 40 from each side and 10 from top and bottom leaves the middle of the button, where
  // the title is, and keeps its edges and the shadow out.
  EXPECT_TRUE(JoinVcHasColour(shown, b.adjusted(40, 10, -40, -10), JoinVcHex("93C6FF"), 20));
  const QColor under = PixelAt(shown, b.center().x(), b.bottom() + 5);
  // White and grey have equal red and blue, so a clear lead of blue can only come from a tinted
  // shadow. Comparing channels avoids fixing an exact shade for a blurred edge.
  EXPECT_GT(under.blue(), under.red() + 20) << testing_support::ColorText(under);
}

TEST_P(JoinMeetingVcTest, FilledFormFromTheLastJoin) {
  lastRoomID = "8801";
  lastRoomPwd = "pw";
  lastNickName = "Ann";
  Show();
  EXPECT_EQ(screen->roomIdTextField()->text(), "8801");
  EXPECT_EQ(screen->roomPwdTextField()->text(), "pw");
  EXPECT_EQ(screen->nickNameTextField()->text(), "Ann");
  // The fields and the view model are both checked, since text shown in the form but missing from
  // the model would not reach the join.
  EXPECT_EQ(vm->roomID.Get(), "8801");
  EXPECT_EQ(vm->roomPwd.Get(), "pw");
  EXPECT_EQ(vm->nickName.Get(), "Ann");
  auto* button = screen->joinMeetingBtn();
  ASSERT_TRUE(button->isEnabled());
  EXPECT_EQ(button->titleColour(), JoinVcHex("FFFFFF"));
  JoinVcSaveScreen(window.get(), Name("filled"));
  QRect b;
  const QImage img = JoinVcButtonInView(screen.get(), window.get(), Name("filled_button"), &b);
  EXPECT_TRUE(JoinVcHasColour(img, b.adjusted(40, 10, -40, -10), Qt::white, 20));
  EXPECT_TRUE(JoinVcHasColour(img, b.adjusted(10, 5, -10, -5), JoinVcHex("2886FF"), 40));
  // The screen's password field is a plain one (the prompt's hides it).
  EXPECT_EQ(screen->roomPwdTextField()->echoMode(), QLineEdit::Normal);
}

TEST_P(JoinMeetingVcTest, NickNameDefaultsToTheUserName) {
  lastNickName.clear();
  lastUserName = "Bob";
  Show();
  EXPECT_EQ(screen->nickNameTextField()->text(), "Bob");
  // Comparing the whole list shows that the default name is also stored, and exactly once.
  EXPECT_EQ(events, std::vector<std::string>{"setLastNickName Bob"});
}

TEST_P(JoinMeetingVcTest, SignedOutShowsTheSettingButton) {
  loggedOut = true;
  Show();
  QToolButton* setting = screen->settingButton();
  ASSERT_NE(setting, nullptr);
  EXPECT_EQ(screen->rightBarWidget(), setting);
  EXPECT_TRUE(setting->isVisible());
  const QImage img = JoinVcSaveScreen(window.get(), Name("signedout"));
  const QRect s = JoinVcInWindow(setting, window.get());
  // The button has to be in the right half of the window and, by the next check, wholly above the
  // banner, so it is in the bar and not in the form.
  EXPECT_GT(s.left(), window->width() / 2);
  EXPECT_LT(s.bottom(), JoinVcInWindow(screen->bannerImageView(), window.get()).top());
  QTest::mouseClick(setting, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<std::string>{"settings 0 before_join"});
  // Signed in on the way back: the button goes.
  loggedOut = false;
  auto other = std::make_shared<BaseViewController>();
  nav->pushViewController(other, false);
  // Each transition is finished before the next step, so the screen has really gone and come back.
  // On its return it asks isLogOut again and gets the new answer.
  nav->endTransitions();
  nav->popViewController(false);
  nav->endTransitions();
  PumpEvents();
  EXPECT_EQ(screen->settingButton(), nullptr);
  EXPECT_EQ(screen->rightBarWidget(), nullptr);
}

TEST_P(JoinMeetingVcTest, RoomNumberFilterAndCut) {
  Show();
  auto* room = screen->roomIdTextField();
  Paste(room, "12a45");
  // One letter refuses the whole paste; the digits around it are not kept.
  EXPECT_EQ(room->text(), "");
  QTest::keyClicks(room, "1x2");
  // Typed one by one, "1" passes, "x" is refused and "2" passes, which leaves "12".
  EXPECT_EQ(room->text(), "12");
  room->clear();
  Paste(room, "12345678901234567890");
  EXPECT_EQ(room->text(), "1234567890123456");
  EXPECT_EQ(vm->roomID.Get(), "1234567890123456");
  // The cut must leave no undo step, or Ctrl+Z could bring the text beyond the limit back into the
  // field.
  EXPECT_FALSE(room->isUndoAvailable());
  // The password field is cut to 16 too, and the service keeps it.
  auto* pwd = screen->roomPwdTextField();
  Paste(pwd, "abcdefghijklmnopqrst");
  EXPECT_EQ(pwd->text(), "abcdefghijklmnop");
  EXPECT_EQ(vm->roomPwd.Get(), "abcdefghijklmnop");
  EXPECT_EQ(lastRoomPwd.value_or(""), "abcdefghijklmnop");
  EXPECT_FALSE(pwd->isUndoAvailable());
}

TEST_P(JoinMeetingVcTest, NickNameLimitsByServer) {
  // Lengths are counted in UTF-16 units, with a limit of 20 on a public server and 63 on a private
  // one. A character that would straddle the limit is dropped whole: 19 letters and a surrogate
  // pair make 21 units and are cut to 19, as are 19 letters and an "e" with a combining accent.
  // With a one-unit character in between, that one fills unit 20 and stays.
  struct Case {
    bool isPublic;
    QString pasted;
    QString shown;
  } cases[] = {
      {true, QString(25, 'a'), QString(20, 'a')},
      {false, QString(25, 'a'), QString(25, 'a')},
      {false, QString(70, 'a'), QString(63, 'a')},
      // Units 20 and 21 are one character: cut before it, 19 stay.
      {true, QString(19, 'n') + QString::fromStdU16String(u"\U00020000"), QString(19, 'n')},
      {true, QString(19, 'n') + QString::fromStdU16String(u"e\u0301"), QString(19, 'n')},
      {true, QString(19, 'n') + QString::fromStdU16String(u"\u4F60\U00020000"), QString(19, 'n') + QChar(0x4F60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pasted.toStdString() + (c.isPublic ? " public" : " private"));
    isPublic = c.isPublic;
    // The screen is built for the first case and kept. The later ones change only isPublic, which
    // shows that the limit is asked for at each edit and not fixed when the screen is made.
    if (!screen) Show();
    auto* nick = screen->nickNameTextField();
    nick->clear();
    Paste(nick, c.pasted);
    EXPECT_EQ(nick->text(), c.shown);
    EXPECT_EQ(vm->nickName.Get(), c.shown.toStdString());
  }
}

TEST_P(JoinMeetingVcTest, NickNameRefusesEmojiAndQuotesOnAPrivateServer) {
  Show();
  auto* nick = screen->nickNameTextField();
  nick->setFocus();
  nick->clear();
  struct Case {
    bool isPublic;
    QString typed;
    QString shown;
  } cases[] = {
      {false, "'", ""},
      {false, "\"", ""},
      {true, "'", "'"},
      {true, "\"", "\""},
      {true, QString::fromStdU16String(u"\U0001F600"), ""},
      {false, QString::fromStdU16String(u"\u278B"), QString::fromStdU16String(u"\u278B")},
      {true, "Ann", "Ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    isPublic = c.isPublic;
    nick->clear();
    // Each text arrives in one commit, so the filter judges it as a whole. The dingbat passes
    // although the emoji is refused, so the filter does not simply reject everything that looks
    // like a symbol.
    Commit(nick, c.typed);
    EXPECT_EQ(nick->text(), c.shown);
  }
  // Quotes inside a name pasted on a private server pass; at either end not.
  isPublic = false;
  nick->clear();
  Paste(nick, "O'Neil");
  EXPECT_EQ(nick->text(), "O'Neil");
  nick->clear();
  Paste(nick, "'Neil");
  EXPECT_EQ(nick->text(), "");
}

TEST_P(JoinMeetingVcTest, ButtonNeedsANonZeroRoomAndANickName) {
  lastNickName.clear();
  Show();
  auto* room = screen->roomIdTextField();
  auto* nick = screen->nickNameTextField();
  auto* button = screen->joinMeetingBtn();
  struct Case {
    const char* room;
    const char* nick;
    bool enabled;
  } cases[] = {
      {"0", "Ann", false}, {"00123", "Ann", true}, {"00123", "", false}, {"", "Ann", false}, {"5", "A", true},
  };
  for (const Case& c : cases) {
    // Both fields are emptied first, so a case with an empty string, for which keyClicks sends
    // nothing, cannot pass on text left by the one before.
    room->clear();
    nick->clear();
    QTest::keyClicks(room, c.room);
    QTest::keyClicks(nick, c.nick);
    EXPECT_EQ(button->isEnabled(), c.enabled) << c.room << "|" << c.nick;
  }
}

TEST_P(JoinMeetingVcTest, KeyboardRunsThroughTheForm) {
  Show();
  auto* room = screen->roomIdTextField();
  auto* pwd = screen->roomPwdTextField();
  auto* nick = screen->nickNameTextField();
  room->setFocus();
  PumpEvents();
  QTest::keyClicks(room, "8801");
  QTest::keyClick(room, Qt::Key_Tab);
  EXPECT_TRUE(pwd->hasFocus());
  QTest::keyClick(pwd, Qt::Key_Tab);
  EXPECT_TRUE(nick->hasFocus());
  QTest::keyClick(nick, Qt::Key_Tab);
  // Tab reaches the button only because it is enabled by the room 8801 and the name Ann; Qt passes
  // over disabled widgets.
  EXPECT_TRUE(screen->joinMeetingBtn()->hasFocus());
  // Enter with the button off moves on; Esc ends editing.
  room->clear();
  room->setFocus();
  QTest::keyClick(room, Qt::Key_Return);
  EXPECT_TRUE(pwd->hasFocus());
  QTest::keyClick(pwd, Qt::Key_Escape);
  EXPECT_FALSE(room->hasFocus() || pwd->hasFocus() || nick->hasFocus());
  // A click beside the fields ends editing too.
  nick->setFocus();
  // The point is 2 from the left and 3 above the bottom of the view. The form's column starts at
  // least 37 in on a page this wide, so the click misses every field.
  QTest::mouseClick(screen->view(), Qt::LeftButton, {}, QPoint(2, screen->view()->height() - 3));
  EXPECT_FALSE(nick->hasFocus());
  // Enter with the button on joins.
  QTest::keyClicks(room, "8801");
  // This is the keypad's Enter, a different key code from the Return sent above, so both keys are
  // covered.
  QTest::keyClick(room, Qt::Key_Enter);
  ASSERT_TRUE(PumpUntil([&] { return join.subscriptions == 1; }));
  EXPECT_EQ(joinArgs, "8801||Ann");
}

TEST_P(JoinMeetingVcTest, LoadingViewShowsStartupTextsAndCancelEndsBeforeState5) {
  Show();
  StartJoin();
  ASSERT_TRUE(loading->loading());
  EXPECT_EQ(loading->texts, std::vector<std::string>{JoinVcText("v2_Logining")});
  join.subscriber->SendNext(2);
  ASSERT_TRUE(PumpUntil([&] { return loading->texts.size() == 2; }));
  EXPECT_EQ(loading->texts.back(), JoinVcText("startupMeetingRoomWnd_StartupState_2"));
  // The line above compares two lookups, which would also agree if the key had no entry. This one
  // makes sure that a real text was shown.
  EXPECT_NE(loading->texts.back(), "startupMeetingRoomWnd_StartupState_2");
  // Cancel while another screen is on top does nothing.
  auto other = std::make_shared<BaseViewController>();
  nav->pushViewController(other, false);
  nav->endTransitions();
  // The loading view is still there and its button enabled, so the click is reported through
  // onCancel. It is the screen that has to ignore it while it is not on top.
  QTest::mouseClick(loading->cancel, Qt::LeftButton);
  PumpEvents();
  EXPECT_TRUE(Running());
  EXPECT_EQ(cancels, 0);
  nav->popViewController(false);
  nav->endTransitions();
  PumpEvents();
  // On top it cancels the join.
  QTest::mouseClick(loading->cancel, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return cancels == 1; }));
  EXPECT_FALSE(Running());
  // The overlay may go a little after the command has ended, so this waits instead of checking at
  // once.
  ASSERT_TRUE(PumpUntil([&] { return !loading->loading(); }));
}

TEST_P(JoinMeetingVcTest, CancelIsOffOnceState5WasShown) {
  Show();
  StartJoin();
  join.subscriber->SendNext(3);
  join.subscriber->SendNext(5);
  // The four entries are the login text, the text of state 3, the marker and the text of state 5.
  // The marker comes before the last text, so Cancel is already off when state 5 appears.
  ASSERT_TRUE(PumpUntil([&] { return loading->texts.size() == 4; }));
  EXPECT_EQ(loading->texts,
            (std::vector<std::string>{JoinVcText("v2_Logining"), JoinVcText("startupMeetingRoomWnd_StartupState_3"),
                                      "<cancel off>", JoinVcText("startupMeetingRoomWnd_StartupState_5")}));
  EXPECT_FALSE(loading->cancel->isEnabled());
  ASSERT_TRUE(loading->overlay);
  const QImage img = JoinVcSaveScreen(window.get(), Name("loading"));
  const QRect label = JoinVcInWindow(loading->label, window.get());
  EXPECT_TRUE(JoinVcHasColour(img, label, Qt::white, 30));
  QTest::mouseClick(loading->cancel, Qt::LeftButton);
  PumpEvents();
  EXPECT_TRUE(Running());
  EXPECT_EQ(cancels, 0);
  // The delegate's cancelEnter still stops it.
  screen->cancelEnter();
  ASSERT_TRUE(PumpUntil([&] { return cancels == 1; }));
  EXPECT_FALSE(Running());
}

TEST_P(JoinMeetingVcTest, PasswordPromptLoops) {
  Show();
  StartJoin();
  // State -1 makes the screen ask for a password while the join goes on running and waits.
  join.subscriber->SendNext(-1);
  ASSERT_TRUE(PumpUntil([&] { return ShownAlert() != nullptr; }));
  auto prompt = ShownAlert();
  EXPECT_EQ(prompt, screen->passwordAlert());
  EXPECT_EQ(prompt->title(), JoinVcText("EnterTheMeetingPasswordToAttendTheMeeting"));
  ASSERT_EQ(prompt->actions().size(), 2u);
  EXPECT_EQ(prompt->actions()[0].title, JoinVcText("Cancel"));
  EXPECT_EQ(prompt->actions()[1].title, JoinVcText("confirm"));
  QLineEdit* field = screen->passwordAlertField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("tag").toInt(), 238);
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field->placeholderText().toStdString(), JoinVcText("InputConfPassword"));
  // 20 typed, 16 kept on the public service; the view model and the
  // service get them.
  field->setFocus();
  QTest::keyClicks(field, "abcdefghijklmnopqrst");
  EXPECT_EQ(field->text(), "abcdefghijklmnop");
  EXPECT_EQ(vm->roomPwd.Get(), "abcdefghijklmnop");
  EXPECT_EQ(lastRoomPwd.value_or(""), "abcdefghijklmnop");
  EXPECT_FALSE(field->isUndoAvailable());
  const QImage img = JoinVcSaveScreen(window.get(), Name("password"));
  const QRect box = JoinVcInWindow(prompt->box(), window.get());
  EXPECT_TRUE(box.intersects(window->rect()));
  EXPECT_TRUE(JoinVcHasColour(img, box.adjusted(10, 10, -10, -10), Qt::white, 6));
  // Return does not end the prompt.
  QTest::keyClick(field, Qt::Key_Return);
  PumpEvents();
  // The same object must still be shown. A prompt closed and opened again would be a different
  // alert or would lose what was typed.
  EXPECT_EQ(ShownAlert(), prompt);
  // Empty: "PasswordEmptyMsg", then the prompt again.
  field->clear();
  Choose(JoinVcText("confirm"));
  // Both halves are needed: for a moment there may be no alert at all, and until the old prompt
  // has gone it would be taken for the message.
  ASSERT_TRUE(PumpUntil([&] { return ShownAlert() && ShownAlert() != prompt; }));
  EXPECT_EQ(ShownAlert()->message(), JoinVcText("PasswordEmptyMsg"));
  Choose(ShownAlert()->actions()[0].title);
  ASSERT_TRUE(PumpUntil([&] { return ShownAlert() && ShownAlert() == screen->passwordAlert(); }));
  // An empty password stays in the screen and never reaches the service.
  EXPECT_TRUE(std::find(events.begin(), events.end(), "inputMeetingPwd ") == events.end());
  // A password goes to the service; -2 says it was wrong.
  QTest::keyClicks(screen->passwordAlertField(), "secret");
  Choose(JoinVcText("confirm"));
  ASSERT_EQ(events, std::vector<std::string>{"inputMeetingPwd secret"});
  join.subscriber->SendNext(-2);
  ASSERT_TRUE(PumpUntil([&] { return ShownAlert() != nullptr; }));
  EXPECT_EQ(ShownAlert()->message(), JoinVcText("WrongMeetingPassword"));
  // The field is emptied as soon as the wrong password is reported, before the message is closed,
  // so the prompt that follows starts blank.
  EXPECT_TRUE(screen->passwordAlertField()->text().isEmpty());
  Choose(ShownAlert()->actions()[0].title);
  ASSERT_TRUE(PumpUntil([&] { return ShownAlert() && ShownAlert() == screen->passwordAlert(); }));
  EXPECT_TRUE(screen->passwordAlertField()->text().isEmpty());
  EXPECT_TRUE(Running());
  // Cancel ends the join.
  Choose(JoinVcText("Cancel"));
  ASSERT_TRUE(PumpUntil([&] { return cancels == 1; }));
  EXPECT_FALSE(Running());
}

// The prompt takes its limit from the kind of server: 70 characters typed leave 64 here, where the
// public service keeps 16.
TEST_P(JoinMeetingVcTest, PromptKeeps64OnAPrivateServer) {
  isPublic = false;
  Show();
  StartJoin();
  join.subscriber->SendNext(-1);
  ASSERT_TRUE(PumpUntil([&] { return screen->passwordAlertField() != nullptr; }));
  QLineEdit* field = screen->passwordAlertField();
  field->setFocus();
  QTest::keyClicks(field, QString(70, 'p'));
  EXPECT_EQ(field->text(), QString(64, 'p'));
  Choose(JoinVcText("Cancel"));
  ASSERT_TRUE(PumpUntil([&] { return !Running(); }));
}

TEST_P(JoinMeetingVcTest, UpdateResults) {
  auto recorder = std::make_shared<shell::AlertPresenterStandIn>();
  // The recorder only notes alerts and runs the chosen action, so this test needs no alert
  // windows. TearDown puts the whole environment back, this presenter included.
  shell::GlobalMethods::Shared().environment().alerts = recorder;
  const UpdateInformation base{{"newVersion", "9.1"},  {"desc", "Faster"},
                               {"flag", "0"},          {"optionalUpdate", "0"},
                               {"hasNewVersion", "1"}, {"updateUrl", "https://dl.example.org/"}};
  // With flag "1" the meeting opens without an alert. With flag "0" an optional update lets the
  // user go on by choosing later, while updating now or a forced update ends the join without
  // entering.
  struct Case {
    const char* flag;
    const char* optional;
    const char* choice;  // nullptr: no alert
    bool entered;
  } cases[] = {
      {"1", "0", nullptr, true},
      {"0", "1", "later", true},
      {"0", "1", "immediatelyUpdate", false},
      {"0", "0", "", false},  // forced: its one button
  };
  Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flag) + "/" + c.optional);
    events.clear();
    recorder->shown.clear();
    join.Reset();
    update.Reset();
    StartJoin();
    // The update check starts only when the join completes, so its subscriber does not exist
    // before this.
    join.subscriber->SendCompleted();
    ASSERT_TRUE(PumpUntil([&] { return update.subscriptions == 1; }));
    UpdateInformation info = base;
    info["flag"] = c.flag;
    info["optionalUpdate"] = c.optional;
    update.subscriber->SendNext(info);
    PumpEvents();
    if (!c.choice) {
      EXPECT_TRUE(recorder->shown.empty());
    } else {
      ASSERT_EQ(recorder->shown.size(), 1u);
      const auto& actions = recorder->shown[0].alert.actions;
      const std::string title = *c.choice ? JoinVcText(c.choice) : actions.at(0).title;
      ASSERT_TRUE(recorder->choose(title));
    }
    ASSERT_TRUE(PumpUntil([&] { return !Running(); }));
    // Entering is recognised by the route given to the openRoute hook, which is why events is
    // cleared for each case.
    const bool entered = std::find(events.begin(), events.end(),
                                   std::string("route ") + shell::routes::kPushMeetingMain) != events.end();
    EXPECT_EQ(entered, c.entered);
    // The way back from the meeting starts nothing again.
    auto other = std::make_shared<BaseViewController>();
    nav->pushViewController(other, false);
    nav->endTransitions();
    nav->popViewController(false);
    nav->endTransitions();
    PumpEvents();
    EXPECT_FALSE(Running());
    // Coming back to the screen must not subscribe to the join again; a second run would raise the
    // count to 2.
    EXPECT_EQ(join.subscriptions, 1);
    EXPECT_LE(meetingStep, 1u);
  }
}

TEST_P(JoinMeetingVcTest, ErrorsShowAsMessageBoxes) {
  Show();
  StartJoin();
  // The error carries a text key, and the box shows the text looked up for it. The loading view
  // must be gone by then, or it would cover the form behind the message.
  join.subscriber->SendError(shell::ViewModel::KeyError("RoomLoginFailedMsg"));
  ASSERT_TRUE(PumpUntil([&] { return ShownAlert() != nullptr; }));
  EXPECT_EQ(ShownAlert()->message(), JoinVcText("RoomLoginFailedMsg"));
  EXPECT_FALSE(loading->loading());
}

INSTANTIATE_TEST_SUITE_P(Sizes, JoinMeetingVcTest, ::testing::Values(QSize(375, 667), QSize(667, 375)),
                         [](const ::testing::TestParamInfo<QSize>& info) { return JoinVcSizeName(info.param); });

TEST(JoinMeetingVcRegistration, RegistersTheViewModelAndTheScreen) {
  ASSERT_TRUE(testing_support::QtTestApp());
  shell::ControllerFactories factories;
  std::vector<std::string> seen;
  home::views::JoinMeetingProgram program;
  program.postEvent = [&seen](const std::string& e) { seen.push_back(e); };
  // The view model is made by name below and so cannot be given steps directly; it takes these
  // defaults. Reporting no network keeps the join from going on to the steps that are not set
  // here.
  home::SetDefaultJoinSteps([] {
    home::JoinSteps steps;
    steps.isEnableInterNet = [] { return false; };
    return steps;
  });
  home::views::RegisterJoinMeetingScreen(factories, program);
  EXPECT_TRUE(shell::ViewModel::IsRegistered("JoinMeetingViewModel"));
  auto vm = shell::ViewModel::Make("JoinMeetingViewModel");
  ASSERT_TRUE(std::dynamic_pointer_cast<JoinMeetingViewModel>(vm));
  auto controller = factories.make("JoinMeetingViewController", vm);
  auto screen = std::dynamic_pointer_cast<JoinMeetingViewController>(controller);
  ASSERT_TRUE(screen);
  // The factory must use the view model it was given. A second one would leave the screen and the
  // caller holding different states.
  EXPECT_EQ(screen->joinViewModel(), vm);
  // The hooks reach the program's analytics.
  std::static_pointer_cast<JoinMeetingViewModel>(vm)->joinMeetingCommand().execute();
  EXPECT_TRUE(PumpUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<std::string>{"home_join"});
  // The hooks and default steps belong to the process, and the hooks lead to a lambda that refers
  // to the local list of events. They are cleared before that list goes out of scope.
  home::SetJoinHooks({});
  home::SetDefaultJoinSteps(nullptr);
}

}  // namespace

namespace {

TEST(JoinMeetingVcStrings, EveryKeyTheScreenShowsIsInBothTables) {
  const char* keys[] = {"joinMeeting",
                        "RoomIDInvitation",
                        "RoomPassword",
                        "YourNickName",
                        "v2_Logining",
                        "EnterTheMeetingPasswordToAttendTheMeeting",
                        "InputConfPassword",
                        "confirm",
                        "PasswordEmptyMsg",
                        "WrongMeetingPassword",
                        "startupMeetingRoomWnd_StartupState_2",
                        "startupMeetingRoomWnd_StartupState_5",
                        "startupMeetingRoomWnd_StartupState_8",
                        "startupMeetingRoomWnd_StartupState_11",
                        "startupMeetingRoomWnd_StartupState_12"};
  // The language is switched for the whole process. "en" comes last, so the tables are left in the
  // language the fixture also uses.
  for (const char* language : {"zh-Hans", "en"}) {
    shell::LocalizedStrings::Instance().OnLanguage(language);
    // A key without an entry is recognised by the lookup giving the key itself back. The left side
    // is a std::string, so the characters are compared and not the addresses.
    for (const char* key : keys) EXPECT_NE(shell::LocalizedStrings::CommonString(key), key) << language << " " << key;
  }
}

}  // namespace
