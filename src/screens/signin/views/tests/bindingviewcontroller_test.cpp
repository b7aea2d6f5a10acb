// The binding screen under Xvfb, pushed over the result page on a stack
// whose second screen stands for the sign-in screen, with fake front-service
// steps and web client: the layout and look at 375x667 and 667x375 (title,
// rounded white fields with their placeholders, the blue bind button, the
// link under its right end), the 32-unit cut of typed and pasted text, the
// keyboard (Tab order, Return, Esc, a click outside), the refusals shown as
// alerts, the busy overlay with "bind", the force-login alert and its two
// answers, a failing step's text, and the bind reply: bound pops to the
// sign-in screen and presents the success page, -1 stays. Screenshots: the
// empty screen, a refusal, the busy overlay and the force-login alert.
#include "screens/signin/views/bindingviewcontroller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "bindingviewstest_support.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/textfield.h"
#include "screens/signin/views/bindsuccessviewcontroller.h"
#include "screens/signin/views/loginsuccessviewcontroller.h"
#include "screens/signin/views/signinlook.h"
#include "shell/views/commonweb.h"
#include "shell/views/windowhelpers.h"

namespace {

using binding_views_test::QText;
using binding_views_test::Text;
using shell::views::AppAdditions;
using signin::views::BindingViewController;
using signin::views::BindSuccessViewController;
using signin::views::LoginSuccessViewController;
using testing_support::PixelAt;
using testing_support::PumpEvents;
using testing_support::PumpUntil;

class BindingViewTest : public binding_views_test::BindingWidgetTest {
 protected:
  // The base must be set up first, since it provides the navigation stack used here. Pushing
  // without animation and then pumping events leaves the screen laid out before a test begins.
  void SetUp() override {
    BindingWidgetTest::SetUp();
    links = Links();
    result = std::make_shared<LoginSuccessViewController>(links);
    nav->pushViewController(result, false);
    screen = std::make_shared<BindingViewController>(links);
    nav->pushViewController(screen, false);
    PumpEvents();
  }
  // The test's own references go first, so they do not keep the screens alive while the base takes
  // the stack down.
  void TearDown() override {
    screen.reset();
    result.reset();
    BindingWidgetTest::TearDown();
  }

  // Typing adds to what a field already holds, so a test that types twice has to clear the fields
  // in between. The focus ends in the password field.
  void Type(const QString& user, const QString& password) {
    screen->userIDTextField()->setFocus();
    QTest::keyClicks(screen->userIDTextField(), user);
    screen->pwdTextField()->setFocus();
    QTest::keyClicks(screen->pwdTextField(), password);
  }
  void ClickBind() {
    QTest::mouseClick(screen->btnBinding(), Qt::LeftButton);
    PumpEvents();
  }
  // Types, binds and waits until the user information was asked for.
  void BindUntilUserInfo(const QString& user = "alice", const QString& password = "s3cret") {
    Type(user, password);
    ClickBind();
    // A failed ASSERT leaves this helper but not the test that called it. The wait also counts
    // from zero, so a second use in one test needs the counter reset.
    ASSERT_TRUE(PumpUntil([this] { return web.userInfoQueries > 0; }));
  }

