// The first screen and the sign-in screen under Xvfb, in a window of
// 375x667 and of 667x375, over fake front-service steps and recording
// hooks: the first screen's picture by device (phone, notched phone,
// tablet), its buttons (privacy hint, event, route) and automatic routing;
// the sign-in screen's look (button titles "FFFFFF" and "93C6FF", its
// "2886FF" shadow, the fields' "BBBEC3" placeholders and radius 20), the
// links hidden on a private server, the fields' cuts and filter typed with
// QTest, Return, the force-login prompt with the typed name, and the
// optional and forced update prompts. Every state is saved under screens/.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/observable.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/textfield.h"
#include "platform/ui/viewcontroller.h"
#include "screens/signin/signinviewmodel.h"
#include "screens/signin/views/loginrootviewcontroller.h"
#include "screens/signin/views/signinlook.h"
#include "screens/signin/views/signinviewcontroller.h"
#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"
#include "shell/views/windowservices.h"
#include "testing/qtwidgets.h"

namespace {

using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;
using shell::views::AppAdditions;
using shell::views::BaseViewController;
using shell::views::StyledNavigationController;
using signin::views::LoginRootViewController;
using signin::views::SignInViewController;
using testing_support::PixelAt;
using testing_support::PumpUntil;

std::string SignInText(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

QColor SignInHex(const char* hex) { return shell::views::ColorFromHex(hex); }

// Whether some pixel of the rectangle is near the colour.
bool SignInHasColour(const QImage& img, const QRect& r, const QColor& c, int tolerance = 10) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (testing_support::ColorNear(PixelAt(img, x, y), c, tolerance)) return true;
  return false;
}

QImage SignInSaveScreen(QWidget* w, const std::string& name) {
  QImage img = testing_support::GrabImage(w);
  img.save(QString::fromStdString(testing_support::ScreensDir() + "/" + name + ".png"), "PNG");
  return img;
}

// A widget's frame in the window's coordinates.
QRect SignInInWindow(QWidget* w, QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

std::string SignInSizeName(const QSize& s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

class SignInViewsTest : public testing_support::QtWidgetsTest, public ::testing::WithParamInterface<QSize> {
 protected:
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    homeShown = 0;
    clearMarks = 0;
    meetingStep = 0;
    events.clear();
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    auto& env = shell::GlobalMethods::Shared().environment();
    savedEnv = env;
    env.readEdition = [this]() -> std::optional<shell::EditionInfo> { return shell::EditionInfo{edition, "1.0"}; };
    env.localize = [](const std::string& key) { return shell::LocalizedStrings::CommonString(key); };
    alerts = std::make_shared<shell::views::WindowAlertPresenter>();
    env.alerts = alerts;
    env.links = std::make_shared<shell::LinkOpenerStandIn>();
    // The privacy statement was accepted for this build: no hint.
    env.bundle.bundleVersion = "1";
    env.defaults = nullptr;

    steps.requestEntranceConfig = [] { return Observable<Unit>::Empty(); };
    steps.fetchServerAddr = [] { return Observable<Unit>::Empty(); };
    steps.loginWithUserName = [](const std::string&, const std::string&) { return Observable<Unit>::Empty(); };
    steps.fetchLocalFeature = [] { return Observable<Unit>::Empty(); };
    steps.fetchNetFeature = [] { return Observable<Unit>::Empty(); };
    steps.fetchRegisterPaasAuthInfo = [] { return Observable<Unit>::Empty(); };
    steps.loginPaasWithRegister = [this](bool, bool force) {
      // The platform's online notification completes every platform login
      // still waiting.
      if (force)
        return Observable<int64_t>::Create([this](const SubscriberPtr<int64_t>& s) {
          if (pendingPaas) pendingPaas->SendCompleted();
          s->SendCompleted();
        });
      // Signed in elsewhere when the test says so: 36 and no completion.
      return elsewhere ? Observable<int64_t>::Create([this](const SubscriberPtr<int64_t>& s) {
        pendingPaas = s;
        s->SendNext(36);
      })
                       : Observable<int64_t>::Empty();
    };
    steps.checkUpdate = [this] { return Observable<signin::UpdateInformation>::Just(update); };
    steps.bPublicLogin = [this] { return isPublic; };
    steps.isSupportKVPLogin = [] { return true; };
    steps.isEnableInterNet = [] { return true; };
    steps.meetingStep = [this] { return meetingStep; };
    steps.bLoginByURL = [] { return false; };
    steps.lastUserName = [this] { return savedUser; };
    steps.lastPwd = [this] { return savedPwd; };
    steps.loginWithUnRegister = [] { return false; };
    steps.clearMark = [this] {
      ++clearMarks;
      meetingStep = 0;
    };
    steps.saveCurrentLogin = [](const std::string&, const std::string&, uint64_t, bool) {};
    signin::SignInHooks hooks;
    hooks.postEvent = [this](const std::string& e) { events.push_back(e); };
    hooks.openRoute = [this](const std::string& path) {
      events.push_back("route " + path);
      return true;
    };
    hooks.showHome = [this] { ++homeShown; };
    hooks.stopBusyHUD = [](bool animated) { AppAdditions::stopBusyHUD(animated); };
    signin::SetSignInHooks(hooks);
    signin::SetDefaultFrontSteps([this] { return steps; });
    update = {{"newVersion", ""},      {"desc", ""},           {"flag", "0"},
              {"optionalUpdate", "0"}, {"hasNewVersion", "0"}, {"updateUrl", ""}};
  }
  void TearDown() override {
    pendingPaas.reset();
    signInScreen.reset();
    root.reset();
    BaseViewController::ClearTopVC();
    AppAdditions::stopBusyHUD(false);
    window.reset();
    nav.reset();
    signin::SetSignInHooks({});
    signin::SetDefaultFrontSteps(nullptr);
    shell::GlobalMethods::Shared().environment() = savedEnv;
    shell::views::SetTextLookup(nullptr);
    unsetenv("KORVANA_DEVICE");
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }

  void ShowRoot(const char* device = "phone") {
    setenv("KORVANA_DEVICE", device, 1);
    root = std::make_shared<LoginRootViewController>();
    nav = std::make_shared<StyledNavigationController>(root);
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(GetParam());
    window->setRootViewController(nav);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    testing_support::PumpEvents();
  }
  void ShowSignIn() {
    ShowRoot();
    auto vm = shell::ViewModel::Create<signin::SignInViewModel>();
    signInScreen = std::make_shared<SignInViewController>(vm);
    nav->pushViewController(signInScreen, false);
    nav->endTransitions();
    testing_support::PumpEvents();
  }
  signin::SignInViewModel& model() { return *signInScreen->signInViewModel(); }
  std::string Name(const std::string& what) { return "signin_" + what + "_" + SignInSizeName(GetParam()); }
  // The alert the window shows now (a force-login or an update prompt).
  std::shared_ptr<platform::ui::AlertController> ShownAlert() {
    auto* from = AppAdditions::alertWindowVC();
    if (!from) return nullptr;
    if (auto* alert = dynamic_cast<platform::ui::AlertController*>(from))
      return std::static_pointer_cast<platform::ui::AlertController>(alert->shared_from_this());
    return std::dynamic_pointer_cast<platform::ui::AlertController>(from->presentedViewController());
  }
  void Choose(const std::shared_ptr<platform::ui::AlertController>& alert, const std::string& title) {
    const auto& actions = alert->actions();
    for (size_t i = 0; i < actions.size(); ++i)
      if (actions[i].title == title) {
        QTest::mouseClick(alert->buttons()[i], Qt::LeftButton);
        return;
      }
    ADD_FAILURE() << "no action " << title;
  }
  void Commit(QWidget* field, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(field, &event);
    testing_support::PumpEvents();
  }

  shell::GlobalMethods::Environment savedEnv;
  std::shared_ptr<shell::views::WindowAlertPresenter> alerts;
  signin::FrontSteps steps;
  signin::UpdateInformation update;
  int32_t edition = 1;
  bool isPublic = true;
  bool elsewhere = false;
  SubscriberPtr<int64_t> pendingPaas;
  uint64_t meetingStep = 0;
  std::string savedUser, savedPwd;
  int clearMarks = 0;
  int homeShown = 0;
  std::vector<std::string> events;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<StyledNavigationController> nav;
  std::shared_ptr<LoginRootViewController> root;
  std::shared_ptr<SignInViewController> signInScreen;
};

TEST_P(SignInViewsTest, FirstScreenByDevice) {
  struct Case {
    const char* device;
    const char* background;
    QColor top;  // the picture's first row
  } cases[] = {
      {"phone", "login_bg", SignInHex("1F6FE5")},
      {"notched-phone", "login_bg_iPhoneX", SignInHex("1A5FD0")},
      {"tablet", "login_bg", SignInHex("1F6FE5")},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    ShowRoot(c.device);
    ASSERT_TRUE(root->isViewLoaded());
    EXPECT_TRUE(nav->isNavigationBarHidden());
    EXPECT_STREQ(root->backgroundName(), c.background);
    const QImage img =
        SignInSaveScreen(window.get(), std::string("loginroot_") + c.device + "_" + SignInSizeName(GetParam()));
    const int w = window->width();
    EXPECT_TRUE(testing_support::ColorNear(PixelAt(img, 3, 2), c.top, 8))
        << c.device << " " << testing_support::ColorText(PixelAt(img, 3, 2));
    // Phone insets 37; a tablet 200 where the window is wide enough, else
    // what leaves the buttons 200 wide.
    const int inset = std::string(c.device) == "tablet" ? std::min(200, (w - 200) / 2) : 37;
    const QRect join = SignInInWindow(root->joinMeetingBtn(), window.get());
    const QRect login = SignInInWindow(root->userLoginBtn(), window.get());
    EXPECT_EQ(join.left(), inset) << c.device;
    EXPECT_EQ(w - 1 - join.right(), inset) << c.device;
    EXPECT_EQ(login.left(), inset) << c.device;
    EXPECT_EQ(login.height(), 44);
    EXPECT_LT(join.bottom(), login.top());
    EXPECT_LE(login.bottom(), window->height());
    EXPECT_EQ(root->joinMeetingBtn()->text().toStdString(), SignInText("joinMeeting"));
    EXPECT_EQ(root->userLoginBtn()->text().toStdString(), SignInText("LoginAccount"));
    const QRect logo = SignInInWindow(root->logoImageView(), window.get());
    EXPECT_NEAR(logo.center().x(), w / 2, 1);
    EXPECT_LT(logo.bottom(), join.top());
    EXPECT_GE(logo.top(), 0);
    // The join button's green ground and white title, the account button's
    // white outline on the picture.
    EXPECT_TRUE(SignInHasColour(img, join.adjusted(20, 10, -20, -10), SignInHex("1DBF69"), 12));
    EXPECT_TRUE(SignInHasColour(img, join.adjusted(20, 10, -20, -10), Qt::white, 30));
    EXPECT_TRUE(SignInHasColour(img, QRect(login.center().x(), login.top(), 1, 3), Qt::white, 30));
  }
}

TEST_P(SignInViewsTest, FirstScreenButtonsAndAutomaticRouting) {
  meetingStep = 0;
  ShowRoot();
  // Appearing posts its event and opens nothing without a pending step.
  ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<std::string>{"home_load"});
  events.clear();
  root->joinMeetingBtn()->setFocus();
  QTest::keyClick(root->joinMeetingBtn(), Qt::Key_Space);
  QTest::mouseClick(root->userLoginBtn(), Qt::LeftButton);
  EXPECT_EQ(events, (std::vector<std::string>{"home_join", "route /push/JoinMeetingViewModel", "home_login",
                                              "route /push/SignInViewModel"}));
  // A pending sign-in opens the sign-in screen when the screen appears.
  events.clear();
  meetingStep = 1;
  root->autoSignUp();
  EXPECT_EQ(events, std::vector<std::string>{"route /push/SignInViewModel"});
}

TEST_P(SignInViewsTest, FirstScreenShowsThePrivacyHintBeforeRouting) {
  auto& env = shell::GlobalMethods::Shared().environment();
  auto recorder = std::make_shared<shell::AlertPresenterStandIn>();
  env.alerts = recorder;
  // No accepted statement for this build.
  env.bundle.bundleVersion = "never-accepted-" + std::to_string(std::rand());
  signin::SignInHooks hooks = signin::CurrentSignInHooks();
  hooks.openRoute = [this, recorder](const std::string& path) {
    events.push_back("route " + path + " after " + std::to_string(recorder->shown.size()) + " alert");
    return true;
  };
  signin::SetSignInHooks(hooks);
  ShowRoot();
  QTest::mouseClick(root->userLoginBtn(), Qt::LeftButton);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "route /push/SignInViewModel after 1 alert");
}

