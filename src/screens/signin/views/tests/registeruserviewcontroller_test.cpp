// The phone registration screen and its success page under Xvfb, pushed on
// a navigation stack over a sign-in stand-in, with a fake web client and
// named timers on a fake clock whose ticks reach the widgets through the
// main loop: the layout at 375x667 and 667x375 (fields 40 high from y 30,
// 18 apart; the send button 30 in from the mobile field's right end in
// "3290F6", "ADB0B5" while counting; the agreement line centred 30 below
// the register button), the fields' filters typed and pasted, the
// countdown's titles, the missing network, the agreement link, Esc, and
// the success page (the band 160 high in 22,183,120, the icon, the
// button) writing the login record and routing back to sign-in.
#include "screens/signin/views/registeruserviewcontroller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/textfield.h"
#include "screens/signin/views/registertipviewcontroller.h"
#include "screens/signin/views/signinlook.h"
#include "screens/signin/weblinks.h"
#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"
#include "shell/views/viewhelpers.h"
#include "services/shellstandins.h"
#include "shell/views/windowhelpers.h"
#include "testing/faketicks.h"
#include "testing/qtwidgets.h"

namespace {

using bridge::RequestBlock;
using bridge::tagRespondInfoObj;
using signin::views::RegisterTipViewController;
using signin::views::RegisterUserViewController;
using testing_support::ColorNear;
using testing_support::ColorText;
using testing_support::PixelAt;
using testing_support::PumpEvents;
using testing_support::PumpUntil;

// Looks the key up in the same table that SetUp hands to SetTextLookup, so the tests compare with
// the table's entry for "en" and keep passing when a wording there changes.
std::string RegisterText(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }
QString RegisterQText(const std::string& key) { return QString::fromStdString(RegisterText(key)); }

// Grabs the widget once, writes that grab as a PNG and returns it. The pixel checks read the
// returned image, so the picture on disk is the one that was checked.
QImage SaveScreen(QWidget* w, const std::string& name) {
  QImage img = testing_support::GrabImage(w);
  img.save(QString::fromStdString(testing_support::ScreensDir() + "/" + name + ".png"), "PNG");
  return img;
}

// Whether some pixel of the rectangle is near the colour.
bool HasColour(const QImage& img, const QRect& r, const QColor& c, int tolerance = 24) {
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence the <= in
  // both loops: a rectangle at top 12 with height 16 is searched from row 12 to row 27.
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (ColorNear(PixelAt(img, x, y), c, tolerance)) return true;
  // An empty rectangle also ends here, since its bottom() lies above its top() and neither loop
  // runs. A check for absence would then pass without looking at a pixel.
  return false;
}

// Keeps the tick id of each named timer and runs the timers on FakeTicks, so a countdown moves
// when the test advances the clock and not with real time.
class FakeNamedTimers : public signin::NamedWorkerTimers {
 public:
  // The period is cut to whole milliseconds: 1.0 second becomes 1000 ticks of the fake clock.
  void scheduleRepeating(const std::string& name, double seconds, std::function<void()> action) override {
    // A name owns at most one timer. Without this cancel the assignment below would overwrite the
    // old id, and the old timer would go on ticking with nothing left to stop it by.
    cancel(name);
    ids_[name] = ticks.StartRepeating(static_cast<uint32_t>(seconds * 1000), std::move(action));
  }
  void cancel(const std::string& name) override {
    auto it = ids_.find(name);
    // An unknown name is simply ignored. scheduleRepeating relies on this, because the first time
    // a name is used there is nothing to cancel.
    if (it == ids_.end()) return;
    // The id lives in the map entry, so the tick is stopped before the entry is erased and the
    // iterator becomes invalid.
    ticks.Stop(it->second);
    ids_.erase(it);
  }
  // Public so that the fixture's AdvanceMs can move the clock.
  testing_support::FakeTicks ticks;