  signin::views::BindingLinksPtr links;
  std::shared_ptr<LoginSuccessViewController> result;
  std::shared_ptr<BindingViewController> screen;
};

TEST_F(BindingViewTest, LayoutAndLookAtBothSizes) {
  EXPECT_EQ(nav->navigationBar()->titleText(), Text("bindingAccount"));
  // Compares with a literal, so a missing or different translation is caught even though the title
  // check above would still match.
  EXPECT_EQ(Text("bindingAccount"), "Bind an account");
  EXPECT_EQ(screen->userIDTextField()->placeholderText(), QText("publicUserHolder"));
  EXPECT_EQ(screen->pwdTextField()->placeholderText(), QText("Password"));
  EXPECT_EQ(screen->btnBinding()->text(), QText("binding"));
  EXPECT_EQ(screen->btnForget()->text(), QText("forgetpwd"));
  EXPECT_EQ(screen->pwdTextField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(screen->userIDTextField()->echoMode(), QLineEdit::Normal);
  // The primary button's title colours.
  EXPECT_EQ(screen->btnBinding()->titleColour(), QColor("#FFFFFF"));
  screen->btnBinding()->setEnabled(false);
  EXPECT_EQ(screen->btnBinding()->titleColour(), QColor("#93C6FF"));
  // Enabled again because the pixel checks below expect the normal blue and white.
  screen->btnBinding()->setEnabled(true);

  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    QWidget* view = screen->view();
    EXPECT_EQ(view->width(), size.width());
    EXPECT_EQ(view->height(), size.height() - platform::ui::kNavigationBarHeight);
    // A column at most 315 wide, 30 from the sides, centred.
    const int column = std::min(315, size.width() - 60);
    // Width 375 gives a column of 315 at x = 30; width 667 also gives 315, at x = 176.
    const int x = (size.width() - column) / 2;
    const QRect user = screen->userIDTextField()->geometry();
    const QRect pwd = screen->pwdTextField()->geometry();
    const QRect bind = screen->btnBinding()->geometry();
    const QRect forget = screen->btnForget()->geometry();
    EXPECT_EQ(user, QRect(x, 30, column, 40));
    // The first field ends at 30 + 40 = 70, and 15 more gives 85. The button follows at 85 + 40 +
    // 30 = 155.
    EXPECT_EQ(pwd, QRect(x, 85, column, 40));
    EXPECT_EQ(bind, QRect(x, 155, column, 44));
    EXPECT_EQ(forget.right(), bind.right());
    // bottom() is the last row inside the button, 155 + 44 - 1 = 198, so the link starts at 211
    // with 12 free rows between them.
    EXPECT_EQ(forget.top(), bind.bottom() + 13);
    EXPECT_EQ(forget.size(), screen->btnForget()->sizeHint());
    // Holds in the low landscape window as well, so the link is reachable there without scrolling.
    EXPECT_LE(forget.bottom(), view->height());

    const QImage img = SaveScreen("binding_" + Tag());
    // The picture covers the whole window, so widget rectangles are mapped to window coordinates
    // before pixels are read.
    const QRect u = InWindow(screen->userIDTextField());
    const QRect b = InWindow(screen->btnBinding());
    // The pale page, the white field, its rounded corner showing the page.
    EXPECT_TRUE(Near(PixelAt(img, 4, u.center().y()), QColor("#F3F5F8")));
    // Sampled near the right end, where the short placeholder does not reach.
    EXPECT_TRUE(Near(PixelAt(img, u.right() - 30, u.center().y()), Qt::white));
    // One pixel in from the corner still lies outside the rounded edge, so the page's colour shows
    // there.
    EXPECT_TRUE(Near(PixelAt(img, u.left() + 1, u.top() + 1), QColor("#F3F5F8")));
    // The placeholder in "BBBEC3" 15 points in.
    EXPECT_TRUE(HasColour(img, QRect(u.left() + 15, u.top() + 8, 60, 24), QColor("#BBBEC3"), 25));
    // The strip from 2 to 12 must be empty. Together with the check above, this shows that the
    // text starts at its inset and not at the edge.
    EXPECT_FALSE(HasColour(img, QRect(u.left() + 2, u.top() + 8, 10, 24), QColor("#BBBEC3"), 25));
    // The blue button with its white title.
    EXPECT_TRUE(Near(PixelAt(img, b.left() + 30, b.center().y()), QColor(47, 140, 245), 12));
    // Looks at the middle third of the button, where the centred title is.
    EXPECT_TRUE(HasColour(img, b.adjusted(b.width() / 3, 8, -b.width() / 3, -8), Qt::white, 30));
    // The link in blue.
    EXPECT_TRUE(HasColour(img, InWindow(screen->btnForget()), QColor("#2F8CF5"), 40));
  }
}

TEST_F(BindingViewTest, FieldsAreCutAfter32UnitsAndTheCutClearsUndo) {
  for (platform::ui::TextField* field : {screen->userIDTextField(), screen->pwdTextField()}) {
    field->setFocus();
    // Exactly 32 characters must pass uncut; the next one is the first to be dropped.
    QTest::keyClicks(field, QString(32, QChar('a')));
    EXPECT_EQ(field->text().size(), 32);
    QTest::keyClicks(field, "b");
    EXPECT_EQ(field->text(), QString(32, QChar('a')));
    // Typing alone would leave an undo step, so its absence shows that the cut replaced the text
    // and emptied the history.
    EXPECT_FALSE(field->isUndoAvailable());
  }
  // A pasted text is cut the same way.
  QApplication::clipboard()->setText(QString(40, QChar('c')));
  screen->userIDTextField()->clear();
  screen->userIDTextField()->setFocus();
  // The whole text arrives in one edit here, 8 units over the limit, while typing goes over by one
  // at a time.
  QTest::keySequence(screen->userIDTextField(), QKeySequence::Paste);
  EXPECT_EQ(screen->userIDTextField()->text(), QString(32, QChar('c')));
}

TEST_F(BindingViewTest, KeyboardMovesThroughTheScreen) {
  screen->userIDTextField()->setFocus();
  PumpEvents();
  QTest::keyClick(screen->userIDTextField(), Qt::Key_Return);
  EXPECT_TRUE(screen->pwdTextField()->hasFocus());
  // Keys go to whichever widget has the focus, so a wrong Tab order shows up at the next
  // comparison.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), screen->btnBinding());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), screen->btnForget());

  // Esc in a field ends editing; so does a click on the page.
  screen->userIDTextField()->setFocus();
  PumpEvents();
  QTest::keyClick(screen->userIDTextField(), Qt::Key_Escape);
  EXPECT_FALSE(screen->userIDTextField()->hasFocus());
  screen->pwdTextField()->setFocus();
  PumpEvents();
  // The point is 5 from the left, outside the column that starts at least 30 in, so the click
  // lands on the bare page.
  QTest::mouseClick(screen->view(), Qt::LeftButton, {}, QPoint(5, screen->view()->height() - 5));
  PumpEvents();
  EXPECT_FALSE(screen->pwdTextField()->hasFocus());

  // Return in the password binds.
  Type("alice", "s3cret");
  QTest::keyClick(screen->pwdTextField(), Qt::Key_Return);
  // Exactly one query: a single Return must not start the chain twice.
  ASSERT_TRUE(PumpUntil([this] { return web.userInfoQueries == 1; }));
  EXPECT_FALSE(screen->pwdTextField()->hasFocus());
}

TEST_F(BindingViewTest, RefusalsAreAlertsAndNothingStarts) {
  // Each case breaks one condition and keeps the others good, so the alert's text shows which
  // check refused. Three units are refused here, and the next test starts the chain with four.
  struct Case {
    const char* name;
    bool internet;
    QString user, password;
    std::string key;
  } cases[] = {
      {"no network", false, "alice", "s3cret", "noInternetTip"},
      {"empty user", true, "", "s3cret", "UserNameEmptyMsg"},
      {"empty password", true, "alice", "", "PasswordEmptyMsg"},
      {"password of 3 units", true, "alice", "abc", "pwdLengthTip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in every round, so the offline state of the first case does not carry over.
    front.internet = c.internet;
    screen->userIDTextField()->clear();
    screen->pwdTextField()->clear();
    Type(c.user, c.password);
    ClickBind();
    ASSERT_TRUE(WaitForAlert());
    auto alert = ShownAlert();
    EXPECT_EQ(alert->title(), Text("AlertViewTitleInfo"));
    EXPECT_EQ(alert->message(), Text(c.key));
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0].title, Text("iknow"));
    // The picture is the same kind for all cases, so one of them is enough for the screenshots.
    if (c.key == "pwdLengthTip") {
      for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
        Resize(size);
        const QImage img = SaveScreen("binding_refused_" + Tag());
        // The alert box over a dimmed screen.
        const QRect box = InWindow(alert->box());
        // Six pixels below the box's top edge, above the title, where only the background shows.
        EXPECT_TRUE(Near(PixelAt(img, box.center().x(), box.top() + 6), Qt::white, 20));
        // The bottom left corner was page colour before; a clear difference shows that the screen
        // behind the alert is dimmed.
        EXPECT_FALSE(Near(PixelAt(img, 3, size.height() - 3), QColor("#F3F5F8"), 6));
      }
      Resize(QSize(375, 667));
    }
    Press(alert, Text("iknow"));
    // The count is not reset between cases, so it also proves that none of the earlier ones called
    // the front service.
    EXPECT_EQ(front.CallCount(), 0u);
    EXPECT_EQ(AppAdditions::hud(), nullptr);
  }
  // One event per click: the press is recorded even when the attempt is refused.
  EXPECT_EQ(std::count(events.begin(), events.end(), "bind_bind"), 4);
}