TEST_P(SignInViewsTest, SignInLookEnabledAndDisabled) {
  ShowSignIn();
  EXPECT_EQ(nav->navigationBar()->titleText(), SignInText("LoginAccount"));
  EXPECT_EQ(signInScreen->rightBarWidget(), signInScreen->settingButton());
  EXPECT_FALSE(nav->navigationBar()->isLineHidden());
  auto* login = signInScreen->loginButton();
  auto* user = signInScreen->userIDTextField();
  auto* pwd = signInScreen->pwdTextField();
  EXPECT_FALSE(login->isEnabled());
  EXPECT_EQ(login->titleColour(), SignInHex("93C6FF"));
  EXPECT_EQ(user->placeholderText().toStdString(), SignInText("publicUserHolder"));
  EXPECT_EQ(pwd->placeholderText().toStdString(), SignInText("Password"));
  EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
  // Both links on the public service of the standard edition; the social
  // row hidden, its buttons' centres at -40 (WeChat) and +40 (QQ).
  EXPECT_TRUE(signInScreen->forgetAccountBtn()->isVisible());
  EXPECT_TRUE(signInScreen->registerBtn()->isVisible());
  EXPECT_FALSE(signInScreen->qqLoginBtn()->isVisible());
  EXPECT_FALSE(signInScreen->wechatLoginBtn()->isVisible());
  EXPECT_FALSE(signInScreen->thirdPartyLabel()->isVisible());
  EXPECT_EQ(signInScreen->wechatBtnCenter(), -40);
  EXPECT_EQ(signInScreen->qqBtnCenter(), 40);

  QImage img = SignInSaveScreen(window.get(), Name("disabled"));
  QRect button = SignInInWindow(login, window.get());
  EXPECT_TRUE(SignInHasColour(img, button.adjusted(10, 8, -10, -8), SignInHex("93C6FF"), 12));
  EXPECT_FALSE(SignInHasColour(img, button.adjusted(10, 8, -10, -8), SignInHex("FFFFFF"), 3));
  // The shadow under the button: blue below its bottom edge.
  const QRect below(button.left() + 30, button.bottom() + 2, button.width() - 60, 6);
  const QColor shade = PixelAt(img, below.center().x(), below.top() + 2);
  EXPECT_GT(shade.blue() - shade.red(), 60) << testing_support::ColorText(shade);
  const QColor far = PixelAt(img, below.center().x(), below.top() + 30);
  EXPECT_LT(far.blue() - far.red(), 10) << "no shadow far below: " << testing_support::ColorText(far);
  // The fields: placeholder grey, a rounded corner (page white at the
  // corner, the field's ground in the middle of its left edge).
  const QRect field = SignInInWindow(user, window.get());
  EXPECT_TRUE(SignInHasColour(img, field.adjusted(15, 10, -10, -10), SignInHex("BBBEC3"), 14));
  EXPECT_FALSE(SignInHasColour(img, field.adjusted(0, 10, -(field.width() - 14), -10), SignInHex("BBBEC3"), 14))
      << "the placeholder starts after the 15-point inset";
  EXPECT_TRUE(testing_support::ColorNear(PixelAt(img, field.left() + 1, field.top() + 1), Qt::white, 4));
  EXPECT_TRUE(
      testing_support::ColorNear(PixelAt(img, field.left() + 2, field.center().y()), QColor(0xF3, 0xF5, 0xF8), 4));
  EXPECT_TRUE(
      testing_support::ColorNear(PixelAt(img, field.left() + 20, field.top() + 1), QColor(0xF3, 0xF5, 0xF8), 4));
  // Every part inside the window's width.
  for (QWidget* w :
       {static_cast<QWidget*>(user), static_cast<QWidget*>(pwd), static_cast<QWidget*>(login),
        static_cast<QWidget*>(signInScreen->forgetAccountBtn()), static_cast<QWidget*>(signInScreen->registerBtn())}) {
    const QRect r = SignInInWindow(w, window.get());
    EXPECT_GE(r.left(), 0);
    EXPECT_LE(r.right(), window->width());
  }

  // Typing both enables the button: white title.
  user->setFocus();
  QTest::keyClicks(user, "alice");
  pwd->setFocus();
  QTest::keyClicks(pwd, "secret");
  EXPECT_EQ(model().userID.Get(), "alice");
  EXPECT_EQ(model().password.Get(), "secret");
  EXPECT_TRUE(login->isEnabled());
  img = SignInSaveScreen(window.get(), Name("enabled"));
  button = SignInInWindow(login, window.get());
  EXPECT_EQ(login->titleColour(), SignInHex("FFFFFF"));
  EXPECT_TRUE(SignInHasColour(img, button.adjusted(10, 8, -10, -8), SignInHex("FFFFFF"), 3));
  // Tab order: account, password, button, links.
  user->setFocus();
  QTest::keyClick(user, Qt::Key_Tab);
  EXPECT_TRUE(pwd->hasFocus());
  QTest::keyClick(pwd, Qt::Key_Tab);
  EXPECT_TRUE(login->hasFocus());
}