 private:
  std::map<std::string, uint64_t> ids_;
};

// The sign-in screen as the routes find it.
class SignInStandIn : public shell::views::RoutableScreen {
 public:
  SignInStandIn() : RoutableScreen("SignInViewController") { setTitle("Sign in"); }
};

// Drives the screen through fake ports. The fakes write what they are asked into the vectors below
// and hold the reply blocks, so a request stays open until the test calls its block. The usual
// order is Push, FillForm, a click, a reply, then PumpEvents before looking at the result. The
// port lambdas capture the fixture, which therefore has to outlive the screen.
class RegisterViewTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // The scale is process-wide, as are the text lookup, the link opener and the routes set here.
    // TearDown has to undo them or the next test starts with this one's settings.
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    links = std::make_shared<shell::LinkOpenerStandIn>();
    // The previous opener is kept before it is replaced, for TearDown to put back.
    savedLinks = shell::GlobalMethods::Shared().environment().links;
    shell::GlobalMethods::Shared().environment().links = links;
    auto& router = shell::Router::instance();
    router.removeAllRoutes();
    // The handler reads nav when the route is taken, not when it is added, so it can be registered
    // before the navigation stack exists. It plays the part of the application's own route: it
    // notes the view model asked for and pops to the root.
    router.addRoute("/popTo/:viewModel", [this](const shell::Router::Parameters& p) {
      routed.push_back(p.at("viewModel"));
      nav->popToRootViewController(true);
      return true;
    });
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    signIn = std::make_shared<SignInStandIn>();
    nav = std::make_shared<shell::views::StyledNavigationController>(signIn);
    window->setRootViewController(nav);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The keyboard's focus needs the active window.
    window->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return window->isActiveWindow(); }));
    PumpEvents();
  }
  // The order matters: the fixture's reference to the screen and the static top controller go
  // first, then the window, then the stack and its root. A reference left behind would keep a
  // controller alive whose ports point into a fixture that is going away.
  void TearDown() override {
    screen.reset();
    shell::views::BaseViewController::ClearTopVC();
    shell::views::AppAdditions::stopBusyHUD(false);
    window.reset();
    nav.reset();
    signIn.reset();
    // The route's lambda captures the fixture, so it must not stay in the shared router after the
    // test.
    shell::Router::instance().removeAllRoutes();
    shell::GlobalMethods::Shared().environment().links = savedLinks;
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    // Lets the events still queued run while the fixture's members exist.
    PumpEvents();
  }

  // Builds the web client and its surroundings out of lambdas on the fixture. The two requests
  // return different task numbers, 31 for the code and 32 for the registration, and the tests give
  // the same number back in the reply and look for it in cancelled.
  signin::RegisterUserPorts Ports() {
    signin::RegisterUserPorts ports;
    ports.web.queryMobileCode = [this](const std::string& mobile, int32_t, RequestBlock<tagRespondInfoObj> b) {
      codeRequests.push_back(mobile);
      codeBlocks.push_back(std::move(b));
      return int64_t{31};
    };
    ports.web.regUserV2 = [this](const std::string& nick, const std::string& company, const std::string& mobile,
                                 const std::string& code, RequestBlock<tagRespondInfoObj> b) {
      // One string for each call, in the argument order nick, company, mobile, code. The form's
      // own order starts with the company, so swapped names would show:
      // "Ann|Acme|13800138000|246810" is the right record.
      registrations.push_back(nick + "|" + company + "|" + mobile + "|" + code);
      registerBlocks.push_back(std::move(b));
      return int64_t{32};
    };
    // Copies errorInfo at the moment it is asked for, so a test must fill errorInfo before it
    // sends the failing reply.
    ports.web.getErrorInfo = [this](unsigned int, bridge::tagRespondErrorInfoObj* e) { *e = errorInfo; };
    // Keeps the block instead of starting a clock. A test makes the time-out happen by calling it.
    ports.web.setTimeOutBlock = [this](bridge::TimeOutBlock b) { timeOutBlock = std::move(b); };
    ports.web.cancelTask = [this](int64_t task) { cancelled.push_back(task); };
    // The server and the 15.0 seconds below reappear in the sentences that
    // AFailedRegistrationSaysWhatHappened expects, so a change here must be made there too.
    ports.web.registrationServer = [] { return std::string("127.0.0.1:4443"); };
    ports.web.requestTimeOut = [] { return 15.0; };
    // Reads the flag on each call, which lets a test take the network away after the screen has
    // been pushed.
    ports.isEnableInterNet = [this] { return internet; };
    ports.postEvent = [this](const std::string& e) { events.push_back(e); };
    // The screen gets the fixture's own timers, so AdvanceMs moves the very clock its countdown
    // hangs on.
    ports.timers = timers;
    // Work is queued on the main loop and not run in place. Until PumpEvents runs, a tick has not
    // yet changed the button.
    ports.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
    return ports;
  }
  signin::RegisterTipPorts TipPorts() {
    signin::RegisterTipPorts ports;
    ports.saveCurrentLogin = [this](const std::string& user, const std::string& password, uint64_t step,
                                    bool onlyWhenZero) {
      // The step is written as a number and "|zero" is added when onlyWhenZero is set. The record
      // "…|1" in the success test therefore also proves that the flag was false.
      saved.push_back(user + "|" + password + "|" + std::to_string(step) + (onlyWhenZero ? "|zero" : ""));
    };
    // Both screens write to the same list, which lets a test check the order of events across the
    // form and the success page.
    ports.postEvent = [this](const std::string& e) { events.push_back(e); };
    return ports;
  }
  void Push() {
    screen = std::make_shared<RegisterUserViewController>(Ports(), TipPorts());
    nav->pushViewController(screen, false);
    PumpEvents();
  }
  void Resize(QSize size) {
    // The resize reaches the child widgets through events. The pump below lets the layout settle
    // before a test reads geometry or grabs the window.
    window->resize(size);
    PumpEvents();
  }
  std::string Tag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }
  // Maps the widget's corner into the window's coordinates. Screenshots are taken of the whole
  // window, so the result can be used directly to pick pixels, also after the page has scrolled.
  QRect InWindow(QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
  // Moves the fake clock on and lets the posted titles arrive.
  void AdvanceMs(uint64_t ms) {
    // Advancing runs the due actions, but the titles they set travel through postToMain. Without
    // the pump the button would still show the title of the tick before.
    timers->ticks.Advance(ms);
    PumpEvents();
  }
  // Sends real key events one character at a time, so the text passes the field's filter as a
  // user's typing would. It adds to what the field holds; a test that wants a fresh start clears
  // the field first.
  void Type(platform::ui::TextField* field, const QString& text) {
    field->setFocus();
    QTest::keyClicks(field, text);
  }
  // Expects empty fields. The values satisfy both buttons: 11 digits are enough for sending a
  // code, and the password has the full six characters.
  void FillForm() {
    Type(screen->tfCompanyName(), "Acme");
    Type(screen->tfNickName(), "Ann");
    Type(screen->tfMobile(), "13800138000");
    Type(screen->tfPwd(), "246810");
  }
  // The alert the window shows, if any.
  std::shared_ptr<platform::ui::AlertController> ShownAlert() {
    // An alert may have been presented by the stack or by the screen itself, so both are asked,
    // the stack first.
    for (platform::ui::ViewController* vc : {static_cast<platform::ui::ViewController*>(nav.get()),
                                             static_cast<platform::ui::ViewController*>(screen.get())}) {
      // The screen is null before Push.
      if (vc == nullptr) continue;
      // The success page is presented in the same way but is no AlertController. The cast gives
      // null for it, and the search goes on.
      if (auto alert = std::dynamic_pointer_cast<platform::ui::AlertController>(vc->presentedViewController()))
        return alert;
    }
    return nullptr;
  }

  // The layout: the four fields and the register button 40 high
  // from y 30, 18 apart, 15 in from both sides; the send button's right
  // edge 30 left of the mobile field's; the agreement line 30 below the
  // register button, centred.
  void CheckLayout(const QImage& img) {
    // Rows are compared in the content view's coordinates, which do not change when the page
    // scrolls. Pixels need the window's coordinates and go through InWindow further down.
    QWidget* content = screen->contentView();
    const int width = content->width();
    const QRect rows[] = {screen->tfCompanyName()->geometry(), screen->tfNickName()->geometry(),
                          screen->tfMobile()->geometry(), screen->tfPwd()->geometry(),
                          screen->btnRegister()->geometry()};
    for (int i = 0; i < 5; ++i) {
      // 58 is the height of 40 plus the gap of 18, so the tops are 30, 88, 146, 204 and 262. In a
      // window 375 wide each row is 345 wide.
      EXPECT_EQ(rows[i], QRect(15, 30 + i * 58, width - 30, 40)) << "row " << i << " at " << Tag();
    }
    const QRect send = screen->btnSendMessage()->geometry();
    // right() names the last column inside on both sides, so no correction by one is needed. At
    // width 375 the mobile field ends at column 359 and the send button at 329.
    EXPECT_EQ(send.right(), rows[2].right() - 30) << Tag();
    EXPECT_EQ(send.top(), rows[2].top());
    EXPECT_EQ(send.height(), 40);
    // The button is as wide as its title, so its left edge moves with each change of text while
    // the right edge stays.
    EXPECT_EQ(send.width(), screen->btnSendMessage()->titleWidth());
    const QRect label = screen->agreementLabel()->geometry();
    const QRect link = screen->agreementLink()->geometry();
    // bottom() is the last row inside, hence the 1 before the gap: the register button covers rows
    // 262 to 301, and the line starts at 302 + 30 = 332.
    EXPECT_EQ(label.top(), rows[4].bottom() + 1 + 30);
    EXPECT_EQ(label.height(), 15);
    EXPECT_EQ(link.top(), label.top());
    EXPECT_EQ(link.height(), 15);
    EXPECT_EQ(link.left(), label.right() + 1);
    // Centred means that the free columns left of the label equal those right of the link. One
    // pixel of difference is allowed because the halves are rounded to whole pixels.
    EXPECT_NEAR(label.left(), width - 1 - link.right(), 1) << Tag();
    // Colours: white page, "F0F2F6" fields.
    const QRect company = InWindow(screen->tfCompanyName());
    // Sampled 20 from the right end, clear of the short company name and of the placeholder, which
    // start at the left.
    EXPECT_TRUE(ColorNear(PixelAt(img, company.right() - 20, company.center().y()), QColor("#F0F2F6")))
        << ColorText(PixelAt(img, company.right() - 20, company.center().y()));
    const QRect page = InWindow(content);
    // The point 5 in and 10 down lies in the 15-wide side margin and above the first row at 30, so
    // it shows the bare page.
    EXPECT_TRUE(ColorNear(PixelAt(img, page.left() + 5, page.top() + 10), Qt::white));
    // The register button's picture stretches across its whole width.
    const QRect reg = InWindow(screen->btnRegister());
    // 60 left of the centre and 6 below the top keeps clear of the title.
    EXPECT_TRUE(ColorNear(PixelAt(img, reg.center().x() - 60, reg.top() + 6), QColor(47, 140, 245), 12))
        << ColorText(PixelAt(img, reg.center().x() - 60, reg.top() + 6));
    // The field's left 15 pixels stay empty: the placeholder starts after them.
    EXPECT_FALSE(HasColour(img, QRect(company.left() + 3, company.top() + 12, 10, 16), QColor("#BBBEC3"), 10));
  }

  std::shared_ptr<FakeNamedTimers> timers = std::make_shared<FakeNamedTimers>();
  std::vector<std::string> codeRequests, registrations, events, saved, routed;
  // The held replies, in the order of the requests; back() answers the latest one.
  std::vector<RequestBlock<tagRespondInfoObj>> codeBlocks, registerBlocks;
  bridge::tagRespondErrorInfoObj errorInfo;
  bridge::TimeOutBlock timeOutBlock;
  std::vector<int64_t> cancelled;
  bool internet = true;
  std::shared_ptr<shell::LinkOpenerStandIn> links;
  // The opener that was in the shared environment before SetUp, owned here until TearDown returns
  // it.
  std::shared_ptr<shell::LinkOpener> savedLinks;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<SignInStandIn> signIn;
  std::shared_ptr<shell::views::StyledNavigationController> nav;
  std::shared_ptr<RegisterUserViewController> screen;
};