TEST_F(BindingViewTest, FourUnitsStartTheChainUnderTheBusyOverlay) {
  // Holding this step open freezes the chain, which keeps the overlay up long enough to look at it
  // in both sizes.
  front.hold = {"netFeature"};
  Type("alice", "abcd");
  ClickBind();
  ASSERT_TRUE(PumpUntil([this] { return front.IsOpen("netFeature"); }));
  ASSERT_NE(AppAdditions::hud(), nullptr);
  EXPECT_TRUE(AppAdditions::hud()->isShowing());
  EXPECT_EQ(AppAdditions::hud()->labelText(), Text("bind"));
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    const QImage img = SaveScreen("binding_busy_" + Tag());
    const QRect bezel = AppAdditions::hud()->bezelFrame();
    // The bezel's frame is in the overlay's own coordinates and is mapped to the window before
    // sampling.
    const QPoint c = AppAdditions::hud()->mapTo(window.get(), bezel.center());
    EXPECT_TRUE(window->rect().contains(c));
    // Four pixels above the bezel's lower edge, clear of its centre; the colour there must no
    // longer be that of the page.
    EXPECT_FALSE(Near(PixelAt(img, c.x(), c.y() + bezel.height() / 2 - 4), QColor("#F3F5F8"), 10));
  }
  // Completing the held step lets the chain run on to the user information query.
  front.Open("netFeature")->SendCompleted();
  ASSERT_TRUE(PumpUntil([this] { return web.userInfoQueries == 1; }));
  // A removed overlay and a hidden one both count as gone.
  EXPECT_TRUE(PumpUntil([] { return AppAdditions::hud() == nullptr || !AppAdditions::hud()->isShowing(); }));
}