TEST_P(SignInViewsTest, SavedAccountFillsTheFieldsAndPrivateServerHidesTheLinks) {
  savedUser = "bob";
  savedPwd = "hunter22";
  isPublic = false;
  ShowSignIn();
  EXPECT_EQ(signInScreen->userIDTextField()->text().toStdString(), "bob");
  EXPECT_EQ(signInScreen->pwdTextField()->text().toStdString(), "hunter22");
  EXPECT_TRUE(signInScreen->loginButton()->isEnabled());
  EXPECT_EQ(signInScreen->userIDTextField()->placeholderText().toStdString(), SignInText("privateUserHolder"));
  EXPECT_FALSE(signInScreen->forgetAccountBtn()->isVisible());
  EXPECT_FALSE(signInScreen->registerBtn()->isVisible());
  SignInSaveScreen(window.get(), Name("private"));
}

TEST_P(SignInViewsTest, OtherEditionHidesTheLinks) {
  edition = 2;
  ShowSignIn();
  EXPECT_FALSE(signInScreen->forgetAccountBtn()->isVisible());
  EXPECT_FALSE(signInScreen->registerBtn()->isVisible());
}

TEST_P(SignInViewsTest, FieldsCutAndFilterWhatIsTyped) {
  isPublic = true;
  ShowSignIn();
  auto* user = signInScreen->userIDTextField();
  auto* pwd = signInScreen->pwdTextField();
  user->setFocus();
  QTest::keyClicks(user, QString(32, 'a'));
  QTest::keyClicks(user, "b");
  EXPECT_EQ(user->text(), QString(32, 'a'));
  EXPECT_EQ(model().userID.Get(), std::string(32, 'a'));
  // A cut leaves nothing to undo.
  EXPECT_FALSE(user->isUndoAvailable());
  user->clear();
  // An emoji is refused, the nine-key symbols are taken.
  QTest::keyClicks(user, "ab");
  Commit(user, QString::fromUtf8("\xF0\x9F\x98\x80"));
  EXPECT_EQ(user->text(), "ab");
  EXPECT_FALSE(user->isUndoAvailable());
  Commit(user, QString::fromUtf8("\xE2\x9E\x8B\xE2\x9E\x8C"));
  EXPECT_EQ(user->text(), QString::fromUtf8("ab\xE2\x9E\x8B\xE2\x9E\x8C"));
  // A composed character across the limit goes whole.
  user->clear();
  QTest::keyClicks(user, QString(31, 'a'));
  Commit(user, QString::fromUtf8("e\xCC\x81"));
  EXPECT_EQ(user->text(), QString(31, 'a'));
  // The password: 32 units on the public service.
  pwd->setFocus();
  QTest::keyClicks(pwd, QString(33, 'p'));
  EXPECT_EQ(pwd->text().size(), 32);
  EXPECT_EQ(model().password.Get(), std::string(32, 'p'));
  // 64 on a private server; the password field takes emoji.
  isPublic = false;
  model().refreshFrontState();
  pwd->clear();
  QTest::keyClicks(pwd, QString(65, 'q'));
  EXPECT_EQ(pwd->text().size(), 64);
  pwd->clear();
  Commit(pwd, QString::fromUtf8("pw\xF0\x9F\x98\x80"));
  EXPECT_EQ(pwd->text(), QString::fromUtf8("pw\xF0\x9F\x98\x80"));
}