// Needs no window, as LayoutAgreementLine works on three widths alone. In the first case 200 + 100
// fit into 375, which leaves (375 - 300) / 2 = 37.5 on the left and puts the link at 237.5. In the
// second, 300 + 100 do not fit, so both are scaled by 375 / 400 = 0.9375 to 281.25 and 93.75.
TEST(RegisterAgreementLine, CentredWhenBothFitElseScaledToTheWidth) {
  struct Case {
    double line, label, link;
    double labelX, labelWidth, linkX, linkWidth;
  } cases[] = {
      {375, 200, 100, 37.5, 200, 237.5, 100},
      {375, 300, 100, 0, 281.25, 281.25, 93.75},
      {300, 200, 100, 0, 200, 200, 100},  // exactly the width: the scaled branch
      {375, 0, 0, 187.5, 0, 187.5, 0},
  };
  // With two empty texts the centred branch applies, and both start at the middle, 187.5.
  for (const auto& c : cases) {
    const auto l = signin::views::LayoutAgreementLine(c.line, c.label, c.link);
    EXPECT_DOUBLE_EQ(l.labelX, c.labelX);
    EXPECT_DOUBLE_EQ(l.labelWidth, c.labelWidth);
    EXPECT_DOUBLE_EQ(l.linkX, c.linkX);
    EXPECT_DOUBLE_EQ(l.linkWidth, c.linkWidth);
  }
}