TEST_F(BindingViewTest, ForceLoginAlertCancelOrContinue) {
  front.kvp = true;
  front.signedInElsewhere = true;
  Type("bob", "pass1234");
  ClickBind();
  ASSERT_TRUE(WaitForAlert());
  auto alert = ShownAlert();
  EXPECT_EQ(alert->title(), Text("AlertViewTitleInfo"));
  EXPECT_NE(alert->message().find("bob"), std::string::npos);
  // The account must appear through the localized format, not merely somewhere in the text.
  EXPECT_EQ(alert->message(), signin::FormatWithArgument(Text("forceLoginTips"), "bob"));
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0].title, Text("Cancel"));
  EXPECT_EQ(alert->actions()[0].style, platform::ui::AlertActionStyle::Cancel);
  EXPECT_EQ(alert->actions()[1].title, Text("continueLogin"));
  EXPECT_EQ(alert->actions()[1].style, platform::ui::AlertActionStyle::Default);
  // The busy overlay is gone while the question is open.
  EXPECT_TRUE(AppAdditions::hud() == nullptr || !AppAdditions::hud()->isShowing());
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    const QImage img = SaveScreen("binding_force_login_" + Tag());
    EXPECT_TRUE(
        Near(PixelAt(img, InWindow(alert->box()).center().x(), InWindow(alert->box()).top() + 6), Qt::white, 20));
  }

  // Cancel: idle, nothing more happens.
  Press(alert, Text("Cancel"));
  EXPECT_EQ(ShownAlert(), nullptr);
  EXPECT_FALSE(screen->model()->attemptActive());
  EXPECT_EQ(front.paas.size(), 1u);
  // Cancelling has to stop the pending sign-in itself, not just close the alert.
  EXPECT_TRUE(front.paas[0]->Stopped());

  // Again, continuing this time: the pending sign-in completes, the binding
  // follows.
  ClickBind();
  ASSERT_TRUE(WaitForAlert());
  Press(ShownAlert(), Text("continueLogin"));
  // One query in total shows that the cancelled attempt never got as far as the binding.
  ASSERT_TRUE(PumpUntil([this] { return web.userInfoQueries == 1; }));
  EXPECT_EQ(front.calls.back(), "paas forced");
}