TEST_P(SignInViewsTest, ReturnMovesOnThenSignsIn) {
  ShowSignIn();
  auto* user = signInScreen->userIDTextField();
  auto* pwd = signInScreen->pwdTextField();
  user->setFocus();
  QTest::keyClick(user, Qt::Key_Return);
  EXPECT_TRUE(pwd->hasFocus());
  // Return signs in though the button is off: the view model's checks
  // answer with the message box.
  EXPECT_FALSE(signInScreen->loginButton()->isEnabled());
  QTest::keyClick(pwd, Qt::Key_Return);
  EXPECT_FALSE(pwd->hasFocus());
  EXPECT_TRUE(model().loginCommand().isExecuting());
  ASSERT_TRUE(PumpUntil([&] { return !model().loginCommand().isExecuting(); }));
  EXPECT_EQ(clearMarks, 1);
  ASSERT_TRUE(PumpUntil([&] { return ShownAlert() != nullptr; }));
  auto box = ShownAlert();
  EXPECT_EQ(box->message(), SignInText("UserNameEmptyMsg"));
  SignInSaveScreen(window.get(), Name("error"));
}

TEST_P(SignInViewsTest, ForceLoginPromptNamesTheTypedAccount) {
  elsewhere = true;
  ShowSignIn();
  auto* user = signInScreen->userIDTextField();
  user->setFocus();
  QTest::keyClicks(user, "carol");
  signInScreen->pwdTextField()->setFocus();
  QTest::keyClicks(signInScreen->pwdTextField(), "secret1");
  QTest::mouseClick(signInScreen->loginButton(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return signInScreen->shownAlert() != nullptr; }));
  auto alert = signInScreen->shownAlert();
  EXPECT_EQ(alert->title(), SignInText("AlertViewTitleInfo"));
  EXPECT_NE(alert->message().find("carol"), std::string::npos) << alert->message();
  EXPECT_EQ(alert->message(), signin::FillFormat(SignInText("forceLoginTips"), "carol"));
  testing_support::PumpEvents();
  // The prompt is up without the busy overlay.
  EXPECT_FALSE(AppAdditions::hud() && AppAdditions::hud()->isVisible());
  SignInSaveScreen(window.get(), Name("forcelogin"));
  // Cancel ends the sign-in and drops the marks.
  Choose(alert, SignInText("Cancel"));
  // The command ends on a later turn of the main loop than the home screen.
  EXPECT_TRUE(PumpUntil([&] { return !model().loginCommand().isExecuting(); }));
  ASSERT_TRUE(PumpUntil([&] { return clearMarks == 1; }));

  // Going on signs in by force and completes.
  QTest::mouseClick(signInScreen->loginButton(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] {
    auto a = signInScreen->shownAlert();
    return a && a != alert && a->isVisible();
  }));
  EXPECT_EQ(signInScreen->shownAlert()->actions()[1].title, SignInText("continueLogin"));
  signInScreen->shownAlert()->trigger(1);
  ASSERT_TRUE(PumpUntil([&] { return homeShown == 1; }));
  // The command ends on a later turn of the main loop than the home screen.
  EXPECT_TRUE(PumpUntil([&] { return !model().loginCommand().isExecuting(); }));
  EXPECT_TRUE(PumpUntil([&] { return !model().forceLoginCommand().isExecuting(); }));
}