TEST_F(RegisterViewTest, TheFormAtSixtySecondsAtBothSizes) {
  Push();
  EXPECT_EQ(nav->navigationBar()->titleText(), RegisterText("register"));
  // The bar's own back button is hidden, and the screen's back item takes its place.
  EXPECT_FALSE(nav->navigationBar()->backButtonVisible());
  ASSERT_NE(screen->backItem(), nullptr);
  EXPECT_TRUE(screen->backItem()->isVisible());
  EXPECT_EQ(events, std::vector<std::string>{"phone_register_load"});
  // Empty: both buttons off; the placeholders are the string tables'.
  EXPECT_FALSE(screen->btnSendMessage()->isEnabled());
  EXPECT_FALSE(screen->btnRegister()->isEnabled());
  EXPECT_EQ(screen->tfCompanyName()->placeholderText(), RegisterQText("CompanyName"));
  EXPECT_EQ(screen->tfNickName()->placeholderText(), RegisterQText("NickName"));
  EXPECT_EQ(screen->tfMobile()->placeholderText(), RegisterQText("mobileNum"));
  EXPECT_EQ(screen->tfPwd()->placeholderText(), RegisterQText("LoginPassword"));
  EXPECT_EQ(screen->tfPwd()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(screen->agreementLabel()->text(), RegisterQText("clickAgree"));
  EXPECT_EQ(screen->agreementLink()->text(), RegisterQText("qelAgreement"));
  CheckLayout(SaveScreen(window.get(), "register_empty_" + Tag()));

  FillForm();
  EXPECT_TRUE(screen->btnRegister()->isEnabled());
  ASSERT_TRUE(screen->btnSendMessage()->isEnabled());
  EXPECT_EQ(screen->btnSendMessage()->shownTitle(), RegisterQText("getPwd"));
  QImage filled = SaveScreen(window.get(), "register_filled_" + Tag());
  // Texts in "28282D"; the agreement line in its two colours.
  EXPECT_TRUE(HasColour(filled, InWindow(screen->tfCompanyName()).adjusted(15, 10, -100, -10), QColor("#28282D"), 12));
  EXPECT_TRUE(HasColour(filled, InWindow(screen->agreementLabel()), QColor(172, 177, 183), 12));
  EXPECT_TRUE(HasColour(filled, InWindow(screen->agreementLink()), QColor(64, 159, 249), 12));
  // Text is drawn with blended edges, so the search asks for some pixel near the colour rather
  // than for one fixed point.
  EXPECT_TRUE(HasColour(filled, InWindow(screen->btnSendMessage()), QColor("#3290F6")));
  EXPECT_TRUE(HasColour(filled, InWindow(screen->btnRegister()), QColor("#FFFFFF"), 4));

  QTest::mouseClick(screen->btnSendMessage(), Qt::LeftButton);
  EXPECT_EQ(codeRequests, std::vector<std::string>{"13800138000"});
  EXPECT_FALSE(screen->btnSendMessage()->isEnabled());
  // Nothing is counted at the click itself. The first tick, one second later, brings the first
  // title.
  AdvanceMs(1000);
  EXPECT_EQ(screen->btnSendMessage()->shownTitle(), "60s");
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    QImage img = SaveScreen(window.get(), "register_60s_" + Tag());
    CheckLayout(img);
    const QRect send = InWindow(screen->btnSendMessage());
    EXPECT_TRUE(HasColour(img, send, QColor("#ADB0B5"))) << Tag();
    // Absence is checked with the narrower tolerance of 10, so that a blended edge pixel of the
    // grey title is not mistaken for blue.
    EXPECT_FALSE(HasColour(img, send, QColor("#3290F6"), 10)) << Tag();
    EXPECT_TRUE(ColorNear(screen->btnSendMessage()->titleColour(), QColor("#ADB0B5"), 0));
  }
  // The side-on window is too short for the agreement line: it scrolls.
  auto* scroll = qobject_cast<QScrollArea*>(screen->contentView()->parentWidget()->parentWidget());
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  // The content must keep its full height instead of shrinking to the window, or the agreement
  // line would be cut off with no way to reach it.
  EXPECT_GE(screen->contentView()->height(), screen->agreementLabel()->geometry().bottom() + 1);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  const QImage scrolled = SaveScreen(window.get(), "register_60s_scrolled_" + Tag());
  // Has to be mapped after the scroll bar was moved, because the link's place in the window shifts
  // with it.
  const QRect line = InWindow(screen->agreementLink());
  EXPECT_LE(line.bottom(), window->height() - 1);
  EXPECT_TRUE(HasColour(scrolled, line, QColor(64, 159, 249), 12));
}