TEST_F(BindingViewTest, AFailingStepShowsItsText) {
  // The entry names both the step and the account, so the account typed below must be the same for
  // the failure to occur.
  front.failing["login alice"] = platform::reactive::Error{"MeetingFrontErrorDomain", 669, "Wrong password.", 0};
  Type("alice", "s3cret");
  ClickBind();
  ASSERT_TRUE(WaitForAlert());
  EXPECT_EQ(ShownAlert()->message(), "Wrong password.");
  EXPECT_EQ(ShownAlert()->actions()[0].style, platform::ui::AlertActionStyle::Cancel);
  Press(ShownAlert(), Text("iknow"));

  // The same failure without a text must fall back to the general message.
  front.failing["login alice"] = platform::reactive::Error{"MeetingFrontErrorDomain", 669, "", 0};
  // The fields still hold their text after the first failure, so the click alone repeats the
  // attempt.
  ClickBind();
  ASSERT_TRUE(WaitForAlert());
  EXPECT_EQ(ShownAlert()->message(), Text("errorlogin"));
  // Neither failure may let the chain reach the user information.
  EXPECT_EQ(web.userInfoQueries, 0);
}

TEST_F(BindingViewTest, BoundPopsToTheSignInScreenAndPresentsTheSuccessPage) {
  BindUntilUserInfo("alice", "s3cret");
  bridge::tagUserInfoObj info;
  info.userId = 4242;
  // The test plays the server: it calls the stored reply itself, and the id 4242 has to turn up in
  // the bind request.
  web.userInfoReply(&info);
  EXPECT_EQ(front.saved, std::vector<std::string>{"alice"});
  ASSERT_EQ(web.boundUsers, std::vector<int32_t>{4242});
  bridge::tagRespondInfoObj reply;
  reply.nCode = 1;
  std::weak_ptr<BindingViewController> weak = screen;
  // Drops the test's own reference so that the expiry check at the end can succeed. The reply then
  // arrives while the stack still holds the screen.
  screen.reset();
  web.bindReply(&reply);
  PumpEvents();
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_EQ(nav->viewControllers()[1], signIn);
  ASSERT_TRUE(PumpUntil([this] { return nav->presentedViewController() != nullptr; }));
  EXPECT_NE(std::dynamic_pointer_cast<BindSuccessViewController>(nav->presentedViewController()), nullptr);
  // Expiry shows that no callback or subscription keeps the popped screen alive.
  EXPECT_TRUE(PumpUntil([&weak] { return weak.expired(); }));
}

TEST_F(BindingViewTest, RefusedBindingStays) {
  BindUntilUserInfo();
  bridge::tagUserInfoObj info;
  info.userId = 7;
  web.userInfoReply(&info);
  bridge::tagRespondInfoObj reply;
  // This code stays silent: no pop, no success page and no alert. The second half uses a code with
  // a message, which must be shown.
  reply.nCode = -1;
  web.bindReply(&reply);
  PumpEvents();
  EXPECT_EQ(nav->topViewController(), screen);
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  EXPECT_EQ(ShownAlert(), nullptr);

  // A refusal with the server's text shows it and stays too.
  web.bindReply = nullptr;
  // Without the reset the counter would already be above zero, and the wait below would end before
  // the new attempt had asked for anything.
  web.userInfoQueries = 0;
  ClickBind();
  ASSERT_TRUE(PumpUntil([this] { return web.userInfoQueries > 0; }));
  web.userInfoReply(&info);
  reply.nCode = 2;
  reply.strMessage = "This account is already bound.";
  web.bindReply(&reply);
  ASSERT_TRUE(WaitForAlert());
  EXPECT_EQ(ShownAlert()->message(), "This account is already bound.");
  EXPECT_EQ(nav->topViewController(), screen);
}

TEST_F(BindingViewTest, ForgetOpensTheResetPasswordPage) {
  screen->view()->setFocus();
  QTest::mouseClick(screen->btnForget(), Qt::LeftButton);
  PumpEvents();
  // This local name hides the fixture's web client for the rest of the test.
  auto web = std::dynamic_pointer_cast<shell::views::CommonWebVC>(nav->topViewController());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->url().scheme(), "https");
  // Scheme and path are fixed here but not the host.
  EXPECT_EQ(web->url().path(), "/mobileWeb/reset-password.html");
  ASSERT_EQ(opened.size(), 1u);
  // The address recorded as opened must be the one the page really shows.
  EXPECT_EQ(opened[0], web->url().toString().toStdString());
  // Searched for anywhere in the list, so the order of events and any others beside them do not
  // matter.
  EXPECT_NE(std::find(events.begin(), events.end(), "bind_forget"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "bind_load"), events.end());
}

}  // namespace