TEST_P(SignInViewsTest, UpdatePrompts) {
  struct Case {
    const char* name;
    const char* flag;
    const char* optional;
    bool prompt;
  } cases[] = {
      {"update_optional", "0", "1", true},
      {"update_forced", "0", "0", true},
      {"update_flag", "3", "1", false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    update = {{"newVersion", "9.1"},          {"desc", "Faster sign-in"}, {"flag", c.flag},
              {"optionalUpdate", c.optional}, {"hasNewVersion", "1"},     {"updateUrl", "https://dl.example.org/"}};
    ShowSignIn();
    signInScreen->userIDTextField()->setText("dave");
    signInScreen->pwdTextField()->setText("secret1");
    QTest::mouseClick(signInScreen->loginButton(), Qt::LeftButton);
    if (!c.prompt) {
      // Sent back at once: the sign-in completes without a prompt.
      ASSERT_TRUE(PumpUntil([&] { return homeShown == 1; })) << c.name;
      EXPECT_FALSE(ShownAlert()) << c.name;
      continue;
    }
    ASSERT_TRUE(PumpUntil([&] { return ShownAlert() != nullptr; })) << c.name;
    auto alert = ShownAlert();
    testing_support::PumpEvents();
    SignInSaveScreen(window.get(), Name(c.name));
    EXPECT_EQ(alert->title(), SignInText("versionUpdate"));
    EXPECT_NE(alert->message().find("9.1"), std::string::npos);
    EXPECT_NE(alert->message().find("Faster sign-in"), std::string::npos);
    EXPECT_TRUE(model().loginCommand().isExecuting());
    EXPECT_EQ(homeShown, 0);
    if (std::string(c.optional) == "1") {
      // "Later" hands the window back and completes the sign-in.
      Choose(alert, SignInText("later"));
      ASSERT_TRUE(PumpUntil([&] { return homeShown == 1; })) << c.name;
      // The command ends on a later turn of the main loop than the home screen.
  EXPECT_TRUE(PumpUntil([&] { return !model().loginCommand().isExecuting(); }));
    } else {
      ASSERT_EQ(alert->actions().size(), 2u);
      EXPECT_EQ(alert->actions()[0].title, SignInText("v2_Exit"));
      // Either button ends the sign-in; it never completes.
      Choose(alert, SignInText("v2_Exit"));
      // The command ends on a later turn of the main loop than the home screen.
  EXPECT_TRUE(PumpUntil([&] { return !model().loginCommand().isExecuting(); }));
      ASSERT_TRUE(PumpUntil([&] { return clearMarks == 1; }));
      EXPECT_EQ(homeShown, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SignInViewsTest, ::testing::Values(QSize(375, 667), QSize(667, 375)),
                         [](const ::testing::TestParamInfo<QSize>& info) { return SignInSizeName(info.param); });

}  // namespace