// The countdown takes 61 ticks: the 1st shows "60s", the 60th shows "1s", and the 61st offers a
// new code and enables the button.
TEST_F(RegisterViewTest, TheCountdownReachesTheButtonThroughTheMainLoopAndOffersRegetAt61Seconds) {
  Push();
  FillForm();
  screen->btnSendMessage()->click();
  // One millisecond short of the first tick the title is still the old one, which pins the moment
  // of the change to exactly 1000.
  AdvanceMs(999);
  EXPECT_EQ(screen->btnSendMessage()->shownTitle(), RegisterQText("getPwd"));
  AdvanceMs(1);
  EXPECT_EQ(screen->btnSendMessage()->shownTitle(), "60s");
  // Typing during the countdown never enables the button.
  Type(screen->tfMobile(), "9");
  EXPECT_FALSE(screen->btnSendMessage()->isEnabled());
  // 59 more ticks take the title from "60s" to "1s".
  AdvanceMs(59000);
  EXPECT_EQ(screen->btnSendMessage()->shownTitle(), "1s");
  // Kept for comparison: the next title is longer, and the button has to grow with it.
  const int narrow = screen->btnSendMessage()->width();
  AdvanceMs(1000);
  EXPECT_TRUE(screen->btnSendMessage()->isEnabled());
  EXPECT_EQ(screen->btnSendMessage()->shownTitle(), RegisterQText("reget"));
  EXPECT_GT(screen->btnSendMessage()->width(), narrow);
  SaveScreen(window.get(), "register_reget_" + Tag());
  // A refused code ends the next countdown at once.
  screen->btnSendMessage()->click();
  // Three ticks put the second countdown well short of its end, so the button can be enabled below
  // by the refusal alone.
  AdvanceMs(3000);
  tagRespondInfoObj refused;
  refused.nCode = 7;
  refused.strMessage = "Sending failed";
  // back() is the second request; the first was left unanswered. The reply lies on the test's
  // stack, so the pointer is good just for the length of this call.
  codeBlocks.back()(31, &refused);
  PumpEvents();
  EXPECT_TRUE(screen->btnSendMessage()->isEnabled());
  EXPECT_EQ(screen->btnSendMessage()->shownTitle(), RegisterQText("reget"));
  auto alert = ShownAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), "Sending failed");
}

TEST_F(RegisterViewTest, TypedAndPastedTextsSettleAndUndoStaysOff) {
  Push();
  platform::ui::TextField* mobile = screen->tfMobile();
  // Typed text is judged key by key: the two digits stay and the letter is dropped.
  Type(mobile, "12a");
  EXPECT_EQ(mobile->text(), "12");
  EXPECT_FALSE(mobile->isUndoAvailable());
  mobile->clear();
  QApplication::clipboard()->setText("a123");
  mobile->setFocus();
  QTest::keyClick(mobile, Qt::Key_V, Qt::ControlModifier);
  // A pasted text is judged as one edit, so a single letter refuses the digits with it.
  EXPECT_EQ(mobile->text(), "");
  // Fills the mobile field to its limit of 32 characters; the "2" typed next is the 33rd and
  // leaves the text as it was.
  Type(mobile, QString(32, QLatin1Char('1')));
  Type(mobile, "2");
  EXPECT_EQ(mobile->text(), QString(32, QLatin1Char('1')));
  EXPECT_FALSE(mobile->isUndoAvailable());
  mobile->clear();

  Type(screen->tfCompanyName(), "Acme");
  Type(screen->tfNickName(), "Ann");
  Type(screen->tfPwd(), "1234567");
  // The password field is cut to six characters, and the seventh is lost.
  EXPECT_EQ(screen->tfPwd()->text(), "123456");
  EXPECT_FALSE(screen->tfPwd()->isUndoAvailable());
  Type(mobile, "123456");
  EXPECT_TRUE(screen->btnRegister()->isEnabled());
  // The two buttons have different limits. Six digits are enough to register but not to ask for a
  // code; the seventh digit below enables sending, and deleting it disables sending again.
  EXPECT_FALSE(screen->btnSendMessage()->isEnabled());
  Type(mobile, "7");
  EXPECT_TRUE(screen->btnSendMessage()->isEnabled());
  // Deleting a character is an edit too.
  QTest::keyClick(mobile, Qt::Key_Backspace);
  EXPECT_FALSE(screen->btnSendMessage()->isEnabled());
}

TEST_F(RegisterViewTest, WithoutNetworkTheButtonsOnlyShowTheMessageBox) {
  Push();
  FillForm();
  // Taken away after the form is filled, so the buttons are enabled and the click itself has to
  // notice the missing network.
  internet = false;
  screen->btnSendMessage()->click();
  PumpEvents();
  auto alert = ShownAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->message(), RegisterText("noInternetTip"));
  SaveScreen(window.get(), "register_nonetwork_" + Tag());
  EXPECT_TRUE(codeRequests.empty());
  // Still enabled: a click that sent nothing must not start the countdown, or the user would have
  // to wait before trying again.
  EXPECT_TRUE(screen->btnSendMessage()->isEnabled());
  // The first alert has to go, otherwise the last check would find it and pass even if the
  // register button showed nothing.
  alert->dismissViewController(false);
  PumpEvents();
  screen->btnRegister()->click();
  PumpEvents();
  EXPECT_TRUE(registrations.empty());
  ASSERT_NE(ShownAlert(), nullptr);
}

TEST_F(RegisterViewTest, TheKeyboardMovesThroughTheFormAndEscGoesBack) {
  Push();
  screen->tfCompanyName()->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return screen->tfCompanyName()->hasFocus(); }));
  std::vector<QWidget*> order;
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  // The disabled send button takes no focus.
  EXPECT_EQ(order[0], screen->tfNickName());
  EXPECT_EQ(order[1], screen->tfMobile());
  EXPECT_EQ(order[2], screen->tfPwd());
  // Return moves on from field to field and registers from the last.
  screen->tfCompanyName()->setFocus();
  QTest::keyClicks(screen->tfCompanyName(), "Acme");
  QTest::keyClick(screen->tfCompanyName(), Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), screen->tfNickName());
  QTest::keyClicks(screen->tfNickName(), "Ann");
  QTest::keyClick(screen->tfNickName(), Qt::Key_Return);
  QTest::keyClicks(screen->tfMobile(), "13800138000");
  QTest::keyClick(screen->tfMobile(), Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), screen->tfPwd());
  QTest::keyClicks(screen->tfPwd(), "246810");
  QTest::keyClick(screen->tfPwd(), Qt::Key_Return);
  // The record proves that Return in the password field sent the form, with each text in its own
  // place.
  EXPECT_EQ(registrations, std::vector<std::string>{"Ann|Acme|13800138000|246810"});
  // A null reply ends the wait. It may leave an alert on show, which is dismissed if there is one
  // so that the clicks and keys below reach the form.
  registerBlocks.back()(32, nullptr);
  PumpEvents();
  auto alert = ShownAlert();
  if (alert) alert->dismissViewController(false);
  PumpEvents();
  // A click on the page hides the keyboard.
  screen->tfMobile()->setFocus();
  // Row 5 lies above the first field, which starts at 30, so the click hits the page and no
  // control.
  const QRect blank(screen->contentView()->width() / 2, 5, 1, 1);
  QTest::mouseClick(screen->contentView(), Qt::LeftButton, {}, blank.topLeft());
  EXPECT_FALSE(screen->tfMobile()->hasFocus());
  screen->tfCompanyName()->setFocus();
  QTest::keyClick(screen->tfCompanyName(), Qt::Key_Escape);
  PumpEvents();
  EXPECT_EQ(nav->topViewController(), signIn);
}

// The registration's wait ends by Esc or by the overlay's Cancel: the
// request is dropped, the screen stays and a late reply shows nothing.
TEST_F(RegisterViewTest, TheRegistrationsWaitEndsByEscOrByCancel) {
  Push();
  FillForm();
  // The form stays filled after a wait is given up, so the second pass can register again without
  // typing.
  for (const char* how : {"Esc", "Cancel"}) {
    SCOPED_TRACE(how);
    screen->btnRegister()->click();
    PumpEvents();
    platform::ui::ProgressOverlay* hud = shell::views::AppAdditions::hud();
    ASSERT_NE(hud, nullptr);
    ASSERT_TRUE(hud->isShowing());
    ASSERT_NE(hud->cancelButton(), nullptr);
    EXPECT_TRUE(hud->cancelButton()->isVisible());
    EXPECT_EQ(hud->cancelButton()->text(), RegisterQText("Cancel"));
    if (std::string(how) == "Esc") {
      // The overlay may leave no widget with the focus; the key then goes to the window.
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClick(focus ? focus : window.get(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(hud->cancelButton(), Qt::LeftButton);
    }
    PumpEvents();
    // The overlay may be gone or merely hidden, and either means that the wait is over.
    EXPECT_FALSE(shell::views::AppAdditions::hud() != nullptr && shell::views::AppAdditions::hud()->isShowing());
    EXPECT_EQ(cancelled.back(), 32);
    EXPECT_EQ(nav->topViewController(), screen) << "only the wait ended";
    // The answer and the time-out of the registration given up change nothing.
    tagRespondInfoObj ok;
    // 1 is the code of a successful registration, so this late reply would open the success page
    // if the screen still listened to it.
    ok.nCode = 1;
    registerBlocks.back()(32, &ok);
    if (timeOutBlock) timeOutBlock();
    PumpEvents();
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_EQ(ShownAlert(), nullptr);
  }
  // One cancel for each pass: the late reply and the time-out did not cancel a second time.
  EXPECT_EQ(cancelled, (std::vector<int64_t>{32, 32}));
  EXPECT_EQ(registrations.size(), 2u);
}

// A registration that reached no server says what happened in words, not
// the transport's own text; a refusal of the service shows its words.
TEST_F(RegisterViewTest, AFailedRegistrationSaysWhatHappened) {
  const std::shared_ptr<services::LocalizedStrings> kept = services::Shell().strings;
  // The strings are shared by the whole process, so the old ones are kept above and put back after
  // the loop.
  services::Shell().strings = std::make_shared<services::ShellLocalizedStrings>();
  Push();
  FillForm();
  struct Case {
    // curlCode and details go into errorInfo, timeOut chooses between the held time-out block and
    // a failing reply, and words must appear in the alert's title. Code 28 and the time-out block
    // are two ways to the same sentence.
    int64_t curlCode;
    std::map<std::string, std::string> details;
    bool timeOut;
    std::string words;
  };
  const Case cases[] = {
      {7, {{"transport_error", "Couldn't connect to server"}}, false,
       "The server 127.0.0.1:4443 refused the connection"},
      {60, {{"transport_error", "SSL certificate problem"}}, false, "The certificate of 127.0.0.1:4443 is not trusted"},
      {28, {{"transport_error", "Operation timed out"}}, false, "127.0.0.1:4443 did not answer within 15 s"},
      {0, {}, true, "127.0.0.1:4443 did not answer within 15 s"},
      {0, {{"ErrorInfo", "The mobile number is registered already."}}, false,
       "The mobile number is registered already."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    // Started afresh so that no code or text of the case before carries over.
    errorInfo = bridge::tagRespondErrorInfoObj{};
    errorInfo.curlCode = c.curlCode;
    errorInfo.errInfo = c.details;
    screen->btnRegister()->click();
    PumpEvents();
    if (c.timeOut) {
      ASSERT_TRUE(timeOutBlock);
      timeOutBlock();
    } else {
      tagRespondInfoObj failed;
      failed.nCode = 0;
      registerBlocks.back()(32, &failed);
    }
    PumpEvents();
    EXPECT_FALSE(shell::views::AppAdditions::hud() != nullptr && shell::views::AppAdditions::hud()->isShowing());
    auto alert = ShownAlert();
    ASSERT_NE(alert, nullptr);
    // Searched for and not compared, so other text may stand around the sentence.
    EXPECT_NE(alert->title().find(c.words), std::string::npos) << alert->title();
    // A "%@" left in the title would mean that a placeholder was not filled with the server or the
    // time.
    EXPECT_EQ(alert->title().find("%@"), std::string::npos) << alert->title();
    if (c.curlCode == 7) SaveScreen(window.get(), "register_refused_" + Tag());
    alert->dismissViewController(false);
    PumpEvents();
  }
  services::Shell().strings = kept;
}

TEST_F(RegisterViewTest, TheBackItemPopsAndTheAgreementOpensInTheBrowser) {
  Push();
  QTest::mouseClick(screen->agreementLink(), Qt::LeftButton);
  EXPECT_EQ(links->opened, std::vector<std::string>{signin::AgreementUrl()});
  QTest::mouseClick(screen->backItem(), Qt::LeftButton);
  PumpEvents();
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(RegisterViewTest, SuccessPageWritesTheLoginRecordAndGoesBackToSignIn) {
  Push();
  FillForm();
  screen->btnRegister()->click();
  EXPECT_EQ(registrations, std::vector<std::string>{"Ann|Acme|13800138000|246810"});
  // The busy overlay with its text until the reply.
  ASSERT_NE(shell::views::AppAdditions::hud(), nullptr);
  EXPECT_TRUE(shell::views::AppAdditions::hud()->isShowing());
  EXPECT_EQ(shell::views::AppAdditions::hud()->labelText(), RegisterText("registering"));
  SaveScreen(window.get(), "register_busy_" + Tag());
  tagRespondInfoObj ok;
  ok.nCode = 1;
  registerBlocks.back()(32, &ok);
  PumpEvents();
  EXPECT_FALSE(shell::views::AppAdditions::hud() != nullptr && shell::views::AppAdditions::hud()->isShowing());
  auto tip = std::dynamic_pointer_cast<RegisterTipViewController>(screen->presentedViewController());
  ASSERT_NE(tip, nullptr);
  // The new account signs in with the mobile number and the code from the form, so these two texts
  // are handed on to the page.
  EXPECT_EQ(tip->user(), "13800138000");
  EXPECT_EQ(tip->password(), "246810");
  ASSERT_TRUE(PumpUntil([&] { return tip->isVisible(); }));
  // The whole list is compared, which fixes the order and rules out events sent twice.
  EXPECT_EQ(events, (std::vector<std::string>{"phone_register_load", "sign_up", "sign_up_ok", "register_ok_load"}));

  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    const QImage img = SaveScreen(window.get(), "register_success_" + Tag());
    const int width = window->width();
    // The page covers the window from its very top, navigation bar included.
    EXPECT_EQ(InWindow(tip->view()), QRect(0, 0, width, window->height())) << Tag();
    EXPECT_EQ(InWindow(tip->band()), QRect(0, 0, width, 160));
    const QColor green(22, 183, 120);
    EXPECT_TRUE(ColorNear(PixelAt(img, 3, 3), green)) << ColorText(PixelAt(img, 3, 3));
    // Row 159 is the last of the 160-high band; two rows further down the page is white.
    EXPECT_TRUE(ColorNear(PixelAt(img, width - 3, 159), green));
    EXPECT_TRUE(ColorNear(PixelAt(img, 3, 161), Qt::white));
    const QRect icon = InWindow(tip->icon());
    EXPECT_EQ(icon.size(), QSize(60, 60));
    EXPECT_EQ(icon.top(), 40);
    EXPECT_NEAR(icon.left() + icon.width() / 2.0, width / 2.0, 1);
    EXPECT_TRUE(ColorNear(PixelAt(img, icon.left() + 8, icon.center().y()), Qt::white));
    const QRect label = InWindow(tip->successLabel());
    // The icon covers rows 40 to 99, so the label starts at 100 + 20 = 120 and ends 20 above the
    // band's lower edge.
    EXPECT_EQ(label, QRect(0, icon.bottom() + 1 + 20, width, 20));
    EXPECT_EQ(tip->successLabel()->text(), RegisterQText("registerSuccess_"));
    EXPECT_TRUE(tip->successLabel()->font().bold());
    EXPECT_TRUE(HasColour(img, label, Qt::white, 4));
    EXPECT_EQ(InWindow(tip->btnStart()), QRect(15, 180, width - 30, 40));
    EXPECT_EQ(tip->btnStart()->text(), RegisterQText("tryStart_"));
    EXPECT_TRUE(HasColour(img, InWindow(tip->btnStart()), QColor("#FFFFFF"), 4));
  }

  // Enter takes the page's button.
  ASSERT_TRUE(tip->btnStart()->hasFocus());
  QTest::keyClick(tip->btnStart(), Qt::Key_Return);
  EXPECT_EQ(saved, std::vector<std::string>{"13800138000|246810|1"});
  EXPECT_EQ(events.back(), "register_ok_start");
  // The route is taken some time after the key press, so the test waits for it before it looks at
  // the stack.
  ASSERT_TRUE(PumpUntil([&] { return !routed.empty(); }));
  EXPECT_EQ(routed, std::vector<std::string>{"SignInViewModel"});
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  PumpEvents();
  // The pop is done by the handler SetUp registered, so this holds when the page really went
  // through the router.
  EXPECT_EQ(nav->topViewController(), signIn);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(RegisterViewTest, TheFactoryMakesTheScreenUnderItsName) {
  shell::ControllerFactories factories;
  // Registered under the constant but asked for by the literal name below, so a change of the
  // constant makes the test fail.
  factories.registerController(signin::kRegisterUserControllerName, signin::views::MakeRegisterUserViewController);
  auto made = factories.make("RegisterUserViewController", nullptr);
  ASSERT_NE(std::dynamic_pointer_cast<RegisterUserViewController>(made), nullptr);
  EXPECT_EQ(made->controllerClassName(), "RegisterUserViewController");
}

}  // namespace
